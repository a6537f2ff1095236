// A map load's season pass over a large grid, whose walk for the quiet cells runs beside the grid's
// hand-over to the world: the pass must leave every cell as the same pass without a world does,
// whatever changed in the grid between the hand-over and the pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "tests/support/KVRProjectDouble.h"
#include "tests/terrain/TerrainWorld.h"
#include "world/grid/XWorld.h"
#include "world/partition/XSpacePartition.h"

using namespace kvr;

namespace {

// The smallest grid whose walk runs beside the hand-over.
constexpr int32_t kSide = 256;

void Edit(TXTerrainData& data, int32_t x, int32_t z, const std::function<void(TXCornerRecord&)>& change) {
  TXCornerRecord r = data.GetCorners(x, z);
  change(r);
  data.SetCorners(x, z, r);
}

// A map with a lake, a raised block with ramps on its edge and a seam of ramp flags, far apart.
void DrawMap(TXTerrainData& data) {
  for (int32_t x = 10; x < 20; ++x)
    for (int32_t z = 30; z < 36; ++z) Edit(data, x, z, [](TXCornerRecord& r) { r.WaterKind = 0; });
  for (int32_t x = 100; x < 104; ++x)
    for (int32_t z = 100; z < 104; ++z)
      Edit(data, x, z, [](TXCornerRecord& r) { r.Levels[0] = r.Levels[1] = r.Levels[2] = r.Levels[3] = 1; });
  Edit(data, 104, 101, [](TXCornerRecord& r) { r.Levels[0] = r.Levels[2] = 1, r.Ramps[1] = r.Ramps[3] = 1; });
  Edit(data, 200, 7, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[1] = 1; });
  Edit(data, 201, 7, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[1] = 1; });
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
  // What changes in the grid after the hand-over, before the season pass.
  std::function<void(TXTerrainData&)> Change;
};

TEST(TerrainQuietAhead, TheSeasonPassAfterAHandOverLeavesEveryCellAsWithoutAWorld) {
  const std::vector<TBetweenCase> cases = {
      {"nothing", [](TXTerrainData&) {}},
      {"only Changed bytes", [](TXTerrainData& d) { d.SetChanged(50, 50, 0), d.SetChanged(12, 31, 0); }},
      {"water on a flat cell", [](TXTerrainData& d) { Edit(d, 150, 60, [](TXCornerRecord& r) { r.WaterKind = 0; }); }},
      {"a level on a flat cell", [](TXTerrainData& d) { Edit(d, 60, 150, [](TXCornerRecord& r) { r.Levels[2] = 1; }); }},
      {"ramp flags beside flat cells",
       [](TXTerrainData& d) { Edit(d, 220, 220, [](TXCornerRecord& r) { r.Ramps[0] = r.Ramps[2] = 1; }); }},
      {"the lake drained", [](TXTerrainData& d) { Edit(d, 12, 32, [](TXCornerRecord& r) { r.WaterKind = -1; }); }},
  };
  test::TTerrainWorld drawn(kSide);
  DrawMap(drawn.Data());
  TMemoryStream stream;
  drawn.Terrain.SaveToStream(stream);

  // One world and partition for every load, as a project holds them from one map to the next.
  TXWorld grid(2 * kSide, 2 * kSide);
  test::TProjectDouble project;
  project.World = &grid;
  TXSpacePartition partition;
  partition.Project = &project;
  partition.SetSize(kSide, kSide, 16, 16);
  test::TTerrainWorld handed(0);
  handed.Terrain.SetParentSceneObject(&partition);
  for (const TBetweenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTerrainWorld alone(0);
    for (test::TTerrainWorld* world : {&handed, &alone}) {
      world->Terrain.Reset();
      world->Terrain.WaitCliffProxiesForSeasonPass();
      stream.SetPosition(0);
      world->Terrain.LoadFromStream(stream, false);
      // Under a plain parent there is no world to hand over to.
      world->Terrain.HandOverToWorld();
      c.Change(world->Data());
      world->Terrain.EndCliffProxyWait(false);
      world->Terrain.ClassifyAll();
    }
    const std::vector<std::string> expected = CellStates(alone), states = CellStates(handed);
    ASSERT_EQ(states.size(), expected.size());
    int32_t differing = 0;
    for (size_t i = 0; i < states.size() && differing < 8; ++i)
      if (states[i] != expected[i]) ++differing, ADD_FAILURE() << states[i] << " where without a world " << expected[i];
    // The map's water and cliffs are there in both.
    EXPECT_NE(handed.Data().GetWaterProxy(15, 33), nullptr);
    EXPECT_NE(handed.Data().GetCliffProxy(104, 101), nullptr);
  }
}

}  // namespace
