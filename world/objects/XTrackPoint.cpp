/*
 * Keeps an owner's path of points together with its movement and turning state, and works out from
 * them where the target lies, how far there is to go and which speed step and animation are in
 * use. Target is derived: the setters for the index, the external point and a new movement refresh
 * it through UpdateTarget. An index change runs named states of the owner, after which the track
 * point may be gone, so those setters check a watch before they go on. Point records come from a
 * shared pool and go back to it when a path is cleared. Saving, loading and skipping a record rely
 * on one field order, so a change to one must be made in all three.
 */
#include "world/objects/XTrackPoint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "models/XLODActor.h"  // the proxy actor holds its actor by a typed weak reference
#include "models/XLODProxyActor.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XProperty.h"

namespace kvr {

namespace {

// Records at or below this ground distance from their wanted wall cell occupy it when they stop.
constexpr float cWallCellOccupyDistance = 0.2f;
// The record's external point marker, preset block marker and version as this writer writes them.
constexpr int32_t cExtPointMarker = 1;
// ReadRecord takes the preset block only when this marker is exactly 1, while any non-zero
// external point marker is enough for the external point's fields.
constexpr int32_t cPresetBlockMarker = 1;
// Above 0 a record carries the skip settings, above 1 the point tags as well. Another field at the
// end needs a higher number and its own test in both readers.
constexpr int32_t cRecordVersion = 2;

// Takes out the height, so directions are judged on the ground: (3, 5, 4) becomes (3, 0, 4).
TAffineVector Flat(const TAffineVector& v) { return {v.X, 0, v.Z}; }

// The normalised ground direction from a to b; (1, 0, 0) when they meet on the ground.
TAffineVector GroundDirection(const TAffineVector& a, const TAffineVector& b) {
  const TAffineVector d = Flat(AffineVectorSubtract(b, a));
  // A zero vector must not reach the normalisation, so points straight above one another count as
  // meeting. From (1, 0, 1) to (4, 9, 5) the difference is (3, 0, 4) and the result (0.6, 0, 0.8).
  if (d.X == 0 && d.Z == 0) return {1, 0, 0};
  return AffineVectorNormalize(d);
}

// The free point records. Never destroyed: track points of static lifetime may return records at
// any time until the process ends.
std::vector<TXTrackPointPointInfo*>& Pool() {
  static auto* pool = new std::vector<TXTrackPointPointInfo*>();
  return *pool;
}

// Hands out the record returned last, or a new one when the pool is empty. A reused record has its
// index and tag cleared but still holds its old position, so the caller must write Position or the
// whole record.
TXTrackPointPointInfo* TakeTrackPointPointInfo() {
  std::vector<TXTrackPointPointInfo*>& pool = Pool();
  if (pool.empty()) {
    // The free list keeps room for every record ever made, so handing records back never
    // allocates: a plan that reuses the last plan's points runs without touching the heap.
    static size_t made = 0;
    // The count does not go down when records come back. Doubling keeps the growth rare: with room
    // for 4, the fifth record reserves room for 8.
    ++made;
    if (pool.capacity() < made) pool.reserve(std::max(made, 2 * pool.capacity()));
    return new TXTrackPointPointInfo();
  }
  TXTrackPointPointInfo* info = pool.back();
  pool.pop_back();
  info->CollectingIndex = 0;
  info->Tag = 0;
  return info;
}

// Keeps the record alive for reuse instead of freeing it. The caller must drop its own pointer,
// since the next take may give the same record to another path.
void ReturnTrackPointPointInfo(TXTrackPointPointInfo* info) {
  if (info) Pool().push_back(info);
}

}  // namespace

// ---- Life ------------------------------------------------------------------------------------

TXTrackPoint::TXTrackPoint(TXTrackPointOwner* owner) : FOwner(owner) {}

// Unties the track point from other objects before its points go. The hook is removed only when
// this track point still owns it, because another may have hooked the controller since.
TXTrackPoint::~TXTrackPoint() {
  if (FHookedController && FHookedController->GetHookOwner() == this) FHookedController->SetHook(nullptr);
  ReleaseActiveWallCell();
  // The group counts moving members, so it is told of a stop only when there is a movement to end.
  if (FMovementMode != mmNone) {
    if (TXGroupLink* group = Group()) group->MemberMovementChanged(FOwner, false);
    FMovementMode = mmNone;
  }
  ClearPoints();
}

// A track point may have no owner, as the scratch one in LoadFromStream has none, so this and the
// accessors below each give a fallback for that case.
std::string TXTrackPoint::GetDescription() const { return FOwner ? FOwner->GetDescription() : std::string(); }

TXGroupLink* TXTrackPoint::Group() const { return FOwner ? FOwner->GetGroupLink() : nullptr; }

TXAnimationController* TXTrackPoint::Controller() const { return FOwner ? FOwner->GetAnimationController() : nullptr; }

TAffineVector TXTrackPoint::OwnerPosition() const {
  return FOwner ? FOwner->GetWorldPosition() : TAffineVector{0, 0, 0};
}

// ProjectService() stands in for a missing owner, which lets the scratch track point of
// LoadFromStream find its presets by name.
TXProjectService* TXTrackPoint::OwnerProject() const { return FOwner ? FOwner->GetProject() : ProjectService(); }

// The name is taken by value because the state may change or free the member string it came from.
// On false the track point no longer exists, and the caller must return without touching a member.
bool TXTrackPoint::RunState(std::string name, const TFreeWatch& watch) {
  if (FOwner) FOwner->ExecuteState(name);
  return watch.OwnerAlive();
}

// ---- Points ----------------------------------------------------------------------------------

TXTrackPointPointInfo* TXTrackPoint::AddPoint(const TAffineVector& position) {
  return InsertPoint(GetPointCount(), position);
}

// The index is clamped, so with three points -5 inserts at the front and 99 appends. The record
// stays owned by the track point. FCurrentPointIndex is not shifted, so after an insertion at or
// before the current point it names a different record.
TXTrackPointPointInfo* TXTrackPoint::InsertPoint(int32_t index, const TAffineVector& position) {
  index = std::clamp(index, 0, GetPointCount());
  TXTrackPointPointInfo* info = TakeTrackPointPointInfo();
  FPoints.insert(FPoints.begin() + index, info);
  info->Position = position;
  return info;
}

// An index outside the path is ignored. The current index and Target stay as they are; a caller
// that needs them to follow must set them.
void TXTrackPoint::DeletePoint(int32_t index) {
  if (index < 0 || index >= GetPointCount()) return;
  ReturnTrackPointPointInfo(FPoints[size_t(index)]);
  FPoints.erase(FPoints.begin() + index);
}

// The vector keeps its capacity for the next plan. The current index is not reset: with no point
// behind it, GetActiveMovementMode gives mmNone unless an external point or a flagman supplies the
// target.
void TXTrackPoint::ClearPoints() {
  while (!FPoints.empty()) {
    ReturnTrackPointPointInfo(FPoints.back());
    FPoints.pop_back();
  }
}

// Collecting indexes start at 1, and 0 marks an ordinary point, so asking for 0 finds nothing. Of
// several points with the same index the first wins.
int32_t TXTrackPoint::FindCollectingPoint(int32_t n) const {
  for (int32_t i = 0; i < GetPointCount(); ++i)
    if (FPoints[size_t(i)]->CollectingIndex > 0 && FPoints[size_t(i)]->CollectingIndex == n) return i;
  return -1;
}

// Gives the direction of the leg that leaves the point in the active mode's sense of travel. With
// three points, index 2 looks towards point 0 when looping, index 0 towards point 2 when going
// backward, and index 2 in a once-only mode keeps the direction from point 1 to point 2.
TAffineVector TXTrackPoint::GetPointDirection(int32_t index) const {
  const int32_t count = GetPointCount();
  if (index < 0 || index >= count) return {1, 0, 0};
  int32_t from = index, to;
  const TXMovementMode mode = GetActiveMovementMode();
  const int32_t e = count - 1;
  switch (mode) {
    case mmDoTrackListLoop:
    case mmDoTrackListBounceForward:
      to = index + 1 > e ? 0 : index + 1;
      break;
    case mmDoTrackListBounceBackward:
      to = index - 1 < 0 ? e : index - 1;
      break;
    case mmDoTrackPosition:
      to = index;
      break;
    default:  // once-only: at the end, the last leg
      to = std::min(index + 1, e);
      if (to == index && index > 0) from = index - 1, to = index;
      break;
  }
  // Holding a position, or a path of a single point, leaves no leg to measure, so the default
  // direction is given.
  if (from == to) return {1, 0, 0};
  return GroundDirection(FPoints[size_t(from)]->Position, FPoints[size_t(to)]->Position);
}

// Unlike GetPointDirection this takes the leg that leads to the current point, whatever the mode.
// The first point has no such leg and gets the default.
TAffineVector TXTrackPoint::GetCurrentPointDirection() const {
  const int32_t c = FCurrentPointIndex;
  if (c <= 0 || c >= GetPointCount()) return {1, 0, 0};
  return GroundDirection(FPoints[size_t(c - 1)]->Position, FPoints[size_t(c)]->Position);
}

// ---- Target and index ------------------------------------------------------------------------

void TXTrackPoint::UpdateTarget() {
  // The order sets the precedence: the external point beats the flagman, and the flagman beats the
  // path.
  if (FExtPointEnabled) {
    Target = FExtPoint;
    return;
  }
  // Without a group there is no flagman to ask, and the path point below is used after all.
  if (FollowTheFlagman >= 0) {
    if (TXGroupLink* group = Group()) {
      TXTrackPointOwner* flagman = group->GetFlagman();
      TXTrackPoint* flagmanTrack = flagman && flagman != FOwner ? flagman->GetTrackPoint() : nullptr;
      // With no flagman track to follow, or when the owner is the flagman itself, the target is
      // the owner's own position, so there is no way left to go.
      Target = flagmanTrack ? flagmanTrack->GetFollowPointWorld(FollowTheFlagman) : OwnerPosition();
      return;
    }
  }
  // With the index outside the path Target keeps its last value.
  if (FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount())
    Target = FPoints[size_t(FCurrentPointIndex)]->Position;
}

// Writes the position through to the external point or the path point as well, since the next
// UpdateTarget would otherwise bring the old one back. When the index lies outside the path, the
// last point is moved instead.
void TXTrackPoint::SetTargetPosition(const TAffineVector& v) {
  Target = v;
  if (FExtPointEnabled) {
    FExtPoint = v;
    return;
  }
  const int32_t count = GetPointCount();
  if (FCurrentPointIndex >= 0 && FCurrentPointIndex < count)
    FPoints[size_t(FCurrentPointIndex)]->Position = v;
  else if (count > 0)
    FPoints.back()->Position = v;
}

void TXTrackPoint::SetExtPoint(const TAffineVector& v) {
  FExtPoint = v;
  UpdateTarget();
}

// Switching it off lets UpdateTarget fall back to the flagman or the path point; where there is
// neither, Target stays as it was.
void TXTrackPoint::SetExtPointEnabled(bool value) {
  FExtPointEnabled = value;
  UpdateTarget();
}

void TXTrackPoint::SetCurrentPointIndex(int32_t index) {
  // The argument is compared before it is clamped: on an empty path at index 0, 1 gives -1 (and
  // runs the point-changed state) while 0 changes nothing.
  if (index == FCurrentPointIndex) return;
  // With three points and index 2 current, a request for 7 passes the test above, is clamped back
  // to 2 and still runs the states.
  if (index > GetPointCount() - 1)
    index = GetPointCount() - 1;
  else if (index < 0)
    index = 0;
  FCurrentPointIndex = index;
  const TFreeWatch watch(FFreeWatchers, {});
  if (!OnStatePointChanged.empty() && !RunState(OnStatePointChanged, watch)) return;
  // Tests the local index, which the state run just before cannot alter, whereas UpdateTarget
  // below reads the member and so follows any index that state has set.
  if (index == 0 && !OnStateStartPointReached.empty() && !RunState(OnStateStartPointReached, watch)) return;
  if (SkipPoints) SkipFactor = 1.0f;
  UpdateTarget();
}

// Steps on from the given index by the active mode instead of going to it. With an end index of 3,
// asking for 3 while looping gives 0. States run only if the result differs from the index held
// before the call.
void TXTrackPoint::SetCurrentPointIndexByMode(int32_t index) {
  const int32_t before = FCurrentPointIndex;
  if (index > GetPointCount() - 1)
    index = GetPointCount() - 1;
  else if (index < 0)
    index = 0;
  // The clamped index is stored first because NextPointIndex and the active mode are worked out
  // from the member.
  FCurrentPointIndex = index;
  FCurrentPointIndex = NextPointIndex();
  if (FCurrentPointIndex == before) return;
  const TFreeWatch watch(FFreeWatchers, {});
  if (!OnStatePointChanged.empty() && !RunState(OnStatePointChanged, watch)) return;
  if (FCurrentPointIndex == 0 && !OnStateStartPointReached.empty() && !RunState(OnStateStartPointReached, watch))
    return;
  UpdateTarget();
}

// With an end index of 3, looping goes from 3 to 4 and so back to 0, going backward takes 0 to -1
// and so to 3, and a once-only mode stays at 3. An inactive mode takes the default branch and
// steps forward too.
int32_t TXTrackPoint::NextPointIndex() const {
  // Wide sums: a read record may hold any index.
  const int64_t c = FCurrentPointIndex, e = GetEndPointIndex();
  switch (GetActiveMovementMode()) {
    case mmDoTrackListLoop:
    case mmDoTrackListBounceForward: {
      int64_t n = c + 1;
      if (n > e) n = n - e - 1;
      // One subtraction does not bring a stray index into range: from 10 with an end index of 3, n
      // is 11, then 7, and is held to 3.
      return int32_t(std::min(n, e));
    }
    case mmDoTrackListBounceBackward: {
      int64_t n = c - 1;
      if (n < 0) n = e + n + 1;
      // Only the lower side is brought into the path: with an end index of 3, -5 gives -6, then
      // -2, and is raised to 0, while 10 simply gives 9.
      return int32_t(std::clamp<int64_t>(n, 0, INT32_MAX));
    }
    case mmDoTrackPosition:
      return int32_t(c);
    default:
      return int32_t(std::min(c + 1, e));
  }
}

// A mode counts only while something supplies a target. FMovementMode itself stays set, so it
// takes effect again once the index has a point behind it.
TXMovementMode TXTrackPoint::GetActiveMovementMode() const {
  if (FExtPointEnabled || FollowTheFlagman >= 0 || (FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount()))
    return FMovementMode;
  return mmNone;
}

// An external point does not count as the end of the path, a follower is at the end when it is
// close to Target, and an index beyond the last point counts as the end wherever the owner stands.
bool TXTrackPoint::IsEndPointIndex() const {
  if (FExtPointEnabled) return false;
  const TAffineVector p = OwnerPosition();
  if (FollowTheFlagman >= 0) return PlanarDistance(p, Target) < EpsilonDistance;
  const int32_t count = GetPointCount();
  if (FCurrentPointIndex >= count) return true;
  // The test for a negative index matters on an empty path, where count - 1 is -1 as well and
  // there is no last point to read.
  if (FCurrentPointIndex != count - 1 || FCurrentPointIndex < 0) return false;
  // A member sent to a random offset stops beside the point, so the reach grows by the length of
  // that offset: offsets of 3 and 4 add 5.
  float r = 0;
  if (TXGroupLink* group = Group(); group && group->GetRandomOffset())
    r = float(std::hypot(double(group->GetOffsetX()), double(group->GetOffsetY())));
  return PlanarDistance(p, FPoints.back()->Position) < EpsilonDistance + r;
}

// Tells whether the owner stands at a collecting point that comes just before the current point,
// which is why the index less one is looked at.
bool TXTrackPoint::IsGreenPointIndex() const {
  if (FollowTheFlagman >= 0 || FExtPointEnabled) return false;
  // The subtraction is done in 64 bits because a loaded index may be the lowest 32-bit value.
  const int64_t previous = int64_t(FCurrentPointIndex) - 1;
  if (previous < 0 || previous >= GetPointCount() || FPoints[size_t(previous)]->CollectingIndex <= 0) return false;
  return PlanarDistance(OwnerPosition(), FPoints[size_t(previous)]->Position) < EpsilonDistance;
}

// Being near the first point later on the path does not count, as the index must still be 0. The
// empty path is ruled out before the first point is read.
bool TXTrackPoint::IsStartPointIndex() const {
  return FCurrentPointIndex == 0 && !FPoints.empty() &&
         PlanarDistance(OwnerPosition(), FPoints[0]->Position) < EpsilonDistance;
}

// Measured against Target, so the answer is as fresh as the last UpdateTarget.
TXRelativeQuarter TXTrackPoint::GetMoveRelativeQuarter() const {
  return FOwner ? FOwner->RelativeQuarterToPoint(Target, 90) : rqFront;
}

// Sums the ground distance still to go: first the legs after the current point, then the stretch
// from the owner to that point. An owner 2 away from the current point with legs of 3 and 5 ahead
// gets 10 for both distances when it has no group.
void TXTrackPoint::UpdateDistances() {
  DistanceToEnd = 0;
  DistanceToAlign = 0;
  const TAffineVector p = OwnerPosition();
  const int32_t count = GetPointCount();
  if (FCurrentPointIndex >= 0 && FCurrentPointIndex < count) {
    TXGroupLink* group = Group();
    bool alignOpen = true;
    for (int32_t k = FCurrentPointIndex; k + 1 < count; ++k) {
      const int32_t marker = FPoints[size_t(k)]->CollectingIndex;
      if (marker > 0 && group) {
        // The group's present collecting point ends the sum, and the legs up to it count. A higher
        // marker met first ends it too, but drops the legs from DistanceToEnd, which then holds
        // only the first stretch.
        if (marker >= group->GetCollectingIndex()) {
          if (marker > group->GetCollectingIndex()) DistanceToEnd = 0;
          break;
        }
        // From this point on DistanceToAlign stands still while DistanceToEnd goes on growing.
        if (marker >= group->GetAlignIndex()) alignOpen = false;
      }
      const float leg = PlanarDistance(FPoints[size_t(k)]->Position, FPoints[size_t(k + 1)]->Position);
      DistanceToEnd += leg;
      if (alignOpen) DistanceToAlign += leg;
    }
    float first = PlanarDistance(p, Target);
    // Target is the external point here, so the way leads over it to the current point: 2 to the
    // external point and 3 onward make 5.
    if (FExtPointEnabled) first += PlanarDistance(FExtPoint, FPoints[size_t(FCurrentPointIndex)]->Position);
    DistanceToEnd += first;
    DistanceToAlign += first;
  } else if (FExtPointEnabled) {
    // With no path point the way ends at the external point. With neither, both distances stay 0.
    const float d = PlanarDistance(p, FExtPoint);
    DistanceToEnd += d;
    DistanceToAlign += d;
  }
}

// ---- Modes -----------------------------------------------------------------------------------

void TXTrackPoint::ResetPresetRun() {
  // CurrentPreset, MoveStep and TargetSpeed are kept, so that a following RefreshPreset can choose
  // the speed step again from them.
  CurrentSpeed = 0;
  CurrentMoveInfo = nullptr;
  PlayedMoveInfo = nullptr;
  AnimPhase = 0;
  AnimPhaseState = 0;
  MovePhase = 0;
  GroupSlowed = false;
}

// Setting the same preset once more has its uses: it drops a waiting preset, clamps MoveStep,
// picks a speed step if none is held and updates the animation hook. While following a flagman
// only the first of these happens.
void TXTrackPoint::RefreshPreset() { SetCurrentPreset(CurrentPreset.Get()); }

// ---- Presets ---------------------------------------------------------------------------------

void TXTrackPoint::SetSpeed(float v) {
  // std::clamp needs an upper bound that is not below the lower one, which the inner max ensures:
  // a minimum of 2 and a maximum of 1 give 2.
  if (const TXTrackPointPreset* preset = CurrentPreset.Get()) v = std::clamp(v, preset->MinMoveStep, std::max(preset->MinMoveStep, preset->MaxMoveStep));
  MoveStep = v;
  // The interval includes MoveStep but not UpperBound. A speed outside it leaves TargetSpeed and
  // the held speed step unchanged.
  if (const TXTrackPointMoveInfo* info = CurrentMoveInfo.Get(); info && info->MoveStep <= v && v < info->UpperBound)
    TargetSpeed = v;
}

// Takes the last item whose MoveStep does not exceed the speed, which relies on the items standing
// in rising order. With steps 1, 3 and 6 a speed of 4 picks 3, and 0.5 falls back to the first
// item.
void TXTrackPoint::SelectMoveInfo(float speed) {
  TargetSpeed = speed;
  // While CorrectInterval is off, a speed step already held is kept and only TargetSpeed changes.
  if (!CorrectInterval && CurrentMoveInfo) return;
  const TXTrackPointPreset* preset = CurrentPreset.Get();
  if (!preset || !preset->HasItems()) {
    CurrentMoveInfo = nullptr;
    return;
  }
  TXTrackPointMoveInfo* chosen = preset->GetItem(0);
  for (int32_t i = 0; i < preset->GetCount(); ++i)
    if (preset->GetItem(i)->MoveStep <= speed) chosen = preset->GetItem(i);
  CurrentMoveInfo = chosen;
}

void TXTrackPoint::SetCurrentPreset(TXTrackPointPreset* preset) {
  NewPreset = nullptr;
  // A waiting preset is dropped even for a follower, but its current preset is not replaced.
  if (FollowTheFlagman >= 0) return;
  TXTrackPointPreset* current = CurrentPreset.Get();
  if (preset != current && preset && current) {
    // The speed step keeps its position from one preset to the next, so the third step of the old
    // becomes the third of the new. If there is none at that position, the first is used.
    const int32_t position = CurrentMoveInfo ? current->IndexOfItem(CurrentMoveInfo.Get()) : -1;
    TXTrackPointMoveInfo* same = preset->GetItem(position);
    CurrentMoveInfo = same ? same : preset->GetItem(0);
  }
  CurrentPreset = preset;
  if (preset) {
    MoveStep = std::clamp(MoveStep, preset->MinMoveStep, std::max(preset->MinMoveStep, preset->MaxMoveStep));
    // Reached without a speed step when this is the first preset or the run has been reset.
    if (!CurrentMoveInfo) SelectMoveInfo(TargetSpeed);
  }
  UpdateAnimationHook();
}

// A change asked for in the middle of an animation phase waits in NewPreset; otherwise it is made
// at once. Null only withdraws a waiting preset and leaves the current one in use.
void TXTrackPoint::SetNewPreset(TXTrackPointPreset* preset) {
  if (preset == CurrentPreset.Get() || FollowTheFlagman >= 0) return;
  if (!preset || (CurrentPreset && GetActiveMovementMode() != mmNone && AnimPhase != 0))
    NewPreset = preset;
  else
    SetCurrentPreset(preset);
}

// The pointer is cleared even where there is no wall cell service, so a second call does nothing.
void TXTrackPoint::ReleaseActiveWallCell() {
  if (!ActiveWallCell) return;
  TXCastleWallCell* cell = ActiveWallCell;
  if (TXWallCellService* walls = WallCellService()) walls->ReleaseWallCell(cell);
  ActiveWallCell = nullptr;
}

// Only members of a group can be held back; without an owner or a group the answer is false.
bool TXTrackPoint::MovementHeldBack() const { return FOwner && Group() && !FOwner->TrackProgressAllowed(); }

// Starts or stops movement. Nothing happens when the mode is unchanged or the owner is held back,
// so a caller that depends on the change must read the mode afterwards.
void TXTrackPoint::SetMovementMode(TXMovementMode mode) {
  if (mode == FMovementMode || MovementHeldBack()) return;
  // Lets SelectMoveInfo choose a new speed step even when one is held.
  CorrectInterval = true;
  if (FOwner)
    if (TXLODProxyActor* proxy = FOwner->GetProxyActor()) proxy->SpeedFactor = 1.0f;
  // The group counts its moving members from the mode held before the change.
  if (TXGroupLink* group = Group()) group->MemberMovementChanged(FOwner, mode != mmNone);
  FMovementMode = mode;
  // Group() is null without an owner, so FOwner needs no test of its own here.
  if (Group()) FOwner->RecordTrackProgress();
  const TXProjectService* project = OwnerProject();
  // With a new time of 10.0 and a last step at 9.75, t is 0.25 and a movement that starts now
  // begins with a TimeRemainder of -0.25.
  const double t = (project ? project->GetNewTime() : 0.0) - (FOwner ? FOwner->GetLastProgressTime() : 0.0);

  if (mode == mmNone) {
    if (WantWallCell) {
      TXWallCellService* walls = WallCellService();
      // The comparison is strict: an owner 0.19 away takes the cell, one at the full distance does
      // not. WantWallCell stays set in either case.
      if (walls && PlanarDistance(OwnerPosition(), walls->GetWallCellPosition(WantWallCell)) < cWallCellOccupyDistance) {
        ActiveWallCell = WantWallCell;
        walls->SetWallCellOccupant(ActiveWallCell, FOwner);
      }
    }
    UpdateAnimationHook();
    ResetPresetRun();
    // Has to follow the reset: a speed step still held would be kept instead of being chosen again
    // for TargetSpeed.
    RefreshPreset();
    if (FollowTheFlagman >= 0) AnimationNameStand = FollowAnimStand;
    // SetTargetRotatingMode stores its mode before it stops the movement, so this test keeps the
    // stand animation from starting just before a turn.
    if (!AnimationNameStand.empty() && FTargetRotatingMode == trmNone) PlayAnimation(AnimationNameStand);
    return;
  }

  // The owner is about to leave, so its cell must be free for others before the movement begins.
  ReleaseActiveWallCell();
  UpdateTarget();
  ResetPresetRun();
  // The time since the owner's last step is not moved again.
  TimeRemainder = float(-t);
  // FMovementMode is already set at this point, so ending the turn does not start the stand
  // animation.
  SetTargetRotatingMode(trmNone);
  if (FollowTheFlagman >= 0) AnimationNameMove = FollowAnimMove;
  if (!AnimationNameMove.empty()) PlayAnimation(AnimationNameMove);
  RefreshPreset();
  StartPresetMovement();
}

// Unlike SetSpeed this does not clamp to the preset's range, and it records the value in
// NormalMoveStep, which SetSpeed leaves alone.
void TXTrackPoint::SetMoveStep(float v) {
  MoveStep = v;
  NormalMoveStep = v;
}

// Turning and moving exclude each other: a turn stops the movement here, and SetMovementMode ends
// the turn. Each stores its own mode before calling the other, so the calls do not go round in
// circles.
void TXTrackPoint::SetTargetRotatingMode(TXTargetRotatingMode mode) {
  if (mode == FTargetRotatingMode) return;
  FTargetRotatingMode = mode;
  CorrectInterval = true;
  TXLODProxyActor* proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
  if (proxy) proxy->SpeedFactor = 1.0f;
  if (TurnCycles < 1) TurnCycles = 1;
  if (mode == trmNone) {
    TurnCycles = 1;
    if (!AnimationNameStand.empty() && FMovementMode == mmNone) {
      if (OnStatePresetSwitchReached.empty() && proxy) PlayAnimationIndex(proxy->AnimationIndex, false);
      PlayAnimation(AnimationNameStand);
    }
    return;
  }
  SetMovementMode(mmNone);
  if (!AnimationNameMove.empty()) PlayAnimation(AnimationNameMove);
  if (!FOwner) return;
  const TAffineVector w = RotatingDirection();
  const TAffineVector f = GroundFacing();
  // Rounding can push the cosine of nearly parallel directions just past 1, for which acos gives
  // no number.
  const double c = std::clamp(double(VectorAngleCosine(w, f)), -1.0, 1.0);
  // The angle carries no side and lies between 0 and 180 degrees; a cosine of 0 gives 90.
  TurnAngle = float(RadToDegExt(std::acos(c)));
  if (!AnimationNameMove.empty()) {
    // Switched off again after the stop above, so that SelectMoveInfo keeps a held speed step
    // while an animated turn runs.
    CorrectInterval = false;
    if (proxy) proxy->SpeedFactor = 1.0f;
  }
}

// The plain pointer is given out only while the reference beside it still holds a component, so
// read the target through this method and not from the field.
TXTrackPointOwner* TXTrackPoint::GetTargetObject() const { return FTargetObjectRef ? FTargetObject : nullptr; }

// An object that is not a TComponent cannot be referred to by FTargetObjectRef and is therefore
// stored as none.
void TXTrackPoint::SetTargetObject(TXTrackPointOwner* object) {
  TComponent* component = dynamic_cast<TComponent*>(object);
  FTargetObject = component ? object : nullptr;
  FTargetObjectRef = component;
}

// ---- Animations ------------------------------------------------------------------------------

void TXTrackPoint::SetUseAnimationCycles(bool value) {
  Options = value ? uint8_t(Options | cTrackPointUseAnimationCycles) : uint8_t(Options & ~cTrackPointUseAnimationCycles);
}

// The bit is kept inverted: set, it turns the raycast off, so an Options byte of 0 has it on.
void TXTrackPoint::SetRaycastArrow(bool value) {
  Options = value ? uint8_t(Options & ~cTrackPointNoRaycastArrow) : uint8_t(Options | cTrackPointNoRaycastArrow);
}

// Wraps each animation switch made below. The caller must have checked FOwner, which is used here
// without a test.
template <class TSwitch>
void TXTrackPoint::SwitchAnimation(bool cycles, TSwitch&& doSwitch) {
  TXLODProxyActor* proxy = FOwner->GetProxyActor();
  if (!CurrentPreset || !proxy) {
    doSwitch();
    return;
  }
  // With a preset the pending blend is completed first and the switch itself does not blend; a
  // cycles switch keeps the blend frames as they were.
  proxy->ApplyQueuedAnimation();
  const bool blend = proxy->BlendOnSwitch;
  int32_t current = 0, start = 0, end = 0;
  if (cycles) proxy->GetBlend(current, start, end);
  proxy->BlendOnSwitch = false;
  doSwitch();
  // The switch may leave the owner with another proxy actor, so the saved settings go back only if
  // it is still the same one.
  if (TXLODProxyActor* after = FOwner ? FOwner->GetProxyActor() : nullptr; after == proxy) {
    proxy->BlendOnSwitch = blend;
    if (cycles) proxy->SetBlend(current, start, end);
  }
}

// The cycles option decides the route. With it on but no controller, nothing is played; there is
// no fallback to a frame animation.
void TXTrackPoint::PlayAnimation(const std::string& name) {
  if (!FOwner) return;
  if (GetUseAnimationCycles()) {
    TXAnimationController* controller = Controller();
    if (!controller) return;
    SwitchAnimation(true, [&] {
      controller->SwitchToTreeAnimationCycles(name, acsaDefault, acsaDefault, acsaDefault, acsaDefault);
    });
    return;
  }
  SwitchAnimation(false, [&] { FOwner->SetFrameAnimation(name, false, !CurrentPreset); });
}

// Plays a frame animation whatever the cycles option says.
void TXTrackPoint::PlayAnimationIndex(int32_t index, bool randomFrame) {
  if (!FOwner) return;
  SwitchAnimation(false, [&] { FOwner->SetFrameAnimationIndex(index, randomFrame, !CurrentPreset); });
}

// Goes straight to the controller and past the cycles option, so without a controller it does
// nothing.
void TXTrackPoint::PlayFrameAnimation(const std::string& name, bool randomFrame) {
  TXAnimationController* controller = Controller();
  if (!FOwner || !controller) return;
  SwitchAnimation(false, [&] { controller->SwitchToFrameAnimation(name, randomFrame, !CurrentPreset); });
}

void TXTrackPoint::PlayFrameAnimationIndex(int32_t index, bool randomFrame) {
  TXAnimationController* controller = Controller();
  if (!FOwner || !controller) return;
  SwitchAnimation(false, [&] { controller->SwitchToFrameAnimationIndex(index, randomFrame, !CurrentPreset); });
}

// The name of the cycles is given only when the option is on and the controller has cycles set;
// otherwise the proxy actor's animation is named, or nothing without one.
std::string TXTrackPoint::GetCurrentAnimationName() const {
  if (GetUseAnimationCycles())
    if (const TXAnimationController* controller = Controller(); controller && controller->GetCycles())
      return controller->GetCyclesName();
  TXLODProxyActor* proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
  return proxy ? proxy->GetAnimationName() : std::string();
}

// ---- State names -----------------------------------------------------------------------------

void TXTrackPoint::SetOnStateEndPointReached(const std::string& name) {
  FOnStateEndPointReached = name;
  // The cached index belongs to the old name, and -1 makes GetEndPointStateIndex look the new one
  // up.
  FEndPointStateIndex = -1;
}

void TXTrackPoint::SetOnStateCollectingPointReached(const std::string& name) {
  FOnStateCollectingPointReached = name;
  FCollectingPointStateIndex = -1;
}

// Looked up on first use and then kept until the name is set again. Without an owner or a state
// machine it stays negative, so a later call tries once more.
int32_t TXTrackPoint::GetEndPointStateIndex() {
  if (FEndPointStateIndex < 0 && FOwner)
    if (TXStateMachine* machine = FOwner->GetStateMachine()) FEndPointStateIndex = machine->IndexOfState(FOnStateEndPointReached);
  return FEndPointStateIndex;
}

int32_t TXTrackPoint::GetCollectingPointStateIndex() {
  if (FCollectingPointStateIndex < 0 && FOwner)
    if (TXStateMachine* machine = FOwner->GetStateMachine())
      FCollectingPointStateIndex = machine->IndexOfState(FOnStateCollectingPointReached);
  return FCollectingPointStateIndex;
}

// ---- Follow points and wall cells ------------------------------------------------------------

void TXTrackPoint::AddFollowPoint(const TAffineVector& v) {
  // The list is made on first use, so a track point that is given no follow points carries none.
  // The points are in the owner's local space.
  if (!FFollowPoints) FFollowPoints = std::make_unique<std::vector<TAffineVector>>();
  FFollowPoints->push_back(v);
}

void TXTrackPoint::ClearFollowPoints() {
  if (FFollowPoints) FFollowPoints->clear();
}

// An index without a follow point gives the owner's own origin in world space. Followers get their
// target from here in UpdateTarget, so they then head for the flagman itself.
TAffineVector TXTrackPoint::GetFollowPointWorld(int32_t index) const {
  TAffineVector v{0, 0, 0};
  if (index >= 0 && index < GetFollowPointCount()) v = (*FFollowPoints)[size_t(index)];
  return FOwner ? FOwner->LocalToWorld(v) : v;
}

// Wanting another cell gives up the occupied one at once, while clearing the wish with null keeps
// it.
void TXTrackPoint::SetWantWallCell(TXCastleWallCell* cell) {
  if (ActiveWallCell && cell) ReleaseActiveWallCell();
  WantWallCell = cell;
}

// ---- Copy ------------------------------------------------------------------------------------

void TXTrackPoint::Assign(const TXTrackPoint* source) {
  // Copying onto itself must stop here, as ClearPoints would empty the source. The owner, the
  // presets and run values such as CurrentSpeed are not copied, and neither Target nor the
  // animation hook is refreshed.
  if (!source || source == this) return;
  Visible = source->Visible;
  // The copy takes records of its own, so that clearing either path leaves the other intact.
  ClearPoints();
  FPoints.reserve(source->FPoints.size());
  for (const TXTrackPointPointInfo* from : source->FPoints) {
    TXTrackPointPointInfo* info = TakeTrackPointPointInfo();
    *info = *from;
    FPoints.push_back(info);
  }
  MoveStepInterval = source->MoveStepInterval;
  MoveStep = source->MoveStep;
  TurnStepInterval = source->TurnStepInterval;
  TurnStep = source->TurnStep;
  EpsilonDistance = source->EpsilonDistance;
  EpsilonAngle = source->EpsilonAngle;
  FCurrentPointIndex = source->FCurrentPointIndex;
  FMovementMode = source->FMovementMode;
  Options = source->Options;
  AnimationNameMove = source->AnimationNameMove;
  AnimationNameStand = source->AnimationNameStand;
  DistanceToPoint = source->DistanceToPoint;
  OnStatePointChanged = source->OnStatePointChanged;
  FOnStateEndPointReached = source->FOnStateEndPointReached;
  OnStateStartPointReached = source->OnStateStartPointReached;
  OnStateDistanceToPoint = source->OnStateDistanceToPoint;
  FOnStateCollectingPointReached = source->FOnStateCollectingPointReached;
  OnStateExtPointReached = source->OnStateExtPointReached;
  OnStateDirectionReached = source->OnStateDirectionReached;
  OnStateArrowTargetReached = source->OnStateArrowTargetReached;
  FEndPointStateIndex = source->FEndPointStateIndex;
  FCollectingPointStateIndex = source->FCollectingPointStateIndex;
  // The pointer and its reference must be copied as a pair, since GetTargetObject trusts the one
  // only through the other.
  FTargetObject = source->FTargetObject;
  FTargetObjectRef = source->FTargetObjectRef;
  FTargetRotatingMode = source->FTargetRotatingMode;
  RotatingTargetVector = source->RotatingTargetVector;
  RotatingTargetCoords = source->RotatingTargetCoords;
  FExtPointEnabled = source->FExtPointEnabled;
  FExtPoint = source->FExtPoint;
  PathTag = source->PathTag;
  Fly = source->Fly;
  ArrowStart = source->ArrowStart;
  ArrowTarget = source->ArrowTarget;
  ArrowDirection = source->ArrowDirection;
  ArrowAngle = source->ArrowAngle;
  ArrowSpeed = source->ArrowSpeed;
  ArrowSpeedFactor = source->ArrowSpeedFactor;
  ArrowReserved = source->ArrowReserved;
  ArrowTime = source->ArrowTime;
  ArrowTargetEpsilonDistance = source->ArrowTargetEpsilonDistance;
  FollowTheFlagman = source->FollowTheFlagman;
}

// ---- Record ----------------------------------------------------------------------------------

void TXTrackPoint::SaveToStream(TStream* stream) const {
  // Fields carry no names or offsets, so their order is the format. FollowTheFlagman, the target
  // object and the wall cells are not part of the record, and neither is Target, which loading
  // works out again.
  if (!stream) return;
  TXPropertyWriter w(*stream);
  w.Count(FPoints.size());
  for (const TXTrackPointPointInfo* p : FPoints) w.Vector(p->Position);
  w.Int(MoveStepInterval);
  w.Single(MoveStep);
  w.Int(TurnStepInterval);
  w.Single(TurnStep);
  w.String(AnimationNameMove);
  w.String(AnimationNameStand);
  w.Int(FCurrentPointIndex);
  w.Byte(FMovementMode);
  w.Single(EpsilonDistance);
  w.Single(EpsilonAngle);
  w.Byte(Options);
  w.String(OnStatePointChanged);
  w.String(FOnStateEndPointReached);
  w.String(OnStateStartPointReached);
  w.String(FOnStateCollectingPointReached);
  w.String(OnStateDistanceToPoint);
  w.Int(cExtPointMarker);
  w.String(OnStateExtPointReached);
  w.Bool(FExtPointEnabled);
  w.Vector(FExtPoint);
  w.Single(DistanceToPoint);
  w.Bool(Visible);
  w.Byte(FTargetRotatingMode);
  w.Vector(RotatingTargetVector);
  w.Vector(RotatingTargetCoords);
  w.String(OnStateDirectionReached);
  w.Bool(Fly);
  w.Vector(ArrowStart);
  w.Vector(ArrowTarget);
  w.Vector(ArrowDirection);
  w.Single(ArrowAngle);
  w.Single(ArrowSpeed);
  w.Single(ArrowSpeedFactor);
  w.Single(ArrowReserved);
  w.Single(ArrowTime);
  w.Single(ArrowTargetEpsilonDistance);
  w.String(OnStateArrowTargetReached);
  w.Int(cPresetBlockMarker);
  // Written without a count: the number of points at the start of the record sets how many follow.
  for (const TXTrackPointPointInfo* p : FPoints) w.Int(p->CollectingIndex);
  // Presets are stored by name and their speed steps by position in the current preset.
  const TXTrackPointPreset* preset = CurrentPreset.Get();
  w.String(preset ? preset->Name() : std::string());
  // -1 stands for no speed step.
  w.Int(preset && PlayedMoveInfo ? preset->IndexOfItem(PlayedMoveInfo.Get()) : -1);
  w.Int(preset && CurrentMoveInfo ? preset->IndexOfItem(CurrentMoveInfo.Get()) : -1);
  w.String(NewPreset ? NewPreset->Name() : std::string());
  w.Single(CurrentSpeed);
  w.Single(DistanceToEnd);
  w.Single(DistanceToAlign);
  w.Byte(AnimPhase);
  w.Byte(AnimPhaseState);
  w.Byte(MovePhase);
  w.Bool(ScheduledProgress);
  w.Bool(CorrectInterval);
  w.Single(TargetSpeed);
  w.Single(NormalMoveStep);
  w.Bool(AlignmentToFlagman);
  w.Bool(GroupSlowed);
  w.String(OnStatePresetSwitchReached);
  w.String(PresetFBAnimation);
  w.Single(TurnAngle);
  w.Int(TurnCycles);
  w.Single(TimeRemainder);
  w.Int(PathTag);
  w.Int(cRecordVersion);
  w.Bool(SkipPoints);
  w.Single(SkipFactor);
  w.Single(SkipEpsilon);
  w.Int(SkipQuadTree);
  // The reserved field, which ReadRecord reads and drops.
  w.Int(0);
  for (const TXTrackPointPointInfo* p : FPoints) w.Byte(p->Tag);
}

// Copies what a record holds apart from the points. LoadFromStream uses it both ways, to prepare
// the scratch track point and to take the result over, so a record field left out here would be
// read and then lost.
void TXTrackPoint::CopyRecordFields(const TXTrackPoint& from) {
  MoveStepInterval = from.MoveStepInterval;
  MoveStep = from.MoveStep;
  TurnStepInterval = from.TurnStepInterval;
  TurnStep = from.TurnStep;
  AnimationNameMove = from.AnimationNameMove;
  AnimationNameStand = from.AnimationNameStand;
  FCurrentPointIndex = from.FCurrentPointIndex;
  FMovementMode = from.FMovementMode;
  EpsilonDistance = from.EpsilonDistance;
  EpsilonAngle = from.EpsilonAngle;
  Options = from.Options;
  OnStatePointChanged = from.OnStatePointChanged;
  // Set through the method so that the cached state index is dropped along with the old name.
  SetOnStateEndPointReached(from.FOnStateEndPointReached);
  OnStateStartPointReached = from.OnStateStartPointReached;
  SetOnStateCollectingPointReached(from.FOnStateCollectingPointReached);
  OnStateDistanceToPoint = from.OnStateDistanceToPoint;
  OnStateExtPointReached = from.OnStateExtPointReached;
  FExtPointEnabled = from.FExtPointEnabled;
  FExtPoint = from.FExtPoint;
  DistanceToPoint = from.DistanceToPoint;
  Visible = from.Visible;
  FTargetRotatingMode = from.FTargetRotatingMode;
  RotatingTargetVector = from.RotatingTargetVector;
  RotatingTargetCoords = from.RotatingTargetCoords;
  OnStateDirectionReached = from.OnStateDirectionReached;
  Fly = from.Fly;
  ArrowStart = from.ArrowStart;
  ArrowTarget = from.ArrowTarget;
  ArrowDirection = from.ArrowDirection;
  ArrowAngle = from.ArrowAngle;
  ArrowSpeed = from.ArrowSpeed;
  ArrowSpeedFactor = from.ArrowSpeedFactor;
  ArrowReserved = from.ArrowReserved;
  ArrowTime = from.ArrowTime;
  ArrowTargetEpsilonDistance = from.ArrowTargetEpsilonDistance;
  OnStateArrowTargetReached = from.OnStateArrowTargetReached;
  CurrentPreset = from.CurrentPreset;
  PlayedMoveInfo = from.PlayedMoveInfo;
  CurrentMoveInfo = from.CurrentMoveInfo;
  NewPreset = from.NewPreset;
  CurrentSpeed = from.CurrentSpeed;
  DistanceToEnd = from.DistanceToEnd;
  DistanceToAlign = from.DistanceToAlign;
  AnimPhase = from.AnimPhase;
  AnimPhaseState = from.AnimPhaseState;
  MovePhase = from.MovePhase;
  ScheduledProgress = from.ScheduledProgress;
  CorrectInterval = from.CorrectInterval;
  TargetSpeed = from.TargetSpeed;
  NormalMoveStep = from.NormalMoveStep;
  AlignmentToFlagman = from.AlignmentToFlagman;
  GroupSlowed = from.GroupSlowed;
  OnStatePresetSwitchReached = from.OnStatePresetSwitchReached;
  PresetFBAnimation = from.PresetFBAnimation;
  TurnAngle = from.TurnAngle;
  TurnCycles = from.TurnCycles;
  TimeRemainder = from.TimeRemainder;
  PathTag = from.PathTag;
  SkipPoints = from.SkipPoints;
  SkipFactor = from.SkipFactor;
  SkipEpsilon = from.SkipEpsilon;
  SkipQuadTree = from.SkipQuadTree;
}

void TXTrackPoint::LoadFromStream(TStream* stream) {
  if (!stream) return;
  // The record is read into a scratch track point that starts with the present values (which the
  // blocks an older record lacks keep); only a whole record is taken over.
  TXTrackPoint t(nullptr);
  t.CopyRecordFields(*this);
  // A bad record raises here, before the swap, so this track point keeps its path and fields.
  t.ReadRecord(*stream);
  // The scratch track point returns the old records to the pool when it goes.
  FPoints.swap(t.FPoints);
  CopyRecordFields(t);
  // Puts the scratch track point at rest, so that its destructor has no movement to end.
  t.FMovementMode = mmNone;
  UpdateAnimationHook();
  // Must come after both the points and the index have been taken over, as the target is worked
  // out from them.
  UpdateTarget();
}

namespace {

// Passes over a track point record straight from its bytes: the skip of every object that uses
// the shared track point. It only tells whether the whole record fits; where it does not, the
// record is skipped again through the property reader, which fails and reports as loading does.
class TRecordScan {
public:
  // Keeps pointers into the caller's bytes, which must stay in place while the scan runs.
  TRecordScan(const uint8_t* AAt, size_t ASize) : FAt(AAt), FEnd(AAt + ASize) {}
  bool Failed() const { return FFailed; }
  size_t Consumed(const uint8_t* AStart) const { return size_t(FAt - AStart); }
  void Skip(size_t ACount) {
    if (Fits(ACount)) FAt += ACount;
  }
  int32_t Int() {
    if (!Fits(4)) return 0;
    const int32_t v = GetLEInt32(FAt);
    FAt += 4;
    return v;
  }
  // A negative length turns into a huge unsigned one, -1 into 4294967295, and so fails to fit.
  void SkipString() { Skip(uint32_t(Int())); }
  // Valid values run from 0 to ACount - 1; the byte is consumed even when it is out of range.
  void Ordinal(size_t ACount) {
    if (Fits(1) && *FAt++ >= ACount) FFailed = true;
  }
  int32_t Count(size_t AMinEntrySize) {
    const int32_t n = Int();
    // Fits(0) asks whether an earlier read has failed. Dividing the rest avoids an overflowing
    // product: 100 bytes left and entries of 12 allow a count of 8 at most.
    if (n < 0 || !Fits(0) || uint64_t(n) > size_t(FEnd - FAt) / AMinEntrySize) {
      FFailed = true;
      return 0;
    }
    return n;
  }

private:
  // Failure sticks: after it nothing advances and numbers read as 0, so SkipRecordFields can run
  // to its end without checking each step.
  bool Fits(size_t ACount) {
    if (FFailed || ACount > size_t(FEnd - FAt)) FFailed = true;
    return !FFailed;
  }
  const uint8_t* FAt;
  const uint8_t* FEnd;
  bool FFailed = false;
};

// The fields of ReadRecord in its order, runs of fixed size passed over at once: only counts,
// string lengths, the enumerations and the block markers are looked at. A run that does not fit
// fails as the fields in it would, and a failed record raises before anything is kept, so where
// within the record it fails does not matter.
template <class TCursor>
void SkipRecordFields(TCursor& r) {
  // Three floats to a point, the same entry size that ReadRecord gives for its count.
  const int32_t points = r.Count(3 * sizeof(float));
  r.Skip(size_t(points) * 3 * sizeof(float));
  r.Skip(16);  // the move and turn steps and intervals
  r.SkipString();
  r.SkipString();
  r.Skip(4);  // the current point
  r.Ordinal(std::size(cXMovementModeNames));
  r.Skip(9);  // the two epsilons and the options
  // The state names for a changed point, the end, the start, the collecting point and the distance
  // to the point.
  for (int i = 0; i < 5; ++i) r.SkipString();
  if (r.Int() != 0) {
    r.SkipString();
    r.Skip(1 + 12);  // the external point's switch and position
  }
  r.Skip(5);  // the distance to the point and the visibility
  r.Ordinal(std::size(cXTargetRotatingModeNames));
  r.Skip(24);  // the rotating target's vector and coordinates
  r.SkipString();
  r.Skip(1 + 3 * 12 + 6 * 4);  // the flight switch and the arrow
  r.SkipString();
  if (r.Int() == 1) {
    r.Skip(size_t(points) * 4);  // the collecting indexes
    r.SkipString();
    r.Skip(8);  // the played and current speed steps
    r.SkipString();
    // Three singles make 12, three phase bytes and two switches 5, two more singles 8 and two last
    // switches 2, so 27 bytes in all.
    r.Skip(12 + 5 + 8 + 2);  // the speeds, distances, phases and switches
    r.SkipString();
    r.SkipString();
    r.Skip(8);  // the turn angle and cycles
  }
  // These follow with or without the preset block, so they stand outside the test.
  r.Skip(8);  // the time remainder and the path tag
  const int32_t version = r.Int();
  if (version > 0) r.Skip(1 + 4 + 4 + 4 + 4);  // the skip settings and a reserved field
  if (version > 1) r.Skip(size_t(points));  // the point tags
}

}  // namespace

void TXTrackPoint::SkipRecord(TStream& stream) {
  {
    // Only looks at the bytes ahead. The stream is moved after the scan has succeeded, so a failed
    // scan leaves the property reader to start from the beginning of the record.
    TKVRBoundedReader in(stream);
    const std::string_view bytes = in.Peek(in.Remaining());
    const auto* start = reinterpret_cast<const uint8_t*>(bytes.data());
    TRecordScan scan(start, bytes.size());
    SkipRecordFields(scan);
    if (!scan.Failed()) {
      in.Skip(scan.Consumed(start));
      // Leaves the stream just behind the record, where the next read has to begin.
      in.SeekStreamToCursor();
      return;
    }
  }
  TXPropertyReader r(stream);
  SkipRecordFields(r);
  r.Finish("track point");
}

// Expects an empty path, because the points are appended. LoadFromStream calls it on a fresh
// scratch track point, whose other fields hold the values to keep where a block is absent.
void TXTrackPoint::ReadRecord(TStream& stream) {
  TXPropertyReader r(stream);
  const int32_t count = r.Count(3 * sizeof(float));
  for (int32_t i = 0; i < count; ++i) AddPoint(r.Vector());
  MoveStepInterval = r.Int();
  MoveStep = r.Single();
  TurnStepInterval = r.Int();
  TurnStep = r.Single();
  AnimationNameMove = r.String();
  AnimationNameStand = r.String();
  FCurrentPointIndex = r.Int();
  // An ordinal is checked against the number of mode names before the cast, so a stray byte does
  // not become a mode.
  FMovementMode = TXMovementMode(r.Ordinal(std::size(cXMovementModeNames)));
  EpsilonDistance = r.Single();
  EpsilonAngle = r.Single();
  Options = r.Byte();
  OnStatePointChanged = r.String();
  SetOnStateEndPointReached(r.String());
  OnStateStartPointReached = r.String();
  SetOnStateCollectingPointReached(r.String());
  OnStateDistanceToPoint = r.String();
  if (r.Int() != 0) {
    OnStateExtPointReached = r.String();
    FExtPointEnabled = r.Bool();
    FExtPoint = r.Vector();
  }
  DistanceToPoint = r.Single();
  Visible = r.Bool();
  FTargetRotatingMode = TXTargetRotatingMode(r.Ordinal(std::size(cXTargetRotatingModeNames)));
  RotatingTargetVector = r.Vector();
  RotatingTargetCoords = r.Vector();
  OnStateDirectionReached = r.String();
  Fly = r.Bool();
  ArrowStart = r.Vector();
  ArrowTarget = r.Vector();
  ArrowDirection = r.Vector();
  ArrowAngle = r.Single();
  ArrowSpeed = r.Single();
  ArrowSpeedFactor = r.Single();
  ArrowReserved = r.Single();
  ArrowTime = r.Single();
  ArrowTargetEpsilonDistance = r.Single();
  OnStateArrowTargetReached = r.String();
  if (r.Int() == 1) {
    for (TXTrackPointPointInfo* p : FPoints) p->CollectingIndex = r.Int();
    // The presets by name in the resource set's library (a name it lacks reads as none), their
    // speed steps by position in the current preset.
    const std::string currentName = r.String();
    // All four values are read before any lookup, since the new preset's name comes after the two
    // positions in the record.
    const int32_t played = r.Int();
    const int32_t current = r.Int();
    const std::string newName = r.String();
    const TXProjectService* project = OwnerProject();
    const TXTrackPointLibrary* library = project ? project->GetTrackPointLibrary() : nullptr;
    TXTrackPointPreset* preset = library && !currentName.empty() ? library->FindPreset(currentName) : nullptr;
    CurrentPreset = preset;
    // The positions mean something only within the preset found by name; without it both speed
    // steps are none.
    PlayedMoveInfo = preset ? preset->GetItem(played) : nullptr;
    CurrentMoveInfo = preset ? preset->GetItem(current) : nullptr;
    NewPreset = library && !newName.empty() ? library->FindPreset(newName) : nullptr;
    CurrentSpeed = r.Single();
    DistanceToEnd = r.Single();
    DistanceToAlign = r.Single();
    AnimPhase = r.Byte();
    AnimPhaseState = r.Byte();
    MovePhase = r.Byte();
    ScheduledProgress = r.Bool();
    CorrectInterval = r.Bool();
    TargetSpeed = r.Single();
    NormalMoveStep = r.Single();
    AlignmentToFlagman = r.Bool();
    GroupSlowed = r.Bool();
    OnStatePresetSwitchReached = r.String();
    PresetFBAnimation = r.String();
    TurnAngle = r.Single();
    TurnCycles = r.Int();
  }
  TimeRemainder = r.Single();
  PathTag = r.Int();
  const int32_t version = r.Int();
  // A record of version 0 ends here, and the skip settings copied in beforehand stay in force.
  if (version > 0) {
    SkipPoints = r.Bool();
    SkipFactor = r.Single();
    SkipEpsilon = r.Single();
    SkipQuadTree = r.Int();
    (void)r.Int();  // reserved
  }
  // Tags come last and without a count, one byte to each point read at the start.
  if (version > 1)
    for (TXTrackPointPointInfo* p : FPoints) p->Tag = r.Byte();
  // LoadFromStream takes nothing over until this has passed.
  r.Finish("track point");
}

}  // namespace kvr
