#pragma once
// Scenarios: named, timed lists of actions that the world plays back: switch the camera to a
// stored camera, start a camera track, put a group into a state with a target and formation
// settings, and run a named state of the scenario list's own state machine. While a scenario
// records, every marked state a group executes is captured as a group action together with the
// game time since the previous action.
//
// The players object owns the one scenario list and advances it first in every tick; only the
// current scenario progresses, one action per tick at most. Playing runs script code that may free
// actions, scenarios or groups: every step re-checks what it still holds after each play.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TKVRParserStruct;
class TStream;
class TXDateTimeManager;
class TXGroup;
class TXPlayers;
class TXProjectService;
class TXScenario;
class TXScenarioList;
class TXStateMachine;

// Scoped: the selection picking modes already use the name spmNone.
enum class TXScenarioProgressMode : uint8_t { spmNone, spmRecording, spmPlaying };

// The base action: runs its scenario state when played.
class TXAction : public TXScriptObject {
public:
  explicit TXAction(TXScenario* scenario);
  ~TXAction() override;
  const char* ClassName() const override { return "TXAction"; }

  // PlayImmediately may play the action without waiting for its time.
  bool CanPlayImmediately = true;
  // Game seconds between the previous action and this one.
  double DeltaTime = 0;
  // A state of the scenario list's machine run when the action plays; empty for none.
  std::string ScenarioStateName;

  TXScenario* Scenario() const { return FScenario; }
  TXScenarioList* ScenarioList() const;
  TXPlayers* Players() const;
  TXProjectService* Project() const;
  TXStateMachine* StateMachine() const;

  // The base fields (not CanPlayImmediately) and, from an action of the same class, its own.
  virtual void Assign(const TXAction& source);
  virtual void SaveToStream(TStream& stream) const;
  // Damage raises EReadError.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToParser(TKVRParserStruct& node) const;
  virtual void LoadFromParser(const TKVRParserStruct& node);
  // The class's own part, then the scenario state (when the action still lives).
  virtual void Play();

  // Reads nil once the action is freed.
  std::shared_ptr<TXAction*> Life() const { return FSelf; }

protected:
  // The scenario state: the list's machine owned by this action runs it once.
  void PlayState();

private:
  TXScenario* FScenario;
  std::shared_ptr<TXAction*> FSelf;
};

// Applies a stored camera of the project's camera list.
class TXActionCamera : public TXAction {
public:
  using TXAction::TXAction;
  const char* ClassName() const override { return "TXActionCamera"; }
  std::string CameraName;
  void Assign(const TXAction& source) override;
  void SaveToStream(TStream& stream) const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToParser(TKVRParserStruct& node) const override;
  void LoadFromParser(const TKVRParserStruct& node) override;
  void Play() override;
};

// Starts a camera track of the map's camera-track list from its first point.
class TXActionCameraTrack : public TXAction {
public:
  using TXAction::TXAction;
  const char* ClassName() const override { return "TXActionCameraTrack"; }
  std::string CameraTrackName;
  void Assign(const TXAction& source) override;
  void SaveToStream(TStream& stream) const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToParser(TKVRParserStruct& node) const override;
  void LoadFromParser(const TKVRParserStruct& node) override;
  void Play() override;
};

// Puts a group into a state with its target and formation settings as they were recorded.
class TXActionGroup : public TXAction {
public:
  explicit TXActionGroup(TXScenario* scenario);
  ~TXActionGroup() override;
  const char* ClassName() const override { return "TXActionGroup"; }

  std::string GroupName;
  std::string PlayerName;
  std::string SMStateName;
  // The group machine's variables when recorded, "name=value" each; stored, not applied.
  std::vector<std::string> SMVariables;
  bool GREnabled = false;
  std::string GRStateTargetObjectPlayerName;
  std::string GRStateTargetObjectGroupName;
  std::string GRStateTargetObjectCustomName;
  TVector4f GRStateTargetPosition{0, 0, 0, 0};
  float GRStateTargetArrowAngle = 0;
  float GRMinX = 0, GRMinY = 0, GROffsetX = 0, GROffsetY = 0;
  bool GRRandomOffset = false;
  float GRAngle = 0;
  bool GRPermitWidthReflection = false;
  bool GRPermitHeightReflection = false;
  bool GRMakeCollectingPoints = false;
  bool GRSmoothPointsEnd = false;
  bool GRSmoothPointsStart = false;
  bool GRUseArrowAngle = false;
  float GRStretchFactor = 0;
  int32_t GOGGridCols = 0;
  bool GOGNeedDefragmentation = false;
  TXGridFormat GOGGridFormat = gfNone;
  int32_t GOGMinCols = 0, GOGMaxCols = 0;
  int32_t GRStretchBrushCols = 0;
  TAffineVector GRStretchBrushTrgPos{0, 0, 0};
  float GRStretchBrushTrgAngle = 0;
  TAffineVector GRStretchBrushHDir{0, 0, 0};
  int32_t GRStretchBrushTag = 0;

  // Every field from the group as it stands.
  void FillFromGroup(TXGroup& group);
  void Assign(const TXAction& source) override;
  void SaveToStream(TStream& stream) const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToParser(TKVRParserStruct& node) const override;
  void LoadFromParser(const TKVRParserStruct& node) override;
  void Play() override;
};

// A new action of the class named (one of the four, without regard to case); nil otherwise.
std::unique_ptr<TXAction> NewScenarioAction(std::string_view className, TXScenario* scenario);

class TXScenario {
public:
  explicit TXScenario(TXScenarioList* list);
  // Frees the actions.
  ~TXScenario();
  TXScenario(const TXScenario&) = delete;
  TXScenario& operator=(const TXScenario&) = delete;

  std::string ScenarioName;
  // A group action is being recorded: the states it runs record nothing.
  bool RecordingAction = false;
  // Game seconds since the last recorded or played action.
  double DeltaTime = 0;

  TXScenarioList* ScenarioList() const { return FList; }
  TXPlayers* Players() const;
  TXProjectService* Project() const;
  TXStateMachine* StateMachine() const;
  TXDateTimeManager* DateTimeManager() const;

  TXScenarioProgressMode ProgressMode() const { return FMode; }
  // Also clears RecordingAction.
  void SetProgressMode(TXScenarioProgressMode mode);
  int32_t PlayingActionIndex() const { return FPlayingIndex; }
  // Only 0 .. count - 1 are taken.
  void SetPlayingActionIndex(int32_t index);
  TXAction* PlayingAction() const { return GetAction(FPlayingIndex); }
  // 100 / count x the playing index, rounded; 0 without actions.
  int32_t PlayingPercent() const;

  // Recording adds the scaled time; playing plays the next action once its time has come.
  void Progress(double deltaTime, double newTime);
  // Appends a group action for the group's current state when that state is marked
  // "ScenarioRecord" and no recording is under way; True when it did (the caller then ends the
  // mark with EndRecordGroupAction once the state has run).
  bool RecordGroupAction(TXGroup* group);
  void EndRecordGroupAction() { RecordingAction = false; }
  // While playing: every action that may play at once plays now, up to the first that may not.
  void PlayImmediately();
  void Play();
  void ResumePlaying() { FMode = TXScenarioProgressMode::spmPlaying; }
  void Stop() { FMode = TXScenarioProgressMode::spmNone; }
  void StartRecording();
  void ResumeRecording();
  void StopRecording();

  // ---- Actions ----
  // Nil (nothing made) for a class name that is not one of the four.
  TXAction* AddAction(std::string_view className);
  TXAction* InsertAction(int32_t index, std::string_view className);
  void DeleteAction(int32_t index);
  void Clear();
  int32_t ActionCount() const { return int32_t(FActions.size()); }
  TXAction* GetAction(int32_t index) const;  // nil out of range
  int32_t IndexOfAction(const TXAction* action) const;
  // Adds Delta to the actions From .. To; nothing for a bad range.
  void ShiftDeltaTimes(int32_t from, int32_t to, double delta);

  // ---- Stored forms ----
  void SaveToStream(TStream& stream) const;
  // False when an action of an unknown class ended the reading (logged; the actions read so far
  // stay). Damage raises EReadError.
  bool LoadFromStream(TStream& stream, bool append);
  void SaveToParser(TKVRParserStruct& node) const;
  void LoadFromParser(const TKVRParserStruct& node, bool append);
  bool SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName, bool append);

  // Reads nil once the scenario is freed.
  std::shared_ptr<TXScenario*> Life() const { return FSelf; }

private:
  // Plays the action at the playing index, advances and fires the event; False when the play
  // freed the scenario.
  bool PlayNext();

  TXScenarioList* FList;
  std::vector<std::unique_ptr<TXAction>> FActions;
  TXScenarioProgressMode FMode = TXScenarioProgressMode::spmNone;
  int32_t FPlayingIndex = 0;
  std::shared_ptr<TXScenario*> FSelf;
};

class TXScenarioList {
public:
  explicit TXScenarioList(TXPlayers* players);
  ~TXScenarioList();
  TXScenarioList(const TXScenarioList&) = delete;
  TXScenarioList& operator=(const TXScenarioList&) = delete;

  TXPlayers* Players() const { return FPlayers; }
  TXProjectService* Project() const;
  TXDateTimeManager* DateTimeManager() const;
  TXStateMachine* StateMachine() const { return FMachine.get(); }
  // The list's machine becomes a copy of the given one.
  void SetStateMachine(const TXStateMachine* machine);

  // Called with the scenario after each played and each recorded action.
  std::function<void(TXScenario*)> OnCurrentScenarioPlayingActionEvent;
  std::function<void(TXScenario*)> OnCurrentScenarioRecordingActionEvent;

  void Progress(double deltaTime, double newTime);

  int32_t Count() const { return int32_t(FScenarios.size()); }
  TXScenario* GetScenario(int32_t index) const;  // nil out of range
  int32_t IndexOfScenario(const TXScenario* scenario) const;
  int32_t IndexOfName(std::string_view name) const;  // without regard to case; -1
  TXScenario* AddScenario();
  // The current one first stops being current.
  void RemoveScenario(TXScenario* scenario);
  void Clear();

  TXScenario* GetCurrentScenario() const { return GetScenario(FCurrent); }
  int32_t CurrentScenarioIndex() const { return FCurrent; }
  // Each first leaves the current scenario. Any index is stored; outside the list it means none.
  void SetCurrentScenario(TXScenario* scenario);
  void SetCurrentScenarioIndex(int32_t index);
  void SetCurrentScenarioName(std::string_view name);
  // A playing current scenario stops; a recording one ends its group-action mark and records on.
  void LeaveCurrentScenario();
  std::string GetCurrentScenarioName() const;
  TXScenarioProgressMode GetCurrentScenarioProgressMode() const;
  void SetCurrentScenarioProgressMode(TXScenarioProgressMode mode);

  // ---- Stored forms ----
  void SaveToStream(TStream& stream) const;
  // A stream that ends before the count reads no scenarios; a class name that is not one of the
  // four ends the reading there. Counts the bytes left cannot hold raise EReadError.
  void LoadFromStream(TStream& stream, bool append);
  void SaveToParser(TKVRParserStruct& node) const;
  void LoadFromParser(const TKVRParserStruct& node, bool append);
  bool SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName, bool append);

private:
  TXPlayers* FPlayers;
  std::vector<std::unique_ptr<TXScenario>> FScenarios;
  std::unique_ptr<TXStateMachine> FMachine;
  int32_t FCurrent = -1;
};

// The recording step of a group's state order: while the current scenario records, the group's
// current state is recorded before it runs and the mark is ended afterwards by the order that set
// it (a nested order of the running state leaves it alone).
class TXScenarioRecordScope {
public:
  explicit TXScenarioRecordScope(TXGroup& group);
  ~TXScenarioRecordScope();
  TXScenarioRecordScope(const TXScenarioRecordScope&) = delete;
  TXScenarioRecordScope& operator=(const TXScenarioRecordScope&) = delete;

private:
  std::shared_ptr<TXScenario*> FMarked;
};

}  // namespace kvr
