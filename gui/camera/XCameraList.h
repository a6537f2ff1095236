#pragma once
// TXCameraList: creates the strategy camera of a render tree and keeps the map's named camera
// setups. Applying a setup jumps to it or, with smoothing on, glides the camera there. The setups
// are stored in a binary form (in every map) and a text form (export and import).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gui/camera/XCamera.h"

namespace kvr {

class TStream;
class TXTerrainPart;

// A stored view: target, camera offset, orientation, lens and mark settings.
struct TXCameraInfo {
  TCamString Name;
  float TargetX = 0, TargetY = 0, TargetZ = 0;  // scene axes: TargetY is the height
  float PosX = 0, PosY = 12, PosZ = 6;
  float DirX = 0, DirY = 0, DirZ = -1;
  float UpX = 0, UpY = 1, UpZ = 0;
  float FocalLength = 50, DepthOfView = 50;
  float MoveSpeedToMark = 1, TurnSpeedToMark = 0.1f;
  TXRelativeQuarter RelativeMarkQuarter = rqBack;
  bool MoveToMarkObject = false, TurnToMarkObject = false, Tracking = false;
  float TrackingDistance = 1;
  float TrackingOffsetX = 0, TrackingOffsetY = 1, TrackingOffsetZ = 0;
  std::string MarkCustomName, MarkPlayerName;
  bool AutoRayCast = false;
};

// What the camera asks of the water: the level of the water proxy of a terrain cell, if it has one.
class TXCameraWaterQuery {
public:
  virtual ~TXCameraWaterQuery() = default;
  virtual bool WaterLevelAt(int32_t column, int32_t row, float& level) const = 0;
};

// An object the camera may stand on; the space partition lists them near a ground point.
class TXCameraObstacle {
public:
  virtual ~TXCameraObstacle() = default;
  virtual bool CameraCollision() const = 0;
  // Where a downward ray starts above the object: its absolute y + 1 + its scaled largest extent.
  virtual float RayStartHeight() const = 0;
  // The hit of a ray from start along dir with the object's mesh.
  virtual bool RayCastMesh(const TAffineVector& start, const TAffineVector& dir, TAffineVector& hit,
                           TAffineVector& normal) const = 0;
  virtual std::vector<const TXCameraObstacle*> ObstacleChildren() const = 0;
};

// The space partition's range query as the camera uses it.
class TXCameraObstacleQuery {
public:
  virtual ~TXCameraObstacleQuery() = default;
  virtual std::vector<const TXCameraObstacle*> ObstaclesNear(float x, float z, float radius) const = 0;
};

// The groups a bounded camera keeps in view: the positions of the counted groups (enabled, not
// tagged 8) of its player's friends from the last friend to the first, then of the player itself,
// each taken after the group's position update.
class TXCameraForces {
public:
  virtual ~TXCameraForces() = default;
  virtual std::vector<TAffineVector> CountedGroupPositions() const = 0;
};

// The eight corner points of the shadow map's view frustum, in its own order.
class TXCameraShadowFrustum {
public:
  virtual ~TXCameraShadowFrustum() = default;
  virtual bool FrustumCorners(std::array<TAffineVector, 8>& corners) const = 0;
};

// What the camera reads of the world; the project sets them. Each may be nil.
struct TXCameraLinks {
  TXTerrainPart* Terrain = nullptr;
  const TXCameraWaterQuery* Water = nullptr;
  const TXCameraObstacleQuery* Obstacles = nullptr;
  const TXCameraForces* Forces = nullptr;
  const TXCameraShadowFrustum* ShadowFrustum = nullptr;
  // The game clock's time rate.
  float ClockRate = 1;
};

class TXCameraList : public TXCameraListPart {
public:
  TXCameraList();
  ~TXCameraList() override;

  // Creates the camera as the node's child, targeting it; the node goes to the origin.
  void Build(TKVRBaseSceneObject* node) override;
  // Setups freed, default view, map 1 x 1, node at the origin, current and previous setups reset.
  void Clear() override;
  void Reset() { Clear(); }
  TXCamera* GetCamera() const;
  TKVRBaseSceneObject* TargetNode() const { return Parent(); }

  TXCameraLinks Links;
  bool SmoothingChange = true;
  float SmoothingTime = 3000;

  // ---- Setups ----
  int32_t Count() const { return int32_t(FItems.size()); }
  // Frees the setups (last first).
  void ClearCameras();
  static bool InitInfo(TXCameraInfo* info);
  int32_t IndexOf(const std::string& name) const;
  int32_t AddCamera(const std::string& name);
  bool DeleteByIndex(int32_t index);
  bool DeleteCamera(const std::string& name);
  bool AssignCameraInfo(const std::string& name, const TXCameraInfo* info);
  static bool CopyInfo(const TXCameraInfo* source, TXCameraInfo* dest);
  // The setup, or the current one for an unknown name or index.
  TXCameraInfo* GetInfo(const std::string& name);
  TXCameraInfo* GetInfoByIndex(int32_t index);
  const TXCameraInfo& CurrentInfo() const { return FCurrent; }
  const TXCameraInfo& PreviousInfo() const { return FPrevious; }
  bool ApplyCameraByName(const std::string& name);
  bool ApplyCameraInfo(const TXCameraInfo* info);

  // ---- Stored forms ----
  void SaveToStream(TStream* stream) const;
  // Returns SmoothingChange as read; raises EReadError on a stream that ends inside the data.
  bool LoadFromStream(TStream* stream, bool clear);
  bool SaveToTextFile(const std::string& fileName) const;
  void LoadFromTextFile(const std::string& fileName, bool clear);
  void WriteText(TKVRParserStruct* section) const;
  void ReadText(const TKVRParserStruct* section, bool clear);

private:
  // After a load, at once: the reset current setup when none was read, else the first setup.
  void ApplyAfterLoad(bool noneRead);

  std::vector<std::unique_ptr<TXCameraInfo>> FItems;
  TXCameraInfo FCurrent, FPrevious;
};

}  // namespace kvr
