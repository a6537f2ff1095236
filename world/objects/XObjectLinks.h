#pragma once
// The links between a movement controller (TXTrackPoint) and the objects around it: the game object
// that owns it (and the objects it follows or turns toward), and the group that owner belongs to.
// Each is a role interface holding exactly what the movement code asks; the game object and the
// group implement them.
#include <cstdint>
#include <string>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TXTrackPoint;
class TXGroupLink;
class TXStateMachine;
class TXLODProxyActor;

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
};

}  // namespace kvr
