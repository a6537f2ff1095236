// The height field's cell queries without GL: tile layers, the tile blocks under a point, ramp
// points and heights, the sector grid and its invalidation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRCustomObjects.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"

using namespace kvr;

namespace {

constexpr int32_t W = 32, H = 32;

// Blocks 0 .. 7 of the terrain set: a tile block library read from a file, its blocks entered in
// the set in the library's order.
class HeightFieldCells : public ::testing::Test {
protected:
  void SetUp() override {
    TKVRParserEx doc;
    auto block = [&](const std::string& name, const std::string& scheme, const std::string& type) {
      TKVRParserStruct* s = doc.AddSection(nullptr);
      s->WriteString("TileBlockName", name);
      s->WriteString("TileScheme", scheme);
      s->WriteString("TileType", type);
      s->WriteString("TileXOffset", "0.01");
      s->WriteString("TileYOffset", "0.02");
    };
    for (int i = 0; i < 8; ++i) block("Single" + std::to_string(i), "tsSingle", "ttUsual");
    block("Double", "tsDouble", "ttExtended");
    block("Double2", "tsDouble", "ttExtended");
    block("Triple", "tsTriple", "ttUsual");
    TStringStream file;
    doc.SaveToStream(&file);
    file.SetPosition(0);
    Blocks.LoadFromStream(&file, false);
    Set.NULLTileBlock = Blocks.NULLTileBlock();
    for (int32_t i = 0; i < Blocks.Count(); ++i) {
      Blocks.GetBlock(i)->SetLibMatIndex(100 + i);
      Set.AddEntry(Blocks.GetBlock(i), nullptr);
    }
    Data.Resize(W, H);
    Field.SetTerrainData(&Data);
    Field.SetTerrainSet(&Set);
  }
  // Cell (column, row) with the four corner codes (k = 2 dx + dz) and the variant.
  void Paint(int32_t column, int32_t row, std::array<uint8_t, 4> codes, uint8_t variant) {
    TXTileRecord r = Data.GetTile(column, row);
    std::copy(codes.begin(), codes.end(), r.TileCodes);
    r.TileVariant = variant;
    Data.SetTile(column, row, r);
  }
  // Cell (5, 5) lifted by one level, cell (4, 5) a ramp up to it at its corners 2 and 3; the ramp
  // cell's record.
  TXCornerRecord LiftWithRamp() {
    TXCornerRecord high = Data.GetCorners(5, 5);
    for (int8_t& l : high.Levels) l = 1;
    high.Ramps[0] = high.Ramps[1] = 1;
    Data.SetCorners(5, 5, high);
    TXCornerRecord ramp = Data.GetCorners(4, 5);
    ramp.Ramps[0] = 1;
    Data.SetCorners(4, 5, ramp);
    return ramp;
  }
  // The tile event for cell (column, row): its corner (x0, y1).
  uint8_t Layers(int32_t column, int32_t row) {
    uint8_t count = 99;
    Field.BuildCellTiles(count, float(column - W / 2), float(H / 2 - row));
    return count;
  }
  void ExpectPoints(const std::array<TTexPoint, 4>& got, const std::array<TTexPoint, 4>& want) {
    for (size_t n = 0; n < 4; ++n) {
      EXPECT_NEAR(got[n].S, want[n].S, 1e-6) << "position " << n;
      EXPECT_NEAR(got[n].T, want[n].T, 1e-6) << "position " << n;
    }
  }

  TXTileBlockLibrary Blocks;
  TXTerrainSet Set;
  TXTerrainData Data;
  TXHeightField Field;
};

TEST_F(HeightFieldCells, OneTileIsOneFullLayer) {
  Paint(3, 5, {1, 1, 1, 1}, 1);
  ASSERT_EQ(Layers(3, 5), 1);
  const TXCellTileLayer& l = Field.Layers()[0];
  EXPECT_EQ(l.MaterialIndex, 101);
  EXPECT_EQ(l.Flag, 0);
  // Mask 15 with an odd variant on a 4 x 4 usual atlas: tile 15 at (192, 192) of 256 x 256, V flipped.
  ExpectPoints(l.Tex, {{{0.75f, 0.25f}, {1, 0.25f}, {1, 0}, {0.75f, 0}}});
}

TEST_F(HeightFieldCells, TwoSingleTilesSmallerFullLargerMasked) {
  Paint(3, 5, {5, 5, 2, 2}, 0);  // corners 0 and 1 tile 5, corners 2 and 3 tile 2
  ASSERT_EQ(Layers(3, 5), 2);
  EXPECT_EQ(Field.Layers()[0].MaterialIndex, 102);
  // Mask 15 with an even variant: tile 0.
  ExpectPoints(Field.Layers()[0].Tex, {{{0, 1}, {0.25f, 1}, {0.25f, 0.75f}, {0, 0.75f}}});
  EXPECT_EQ(Field.Layers()[1].MaterialIndex, 105);
  // Mask 8 + 2 = 10 gives atlas tile (10 mod 4) * 4 + 10 div 4 = 10: (128, 128).
  ExpectPoints(Field.Layers()[1].Tex, {{{0.5f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.25f}, {0.5f, 0.25f}}});
}

TEST_F(HeightFieldCells, DoubleTilesRepeatAndMask) {
  Paint(3, 5, {8, 8, 9, 8}, 3);
  ASSERT_EQ(Layers(3, 5), 2);
  const TXCellTileLayer& first = Field.Layers()[0];
  EXPECT_EQ(first.MaterialIndex, 108);
  // The colour repeats every 8 cells: cell column 3, lattice row 27 -> (192, 192) of 512 x 512, mirrored.
  ExpectPoints(first.Tex, {{{0.375f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.375f}, {0.375f, 0.375f}}});
  // Mask 0 and an odd variant: alpha cell 16 at (256, 0) of 512 x 256, inset by the offsets, rotated by 2.
  ExpectPoints(first.Mask, {{{0.615f, 0.77f}, {0.51f, 0.77f}, {0.51f, 0.98f}, {0.615f, 0.98f}}});
  const TXCellTileLayer& second = Field.Layers()[1];
  EXPECT_EQ(second.MaterialIndex, 109);
  // Corner 2 alone: mask 4, mirrored to 8 + 16 = 24 for the odd variant: (384, 0), no inset.
  ExpectPoints(second.Mask, {{{0.875f, 0.75f}, {0.75f, 0.75f}, {0.75f, 1}, {0.875f, 1}}});
}

TEST_F(HeightFieldCells, OtherSchemesAndCliffs) {
  Paint(3, 5, {10, 10, 10, 10}, 0);
  EXPECT_EQ(Layers(3, 5), 0) << "tsTriple draws nothing";
  EXPECT_EQ(Layers(W, 0), 0) << "outside the grid";

  // A cliff block on cell (4, 5): the corners of cell (3, 5) on its vertices take its cliff set.
  TKVRProxyObject master, proxy;
  proxy.SetMasterObject(&master);
  Paint(3, 5, {1, 1, 1, 1}, 0);
  TXCornerRecord corners = Data.GetCorners(4, 5);
  corners.CliffSet = 6;
  Data.SetCorners(4, 5, corners);
  Data.SetCliffProxy(4, 5, &proxy);
  ASSERT_EQ(Layers(3, 5), 2);
  EXPECT_EQ(Field.Layers()[0].MaterialIndex, 101);
  EXPECT_EQ(Field.Layers()[1].MaterialIndex, 106);
  EXPECT_EQ(Layers(4, 5), 0) << "the cliff block draws its own cell";
}

TEST_F(HeightFieldCells, TileBlocksUnderAPoint) {
  Field.PrepareSectors();
  Paint(0, 7, {4, 2, 2, 4}, 0);
  // World x -16 is the first column; z = 7 - 16 + 0.5 lies in row 7.
  EXPECT_EQ(Field.GetTileBlockAt(-16, -8.5f), Blocks.GetBlock(2)) << "a tie goes to the smaller index";
  EXPECT_EQ(Field.GetTileBlockAt(-16.01f, -8.5f), nullptr);
  EXPECT_EQ(Field.GetTileBlockAt(16, 0), nullptr);
  EXPECT_EQ(Field.GetCornerTileBlockAt(-16, -8.9f), Blocks.GetBlock(4)) << "corner 0";
  EXPECT_EQ(Field.GetCornerTileBlockAt(-15.9f, -8.4f), Blocks.GetBlock(2)) << "corner 1: z past half";
  EXPECT_EQ(Field.GetCornerTileBlockAt(-15.4f, -8.9f), Blocks.GetBlock(2)) << "corner 2: x past half";
  EXPECT_EQ(Field.GetCornerTileBlockAt(-15.4f, -8.4f), Blocks.GetBlock(4)) << "corner 3";
  // The answer is cached until a change around the cell.
  TXTileRecord r = Data.GetTile(0, 7);
  r.TileCodes[1] = 4;
  std::function<void(TXTerrainData*, int32_t, int32_t)> quiet;
  std::swap(quiet, Data.OnCellChanged);
  Data.SetTile(0, 7, r);
  EXPECT_EQ(Field.GetTileBlockAt(-16, -8.5f), Blocks.GetBlock(2)) << "not told: still the cached answer";
  std::swap(quiet, Data.OnCellChanged);
  Data.SetTile(0, 7, r);
  EXPECT_EQ(Field.GetTileBlockAt(-16, -8.5f), Blocks.GetBlock(4));
  TKVRProxyObject water;
  Data.SetWaterProxy(0, 7, &water);
  EXPECT_EQ(Field.GetTileBlockAt(-16, -8.5f), nullptr);
  EXPECT_EQ(Field.GetCornerTileBlockAt(-16, -8.5f), nullptr);
}

TEST_F(HeightFieldCells, RampPointsAndHeights) {
  Field.PrepareSectors();
  TXCornerRecord ramp = LiftWithRamp();
  // Point (8, 10) is corner 0 of cell (4, 5); its neighbour two points on, (10, 10), is level 1 and a ramp.
  EXPECT_TRUE(Field.IsRampPoint(8, 10));
  EXPECT_FALSE(Field.IsRampPoint(9, 10)) << "the higher neighbour's corner there is no ramp";
  EXPECT_FALSE(Field.IsRampPoint(8, 11)) << "a ramp above, but no ramp flag of its own";
  EXPECT_FALSE(Field.IsRampPoint(-1, 0));
  EXPECT_FALSE(Field.IsRampPoint(2 * W, 0));
  // Cached: a change nobody reports keeps the answers, 0 included.
  std::function<void(TXTerrainData*, int32_t, int32_t)> quiet;
  std::swap(quiet, Data.OnCellChanged);
  ramp.Ramps[1] = 1;
  ramp.Ramps[0] = 0;
  Data.SetCorners(4, 5, ramp);
  EXPECT_TRUE(Field.IsRampPoint(8, 10));
  EXPECT_FALSE(Field.IsRampPoint(8, 11));
  std::swap(quiet, Data.OnCellChanged);
  Data.SetCorners(4, 5, ramp);
  EXPECT_FALSE(Field.IsRampPoint(8, 10));
  EXPECT_TRUE(Field.IsRampPoint(8, 11));

  // Heights: vertex (i, j) at local (i - 16, j - 16) plus the level of corner 0 of the cell below
  // it in local y: cell (5, 5) for the point (-11, 11).
  Data.SetHeight(5, 27, 2.5f);
  EXPECT_FLOAT_EQ(Field.GetCliffHeightAt(-11, 11), 3.5f);
  Data.SetHeight(4, 27, 1.25f);
  EXPECT_FLOAT_EQ(Field.GetCliffHeightAt(-12, 11), 1.25f);
  // Local y 10.5 samples the ramp point (8, 11) of cell (4, 5) at vertex row 26: half a level up.
  Data.SetHeight(4, 26, 0.75f);
  EXPECT_FLOAT_EQ(Field.GetCliffHeightAt(-12, 10.5f), 0.75f + 0.5f);
  TVector4f color{};
  TTexPoint tex{7, 7};
  float z = 0;
  Data.SetTileColor(4, 5, {0.5f, 0.25f, 1, 1});
  Field.TerrainGetHeight(-12, 11, z, color, tex);
  EXPECT_FLOAT_EQ(color[1], 1) << "white without a colour mode";
  EXPECT_FLOAT_EQ(tex.S, 7) << "the texture point is left alone";
  Field.SetColorMode(hfcmDiffuse);
  Field.TerrainGetHeight(-12, 11, z, color, tex);
  EXPECT_FLOAT_EQ(color[1], 0.25f);
}

TEST_F(HeightFieldCells, SectorGridAndInvalidation) {
  TXTerrainData big;
  big.Resize(64, 40);
  Field.SetTerrainData(&big);
  EXPECT_FALSE(Field.IsReady());
  Field.PrepareSectors();
  EXPECT_TRUE(Field.IsReady());
  ASSERT_EQ(Field.ColumnCount(), 4);
  ASSERT_EQ(Field.RowCount(), 2) << "the last 8 rows make no whole sector";
  std::vector<std::pair<float, float>> told;
  Field.OnCellChanged = [&](float y, float x) { told.emplace_back(y, x); };
  Field.InvalidateAround(16, 16);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FLOAT_EQ(told[0].first, -4);
  EXPECT_FLOAT_EQ(told[0].second, -16);
  Field.SetTerrainData(&Data);
  EXPECT_FALSE(Field.IsReady()) << "a new grid drops the sectors";
}

// A point's change marks the sectors of its 3 x 3 neighbours, in the cell rows and in the height
// grid's rows alike; points on sector borders, the grid's edges and beyond it.
TEST_F(HeightFieldCells, InvalidationMarksTheSectorsAroundAPoint) {
  TXTerrainData big;
  big.Resize(64, 40);
  Field.SetTerrainData(&big);
  Field.PrepareSectors();
  const int32_t columns = Field.ColumnCount(), rows = Field.RowCount(), h = big.Height(), s = TXHeightField::cSectorSize;
  for (const int32_t x : {-2, -1, 0, 1, 15, 16, 17, 31, 32, 47, 63, 64, 65})
    for (const int32_t z : {-1, 0, 1, 7, 15, 16, 17, 23, 24, 31, 32, 39, 40, 41}) {
      for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r) Field.RebuildSector(c, r);
      Field.InvalidateAround(x, z);
      std::vector<bool> want(size_t(columns * rows), false);
      auto mark = [&](int32_t px, int32_t pz) {
        const int32_t c = px / s, r = pz / s;
        if (c >= 0 && r >= 0 && c < columns && r < rows) want[size_t(c * rows + r)] = true;
      };
      for (int32_t dx = -1; dx <= 1; ++dx)
        for (int32_t dz = -1; dz <= 1; ++dz) {
          mark(x + dx, z + dz);
          mark(x + dx, h - (z + dz));
        }
      for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r)
          EXPECT_EQ(Field.SectorDirty(c, r), want[size_t(c * rows + r)]) << "point " << x << ", " << z << " sector " << c << ", " << r;
    }
  Field.SetTerrainData(&Data);
}

// A batch of grid changes dirties the same sectors, resets the same cached answers and tells the
// map the same cells (each once) as the same changes told one by one.
TEST_F(HeightFieldCells, ABatchOfChangesMarksAndTellsWhatTheChangesOneByOneDo) {
  TXTerrainData big;
  big.Resize(64, 40);
  Field.SetTerrainData(&big);
  Field.PrepareSectors();
  const int32_t columns = Field.ColumnCount(), rows = Field.RowCount();
  struct TCase {
    const char* Name;
    std::vector<std::pair<int32_t, int32_t>> Corners, Heights;  // (row, col) of cells and of vertices
  };
  const TCase cases[] = {
      {"one cell", {{20, 9}}, {}},
      {"cells on sector borders, twice", {{15, 16}, {16, 15}, {15, 16}, {0, 0}, {63, 39}}, {}},
      {"vertices on the grid's edges", {}, {{0, 0}, {64, 40}, {32, 40}, {64, 17}}},
      {"a row of cells and vertices", {{7, 0}, {7, 1}, {7, 2}, {7, 3}}, {{8, 24}, {8, 25}}},
  };
  using TTold = std::set<std::pair<int32_t, int32_t>>;
  auto run = [&](const TCase& c, bool batched, TTold& told) {
    for (int32_t col = 0; col < columns; ++col)
      for (int32_t row = 0; row < rows; ++row) Field.RebuildSector(col, row);
    Field.OnCellChanged = [&](float z, float x) { told.emplace(int32_t(std::floor(x)), int32_t(std::floor(z))); };
    Field.OnCellsChanged = nullptr;
    if (batched)
      Field.OnCellsChanged = [&](const TXChangedCells& cells) {
        cells.ForEachCentred([&](int32_t x, int32_t y) { told.emplace(x, y); });
      };
    {
      std::optional<TXTerrainData::TNoticeBatch> batch;
      if (batched) batch.emplace(big);
      int8_t level = 1;
      for (const auto& [row, col] : c.Corners) {
        TXCornerRecord r = big.GetCorners(row, col);
        r.Levels[0] = level++;
        big.SetCorners(row, col, r);
      }
      for (const auto& [row, col] : c.Heights) big.SetHeight(row, col, 0.5f);
      if (batched) {
        EXPECT_TRUE(told.empty()) << c.Name << ": nothing told before the batch closes";
        for (int32_t col = 0; col < columns; ++col)
          for (int32_t row = 0; row < rows; ++row) EXPECT_FALSE(Field.SectorDirty(col, row)) << c.Name;
      }
    }
    std::vector<bool> dirty;
    for (int32_t col = 0; col < columns; ++col)
      for (int32_t row = 0; row < rows; ++row) dirty.push_back(Field.SectorDirty(col, row));
    return dirty;
  };
  for (const TCase& c : cases) {
    TTold one, batch;
    const std::vector<bool> dirtyOne = run(c, false, one);
    EXPECT_TRUE(std::find(dirtyOne.begin(), dirtyOne.end(), true) != dirtyOne.end()) << c.Name;
    const std::vector<bool> dirtyBatch = run(c, true, batch);
    EXPECT_EQ(dirtyBatch, dirtyOne) << c.Name;
    EXPECT_EQ(batch, one) << c.Name;
  }
  Field.OnCellChanged = nullptr;
  Field.OnCellsChanged = nullptr;
  Field.SetTerrainData(&Data);
}

// A cached ramp answer goes when a batch holding the change closes, not before.
TEST_F(HeightFieldCells, ABatchResetsTheCachedRampAnswersWhenItCloses) {
  Field.PrepareSectors();
  TXCornerRecord ramp = LiftWithRamp();
  ASSERT_TRUE(Field.IsRampPoint(8, 10));
  {
    TXTerrainData::TNoticeBatch batch(Data);
    ramp.Ramps[0] = 0;
    ramp.Ramps[1] = 1;
    Data.SetCorners(4, 5, ramp);
    EXPECT_TRUE(Field.IsRampPoint(8, 10)) << "still the cached answer";
  }
  EXPECT_FALSE(Field.IsRampPoint(8, 10));
  EXPECT_TRUE(Field.IsRampPoint(8, 11));
}

// Without sectors (a map just read) the ramp answers are worked out each time; they are the ones
// the cache holds once the sectors are laid out.
TEST_F(HeightFieldCells, RampPointsWithoutSectorsAsWithThem) {
  TXCornerRecord high = Data.GetCorners(5, 5);
  for (int8_t& l : high.Levels) l = 1;
  high.Ramps[0] = high.Ramps[1] = 1;
  Data.SetCorners(5, 5, high);
  TXCornerRecord ramp = Data.GetCorners(4, 5);
  ramp.Ramps[0] = ramp.Ramps[3] = 1;
  Data.SetCorners(4, 5, ramp);
  std::vector<bool> before;
  for (int32_t a = 4; a < 16; ++a)
    for (int32_t b = 4; b < 16; ++b) before.push_back(Field.IsRampPoint(a, b));
  Field.PrepareSectors();
  size_t n = 0;
  for (int32_t a = 4; a < 16; ++a)
    for (int32_t b = 4; b < 16; ++b) EXPECT_EQ(Field.IsRampPoint(a, b), before[n++]) << a << ", " << b;
  EXPECT_TRUE(Field.IsRampPoint(8, 10));
}

}  // namespace
