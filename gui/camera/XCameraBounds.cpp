// The bounded camera: a ground polygon around the groups of the camera's player and its friends,
// widened by DistToGroups; scripted moves are clipped against it and a target outside is brought
// back in.
#include <cmath>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "gui/camera/XCameraList.h"

namespace kvr {

namespace {

// Rotation of a ground direction about the y axis; by -pi/2 (x, z) becomes (-z, x).
TAffineVector RotY(const TAffineVector& v, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {v.X * c + v.Z * s, v.Y, -v.X * s + v.Z * c};
}
TAffineVector Ground(const TAffineVector& v) { return {v.X, 0, v.Z}; }
// A zero vector comes back unchanged, so coincident points cause no division by zero.
TAffineVector Unit(const TAffineVector& v) {
  const float l = float(AffineVectorLength(v));
  return l > 0 ? AffineVectorScale(v, 1 / l) : v;
}
TAffineVector Plus(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Minus(const TAffineVector& a, const TAffineVector& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TAffineVector Times(const TAffineVector& a, float f) { return {a.X * f, a.Y * f, a.Z * f}; }
float GroundDistance(const TAffineVector& a, const TAffineVector& b) { return std::hypot(a.X - b.X, a.Z - b.Z); }
bool Same(const TAffineVector& a, const TAffineVector& b, float eps) {
  return std::fabs(a.X - b.X) < eps && std::fabs(a.Y - b.Y) < eps && std::fabs(a.Z - b.Z) < eps;
}
constexpr float cHalfPi = 1.5707964f;

// The crossing of the ground lines through (a1, a2) and (b1, b2); a point shared by both pairs is
// taken as it is.
TAffineVector LineCrossing(const TAffineVector& a1, const TAffineVector& a2, const TAffineVector& b1,
                           const TAffineVector& b2) {
  for (const TAffineVector* a : {&a1, &a2})
    for (const TAffineVector* b : {&b1, &b2})
      if (std::fabs(a->X - b->X) < 1e-5f && std::fabs(a->Z - b->Z) < 1e-5f) return {a->X, 0, a->Z};
  float x = a2.X, z = a2.Z;
  LinesIntersect2D(a1.X, a1.Z, a2.X, a2.Z, b1.X, b1.Z, b2.X, b2.Z, x, z);
  return {x, 0, z};
}

}  // namespace

// Tests x and z alone; height plays no part. NearestRestrictPoint and ClipToRestrictPolygon check
// for an empty polygon first, because there it means no limit rather than nothing allowed.
bool TXCamera::InsideRestrictPolygon(const TAffineVector& p) const {
  std::vector<float> xs, zs;
  for (const TAffineVector& v : RestrictPolygon) {
    xs.push_back(v.X);
    zs.push_back(v.Z);
  }
  return PointInPolygon(xs, zs, p.X, p.Z);
}

// The hull has to be built first: InflateRestrictPolygon replaces the corners in place, so running
// it again without a fresh hull would widen the area by DistToGroups once more. Without forces or
// counted groups the polygon stays empty and the target is unrestricted.
void TXCamera::RebuildRestrictPolygon() {
  RestrictPolygon.clear();
  BuildGroupsHull();
  InflateRestrictPolygon();
}

void TXCamera::BuildGroupsHull() {
  RestrictPolygon.clear();
  const TXCameraForces* forces = CameraList ? CameraList->Links.Forces : nullptr;
  if (!forces) return;
  const std::vector<TAffineVector> groups = forces->CountedGroupPositions();
  // The group with the smallest x is certainly on the hull, so the wrap can start and end there.
  int start = -1;
  float minX = 3.4e38f;
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].X < minX) {
      minX = groups[i].X;
      start = int(i);
    }
  if (start < 0) return;
  RestrictPolygon.push_back(Ground(groups[size_t(start)]));
  // No group lies further towards -x than the start, so +z is a valid first heading: the others
  // are all ahead, behind or on the +x side.
  TAffineVector d{0, 0, 1};
  int current = start;
  // Each turn wraps to the candidate with the smallest turn; the guard ends degenerate input.
  for (size_t guard = 0; guard <= groups.size(); ++guard) {
    const TAffineVector& c = groups[size_t(current)];
    int best = -1;
    // Starts below the lowest cosine, -1, so that a group straight behind still qualifies. With
    // two groups A and B the wrap goes A, B, then back to A and leaves two corners.
    float bestCos = -1.1f, bestDist = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
      if (int(i) == current) continue;
      const TAffineVector delta = Minus(groups[i], c);
      const float cosine = Same(groups[i], c, 1e-5f) ? 0 : float(VectorAngleCosine(d, delta));
      const float dist = float(AffineVectorLength(delta));
      // Among candidates in the same direction the farther one wins, which keeps groups lying
      // along a hull edge from becoming corners.
      if (cosine > bestCos + 1e-6f || (std::fabs(cosine - bestCos) <= 1e-6f && best >= 0 && dist > bestDist)) {
        best = int(i);
        bestCos = cosine;
        bestDist = dist;
      }
    }
    if (best < 0) return;
    d = Same(groups[size_t(best)], c, 1e-5f) ? TAffineVector{1, 0, 0} : Unit(Minus(groups[size_t(best)], c));
    current = best;
    if (current == start) return;
    RestrictPolygon.push_back(Ground(groups[size_t(current)]));
  }
}

void TXCamera::InflateRestrictPolygon() {
  const float D = DistToGroups;
  std::vector<TAffineVector>& P = RestrictPolygon;
  if (P.empty()) return;
  // One group gives a square around it: at (100, 200) with a distance of 35 it spans x 65 to 135
  // and z 165 to 235.
  if (P.size() == 1) {
    const TAffineVector c = P[0], p{0, 0, D}, q{D, 0, 0};
    P = {Plus(Plus(c, p), q), Plus(Minus(c, p), q), Minus(Minus(c, p), q), Minus(Plus(c, p), q)};
    return;
  }
  if (P.size() == 2) {
    const TAffineVector a = P[0], b = P[1];
    const TAffineVector q = Unit(Minus(a, b));
    const TAffineVector p = Times(RotY(q, cHalfPi), D);
    const TAffineVector c = Times(Plus(a, b), 0.5f);
    // Half the gap plus D reaches D beyond each group. Groups 100 apart with D = 35 give 50 + 35 =
    // 85 each way, a rectangle of 170 by 70.
    const TAffineVector qr = Times(q, GroundDistance(a, b) / 2 + D);
    P = {Plus(Plus(c, p), qr), Plus(Minus(c, p), qr), Minus(Minus(c, p), qr), Minus(Plus(c, p), qr)};
    return;
  }
  const size_t n = P.size();
  // Widened corners are collected separately because each step still reads the neighbouring
  // corners at their original places.
  std::vector<TAffineVector> out;
  for (size_t i = 0; i < n; ++i) {
    const TAffineVector& pi = P[i];
    const TAffineVector& next = P[(i + 1) % n];
    const TAffineVector& prev = P[(i + n - 1) % n];
    const TAffineVector e = Unit(Ground(Minus(next, pi)));
    const TAffineVector e2 = Unit(Ground(Minus(pi, prev)));
    // In the hull's corner order a turn by -pi/2 points outwards: on the -x side an edge heads for
    // +z, and (0, 1) becomes (-1, 0).
    const TAffineVector m = RotY(e, -cHalfPi), m2 = RotY(e2, -cHalfPi);
    const TAffineVector l1 = Plus(pi, Times(m, D)), l2 = Plus(l1, e);
    TAffineVector k1 = Plus(prev, Times(m2, D)), k2 = Plus(k1, e2);
    // A turn of 90 degrees or more is cut off, as the two shifted edges would meet far from the
    // group; at 90 degrees and D = 35 that is already about 49.5 away. The cut runs along the mean
    // of both edge directions at distance D from the corner, and yields two corners instead of
    // one.
    if (AffineVectorDotProduct(e, e2) <= 0) {
      TAffineVector b = Plus(e, e2);
      // Opposite edge directions cancel out and have no mean; the perpendicular of e then puts the
      // cut straight across the tip.
      b = AffineVectorLength(b) < 1e-6 ? RotY(e, -cHalfPi) : Unit(b);
      const TAffineVector b1 = Plus(pi, Times(RotY(b, -cHalfPi), D)), b2 = Plus(b1, b);
      out.push_back(LineCrossing(b1, b2, k1, k2));
      // The cut replaces the incoming edge, so the push below adds its crossing with the outgoing
      // edge.
      k1 = b1;
      k2 = b2;
    }
    out.push_back(LineCrossing(k1, k2, l1, l2));
  }
  P = std::move(out);
}

// Projects the target onto each edge and takes the closest result, keeping the target's height. A
// target already inside, or an empty polygon, returns the target itself, which
// KeepInRestrictPolygon recognises by the zero distance.
TAffineVector TXCamera::NearestRestrictPoint() const {
  const TAffineVector t = CurrentTarget;
  if (RestrictPolygon.empty() || InsideRestrictPolygon(t)) return t;
  const size_t n = RestrictPolygon.size();
  const TAffineVector g{t.X, 0, t.Z};
  float best = 3.4e38f;
  TAffineVector result = t;
  for (size_t i = 0; i < n; ++i) {
    const TAffineVector& a = RestrictPolygon[i];
    const TAffineVector& b = RestrictPolygon[(i + 1) % n];
    const TAffineVector p = PointProjectOnSegment(g, a, b);
    const float d = GroundDistance(p, g);
    if (d < best) {
      best = d;
      // Moves the point off the border line, where an inside test could go either way. The side
      // depends on the corner order: it is the inner one for corners ordered as BuildGroupsHull
      // leaves them.
      const TAffineVector in = Times(Unit(RotY(Minus(a, b), -cHalfPi)), ShiftEpsilon);
      result = {p.X + in.X, t.Y, p.Z + in.Z};
    }
  }
  return result;
}

void TXCamera::ClipToRestrictPolygon(const TAffineVector& from, TAffineVector& to) const {
  if (RestrictPolygon.empty() || InsideRestrictPolygon(to)) return;
  const size_t n = RestrictPolygon.size();
  // Starting inside, the end point is pulled back to where the path crosses an edge, and its
  // height is kept.
  if (InsideRestrictPolygon(from)) {
    for (size_t i = 0; i < n; ++i) {
      const TAffineVector& a = RestrictPolygon[i];
      const TAffineVector& b = RestrictPolygon[(i + 1) % n];
      float x = 0, z = 0;
      if (SegmentsIntersect2D(from.X, from.Z, to.X, to.Z, a.X, a.Z, b.X, b.Z, x, z)) {
        const TAffineVector in = Times(Unit(RotY(Minus(a, b), -cHalfPi)), ShiftEpsilon);
        to.X = x + in.X;
        to.Z = z + in.Z;
        return;
      }
    }
    return;
  }
  // Starting outside, the end point becomes the border point closest to the path. If the path
  // crosses an edge that distance is 0; on equal distances the earlier edge wins. The height of to
  // becomes 0 here.
  float best = 3.4e38f;
  TAffineVector result = to;
  const TAffineVector f{from.X, 0, from.Z}, t{to.X, 0, to.Z};
  for (size_t i = 0; i < n; ++i) {
    TAffineVector onEdge{}, onSegment{};
    SegmentSegmentClosestPoints(RestrictPolygon[i], RestrictPolygon[(i + 1) % n], f, t, onEdge, onSegment);
    const float d = float(AffineVectorLength(Minus(onEdge, onSegment)));
    if (d < best) {
      best = d;
      result = {onEdge.X, 0, onEdge.Z};
    }
  }
  to = result;
}

void TXCamera::KeepInRestrictPolygon(bool userMoving) {
  const TAffineVector p = NearestRestrictPoint();
  if (GroundDistance(p, CurrentTarget) <= 1e-6f) return;
  if (userMoving) {
    CurrentTarget = p;
    return;
  }
  // The move aims past the border point, in the direction the target has to travel. With the
  // border at x = 0, the area towards +x and the target at x = -10, a StepForward of 3 gives a
  // destination of about x = 3. MoveToTargetY holds a ground z, not a height.
  const TAffineVector dir = Unit(Ground(Minus(p, CurrentTarget)));
  MoveToTargetX = p.X + dir.X * StepForward;
  MoveToTargetY = p.Z + dir.Z * StepForward;
  SetMoveToTarget(true);
}

}  // namespace kvr
