// Free rotation: the target node becomes a pivot 0.1 in front of the camera, the camera turns
// about it in both directions within pitch limits that depend on the height, and the pivot floats
// under an eased ceiling.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/maths/KVRGeometry.h"
#include "gui/camera/XCameraList.h"

namespace kvr {

namespace {

// Pitch angles and their limits are kept in degrees, while the rotation calls take radians.
constexpr float cDegToRad = std::numbers::pi_v<float> / 180;
float LerpF(float a, float b, float t) { return a + (b - a) * t; }
// The same turn as in elastic control, so a given ElasticRotateFactor swings the camera the same
// way in both modes.
TAffineVector RotateY(const TAffineVector& v, float w) {
  const float c = std::cos(w), s = std::sin(w);
  return {v.X * c + v.Z * s, v.Y, v.Z * c - v.X * s};
}
// Ground direction of v at length 1. A vertical or zero vector has none and gives zero, so shifts
// built on it move nothing.
TAffineVector GroundUnit(const TAffineVector& v) {
  const float l = std::hypot(v.X, v.Z);
  return l > 0 ? TAffineVector{v.X / l, 0, v.Z / l} : TAffineVector{0, 0, 0};
}

}  // namespace

// Shortens the offset to 0.1 and moves the target so that the camera stays where it was. Target
// (0, 0, 0) with offset (0, 3, 4) becomes target (0, 2.94, 3.92) with offset (0, 0.06, 0.08); both
// add up to (0, 3, 4). A zero offset stays zero.
void TXCamera::MovePivotToCamera(TAffineVector& target, TAffineVector& offset) {
  const TAffineVector c{target.X + offset.X, target.Y + offset.Y, target.Z + offset.Z};
  const float l = float(AffineVectorLength(offset));
  if (l > 0) offset = AffineVectorScale(offset, 0.1f / l);
  target = {c.X - offset.X, c.Y - offset.Y, c.Z - offset.Z};
}

// Angle in degrees between the line from camera to target and the ground, negative when the camera
// looks down. A position of (0, 1, 1) gives -45. It reads the node, not CurrentPosition, so the
// node must be up to date before the call.
float TXCamera::CalcPitchAngle() const {
  const TAffineVector p = Position()->GetAsAffineVector();
  TAffineVector v{-p.X, -p.Y, -p.Z};
  if (AffineVectorLength(v) == 0) return 0;
  v = AffineVectorNormalize(v);
  const TAffineVector h = GroundUnit(v);
  const float c = float(AffineVectorDotProduct(v, h));
  const float s = float(AffineVectorLength(AffineVectorCrossProduct(v, h)));
  return std::atan2(v.Y < 0 ? -s : s, c) / cDegToRad;
}

// Turns CurrentPosition back by the excess: at a pitch of 55 with MaxAngle 40 it rotates by -15
// degrees. PitchAngle must already describe CurrentPosition. The node is not touched, so callers
// outside the step copy the result to it.
void TXCamera::ClampPitch() {
  if (PitchAngle > MaxAngle) {
    CurrentPosition = AffineVectorRotateAroundAxis(CurrentPosition, LeftDirection, -(PitchAngle - MaxAngle) * cDegToRad);
    PitchAngle = MaxAngle;
  } else if (PitchAngle < MinAngle) {
    CurrentPosition = AffineVectorRotateAroundAxis(CurrentPosition, LeftDirection, (MinAngle - PitchAngle) * cDegToRad);
    PitchAngle = MinAngle;
  }
}

// Place of a point between the lowest pivot height, 0, and the eased ceiling, 1. With ground 0,
// SphereLengthMin 1 and ceiling 11, a height of 6 gives 0.5.
float TXCamera::HeightFactorAt(const TAffineVector& p) const {
  if (p.Y > DTimeMaxHeight) return 1;
  const float g = GetGroundHeight(p.X, p.Z);
  const float span = DTimeMaxHeight - RestrictInfo.SphereLengthMin - g;
  // With no room between floor and ceiling the point counts as being at the top; written this way,
  // the test also catches a NaN span.
  if (!(span > 0)) return 1;
  return std::clamp(((p.Y - g) - RestrictInfo.SphereLengthMin) / span, 0.0f, 1.0f);
}

// A power below 1 makes the limits change mostly near the ground: HeightFactor 0.5 to the power
// 0.3 is about 0.81, so limits of -20 and -60 blend to about -52. HeightFactor must not be
// negative, because pow would then give NaN for a fractional power.
void TXCamera::UpdatePitchLimits() {
  const float k = std::pow(HeightFactor, FreeRotationInfo.AngleLerpPower);
  MinAngle = LerpF(FreeRotationInfo.MinHeightMinAngle, FreeRotationInfo.MaxHeightMinAngle, k);
  MaxAngle = LerpF(FreeRotationInfo.MinHeightMaxAngle, FreeRotationInfo.MaxHeightMaxAngle, k);
}

void TXCamera::SetFreeRotationMode(bool b) {
  FreeRotationMode = b;
  // The flag is stored even outside elastic mode; the set-up below then waits until
  // SetAllowElasticMode calls this again.
  if (!b || !AllowElasticMode) return;
  TAffineVector target = TargetPosition(), offset = Position()->GetAsAffineVector();
  MovePivotToCamera(target, offset);
  SetTargetPosition(target);
  Position()->SetPoint(offset.X, offset.Y, offset.Z);
  CurrentTarget = target;
  CurrentPosition = offset;
  const float g = GetGroundHeight(target.X + offset.X, target.Z + offset.Z);
  MaxHeight = g + RestrictInfo.SphereLength;
  // The eased ceiling starts at its goal, so nothing drifts on entry. HeightFactorAt reads it, and
  // UpdatePitchLimits needs the resulting factor, which fixes the order of these lines.
  DTimeMaxHeight = MaxHeight;
  HeightFactor = HeightFactorAt(target);
  UpdatePitchLimits();
  // In this mode the distance means the height of the pivot over the ground.
  ElasticCameraDist = CurrentTarget.Y - g;
  PitchAngle = CalcPitchAngle();
  CurrentPosition = Position()->GetAsAffineVector();
  ClampPitch();
  Position()->SetPoint(CurrentPosition.X, CurrentPosition.Y, CurrentPosition.Z);
  // A distance change still running would pull the pivot towards a height set before this switch.
  SetElasticMode(emDistance, false);
}

// Turns the camera at once, without time slices. While an object is followed, the point f,
// TargetObjectDistance ahead of the pivot, is held in place, so the camera circles that point
// instead of its own pivot.
void TXCamera::FreeRotate(float pitchDelta, float turnDelta) {
  TKVRBaseSceneObject* followed = ElasticTargetObject.Get();
  // Ground vector from the pivot away from the camera, in the viewing direction.
  auto frontOffset = [this] {
    const TAffineVector q = GroundUnit(Position()->GetAsAffineVector());
    return AffineVectorScale(q, -TargetObjectDistance);
  };
  TAffineVector f{};
  if (followed) {
    const TAffineVector o = frontOffset();
    const TAffineVector t = TargetPosition();
    f = {t.X + o.X, t.Y + o.Y, t.Z + o.Z};
  }
  // MoveAroundTarget works on the node, so pitch and CurrentPosition are read back from it, and
  // the clamped result is returned to it.
  MoveAroundTarget(pitchDelta, turnDelta);
  PitchAngle = CalcPitchAngle();
  CurrentPosition = Position()->GetAsAffineVector();
  ClampPitch();
  Position()->SetPoint(CurrentPosition.X, CurrentPosition.Y, CurrentPosition.Z);
  if (followed) {
    // Measured again after the turn and the clamp; subtracting it from f places the pivot so that
    // f is ahead of it once more.
    const TAffineVector o = frontOffset();
    SetTargetPosition({f.X - o.X, f.Y - o.Y, f.Z - o.Z});
  }
}

void TXCamera::UpdateTargetObjectDistance() {
  const float n = LerpF(FreeRotationInfo.MinDistToTargetObject, FreeRotationInfo.MaxDistToTargetObject, HeightFactor);
  if (TargetObjectDistance <= 0) {
    TargetObjectDistance = n;
    return;
  }
  const TAffineVector q = GroundUnit(CurrentPosition);
  CurrentTarget.X += q.X * (n - TargetObjectDistance);
  CurrentTarget.Z += q.Z * (n - TargetObjectDistance);
  TargetObjectDistance = n;
}

// Fits a stored view to free rotation. The pivot is moved first, so the limits below act on the
// short offset; they shift only the target, and the offset goes back to info at its length of 0.1.
bool TXCamera::NormalizeInfoToFreeRotation(TXCameraInfo* info) {
  if (!info) return false;
  TAffineVector T{info->TargetX, info->TargetY, info->TargetZ}, P{info->PosX, info->PosY, info->PosZ};
  MovePivotToCamera(T, P);
  const TXRestrictInfo& r = RestrictInfo;
  if (HasElasticMode(emCameraRestrict)) {
    if (T.X + P.X < r.LeftX) T.X = r.LeftX - P.X;
    if (T.X + P.X > r.RightX) T.X = r.RightX - P.X;
    if (T.Z + P.Z < r.ForwardY) T.Z = r.ForwardY - P.Z;
    if (T.Z + P.Z > r.BackwardY) T.Z = r.BackwardY - P.Z;
  }
  if (HasElasticMode(emTargetRaycast)) T.Y = std::max(T.Y, GetGroundHeight(T.X, T.Z) + r.HeightTargetMin);
  info->TargetX = T.X, info->TargetY = T.Y, info->TargetZ = T.Z;
  info->PosX = P.X, info->PosY = P.Y, info->PosZ = P.Z;
  return true;
}

void TXCamera::ResyncFreeRotation() { ModeChanged = false; }

// The ceiling and height of the pivot are settled before the height factor, which sets the pitch
// limits and the following distance. The rectangle and height limits come after following, since
// that moves the pivot again.
void TXCamera::StepFreeRotation(double dt, bool scripted) {
  const TXRestrictInfo& r = RestrictInfo;
  const TXElasticInfo& e = ElasticInfo;
  const double t = dt * 1000 / e.IntervalTime;
  TKVRBaseSceneObject* followed = ElasticTargetObject.Get();
  const bool moved = StepMovement(t, scripted);
  float g = 0, base = 0;
  if (HasElasticMode(emTargetRaycast)) {
    g = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z);
    // The height range is counted from the followed object, or from the ground without one. With
    // emTargetRaycast off, both g and base stay 0.
    base = followed ? followed->Position()->Y() : g;
  }
  MaxHeight = base + r.SphereLength;
  if (std::fabs(MaxHeight - DTimeMaxHeight) > 0.01f) {
    // A pivot already under the new ceiling lets it apply at once; a higher one is lowered
    // gradually. If the goal drops from 20 to 10 with a share of 0.1 and the pivot at 18, the
    // ceiling goes to 19 and is then set to 18; the next step makes it 17.2 and takes the pivot
    // down with it.
    DTimeMaxHeight = LerpF(DTimeMaxHeight, MaxHeight, float(t) * FreeRotationInfo.MaxHeightLerpFactor);
    if (CurrentTarget.Y < MaxHeight) {
      DTimeMaxHeight = MaxHeight;
      HeightFactor = (CurrentTarget.Y - r.SphereLengthMin - base) / (DTimeMaxHeight - r.SphereLengthMin - base);
    } else if (CurrentTarget.Y < DTimeMaxHeight) {
      DTimeMaxHeight = CurrentTarget.Y;
    } else {
      CurrentTarget.Y = DTimeMaxHeight;
    }
  } else {
    DTimeMaxHeight = MaxHeight;
  }
  float a = 0;
  if (HasElasticMode(emRotation) && !scripted && StepAccumulator(AccRotation, e.StepTimeRotation, t, a))
    CurrentPosition = RotateY(CurrentPosition, ElasticRotateFactor * a * e.RotationVelocity);
  if (HasElasticMode(emVRotation) && !scripted && StepAccumulator(AccRotation, e.StepTimeRotation, t, a)) {
    const float w = ElasticVRotateFactor * a * e.RotationVelocity;
    CurrentPosition = AffineVectorRotateAroundAxis(CurrentPosition, LeftDirection, w);
    // PitchAngle is carried along with the turn, converted to degrees, so that ClampPitch can
    // measure the excess.
    PitchAngle += w / cDegToRad;
    ClampPitch();
  }
  if (HasElasticMode(emDistance) && !scripted && StepAccumulator(AccCameraDistance, e.StepTimeCameraDistance, t, a)) {
    const float floor = std::max(g, base) + r.SphereLengthMin;
    // Rising ground or a rising object can overtake the wanted height, so the goal is lifted to
    // the lowest one allowed.
    if (floor - 1e-6f > AbsoluteElasticHeight) AbsoluteElasticHeight = floor;
    if (std::fabs(CurrentTarget.Y - AbsoluteElasticHeight) > 1e-6f) {
      CurrentTarget.Y = LerpF(CurrentTarget.Y, AbsoluteElasticHeight, std::min(a, 1.0f));
    } else {
      SetElasticMode(emDistance, false);
      CurrentTarget.Y = AbsoluteElasticHeight;
    }
  }
  const float span = DTimeMaxHeight - r.SphereLengthMin - base;
  // The clamp keeps the factor within the range that pow in UpdatePitchLimits needs.
  HeightFactor = span > 0 ? std::clamp((CurrentTarget.Y - r.SphereLengthMin - base) / span, 0.0f, 1.0f) : 1;
  UpdatePitchLimits();
  // Repeated without any rotation input, because a change of height alone can narrow the limits
  // past the present pitch.
  ClampPitch();
  if (!scripted) StepFreeFollow(t);
  if (HasElasticMode(emCameraRestrict)) {
    CurrentTarget.X = std::min(std::max(CurrentTarget.X, r.LeftX), r.RightX);
    CurrentTarget.Z = std::min(std::max(CurrentTarget.Z, r.ForwardY), r.BackwardY);
  }
  if (HasElasticMode(emTargetRaycast)) {
    CurrentTarget.Y = std::min(std::max(CurrentTarget.Y, g + r.SphereLengthMin), DTimeMaxHeight);
    float hit = 0;
    TAffineVector normal{};
    // The pitch fixes the offset, so the pivot is raised to keep the camera one unit above an
    // object. This comes last and may exceed the ceiling.
    if (CastDownOnObjects(CurrentTarget.X + CurrentPosition.X, CurrentTarget.Z + CurrentPosition.Z, hit, normal) &&
        CurrentTarget.Y + CurrentPosition.Y < hit + 1)
      CurrentTarget.Y = hit + 1 - CurrentPosition.Y;
  }
  // Outside a distance change the value tracks the real pivot height; during one it still holds
  // the requested distance.
  if (!HasElasticMode(emDistance))
    ElasticCameraDist = std::clamp(CurrentTarget.Y - base, r.SphereLengthMin, r.SphereLength);
  if (FBounded && !scripted && !ElasticTargetObject.Get()) KeepInRestrictPolygon(moved);
}

// Eases the point ahead of the pivot, not the pivot itself, onto the followed object. Only X and Z
// take part; the object's height enters through base in StepFreeRotation.
void TXCamera::StepFreeFollow(double t) {
  TKVRBaseSceneObject* obj = ElasticTargetObject.Get();
  if (!obj) {
    // Marks the distance as unknown, so the next object followed starts without a jump of the
    // pivot.
    TargetObjectDistance = -1;
    return;
  }
  TAffineVector q = GroundUnit(CurrentPosition);
  UpdateTargetObjectDistance();
  q = AffineVectorScale(q, -TargetObjectDistance);
  // Steps from the pivot to the point ahead of it. The last line must take off the same q, or the
  // pivot would drift.
  CurrentTarget = {CurrentTarget.X + q.X, CurrentTarget.Y, CurrentTarget.Z + q.Z};
  const float a = std::min(float(t), 1.0f);
  const TAffineVector p = obj->Position()->GetAsAffineVector();
  CurrentTarget.X = LerpF(CurrentTarget.X, p.X, a);
  CurrentTarget.Z = LerpF(CurrentTarget.Z, p.Z, a);
  if (HasElasticMode(emTargetObjRotate) && !AllowElasticMode) {
    const float b = a * ElasticInfo.RotationVelocity;
    const TAffineVector& o = ElasticTargetOffset;
    CurrentPosition = {LerpF(CurrentPosition.X, o.X, b), LerpF(CurrentPosition.Y, o.Y, b),
                       LerpF(CurrentPosition.Z, o.Z, b)};
    if (std::fabs(CurrentPosition.X - o.X) < 1e-5f && std::fabs(CurrentPosition.Y - o.Y) < 1e-5f &&
        std::fabs(CurrentPosition.Z - o.Z) < 1e-5f)
      SetElasticMode(emTargetObjRotate, false);
  }
  CurrentTarget = {CurrentTarget.X - q.X, CurrentTarget.Y, CurrentTarget.Z - q.Z};
}

}  // namespace kvr
