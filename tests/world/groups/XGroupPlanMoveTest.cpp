// The group move planner on a world grid with a wall crossed by a gap, and its edge cases.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/groups/PlanFixture.h"

namespace kvr::test {
namespace {

// A wall of one unit at x from 0 to 1 across the world, with a gap of 3 units at z from -1.5 to 1.5.
struct TGapWorld : TPlanWorld {
  TGapWorld() {
    Block(0, 1, -30, -1.5f);
    Block(0, 1, 1.5f, 30);
  }
};

TEST(GroupPlanMove, TwelveMembersCrossTheGapInColumns) {
  TGapWorld t;
  // A block before the wall bends the path in open ground, where the corridor is wide.
  t.Block(-9, -7, -16, -4);
  // 4 columns of 1.5 (half width 2.25, wider than the gap) and 3 rows of 1.
  TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1);
  g->SmoothPointsEnd = false;
  g->SmoothPointsStart = false;
  g->NearestPoint = false;
  g->ExtPointsBuild = false;
  g->PlanMove({12, 0, 0});
  EXPECT_TRUE(g->FindPath);
  EXPECT_FALSE(g->DirectPath);
  EXPECT_EQ(g->GetCollectingIndex(), 1);
  EXPECT_EQ(g->GetAlignIndex(), 1);

  const TXGameObjectsGrid& grid = g->GameObjectsGrid();
  std::map<int32_t, std::vector<TPathPoint>> columnPoints;
  size_t plainCount = 0;
  int32_t maxMarker = 0;
  for (TXGameObject* m : g->Members()) {
    const std::vector<TPathPoint> path = PathOf(m);
    ASSERT_GE(path.size(), 2u);
    // One plain point per cross-section, the same for every member of a column.
    std::vector<TPathPoint> plain;
    std::map<int32_t, int32_t> perMarker;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      if (path[i].Marker == 0) plain.push_back(path[i]);
      else ++perMarker[path[i].Marker];
      maxMarker = std::max(maxMarker, path[i].Marker);
      // Nothing stands on the wall, and in the wall only the gap is walked.
      EXPECT_TRUE(t.Free(*g, path[i].X, path[i].Z)) << path[i].X << ", " << path[i].Z;
      if (path[i].X > -0.25f && path[i].X < 1.25f) {
        EXPECT_LE(std::fabs(path[i].Z), 1.5f);
      }
      // Collecting formations only where the corridor is wide: not at the wall.
      if (path[i].Marker > 0) {
        EXPECT_TRUE(path[i].X < -1 || path[i].X > 2) << path[i].X;
      }
    }
    if (plainCount == 0) plainCount = plain.size();
    EXPECT_EQ(plain.size(), plainCount);
    const int32_t column = GridSlotColumn(grid.GetGameObjectPosition(m));
    if (columnPoints.count(column)) EXPECT_EQ(plain, columnPoints[column]);
    else columnPoints[column] = plain;
    // Markers count up from 1, one point per member in each formation.
    for (const auto& [marker, count] : perMarker) EXPECT_EQ(count, 1) << marker;
  }
  EXPECT_GE(plainCount, 3u);
  EXPECT_GE(maxMarker, 1);
  EXPECT_NE(columnPoints[0], columnPoints[3]);

  // Final slots at exact spacing: rows behind Position (against Direction), columns to the right; the
  // front row's centre within a probe step of Position.
  const TAffineVector d = g->Direction, right = VectorRotateAroundY(d, -1.5707964f);
  TAffineVector front{0, 0, 0};
  for (TXGameObject* m : g->Members()) {
    const int32_t slot = grid.GetGameObjectPosition(m);
    const float r = float(GridSlotRow(slot)), c = float(GridSlotColumn(slot));
    const TPathPoint last = PathOf(m).back();
    const TPathPoint corner = PathOf(grid.GetGameObject(0, 0)).back();
    EXPECT_NEAR(last.X, corner.X - d.X * r + right.X * c * 1.5f, 1e-4f);
    EXPECT_NEAR(last.Z, corner.Z - d.Z * r + right.Z * c * 1.5f, 1e-4f);
    EXPECT_EQ(last.Marker, 0);
    if (r == 0) front = AffineVectorAdd(front, TAffineVector{last.X / 4, 0, last.Z / 4});
  }
  EXPECT_LE(PlanarDistance(front, g->Position), 0.5f);
  EXPECT_NEAR(g->Position.X, 12, 0.5f);
  EXPECT_NEAR(g->Position.Z, 0, 0.5f);
}

}  // namespace
}  // namespace kvr::test
