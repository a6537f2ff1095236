// The group path planner: paths for all registered game objects at once, one breadth-first zone
// search per destination zone, the thinned and repaired zone paths shared by the objects of a run,
// and each object's cuts started from those of the object before it.
#include <algorithm>
#include <cmath>

#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/graphs/XTopologyInternal.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

// Ground and Flat swap between map points, whose Y is world Z, and world vectors. The height is
// lost on the way, so a point that passes through both comes back at height 0.
TAffineVector Ground(const TXTopPoint& p) { return {p.X, 0, p.Y}; }
TXTopPoint Flat(const TAffineVector& v) { return {v.X, v.Z}; }

double Distance(const TXTopPoint& a, const TXTopPoint& b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y;
  return std::sqrt(dx * dx + dy * dy);
}

// The point an object starts from: the external point while it follows one, else its position.
TXTopPoint CurrentPoint(TXGameObject& object) {
  const TXTrackPoint* track = object.TrackPoint();
  if (track && track->GetExtPointEnabled()) return Flat(track->GetExtPoint());
  return Flat(object.GetWorldPosition());
}

TXTopPoint Target(const TXGameObject& object) { return Flat(object.StateTargetPosition()); }

using TPoints = std::vector<TXTopPoint>;

TXTopTrackPoints ToTrack(const TPoints& points) {
  TXTopTrackPoints track;
  for (const TXTopPoint& p : points) track.push_back({p.X, p.Y, -1, 1});
  return track;
}

// Thinning and repair clear Flag instead of erasing, so this is where dropped points really leave
// the path. Zone numbers are lost too, which is why later steps find a zone point by comparing
// coordinates.
TPoints FromTrack(const TXTopTrackPoints& track) {
  TPoints points;
  for (const TXTopTrackPoint& p : track)
    if (p.Flag) points.push_back({p.X, p.Y});
  return points;
}

}  // namespace

void TXTopology::GetPath() { GetPathExt(PathQuadTree, FPathPriority, ctpoGreater); }

// Runs under whatever priority and option the interface has at the call, so the caller sets them
// first. The object itself is not moved: a free point is stored as its external point, which
// CurrentPoint then returns as the start for the rest of the planning.
void TXTopology::UnstickPathObjects(int32_t quadTree) {
  TXCollisionInterface* intf = GetCollisionInterface();
  if (!intf) return;
  for (TXGameObject* object : PathObjects) {
    const TXTopPoint point = CurrentPoint(*object);
    const TXCellPoint cell = FWorld->WorldToCell(Ground(point));
    if (intf->IsCellFree(cell.X, cell.Y)) continue;
    TAffineVector free;
    if (!intf->FindUncollidedPosition(Ground(point), free, PosSearchRadius)) {
      // With no free cell found by the search, the line to the nearest zone centre is traced and
      // the first free point beyond the obstacle is taken. Without zones the object is left as it
      // is.
      const TXTopZone* nearest = nullptr;
      double best = 0;
      for (const auto& zone : FZones) {
        const double d = Distance(point, zone->Center);
        if (!nearest || d < best) {
          nearest = zone.get();
          best = d;
        }
      }
      if (!nearest) continue;
      TXTopPoint n, f;
      TraceLine(quadTree, point, nearest->Center, n, f);
      free = Ground(f);
    }
    TXTrackPoint* track = object->EnsureOwnTrackPoint();
    track->SetExtPoint(free);
    track->SetExtPointEnabled(true);
  }
}

// Works in stages that depend on each other: settle the destinations, free the starts, sort the
// objects into runs by destination zone, then search once per run and plan its objects in order.
// Start zones are looked up after the starts are freed, since that can move an object into another
// zone.
void TXTopology::GetPathExt(int32_t quadTree, int32_t priority, uint8_t option) {
  TXCollisionInterface* intf = GetCollisionInterface();
  if (PathObjects.empty() || !intf) return;
  const int32_t savedPriority = intf->Priority();
  const uint8_t savedOption = intf->TestPriorityOption;
  intf->SetPriority(priority);
  intf->TestPriorityOption = option;

  // In this function Tag 0 marks an object with a usable destination and -1 one that must borrow.
  for (TXGameObject* object : PathObjects) object->SetTag(0);

  // Free destinations.
  bool anyFree = false;
  for (TXGameObject* object : PathObjects) {
    const TXCellPoint cell = FWorld->WorldToCell(object->StateTargetPosition());
    if (intf->IsCellFree(cell.X, cell.Y)) {
      anyFree = true;
      continue;
    }
    TAffineVector free;
    if (intf->FindUncollidedPosition(object->StateTargetPosition(), free, PosSearchRadius)) {
      object->SetStateTargetPosition(free);
      anyFree = true;
    } else {
      object->SetTag(-1);
    }
  }
  // Here every object is tagged -1, so nobody could lend. One position is sought from the first
  // object's target and all objects are spread around it. With r = 2, X = 3.7 snaps to floor(7.4)
  // / 2 = 3.5, and a random u of 0.5 makes it 3.75. If this search fails as well, all targets stay
  // as they were.
  if (!anyFree) {
    TAffineVector free;
    if (intf->FindUncollidedPosition(PathObjects[0]->StateTargetPosition(), free, 0)) {
      const TXProjectService* project = ProjectService();
      const int32_t r = std::max<int32_t>(1, Round(std::sqrt(double(project ? project->GetWorldResolution() : 4))));
      const TAffineVector snapped{float(std::floor(double(r) * free.X) / r), free.Y, float(std::floor(double(r) * free.Z) / r)};
      for (TXGameObject* object : PathObjects) {
        const double u = Random(), v = Random();
        object->SetStateTargetPosition({float(snapped.X + u / r), snapped.Y, float(snapped.Z + v / r)});
        object->SetTag(0);
      }
    }
  }

  // Borrowing, cyclically from after the object that lent last.
  const size_t count = PathObjects.size();
  // Starting at the last index makes the first search begin at object 0: with 4 objects, (3 + 1) %
  // 4 = 0. Moving on after each loan spreads the borrowers over the lenders.
  size_t lent = count - 1;
  for (TXGameObject* object : PathObjects) {
    if (object->Tag() != -1) continue;
    for (size_t step = 1; step <= count; ++step) {
      TXGameObject* lender = PathObjects[(lent + step) % count];
      if (lender->Tag() != 0) continue;
      // An object with a TagFloat of 0 or more borrows only from an object with the same value; a
      // negative one takes any lender. A borrower keeps Tag -1, so it does not lend in turn, and
      // without a match its target stays unchanged.
      if (object->TagFloat >= 0 && lender->TagFloat != object->TagFloat) continue;
      object->SetStateTargetPosition(lender->StateTargetPosition());
      lent = (lent + step) % count;
      break;
    }
  }

  UnstickPathObjects(quadTree);
  if (FWorld->QuadTreesStale) FWorld->RebuildQuadTrees();
  for (const auto& zone : FZones) {
    zone->Changed = zone->NeedPath = false;
    zone->PlannerCount = zone->PlannerFirst = 0;
  }

  // Runs by destination zone, each ordered by the zone the objects start in. The planner orders
  // a copy: the registration list stays as it is.
  // Each object's destination and start zones are looked up once and move with it.
  std::vector<TXGameObject*> objects = PathObjects;
  std::vector<int32_t> destinations, starts;
  for (TXGameObject* o : objects) {
    destinations.push_back(ZoneAt(Target(*o).X, Target(*o).Y));
    const TXTopPoint s = CurrentPoint(*o);
    starts.push_back(ZoneAt(s.X, s.Y));
  }
  // The three lists are parallel, so any reordering has to go through here to keep an object
  // together with its zones.
  auto swapObjects = [&](size_t a, size_t b) {
    std::swap(objects[a], objects[b]);
    std::swap(destinations[a], destinations[b]);
    std::swap(starts[a], starts[b]);
  };
  // Gathers a run by swapping later objects of the same destination up behind k. Destinations 3,
  // 5, 3 become 3, 3, 5: zone 3 gets First 0 and Count 2, index 1 is skipped because the count is
  // already set, and zone 5 starts its run at index 2. Objects without a destination zone join no
  // run.
  for (size_t k = 0; k < objects.size(); ++k) {
    const int32_t w = destinations[k];
    if (w < 0 || Zone(w).PlannerCount > 0) continue;
    TXTopZone& zone = Zone(w);
    zone.PlannerFirst = int32_t(k);
    zone.PlannerCount = 1;
    for (size_t m = k + 1; m < objects.size(); ++m)
      if (destinations[m] == w) swapObjects(k + size_t(zone.PlannerCount++), m);
    const size_t end = k + size_t(zone.PlannerCount);
    // Sorting by start zone puts objects that share a zone path side by side, which lets them
    // reuse the cuts c and d.
    for (size_t a = k; a < end; ++a) {
      size_t best = a;
      for (size_t b = a + 1; b < end; ++b)
        if (starts[b] < starts[best]) best = b;
      if (best != a) swapObjects(a, best);
    }
  }
  // Old points are cleared for every object, also for those without a destination zone, which
  // therefore end with an empty path.
  for (size_t k = 0; k < objects.size(); ++k) {
    objects[k]->EnsureOwnTrackPoint()->ClearPoints();
    if (TXTopZone* w = GetZone(destinations[k])) w->Changed = true;
  }
  // The option covers the destination and start tests; planning runs under the earlier option,
  // with the new priority still in force until the end.
  intf->TestPriorityOption = savedOption;

  for (const auto& w : FZones) {
    if (!w->Changed) continue;
    // Zone paths lead to one destination, so the cached state of the previous run must not carry
    // over.
    for (const auto& zone : FZones) zone->NeedPath = zone->PathCached = false;
    const int32_t first = w->PlannerFirst, last = first + w->PlannerCount;
    for (int32_t k = first; k < last; ++k) {
      const TXTopPoint s = CurrentPoint(*objects[size_t(k)]);
      if (TXTopZone* from = GetZone(ZoneAt(s.X, s.Y))) from->NeedPath = true;
    }
    GetPathToZone(w->Index, true);
    for (const auto& zone : FZones)
      if (zone->NeedPath) RemoveEvenSteps(zone->TrackPoints);
    // The cuts are positions in one start zone's path and mean nothing in another's. The initial
    // -2 equals no zone index, not even the -1 of a start outside all zones.
    int32_t c = -1, d = -1, previousZone = -2;
    for (int32_t k = first; k < last; ++k) {
      TXGameObject& object = *objects[size_t(k)];
      const TXTopPoint s = CurrentPoint(object);
      const int32_t zone = ZoneAt(s.X, s.Y);
      if (zone != previousZone) c = d = -1;
      previousZone = zone;
      PlanObjectPath(object, w->Index, quadTree, c, d);
      object.TrackPoint()->SetCurrentPointIndex(-1);
    }
  }
  intf->SetPriority(savedPriority);
  ClearTrackPoints();
}

// Builds the path as start, zone points, target, then shortens and repairs both ends. c and d
// carry the start and end cuts from one object to the next of the same start zone: -1 is unknown,
// a positive value is a position to try first, and d = 0 means the target was reached directly.
void TXTopology::PlanObjectPath(TXGameObject& object, int32_t w, int32_t q, int32_t& c, int32_t& d) {
  TXTrackPoint* track = object.EnsureOwnTrackPoint();
  const TXTopPoint s = CurrentPoint(object), t = Target(object);
  TXTopZone* source = GetZone(ZoneAt(s.X, s.Y));
  TXTopZone& dest = Zone(w);
  auto sees = [&](const TXTopPoint& a, const TXTopPoint& b, int32_t tree) { return IsLineFree(tree, a, b); };
  auto write = [&](const TPoints& points) {
    for (const TXTopPoint& p : points) track->AddPoint(Ground(p));
  };

  // 1. Direct path.
  if (((c == -1 && d == -1) || d == 0) && sees(s, t, q)) {
    TPoints points{s};
    if (Distance(s, t) > 1e-6) points.push_back(t);
    write(points);
    if (c == -1) c = 0;
    if (d == -1) d = 0;
    if (c == 0) c = -1;
    return;
  }
  if (!source || source->TrackPoints.empty()) return;

  // 2. The zone path, thinned and repaired once per source zone.
  if (!source->PathCached) {
    ThinPath(source->TrackPoints, TopologyQuadTree, false);
    AvoidCollisionsOnPath(source->TrackPoints, q);
    source->PathCached = true;
  }
  // z stays whole while p is cut, so the approach steps can still pick zone points that p has
  // lost.
  const TPoints z = FromTrack(source->TrackPoints);
  if (z.empty()) return;
  TPoints p{s};
  p.insert(p.end(), z.begin(), z.end());
  p.push_back(t);
  auto lastZone = [&]() { return int32_t(p.size()) - 2; };
  auto inZone = [&](const TXTopPoint& point, int32_t zone) { return ZoneAt(point.X, point.Y) == zone; };

  // 3. End cut.
  {
    // Looks for an early point that sees the target and drops the zone points after it. With l = 6
    // and d = 4, if points 4 and 3 see the target but 2 does not, cut is 3 and points 4 to 6 go.
    // If none is found, cut is l and nothing is erased.
    int32_t cut;
    const int32_t l = lastZone();
    if (d > 0) {
      const int32_t at = std::min(d, l);
      if (sees(p[size_t(at)], t, q)) {
        cut = at;
        while (cut > 1 && sees(p[size_t(cut - 1)], t, q)) --cut;
      } else {
        cut = l;
        for (int32_t k = at + 1; k <= l; ++k)
          if (sees(p[size_t(k)], t, q)) {
            cut = k;
            break;
          }
      }
    } else {
      cut = l;
      if (sees(p[size_t(l)], t, q))
        while (cut > 0 && sees(p[size_t(cut - 1)], t, q)) --cut;
      // Set by the first object alone. It stays usable for the followers because their uncut paths
      // hold the same zone points at the same positions.
      if (d == -1) d = cut;
    }
    if (cut < l) p.erase(p.begin() + cut + 1, p.end() - 1);
  }

  // 4. End approach.
  if (p.size() >= 3 && !sees(p[size_t(lastZone())], t, q)) {
    const int32_t l = lastZone();
    const TXTopPoint k = p[size_t(std::max(l - 1, 0))];
    // o is a zone point that might replace the end of the path: the last one outside the
    // destination zone if k lies inside it, else the last one past k that k sees. It counts only
    // if it sees the target as well.
    int32_t o = -1;
    const int32_t zl = int32_t(z.size());
    if (inZone(k, w)) {
      for (int32_t m = zl - 1; m >= 0; --m)
        if (!inZone(z[size_t(m)], w)) {
          o = m;
          break;
        }
    } else {
      int32_t from = 0;
      for (int32_t m = 0; m < zl; ++m)
        if (z[size_t(m)].X == k.X && z[size_t(m)].Y == k.Y) from = m + 1;
      for (int32_t m = from; m <= zl - 2; ++m)
        if (sees(k, z[size_t(m)], q)) o = m;
    }
    if (o >= 0 && sees(z[size_t(o)], t, q)) {
      int32_t b = o;
      while (b > 0 && sees(z[size_t(b - 1)], t, q)) {
        // The path point before Z(b - 1) in P.
        const auto at = std::find_if(p.begin(), p.end(), [&](const TXTopPoint& x) { return x.X == z[size_t(b - 1)].X && x.Y == z[size_t(b - 1)].Y; });
        const TXTopPoint before = at != p.end() && at != p.begin() ? *(at - 1) : s;
        if (!sees(before, z[size_t(b - 1)], q)) break;
        --b;
      }
      auto first = std::find_if(p.begin() + 1, p.end() - 1, [&](const TXTopPoint& x) {
        for (int32_t m = b; m < zl; ++m)
          if (x.X == z[size_t(m)].X && x.Y == z[size_t(m)].Y) return true;
        return false;
      });
      // With z0 to z5 in the path and b = 3, z3 to z5 are erased and z3 is put back before the
      // target, leaving z0, z1, z2, z3, target.
      p.erase(first, p.end() - 1);
      p.insert(p.end() - 1, z[size_t(b)]);
    } else if (!sees(p[size_t(l)], t, TopologyQuadTree)) {
      const TXTopCell cell = PointToCell(t.X, t.Y);
      TXTopTrackPoints down;
      GetPathToZoneCentre(cell.I, cell.J, down, w);
      // Each new point goes directly before T and before the points inserted earlier.
      const size_t at = p.size() - 1;
      // The points run from the target down to the zone centre, so inserting at a fixed position
      // reverses them into walking order. Once k sees one, the last zone point at l is a detour
      // and is removed.
      for (const TXTopTrackPoint& x : down) {
        p.insert(p.begin() + std::ptrdiff_t(at), TXTopPoint{x.X, x.Y});
        if (sees(k, {x.X, x.Y}, q)) {
          p.erase(p.begin() + l);
          break;
        }
      }
      // Steps back to a point in a free cell, or to the start, so that the repaired tail begins
      // there. The tail is then replaced by what the repair leaves flagged.
      int32_t from = int32_t(p.size()) - 2;
      while (from > 0 && IsPointCellBlocked(p[size_t(from)])) --from;
      dest.SharedPath = ToTrack(TPoints(p.begin() + from, p.end()));
      AvoidCollisionsOnPath(dest.SharedPath, q);
      p.erase(p.begin() + from, p.end());
      const TPoints tail = FromTrack(dest.SharedPath);
      p.insert(p.end(), tail.begin(), tail.end());
    }
  }

  // 5. Start cut.
  int32_t cut = 0;
  if (p.size() >= 3) {
    const int32_t l = int32_t(p.size()) - 2;
    if (c < 0) {
      for (int32_t k = 1; k <= l && sees(s, p[size_t(k)], q); ++k) cut = k;
      c = cut;
    } else {
      // The hint may exceed this path, as its length depends on the object's own end steps, hence
      // the clamp. From a visible hint the search goes on forward; otherwise it goes back towards
      // point 1.
      const int32_t at = std::clamp(c, 1, l);
      if (sees(s, p[size_t(at)], q)) {
        cut = at;
        while (cut + 1 <= l && sees(s, p[size_t(cut + 1)], q)) ++cut;
      } else {
        for (int32_t k = at - 1; k >= 1; --k)
          if (sees(s, p[size_t(k)], q)) {
            cut = k;
            break;
          }
      }
    }
    // The point at cut becomes the first after the start: a cut of 3 removes points 1 and 2.
    if (cut > 1) p.erase(p.begin() + 1, p.begin() + cut);
  }

  // 6. Start approach.
  if (cut == 0 && p.size() >= 3) {
    // The start approach mirrors the end approach, with k as the point to rejoin and the search
    // running forward through z from index 1.
    const TXTopPoint k = p.size() >= 4 ? p[2] : p[1];
    const int32_t zl = int32_t(z.size());
    const int32_t from = source->Index;
    int32_t o = -1;
    if (inZone(k, from)) {
      for (int32_t m = 1; m < zl; ++m)
        if (!inZone(z[size_t(m)], from)) {
          o = m;
          break;
        }
    } else {
      for (int32_t m = 1; m < zl; ++m) {
        if (sees(k, z[size_t(m)], q)) {
          o = m;
          break;
        }
        if (z[size_t(m)].X == k.X && z[size_t(m)].Y == k.Y) break;
      }
    }
    if (o >= 0 && sees(z[size_t(o)], s, q)) {
      int32_t b = o;
      while (b + 1 < zl && sees(z[size_t(b + 1)], s, q)) {
        const auto at = std::find_if(p.begin(), p.end(), [&](const TXTopPoint& x) { return x.X == z[size_t(b + 1)].X && x.Y == z[size_t(b + 1)].Y; });
        const TXTopPoint after = at != p.end() && at + 1 != p.end() ? *(at + 1) : t;
        if (!sees(z[size_t(b + 1)], after, q)) break;
        ++b;
      }
      auto last = std::find_if(p.rbegin() + 1, p.rend() - 1, [&](const TXTopPoint& x) {
        for (int32_t m = 0; m <= b; ++m)
          if (x.X == z[size_t(m)].X && x.Y == z[size_t(m)].Y) return true;
        return false;
      });
      // The base of the reverse iterator lies just past the match, so the matched point is erased
      // too. With z0 to z3 and b = 2, z0 to z2 go and z2 returns, giving start, z2, z3, target.
      // Without a match the range is empty.
      p.erase(p.begin() + 1, last.base());
      p.insert(p.begin() + 1, z[size_t(b)]);
    } else {
      const TXTopCell cell = PointToCell(s.X, s.Y);
      TXTopTrackPoints down;
      GetPathToZoneCentre(cell.I, cell.J, down, from);
      // These points already run from the start to the centre, so the insert position advances to
      // keep their order.
      int32_t at = 1;
      for (const TXTopTrackPoint& x : down) {
        p.insert(p.begin() + at++, TXTopPoint{x.X, x.Y});
        if (sees(k, {x.X, x.Y}, q)) {
          p.erase(p.begin() + at);
          break;
        }
      }
      // The head to repair reaches up to the first point in a free cell, or the target if there is
      // none.
      int32_t end = 1;
      while (end < int32_t(p.size()) - 1 && IsPointCellBlocked(p[size_t(end)])) ++end;
      source->SharedPath = ToTrack(TPoints(p.begin(), p.begin() + end + 1));
      AvoidCollisionsOnPath(source->SharedPath, q);
      p.erase(p.begin(), p.begin() + end + 1);
      const TPoints head = FromTrack(source->SharedPath);
      p.insert(p.begin(), head.begin(), head.end());
    }
  }

  // 7. A start inside an obstacle leads straight to the first free point beyond it.
  if (IsPointCellBlocked(p[0])) {
    for (size_t k = 0; k + 1 < p.size(); ++k) {
      TXTopPoint n, f;
      TraceLine(q, p[k], p[k + 1], n, f);
      if (f.X != p[k].X || f.Y != p[k].Y) {
        if (k > 0) {
          // Points 1 to k are replaced by f: with k = 2 both points after the start go, and f
          // follows the start.
          p.erase(p.begin() + 1, p.begin() + std::ptrdiff_t(k) + 1);
          p.insert(p.begin() + 1, f);
        }
        break;
      }
    }
  }

  // 8.
  if (c == 0) c = -1;
  write(p);
}

}  // namespace kvr
