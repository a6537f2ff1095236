#pragma once
// What the strategy camera reads of the project's world, one adapter per question: the water
// proxies of the terrain's cells, the game objects the camera may stand on, the groups of the
// camera's player and its friends, the game objects it marks or follows, and the shadow map's
// frustum. TXProjectCamera owns the adapters and hands them to the render tree's camera list.
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "gui/camera/XCameraList.h"
#include "world/players/XPlayers.h"

namespace kvr {

class TXCameraList;
class TXGameObject;
class TXProject;

// The level of a cell's water proxy: the proxy's height plus its water kind's offset.
class TXProjectCameraWater final : public TXCameraWaterQuery {
public:
  explicit TXProjectCameraWater(const TXProject& project) : FProject(project) {}
  bool WaterLevelAt(int32_t column, int32_t row, float& level) const override;

private:
  const TXProject& FProject;
};

// A game object seen as something the camera may stand on.
class TXProjectCameraObstacle final : public TXCameraObstacle {
public:
  TXProjectCameraObstacle(TXGameObject& object, std::deque<TXProjectCameraObstacle>& pool)
      : FObject(object), FPool(pool) {}
  // A top-level object's space child carries the flag; a child object reads its enabled collision
  // mesh property.
  bool CameraCollision() const override;
  float RayStartHeight() const override;
  bool RayCastMesh(const TAffineVector& start, const TAffineVector& dir, TAffineVector& hit,
                   TAffineVector& normal) const override;
  std::vector<const TXCameraObstacle*> ObstacleChildren() const override;

private:
  TXGameObject& FObject;
  std::deque<TXProjectCameraObstacle>& FPool;
};

// The game objects the space partition files near a ground point. The answers stay valid until
// the next query.
class TXProjectCameraObstacles final : public TXCameraObstacleQuery {
public:
  explicit TXProjectCameraObstacles(const TXProject& project) : FProject(project) {}
  std::vector<const TXCameraObstacle*> ObstaclesNear(float x, float z, float radius) const override;

private:
  const TXProject& FProject;
  mutable std::deque<TXProjectCameraObstacle> FPool;
};

class TXProjectCamera;

// The centres of the counted groups (enabled, not tagged 8) of the camera player's friends, last
// friend first, then of the player, each measured first.
class TXProjectCameraForces final : public TXCameraForces {
public:
  explicit TXProjectCameraForces(const TXProjectCamera& owner) : FOwner(owner) {}
  std::vector<TAffineVector> CountedGroupPositions() const override;

private:
  const TXProjectCamera& FOwner;
};

// The players' game objects as the camera's marks and followed objects.
class TXProjectCameraObjects final : public TXCameraObjects {
public:
  explicit TXProjectCameraObjects(const TXProjectCamera& owner) : FOwner(owner) {}
  TKVRBaseSceneObject* FindObject(const std::string& playerName, const std::string& customName) const override;
  bool ObjectNames(TKVRBaseSceneObject* obj, std::string& playerName, std::string& customName) const override;
  bool VirtualDirection(TKVRBaseSceneObject* obj, TAffineVector& direction) const override;
  bool Followable(TKVRBaseSceneObject* obj) const override;
  bool OwnedByEnemy(TKVRBaseSceneObject* obj) const override;

private:
  const TXProjectCamera& FOwner;
};

// The corners of the frustum the shadow map last fitted its light to.
class TXProjectShadowFrustum final : public TXCameraShadowFrustum {
public:
  explicit TXProjectShadowFrustum(const TXProject& project) : FProject(project) {}
  bool FrustumCorners(std::array<TAffineVector, 8>& corners) const override;

private:
  const TXProject& FProject;
};

class TXProjectCamera {
public:
  explicit TXProjectCamera(TXProject& project);
  TXProjectCamera(const TXProjectCamera&) = delete;
  TXProjectCamera& operator=(const TXProjectCamera&) = delete;

  // The list's links: the render tree's terrain, the adapters and the game clock's rate.
  void Apply(TXCameraList& list) const;
  // The game clock's rate as the camera's next step reads it.
  void UpdateClockRate(TXCameraList& list) const;

  // The player whose view the camera shows: the one set, else the project's local player (the
  // player the game manager controls, else the first human player); nil for none.
  TXPlayer* Player() const;
  // Held weakly: a freed player reads as none.
  void SetPlayer(TXPlayer* player) { FPlayer = player; }
  TXProject& Project() const { return FProject; }

private:
  TXProject& FProject;
  TXPlayerRef FPlayer;
  TXProjectCameraWater FWater;
  TXProjectCameraObstacles FObstacles;
  TXProjectCameraForces FForces;
  TXProjectCameraObjects FObjects;
  TXProjectShadowFrustum FShadowFrustum;
};

}  // namespace kvr
