#pragma once
// The GUI root. The game interface is a script: TXBaseControl, a full-screen GUI layer that owns the
// interface's elements, turns everything that happens to the interface (mouse, keys, element
// presses, hints, a periodic progress tick, map loading and saving, selections, camera moves, LAN
// events) into runs of named states of the GUI state machine, after writing the event's facts into
// the machine's variables ("x", "y", "Press", "key", "ElementHandle", "tag", "Status", ...). Which
// state runs for which event is set by the GUI description file.
//
// Work that would free or re-enter elements from inside a running state waits for the next frame:
// removed elements, timed removals, delayed states and timed states (XBaseControlElements.cpp).
// Shortcuts are in XShortCuts.cpp.
//
// The render tree makes the one root through its part factory and draws it over the scene; the
// project hands it the project, the GUI state machine, the button collection and the font
// collections.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/XGuiLayer.h"
#include "gui/XShortCuts.h"
#include "render/game/XRenderParts.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TCollectionItem;
class TKVRGraphic;
class TKVRScene;
class TKVRTexture;
class TStream;
class TXProjectService;
class TXStateMachine;

// A silent update of the object's scene for the length of a scope (nothing without a scene).
class TXGuiSilentUpdate {
public:
  explicit TXGuiSilentUpdate(const TKVRBaseSceneObject& object);
  ~TXGuiSilentUpdate();
  TXGuiSilentUpdate(const TXGuiSilentUpdate&) = delete;
  TXGuiSilentUpdate& operator=(const TXGuiSilentUpdate&) = delete;

private:
  TKVRScene* FScene;
};

// The two script globals the root writes and reads: "gLanEvent" (a byte, the code of a LAN event)
// and "IntStateMachineResult" (the veto of a command). The script API installs the real ones;
// until then plain values stand in.
class TXGuiScriptGlobals {
public:
  virtual ~TXGuiScriptGlobals() = default;
  virtual void SetLanEvent(uint8_t code) = 0;
  virtual int32_t StateMachineResult() = 0;
  virtual void SetStateMachineResult(int32_t value) = 0;
};
// Installs the globals (nil: the stand-in values again).
void SetGuiScriptGlobals(TXGuiScriptGlobals* globals);
TXGuiScriptGlobals& GuiScriptGlobals();

// An open drop-down list (a combo box): it sees the mouse before the rest of the interface and draws
// over everything.
class TXGuiDropDown {
public:
  virtual ~TXGuiDropDown() = default;
  virtual bool IsDroppedDown() const = 0;
  // True when the drop-down took the event.
  virtual bool DropDownMouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) = 0;
  virtual bool DropDownMouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) = 0;
  virtual bool DropDownMouseMove(TKVRShiftState shift, int x, int y) = 0;
  // Whether the control is the combo box or lies inside it.
  virtual bool DropDownContains(const TKVRBaseGuiControl* control) const = 0;
  virtual void CloseDropDown() = 0;
  virtual void RenderDropDown(TRenderContextInfo& rci) = 0;
};

// A control that reports a change of its selection (list boxes, combo boxes, page controls).
class TXGuiChangeSource {
public:
  virtual ~TXGuiChangeSource() = default;
  virtual void SetOnChange(TKVRViewerNotifyEvent handler) = 0;
};

// The states the description file names, in the file's order.
enum TXGuiState : uint8_t {
  gsCreateGUI, gsDestroyGUI, gsUpdateGUI, gsOnPressGUI, gsOnUnPressGUI, gsOnClickGUI, gsOnMouseEnterGUI,
  gsOnMouseLeaveGUI, gsOnMouseMove, gsOnMouseDown, gsOnMouseUp, gsOnClearSelection, gsOnProcessSelection,
  gsOnBeginSelection, gsOnEndSelection, gsOnCameraRotate, gsOnCameraDistance, gsOnCmdExecute,
  gsOnBeforeCmdExecute, gsOnBeforeSWallProcess, gsProgressGUI, gsOnPressMiniMap, gsResizeGUI, gsOnKeyDown,
  gsOnHintGUI, gsOnChange, gsOnLanChange, gsOnGUIHookEvent, gsOnBeforeLoadMap, gsOnAfterLoadMap,
  gsOnAfterFullLoadMap, gsOnBeforeSaveMap, gsOnAfterSaveMap, XGuiStateCount
};
// The description-file keys of the states ("StateCreateGUI" ... "StateOnAfterSaveMap").
extern const std::string_view XGuiStateKeys[XGuiStateCount];
// The hook-event names by event code ("geNone" ... "geScroll").
extern const std::string_view XGuiEventNames[12];

struct TDelayTimeFree {
  float Time = 0;
  TComponentRef<TKVRBaseGuiControl> Element;
  uint64_t Id = 0;
};

struct TDelayTimeExec {
  float Time = 0;
  std::string State;
  uint64_t Id = 0;
};

class TXBaseControl : public TXGuiLayer, public TXGuiRootPart, public TXScriptObject, public TXScriptGuiRoot {
public:
  explicit TXBaseControl(TComponent* owner = nullptr);
  ~TXBaseControl() override;
  const char* ClassName() const override { return "TXBaseControl"; }

  // ---- Links ----
  void SetProject(TXProjectService* project) { FProject = project; }
  TXProjectService* Project() const { return FProject; }
  void SetStateMachine(TXStateMachine* machine) { FStateMachine = machine; }
  TXStateMachine* StateMachine() const { return FStateMachine; }
  bool InRunMode() const;
  // The layers: the back layer (script handle -2), the command layer (-3), the front layer (-1).
  TXGuiLayer* BackLayer() const;
  TXGuiLayer* CommandLayer() const;
  TXGuiLayer* FrontLayer() const;
  // The script manager's view: 0 the back, 1 the command, 2 the front layer.
  TKVRBaseGuiControl* RootControl() override { return this; }
  TKVRBaseGuiControl* Layer(int32_t index) override;

  // ---- Settings ----
  std::array<std::string, XGuiStateCount> StateNames;
  std::string WheelStateName;
  // The state name of a description-file key (case ignored); nil for another key.
  std::string* StateNameByKey(std::string_view key);
  float KeyRepeatDelay = 0.2f, KeyDoubleDelay = 0.5f, HintWaitDelay = 1.0f;
  int32_t ProgressInterval = 1000;
  double ProgressAccumulator = 0;
  bool ProgressEnabled = false;
  std::string DescriptionFileName;

  // ---- State ----
  uint16_t HeldKey = 0;
  uint8_t HeldShift = 0;
  float RepeatTimer = 0, DoublePressTimer = 0, HintTimer = 0;
  int32_t PressCount = 0;
  int32_t PreviousMouseX = 0, PreviousMouseY = 0, CurrentMouseX = 0, CurrentMouseY = 0;
  uint8_t LastButton = 0;
  int32_t LastPressPointX = 0, LastPressPointY = 0;
  bool RestartRequested = false;
  int32_t WheelDelta = 0;
  // The element or shortcut pressed last (nil once an element is freed).
  const void* LastPressed() const;
  TKVRBaseGuiControl* LastPressedElement() const;
  void ForgetLastPressed();
  // A press of the thing: PressCount + 1 when it was pressed last, else 0; the double-press time
  // starts again.
  void RememberPress(TKVRBaseGuiControl* element);
  void RememberPress(const TXShortCutInfo* shortcut);
  TKVRBaseGuiControl* HintElement() const { return FHintElement.Get(); }
  TKVRBaseGuiControl* CameraControlElement() const { return FCameraControl.Get(); }
  void SetCameraControlElement(TKVRBaseGuiControl* element) { FCameraControl = element; }
  // The combo box whose list is open (a control that is a TXGuiDropDown); nil when none.
  void SetOpenDropDown(TKVRBaseGuiControl* comboBox) { FDropDown = comboBox; }
  TXGuiDropDown* OpenDropDown() const;

  // ---- Description file and machine ----
  // The description file. Names from outside: confined. A missing file changes nothing (false).
  bool LoadFromFile(const std::string& name) override;
  // Atomic: the old file stays when the save fails.
  bool SaveToFile(const std::string& name) override;
  // The description document; a nil stream does nothing.
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) override;
  std::string GetStateMachineFileName() const;
  void SetStateMachineFileName(const std::string& name);
  // The root's piece of a map file: the description file name (int32 length and bytes) and 8
  // reserved bytes. A length beyond the stream raises EReadError.
  void ReadMapSection(TStream& stream);
  void WriteMapSection(TStream& stream);
  // Runs the machine's current state once inside a silent scene update, with the root as owner.
  void RunMachine();
  // Runs the state at the index with the current state kept (replays of recorded GUI states).
  void RunStateAt(int32_t index);
  void NeedRestart();
  bool IsMiniMapUnderMouse(int x, int y) const;

  // ---- Life-cycle events ----
  void CreateGUI();
  void DestroyGUI();
  void UpdateGUI();
  void ResizeGUI();
  // The root and its layers to the viewport's size (kept while no viewport is known).
  void SizeToViewport();

  // ---- State events ----
  void DoPressMiniMap(int32_t press, int32_t button, int32_t y, int32_t x, TKVRShiftState shift);
  void DoMouseMoveGUI();
  void DoHintGUI();
  bool DoMouseWheel(TKVRShiftState shift, int x, int y, int32_t delta);
  void DoClearSelection();
  void DoBeginSelection();
  void DoEndSelection();
  void DoProcessSelection(bool dot);
  void DoCameraRotate();
  void DoCameraDistance();
  // The command's index in its collection as "tag" (-1 for none).
  void DoCmdExecute(const TCollectionItem* command);
  // True without a state; else whether the state left IntStateMachineResult at a value other than 0.
  bool DoBeforeCmdExecute(const TCollectionItem* command);
  void DoBeforeSWallProcess();
  void DoKeyDownState();
  void DoChange();
  void DoProgressGUI();
  void DoGUIHookEvent();
  void DoBeforeLoadMap();
  void DoAfterLoadMap();
  void DoAfterFullLoadMap();
  void DoBeforeSaveMap();
  void DoAfterSaveMap();
  // Every GUI control's hook event.
  void GuiEvent(TKVRBaseGui* sender, TKVRGuiEventKind kind) override;
  // LAN notifications (client identifiers; 0 for none).
  void DoConnecting(uint32_t client);
  void DoDisconnecting(uint32_t client);
  void DoError(uint32_t client);
  void DoTerminated(int32_t number);
  void DoClientEvent(uint32_t client);
  void DoServerListChanged();
  void DoParserReceived(uint32_t client);
  void DoLobbyEvent(uint8_t code);
  void DoGameStarted();

  // ---- Scene object ----
  bool DispatchMouseDown(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DispatchMouseUp(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // Every child but the layers and the minimap.
  void DeleteChildren() override;

  // ---- Elements (XBaseControlElements.cpp) ----
  TXButton* AddElement(const std::string& buttonName, const std::string& elementName, TKVRBaseSceneObject* parent,
                       int32_t tag);
  TXButton* AddElementTop(const std::string& buttonName, const std::string& elementName, int32_t tag);
  TKVRBaseGuiControl* AddElementByClassName(const std::string& elementName, const std::string& className,
                                            TKVRBaseSceneObject* parent, int32_t tag);
  TKVRBaseGuiControl* AddElementTopByClassName(const std::string& elementName, const std::string& className,
                                               int32_t tag);
  TXButton* AddLayerElement(TKVRBaseGuiControl* parent, const std::string& buttonName);
  // A command button of the game input manager: the command's button definition, no press callbacks,
  // named after the command.
  void SetupCommandButton(TXButton* element, const std::string& buttonName, const std::string& commandName);
  // The element handlers.
  void PressHandler(TObject* sender);
  void ReleaseHandler(TObject* sender);
  void ClickHandler(TObject* sender);
  void MouseEnterHandler(TObject* sender);
  void MouseLeaveHandler(TObject* sender);
  void SelectHandler(TObject* sender);
  void FadeInHandler(TObject* sender);
  void FadeOutHandler(TObject* sender);
  void FadeFreezeHandler(TObject* sender);
  void ScrollHandler(TObject* sender);
  void KeyDownEvent(uint16_t key);
  void KeyRepeatEvent(uint16_t key, TKVRShiftState shift);
  void KeyUpEvent(uint16_t key);
  void SetElementPressState(TKVRBaseGuiControl* element, const std::string& stateName);
  std::string GetElementPressState(const TKVRBaseGuiControl* element) const;
  // Event context.
  TKVRGuiEventKind EventKind() const { return FEventKind; }
  TKVRBaseGuiControl* EventSender() const { return FEventSender.Get(); }
  int32_t EventAccepted(TKVRBaseGuiControl* element);
  bool IsEventAccepted(const TKVRBaseGuiControl* element) const;
  bool EventToParent(TKVRBaseGuiControl* element);
  bool EventToInherited(TKVRBaseGuiControl* element);
  // Under the mouse.
  TKVRBaseGuiControl* GetControlUnderMouse() const;
  TKVRBaseGuiControl* TestElementUnderMouse();
  TKVRBaseGuiControl* UpdateElementUnderMouse();
  // Removal.
  void RemoveElement(TKVRBaseGuiControl* element);
  bool IsPendingFree(const TKVRBaseGuiControl* element) const;
  void ClearElements();
  void DelayClearElements();
  void AddDelayTimeFree(TKVRBaseGuiControl* element, float seconds);
  bool IsDelayTimeFree(const TKVRBaseGuiControl* element) const;
  void RemoveDelayTimeFree(const TKVRBaseGuiControl* element);
  int32_t RemovedElementCount() const { return int32_t(FRemoved.size()); }
  int32_t DelayTimeFreeCount() const { return int32_t(FTimedFrees.size()); }
  // Delayed states.
  void AddDelayState(const std::string& state, bool unique, bool first);
  void RemoveDelayState(const std::string& state);
  void ClearDelayStates() { FDelayStates.clear(); }
  int32_t CountDelayStates() const { return int32_t(FDelayStates.size()); }
  int32_t FindDelayState(const std::string& state) const;
  // Runs the queued states, also those they queue, at most XGuiMaxDelayedRuns in one call; the
  // rest wait for the next call (logged once).
  void EvaluateDelayStates();
  static constexpr int32_t XGuiMaxDelayedRuns = 1000;
  // Timed states.
  int32_t DelayTimeExecAdd(const std::string& state, float seconds, bool unique);
  void DelayTimeExecDelete(int32_t index, bool evaluate);
  void DelayTimeExecClear(bool evaluate);
  int32_t DelayTimeExecCount() const { return int32_t(FTimedStates.size()); }
  int32_t DelayTimeExecFind(const std::string& state) const;
  TDelayTimeExec* DelayTimeExecGet(int32_t index) const;
  void DelayTimeExecEvaluate(int32_t index);
  int32_t DelayTimeExecNextIndex() const;
  std::string GetDelayExecuteState() const;
  float GetDelayExecuteTime() const;
  // Fonts and element files.
  void ResetFonts(TKVRBaseGuiControl* control);
  bool StoreElementToFile(TKVRBaseGuiControl* element, const std::string& fileName);
  bool SetupElementFromFile(TKVRBaseGuiControl* element, const std::string& fileName);
  // A picture into a material of the button collection's library; false when the material is missing.
  bool LoadGraphicToMaterial(const std::string& materialName, const TKVRGraphic& graphic);
  // The material shows the minimap's picture; false when the material is missing.
  bool SetMinimapTextureToMaterial(const std::string& materialName);

  // ---- Shortcuts (XShortCuts.cpp) ----
  void RegisterShortcut(const std::string& shortcut, const std::string& blocking, bool ignoreFocus, int32_t tag,
                        const std::string& executeState, const std::string& name, uint8_t pressType);
  TXShortCutInfo* FindShortcut(const std::string& name) const;
  void UnregisterShortcut(const std::string& name);
  void UnregisterAllShortcuts();
  void EmulateShortcut(const std::string& name);
  void ExecuteShortcut(TXShortCutInfo* shortcut);
  void DispatchShortcuts();
  int32_t ShortcutCount() const { return int32_t(FShortcuts.size()); }

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXBaseControl(); }

private:
  bool CanRun(const std::string& state) const;
  void RunNamedState(const std::string& state);
  void RunState(TXGuiState state) { RunNamedState(StateNames[state]); }
  void RunStateIfSet(TXGuiState state);
  void SetVar(std::string_view name, std::string_view value);
  void SetVar(std::string_view name, int64_t value);
  void WriteElement(TKVRBaseGuiControl* element);
  void WriteButtonKey();
  // The element's press state when it has one, else the named state; nothing when neither runs.
  bool HasTarget(const TKVRBaseGuiControl* element, TXGuiState fallback) const;
  void RunTarget(TKVRBaseGuiControl* element, TXGuiState fallback);
  void RunStateIndex(int32_t index);
  void FadeHandler(TObject* sender, std::string_view press);
  void ButtonEvent(TObject* sender, TKVRGuiEventKind kind, std::string_view press, int32_t doubleAbove,
                   TXGuiState fallback);
  void KeyEvent(TKVRGuiEventKind kind, uint16_t key, std::string_view press);
  void LanEvent(uint8_t code, std::optional<int64_t> tag);
  void Wire(TKVRBaseGuiControl* element, bool pressRelease, bool fades);
  void ApplyCursorRule(TKVRBaseGuiControl* element) const;
  void FrameStepDeferred(float deltaTime);
  void FrameStepKeyboard(bool repeatDue);
  void CountDownTimedStates(float deltaTime);
  void RepeatShortcuts(bool focusOnly);
  TXShortCutInfo* LiveShortcut(const TXShortCutInfo* shortcut, uint64_t id) const;
  bool IsFixedChild(const TKVRBaseSceneObject* child) const;
  // The texture of a material of the button collection's library with its image of that class, to
  // be refreshed; nil when the material is missing.
  TKVRTexture* MaterialTextureAs(const std::string& materialName, const char* imageClass);

  TXProjectService* FProject = nullptr;
  TXStateMachine* FStateMachine = nullptr;
  std::array<TComponentRef<TKVRImageGuiControl>, 3> FLayers;
  // LastPressed: an element (watched) or a shortcut.
  const void* FLastPressed = nullptr;
  bool FLastPressedIsElement = false;
  TComponentRef<TKVRBaseGuiControl> FLastPressedElement;
  TComponentRef<TKVRBaseGuiControl> FHintElement;
  TComponentRef<TKVRBaseGuiControl> FCameraControl;
  TComponentRef<TKVRBaseGuiControl> FDropDown;
  // Deferred work.
  std::vector<std::unique_ptr<TKVRBaseGuiControl>> FRemoved;
  std::vector<std::unique_ptr<TDelayTimeFree>> FTimedFrees;
  struct TDelayedState {
    std::string Name;
    uint64_t Id;
  };
  std::vector<TDelayedState> FDelayStates;
  std::vector<std::unique_ptr<TDelayTimeExec>> FTimedStates;
  uint64_t FNextId = 1;
  bool FDelayLimitLogged = false;
  // Event context.
  TKVRGuiEventKind FEventKind = geNone;
  TComponentRef<TKVRBaseGuiControl> FEventSender;
  std::vector<TComponentRef<TKVRBaseGuiControl>> FAccepted;
  // Shortcuts, in registration order.
  struct TShortcutEntry {
    std::unique_ptr<TXShortCutInfo> Info;
    uint64_t Id;
  };
  std::vector<TShortcutEntry> FShortcuts;
};

// An element that follows the mouse without taking clicks: it gets mouse moves (and becomes the
// hovered control) over its rectangle, never captures the mouse, and lets clicks through to the world.
class TXGUICameraControl : public TKVRBaseGuiControl {
public:
  using TKVRBaseGuiControl::TKVRBaseGuiControl;
  bool DispatchMouseDown(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DispatchMouseUp(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGUICameraControl(); }
};

// Registers the GUI control classes of the interface by name and the GUI root with the render
// tree's part factory (done once at program start; safe to call again).
void RegisterXGuiClasses();

}  // namespace kvr
