// Helpers of the mesh model's owning lists: reading items whose class and owner link must fit
// the list, and freeing items after clearing their owner link.
#pragma once

#include <string>
#include <unordered_set>

#include "core/files/KVRPersistentClasses.h"

namespace kvr {

[[noreturn]] void RaiseMeshReadError(const std::string& What);

// Reads an archive version; one outside 0..Highest raises the archive version error.
inline int32_t ReadVersion(TVirtualReader& Reader, const TPersistentObject& Object, int32_t Highest) {
  const int32_t version = Reader.ReadInteger();
  if (version < 0 || version > Highest) Object.RaiseUnknownArchiveVersion(version);
  return version;
}

// Reads an owning list's items, each of class TItem; a failure leaves the list empty. Only the
// objects this read created are the list's: a nil item or an object token of the archive (an
// object somebody else owns) is refused, and on failure freeing touches nothing else.
template <class TItem, class TList, class TSetOwner>
void ReadItemsOf(TList& List, TVirtualReader& Reader, const char* What, TSetOwner SetOwner) {
  std::unordered_set<const TObject*> created;
  try {
    List.ReadFromArchiveWithHook(Reader, [&created, What](TPersistentObject* Object) {
      if (dynamic_cast<TItem*>(Object) == nullptr) RaiseMeshReadError(std::string(What) + " holds an item of another kind");
      created.insert(Object);
    });
    for (int i = 0; i < List.Count(); ++i)
      if (created.count(List.TPersistentObjectList::GetItem(i)) == 0) RaiseMeshReadError(std::string(What) + " holds an item it did not read");
  } catch (...) {
    for (int i = List.Count() - 1; i >= 0; --i) {
      TObject* item = List.TPersistentObjectList::GetItem(i);
      List.Delete(i);
      if (created.count(item) != 0) delete item;
    }
    throw;
  }
  for (int i = 0; i < List.Count(); ++i) SetOwner(static_cast<TItem*>(List.TPersistentObjectList::GetItem(i)));
}

// Frees every item, last first, after clearing its owner link.
template <class TItem, class TList>
void FreeOwnedItems(TList& List) {
  while (List.Count() > 0) {
    auto* item = static_cast<TItem*>(List.TPersistentObjectList::GetItem(List.Count() - 1));
    List.Delete(List.Count() - 1);
    if (item != nullptr) {
      item->SetOwner(nullptr);
      delete item;
    }
  }
}

// The owning lists of the mesh model: TSelf is the list class, TItem its item class (with
// SetOwner (TSelf*)). Items get their owner link when read and lose it before they are freed;
// a read that fails leaves the list empty.
template <class TSelf, class TItem>
class TOwningList : public TPersistentObjectList {
 public:
  TOwningList() = default;
  ~TOwningList() override { FreeOwnedItems<TItem>(*this); }

  void ReadFromArchive(TVirtualReader& Reader) override { ReadOwnedItems(Reader, [](TItem*) {}); }
  void Clear() override {
    FreeOwnedItems<TItem>(*this);
    TPersistentObjectList::Clear();
  }
  void Clean() override { Clear(); }

  TItem* ItemAt(int Index) const { return static_cast<TItem*>(TPersistentObjectList::GetItem(Index)); }

 protected:
  // Reads the items and links each to this list, then passes it to Also.
  template <class TAlso>
  void ReadOwnedItems(TVirtualReader& Reader, TAlso Also) {
    ReadItemsOf<TItem>(*this, Reader, TSelf::StaticClassName(), [this, &Also](TItem* Item) {
      Item->SetOwner(static_cast<TSelf*>(this));
      Also(Item);
    });
  }
};

}  // namespace kvr
