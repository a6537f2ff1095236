// The children kinds: auto children, their mesh entries and the child entries of a mesh.
#include "world/objects/XPropertyChildren.h"

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"

namespace kvr {

// Stores, copies and streams a three-level tree of entries: an auto-children property owns mesh
// entries, and a mesh entry owns child entries. The entry templates below do the list work for
// both holders. The keyed form goes down the tree through LoadEntries and SaveEntries, the binary
// form through WriteFields and ReadFields, whose field order has to match. A binary load fills a
// temporary object and hands its contents over after Finish has returned, so the target is
// untouched until then.
KVR_PROPERTY_SLOT_ACCESSORS(AutoChildrenProperty)

namespace {

// The fewest bytes of an entry's binary form: a child (its two base bytes, five empty strings, two
// empty lists and four flag or option bytes) and a mesh entry (two base bytes and a count).
constexpr size_t kMinChildBytes = 2 + 5 * 4 + 2 * 4 + 4;
// The sums are 34 bytes for a child and 6 for a mesh entry. ReadFields hands them to Count, so
// they have to follow WriteFields: a field added there changes the sum here.
constexpr size_t kMinMeshBytes = 2 + 4;

// Frees the entries, then appends a copy of each non-nil entry of the other list, made with the
// holder's Owner.
template <class TEntry>
void CopyEntries(std::vector<std::unique_ptr<TEntry>>& AOwn, const std::vector<std::unique_ptr<TEntry>>& AOther,
                 TXProperties* AOwner) {
  // Without this test a list copied onto itself would be cleared before it was read.
  if (&AOwn == &AOther) return;
  AOwn.clear();
  for (const std::unique_ptr<TEntry>& e : AOther) {
    // Skipping closes the gap, so indexes may shift: {a, nil, b} becomes two entries with b at
    // index 1.
    if (!e) continue;
    AOwn.push_back(std::make_unique<TEntry>(AOwner));
    // For a mesh entry this comes back to CopyEntries for its children, which makes the copy deep.
    AOwn.back()->Assign(e.get());
  }
}

// Loading of an entry struct: the entries are freed, then one is appended and loaded per child of
// the key, in order (the children's names and their "ClassName" play no part).
template <class TEntry>
void LoadEntries(std::vector<std::unique_ptr<TEntry>>& AOwn, TKVRParserStruct& ASection, std::string_view AKey,
                 TXProperties* AOwner) {
  AOwn.clear();
  for (TKVRParserStruct* child : PropertyEntries(ASection, AKey)) {
    AOwn.push_back(std::make_unique<TEntry>(AOwner));
    // The entry stays in the list whatever its load returns, so entry i still belongs to the i-th
    // child of the key.
    AOwn.back()->LoadFromParserStruct(child);
  }
}

// Saving: the key is written also without entries; one child per entry, named by its index.
template <class TEntry>
void SaveEntries(const std::vector<std::unique_ptr<TEntry>>& AOwn, TKVRParserStruct& ASection, std::string_view AKey) {
  ASection.ForceChild(AKey);
  for (size_t i = 0; i < AOwn.size(); ++i) AOwn[i]->SaveToParserStruct(AddPropertyEntry(ASection, AKey, int32_t(i)));
}

// With three entries, indexes 0 to 2 give an entry, while -1 and 3 give nullptr. The list keeps
// ownership: the pointer survives the adding of entries, since just the unique_ptrs move, but not
// the deletion of its entry.
template <class TEntry>
TEntry* EntryAt(const std::vector<std::unique_ptr<TEntry>>& AOwn, int32_t AIndex) {
  return AIndex >= 0 && size_t(AIndex) < AOwn.size() ? AOwn[size_t(AIndex)].get() : nullptr;
}

// Later entries move down by one: after deleting index 1 of three, the former entry 2 is found at
// index 1.
template <class TEntry>
void DeleteEntryAt(std::vector<std::unique_ptr<TEntry>>& AOwn, int32_t AIndex) {
  if (AIndex >= 0 && size_t(AIndex) < AOwn.size()) AOwn.erase(AOwn.begin() + AIndex);
}

}  // namespace

// ---- Child ----

TXChildProperty::TXChildProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner), FMesh(std::make_unique<TStringList>()), FMaterials(std::make_unique<TStringList>()) {}

TXChildProperty::~TXChildProperty() = default;

// One function serves both directions, so that the keys read and written cannot drift apart. The
// last argument of the calls on k is the value a missing key reads as.
void TXChildProperty::ExchangeKeys(TKVRParserStruct& S, bool AWriting) {
  TXDirectKeys k(S, AWriting);
  S.ExchangeString(BaseName, "BaseName");
  S.ExchangeString(RaceName, "RaceName");
  k.String("DefaultMeshName", DefaultMeshName, "");
  k.Bool("RandomMeshName", RandomMeshName, false);
  S.ExchangeStrings(FMesh.get(), "Mesh");  // reading empties the list first
  k.String("DefaultMaterialName", DefaultMaterialName, "");
  k.Bool("RandomMaterialName", RandomMaterialName, false);
  S.ExchangeStrings(FMaterials.get(), "Materials");
  ExchangePropertyEnum(S, "Option", cXChildOptionNames, Option);
  S.ExchangeString(StartStateName, "StartStateName");
  S.ExchangeBoolean(Useable, "Useable");
}

bool TXChildProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // S is dereferenced below once the base call has returned true, so a null S depends on the base
  // returning false for it.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S, false);
  return true;
}

bool TXChildProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S, true);
  return true;
}

// Covers the fields this class adds; the base's Enabled and Static are not copied here.
void TXChildProperty::CopyFrom(const TXChildProperty& s) {
  BaseName = s.BaseName;
  RaceName = s.RaceName;
  DefaultMeshName = s.DefaultMeshName;
  RandomMeshName = s.RandomMeshName;
  // The string lists are copied by content, so each object keeps its own list and references
  // obtained from Mesh() stay valid.
  FMesh->Assign(*s.FMesh);
  DefaultMaterialName = s.DefaultMaterialName;
  RandomMaterialName = s.RandomMaterialName;
  FMaterials->Assign(*s.FMaterials);
  Option = s.Option;
  StartStateName = s.StartStateName;
  Useable = s.Useable;
}

KVR_PROPERTY_COPY_OPERATIONS(ChildProperty)

void TXChildProperty::WriteFields(TXPropertyWriter& w) const {
  // The two base bytes are written here because a holder calls WriteFields directly for its nested
  // entries; ReadBase takes them back.
  w.Bool(Enabled);
  w.Bool(Static);
  w.String(BaseName);
  w.String(RaceName);
  w.String(DefaultMeshName);
  w.Bool(RandomMeshName);
  w.Strings(*FMesh);
  w.String(DefaultMaterialName);
  w.Bool(RandomMaterialName);
  w.Strings(*FMaterials);
  w.Byte(Option);
  w.String(StartStateName);
  w.Bool(Useable);
}

void TXChildProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  BaseName = r.String();
  RaceName = r.String();
  DefaultMeshName = r.String();
  RandomMeshName = r.Bool();
  r.Strings(*FMesh);
  DefaultMaterialName = r.String();
  RandomMaterialName = r.Bool();
  r.Strings(*FMaterials);
  // The size of the name table is passed as the number of possible options, so table and
  // enumeration have to stay the same length.
  Option = TXChildOption(r.Ordinal(std::size(cXChildOptionNames)));
  StartStateName = r.String();
  Useable = r.Bool();
}

void TXChildProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyWriter w(*AStream);
  WriteFields(w);
}

void TXChildProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into an object of its own: a damaged form changes nothing.
  TXChildProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("ChildProperty");
  Assign(&read);
}

// ---- Mesh children ----

TXMeshChildrenProperty::TXMeshChildrenProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}

TXMeshChildrenProperty::~TXMeshChildrenProperty() = default;

TXChildProperty* TXMeshChildrenProperty::AddChild() {
  FChildren.push_back(std::make_unique<TXChildProperty>(Owner()));
  return FChildren.back().get();
}

TXChildProperty* TXMeshChildrenProperty::GetChild(int32_t AIndex) const { return EntryAt(FChildren, AIndex); }

void TXMeshChildrenProperty::DeleteChild(int32_t AIndex) { DeleteEntryAt(FChildren, AIndex); }

void TXMeshChildrenProperty::ClearChildren() { FChildren.clear(); }

// The copies get this holder's Owner, not that of the source. Passing the holder's own Children()
// leaves the list as it is.
void TXMeshChildrenProperty::AssignChildren(const std::vector<std::unique_ptr<TXChildProperty>>& AOther) {
  CopyEntries(FChildren, AOther, Owner());
}

bool TXMeshChildrenProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  LoadEntries(FChildren, *S, "Children", Owner());
  return true;
}

bool TXMeshChildrenProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  SaveEntries(FChildren, *S, "Children");
  return true;
}

void TXMeshChildrenProperty::CopyFrom(const TXMeshChildrenProperty& s) { AssignChildren(s.FChildren); }

KVR_PROPERTY_COPY_OPERATIONS(MeshChildrenProperty)

void TXMeshChildrenProperty::WriteFields(TXPropertyWriter& w) const {
  w.Bool(Enabled);
  w.Bool(Static);
  // The count comes before the entries because they carry no end mark of their own.
  w.Count(FChildren.size());
  for (const auto& c : FChildren) c->WriteFields(w);
}

void TXMeshChildrenProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  FChildren.clear();
  // Three children, for example, need at least 3 * 34 = 102 bytes after the count.
  const int32_t count = r.Count(kMinChildBytes);
  for (int32_t i = 0; i < count; ++i) AddChild()->ReadFields(r);
}

void TXMeshChildrenProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyWriter w(*AStream);
  WriteFields(w);
}

void TXMeshChildrenProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXMeshChildrenProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("MeshChildrenProperty");
  Enabled = read.Enabled;
  Static = read.Static;
  // Moving is enough here: the temporary was built with this object's Owner, so its entries
  // already have the right one.
  FChildren = std::move(read.FChildren);
}

// ---- Auto children ----

TXAutoChildrenProperty::TXAutoChildrenProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}

TXAutoChildrenProperty::~TXAutoChildrenProperty() = default;

TXMeshChildrenProperty* TXAutoChildrenProperty::AddMesh() {
  FMeshList.push_back(std::make_unique<TXMeshChildrenProperty>(Owner()));
  return FMeshList.back().get();
}

TXMeshChildrenProperty* TXAutoChildrenProperty::GetMesh(int32_t AIndex) const { return EntryAt(FMeshList, AIndex); }

void TXAutoChildrenProperty::DeleteMesh(int32_t AIndex) { DeleteEntryAt(FMeshList, AIndex); }

void TXAutoChildrenProperty::ClearMeshes() { FMeshList.clear(); }

void TXAutoChildrenProperty::AssignMeshList(const std::vector<std::unique_ptr<TXMeshChildrenProperty>>& AOther) {
  CopyEntries(FMeshList, AOther, Owner());
}

bool TXAutoChildrenProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  // At this level "Mesh" holds nested entries; inside a child entry the same key holds a list of
  // strings.
  LoadEntries(FMeshList, *S, "Mesh", Owner());
  // The current value is passed as the fallback, unlike the child's flags above, which name a
  // fixed one.
  Custom = S->ReadBoolean("Custom", Custom);
  return true;
}

bool TXAutoChildrenProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  SaveEntries(FMeshList, *S, "Mesh");
  S->WriteBoolean("Custom", Custom);
  return true;
}

void TXAutoChildrenProperty::CopyFrom(const TXAutoChildrenProperty& s) {
  AssignMeshList(s.FMeshList);
  Custom = s.Custom;
}

KVR_PROPERTY_COPY_OPERATIONS(AutoChildrenProperty)

void TXAutoChildrenProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyWriter w(*AStream);
  w.Bool(Enabled);
  w.Bool(Static);
  w.Count(FMeshList.size());
  // Each mesh entry writes its own children in turn. A property without meshes takes 1 + 1 + 4 + 1
  // = 7 bytes; one mesh with one blank child adds 6 + 34, which makes 47.
  for (const auto& m : FMeshList) m->WriteFields(w);
  w.Bool(Custom);
}

void TXAutoChildrenProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  FMeshList.clear();
  const int32_t count = r.Count(kMinMeshBytes);
  for (int32_t i = 0; i < count; ++i) AddMesh()->ReadFields(r);
  // Custom stands behind the whole nested list, so it can be read correctly only after every entry
  // has consumed exactly its own bytes.
  Custom = r.Bool();
}

void TXAutoChildrenProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXAutoChildrenProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("AutoChildrenProperty");
  Enabled = read.Enabled;
  Static = read.Static;
  // As with the mesh entries, the loaded tree is taken over without a copy, and the old entries
  // are freed by the move.
  FMeshList = std::move(read.FMeshList);
  Custom = read.Custom;
}

}  // namespace kvr
