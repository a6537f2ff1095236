// A map load's season pass, which takes the quiet cells and turns found at the end of the grid's
// read: whatever changed in the grid between the read and the pass, the pass must leave every cell
// as it leaves the cells of a map read with that change already made.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "tests/terrain/TerrainWorld.h"

using namespace kvr;

namespace {

constexpr int32_t kSide = 64;

void Edit(TXTerrainData& data, int32_t x, int32_t z, const std::function<void(TXCornerRecord&)>& change) {
  TXCornerRecord r = data.GetCorners(x, z);
  change(r);
  data.SetCorners(x, z, r);
}

// A map with a lake, a raised block with ramps on its edge and a seam of ramp flags, far apart.
void DrawMap(TXTerrainData& data) {
  for (int32_t x = 10; x < 20; ++x)
    for (int32_t z = 30; z < 36; ++z) Edit(data, x, z, [](TXCornerRecord& r) { r.WaterKind = 0; });
  for (int32_t x = 40; x < 44; ++x)
    for (int32_t z = 10; z < 14; ++z)
      Edit(data, x, z, [](TXCornerRecord& r) { r.Levels[0] = r.Levels[1] = r.Levels[2] = r.Levels[3] = 1; });
  Edit(data, 44, 11, [](TXCornerRecord& r) { r.Levels[0] = r.Levels[2] = 1, r.Ramps[1] = r.Ramps[3] = 1; });
  Edit(data, 55, 7, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[1] = 1; });
  Edit(data, 56, 7, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[1] = 1; });
}

// Every cell's Changed byte, water proxy and its place, and cliff proxy with its block.
std::vector<std::string> CellStates(test::TTerrainWorld& world) {
  TXTerrainData& data = world.Data();
  std::vector<std::string> out;
  for (int32_t x = 0; x < data.Width(); ++x)
    for (int32_t z = 0; z < data.Height(); ++z) {
      std::string s = std::to_string(x) + "," + std::to_string(z) + " changed " +
                      std::to_string(int(data.GetCorners(x, z).Changed));
      if (TKVRBaseSceneObject* water = data.GetWaterProxy(x, z)) {
        const TVector4f& p = water->Position()->AsVector();
        s += " water " + std::to_string(p.X) + " " + std::to_string(p.Y) + " " + std::to_string(p.Z);
      }
      if (data.GetCliffProxy(x, z)) {
        TXCliffBlock* block = world.Block(x, z);
        s += " cliff " + (block ? block->IDString : std::string("without block"));
      }
      out.push_back(std::move(s));
    }
  return out;
}

struct TBetweenCase {
  const char* Name;
  // What changes in the grid after the read, before the season pass.
  std::function<void(TXTerrainData&)> Change;
};

// The map as a map file holds it: drawn, then changed.
void SaveMap(TMemoryStream& stream, const std::function<void(TXTerrainData&)>& change) {
  test::TTerrainWorld drawn(kSide);
  DrawMap(drawn.Data());
  change(drawn.Data());
  drawn.Terrain.SaveToStream(stream);
}

// A map load's read (the cliffs waiting for the season pass), the change, then the pass.
void LoadMap(test::TTerrainWorld& world, TMemoryStream& stream, const std::function<void(TXTerrainData&)>& change) {
  world.Terrain.Reset();
  world.Terrain.WaitCliffProxiesForSeasonPass();
  stream.SetPosition(0);
  world.Terrain.LoadFromStream(stream, false);
  change(world.Data());
  world.Terrain.EndCliffProxyWait(false);
  world.Terrain.ClassifyAll();
}

TEST(TerrainQuietAhead, TheSeasonPassAfterAChangeLeavesEveryCellAsIfTheMapHeldTheChange) {
  const auto none = [](TXTerrainData&) {};
  const std::vector<TBetweenCase> cases = {
      {"nothing", none},
      {"only Changed bytes", [](TXTerrainData& d) { d.SetChanged(50, 50, 0), d.SetChanged(12, 31, 0); }},
      {"water on a flat cell", [](TXTerrainData& d) { Edit(d, 50, 60, [](TXCornerRecord& r) { r.WaterKind = 0; }); }},
      {"a level on a flat cell", [](TXTerrainData& d) { Edit(d, 60, 50, [](TXCornerRecord& r) { r.Levels[2] = 1; }); }},
      {"ramp flags beside flat cells",
       [](TXTerrainData& d) { Edit(d, 40, 40, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[2] = 1; }); }},
      {"the lake drained", [](TXTerrainData& d) { Edit(d, 12, 32, [](TXCornerRecord& r) { r.WaterKind = -1; }); }},
  };
  TMemoryStream drawn;
  SaveMap(drawn, none);
  // One terrain for every load, as a project holds it from one map to the next.
  test::TTerrainWorld changed(0);
  for (const TBetweenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadMap(changed, drawn, c.Change);
    TMemoryStream held;
    SaveMap(held, c.Change);
    test::TTerrainWorld read(0);
    LoadMap(read, held, none);
    const std::vector<std::string> expected = CellStates(read), states = CellStates(changed);
    ASSERT_EQ(states.size(), expected.size());
    int32_t differing = 0;
    for (size_t i = 0; i < states.size() && differing < 8; ++i)
      if (states[i] != expected[i]) ++differing, ADD_FAILURE() << states[i] << " where the map held it " << expected[i];
    // The map's water and cliffs are there in both.
    EXPECT_NE(changed.Data().GetWaterProxy(15, 33), nullptr);
    EXPECT_NE(changed.Data().GetCliffProxy(44, 11), nullptr);
  }
}

// Whether a cell is quiet by the rule itself: flat and dry, and no cell of its column or the
// column before, in its row or the row before, with two ramp flags or more.
bool ModelQuiet(TXTerrainData& d, int32_t x, int32_t z) {
  const TXCornerRecord r = d.GetCorners(x, z);
  const bool flat = r.WaterKind < 0 && r.Levels[1] == r.Levels[0] && r.Levels[2] == r.Levels[0] &&
                    r.Levels[3] == r.Levels[0];
  for (int32_t a = x - 1; a <= x; ++a)
    for (int32_t b = z - 1; b <= z; ++b) {
      if (a < 0 || b < 0) continue;
      const TXCornerRecord n = d.GetCorners(a, b);
      int32_t flags = 0;
      for (int k = 0; k < 4; ++k) flags += n.Ramps[k] != 0;
      if (flags >= 2) return false;
    }
  return flat;
}

TEST(TerrainQuietAhead, TheReadFindsTheQuietCellsAndTurnsByTheRule) {
  // Seam cells against each edge and corner of the grid and next to one another, on grids of a
  // single row and of a single column too.
  struct TCase {
    const char* Name;
    int32_t Width, Height;
    std::vector<std::array<int32_t, 2>> Seams;
  };
  const std::vector<TCase> cases = {
      {"the map", kSide, kSide, {}},
      {"seams at the corners", 6, 5, {{0, 0}, {5, 4}, {0, 4}, {5, 0}}},
      {"seams inside, apart and side by side", 7, 7, {{2, 3}, {3, 3}, {5, 1}, {4, 5}}},
      {"one row", 1, 9, {{0, 4}}},
      {"one column", 9, 1, {{4, 0}}},
  };
  test::TTerrainWorld loaded(0);
  TXReadCellBits bits;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTerrainWorld drawn(0);
    drawn.Terrain.SetSize(c.Width, c.Height);
    if (c.Width == kSide) DrawMap(drawn.Data());
    for (const auto& [x, z] : c.Seams) Edit(drawn.Data(), x, z, [](TXCornerRecord& r) { r.Ramps[1] = r.Ramps[2] = 1; });
    TMemoryStream stream;
    drawn.Data().WriteToStream(stream);
    stream.SetPosition(0);
    loaded.Data().ReadFromStream(stream, false, &bits);
    ASSERT_TRUE(bits.Read);
    ASSERT_EQ(bits.Quiet.size(), size_t(c.Width) * size_t(c.Height));
    std::vector<TXCellTurn> turns;
    for (int32_t x = 0; x < c.Width; ++x)
      for (int32_t z = 0; z < c.Height; ++z) {
        const bool quiet = ModelQuiet(drawn.Data(), x, z);
        EXPECT_EQ(bits.Quiet[size_t(x) * size_t(c.Height) + size_t(z)], uint8_t(quiet)) << x << "," << z;
        if (!quiet) turns.push_back({x, z});
      }
    ASSERT_EQ(bits.Turns.size(), turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(bits.Turns[i].X, turns[i].X) << i;
      EXPECT_EQ(bits.Turns[i].Z, turns[i].Z) << i;
    }
  }
}

}  // namespace
