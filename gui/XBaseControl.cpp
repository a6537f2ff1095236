// The GUI root: links, description file, map piece, life-cycle and state events, LAN notices, the
// mouse overrides, drawing and the frame step.
#include "gui/XBaseControl.h"
#include "gui/hud/XGroupHUD.h"
#include "gui/hud/XMiniMap.h"
#include "gui/camera/XCameraList.h"

#include <cmath>
#include <filesystem>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/KVRKeyboard.h"
#include "gui/XButton.h"
#include "gui/XCursors.h"
#include "gui/XEditControl.h"
#include "gui/XGuiBackground.h"
#include "gui/XGuiListBox.h"
#include "gui/XGuiPageControl.h"
#include "gui/XProgressBar.h"
#include "render/gl/KVRScopeExit.h"
#include "render/scene/KVRSceneGraph.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptHandles.h"
#include "world/XWorldServices.h"

namespace kvr {

// Entry i is the description-file key of StateNames[i], and StateNames is indexed by the gs
// constants, so the order here must match theirs. Changing a text makes existing description files
// lose that entry.
const std::string_view XGuiStateKeys[XGuiStateCount] = {
    "StateCreateGUI",          "StateDestroyGUI",         "StateUpdateGUI",         "StateOnPressGUI",
    "StateOnUnPressGUI",       "StateOnClickGUI",         "StateOnMouseEnterGUI",   "StateOnMouseLeaveGUI",
    "StateOnMouseMove",        "StateOnMouseDown",        "StateOnMouseUp",         "StateOnClearSelection",
    "StateOnProcessSelection", "StateOnBeginSelection",   "StateOnEndSelection",    "StateOnCameraRotate",
    "StateOnCameraDistance",   "StateOnCmdExecute",       "StateOnBeforeCmdExecute", "StateOnBeforeSWallProcess",
    "StateProgressGUI",        "StateOnPressMiniMap",     "StateResizeGUI",         "StateOnKeyDown",
    "StateOnHintGUI",          "StateOnChange",           "StateOnLanChange",       "StateOnGUIHookEvent",
    "StateOnBeforeLoadMap",    "StateOnAfterLoadMap",     "StateOnAfterFullLoadMap", "StateOnBeforeSaveMap",
    "StateOnAfterSaveMap"};

// Indexed by event kind from geNone to geScroll; GuiEvent hands these texts to the script as
// Status.
const std::string_view XGuiEventNames[12] = {"geNone",       "geMouseDown", "geMouseUp",   "geClick",
                                             "geMouseEnter", "geMouseLeave", "geMouseWheel", "geKeyDown",
                                             "geKeyUp",      "geKeyRepeat", "geSelect",    "geScroll"};

namespace {

// Plain storage that stands in while no script globals are set, so that event codes and results
// can be written and read back regardless.
class THeldGlobals : public TXGuiScriptGlobals {
public:
  void SetLanEvent(uint8_t code) override { LanEvent = code; }
  int32_t StateMachineResult() override { return Result; }
  void SetStateMachineResult(int32_t value) override { Result = value; }
  uint8_t LanEvent = 0;
  int32_t Result = 0;
};

THeldGlobals& HeldGlobals() {
  static THeldGlobals g;
  return g;
}
// Not owned: whoever sets it must reset it to null before destroying the object, after which
// HeldGlobals answers again.
TXGuiScriptGlobals* GGlobals = nullptr;

// Names the editor hands over as full paths become relative to the program folder, so that they go
// through the confining routine and can be stored in maps.
std::string ProgramRelative(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path p(name);
  if (!p.is_absolute()) return name;
  // The base is the working directory of the process. With "/game" as base, "/game/data/gui.txt"
  // becomes "data/gui.txt".
  const std::filesystem::path base = std::filesystem::current_path(ec);
  if (ec) return name;
  const std::filesystem::path rel = p.lexically_normal().lexically_relative(base);
  // A path outside the base would start with ".."; it is returned unchanged and left to
  // ConfineFileName to judge. The comparison works on the text alone and does not resolve links.
  if (rel.empty() || *rel.begin() == "..") return name;
  return rel.generic_string();
}

}  // namespace

// Brackets a scope with a silent update of the object's scene. The scene is remembered here so
// that the destructor ends the update on the same one, also when an exception leaves the scope; an
// object outside a TKVRScene makes both ends do nothing.
TXGuiSilentUpdate::TXGuiSilentUpdate(const TKVRBaseSceneObject& object)
    : FScene(dynamic_cast<TKVRScene*>(object.Scene())) {
  if (FScene) FScene->BeginUpdateSilent();
}

TXGuiSilentUpdate::~TXGuiSilentUpdate() {
  if (FScene) FScene->EndUpdateSilent();
}

void SetGuiScriptGlobals(TXGuiScriptGlobals* globals) { GGlobals = globals; }
TXGuiScriptGlobals& GuiScriptGlobals() { return GGlobals ? *GGlobals : HeldGlobals(); }

// ---- Construction and links --------------------------------------------------------------------------

TXBaseControl::TXBaseControl(TComponent* owner) : TKVRImageGuiControl(owner), TXGuiLayer(owner) {
  // Index 0 is the back layer, 1 the command layer and 2 the front layer, as the accessors below
  // expect. They are registered as fixed children right after creation.
  for (int i = 0; i < 3; ++i) {
    auto* layer = AddNewChild<TXGuiLayer>();
    FLayers[size_t(i)] = layer;
    AddFixedChild(layer);
  }
  // Only the back layer takes mouse hits itself (and reports entering and leaving it).
  TXGuiLayer* back = BackLayer();
  back->Events |= GuiEventBit(ceMouse);
  back->OnMouseEnter = [this](TObject* sender) { MouseEnterHandler(sender); };
  back->OnMouseLeave = [this](TObject* sender) { MouseLeaveHandler(sender); };
}

TXBaseControl::~TXBaseControl() {
  // The layers' and the root's children go with the tree; what waits for freeing goes now.
  FRemoved.clear();
  FTimedFrees.clear();
  FShortcuts.clear();
  // The handlers capture this object, while the layers are destroyed later with the tree. Clearing
  // them keeps a layer from calling into a root that is already gone.
  if (TXGuiLayer* back = BackLayer()) back->OnMouseEnter = back->OnMouseLeave = nullptr;
}

// The layer is looked up through its reference and cast on each call, so callers have to reckon
// with null.
TXGuiLayer* TXBaseControl::BackLayer() const { return dynamic_cast<TXGuiLayer*>(FLayers[0].Get()); }
TXGuiLayer* TXBaseControl::CommandLayer() const { return dynamic_cast<TXGuiLayer*>(FLayers[1].Get()); }
TXGuiLayer* TXBaseControl::FrontLayer() const { return dynamic_cast<TXGuiLayer*>(FLayers[2].Get()); }

TKVRBaseGuiControl* TXBaseControl::Layer(int32_t index) {
  return index >= 0 && index < 3 ? dynamic_cast<TXGuiLayer*>(FLayers[size_t(index)].Get()) : nullptr;
}

// A control without a project counts as not running.
bool TXBaseControl::InRunMode() const { return FProject && FProject->GetMode() == pmRun; }

// Returns a pointer into this object, so writing through it changes the state that the event runs.
// The wheel state lives outside StateNames and is matched separately.
std::string* TXBaseControl::StateNameByKey(std::string_view key) {
  for (size_t i = 0; i < StateNames.size(); ++i)
    if (SameText(key, XGuiStateKeys[i])) return &StateNames[i];
  if (SameText(key, "StateOnMouseWheel")) return &WheelStateName;
  return nullptr;
}

TXGuiDropDown* TXBaseControl::OpenDropDown() const {
  auto* d = dynamic_cast<TXGuiDropDown*>(FDropDown.Get());
  // FDropDown may still refer to a list that has been closed; that one is reported as null.
  return d && d->IsDroppedDown() ? d : nullptr;
}

bool TXBaseControl::IsFixedChild(const TKVRBaseSceneObject* child) const {
  // Needed before the comparisons: without a minimap MiniMap() is null, and a null child would
  // otherwise pass as fixed.
  if (!child) return false;
  if (child == MiniMap()) return true;
  for (const auto& l : FLayers)
    if (l.Get() == child) return true;
  return false;
}

// ---- Last pressed -------------------------------------------------------------------------------------

const void* TXBaseControl::LastPressed() const {
  // FLastPressed is a bare address kept for comparison. For an element it is withheld once
  // FLastPressedElement reads null, so a new object at the same address is not taken for the old
  // one.
  if (FLastPressedIsElement && !FLastPressedElement) return nullptr;
  return FLastPressed;
}

TKVRBaseGuiControl* TXBaseControl::LastPressedElement() const {
  return FLastPressedIsElement ? FLastPressedElement.Get() : nullptr;
}

void TXBaseControl::ForgetLastPressed() {
  FLastPressed = nullptr;
  FLastPressedIsElement = false;
  FLastPressedElement = nullptr;
}

void TXBaseControl::RememberPress(TKVRBaseGuiControl* element) {
  // Counts repeated presses of the same element: the first gives 0, a second before
  // DoublePressTimer runs out gives 1. The comparison must come before the fields below are
  // overwritten.
  PressCount = element == LastPressed() ? PressCount + 1 : 0;
  FLastPressed = element;
  FLastPressedIsElement = element != nullptr;
  FLastPressedElement = element;
  DoublePressTimer = KeyDoubleDelay;
}

void TXBaseControl::RememberPress(const TXShortCutInfo* shortcut) {
  // Shares the count and the timer with elements, so pressing an element between two uses of a
  // shortcut starts the count again.
  PressCount = shortcut && shortcut == LastPressed() ? PressCount + 1 : 0;
  FLastPressed = shortcut;
  FLastPressedIsElement = false;
  FLastPressedElement = nullptr;
  DoublePressTimer = KeyDoubleDelay;
}

// ---- Running states -------------------------------------------------------------------------------------

bool TXBaseControl::CanRun(const std::string& state) const { return FStateMachine && !state.empty(); }

void TXBaseControl::RunMachine() {
  if (!FStateMachine) return;
  // Covers the whole run, so that scene changes made by the state fall within one silent update.
  const TXGuiSilentUpdate silent(*this);
  FStateMachine->SetOwner(this);
  FStateMachine->Progress();
}

void TXBaseControl::RunNamedState(const std::string& state) {
  if (!CanRun(state)) return;
  // Selects the state and leaves the machine there; RunStateAt is the variant that goes back to
  // the earlier state.
  FStateMachine->SwitchTo(state);
  RunMachine();
}

void TXBaseControl::RunStateIfSet(TXGuiState state) { RunNamedState(StateNames[state]); }

void TXBaseControl::RunStateIndex(int32_t index) {
  if (!FStateMachine) return;
  FStateMachine->SetCurrentStateIndex(index);
  RunMachine();
}

void TXBaseControl::RunStateAt(int32_t index) {
  if (!FStateMachine) return;
  // Runs a state as an interlude: the index from before is put back afterwards, which also
  // overrides a switch made by the state itself.
  const int32_t kept = FStateMachine->CurrentStateIndex();
  FStateMachine->SetCurrentStateIndex(index);
  FStateMachine->SetOwner(this);
  FStateMachine->Progress();
  FStateMachine->SetCurrentStateIndex(kept);
}

void TXBaseControl::SetVar(std::string_view name, std::string_view value) {
  // Variables live in the state machine, so without one the value is dropped. Events set theirs
  // before running the state that reads them.
  if (FStateMachine) FStateMachine->SetValue(name, value);
}

void TXBaseControl::SetVar(std::string_view name, int64_t value) { SetVar(name, std::to_string(value)); }

void TXBaseControl::NeedRestart() {
  // Only marks the wish; DoProgress carries it out in a later step, so the state that asks for it
  // can finish first.
  if (InRunMode()) RestartRequested = true;
}

bool TXBaseControl::IsMiniMapUnderMouse(int x, int y) const {
  const TXMiniMapPart* m = MiniMap();
  if (!m || !m->Visible()) return false;
  // The minimap's alignment point is its centre.
  const int64_t left = int64_t(RoundInt(double(m->Position()->X()))) - RoundInt(double(m->Width) / 2);
  const int64_t top = int64_t(RoundInt(double(m->Position()->Y()))) - RoundInt(double(m->Height) / 2);
  return x >= left && x <= left + m->Width && y >= top && y <= top + m->Height;
}

// ---- Description file --------------------------------------------------------------------------------------

std::string TXBaseControl::GetStateMachineFileName() const {
  return FStateMachine ? FStateMachine->FileName() : std::string();
}

void TXBaseControl::SetStateMachineFileName(const std::string& name) {
  if (!FStateMachine) return;
  std::string resolved;
  // A refused name leaves the machine as it was.
  if (ConfineFileName(ProgramRelative(name), resolved)) FStateMachine->LoadFromFile(resolved);
}

bool TXBaseControl::LoadFromFile(const std::string& name) {
  const std::string relative = ProgramRelative(name);
  std::string resolved;
  if (!ConfineFileName(relative, resolved) || !FileStreamExists(resolved)) return false;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmFileLoad);
  if (!stream) return false;
  LoadFromStream(stream.get());
  // Stored in relative form, and only after the file was opened and read, because WriteMapSection
  // puts this name into maps.
  DescriptionFileName = relative;
  return true;
}

bool TXBaseControl::SaveToFile(const std::string& name) {
  const std::string relative = ProgramRelative(name);
  std::string resolved;
  if (!ConfineFileName(relative, resolved)) return false;
  // The name is remembered only after a successful save, so a failed one leaves the description
  // tied to its earlier file.
  if (!SaveFile(resolved, [this](TStream& s) { SaveToStream(&s); })) return false;
  DescriptionFileName = relative;
  return true;
}

void TXBaseControl::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  // Returns before touching a field, so an unreadable or empty document keeps the current
  // settings. Only the first section is used.
  if (!doc.LoadFromStream(stream) || doc.GetCount() == 0) return;
  const TKVRParserStruct& s = *doc.GetSection(0);
  const std::string current = GetStateMachineFileName();
  const std::string machineFile = s.ReadString("StateMachineFileName", current);
  // The machine is loaded again only when the file names another one; a repeated or absent name
  // keeps the running machine and its variables.
  if (!machineFile.empty() && !SameText(machineFile, current)) SetStateMachineFileName(machineFile);
  // An absent state key keeps the current name, whereas an absent ProgressInterval falls back to
  // 1000 and an absent DefaultCursorIndex to 0.
  for (size_t i = 0; i < StateNames.size(); ++i) StateNames[i] = s.ReadString(XGuiStateKeys[i], StateNames[i]);
  ProgressInterval = s.ReadInteger("ProgressInterval", 1000);
  ProgressAccumulator = s.ReadInteger("ProgressDeltaTime", 0);
  ProgressEnabled = s.ReadBoolean("ProgressEnabled", ProgressEnabled);
  DefaultCursorIndex = s.ReadInteger("DefaultCursorIndex", 0);
  KeyRepeatDelay = s.ReadSingle("KeyRepeatDelay", KeyRepeatDelay);
  KeyDoubleDelay = s.ReadSingle("KeyDoubleDelay", KeyDoubleDelay);
  HintWaitDelay = s.ReadSingle("HintWaitDelay", HintWaitDelay);
  WheelStateName = s.ReadString("StateOnMouseWheel", WheelStateName);
  Cursor = 0;
}

void TXBaseControl::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  TKVRParserStruct& s = *doc.AddSection(nullptr);
  s.WriteString("StateMachineFileName", GetStateMachineFileName());
  for (size_t i = 0; i < StateNames.size(); ++i) s.WriteString(XGuiStateKeys[i], StateNames[i]);
  s.WriteInteger("ProgressInterval", ProgressInterval);
  s.WriteDouble("ProgressDeltaTime", ProgressAccumulator);
  s.WriteBoolean("ProgressEnabled", ProgressEnabled);
  s.WriteInteger("DefaultCursorIndex", DefaultCursorIndex);
  s.WriteSingle("KeyRepeatDelay", KeyRepeatDelay);
  s.WriteSingle("KeyDoubleDelay", KeyDoubleDelay);
  s.WriteSingle("HintWaitDelay", HintWaitDelay);
  s.WriteString("StateOnMouseWheel", WheelStateName);
  doc.SaveToStream(stream);
}

void TXBaseControl::WriteMapSection(TStream& stream) {
  // Runs before the name is written, so a script can still change the description that the map
  // records.
  DoBeforeSaveMap();
  // The piece is a 32-bit length, the name without terminator and eight zero bytes: "gui.txt"
  // takes 4 + 7 + 8 = 19 bytes. ReadMapSection must follow any change to this layout.
  stream.WriteValue(int32_t(DescriptionFileName.size()));
  stream.WriteBuffer(DescriptionFileName.data(), int64_t(DescriptionFileName.size()));
  const uint8_t reserved[8] = {};
  stream.WriteBuffer(reserved, sizeof reserved);
  DoAfterSaveMap();
}

void TXBaseControl::ReadMapSection(TStream& stream) {
  DoBeforeLoadMap();
  std::string name;
  {
    TKVRBoundedReader head(stream, 4);
    const int32_t n = head.I32();
    head.Check("GUI map piece");
    // Puts the stream right behind the length, which the count of remaining bytes below depends
    // on.
    head.SeekStreamToCursor();
    const int64_t remaining = stream.Size() - stream.Position();
    // Checked before the name is read, so a damaged length cannot ask for more than the stream
    // holds; a length of 7 needs 15 more bytes. The sum is made in 64 bits so that adding 8 cannot
    // overflow.
    if (n < 0 || int64_t(n) + 8 > remaining) throw EReadError("GUI map piece: name length beyond the stream");
    TKVRBoundedReader body(stream, int64_t(n) + 8);
    name = body.String(size_t(n));
    body.Skip(8);
    body.Check("GUI map piece");
    body.SeekStreamToCursor();
  }
  // The state run before loading comes from the old description, the one run after it from the
  // new. The result is not looked at: if the file cannot be opened, the map goes on loading with
  // the current description.
  if (!name.empty()) LoadFromFile(name);
  DoAfterLoadMap();
}

// ---- Life-cycle events ------------------------------------------------------------------------------------

void TXBaseControl::SizeToViewport() {
  const int32_t w = ViewportWidth(), h = ViewportHeight();
  // A viewport without an area leaves the sizes alone, so the controls never shrink to nothing on
  // its account.
  if (w <= 0 || h <= 0) return;
  Width = w, Height = h;
  SetLogicWidth(w), SetLogicHeight(h);
  for (auto& ref : FLayers)
    if (TKVRImageGuiControl* l = ref.Get()) {
      l->Width = w, l->Height = h;
      l->SetLogicWidth(w), l->SetLogicHeight(h);
    }
}

void TXBaseControl::CreateGUI() {
  // Sizes are set and the references to hint, last press and camera control are dropped before the
  // state runs, so the script builds on a clean start and may set new ones.
  SizeToViewport();
  FHintElement = nullptr;
  ForgetLastPressed();
  PressCount = 0;
  FCameraControl = nullptr;
  RunState(gsCreateGUI);
}

void TXBaseControl::DestroyGUI() { RunState(gsDestroyGUI); }
void TXBaseControl::UpdateGUI() { RunState(gsUpdateGUI); }

void TXBaseControl::ResizeGUI() {
  SizeToViewport();
  RunState(gsResizeGUI);
}

// ---- State events ----------------------------------------------------------------------------------------

void TXBaseControl::DoPressMiniMap(int32_t press, int32_t button, int32_t y, int32_t x, TKVRShiftState shift) {
  // Note the parameter order: y comes before x. The early return also spares the writing of
  // variables nobody would read.
  if (!CanRun(StateNames[gsOnPressMiniMap])) return;
  SetVar("x", x);
  SetVar("y", y);
  SetVar("Double", (shift & ssDouble) ? "1" : "0");
  // A negative press is "d", zero "r" and a positive one "u".
  SetVar("Press", press < 0 ? "d" : press == 0 ? "r" : "u");
  static constexpr std::string_view keys[3] = {"LButton", "RButton", "MButton"};
  // For other button numbers the variable keeps the value of an earlier event.
  if (button >= 0 && button <= 2) SetVar("key", keys[button]);
  ForgetLastPressed();
  PressCount = 0;
  RunState(gsOnPressMiniMap);
}

void TXBaseControl::DoMouseMoveGUI() { RunState(gsOnMouseMove); }

void TXBaseControl::DoHintGUI() {
  TKVRBaseGuiControl* element = FHintElement.Get();
  if (!element) return;
  if (CanRun(StateNames[gsOnHintGUI])) {
    WriteElement(element);
    // Cleared before the state runs, so one hover gives one hint; the second clearing below also
    // drops an element the state itself sets off.
    FHintElement = nullptr;
    RunState(gsOnHintGUI);
  }
  FHintElement = nullptr;
}

bool TXBaseControl::DoMouseWheel(TKVRShiftState shift, int x, int y, int32_t delta) {
  (void)shift, (void)x, (void)y;
  // Stored even when no wheel state is set, so the last delta can be read either way.
  WheelDelta = delta;
  if (!CanRun(WheelStateName)) return false;
  RunNamedState(WheelStateName);
  return true;
}

void TXBaseControl::DoClearSelection() { RunState(gsOnClearSelection); }
void TXBaseControl::DoBeginSelection() { RunState(gsOnBeginSelection); }
void TXBaseControl::DoEndSelection() { RunState(gsOnEndSelection); }

void TXBaseControl::DoProcessSelection(bool dot) {
  if (!CanRun(StateNames[gsOnProcessSelection])) return;
  SetVar("Status", dot ? "dot" : "rect");
  RunState(gsOnProcessSelection);
}

void TXBaseControl::DoCameraRotate() { RunState(gsOnCameraRotate); }
void TXBaseControl::DoCameraDistance() { RunState(gsOnCameraDistance); }

void TXBaseControl::DoCmdExecute(const TCollectionItem* command) {
  if (!CanRun(StateNames[gsOnCmdExecute])) return;
  // The command travels as its index in its collection; -1 stands for no command.
  SetVar("tag", command ? int64_t(command->Index()) : -1);
  RunState(gsOnCmdExecute);
}

bool TXBaseControl::DoBeforeCmdExecute(const TCollectionItem* command) {
  if (!CanRun(StateNames[gsOnBeforeCmdExecute])) return true;
  // Preset to 1 so that a state which leaves the result alone lets the command go ahead; only a
  // result of 0 holds it back. Without such a state commands always pass.
  GuiScriptGlobals().SetStateMachineResult(1);
  SetVar("tag", command ? int64_t(command->Index()) : -1);
  RunState(gsOnBeforeCmdExecute);
  return GuiScriptGlobals().StateMachineResult() != 0;
}

void TXBaseControl::DoBeforeSWallProcess() { RunState(gsOnBeforeSWallProcess); }
void TXBaseControl::DoKeyDownState() { RunState(gsOnKeyDown); }
void TXBaseControl::DoChange() { RunState(gsOnChange); }
void TXBaseControl::DoProgressGUI() { RunState(gsProgressGUI); }
void TXBaseControl::DoGUIHookEvent() { RunState(gsOnGUIHookEvent); }
void TXBaseControl::DoBeforeLoadMap() { RunState(gsOnBeforeLoadMap); }
void TXBaseControl::DoAfterLoadMap() { RunState(gsOnAfterLoadMap); }
void TXBaseControl::DoAfterFullLoadMap() { RunState(gsOnAfterFullLoadMap); }
void TXBaseControl::DoBeforeSaveMap() { RunState(gsOnBeforeSaveMap); }
void TXBaseControl::DoAfterSaveMap() { RunState(gsOnAfterSaveMap); }

void TXBaseControl::WriteElement(TKVRBaseGuiControl* element) {
  SetVar("ElementHandle", int64_t(element ? HandleOfGuiControl(element) : 0));
  SetVar("tag", int64_t(element ? element->Tag() : 0));
}

void TXBaseControl::GuiEvent(TKVRBaseGui* sender, TKVRGuiEventKind kind) {
  if (!CanRun(StateNames[gsOnGUIHookEvent])) return;
  auto* control = dynamic_cast<TKVRBaseGuiControl*>(sender);
  // A sender that is not a control gets handle 0 but still passes on its tag. A kind outside the
  // table is reported as "geNone".
  SetVar("ElementHandle", int64_t(control ? HandleOfGuiControl(control) : 0));
  SetVar("tag", int64_t(sender ? sender->Tag() : 0));
  SetVar("Status", XGuiEventNames[kind >= geNone && kind <= geScroll ? kind : geNone]);
  RunState(gsOnGUIHookEvent);
}

void TXBaseControl::LanEvent(uint8_t code, std::optional<int64_t> tag) {
  if (!CanRun(StateNames[gsOnLanChange])) return;
  // The code must be set before the state runs, as the script reads it to tell the events apart.
  // Events without a tag leave the variable with its earlier value.
  GuiScriptGlobals().SetLanEvent(code);
  if (tag) SetVar("tag", *tag);
  RunState(gsOnLanChange);
}

void TXBaseControl::DoConnecting(uint32_t client) { LanEvent(4, client); }
void TXBaseControl::DoDisconnecting(uint32_t client) { LanEvent(3, client); }
void TXBaseControl::DoError(uint32_t client) { LanEvent(5, client); }
void TXBaseControl::DoTerminated(int32_t number) { LanEvent(2, number); }
void TXBaseControl::DoClientEvent(uint32_t client) { LanEvent(7, client); }
void TXBaseControl::DoServerListChanged() { LanEvent(9, std::nullopt); }
void TXBaseControl::DoParserReceived(uint32_t client) { LanEvent(6, client); }
void TXBaseControl::DoLobbyEvent(uint8_t code) { LanEvent(code, std::nullopt); }
void TXBaseControl::DoGameStarted() { LanEvent(1, std::nullopt); }

// ---- Mouse ------------------------------------------------------------------------------------------------

bool TXBaseControl::DispatchMouseDown(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  LastButton = uint8_t(button);
  // For a shortcut that involves a mouse button, a press more than 2 pixels away on either axis
  // starts a new count: from (100, 100), a press at (102, 100) can still be a double press, one at
  // (103, 100) cannot. This has to happen before the point is updated below.
  if (!FLastPressedIsElement && FLastPressed) {
    const auto* shortcut = static_cast<const TXShortCutInfo*>(FLastPressed);
    if ((shortcut->Modifiers & (ssLeft | ssRight | ssMiddle)) &&
        (std::abs(int64_t(x) - LastPressPointX) > 2 || std::abs(int64_t(y) - LastPressPointY) > 2))
      ForgetLastPressed();
  }
  LastPressPointX = x, LastPressPointY = y;
  TXGuiDropDown* open = OpenDropDown();
  // An open list gets the press first, since it is drawn over the other controls.
  if (open && open->DropDownMouseDown(button, shift, x, y)) return true;
  const bool taken = TXGuiLayer::DispatchMouseDown(sender, button, shift, x, y);
  // The dispatch may have closed or replaced the list, so it is compared with the currently open
  // one before being used. It closes when the press went to a control outside it.
  if (open && OpenDropDown() == open && !open->DropDownContains(GetHotKVRGuiControl())) open->CloseDropDown();
  return taken;
}

bool TXBaseControl::DispatchMouseUp(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  LastButton = uint8_t(button);
  if (TXGuiDropDown* open = OpenDropDown(); open && open->DropDownMouseUp(button, shift, x, y)) return true;
  return TXGuiLayer::DispatchMouseUp(sender, button, shift, x, y);
}

bool TXBaseControl::DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y) {
  // Kept before the new position is stored, so that the change can be computed and a move event
  // without movement be recognised below.
  PreviousMouseX = CurrentMouseX, PreviousMouseY = CurrentMouseY;
  CurrentMouseX = x, CurrentMouseY = y;
  bool taken = false;
  if (TXGuiDropDown* open = OpenDropDown(); open && open->DropDownMouseMove(shift, x, y)) {
    taken = true;
  } else {
    taken = TXGuiLayer::DispatchMouseMove(sender, shift, x, y);
  }
  // A mouse button (or the double-click flag) held cancels the waiting hint.
  if (shift & ~TKVRShiftState(ssShift | ssAlt | ssCtrl)) FHintElement = nullptr;
  // Only a real change of position restarts the wait; a repeated message at the same point lets
  // the hint come.
  if (x != PreviousMouseX || y != PreviousMouseY) HintTimer = HintWaitDelay;
  DoMouseMoveGUI();
  return taken;
}

// ---- Drawing and the frame step --------------------------------------------------------------------------

void TXBaseControl::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  SizeToViewport();
  TXGuiLayer::DoRender(rci, renderSelf, renderChildren);
  // Drawn after the whole tree so that it covers the other controls, and left out of passes that
  // write no colour.
  if (TXGuiDropDown* open = OpenDropDown(); open && !rci.NoColorPass) open->RenderDropDown(rci);
}

void TXBaseControl::DeleteChildren() {
  // The references are dropped while the children still exist, so none of them points to a deleted
  // control.
  ForgetLastPressed();
  FCameraControl = nullptr;
  TXGuiRootPart::DeleteChildren();
}

void TXBaseControl::FrameStepDeferred(float deltaTime) {
  {
    const TXGuiSilentUpdate silent(*this);
    // Must come before the removed elements are freed in the next step, while the pressed one can
    // still be asked about.
    if (TKVRBaseGuiControl* last = LastPressedElement(); last && IsPendingFree(last)) ForgetLastPressed();
    FRemoved.clear();
    // Last first; a record is freed by identity, so a record freed meanwhile is passed over.
    std::vector<std::pair<TDelayTimeFree*, uint64_t>> walk;
    // Deleting an element can run code that adds or removes records, so the walk uses a snapshot.
    // The Id is kept beside the address because a new record may reuse the address of a freed one;
    // records added meanwhile wait for the next step.
    for (const auto& r : FTimedFrees) walk.emplace_back(r.get(), r->Id);
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      auto pos = std::find_if(FTimedFrees.begin(), FTimedFrees.end(),
                              [&](const auto& r) { return r.get() == it->first && r->Id == it->second; });
      if (pos == FTimedFrees.end()) continue;
      (*pos)->Time -= deltaTime;
      if ((*pos)->Time > 0) continue;
      // Taken out of the list before the element is deleted, so code run by the deletion finds the
      // list consistent. If the element is already gone the delete does nothing.
      std::unique_ptr<TDelayTimeFree> record = std::move(*pos);
      FTimedFrees.erase(pos);
      delete record->Element.Get();
    }
  }
  // Runs after the silent update has ended.
  EvaluateDelayStates();
}

void TXBaseControl::FrameStepKeyboard(bool repeatDue) {
  TKVRBaseGuiControl* focused = GetFocusedKVRGuiControl();
  const TKVRShiftState shift = TKVRKeyboard::ShiftState();
  // A focused control that takes typing gets the keyboard for itself: the key-down state further
  // below is not run for it.
  if (focused && focused->HasEvent(ceKeyPress)) {
    uint16_t key = TKVRKeyboard::KeyPressed(1);
    // Codes below 32 include mouse buttons, Shift, Ctrl and Alt, which would hide the character
    // key typed with them. With Shift (16) and A (65) held, 65 is used.
    if (key && key < 32)
      if (const uint16_t character = TKVRKeyboard::KeyPressed(32)) key = character;
    // Each event may free the focused control: it is asked for again every time.
    const auto target = [] {
      TKVRBaseGuiControl* f = GetFocusedKVRGuiControl();
      return f && f->HasEvent(ceKeyPress) ? f : nullptr;
    };
    if (key) {
      // One key is tracked at a time. When it changes, the control first gets the release of the
      // old key with the shift state stored for it, then the press of the new one.
      const bool changed = key != HeldKey;
      if (changed) {
        if (HeldKey)
          if (TKVRBaseGuiControl* f = target()) {
            uint16_t k = HeldKey;
            f->KeyUp(k, HeldShift);
          }
        if (TKVRBaseGuiControl* f = target()) {
          uint16_t k = key;
          f->KeyDown(k, shift);
        }
        // The first repeat waits ten delays: with a KeyRepeatDelay of 0.05 that is 0.5, after
        // which DoProgress sets the normal delay.
        RepeatTimer = KeyRepeatDelay * 10;
      }
      // A new key also produces its character at once, without waiting for the repeat.
      if (changed || repeatDue) {
        if (TKVRBaseGuiControl* f = target()) {
          uint16_t k = key;
          f->KeyRepeat(k, shift);
        }
        // The whole character, byte by byte.
        for (char c : TKVRKeyboard::KeyToChar(key))
          if (TKVRBaseGuiControl* f = target()) f->KeyPress(c);
      }
      HeldKey = key;
      HeldShift = uint8_t(shift);
    } else if (HeldKey) {
      if (TKVRBaseGuiControl* f = target()) {
        uint16_t k = HeldKey;
        f->KeyUp(k, HeldShift);
      }
      // Forgetting the key makes the release be reported once and lets the same key count as a new
      // press.
      HeldKey = 0;
    }
    if (repeatDue) RepeatShortcuts(true);
    return;
  }
  if (!repeatDue) return;
  // Code 0 is left out because it always reads as held. Unlike the typing path above, this one
  // reports each held code, mouse buttons included.
  if (CanRun(StateNames[gsOnKeyDown]))
    for (uint16_t code = 1; code <= 255; ++code)
      if (TKVRKeyboard::IsKeyDown(code)) KeyRepeatEvent(code, shift);
  RepeatShortcuts(false);
}

void TXBaseControl::DoProgress(const TKVRProgressTimes& progressTime) {
  const float dt = float(progressTime.deltaTime);
  // Waiting frees go on outside run mode too; the rest of the step belongs to a running project.
  FrameStepDeferred(dt);
  if (!InRunMode()) return;
  SizeToViewport();
  if (RestartRequested) {
    // Cleared first, so a restart requested by one of the three states below is kept for the next
    // step instead of being lost.
    RestartRequested = false;
    DestroyGUI();
    CreateGUI();
    UpdateGUI();
  }
  const bool repeatDue = !(RepeatTimer > 0);
  // Set before the keyboard step, because that step may replace it with the longer wait for a
  // newly pressed key.
  if (repeatDue) RepeatTimer = KeyRepeatDelay;
  FrameStepKeyboard(repeatDue);
  RepeatTimer -= dt;
  DoublePressTimer -= dt;
  if (DoublePressTimer < 0) {
    DoublePressTimer = 0;
    // Ends the time for a double press: a later press of the same element or shortcut starts again
    // at 0.
    ForgetLastPressed();
    PressCount = 0;
  }
  HintTimer -= dt;
  if (HintTimer < 0) {
    HintTimer = 0;
    // With the pointer at rest this is reached in each step after the wait; DoHintGUI does nothing
    // while no hint element is set, and an element set later gets its hint in the next step.
    DoHintGUI();
  }
  CountDownTimedStates(dt);
  if (ProgressEnabled && ProgressInterval > 0 && Visible()) {
    // Counts in intervals, with ProgressInterval in milliseconds: a step of 0.25 seconds at an
    // interval of 100 adds 2.5.
    ProgressAccumulator += double(dt) * 1000 / ProgressInterval;
    if (ProgressAccumulator > 1) {
      // Keeps only the fraction, so 2.5 leaves 0.5 and runs the state once; intervals missed in a
      // long step are not made up for.
      ProgressAccumulator -= std::floor(ProgressAccumulator);
      DoProgressGUI();
    }
  }
  TXGuiLayer::DoProgress(progressTime);
  // Makes the two positions equal again at the end of the step, so that until the next move event
  // the pointer reads as not having moved.
  PreviousMouseX = CurrentMouseX, PreviousMouseY = CurrentMouseY;
}

// ---- Class registration -------------------------------------------------------------------------------------

void RegisterXGuiClasses() {
  RegisterKVRGuiControlClass<TXButton>();
  RegisterKVRGuiControlClass<TXGuiLayer>();
  RegisterKVRGuiControlClass<TXGuiHScroll>();
  RegisterKVRGuiControlClass<TXGuiVScroll>();
  RegisterKVRGuiControlClass<TXGUICameraControl>();
  RegisterKVRGuiControlClass<TXGuiListBox>();
  RegisterKVRGuiControlClass<TXGuiComboBox>();
  RegisterKVRGuiControlClass<TXGuiPageControl>();
  RegisterKVRGuiControlClass<TXGuiBackground>();
  // These parts are registered under an explicit name with a factory. Nothing here keeps the new
  // object, so it belongs to whoever calls the factory.
  RegisterRenderPart("TXBaseControl", [] { return static_cast<TObject*>(new TXBaseControl()); });
  RegisterRenderPart("TXCamera", [] { return static_cast<TObject*>(new TXCamera()); });
  RegisterRenderPart("TXCameraList", [] { return static_cast<TObject*>(new TXCameraList()); });
  RegisterKVRGuiControlClass<TXEditControl>();
  RegisterRenderPart("TXProgressBar", [] { return static_cast<TObject*>(new TXProgressBar()); });
  RegisterRenderPart("TXCursorLayer", [] { return static_cast<TObject*>(new TXCursorLayer()); });
  RegisterRenderPart("TXMiniMap", [] { return static_cast<TObject*>(new TXMiniMap()); });
  RegisterKVRGuiControlClass<TXGroupHUDCollection>();
}

// The classes are there from program start; the programs keep this unit by its symbol.
extern "C" const bool XGuiClassesRegistered = (RegisterXGuiClasses(), true);

}  // namespace kvr
