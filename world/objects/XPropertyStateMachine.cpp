// The state-machine kind (the object's machine from the library, the states run at set-up, in the
// editor, at destruction, around saving and loading and on tag changes, and how often the machine
// steps), and the move and rotate kinds (step sizes, intervals, tolerances, reference axes).
#include <iterator>

#include "core/files/KVRApplicationFileIO.h"
#include "core/game/XTypes.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/objects/XProperty.h"

namespace kvr {

// Carries the state-machine, move and rotate settings between parser sections, binary streams and
// objects of the same kind. The state-machine kind owns one machine for life and copies others
// into it; a section names the machine by its file, while a stream holds the machine itself. State
// names are the lasting form, and their indices are looked up in the machine on demand and cached.
// Move and rotate are plain values, read from a stream into a scratch object and then assigned.
KVR_PROPERTY_SLOT_ACCESSORS(StateMachineProperty)
KVR_PROPERTY_SLOT_ACCESSORS(MoveProperty)
KVR_PROPERTY_SLOT_ACCESSORS(RotateProperty)

// ---- State machine ----

TXStateMachineProperty::TXStateMachineProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner), FStateMachine(std::make_unique<TXStateMachine>()) {}

// Defined where XStateMachine.h is included, since deleting the machine needs its complete type.
TXStateMachineProperty::~TXStateMachineProperty() = default;

void TXStateMachineProperty::SetStateMachine(TXStateMachine* AValue) {
  // Copies into the machine already owned. Null is ignored, so the result of a library lookup can
  // be passed straight in, and a lookup that finds nothing keeps the present machine.
  if (AValue && AValue != FStateMachine.get()) FStateMachine->Assign(AValue);
}

void TXStateMachineProperty::SetTagChangedStateName(std::string_view AValue) {
  FTagChangedStateName.assign(AValue);
  // -2 means not looked up yet. It differs from any result IndexOfState gives for a missing name
  // only because no state lookup is stored as -2 here, so keep it apart from real results.
  FTagChangedStateIndex = -2;
}

int32_t TXStateMachineProperty::ValidatedIndex(int32_t& ACache, const std::string& AName) {
  // The cached index counts only while it lies in range and the state there still bears the name,
  // ignoring case. If "Idle" was cached as 3 and a state is inserted before it, state 3 has
  // another name, the check fails and the lookup gives 4. A negative cache fails the first test,
  // so a name that was not found is looked up again on each call.
  if (ACache >= 0 && ACache < FStateMachine->GetStateCount() && SameText(FStateMachine->GetStateName(ACache), AName))
    return ACache;
  ACache = FStateMachine->IndexOfState(AName);
  return ACache;
}

// These three names are assigned directly, with nothing resetting their caches, so each call has
// to check the cached index against the name.
int32_t TXStateMachineProperty::GetBeforeSaveStateIndex() { return ValidatedIndex(FBeforeSaveStateIndex, BeforeSaveStateName); }
int32_t TXStateMachineProperty::GetAfterLoadStateIndex() { return ValidatedIndex(FAfterLoadStateIndex, AfterLoadStateName); }
int32_t TXStateMachineProperty::GetInLoadStateIndex() { return ValidatedIndex(FInLoadStateIndex, InLoadStateName); }

int32_t TXStateMachineProperty::GetTagChangedStateIndex() {
  // Looked up once after the name was set. A name that is not found is remembered too, so later
  // calls do not search again.
  if (FTagChangedStateIndex == -2) FTagChangedStateIndex = FStateMachine->IndexOfState(FTagChangedStateName);
  return FTagChangedStateIndex;
}

namespace {
// The key a reading takes: the older one when the section holds it, else the current one.
std::string_view KeyOf(const TKVRParserStruct& S, std::string_view ACurrent, std::string_view AOlder) {
  // Returns one of the two views it was given; the callers pass literals, so the result stays
  // valid after the call.
  return S.FindChild(AOlder) ? AOlder : ACurrent;
}
}  // namespace

bool TXStateMachineProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  Active = S->ReadBoolean("Active", Active);
  // The machine stays as it is when the key is missing, its value is empty, the property has no
  // owner or the owner no library, or ConfineFileName turns the name down.
  if (const TKVRParserStruct* file = S->FindChild("StateMachine.LoadFromFile")) {
    TXScriptStateMachineLibrary* library = Owner() ? Owner()->GetStateMachineLibrary() : nullptr;
    const std::string name = file->HasValue() ? file->Value() : std::string();
    // The name comes from the file: it must stay inside the data folder (an empty one names none).
    std::string confined;
    if (library && !name.empty() && ConfineFileName(name, confined)) SetStateMachine(library->GetMachine(name));
  }
  // The current value is passed as the default, so a section with neither key keeps the name
  // already set. The same holds for the names below.
  InitStateName = S->ReadString(KeyOf(*S, "InitStateName", "DefaultInitStateName"), InitStateName);
  DestroyStateName = S->ReadString("DestroyStateName", DestroyStateName);
  DesignInitStateName = S->ReadString(KeyOf(*S, "DesignInitStateName", "DesignTimeInitStateName"), DesignInitStateName);
  AfterLoadStateName = S->ReadString("AfterLoadStateName", AfterLoadStateName);
  BeforeSaveStateName = S->ReadString("BeforeSaveStateName", BeforeSaveStateName);
  InLoadStateName = S->ReadString("InLoadStateName", InLoadStateName);
  // Goes through the setter to drop the cached index. It comes after the machine was loaded, so
  // the next lookup searches the new machine.
  SetTagChangedStateName(S->ReadString(KeyOf(*S, "TagChangedStateName", "TagStatesChangedStateName"), FTagChangedStateName));
  // The current option is given for both fallbacks, so a missing key and an unknown name alike
  // leave it unchanged.
  ProgressOption = TXStateMachineProgressOption(ReadPropertyEnum(*S, KeyOf(*S, "ProgressOption", "StateMachineProgressOption"),
                                                                 cXStateMachineProgressOptionNames, ProgressOption,
                                                                 ProgressOption));
  ProgressChildOption = TXStateMachineProgressChildrenOption(
      ReadPropertyEnum(*S, KeyOf(*S, "ProgressChildOption", "StateMachineProgressChildrenOption"),
                       cXStateMachineProgressChildrenOptionNames, ProgressChildOption, ProgressChildOption));
  // With "StateMachineInterval" at 50 and "Interval" at 100 in one section, the result is 50,
  // because the older key wins whenever it is there.
  Interval = S->ReadInteger(KeyOf(*S, "Interval", "StateMachineInterval"), Interval);
  return true;
}

bool TXStateMachineProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->WriteBoolean("Active", Active);
  // Only the file name is written, not the states; loading fetches the machine from the owner's
  // library by this name.
  S->WriteString("StateMachine.LoadFromFile", FStateMachine->FileName());
  // Saving uses the current key names alone; the older ones are understood only when loading.
  S->WriteString("InitStateName", InitStateName);
  S->WriteString("DestroyStateName", DestroyStateName);
  S->WriteString("DesignInitStateName", DesignInitStateName);
  S->WriteString("AfterLoadStateName", AfterLoadStateName);
  S->WriteString("BeforeSaveStateName", BeforeSaveStateName);
  S->WriteString("InLoadStateName", InLoadStateName);
  S->WriteString("TagChangedStateName", FTagChangedStateName);
  WritePropertyEnum(*S, "ProgressOption", cXStateMachineProgressOptionNames, ProgressOption);
  WritePropertyEnum(*S, "ProgressChildOption", cXStateMachineProgressChildrenOptionNames, ProgressChildOption);
  S->WriteInteger("Interval", Interval);
  return true;
}

void TXStateMachineProperty::Assign(const TXBaseProperty* ASource) {
  TXBaseProperty::Assign(ASource);
  const auto* s = AsPropertyKind<TXStateMachineProperty>(ASource);
  // A source of another kind gives null here, so just the base part has been assigned by then. The
  // second test stops the property from copying onto itself.
  if (!s || s == this) return;
  Active = s->Active;
  FStateMachine->Assign(s->FStateMachine.get());
  InitStateName = s->InitStateName;
  DestroyStateName = s->DestroyStateName;
  DesignInitStateName = s->DesignInitStateName;
  ProgressOption = s->ProgressOption;
  ProgressChildOption = s->ProgressChildOption;
  Interval = s->Interval;
  BeforeSaveStateName = s->BeforeSaveStateName;
  AfterLoadStateName = s->AfterLoadStateName;
  InLoadStateName = s->InLoadStateName;
  FTagChangedStateName = s->FTagChangedStateName;
  // The cached indices may be copied because the machine and the names they belong to were copied
  // above.
  FBeforeSaveStateIndex = s->FBeforeSaveStateIndex;
  FAfterLoadStateIndex = s->FAfterLoadStateIndex;
  FInLoadStateIndex = s->FInLoadStateIndex;
  FTagChangedStateIndex = s->FTagChangedStateIndex;
}

bool TXStateMachineProperty::TryAssign(const TXBaseProperty* ASource) {
  const auto* s = TryAssignSource<TXStateMachineProperty>(ASource);
  if (!s) return false;
  Active = s->Active;
  SetStateMachine(s->FStateMachine.get());
  InitStateName = s->InitStateName;
  DestroyStateName = s->DestroyStateName;
  DesignInitStateName = s->DesignInitStateName;
  ProgressOption = s->ProgressOption;
  ProgressChildOption = s->ProgressChildOption;
  Interval = s->Interval;
  AfterLoadStateName = s->AfterLoadStateName;
  BeforeSaveStateName = s->BeforeSaveStateName;
  // The setter resets the index, so it is looked up in the machine just copied and not carried
  // over from the source.
  SetTagChangedStateName(s->FTagChangedStateName);
  return true;
}

void TXStateMachineProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Bool(Active);
  // The whole machine is embedded between Active and the names, so a stream can be loaded without
  // the owner's library, unlike a section.
  FStateMachine->SaveToStream(AStream);
  // This order is part of the stored form: LoadFromStream takes the names back by position, from
  // names[0] for InitStateName to names[6] for the tag-changed state.
  for (const std::string* name : {&InitStateName, &DestroyStateName, &DesignInitStateName, &BeforeSaveStateName,
                                  &AfterLoadStateName, &InLoadStateName, &FTagChangedStateName})
    w.String(*name);
  w.Byte(ProgressOption);
  w.Byte(ProgressChildOption);
  w.Int(Interval);
}

void TXStateMachineProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // The fields are taken only once the whole form was read; the machine reads its own form in
  // place and answers for its own damage.
  TXPropertyReader r(*AStream);
  // The first two flags are the base part, read here directly so that they can wait in local
  // variables; the third is this kind's own.
  const bool enabled = r.Bool(), isStatic = r.Bool(), active = r.Bool();
  // Embedded gives the stream for the machine's own reading, which must happen at exactly this
  // point, as SaveToStream puts the machine before the names.
  FStateMachine->LoadFromStream(&r.Embedded("StateMachineProperty"));
  std::string names[7];
  for (std::string& name : names) name = r.String();
  // Both options stay plain numbers, read against the size of their name tables, and become enum
  // values only after Finish.
  const uint8_t progress = r.Ordinal(std::size(cXStateMachineProgressOptionNames));
  const uint8_t progressChild = r.Ordinal(std::size(cXStateMachineProgressChildrenOptionNames));
  const int32_t interval = r.Int();
  r.Finish("StateMachineProperty");
  Enabled = enabled;
  Static = isStatic;
  Active = active;
  InitStateName = std::move(names[0]);
  DestroyStateName = std::move(names[1]);
  DesignInitStateName = std::move(names[2]);
  // BeforeSaveStateName comes before AfterLoadStateName in the stream, the reverse of their order
  // in the section, so names[3] and names[4] must not be exchanged.
  BeforeSaveStateName = std::move(names[3]);
  AfterLoadStateName = std::move(names[4]);
  InLoadStateName = std::move(names[5]);
  // The setter drops the index found in the former machine. The other three caches need no reset,
  // since ValidatedIndex compares them with the names.
  SetTagChangedStateName(names[6]);
  ProgressOption = TXStateMachineProgressOption(progress);
  ProgressChildOption = TXStateMachineProgressChildrenOption(progressChild);
  Interval = interval;
}

// ---- Move ----

void TXMoveProperty::ExchangeKeys(TKVRParserStruct& S) {
  // Used for loading and saving alike; the section decides the direction.
  S.ExchangeSingle(MoveStep, "MoveStep");
  S.ExchangeInteger(MoveStepInterval, "MoveStepInterval");
  S.ExchangeSingle(EpsilonDistance, "EpsilonDistance");
  S.ExchangeAffineVector(VirtualDirection, "VirtualDirection");
}

bool TXMoveProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXMoveProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXMoveProperty::CopyFrom(const TXMoveProperty& s) {
  // LoadFromStream ends in an Assign, so a field left out here would be read from the stream and
  // then lost.
  MoveStep = s.MoveStep;
  MoveStepInterval = s.MoveStepInterval;
  EpsilonDistance = s.EpsilonDistance;
  VirtualDirection = s.VirtualDirection;
}

KVR_PROPERTY_COPY_OPERATIONS(MoveProperty)

void TXMoveProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  // ReadFields has to take these values in the same order, as the stream has no keys to tell them
  // apart.
  w.Single(MoveStep);
  w.Int(MoveStepInterval);
  w.Single(EpsilonDistance);
  w.Vector(VirtualDirection);
}

void TXMoveProperty::ReadFields(TXPropertyReader& r) {
  // Reads the shared part and the move fields but does not call Finish; the caller does that once
  // the whole form is through.
  ReadBase(r);
  MoveStep = r.Single();
  MoveStepInterval = r.Int();
  EpsilonDistance = r.Single();
  VirtualDirection = r.Vector();
}

void TXMoveProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXMoveProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // An error raised here or in ReadFields skips the Assign below.
  r.Finish("MoveProperty");
  Assign(&read);
}

// ---- Rotate ----

void TXRotateProperty::ExchangeKeys(TKVRParserStruct& S) {
  S.ExchangeSingle(TurnStep, "TurnStep");
  S.ExchangeInteger(TurnStepInterval, "TurnStepInterval");
  S.ExchangeSingle(EpsilonAngle, "EpsilonAngle");
  S.ExchangeAffineVector(VirtualUp, "VirtualUp");
}

bool TXRotateProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // If the base refuses the section, the rotate fields are not touched.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

bool TXRotateProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S);
  return true;
}

void TXRotateProperty::CopyFrom(const TXRotateProperty& s) {
  // The interval is copied before the step here, although the stream holds the step first. The
  // order matters only in SaveToStream and ReadFields.
  TurnStepInterval = s.TurnStepInterval;
  TurnStep = s.TurnStep;
  EpsilonAngle = s.EpsilonAngle;
  VirtualUp = s.VirtualUp;
}

KVR_PROPERTY_COPY_OPERATIONS(RotateProperty)

void TXRotateProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Single(TurnStep);
  w.Int(TurnStepInterval);
  w.Single(EpsilonAngle);
  w.Vector(VirtualUp);
}

void TXRotateProperty::ReadFields(TXPropertyReader& r) {
  // Runs on the scratch object, so the base fields read here are also kept back until Assign.
  ReadBase(r);
  TurnStep = r.Single();
  TurnStepInterval = r.Int();
  EpsilonAngle = r.Single();
  VirtualUp = r.Vector();
}

void TXRotateProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXRotateProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("RotateProperty");
  Assign(&read);
}

}  // namespace kvr
