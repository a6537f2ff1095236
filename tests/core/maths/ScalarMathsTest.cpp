/*
 * Pins down the scalar routines with fixed inputs and hand-computed results: rounding, angles,
 * powers, comparisons, a 16-bit division and the sine/cosine tables. Exact results are compared
 * with EXPECT_EQ, and approximated ones carry a tolerance that states how much error callers must
 * accept. The tests are independent of one another. The one piece of shared state they touch is
 * the floating-point rounding mode, which one test changes and then sets back for the others.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/maths/KVRGeometry.h"

using namespace kvr;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Floor and Ceil of a float are the run-time layer's; they are listed for the float path.
int32_t FloorF(float x) { return Floor(x); }
// Wrapped, like FloorF, so that it fits the plain int32_t (*)(float) pointer of the case table.
int32_t CeilF(float x) { return Ceil(x); }

TEST(ScalarRounding, IntegerResultsFollowTheirRules) {
  struct Case {
    const char* Name;
    int32_t (*Fn)(float);
    float X;
    int32_t Expected;
  };
  // RoundToInt sends ties to the even neighbour: 2.5 gives 2 but 3.5 gives 4. FloorByRound still
  // has to floor such ties, so 3.5 gives 3 and -0.5 gives -1.
  const Case cases[] = {
      {"Floor", FloorF, -1.5f, -2},         {"Floor", FloorF, 1.5f, 1},
      {"Floor", FloorF, -2.0f, -2},         {"Floor", FloorF, -0.25f, -1},
      {"Ceil", CeilF, 1.5f, 2},             {"Ceil", CeilF, -1.5f, -1},
      {"Ceil", CeilF, 2.0f, 2},             {"Ceil", CeilF, 0.25f, 1},
      {"RoundToInt", RoundToInt, 2.5f, 2}, {"RoundToInt", RoundToInt, 3.5f, 4},
      {"RoundToInt", RoundToInt, -2.5f, -2}, {"RoundToInt", RoundToInt, 0.5f, 0},
      {"RoundToInt", RoundToInt, 2.51f, 3},  {"TruncFloat", TruncFloat, -1.7f, -1},
      {"TruncFloat", TruncFloat, 1.99f, 1},  {"FloorByRound", FloorByRound, 2.5f, 2},
      {"FloorByRound", FloorByRound, 2.6f, 2}, {"FloorByRound", FloorByRound, -0.5f, -1},
      {"FloorByRound", FloorByRound, 3.5f, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Fn(c.X), c.Expected) << c.Name << "(" << c.X << ")";
}

TEST(ScalarRounding, UnrepresentableValuesGiveTheIntegerIndefinite) {
  // 3e9 lies above the int32_t maximum of 2147483647, and -3e9 below its minimum. INT32_MIN is
  // also a valid result, so a caller can't tell the two apart from the return value alone.
  for (float x : {NaN, Inf, -Inf, 3e9f, -3e9f}) {
    EXPECT_EQ(TruncFloat(x), INT32_MIN) << x;
    EXPECT_EQ(RoundToInt(x), INT32_MIN) << x;
  }
}

TEST(ScalarRounding, WholeAndFractionalParts) {
  EXPECT_EQ(RoundFloat(2.5f), 2.0f);
  EXPECT_EQ(RoundFloat(-3.5f), -4.0f);
  // 1e10 does not fit in 32 bits, so RoundFloat must not pass its value through an int32_t.
  EXPECT_EQ(RoundFloat(1e10f), 1e10f);
  // The whole part is cut towards zero, so the fraction keeps the operand's sign: -7.75 splits
  // into -7 and -0.75, not -8 and 0.25.
  EXPECT_EQ(IntPartExt(-7.75L), -7.0L);
  EXPECT_EQ(FracExtended(-7.75L), -0.75L);
  EXPECT_EQ(FracSingle(2.25f), 0.25f);
  EXPECT_EQ(FracSingle(-1.25f), -0.25f);
  const TAffineVector f = VectorFrac({1.5f, -2.25f, 3.0f});
  EXPECT_EQ(f.X, 0.5f);
  EXPECT_EQ(f.Y, -0.25f);
  EXPECT_EQ(f.Z, 0.0f);
}

TEST(ScalarRounding, TruncatingRoutinesLeaveTheCallersModeAlone) {
  // The rounding mode outlives the test body, so it is read here and set back after the loop.
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // A conversion that obeyed the current mode would give -2 under FE_DOWNWARD.
    EXPECT_EQ(TruncFloat(-1.7f), -1);
    EXPECT_EQ(Floor(-1.5f), -2);
    EXPECT_EQ(Ceil(-1.5f), -1);
    EXPECT_EQ(FracSingle(2.75f), 0.75f);
    EXPECT_EQ(std::fegetround(), mode);
  }
  std::fesetround(saved);
}

TEST(ScalarAngles, WrappingAndInterpolation) {
  EXPECT_EQ(WrapAngleDegrees(270), -90);
  // -540 plus one turn is -180, and it stays -180 rather than becoming 180, so the lower end
  // belongs to the range.
  EXPECT_EQ(WrapAngleDegrees(-540), -180);
  EXPECT_EQ(WrapAngleDegrees(100), 100);
  EXPECT_NEAR(WrapAngleDegrees(725), 5, 1e-4);
  EXPECT_NEAR(NormalizeAngle(7), 7 - 6.2831855f, 1e-6);
  EXPECT_NEAR(NormalizeAngle(-4), -4 + 6.283185307, 1e-6);  // below -pi after the whole turns
  EXPECT_NEAR(NormalizeAngle(1), 1, 1e-7);
  // 3 to -3 goes through pi: the difference -6 becomes 2 pi - 6.
  EXPECT_NEAR(AngleLerp(3.0f, -3.0f, 0.5f), 3 + (6.2831855 - 6) / 2, 1e-6);
  // The mirrored case: the difference 6 becomes 6 - 2 pi, about -0.283, and half of it takes -3 to
  // about -3.1416.
  EXPECT_NEAR(AngleLerp(-3.0f, 3.0f, 0.5f), -3 - (6.2831855 - 6) / 2, 1e-6);
  EXPECT_NEAR(AngleLerp(1.0f, 2.0f, 0.25f), 1.25f, 1e-7);
  EXPECT_FLOAT_EQ(Lerp(2, 6, 0.25f), 3);
  EXPECT_FLOAT_EQ(DegreesToRadians(180), 3.1415927f);
  EXPECT_FLOAT_EQ(RadiansToDegrees(ConstPiDiv2), 90);
}

TEST(ScalarAngles, TrigonometryConventions) {
  EXPECT_NEAR(ArcCosFloat(0.5f), 1.0471976f, 1e-6);
  EXPECT_NEAR(ArcSine(-0.5f), -0.5235988f, 1e-6);
  // Y comes first, and the signs of both arguments choose the quadrant; their quotient alone, 1,
  // would give pi/4.
  EXPECT_NEAR(ArcTan2Float(-1, -1), -2.3561945f, 1e-6);
  float s, c;
  SineCosineRadius(ConstPiDiv2, 3, s, c);
  EXPECT_NEAR(s, 3, 1e-6);
  EXPECT_NEAR(c, 0, 1e-6);
  EXPECT_NEAR(ReciprocalSqrt(4), 0.5f, 1e-7);
  EXPECT_NEAR(InvVector2Length(3, 4), 0.2f, 1e-7);
  EXPECT_NEAR(LogBase2(8), 3, 1e-6);
}

TEST(ScalarAngles, FastArcTan2QuadrantsAndError) {
  EXPECT_NEAR(FastArcTan2(1, 1), ConstPiDiv4, 1e-6);
  EXPECT_NEAR(FastArcTan2(0, -1), ConstPi, 1e-6);
  EXPECT_NEAR(FastArcTan2(-1, 0), -ConstPiDiv2, 1e-6);
  EXPECT_NEAR(FastArcTan2(-1, -1), -Const3PiDiv4, 1e-6);
  // On the axes and diagonals above, the approximation is held to 1e-6; between them it may be off
  // by up to 0.075 radians, about 4.3 degrees. Stopping at 175 degrees keeps clear of the half
  // turn, where pi and -pi mean the same direction.
  for (int deg = -175; deg <= 175; deg += 25) {
    const double a = deg * M_PI / 180;
    EXPECT_NEAR(FastArcTan2(float(std::sin(a)), float(std::cos(a))), a, 0.075) << deg;
  }
}

TEST(ScalarPowers, IntegerAndRealExponents) {
  EXPECT_EQ(RaiseToPower(0, 0), 1);
  EXPECT_EQ(RaiseToPower(0, 2), 0);
  EXPECT_EQ(RaiseToPower(2, 3), 8);
  EXPECT_EQ(RaiseToPower(-2, 3), -8);  // whole exponents take the repeated squaring
  EXPECT_NEAR(RaiseToPower(2, 0.5f), 1.41421356f, 1e-6);
  EXPECT_EQ(IntegerPower(3, 0), 1);
  EXPECT_EQ(IntegerPower(2, -2), 0.25f);
  EXPECT_EQ(IntegerPower(-3, 5), -243);
  // 2^62 is a power of two, so long double holds it exactly and plain equality is fair.
  EXPECT_EQ(IntPowerExt(2, 62), 4611686018427387904.0L);
}

TEST(ScalarCompare, RangesClampsAndExtremes) {
  // The bounds may come in either order, and the next case shows that a value equal to a bound is
  // inside.
  EXPECT_TRUE(IsInRange(5, 10, 0));
  EXPECT_TRUE(IsInRange(10, 0, 10));
  EXPECT_FALSE(IsInRange(-0.5f, 0, 10));
  EXPECT_EQ(ClampValue(5, 0, 3), 3);
  EXPECT_EQ(ClampValue(-1, 0, 3), 0);
  EXPECT_EQ(ClampValue(2, 0, 3), 2);
  EXPECT_EQ(ClampInteger(-7, -5, 5), -5);
  EXPECT_EQ(SignOf(-0.1f), -1);
  EXPECT_EQ(SignOf(0.0f), 0);
  EXPECT_EQ(SignOf(2.0f), 1);
  // On a tie MinFloat answers its second operand.
  EXPECT_TRUE(std::signbit(MinFloat(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(MinFloat(-0.0f, 0.0f)));
  EXPECT_EQ(MaxFloat3(1, 7, 3), 7);
  EXPECT_EQ(MaxXYZComponent({1, 2, 3, 99}), 3);  // W takes no part
  TVector4f v{1, 5, -2, 0};
  // Each component keeps the larger value, giving {3, 5, -1, 0}; the clamp below starts from that
  // result and brings 5 down to 4 and -1 up to 0.
  MaxVector(v, {3, 4, -1, -1});
  EXPECT_TRUE(VectorEquals(v, {3, 5, -1, 0}));
  ClampVector(v, {0, 0, 0, 0}, {4, 4, 4, 4});
  EXPECT_TRUE(VectorEquals(v, {3, 4, 0, 0}));
}

TEST(ScalarMisc, DivMod16AndCopyFloatsAndAppend) {
  uint16_t q, r;
  // 70000 does not fit in 16 bits but its quotient does: 3 * 23333 + 1.
  DivMod16(70000, 3, q, r);
  EXPECT_EQ(q, 23333);
  EXPECT_EQ(r, 1);
  const float src[3] = {1, 2, 3};
  float dst[4] = {0, 0, 0, 0};
  // The 2 is the last index to copy, not a count: three floats are copied and 9 lands in dst[3],
  // so the target needs two more places than the argument says.
  CopyFloatsAndAppend(src, 2, dst, 9);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[2], 3);
  EXPECT_EQ(dst[3], 9);
}

TEST(ScalarSinCosCache, RecurrenceDirectAndSingleEntry) {
  std::vector<float> s(5), c(5);
  // Both ends are included, so 5 entries over 360 degrees are 90 degrees apart. The wide 2e-4
  // tolerance leaves room for the error a recurrence builds up.
  PrepareSinCosCache(s, c, 0, 360);
  const float expectS[5] = {0, 1, 0, -1, 0}, expectC[5] = {1, 0, -1, 0, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(s[i], expectS[i], 2e-4) << i;
    EXPECT_NEAR(c[i], expectC[i], 2e-4) << i;
  }
  // 1001 entries take the direct path.
  std::vector<float> bs(1001), bc(1001);
  // The step is 90 / 1000 = 0.09 degrees, so entry 500 stands at 135 degrees and entry 1000 at
  // 180.
  PrepareSinCosCache(bs, bc, 90, 180);
  EXPECT_NEAR(bs[0], 1, 1e-6);
  EXPECT_NEAR(bc[500], -0.7071068f, 1e-5);
  EXPECT_NEAR(bs[1000], 0, 1e-5);
  // A single entry: the step stays 0 and only the start values are filled.
  std::vector<float> one_s(1, 7), one_c(1, 7);
  PrepareSinCosCache(one_s, one_c, 30, 300);
  EXPECT_NEAR(one_s[0], 0.5f, 1e-6);
  EXPECT_NEAR(one_c[0], 0.8660254f, 1e-6);
}

}  // namespace
