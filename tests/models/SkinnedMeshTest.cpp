// Skinned mesh objects without GL: the weight table, processor skinning through the bounds and
// the pooled drawing, and the caching rules shown by the skin counter.
#include <gtest/gtest.h>

#include <cmath>

#include "ModelFixtures.h"
#include "core/maths/KVRGeometry.h"
#include "models/KVRSkinnedMesh.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {
namespace {

TRenderContextInfo Context() {
  TRenderContextInfo rci;
  rci.Clear();
  return rci;
}

TEST(SkinnedMesh, WeightTableGrowsAndKeepsRows) {
  TSkinnedMeshObject m;
  m.SetWeightsPerVertex(2);
  m.SetWeightCount(10);
  EXPECT_EQ(m.WeightCapacity(), 26);
  for (int v = 0; v < 10; ++v) m.SetWeight(v, 1, v, 0.5f);
  m.SetWeightCount(20);
  EXPECT_EQ(m.WeightCapacity(), 26);
  m.SetWeightsPerVertex(3);
  for (int v = 0; v < 10; ++v) {
    EXPECT_EQ(m.Weight(v, 1).BoneID, v);
    EXPECT_EQ(m.Weight(v, 2).Weight, 0);
  }
  m.SetWeightCount(40);
  EXPECT_EQ(m.WeightCapacity(), 56);
  EXPECT_EQ(m.Weight(9, 1).BoneID, 9);
  m.ClearData();
  EXPECT_EQ(m.WeightCount(), 0);
  EXPECT_EQ(m.BoneTrackCount(), 0);
}

// Skinned position of the bar's vertices at a frame, through the bounds of one vertex.
TAffineVector SkinnedAt(TSkinnedMeshObject& M, int Vertex, int Frame) {
  TSkinnedMeshObject one;
  one.Positions.Add(M.Positions[Vertex]);
  one.SetWeightsPerVertex(M.WeightsPerVertex());
  one.SetWeightCount(1);
  for (int s = 0; s < M.WeightsPerVertex(); ++s) one.SetWeight(0, s, M.Weight(Vertex, s).BoneID, M.Weight(Vertex, s).Weight);
  one.BoneTracks.Assign(&M.BoneTracks);
  TAffineVector lo, hi;
  one.SkinnedBoundsAtFrame(Frame, lo, hi);
  return lo;
}

TEST(SkinnedMesh, ProcessorSkinningBlendsBoneTransforms) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  // Column 2 follows bone 1: (2, 0.25) turned by 0.9 about (1, 0).
  const float a = 0.9f;
  const TAffineVector tip = SkinnedAt(bar, 5, 3);
  EXPECT_NEAR(tip.X, 1 + std::cos(a) - 0.25f * std::sin(a), 1e-5);
  EXPECT_NEAR(tip.Y, std::sin(a) + 0.25f * std::cos(a), 1e-5);
  // Column 0 stays; frames beyond the tracks clamp to the last.
  EXPECT_NEAR(SkinnedAt(bar, 0, 3).Y, -0.25f, 1e-6);
  EXPECT_NEAR(SkinnedAt(bar, 5, 99).X, tip.X, 1e-6);
  // A first weight of 0 keeps the origin; two halves on equal matrices equal one whole weight.
  bar.SetWeight(1, 0, 0, 0);
  EXPECT_EQ(SkinnedAt(bar, 1, 2).Y, 0);
  bar.SetWeight(4, 0, 1, 0.5f);
  bar.SetWeight(4, 1, 1, 0.5f);
  const TAffineVector half = SkinnedAt(bar, 4, 2);
  bar.SetWeight(4, 0, 1, 1);
  bar.SetWeight(4, 1, 0, 0);
  const TAffineVector whole = SkinnedAt(bar, 4, 2);
  EXPECT_NEAR(half.X, whole.X, 1e-6);
  EXPECT_NEAR(half.Y, whole.Y, 1e-6);
  // A bone without a track adds nothing.
  bar.SetWeight(4, 0, 7, 1);
  EXPECT_EQ(SkinnedAt(bar, 4, 2).X, 0);
}

TEST(SkinnedMesh, PooledDrawingCachesWholeFramesOnly) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  TRenderContextInfo rci = Context();
  TAffineVectorList p, n, t;
  int32_t counter = 0;
  TMatrix4f instance = IdentityMatrix;
  instance.V[3] = {10, 0, 0, 1};
  bar.PoolFrame(2, rci, instance, p, n, t, counter);
  bar.PoolFrame(2, rci, instance, p, n, t, counter);
  EXPECT_EQ(bar.SkinCount, 1u);
  EXPECT_EQ(bar.CachedPoolFrame, 2);
  EXPECT_EQ(bar.CachedFrame, -1);
  rci.NoColorPass = true;
  bar.PoolFrame(2, rci, instance, p, n, t, counter);
  EXPECT_EQ(bar.SkinCount, 2u);
  rci.NoColorPass = false;
  bar.PoolLerp(1, 2, 0.5f, rci, instance, p, n, t, counter);
  bar.PoolLerp(1, 2, 0.5f, rci, instance, p, n, t, counter);
  EXPECT_EQ(bar.SkinCount, 4u);  // lerps skin every time
  EXPECT_EQ(bar.CachedPoolFrame, -1);
  EXPECT_EQ(counter, 5 * 12);
  ASSERT_GE(p.Count(), 12);
  // Corner 0 is vertex 0 at frame 2, moved by the instance; its normal is turned only.
  EXPECT_NEAR(p[0].X, 10, 1e-6);
  EXPECT_NEAR(n[0].Z, 1, 1e-6);
  EXPECT_NEAR(t[1].X, 0.5f, 1e-6);
}

TEST(SkinnedMesh, TweensShowSourceAndTarget) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  TRenderContextInfo rci = Context();
  TAffineVectorList n, t, frame1, frame3;
  int32_t c1 = 0, c3 = 0;
  bar.PoolFrame(1, rci, IdentityMatrix, frame1, n, t, c1);
  bar.PoolFrame(3, rci, IdentityMatrix, frame3, n, t, c3);
  auto same = [](TAffineVectorList& A, TAffineVectorList& B) {
    for (int i = 0; i < 12; ++i) {
      EXPECT_NEAR(A[i].X, B[i].X, 1e-6) << i;
      EXPECT_NEAR(A[i].Y, B[i].Y, 1e-6) << i;
    }
  };
  for (float k : {0.0f, 1.0f}) {
    TAffineVectorList p;
    int32_t counter = 0;
    bar.PoolTween(3, 1, k, rci, IdentityMatrix, p, n, t, counter);
    same(p, k == 0 ? frame1 : frame3);
  }
  // A blend weight of 1 shows the first pair, 0 the second.
  for (float w : {0.0f, 1.0f}) {
    TAffineVectorList p;
    int32_t counter = 0;
    bar.PoolTweenBlend(3, 3, 1, 1, 0.5f, w, rci, IdentityMatrix, p, n, t, counter);
    same(p, w == 1 ? frame3 : frame1);
  }
}

TEST(SkinnedMesh, ModelWithoutFramesOrWithBadIndicesEmitsNothing) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 0);
  TRenderContextInfo rci = Context();
  TAffineVectorList p, n, t;
  int32_t counter = 0;
  bar.PoolFrame(0, rci, IdentityMatrix, p, n, t, counter);
  EXPECT_EQ(counter, 0);
  TSkinnedMeshObject broken;
  test::BuildBendingBar(broken, 2);
  dynamic_cast<TFGVertexIndexList*>(broken.Groups.GetItem(0))->Indices[4] = 6;
  broken.PoolFrame(1, rci, IdentityMatrix, p, n, t, counter);
  EXPECT_EQ(counter, 0);
}

}  // namespace
}  // namespace kvr
