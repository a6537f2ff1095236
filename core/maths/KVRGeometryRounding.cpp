// Rounding routines of KVRGeometry.h. Truncation is explicit, so the caller's floating-point
// rounding mode is never touched.
#include <cmath>

#include "core/maths/KVRGeometry.h"

namespace kvr {

namespace {
// PLACEHOLDER until the run-time layer's conversions are in: float to 32-bit integer with
// 0x80000000 for NaN, infinity and values out of range.
int32_t ToInt32(long double v) {
  if (!(v >= -2147483648.0L && v < 2147483648.0L)) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

int32_t RoundToInt(float x) { return ToInt32(std::nearbyint(static_cast<long double>(x))); }

float RoundFloat(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // already whole (or NaN)
  return static_cast<float>(RoundToInt(x));
}

int32_t TruncFloat(float x) { return ToInt32(std::trunc(static_cast<long double>(x))); }

TExtended IntPartExt(TExtended x) { return std::trunc(x); }

TExtended FracExtended(TExtended x) { return x - std::trunc(x); }

float FracSingle(float x) { return static_cast<float>(x - std::trunc(static_cast<TExtended>(x))); }

TAffineVector VectorFrac(const TAffineVector& v) {
  return {FracSingle(v.X), FracSingle(v.Y), FracSingle(v.Z)};
}

int32_t Floor(float x) {
  const int32_t t = TruncFloat(x);
  return (static_cast<TExtended>(x) - t < 0) ? t - 1 : t;
}

int32_t Ceil(float x) {
  const int32_t t = TruncFloat(x);
  return (static_cast<TExtended>(x) - t > 0) ? t + 1 : t;
}

int32_t FloorByRound(float x) {
  const int32_t r = RoundToInt(x);
  return x < r ? r - 1 : r;
}

}  // namespace kvr
