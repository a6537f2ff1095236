// What the movers of the track point and the animation controller ask of a game object: its
// coordinates, written without notices while a mover works and announced once when it is done,
// the terrain under it and the animations of its actor.
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionInertia.h"
#include "world/objects/XGameObject.h"

namespace kvr {

int32_t TXGameObject::IndexOfAnimation(const std::string& AName) const {
  TXLODActor* actor = FProxyActor->LODActor();
  return actor ? actor->OwnAnimations().IndexOfName(AName) : -1;
}

TAffineVector TXGameObject::GetDirectionVector() const { return Direction()->GetAsAffineVector(); }

TAffineVector TXGameObject::GetUpVector() const { return Up()->GetAsAffineVector(); }

// The quiet writes leave the notices out but not the staleness of the matrices: the movers read
// the world position back within their loop. The base operation marks them stale without the
// object's own reactions to a transformation change, which the closing notice brings.
void TXGameObject::SetPositionQuiet(const TAffineVector& APosition) {
  Position()->DirectSetAsAffineVector(APosition);
  TKVRBaseSceneObject::TransformationChanged();
}

void TXGameObject::SetDirectionQuiet(const TAffineVector& ADirection) {
  Direction()->DirectSetAsAffineVector(ADirection);
  VirtualAxesChanged = true;
  TKVRBaseSceneObject::TransformationChanged();
}

void TXGameObject::SetUpQuiet(const TAffineVector& AUp) {
  Up()->DirectSetAsAffineVector(AUp);
  VirtualAxesChanged = true;
  TKVRBaseSceneObject::TransformationChanged();
}

void TXGameObject::SetRollAngleQuiet(float ADegrees) {
  const TVector4f& r = Rotation()->AsVector();
  Rotation()->SetVector4NoNotify(r.X, r.Y, ADegrees, r.W);
  TKVRBaseSceneObject::TransformationChanged();
}

void TXGameObject::CoordinatesChanged() { CoordinateChanged(Position()); }

float TXGameObject::GetTerrainHeight(float AX, float AZ) const {
  const TXProjectService* project = GetProject();
  const TXWorldTerrainSource* terrain = project ? project->GetTerrainSource() : nullptr;
  return terrain ? terrain->GetInterpolatedHeight(AX, -AZ) : 0;
}

// ---- Prefetching the moves ahead -------------------------------------------------------------------

void TXGameObject::PrefetchMove(int32_t AStage) const {
  if (AStage == 0) {
    // The first line (virtual table pointer), the line of what a move reads of the game object,
    // the scene object's move lines.
    __builtin_prefetch(this);
    __builtin_prefetch(&CollisionInertia);
    TKVRBaseSceneObject::PrefetchMove();
  } else if (AStage == 1) {
    // What those fields point to: the inertia, the proxy actor (its first line, the flags a
    // transformation notice marks and the actor link the box reads), the property set and the
    // space child's two lines.
    if (CollisionInertia) CollisionInertia->PrefetchHot();
    if (FProxyActor) {
      __builtin_prefetch(FProxyActor);
      FProxyActor->PrefetchPositionCheck();
      FProxyActor->PrefetchActorLink();
    }
    if (FProperties) __builtin_prefetch(FProperties.get());
    if (FSpaceChild) {
      __builtin_prefetch(FSpaceChild);
      __builtin_prefetch(reinterpret_cast<const char*>(FSpaceChild) + 64);
    }
  } else if (FSpaceChild) {
    FSpaceChild->PrefetchMove(AStage - 1);
  }
}

}  // namespace kvr
