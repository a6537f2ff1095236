// Collision inertia: push out, damped separation, the pusher, wedging, sidesteps, the per-frame
// reset, the resolve step with its go-around points, and avoidance side points.
#include "world/grid/XCollisionInertia.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

constexpr double cDegToRad = std::numbers::pi / 180;
// Lengths up to about this size count as zero where a direction is needed, which avoids dividing
// by almost nothing.
constexpr double cTiny = 1e-5;

// Ground geometry in X and Z.
struct TG {
  double X = 0, Z = 0;
};
TG Ground(const TAffineVector& A) { return {A.X, A.Z}; }
TG Minus(TG A, TG B) { return {A.X - B.X, A.Z - B.Z}; }
TG Plus(TG A, TG B) { return {A.X + B.X, A.Z + B.Z}; }
TG Times(TG A, double F) { return {A.X * F, A.Z * F}; }
double DotG(TG A, TG B) { return A.X * B.X + A.Z * B.Z; }
double LenG(TG A) { return std::sqrt(DotG(A, A)); }
// The Y of the cross product of the two ground vectors (as 3-vectors with Y = 0).
double CrossY(TG A, TG B) { return A.Z * B.X - A.X * B.Z; }
TG Unit(TG A, TG AFallback = {1, 0}) {
  const double l = LenG(A);
  return l > cTiny ? Times(A, 1 / l) : AFallback;
}
// The horizontal perpendicular (z, 0, -x).
TG Perp(TG A) { return {A.Z, -A.X}; }
// The angle in degrees between two ground directions (0 when either is zero).
double AngleBetween(TG A, TG B) {
  const double la = LenG(A), lb = LenG(B);
  if (la <= 0 || lb <= 0) return 0;
  // Rounding can carry the cosine slightly past 1 or -1, where acos gives NaN, hence the clamp.
  return std::acos(std::clamp(DotG(A, B) / (la * lb), -1.0, 1.0)) / cDegToRad;
}
// Positive angles turn X towards Z: (1, 0) turned by 90 degrees gives (0, 1).
TG Rotate(TG A, double ADegrees) {
  const double c = std::cos(ADegrees * cDegToRad), s = std::sin(ADegrees * cDegToRad);
  return {A.X * c - A.Z * s, A.X * s + A.Z * c};
}

TG PositionOf(TXGameObject* AObject) { return Ground(AObject->Position()->GetAsAffineVector()); }

// Moves the object on the ground, straight into its coordinates.
void MoveBy(TXGameObject* AObject, TG ADelta) {
  const TAffineVector at = AObject->Position()->GetAsAffineVector();
  // The height is written back unchanged, so pushes act on the ground plane alone.
  AObject->Position()->DirectSetAsAffineVector({float(at.X + ADelta.X), at.Y, float(at.Z + ADelta.Z)});
}

// An object without inertia counts as a point: radius 0 here, and below movable, with mass 1 and
// delta step 0.
float RadiusOf(TXGameObject* AObject) {
  return AObject->CollisionInertia ? AObject->CollisionInertia->CIIntersectRadius : 0.0f;
}
bool Movable(TXGameObject* AObject) { return !AObject->CollisionInertia || AObject->CollisionInertia->CIMovable; }
float MassOf(TXGameObject* AObject) { return AObject->CollisionInertia ? AObject->CollisionInertia->CIMass : 1.0f; }
float DeltaStepOf(TXGameObject* AObject) {
  return AObject->CollisionInertia ? AObject->CollisionInertia->CIDeltaStep : 0.0f;
}
bool Active(TXGameObject* AObject) { return AObject->TrackPoint()->GetActiveMovementMode() != mmNone; }

// A pushes B out of their overlap (at most A's delta step when limited); B gets the push mark.
void PushOut(TXGameObject* A, TXGameObject* B, bool ALimit) {
  const TG d = Minus(PositionOf(B), PositionOf(A));
  const double dist = LenG(d);
  // Coinciding centres give no direction, so B is then pushed along +X.
  const TG u = dist <= cTiny ? TG{1, 0} : Times(d, 1 / dist);
  // The extra cTiny aims just past touching, so that Contact no longer counts the pair. With radii
  // 0.08 and 0.08 at distance 0.1 the push is about 0.06, which a delta step of 0.01 cuts to 0.01
  // when limited.
  double push = double(RadiusOf(A)) + RadiusOf(B) + cTiny - dist;
  if (ALimit) push = std::min(push, double(DeltaStepOf(A)));
  MoveBy(B, Times(u, push));
  B->PushMarked = true;
}

// Both move apart by shares of the overlap weighted by the other's mass; B gets the push mark.
void Separate(TXGameObject* A, TXGameObject* B, bool ADamp) {
  const TG d = Minus(PositionOf(B), PositionOf(A));
  const double dist = LenG(d);
  const TG u = dist <= cTiny ? TG{1, 0} : Times(d, 1 / dist);
  double o = double(RadiusOf(A)) + RadiusOf(B) - dist;
  const double step = DeltaStepOf(A);
  // Overlap beyond A's delta step counts for a tenth, so deep overlaps dissolve over several
  // frames without a jump. With overlap 0.06 and step 0.01 the pair parts by 0.01 + 0.05 * 0.1 =
  // 0.015.
  if (ADamp && o > step) o = step + (o - step) * 0.1;
  const double ma = MassOf(A), mb = MassOf(B);
  // The lighter object moves further: with masses 1 for A and 3 for B, B takes a quarter of the
  // distance and A three quarters.
  MoveBy(B, Times(u, o * ma / (ma + mb)));
  MoveBy(A, Times(u, -o * mb / (ma + mb)));
  B->PushMarked = true;
}

// Has to hold before PathPoint is called, which uses the current point without checking the index.
bool HasPathPoint(TXTrackPoint& ATrack) {
  const int32_t i = ATrack.GetCurrentPointIndex();
  return i >= 0 && i < ATrack.GetPointCount();
}
TG PathPoint(TXTrackPoint& ATrack) { return Ground(ATrack.GetPoint(ATrack.GetCurrentPointIndex())->Position); }

void StopAtOwnPosition(TXGameObject* AObject) { AObject->TrackPoint()->SetTargetPosition(AObject->Position()->GetAsAffineVector()); }

TG Facing(TXGameObject* AObject) {
  const TAffineVector f = AObject->GetTransformedVirtualDirection();
  return {f.X, f.Z};
}

}  // namespace

TXCollisionInertia::TXCollisionInertia(TXGameObject* AOwner) : FOwner(AOwner) {
  if (FOwner) {
    // Both remembered positions start equal, so a new object has no past movement for the later
    // comparisons.
    FLastPosition = FOlderPosition = FOwner->Position()->GetAsAffineVector();
    FLastFacing = FOwner->GetTransformedVirtualDirection();
  }
}

// Copies settings alone. The run-time state, such as the pusher, the obstacles and the stuck
// count, stays with this object.
void TXCollisionInertia::Assign(const TXCollisionInertia* ASource) {
  if (!ASource) return;
  CIMovable = ASource->CIMovable;
  CIMass = ASource->CIMass;
  CIIntersectRadius = ASource->CIIntersectRadius;
  CIMaxDistKoef = ASource->CIMaxDistKoef;
  CIDeltaStep = ASource->CIDeltaStep;
  CIRotationSpeed = ASource->CIRotationSpeed;
  CIStuckAngle = ASource->CIStuckAngle;
  CIEpsilonAngle = ASource->CIEpsilonAngle;
  CIEpsilonShift = ASource->CIEpsilonShift;
  CIEpsilonMove = ASource->CIEpsilonMove;
  CIDistExtPointEpsilon = ASource->CIDistExtPointEpsilon;
  CIAvoidPointMaxAngle = ASource->CIAvoidPointMaxAngle;
  CIMaxCollideCounter = ASource->CIMaxCollideCounter;
  CIBuildExtPoints = ASource->CIBuildExtPoints;
  CIMaxProcessObject = ASource->CIMaxProcessObject;
}

// CIBuildExtPoints and CIMaxProcessObject are not taken from the property and keep their present
// values.
void TXCollisionInertia::AssignSettings(const TXCollisionMeshProperty& AProperty) {
  CIMovable = AProperty.CIMovable;
  CIMass = AProperty.CIMass;
  CIIntersectRadius = AProperty.CIIntersectRadius;
  CIMaxDistKoef = AProperty.CIMaxDistKoef;
  CIDeltaStep = AProperty.CIDeltaStep;
  CIRotationSpeed = AProperty.CIRotationSpeed;
  CIStuckAngle = AProperty.CIStuckAngle;
  CIEpsilonAngle = AProperty.CIEpsilonAngle;
  CIEpsilonShift = AProperty.CIEpsilonShift;
  CIEpsilonMove = AProperty.CIEpsilonMove;
  CIDistExtPointEpsilon = AProperty.CIDistExtPointEpsilon;
  CIAvoidPointMaxAngle = AProperty.CIAvoidPointMaxAngle;
  CIMaxCollideCounter = AProperty.CIMaxCollideCounter;
}

void TXCollisionInertia::UpdateMoveDirection() {
  // The local matrix still holds the position of the last computed transformation.
  const TVector4f& last = FOwner->GetLocalMatrixRef()[3];
  const TAffineVector at = FOwner->Position()->GetAsAffineVector();
  const TG d{double(at.X) - last.X, double(at.Z) - last.Z};
  const double l = LenG(d);
  // An owner that has hardly moved gets +X, so the direction has unit length even at rest and
  // angle tests against it stay meaningful.
  FMoveDirection = l < cTiny ? TAffineVector{1, 0, 0} : TAffineVector{float(d.X / l), 0, float(d.Z / l)};
}

void TXCollisionInertia::ClearPusher() {
  FPusher = nullptr;
  FOwner->PushMarked = false;
}

void TXCollisionInertia::SetSidePoint(const TAffineVector& APoint) {
  TXTrackPoint* tp = FOwner->TrackPoint();
  tp->SetExtPoint(APoint);
  tp->SetExtPointEnabled(true);
}

void TXCollisionInertia::DropSidePoint() {
  FOwner->TrackPoint()->SetExtPointEnabled(false);
  FAvoidPointActive = false;
}

// Called by the first Contact after a Resolve, not at a fixed time. It first decides whether the
// side point in use has served its purpose, then clears what is gathered per frame.
void TXCollisionInertia::FrameReset() {
  TXTrackPoint& tp = *FOwner->TrackPoint();
  const float ra = CIIntersectRadius;
  if (tp.GetExtPointEnabled()) {
    const TG side = Ground(tp.GetExtPoint()), at = PositionOf(FOwner);
    if (TXGameObject* avoided = FAvoidedObject.Get()) {
      const TG av = PositionOf(avoided);
      const TG toSide = Minus(side, av);
      // The two cross products differ in sign when the owner's last two positions lie on opposite
      // sides of the line from the avoided object through the side point. With the object at (0,
      // 0) and the point at (1, 0), moving from (0.5, -0.1) to (0.5, 0.1) gives 0.1 and -0.1, so
      // the owner has passed.
      const bool passed = CrossY(toSide, Minus(Ground(FLastPosition), av)) *
                              CrossY(toSide, Minus(Ground(FOlderPosition), av)) <
                          0;
      // A moving object that has left the side point behind makes the detour pointless. With radii
      // of 0.08 and a factor of 1.5 the limit is 0.24.
      const bool driftedAway =
          Active(avoided) && LenG(Minus(av, side)) > (double(ra) + RadiusOf(avoided)) * CIMaxDistKoef;
      if (FOwner->GetCountCollidedObjects() == 0 || driftedAway || passed) {
        tp.SetExtPointEnabled(false);
        FAvoidedObject = nullptr;
        FObstacle = nullptr;
        FPreviousObstacle = nullptr;
      }
    } else if (FAvoidPointActive && HasPathPoint(tp) && DotG(Minus(side, at), Minus(PathPoint(tp), at)) < 0) {
      // The dot product is negative when the side point lies more than 90 degrees off the way to
      // the next path point, so walking to it would lead backwards.
      DropSidePoint();
    }
  } else {
    // With no side point in use the circling starts afresh, so the angle built up by Resolve is
    // dropped.
    FAvoidedObject = nullptr;
    FGoAroundAngle = 0;
    FAvoidPointActive = false;
  }
  FBlockingContacts = 0;
  FStuckColliderA = nullptr;
  FStuckColliderB = nullptr;
  FPusherSeen = false;
  FWedgedNow = false;
  FProcessedCount = 0;
  FFrameStarted = true;
}

void TXCollisionInertia::Contact(TXGameObject* AOther) {
  TXGameObject* A = FOwner;
  TXGameObject* B = AOther;
  if (!B || B == A || !B->CollisionInertia) return;
  if (!FFrameStarted) FrameReset();
  const float ra = CIIntersectRadius, rb = RadiusOf(B);
  const double dist = LenG(Minus(PositionOf(B), PositionOf(A)));
  // The distance is measured anew because earlier pushes in this frame may already have parted the
  // pair. Circles that just touch do not count, and contacts past CIMaxProcessObject are ignored
  // until the next frame.
  if (FProcessedCount >= CIMaxProcessObject || double(ra) + rb <= dist) return;
  ++FProcessedCount;
  TXCollisionInertia& other = *B->CollisionInertia;
  const bool bMovable = other.CIMovable;
  if (B == FPusher.Get()) FPusherSeen = true;
  // Resolve counts the owner as stuck only in a frame with at least one of these, so pushing
  // against freely moving objects does not qualify.
  if (!bMovable || other.FStuckCount > 0) ++FBlockingContacts;

  // Remember what blocks an owner about to count as stuck.
  if (FStuckCount >= CIMaxCollideCounter - 1 && (!bMovable || other.FWedged)) {
    // Reached from a stuck count of CIMaxCollideCounter - 1, which is 3 with the default of 4.
    // FrameReset clears both colliders, so they describe the present frame by the time Resolve
    // reads them.
    TXGameObject* a = FStuckColliderA.Get();
    TXGameObject* b = FStuckColliderB.Get();
    if (a && b) {
      // With both places taken, B replaces the first collider if it is nearer to the second, which
      // keeps the pair that encloses the narrower gap.
      if (LenG(Minus(PositionOf(B), PositionOf(b))) < LenG(Minus(PositionOf(a), PositionOf(b)))) FStuckColliderA = B;
    } else if (B != FObstacle.Get()) {
      if (TXGameObject* obstacle = FObstacle.Get()) {
        // The obstacle being walked around takes the second place and the new blocker the first,
        // so Resolve has both ends of the barrier.
        FStuckColliderB = obstacle;
        FStuckColliderA = B;
      } else if (!a) {
        FStuckColliderA = B;
      } else {
        FStuckColliderB = B;
      }
    }
  }

  // The owner does not push its pusher back, or the two would undo each other's moves. It yields
  // by at most the pusher's delta step, or shares the separation when it is the heavier one.
  // Way-finding is skipped for this contact.
  if (B == FPusher.Get()) {
    if (CIMovable) {
      if (CIMass > other.CIMass)
        Separate(B, A, true);
      else
        PushOut(B, A, true);
    }
    return;
  }
  if (bMovable) {
    if (other.CIMass > CIMass) {
      // A wedged object has an immovable one at its back, so an owner that is not wedged gives way
      // to it instead of pushing it.
      if (FWedged || !other.FWedged) {
        Separate(A, B, true);
        // When B later handles its own contact with the owner, this sends it into the pusher
        // branch. An existing pusher is kept.
        if (!other.FPusher) other.FPusher = A;
      } else if (CIMovable) {
        Separate(B, A, true);
        if (!FPusher) FPusher = B;
      }
    } else if (FWedged || !other.FWedged) {
      // B is not heavier here, so it takes the whole displacement, up to the owner's delta step.
      PushOut(A, B, true);
      if (!other.FPusher) other.FPusher = A;
    } else if (CIMovable) {
      PushOut(B, A, true);
      if (!FPusher) FPusher = B;
    }
  } else if (CIMovable) {
    // Unlimited, unlike the pushes between movable objects: the owner leaves an immovable object
    // in one move.
    PushOut(B, A, false);
    // FWedged is visible to other objects' contacts at once, while FWedgedNow tells Resolve to
    // keep it for the next frame.
    FWedged = FWedgedNow = true;
  }

  // Way-finding while the owner moves.
  TXTrackPoint& tp = *A->TrackPoint();
  if (!Active(A)) return;
  TXTrackPoint& otp = *B->TrackPoint();
  // Read after the pushes above, which may have moved either object.
  const TG at = PositionOf(A), bt = PositionOf(B);
  if (Active(B)) {
    const TG target = Ground(tp.Target), otherTarget = Ground(otp.Target);
    // The owner has practically arrived: with the defaults it is within 0.08 + 0.01 = 0.09 of its
    // target and neither object is on a detour.
    if (!tp.GetExtPointEnabled() && !otp.GetExtPointEnabled() && LenG(Minus(target, at)) <= double(ra) + CIDeltaStep) {
      // Both have arrived at targets too close together for their circles, so both settle where
      // they stand instead of jostling on.
      if (LenG(Minus(otherTarget, bt)) <= double(rb) + other.CIDeltaStep) {
        StopAtOwnPosition(A);
        StopAtOwnPosition(B);
        return;
      }
      // Compares the last two recorded positions: the owner is receding if the later one is
      // further from its target.
      const bool aReceding = LenG(Minus(target, Ground(FLastPosition))) > LenG(Minus(target, Ground(FOlderPosition)));
      const bool bReceding = LenG(Minus(otherTarget, Ground(other.FLastPosition))) >
                             LenG(Minus(otherTarget, Ground(other.FOlderPosition)));
      if (aReceding && bReceding) {
        StopAtOwnPosition(A);
        return;
      }
    }
    // A blocker straight ahead: step aside.
    const TG toB = Minus(bt, at);
    // With coinciding centres there is no direction to B, so the owner's movement direction stands
    // in and the angle below comes out as 0.
    const TG way = LenG(toB) > cTiny ? toB : Ground(FMoveDirection);
    if (AngleBetween(way, Ground(FMoveDirection)) <= CIEpsilonAngle) {
      if (tp.GetExtPointEnabled() &&
          LenG(Minus(Ground(tp.GetExtPoint()), bt)) < double(ra) + rb - tp.EpsilonDistance)
        DropSidePoint();
      // A sideways step breaks a head-on deadlock. For a way along +X, Perp gives -Z, so objects
      // meeting head-on step to opposite sides.
      MoveBy(A, Times(Perp(Unit(way)), CIEpsilonShift));
    }
  } else if (!bMovable) {
    // B occupies A's destination.
    const TG target = Ground(tp.Target);
    // With default settings on both sides this is 0.08 + 0.01 + 0.08 + 0.01 = 0.18. The owner
    // stops when both it and the immovable B are that near the target, since it cannot get closer.
    const double reach = double(ra) + CIDeltaStep + rb + other.CIDeltaStep;
    if (LenG(Minus(target, at)) <= reach && LenG(Minus(target, bt)) <= reach) StopAtOwnPosition(A);
  }
}

void TXCollisionInertia::Resolve() {
  TXGameObject* A = FOwner;
  TXTrackPoint& tp = *A->TrackPoint();
  if (!FWedgedNow) FWedged = false;
  // The pusher is forgotten after a frame without contact with it, but the owner's push mark
  // stays, unlike in ClearPusher.
  if (!FPusherSeen) FPusher = nullptr;
  if (FBlockingContacts == 0) {
    FObstacle = nullptr;
    FPreviousObstacle = nullptr;
  }
  const TAffineVector at = A->Position()->GetAsAffineVector();
  const TAffineVector facing = A->GetTransformedVirtualDirection();
  // Stuck means blocked and neither moving nor turning. Movement is measured from the position two
  // Resolve calls back, so one still frame is not enough by itself.
  const bool stuck = Active(A) && FBlockingContacts > 0 &&
                     LenG(Minus(Ground(at), Ground(FOlderPosition))) < CIEpsilonMove &&
                     AngleBetween(Ground(facing), Ground(FLastFacing)) < CIStuckAngle;
  FStuckCount = stuck ? FStuckCount + 1 : 0;
  // With a counter limit of 4, a count built up from 0 gets here in the fifth stuck frame in a
  // row.
  if (FStuckCount > CIMaxCollideCounter) {
    if (TXGameObject* a = FStuckColliderA.Get()) {
      // Meeting the blocker tried before means that side has failed, so the owner turns to the
      // other collider.
      if (a == FPreviousObstacle.Get()) {
        FObstacle = FStuckColliderB.Get();
      } else {
        FPreviousObstacle = FObstacle.Get();
        FObstacle = a;
      }
      TXGameObject* b = FStuckColliderB.Get();
      TXGameObject* obstacle = FObstacle.Get();
      if (b && obstacle) {
        // Points from the second collider to the first and is reversed for the second, so the base
        // point lies on the obstacle's outer side, away from the gap, at the distance where the
        // owner's circle touches it.
        TG u = Unit(Minus(PositionOf(a), PositionOf(b)));
        if (obstacle == b) u = Times(u, -1);
        const TG centre = PositionOf(A);
        const TG base = Plus(PositionOf(obstacle), Times(u, double(CIIntersectRadius) + RadiusOf(obstacle)));
        TG point = Plus(centre, Rotate(Minus(base, centre), FGoAroundAngle));
        if (LenG(Minus(point, Ground(FLastGoAroundPoint))) < CIDistExtPointEpsilon) {
          FGoAroundAngle += CIRotationSpeed;
          // The point already carries the old angle, so one more step brings it to the new total.
          // If the same point keeps coming out, it turns by 5, 10, 15 degrees with the default
          // speed.
          point = Plus(centre, Rotate(Minus(point, centre), CIRotationSpeed));
        } else {
          FGoAroundAngle = 0;
        }
        const TAffineVector side{float(point.X), at.Y, float(point.Z)};
        SetSidePoint(side);
        // FrameReset needs this object to tell when the detour is finished.
        FAvoidedObject = obstacle;
        FLastGoAroundPoint = side;
      }
      FStuckCount = 0;
    } else if (TXGameObject* obstacle = FObstacle.Get()) {
      const TG way = Active(obstacle) && obstacle->CollisionInertia
                         ? Ground(obstacle->CollisionInertia->FMoveDirection)
                         : Minus(PositionOf(obstacle), Ground(at));
      if (AngleBetween(way, Minus(Ground(tp.Target), Ground(at))) <= CIEpsilonAngle) {
        // Dropped first because AvoidObject may return without setting a new point, which would
        // leave the old one in force.
        DropSidePoint();
        AvoidObject(obstacle);
      }
      FStuckCount = 0;
    }
  }
  // The older position has to be taken before the last one is overwritten.
  FOlderPosition = FLastPosition;
  FLastPosition = at;
  FLastFacing = facing;
  // Makes the next Contact run FrameReset.
  FFrameStarted = false;
}

void TXCollisionInertia::AvoidObject(TXGameObject* AOther) {
  TXGameObject* A = FOwner;
  TXGameObject* B = AOther;
  if (!B || B == A) return;
  TXTrackPoint& tp = *A->TrackPoint();
  const bool bMoving = Active(B);
  // Movable objects are avoided only if CIBuildExtPoints is set, immovable ones regardless.
  // Without a current path point there is no line to keep clear.
  if ((!CIBuildExtPoints && Movable(B)) || !HasPathPoint(tp)) return;
  const TG at = PositionOf(A), bt = PositionOf(B), path = PathPoint(tp);
  const TG toPath = Minus(path, at), toB = Minus(bt, at);
  const double pathLength = LenG(toPath);
  // An object further away than the next path point is not yet in the way.
  if (LenG(toB) > pathLength) return;
  const double ra = CIIntersectRadius, rb = RadiusOf(B);
  const TG dir = Unit(toPath);
  // With a unit direction the cross product is B's distance from the owner's line. If it reaches
  // the sum of the radii, the owner can pass without a detour.
  const double offLine = std::fabs(CrossY(dir, toB));
  if (offLine >= ra + rb + cTiny) return;
  // A moving object that faces roughly the owner's way is left alone.
  if (bMoving && DotG(Facing(B), Ground(FMoveDirection)) > 0) return;
  if (AngleBetween(toB, toPath) >= 45) return;
  const TG n = Perp(dir);
  const TG move = Ground(FMoveDirection);
  auto inReach = [&](TG APoint) { return AngleBetween(Minus(APoint, at), move) <= CIAvoidPointMaxAngle; };
  if (!bMoving) {
    // One candidate on each side of the standing object, just clear of touching it. The nearer is
    // taken, and the plus side on a tie.
    const TG plus = Plus(bt, Times(n, ra + rb + cTiny)), minus = Minus(bt, Times(n, ra + rb + cTiny));
    const TG pick = LenG(Minus(plus, at)) <= LenG(Minus(minus, at)) ? plus : minus;
    // The detour has to be nearer than the path point and within the allowed angle of the present
    // movement. Otherwise no side point stays enabled.
    if (LenG(Minus(pick, at)) < pathLength && inReach(pick)) {
      SetSidePoint({float(pick.X), A->Position()->GetAsAffineVector().Y, float(pick.Z)});
      FAvoidPointActive = true;
    } else {
      DropSidePoint();
    }
    return;
  }
  // Two moving objects share the avoidance: their side points are set off from the midpoint
  // between them, by the owner's own radius here.
  const TG mid = Times(Plus(at, bt), 0.5);
  const TG plus = Plus(mid, Times(n, ra)), minus = Minus(mid, Times(n, ra));
  const bool tookPlus = LenG(Minus(plus, at)) <= LenG(Minus(minus, at));
  const TG pick = tookPlus ? plus : minus;
  if (LenG(Minus(pick, at)) > ra && inReach(pick)) {
    SetSidePoint({float(pick.X), A->Position()->GetAsAffineVector().Y, float(pick.Z)});
    FAvoidPointActive = true;
  }
  // B gets a point of its own on the same side.
  TXTrackPoint& otp = *B->TrackPoint();
  // Reached even when the owner's own point was rejected, so B may sidestep alone.
  if (!HasPathPoint(otp) || !B->CollisionInertia) return;
  // The side is taken relative to B's own heading. If the owner heads along +X and B along -X, the
  // plus side is -Z for the owner and +Z for B, so they pass on opposite sides of the midpoint.
  const TG bn = Perp(Unit(Minus(PathPoint(otp), bt)));
  const TG own = tookPlus ? Plus(mid, Times(bn, rb)) : Minus(mid, Times(bn, rb));
  // The point has to lie outside B's own circle and within its allowed angle, measured from B's
  // facing and not from its movement.
  if (LenG(Minus(own, bt)) > rb && AngleBetween(Minus(own, bt), Facing(B)) <= CIAvoidPointMaxAngle) {
    otp.SetExtPoint({float(own.X), B->Position()->GetAsAffineVector().Y, float(own.Z)});
    otp.SetExtPointEnabled(true);
    B->CollisionInertia->FAvoidPointActive = true;
  }
}

}  // namespace kvr
