/*
 * Builds, grows, transforms and tests boxes and spheres held in records the caller owns, keeping
 * no state between calls. The corner-box builders write through SetBoxCornersPlane and its two
 * face tables, and the ray test cuts its triangles from the same corner numbering, so these must
 * change together. Matrix work on axis-aligned boxes maps eight corners and folds them back into a
 * box with IncludePointInBox. Containment involving spheres goes through the sphere's enclosing
 * cube or through the box point nearest its centre.
 */
#include "render/scene/KVRGeometryBB.h"

#include <algorithm>
#include <cmath>

#include "core/maths/KVRGeometry.h"

namespace kvr {

namespace {

// The four corners of each face, and the coordinate the face fixes.
constexpr int kFaceCorners[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 5, 6, 2}, {0, 1, 5, 4}, {2, 3, 7, 6}};
// Faces 2a and 2a + 1 are the pair across axis a, which the builders' loops rely on. Each corner
// lies on one face of each pair: corner 6 is on faces 1, 3 and 5.
constexpr int kFaceAxis[6] = {0, 0, 1, 1, 2, 2};

// All eight corners are mapped because a rotation can make any of them the extreme one. The result
// encloses the turned box, so it can grow: a unit square turned 45 degrees about Z becomes about
// 1.414 wide and high.
void Transformed(TAxisAlignedBox& box, const TMatrix4f& m, TAffineVector (*apply)(const TAffineVector&, const TMatrix4f&)) {
  const TAffineVector& lo = box.MinCorner;
  const TAffineVector& hi = box.MaxCorner;
  const TAffineVector points[8] = {lo,
                                   {lo.X, lo.Y, hi.Z},
                                   {lo.X, hi.Y, lo.Z},
                                   {lo.X, hi.Y, hi.Z},
                                   {hi.X, lo.Y, lo.Z},
                                   {hi.X, lo.Y, hi.Z},
                                   {hi.X, hi.Y, lo.Z},
                                   hi};
  TAxisAlignedBox result;
  // Seeded with a mapped corner; starting from zeros would force the origin into every result.
  result.MinCorner = result.MaxCorner = apply(points[0], m);
  for (int i = 1; i < 8; ++i) IncludePointInBox(result, apply(points[i], m));
  box = result;
}

TAffineVector TransformPoint(const TAffineVector& v, const TMatrix4f& m) { return AffineVectorTransform(v, m); }
TAffineVector RotatePoint(const TAffineVector& v, const TMatrix4f& m) { return AffineVectorRotate(v, m); }

}  // namespace

// A face outside 0 to 5 leaves the corners as they were. The other two coordinates are not
// touched, so a full box needs all six faces set.
void SetBoxCornersPlane(TBoxCorners& corners, int face, double value) {
  if (face < 0 || face > 5) return;
  const float v = static_cast<float>(value);
  for (int c : kFaceCorners[face]) {
    corners[c][kFaceAxis[face]] = v;
    corners[c].W = 1;
  }
}

// Half sizes (1, 2, 3) give corner 0 = (1, 2, 3) and corner 6 = (-1, -2, -3).
void BoxCornersFromHalfSize(TBoxCorners& corners, const TVector4f& v) {
  for (int axis = 0; axis < 3; ++axis) {
    SetBoxCornersPlane(corners, 2 * axis, v[axis]);
    SetBoxCornersPlane(corners, 2 * axis + 1, -v[axis]);
  }
}

void BoundingBoxToExtents(const TAxisAlignedBox& box, TBoxCorners& corners) {
  for (int axis = 0; axis < 3; ++axis) {
    SetBoxCornersPlane(corners, 2 * axis, box.MaxCorner[axis]);
    SetBoxCornersPlane(corners, 2 * axis + 1, box.MinCorner[axis]);
  }
}

// The absolute values keep MinCorner at or below MaxCorner even for negative half sizes.
void BoxFromHalfSize(TAxisAlignedBox& box, const TAffineVector& v) {
  box.MaxCorner = {std::abs(v.X), std::abs(v.Y), std::abs(v.Z)};
  box.MinCorner = {-box.MaxCorner.X, -box.MaxCorner.Y, -box.MaxCorner.Z};
}

void CornersToAxisAlignedBox(const TBoxCorners& corners, TAxisAlignedBox& box) {
  box.MinCorner = box.MaxCorner = {corners[0].X, corners[0].Y, corners[0].Z};
  for (int i = 1; i < 8; ++i) IncludePointInBox(box, {corners[i].X, corners[i].Y, corners[i].Z});
}

// This order is not that of TBoxCorners: point 0 is the minimum corner, and point 5 (binary 101)
// takes maximum X, minimum Y and maximum Z.
void BoxCornerPoints(const TAxisAlignedBox& box, TAffineVector (&points)[8]) {
  for (int k = 0; k < 8; ++k) {
    points[k] = {(k & 4) ? box.MaxCorner.X : box.MinCorner.X, (k & 2) ? box.MaxCorner.Y : box.MinCorner.Y,
                 (k & 1) ? box.MaxCorner.Z : box.MinCorner.Z};
  }
}

void SphereToAxisAlignedBox(const TBoundingSphere& sphere, TAxisAlignedBox& box) {
  box.MinCorner = AffineVectorSubtractScalar(sphere.Center, sphere.Radius);
  box.MaxCorner = AffineVectorAddScalar(sphere.Center, sphere.Radius);
}

void IncludeInBoundingBox(TAxisAlignedBox& box, const TAxisAlignedBox& other) {
  for (int i = 0; i < 3; ++i) {
    box.MinCorner[i] = std::min(box.MinCorner[i], other.MinCorner[i]);
    box.MaxCorner[i] = std::max(box.MaxCorner[i], other.MaxCorner[i]);
  }
}

// The box must already hold a valid extent, such as a first point stored in both corners.
void IncludePointInBox(TAxisAlignedBox& box, const TAffineVector& p) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box.MinCorner[i]) box.MinCorner[i] = p[i];
    if (p[i] > box.MaxCorner[i]) box.MaxCorner[i] = p[i];
  }
}

void OffsetAxisAlignedBox(TAxisAlignedBox& box, const TAffineVector& v) {
  box.MinCorner = AffineVectorAdd(box.MinCorner, v);
  box.MaxCorner = AffineVectorAdd(box.MaxCorner, v);
}

void OffsetAxisAlignedBox(TAxisAlignedBox& box, const TVector4f& v) {
  box.MinCorner = AffineVectorAdd(box.MinCorner, v);
  box.MaxCorner = AffineVectorAdd(box.MaxCorner, v);
}

void ScaleAxisAlignedBox(TAxisAlignedBox& box, const TAffineVector& v) {
  box.MinCorner = AffineVectorModulate(box.MinCorner, v);
  box.MaxCorner = AffineVectorModulate(box.MaxCorner, v);
}

void SwapAxisAlignedBoxYZ(TAxisAlignedBox& box) {
  std::swap(box.MinCorner.Y, box.MinCorner.Z);
  std::swap(box.MaxCorner.Y, box.MaxCorner.Z);
}

void TransformBoundingBox(TBoxCorners& corners, const TMatrix4f& m) {
  for (TVector4f& c : corners) c = TransformVector4(c, m);
}

void TransformAxisAlignedBox(TAxisAlignedBox& box, const TMatrix4f& m) { Transformed(box, m, TransformPoint); }

void RotateAxisAlignedBox(TAxisAlignedBox& box, const TMatrix4f& m) { Transformed(box, m, RotatePoint); }

// A point inside comes back unchanged. On a box from 0 to 1, the coordinate 3 becomes 1 and -2
// becomes 0.
void ClampPointToBox(const TAffineVector& p, const TAxisAlignedBox& box, TAffineVector& q) {
  for (int i = 0; i < 3; ++i) q[i] = std::min(std::max(p[i], box.MinCorner[i]), box.MaxCorner[i]);
}

// One axis with a gap is enough to separate the boxes.
bool BoxesIntersect(const TAxisAlignedBox& a, const TAxisAlignedBox& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.MinCorner[i] > b.MaxCorner[i] || b.MinCorner[i] > a.MaxCorner[i]) return false;
  }
  return true;
}

// With a spanning 0 to 10 on each axis, b from 2 to 5 is bcFully, 5 to 12 bcPartially and 10 to 12
// bcNone. A b that encloses a larger span than a is bcPartially.
TBoxContainment BoxContainsBox(const TAxisAlignedBox& a, const TAxisAlignedBox& b) {
  bool fully = true;
  for (int i = 0; i < 3; ++i) {
    if (a.MinCorner[i] >= b.MaxCorner[i] || b.MinCorner[i] >= a.MaxCorner[i]) return bcNone;
    if (!(a.MinCorner[i] <= b.MinCorner[i] && b.MaxCorner[i] <= a.MaxCorner[i])) fully = false;
  }
  return fully ? bcFully : bcPartially;
}

TBoxContainment BoxContainsSphere(const TAxisAlignedBox& a, const TBoundingSphere& sphere) {
  TAxisAlignedBox b;
  SphereToAxisAlignedBox(sphere, b);
  return BoxContainsBox(a, b);
}

// Squared distances avoid square roots. For radius 2 at the origin, a box of half size 1 has
// corners at squared distance 3, below 4, so it is bcFully; half size 1.5 gives 6.75 and
// bcPartially.
TBoxContainment SphereContainsBox(const TBoundingSphere& sphere, const TAxisAlignedBox& box) {
  TAffineVector q;
  ClampPointToBox(sphere.Center, box, q);
  const TWideFloat r2 = static_cast<TWideFloat>(sphere.Radius) * sphere.Radius;
  if (AffineVectorDistance2(q, sphere.Center) >= r2) return bcNone;
  TAffineVector points[8];
  BoxCornerPoints(box, points);
  int inside = 0;
  for (const TAffineVector& p : points) inside += AffineVectorDistance2(p, sphere.Center) < r2;
  // A sphere is convex, so holding all eight corners means holding the whole box.
  return inside == 8 ? bcFully : bcPartially;
}

bool BoundingBoxIntersectsSegment(const TBoxCorners& corners, const TAffineVector& p, const TAffineVector& q) {
  TAffineVector d = AffineVectorSubtract(q, p);
  NormalizeAffineVector(d);
  const TVector4f start{p.X, p.Y, p.Z, 0};
  const TVector4f direction{d.X, d.Y, d.Z, 0};
  auto hits = [&](int a, int b, int c) {
    auto pt = [&](int i) { return TAffineVector{corners[i].X, corners[i].Y, corners[i].Z}; };
    return RayCastTriangleIntersect(start, direction, pt(a), pt(b), pt(c));
  };
  // Faces 0 and 1, each split into two triangles along a diagonal.
  if (hits(0, 1, 2) || hits(0, 2, 3) || hits(4, 5, 6) || hits(4, 6, 7)) return true;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    // The four side faces join edge i-j of face 0 to the matching edge of face 1; j wraps from 3
    // to 0. For i = 0 the triangles 0 1 4 and 4 5 1 cover face 4.
    if (hits(i, j, i + 4) || hits(i + 4, j + 4, j)) return true;
  }
  return false;
}

}  // namespace kvr
