// The actor kind (which actor shows the object and which of its meshes may be picked) and the
// material kind with its mesh-material entries (default, random and seasonal materials per mesh).
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "world/objects/XProperty.h"

namespace kvr {

// Keeps per-mesh settings for an object and moves them between memory, a parser struct and a
// binary stream. The actor kind holds one flag per mesh index, while the material kind owns a
// separate heap entry per mesh, and that entry is a property with its own load, save and copy.
// Loading from a stream fills a scratch object through ReadFields and then takes it over with
// Assign. SaveToStream and ReadFields must agree on field order because the writer is given no
// field names, and the parser struct methods must agree on keys. The base class part comes first
// in each form.
KVR_PROPERTY_SLOT_ACCESSORS(ActorProperty)
KVR_PROPERTY_SLOT_ACCESSORS(MaterialProperty)

// ---- Actor ----

TXActorProperty::TXActorProperty(TXProperties* AOwner, const TXActorProperty& s) : TXBaseProperty(AOwner, s) {
  CopyFrom(s);
}

// An index outside the list, negative or too large, counts as not useable, so callers need no
// range check.
bool TXActorProperty::GetMeshUseable(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetMeshCount() && UseableMeshes[size_t(AIndex)];
}

// Writing past the end grows the list, and the gap is filled with false. With two entries, setting
// index 4 makes five, and 2 and 3 become false. A negative index is ignored.
void TXActorProperty::SetMeshUseable(int32_t AIndex, bool AValue) {
  if (AIndex < 0) return;
  if (AIndex >= GetMeshCount()) UseableMeshes.resize(size_t(AIndex) + 1, false);
  UseableMeshes[size_t(AIndex)] = AValue;
}

// Later flags move down one place, so the flag for mesh 3 belongs to mesh 2 after mesh 1 is
// deleted.
void TXActorProperty::DeleteMesh(int32_t AIndex) {
  if (AIndex >= 0 && AIndex < GetMeshCount()) UseableMeshes.erase(UseableMeshes.begin() + AIndex);
}

// Shrinking drops the flags at the end, growing adds false ones, and a negative count empties the
// list.
void TXActorProperty::SetMeshCount(int32_t ACount) { UseableMeshes.resize(size_t(ACount > 0 ? ACount : 0), false); }

bool TXActorProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // When the base part fails to load, the fields below keep their old values.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  // The same Exchange calls appear in the save method, so the direction has to come from S.
  // ReadBoolean and WriteBoolean work one way only.
  S->ExchangeString(LODActorName, "LODActorName");
  S->ExchangeBoolean(RandomMeshName, "RandomMeshName");
  S->ExchangeString(DefaultMeshName, "DefaultMeshName");
  UseParentTLFToPosition = S->ReadBoolean("UseParentTLFToPosition", false);
  // Without the clear, a second load would append its flags after the old ones and shift every
  // index.
  UseableMeshes.clear();
  for (const TKVRParserStruct* entry : PropertyEntries(*S, "UseableMeshes")) UseableMeshes.push_back(entry->GetAsBoolean());
  return true;
}

bool TXActorProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->ExchangeString(LODActorName, "LODActorName");
  S->ExchangeBoolean(RandomMeshName, "RandomMeshName");
  S->ExchangeString(DefaultMeshName, "DefaultMeshName");
  S->WriteBoolean("UseParentTLFToPosition", UseParentTLFToPosition);
  // Runs outside the loop, so it also happens when there are no meshes and no entry is added.
  S->ForceChild("UseableMeshes");
  for (int32_t i = 0; i < GetMeshCount(); ++i) AddPropertyEntry(*S, "UseableMeshes", i)->SetAsBoolean(UseableMeshes[size_t(i)]);
  return true;
}

// Copies fields of this type only. The base part is the caller's job, as in the constructor, which
// passes s to TXBaseProperty first.
void TXActorProperty::CopyFrom(const TXActorProperty& s) {
  LODActorName = s.LODActorName;
  RandomMeshName = s.RandomMeshName;
  DefaultMeshName = s.DefaultMeshName;
  UseableMeshes = s.UseableMeshes;
}

KVR_PROPERTY_COPY_OPERATIONS(ActorProperty)

void TXActorProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.String(LODActorName);
  // Two flags share one byte: random alone gives 1, parent alone 2, both 3. ReadFields takes them
  // apart with the same masks.
  w.Byte(uint8_t((RandomMeshName ? 1 : 0) | (UseParentTLFToPosition ? 2 : 0)));
  w.String(DefaultMeshName);
  w.Count(UseableMeshes.size());
  for (bool b : UseableMeshes) w.Bool(b);
}

void TXActorProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  LODActorName = r.String();
  const uint8_t flags = r.Byte();
  RandomMeshName = flags & 1;
  UseParentTLFToPosition = flags & 2;
  DefaultMeshName = r.String();
  // The 1 is the smallest size of an entry in bytes, one flag per mesh. The list gets its full
  // size here and is then filled by index.
  UseableMeshes.assign(size_t(r.Count(1)), false);
  for (size_t i = 0; i < UseableMeshes.size(); ++i) UseableMeshes[i] = r.Bool();
}

void TXActorProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXActorProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // Must stay ahead of Assign: an exception up to here destroys only the scratch object.
  r.Finish("ActorProperty");
  Assign(&read);
  // CopyFrom leaves this flag out, so the value just read is carried over by hand.
  UseParentTLFToPosition = read.UseParentTLFToPosition;
}

// ---- Mesh material ----

TXMeshMaterialProperty::TXMeshMaterialProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner) {}

// The copy belongs to AOwner, which may differ from the owner of s.
TXMeshMaterialProperty::TXMeshMaterialProperty(TXProperties* AOwner, const TXMeshMaterialProperty& s)
    : TXBaseProperty(AOwner, s),
      DefaultMaterialName(s.DefaultMaterialName),
      RandomMaterialName(s.RandomMaterialName),
      UseSeasonMaterial(s.UseSeasonMaterial) {
  CopyIntoNewList(FUseableMaterials, s.FUseableMaterials);
  CopyIntoNewList(FUseableSummerMaterials, s.FUseableSummerMaterials);
  CopyIntoNewList(FUseableAutumnMaterials, s.FUseableAutumnMaterials);
  CopyIntoNewList(FUseableWinterMaterials, s.FUseableWinterMaterials);
  CopyIntoNewList(FUseableSpringMaterials, s.FUseableSpringMaterials);
}

TXMeshMaterialProperty::~TXMeshMaterialProperty() = default;

namespace {
// A null source leaves the target as it is; pass an empty list to clear it. Copying a list onto
// itself is skipped.
void CopyList(TStringList& ATarget, const TStrings* ASource) {
  if (ASource && ASource != &ATarget) ATarget.Assign(*ASource);
}
}  // namespace

void TXMeshMaterialProperty::SetUseableMaterials(const TStrings* V) { CopyList(FUseableMaterials, V); }
void TXMeshMaterialProperty::SetUseableSummerMaterials(const TStrings* V) { CopyList(FUseableSummerMaterials, V); }
void TXMeshMaterialProperty::SetUseableAutumnMaterials(const TStrings* V) { CopyList(FUseableAutumnMaterials, V); }
void TXMeshMaterialProperty::SetUseableWinterMaterials(const TStrings* V) { CopyList(FUseableWinterMaterials, V); }
void TXMeshMaterialProperty::SetUseableSpringMaterials(const TStrings* V) { CopyList(FUseableSpringMaterials, V); }

// The keys must match those in SaveToParserStruct, or a value is lost between saving and loading.
bool TXMeshMaterialProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  S->ExchangeString(DefaultMaterialName, "DefaultMaterialName");
  S->ExchangeBoolean(RandomMaterialName, "RandomMaterialName");
  S->ReadStrings("UseableMaterials", &FUseableMaterials);
  S->ExchangeBoolean(UseSeasonMaterial, "UseSeasonMaterial");
  S->ReadStrings("UseableSummerMaterials", &FUseableSummerMaterials);
  S->ReadStrings("UseableAutumnMaterials", &FUseableAutumnMaterials);
  S->ReadStrings("UseableWinterMaterials", &FUseableWinterMaterials);
  S->ReadStrings("UseableSpringMaterials", &FUseableSpringMaterials);
  return true;
}

bool TXMeshMaterialProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->ExchangeString(DefaultMaterialName, "DefaultMaterialName");
  S->ExchangeBoolean(RandomMaterialName, "RandomMaterialName");
  S->ExchangeStrings(&FUseableMaterials, "UseableMaterials");
  S->ExchangeBoolean(UseSeasonMaterial, "UseSeasonMaterial");
  S->ExchangeStrings(&FUseableSummerMaterials, "UseableSummerMaterials");
  S->ExchangeStrings(&FUseableAutumnMaterials, "UseableAutumnMaterials");
  S->ExchangeStrings(&FUseableWinterMaterials, "UseableWinterMaterials");
  S->ExchangeStrings(&FUseableSpringMaterials, "UseableSpringMaterials");
  return true;
}

void TXMeshMaterialProperty::CopyFrom(const TXMeshMaterialProperty& s) {
  DefaultMaterialName = s.DefaultMaterialName;
  RandomMaterialName = s.RandomMaterialName;
  SetUseableMaterials(&s.FUseableMaterials);
  UseSeasonMaterial = s.UseSeasonMaterial;
  SetUseableSummerMaterials(&s.FUseableSummerMaterials);
  SetUseableAutumnMaterials(&s.FUseableAutumnMaterials);
  SetUseableWinterMaterials(&s.FUseableWinterMaterials);
  SetUseableSpringMaterials(&s.FUseableSpringMaterials);
}

void TXMeshMaterialProperty::Assign(const TXBaseProperty* ASource) {
  TXBaseProperty::Assign(ASource);
  // The cast gives null for a null source or another kind of property, and then the material
  // fields stay unchanged.
  const auto* s = dynamic_cast<const TXMeshMaterialProperty*>(ASource);
  if (s && s != this) CopyFrom(*s);
}

void TXMeshMaterialProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.String(DefaultMaterialName);
  w.Bool(RandomMaterialName);
  w.Strings(FUseableMaterials);
  w.Bool(UseSeasonMaterial);
  w.Strings(FUseableSummerMaterials);
  w.Strings(FUseableAutumnMaterials);
  w.Strings(FUseableWinterMaterials);
  w.Strings(FUseableSpringMaterials);
}

// Mirrors SaveToStream. The four season lists have the same form, so swapping two of them in one
// method would still read without an error but put materials under the wrong season.
void TXMeshMaterialProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  DefaultMaterialName = r.String();
  RandomMaterialName = r.Bool();
  r.Strings(FUseableMaterials);
  UseSeasonMaterial = r.Bool();
  r.Strings(FUseableSummerMaterials);
  r.Strings(FUseableAutumnMaterials);
  r.Strings(FUseableWinterMaterials);
  r.Strings(FUseableSpringMaterials);
}

void TXMeshMaterialProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXMeshMaterialProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("MeshMaterialProperty");
  Assign(&read);
}

// ---- Material ----

TXMaterialProperty::TXMaterialProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}

// Makes a new entry for each mesh, so the two properties share none, and gives the copies the new
// owner too.
TXMaterialProperty::TXMaterialProperty(TXProperties* AOwner, const TXMaterialProperty& s) : TXBaseProperty(AOwner, s) {
  FMeshes.reserve(s.FMeshes.size());
  for (const auto& entry : s.FMeshes) FMeshes.emplace_back(std::make_unique<TXMeshMaterialProperty>(AOwner, *entry));
}

TXMaterialProperty::~TXMaterialProperty() = default;

// The list keeps ownership. The pointer survives growth of the list, since entries are allocated
// one by one, but not the deletion of its entry or a reload. Out of range gives null.
TXMeshMaterialProperty* TXMaterialProperty::GetMesh(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetMeshCount() ? FMeshes[size_t(AIndex)].get() : nullptr;
}

void TXMaterialProperty::PrefetchMeshes(int32_t AStage) const {
  // Stage 0 fetches the pointer array, and any other stage fetches the entries behind it. The
  // second has to read those pointers, so it gains from stage 0 having run earlier.
  if (AStage == 0)
    PrefetchBytes(FMeshes.data(), FMeshes.size() * sizeof(FMeshes[0]));
  else
    for (const auto& mesh : FMeshes) PrefetchOverAligned(mesh.get(), sizeof(TXMeshMaterialProperty));
}

// Only grows the list. With three entries, a count of 5 adds two and a count of 1 changes nothing;
// DeleteMesh and ClearMeshes remove entries.
void TXMaterialProperty::SetMeshCount(int32_t ACount) {
  while (GetMeshCount() < ACount) AddMesh();
}

TXMeshMaterialProperty* TXMaterialProperty::AddMesh() {
  return FMeshes.emplace_back(std::make_unique<TXMeshMaterialProperty>(Owner())).get();
}

void TXMaterialProperty::DeleteMesh(int32_t AIndex) {
  if (AIndex >= 0 && AIndex < GetMeshCount()) FMeshes.erase(FMeshes.begin() + AIndex);
}

void TXMaterialProperty::ClearMeshes() { FMeshes.clear(); }

bool TXMaterialProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ClearMeshes();
  // An entry is added before it loads and stays even if its load returns false, so later entries
  // keep their index.
  for (TKVRParserStruct* entry : PropertyEntries(*S, "Mesh")) AddMesh()->LoadFromParserStruct(entry);
  return true;
}

bool TXMaterialProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->ForceChild("Mesh");
  for (int32_t i = 0; i < GetMeshCount(); ++i) FMeshes[size_t(i)]->SaveToParserStruct(AddPropertyEntry(*S, "Mesh", i));
  return true;
}

void TXMaterialProperty::Assign(const TXBaseProperty* ASource) {
  TXBaseProperty::Assign(ASource);
  const auto* s = AsPropertyKind<TXMaterialProperty>(ASource);
  // The self check is vital: ClearMeshes would destroy the very entries about to be copied.
  if (!s || s == this) return;
  ClearMeshes();
  FMeshes.reserve(s->FMeshes.size());
  // What the entry's Assign does, without finding out again that an entry is one.
  for (const auto& entry : s->FMeshes) {
    TXMeshMaterialProperty* mesh = AddMesh();
    // The qualified name bypasses the virtual Assign and copies just the base part; CopyFrom adds
    // the material fields.
    mesh->TXBaseProperty::Assign(entry.get());
    mesh->CopyFrom(*entry);
  }
}

// Without a usable source it returns false before the mesh list is touched. Otherwise the list is
// rebuilt, and pointers from GetMesh become invalid.
bool TXMaterialProperty::TryAssign(const TXBaseProperty* ASource) {
  const auto* s = TryAssignSource<TXMaterialProperty>(ASource);
  if (!s) return false;
  ClearMeshes();
  FMeshes.reserve(s->FMeshes.size());
  for (const auto& entry : s->FMeshes) AddMesh()->CopyFrom(*entry);
  return true;
}

void TXMaterialProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Count(FMeshes.size());
  // Entries write straight to AStream, so the count must already have reached it through w.
  for (const auto& entry : FMeshes) entry->SaveToStream(AStream);
}

// The minimum entry size adds up to 28 bytes, so a count of 3 needs at least 84 bytes of entries.
void TXMaterialProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  ClearMeshes();
  // An entry holds at least its two flags, a name, two flags and five empty lists.
  const int32_t count = r.Count(2 + 4 + 1 + 4 + 1 + 4 * 4);
  // Entries load through their own LoadFromStream, which builds its own reader and therefore needs
  // the stream, not r.
  TStream& stream = r.Embedded("MaterialProperty");
  for (int32_t i = 0; i < count; ++i) AddMesh()->LoadFromStream(&stream);
}

void TXMaterialProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXMaterialProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // Assign then builds new entries owned by this property, and the scratch ones are destroyed with
  // read.
  r.Finish("MaterialProperty");
  Assign(&read);
}

}  // namespace kvr
