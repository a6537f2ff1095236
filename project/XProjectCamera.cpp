/*
 * Answers what the camera list asks of the world: water level, obstacles, group positions, objects
 * and the shadow frustum. Apply stores pointers to these small adapters in the list's Links, and a
 * camera then calls them back. They look up the render tree, terrain, partition or player at the
 * time of the query, so a missing part gives false, nil or an empty result. Obstacle answers share
 * one pool, which a new ObstaclesNear query empties. The terrain link and the clock rate are
 * instead taken when Apply runs and must be renewed when they change.
 */
#include "project/XProjectCamera.h"

#include <algorithm>

#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "script/logic/XDateTimeManager.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/partition/XViewFrustum.h"

namespace kvr {

namespace {

// A nil object gives nil, so callers test only the result.
TXGameObject* GameObject(TKVRBaseSceneObject* obj) { return dynamic_cast<TXGameObject*>(obj); }

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

}  // namespace

// ---- Water ----

bool TXProjectCameraWater::WaterLevelAt(int32_t column, int32_t row, float& level) const {
  TXRenderTree* tree = FProject.RenderTree();
  auto* terrain = tree ? dynamic_cast<TXTerrain*>(tree->Terrain()) : nullptr;
  // A map's camera is read before the season set whose pass makes the water proxies.
  if (terrain) terrain->RunLeftReadPass();
  TXTerrainData* data = terrain ? terrain->GetTerrainData() : nullptr;
  // The terrain data answers nil outside its cells.
  auto* proxy = data ? dynamic_cast<TXWaterProxy*>(data->GetWaterProxy(column, row)) : nullptr;
  // The level is written only on success; on false the caller's value stays as it was.
  if (!proxy) return false;
  level = proxy->WaterOffset() + proxy->Position()->Y();
  return true;
}

// ---- Obstacles ----

bool TXProjectCameraObstacle::CameraCollision() const {
  // For a top-level object the partition entry decides alone, even when its answer is no. Any
  // other object falls through to its collision mesh property, where both flags must be set.
  if (auto* child = dynamic_cast<TXSpaceChild*>(FObject.SpaceChild()); child && FObject.TopLevel())
    return child->UseCameraCollision();
  const TXProperties* properties = FObject.Properties();
  const TXCollisionMeshProperty* mesh = properties ? properties->CollisionMeshProperty() : nullptr;
  return mesh && mesh->Enabled && mesh->UseCameraCollision;
}

float TXProjectCameraObstacle::RayStartHeight() const {
  TVector4f position;
  FObject.GetAbsolutePosition(position);
  // Stays zero without a proxy actor, so the ray then starts just 1 above the object's position.
  TVector4f extents{0, 0, 0, 0};
  if (TXLODProxyActor* actor = FObject.ProxyActor()) actor->AxisAlignedDimensionsUnscaled(extents);
  TAffineVector scale;
  FObject.GetAbsoluteScale(scale);
  // The largest scaled extent on any axis is used, not just the height. With position Y 10,
  // extents (2, 3, 1) and scale (1, 2, 1) the largest is 6 and the ray starts at 17.
  const float largest = std::max({extents.X * scale.X, extents.Y * scale.Y, extents.Z * scale.Z});
  return position.Y + 1 + largest;
}

bool TXProjectCameraObstacle::RayCastMesh(const TAffineVector& start, const TAffineVector& dir, TAffineVector& hit,
                                          TAffineVector& normal) const {
  TVector4f point{0, 0, 0, 1}, n{0, 0, 0, 0};
  // The W of 1 marks a point and the W of 0 a direction. On a miss, hit and normal are left
  // untouched.
  if (!FObject.RayCastIntersect({start.X, start.Y, start.Z, 1}, {dir.X, dir.Y, dir.Z, 0}, &point, &n)) return false;
  hit = Affine(point);
  normal = Affine(n);
  return true;
}

// The children are wrapped in the same pool as their parent, so the pool must keep its elements in
// place while it grows: this object and pointers already handed out may live in it.
std::vector<const TXCameraObstacle*> TXProjectCameraObstacle::ObstacleChildren() const {
  std::vector<const TXCameraObstacle*> out;
  for (int32_t i = 0; i < FObject.GetCountChild(); ++i)
    if (TXGameObject* child = FObject.GetChildObject(i)) out.push_back(&FPool.emplace_back(*child, FPool));
  return out;
}

std::vector<const TXCameraObstacle*> TXProjectCameraObstacles::ObstaclesNear(float x, float z, float radius) const {
  // Ends the life of every obstacle returned by the previous query; callers must not keep those
  // pointers.
  FPool.clear();
  std::vector<const TXCameraObstacle*> out;
  TXRenderTree* tree = FProject.RenderTree();
  auto* partition = tree ? dynamic_cast<TXSpacePartition*>(tree->SpacePartition()) : nullptr;
  if (!partition) return out;
  // The entries of the sector at the point whose ground rectangle, grown by the radius, holds it.
  TXSpacePartition::TXSpaceChildList near;
  partition->FilterChildrenAtPoint(&near, x, z, radius);
  for (TXSpaceChild* child : near)
    if (TXGameObject* game = GameObject(child->SceneObject())) out.push_back(&FPool.emplace_back(*game, FPool));
  return out;
}

// ---- Forces ----

std::vector<TAffineVector> TXProjectCameraForces::CountedGroupPositions() const {
  std::vector<TAffineVector> out;
  TXPlayer* player = FOwner.Player();
  if (!player) return out;
  auto add = [&out](TXPlayer& owner) {
    TXPlayerGroups& groups = owner.Groups();
    for (int32_t i = 0; i < groups.Count(); ++i) {
      auto* group = dynamic_cast<TXGroup*>(groups.GetGroup(i));
      // Disabled groups and those with TagControl 8 do not count.
      if (!group || !group->Enabled || group->TagControl == 8) continue;
      // Must come before the read of CentralPosition, which is otherwise the one last computed.
      group->UpdatePosition();
      out.push_back(group->CentralPosition);
    }
  };
  // Friends' groups come first, from the last friend to the first, and the player's own groups end
  // the list.
  for (int32_t i = player->FriendCount() - 1; i >= 0; --i)
    if (TXPlayer* friendPlayer = player->GetFriend(i)) add(*friendPlayer);
  add(*player);
  return out;
}

// ---- Objects ----

TKVRBaseSceneObject* TXProjectCameraObjects::FindObject(const std::string& playerName,
                                                        const std::string& customName) const {
  // The cast turns a found object of another type into nil, the same as not found.
  return dynamic_cast<TXGameObject*>(FOwner.Project().Players().FindGameObject(playerName, customName));
}

bool TXProjectCameraObjects::ObjectNames(TKVRBaseSceneObject* obj, std::string& playerName,
                                         std::string& customName) const {
  TXGameObject* game = GameObject(obj);
  if (!game) return false;
  // An object without a player still succeeds, with an empty player name.
  playerName = game->Player ? game->Player->Name : std::string();
  customName = game->GetCustomName();
  return true;
}

bool TXProjectCameraObjects::VirtualDirection(TKVRBaseSceneObject* obj, TAffineVector& direction) const {
  TXGameObject* game = GameObject(obj);
  if (!game) return false;
  direction = game->GetTransformedVirtualDirection();
  return true;
}

bool TXProjectCameraObjects::Followable(TKVRBaseSceneObject* obj) const {
  TXGameObject* game = GameObject(obj);
  // Without properties or a main property the object is not followable.
  const TXMainProperty* main = game && game->Properties() ? game->Properties()->MainProperty() : nullptr;
  return main && (main->PlayableObject || main->TargetObject);
}

bool TXProjectCameraObjects::OwnedByEnemy(TKVRBaseSceneObject* obj) const {
  TXGameObject* game = GameObject(obj);
  TXPlayer* player = FOwner.Player();
  // An object without an owner, or a camera without a player, is never hostile.
  return game && game->Player && player && player->IsEnemy(game->Player);
}

// ---- Shadow frustum ----

bool TXProjectShadowFrustum::FrustumCorners(std::array<TAffineVector, 8>& corners) const {
  TXRenderTree* tree = FProject.RenderTree();
  auto* shadow = tree ? dynamic_cast<TXShadowMap*>(tree->ShadowMap()) : nullptr;
  const TXViewFrustum* frustum = shadow ? shadow->Frustum() : nullptr;
  if (!frustum) return false;
  corners = frustum->Corners;
  return true;
}

// ---- The links ----

TXProjectCamera::TXProjectCamera(TXProject& project)
    : FProject(project), FWater(project), FObstacles(project), FForces(*this), FObjects(*this),
      FShadowFrustum(project) {}

// The list receives addresses of this object's members, so this object must outlive the list's use
// of them. Call it again when the render tree's terrain is replaced.
void TXProjectCamera::Apply(TXCameraList& list) const {
  TXRenderTree* tree = FProject.RenderTree();
  list.Links.Terrain = tree ? tree->Terrain() : nullptr;
  list.Links.Water = &FWater;
  list.Links.Obstacles = &FObstacles;
  list.Links.Forces = &FForces;
  list.Links.Objects = &FObjects;
  list.Links.ShadowFrustum = &FShadowFrustum;
  UpdateClockRate(list);
}

void TXProjectCamera::UpdateClockRate(TXCameraList& list) const {
  const TXDateTimeManager* clock = FProject.GetDateTimeManager();
  // The factor is copied, so a later change of the clock's speed reaches the list only through
  // another call. Without a clock the rate is 1.
  list.Links.ClockRate = clock ? clock->CurrentIntervalFactor() : 1.0f;
}

TXPlayer* TXProjectCamera::Player() const {
  // FPlayer takes precedence; the project's local player serves only when it yields none.
  if (TXPlayer* player = FPlayer.Get()) return player;
  return FProject.LocalPlayer();
}

}  // namespace kvr
