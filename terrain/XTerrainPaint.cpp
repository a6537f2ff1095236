// TXTerrain's paint tool: tiles, cliff levels, ramps and water on the half grid, the ramp shapes
// and the check that keeps ramp flags in step with the levels around them.
#include <algorithm>
#include <cmath>

#include "core/rtl/RtlMath.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"

namespace kvr {

namespace {

// One step "forwards" on a half-grid axis: towards higher cells for an even index, lower for odd.
int32_t Forwards(int32_t a) { return (a & 1) ? -1 : 1; }

// The first point of the vertex group of a on its axis: a - 1 for even a, a for odd a.
int32_t GroupStart(int32_t a) { return (a & 1) ? a : a - 1; }

}  // namespace

int32_t TXTerrain::GroupMinLevel(int32_t a, int32_t b) const { return FTerrainData->MinLevelAround(a, b); }

bool TXTerrain::IsRampFlagged(int32_t a, int32_t b) const { return GetRampFlag(a, b) != 0; }

// True when (a, b) heads a 3 x 3 block whose other eight points are ramp-flagged and all lie one
// level below it, or all one above. The points are two apart, so each is the same corner of a
// neighbouring cell. The point's own flag is not tested here: IsRampCorner does that before
// calling.
bool TXTerrain::WideRamp(int32_t a, int32_t b) const {
  const int32_t L = GetCornerLevel(a, b);
  // For a = 4 the block takes 4, 6 and 8, with 2 behind it; for a = 5 it runs the other way over
  // 5, 3 and 1, with 7 behind.
  const int32_t fa = 2 * Forwards(a), fb = 2 * Forwards(b);
  for (const int32_t target : {L - 1, L + 1}) {
    const bool descending = target < L;
    bool fits = true;
    for (int32_t i = 0; i <= 2 && fits; ++i)
      for (int32_t j = 0; j <= 2 && fits; ++j) {
        if (i == 0 && j == 0) continue;
        const int32_t pa = a + i * fa, pb = b + j * fb;
        fits = IsRampFlagged(pa, pb) && GetCornerLevel(pa, pb) == target;
      }
    // The cells just behind the block, without the one behind in both axes.
    for (int32_t k = 0; k <= 2 && fits; ++k)
      for (const bool alongA : {true, false}) {
        if (!fits) break;
        const int32_t pa = alongA ? a - fa : a + k * fa, pb = alongA ? b + k * fb : b - fb;
        const int32_t level = GetCornerLevel(pa, pb);
        // At k = 0 the cell behind adjoins the point itself, so on a descent it may be as high as
        // the point or lower, and on a rise as low or higher.
        if (k == 0)
          fits = descending ? level <= L : level >= L;
        else
          fits = level == target;
      }
    if (fits) return true;
  }
  return false;
}

// Tests for a straight ramp from (a, b): a strip three points wide whose first row lies one above
// the cell's lowest level and whose next two rows lie at that level. Only the middle line needs
// ramp flags.
bool TXTerrain::SideRamp(int32_t a, int32_t b) const {
  const TXCornerRecord r = FTerrainData->GetCorners(a / 2, b / 2);
  const int32_t m = MinCornerLevel(r), L = GetCornerLevel(a, b);
  const int32_t ex = a & 1, ez = b & 1;
  if (CountLevelMatches(r, 1) != 2 && CountLevelMatches(r, 0) != 2) return false;
  if (r.Levels[(1 - ex) * 2 + (1 - ez)] == L || !IsRampFlagged(a, b)) return false;
  // Along z when the corner across x shares the point's level, else along x; towards the cell's
  // other side in that axis.
  const bool alongZ = r.Levels[(1 - ex) * 2 + ez] == L;
  // With a = 4, b = 4 along z, the rows are b = 4, 6 and 8, each read at a = 2, 4 and 6.
  const int32_t da = alongZ ? 0 : (ex == 0 ? 2 : -2), db = alongZ ? (ez == 0 ? 2 : -2) : 0;
  const int32_t sa = alongZ ? 2 : 0, sb = alongZ ? 0 : 2;
  for (int32_t step = 0; step <= 2; ++step)
    for (int32_t across = -1; across <= 1; ++across) {
      const int32_t pa = a + step * da + across * sa, pb = b + step * db + across * sb;
      const int32_t level = GetCornerLevel(pa, pb);
      if (step == 0) {
        if (level != m + 1 || (across == 0 && !IsRampFlagged(pa, pb))) return false;
      } else if (level != m || (across == 0 && !IsRampFlagged(pa, pb))) {
        return false;
      }
    }
  return true;
}

bool TXTerrain::IsRampCorner(int32_t a, int32_t b) const {
  if (!FTerrainData || !FTerrainData->IsHalfGridPoint(a, b) || !IsRampFlagged(a, b)) return false;
  if (WideRamp(a, b) || SideRamp(a, b)) return true;
  return CountLevelMatches(FTerrainData->GetCorners(a / 2, b / 2), 1) == 3;
}

// Clears the ramp flags of all points around the vertex of (a, b) when no ramp there accounts for
// them. A level difference to the group's minimum other than 0 or 1 leaves no valid case, so the
// flags go.
void TXTerrain::ValidateRampFlag(int32_t a, int32_t b) {
  if (!FTerrainData || !FTerrainData->IsHalfGridPoint(a, b)) return;
  const int32_t L = GetCornerLevel(a, b), m = GroupMinLevel(a, b);
  const int32_t a0 = GroupStart(a), b0 = GroupStart(b);
  auto anyInGroup = [&](auto&& test) {
    for (int32_t pa = a0; pa <= a0 + 1; ++pa)
      for (int32_t pb = b0; pb <= b0 + 1; ++pb)
        if (FTerrainData->IsHalfGridPoint(pa, pb) && test(pa, pb)) return true;
    return false;
  };
  bool valid = false;
  if (L - m == 1) {
    valid = anyInGroup([&](int32_t pa, int32_t pb) { return IsRampCorner(pa, pb); });
  } else if (L == m) {
    valid = anyInGroup([&](int32_t pa, int32_t pb) {
      if (!IsRampFlagged(pa, pb)) return true;
      const int32_t fa = Forwards(pa), fb = Forwards(pb);
      // A ramp corner 1 or 3 points forwards has the other parity, so its block runs back to this
      // vertex: for pa = 4, corner 5 reaches 3 in one step of two and corner 7 in two, and 3
      // shares the group of 4.
      for (const int32_t n : {1, 3})
        if (IsRampCorner(pa + n * fa, pb) || IsRampCorner(pa, pb + n * fb) || IsRampCorner(pa + n * fa, pb + n * fb))
          return true;
      return false;
    });
  }
  if (valid || !IsRampFlagged(a, b)) return;
  for (int32_t pa = a0; pa <= a0 + 1; ++pa)
    for (int32_t pb = b0; pb <= b0 + 1; ++pb) {
      // For a = 0 the group starts at -1, and -1 / 2 is 0: without this test the outside point
      // would change cell 0.
      if (!FTerrainData->IsHalfGridPoint(pa, pb)) continue;
      TXCornerRecord r = FTerrainData->GetCorners(pa / 2, pb / 2);
      r.Ramps[(pa & 1) * 2 + (pb & 1)] = 0;
      r.Changed = 1;
      FTerrainData->SetCorners(pa / 2, pb / 2, r);
    }
}

// Flags are settled before the cells are classified, and the height field is notified last. The
// first pass works in place, so a flag cleared at one point already counts as cleared for the
// points after it.
void TXTerrain::AfterPaintLevels(int32_t cx, int32_t cz, int32_t r) {
  for (int32_t a = 2 * (cx - r); a <= 2 * (cx + r); ++a)
    for (int32_t b = 2 * (cz - r); b <= 2 * (cz + r); ++b) ValidateRampFlag(a, b);
  for (int32_t x = cx - r; x <= cx + r; ++x)
    for (int32_t z = cz - r; z <= cz + r; ++z) ClassifyCell(x, z);
  FHeightField->StructureChanged();
}

void TXTerrain::PaintTerrain(TXTerrainPaintBrush& brush, bool apply, float x, float y) {
  if (FBordersLink) FBordersLink->PaintTerrain(brush, apply, x, y);
  if (!HasGrid() || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6f || std::fabs(y) > 1e6f) return;
  // (cx, cz) is the nearest vertex, (hx, hz) the half-grid point under the brush: with FWidth = 64
  // and x = 1.6, cx is 34 and hx is 67, in cell 33.
  const int32_t cx = int32_t(Round(x)) + FWidth / 2, cz = int32_t(Round(-y)) + FHeight / 2;
  const int32_t hx = int32_t(std::floor(float(FWidth) + 2 * x)), hz = int32_t(std::floor(float(FHeight) - 2 * y));
  if (!apply) {
    // A level step outside 0..4 samples the level itself.
    if (FTerrainData->IsHalfGridPoint(hx, hz))
      brush.level = int8_t(std::clamp(GetCornerLevel(hx, hz) + LevelModeStep(brush.cliffapply), -128, 127));
    return;
  }
  TXTerrainEditOp op;
  op.X = hx;
  op.Y = hz;
  op.Radius = brush.size;
  op.Circular = brush.round ? 1 : 0;
  op.CliffSet = brush.cliffbrush;
  op.LevelMode = brush.cliffapply;
  op.MinSlopeRows = brush.MinSlopeRows;
  op.MinSlopeCols = brush.MinSlopeCols;
  // A ramp stroke excludes the others, while tiles and cliffs may both be painted in one call,
  // sharing op.
  if (brush.ramp) {
    op.Kind = 3;
    FTerrainData->PaintRamp(op);
    AfterPaintLevels(cx, cz, 5);
    return;
  }
  if (brush.tilebrush >= 0) {
    op.Kind = 0;
    op.Value = brush.tilebrush;
    FTerrainData->PaintTiles(op);
    FHeightField->StructureChanged();
  }
  // Water also needs a cliff brush: a negative cliffbrush skips it even when waterbrush is set.
  if (brush.cliffbrush >= 0) {
    const bool water = brush.waterbrush >= 0;
    op.Kind = water ? 2 : 1;
    op.Value = water ? brush.waterbrush : brush.level;
    op.GroundLevel = brush.level;
    if (water)
      FTerrainData->PaintWater(op);
    else
      FTerrainData->RaiseLevelArea(op);
    // The margin widens the area beyond the brush: size 3 with water gives r = 17, so ShoreUp
    // visits 34 half-grid points to each side.
    const int32_t r = int32_t(brush.size) + (water ? 14 : 10);
    for (int32_t a = 2 * cx - 2 * r; a <= 2 * cx + 2 * r; ++a)
      for (int32_t b = 2 * cz - 2 * r; b <= 2 * cz + 2 * r; ++b) FTerrainData->ShoreUp(a, b, brush.cliffbrush);
    // Comes after the ShoreUp loop, so that flags and cells are judged by the final corners.
    AfterPaintLevels(cx, cz, r);
  }
}

}  // namespace kvr
