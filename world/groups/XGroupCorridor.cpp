// TXGroup: the free corridor along a planned path. Two lines at the group's half width run on
// either side of the path; probes from the path towards them find how far the ground is free; the
// probe chains become cross-sections (a left and a right boundary point across the path at the
// same distance along a segment), which two widening passes fit to the group's width around the
// path and against obstacles. A path of the caller's is neither thinned nor are its cross-sections
// merged.
#include <cmath>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroupLineProbes.h"
#include "world/groups/XGroups.h"
#include "world/groups/XVectorListMisc.h"

namespace kvr {

namespace {

constexpr float cHalfPi = 1.5707964f;

TAffineVector Ground(TAffineVector v) {
  v.Y = 0;
  return v;
}

TAffineVector Midpoint(const TAffineVector& a, const TAffineVector& b) { return AffineVectorLerp(a, b, 0.5f); }

// The ground direction of segment i, normalised, with its left and right turns.
struct TSegmentFrame {
  TAffineVector D, Left, Right;
  TSegmentFrame(const TAffineVectorList& p, int32_t i) {
    D = AffineVectorNormalize(Ground(AffineVectorSubtract(p[i + 1], p[i])));
    Left = AffineVectorNormalize(VectorRotateAroundY(D, cHalfPi));
    Right = AffineVectorNormalize(VectorRotateAroundY(D, -cHalfPi));
  }
};

}  // namespace

void TXGroup::BuildCorridor(TXGroupPlanLists& lists, bool external, float step, float halfWidth) const {
  TAffineVectorList& p = lists.Path;
  TAffineVectorList &cl = lists.CL, &cr = lists.CR;
  TIntegerList& seg = lists.Seg;
  cl.Flush();
  cr.Flush();
  seg.Flush();
  const float s = step, h = halfWidth;
  if (p.Count() < 2) return;
  // Nothing changes the grid while the corridor is built: its probes share the blocked cells.
  TXGroupLineProbes lines(*this, lists.CellMasks);

  // Thinning: a point goes whenever the group walks straight from an earlier point past it.
  if (!external)
    for (int32_t i = 0; i < p.Count() - 1; ++i)
      for (int32_t j = i + 2; j < p.Count();) {
        TAffineVector q;
        lines.WalkTowards(p[i], AffineVectorSubtract(p[j], p[i]), q, s, float(AffineVectorDistance(p[i], p[j])));
        if (!(AffineVectorDistance2(q, p[j]) < s)) break;
        p.Delete(j - 1);
      }
  const int32_t n = p.Count();

  // Offset lines at the half width, folded at the inner side of sharp turns.
  TAffineVectorList &l = lists.Left, &r = lists.Right;
  l.SetCount(n);
  r.SetCount(n);
  for (int32_t i = 0; i + 1 < n; ++i) {
    const TSegmentFrame f(p, i);
    l[i] = AffineVectorAdd(p[i], AffineVectorScale(f.Left, h));
    r[i] = AffineVectorAdd(p[i], AffineVectorScale(f.Right, h));
    if (i + 2 == n) {
      l[n - 1] = AffineVectorAdd(p[n - 1], AffineVectorScale(f.Left, h));
      r[n - 1] = AffineVectorAdd(p[n - 1], AffineVectorScale(f.Right, h));
    }
  }
  for (int32_t i = 0; i + 1 < n; ++i)
    for (TAffineVectorList* side : {&l, &r}) {
      TAffineVectorList& o = *side;
      float x = 0, z = 0;
      if (SegmentsIntersect2D(o[i].X, o[i].Z, p[i].X, p[i].Z, p[i + 1].X, p[i + 1].Z, o[i + 1].X, o[i + 1].Z, x, z))
        o[i] = o[i + 1] = {x, 0, z};
    }

  // Cross-sections of each segment.
  for (int32_t i = 0; i + 1 < n; ++i) {
    const TSegmentFrame f(p, i);
    const float len = PlanarDistance(p[i + 1], p[i]);
    const auto probe = [&](const TAffineVectorList& o, const TAffineVector& side, TAffineVectorList& raw) {
      raw.Flush();
      const TAffineVector a = p[i];
      const float t = PointLineDistance(o[i + 1], p[i], side);
      const TAffineVector b = t > len ? p[i + 1] : AffineVectorAdd(p[i], AffineVectorScale(f.D, t));
      const float w0 = PlanarDistance(p[i], o[i]);
      const float w1 = AffineVectorsNearlyEqual(o[i + 1], o[i])
                           ? w0
                           : PointLineDistance(b, o[i], AffineVectorNormalize(AffineVectorSubtract(o[i + 1], o[i])));
      const double samples = std::trunc(double(PlanarDistance(a, b)) / double(s));
      TAffineVector q;
      if (!(samples >= 1) || !std::isfinite(samples)) {
        lines.WalkTowards(a, side, q, s, w0);
        raw.Add(q);
        return;
      }
      const int32_t count = int32_t(std::min(samples, double(INT32_MAX - 1)));
      for (int32_t j = 0; j <= count; ++j) {
        const float u = float(j) / float(count);
        lines.WalkTowards(AffineVectorLerp(a, b, u), side, q, s, w0 + (w1 - w0) * u);
        raw.Add(q);
      }
    };
    probe(l, f.Left, lists.RawLeft);
    probe(r, f.Right, lists.RawRight);
    FilterPointsAlongDirection(&lists.RawLeft, f.Right, &lists.FilteredLeft);
    FilterPointsAlongDirection(&lists.RawRight, f.Left, &lists.FilteredRight);

    // The segment's frame: the abscissa runs along it from the first probe points, Z across it.
    double alpha = std::acos(std::clamp(double(VectorAngleCosine(f.D, {1, 0, 0})), -1.0, 1.0));
    if (AffineVectorCrossProduct(f.D, TAffineVector{1, 0, 0}).Y < 0) alpha = -alpha;
    const float width = float(AffineVectorDistance(lists.RawLeft[0], lists.RawRight[0]));
    const TAffineVector ol = lists.FilteredLeft[0], orr = lists.FilteredRight[0];
    for (int32_t k = 0; k < lists.FilteredLeft.Count(); ++k)
      lists.FilteredLeft[k] = AffineVectorSubtract(lists.FilteredLeft[k], ol);
    for (int32_t k = 0; k < lists.FilteredRight.Count(); ++k)
      lists.FilteredRight[k] = AffineVectorSubtract(lists.FilteredRight[k], orr);
    RotateVectorListAroundY(&lists.FilteredLeft, &lists.RawLeft, float(alpha));
    RotateVectorListAroundY(&lists.FilteredRight, &lists.RawRight, float(alpha));
    for (int32_t k = 0; k < lists.RawRight.Count(); ++k) lists.RawRight[k].Z += width;

    MergeAbscissae(&lists.RawLeft, &lists.RawRight, &lists.Abscissae);
    for (int32_t k = 0; k < lists.Abscissae.Count(); ++k) {
      const float x = lists.Abscissae[k];
      TAffineVector a, b;
      CurveDifferenceAtX(&lists.RawLeft, &lists.RawRight, a, b, x);
      // The pair holds the value in X and the abscissa in Z: back into the frame's (along, across).
      const TAffineVector fa{a.Z, 0, a.X}, fb{b.Z, 0, b.X - width};
      cl.Add(Ground(AffineVectorAdd(VectorRotateAroundY(fa, float(-alpha)), ol)));
      cr.Add(Ground(AffineVectorAdd(VectorRotateAroundY(fb, float(-alpha)), orr)));
      seg.Add(i);
    }
    lists.LastDirection = f.D;
  }

  // Widening: each boundary point moves out from the path (first pass) or from where it stands
  // (second pass) while the group's width is not reached and the neighbouring boundary points stay
  // in clear sight, never past the point where its cross-section's line crosses a later one.
  const auto widen = [&](bool fromCentre) {
    const int32_t m = cl.Count();
    for (int32_t k = 0; k + 1 < m; ++k) {
      TAffineVector toLeft{1, 0, 0}, toRight{-1, 0, 0};
      if (PlanarDistance(cl[k], cr[k]) > 1e-5f) {
        toLeft = AffineVectorNormalize(Ground(AffineVectorSubtract(cl[k], cr[k])));
        toRight = AffineVectorNormalize(Ground(AffineVectorSubtract(cr[k], cl[k])));
      }
      TAffineVector lc, rc;
      if (fromCentre) {
        TAffineVector c = Midpoint(cl[k], cr[k]);
        GroundLinesMeet(cl[k], cr[k], p[seg[k]], p[seg[k] + 1], c);
        lc = rc = Ground(c);
      } else {
        lc = AffineVectorAdd(cl[k], AffineVectorScale(toLeft, s / 10));
        rc = AffineVectorAdd(cr[k], AffineVectorScale(toRight, s / 10));
      }
      // The crossing look-ahead reads this cross-section before it moves; a cross-section that is
      // wide enough already never needs it.
      TAffineVector crossing{0, 0, 0};
      bool crossed = false, lookedAhead = false;
      const auto lookAhead = [&] {
        lookedAhead = true;
        for (int32_t t = k + 1; t < m - 1 && !crossed; ++t)
          crossed = GroundLinesMeet(cl[k], cr[k], cl[t], cr[t], crossing) && PlanarDistance(crossing, cr[k]) <= 4 * h;
      };
      bool leftActive = !AffineVectorsNearlyEqual(toLeft, {0, 0, 0});
      bool rightActive = !AffineVectorsNearlyEqual(toRight, {0, 0, 0});
      const auto side = [&](TAffineVectorList& bound, TAffineVector& cursor, const TAffineVector& dir, bool& active) {
        if (!active) return;
        if (crossed && VectorAngleCosine(AffineVectorSubtract(bound[k], crossing),
                                         AffineVectorSubtract(cursor, crossing)) < 0)
          active = false;
        bound[k] = active ? cursor : crossing;
        cursor = AffineVectorAdd(cursor, AffineVectorScale(dir, s));
        if (active && !lines.CheckDirectPath(cursor, bound[k + 1], s)) active = false;
        if (active && k >= 1 && !lines.CheckDirectPath(cursor, bound[k - 1], s)) active = false;
      };
      while (PlanarDistance(lc, rc) <= 2 * h && (leftActive || rightActive)) {
        if (!lookedAhead) lookAhead();
        side(cl, lc, toLeft, leftActive);
        side(cr, rc, toRight, rightActive);
      }
    }
  };
  widen(true);

  // Cross-sections between two others go when every column walks straight across them.
  if (!external) {
    const TXGameObjectsGrid& grid = *FGrid;
    const int32_t left = grid.UsedLeftColIndex(), right = grid.UsedRightColIndex();
    for (int32_t k = 0; k < cl.Count() - 1; ++k)
      for (int32_t j = k + 2; j < cl.Count();) {
        bool clear = true;
        for (int32_t c = left; c <= right && clear; ++c) {
          const float u = right == left ? 0.5f : float(c - left) / float(right - left);
          clear = lines.CheckDirectPath(AffineVectorLerp(cl[k], cr[k], u), AffineVectorLerp(cl[j], cr[j], u), s);
        }
        if (!clear) break;
        cl.Delete(j - 1);
        cr.Delete(j - 1);
        seg.Delete(j - 1);
      }
  }
  widen(false);
}

}  // namespace kvr
