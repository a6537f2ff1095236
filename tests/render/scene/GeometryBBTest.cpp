/*
 * Checks the bounding box functions against hand-worked numbers: overlap and containment, spheres,
 * growing and moving, matrix transforms and a ray test. Boxes come in two forms, a minimum and
 * maximum corner or eight corners with a W, and the conversions between them are tested too.
 * TransformBoundingBox and the ray test take the eight-corner form, so those tests convert first.
 */
#include <gtest/gtest.h>

#include "render/scene/KVRGeometryBB.h"

namespace {

using kvr::TAffineVector;
using kvr::TAxisAlignedBox;

// The corners are stored as given, without sorting, so callers pass the minimum first.
TAxisAlignedBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return TAxisAlignedBox{{x0, y0, z0}, {x1, y1, z1}};
}

void ExpectBox(const TAxisAlignedBox& b, const TAxisAlignedBox& e) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(b.MinCorner[i], e.MinCorner[i]) << "min " << i;
    EXPECT_FLOAT_EQ(b.MaxCorner[i], e.MaxCorner[i]) << "max " << i;
  }
}

TEST(BoundingBoxes, OverlapAndContainment) {
  struct Case {
    const char* name;
    TAxisAlignedBox a, b;
    bool intersect;
    kvr::TBoxContainment contains;
  };
  // Containment asks whether a holds b, so swapping the "inside" pair turns bcFully into
  // bcPartially. Boxes sharing only the face x = 1 intersect yet give bcNone. One separated axis
  // is enough to part two boxes: the last pair matches on X and Y but leaves a gap from 1 to 2 on
  // Z.
  const Case cases[] = {
      {"touching", Box(0, 0, 0, 1, 1, 1), Box(1, 0, 0, 2, 1, 1), true, kvr::bcNone},
      {"itself", Box(0, 0, 0, 1, 1, 1), Box(0, 0, 0, 1, 1, 1), true, kvr::bcFully},
      {"inside", Box(0, 0, 0, 4, 4, 4), Box(1, 1, 1, 2, 2, 2), true, kvr::bcFully},
      {"a inside b", Box(1, 1, 1, 2, 2, 2), Box(0, 0, 0, 4, 4, 4), true, kvr::bcPartially},
      {"overlap", Box(0, 0, 0, 2, 2, 2), Box(1, 1, 1, 3, 3, 3), true, kvr::bcPartially},
      {"apart on z", Box(0, 0, 0, 1, 1, 1), Box(0, 0, 2, 1, 1, 3), false, kvr::bcNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kvr::BoxesIntersect(c.a, c.b), c.intersect);
    EXPECT_EQ(kvr::BoxContainsBox(c.a, c.b), c.contains);
  }
  // A sphere as its box: radius 1 around (2, 2, 2) lies in the box from 0 to 4.
  EXPECT_EQ(kvr::BoxContainsSphere(Box(0, 0, 0, 4, 4, 4), {{2, 2, 2}, 1}), kvr::bcFully);
  // Radius 3 gives a box from -1 to 5, which sticks out of 0 to 4 on each side.
  EXPECT_EQ(kvr::BoxContainsSphere(Box(0, 0, 0, 4, 4, 4), {{2, 2, 2}, 3}), kvr::bcPartially);
}

TEST(BoundingBoxes, SphereContainsBox) {
  const TAxisAlignedBox unit = Box(-1, -1, -1, 1, 1, 1);
  EXPECT_EQ(kvr::SphereContainsBox({{0, 0, 0}, 10}, unit), kvr::bcFully);
  // The corners lie about 1.732 from the centre, so 1.5 falls short of them and 1.8 reaches past.
  EXPECT_EQ(kvr::SphereContainsBox({{0, 0, 0}, 1.5f}, unit), kvr::bcPartially);  // corners at sqrt(3)
  EXPECT_EQ(kvr::SphereContainsBox({{0, 0, 0}, 1.8f}, unit), kvr::bcFully);
  EXPECT_EQ(kvr::SphereContainsBox({{5, 0, 0}, 2}, unit), kvr::bcNone);
  EXPECT_EQ(kvr::SphereContainsBox({{3, 0, 0}, 2}, unit), kvr::bcNone) << "touching at one point";
}

TEST(BoundingBoxes, CornerFormsRoundTrip) {
  const TAxisAlignedBox b = Box(1, 2, 3, 4, 5, 6);
  kvr::TBoxCorners c{};
  kvr::BoundingBoxToExtents(b, c);
  // Corners 0 to 3 have the maximum X and 4 to 7 the minimum, with Y and Z in the same order in
  // both halves, so corner i + 4 lies across from corner i.
  const float expected[8][3] = {{4, 5, 6}, {4, 2, 6}, {4, 2, 3}, {4, 5, 3}, {1, 5, 6}, {1, 2, 6}, {1, 2, 3}, {1, 5, 3}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c[i].X, expected[i][0]) << i;
    EXPECT_EQ(c[i].Y, expected[i][1]) << i;
    EXPECT_EQ(c[i].Z, expected[i][2]) << i;
    EXPECT_EQ(c[i].W, 1) << i;
  }
  TAxisAlignedBox back{};
  kvr::CornersToAxisAlignedBox(c, back);
  ExpectBox(back, b);

  TAffineVector points[8];
  // The numbering differs from TBoxCorners: point 0 is at the minimum, while corner 0 is at the
  // maximum. Indices of the two forms cannot be mixed.
  kvr::BoxCornerPoints(b, points);
  EXPECT_EQ(points[0].X, 1);
  EXPECT_EQ(points[7].Z, 6);
  EXPECT_EQ(points[5].X, 4);  // bits 101: X and Z from the maximum
  EXPECT_EQ(points[5].Y, 2);
  EXPECT_EQ(points[5].Z, 6);

  kvr::BoxCornersFromHalfSize(c, {2, 3, 4, 0});
  EXPECT_EQ(c[0].X, 2);
  EXPECT_EQ(c[6].Y, -3);
  EXPECT_EQ(c[6].Z, -4);
  // The double is rounded to float when stored, which gives exactly 1. Corner 1 is not on this
  // plane and keeps Y = -3.
  kvr::SetBoxCornersPlane(c, 2, 1.0000000001);  // Y of corners 0, 4, 7, 3
  EXPECT_EQ(c[7].Y, 1.0f);
  EXPECT_EQ(c[1].Y, -3);

  TAxisAlignedBox h{};
  // The signs of the half sizes are dropped, so the minimum still comes out below the maximum.
  kvr::BoxFromHalfSize(h, {-2, 3, -4});
  ExpectBox(h, Box(-2, -3, -4, 2, 3, 4));
}

TEST(BoundingBoxes, GrowthOffsetScaleAndSwap) {
  // The same box goes through each step below, so every expected value builds on the one before.
  TAxisAlignedBox b = Box(0, 0, 0, 1, 1, 1);
  kvr::IncludePointInBox(b, {-1, 2, 0.5f});
  ExpectBox(b, Box(-1, 0, 0, 1, 2, 1));
  kvr::IncludeInBoundingBox(b, Box(0, -3, 0, 0, 0, 5));
  ExpectBox(b, Box(-1, -3, 0, 1, 2, 5));
  kvr::OffsetAxisAlignedBox(b, TAffineVector{1, 1, 1});
  ExpectBox(b, Box(0, -2, 1, 2, 3, 6));
  kvr::SwapAxisAlignedBoxYZ(b);
  ExpectBox(b, Box(0, 1, -2, 2, 6, 3));
  // X runs from 0 to 2 and becomes 0 to -2, leaving the minimum above the maximum.
  kvr::ScaleAxisAlignedBox(b, {-1, 1, 1});
  EXPECT_GT(b.MinCorner.X, b.MaxCorner.X) << "negative factors are not reordered";
  EXPECT_EQ(b.MaxCorner.X, -2);

  TAffineVector q{};
  // Each axis is clamped by itself: 5 drops to 1, -5 rises to 0, and 0.5 is already inside.
  kvr::ClampPointToBox({5, -5, 0.5f}, Box(0, 0, 0, 1, 1, 1), q);
  EXPECT_EQ(q.X, 1);
  EXPECT_EQ(q.Y, 0);
  EXPECT_EQ(q.Z, 0.5f);
  kvr::TBoundingSphere s{{1, 2, 3}, 0.5f};
  kvr::SphereToAxisAlignedBox(s, b);
  ExpectBox(b, Box(0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f));
}

TEST(BoundingBoxes, TransformsByMatrix) {
  // A quarter turn about Z (X goes to Y) and a move of 10 along X, rows as row vectors.
  const kvr::TMatrix4f m{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
  TAxisAlignedBox b = Box(0, 0, 0, 1, 2, 3);
  // X' = 10 - Y and Y' = X, so Y from 0 to 2 gives X' from 8 to 10. The turn reverses that range,
  // and the result is put back in order.
  kvr::TransformAxisAlignedBox(b, m);
  ExpectBox(b, Box(8, 0, 0, 10, 1, 3));
  b = Box(0, 0, 0, 1, 2, 3);
  // Only the turn is applied and the move by 10 is left out, so X' = -Y runs from -2 to 0.
  kvr::RotateAxisAlignedBox(b, m);
  ExpectBox(b, Box(-2, 0, 0, 0, 1, 3));

  kvr::TBoxCorners c{};
  kvr::BoundingBoxToExtents(Box(0, 0, 0, 1, 2, 3), c);
  kvr::TransformBoundingBox(c, m);
  // Corner 0 was (1, 2, 3): X' = -2 + 10, Y' = 1.
  EXPECT_FLOAT_EQ(c[0].X, 8);
  EXPECT_FLOAT_EQ(c[0].Y, 1);
  EXPECT_FLOAT_EQ(c[0].Z, 3);
  EXPECT_FLOAT_EQ(c[0].W, 1);
}

TEST(BoundingBoxes, SegmentAgainstCornerBox) {
  kvr::TBoxCorners c{};
  kvr::BoundingBoxToExtents(Box(-1, -1, -1, 1, 1, 1), c);
  struct Case {
    const char* name;
    TAffineVector p, q;
    bool hit;
  };
  // The second point only sets the direction: going from Y = 5 to 4.9 counts as a hit although the
  // box ends at 1. A box behind the first point is not hit, as the "away" case shows.
  const Case cases[] = {
      {"from inside", {0, 0, 0}, {0.1f, 0.2f, 0}, true},
      {"towards the box", {5, 0.2f, 0.3f}, {4, 0.2f, 0.3f}, true},
      {"short of the box still hits (a ray)", {0.3f, 5, 0.2f}, {0.3f, 4.9f, 0.2f}, true},
      {"away from the box", {5, 0.2f, 0.3f}, {6, 0.2f, 0.3f}, false},
      {"passing beside", {5, 3, 0}, {4, 3, 0}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(kvr::BoundingBoxIntersectsSegment(c, k.p, k.q), k.hit) << k.name;
}

}  // namespace
