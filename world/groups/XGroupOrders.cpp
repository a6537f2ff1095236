// Group orders: waypoints, the formation target and its application, turning, the group's states
// and delayed states, the command list, stored actions, collecting and align points and the members'
// movement.
//
// The orders that change what members do in a game ask the record manager first: it records them
// for a replay or the network peers, and holds them back during playback and on network clients
// unless it repeats them itself. Such an order therefore reads all its inputs from the group's fields.
#include <cmath>
#include <memory>

#include "core/game/XGameObjectTypes.h"
#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTrackNode.h"
#include "world/groups/XGroups.h"
#include "world/objects/XCmd.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"
#include "world/players/XScenario.h"

namespace kvr {

namespace {

// Holds a group's waypoints, formation target, state runs and arrival counts, and leaves the
// laying of paths to PlanMove and MoveAsCircle. The waypoint and formation orders look up the
// project's record manager here and stop if it declines; without a project or manager they go
// ahead. Running a state may free the group, so code that continues afterwards first copies FSelf
// and tests it. Members report arrivals and movement changes back through callbacks, whose counts
// decide when the collecting state runs and when the group last moved.
TXRecordManagerService* RecordManager(const TXGroup& group) {
  const TXProjectService* project = group.Project();
  return project ? project->GetRecordManager() : nullptr;
}

}  // namespace

// ---- Waypoints -----------------------------------------------------------------------------------

void TXGroup::AddWaypoint() {
  if (TXRecordManagerService* records = RecordManager(*this); records && !records->RecordGroupAddWaypoint(this)) return;
  // The four floats are ground X, ground Z, angle and column count, so the vector's Y holds a Z
  // coordinate. The getters below and the additive track methods depend on this order.
  Waypoints.push_back({StretchTargetPosition.X, StretchTargetPosition.Z, StretchTargetAngle, float(StretchCols)});
}

void TXGroup::ClearWaypoints() {
  if (TXRecordManagerService* records = RecordManager(*this); records && !records->RecordGroupClearWaypoints(this))
    return;
  Waypoints.clear();
}

void TXGroup::DeleteWaypoint(int32_t index) {
  if (TXRecordManagerService* records = RecordManager(*this);
      records && !records->RecordGroupDeleteWaypoint(this, index))
    return;
  // Later waypoints move down: with three stored, deleting index 1 turns the former index 2 into
  // index 1. An index out of range changes nothing.
  if (index >= 0 && index < GetWaypointCount()) Waypoints.erase(Waypoints.begin() + index);
}

bool TXGroup::GetWaypointPosition(int32_t index, TAffineVector& point) const {
  // The output is set before the check, so a bad index yields the origin along with false.
  point = {0, 0, 0};
  if (index < 0 || index >= GetWaypointCount()) return false;
  point = {Waypoints[size_t(index)].X, 0, Waypoints[size_t(index)].Y};
  return true;
}

bool TXGroup::GetWaypointAngle(int32_t index, float& angle) const {
  angle = 0;
  if (index < 0 || index >= GetWaypointCount()) return false;
  angle = Waypoints[size_t(index)].Z;
  return true;
}

bool TXGroup::GetWaypointCols(int32_t index, int32_t& columns) const {
  columns = 0;
  if (index < 0 || index >= GetWaypointCount()) return false;
  // The column count was stored as a float and is rounded back to a whole number.
  columns = RoundInt(double(Waypoints[size_t(index)].W));
  return true;
}

// ---- Formation target ----------------------------------------------------------------------------

void TXGroup::ApplyFormation() {
  // The state target is set before the record manager is asked, so these two values change even
  // when the rest of the order is held back.
  SetStateTargetPosition(StretchTargetPosition);
  StateTargetArrowAngle = StretchTargetAngle;
  if (TXRecordManagerService* records = RecordManager(*this); records && !records->RecordGroupApplyFormation(this))
    return;
  for (TXGameObject* m : FMembers) {
    // An object on the shared movement controller wants no wall cell.
    if (!m->HasOwnTrackPoint()) continue;
    TXTrackPoint* tp = m->TrackPoint();
    // Outside wall mode the member gives up its wanted cell; in wall mode the cell it already
    // wants is set again.
    tp->SetWantWallCell(StretchWallMode ? tp->WantWallCell : nullptr);
  }
  FGrid->SetColumns(StretchCols);
  FGrid->Update();
}

void TXGroup::GetTrackTargetPosition(bool additive, TAffineVector& point) const {
  if (additive && !Waypoints.empty())
    point = {Waypoints.back().X, 0, Waypoints.back().Y};
  else
    point = Position;
}

// An additive track continues from the last waypoint, or from Position when there is none;
// otherwise it starts at the front centre.
void TXGroup::GetTrackStartPoint(bool additive, TAffineVector& point) const {
  if (!additive)
    point = GetFrontCenter();
  else
    GetTrackTargetPosition(true, point);
}

// The stored angle is turned by half a circle before conversion: a waypoint angle of 90 gives the
// direction for heading 270.
void TXGroup::GetTrackTargetDirection(bool additive, TAffineVector& direction) const {
  if (additive && !Waypoints.empty())
    direction = DirectionFromHeading(Waypoints.back().Z + 180);
  else
    direction = Direction;
}

void TXGroup::GetTrackTargetCentralDirection(bool additive, TAffineVector& direction) const {
  if (additive && !Waypoints.empty())
    direction = DirectionFromHeading(Waypoints.back().Z + 180);
  else
    direction = CentralDirection;
}

void TXGroup::GetStretchFrontDirection(TAffineVector& direction) const {
  direction = VectorRotateAroundY(StretchTargetDirection, -1.5707964f);
}

int32_t TXGroup::GetGridRows() const { return FGrid->GetRowsForColumns(StretchCols); }

// ---- Turning -------------------------------------------------------------------------------------

void TXGroup::TurnTo(const TAffineVector& direction) {
  // Height is dropped from the wanted direction for the angle, while the in-game branch passes the
  // direction on unchanged.
  const TAffineVector ground{direction.X, 0, direction.Z};
  for (TXGameObject* m : FMembers) {
    if (DesignTime) {
      const TAffineVector facing = m->GetTransformedVirtualDirection();
      const double cosine = double(VectorAngleCosine(ground, facing));
      // A zero vector has no angle: the member keeps its facing.
      if (!std::isfinite(cosine)) continue;
      // Rounding can push the cosine slightly past 1 or -1, where acos gives NaN, hence the clamp.
      double angle = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / M_PI;
      // acos yields only 0 to 180 degrees, so the side comes from this cross product. Wanted
      // (0,0,1) with facing (1,0,0) gives 1 and a roll of +90; facing (-1,0,0) gives -1 and a roll
      // of -90.
      const double crossY = double(direction.Z) * facing.X - double(direction.X) * facing.Z;
      if (!(crossY > 0)) angle = -angle;
      m->RollBy(float(angle));
      // The turn bypasses the coordinates' notices: the facing is computed anew on the next query.
      m->VirtualAxesChanged = true;
    } else {
      // In a game nothing turns here: the member's own track point receives the mode and the
      // vector to turn to.
      TXTrackPoint* tp = m->EnsureOwnTrackPoint();
      tp->SetTargetRotatingMode(trmToTargetDirectionVector);
      tp->RotatingTargetVector = direction;
    }
  }
  ObjectsDirection = direction;
}

// ---- Moves through the track-node graph and towards another group --------------------------------

void TXGroup::SetPositionTrackNodes(const TAffineVector& target, TXTrackNodeList* nodes) {
  FindPath = false;
  DirectPath = false;
  if (!nodes) return;
  TAffineVectorList& route = nodes->TrackPoints;
  // PlanMove reads its path from this borrowed list instead of searching, and it keeps the
  // DirectPath flag set below because it clears the flags only when no external path is set.
  ExternalPath = &route;
  if (CheckDirectPath(CentralPosition, target, 0.5f)) {
    route.Clear();
    route.Add(CentralPosition);
    route.Add(target);
    DirectPath = true;
    if (DirectPathColPointCancel) MakeCollectingPoints = false;
  } else if (!nodes->GetGroupPath(this, CentralPosition, target)) {
    route.Clear();
  }
  // PlanMove may free the group, so the shared handle is copied first; resetting ExternalPath on a
  // freed group would write to dead memory.
  const std::shared_ptr<TXGroup*> life = FSelf;
  if (route.Count() >= 1) {
    FindPath = true;
    PlanMove(target);
    if (!*life) return;
  }
  // The list belongs to the caller's nodes; a pointer left here would make the next plan reuse
  // this route.
  ExternalPath = nullptr;
}

void TXGroup::TurnToGroup(TXGroup* other) {
  if (!other) return;
  // Both centres are brought up to date first, since the direction is taken from their difference.
  UpdatePosition();
  other->UpdatePosition();
  const TAffineVector towards = AffineVectorSubtract(other->CentralPosition, CentralPosition);
  // Groups standing on one point give no direction: the group keeps its own.
  if (!AffineVectorsNearlyEqual(towards, {0, 0, 0})) Direction = AffineVectorNormalize(towards);
  MoveAsCircle();
}

// ---- States --------------------------------------------------------------------------------------

void TXGroup::SetCurrentState(std::string_view name) {
  // Only selects the state; ExecuteState also runs it.
  if (FStateMachine) FStateMachine->SwitchTo(name);
}

void TXGroup::ExecuteState(std::string_view name) {
  if (!FStateMachine) return;
  FStateMachine->SwitchTo(name);
  // A recording scenario notes the state before it runs.
  TXScenarioRecordScope record(*this);
  RunStateMachine();
}

void TXGroup::ExecuteStateIndex(int32_t index) {
  if (!FStateMachine) return;
  FStateMachine->SetCurrentStateIndex(index);
  TXScenarioRecordScope record(*this);
  RunStateMachine();
}

void TXGroup::SetStateTarget(std::string_view name, TXScriptObject* target, const TAffineVector& position) {
  // Object and position are stored before the switch, and also when the group has no state
  // machine. The state is not run here.
  SetStateTargetObject(target);
  SetStateTargetPosition(position);
  if (FStateMachine) FStateMachine->SwitchTo(name);
}

void TXGroup::DelayExecuteState(std::string_view name, float delay) {
  TXPlayer* player = GetPlayer();
  // A positive time marks a pending state. With A pending, a call for B with delay 5 runs A now
  // and then queues B for 5.
  if (DirectDelayExecuteTime > 0) {
    // The pending state runs first, at once; it may free the group.
    const int32_t pending = DirectDelayExecuteState;
    // The index was copied above because cancelling can reset it to -1.
    CancelDelayExecuteState();
    const std::shared_ptr<TXGroup*> life = FSelf;
    ExecuteStateIndex(pending);
    if (!*life) return;
    // The state just run may have changed the group's player, so it is fetched again.
    player = GetPlayer();
  }
  if (!FStateMachine) return;
  const int32_t index = FStateMachine->IndexOfState(name);
  // An unknown name is ignored, but only after a pending state has already run.
  if (index < 0) return;
  if (delay > 0) {
    // The player keeps the delayed state; without a player nothing is queued.
    if (player) player->AddDelayedGroupState(this, index, delay);
  } else {
    ExecuteStateIndex(index);
  }
}

void TXGroup::CancelDelayExecuteState() {
  if (!(DirectDelayExecuteTime > 0)) return;
  if (TXPlayer* player = GetPlayer()) {
    player->CancelDelayedGroupState(this);
  } else {
    DirectDelayExecuteTime = -1;
    DirectDelayExecuteState = -1;
  }
}

// ---- Commands and actions ------------------------------------------------------------------------

void TXGroup::RebuildCmds() {
  if (NoRebuildCmds) return;
  FCmds->Clear();
  for (const TXGameObject* m : FMembers)
    if (const TXCmds* cmds = m->GetCmds()) FCmds->MergeCmds(cmds);
}

// The group owns the action. The returned pointer survives growth of the list, but not
// DeleteAction or ClearActions.
TXStateMachineStack* TXGroup::AddAction() { return FActions.emplace_back(std::make_unique<TXStateMachineStack>()).get(); }

TXStateMachineStack* TXGroup::GetAction(int32_t index) const {
  return index >= 0 && index < GetActionsCount() ? FActions[size_t(index)].get() : nullptr;
}

void TXGroup::DeleteAction(int32_t index) {
  if (index >= 0 && index < GetActionsCount()) FActions.erase(FActions.begin() + index);
}

void TXGroup::ClearActions() { FActions.clear(); }

// ---- Collecting and align points -----------------------------------------------------------------

void TXGroup::CollectingPointReached(TXTrackPointOwner* member, int32_t marker) {
  (void)member;
  if (!MakeCollectingPoints) return;
  ++FCollectingCount;
  // With three members, the first two arrivals only raise the count; the third passes this line
  // and releases everyone.
  if (FCollectingCount < GetCountGameObjects()) return;
  // Everyone has arrived: the members walk on past the point, then the group's state runs.
  ++FCollectingIndex;
  FAlignIndex = FCollectingIndex;
  FUnitMinAlign = nullptr;
  FUnitMaxAlign = nullptr;
  const std::shared_ptr<TXGroup*> life = FSelf;
  // Setting a path index can run state code that changes FMembers, so the loop walks a copy.
  const std::vector<TXGameObject*> members = FMembers;
  for (TXGameObject* m : members) {
    // A point-changed state of an earlier member may have taken this one out of the group.
    if (m->Group != this || !m->HasOwnTrackPoint()) continue;
    TXTrackPoint* tp = m->TrackPoint();
    const int32_t index = tp->FindCollectingPoint(marker);
    if (index >= 0) tp->SetCurrentPointIndexByMode(index);
    if (!*life) return;
  }
  FireCollectingPointReached();
}

void TXGroup::FireCollectingPointReached() {
  // The count is cleared before the state runs, so arrivals that the state causes start from zero.
  // The state may free the group, so nothing may follow it.
  FCollectingCount = 0;
  ExecuteState(StateCollectingPointReached);
}

void TXGroup::MemberPointCleared(TXGameObject* member) {
  if (!MakeCollectingPoints || !member || FCollectingCount <= 0) return;
  if (!member->HasOwnTrackPoint() || !member->TrackPoint()->IsGreenPointIndex()) return;
  --FCollectingCount;
  // The member count may have shrunk: with three arrivals counted and two members left, the
  // decrement gives two and the state runs. Unlike a full arrival, this neither advances the
  // indices nor moves members on.
  if (GetCountGameObjects() <= FCollectingCount) FireCollectingPointReached();
}

void TXGroup::CancelCollecting() {
  if (MakeCollectingPoints && FCollectingCount > 0) {
    // Collecting is switched off before the state runs, so arrivals reported during it are no
    // longer counted.
    MakeCollectingPoints = false;
    FireCollectingPointReached();
  } else {
    MakeCollectingPoints = false;
    FCollectingCount = 0;
  }
}

void TXGroup::AlignPointReached(TXTrackPointOwner* member, int32_t marker) {
  (void)member;
  // Only reports for the current align marker count; earlier and later ones are dropped.
  if (marker != FAlignIndex) return;
  ++FAlignCount;
  if (FAlignCount < GetCountGameObjects()) return;
  ++FAlignIndex;
  FAlignCount = 0;
  FUnitMinAlign = nullptr;
  FUnitMaxAlign = nullptr;
}

void TXGroup::MemberMovementChanged(TXTrackPointOwner* member, bool moving) {
  const auto* m = dynamic_cast<const TXGameObject*>(member);
  // The old state is read from the track point itself, so this must be called before the new
  // movement mode is stored; otherwise old and new agree and the count stays put.
  const bool wasMoving = m && m->HasOwnTrackPoint() && m->TrackPoint()->GetMovementMode() != mmNone;
  if (wasMoving && !moving && FMovementGameObjects > 0) {
    // The time is noted only when the last moving member stops, and the check above keeps the
    // count from going below zero.
    if (--FMovementGameObjects == 0) FLastMovementTime = float(NewTime());
  } else if (!wasMoving && moving) {
    ++FMovementGameObjects;
  }
}

}  // namespace kvr
