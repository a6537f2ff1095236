// The terrain's paint tool without a driver: the ramp shapes, ramp flags cleared when they no
// longer fit, sampling the level, and which of the tile, cliff, ramp and water steps a brush runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/terrain/TerrainWorld.h"

using namespace kvr;

namespace {

// A flat 16 x 16 terrain with two terrain set entries sharing one cliff set.
class TerrainPaintTest : public ::testing::Test, public test::TTerrainWorld {
public:
  TerrainPaintTest() : TTerrainWorld(16, 2) {}
  // Half-grid point (a, b) gets the level and the ramp flag.
  void Point(int32_t a, int32_t b, int level, bool flag) {
    TXCornerRecord r = Data().GetCorners(a / 2, b / 2);
    const int k = (a & 1) * 2 + (b & 1);
    r.Levels[k] = int8_t(level);
    r.Ramps[k] = flag ? 1 : 0;
    r.Changed = 1;
    Data().SetCorners(a / 2, b / 2, r);
  }
  std::string BlockName(int32_t x, int32_t z) {
    TXCliffBlock* b = Block(x, z);
    return Data().GetCliffProxy(x, z) ? (b ? b->IDString : "?") : "";
  }
};

TEST_F(TerrainPaintTest, WideSideAndThreeRaisedRampsAreRampCorners) {
  struct TShape {
    const char* Name;
    void (*Build)(TerrainPaintTest&, bool complete);
  };
  const TShape shapes[] = {
      // The point (8, 8) one level above a 3 x 3 block of flagged corners on level 0 ahead of it.
      {"wide",
       [](TerrainPaintTest& t, bool complete) {
         for (int32_t i = 0; i <= 2; ++i)
           for (int32_t j = 0; j <= 2; ++j) t.Point(8 + 2 * i, 8 + 2 * j, i == 0 && j == 0 ? 1 : 0, complete || i + j < 4);
       }},
      // Cell (4, 4) raised along its corners 0 and 2; the ramp runs two cells down along z, with
      // the corners beside the point raised too.
      {"side",
       [](TerrainPaintTest& t, bool complete) {
         t.Point(8, 8, 1, true);
         t.Point(9, 8, 1, false);
         t.Point(6, 8, 1, false);
         t.Point(10, 8, 1, false);
         t.Point(8, 10, 0, true);
         t.Point(8, 12, 0, complete);
       }},
      // Three corners of cell (4, 4) one level up.
      {"three raised",
       [](TerrainPaintTest& t, bool complete) {
         t.Point(8, 8, 1, true);
         t.Point(8, 9, 1, false);
         t.Point(9, 8, complete ? 1 : 0, false);
       }},
  };
  for (const TShape& s : shapes) {
    Terrain.SetSize(16, 16);
    s.Build(*this, true);
    EXPECT_TRUE(Terrain.IsRampCorner(8, 8)) << s.Name;
    Point(8, 8, Terrain.GetCornerLevel(8, 8), false);
    EXPECT_FALSE(Terrain.IsRampCorner(8, 8)) << s.Name << ": an unflagged point";
    Terrain.SetSize(16, 16);
    s.Build(*this, false);
    EXPECT_FALSE(Terrain.IsRampCorner(8, 8)) << s.Name << ": one piece missing";
  }
  EXPECT_FALSE(Terrain.IsRampCorner(-1, 0));
}

TEST_F(TerrainPaintTest, PaintingALevelNearARampClearsFlagsThatNoLongerFit) {
  // Cell (4, 4) is a cliff "AABB" with all four ramp flags: a ramp piece without a block.
  for (int32_t a : {8, 9})
    for (int32_t b : {8, 9}) Point(a, b, b & 1, true);
  // A three-raised ramp at cell (10, 10) fits its shape.
  Point(20, 20, 1, true);
  Point(20, 21, 1, false);
  Point(21, 20, 1, false);
  Terrain.ClassifyAll();
  EXPECT_EQ(BlockName(4, 4), "");
  // A cliff level painted at cell (12, 12), within the ten cells that are checked again.
  TXTerrainPaintBrush brush;
  brush.cliffbrush = 0;
  brush.level = 1;
  Terrain.PaintTerrain(brush, true, 4, -4);
  EXPECT_EQ(Terrain.GetCornerLevel(24, 24), 1) << "the level is painted";
  // The raised corners' flags fit no ramp and are cleared; the low ones share their vertex with
  // unflagged corners and stay.
  EXPECT_EQ(Terrain.GetRampFlag(8, 9), 0);
  EXPECT_EQ(Terrain.GetRampFlag(9, 9), 0);
  EXPECT_EQ(Terrain.GetRampFlag(8, 8), 1);
  EXPECT_EQ(BlockName(4, 4), "AABB") << "back to the plain cliff";
  EXPECT_EQ(Terrain.GetRampFlag(20, 20), 1) << "the fitting ramp keeps its flag";
}

TEST_F(TerrainPaintTest, SamplingWritesTheLevelUnderThePointPlusTheStep) {
  Point(9, 6, 3, false);  // map point (-3.5, 5): half-grid (9, 6)
  struct TCase {
    uint8_t Apply;
    int Level;
  };
  for (const TCase& c : {TCase{2, 3}, TCase{0, 1}, TCase{1, 2}, TCase{4, 5}, TCase{7, 3}}) {
    TXTerrainPaintBrush brush;
    brush.cliffbrush = 0;
    brush.cliffapply = c.Apply;
    brush.level = -9;
    Terrain.PaintTerrain(brush, false, -3.5f, 5.0f);
    EXPECT_EQ(brush.level, c.Level) << int(c.Apply);
  }
  EXPECT_EQ(Terrain.GetCornerLevel(9, 6), 3) << "sampling changes nothing";
  TXTerrainPaintBrush outside;
  outside.level = -9;
  Terrain.PaintTerrain(outside, false, 40, 0);
  EXPECT_EQ(outside.level, -9);
}

TEST_F(TerrainPaintTest, ARampBrushRunsOnlyTheRampStep) {
  TXTerrainPaintBrush brush;
  brush.ramp = true;
  brush.tilebrush = 1;
  brush.cliffbrush = 0;
  brush.waterbrush = 0;
  brush.level = 2;
  brush.size = 2;
  Terrain.PaintTerrain(brush, true, 0, 0);
  for (int32_t x = 0; x < 16; ++x)
    for (int32_t z = 0; z < 16; ++z) {
      const TXCornerRecord r = Data().GetCorners(x, z);
      EXPECT_EQ(MaxCornerLevel(r), 0);
      EXPECT_LT(r.WaterKind, 0);
      EXPECT_EQ(Data().GetTile(x, z).TileCodes[0], 0);
    }
}

TEST_F(TerrainPaintTest, TilesArePaintedBeforeTheCliffLevel) {
  // Tiles only where the ground slopes by 10 degrees or more: the cliff the same stroke paints
  // does not exist yet when the tiles are laid, so the first stroke lays none.
  TXTerrainPaintBrush brush;
  brush.tilebrush = 1;
  brush.cliffbrush = 0;
  brush.level = 1;
  brush.size = 1;
  brush.MinSlopeRows = 10;
  auto tiles = [&] {
    int n = 0;
    for (int32_t x = 0; x < 16; ++x)
      for (int32_t z = 0; z < 16; ++z)
        for (uint8_t code : Data().GetTile(x, z).TileCodes) n += code == 1;
    return n;
  };
  Terrain.PaintTerrain(brush, true, 0, 0);
  EXPECT_EQ(Terrain.GetCornerLevel(16, 16), 1);
  EXPECT_EQ(tiles(), 0);
  Terrain.PaintTerrain(brush, true, 0, 0);
  EXPECT_GT(tiles(), 0) << "the second stroke finds the cliff";
  // Without a limit both steps paint at once.
  Terrain.SetSize(16, 16);
  brush.MinSlopeRows = 0;
  Terrain.PaintTerrain(brush, true, 0, 0);
  EXPECT_GT(tiles(), 0);
  EXPECT_EQ(Terrain.GetCornerLevel(16, 16), 1);
  EXPECT_NE(Data().GetCliffProxy(6, 7), nullptr) << "the cliff's cells are classified";
}

TEST_F(TerrainPaintTest, WaterIsDugFilledAndGetsItsProxies) {
  TXTerrainPaintBrush brush;
  brush.cliffbrush = 0;
  brush.waterbrush = 0;
  brush.level = -1;
  brush.cliffapply = 0;
  brush.size = 1;
  Terrain.PaintTerrain(brush, true, 0, 0);
  EXPECT_EQ(Terrain.GetCornerLevel(16, 16), -1);
  EXPECT_GE(Data().GetCorners(8, 8).WaterKind, 0);
  EXPECT_NE(Data().GetWaterProxy(8, 8), nullptr);
  EXPECT_GT(Terrain.GetWaterLevelAt(0, 0.5f, -99, -0.5f), -99);
}

}  // namespace
