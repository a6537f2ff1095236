#pragma once
// Collision inertia keeps moving game objects from overlapping one another. Each object whose
// class enables it owns one; the object's space child reports every pair of objects whose circles
// overlap during a frame (Contact), and the inertia pushes one or both apart, makes an object step
// aside from one that blocks its way, sets temporary side points in the object's movement
// controller to walk around obstacles, and detects when an object is stuck and circles around
// what blocks it (Resolve, once per frame after the contacts). Each object is a circle on the
// ground with radius CIIntersectRadius; all distances are planar (X and Z). Positions are written
// straight into the objects' coordinates, without notification.
//
// The objects it remembers (the pusher, the obstacles, the avoided object, the stuck colliders)
// are held weakly: one that is freed reads nil.
#include <cstdint>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"

namespace kvr {

class TXGameObject;
class TXCollisionMeshProperty;

class TXCollisionInertia {
public:
  explicit TXCollisionInertia(TXGameObject* AOwner);
  TXCollisionInertia(const TXCollisionInertia&) = delete;
  TXCollisionInertia& operator=(const TXCollisionInertia&) = delete;

  // Copies every setting; nothing for nil.
  void Assign(const TXCollisionInertia* ASource);
  // The settings of a collision-mesh property's CI keys.
  void AssignSettings(const TXCollisionMeshProperty& AProperty);
  // The owner's ground direction of movement since its transformation was last computed.
  void UpdateMoveDirection();
  // One overlapping pair, seen from the owner.
  void Contact(TXGameObject* AOther);
  // The end-of-frame step, due once a contact started the frame.
  void Resolve();
  // Side points around an object in the owner's way.
  void AvoidObject(TXGameObject* AOther);
  // Forgets the pusher and clears the owner's push mark.
  void ClearPusher();

  TXGameObject* Owner() const { return FOwner; }
  // Starts the load of what a move and a collision check read (see the fields below).
  void PrefetchHot() const { __builtin_prefetch(&FOwner); }
  bool FrameStarted() const { return FFrameStarted; }
  bool Wedged() const { return FWedged; }
  int32_t StuckCount() const { return FStuckCount; }
  void SetStuckCount(int32_t AValue) { FStuckCount = AValue; }
  float GoAroundAngle() const { return FGoAroundAngle; }
  int32_t ProcessedCount() const { return FProcessedCount; }
  const TAffineVector& MoveDirection() const { return FMoveDirection; }
  TXGameObject* Pusher() const { return FPusher.Get(); }
  TXGameObject* Obstacle() const { return FObstacle.Get(); }
  TXGameObject* PreviousObstacle() const { return FPreviousObstacle.Get(); }
  TXGameObject* AvoidedObject() const { return FAvoidedObject.Get(); }
  TXGameObject* StuckColliderA() const { return FStuckColliderA.Get(); }
  TXGameObject* StuckColliderB() const { return FStuckColliderB.Get(); }
  bool AvoidPointActive() const { return FAvoidPointActive; }

  // ---- Settings ----
  bool CIMovable = true;
  float CIMass = 1.0f;
  float CIIntersectRadius = 0.08f;
  float CIMaxDistKoef = 1.5f;
  float CIDeltaStep = 0.01f;
  float CIRotationSpeed = 5.0f;
  float CIStuckAngle = 0.5f;
  float CIEpsilonAngle = 4.0f;
  float CIEpsilonShift = 0.01f;
  float CIEpsilonMove = 0.02f;
  float CIDistExtPointEpsilon = 0.003f;
  float CIAvoidPointMaxAngle = 45.0f;
  int32_t CIMaxCollideCounter = 4;
  bool CIBuildExtPoints = true;
  int32_t CIMaxProcessObject = 4;

private:
  void FrameReset();
  void SetSidePoint(const TAffineVector& APoint);
  void DropSidePoint();

  // What every move (UpdateMoveDirection) and every collision check (FrameStarted) reads, side by
  // side.
  TXGameObject* FOwner;
  TAffineVector FMoveDirection{1, 0, 0};
  bool FFrameStarted = false;
  int32_t FProcessedCount = 0;
  TAffineVector FLastPosition{0, 0, 0}, FOlderPosition{0, 0, 0};
  TAffineVector FLastFacing{1, 0, 0};
  TAffineVector FLastGoAroundPoint{0, 0, 0};
  int32_t FStuckCount = 0;
  float FGoAroundAngle = 0;
  bool FWedged = false, FWedgedNow = false;
  TComponentRef<TXGameObject> FObstacle, FPreviousObstacle, FAvoidedObject, FPusher;
  bool FPusherSeen = false;
  int32_t FBlockingContacts = 0;
  TComponentRef<TXGameObject> FStuckColliderA, FStuckColliderB;
  bool FAvoidPointActive = false;
};

}  // namespace kvr
