#include <gtest/gtest.h>

#include "core/maths/KVRSpline.h"

using namespace kvr;

namespace {

float X(const TCubicSpline& s, float t) {
  float x, y, z;
  s.SplineXYZ(x, y, z, t);
  return x;
}

TEST(CubicSpline, TwoPointsGiveTheStraightLine) {
  const float xs[2] = {0, 1};
  const TCubicSpline s(xs, nullptr, nullptr, nullptr, 2);
  EXPECT_NEAR(X(s, 0.5f), 0.5f, 1e-6);
  EXPECT_NEAR(X(s, 2), 2, 1e-6);    // extrapolated by the last cubic
  EXPECT_NEAR(X(s, -1), -1, 1e-6);  // and before the start by the first
}

// Slopes worked by hand from the tridiagonal system with natural ends.
TEST(CubicSpline, NaturalSplineThroughThreeAndFourPoints) {
  const float bump[3] = {0, 1, 0};  // slopes 1.5, 0, -1.5
  const TCubicSpline s3(bump, nullptr, nullptr, nullptr, 3);
  struct Case {
    float T, Expected;
  };
  const Case threeCases[] = {{0, 0}, {0.5f, 0.6875f}, {1, 1}, {1.5f, 0.6875f}, {2, 0}, {3, -1}, {-1, -1}};
  for (const Case& c : threeCases) EXPECT_NEAR(X(s3, c.T), c.Expected, 1e-5) << c.T;

  const float zigzag[4] = {0, 1, 0, 1};  // slopes 5/3, -1/3, -1/3, 5/3
  const TCubicSpline s4(nullptr, zigzag, nullptr, nullptr, 4);
  const Case fourCases[] = {{0.5f, 0.75f}, {1.5f, 0.5f}, {2.5f, 0.25f}, {3, 1}, {2, 0}};
  for (const Case& c : fourCases) {
    float x, y, z;
    s4.SplineXYZ(x, y, z, c.T);
    EXPECT_NEAR(y, c.Expected, 1e-5) << c.T;
    EXPECT_EQ(x, 0);  // absent lists evaluate to 0
    EXPECT_EQ(z, 0);
  }
}

TEST(CubicSpline, AllCoordinatesAndTheLastPoint) {
  const float xs[3] = {1, 2, 4}, ys[3] = {-1, 0, 3}, zs[3] = {5, 5, 5};
  const TCubicSpline s(xs, ys, zs, nullptr, 3);
  TAffineVector v;
  s.SplineAffineVector(v, 2);
  EXPECT_NEAR(v.X, 4, 1e-5);
  EXPECT_NEAR(v.Y, 3, 1e-5);
  EXPECT_NEAR(v.Z, 5, 1e-5);
  s.SplineAffineVector(v, 1);
  EXPECT_NEAR(v.X, 2, 1e-5);
  EXPECT_NEAR(v.Y, 0, 1e-5);
  s.SplineAffineVector(v, 0.7f);
  EXPECT_NEAR(v.Z, 5, 1e-5);  // a constant list stays constant
}

}  // namespace
