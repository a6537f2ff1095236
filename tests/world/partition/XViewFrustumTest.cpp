// The view frustum: planes and corners of hand-made cameras, ground footprints, the plane tests,
// the union of footprints and the light rectangle of the shadow map.
#include <gtest/gtest.h>

#include <cmath>

#include "render/game/XRenderParts.h"
#include "support/KVRViewMatrices.h"
#include "world/partition/XViewFrustum.h"

using namespace kvr;

namespace {

bool AllZero(const TXGroundQuad& q) {
  for (const TAffineVector& p : q)
    if (p.X != 0 || p.Y != 0 || p.Z != 0) return false;
  return true;
}

bool Same(const TXGroundQuad& a, const TXGroundQuad& b) {
  for (int i = 0; i < 4; ++i)
    if (a[size_t(i)].X != b[size_t(i)].X || a[size_t(i)].Y != b[size_t(i)].Y || a[size_t(i)].Z != b[size_t(i)].Z)
      return false;
  return true;
}

TXGroundQuad Rect(float x0, float z0, float x1, float z1) {
  return {TAffineVector{x0, 0, z0}, TAffineVector{x1, 0, z0}, TAffineVector{x1, 0, z1}, TAffineVector{x0, 0, z1}};
}

// A camera ten units above the origin looking straight down, 90 degrees wide.
class Frustum : public ::testing::Test {
protected:
  void LookDown() {
    F.ExtractPlanes(TestPerspective(90, 1, 1, 100), TestLookAlong({0, 10, 0}, {0, -1, 0}, {0, 0, -1}));
  }
  TXViewFrustum F;
};

TEST_F(Frustum, ACameraLookingDownSeesASquare) {
  LookDown();
  // Near corners one unit below the eye, far ones 100 units.
  EXPECT_NEAR(F.Corners[0].Y, 9, 1e-3);
  EXPECT_NEAR(F.Corners[1].Y, -90, 1e-2);
  TXGroundQuad quad;
  F.UpdateGroundFootprint(quad);
  ASSERT_EQ(F.FootprintPoints.Count(), 4);
  for (const TAffineVector& p : quad) {
    EXPECT_NEAR(std::fabs(p.X), 10, 1e-3);
    EXPECT_NEAR(std::fabs(p.Z), 10, 1e-3);
    EXPECT_EQ(p.Y, 0);
  }
  // Diagonals cross: opposite corners are opposite.
  EXPECT_NEAR(quad[0].X + quad[2].X, 0, 1e-3);
  EXPECT_NEAR(quad[1].Z + quad[3].Z, 0, 1e-3);
  // At another height the square shrinks; equal heights give that footprint.
  TXGroundQuad between;
  F.FootprintBetween(between, 5, 5);
  for (const TAffineVector& p : between) EXPECT_NEAR(std::fabs(p.X), 5, 1e-3);
  EXPECT_EQ(F.PlaneHeight, 5);
  // Two heights merge into the larger square.
  F.FootprintBetween3(between, 5, 0, 5);
  for (const TAffineVector& p : between) EXPECT_NEAR(std::fabs(p.X), 10, 0.5);
  // Far corners pulled in halfway: the scaled volume ends at -40.5, and cut 40 below the eye it is
  // 80 wide; pulled in to 0.3 it ends above the cut.
  F.FarScale = 0.5f;
  F.PlaneHeight = -30;
  F.UpdateScaledGroundFootprint(quad);
  EXPECT_NEAR(std::fabs(quad[0].X), 40, 0.01);
  F.PlaneHeight = -30;
  F.FarScale = 0.3f;
  F.UpdateScaledGroundFootprint(quad);
  EXPECT_TRUE(AllZero(quad));
}

TEST_F(Frustum, ACameraLookingUpHasNoFootprint) {
  F.ExtractPlanes(TestPerspective(60, 1, 1, 100), TestLookAlong({0, 10, 0}, {0, 1, -1}, {0, 1, 0}));
  TXGroundQuad quad{TAffineVector{1, 1, 1}};
  F.UpdateGroundFootprint(quad);
  EXPECT_TRUE(AllZero(quad));
  EXPECT_TRUE(AllZero(F.GroundQuad({0, 1})));
  EXPECT_TRUE(AllZero(F.GroundQuad({0})));
}

TEST_F(Frustum, MiddleCornerHeights) {
  // Tilted down by 30 degrees: the top near corner is the highest, the bottom far one the lowest,
  // so the bottom near and the top far corners are the middle ones.
  F.ExtractPlanes(TestPerspective(40, 1, 1, 100), TestLookAlong({0, 10, 0}, {0, -0.5f, -0.866f}, {0, 1, 0}));
  ASSERT_GT(F.Corners[0].Y, F.Corners[4].Y);
  ASSERT_GT(F.Corners[1].Y, F.Corners[5].Y);
  EXPECT_EQ(F.MiddleCornerHeight(), F.Corners[4].Y);
  EXPECT_EQ(F.MiddleFarCornerHeight(), F.Corners[1].Y);
  EXPECT_EQ(F.TopNearLeftHeight(), F.Corners[0].Y);
  EXPECT_EQ(F.BottomFarLeftHeight(), F.Corners[5].Y);
  // Looking straight down the near corners are the middle ones.
  LookDown();
  EXPECT_EQ(F.MiddleCornerHeight(), F.Corners[4].Y);
  EXPECT_EQ(F.MiddleFarCornerHeight(), std::min(F.Corners[4].Y, F.Corners[0].Y));
}

TEST(FrustumPlaneTests, PointInQuadCountsEdgesInside) {
  const TXGroundQuad q = Rect(0, 0, 10, 10);
  struct TCase {
    float X, Z;
    bool In;
  };
  for (const TCase c : {TCase{0, 0, true}, TCase{5, 5, true}, TCase{5, -0.00005f, true}, TCase{5, 10.00005f, true},
                        TCase{5, -0.01f, false}, TCase{11, 5, false}})
    EXPECT_EQ(TXViewFrustum::PointInQuad(q, c.X, c.Z), c.In) << c.X << "," << c.Z;
}

TEST(FrustumPlaneTests, QuadAgainstRectangle) {
  const TXGroundQuad q{TAffineVector{0, 0, -10}, TAffineVector{10, 0, 0}, TAffineVector{0, 0, 10},
                       TAffineVector{-10, 0, 0}};
  struct TCase {
    float MinX, MaxX, MinZ, MaxZ;
    bool Overlap, Fully;
  };
  for (const TCase c : {TCase{-2, 2, -2, 2, true, true}, TCase{3, 8, 3, 8, true, false},
                        TCase{-20, 20, -20, 20, true, false}, TCase{20, 30, 20, 30, false, false},
                        TCase{8, 12, -1, 1, true, false}}) {
    bool fully = !c.Fully;
    EXPECT_EQ(TXViewFrustum::QuadRectOverlap(q, fully, c.MinX, c.MaxX, c.MinZ, c.MaxZ), c.Overlap) << c.MinX;
    EXPECT_EQ(fully, c.Fully) << c.MinX;
  }
  TAffineVector lo, hi;
  TXViewFrustum::BoundsOf4Points(q, lo, hi);
  EXPECT_EQ(lo.X, -10);
  EXPECT_EQ(hi.Z, 10);
  TAffineVector hit;
  EXPECT_TRUE(TXViewFrustum::SegmentPlaneIntersection({0, 5, 0}, {0, -5, 2}, {0, 1, 0, -1}, hit));
  EXPECT_NEAR(hit.Z, 0.8, 1e-6);
  EXPECT_FALSE(TXViewFrustum::SegmentPlaneIntersection({0, 1, 0}, {0, -5, 2}, {0, 1, 0, -1}, hit)) << "on the plane";
}

TEST(FrustumMerge, UnionCases) {
  const TXGroundQuad a = Rect(0, 0, 10, 10), b = Rect(5, -5, 20, 3), zero{};
  TXGroundQuad out;
  TXViewFrustum::MergeFootprints(a, a, out);
  EXPECT_TRUE(Same(out, a));
  TXViewFrustum::MergeFootprints(zero, a, out);
  EXPECT_TRUE(Same(out, a));
  TXViewFrustum::MergeFootprints(a, zero, out);
  EXPECT_TRUE(Same(out, a));
  TXViewFrustum::MergeFootprints(a, b, out);
  EXPECT_TRUE(Same(out, Rect(0, -5, 20, 10)));
  TXViewFrustum::MergeFootprints(a, Rect(2, 2, 4, 4), out);
  EXPECT_TRUE(Same(out, a)) << "inside the first";
  // Two trapezoids of a tilted camera's footprints: the union holds every corner of both.
  const TXGroundQuad near{TAffineVector{-3, 0, -5}, TAffineVector{3, 0, -5}, TAffineVector{6, 0, -15},
                          TAffineVector{-6, 0, -15}};
  const TXGroundQuad far{TAffineVector{-4, 0, -8}, TAffineVector{4, 0, -8}, TAffineVector{9, 0, -25},
                         TAffineVector{-9, 0, -25}};
  TXViewFrustum::MergeFootprints(near, far, out);
  for (const TXGroundQuad* q : {&near, &far})
    for (const TAffineVector& p : *q) EXPECT_TRUE(TXViewFrustum::PointInQuad(out, p.X, p.Z)) << p.X << "," << p.Z;
  for (const TAffineVector& p : out) EXPECT_LT(std::fabs(p.X) + std::fabs(p.Z), 1e4);
}

TEST(FrustumLight, TheLightRectangleHoldsBothQuads) {
  const TXGroundQuad a{TAffineVector{-3, 0, -5}, TAffineVector{3, 0, -5}, TAffineVector{6, 0, -15},
                       TAffineVector{-6, 0, -15}};
  const TXGroundQuad b{TAffineVector{-4, 2, -8}, TAffineVector{4, 2, -8}, TAffineVector{9, 2, -25},
                       TAffineVector{-9, 2, -25}};
  for (const TAffineVector light : {TAffineVector{0, 1, 0}, TAffineVector{1, 2, 0.5f}, TAffineVector{-1, 1, 3}}) {
    float halfHeight = 0, halfWidth = 0;
    TAffineVector up, centre, eye;
    TXViewFrustum::FitLightRectangle(light, a, b, halfHeight, halfWidth, up, centre, eye, 100);
    const float l = std::sqrt(light.X * light.X + light.Y * light.Y + light.Z * light.Z);
    const TAffineVector d{light.X / l, light.Y / l, light.Z / l};
    EXPECT_NEAR(eye.X - centre.X, d.X * 50, 1e-3);
    EXPECT_NEAR(eye.Y - centre.Y, d.Y * 50, 1e-3);
    // The side axis of the light view.
    const TAffineVector side{up.Y * d.Z - up.Z * d.Y, up.Z * d.X - up.X * d.Z, up.X * d.Y - up.Y * d.X};
    for (const TXGroundQuad* q : {&a, &b})
      for (const TAffineVector& p : *q) {
        const TAffineVector r{p.X - centre.X, p.Y - centre.Y, p.Z - centre.Z};
        EXPECT_LE(std::fabs(r.X * up.X + r.Y * up.Y + r.Z * up.Z), halfHeight + 1e-3);
        EXPECT_LE(std::fabs(r.X * side.X + r.Y * side.Y + r.Z * side.Z), halfWidth + 1e-3);
      }
  }
}

TEST(FrustumPart, IsTheRenderTreesFrustumAndKeepsItsLimits) {
  std::unique_ptr<TXViewFrustumPart> part = CreateRenderPart<TXViewFrustumPart>("TXViewFrustum");
  EXPECT_NE(dynamic_cast<TXViewFrustum*>(part.get()), nullptr);
  TXViewFrustum f;
  f.SetMaxWidth(7);
  f.SetMaxWidth(-5);
  f.SetMaxHeight(-1);
  EXPECT_EQ(f.GetMaxWidth(), 7);
  EXPECT_EQ(f.GetMaxHeight(), 0);
}

}  // namespace
