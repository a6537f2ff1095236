// A cliff proxy on a headless context: it draws its cell's block where the proxy stands and counts
// the block's triangles and one object in the frame statistics.
#include <gtest/gtest.h>

#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/scene/SceneFrameTest.h"
#include "terrain/XCliffBlocks.h"

namespace {

using namespace kvr;

class CliffProxyGL : public kvrtest::SceneFrameTest {
protected:
  CliffProxyGL() : SceneFrameTest(10) {}
};

TEST_F(CliffProxyGL, TheProxyDrawsItsBlockInPlaceAndCountsIt) {
  TXDummyCollection blocks;
  TXCliffBlock block(&blocks);
  block.Load();
  // A unit cube's three faces towards the camera and the opposite three, each wound both ways.
  auto* m = new TMeshObject(&block.Mesh()->MeshObjects());
  m->Layout = mlFaceGroups;
  for (float x : {-0.5f, 0.5f})
    for (float y : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) m->Positions.Add(x, y, z);
  auto* g = new TFGVertexIndexList(&m->Groups);
  const int faces[][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& f : faces)
    for (int i : {f[0], f[1], f[2], f[0], f[2], f[3], f[0], f[2], f[1], f[0], f[3], f[2]}) g->AddIndex(i);
  block.Mesh()->StructureChanged();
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

}  // namespace
