/*
 * Pins the XMath and geometry helpers to small hand-checkable figures: tile and corner codes
 * packed in bits and bytes, 2D segments, quads on the ground plane, circles, headings and vector
 * arithmetic. Much of the checking is about boundaries, such as touching shapes, ties, parallel
 * lines and failed calls, because similar helpers differ there. Quads and polygons are often given
 * a nonzero height, so a function that should work in X and Z alone fails if Y leaks in. Several
 * helpers change their arguments in place, so later expectations in a test depend on the calls
 * before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../maths/KVRMathsExpect.h"
#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"

using namespace kvr;
using kvr::test::ExpectNear;

namespace {

// For code 15 the seed picks the tile in layouts 0 and 1. Seed pairs 135/136 and 237/238 sit on
// either side of a change of result, 17 to 20 and 25 to 30, so a cutoff moved by one is caught.
// For code 3 neither seed 99 nor layout 1 changes the answer.
TEST(TileCodes, IndexAndMirrorTables) {
  struct Case {
    int32_t Code;
    uint8_t Seed;
    int32_t Layout, Expected;
  };
  const Case cases[] = {
      {3, 0, 0, 12},   {3, 99, 1, 12},  {1, 0, 0, 4},   {14, 0, 0, 11}, {15, 7, 0, 15},
      {15, 6, 0, 0},   {15, 200, 1, 20}, {15, 250, 1, 30}, {15, 7, 1, 15}, {15, 135, 1, 17},
      {15, 136, 1, 20}, {15, 205, 1, 25}, {15, 237, 1, 25}, {15, 238, 1, 30}, {15, 9, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TileIndexFromCornerCode(c.Code, c.Seed, c.Layout), c.Expected)
        << c.Code << " " << int(c.Seed) << " " << c.Layout;
  // Bits 0 and 1 and bits 2 and 3 exchanged; 16 more for an odd variant.
  EXPECT_EQ(MirrorTileCode(1, 0), 2);
  EXPECT_EQ(MirrorTileCode(1, 3), 18);
  EXPECT_EQ(MirrorTileCode(4, 0), 8);
  // 6 is binary 0110; exchanging within each bit pair gives 1001, which is 9, and the odd variant
  // adds 16.
  EXPECT_EQ(MirrorTileCode(6, 1), 25);
  EXPECT_EQ(MirrorTileCode(15, 0), 15);
}

TEST(TileCodes, CornerFlagsPairsAndPatterns) {
  EXPECT_EQ(CornerFlagsCode(CornerFlagsMake(1, 0, 0, 0)), 8);
  EXPECT_EQ(CornerFlagsCode(CornerFlagsMake(0, 1, 1, 1)), 7);
  // Only a flag equal to exactly 1 counts: -1 and 2 are ignored, leaving the third flag, whose
  // weight is 4.
  EXPECT_EQ(CornerFlagsCode(CornerFlagsMake(-1, 2, 1, 0)), 4);
  EXPECT_EQ(CornerFlagsMake(-1, 0, 0, 0)[0], -1);  // sign-extended
  // Each class is a pair of bytes that are both 1. Counting from the lowest byte as 0, they are 0
  // and 2, 1 and 3, 0 and 1, then 2 and 3.
  EXPECT_EQ(CornerPairClass(0x00010001), 0);
  EXPECT_EQ(CornerPairClass(0x01000100), 1);
  EXPECT_EQ(CornerPairClass(0x00000101), 2);
  EXPECT_EQ(CornerPairClass(0x01010000), 3);
  EXPECT_EQ(CornerPairClass(0x01010101), 3);  // the last matching pair wins
  const TCornerFlags a8 = CornerFlagsMake(1, 0, 0, 0), none = CornerFlagsMake(0, 0, 0, 0);
  const TCornerFlags b1 = CornerFlagsMake(0, 0, 0, 1), b3 = CornerFlagsMake(0, 1, 0, 1);
  std::string name = "junk";
  CornerPatternName(a8, none, 0x00010001, name);
  EXPECT_EQ(name, "HLAA");
  // A combination with no pattern empties the name, so the HLAA of the previous call must not
  // survive.
  CornerPatternName(a8, b1, 0x00010001, name);
  EXPECT_EQ(name, "");
  CornerPatternName(none, b3, 0x00000101, name);
  EXPECT_EQ(name, "LAHB");
  CornerPatternName(none, b1, 0x01010000, name);
  EXPECT_EQ(name, "ALAH");
}

TEST(TileCodes, CornerByteHelpers) {
  EXPECT_TRUE(CornerCodesMatch(0x00020001, 0x03020001));
  EXPECT_FALSE(CornerCodesMatch(0x00020001, 0x00030001));
  // Counts the nonzero bytes, whatever their value: here 01 and 03.
  EXPECT_EQ(CornerCodeCount(0x01000300), 2);
  EXPECT_EQ(CornerCodeWithMore(0x01010101, 0x01), 0x01010101u);
  EXPECT_EQ(CornerCodeWithMore(0x01, 0x02), 0x02u);  // a tie answers the second
  EXPECT_EQ(CornerCodeWithFewer(0x01010101, 0x01), 0x01u);
  EXPECT_EQ(SignFromFlag(1), 1);
  EXPECT_EQ(SignFromFlag(2), -1);
  EXPECT_TRUE(IsFlagOne(1));
  EXPECT_FALSE(IsFlagOne(2));
  EXPECT_TRUE(IsFlagSet(2));
  EXPECT_TRUE(IsFlagClear(0));
}

TEST(Segments2D, InclusiveStrictAndLines) {
  float x = 0, y = 0;
  EXPECT_TRUE(SegmentsIntersect2D(0, 0, 1, 0, 1, 0, 1, 1, x, y));  // shared end point
  EXPECT_FLOAT_EQ(x, 1);
  // With true, a touch at an end point is no intersection; with false, the same call accepts it
  // like the inclusive version.
  EXPECT_FALSE(SegmentsIntersect2DStrict(true, 0, 0, 1, 0, 1, 0, 1, 1, x, y));
  EXPECT_TRUE(SegmentsIntersect2DStrict(false, 0, 0, 1, 0, 1, 0, 1, 1, x, y));
  EXPECT_TRUE(SegmentsIntersect2D(0, 0, 2, 2, 0, 2, 2, 0, x, y));
  EXPECT_FLOAT_EQ(x, 1);
  EXPECT_FLOAT_EQ(y, 1);
  EXPECT_FALSE(SegmentsIntersect2D(0, 0, 1, 1, 2, 0, 3, 1, x, y));  // parallel
  // The lines meet at (2, 0), but the first segment ends at x = 1. The unbounded line test below
  // accepts the same input.
  EXPECT_FALSE(SegmentsIntersect2D(0, 0, 1, 0, 2, -1, 2, 1, x, y));
  EXPECT_TRUE(LinesIntersect2D(0, 0, 1, 0, 2, -1, 2, 1, x, y));
  EXPECT_FLOAT_EQ(x, 2);
  EXPECT_FLOAT_EQ(y, 0);
  // An end point shared bit for bit is the answer even for collinear segments.
  EXPECT_TRUE(SegmentsIntersect2DEx(0, 0, 1, 0, 1, 0, 2, 0, x, y));
  EXPECT_FLOAT_EQ(x, 1);
  EXPECT_FALSE(SegmentsIntersect2DEx(0, 0, 1, 0, 5, 1e-7f, 6, 1e-7f, x, y));
  EXPECT_FLOAT_EQ(Determinant2x2(1, 2, 3, 4), -2);
}

TEST(Segments2D, LineMissesSegmentInterior) {
  // Left unset because they are only handed over as outputs; this test never reads them.
  float x, y;
  EXPECT_FALSE(LineMissesSegmentInterior2D(0, -5, 0, 5, -1, 0, 1, 0, x, y));  // crosses B's middle
  EXPECT_TRUE(LineMissesSegmentInterior2D(3, -5, 3, 5, -1, 0, 1, 0, x, y));   // beyond B
  EXPECT_TRUE(LineMissesSegmentInterior2D(1, -5, 1, 5, -1, 0, 1, 0, x, y));   // at B's end
  EXPECT_TRUE(LineMissesSegmentInterior2D(0, 1, 1, 1, -1, 0, 1, 0, x, y));    // parallel
}

// Corners of the square 0..2 on the ground, given in a crossing order.
class QuadTest : public ::testing::Test {
 protected:
  // The height of 5 is deliberate: the XZ functions must ignore it, while some of the distance
  // functions include it.
  TQuadCorners Square = {{0, 5, 0}, {2, 5, 0}, {2, 5, 2}, {0, 5, 2}};
};

TEST_F(QuadTest, PointInQuadCornerInsideOutside) {
  // The result has three values: 2 on a corner, 1 inside and 0 outside, so a caller that treats it
  // as a boolean loses the corner case.
  EXPECT_EQ(PointInQuadXZ(Square[0], Square[1], Square[2], Square[3], 2, 2), 2);
  EXPECT_EQ(PointInQuadXZ(Square[0], Square[1], Square[2], Square[3], 1, 1), 1);
  EXPECT_EQ(PointInQuadXZ(Square[0], Square[1], Square[2], Square[3], 9, 9), 0);
  // The same quad in a self-crossing order is sorted first.
  EXPECT_EQ(PointInQuadXZ(Square[0], Square[2], Square[1], Square[3], 1.5f, 0.5f), 1);
  // In the order given, the signed areas of the two crossed halves would cancel to 0; 4 comes out
  // only if the corners are sorted first.
  EXPECT_FLOAT_EQ(QuadAreaXZ(Square[0], Square[2], Square[1], Square[3]), 4);
  TQuadCorners flat;
  FlattenQuadY(Square, flat);
  // Adds the triangles from the point to each side. From the centre they are 1 + 1 + 1 + 1, equal
  // to the quad's area, as for any inside point; from (3, 1) they are 1 + 1 + 1 + 3.
  EXPECT_FLOAT_EQ(QuadFanAreaXZ(flat[0], flat[1], flat[2], flat[3], 1, 1), 4);
  EXPECT_FLOAT_EQ(QuadFanAreaXZ(flat[0], flat[1], flat[2], flat[3], 3, 1), 6);  // from outside: more
}

TEST_F(QuadTest, SortingAndConvexTests) {
  TAffineVector a = Square[0], b = Square[2], c = Square[1], d = Square[3];
  // Sorts in place and also sets the heights to 0, so the arguments no longer hold the original Y
  // of 5.
  SortQuadCornersXZ(a, b, c, d);
  ExpectNear(b, {2, 0, 0});
  ExpectNear(c, {2, 0, 2});
  EXPECT_EQ(a.Y, 0);
  EXPECT_TRUE(PointInConvexQuad2D({0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}));
  EXPECT_TRUE(PointInConvexQuad2D({0, 0}, {2, 0}, {2, 2}, {0, 2}, {2, 1}));  // on a side
  EXPECT_FALSE(PointInConvexQuad2D({0, 0}, {2, 0}, {2, 2}, {0, 2}, {3, 1}));
  // One corner is enough: (1.5, 0.5) is in the square while the rectangle's other three corners
  // are outside.
  EXPECT_TRUE(QuadContainsRectCorner(Square[0], Square[1], Square[2], Square[3], 1.5f, 5, -3, 0.5f));
  EXPECT_FALSE(QuadContainsRectCorner(Square[0], Square[1], Square[2], Square[3], 3, 5, 3, 5));
  const TQuadCorners inner = {{0.5f, 0, 0.5f}, {1, 0, 0.5f}, {1, 0, 1}, {2, 0, 2}};
  const TQuadCorners outer = {{0.5f, 0, 0.5f}, {3, 0, 0.5f}, {1, 0, 1}, {2, 0, 2}};
  // The corner (2, 0, 2) coincides with one of the square's, so the border counts as contained. In
  // the next line the single point at x = 3 makes the whole answer false.
  EXPECT_TRUE(QuadContainsPoints(inner, inner, Square));
  EXPECT_FALSE(QuadContainsPoints(inner, outer, Square));
}

TEST_F(QuadTest, DistancesBetweenQuadsPointsAndSegments) {
  const TQuadCorners far = {{5, 5, 0}, {7, 5, 0}, {7, 5, 2}, {5, 5, 2}};
  const TQuadCorners overlapping = {{1, 5, 1}, {3, 5, 1}, {3, 5, 3}, {1, 5, 3}};
  EXPECT_FLOAT_EQ(QuadsDistance(Square, far), 3);
  EXPECT_EQ(QuadsDistance(Square, overlapping), 0);
  EXPECT_FALSE(QuadsIntersect(Square, far));
  EXPECT_TRUE(QuadsIntersect(Square, overlapping));
  EXPECT_FLOAT_EQ(PointQuadDistance(Square, 1, 1), 0);
  // The nearest side point is (1, 5, 0) and the query is taken at height 0, so the distance is the
  // root of 3² + 5².
  EXPECT_FLOAT_EQ(PointQuadDistance(Square, 1, -3), std::sqrt(34.0f));  // the sides lie at Y = 5
  // The segment starts over the square, which gives 0 despite the height gap of 5. The next
  // segment runs at Y = 5, so only the gap in X, 4 - 2, remains.
  EXPECT_FLOAT_EQ(SegmentQuadDistance(Square, {1, 0, 1}, {9, 0, 9}), 0);
  EXPECT_FLOAT_EQ(SegmentQuadDistance(Square, {4, 5, -1}, {4, 5, 3}), 2);
  EXPECT_TRUE(QuadsEqual(Square, Square));
  EXPECT_FALSE(QuadsEqual(Square, far));
}

TEST_F(QuadTest, GrowSwapFlatten) {
  TQuadCorners q = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
  // The second argument is a percentage added to the size: 100 doubles each corner's offset from
  // the centre. Below, 50 turns an offset of -1 from 2 into -1.5, hence 0.5.
  GrowQuad(q, 100);
  ExpectNear(q[0], {-2, 0, -2});
  ExpectNear(q[2], {2, 0, 2});
  TQuadCorners shifted = {{1, 0, 1}, {3, 0, 1}, {3, 0, 3}, {1, 0, 3}};
  GrowQuad(shifted, 50);  // about the crossing of the diagonals (2, 0, 2)
  ExpectNear(shifted[0], {0.5f, 0, 0.5f});
  TQuadCorners s = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 1, 2}};
  SwapQuadYZ(s);
  ExpectNear(s[1], {4, 6, 5});
  TQuadCorners flat;
  FlattenQuadY(s, flat);
  ExpectNear(flat[1], {4, 0, 5});
}

TEST(Quads, OrderingOfTrapezoidCorners) {
  // Sides 1-2 and 3-4 parallel and 3-4 the longer: the order is reversed.
  TAffineVector a{0, 0, 0}, b{1, 0, 0}, c{3, 0, 2}, d{-2, 0, 2};
  // Side 3-4 is 5 long against 1, so the old fourth corner becomes the first. In both cases here
  // the longer of the compared sides ends up as side 1-2.
  OrderQuadCorners(a, b, c, d);
  ExpectNear(a, {-2, 0, 2});
  ExpectNear(d, {0, 0, 0});
  // Sides 1-2 and 3-4 meet (at (0, 0, -0.5)); 2-3 is longer than 1-4: rotated by one.
  TAffineVector e{0, 0, 0}, f{0, 0, 1}, g{3, 0, 1}, h{1, 0, 0};
  OrderQuadCorners(e, f, g, h);
  ExpectNear(e, {0, 0, 1});
  ExpectNear(h, {0, 0, 0});
}

TEST(Quads, WindingAndAlignmentFollowTheReference) {
  const TQuadCorners ref = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
  TQuadCorners same = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
  MatchQuadWinding(same, ref);
  EXPECT_TRUE(QuadsEqual(same, ref));
  // The opposite winding is turned round.
  TQuadCorners reversed = {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}};
  // The first corner stays in place; the second and fourth change places.
  MatchQuadWinding(reversed, ref);
  EXPECT_TRUE(QuadsEqual(reversed, ref));
  // A quad one corner off is rotated back to line up with the reference.
  TQuadCorners rotated = {{2, 0, 0}, {2, 0, 2}, {0, 0, 2}, {0, 0, 0}};
  // The winding already agrees, so only the starting corner moves: the last one becomes the first.
  AlignQuadCorners(rotated, ref);
  EXPECT_TRUE(QuadsEqual(rotated, ref));
}

TEST(Circles, OverlapIntersectContain) {
  EXPECT_TRUE(CirclesOverlap(0, 0, 1, 2, 0, 1));    // touching
  EXPECT_FALSE(CirclesIntersect(0, 0, 1, 2, 0, 1));  // no two points
  EXPECT_TRUE(CirclesIntersect(0, 0, 1, 1.5f, 0, 1));
  EXPECT_FALSE(CirclesIntersect(0, 0, 5, 1, 0, 1));  // one inside the other
  EXPECT_TRUE(CircleInsideCircle(0, 0, 5, 1, 0, 1));
  // Identical circles do not contain each other.
  EXPECT_FALSE(CircleInsideCircle(0, 0, 1, 0, 0, 1));
  EXPECT_TRUE(PointInCircle(0, 0, 1, 0.5f, 0.5f));
  // A point exactly on the rim is outside, unlike the rectangle test, which includes its border.
  EXPECT_FALSE(PointInCircle(0, 0, 1, 1, 0));
  EXPECT_EQ(CirclesCountAroundCircle(1, 1), 6);
  // Seen from the centre, each outer circle takes 2 asin(0.5 / 1.5), about 38.9 degrees; 360 /
  // 38.9 is 9.2, so nine whole circles fit.
  EXPECT_EQ(CirclesCountAroundCircle(1, 0.5f), 9);
}

TEST(Circles, IntersectionPointsBothBranches) {
  float ax = 9, ay = 9, bx = 9, by = 9;
  ASSERT_TRUE(CircleIntersectionPoints(0, 0, 1, 1, 0, 1, ax, ay, bx, by));
  EXPECT_NEAR(ax, 0.5f, 1e-6);
  EXPECT_NEAR(bx, 0.5f, 1e-6);
  // Which of the two points comes first is left open here, so only the size and the opposite signs
  // are checked. With equal X below, the point with positive X must come first.
  EXPECT_NEAR(std::fabs(ay), std::sqrt(0.75f), 1e-6);
  EXPECT_NEAR(ay, -by, 1e-6);
  ASSERT_TRUE(CircleIntersectionPoints(0, 0, 1, 0, 1, 1, ax, ay, bx, by));  // same X
  EXPECT_NEAR(ay, 0.5f, 1e-6);
  EXPECT_NEAR(by, 0.5f, 1e-6);
  EXPECT_NEAR(ax, std::sqrt(0.75f), 1e-6);
  EXPECT_NEAR(bx, -std::sqrt(0.75f), 1e-6);
  ax = 7;
  EXPECT_FALSE(CircleIntersectionPoints(0, 0, 1, 3, 0, 1, ax, ay, bx, by));
  EXPECT_EQ(ax, 7);  // nothing written
}

TEST(Circles, CentresThroughAndTangent) {
  float xc = 9, yc = 9;
  ASSERT_TRUE(TriangleCircumcenter2D(0, 0, 2, 0, 0, 2, xc, yc));
  EXPECT_NEAR(xc, 1, 1e-5);
  EXPECT_NEAR(yc, 1, 1e-5);
  // The circle touches the two arms at their ends (1, 0) and (0, 1); the perpendiculars raised
  // there meet at (1, 1).
  ASSERT_TRUE(TangentCircleCenter2D(1, 0, 0, 0, 0, 1, xc, yc));
  EXPECT_NEAR(xc, 1, 1e-5);
  EXPECT_NEAR(yc, 1, 1e-5);
  EXPECT_FALSE(TriangleCircumcenter2D(0, 0, 1, 0, 2, 0, xc, yc));  // collinear
  // The previous call left 1 here, so a failure does overwrite the outputs, in contrast to
  // CircleIntersectionPoints.
  EXPECT_EQ(xc, 0);  // outputs cleared first
}

TEST(Circles, RectanglesAndPolygons) {
  const TFloatRect r{0, 0, 4, 2};
  EXPECT_TRUE(PointInRect(r, 4, 2));
  EXPECT_FALSE(PointInRect(r, 4.1f, 1));
  EXPECT_TRUE(RectsOverlap(r, {4, 2, 5, 5}));  // touching
  EXPECT_FALSE(RectsOverlap(r, {4.5f, 0, 5, 5}));
  // The circle lies wholly inside and reaches no edge, so a test against the edges alone would
  // miss it.
  EXPECT_TRUE(RectCircleOverlap(r, 2, 1, 0.1f));
  EXPECT_TRUE(RectCircleOverlap(r, 5, 1, 1.5f));
  EXPECT_FALSE(RectCircleOverlap(r, 6, 1, 1.5f));
  TAffineVectorList poly;
  poly.AddXYZ(0, 9, 0);
  poly.AddXYZ(4, 9, 0);
  poly.AddXYZ(4, 9, 4);
  poly.AddXYZ(0, 9, 4);
  EXPECT_TRUE(PointInPolygonXZ(poly, {1, 0, 1}));
  EXPECT_FALSE(PointInPolygonXZ(poly, {5, 0, 1}));
}

TEST(Directions, HeadingsAndAngles) {
  EXPECT_NEAR(HeadingFromDirection({1, 0, 0}), 90, 1e-4);
  // Headings run from 0 at +Z through 90 at +X and stay positive, so -X is 270 and not -90.
  EXPECT_NEAR(HeadingFromDirection({-1, 0, 0}), 270, 1e-4);
  EXPECT_NEAR(HeadingFromDirection({0, 0, 1}), 0, 1e-4);
  ExpectNear(DirectionFromHeading(90), {1, 0, 0});
  ExpectNear(DirectionFromHeading(180), {0, 0, -1});
  // This angle starts at -Z, half a turn away from a heading: angle 90 is the direction of heading
  // 270.
  ExpectNear(DirectionFromAngle(0), {0, 0, -1});
  ExpectNear(DirectionFromAngle(90), {-1, 0, 0});
  // The first argument acts as the sine and the second as the cosine, the reverse of the order in
  // the name.
  EXPECT_NEAR(AngleFromCosSin(-1, 0), -ConstPiDiv2, 1e-6);
  EXPECT_NEAR(AngleFromCosSin(0, 2), 0, 1e-6);  // the cosine is clamped
  // The sign runs against headings: turning from +Z to +X is negative.
  EXPECT_NEAR(SignedAngleDeg({0, 0, 1}, {1, 0, 0}), -90, 1e-4);
  EXPECT_NEAR(SignedAngleDeg({1, 0, 0}, {0, 0, 1}), 90, 1e-4);
  // The 30 degrees are measured from the axis to the cone's side: this point is about 26.6 degrees
  // off, the next one 45.
  EXPECT_TRUE(PointInCone({0, 0, 0}, {0, 0, 1}, {0.5f, 0, 1}, 30));
  EXPECT_FALSE(PointInCone({0, 0, 0}, {0, 0, 1}, {1, 0, 1}, 30));
  const TVector4f d = DirectionTo({1, 1, 1}, {1, 1, 5});
  EXPECT_TRUE(VectorEquals(d, {0, 0, 1, 0}));
  // First minus second, (3, 0, -4) / 5, whereas DirectionTo above points from its first argument
  // to its second.
  ExpectNear(AffineUnitDifference({3, 0, 0}, {0, 0, 4}), {0.6f, 0, -0.8f});
  EXPECT_FLOAT_EQ(PlanarDistance({0, 100, 0}, {3, -100, 4}), 5);
}

TEST(Directions, SmallHelpers) {
  EXPECT_TRUE(AffineVectorsNearlyEqual({1, 1, 1}, {1.000001f, 1, 1}));
  EXPECT_FALSE(AffineVectorsNearlyEqual({1, 1, 1}, {1.0001f, 1, 1}));
  EXPECT_TRUE(AffineVectorsWithin({1, 1, 1}, {1.5f, 1, 1}, 0.6f));
  EXPECT_TRUE(IntegerInRange(3, 3, 4));
  EXPECT_FALSE(FloatInRange(4.5f, 3, 4));
  EXPECT_EQ(MinAbsInteger(-2, 3), -2);
  // On equal magnitudes the second argument is returned, with its sign.
  EXPECT_EQ(MinAbsInteger(3, -3), -3);
  int32_t i = 1, j = 2;
  SwapIntegers(i, j);
  EXPECT_EQ(i, 2);
  // 3² × 0.5 + (-2)² × 2 = 4.5 + 8.
  EXPECT_FLOAT_EQ(WeightedSquareSum(3, -2, 0.5f, 2), 12.5f);
  TVector2f v{1, 2};
  AddVector2f(v, {3, 4});
  ScaleVector2f(v, 0.5f);
  EXPECT_EQ(v.X, 2);
  EXPECT_EQ(v.Y, 3);
  EXPECT_EQ(Vector2fDotProduct(v, {1, 1}), 5);
  // The norm is the squared length, 4 + 9, with no root taken.
  EXPECT_EQ(Vector2fNorm(v), 13);
}

}  // namespace
