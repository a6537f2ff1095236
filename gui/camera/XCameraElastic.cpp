// Elastic control: the target accelerates along a wanted ground direction and decelerates when the
// input stops, the camera swings about the target, its distance eases, target and camera float at
// set heights, and the target stays in the restrict rectangle. Each behaviour runs in fixed time
// slices of its own (the step accumulators); all times are per IntervalTime.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/maths/KVRGeometry.h"
#include "gui/camera/XCameraList.h"

namespace kvr {

namespace {

// Turns v about the Y axis, keeping its height and ground length. A positive w carries +X towards
// -Z: {1, 0, 0} turned by half pi gives Z = -1.
TAffineVector RotateY(const TAffineVector& v, float w) {
  const float c = std::cos(w), s = std::sin(w);
  return {v.X * c + v.Z * s, v.Y, v.Z * c - v.X * s};
}
float LerpF(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// Banks t in acc and pays it out in whole slices. On true, a is the released time, not the number
// of slices: with stepTime 0.05, acc 0.03 and t 0.1 the sum is 0.13, so two slices go out, a is
// 0.1 and 0.03 stays banked. The comparison is strict, so a sum of exactly one slice waits for the
// next call. On false a is left untouched, so callers use it only inside the condition.
bool TXCamera::StepAccumulator(double& acc, float stepTime, double t, float& a) {
  // A step time of about zero switches the behaviour off and banks nothing; it also keeps the
  // division below from a zero divisor.
  if (stepTime <= 1e-6f) return false;
  acc += t;
  if (acc <= stepTime) return false;
  const double n = std::trunc(acc / stepTime);
  a = float(n * stepTime);
  acc -= n * stepTime;
  return true;
}

// Height of the camera for a ground offset, on a quarter sine wave: 0 right over the target,
// SphereHeight at the full SphereLength. Halfway out the factor is 1 + sin(-pi/4), about 0.29, so
// a SphereHeight of 10 gives about 2.9. The rise is flat near the target and steep far out.
// SphereLength must not be zero.
float TXCamera::ElasticHeight(float x, float z) const {
  const float d = std::sqrt(x * x + z * z);
  const float halfPi = std::numbers::pi_v<float> / 2;
  return RestrictInfo.SphereHeight * (1 + std::sin(d * halfPi / RestrictInfo.SphereLength - halfPi));
}

void TXCamera::SetAllowElasticMode(bool b) {
  if (b == AllowElasticMode) return;
  // The present offset becomes the wanted one on a switch in either direction. StepFollowObject
  // eases to this offset only while elastic mode is off, so a stale value would swing the camera
  // away after switching off.
  ElasticTargetOffset = Position()->GetAsAffineVector();
  AllowElasticMode = b;
  if (b) {
    ResyncElastic();
    SetElasticMode(emTargetObjRotate, false);
    // Passing the flag its own value is deliberate: SetFreeRotationMode skips its pivot set-up
    // while AllowElasticMode is off, so the set-up has to be run now that the flag is on.
    SetFreeRotationMode(FreeRotationMode);
  }
}

// Starts or stops the drive along ElasticMoveDirection. A stop only switches to deceleration;
// emMovement stays set until StepMovement has brought the speed down to zero.
void TXCamera::SetElasticMoveMode(bool b) {
  const bool moving = HasElasticMode(emMovement), slowing = HasElasticMode(emMoveDeceleration);
  if (!b) {
    if (moving && !slowing) {
      SetElasticMode(emMoveAcceleration, false);
      SetElasticMode(emMoveDeceleration, true);
      // With the shifts gone, the height steps of StepElastic ease target and camera back to their
      // resting levels.
      ElasticTargetShift = 0;
      ElasticCameraShift = 0;
    }
    return;
  }
  if (moving && !slowing) return;
  if (!moving) {
    // From rest there is no old course to turn from, so the wanted direction is taken at once. A
    // restart during deceleration keeps speed and direction, and StepMovement bends the course
    // from there.
    ElasticSpeed = 0;
    ElasticDirection = ElasticMoveDirection;
  } else {
    SetElasticMode(emMoveDeceleration, false);
  }
  // StepAccumulator never releases time for such a small step, so the speed would stay at zero;
  // full speed is set directly instead.
  if (ElasticInfo.StepTimeMoveAccel < 1e-6f) {
    ElasticSpeed = ElasticInfo.MoveVelocity;
    SetElasticMode(emMovement, true);
  } else {
    SetElasticMode(emMoveAcceleration, true);
    SetElasticMode(emMovement, true);
  }
  ElasticTargetShift = ElasticInfo.TargetOffset;
  ElasticCameraShift = ElasticInfo.CameraOffset;
}

void TXCamera::SetElasticMoveDirection(const TAffineVector& v) {
  // A vector of nearly no length cannot be normalized, so the last wanted direction stays in
  // force.
  if (AffineVectorNorm(v) < 1e-6) return;
  ElasticMoveDirection = AffineVectorNormalize(v);
}

// Sets the goal of a distance change, which the step methods then ease towards. The clamp needs
// SphereLengthMin to be no greater than SphereLength.
void TXCamera::SetElasticCameraDist(float x) {
  const TXRestrictInfo& r = RestrictInfo;
  x = std::clamp(x, r.SphereLengthMin, r.SphereLength);
  if (FreeRotationMode) {
    TKVRBaseSceneObject* followed = ElasticTargetObject.Get();
    const float base = followed ? followed->Position()->Y() : GetGroundHeight(CurrentTarget.X, CurrentTarget.Z);
    // In free rotation the distance stands for the height of the pivot, so the range of lengths is
    // mapped onto the range from lowest pivot height to eased ceiling. With lengths 1 to 10, base
    // 5 and ceiling 15, x = 5.5 lies halfway and gives 10.5, midway between 6 and 15.
    AbsoluteElasticHeight = LerpF(r.SphereLengthMin + base, DTimeMaxHeight,
                                  (x - r.SphereLengthMin) / (r.SphereLength - r.SphereLengthMin));
  }
  ElasticCameraDist = x;
  SetElasticMode(emDistance, true);
}

void TXCamera::SetHeightTarget(float h) {
  if (h == HeightTarget) return;
  HeightTarget = std::max(h, RestrictInfo.HeightTargetMin);
}

void TXCamera::SetRestrictInfo(const TXRestrictInfo& info) {
  const float length = RestrictInfo.SphereLength, lengthMin = RestrictInfo.SphereLengthMin;
  RestrictInfo = info;
  // The old lengths are put back so that the new pair enters only through SetSphereLengths.
  RestrictInfo.SphereLength = length;
  RestrictInfo.SphereLengthMin = lengthMin;
  SetSphereLengths(info.SphereLength, info.SphereLengthMin, "RestrictInfo");
  // These two come last because they must fit the limits now in force, not the former ones.
  ElasticCameraDist = std::clamp(ElasticCameraDist, RestrictInfo.SphereLengthMin, RestrictInfo.SphereLength);
  HeightTarget = std::max(HeightTarget, RestrictInfo.HeightTargetMin);
}

void TXCamera::SetElasticTargetObject(TKVRBaseSceneObject* obj) {
  if (obj == ElasticTargetObject.Get()) return;
  if (obj) {
    // The scripted moves would compete with the followed object for the target, so they end before
    // following begins.
    SetMoveToTarget(false);
    SetMoveToPosition(false);
  }
  // Null ends the following. StepElastic leaves out KeepInRestrictPolygon while an object is
  // followed, so a bounded camera runs it once on release.
  ElasticTargetObject = obj;
  if (obj)
    ElasticTargetOffset = Position()->GetAsAffineVector();
  else if (FBounded)
    KeepInRestrictPolygon(false);
}

// Keeps the ground length of the wanted offset and replaces its direction, measured by RotateY
// from +X. A length of 5 and an angle of half pi give X = 0, Z = -5. The height is taken anew from
// the curve, and StepFollowObject does the easing.
void TXCamera::SetElasticTargetAngle(float w) {
  TAffineVector o = ElasticTargetOffset;
  o.Y = 0;
  const float l = float(AffineVectorLength(o));
  o = AffineVectorScale(RotateY({1, 0, 0}, w), l);
  o.Y = ElasticHeight(o.X, o.Z);
  ElasticTargetOffset = o;
  SetElasticMode(emTargetObjRotate, true);
}

// Keeps the direction of the wanted offset and replaces its ground length: X = 3, Z = 4 with d =
// 10 is scaled by 2 to X = 6, Z = 8.
void TXCamera::SetElasticTargetDistance(float d) {
  TAffineVector o = ElasticTargetOffset;
  o.Y = 0;
  const float l = float(AffineVectorLength(o));
  // A zero offset has no direction to scale; it points along x.
  o = l > 0 ? AffineVectorScale(o, d / l) : TAffineVector{d, 0, 0};
  o.Y = ElasticHeight(o.X, o.Z);
  ElasticTargetOffset = o;
  SetElasticMode(emTargetObjRotate, true);
}

float TXCamera::GetElasticTargetAngle() const {
  const TAffineVector p = Position()->GetAsAffineVector();
  const float l = std::hypot(p.X, p.Z);
  // Rounding can take the ratio slightly past 1, where acos yields NaN, hence the clamp. The
  // result lies between 0 and pi, and is 0 when there is no ground offset.
  return l > 0 ? std::acos(std::clamp(p.X / l, -1.0f, 1.0f)) : 0;
}

// Measures the node's present position on the ground, not the wanted offset, so it lags behind
// SetElasticTargetDistance while the camera eases.
float TXCamera::GetElasticTargetDistance() const {
  const TAffineVector p = Position()->GetAsAffineVector();
  return std::hypot(p.X, p.Z);
}

// Limits a camera height y, given relative to the target. With the target at 2 and ground at 5
// under the camera, gc is 3, so a SphereHeightMin of 0.5 lifts y to at least 3.5. Clearance over
// objects is applied last and may exceed SphereHeight: an object top at 8 asks for y = 7, one unit
// above it.
float TXCamera::CameraHeightOver(const TAffineVector& target, const TAffineVector& offset, float y) const {
  const float gc = CameraHeightBase(target, offset);
  if (y < gc + RestrictInfo.SphereHeightMin)
    y = gc + RestrictInfo.SphereHeightMin;
  else if (y > gc + RestrictInfo.SphereHeight)
    y = gc + RestrictInfo.SphereHeight;
  float hit = 0;
  TAffineVector normal{};
  if (CastDownOnObjects(target.X + offset.X, target.Z + offset.Z, hit, normal) && target.Y + y < hit + 1)
    y = hit + 1 - target.Y;
  return y;
}

// Fits a stored view to the elastic rules in one go, without time slices. Returns false only for a
// null info.
bool TXCamera::NormalizeInfoToElastic(TXCameraInfo* info) const {
  if (!info) return false;
  TAffineVector T{info->TargetX, info->TargetY, info->TargetZ}, P{info->PosX, info->PosY, info->PosZ};
  const TXRestrictInfo& r = RestrictInfo;
  if (HasElasticMode(emCameraRestrict)) {
    // The offset is kept and the target is shifted until the camera, target plus offset, is
    // inside. With LeftX 0, T.X 2 and P.X -5 the camera would be at -3, so T.X becomes 5.
    if (T.X + P.X < r.LeftX) T.X = r.LeftX - P.X;
    if (T.X + P.X > r.RightX) T.X = r.RightX - P.X;
    if (T.Z + P.Z < r.ForwardY) T.Z = r.ForwardY - P.Z;
    if (T.Z + P.Z > r.BackwardY) T.Z = r.BackwardY - P.Z;
  }
  if (HasElasticMode(emTargetRaycast)) {
    const float g = GetGroundHeight(T.X, T.Z);
    // The shift may pull the target down, but not below the minimum: HeightTarget 0.1 with a shift
    // of -0.2 would put it 0.1 under the ground, and the maximum prevents that.
    T.Y = std::max(g + HeightTarget + ElasticTargetShift, g + r.HeightTargetMin);
  }
  const float e = ElasticHeight(P.X, P.Z);
  // The camera height comes after the target is settled, since it depends on the ground at the
  // final spot and on the final T.Y.
  P.Y = HasElasticMode(emCameraRaycast) ? CameraHeightOver(T, P, CameraHeightBase(T, P) + e + ElasticCameraShift) : e;
  info->TargetX = T.X, info->TargetY = T.Y, info->TargetZ = T.Z;
  info->PosX = P.X, info->PosY = P.Y, info->PosZ = P.Z;
  return true;
}

// Ground level under the camera, relative to the target; negative when that ground lies lower than
// the target.
float TXCamera::CameraHeightBase(const TAffineVector& target, const TAffineVector& offset) const {
  return GetGroundHeight(target.X + offset.X, target.Z + offset.Z) - target.Y;
}

void TXCamera::StepFollowObject(double dt) {
  TKVRBaseSceneObject* obj = ElasticTargetObject.Get();
  if (!obj) return;
  // Share of the remaining gap closed in this step: dt 0.1 with IntervalTime 500 gives 0.2. The
  // cap at 1 prevents overshoot after a long frame.
  const float a = std::min(float(dt * 1000 / ElasticInfo.IntervalTime), 1.0f);
  const TAffineVector p = obj->Position()->GetAsAffineVector();
  const float keptY = CurrentTarget.Y;
  CurrentTarget = {LerpF(CurrentTarget.X, p.X, a), LerpF(CurrentTarget.Y, p.Y, a), LerpF(CurrentTarget.Z, p.Z, a)};
  // In elastic mode the target's height belongs to the ground step in StepElastic, so following
  // moves it only in X and Z.
  if (AllowElasticMode) CurrentTarget.Y = keptY;
  if (HasElasticMode(emTargetObjRotate) && !AllowElasticMode) {
    const float b = a * ElasticInfo.RotationVelocity;
    const TAffineVector& o = ElasticTargetOffset;
    CurrentPosition = {LerpF(CurrentPosition.X, o.X, b), LerpF(CurrentPosition.Y, o.Y, b),
                       LerpF(CurrentPosition.Z, o.Z, b)};
    // A lerp creeps up on its goal without surely reaching it, so the mode ends within a
    // tolerance.
    if (std::fabs(CurrentPosition.X - o.X) < 1e-5f && std::fabs(CurrentPosition.Y - o.Y) < 1e-5f &&
        std::fabs(CurrentPosition.Z - o.Z) < 1e-5f)
      SetElasticMode(emTargetObjRotate, false);
  }
}

// Drives the target along the ground direction. Returns true when the movement ran, which the
// callers hand on to KeepInRestrictPolygon; a followed object or a scripted step suppresses it.
bool TXCamera::StepMovement(double t, bool scripted) {
  if (ElasticTargetObject.Get() || !HasElasticMode(emMovement) || scripted) return false;
  const TXRestrictInfo& r = RestrictInfo;
  const TXElasticInfo& e = ElasticInfo;
  float a = 0;
    if (StepAccumulator(AccMoveDirection, e.StepTimeMoveDirection, t, a)) {
      const TAffineVector d = AnglesLerp(ElasticDirection, ElasticMoveDirection, std::min(a, 1.0f));
      // A blend of zero length has no direction, so the last one stays.
      if (AffineVectorLength(d) > 0) ElasticDirection = AffineVectorNormalize(d);
    }
    if (HasElasticMode(emMoveAcceleration)) {
      if (StepAccumulator(AccMoveAccel, e.StepTimeMoveAccel, t, a)) {
        // Speed grows by 1 per IntervalTime, so a MoveVelocity of 3 is reached from rest after
        // three intervals.
        ElasticSpeed += a;
        if (ElasticSpeed > e.MoveVelocity) {
          ElasticSpeed = e.MoveVelocity;
          SetElasticMode(emMoveAcceleration, false);
        }
      }
    } else if (HasElasticMode(emMoveDeceleration)) {
      if (StepAccumulator(AccMoveDecel, e.StepTimeMoveDecel, t, a)) {
        ElasticSpeed -= a;
        if (ElasticSpeed <= 0) {
          ElasticSpeed = 0;
          // Clearing both flags ends the move that SetElasticMoveMode(false) began to slow down.
          SetElasticMode(emMoveDeceleration, false);
          SetElasticMode(emMovement, false);
        }
      }
    }
    if (StepAccumulator(AccMove, e.StepTimeMove, t, a)) {
      const float g = GetGroundHeight(CurrentTarget.X + CurrentPosition.X, CurrentTarget.Z + CurrentPosition.Z);
      const float h = std::clamp(CurrentTarget.Y + CurrentPosition.Y - g, r.SphereHeightMin, r.SphereHeight);
      // k runs from 0 at the lowest to 1 at the greatest camera height over the ground and adds
      // speed with it. Between 0.5 and 10, a height of 5.25 gives k = 0.5; a HeightVelocityFactor
      // of 2 then adds 1 to ElasticSpeed. Equal limits leave k at 0 instead of dividing by zero.
      const float k = r.SphereHeight > r.SphereHeightMin ? (h - r.SphereHeightMin) / (r.SphereHeight - r.SphereHeightMin) : 0;
      const float s = (e.HeightVelocityFactor * k + ElasticSpeed) * a * ElasticMoveFactor;
      CurrentTarget = {CurrentTarget.X + ElasticDirection.X * s, CurrentTarget.Y + ElasticDirection.Y * s,
                       CurrentTarget.Z + ElasticDirection.Z * s};
    }
    return true;
}

// Order matters here: X and Z of target and camera are settled first, then the target's height,
// then the camera's, because the later ones are sampled at the results of the earlier ones. A
// scripted step leaves out following, drive, swing and distance.
void TXCamera::StepElastic(double dt, bool scripted) {
  if (!scripted) StepFollowObject(dt);
  const TXRestrictInfo& r = RestrictInfo;
  const TXElasticInfo& e = ElasticInfo;
  const double t = dt * 1000 / e.IntervalTime;
  const bool followed = ElasticTargetObject.Get() != nullptr;
  const bool moved = StepMovement(t, scripted);
  float a = 0;
  if (HasElasticMode(emRotation) && !scripted && StepAccumulator(AccRotation, e.StepTimeRotation, t, a))
    CurrentPosition = RotateY(CurrentPosition, ElasticRotateFactor * a * e.RotationVelocity);
  // Closes a share a of the gap and scales only X and Z. From 10 towards 4 with a = 0.05 the
  // distance becomes 9.7. The height follows further down from the new distance.
  if (HasElasticMode(emDistance) && !scripted && StepAccumulator(AccCameraDistance, e.StepTimeCameraDistance, t, a)) {
    const float d = std::hypot(CurrentPosition.X, CurrentPosition.Z);
    float d2 = ElasticCameraDist;
    if (std::fabs(d - ElasticCameraDist) > 1e-6f)
      d2 = LerpF(d, ElasticCameraDist, std::min(a, 1.0f));
    else
      SetElasticMode(emDistance, false);
    if (d > 0) {
      CurrentPosition.X *= d2 / d;
      CurrentPosition.Z *= d2 / d;
    }
  }
  const float d = std::hypot(CurrentPosition.X, CurrentPosition.Z);
  // The minimum distance holds even when no distance change is running. A camera right above the
  // target has no direction to scale, so it is set out along +Z.
  if (d < r.SphereLengthMin && !scripted) {
    if (d < 1e-6f) {
      CurrentPosition.X = 0;
      CurrentPosition.Z = r.SphereLengthMin;
    } else {
      CurrentPosition.X *= r.SphereLengthMin / d;
      CurrentPosition.Z *= r.SphereLengthMin / d;
    }
  }
  if (HasElasticMode(emCameraRestrict)) {
    // Unlike std::clamp, this form is defined for reversed limits too; the upper one then wins.
    CurrentTarget.X = std::min(std::max(CurrentTarget.X, r.LeftX), r.RightX);
    CurrentTarget.Z = std::min(std::max(CurrentTarget.Z, r.ForwardY), r.BackwardY);
  }
  if (HasElasticMode(emTargetRaycast) && !ScenarioMode) {
    const float g = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z);
    const float w = g + HeightTarget + ElasticTargetShift;
    // During a distance change the height is set at once and without the shift; otherwise it eases
    // towards w in slices. The minimum after it applies in both cases.
    if (HasElasticMode(emDistance))
      CurrentTarget.Y = w - ElasticTargetShift;
    else if (StepAccumulator(AccTargetRaycast, e.StepTimeTargetRaycast, t, a))
      CurrentTarget.Y = LerpF(CurrentTarget.Y, w, std::min(a, 1.0f));
    CurrentTarget.Y = std::max(CurrentTarget.Y, g + r.HeightTargetMin);
  }
  const float eh = ElasticHeight(CurrentPosition.X, CurrentPosition.Z);
  if (HasElasticMode(emCameraRaycast) && !ScenarioMode) {
    // Uses the target height settled just above, so this block cannot move ahead of the target's.
    const float gc = CameraHeightBase(CurrentTarget, CurrentPosition);
    const float w = gc + eh + ElasticCameraShift;
    if (HasElasticMode(emDistance))
      CurrentPosition.Y = w - ElasticCameraShift;
    else if (StepAccumulator(AccCameraRaycast, e.StepTimeCameraRaycast, t, a))
      CurrentPosition.Y = LerpF(CurrentPosition.Y, w, std::min(a, 1.0f));
    // Applied even when no slice was released, since the ground or an object under the camera may
    // have changed with the movement.
    CurrentPosition.Y = CameraHeightOver(CurrentTarget, CurrentPosition, CurrentPosition.Y);
  } else if (!scripted) {
    CurrentPosition.Y = eh;
  }
  if (FBounded && !scripted && !followed) KeepInRestrictPolygon(moved);
}

}  // namespace kvr
