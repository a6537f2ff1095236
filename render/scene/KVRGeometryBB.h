#pragma once
// Bounding volumes of the scene graph: axis-aligned boxes (a minimum and a maximum corner), boxes as
// eight explicit corners (exact under rotation) and bounding spheres, with conversions, growth,
// transformation, overlap and containment tests and a ray test against the faces of a corner box.
// All are free functions on value records; none allocates or reports errors (an invalid box, with
// MinCorner above MaxCorner, gives meaningless but harmless answers).
#include <array>
#include <cstdint>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

struct TAxisAlignedBox {
  TAffineVector MinCorner;
  TAffineVector MaxCorner;
};

// Eight corners (W = 1). Face f fixes one coordinate of four corners:
//   0: 0 1 2 3 (X)   1: 4 5 6 7 (X)   2: 0 4 7 3 (Y)   3: 1 5 6 2 (Y)   4: 0 1 5 4 (Z)   5: 2 3 7 6 (Z)
// Boxes made from a TAxisAlignedBox carry the maximum on the even faces.
using TBoxCorners = std::array<TVector4f, 8>;

struct TBoundingSphere {
  TAffineVector Center;
  float Radius;
};

enum TBoxContainment { bcNone = 0, bcFully = 1, bcPartially = 2 };

// The face's coordinate of its four corners := value (rounded to float), their W := 1.
void SetBoxCornersPlane(TBoxCorners& corners, int face, double value);
// Faces 0, 2, 4 := v.X, v.Y, v.Z and faces 1, 3, 5 := their negatives.
void BoxCornersFromHalfSize(TBoxCorners& corners, const TVector4f& v);
void BoundingBoxToExtents(const TAxisAlignedBox& box, TBoxCorners& corners);
void BoxFromHalfSize(TAxisAlignedBox& box, const TAffineVector& v);
void CornersToAxisAlignedBox(const TBoxCorners& corners, TAxisAlignedBox& box);
// Corner k takes X from MaxCorner when bit 2 of k is set, Y when bit 1, Z when bit 0.
void BoxCornerPoints(const TAxisAlignedBox& box, TAffineVector (&points)[8]);
void SphereToAxisAlignedBox(const TBoundingSphere& sphere, TAxisAlignedBox& box);
void IncludeInBoundingBox(TAxisAlignedBox& box, const TAxisAlignedBox& other);
void IncludePointInBox(TAxisAlignedBox& box, const TAffineVector& p);
void OffsetAxisAlignedBox(TAxisAlignedBox& box, const TAffineVector& v);
void OffsetAxisAlignedBox(TAxisAlignedBox& box, const TVector4f& v);
// Component-wise product; negative factors are not reordered.
void ScaleAxisAlignedBox(TAxisAlignedBox& box, const TAffineVector& v);
void SwapAxisAlignedBoxYZ(TAxisAlignedBox& box);
void TransformBoundingBox(TBoxCorners& corners, const TMatrix4f& m);
// The axis-aligned box of the eight transformed corners (translation included).
void TransformAxisAlignedBox(TAxisAlignedBox& box, const TMatrix4f& m);
// The same with the upper-left 3 x 3 only.
void RotateAxisAlignedBox(TAxisAlignedBox& box, const TMatrix4f& m);
void ClampPointToBox(const TAffineVector& p, const TAxisAlignedBox& box, TAffineVector& q);
// Touching boxes intersect.
bool BoxesIntersect(const TAxisAlignedBox& a, const TAxisAlignedBox& b);
// Whether b lies in a; touching boxes do not overlap here.
TBoxContainment BoxContainsBox(const TAxisAlignedBox& a, const TAxisAlignedBox& b);
TBoxContainment BoxContainsSphere(const TAxisAlignedBox& a, const TBoundingSphere& sphere);
TBoxContainment SphereContainsBox(const TBoundingSphere& sphere, const TAxisAlignedBox& box);
// Whether the ray from p towards q hits a face of the corner box in front of p (p = q is a caller
// error; the ray is not cut off at q).
bool BoundingBoxIntersectsSegment(const TBoxCorners& corners, const TAffineVector& p, const TAffineVector& q);

}  // namespace kvr
