// TXGroup: the move planner. A plan turns a target into path points for every member and leaves
// only data: each member's movement controller then walks a point on every cross-section of the
// free corridor along the group's path (a column's members through the same points), full
// formations at collecting points where the corridor is wide enough (marked 1, 2, ... in path
// order; the members wait there for each other), and its slot in the final formation.
//
// A plan allocates no lists of its own: it works in a reused set of planning lists. Member
// operations may run state code (setting a path index runs the point-changed state), which may
// take members out of the group or free it: the plan holds the members by weak reference and ends
// when its group is gone.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroupLineProbes.h"
#include "world/groups/XGroups.h"
#include "world/groups/XVectorListMisc.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

constexpr float cHalfPi = 1.5707964f;
const TAffineVector cUp{0, 1, 0};

TAffineVector Ground(TAffineVector v) {
  v.Y = 0;
  return v;
}
TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return AffineVectorAdd(a, b); }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return AffineVectorSubtract(a, b); }
TAffineVector Scale(const TAffineVector& a, float f) { return AffineVectorScale(a, f); }
TAffineVector Midpoint(const TAffineVector& a, const TAffineVector& b) { return AffineVectorLerp(a, b, 0.5f); }

bool Negative(TWideFloat cosine) { return cosine < 0; }

TAffineVector ArrowDirection(float angle) {
  const double a = (double(angle) + 90.0) * M_PI / 180.0;
  return {float(std::cos(a)), 0, float(-std::sin(a))};
}

// Both ends of a cross-section moved towards each other until it is no wider than the group.
void Narrow(TAffineVector& a, TAffineVector& b, float h) {
  const float d = PlanarDistance(a, b);
  if (!(d > 2 * h)) return;
  const float t = (d - 2 * h) * 0.5f * 0.95f;
  const TAffineVector ab = AffineVectorNormalize(Ground(Sub(b, a)));
  a = Add(a, Scale(ab, t));
  b = Sub(b, Scale(ab, t));
}

// The world grid in map terms: k cells per map unit from the map's density, cells bounded to the
// grid (a point on the far map edge lies in the cell one past it).
struct TCells {
  const TXWorld* World = nullptr;
  int32_t K = 2;
  explicit TCells(const TXWorld* world, const TXProjectService* project) : World(world) {
    if (project) K = std::max(1, int32_t(std::lround(std::sqrt(double(std::max(project->GetMapDensity(), 1))))));
  }
  TXCellPoint Of(const TAffineVector& p) const {
    const int32_t w = World->Width(), h = World->Height();
    const double cx = std::floor(double(K) * p.X) + w / 2, cz = std::floor(double(K) * p.Z) + h / 2;
    return {int32_t(std::clamp(cx, 0.0, double(std::max(w - 1, 0)))),
            int32_t(std::clamp(cz, 0.0, double(std::max(h - 1, 0))))};
  }
  TAffineVector Centre(const TXCellPoint& c, float y) const {
    const float k = float(K);
    return {float(c.X) / k - float(World->Width() / 2) / k + (1 / k) / 2, y,
            float(c.Y) / k - float(World->Height() / 2) / k + (1 / k) / 2};
  }
};

// The planning lists by nesting depth: a plan that state code starts during another takes the next
// set. Made on first use and kept.
std::vector<std::unique_ptr<TXGroupPlanLists>>& PlanListSets() {
  static std::vector<std::unique_ptr<TXGroupPlanLists>> sets;
  return sets;
}
int32_t& PlanDepth() {
  static int32_t depth = 0;
  return depth;
}

class TPlanListsLease {
 public:
  TPlanListsLease() {
    std::vector<std::unique_ptr<TXGroupPlanLists>>& sets = PlanListSets();
    const size_t depth = size_t(PlanDepth()++);
    while (sets.size() <= depth) sets.push_back(std::make_unique<TXGroupPlanLists>());
    FLists = sets[depth].get();
  }
  ~TPlanListsLease() { --PlanDepth(); }
  TPlanListsLease(const TPlanListsLease&) = delete;
  TPlanListsLease& operator=(const TPlanListsLease&) = delete;
  TXGroupPlanLists& Lists() const { return *FLists; }

 private:
  TXGroupPlanLists* FLists;
};

TXRecordManagerService* RecordManager(const TXGroup& group) {
  const TXProjectService* project = group.Project();
  return project ? project->GetRecordManager() : nullptr;
}

TXGameObject* PickAlongVertical(const TXProjectService* project, const TAffineVector& at) {
  const TXPickingService* picking = project ? project->GetPicking() : nullptr;
  if (!picking) return nullptr;
  return picking->PickGameObject(Add(at, Scale(cUp, 50)), Sub(at, Scale(cUp, 10)));
}

float GroundHeight(const TXProjectService* project, float x, float z) {
  float height = 0;
  if (project) project->RayCastHeight(height, x, z);
  return height;
}

}  // namespace

TXGroupPlanLists::TXGroupPlanLists() {
  for (TAffineVectorList* list : {&Path, &Left, &Right, &RawLeft, &RawRight, &FilteredLeft, &FilteredRight, &CL, &CR})
    list->SetReleaseStorageOnClear(false);
  Abscissae.SetReleaseStorageOnClear(false);
  Seg.SetReleaseStorageOnClear(false);
}

void TXGroup::PlanMove(const TAffineVector& target) {
  const std::shared_ptr<TXGroup*> life = FSelf;
  TXProjectService* project = Project();
  TXRecordManagerService* records = RecordManager(*this);
  TXWorld* world = FCollisionInterface->World();
  const TXCollisionInterface& intf = *FCollisionInterface;
  const TPlanListsLease lease;
  TXGroupPlanLists& lists = lease.Lists();

  // The members by weak reference for the loops that run state code; let go when the plan ends.
  const int32_t memberCount = GetCountGameObjects();
  if (lists.Members.size() < size_t(memberCount)) lists.Members.resize(size_t(memberCount));
  for (int32_t i = 0; i < memberCount; ++i) lists.Members[size_t(i)] = FMembers[size_t(i)];
  struct TRelease {
    TXGroupPlanLists& L;
    int32_t N;
    ~TRelease() {
      for (int32_t i = 0; i < N; ++i) L.Members[size_t(i)] = nullptr;
    }
  } release{lists, memberCount};
  // The listed member i when it still lives in this group.
  const auto member = [&](int32_t i) -> TXGameObject* {
    TXGameObject* m = *life ? lists.Members[size_t(i)].Get() : nullptr;
    return m && m->Group == this ? m : nullptr;
  };
  // Every member's path reset; false when the group was freed meanwhile.
  const auto resetPaths = [&]() {
    for (int32_t i = 0; i < memberCount; ++i)
      if (TXGameObject* m = member(i)) ResetMemberPath(m);
    return *life != nullptr;
  };

  // ---- Preparation: the target on the map, on free ground ----
  TAffineVector t = Ground(target);
  if (!ExternalPath) {
    FindPath = false;
    DirectPath = false;
  }
  SetCollectingIndex(1);
  SetAlignIndex(1);
  if (project) {
    const float halfWidth = float(project->GetMapWidth() / 2), halfHeight = float(project->GetMapHeight() / 2);
    t.X = std::clamp(t.X, -halfWidth, halfWidth);
    t.Z = std::clamp(t.Z, -halfHeight, halfHeight);
  }
  const TCells cells(world, project);
  TXPath& path = FCollisionInterface->Path();
  // The nearest free cell within 10 of a point's cell; false when it is the cell itself or none.
  const auto nearestFree = [&](const TXCellPoint& c, TXCellPoint& free) {
    int32_t row = -1, column = -1;
    path.NearestFreeCell(c.Y, c.X, 10, row, column);
    if (row < 0 || column < 0 || (row == c.Y && column == c.X)) return false;
    free = {column, row};
    return true;
  };
  if (world) {
    TXCellPoint free;
    if (nearestFree(cells.Of(t), free)) {
      const TAffineVector centre = cells.Centre(free, 0);
      t.X = centre.X;
      t.Z = centre.Z;
    }
  }

  // ---- Design time: the formation stands at the target at once ----
  if (DesignTime) {
    Position = t;
    if (UseArrowAngle) Direction = ArrowDirection(Angle);
    Direction = AffineVectorNormalize(Direction);
    MoveAsWall();
    if (!*life) return;
    FindPath = true;
    DirectPath = true;
    if (DirectPathColPointCancel) MakeCollectingPoints = false;
    FCollectingCount = 0;
    return;
  }

  // The members' ways round obstacles in height: a member that cannot walk straight to its current
  // point takes the track-node route there.
  const auto heightProbe = [&]() {
    if (BVRayCastIntersected < 1) return;
    TXTrackNodeList* nodes = world ? world->TrackNodeSet().GetActiveList() : nullptr;
    for (int32_t i = 0; i < memberCount; ++i) {
      TXGameObject* m = member(i);
      if (!m || !m->HasOwnTrackPoint() || m->TrackPoint()->GetPointCount() == 0) continue;
      TXTrackPoint* tp = m->TrackPoint();
      const TAffineVector p = m->GetWorldPosition();
      const int32_t index = std::clamp(tp->GetCurrentPointIndex(), 0, tp->GetPointCount() - 1);
      TAffineVector q = tp->GetPoint(index)->Position, reached;
      if (TraceToPoint(p, q, reached) == 0) continue;
      const bool heightFlag = std::fabs(GroundHeight(project, p.X, p.Z) - p.Y) >= 1;
      q.Y = GroundHeight(project, q.X, q.Z);
      const bool pickFlag = PickAlongVertical(project, q) != nullptr;
      if (nodes && nodes->GetPathBetweenPoints(p, q, int32_t(pickFlag), int32_t(heightFlag), true)) {
        for (int32_t k = tp->GetCurrentPointIndex(); k > 0; --k) tp->DeletePoint(0);
        for (int32_t k = 0; k < nodes->TrackPoints.Count(); ++k) tp->InsertPoint(k, nodes->TrackPoints[k]);
      }
      tp->SetCurrentPointIndex(0);
      if (!member(i)) continue;
      tp->UpdateTarget();
    }
  };

  // ---- Start and end ----
  UpdatePosition();
  TAffineVector start = Ground(CentralPosition);
  const TAffineVector end = t;
  if (AdditingMode) {
    start = Ground(Position);
  } else if (world) {
    TXCellPoint c = cells.Of(start);
    if (!intf.IsCellFree(c.X, c.Y)) {
      if (TXGameObject* hit = PickAlongVertical(project, start)) {
        start = Ground(hit->GetWorldPosition());
        c = cells.Of(start);
        if (!intf.IsCellFree(c.X, c.Y)) {
          // Out of the object's cells against its facing.
          const TAffineVector away = Ground(AffineVectorNegate(hit->GetTransformedVirtualDirection()));
          TAffineVector nearPoint, farPoint;
          intf.TraceDirection(start, away, 100, nearPoint, farPoint);
          start = Ground(farPoint);
        }
      } else if (TXCellPoint free; nearestFree(c, free)) {
        start = cells.Centre(free, 0);
      }
    }
  }

  // ---- No move: the formation is laid out where it is ----
  if (AffineVectorsNearlyEqual(start, end)) {
    if (records && !records->RecordGroupPlanMove(this, target)) return;
    Position = t;
    if (!AdditingMode && !resetPaths()) return;
    MoveAsCircle();
    if (!*life) return;
    if (!AdditingMode)
      for (int32_t i = 0; i < memberCount; ++i)
        if (TXGameObject* m = member(i)) m->EnsureOwnTrackPoint()->SetCurrentPointIndex(0);
    if (!*life) return;
    FCollectingCount = 0;
    FindPath = true;
    DirectPath = true;
    if (DirectPathColPointCancel) MakeCollectingPoints = false;
    heightProbe();
    return;
  }

  // ---- The path: the caller's, the straight line, or a search on the world grid ----
  TAffineVectorList& p = lists.Path;
  p.Flush();
  const bool external = ExternalPath != nullptr;
  if (external) {
    for (int32_t i = 0; i < ExternalPath->Count(); ++i) p.Add(Ground((*ExternalPath)[i]));
  } else if (CheckDirectPath(start, end, 0.5f)) {
    p.Add(start);
    p.Add(end);
    DirectPath = true;
    if (DirectPathColPointCancel) MakeCollectingPoints = false;
  } else if (world) {
    TXCellPoint from = cells.Of(start);
    const TXCellPoint to = cells.Of(end);
    if (TXCellPoint free; !intf.IsCellFree(from.X, from.Y) && nearestFree(from, free)) from = free;
    path.StartCell = from;
    path.EndColumn = to.X;
    path.EndRow = to.Y;
    if (intf.IsCellFree(to.X, to.Y) && path.FindPath()) path.GetPathPoints(&p);
  }
  if (p.Count() < 2) {
    FindPath = false;
    DirectPath = false;
    heightProbe();
    return;
  }
  if (records && !records->RecordGroupPlanMove(this, target)) return;
  FCollectingCount = 0;
  if (!AdditingMode && !resetPaths()) return;
  FindPath = true;

  // ---- The corridor ----
  TXGameObjectsGrid& grid = *FGrid;
  const float colMid = float(grid.UsedLeftColIndex() + grid.UsedRightColIndex()) / 2;
  const float rowMid = float(grid.UsedTopRowIndex() + grid.UsedBottomRowIndex()) / 2;
  const int32_t rows = grid.UsedBottomRowIndex() - grid.UsedTopRowIndex() + 1;
  const float s = colMid * FMinX < 0.5f ? 0.1f : 0.5f;
  const float h = colMid == 0 ? 2 * s : colMid * FMinX;
  BuildCorridor(lists, external, s, h);
  const TAffineVectorList &cl = lists.CL, &cr = lists.CR;
  const int32_t m = cl.Count();
  const int32_t n = p.Count();

  // ---- Reflection, target position and direction ----
  BaseReflect = false;
  FinalReflect = false;
  if (n >= 2 && Negative(VectorAngleCosine(Direction, Sub(p[1], start)))) BaseReflect = true;
  Position = m > 0 ? Midpoint(cl[m - 1], cr[m - 1]) : end;
  Direction = lists.LastDirection;
  if (UseArrowAngle) Direction = ArrowDirection(Angle);
  Direction = AffineVectorNormalize(Direction);
  const TAffineVector lastLeg = Ground(Sub(p[n - 1], p[n - 2]));
  if (AffineVectorLength(lastLeg) > 0 && Negative(VectorAngleCosine(Direction, lastLeg))) FinalReflect = true;
  // A group that sets off backwards walks with its formation reversed.
  if (BaseReflect && PermitWidthReflection) grid.MirrorColumns();
  if (BaseReflect && PermitHeightReflection) grid.MirrorRows();

  int32_t left = grid.UsedLeftColIndex(), right = grid.UsedRightColIndex();
  int32_t top = grid.UsedTopRowIndex(), bottom = grid.UsedBottomRowIndex();
  const auto slot = [&](const TAffineVector& a, const TAffineVector& b, int32_t c) {
    return Ground(right == left ? Midpoint(a, b) : AffineVectorLerp(a, b, float(c - left) / float(right - left)));
  };
  const auto append = [](TXGameObject* mem, const TAffineVector& point, int32_t marker) {
    mem->EnsureOwnTrackPoint()->AddPoint(point)->CollectingIndex = marker;
  };

  // ---- Points along the corridor ----
  int32_t collecting = 0;
  const float wide = StretchFactor * 2 * h;
  for (int32_t k = 0; k < m; ++k) {
    TAffineVector a = cl[k], b = cr[k];
    Narrow(a, b, h);
    for (int32_t r = bottom; r >= top; --r)
      for (int32_t c = left; c <= right; ++c)
        if (TXGameObject* mem = grid.GetGameObject(r, c)) append(mem, slot(a, b, c), 0);
    if (!MakeCollectingPoints || k + 1 >= m || !(PlanarDistance(cl[k], cr[k]) > wide) ||
        !(PlanarDistance(cl[k + 1], cr[k + 1]) > wide))
      continue;
    // A collecting formation between cross-sections k and k + 1.
    const TAffineVector m0 = Midpoint(cl[k], cr[k]), m1 = Midpoint(cl[k + 1], cr[k + 1]);
    TAffineVector d;
    if (AffineVectorsNearlyEqual(m0, m1)) {
      if (AffineVectorsNearlyEqual(cl[k + 1], cl[k])) {
        d = AffineVectorNormalize(Sub(cr[k], cl[k]));
        RotateAffineVector(d, cUp, cHalfPi);
      } else {
        d = AffineVectorNormalize(Sub(cl[k + 1], cl[k]));
      }
    } else {
      d = AffineVectorNormalize(Sub(m1, m0));
    }
    d = Ground(d);
    const TAffineVector lft = VectorRotateAroundY(d, cHalfPi), rgt = VectorRotateAroundY(d, -cHalfPi);
    const TAffineVector m0d = Add(m0, d);
    // Where the centre line meets the line across it through a point.
    const auto across = [&](const TAffineVector& q, const TAffineVector& side, TAffineVector& at) {
      return GroundLinesMeet(m0, m0d, q, Add(q, side), at);
    };
    TAffineVector f0, f1;
    const auto behind = [&](const TAffineVector& f) { return Negative(VectorAngleCosine(d, Sub(f, m0))); };
    const auto beyond = [&](const TAffineVector& f) { return Negative(VectorAngleCosine(d, Sub(m1, f))); };
    if (!across(cl[k], rgt, f0) || behind(f0))
      if (!across(cr[k], lft, f0) || behind(f0)) f0 = m0;
    if (!across(cl[k + 1], rgt, f1) || beyond(f1))
      if (!across(cr[k + 1], lft, f1) || beyond(f1)) f1 = m1;
    if (k == 0) {
      // The first formation starts in front of the group's present one.
      const TAffineVector ahead = Scale(d, (rowMid + 1.1f) * FMinY), back = Scale(d, (rowMid + 1.0f) * FMinY);
      const TAffineVector toLeft = Scale(lft, colMid * FMinX), toRight = Scale(rgt, colMid * FMinX);
      const TAffineVector corners[4] = {Add(Add(start, ahead), toLeft), Add(Add(start, ahead), toRight),
                                        Add(Sub(start, back), toRight), Add(Sub(start, back), toLeft)};
      bool found = false;
      float best = 0;
      for (const TAffineVector& corner : corners) {
        TAffineVector q;
        if (!across(corner, rgt, q)) continue;
        const float dist = PlanarDistance(q, m1);
        if (!found || dist < best) {
          found = true;
          best = dist;
          f0 = q;
        }
      }
      if (found) across(f0, rgt, f0);
    }
    if (!(VectorAngleCosine(d, Sub(f1, f0)) > 0) || !(PlanarDistance(f0, f1) > float(rows) * FMinY)) continue;
    ++collecting;
    for (int32_t r = bottom; r >= top; --r) {
      const TAffineVector base = Add(f0, Scale(d, float(bottom - r) * FMinY));
      const TAffineVector l1 = Add(base, lft), r1 = Add(base, rgt);
      TAffineVector ra, rb;
      if (!GroundLinesMeet(l1, r1, cl[k], cl[k + 1], ra)) ra = Add(base, Scale(lft, h));
      if (!GroundLinesMeet(l1, r1, cr[k], cr[k + 1], rb)) rb = Add(base, Scale(rgt, h));
      Narrow(ra, rb, h);
      for (int32_t c = left; c <= right; ++c) {
        TXGameObject* mem = grid.GetGameObject(r, c);
        if (!mem) continue;
        TAffineVector q = slot(ra, rb, c);
        if (FRandomOffset && r == bottom) {
          const float u = NextRandom(), v = NextRandom();
          q.X += u * d.X / 2 * FOffsetX;
          q.Z += v * d.Z / 2 * FOffsetY;
        } else {
          UniformOffset(q);
        }
        append(mem, q, collecting);
      }
    }
  }
  if (FinalReflect && PermitWidthReflection) grid.MirrorColumns();
  if (FinalReflect && PermitHeightReflection) grid.MirrorRows();
  left = grid.UsedLeftColIndex();
  right = grid.UsedRightColIndex();
  top = grid.UsedTopRowIndex();
  bottom = grid.UsedBottomRowIndex();

  // ---- The final formation ----
  CircularBuilded = Circular && memberCount >= 3;
  PosCorrected = false;
  if (int32_t rings = 0; CircularBuilded && !RingCount(memberCount - 1, rings)) CircularBuilded = false;
  if (StretchWallMode) {
    if (TXWallCellService* walls = WallCellService())
      for (int32_t i = 0; i < memberCount; ++i) {
        TXGameObject* mem = member(i);
        if (!mem || !mem->HasOwnTrackPoint()) continue;
        TXTrackPoint* tp = mem->TrackPoint();
        if (tp->WantWallCell && tp->GetPointCount() > 0)
          tp->GetPoint(tp->GetPointCount() - 1)->Position = walls->GetWallCellPosition(tp->WantWallCell);
      }
  } else if (CircularBuilded) {
    if (!PlaceOnRings(TXPlace::Append)) return;
  } else {
    // Placing the points runs no state code: the probes share the blocked cells.
    TXGroupLineProbes lines(*this, lists.CellMasks);
    const TAffineVector lft = VectorRotateAroundY(Direction, cHalfPi), rgt = VectorRotateAroundY(Direction, -cHalfPi);
    TAffineVector base = Position, q;
    lines.WalkTowards(Position, AffineVectorNegate(Direction), q, s, float(rows) * FMinY);
    const float room = PlanarDistance(q, Position);
    if (room < float(rows - 1) * FMinY) {
      // No room behind for all rows: the rows move forward.
      lines.WalkTowards(Position, Direction, base, s, float(rows) * FMinY - room);
      PosCorrected = true;
    }
    const TAffineVector endLeft = m > 0 ? cl[m - 1] : Position, endRight = m > 0 ? cr[m - 1] : Position;
    const float tolerance = 2 * std::max(FMinX, FMinY);
    const TAffineVector zero{0, 0, 0};
    for (int32_t r = top; r <= bottom; ++r) {
      const TAffineVector centre = Sub(base, Scale(Direction, float(r - top) * FMinY));
      TAffineVector lc = centre, rc = centre, a = centre, b = centre;
      bool leftActive = !AffineVectorsNearlyEqual(lft, zero), rightActive = !AffineVectorsNearlyEqual(rgt, zero);
      while (PlanarDistance(lc, rc) < 2 * h && (leftActive || rightActive)) {
        if (leftActive) {
          lc = Add(lc, Scale(lft, s));
          if (!lines.CheckDirectPath(lc, endLeft, s)) leftActive = false;
          if (leftActive && PlanarDistance(lc, rc) <= 2 * h) a = lc;
        }
        if (rightActive) {
          rc = Add(rc, Scale(rgt, s));
          if (!lines.CheckDirectPath(rc, endRight, s)) rightActive = false;
          if (rightActive && PlanarDistance(lc, rc) <= 2 * h) b = rc;
        }
      }
      if (std::fabs(2 * h - PlanarDistance(a, b)) > tolerance || PlanarDistance(Midpoint(a, b), centre) > tolerance)
        PosCorrected = true;
      for (int32_t c = left; c <= right; ++c) {
        TXGameObject* mem = grid.GetGameObject(r, c);
        if (!mem) continue;
        TAffineVector point = slot(a, b, c);
        UniformOffset(point);
        append(mem, point, 0);
      }
    }
  }

  // ---- Smoothing: no detours at the end, no walking back at the start ----
  if (SmoothPointsEnd) {
    TXGroupLineProbes lines(*this, lists.CellMasks);  // deleting points runs no state code
    for (int32_t i = 0; i < memberCount; ++i) {
      TXGameObject* mem = member(i);
      if (!mem || !mem->HasOwnTrackPoint()) continue;
      TXTrackPoint* tp = mem->TrackPoint();
      while (tp->GetPointCount() >= 3) {
        const int32_t count = tp->GetPointCount();
        const TAffineVector last = Ground(tp->GetPoint(count - 1)->Position);
        const TAffineVector third = Ground(tp->GetPoint(count - 3)->Position);
        if (!lines.CheckDirectPath(last, third, s) || tp->GetPoint(count - 2)->CollectingIndex >= 1) break;
        tp->DeletePoint(count - 2);
      }
    }
  }
  if (SmoothPointsStart) {
    for (int32_t i = 0; i < memberCount; ++i) {
      TXGameObject* mem = member(i);
      if (!mem || !mem->HasOwnTrackPoint()) continue;
      TXTrackPoint* tp = mem->TrackPoint();
      const int32_t count = tp->GetPointCount();
      if (count == 0) continue;
      int32_t j = 0;
      if (count >= 2) {
        TAffineVector aim = tp->GetPoint(1)->Position;
        const TAffineVector from = Ground(mem->GetWorldPosition());
        while (j < count - 1) {
          if (tp->GetPoint(j)->CollectingIndex > 0 || !CheckDirectPath(from, aim, s)) break;
          ++j;
          if (j < count - 1) aim = tp->GetPoint(j + 1)->Position;
        }
      }
      tp->SetCurrentPointIndex(j);
      if (!*life) return;
    }
    for (int32_t i = 0; i < memberCount; ++i)
      if (TXGameObject* mem = member(i)) mem->EnsureOwnTrackPoint()->UpdateTarget();
  }

  // ---- Nearest points and the external points of members that must turn far ----
  const auto nearest = [&](TXGameObject* mem) {
    TXTrackPoint* tp = mem->EnsureOwnTrackPoint();
    const int32_t c = tp->GetCurrentPointIndex();
    if (c < 0 || c >= tp->GetPointCount()) return;
    const TAffineVector at = mem->GetWorldPosition();
    int32_t best = c;
    TWideFloat bestDist = PlanarDistance2(at, tp->GetPoint(c)->Position);
    for (int32_t i = c + 1; i < tp->GetPointCount(); ++i)
      if (const TWideFloat dist = PlanarDistance2(at, tp->GetPoint(i)->Position); dist < bestDist) {
        best = i;
        bestDist = dist;
      }
    if (best != c) tp->SetCurrentPointIndex(best);
  };
  if (NearestPoint)
    for (int32_t r = top; r <= bottom; ++r)
      for (int32_t c = left; c <= right; ++c) {
        if (!*life) return;
        TXGameObject* mem = grid.GetGameObject(r, c);
        if (!mem) continue;
        nearest(mem);
        if (!*life) return;
        if (!ExtPointsBuild && grid.GetGameObject(r, c) == mem) mem->EnsureOwnTrackPoint()->StartPresetMovement();
      }
  if (!*life) return;
  if (ExtPointsBuild) {
    float e0 = float(rows) * ExtPointsMinDist;
    const bool forward = FinalReflect;
    for (int32_t k = 0; k <= bottom - top; ++k) {
      const int32_t r = forward ? top + k : bottom - k;
      for (int32_t j = 0; j <= right - left; ++j) {
        if (!*life) return;
        const int32_t c = forward ? left + j : right - j;
        TXGameObject* mem = grid.GetGameObject(r, c);
        if (!mem) continue;
        TXTrackPoint* tp = mem->EnsureOwnTrackPoint();
        const TAffineVector facing = mem->GetTransformedVirtualDirection();
        const double cosine = double(VectorAngleCosine(Ground(MemberMoveDirection(mem)), facing));
        if (std::isfinite(cosine) && std::acos(std::clamp(cosine, -1.0, 1.0)) > double(ExtPointsAngle)) {
          const float e = NextRandom() * ExtPointsMaxDist - ExtPointsMaxDist / 2 + e0;
          if (e >= ExtPointsMinDist * 0.5f) {
            tp->SetExtPointEnabled(true);
            tp->SetExtPoint(Add(mem->GetWorldPosition(), Scale(facing, e)));
          }
        }
        tp->StartPresetMovement();
      }
      e0 -= ExtPointsMinDist;
    }
  } else if (!NearestPoint) {
    for (int32_t i = 0; i < memberCount; ++i)
      if (TXGameObject* mem = member(i)) mem->EnsureOwnTrackPoint()->StartPresetMovement();
  }
  if (!*life) return;
  heightProbe();
}

}  // namespace kvr
