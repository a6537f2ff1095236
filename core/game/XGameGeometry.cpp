/*
 * Aims projectiles under gravity and traces the outline of a union of circles. The two projectile
 * functions solve the same trajectory equation, one for the angle and one for the speed, and
 * return fixed values where it has no usable solution. The outline code takes circles as centre X,
 * Y and radius Z, thins the caller's list, then cuts each remaining circle at its exposed
 * crossings and emits the arcs between them.
 */
#include "core/game/XGameGeometry.h"

#include <cmath>
#include <vector>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRGeometryWide.h"
#include "core/maths/KVRVectorLists.h"

namespace kvr {

using geometry_detail::TwoPiExt;

// With t the elevation, a hit means a*sin(2t) = b*cos(2t) + c; squaring gives a quadratic in x =
// cos(2t), whose larger root is the flatter trajectory. For a level target with
// GravityConstant*d/(v*v) = 0.5, x is sqrt(0.75) and the result 15 degrees.
float ProjectileElevation(const TAffineVector& start, const TAffineVector& target, float speed) {
  const double d = std::sqrt(PlanarDistance2(start, target));
  if (d == 0) return 90;
  const double v = speed;
  const double h = double(target.Y) - start.Y;
  const double a = v / 2;
  const double b = h * v / 2 / d;
  const double c = b + GravityConstant * d / 2 / v;
  const double disc = b * b * c * c - (a * a + b * b) * (c * c - a * a);
  // The target is beyond reach at this speed, or exactly at its limit.
  if (disc <= 0) return 45;
  const float x = ClampValue(static_cast<float>((std::sqrt(disc) - b * c) / (a * a + b * b)), -1, 1);
  const double theta = std::acos(double(x)) / 2;
  const float degrees = static_cast<float>(RadToDegExt(theta));
  // Squaring lost the sign of the sine, so the root is tried in the unsquared equation; a miss by
  // more than 0.01 means the angle points downward.
  if (std::fabs(std::sin(2 * theta) * a - (std::cos(2 * theta) * b + c)) <= 0.01) return degrees;
  return -degrees;
}

float ProjectileSpeed(const TAffineVector& start, const TAffineVector& target, float angleDeg) {
  const double d = PlanarDistance(start, target);
  const double h = double(target.Y) - start.Y;
  const double theta = double(angleDeg) / 180 * geometry_detail::PiExt;
  const double lift = std::tan(theta) * d - h;
  // A trajectory that does not rise above the target (lift at most 0) reaches it at no speed;
  // a zero lift would otherwise divide by zero.
  if (!(lift > 0)) return 50;
  const double s = GravityConstant * d * d / (lift * 2 * std::cos(theta) * std::cos(theta));
  // s is 0 for a target straight below the start, which gets the same fallback.
  return s > 0 ? static_cast<float>(std::sqrt(s)) : 50;
}

namespace {
bool Inside(const TAffineVector& outer, const TAffineVector& inner) {
  return CircleInsideCircle(outer.X, outer.Y, outer.Z, inner.X, inner.Y, inner.Z);
}

bool Intersect(const TAffineVector& a, const TAffineVector& b) {
  return CirclesIntersect(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}

// Angle of the direction from the centre to the point, in 0..2 pi.
float AngleAround(const TAffineVector& centre, float x, float y) {
  const TAffineVector dir = AffineVectorNormalize({x - centre.X, y - centre.Y, 0});
  float angle = AngleFromCosSin(dir.Y, dir.X);
  // One range for all angles lets the outline sort them once around the circle.
  if (angle < 0) angle = static_cast<float>(angle + TwoPiExt);
  return angle;
}

// An arc takes two entries: the circle, then its end angles in X and Y. When from exceeds to, the
// arc passes through angle 0.
void AddArc(TAffineVectorList& arcs, const TAffineVector& circle, float from, float to) {
  arcs.Add(circle);
  arcs.Add(TAffineVector{from, to, 0});
}
}  // namespace

// The lists must be distinct, since arcs is cleared before circles is read. The caller's circles
// lose the contained and the lone ones.
void CircleUnionOutline(TAffineVectorList& circles, TAffineVectorList& arcs) {
  arcs.Clear();
  // Circles lying inside another add nothing to the outline.
  for (int32_t i = circles.Count() - 1; i >= 0; --i)
    for (int32_t j = 0; j < circles.Count(); ++j)
      if (j != i && Inside(circles[j], circles[i])) {
        circles.Delete(i);
        break;
      }
  // Circles meeting no other are whole outlines of their own.
  for (int32_t i = circles.Count() - 1; i >= 0; --i) {
    bool lone = true;
    for (int32_t j = 0; j < circles.Count() && lone; ++j)
      if (j != i && Intersect(circles[i], circles[j])) lone = false;
    if (lone) {
      AddArc(arcs, circles[i], 0, static_cast<float>(TwoPiExt));
      circles.Delete(i);
    }
  }
  std::vector<float> angles;
  std::vector<int32_t> companions;
  for (int32_t i = 0; i < circles.Count(); ++i) {
    const TAffineVector ci = circles[i];
    angles.clear();
    companions.clear();
    for (int32_t j = 0; j < circles.Count(); ++j) {
      if (j == i || !Intersect(ci, circles[j])) continue;
      const TAffineVector cj = circles[j];
      float pts[2][2];
      if (!CircleIntersectionPoints(ci.X, ci.Y, ci.Z, cj.X, cj.Y, cj.Z, pts[0][0], pts[0][1],
                                    pts[1][0], pts[1][1]))
        continue;
      for (const auto& p : pts) {
        bool covered = false;
        for (int32_t k = 0; k < circles.Count() && !covered; ++k)
          if (k != i && k != j &&
              PointInCircle(circles[k].X, circles[k].Y, circles[k].Z, p[0], p[1]))
            covered = true;
        // A crossing inside a third circle lies within the union, so it bounds no outline arc.
        if (covered) continue;
        angles.push_back(AngleAround(ci, p[0], p[1]));
        companions.push_back(j);
      }
    }
    const size_t n = angles.size();
    if (n == 0) continue;
    // Stable exchange sort, the companions moving along.
    for (size_t pass = 1; pass < n; ++pass)
      for (size_t k = 0; k + pass < n; ++k)
        if (angles[k + 1] < angles[k]) {
          std::swap(angles[k], angles[k + 1]);
          std::swap(companions[k], companions[k + 1]);
        }
    const TAffineVector& first = circles[companions[0]];
    const float m = AngleAround(ci, first.X, first.Y);
    // If the first companion's centre lies between the two smallest angles, that stretch is
    // covered and the outline starts at the second angle: four angles give arcs (2, 3) and (4, 1).
    // Otherwise they give (1, 2) and (3, 4). Testing n first also keeps n - 2 from wrapping below
    // zero.
    if (n >= 2 && IsInRange(m, angles[0], angles[1])) {
      // Arcs (2, 3), (4, 5), ... counting from 1, then (n, 1).
      for (size_t k = 1; k + 1 <= n - 2; k += 2) AddArc(arcs, ci, angles[k], angles[k + 1]);
      AddArc(arcs, ci, angles[n - 1], angles[0]);
    } else {
      for (size_t k = 0; k + 1 < n; k += 2) AddArc(arcs, ci, angles[k], angles[k + 1]);
    }
  }
}

}  // namespace kvr
