// The selection-marker and decal kinds.
#include "world/objects/XPropertySelection.h"

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"

namespace kvr {

// Carries the selection-marker and decal settings between parser sections, binary streams and
// objects of the same kind. Both kinds own helper objects, made in the constructor and kept for
// life: a colour and a material for the marker, a list of names for the decal. New values are
// copied into these helpers, and the helpers themselves are not replaced. The decal is read from a
// stream through a scratch object, while the marker is read into local variables and taken over
// field by field.
KVR_PROPERTY_SLOT_ACCESSORS(SelectionProperty)
KVR_PROPERTY_SLOT_ACCESSORS(DecalProperty)

// ---- Selection ----

TXSelectionProperty::TXSelectionProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner),
      FSelectionColor(std::make_unique<TKVRColor>(nullptr)),
      FMaterial(std::make_unique<TKVRMaterial>(nullptr)) {}

// Defined here because the header only declares TKVRColor and TKVRMaterial, and unique_ptr needs
// the complete types to delete them.
TXSelectionProperty::~TXSelectionProperty() = default;

void TXSelectionProperty::SetSelectionColor(const TKVRColor* AValue) {
  // A null value or the property's own colour changes nothing. The contents are copied, so
  // references handed out earlier by SelectionColor() stay valid.
  if (AValue && AValue != FSelectionColor.get()) FSelectionColor->Assign(AValue);
}

void TXSelectionProperty::ExchangeKeys(TKVRParserStruct& S, bool AWriting) {
  // AWriting must agree with the direction S works in: the Exchange calls follow the section,
  // while the colour and the two names follow the flag.
  ExchangePropertyEnum(S, "SelectionOption", cXSelectionOptionNames, SelectionOption);
  S.ExchangeSingle(SelectionSize, "SelectionSize");
  S.ExchangeSingle(SelectionOffsetY, "SelectionOffsetY");
  S.ExchangeBoolean(SelectionAutoScale, "SelectionAutoScale");
  S.ExchangeBoolean(SelectionTerrainCollide, "SelectionTerrainCollide");
  S.ExchangeSingle(SelectionWidth, "SelectionWidth");
  // Written from the four components; read as a whole colour, a missing component as 0.
  if (AWriting)
    S.WriteColor("SelectionColor", FSelectionColor->Color());
  else
    FSelectionColor->SetColorVector(S.ReadColor("SelectionColor", TVector4f{0, 0, 0, 0}));
  // The names are exchanged through this helper with an empty default, so loading a section that
  // lacks them clears names set before.
  TXDirectKeys k(S, AWriting);
  k.String("MaterialName", MaterialName, "");
  k.String("MaterialLibraryName", MaterialLibraryName, "");
}

bool TXSelectionProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S, false);
  return true;
}

bool TXSelectionProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S, true);
  return true;
}

void TXSelectionProperty::CopyFrom(const TXSelectionProperty& s) {
  SelectionOption = s.SelectionOption;
  SelectionSize = s.SelectionSize;
  SelectionOffsetY = s.SelectionOffsetY;
  SelectionAutoScale = s.SelectionAutoScale;
  SelectionTerrainCollide = s.SelectionTerrainCollide;
  SelectionWidth = s.SelectionWidth;
  // No null check is needed, since the constructor makes the colour and the material for each
  // object.
  FSelectionColor->Assign(s.FSelectionColor.get());
  MaterialName = s.MaterialName;
  MaterialLibraryName = s.MaterialLibraryName;
  // The material travels between objects in this way only; neither the section nor the stream
  // carries it.
  FMaterial->Assign(s.FMaterial.get());
}

KVR_PROPERTY_COPY_OPERATIONS(SelectionProperty)

void TXSelectionProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Byte(SelectionOption);
  w.Single(SelectionSize);
  w.Single(SelectionOffsetY);
  w.Bool(SelectionAutoScale);
  w.Bool(SelectionTerrainCollide);
  w.Single(SelectionWidth);
  // The colour's components from alpha down to red.
  for (int c = 3; c >= 0; --c) w.Single(FSelectionColor->GetComponent(c));
  w.String(MaterialName);
  w.String(MaterialLibraryName);
}

void TXSelectionProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyReader r(*AStream);
  // These two reads take the place of ReadBase and must match what the base class writes.
  // Declarators in one declaration are evaluated from left to right, so Enabled is read before
  // Static.
  bool enabled = r.Bool(), isStatic = r.Bool();
  const auto option = TXSelectionOption(r.Ordinal(std::size(cXSelectionOptionNames)));
  const float size = r.Single(), offsetY = r.Single();
  const bool autoScale = r.Bool(), terrainCollide = r.Bool();
  const float width = r.Single();
  float color[4];
  // Counts down like the writer, so the first float lands in color[3], the alpha, and the last in
  // color[0], the red.
  for (int c = 3; c >= 0; --c) color[c] = r.Single();
  std::string materialName = r.String(), libraryName = r.String();
  r.Finish("SelectionProperty");
  // The whole form was read: take it (the material is not part of it).
  Enabled = enabled;
  Static = isStatic;
  SelectionOption = option;
  SelectionSize = size;
  SelectionOffsetY = offsetY;
  SelectionAutoScale = autoScale;
  SelectionTerrainCollide = terrainCollide;
  SelectionWidth = width;
  // Set one component at a time into the existing colour object. A scratch object passed through
  // Assign would bring its own new material along and overwrite the one held here, because
  // CopyFrom copies it.
  for (int c = 3; c >= 0; --c) FSelectionColor->SetComponent(c, color[c]);
  MaterialName = std::move(materialName);
  MaterialLibraryName = std::move(libraryName);
}

// ---- Decal ----

TXDecalProperty::TXDecalProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner), FDecalLibraryNames(std::make_unique<TStringList>()) {}

TXDecalProperty::~TXDecalProperty() = default;

void TXDecalProperty::SetDecalLibraryNames(const TStrings* AValue) {
  // Null or the property's own list is ignored, so the list is never assigned to itself.
  if (AValue && AValue != FDecalLibraryNames.get()) FDecalLibraryNames->Assign(*AValue);
}

void TXDecalProperty::ExchangeKeys(TKVRParserStruct& S) {
  // The section sets the direction of these calls, so no writing flag is needed as it is for the
  // marker.
  S.ExchangeBoolean(RandomDecal, "RandomDecal");
  S.ExchangeString(DefaultDecalName, "DefaultDecalName");
  S.ExchangeBoolean(AutoDestroyDecal, "AutoDestroyDecal");
  S.ExchangeStrings(FDecalLibraryNames.get(), "DecalLibraryNames");  // reading empties the list first
}

bool TXDecalProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXDecalProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXDecalProperty::CopyFrom(const TXDecalProperty& s) {
  RandomDecal = s.RandomDecal;
  DefaultDecalName = s.DefaultDecalName;
  AutoDestroyDecal = s.AutoDestroyDecal;
  // Copies the names into the list already held, so each property keeps a list of its own.
  SetDecalLibraryNames(s.FDecalLibraryNames.get());
}

KVR_PROPERTY_COPY_OPERATIONS(DecalProperty)

void TXDecalProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Bool(RandomDecal);
  w.String(DefaultDecalName);
  w.Bool(AutoDestroyDecal);
  // The list closes the form, and LoadFromStream reads it last for that reason.
  w.Strings(*FDecalLibraryNames);
}

void TXDecalProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into an object of its own: a damaged form changes nothing.
  TXDecalProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadBase(r);
  read.RandomDecal = r.Bool();
  read.DefaultDecalName = r.String();
  read.AutoDestroyDecal = r.Bool();
  // Fills the scratch object's list; the names held by this property stay until Assign.
  r.Strings(*read.FDecalLibraryNames);
  r.Finish("DecalProperty");
  // The scratch object and its list are destroyed on return, which is fine because CopyFrom copies
  // the names and keeps no pointer to them.
  Assign(&read);
}

}  // namespace kvr
