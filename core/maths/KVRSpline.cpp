/*
 * Solves each coordinate list into cubic coefficients once, in the constructor, so a later lookup
 * only picks a segment and evaluates one polynomial per coordinate. The input lists are not kept.
 * The coordinates are independent of each other and share just the point count.
 */
#include "core/maths/KVRSpline.h"

#include <cmath>

namespace kvr {

TCubicSpline::TCubicSpline(const float* x, const float* y, const float* z, const float* w,
                           int32_t n)
    : FPointCount(n) {
  FCoefficientsX = Build(x, n);
  FCoefficientsY = Build(y, n);
  FCoefficientsZ = Build(z, n);
  FCoefficientsW = Build(w, n);
}

TCubicSpline::TCoefficients TCubicSpline::Build(const float* p, int32_t n) {
  TCoefficients result;
  if (p == nullptr || n < 1) return result;
  if (n == 1) {
    // A single point: the constant curve through it.
    result.push_back({0, 0, 0, p[0]});
    return result;
  }
  // Slopes d of the natural spline: M d = r with M tridiagonal (2, 4, ..., 4, 2 on the
  // diagonal, 1 beside it), solved through its Cholesky factor.
  std::vector<float> r(n), diag(n), sub(n), y(n), d(n);
  // For points 0, 1, 0 the right side is 3, 0, -3 and the slopes come out as 1.5, 0, -1.5.
  r[0] = static_cast<float>(3.0 * (double(p[1]) - p[0]));
  r[n - 1] = static_cast<float>(3.0 * (double(p[n - 1]) - p[n - 2]));
  for (int32_t i = 1; i < n - 1; ++i) r[i] = static_cast<float>(3.0 * (double(p[i + 1]) - p[i - 1]));

  diag[0] = 1.4142135f;
  sub[1] = 0.7071068f;  // sub[i] is the entry left of diag[i]
  for (int32_t i = 1; i < n - 1; ++i) {
    diag[i] = static_cast<float>(std::sqrt(4.0 - double(sub[i]) * sub[i]));
    sub[i + 1] = 1.0f / diag[i];
  }
  diag[n - 1] = static_cast<float>(std::sqrt(2.0 - double(sub[n - 1]) * sub[n - 1]));

  // Forward substitution gives y; the pass after it runs from the last point down, as each d[i]
  // needs d[i + 1].
  y[0] = r[0] / diag[0];
  for (int32_t k = 1; k < n; ++k)
    y[k] = static_cast<float>((double(r[k]) - double(y[k - 1]) * sub[k]) / diag[k]);
  d[n - 1] = y[n - 1] / diag[n - 1];
  for (int32_t i = n - 2; i >= 0; --i)
    d[i] = static_cast<float>((double(y[i]) - double(sub[i + 1]) * d[i + 1]) / diag[i]);

  result.resize(n - 1);
  for (int32_t j = 0; j < n - 1; ++j) {
    const double a = p[j];
    const float diff = p[j + 1] - p[j];
    const double c = d[j];
    const float e = static_cast<float>(3.0 * diff - 2.0 * c - d[j + 1]);
    const float f = static_cast<float>(double(d[j + 1]) + c - 2.0 * diff);
    // The cubic a + c u + e u^2 + f u^3 with u = t - j is multiplied out in powers of t, so
    // Evaluate needs no segment offset. For points 0, 1, 0, segment 1 becomes 0.5, -3, 4.5, -1,
    // which gives 1 at t = 1.
    const double jj = j;
    TSegment& s = result[j];
    s.C3 = f;
    s.C2 = static_cast<float>(e - 3.0 * jj * f);
    s.C1 = static_cast<float>(c + jj * (3.0 * jj * f - 2.0 * e));
    s.C0 = static_cast<float>(a + jj * (jj * (e - jj * f) - c));
  }
  return result;
}

float TCubicSpline::Evaluate(const TCoefficients& c, float t) const {
  if (c.empty()) return 0;
  int32_t k;
  if (t <= 0)
    k = 0;
  else if (t > FPointCount - 1)
    k = FPointCount - 1;
  else
    k = static_cast<int32_t>(t);
  // n points make n - 1 segments, so t = n - 1 and beyond use the last one.
  if (k >= static_cast<int32_t>(c.size())) k = static_cast<int32_t>(c.size()) - 1;
  const TSegment& s = c[k];
  const double tt = t;
  return static_cast<float>(((s.C3 * tt + s.C2) * tt + s.C1) * tt + s.C0);
}

void TCubicSpline::SplineXYZ(float& x, float& y, float& z, float t) const {
  x = Evaluate(FCoefficientsX, t);
  y = Evaluate(FCoefficientsY, t);
  z = Evaluate(FCoefficientsZ, t);
}

void TCubicSpline::SplineAffineVector(TAffineVector& v, float t) const {
  SplineXYZ(v.X, v.Y, v.Z, t);
}

}  // namespace kvr
