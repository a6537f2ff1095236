/*
 * Checks how a topology plans tracks for a group of registered game objects and how a track
 * repairs a blocked segment. Each planner test paints a world, builds the topology, registers
 * objects through the fixture and calls GetPath, then reads the results from the objects' track
 * points, target positions and tags. The build has to come first, because planning works on its
 * zones and quad trees. A tag of 0 stands for a planned object and -1 for one that got no usable
 * destination. The last test drives a track directly, once with a zone graph and once with a bare
 * quad tree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TopologyFixtures.h"
#include "core/rtl/RtlRandom.h"
#include "render/scene/KVRScene.h"
#include "world/grid/XCollisionMask.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "tests/support/KVRProjectDouble.h"
#include "world/XWorldServices.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// Game objects under one scene parent, registered with the topology.
class TPlannerFixture : public ::testing::Test {
 protected:
  // Sets the object up completely before registering it. Topology points are flat, so their Y
  // becomes world Z and the height is 0; Path below maps the track back the same way.
  TXGameObject* AddObject(TXTopology& top, TXTopPoint at, TXTopPoint target, float tagFloat = 0) {
    auto* object = new TXGameObject(&Root);
    Root.AddChild(object);
    object->Position()->SetPoint(at.X, 0, at.Y);
    object->SetStateTargetPosition({target.X, 0, target.Y});
    object->TagFloat = tagFloat;
    object->EnsureOwnTrackPoint();
    top.AddPathGameObject(object);
    return object;
  }
  static std::vector<TXTopPoint> Path(const TXGameObject& object) {
    std::vector<TXTopPoint> points;
    const TXTrackPoint* track = object.TrackPoint();
    for (int32_t k = 0; k < track->GetPointCount(); ++k) points.push_back({track->GetPoint(k)->Position.X, track->GetPoint(k)->Position.Z});
    return points;
  }
  // As a fixture member the parent outlives the worlds, which are local to the tests, so the
  // registered objects still exist while a topology is destroyed.
  TKVRBaseSceneObject Root;
};

TEST_F(TPlannerFixture, TwelveObjectsThroughAGapGetFreePaths) {
  // A wall down the middle with a gap; the objects start left of it in several zones and go to
  // two zones on the right.
  auto world = WalledWorld(60, 30, {{28, 0, 29, 12}, {28, 17, 29, 29}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  std::vector<TXGameObject*> objects;
  // A fixed seed makes the run repeatable wherever planning draws random numbers.
  SetRandSeed(11);
  for (int k = 0; k < 12; ++k) {
    // The starts form a grid of four columns (3, 9, 15, 21) and three rows (3, 12, 21), all left
    // of the wall at column 28.
    const TXTopPoint from = top->CellCentre(3 + (k % 4) * 6, 3 + (k / 4) * 9);
    // Odd objects head for row 5 in columns 41 to 51, even ones for column 45 in rows 22 to 25.
    // The wall's only opening is at rows 13 to 16, so both groups must squeeze through it.
    const TXTopPoint to = k % 2 ? top->CellCentre(40 + k, 5) : top->CellCentre(45, 22 + k / 3);
    objects.push_back(AddObject(*top, from, to));
  }
  top->GetPath();
  for (size_t k = 0; k < objects.size(); ++k) {
    const std::vector<TXTopPoint> path = Path(*objects[k]);
    ASSERT_GE(path.size(), 2u) << k;
    const TXTopPoint start = {objects[k]->GetWorldPosition().X, objects[k]->GetWorldPosition().Z};
    // The ends are compared exactly: planning may bend the middle of a path but must keep the
    // object's own position and its destination.
    EXPECT_EQ(path.front().X, start.X) << k;
    EXPECT_EQ(path.back().X, objects[k]->StateTargetPosition().X) << k;
    for (size_t m = 0; m + 1 < path.size(); ++m)
      EXPECT_TRUE(top->IsLineFree(top->PathQuadTree, path[m], path[m + 1])) << k << " segment " << m;
    EXPECT_EQ(objects[k]->TrackPoint()->GetCurrentPointIndex(), 0);  // reset to the path's start
    EXPECT_EQ(objects[k]->Tag(), 0);
  }
  // The registration list keeps its order and the zone point lists are emptied.
  EXPECT_EQ(top->PathObjects[0], objects[0]);
  for (int32_t g = 0; g < top->ZoneCount(); ++g) EXPECT_TRUE(top->Zone(g).TrackPoints.empty());
}

TEST_F(TPlannerFixture, OneObjectWithAVisibleDestinationGoesStraight) {
  auto world = WalledWorld(40, 40, {});
  TXTopology* top = world->CreateTopology();
  top->Build();
  // With cells half a unit wide, 4 and 2 lie on cell borders. Getting them back unchanged shows
  // that the path ends at the destination itself and not at a cell centre.
  TXGameObject* object = AddObject(*top, {-3, -3}, {4, 2});
  top->GetPath();
  const std::vector<TXTopPoint> path = Path(*object);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[1].X, 4);
  EXPECT_EQ(path[1].Y, 2);
}

TEST_F(TPlannerFixture, ObjectsBoundForOneZoneFormOneRun) {
  // The first wall leaves rows 13 and 14 open and the second rows 0 and 1, so each of the two
  // objects has to bend on its way into the last zone.
  auto world = WalledWorld(45, 15, {{14, 0, 14, 12}, {29, 2, 29, 14}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  ASSERT_EQ(top->ZoneCount(), 3);
  AddObject(*top, top->CellCentre(3, 3), top->CellCentre(40, 7));
  AddObject(*top, top->CellCentre(20, 3), top->CellCentre(38, 9));
  top->GetPath();
  // The objects start in different zones but share the destination zone 2, which records them as
  // one run of two, beginning at position 0.
  EXPECT_EQ(top->Zone(2).PlannerCount, 2);
  EXPECT_EQ(top->Zone(2).PlannerFirst, 0);
  for (TXGameObject* object : top->PathObjects) {
    const std::vector<TXTopPoint> path = Path(*object);
    ASSERT_GE(path.size(), 3u);
    for (size_t m = 0; m + 1 < path.size(); ++m) EXPECT_TRUE(top->IsLineFree(top->PathQuadTree, path[m], path[m + 1]));
  }
}

TEST_F(TPlannerFixture, BlockedDestinationsAreFreedScatteredOrBorrowed) {
  // A block wider than the search radius around the destinations, free land around it.
  auto world = WalledWorld(80, 80, {{25, 25, 54, 54}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  const TXTopPoint blocked = top->CellCentre(40, 40);
  // None free: the first destination's nearest free point, snapped, scattered within a cell.
  std::vector<TXGameObject*> objects;
  // Each of the four asks for the same blocked cell, so there is no free destination to borrow.
  // The block covers 30 cells a side, and the nearest free column is 15 cells away.
  for (int k = 0; k < 4; ++k) objects.push_back(AddObject(*top, top->CellCentre(5 + k, 5), blocked));
  top->GetPath();
  const TAffineVector first = objects[0]->StateTargetPosition();
  for (TXGameObject* object : objects) {
    const TAffineVector p = object->StateTargetPosition();
    // Flooring twice the value and halving it snaps to the lower cell border, so 7.8 becomes 7.5.
    // The other destinations must lie within one cell width, 0.5, of that corner.
    EXPECT_LT(std::fabs(p.X - std::floor(first.X * 2) / 2), 0.5f + 1e-6f);
    EXPECT_LT(std::fabs(p.Z - std::floor(first.Z * 2) / 2), 0.5f + 1e-6f);
    EXPECT_FALSE(top->IsPointCellBlocked({p.X, p.Z}));
    EXPECT_EQ(object->Tag(), 0);
  }

  // Some free: the blocked ones borrow, by float tag when theirs is not negative.
  top->ClearPathGameObjects();
  // The order of registration matters here: red and blue have free destinations and can lend,
  // while the three after them ask in turn.
  TXGameObject* red = AddObject(*top, top->CellCentre(5, 5), top->CellCentre(10, 70), 1);
  TXGameObject* blue = AddObject(*top, top->CellCentre(6, 5), top->CellCentre(70, 10), 2);
  TXGameObject* blueBlocked = AddObject(*top, top->CellCentre(7, 5), blocked, 2);
  TXGameObject* any = AddObject(*top, top->CellCentre(8, 5), blocked, -1);
  // No lender carries the tag 5, and since 5 is not negative it can't borrow from just anybody.
  // Its target stays blocked and its tag becomes -1.
  TXGameObject* lonely = AddObject(*top, top->CellCentre(9, 5), blocked, 5);
  top->GetPath();
  EXPECT_EQ(blueBlocked->StateTargetPosition().X, blue->StateTargetPosition().X);
  EXPECT_EQ(any->StateTargetPosition().X, red->StateTargetPosition().X);  // the next one after the last lender, cyclically
  EXPECT_EQ(lonely->StateTargetPosition().X, blocked.X);
  EXPECT_EQ(lonely->Tag(), -1);
}

TEST_F(TPlannerFixture, WithoutAnyFreeCellNothingMoves) {
  auto world = WalledWorld(20, 20, {{0, 0, 19, 19}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  // The target of an object that can't be helped must not be touched, and its track stays empty
  // rather than holding a path into a wall.
  TXGameObject* object = AddObject(*top, {0, 0}, {1, 1});
  top->GetPath();
  EXPECT_EQ(object->StateTargetPosition().X, 1);
  EXPECT_EQ(object->Tag(), -1);
  EXPECT_EQ(object->TrackPoint()->GetPointCount(), 0);
}

TEST_F(TPlannerFixture, StuckObjectsFollowAPointOutOfTheObstacle) {
  auto world = WalledWorld(40, 40, {{10, 10, 12, 12}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  TXGameObject* object = AddObject(*top, top->CellCentre(11, 11), top->CellCentre(30, 30));
  // Called on its own, without GetPath, so the extra point checked below can come from nothing but
  // this step.
  top->UnstickPathObjects(top->PathQuadTree);
  ASSERT_TRUE(object->TrackPoint()->GetExtPointEnabled());
  const TAffineVector ext = object->TrackPoint()->GetExtPoint();
  EXPECT_FALSE(top->IsPointCellBlocked({ext.X, ext.Z}));
}

}  // namespace

namespace {

// The running world as the movement controller finds it.
class TWorldProject : public test::TProjectDouble {
 public:
  explicit TWorldProject(TXWorld* world) : TProjectDouble(true) { World = world; }
};

TEST(TopologyRepair, PathRepairLeadsAroundAnObstacleAlongTheZoneGraph) {
  for (const bool withZones : {false, true}) {
    auto world = WalledWorld(40, 40, {{15, 15, 24, 24}});
    // The repair receives a tree index and no world, so the running project has to supply it.
    // Declared after the world, the project is also destroyed before it.
    TWorldProject project(world.get());
    int32_t tree = 0;
    if (withZones) {
      TXTopology* top = world->CreateTopology();
      top->Build();
      tree = top->TopologyQuadTree;
    } else {
      // A bare tree is enough to test lines for collisions, but without zones there is no graph to
      // lead the path along.
      tree = world->AddQuadTree(90);
    }
    TXTrackPoint track(nullptr);
    // The two points lie on opposite sides of the square block, so the straight segment between
    // them is blocked.
    const TAffineVector from = world->CellToWorld(20, 10), to = world->CellToWorld(20, 30);
    track.AddPoint(from);
    track.AddPoint(to);
    EXPECT_TRUE(track.RepairSegment(tree, from, 1, to));
    // The answer is true in both rounds, so it alone does not say that points were inserted; the
    // point count below does.
    if (!withZones) {
      EXPECT_EQ(track.GetPointCount(), 2);  // the polyline stays as it was built
      continue;
    }
    ASSERT_GT(track.GetPointCount(), 2);
    EXPECT_EQ(track.GetPoint(track.GetPointCount() - 1)->Position.X, to.X);
    TXTopology& top = *world->Topology();
    for (int32_t k = 0; k + 1 < track.GetPointCount(); ++k) {
      const TAffineVector a = track.GetPoint(k)->Position, b = track.GetPoint(k + 1)->Position;
      EXPECT_TRUE(top.IsLineFree(tree, {a.X, a.Z}, {b.X, b.Z})) << k;
      // Inserted points must lie on the ground plane like the two given ones.
      EXPECT_EQ(b.Y, 0);
    }
  }
}

}  // namespace
