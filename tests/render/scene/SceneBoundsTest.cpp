// Bounds, bounding spheres, point and ray tests and the sphere silhouette of the base scene object.
#include <gtest/gtest.h>

#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "render/scene/KVRScene.h"

namespace kvrtest {

using kvr::TKVRBaseSceneObject;
using kvr::TVector4f;

void ExpectVector(const kvr::TAffineVector& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.X, x, 1e-5) << what;
  EXPECT_NEAR(v.Y, y, 1e-5) << what;
  EXPECT_NEAR(v.Z, z, 1e-5) << what;
}

TEST(SceneBounds, DimensionsBoxesAndRadii) {
  TKVRBaseSceneObject plain;
  EXPECT_FLOAT_EQ(plain.BoundingSphereRadius(), std::sqrt(0.75f));

  TKVRBaseSceneObject parent;
  parent.Scale()->SetVector(2, 1, 1);
  auto* child = new TKVRBaseSceneObject();
  child->Position()->SetPoint(3, 0, 0);
  child->Scale()->SetVector(1, 3, 1);
  parent.AddChild(child);

  TVector4f dims;
  child->AxisAlignedDimensions(dims);
  ExpectVector({dims.X, dims.Y, dims.Z}, 1, 1.5f, 0.5f, "the parent's scale reaches the child");
  EXPECT_FLOAT_EQ(child->BoundingSphereRadius(), std::sqrt(1 + 2.25f + 0.25f));
  EXPECT_FLOAT_EQ(child->BoundingSphereRadiusUnscaled(), std::sqrt(0.75f));
  EXPECT_FLOAT_EQ(parent.BoundingSphereRadiusWithChildren(),
                  std::sqrt(1 + 0.25f + 0.25f) + std::sqrt(1 + 2.25f + 0.25f));

  // The child's box is taken through its local matrix (scale and position).
  kvr::TAxisAlignedBox box;
  parent.AxisAlignedBoundingBoxUnscaled(box);
  ExpectVector(box.MinCorner, -0.5f, -1.5f, -0.5f, "unscaled min");
  ExpectVector(box.MaxCorner, 3.5f, 1.5f, 0.5f, "unscaled max");
  parent.AxisAlignedBoundingBox(box);
  ExpectVector(box.MinCorner, -1, -1.5f, -0.5f, "scaled min");
  ExpectVector(box.MaxCorner, 7, 1.5f, 0.5f, "scaled max");
  parent.GetExtents(box);
  ExpectVector(box.MaxCorner, 3.5f, 1.5f, 0.5f, "extents are the unscaled box");
}

TEST(SceneBounds, PointInObjectUsesTheObjectsPlacement) {
  TKVRBaseSceneObject obj;
  obj.Position()->SetPoint(10, 0, 0);
  obj.Scale()->SetVector(2, 2, 2);
  obj.TurnBy(90);  // the local X axis now runs along the scene's -Z or +Z: the cube is symmetric anyway
  struct TCase {
    TVector4f Point;
    bool Inside;
  } cases[] = {
      {{10, 0, 0, 1}, true},   {{10.9f, 0, 0, 1}, true}, {{11.1f, 0, 0, 1}, false},
      {{10, 0.95f, 0.95f, 1}, true}, {{10, 0, -1.05f, 1}, false}, {{0, 0, 0, 1}, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(obj.PointInObject(c.Point), c.Inside) << c.Point.X << " " << c.Point.Y << " " << c.Point.Z;
}

TEST(SceneBounds, RayCastsAgainstTheBoundingSphere) {
  TKVRBaseSceneObject obj;
  obj.Position()->SetPoint(0, 0, 5);
  const float r = std::sqrt(0.75f);
  struct TCase {
    TVector4f Start, Vector;
    bool Hit;
    float HitZ, NormalZ;
  } cases[] = {
      {{0, 0, 0, 1}, {0, 0, 1, 0}, true, 5 - r, -1},   // in front: the near side
      {{0, 0, 5, 1}, {0, 0, 1, 0}, true, 5 + r, 1},    // from inside: the exit point
      {{0, 0, 0, 1}, {0, 0, -1, 0}, false, 0, 0},      // pointing away
      {{0.9f, 0, 0, 1}, {0, 0, 1, 0}, false, 0, 0},    // passing beside it
      {{0, 0, 10, 1}, {0, 0, -1, 0}, true, 5 + r, 1},  // from behind
  };
  for (const TCase& c : cases) {
    TVector4f point{}, normal{};
    ASSERT_EQ(obj.RayCastIntersect(c.Start, c.Vector, &point, &normal), c.Hit) << c.Start.Z;
    if (!c.Hit) continue;
    ExpectVector({point.X, point.Y, point.Z}, 0, 0, c.HitZ, "point");
    ExpectVector({normal.X, normal.Y, normal.Z}, 0, 0, c.NormalZ, "normal");
    EXPECT_EQ(normal.W, 0);
  }
  EXPECT_TRUE(obj.RayCastIntersect({0, 0, 0, 1}, {0, 0, 1, 0}, nullptr, nullptr)) << "both outputs are optional";
}

TEST(SceneBounds, SilhouetteIsACircleOf21Edges) {
  TKVRBaseSceneObject obj;
  kvr::TSilhouetteRequest request{};
  request.EyePosition = {0, 0, 10};
  request.Parallel = true;
  request.WithCaps = true;
  auto s = obj.GenerateSilhouette(request);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Vertices.Count(), 22);
  EXPECT_EQ(s->EdgeIndices.Count(), 42);
  EXPECT_EQ(s->CapIndices.Count(), 63);
  const float r = std::sqrt(0.75f) * 0.98f;
  // Seen along Z the side axes are (0, 1, 0) (Z x X) and (-1, 0, 0).
  ExpectVector({s->Vertices[0].X, s->Vertices[0].Y, s->Vertices[0].Z}, 0, r, 0, "vertex 0");
  const float a = 0.2991993f * 5;
  ExpectVector({s->Vertices[5].X, s->Vertices[5].Y, s->Vertices[5].Z}, -std::sin(a) * r, std::cos(a) * r, 0,
               "vertex 5");
  EXPECT_EQ(s->Vertices[0].W, 1);
  ExpectVector({s->Vertices[21].X, s->Vertices[21].Y, s->Vertices[21].Z}, 0, 0, 0, "cap centre");
  EXPECT_EQ(s->EdgeIndices[40], 20);
  EXPECT_EQ(s->EdgeIndices[41], 0) << "the last edge closes the circle";
  EXPECT_EQ(s->CapIndices[60], 21);
  EXPECT_EQ(s->CapIndices[62], 0);

  // A point of view: the apparent radius; without caps no centre and no triangles.
  request.Parallel = false;
  request.WithCaps = false;
  s = obj.GenerateSilhouette(request);
  EXPECT_EQ(s->Vertices.Count(), 21);
  EXPECT_EQ(s->EdgeIndices.Count(), 42);
  EXPECT_EQ(s->CapIndices.Count(), 0);
  const float apparent = kvr::SphereApparentRadius(10, std::sqrt(0.75f)) * 0.98f;
  EXPECT_NEAR(s->Vertices[0].Y, apparent, 1e-5);
  EXPECT_GT(apparent, r);

  // Seen along X the first side axis falls back to X x Y.
  request.EyePosition = {3, 0, 0};
  request.Parallel = true;
  s = obj.GenerateSilhouette(request);
  ExpectVector({s->Vertices[0].X, s->Vertices[0].Y, s->Vertices[0].Z}, 0, 0, r, "fallback axis");
}

}  // namespace kvrtest
