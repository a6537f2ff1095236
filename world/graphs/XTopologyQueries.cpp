// The zone graph's searches and point tools: line tests, breadth-first and weighted zone paths,
// step counts, path lengths, region points, thinning, and contour paths around obstacles.
#include <algorithm>
#include <cmath>

#include "world/graphs/XTopology.h"
#include "world/graphs/XTopologyInternal.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"

namespace kvr {

namespace {

TAffineVector Ground(const TXTopPoint& p) { return {p.X, 0, p.Y}; }
TXTopPoint Flat(const TAffineVector& v) { return {v.X, v.Z}; }
TXTopPoint PointOf(const TXTopTrackPoint& p) { return {p.X, p.Y}; }

double Distance(const TXTopPoint& a, const TXTopPoint& b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y;
  return std::sqrt(dx * dx + dy * dy);
}

double Distance2(const TXTopPoint& a, const TXTopPoint& b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y;
  return dx * dx + dy * dy;
}

bool SamePoint(const TXTopPoint& a, const TXTopPoint& b) { return a.X == b.X && a.Y == b.Y; }

// The search begins after from, so from itself is not tested; -1 means that no flagged point
// follows.
int32_t NextFlagged(const TXTopTrackPoints& points, int32_t from) {
  for (int32_t k = from + 1; k < int32_t(points.size()); ++k)
    if (points[size_t(k)].Flag) return k;
  return -1;
}

}  // namespace

// ---- Line tests -----------------------------------------------------------------------------------

bool TXTopology::IsLineFree(int32_t quadTree, const TXTopPoint& a, const TXTopPoint& b) const {
  TXTopPoint n, f;
  return TraceLine(quadTree, a, b, n, f);
}

// True means the segment is free. Without a collision interface the answer is false with nearPoint
// at a and farPoint at b, so the whole segment counts as blocked.
bool TXTopology::TraceLine(int32_t quadTree, const TXTopPoint& a, const TXTopPoint& b, TXTopPoint& nearPoint,
                           TXTopPoint& farPoint) const {
  TXCollisionInterface* intf = GetCollisionInterface();
  nearPoint = a;
  farPoint = b;
  if (!intf) return false;
  TAffineVector n, f;
  const bool free = intf->TraceLineQuadTreeExt(quadTree, Ground(a), Ground(b), true, n, f);
  nearPoint = Flat(n);
  farPoint = Flat(f);
  return free;
}

// Grid cells are half a unit wide. With FISize 100, x = 1.25 gives 52.5 and touches cell 52 alone,
// while x = 1.0 gives 52 and touches cells 51 and 52. The point is blocked only if every cell it
// touches is, which means four cells at a corner; one free cell makes it free.
bool TXTopology::IsPointBlocked(float x, float y) const {
  const double ri = 2.0 * x + FISize / 2.0, rj = 2.0 * y + FJSize / 2.0;
  auto span = [](double r, int32_t& lo, int32_t& hi) {
    const double n = std::nearbyint(r);
    // The tolerance lets a coordinate that rounding has moved slightly off a border still count as
    // lying on it.
    if (std::fabs(r - n) < 1e-6) {
      lo = int32_t(n) - 1;
      hi = int32_t(n);
    } else {
      lo = hi = int32_t(std::floor(r));
    }
  };
  int32_t i0, i1, j0, j1;
  span(ri, i0, i1);
  span(rj, j0, j1);
  for (int32_t i = i0; i <= i1; ++i)
    for (int32_t j = j0; j <= j1; ++j)
      if (!IsCellBlocked(i, j)) return false;
  return true;
}

// Unlike IsPointBlocked, this tests just the one cell that PointToCell returns, even for a point
// on a border.
bool TXTopology::IsPointCellBlocked(const TXTopPoint& p) const {
  const TXTopCell c = PointToCell(p.X, p.Y);
  return IsCellBlocked(c.I, c.J);
}

// ---- Zone searches --------------------------------------------------------------------------------

void TXTopology::GetPathToZone(int32_t zone, bool expand) {
  int32_t t = 0;
  for (const auto& z : FZones) {
    z->Distance = -1;
    z->Previous = -1;
    z->Checked = false;
    z->TrackPoints.clear();
    if (z->NeedPath) ++t;
  }
  TXTopZone* start = GetZone(zone);
  if (!start) return;
  start->Distance = 0;
  for (int32_t level = 0;; ++level) {
    bool expanded = false;
    for (const auto& z : FZones) {
      if (z->Distance != float(level) || z->Checked) continue;
      for (const TXNeighbour& link : z->Neighbours) {
        TXTopZone* n = GetZone(link.Zone);
        if (!n) continue;
        // Zones found here get level + 1, so they wait for the next pass even if they come later
        // in this one.
        if (n->Distance < 0) {
          n->Distance = float(level + 1);
          n->Previous = z->Index;
          // The previous link is replaced when another zone of the same level has its centre
          // nearer to n, so among paths with equal step counts the shorter last hop wins.
          if (n->NeedPath) --t;
        } else if (n->Distance == float(level + 1) && n->Previous >= 0 &&
                   Distance2(z->Center, n->Center) < Distance2(Zone(n->Previous).Center, n->Center)) {
          n->Previous = z->Index;
        }
      }
      z->Checked = true;
      expanded = true;
    }
    // The test comes after the whole level, so the choice between equally distant predecessors is
    // settled before the search stops.
    if (!expanded || t <= 0) break;
  }
  for (const auto& z : FZones) {
    if (!z->NeedPath || z->Distance < 0) continue;
    // The chain has round(Distance) + 1 zones; the guard only matters for a damaged chain.
    int32_t guard = int32_t(std::lround(z->Distance)) + 1;
    for (const TXTopZone* p = z.get(); p && guard-- > 0; p = GetZone(p->Previous))
      z->TrackPoints.push_back({p->Center.X, p->Center.Y, p->Index, 1});
    // Expanding puts the track points between two neighbouring zones into the list wherever their
    // link is not Direct; a Direct link keeps the straight hop from centre to centre.
    if (!expand) continue;
    TXTopTrackPoints expanded;
    for (size_t k = 0; k < z->TrackPoints.size(); ++k) {
      expanded.push_back(z->TrackPoints[k]);
      if (k + 1 == z->TrackPoints.size()) break;
      const TXTopZone& a = Zone(z->TrackPoints[k].Zone);
      const int32_t b = z->TrackPoints[k + 1].Zone;
      const int32_t link = a.IndexOfNeighbour(b);
      if (link < 0 || a.Neighbours[size_t(link)].Direct) continue;
      const TXTopTrackPoints between = GetNeighbourTrackPoints(a.Index, b);
      expanded.insert(expanded.end(), between.begin(), between.end());
    }
    z->TrackPoints = std::move(expanded);
  }
}

// Overwrites NeedPath in every zone. The path found is left in the end zone and runs from end to
// start, because GetPathToZone follows the previous links backwards.
bool TXTopology::GetZonesPath(int32_t start, int32_t end) {
  if (!GetZone(start) || !GetZone(end)) return false;
  for (const auto& z : FZones) z->NeedPath = z->Index == end;
  GetPathToZone(start, false);
  return !Zone(end).TrackPoints.empty();
}

// Dijkstra's search over the zone graph, picking the next zone by a linear scan. It returns the
// first NeedPath zone reached, which is the cheapest one as long as no weight is negative, or -1
// if none is reached. With onlyNearest the search ends there. The lists run from the start to the
// zone, the reverse of GetPathToZone.
int32_t TXTopology::GetWeightPathFromZone(int32_t zone, bool onlyNearest) {
  TXTopZone* start = GetZone(zone);
  if (!start) return -1;
  constexpr float cFar = 2147483648.0f;
  int32_t t = 0;
  for (const auto& z : FZones) {
    z->Distance = cFar;
    z->Previous = -1;
    z->Visited = false;
    if (z->NeedPath) {
      z->TrackPoints.clear();
      ++t;
    }
  }
  int32_t result = -1;
  if (start->NeedPath) {
    start->TrackPoints.assign(1, {start->Center.X, start->Center.Y, start->Index, 1});
    // Clearing the flag keeps the start out of the final loop, which would otherwise build its
    // one-point list again. The caller finds NeedPath changed afterwards.
    start->NeedPath = false;
    result = zone;
    if (onlyNearest) return result;
    --t;
  }
  start->Distance = 0;
  start->Visited = true;
  TXTopZone* current = start;
  while (t > 0) {
    for (const TXNeighbour& link : current->Neighbours) {
      TXTopZone* n = GetZone(link.Zone);
      if (!n || n->Visited) continue;
      // The cost of a hop is the distance between centres times the weight of the zone being
      // entered: from distance 3, a zone 4 away with weight 2 gets 3 + 4 * 2 = 11.
      const float d = float(double(current->Distance) + Distance(current->Center, n->Center) * double(n->Weight));
      if (d < n->Distance) {
        n->Distance = d;
        n->Previous = current->Index;
      }
    }
    TXTopZone* best = nullptr;
    for (const auto& z : FZones)
      if (!z->Visited && z->Distance < cFar && (!best || z->Distance < best->Distance)) best = z.get();
    // The remaining zones cannot be reached from the start, so their lists stay empty.
    if (!best) break;
    best->Visited = true;
    current = best;
    if (best->NeedPath) {
      if (result < 0) result = best->Index;
      if (onlyNearest) break;
      --t;
    }
  }
  for (const auto& z : FZones) {
    // A zone that has a provisional distance but was not visited is skipped, since its previous
    // link may not yet be the best one.
    if (!z->Visited || !z->NeedPath) continue;
    TXTopTrackPoints chain;
    int32_t guard = ZoneCount();
    for (const TXTopZone* p = z.get(); p && guard-- > 0; p = GetZone(p->Previous))
      chain.push_back({p->Center.X, p->Center.Y, p->Index, 1});
    // The chain was gathered from the target back to the start, so it is copied in reverse.
    z->TrackPoints.assign(chain.rbegin(), chain.rend());
  }
  return result;
}

// Only the end zone is flagged, so stopping at the nearest flagged zone means stopping at end. The
// list is left in the end zone and runs from start to end.
bool TXTopology::GetZonesWeightPath(int32_t start, int32_t end) {
  if (!GetZone(start) || !GetZone(end)) return false;
  for (const auto& z : FZones) z->NeedPath = z->Index == end;
  return GetWeightPathFromZone(start, true) >= 0;
}

// Counts hops by the same level passes as GetPathToZone and overwrites Distance, Previous and
// Checked, but leaves NeedPath and the track points alone. A negative maxDist sets no limit; with
// maxDist 2, a zone three hops away gives -1.
int32_t TXTopology::GetZonesGraphDist(int32_t start, int32_t end, int32_t maxDist) {
  if (!GetZone(start) || !GetZone(end)) return -1;
  if (start == end) return 0;
  for (const auto& z : FZones) {
    z->Distance = -1;
    z->Previous = -1;
    z->Checked = false;
  }
  Zone(start).Distance = 0;
  for (int32_t level = 0;; ++level) {
    // The end zone is tested before the limit, but a zone at exactly maxDist hops is already
    // marked by the pass before, so it still counts.
    if (Zone(end).Distance >= 0 || (maxDist >= 0 && level >= maxDist)) break;
    bool expanded = false;
    for (const auto& z : FZones) {
      if (z->Distance != float(level) || z->Checked) continue;
      for (const TXNeighbour& link : z->Neighbours)
        if (TXTopZone* n = GetZone(link.Zone); n && n->Distance < 0) {
          n->Distance = float(level + 1);
          n->Previous = z->Index;
        }
      z->Checked = true;
      expanded = true;
    }
    if (!expanded) break;
  }
  return Zone(end).Distance >= 0 ? int32_t(std::lround(Zone(end).Distance)) : -1;
}

// Returns -1 when either point lies in no zone or the zones are not connected. A free straight
// line gives the plain distance and skips the search; otherwise the call overwrites the search
// fields, NeedPath and track points of all zones.
float TXTopology::GetPathDistance(const TXTopPoint& start, const TXTopPoint& end, bool irregular) {
  const int32_t zs = ZoneAt(start.X, start.Y), ze = ZoneAt(end.X, end.Y);
  if (zs < 0 || ze < 0) return -1;
  const int32_t tree = irregular ? PathQuadTree : TopologyQuadTree;
  if (IsLineFree(tree, start, end)) return float(Distance(start, end));
  for (const auto& z : FZones) z->NeedPath = z->Index == zs;
  // The search starts at the end zone, so the list left in the start zone already runs from start
  // to end.
  GetPathToZone(ze, true);
  TXTopTrackPoints& points = Zone(zs).TrackPoints;
  ThinPath(points, TopologyQuadTree, false);
  if (irregular) {
    // The scope object lives only for this block, so it is gone before the length is summed.
    TXTopologyPriorityScope scope(GetCollisionInterface(), FPathPriority);
    AvoidCollisionsOnPath(points, tree);
  }
  if (points.empty()) return -1;
  // These two legs join the real positions to the ends of the list, which begins and ends at zone
  // centres. If both points share a zone, the list is that one centre and these legs are the whole
  // length.
  double length = Distance(start, PointOf(points.front())) + Distance(PointOf(points.back()), end);
  for (size_t k = 0; k + 1 < points.size(); ++k) length += Distance(PointOf(points[k]), PointOf(points[k + 1]));
  return float(length);
}

// Finds a point in the region near (x, y). An accepted point keeps its clamped position, while a
// replacement is the centre of a cell. On false, result still holds the clamped point, so callers
// must check the return value.
bool TXTopology::GetPositionInRegion(float x, float y, int32_t region, int32_t rad, TXTopPoint& result) const {
  // Cells are half a unit wide and the grid is centred on the origin, so 100 cells reach from -25
  // to 25.
  result = {std::clamp(x, float(-FISize / 4.0), float(FISize / 4.0)), std::clamp(y, float(-FJSize / 4.0), float(FJSize / 4.0))};
  if (region < 0) return true;
  const TXTopCell cell = PointToCell(result.X, result.Y);
  auto inRegion = [&](int32_t i, int32_t j) {
    const TXTopZone* zone = GetZone(GetZoneIndex(i, j));
    return zone && zone->Region == region;
  };
  if (inRegion(cell.I, cell.J)) return true;
  const int32_t i = cell.I, j = cell.J;
  // The larger distance to an edge on either axis, so the square rings can grow over the whole
  // grid.
  if (rad < 0) rad = std::max({FISize - i, i, FJSize - j, j});
  // Searches square rings of growing half-width m, and the first ring with a hit ends the search.
  // The order follows rings, not true distance: a cell at offset (3, 3), about 4.24 cells away, is
  // taken before one at (4, 0).
  for (int32_t m = 0; m <= rad; ++m) {
    bool found = false;
    int32_t bestI = 0, bestJ = 0, bestOff = 0;
    for (int32_t c = 0; c <= 2 * m; ++c) {
      const int32_t cells[4][2] = {{i - m, j + c - m}, {i + m, j + c - m}, {i + c - m, j - m}, {i + c - m, j + m}};
      for (const auto& t : cells)
        if (inRegion(t[0], t[1]) && (!found || std::abs(c - m) < bestOff)) {
          found = true;
          bestI = t[0];
          bestJ = t[1];
          bestOff = std::abs(c - m);
        }
    }
    if (found) {
      result = CellCentre(bestI, bestJ);
      return true;
    }
  }
  return false;
}

void TXTopology::ClearTrackPoints() {
  for (const auto& z : FZones) {
    z->TrackPoints.clear();
    z->SharedPath.clear();
  }
}

// ---- Point lists ----------------------------------------------------------------------------------

void TXTopology::RemoveEvenSteps(TXTopTrackPoints& points) {
  // Besides saving work, this keeps size() - 2 from wrapping round for lists of fewer than two
  // points.
  if (points.size() <= 2) return;
  // Going backwards means an erase does not shift the points still to be tested. Each test uses
  // the neighbours left after earlier erases, so X values 0, 1, 2, 3, 4 end as 0, 2, 4: 3 goes, 2
  // stays because its steps are now 1 and 2, and 1 goes. The steps must match exactly.
  for (size_t k = points.size() - 2; k >= 1; --k) {
    const TXTopTrackPoint &a = points[k - 1], &b = points[k], &c = points[k + 1];
    if (b.X - c.X == a.X - b.X && b.Y - c.Y == a.Y - b.Y) points.erase(points.begin() + std::ptrdiff_t(k));
  }
}

// From each kept point the walk jumps to the last flagged point it can see. With compact the
// points between are erased; otherwise their Flag is set to 0 and they stay in the list, so
// indices do not change.
void TXTopology::ThinPath(TXTopTrackPoints& points, int32_t quadTree, bool compact) const {
  if (points.size() < 3) return;
  int32_t i = points[0].Flag ? 0 : NextFlagged(points, 0);
  while (i >= 0 && i < int32_t(points.size()) - 2) {
    int32_t far = -1;
    for (int32_t j = NextFlagged(points, i); j >= 0; j = NextFlagged(points, j)) {
      // The scan ends at the first blocked point, so a later point that is visible again past the
      // obstacle is not used as a shortcut.
      if (!IsLineFree(quadTree, PointOf(points[size_t(i)]), PointOf(points[size_t(j)]))) break;
      far = j;
    }
    if (far < 0) {
      i = NextFlagged(points, i);
      continue;
    }
    if (compact) {
      points.erase(points.begin() + i + 1, points.begin() + far);
      // After the erase, the far point sits right behind i. If point 0 of five sees up to point 3,
      // the list becomes 0, 3, 4 and the walk goes on from index 1.
      far = i + 1;
    } else {
      for (int32_t k = i + 1; k < far; ++k) points[size_t(k)].Flag = 0;
    }
    // A point that sees only its successor moves the walk on by one.
    i = far;
  }
}

namespace {

// The crossing of the segment from a to p with the border of p's cell on a's side (the horizontal
// border first); p itself when there is none.
TXTopPoint CellBorderCrossing(const TXTopology& top, const TXTopPoint& a, const TXTopPoint& p) {
  const TXTopCell c = top.PointToCell(p.X, p.Y);
  const TXTopPoint centre = top.CellCentre(c.I, c.J);
  const double x0 = double(centre.X) - 0.25, y0 = double(centre.Y) - 0.25;
  // The border is taken 0.0001 inside the half-unit cell so the coordinate does not fall into the
  // next cell. For a cell centre at Y 1.25 and a above p, y0 is 1.0 and yb is 1.4999.
  const double yb = y0 + (a.Y > p.Y ? 0.4999 : 0.0001);
  const double xb = x0 + (a.X > p.X ? 0.4999 : 0.0001);
  const double dy = double(p.Y) - a.Y, dx = double(p.X) - a.X;
  if (dy != 0) {
    const double t = (yb - a.Y) / dy;
    // Only a crossing within the segment counts, which is what t between 0 and 1 checks.
    if (t >= 0 && t <= 1) return {float(a.X + dx * t), float(yb)};
  }
  if (dx != 0) {
    const double t = (xb - a.X) / dx;
    if (t >= 0 && t <= 1) return {float(xb), float(a.Y + dy * t)};
  }
  return p;
}

}  // namespace

// Works on legs between consecutive flagged points A and B and inserts contours into the list in
// place. False means at least one obstacle gave no contour; the list may have changed all the
// same.
bool TXTopology::AvoidCollisionsOnPath(TXTopTrackPoints& points, int32_t quadTree) {
  bool result = true;
  int32_t a = points.empty() ? -1 : (points[0].Flag ? 0 : NextFlagged(points, 0));
  // Every pass either moves on along the path or inserts a contour after which it moves on; the
  // guard keeps a damaged grid from looping.
  for (int32_t guard = 0; a >= 0 && guard < 256; ++guard) {
    int32_t b = NextFlagged(points, a);
    if (b < 0) break;
    const TXTopPoint pa = PointOf(points[size_t(a)]);
    TXTopPoint pb = PointOf(points[size_t(b)]);
    if (SamePoint(pa, pb)) {
      a = b;
      continue;
    }
    TXTopPoint nearPoint, farPoint;
    bool blocked = !TraceLine(quadTree, pa, pb, nearPoint, farPoint);
    if (blocked && IsPointBlocked(nearPoint.X, nearPoint.Y)) {
      // The segment starts inside an obstacle.
      if (IsPointCellBlocked(farPoint)) {
        a = b;
        continue;
      }
      blocked = !TraceLine(quadTree, farPoint, pb, nearPoint, farPoint);
    }
    if (!blocked) {
      a = b;
      continue;
    }
    if (IsPointCellBlocked(farPoint)) {
      // The obstacle covers B: the following legs are traced until one ends beyond it.
      int32_t k = b;
      // Each round traces the leg from the point reached last to the next flagged one, so k always
      // names the end of the last leg traced.
      for (int32_t next = NextFlagged(points, k); next >= 0 && IsPointCellBlocked(farPoint); next = NextFlagged(points, k)) {
        TXTopPoint n2, f2;
        TraceLine(quadTree, PointOf(points[size_t(k)]), PointOf(points[size_t(next)]), n2, f2);
        farPoint = f2;
        k = next;
      }
      if (IsPointCellBlocked(farPoint)) {
        a = b;
        continue;
      }
      // The points passed over lie inside the obstacle: B becomes the end of the last leg traced.
      points.erase(points.begin() + b, points.begin() + k);
      b = NextFlagged(points, a);
      pb = PointOf(points[size_t(b)]);
    }
    // Far moves on past obstacles that begin right after it.
    for (int32_t push = 0; push < 64; ++push) {
      const double dx = double(farPoint.X) - nearPoint.X, dy = double(farPoint.Y) - nearPoint.Y;
      const double len = std::sqrt(dx * dx + dy * dy);
      const double left = Distance(farPoint, pb);
      if (len == 0 || left == 0) break;
      // The probe reaches one unit ahead at most and no farther than the distance left to B.
      const double stepLen = std::min(1.0, left);
      const TXTopPoint stepEnd{float(farPoint.X + dx / len * stepLen), float(farPoint.Y + dy / len * stepLen)};
      TXTopPoint n2, f2;
      bool stepBlocked = !TraceLine(quadTree, farPoint, stepEnd, n2, f2);
      if (!stepBlocked && !IsPointCellBlocked(stepEnd)) break;
      if (!stepBlocked) stepBlocked = !TraceLine(quadTree, farPoint, pb, n2, f2);
      // Far moves on only if the next obstacle starts within 0.7071 units, the diagonal of a
      // half-unit cell, and tracing it ends at a different point outside a blocked cell. An
      // obstacle farther ahead is left for a later pass.
      if (!stepBlocked || Distance(farPoint, n2) > 0.70710678 || IsPointCellBlocked(f2) || SamePoint(f2, farPoint)) break;
      farPoint = f2;
    }
    TXTopTrackPoints contour;
    if (!GetPathAroundCollision(contour, nearPoint, farPoint)) result = false;
    if (contour.size() > 1) {
      const TXTopPoint first = PointOf(contour.front()), last = PointOf(contour.back());
      // When the obstacle starts in A's own cell the contour begins at A itself, and that
      // duplicate is removed below. Otherwise its first point moves to the edge of its cell on A's
      // side.
      if (PointToCell(nearPoint.X, nearPoint.Y) == PointToCell(pa.X, pa.Y)) {
        contour.front().X = pa.X;
        contour.front().Y = pa.Y;
      } else {
        const TXTopPoint c = CellBorderCrossing(*this, pa, first);
        contour.front().X = c.X;
        contour.front().Y = c.Y;
      }
      const TXTopPoint c = CellBorderCrossing(*this, pb, last);
      contour.back().X = c.X;
      contour.back().Y = c.Y;
    }
    // A contour end that became A or B itself adds nothing to the path.
    if (!contour.empty() && SamePoint(PointOf(contour.front()), pa)) contour.erase(contour.begin());
    if (!contour.empty() && SamePoint(PointOf(contour.back()), pb)) contour.pop_back();
    points.erase(points.begin() + a + 1, points.begin() + b);
    for (TXTopTrackPoint& p : contour) {
      // The flag makes the next passes treat the contour points as ends of legs.
      p.Zone = -1;
      p.Flag = 1;
    }
    points.insert(points.begin() + a + 1, contour.begin(), contour.end());
    // The walk resumes at the last contour point, so the leg from there to B is traced too: with a
    // = 2 and three points inserted at 3 to 5, a becomes 5. With no contour, a + 1 is B.
    a = contour.empty() ? a + 1 : a + int32_t(contour.size());
    if (a >= int32_t(points.size())) break;
  }
  return result;
}

// The list is rebuilt from X and Z alone, so every point comes back with a height of 0, even on a
// path that needed no change.
bool TXTopology::AvoidCollisionsOnPath(std::vector<TAffineVector>& points, int32_t quadTree) {
  TXTopTrackPoints track;
  for (const TAffineVector& p : points) track.push_back({p.X, p.Z, -1, 1});
  const bool result = AvoidCollisionsOnPath(track, quadTree);
  points.clear();
  for (const TXTopTrackPoint& p : track) points.push_back({p.X, 0, p.Y});
  return result;
}

// Leaves the list empty unless cell (i, j) belongs to the zone. Otherwise it goes from the cell
// through falling distance values to the centre: a value of 3 tries the values 2, 1 and 0, giving
// five points with both ends.
void TXTopology::GetPathToZoneCentre(int32_t i, int32_t j, TXTopTrackPoints& points, int32_t zone) const {
  points.clear();
  const TXTopZone* z = GetZone(zone);
  if (!z || GetZoneIndex(i, j) != zone) return;
  const TXTopPoint start = CellCentre(i, j);
  points.push_back({start.X, start.Y, -1, 1});
  for (int32_t d = GetDistValue(i, j) - 1; d >= 0; --d) {
    // A failed step ends the descent early, and the centre is then joined straight to the last
    // cell reached.
    if (!DescendStep(zone, i, j, d)) break;
    const TXTopPoint p = CellCentre(i, j);
    points.push_back({p.X, p.Y, -1, 1});
  }
  points.push_back({z->Center.X, z->Center.Y, -1, 1});
}

// ---- Contour paths --------------------------------------------------------------------------------

bool TXTopology::TraceBypass(const TXTopCell& start, int32_t key, TXTopCell& end) {
  end = start;
  if (!IsCellInside(start.I, start.J)) return false;
  const TXCollisionInterface* intf = GetCollisionInterface();
  auto free = [&](int32_t i, int32_t j) { return intf && IsCellInside(i, j) && intf->IsCellFree(i, j); };
  auto obstacle = [&](int32_t i, int32_t j) { return IsCellInside(i, j) && !free(i, j); };
  std::vector<TXTopCell> marked;
  TXTopCell current = start, previous{-1000000, -1000000};
  bool hasPrevious = false;
  for (int32_t step = 0;; ++step) {
    if (GetBypass(current.I, current.J).Key >= 0) return true;  // back on the trace: a closed loop
    SetBypass(current.I, current.J, {key, step});
    marked.push_back(current);
    bool found = false;
    TXTopCell best;
    int32_t bestReach = -1;
    for (int32_t di = -1; di <= 1; ++di)
      for (int32_t dj = -1; dj <= 1; ++dj) {
        if (di == 0 && dj == 0) continue;
        const int32_t ci = current.I + di, cj = current.J + dj;
        if (!free(ci, cj)) continue;
        // Rules out the previous cell and the cells sharing a side with it, so the trace moves
        // forward instead of doubling back.
        if (hasPrevious && std::abs(ci - previous.I) + std::abs(cj - previous.J) <= 1) continue;
        bool touches = false;
        for (int32_t oi = std::max(current.I, ci) - 1; oi <= std::min(current.I, ci) + 1 && !touches; ++oi)
          for (int32_t oj = std::max(current.J, cj) - 1; oj <= std::min(current.J, cj) + 1 && !touches; ++oj)
            touches = obstacle(oi, oj);
        if (!touches) continue;
        const int32_t reach = std::abs(di) + std::abs(dj);
        // Diagonal steps have reach 2 and win over straight ones; between equals the first in scan
        // order stays.
        if (reach > bestReach) {
          bestReach = reach;
          best = {ci, cj};
          found = true;
        }
      }
    if (found) {
      const TXBypassMark mark = GetBypass(best.I, best.J);
      if (mark.Key == key && mark.Step == 0) {
        end = best;
        return true;  // the next step closes the loop
      }
      if (mark.Key < 0) {
        previous = current;
        hasPrevious = true;
        current = best;
        continue;
      }
    }
    end = current;
    break;
  }
  auto onRing = [&](const TXTopCell& c) { return c.I == 0 || c.J == 0 || c.I == FISize - 1 || c.J == FJSize - 1; };
  if (onRing(start) && onRing(end)) return true;
  // Only cells marked by this call are cleared, so traces left by earlier calls survive.
  for (const TXTopCell& c : marked) SetBypass(c.I, c.J, {});
  return false;
}

// Follows the marks of one key from s to e, with dir setting whether steps rise or fall, and
// returns the number of cells moved. On failure it returns 0 and leaves just the straight pair
// from and to.
int32_t TXTopology::WalkBypass(const TXTopCell& s, const TXTopCell& e, int32_t dir, int32_t key, const TXTopPoint& from,
                               const TXTopPoint& to, TXTopTrackPoints& points) const {
  points.assign(1, {from.X, from.Y, -1, 1});
  auto fail = [&]() {
    points.assign({{from.X, from.Y, -1, 1}, {to.X, to.Y, -1, 1}});
    return 0;
  };
  const int32_t startStep = GetBypass(s.I, s.J).Step;
  TXTopCell cur = s;
  int32_t di = 0, dj = 0;
  int32_t steps = 0;
  const int64_t limit = int64_t(FISize) * FJSize + 2;
  while (!(cur == e)) {
    if (steps > limit) return fail();
    const int32_t step = GetBypass(cur.I, cur.J).Step;
    const int32_t target = step + dir;
    auto carries = [&](int32_t i, int32_t j, int32_t st) {
      const TXBypassMark m = GetBypass(i, j);
      return m.Key == key && m.Step == st;
    };
    bool found = false;
    TXTopCell next;
    // Keeping the current direction when its cell fits gives longer straight runs and so fewer
    // corner points.
    if ((di || dj) && carries(cur.I + di, cur.J + dj, target)) {
      next = {cur.I + di, cur.J + dj};
      found = true;
    } else {
      for (int32_t oi = -1; oi <= 1; ++oi)
        for (int32_t oj = -1; oj <= 1; ++oj)
          if ((oi || oj) && carries(cur.I + oi, cur.J + oj, target)) {
            next = {cur.I + oi, cur.J + oj};
            found = true;
          }
    }
    if (!found) {
      // Closed loops wrap: below step 0 to the highest steps, past the last step to step 0.
      int32_t bestStep = -1;
      for (int32_t oi = -1; oi <= 1; ++oi)
        for (int32_t oj = -1; oj <= 1; ++oj) {
          if (!oi && !oj) continue;
          const TXBypassMark m = GetBypass(cur.I + oi, cur.J + oj);
          if (m.Key != key) continue;
          // Falling past step 0, the walk takes the highest neighbouring step, but none below the
          // start step, because those cells were already passed. Rising, it looks for step 0 when
          // no next step is found.
          const bool fits = dir < 0 ? (step == 0 && m.Step >= startStep && m.Step > bestStep) : (m.Step == 0 && bestStep < 0);
          if (fits) {
            bestStep = m.Step;
            next = {cur.I + oi, cur.J + oj};
            found = true;
          }
        }
    }
    // Coming back to s means the whole loop was walked without meeting e.
    if (!found || next == s) return fail();
    const int32_t ndi = next.I - cur.I, ndj = next.J - cur.J;
    // Only cells where the direction changes are added, so a straight run yields no points between
    // its ends.
    if ((di || dj) && (ndi != di || ndj != dj)) {
      const TXTopPoint c = CellCentre(cur.I, cur.J);
      points.push_back({c.X, c.Y, -1, 1});
    }
    di = ndi;
    dj = ndj;
    cur = next;
    ++steps;
  }
  const TXTopPoint c = CellCentre(e.I, e.J);
  points.push_back({c.X, c.Y, -1, 1});
  points.push_back({to.X, to.Y, -1, 1});
  return steps;
}

// Builds a path along the obstacle's edge, reusing marks in the grid from earlier calls and
// tracing only when they do not cover both ends. If a point is outside the world or the cell of
// from has no free neighbour, it returns false with an empty list.
bool TXTopology::GetPathAroundCollision(TXTopTrackPoints& points, const TXTopPoint& from, const TXTopPoint& to) {
  points.clear();
  if (!FWorld) return false;
  const double wx = FWorld->Width() / 4.0, wy = FWorld->Height() / 4.0;
  for (const TXTopPoint& p : {from, to})
    if (p.X < -wx || p.X > wx || p.Y < -wy || p.Y > wy) return false;
  const TXCellPoint sc = FWorld->WorldToCell(Ground(from)), ec = FWorld->WorldToCell(Ground(to));
  TXTopCell s{sc.X, sc.Y}, e{ec.X, ec.Y};
  const TXCollisionInterface* intf = GetCollisionInterface();
  bool anyFree = false;
  for (int32_t di = -1; di <= 1 && !anyFree; ++di)
    for (int32_t dj = -1; dj <= 1 && !anyFree; ++dj)
      anyFree = (di || dj) && IsCellInside(s.I + di, s.J + dj) && intf->IsCellFree(s.I + di, s.J + dj);
  if (!anyFree) return false;

  // A cell without a mark takes the first marked cell around it (of the key, when one is asked).
  auto lookup = [&](TXTopCell c, int32_t key, TXTopCell& out) {
    const TXBypassMark own = GetBypass(c.I, c.J);
    if (own.Key >= 0 && (key < 0 || own.Key == key)) {
      out = c;
      return true;
    }
    for (int32_t di = -1; di <= 1; ++di)
      for (int32_t dj = -1; dj <= 1; ++dj) {
        const TXBypassMark m = GetBypass(c.I + di, c.J + dj);
        if (m.Key >= 0 && (key < 0 || m.Key == key)) {
          out = {c.I + di, c.J + dj};
          return true;
        }
      }
    return false;
  };
  TXTopCell ms, me;
  // The end must carry the key found for the start, since steps can only be compared within one
  // trace.
  auto both = [&]() { return lookup(s, -1, ms) && lookup(e, GetBypass(ms.I, ms.J).Key, me); };
  if (!both()) {
    ++BypassKey;
    TXTopCell endCell;
    if (!TraceBypass(s, BypassKey, endCell)) {
      TXTopCell second;
      // The first trace may have started in the middle of an open edge. Starting again from where
      // it stopped lets the second run the other way along the whole edge; the marks are then
      // checked by both().
      TraceBypass(endCell, BypassKey, second);
    }
    if (!both()) {
      points.assign({{from.X, from.Y, -1, 1}, {to.X, to.Y, -1, 1}});
      return false;
    }
  }
  if (std::abs(ms.I - me.I) <= 1 && std::abs(ms.J - me.J) <= 1) {
    points.push_back({from.X, from.Y, -1, 1});
    const TXTopPoint cs = CellCentre(ms.I, ms.J), ce = CellCentre(me.I, me.J);
    if (!SamePoint(cs, from)) points.push_back({cs.X, cs.Y, -1, 1});
    if (!SamePoint(ce, to)) points.push_back({ce.X, ce.Y, -1, 1});
    points.push_back({to.X, to.Y, -1, 1});
    return true;
  }
  const int32_t key = GetBypass(ms.I, ms.J).Key;
  const int32_t ss = GetBypass(ms.I, ms.J).Step, es = GetBypass(me.I, me.J).Step;
  // The first walk heads away from the end's step number, so it has to wrap round the loop. With
  // steps 0 to 9, going from 2 to 8 passes 1, 0 and 9 and takes 4 steps.
  const int32_t dir = ss < es ? -1 : 1;
  int32_t steps = WalkBypass(ms, me, dir, key, from, to, points);
  // The direct way is taken if the wrap failed, as on an open trace, or is longer. From 2 to 4 the
  // wrap takes 8 steps against 2, so the second walk replaces the list.
  if (steps == 0 || steps > std::abs(ss - es)) steps = WalkBypass(ms, me, -dir, key, from, to, points);
  return steps >= 1;
}

// The path itself is dropped; what remains is the result and the marks, which later calls can
// reuse.
bool TXTopology::GetPathAroundCollisionCommand(const TXTopPoint& from, const TXTopPoint& to) {
  TXTopologyPriorityScope scope(GetCollisionInterface(), FPathPriority);
  TXTopTrackPoints points;
  return GetPathAroundCollision(points, from, to);
}

}  // namespace kvr
