#pragma once
// Number routines with the run-time library's rules.
//
// - Round rounds halves to even in the default rounding mode (it follows the current mode, as the
//   FPU store does); Trunc cuts towards zero. Both give 64-bit results.
// - Every float-to-integer conversion is defined for every input: NaN, an infinity or a value
//   outside the result's range gives the "integer indefinite" value, 0x80000000 for 32-bit results
//   and 0x8000000000000000 for 64-bit results. No conversion touches the rounding mode.
// - The 32-bit forms (RoundInt, TruncInt, Floor, Ceil) are what an assignment of a float to a
//   32-bit integer gives; use them where the stored value is 32 bits wide.
// - Power and IntPower compute in 80-bit extended precision (long double).
// - IntDiv/IntMod truncate towards zero, as C++ does; a zero divisor raises EDivByZero, and the one
//   overflowing case (most negative value divided by -1) gives the wrapped result instead of
//   undefined behaviour: quotient = the dividend, remainder = 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kvr {

inline constexpr int32_t kIntIndefinite32 = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kIntIndefinite64 = std::numeric_limits<int64_t>::min();

namespace rtl_detail {
template <typename F>
inline int64_t ToInt64Checked(F whole) {
  // whole is already integral-valued; NaN fails both comparisons.
  if (whole >= F(-9223372036854775808.0L) && whole < F(9223372036854775808.0L)) return static_cast<int64_t>(whole);
  return kIntIndefinite64;
}
template <typename F>
inline int32_t ToInt32Checked(F whole) {
  if (whole >= F(-2147483648.0) && whole < F(2147483648.0)) return static_cast<int32_t>(whole);
  return kIntIndefinite32;
}
}  // namespace rtl_detail

// Round to nearest, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
inline int64_t Round(float x) { return rtl_detail::ToInt64Checked(std::nearbyint(x)); }
inline int64_t Round(double x) { return rtl_detail::ToInt64Checked(std::nearbyint(x)); }
inline int64_t Round(long double x) { return rtl_detail::ToInt64Checked(std::nearbyint(x)); }
inline int32_t RoundInt(double x) { return rtl_detail::ToInt32Checked(std::nearbyint(x)); }
inline int32_t RoundInt(long double x) { return rtl_detail::ToInt32Checked(std::nearbyint(x)); }

// Cut towards zero.
inline int64_t Trunc(float x) { return rtl_detail::ToInt64Checked(std::trunc(x)); }
inline int64_t Trunc(double x) { return rtl_detail::ToInt64Checked(std::trunc(x)); }
inline int64_t Trunc(long double x) { return rtl_detail::ToInt64Checked(std::trunc(x)); }
inline int32_t TruncInt(double x) { return rtl_detail::ToInt32Checked(std::trunc(x)); }
inline int32_t TruncInt(long double x) { return rtl_detail::ToInt32Checked(std::trunc(x)); }

// The largest integer not above / the smallest integer not below x, as 32-bit integers.
inline int32_t Floor(double x) { return rtl_detail::ToInt32Checked(std::floor(x)); }
inline int32_t Floor(long double x) { return rtl_detail::ToInt32Checked(std::floor(x)); }
inline int32_t Ceil(double x) { return rtl_detail::ToInt32Checked(std::ceil(x)); }
inline int32_t Ceil(long double x) { return rtl_detail::ToInt32Checked(std::ceil(x)); }

// The whole part and the fractional part, both keeping the sign of x (Frac(-1.25) = -0.25).
inline double Int(double x) { return std::trunc(x); }
inline long double Int(long double x) { return std::trunc(x); }
inline double Frac(double x) { return x - std::trunc(x); }
inline long double Frac(long double x) { return x - std::trunc(x); }

// Base raised to an integer exponent by repeated squaring in extended precision; a negative
// exponent gives the reciprocal of the positive power (so IntPower(0, -1) is +infinity).
// IntPower(x, 0) is 1 for every x, NaN included.
long double IntPower(long double base, int32_t exponent);

// Base raised to any exponent:
//   exponent 0             -> 1 (for every base, NaN included)
//   base 0, exponent > 0   -> 0
//   whole exponent within the 32-bit range -> IntPower (so a negative base works: (-2)^3 = -8)
//   otherwise              -> exp(exponent * ln(base)); NaN for a negative base,
//                             +infinity for base 0 and a negative fractional exponent.
long double Power(long double base, long double exponent);

// Integer division and remainder truncating towards zero (-7 div 2 = -3, -7 mod 2 = -1).
int32_t IntDiv(int32_t a, int32_t b);
int32_t IntMod(int32_t a, int32_t b);
int64_t IntDiv(int64_t a, int64_t b);
int64_t IntMod(int64_t a, int64_t b);

}  // namespace kvr
