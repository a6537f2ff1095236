/*
 * Keeps an ordered list of untyped pointers in a vector and reports changes of membership through
 * the virtual Notify. Adding, replacing, deleting or extracting updates the vector first and
 * notifies last, so an override sees the list as it is after the change. Null items are stored and
 * counted, but adding or deleting one gives no notice. Exchange, Move and Sort only reorder, so
 * they stay silent.
 */
#include "core/rtl/RtlLists.h"

namespace kvr {

void RaiseListIndexError(int64_t index) { throw EListError(RtlMessage(rtlmsg::SListIndexError, index)); }

// Destruction sends no notices and releases only the pointer storage, not the items.
TList::~TList() = default;

void TList::Notify(void*, TListNotification) {}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(RtlMessage(rtlmsg::SListCapacityError, capacity));
  FItems.reserve(static_cast<size_t>(capacity));
}

void TList::SetCount(int count) {
  if (count < 0) throw EListError(RtlMessage(rtlmsg::SListCountError, count));
  if (count > Count()) {
    FItems.resize(static_cast<size_t>(count), nullptr);
  } else {
    // Going through Delete gives each dropped item its notice; working from the end means no later
    // items have to shift.
    for (int i = Count() - 1; i >= count; --i) Delete(i);
  }
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  void* old = FItems[static_cast<size_t>(index)];
  // Storing the same pointer again must not report it as deleted, since it stays in the list.
  if (old == item) return;
  FItems[static_cast<size_t>(index)] = item;
  if (old != nullptr) Notify(old, lnDeleted);
  if (item != nullptr) Notify(item, lnAdded);
}

int TList::Add(void* item) {
  FItems.push_back(item);
  if (item != nullptr) Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
  if (item != nullptr) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = FItems[static_cast<size_t>(index)];
  FItems.erase(FItems.begin() + index);
  if (item != nullptr) Notify(item, lnDeleted);
}

int TList::Remove(void* item) {
  const int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(void* item) {
  const int i = IndexOf(item);
  if (i < 0) return nullptr;
  void* found = FItems[static_cast<size_t>(i)];
  // Erased here rather than through Delete, which would report lnDeleted instead of lnExtracted.
  FItems.erase(FItems.begin() + i);
  Notify(found, lnExtracted);
  return found;
}

int TList::IndexOf(const void* item) const {
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = FItems[static_cast<size_t>(curIndex)];
  FItems.erase(FItems.begin() + curIndex);
  // newIndex is the item's final position, counted after the removal: moving 1 to 3 in A B C D
  // gives A C D B.
  FItems.insert(FItems.begin() + newIndex, item);
}

void TList::Clear() { SetCount(0); }

void TList::Pack() {
  // Runs backwards so that an erase shifts only items already checked.
  for (int i = Count() - 1; i >= 0; --i)
    if (FItems[static_cast<size_t>(i)] == nullptr) FItems.erase(FItems.begin() + i);
}

void TList::Sort(const TSortCompare& compare) {
  if (FItems.size() > 1) ListQuickSort(FItems.data(), 0, Count() - 1, compare);
}

}  // namespace kvr
