/*
 * Keeps an ordered list of owned items and the back pointer each item holds to its list in step.
 * Joining and leaving go through InsertItem and RemoveItem, whether they start from an item's
 * constructor, its destructor or a move between collections. Both end in Changed, which reports to
 * Update unless a bracket is open. Deleting an item is therefore enough to unlink it, and the
 * loops that empty a collection rely on this.
 */
#include "core/rtl/RtlCollection.h"

#include <algorithm>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlLists.h"

namespace kvr {

// =============================================================================================
// TCollectionItem
// =============================================================================================

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

// Leaving comes first because RemoveItem nulls the item's back pointer, which InsertItem then
// sets. A moved item gets a fresh ID from the new collection.
void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  if (collection != nullptr) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index) {
  const int current = Index();
  if (current < 0) return;
  auto& items = FCollection->FItems;
  if (index < 0) index = 0;
  if (index >= static_cast<int>(items.size())) index = static_cast<int>(items.size()) - 1;
  if (index == current) return;
  // The index is the item's final position, even when moving towards the end: in A B C D, moving A
  // to 2 leaves B C D after the erase, then B C A D.
  items.erase(items.begin() + current);
  items.insert(items.begin() + index, this);
  Changed(true);
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

std::string TCollectionItem::GetNamePath() const {
  if (FCollection == nullptr) return std::string(ClassName());
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

// A change made inside a bracket is dropped, not queued; the closing EndUpdate reports the whole
// collection instead.
void TCollectionItem::Changed(bool allItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

// =============================================================================================
// TCollection
// =============================================================================================

TCollection::TCollection(TItemFactory itemClass) : FItemClass(std::move(itemClass)) {
  if (!FItemClass) FItemClass = ItemClassOf<TCollectionItem>();
}

TCollection::~TCollection() {
  FUpdateCount = 1;  // no change notices while tearing down
  OnUpdate = nullptr;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemClass(this);
  // An item whose constructor has already joined this collection is left alone; one the factory
  // returned unattached joins here.
  if (item != nullptr && item->FCollection != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  // The bracket merges the notices of the append and the move into one.
  BeginUpdate();
  TCollectionItem* item;
  try {
    item = Add();
    item->SetIndex(index);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  Notify(item, cnDeleting);
  delete item;  // leaves the list in its destructor
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == id) return item;
  return nullptr;
}

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Clearing would otherwise delete the very items about to be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->FItems) Add()->Assign(item);
  } catch (...) {
    // The bracket is closed on failure too, or later changes would stay silent. Items copied so
    // far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // An unmatched call is ignored; a negative count would keep Changed from ever matching zero.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  Changed();
}

std::string TCollection::GetNamePath() const {
  if (TPersistent* owner = GetOwner()) return owner->GetNamePath() + "." + std::string(ClassName());
  return std::string(ClassName());
}

void TCollection::Update(TCollectionItem* item) {
  if (OnUpdate) OnUpdate(*this, item);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  // The ID is set before the notification, so a handler can already read it. Clear does not reset
  // the counter.
  item->FID = FNextID++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Sent while the item is still listed and linked, so a handler can still ask for its index.
  Notify(item, cnExtracting);
  // Clearing removes from the back: that item is found without a scan.
  if (!FItems.empty() && FItems.back() == item) {
    FItems.pop_back();
  } else {
    const auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) FItems.erase(it);
  }
  item->FCollection = nullptr;
  Changed();
}

}  // namespace kvr
