#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "render/scene/KVRObjects.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSilhouette.h"

namespace {

using kvr::TAffineVector;
using TPointPair = std::pair<std::vector<float>, std::vector<float>>;

kvr::TSilhouetteRequest From(float x, float y, float z, bool caps) {
  kvr::TSilhouetteRequest r{};
  r.EyePosition = {x, y, z};
  r.WithCaps = caps;
  return r;
}

std::vector<float> Point(const kvr::TKVRSilhouette& s, int index) {
  const kvr::TVector4f& v = s.Vertices[index];
  return {v.X, v.Y, v.Z, v.W};
}

std::vector<std::vector<int>> Groups(const kvr::TIntegerList& list, int size) {
  std::vector<std::vector<int>> out;
  for (int i = 0; i + size <= list.Count(); i += size) {
    std::vector<int> g;
    for (int k = 0; k < size; ++k) g.push_back(list[i + k]);
    out.push_back(g);
  }
  return out;
}

// One triangle in the plane z = 0 with its normal along +Z.
void AddTriangle(kvr::TConnectivity& c) {
  c.Vertices().Add(TAffineVector{0, 0, 0});
  c.Vertices().Add(TAffineVector{1, 0, 0});
  c.Vertices().Add(TAffineVector{0, 1, 0});
  c.AddTriangle(0, 1, 2);
}

TEST(Silhouette, TriangleTurnedAwayGivesItsOpenEdgesAndACap) {
  for (bool precompute : {false, true}) {
    SCOPED_TRACE(precompute ? "precomputed normals" : "normals per call");
    kvr::TConnectivity c(precompute);
    AddTriangle(c);
    std::unique_ptr<kvr::TKVRSilhouette> s;
    c.GenerateSilhouette(From(0.2f, 0.2f, -5, true), s, false);
    ASSERT_NE(s, nullptr);
    // The cap maps c, b, a, so mesh vertex 2 becomes silhouette vertex 0.
    ASSERT_EQ(s->Vertices.Count(), 3);
    EXPECT_EQ(Point(*s, 0), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(Point(*s, 2), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Groups(s->CapIndices, 3), (std::vector<std::vector<int>>{{2, 1, 0}}));
    EXPECT_EQ(Groups(s->EdgeIndices, 2), (std::vector<std::vector<int>>{{2, 1}, {1, 0}, {0, 2}}));
    EXPECT_EQ(c.FaceVisibility()[0], 0);

    c.GenerateSilhouette(From(0.2f, 0.2f, 5, true), s, false);
    EXPECT_EQ(s->Vertices.Count(), 0);
    EXPECT_EQ(s->EdgeIndices.Count(), 0);
    EXPECT_EQ(s->CapIndices.Count(), 0);
    EXPECT_EQ(c.FaceVisibility()[0], 1);
  }
}

TEST(Silhouette, ClosedTetrahedronGivesTheEdgesBetweenLitAndUnlitFaces) {
  kvr::TConnectivity c(false);
  const TAffineVector v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& p : v) c.Vertices().Add(p);
  // Outward windings: bottom (-Z), y = 0 (-Y), x = 0 (-X), the slanted face (+1, +1, +1).
  c.AddTriangle(0, 2, 1);
  c.AddTriangle(0, 1, 3);
  c.AddTriangle(0, 3, 2);
  c.AddTriangle(1, 2, 3);
  EXPECT_EQ(c.FaceCount(), 4);
  EXPECT_EQ(c.EdgeCount(), 6);
  for (int e = 0; e < 6; ++e) EXPECT_NE(c.EdgeFaceIndices()[2 * e + 1], -1) << "closed mesh, edge " << e;

  std::unique_ptr<kvr::TKVRSilhouette> s;
  c.GenerateSilhouette(From(0.2f, 0.3f, -5, false), s, false);  // only the bottom is lit
  EXPECT_EQ(s->CapIndices.Count(), 0);
  // Each edge runs as in the unlit neighbour's winding: 2->0 (face 0 3 2), 1->2 (face 1 2 3), 0->1.
  std::vector<std::pair<std::vector<float>, std::vector<float>>> edges;
  for (const auto& e : Groups(s->EdgeIndices, 2)) edges.emplace_back(Point(*s, e[0]), Point(*s, e[1]));
  const std::vector<float> p0{0, 0, 0, 1}, p1{1, 0, 0, 1}, p2{0, 1, 0, 1};
  EXPECT_EQ(edges, (std::vector<TPointPair>{{p2, p0}, {p1, p2}, {p0, p1}}));
  EXPECT_EQ(s->Vertices.Count(), 3) << "each used vertex copied once";

  c.GenerateSilhouette(From(0.2f, 0.3f, -5, true), s, false);
  EXPECT_EQ(s->CapIndices.Count(), 9) << "the three unlit faces";
  EXPECT_EQ(s->Vertices.Count(), 4);
}

TEST(Silhouette, AppendingCopiesVerticesAgain) {
  kvr::TConnectivity c(true);
  AddTriangle(c);
  std::unique_ptr<kvr::TKVRSilhouette> s;
  c.GenerateSilhouette(From(0, 0, -1, false), s, false);
  c.GenerateSilhouette(From(0, 0, -1, false), s, true);
  EXPECT_EQ(s->Vertices.Count(), 6);
  EXPECT_EQ(Groups(s->EdgeIndices, 2), (std::vector<std::vector<int>>{{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}}));
  s->Flush();
  EXPECT_EQ(s->Vertices.Count(), 0);
}

TEST(Silhouette, QuadsShareVerticesAndEdges) {
  kvr::TConnectivity c(false);
  EXPECT_EQ(c.AddQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}), 0);
  EXPECT_EQ(c.AddQuad({1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}), 2);
  EXPECT_EQ(c.Vertices().Count(), 6) << "two points repeated from the first quad";
  EXPECT_EQ(c.FaceCount(), 4);
  // Second quad: (1,0,0) is vertex 1 and (1,1,0) vertex 2, so its faces are (1 4 5) and (5 2 1).
  const auto& f = c.FaceVertexIndices();
  EXPECT_EQ((std::vector<int>{f[6], f[7], f[8], f[9], f[10], f[11]}), (std::vector<int>{1, 4, 5, 5, 2, 1}));
  // 5 edges per quad (4 sides and the diagonal), one side shared.
  EXPECT_EQ(c.EdgeCount(), 9);

  // A third face on an edge overwrites its second face.
  c.AddEdge(1, 2, 7);
  int shared = -1;
  for (int e = 0; e < c.EdgeCount(); ++e) {
    const int a = c.EdgeVertexIndices()[2 * e], b = c.EdgeVertexIndices()[2 * e + 1];
    if ((a == 1 && b == 2) || (a == 2 && b == 1)) shared = e;
  }
  ASSERT_GE(shared, 0);
  EXPECT_EQ(c.EdgeFaceIndices()[2 * shared + 1], 7);
  c.Clear();
  EXPECT_EQ(c.FaceCount(), 0);
  EXPECT_EQ(c.EdgeCount(), 0);
  EXPECT_EQ(c.Vertices().Count(), 0);
}

// A sphere's outline seen from the eye: a closed loop of n edges on a circle of the radius across the
// line of sight, and with caps a fan to a centre vertex added last.
TEST(Silhouette, SphereOutlinesLieAcrossTheLineOfSight) {
  struct TCase {
    TAffineVector Eye;
    float Radius;
    int N;
    bool Caps, StartOnSecond;
  };
  const TCase cases[] = {{{0, 0, 10}, 0.5f, 16, false, true},
                         {{10, 0, 0}, 2, 21, true, false},  // on the X axis: the Y axis gives the cross
                         {{3, -4, 5}, 1, 7, true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.N);
    const auto s = kvr::SphereOutlineSilhouette(c.Eye, c.Radius, c.N, c.Caps, c.StartOnSecond);
    ASSERT_EQ(s->Vertices.Count(), c.N + (c.Caps ? 1 : 0));
    const float eyeLength = std::sqrt(c.Eye.X * c.Eye.X + c.Eye.Y * c.Eye.Y + c.Eye.Z * c.Eye.Z);
    for (int i = 0; i < c.N; ++i) {
      const kvr::TVector4f& v = s->Vertices[i];
      EXPECT_NEAR(std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z), c.Radius, 1e-5);
      EXPECT_NEAR((v.X * c.Eye.X + v.Y * c.Eye.Y + v.Z * c.Eye.Z) / eyeLength, 0, 1e-5);
      EXPECT_EQ(v.W, 1);
    }
    std::vector<std::vector<int>> loop, fan;
    for (int i = 0; i < c.N; ++i) {
      loop.push_back({i, (i + 1) % c.N});
      if (c.Caps) fan.push_back({c.N, i, (i + 1) % c.N});
    }
    EXPECT_EQ(Groups(s->EdgeIndices, 2), loop);
    EXPECT_EQ(Groups(s->CapIndices, 3), fan);
    if (c.Caps) {
      EXPECT_EQ(Point(*s, c.N), (std::vector<float>{0, 0, 0, 1}));
    }
    // The two starting axes are a quarter turn apart.
    const auto other = kvr::SphereOutlineSilhouette(c.Eye, c.Radius, 4, false, !c.StartOnSecond);
    const auto same = kvr::SphereOutlineSilhouette(c.Eye, c.Radius, 4, false, c.StartOnSecond);
    const kvr::TVector4f &a = same->Vertices[0], &b = other->Vertices[0];
    EXPECT_NEAR(a.X * b.X + a.Y * b.Y + a.Z * b.Z, 0, 1e-5);
  }
  // Seen from +Z, the outline starts on eye x X = +Y, or on eye x (eye x X) = -X.
  const auto first = kvr::SphereOutlineSilhouette({0, 0, 10}, 1, 4, false, false);
  const auto second = kvr::SphereOutlineSilhouette({0, 0, 10}, 1, 4, false, true);
  EXPECT_NEAR(first->Vertices[0].Y, 1, 1e-6);
  EXPECT_NEAR(second->Vertices[0].X, -1, 1e-6);

  // A sphere's outline has its radius and as many edges as it has slices or stacks; any other object
  // outlines its bounding sphere, a little inside it, in 21 edges.
  kvr::TKVRSphere sphere;
  sphere.SetRadius(2);
  sphere.SetSlices(24);
  const auto ofSphere = sphere.GenerateSilhouette(From(0, 0, 10, true));
  EXPECT_EQ(ofSphere->EdgeIndices.Count(), 48);
  EXPECT_EQ(ofSphere->Vertices.Count(), 25);
  EXPECT_NEAR(ofSphere->Vertices[0].X, -2, 1e-5);
  kvr::TKVRBaseSceneObject object;
  kvr::TSilhouetteRequest parallel = From(0, 0, 10, false);
  parallel.Parallel = true;
  const auto ofObject = object.GenerateSilhouette(parallel);
  EXPECT_EQ(ofObject->EdgeIndices.Count(), 42);
  EXPECT_NEAR(ofObject->Vertices[0].Y, object.BoundingSphereRadiusUnscaled() * 0.98f, 1e-5);
}

}  // namespace
