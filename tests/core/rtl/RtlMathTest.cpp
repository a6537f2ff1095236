/*
 * Checks the floating-point conversions, the power functions and integer division against exact
 * results, mostly from tables of inputs that sit on an edge: halves, range limits, negative
 * operands, zero. The tests share no data, but one of them changes the floating-point rounding
 * mode, which rounding in the others depends on, so it has to put the mode back before it ends. A
 * failed EXPECT lets its loop go on, and the input streamed after it names the row.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"

using namespace kvr;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 1e15 + 0.5 is still exact in a
// double, so it is a real tie as well.
TEST(RtlMath, RoundHalvesToEven) {
  struct Case { double in; int64_t out; };
  const Case cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
      {2.4999999, 2}, {2.5000001, 3}, {-7.5, -8}, {1e15 + 0.5, 1000000000000000}, {0.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
  EXPECT_EQ(Round(2.5f), 2);
  EXPECT_EQ(Round(3.5L), 4);
}

TEST(RtlMath, ConversionsOfNaNInfinityAndOutOfRangeGiveIndefinite) {
  const double bad[] = {kNaN, kInf, -kInf, 1e19, -1e19};
  for (double v : bad) {
    EXPECT_EQ(Round(v), std::numeric_limits<int64_t>::min()) << v;
    EXPECT_EQ(Trunc(v), std::numeric_limits<int64_t>::min()) << v;
    // In the 32-bit forms the indefinite value equals -2^31, so a caller cannot tell it from a
    // genuine result such as the one for -2147483648.4 below.
    EXPECT_EQ(RoundInt(v), static_cast<int32_t>(0x80000000u)) << v;
    EXPECT_EQ(TruncInt(v), static_cast<int32_t>(0x80000000u)) << v;
    EXPECT_EQ(Floor(v), static_cast<int32_t>(0x80000000u)) << v;
    EXPECT_EQ(Ceil(v), static_cast<int32_t>(0x80000000u)) << v;
  }
  // Limits of the 32-bit forms: -2^31 fits, 2^31 does not.
  EXPECT_EQ(RoundInt(-2147483648.4), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundInt(2147483646.6), 2147483647);
  // The range counts after rounding: 2147483647.6 becomes 2^31 and does not fit, while truncating
  // 2147483647.9 leaves 2147483647, which does.
  EXPECT_EQ(RoundInt(2147483647.6), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(TruncInt(2147483647.9), 2147483647);
  EXPECT_EQ(TruncInt(3e9), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(Trunc(3e9), 3000000000LL);
}

TEST(RtlMath, TruncFloorCeilFrac) {
  struct Case { double in; int64_t trunc; int32_t floor; int32_t ceil; double frac; };
  const Case cases[] = {
      {2.75, 2, 2, 3, 0.75}, {-2.75, -2, -3, -2, -0.75}, {-0.5, 0, -1, 0, -0.5},
      {4.0, 4, 4, 4, 0.0},   {-4.0, -4, -4, -4, 0.0},    {0.25, 0, 0, 1, 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trunc(c.in), c.trunc) << c.in;
    EXPECT_EQ(TruncInt(c.in), c.trunc) << c.in;
    EXPECT_EQ(Floor(c.in), c.floor) << c.in;
    EXPECT_EQ(Ceil(c.in), c.ceil) << c.in;
    EXPECT_EQ(Frac(c.in), c.frac) << c.in;
    EXPECT_EQ(Int(c.in), static_cast<double>(c.trunc)) << c.in;
  }
}

TEST(RtlMath, ConversionsKeepTheCallersRoundingMode) {
  const int saved = std::fegetround();
  std::fesetround(FE_UPWARD);
  // Rounding by the mode now in force would turn 2.7 into 3, so truncation and floor must not
  // depend on it.
  EXPECT_EQ(Trunc(2.7), 2);
  EXPECT_EQ(TruncInt(-2.7), -2);
  EXPECT_EQ(Floor(2.7), 2);
  EXPECT_EQ(Ceil(2.2), 3);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // Round follows the mode in force, as the FPU store does.
  EXPECT_EQ(Round(2.1), 3);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  std::fesetround(saved);
}

TEST(RtlMath, PowerSpecialCases) {
  struct Case { long double base, exponent, expected; };
  const Case cases[] = {
      {2, 10, 1024}, {2, -2, 0.25L}, {-2, 3, -8}, {-2, 2, 4}, {0, 0, 1}, {5, 0, 1},
      {0, 3, 0},     {4, 0.5L, 2},   {10, -3, 0.001L},
  };
  for (const Case& c : cases) EXPECT_EQ(Power(c.base, c.exponent), c.expected) << c.base << "^" << c.exponent;
  EXPECT_EQ(Power(std::numeric_limits<long double>::quiet_NaN(), 0), 1.0L);
  EXPECT_EQ(Power(0, -1), std::numeric_limits<long double>::infinity());
  EXPECT_EQ(Power(0, -0.5L), std::numeric_limits<long double>::infinity());
  EXPECT_TRUE(std::isnan(Power(-8, 1.0L / 3)));

  EXPECT_EQ(IntPower(3, 0), 1.0L);
  EXPECT_EQ(IntPower(std::numeric_limits<long double>::quiet_NaN(), 0), 1.0L);
  EXPECT_EQ(IntPower(-3, 3), -27.0L);
  EXPECT_EQ(IntPower(10, -3), 0.001L);
  EXPECT_EQ(IntPower(2, 63), 9223372036854775808.0L);
  // The exponent cannot be negated in int32_t, as 2^31 does not fit there; the result,
  // 2^-2147483648, underflows to 0.
  EXPECT_EQ(IntPower(2, std::numeric_limits<int32_t>::min()), 0.0L);
}

TEST(RtlMath, IntegerDivisionTruncatesTowardsZero) {
  struct Case { int32_t a, b, q, r; };
  // Each row keeps a = q * b + r modulo 2^32, with a nonzero r taking the sign of a: -7 = -3 * 2 -
  // 1. For the lowest value divided by -1 the true quotient 2^31 does not fit, so it wraps to the
  // lowest value, with remainder 0.
  const Case cases[] = {
      {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {0, 5, 0, 0},
      {std::numeric_limits<int32_t>::min(), -1, std::numeric_limits<int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntDiv(c.a, c.b), c.q) << c.a << " div " << c.b;
    EXPECT_EQ(IntMod(c.a, c.b), c.r) << c.a << " mod " << c.b;
    // 64 bits hold 2^31, so the row that wraps above gives its true quotient here.
    EXPECT_EQ(IntDiv(int64_t{c.a}, int64_t{c.b}), c.a == std::numeric_limits<int32_t>::min() ? 2147483648LL : c.q);
  }
  EXPECT_EQ(IntDiv(std::numeric_limits<int64_t>::min(), int64_t{-1}), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(IntMod(std::numeric_limits<int64_t>::min(), int64_t{-1}), 0);
  EXPECT_THROW(IntDiv(1, 0), EDivByZero);
  EXPECT_THROW(IntMod(1, 0), EDivByZero);
  EXPECT_THROW(IntDiv(int64_t{1}, int64_t{0}), EDivByZero);
  try {
    IntDiv(5, 0);
  } catch (const EIntError& e) {
    EXPECT_EQ(e.Message(), "Division by zero");
  }
}
