#pragma once
// The links between a movement controller (TXTrackPoint) and the objects around it: the game object
// that owns it (and the objects it follows or turns toward), and the group that owner belongs to.
// Each is a role interface holding exactly what the movement code asks; the game object and the
// group implement them.
#include <cstdint>
#include <string>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "world/XWorldServices.h"

namespace kvr {

class TXTrackPoint;
class TXGroupLink;
class TXStateMachine;
class TXLODProxyActor;
class TXAnimationController;

// A game object as movement controllers see it. Positions and directions are in world
// coordinates (a top-level object's frame is the world's).
class TXTrackPointOwner {
 public:
  virtual ~TXTrackPointOwner() = default;

  virtual std::string GetDescription() const = 0;
  // The object's own movement controller, or the shared default one.
  virtual TXTrackPoint* GetTrackPoint() const = 0;
  // The group the object belongs to; nil when none.
  virtual TXGroupLink* GetGroupLink() const = 0;

  virtual TAffineVector GetWorldPosition() const = 0;
  // A point of the object's own space in world coordinates.
  virtual TAffineVector LocalToWorld(const TAffineVector& point) const = 0;
  // The object's facing: its virtual direction turned by its Direction and Up.
  virtual TAffineVector GetTransformedVirtualDirection() = 0;
  // The quarter in which the point lies seen from the object, with a front sector of fov degrees.
  virtual TXRelativeQuarter RelativeQuarterToPoint(const TAffineVector& point, float fov) = 0;
  // Scene time of the object's last progress step, seconds.
  virtual double GetLastProgressTime() const = 0;

  // The object's state machine; nil when it has none.
  virtual TXStateMachine* GetStateMachine() const = 0;
  // Runs the named state (or the state with the index) once, now; an unknown state runs nothing.
  virtual bool ExecuteState(const std::string& name) = 0;
  virtual void ExecuteStateByIndex(int32_t index) = 0;

  // The proxy actor that shows the object's model; nil before the object has one.
  virtual TXLODProxyActor* GetProxyActor() const = 0;
  virtual void SetFrameAnimation(const std::string& name, bool randomOffset, bool stopBlendFirst) = 0;
  virtual void SetFrameAnimationIndex(int32_t index, bool randomOffset, bool stopBlendFirst) = 0;

  // Records the object's heading, current path point and ground position with the record manager
  // (only while it records for the object's side).
  virtual void RecordTrackProgress() = 0;
  // Whether the record manager lets the object's movement change now: a group member on a network
  // client (or in a replay) holds its movement until the host's (the recorded) step arrives.
  virtual bool TrackProgressAllowed() { return true; }

  // ---- What the movers and the animation controller use besides ----
  // The defaults suit an object without a scene presence (a double, the shared default object).
  // The project whose world the object is in: the installed project service by default.
  virtual TXProjectService* GetProject() const { return ProjectService(); }
  // The object's animation controller; nil when it has none.
  virtual TXAnimationController* GetAnimationController() const { return nullptr; }
  // The index of an animation in the object's animation list (its actor's); -1 when it has none.
  virtual int32_t IndexOfAnimation(const std::string& name) const {
    (void)name;
    return -1;
  }
  // Puts the object's animation at the relative position (0 first frame, 1 last frame).
  virtual void SetFrameInterpolation(float position) { (void)position; }
  // The actor animation mode of the object (loop while the controller plays, none otherwise).
  virtual void SetActorAnimationMode(TActorAnimationMode mode) { (void)mode; }

  // The object's Direction and Up vectors (world space for a top-level object).
  virtual TAffineVector GetDirectionVector() const { return {0, 0, 1}; }
  virtual TAffineVector GetUpVector() const { return {0, 1, 0}; }
  // Writes without notification; the movers notify once with CoordinatesChanged.
  virtual void SetPositionQuiet(const TAffineVector& position) { (void)position; }
  virtual void SetDirectionQuiet(const TAffineVector& direction) { (void)direction; }
  virtual void SetUpQuiet(const TAffineVector& up) { (void)up; }
  // Writes the roll angle (degrees) and marks the transformation changed.
  virtual void SetRollAngleQuiet(float degrees) { (void)degrees; }
  // The coordinate-changed notification (the object's position or orientation moved).
  virtual void CoordinatesChanged() {}
  // The position-changed handler (ground placement, skipped while a flight is under way).
  virtual void PositionChanged() {}

  // Collision inertia: whether it is on, whether it pushed the object since its last step (the push
  // mark), its intersect radius, and forgetting the pusher (which clears the mark).
  virtual bool GetCollisionInertiaOn() const { return false; }
  virtual bool HasPushMark() const { return false; }
  virtual float GetCollisionIntersectRadius() const { return 0; }
  virtual void ClearPusher() {}

  // The terrain's interpolated height under a ground point given in scene X and Z (the terrain's
  // own query takes the negated Z); 0 without terrain.
  virtual float GetTerrainHeight(float x, float z) const {
    (void)x;
    (void)z;
    return 0;
  }
};

// A group of game objects as its members' movement controllers see it: the notices they send and
// the fields they read.
class TXGroupLink {
 public:
  virtual ~TXGroupLink() = default;

  // Sent before a member's movement starts (Moving) or stops.
  virtual void MemberMovementChanged(TXTrackPointOwner* member, bool moving) = 0;
  // A member reached a path point marked as collecting point Marker, or passed one marked as
  // alignment point Marker.
  virtual void CollectingPointReached(TXTrackPointOwner* member, int32_t marker) = 0;
  virtual void AlignPointReached(TXTrackPointOwner* member, int32_t marker) = 0;

  // The member the others keep to; nil when none.
  virtual TXTrackPointOwner* GetFlagman() const = 0;
  // Number of the collecting point the group gathers at now, and of its alignment point.
  virtual int32_t GetCollectingIndex() const = 0;
  virtual int32_t GetAlignIndex() const = 0;
  // The random slot offset; with RandomOffset on, its length widens a member's end tolerance.
  virtual float GetOffsetX() const = 0;
  virtual float GetOffsetY() const = 0;
  virtual bool GetRandomOffset() const = 0;
  // Distance to the alignment point above which followers match the flagman's arrival time.
  virtual float GetMinY() const = 0;
  virtual bool GetEnabledAlignToFlagman() const = 0;
  // The members nearest to and farthest from the alignment point; the movers keep them up to date.
  virtual TXTrackPointOwner* GetUnitMinAlign() const = 0;
  virtual void SetUnitMinAlign(TXTrackPointOwner* member) = 0;
  virtual TXTrackPointOwner* GetUnitMaxAlign() const = 0;
  virtual void SetUnitMaxAlign(TXTrackPointOwner* member) = 0;
  // A member began (Delta 1) or ended (Delta -1) a contact with a bounding-volume ray-casting object
  // that routes through track nodes; the group's count never drops below 0.
  virtual void MemberRayCastContactChanged(int32_t delta) = 0;
};

}  // namespace kvr
