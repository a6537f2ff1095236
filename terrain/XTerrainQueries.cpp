// TXTerrain's ground queries on map coordinates (x, y) = (world X, minus world Z), the water
// samplers, the ray cast and the world grid's terrain role. The height queries run per game
// object per step: they allocate nothing.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlPrefetch.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"

namespace kvr {

namespace {

constexpr float cNoHeight = 3.4e38f;
// A ray cast marches at most this many steps: an endless ray (a start far away, a vector barely
// above the length limit) gives up instead of hanging the caller.
constexpr int32_t cMaxRaySteps = 1 << 20;
constexpr int32_t cMaxRefinements = 64;

bool Finite(const TVector4f& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

}  // namespace

// P2 is the cell's corner (fx, fv) and P1 the opposite one; P3 lies at (fx, fv + 1) or (fx + 1, fv).
// The plane through them is linear along each edge of the unit triangle.
inline float TXTerrain::PlaneHeight(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3, float x,
                             float v) {
  const float tx = x - p2.X, tv = v - p2.Z;
  if (p3.X == p2.X) return p2.Y + (p3.Y - p2.Y) * tv + (p1.Y - p3.Y) * tx;
  return p2.Y + (p3.Y - p2.Y) * tx + (p1.Y - p3.Y) * tv;
}

// The vertex row of world Z fv + 1 is H div 2 - fv - 1, whether v is whole or not.
inline void TXTerrain::CellTriangle(float x, float v, int32_t jShift, TAffineVector& p1, TAffineVector& p2,
                             TAffineVector& p3) const {
  const TXTerrainData& d = *FTerrainData;
  const float fx = std::floor(x), fv = std::floor(v);
  const int32_t i = int32_t(fx) + FWidth / 2, j = FHeight / 2 - int32_t(fv) - 1 + jShift;
  const bool near = v - fv >= x - fx;
  if (i >= 0 && j >= 0 && i < FWidth && j < FHeight) {
    // All four corners lie in the grid: read them straight from the rows.
    const float* h = d.HeightData() + size_t(i) * size_t(FHeight + 1) + size_t(j);
    const float* h1 = h + (FHeight + 1);
    p1 = {fx + 1, h1[0], fv + 1};
    p2 = {fx, h[1], fv};
    p3 = near ? TAffineVector{fx, h[0], fv + 1} : TAffineVector{fx + 1, h1[1], fv};
    return;
  }
  p1 = {fx + 1, d.GetHeight(i + 1, j), fv + 1};
  p2 = {fx, d.GetHeight(i, j + 1), fv};
  if (near)
    p3 = {fx, d.GetHeight(i, j), fv + 1};
  else
    p3 = {fx + 1, d.GetHeight(i + 1, j + 1), fv};
}

bool TXTerrain::RampNear(float x, float v) const {
  const int32_t a = int32_t(std::floor(float(FWidth) + 2 * x)), b = int32_t(std::floor(float(FHeight) + 2 * v));
  // A ramp point carries a ramp flag itself: without flagged cells around, none of the five is.
  if (!RampCellNear(a >> 1, b >> 1)) return false;
  FHeightField->PrepareSectors();
  return FHeightField->IsRampPoint(a, b) || FHeightField->IsRampPoint(a - 2, b) ||
         FHeightField->IsRampPoint(a + 2, b) || FHeightField->IsRampPoint(a, b - 2) ||
         FHeightField->IsRampPoint(a, b + 2);
}

float TXTerrain::GroundHeight(float x, float y, bool wholeRange) const {
  const float v = -y;
  const float hw = wholeRange ? float(FWidth) * 0.5f : float(FWidth / 2);
  const float hh = wholeRange ? float(FHeight) * 0.5f : float(FHeight / 2);
  if (!(x >= -hw && x <= hw && v >= -hh && v <= hh) || !HasGrid()) {
    float h = 0;
    if (FBordersLink && FBordersLink->BorderHeightAt(x, v, h)) return h;
    return 0;
  }
  // u and w are the point's cell coordinates from the map's corner: inside the map they are not
  // negative, so truncating them is the floor. Cell (i, k) is also the cell whose nearest corner
  // gives the level.
  const float u = x + float(FWidth / 2), w = v + float(FHeight / 2);
  const int32_t i = int32_t(u), k = int32_t(w);
  // The vertex row of world Z fv + 1 (fv = k - H div 2), whether v is whole or not.
  const int32_t j = FHeight / 2 - (k - FHeight / 2) - 1;
  // The cell bits are stale only when the grid was resized or read behind the terrain's back.
  const bool bitsValid = CellBitsValid();
  float plane;
  if (FRampCellCount == 0 && bitsValid && i < FWidth && k < FHeight && j >= 0) {
    // A cell inside the map on a map without ramps: the plane from the cell's corners in the two
    // height rows (the plane CellTriangle and PlaneHeight give).
    const float* h = FTerrainData->HeightData() + size_t(i) * size_t(FHeight + 1) + size_t(j);
    const float* h1 = h + (FHeight + 1);
    const float tx = u - float(i), tv = w - float(k);
    plane = tv >= tx ? h[1] + (h[0] - h[1]) * tv + (h1[0] - h[0]) * tx
                     : h[1] + (h1[1] - h[1]) * tx + (h1[0] - h1[1]) * tv;
    if (FLevelCellCount == 0 || !(FRampCells[size_t(i) * size_t(FHeight) + size_t(k)] & cCellLevel)) return plane;
  } else {
    TAffineVector p1, p2, p3;
    CellTriangle(x, v, 0, p1, p2, p3);
    if ((FRampCellCount > 0 || !bitsValid) && RampNear(x, v)) {
      for (TAffineVector* p : {&p1, &p2, &p3}) p->Y = FHeightField->GetCliffHeightAt(p->X, -p->Z);
      return PlaneHeight(p1, p2, p3, x, v);
    }
    plane = PlaneHeight(p1, p2, p3, x, v);
    if (!FTerrainData->IsCell(i, k)) return plane;
    if (bitsValid && !(FRampCells[size_t(i) * size_t(FHeight) + size_t(k)] & cCellLevel)) return plane;
  }
  const int corner = (u - float(i) > 0.5f ? 2 : 0) + (w - float(k) > 0.5f ? 1 : 0);
  return plane + float(FTerrainData->GetCorners(i, k).Levels[corner]);
}

float TXTerrain::GetInterpolatedHeight(float x, float y) const { return GroundHeight(x, y, true); }

float TXTerrain::GetHeightAt(float x, float y) const { return GroundHeight(x, y, false); }

float TXTerrain::GetRampHeightAt(float x, float y) const {
  if (!HasGrid() || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f) return 0;
  const int32_t i = int32_t(Round(x)) + FWidth / 2, j = int32_t(Round(y)) + FHeight / 2;
  const int32_t cz = FHeight - j;
  const TXCornerRecord r = FTerrainData->GetCorners(i, cz);
  const float h = FTerrainData->GetHeight(i, j);
  FHeightField->PrepareSectors();
  if (FHeightField->IsRampPoint(2 * i, 2 * cz)) return h + float(MinCornerLevel(r)) + 0.5f;
  return h + float(r.Levels[0]);
}

void TXTerrain::GetNormalAt(TAffineVector& normal, float x, float y) const {
  normal = {0, 1, 0};
  if (!HasGrid() || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f) return;
  TAffineVector p1, p2, p3;
  CellTriangle(x, -y, 0, p1, p2, p3);
  const TAffineVector a = VectorSubtract3(p2, p1), b = VectorSubtract3(p3, p1);
  normal = {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
  if (normal.Y < 0) normal = {-normal.X, -normal.Y, -normal.Z};
}

void TXTerrain::GetTriangleAt(const TAffineVector& point, TAffineVector& p1, TAffineVector& p2,
                              TAffineVector& p3) const {
  p1 = p2 = p3 = point;
  const float x = point.X, v = point.Z;
  if (!HasGrid() || !(std::fabs(x) <= float(FWidth) * 0.5f && std::fabs(v) <= float(FHeight) * 0.5f)) {
    if (FBordersLink) FBordersLink->BorderTriangleAt(x, v, p1, p2, p3);
    return;
  }
  CellTriangle(x, v, 0, p1, p2, p3);
  FHeightField->PrepareSectors();
  const int32_t a = int32_t(std::floor(float(FWidth) + 2 * x)), b = int32_t(std::floor(float(FHeight) + 2 * v));
  bool ramp = false;
  if (RampCellNear(a >> 1, b >> 1))
    for (int32_t i = -2; i <= 2 && !ramp; i += 2)
      for (int32_t k = -2; k <= 2 && !ramp; k += 2) ramp = FHeightField->IsRampPoint(a + i, b + k);
  // World points: the triangle's (x, height, v) are world X, Y and Z already.
  if (ramp)
    for (TAffineVector* p : {&p1, &p2, &p3}) p->Y = FHeightField->GetCliffHeightAt(p->X, -p->Z);
}

void TXTerrain::GetHeightRange(const TXGroundQuad& quad, float& minHeight, float& maxHeight) const {
  minHeight = cNoHeight;
  maxHeight = -cNoHeight;
  if (!FTerrainData || FWidth <= 0 || FHeight <= 0) return;
  float x0 = quad[0].X, x1 = quad[0].X, z0 = quad[0].Z, z1 = quad[0].Z;
  for (const TAffineVector& p : quad) {
    x0 = std::min(x0, p.X), x1 = std::max(x1, p.X);
    z0 = std::min(z0, p.Z), z1 = std::max(z1, p.Z);
  }
  // Vertex (row, col) lies at world (row - W div 2, H div 2 - col).
  const float r0 = std::max(std::floor(x0) + float(FWidth / 2), 0.0f);
  const float r1 = std::min(std::ceil(x1) + float(FWidth / 2), float(FWidth));
  const float c0 = std::max(float(FHeight / 2) - std::ceil(z1), 0.0f);
  const float c1 = std::min(float(FHeight / 2) - std::floor(z0), float(FHeight));
  if (!(r0 <= r1 && c0 <= c1)) return;
  const int32_t size = FTerrainData->SectorSize();
  const int32_t sr1 = std::min(int32_t(r1) / size, FTerrainData->SectorRows() - 1);
  const int32_t sc1 = std::min(int32_t(c1) / size, FTerrainData->SectorCols() - 1);
  for (int32_t sr = int32_t(r0) / size; sr <= sr1; ++sr)
    for (int32_t sc = int32_t(c0) / size; sc <= sc1; ++sc) {
      minHeight = std::min(minHeight, FTerrainData->GetSectorMin(sr, sc));
      maxHeight = std::max(maxHeight, FTerrainData->GetSectorMax(sr, sc));
    }
}

TXHeightRange TXTerrain::HeightRange(const TXGroundQuad& quad) const {
  TXHeightRange range;
  GetHeightRange(quad, range.Min, range.Max);
  return range;
}

// ---- Water samplers -------------------------------------------------------------------------------

bool TXTerrain::HighestWater(float x, float y, float& level) const {
  // The water proxies are made by the read's pass, if the read left it.
  const_cast<TXTerrain*>(this)->RunLeftReadPass();
  bool found = false;
  if (HasGrid() && std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e9f && std::fabs(y) < 1e9f) {
    const int32_t cx = int32_t(std::floor(x)) + FWidth / 2, cz = int32_t(std::floor(-y)) + FHeight / 2;
    if (auto* proxy = dynamic_cast<TXWaterProxy*>(FTerrainData->GetWaterProxy(cx, cz))) {
      const float surface = proxy->WaterOffset() + proxy->Position()->Y();
      if (!found || surface > level) level = surface;
      found = true;
    }
  }
  if (WaterFieldSurface) {
    float field = found ? level : -cNoHeight;
    if (WaterFieldSurface(x, -y, field) && (!found || field > level)) {
      level = field;
      found = true;
    }
  }
  return found;
}

float TXTerrain::GetWaterLevelAt(float offset, float x, float defaultValue, float y) const {
  float level = 0;
  return HighestWater(x, y, level) ? level + offset : defaultValue;
}

float TXTerrain::SampleGroundHeight(float offset, float x, float defaultValue, float y) const {
  (void)defaultValue;
  return GetInterpolatedHeight(x, y) + offset;
}

float TXTerrain::SampleGroundOrWaterHeight(float offset, float x, float defaultValue, float y) const {
  (void)defaultValue;
  float level = GetInterpolatedHeight(x, y);
  float water = 0;
  if (HighestWater(x, y, water)) level = std::max(level, water);
  return level + offset;
}

bool TXTerrain::GetWaterLevel(float sceneX, float sceneZ, float& level) const {
  return HighestWater(sceneX, -sceneZ, level);
}

float TXTerrain::GetSlopeAngleX(float x, float y, float delta) const {
  if (!FTerrainData || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(delta)) return 0;
  if (std::fabs(x) > 1e9f || std::fabs(y) > 1e9f || std::fabs(delta) > 1e9f) return 0;
  return FTerrainData->SlopeAngleRows(int32_t(std::floor(x)) + FWidth / 2, int32_t(std::floor(-y)) + FHeight / 2,
                                      int32_t(Round(delta)));
}

float TXTerrain::GetSlopeAngleZ(float x, float y, float delta) const {
  if (!FTerrainData || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(delta)) return 0;
  if (std::fabs(x) > 1e9f || std::fabs(y) > 1e9f || std::fabs(delta) > 1e9f) return 0;
  return FTerrainData->SlopeAngleCols(int32_t(std::floor(x)) + FWidth / 2, int32_t(std::floor(-y)) + FHeight / 2,
                                      int32_t(Round(delta)));
}

// ---- Ray cast -------------------------------------------------------------------------------------

bool TXTerrain::InSearchArea(const TVector4f& p, int32_t m) const {
  if (!std::isfinite(p.X) || !std::isfinite(p.Z) || std::fabs(p.X) > 1e9f || std::fabs(p.Z) > 1e9f) return false;
  const int64_t a = Round(p.X) + (FWidth + m) / 2, b = Round(-p.Z) + (FHeight + m) / 2;
  return a >= 0 && a <= FWidth + m && b >= 0 && b <= FHeight + m;
}

bool TXTerrain::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                 TVector4f* intersectNormal) {
  (void)intersectNormal;
  const float length2 = rayVector.X * rayVector.X + rayVector.Y * rayVector.Y + rayVector.Z * rayVector.Z;
  if (!(length2 >= 1e-5f) || !Finite(rayStart) || !Finite(rayVector)) return false;
  const int32_t m = FBordersLink ? int32_t(Round(2 * FBordersLink->BorderWidth())) : 0;
  const float ex = float((FWidth + m) / 2), ey = float((FHeight + m) / 2);
  const TAffineVector corners[4] = {{-ex, GetHeightAt(-ex, -ey), -ey},
                                    {ex, GetHeightAt(ex, -ey), -ey},
                                    {ex, GetHeightAt(ex, ey), ey},
                                    {-ex, GetHeightAt(-ex, ey), ey}};
  // The point of the area's edges nearest to the segment a-b.
  auto boundaryPoint = [&](const TVector4f& a, const TVector4f& b) {
    float best = cNoHeight;
    TAffineVector result = corners[0];
    for (int e = 0; e < 4; ++e) {
      TAffineVector onSegment, onEdge;
      SegmentSegmentClosestPoints(Affine(a), Affine(b), corners[e], corners[(e + 1) % 4], onSegment, onEdge);
      const TAffineVector d = VectorSubtract3(onEdge, onSegment);
      const float dist = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
      if (dist < best) {
        best = dist;
        result = onEdge;
      }
    }
    return TVector4f{result.X, result.Y, result.Z, rayStart.W};
  };
  auto ground = [this](const TVector4f& p) { return GetHeightAt(p.X, p.Z); };

  TVector4f current = rayStart, previous = rayStart;
  const TVector4f step{2 * rayVector.X, 2 * rayVector.Y, 2 * rayVector.Z, 0};
  float side = ground(rayStart) < rayStart.Y ? 1.0f : -1.0f;
  for (int32_t n = 0;; ++n) {
    // The crossing is tested before the area: a ray falling steeply passes below all four lifted
    // corners in the very step that crosses the ground.
    if ((ground(current) - current.Y) * side >= 0) break;
    bool left = true;
    for (const TAffineVector& c : corners) {
      const float dot = rayVector.X * (c.X - current.X) + rayVector.Y * (c.Y - current.Y) +
                        rayVector.Z * (c.Z - current.Z);
      if (dot > 0) left = false;
    }
    if (left || n >= cMaxRaySteps) {
      if (intersectPoint) *intersectPoint = boundaryPoint(previous, current);
      return false;
    }
    previous = current;
    current = {current.X + step.X, current.Y + step.Y, current.Z + step.Z, current.W};
  }
  if (!intersectPoint) return true;
  // Halving steps back and forth across the ground. The crossing lies within the last step
  // taken, so refining goes on while the step is at least half the precision: the point ends
  // within the precision. At most 64 halvings, so a precision of 0 or below ends too.
  TVector4f refine{-0.5f * step.X, -0.5f * step.Y, -0.5f * step.Z, 0};
  for (int32_t n = 0; n < cMaxRefinements; ++n) {
    const float len = std::sqrt(refine.X * refine.X + refine.Y * refine.Y + refine.Z * refine.Z);
    if (!(2 * len >= RayCastPrecision)) break;
    if ((ground(current) - current.Y) * side <= 0) {
      refine = {-refine.X, -refine.Y, -refine.Z, 0};
      side = -side;
    }
    if (!InSearchArea(current, m)) break;
    current = {current.X + refine.X, current.Y + refine.Y, current.Z + refine.Z, current.W};
    refine = {refine.X * 0.5f, refine.Y * 0.5f, refine.Z * 0.5f, 0};
  }
  if (InSearchArea(current, m)) {
    *intersectPoint = current;
    return true;
  }
  *intersectPoint = boundaryPoint(rayStart, current);
  return false;
}

// ---- World grid role ------------------------------------------------------------------------------

// The height the field draws at the vertex: its base height raised by its cliff level (half a level
// more on a ramp's slope), so that the world grid sees the cliffs as the steep faces they are.
float TXTerrain::GetHeight(int32_t x, int32_t y) const {
  if (!FTerrainData) return 0.0f;
  if (!FHeightField) return FTerrainData->GetHeight(x + FWidth / 2, y + FHeight / 2);
  return FHeightField->GetCliffHeightAt(float(x), float(y));
}

void TXTerrain::GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const {
  for (int k = 0; k < 4; ++k) names[k].clear();
  if (!FTerrainData || !FTerrainSet) return;
  // World grid row `row` is terrain cell row z; its index order (z, x), (z + 1, x), (z, x + 1),
  // (z + 1, x + 1) is the tile record's order 0, 1, 2, 3 (corner 2 dx + dz).
  const TXTileRecord t = FTerrainData->GetTile(column, row);
  for (int k = 0; k < 4; ++k)
    if (TXTileBlockBase* block = FTerrainSet->GetTileBlock(t.TileCodes[k])) names[k] = block->TileBlockName();
}

int32_t TXTerrain::GetAngleTag(float angleDegrees) const {
  return TagTables.AngleTag ? TagTables.AngleTag(angleDegrees) : 0;
}

bool TXTerrain::IsAngleTag(int32_t code) const { return TagTables.IsAngleTag ? TagTables.IsAngleTag(code) : false; }

int32_t TXTerrain::GetTileTag(const std::string& name) const {
  return TagTables.TileTag ? TagTables.TileTag(name) : 0;
}

void TXTerrain::GetHeightRow(int32_t x0, int32_t y, int32_t count, float* heights) const {
  GetHeightRows(x0, y, 1, count, heights);
}

void TXTerrain::GetHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights) const {
  if (FTerrainData && FHeightField) return FHeightField->GetCliffHeightRows(x0, y, rows, count, heights);
  for (int32_t n = 0; n < rows; ++n)
    for (int32_t k = 0; k < count; ++k) heights[size_t(n) * size_t(count) + size_t(k)] = GetHeight(x0 + k, y - n);
}

void TXTerrain::GetTileTagRow(int32_t row, int32_t count, int32_t* tags) const { GetTileTagRows(row, 1, count, tags); }

void TXTerrain::GetTileTagRows(int32_t row, int32_t rows, int32_t count, int32_t* tags) const {
  if (rows <= 0 || count <= 0) return;
  const size_t stride = 4 * size_t(count);
  if (!FTerrainData || !FTerrainSet) {
    std::fill(tags, tags + size_t(rows) * stride, GetTileTag(std::string()));
    return;
  }
  // A tile code names the same block all along the rows: each code's tag is looked up once.
  std::array<int32_t, 256> tagOf;
  std::array<bool, 256> known{};
  auto tagOfCode = [&](uint8_t code) {
    if (!known[code]) {
      TXTileBlockBase* block = FTerrainSet->GetTileBlock(code);
      tagOf[code] = GetTileTag(block ? block->TileBlockName() : std::string());
      known[code] = true;
    }
    return tagOf[code];
  };
  // The records of a row's cells lie Height apart and those of a cell column together: the rows
  // inside the grid are read a band at a time, column by column, through local pointers (the stores
  // of the tags would otherwise reload the grid's), each column's piece of the band fetched a few
  // columns ahead. A cell beyond the grid has codes 0.
  const TXTileRecord* tiles = FTerrainData->TileData();
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  const int32_t inside = std::min(count, W);
  const int32_t from = int32_t(std::clamp<int64_t>(-int64_t(row), 0, rows));
  const int32_t to = int32_t(std::clamp<int64_t>(int64_t(H) - row, from, rows));
  auto beyond = [&](int32_t n, int32_t k) {
    for (int32_t* out = tags + size_t(n) * stride + 4 * size_t(k); k < count; ++k, out += 4)
      for (int32_t i = 0; i < 4; ++i) out[i] = tagOfCode(0);
  };
  for (int32_t n = 0; n < rows; ++n) beyond(n, n >= from && n < to ? inside : 0);
  constexpr int32_t cBand = 16;
  for (int32_t first = from; first < to; first += cBand) {
    const int32_t last = std::min(first + cBand, to);
    constexpr int32_t cAhead = 4;
    for (int32_t k = 0; k < inside; ++k) {
      const TXTileRecord* column = tiles + size_t(k) * size_t(H);
      if (k + cAhead < inside)
        PrefetchBytes(column + cAhead * size_t(H) + size_t(row + first), size_t(last - first) * sizeof(TXTileRecord));
      int32_t* out = tags + 4 * size_t(k);
      for (int32_t n = first; n < last; ++n) {
        const uint8_t* codes = column[size_t(row + n)].TileCodes;
        int32_t* cell = out + size_t(n) * stride;
        if (known[codes[0]] && known[codes[1]] && known[codes[2]] && known[codes[3]]) {
          cell[0] = tagOf[codes[0]];
          cell[1] = tagOf[codes[1]];
          cell[2] = tagOf[codes[2]];
          cell[3] = tagOf[codes[3]];
        } else {
          for (int32_t i = 0; i < 4; ++i) cell[i] = tagOfCode(codes[i]);
        }
      }
    }
  }
}

bool TXTerrain::GetAngleTagSteps(std::vector<float>& steps) const {
  steps.clear();
  // Without a table every angle has tag 0.
  if (!TagTables.AngleTag) return true;
  if (!TagTables.AngleSteps) return false;
  steps = TagTables.AngleSteps();
  return true;
}

int32_t TXTerrain::GetTileBlockIdAt(float sceneX, float sceneZ) const {
  if (!FHeightField || !FTerrainSet || !std::isfinite(sceneX) || !std::isfinite(sceneZ)) return 0;
  if (std::fabs(sceneX) > 1e9f || std::fabs(sceneZ) > 1e9f) return 0;
  // A water cell has no tile block: its proxy is made by the read's pass, if the read left it.
  const_cast<TXTerrain*>(this)->RunLeftReadPass();
  TXTileBlockBase* block = FHeightField->GetTileBlockAt(sceneX, sceneZ);
  if (!block) return 0;
  for (int32_t i = 0; i < FTerrainSet->Count(); ++i)
    if (FTerrainSet->GetTileBlock(i) == block) return i;
  return 0;
}

}  // namespace kvr
