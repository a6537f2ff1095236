// Rounding and power routines of KVRGeometry.h, on the run-time layer's conversions: every
// float-to-integer result is defined (0x80000000 for NaN, infinities and values out of range)
// and truncation is explicit, so the caller's floating-point rounding mode is never touched.
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"

namespace kvr {

int32_t RoundToInt(float x) { return RoundInt(static_cast<double>(x)); }

float RoundFloat(float x) {
  // From 2^23 on every float is whole (and NaN stays NaN).
  if (!(std::fabs(x) < 8388608.0f)) return x;
  return static_cast<float>(RoundToInt(x));
}

int32_t TruncFloat(float x) { return TruncInt(static_cast<double>(x)); }

TExtended IntPartExt(TExtended x) { return Int(x); }

TExtended FracExtended(TExtended x) { return Frac(x); }

float FracSingle(float x) { return static_cast<float>(Frac(static_cast<double>(x))); }

TAffineVector VectorFrac(const TAffineVector& v) {
  return {FracSingle(v.X), FracSingle(v.Y), FracSingle(v.Z)};
}

int32_t FloorByRound(float x) {
  const int32_t r = RoundToInt(x);
  return (x < r && r != kIntIndefinite32) ? r - 1 : r;
}

TExtended IntPowerExt(TExtended base, int32_t n) { return IntPower(base, n); }

float IntegerPower(float base, int32_t n) { return static_cast<float>(IntPower(base, n)); }

float RaiseToPower(float base, float exponent) {
  return static_cast<float>(Power(base, exponent));
}

}  // namespace kvr
