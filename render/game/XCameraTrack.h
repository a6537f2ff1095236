#pragma once
// Scripted camera flights. A track is a list of points, each giving where the camera's target object
// and the camera should go. Point by point, target and camera fly from where they are to the current
// point on a straight line or the spline through the points, with their own speed and easing; smooth,
// they follow one spline each through a range of points at constant speed, with a linear speed-up at
// the start and slow-down at the end. The list plays its current track on every cadencer step and
// stores all tracks in a binary stream (".cam" files and the map's camera track block).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRSpline.h"
#include "core/maths/KVRVectorTypes.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TStream;
class TKVRCamera;
class TXCameraTrack;
class TXCameraTrackList;
// The game clock; it lives in a higher layer, which installs the rate hook below.
class TXDateTimeManager;

// The game clock's speed relative to its normal speed, installed by the layer that owns the clock.
using TXTimeRateFunction = float (*)(const TXDateTimeManager* manager);
void SetXCameraTrackTimeRateHook(TXTimeRateFunction hook);

// Easing of a leg fraction t.
float XAccelerate(TXAccelerationMode mode, float t);

class TXCameraTrackPoint {
public:
  explicit TXCameraTrackPoint(TXCameraTrack* track);
  TXCameraTrackPoint(const TXCameraTrackPoint&) = delete;
  TXCameraTrackPoint& operator=(const TXCameraTrackPoint&) = delete;

  // The 45-byte point record; no stream does nothing.
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;
  static constexpr int64_t RecordSize = 45;

  TXCameraTrack* Track() const { return FTrack; }

  TXRotationMode RotationMode = rmSameTimeMove;
  TXLerpMode LerpModeMove = lmSpline;
  TXLerpMode LerpModeCameraMove = lmLerp;
  TXAccelerationMode AccelerationModeMove = amLinear;
  TXAccelerationMode AccelerationModeCameraMove = amLinear;
  TKVRCoordinates TargetCoord;
  TKVRCoordinates CameraCoord;
  int32_t TargetMoveStepInterval = 100;  // milliseconds per step
  float TargetMoveStep = 1;              // distance per step
  int32_t CameraMoveStepInterval = 100;
  float CameraMoveStep = 1;

private:
  TXCameraTrack* FTrack;
};

class TXCameraTrack {
public:
  explicit TXCameraTrack(TXCameraTrackList* list);
  ~TXCameraTrack();
  TXCameraTrack(const TXCameraTrack&) = delete;
  TXCameraTrack& operator=(const TXCameraTrack&) = delete;

  TXCameraTrackList* List() const { return FList; }

  TXCameraTrackPoint* AddPoint();
  // Nil when the index is not an existing index.
  TXCameraTrackPoint* InsertPoint(int32_t index);
  void DeletePoint(int32_t index);
  void ClearPoints();
  TXCameraTrackPoint* GetPoint(int32_t index) const;
  int32_t GetPointCount() const { return static_cast<int32_t>(FPoints.size()); }
  int32_t GetFirstPointIndex() const { return FPoints.empty() ? -1 : 0; }
  int32_t GetLastPointIndex() const { return GetPointCount() - 1; }

  int32_t GetCurrentPointIndex() const { return FCurrentPointIndex; }
  // Clamped to -1 .. count - 1.
  void SetCurrentPointIndex(int32_t index);
  TXCameraTrackPoint* GetCurrentPoint() const { return GetPoint(FCurrentPointIndex); }
  int32_t GetNextPointIndex() const;
  TXCameraTrackPoint* GetNextPoint() const { return GetPoint(GetNextPointIndex()); }

  TXMovementMode GetPlayMode() const { return MovementMode; }
  // Rebuilds the splines and the timing.
  void SetPlayMode(TXMovementMode mode);
  // Sets Smooth, then rebuilds the splines and the timing.
  void SetNoLeadIn(bool smooth);

  int32_t GetSmoothStartIndex() const { return SmoothStartPoint < 0 ? 0 : SmoothStartPoint; }
  int32_t GetSmoothEndIndex() const;

  void RebuildSplines();
  void RebuildTiming();

  // Seconds of a smooth run of the target path (Position) and of the camera path (Target); the
  // setters change the path's step so that the run lasts that long.
  void SetPositionDuration(float seconds);
  float GetPositionDuration();
  void SetTargetDuration(float seconds);
  float GetTargetDuration();

  // The point at a share of the smooth path's length.
  void TargetAtFraction(TAffineVector& point, float fraction) const;
  void CameraAtFraction(TAffineVector& point, float fraction) const;

  void UpdateTarget(double dt);
  void UpdateCamera(double dt);
  void Progress(double dt);

  // Places the camera's target object and the camera on the point.
  void GoToPoint(int32_t index);

  // The track record; no stream does nothing. Loading expects a record that fits in what remains
  // (see TXCameraTrackList::LoadFromStream, which checks it).
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;

  // Read-only views of the play state.
  float TargetPathLength() const { return FTarget.PathLength; }
  float CameraPathLength() const { return FCamera.PathLength; }
  float TargetTravelled() const { return FTarget.Travelled; }
  float CameraTravelled() const { return FCamera.Travelled; }
  float TargetRunTime() const { return FTarget.RunTime; }
  float CameraRunTime() const { return FCamera.RunTime; }
  double TargetLegDuration() const { return FTarget.LegDuration; }
  double CameraLegDuration() const { return FCamera.LegDuration; }
  double TargetLegElapsed() const { return FTarget.LegElapsed; }
  double CameraLegElapsed() const { return FCamera.LegElapsed; }
  const TCubicSpline* TargetSpline() const { return FTarget.Spline.get(); }
  const TCubicSpline* CameraSpline() const { return FCamera.Spline.get(); }

  std::string Name = "defname";
  TXMovementMode MovementMode = mmNone;
  bool Smooth = true;
  int32_t SmoothMoveStepInterval = 100;
  float SmoothMoveStep = 1;
  int32_t SmoothLocalMoveStepInterval = 100;
  float SmoothLocalMoveStep = 1;
  int32_t SmoothStartPoint = 0;
  int32_t SmoothEndPoint = 0;
  float AccelerationFactor = 0.3f;

private:
  // The state of one of the two paths (target or camera).
  struct TPath {
    std::unique_ptr<TCubicSpline> Spline;
    std::vector<float> SegmentLengths;
    std::vector<float> SegmentShares;
    float PathLength = 0;
    float Travelled = 0;
    float Duration = 0;
    float RunTime = 0;
    TAffineVector LegStart{0, 0, 0};
    TAffineVector LegEnd{0, 0, 0};
    double LegDuration = 0;
    double LegElapsed = 0;
  };
  float Rate() const;
  float SmoothSpeed(bool target) const;
  void AtFraction(const TPath& path, bool target, TAffineVector& point, float fraction) const;
  void TimePath(TPath& path, bool target);
  TPath& MeasuredPath(bool target);
  void SetPathDuration(bool target, float seconds);
  float GetPathDuration(bool target);
  void StepLeg(TPath& path, bool target, double dt);
  void StepSmooth(TPath& path, bool target, double dt);
  bool SmoothDone(const TPath& path) const;
  void PlaceTarget(const TAffineVector& v) const;
  void PlaceCamera(const TAffineVector& v) const;
  bool LegDone(const TPath& path) const { return path.LegElapsed >= path.LegDuration; }

  TXCameraTrackList* FList;
  std::vector<std::unique_ptr<TXCameraTrackPoint>> FPoints;
  int32_t FCurrentPointIndex = -1;
  TPath FTarget;
  TPath FCamera;
  // Tells a running step that the track was freed.
  using TFreeWatch = TKVRProgressPasses<TXCameraTrack>::TPass;
  TKVRProgressPasses<TXCameraTrack> FFreeWatchers;
};

class TXCameraTrackList : public TKVRUpdateAbleComponent {
public:
  TXCameraTrackList();
  ~TXCameraTrackList() override;

  TXCameraTrack* AddTrack();
  void DeleteTrack(int32_t index);
  TXCameraTrack* GetTrack(int32_t index) const;
  // The first track whose name equals the text, ignoring case.
  TXCameraTrack* GetTrackByName(const std::string& name) const;
  int32_t IndexOfTrackName(const std::string& name) const;
  int32_t IndexOfTrack(const TXCameraTrack* track) const;
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FTracks.size()); }

  int32_t CurrentTrackIndex() const { return FCurrentTrackIndex; }
  // Accepted only for an existing index.
  void SetCurrentTrackIndex(int32_t index);
  std::string CurrentTrackName() const;
  // Selects the track of that name; an unknown name keeps the current track.
  void SetCurrentTrackName(const std::string& name);

  bool Enable() const { return FEnable; }
  void SetEnable(bool value) { FEnable = value; }
  TKVRCamera* Camera() const { return FCamera; }
  void SetCamera(TKVRCamera* camera);
  TXDateTimeManager* DateTimeManager() const { return FDateTimeManager; }
  void SetDateTimeManager(TXDateTimeManager* manager) { FDateTimeManager = manager; }
  TKVRCadencer* Cadencer() const { return FCadencer; }
  // Unsubscribes from the old cadencer and subscribes to the new one.
  void SetCadencer(TKVRCadencer* cadencer);

  void DoProgress(const TKVRProgressTimes& progressTimes) override;

  // Clears the list and reads Enable, the count and the tracks. A damaged or truncated block (a count
  // or a length beyond what remains) leaves the list as it was, logs the fault and gives false.
  bool LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;
  // A file that cannot be opened or read leaves the list as it was.
  bool LoadFromFile(const std::string& fileName);
  // False when the save cannot begin; a failed write raises. The old file stays intact either way.
  bool SaveToFile(const std::string& fileName) const;

  // The time rate of the game clock, 1 without one.
  float TimeRate() const;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  std::vector<std::unique_ptr<TXCameraTrack>> FTracks;
  int32_t FCurrentTrackIndex = -1;
  bool FEnable = true;
  TKVRCamera* FCamera = nullptr;
  TXDateTimeManager* FDateTimeManager = nullptr;
  TKVRCadencer* FCadencer = nullptr;
};

}  // namespace kvr
