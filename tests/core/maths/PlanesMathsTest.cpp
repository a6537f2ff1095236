/*
 * Checks planes, polygons, segments, ray casts and the view frustum against small cases whose
 * answers can be worked by hand. Planes are four numbers (a, b, c, d) with a x + b y + c z + d =
 * 0, and the positive side is the one the normal points to. Points carry W = 1 and directions W =
 * 0 in the four-component ray casts. The frustum tests extract six inward-facing planes from a
 * view-projection matrix first and then test points, spheres and boxes against them; the fixture
 * does this anew for each of its tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KVRMathsExpect.h"
#include "core/maths/KVRGeometry.h"

using namespace kvr;
using kvr::test::ExpectNear;

namespace {

TEST(Planes, ConstructionAndDistances) {
  // The normal is (p2 - p1) x (p3 - p1) = (0, 0, 1) x (1, 0, 0) = (0, 1, 0), so the order of the
  // points decides its side. D = -2 puts the plane at y = 2.
  const TVector4f p = PlaneMake3Points({0, 2, 0}, {0, 2, 1}, {1, 2, 0});
  ExpectNear(p, {0, 1, 0, -2});
  EXPECT_FLOAT_EQ(PointPlaneDistance(p, TAffineVector{5, 7, 5}), 5);
  // The normal need not be of unit length for the distance.
  EXPECT_FLOAT_EQ(PointPlaneDistance({0, 0, 2, -2}, TAffineVector{0, 0, -3}), -4);
  // The raw plane equation: 2 * (-3) - 2 = -8. The distance above divides this by the normal's
  // length 2 and gives -4.
  EXPECT_EQ(PlaneEvaluatePoint({0, 0, 2, -2}, TAffineVector{0, 0, -3}), -8);
  EXPECT_FLOAT_EQ(PointPlaneSignedDistance(TAffineVector{1, 1, 4}, {0, 0, 1}, {0, 0, 1}), 3);
  // A point lying on the plane does not count as in front.
  EXPECT_FALSE(PointInFrontOfPlane(TAffineVector{1, 1, 1}, {0, 0, 1}, {0, 0, 1}));
  // D is minus the dot product of point and normal: -(3 * -1) = 3.
  ExpectNear(PlaneMake(TAffineVector{0, 0, 3}, TAffineVector{0, 0, -1}), {0, 0, -1, 3});
  TVector4f n{1, 2, 2, 4};
  NormalizeVector4(n);  // all four components
  ExpectNear(n, {0.2f, 0.4f, 0.4f, 0.8f});
  EXPECT_FLOAT_EQ(TriangleArea({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), 3);
  // Agrees with 2 * 1 / sqrt(2 * 2 - 1 * 1).
  EXPECT_NEAR(SphereApparentRadius(2, 1), 2 / std::sqrt(3.0f), 1e-6);
}

TEST(Planes, PointInPolygonEvenOdd) {
  const float xs[4] = {0, 4, 4, 0}, ys[4] = {0, 0, 4, 4};
  EXPECT_TRUE(PointInPolygon(xs, ys, 2, 2));
  EXPECT_FALSE(PointInPolygon(xs, ys, 5, 2));
  // Coordinate lists of different lengths, like the empty ones below, answer outside.
  EXPECT_FALSE(PointInPolygon(std::span<const float>(xs, 4), std::span<const float>(ys, 3), 2, 2));
  EXPECT_FALSE(PointInPolygon({}, {}, 0, 0));
  // A concave outline: the notch is outside.
  const float cx[6] = {0, 6, 6, 4, 4, 0}, cy[6] = {0, 0, 6, 6, 2, 2};
  // (2, 4) is above the low part, which ends at y = 2, and left of the upright part, which starts
  // at x = 4.
  EXPECT_FALSE(PointInPolygon(cx, cy, 2, 4));
  EXPECT_TRUE(PointInPolygon(cx, cy, 5, 4));
}

TEST(Segments, ProjectionsAndClosestPoints) {
  // A segment of length 0 gives its single point.
  ExpectNear(PointProjectOnSegment({5, 5, 5}, {1, 2, 3}, {1, 2, 3}), {1, 2, 3});
  ExpectNear(PointProjectOnSegment({-3, 1, 0}, {0, 0, 0}, {2, 0, 0}), {0, 0, 0});
  ExpectNear(PointProjectOnSegment({1.5f, 1, 0}, {0, 0, 0}, {2, 0, 0}), {1.5f, 0, 0});
  // The line is not clamped: the same point that gave (0, 0, 0) on the segment projects to x = -3
  // here.
  ExpectNear(PointProjectOnLine({-3, 1, 0}, {0, 0, 0}, {2, 0, 0}), {-3, 0, 0});
  EXPECT_FLOAT_EQ(PointLineDistance({-3, 4, 0}, {0, 0, 0}, {2, 0, 0}), 4);
  // Measured to the clamped end (0, 0, 0): legs 3 and 4 give 5, where the endless line gives 4.
  EXPECT_FLOAT_EQ(PointSegmentDistance({-3, 4, 0}, {0, 0, 0}, {2, 0, 0}), 5);

  TAffineVector c0, c1;
  // Parallel segments have many closest pairs, all 1 apart; the start points are the ones
  // returned.
  SegmentSegmentClosestPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, c0, c1);
  ExpectNear(c0, {0, 0, 0});
  ExpectNear(c1, {0, 1, 0});
  SegmentSegmentClosestPoints({-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, c0, c1);
  ExpectNear(c0, {0, 0, 0});
  ExpectNear(c1, {0, 0, 1});
  // Beyond the end of the first segment, clamped.
  SegmentSegmentClosestPoints({0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 0}, c0, c1);
  ExpectNear(c0, {1, 0, 0});
  ExpectNear(c1, {3, 0, 0});
  EXPECT_FLOAT_EQ(SegmentSegmentDistance({0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 0}), 2);
}

TEST(Rays, PlaneCasts) {
  TVector4f hit{};
  const TVector4f up{0, 1, 0, 0};
  EXPECT_TRUE(RayCastPlaneIntersect({0, 0, 0, 1}, {0, 1, 0, 0}, {0, 5, 0, 1}, up, &hit));
  ExpectNear(hit, {0, 5, 0, 1});
  // The plane lies behind the origin of the ray, so no hit point can be given and the answer is
  // false.
  EXPECT_FALSE(RayCastPlaneIntersect({0, 0, 0, 1}, {0, 1, 0, 0}, {0, -5, 0, 1}, up, &hit));
  // Without a hit pointer the same cast answers true; the parallel ray below is still refused.
  EXPECT_TRUE(RayCastPlaneIntersect({0, 0, 0, 1}, {0, 1, 0, 0}, {0, -5, 0, 1}, up));
  EXPECT_FALSE(RayCastPlaneIntersect({0, 0, 0, 1}, {1, 0, 0, 0}, {0, 5, 0, 1}, up));  // parallel

  TAffineVector h{7, 7, 7};
  // Three answers: -1 for a parallel line off the plane, 0 for a line within it, 1 for a single
  // crossing. In the first case the point passed in keeps its values.
  EXPECT_EQ(IntersectLinePlane(TAffineVector{1, 0, 1}, TAffineVector{1, 0, 0}, {0, 1, 0, 0}, &h), -1);
  ExpectNear(h, {7, 7, 7});
  EXPECT_EQ(IntersectLinePlane(TAffineVector{1, 2, 1}, TAffineVector{1, 0, 0}, {0, 1, 0, 0}, &h), 0);
  // A line, not a ray: the crossing at y = 1 lies behind the start point (1, 2, 1), and it is
  // still found.
  EXPECT_EQ(IntersectLinePlane(TAffineVector{1, 2, 1}, TAffineVector{0, 2, 0}, {0, 1, 0, -1}, &h), 1);
  ExpectNear(h, {1, 1, 1});
}

TEST(Rays, TriangleCast) {
  TVector4f hit{}, normal{};
  const TAffineVector p1{0, 0, 0}, p2{2, 0, 0}, p3{0, 2, 0};
  EXPECT_TRUE(RayCastTriangleIntersect({0.5f, 0.5f, 3, 1}, {0, 0, -1, 0}, p1, p2, p3, &hit, &normal));
  ExpectNear(hit, {0.5f, 0.5f, 0, 1});
  ExpectNear(normal, {0, 0, 4, 0});  // e1 x e2, not normalised
  // Here u = v = 0.75, and their sum 1.5 is past the edge between p2 and p3.
  EXPECT_FALSE(RayCastTriangleIntersect({1.5f, 1.5f, 3, 1}, {0, 0, -1, 0}, p1, p2, p3));  // u + v > 1
  EXPECT_FALSE(RayCastTriangleIntersect({0.5f, 0.5f, 3, 1}, {0, 0, 1, 0}, p1, p2, p3));   // behind
  EXPECT_FALSE(RayCastTriangleIntersect({0.5f, 0.5f, 3, 1}, {1, 0, 0, 0}, p1, p2, p3));   // parallel
}

TEST(Rays, SphereCasts) {
  const TVector4f centre{0, 0, 0, 1};
  TVector4f i1{}, i2{};
  // Returns the number of hits in front of the origin, with the nearer one in i1.
  EXPECT_EQ(RayCastSphereIntersect({-5, 0, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2), 2);
  ExpectNear(i1, {-1, 0, 0, 1});
  ExpectNear(i2, {1, 0, 0, 1});
  EXPECT_EQ(RayCastSphereIntersect({0.5f, 0, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2), 1);
  ExpectNear(i1, {1, 0, 0, 1});  // from inside: the far point
  EXPECT_EQ(RayCastSphereIntersect({5, 0, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2), 0);
  EXPECT_EQ(RayCastSphereIntersect({-5, 1, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2), 1);  // tangent
  ExpectNear(i1, {0, 1, 0, 1});
  EXPECT_EQ(RayCastSphereIntersect({-5, 2, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2), 0);
  // The point variant answers for the whole line.
  EXPECT_TRUE(RaySphereIntersectPoints({5, 0, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2));
  ExpectNear(i1, {-1, 0, 0, 1});
  EXPECT_FALSE(RaySphereIntersectPoints({5, 2, 0, 1}, {1, 0, 0, 0}, centre, 1, i1, i2));
}

TEST(Planes, ThreePlaneIntersection) {
  TAffineVector p{9, 9, 9};
  // The planes x = 1, y = 2 and 2z = 6. The third shows that the normals need not have unit
  // length.
  EXPECT_TRUE(PlanesIntersectionPoint({1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 2, -6}, p));
  ExpectNear(p, {1, 2, 3});
  // x + y = 0 and x - y = 2 give x = 1, y = -1.
  EXPECT_TRUE(PlanesIntersectionPoint({1, 1, 0, 0}, {1, -1, 0, -2}, {0, 0, 1, 0}, p));
  ExpectNear(p, {1, -1, 0});
  // The first two normals are parallel, so there is no single point; the output is set to zero and
  // not left alone.
  EXPECT_FALSE(PlanesIntersectionPoint({1, 0, 0, -1}, {2, 0, 0, -2}, {0, 0, 1, 0}, p));
  ExpectNear(p, {0, 0, 0});
}

// The identity as view-projection gives the cube -1..1 on every axis.
class FrustumTest : public ::testing::Test {
 protected:
  void SetUp() override { ExtractFrustumPlanes(IdentityMatrix, Clip.Frustum); }
  TRenderContextClippingInfo Clip{};
};

TEST_F(FrustumTest, PlanesOfTheIdentity) {
  const float h = std::sqrt(0.5f);
  // The plane x = -1 facing inward. All four components are normalised together, (1, 0, 0, 1) /
  // sqrt(2), so the normal part alone has length h and not 1.
  ExpectNear(Clip.Frustum.LeftClipPlane, {h, 0, 0, h});
  ExpectNear(Clip.Frustum.TopClipPlane, {0, -h, 0, h});
  ExpectNear(Clip.Frustum.RightClipPlane, {-h, 0, 0, h});
  ExpectNear(Clip.Frustum.BottomClipPlane, {0, h, 0, h});
  ExpectNear(Clip.Frustum.NearClipPlane, {0, 0, h, h});
  ExpectNear(Clip.Frustum.FarClipPlane, {0, 0, -h, h});
}

TEST_F(FrustumTest, PointsAndSpheres) {
  EXPECT_TRUE(IsPointInFrustum(TAffineVector{0, 0, 0}, Clip.Frustum));
  EXPECT_FALSE(IsPointInFrustum(TAffineVector{1, 0, 0}, Clip.Frustum));  // on a plane
  EXPECT_FALSE(IsPointInFrustum(TVector4f{0, 0, -2, 1}, Clip.Frustum));
  EXPECT_TRUE(IsSphereInFrustum({1.4f, 0, 0}, Clip, 0.5f));   // outside one plane only
  EXPECT_FALSE(IsSphereInFrustum({1.6f, 0, 0}, Clip, 0.5f));  // farther than its radius
}

// Near an edge the sphere lies outside two planes by less than its radius each, yet it is
// farther than its radius from the frustum's edge: outside.
TEST_F(FrustumTest, SpheresNearEdgesAndCorners) {
  struct Case {
    TAffineVector Centre;
    float Radius;
    bool Plain;  // the per-plane test
    bool Full;   // with the edge test
  };
  // For the first centre each of two planes is 0.5 away, less than the radius 0.6, so the plane
  // test accepts it. The edge is sqrt(0.5 + 0) = 0.707 away, so the full test refuses it until the
  // radius is 0.75.
  const Case cases[] = {
      {{1.5f, 1.5f, 0}, 0.6f, true, false},   // edge at distance 0.707
      {{1.5f, 1.5f, 0}, 0.75f, true, true},
      {{1.4f, 1.4f, 1.4f}, 0.5f, true, false},  // corner at distance 0.693
      {{1.4f, 1.4f, 1.4f}, 0.7f, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSphereInFrustumPlanes(c.Centre, Clip.Frustum, c.Radius), c.Plain);
    EXPECT_EQ(IsSphereInFrustum(c.Centre, Clip, c.Radius), c.Full);
  }
  // The box's bounding sphere has radius sqrt(0.76) / 2 = 0.436.
  EXPECT_FALSE(IsBoxInFrustum({1.2f, 1.2f, -0.1f}, {1.8f, 1.8f, 0.1f}, Clip));
  // The centre (1, 1, 0) lies on the frustum's edge itself, at distance 0.
  EXPECT_TRUE(IsBoxInFrustum({0.5f, 0.5f, -0.1f}, {1.5f, 1.5f, 0.1f}, Clip));
}

TEST(Planes, BoxEdgesDistanceTakesTheNearestEdge) {
  // Both faces list their corners in the same order, so equal indices are joined by the edges
  // running from near to far.
  const TAffineVector nearC[4] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}};
  const TAffineVector farC[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  // The near face is 2 away and its edges are 1 off the axis: sqrt(4 + 1).
  EXPECT_FLOAT_EQ(PointBoxEdgesDistance({0, 0, -3}, nearC, farC), std::sqrt(5.0f));
  // The nearest edge is x = y = 1, which joins the two faces. Its corners alone would be sqrt(3)
  // away.
  EXPECT_FLOAT_EQ(PointBoxEdgesDistance({2, 2, 0}, nearC, farC), std::sqrt(2.0f));
}

}  // namespace

namespace {

// A perspective projection in row-vector form (near 1, far 101, looking down -Z).
TEST(Planes, PerspectiveFrustumFacesDownMinusZ) {
  TMatrix4f proj = ZeroMatrix;
  proj[0][0] = 1;
  proj[1][1] = 1;
  // -(101 + 1) / (101 - 1) = -1.02; the -2.02 below is -2 * 101 * 1 / (101 - 1).
  proj[2][2] = -1.02f;
  // Makes W equal to -Z, so points in front of the eye get a positive W.
  proj[2][3] = -1;
  proj[3][2] = -2.02f;
  TRenderContextClippingInfo clip{};
  ExtractFrustumPlanes(proj, clip.Frustum);
  EXPECT_TRUE(IsPointInFrustum(TAffineVector{0, 0, -5}, clip.Frustum));
  EXPECT_TRUE(IsPointInFrustum(TAffineVector{4, -4, -5}, clip.Frustum));  // inside the 90 degree cone
  // At depth 5 the half width is 5, so 4 is inside and 6 is not.
  EXPECT_FALSE(IsPointInFrustum(TAffineVector{6, 0, -5}, clip.Frustum));
  EXPECT_FALSE(IsPointInFrustum(TAffineVector{0, 0, -0.5f}, clip.Frustum));  // before the near plane
  EXPECT_FALSE(IsPointInFrustum(TAffineVector{0, 0, -200}, clip.Frustum));   // beyond the far plane
  EXPECT_FALSE(IsPointInFrustum(TAffineVector{0, 0, 5}, clip.Frustum));      // behind the eye
  // The centre is 0.5 outside the near plane, but the radius 1 reaches across it.
  EXPECT_TRUE(IsSphereInFrustum({0, 0, -0.5f}, clip, 1));
  // The near plane is z = -1, so depth 5 is 4 behind it, on the positive, inner side.
  EXPECT_NEAR(PointPlaneDistance(clip.Frustum.NearClipPlane, TAffineVector{0, 0, -5}), 4, 1e-5);
}

}  // namespace
