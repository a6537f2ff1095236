/*
 * Sorts and compares tile corner codes, and answers planar questions about segments, quads,
 * circles and polygons, with small helpers for directions and angles. Quads given as
 * three-component vectors lie on the XZ plane, where Y is height and takes no part in the inside
 * tests. Line and segment crossings rest on CrossingParameters, which the quad sorting and
 * circle-centre functions reach through the 2D intersection functions. PointInQuadXZ sorts a
 * quad's corners and compares areas; the quad distance functions ask it first and measure between
 * sides only when it finds nothing inside. No function keeps state between calls, and results go
 * out through return values or reference parameters.
 */
#include "core/game/XMath.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRGeometryWide.h"
#include "core/maths/KVRVectorLists.h"

namespace kvr {

namespace {
// Widening the first operand makes the rest of the expression evaluate in TWideFloat, so a
// difference of two floats is not rounded to float before it is multiplied or divided. F narrows
// once, at the end.
inline TWideFloat W(float f) { return f; }
inline float F(TWideFloat f) { return static_cast<float>(f); }
inline TAffineVector Ground(float x, float z) { return {x, 0, z}; }
inline TAffineVector Flat(const TAffineVector& v) { return {v.X, 0, v.Z}; }
inline uint8_t ByteOf(uint32_t v, int i) { return static_cast<uint8_t>(v >> (8 * i)); }
// Starting value of the minimum searches below, close to the largest float, so that an ordinary
// distance replaces it.
constexpr float FarAway = 3.4e38f;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tile corner codes
// ---------------------------------------------------------------------------------------------
int32_t MirrorTileCode(int32_t code, int32_t variant) {
  // Each code has two neighbouring entries, for an even and an odd variant. The even entry is the
  // code with bits 0 and 1 exchanged and bits 2 and 3 exchanged; the odd entry is that plus 16.
  // Code 6 (0110) gives 9 (1001), or 25 for an odd variant.
  static const int32_t Table[32] = {0,  16, 2,  18, 1,  17, 3,  19, 8,  24, 10,
                                    26, 9,  25, 11, 27, 4,  20, 6,  22, 5,  21,
                                    7,  23, 12, 28, 14, 30, 13, 29, 15, 31};
  if (code < 0 || code > 15) return 0;
  return Table[code * 2 + (variant & 1)];
}

int32_t TileIndexFromCornerCode(int32_t code, uint8_t seed, int32_t layout) {
  // Codes 1 to 14 trade their low bit pair for their high one: code 6 (01 10) becomes 9 (10 01).
  // Seed and layout have no influence on them.
  static const int32_t Swapped[14] = {4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11};
  if (code >= 1 && code <= 14) return Swapped[code - 1];
  if (code != 15) return 0;
  if (layout == 0) return (seed & 1) ? 15 : 0;
  if (layout != 1) return 0;
  // For code 15 in layout 1 the seed acts as a weighted choice over 0..255: 136 seeds share the
  // six indices in Plain, 68 share 20..23, 34 share 24..27 and the last 18 share 28..31. Seed 205,
  // for example, gives 24 + 1 = 25.
  static const int32_t Plain[6] = {0, 15, 16, 17, 18, 19};
  if (seed < 136) return Plain[seed % 6];
  if (seed < 204) return 20 + (seed & 3);
  if (seed < 238) return 24 + (seed & 3);
  return 28 + (seed & 3);
}

TCornerFlags CornerFlagsMake(int8_t a, int8_t b, int8_t c, int8_t d) { return {{a, b, c, d}}; }

int32_t CornerFlagsCode(const TCornerFlags& f) {
  // Only the value 1 sets a bit; another nonzero value counts as clear. The bit order is not the
  // index order: flags {1, 0, 1, 0} give 8 + 4 = 12.
  return (f[3] == 1 ? 1 : 0) | (f[1] == 1 ? 2 : 0) | (f[2] == 1 ? 4 : 0) | (f[0] == 1 ? 8 : 0);
}

int32_t CornerPairClass(uint32_t cornerBytes) {
  const bool b0 = ByteOf(cornerBytes, 0) != 0, b1 = ByteOf(cornerBytes, 1) != 0;
  const bool b2 = ByteOf(cornerBytes, 2) != 0, b3 = ByteOf(cornerBytes, 3) != 0;
  // Without a matching pair the raw value of byte 0 is returned, which can exceed 3, so a caller
  // must check the range before using the result as an index. The tests run in rising priority,
  // each overriding the ones before: with all four bytes nonzero the result is 3.
  int32_t result = ByteOf(cornerBytes, 0);
  if (b0 && b2) result = 0;
  if (b1 && b3) result = 1;
  if (b0 && b1) result = 2;
  if (b2 && b3) result = 3;
  return result;
}

void CornerPatternName(const TCornerFlags& a, const TCornerFlags& b, uint32_t cornerBytes,
                       std::string& name) {
  struct TRow {
    int32_t P, Q, R, T;
    const char* Names[4];
  };
  // One row per pair class. P and R are codes expected of a while b is 0; Q and T are codes
  // expected of b while a is 0. With corner bytes 0 and 2 set, the class is 0, so a = {1, 0, 0, 0}
  // (code 8) and an empty b give "HLAA".
  static const TRow Rows[4] = {{8, 4, 10, 5, {"HLAA", "LHAA", "HLBA", "LHAB"}},
                               {2, 1, 10, 5, {"AAHL", "AALH", "BAHL", "ABLH"}},
                               {8, 2, 12, 3, {"HALA", "LAHA", "HBLA", "LAHB"}},
                               {4, 1, 12, 3, {"AHAL", "ALAH", "BHAL", "ALBH"}}};
  name.clear();
  const int32_t codeA = CornerFlagsCode(a), codeB = CornerFlagsCode(b);
  const int32_t k = CornerPairClass(cornerBytes);
  // Guards the table index against the raw byte value that CornerPairClass can return. The name
  // was cleared before, so an unmatched combination leaves it empty.
  if (k < 0 || k > 3) return;
  const TRow& row = Rows[k];
  if (codeA == row.P && codeB == 0)
    name = row.Names[0];
  else if (codeA == 0 && codeB == row.Q)
    name = row.Names[1];
  else if (codeA == row.R && codeB == 0)
    name = row.Names[2];
  else if (codeA == 0 && codeB == row.T)
    name = row.Names[3];
}

// A zero byte in a matches whatever b holds there, while a zero byte in b matches only a zero in
// a, so the argument order matters: 0x00000200 matches 0x01030204, but not the other way round.
bool CornerCodesMatch(uint32_t a, uint32_t b) {
  for (int i = 0; i < 4; ++i)
    if (ByteOf(a, i) != 0 && ByteOf(a, i) != ByteOf(b, i)) return false;
  return true;
}

int32_t CornerCodeCount(uint32_t cornerBytes) {
  int32_t n = 0;
  for (int i = 0; i < 4; ++i)
    if (ByteOf(cornerBytes, i) != 0) ++n;
  return n;
}

// On equal counts b is returned, here and in CornerCodeWithFewer, so for a tie both functions give
// the same code.
uint32_t CornerCodeWithMore(uint32_t a, uint32_t b) {
  return CornerCodeCount(a) > CornerCodeCount(b) ? a : b;
}

uint32_t CornerCodeWithFewer(uint32_t a, uint32_t b) {
  return CornerCodeCount(a) < CornerCodeCount(b) ? a : b;
}

bool IsFlagSet(uint8_t b) { return b != 0; }
bool IsFlagClear(uint8_t b) { return b == 0; }
// Differs from IsFlagSet for values above 1: a byte of 2 is set but is not one, and SignFromFlag
// turns it into -1.
bool IsFlagOne(uint8_t b) { return b == 1; }
int32_t SignFromFlag(uint8_t b) { return b == 1 ? 1 : -1; }

// ---------------------------------------------------------------------------------------------
// Segments and lines in 2D
// ---------------------------------------------------------------------------------------------
float Determinant2x2(float a, float b, float c, float d) { return F(W(a) * d - W(b) * c); }
TExtended Determinant2x2Ext(TExtended a, TExtended b, TExtended c, TExtended d) {
  return a * d - b * c;
}

namespace {
// Parameters of the crossing of the lines A1 + t (A2 - A1) and B1 + u (B2 - B1); false when the
// determinant is within the given limit of zero.
bool CrossingParameters(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                        float b2x, float b2y, TWideFloat limit, TWideFloat& t, TWideFloat& u) {
  const TWideFloat rx = W(a2x) - a1x, ry = W(a2y) - a1y;
  const TWideFloat sx = W(b2x) - b1x, sy = W(b2y) - b1y;
  // With r and s the two direction vectors and q = B1 - A1, the cross product with s eliminates u
  // and the one with r eliminates t; both share this determinant. For (0,0)-(2,0) and (1,-1)-(1,1)
  // it is 4, giving t = u = 0.5 and the crossing (1,0).
  const TWideFloat det = rx * sy - ry * sx;
  // The determinant grows with the lengths of both direction vectors, so the limit turns away very
  // short segments as well as parallel ones. It must come before the divisions; t and u stay unset
  // on failure.
  if (std::fabs(det) <= limit) return false;
  const TWideFloat qx = W(b1x) - a1x, qy = W(b1y) - a1y;
  t = (qx * sy - qy * sx) / det;
  u = (qx * ry - qy * rx) / det;
  return true;
}
}  // namespace

bool SegmentsIntersect2DStrict(bool strict, float a1x, float a1y, float a2x, float a2y,
                               float b1x, float b1y, float b2x, float b2y, float& x, float& y) {
  TWideFloat t, u;
  // Parallel segments are reported as not crossing even when they lie on top of each other. On
  // each false return x and y keep the caller's values.
  if (!CrossingParameters(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, 1e-10, t, u)) return false;
  // The strict form leaves out crossings at an end point of either segment, the other form accepts
  // them.
  const bool inside = strict ? (t > 0 && t < 1 && u > 0 && u < 1)
                             : (t >= 0 && t <= 1 && u >= 0 && u <= 1);
  if (!inside) return false;
  x = F(a1x + (W(a2x) - a1x) * t);
  y = F(a1y + (W(a2y) - a1y) * t);
  return true;
}

bool SegmentsIntersect2D(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                         float b2x, float b2y, float& x, float& y) {
  return SegmentsIntersect2DStrict(false, a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, x, y);
}

bool LinesIntersect2D(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                      float b2x, float b2y, float& x, float& y) {
  TWideFloat t, u;
  // Neither t nor u is checked against 0..1, so the crossing may lie anywhere on the two infinite
  // lines.
  if (!CrossingParameters(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, 1e-10, t, u)) return false;
  x = F(b1x + (W(b2x) - b1x) * u);
  y = F(b1y + (W(b2y) - b1y) * u);
  return true;
}

bool SegmentsIntersect2DEx(float a1x, float a1y, float a2x, float a2y, float b1x, float b1y,
                           float b2x, float b2y, float& x, float& y) {
  auto same = [](float px, float py, float qx, float qy) {
    // Compares bit patterns, so 0.0 and -0.0 count as different coordinates here.
    return std::memcmp(&px, &qx, sizeof(float)) == 0 && std::memcmp(&py, &qy, sizeof(float)) == 0;
  };
  const float ends[2][2] = {{a1x, a1y}, {a2x, a2y}};
  // A shared end point is returned directly, which gives an answer even for parallel segments,
  // where the determinant test would refuse.
  for (const auto& e : ends)
    if (same(e[0], e[1], b1x, b1y) || same(e[0], e[1], b2x, b2y)) {
      x = e[0];
      y = e[1];
      return true;
    }
  TWideFloat t, u;
  // From here on this is a line crossing: the parameters are not limited to 0..1, and the point
  // can lie beyond both segments. OrderQuadCorners and GroundLinesCross depend on that. The limit
  // is coarser than in the other crossing tests, 1e-5 instead of 1e-10.
  if (!CrossingParameters(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, 1e-5, t, u)) return false;
  x = F(b1x + (W(b2x) - b1x) * u);
  y = F(b1y + (W(b2y) - b1y) * u);
  return true;
}

bool LineMissesSegmentInterior2D(float a1x, float a1y, float a2x, float a2y, float b1x,
                                 float b1y, float b2x, float b2y, float& x, float& y) {
  // Parallel lines count as a miss and leave x and y unchanged.
  if (!LinesIntersect2D(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, x, y)) return true;
  const TAffineVector p{x, y, 0}, b1{b1x, b1y, 0}, b2{b2x, b2y, 0};
  // Hitting an end counts as missing the interior. Testing this first also keeps near-zero vectors
  // out of the cosine below.
  if (AffineVectorsNearlyEqual(p, b1) || AffineVectorsNearlyEqual(p, b2)) return true;
  // Seen from the crossing, the two ends lie in opposite directions (cosine -1) when it is between
  // them and in the same direction (cosine 1) when it is outside. On (0,0)-(4,0) a crossing at x =
  // 1 gives -1, hence false; one at x = 6 gives 1, hence true.
  return VectorAngleCosine(AffineVectorSubtract(b1, p), AffineVectorSubtract(b2, p)) > 1e-4;
}

void ProjectPointOnLine(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& unitDirection, TAffineVector& out) {
  const TWideFloat t = PointProject(p, origin, unitDirection);
  out = {F(origin.X + unitDirection.X * t), F(origin.Y + unitDirection.Y * t),
         F(origin.Z + unitDirection.Z * t)};
}

// ---------------------------------------------------------------------------------------------
// Quads on the ground plane
// ---------------------------------------------------------------------------------------------
bool PointInConvexQuad2D(const TVector2f& q1, const TVector2f& q2, const TVector2f& q3,
                         const TVector2f& q4, const TVector2f& p) {
  const TVector2f q[4] = {q1, q2, q3, q4};
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const TVector2f& a = q[i];
    const TVector2f& b = q[(i + 1) % 4];
    // The sign tells on which side of edge a-b the point lies. Comparing signs with each other
    // rather than with a fixed one makes either winding work.
    const TWideFloat c = (W(a.X) - p.X) * (W(b.Y) - p.Y) - (W(a.Y) - p.Y) * (W(b.X) - p.X);
    // A zero means the point is on the line through this edge and decides nothing, so points on
    // the outline pass if the other edges agree.
    if (c == 0) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign == 0)
      sign = s;
    else if (s != sign)
      return false;
  }
  return true;
}

bool QuadContainsRectCorner(const TAffineVector& q1, const TAffineVector& q2,
                            const TAffineVector& q3, const TAffineVector& q4, float x1, float x2,
                            float z1, float z2) {
  const TVector2f a{q1.X, q1.Z}, b{q2.X, q2.Z}, c{q3.X, q3.Z}, d{q4.X, q4.Z};
  const TVector2f corners[4] = {{x1, z1}, {x1, z2}, {x2, z1}, {x2, z2}};
  // Only the rectangle's corners are tested: a quad lying wholly inside the rectangle gives false
  // although the two overlap.
  for (const TVector2f& p : corners)
    if (PointInConvexQuad2D(a, b, c, d, p)) return true;
  return false;
}

int32_t PointInQuadXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                      const TAffineVector& q4, float x, float z) {
  TAffineVector c[4] = {Flat(q1), Flat(q2), Flat(q3), Flat(q4)};
  const TAffineVector p = Ground(x, z);
  // Returns 2 for an exact corner hit, 1 for inside or on a side, and 0 for outside. Callers rely
  // on telling 2 from 1.
  for (const TAffineVector& corner : c)
    if (AffineVectorEquals(corner, p)) return 2;
  // Sorting lets callers pass the corners in any order; the fan below needs neighbouring corners
  // to follow each other.
  SortQuadCornersXZ(c[0], c[1], c[2], c[3]);
  const float area = QuadAreaXZ(c[0], c[1], c[2], c[3]);
  const float fan = QuadFanAreaXZ(c[0], c[1], c[2], c[3], x, z);
  // Triangles from the point to the four sides add up to the quad's area when the point is inside
  // and to more when it is outside. For the unit square and the point (2, 0.5) the fan is 2
  // against an area of 1, so the result is 0. The tolerance is relative to the area; a quad
  // without area gives NaN or infinity here and thus 0.
  return std::fabs(W(area) - fan) / area < 1e-4 ? 1 : 0;
}

bool QuadContainsPoints(const TQuadCorners& a, const TQuadCorners& b, const TQuadCorners& quad) {
  auto contains = [&](const TAffineVector& p) {
    if (PointInQuadXZ(quad[0], quad[1], quad[2], quad[3], p.X, p.Z) != 0) return true;
    // Accepts points that rounding has moved just off a corner, which the exact corner comparison
    // in PointInQuadXZ would miss.
    for (const TAffineVector& c : quad)
      if (std::fabs(W(p.X) - c.X) < 1e-5 && std::fabs(W(p.Z) - c.Z) < 1e-5) return true;
    return false;
  };
  for (int i = 0; i < 4; ++i)
    if (!contains(a[i]) || !contains(b[i])) return false;
  return true;
}

void SortQuadCornersXZ(TAffineVector& q1, TAffineVector& q2, TAffineVector& q3,
                       TAffineVector& q4) {
  // The crossing tests run on copies scaled up, away from the segment test's limits.
  const TAffineVector s1 = AffineVectorScale(q1, 10000), s2 = AffineVectorScale(q2, 10000);
  const TAffineVector s3 = AffineVectorScale(q3, 10000), s4 = AffineVectorScale(q4, 10000);
  auto crosses = [](const TAffineVector& a, const TAffineVector& b, const TAffineVector& c,
                    const TAffineVector& d) {
    float x, y;
    return SegmentsIntersect2D(a.X, a.Z, b.X, b.Z, c.X, c.Z, d.X, d.Z, x, y);
  };
  // In perimeter order the diagonals q1-q3 and q2-q4 cross. If they do not, the pair that does
  // cross is the real pair of diagonals, and one swap puts it in place: (0,0), (1,1), (1,0), (0,1)
  // becomes (0,0), (1,0), (1,1), (0,1). q1 keeps its place, the winding is not normalised, and
  // when no pair crosses the order stays.
  if (!crosses(s1, s3, s2, s4)) {
    if (crosses(s1, s2, s3, s4))
      std::swap(q2, q3);  // q1, q3, q2, q4
    else if (crosses(s1, s4, s2, s3))
      std::swap(q3, q4);  // q1, q2, q4, q3
  }
  // The heights are lost in the caller's corners, so pass copies where they are still needed, as
  // QuadAreaXZ does.
  q1.Y = q2.Y = q3.Y = q4.Y = 0;
}

float QuadAreaXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                 const TAffineVector& q4) {
  TAffineVector a = q1, b = q2, c = q3, d = q4;
  SortQuadCornersXZ(a, b, c, d);
  return F(W(TriangleArea(a, b, c)) + TriangleArea(a, c, d));
}

float QuadFanAreaXZ(const TAffineVector& q1, const TAffineVector& q2, const TAffineVector& q3,
                    const TAffineVector& q4, float x, float z) {
  // The point is put at height 0 and the corners are taken as they come, so they must already be
  // flat and in perimeter order.
  const TAffineVector p = Ground(x, z);
  return F(W(TriangleArea(p, q1, q2)) + TriangleArea(p, q2, q3) + TriangleArea(p, q3, q4) +
           TriangleArea(p, q4, q1));
}

void OrderQuadCorners(TAffineVector& q1, TAffineVector& q2, TAffineVector& q3,
                      TAffineVector& q4) {
  auto len = [](const TAffineVector& a, const TAffineVector& b) {
    return F(AffineVectorDistance(a, b));
  };
  float x = 0, z = 0;
  const bool crossing = SegmentsIntersect2DEx(q1.X, q1.Z, q2.X, q2.Z, q3.X, q3.Z, q4.X, q4.Z, x, z);
  // No crossing, or one with a coordinate of 1000 or more, means that q1-q2 and q3-q4 are treated
  // as the parallel pair, and the longer of them becomes the first side. The other two sides are
  // not compared: the rectangle (0,0), (1,0), (1,3), (0,3) stays as it is.
  if (!crossing || std::fabs(x) >= 1000 || std::fabs(z) >= 1000) {
    if (len(q3, q4) > len(q1, q2)) {
      std::swap(q1, q4);  // q4, q3, q2, q1
      std::swap(q2, q3);
    }
    return;
  }
  // The lines of q1-q2 and q3-q4 meet nearby, so the other two sides are taken as the pair, and
  // the longer one becomes the first side. The rotation keeps the winding; the swap in the other
  // branch reverses it.
  if (len(q2, q3) > len(q1, q4)) {
    const TAffineVector first = q1;  // q2, q3, q4, q1
    q1 = q2;
    q2 = q3;
    q3 = q4;
    q4 = first;
  } else {
    std::swap(q2, q4);  // q1, q4, q3, q2
  }
}

namespace {
void Reorder(TQuadCorners& q, int i0, int i1, int i2, int i3) {
  // All four corners are copied first because the writes below overwrite their own sources. New
  // corner k is old corner ik.
  const TAffineVector c[4] = {q[0], q[1], q[2], q[3]};
  q[0] = c[i0];
  q[1] = c[i1];
  q[2] = c[i2];
  q[3] = c[i3];
}

inline TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) {
  return AffineVectorSubtract(a, b);
}
}  // namespace

void MatchQuadWinding(TQuadCorners& quad, const TQuadCorners& reference) {
  TQuadCorners q, r;
  for (int i = 0; i < 4; ++i) {
    q[i] = AffineVectorScale(quad[i], 10000);
    r[i] = AffineVectorScale(reference[i], 10000);
  }
  // Reorders the real quad and its scaled copy together; if they got out of step, the later tests
  // would judge a different order from the one being changed.
  auto both = [&](int i0, int i1, int i2, int i3) {
    Reorder(quad, i0, i1, i2, i3);
    Reorder(q, i0, i1, i2, i3);
  };
  const TAffineVector nq = AffineVectorCrossProduct(Sub(q[0], q[1]), Sub(q[0], q[2]));
  const TAffineVector nr = AffineVectorCrossProduct(Sub(r[0], r[1]), Sub(r[0], r[2]));
  // Opposite normals mean opposite windings. Reversing around corner 0 comes first, since the
  // rotations that follow cannot change the winding.
  if (VectorAngleCosine(nq, nr) < 0) both(0, 3, 2, 1);
  // A cosine within 0.01 of 1 allows about 8 degrees between the first sides; beyond that the quad
  // moves on by one corner, once.
  if (std::fabs(VectorAngleCosine(Sub(r[0], r[1]), Sub(q[0], q[1])) - 1) > 0.01) both(1, 2, 3, 0);
  const TAffineVector pq = Sub(q[2], PointProjectOnLine(q[2], q[0], Sub(q[0], q[1])));
  const TAffineVector pr = Sub(r[2], PointProjectOnLine(r[2], r[0], Sub(r[0], r[1])));
  // One step may leave the first side running backwards. With the reference (0,0), (1,0), (1,1),
  // (0,1), a quad starting at (1,0) starts at (1,1) after the step above; its third corner then
  // lies on the opposite side of its first side, and this half turn brings (0,0) to the front.
  if (VectorAngleCosine(pq, pr) < 0) both(2, 3, 0, 1);
}

void AlignQuadCorners(TQuadCorners& quad, const TQuadCorners& reference) {
  TQuadCorners q, r;
  // The tests work on flattened copies, so quad is only reordered and its corners keep their
  // heights.
  FlattenQuadY(quad, q);
  FlattenQuadY(reference, r);
  // Tells whether going from the quad's first side to its third leads the same way as in the
  // reference. l and m are positive when q[0] and q[2] lie on the same side of the reference's
  // first and third side lines; e and f are their distances to the first line, g and h to the
  // third.
  auto sideTestKeepsOrder = [&]() {
    const TAffineVector r21 = Sub(r[1], r[0]), r43 = Sub(r[3], r[2]);
    const TAffineVector w1 = AffineVectorScale(AffineVectorCrossProduct(Sub(q[0], r[0]), r21), 1000);
    const TAffineVector w2 = AffineVectorScale(AffineVectorCrossProduct(Sub(q[2], r[0]), r21), 1000);
    const TAffineVector w3 = AffineVectorScale(AffineVectorCrossProduct(Sub(q[0], r[2]), r43), 1000);
    const TAffineVector w4 = AffineVectorScale(AffineVectorCrossProduct(Sub(q[2], r[2]), r43), 1000);
    const TWideFloat l = VectorAngleCosine(w1, w2);
    const TWideFloat m = VectorAngleCosine(w3, w4);
    const TAffineVector d12 = Sub(r[0], r[1]), d34 = Sub(r[2], r[3]);
    const float e = PointLineDistance(q[0], r[0], d12);
    const float f = PointLineDistance(q[2], r[0], d12);
    const float g = PointLineDistance(q[0], r[2], d34);
    const float h = PointLineDistance(q[2], r[2], d34);
    if (l > 0 && m > 0) {
      // Both corners are on one side of each line, so the quad is either between the lines (k
      // positive) or beyond one of them (k negative). Beyond the third line q[0] must be the
      // nearer corner, beyond the first line the farther one.
      const TWideFloat k = VectorAngleCosine(w1, w3);
      if (k < 0) return (g < e && g < h) || (e < g && e > f);
      return e < f && h < g;
    }
    if (l < 0 && m > 0) return h < g;
    if (l > 0 && m < 0) return e < f;
    return e < g;
  };
  // Tries the four starting corners and stops at the first that fits: the reference's opposite
  // sides parallel, the quad's running against each other, first sides within about 8 degrees, and
  // the order confirmed. If none fits, four rotations have brought the quad back to its original
  // order.
  for (int pass = 0; pass < 4; ++pass) {
    if (std::fabs(VectorAngleCosine(Sub(r[0], r[1]), Sub(r[2], r[3]))) > 0.9999999999 &&
        VectorAngleCosine(Sub(q[0], q[1]), Sub(q[2], q[3])) < -0.9999999999 &&
        std::fabs(VectorAngleCosine(Sub(r[0], r[1]), Sub(q[0], q[1]))) > 0.99 &&
        sideTestKeepsOrder())
      return;
    Reorder(quad, 1, 2, 3, 0);
    Reorder(q, 1, 2, 3, 0);
  }
}

void SwapQuadYZ(TQuadCorners& quad) {
  for (TAffineVector& c : quad) std::swap(c.Y, c.Z);
}

void FlattenQuadY(const TQuadCorners& quad, TQuadCorners& out) {
  for (int i = 0; i < 4; ++i) out[i] = Flat(quad[i]);
}

void GrowQuad(TQuadCorners& quad, float percent) {
  // The scaling centre is the crossing of the diagonals, so the corners must be in perimeter
  // order; without a crossing the origin remains the centre.
  TAffineVector c = NullAffineVector;
  float x, z;
  if (SegmentsIntersect2DStrict(false, quad[0].X, quad[0].Z, quad[2].X, quad[2].Z, quad[1].X,
                                quad[1].Z, quad[3].X, quad[3].Z, x, z))
    c = Ground(x, z);
  // A percent of 10 gives 1.1, so a corner one unit from the centre along X ends 1.1 away;
  // negative values shrink.
  const float factor = F(W(percent) / 100 + 1);
  for (TAffineVector& corner : quad) corner = AffineVectorCombine(c, Sub(corner, c), factor);
}

bool QuadsEqual(const TQuadCorners& a, const TQuadCorners& b) {
  // Compares corner by corner: the same quad listed from another starting corner or with the other
  // winding is not equal.
  for (int i = 0; i < 4; ++i)
    if (!AffineVectorEquals(a[i], b[i])) return false;
  return true;
}

namespace {
bool CornerZeroInside(const TQuadCorners& quad, const TAffineVector& p) {
  // A hit on a corner yields 2 and does not count here; the side distances that follow take care
  // of that case.
  return PointInQuadXZ(quad[0], quad[1], quad[2], quad[3], p.X, p.Z) == 1;
}

float SidesDistance(const TQuadCorners& a, const TQuadCorners& b) {
  float best = FarAway;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float d = SegmentSegmentDistance(a[i], a[(i + 1) % 4], b[j], b[(j + 1) % 4]);
      if (d < best) best = d;
    }
  return best;
}
}  // namespace

float QuadsDistance(const TQuadCorners& a, const TQuadCorners& b) {
  // One corner from each quad is enough: if one quad lies wholly inside the other, its corner 0 is
  // inside too, and if the outlines cross, SidesDistance finds it.
  if (CornerZeroInside(a, b[0]) || CornerZeroInside(b, a[0])) return 0;
  return SidesDistance(a, b);
}

bool QuadsIntersect(const TQuadCorners& a, const TQuadCorners& b) {
  if (CornerZeroInside(a, b[0]) || CornerZeroInside(b, a[0])) return true;
  // The tolerance makes quads that merely touch, or miss by less than 1e-5, count as intersecting.
  return SidesDistance(a, b) < 1e-5f;
}

float PointQuadDistance(const TQuadCorners& quad, float x, float z) {
  if (PointInQuadXZ(quad[0], quad[1], quad[2], quad[3], x, z) == 1) return 0;
  // The point is placed at height 0 while the quad's corners keep their Y, so pass a flat quad for
  // a distance on the ground.
  const TAffineVector p = Ground(x, z);
  float best = FarAway;
  for (int i = 0; i < 4; ++i) {
    const float d = PointSegmentDistance(p, quad[i], quad[(i + 1) % 4]);
    if (d < best) best = d;
  }
  return best;
}

float SegmentQuadDistance(const TQuadCorners& quad, const TAffineVector& p1,
                          const TAffineVector& p2) {
  // A segment lying wholly inside touches no side and would otherwise get its distance to the
  // nearest one.
  if (CornerZeroInside(quad, p1) || CornerZeroInside(quad, p2)) return 0;
  float best = FarAway;
  for (int i = 0; i < 4; ++i) {
    const float d = SegmentSegmentDistance(p1, p2, quad[i], quad[(i + 1) % 4]);
    if (d < best) best = d;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Rectangles, circles and polygons
// ---------------------------------------------------------------------------------------------
bool PointInRect(const TFloatRect& r, float x, float y) {
  return r.MinX <= x && x <= r.MaxX && r.MinY <= y && y <= r.MaxY;
}

bool RectsOverlap(const TFloatRect& a, const TFloatRect& b) {
  // Separate only when there is a gap along one of the axes; rectangles sharing just an edge
  // overlap.
  return !(a.MinX > b.MaxX || a.MinY > b.MaxY || b.MinX > a.MaxX || b.MinY > a.MaxY);
}

bool RectCircleOverlap(const TFloatRect& r, float x, float z, float radius) {
  const TQuadCorners c = {Ground(r.MinX, r.MinY), Ground(r.MaxX, r.MinY), Ground(r.MaxX, r.MaxY),
                          Ground(r.MinX, r.MaxY)};
  // Needed for a small circle in the middle: at (5,5) with radius 1 in a 10 by 10 rectangle each
  // side is 5 away. The side test is strict, so a circle only touching from outside does not
  // overlap.
  if (PointInQuadXZ(c[0], c[1], c[2], c[3], x, z) == 1) return true;
  const TAffineVector p = Ground(x, z);
  for (int i = 0; i < 4; ++i)
    if (PointSegmentDistance(p, c[i], c[(i + 1) % 4]) < radius) return true;
  return false;
}

namespace {
inline TWideFloat CentreDistance2(float x1, float y1, float x2, float y2) {
  return (W(x1) - x2) * (W(x1) - x2) + (W(y1) - y2) * (W(y1) - y2);
}
inline float CentreDistance(float x1, float y1, float x2, float y2) {
  return F(std::sqrt(CentreDistance2(x1, y1, x2, y2)));
}
}  // namespace

bool CirclesOverlap(float x1, float y1, float r1, float x2, float y2, float r2) {
  // Comparing squares avoids the root. Touching circles count as overlapping, unlike in
  // CirclesIntersect.
  return CentreDistance2(x1, y1, x2, y2) <= (W(r1) + r2) * (W(r1) + r2);
}

bool CirclesIntersect(float x1, float y1, float r1, float x2, float y2, float r2) {
  const float d = CentreDistance(x1, y1, x2, y2);
  // Strict on both ends: tangent, nested and concentric circles are refused, which leaves pairs
  // with two separate crossing points for CircleIntersectionPoints.
  return W(r1) + r2 > d && d > std::fabs(W(r1) - r2);
}

bool CircleInsideCircle(float x1, float y1, float r1, float x2, float y2, float r2) {
  // A circle touching from within is not inside: radii 5 and 3 with centres 2 apart give 5 < 5.
  // CirclesIntersect is false for that pair too.
  return W(CentreDistance(x1, y1, x2, y2)) + r2 < r1;
}

bool PointInCircle(float x, float y, float r, float px, float py) {
  return std::sqrt(CentreDistance2(x, y, px, py)) < r;
}

bool CircleIntersectionPoints(float x1, float y1, float r1, float x2, float y2, float r2,
                              float& ax, float& ay, float& bx, float& by) {
  if (!CirclesIntersect(x1, y1, r1, x2, y2, r2)) return false;
  const TWideFloat X1 = x1, Y1 = y1, R1 = r1, X2 = x2, Y2 = y2, R2 = r2;
  if (std::fabs(X1 - X2) > 1e-5) {
    // Subtracting the two circle equations gives the line x = m + v * y through both points;
    // putting it into the first circle leaves a quadratic in y with coefficients k and w. For
    // radius 5 at (0,0) and (6,0), v = 0, m = 3 and the root is 8, giving (3,4) and (3,-4). Point
    // a has the larger y.
    const TWideFloat v = -(Y1 - Y2) / (X1 - X2);
    const TWideFloat m = (X1 * X1 - X2 * X2 + Y1 * Y1 - Y2 * Y2 + R2 * R2 - R1 * R1) / (2 * (X1 - X2));
    const TWideFloat w = 2 * v * (m - X1) - 2 * Y1;
    const TWideFloat k = v * v + 1;
    const TWideFloat root = std::sqrt(w * w - 4 * k * (Y1 * Y1 + (m - X1) * (m - X1) - R1 * R1));
    const TWideFloat ry1 = (root - w) / (2 * k);
    const TWideFloat ry2 = (-w - root) / (2 * k);
    ay = F(ry1);
    by = F(ry2);
    ax = F(m + v * ry1);
    bx = F(m + v * ry2);
    return true;
  }
  // With the centres above each other the division by X1 - X2 is unusable, so y is found first and
  // x lies h to either side, a being the one with the larger x. If the centres also share Y, no
  // points are returned.
  if (std::fabs(Y1 - Y2) > 1e-5) {
    const TWideFloat yy = (Y2 * Y2 + R1 * R1 - R2 * R2 - Y1 * Y1) / (-2 * (Y1 - Y2));
    ay = by = F(yy);
    const TWideFloat h = std::sqrt(R1 * R1 - (yy - Y1) * (yy - Y1));
    ax = F(X1 + h);
    bx = F(X1 - h);
    return true;
  }
  return false;
}

int32_t CirclesCountAroundCircle(float innerRadius, float outerRadius) {
  // The outer centres lie at innerRadius + outerRadius, so c is the sine of half the angle one
  // circle takes up and 1 - 2c² the cosine of the whole. Radii 3 and 1 give c = 0.25, cosine
  // 0.875, about 0.505 radians and 12.43, hence 12 circles.
  const float c = F(W(outerRadius) / (W(innerRadius) + outerRadius));
  const float cosine = F(1 - 2 * W(c) * c);
  const float angle = F(std::acos(W(cosine)));
  const float count = F(geometry_detail::TwoPiExt / angle);
  return Floor(count);
}


namespace {
// Intersects the lines p1 + d1 and p2 + d2 on the ground plane; outputs cleared first.
bool GroundLinesCross(const TAffineVector& p1, const TAffineVector& d1, const TAffineVector& p2,
                      const TAffineVector& d2, float& xc, float& yc) {
  // On failure the caller finds (0,0) here instead of untouched values.
  xc = 0;
  yc = 0;
  const TAffineVector e1 = AffineVectorAdd(p1, d1), e2 = AffineVectorAdd(p2, d2);
  return SegmentsIntersect2DEx(p1.X, p1.Z, e1.X, e1.Z, p2.X, p2.Z, e2.X, e2.Z, xc, yc);
}

// Unit direction from a to b turned by 90 degrees about the height axis.
TAffineVector TurnedDirection(const TAffineVector& a, const TAffineVector& b) {
  // Unit length makes the determinant in the crossing test the sine of the angle between the two
  // directions, so its limit does not depend on the size of the figure.
  TAffineVector d = AffineVectorNormalize(AffineVectorSubtract(b, a));
  RotateVectorAroundY(d, ConstPiDiv2);
  return d;
}
}  // namespace

bool TriangleCircumcenter2D(float x1, float y1, float x2, float y2, float x3, float y3,
                            float& xc, float& yc) {
  const TAffineVector p1 = Ground(x1, y1), p2 = Ground(x2, y2), p3 = Ground(x3, y3);
  const TAffineVector m12 = AffineVectorScale(AffineVectorAdd(p1, p2), 0.5f);
  const TAffineVector m13 = AffineVectorScale(AffineVectorAdd(p1, p3), 0.5f);
  // The centre is where the perpendicular bisectors of two sides meet: (0,0), (2,0), (0,2) give
  // (1,1). Points in a line have parallel bisectors and give false.
  return GroundLinesCross(m12, TurnedDirection(p1, p2), m13, TurnedDirection(p1, p3), xc, yc);
}

bool TangentCircleCenter2D(float x1, float y1, float x2, float y2, float x3, float y3,
                           float& xc, float& yc) {
  const TAffineVector p1 = Ground(x1, y1), p2 = Ground(x2, y2), p3 = Ground(x3, y3);
  // Crosses the perpendicular to leg p2-p1 at p1 with the one to leg p2-p3 at p3. The result is
  // the centre of a circle touching both legs there if p1 and p3 are equally far from p2: (2,0),
  // (0,0), (0,2) give (2,2).
  return GroundLinesCross(p1, TurnedDirection(p2, p1), p3, TurnedDirection(p2, p3), xc, yc);
}

bool PointInPolygonXZ(const TAffineVectorList& points, const TAffineVector& p) {
  const int32_t n = points.Count();
  bool result = false;
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t j = (i + 1) % n;
    const TAffineVector& a = points[i];
    const TAffineVector& b = points[j];
    // Counts the sides crossed by a ray towards +X; an odd number means inside. The half-open Z
    // ranges count a corner shared by two sides once where the outline passes through it, and skip
    // sides of constant Z, whose division would be by zero. An empty list never enters the loop.
    if (((a.Z <= p.Z && p.Z < b.Z) || (b.Z <= p.Z && p.Z < a.Z)) &&
        (a.X + (W(b.X) - a.X) * (W(p.Z) - a.Z) / (W(b.Z) - a.Z) > p.X))
      result = !result;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Directions, angles and small helpers
// ---------------------------------------------------------------------------------------------
float PlanarDistance(const TAffineVector& a, const TAffineVector& b) {
  return F(std::sqrt(PlanarDistance2(a, b)));
}

TVector4f DirectionTo(const TAffineVector& from, const TAffineVector& to) {
  const TAffineVector d = AffineDirectionTo(from, to);
  return {d.X, d.Y, d.Z, 0};
}

TAffineVector AffineDirectionTo(const TAffineVector& from, const TAffineVector& to) {
  const TAffineVector d = AffineVectorSubtract(to, from);
  return AffineVectorScale(d, ReciprocalSqrt(F(AffineVectorNorm(d))));
}

TAffineVector AffineUnitDifference(const TAffineVector& a, const TAffineVector& b) {
  return AffineVectorNormalize(AffineVectorSubtract(a, b));
}

TAffineVector DirectionFromAngle(float angleDeg) {
  // Angle 0 points to -Z and 90 to -X, exactly opposite to what DirectionFromHeading gives for the
  // same number.
  const TWideFloat a = DegToRadExt(W(angleDeg) + 90);
  return {F(std::cos(a)), 0, F(-std::sin(a))};
}

TAffineVector DirectionFromHeading(float headingDeg) {
  const TWideFloat h = DegToRadExt(headingDeg);
  return {F(std::sin(h)), 0, F(std::cos(h))};
}

float HeadingFromDirection(const TAffineVector& d) {
  // Inverse of DirectionFromHeading for horizontal directions. The arc cosine covers only 0..180,
  // so the cross product picks the half: (1,0,0) gives 90 and (-1,0,0) gives 360 - 90 = 270. A
  // vertical component would widen the angle.
  const float angle = RadiansToDegrees(ArcCosFloat(F(VectorAngleCosine(d, AxisZ))));
  const TAffineVector c = AffineVectorCrossProduct(d, AxisZ);
  return c.Y > 0 ? 360 - angle : angle;
}

float AngleFromCosSin(float s, float c) {
  // The sine comes first in the parameters, and only its sign is used. Clamping keeps a cosine
  // that rounding pushed past 1 from turning into NaN.
  const float a = NormalizeAngle(F(std::acos(W(ClampValue(c, -1, 1)))));
  return s < 0 ? -a : a;
}

float SignedAngleDeg(const TAffineVector& a, const TAffineVector& b) {
  const TAffineVector na = AffineVectorNormalize(a), nb = AffineVectorNormalize(b);
  const TAffineVector c = AffineVectorCrossProduct(na, nb);
  // The length passed as sine is never negative, so the sign of the result comes from the height
  // component of the cross product alone. Turning from +Z to +X gives -90, the opposite sense to
  // the headings above.
  const float angle = RadiansToDegrees(
      AngleFromCosSin(F(AffineVectorLength(c)), F(AffineVectorDotProduct(na, nb))));
  return c.Y > 0 ? -angle : angle;
}

bool PointInCone(const TAffineVector& apex, const TAffineVector& axis, const TAffineVector& p,
                 float halfAngleDeg) {
  // Cosines fall as angles grow, so the test is reversed: a half angle of 60 gives 0.5, and a
  // point 45 degrees off the axis gives 0.71 and is inside. The cone has no far end.
  return std::cos(DegToRadExt(halfAngleDeg)) <=
         VectorAngleCosine(axis, AffineVectorSubtract(p, apex));
}

bool AffineVectorsWithin(const TAffineVector& a, const TAffineVector& b, float e) {
  // Each axis is tested by itself and strictly, so the difference may be longer than e, and an e
  // of 0 rejects even equal vectors.
  return std::fabs(W(a.X) - b.X) < e && std::fabs(W(a.Y) - b.Y) < e && std::fabs(W(a.Z) - b.Z) < e;
}

bool AffineVectorsNearlyEqual(const TAffineVector& a, const TAffineVector& b) {
  return std::fabs(W(a.X) - b.X) < 1e-5 && std::fabs(W(a.Y) - b.Y) < 1e-5 &&
         std::fabs(W(a.Z) - b.Z) < 1e-5;
}

bool IntegerInRange(int32_t value, int32_t minValue, int32_t maxValue) {
  return minValue <= value && value <= maxValue;
}

bool FloatInRange(float value, float minValue, float maxValue) {
  return minValue <= value && value <= maxValue;
}

int32_t MinAbsInteger(int32_t a, int32_t b) {
  // Widened to 64 bits because the magnitude of the smallest int32_t does not fit in 32. The value
  // keeps its sign, and a tie returns b: -3 and 3 give 3.
  return std::llabs(int64_t{a}) < std::llabs(int64_t{b}) ? a : b;
}

void SwapIntegers(int32_t& a, int32_t& b) { std::swap(a, b); }

float WeightedSquareSum(int32_t i, int32_t j, float f, float g) {
  // The cast comes before the multiplication, since i * i overflows int32_t from 46341 on.
  return F(static_cast<TWideFloat>(i) * i * f + static_cast<TWideFloat>(j) * j * g);
}

void Vector2fCopy(const TVector2f& source, TVector2f& target) { target = source; }
void AddVector2f(TVector2f& v, const TVector2f& b) { v = Vector2fAdd(v, b); }
void SubtractVector2f(TVector2f& v, const TVector2f& b) { v = Vector2fSubtract(v, b); }
void ScaleVector2f(TVector2f& v, float f) { v = Vector2fScale(v, f); }
TVector2f Vector2fAdd(const TVector2f& a, const TVector2f& b) { return {a.X + b.X, a.Y + b.Y}; }
TVector2f Vector2fSubtract(const TVector2f& a, const TVector2f& b) {
  return {a.X - b.X, a.Y - b.Y};
}
TVector2f Vector2fScale(const TVector2f& a, float f) { return {a.X * f, a.Y * f}; }
TWideFloat Vector2fDotProduct(const TVector2f& a, const TVector2f& b) {
  return W(a.X) * b.X + W(a.Y) * b.Y;
}
// The squared length, without a root; do not use it as a distance.
float Vector2fNorm(const TVector2f& a) { return F(W(a.X) * a.X + W(a.Y) * a.Y); }

}  // namespace kvr
