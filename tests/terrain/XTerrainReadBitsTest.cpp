// The level and ramp bits a grid's read counts as it copies the records, and the ground queries of
// a terrain read for a map load (whose cliffs wait for the season pass), which take those bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "tests/terrain/TerrainWorld.h"

using namespace kvr;

namespace {

// One cell's corner record as a case draws it: levels and ramp flags by sub-corner.
struct TCellDraw {
  int32_t X, Z;
  std::array<int, 4> Levels, Ramps;
  int Water = -1;
};

void DrawCells(TXTerrainData& data, const std::vector<TCellDraw>& cells) {
  for (const TCellDraw& c : cells) {
    TXCornerRecord r = data.GetCorners(c.X, c.Z);
    for (size_t k = 0; k < 4; ++k) r.Levels[k] = int8_t(c.Levels[k]), r.Ramps[k] = uint8_t(c.Ramps[k]);
    r.WaterKind = int8_t(c.Water);
    data.SetCorners(c.X, c.Z, r);
  }
}

// The bits of a record as the queries read them, sub-corner by sub-corner.
uint8_t ModelBits(const TXCornerRecord& r) {
  bool ramp = false, level = false;
  for (int k = 0; k < 4; ++k) ramp = ramp || r.Ramps[k] != 0, level = level || r.Levels[k] != 0;
  return uint8_t((ramp ? 1 : 0) | (level ? 2 : 0));
}

struct TGridCase {
  const char* Name;
  int32_t Width, Height;
  std::vector<TCellDraw> Cells;
};

const std::vector<TGridCase>& GridCases() {
  static const std::vector<TGridCase> cases = {
      {"flat", 4, 3, {}},
      {"one level on each sub-corner", 4, 4,
       {{0, 0, {1, 0, 0, 0}, {0, 0, 0, 0}}, {1, 1, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {2, 2, {0, 0, 1, 0}, {0, 0, 0, 0}}, {3, 3, {0, 0, 0, -1}, {0, 0, 0, 0}}}},
      {"one ramp flag on each sub-corner", 5, 2,
       {{0, 1, {0, 0, 0, 0}, {1, 0, 0, 0}}, {1, 0, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {3, 1, {0, 0, 0, 0}, {0, 0, 1, 0}}, {4, 0, {0, 0, 0, 0}, {0, 0, 0, 1}}}},
      {"levels and ramps on one cell, the last cell, water alone", 3, 6,
       {{1, 2, {2, 3, 2, 3}, {1, 0, 1, 0}}, {2, 5, {0, 1, 0, 1}, {1, 1, 1, 1}}, {0, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, 1}}},
  };
  return cases;
}

std::string GridStream(const TGridCase& c, bool oldForm) {
  TXTerrainData data;
  data.Resize(c.Width, c.Height);
  DrawCells(data, c.Cells);
  TMemoryStream stream;
  data.WriteToStream(stream);
  std::string bytes(stream.View());
  if (!oldForm) return bytes;
  // The old form keeps the first 5 bytes of each 24-byte tile record.
  std::string old = bytes.substr(0, 8 + size_t(c.Width + 1) * size_t(c.Height + 1) * sizeof(float));
  for (size_t at = old.size(); at < bytes.size(); at += sizeof(TXTileRecord) + sizeof(TXCornerRecord))
    old += bytes.substr(at, 5) + bytes.substr(at + sizeof(TXTileRecord), sizeof(TXCornerRecord));
  return old;
}

TEST(TerrainReadBits, TheReadCountsEveryCellsBitsFromTheRecordsItCopied) {
  // One set of bits read into again and again, as a terrain keeps it from map to map: each read
  // leaves the bits of its own grid, whatever the last one left.
  TXReadCellBits bits;
  for (bool oldForm : {false, true})
    for (const TGridCase& c : GridCases()) {
      SCOPED_TRACE(std::string(c.Name) + (oldForm ? ", old form" : ""));
      const std::string bytes = GridStream(c, oldForm);
      TStringStream in(bytes);
      TXTerrainData data;
      data.ReadFromStream(in, oldForm, &bits);
      ASSERT_TRUE(bits.Read);
      EXPECT_EQ(bits.Edits, data.CornerEdits());
      ASSERT_EQ(bits.Bits.size(), size_t(c.Width) * size_t(c.Height));
      int64_t ramps = 0, levels = 0;
      for (int32_t x = 0; x < c.Width; ++x)
        for (int32_t z = 0; z < c.Height; ++z) {
          const uint8_t want = ModelBits(data.GetCorners(x, z));
          EXPECT_EQ(int(bits.Bits[size_t(x) * size_t(c.Height) + size_t(z)]), int(want)) << x << "," << z;
          ramps += want & 1;
          levels += want >> 1;
        }
      EXPECT_EQ(bits.Ramps, ramps);
      EXPECT_EQ(bits.Levels, levels);
      // The case draws at least as many cells with bits as it names with levels or ramps.
      if (!c.Cells.empty()) EXPECT_GT(ramps + levels, 0);
    }
}

TEST(TerrainReadBits, AReadThatFailsLeavesNoBitsToTake) {
  const TGridCase& c = GridCases()[1];
  const std::string bytes = GridStream(c, false);
  TXReadCellBits bits;
  TXTerrainData data;
  TStringStream in(bytes);
  data.ReadFromStream(in, false, &bits);
  ASSERT_TRUE(bits.Read);
  TStringStream cut(bytes.substr(0, bytes.size() - 1));
  EXPECT_THROW(data.ReadFromStream(cut, false, &bits), EReadError);
  EXPECT_FALSE(bits.Read);
}

// Heights asked at points spread over every cell (its corners' quarters and its edges), which tell
// a level or a ramp the bits leave out.
std::vector<float> GroundHeights(const TXTerrain& terrain, int32_t width, int32_t height) {
  std::vector<float> out;
  for (float x = -0.5f * float(width) + 0.125f; x < 0.5f * float(width); x += 0.25f)
    for (float y = -0.5f * float(height) + 0.125f; y < 0.5f * float(height); y += 0.25f) {
      out.push_back(terrain.GetInterpolatedHeight(x, y));
      out.push_back(terrain.GetHeightAt(x, y));
    }
  return out;
}

TEST(TerrainReadBits, AMapLoadsGroundQueriesAnswerAsAfterTheReadsOwnPass) {
  // Maps loaded one after the other into one terrain, as the map loads do (the cliffs waiting for
  // the season pass), against each map read into a terrain of its own by a read that classifies at
  // once. The maps differ in size, ramps, levels and water; the last has none of them.
  const std::vector<TGridCase>& maps = GridCases();
  const std::vector<size_t> order = {3, 1, 2, 3, 0};
  test::TTerrainWorld loaded(0);
  for (size_t step = 0; step < order.size(); ++step) {
    const TGridCase& c = maps[order[step]];
    SCOPED_TRACE("map " + std::to_string(step) + ": " + c.Name);
    test::TTerrainWorld drawn(0);
    drawn.Terrain.SetSize(c.Width, c.Height);
    DrawCells(drawn.Data(), c.Cells);
    // Raised vertices, so that the planes of neighbouring cells differ.
    for (int32_t v = 0; v <= std::min(c.Width, c.Height); ++v) drawn.Data().SetHeight(v, v, 0.5f * float(v));
    TMemoryStream stream;
    drawn.Terrain.SaveToStream(stream);

    test::TTerrainWorld alone(0);
    stream.SetPosition(0);
    alone.Terrain.LoadFromStream(stream, false);
    loaded.Terrain.WaitCliffProxiesForSeasonPass();
    stream.SetPosition(0);
    loaded.Terrain.LoadFromStream(stream, false);
    // In the window up to the season pass, and after it.
    EXPECT_EQ(GroundHeights(loaded.Terrain, c.Width, c.Height), GroundHeights(alone.Terrain, c.Width, c.Height));
    loaded.Terrain.EndCliffProxyWait(false);
    loaded.Terrain.ClassifyAll();
    EXPECT_EQ(GroundHeights(loaded.Terrain, c.Width, c.Height), GroundHeights(alone.Terrain, c.Width, c.Height));
  }
}

}  // namespace
