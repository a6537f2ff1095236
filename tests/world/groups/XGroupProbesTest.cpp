// Group line and path probes on a hand-built world grid of 40 x 40 half-unit cells (x and z from -10
// to 10): a wall of code 100 in column 24 (x from 2 to 2.5) over rows 10 to 29 (z from -5 to 5),
// and an interface of priority 95 standing in cell (column 14, row 20), x from -3 to -2.5, z from 0
// to 0.5. The group's interface has priority 90 and passes a cell while 90 is greater.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "tests/world/groups/GroupsFixture.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroupLineProbes.h"

namespace kvr::test {
namespace {

void ExpectNear(const TAffineVector& a, const TAffineVector& b, float e = 1e-5f) {
  EXPECT_NEAR(a.X, b.X, e);
  EXPECT_NEAR(a.Z, b.Z, e);
}

// Heights of a test terrain from a function of the scene point.
class THillTerrain final : public TXWorldTerrainSource {
public:
  float GetHeight(int32_t, int32_t) const override { return 0; }
  int32_t GetHeightFieldWidth() const override { return 21; }
  int32_t GetHeightFieldHeight() const override { return 21; }
  int32_t GetTerrainRows() const override { return 20; }
  int32_t GetTerrainColumns() const override { return 20; }
  void GetTileBlockNames(int32_t, int32_t, std::string names[4]) const override {
    for (int i = 0; i < 4; ++i) names[i].clear();
  }
  int32_t GetAngleTag(float) const override { return 0; }
  bool IsAngleTag(int32_t) const override { return false; }
  int32_t GetTileTag(const std::string&) const override { return 0; }
  // Called with x and the negated scene z.
  float GetHeightAt(float x, float y) const override { return Height(x, -y); }
  float GetRampHeightAt(float x, float y) const override { return Height(x, -y); }
  float Height(float x, float) const { return Hill && std::fabs(x) < 1 ? 10.0f : 0.0f; }
  bool Hill = true;
};

// Another interface of priority 95 with a one-cell mask, standing in a cell of the world.
void StandPriority95(TXWorld& world, TXCollisionMask& mask, TXCollisionInterface& intf, int32_t column, int32_t row) {
  mask.SetItem(0, 0, 1);
  intf.SetWorld(&world);
  intf.SetMask(&mask);
  intf.SetPriority(95);
  intf.Options = coTest | coWrite;
  intf.Stand(column, row);
}

struct TProbeWorld {
  TXWorld World{40, 40};
  TXCollisionMask StandingMask{1, 1};
  TXCollisionInterface Standing;
  TGroupsWorld W;
  TXGroup* G;

  TProbeWorld() {
    for (int32_t row = 10; row < 30; ++row) World.SetCellCode(row, 24, 100);
    StandPriority95(World, StandingMask, Standing, 14, 20);
    W.Project.World = &World;
    G = W.NewGroup();
  }
  ~TProbeWorld() { Standing.Unstand(); }
  TXGroup* GroupAt(const TAffineVector& at, int32_t player = 0) { return W.GroupAt(at, player); }
};

TEST(GroupProbes, CheckDirectPathSamplesTheSegmentForTheGroupsInterface) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  const struct {
    const char* Name;
    TAffineVector From, To;
    float Step;
    bool Free;
  } cases[] = {
      {"a point on free ground", {0, 0, 0}, {0, 0, 0}, 1, true},
      {"a point on the wall", {2.2f, 0, 0}, {2.2f, 0, 0}, 1, false},
      {"a point on the standing interface", {-2.8f, 0, 0.2f}, {-2.8f, 0, 0.2f}, 1, false},
      {"into the wall", {0, 0, 0}, {5, 0, 0}, 0.5f, false},
      {"around the wall's end", {0, 0, 6}, {5, 0, 6}, 0.5f, true},
      // Behind the wall the line leaves the world: no obstacle was met.
      {"out of the world", {3, 0, 0}, {30, 0, 0}, 0.5f, true},
      // Only the midpoint (x = 2.5) is tested: its inner ends lie on the wall (2.4) and behind it.
      {"a short segment at its midpoint", {2.3f, 0, 0}, {2.7f, 0, 0}, 1, true},
      {"a short segment with a blocked midpoint", {1.8f, 0, 0}, {2.2f, 0, 0}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(g.CheckDirectPath(c.From, c.To, c.Step), c.Free);
  }
  // A higher priority passes the standing interface (95) but not the wall (100); it is restored.
  EXPECT_TRUE(g.CheckDirectPathWithPriority({-2.8f, 0, 0.2f}, {-2.8f, 0, 0.2f}, 1, 96));
  EXPECT_FALSE(g.CheckDirectPathWithPriority({0, 0, 0}, {5, 0, 0}, 0.5f, 96));
  EXPECT_EQ(g.CollisionInterface().Priority(), 90);
}

TEST(GroupProbes, TestLineFindsFreeGroundBehindAWall) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  TAffineVector p;
  // Inner ends 0.25 and 5.15, ten steps of 0.49: the sample at 2.21 is on the wall, 2.70 behind it.
  EXPECT_TRUE(g.TestLine({0.2f, 0, 0}, {5.2f, 0, 0}, 0.5f, p));
  ExpectNear(p, {2.7f, 0, 0});
  // The wall reaches the end: Point is the inner end.
  EXPECT_FALSE(g.TestLine({1, 0, 0}, {2.4f, 0, 0}, 0.5f, p));
  ExpectNear(p, {2.35f, 0, 0});
  EXPECT_TRUE(g.TestLine({0, 0, 6}, {5, 0, 6}, 0.5f, p));
  ExpectNear(p, {4.95f, 0, 6});
  // Shorter than half a step: the midpoint, free or not.
  EXPECT_TRUE(g.TestLine({2.3f, 0, 0}, {2.7f, 0, 0}, 1, p));
  ExpectNear(p, {2.5f, 0, 0});
  EXPECT_FALSE(g.TestLine({1.8f, 0, 0}, {2.2f, 0, 0}, 1, p));
  ExpectNear(p, {2, 0, 0});
  // From = To: the cell under From, Point = To.
  EXPECT_FALSE(g.TestLine({2.2f, 0, 1}, {2.2f, 0, 1}, 1, p));
  ExpectNear(p, {2.2f, 0, 1});
}

TEST(GroupProbes, WalkTowardsStopsBeforeTheFirstBlockedSample) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  TAffineVector p;
  g.WalkTowards({0, 0, 0}, {2, 0, 0}, p, 0.5f, 5);
  ExpectNear(p, {1.55f, 0, 0});
  g.WalkTowards({0, 0, 6}, {1, 0, 0}, p, 0.5f, 5);
  ExpectNear(p, {5.05f, 0, 6});
  // The first sample (a tenth of a step ahead) is on the wall.
  g.WalkTowards({1.96f, 0, 0}, {1, 0, 0}, p, 0.5f, 5);
  EXPECT_EQ(p, (TAffineVector{1.96f, 0, 0}));
  // A distance below half a step: the midpoint when free.
  g.WalkTowards({0, 0, 0}, {0, 0, 1}, p, 1, 0.2f);
  ExpectNear(p, {0, 0, 0.2f});
}

// The samples of a probe line as every probe defines them, walked one by one with IsCellFree.
struct TReferenceLine {
  TAffineVector S, E;
  int64_t Count = -1;
  TReferenceLine(const TAffineVector& s, const TAffineVector& e, float step) : S(s), E(e) {
    const double n = std::nearbyint(double(PlanarDistance(s, e)) / double(step));
    if (std::isfinite(n) && n >= 0 && n < double(INT32_MAX)) Count = int64_t(n);
  }
  TAffineVector At(int64_t k) const {
    const double t = double(float(double(k) / double(Count)));
    return {float(S.X + (double(E.X) - S.X) * t), float(S.Y + (double(E.Y) - S.Y) * t),
            float(S.Z + (double(E.Z) - S.Z) * t)};
  }
};

bool ReferenceCheckDirectPath(const TXCollisionInterface& intf, const TAffineVector& from, const TAffineVector& to,
                              float step) {
  const TXWorld& world = *intf.World();
  const TAffineVector d = AffineVectorScale(AffineUnitDifference(to, from), step / 10);
  const TReferenceLine line(AffineVectorAdd(from, d), AffineVectorSubtract(to, d), step);
  TXCellPoint previous{INT32_MIN, INT32_MIN};
  for (int64_t k = 0; k <= line.Count; ++k) {
    const TXCellPoint c = world.WorldToCell(line.At(k));
    if (!world.Contains(c.Y, c.X)) return true;
    if (c == previous) continue;
    previous = c;
    if (!intf.IsCellFree(c.X, c.Y)) return false;
  }
  return true;
}

TAffineVector ReferenceWalkTowards(const TXCollisionInterface& intf, const TAffineVector& from,
                                   const TAffineVector& dir, float step, float dist) {
  const TXWorld& world = *intf.World();
  const TAffineVector u = AffineVectorNormalize(dir);
  const TAffineVector s = AffineVectorAdd(from, AffineVectorScale(u, step / 10));
  const TReferenceLine line(s, AffineVectorAdd(s, AffineVectorScale(u, dist)), step);
  TAffineVector point = from;
  TXCellPoint previous{INT32_MIN, INT32_MIN};
  for (int64_t k = 0; k <= line.Count; ++k) {
    const TAffineVector sample = line.At(k);
    const TXCellPoint c = world.WorldToCell(sample);
    if (c != previous) {
      previous = c;
      if (!intf.IsCellFree(c.X, c.Y)) return point;
    }
    point = sample;
  }
  return point;
}

// A 70 x 90 grid whose edge cuts blocks, with walls, cells of codes 1, -5 and 60 and another
// interface standing; lines that cross blocks, run along block borders, leave the world or lie far
// outside it; and the interface settings of the group to test them with, some that free blocks pass
// and some they do not.
struct TScatteredWorld {
  TXWorld World{70, 90};
  TXCollisionMask Mask{1, 1};
  TXCollisionInterface Standing;
  TGroupsWorld W;
  TXGroup* G = nullptr;
  std::vector<std::pair<TAffineVector, TAffineVector>> Lines;
  struct TSetting {
    int32_t Priority;
    uint8_t Option;
  };
  static constexpr TSetting Settings[] = {
      {90, ctpoGreater}, {-10, ctpoGreater}, {0, ctpoLequal}, {0, ctpoNotEqual}, {90, ctpoAlways}};

  explicit TScatteredWorld(uint32_t seed = 5) {
    std::mt19937 rng(seed);
    const auto uniform = [&](float low, float high) {
      return std::uniform_real_distribution<float>(low, high)(rng);
    };
    const int32_t codes[] = {100, 100, 60, 1, -5};
    for (int32_t i = 0; i < 40; ++i) {
      const int32_t row = int32_t(rng() % 70), column = int32_t(rng() % 90), code = codes[rng() % 5];
      for (int32_t r = row; r < std::min(row + 1 + int32_t(rng() % 4), 70); ++r)
        for (int32_t c = column; c < std::min(column + 1 + int32_t(rng() % 6), 90); ++c) World.SetCellCode(r, c, code);
    }
    StandPriority95(World, Mask, Standing, 40, 33);
    W.Project.World = &World;
    G = W.NewGroup();
    // Random lines reaching past the world, and ones along the border x = -14.5 between block
    // columns 0 and 1 and the border z = -1.5 between block rows 1 and 2.
    for (int32_t i = 0; i < 600; ++i)
      Lines.push_back({{uniform(-26, 26), 0, uniform(-20, 20)}, {uniform(-26, 26), 0, uniform(-20, 20)}});
    for (float a : {-17.0f, -3.0f, 9.5f}) {
      Lines.push_back({{-14.5f, 0, a}, {-14.5f, 0, a + 12}});
      Lines.push_back({{a, 0, -1.5f}, {a + 13, 0, -1.5f}});
      Lines.push_back({{-14.5f, 0, a}, {-14.5f + 6, 0, a + 0.01f}});
    }
    // A line into the world from far outside it, and one out of it to beyond a billion cells.
    Lines.push_back({{-3e8f, 0, 0.2f}, {3, 0, 0.2f}});
    Lines.push_back({{1, 0, -7}, {1, 0, 6e8f}});
    Lines.push_back({{-40, 0, -30}, {40, 0, 30}});
  }
  ~TScatteredWorld() { Standing.Unstand(); }
  void Set(const TSetting& setting) {
    TXCollisionInterface& intf = G->CollisionInterface();
    intf.SetPriority(setting.Priority);
    intf.TestPriorityOption = setting.Option;
  }
};

// The line probes pass over the samples inside a 16 x 16 block that holds no obstacle when every
// cell of such a block is free for the interface. Their answers must stay those of testing every
// sample.
TEST(GroupProbes, LineProbesAnswerAsASampleBySampleWalk) {
  TScatteredWorld t;
  TXGroup& g = *t.G;
  const TXCollisionInterface& intf = g.CollisionInterface();
  ASSERT_EQ(intf.World(), &t.World);
  int32_t blocked = 0;
  for (const auto& setting : t.Settings) {
    t.Set(setting);
    for (const auto& [from, to] : t.Lines)
      for (float step : {0.5f, 0.3f, 1.0f}) {
        const bool want = ReferenceCheckDirectPath(intf, from, to, step);
        blocked += !want;
        ASSERT_EQ(g.CheckDirectPath(from, to, step), want)
            << setting.Priority << "/" << int(setting.Option) << " " << from.X << "," << from.Z << " to " << to.X
            << "," << to.Z << " step " << step;
        const TAffineVector dir = AffineVectorSubtract(to, from);
        const float dist = PlanarDistance(from, to);
        TAffineVector got;
        g.WalkTowards(from, dir, got, step, dist);
        ASSERT_EQ(got, ReferenceWalkTowards(intf, from, dir, step, dist))
            << setting.Priority << "/" << int(setting.Option) << " " << from.X << "," << from.Z << " to " << to.X
            << "," << to.Z << " step " << step;
      }
  }
  // The lines meet obstacles often enough for both answers to count.
  EXPECT_GT(blocked, 1000);
  EXPECT_LT(blocked, int32_t(std::size(t.Settings) * t.Lines.size() * 3) - 1000);
}

// A run of probes tests ranges of samples against the rectangle of their cells in block rows made
// once per run. Its answers must be the group's probes', bit for bit, on the same lines and
// settings, in short lines too (the probes of a corridor are half-width walks); a rectangle holds a
// blocked cell exactly when one of its cells is blocked; and a new run sees the grid as it is then.
TEST(GroupProbes, ARunOfProbesAnswersAsTheGroupsProbes) {
  TScatteredWorld t;
  TXGroup& g = *t.G;
  const TXCollisionInterface& intf = g.CollisionInterface();
  std::mt19937 rng(11);
  std::vector<std::pair<TAffineVector, TAffineVector>> lines = t.Lines;
  // Heights that are not numbers or infinite give lines without samples (or at their very ends).
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const float y : {nan, inf}) {
    lines.push_back({{1, y, 1}, {2, 0, 1.5f}});
    lines.push_back({{1, 0, 1}, {2, y, 1.5f}});
    lines.push_back({{1, y, 1}, {2, y, 1.5f}});
  }
  for (size_t i = 0; i < t.Lines.size(); ++i) {
    const TAffineVector from = t.Lines[i].first;
    const float a = std::uniform_real_distribution<float>(0, 6.3f)(rng);
    lines.push_back({from, {from.X + 3.5f * std::cos(a), 0, from.Z + 3.5f * std::sin(a)}});
  }
  TXGroupCellMasks masks;
  int32_t blocked = 0, walksCut = 0;
  for (const auto& setting : t.Settings) {
    t.Set(setting);
    TXGroupLineProbes probes(g, masks);
    for (const auto& [from, to] : lines)
      for (float step : {0.5f, 0.3f, 1.0f}) {
        const bool want = g.CheckDirectPath(from, to, step);
        blocked += !want;
        ASSERT_EQ(probes.CheckDirectPath(from, to, step), want)
            << setting.Priority << "/" << int(setting.Option) << " " << from.X << "," << from.Z << " to " << to.X
            << "," << to.Z << " step " << step;
        const TAffineVector dir = AffineVectorSubtract(to, from);
        const float dist = PlanarDistance(from, to);
        TAffineVector want2, got;
        g.WalkTowards(from, dir, want2, step, dist);
        probes.WalkTowards(from, dir, got, step, dist);
        walksCut += !(PlanarDistance(want2, from) + 2 * step > dist);
        ASSERT_EQ(std::memcmp(&got, &want2, sizeof got), 0) << setting.Priority << "/" << int(setting.Option) << " " << from.X << "," << from.Z
                              << " to " << to.X << "," << to.Z << " step " << step;
      }
    // Rectangles of every size up to three blocks, against the cells one by one.
    for (int32_t i = 0; i < 3000; ++i) {
      const int32_t r0 = int32_t(rng() % 70), c0 = int32_t(rng() % 90);
      const int32_t r1 = std::min(69, r0 + int32_t(rng() % 40)), c1 = std::min(89, c0 + int32_t(rng() % 40));
      bool any = false;
      for (int32_t r = r0; r <= r1 && !any; ++r)
        for (int32_t c = c0; c <= c1 && !any; ++c) any = !intf.IsCellFree(c, r);
      ASSERT_EQ(probes.AnyBlocked(r0, r1, c0, c1), any) << r0 << ".." << r1 << " x " << c0 << ".." << c1;
      ASSERT_EQ(probes.CellBlocked(c0, r0), !intf.IsCellFree(c0, r0));
    }
  }
  EXPECT_GT(blocked, 1000);
  EXPECT_GT(walksCut, 1000);
  // A wall across a walk made free, after a run that made the walk's blocks: the next run stops at it.
  t.Set(t.Settings[0]);
  for (int32_t r = 50; r < 70; ++r) t.World.SetCellCode(r, 45, 0);
  TAffineVector got;
  {
    TXGroupLineProbes probes(g, masks);
    probes.WalkTowards({0, 0, 10}, {0, 0, 1}, got, 0.5f, 6);
    EXPECT_FLOAT_EQ(got.Z, 16.05f);
  }
  for (int32_t c = 0; c < 90; ++c) t.World.SetCellCode(58, c, 100);
  TXGroupLineProbes probes(g, masks);
  probes.WalkTowards({0, 0, 10}, {0, 0, 1}, got, 0.5f, 6);
  EXPECT_FLOAT_EQ(got.Z, 11.05f);
  EXPECT_FALSE(probes.CheckDirectPath({0, 0, 10}, {0.5f, 0, 16}, 0.5f));
}

TEST(GroupProbes, UnusableStepsAnswerBlockedAtTheStart) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  const TAffineVector from{0, 0, 0}, to{0, 0, 3};
  for (float step : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(g.CheckDirectPath(from, to, step));
    TAffineVector p{9, 9, 9};
    EXPECT_FALSE(g.TestLine(from, to, step, p));
    EXPECT_EQ(p, from);
    p = {9, 9, 9};
    g.WalkTowards(from, to, p, step, 3);
    EXPECT_EQ(p, from);
  }
}

TEST(GroupProbes, TraceToPointMarchesCellByCell) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  TAffineVector p;
  EXPECT_EQ(g.TraceToPoint({0, 0, 0}, {1, 3, 1}, p), 0);
  EXPECT_EQ(p, (TAffineVector{1, 0, 1}));
  // Across free blocks and into the wall: the last free point lies just before it.
  EXPECT_EQ(g.TraceToPoint({-9, 0, 0.3f}, {9, 0, 0.3f}, p), 2);
  ExpectNear(p, {2, 0, 0.3f}, 1e-4f);
  // Past the wall's end and out of the world.
  EXPECT_EQ(g.TraceToPoint({0, 0, -8}, {15, 0, -7}, p), 1);
  // The last free point is on the world's edge (the edge block is not walked as a whole).
  EXPECT_NEAR(p.X, 10.0f, 1e-4);
  // A point to itself: the cell under it.
  EXPECT_EQ(g.TraceToPoint({0.3f, 0, 0.3f}, {0.3f, 0, 0.3f}, p), 0);
  EXPECT_EQ(p, (TAffineVector{0.3f, 0, 0.3f}));
  EXPECT_EQ(g.TraceToPoint({2.2f, 0, 0}, {2.2f, 0, 0}, p), 2);
  EXPECT_EQ(g.TraceToPoint({12, 0, 0}, {12, 0, 0}, p), 1);
  // A blocked cell with free neighbours on both axes lets the ray pass its corner.
  EXPECT_TRUE(g.IsCellPassable(14, 20));
  EXPECT_FALSE(g.IsCellPassable(24, 20));
}

TEST(GroupProbes, LinesToOtherGroups) {
  TProbeWorld t;
  t.W.Project.NewTime = 1;
  THillTerrain terrain;
  t.W.Project.Terrain = &terrain;
  TXGroup* a = t.GroupAt({-5, 0, 0.25f});
  TXGroup* b = t.GroupAt({5.5f, 0, 0.25f});
  TXGroup* c = t.GroupAt({-5, 0, 6});
  ExpectNear(a->CentralPosition, {-5, 0, 0.25f});
  EXPECT_FALSE(a->CheckLineToGroup(b, 0));
  EXPECT_FALSE(a->CheckLineToGroup(nullptr, 90));
  EXPECT_FALSE(a->CheckLineToGroup(b, 90));  // the wall
  EXPECT_TRUE(a->CheckLineToGroup(b, 101));
  EXPECT_FALSE(a->HasDirectPathToGroup(b));
  EXPECT_TRUE(a->HasDirectPathToGroup(c));
  // Over the hill at x from -1 to 1 no line of sight; priority 0 leaves the wall out.
  EXPECT_FALSE(a->IsDirectVisibleGroup(b, 0, 2));
  EXPECT_TRUE(a->IsDirectVisibleGroup(b, 0, 12));
  terrain.Hill = false;
  EXPECT_TRUE(a->IsDirectVisibleGroup(b, 0, 2));
  EXPECT_FALSE(a->IsDirectVisibleGroup(b, 1, 2));
  EXPECT_FALSE(a->IsDirectVisibleGroup(nullptr, 0, 2));
  // Closing in from B with steps of 1 stops before the sample on the wall (2.4); without the test
  // the point lies MaxDist from B.
  TAffineVector p;
  a->ComeToGroup(b, p, 20);
  ExpectNear(p, {3.4f, 0, 0.25f});
  a->ComeToGroupNoTest(b, p, 20);
  ExpectNear(p, {-14.5f, 0, 0.25f});
  // Evading walks straight away from C.
  a->EvadeFromGroup(c, p, 3);
  ExpectNear(p, {-5, 0, -2.85f});
  // Moving along +X for 2 x 1.5 stops before the standing interface (sample -2.9).
  a->MovePositionAlong({1, 0, 0}, p, 2, 1.5f);
  ExpectNear(p, {-3.9f, 0, 0.25f});
}

TEST(GroupProbes, RetreatVectorPushedAwayByTheNearEnemies) {
  TProbeWorld t;
  t.W.Project.NewTime = 1;
  t.W.P(0)->AddEnemy(t.W.P(1));
  TXGroup* me = t.GroupAt({-5, 0, 0});
  me->CentralDirection = {1, 0, 0};
  TAffineVector p;
  // No records: straight back against the central direction.
  me->GetRetreatVector(p, 50, 3);
  ExpectNear(p, {-8, 0, 0});
  TXGroup* ignored = t.GroupAt({-2, 0, 0}, 1);
  ignored->TagControl = 8;
  me->CalcEnemyGroupData(100);
  ASSERT_EQ(me->GetEnemyGroupDataCount(), 1);
  me->CentralDirection = {1, 0, 0};
  me->GetRetreatVector(p, 50, 3);
  ExpectNear(p, {-8, 0, 0});
  // An enemy to the north pushes the group south.
  t.GroupAt({-5, 0, 4}, 1);
  t.W.Project.NewTime = 2;
  me->CalcEnemyGroupData(100);
  ASSERT_EQ(me->GetEnemyGroupDataCount(), 2);
  me->GetRetreatVector(p, 50, 3);
  ExpectNear(p, {-5, 0, -3});
  // Beyond the radius it does not count, and once freed it does not count either.
  me->GetRetreatVector(p, 1, 3);
  EXPECT_NEAR(p.X, -5 - 3 * me->CentralDirection.X, 1e-5);
  delete me->GetEnemyGroupDataGroup(1);
  me->GetRetreatVector(p, 50, 3);
  EXPECT_NEAR(p.X, -5 - 3 * me->CentralDirection.X, 1e-5);
  EXPECT_NEAR(p.Z, -3 * me->CentralDirection.Z, 1e-5);
}

TEST(GroupProbes, RetreatAroundAnObstacleTakesTheWalkThatGetsFarthest) {
  TProbeWorld t;
  t.W.Project.NewTime = 1;
  // Backwards (towards +X) runs into the wall after 1.75; turned by a quarter of pi towards -Z it
  // does too, towards +Z it passes the wall's end (z = 5) and walks the whole distance.
  TXGroup* me = t.GroupAt({0.25f, 0, 4.25f});
  me->CentralDirection = {-1, 0, 0};
  TAffineVector p;
  me->GetRetreatVector(p, 50, 4);
  EXPECT_GT(PlanarDistance(p, me->CentralPosition), 3.0f);
  EXPECT_GT(p.Z, 5.0f);
}

TEST(GroupProbes, TrackNodeRoutesSmoothWithTheGroupsMoveTest) {
  TProbeWorld t;
  TXGroup& g = *t.G;
  EXPECT_EQ(g.GroupPathFinder(), &g.CollisionInterface().Path());
  std::vector<TAffineVector> free = {{-5, 0, 0}, {-4, 0, 2}, {-5, 0, 4}};
  TXTrackNodeList::SmoothForGroup(g, free);
  EXPECT_EQ(free.size(), 2u);
  std::vector<TAffineVector> walled = {{0, 0, 0}, {1, 0, -7}, {5, 0, 0}};
  TXTrackNodeList::SmoothForGroup(g, walled);
  EXPECT_EQ(walled.size(), 3u);
  ExpectNear(g.GroupMoveTest({0, 0, 0}, {5, 0, 0}), {1.55f, 0, 0}, 0.5f);
}

}  // namespace
}  // namespace kvr::test
