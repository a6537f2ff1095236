// Group geometry: the fast measurement from the formation's corner slots, the footprint, the
// headings, distances between footprints and the overlap of placed groups.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/groups/GroupsFixture.h"

namespace kvr::test {
namespace {

void ExpectNear(const TAffineVector& a, const TAffineVector& b, float e = 1e-5f) {
  EXPECT_NEAR(a.X, b.X, e);
  EXPECT_NEAR(a.Y, b.Y, e);
  EXPECT_NEAR(a.Z, b.Z, e);
}

// A group whose members stand at the given points and sit in the given slots ("row,column") of an
// empty rows x columns grid; a member without a slot stands outside the grid.
struct TSlotCase {
  const char* Name;
  int32_t Rows, Cols;
  std::vector<TAffineVector> At;
  std::vector<std::pair<int32_t, int32_t>> Slots;
  TAffineVector Centre;
};

TXGroup* PlacedGroup(TGroupsWorld& w, const TSlotCase& c) {
  TXGroup* g = w.NewGroup();
  for (size_t i = 0; i < c.At.size(); ++i) g->AddGameObject(w.Object(w.P(), w.Plain.Set, int32_t(i) + 1, c.At[i]));
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.Initialize(c.Rows, c.Cols);
  for (size_t i = 0; i < c.Slots.size(); ++i)
    if (c.Slots[i].first >= 0) grid.GridMapDirect()[size_t(c.Slots[i].first)][size_t(c.Slots[i].second)] = g->GetGameObject(int32_t(i));
  return g;
}

TEST(GroupGeometry, TheCornerScansFindTheFormationsOutermostMembers) {
  const std::vector<TSlotCase> cases = {
      {"one row, one member", 1, 3, {{3, 0, 4}}, {{0, 1}}, {3, 0, 4}},
      // Row 1's scans that move to higher rows find nothing; those moving to lower rows reach
      // row 0 and find its two outer members (the middle one is not a corner).
      {"members only in row 0", 3, 3, {{0, 0, 0}, {9, 0, 50}, {4, 0, 0}}, {{0, 0}, {0, 1}, {0, 2}}, {2, 0, 0}},
      // From 4 rows on the scans start in rows 1 and R - 2: only those moving down reach row 3.
      {"members only in the last row", 4, 3, {{0, 0, 2}, {9, 0, 50}, {6, 0, 2}}, {{3, 0}, {3, 1}, {3, 2}}, {3, 0, 2}},
      // Three corners (the fourth scan repeats one): the middle of the longest side.
      {"three corners", 2, 2, {{0, 0, 0}, {4, 0, 0}, {0, 0, 3}}, {{0, 0}, {0, 1}, {1, 0}}, {2, 0, 1.5f}},
      {"four corners", 2, 2, {{0, 0, 0}, {4, 0, 0}, {0, 0, 2}, {4, 0, 2}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {2, 0, 1}},
      // Nobody in the slot map: the mean of all members.
      {"empty slot map", 2, 2, {{0, 0, 0}, {3, 0, 6}}, {{-1, 0}, {-1, 0}}, {1.5f, 0, 3}},
  };
  for (const TSlotCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGroupsWorld w;
    w.Project.NewTime = 1;
    TXGroup* g = PlacedGroup(w, c);
    g->UpdatePosition();
    ExpectNear(g->CentralPosition, c.Centre);
    EXPECT_EQ(g->CentralPositionTime, 1);
  }
}

TEST(GroupGeometry, MeasuresOncePerGameTimeUntilReset) {
  TGroupsWorld w;
  w.Project.NewTime = 2;
  TXGroup* g = PlacedGroup(w, {"", 1, 2, {{0, 0, 0}, {2, 0, 0}}, {{0, 0}, {0, 1}}, {}});
  g->UpdatePosition();
  ExpectNear(g->CentralPosition, {1, 0, 0});
  g->GetGameObject(1)->SetPositionDirect({6, 0, 0});
  g->UpdatePosition();
  ExpectNear(g->CentralPosition, {1, 0, 0});
  g->ResetCentralPositionTime();
  g->UpdatePosition();
  ExpectNear(g->CentralPosition, {3, 0, 0});
  // A grid without placed members is not measured at all.
  TXGroup* empty = w.NewGroup();
  empty->CentralPosition = {5, 5, 5};
  empty->UpdatePosition();
  EXPECT_EQ(empty->CentralPosition, (TAffineVector{5, 5, 5}));
}

TEST(GroupGeometry, DirectionFollowsThePathsAndFallsBackWhenFacingsCancel) {
  TGroupsWorld w;
  w.Project.NewTime = 1;
  TXGroup* g = PlacedGroup(w, {"", 1, 2, {{0, 0, 0}, {2, 0, 0}}, {{0, 0}, {0, 1}}, {}});
  g->Direction = {0, 0, -1};
  // Standing members facing opposite ways.
  for (int32_t i = 0; i < 2; ++i) {
    TXGameObject* m = g->GetGameObject(i);
    m->Direction()->SetVector(0, 1, 0);
    m->Up()->SetVector(0, 0, 1);
    m->VirtualAxesChanged = true;
  }
  g->GetGameObject(1)->RollBy(180);
  g->GetGameObject(1)->VirtualAxesChanged = true;
  const TAffineVector f0 = g->GetGameObject(0)->GetTransformedVirtualDirection();
  const TAffineVector f1 = g->GetGameObject(1)->GetTransformedVirtualDirection();
  ASSERT_NEAR(f0.X + f1.X, 0, 1e-5);
  ASSERT_NEAR(f0.Z + f1.Z, 0, 1e-5);
  g->UpdatePosition();
  EXPECT_EQ(g->CentralDirection, g->Direction);
  g->CalcCentralPositionAndDirection();
  EXPECT_EQ(g->CentralDirection, g->Direction);
  // A member walking a path of its own: the current segment (from where it stands for point 0).
  for (int32_t i = 0; i < 2; ++i) {
    TXTrackPoint* tp = g->GetGameObject(i)->EnsureOwnTrackPoint();
    tp->AddPoint({0, 0, 10});
    tp->AddPoint({0, 0, 20});
    tp->SetMovementMode(mmDoTrackOnce);
  }
  g->ResetCentralPositionTime();
  w.Project.NewTime = 2;
  g->UpdatePosition();
  const TAffineVector d0 = AffineVectorNormalize({0, 0, 10});
  const TAffineVector d1 = AffineVectorNormalize({-2, 0, 10});
  ExpectNear(g->CentralDirection, AffineVectorNormalize({d0.X + d1.X, 0, d0.Z + d1.Z}));
}

// Six members in a line of three columns and two rows, measured at the origin facing +Z.
TXGroup* LineGroup(TGroupsWorld& w, float minX = 0.5f, float minY = 0.5f) {
  TXGroup* g = w.GroupOf(6);
  g->SetMinX(minX);
  g->SetMinY(minY);
  g->GameObjectsGrid().Rebuild(gfLine, 3);
  g->CentralPosition = {0, 0, 0};
  g->CentralDirection = {0, 0, 1};
  g->Direction = {0, 0, 1};
  return g;
}

TEST(GroupGeometry, FootprintOfTheMeasuredAndTheSetPlace) {
  TGroupsWorld w;
  TXGroup* g = LineGroup(w);
  const TXGameObjectsGrid& grid = g->GameObjectsGrid();
  ASSERT_EQ(grid.UsedLeftColIndex(), 0);
  ASSERT_EQ(grid.UsedRightColIndex(), 2);
  ASSERT_EQ(grid.UsedTopRowIndex() + grid.UsedBottomRowIndex(), 1);
  // Half depth 0.5 slots of 0.5, half width 1 slot of 0.5; the left side lies at +X facing +Z.
  ExpectNear(g->GetFrontCenter(), {0, 0, 0.25f});
  ExpectNear(g->GetBackCenter(), {0, 0, -0.25f});
  ExpectNear(g->GetFirstColCenter(), {-0.5f, 0, 0});
  ExpectNear(g->GetLastColCenter(), {0.5f, 0, 0});
  ExpectNear(g->GetTopLeft(), {0.5f, 0, 0.25f});
  ExpectNear(g->GetTopRight(), {-0.5f, 0, 0.25f});
  ExpectNear(g->GetBottomLeft(), {0.5f, 0, -0.25f});
  ExpectNear(g->GetBottomRight(), {-0.5f, 0, -0.25f});
  EXPECT_FLOAT_EQ(g->GetAbsoluteWidth(), 1.5f);
  EXPECT_FLOAT_EQ(g->GetAbsoluteHeight(), 1.0f);
  EXPECT_NEAR(g->GetRadius(), std::sqrt(0.5 * 0.5 + 0.25 * 0.25), 1e-6);
  // Standing members use the set Direction for the measured corners; the formation corners always
  // use Position and Direction.
  g->Direction = {1, 0, 0};
  g->Position = {10, 0, 0};
  ExpectNear(g->GetTopLeft(), {0.25f, 0, -0.5f});
  ExpectNear(g->GetFormationTopLeft(), {10.25f, 0, -0.5f});
  ExpectNear(g->GetFormationBottomRight(), {9.75f, 0, 0.5f});
  // The start of a track: the front centre, or the last waypoint when adding to the queue.
  TAffineVector start;
  g->GetTrackStartPoint(false, start);
  ExpectNear(start, {0, 0, 0.25f});
  g->GetTrackStartPoint(true, start);
  EXPECT_EQ(start, g->Position);
  g->StretchTargetPosition = {3, 0, 4};
  g->AddWaypoint();
  g->GetTrackStartPoint(true, start);
  EXPECT_EQ(start, (TAffineVector{3, 0, 4}));
}

TEST(GroupGeometry, Headings) {
  TGroupsWorld w;
  TXGroup* g = w.NewGroup();
  const struct {
    TAffineVector Dir;
    float Heading;
  } cases[] = {{{0, 0, -1}, 0}, {{-1, 0, 0}, 90}, {{0, 0, 1}, 180}, {{1, 0, 0}, 270}, {{-1, 0, -1}, 45}};
  for (const auto& c : cases) {
    g->Direction = c.Dir;
    g->CentralDirection = c.Dir;
    EXPECT_NEAR(g->GetAngleViaDirection(), c.Heading, 1e-4) << c.Dir.X << "," << c.Dir.Z;
    EXPECT_NEAR(g->GetAngleViaCentralDirection(), c.Heading, 1e-4);
    EXPECT_NEAR(g->GetInvertAngleViaDirection(), std::fmod(c.Heading + 180, 360), 1e-4);
  }
  TXGroup* other = w.NewGroup();
  g->CentralPosition = {0, 0, 0};
  other->CentralPosition = {-5, 0, 0};
  EXPECT_NEAR(g->GetAngleToGroup(other), 90, 1e-4);
}

TEST(GroupGeometry, FootprintDistances) {
  TGroupsWorld w;
  TXGroup* a = LineGroup(w, 1, 1);  // x from -1 to 1, z from -0.5 to 0.5
  TXGroup* b = w.GroupOf(6, nullptr, 10);
  b->SetMinX(1);
  b->SetMinY(1);
  b->GameObjectsGrid().Rebuild(gfLine, 3);
  b->CentralDirection = {0, 0, 1};
  b->Direction = {0, 0, 1};
  const struct {
    TAffineVector At;
    float Distance;
  } cases[] = {{{0.5f, 0, 0.5f}, 0}, {{2, 0, 0}, 0}, {{5, 0, 0}, 3}, {{0, 0, 4}, 3}};
  for (const auto& c : cases) {
    b->CentralPosition = c.At;
    EXPECT_NEAR(a->GetDistance(b), c.Distance, 1e-5) << c.At.X << "," << c.At.Z;
    EXPECT_NEAR(a->GetFastDistance(b), PlanarDistance(c.At, {0, 0, 0}), 1e-5);
  }
  a->Position = {0, 0, 0};
  b->Position = {7, 0, 0};
  b->Direction = {0, 0, 1};
  EXPECT_NEAR(a->GetFormationDistance(b), 5, 1e-5);
}

TEST(GroupGeometry, RingRadius) {
  const struct {
    int32_t Members;
    float MinX, MinY, Radius;
  } cases[] = {
      {1, 1, 1, 1},       // k stays 1
      {6, 1, 1, 2},       // 4 wanted, the second ring holds 12
      {20, 1, 1, 3},      // 18 wanted: 12 + 18
      {6, 2, 0.5f, 1.5f},  // rings of 3 and 4 (Trunc of 2 pi 0.5 k / 2)
      // Spacings that cannot hold a ring stay at one ring.
      {6, 0, 1, 1},
      {6, -1, 1, 1},
      {6, 1, 0, 0},
      // Rings below 160 are too small for a slot (2 pi 0.01 k / 10 < 1); rings 160 to 163 hold one
      // each for the 4 wanted.
      {6, 10, 0.01f, 1.63f},
  };
  for (const auto& c : cases) {
    TGroupsWorld w;
    TXGroup* g = w.GroupOf(c.Members);
    g->SetMinX(c.MinX);
    g->SetMinY(c.MinY);
    EXPECT_FLOAT_EQ(g->GetCircleRadius(), c.Radius) << c.Members << " " << c.MinX << " " << c.MinY;
  }
  // A spacing ratio that no count of rings reached one at a time: the first ring holding a slot
  // is ring 1e60 / (2 pi).
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(3);
  g->SetMinX(1e30f);
  g->SetMinY(1e-30f);
  EXPECT_NEAR(g->GetCircleRadius() / 1.5915494e29f, 1, 1e-5);
}

TEST(GroupGeometry, IntersectsRectanglesAndRings) {
  TGroupsWorld w;
  // A: 3 columns x 2 rows of 1 placed at the origin facing +Z: x from -1.5 to 1.5, z from -2 to 0.
  TXGroup* a = LineGroup(w, 1, 1);
  a->IntersectionKoef = 1;
  TXGroup* b = w.GroupOf(6, nullptr, 10);
  b->SetMinX(1);
  b->SetMinY(1);
  b->GameObjectsGrid().Rebuild(gfLine, 3);
  b->IntersectionKoef = 1;
  TXGroup* ring = w.GroupOf(1, nullptr, 20);  // radius MinY = 1
  ring->SetMinY(1);
  ring->CircularBuilded = true;
  ring->IntersectionKoef = 1;
  TXGroup* ring2 = w.GroupOf(1, nullptr, 30);
  ring2->SetMinY(1);
  ring2->CircularBuilded = true;
  ring2->IntersectionKoef = 1;
  const TAffineVector z{0, 0, 1}, o{0, 0, 0};
  const struct {
    const char* Name;
    TXGroup* Other;
    TAffineVector At;
    float Koef;
    bool Overlap;
  } cases[] = {
      {"rectangles apart", b, {4, 0, 0}, 1, false},
      {"rectangles touching", b, {3, 0, 0}, 1, true},
      {"rectangles touching, shrunk", b, {3, 0, 0}, 0.8f, false},
      {"rectangles overlapping", b, {1, 0, -1}, 1, true},
      {"ring near an edge", ring, {2, 0, -1}, 1, true},
      {"ring away from the edges", ring, {3, 0, -1}, 1, false},
      {"ring inside", ring, {0, 0, -1}, 1, true},
      {"ring shrunk away", ring, {2.2f, 0, -1}, 0.5f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    a->IntersectionKoef = c.Koef;
    c.Other->IntersectionKoef = c.Koef;
    EXPECT_EQ(a->Intersects(o, z, c.Other, c.At, z), c.Overlap);
    EXPECT_EQ(c.Other->Intersects(c.At, z, a, o, z), c.Overlap);
  }
  // Two rings overlap while their centres are closer than the radii together.
  ring->IntersectionKoef = 1;
  EXPECT_TRUE(ring->Intersects(o, z, ring2, {1.9f, 0, 0}, z));
  EXPECT_FALSE(ring->Intersects(o, z, ring2, {2, 0, 0}, z));
}

}  // namespace
}  // namespace kvr::test
