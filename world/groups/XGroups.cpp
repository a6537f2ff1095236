// Groups: construction, membership, handles, the tick, the setters with rules, destruction and the
// collection of a player's groups.
#include "world/groups/XGroups.h"

#include <algorithm>
#include <cmath>

#include "core/rtl/RtlExactCast.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRMisc.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDScriptHandles.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/objects/XCmd.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"
#include "world/regions/XAIRegions.h"

namespace kvr {

namespace {

// What a member adds to the group's ray-cast count while it belongs to it.
int32_t RayCastWeight(const TXGameObject* object) { return object->BVRayCastIntersected; }

// Decides whether a member counts in FMovementGameObjects. An object without a track point counts
// as standing.
bool IsMoving(const TXGameObject* object) {
  const TXTrackPoint* tp = object->TrackPoint();
  return tp && tp->GetMovementMode() != mmNone;
}

}  // namespace

// ---- Construction and destruction ----------------------------------------------------------------

TXGroup::TXGroup(TCollection* collection)
    : TCollectionItem(collection), FSelf(std::make_shared<TXGroup*>(this)) {
  // A group made outside a TXGroups has no player to ask, so it starts with the interval 100 and a
  // state machine that nothing was assigned to.
  TXGroups* groups = Groups();
  FMovementGameObjects = 0;
  Name = "group" + std::to_string(collection ? collection->Count() : 0);
  SetStateMachine(groups ? groups->StateMachine() : nullptr);
  priority = 0;
  Interval = groups ? groups->Interval() : 100;
  DeltaTime = 0;
  Enabled = true;
  FStateTargetPosition = std::make_unique<TKVRCoordinates>(nullptr);
  FPicked = false;
  FCmds = std::make_unique<TXCmds>();
  FGrid = std::make_unique<TXGameObjectsGrid>();
  FGrid->Group = this;
  // The group as a whole in the line and path probes: one set cell, tested against lower priorities.
  FCollisionMask = std::make_unique<TXCollisionMask>(1, 1);
  FCollisionMask->SetItem(0, 0, 1);
  FCollisionInterface = std::make_unique<TXCollisionInterface>();
  // The interface works with the mask owned by the group, so the mask must outlive it; the
  // destructor frees them in that order.
  FCollisionInterface->SetMask(FCollisionMask.get());
  FCollisionInterface->Options = coTest;
  FCollisionInterface->SetPriority(90);
  FCollisionInterface->TestTypeOption = cttoPriority;
  FCollisionInterface->TestPriorityOption = ctpoGreater;
  TXPlayer* player = GetPlayer();
  TXProjectService* project = player && player->Players() ? player->Players()->Project() : nullptr;
  if (project && project->GetWorld()) FCollisionInterface->SetWorld(project->GetWorld());
  // -1 stands for "no delayed state". LoadFromStream queues only times above 0, so a saved -1
  // starts nothing.
  DirectDelayExecuteTime = -1;
  DirectDelayExecuteState = -1;
}

// The order matters. The life cell is cleared first, the regions and the delayed state let go
// next, and members are released while the grid and the owner can still be reached. ReleaseMember
// is used instead of DeleteGameObject, because the latter reports to the regions and to
// MemberPointCleared, which may run script code.
TXGroup::~TXGroup() {
  // No state runs for a group being freed, and watchers of its life see it gone.
  *FSelf = nullptr;
  TXAIRegionManager::ForgetGroupEverywhere(this);
  CancelDelayExecuteState();
  ClearActions();
  // Done while the members are still listed, so that their own Picked flags are taken back as
  // well.
  if (FPicked) SetPicked(false);
  while (!FMembers.empty()) ReleaseMember(0);
  FGrid->Clear();
  FCmds->Clear();
  // The interface lets go of the world before its mask goes.
  if (FCollisionInterface->World()) FCollisionInterface->World()->PathThread().Forget(FCollisionInterface.get());
  FCollisionInterface.reset();
  FCollisionMask.reset();
  FStateMachine.reset();
}

std::string TXGroup::DisplayName() const { return std::to_string(Index()) + " - " + Name; }

// ---- Owner ---------------------------------------------------------------------------------------

// A group's collection is a TXGroups nearly always: the exact type is tested first, which costs a
// comparison where the cast costs a walk of the class graph (the move planner's random draws find
// the player through here, hundreds of times a plan).
TXGroups* TXGroup::Groups() const {
  return ExactFirstCast<TXGroups, TXGroups>(Collection());
}

TXPlayer* TXGroup::GetPlayer() const {
  const TXGroups* groups = Groups();
  return groups ? groups->Player() : nullptr;
}

std::string TXGroup::GetPlayerName() const {
  const TXPlayer* player = GetPlayer();
  return player ? player->Name : std::string();
}

TXDateTimeManager* TXGroup::DateTimeManager() const {
  const TXGroups* groups = Groups();
  return groups ? groups->DateTimeManager() : nullptr;
}

// A group with no player, or whose player has no player list, falls back to the global project
// service.
TXProjectService* TXGroup::Project() const {
  const TXPlayer* player = GetPlayer();
  return player && player->Players() ? player->Players()->Project() : ProjectService();
}

// Without a project the clock reads 0, so times taken from it are then all 0.
double TXGroup::NewTime() const {
  const TXProjectService* project = Project();
  return project ? project->GetNewTime() : 0;
}

// The low 16 bits hold the player's index and the high 16 the group's, each with its top bit set.
// Player 1 and group 2 give 0x80028001. Because of these bits a valid handle is never 0, which
// leaves 0 free to mean "no group".
int32_t TXGroup::GetHandle(const TXGroup* group) {
  if (!group) return 0;
  const TXPlayer* player = group->GetPlayer();
  const int32_t p = player ? player->GetIndex() : -1, g = group->Index();
  // An index beyond 15 bits would name another group.
  if (p < 0 || g < 0 || p > 0x7FFF || g > 0x7FFF) return 0;
  return int32_t((uint32_t(p) | 0x8000u) | ((uint32_t(g) | 0x8000u) << 16));
}

TXGroup* TXGroup::DecodeGroupHandle(int32_t handle, const TXPlayers* players) {
  return players ? dynamic_cast<TXGroup*>(GroupOfHandle(*players, handle)) : nullptr;
}

// ---- Members -------------------------------------------------------------------------------------

TXGameObject* TXGroup::GetGameObject(int32_t index) const {
  // Null for an index outside the list; loading a record relies on this for the -1 of a missing
  // reference.
  return index >= 0 && index < GetCountGameObjects() ? FMembers[size_t(index)] : nullptr;
}

int32_t TXGroup::IndexOfGameObject(const TXGameObject* object) const {
  const auto it = std::find(FMembers.begin(), FMembers.end(), object);
  return it == FMembers.end() ? -1 : int32_t(it - FMembers.begin());
}

// An object belongs to one group at a time, so it leaves its old one first. If that is this same
// group, the object loses its grid place and any flagman or align role and comes back as the last
// member. The caller must check the group's life afterwards.
void TXGroup::AddGameObject(TXGameObject* object) {
  if (!object) return;
  if (TXPlayerGroup* old = object->Group) {
    const std::shared_ptr<TXGroup*> life = FSelf;
    if (auto* group = dynamic_cast<TXGroup*>(old))
      group->RemoveGameObject(object);
    else
      old->DetachGameObject(object);
    // Leaving the old group may have run its collecting state, which may have freed this one.
    if (!*life) return;
  }
  FMembers.push_back(object);
  object->Group = this;
  // These counts are kept in step by hand: ReleaseMember takes back the movement count and the
  // ray-cast weight added here.
  if (IsMoving(object)) ++FMovementGameObjects;
  ++FCollectingCount;
  BVRayCastIntersected += RayCastWeight(object);
  RebuildCmds();
}

void TXGroup::AddGameObjects(const std::vector<TXGameObject*>* list) {
  if (!list) return;
  // The list may be the member list of a group, which shrinks while its objects move over; walking
  // a copy keeps the loop valid.
  const std::vector<TXGameObject*> copy = *list;
  const std::shared_ptr<TXGroup*> life = FSelf;
  for (TXGameObject* o : copy) {
    AddGameObject(o);
    if (!*life) return;
  }
}

// The plain mean of the members' X and Z at height 0: members at (0, 0) and (4, 2) give (2, 0, 1).
// An empty group keeps its last centre.
void TXGroup::ComputeMeanCenter() {
  if (FMembers.empty()) return;
  double x = 0, z = 0;
  for (const TXGameObject* m : FMembers) {
    const TAffineVector p = m->GetWorldPosition();
    x += p.X;
    z += p.Z;
  }
  const double n = double(FMembers.size());
  CentralPosition = {float(x / n), 0, float(z / n)};
}

// The bare unlinking, with no word to the regions and no rebuilding of commands. The index must be
// valid. The flagman and align references are dropped here, so they do not name an object that has
// left.
void TXGroup::ReleaseMember(int32_t index) {
  TXGameObject* m = FMembers[size_t(index)];
  if (FFlagman.Get() == m) FFlagman = nullptr;
  if (FUnitMinAlign.Get() == m) FUnitMinAlign = nullptr;
  if (FUnitMaxAlign.Get() == m) FUnitMaxAlign = nullptr;
  FGrid->RemoveGameObject(m);
  FMembers.erase(FMembers.begin() + index);
  m->Group = nullptr;
  BVRayCastIntersected -= RayCastWeight(m);
  // The test for a count above 0 keeps it from going negative if the object began to move without
  // being counted.
  if (FMovementGameObjects > 0 && IsMoving(m)) {
    --FMovementGameObjects;
    // The last moving member has left, so the group's movement ends at this moment.
    if (FMovementGameObjects == 0) FLastMovementTime = float(NewTime());
  }
}

// Removes a member with all notices, and the group may be freed on the way. Callers that go on
// using the group hold a copy of FSelf and test it afterwards.
void TXGroup::DeleteGameObject(int32_t index) {
  if (index < 0 || index >= GetCountGameObjects()) return;
  TXGameObject* m = FMembers[size_t(index)];
  // The AI regions' declude may run script code that frees this group or changes its members.
  const std::shared_ptr<TXGroup*> life = FSelf;
  TXAIRegionManager::ObjectLeavesGroupEverywhere(m);
  if (!*life) return;
  // The script code may have shifted or removed members, so the old index no longer counts and the
  // member is searched for again.
  index = IndexOfGameObject(m);
  if (index < 0) return;
  ReleaseMember(index);
  // Comes last on purpose: it may run the collecting state, after which neither the group nor its
  // list may be touched here.
  MemberPointCleared(m);
}

void TXGroup::RemoveGameObject(TXGameObject* object) {
  const std::shared_ptr<TXGroup*> life = FSelf;
  const int32_t index = IndexOfGameObject(object);
  if (index >= 0) DeleteGameObject(index);
  // The commands are rebuilt even if the object was no member, provided the group still exists.
  if (*life) RebuildCmds();
}

// Unlike RemoveGameObject this does not rebuild the commands. An object of another class casts to
// null, is not found and changes nothing.
void TXGroup::DetachGameObject(TXGameObjectRole* object) {
  const int32_t index = IndexOfGameObject(dynamic_cast<TXGameObject*>(object));
  if (index >= 0) DeleteGameObject(index);
}

void TXGroup::ClearGameObjects() {
  const std::shared_ptr<TXGroup*> life = FSelf;
  // The first member is taken until none is left, so members added by script code meanwhile go
  // too. The commands are rebuilt once at the end rather than after each removal.
  while (!FMembers.empty()) {
    DeleteGameObject(0);
    if (!*life) return;
  }
  FGrid->Clear();
  RebuildCmds();
}

// ---- State machine and tick ----------------------------------------------------------------------

void TXGroup::SetStateMachine(TXStateMachine* machine) {
  // The machine object is created once and then kept; a new machine is assigned into it. The owner
  // is set again after Assign so that the machine works for this group.
  if (!FStateMachine) FStateMachine = std::make_unique<TXStateMachine>();
  FStateMachine->Assign(machine);
  FStateMachine->SetOwner(this);
}

// DeltaTime counts in intervals. With Interval 100 and factor 1, a tick of 0.03 s adds 0.3; after
// the fourth tick it is 1.2, the machine runs once and 0.2 remains. An Interval of 0 or less stops
// the group and keeps the division valid.
void TXGroup::Progress(double delta) {
  if (!Enabled || !FStateMachine || Interval <= 0) return;
  const TXDateTimeManager* clock = DateTimeManager();
  if (!clock) return;
  DeltaTime += double(clock->CurrentIntervalFactor()) * (delta * 1000.0) / double(Interval);
  if (DeltaTime > 1.0) {
    const float whole = float(DeltaTime);
    // Only the fraction is kept, so a long tick does not make up for missed runs: 3.4 runs the
    // machine once and leaves 0.4.
    const float fraction = whole - std::trunc(whole);
    const std::shared_ptr<TXGroup*> life = FSelf;
    RunStateMachine();
    // Written after the run because the state may have freed the group. Whatever the state itself
    // put into DeltaTime is overwritten.
    if (*life) DeltaTime = fraction;
  }
}

void TXGroup::RunStateMachine() {
  if (!FStateMachine) return;
  FStateMachine->SetOwner(this);
  FStateMachine->Progress();
}

// ---- Setters -------------------------------------------------------------------------------------

TXScriptObject* TXGroup::GetStateTargetObject() const {
  // The target is held as a handle, with 0 for none, and looked up on every call instead of being
  // kept as a pointer.
  return FStateTargetHandle ? TXScriptHandleTable::Instance().Resolve<TXScriptObject>(FStateTargetHandle) : nullptr;
}

void TXGroup::SetStateTargetObject(TXScriptObject* target) { FStateTargetHandle = target ? target->ScriptHandle() : 0; }

TAffineVector TXGroup::GetStateTargetPosition() const {
  return {FStateTargetPosition->X(), FStateTargetPosition->Y(), FStateTargetPosition->Z()};
}

void TXGroup::SetStateTargetPosition(const TAffineVector& position) {
  FStateTargetPosition->SetPoint(position.X, position.Y, position.Z);
}

namespace {
template <class T>
void SetFormationValue(T& field, T value, bool& changed) {
  // The flag is only raised, so setting a value back to the old one does not take an earlier
  // change away.
  if (field != value) changed = true;
  field = value;
}
}  // namespace

void TXGroup::SetMinX(float value) { SetFormationValue(FMinX, value, FormationChanged); }
void TXGroup::SetMinY(float value) { SetFormationValue(FMinY, value, FormationChanged); }
void TXGroup::SetOffsetX(float value) { SetFormationValue(FOffsetX, value, FormationChanged); }
void TXGroup::SetOffsetY(float value) { SetFormationValue(FOffsetY, value, FormationChanged); }
void TXGroup::SetRandomOffset(bool value) { SetFormationValue(FRandomOffset, value, FormationChanged); }

void TXGroup::SetCollectingIndex(int32_t value) { FCollectingIndex = std::max(value, 1); }

void TXGroup::SetAlignIndex(int32_t value) {
  // The two align units belong to the present index, so a different index drops them; setting the
  // same index again keeps them.
  if (value != FAlignIndex) {
    FUnitMinAlign = nullptr;
    FUnitMaxAlign = nullptr;
  }
  FAlignIndex = value;
}

// The members are told only when the value changes. One that joins later keeps its own flag, since
// AddGameObject does not pass this on.
void TXGroup::SetPicked(bool value) {
  if (value == FPicked) return;
  FPicked = value;
  for (TXGameObject* m : FMembers) m->Picked = value;
}

void TXGroup::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  for (TXGameObject* m : FMembers) m->SetVisible(value);
}

void TXGroup::SetFlagman(TXGameObject* object) {
  // An object outside the group is ignored and the present flagman stays; null takes the flagman
  // away.
  if (object && IndexOfGameObject(object) < 0) return;
  FFlagman = object;
}

// ---- The movement controllers' view --------------------------------------------------------------

TXTrackPointOwner* TXGroup::GetFlagman() const { return FFlagman.Get(); }
TXTrackPointOwner* TXGroup::GetUnitMinAlign() const { return FUnitMinAlign.Get(); }
TXTrackPointOwner* TXGroup::GetUnitMaxAlign() const { return FUnitMaxAlign.Get(); }
void TXGroup::SetUnitMinAlign(TXTrackPointOwner* member) { FUnitMinAlign = dynamic_cast<TXGameObject*>(member); }
void TXGroup::SetUnitMaxAlign(TXTrackPointOwner* member) { FUnitMaxAlign = dynamic_cast<TXGameObject*>(member); }

// ---- What formation placement reads --------------------------------------------------------------

TAffineVector TXGroup::GetFormationDirection() const {
  // The direction is flattened before it is scaled to length 1: (3, 5, 4) gives (0.6, 0, 0.8). One
  // that is zero or points straight up or down has no flat part and becomes (1, 0, 0), so callers
  // get a usable direction.
  const TAffineVector d{Direction.X, 0, Direction.Z};
  const float length = std::sqrt(d.X * d.X + d.Z * d.Z);
  return length > 0 ? TAffineVector{d.X / length, 0, d.Z / length} : TAffineVector{1, 0, 0};
}

TAffineVector TXGroup::GetFormationAcross() const {
  // The left side: the direction turned about the vertical axis by a quarter turn.
  const TAffineVector d = GetFormationDirection();
  // For the direction (1, 0, 0) this gives (0, 0, -1).
  return {d.Z, 0, -d.X};
}

// ---- The collection ------------------------------------------------------------------------------

TXGroups::TXGroups(TXPlayer* player) : TCollection(ItemClassOf<TXGroup>()), FPlayer(player) {}

TXGroups::~TXGroups() {
  // The groups leave while this collection can still tell them their player.
  Clear();
}

TXStateMachine* TXGroups::StateMachine() const { return FPlayer ? &FPlayer->GroupsStateMachine() : nullptr; }
int32_t TXGroups::Interval() const { return FPlayer ? FPlayer->GroupsInterval : 100; }
TXDateTimeManager* TXGroups::DateTimeManager() const { return FPlayer ? FPlayer->GetDateTimeManager() : nullptr; }

TXGroup* TXGroups::GetGroup(int32_t index) const {
  // The cast needs no test, because the collection is constructed with TXGroup as its item class.
  return index >= 0 && index < Count() ? static_cast<TXGroup*>(Items(index)) : nullptr;
}

TXGroup* TXGroups::FindGroup(std::string_view name) const {
  // Names need not be unique; the group with the lowest index wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (TXGroup* g = GetGroup(i); SameText(g->Name, name)) return g;
  return nullptr;
}

// A group of another collection gives -1, although it has an index there.
int32_t TXGroups::IndexOfGroup(const TXGroup* group) const { return group && group->Collection() == this ? group->Index() : -1; }

TXGroup* TXGroups::Add() { return static_cast<TXGroup*>(TCollection::Add()); }

void TXGroups::Progress(double deltaTime) {
  TKVRProgressPasses<TXGroups>::TPass watch(FFreeWatchers, {});
  // The count is read on each pass because a group's state may add or free groups. The watch
  // covers the case that the collection itself goes, after which not even Count may be called.
  for (int32_t i = 0; i < Count(); ++i) {
    GetGroup(i)->Progress(deltaTime);
    if (!watch.OwnerAlive()) return;
  }
}

void TXGroups::MoveGroupTo(TXPlayerGroup* group, TXPlayerGroups& target) {
  auto* g = dynamic_cast<TXGroup*>(group);
  auto* to = dynamic_cast<TXGroups*>(&target);
  if (!g || !to || g->Collection() != this || to == this) return;
  // The group keeps its members and its state. As it finds its player through the collection, it
  // answers to the new player from here on.
  g->SetCollection(to);
}

}  // namespace kvr
