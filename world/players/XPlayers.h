#pragma once
// The players: every side of a running world. TXPlayers is the project's cadence-able component
// for the sides: each scene-clock step advances every player from the last index to the first. A
// player has a name, a race, a control mode, friend and enemy lists of its own (nothing makes them
// symmetric), a global state machine run for the player and a groups machine that its groups copy,
// its groups, its game objects in a progress partition, the objects and groups waiting for a
// delayed state, and a random generator whose seed is stored with the map so that replays and
// network peers draw the same numbers.
//
// State code run from a tick may free objects, groups, sections or players: every walk re-checks
// its index against the current count before each visit, and a player freed during its own tick
// ends that tick.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XPlayerTypes.h"
#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRProgressPasses.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/XWorldServices.h"
#include "world/players/XPlayerRoles.h"
#include "world/players/XProgressPartition.h"

namespace kvr {

class TKVRCadencer;
class TStream;
class TStrings;
class TXArmies;
class TXScenario;
class TXScenarioList;
class TXDateTimeManager;
class TXPlayers;
class TXRace;
class TXRaces;
class TXStateMachine;

// Whether groups in player records name their members by unique id (else by custom name):
// process-wide, True at start; every player record read sets it, and it governs later saves.
bool& GroupMembersById();

// "pmEdit" for 1, "pmRun" for 2, "pmNone" for anything else.
std::string GetProjectModeName(int32_t mode);

// A reference to a player that reads nil once the player is freed.
class TXPlayerRef {
public:
  TXPlayerRef() = default;
  TXPlayerRef(TXPlayer* player);  // NOLINT: implicit like a pointer
  TXPlayer* Get() const { return FLink ? *FLink : nullptr; }
  TXPlayer* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

private:
  std::shared_ptr<TXPlayer*> FLink;
};

class TXPlayer : public TXScriptPlayer {
public:
  explicit TXPlayer(TXPlayers* players);
  // Empties the delayed lists, frees its game objects, then its groups, partition and machines.
  ~TXPlayer() override;
  const char* ClassName() const override { return "TXPlayer"; }

  // ---- Fields, in creation order ----
  std::string GlobalBeforeSaveStateName = "OnBeforeSave";
  std::string GlobalAfterLoadStateName = "OnAfterLoad";
  std::string GroupsBeforeSaveStateName = "OnBeforeSave";
  std::string GroupsAfterLoadStateName = "OnAfterLoad";
  bool GlobalStateMachineEnabled = false;
  bool GroupsStateMachineEnabled = false;
  int32_t GlobalInterval = 500;
  int32_t GroupsInterval = 500;
  std::string Name;
  // cmNone: nobody controls the side and its machines do not run; cmPC; cmPlayer. Not checked.
  uint8_t ControlMode = cmPlayer;
  bool Enabled = true;
  int32_t Seed = 0;
  int32_t FirstCube = 0;
  int32_t SecondCube = 0;
  bool SelectableInEditor = true;
  // A static player is left out of the map.
  bool Static = false;
  // The machines run even while the record manager holds progress back.
  bool ProgressOnLan = false;
  // The machines run in edit mode too.
  bool ProgressOnEdit = false;
  // The global machine runs at most one step per tick.
  bool ProgressOnce = false;
  // Edited in the editor and stored with the map; nothing else reads it.
  int32_t Priority = 0;
  // Elapsed fraction of the global interval, and the value kept beside it for the groups.
  float GlobalAccumulator = 0;
  float GroupsAccumulator = 0;

  TXPlayers* Players() const { return FPlayers; }
  TXRace* Race() const { return FRace; }
  int32_t GetIndex() const;
  // Nothing for nil or the bound race; else the race's machines, flags and intervals are taken
  // (non-positive intervals keep the player's) and both accumulators become 0.
  void SetRace(TXRace* race);
  void SetControlMode(uint8_t mode) { ControlMode = mode; }
  // The game clock and the space partition exist, the player has a race and is enabled.
  bool GetActive() const;
  TXGameObjectSpace* GetSpacePartition() const;
  TXDateTimeManager* GetDateTimeManager() const;
  TXRaces* GetRaces() const;
  TXProjectMode GetProjectMode() const;

  // ---- State machines ----
  TXStateMachine& GlobalStateMachine() const { return *FGlobalMachine; }
  TXStateMachine& GroupsStateMachine() const { return *FGroupsMachine; }
  // The player's machine becomes a copy of the given one, owned by the player.
  void SetGlobalStateMachine(const TXStateMachine* machine);
  void SetGroupsStateMachine(const TXStateMachine* machine);
  // Values of 0 or below keep the old interval.
  void SetGlobalInterval(int32_t ms);
  void SetGroupsInterval(int32_t ms);
  void SwitchGlobalState(std::string_view name);
  void SetGlobalStateIndex(int32_t index);
  // Owner := the player, the state at that index made current and run through the machine's
  // progress step (replays of recorded player actions come through here).
  void RunGlobalState(int32_t index);

  // ---- Relations (this player's own lists; a player may list itself) ----
  void AddFriend(TXPlayer* player);
  void AddEnemy(TXPlayer* player);
  void RemoveFriend(TXPlayer* player);
  void RemoveEnemy(TXPlayer* player);
  void ClearFriends() { FFriends.clear(); }
  void ClearEnemies() { FEnemies.clear(); }
  int32_t FriendCount() const { return int32_t(FFriends.size()); }
  int32_t EnemyCount() const { return int32_t(FEnemies.size()); }
  TXPlayer* GetFriend(int32_t index) const;  // nil out of range
  TXPlayer* GetEnemy(int32_t index) const;
  bool IsFriend(const TXPlayer* player) const;
  bool IsEnemy(const TXPlayer* player) const;
  bool IsNeutral(const TXPlayer* player) const { return !IsFriend(player) && !IsEnemy(player); }

  // ---- Game objects ----
  TXProgressPartition& Partition() const { return *FPartition; }
  int32_t GameObjectCount() const { return FPartition->ObjectCount(); }
  TXGameObjectRole* GetGameObject(int32_t index) const { return FPartition->GetObject(index); }
  int32_t IndexOfGameObject(const TXGameObjectRole* object) const { return FPartition->IndexOfObject(object); }
  TXGameObjectRole* FindGameObject(std::string_view customName) const { return FPartition->FindObject(customName); }
  // Hand the object to the partition, which first takes it out of its former player's.
  void RegisterGameObject(TXGameObjectRole* object);
  void AddGameObject(TXGameObjectRole* object) { RegisterGameObject(object); }
  // Out of its group, the managers' selections, the partition and the delayed list.
  void UnregisterGameObject(TXGameObjectRole* object);
  // Unregistered here, the pending delayed state carried over, registered with the other player.
  void TransferGameObject(TXGameObjectRole* object, TXPlayer* toPlayer);
  // A new game object of the race's object item at the position, registered with this player;
  // nil when the project has no space partition or races, or the race or item is missing.
  TXGameObjectRole* CreateGameObject(const std::string& raceName, const std::string& baseName,
                                     const TAffineVector& position, const TXGameObjectOverrides& overrides = {});
  // Frees the object (its destructor unregisters it); nothing for nil.
  void DeleteGameObject(TXGameObjectRole* object);
  void DeleteAllGameObjects();
  // Objects, groups (with their pending delayed states) move to the other player; the emptied
  // player stays. Nothing for nil or itself.
  void MergeInto(TXPlayer* toPlayer);

  // ---- Groups ----
  TXPlayerGroups& Groups() const { return *FGroups; }
  // A new group with a copy of the groups machine; nil when the collection makes none.
  TXPlayerGroup* AddGroup();

  // ---- Random generator ----
  // Seed := (Seed * 9301 + 49297) mod 233280 (the remainder takes the dividend's sign); the new
  // Seed / 233280 as a float.
  float NextRandom();
  float PeekRandom() const;
  // Two dice of 1 to 6.
  void CastDice();

  // ---- Delayed states ----
  // Refused while one is pending.
  void AddDelayedObjectState(TXGameObjectRole* object, int32_t stateIndex, float time);
  void CancelDelayedObjectState(TXGameObjectRole* object);
  void AddDelayedGroupState(TXPlayerGroup* group, int32_t stateIndex, float time);
  void CancelDelayedGroupState(TXPlayerGroup* group);
  int32_t DelayedObjectCount() const { return int32_t(FDelayedObjects.size()); }
  int32_t DelayedGroupCount() const { return int32_t(FDelayedGroups.size()); }

  // ---- The partition's flags ----
  void SetResort(bool value) { FPartition->Resort = value; }
  bool GetResort() const { return FPartition->Resort; }
  void SetProgressSectionAutoClear(bool value) { FPartition->AutoClear = value; }
  bool GetProgressSectionAutoClear() const { return FPartition->AutoClear; }
  void SetProgressSectionAutoClearInterval(int32_t ms) { FPartition->AutoClearInterval = ms; }
  int32_t GetProgressSectionAutoClearInterval() const { return FPartition->AutoClearInterval; }

  // ---- The tick ----
  void Progress(const TKVRProgressTimes& progress);
  // The game clock's speed over its normal speed; 1 without a clock.
  float TimeRate() const;

  // ---- Script manager's view ----
  TXScriptGroups& PlayerGroups() override { return *FGroups; }
  // The progress sections' functions.
  std::vector<TXScriptFunctionBinding>& ScriptFunctions() override { return FPartition->SectionFunctions(); }

  // ---- Armies, scenarios and the player record of map files ----
  // The own armies (stored with the player) and the enemy armies.
  TXArmies& Armies() const { return *FArmies; }
  TXArmies& EnemyArmies() const { return *FEnemyArmies; }
  // The players' current scenario and its mode (spmNone without one).
  TXScenario* GetCurrentScenario() const;
  int32_t GetScenarioMode() const;
  void SaveToStream(TStream* stream);
  // Replaces the player's objects, groups and armies. Damage raises EReadError; a missing marker
  // ends the record where it is.
  void LoadFromStream(TStream* stream);
  bool SaveToFile(const std::string& fileName);
  // Nothing when the file does not exist.
  void LoadFromFile(const std::string& fileName);

private:
  friend class TXPlayerRef;
  friend class TXPlayers;
  void GlobalStep(double deltaTime);
  void CountDown(double deltaTime);
  using TFreeWatch = TKVRProgressPasses<TXPlayer>::TPass;
  TFreeWatch WatchFree() { return {FFreeWatchers, {}}; }
  static void Remove(std::vector<TXPlayer*>& list, const TXPlayer* player);

  TXPlayers* FPlayers;
  TXRace* FRace = nullptr;
  std::unique_ptr<TXStateMachine> FGlobalMachine;
  std::unique_ptr<TXStateMachine> FGroupsMachine;
  std::vector<TXPlayer*> FFriends;
  std::vector<TXPlayer*> FEnemies;
  std::unique_ptr<TXProgressPartition> FPartition;
  std::unique_ptr<TXPlayerGroups> FGroups;
  std::vector<TXGameObjectRole*> FDelayedObjects;
  std::vector<TXPlayerGroup*> FDelayedGroups;
  std::unique_ptr<TXArmies> FArmies;
  std::unique_ptr<TXArmies> FEnemyArmies;
  std::shared_ptr<TXPlayer*> FSelf;
  TKVRProgressPasses<TXPlayer> FFreeWatchers;
};

// A target reference of a game object read from a map, resolved once the players are read.
struct TXTargetInfo {
  TXGameObjectRole* Object = nullptr;
  // 0 object by player and custom name, 1 group by name, 2 player by name, 3 object by player and
  // object index, 4 object by unique id, 5 group by handle, 6 player by index.
  uint8_t Kind = 0;
  int32_t Value1 = 0;
  int32_t Value2 = 0;
  std::string Text1;
  std::string Text2;
};

class TXPlayers : public TKVRCadenceAbleComponent, public TXScriptPlayers {
public:
  explicit TXPlayers(TComponent* owner = nullptr);
  ~TXPlayers() override;

  // ---- Settings ----
  bool ResortDefault = true;
  bool ProgressSectionAutoClearDefault = true;
  int32_t ProgressSectionAutoClearIntervalDefault = 60000;
  // The players advance only while it is set and a project is bound.
  bool ProgressEnabled = true;
  // The armies' base reach and the factor by which it follows a cluster's diameter.
  float InitialArmyDist = 8.0f;
  float DistKoef = 0.2f;

  // ---- Project and scene clock ----
  TXProjectService* Project() const { return FProject; }
  // When the project differs from the bound one: Clear, then bind.
  void SetProject(TXProjectService* project);
  // Subscribed to the cadencer; nil unsubscribes.
  void SetCadencer(TKVRCadencer* cadencer);
  TKVRCadencer* Cadencer() const { return FCadencer; }
  bool IsProgressEnabled() const { return FProject && ProgressEnabled; }
  // The tick: every player from the last index to the first.
  void DoProgress(const TKVRProgressTimes& progress) override;

  // ---- The list ----
  int32_t Count() const override { return int32_t(FPlayers.size()); }
  TXPlayer* GetPlayer(int32_t index) const override;  // nil out of range
  TXPlayer* FindPlayer(std::string_view name) const override;  // without regard to case
  int32_t IndexOfPlayer(const TXPlayer* player) const;
  TXPlayer* AddPlayer();
  TXPlayer* AddPlayerFirst();
  // Nil (nothing made) below 0 or above Count.
  TXPlayer* InsertPlayer(int32_t index);
  void ExchangePlayers(int32_t index1, int32_t index2);
  // The player leaves the game manager's selection and every relation list, and is freed with its
  // objects and groups. Nothing out of range.
  void DeletePlayer(int32_t index);
  void RemovePlayer(TXPlayer* player) { DeletePlayer(IndexOfPlayer(player)); }
  // Every player deleted (last first); then the space partition's object effects and the record
  // manager's destroy requests emptied.
  void Clear();

  // ---- Lookups ----
  TXGameObjectRole* FindGameObject(std::string_view playerName, std::string_view customName) const;
  TXGameObjectRole* GetGameObjectByID(int32_t id) const;
  int32_t GetUniqIdOfGameObject(const TXGameObjectRole* object) const;
  // The named player when human, else the first human player, else the named player whatever its
  // mode; nil for none.
  TXPlayer* GetHumanPlayer(std::string_view name) const;
  void GetPlayerNames(TStrings* strings) const;
  void GetPlayerNamesByControlMode(TStrings* list, uint8_t mode) const;
  TXGameObjectSpace* GetSpacePartition() const { return FProject ? FProject->GetSpacePartition() : nullptr; }
  TXDateTimeManager* GetDateTimeManager() const { return FProject ? FProject->GetDateTimeManager() : nullptr; }
  TXRaces* GetRaces() const { return FProject ? FProject->GetRaces() : nullptr; }
  // The group of a group handle (player index in the low, group index in the high half, each with
  // its mark bit); nil otherwise.
  TXPlayerGroup* DecodeGroupHandle(int32_t handle) const;

  // ---- Map loading and saving ----
  // The after-load states of every object, group and global machine (last player first).
  void RunAfterLoadStates();
  void RunBeforeSaveStates();
  void AddTargetInfo(TXGameObjectRole* object, uint8_t kind, int32_t value1, int32_t value2, std::string text1,
                     std::string text2);
  int32_t TargetInfoCount() const { return int32_t(FTargetInfos.size()); }
  // Every pending reference resolved into its object's target; the list emptied.
  void ResolveTargetInfos();

  // ---- Around a recompile of the scripts ----
  void SaveSectionFunctions();
  void RestoreSectionFunctions();

  // ---- Scenarios and the players section of map files ----
  TXScenarioList& ScenarioList() const { return *FScenarios; }
  // Every player that is not Static, the relations among them and the scenarios.
  void SaveToStream(TStream* stream);
  // The players of that control mode, without relations (replay maps).
  void SaveToStreamByControlMode(TStream* stream, uint8_t mode);
  // Replaces every player by the section's. Damage raises EReadError.
  void LoadFromStream(TStream* stream);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TXPlayer;
  TXPlayer* NewPlayer(int32_t index);
  // Steps 1 to 3 of the after-load and before-save runs.
  void RunLoadSaveStates(bool afterLoad);
  TXScriptObject* ResolveTarget(const TXTargetInfo& info) const;
  void WriteSection(TStream& stream, const std::vector<TXPlayer*>& stored, bool relations);

  TXProjectService* FProject = nullptr;
  TKVRCadencer* FCadencer = nullptr;
  std::vector<TXPlayer*> FPlayers;
  std::vector<TXTargetInfo> FTargetInfos;
  std::unique_ptr<TXScenarioList> FScenarios;
  TKVRProgressPasses<TXPlayers> FFreeWatchers;
};

}  // namespace kvr
