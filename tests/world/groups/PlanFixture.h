// Helpers of the move planner tests: a 96 x 96 world grid of half-unit cells (x and z from -24 to
// 24) on a 48 x 48 map, walls of code 100 that the groups' interface (priority 90) cannot pass, and
// groups standing in formation.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "tests/world/groups/GroupsFixture.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"

namespace kvr::test {

// A member's path as (x, z, marker) triples.
struct TPathPoint {
  float X, Z;
  int32_t Marker;
  bool operator==(const TPathPoint&) const = default;
};
inline void PrintTo(const TPathPoint& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Z << " #" << p.Marker << ")"; }

inline std::vector<TPathPoint> PathOf(TXGameObject* m) {
  std::vector<TPathPoint> out;
  if (!m->HasOwnTrackPoint()) return out;
  const TXTrackPoint* tp = m->TrackPoint();
  for (int32_t i = 0; i < tp->GetPointCount(); ++i) {
    const TXTrackPointPointInfo* p = tp->GetPoint(i);
    out.push_back({p->Position.X, p->Position.Z, p->CollectingIndex});
  }
  return out;
}

struct TPlanWorld {
  TXWorld World{96, 96};
  TGroupsWorld W;

  TPlanWorld() {
    W.Project.World = &World;
    W.Project.MapWidth = 48;
    W.Project.MapHeight = 48;
  }
  // Blocks every cell whose centre lies in [x0, x1) x [z0, z1).
  void Block(float x0, float x1, float z0, float z1) {
    for (int32_t row = 0; row < World.Height(); ++row)
      for (int32_t column = 0; column < World.Width(); ++column) {
        const TAffineVector c = World.CellToWorld(row, column);
        if (c.X >= x0 && c.X < x1 && c.Z >= z0 && c.Z < z1) World.SetCellCode(row, column, 100);
      }
  }
  // Blocks the cell under the point.
  void BlockAt(float x, float z) {
    const TXCellPoint c = World.WorldToCell({x, 0, z});
    World.SetCellCode(c.Y, c.X, 100);
  }
  bool Free(const TXGroup& g, float x, float z) const {
    const TXCellPoint c = World.WorldToCell({x, 0, z});
    return g.CollisionInterface().IsCellFree(c.X, c.Y);
  }
  // A run-time group of rows x columns members standing in formation around `at` facing `dir`
  // (row 0 in front, columns from left to right), without random offsets.
  TXGroup* Formation(int32_t rows, int32_t columns, const TAffineVector& at, const TAffineVector& dir,
                     float minX = 1, float minY = 1, TXProperties* cls = nullptr) {
    TXGroup* g = W.NewGroup();
    for (int32_t i = 0; i < rows * columns; ++i) g->AddGameObject(W.Object(W.P(), cls ? *cls : W.Plain.Set, ++W.NextId, at));
    g->SetMinX(minX);
    g->SetMinY(minY);
    g->SetRandomOffset(false);
    g->DesignTime = false;
    g->GameObjectsGrid().Rebuild(gfLine, columns);
    Stand(*g, at, dir);
    return g;
  }
  // The members stand at their slots around `at` (facing +X: objects stand with their Direction up
  // and turn about it); the group faces `dir` and is measured anew.
  void Stand(TXGroup& g, const TAffineVector& at, const TAffineVector& dir) {
    const TXGameObjectsGrid& grid = g.GameObjectsGrid();
    const float colMid = float(grid.UsedLeftColIndex() + grid.UsedRightColIndex()) / 2;
    const float rowMid = float(grid.UsedTopRowIndex() + grid.UsedBottomRowIndex()) / 2;
    const TAffineVector right = VectorRotateAroundY(dir, -1.5707964f);
    for (TXGameObject* m : g.Members()) {
      const int32_t slot = grid.GetGameObjectPosition(m);
      const float r = float(GridSlotRow(slot)) - rowMid, c = float(GridSlotColumn(slot)) - colMid;
      m->SetPositionDirect({at.X - dir.X * r * g.GetMinY() + right.X * c * g.GetMinX(), 0,
                            at.Z - dir.Z * r * g.GetMinY() + right.Z * c * g.GetMinX()});
      m->Direction()->SetVector(0, 1, 0);
      m->VirtualAxesChanged = true;
    }
    g.Direction = dir;
    W.Project.NewTime += 1;
    g.UpdatePosition();
  }
};

}  // namespace kvr::test
