/*
 * Holds a camera as an offset from a target object and moves the pair frame by frame. DoProgress
 * copies offset and target into CurrentPosition and CurrentTarget, lets the step of one mode
 * change these copies, applies ground limits and lens values, and writes them back to the scene. A
 * move of the target comes first, then a glide to a stored view, the mark modes, elastic control
 * and following an object. Switching on a scripted move or a mark mode ends the moves it conflicts
 * with. Ground heights, taken from terrain and water, feed the height limits and the lens. Fog
 * distances and the setup records are handled apart from the frame step.
 */
#include "gui/camera/XCamera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "gui/camera/XCameraList.h"

namespace kvr {

namespace {

// Compares each axis on its own, so the tolerance is a box and not a sphere. A NaN coordinate
// makes the result false.
bool Near(const TAffineVector& a, const TAffineVector& b, float eps) {
  return std::fabs(a.X - b.X) < eps && std::fabs(a.Y - b.Y) < eps && std::fabs(a.Z - b.Z) < eps;
}
TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

}  // namespace

TCamString MakeCamString(const std::string& text) {
  if (text.size() <= cCamStringMax) return text;
  // text[n] is the first byte to be dropped and exists because the text is longer than the limit.
  // If it is a continuation byte, the cut lies inside a character and moves back to that
  // character's lead byte, which is dropped too.
  size_t n = cCamStringMax;
  // Back off continuation bytes so that no character is cut in half.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// ---- Construction and reset ------------------------------------------------------------------------

TXCamera::TXCamera(TComponent* owner) : TXCameraPart() {
  // The owner gets the camera as a component before any view is set up; a camera without an owner
  // is allowed.
  if (owner) owner->InsertComponent(this);
  DynamicDOF = false;
  LengthDOF = 128;
  NearDOF = 256;
  FarDOF = 256;
  ResetRestrictRectangle();
  MaxHeight = RestrictInfo.SphereLength;
  DTimeMaxHeight = RestrictInfo.SphereLength;
  SetDefaultView();
}

TXCamera::~TXCamera() = default;

int32_t TXCamera::MapW() const { return CameraList ? CameraList->MapWidth : 1; }
int32_t TXCamera::MapH() const { return CameraList ? CameraList->MapHeight : 1; }

// The rectangle is centred on the origin. Dividing by 2.0f keeps the half of an odd size: a width
// of 5 gives -2.5 to 2.5.
void TXCamera::ResetRestrictRectangle() {
  RestrictInfo.LeftX = -MapW() / 2.0f;
  RestrictInfo.RightX = MapW() / 2.0f;
  RestrictInfo.ForwardY = -MapH() / 2.0f;
  RestrictInfo.BackwardY = MapH() / 2.0f;
}

void TXCamera::SetDefaultView() {
  Direction()->SetVector(0, 0, -1);
  Up()->SetVector(0, 1, 0);
  SetCameraStyle(csPerspective);
  SetSceneScaleX(2);
  SetSceneScaleY(2);
  // The position has to be set before ResetMovement below, which copies it to EndPosition and
  // measures ElasticCameraDist from it. For (0, 12, 6) that distance is hypot(0, 6) = 6, as the
  // height does not count.
  Position()->SetPoint(0, 12, 6);
  CurrentPosition = {0, 12, 6};
  SetFocalLength(50);
  SetDepthOfView(50);
  MoveSpeedToMark = 1;
  if (TargetObject()) {
    SetTargetPosition({0, 0, 0});
    CurrentTarget = {0, 0, 0};
  }
  ModeChanged = true;
  ResetMovement();
  SetMarkObject(nullptr);
  RelativeMarkQuarter = rqBack;
  EnableProgress = true;
}

// The target is placed by shares of the map size measured from its centre: a map of 1000 by 1000
// puts it at x -280 and scene z 220. SetTargetX and SetTargetY ignore the call during a mark mode
// or a move of the target, while the offset is set in any case.
void TXCamera::ViewMapSouthWest(float mapWidth, float mapHeight) {
  SetDepthOfView(400);
  SetTargetX(-0.28f * mapWidth);
  SetTargetY(0.22f * mapHeight);
  Position()->SetPoint(0, 34, 30);
}

void TXCamera::ResetMovement() {
  ElasticTargetObject = nullptr;
  MoveToTargetStartX = MoveToTargetStartY = 0;
  MoveToTargetX = MoveToTargetY = 0;
  // The flags are cleared directly and not through their setters, which would also recompute the
  // height limits in free rotation mode.
  FMoveToTarget = FMoveToPosition = false;
  MoveToTargetStyle = movConstantTime;
  MoveToTargetTime = 0;
  MoveToTargetSpeed = 1;
  MoveSpeedToMark = 1;
  TurnSpeedToMark = 0.1f;
  RelativeMarkQuarter = rqBack;
  FMoveToMarkObject = FTurnToMarkObject = FTracking = false;
  TrackingDistance = 1;
  FMarkCustomName.clear();
  FMarkPlayerName.clear();
  AutoRayCast = false;
  FMarkObject = nullptr;
  RotateToDirection = {1, 0, 0};
  TrackingOffset = {0, 1, 0};
  // The stored end view becomes the present one, so a glide started without a new end view has
  // nowhere to go.
  EndPosition = Position()->GetAsAffineVector();
  EndTarget = TargetObject() ? TargetPosition() : TAffineVector{0, 0, 0};
  ResetRestrictRectangle();
  ResyncElastic();
}

void TXCamera::ResyncElastic() {
  // Elastic control starts again from the view as it stands.
  ModeChanged = false;
  ElasticTargetShift = 0;
  ElasticCameraShift = 0;
  const TAffineVector p = Position()->GetAsAffineVector();
  // Only the ground distance from the target counts; the height of the offset is left out.
  ElasticCameraDist = std::hypot(p.X, p.Z);
}

// ---- Target and position ---------------------------------------------------------------------------

TAffineVector TXCamera::TargetPosition() const {
  // Without a target object the origin stands in, so callers can use the result without a check.
  TKVRBaseSceneObject* t = TargetObject();
  return t ? t->Position()->GetAsAffineVector() : TAffineVector{0, 0, 0};
}

void TXCamera::SetTargetPosition(const TAffineVector& p) {
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetPoint(p.X, p.Y, p.Z);
}

void TXCamera::SetTargetX(float x) {
  if (MarkModeOn() || FMoveToTarget) return;
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetX(x);
}

// In the camera's own coordinates X and Y lie on the ground and Z is the height, while the scene
// has its height on Y. So this Y is written to the scene's Z, and SetTargetZ writes the scene's Y.
void TXCamera::SetTargetY(float y) {
  if (MarkModeOn() || FMoveToTarget) return;
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetZ(y);
}

void TXCamera::SetTargetZ(float h) {
  // Unlike X and Y, the height may be set during mark modes and moves of the target.
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetY(h);
}

float TXCamera::GetTargetX() const { return TargetPosition().X; }
float TXCamera::GetTargetY() const { return TargetPosition().Z; }
float TXCamera::GetTargetZ() const { return TargetPosition().Y; }

// Moves the target along one axis and then takes its height, and if needed the camera's, from the
// ground through DropTargetToGround.
void TXCamera::SetRayCastTargetX(float x) {
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetX(x);
  DropTargetToGround();
}

void TXCamera::SetRayCastTargetY(float y) {
  if (TKVRBaseSceneObject* t = TargetObject()) t->Position()->SetZ(y);
  DropTargetToGround();
}

void TXCamera::SetPositionY(float y) {
  if (MarkModeOn() || FMoveToTarget || AllowElasticMode) return;
  Position()->SetY(y);
}

float TXCamera::GetPositionY() const { return Position()->Y(); }

float TXCamera::GetCurrentTrnHeight() const {
  // The offset is relative to the target, so both are added to get the camera's absolute point.
  // The ground is taken below the camera, not below the target.
  const TAffineVector t = TargetPosition();
  const TAffineVector o = Position()->GetAsAffineVector();
  return (t.Y + o.Y) - GetGroundHeight(t.X + o.X, t.Z + o.Z);
}

// Turns the offset about the up vector by an angle in degrees and keeps its length. The offset is
// first reduced to a unit vector, and its angle to the up vector is held off both poles, where the
// axis r has no defined direction.
void TXCamera::TurnAroundTarget(float angle) {
  if (FMoveToTarget || FMoveToPosition || MarkModeOn()) return;
  TAffineVector v = Position()->GetAsAffineVector();
  const float len = float(AffineVectorLength(v));
  // A zero offset has no direction to turn.
  if (!(len > 0) || !std::isfinite(len)) return;
  v = AffineVectorScale(v, 1 / len);
  const TAffineVector up = Up()->GetAsAffineVector();
  TAffineVector r = AffineVectorCrossProduct(up, v);
  // An offset parallel to the up vector gives a zero cross product, which cannot be normalized, so
  // a fixed axis takes its place.
  if (AffineVectorNorm(r) < 1e-6)
    r = {1, 0, 0};
  else
    r = AffineVectorNormalize(r);
  // The inner clamp keeps a rounding error such as 1.0000001 from making acos return NaN. The
  // outer one keeps the angle 0.025 radians away from 0 and from pi.
  const float a = std::clamp(float(std::acos(std::clamp(double(AffineVectorDotProduct(up, v)), -1.0, 1.0))), 0.025f,
                             3.1165926f);
  // The direction is built anew from the up vector, tilted by the limited angle, and only then
  // turned by the requested one. Turning first would leave r no longer perpendicular to the
  // offset.
  v = AffineVectorRotateAroundAxis(up, r, -a);
  v = AffineVectorRotateAroundAxis(v, up, -angle * std::numbers::pi_v<float> / 180);
  Position()->SetPoint(v.X * len, v.Y * len, v.Z * len);
  // While an object is followed, its stored offset has to take over the turned position.
  if (ElasticTargetObject.Get()) ElasticTargetOffset = Position()->GetAsAffineVector();
  ResyncElastic();
}

void TXCamera::SetBounded(bool b) {
  FBounded = b;
  // The index found under the earlier setting is dropped, with -1 standing for none.
  NearestGroupIndex = -1;
}

void TXCamera::SetElasticMode(TXElasticMode m, bool on) {
  if (on)
    ElasticModes |= ElasticBit(m);
  else
    ElasticModes &= TXElasticModes(~ElasticBit(m));
}

// A refused value still changes the setting: zero or less stores 500 and returns false, so the
// stored interval stays positive after each call.
bool TXCamera::SetIntervalTime(int32_t ms, const char* key) {
  if (ms <= 0) {
    DebugLogError(std::string("Camera: ") + key + " " + std::to_string(ms) + " refused, 500 ms taken");
    ElasticInfo.IntervalTime = 500;
    return false;
  }
  ElasticInfo.IntervalTime = ms;
  return true;
}

// Stores both lengths or neither. The strict comparison matters because SetMoveToTarget divides by
// their difference; written with a negation, it refuses equal lengths, and NaN and infinity are
// caught before it.
bool TXCamera::SetSphereLengths(float length, float lengthMin, const char* key) {
  if (!std::isfinite(length) || !std::isfinite(lengthMin) || !(length > lengthMin)) {
    DebugLogError(std::string("Camera: ") + key + " refused (length not above its minimum), kept " +
                  std::to_string(RestrictInfo.SphereLength) + " / " + std::to_string(RestrictInfo.SphereLengthMin));
    return false;
  }
  RestrictInfo.SphereLength = length;
  RestrictInfo.SphereLengthMin = lengthMin;
  return true;
}

// ---- Marks --------------------------------------------------------------------------------------------

void TXCamera::SetMarkObject(TKVRBaseSceneObject* obj) {
  // The names are cleared first and looked up again from the object, so names of an earlier mark
  // never remain beside a new object or beside null.
  FMarkObject = obj;
  FMarkCustomName.clear();
  FMarkPlayerName.clear();
  const TXCameraObjects* objects = CameraList ? CameraList->Links.Objects : nullptr;
  if (obj && objects) objects->ObjectNames(obj, FMarkPlayerName, FMarkCustomName);
}

TKVRBaseSceneObject* TXCamera::GetMarkObject() {
  // An object known only by its names, as after LoadFromCameraInfo, is looked up on first use.
  // Both names must be filled. They are cleared before the search, so a failed search is not
  // repeated on each frame.
  if (!FMarkObject.Get() && !FMarkPlayerName.empty() && !FMarkCustomName.empty()) {
    // Copies are needed because the members are cleared before the search uses the names.
    const std::string player = FMarkPlayerName, custom = FMarkCustomName;
    FMarkPlayerName.clear();
    FMarkCustomName.clear();
    const TXCameraObjects* objects = CameraList ? CameraList->Links.Objects : nullptr;
    SetMarkObject(objects ? objects->FindObject(player, custom) : nullptr);
  }
  return FMarkObject.Get();
}

// Mark modes and scripted moves exclude each other, but the mark modes may be on together. The
// setters of the moves call back here with false, which only clears the flag, so the calls do not
// go round in circles.
void TXCamera::SetMoveToMarkObject(bool b) {
  if (b) {
    SetMoveToPosition(false);
    SetMoveToTarget(false);
  }
  FMoveToMarkObject = b;
}

void TXCamera::SetTurnToMarkObject(bool b) {
  if (b) {
    SetMoveToPosition(false);
    SetMoveToTarget(false);
  }
  FTurnToMarkObject = b;
}

void TXCamera::SetTracking(bool b) {
  if (b) {
    SetMoveToPosition(false);
    SetMoveToTarget(false);
  }
  FTracking = b;
}

// ---- Scripted moves ----------------------------------------------------------------------------------

float TXCamera::SmoothingSeconds() const { return (CameraList ? CameraList->SmoothingTime : 3000) / 1000; }

// Starting a glide records the present view as its start and ends every other move. EndPosition
// and EndTarget must hold the wanted view before the call. Ending one recomputes the height limits
// in free rotation mode, even if no glide was running.
void TXCamera::SetMoveToPosition(bool b) {
  if (b) {
    FMoveToTarget = false;
    SetMoveToMarkObject(false);
    SetTurnToMarkObject(false);
    SetTracking(false);
    const bool same = AffineVectorLength(AffineVectorSubtract(StartTarget, EndTarget)) < 1e-6;
    MoveToPositionTime = 0;
    StartPosition = Position()->GetAsAffineVector();
    StartTarget = TargetPosition();
    PrepareLens(StartTarget, EndTarget, StartPosition, EndPosition);
    if (!same) StartLens = {FocalLength(), LengthDOF, NearDOF, FarDOF};
    if (FreeRotationMode) {
      MovePivotToCamera(StartTarget, StartPosition);
      MovePivotToCamera(EndTarget, EndPosition);
    }
    if (FBounded) {
      // The clipping works on a copy, so that the end target is given a new height only if its
      // ground point really changed.
      TAffineVector e = EndTarget;
      ClipToRestrictPolygon(StartTarget, e);
      if (std::fabs(e.X - EndTarget.X) > 1e-6f || std::fabs(e.Z - EndTarget.Z) > 1e-6f) {
        e.Y = GetGroundHeight(e.X, e.Z) + HeightTarget;
        EndTarget = e;
        if (!AllowElasticMode) {
          if (FreeRotationMode) {
            // The offset keeps its direction but shrinks to a length of 0.1: (0, 3, 4) becomes (0,
            // 0.06, 0.08). A zero offset is left alone, as it cannot be scaled.
            const float l = float(AffineVectorLength(EndPosition));
            if (l > 0) EndPosition = AffineVectorScale(EndPosition, 0.1f / l);
          } else {
            EndPosition.Y = GetGroundHeight(EndTarget.X + EndPosition.X, EndTarget.Z + EndPosition.Z) + 2;
          }
        } else if (!FreeRotationMode) {
          EndPosition.Y = ElasticHeight(EndPosition.X, EndPosition.Z);
        }
      }
    }
    FMoveToPosition = true;
    return;
  }
  if (FreeRotationMode) {
    const float g = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z);
    MaxHeight = g + RestrictInfo.SphereLength;
    // The upper limit is raised to a target that already stands above it. With ground 10 and
    // SphereLength 40 MaxHeight is 50; a target at 60 makes DTimeMaxHeight 60, and UpdateLens uses
    // that as the top of its range.
    DTimeMaxHeight = CurrentTarget.Y > MaxHeight ? CurrentTarget.Y : MaxHeight;
    SetElasticMode(emDistance, false);
    ElasticCameraDist = CurrentTarget.Y - g;
  }
  FMoveToPosition = false;
}

void TXCamera::SetMoveToTarget(bool b) {
  if (b) {
    FMoveToPosition = false;
    SetMoveToMarkObject(false);
    SetTurnToMarkObject(false);
    SetTracking(false);
    PrepareLens({MoveToTargetStartX, CurrentTarget.Y, MoveToTargetStartY},
                {MoveToTargetX, CurrentTarget.Y, MoveToTargetY}, CurrentPosition, CurrentPosition);
  } else if (FreeRotationMode) {
    const float g = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z);
    MaxHeight = g + RestrictInfo.SphereLength;
    // HeightFactor is the target's share of the way between the two sphere lengths. With lengths 5
    // and 45, a target 25 above the ground gives (25 - 5) / 40 = 0.5. At MaxHeight or above, the
    // distance is cut to SphereLength and the factor is 1.
    if (MaxHeight > CurrentTarget.Y) {
      DTimeMaxHeight = MaxHeight;
      ElasticCameraDist = CurrentTarget.Y - g;
      HeightFactor = (ElasticCameraDist - RestrictInfo.SphereLengthMin) /
                     (RestrictInfo.SphereLength - RestrictInfo.SphereLengthMin);
    } else {
      DTimeMaxHeight = CurrentTarget.Y;
      ElasticCameraDist = RestrictInfo.SphereLength;
      HeightFactor = 1;
    }
  }
  FMoveToTarget = b;
  // These lines run for switching on and off alike: the clock returns to zero and the present
  // offset and target become the start values. StepMoveToTarget therefore must finish using the
  // old ones before it ends the move.
  MoveToTargetTime = 0;
  MoveToTargetStartOffset = Position()->GetAsAffineVector();
  const TAffineVector t = TargetPosition();
  MoveToTargetStartX = t.X;
  MoveToTargetStartY = t.Z;
  SetElasticMode(emMoveAcceleration, false);
  SetElasticMode(emMoveDeceleration, false);
  SetElasticMode(emMovement, false);
}

void TXCamera::StepMoveToPosition(double dt) {
  const float d = SmoothingSeconds();
  // The end view is stored before the glide is ended, because in free rotation mode
  // SetMoveToPosition(false) derives the height limits from CurrentTarget. Leaving here also
  // avoids a division by zero below.
  if (!(d > 0)) {
    // A glide without a duration ends at once in the stored view.
    CurrentPosition = EndPosition;
    CurrentTarget = EndTarget;
    MoveToPositionTime = 0;
    SetMoveToPosition(false);
    return;
  }
  MoveToPositionTime += float(dt);
  // A step beyond the duration is cut to it. The interpolation below still runs, with s = 1, so
  // the last frame lands on the end view.
  if (MoveToPositionTime > d) {
    MoveToPositionTime = d;
    SetMoveToPosition(false);
  }
  // A cosine curve makes the glide start and stop softly. After a quarter of the time s is about
  // 0.146, after half of it 0.5, and at the end 1.
  const float s = 0.5f - float(std::cos(std::numbers::pi * MoveToPositionTime / d)) / 2;
  CurrentPosition = AffineVectorLerp(StartPosition, EndPosition, s);
  if (FBounded) ClipToRestrictPolygon(StartTarget, EndTarget);
  CurrentTarget = AffineVectorLerp(StartTarget, EndTarget, s);
  // The glide ends early once offset, target and focal length are all within 0.0033 of their end
  // values, because the flat end of the curve no longer moves the view noticeably.
  if (Near(CurrentPosition, EndPosition, 0.0033f) && Near(CurrentTarget, EndTarget, 0.0033f) &&
      std::fabs(FocalLength() - EndLens.FocalLength) < 0.0033f) {
    MoveToPositionTime = d;
    SetMoveToPosition(false);
  }
  if (FreeRotationMode) HeightFactor = HeightFactorAt(CurrentTarget);
}

void TXCamera::StepMoveToTarget(double dt) {
  if (FBounded) {
    TAffineVector to{MoveToTargetX, 0, MoveToTargetY};
    // Clipped on every step, so the end point follows a restrict polygon that changes during the
    // move.
    ClipToRestrictPolygon({MoveToTargetStartX, 0, MoveToTargetStartY}, to);
    MoveToTargetX = to.X;
    MoveToTargetY = to.Z;
  }
  // movConstantSpeed moves and ends like movConstantTime.
  MoveToTargetTime += float(dt);
  // The progress is elapsed time times speed, whatever the distance: a speed of 0.5 takes two
  // seconds for a short way and a long one.
  const float p = MoveToTargetTime * MoveToTargetSpeed;
  // The turn comes before the end check, as SetMoveToTarget(false) overwrites the start offset it
  // works from. Its share is limited to 1, so the last step cannot turn past the aimed heading.
  if (RotateToTargetDir) TurnTowardsDirection(std::min(p, 1.0f));
  if (p > 1) {
    // The end point is set before the move is switched off, since SetMoveToTarget(false) measures
    // the ground below CurrentTarget in free rotation mode.
    CurrentTarget.X = MoveToTargetX;
    CurrentTarget.Z = MoveToTargetY;
    SetMoveToTarget(false);
  } else {
    CurrentTarget.X = Lerp(MoveToTargetStartX, MoveToTargetX, p);
    CurrentTarget.Z = Lerp(MoveToTargetStartY, MoveToTargetY, p);
  }
  if (!ScenarioMode && !FreeRotationMode)
    CurrentTarget.Y = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z) + HeightTarget;
}

namespace {
// The full-turn heading of a ground direction against (1, 0, 0): the angle from their cosine, its
// sign from the y of their cross product.
float Heading(float x, float z) {
  const float l = std::hypot(x, z);
  // A zero vector has no heading and counts as 0; the form of the test lets NaN take this way too.
  if (!(l > 0)) return 0;
  const float a = std::acos(std::clamp(x / l, -1.0f, 1.0f));
  // The sign follows -z: the direction (0, -1) gives pi/2 and (0, 1) gives -pi/2.
  // TurnTowardsDirection relies on this when it turns an angle back into coordinates.
  return -z < 0 ? -a : a;
}
// Gives the short way round. From a heading of -170 degrees to one of 170 the difference is 340
// degrees, which becomes -20.
float WrapPi(float a) {
  const float pi = std::numbers::pi_v<float>;
  while (a > pi) a -= 2 * pi;
  while (a < -pi) a += 2 * pi;
  return a;
}
}  // namespace

void TXCamera::TurnTowardsDirection(float p) {
  // The view on the ground (from the camera to the target) turns from its heading at the start of
  // the move to the aimed one, the short way round.
  const TAffineVector& o = MoveToTargetStartOffset;
  const float len = std::hypot(o.X, o.Z);
  if (!(len > 0)) return;
  // The offset points from target to camera, so it is negated to get the view. An offset of (0,
  // 10) on the ground gives the view (0, -10) and the heading pi/2.
  const float start = Heading(-o.X, -o.Z);
  const float diff = WrapPi(Heading(RotateToDirection.X, RotateToDirection.Z) - start);
  const float h = start + diff * p;
  // Turns the heading back into an offset, with the signs opposite to the view. For heading pi/2
  // and length 10 this gives x 0 and z 10, the offset that heading came from. The height is not
  // touched.
  CurrentPosition.X = -len * std::cos(h);
  CurrentPosition.Z = len * std::sin(h);
}

// Moves the target towards the mark object at a limited speed. With tracking on, the offset also
// moves to a place given by the object's direction; with both other mark modes on, it swings round
// the target instead.
void TXCamera::StepMark(double dt) {
  TKVRBaseSceneObject* mark = GetMarkObject();
  if (!mark) {
    // The mark object is gone (or was never found): its modes end.
    FMoveToMarkObject = FTurnToMarkObject = FTracking = false;
    return;
  }
  TVector4f mp{}, md{};
  mark->GetAbsolutePosition(mp);
  mark->GetAbsoluteDirection(md);
  const TAffineVector m = Affine(mp);
  TAffineVector d = Affine(md);
  if (const TXCameraObjects* objects = CameraList ? CameraList->Links.Objects : nullptr)
    objects->VirtualDirection(mark, d);
  const float halfPi = 1.5707964f;
  if (RelativeMarkQuarter == rqLeft) d = VectorRotateAroundY(d, halfPi);
  if (RelativeMarkQuarter == rqFront) d = {-d.X, -d.Y, -d.Z};
  if (RelativeMarkQuarter == rqRight) d = VectorRotateAroundY(d, -halfPi);
  // A zero direction is left as it is, since it cannot be normalized.
  if (AffineVectorLength(d) > 0) d = AffineVectorNormalize(d);
  const float step = MoveSpeedToMark * float(dt);
  // Moves from towards goal by step; lands on goal when the step would pass it.
  auto approach = [step](TAffineVector& from, const TAffineVector& goal) {
    if (Near(from, goal, 1e-5f)) return;
    const TAffineVector n = AffineVectorAdd(from, AffineVectorScale(AffineVectorNormalize(AffineVectorSubtract(goal, from)), step));
    // The dot product turns negative when the step has passed the goal. From 0 to 10 with step 3
    // it gives 3; from 8 the step would reach 11, so the goal 10 is taken.
    from = AffineVectorDotProduct(AffineVectorSubtract(goal, n), AffineVectorSubtract(goal, from)) > 0 ? n : goal;
  };
  approach(CurrentTarget, m);
  if (FTracking) {
    // The goal is relative to the target, like CurrentPosition: the mark's direction scaled by the
    // distance, plus a fixed offset.
    const TAffineVector w = AffineVectorAdd(AffineVectorScale(d, TrackingDistance), TrackingOffset);
    approach(CurrentPosition, w);
  } else if (FMoveToMarkObject && FTurnToMarkObject) {
    const TAffineVector a{CurrentPosition.X, 0, CurrentPosition.Z};
    const float la = float(AffineVectorLength(a));
    TAffineVector b{d.X, 0, d.Z};
    if (AffineVectorLength(b) > 0 && la > 0) {
      // The wanted direction is brought to the length of the present ground offset, so swinging
      // round the target does not change the distance.
      b = AffineVectorScale(AffineVectorNormalize(b), la);
      const float c1 = AffineVectorCrossProduct(a, b).Y;
      const float angle = std::clamp(TurnSpeedToMark * float(dt), 0.0f, std::numbers::pi_v<float>);
      const TAffineVector a2 = VectorRotateAroundY(a, c1 > 0 ? angle : -angle);
      const float c2 = AffineVectorCrossProduct(a2, b).Y;
      // The sign of the cross product tells on which side the goal lies. If it differs before and
      // after the turn, the step went past the goal, and the goal itself is taken.
      const TAffineVector& side = c1 * c2 > 0 ? a2 : b;
      CurrentPosition.X = side.X;
      CurrentPosition.Z = side.Z;
    }
  }
  if (AutoRayCast) {
    // Keeps the camera at least 1 above the ground below it. With ground 5, target height 3 and
    // offset 2 the camera is at 5, so the offset becomes 3 and the camera is at 6.
    const float g = GetGroundHeight(CurrentTarget.X + CurrentPosition.X, CurrentTarget.Z + CurrentPosition.Z);
    if (g + 1 > CurrentTarget.Y + CurrentPosition.Y) CurrentPosition.Y = g + 1 - CurrentTarget.Y;
  }
}

// ---- Scene step --------------------------------------------------------------------------------------

void TXCamera::DoProgress(const TKVRProgressTimes& times) {
  TXCameraPart::DoProgress(times);
  if (!EnableProgress) return;
  const double dt = times.deltaTime;
  // The steps work on these copies, and the scene gets them back only at the end. A value written
  // to a copy before this line is lost.
  CurrentPosition = Position()->GetAsAffineVector();
  CurrentTarget = TargetPosition();
  if (FBounded && Interval > 0) {
    const float rate = CameraList ? CameraList->Links.ClockRate : 1;
    // Counts shares of the interval. A step of 0.2 s at rate 1 with an interval of 500 adds 0.4,
    // so the third step reaches 1.2, rebuilds the polygon and keeps 0.2. A long frame covering
    // several intervals rebuilds it once.
    DeltaTime += float(dt * 1000 * rate / Interval);
    if (DeltaTime > 1) {
      BuildGroupsHull();
      InflateRestrictPolygon();
      DeltaTime -= std::floor(DeltaTime);
    }
  }
  enum { ranNone, ranTarget, ranGlide, ranOther } ran = ranOther;
  // Only the first matching mode runs. The scripted and mark modes set ModeChanged, which makes
  // elastic control start again from the view they left instead of from its old state.
  if (FMoveToTarget) {
    ModeChanged = true;
    ran = ranTarget;
    StepMoveToTarget(dt);
    if (FreeRotationMode)
      StepFreeRotation(dt, true);
    else
      StepElastic(dt, true);
  } else if (FMoveToPosition) {
    ModeChanged = true;
    ran = ranGlide;
    StepMoveToPosition(dt);
  } else if (MarkModeOn()) {
    ModeChanged = true;
    StepMark(dt);
  } else if (AllowElasticMode && FreeRotationMode) {
    if (ModeChanged) ResyncFreeRotation();
    StepFreeRotation(dt, false);
  } else if (AllowElasticMode) {
    if (ModeChanged) ResyncElastic();
    StepElastic(dt, false);
  } else if (ElasticTargetObject.Get()) {
    StepFollowObject(dt);
    StepElastic(dt, true);
  } else {
    ran = ranNone;
  }
  // No mode ran, so the lens and the scene coordinates are left untouched.
  if (ran == ranNone) return;
  if (!ScenarioMode) {
    // A glide is limited only where a raycast mode asks for it, at the target in free rotation
    // mode and at the camera otherwise. A move of the target limits both. The local ran is used
    // because a step may already have cleared its own flag.
    if (ran == ranGlide && FreeRotationMode) ClampToGround(false, HasElasticMode(emTargetRaycast));
    if (ran == ranGlide && !FreeRotationMode) ClampToGround(HasElasticMode(emCameraRaycast), false);
    if (ran == ranTarget) ClampToGround(true, true);
  }
  if (DynamicFocalLength || DynamicDOF || FMoveToPosition || FMoveToTarget) UpdateLens();
  Position()->SetPoint(CurrentPosition.X, CurrentPosition.Y, CurrentPosition.Z);
  SetTargetPosition(CurrentTarget);
}

void TXCamera::ClampToGround(bool camera, bool target) {
  const TAffineVector t = TargetPosition();
  const TAffineVector o = Position()->GetAsAffineVector();
  const float g1 = GetGroundHeight(t.X, t.Z);
  const float g2 = GetGroundHeight(t.X + o.X, t.Z + o.Z);
  // The target is handled first, because the camera's absolute height, tested next, depends on it.
  if (target) {
    const float floor = g1 + (FreeRotationMode ? RestrictInfo.SphereLengthMin : HeightTarget);
    if (floor + 1e-6f > CurrentTarget.Y) CurrentTarget.Y = floor;
  }
  if (camera && CurrentPosition.Y + CurrentTarget.Y < g2 + RestrictInfo.SphereHeightMin)
    CurrentPosition.Y = g2 + RestrictInfo.SphereHeightMin - CurrentTarget.Y;
}

// Rebuilds the direction vectors from the view and the up vector. A view along (0, 0, -1) with up
// (0, 1, 0) gives right (1, 0, 0) and left (-1, 0, 0).
void TXCamera::CoordinateChanged(TKVRCoordinates* sender) {
  TXCameraPart::CoordinateChanged(sender);
  TVector4f v{0, 0, 1, 0};
  GetAbsoluteViewDirection(v);
  if (VectorLength4(v) == 0) v = {0, 0, 1, 0};
  v = VectorNormalize(v);
  const TAffineVector up = Up()->GetAsAffineVector();
  TAffineVector r = AffineVectorCrossProduct(Affine(v), up);
  // When the view is parallel to the up vector the cross product vanishes. Two fixed axes are
  // tried in turn, and at least one of them is not parallel to a non-zero up vector.
  if (AffineVectorLength(r) < 1e-5) r = AffineVectorCrossProduct(TAffineVector{0, 0, 1}, up);
  if (AffineVectorLength(r) < 1e-5) r = AffineVectorCrossProduct(TAffineVector{1, 0, 0}, up);
  const TAffineVector u = AffineVectorNormalize(AffineVectorCrossProduct(r, Affine(v)));
  const TAffineVector x = AffineVectorNormalize(AffineVectorCrossProduct(u, Affine(v)));
  r = AffineVectorNormalize(r);
  ViewDirection = v;
  UpDirection = {u.X, u.Y, u.Z, 0};
  RightDirection = {r.X, r.Y, r.Z, 0};
  auto ground = [](float gx, float gz) {
    const float l = std::sqrt(gx * gx + gz * gz);
    // The height is dropped and the rest brought to length 1; a vector with no ground part stays
    // zero instead of being divided by zero.
    return l > 0 ? TAffineVector{gx / l, 0, gz / l} : TAffineVector{0, 0, 0};
  };
  LeftDirection = ground(x.X, x.Z);
  // Looking straight down or up leaves no forward direction on the ground, so the ground part of
  // the view's up vector is used.
  ForwardDirection = v.X * v.X + v.Z * v.Z < 1e-6f ? ground(u.X, u.Z) : ground(v.X, v.Z);
}

// ---- Ground ------------------------------------------------------------------------------------------

float TXCamera::GetGroundHeight(float x, float z) const {
  // Returns the higher of terrain and water level, or 0 without a terrain. The terrain is asked
  // with z negated, while the water rows are counted with z as it is.
  const TXCameraLinks* links = CameraList ? &CameraList->Links : nullptr;
  if (!links || !links->Terrain) return 0;
  float h = links->Terrain->HeightAt(x, -z);
  // Points far off the map (a view read from a damaged stream) have no water cell.
  if (links->Water && std::isfinite(x) && std::isfinite(z) && std::fabs(x) < 1e9f && std::fabs(z) < 1e9f) {
    // floor rounds downwards on both sides of the origin, so the cells keep equal widths across
    // it. With a terrain width of 256, x = -3.5 gives -4 + 128 = 124.
    const int32_t col = int32_t(std::floor(x)) + links->Terrain->TerrainWidth() / 2;
    const int32_t row = int32_t(std::floor(z)) + links->Terrain->TerrainHeight() / 2;
    float level = 0;
    if (links->Water->WaterLevelAt(col, row, level) && level > h) h = level;
  }
  return h;
}

bool TXCamera::CastDownOnObjects(float x, float z, float& height, TAffineVector& normal) const {
  // This start value lies below any usual hit, so the first one found replaces it. If nothing is
  // hit, normal stays as the caller passed it.
  height = -3.4e38f;
  bool found = false;
  const TXCameraObstacleQuery* q = CameraList ? CameraList->Links.Obstacles : nullptr;
  if (!q) return false;
  std::vector<const TXCameraObstacle*> stack = q->ObstaclesNear(x, z, 0.5f);
  // Children are tested with the same ground point, at any depth.
  for (size_t i = 0; i < stack.size(); ++i) {
    // The walk goes by index because the push_back below may move the vector's storage. The
    // pointer is copied out for the same reason.
    const TXCameraObstacle* o = stack[i];
    if (!o) continue;
    if (o->CameraCollision()) {
      TAffineVector hit{}, n{};
      if (o->RayCastMesh({x, o->RayStartHeight(), z}, {0, -1, 0}, hit, n) && hit.Y > height) {
        height = hit.Y;
        normal = n;
        found = true;
      }
    }
    // The children are added even if the parent takes no part in collisions.
    for (const TXCameraObstacle* c : o->ObstacleChildren()) stack.push_back(c);
  }
  return found;
}

void TXCamera::DropTargetToGround() {
  if (MarkModeOn() || FMoveToTarget) return;
  const TAffineVector t = TargetPosition();
  const TAffineVector o = Position()->GetAsAffineVector();
  // The ground is taken below the camera, and the target gets that height. With ground 5 and an
  // offset height of 0.4, the target goes to 5 and the offset is raised to 1.
  const float g = GetGroundHeight(t.X + o.X, t.Z + o.Z);
  SetTargetZ(g);
  // The camera's absolute y is target y + offset y.
  if (g + 1 > g + o.Y) Position()->SetY(1);
}

// Changes only the offset and leaves the target alone. With ground 7, target 4 and offset 2 the
// camera is at 6, below the 8 it needs, so the offset becomes 4.
void TXCamera::KeepAboveGround() {
  const TAffineVector t = TargetPosition();
  const TAffineVector o = Position()->GetAsAffineVector();
  const float g = GetGroundHeight(t.X + o.X, t.Z + o.Z);
  if (g + 1 > t.Y + o.Y) Position()->SetY(g + 1 - t.Y);
}

// ---- Lens --------------------------------------------------------------------------------------------

TXLensValues TXCamera::LensAt(float h, float lo, float hi) const {
  // The caller must make sure that lo is below hi, or this divides by zero. For the range 2 to 10
  // a height of 6 gives f = 0.5; with a power of 2 the lens is then a quarter of the way from its
  // minimum to its maximum.
  const float f = (std::clamp(h, lo, hi) - lo) / (hi - lo);
  const float pf = std::pow(f, FocalLengthPower);
  const float pd = std::pow(f, PowerDOF);
  return {Lerp(MinFocalLength, MaxFocalLength, pf), Lerp(MinLengthDOF, MaxLengthDOF, pd),
          Lerp(MinNearDOF, MaxNearDOF, pd), Lerp(MinFarDOF, MaxFarDOF, pd)};
}

void TXCamera::UpdateLens() {
  // A scripted move blends between the lens values of its two ends. Otherwise the lens follows the
  // present height, except in scenario mode, which leaves it alone.
  if (FMoveToPosition) return InterpolateLens(StartTarget, EndTarget);
  if (FMoveToTarget)
    return InterpolateLens({MoveToTargetStartX, 0, MoveToTargetStartY}, {MoveToTargetX, 0, MoveToTargetY});
  if (ScenarioMode) return;
  float h, lo, hi;
  if (FreeRotationMode) {
    h = CurrentTarget.Y;
    lo = GetGroundHeight(CurrentTarget.X, CurrentTarget.Z) + RestrictInfo.SphereLengthMin;
    hi = DTimeMaxHeight;
  } else {
    h = CurrentTarget.Y + CurrentPosition.Y;
    const float g = GetGroundHeight(CurrentTarget.X + CurrentPosition.X, CurrentTarget.Z + CurrentPosition.Z);
    lo = g + RestrictInfo.SphereHeightMin;
    hi = g + RestrictInfo.SphereHeight;
  }
  // An empty height range cannot be passed to LensAt, so the maximum values are used.
  if (lo >= hi) {
    if (DynamicFocalLength) SetFocalLength(MaxFocalLength);
    if (DynamicDOF) {
      LengthDOF = MaxLengthDOF;
      NearDOF = MaxNearDOF;
      FarDOF = MaxFarDOF;
    }
  } else {
    const TXLensValues l = LensAt(h, lo, hi);
    if (DynamicFocalLength) SetFocalLength(l.FocalLength);
    if (DynamicDOF) {
      LengthDOF = l.LengthDOF;
      NearDOF = l.NearDOF;
      FarDOF = l.FarDOF;
    }
  }
  StartLens = {};
  EndLens = {};
}

void TXCamera::PrepareLens(const TAffineVector& startTarget, const TAffineVector& endTarget,
                           const TAffineVector& startOffset, const TAffineVector& endOffset) {
  // Works out the lens for one end of a move from its height above the ground: the target's in
  // free rotation mode, the camera's otherwise. An empty range keeps the present lens.
  auto at = [&](const TAffineVector& t, const TAffineVector& o) {
    float g, lo, hi, h;
    if (FreeRotationMode) {
      g = GetGroundHeight(t.X, t.Z);
      lo = g + RestrictInfo.SphereLengthMin;
      hi = g + RestrictInfo.SphereLength;
      h = t.Y;
    } else {
      g = GetGroundHeight(t.X + o.X, t.Z + o.Z);
      lo = g + RestrictInfo.SphereHeightMin;
      hi = g + RestrictInfo.SphereHeight;
      h = t.Y + o.Y;
    }
    if (lo >= hi) return TXLensValues{FocalLength(), LengthDOF, NearDOF, FarDOF};
    return LensAt(h, lo, hi);
  };
  StartLens = at(startTarget, startOffset);
  EndLens = at(endTarget, endOffset);
}

void TXCamera::InterpolateLens(const TAffineVector& start, const TAffineVector& end) {
  // Progress is the ground distance covered, not the time. From (0, 0) to (10, 0), a target at (4,
  // 3) is 5 away from the start, which gives p = 0.5.
  const TAffineVector a{CurrentTarget.X - start.X, 0, CurrentTarget.Z - start.Z};
  const TAffineVector b{end.X - start.X, 0, end.Z - start.Z};
  const float lb = float(AffineVectorLength(b));
  const bool carry = DynamicFocalLength || FMoveToPosition || FMoveToTarget;
  // A move without ground distance has no progress to divide by and takes the end values at once.
  if (lb <= 1e-6f) {
    if (carry) SetFocalLength(EndLens.FocalLength);
    if (DynamicDOF) {
      LengthDOF = EndLens.LengthDOF;
      NearDOF = EndLens.NearDOF;
      FarDOF = EndLens.FarDOF;
    }
    return;
  }
  const float p = std::clamp(float(AffineVectorLength(a)) / lb, 0.0f, 1.0f);
  if (carry) SetFocalLength(Lerp(StartLens.FocalLength, EndLens.FocalLength, std::pow(p, FocalLengthPower)));
  if (DynamicDOF) {
    const float pd = std::pow(p, PowerDOF);
    LengthDOF = Lerp(StartLens.LengthDOF, EndLens.LengthDOF, pd);
    NearDOF = Lerp(StartLens.NearDOF, EndLens.NearDOF, pd);
    FarDOF = Lerp(StartLens.FarDOF, EndLens.FarDOF, pd);
  }
}

void TXCamera::ComputeDynamicFog(bool useFrustum, float& maxDistance, float& fogDistance, float& fogFactor) {
  TVector4f abs{};
  GetAbsolutePosition(abs);
  const TAffineVector P{abs.X, 0, abs.Z};
  const TAffineVector offset = Position()->GetAsAffineVector();
  const TAffineVector D{-offset.X, 0, -offset.Z};
  float W = float(MapW()), H = float(MapH());
  bool inside = true;
  if (std::fabs(P.X) > W / 2) {
    // Outside the map the size is widened until the camera lies on its edge: x = 600 on a width of
    // 1000 gives 1200. DynFogDistance then keeps its earlier value, because only a camera inside
    // the map sets it.
    W = 2 * std::fabs(P.X);
    inside = false;
  }
  if (std::fabs(P.Z) > H / 2) {
    H = 2 * std::fabs(P.Z);
    inside = false;
  }
  maxDistance = std::min(W / 2, H / 2) + DynFogOffset;
  if (inside) DynFogDistance = maxDistance;
  if (AffineVectorLength(D) > 1e-6 && inside) {
    const TAffineVector corners[4] = {{-W / 2, 0, -H / 2}, {W / 2, 0, -H / 2}, {W / 2, 0, H / 2}, {-W / 2, 0, H / 2}};
    // The ground distance from a to the first map edge that the ray a .. b crosses; 0 for none.
    auto firstCrossing = [&](const TAffineVector& a, const TAffineVector& b, bool& crossed) {
      for (int e = 0; e < 4; ++e) {
        const TAffineVector& c = corners[e];
        const TAffineVector& d = corners[(e + 1) % 4];
        float x = 0, z = 0;
        if (SegmentsIntersect2D(a.X, a.Z, b.X, b.Z, c.X, c.Z, d.X, d.Z, x, z)) {
          crossed = true;
          return std::hypot(x - a.X, z - a.Z);
        }
      }
      crossed = false;
      return 0.0f;
    };
    // Width plus height exceeds the diagonal, so a ray of this length from a point inside the map
    // reaches beyond its edge.
    const float reach = W + H;
    const TAffineVector central = AffineVectorAdd(P, AffineVectorScale(AffineVectorNormalize(D), reach));
    std::array<TAffineVector, 8> c{};
    const TXCameraShadowFrustum* frustum = CameraList ? CameraList->Links.ShadowFrustum : nullptr;
    if (useFrustum && frustum && frustum->FrustumCorners(c)) {
      auto mid = [](const TAffineVector& a, const TAffineVector& b) {
        return TAffineVector{(a.X + b.X) / 2, 0, (a.Z + b.Z) / 2};
      };
      auto extended = [reach](const TAffineVector& a, const TAffineVector& b) {
        const TAffineVector d = AffineVectorSubtract(b, a);
        const float l = float(AffineVectorLength(d));
        return l > 0 ? AffineVectorAdd(a, AffineVectorScale(d, reach / l)) : a;
      };
      const TAffineVector r1a = mid(c[0], c[4]), r1b = extended(r1a, mid(c[1], c[5]));
      const TAffineVector r2a = mid(c[3], c[7]), r2b = extended(r2a, mid(c[2], c[6]));
      const std::pair<TAffineVector, TAffineVector> rays[3] = {{r1a, r1b}, {r2a, r2b}, {P, central}};
      float sum = 0;
      int count = 0;
      for (const auto& [a, b] : rays) {
        bool crossed = false;
        const float dk = firstCrossing(a, b, crossed);
        if (!crossed) continue;
        sum += dk;
        ++count;
        DynFogDistance = std::min(dk, DynFogDistance);
      }
      // The nearest crossing counts twice. Crossings at 100, 200 and 300 give (600 + 100) / 4 =
      // 175. If no ray crosses, the sum is 0 and the distance stays as it was.
      DynFogDistance = (sum + DynFogDistance) / float(count + 1);
    } else {
      // Without the shadow map's frustum only the central ray counts.
      bool crossed = false;
      const float d = firstCrossing(P, central, crossed);
      if (crossed) DynFogDistance = d;
    }
  }
  if (!(maxDistance > 0)) {
    // No reach at all: no fog distance and no fog.
    fogDistance = 0;
    fogFactor = 0;
    return;
  }
  // The check above is needed here too, as clamp requires its upper limit not to be below its
  // lower one.
  fogDistance = std::clamp(DynFogDistance + DynFogOffset, 0.0f, maxDistance);
  // The factor falls as the distance grows. With a maximum of 400, a distance of 100 and a power
  // of 2 it is 0.75 squared, about 0.56.
  fogFactor = std::pow((maxDistance - fogDistance) / maxDistance, DynFogPower);
}

// ---- Setup records -----------------------------------------------------------------------------------

bool TXCamera::LoadFromCameraInfo(const TXCameraInfo* info) {
  if (!info) return false;
  CameraName = MakeCamString(info->Name);
  SetTargetPosition({info->TargetX, info->TargetY, info->TargetZ});
  // The working copies are set together with the scene, so code that reads them before the next
  // frame step sees the loaded view.
  CurrentTarget = {info->TargetX, info->TargetY, info->TargetZ};
  Position()->SetPoint(info->PosX, info->PosY, info->PosZ);
  CurrentPosition = {info->PosX, info->PosY, info->PosZ};
  Direction()->SetVector(info->DirX, info->DirY, info->DirZ);
  Up()->SetVector(info->UpX, info->UpY, info->UpZ);
  SetFocalLength(info->FocalLength);
  SetDepthOfView(info->DepthOfView);
  MoveSpeedToMark = info->MoveSpeedToMark;
  TurnSpeedToMark = info->TurnSpeedToMark;
  SetRelativeMarkQuarter(info->RelativeMarkQuarter);
  // A flag loaded as true also ends a running scripted move, through its setter.
  SetMoveToMarkObject(info->MoveToMarkObject);
  SetTurnToMarkObject(info->TurnToMarkObject);
  SetTracking(info->Tracking);
  SetTrackingDistance(info->TrackingDistance);
  TrackingOffset = {info->TrackingOffsetX, info->TrackingOffsetY, info->TrackingOffsetZ};
  FMarkCustomName = info->MarkCustomName;
  FMarkPlayerName = info->MarkPlayerName;
  AutoRayCast = info->AutoRayCast;
  // With the pointer cleared, GetMarkObject looks the object up by the loaded names when it is
  // first needed, so the object need not exist yet while loading.
  FMarkObject = nullptr;
  return true;
}

bool TXCamera::SaveToCameraInfo(TXCameraInfo* info) {
  // Reads the view from the scene objects and not from the working copies. The record's Name is
  // left as the caller had it.
  if (!info) return false;
  const TAffineVector t = TargetPosition();
  info->TargetX = t.X;
  info->TargetY = t.Y;
  info->TargetZ = t.Z;
  const TAffineVector p = Position()->GetAsAffineVector();
  info->PosX = p.X;
  info->PosY = p.Y;
  info->PosZ = p.Z;
  const TAffineVector d = Direction()->GetAsAffineVector();
  info->DirX = d.X;
  info->DirY = d.Y;
  info->DirZ = d.Z;
  const TAffineVector u = Up()->GetAsAffineVector();
  info->UpX = u.X;
  info->UpY = u.Y;
  info->UpZ = u.Z;
  info->FocalLength = FocalLength();
  info->DepthOfView = DepthOfView();
  info->MoveSpeedToMark = MoveSpeedToMark;
  info->TurnSpeedToMark = TurnSpeedToMark;
  info->RelativeMarkQuarter = RelativeMarkQuarter;
  info->MoveToMarkObject = FMoveToMarkObject;
  info->TurnToMarkObject = FTurnToMarkObject;
  info->Tracking = FTracking;
  // The names are stored as they stand, without a lookup, so names still waiting for their object
  // are kept.
  info->MarkCustomName = FMarkCustomName;
  info->MarkPlayerName = FMarkPlayerName;
  info->AutoRayCast = AutoRayCast;
  info->TrackingOffsetX = TrackingOffset.X;
  info->TrackingOffsetY = TrackingOffset.Y;
  info->TrackingOffsetZ = TrackingOffset.Z;
  info->TrackingDistance = TrackingDistance;
  return true;
}

}  // namespace kvr
