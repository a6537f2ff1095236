// The identity and text kinds: main (names, owner player, priority, flags), debug, design and
// string (category, tag, description, classification).
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "world/objects/XProperty.h"

namespace kvr {

// Moves the main, debug, design and string properties between keyed parser nodes, a positional
// binary stream and other objects of the same kind. Each load or save runs the base class part
// first and then the fields of the kind. Binary loads go through a scratch object and Assign, so a
// failed read leaves the target alone. The main kind writes out its own Assign and TryAssign
// because the two copy different sets of fields, while the other three get theirs from a macro
// built around CopyFrom.
KVR_PROPERTY_SLOT_ACCESSORS(MainProperty)
KVR_PROPERTY_SLOT_ACCESSORS(DebugProperty)
KVR_PROPERTY_SLOT_ACCESSORS(DesignProperty)
KVR_PROPERTY_SLOT_ACCESSORS(StringProperty)

// ---- Main ----

TXMainProperty::TXMainProperty(TXProperties* AOwner, const TXMainProperty& s) : TXBaseProperty(AOwner, s) {
  // The base constructor has already copied the base part, so only the fields of this kind remain
  // to be copied.
  CopyFrom(s);
}

void TXMainProperty::CopyFrom(const TXMainProperty& s) {
  CustomName = s.CustomName;
  RaceName = s.RaceName;
  BaseName = s.BaseName;
  PlayerID = s.PlayerID;
  PlayerName = s.PlayerName;
  Priority = s.Priority;
  PlayableObject = s.PlayableObject;
  StaticObject = s.StaticObject;
  TargetObject = s.TargetObject;
}

// Keys are found by name, so their order is free here. The binary form is positional and has its
// own order, with PlayerID ahead of PlayerName.
void TXMainProperty::ExchangeKeys(TKVRParserStruct& S) {
  S.ExchangeString(CustomName, "CustomName");
  S.ExchangeString(RaceName, "RaceName");
  S.ExchangeString(BaseName, "BaseName");
  S.ExchangeString(PlayerName, "PlayerName");
  S.ExchangeInteger(PlayerID, "PlayerID");
  S.ExchangeInteger(Priority, "Priority");
  S.ExchangeBoolean(PlayableObject, "PlayableObject");
  S.ExchangeBoolean(StaticObject, "StaticObject");
  S.ExchangeBoolean(TargetObject, "TargetObject");
}

bool TXMainProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // A false result from the base stops the load before S is dereferenced, and the fields of this
  // kind stay as they were.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXMainProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXMainProperty::Assign(const TXBaseProperty* ASource) {
  TXBaseProperty::Assign(ASource);
  // A source that is nil or of another kind yields nil here, so only the base part above takes
  // effect. The test against this skips needless copying onto itself.
  const auto* s = AsPropertyKind<TXMainProperty>(ASource);
  if (s && s != this) CopyFrom(*s);
}

// Copies a subset: RaceName, PlayerID, PlayerName and StaticObject keep the target's own values.
// From a source with Priority 5 and PlayerID 3, the target takes the priority 5 but stays with the
// player it had. A rejected source returns false and changes nothing.
bool TXMainProperty::TryAssign(const TXBaseProperty* ASource) {
  const auto* s = TryAssignSource<TXMainProperty>(ASource);
  if (!s) return false;
  BaseName = s->BaseName;
  Priority = s->Priority;
  PlayableObject = s->PlayableObject;
  TargetObject = s->TargetObject;
  CustomName = s->CustomName;
  return true;
}

void TXMainProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  // This order is a contract with ReadFields. The three flags at the end deserve most care, since
  // swapping two of them on one side would still read without an error.
  w.String(CustomName);
  w.String(RaceName);
  w.String(BaseName);
  w.Int(PlayerID);
  w.String(PlayerName);
  w.Int(Priority);
  w.Bool(PlayableObject);
  w.Bool(StaticObject);
  w.Bool(TargetObject);
}

void TXMainProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  CustomName = r.String();
  RaceName = r.String();
  BaseName = r.String();
  PlayerID = r.Int();
  PlayerName = r.String();
  Priority = r.Int();
  PlayableObject = r.Bool();
  StaticObject = r.Bool();
  TargetObject = r.Bool();
}

void TXMainProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXMainProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // Comes before Assign so that an exception raised here leaves the live property untouched.
  r.Finish("MainProperty");
  Assign(&read);
}

// ---- Debug ----

void TXDebugProperty::ExchangeKeys(TKVRParserStruct& S) {
  // Shared by load and save, with the direction taken from S, so both flags keep the same key
  // names both ways.
  S.ExchangeBoolean(DebugShowAxes, "DebugShowAxes");
  S.ExchangeBoolean(DebugShowBoundingBox, "DebugShowBoundingBox");
}

bool TXDebugProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXDebugProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXDebugProperty::CopyFrom(const TXDebugProperty& s) {
  DebugShowAxes = s.DebugShowAxes;
  DebugShowBoundingBox = s.DebugShowBoundingBox;
}

KVR_PROPERTY_COPY_OPERATIONS(DebugProperty)

void TXDebugProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Bool(DebugShowAxes);
  w.Bool(DebugShowBoundingBox);
}

void TXDebugProperty::ReadFields(TXPropertyReader& r) {
  // The base part was written first by SaveToStream and has to be consumed first, otherwise the
  // flags would be read from its bytes.
  ReadBase(r);
  DebugShowAxes = r.Bool();
  DebugShowBoundingBox = r.Bool();
}

void TXDebugProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXDebugProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("DebugProperty");
  Assign(&read);
}

// ---- Design ----

void TXDesignProperty::ExchangeKeys(TKVRParserStruct& S) {
  S.ExchangeBoolean(VisibleAtDesignTime, "VisibleAtDesignTime");
  S.ExchangeInteger(DesignPriority, "DesignPriority");
}

bool TXDesignProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXDesignProperty::SaveToParserStruct(TKVRParserStruct* S) {
  // If the base refuses, no key of this kind is written and the caller gets false.
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXDesignProperty::CopyFrom(const TXDesignProperty& s) {
  VisibleAtDesignTime = s.VisibleAtDesignTime;
  DesignPriority = s.DesignPriority;
}

// Supplies the Assign that LoadFromStream ends with. A field missing from CopyFrom would be read
// into the scratch object and then lost.
KVR_PROPERTY_COPY_OPERATIONS(DesignProperty)

void TXDesignProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Bool(VisibleAtDesignTime);
  w.Int(DesignPriority);
}

void TXDesignProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  // Flag and integer must be read in the order they were written, as each read starts where the
  // previous one stopped.
  VisibleAtDesignTime = r.Bool();
  DesignPriority = r.Int();
}

void TXDesignProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXDesignProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("DesignProperty");
  Assign(&read);
}

// ---- String ----

TXStringProperty::TXStringProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner) {}

TXStringProperty::TXStringProperty(TXProperties* AOwner, const TXStringProperty& s)
    : TXBaseProperty(AOwner, s), CategorieName(s.CategorieName), Description(s.Description) {
  // The classification is copied into this object's own list, so later edits to one property do
  // not show in the other.
  CopyIntoNewList(FClassification, s.FClassification);
}

TXStringProperty::~TXStringProperty() = default;

void TXStringProperty::SetClassification(const TStrings* AValue) {
  // Nil is ignored and does not clear the list; to empty it, pass an empty list. Passing the
  // property's own list is skipped as well.
  if (AValue && AValue != &FClassification) FClassification.Assign(*AValue);
}

bool TXStringProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  Description.clear();
  S->ReadStrings("Classification", &FClassification);
  S->ExchangeString(CategorieName, "CategorieName");
  // StringTag falls back to 0 when the key is missing, so a reload does not keep an earlier tag.
  StringTag = S->ReadInteger("StringTag", 0);
  Description = S->ReadText("Description");
  return true;
}

bool TXStringProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->ExchangeString(CategorieName, "CategorieName");
  S->WriteInteger("StringTag", StringTag);
  S->ExchangeText(Description, "Description");
  S->ExchangeStrings(&FClassification, "Classification");
  return true;
}

// StringTag is not among the copied fields, so the target keeps its own tag here. LoadFromStream
// depends on knowing this and moves the tag itself.
void TXStringProperty::CopyFrom(const TXStringProperty& s) {
  CategorieName = s.CategorieName;
  Description = s.Description;
  SetClassification(&s.FClassification);
}

KVR_PROPERTY_COPY_OPERATIONS(StringProperty)

void TXStringProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.String(CategorieName);
  w.String(Description);
  w.Int(StringTag);
  // The list goes last, and ReadFields fills the scratch object's list from the same place.
  w.Strings(FClassification);
}

void TXStringProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  CategorieName = r.String();
  Description = r.String();
  StringTag = r.Int();
  r.Strings(FClassification);
}

void TXStringProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXStringProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("StringProperty");
  Assign(&read);
  // CopyFrom does not carry the tag, so it is taken over separately. Without this line a tag of 7
  // in the stream would be read and then dropped with the scratch object.
  StringTag = read.StringTag;
}

}  // namespace kvr
