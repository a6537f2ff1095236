/*
 * Draws a debug overlay on the terrain: filled squares for certain grid cells, border lines
 * between topology zones and a small square at each zone centre in view. DoRender takes the
 * current GL matrices, derives the visible ground footprint from them and turns it into a clamped
 * range of cells, which both drawing passes walk through. Cell corners are lifted slightly above
 * the terrain height at their own place, so the overlay follows the relief. The GL state is saved
 * before drawing and restored before the children are rendered.
 */
#include "world/overlays/XWorldViewer.h"

#include <algorithm>
#include <cmath>

#include "core/rtl/RtlMath.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/partition/XViewFrustum.h"

namespace kvr {

// The render tree makes its world viewer by this class name.
static const bool WorldViewerRegistered = [] {
  // Runs during static initialisation, before any render tree asks for the class by name.
  RegisterRenderPart("TXWorldViewer", [] { return static_cast<TObject*>(new TXWorldViewer()); });
  return true;
}();
// Gives the flag external linkage, so other code can refer to it and make a linker take this
// object out of a static library.
extern "C" const bool XWorldViewerRegistered = WorldViewerRegistered;

TXWorldViewer::TXWorldViewer() : FFrustum(std::make_unique<TXViewFrustum>()) { SetVisibilityCulling(vcNone); }

// Defined here because unique_ptr needs the complete TXViewFrustum to delete it.
TXWorldViewer::~TXWorldViewer() = default;

// The terrain's z axis runs opposite to the world's, hence the minus sign. Without terrain the
// height is 0.
float TXWorldViewer::HeightAt(float x, float z) const {
  const TXTerrainPart* terrain = Terrain();
  if (!terrain) return 0;
  if (const auto* source = dynamic_cast<const TXWorldTerrainSource*>(terrain)) return source->GetHeightAt(x, -z);
  return terrain->HeightAt(x, -z);
}

// The origin moves from the map's centre to its corner and is scaled by the root of the
// resolution. Resolution 4 gives 2 cells per unit: on a map 100 wide, x = -50 falls on column 0
// and x = 0 on column 100.
TXCellPoint TXWorldViewer::MapToCell(float x, float z) const {
  if (!FMap) return {};
  const double k = std::sqrt(double(FMap->GetWorldResolution()));
  const auto cell = [k](double v) {
    // Far-off points (a footprint at the horizon) stay representable; the range clamps them anyway.
    return RoundInt(std::clamp(k * v, -1e9, 1e9));
  };
  return {cell(double(x) + FMap->GetMapWidth() / 2), cell(double(z) + FMap->GetMapHeight() / 2)};
}

TXCellRange TXWorldViewer::CellRange(const TXGroundQuad& footprint) const {
  float minX = footprint[0].X, maxX = minX, minZ = footprint[0].Z, maxZ = minZ;
  for (const TAffineVector& p : footprint) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minZ = std::min(minZ, p.Z);
    maxZ = std::max(maxZ, p.Z);
  }
  const TXCellPoint from = MapToCell(minX, minZ), to = MapToCell(maxX, maxZ);
  const int32_t columns = FWorld ? FWorld->Width() : 0, rows = FWorld ? FWorld->Height() : 0;
  TXCellRange r;
  // One extra cell on each side covers rounding at the edge of the footprint. Without a world, or
  // with a footprint beside the map, the end lies before the start and the loops draw nothing.
  r.ColumnFrom = std::max(from.X - 1, 0);
  r.RowFrom = std::max(from.Y - 1, 0);
  r.ColumnTo = std::min(to.X + 1, columns - 1);
  r.RowTo = std::min(to.Y + 1, rows - 1);
  return r;
}

bool TXWorldViewer::CellDrawn(int32_t row, int32_t column) const {
  const TXCell* cell = FWorld ? FWorld->GetCell(row, column) : nullptr;
  if (!cell) return false;
  const int32_t code = cell->Code;
  // Codes above 1 are drawn, code 1 is not, and the remaining ones just while something stands on
  // the cell.
  return code > 1 || (code != 1 && cell->Standing > 0);
}

// The corner lies 0.25 before the cell's point on both axes. Callers also pass row + 1 and column
// + 1, so the indices may lie one past the grid. FWorld must be set.
TAffineVector TXWorldViewer::Corner(int32_t row, int32_t column, float lift) const {
  const TAffineVector p = FWorld->CellToWorld(row, column);
  const float x = p.X - 0.25f, z = p.Z - 0.25f;
  return {x, HeightAt(x, z) + lift, z};
}

void TXWorldViewer::DrawCollision(const TXCellRange& r) {
  GL->glColor4f(FCollisionColor.X, FCollisionColor.Y, FCollisionColor.Z, FCollisionColor.W);
  for (int32_t column = r.ColumnFrom; column <= r.ColumnTo; ++column)
    for (int32_t row = r.RowFrom; row <= r.RowTo; ++row) {
      if (!CellDrawn(row, column)) continue;
      GL->glBegin(GL_TRIANGLE_STRIP);
      // A strip needs the corners in zigzag order; going around the square would fold the two
      // triangles over each other.
      for (const auto& [dr, dc] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        const TAffineVector c = Corner(row + dr, column + dc, Offset);
        GL->glVertex3f(c.X, c.Y, c.Z);
      }
      GL->glEnd();
    }
}

void TXWorldViewer::DrawTopology(const TXCellRange& r, const TXGroundQuad& footprint) {
  const TXTopology* topology = FWorld->Topology();
  if (!topology) return;
  GL->glColor4f(FTopologyColor.X, FTopologyColor.Y, FTopologyColor.Z, FTopologyColor.W);
  const auto vertex = [](const TAffineVector& c) { GL->glVertex3f(c.X, c.Y, c.Z); };
  GL->glBegin(GL_LINES);
  for (int32_t column = r.ColumnFrom; column <= r.ColumnTo; ++column)
    for (int32_t row = r.RowFrom; row <= r.RowTo; ++row) {
      // GetZoneIndex takes the column first, unlike Corner and GetCell.
      const int32_t zone = topology->GetZoneIndex(column, row);
      // Comparing just with the previous column and row draws a border between two cells once, and
      // the tests for 0 keep the index inside the grid.
      if (column > 0 && topology->GetZoneIndex(column - 1, row) != zone) {
        vertex(Corner(row, column, TopOffset));
        vertex(Corner(row + 1, column, TopOffset));
      }
      if (row > 0 && topology->GetZoneIndex(column, row - 1) != zone) {
        vertex(Corner(row, column, TopOffset));
        vertex(Corner(row, column + 1, TopOffset));
      }
    }
  GL->glEnd();
  float minX = footprint[0].X, maxX = minX, minZ = footprint[0].Z, maxZ = minZ;
  for (const TAffineVector& p : footprint) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minZ = std::min(minZ, p.Z);
    maxZ = std::max(maxZ, p.Z);
  }
  constexpr float h = 0.03f;
  for (int32_t i = 0; i < topology->ZoneCount(); ++i) {
    // A zone centre is a ground point: its Y is the world's z.
    const TXTopPoint c = topology->Zone(i).Center;
    if (c.X < minX || c.X > maxX || c.Y < minZ || c.Y > maxZ) continue;
    const float y = HeightAt(c.X, c.Y) + TopOffset;
    GL->glBegin(GL_TRIANGLE_STRIP);
    GL->glVertex3f(c.X - h, y, c.Y - h);
    GL->glVertex3f(c.X + h, y, c.Y - h);
    GL->glVertex3f(c.X - h, y, c.Y + h);
    GL->glVertex3f(c.X + h, y, c.Y + h);
    GL->glEnd();
  }
}

void TXWorldViewer::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf && Visible() && (CollisionVisible || TopologyVisible) && Terrain() && FWorld && FMap &&
      rci.GLStates) {
    TMatrix4f projection, modelView;
    GL->glGetFloatv(GL_PROJECTION_MATRIX, &projection[0].X);
    GL->glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0].X);
    // The planes must be extracted before the footprint is computed from them.
    FFrustum->ExtractPlanes(projection, modelView);
    TXGroundQuad footprint{};
    FFrustum->UpdateGroundFootprint(footprint);
    const TXCellRange range = CellRange(footprint);

    TKVRStateCache& states = *rci.GLStates;
    const bool culling = states.IsEnabled(capCullFace), lighting = states.IsEnabled(capLighting),
               texturing = states.IsEnabled(capTexture2D), blending = states.IsEnabled(capBlend);
    const TKVRBlendFactor source = states.BlendSource(), destination = states.BlendDestination();
    GLfloat colour[4];
    GL->glGetFloatv(GL_CURRENT_COLOR, colour);
    // Runs when this block is left, even by an exception, so the children below see the caller's
    // state.
    const TKVRScopeExit restore([&] {
      GL->glColor4fv(colour);
      states.SetGLState(capBlend, blending);
      states.SetBlendFunc(source, destination);
      states.SetGLState(capTexture2D, texturing);
      states.SetGLState(capLighting, lighting);
      states.SetGLState(capCullFace, culling);
    });
    states.Disable(capCullFace);
    states.Disable(capLighting);
    states.Disable(capTexture2D);
    states.Enable(capBlend);
    // Adds the overlay to the picture: overlapping colours grow brighter, and alpha does not
    // weaken them.
    states.SetBlendFunc(blendOne, blendOne);
    if (CollisionVisible) DrawCollision(range);
    if (TopologyVisible) DrawTopology(range, footprint);
  }
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

}  // namespace kvr
