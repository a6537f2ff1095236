/*
 * Implements powers in extended precision and integer division with defined results for the edge
 * cases. Power settles the simple cases first, hands whole exponents to IntPower and leaves the
 * rest to logarithms.
 */
#include "core/rtl/RtlMath.h"

#include "core/rtl/RtlExceptions.h"

namespace kvr {

long double IntPower(long double base, int32_t exponent) {
  long double result = 1.0L;
  if (exponent == 0) return result;
  // The magnitude of the exponent as unsigned, so the most negative exponent is handled too.
  uint32_t n = exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
  long double x = base;
  // Each turn uses one bit of n, lowest first, while x holds base^1, base^2, base^4 and so on. For
  // 3^5 (binary 101) result becomes 3, stays 3 while x is 9, then takes x = 81 and ends at 243.
  for (;;) {
    if (n & 1u) result *= x;
    n >>= 1;
    if (n == 0) break;
    x *= x;
  }
  if (exponent < 0) result = 1.0L / result;
  return result;
}

long double Power(long double base, long double exponent) {
  if (exponent == 0.0L) return 1.0L;
  if (base == 0.0L && exponent > 0.0L) return 0.0L;
  // The bound keeps the cast in range and sends infinite exponents to the formula below; a NaN
  // exponent fails the first test.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0L)
    return IntPower(base, static_cast<int32_t>(exponent));
  return std::exp(exponent * std::log(base));
}

namespace {
[[noreturn]] void RaiseDivByZero() { throw EDivByZero(std::string(rtlmsg::SDivByZero)); }
}  // namespace

int32_t IntDiv(int32_t a, int32_t b) {
  if (b == 0) RaiseDivByZero();
  // Negating as unsigned wraps instead of overflowing, and a / b is never reached with -1.
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

int32_t IntMod(int32_t a, int32_t b) {
  if (b == 0) RaiseDivByZero();
  if (b == -1) return 0;
  return a % b;
}

int64_t IntDiv(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  if (b == -1) return static_cast<int64_t>(0ull - static_cast<uint64_t>(a));
  return a / b;
}

int64_t IntMod(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  if (b == -1) return 0;
  return a % b;
}

}  // namespace kvr
