// Natural cubic spline with uniform knots through up to four coordinate lists.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

// The parameter t runs from 0 at the first point to n - 1 at the last; the curve passes through
// point i at t = i and extrapolates with its end cubics outside that range.
class TCubicSpline {
 public:
  // Each list may be null; a null list (or n < 1) evaluates to 0. Lists that are given need at
  // least two points.
  TCubicSpline(const float* x, const float* y, const float* z, const float* w, int32_t n);

  void SplineXYZ(float& x, float& y, float& z, float t) const;
  void SplineAffineVector(TAffineVector& v, float t) const;

  int32_t PointCount() const { return FPointCount; }

 private:
  // Per segment (c3, c2, c1, c0) of the cubic in the global parameter t.
  struct TSegment {
    float C3, C2, C1, C0;
  };
  using TCoefficients = std::vector<TSegment>;

  static TCoefficients Build(const float* p, int32_t n);
  float Evaluate(const TCoefficients& c, float t) const;

  TCoefficients FCoefficientsX, FCoefficientsY, FCoefficientsZ, FCoefficientsW;
  int32_t FPointCount;
};

}  // namespace kvr
