#pragma once
// TXWorldViewer: an editing and debugging overlay of the render tree that draws, over the terrain,
// the world grid in the part of the map the camera sees: blocked and occupied collision cells as
// flat tinted quads laid on the ground, and, when the world has a zone graph, the borders between
// zones as lines and each zone's centre as a small square. Both layers are additive over the
// picture; with both off nothing is drawn and no state changes.
#include <cstdint>
#include <memory>

#include "render/game/XRenderParts.h"
#include "world/grid/XWorld.h"

namespace kvr {

class TXProjectService;
class TXViewFrustum;

// An inclusive range of world grid cells.
struct TXCellRange {
  int32_t ColumnFrom = 0, ColumnTo = -1, RowFrom = 0, RowTo = -1;
  bool operator==(const TXCellRange&) const = default;
};

class TXWorldViewer : public TXTerrainOverlayPart {
public:
  TXWorldViewer();
  ~TXWorldViewer() override;

  TXWorld* World() const { return FWorld; }
  void SetWorld(TXWorld* world) { FWorld = world; }
  // The running map: its size and world resolution.
  const TXProjectService* Map() const { return FMap; }
  void SetMap(const TXProjectService* map) { FMap = map; }
  float Offset = 0;
  float TopOffset = 0.05f;
  void SetOffset(float value) { Offset = value; }
  void SetTopOffset(float value) { TopOffset = value; }
  const TVector4f& CollisionColor() const { return FCollisionColor; }
  const TVector4f& TopologyColor() const { return FTopologyColor; }
  void SetCollisionColor(const TVector4f& colour) { FCollisionColor = colour; }
  void SetTopologyColor(const TVector4f& colour) { FTopologyColor = colour; }
  bool CollisionVisible = false;
  bool TopologyVisible = false;
  TXViewFrustum& Frustum() const { return *FFrustum; }

  // The ground height under world point (x, z) with the terrain's cliff levels; 0 without terrain.
  float HeightAt(float x, float z) const;
  // The world grid cell of a map point (column in X, row in Y), by the map's world resolution.
  TXCellPoint MapToCell(float x, float z) const;
  // The cells around the ground footprint, one beyond it on each side, clamped to the grid.
  TXCellRange CellRange(const TXGroundQuad& footprint) const;
  // The cell's draw test: a code above 1, or a code other than 1 with an interface standing on it.
  bool CellDrawn(int32_t row, int32_t column) const;

  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

private:
  TAffineVector Corner(int32_t row, int32_t column, float lift) const;
  void DrawCollision(const TXCellRange& range);
  void DrawTopology(const TXCellRange& range, const TXGroundQuad& footprint);

  TXWorld* FWorld = nullptr;
  const TXProjectService* FMap = nullptr;
  TVector4f FCollisionColor{0.3f, 0.3f, 0.3f, 1};
  TVector4f FTopologyColor{0, 0.5f, 0, 1};
  std::unique_ptr<TXViewFrustum> FFrustum;
};

}  // namespace kvr
