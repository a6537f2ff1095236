// A large grid's read copies its rows on several threads: every height, tile and corner record
// must still be the stream's, in its place, at any size (rows split unevenly, one row, no rows).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TerrainFixtures.h"
#include "core/rtl/RtlStream.h"
#include "terrain/XTerrainData.h"

using namespace kvr;
using namespace kvr::test;

namespace {

TEST(TerrainStreamRows, EveryRecordOfALargeGridComesFromItsPlaceInTheStream) {
  std::mt19937 rng(7);
  struct TSize {
    int32_t Width, Height;
  };
  // Below and above the size read by threads; rows that four ranges split unevenly; one row of
  // many cells; rows of no cells; no rows.
  for (const TSize size : {TSize{20, 30}, TSize{256, 256}, TSize{301, 259}, TSize{1, 70000}, TSize{70000, 0},
                           TSize{0, 40}})
    for (const bool oldForm : {false, true}) {
      const int32_t W = size.Width, H = size.Height;
      const std::string what = std::to_string(W) + "x" + std::to_string(H) + (oldForm ? " old form" : "");
      // Each height and each record field tells its own index.
      std::vector<float> heights(size_t(W + 1) * size_t(H + 1));
      for (size_t i = 0; i < heights.size(); ++i) heights[i] = float(i) * 0.5f - 1000.0f;
      std::vector<TCellBytes> cells(size_t(W) * size_t(H));
      for (size_t i = 0; i < cells.size(); ++i) {
        TCellBytes& c = cells[i];
        for (int k = 0; k < 4; ++k) c.Codes[k] = uint8_t(i + size_t(k) * 7);
        c.Variant = uint8_t(i >> 8);
        for (int k = 0; k < 3; ++k) c.Padding[k] = uint8_t(rng());
        for (int k = 0; k < 4; ++k) c.Color[k] = float(i % 1000) / 1000.0f + float(k);
        for (int k = 0; k < 4; ++k) c.Levels[k] = int8_t(int(i >> (2 * k)) % 5 - 2);
        for (int k = 0; k < 4; ++k) c.Ramps[k] = uint8_t((i >> k) & 1);
        c.CliffSet = int8_t(i % 7) - 1;
        c.CliffVariant = uint8_t(i >> 16);
        c.WaterKind = int8_t(i % 3) - 1;
        c.WaterLevel = int8_t(i % 11);
        c.Changed = 0;
      }
      TXTerrainData d;
      // A grid that held other records at another size before.
      d.Resize(9, 9);
      for (int32_t r = 0; r <= 9; ++r)
        for (int32_t c = 0; c <= 9; ++c) d.SetHeight(r, c, 5.0f);
      const std::string bytes = TerrainStreamBytes(W, H, heights, cells, oldForm);
      TStringStream in(bytes);
      d.ReadFromStream(in, oldForm);
      EXPECT_EQ(in.Position(), int64_t(bytes.size())) << what;
      ASSERT_EQ(d.Width(), W) << what;
      ASSERT_EQ(d.Height(), H) << what;
      for (int32_t r = 0; r <= W; ++r)
        for (int32_t c = 0; c <= H; ++c)
          ASSERT_EQ(d.GetHeight(r, c), heights[size_t(r) * size_t(H + 1) + size_t(c)]) << what << " " << r << "," << c;
      for (int32_t r = 0; r < W; ++r)
        for (int32_t c = 0; c < H; ++c) {
          const TCellBytes& cell = cells[size_t(r) * size_t(H) + size_t(c)];
          TXTileRecord tile = TileOf(cell);
          if (oldForm) {
            tile = DefaultTileRecord();
            std::memcpy(tile.TileCodes, cell.Codes, 4);
            tile.TileVariant = cell.Variant;
          }
          TXCornerRecord corners = CornersOf(cell);
          corners.Changed = 1;
          ASSERT_TRUE(SameTile(d.GetTile(r, c), tile)) << what << " " << r << "," << c;
          ASSERT_TRUE(SameCorners(d.GetCorners(r, c), corners)) << what << " " << r << "," << c;
        }
    }
}

}  // namespace
