// TXGroup: straight-line tests on the world grid with the group's own collision interface (a
// one-cell mask), the line of sight between two groups over the terrain, and the points a group
// reaches when it closes in on, evades or retreats from other groups.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroupLineProbes.h"
#include "world/groups/XGroups.h"

namespace kvr {

namespace {

constexpr float cQuarterPi = 0.7853982f;

// The geometry library's AffineVectorAdd, AffineVectorSubtract, AffineVectorScale and
// AffineUnitDifference in line, with the same operations in the same order: every probe line makes
// them.
TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TAffineVector Scale(const TAffineVector& a, float f) { return {a.X * f, a.Y * f, a.Z * f}; }
TAffineVector UnitDifference(const TAffineVector& a, const TAffineVector& b) {
  const TAffineVector d = Sub(a, b);
  const double inv = 1.0 / std::sqrt(double(d.X) * d.X + double(d.Y) * d.Y + double(d.Z) * d.Z);
  return {float(d.X * inv), float(d.Y * inv), float(d.Z * inv)};
}

bool UsableStep(float step) { return std::isfinite(step) && step > 0; }

// The samples of a probe line: Count + 1 points from S to E, or the midpoint alone when Count is 0.
// A count that is not a number or beyond the integer range (a distance that is) gives no samples.
// At(k) is AffineVectorLerp(S, E, k / Count) with the differences taken once per line: each
// coordinate is S + (E - S) * t in double, rounded to float once, as the lerp does it.
struct TSampleLine {
  TAffineVector S, E;
  double DX = 0, DY = 0, DZ = 0;
  int64_t Count = -1;
  TSampleLine(const TAffineVector& s, const TAffineVector& e, float step)
      : S(s), E(e), DX(double(e.X) - s.X), DY(double(e.Y) - s.Y), DZ(double(e.Z) - s.Z) {
    // PlanarDistance(s, e) (the squares of the negated differences are the same).
    const float distance = float(std::sqrt(DX * DX + DZ * DZ));
    const double n = std::nearbyint(double(distance) / double(step));
    if (std::isfinite(n) && n >= 0 && n < double(INT32_MAX)) Count = int64_t(n);
  }
  // The ends need no division: 0 / Count and Count / Count are 0 and 1 exactly.
  double T(int64_t k) const {
    if (Count > 0 && (k == 0 || k == Count)) return k == 0 ? 0.0 : 1.0;
    return double(float(double(k) / double(Count)));
  }
  TAffineVector At(int64_t k) const {
    const double t = T(k);
    return {float(S.X + DX * t), float(S.Y + DY * t), float(S.Z + DZ * t)};
  }
  TAffineVector Middle() const { return AffineVectorLerp(S, E, 0.5f); }
};

// The grid cells of a line's samples, as TXWorld::WorldToCell gives them for At(k). When both ends
// lie well inside the integer range of doubled coordinates, so does every sample between them, and
// the floor needs no range test.
class TSampleCells {
 public:
  // skipFreeBlocks: every cell of a block without obstacles is free for the probe.
  TSampleCells(const TSampleLine& line, const TXWorld& world, bool skipFreeBlocks)
      : FLine(line), FWorld(world), FHalfWidth(world.Width() / 2), FHalfHeight(world.Height() / 2) {
    // |2v| < 2^30 (the doubled coordinate is exact).
    const auto safe = [](float v) { return std::fabs(v) < float(1 << 29); };
    FPlain = safe(line.S.X) && safe(line.S.Z) && safe(line.E.X) && safe(line.E.Z);
    FSkip = FPlain && skipFreeBlocks;
  }
  // Whether the cells come from a plain floor: then each coordinate of them moves one way only.
  bool Plain() const { return FPlain; }
  TXCellPoint operator()(int64_t k) const {
    const double t = FLine.T(k);
    const double x = 2.0 * double(float(FLine.S.X + FLine.DX * t));
    const double z = 2.0 * double(float(FLine.S.Z + FLine.DZ * t));
    if (FPlain) return {Floor(x) + FHalfWidth, Floor(z) + FHalfHeight};
    return {TXWorld::FloorToCell(x) + FHalfWidth, TXWorld::FloorToCell(z) + FHalfHeight};
  }
  // c is sample k's cell, inside the grid. When its block has no obstacle and free blocks may be
  // skipped, the last sample whose cell lies in that block (its part inside the grid); k otherwise.
  // Each coordinate of the samples moves one way only, so the samples in a block follow each other:
  // the place where the line leaves the block's square gives the last one but for rounding, which
  // the exact cells of the samples around it settle.
  int64_t SkipFreeBlock(int64_t k, const TXCellPoint& c) {
    if (!FSkip) return k;
    // The line leaves a free block at once and never comes back to a block it has left, so only
    // the last obstructed block is worth remembering.
    constexpr int32_t b = TXWorld::BlockSize;
    const int32_t blockRow = c.Y / b, blockColumn = c.X / b;
    if (blockRow == FObstructedRow && blockColumn == FObstructedColumn) return k;
    if (FWorld.GetBlockObstructed(c.Y, c.X)) {
      FObstructedRow = blockRow;
      FObstructedColumn = blockColumn;
      return k;
    }
    return LastInFreeBlock(k, c);
  }

 private:
  int64_t LastInFreeBlock(int64_t k, const TXCellPoint& c) const {
    constexpr int32_t b = TXWorld::BlockSize;
    const int32_t c0 = c.X / b * b, r0 = c.Y / b * b;
    const int32_t c1 = std::min(c0 + b, FWorld.Width()) - 1, r1 = std::min(r0 + b, FWorld.Height()) - 1;
    const auto inside = [&](int64_t j) {
      const TXCellPoint p = (*this)(j);
      return p.X >= c0 && p.X <= c1 && p.Y >= r0 && p.Y <= r1;
    };
    // The line's parameter where it crosses a cell border (a doubled coordinate border - half).
    const auto leave = [](double start, double delta, int32_t low, int32_t high, int32_t half) {
      if (delta > 0) return ((high + 1 - half) / 2.0 - start) / delta;
      if (delta < 0) return ((low - half) / 2.0 - start) / delta;
      return 1.0;
    };
    const double t = std::min({1.0, leave(FLine.S.X, FLine.DX, c0, c1, FHalfWidth),
                               leave(FLine.S.Z, FLine.DZ, r0, r1, FHalfHeight)});
    int64_t last = std::clamp(int64_t(std::max(t, 0.0) * double(FLine.Count)), k, FLine.Count);
    while (last > k && !inside(last)) --last;
    while (last < FLine.Count && inside(last + 1)) ++last;
    return last;
  }

  // TXWorld::FloorToCell for a value inside the integer range.
  static int32_t Floor(double v) {
    const int32_t t = int32_t(v);
    return t - int32_t(double(t) > v);
  }
  const TSampleLine& FLine;
  const TXWorld& FWorld;
  int32_t FHalfWidth, FHalfHeight;
  bool FPlain, FSkip;
  int32_t FObstructedRow = -1, FObstructedColumn = -1;  // the last obstructed block met
};

// Both ends moved inwards by a tenth of the step (the unit difference from the far end is the
// negated one from the near end, bit for bit).
TSampleLine InnerLine(const TAffineVector& from, const TAffineVector& to, float step) {
  const TAffineVector d = Scale(UnitDifference(to, from), step / 10);
  return TSampleLine(Add(from, d), Sub(to, d), step);
}

// CheckDirectPath's cases without a line of samples; a line of samples goes to `samples`.
template <class TSamples>
bool CheckLine(const TXCollisionInterface& intf, const TAffineVector& from, const TAffineVector& to, float step,
               TSamples&& samples) {
  const TXWorld* world = intf.World();
  if (!world || !UsableStep(step)) return false;
  if (AffineVectorsNearlyEqual(from, to)) {
    const TXCellPoint c = world->WorldToCell(from);
    return intf.IsCellFree(c.X, c.Y);
  }
  const TSampleLine line = InnerLine(from, to, step);
  if (line.Count < 0) return false;
  if (line.Count == 0) {
    const TXCellPoint c = world->WorldToCell(line.Middle());
    return intf.IsCellFree(c.X, c.Y);
  }
  return samples(line, *world);
}

// CheckDirectPath over the samples one after another (passing over those in free blocks): false at
// the first blocked one, true when the line leaves the world before any.
bool CheckSamplesInTurn(const TSampleLine& line, const TXWorld& world, const TXCollisionInterface::TFreeCellTest& free) {
  TSampleCells cells(line, world, free.PassesUnobstructedBlocks());
  TXCellPoint previous{INT32_MIN, INT32_MIN};
  for (int64_t k = 0; k <= line.Count; ++k) {
    const TXCellPoint c = cells(k);
    if (!world.Contains(c.Y, c.X)) return true;  // the line leaves the world before any obstacle
    if (c.X == previous.X && c.Y == previous.Y) continue;
    previous = c;
    if (!free(c.X, c.Y)) return false;
    if (const int64_t last = cells.SkipFreeBlock(k, c); last > k) {
      k = last;
      previous = cells(k);
    }
  }
  return true;
}

// WalkTowards' cases without a line of samples; for a line of samples, `samples` gives the first
// blocked sample (-1 for none) and the point is the sample before it.
// u is the walk's direction normalised, lead is u scaled by a tenth of the step (where the walk
// starts from `from`).
template <class TSamples>
void WalkLine(const TXCollisionInterface& intf, const TAffineVector& from, const TAffineVector& u,
              const TAffineVector& lead, TAffineVector& point, float step, float dist, TSamples&& samples) {
  point = from;
  const TXWorld* world = intf.World();
  if (!world || !UsableStep(step)) return;
  const TAffineVector s = Add(from, lead);
  const TSampleLine line(s, Add(s, Scale(u, dist)), step);
  if (line.Count < 0) return;
  if (line.Count == 0) {
    if (intf.IsPointFree(line.Middle())) point = line.Middle();
    return;
  }
  // Only the sample before the first blocked one is made in full.
  const int64_t blocked = samples(line, *world);
  if (blocked < 0)
    point = line.At(line.Count);
  else if (blocked > 0)
    point = line.At(blocked - 1);
}

// The first blocked sample of a line (a cell outside the world is blocked), testing the samples one
// after another and passing over those in free blocks; -1 when none is.
int64_t FirstBlockedInTurn(const TSampleLine& line, const TXWorld& world,
                           const TXCollisionInterface::TFreeCellTest& free) {
  TSampleCells cells(line, world, free.PassesUnobstructedBlocks());
  TXCellPoint previous{INT32_MIN, INT32_MIN};
  for (int64_t k = 0; k <= line.Count; ++k) {
    const TXCellPoint c = cells(k);
    if (c.X != previous.X || c.Y != previous.Y) {
      previous = c;
      if (!free(c.X, c.Y)) return k;
      if (const int64_t last = cells.SkipFreeBlock(k, c); last > k) {
        k = last;
        previous = cells(k);
      }
    }
  }
  return -1;
}

// Sets the interface's priority for a scope and restores it afterwards.
class TPriorityScope {
 public:
  TPriorityScope(TXCollisionInterface& intf, int32_t priority) : FInterface(intf), FSaved(intf.Priority()) {
    if (priority != FSaved) FInterface.SetPriority(priority);
  }
  ~TPriorityScope() {
    if (FInterface.Priority() != FSaved) FInterface.SetPriority(FSaved);
  }
  TPriorityScope(const TPriorityScope&) = delete;
  TPriorityScope& operator=(const TPriorityScope&) = delete;

 private:
  TXCollisionInterface& FInterface;
  int32_t FSaved;
};

}  // namespace

bool TXGroup::CheckDirectPath(const TAffineVector& from, const TAffineVector& to, float step) const {
  const TXCollisionInterface& intf = *FCollisionInterface;
  return CheckLine(intf, from, to, step, [&intf](const TSampleLine& line, const TXWorld& world) {
    return CheckSamplesInTurn(line, world, TXCollisionInterface::TFreeCellTest(intf));
  });
}

bool TXGroup::CheckDirectPathWithPriority(const TAffineVector& from, const TAffineVector& to, float step,
                                          int32_t priority) {
  TPriorityScope scope(*FCollisionInterface, priority);
  return CheckDirectPath(from, to, step);
}

bool TXGroup::TestLine(const TAffineVector& from, const TAffineVector& to, float step, TAffineVector& point) const {
  const TXCollisionInterface& intf = *FCollisionInterface;
  const TXWorld* world = intf.World();
  if (!world || !UsableStep(step)) {
    point = from;
    return false;
  }
  if (AffineVectorsNearlyEqual(from, to)) {
    point = to;
    return intf.IsPointFree(from);
  }
  const TSampleLine line = InnerLine(from, to, step);
  if (line.Count < 0) {
    point = from;
    return false;
  }
  if (line.Count == 0) {
    // The midpoint answers either way (a free one is where the line can be reached).
    point = line.Middle();
    return intf.IsPointFree(point);
  }
  TXCellPoint previous{INT32_MIN, INT32_MIN};
  int64_t blocked = -1;
  for (int64_t k = 0; k <= line.Count; ++k) {
    point = line.At(k);
    const TXCellPoint c = world->WorldToCell(point);
    if (c.X == previous.X && c.Y == previous.Y) continue;
    previous = c;
    if (!intf.IsCellFree(c.X, c.Y)) {
      blocked = k;
      break;
    }
  }
  if (blocked < 0) {
    point = line.E;
    return true;
  }
  // Behind the obstacle: the first sample on free ground.
  for (int64_t k = blocked; k <= line.Count; ++k) {
    point = line.At(k);
    const TXCellPoint c = world->WorldToCell(point);
    if (c.X == previous.X && c.Y == previous.Y) continue;
    previous = c;
    if (intf.IsCellFree(c.X, c.Y)) return true;
  }
  point = line.E;
  return false;
}

void TXGroup::WalkTowards(const TAffineVector& from, const TAffineVector& dir, TAffineVector& point, float step,
                          float dist) const {
  const TXCollisionInterface& intf = *FCollisionInterface;
  const TAffineVector u = AffineVectorNormalize(dir);
  WalkLine(intf, from, u, Scale(u, step / 10), point, step, dist, [&intf](const TSampleLine& line, const TXWorld& world) {
    return FirstBlockedInTurn(line, world, TXCollisionInterface::TFreeCellTest(intf));
  });
}

bool TXGroup::IsCellPassable(int32_t column, int32_t row) const {
  const TXCollisionInterface& intf = *FCollisionInterface;
  if (intf.IsCellFree(column, row)) return true;
  return (intf.IsCellFree(column - 1, row) || intf.IsCellFree(column + 1, row)) &&
         (intf.IsCellFree(column, row - 1) || intf.IsCellFree(column, row + 1));
}

int32_t TXGroup::TraceToPoint(const TAffineVector& from, const TAffineVector& to, TAffineVector& point) const {
  const TXWorld* world = FCollisionInterface->World();
  point = from;
  if (!world) return 1;
  TAffineVector d{to.X - from.X, 0, to.Z - from.Z};
  const float length = float(AffineVectorLength(d));
  if (length < 1e-5f || PlanarDistance(from, to) < 1e-5f) {
    const TXCellPoint c = world->WorldToCell(from);
    if (!world->Contains(c.Y, c.X)) return 1;
    return IsCellPassable(c.X, c.Y) ? 0 : 2;
  }
  d = Scale(d, 1 / length);
  const double length2 = double(length) * length;
  TAffineVector cur = from, last = from;
  const TAffineVector stepV = Scale(d, 0.05f);
  const float sx = d.X >= 0 ? 1.0f : -1.0f, sz = d.Z >= 0 ? 1.0f : -1.0f;
  // The corners of the exit edges of the square around a cell centre (the block's square when the
  // whole block is free), in the direction of travel.
  const float fine[3][2] = {{-0.25f * sx, 0.25f * sz}, {0.25f * sx, 0.25f * sz}, {0.25f * sx, -0.25f * sz}};
  const float block = float(TXWorld::BlockSize);
  const auto nearInteger = [](float v) { return std::fabs(v - std::nearbyint(v)) < 1e-5f; };
  const TAffineVector end{to.X, 0, to.Z};
  while (PlanarDistance2(last, from) < length2) {
    point = cur;
    if (nearInteger(2 * point.X)) point.X += 0.05f * sx;
    if (nearInteger(2 * point.Z)) point.Z += 0.05f * sz;
    const TXCellPoint cell = world->WorldToCell(point);
    if (!world->Contains(cell.Y, cell.X)) {
      point = last;
      return 1;
    }
    if (!IsCellPassable(cell.X, cell.Y)) {
      point = last;
      return 2;
    }
    TAffineVector centre;
    float scale = 1;
    // A block cut off by the world's edge is walked cell by cell too: its square would reach
    // beyond the world, and the last free point with it.
    const int32_t b = TXWorld::BlockSize;
    const bool wholeBlock = (cell.X / b + 1) * b <= world->Width() && (cell.Y / b + 1) * b <= world->Height();
    if (!wholeBlock || world->GetBlockObstructed(cell.Y, cell.X)) {
      centre = world->CellToWorld(cell.Y, cell.X);
    } else {
      centre = world->CellToWorld(cell.Y / b * b + b / 2, cell.X / b * b + b / 2);
      centre.X -= 0.25f;
      centre.Z -= 0.25f;
      scale = block;
    }
    TAffineVector q[3];
    for (int32_t i = 0; i < 3; ++i) q[i] = {centre.X + fine[i][0] * scale, 0, centre.Z + fine[i][1] * scale};
    float x1, z1, x2, z2;
    const bool has1 = LinesIntersect2D(q[1].X, q[1].Z, q[0].X, q[0].Z, from.X, from.Z, to.X, to.Z, x1, z1);
    const bool has2 = LinesIntersect2D(q[2].X, q[2].Z, q[1].X, q[1].Z, from.X, from.Z, to.X, to.Z, x2, z2);
    const TAffineVector i1{x1, 0, z1}, i2{x2, 0, z2};
    TAffineVector next = cur;
    if (has1 && has2)
      next = PlanarDistance2(i2, from) < PlanarDistance2(i1, from) ? i2 : i1;
    else if (has2)
      next = i2;
    else if (has1)
      next = i1;
    // An exit point behind the probe (rounding at a border) would hold the march in place.
    if (PlanarDistance2(next, from) < PlanarDistance2(cur, from)) next = cur;
    last = next;
    if (PlanarDistance2(last, from) >= length2) {
      point = end;
      return 0;
    }
    cur = Add(last, stepV);
  }
  point = end;
  return 0;
}

bool TXGroup::HasDirectPathToGroup(TXGroup* other) {
  if (!other) return false;
  UpdatePosition();
  other->UpdatePosition();
  return CheckDirectPath(CentralPosition, other->CentralPosition, 1);
}

bool TXGroup::CheckLineToGroup(TXGroup* other, int32_t priority) {
  if (!other) return false;
  UpdatePosition();
  other->UpdatePosition();
  if (priority == 0) return false;
  return CheckDirectPathWithPriority(CentralPosition, other->CentralPosition, 1, priority);
}

bool TXGroup::IsDirectVisibleGroup(TXGroup* other, int32_t priority, float offset) {
  if (!other) return false;
  UpdatePosition();
  other->UpdatePosition();
  const TAffineVector a = CentralPosition, b = other->CentralPosition;
  if (priority != 0 && !CheckDirectPathWithPriority(a, b, 1, priority)) return false;
  const TXProjectService* project = Project();
  const TXWorldTerrainSource* terrain = project ? project->GetTerrainSource() : nullptr;
  const auto height = [terrain](const TAffineVector& p) { return terrain ? terrain->GetHeightAt(p.X, -p.Z) : 0.0f; };
  const auto ramp = [terrain](const TAffineVector& p) { return terrain ? terrain->GetRampHeightAt(p.X, -p.Z) : 0.0f; };
  const float ha = height(a) + offset, hb = height(b) + offset;
  const TSampleLine line(a, b, 1);
  if (line.Count <= 0) return line.Count == 0;
  for (int64_t k = 0; k <= line.Count; ++k) {
    const float t = float(double(k) / double(line.Count));
    const float sight = ha + (hb - ha) * t;
    if (ramp(AffineVectorLerp(a, b, t)) > sight) return false;
  }
  return true;
}

void TXGroup::MovePositionAlong(const TAffineVector& dir, TAffineVector& point, float speed, float time) {
  UpdatePosition();
  WalkTowards(CentralPosition, dir, point, 1, speed * time);
}

void TXGroup::ComeToGroupNoTest(TXGroup* other, TAffineVector& point, float maxDist) {
  if (!other) return;
  UpdatePosition();
  other->UpdatePosition();
  point = Add(other->CentralPosition, Scale(AffineUnitDifference(CentralPosition, other->CentralPosition), maxDist));
}

void TXGroup::ComeToGroup(TXGroup* other, TAffineVector& point, float maxDist) {
  if (!other) return;
  UpdatePosition();
  other->UpdatePosition();
  WalkTowards(other->CentralPosition, AffineUnitDifference(CentralPosition, other->CentralPosition), point, 1, maxDist);
}

void TXGroup::EvadeFromGroup(TXGroup* other, TAffineVector& point, float maxDist) {
  if (!other) return;
  UpdatePosition();
  other->UpdatePosition();
  const TAffineVector v = AffineUnitDifference(other->CentralPosition, CentralPosition);
  WalkTowards(CentralPosition, AffineVectorNegate(v), point, 1, maxDist);
}

void TXGroup::GetRetreatVector(TAffineVector& point, float radius, float retreatDist) {
  TAffineVector sum{0, 0, 0};
  int32_t n = 0;
  for (const TXGroupNeighbour& r : FEnemyGroupData) {
    const TXGroup* enemy = r.Get();
    if (!enemy || r.Dist > radius || enemy->TagControl == 8) continue;
    sum = Add(sum, AffineUnitDifference(CentralPosition, enemy->CentralPosition));
    ++n;
  }
  const TAffineVector v =
      n > 0 ? AffineVectorNormalize(Scale(sum, 1.0f / float(n))) : AffineVectorNegate(CentralDirection);
  const TAffineVector p = Add(CentralPosition, Scale(v, retreatDist));
  if (CheckDirectPath(CentralPosition, p, 1)) {
    point = p;
    return;
  }
  // The walk that gets farthest: straight back first, then turned by a quarter of pi either way.
  const TAffineVector dirs[3] = {v, VectorRotateAroundY(v, cQuarterPi), VectorRotateAroundY(v, -cQuarterPi)};
  float best = -1;
  for (const TAffineVector& d : dirs) {
    TAffineVector reached;
    WalkTowards(CentralPosition, d, reached, 1, retreatDist);
    const float got = PlanarDistance(reached, CentralPosition);
    if (got > best) {
      best = got;
      point = reached;
    }
  }
}

TXPath* TXGroup::GroupPathFinder() { return &FCollisionInterface->Path(); }

// The walk starts a tenth of a step ahead: it is shortened by that much so that a free walk ends on
// the target itself.
TAffineVector TXGroup::GroupMoveTest(const TAffineVector& from, const TAffineVector& to) {
  constexpr float step = 0.5f;
  TAffineVector reached;
  const float dist = std::max(float(AffineVectorDistance(from, to)) - step / 10, 0.0f);
  WalkTowards(from, AffineVectorSubtract(to, from), reached, step, dist);
  return reached;
}

// ---- Probes of a run over block rows of blocked cells ----

namespace {

// The first blocked sample of a line whose cells come from a plain floor, found a range of samples
// at a time: the cells of the samples from a to b lie in the rectangle of the cells of a and b, and a
// rectangle without a blocked cell clears the range. Other ranges are halved; short ones are tested
// sample by sample.
class TRangeSearch {
 public:
  // outsideBlocks: a cell outside the world is blocked (as for a walk), else it is free.
  TRangeSearch(const TSampleCells& cells, const TXWorld& world, TXGroupLineProbes& probes, bool outsideBlocks)
      : FCells(cells), FWorld(world), FProbes(probes), FOutsideBlocks(outsideBlocks) {}

  // The first blocked sample of a to b (-1 for none); ca and cb are the cells of a and b.
  int64_t First(int64_t a, const TXCellPoint& ca, int64_t b, const TXCellPoint& cb) const {
    if (b - a < kInTurn) return FirstInTurn(a, ca, b, cb);
    if (Clear(ca, cb)) return -1;
    const int64_t m = a + (b - a) / 2;
    const TXCellPoint cm = FCells(m);
    const int64_t first = First(a, ca, m, cm);
    return first >= 0 ? first : First(m, cm, b, cb);
  }

 private:
  // Ranges of fewer samples are tested one sample after another.
  static constexpr int64_t kInTurn = 4;

  int64_t FirstInTurn(int64_t a, const TXCellPoint& ca, int64_t b, const TXCellPoint& cb) const {
    TXCellPoint previous{INT32_MIN, INT32_MIN};
    for (int64_t k = a; k <= b; ++k) {
      const TXCellPoint c = k == a ? ca : k == b ? cb : FCells(k);
      if (c == previous) continue;
      previous = c;
      if (Blocked(c)) return k;
    }
    return -1;
  }
  bool Blocked(const TXCellPoint& c) const {
    return FWorld.Contains(c.Y, c.X) ? FProbes.CellBlocked(c.X, c.Y) : FOutsideBlocks;
  }
  // Whether no cell of the rectangle of a and b is blocked; false as well for a rectangle that
  // reaches over more than three blocks along an axis (its halves are tested instead).
  bool Clear(const TXCellPoint& a, const TXCellPoint& b) const {
    constexpr int32_t n = TXGroupCellMasks::Shift;
    int32_t c0 = std::min(a.X, b.X), c1 = std::max(a.X, b.X);
    int32_t r0 = std::min(a.Y, b.Y), r1 = std::max(a.Y, b.Y);
    if ((c1 >> n) - (c0 >> n) > 2 || (r1 >> n) - (r0 >> n) > 2) return false;
    const int32_t w = FWorld.Width(), h = FWorld.Height();
    if (c0 < 0 || r0 < 0 || c1 >= w || r1 >= h) {
      if (FOutsideBlocks) return false;
      c0 = std::max(c0, 0);
      r0 = std::max(r0, 0);
      c1 = std::min(c1, w - 1);
      r1 = std::min(r1, h - 1);
      if (c0 > c1 || r0 > r1) return true;
    }
    return !FProbes.AnyBlocked(r0, r1, c0, c1);
  }

  const TSampleCells& FCells;
  const TXWorld& FWorld;
  TXGroupLineProbes& FProbes;
  bool FOutsideBlocks;
};

}  // namespace

TXGroupLineProbes::TXGroupLineProbes(const TXGroup& group, TXGroupCellMasks& masks)
    : FInterface(group.CollisionInterface()), FWorld(FInterface.World()), FFree(FInterface), FMasks(masks) {
  constexpr int32_t n = TXGroupCellMasks::Size;
  const int32_t rows = FWorld ? (FWorld->Height() + n - 1) / n : 0;
  const int32_t columns = FWorld ? (FWorld->Width() + n - 1) / n : 0;
  if (rows != FMasks.FBlockRows || columns != FMasks.FBlockColumns) {
    FMasks.FBlocks.assign(size_t(rows) * size_t(columns), {});
    FMasks.FBlockRows = rows;
    FMasks.FBlockColumns = columns;
  }
  if (++FMasks.FRun == 0) {
    for (TXGroupCellMasks::TBlock& b : FMasks.FBlocks) b.Stamp = 0;
    FMasks.FRun = 1;
  }
}

void TXGroupLineProbes::MakeBlock(TXGroupCellMasks::TBlock& block, int32_t blockRow, int32_t blockColumn) const {
  constexpr int32_t n = TXGroupCellMasks::Size;
  block.Stamp = FMasks.FRun;
  block.Any = 0;
  block.RowsAny = 0;
  const int32_t top = blockRow * n, left = blockColumn * n;
  const int32_t rows = std::min(n, FWorld->Height() - top), columns = std::min(n, FWorld->Width() - left);
  const bool open = FFree.PassesUnobstructedBlocks() && !FWorld->GetBlockObstructed(top, left);
  for (int32_t r = 0; r < n; ++r) {
    uint32_t bits = 0;
    if (!open && r < rows) {
      const TXCell* cells = FWorld->GetCellRow(top + r) + left;
      for (int32_t c = 0; c < columns; ++c)
        if (!FFree(cells[c])) bits |= 1u << c;
    }
    block.Rows[r] = uint16_t(bits);
    block.Any = uint16_t(block.Any | bits);
    if (bits) block.RowsAny = uint16_t(block.RowsAny | 1u << r);
  }
}

namespace {

// The bits from..to of a block row.
uint32_t RowBits(int32_t from, int32_t to) { return (2u << to) - (1u << from); }

}  // namespace

// In line: AnyBlocked tests up to three blocks a block row with it, hundreds of thousands of times a
// corridor.
[[gnu::always_inline]] inline bool TXGroupLineProbes::RowsBlocked(const TXGroupCellMasks::TBlock& b, int32_t from, int32_t to, uint32_t columns) {
  if (!(b.Any & columns) || !(b.RowsAny & RowBits(from, to))) return false;
  for (int32_t r = from; r <= to; ++r)
    if (b.Rows[r] & columns) return true;
  return false;
}

bool TXGroupLineProbes::AnyBlocked(int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  constexpr int32_t shift = TXGroupCellMasks::Shift, last = TXGroupCellMasks::Size - 1;
  const int32_t bc0 = c0 >> shift, bc1 = c1 >> shift, br1 = r1 >> shift;
  // The columns of the first and the last block of a block row, every column of those between.
  const uint32_t first = RowBits(c0 & last, bc0 == bc1 ? c1 & last : last), end = RowBits(0, c1 & last);
  for (int32_t br = r0 >> shift; br <= br1; ++br) {
    const int32_t top = br << shift;
    const int32_t from = std::max(r0 - top, 0), to = std::min(r1 - top, last);
    if (RowsBlocked(Block(br, bc0), from, to, first)) return true;
    for (int32_t bc = bc0 + 1; bc < bc1; ++bc)
      if (RowsBlocked(Block(br, bc), from, to, RowBits(0, last))) return true;
    if (bc1 > bc0 && RowsBlocked(Block(br, bc1), from, to, end)) return true;
  }
  return false;
}

bool TXGroupLineProbes::CheckDirectPath(const TAffineVector& from, const TAffineVector& to, float step) {
  // Every sample lies within a tenth of the step (moving the ends inwards may overshoot a short
  // line) plus rounding of the segment: with a step up to 2.5 that is within a cell of the ends'
  // cells. A rectangle of free cells around them inside the world answers at once (such a line is
  // short enough for its count of samples at a step of 0.01 or more). A height that is not a
  // number makes the line's samples none (blocked), whatever the cells.
  if (FWorld && step >= 0.01f && step <= 2.5f && std::isfinite(from.Y) && std::isfinite(to.Y)) {
    constexpr int32_t shift = TXGroupCellMasks::Shift;
    const TXCellPoint a = FWorld->WorldToCell(from), b = FWorld->WorldToCell(to);
    const int64_t c0 = int64_t(std::min(a.X, b.X)) - 1, c1 = int64_t(std::max(a.X, b.X)) + 1;
    const int64_t r0 = int64_t(std::min(a.Y, b.Y)) - 1, r1 = int64_t(std::max(a.Y, b.Y)) + 1;
    if (c0 >= 0 && r0 >= 0 && c1 < FWorld->Width() && r1 < FWorld->Height() && (c1 >> shift) - (c0 >> shift) <= 1 &&
        (r1 >> shift) - (r0 >> shift) <= 1 && !AnyBlocked(int32_t(r0), int32_t(r1), int32_t(c0), int32_t(c1)))
      return true;
  }
  return CheckLine(FInterface, from, to, step, [this](const TSampleLine& line, const TXWorld& world) {
    const TSampleCells cells(line, world, false);
    if (!cells.Plain()) return CheckSamplesInTurn(line, world, FFree);
    const TXCellPoint first = cells(0);
    if (!world.Contains(first.Y, first.X)) return true;
    return TRangeSearch(cells, world, *this, false).First(0, first, line.Count, cells(line.Count)) < 0;
  });
}

void TXGroupLineProbes::WalkTowards(const TAffineVector& from, const TAffineVector& dir, TAffineVector& point,
                                    float step, float dist) {
  // Runs of walks go one way (the probes across a path segment): the direction is normalised once.
  if (!(dir.X == FDirection.X && dir.Y == FDirection.Y && dir.Z == FDirection.Z)) {
    FDirection = dir;
    FUnit = AffineVectorNormalize(dir);
    FLeadStep = std::numeric_limits<float>::quiet_NaN();
  }
  if (!(step == FLeadStep)) {
    FLeadStep = step;
    FLead = Scale(FUnit, step / 10);
  }
  WalkLine(FInterface, from, FUnit, FLead, point, step, dist, [this](const TSampleLine& line, const TXWorld& world) {
    const TSampleCells cells(line, world, false);
    if (!cells.Plain()) return FirstBlockedInTurn(line, world, FFree);
    return TRangeSearch(cells, world, *this, true).First(0, cells(0), line.Count, cells(line.Count));
  });
}

}  // namespace kvr
