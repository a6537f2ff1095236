/*
 * Checks the vector records and the free functions on them: memory layout, component rules,
 * precision, array walks, comparison, rotation and combination with a matrix. Four-component
 * functions differ in what they do with W, so several cases put an odd value there to show whether
 * it is kept, cleared or ignored. Comparisons through VectorEquals are bitwise, while ExpectNear
 * allows rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "KVRMathsExpect.h"
#include "core/maths/KVRGeometry.h"

using namespace kvr;
using kvr::test::ExpectNear;

namespace {

TEST(VectorRecords, PlainValuesWithPackedLayout) {
  static_assert(std::is_trivially_copyable_v<TVector4f> && sizeof(TVector4f) == 16);
  static_assert(sizeof(TAffineVector[4]) == 48);  // arrays at a stride of 12
  const TVector4f v{1, 2, 3, 4};
  float raw[4];
  std::memcpy(raw, &v, sizeof raw);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[3], 4);
  const TQuaternion q{1, 2, 3, 4};
  std::memcpy(raw, &q, sizeof raw);
  EXPECT_EQ(raw[3], 4);  // the scalar part last
  // Epsilon is below the smallest normal float, about 1.18e-38, so arithmetic that flushes
  // subnormals to zero would lose it.
  EXPECT_EQ(Epsilon, 9.99995e-41f);
  EXPECT_TRUE(std::fpclassify(Epsilon) == FP_SUBNORMAL);
}

TEST(VectorArithmetic, ComponentRulesOfTheFourAndThreeComponentForms) {
  // The W form keeps the first operand's W of 7; the plain form below builds a vector with W = 0.
  const TVector4f w = VectorSubtractAffineW({1, 2, 3, 7}, {1, 1, 1});
  EXPECT_TRUE(VectorEquals(w, {0, 1, 2, 7}));
  EXPECT_TRUE(VectorEquals(VectorSubtractAffine({1, 2, 3}, {1, 1, 1}), {0, 1, 2, 0}));
  TVector4f n{3, 0, 4, 9};
  NormalizeVector(n);
  EXPECT_FLOAT_EQ(n.X, 0.6f);
  EXPECT_FLOAT_EQ(n.Z, 0.8f);
  EXPECT_EQ(n.W, 0);
  EXPECT_TRUE(VectorEquals(VectorNormalize({0, 0, 2, 5}), {0, 0, 1, 0}));
  // The part along the normal is turned round: the dot product is -1, so {1, -1, 0} + 2 * {0, 1,
  // 0} = {1, 1, 0}.
  ExpectNear(AffineVectorReflect({1, -1, 0}, {0, 1, 0}), {1, 1, 0});
  ExpectNear(AffineVectorPerpendicular({2, 3, 4}, {0, 1, 0}), {2, 0, 4});
  // Height is left out: only X and Z count, 3 * 3 + 4 * 4 = 25, and this form answers the square.
  EXPECT_EQ(PlanarDistance2({0, 5, 0}, {3, -7, 4}), 25);
  EXPECT_FLOAT_EQ(VectorPlanarDistance({0, 5, 0, 0}, {3, -7, 4, 0}), 5);
  EXPECT_EQ(AffineVectorManhattanDistance({1, 2, 3}, {-1, 4, 3}), 4);
  EXPECT_EQ(AffineVectorLengthXZ({3, 100, 4}), 5);
  EXPECT_NEAR(VectorAngleCosine({1, 0, 0}, {1, 1, 0}), std::sqrt(0.5), 1e-12);
  ExpectNear(AffineVectorWeightedSum({1, 2, 3}, {4, 5, 6}, 2, -1), {-2, -1, 0});
  const TVector4f lerp = VectorLerp({0, 0, 0, 0}, {4, 8, 12, 16}, 0.25f);
  EXPECT_TRUE(VectorEquals(lerp, {1, 2, 3, 4}));
}

TEST(VectorArithmetic, CrossProductIsRightHanded) {
  ExpectNear(AffineVectorCrossProduct(AxisX, AxisY), AxisZ);
  ExpectNear(AffineVectorCrossProduct(AxisY, AxisZ), AxisX);
  // Z cross X gives Y; the W values of 5 take no part and the result's W is 0.
  const TVector4f c = VectorCrossProduct(TVector4f{0, 0, 1, 5}, TVector4f{1, 0, 0, 5});
  EXPECT_TRUE(VectorEquals(c, {0, 1, 0, 0}));
}

// The combination a + b f must round once: with b = f = 1 + 2^-12 the product is
// 1 + 2^-11 + 2^-24, which a float product would round to 1 + 2^-11 (a tie to even).
TEST(VectorArithmetic, IntermediatesAreWiderThanFloat) {
  const float b = 1.0f + std::ldexp(1.0f, -12);
  const float a = -1.0f - std::ldexp(1.0f, -11);
  const TAffineVector r = AffineVectorCombine({a, a, a}, {b, b, b}, b);
  // a cancels 1 + 2^-11, so only the 2^-24 is left. A product rounded to float first would leave
  // 0.
  EXPECT_EQ(r.X, std::ldexp(1.0f, -24));
  TVector4f v{a, 0, 0, a};
  CombineVector(v, {b, 0, 0, b}, b);
  EXPECT_EQ(v.W, std::ldexp(1.0f, -24));
  // Scalars come back unrounded.
  EXPECT_EQ(AffineVectorDotProduct({b, 0, 0}, {b, 0, 0}),
            1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -24));
}

TEST(VectorArithmetic, ArraysWalkExactlyNItems) {
  TAffineVector src[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  TAffineVector dst[3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
  // A count of 0 must leave the target untouched; the later call with 2 must stop before the third
  // item.
  AffineVectorArrayAdd(src, {1, 0, -1}, 0, dst);
  LerpAffineVectorArray(src, src, 0.5f, 0, dst);
  ExpectNear(dst[0], {9, 9, 9});
  AffineVectorArrayAdd(src, {1, 0, -1}, 2, dst);
  ExpectNear(dst[1], {3, 2, 1});
  ExpectNear(dst[2], {9, 9, 9});
  TVector4f a[2] = {{0, 0, 0, 0}, {1, 1, 1, 1}}, b[2] = {{2, 2, 2, 2}, {3, 3, 3, 3}};
  TVector4f out[2] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
  LerpVectorArray(a, b, 0.5f, 1, out);
  EXPECT_TRUE(VectorEquals(out[0], {1, 1, 1, 1}));
  EXPECT_TRUE(VectorEquals(out[1], {7, 7, 7, 7}));
  TAffineVector norms[2] = {{0, 3, 4}, {2, 0, 0}};
  NormalizeAffineVectorArray(norms, 2);
  ExpectNear(norms[0], {0, 0.6f, 0.8f});
  ExpectNear(norms[1], {1, 0, 0});
}

TEST(VectorCompare, BitEqualityAgainstNullTest) {
  EXPECT_FALSE(AffineVectorEquals({0, 0, 0}, {-0.0f, 0, 0}));
  EXPECT_TRUE(AffineVectorIsNull({-0.0f, 0, 0}));
  // 1e-45f becomes the smallest subnormal float, so the null test has no tolerance, though it does
  // accept -0.
  EXPECT_FALSE(AffineVectorIsNull({0, 1e-45f, 0}));
  EXPECT_TRUE(VectorAffineEquals({1, 2, 3}, {1, 2, 3, 99}));
  EXPECT_FALSE(VectorEquals({1, 2, 3, 4}, {1, 2, 3, 5}));
  EXPECT_TRUE(IntVector4Equals(IntVector4Make(1, 2, 3, 4), {1, 2, 3, 4}));
}

TEST(VectorRotation, AxisRotationsTurnTheStatedWay) {
  const float a = ConstPiDiv2;
  // A quarter turn about Y takes Z to X, as the right-hand rule says. The turns about Z and X
  // below go the opposite way, Y to X and Z to Y, so their signs can't be carried over from one
  // axis to another.
  ExpectNear(VectorRotateAroundY({0, 0, 1}, a), {1, 0, 0});
  ExpectNear(VectorRotateAroundZ({0, 1, 0}, a), {1, 0, 0});
  ExpectNear(VectorRotateAroundX({0, 0, 1}, a), {0, 1, 0});
  TAffineVector v{1, 5, 0};
  RotateVectorAroundY(v, a);
  ExpectNear(v, {0, 5, -1});  // Y is untouched
}

TEST(VectorCombine, RotatedAndTransformedUseTheMatrixColumns) {
  TMatrix4f m = IdentityMatrix;
  m[0] = {0, 1, 0, 0};  // X goes to Y
  m[1] = {-1, 0, 0, 0};
  m[3] = {10, 20, 30, 1};
  TAffineVector v{1, 1, 1};
  // m[0] is the image of the X axis, so {1, 0, 0} becomes {0, 1, 0}, and twice that is added to v.
  // The translation in m[3] is ignored.
  CombineAffineVectorRotated(v, {1, 0, 0}, m, 2);
  ExpectNear(v, {1, 3, 1});
  TAffineVector t{0, 0, 0};
  // Here the translation counts and is scaled as well: 0.5 * ({0, 1, 0} + {10, 20, 30}) = {5,
  // 10.5, 15}.
  CombineAffineVectorTransformed(t, {1, 0, 0}, m, 0.5f);
  ExpectNear(t, {5, 10.5f, 15});
}

}  // namespace
