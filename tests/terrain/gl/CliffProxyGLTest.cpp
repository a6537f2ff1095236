// A cliff proxy on a headless context: it draws its cell's block where the proxy stands and counts
// the block's triangles and one object in the frame statistics; under the space partition the
// terrain's cells are drawn through the partition's pools.
#include <gtest/gtest.h>

#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/scene/SceneFrameTest.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/water/XWater.h"
#include "tests/terrain/TerrainWorld.h"
#include "world/partition/XSpacePartition.h"

namespace {

using namespace kvr;

class CliffProxyGL : public kvrtest::SceneFrameTest {
protected:
  CliffProxyGL() : SceneFrameTest(10) {}
};

// A unit cube's three faces towards the camera and the opposite three, each wound both ways, as
// the block's mesh.
void MakeCube(TXCliffBlock& ABlock) {
  ABlock.Load();
  auto* m = new TMeshObject(&ABlock.Mesh()->MeshObjects());
  m->Layout = mlFaceGroups;
  for (float x : {-0.5f, 0.5f})
    for (float y : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) m->Positions.Add(x, y, z);
  auto* g = new TFGVertexIndexList(&m->Groups);
  const int faces[][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& f : faces)
    for (int i : {f[0], f[1], f[2], f[0], f[2], f[3], f[0], f[2], f[1], f[0], f[3], f[2]}) g->AddIndex(i);
  ABlock.Mesh()->StructureChanged();
}

TEST_F(CliffProxyGL, TheProxyDrawsItsBlockInPlaceAndCountsIt) {
  TXDummyCollection blocks;
  TXCliffBlock block(&blocks);
  MakeCube(block);
  const int64_t triangles = block.Mesh()->MeshObjects().TriangleTotal();
  ASSERT_EQ(triangles, 24);

  auto* proxy = Scene->Objects()->AddNewChild<TXCliffProxy>();
  proxy->SetMasterObject(&block);
  proxy->Position()->SetPoint(2, 0, 0);
  const TXActorRenderStatistics before = ActorRenderStatistics();
  Buffer->Render();
  EXPECT_EQ(ActorRenderStatistics().Triangles - before.Triangles, triangles);
  EXPECT_EQ(ActorRenderStatistics().Actors - before.Actors, 1);
  EXPECT_FALSE(PixelOf({2, 0, 0}).IsBackground()) << "the block drawn at the proxy";
  EXPECT_TRUE(PixelOf({0, 0, 0}).IsBackground()) << "not at the block's own place";
  proxy->SetMasterObject(nullptr);
}

TEST_F(CliffProxyGL, UnderThePartitionTheTerrainsCellsAreDrawnThroughThePools) {
  TXDummyCollection blocks;
  TXCliffBlock cube(&blocks);
  MakeCube(cube);
  TXCliffBlockSet cliffs{&blocks};
  test::TNamedTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  auto* partition = Scene->Objects()->AddNewChild<TXSpacePartition>();
  partition->SetSize(8, 8, 2, 2);
  partition->ViewQuad = {TAffineVector{-4, 0, -4}, TAffineVector{4, 0, -4}, TAffineVector{4, 0, 4},
                         TAffineVector{-4, 0, 4}};
  partition->FarQuad = partition->ViewQuad;
  TXWaterManager water;
  water.Collection().Tag = 50;  // the draw distance of the water cells
  TXTerrain terrain;
  terrain.SetTerrainSet(&set);
  terrain.SetParentSceneObject(partition);
  terrain.SetWaterManager(&water);
  terrain.SetSize(8, 8);
  TXTerrainData& d = *terrain.GetTerrainData();
  TXCornerRecord r = d.GetCorners(2, 2);
  r.Levels[1] = r.Levels[3] = 1;
  d.SetCorners(2, 2, r);
  r = d.GetCorners(6, 5);
  r.WaterKind = 0;
  d.SetCorners(6, 5, r);
  terrain.ClassifyAll();
  TKVRProxyObject* proxy = d.GetCliffProxy(2, 2);
  ASSERT_NE(proxy, nullptr);
  ASSERT_NE(d.GetWaterProxy(6, 5), nullptr);
  // The cube stands in for the set's block, so the cell shows where the proxy stands.
  proxy->SetMasterObject(&cube);
  const TAffineVector at = proxy->Position()->GetAsAffineVector();

  TXSpacePartition::Statistics() = {};
  Buffer->Render();
  EXPECT_FALSE(PixelOf(at).IsBackground()) << "the cliff drawn through the terrain's list";
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 1);
  EXPECT_EQ(TXSpacePartition::Statistics().WaterDrawn, 1) << "the water cell drawn through its entry";

  // Beyond the list's distance the partition draws no cliff.
  terrain.ShaderLODList().GetItem(0)->SetMaxDist(2);
  terrain.ShaderLODList().UpdateRange();
  Buffer->Render();
  EXPECT_TRUE(PixelOf(at).IsBackground());
  proxy->SetMasterObject(nullptr);
}

}  // namespace
