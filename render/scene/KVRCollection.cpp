/*
 * Keeps an ordered list of owned items of mixed classes and saves and rebuilds it through class
 * records. An item's constructor and destructor enter it in and take it out of its collection's
 * list, so creation code only calls a record's Create and then sets the record on the item.
 * Records reach the process-wide registry by registration, and reading looks class names up there,
 * so a class must be registered before data naming it is read. FCount mirrors the list size and is
 * refreshed after each change of it. Removals also report the item to FProgressPasses, on which a
 * running ProgressItems relies.
 */
#include "render/scene/KVRCollection.h"

#include <algorithm>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

namespace {

// The pointer starts as null and the vector is made by the first registration and never deleted,
// so classes can register and unregister during static initialisation and shutdown whatever the
// order of the source files.
std::vector<const TKVRCollectionItemClass*>*& Registry() {
  static std::vector<const TKVRCollectionItemClass*>* registry = nullptr;
  return registry;
}

}  // namespace

// C++ cannot compare two types known only at run time, so a real object is tested. The prototype
// is made on the first question and kept; it is created with a null collection, so it joins no
// list, and constructors of item classes must accept null.
bool TKVRCollectionItemClass::InheritsFrom(const TKVRCollectionItemClass* other) const {
  if (!other) return false;
  if (other == this) return true;
  // A free item of this class answers whether it is an instance of the other.
  if (!FPrototype) FPrototype.reset(Create(nullptr));
  return other->IsInstance(FPrototype.get());
}

void RegisterKVRCollectionItemClass(const TKVRCollectionItemClass* cls) {
  auto*& r = Registry();
  if (!r) r = new std::vector<const TKVRCollectionItemClass*>();
  // Duplicates are recognised by record address, not by name. Of two records with the same name,
  // the one registered first is found by the lookup.
  if (cls && std::find(r->begin(), r->end(), cls) == r->end()) r->push_back(cls);
}

void UnregisterKVRCollectionItemClass(const TKVRCollectionItemClass* cls) {
  auto* r = Registry();
  if (r) r->erase(std::remove(r->begin(), r->end(), cls), r->end());
}

const TKVRCollectionItemClass* FindKVRCollectionItemClass(const std::string& name) {
  const auto* r = Registry();
  if (!r) return nullptr;
  for (const TKVRCollectionItemClass* c : *r) {
    if (SameText(c->Name, name)) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// TKVRCollectionItem
// ---------------------------------------------------------------------------------------------------

TKVRCollectionItem::TKVRCollectionItem(TKVRCollection* collection) : FCollection(collection) {
  // A new item is in the list before the constructor of its derived class runs, so code that walks
  // the list at that moment can meet a partly built item.
  if (FCollection) {
    FCollection->FList.push_back(this);
    FCollection->FCount = static_cast<int>(FCollection->FList.size());
  }
}

// Deleting an item directly is allowed: it leaves the running passes and the list by itself.
// Delete and Clear set FCollection to null first, because they do this work on the list
// themselves.
TKVRCollectionItem::~TKVRCollectionItem() {
  if (FCollection) {
    FCollection->FProgressPasses.Freed(this);
    auto& list = FCollection->FList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FCollection->FCount = static_cast<int>(list.size());
  }
}

void TKVRCollectionItem::Assign(const TPersistent* source) {
  if (auto* item = dynamic_cast<const TKVRCollectionItem*>(source)) {
    SetName(item->FName);
    return;
  }
  TPersistent::Assign(source);
}

void TKVRCollectionItem::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  // Always stored: an item made through its class record starts with the class caption, so an
  // absent name could not give back an empty one.
  filer.DefineProperty(
      "Name", [this](TReader& reader) { SetName(reader.ReadString()); },
      [this](TWriter& writer) { writer.WriteString(FName); }, true);
}

void TKVRCollectionItem::WriteToFiler(TWriter& writer) {
  // ReadFromFiler consumes this integer without looking at it. A derived class that adds data has
  // to keep the same order in both methods, since the item data carry no length to skip by.
  writer.WriteInteger(int32_t{0});
  writer.WriteString(FName);
}

void TKVRCollectionItem::ReadFromFiler(TReader& reader) {
  reader.ReadInteger();
  SetName(reader.ReadString());
}

int TKVRCollectionItem::GetIndex() const {
  if (!FCollection) return -1;
  const auto& list = FCollection->FList;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TKVRCollectionItem::SetIndex(int index) {
  if (!FCollection || FCollection->FList.empty()) return;
  auto& list = FCollection->FList;
  // The index is clamped, so -5 means the first place and a too large value the last. It counts as
  // the position after the move: in A, B, C, D, SetIndex(2) on A erases it, leaving B, C, D, and
  // inserts it at 2, giving B, C, A, D.
  index = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
  const int current = GetIndex();
  if (index == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + index, this);
}

TPersistent* TKVRCollectionItem::GetOwner() const { return FCollection; }

std::string TKVRCollectionItem::GetNamePath() const {
  if (FCollection) return Format("%s[%d]", FCollection->GetNamePath(), GetIndex());
  return TPersistent::GetNamePath();
}

const TKVRCollectionItemClass* TKVRCollectionItem::ItemClass() const {
  // An item constructed directly has no FClass, so its record is looked up by class name; the
  // result is null when that class is not registered.
  return FClass ? FClass : FindKVRCollectionItemClass(std::string(ClassName()));
}

// ---------------------------------------------------------------------------------------------------
// TKVRCollection
// ---------------------------------------------------------------------------------------------------

TKVRCollection::TKVRCollection(TPersistent* owner) : FOwner(owner) {}

// Inside this destructor the virtual ItemRemoving resolves to the base version. A derived class
// whose override must see the remaining items has to call Clear in its own destructor.
TKVRCollection::~TKVRCollection() { Clear(); }

TKVRCollectionItem* TKVRCollection::GetItems(int index) const {
  if (index < 0 || index >= static_cast<int>(FList.size())) throw EListError(Format(rtlmsg::SListIndexError, index));
  return FList[static_cast<size_t>(index)];
}

std::string TKVRCollection::GetNamePath() const {
  const std::string ownerPath = FOwner ? FOwner->GetNamePath() : std::string();
  if (!ownerPath.empty()) return ownerPath + ".KVRCollection";
  return std::string(ClassName());
}

TKVRCollectionItem* TKVRCollection::AddItem(const TKVRCollectionItemClass* cls) {
  if (!cls) return nullptr;
  // Create's constructor call already appends the item; adding it here again would list it twice.
  TKVRCollectionItem* item = cls->Create(this);
  item->FClass = cls;
  item->SetName(cls->Caption);
  FCount = static_cast<int>(FList.size());
  return item;
}

TKVRCollectionItem* TKVRCollection::GetOrCreateItem(const TKVRCollectionItemClass* cls) {
  if (TKVRCollectionItem* item = GetByClass(cls)) return item;
  return AddItem(cls);
}

void TKVRCollection::Delete(int index) {
  // GetItems raises EListError for a bad index before anything has changed. ItemRemoving then sees
  // the item still alive and in its place.
  TKVRCollectionItem* item = GetItems(index);
  ItemRemoving(item);
  FProgressPasses.Freed(item);
  item->FCollection = nullptr;  // its destructor leaves the list alone
  delete item;
  FList.erase(FList.begin() + index);
  FCount = static_cast<int>(FList.size());
}

void TKVRCollection::Clear() {
  for (TKVRCollectionItem* item : FList) {
    ItemRemoving(item);
    FProgressPasses.Freed(item);
    // Without this the item's destructor would erase from FList while the loop is iterating over
    // it.
    item->FCollection = nullptr;
    delete item;
  }
  FList.clear();
  FCount = 0;
}

void TKVRCollection::ProgressItems(const std::function<void(TKVRCollectionItem*)>& step) {
  TKVRProgressPasses<TKVRCollectionItem>::TPass pass(FProgressPasses, FList);
  while (TKVRCollectionItem* item = pass.Next()) step(item);
}

int TKVRCollection::IndexOfClass(const TKVRCollectionItemClass* cls) const {
  if (!cls) return -1;
  for (size_t i = 0; i < FList.size(); ++i) {
    // IsInstance also accepts derived classes, so asking for a base class gives the first item in
    // list order that derives from it.
    if (cls->IsInstance(FList[i])) return static_cast<int>(i);
  }
  return -1;
}

TKVRCollectionItem* TKVRCollection::GetByClass(const TKVRCollectionItemClass* cls) const {
  const int i = IndexOfClass(cls);
  return i < 0 ? nullptr : FList[static_cast<size_t>(i)];
}

int TKVRCollection::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (SameText(FList[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

int TKVRCollection::IndexOfNameAndClass(const std::string& name, const TKVRCollectionItemClass* cls) const {
  if (!cls) return -1;
  for (size_t i = 0; i < FList.size(); ++i) {
    if (SameText(FList[i]->Name(), name) && cls->IsInstance(FList[i])) return static_cast<int>(i);
  }
  return -1;
}

bool TKVRCollection::CanAddClass(const TKVRCollectionItemClass* cls) const {
  if (!cls) return false;
  if (cls->CanBeAddedTo && !cls->CanBeAddedTo(this)) return false;
  // Uniqueness is checked both ways. Here a unique class is refused when an item of it or of a
  // derived class is present; the loop refuses a class deriving from a unique one already present.
  // If A is unique and present, a non-unique B derived from A passes this line but fails in the
  // loop.
  if (cls->UniqueItem && IndexOfClass(cls) >= 0) return false;
  for (const TKVRCollectionItem* item : FList) {
    const TKVRCollectionItemClass* present = item->ItemClass();
    if (present && present->UniqueItem && cls->InheritsFrom(present)) return false;
  }
  return true;
}

void TKVRCollection::Assign(const TPersistent* source) {
  if (!source) {
    Clear();
    return;
  }
  // Only a source of exactly the same class is copied item by item; another collection class goes
  // to the base assignment. Each copy is a new object made through the source item's record, and
  // items without a record are left out.
  if (typeid(*source) == typeid(*this)) {
    const auto* src = static_cast<const TKVRCollection*>(source);
    Clear();
    FList.reserve(src->FList.size());
    for (const TKVRCollectionItem* s : src->FList) {
      const TKVRCollectionItemClass* cls = s->ItemClass();
      if (!cls) continue;
      TKVRCollectionItem* item = cls->Create(this);
      item->FClass = cls;
      item->Assign(s);
    }
  } else {
    TPersistent::Assign(source);
  }
  FCount = static_cast<int>(FList.size());
}

void TKVRCollection::Loaded() {
  for (TKVRCollectionItem* item : FList) item->Loaded();
}

void TKVRCollection::WriteItems(TWriter& writer) const {
  writer.WriteInteger(static_cast<int32_t>(FList.size()));
  std::vector<std::string> seen;
  for (TKVRCollectionItem* item : FList) {
    const std::string name(item->ClassName());
    // Items of classes X, Y, X are written as "X", "Y", 0: the number is the position of the name
    // among those already written. The reader rebuilds the same numbering by appending to its
    // class list at each name.
    auto it = std::find(seen.begin(), seen.end(), name);
    if (it == seen.end()) {
      writer.WriteString(name);
      seen.push_back(name);
    } else {
      writer.WriteInteger(static_cast<int32_t>(it - seen.begin()));
    }
    item->WriteToFiler(writer);
  }
}

void TKVRCollection::ReadItems(TReader& reader, std::string* unknownClass) {
  Clear();
  const int32_t count = reader.ReadInteger();
  if (count < 0) throw EReadError(Format("Invalid item count %d", count));
  std::vector<const TKVRCollectionItemClass*> classes;
  for (int32_t i = 0; i < count; ++i) {
    const TKVRCollectionItemClass* cls = nullptr;
    // The type of the next value tells a first occurrence (a string) from a repeated class (an
    // integer), so no extra marker is stored.
    const TValueType tag = reader.NextValue();
    if (tag == vaString || tag == vaLString) {
      const std::string name = reader.ReadString();
      cls = FindKVRCollectionItemClass(name);
      if (!cls) {
        if (unknownClass) *unknownClass = name;
        throw EReadError("Unknown collection item class \"" + name + "\"");
      }
      classes.push_back(cls);
    } else {
      const int32_t number = reader.ReadInteger();
      if (number < 0 || number >= static_cast<int32_t>(classes.size()))
        throw EReadError(Format("Invalid collection item class number %d", number));
      cls = classes[static_cast<size_t>(number)];
    }
    TKVRCollectionItem* item = cls->Create(this);
    item->FClass = cls;
    try {
      item->ReadFromFiler(reader);
    } catch (...) {
      // The item's destructor takes it out of the list. Items read completely before the failure
      // stay in the collection.
      delete item;  // a half-read item does not stay
      FCount = static_cast<int>(FList.size());
      throw;
    }
  }
  FCount = static_cast<int>(FList.size());
}

}  // namespace kvr
