#pragma once
// Pointer lists with the class library's rules.
//
// - Indexes run from 0 to Count-1; any other index raises EListError "List index out of bounds (%d)".
// - Remove gives the index the item had (or -1), Extract takes an item out without freeing it.
// - Sort is the library's quicksort (middle element as pivot, Hoare partition), so items that
//   compare equal end up in the same order as they did there; it is not a stable sort.
// - TObjectList<T> frees its items on Delete, Remove, Clear, assignment over an item and its own
//   destruction when OwnsObjects is set (the default).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/rtl/RtlExceptions.h"

namespace kvr {

[[noreturn]] void RaiseListIndexError(int64_t index);

// The library's quicksort over items[l..r]; compare(a, b) < 0 when a sorts before b.
template <typename Item, typename Compare>
void ListQuickSort(Item* items, int l, int r, Compare&& compare) {
  if (r <= l) return;
  int i;
  do {
    i = l;
    int j = r;
    Item pivot = items[(l + r) >> 1];
    do {
      while (compare(items[i], pivot) < 0) ++i;
      while (compare(items[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) ListQuickSort(items, l, j, compare);
    l = i;
  } while (i < r);
}

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

class TList {
public:
  using TSortCompare = std::function<int(void*, void*)>;

  TList() = default;
  TList(const TList&) = default;
  TList& operator=(const TList&) = default;
  virtual ~TList();

  int Count() const { return static_cast<int>(FItems.size()); }
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int capacity);
  // Growing adds null items; shrinking drops the items beyond (with deletion notices).
  void SetCount(int count);

  void* Get(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
  }
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }

  int Add(void* item);
  void Insert(int index, void* item);  // index 0..Count
  void Delete(int index);
  int Remove(void* item);
  void* Extract(void* item);
  int IndexOf(const void* item) const;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void Clear();
  // Removes the null items.
  void Pack();
  void Sort(const TSortCompare& compare);

  void* const* List() const { return FItems.data(); }

protected:
  // Called after an item was added, and when it left the list (extracted or deleted).
  virtual void Notify(void* item, TListNotification action);
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }

private:
  std::vector<void*> FItems;
};

template <typename T>
class TObjectList {
public:
  explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  ~TObjectList() { Clear(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }
  int Count() const { return static_cast<int>(FItems.size()); }

  T* Get(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
  }
  T* operator[](int index) const { return Get(index); }
  // Replaces the item; the former one is freed when the list owns its items.
  void Put(int index, T* item) {
    CheckIndex(index);
    T* old = FItems[static_cast<size_t>(index)];
    FItems[static_cast<size_t>(index)] = item;
    if (old != item) Free(old);
  }
  T* First() const { return Get(0); }
  T* Last() const { return Get(Count() - 1); }

  int Add(T* item) {
    FItems.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    FItems.insert(FItems.begin() + index, item);
  }
  void Delete(int index) {
    CheckIndex(index);
    T* item = FItems[static_cast<size_t>(index)];
    FItems.erase(FItems.begin() + index);
    Free(item);
  }
  int Remove(const T* item) {
    const int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Takes the item out without freeing it; null when it is not in the list.
  T* Extract(const T* item) {
    const int i = IndexOf(item);
    if (i < 0) return nullptr;
    T* found = FItems[static_cast<size_t>(i)];
    FItems.erase(FItems.begin() + i);
    return found;
  }
  int IndexOf(const T* item) const {
    const auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  void Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  }
  void Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    T* item = FItems[static_cast<size_t>(curIndex)];
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
  }
  // Frees the items (when owned) from the last to the first, then empties the list.
  void Clear() {
    while (!FItems.empty()) {
      T* item = FItems.back();
      FItems.pop_back();
      Free(item);
    }
  }
  template <typename Compare>
  void Sort(Compare&& compare) {
    if (FItems.size() > 1) ListQuickSort(FItems.data(), 0, Count() - 1, compare);
  }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  void Free(T* item) {
    if (FOwnsObjects) delete item;
  }

  std::vector<T*> FItems;
  bool FOwnsObjects;
};

}  // namespace kvr
