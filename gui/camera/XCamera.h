#pragma once
// TXCamera: the strategy camera. It is the only child of an invisible target node, which is also
// its target object: the node's position is absolute, the camera's Position is the offset from it.
// Panning moves the node; orbiting, zooming and raising the view change the offset. Each scene step
// runs at most one movement mode, keeps the scripted moves above the ground, follows the lens and
// writes the working copies back into the scene graph.
#include <cstdint>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TStream;
class TKVRParserStruct;
class TXCameraList;
struct TXCameraInfo;

// Names of camera setups and of the camera: at most 20 bytes, cut at a character boundary.
using TCamString = std::string;
constexpr size_t cCamStringMax = 20;
TCamString MakeCamString(const std::string& text);

class TKVRBoundedReader;
// Fields of the camera's binary forms: a short string is a length byte and 20 bytes; a string an
// Int32 byte count and the bytes. A non-finite Single read keeps the previous value (logged).
void WriteCamShortString(TStream* stream, const TCamString& text);
TCamString ReadCamShortString(TKVRBoundedReader& r);
void WriteCamString(TStream* stream, const std::string& text);
float ReadCamSingle(TKVRBoundedReader& r, float previous, const char* key);

enum TXMovingStyle : uint8_t { movConstantSpeed, movConstantTime };
enum TXElasticMode : uint8_t {
  emMoveAcceleration,
  emMoveDeceleration,
  emMovement,
  emRotation,
  emDistance,
  emTargetRaycast,
  emCameraRaycast,
  emCameraRestrict,
  emTargetObjRotate,
  emVRotation,
};
using TXElasticModes = uint16_t;
constexpr TXElasticModes ElasticBit(TXElasticMode m) { return TXElasticModes(1u << m); }

// The restrict rectangle and the height band of the camera; stored as one 36-byte block.
struct TXRestrictInfo {
  float LeftX = -0.5f, RightX = 0.5f, ForwardY = -0.5f, BackwardY = 0.5f;
  float HeightTargetMin = 0.1f, SphereHeight = 10, SphereHeightMin = 0.5f, SphereLength = 10, SphereLengthMin = 1;
};

// The tuning of elastic control; stored as one 56-byte block.
struct TXElasticInfo {
  float HeightVelocityFactor = 0.1f, MoveVelocity = 8, RotationVelocity = 0.2f, TargetOffset = -0.2f,
        CameraOffset = 2;
  int32_t IntervalTime = 500;
  float StepTimeMove = 0.05f, StepTimeMoveDirection = 0.05f, StepTimeMoveAccel = 0.05f, StepTimeMoveDecel = 0.05f,
        StepTimeRotation = 0.05f, StepTimeTargetRaycast = 0.05f, StepTimeCameraRaycast = 0.05f,
        StepTimeCameraDistance = 0.05f;
};

struct TXFreeRotationInfo {
  float MinHeightMinAngle = -20, MinHeightMaxAngle = 80, MaxHeightMinAngle = -60, MaxHeightMaxAngle = 40,
        AngleLerpPower = 0.3f, MinDistToTargetObject = 4, MaxDistToTargetObject = 15, MaxHeightLerpFactor = 0.1f;
};

// The lens values a scripted move interpolates between.
struct TXLensValues {
  float FocalLength = -1, LengthDOF = -1, NearDOF = -1, FarDOF = -1;
};

class TXCamera : public TXCameraPart {
public:
  explicit TXCamera(TComponent* owner = nullptr);
  ~TXCamera() override;

  // ---- Owner and map ----
  TXCameraList* CameraList = nullptr;
  int32_t MapW() const;
  int32_t MapH() const;

  // ---- Reset ----
  void SetDefaultView();
  void ResetMovement();
  // The view a game opens with on a map that names no start setup: over the map's south-west,
  // 400 deep, the target at -0.28 and 0.22 of the map's size, the camera 34 up and 30 back.
  void ViewMapSouthWest(float mapWidth, float mapHeight);

  // ---- Target and position ----
  void SetTargetX(float x);
  void SetTargetY(float y);
  void SetTargetZ(float h);
  float GetTargetX() const;
  float GetTargetY() const;
  float GetTargetZ() const;
  void SetRayCastTargetX(float x);
  void SetRayCastTargetY(float y);
  void SetPositionY(float y);
  float GetPositionY() const;
  float GetCurrentTrnHeight() const;
  // Orbits about the target by the angle in degrees.
  void TurnAroundTarget(float angle);
  void SetBounded(bool b);
  bool Bounded() const { return FBounded; }

  // ---- Elastic switches ----
  void SetElasticMode(TXElasticMode m, bool on);
  bool HasElasticMode(TXElasticMode m) const { return (ElasticModes & ElasticBit(m)) != 0; }
  bool GetElasticMoveMode() const { return AllowElasticMode && HasElasticMode(emMovement); }
  bool GetElasticRotateMode() const { return AllowElasticMode && HasElasticMode(emRotation); }
  // Brings the elastic working state in line with the current view.
  void ResyncElastic();
  void SetAllowElasticMode(bool b);
  // Starts (true) or stops (false, by deceleration) the movement along ElasticDirection.
  void SetElasticMoveMode(bool b);
  void SetElasticMoveDirection(const TAffineVector& v);
  // Clamped to SphereLengthMin .. SphereLength; the distance then eases there.
  void SetElasticCameraDist(float x);
  void SetHeightTarget(float h);
  void SetRestrictInfo(const TXRestrictInfo& info);
  // Weak; nil sends a bounded camera's target back into its area.
  void SetElasticTargetObject(TKVRBaseSceneObject* obj);
  void SetElasticTargetAngle(float w);
  void SetElasticTargetDistance(float d);
  float GetElasticTargetAngle() const;
  float GetElasticTargetDistance() const;
  // The camera's height above the target for a ground offset: 0 at the target, SphereHeight at
  // SphereLength.
  float ElasticHeight(float x, float z) const;
  // Rewrites a setup to the view elastic control would settle on.
  bool NormalizeInfoToElastic(TXCameraInfo* info) const;
  // False (acc untouched) for a step time at or below 1e-6; else adds t and, once acc passes the
  // step time, takes whole slices off it: a is their sum.
  static bool StepAccumulator(double& acc, float stepTime, double t, float& a);
  // One elastic step; scripted is set while a move to target runs or an object is followed.
  void StepElastic(double dt, bool scripted);
  void StepFollowObject(double dt);
  // Drops a followed object that is no longer playable nor a camera target; false when none is left.
  bool KeepFollowedObject();

  // ---- Scripted moves and marks ----
  void SetMoveToPosition(bool b);
  void SetMoveToTarget(bool b);
  void SetMoveToMarkObject(bool b);
  void SetTurnToMarkObject(bool b);
  void SetTracking(bool b);
  void SetRelativeMarkQuarter(TXRelativeQuarter q) { RelativeMarkQuarter = q; }
  void SetTrackingDistance(float d) { TrackingDistance = d; }
  bool MoveToPosition() const { return FMoveToPosition; }
  bool MoveToTarget() const { return FMoveToTarget; }
  bool MoveToMarkObject() const { return FMoveToMarkObject; }
  bool TurnToMarkObject() const { return FTurnToMarkObject; }
  bool Tracking() const { return FTracking; }
  bool MarkModeOn() const { return FMoveToMarkObject || FTurnToMarkObject || FTracking; }
  // Weak: a freed mark object reads as nil.
  void SetMarkObject(TKVRBaseSceneObject* obj);
  TKVRBaseSceneObject* MarkObject() const { return FMarkObject.Get(); }
  // The mark object, found by its player and custom name when it is not known yet.
  TKVRBaseSceneObject* GetMarkObject();
  const std::string& MarkCustomName() const { return FMarkCustomName; }
  const std::string& MarkPlayerName() const { return FMarkPlayerName; }

  // ---- Shared queries ----
  float GetGroundHeight(float x, float z) const;
  // The highest top of camera-blocking objects at a ground point.
  bool CastDownOnObjects(float x, float z, float& height, TAffineVector& normal) const;
  void DropTargetToGround();
  void KeepAboveGround();

  // ---- Bounded area ----
  // The hull of the counted groups, widened by DistToGroups.
  void RebuildRestrictPolygon();
  void BuildGroupsHull();
  void InflateRestrictPolygon();
  bool InsideRestrictPolygon(const TAffineVector& p) const;
  // The allowed target point nearest to CurrentTarget.
  TAffineVector NearestRestrictPoint() const;
  // Moves to so that the ground segment from from does not leave the polygon.
  void ClipToRestrictPolygon(const TAffineVector& from, TAffineVector& to) const;
  // A target outside is snapped back while the user moves, else sent back StepForward inside.
  void KeepInRestrictPolygon(bool userMoving);

  // ---- Lens ----
  void UpdateLens();
  void PrepareLens(const TAffineVector& startTarget, const TAffineVector& endTarget, const TAffineVector& startOffset,
                   const TAffineVector& endOffset);
  void InterpolateLens(const TAffineVector& start, const TAffineVector& end);
  // How far the map reaches in the view direction, for the environment's depth fog. A maxDistance
  // of 0 or less gives fogDistance and fogFactor 0.
  void ComputeDynamicFog(bool useFrustum, float& maxDistance, float& fogDistance, float& fogFactor);
  // The lens at a height in the band lo .. hi.
  TXLensValues LensAt(float h, float lo, float hi) const;

  // ---- Setup records ----
  bool LoadFromCameraInfo(const TXCameraInfo* info);
  bool SaveToCameraInfo(TXCameraInfo* info);

  // ---- Settings file and camera stream ----
  void LoadSettingsFromFile(const std::string& fileName);
  bool SaveSettingsToFile(const std::string& fileName);
  void ReadSettings(const TKVRParserStruct* section);
  void WriteSettings(TKVRParserStruct* section);
  void SaveToStream(TStream* stream);
  // Raises EReadError when the stream ends inside the record.
  void LoadFromStream(TStream* stream);

  // Refused values keep the previous ones and log a line naming the key.
  bool SetIntervalTime(int32_t ms, const char* key = "IntervalTime");
  bool SetSphereLengths(float length, float lengthMin, const char* key = "SphereLength");
  // ---- Free rotation ----
  // With elastic control on, switching it on moves the pivot 0.1 in front of the camera.
  void SetFreeRotationMode(bool b);
  // The camera stays; the target becomes the point 0.1 in front of it.
  static void MovePivotToCamera(TAffineVector& target, TAffineVector& offset);
  // Elevation of the line of sight in degrees; negative when looking down.
  float CalcPitchAngle() const;
  void ClampPitch();
  // The pitch range by HeightFactor.
  void UpdatePitchLimits();
  float HeightFactorAt(const TAffineVector& p) const;
  // Orbits by the angles in degrees; a followed object stays in front of the view.
  void FreeRotate(float pitchDelta, float turnDelta);
  void UpdateTargetObjectDistance();
  bool NormalizeInfoToFreeRotation(TXCameraInfo* info);
  void ResyncFreeRotation();
  void StepFreeRotation(double dt, bool scripted);

  // ---- Scene object ----
  void DoProgress(const TKVRProgressTimes& times) override;
  void CoordinateChanged(TKVRCoordinates* sender) override;

  // ---- State (names as the scripts and the editor know them) ----
  TCamString CameraName;
  float MoveToTargetX = 0, MoveToTargetY = 0, MoveToTargetSpeed = 1;
  TXMovingStyle MoveToTargetStyle = movConstantTime;
  bool RotateToTargetDir = false;
  float MoveSpeedToMark = 1, TurnSpeedToMark = 0.1f;
  TXRelativeQuarter RelativeMarkQuarter = rqBack;
  float TrackingDistance = 1;
  bool AutoRayCast = false;
  float HeightTarget = 0;
  float ElasticCameraDist = 6;
  TXElasticModes ElasticModes = ElasticBit(emTargetRaycast) | ElasticBit(emCameraRaycast) | ElasticBit(emCameraRestrict);
  bool AllowElasticMode = false;
  int32_t NearestGroupIndex = -1;
  bool ScenarioMode = false;
  bool EnableProgress = true;
  bool FreeRotationMode = false;
  float HeightFactor = 0, PitchAngle = 0, MinAngle = -20, MaxAngle = 80;
  std::vector<TAffineVector> RestrictPolygon;
  float DistToGroups = 35, Interval = 2500, DeltaTime = 0, ShiftEpsilon = 0.0001f, StepForward = 3;
  bool DynamicFocalLength = false;
  float MinFocalLength = 45, MaxFocalLength = 50, FocalLengthPower = 0.5f;
  float PowerDOF = 0.5f, MinLengthDOF = 128, MaxLengthDOF = 128, MinNearDOF = 256, MaxNearDOF = 256,
        MinFarDOF = 256, MaxFarDOF = 256;
  TXLensValues StartLens, EndLens;
  float TargetObjectDistance = -1, MaxHeight = 10, DTimeMaxHeight = 10, AbsoluteElasticHeight = 0;
  float DynFogDistance = 0;
  bool DynFogDepth = false;
  float DynFogStart = 1, DynFogEnd = 1, DynFogDensity = 1, DynFogPower = 0.5f, DynFogOffset = 0;

  TXRestrictInfo RestrictInfo;
  TXElasticInfo ElasticInfo;
  TXFreeRotationInfo FreeRotationInfo;

  float MoveToTargetStartX = 0, MoveToTargetStartY = 0, MoveToTargetTime = 0;
  TAffineVector MoveToTargetStartOffset{0, 12, 6};
  TAffineVector RotateToDirection{1, 0, 0};
  float MoveToPositionTime = 0;
  TAffineVector StartPosition{0, 0, 0}, StartTarget{0, 0, 0}, EndPosition{0, 0, 0}, EndTarget{0, 0, 0};
  TAffineVector TrackingOffset{0, 1, 0};
  TVector4f ViewDirection{0, 0, -1, 0}, UpDirection{0, 1, 0, 0}, RightDirection{1, 0, 0, 0};
  TAffineVector LeftDirection{-1, 0, 0}, ForwardDirection{0, 0, -1};
  bool ModeChanged = false;
  TAffineVector ElasticMoveDirection{1, 0, 0}, ElasticDirection{1, 0, 0};
  float ElasticSpeed = 0, ElasticTargetShift = 0, ElasticCameraShift = 0;
  float ElasticRotateFactor = 0, ElasticVRotateFactor = 0, ElasticMoveFactor = 0;
  TAffineVector ElasticTargetOffset{1, 1, 1};
  // The followed object; weak.
  TComponentRef<TKVRBaseSceneObject> ElasticTargetObject;
  double AccMove = 0, AccMoveDirection = 0, AccMoveAccel = 0, AccMoveDecel = 0, AccRotation = 0,
         AccTargetRaycast = 0, AccCameraRaycast = 0, AccCameraDistance = 0;
  TAffineVector CurrentPosition{0, 12, 6}, CurrentTarget{0, 0, 0};

protected:
  // One step of the glide to a stored view.
  void StepMoveToPosition(double dt);
  // One step of the timed move of the target to a ground point.
  void StepMoveToTarget(double dt);
  // Turns the view towards RotateToDirection by the move's progress p.
  void TurnTowardsDirection(float p);
  // One step of following the mark object.
  void StepMark(double dt);
  // Movement along ElasticDirection (direction, speed, move); true when it ran.
  bool StepMovement(double t, bool scripted);
  void StepFreeFollow(double t);
  // Eases the offset towards ElasticTargetOffset while an object is followed without elastic control.
  void EaseToTargetOffset(float a);
  // Moves the target so that target + offset lies in the restrict rectangle (lower bounds first).
  void KeepInRestrictRectangle(TAffineVector& target, const TAffineVector& offset) const;
  float CameraHeightBase(const TAffineVector& target, const TAffineVector& offset) const;
  // The camera offset's y kept within the height band above the ground and above blocking objects.
  float CameraHeightOver(const TAffineVector& target, const TAffineVector& offset, float y) const;
  // Floors of the scripted moves (missing ground counts as 0).
  void ClampToGround(bool camera, bool target);
  TAffineVector TargetPosition() const;
  void SetTargetPosition(const TAffineVector& p);
  float SmoothingSeconds() const;

private:
  void ResetRestrictRectangle();

  bool FMoveToPosition = false, FMoveToTarget = false;
  bool FMoveToMarkObject = false, FTurnToMarkObject = false, FTracking = false;
  bool FBounded = true;
  TComponentRef<TKVRBaseSceneObject> FMarkObject;
  std::string FMarkCustomName, FMarkPlayerName;
};

}  // namespace kvr
