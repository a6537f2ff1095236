#include <gtest/gtest.h>

#include <cmath>

#include "core/game/XGameGeometry.h"
#include "core/maths/KVRVectorLists.h"

using namespace kvr;

namespace {

TEST(Projectile, ElevationCases) {
  EXPECT_EQ(ProjectileElevation({1, 0, 1}, {1, 50, 1}, 10), 90);  // straight above
  EXPECT_EQ(ProjectileElevation({0, 0, 0}, {100, 0, 0}, 5), 45);  // out of reach
  // Level ground, 10 away at speed 10: sin(2 theta) = g d / v^2 = 0.98, the flatter root.
  EXPECT_NEAR(ProjectileElevation({0, 0, 0}, {0, 0, 10}, 10), 0.5 * std::asin(0.98) * 180 / M_PI, 1e-3);
  // Far below the start the flatter trajectory starts downwards.
  EXPECT_NEAR(ProjectileElevation({0, 0, 0}, {10, -10, 0}, 10), -22.9052, 1e-3);
}

TEST(Projectile, SpeedCases) {
  EXPECT_NEAR(ProjectileSpeed({0, 0, 0}, {10, 0, 0}, 45), std::sqrt(98.0), 1e-4);
  EXPECT_NEAR(ProjectileSpeed({0, 0, 0}, {0, 5, 5}, 60), 11.5702, 1e-3);
  EXPECT_EQ(ProjectileSpeed({0, 0, 0}, {10, 1, 0}, 0), 50);   // aimed below the target
  EXPECT_EQ(ProjectileSpeed({0, 0, 0}, {10, 0, 0}, 0), 50);   // aimed exactly at it: never
  EXPECT_EQ(ProjectileSpeed({0, 0, 0}, {10, 10, 0}, 45), 50);  // tan(theta) d equals h
}

struct Arc {
  TAffineVector Circle;
  float From, To;
};

std::vector<Arc> Outline(std::initializer_list<TAffineVector> circles) {
  TAffineVectorList in, out;
  for (const TAffineVector& c : circles) in.Add(c);
  out.AddXYZ(9, 9, 9);  // cleared first
  CircleUnionOutline(in, out);
  std::vector<Arc> arcs;
  for (int32_t i = 0; i + 1 < out.Count(); i += 2) arcs.push_back({out[i], out[i + 1].X, out[i + 1].Y});
  EXPECT_EQ(out.Count() % 2, 0);
  return arcs;
}

const float TwoPi = 6.2831855f;

TEST(CircleOutline, LoneContainedAndIdenticalCircles) {
  auto one = Outline({{0, 0, 1}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].From, 0);
  EXPECT_NEAR(one[0].To, TwoPi, 1e-6);

  auto nested = Outline({{0, 0, 5}, {1, 0, 1}});
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].Circle.Z, 5);

  auto twins = Outline({{2, 3, 1}, {2, 3, 1}});
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_NEAR(twins[0].To, TwoPi, 1e-6);
  EXPECT_NEAR(twins[1].To, TwoPi, 1e-6);
}

// Two unit circles one apart meet at (0.5, +-0.866): the left circle keeps 60..300 degrees and
// the right one 240 through 0 to 120 degrees.
TEST(CircleOutline, TwoOverlappingCirclesKeepTheirOuterParts) {
  auto arcs = Outline({{0, 0, 1}, {1, 0, 1}});
  ASSERT_EQ(arcs.size(), 2u);
  const float d60 = float(M_PI / 3);
  EXPECT_EQ(arcs[0].Circle.X, 0);
  EXPECT_NEAR(arcs[0].From, d60, 1e-5);
  EXPECT_NEAR(arcs[0].To, 5 * d60, 1e-5);
  EXPECT_EQ(arcs[1].Circle.X, 1);
  EXPECT_NEAR(arcs[1].From, 4 * d60, 1e-5);
  EXPECT_NEAR(arcs[1].To, 2 * d60, 1e-5);
}

// Three circles in a row: the middle one is covered on both sides and keeps two arcs.
TEST(CircleOutline, MiddleCircleOfThreeKeepsTwoArcs) {
  auto arcs = Outline({{-1, 0, 1}, {0, 0, 1}, {1, 0, 1}});
  ASSERT_EQ(arcs.size(), 4u);
  int middle = 0;
  for (const Arc& a : arcs)
    if (a.Circle.X == 0) {
      ++middle;
      const bool upper = std::fabs(a.From - float(M_PI / 3)) < 1e-5 && std::fabs(a.To - float(2 * M_PI / 3)) < 1e-5;
      const bool lower = std::fabs(a.From - float(4 * M_PI / 3)) < 1e-5 && std::fabs(a.To - float(5 * M_PI / 3)) < 1e-5;
      EXPECT_TRUE(upper || lower) << a.From << " " << a.To;
    }
  EXPECT_EQ(middle, 2);
}

}  // namespace
