// The game's geometry on the ground plane (X-Z, Y is the height) and tile corner-code tables.
// Routines that take TAffineVector points use only X and Z unless noted; points built from
// floats have Y = 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

// A forward declaration is enough, since PointInPolygonXZ names the list by const reference alone.
// Code that creates a list or looks inside it still needs the full class.
class TAffineVectorList;

// One value per tile corner; a corner is set when its value is 1.
struct TCornerFlags {
  // There is no initial value: a plain local TCornerFlags holds garbage until all four entries are
  // written, while TCornerFlags{} starts with every corner clear.
  int32_t V[4];
  // The index is not checked and must be 0 to 3. The result refers into V, so assigning to it
  // changes the flags.
  int32_t& operator[](int i) { return V[i]; }
  // Overload chosen for const flags, such as the reference CornerFlagsCode receives; it allows
  // reading but no writing.
  const int32_t& operator[](int i) const { return V[i]; }
};

// Rectangle on the ground: (MinX, MinY, MaxX, MaxY).
struct TFloatRect {
  // Brace initialisation follows this order, both minimums before both maximums: {0, 0, 10, 5} is
  // 10 wide and 5 deep. MinY and MaxY bound the second ground coordinate, which points call Z, not
  // the height.
  float MinX, MinY, MaxX, MaxY;
};

// Quad corners in order.
using TQuadCorners = TAffineVector[4];

// ---------------------------------------------------------------------------------------------
// Tile corner codes. Corner bytes: four bytes in a 32-bit value, byte 0 the lowest, zero meaning
// the corner is unspecified.
// ---------------------------------------------------------------------------------------------
int32_t MirrorTileCode(int32_t code, int32_t variant);
int32_t TileIndexFromCornerCode(int32_t code, uint8_t seed, int32_t layout);
TCornerFlags CornerFlagsMake(int8_t a, int8_t b, int8_t c, int8_t d);
int32_t CornerFlagsCode(const TCornerFlags& f);
// Takes packed corner bytes, not a TCornerFlags. Corners 0 to 3 holding 1, 2, unspecified and 3
// pack to 0x03000201, because byte 0 is the lowest and zero stands for unspecified.
int32_t CornerPairClass(uint32_t cornerBytes);
// The name comes back through the last parameter, so the caller supplies the string. The flags
// come in as two separate sets beside one packed value.
void CornerPatternName(const TCornerFlags& a, const TCornerFlags& b, uint32_t cornerBytes,
                       std::string& name);
bool CornerCodesMatch(uint32_t a, uint32_t b);
int32_t CornerCodeCount(uint32_t cornerBytes);
uint32_t CornerCodeWithMore(uint32_t a, uint32_t b);
uint32_t CornerCodeWithFewer(uint32_t a, uint32_t b);
bool IsFlagSet(uint8_t b);
bool IsFlagClear(uint8_t b);
bool IsFlagOne(uint8_t b);
int32_t SignFromFlag(uint8_t b);

// ---------------------------------------------------------------------------------------------
// Segments and lines in 2D; each point is an (x, y) pair of floats.
// ---------------------------------------------------------------------------------------------
float Determinant2x2(float a, float b, float c, float d);
TExtended Determinant2x2Ext(TExtended a, TExtended b, TExtended c, TExtended d);
// Coordinates go in as a1, a2, b1, b2, each x before y. All eight are plain floats, so the
// compiler cannot notice a swapped pair. The point comes back through x and y, which must be float
// variables.
bool SegmentsIntersect2D(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                         float b2x, float b2y, float& x, float& y);
// The bool stands first here, unlike in the neighbouring tests. A float converts silently to bool,
// so a misplaced coordinate in that position still compiles.
bool SegmentsIntersect2DStrict(bool strict, float a1x, float a1y, float a2x, float a2y,
                               float b1x, float b1y, float b2x, float b2y, float& x, float& y);
// Shares its exact signature with three of the other 2D tests here, so calling the wrong one
// compiles; the choice between segment and line handling rests on the name alone.
bool LinesIntersect2D(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                      float b2x, float b2y, float& x, float& y);
bool SegmentsIntersect2DEx(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                           float b2x, float b2y, float& x, float& y);
bool LineMissesSegmentInterior2D(float a1x, float a1y, float a2x, float a2y, float b1x,
                                 float b1y, float b2x, float b2y, float& x, float& y);
void ProjectPointOnLine(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& unitDirection, TAffineVector& out);

// ---------------------------------------------------------------------------------------------
// Quads on the ground plane
// ---------------------------------------------------------------------------------------------
bool PointInConvexQuad2D(const TVector2f& q1, const TVector2f& q2, const TVector2f& q3,
                         const TVector2f& q4, const TVector2f& p);
// The rectangle is given as both X bounds followed by both Z bounds, not as two (x, z) corners.
bool QuadContainsRectCorner(const TAffineVector& q1, const TAffineVector& q2,
                            const TAffineVector& q3, const TAffineVector& q4, float x1, float x2,
                            float z1, float z2);
// 2 on a corner, 1 inside, 0 outside.
int32_t PointInQuadXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                      const TAffineVector& q4, float x, float z);
// A reference to TQuadCorners keeps the array length in the type, so a bare pointer or an array of
// another size is rejected at compile time.
bool QuadContainsPoints(const TQuadCorners& a, const TQuadCorners& b, const TQuadCorners& quad);
// The corners are rearranged in the caller's own variables. Copy them first if their original
// order still matters.
void SortQuadCornersXZ(TAffineVector& q1, TAffineVector& q2, TAffineVector& q3,
                       TAffineVector& q4);
float QuadAreaXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                 const TAffineVector& q4);
float QuadFanAreaXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                    const TAffineVector& q4, float x, float z);
void OrderQuadCorners(TAffineVector& q1, TAffineVector& q2, TAffineVector& q3,
                      TAffineVector& q4);
// Only the first quad can be changed; the reference quad is read. Both have the same type, so
// swapped arguments compile whenever both are modifiable.
void MatchQuadWinding(TQuadCorners& quad, const TQuadCorners& reference);
void AlignQuadCorners(TQuadCorners& quad, const TQuadCorners& reference);
void SwapQuadYZ(TQuadCorners& quad);
// Unlike SwapQuadYZ, which works in place, this one leaves its input const and fills a second
// array supplied by the caller.
void FlattenQuadY(const TQuadCorners& quad, TQuadCorners& out);
void GrowQuad(TQuadCorners& quad, float percent);
bool QuadsEqual(const TQuadCorners& a, const TQuadCorners& b);
float QuadsDistance(const TQuadCorners& a, const TQuadCorners& b);
bool QuadsIntersect(const TQuadCorners& a, const TQuadCorners& b);
float PointQuadDistance(const TQuadCorners& quad, float x, float z);
float SegmentQuadDistance(const TQuadCorners& quad, const TAffineVector& p1,
                          const TAffineVector& p2);

// ---------------------------------------------------------------------------------------------
// Rectangles, circles (centre x, centre y, radius) and polygons
// ---------------------------------------------------------------------------------------------
bool PointInRect(const TFloatRect& r, float x, float y);
bool RectsOverlap(const TFloatRect& a, const TFloatRect& b);
bool RectCircleOverlap(const TFloatRect& r, float x, float z, float radius);
bool CirclesOverlap(float x1, float y1, float r1, float x2, float y2, float r2);
bool CirclesIntersect(float x1, float y1, float r1, float x2, float y2, float r2);
bool CircleInsideCircle(float x1, float y1, float r1, float x2, float y2, float r2);
// The circle comes first as centre and radius, then the point; the radius sits third, between the
// two coordinate pairs.
bool PointInCircle(float x, float y, float r, float px, float py);
bool CircleIntersectionPoints(float x1, float y1, float r1, float x2, float y2, float r2,
                              float& ax, float& ay, float& bx, float& by);
int32_t CirclesCountAroundCircle(float innerRadius, float outerRadius);
bool TriangleCircumcenter2D(float x1, float y1, float x2, float y2, float x3, float y3,
                            float& xc, float& yc);
bool TangentCircleCenter2D(float x1, float y1, float x2, float y2, float x3, float y3,
                           float& xc, float& yc);
bool PointInPolygonXZ(const TAffineVectorList& points, const TAffineVector& p);

// ---------------------------------------------------------------------------------------------
// Directions, angles and small helpers (headings in degrees)
// ---------------------------------------------------------------------------------------------
float PlanarDistance(const TAffineVector& a, const TAffineVector& b);
TVector4f DirectionTo(const TAffineVector& from, const TAffineVector& to);
TAffineVector AffineDirectionTo(const TAffineVector& from, const TAffineVector& to);
TAffineVector AffineUnitDifference(const TAffineVector& a, const TAffineVector& b);
TAffineVector DirectionFromAngle(float angleDeg);
// Headings turn from +Z towards +X, so 180 is -Z and 270 is -X.
TAffineVector DirectionFromHeading(float headingDeg);  // 0 is +Z, 90 is +X
float HeadingFromDirection(const TAffineVector& d);
// The parameters are s first and c second, the reverse of the order in the name.
float AngleFromCosSin(float s, float c);
float SignedAngleDeg(const TAffineVector& a, const TAffineVector& b);
bool PointInCone(const TAffineVector& apex, const TAffineVector& axis, const TAffineVector& p,
                 float halfAngleDeg);
bool AffineVectorsWithin(const TAffineVector& a, const TAffineVector& b, float e);
bool AffineVectorsNearlyEqual(const TAffineVector& a, const TAffineVector& b);
bool IntegerInRange(int32_t value, int32_t minValue, int32_t maxValue);
bool FloatInRange(float value, float minValue, float maxValue);
int32_t MinAbsInteger(int32_t a, int32_t b);
void SwapIntegers(int32_t& a, int32_t& b);
float WeightedSquareSum(int32_t i, int32_t j, float f, float g);
// Source comes first and target second, whereas VectorCopy in core/maths takes its target first.
void Vector2fCopy(const TVector2f& source, TVector2f& target);
void AddVector2f(TVector2f& v, const TVector2f& b);
void SubtractVector2f(TVector2f& v, const TVector2f& b);
void ScaleVector2f(TVector2f& v, float f);
// This and the next two return a new vector and leave their operands alone; AddVector2f,
// SubtractVector2f and ScaleVector2f change their first argument instead.
TVector2f Vector2fAdd(const TVector2f& a, const TVector2f& b);
TVector2f Vector2fSubtract(const TVector2f& a, const TVector2f& b);
TVector2f Vector2fScale(const TVector2f& a, float f);
// The result stays in the wide type; storing it in a float rounds it, which matters when it feeds
// further arithmetic.
TWideFloat Vector2fDotProduct(const TVector2f& a, const TVector2f& b);
float Vector2fNorm(const TVector2f& a);

}  // namespace kvr
