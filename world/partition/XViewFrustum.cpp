/*
 * Turns a view's projection and model-view matrices into six clip planes and eight corner points,
 * then cuts that volume with horizontal planes to get ground quadrilaterals in XZ. Cuts at several
 * heights can be merged into one quadrilateral meant to cover them all, which can be tested
 * against points and rectangles. A separate routine fits a rectangle, seen along a light
 * direction, around two such quadrilaterals. Planes must be set before a footprint is asked for,
 * since each footprint call rebuilds the corners from them. An all-zero quadrilateral means that
 * there is no footprint.
 */
#include "world/partition/XViewFrustum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"

namespace kvr {

namespace {

// Corner pairs of the volume's twelve edges: near to far, the near face, the far face.
constexpr int cCornerEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {1, 2},
                                     {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
// The same edges between the scaled corners (near 0..3, far 4..7).
constexpr int cScaledEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {1, 2},
                                     {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};

// The test is exact, because CollectCrossings marks a missing footprint by writing zeros, not by
// computing values near zero.
bool AllZero(const TXGroundQuad& q) {
  for (const TAffineVector& p : q)
    if (p.X != 0 || p.Y != 0 || p.Z != 0) return false;
  return true;
}

void ToCorners(const TXGroundQuad& q, TQuadCorners& c) {
  for (int i = 0; i < 4; ++i) c[i] = q[size_t(i)];
}
void FromCorners(const TQuadCorners& c, TXGroundQuad& q) {
  for (int i = 0; i < 4; ++i) q[size_t(i)] = c[i];
}

// Every component closer than the tolerance.
bool Coincide(const TAffineVector& a, const TAffineVector& b, double tolerance) {
  return std::fabs(double(a.X) - b.X) < tolerance && std::fabs(double(a.Y) - b.Y) < tolerance &&
         std::fabs(double(a.Z) - b.Z) < tolerance;
}
bool CoincideXZ(const TAffineVector& a, const TAffineVector& b, double tolerance) {
  return std::fabs(double(a.X) - b.X) < tolerance && std::fabs(double(a.Z) - b.Z) < tolerance;
}

// Height is ignored. Supports rejects only a result of 1 and Contains accepts all but 0, so any
// other value passes both.
int32_t InQuad(const TXGroundQuad& q, const TAffineVector& p) { return PointInQuadXZ(q[0], q[1], q[2], q[3], p.X, p.Z); }

// Whether the segment ab crosses segment cd at a point inside cd other than a or b.
bool CrossesInterior(const TAffineVector& a, const TAffineVector& b, const TAffineVector& c, const TAffineVector& d) {
  float x = 0, z = 0;
  if (!SegmentsIntersect2D(a.X, a.Z, b.X, b.Z, c.X, c.Z, d.X, d.Z, x, z)) return false;
  // Candidate lines begin and end at quadrilateral corners, so they often touch a side at a shared
  // corner. A hit within 0.0001 of one of the four ends is therefore not a crossing.
  const TAffineVector hit{x, 0, z};
  const double eps = 1e-4;
  return !CoincideXZ(hit, a, eps) && !CoincideXZ(hit, b, eps) && !CoincideXZ(hit, c, eps) && !CoincideXZ(hit, d, eps);
}

// For a candidate joining two corners, Start holds the corner with the side's second index and End
// the one with its first. The last resort in MergeFootprints relies on this when it orders its
// result.
struct TSegment {
  TAffineVector Start, End;
};

// A line through both quadrilaterals' outline: it crosses no side of either and no segment from a
// corner of one to a corner of the other, and neither end lies strictly inside either.
bool Supports(const TSegment& s, const TXGroundQuad& p, const TXGroundQuad* q) {
  const TXGroundQuad* quads[2] = {&p, q};
  for (const TXGroundQuad* quad : quads) {
    if (quad == nullptr) continue;
    for (int i = 0; i < 4; ++i)
      if (CrossesInterior(s.Start, s.End, (*quad)[size_t(i)], (*quad)[size_t((i + 1) % 4)])) return false;
    if (InQuad(*quad, s.Start) == 1 || InQuad(*quad, s.End) == 1) return false;
  }
  // If s cuts a line from a corner of p to a corner of q, those corners lie on opposite sides of
  // it, so s cannot be an outer side of a shape around both.
  if (q != nullptr)
    for (const TAffineVector& a : p)
      for (const TAffineVector& b : *q)
        if (CrossesInterior(s.Start, s.End, a, b)) return false;
  return true;
}

// Tests corners only, which is enough when quad is convex. A corner of inner that falls just
// outside through rounding still counts if it matches a corner of quad within 0.0001.
bool Contains(const TXGroundQuad& quad, const TXGroundQuad& inner) {
  for (const TAffineVector& p : inner) {
    if (InQuad(quad, p) != 0) continue;
    bool atCorner = false;
    for (const TAffineVector& c : quad) atCorner = atCorner || CoincideXZ(p, c, 1e-4);
    if (!atCorner) return false;
  }
  return true;
}

// Each side must keep either X or Z constant to within 0.0001. A side of no length passes as well.
bool AxisAligned(const TXGroundQuad& q) {
  for (int i = 0; i < 4; ++i) {
    const TAffineVector& a = q[size_t(i)];
    const TAffineVector& b = q[size_t((i + 1) % 4)];
    if (std::fabs(double(a.X) - b.X) >= 1e-4 && std::fabs(double(a.Z) - b.Z) >= 1e-4) return false;
  }
  return true;
}

// GrowQuad works on the plain corner array, so the quadrilateral is copied out, enlarged and
// copied back.
void Grow(TXGroundQuad& q, float percent) {
  TQuadCorners c;
  ToCorners(q, c);
  GrowQuad(c, percent);
  FromCorners(c, q);
}

TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TAffineVector Scale(const TAffineVector& a, double f) { return {float(a.X * f), float(a.Y * f), float(a.Z * f)}; }
// The products are taken in double, which keeps float rounding out of the plane distances and
// projections built on this.
double Dot(const TAffineVector& a, const TAffineVector& b) {
  return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}
TAffineVector Cross(const TAffineVector& a, const TAffineVector& b) {
  return {float(double(a.Y) * b.Z - double(a.Z) * b.Y), float(double(a.Z) * b.X - double(a.X) * b.Z),
          float(double(a.X) * b.Y - double(a.Y) * b.X)};
}
double Length(const TAffineVector& a) { return std::sqrt(Dot(a, a)); }
// A zero vector comes back unchanged, which avoids a division by zero. Callers then hold a vector
// that is not of unit length.
TAffineVector Normalised(const TAffineVector& a) {
  const double l = Length(a);
  return l > 0 ? Scale(a, 1 / l) : a;
}

}  // namespace

// The render tree's frustum is this class.
static const bool ViewFrustumRegistered = [] {
  // Runs during static initialisation, so the name is registered without an explicit call. The
  // factory makes a new object each time it is invoked.
  RegisterRenderPart("TXViewFrustum", [] { return static_cast<TObject*>(new TXViewFrustum()); });
  return true;
}();
// A const at namespace scope has internal linkage by default. The extern gives this name external
// linkage, so another translation unit can refer to it.
extern "C" const bool XViewFrustumRegistered = ViewFrustumRegistered;

// ---- Planes and corners ---------------------------------------------------------------------------

void TXViewFrustum::ExtractPlanes(const TMatrix4f& projection, const TMatrix4f& modelView) {
  TFrustumPlanes planes;
  // The model-view matrix is the left factor, so the planes come out in the space that matrix maps
  // from, and so do the corners and footprints.
  ExtractFrustumPlanes(MatrixMultiply(modelView, projection), planes);
  Planes[fpRight] = planes.RightClipPlane;
  Planes[fpLeft] = planes.LeftClipPlane;
  Planes[fpBottom] = planes.BottomClipPlane;
  Planes[fpTop] = planes.TopClipPlane;
  Planes[fpFar] = planes.FarClipPlane;
  Planes[fpNear] = planes.NearClipPlane;
  UpdateCorners();
}

// Needs current Planes. Corners 0 to 3 are the top face in the order near left, far left, far
// right, near right, and 4 to 7 are the bottom face in the same order.
void TXViewFrustum::UpdateCorners() {
  auto corner = [this](TPlane a, TPlane b, TPlane c) {
    TAffineVector p{0, 0, 0};
    // Planes without a common point, such as the zeroed ones after Clear, give a corner at the
    // origin.
    if (!PlanesIntersectionPoint(Planes[a], Planes[b], Planes[c], p)) p = {0, 0, 0};
    return p;
  };
  Corners[0] = corner(fpTop, fpNear, fpLeft);
  Corners[1] = corner(fpTop, fpFar, fpLeft);
  Corners[2] = corner(fpTop, fpFar, fpRight);
  Corners[3] = corner(fpTop, fpNear, fpRight);
  Corners[4] = corner(fpBottom, fpNear, fpLeft);
  Corners[5] = corner(fpBottom, fpFar, fpLeft);
  Corners[6] = corner(fpBottom, fpFar, fpRight);
  Corners[7] = corner(fpBottom, fpNear, fpRight);
  // Near bottom-left, top-left, top-right, bottom-right and their far partners.
  const int nearOf[4] = {4, 0, 3, 7}, farOf[4] = {5, 1, 2, 6};
  for (int i = 0; i < 4; ++i) {
    const TAffineVector& n = Corners[size_t(nearOf[i])];
    ScaledCorners[size_t(i)] = n;
    // The far corner slides along its own edge: a FarScale of 1 keeps it in place and 0.5 puts it
    // halfway from the near corner. A changed FarScale takes effect at the next corner update.
    ScaledCorners[size_t(i + 4)] = Add(n, Scale(Sub(Corners[size_t(farOf[i])], n), FarScale));
  }
}

// PlaneHeight, ScaledCorners and the collected footprint points keep their values. The footprint
// calls refresh the last two.
void TXViewFrustum::Clear() {
  Planes = {};
  Corners = {};
}

bool TXViewFrustum::SegmentPlaneIntersection(const TAffineVector& a, const TAffineVector& b, const TVector4f& plane,
                                             TAffineVector& out) {
  // Any point on the plane will do for measuring distances, so one is taken on the first axis
  // whose coefficient is not negligible. For the ground plane at height 5 that is (0, 5, 0).
  TAffineVector onPlane{0, 0, 0};
  if (std::fabs(plane.X) > 1e-10)
    onPlane.X = -plane.W / plane.X;
  else if (std::fabs(plane.Y) > 1e-10)
    onPlane.Y = -plane.W / plane.Y;
  else if (std::fabs(plane.Z) > 1e-10)
    onPlane.Z = -plane.W / plane.Z;
  else
    return false;
  const TAffineVector n{plane.X, plane.Y, plane.Z};
  const double da = Dot(n, Sub(a, onPlane)), db = Dot(n, Sub(b, onPlane));
  // The ends must lie strictly on opposite sides. A segment that only touches the plane, or lies
  // in it, gives no hit.
  if (!((da > 0 && db < 0) || (da < 0 && db > 0))) return false;
  // With the plane at height 5, a at height 15 and b at -25, da is 10 and db is -30, so t is 10 /
  // 40 = 0.25 and the hit is at 15 - 40 * 0.25 = 5.
  const double t = da / (da - db);
  out = {float(a.X + (double(b.X) - a.X) * t), float(a.Y + (double(b.Y) - a.Y) * t),
         float(a.Z + (double(b.Z) - a.Z) * t)};
  return true;
}

// Expects edges to hold twelve index pairs. The list keeps the distinct hits even when no
// quadrilateral results.
void TXViewFrustum::CollectCrossings(const std::array<TAffineVector, 8>& corners, const int (*edges)[2],
                                     TXVector3fList& list, TXGroundQuad& quad) {
  list.Flush();
  const TVector4f ground{0, 1, 0, -PlaneHeight};
  for (int e = 0; e < 12; ++e) {
    TAffineVector hit;
    if (SegmentPlaneIntersection(corners[size_t(edges[e][0])], corners[size_t(edges[e][1])], ground, hit) &&
        list.IndexOf(hit) < 0)
      list.Add(hit);
  }
  // A horizontal plane can cut the volume in a triangle, pentagon or hexagon too. Only exactly
  // four distinct points make a footprint; otherwise quad stays all zero.
  quad = {};
  if (list.Count() != 4) return;
  // The first ordering whose diagonals cross strictly inside both.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) {
          if (i == j || i == k || i == l || j == k || j == l || k == l) continue;
          const TAffineVector &a = list[i], &b = list[j], &c = list[k], &d = list[l];
          float x, z;
          // With a-c and b-d as crossing diagonals, a, b, c, d run round the outline. An order
          // such as a, c, b, d would give a bow tie, which the inside tests cannot handle.
          if (SegmentsIntersect2DStrict(true, a.X, a.Z, c.X, c.Z, b.X, b.Z, d.X, d.Z, x, z)) {
            quad = {a, b, c, d};
            return;
          }
        }
}

void TXViewFrustum::UpdateGroundFootprint(TXGroundQuad& quad) {
  UpdateCorners();
  CollectCrossings(Corners, cCornerEdges, FootprintPoints, quad);
}

void TXViewFrustum::UpdateScaledGroundFootprint(TXGroundQuad& quad) {
  UpdateCorners();
  CollectCrossings(ScaledCorners, cScaledEdges, ScaledFootprintPoints, quad);
}

// Cuts the volume at each height in turn and folds each cut into the running result. PlaneHeight
// and FootprintPoints are left as the last height set them.
void TXViewFrustum::FootprintsBetween(TXGroundQuad& quad, const float* heights, int count) {
  TQuadCorners first{};
  bool haveFirst = false;
  quad = {};
  for (int i = 0; i < count; ++i) {
    PlaneHeight = heights[i];
    TXGroundQuad cut;
    UpdateGroundFootprint(cut);
    // A height without a footprint adds nothing (and has no corner order to align).
    if (AllZero(cut)) continue;
    TQuadCorners c;
    ToCorners(cut, c);
    if (!haveFirst) {
      OrderQuadCorners(c[0], c[1], c[2], c[3]);
      std::memcpy(first, c, sizeof c);
      haveFirst = true;
    } else {
      // MergeFootprints pairs corners and sides by index, so later cuts must use the corner order
      // of the first one.
      AlignQuadCorners(c, first);
    }
    FromCorners(c, cut);
    TXGroundQuad merged;
    // The first merge meets an all-zero quad and simply returns the cut. A separate output is
    // needed because quad is still being read as an input.
    MergeFootprints(quad, cut, merged);
    quad = merged;
  }
}

void TXViewFrustum::FootprintBetween(TXGroundQuad& quad, float h1, float h2) {
  const float h[] = {h1, h2};
  FootprintsBetween(quad, h, 2);
}

void TXViewFrustum::FootprintBetween3(TXGroundQuad& quad, float h1, float h2, float h3) {
  const float h[] = {h1, h2, h3};
  FootprintsBetween(quad, h, 3);
}

void TXViewFrustum::FootprintBetween4(TXGroundQuad& quad, float h1, float h2, float h3, float h4) {
  const float h[] = {h1, h2, h3, h4};
  FootprintsBetween(quad, h, 4);
}

TXGroundQuad TXViewFrustum::GroundQuad(const std::vector<float>& heights) {
  TXGroundQuad quad{};
  // Fewer than two or more than four heights give the all-zero quadrilateral.
  if (heights.size() >= 2 && heights.size() <= 4) FootprintsBetween(quad, heights.data(), int(heights.size()));
  return quad;
}

// Looks at the four left-hand corners and returns the near top height if it is neither the lowest
// nor the highest, else the near bottom height. With near top 50, far top 10, near bottom 40 and
// far bottom -100, the top is the highest, so the result is 40.
float TXViewFrustum::MiddleCornerHeight() const {
  const float ys[4] = {Corners[0].Y, Corners[1].Y, Corners[4].Y, Corners[5].Y};
  const float lo = *std::min_element(ys, ys + 4), hi = *std::max_element(ys, ys + 4);
  const double y0 = Corners[0].Y;
  if (std::fabs(y0 - lo) > 1e-10 && std::fabs(y0 - hi) > 1e-10) return Corners[0].Y;
  return Corners[4].Y;
}

// The same four heights, but the far corners are tried first, top before bottom. If both are
// extremes, the lower of the near corners is returned.
float TXViewFrustum::MiddleFarCornerHeight() const {
  const float ys[4] = {Corners[0].Y, Corners[1].Y, Corners[4].Y, Corners[5].Y};
  const float lo = *std::min_element(ys, ys + 4), hi = *std::max_element(ys, ys + 4);
  auto middle = [&](float y) { return std::fabs(double(y) - lo) > 1e-10 && std::fabs(double(y) - hi) > 1e-10; };
  if (middle(Corners[1].Y)) return Corners[1].Y;
  if (middle(Corners[5].Y)) return Corners[5].Y;
  return std::min(Corners[4].Y, Corners[0].Y);
}

// ---- Plane tests ------------------------------------------------------------------------------------

void TXViewFrustum::BoundsOf4Points(const TXGroundQuad& quad, TAffineVector& min, TAffineVector& max) {
  // The starting values lie near the limits of float, so the first point replaces them.
  min = {3.4e38f, 3.4e38f, 3.4e38f};
  max = {-3.4e38f, -3.4e38f, -3.4e38f};
  for (const TAffineVector& p : quad) {
    min = {std::min(min.X, p.X), std::min(min.Y, p.Y), std::min(min.Z, p.Z)};
    max = {std::max(max.X, p.X), std::max(max.Y, p.Y), std::max(max.Z, p.Z)};
  }
}

// For a convex quadrilateral of either winding, a point is inside when it lies on the same side of
// every edge.
bool TXViewFrustum::PointInQuad(const TXGroundQuad& quad, float x, float z) {
  int sign = 0;
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const TAffineVector& a = quad[size_t(i)];
    const TAffineVector& b = quad[size_t((i + 1) % 4)];
    const double cross = (double(a.X) - x) * (double(b.Z) - z) - (double(a.Z) - z) * (double(b.X) - x);
    // A point on an edge gives no usable sign there, so the other edges decide. For the square
    // from (0, 0) to (4, 4) and the point (2, 0), the products are 0, 8, 16 and 8, which counts as
    // inside.
    if (std::fabs(cross) <= 0.001) continue;
    const int s = cross > 0 ? 1 : -1;
    if (any && s != sign) return false;
    sign = s;
    any = true;
  }
  // Stays false when every product was negligible, as with a quadrilateral shrunk to a point at
  // (x, z).
  return any;
}

// The result tells whether the shapes touch at all, while fullyInside tells whether the whole
// rectangle lies in the quadrilateral. It is written on every path, and is true only together with
// a true result.
bool TXViewFrustum::QuadRectOverlap(const TXGroundQuad& quad, bool& fullyInside, float minX, float maxX, float minZ,
                                    float maxZ) {
  const TXGroundQuad rect{TAffineVector{minX, 0, minZ}, TAffineVector{maxX, 0, minZ}, TAffineVector{maxX, 0, maxZ},
                          TAffineVector{minX, 0, maxZ}};
  fullyInside = true;
  for (const TAffineVector& r : rect) fullyInside = fullyInside && PointInQuad(quad, r.X, r.Z);
  if (fullyInside) return true;
  for (const TAffineVector& q : quad)
    if (PointInQuad(rect, q.X, q.Z)) return true;
  for (const TAffineVector& r : rect)
    if (PointInQuad(quad, r.X, r.Z)) return true;
  // Two shapes can overlap with no corner of one inside the other, like the bars of a plus sign,
  // so the sides are tested last.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const TAffineVector &a = quad[size_t(i)], &b = quad[size_t((i + 1) % 4)];
      const TAffineVector &c = rect[size_t(j)], &d = rect[size_t((j + 1) % 4)];
      float x, z;
      if (SegmentsIntersect2D(a.X, a.Z, b.X, b.Z, c.X, c.Z, d.X, d.Z, x, z)) return true;
    }
  return false;
}

// ---- Merging footprints -----------------------------------------------------------------------------

void TXViewFrustum::MergeFootprints(const TXGroundQuad& p, const TXGroundQuad& q, TXGroundQuad& out) {
  // The simple cases come first: an empty input, equal inputs, or one holding the other. Beyond
  // those, out must not be the same object as p or q, since the last resort writes it and then
  // reads both again.
  if (AllZero(p)) {
    out = q;
    return;
  }
  if (AllZero(q) || std::memcmp(p.data(), q.data(), sizeof p) == 0) {
    out = p;
    return;
  }
  if (Contains(p, q)) {
    out = p;
    return;
  }
  if (Contains(q, p)) {
    out = q;
    return;
  }
  // Two axis-aligned quadrilaterals need no search, as their common bounding rectangle holds both.
  // Its height is set to 0.
  if (AxisAligned(p) && AxisAligned(q)) {
    TAffineVector minP, maxP, minQ, maxQ;
    BoundsOf4Points(p, minP, maxP);
    BoundsOf4Points(q, minQ, maxQ);
    const float x0 = std::min(minP.X, minQ.X), x1 = std::max(maxP.X, maxQ.X);
    const float z0 = std::min(minP.Z, minQ.Z), z1 = std::max(maxP.Z, maxQ.Z);
    out = {TAffineVector{x0, 0, z0}, TAffineVector{x1, 0, z0}, TAffineVector{x1, 0, z1}, TAffineVector{x0, 0, z1}};
    return;
  }
  // Candidate lines for each side of the result, then the first combination that holds both.
  const int sides[4][2] = {{0, 1}, {2, 3}, {1, 2}, {0, 3}};
  std::vector<TSegment> candidates[4];
  for (int s = 0; s < 4; ++s) {
    const int c = sides[s][0], b = sides[s][1];
    const TAffineVector &pc = p[size_t(c)], &pb = p[size_t(b)], &qc = q[size_t(c)], &qb = q[size_t(b)];
    std::vector<TSegment>& list = candidates[s];
    auto offer = [&](const TSegment& seg, bool againstQOnly) {
      if (againstQOnly ? Supports(seg, q, nullptr) : Supports(seg, p, &q)) list.push_back(seg);
    };
    if (Coincide(pc, pb, 1e-5)) {
      // A side shrunk to a point has no direction of its own, so a short segment through that
      // point borrows the direction of q's matching side.
      const TAffineVector d = Scale(Sub(qc, qb), 0.003);
      offer({Sub(pc, d), Add(pc, d)}, false);
    } else {
      offer({pb, pc}, false);
    }
    if (!Coincide(qb, pc, 1e-5)) offer({qb, pc}, false);
    if (!Coincide(pb, qc, 1e-5)) offer({pb, qc}, false);
    if (Coincide(qc, qb, 1e-5))
      offer({qc, qc}, true);
    else
      offer({qb, qc}, false);
    // When no line passes, all four are tried unfiltered. This also keeps the list from being
    // empty, which the loops and the front() calls below depend on.
    if (list.empty()) list = {{pb, pc}, {qb, pc}, {pb, qc}, {qb, qc}};
  }
  auto meet = [](const TSegment& a, const TSegment& b, TAffineVector& corner) {
    float x, z;
    // Shared end points meet there; other sides meet where their lines cross.
    if (SegmentsIntersect2DEx(a.Start.X, a.Start.Z, a.End.X, a.End.Z, b.Start.X, b.Start.Z, b.End.X, b.End.Z, x, z))
      corner = {x, 0, z};
  };
  TXGroundQuad trial{};
  for (const TSegment& s01 : candidates[0])
    for (const TSegment& s23 : candidates[1])
      for (const TSegment& s12 : candidates[2])
        for (const TSegment& s03 : candidates[3]) {
          // Each corner is where the two sides sharing its index meet. With at most four
          // candidates a side, there are no more than 256 combinations.
          meet(s01, s03, trial[0]);
          meet(s01, s12, trial[1]);
          meet(s23, s12, trial[2]);
          meet(s23, s03, trial[3]);
          // The result should pass through corners of p and q, where rounding could put them just
          // outside. Growing it by 2 percent before the test gives them slack.
          TXGroundQuad grown = trial;
          Grow(grown, 2);
          bool near = true;
          // Nearly parallel sides meet very far away, and such a shape would hold both inputs
          // while being useless. Corners more than 10000 from the origin rule a combination out.
          for (const TAffineVector& c : grown) near = near && Length(c) <= 1e4;
          if (near && Contains(grown, p) && Contains(grown, q)) {
            out = grown;
            return;
          }
        }
  // No combination held both inputs, so the first candidates for sides 2-3 and 0-1 supply the
  // corners, in the order 2, 3, 0, 1.
  const TSegment& a = candidates[1].front();
  const TSegment& b = candidates[0].front();
  out = {a.End, a.Start, b.End, b.Start};
  Grow(out, 2);
  if (!Contains(out, p) || !Contains(out, q)) {
    out[0] = p[0];
    out[1] = q[1];
  }
}

// ---- The shadow map's light box -------------------------------------------------------------------

void TXViewFrustum::FitLightRectangle(const TAffineVector& lightDirection, const TXGroundQuad& a, const TXGroundQuad& b,
                                      float& halfHeight, float& halfWidth, TAffineVector& up, TAffineVector& centre,
                                      TAffineVector& eye, float depth) {
  const TAffineVector l = Normalised(lightDirection);
  TAffineVector projected[8];
  for (int i = 0; i < 8; ++i) {
    const TAffineVector& p = i < 4 ? a[size_t(i)] : b[size_t(i - 4)];
    // Removing the part along the light drops each point onto the plane through the origin at
    // right angles to it, so only the extent seen from the light remains.
    projected[i] = Sub(p, Scale(l, Dot(p, l)));
  }
  // The first edge of a, as seen along the light, fixes the plane's axes, so corners 0 and 1 of a
  // must not coincide in that view.
  const TAffineVector u = Normalised(Sub(projected[0], projected[1]));
  const TAffineVector v = Normalised(Cross(u, l));
  // The points in the plane's own coordinates: v as X, u as Z.
  double px[8], pz[8];
  for (int i = 0; i < 8; ++i) {
    px[i] = Dot(projected[i], v);
    pz[i] = Dot(projected[i], u);
  }
  // Two trial orientations: along the first and the second edge of the first quadrilateral.
  double bestArea = 3.4e38;
  TAffineVector rect[4]{};
  bool found = false;
  for (int t = 0; t < 2; ++t) {
    double dx = px[t + 1] - px[t], dz = pz[t + 1] - pz[t];
    const double len = std::sqrt(dx * dx + dz * dz);
    if (!(len > 0)) continue;
    dx /= len, dz /= len;
    // The perpendicular: a quarter turn about the Y axis.
    const double ex = dz, ez = -dx;
    // Projecting all eight points on the edge direction and its perpendicular gives the smallest
    // rectangle in that orientation. Extents of 6 and 4 give an area of 24, and the smaller area
    // of the two trials wins.
    double lo1 = 1e300, hi1 = -1e300, lo2 = 1e300, hi2 = -1e300;
    for (int i = 0; i < 8; ++i) {
      const double s1 = px[i] * dx + pz[i] * dz, s2 = px[i] * ex + pz[i] * ez;
      lo1 = std::min(lo1, s1), hi1 = std::max(hi1, s1), lo2 = std::min(lo2, s2), hi2 = std::max(hi2, s2);
    }
    const double area = (hi1 - lo1) * (hi2 - lo2);
    if (!(area < bestArea)) continue;
    bestArea = area;
    found = true;
    // The pairs of limits walk round the rectangle, so rect[0] and rect[2] are opposite corners,
    // as the centre below requires.
    const double c1[4] = {lo1, hi1, hi1, lo1}, c2[4] = {lo2, lo2, hi2, hi2};
    for (int k = 0; k < 4; ++k) {
      const double x = c1[k] * dx + c2[k] * ex, z = c1[k] * dz + c2[k] * ez;
      rect[k] = Add(Scale(v, x), Scale(u, z));
    }
  }
  up = u;
  // Reached when neither edge gave a usable area. Both half sizes are 0, and centre and eye keep
  // what the caller passed in.
  if (!found) {
    halfHeight = halfWidth = 0;
    return;
  }
  const TAffineVector first = Sub(rect[1], rect[0]), second = Sub(rect[2], rect[1]);
  const double firstLength = Length(first);
  if (firstLength > 0) {
    // The sides are perpendicular, so the dot product adds nothing beyond rounding. Sides of 6 and
    // 4 give 6 / 2 = 3 here and 24 / 12 = 2 for the half width.
    halfHeight = float(firstLength / 2 + std::fabs(Dot(first, second)) / (2 * firstLength));
    halfWidth = float(Length(Cross(first, second)) / (2 * firstLength));
  } else {
    halfHeight = 0;
    halfWidth = float(Length(second) / 2);
  }
  const TAffineVector middle = Scale(Add(rect[0], rect[2]), 0.5);
  // The rectangle lies in the plane through the origin, so its middle is moved along the light to
  // the depth of a[0].
  centre = Add(middle, Scale(l, Dot(a[0], l)));
  // The eye sits half of depth from the centre along the light direction, so a depth of 200 puts
  // it 100 away.
  eye = Add(centre, Scale(l, depth / 2));
}

}  // namespace kvr
