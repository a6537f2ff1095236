// The wall and circle layouts of a group at its Position, and the orders built on them.
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/groups/PlanFixture.h"
#include "world/graphs/XTrackNode.h"

namespace kvr::test {
namespace {

// Y is forced to 0 so the point can be compared exactly with ground positions. The member needs a
// planned path, because back() has nothing to return on an empty one.
TAffineVector LastPoint(TXGameObject* m) {
  const TPathPoint p = PathOf(m).back();
  return {p.X, 0, p.Z};
}
// Degrees between the ground vectors.
float AngleBetween(const TAffineVector& a, const TAffineVector& b) {
  // The clamp is needed because rounding can push the cosine of parallel vectors just above 1,
  // where acos gives NaN. The result lies between 0 and 180 and carries no sign, so it does not
  // tell which side a is on.
  return float(std::acos(std::clamp(double(VectorAngleCosine(a, b)), -1.0, 1.0)) * 180 / M_PI);
}

// Runs a table of cases. Make builds a group in the given world, issues one order and returns the
// group; Check then reads the paths and flags which that order left behind.
TEST(GroupWallMoves, Layouts) {
  struct TCase {
    const char* Name;
    std::function<TXGroup*(TPlanWorld&)> Make;
    std::function<void(TPlanWorld&, TXGroup&)> Check;
  };
  // The Make lambdas capture this by reference, so it has to outlive the table. The Check lambdas
  // capture nothing and see only the world and the group.
  const TAffineVector north{0, 0, -1};
  const TCase cases[] = {
      {"three members on ring 1 at 0, 60 and 120 degrees",
       [&](TPlanWorld& t) {
         // The arguments are rows, columns, position, facing, spacing across and spacing along.
         // Here that is one row of three members with 0.5 both ways, which also becomes the radius
         // of ring 1.
         TXGroup* g = t.Formation(1, 3, {0, 0, 0}, north, 0.5f, 0.5f);
         g->Circular = true;
         g->UseArrowAngle = false;
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         EXPECT_TRUE(g.CircularBuilded);
         // Ring order keeps equal priorities: the last member takes slot 0.
         const float expected[] = {120, 60, 0};
         for (int32_t i = 0; i < 3; ++i) {
           const TAffineVector p = AffineVectorSubtract(LastPoint(g.Members()[size_t(i)]), g.Position);
           EXPECT_NEAR(AffineVectorLength(p), 0.5f, 1e-5f);
           // Slots on ring 1 are 60 degrees apart, so members 0, 1 and 2 stand at 120, 60 and 0
           // degrees from the facing. The angle is unsigned, so the turning sense is not checked.
           EXPECT_NEAR(AngleBetween(p, g.Direction), expected[i], 1e-3f);
         }
       }},
      {"an obstacle on one of ring 2's 12 slots: the rings do not fit",
       [&](TPlanWorld& t) {
         // Slot 1 of ring 2 (radius 1, 30 degrees from north) lies in the blocked cell.
         const TAffineVector slot = VectorRotateAroundY(north, 6.283185307179586f / 12);
         // The factor 0.9 keeps the slot's bearing but puts the blocked point at distance 0.9 from
         // the centre instead of 1. Ring 1, where the three members stood in the case before, has
         // radius 0.5.
         t.BlockAt(slot.X * 0.9f, slot.Z * 0.9f);
         TXGroup* g = t.Formation(1, 3, {0, 0, 0}, north, 0.5f, 0.5f);
         g->Circular = true;
         g->UseArrowAngle = false;
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) { EXPECT_FALSE(g.CircularBuilded); }},
      {"a member of priority 600 stands at the centre",
       [&](TPlanWorld& t) {
         // Static, because Check runs after Make has returned and the captain's class must still
         // exist then.
         static TGroupClass captain(600);
         TXGroup* g = t.Formation(1, 4, {0, 0, 0}, north, 0.5f, 0.5f);
         // Added after the four formation members, so Check finds the captain at Members().back().
         g->AddGameObject(t.W.Object(t.W.P(), captain.Set, ++t.W.NextId, {0, 0, 0}));
         g->Circular = true;
         g->UseArrowAngle = false;
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         EXPECT_TRUE(g.CircularBuilded);
         EXPECT_EQ(LastPoint(g.Members().back()), g.Position);
         // Leaves out the last member, the captain, and expects the other four on ring 1. Writing
         // i + 1 < size() avoids the unsigned wrap that size() - 1 would have on an empty list.
         for (size_t i = 0; i + 1 < g.Members().size(); ++i)
           EXPECT_NEAR(PlanarDistance(LastPoint(g.Members()[i]), g.Position), 0.5f, 1e-5f);
       }},
      {"Circular with a spacing of 0 across stands in lines",
       [&](TPlanWorld& t) {
         TXGroup* g = t.Formation(1, 3, {0, 0, 0}, north);
         g->Circular = true;
         g->SetMinX(0);
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) { EXPECT_FALSE(g.CircularBuilded); }},
      {"Circular with a spacing of 0 along stands in lines",
       [&](TPlanWorld& t) {
         TXGroup* g = t.Formation(1, 3, {0, 0, 0}, north);
         g->Circular = true;
         g->SetMinY(0);
         // This case gives its order through MoveAsWall, while the one for the spacing across uses
         // MoveAsCircle. Both orders have to fall back to lines when a spacing is 0.
         g->MoveAsWall();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) { EXPECT_FALSE(g.CircularBuilded); }},
      {"an obstacle right behind: the rows shift forward by depth - back - 0.5",
       [&](TPlanWorld& t) {
         t.Block(-5, 5, 1.5f, 2);  // behind a group facing north
         // Three rows at a spacing of 1 would stand at Z 0, 1 and 2, and the last would run into
         // the block that starts at 1.5.
         TXGroup* g = t.Formation(3, 2, {0, 0, 0}, north);
         g->UseArrowAngle = false;
         g->Position = {0, 0, 0};
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         EXPECT_TRUE(g.PosCorrected);
         TAffineVector back;
         g.WalkTowards(g.Position, {0, 0, 1}, back, 0.5f, 6);
         // The 3 is the depth of three rows at spacing 1. If the walk back ended 1 away from
         // Position, the shift would be 3 - 1 - 0.5 = 1.5, with row 0 at Z -1.5 and row 2 at 0.5.
         const float shift = 3 - PlanarDistance(back, g.Position) - 0.5f;
         // Row 0's centre: the midpoint of its two members.
         const TXGameObjectsGrid& grid = g.GameObjectsGrid();
         const TAffineVector c0 = AffineVectorLerp(LastPoint(grid.GetGameObject(0, 0)), LastPoint(grid.GetGameObject(0, 1)), 0.5f);
         EXPECT_NEAR(c0.Z, -shift, 1e-4f);
         const TAffineVector c2 = AffineVectorLerp(LastPoint(grid.GetGameObject(2, 0)), LastPoint(grid.GetGameObject(2, 1)), 0.5f);
         // Two row gaps of 1 remain between the first and last row, so the block of rows moved as
         // a whole and was not squeezed.
         EXPECT_NEAR(c2.Z - c0.Z, 2, 1e-4f);
       }},
      {"boxed in before and behind: the rows are pressed into the room",
       [&](TPlanWorld& t) {
         t.Block(-5, 5, 1, 2);
         t.Block(-5, 5, -2, -1);
         TXGroup* g = t.Formation(3, 2, {0, 0, 0}, north);
         g->UseArrowAngle = false;
         g->Position = {0, 0, 0};
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         EXPECT_TRUE(g.PosCorrected);
         TAffineVector back, front;
         g.WalkTowards(g.Position, {0, 0, 1}, back, 0.5f, 6);
         g.WalkTowards(g.Position, {0, 0, -1}, front, 0.5f, 6);
         const float room = PlanarDistance(back, g.Position) + PlanarDistance(front, g.Position);
         const TXGameObjectsGrid& grid = g.GameObjectsGrid();
         for (int32_t r = 0; r < 3; ++r) {
           const TAffineVector c = AffineVectorLerp(LastPoint(grid.GetGameObject(r, 0)), LastPoint(grid.GetGameObject(r, 1)), 0.5f);
           // Row 0 stands at the front limit and the rows follow a third of the room apart, so the
           // last row stays room / 3 short of the back limit. With limits at Z -0.5 and 0.5 the
           // rows would stand at -0.5, -0.167 and 0.167.
           EXPECT_NEAR(c.Z, front.Z + float(r) * room / 3, 1e-4f) << r;
         }
       }},
      {"a one-column group stands on its row centres",
       [&](TPlanWorld& t) {
         TXGroup* g = t.Formation(3, 1, {0, 0, 0}, north);
         g->UseArrowAngle = false;
         g->Position = {2, 0, 3};
         g->MoveAsCircle();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         // With one column there is no offset across, so the points match exactly: X 2 and Z 3, 4
         // and 5.
         for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(LastPoint(g.GameObjectsGrid().GetGameObject(r, 0)), (TAffineVector{2, 0, 3.0f + float(r)}));
       }},
      {"design time: the wall stands at exact spacing from Position",
       [&](TPlanWorld& t) {
         TXGroup* g = t.Formation(2, 3, {0, 0, 0}, north, 1.5f, 2);
         g->DesignTime = true;
         g->UseArrowAngle = false;
         g->Direction = north;
         g->Position = {2, 0, 3};
         g->MoveAsWall();
         return g;
       },
       [](TPlanWorld&, TXGroup& g) {
         const TXGameObjectsGrid& grid = g.GameObjectsGrid();
         for (int32_t r = 0; r < 2; ++r)
           for (int32_t c = 0; c < 3; ++c) {
             TXGameObject* m = grid.GetGameObject(r, c);
             // Reads the member's own position rather than the end of a path, since at design time
             // the order places the members at once. The single path point and mmNone below show
             // that no travel is left.
             const TAffineVector at = m->GetWorldPosition();
             // Subtracting 1 centres the three columns on Position: X is 0.5, 2 and 3.5. The rows
             // stand at Z 3 and 5.
             EXPECT_NEAR(at.X, 2 + float(c - 1) * 1.5f, 1e-5f);
             EXPECT_NEAR(at.Z, 3 + float(r) * 2, 1e-5f);
             EXPECT_EQ(PathOf(m).size(), 1u);
             EXPECT_EQ(m->TrackPoint()->GetMovementMode(), mmNone);
           }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new world for each case keeps obstacles and groups of one case out of the next.
    TPlanWorld t;
    TXGroup* g = c.Make(t);
    c.Check(t, *g);
  }
}

TEST(GroupWallMoves, TurnToGroupFacesTheOtherAndLaysOutAgain) {
  TPlanWorld t;
  TXGroup* a = t.Formation(1, 2, {0, 0, 0}, {0, 0, -1});
  TXGroup* b = t.Formation(1, 2, {10, 0, 0}, {0, 0, -1});
  a->UseArrowAngle = false;
  a->TurnToGroup(nullptr);
  EXPECT_EQ(PathOf(a->Members()[0]).size(), 0u);
  a->Position = a->CentralPosition;
  // Group b lies 10 along +X, so the facing turns from -Z to (1, 0, 0) and the row, which runs
  // across the facing, comes to lie along Z.
  a->TurnToGroup(b);
  EXPECT_NEAR(a->Direction.X, 1, 1e-5f);
  EXPECT_NEAR(a->Direction.Z, 0, 1e-5f);
  // The two members now stand across the new facing.
  const TAffineVector p0 = LastPoint(a->Members()[0]), p1 = LastPoint(a->Members()[1]);
  EXPECT_NEAR(p0.X, p1.X, 1e-5f);
  EXPECT_NEAR(std::fabs(p0.Z - p1.Z), 1, 1e-4f);
}

TEST(GroupWallMoves, RefusedOrdersChangeNothing) {
  TPlanWorld t;
  TXGroup* g = t.Formation(1, 3, {0, 0, 0}, {0, 0, -1});
  g->Circular = true;
  // With Playing set, the three orders below are asked about and refused: each name is recorded
  // once, in call order, while paths and CircularBuilded stay as they were.
  t.W.Records.Playing = true;
  g->MoveAsCircle();
  g->MoveAsWall();
  g->PlanMove({5, 0, 5});
  EXPECT_FALSE(g->CircularBuilded);
  for (TXGameObject* m : g->Members()) EXPECT_TRUE(PathOf(m).empty());
  EXPECT_EQ(t.W.Records.Asked, (std::vector<std::string>{"GridRebuild", "MoveAsCircle", "MoveAsWall", "PlanMove"}));
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST(GroupWallMoves, TrackNodeMovesFollowTheStraightLineOrTheNodeRoute) {
  TPlanWorld t;
  t.Block(0, 1, -30, 30);  // a wall across the world: no straight line and no grid path
  // Declared after the world, so it is destroyed before it. A group that kept this pointer in
  // ExternalPath would be left holding a dead list, hence the checks for nullptr after both calls.
  TXTrackNodeList nodes;
  TXGroup* g = t.Formation(1, 2, {-10, 0, 0}, {1, 0, 0});
  g->SetPositionTrackNodes({10, 0, 0}, &nodes);
  // No route through an empty graph: nothing planned, the borrowed path let go.
  EXPECT_FALSE(g->FindPath);
  EXPECT_FALSE(g->DirectPath);
  EXPECT_EQ(g->ExternalPath, nullptr);
  for (TXGameObject* m : g->Members()) EXPECT_TRUE(PathOf(m).empty());
  // A clear line: the list holds the centre and the target, and the plan follows it.
  g->DirectPathColPointCancel = true;
  // Start and target, X -10 and -4, both lie on the near side of the wall at X 0 to 1, so the
  // straight line is free.
  g->SetPositionTrackNodes({-4, 0, 3}, &nodes);
  EXPECT_TRUE(g->FindPath);
  EXPECT_TRUE(g->DirectPath);
  EXPECT_FALSE(g->MakeCollectingPoints);
  EXPECT_EQ(g->ExternalPath, nullptr);
  ASSERT_EQ(nodes.TrackPoints.Count(), 2);
  EXPECT_EQ(nodes.TrackPoints[1], (TAffineVector{-4, 0, 3}));
  EXPECT_NEAR(g->Position.X, -4, 0.3f);
  EXPECT_NEAR(g->Position.Z, 3, 0.3f);
  for (TXGameObject* m : g->Members()) EXPECT_GE(PathOf(m).size(), 2u);
}

}  // namespace
}  // namespace kvr::test
