// Neighbouring groups: the enemy and friend lists with their records and queries, the groups
// between a group and its target, the quarters, the in-front test and the member queries.
// One-member groups have a point footprint: their footprint distance is the centres' distance.
#include <cmath>

#include <gtest/gtest.h>

#include "tests/world/groups/GroupsFixture.h"
#include "world/partition/XSpacePartition.h"

namespace kvr::test {
namespace {

constexpr float cFar = 3.4e38f;

// Player 0 with an enemy (player 1) and a friend (player 2), at game time 1.
struct TNeighbourWorld {
  TGroupsWorld W;
  TNeighbourWorld() {
    W.Players.AddPlayer();
    W.P(0)->AddEnemy(W.P(1));
    W.P(0)->AddFriend(W.P(2));
    W.Project.NewTime = 1;
  }
  TXGroup* At(float x, float z, int32_t player = 0) { return W.GroupAt(TAffineVector{x, 0, z}, player); }
  // Three members across, one slot (0.5) apart: a footprint one unit wide.
  TXGroup* Wide(float x, float z, int32_t player = 0) {
    return W.GroupAt({{x - 0.5f, 0, z}, {x, 0, z}, {x + 0.5f, 0, z}}, player);
  }
};

TEST(GroupNeighbours, EnemyListTakesEnabledGroupsWithMembersWithinRange) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  TXGroup* near = t.At(0, 4, 1);
  t.W.NewGroup(1);  // no members
  t.At(0, 2, 1)->Enabled = false;
  TXGroup* atRange = t.At(10, 0, 1);
  t.At(0, -10.5f, 1);  // beyond
  me->CalcEnemyGroupData(10);
  ASSERT_EQ(me->GetEnemyGroupDataCount(), 2);
  EXPECT_EQ(me->GetEnemyGroupDataGroup(0), near);
  EXPECT_EQ(me->GetEnemyGroupDataGroup(1), atRange);
  EXPECT_FLOAT_EQ(me->GetEnemyGroupDataDist(0), 4);
  EXPECT_FLOAT_EQ(me->GetEnemyGroupDataDist(1), 10);
  // Facing +Z: the near group stands in front; it sees this group behind it.
  EXPECT_EQ(me->GetEnemyGroupDataMyRQ(0), 2);
  EXPECT_EQ(me->GetEnemyGroupDataHisRQ(0), 0);
  EXPECT_EQ(me->GetEnemyGroupDataMyRQ(1), 3);
  EXPECT_EQ(me->GetMinDistEnemyGroup(), near);
  EXPECT_FLOAT_EQ(me->GetMinDistToEnemyGroup(), 4);
  // Out of range.
  EXPECT_EQ(me->GetEnemyGroupDataGroup(-1), nullptr);
  EXPECT_EQ(me->GetEnemyGroupDataDist(2), cFar);
  EXPECT_EQ(me->GetEnemyGroupDataMyRQ(2), 0);
  EXPECT_EQ(me->GetEnemyGroupDataHisRQ(-1), 0);
  // A second calculation at the same game time changes nothing.
  me->CalcEnemyGroupData(100);
  EXPECT_EQ(me->GetEnemyGroupDataCount(), 2);
  t.W.Project.NewTime = 2;
  me->CalcEnemyGroupData(100);
  EXPECT_EQ(me->GetEnemyGroupDataCount(), 3);
}

TEST(GroupNeighbours, FriendListHasTheOwnGroupsFirstAndNeverItself) {
  TNeighbourWorld t;
  TXGroup* friendly = t.At(1, 0, 2);
  TXGroup* me = t.At(0, 0);
  TXGroup* own = t.At(3, 0);
  me->CalcFriendGroupData(50);
  ASSERT_EQ(me->GetFriendGroupDataCount(), 2);
  EXPECT_EQ(me->GetFriendGroupDataGroup(0), own);
  EXPECT_EQ(me->GetFriendGroupDataGroup(1), friendly);
  EXPECT_EQ(me->GetMinDistFriendGroup(), friendly);
  EXPECT_EQ(me->GetFriendGroupDataHisRQ(1), 1);  // friendly faces +Z and sees me towards -X
  // Nothing in range later: the nearest index stays and the minimum queries answer none.
  t.W.Project.NewTime = 2;
  me->CalcFriendGroupData(0.5f);
  EXPECT_EQ(me->GetFriendGroupDataCount(), 0);
  EXPECT_EQ(me->GetMinDistFriendGroup(), nullptr);
  EXPECT_EQ(me->GetMinDistToFriendGroup(), cFar);
}

TEST(GroupNeighbours, AGroupFreedAfterTheCalculationReadsNilAndIsPassedOver) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  TXGroup* gone = t.At(0, 3, 1);
  TXGroup* stays = t.At(0, 6, 1);
  me->CalcEnemyGroupData(50);
  ASSERT_EQ(me->GetEnemyGroupDataCount(), 2);
  delete gone;
  EXPECT_EQ(me->GetEnemyGroupDataGroup(0), nullptr);
  EXPECT_EQ(me->GetMinDistEnemyGroup(), nullptr);
  EXPECT_EQ(me->GetMinDistToEnemyGroup(), cFar);
  EXPECT_EQ(me->NearestEnemyIndexInDist(50), 1);
  EXPECT_EQ(me->EnemyCountInQuarter(50, 2), 1);
  EXPECT_EQ(me->NearestEnemyIndexInFront(50), -1);
  EXPECT_EQ(me->NearestEnemyIndexInMyFront(50), 1);
  EXPECT_EQ(me->EnemyGroupBetweenLine(stays), nullptr);
  delete stays;
  EXPECT_FALSE(me->ExistEnemyInDist(50));
  EXPECT_EQ(me->GroupBetweenCoords(0, 0, 0, 10), nullptr);
}

TEST(GroupNeighbours, QueriesOverTheRecords) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  t.At(0, 5, 1);   // 0: front, 5
  t.At(5, 0, 1);   // 1: quarter 3, 5
  t.At(0, -3, 1);  // 2: behind, 3
  t.At(-5, 0, 1);  // 3: quarter 1, 5
  t.At(0, 8, 1);   // 4: front, 8
  me->CalcEnemyGroupData(100);
  ASSERT_EQ(me->GetEnemyGroupDataCount(), 5);
  EXPECT_EQ(me->EnemyCountInQuarter(100, 2), 2);
  EXPECT_EQ(me->EnemyCountInQuarter(5, 2), 1);  // within 5 means not above it
  EXPECT_EQ(me->EnemyCountInQuarter(100, 1), 1);
  EXPECT_EQ(me->NearestEnemyIndexInQuarter(100, 2), 0);
  EXPECT_EQ(me->NearestEnemyIndexInQuarter(100, 3), 1);
  EXPECT_EQ(me->NearestEnemyIndexInQuarter(2, 0), -1);
  EXPECT_EQ(me->NearestEnemyIndexInDist(100), 2);
  EXPECT_TRUE(me->ExistEnemyInDist(3));
  EXPECT_FALSE(me->ExistEnemyInDist(2.9f));
  EXPECT_TRUE(me->ExistEnemyInQuarter(5, 3));
  EXPECT_FALSE(me->ExistEnemyInQuarter(4, 3));
  EXPECT_FALSE(me->ExistFriendInDist(100));
  // All face +Z: only the group behind has this group in front of it; the nearest of the two ahead
  // stands in front of this group (the side ones lie outside its front strip).
  EXPECT_EQ(me->NearestEnemyIndexInFront(100), 2);
  EXPECT_EQ(me->NearestEnemyIndexInMyFront(100), 0);
}

TEST(GroupNeighbours, EqualDistancesKeepTheEarlierRecord) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  t.At(4, 0, 1);
  t.At(-4, 0, 1);
  t.At(0, 4, 1);
  me->CalcEnemyGroupData(100);
  EXPECT_EQ(me->NearestEnemyIndexInDist(100), 0);
  EXPECT_EQ(me->GetMinDistEnemyGroup(), me->GetEnemyGroupDataGroup(0));
}

TEST(GroupNeighbours, RelativeQuarters) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  EXPECT_EQ(me->GetRelativeQuarter(nullptr, 45), 2);
  const struct {
    float X, Z, Fov;
    int32_t Quarter, PointQuarter;
  } cases[] = {
      {0, 5, 45, 2, 2},
      {0, -5, 45, 0, 0},
      // +X: quarter 3 for a group, 1 for a point.
      {5, 0, 45, 3, 1},
      {-5, 0, 45, 1, 3},
      // 38.7 degrees off the side axis: inside a 45-degree side cone, not a 30-degree one.
      {5, 4, 45, 3, 1},
      {5, 4, 30, 2, 1},
      // 42 degrees off the front: inside the front half-angle of 45 (Fov 90, or 120 counted as 90),
      // outside that of 40 (Fov 80).
      // 48 degrees off the side axis: inside each of these side cones for a group.
      {std::sin(0.733f) * 5, std::cos(0.733f) * 5, 120, 3, 2},
      {std::sin(0.733f) * 5, std::cos(0.733f) * 5, 90, 3, 2},
      {std::sin(0.733f) * 5, std::cos(0.733f) * 5, 80, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Z << " fov " << c.Fov);
    TXGroup* other = t.At(c.X, c.Z);
    EXPECT_EQ(me->GetRelativeQuarter(other, c.Fov), c.Quarter);
    EXPECT_EQ(me->GetRelativeQuarterPoint(c.X, c.Z, c.Fov), c.PointQuarter);
  }
}

TEST(GroupNeighbours, InFrontOf) {
  TNeighbourWorld t;
  TXGroup* b = t.At(0, 0);
  const struct {
    float X, Z;
    bool InFront;
  } cases[] = {{0, 5, true}, {0, -5, false}, {10, 5, false}, {-10, 5, false}, {0.8f, 3, true}, {0, 1, true}};
  for (const auto& c : cases) {
    TXGroup* a = t.At(c.X, c.Z);
    EXPECT_EQ(TXGroup::IsInFrontOf(a, b), c.InFront) << c.X << "," << c.Z;
  }
  EXPECT_FALSE(TXGroup::IsInFrontOf(nullptr, b));
}

TEST(GroupNeighbours, GroupsBetweenThisGroupAndATarget) {
  TNeighbourWorld t;
  TXGroup* me = t.At(0, 0);
  TXGroup* target = t.At(0, 20, 1);
  TXGroup* aside = t.At(6, 10, 1);
  TXGroup* between = t.Wide(0.2f, 10, 1);
  TXGroup* own = t.Wide(0, 12);
  me->CalcEnemyGroupData(100);
  me->CalcFriendGroupData(100);
  ASSERT_EQ(me->GetEnemyGroupDataGroup(0), target);
  // The crossing footprint: 1.1 slots ahead, 1 behind, one slot to each side of the centre.
  TQuadCorners c;
  between->GetOutline(c);
  const float x = between->CentralPosition.X;
  EXPECT_NEAR(c[0].X, x + 0.5f, 1e-5);
  EXPECT_NEAR(c[0].Z, 10.55f, 1e-5);
  EXPECT_NEAR(c[1].X, x - 0.5f, 1e-5);
  EXPECT_NEAR(c[2].Z, 9.5f, 1e-5);
  // The target's own footprint holds the end of the line: it is never a group between.
  EXPECT_EQ(me->EnemyGroupBetweenLine(target), between);
  EXPECT_EQ(me->FriendGroupBetweenLine(target), own);
  EXPECT_EQ(me->EnemyGroupBetweenLine(nullptr), nullptr);
  // Enemies first, then friends.
  EXPECT_EQ(me->GroupBetweenCoords(0, 0, 0, 20), between);
  EXPECT_EQ(me->GroupBetweenCoords(-1, 12, 1, 12), own);
  EXPECT_EQ(me->GroupBetweenCoords(5, 0, 5, 20), nullptr);
  // Nearer to the target than this group and in the target's front half (it faces +Z, away from
  // them all, so its front half holds nothing behind it).
  EXPECT_EQ(me->EnemyGroupBetween(target), nullptr);
  target->CentralDirection = {0, 0, -1};
  EXPECT_EQ(me->EnemyGroupBetween(target), aside);
  // Within the field of view towards the target, among the groups nearer than it.
  EXPECT_EQ(me->EnemyGroupBetweenInFOV(target, 10), between);
  EXPECT_EQ(me->FriendGroupBetweenInFOV(target, 10), own);
  EXPECT_EQ(me->EnemyGroupBetweenInFOV(target, 0.1f), nullptr);
  // Towards a farther group (not listed itself) the target stands in the way.
  TXGroup* far = t.At(0, 40, 1);
  EXPECT_EQ(me->EnemyGroupBetweenInFOV(far, 0.01f), target);
}

TEST(GroupNeighbours, NearestObjectsAreThePartitionsObjectsInTheArea) {
  TGroupsWorld w;
  TXSpacePartition partition;  // freed first: its objects leave the players that still live
  partition.SetSize(64, 64, 2, 2);
  w.Project.Space = &partition;
  // Objects of the partition with a ground rectangle of 1 x 1 round their position.
  const auto at = [&](float x, float z) {
    auto* o = partition.AddNewChild<TXGameObject>();
    o->SetPlayer(w.P());
    o->InitFromProperties(&w.Plain.Set, {x, 0, z});
    w.P()->RegisterGameObject(o);
    partition.SpaceChildOf(o)->SetCustomBoundingAABB({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    partition.SpaceChildOf(o)->SetUseCustAABBinSP(true);
    return o;
  };
  TXGameObject* a = at(0, 0);
  TXGameObject* b = at(3.4f, 0.5f);
  at(10, 10);
  at(4.6f, 0);  // its rectangle starts beyond the area's edge at 4
  TXGroup* g = w.NewGroup();
  g->GetNearestObjectsInArea(1, 0, 6, 2);  // x from -2 to 4, z from -1 to 1
  ASSERT_EQ(g->GetNearestObjectsCount(), 2);
  EXPECT_TRUE((g->GetNearestObject(0) == a && g->GetNearestObject(1) == b) ||
              (g->GetNearestObject(0) == b && g->GetNearestObject(1) == a));
  EXPECT_EQ(g->GetNearestObject(2), nullptr);
  EXPECT_EQ(g->GetNearestObject(-1), nullptr);
  // An object freed afterwards reads nil; a new query starts from an empty list.
  TKVRBaseSceneObject* first = g->GetNearestObject(0);
  delete first;
  EXPECT_EQ(g->GetNearestObject(0), nullptr);
  g->GetNearestObjectsInArea(20, 20, 1, 1);
  EXPECT_EQ(g->GetNearestObjectsCount(), 0);
  g->GetNearestObjectsInArea(10, 10, 1, 1);
  EXPECT_EQ(g->GetNearestObjectsCount(), 1);
  g->ClearNearestObjects();
  EXPECT_EQ(g->GetNearestObjectsCount(), 0);
}

TEST(GroupNeighbours, MemberQueries) {
  TGroupsWorld w;
  TXGroup* g = w.NewGroup();
  TXGameObject* a = w.Object(w.P(), w.Plain.Set, 1, {0, 0, 0});
  TXGameObject* b = w.Object(w.P(), w.Plain.Set, 2, {4, 0, 0});
  TXGameObject* c = w.Object(w.P(), w.Plain.Set, 3, {-4, 0, 0});
  TXGameObject* probe = w.Object(w.P(), w.Plain.Set, 4, {2, 0, 0});
  EXPECT_EQ(g->NearestGameObject(probe), nullptr);
  g->AddGameObject(a);
  g->AddGameObject(b);
  g->AddGameObject(c);
  EXPECT_EQ(g->NearestGameObject(nullptr), nullptr);
  EXPECT_EQ(g->NearestGameObject(probe), a);  // a and b are both 2 away: the first
  probe->SetPositionDirect({-3, 0, 0});
  EXPECT_EQ(g->NearestGameObject(probe), c);
  EXPECT_TRUE(g->GameObjectExists("kNIGHT"));
  EXPECT_FALSE(g->GameObjectExists("Archer"));
}

}  // namespace
}  // namespace kvr::test
