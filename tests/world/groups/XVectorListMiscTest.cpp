// Point-list helpers: the direction filter, turning a list, and reading lists as polylines of Z
// over X.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "world/groups/XVectorListMisc.h"

namespace kvr::test {
namespace {

// A list filled with the points (the lists cannot be copied or moved).
struct TList : TAffineVectorList {
  TList(const std::vector<TAffineVector>& points = {}) {
    for (const TAffineVector& p : points) Add(p);
  }
};

std::vector<float> Values(const TSingleList& l) {
  std::vector<float> out;
  for (int32_t i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

bool Same(const TAffineVector& a, const TAffineVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

TEST(VectorListMisc, FilterKeepsTheChainMostNearlyAlongTheDirection) {
  const struct {
    const char* Name;
    std::vector<TAffineVector> Src;
    TAffineVector Dir;
    std::vector<int> Kept;  // indices into Src
  } cases[] = {
      {"one point", {{1, 0, 1}}, {1, 0, 0}, {0}},
      {"two points", {{0, 0, 0}, {0, 0, 1}}, {1, 0, 0}, {0, 1}},
      // From 0 the point at (1, 0, 2) lies most nearly along +Z; from there only the last is left.
      {"skips points off the direction", {{0, 0, 0}, {1, 0, 0}, {1, 0, 2}, {3, 0, 2}}, {0, 0, 1}, {0, 2, 3}},
      // Equal cosines: the later point wins.
      {"ties go to the later point", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {5, 0, 2}}, {0, 0, 1}, {0, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TList src(c.Src);
    TList dst({{9, 9, 9}});
    FilterPointsAlongDirection(&src, c.Dir, &dst);
    ASSERT_EQ(dst.Count(), int32_t(c.Kept.size()));
    for (size_t i = 0; i < c.Kept.size(); ++i) EXPECT_TRUE(Same(dst[int32_t(i)], c.Src[size_t(c.Kept[i])])) << i;
  }
  // Nil lists and an empty source leave the destination alone.
  TList dst({{9, 9, 9}});
  const TList empty;
  FilterPointsAlongDirection(&empty, {1, 0, 0}, &dst);
  FilterPointsAlongDirection(nullptr, {1, 0, 0}, &dst);
  EXPECT_EQ(dst.Count(), 1);
}

// The filter's cosines must be VectorAngleCosine's to the last bit (a corridor's probe chains tie
// often): random chains, as probes give them (points across a segment, some at the same place),
// against the filter written with VectorAngleCosine.
TEST(VectorListMisc, FilterChoosesAsWithTheLibrarysCosine) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> offset(-4, 4);
  int32_t skipped = 0;
  for (int32_t round = 0; round < 300; ++round) {
    TList src;
    const int32_t n = 2 + int32_t(rng() % 40);
    for (int32_t i = 0; i < n; ++i) {
      const float across = rng() % 4 == 0 ? 3.5f : offset(rng);
      src.Add(TAffineVector{float(i) * 0.5f + offset(rng) * 0.01f, 0, across});
    }
    const TAffineVector dir{offset(rng), 0, offset(rng)};
    std::vector<TAffineVector> want{src[0]};
    for (int32_t i = 0; i <= n - 2;) {
      int32_t best = i + 1;
      TWideFloat bestCos = -1;
      for (int32_t j = i + 1; j < n; ++j)
        if (const TWideFloat c = VectorAngleCosine(AffineVectorSubtract(src[j], src[i]), dir); c >= bestCos) {
          bestCos = c;
          best = j;
        }
      skipped += best - i - 1;
      want.push_back(src[best]);
      i = best;
    }
    TList dst;
    FilterPointsAlongDirection(&src, dir, &dst);
    ASSERT_EQ(dst.Count(), int32_t(want.size())) << round;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(Same(dst[int32_t(i)], want[i])) << round << " " << i;
  }
  EXPECT_GT(skipped, 1000);
}

TEST(VectorListMisc, RotateTurnsEveryPointAboutY) {
  const TList src({{1, 2, 0}, {0, 0, 1}});
  TList dst({{7, 7, 7}, {7, 7, 7}, {7, 7, 7}});
  RotateVectorListAroundY(&src, &dst, 1.5707964f);
  ASSERT_EQ(dst.Count(), 2);
  // A positive angle turns +X onto -Z and +Z onto +X.
  EXPECT_NEAR(dst[0].X, 0, 1e-6);
  EXPECT_EQ(dst[0].Y, 2);
  EXPECT_NEAR(dst[0].Z, -1, 1e-6);
  EXPECT_NEAR(dst[1].X, 1, 1e-6);
  EXPECT_NEAR(dst[1].Z, 0, 1e-6);
}

TEST(VectorListMisc, FindSegmentAtX) {
  const TList line({{0, 0, 10}, {1, 0, 11}, {1, 0, 12}, {2, 0, 13}});
  const struct {
    float X;
    bool Inside;
    TAffineVector A, B;
  } cases[] = {
      {-1, false, {0, 0, 10}, {0, 0, 10}},
      {0, false, {0, 0, 10}, {0, 0, 10}},
      {0.5f, true, {0, 0, 10}, {1, 0, 11}},
      // Repeated abscissae: the pair starts at the second 1, so A.X <= X < B.X.
      {1, true, {1, 0, 12}, {2, 0, 13}},
      {2, false, {2, 0, 13}, {2, 0, 13}},
      {3, false, {2, 0, 13}, {2, 0, 13}},
  };
  for (const auto& c : cases) {
    TAffineVector a{9, 9, 9}, b{9, 9, 9};
    EXPECT_EQ(FindSegmentAtX(&line, a, b, c.X), c.Inside) << c.X;
    EXPECT_TRUE(Same(a, c.A)) << c.X;
    EXPECT_TRUE(Same(b, c.B)) << c.X;
  }
  const TList empty;
  TAffineVector a{9, 9, 9}, b{9, 9, 9};
  EXPECT_FALSE(FindSegmentAtX(&empty, a, b, 0));
  EXPECT_TRUE(Same(a, {0, 0, 0}));
  EXPECT_TRUE(Same(b, {0, 0, 0}));
}

TEST(VectorListMisc, CurveDifferenceAtX) {
  const TList a({{0, 0, 0}, {2, 0, 4}});
  const TList b({{0, 0, 1}, {1, 0, 1}, {3, 0, 3}});
  const struct {
    float X, Difference, ValueA, ValueB;
  } cases[] = {
      {1, 1, 2, 1},      // both interpolated
      {2.5f, 1.5f, 4, 2.5f},  // beyond A: its last value
      {9, 1, 4, 3},      // beyond both: the last values
      {-1, -1, 0, 1},    // before both: the first values
  };
  for (const auto& c : cases) {
    TAffineVector pa, pb;
    EXPECT_FLOAT_EQ(CurveDifferenceAtX(&a, &b, pa, pb, c.X), c.Difference) << c.X;
    EXPECT_TRUE(Same(pa, {c.ValueA, 0, c.X})) << c.X;
    EXPECT_TRUE(Same(pb, {c.ValueB, 0, c.X})) << c.X;
  }
  TAffineVector pa{9, 9, 9}, pb{9, 9, 9};
  EXPECT_EQ(CurveDifferenceAtX(&a, nullptr, pa, pb, 1), 0);
  EXPECT_TRUE(Same(pa, {0, 0, 0}));
}

TEST(VectorListMisc, MergeAbscissaeStopsWithTheShorterList) {
  const auto xs = [](const std::vector<float>& v) {
    std::vector<TAffineVector> points;
    for (float x : v) points.push_back({x, 0, 0});
    return points;
  };
  const struct {
    std::vector<float> A, B, Merged;
  } cases[] = {
      {{0, 1, 2, 3}, {0.5f, 1.5f}, {0, 0.5f, 1, 1.5f}},
      {{0, 1, 2}, {}, {0, 1, 2}},
      {{}, {4, 5}, {4, 5}},
      {{0, 1, 2}, {1, 2}, {0, 1, 2}},  // equal abscissae once
  };
  for (const auto& c : cases) {
    const TList a(xs(c.A)), b(xs(c.B));
    TSingleList dst;
    dst.Add(42);
    MergeAbscissae(&a, &b, &dst);
    EXPECT_EQ(Values(dst), c.Merged);
  }
  TSingleList dst;
  dst.Add(42);
  const TList a(xs({1}));
  MergeAbscissae(&a, nullptr, &dst);
  EXPECT_EQ(Values(dst), std::vector<float>{42});
}

}  // namespace
}  // namespace kvr::test
