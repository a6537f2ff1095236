/*
 * Wraps object types whose values live in property sets, and finds them by base name. An item
 * reads and writes its names and priority through the sub-properties of its set, and reaches its
 * race and actor library through the collection that owns it. The collection answers name lookups
 * from a sorted copy of the base names; a change makes that copy stale, and the next lookup
 * rebuilds it. Loading adds an item first and then fills its set from the named properties file,
 * while saving writes just those file names.
 */
#include "world/data/XObjectCollection.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExactCast.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "world/data/XRaces.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/objects/XProperty.h"

namespace kvr {

// ---- TXObjectItem ----

TXObjectItem::TXObjectItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FProperties(std::make_unique<TXProperties>()) {
  // The collection must already know its race here, because the new set takes its state machine
  // library and race name from it. An item made without an object collection skips both.
  if (TXObjectCollection* c = ObjectCollection()) {
    if (TXRace* race = c->Race(); race && race->Races()) FProperties->SetStateMachineLibrary(race->Races()->StateMachineLibrary());
    SetRaceName(c->RaceName());
  }
}

// Defined here because the header only forward-declares TXProperties, and the unique_ptr needs the
// complete type to delete it.
TXObjectItem::~TXObjectItem() = default;

TXObjectCollection* TXObjectItem::ObjectCollection() const {
  // Every object made looks its class's collection up: the collection's own class first.
  return ExactFirstCast<TXObjectCollection, TXObjectCollection>(Collection());
}

std::string TXObjectItem::DisplayName() const {
  return std::to_string(Index()) + " - " + std::to_string(Priority()) + " - " + BaseName();
}

void TXObjectItem::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXObjectItem*>(ASource);
  if (!source) return TCollectionItem::Assign(ASource);
  // The copied set brings the source's race name with it, so an owner that copies items into
  // another race has to call SetRace on the collection afterwards.
  SetProperties(source->Properties());
  PropertiesFileName = source->PropertiesFileName;
  // The looked-up library item is copied as it stands; if it is nil, the copy does its own lookup
  // on first use.
  FLODActorLibItem = source->FLODActorLibItem;
  if (TXObjectCollection* c = ObjectCollection()) c->MarkIndexStale();
}

void TXObjectItem::SetProperties(const TXProperties* AValue) {
  FProperties->Assign(AValue);
  if (TXObjectCollection* c = ObjectCollection()) c->MarkIndexStale();
}

// The view points into the main property's own string, which lets IndexCurrent compare names
// without allocating. Don't keep it across a change of the set.
std::string_view TXObjectItem::BaseNameView() const {
  const TXMainProperty* p = FProperties->MainProperty();
  return p ? std::string_view(p->BaseName) : std::string_view();
}

std::string TXObjectItem::BaseName() const { return std::string(BaseNameView()); }

void TXObjectItem::SetBaseName(const std::string& AValue) {
  TXMainProperty* p = FProperties->MainProperty();
  if (!p) return;
  p->BaseName = AValue;
  if (TXObjectCollection* c = ObjectCollection()) c->MarkIndexStale();
}

std::string TXObjectItem::RaceName() const {
  const TXMainProperty* p = FProperties->MainProperty();
  return p ? p->RaceName : std::string();
}

void TXObjectItem::SetRaceName(const std::string& AValue) {
  // The name index holds base names only, so a new race name doesn't make it stale.
  if (TXMainProperty* p = FProperties->MainProperty()) p->RaceName = AValue;
}

int32_t TXObjectItem::Priority() const {
  const TXMainProperty* p = FProperties->MainProperty();
  return p ? p->Priority : 0;
}

void TXObjectItem::SetPriority(int32_t AValue) {
  if (TXMainProperty* p = FProperties->MainProperty()) p->Priority = AValue;
}

std::string TXObjectItem::CategorieName() const {
  const TXStringProperty* p = FProperties->StringProperty();
  return p ? p->CategorieName : std::string();
}

void TXObjectItem::SetCategorieName(const std::string& AValue) {
  if (TXStringProperty* p = FProperties->StringProperty()) p->CategorieName = AValue;
}

std::string TXObjectItem::LODActorName() const {
  const TXActorProperty* p = FProperties->ActorProperty();
  return p ? p->LODActorName : std::string();
}

TXLODActorLibItem* TXObjectItem::LODActorLibItem() {
  // Only a hit is kept. A miss is looked up again on the next call, so an actor added to the
  // library later is still found. Once found, the pointer stays until Assign or the collection's
  // SetLODActorLibrary replaces it.
  if (!FLODActorLibItem)
    if (TXLODActorLibrary* library = LODActorLibrary()) FLODActorLibItem = library->FindByName(LODActorName());
  return FLODActorLibItem;
}

TXLODActor* TXObjectItem::LODActorRequest() {
  TXLODActorLibItem* item = LODActorLibItem();
  if (!item) return nullptr;
  item->MarkRequested();
  return item->LODActor();
}

TXLODActor* TXObjectItem::LODActor() {
  TXLODActorLibItem* item = LODActorLibItem();
  if (!item) return nullptr;
  // Loads before the actor is fetched, unlike LODActorRequest, which only marks the library item
  // and returns whatever actor it has.
  item->SetLODActorLoaded(true);
  return item->LODActor();
}

std::string TXObjectItem::LODActorFileName() {
  TXLODActorLibItem* item = LODActorLibItem();
  return item ? item->LODActorFileName() : std::string();
}

bool TXObjectItem::LODActorLoaded() {
  TXLODActorLibItem* item = LODActorLibItem();
  return item && item->LODActorLoaded();
}

void TXObjectItem::SetLODActorLoaded(bool AValue) {
  // The loaded state belongs to the library item, which several object items can share, as Assign
  // copies the pointer. Unloading through one of them therefore unloads for the others too.
  if (TXLODActorLibItem* item = LODActorLibItem()) item->SetLODActorLoaded(AValue);
}

TXLODActorLibrary* TXObjectItem::LODActorLibrary() const {
  TXObjectCollection* c = ObjectCollection();
  return c ? c->LODActorLibrary() : nullptr;
}

TXRace* TXObjectItem::Race() const {
  TXObjectCollection* c = ObjectCollection();
  return c ? c->Race() : nullptr;
}

// ---- TXObjectCollection ----

TXObjectCollection::TXObjectCollection(TXLODActorLibrary* ALODActorLibrary)
    : TCollection(ItemClassOf<TXObjectItem>()), FLODActorLibrary(ALODActorLibrary) {}

// Empties the list while this class's part still exists: a Notify sent on removal then reaches the
// override below, whose stale flag is still alive. In the base destructor it would not.
TXObjectCollection::~TXObjectCollection() { Clear(); }

// The cast holds because the constructor registers TXObjectItem as the item class.
TXObjectItem* TXObjectCollection::GetItem(int32_t AIndex) const { return static_cast<TXObjectItem*>(Items(AIndex)); }

TXObjectItem* TXObjectCollection::Add() {
  FIndexStale = true;
  return static_cast<TXObjectItem*>(TCollection::Add());
}

void TXObjectCollection::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  FIndexStale = true;
  TCollection::Notify(AItem, AAction);
}

void TXObjectCollection::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXObjectCollection*>(ASource);
  if (!source) return TCollection::Assign(ASource);
  // Library and race are set before the base class copies the items, since an item's constructor
  // reads them from its collection. FRace is now the source's race; a race that owns this
  // collection must call SetRace with itself afterwards, as TXRace does.
  FLODActorLibrary = source->FLODActorLibrary;
  FRace = source->FRace;
  FIndexStale = true;
  TCollection::Assign(ASource);
}

void TXObjectCollection::SetLODActorLibrary(TXLODActorLibrary* AValue) {
  FLODActorLibrary = AValue;
  // The kept pointers belong to the previous library and would dangle or mix libraries. Each item
  // looks its actor up again by name on next use.
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->FLODActorLibItem = nullptr;
}

void TXObjectCollection::SetRace(TXRace* AValue) {
  if (AValue != FRace) FRace = AValue;
  // The names are written even when the race is the same, because the items may just have been
  // copied from another race or the race may have been renamed.
  const std::string name = RaceName();
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->SetRaceName(name);
}

std::string TXObjectCollection::RaceName() const { return FRace ? FRace->Name : std::string(); }

bool TXObjectCollection::IndexCurrent() const {
  // The size test also guards the indexing of FIndexedNames in the loop below.
  if (FIndexStale || FIndexedNames.size() != size_t(Count())) return false;
  // The flag alone is not enough: a base name changed directly through Properties() doesn't set
  // it. Comparing the names costs one pass over the items per lookup, but copies nothing.
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->BaseNameView() != FIndexedNames[size_t(i)]) return false;
  return true;
}

void TXObjectCollection::RebuildIndex() {
  FIndex.clear();
  FIndexedNames.clear();
  // The remembered answers are item indexes of the old build, so they have to go together with it.
  FAnswers.clear();
  for (int32_t i = 0; i < Count(); ++i) {
    FIndexedNames.push_back(GetItem(i)->BaseName());
    FIndex.emplace_back(FIndexedNames.back(), i);
  }
  // Pairs are pushed in index order and the sort is stable, so equal names stay ordered by index.
  // For example, "Tree", "rock", "tree" become (rock, 1), (Tree, 0), (tree, 2), and a search for
  // "TREE" lands on index 0.
  std::stable_sort(FIndex.begin(), FIndex.end(),
                   [](const auto& a, const auto& b) { return AnsiCompareText(a.first, b.first) < 0; });
  FIndexStale = false;
}

int32_t TXObjectCollection::IndexOfBaseName(const std::string& ABaseName) {
  if (ABaseName.empty()) return -1;
  // Must come before the look into FAnswers, which is only valid for a current index.
  if (!IndexCurrent()) RebuildIndex();
  // The map compares exact bytes, so "Tree" and "TREE" are two entries holding the same answer.
  if (const auto known = FAnswers.find(ABaseName); known != FAnswers.end()) return known->second;
  // Uses the same comparison as the sort in RebuildIndex; a different order would break the binary
  // search.
  auto it = std::lower_bound(FIndex.begin(), FIndex.end(), ABaseName,
                             [](const auto& e, const std::string& name) { return AnsiCompareText(e.first, name) < 0; });
  // lower_bound gives the first name not less than the one asked, which may be a different,
  // greater name, hence the test for equality.
  const int32_t index = it != FIndex.end() && AnsiCompareText(it->first, ABaseName) == 0 ? it->second : -1;
  // Misses are remembered as -1 too. Once the map is full, further names are still answered, by
  // the search each time.
  if (FAnswers.size() < cMaxAnswers) FAnswers.emplace(ABaseName, index);
  return index;
}

TXObjectItem* TXObjectCollection::FindItem(const std::string& ABaseName) {
  const int32_t index = IndexOfBaseName(ABaseName);
  return index < 0 ? nullptr : GetItem(index);
}

void TXObjectCollection::GetCategories(TStrings& AList, const std::string& ARaceName) const {
  AList.Clear();
  for (int32_t i = 0; i < Count(); ++i) {
    const TXObjectItem* item = GetItem(i);
    if (!ARaceName.empty() && !SameText(item->RaceName(), ARaceName)) continue;
    const std::string category = item->CategorieName();
    // Items without a string property count under the empty category, which can therefore appear
    // in the list.
    if (AList.IndexOf(category) < 0) AList.Add(category);
  }
}

void TXObjectCollection::GetItemsOfCategory(std::vector<TXObjectItem*>& AList, const std::string& ACategorieName) const {
  AList.clear();
  for (int32_t i = 0; i < Count(); ++i) {
    TXObjectItem* item = GetItem(i);
    if (SameText(item->CategorieName(), ACategorieName) && std::find(AList.begin(), AList.end(), item) == AList.end())
      AList.push_back(item);
  }
}

void TXObjectCollection::LoadFromFile(const std::string& AFileName) {
  // A missing or unopenable file returns before LoadFromStream clears the collection, so the
  // present items survive.
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (!stream) return;
  FileName = AFileName;
  LoadFromStream(*stream);
}

bool TXObjectCollection::SaveToFile(const std::string& AFileName) {
  return SaveFile(AFileName, [this](TStream& AStream) { SaveToStream(AStream); });
}

void TXObjectCollection::LoadFromStream(TStream& AStream) {
  FIndexStale = true;
  // Clearing precedes parsing, so a document without "ObjectItems" leaves the collection empty.
  Clear();
  TKVRParserEx doc;
  doc.LoadFromStream(&AStream);
  const TKVRParserStruct* section = doc.GetCount() > 0 ? doc.GetSection(0) : nullptr;
  const TKVRParserStruct* items = section ? section->FindChild("ObjectItems") : nullptr;
  if (!items) return;
  for (const TKVRParserStruct* child : items->Children()) {
    // Children without the key get no item, and the following ones move up: if the second of three
    // lacks it, the others become items 0 and 1.
    if (!child->PathExists("PropertiesFileName")) continue;
    const std::string name = child->ReadString("PropertiesFileName");
    // The item is added before its name is checked, so an empty or refused name still keeps its
    // place, with the set left as the constructor made it.
    TXObjectItem* item = Add();
    // The name comes from the file: only a name the file layer accepts is read.
    std::string resolved;
    if (!name.empty() && ConfineFileName(name, resolved)) item->Properties()->LoadFromFile(resolved);
    // Keeps the name as written in the file, not the resolved path, so that saving writes the same
    // name back.
    item->PropertiesFileName = name;
  }
  // Reading the property files changed base names after Add had set the flag, so it is set once
  // more.
  FIndexStale = true;
}

void TXObjectCollection::SaveToStream(TStream& AStream) const {
  TKVRParserEx doc;
  // Only the file names are stored. Changes made to an item's property set are not written by this
  // method.
  TKVRParserStruct* items = doc.AddSection(nullptr)->ForceChild("ObjectItems");
  for (int32_t i = 0; i < Count(); ++i)
    items->ForceChild(std::to_string(i))->WriteString("PropertiesFileName", GetItem(i)->PropertiesFileName);
  doc.SaveToStream(&AStream);
}

void TXObjectCollection::UnloadLODActors() {
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->SetLODActorLoaded(false);
}

}  // namespace kvr
