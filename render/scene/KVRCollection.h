#pragma once
// TKVRCollection: an owned list of TKVRCollectionItem objects of mixed classes (the behaviours and
// effects of scene objects). Classes that may appear in saved data register in a process-wide item
// class registry, so that a collection can be written with class names and rebuilt from them: each
// class's name is written at its first occurrence, later items of the class give its number.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "render/scene/KVRProgressPasses.h"

namespace kvr {

class TKVRCollection;
class TKVRCollectionItem;
class TFiler;
class TReader;
class TWriter;

// A class of collection items: its name, the class-level answers and a way to make one.
struct TKVRCollectionItemClass {
  std::string Name;
  std::string Caption;
  std::string Description;
  std::string Category;
  bool UniqueItem = false;
  std::function<bool(const TKVRCollection*)> CanBeAddedTo;
  std::function<TKVRCollectionItem*(TKVRCollection*)> Create;
  // Whether an item is of this class or derives from it.
  std::function<bool(const TKVRCollectionItem*)> IsInstance;
  // Whether this class is the other class or derives from it.
  bool InheritsFrom(const TKVRCollectionItemClass* other) const;

private:
  mutable std::shared_ptr<TKVRCollectionItem> FPrototype;
};

// The class record of T. T gives static ClassCaption(); it may give static ClassDescription(),
// ClassCategory(), IsUniqueItem() and CanBeAddedTo(const TKVRCollection*) to differ from the base.
template <class T>
const TKVRCollectionItemClass* KVRItemClassOf();

class TKVRCollectionItem : public TPersistent {
public:
  // Joins the collection at its end (none for a free item). The name is the class caption once the
  // item is made through its class record (AddItem, reading, assigning).
  explicit TKVRCollectionItem(TKVRCollection* collection);
  ~TKVRCollectionItem() override;

  // From another item: its name; otherwise the base assignment.
  void Assign(const TPersistent* source) override;
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name) { FName = name; }
  // In component streams the property "Name", always stored.
  void DefineProperties(TFiler& filer) override;
  // The integer 0 (version), then the name.
  virtual void WriteToFiler(TWriter& writer);
  virtual void ReadFromFiler(TReader& reader);
  // Called once the owning scene object has been loaded.
  virtual void Loaded() {}

  // Class-level answers of the base class.
  static std::string ClassDescription() { return {}; }
  static std::string ClassCategory() { return {}; }
  static bool IsUniqueItem() { return false; }
  static bool CanBeAddedTo(const TKVRCollection*) { return true; }

  int GetIndex() const;
  void SetIndex(int index);
  TKVRCollection* GetCollection() const { return FCollection; }
  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override;
  // The class record the item was made through, or the registered one of its class name.
  const TKVRCollectionItemClass* ItemClass() const;

private:
  friend class TKVRCollection;
  TKVRCollection* FCollection = nullptr;
  const TKVRCollectionItemClass* FClass = nullptr;
  std::string FName;
};

class TKVRCollection : public TPersistent {
public:
  explicit TKVRCollection(TPersistent* owner);
  ~TKVRCollection() override;
  TKVRCollection(const TKVRCollection&) = delete;
  TKVRCollection& operator=(const TKVRCollection&) = delete;

  int Count() const { return FCount; }
  // EListError for an index outside the list.
  TKVRCollectionItem* GetItems(int index) const;
  TPersistent* GetOwner() const override { return FOwner; }
  std::string GetNamePath() const override;

  TKVRCollectionItem* AddItem(const TKVRCollectionItemClass* cls);
  TKVRCollectionItem* GetOrCreateItem(const TKVRCollectionItemClass* cls);
  void Delete(int index);
  void Clear();
  int IndexOfClass(const TKVRCollectionItemClass* cls) const;
  TKVRCollectionItem* GetByClass(const TKVRCollectionItemClass* cls) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfNameAndClass(const std::string& name, const TKVRCollectionItemClass* cls) const;
  virtual bool CanAddClass(const TKVRCollectionItemClass* cls) const;
  // The class the items derive from.
  virtual const TKVRCollectionItemClass* ItemBaseClass() const { return nullptr; }

  // Calls step for each item the list holds, from the last to the first. A step may free items, its
  // own included, or the collection: a freed item is not stepped, a new one waits for the next pass.
  void ProgressItems(const std::function<void(TKVRCollectionItem*)>& step);

  void Assign(const TPersistent* source) override;
  void Loaded();
  void WriteItems(TWriter& writer) const;
  // Clears, then reads the items back. A class name that is not registered, or a class number that
  // was not given before, raises EReadError (the item data that follow carry no length); the
  // unregistered name is also given to unknownClass when one is passed.
  void ReadItems(TReader& reader, std::string* unknownClass = nullptr);

protected:
  // Called before an item is freed.
  virtual void ItemRemoving(TKVRCollectionItem* item) { (void)item; }

private:
  friend class TKVRCollectionItem;
  TPersistent* FOwner;
  std::vector<TKVRCollectionItem*> FList;
  int FCount = 0;
  TKVRProgressPasses<TKVRCollectionItem> FProgressPasses;
};

// The item class registry; names compare without regard to case.
void RegisterKVRCollectionItemClass(const TKVRCollectionItemClass* cls);
void UnregisterKVRCollectionItemClass(const TKVRCollectionItemClass* cls);
const TKVRCollectionItemClass* FindKVRCollectionItemClass(const std::string& name);

template <class T>
const TKVRCollectionItemClass* KVRItemClassOf() {
  static const TKVRCollectionItemClass cls = [] {
    TKVRCollectionItemClass c;
    c.Name = std::string(ClassNameOf<T>());
    c.Caption = T::ClassCaption();
    c.Description = T::ClassDescription().empty() ? c.Caption : T::ClassDescription();
    c.Category = T::ClassCategory();
    c.UniqueItem = T::IsUniqueItem();
    c.CanBeAddedTo = [](const TKVRCollection* collection) { return T::CanBeAddedTo(collection); };
    c.Create = [](TKVRCollection* collection) -> TKVRCollectionItem* { return new T(collection); };
    c.IsInstance = [](const TKVRCollectionItem* item) { return dynamic_cast<const T*>(item) != nullptr; };
    return c;
  }();
  return &cls;
}

}  // namespace kvr
