// The triangle octree: the triangle-triangle and box tests on hand cases, subdivision and
// placement, and ray casts and sphere sweeps against a brute-force pass over every triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "models/KVROctree.h"

namespace kvr {
namespace {

using V = TAffineVector;

struct TTriCase {
  const char* Name;
  V A0, A1, A2, B0, B1, B2;
  bool Expected;
};

TEST(OctreeTriangleTest, HandCasesOfTheTriangleTest) {
  const TTriCase cases[] = {
      {"crossing", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}, true},
      {"piercing edge", {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, -1}, {1, 1, 1}, {1, 5, 1}, true},
      {"touching at a vertex", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {2, 1, 1}, true},
      {"touching along an edge", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, true},
      {"separated above", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 2}, false},
      {"separated beside, planes crossing", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, -1}, {3, 3, 1}, {4, 3, 0}, false},
      // The distance to the plane of a unit-area-normal triangle is below the epsilon of 1e-6.
      {"within 1e-6 of the plane counts as touching", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0.25f, 5e-7f},
       {0.5f, 0.25f, 1}, {0.25f, 0.5f, 1}, true},
      {"2e-6 above the plane is apart", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0.25f, 2e-6f},
       {0.5f, 0.25f, 1}, {0.25f, 0.5f, 1}, false},
      {"coplanar overlapping edges", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, -1, 0}, {1, 1, 0}, {3, 0, 0}, true},
      {"coplanar one inside the other", {0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, true},
      {"coplanar other inside the first", {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {0, 0, 0}, {10, 0, 0}, {0, 10, 0}, true},
      {"coplanar apart", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 2, 0}, {2, 3, 0}, false},
      {"coplanar in the yz plane", {0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 1, -1}, {0, 1, 1}, {0, 3, 0}, true},
  };
  for (const TTriCase& c : cases) {
    EXPECT_EQ(TriangleTriangleIntersect(c.A0, c.A1, c.A2, c.B0, c.B1, c.B2), c.Expected) << c.Name;
    EXPECT_EQ(TriangleTriangleIntersect(c.B0, c.B1, c.B2, c.A0, c.A1, c.A2), c.Expected) << c.Name << " (swapped)";
  }
}

TEST(OctreeTriangleTest, BoxTests) {
  const V low{0, 0, 0}, high{1, 1, 1};
  // A triangle cutting through the box without a vertex in it, one lying on a face, one outside.
  EXPECT_TRUE(TriangleTouchesBox(low, high, {-5, 0.5f, -5}, {5, 0.5f, -5}, {0, 0.5f, 10}));
  EXPECT_TRUE(TriangleTouchesBox(low, high, {0.2f, 0.2f, 1}, {0.8f, 0.2f, 1}, {0.2f, 0.8f, 1}));
  EXPECT_FALSE(TriangleTouchesBox(low, high, {2, 2, 2}, {3, 2, 2}, {2, 3, 2}));
  // A triangle inside the box touches no face: it is placed through its vertices.
  EXPECT_FALSE(TriangleTouchesBox(low, high, {0.2f, 0.2f, 0.5f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}));

  EXPECT_TRUE(RayHitsBox(low, high, {0.5f, 0.5f, 0.5f}, {0, 0, 0}));  // start inside
  EXPECT_TRUE(RayHitsBox(low, high, {-1, 0.5f, 0.5f}, {1, 0, 0}));    // parallel to two axes
  EXPECT_FALSE(RayHitsBox(low, high, {-1, 0.5f, 0.5f}, {-1, 0, 0}));  // pointing away
  EXPECT_FALSE(RayHitsBox(low, high, {-1, 2, 0.5f}, {1, 0, 0}));      // passing above
  EXPECT_TRUE(RayHitsBox(low, high, {-1, -1, 0.5f}, {1, 1, 0}));      // through the edge line
  EXPECT_TRUE(RayHitsBox(low, high, {2, 2, 2}, {-1, -1, -1}));
  EXPECT_FALSE(RayHitsBox(low, high, {2, 2, 2}, {-1, -1, 1}));

  EXPECT_TRUE(SphereTouchesBox({2, 0.5f, 0.5f}, 1.0f, low, high));
  EXPECT_FALSE(SphereTouchesBox({2, 2, 0.5f}, 1.0f, low, high));  // distance sqrt(2)
  EXPECT_TRUE(SphereTouchesBox({2, 2, 0.5f}, 1.5f, low, high));
}

TEST(OctreeTriangleTest, PointInTriangleAndClosestEdgePoint) {
  const V p1{0, 0, 0}, p2{4, 0, 0}, p3{0, 4, 0};
  EXPECT_TRUE(PointInTriangleByAngles({1, 1, 0}, p1, p2, p3));
  EXPECT_FALSE(PointInTriangleByAngles({3, 3, 0}, p1, p2, p3));
  const V c = ClosestPointOnTriangleEdges(p1, p2, p3, {3, 3, 0});
  EXPECT_NEAR(c.X, 2, 1e-5);
  EXPECT_NEAR(c.Y, 2, 1e-5);
  const V end = ClosestPointOnSegment(p1, p2, {7, 1, 0});
  EXPECT_EQ(end.X, 4);
  const V start = ClosestPointOnSegment(p1, p2, {-3, 1, 0});
  EXPECT_EQ(start.X, 0);
}

std::unique_ptr<TAffineVectorList> TwoTriangles(float x) {
  auto owned = std::make_unique<TAffineVectorList>();
  TAffineVectorList& list = *owned;
  list.Add(V{x, 0.1f, 0.1f});
  list.Add(V{x, 0.9f, 0.1f});
  list.Add(V{x, 0.1f, 0.9f});
  list.Add(V{0.1f, 0.1f, 0.1f});
  list.Add(V{0.3f, 0.1f, 0.1f});
  list.Add(V{0.1f, 0.3f, 0.1f});
  return owned;
}

TEST(OctreeTest, SubdivisionAndPlacement) {
  TOctree tree;
  // Depth 0: the root is the only leaf and holds both triangles.
  tree.Build({0, 0, 0}, {1, 1, 1}, 0, *TwoTriangles(0.5f));
  EXPECT_EQ(tree.NodeCount, 0);
  EXPECT_EQ(tree.Root->TriangleStarts, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(tree.MeshTriangleCount, 2);
  EXPECT_EQ(tree.PlacedTriangleCount, 2);
  tree.Clear();
  EXPECT_EQ(tree.Root, nullptr);

  // Depth 2: 8 + 64 nodes; the triangle on the plane x = 0.5 lies in the children on both sides.
  tree.Build({0, 0, 0}, {1, 1, 1}, 2, *TwoTriangles(0.5f));
  EXPECT_EQ(tree.NodeCount, 72);
  tree.LeavesOfTriangle({0.5f, 0.1f, 0.1f}, {0.5f, 0.9f, 0.1f}, {0.5f, 0.1f, 0.9f});
  bool lowSide = false, highSide = false;
  for (TOctreeNode* leaf : OctreeResultList()) {
    lowSide |= leaf->HighCorner.X == 0.5f;
    highSide |= leaf->LowCorner.X == 0.5f;
  }
  EXPECT_TRUE(lowSide);
  EXPECT_TRUE(highSide);
  // Child boxes follow the child table: child 0 is low x, high y, high z.
  const TOctreeNode* c0 = tree.Root->Children[0];
  EXPECT_EQ(c0->LowCorner.X, 0);
  EXPECT_EQ(c0->LowCorner.Y, 0.5f);
  EXPECT_EQ(c0->HighCorner.Z, 1);
  EXPECT_EQ(tree.Root->Children[7]->LowCorner.X, 0.5f);
  EXPECT_EQ(tree.Root->Children[7]->HighCorner.Y, 0.5f);
  tree.Clear();

  // A triangle outside the world box is not placed.
  tree.Build({0, 0, 0}, {1, 1, 1}, 1, *TwoTriangles(5));
  EXPECT_EQ(tree.PlacedTriangleCount, 1);
}

TEST(OctreeTest, RayCastTieKeepsTheFirstAndMissLeavesOutputs) {
  // Two identical triangles: the first one found is kept.
  auto owned = TwoTriangles(0.5f);
  TAffineVectorList& list = *owned;
  for (int i = 0; i < 3; ++i) list.Add(list[i]);
  TOctree tree;
  tree.Build({0, 0, 0}, {1, 1, 1}, 0, list);
  TVector4f point{}, normal{};
  TOctreeTriangleInfo info;
  ASSERT_TRUE(tree.RayCast({0, 0.3f, 0.3f, 1}, {1, 0, 0, 0}, &point, &normal, &info));
  EXPECT_EQ(info.Index, 0);
  EXPECT_FLOAT_EQ(point.X, 0.5f);
  EXPECT_EQ(info.Vertex[1].Y, 0.9f);
  const TVector4f untouched{7, 7, 7, 7};
  point = untouched;
  EXPECT_FALSE(tree.RayCast({0, 0.95f, 0.95f, 1}, {1, 0, 0, 0}, &point));
  EXPECT_EQ(point.X, 7);

  // Sweeps towards the face of the first triangle (its normal points along +x).
  EXPECT_FALSE(tree.SphereSweep({1, 0.3f, 0.3f, 1}, {-1, 0, 0, 0}, 0, 0.1f));  // velocity 0
  ASSERT_TRUE(tree.SphereSweep({1, 0.3f, 0.3f, 1}, {-1, 0, 0, 0}, 1, 0.1f, &point, &normal));
  EXPECT_NEAR(point.X, 0.5f, 1e-5);
  EXPECT_NEAR(normal.X, 0.1f, 1e-6);
  EXPECT_FALSE(tree.SphereSweep({1, 0.3f, 0.3f, 1}, {-1, 0, 0, 0}, 0.2f, 0.1f));  // stops short
  EXPECT_FALSE(tree.SphereSweep({0, 0.3f, 0.3f, 1}, {1, 0, 0, 0}, 1, 0.1f));     // the back face
}

// A seeded random soup of small triangles in a 20-unit cube.
void RandomMesh(std::mt19937& rng, int count, TAffineVectorList& list, V& low, V& high) {
  std::uniform_real_distribution<float> pos(-10, 10), off(-1.5f, 1.5f);
  low = {1e30f, 1e30f, 1e30f};
  high = {-1e30f, -1e30f, -1e30f};
  for (int t = 0; t < count; ++t) {
    const V c{pos(rng), pos(rng), pos(rng)};
    for (int i = 0; i < 3; ++i) {
      const V v{c.X + off(rng), c.Y + off(rng), c.Z + off(rng)};
      list.Add(v);
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], v[a]);
        high[a] = std::max(high[a], v[a]);
      }
    }
  }
}

TEST(OctreeTest, RaysAndSweepsMatchABruteForcePass) {
  std::mt19937 rng(4711);
  V low, high;
  TAffineVectorList mesh;
  RandomMesh(rng, 400, mesh, low, high);
  TOctree tree;
  tree.Build(low, high, 3, mesh);
  ASSERT_EQ(tree.PlacedTriangleCount, 400);
  std::uniform_real_distribution<float> pos(-14, 14), dir(-1, 1), vel(0.5f, 6), rad(0.1f, 1);
  const TAffineVector* v = mesh.List();
  int rayHits = 0, sweepHits = 0;
  for (int q = 0; q < 10000; ++q) {
    const TVector4f start{pos(rng), pos(rng), pos(rng), 1};
    TVector4f ray{dir(rng), dir(rng), dir(rng), 0};
    if (q % 10 == 0) ray.Y = ray.Z = 0;  // axis-parallel rays too
    if (ray.X == 0 && ray.Y == 0 && ray.Z == 0) continue;
    // Rays: the nearest hit over every triangle.
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < mesh.Count(); k += 3) {
      TVector4f hit;
      if (RayCastTriangleIntersect(start, ray, v[k], v[k + 1], v[k + 2], &hit))
        best = std::min(best, double(VectorDistance2(start, hit)));
    }
    TVector4f point;
    const bool hit = tree.RayCast(start, ray, &point);
    ASSERT_EQ(hit, best != std::numeric_limits<double>::infinity()) << "ray " << q;
    if (hit) {
      ++rayHits;
      ASSERT_NEAR(VectorDistance2(start, point), best, 1e-3 * (1 + best)) << "ray " << q;
    }
    // Sweeps: any triangle within the limit over every triangle.
    const float velocity = vel(rng), radius = rad(rng);
    const TAffineVector centre{start.X, start.Y, start.Z}, move{ray.X, ray.Y, ray.Z};
    const double limit = (double(velocity) + 0.05) * (double(velocity) + 0.05);
    bool any = false;
    for (int k = 0; k < mesh.Count() && !any; k += 3) {
      TAffineVector contact, normal;
      const float d = SphereSweepTriangle(centre, move, radius, v[k], v[k + 1], v[k + 2], contact, normal);
      any = d >= 0 && d <= limit;
    }
    const bool swept = tree.SphereSweep(start, ray, velocity, radius);
    ASSERT_EQ(swept, any) << "sweep " << q;
    sweepHits += swept;
  }
  // The cases exercise both outcomes.
  EXPECT_GT(rayHits, 1000);
  EXPECT_LT(rayHits, 9000);
  EXPECT_GT(sweepHits, 200);
}

TEST(OctreeTest, AQueryOnAnotherThreadLeavesTheMainThreadsResultList) {
  TOctree tree;
  tree.Build({0, 0, 0}, {1, 1, 1}, 2, *TwoTriangles(0.5f));
  tree.LeavesOnRay({-1, 0.3f, 0.3f}, {1, 0, 0});
  const std::vector<TOctreeNode*> before = OctreeResultList();
  ASSERT_FALSE(before.empty());
  std::thread other([&tree] {
    TOctree own;
    own.Build({0, 0, 0}, {1, 1, 1}, 1, *TwoTriangles(0.5f));
    own.LeavesNearSphere({0.5f, 0.5f, 0.5f}, 2);
    EXPECT_EQ(OctreeResultList().size(), 8u);
  });
  other.join();
  EXPECT_EQ(OctreeResultList(), before);
}

}  // namespace
}  // namespace kvr
