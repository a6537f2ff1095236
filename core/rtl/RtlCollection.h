#pragma once
// The owned collection and its items.
//
// A TCollection owns its items and frees them (Delete, Clear, its destructor). Every item knows
// its collection and its Index (its position in the collection's list). An item freed directly
// leaves its collection by itself; SetCollection moves an item from one collection to another
// (or out of any, after which the caller owns it).
// Items get an ID from their collection's counter when they join it (0, 1, 2 ... in order of
// joining; IDs are never reused), for FindItemID.
// Items are created by the collection's item class (Add) or by constructing any item class with
// the collection (new TMyItem(collection)); the constructor puts the item at the end.
// Changes call Update(item) (null for a change of the whole collection) unless an update bracket
// (BeginUpdate/EndUpdate) is open; EndUpdate of the outermost bracket calls Update(nullptr).
// Index errors raise EListError "List index out of bounds (%d)".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/rtl/RtlComponent.h"

namespace kvr {

class TCollection;

class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Leaves the former collection and joins the new one at its end (null: no collection).
  virtual void SetCollection(TCollection* collection);
  int ID() const { return FID; }
  int Index() const;
  // Moves the item within its collection (clamped to the valid range).
  virtual void SetIndex(int index);
  virtual std::string DisplayName() const { return std::string(ClassName()); }
  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override;

protected:
  // Tells the collection of a change: of this item only, or of all items.
  void Changed(bool allItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

  explicit TCollection(TItemFactory itemClass = {});
  // A collection of items of class T.
  template <typename T>
  static TItemFactory ItemClassOf() {
    return [](TCollection* c) -> TCollectionItem* { return new T(c); };
  }
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int index) const;
  TCollectionItem* operator[](int index) const { return Items(index); }
  // A new item of the item class at the end; Insert puts it at the index.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  // Clears and adds one item per source item, assigning each from its source.
  void Assign(const TPersistent* source) override;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  const TItemFactory& ItemClass() const { return FItemClass; }
  int NextID() const { return FNextID; }
  TPersistent* GetOwner() const override { return nullptr; }
  std::string GetNamePath() const override;

  // Optional change hook (in place of overriding Update).
  std::function<void(TCollection&, TCollectionItem*)> OnUpdate;

protected:
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  std::vector<TCollectionItem*> FItems;
  TItemFactory FItemClass;
  int FNextID = 0;
  int FUpdateCount = 0;
};

// A collection whose owner is a persistent object (the owner's name path leads its own).
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* owner, TItemFactory itemClass) : TCollection(std::move(itemClass)), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace kvr
