// Armies: naming and renumbering, clustering of own and enemy groups by reach, the rectangles in
// both modes against hand-computed corners, distances, directions and quarters, the recalculation
// tests and the army stream. One-member groups facing +Z have their front centre at the member.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XStateMachineStack.h"
#include "tests/world/groups/GroupsFixture.h"
#include "world/players/XArmies.h"

namespace kvr::test {
namespace {

void ExpectNear(const TAffineVector& a, const TAffineVector& b, float e = 1e-4f) {
  EXPECT_NEAR(a.X, b.X, e);
  EXPECT_NEAR(a.Y, b.Y, e);
  EXPECT_NEAR(a.Z, b.Z, e);
}

// Player 0 with player 1 as its enemy, at game time 1 (measurements are stamped with it).
struct TArmyWorld {
  TGroupsWorld W;
  TArmyWorld() {
    W.P(0)->AddEnemy(W.P(1));
    W.Project.NewTime = 1;
  }
  TXArmies& Own(int32_t player = 0) { return W.P(player)->Armies(); }
  TXGroup* At(float x, float z, int32_t player = 0) { return W.GroupAt(TAffineVector{x, 0, z}, player); }
  // An army of the player's own list holding new groups at the points.
  TXArmy* ArmyOf(const std::vector<TAffineVector>& at, int32_t player = 0) {
    TXArmy* army = Own(player).AddArmy();
    for (const TAffineVector& p : at) army->AddGroup(At(p.X, p.Z, player));
    return army;
  }
};

TEST(Armies, NamesFollowTheCountAndDeletingRenumbersTheGroups) {
  TArmyWorld t;
  TXArmies& list = t.Own();
  TXArmy* first = t.ArmyOf({{0, 0, 0}});
  EXPECT_EQ(first->Name, "army1");
  t.Own().DeleteArmy(0);
  EXPECT_EQ(list.AddArmy()->Name, "army1");
  list.Clear();

  TXArmy* a = t.ArmyOf({{0, 0, 0}});
  TXArmy* b = t.ArmyOf({{20, 0, 0}});
  TXArmy* c = t.ArmyOf({{40, 0, 0}});
  (void)b;
  list.CalcGroupsInArmies();  // every group gets its army's index
  ASSERT_EQ(list.Count(), 3);
  a = list.GetArmy(0);
  c = list.GetArmy(2);
  TXGroup* deleted = list.GetGroup(1, 0);
  TXGroup* moved = c->GetGroup(0);
  EXPECT_EQ(moved->ArmyIndex, 2);
  list.DeleteArmy(1);
  // The deleted army's group names no army; the last army's group follows its army down.
  EXPECT_EQ(deleted->ArmyIndex, -1);
  EXPECT_EQ(moved->ArmyIndex, 1);
  EXPECT_EQ(a->GetGroup(0)->ArmyIndex, 0);
  EXPECT_EQ(list.IndexOfName("ARMY3"), 1);
  // Invalid indices.
  EXPECT_EQ(list.GetArmy(5), nullptr);
  EXPECT_EQ(list.GroupCount(-1), 0);
  EXPECT_EQ(list.GetGroup(0, 3), nullptr);
  EXPECT_EQ(list.DistanceToPoint(9, 0, 0), -1);
  EXPECT_EQ(list.DistanceToArmy(0, nullptr, 0), -1);
}

struct TClusterCase {
  const char* Name;
  std::vector<float> Xs;
  // The army index of each group after clustering.
  std::vector<int32_t> Armies;
};

TEST(Armies, ClusteringJoinsGroupsWithinTheGrowingReach) {
  const std::vector<TClusterCase> cases = {
      {"5 apart share an army", {0, 5}, {0, 0}},
      {"9 apart are two armies", {0, 9}, {0, 1}},
      {"a chain of closer groups links them", {0, 6, 12}, {0, 0, 0}},
      {"the reach grows with the diameter", {0, 7, 14, 21, 28, 35, 42, 49, 58.5f}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a small cluster keeps the base reach", {0, 7, 16}, {0, 0, 1}},
  };
  for (const TClusterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TArmyWorld t;
    std::vector<TXGroup*> groups;
    for (float x : c.Xs) groups.push_back(t.At(x, 0));
    t.Own().CalcGroupsInArmies();
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i]->ArmyIndex, c.Armies[i]) << "group " << i;
      EXPECT_EQ(groups[i]->Tag, -2);
    }
    EXPECT_EQ(t.Own().Count(), c.Armies.back() + 1);
  }
}

TEST(Armies, GroupsThatJoinNoArmy) {
  TArmyWorld t;
  TXGroup* control = t.At(0, 0);
  control->TagControl = 8;
  TXGroup* empty = t.W.NewGroup();
  TXGroup* plain = t.At(1, 0);
  t.Own().CalcGroupsInArmies();
  EXPECT_EQ(control->ArmyIndex, -1);
  EXPECT_EQ(empty->ArmyIndex, -1);
  EXPECT_EQ(control->Tag, -2);
  EXPECT_EQ(empty->Tag, -2);
  EXPECT_EQ(plain->ArmyIndex, 0);
  EXPECT_EQ(t.Own().Count(), 1);
}

TEST(Armies, EnemyClusteringUsesWhatTheFirstGroupSees) {
  TArmyWorld t;
  t.At(0, 0);
  TXGroup* e1 = t.At(0, 20, 1);
  TXGroup* e2 = t.At(5, 20, 1);
  TXGroup* e3 = t.At(40, 20, 1);
  TXArmies& enemies = t.W.P(0)->EnemyArmies();
  enemies.CalcEnemyGroupsInArmies();
  ASSERT_EQ(enemies.Count(), 2);
  EXPECT_EQ(enemies.GroupCount(0), 2);
  EXPECT_EQ(enemies.GetGroup(1, 0), e3);
  // The enemy's own indices are not touched.
  for (TXGroup* g : {e1, e2, e3}) EXPECT_EQ(g->ArmyIndex, -1);
  EXPECT_EQ(t.Own().Count(), 0);
}

TEST(Armies, RectangleAlongTheMeanDirection) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}, {4, 0, 1}, {2, 0, 3}});
  TXArmy* army = t.Own().CalcRectangle(0, true);
  ASSERT_NE(army, nullptr);
  // Rear (0,0) and front (2,3) along +Z, leftmost (0,0) and rightmost (4,1) across it; the edge
  // facing +Z becomes the front edge.
  ExpectNear(army->Corners[0], {0, 0, 3});
  ExpectNear(army->Corners[1], {4, 0, 3});
  ExpectNear(army->Corners[2], {4, 0, 0});
  ExpectNear(army->Corners[3], {0, 0, 0});
  ExpectNear(army->Direction, {0, 0, 1});
  ExpectNear(army->FrontCenter, {2, 0, 3});
}

TEST(Armies, SmallestAreaRectangleOfTheHull) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}, {6, 0, 0}, {3, 0, 1}});
  TXArmy* army = t.Own().CalcRectangle(0, false);
  // The long base gives area 6; the two slanted edges 10.8 each.
  ExpectNear(army->Corners[0], {0, 0, 1});
  ExpectNear(army->Corners[1], {6, 0, 1});
  ExpectNear(army->Corners[2], {6, 0, 0});
  ExpectNear(army->Corners[3], {0, 0, 0});
  ExpectNear(army->Direction, {0, 0, 1});
  ExpectNear(army->FrontCenter, {3, 0, 1});
}

TEST(Armies, FewGroupsAndCoincidingFrontCentres) {
  TArmyWorld t;
  // One group: a point rectangle facing where the group faces.
  TXArmy* one = t.ArmyOf({{2, 0, 3}});
  t.Own().CalcRectangle(0, false);
  for (const TAffineVector& c : one->Corners) ExpectNear(c, {2, 0, 3});
  ExpectNear(one->Direction, {0, 0, 1});
  // A group facing nowhere gives (1, 0, 0).
  one->GetGroup(0)->Direction = {0, 0, 0};
  t.Own().CalcRectangle(0, false);
  ExpectNear(one->Direction, {1, 0, 0});

  // Two groups: a degenerate rectangle; the edge whose normal matches +Z best is the front.
  TXArmy* two = t.ArmyOf({{0, 0, 0}, {4, 0, 0}});
  t.Own().CalcRectangle(1, true);
  ExpectNear(two->Direction, {0, 0, 1});
  ExpectNear(two->FrontCenter, {2, 0, 0});

  // Coinciding front centres count once, but every group stays in the army.
  TXArmy* same = t.ArmyOf({{1, 0, 1}, {1, 0, 1}, {5, 0, 1}});
  t.Own().CalcRectangle(2, true);
  EXPECT_EQ(same->GroupCount(), 3);
  ExpectNear(same->FrontCenter, {3, 0, 1});
  // A group that lost its members leaves the army.
  t.W.Groups().GetGroup(t.W.Groups().IndexOfGroup(same->GetGroup(2)))->ClearGameObjects();
  t.Own().CalcRectangle(2, true);
  EXPECT_EQ(same->GroupCount(), 2);
}

TEST(Armies, DistancesAndDirectionsBetweenRectangles) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}, {6, 0, 0}, {3, 0, 1}});
  t.ArmyOf({{0, 0, 20}, {6, 0, 20}, {3, 0, 21}});
  TXArmies& list = t.Own();
  float dist = -5;
  TAffineVector dir{9, 9, 9};
  list.DistAndDirToArmy(0, t.W.P(0), 1, dist, dir);
  // From the front centre (3, 1) towards the other army's position: the other's rear edge at z 20.
  EXPECT_NEAR(dist, 19, 1e-4f);
  ExpectNear(dir, {0, 0, 1}, 1e-2f);
  EXPECT_NEAR(list.DistanceToArmy(0, t.W.P(0), 1), 19, 1e-4f);
  EXPECT_NEAR(list.DistanceToPoint(0, 3, 5), 4, 1e-4f);
  EXPECT_EQ(list.DistanceToPoint(0, 3, 0.5f), 0);
  EXPECT_NEAR(list.FrontCenterDistToArmy(0, t.W.P(0), 1), std::hypot(0.0, 20 + 1.0 / 3 - 1), 1e-3);
  // A point inside the other rectangle: (1, 0, 0) and 0.
  list.GetArmy(0)->StretchPos = {3, 0, 20.5f};
  list.StretchPosDistAndDirToArmy(0, t.W.P(0), 1, dist, dir);
  EXPECT_EQ(dist, 0);
  ExpectNear(dir, {1, 0, 0});
  // Missing armies leave the outputs alone.
  dist = 7;
  list.DistAndDirToArmy(0, t.W.P(0), 5, dist, dir);
  list.DistAndDirToEnemyArmy(0, 0, dist, dir);
  EXPECT_EQ(dist, 7);
  EXPECT_FALSE(list.DirectPathToArmy(0, t.W.P(0), 5));
}

TEST(Armies, QuartersSeenFromTheArmysFacing) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}, {6, 0, 0}, {3, 0, 1}});
  TXArmies& list = t.Own();
  list.CalcRectangle(0, false);
  EXPECT_EQ(list.RelativeQuarterToGroup(0, t.At(3, 20), 45), rqFront);
  EXPECT_EQ(list.RelativeQuarterToGroup(0, t.At(3, -20), 45), rqBack);
  // Across the facing: (1, 0, 0) turned from +Z is the right.
  EXPECT_EQ(list.RelativeQuarterToGroup(0, t.At(40, 0.3f), 45), rqRight);
  EXPECT_EQ(list.RelativeQuarterToGroup(0, t.At(-40, 0.3f), 45), rqLeft);
  // A missing army: rqFront for another own army, rqBack for the other forms.
  EXPECT_EQ(list.RelativeQuarterToArmy(t.W.P(0), 0, 4, 45), rqFront);
  EXPECT_EQ(list.RelativeQuarterToGroup(3, t.At(0, 0), 45), rqBack);
  EXPECT_EQ(list.RelativeQuarterToEnemyArmy(0, 0, 45), rqBack);
}

TEST(Armies, RecalculationTests) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}, {2, 0, 0}, {1, 0, 1}});
  t.ArmyOf({{0, 0, 30}, {2, 0, 30}, {1, 0, 31}});
  TXArmies& list = t.Own();
  list.CalcRectangles(false);
  list.SaveCurrentRectangles();
  EXPECT_FALSE(list.ArmiesTooClose());
  EXPECT_FALSE(list.RectanglesGrew());
  EXPECT_FALSE(list.CalcNeeded());
  // Twice as wide: the area grew by more than 1.5.
  TQuadCorners wide = {{0, 0, 1}, {4, 0, 1}, {4, 0, 0}, {0, 0, 0}};
  SetArmyCorners(*list.GetArmy(0), wide);
  EXPECT_TRUE(list.RectanglesGrew());
  list.SaveCurrentRectangles();
  EXPECT_FALSE(list.RectanglesGrew());
  // Closer than InitialArmyDist.
  TQuadCorners near = {{0, 0, 6}, {4, 0, 6}, {4, 0, 5}, {0, 0, 5}};
  SetArmyCorners(*list.GetArmy(1), near);
  EXPECT_TRUE(list.ArmiesTooClose());
  EXPECT_TRUE(list.CalcNeeded());
}

TEST(Armies, AFreedGroupLeavesItsArmy) {
  TArmyWorld t;
  TXArmy* army = t.ArmyOf({{0, 0, 0}, {4, 0, 0}});
  delete army->GetGroup(0);
  EXPECT_EQ(army->GroupCount(), 1);
  TAffineVector at;
  army->GetArmyPosition(at);
  ExpectNear(at, {4, 0, 0});
}

TEST(Armies, MergingMovesTheArmiesAndRenumbers) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}});
  t.ArmyOf({{20, 0, 0}});
  t.ArmyOf({{0, 0, 40}}, 1);
  t.Own().CalcGroupsInArmies();
  t.Own(1).CalcGroupsInArmies();
  t.W.P(0)->MergeInto(t.W.P(1));
  TXArmies& target = t.Own(1);
  ASSERT_EQ(target.Count(), 3);
  EXPECT_EQ(t.Own().Count(), 0);
  for (int32_t i = 0; i < target.Count(); ++i) EXPECT_EQ(target.GetGroup(i, 0)->ArmyIndex, i);
}

TEST(ArmyStream, RoundTripAndUnknownGroupNames) {
  TArmyWorld t;
  TXArmy* army = t.ArmyOf({{0, 0, 0}, {6, 0, 0}, {3, 0, 1}});
  army->GetGroup(0)->Name = "Left";
  army->GetGroup(1)->Name = "Right";
  army->GetGroup(2)->Name = "Middle";
  army->Values().SetValue("Goal", "hill");
  t.Own().CalcRectangle(0, false);
  t.Own().AddArmy()->Name = "Reserve";
  TMemoryStream first;
  t.Own().SaveToStream(&first);

  // Read over the same player: names resolve, groups get their army's index.
  first.SetPosition(0);
  t.Own().LoadFromStream(&first);
  EXPECT_EQ(first.Position(), first.Size());
  ASSERT_EQ(t.Own().Count(), 2);
  EXPECT_EQ(t.Own().GetArmy(0)->GroupCount(), 3);
  EXPECT_EQ(t.Own().GetArmy(0)->Values().GetValue("Goal"), "hill");
  EXPECT_EQ(t.Own().GetArmy(1)->Name, "Reserve");
  ExpectNear(t.Own().GetArmy(0)->Direction, {0, 0, 1});
  TMemoryStream second;
  t.Own().SaveToStream(&second);
  EXPECT_EQ(Bytes(second), Bytes(first));

  // Another player has none of the names: an army without groups.
  first.SetPosition(0);
  t.Own(1).LoadFromStream(&first);
  ASSERT_EQ(t.Own(1).Count(), 2);
  EXPECT_EQ(t.Own(1).GroupCount(0), 0);
}

TEST(ArmyStream, CountsBeyondTheBytesLeftRaise) {
  TArmyWorld t;
  t.ArmyOf({{0, 0, 0}});
  for (int32_t count : {0x7FFFFFFF, -1}) {
    TMemoryStream s;
    s.WriteValue(count);
    s.SetPosition(0);
    EXPECT_THROW(t.Own().LoadFromStream(&s), EReadError);
    EXPECT_EQ(t.Own().Count(), 0);
  }
  // A record cut in the middle.
  t.ArmyOf({{0, 0, 0}});
  TMemoryStream whole;
  t.Own().SaveToStream(&whole);
  TMemoryStream cut;
  cut.WriteBuffer(whole.Memory(), whole.Size() - 20);
  cut.SetPosition(0);
  EXPECT_THROW(t.Own().LoadFromStream(&cut), EReadError);
}

}  // namespace
}  // namespace kvr::test
