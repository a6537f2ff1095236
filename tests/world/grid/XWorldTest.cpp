#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "XGridFixtures.h"
#include "world/XWorldServices.h"
#include "world/grid/XWorld.h"

using namespace kvr;
using namespace kvr::test;

namespace {

TEST(WorldCells, ConversionsUseFloorAndIntegerDivisions) {
  struct TCase {
    int32_t Rows, Columns;
    float X, Z;
    int32_t Column, Row;
  };
  const TCase cases[] = {
      {8, 8, -0.01f, 0.0f, 3, 4}, {8, 8, 0.0f, -0.01f, 4, 3}, {8, 8, 0.49f, 0.5f, 4, 5},
      {6, 10, 0.0f, 0.0f, 5, 3},  {6, 10, -2.5f, -1.5f, 0, 0}, {8, 8, -5.0f, 9.0f, -6, 22},
  };
  for (const TCase& c : cases) {
    TXWorld world(c.Rows, c.Columns);
    const TXCellPoint cell = world.WorldToCell({c.X, 7.0f, c.Z});
    EXPECT_EQ(cell.X, c.Column) << c.X;
    EXPECT_EQ(cell.Y, c.Row) << c.Z;
  }
  TXWorld world(8, 8);
  // Points far off or not numbers lie off the grid on every side.
  for (const float far : {1e12f, -1e12f, -1073741824.5f, std::nanf("")}) {
    const TXCellPoint c = world.WorldToCell({far, 0, 1});
    const TXCellPoint r = world.WorldToCell({1, 0, far});
    EXPECT_FALSE(world.Contains(c.Y, c.X)) << far;
    EXPECT_FALSE(world.Contains(r.Y, r.X)) << far;
    EXPECT_EQ(c.Y, 6);
    EXPECT_EQ(r.X, 6);
  }
  EXPECT_FLOAT_EQ(world.CellToWorld(0, 4).X, 0.25f);
  EXPECT_FLOAT_EQ(world.CellToWorld(3, 0).Z, -0.25f);
  // Exact inverses when the sides are multiples of 4.
  TXWorld big(12, 20);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 20; ++c) EXPECT_EQ(big.WorldToCell(big.CellToWorld(r, c)), (TXCellPoint{c, r}));
}

TEST(WorldCells, OperationsOutsideTheGridAreIgnored) {
  TXWorld world(16, 20);
  const int32_t bad[][2] = {{-1, 0}, {0, -1}, {16, 0}, {0, 20}, {16, 20}, {-100000, 5}};
  for (const auto& b : bad) {
    world.SetCellCode(b[0], b[1], 7);
    EXPECT_EQ(world.GetCell(b[0], b[1]), nullptr);
    EXPECT_EQ(world.GetCellCode(b[0], b[1]), 0);
  }
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 20; ++c) ASSERT_EQ(world.GetCellCode(r, c), 0);
}

TEST(WorldCells, BlockObstructedFollowsCodesAndStandingInterfaces) {
  TXWorld world(40, 40);
  EXPECT_FALSE(world.GetBlockObstructed(3, 3));
  world.SetCellCode(3, 3, 2);
  EXPECT_TRUE(world.GetBlockObstructed(15, 15));
  EXPECT_FALSE(world.GetBlockObstructed(16, 3));
  world.SetCellCode(3, 3, 0);
  EXPECT_FALSE(world.GetBlockObstructed(3, 3));
  // An interface makes its block obstructed unless the cell is always free.
  TTestMover m(world, 1, 1, 10);
  m.Interface.Stand(20, 20);
  EXPECT_TRUE(world.GetBlockObstructed(20, 20));
  m.Interface.Unstand();
  EXPECT_FALSE(world.GetBlockObstructed(20, 20));
  world.SetCellCode(20, 20, 1);
  m.Interface.Stand(20, 20);
  world.UpdateBlockFlags();
  EXPECT_FALSE(world.GetBlockObstructed(20, 20));
  // Blocks cover the partial blocks at the edges too (40 is not a multiple of 16).
  world.SetCellCode(39, 39, 3);
  EXPECT_TRUE(world.GetBlockObstructed(39, 39));
  EXPECT_TRUE(world.BlockHasObstacle(2, 2));
}

TEST(WorldCells, CodeOneIsFreeForEveryPriorityAndFreesItsSearchRecordAtOnce) {
  TXWorld world(8, 8);
  world.MainSearch().Cell(2, 2).Cost = XSearchBlocked;
  TTestMover other(world, 1, 1, 1000);
  other.Interface.Stand(2, 2);
  world.SetCellCode(2, 2, 1);
  EXPECT_EQ(world.MainSearch().Cell(2, 2).Cost, XSearchFree);
  for (int32_t p : {-5, 0, 1, 90, 100000}) {
    world.DefaultInterface().SetPriority(p);
    EXPECT_TRUE(world.DefaultInterface().IsCellFree(2, 2)) << p;
  }
}

TEST(WorldCells, ResetSearchCellsTouchesOnlyCellsInsideTheGrid) {
  for (const auto& size : {std::pair{4, 9}, std::pair{9, 4}}) {
    TXWorld world(size.first, size.second);
    world.SetCellCode(size.first - 1, size.second - 1, 2);
    TXPathSearchContext& ctx = world.MainSearch();
    for (int32_t r = 0; r < ctx.Rows(); ++r)
      for (int32_t c = 0; c < ctx.Columns(); ++c) ctx.Cell(r, c).Cost = 5;
    world.ResetSearchCells(-3, 50, -3, 50);
    for (int32_t r = 0; r < ctx.Rows(); ++r)
      for (int32_t c = 0; c < ctx.Columns(); ++c) {
        const int32_t want = (r == world.Height() || c == world.Width()) ? 5
                             : (r == size.first - 1 && c == size.second - 1) ? XSearchBlocked
                                                                              : XSearchFree;
        EXPECT_EQ(ctx.Cell(r, c).Cost, want) << r << "," << c;
      }
  }
}

// ---- Count pyramids -------------------------------------------------------------------------------

// Recount from scratch: a cell is blocked for P when its code is not 1 and either the code or the
// priority of an interface standing on it is at least P.
void ExpectPyramidsMatchRecount(const TXWorld& world) {
  for (int32_t t = 0; t < world.QuadTreeCount(); ++t) {
    const TXQuadTree& tree = world.QuadTree(t);
    for (size_t k = 0; k < tree.Levels.size(); ++k) {
      const TXQuadTreeLevel& level = tree.Levels[k];
      std::vector<int32_t> want(level.Counts.size(), 0);
      for (int32_t r = 0; r < world.Height(); ++r)
        for (int32_t c = 0; c < world.Width(); ++c) {
          const TXCell& cell = *world.GetCell(r, c);
          bool blocked = cell.Code != 1 && cell.Code >= tree.Priority;
          for (const TXCollisionInterface* i : cell.Interfaces)
            blocked = blocked || (cell.Code != 1 && i->Priority() >= tree.Priority);
          if (blocked) ++want[size_t(r >> (k + 1)) * level.Columns + size_t(c >> (k + 1))];
        }
      ASSERT_EQ(level.Counts, want) << "tree " << t << " level " << k;
    }
  }
}

TEST(WorldPyramids, LevelsFollowTheGridSize) {
  TXWorld world(0, 0);
  const int32_t tree = world.AddQuadTree(90);
  EXPECT_TRUE(world.QuadTree(tree).Levels.empty());
  world.SetSize(20, 33);  // ceil(log2(33)) = 6 levels
  const TXQuadTree& q = world.QuadTree(tree);
  ASSERT_EQ(q.Levels.size(), 6u);
  EXPECT_EQ(q.Levels[0].Rows, 10);
  EXPECT_EQ(q.Levels[0].Columns, 17);
  EXPECT_EQ(q.Levels[5].Rows, 1);
  EXPECT_EQ(q.Levels[5].Columns, 1);
  EXPECT_TRUE(world.QuadTreesStale);
}

TEST(WorldPyramids, ACodeEqualToTheTreePriorityCountsAsAChange) {
  TXWorld world(8, 8);
  const int32_t t90 = world.AddQuadTree(90);
  const int32_t t70 = world.AddQuadTree(70);
  world.SetCellCode(1, 1, 90);  // (90 - 90) * (0 - 90) = 0: the 90 tree moves
  EXPECT_EQ(world.QuadTree(t90).Levels[0].At(0, 0), 1);
  EXPECT_EQ(world.QuadTree(t70).Levels[0].At(0, 0), 1);
  world.SetCellCode(1, 1, 80);  // both old and new above 70: the 70 tree is left alone
  EXPECT_EQ(world.QuadTree(t90).Levels[0].At(0, 0), 0);
  EXPECT_EQ(world.QuadTree(t70).Levels[0].At(0, 0), 1);
  ExpectPyramidsMatchRecount(world);
}

TEST(WorldPyramids, IncrementalCountsEqualARecountAfterRandomChanges) {
  TXWorld world(40, 36);
  world.AddQuadTree(90);
  world.AddQuadTree(70);
  world.AddQuadTree(3);
  std::mt19937 rng(1234);
  std::vector<std::unique_ptr<TTestMover>> movers;
  const int32_t priorities[] = {0, 3, 50, 70, 90, 120};
  for (int32_t i = 0; i < 12; ++i) {
    movers.push_back(std::make_unique<TTestMover>(world, 1 + i % 3, 1 + i % 4, priorities[i % 6]));
    movers.back()->Interface.NullPriority = (i % 4 == 0) ? 70 : 0;
    movers.back()->Interface.TransformMaskOptions = (i % 2) ? tmoRotate : 0;
    movers.back()->Interface.Rotate = 45 * i;
  }
  const int32_t codes[] = {0, 1, 2, 3, 5, 69, 70, 71, 90, 91, 200, -4};
  for (int32_t step = 0; step < 10000; ++step) {
    const int32_t op = int32_t(rng() % 3);
    TXCollisionInterface& intf = movers[rng() % movers.size()]->Interface;
    if (op == 0)
      world.SetCellCode(int32_t(rng() % 40), int32_t(rng() % 36), codes[rng() % 12]);
    else if (op == 1)
      intf.Stand(int32_t(rng() % 36), int32_t(rng() % 40));
    else
      intf.Unstand();
    if (step % 2500 == 0) ExpectPyramidsMatchRecount(world);
  }
  ExpectPyramidsMatchRecount(world);
  // Bulk mode: no increments, one rebuild.
  world.UpdateQuadTrees = false;
  for (int32_t i = 0; i < 200; ++i) world.SetCellCode(int32_t(rng() % 40), int32_t(rng() % 36), codes[rng() % 12]);
  world.UpdateQuadTrees = true;
  world.RebuildQuadTrees();
  EXPECT_FALSE(world.QuadTreesStale);
  ExpectPyramidsMatchRecount(world);
}

// A load sets the whole grid at once: the same cells, block flags, freed search records and
// pyramids as setting the codes one by one, on a fresh grid and over one that held codes.
TEST(WorldPyramids, SettingEveryCodeAtOnceEqualsSettingThemOneByOne) {
  const int32_t rows = 40, columns = 36;
  const int32_t codes[] = {0, 0, 0, 1, 2, 3, 5, 69, 70, 71, 90, 200, -4};
  std::mt19937 rng(77);
  auto randomCodes = [&] {
    std::vector<int32_t> grid(size_t(rows) * columns);
    for (int32_t& code : grid) code = codes[rng() % 13];
    return grid;
  };
  const std::vector<int32_t> before = randomCodes(), after = randomCodes();
  for (const bool overOld : {false, true}) {
    TXWorld single(rows, columns), bulk(rows, columns);
    for (TXWorld* world : {&single, &bulk}) {
      world->AddQuadTree(90);
      world->AddQuadTree(3);
      if (overOld)
        for (int32_t r = 0; r < rows; ++r)
          for (int32_t c = 0; c < columns; ++c) world->SetCellCode(r, c, before[size_t(r) * columns + c]);
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) single.SetCellCode(r, c, after[size_t(r) * columns + c]);
    bulk.SetCellCodes(after.data());
    for (int32_t r = 0; r <= rows; ++r)
      for (int32_t c = 0; c <= columns; ++c) {
        ASSERT_EQ(bulk.GetCellCode(r, c), single.GetCellCode(r, c)) << r << "," << c;
        ASSERT_EQ(bulk.GetBlockObstructed(r, c), single.GetBlockObstructed(r, c)) << r << "," << c;
        ASSERT_EQ(bulk.MainSearch().Cell(r, c).Cost, single.MainSearch().Cell(r, c).Cost) << r << "," << c;
      }
    for (int32_t t = 0; t < 2; ++t)
      for (size_t k = 0; k < single.QuadTree(t).Levels.size(); ++k)
        EXPECT_EQ(bulk.QuadTree(t).Levels[k].Counts, single.QuadTree(t).Levels[k].Counts) << t << " " << k;
    ExpectPyramidsMatchRecount(bulk);
  }
}

// ---- Terrain-derived codes ------------------------------------------------------------------------

// A terrain of R x C cells whose height field rises by `Rise` per vertex east of column `From`;
// angles of 30 degrees and more give tag 5, flat ground tag 0. Tile blocks named "rock" give 7.
class TRampTerrain : public TXWorldTerrainSource {
 public:
  int32_t Rows = 4, Columns = 5, From = 2;
  float Rise = 1.0f;
  std::vector<std::string> Tiles;  // "r" marks a rock tile per terrain cell, row-major
  float GetHeight(int32_t x, int32_t) const override {
    const int32_t j = x + GetHeightFieldWidth() / 2;
    return j > From ? float(j - From) * Rise : 0.0f;
  }
  int32_t GetHeightFieldWidth() const override { return Columns + 1; }
  int32_t GetHeightFieldHeight() const override { return Rows + 1; }
  int32_t GetTerrainRows() const override { return Rows; }
  int32_t GetTerrainColumns() const override { return Columns; }
  void GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const override {
    const bool rock = !Tiles.empty() && Tiles[size_t(row)][size_t(column)] == 'r';
    for (int32_t k = 0; k < 4; ++k) names[k] = (rock && k == 3) ? "rock" : "grass";
  }
  int32_t GetAngleTag(float a) const override { return a >= 30.0f ? 5 : 0; }
  bool IsAngleTag(int32_t code) const override { return code == 5; }
  int32_t GetTileTag(const std::string& name) const override { return name == "rock" ? 7 : 0; }
};

TEST(WorldTerrain, SlopeAndTilePassesGiveTheExpectedCodes) {
  TRampTerrain terrain;
  terrain.Tiles = {".....", ".r...", "...r.", "....."};
  TXWorld world(8, 10);
  world.SetCellCode(0, 9, 3);  // painted, not an angle tag: survives
  world.UpdateTerrainData(&terrain);
  // Both triangles of terrain column 2 reach the rising vertex at column 3 (45 degrees). Rock
  // tiles only fill cells left at 0.
  const std::vector<std::string> want = {
      "....555553",
      "....555555",
      "....555555",
      "...7555555",
      "....555555",
      "....555555",
      "....555555",
      "....555555",
  };
  EXPECT_EQ(Codes(world), want);
  EXPECT_TRUE(world.QuadTreesStale);
  // Flattening the terrain re-tags angle cells and keeps the painted code; the rock tiles left
  // alone in flat ground are isolated obstacles that smoothing removes.
  terrain.Rise = 0.0f;
  world.UpdateTerrainData(&terrain);
  const std::vector<std::string> flat = {
      ".........3", "..........", "..........", "..........",
      "..........", "..........", "..........", "..........",
  };
  EXPECT_EQ(Codes(world), flat);
  world.UpdateTerrainData(nullptr);
  EXPECT_EQ(Codes(world), flat);
}

TEST(WorldTerrain, SmoothingTidiesTheInteriorOnly) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Before, After;
  };
  const TCase cases[] = {
      {"isolated obstacles go, the border stays",
       {"#.......", "........", "...#....", "........", "........", "........", "........", "......##"},
       {"#.......", "........", "........", "........", "........", "........", "........", "......##"}},
      {"a diagonal gap is closed",
       {"........", "........", "..#.....", "...#....", "........", "........", "........", "........"},
       {"........", "........", "..##....", "..##....", "........", "........", "........", "........"}},
      {"a notch with three walls is filled, a hole with four is not",
       {"........", "..###...", "..#.....", "..###...", "........", "..###...", "..#.#...", "..###..."},
       {"........", "..###...", "..###...", "..###...", "........", "..###...", "..#.#...", "..###..."}},
      {"filling around a code-1 cell never overwrites it",
       {"........", "........", "..#.#...", "..#1#...", "..#.#...", "...#....", "........", "........"},
       {"........", "........", "..###...", "..#1#...", "..###...", "..##....", "........", "........"}},
  };
  for (const TCase& c : cases) {
    TRampTerrain terrain;
    terrain.Rows = 4;
    terrain.Columns = 4;
    TXWorld world(8, 8);
    Paint(world, c.Before);
    world.SmoothCollision(&terrain);
    EXPECT_EQ(Codes(world), c.After) << c.Name;
  }
}

}  // namespace
