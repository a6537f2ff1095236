// Point-list helpers of the corridor measurement.
#include "world/groups/XVectorListMisc.h"

#include <cmath>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"

namespace kvr {

// An empty source returns before Clear, so dst then keeps its old contents. dst must be a
// different list from src, because it is cleared before the points of src are read.
void FilterPointsAlongDirection(const TAffineVectorList* src, const TAffineVector& dir, TAffineVectorList* dst) {
  if (!src || !dst || src->Count() == 0) return;
  dst->Clear();
  dst->Add((*src)[0]);
  const int32_t count = src->Count();
  // VectorAngleCosine(a, dir) with the norm of dir taken once: the same operations in the same order.
  const TWideFloat dirNorm = AffineVectorNorm(dir);
  const auto cosine = [&dir, dirNorm](const TAffineVector& a) {
    const TWideFloat dot = TWideFloat(a.X) * dir.X + TWideFloat(a.Y) * dir.Y + TWideFloat(a.Z) * dir.Z;
    const TWideFloat norm = TWideFloat(a.X) * a.X + TWideFloat(a.Y) * a.Y + TWideFloat(a.Z) * a.Z;
    return dot / std::sqrt(norm * dirNorm);
  };
  int32_t i = 0;
  while (i <= count - 2) {
    int32_t best = i + 1;
    // No cosine lies below -1, so a later point can replace the next-point default. A point that
    // coincides with from gives 0/0, which fails the comparison; if the rest all coincide, best
    // stays i + 1 and the walk still advances.
    TWideFloat bestCos = -1;
    const TAffineVector from = (*src)[i];
    for (int32_t j = i + 1; j < count; ++j) {
      const TAffineVector& p = (*src)[j];
      const TWideFloat c = cosine({p.X - from.X, p.Y - from.Y, p.Z - from.Z});
      // With dir (1, 0, 0) and points (0,0,0), (1,0,1), (2,0,0) the cosines are about 0.707 and 1,
      // so the middle point is skipped.
      if (c >= bestCos) {
        bestCos = c;
        best = j;
      }
    }
    dst->Add((*src)[best]);
    i = best;
  }
}

void RotateVectorListAroundY(const TAffineVectorList* src, TAffineVectorList* dst, float angle) {
  if (!src || !dst) return;
  dst->SetCount(src->Count());
  for (int32_t i = 0; i < src->Count(); ++i) (*dst)[i] = VectorRotateAroundY((*src)[i], angle);
}

bool FindSegmentAtX(const TAffineVectorList* list, TAffineVector& a, TAffineVector& b, float x) {
  a = b = TAffineVector{0, 0, 0};
  if (!list || list->Count() == 0) return false;
  const TAffineVectorList& p = *list;
  const int32_t last = p.Count() - 1;
  if (x < p[0].X) {
    a = b = p[0];
    return false;
  }
  if (x > p[last].X || x == p[last].X) {
    a = b = p[last];
    return false;
  }
  if (x == p[0].X) {
    a = b = p[0];
    return false;
  }
  // Here x lies strictly between the first and last abscissa, so there are at least two points.
  // With abscissae 0, 10, 20 and x = 10 the scan stops at k = 2 and gives the segment from 10 to
  // 20.
  int32_t k = 1;
  while (k < last && p[k].X <= x) ++k;
  a = p[k - 1];
  b = p[k];
  return true;
}

float CurveDifferenceAtX(const TAffineVectorList* listA, const TAffineVectorList* listB, TAffineVector& pa,
                         TAffineVector& pb, float x) {
  pa = pb = TAffineVector{0, 0, 0};
  if (!listA || !listB) return 0;
  const auto valueAt = [x](const TAffineVectorList* list) {
    TAffineVector p1, p2;
    if (!FindSegmentAtX(list, p1, p2, x)) return p1.Z;
    // The segment satisfies p1.X <= x < p2.X, so the divisor is above zero. From (X 0, Z 2) to (X
    // 10, Z 6), x = 5 gives 2 + 5 * 4 / 10 = 4.
    return float(p1.Z + (TWideFloat(x) - p1.X) * (TWideFloat(p2.Z) - p1.Z) / (TWideFloat(p2.X) - p1.X));
  };
  const float va = valueAt(listA), vb = valueAt(listB);
  pa = {va, 0, x};
  pb = {vb, 0, x};
  return va - vb;
}

void MergeAbscissae(const TAffineVectorList* listA, const TAffineVectorList* listB, TSingleList* dst) {
  if (!listA || !listB || !dst) return;
  dst->Clear();
  const TAffineVectorList& a = *listA;
  const TAffineVectorList& b = *listB;
  const int32_t na = a.Count(), nb = b.Count();
  if (na == 0 || nb == 0) {
    const TAffineVectorList& other = na == 0 ? b : a;
    for (int32_t i = 0; i < other.Count(); ++i) dst->Add(other[i].X);
    return;
  }
  int32_t i = 0, j = 0;
  while (i < na && j < nb) {
    // Each test repeats the bounds because the one before may have moved an index. Lists 0, 5, 10
    // and 0, 7 give 0, 5, 7: the second list is then used up and 10 is left out.
    if (a[i].X < b[j].X) dst->Add(a[i++].X);
    if (i < na && j < nb && b[j].X < a[i].X) dst->Add(b[j++].X);
    if (i < na && j < nb && a[i].X == b[j].X) {
      dst->Add(a[i].X);
      ++i;
      ++j;
    }
  }
}

bool GroundLinesMeet(const TAffineVector& a1, const TAffineVector& a2, const TAffineVector& b1, const TAffineVector& b2,
                     TAffineVector& at) {
  float x = 0, z = 0;
  if (!SegmentsIntersect2DEx(a1.X, a1.Z, a2.X, a2.Z, b1.X, b1.Z, b2.X, b2.Z, x, z)) return false;
  at = {x, 0, z};
  return true;
}

}  // namespace kvr
