/*
 * Checks the editing calls of TXTerrainData by running them on small grids and reading the result
 * back. Height brushes count vertices from the middle of the map, while level, water and ramp
 * edits take half-grid points, two per cell on each axis, often carried by a TXTerrainEditOp.
 * Where a call must do nothing, or a set number of writes, TTerrainEvents records the cell
 * notices. The height sample of Flatten lives for the whole process, so its test has to run before
 * any other that takes one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TerrainFixtures.h"
#include "core/rtl/RtlRandom.h"
#include "terrain/XTerrainData.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// X and Y are half-grid points, not cells: 16 lies in cell 8. CliffSet is 0 because RaiseLevelTo
// refuses -1.
TXTerrainEditOp LevelOp(int32_t x, int32_t y, int8_t target, uint8_t radius = 0) {
  TXTerrainEditOp op;
  op.X = x;
  op.Y = y;
  op.Kind = 1;
  op.Radius = radius;
  op.Value = target;
  op.CliffSet = 0;
  op.LevelMode = 3;
  return op;
}

std::unique_ptr<TXTerrainData> Flat(int32_t w, int32_t h) {
  auto d = std::make_unique<TXTerrainData>();
  d->Resize(w, h);
  return d;
}

// A cell is gentle while its corner levels differ by at most 2. Rows run to Width and columns to
// Height; swapping them would miss cells on a map that is not square.
bool AllGentle(const TXTerrainData& d) {
  for (int32_t r = 0; r < d.Width(); ++r)
    for (int32_t c = 0; c < d.Height(); ++c)
      if (!IsGentleCell(d.GetCorners(r, c))) return false;
  return true;
}

// Runs first in this file: no sample has been taken yet in the process.
TEST(HeightBrushes, FlattenUsesTheProgramWideSample) {
  auto d = Flat(8, 8);
  d->SetAllHeights(2.0f);
  // Brush position (0, 0) is vertex (4, 4) here. With the third argument true the stored sample is
  // used and not the height under the brush, so 2.0 turns into 0.
  d->Flatten(0, 0, true, 1, false);
  EXPECT_EQ(d->GetHeight(4, 4), 0.0f) << "no sample yet: 0";
  EXPECT_EQ(d->GetHeight(5, 5), 0.0f);
  EXPECT_EQ(d->GetHeight(6, 4), 2.0f);
  d->SetHeight(0, 0, 7.5f);
  // With false a new sample is taken first: (-4, -4) is vertex (0, 0), so 7.5 is stored, and the
  // other grid below gets it although it never held that height.
  d->Flatten(-4, -4, false, 0, false);
  auto other = Flat(8, 8);
  other->Flatten(1, 1, true, 1, true);
  EXPECT_EQ(other->GetHeight(5, 5), 7.5f) << "the sample is shared by every grid";
  EXPECT_EQ(other->GetHeight(6, 5), 7.5f);
  EXPECT_EQ(other->GetHeight(6, 6), 0.0f) << "outside the circle";
}

TEST(HalfGrid, SpansCoordsAndSteps) {
  const struct {
    int32_t A, R, First, Last;
  } spans[] = {{5, 0, 5, 6}, {4, 0, 3, 4}, {5, 1, 3, 8}, {4, 1, 1, 6}, {4, 2, 1, 6}, {4, 3, -1, 8}, {0, 0, -1, 0}};
  // Points 2k - 1 and 2k share vertex k, so 5 gives 5..6 and 4 gives 3..4. A radius widens the
  // span by two points a side at a time: radius 1 turns 3..4 into 1..6, radius 2 adds nothing
  // more, radius 3 reaches -1..8. The span is not cut at the grid, so callers must expect negative
  // points.
  for (const auto& s : spans) {
    int32_t first = 0, last = 0;
    VertexSpan(s.A, s.R, first, last);
    EXPECT_EQ(first, s.First) << s.A << " r" << s.R;
    EXPECT_EQ(last, s.Last) << s.A << " r" << s.R;
  }
  EXPECT_EQ(HalfGridCoord(5), 6.0f);
  EXPECT_EQ(HalfGridCoord(4), 3.0f);
  const int32_t steps[] = {-2, -1, 0, 1, 2, 0};
  for (uint8_t m = 0; m < 6; ++m) EXPECT_EQ(LevelModeStep(m), steps[m]) << int(m);
  TXTerrainBrush brush{};
  InitTerrainBrush(brush);
  const uint8_t expected[8] = {255, 255, 255, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&brush, expected, 8), 0);
  auto d = Flat(3, 2);
  EXPECT_TRUE(d->IsHalfGridPoint(5, 3));
  EXPECT_FALSE(d->IsHalfGridPoint(6, 0));
  EXPECT_TRUE(d->IsBrushVertex(-1, 1));
  EXPECT_FALSE(d->IsBrushVertex(2, 0));
}

// The lift is 1 - d*d / (2*R*R) of the full amount, d being the distance from the centre. For
// radius 2 the divisor is 8: offset (2, 0) gives 1 - 4/8 = 0.5, (1, 1) gives 0.75, and (2, 1) in
// the square gives 1 - 5/8 = 0.375. The circle leaves (2, 1) out because 5 is above 4. Radius 0
// lifts the centre alone, where the formula would divide by zero.
TEST(HeightBrushes, RaiseByFallsOffWithTheSquaredDistance) {
  struct TCase {
    int32_t R;
    bool Square;
    int32_t I, J;  // offset from the centre
    float Height;
  };
  const TCase cases[] = {
      {0, false, 0, 0, 1.0f},  {0, false, 1, 0, 0.0f},   {2, false, 0, 0, 1.0f},  {2, false, 2, 0, 0.5f},
      {2, false, 0, -2, 0.5f}, {2, false, 1, 1, 0.75f},  {2, false, 2, 1, 0.0f},  {2, true, 2, 1, 0.375f},
      {2, true, 2, 2, 0.0f},   {2, true, -2, -2, 0.0f}, {2, false, 3, 0, 0.0f},
  };
  for (const TCase& c : cases) {
    auto d = Flat(8, 8);
    TTerrainEvents ev;
    ev.Attach(*d);
    d->RaiseBy(0, 0, 1.0f, c.R, c.Square);
    EXPECT_FLOAT_EQ(d->GetHeight(4 + c.I, 4 + c.J), c.Height) << "r" << c.R << " sq" << c.Square << " " << c.I << "," << c.J;
    if (c.R == 0) {
      EXPECT_EQ(ev.Cells.size(), 1u);
    }
  }
  auto d = Flat(8, 8);
  d->Lower(4, 4, 0.5f, 1, true);
  EXPECT_FLOAT_EQ(d->GetHeight(8, 8), -0.5f);
  EXPECT_FLOAT_EQ(d->GetHeight(7, 8), -0.25f);
  EXPECT_FLOAT_EQ(d->GetHeight(7, 7), 0.0f) << "the square's corner";
  EXPECT_EQ(d->GetHeight(9, 9), 0.0f) << "beyond the grid";
}

TEST(HeightBrushes, SmoothVertexAveragesEffectiveNeighbours) {
  auto d = Flat(8, 8);
  d->SetHeight(4, 4, 4.0f);
  d->SmoothVertex(0, 0);
  EXPECT_FLOAT_EQ(d->GetHeight(4, 4), 2.0f);
  // A level under a neighbour counts: vertex (3, 4) is lifted by corner cell (3, 8 - 4).
  d->SetHeight(4, 4, 0.0f);
  d->SetCorners(3, 4, CornerLevels(2, 0, 0, 0));
  // The neighbour's height is 0 but its level 2 counts, with a weight of one eighth: 2 / 8 = 0.25.
  // The vertex's own height weighs one half, as the 4 that became 2 above shows.
  d->SmoothVertex(0, 0);
  EXPECT_FLOAT_EQ(d->GetHeight(4, 4), 0.25f);
}

TEST(HeightBrushes, RandomizeRunsTruncatedQuarterPlusOneSmoothingPairs) {
  const struct {
    float Amplitude;
    size_t Events;  // 9 heights set, then 9 per Smooth
  } cases[] = {{3.0f, 9 + 2 * 9}, {4.0f, 9 + 4 * 9}, {8.5f, 9 + 6 * 9}, {-3.0f, 9 + 2 * 9}, {-4.0f, 9}};
  // The amplitude is quartered, cut towards zero and raised by one to get the pairs of Smooth: 8.5
  // gives 2 + 1 = 3 pairs, so 6 passes of 9 events follow the first 9. -3 is cut to 0 and still
  // gives one pair; -4 gives -1 + 1 = 0, so no smoothing.
  for (const auto& c : cases) {
    auto d = Flat(8, 8);
    TTerrainEvents ev;
    ev.Attach(*d);
    SetRandSeed(99);
    d->Randomize(0, 0, c.Amplitude, 1, false);
    EXPECT_EQ(ev.Cells.size(), c.Events) << c.Amplitude;
  }
  auto d = Flat(8, 8);
  SetRandSeed(99);
  // No smoothing follows an amplitude of -4, so the raw random heights can be read: they lie
  // within half the amplitude on either side of 0.
  d->Randomize(0, 0, -4.0f, 1, false);
  for (int i = 3; i <= 5; ++i)
    for (int j = 3; j <= 5; ++j) {
      EXPECT_LE(std::fabs(d->GetHeight(i, j)), 2.0f);
      EXPECT_NE(d->GetHeight(i, j), 0.0f);
    }
}

TEST(HeightBrushes, RandomHeightsFollowTheSeed) {
  auto a = Flat(24, 16), b = Flat(24, 16), c = Flat(24, 16);
  SetRandSeed(5);
  a->GenerateRandomHeights();
  SetRandSeed(5);
  b->GenerateRandomHeights();
  SetRandSeed(6);
  c->GenerateRandomHeights();
  bool same = true, differs = false;
  for (int r = 0; r <= 24; ++r)
    for (int col = 0; col <= 16; ++col) {
      same = same && a->GetHeight(r, col) == b->GetHeight(r, col);
      differs = differs || a->GetHeight(r, col) != c->GetHeight(r, col);
    }
  EXPECT_TRUE(same);
  EXPECT_TRUE(differs);
}

// RaiseLevelTo returns how many rings around the vertex it had to adjust to keep the cells gentle.
// It also returns 0 when it refuses, so the empty notice list is what proves a refusal.
TEST(Levels, RaiseLevelToFixesRingsUntilEveryCellIsGentle) {
  auto d = Flat(16, 16);
  TTerrainEvents ev;
  ev.Attach(*d);
  EXPECT_EQ(d->RaiseLevelTo(LevelOp(16, 16, 0)), 0) << "towards the current level";
  EXPECT_TRUE(ev.Cells.empty());
  TXTerrainEditOp wrong = LevelOp(16, 16, 3);
  wrong.CliffSet = -1;
  EXPECT_EQ(d->RaiseLevelTo(wrong), 0);
  EXPECT_TRUE(ev.Cells.empty());

  // Levels 1 and 2 leave gentle cells; the third step makes the cells at the vertex steep and the
  // first ring rises by one.
  EXPECT_EQ(d->RaiseLevelTo(LevelOp(16, 16, 3)), 1);
  EXPECT_TRUE(AllGentle(*d));
  const int32_t at[4][2] = {{15, 15}, {15, 16}, {16, 15}, {16, 16}};
  for (const auto& p : at) EXPECT_EQ(d->PointLevel(p[0], p[1]), 3);
  EXPECT_EQ(d->PointLevel(18, 16), 1);
  EXPECT_EQ(d->PointLevel(14, 14), 1);
  EXPECT_EQ(d->PointLevel(20, 16), 0);
  EXPECT_TRUE(d->GetCorners(8, 8).Changed);
  // At level 6 the first ring needs at least 4 and the second 2, which lets the third stay at 0:
  // two rings.
  EXPECT_EQ(d->RaiseLevelTo(LevelOp(16, 16, 6)), 2);
  EXPECT_TRUE(AllGentle(*d));
  // Lowering back.
  TXTerrainEditOp down = LevelOp(16, 16, 0);
  EXPECT_GE(d->RaiseLevelTo(down), 0);
  EXPECT_EQ(d->PointLevel(16, 16), 0);
  EXPECT_TRUE(AllGentle(*d));
}

TEST(Levels, RingsStopAtTheGridAroundASteepStoredCell) {
  auto d = Flat(12, 12);
  // A stored cell beside the brush that no raising can make gentle.
  d->SetCorners(4, 4, CornerLevels(9, 0, 0, 0));
  // From vertex (6, 6) the rings leave the grid on every side at ring 7.
  EXPECT_EQ(d->RaiseLevelTo(LevelOp(12, 12, 3)), 6);
  EXPECT_EQ(d->PointLevel(12, 12), 3);
  // The stored cell is still steep and keeps its 9, so the rings cannot end by making it gentle;
  // leaving the grid is what ends them.
  EXPECT_EQ(MaxCornerLevel(d->GetCorners(4, 4)), 9);
  EXPECT_FALSE(IsGentleCell(d->GetCorners(4, 4)));
}

TEST(Levels, BrushesOfRadiusThreeEndAtEveryEdge) {
  const struct {
    int32_t X, Y;
  } points[] = {{0, 0}, {19, 0}, {0, 15}, {19, 15}, {10, 0}, {0, 8}, {19, 8}, {10, 15}, {1, 1}, {18, 14}};
  // The three edits run on one grid, so each starts from the levels the one before left: 0 to 4, 4
  // to -3, then water over ground at -2.
  for (const auto& p : points)
    for (bool steep : {false, true}) {
      auto d = Flat(10, 8);
      if (steep) d->SetCorners(4, 4, CornerLevels(0, 8, 0, -7));
      TXTerrainEditOp up = LevelOp(p.X, p.Y, 4, 3);
      EXPECT_GE(d->RaiseLevelArea(up), 3);
      EXPECT_EQ(d->PointLevel(p.X, p.Y), 4) << p.X << "," << p.Y;
      TXTerrainEditOp down = LevelOp(p.X, p.Y, -3, 3);
      down.LevelMode = 0;
      EXPECT_GE(d->RaiseLevelArea(down), 3);
      EXPECT_EQ(d->PointLevel(p.X, p.Y), -3);
      TXTerrainEditOp water = LevelOp(p.X, p.Y, 1, 3);
      water.Kind = 2;
      water.LevelMode = 0;
      water.GroundLevel = -2;
      d->PaintWater(water);
      EXPECT_EQ(d->PointLevel(p.X, p.Y), -2);
      EXPECT_GE(d->GetCorners(p.X / 2, p.Y / 2).WaterKind, 0);
      if (!steep) {
        EXPECT_TRUE(AllGentle(*d));
      }
    }
}

TEST(Water, PaintWaterLeavesTheSurfaceByTheLevelMode) {
  const struct {
    uint8_t Mode;
    int8_t Surface;
  } cases[] = {{0, -1}, {1, -2}};
  // Value is the kind of water. The ground is dug to -2; mode 0 leaves the surface one level above
  // it at -1, mode 1 level with it.
  for (const auto& c : cases) {
    auto d = Flat(8, 8);
    TXTerrainEditOp op = LevelOp(8, 8, 1, 0);
    op.Kind = 2;
    op.LevelMode = c.Mode;
    op.GroundLevel = -2;
    d->PaintWater(op);
    EXPECT_EQ(d->PointLevel(8, 8), -2);
    const int32_t cells[4][2] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};
    for (const auto& cell : cells) {
      const TXCornerRecord k = d->GetCorners(cell[0], cell[1]);
      EXPECT_EQ(k.WaterKind, 1) << int(c.Mode);
      EXPECT_EQ(k.WaterLevel, c.Surface) << int(c.Mode);
    }
    EXPECT_EQ(d->GetCorners(2, 3).WaterKind, -1);
  }
  // The reach reported covers every cell the digging changed, not only the last point's rings.
  auto dug = Flat(16, 16);
  TXTerrainEditOp wide = LevelOp(16, 16, 0, 1);
  wide.Kind = 2;
  wide.LevelMode = 1;
  wide.GroundLevel = -3;
  const int32_t reach = dug->PaintWater(wide);
  // Cells 7 and 8 share the brush's vertex: distances count from that pair.
  auto away = [](int a) { return a >= 8 ? a - 8 : 7 - a; };
  int32_t farthest = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      if (MinCornerLevel(dug->GetCorners(r, c)) < 0) farthest = std::max({farthest, away(r), away(c)});
  // Points 13..18 are dug to -3, so the next vertex out must sink to at least -1 for its cells to
  // be gentle. That brings in cells 5 and 10, each two away from the pair 7 and 8.
  EXPECT_EQ(reach, farthest);
  EXPECT_GT(reach, 1);

  // Records of the wrong kind or mode, or with negative fields, do nothing.
  auto d = Flat(8, 8);
  TTerrainEvents ev;
  ev.Attach(*d);
  TXTerrainEditOp op = LevelOp(8, 8, 1, 2);
  op.Kind = 2;
  op.LevelMode = 3;
  // A refused water or tile record returns its own radius, 2, and a refused ramp 0. The number
  // alone does not mark a refusal, so the empty notice list is the real check.
  EXPECT_EQ(d->PaintWater(op), 2);
  op.LevelMode = 0;
  op.Value = -1;
  EXPECT_EQ(d->PaintWater(op), 2);
  op.Kind = 1;
  EXPECT_EQ(d->PaintTiles(op), 2);
  EXPECT_EQ(d->PaintRamp(op), 0);
  EXPECT_TRUE(ev.Cells.empty());
}

TEST(Water, DryWaterShoreAndLoweringUnderWater) {
  auto d = Flat(4, 4);
  auto wet = [&](int r, int c, TXCornerRecord k, int8_t level) {
    k.WaterKind = 0;
    k.WaterLevel = level;
    d->SetCorners(r, c, k);
  };
  wet(0, 0, CornerLevels(1, 1, 2, 1), 0);
  wet(0, 1, CornerLevels(0, 1, 1, 1), 0);
  // The lowest sub-corner here, 1, stands above water at 0, so the cell dries. The next cell has a
  // sub-corner at 0, level with the water, and stays wet.
  d->DropDryWater(0, 0);
  d->DropDryWater(0, 1);
  EXPECT_EQ(d->GetCorners(0, 0).WaterKind, -1) << "lowest sub-corner above the water";
  EXPECT_EQ(d->GetCorners(0, 0).Changed, 1);
  EXPECT_EQ(d->GetCorners(0, 1).WaterKind, 0);

  // Sub-corners above the water lift their vertices (column mirrored) to at least 0.
  d->SetAllHeights(-2.0f);
  wet(1, 1, CornerLevels(1, 0, 0, 0), 0);
  // Cell column 1 mirrors to vertex column 4 - 1 = 3, so sub-corner 0 lifts vertex (1, 3) from -2
  // to 0. The other three are not above the water and leave their vertices alone.
  d->ClampShore(1, 1);
  EXPECT_EQ(d->GetHeight(1, 3), 0.0f);
  EXPECT_EQ(d->GetHeight(1, 2), -2.0f);
  EXPECT_EQ(d->GetHeight(2, 3), -2.0f);
  EXPECT_EQ(d->GetCorners(1, 1).Changed, 1);

  // Lowering under water of that level or above is refused; raising never is.
  EXPECT_FALSE(d->CanChangeLevel(3, 3, 0, 1));
  // The third argument is the target level and the fourth a level mode: 0 and 1 step down, 3 steps
  // up. Point 3 lies in cell 1 with water at 0, so lowering to 1 is allowed and to 0 is not; point
  // 7 lies in dry cell 3.
  EXPECT_FALSE(d->CanChangeLevel(3, 3, -1, 0));
  EXPECT_TRUE(d->CanChangeLevel(3, 3, 1, 1));
  EXPECT_TRUE(d->CanChangeLevel(3, 3, -1, 3));
  EXPECT_TRUE(d->CanChangeLevel(7, 7, -1, 1));
}

TEST(Water, ShoreUpRaisesADryLowPointAboveTheWater) {
  auto d = Flat(8, 8);
  d->SetWater(8, 8, 0, 2);
  EXPECT_EQ(d->ShoreUp(8, 8, 1), 0);
  EXPECT_EQ(d->PointLevel(8, 8), 0) << "every cell holds water at the highest level";
  TXCornerRecord k = d->GetCorners(4, 4);
  // Drying one of the four cells around the point is enough: it then rises to 1, one above the
  // water at 0. ShoreUp returns 0 in each case here, so the level has to be read.
  k.WaterKind = -1;
  d->SetCorners(4, 4, k);
  EXPECT_EQ(d->ShoreUp(8, 8, 1), 0);
  EXPECT_EQ(d->PointLevel(8, 8), 1);
  EXPECT_EQ(d->GetCorners(4, 4).CliffSet, 1);
  EXPECT_EQ(d->ShoreUp(-1, 8, 1), 0);
  EXPECT_EQ(d->ShoreUp(2, 2, 1), 0) << "no water around";
}

TEST(Tiles, SetTileCodeAtVertexTouchesTheCellsAroundIt) {
  auto d = Flat(4, 4);
  TTerrainEvents ev;
  ev.Attach(*d);
  d->SetTileCodeAtVertex(0, 0, 9);
  ASSERT_EQ(ev.Cells.size(), 1u);
  EXPECT_EQ(ev.Cells[0], std::make_pair(0, 0));
  EXPECT_EQ(d->GetTile(0, 0).TileCodes[0], 9);
  EXPECT_EQ(d->GetTile(0, 0).TileCodes[1], 0);
  ev.Reset();
  // The sub-corner index is twice the row offset plus the column offset of the vertex in the cell:
  // seen from cell (1, 2), vertex (2, 3) is 2 + 1 = 3.
  d->SetTileCodeAtVertex(2, 3, 5);
  EXPECT_EQ(ev.Cells.size(), 4u);
  EXPECT_EQ(d->GetTile(2, 3).TileCodes[0], 5);
  EXPECT_EQ(d->GetTile(2, 2).TileCodes[1], 5);
  EXPECT_EQ(d->GetTile(1, 3).TileCodes[2], 5);
  EXPECT_EQ(d->GetTile(1, 2).TileCodes[3], 5);
  EXPECT_EQ(d->GetTile(2, 2).TileCodes[0], 0);
}

TEST(Tiles, PaintTilesHonoursSlopeLimits) {
  TXTerrainEditOp op;
  op.X = 5;
  op.Y = 5;
  op.Value = 7;
  // The four sub-corners at vertex (3, 3).
  auto painted = [](const TXTerrainData& d) {
    return d.GetTile(2, 2).TileCodes[3] == 7 && d.GetTile(2, 3).TileCodes[2] == 7 && d.GetTile(3, 2).TileCodes[1] == 7 &&
           d.GetTile(3, 3).TileCodes[0] == 7;
  };
  auto d = Flat(8, 8);
  EXPECT_EQ(d->PaintTiles(op), 0);
  EXPECT_TRUE(painted(*d));
  EXPECT_EQ(d->GetTile(3, 3).TileCodes[1], 0);

  auto flat = Flat(8, 8);
  op.MinSlopeRows = 30.0f;
  flat->PaintTiles(op);
  EXPECT_FALSE(painted(*flat)) << "a flat map is below the limit";
  auto steep = Flat(8, 8);
  // A ridge of height 2 along row 3 slopes to both neighbouring rows by atan(2 / 1), about 63.4
  // degrees, above the limit of 30.
  for (int c = 0; c <= 8; ++c) steep->SetHeight(3, c, 2.0f);
  steep->PaintTiles(op);
  EXPECT_TRUE(painted(*steep));

  const struct {
    int32_t Row, Col, Step;
    bool Cols;
    float Degrees;
  } slopes[] = {{2, 3, 1, false, 63.434949f}, {3, 3, -1, false, 63.434949f}, {4, 3, 1, false, 0.0f},
                {7, 7, 1, false, 0.0f},       {3, 3, 1, true, 0.0f},        {0, 0, -1, true, 0.0f}};
  // The angle has no sign: the step up to the ridge and the step down from it both give 63.4.
  // Along the ridge, and for a step off the grid from (0, 0), it is 0.
  for (const auto& s : slopes) {
    const float a = s.Cols ? steep->SlopeAngleCols(s.Row, s.Col, s.Step) : steep->SlopeAngleRows(s.Row, s.Col, s.Step);
    EXPECT_NEAR(a, s.Degrees, 1e-4) << s.Row << "," << s.Col;
  }
}

TEST(Colours, PaintColorModes) {
  const TVector4f grey{0.5f, 0.5f, 0.5f, 1.0f};
  const struct {
    uint8_t Mode;
    float Once, Twice;
  } cases[] = {{0, 1.0f, 1.0f}, {1, 0.5f, 0.5f}, {2, 0.5f, 0.0f}, {3, 0.5f, 0.25f}, {4, 1.0f, 1.0f}, {5, 1.0f, 1.0f}};
  // Tiles start white. Mode 1 sets the grey, 2 subtracts it (1 - 0.5 - 0.5 = 0) and 3 multiplies
  // by it (0.5 * 0.5 = 0.25); the second pass tells these three apart.
  for (const auto& c : cases) {
    auto d = Flat(8, 8);
    d->PaintColor(5, 5, 1.0f, false, grey, c.Mode, true, 0);
    EXPECT_FLOAT_EQ(d->GetTileColor(3, 3).X, c.Once) << int(c.Mode);
    d->PaintColor(5, 5, 1.0f, false, grey, c.Mode, true, 0);
    const TVector4f t = d->GetTileColor(3, 3);
    EXPECT_FLOAT_EQ(t.Y, c.Twice) << int(c.Mode);
    EXPECT_EQ(t.W, 1.0f);
    EXPECT_EQ(d->GetTileColor(2, 2).X, 1.0f);
  }
  // A soft brush paints its centre fully and leaves the rim of the circle as it was.
  auto d = Flat(8, 8);
  d->PaintColor(8, 8, 1.0f, true, grey, 1, true, 1);
  EXPECT_FLOAT_EQ(d->GetTileColor(4, 4).X, 0.5f);
  EXPECT_FLOAT_EQ(d->GetTileColor(5, 4).X, 1.0f);
  EXPECT_FLOAT_EQ(d->GetTileColor(3, 3).X, 1.0f) << "outside the circle";
}

TEST(Ramps, PaintRampMarksTheSpanOfALoneRaisedCorner) {
  auto d = Flat(8, 8);
  d->SetLevel(8, 8, 1, 0);
  TXTerrainEditOp op = LevelOp(8, 8, 0);
  op.Kind = 3;
  op.CliffSet = 2;
  // The corner is one level above the ground around it, which makes it a ramp. The loop below
  // looks one point past the span on each side to see that the marks end there.
  EXPECT_EQ(d->PaintRamp(op), 2);
  // The radius-1 span of point 8 is 5 .. 10 on each axis.
  for (int x = 4; x <= 11; ++x)
    for (int y = 4; y <= 11; ++y) {
      const bool inside = x >= 5 && x <= 10 && y >= 5 && y <= 10;
      EXPECT_EQ(d->GetCorners(x / 2, y / 2).Ramps[(x & 1) * 2 + (y & 1)], inside ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(d->GetCorners(2, 2).CliffSet, 2);
  auto flat = Flat(8, 8);
  // The return value is 2 here too, though the cell gets no mark, so the flags have to be counted.
  EXPECT_EQ(flat->PaintRamp(op), 2);
  EXPECT_EQ(CountRampMatches(flat->GetCorners(4, 4), 1), 0) << "a point not one level up is no ramp";
}

TEST(Ramps, SeamsNeighbourAndRampHeight) {
  auto d = Flat(4, 4);
  auto ramps = [&](int r, int c, uint8_t a, uint8_t b, uint8_t e, uint8_t f) {
    TXCornerRecord k = d->GetCorners(r, c);
    k.Ramps[0] = a;
    k.Ramps[1] = b;
    k.Ramps[2] = e;
    k.Ramps[3] = f;
    d->SetCorners(r, c, k);
  };
  const struct {
    uint8_t Own[4], Neighbour[4];
    bool Seam;
    int32_t NbRow, NbCol;
  } cases[] = {
      {{1, 1, 0, 0}, {1, 1, 0, 0}, true, 1, 2},   // flags along the first row: neighbour in the next column
      {{1, 1, 0, 0}, {0, 1, 0, 0}, true, 1, 2},   // the neighbour has fewer; its flag is in the cell
      {{1, 1, 0, 0}, {0, 0, 1, 0}, false, 1, 2},  //
      {{1, 0, 0, 1}, {1, 1, 1, 1}, false, 1, 2},  // diagonal flags
      {{1, 0, 0, 0}, {1, 1, 1, 1}, false, 1, 2},  // one flag
      {{1, 0, 1, 0}, {1, 0, 1, 0}, true, 2, 1},   // flags down the first column: next row
  };
  // Each pass overwrites cell (1, 1) and clears the neighbour at its end; a flag left over from
  // one case could make a seam in the next.
  for (const auto& c : cases) {
    ramps(1, 1, c.Own[0], c.Own[1], c.Own[2], c.Own[3]);
    ramps(c.NbRow, c.NbCol, c.Neighbour[0], c.Neighbour[1], c.Neighbour[2], c.Neighbour[3]);
    int32_t r0 = -1, c0 = -1, r1 = -1, c1 = -1;
    EXPECT_EQ(d->FindSeam(1, 1, r0, c0, r1, c1), c.Seam);
    if (c.Seam) {
      EXPECT_EQ(r1, c.NbRow);
      EXPECT_EQ(c1, c.NbCol);
      EXPECT_EQ(r0, 1);
    }
    ramps(c.NbRow, c.NbCol, 0, 0, 0, 0);
  }

  // A ramp sub-corner at the lowest level beside a cell one level up lies half a level higher.
  auto e = Flat(4, 4);
  TXCornerRecord k = e->GetCorners(2, 2);
  k.Ramps[0] = 1;
  e->SetCorners(2, 2, k);
  EXPECT_EQ(e->EffectiveHeight(2, 2), 0.0f);
  // Sub-corner 2 of cell (1, 2) sits at the same vertex as sub-corner 0 of cell (2, 2); being one
  // level up, it lifts the ramp to 0.5.
  e->SetCorners(1, 2, CornerLevels(0, 0, 1, 0));
  EXPECT_EQ(e->EffectiveHeight(2, 2), 0.5f);
  EXPECT_EQ(e->MinLevelAround(4, 4), 0);
  // The same sub-corner of a neighbour, one level up and a ramp, makes a ramp neighbour.
  TXCornerRecord n = CornerLevels(1, 0, 0, 0);
  n.Ramps[0] = 1;
  e->SetCorners(2, 3, n);
  EXPECT_EQ(e->HasRampNeighbour(4, 4), 1);
  EXPECT_EQ(e->HasRampNeighbour(4, 5), 0);
}

}  // namespace
