#pragma once
// TXTrackPoint: the movement controller of one game object, its owner. It holds the object's path
// as a list of point records, the point it steers to (Target), the speeds and tolerances of moving
// and turning, the movement mode, the names of the states that run when points are reached, a
// target to turn toward, a projectile flight, the state of a movement preset, follow-the-flagman
// settings, castle wall cell links and path smoothing settings, and its binary record inside the
// game object record.
//
// One track point is shared by every object that needs none of its own; an object makes its own
// the first time it needs one. Track points are used on the main thread only (path searches of the
// path thread are applied on the main thread).
//
// Running a state (the point-reached states) may change or free the track point; operations that
// run states touch nothing of it afterwards when it was freed.
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/scene/KVRProgressPasses.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {

class TStream;
class TXTrackPointOwner;
class TXProjectService;
class TXGroupLink;
class TXCastleWallCell;
class TXAnimationController;

// The game clock's time rate (1 at normal speed, also without a clock): movement speeds are per
// interval of game time.
float TrackPointTimeRate();
// The process-wide distance that path smoothing traces past the current point; 0 by default.
float GetTrackPointAddTraceDist();
void SetTrackPointAddTraceDist(float distance);

// One path point. Records are recycled through a process-wide pool of free records: a new point
// takes the record freed last (or a new one), with CollectingIndex and Tag 0.
struct TXTrackPointPointInfo {
  TAffineVector Position{0, 0, 0};
  // A value > 0 marks a point where the group's members gather.
  int32_t CollectingIndex = 0;
  // Script tag; path smoothing never moves or skips a point with a tag.
  uint8_t Tag = 0;
};

// The option bits of a track point.
inline constexpr uint8_t cTrackPointUseAnimationCycles = 1;  // animation names are cycles names
inline constexpr uint8_t cTrackPointCreatedOption = 2;       // set at creation, kept by copies and streams
inline constexpr uint8_t cTrackPointNoRaycastArrow = 4;      // a projectile lands at the target's height

class TXTrackPoint {
 public:
  explicit TXTrackPoint(TXTrackPointOwner* owner);
  virtual ~TXTrackPoint();
  TXTrackPoint(const TXTrackPoint&) = delete;
  TXTrackPoint& operator=(const TXTrackPoint&) = delete;

  // The owner's description.
  virtual std::string GetDescription() const;

  TXTrackPointOwner* Owner() const { return FOwner; }
  // Not owned; the shared default track point gets its owner after it was made.
  void SetOwner(TXTrackPointOwner* owner) { FOwner = owner; }
  // The project whose world the owner moves in; the installed project service without an owner.
  TXProjectService* OwnerProject() const;

  // ---- Points ----
  int32_t GetPointCount() const { return static_cast<int32_t>(FPoints.size()); }
  // The record at an index; the caller keeps the index in range.
  TXTrackPointPointInfo* GetPoint(int32_t index) const { return FPoints[static_cast<size_t>(index)]; }
  TXTrackPointPointInfo* AddPoint(const TAffineVector& position);
  // Takes a record from the pool and inserts it at the index (clamped into 0..count).
  TXTrackPointPointInfo* InsertPoint(int32_t index, const TAffineVector& position);
  // Nothing outside 0..count-1.
  void DeletePoint(int32_t index);
  // Returns every record to the pool, last first.
  void ClearPoints();
  int32_t GetStartPointIndex() const { return 0; }
  int32_t GetEndPointIndex() const { return GetPointCount() - 1; }
  // Index of the first point with CollectingIndex > 0 and = n; -1 when none.
  int32_t FindCollectingPoint(int32_t n) const;
  // The normalised ground direction from the point to the one after it in the movement mode (at
  // the end of a once-only path: from the point before the last to the last); (1, 0, 0) outside
  // the path or when there is no other point.
  TAffineVector GetPointDirection(int32_t index) const;
  // The normalised ground direction from the previous point to the current one; (1, 0, 0) when
  // there is no previous point.
  TAffineVector GetCurrentPointDirection() const;

  // ---- Target and index ----
  // Target := the external point, the flagman's follow point, or the current point.
  void UpdateTarget();
  // Target := v, and the external point (when steering to it) or the current point (or the last
  // point when the index is outside the path) takes v.
  void SetTargetPosition(const TAffineVector& v);
  const TAffineVector& GetExtPoint() const { return FExtPoint; }
  void SetExtPoint(const TAffineVector& v);
  bool GetExtPointEnabled() const { return FExtPointEnabled; }
  void SetExtPointEnabled(bool value);
  int32_t GetCurrentPointIndex() const { return FCurrentPointIndex; }
  // Clamped into the path (-1 for an empty one); runs the point-changed and start states. An index
  // equal to the current one (before clamping) changes nothing.
  void SetCurrentPointIndex(int32_t index);
  // Sets the index, then moves on to the point after it in the movement mode.
  void SetCurrentPointIndexByMode(int32_t index);
  int32_t NextPointIndex() const;
  TXMovementMode GetActiveMovementMode() const;
  bool IsEndPointIndex() const;
  bool IsGreenPointIndex() const;
  bool IsStartPointIndex() const;
  TXRelativeQuarter GetMoveRelativeQuarter() const;
  // DistanceToEnd and DistanceToAlign from the owner along the rest of the path.
  void UpdateDistances();

  // ---- Modes and rotation ----
  TXMovementMode GetMovementMode() const { return FMovementMode; }
  // Starts or stops the movement (see the sequences in the source).
  void SetMovementMode(TXMovementMode mode);
  // MoveStep and NormalMoveStep := v.
  void SetMoveStep(float v);
  TXTargetRotatingMode GetTargetRotatingMode() const { return FTargetRotatingMode; }
  void SetTargetRotatingMode(TXTargetRotatingMode mode);
  // The object to turn toward; nil once it was freed.
  TXTrackPointOwner* GetTargetObject() const;
  // Held weakly: the object must be a component (game objects are) for the link to be kept.
  void SetTargetObject(TXTrackPointOwner* object);

  // ---- Moving (every tick: Progress, ProgressRotating, ProgressFlight; dt in seconds) ----
  void Progress(double dt);
  void ProgressBasic(double dt);
  void ProgressFollow(double dt);
  // Whether a follower of its group's flagman has come to rest on its slot, as ProgressFollow
  // stops it: the external point is off, the follower stands within EpsilonDistance of its slot
  // (Target, brought up to date here) and the group has no flagman or the flagman does not move.
  bool RestsOnFollowSlot();
  void ProgressPreset(double dt);
  void ProgressRotating(double dt);
  void ProgressFlight(double dt);
  // Turns the owner about its Direction by degrees (positive turns the facing from X toward Z).
  void TurnBy(float angle);
  // Turn toward Target (a ground vector) by at most the turn step of the time; true when the turn
  // is not finished.
  bool TurnToTarget(double time, float sign);
  bool TurnToVector(const TAffineVector& v, double time, float sign);
  // Moves toward Target by the move step of the time; the time that reaching it leaves over stays.
  void MoveForward(double& time);
  // Stops the movement and runs the end point state.
  bool StopAtEnd();
  // Path smoothing against quad tree q of the world grid.
  void SmoothPath(int32_t quadTree);
  bool RepairSegment(int32_t quadTree, const TAffineVector& from, int32_t index, const TAffineVector& to);
  // After a push off a steep surface, moves the target off the wall by what the push took.
  void CorrectTargetOnWall(const TAffineVector& before, const TAffineVector& after, const TAffineVector& normal,
                           const TAffineVector& pushed);
  // The rotating target: TargetObject's position, or RotatingTargetVector.
  TAffineVector GetRotatingTarget() const;
  float GetRotatingCosine() const;
  bool IsRotatingDone() const;
  bool IsRotatingLeft() const;

  // ---- Preset-driven movement ----
  // The animation controller's hook at each animation end while a preset is in use and the object
  // moves.
  void OnAnimationEnd(TXAnimationController& controller, bool& handled);
  // Runs OnAnimationEnd at once when a preset is in use.
  void ForcePresetStep();
  void StartPresetMovement();

  // ---- Presets ----
  // Speed clamped into the preset's bounds; with a speed step in use it may become the target.
  void SetSpeed(float v);
  // Takes the preset now (the step at the same position when switching between presets).
  void SetCurrentPreset(TXTrackPointPreset* preset);
  // Takes the preset at the next animation end while a preset run is under way, else now.
  void SetNewPreset(TXTrackPointPreset* preset);
  // The speed step for a speed (the fastest not faster than it).
  void SelectMoveInfo(float speed);

  // ---- Animations ----
  bool GetUseAnimationCycles() const { return (Options & cTrackPointUseAnimationCycles) != 0; }
  void SetUseAnimationCycles(bool value);
  bool GetRaycastArrow() const { return (Options & cTrackPointNoRaycastArrow) == 0; }
  void SetRaycastArrow(bool value);
  void PlayAnimation(const std::string& name);
  void PlayAnimationIndex(int32_t index, bool randomFrame);
  // Through the animation controller, which first ends the running cycles.
  void PlayFrameAnimation(const std::string& name, bool randomFrame);
  void PlayFrameAnimationIndex(int32_t index, bool randomFrame);
  // The cycles name the controller plays (with UseAnimationCycles), else the name of the animation
  // the owner's proxy actor shows; empty without one.
  std::string GetCurrentAnimationName() const;

  // ---- State names ----
  const std::string& GetOnStateEndPointReached() const { return FOnStateEndPointReached; }
  void SetOnStateEndPointReached(const std::string& name);
  const std::string& GetOnStateCollectingPointReached() const { return FOnStateCollectingPointReached; }
  void SetOnStateCollectingPointReached(const std::string& name);
  // The state's index in the owner's state machine, looked up once; -1 when it has none.
  int32_t GetEndPointStateIndex();
  int32_t GetCollectingPointStateIndex();

  // ---- Follow points and wall cells ----
  void AddFollowPoint(const TAffineVector& v);
  void ClearFollowPoints();
  int32_t GetFollowPointCount() const { return FFollowPoints ? static_cast<int32_t>(FFollowPoints->size()) : 0; }
  // Follow point i ((0, 0, 0) when there is none) in world space.
  TAffineVector GetFollowPointWorld(int32_t index) const;
  // Releases the active cell when a new one is wanted.
  void SetWantWallCell(TXCastleWallCell* cell);

  // ---- Copy and record ----
  // Copies the path (into records of its own) and the movement settings; see the source for what
  // stays.
  void Assign(const TXTrackPoint* source);
  void SaveToStream(TStream* stream) const;
  // Raises EReadError when the record does not fit in what remains, before anything changes.
  void LoadFromStream(TStream* stream);
  // Reads a record with the checks of LoadFromStream and keeps nothing of it: the record of an
  // object that uses the shared track point.
  static void SkipRecord(TStream& stream);

  // ---- Plain fields ----
  bool Visible = false;
  // The point steered to now; kept by UpdateTarget.
  TAffineVector Target{0, 0, 0};
  int32_t MoveStepInterval = 100;
  float MoveStep = 1.0f;
  int32_t TurnStepInterval = 100;
  float TurnStep = 10.0f;
  float EpsilonDistance = 1.0f;
  // Cosine below which turning snaps onto the target direction: 0.988 (about 8.9 degrees).
  float EpsilonAngle = std::bit_cast<float>(0x3F7CED91u);
  uint8_t Options = cTrackPointCreatedOption;
  std::string AnimationNameMove;
  std::string AnimationNameStand;
  float DistanceToPoint = 0;
  std::string OnStatePointChanged;
  std::string OnStateStartPointReached;
  std::string OnStateDistanceToPoint;
  std::string OnStateExtPointReached;
  TAffineVector RotatingTargetVector{0, 0, 0};
  TAffineVector RotatingTargetCoords{0, 0, 0};
  std::string OnStateDirectionReached;
  bool Fly = false;
  TAffineVector ArrowStart{0, 0, 0};
  TAffineVector ArrowTarget{0, 0, 0};
  TAffineVector ArrowDirection{1, 0, 0};
  float ArrowAngle = 0;
  float ArrowSpeed = 0;
  float ArrowSpeedFactor = 0;
  float ArrowReserved = 0;
  float ArrowTime = 0;
  float ArrowTargetEpsilonDistance = 0;
  bool ArrowAutoChangeDir = true;
  std::string OnStateArrowTargetReached;
  float TimeRemainder = 0;
  int32_t PathTag = 0;
  // Preset state (the presets live in the track point library; weak, so a deleted one reads nil).
  TComponentRef<TXTrackPointPreset> CurrentPreset;
  float CurrentSpeed = 0;
  float DistanceToEnd = 0;
  float DistanceToAlign = 0;
  uint8_t AnimPhase = 0;
  uint8_t AnimPhaseState = 0;  // 0 idle, 1 running, 2 stopping
  uint8_t MovePhase = 0;
  bool ScheduledProgress = false;
  TComponentRef<TXTrackPointMoveInfo> PlayedMoveInfo;
  TComponentRef<TXTrackPointMoveInfo> CurrentMoveInfo;
  bool CorrectInterval = false;
  float TargetSpeed = 0;
  float NormalMoveStep = 0;
  bool AlignmentToFlagman = false;
  bool GroupSlowed = false;
  std::string OnStatePresetSwitchReached;
  std::string PresetFBAnimation;
  TComponentRef<TXTrackPointPreset> NewPreset;
  float TurnAngle = 0;
  int32_t TurnCycles = 0;
  // Following the group's flagman: index of its follow point kept to; < 0 not following.
  int32_t FollowTheFlagman = -1;
  bool FollowAutoMovement = false;
  float FollowMinMoveStep = 0, FollowMaxMoveStep = 0;
  float FollowMinTurnStep = 0, FollowMaxTurnStep = 0;
  float FollowMoveMaxRange = 0;
  std::string FollowAnimMove, FollowAnimStand;
  std::string OnStateFollowTargetMoveAway;
  // Castle wall cells (the walls' objects; the wall-cell service releases them).
  TXCastleWallCell* ActiveWallCell = nullptr;
  TXCastleWallCell* WantWallCell = nullptr;
  TXCastleWallCell* OtherWallCell = nullptr;
  // Path smoothing.
  bool SkipPoints = false;
  float SkipFactor = 1.0f;
  float SkipEpsilon = 0;
  int32_t SkipQuadTree = -1;

 private:
  using TFreeWatch = TKVRProgressPasses<TXTrackPoint>::TPass;

  // Reads a record's fields into this scratch track point (EReadError when it does not fit).
  void ReadRecord(TStream& stream);

  TXGroupLink* Group() const;
  // A group member whose movement the record manager holds back (see TrackProgressAllowed).
  bool MovementHeldBack() const;
  // The group has no flagman, or the flagman's track point does not move.
  bool FlagmanResting() const;
  TXAnimationController* Controller() const;
  // The owner's facing on the ground (not normalised; (1, 0, 0) when it has none).
  TAffineVector GroundFacing() const;
  // The owner's transformed virtual direction ((1, 0, 0) without an owner).
  TAffineVector OwnerFacing() const;
  // The turn toward Target of one pass from ground position p with the owner's facing: at once
  // inside a turning circle or within EpsilonAngle, else by the turn step. True when it turned.
  bool SteerToTarget(double time, const TAffineVector& p, const TAffineVector& facing);
  // MoveForward from the owner's position along its facing, the ground distance to Target known.
  void MoveForward(double& time, double distance, const TAffineVector& position, const TAffineVector& facing);
  // Clears the pusher and notifies once when the movers moved the owner or it was pushed.
  void FinishMoves(bool moved);
  bool ArriveBasic(bool& stop, const TFreeWatch& watch);
  // The movement mode's rule at a reached point: a once-only path stops at its end (also past it
  // when asked), a bounce turns at its ends. False when the track point was freed.
  bool ArriveByMode(bool pastEndStops);
  TAffineVector RotatingDirection() const;
  // Preset-driven movement.
  void UpdateAnimationHook();
  void ChoosePhase();
  void StepAnimationPhase(bool& handled);
  bool ArrivePreset();
  void MoveAccelerated(double& time);
  void Strafe(double& time);
  void TurnInPlace(double& time);
  // Plays a preset animation by index, unless it is the one playing.
  void PlayPresetAnimation(int32_t index);
  // The group's speed rules after a tick of preset movement.
  void ApplyGroupSpeed(const TXTrackPointPreset& preset);
  int32_t PresetAnimation(const std::string& name) const;
  float AngleToTarget(float& sideY) const;
  // Switches the owner's animation with the preset's blending rules around the switch.
  template <class TSwitch>
  void SwitchAnimation(bool cycles, TSwitch&& doSwitch);
  TAffineVector OwnerPosition() const;
  // Runs a state of the owner by name; false when the track point was freed meanwhile.
  // The name is a copy: the state may free the track point that holds it.
  bool RunState(std::string name, const TFreeWatch& watch);
  // Releases the active wall cell and forgets it.
  void ReleaseActiveWallCell();
  // Every field of the record but the points.
  void CopyRecordFields(const TXTrackPoint& from);
  // Forgets the speed steps and phases of a preset run.
  void ResetPresetRun();
  // Re-selects the current preset (and forgets a deferred one).
  void RefreshPreset();

  TXTrackPointOwner* FOwner;
  std::vector<TXTrackPointPointInfo*> FPoints;
  TAffineVector FExtPoint{0, 0, 0};
  bool FExtPointEnabled = false;
  int32_t FCurrentPointIndex = 0;
  TXMovementMode FMovementMode = mmNone;
  std::string FOnStateEndPointReached;
  int32_t FEndPointStateIndex = -1;
  int32_t FCollectingPointStateIndex = -1;
  std::string FOnStateCollectingPointReached;
  TXTrackPointOwner* FTargetObject = nullptr;
  TComponentRef<TComponent> FTargetObjectRef;
  TXTargetRotatingMode FTargetRotatingMode = trmNone;
  std::unique_ptr<std::vector<TAffineVector>> FFollowPoints;
  TKVRProgressPasses<TXTrackPoint> FFreeWatchers;
  // The controller this track point's hook is installed on.
  TComponentRef<TXAnimationController> FHookedController;
};

}  // namespace kvr
