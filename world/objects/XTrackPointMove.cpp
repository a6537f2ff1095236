// The per-tick motion of a track point without a movement preset: turning toward the target and
// moving forward, point arrivals by movement mode, following the group's flagman, path smoothing
// against the collision grid and the target correction after a push off a wall; then turning in
// place toward a rotating target and the projectile flight.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "script/logic/XDateTimeManager.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

constexpr float cTimeEpsilon = 1e-5f;
constexpr double cGravity = 9.8;

float& AddTraceDistSlot() {
  static float distance = 0;
  return distance;
}

TAffineVector Flat(const TAffineVector& v) { return {v.X, 0, v.Z}; }

bool NearlyNull(const TAffineVector& v) {
  return std::fabs(v.X) <= 1e-5f && std::fabs(v.Y) <= 1e-5f && std::fabs(v.Z) <= 1e-5f;
}

// The movers' per-pass geometry, inline: the cosine of the angle between two vectors (as
// VectorAngleCosine gives it) clamped to [-1, 1], and the ground distance (as PlanarDistance).
inline double ClampedCosine(const TAffineVector& a, const TAffineVector& b) {
  const double dot = double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
  const double na = double(a.X) * a.X + double(a.Y) * a.Y + double(a.Z) * a.Z;
  const double nb = double(b.X) * b.X + double(b.Y) * b.Y + double(b.Z) * b.Z;
  return std::clamp(dot / std::sqrt(na * nb), -1.0, 1.0);
}

inline double GroundDistance2(const TAffineVector& a, const TAffineVector& b) {
  const double dx = double(a.X) - b.X, dz = double(a.Z) - b.Z;
  return dx * dx + dz * dz;
}

inline float GroundDistance(const TAffineVector& a, const TAffineVector& b) {
  return float(std::sqrt(GroundDistance2(a, b)));
}

// Whether the ground distance of the square (as GroundDistance gives it) is above the limit or
// below it. Most passes are far from every limit: a square clearly above the limit's decides
// without the root (a float root is within 6e-8 of the exact one, far inside the margin).
constexpr double cRootMargin = 1 + 1e-6;

inline bool RootAbove(double square, double limit) {
  if (limit >= 0 && square > limit * limit * cRootMargin) return true;
  return double(float(std::sqrt(square))) > limit;
}

inline bool RootBelow(double square, double limit) {
  if (limit >= 0 && square > limit * limit * cRootMargin) return false;
  return double(float(std::sqrt(square))) < limit;
}

// AffineVectorSubtract and AffineVectorCombine, inline.
inline TAffineVector Difference(const TAffineVector& a, const TAffineVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

inline TAffineVector Along(const TAffineVector& a, const TAffineVector& b, float f) {
  return {float(double(a.X) + double(b.X) * f), float(double(a.Y) + double(b.Y) * f),
          float(double(a.Z) + double(b.Z) * f)};
}

// A facing on the ground: (1, 0, 0) when it has none.
inline TAffineVector GroundOf(const TAffineVector& facing) {
  const TAffineVector f = Flat(facing);
  return NearlyNull(f) ? TAffineVector{1, 0, 0} : f;
}

// +1 when the Y component of V x F is positive, else -1.
float TurnSign(const TAffineVector& v, const TAffineVector& f) {
  return double(v.Z) * f.X - double(v.X) * f.Z > 0 ? 1.0f : -1.0f;
}

// Units (or degrees) covered in the time at step per interval milliseconds; a non-positive interval
// covers nothing.
double StepIn(double time, float step, int32_t interval) {
  if (interval <= 0) return 0;
  return double(TrackPointTimeRate()) * time * 1000.0 * step / interval;
}

constexpr double cDegToRad = std::numbers::pi / 180, cRadToDeg = 180 / std::numbers::pi;

// v turned by the angle (radians) about the axis the way the maths library's rotation matrix turns
// it: a positive angle about Y turns X toward Z.
TAffineVector RotateAboutAxis(const TAffineVector& v, const TAffineVector& axis, double angle) {
  const double len2 = double(axis.X) * axis.X + double(axis.Y) * axis.Y + double(axis.Z) * axis.Z;
  // Turns are about the owner's unit Direction: its root is known.
  const double len = len2 == 1 ? 1 : std::sqrt(len2);
  if (len == 0) return v;
  const double kx = axis.X / len, ky = axis.Y / len, kz = axis.Z / len;
  const double c = std::cos(angle), s = -std::sin(angle);
  const double dot = kx * v.X + ky * v.Y + kz * v.Z;
  const double cx = ky * v.Z - kz * v.Y, cy = kz * v.X - kx * v.Z, cz = kx * v.Y - ky * v.X;
  return {float(v.X * c + cx * s + kx * dot * (1 - c)), float(v.Y * c + cy * s + ky * dot * (1 - c)),
          float(v.Z * c + cz * s + kz * dot * (1 - c))};
}

// Bounds that may come in either order.
float ClampBetween(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

float TrackPointTimeRate() { return TXDateTimeManager::GlobalIntervalFactor(); }
float GetTrackPointAddTraceDist() { return AddTraceDistSlot(); }
void SetTrackPointAddTraceDist(float distance) { AddTraceDistSlot() = distance; }

// ---- Shared steps ----------------------------------------------------------------------------

TAffineVector TXTrackPoint::GroundFacing() const {
  // Not normalised: its users take cosines and signs of it.
  return FOwner ? GroundOf(FOwner->GetTransformedVirtualDirection()) : TAffineVector{1, 0, 0};
}

TAffineVector TXTrackPoint::OwnerFacing() const {
  return FOwner ? FOwner->GetTransformedVirtualDirection() : TAffineVector{1, 0, 0};
}

void TXTrackPoint::TurnBy(float angle) {
  if (!FOwner || angle == 0 || !std::isfinite(angle)) return;
  const TAffineVector direction = FOwner->GetDirectionVector();
  const TAffineVector up = RotateAboutAxis(FOwner->GetUpVector(), direction, double(angle) * cDegToRad);
  FOwner->SetUpQuiet(up);
  const TAffineVector r = AffineVectorCrossProduct(direction, up);
  double h = -std::atan2(std::hypot(double(r.X), double(r.Y)), double(r.Z)) * cRadToDeg;
  if (r.X < 0) h = r.Y < 0 ? 180 - h : -180 - h;
  FOwner->SetRollAngleQuiet(float(h));
}

bool TXTrackPoint::TurnToVector(const TAffineVector& v, double time, float sign) {
  const TAffineVector f = GroundFacing();
  const TAffineVector w = NearlyNull(Flat(v)) ? f : Flat(v);
  const double a = std::acos(ClampedCosine(w, f)) * cRadToDeg;
  const double m = StepIn(time, TurnStep, TurnStepInterval);
  TurnBy(float(sign * std::min(m, a)));
  return m < a;
}

bool TXTrackPoint::TurnToTarget(double time, float sign) {
  return TurnToVector(AffineVectorSubtract(Target, OwnerPosition()), time, sign);
}

void TXTrackPoint::MoveForward(double& time) {
  const TAffineVector position = OwnerPosition();
  MoveForward(time, GroundDistance2(position, Target), position, OwnerFacing());
}

void TXTrackPoint::MoveForward(double& time, double distance2, const TAffineVector& position,
                               const TAffineVector& facing) {
  if (!FOwner) {
    time = 0;
    return;
  }
  const double s = StepIn(time, MoveStep, MoveStepInterval);
  if (RootBelow(distance2, s)) {
    const double d = float(std::sqrt(distance2));
    time *= 1 - d / s;
    FOwner->SetPositionQuiet({Target.X, 0, Target.Z});
  } else {
    time = 0;
    FOwner->SetPositionQuiet(Along(position, facing, float(s)));
  }
}

bool TXTrackPoint::SteerToTarget(double time, const TAffineVector& p, const TAffineVector& facing) {
  if (!FOwner) return false;
  const TAffineVector t = Flat(Target);
  const TAffineVector f = GroundOf(facing);
  TAffineVector v = Difference(t, p);
  if (NearlyNull(v)) v = f;
  // Facing the target to the precision of the stored axes (cosine 1 - 1e-9, the common case of a
  // straight leg) is told from the squares, without the root: nothing to turn.
  constexpr double cFacing = 1 - 1e-9, cFacingSquare = cFacing * cFacing * (1 + 1e-12);
  const double dot = double(v.X) * f.X + double(v.Y) * f.Y + double(v.Z) * f.Z;
  if (EpsilonAngle <= cFacing && dot > 0 &&
      dot * dot >= (double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z) *
                       (double(f.X) * f.X + double(f.Y) * f.Y + double(f.Z) * f.Z) * cFacingSquare)
    return false;
  const double c = ClampedCosine(v, f);
  const float sign = TurnSign(v, f);
  // Within EpsilonAngle, or with the target inside one of the two turning circles (which the
  // object cannot reach by turning while it moves), it faces the target at once.
  bool atOnce = c >= EpsilonAngle;
  if (!atOnce) {
    const double speed = MoveStepInterval > 0 ? double(MoveStep) / MoveStepInterval : 0;
    const double turn = TurnStepInterval > 0 ? double(TurnStep) * cDegToRad / TurnStepInterval : 0;
    if (turn > 0) {
      const double radius = speed / turn;
      const TAffineVector s = AffineVectorScale(AffineVectorNormalize(TAffineVector{-f.Z, 0, f.X}), float(radius));
      const double d1 = GroundDistance(t, AffineVectorAdd(p, s)) - EpsilonDistance;
      const double d2 = GroundDistance(t, AffineVectorSubtract(p, s)) - EpsilonDistance;
      atOnce = d1 < radius || d2 < radius;
    }
  }
  if (!atOnce) {
    TurnToTarget(time, sign);
    return true;
  }
  if (!(c < cFacing)) return false;
  TurnBy(float(sign * std::acos(c) * cRadToDeg));
  return true;
}

void TXTrackPoint::FinishMoves(bool moved) {
  if (!FOwner || !(moved || FOwner->HasPushMark())) return;
  if (FOwner->GetCollisionInertiaOn()) FOwner->ClearPusher();
  FOwner->CoordinatesChanged();
}

bool TXTrackPoint::ArriveByMode(bool pastEndStops) {
  const TFreeWatch watch(FFreeWatchers, {});
  const int32_t end = GetEndPointIndex();
  if (FMovementMode == mmDoTrackOnce && (FCurrentPointIndex == end || (pastEndStops && FCurrentPointIndex >= GetPointCount()))) {
    if (!StopAtEnd()) return false;
  } else if (FMovementMode == mmDoTrackListBounceForward && FCurrentPointIndex == end) {
    SetMovementMode(mmDoTrackListBounceBackward);
  } else if (FMovementMode == mmDoTrackListBounceBackward && FCurrentPointIndex == 0) {
    SetMovementMode(mmDoTrackListBounceForward);
  }
  return watch.OwnerAlive();
}

bool TXTrackPoint::StopAtEnd() {
  const TFreeWatch watch(FFreeWatchers, {});
  SetMovementMode(mmNone);
  if (!watch.OwnerAlive()) return false;
  if (FOwner && !FOnStateEndPointReached.empty()) {
    FOwner->ExecuteStateByIndex(GetEndPointStateIndex());
    if (!watch.OwnerAlive()) return false;
  }
  return true;
}

// ---- The movers ------------------------------------------------------------------------------

void TXTrackPoint::Progress(double dt) {
  if (FollowTheFlagman >= 0 && Group())
    ProgressFollow(dt);
  else if (CurrentPreset && CurrentPreset->HasItems())
    ProgressPreset(dt);
  else
    ProgressBasic(dt);
}

void TXTrackPoint::ProgressBasic(double dt) {
  const TFreeWatch watch(FFreeWatchers, {});
  double time = dt + TimeRemainder;
  TimeRemainder = 0;
  bool stop = false, ran = false;
  // A pass that does not shrink the time (points that coincide) may come once per point and twice
  // more; then the tick ends, so that a loop of such points cannot spin for ever.
  int32_t idlePasses = 0;
  while (FMovementMode != mmNone && time > cTimeEpsilon && !stop &&
         ((FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount()) || FExtPointEnabled)) {
    ran = true;
    const double before = time;
    const TAffineVector t = Flat(Target);
    // Turning leaves the position; the facing is read again only after a turn.
    // Ground distances to the target before and after the move, as squares.
    const TAffineVector position = OwnerPosition();
    const double before2 = GroundDistance2(t, position);
    TAffineVector facing = OwnerFacing();
    if (SteerToTarget(time, Flat(position), facing)) facing = OwnerFacing();
    MoveForward(time, before2, position, facing);
    const TAffineVector p = Flat(OwnerPosition());
    const double after2 = GroundDistance2(t, p);

    if (!OnStateDistanceToPoint.empty() && !FExtPointEnabled && RootAbove(before2, DistanceToPoint) &&
        !RootAbove(after2, DistanceToPoint)) {
      const TAffineVector last = Flat(FPoints.empty() ? Target : FPoints.back()->Position);
      const bool atEnd = GroundDistance(last, p) < DistanceToPoint && FCurrentPointIndex == GetEndPointIndex();
      const bool atCollecting = RootBelow(after2, DistanceToPoint) && FCurrentPointIndex >= 0 &&
                                FCurrentPointIndex < GetPointCount() &&
                                FPoints[size_t(FCurrentPointIndex)]->CollectingIndex > 0;
      if ((atEnd || atCollecting) && !RunState(OnStateDistanceToPoint, watch)) return;
    }

    if (!RootAbove(after2, EpsilonDistance)) {
      if (FExtPointEnabled) {
        SetExtPointEnabled(false);
        if (!OnStateExtPointReached.empty()) {
          if (!RunState(OnStateExtPointReached, watch)) return;
          stop = true;
        }
      } else if (FMovementMode == mmDoTrackPosition && !RootAbove(before2, EpsilonDistance)) {
        time = 0;
        break;
      } else if (MovementHeldBack()) {
        // The member stands on the reached point until the record manager moves it on.
        time = 0;
        break;
      } else if (!ArriveBasic(stop, watch)) {
        return;
      }
    }
    if (SkipPoints) SmoothPath(SkipQuadTree);
    if (time >= before && ++idlePasses > GetPointCount() + 2) break;
  }
  FinishMoves(ran);
  TimeRemainder = float(time);
}

bool TXTrackPoint::ArriveBasic(bool& stop, const TFreeWatch& watch) {
  if (FCurrentPointIndex < 0 || FCurrentPointIndex >= GetPointCount()) return true;
  if (FPoints[size_t(FCurrentPointIndex)]->CollectingIndex != 0 && !FOnStateCollectingPointReached.empty()) {
    if (FOwner) FOwner->ExecuteStateByIndex(GetCollectingPointStateIndex());
    if (!watch.OwnerAlive()) return false;
    stop = true;
  }
  if (!ArriveByMode(false)) return false;
  const int32_t n = FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount()
                        ? FPoints[size_t(FCurrentPointIndex)]->CollectingIndex
                        : 0;
  SetCurrentPointIndex(NextPointIndex());
  if (!watch.OwnerAlive()) return false;
  if (TXGroupLink* group = Group()) {
    if (n != 0) group->CollectingPointReached(FOwner, n);
    if (!watch.OwnerAlive()) return false;
    FOwner->RecordTrackProgress();
  }
  return true;
}

void TXTrackPoint::ProgressFollow(double dt) {
  const TFreeWatch watch(FFreeWatchers, {});
  UpdateTarget();
  float d = PlanarDistance(OwnerPosition(), Target);
  double time = dt;
  if (FMovementMode == mmNone && FollowAutoMovement && d > 2 * EpsilonDistance && !OnStateFollowTargetMoveAway.empty() &&
      !RunState(OnStateFollowTargetMoveAway, watch))
    return;
  bool stop = false, ran = false;
  int32_t idlePasses = 0;
  while (FMovementMode != mmNone && time > cTimeEpsilon && !stop) {
    ran = true;
    const double before = time;
    // The speed grows with the square of the distance to the slot; a range of 0 or less counts as
    // nothing at the slot and as no limit elsewhere.
    double k;
    if (FollowMoveMaxRange > 0)
      k = double(d / FollowMoveMaxRange) * double(d / FollowMoveMaxRange);
    else
      k = d > 0 ? std::numeric_limits<double>::infinity() : 0;
    SetMoveStep(ClampBetween(float(std::min(k, 3.0e38)), FollowMinMoveStep, FollowMaxMoveStep));
    TurnStep = ClampBetween(float(std::min(k, 3.0e38)), FollowMinTurnStep, FollowMaxTurnStep);
    const TAffineVector position = OwnerPosition();
    TAffineVector facing = OwnerFacing();
    if (SteerToTarget(time, Flat(position), facing)) facing = OwnerFacing();
    MoveForward(time, GroundDistance2(position, Target), position, facing);
    d = GroundDistance(OwnerPosition(), Target);
    if (d <= EpsilonDistance) {
      if (FExtPointEnabled) {
        SetExtPointEnabled(false);
        if (!OnStateExtPointReached.empty() && !RunState(OnStateExtPointReached, watch)) return;
      } else {
        stop = true;
        // A held-back follower stands on its slot until the record manager's step stops it.
        if (FlagmanResting() && !MovementHeldBack()) {
          SetMovementMode(mmNone);
          if (!watch.OwnerAlive()) return;
          if (!FOnStateEndPointReached.empty() && !RunState(FOnStateEndPointReached, watch)) return;
        }
      }
    }
    if (time >= before && ++idlePasses > 2) break;
  }
  FinishMoves(ran);
}

bool TXTrackPoint::FlagmanResting() const {
  TXGroupLink* group = Group();
  TXTrackPointOwner* flagman = group ? group->GetFlagman() : nullptr;
  const TXTrackPoint* flagmanTrack = flagman ? flagman->GetTrackPoint() : nullptr;
  return !flagmanTrack || flagmanTrack->GetActiveMovementMode() == mmNone;
}

bool TXTrackPoint::RestsOnFollowSlot() {
  if (FollowTheFlagman < 0 || !Group() || FExtPointEnabled) return false;
  UpdateTarget();
  return GroundDistance(OwnerPosition(), Target) <= EpsilonDistance && FlagmanResting();
}

// ---- Path smoothing --------------------------------------------------------------------------

namespace {

// The default interface of the world grid the project runs; nil without one or for a quad tree it lacks.
TXCollisionInterface* SmoothingInterface(const TXProjectService* project, int32_t quadTree) {
  TXWorld* world = project ? project->GetWorld() : nullptr;
  if (!world || quadTree < 0 || quadTree >= world->QuadTreeCount()) return nullptr;
  return &world->DefaultInterface();
}

bool CellsDifferByMoreThanOne(const TXWorld& world, const TAffineVector& a, const TAffineVector& b) {
  const TXCellPoint ca = world.WorldToCell(a), cb = world.WorldToCell(b);
  return std::abs(ca.X - cb.X) > 1 || std::abs(ca.Y - cb.Y) > 1;
}

}  // namespace

void TXTrackPoint::SmoothPath(int32_t quadTree) {
  TXCollisionInterface* intf = SmoothingInterface(OwnerProject(), quadTree);
  if (!intf || FCurrentPointIndex < 0 || FCurrentPointIndex >= GetPointCount() ||
      FPoints[size_t(FCurrentPointIndex)]->Tag != 0)
    return;
  const TFreeWatch watch(FFreeWatchers, {});
  const TAffineVector p = OwnerPosition();
  const TAffineVector s = FPoints[size_t(FCurrentPointIndex)]->Position;
  const int32_t c = FCurrentPointIndex;
  if (!intf->IsPointFree(p)) {
    if (c + 1 < GetPointCount()) RepairSegment(quadTree, s, c + 1, FPoints[size_t(c + 1)]->Position);
  } else if (SkipFactor == 0 || c == GetEndPointIndex()) {
    if (!RepairSegment(quadTree, p, c, s) && GetTrackPointAddTraceDist() > 0) {
      double left = GetTrackPointAddTraceDist();
      for (int32_t i = c; left > 0 && i + 1 < GetPointCount(); ++i) {
        const TAffineVector a = FPoints[size_t(i)]->Position, b = FPoints[size_t(i + 1)]->Position;
        const double leg = PlanarDistance(a, b);
        const TAffineVector to = leg > left ? AffineVectorLerp(a, b, float(left / leg)) : b;
        left -= leg;
        if (RepairSegment(quadTree, a, i + 1, to) || !watch.OwnerAlive()) break;
      }
    }
  } else if (SkipFactor >= 1) {
    int32_t lastTested = -1;
    bool blocked = false;
    for (int32_t i = c + 1; i < GetPointCount(); ++i) {
      if (!intf->TraceLineQuadTree(quadTree, p, FPoints[size_t(i)]->Position)) {
        blocked = true;
        if (i == c + 1)
          SkipFactor /= 2;
        else
          SetCurrentPointIndex(i - 1);
        break;
      }
      lastTested = i;
      if (FPoints[size_t(i)]->Tag != 0) break;
    }
    if (!blocked) {
      if (lastTested >= 0)
        SetCurrentPointIndex(lastTested);
      else
        SkipFactor = 0;
    }
  } else if (SkipFactor > 0 && c + 1 < GetPointCount()) {
    const TAffineVector next = FPoints[size_t(c + 1)]->Position;
    const TAffineVector w = AffineVectorScale(AffineVectorSubtract(next, s), SkipFactor);
    if (float(AffineVectorLength(w)) > SkipEpsilon) {
      const TAffineVector moved = AffineVectorAdd(s, w);
      if (intf->TraceLineQuadTree(quadTree, p, moved)) {
        FPoints[size_t(c)]->Position = moved;
        SkipFactor = 1;
      } else
        SkipFactor /= 2;
    } else
      SkipFactor = 0;
  } else if (SkipFactor > 0) {
    SkipFactor = 0;
  }
  if (watch.OwnerAlive()) UpdateTarget();
}

bool TXTrackPoint::RepairSegment(int32_t quadTree, const TAffineVector& from, int32_t index, const TAffineVector& to) {
  const TXProjectService* project = OwnerProject();
  TXCollisionInterface* intf = SmoothingInterface(project, quadTree);
  if (!intf || index < 0 || index >= GetPointCount()) return false;
  if (PlanarDistance(from, to) == 0) return false;
  const TXWorld& world = *project->GetWorld();
  const TAffineVector goal = FPoints[size_t(index)]->Position;
  TAffineVector nearPoint, farPoint;
  bool blocked = !intf->TraceLineQuadTreeExt(quadTree, from, to, true, nearPoint, farPoint);
  if (!blocked && PlanarDistance(to, goal) != 0)
    blocked = !intf->TraceLineQuadTreeExt(quadTree, from, goal, true, nearPoint, farPoint);
  if (!blocked) {
    if (index == FCurrentPointIndex) SkipFactor = 1;
    return false;
  }
  bool answer = true;
  // Each repair either ends the trace or moves on past an obstacle; the path has finitely many
  // obstacles along it, and the guard keeps a damaged grid from looping.
  for (int guard = 0; blocked && guard < 64; ++guard) {
    int32_t counted = 0;
    bool searched = false;
    if (!intf->IsPointFree(farPoint)) {
      searched = true;
      for (int32_t k = index; k + 1 < GetPointCount(); ++k) {
        ++counted;
        TAffineVector n2, f2;
        intf->TraceLineQuadTreeExt(quadTree, FPoints[size_t(k)]->Position, FPoints[size_t(k + 1)]->Position, true, n2, f2);
        if (intf->IsPointFree(f2)) {
          farPoint = f2;
          break;
        }
      }
    }
    if (CellsDifferByMoreThanOne(world, nearPoint, farPoint)) {
      if (intf->IsPointFree(farPoint)) {
        // The zone graph leads the polyline from `from` over point index and the counted points
        // around the obstacle; without one the polyline is the path as it stands.
        if (TXTopology* topology = world.Topology()) {
          std::vector<TAffineVector> line{from};
          for (int32_t k = index; k <= index + counted && k < GetPointCount(); ++k) line.push_back(FPoints[size_t(k)]->Position);
          if (!topology->AvoidCollisionsOnPath(line, quadTree)) {
            const int32_t zoneNear = topology->ZoneAt(nearPoint.X, nearPoint.Z), zoneFar = topology->ZoneAt(farPoint.X, farPoint.Z);
            if (zoneNear >= 0 && zoneFar >= 0 && zoneNear != zoneFar) StopAtEnd();
            return answer;
          }
          for (int32_t k = 0; k < counted && index < GetPointCount(); ++k) DeletePoint(index);
          for (size_t k = 1; k + 1 < line.size(); ++k) InsertPoint(index + int32_t(k) - 1, {line[k].X, 0, line[k].Z});
        }
      } else if (index != GetEndPointIndex()) {
        // No free place past the obstacle: the path ends before it.
        FPoints[size_t(index)]->Position = nearPoint;
        while (GetPointCount() > index + 1) DeletePoint(GetPointCount() - 1);
      }
      if (index == FCurrentPointIndex) SkipFactor = 1;
    } else {
      if (index == FCurrentPointIndex) SkipFactor = 0;
      if (world.WorldToCell(nearPoint) != world.WorldToCell(farPoint)) answer = false;
    }
    if (searched) break;
    if (PlanarDistance(farPoint, goal) == 0) break;
    const TAffineVector start = farPoint;
    blocked = !intf->TraceLineQuadTreeExt(quadTree, start, goal, true, nearPoint, farPoint);
    if (blocked && PlanarDistance(farPoint, start) == 0) break;
  }
  return answer;
}

void TXTrackPoint::CorrectTargetOnWall(const TAffineVector& before, const TAffineVector& after, const TAffineVector& normal,
                                       const TAffineVector& pushed) {
  if (FMovementMode == mmNone || std::fabs(normal.Y) > 0.34f) return;
  const TAffineVector d = Flat(AffineVectorSubtract(after, before));
  const TAffineVector e = Flat(AffineVectorSubtract(pushed, before));
  if (float(AffineVectorLength(d)) < 1e-5f) return;
  if (AffineVectorDotProduct(Flat(AffineVectorSubtract(Target, before)), normal) > 0) return;
  const TAffineVector n = Flat(normal);
  Target = AffineVectorCombine(Target, n, float(AffineVectorLength(d)) - float(AffineVectorLength(e)));
}

// ---- Rotation --------------------------------------------------------------------------------

TAffineVector TXTrackPoint::RotatingDirection() const {
  const TAffineVector p = OwnerPosition();
  TAffineVector w;
  switch (FTargetRotatingMode) {
    case trmToTargetObject: {
      const TXTrackPointOwner* target = GetTargetObject();
      w = target ? AffineVectorSubtract(target->GetWorldPosition(), p) : GroundFacing();
      break;
    }
    case trmToTargetCoordinates:
      w = AffineVectorSubtract(RotatingTargetCoords, p);
      break;
    default:
      w = RotatingTargetVector;
      break;
  }
  w = Flat(w);
  return NearlyNull(w) ? GroundFacing() : w;
}

TAffineVector TXTrackPoint::GetRotatingTarget() const {
  const TXTrackPointOwner* target = GetTargetObject();
  return target ? target->GetWorldPosition() : RotatingTargetVector;
}

float TXTrackPoint::GetRotatingCosine() const { return float(ClampedCosine(RotatingDirection(), GroundFacing())); }

bool TXTrackPoint::IsRotatingDone() const { return GetRotatingCosine() >= EpsilonAngle; }

bool TXTrackPoint::IsRotatingLeft() const {
  const TAffineVector w = RotatingDirection(), f = GroundFacing();
  return double(w.Z) * f.X - double(w.X) * f.Z < 0;
}

void TXTrackPoint::ProgressRotating(double dt) {
  if (FTargetRotatingMode == trmNone || !FOwner) return;
  const TAffineVector w = RotatingDirection();
  const bool unfinished = TurnToVector(w, dt, TurnSign(w, GroundFacing()));
  FOwner->CoordinatesChanged();
  if (unfinished && TurnStep >= 1e-5f) {
    if (!AnimationNameMove.empty()) {
      CorrectInterval = false;
      if (TXLODProxyActor* proxy = FOwner->GetProxyActor()) proxy->SpeedFactor = 1.0f;
    }
    return;
  }
  const TFreeWatch watch(FFreeWatchers, {});
  SetTargetRotatingMode(trmNone);
  if (watch.OwnerAlive() && !OnStateDirectionReached.empty()) RunState(OnStateDirectionReached, watch);
}

// ---- Flight ----------------------------------------------------------------------------------

void TXTrackPoint::ProgressFlight(double dt) {
  if (!Fly || !FOwner) return;
  ArrowTime += float(double(TrackPointTimeRate()) * dt * ArrowSpeedFactor);
  if (!(ArrowTime > 0)) return;
  const double a = ArrowAngle * cDegToRad, v = ArrowSpeed;
  const double h = std::cos(a) * v;
  const double range = PlanarDistance(ArrowStart, ArrowTarget);
  // Without ground speed the flight lands when it comes back to the launch height (at once for no
  // speed at all).
  const bool grounded = !(std::fabs(h) > 1e-5);
  const double duration = grounded ? std::max(0.0, 2 * std::sin(a) * v / cGravity) : range / h;
  const double t = ArrowTime;
  if (duration >= t && !(grounded && duration == 0)) {
    const TAffineVector position{float(h * t * ArrowDirection.X + ArrowStart.X),
                                 float(std::sin(a) * v * t - t * t * cGravity / 2 + ArrowStart.Y),
                                 float(h * t * ArrowDirection.Z + ArrowStart.Z)};
    FOwner->SetPositionQuiet(position);
    if (ArrowAutoChangeDir && !grounded) {
      ArrowDirection.Y = float((std::sin(a) * v - t * cGravity) / h);
      FOwner->SetDirectionQuiet(ArrowDirection);
    }
    FOwner->PositionChanged();
    FOwner->CoordinatesChanged();
    return;
  }
  Fly = false;
  ArrowTime = float(duration);
  TAffineVector landing{ArrowTarget.X, ArrowTarget.Y, ArrowTarget.Z};
  if (GetRaycastArrow()) landing.Y = FOwner->GetTerrainHeight(landing.X, landing.Z);
  FOwner->SetPositionQuiet(landing);
  ArrowDirection.Y = float(ArrowDirection.Y - Random() - 0.1);
  ArrowDirection = AffineVectorNormalize(ArrowDirection);
  FOwner->SetDirectionQuiet(ArrowDirection);
  FOwner->PositionChanged();
  FOwner->CoordinatesChanged();
  if (!OnStateArrowTargetReached.empty()) {
    const TFreeWatch watch(FFreeWatchers, {});
    RunState(OnStateArrowTargetReached, watch);
  }
}

}  // namespace kvr
