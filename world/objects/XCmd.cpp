/*
 * Holds the commands of an object class and moves them between memory, a binary stream and a text
 * property tree. A command handles its own fields; the list adds name lookup, merging and a
 * default index, and the property wraps one list together with the base property's two flags.
 * Loading from a stream goes through a temporary list that is copied over only after the reader
 * has finished without failure. Neither form carries a version mark here, so each write method and
 * its read method must change together.
 */
#include "world/objects/XCmd.h"

#include <memory>

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "world/objects/XGameObject.h"

namespace kvr {

namespace {

// The fewest bytes one command takes in the binary form: six empty strings, three empty lists,
// three integers and thirteen flag bytes.
constexpr size_t kMinCmdBytes = 6 * 4 + 3 * 4 + 3 * 4 + 13;

// The flags of a command in their stored order.
bool TXCmd::* const kFlags[] = {
    &TXCmd::Enable,           &TXCmd::Visible,           &TXCmd::NeedTargetArrowLine,
    &TXCmd::NeedTargetStretchLine, &TXCmd::NeedTargetUnit, &TXCmd::NeedTargetPlayableUnit,
    &TXCmd::NeedTargetFriendUnit, &TXCmd::NeedTargetEnemyUnit, &TXCmd::NeedTargetTerrain,
    &TXCmd::NeedTargetWater,  &TXCmd::NeedTargetSky};
// Runs parallel to kFlags: the key at a position names the flag at the same position. Reordering
// one table alone still compiles but stores values under the wrong keys.
const std::string_view kFlagKeys[] = {
    "Enable",         "Visible",           "NeedTargetArrowLine", "NeedTargetStretchLine",
    "NeedTargetUnit", "NeedTargetPlayableUnit", "NeedTargetFriendUnit", "NeedTargetEnemyUnit",
    "NeedTargetTerrain", "NeedTargetWater", "NeedTargetSky"};
// Compares only the lengths, so the pairing itself must be kept by hand. The table has 11 flags;
// HasChildren and StateRun, stored apart, make up the 13 flag bytes counted in kMinCmdBytes, which
// comes to 24 + 12 + 12 + 13 = 61.
static_assert(std::size(kFlags) == std::size(kFlagKeys));

}  // namespace

// ---- TXCmd ---------------------------------------------------------------------------------------

TXCmd::TXCmd(TCollection* ACollection) : TCollectionItem(ACollection) { Clear(); }

TXCmd::~TXCmd() = default;

void TXCmd::Clear() {
  Name.clear();
  ID = 0;
  ButtonName.clear();
  // Going through the table means a flag added there is also cleared, assigned and stored in both
  // forms. It changes the binary layout too, so kMinCmdBytes has to follow.
  for (bool TXCmd::*flag : kFlags) this->*flag = false;
  FNeedTargetClassificationUnits.Clear();
  FNeedTargetBaseNameUnits.Clear();
  FNeedChildrenBaseNameUnits.Clear();
  ParentIndex = 0;
  Priority = 0;
  HasChildren = false;
  Hint.clear();
  Description.clear();
  HotKey.clear();
  StateName.clear();
  StateRun = false;
}

void TXCmd::Assign(const TPersistent* ASource) {
  // The cast gives nil for a nil source as well as for a foreign type, so one test covers both.
  const auto* src = dynamic_cast<const TXCmd*>(ASource);
  if (!src || src == this) return;
  Name = src->Name;
  ID = src->ID;
  ButtonName = src->ButtonName;
  for (bool TXCmd::*flag : kFlags) this->*flag = src->*flag;
  FNeedTargetClassificationUnits.Assign(src->FNeedTargetClassificationUnits);
  FNeedTargetBaseNameUnits.Assign(src->FNeedTargetBaseNameUnits);
  FNeedChildrenBaseNameUnits.Assign(src->FNeedChildrenBaseNameUnits);
  ParentIndex = src->ParentIndex;
  Priority = src->Priority;
  HasChildren = src->HasChildren;
  Hint = src->Hint;
  Description = src->Description;
  HotKey = src->HotKey;
  StateName = src->StateName;
  StateRun = src->StateRun;
}

// Fields go out without keys, so position alone identifies them. ReadFields must take them in
// exactly this order and with the same types.
void TXCmd::WriteFields(TXPropertyWriter& w) const {
  w.String(Name);
  w.Int(ID);
  w.String(ButtonName);
  for (bool TXCmd::*flag : kFlags) w.Bool(this->*flag);
  w.Strings(FNeedTargetClassificationUnits);
  w.Strings(FNeedTargetBaseNameUnits);
  w.Strings(FNeedChildrenBaseNameUnits);
  w.Int(ParentIndex);
  w.Int(Priority);
  w.Bool(HasChildren);
  w.String(Hint);
  w.String(Description);
  w.String(HotKey);
  w.String(StateName);
  w.Bool(StateRun);
}

void TXCmd::ReadFields(TXPropertyReader& r) {
  Name = r.String();
  ID = r.Int();
  ButtonName = r.String();
  for (bool TXCmd::*flag : kFlags) this->*flag = r.Bool();
  r.Strings(FNeedTargetClassificationUnits);
  r.Strings(FNeedTargetBaseNameUnits);
  r.Strings(FNeedChildrenBaseNameUnits);
  ParentIndex = r.Int();
  Priority = r.Int();
  HasChildren = r.Bool();
  Hint = r.String();
  Description = r.String();
  HotKey = r.String();
  StateName = r.String();
  StateRun = r.Bool();
}

// Fields are found by key here, so their order is free, but each key must be spelled as in
// LoadFromParserStruct.
void TXCmd::SaveToParserStruct(TKVRParserStruct& ANode) const {
  ANode.WriteString("Name", Name);
  ANode.WriteInteger("ID", ID);
  ANode.WriteString("ButtonName", ButtonName);
  for (size_t i = 0; i < std::size(kFlags); ++i) ANode.WriteBoolean(kFlagKeys[i], this->*kFlags[i]);
  ANode.WriteStrings("NeedTargetClassificationUnits", &FNeedTargetClassificationUnits);
  ANode.WriteStrings("NeedTargetBaseNameUnits", &FNeedTargetBaseNameUnits);
  ANode.WriteStrings("NeedChildrenBaseNameUnits", &FNeedChildrenBaseNameUnits);
  ANode.WriteInteger("ParentIndex", ParentIndex);
  ANode.WriteInteger("Priority", Priority);
  ANode.WriteBoolean("HasChildren", HasChildren);
  // The texts that may hold several lines go through WriteText, and are read back by ReadText with
  // the same last argument.
  ANode.WriteText("Hint", Hint, true);
  ANode.WriteText("Description", Description, true);
  ANode.WriteString("HotKey", HotKey);
  ANode.WriteString("StateName", StateName);
  ANode.WriteBoolean("StateRun", StateRun);
}

void TXCmd::LoadFromParserStruct(const TKVRParserStruct& ANode) {
  Name = ANode.ReadString("Name");
  ID = ANode.ReadInteger("ID");
  ButtonName = ANode.ReadString("ButtonName");
  for (size_t i = 0; i < std::size(kFlags); ++i) this->*kFlags[i] = ANode.ReadBoolean(kFlagKeys[i]);
  ANode.ReadStrings("NeedTargetClassificationUnits", &FNeedTargetClassificationUnits);
  ANode.ReadStrings("NeedTargetBaseNameUnits", &FNeedTargetBaseNameUnits);
  ANode.ReadStrings("NeedChildrenBaseNameUnits", &FNeedChildrenBaseNameUnits);
  ParentIndex = ANode.ReadInteger("ParentIndex");
  Priority = ANode.ReadInteger("Priority");
  HasChildren = ANode.ReadBoolean("HasChildren");
  Hint = ANode.ReadText("Hint", {}, true);
  Description = ANode.ReadText("Description", {}, true);
  HotKey = ANode.ReadString("HotKey");
  StateName = ANode.ReadString("StateName");
  StateRun = ANode.ReadBoolean("StateRun");
}

// ---- TXCmds --------------------------------------------------------------------------------------

TXCmds::TXCmds() : TCollection(TCollection::ItemClassOf<TXCmd>()) {}

TXCmds::~TXCmds() = default;

void TXCmds::Assign(const TPersistent* ASource) {
  if (ASource == this || !dynamic_cast<const TCollection*>(ASource)) return;
  TCollection::Assign(ASource);
  // Any collection passes the test above, but only another command list has a default index;
  // otherwise the present one stays.
  if (const auto* src = dynamic_cast<const TXCmds*>(ASource)) FDefaultCmdIndex = src->FDefaultCmdIndex;
}

// The range test also turns the -1 of IndexOfCmd into nil, which FindCmd relies on. The static
// cast holds because the constructor fixes TXCmd as the item class.
TXCmd* TXCmds::GetCmd(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  return static_cast<TXCmd*>(Items(AIndex));
}

TXCmd* TXCmds::Add() { return static_cast<TXCmd*>(TCollection::Add()); }

TXCmd* TXCmds::FindCmd(std::string_view AName) const { return GetCmd(IndexOfCmd(AName)); }

int TXCmds::IndexOfCmd(std::string_view AName) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(GetCmd(i)->Name, AName)) return i;
  return -1;
}

// Compares by name, not by identity: the command given may belong to another list.
bool TXCmds::HasCmd(const TXCmd* ACmd) const { return ACmd && FindCmd(ACmd->Name) != nullptr; }

// An index outside the list leaves the old one in place. On an empty list even 0 is refused, so
// the items must be added before the default is set.
void TXCmds::SetDefaultCmdIndex(int32_t AValue) {
  if (AValue >= 0 && AValue < Count()) FDefaultCmdIndex = AValue;
}

// Merging Stop, Attack (default 1) into Move, Stop skips Stop, appends Attack at index 2 and makes
// 2 the default. Had the default been Stop, this list's own default would stay. A name repeated
// within the other list is taken once, as the first copy is already found here.
void TXCmds::MergeCmds(const TXCmds* AOther) {
  if (!AOther || AOther == this) return;
  for (int i = 0; i < AOther->Count(); ++i) {
    const TXCmd* cmd = AOther->GetCmd(i);
    if (HasCmd(cmd)) continue;
    TXCmd* copy = Add();
    copy->Assign(cmd);
    // The position in this list counts, not i, and the copy is already added, so the setter's
    // range test passes.
    if (i == AOther->FDefaultCmdIndex) SetDefaultCmdIndex(copy->Index());
  }
}

void TXCmds::SaveToStream(TStream* AStream) const {
  if (!AStream) return;
  TXPropertyWriter w(*AStream);
  w.Int(FDefaultCmdIndex);
  w.Count(size_t(Count()));
  for (int i = 0; i < Count(); ++i) GetCmd(i)->WriteFields(w);
}

void TXCmds::ReadFields(TXPropertyReader& r) {
  Clear();
  // Stored directly, since the list is still empty and SetDefaultCmdIndex would refuse every
  // value.
  FDefaultCmdIndex = r.Int();
  // The minimum size lets the count be checked against the bytes left before any command is made:
  // 122 bytes can hold at most two.
  const int32_t count = r.Count(kMinCmdBytes);
  for (int32_t i = 0; i < count; ++i) Add()->ReadFields(r);
}

void TXCmds::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a list of its own first: a damaged form leaves this list as it was.
  TXCmds read;
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // Must stand before Assign, as a failure in the reader is reported here.
  r.Finish("command list");
  Assign(&read);
}

// ---- TXCmdsProperty ------------------------------------------------------------------------------

KVR_PROPERTY_SLOT_ACCESSORS(CmdsProperty)

TXCmdsProperty::TXCmdsProperty(TXProperties* AOwner) : TXBaseProperty(AOwner), FCmds(std::make_unique<TXCmds>()) {}

TXCmdsProperty::~TXCmdsProperty() = default;

bool TXCmdsProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  FCmds->Clear();
  // The index is read first but applied after the items exist, because the setter tests it against
  // the count: with three commands 2 is taken and 3 ignored. Without the key the index held before
  // remains.
  const bool hasDefault = S->FindChild("DefaultCmd") != nullptr;
  const int32_t defaultIndex = S->ReadInteger("DefaultCmd", FCmds->GetDefaultCmdIndex());
  for (const TKVRParserStruct* item : PropertyEntries(*S, "Cmd")) FCmds->Add()->LoadFromParserStruct(*item);
  if (hasDefault) FCmds->SetDefaultCmdIndex(defaultIndex);
  return true;
}

bool TXCmdsProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->WriteInteger("DefaultCmd", FCmds->GetDefaultCmdIndex());
  TKVRParserStruct* list = S->ForceChild("Cmd");
  // Drops the entries of an earlier save, which would otherwise stay beside the new ones.
  list->Clear();
  for (int i = 0; i < FCmds->Count(); ++i) FCmds->GetCmd(i)->SaveToParserStruct(*list->ForceChild("*"));
  return true;
}

// Copies the contents, so each property keeps sole ownership of its own list.
void TXCmdsProperty::CopyFrom(const TXCmdsProperty& s) { FCmds->Assign(s.FCmds.get()); }

KVR_PROPERTY_COPY_OPERATIONS(CmdsProperty)

void TXCmdsProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  FCmds->SaveToStream(AStream);
}

void TXCmdsProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // The base bytes and the list are read before either is taken: a damaged form changes nothing.
  TXPropertyReader r(*AStream);
  // Takes the base's two bytes directly, because the base method would set the fields before the
  // list had proved readable. The declarators are evaluated left to right, so Enabled is read
  // before Static.
  const bool enabled = r.Bool(), isStatic = r.Bool();
  TXCmds read;
  // Uses ReadFields rather than the list's LoadFromStream, so that one reader and one Finish cover
  // both the flags and the commands.
  read.ReadFields(r);
  r.Finish("CmdsProperty");
  Enabled = enabled;
  Static = isStatic;
  FCmds->Assign(&read);
}

// Tests only the playable condition. The other target flags have no effect here: a command with
// just NeedTargetEnemyUnit set accepts every object.
bool TXCmd::AcceptsTarget(const TObject* AObject) const {
  const auto* object = dynamic_cast<const TXGameObject*>(AObject);
  if (!object || !object->Properties() || !NeedTargetPlayableUnit) return true;
  return object->GetPlayableObject();
}

}  // namespace kvr
