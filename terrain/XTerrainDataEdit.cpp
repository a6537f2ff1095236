// The editing operations of the terrain grid: height brushes on centred brush points; levels,
// water, ramps, tiles and colours on the half grid. None of them reclassifies tiles or rebuilds
// proxies: they change heights and records, mark Changed in corner records and fire OnCellChanged
// (through SetHeight, SetTile, SetTileColor and SetCorners, which also keep the cached bounds and
// the height texture honest).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/rtl/RtlRandom.h"
#include "terrain/XTerrainData.h"

namespace kvr {

namespace {

// The flatten sample is one value for the whole program.
float gFlattenSample = 0.0f;

// A point at exactly distance r counts as inside. With r = 2, (2, 0) passes because 4 <= 4, and
// (1, 2) fails because 5 > 4.
bool InCircle(int32_t i, int32_t j, int32_t r) { return double(i * i + j * j) <= double(r * r) + 0.001; }

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Levels are stored as int8_t, so a sum such as 127 + 1 must stop at 127 instead of wrapping to
// -128.
int8_t ClampLevel(int32_t v) { return int8_t(std::clamp(v, -128, 127)); }

uint8_t NewVariant() { return uint8_t(Random(256)); }

// Squared half-grid distance of (px, py) from (x, y).
float HalfGridDistance2(int32_t x, int32_t y, int32_t px, int32_t py) {
  const float dx = HalfGridCoord(px) - HalfGridCoord(x), dy = HalfGridCoord(py) - HalfGridCoord(y);
  return dx * dx + dy * dy;
}

// Calls f(px, py) for the points (x + 2i, y + 2j) of a half-grid brush: all of the square, or only
// those within (2r)^2 of the centre for a circular one.
template <class F>
void ForEachBrushPoint(int32_t x, int32_t y, int32_t r, bool circular, F&& f) {
  const float limit = float(4 * r * r);
  // Steps of 2 keep the parity of the centre, so every visited point has the same sub-corner index
  // as (x, y). Points off the grid are passed on as well, so f has to check them. A radius of 0
  // visits the centre alone, and a negative one visits nothing.
  for (int32_t i = -r; i <= r; ++i)
    for (int32_t j = -r; j <= r; ++j) {
      const int32_t px = x + 2 * i, py = y + 2 * j;
      if (circular && HalfGridDistance2(x, y, px, py) > limit) continue;
      f(px, py);
    }
}

// The low bits of a half-grid point pick one of the four entries in its cell's record, the row bit
// counting double. Point (5, 2) lies in cell (2, 1) at index 2.
int SubCorner(int32_t x, int32_t y) { return (x & 1) * 2 + (y & 1); }

TVector4f Clamp01(const TVector4f& v) {
  return {std::clamp(v.X, 0.0f, 1.0f), std::clamp(v.Y, 0.0f, 1.0f), std::clamp(v.Z, 0.0f, 1.0f),
          std::clamp(v.W, 0.0f, 1.0f)};
}

}  // namespace

// ---- Half-grid helpers ----------------------------------------------------------------------------

int32_t TXTerrainData::PointLevel(int32_t x, int32_t y) const {
  // Off-grid points read as 0, which looks the same as a real level 0, so callers that need the
  // difference test IsHalfGridPoint themselves.
  if (!IsHalfGridPoint(x, y)) return 0;
  return FCorners[CellIndex(x / 2, y / 2)].Levels[SubCorner(x, y)];
}

// The pointer leads into FCorners itself. Editing code copies the record, changes the copy and
// hands it to SetCorners, so that the bookkeeping done there is not bypassed.
const TXCornerRecord* TXTerrainData::CornerAt(int32_t x, int32_t y) const {
  return IsHalfGridPoint(x, y) ? &FCorners[CellIndex(x / 2, y / 2)] : nullptr;
}

// ---- Height brushes -----------------------------------------------------------------------------

bool TXTerrainData::CanSetHeight(int32_t, int32_t, float) const { return true; }

// Runs ClampShore on the cells around a centred brush. The reach is r + 1 because a vertex on the
// brush rim also belongs to cells one step farther out. Cell columns run opposite to vertex
// columns, hence FHeight / 2 - c where the brushes use c + FHeight / 2.
void TXTerrainData::ClampShoreAround(int32_t x, int32_t y, int32_t r) {
  for (int32_t b = x - (r + 1); b <= x + r + 1; ++b)
    for (int32_t c = y - (r + 1); c <= y + r + 1; ++c) ClampShore(b + FWidth / 2, FHeight / 2 - c);
}

// Adds a hill that fades with squared distance: the gain is amount * (1 - d2 / (2 * r * r)). With
// amount 4 and r = 2, the centre gains 4, the point (2, 0) gains 2 and the corner (2, 2) of a
// square brush gains 0. A negative amount digs a pit of the same shape.
void TXTerrainData::RaiseBy(int32_t x, int32_t y, float amount, int32_t r, bool square) {
  const int32_t hw = FWidth / 2, hh = FHeight / 2;
  // The single-vertex case is kept apart because the falloff below divides by 2 * r * r, which
  // would be zero here.
  if (r <= 0) {
    r = 0;
    const float h = GetHeight(x + hw, y + hh) + amount;
    if (IsVertex(x + hw, y + hh) && CanSetHeight(x, y, h)) SetHeight(x + hw, y + hh, h);
  } else {
    const float twoR2 = float(2 * r * r);
    for (int32_t i = -r; i <= r; ++i)
      for (int32_t j = -r; j <= r; ++j) {
        if (!square && !InCircle(i, j, r)) continue;
        const int32_t row = x + i + hw, col = y + j + hh;
        if (!IsVertex(row, col)) continue;
        const float h = GetHeight(row, col) + amount - amount * float(i * i + j * j) / twoR2;
        // CanSetHeight takes centred coordinates while SetHeight takes array ones, so the two
        // calls get different pairs for the same vertex.
        if (CanSetHeight(x + i, y + j, h)) SetHeight(row, col, h);
      }
  }
  ClampShoreAround(x, y, r);
}

// Works in two calls: the first, with apply false, only picks up the height under the brush
// centre, and later ones with apply true write it. Until something has been sampled, the height
// written is 0.
void TXTerrainData::Flatten(int32_t x, int32_t y, bool apply, int32_t r, bool circular) {
  const int32_t hw = FWidth / 2, hh = FHeight / 2;
  if (!apply) {
    gFlattenSample = GetHeight(x + hw, y + hh);
    return;
  }
  r = std::max(r, 0);
  for (int32_t i = -r; i <= r; ++i)
    for (int32_t j = -r; j <= r; ++j)
      if (!circular || InCircle(i, j, r)) SetHeight(x + i + hw, y + j + hh, gFlattenSample);
  ClampShoreAround(x, y, r);
}

// Moves the vertex half of the way to the mean of its four neighbours. The comparison uses
// effective heights, so a cliff level counts as height, but the correction goes into the raw
// height. With raw height 1, effective height 2 and all neighbours at 4, the new raw height is 1 +
// (4 - 2) / 2 = 2.
void TXTerrainData::SmoothVertex(int32_t x, int32_t y) {
  const int32_t row = x + FWidth / 2, col = y + FHeight / 2;
  if (!IsVertex(row, col)) return;
  const float eC = EffectiveHeight(row, col);
  const float eN = EffectiveHeight(row - 1, col), eS = EffectiveHeight(row + 1, col);
  const float eW = EffectiveHeight(row, col - 1), eE = EffectiveHeight(row, col + 1);
  SetHeight(row, col, GetHeight(row, col) + (((eN + eS) / 2 + (eW + eE) / 2) / 2 - eC) / 2);
}

// Smooths in place, so each vertex already sees the new heights of neighbours visited before it.
// The result therefore depends on the scan order.
void TXTerrainData::Smooth(int32_t x, int32_t y, int32_t r, bool circular) {
  r = std::max(r, 0);
  for (int32_t i = -r; i <= r; ++i)
    for (int32_t j = -r; j <= r; ++j)
      if (!circular || InCircle(i, j, r)) SmoothVertex(x + i, y + j);
  ClampShoreAround(x, y, r);
}

// Replaces the heights under the brush with noise centred on 0 instead of adding to them, then
// smooths the noise.
void TXTerrainData::Randomize(int32_t x, int32_t y, float amplitude, int32_t r, bool circular) {
  r = std::max(r, 0);
  const int32_t hw = FWidth / 2, hh = FHeight / 2;
  for (int32_t i = -r; i <= r; ++i)
    for (int32_t j = -r; j <= r; ++j) {
      if (circular && !InCircle(i, j, r)) continue;
      const int32_t row = x + i + hw, col = y + j + hh;
      if (!IsVertex(row, col)) continue;
      SetHeight(row, col, float(amplitude * (Random() - 0.5)));
    }
  // Larger amplitudes get more smoothing, two passes per round. Amplitude 10 gives n = 2, so three
  // rounds and six passes; a positive amplitude below 4 still gets two.
  const int32_t n = int32_t(amplitude * 0.25f);
  for (int32_t k = 0; k <= n; ++k) {
    Smooth(x, y, r, circular);
    Smooth(x, y, r, circular);
  }
  ClampShoreAround(x, y, r);
}

void TXTerrainData::GenerateRandomHeights() {
  SetAllHeights(0.0f);
  // Each random draw has its own statement, which fixes the order in which the generator is used.
  // Moving them into the RaiseBy call would leave that order to the compiler.
  auto hill = [this] {
    const int32_t cx = Random(FWidth) - FWidth / 2;
    const int32_t cy = Random(FHeight) - FHeight / 2;
    const double q = Random();
    const double s = Random(2) == 0 ? -1.0 : 1.0;
    const int32_t r = Random(20);
    const bool square = Random(2) == 1;
    RaiseBy(cx, cy, float(q * s), r, square);
  };
  // The 64-bit product keeps the area of a large grid from overflowing, and the + 1 in both loops
  // gives even a tiny grid some hills. A 64 by 64 grid gets 41 + 5 = 46.
  const int64_t area = int64_t(FWidth) * FHeight;
  for (int64_t k = 0; k < area / 100 + 1; ++k) hill();
  for (int64_t k = 0; k < area / 1000 + 1; ++k) hill();
  SmoothAll();
}

// Covers the grid with square brushes of radius 4 whose centres are only 4 apart. They overlap on
// purpose or not at the cost of repeated work: along each axis a vertex between two centres is
// smoothed by both brushes, and one on an inner centre by three.
void TXTerrainData::SmoothAll() {
  for (int32_t b = -(FWidth / 8); b <= FWidth / 8; ++b)
    for (int32_t c = -(FHeight / 8); c <= FHeight / 8; ++c) Smooth(4 * b, 4 * c, 4, false);
}

// Gives the height of a vertex with its cliff level added, plus half a level at the foot of a
// ramp. Raw height 0.25 on level 2 gives 2.25, or 2.75 when the vertex carries a ramp flag, no
// touching cell goes below level 2 and one of them peaks at exactly 3.
float TXTerrainData::EffectiveHeight(int32_t row, int32_t col) const {
  // Corner records count columns from the opposite side to vertices, so the vertex column is
  // mirrored before any record is read.
  const int32_t mc = FHeight - col;
  const TXCornerRecord k = GetCorners(row, mc);
  float e = GetHeight(row, col) + float(k.Levels[0]);
  if (row < FWidth && col < FHeight && k.Ramps[0] == 1) {
    const int32_t m = MinLevelAround(2 * row, 2 * FHeight - 2 * col);
    if (m == k.Levels[0]) {
      const int32_t cells[4][2] = {{row, mc}, {row - 1, mc}, {row, mc - 1}, {row - 1, mc - 1}};
      for (const auto& c : cells)
        if (IsCell(c[0], c[1]) && MaxCornerLevel(FCorners[CellIndex(c[0], c[1])]) == m + 1) {
          e += 0.5f;
          break;
        }
    }
  }
  return e;
}

// ---- Levels -------------------------------------------------------------------------------------

int32_t TXTerrainData::MinLevelAround(int32_t x, int32_t y) const {
  // Takes the lowest level of each whole cell touching the vertex, not just the level at the
  // vertex. If no point of the span is on the grid, the result stays 127.
  int32_t m = 127;
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (IsHalfGridPoint(px, py)) m = std::min(m, MinCornerLevel(FCorners[CellIndex(px / 2, py / 2)]));
  });
  return m;
}

// Changes the level of one vertex in every cell that meets there. Each cell stores its own copy of
// the level, so changing only one of them would make neighbouring cells disagree about their
// shared corner.
void TXTerrainData::ChangeSpanLevels(int32_t x, int32_t y, int32_t value, bool relative, int8_t cliffSet) {
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (!IsHalfGridPoint(px, py)) return;
    TXCornerRecord k = *CornerAt(px, py);
    int8_t& level = k.Levels[SubCorner(px, py)];
    // The sum is formed as an int and clamped before it is narrowed, so repeated raising stays at
    // 127.
    level = ClampLevel(relative ? level + value : value);
    k.CliffSet = cliffSet;
    k.CliffVariant = NewVariant();
    k.Changed = 1;
    SetCorners(px / 2, py / 2, k);
    // This has to follow SetCorners, because DropDryWater reads the stored record again and must
    // see the new level.
    DropDryWater(px / 2, py / 2);
  });
}

void TXTerrainData::AddLevel(int32_t x, int32_t y, int32_t delta, int8_t cliffSet) {
  ChangeSpanLevels(x, y, delta, true, cliffSet);
}

void TXTerrainData::SetLevel(int32_t x, int32_t y, int32_t level, int8_t cliffSet) {
  ChangeSpanLevels(x, y, level, false, cliffSet);
}

void TXTerrainData::SetWater(int32_t x, int32_t y, int8_t level, int8_t kind) {
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (!IsHalfGridPoint(px, py)) return;
    TXCornerRecord k = *CornerAt(px, py);
    // Cells that already hold water keep their kind and level, so painting over a lake changes
    // nothing.
    if (k.WaterKind >= 0) return;
    k.WaterKind = kind;
    k.WaterLevel = level;
    k.Changed = 1;
    SetCorners(px / 2, py / 2, k);
  });
}

void TXTerrainData::DropDryWater(int32_t row, int32_t col) {
  if (!IsCell(row, col)) return;
  TXCornerRecord k = FCorners[CellIndex(row, col)];
  // Water stays while its surface is at or above the lowest corner of the cell. Water at level 2
  // survives corners 2, 3, 3, 3 but is dropped once they are 3, 3, 3, 4.
  if (k.WaterKind < 0 || k.WaterLevel >= MinCornerLevel(k)) return;
  k.WaterKind = -1;
  k.Changed = 1;
  SetCorners(row, col, k);
}

// In a cell with water, corners whose level is above the water are shore, and their heights are
// lifted to at least 0 so the bank does not sag below its own level. Corners at or under the water
// level keep their heights.
void TXTerrainData::ClampShore(int32_t row, int32_t col) {
  if (!IsCell(row, col)) return;
  TXCornerRecord k = FCorners[CellIndex(row, col)];
  if (k.WaterKind < 0) return;
  bool shore = false;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      if (k.Levels[i * 2 + j] <= k.WaterLevel) continue;
      shore = true;
      // Converts the sub-corner to its vertex: rows run the same way as cells, columns are
      // mirrored.
      const int32_t vr = row + i, vc = FHeight - col - j;
      if (GetHeight(vr, vc) < 0.0f) SetHeight(vr, vc, 0.0f);
    }
  if (shore && k.Changed == 0) {
    k.Changed = 1;
    SetCorners(row, col, k);
  }
}

// A ring lies wholly beyond the grid when every one of its four sides is farther out than the
// points just outside the half grid, which ring fixing moves onto the edge.
bool TXTerrainData::RingBeyondGrid(int32_t x, int32_t y, int32_t m) const {
  // On a 4 by 4 grid with the centre at (4, 4), ring 2 reaches from 0 to 8 and still counts, while
  // ring 3 reaches from -2 to 10 and is beyond.
  return x - 2 * m < -1 && x + 2 * m > 2 * FWidth && y - 2 * m < -1 && y + 2 * m > 2 * FHeight;
}

// Brings one vertex to the target level, up or down, one level at a time. After each step it
// widens rings around the vertex with FixRing until the nearby cells are gentle again.
int32_t TXTerrainData::RaiseLevelTo(const TXTerrainEditOp& op) {
  if (op.Kind != 1 || op.CliffSet < 0 || !IsHalfGridPoint(op.X, op.Y)) return 0;
  const int32_t target = op.Value;
  const int32_t step = Sign(target - PointLevel(op.X, op.Y));
  if (step == 0) return 0;
  const uint8_t mode = step > 0 ? 3 : 1;
  const int32_t cx = op.X / 2, cy = op.Y / 2;
  // Tests the whole square of cells up to n away from the centre cell; cells off the grid are
  // ignored.
  auto gentleWithin = [&](int32_t n) {
    for (int32_t r = cx - n; r <= cx + n; ++r)
      for (int32_t c = cy - n; c <= cy + n; ++c)
        if (IsCell(r, c) && !IsGentleCell(FCorners[CellIndex(r, c)])) return false;
    return true;
  };
  int32_t rings = 0;
  // SetLevel clamps to -128..127, so the loop needs a target in that range; one beyond it would
  // never be reached.
  while (PointLevel(op.X, op.Y) != target) {
    SetLevel(op.X, op.Y, PointLevel(op.X, op.Y) + step, op.CliffSet);
    // A steep cell that ring fixing cannot change (one stored in the map) would let the rings grow
    // for ever: they stop once they lie outside the grid on every side.
    rings = 0;
    // The test looks one cell farther than the ring about to be fixed, since moving a ring can
    // make the cells just outside it steep.
    for (int32_t m = 1; !gentleWithin(m + 1) && !RingBeyondGrid(op.X, op.Y, m); ++m) {
      FixRing(op, mode, m);
      rings = m;
    }
  }
  return rings;
}

// Walks the square ring m steps from the centre and moves by one level each point that lags three
// or more levels behind its inner neighbour. Returns how many points it moved.
int32_t TXTerrainData::FixRing(const TXTerrainEditOp& op, uint8_t mode, int32_t m) {
  const int32_t step = LevelModeStep(mode);
  int32_t fixed = 0;
  for (int32_t i = -m; i <= m; ++i)
    for (int32_t j = -m; j <= m; ++j) {
      if (std::abs(i) != m && std::abs(j) != m) continue;
      int32_t px = op.X + 2 * i, py = op.Y + 2 * j;
      // An odd centre can step to -1 and an even one to 2 * FWidth. Both share a vertex with the
      // edge point they are moved to, so the border vertices are not skipped.
      if (px == -1) px = 0;
      if (px == 2 * FWidth) px = 2 * FWidth - 1;
      if (py == -1) py = 0;
      if (py == 2 * FHeight) py = 2 * FHeight - 1;
      if (!IsHalfGridPoint(px, py)) continue;
      // The inner neighbour is one step toward the centre on both axes, and so belongs to the ring
      // fixed just before, or is the centre itself when m is 1.
      const int32_t qx = px - 2 * Sign(i), qy = py - 2 * Sign(j);
      if (!IsHalfGridPoint(qx, qy)) continue;
      // The step the mode closes: a point below its inner neighbour when raising, above it when
      // lowering.
      const int32_t gap = step > 0 ? PointLevel(qx, qy) - PointLevel(px, py) : PointLevel(px, py) - PointLevel(qx, qy);
      // When raising, an inner level of 3 beside an outer 0 pulls the outer point up to 1, while a
      // gap of 2 is left as it is.
      if (gap < 3) continue;
      AddLevel(px, py, step, op.CliffSet);
      ++fixed;
    }
  return fixed;
}

// Raising is always allowed. Lowering is refused when a touching cell holds water at or above the
// target: with water at 2, a target of 2 is refused and 3 is accepted.
bool TXTerrainData::CanChangeLevel(int32_t x, int32_t y, int32_t target, uint8_t mode) const {
  if (LevelModeStep(mode) >= 0) return true;
  bool flooded = false;
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (!IsHalfGridPoint(px, py)) return false;
    const TXCornerRecord& k = FCorners[CellIndex(px / 2, py / 2)];
    // The flag is assigned, not accumulated, so the true returned from the callback has to end the
    // walk; otherwise a later dry cell would clear it.
    flooded = k.WaterKind >= 0 && k.WaterLevel >= target;
    return flooded;
  });
  return !flooded;
}

// Applies RaiseLevelTo to each brush point and returns the reach of the change in cells, never
// less than the radius. A point 2 cells from the centre that needed 3 rings gives 5. A rejected
// operation still returns the radius.
int32_t TXTerrainData::RaiseLevelArea(const TXTerrainEditOp& op) {
  int32_t extent = op.Radius;
  if (op.Kind != 1 || op.CliffSet < 0 || !IsHalfGridPoint(op.X, op.Y)) return extent;
  ForEachBrushPoint(op.X, op.Y, op.Radius, op.Circular != 0, [&](int32_t px, int32_t py) {
    if (!CanChangeLevel(px, py, op.Value, op.LevelMode)) return;
    TXTerrainEditOp at = op;
    at.X = px;
    at.Y = py;
    const int32_t rings = RaiseLevelTo(at);
    const int32_t d = std::max(std::abs(px / 2 - op.X / 2), std::abs(py / 2 - op.Y / 2));
    extent = std::max(extent, d + rings);
  });
  return extent;
}

int32_t TXTerrainData::PaintWater(const TXTerrainEditOp& op) {
  int32_t extent = op.Radius;
  if (op.Kind != 2 || op.LevelMode > 1 || op.CliffSet < 0 || op.Value < 0) return extent;
  // Mode 0 puts the surface one level above the ground, mode 1 level with it.
  const int8_t surface = ClampLevel(op.LevelMode == 0 ? op.GroundLevel + 1 : op.GroundLevel);
  ForEachBrushPoint(op.X, op.Y, op.Radius, op.Circular != 0, [&](int32_t px, int32_t py) {
    TXTerrainEditOp dig = op;
    dig.Kind = 1;
    dig.X = px;
    dig.Y = py;
    // In the water operation Value is the kind of water, but RaiseLevelTo reads it as the target
    // level, so the copy is given the ground level instead.
    dig.Value = op.GroundLevel;
    // The reach of the digging, as level painting reports it: every cell it changed lies within.
    const int32_t rings = RaiseLevelTo(dig);
    const int32_t d = std::max(std::abs(px / 2 - op.X / 2), std::abs(py / 2 - op.Y / 2));
    extent = std::max(extent, d + rings);
    // Water goes in after the digging. Set earlier, it could lie below ground that is still being
    // lowered and be dropped as dry.
    SetWater(px, py, surface, op.Value);
  });
  return extent;
}

// Makes the ground around one vertex hold the water next to it. It finds the highest touching
// water level w, brings the vertex to w + 1 if a dry cell is at or below w there or if water
// levels differ, then clamps the shore heights. With w = 3, a dry corner at 3 goes to 4. Returns
// the rings used.
int32_t TXTerrainData::ShoreUp(int32_t x, int32_t y, int8_t cliffSet) {
  if (!IsHalfGridPoint(x, y)) return 0;
  bool wet = false;
  int32_t w = -128;
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (const TXCornerRecord* k = CornerAt(px, py); k && k->WaterKind >= 0) {
      wet = true;
      w = std::max<int32_t>(w, k->WaterLevel);
    }
  });
  if (!wet) return 0;
  bool low = false;
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (const TXCornerRecord* k = CornerAt(px, py))
      low = low || (k->WaterKind < 0 ? PointLevel(px, py) <= w : k->WaterLevel != w);
  });
  int32_t rings = 0;
  if (low) {
    TXTerrainEditOp op;
    op.X = x;
    op.Y = y;
    op.Radius = 0;
    op.Kind = 1;
    op.CliffSet = cliffSet;
    op.LevelMode = 3;
    op.Value = ClampLevel(w + 1);
    rings = RaiseLevelTo(op);
  }
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    if (IsHalfGridPoint(px, py)) ClampShore(px / 2, py / 2);
  });
  return rings;
}

// ---- Ramps --------------------------------------------------------------------------------------

void TXTerrainData::MarkRamp(int32_t x, int32_t y, int8_t cliffSet) {
  if (!IsHalfGridPoint(x, y)) return;
  TXCornerRecord k = *CornerAt(x, y);
  uint8_t& flag = k.Ramps[SubCorner(x, y)];
  // Changed is marked only when the flag goes from 0 to 1, while the cliff set is written on every
  // call.
  if (flag == 0) {
    flag = 1;
    k.Changed = 1;
  }
  k.CliffSet = cliffSet;
  SetCorners(x / 2, y / 2, k);
}

void TXTerrainData::MarkRampSpan(int32_t x, int32_t y, int32_t radius, int8_t cliffSet) {
  ForEachSpanPoint(x, y, radius, [&](int32_t px, int32_t py) { MarkRamp(px, py, cliffSet); });
}

// Marks ramp flags from a clicked point that must be exactly one level above the lowest corner of
// its cell. The pattern of raised corners decides which points are marked. Returns 2 for any
// accepted operation, even if nothing was marked, and 0 for a rejected one.
int32_t TXTerrainData::PaintRamp(const TXTerrainEditOp& op) {
  if (op.Kind != 3 || op.CliffSet < 0 || !IsHalfGridPoint(op.X, op.Y)) return 0;
  const int32_t x = op.X, y = op.Y;
  const TXCornerRecord s = *CornerAt(x, y);
  const int32_t m = MinCornerLevel(s);
  const int32_t level = PointLevel(x, y);
  if (level != m + 1) return 2;
  const int32_t ex = x & 1, ey = y & 1;
  auto sub = [&s](int32_t i, int32_t j) { return int32_t(s.Levels[i * 2 + j]); };
  switch (CountLevelMatches(s, 1)) {
    case 1:
      MarkRampSpan(x, y, 1, op.CliffSet);
      break;
    case 2: {
      // Two raised corners lying diagonally have no common edge to turn into a ramp, so nothing is
      // marked.
      if (sub(1 - ex, 1 - ey) == level) break;
      // The edge runs toward the other raised sub-corner, over this vertex and the next two.
      const bool alongRows = sub(1 - ex, ey) == level;
      // The sign leads from the clicked corner toward the other one. From (4, 6) with the other
      // raised corner at row bit 1, the marked points are (4, 6), (6, 6) and (8, 6).
      const int32_t dx = alongRows ? (ex == 0 ? 2 : -2) : 0;
      const int32_t dy = alongRows ? 0 : (ey == 0 ? 2 : -2);
      for (int32_t k = 0; k < 3; ++k) MarkRampSpan(x + k * dx, y + k * dy, 0, op.CliffSet);
      break;
    }
    case 3:
      for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j)
          if (sub(i, j) == m + 1 && sub(1 - i, 1 - j) == m) {
            // With three corners raised, the ramp is centred on the one opposite the low corner,
            // whichever raised corner was clicked. Clearing the low bit gives the first half-grid
            // point of the cell.
            MarkRampSpan(i + (x & ~1), j + (y & ~1), 1, op.CliffSet);
            return 2;
          }
      break;
    default:
      break;
  }
  return 2;
}

// ---- Tiles and colours --------------------------------------------------------------------------

uint8_t TXTerrainData::HasRampNeighbour(int32_t x, int32_t y) const {
  if (!IsHalfGridPoint(x, y)) return 0;
  const int k = SubCorner(x, y);
  const int32_t cx = x / 2, cy = y / 2;
  const TXCornerRecord& own = FCorners[CellIndex(cx, cy)];
  for (int32_t r = cx - 1; r <= cx + 1; ++r)
    for (int32_t c = cy - 1; c <= cy + 1; ++c) {
      if ((r == cx && c == cy) || !IsCell(r, c)) continue;
      const TXCornerRecord& n = FCorners[CellIndex(r, c)];
      if (n.Levels[k] == own.Levels[k] + 1 && n.Ramps[k] != 0) return own.Ramps[k];
    }
  return 0;
}

float TXTerrainData::SlopeAngle(int32_t row, int32_t col, int32_t nbRow, int32_t nbCol) const {
  if (!IsCell(row, col) || !IsCell(nbRow, nbCol)) return 0.0f;
  auto effective = [this](int32_t r, int32_t c) {
    const TXCornerRecord& k = FCorners[CellIndex(r, c)];
    const float level = HasRampNeighbour(r, c) != 0 ? float(MinCornerLevel(k)) + 0.5f : float(k.Levels[0]);
    return level + GetHeight(r, c);
  };
  // The neighbour is one unit away, so the height difference is the tangent: a difference of 1
  // gives 45 degrees, and 0.5 about 26.6.
  return float(std::atan(std::fabs(double(effective(row, col)) - effective(nbRow, nbCol))) * 180.0 / M_PI);
}

float TXTerrainData::SlopeAngleRows(int32_t row, int32_t col, int32_t step) const {
  return SlopeAngle(row, col, row + step, col);
}

float TXTerrainData::SlopeAngleCols(int32_t row, int32_t col, int32_t step) const {
  return SlopeAngle(row, col, row, col + step);
}

int32_t TXTerrainData::PaintTiles(const TXTerrainEditOp& op) {
  const int32_t extent = op.Radius;
  if (op.Kind != 0 || op.Value < 0) return extent;
  const bool limited = op.MinSlopeRows > 0 || op.MinSlopeCols > 0;
  ForEachBrushPoint(op.X, op.Y, op.Radius, op.Circular != 0, [&](int32_t px, int32_t py) {
    if (!IsHalfGridPoint(px, py)) return;
    if (limited) {
      float rows = 0, cols = 0;
      const int32_t s = (py & 1) ? 1 : -1;
      ForEachSpanPoint(px, py, 0, [&](int32_t e, int32_t i) {
        // Floor matters for negative halves: with FWidth 8, e = 5 gives floor(-1.5) + 4 = 2, where
        // truncation would give 3.
        const int32_t r = int32_t(std::floor((e - FWidth) * 0.5)) + FWidth / 2;
        const int32_t c = int32_t(std::floor(-(i - FHeight) * 0.5)) + FHeight / 2;
        if (op.MinSlopeRows > 0) rows = std::max(rows, SlopeAngleRows(r, c, 1));
        if (op.MinSlopeCols > 0) cols = std::max(cols, SlopeAngleCols(r, c, s));
      });
      // Both limits must be met by the steepest slope found in the span. A limit of 0 or less is
      // not measured and passes, since its maximum stays 0.
      if (rows < op.MinSlopeRows || cols < op.MinSlopeCols) return;
    }
    // The code is written into every cell that meets at the vertex, each at its own sub-corner, so
    // the cells agree on the tile there.
    ForEachSpanPoint(px, py, 0, [&](int32_t e, int32_t i) {
      if (!IsHalfGridPoint(e, i)) return;
      TXTileRecord t = FTiles[CellIndex(e / 2, i / 2)];
      t.TileCodes[SubCorner(e, i)] = uint8_t(op.Value);
      t.TileVariant = NewVariant();
      SetTile(e / 2, i / 2, t);
    });
  });
  return extent;
}

// Looks for a neighbour that continues the ramp flags of this cell. The outputs are written only
// when the result is true.
bool TXTerrainData::FindSeam(int32_t row, int32_t col, int32_t& ownRow, int32_t& ownCol, int32_t& nbRow,
                             int32_t& nbCol) const {
  if (!IsCell(row, col)) return false;
  const TXCornerRecord& k = FCorners[CellIndex(row, col)];
  const int32_t own = 4 - CountRampMatches(k, 0);
  if (own < 2) return false;
  auto flag = [](const TXCornerRecord& r, int32_t i, int32_t j) { return r.Ramps[i * 2 + j] != 0; };
  // The last row of sub-corners with a set flag, at its first set column.
  int32_t fi = -1, fj = -1;
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t j = 0; j < 2; ++j)
      if (flag(k, i, j)) {
        fi = i;
        fj = j;
        break;
      }
  // A flagged opposite corner rules out a single straight edge; this also rejects a cell with all
  // four flags. Past this test, at least one corner next to (fi, fj) is flagged.
  if (flag(k, 1 - fi, 1 - fj)) return false;
  const bool sameRow = flag(k, fi, 1 - fj);
  const int32_t pi = sameRow ? fi : 1 - fi, pj = sameRow ? 1 - fj : fj;
  // The partner is the next cell in the direction the flagged pair runs: flags at (0, 0) and (1,
  // 0) lead to row + 1, flags at (0, 0) and (0, 1) to col + 1.
  const int32_t nr = row + std::abs(fi - pi), nc = col + std::abs(fj - pj);
  if (!IsCell(nr, nc)) return false;
  const TXCornerRecord& n = FCorners[CellIndex(nr, nc)];
  const int32_t other = 4 - CountRampMatches(n, 0);
  const TXCornerRecord& fewer = own <= other ? k : n;
  const TXCornerRecord& more = own <= other ? n : k;
  // Each flag of the cell with fewer must also be set in the other; extra flags in the other are
  // accepted.
  for (int32_t s = 0; s < 4; ++s)
    if (fewer.Ramps[s] != 0 && more.Ramps[s] == 0) return false;
  ownRow = row;
  ownCol = col;
  nbRow = nr;
  nbCol = nc;
  return true;
}

void TXTerrainData::SetTileCodeAtVertex(int32_t row, int32_t col, uint8_t code) {
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t j = 0; j < 2; ++j) {
      // A vertex on the border touches fewer than four cells. For vertex (3, 5), cell (2, 4) holds
      // it as sub-corner 3 and cell (3, 5) as sub-corner 0.
      if (!IsCell(row - i, col - j)) continue;
      TXTileRecord t = FTiles[CellIndex(row - i, col - j)];
      t.TileCodes[i * 2 + j] = code;
      t.TileVariant = NewVariant();
      SetTile(row - i, col - j, t);
    }
}

void TXTerrainData::PaintColor(int32_t x, int32_t y, float exponent, bool soft, const TVector4f& color,
                               uint8_t mode, bool circular, int32_t r) {
  if (mode == 0 || mode > 5) return;
  r = std::max(r, 0);
  // The largest squared distance in the brush, at the rim of the circle or the corner of the
  // square, so t / D runs from 0 to 1.
  const float D = circular ? float(4 * r * r) : float(8 * r * r);
  const TVector4f brush = mode == 5 ? TVector4f{1, 1, 1, 1} : color;
  for (int32_t i = -r; i <= r; ++i)
    for (int32_t j = -r; j <= r; ++j) {
      const int32_t px = x + 2 * i, py = y + 2 * j;
      const float t = HalfGridDistance2(x, y, px, py);
      if (circular && t > D) continue;
      // The tile cell whose sub-corner (0, 0) lies at the point's vertex: the even point of its span.
      const int32_t row = ((px & 1) ? px + 1 : px) / 2, col = ((py & 1) ? py + 1 : py) / 2;
      if (!IsCell(row, col)) continue;
      // A radius of 0 makes D zero, so the factor is set to 1 instead of dividing 0 by 0.
      const float f = D > 0 ? float(std::pow(double(t) / D, double(exponent))) : 1.0f;
      const TVector4f cur = FTiles[CellIndex(row, col)].Color;
      TVector4f T = brush;
      // A soft brush keeps its full colour at the centre and fades to the present colour at the
      // rim. With t = 4, D = 16 and exponent 1, f is 0.25 and a quarter of the present colour
      // stays.
      if (soft && D > 0)
        for (int k = 0; k < 4; ++k) T[k] = brush[k] + (cur[k] - brush[k]) * f;
      TVector4f out{};
      for (int k = 0; k < 4; ++k) {
        switch (mode) {
          case 2: out[k] = cur[k] - T[k]; break;
          case 3: out[k] = cur[k] * T[k]; break;
          case 4: out[k] = cur[k] + T[k] * f; break;
          default: out[k] = T[k]; break;
        }
      }
      // Only the arithmetic modes can leave the 0..1 range, as in 0.2 - 0.5, which becomes 0.
      // Modes 1 and 5 store their colour unclamped, and W ends as 1 in every mode.
      if (mode >= 2 && mode <= 4) out = Clamp01(out);
      out.W = 1.0f;
      SetTileColor(row, col, out);
    }
}

}  // namespace kvr
