/*
 * Keeps a map's players and drives them: on a cadencer tick the list steps its scenarios, then its
 * players from last to first, and an active player steps its global machine, its groups, its
 * delayed states and its progress partition. State code run on the way may free objects, groups,
 * players or the list itself, so loops run backwards, check the index again and ask a watch or
 * reference before touching their owner. Objects and groups with a pending delay stand in a list
 * of their player, which has to follow them when they change hands. After a load, targets are
 * first collected as descriptions and bound in one go by ResolveTargetInfos.
 */
#include "world/players/XPlayers.h"

#include <algorithm>
#include <cmath>

#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRCadencer.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"
#include "world/objects/XProperty.h"
#include "world/players/XArmies.h"
#include "world/players/XScenario.h"

namespace kvr {

std::string GetProjectModeName(int32_t mode) {
  switch (mode) {
    case pmEdit:
      return "pmEdit";
    case pmRun:
      return "pmRun";
    default:
      return "pmNone";
  }
}

// The function-local static is made at the first call, so a maker can be installed from any
// initialiser whatever the order of the source files. A player reads it once, in its constructor;
// installing another maker later leaves existing players with the groups they have.
TXPlayerGroupsMaker& PlayerGroupsMaker() {
  static TXPlayerGroupsMaker maker;
  return maker;
}

// The reference links to the player's FSelf cell, not to the player. The destructor writes nil
// into that cell, which is how a reference learns that its player is gone.
TXPlayerRef::TXPlayerRef(TXPlayer* player) : FLink(player ? player->FSelf : nullptr) {}

namespace {
template <class T> bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
// Removes all occurrences and keeps the order of the rest; an item that is not listed changes
// nothing, so callers need not test first.
template <class T> void EraseAll(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
template <class T> T* ItemAt(const std::vector<T*>& list, int32_t index) {
  return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : nullptr;
}
}  // namespace

// ---- TXPlayer ------------------------------------------------------------------------------------

TXPlayer::TXPlayer(TXPlayers* players) : FPlayers(players), FSelf(std::make_shared<TXPlayer*>(this)) {
  // Both machines must exist before SetRace below, which assigns the race's machines into them.
  FGlobalMachine = std::make_unique<TXStateMachine>();
  FGroupsMachine = std::make_unique<TXStateMachine>();
  if (TXRaces* races = GetRaces(); races && races->Count() > 0) SetRace(races->GetRace(0));
  // NewPlayer inserts the player only after this constructor, so Count is the number of players
  // before it and the first one is "Player0". Names can repeat: with Player0 to Player2 present,
  // deleting Player0 makes the next new player "Player2" again.
  Name = "Player" + std::to_string(players ? players->Count() : 0);
  FPartition = std::make_unique<TXProgressPartition>(this);
  ControlMode = cmPlayer;
  Enabled = true;
  const TXPlayerGroupsMaker& maker = PlayerGroupsMaker();
  FGroups = maker ? maker(*this) : nullptr;
  // Covers both an empty maker and a maker that returned nil, so FGroups is set from here until
  // the destructor and the other methods use it unchecked.
  if (!FGroups) FGroups = std::make_unique<TXGroups>(this);
  if (players) {
    FPartition->Resort = players->ResortDefault;
    FPartition->AutoClear = players->ProgressSectionAutoClearDefault;
    FPartition->AutoClearInterval = players->ProgressSectionAutoClearIntervalDefault;
  }
  // R x 2^20 as a float, rounded half to even; it may exceed the generator's modulus until the
  // first draw.
  Seed = int32_t(Round(float(Random() * 1048576.0)));
  // Its two draws also bring Seed below the modulus. Example: a start value of 524288 becomes
  // 200145 (first die 6) and then 23542 (second die 1).
  CastDice();
  FArmies = std::make_unique<TXArmies>(this);
  FEnemyArmies = std::make_unique<TXArmies>(this);
}

// The order matters. The self cell goes nil first, so code run by the teardown finds references to
// this player empty. The objects go while groups and partition still stand, because
// UnregisterGameObject reaches into both.
TXPlayer::~TXPlayer() {
  *FSelf = nullptr;
  FDelayedObjects.clear();
  FDelayedGroups.clear();
  DeleteAllGameObjects();
  FArmies.reset();
  FEnemyArmies.reset();
  FGroups.reset();
  FFriends.clear();
  FEnemies.clear();
  FPartition.reset();
  FGlobalMachine.reset();
  FGroupsMachine.reset();
}

// Also -1 while the player is being constructed and while DeletePlayer destroys it, since it is
// outside the list at both times.
int32_t TXPlayer::GetIndex() const { return FPlayers ? FPlayers->IndexOfPlayer(this) : -1; }

void TXPlayer::SetRace(TXRace* race) {
  // Setting the current race again is no reset: machines, intervals and accumulators stay as they
  // are.
  if (!race || race == FRace) return;
  FRace = race;
  SetGlobalStateMachine(race->GlobalStateMachine());
  SetGroupsStateMachine(race->GroupsStateMachine());
  GlobalStateMachineEnabled = race->GlobalStateMachineEnabled;
  GroupsStateMachineEnabled = race->GroupsStateMachineEnabled;
  // The setters ignore values of 0 or less, so a race without a usable interval leaves the
  // player's former one in force.
  SetGlobalInterval(race->GlobalStateMachineInterval);
  SetGroupsInterval(race->GroupsStateMachineInterval);
  // The accumulators count in intervals, not milliseconds, so a remainder gathered under the old
  // interval would mean a different time under the new one.
  GlobalAccumulator = 0;
  GroupsAccumulator = 0;
}

// Progress does nothing unless all four hold, so a player made without a list, or one that has no
// race yet, is not ticked.
bool TXPlayer::GetActive() const { return GetDateTimeManager() && GetSpacePartition() && FRace && Enabled; }

TXGameObjectSpace* TXPlayer::GetSpacePartition() const { return FPlayers ? FPlayers->GetSpacePartition() : nullptr; }
TXDateTimeManager* TXPlayer::GetDateTimeManager() const { return FPlayers ? FPlayers->GetDateTimeManager() : nullptr; }
TXRaces* TXPlayer::GetRaces() const { return FPlayers ? FPlayers->GetRaces() : nullptr; }

TXProjectMode TXPlayer::GetProjectMode() const {
  TXProjectService* project = FPlayers ? FPlayers->Project() : nullptr;
  return project ? project->GetMode() : pmNone;
}

// Scales the global machine's accumulator and the countdown of delayed states; without a clock
// time runs at rate 1. The groups receive the unscaled tick.
float TXPlayer::TimeRate() const {
  const TXDateTimeManager* clock = GetDateTimeManager();
  return clock ? clock->CurrentIntervalFactor() : 1.0f;
}

void TXPlayer::SetGlobalStateMachine(const TXStateMachine* machine) {
  // The content is copied into the player's own machine object, which stays the same one; the
  // owner is set afterwards so that the new states run for this player and not for the source's
  // owner.
  FGlobalMachine->Assign(machine);
  FGlobalMachine->SetOwner(this);
}

void TXPlayer::SetGroupsStateMachine(const TXStateMachine* machine) {
  FGroupsMachine->Assign(machine);
  FGroupsMachine->SetOwner(this);
}

void TXPlayer::SetGlobalInterval(int32_t ms) {
  if (ms > 0) GlobalInterval = ms;
}

void TXPlayer::SetGroupsInterval(int32_t ms) {
  if (ms > 0) GroupsInterval = ms;
}

void TXPlayer::SwitchGlobalState(std::string_view name) { FGlobalMachine->SwitchTo(name); }
void TXPlayer::SetGlobalStateIndex(int32_t index) { FGlobalMachine->SetCurrentStateIndex(index); }

void TXPlayer::RunGlobalState(int32_t index) {
  // Unlike RunStateFor this leaves the machine in the chosen state. The step comes last because
  // its state code may free the player, after which no member may be touched.
  FGlobalMachine->SetOwner(this);
  SetGlobalStateIndex(index);
  FGlobalMachine->Progress();
}

// ---- Relations ----

void TXPlayer::AddFriend(TXPlayer* player) {
  // Relations are one-way: only this player's list changes, and the other side needs its own call.
  // The lists hold plain pointers, which DeletePlayer takes out of the listed players before it
  // frees one.
  if (!Contains(FFriends, player)) FFriends.push_back(player);
}
void TXPlayer::AddEnemy(TXPlayer* player) {
  if (!Contains(FEnemies, player)) FEnemies.push_back(player);
}
void TXPlayer::RemoveFriend(TXPlayer* player) { EraseAll(FFriends, player); }
void TXPlayer::RemoveEnemy(TXPlayer* player) { EraseAll(FEnemies, player); }
TXPlayer* TXPlayer::GetFriend(int32_t index) const { return ItemAt(FFriends, index); }
TXPlayer* TXPlayer::GetEnemy(int32_t index) const { return ItemAt(FEnemies, index); }
bool TXPlayer::IsFriend(const TXPlayer* player) const { return Contains(FFriends, player); }
bool TXPlayer::IsEnemy(const TXPlayer* player) const { return Contains(FEnemies, player); }

// ---- Game objects ----

void TXPlayer::RegisterGameObject(TXGameObjectRole* object) {
  if (object) FPartition->AddObject(object);
}

// Drops what the player and its services hold of the object: group membership, picking, partition
// place and delayed entry. The object's own Player, DelayTime and DelayStateIndex stay untouched,
// and TransferGameObject relies on that.
void TXPlayer::UnregisterGameObject(TXGameObjectRole* object) {
  if (!object) return;
  if (TXPlayerGroup* group = object->GetGroup()) group->DetachGameObject(object);
  TXProjectService* project = FPlayers ? FPlayers->Project() : nullptr;
  if (TXPickingService* picking = project ? project->GetPicking() : nullptr) picking->ForgetPickedObject(object);
  FPartition->RemoveObject(object);
  // Listed exactly while a delay is pending; removed whatever its time says, so that no entry can
  // outlive the object.
  EraseAll(FDelayedObjects, object);
}

void TXPlayer::TransferGameObject(TXGameObjectRole* object, TXPlayer* toPlayer) {
  if (!object || !toPlayer) return;
  UnregisterGameObject(object);
  // UnregisterGameObject took the entry off the old list but left the time, so the countdown goes
  // on under the new player: with 3 seconds left, the state still runs after 3 more. Without this
  // entry DelayTime would stay above 0 for good and AddDelayedObjectState would refuse new
  // requests.
  if (object->DelayTime > 0 && !Contains(toPlayer->FDelayedObjects, object)) toPlayer->FDelayedObjects.push_back(object);
  object->Player = toPlayer;
  toPlayer->RegisterGameObject(object);
}

TXGameObjectRole* TXPlayer::CreateGameObject(const std::string& raceName, const std::string& baseName,
                                             const TAffineVector& position, const TXGameObjectOverrides& overrides) {
  TXGameObjectSpace* space = GetSpacePartition();
  TXRaces* races = GetRaces();
  if (!space || !races) return nullptr;
  TXRace* race = races->FindRace(raceName);
  TXObjectCollection* collection = race ? race->ObjectCollection() : nullptr;
  TXObjectItem* item = collection ? collection->FindItem(baseName) : nullptr;
  // A missing race, collection or item ends here, before the partition has made anything.
  if (!item) return nullptr;
  TXGameObjectRole* object = space->NewGameObject(*this, *item, position, overrides);
  // NewGameObject hands the object over unregistered; until this call the player's partition does
  // not list it.
  if (object) RegisterGameObject(object);
  return object;
}

void TXPlayer::DeleteGameObject(TXGameObjectRole* object) { delete object; }

void TXPlayer::DeleteAllGameObjects() {
  // The objects deleted next are fetched while this one goes: they and the blocks they point to
  // lie apart in the heap, and deleting one mostly waits for their lines. The object deleted
  // `stages + 1` places later gets its block from its address alone; each nearer one gets the next
  // stage of what it points to, whose addresses the stage before brought in. Only live objects
  // are listed, and each is looked up after the deletions before it.
  constexpr int32_t stages = TXGameObjectRole::cDeletePrefetchStages;
  for (int32_t i = GameObjectCount() - 1; i >= 0; --i) {
    // Deleting one object may take others with it, so the index can lie past the end by now.
    if (i >= GameObjectCount()) continue;
    // With 4 stages, the step at i = 10 fetches the block of object 5, stage 1 of object 6, stage
    // 2 of 7, stage 3 of 8 and stage 4 of 9, then deletes object 10.
    if (i > stages) TXGameObjectRole::PrefetchBlockOf(GetGameObject(i - stages - 1));
    // Near the front only the later stages still have an object: at i = 2 stage 3 reaches object 0
    // and stage 4 object 1, while stages 1 and 2 are skipped because their index would be
    // negative.
    for (int32_t stage = 1; stage <= stages; ++stage)
      if (i >= stages + 1 - stage) GetGameObject(i - (stages + 1 - stage))->PrefetchDelete(stage);
    DeleteGameObject(GetGameObject(i));
  }
}

// Moves objects, then groups, then armies; this player stays in its list with its relations and
// machines. Objects are not detached from their groups as in TransferGameObject, because the
// groups move over as well.
void TXPlayer::MergeInto(TXPlayer* toPlayer) {
  if (!toPlayer || toPlayer == this) return;
  for (int32_t i = GameObjectCount() - 1; i >= 0; --i) {
    if (i >= GameObjectCount()) continue;
    TXGameObjectRole* object = GetGameObject(i);
    if (object->DelayTime > 0) {
      // The entry must change lists together with the object: left here, it would be counted down
      // by a player that no longer owns the object.
      EraseAll(FDelayedObjects, object);
      toPlayer->FDelayedObjects.push_back(object);
    }
    toPlayer->RegisterGameObject(object);
    object->Player = toPlayer;
  }
  // Taken from the end and appended to the target, the groups arrive in reverse: A, B, C end up
  // behind the target's own as C, B, A. The armies below do the same.
  for (int32_t i = FGroups->Count() - 1; i >= 0; --i) {
    if (i >= FGroups->Count()) continue;
    TXPlayerGroup* group = FGroups->GetGroup(i);
    if (group->DirectDelayExecuteTime > 0) {
      EraseAll(FDelayedGroups, group);
      toPlayer->FDelayedGroups.push_back(group);
    }
    FGroups->MoveGroupTo(group, *toPlayer->FGroups);
  }
  for (int32_t i = FArmies->Count() - 1; i >= 0; --i)
    if (TXArmy* army = FArmies->GetArmy(i)) army->MoveTo(toPlayer->FArmies.get());
}

TXScenario* TXPlayer::GetCurrentScenario() const {
  return FPlayers ? FPlayers->ScenarioList().GetCurrentScenario() : nullptr;
}

int32_t TXPlayer::GetScenarioMode() const {
  const TXScenario* scenario = GetCurrentScenario();
  return scenario ? int32_t(scenario->ProgressMode()) : 0;
}

TXPlayerGroup* TXPlayer::AddGroup() {
  TXPlayerGroup* group = FGroups->Add();
  // The group receives a copy, so a later SetGroupsStateMachine or SetRace reaches only groups
  // added after it.
  if (group) group->SetStateMachine(FGroupsMachine.get());
  return group;
}

// ---- Random generator ----

float TXPlayer::NextRandom() {
  // The product needs 64 bits: 233279 * 9301 is 2169727979, beyond the largest int32 of
  // 2147483647. The result lies in 0 to 233279 for a Seed that is not negative, and equal seeds
  // give equal sequences.
  Seed = int32_t((int64_t(Seed) * 9301 + 49297) % 233280);
  return PeekRandom();
}

// Does not advance Seed, so repeated calls return the same number until the next draw.
float TXPlayer::PeekRandom() const { return float(static_cast<long double>(Seed) / 233280.0L); }

void TXPlayer::CastDice() {
  // The factor just below 6 keeps the die within 1 to 6: a draw of 0 gives 1, and even a draw
  // rounded up to 1 gives trunc(5.999) + 1 = 6. The first die takes the earlier draw, so swapping
  // these lines would change the results for a given seed.
  FirstCube = int32_t(std::trunc(static_cast<long double>(NextRandom()) * 5.999L)) + 1;
  SecondCube = int32_t(std::trunc(static_cast<long double>(NextRandom()) * 5.999L)) + 1;
}

// ---- Delayed states ----

void TXPlayer::AddDelayedObjectState(TXGameObjectRole* object, int32_t stateIndex, float time) {
  // A pending state has precedence: further requests are dropped until it has run or was
  // cancelled.
  if (!object || object->DelayTime > 0) return;
  object->DelayTime = time;
  // Stored plus one because 0 means none: state 3 is kept as 4, and CountDownList turns it back
  // into 3.
  object->DelayStateIndex = stateIndex + 1;
  FDelayedObjects.push_back(object);
}

void TXPlayer::CancelDelayedObjectState(TXGameObjectRole* object) {
  if (!object || !(object->DelayTime > 0)) return;
  object->DelayTime = -1;
  object->DelayStateIndex = 0;
  EraseAll(FDelayedObjects, object);
}

void TXPlayer::AddDelayedGroupState(TXPlayerGroup* group, int32_t stateIndex, float time) {
  if (!group || group->DirectDelayExecuteTime > 0) return;
  group->DirectDelayExecuteTime = time;
  // Groups store the index itself, with -1 for none, so 0 is a real state here; CountDownList
  // receives that difference as its none argument.
  group->DirectDelayExecuteState = stateIndex;
  FDelayedGroups.push_back(group);
}

void TXPlayer::CancelDelayedGroupState(TXPlayerGroup* group) {
  if (!group || !(group->DirectDelayExecuteTime > 0)) return;
  group->DirectDelayExecuteTime = -1;
  group->DirectDelayExecuteState = -1;
  EraseAll(FDelayedGroups, group);
}

// ---- The tick ----

void TXPlayer::Progress(const TKVRProgressTimes& progress) {
  if (!GetActive()) return;
  const TXProjectMode mode = GetProjectMode();
  if (mode == pmNone) return;
  // Needed because each step below may run state code that frees this player. After such a step
  // the watch has to be asked before any member is read.
  TFreeWatch watch = WatchFree();
  if (ControlMode != cmNone) {
    TXProjectService* project = FPlayers->Project();
    const TXRecordManagerService* records = project ? project->GetRecordManager() : nullptr;
    const bool allowed = !records || records->GetProgressAllowed();
    // Holds back only the state machines. When the record manager withholds progress, or in edit
    // mode without ProgressOnEdit, the delayed states and the partition below still advance.
    if ((allowed || ProgressOnLan) && (mode != pmEdit || ProgressOnEdit) &&
        (ControlMode == cmPC || ControlMode == cmPlayer)) {
      GlobalStep(progress.deltaTime);
      if (!watch.OwnerAlive()) return;
      if (GroupsStateMachineEnabled) FGroups->Progress(progress.deltaTime);
      if (!watch.OwnerAlive()) return;
    }
    // Counted after the machines, so a delay set by a state in this tick already loses this tick's
    // time: 0.05 seconds set during a tick of 0.1 seconds at rate 1 runs at once.
    CountDown(progress.deltaTime);
    if (!watch.OwnerAlive()) return;
    FPartition->Progress(progress);
  } else {
    // In mode cmNone only pending delayed states go on; neither the machines nor the partition
    // move.
    CountDown(progress.deltaTime);
  }
}

void TXPlayer::GlobalStep(double deltaTime) {
  // A stored interval of 0 or below would divide by zero: no steps while it is not positive.
  if (!GlobalStateMachineEnabled || GlobalInterval <= 0) return;
  // Adds the share of an interval that passed: at rate 1, a tick of 0.1 seconds with an interval
  // of 500 ms adds 0.2.
  GlobalAccumulator = float(double(GlobalAccumulator) + double(TimeRate()) * (deltaTime * 1000.0) / GlobalInterval);
  // Strictly greater, so an accumulator of exactly 1 waits for the next tick.
  if (!(GlobalAccumulator > 1.0f)) return;
  const float fraction = GlobalAccumulator - std::trunc(GlobalAccumulator);
  // At 2.3 the machine steps twice and 0.3 is kept. With ProgressOnce it steps once, and the other
  // whole interval is dropped, not caught up later.
  const int64_t steps = ProgressOnce ? 1 : int64_t(std::trunc(GlobalAccumulator));
  TFreeWatch watch = WatchFree();
  for (int64_t k = 0; k < steps; ++k) {
    FGlobalMachine->SetOwner(this);
    FGlobalMachine->Progress();
    if (!watch.OwnerAlive()) return;
  }
  GlobalAccumulator = fraction;
}

namespace {
// Counts one delayed list down by dec seconds, from the last entry to the first. A due entry is
// swapped with the last one and popped (so the entries not yet visited stay below the index), its
// time and state become empty, and the stored state runs when there was one. The state field holds
// the state index plus (none + 1). False when the running state freed the player.
template <class T, class TWatch, class TRun>
bool CountDownList(std::vector<T*>& list, double dec, float T::*time, int32_t T::*state, int32_t none,
                   const TWatch& watch, TRun run) {
  for (int32_t i = int32_t(list.size()) - 1; i >= 0; --i) {
    // A state that ran may have cancelled or unregistered other items and shortened the list.
    if (size_t(i) >= list.size()) continue;
    T* item = list[size_t(i)];
    item->*time = float(double(item->*time) - dec);
    if (item->*time > 0) continue;
    // With A, B, C, D listed and B due, D moves into B's place; it was visited already, so the
    // walk goes on with A. Entries that a state appends also land at or behind the index and wait
    // for the next tick.
    list[size_t(i)] = list.back();
    list.pop_back();
    const int32_t stored = item->*state;
    // Cleared before the run, because the state may delay the same item again; clearing afterwards
    // would wipe the new request.
    item->*state = none;
    item->*time = -1;
    if (stored > none) {
      // For objects none is 0, so a stored 4 runs state 3; for groups none is -1, so a stored 0
      // runs state 0. The item is not touched after the call, as its state may have freed it.
      run(item, stored - (none + 1));
      if (!watch.OwnerAlive()) return false;
    }
  }
  return true;
}
}  // namespace

void TXPlayer::CountDown(double deltaTime) {
  const double dec = double(TimeRate()) * deltaTime;
  TFreeWatch watch = WatchFree();
  if (!CountDownList(FDelayedObjects, dec, &TXGameObjectRole::DelayTime, &TXGameObjectRole::DelayStateIndex, 0, watch,
                     [](TXGameObjectRole* object, int32_t index) { object->ExecuteStateByIndex(index); }))
    return;
  // The result can be ignored here since nothing follows; Progress asks its own watch after this
  // method.
  CountDownList(FDelayedGroups, dec, &TXPlayerGroup::DirectDelayExecuteTime, &TXPlayerGroup::DirectDelayExecuteState, -1,
                watch, [](TXPlayerGroup* group, int32_t index) { group->ExecuteStateIndex(index); });
}

// ---- TXPlayers -----------------------------------------------------------------------------------

TXPlayers::TXPlayers(TComponent* owner)
    : TKVRCadenceAbleComponent(owner), FScenarios(std::make_unique<TXScenarioList>(this)) {}

TXPlayers::~TXPlayers() {
  // Leaving the cadencer first means no tick can reach a half-destroyed list. The scenarios go
  // last, because players look up the current scenario through this list while they are being
  // deleted.
  SetCadencer(nullptr);
  for (int32_t i = Count() - 1; i >= 0; --i) DeletePlayer(i);
  FScenarios.reset();
}

void TXPlayers::SetProject(TXProjectService* project) {
  if (project == FProject) return;
  // Clear must run while the old project is still set: it and DeletePlayer use that project's
  // picking, space partition and record manager.
  Clear();
  FProject = project;
}

void TXPlayers::SetCadencer(TKVRCadencer* cadencer) {
  if (cadencer == FCadencer) return;
  if (FCadencer) FCadencer->UnSubscribe(this);
  FCadencer = cadencer;
  if (FCadencer) FCadencer->Subscribe(this);
}

void TXPlayers::Notification(TComponent* component, TOperation operation) {
  TKVRCadenceAbleComponent::Notification(component, operation);
  // The cadencer is being freed, so the pointer is only dropped; SetCadencer would call
  // UnSubscribe on it.
  if (operation == opRemove && component == FCadencer) FCadencer = nullptr;
}

void TXPlayers::DoProgress(const TKVRProgressTimes& progress) {
  if (!IsProgressEnabled()) return;
  // Here the watched owner is the list itself, which scenario or player code may free during the
  // pass.
  TKVRProgressPasses<TXPlayers>::TPass watch(FFreeWatchers, {});
  FScenarios->Progress(progress.deltaTime, progress.newTime);
  if (!watch.OwnerAlive()) return;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (i >= Count()) continue;
    FPlayers[size_t(i)]->Progress(progress);
    if (!watch.OwnerAlive()) return;
  }
}

TXPlayer* TXPlayers::GetPlayer(int32_t index) const { return ItemAt(FPlayers, index); }

TXPlayer* TXPlayers::FindPlayer(std::string_view name) const {
  // Names need not be unique; the player with the lowest index wins.
  for (TXPlayer* p : FPlayers)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

int32_t TXPlayers::IndexOfPlayer(const TXPlayer* player) const {
  const auto it = std::find(FPlayers.begin(), FPlayers.end(), player);
  return it == FPlayers.end() ? -1 : int32_t(it - FPlayers.begin());
}

TXPlayer* TXPlayers::NewPlayer(int32_t index) {
  auto* player = new TXPlayer(this);
  // The index must lie in 0 to Count, which the callers ensure; Count itself appends.
  FPlayers.insert(FPlayers.begin() + index, player);
  return player;
}

TXPlayer* TXPlayers::AddPlayer() { return NewPlayer(Count()); }
TXPlayer* TXPlayers::AddPlayerFirst() { return NewPlayer(0); }

TXPlayer* TXPlayers::InsertPlayer(int32_t index) {
  if (index < 0 || index > Count()) return nullptr;
  return NewPlayer(index);
}

void TXPlayers::ExchangePlayers(int32_t index1, int32_t index2) {
  // Only places in the list are swapped. Target infos of kinds 3 and 6 name players by place, so
  // exchanging before ResolveTargetInfos binds them to other players.
  if (!GetPlayer(index1) || !GetPlayer(index2)) return;
  std::swap(FPlayers[size_t(index1)], FPlayers[size_t(index2)]);
}

void TXPlayers::DeletePlayer(int32_t index) {
  TXPlayer* player = GetPlayer(index);
  if (!player) return;
  if (TXPickingService* picking = FProject ? FProject->GetPicking() : nullptr)
    if (picking->GetCurrentPlayer() == player) picking->SetCurrentPlayer(nullptr);
  // Goes through all players, the doomed one included, so that none keeps a pointer to it in its
  // relations.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    FPlayers[size_t(i)]->RemoveFriend(player);
    FPlayers[size_t(i)]->RemoveEnemy(player);
  }
  // Out of the list before it goes: code run by its objects' destruction sees the list without it.
  FPlayers.erase(FPlayers.begin() + index);
  delete player;
}

void TXPlayers::Clear() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (i < Count()) DeletePlayer(i);
  if (!FProject) return;
  // Emptied after the players are gone, so whatever their deletion leaves in these lists goes too.
  if (TXGameObjectSpace* space = FProject->GetSpacePartition()) space->ClearObjectEffects();
  if (TXRecordManagerService* records = FProject->GetRecordManager()) records->ClearDestroyRequests();
}

TXGameObjectRole* TXPlayers::FindGameObject(std::string_view playerName, std::string_view customName) const {
  TXPlayer* player = FindPlayer(playerName);
  return player ? player->FindGameObject(customName) : nullptr;
}

TXGameObjectRole* TXPlayers::GetGameObjectByID(int32_t id) const {
  TXGameObjectSpace* space = GetSpacePartition();
  return space ? space->GetGameObjectByID(id) : nullptr;
}

int32_t TXPlayers::GetUniqIdOfGameObject(const TXGameObjectRole* object) const {
  TXGameObjectSpace* space = GetSpacePartition();
  return space ? space->GetUniqIdOfGameObject(object) : -1;
}

// The named player is preferred if a human controls it, else the first human one in the list.
// Asked for a computer player "Blue" while "Red" is human, it returns Red; only without any human
// player does it return Blue, or nil when that name is unknown.
TXPlayer* TXPlayers::GetHumanPlayer(std::string_view name) const {
  TXPlayer* named = FindPlayer(name);
  if (named && named->ControlMode == cmPlayer) return named;
  for (TXPlayer* p : FPlayers)
    if (p->ControlMode == cmPlayer) return p;
  return named;
}

void TXPlayers::GetPlayerNames(TStrings* strings) const {
  if (!strings) return;
  strings->Clear();
  for (TXPlayer* p : FPlayers) strings->Add(p->Name);
}

void TXPlayers::GetPlayerNamesByControlMode(TStrings* list, uint8_t mode) const {
  if (!list) return;
  list->Clear();
  for (TXPlayer* p : FPlayers)
    if (p->ControlMode == mode) list->Add(p->Name);
}

TXPlayerGroup* TXPlayers::DecodeGroupHandle(int32_t handle) const {
  return static_cast<TXPlayerGroup*>(GroupOfHandle(*this, handle));
}

// ---- Map loading and saving ----

namespace {
// Runs the machine's state of that index (or, for a negative index, the named state) once for the
// owner without the record manager's check, then restores the machine's current state and owner.
// The owner holds the machine: when the state code freed the owner, nothing is restored.
void RunStateFor(TXStateMachine& machine, TXScriptObject* owner, int32_t index, std::string_view name) {
  const int32_t current = machine.CurrentStateIndex();
  TXScriptObject* formerOwner = machine.Owner();
  // Taken before the run: afterwards the owner may be freed, and only its handle can still be
  // checked.
  const int32_t handle = owner->ScriptHandle();
  if (index >= 0)
    machine.SetCurrentStateIndex(index);
  else
    machine.SwitchTo(name);
  machine.SetOwner(owner);
  machine.ExecuteCurrentState();
  if (!TXScriptHandleTable::Instance().IsLive(handle)) return;
  machine.SetOwner(formerOwner);
  // Puts back the former state even if the state code switched to another one, so a load or save
  // hook leaves no trace in the machine's current state.
  machine.SetCurrentStateIndex(current);
}
}  // namespace

// Three passes over all players: first the objects' states, then the groups', then the global
// ones, so a global after-load state runs when the object and group hooks are done.
void TXPlayers::RunLoadSaveStates(bool afterLoad) {
  // State code may free objects, groups and players: indices are checked before each visit, and
  // nothing of a machine is touched once its object is gone.
  for (int32_t p = Count() - 1; p >= 0; --p) {
    if (p >= Count()) continue;
    TXPlayer* player = FPlayers[size_t(p)];
    TXPlayerRef alive(player);
    for (int32_t i = player->GameObjectCount() - 1; alive && i >= 0; --i) {
      if (i >= player->GameObjectCount()) continue;
      TXGameObjectRole* object = player->GetGameObject(i);
      TXStateMachineProperty* property = object ? object->StateMachineProperty() : nullptr;
      // The machine is nil while the property is disabled, so such objects skip their hook.
      TXStateMachine* machine = object ? object->GetStateMachine() : nullptr;
      if (!machine || !property) continue;
      const int32_t index = afterLoad ? property->GetAfterLoadStateIndex() : property->GetBeforeSaveStateIndex();
      if (index != -1) RunStateFor(*machine, object, index, {});
    }
  }
  for (int32_t p = Count() - 1; p >= 0; --p) {
    if (p >= Count()) continue;
    TXPlayer* player = FPlayers[size_t(p)];
    // A copy, since the state code may change the player's field or free the player while the name
    // is still in use.
    const std::string name = afterLoad ? player->GroupsAfterLoadStateName : player->GroupsBeforeSaveStateName;
    if (name.empty()) continue;
    TXPlayerRef alive(player);
    for (int32_t i = player->Groups().Count() - 1; alive && i >= 0; --i) {
      if (i >= player->Groups().Count()) continue;
      TXPlayerGroup* group = player->Groups().GetGroup(i);
      TXStateMachine* machine = group ? group->GetStateMachine() : nullptr;
      if (machine) RunStateFor(*machine, group, -1, name);
    }
  }
  for (int32_t p = Count() - 1; p >= 0; --p) {
    if (p >= Count()) continue;
    TXPlayer* player = FPlayers[size_t(p)];
    const std::string name = afterLoad ? player->GlobalAfterLoadStateName : player->GlobalBeforeSaveStateName;
    if (!name.empty()) RunStateFor(*player->FGlobalMachine, player, -1, name);
  }
}

void TXPlayers::RunAfterLoadStates() { RunLoadSaveStates(true); }
void TXPlayers::RunBeforeSaveStates() { RunLoadSaveStates(false); }

void TXPlayers::AddTargetInfo(TXGameObjectRole* object, uint8_t kind, int32_t value1, int32_t value2,
                              std::string text1, std::string text2) {
  FTargetInfos.push_back({object, kind, value1, value2, std::move(text1), std::move(text2)});
}

// Text kinds find things by name, kind 4 by unique id. Kinds 3 and 6 depend on list order: kind 3
// with values 1 and 4 means the fifth object of the second player. Unknown kinds and failed
// lookups give nil.
TXScriptObject* TXPlayers::ResolveTarget(const TXTargetInfo& info) const {
  switch (info.Kind) {
    case 0:
      return FindGameObject(info.Text1, info.Text2);
    case 1:
      for (TXPlayer* p : FPlayers)
        if (TXPlayerGroup* group = p->Groups().FindGroup(info.Text1)) return group;
      return nullptr;
    case 2:
      return FindPlayer(info.Text1);
    case 3: {
      TXPlayer* player = GetPlayer(info.Value1);
      return player ? player->GetGameObject(info.Value2) : nullptr;
    }
    case 4:
      return GetGameObjectByID(info.Value1);
    case 5:
      return DecodeGroupHandle(info.Value1);
    case 6:
      return GetPlayer(info.Value1);
    default:
      return nullptr;
  }
}

void TXPlayers::ResolveTargetInfos() {
  std::vector<TXTargetInfo> infos;
  // The list is emptied before resolving, so infos added meanwhile stay for the next call and do
  // not disturb this loop.
  infos.swap(FTargetInfos);
  for (const TXTargetInfo& info : infos) {
    if (!info.Object) continue;
    info.Object->SetTargetObject(nullptr);
    // When nothing matches, this sets nil, so the object is left without a target and not with its
    // former one.
    info.Object->SetTargetObject(ResolveTarget(info));
  }
}

void TXPlayers::SaveSectionFunctions() {
  for (TXPlayer* p : FPlayers) p->Partition().SaveSectionFunctionNames();
}

void TXPlayers::RestoreSectionFunctions() {
  for (TXPlayer* p : FPlayers) p->Partition().RestoreSectionFunctionNames();
}

}  // namespace kvr
