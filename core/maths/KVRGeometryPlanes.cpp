// Plane, line, ray and frustum routines of KVRGeometry.h.
#include <emmintrin.h>

#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRGeometryWide.h"

namespace kvr {

using geometry_detail::F;
using geometry_detail::W;

namespace {
inline TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }
// origin + direction t with t kept in the wide type.
inline TAffineVector AlongLine(const TAffineVector& origin, const TAffineVector& direction,
                               TWideFloat t) {
  return {F(origin.X + direction.X * t), F(origin.Y + direction.Y * t),
          F(origin.Z + direction.Z * t)};
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Planes and distances
// ---------------------------------------------------------------------------------------------
TAffineVector CalcPlaneNormal(const TAffineVector& p1, const TAffineVector& p2,
                              const TAffineVector& p3) {
  // The order of the points sets the side: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives (0, 0, 1), and
  // swapping two points reverses it.
  return AffineVectorNormalize(
      AffineVectorCrossProduct(AffineVectorSubtract(p2, p1), AffineVectorSubtract(p3, p1)));
}

TAffineVector CalcPlaneNormal2(const TAffineVector& p1, const TAffineVector& p2,
                               const TAffineVector& p3) {
  return CalcPlaneNormal(p1, p2, p3);
}

TAffineVector CalcPlaneNormal2(const TVector4f& p1, const TVector4f& p2, const TVector4f& p3) {
  return CalcPlaneNormal(Affine(p1), Affine(p2), Affine(p3));
}

// Stores the plane as A x + B y + C z + D = 0 without normalising: point (0, 0, 5) with normal (0,
// 0, 1) gives (0, 0, 1, -5).
TVector4f PlaneMake(const TAffineVector& point, const TAffineVector& normal) {
  return {normal.X, normal.Y, normal.Z, F(-AffineVectorDotProduct(point, normal))};
}

TVector4f PlaneMake(const TVector4f& point, const TVector4f& normal) {
  return {normal.X, normal.Y, normal.Z, F(-VectorDotProduct3(point, normal))};
}

TVector4f PlaneMake3Points(const TAffineVector& p1, const TAffineVector& p2,
                           const TAffineVector& p3) {
  return PlaneMake(p1, CalcPlaneNormal2(p1, p2, p3));
}

// Scales by the length of all four components, so a plane stays the same plane but its normal is
// in general not of unit length: (3, 0, 0, 4) becomes (0.6, 0, 0, 0.8).
void NormalizeVector4(TVector4f& v) {
  const float inv =
      ReciprocalSqrt(F(W(v.X) * v.X + W(v.Y) * v.Y + W(v.Z) * v.Z + W(v.W) * v.W));
  v = {v.X * inv, v.Y * inv, v.Z * inv, v.W * inv};
}

// The sign tells the side of the plane, but the value is a distance only for a unit normal;
// PointPlaneDistance divides by the normal's length and has no such condition.
TWideFloat PlaneEvaluatePoint(const TVector4f& plane, const TAffineVector& p) {
  return W(plane.X) * p.X + W(plane.Y) * p.Y + W(plane.Z) * p.Z + plane.W;
}

TWideFloat PlaneEvaluatePoint(const TVector4f& plane, const TVector4f& p) {
  return W(plane.X) * p.X + W(plane.Y) * p.Y + W(plane.Z) * p.Z + plane.W;
}

namespace {
inline float PlaneDistance(const TVector4f& plane, float x, float y, float z) {
  const TWideFloat e = W(plane.X) * x + W(plane.Y) * y + W(plane.Z) * z + plane.W;
  return F(e / std::sqrt(W(plane.X) * plane.X + W(plane.Y) * plane.Y + W(plane.Z) * plane.Z));
}
}  // namespace

float PointPlaneDistance(const TVector4f& plane, const TAffineVector& p) {
  return PlaneDistance(plane, p.X, p.Y, p.Z);
}

float PointPlaneDistance(const TVector4f& plane, const TVector4f& p) {
  return PlaneDistance(plane, p.X, p.Y, p.Z);
}

// Nothing divides by the length of planeNormal, so it must be a unit vector for a true distance;
// the sign, which PointInFrontOfPlane uses, is right for other lengths too.
float PointPlaneSignedDistance(const TAffineVector& p, const TAffineVector& planePoint,
                               const TAffineVector& planeNormal) {
  return F(PointProject(p, planePoint, planeNormal));
}

float PointPlaneSignedDistance(const TVector4f& p, const TVector4f& planePoint,
                               const TVector4f& planeNormal) {
  return F(PointProject(p, planePoint, planeNormal));
}

bool PointInFrontOfPlane(const TAffineVector& p, const TAffineVector& planePoint,
                         const TAffineVector& planeNormal) {
  return PointPlaneSignedDistance(p, planePoint, planeNormal) > 0;
}

bool PointInFrontOfPlane(const TVector4f& p, const TVector4f& planePoint,
                         const TVector4f& planeNormal) {
  return PointPlaneSignedDistance(p, planePoint, planeNormal) > 0;
}

float TriangleArea(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3) {
  return F(0.5 * AffineVectorLength(AffineVectorCrossProduct(AffineVectorSubtract(p2, p1),
                                                             AffineVectorSubtract(p3, p1))));
}

bool PointInPolygon(std::span<const float> xs, std::span<const float> ys, float x, float y) {
  // Even-odd rule: counts the edges that cross the horizontal through y to the right of x. In the
  // square from (0, 0) to (2, 2), the point (1, 1) has one such crossing, at X = 2, and is inside.
  if (xs.size() != ys.size() || xs.empty()) return false;
  bool result = false;
  size_t j = xs.size() - 1;
  for (size_t i = 0; i < xs.size(); ++i) {
    // Half-open Y ranges count a vertex shared by a rising pair of edges once, not twice. A
    // horizontal edge meets neither condition, so the division by ys[j] - ys[i] is not reached
    // with a zero divisor.
    if (((ys[i] <= y && y < ys[j]) || (ys[j] <= y && y < ys[i])) &&
        (xs[i] + (W(xs[j]) - xs[i]) * (W(y) - ys[i]) / (W(ys[j]) - ys[i]) > x))
      result = !result;
    j = i;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Lines and segments
// ---------------------------------------------------------------------------------------------
TAffineVector PointProjectOnLine(const TAffineVector& p, const TAffineVector& origin,
                                 const TAffineVector& direction) {
  // Dividing by the squared length makes t a fraction of direction, which therefore may have any
  // length except zero; a zero vector would give 0 / 0.
  const double t = static_cast<double>(PointProject(p, origin, direction)) /
                   static_cast<double>(AffineVectorNorm(direction));
  return AlongLine(origin, direction, t);
}

float PointLineDistance(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& direction) {
  return F(AffineVectorDistance(p, PointProjectOnLine(p, origin, direction)));
}

TAffineVector PointProjectOnSegment(const TAffineVector& p, const TAffineVector& a,
                                    const TAffineVector& b) {
  const TAffineVector d = AffineVectorSubtract(b, a);
  double t = static_cast<double>(PointProject(p, a, d)) /
             static_cast<double>(AffineVectorNorm(d));
  // A segment with a equal to b gives 0 / 0. NaN fails both range comparisons, so it needs its own
  // test, which makes a the nearest point.
  if (std::isnan(t))
    t = 0;
  else if (t < 0)
    t = 0;
  else if (t > 1)
    t = 1;
  return AlongLine(a, d, t);
}

float PointSegmentDistance(const TAffineVector& p, const TAffineVector& a, const TAffineVector& b) {
  return F(AffineVectorDistance(p, PointProjectOnSegment(p, a, b)));
}

void SegmentSegmentClosestPoints(const TAffineVector& s0a, const TAffineVector& s0b,
                                 const TAffineVector& s1a, const TAffineVector& s1b,
                                 TAffineVector& c0, TAffineVector& c1) {
  // Minimises the distance between s0a + s u and s1a + t v, holding s and t as fractions sN / sD
  // and tN / tD until the end. For (0, 0, 0)-(1, 0, 0) and (3, 1, 0)-(3, 2, 0), s starts at 3 and
  // is cut to 1, t becomes -1 and is cut to 0, and the points are (1, 0, 0) and (3, 1, 0).
  const TAffineVector u = AffineVectorSubtract(s0b, s0a);
  const TAffineVector v = AffineVectorSubtract(s1b, s1a);
  const TAffineVector w = AffineVectorSubtract(s0a, s1a);
  const float a = F(AffineVectorDotProduct(u, u));
  const float b = F(AffineVectorDotProduct(u, v));
  const float c = F(AffineVectorDotProduct(v, v));
  const float d = F(AffineVectorDotProduct(u, w));
  const float e = F(AffineVectorDotProduct(v, w));
  const TWideFloat D = W(a) * c - W(b) * b;
  TWideFloat sN, sD, tN, tD;
  // D vanishes for parallel segments, where no single pair is nearest; s is then fixed at 0 and t
  // is e / c.
  if (D < 1e-9) {
    sN = 0;
    sD = 1;
    tN = e;
    tD = c;
  } else {
    sD = D;
    tD = D;
    sN = W(b) * e - W(c) * d;
    tN = W(a) * e - W(b) * d;
    if (sN < 0) {
      sN = 0;
      tN = e;
      tD = c;
    } else if (sN > sD) {
      sN = sD;
      tN = W(e) + b;
      tD = c;
    }
  }
  // Cutting t to an end moves the best s as well, so s is solved again for that end, as -d / a at
  // t = 0 and (b - d) / a at t = 1, and cut to 0 to 1 in turn. This must follow the cutting of s
  // above.
  if (tN < 0) {
    tN = 0;
    if (-d < 0)
      sN = 0;
    else if (-d > a)
      sN = sD;
    else {
      sN = -d;
      sD = a;
    }
  } else if (tN > tD) {
    tN = tD;
    if (W(b) - d < 0)
      sN = 0;
    else if (W(b) - d > a)
      sN = sD;
    else {
      sN = W(b) - d;
      sD = a;
    }
  }
  // A tiny numerator counts as 0 before dividing, which also avoids 0 / 0 when the second segment
  // has no length and tN and tD are both zero.
  const float sc = std::fabs(sN) < 1e-9 ? 0.0f : F(sN / sD);
  const float tc = std::fabs(tN) < 1e-9 ? 0.0f : F(tN / tD);
  c0 = AffineVectorCombine(s0a, u, sc);
  c1 = AffineVectorCombine(s1a, v, tc);
}

float SegmentSegmentDistance(const TAffineVector& s0a, const TAffineVector& s0b,
                             const TAffineVector& s1a, const TAffineVector& s1b) {
  TAffineVector c0, c1;
  SegmentSegmentClosestPoints(s0a, s0b, s1a, s1b, c0, c1);
  return F(AffineVectorDistance(c0, c1));
}

// The corners of each face must run round it in order, and corner i must match in both faces, or
// diagonals would be measured as edges. Only the twelve edges count, so a point inside the box
// still gets its distance to the nearest edge.
float PointBoxEdgesDistance(const TAffineVector& p, const TAffineVector nearCorners[4],
                            const TAffineVector farCorners[4]) {
  float best = 3.4e38f;
  auto edge = [&](const TAffineVector& a, const TAffineVector& b) {
    const float d = PointSegmentDistance(p, a, b);
    if (d < best) best = d;
  };
  for (int i = 0; i < 4; ++i) edge(nearCorners[i], nearCorners[(i + 1) % 4]);
  for (int i = 0; i < 4; ++i) edge(farCorners[i], farCorners[(i + 1) % 4]);
  for (int i = 0; i < 4; ++i) edge(nearCorners[i], farCorners[i]);
  return best;
}

// ---------------------------------------------------------------------------------------------
// Rays and intersections
// ---------------------------------------------------------------------------------------------
bool RayCastPlaneIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                           const TVector4f& planePoint, const TVector4f& planeNormal,
                           TVector4f* hit) {
  // The answer depends on hit: without it, true merely means that the ray is not parallel to the
  // plane; with it, the plane must also lie ahead of the start. A failing call leaves hit
  // unwritten.
  const TWideFloat sp = Vector4fDotProduct(rayVector, planeNormal);
  const bool result = std::fabs(sp) > Epsilon2;
  if (result && hit != nullptr) {
    // t counts lengths of rayVector. From Z = 10 along (0, 0, -2) to the plane Z = 0 it is -10 /
    // -2 = 5.
    const TWideFloat t =
        Vector4fDotProduct(VectorDifference4(planePoint, rayStart), planeNormal) / sp;
    if (t > 0) {
      *hit = Vector4fCombine(rayStart, rayVector, F(t));
      return true;
    }
    return false;
  }
  return result;
}

bool RayCastTriangleIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                              const TAffineVector& p1, const TAffineVector& p2,
                              const TAffineVector& p3, TVector4f* hit, TVector4f* normal) {
  // Solves for the hit as p1 + u e1 + v e2 and leaves as soon as one value rules it out. The sign
  // of det is not tested, so both faces are hit; a value near 0 means a parallel ray or a triangle
  // without area.
  const TVector4f e1 = VectorSubtractAffine(p2, p1);
  const TVector4f e2 = VectorSubtractAffine(p3, p1);
  const TVector4f pvec = VectorCrossProduct(rayVector, e2);
  const float det = F(VectorDotProduct3(e1, pvec));
  if (std::fabs(det) < Epsilon2) return false;
  const float inv = 1 / det;
  const TVector4f tvec = VectorSubtractAffineW(rayStart, p1);
  const float u = F(VectorDotProduct3(tvec, pvec) * inv);
  if (u < 0 || u > 1) return false;
  const TVector4f qvec = VectorCrossProduct(tvec, e1);
  const float v = F(W(inv) * VectorDotProduct3(rayVector, qvec));
  // Written as a negated condition so that a NaN in u or v is rejected; the test of u above would
  // let it pass.
  if (!(v >= 0 && W(u) + v <= 1)) return false;
  const float t = F(W(inv) * VectorDotProduct3(e2, qvec));
  if (t <= 0) return false;
  if (hit != nullptr) *hit = Vector4fCombine(rayStart, rayVector, t);
  if (normal != nullptr) *normal = VectorCrossProduct(e1, e2);
  return true;
}

namespace {
// Shared first steps of the ray-sphere routines: the projection of the centre on the ray and
// the squared half chord, both rounded to float.
void RaySphereChord(const TVector4f& rayStart, const TVector4f& rayVector,
                    const TVector4f& centre, float radius, float& proj, float& d2) {
  // proj is a distance along the ray only if rayVector is of unit length. A centre projected 10
  // ahead and 3 off the ray with radius 5 gives d2 = 25 - 9 = 16, so the surface is met at 10 - 4
  // = 6 and 10 + 4 = 14.
  proj = F(PointProject(centre, rayStart, rayVector));
  const TVector4f q = Vector4fCombine(rayStart, rayVector, proj);
  d2 = F(W(radius) * radius - VectorDistance2(centre, q));
}
}  // namespace

int32_t RayCastSphereIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                               const TVector4f& centre, float radius, TVector4f& i1,
                               TVector4f& i2) {
  float proj, d2;
  RaySphereChord(rayStart, rayVector, centre, radius, proj, d2);
  // The sign bit also catches a tiny negative value that became -0 when rounded to float, which a
  // comparison with 0 would take for a tangent.
  if (std::signbit(d2)) return 0;
  if (d2 == 0) {
    if (proj > 0) {
      i1 = Vector4fCombine(rayStart, rayVector, proj);
      return 1;
    }
    return 0;
  }
  const float s = F(std::sqrt(W(d2)));
  // Both points lie ahead, nearest first. From inside the sphere only the exit counts: with proj =
  // 3 and s = 5 the crossings are at -2 and 8, so the result is 1, i1 lies at 8 and i2 is not
  // written.
  if (proj >= s) {
    i1 = Vector4fCombine(rayStart, rayVector, proj - s);
    i2 = Vector4fCombine(rayStart, rayVector, proj + s);
    return 2;
  }
  if (W(proj) + s >= 0) {
    i1 = Vector4fCombine(rayStart, rayVector, proj + s);
    return 1;
  }
  return 0;
}

// Treats the ray as an endless line, so points behind the start are returned too, and a tangent
// gives the same point twice.
bool RaySphereIntersectPoints(const TVector4f& rayStart, const TVector4f& rayVector,
                              const TVector4f& centre, float radius, TVector4f& i1,
                              TVector4f& i2) {
  float proj, d2;
  RaySphereChord(rayStart, rayVector, centre, radius, proj, d2);
  if (std::signbit(d2)) return false;
  const float s = F(std::sqrt(W(d2)));
  i1 = Vector4fCombine(rayStart, rayVector, proj - s);
  i2 = Vector4fCombine(rayStart, rayVector, proj + s);
  return true;
}

// Returns 1 for a single point, 0 for a parallel line off the plane and -1 for a line within it;
// hit is written only for 1. The line extends both ways, so the point may lie behind the start.
int32_t IntersectLinePlane(const TAffineVector& point, const TAffineVector& direction,
                           const TVector4f& plane, TAffineVector* hit) {
  const TWideFloat d = VectorAffineDotProduct(plane, direction);
  const TWideFloat e = PlaneEvaluatePoint(plane, point);
  if (d == 0) return e == 0 ? -1 : 0;
  if (hit != nullptr) *hit = AffineVectorCombine(point, direction, F(-e / d));
  return 1;
}

int32_t IntersectLinePlane(const TVector4f& point, const TVector4f& direction,
                           const TVector4f& plane, TVector4f* hit) {
  const TWideFloat d = VectorDotProduct3(plane, direction);
  const TWideFloat e = PlaneEvaluatePoint(plane, point);
  if (d == 0) return e == 0 ? -1 : 0;
  if (hit != nullptr) *hit = Vector4fCombine(point, direction, F(-e / d));
  return 1;
}

// Cramer's rule: each coordinate is the determinant with its column replaced by the negated D
// values, over det. The planes X = 1, Y = 2 and Z = 3 have det 1 and right sides 1, 2, 3. On
// failure point is the origin.
bool PlanesIntersectionPoint(const TVector4f& plane1, const TVector4f& plane2,
                             const TVector4f& plane3, TAffineVector& point) {
  point = NullAffineVector;
  const TMatrix3x3f n{{{plane1.X, plane1.Y, plane1.Z},
                       {plane2.X, plane2.Y, plane2.Z},
                       {plane3.X, plane3.Y, plane3.Z}}};
  const float det = Matrix3x3Determinant(n);
  if (det == 0) return false;
  const float rhs[3] = {-plane1.W, -plane2.W, -plane3.W};
  for (int col = 0; col < 3; ++col) {
    TMatrix3x3f m = n;
    for (int row = 0; row < 3; ++row) m[row][col] = rhs[row];
    point[col] = Matrix3x3Determinant(m) / det;
  }
  return true;
}

bool PlanesIntersectionPoint(const TVector4f& plane1, const TVector4f& plane2,
                             const TVector4f& plane3, TVector4f& point) {
  TAffineVector p;
  const bool ok = PlanesIntersectionPoint(plane1, plane2, plane3, p);
  point = {p.X, p.Y, p.Z, 0};
  return ok;
}

// Gives radius * distance / e, with e the length of the tangent from the eye: the cone touching
// the sphere has this radius at the centre's distance. distance must exceed radius. Distance 5 and
// radius 3 give e = 4, k = 2.25 and a result of 3.75.
float SphereApparentRadius(float distance, float radius) {
  const float r2 = radius * radius;
  const float d2 = distance * distance;
  const float e = F(std::sqrt(W(d2) - r2));
  const float k = F((W(r2) + d2 - W(e) * e) / (2 * W(e)));
  return F(std::sqrt(W(r2) + W(k) * k));
}

// ---------------------------------------------------------------------------------------------
// View frustum
// ---------------------------------------------------------------------------------------------
void ExtractFrustumPlanes(const TMatrix4f& m, TFrustumPlanes& planes) {
  // With row vectors, clip coordinate j is the point times column j. Inside means -w < x < w, and
  // likewise for y and z, so w + x > 0 yields the left plane c3 + c0; all six normals point
  // inwards. The planes belong to the space from which m transforms.
  auto column = [&](int j) { return TVector4f{m[0][j], m[1][j], m[2][j], m[3][j]}; };
  const TVector4f c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  planes.LeftClipPlane = VectorSum4(c3, c0);
  planes.TopClipPlane = VectorDifference4(c3, c1);
  planes.RightClipPlane = VectorDifference4(c3, c0);
  planes.BottomClipPlane = VectorSum4(c3, c1);
  planes.NearClipPlane = VectorSum4(c3, c2);
  planes.FarClipPlane = VectorDifference4(c3, c2);
  for (int i = 0; i < 6; ++i) NormalizeVector4(planes[i]);
}

// A point exactly on a plane counts as outside, and so does a NaN distance, because the comparison
// is negated.
bool IsPointInFrustum(const TAffineVector& p, const TFrustumPlanes& planes) {
  for (int i = 0; i < 6; ++i)
    if (!(PointPlaneDistance(planes[i], p) > 0)) return false;
  return true;
}

bool IsPointInFrustum(const TVector4f& p, const TFrustumPlanes& planes) {
  for (int i = 0; i < 6; ++i)
    if (!(PointPlaneDistance(planes[i], p) > 0)) return false;
  return true;
}

namespace {
// The signed distances of a point from the six planes, each as PointPlaneDistance forms it:
// ((A x + B y) + C z) + D over the square root of (A^2 + B^2) + C^2, in double, rounded once.
// Two planes at a time in packed doubles, which round exactly as the scalar expression.
void FrustumDistances(const TFrustumPlanes& f, const TAffineVector& p, float out[6]) {
  const __m128d x = _mm_set1_pd(p.X), y = _mm_set1_pd(p.Y), z = _mm_set1_pd(p.Z);
  for (int k = 0; k < 6; k += 2) {
    const TVector4f& u = f[k];
    const TVector4f& v = f[k + 1];
    // The intrinsic takes the high lane first, so u ends up in the low lane and goes to out[k], v
    // to out[k + 1].
    const __m128d a = _mm_set_pd(v.X, u.X), b = _mm_set_pd(v.Y, u.Y);
    const __m128d c = _mm_set_pd(v.Z, u.Z), d = _mm_set_pd(v.W, u.W);
    const __m128d e =
        _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(a, x), _mm_mul_pd(b, y)), _mm_mul_pd(c, z)), d);
    const __m128d n = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)), _mm_mul_pd(c, c));
    const __m128 r = _mm_cvtpd_ps(_mm_div_pd(e, _mm_sqrt_pd(n)));
    out[k] = _mm_cvtss_f32(r);
    out[k + 1] = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
  }
}
}  // namespace

// Tests each plane on its own, so it may accept a sphere just outside an edge or corner;
// IsSphereInFrustum adds the check for that.
bool IsSphereInFrustumPlanes(const TAffineVector& centre, const TFrustumPlanes& planes,
                             float radius) {
  float d[6];
  FrustumDistances(planes, centre, d);
  for (int i = 0; i < 6; ++i)
    if (!(W(d[i]) + radius > 0)) return false;
  return true;
}

bool IsSphereInFrustum(const TAffineVector& centre, const TRenderContextClippingInfo& clipping,
                       float radius) {
  const TFrustumPlanes& f = clipping.Frustum;
  float d[6];
  FrustumDistances(f, centre, d);
  int negative = 0;
  for (int i = 0; i < 6; ++i) {
    if (d[i] <= -radius) return false;
    if (d[i] < 0) ++negative;
  }
  if (negative <= 1) return true;
  // Outside two or more planes: near an edge or a corner, where the plane distances alone
  // would accept a sphere that lies entirely outside.
  TAffineVector nearC[4], farC[4];
  // The side pairs run round the face, neighbours sharing one plane, and the same index serves
  // near and far corners. PointBoxEdgesDistance relies on both.
  const TVector4f* sidePairs[4][2] = {{&f.BottomClipPlane, &f.LeftClipPlane},
                                      {&f.TopClipPlane, &f.LeftClipPlane},
                                      {&f.TopClipPlane, &f.RightClipPlane},
                                      {&f.BottomClipPlane, &f.RightClipPlane}};
  for (int i = 0; i < 4; ++i) {
    PlanesIntersectionPoint(f.NearClipPlane, *sidePairs[i][0], *sidePairs[i][1], nearC[i]);
    PlanesIntersectionPoint(f.FarClipPlane, *sidePairs[i][0], *sidePairs[i][1], farC[i]);
  }
  // A centre 3 outside each of two perpendicular planes passes both plane tests with radius 4, yet
  // their common edge is about 4.24 away, so the sphere is rejected here.
  return PointBoxEdgesDistance(centre, nearC, farC) <= radius;
}

// Tests the sphere around the box, with half the diagonal as radius, so a box just outside may be
// accepted. A 2 x 2 x 2 box is tested with a radius of about 1.73.
bool IsBoxInFrustum(const TAffineVector& minCorner, const TAffineVector& maxCorner,
                    const TRenderContextClippingInfo& clipping) {
  const TAffineVector centre = AffineVectorScale(AffineVectorAdd(minCorner, maxCorner), 0.5f);
  const float radius = F(AffineVectorDistance(minCorner, maxCorner) * 0.5);
  return IsSphereInFrustum(centre, clipping, radius);
}

}  // namespace kvr
