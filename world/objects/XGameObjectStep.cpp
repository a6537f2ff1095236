// The game object's progress steps (scene, partition and child), its state operations, delayed
// states, state target and states tag, and the path requests that fill its track point.
#include <cmath>

#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptHandles.h"
#include "world/players/XPlayers.h"
#include "world/players/XProgressPartition.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

// ---- Progress --------------------------------------------------------------------------------------

void TXGameObject::ProgressState(const TKVRProgressTimes& AProgress, bool ATestOption) {
  TXStateMachineProperty* sm = StateMachineProperty();
  // ATestOption lets the scene and child steps skip a smpoNever machine here. The partition step
  // passes false, so the accumulator still runs for such a machine, but Step refuses it.
  if (!sm || !sm->Active || (ATestOption && sm->ProgressOption == smpoNever)) return;
  // A machine without a positive interval makes no state steps.
  if (sm->Interval <= 0) return;
  const double r = TXDateTimeManager::GlobalIntervalFactor();
  // Counts in intervals, with Interval in milliseconds and deltaTime in seconds. With Interval
  // 200, factor 1 and frames of 0.05 s, each frame adds 0.25; the fifth reaches 1.25, which makes
  // a step and leaves 0.25.
  StepAccumulator = float(double(StepAccumulator) + r * (AProgress.deltaTime * 1000) / sm->Interval);
  if (StepAccumulator > 1) {
    // One call makes at most one step: 3.5 runs a single step and keeps 0.5, so whole missed
    // intervals are dropped. The fraction is stored only after Step, once the object is known to
    // be alive, since a state may free it.
    const float fraction = StepAccumulator - std::trunc(StepAccumulator);
    TFreeWatch watch = WatchFree();
    Step();
    if (!watch.OwnerAlive()) return;
    StepAccumulator = fraction;
  }
}

// Common body of the scene and child steps. The time test lets an object advance once per newTime,
// so whichever of this and PartitionProgress comes first does the work. Each call that can run
// states or movers is followed by a watch test, because touching a member after the object is
// freed would be invalid.
void TXGameObject::SceneStep(const TKVRProgressTimes& AProgress, bool ATopLevelOnly, bool AFromPartition) {
  TFreeWatch watch = WatchFree();
  if ((!ATopLevelOnly || FTopLevel) && AProgress.newTime > LastProgressTime) {
    ProgressState(AProgress, true);
    if (!watch.OwnerAlive()) return;
    GroundPlaced = false;
    Move(AProgress, AFromPartition);
    if (!watch.OwnerAlive()) return;
    DoProgressBehaviours(AProgress);
    if (!watch.OwnerAlive()) return;
    // Written last because Move measures its time span from the old value.
    LastProgressTime = AProgress.newTime;
  }
  // Reached even when the object was already stepped for this time or is not top-level, so the
  // proxy actor still gets its progress.
  FProxyActor->DoProgress(AProgress);
}

void TXGameObject::DoProgress(const TKVRProgressTimes& AProgress) { SceneStep(AProgress, true, false); }

// Differs from SceneStep in more than the caller: the machine's progress option is not tested
// beforehand, and the proxy actor is advanced between the movement and the behaviours. A later
// SceneStep with the same newTime then goes straight to the proxy actor.
void TXGameObject::PartitionProgress(const TKVRProgressTimes& AProgress) {
  if (!FTopLevel || !(AProgress.newTime > LastProgressTime)) return;
  TFreeWatch watch = WatchFree();
  ProgressState(AProgress, false);
  if (!watch.OwnerAlive()) return;
  GroundPlaced = false;
  Move(AProgress, true);
  if (!watch.OwnerAlive()) return;
  FProxyActor->AdvanceTo(AProgress);
  if (!watch.OwnerAlive()) return;
  DoProgressBehaviours(AProgress);
  if (!watch.OwnerAlive()) return;
  LastProgressTime = AProgress.newTime;
}

// Objects below the top level do their own steps only through here, as DoProgress limits them to
// the proxy actor.
void TXGameObject::ChildProgress(const TKVRProgressTimes& AProgress) { SceneStep(AProgress, false, true); }

void TXGameObject::Move(const TKVRProgressTimes& AProgress, bool AFromPartition) {
  // An object without its own track point does not move; the shared default one must not be
  // progressed on its behalf.
  if (!FOwnTrackPoint) return;
  TXTrackPoint* track = FOwnTrackPoint.get();
  track->ScheduledProgress = AFromPartition;
  // Spans the time since this object's last step, not the frame's deltaTime. An object last
  // stepped at 10.0 and next at 10.5 moves for 0.5 s even if the frame took 0.1 s.
  const double dt = AProgress.newTime - LastProgressTime;
  // The states the movers run may free the object or give its track point back.
  TFreeWatch watch = WatchFree();
  track->Progress(dt);
  // The watch must be asked first: FOwnTrackPoint may be read only while the object lives. A
  // replaced track point also ends the move, since the local pointer may then dangle.
  if (!watch.OwnerAlive() || FOwnTrackPoint.get() != track) return;
  track->ProgressRotating(dt);
  if (!watch.OwnerAlive() || FOwnTrackPoint.get() != track) return;
  track->ProgressFlight(dt);
}

// Returns whether the machine was progressed; false means it is missing, inactive, set to
// smpoNever or without a current state.
bool TXGameObject::Step() {
  TXStateMachineProperty* sm = StateMachineProperty();
  if (!sm || !sm->Active || sm->ProgressOption == smpoNever) return false;
  TXStateMachine* m = sm->StateMachine();
  if (!m->CurrentState()) return false;
  // Property sets can share one static property, so the machine may last have served another
  // object. The owner is therefore set before every run.
  m->SetOwner(this);
  m->Progress();
  return true;
}

// ---- States ------------------------------------------------------------------------------------------

TXStateMachineProperty* TXGameObject::StateMachineProperty() const {
  if (!FProperties) return nullptr;
  TXStateMachineProperty* sm = FProperties->StateMachineProperty();
  // A disabled property counts as no machine, and the accessors below inherit that rule by going
  // through here.
  return sm && sm->Enabled ? sm : nullptr;
}

TXStateMachine* TXGameObject::GetStateMachine() const {
  TXStateMachineProperty* sm = StateMachineProperty();
  return sm ? sm->StateMachine() : nullptr;
}

bool TXGameObject::HasStateMachine() const { return StateMachineProperty() != nullptr; }

bool TXGameObject::GetStateMachineActive() const {
  TXStateMachineProperty* sm = StateMachineProperty();
  return sm && sm->Active;
}

// Only a top-level object with a player is refiled. With AScript the player is merely marked for a
// resort and the object stays in its present section for now; otherwise it moves at once.
void TXGameObject::RefileWithPlayer(bool AScript) {
  if (!FTopLevel || !Player) return;
  if (AScript) {
    Player->SetResort(true);
    return;
  }
  // Leaves its section first, so that filing into the same section again does not list it twice.
  if (ProgressSection) ProgressSection->RemoveObject(this);
  Player->Partition().AddObject(this);
}

void TXGameObject::SetStateMachineActive(bool AValue) {
  TXStateMachineProperty* sm = StateMachineProperty();
  // A static property may be shared with other property sets, so a write here would change their
  // objects too.
  if (!sm || sm->Static) return;
  sm->Active = AValue;
  RefileWithPlayer(false);
}

std::string TXGameObject::GetStateName() const {
  TXStateMachine* m = GetStateMachine();
  return m ? m->GetCurrentStateName() : std::string();
}

int32_t TXGameObject::GetStateMachineInterval() const {
  TXStateMachineProperty* sm = StateMachineProperty();
  return sm ? sm->Interval : 0;
}

void TXGameObject::SetStateMachineInterval(int32_t AValue) {
  TXStateMachineProperty* sm = StateMachineProperty();
  if (!sm || sm->Static) return;
  sm->Interval = AValue;
  RefileWithPlayer(false);
}

void TXGameObject::SetStateMachineIntervalScript(int32_t AValue) {
  TXStateMachineProperty* sm = StateMachineProperty();
  if (!sm || sm->Static) return;
  sm->Interval = AValue;
  RefileWithPlayer(true);
}

void TXGameObject::SwitchToState(std::string_view AName) {
  if (TXStateMachine* m = GetStateMachine()) m->SwitchTo(AName);
}

// Goes through Step, so an inactive or smpoNever machine is switched but runs nothing, and the
// result is false.
bool TXGameObject::ExecuteState(const std::string& AName) {
  SwitchToState(AName);
  return Step();
}

void TXGameObject::ExecuteStateByIndex(int32_t AIndex) {
  if (TXStateMachine* m = GetStateMachine()) m->SetCurrentStateIndex(AIndex);
  Step();
}

// Bypasses Step: the state runs even when the machine is inactive or set to smpoNever.
void TXGameObject::SwitchToStateAndRun(const std::string& AName) {
  TXStateMachine* m = GetStateMachine();
  if (!m) return;
  m->SwitchTo(AName);
  m->SetOwner(this);
  m->ExecuteCurrentState();
}

void TXGameObject::RunStateByIndexAtOnce(int32_t AIndex) {
  TXStateMachine* m = GetStateMachine();
  if (!m) return;
  m->SetCurrentStateIndex(AIndex);
  m->SetOwner(this);
  m->ExecuteCurrentState();
}

void TXGameObject::RunTagChangedState() {
  if (TXStateMachineProperty* sm = StateMachineProperty()) RunStateByIndexAtOnce(sm->GetTagChangedStateIndex());
}

// Runs a waiting delayed state early instead of losing it. Returns false only when that state
// freed the object, and the caller must then touch nothing more.
bool TXGameObject::RunPendingDelayedState() {
  if (DelayTime <= 0 || !Player) return true;
  // DelayStateIndex is stored one above the state's index, so 4 means state 3. It is read before
  // the cancel and the cancel precedes the run, so a delay the state itself requests is not wiped.
  const int32_t pending = DelayStateIndex - 1;
  Player->CancelDelayedObjectState(this);
  TFreeWatch watch = WatchFree();
  ExecuteStateByIndex(pending);
  return watch.OwnerAlive();
}

void TXGameObject::DelayExecuteStateByIndex(int32_t AIndex, float ASeconds) {
  if (!RunPendingDelayedState()) return;
  // A negative index still serves to flush the pending state above, but starts nothing new.
  if (AIndex < 0) return;
  if (ASeconds > 0) {
    if (Player) Player->AddDelayedObjectState(this, AIndex, ASeconds);
  } else {
    ExecuteStateByIndex(AIndex);
  }
}

void TXGameObject::DelayExecuteState(std::string_view AName, float ASeconds) {
  // The pending state runs before the machine is fetched and the name looked up, since it may free
  // the object or alter its machine.
  if (!RunPendingDelayedState()) return;
  TXStateMachine* m = GetStateMachine();
  DelayExecuteStateByIndex(m ? m->IndexOfState(AName) : -1, ASeconds);
}

// Drops the waiting state without running it, unlike a new delayed request.
void TXGameObject::CancelDelayExecuteState() {
  if (DelayTime > 0 && Player) Player->CancelDelayedObjectState(this);
}

// ---- State target and states tag ---------------------------------------------------------------

TXScriptObject* TXGameObject::StateTargetObject() const {
  return FStateTargetHandle ? TXScriptHandleTable::Instance().Resolve<TXScriptObject>(FStateTargetHandle) : nullptr;
}

void TXGameObject::SetStateTargetObject(TXScriptObject* AObject) {
  if (AObject == StateTargetObject()) return;
  // Each setter in this section raises bit 16 plus a bit of its own: 1 for the object, 2 for
  // either position setter, 4 for the angle, 8 for the tag. Equal values return earlier and raise
  // nothing.
  StatesTagFlags |= 17;
  // Held by its handle, which resolves to nothing once the target is freed.
  FStateTargetHandle = AObject ? AObject->ScriptHandle() : 0;
}

void TXGameObject::SetStateTargetPosition(const TAffineVector& AValue) {
  if (AValue.X == FStateTargetPosition.X && AValue.Y == FStateTargetPosition.Y && AValue.Z == FStateTargetPosition.Z)
    return;
  StatesTagFlags |= 18;
  FStateTargetPosition = AValue;
}

// Leaves the target's Y as it was and ignores it in the comparison.
void TXGameObject::SetStateTargetPosition2D(float AX, float AZ) {
  if (AX == FStateTargetPosition.X && AZ == FStateTargetPosition.Z) return;
  StatesTagFlags |= 18;
  FStateTargetPosition.X = AX;
  FStateTargetPosition.Z = AZ;
}

void TXGameObject::SetStateTargetArrowAngle(float AValue) {
  if (AValue == FStateTargetArrowAngle) return;
  StatesTagFlags |= 20;
  FStateTargetArrowAngle = AValue;
}

void TXGameObject::SetStatesTag(int32_t AValue) {
  if (AValue == StatesTag) return;
  StatesTagFlags |= 24;
  StatesTag = AValue;
}

// ---- Paths ---------------------------------------------------------------------------------------

int32_t TXGameObject::CalcPath(const TAffineVector& AStart, const TAffineVector& AEnd, bool AClear,
                               int32_t ACurrentIndex, int32_t APathTag, int32_t AWaveDepth) {
  TXPathResult result;
  result.UseClear = AClear;
  result.CurrentIndex = ACurrentIndex;
  result.PathTag = APathTag;
  const int32_t status = CollisionInterface()->Path().ComputeRoute(AStart, AEnd, AWaveDepth, result);
  // Any other status leaves the existing track untouched.
  if (status == 1) ApplyPathResult(result);
  return status;
}

void TXGameObject::CalcPathThreaded(const TAffineVector& AStart, const TAffineVector& AEnd, bool AClear,
                                    int32_t ACurrentIndex, int32_t APathTag, int32_t AWaveDepth,
                                    const std::string& AOnThreadState, bool ACalcAsap) {
  // Only an own interface in a world can be searched for: the shared one answers for nobody.
  if (!FOwnCollisionInterface || !FOwnCollisionInterface->World()) {
    // Nothing is queued in this case, so the track point keeps its points.
    FPathStatus = 0;
    return;
  }
  FOwnCollisionInterface->World()->PathThread().Enqueue(FOwnCollisionInterface.get(), AStart, AEnd, AClear,
                                                        ACurrentIndex, APathTag, AWaveDepth, AOnThreadState,
                                                        ACalcAsap);
}

void TXGameObject::ApplyPathResult(const TXPathResult& AResult) {
  if (AResult.Status != 1) return;
  // A path is movement data of the object's own: the shared track point never takes one.
  TXTrackPoint* tp = EnsureOwnTrackPoint();
  // Without UseClear the new points are appended, and the current index and path tag stay as they
  // are.
  if (AResult.UseClear) tp->ClearPoints();
  if (AResult.Straight) {
    for (const TAffineVector& p : AResult.Points) tp->AddPoint(p);
  } else {
    for (const TAffineVector& p : AResult.Points) tp->AddPoint(p);
    // Thinning covers the whole track, not just the new points: 3 kept points and 5 added ones are
    // passed as 8. Straight results skip it and keep all their points.
    TXPath::ThinTrack(
        *CollisionInterface(), tp->GetPointCount(), [tp](int32_t i) { return tp->GetPoint(i)->Position; },
        [tp](int32_t i) { tp->DeletePoint(i); });
  }
  if (AResult.UseClear) {
    // Set after thinning, because deleting points shifts the indices behind them.
    tp->SetCurrentPointIndex(AResult.CurrentIndex);
    tp->PathTag = AResult.PathTag;
  }
  tp->UpdateTarget();
}

}  // namespace kvr
