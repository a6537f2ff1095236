#include "world/grid/XPath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/maths/KVRVectorLists.h"
#include "core/platform/KVRDebug.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XFormationGroup.h"

namespace kvr {

namespace {

// Steps by direction code: 0 row - 1, 1 column + 1, 2 row + 1, 3 column - 1, then the diagonals
// (row - 1, column + 1), (row + 1, column + 1), (row + 1, column - 1), (row - 1, column - 1).
struct TStep {
  int32_t DRow, DColumn;
  uint8_t Code;
};
// The forward and backward waves visit the neighbours in this order.
constexpr TStep kWaveSteps[8] = {{1, 1, 5},  {-1, 1, 4}, {1, -1, 6}, {-1, -1, 7},
                                 {1, 0, 2},  {-1, 0, 0}, {0, 1, 1},  {0, -1, 3}};
// The backward flood takes turns with the forward wave for this many expansions, then takes one
// for every kBackwardPace forward expansions.
constexpr int64_t kBackwardLockstep = 16;
constexpr int64_t kBackwardPace = 4;
// The trace-back examines them in this order: (column, row) offsets.
constexpr int32_t kTraceSteps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1},
                                       {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// One of the eight single steps by (dx, dy), or 9 for any other step.
int32_t StepKind(const TXCellPoint& a, const TXCellPoint& b) {
  const int32_t dx = b.X - a.X, dy = b.Y - a.Y;
  if (std::abs(dx) > 1 || std::abs(dy) > 1 || (dx == 0 && dy == 0)) return 9;
  return (dy + 1) * 3 + (dx + 1);
}

TXCellPoint StepOf(const TXCellPoint& a, const TXCellPoint& b) { return {b.X - a.X, b.Y - a.Y}; }

}  // namespace

// ---- Open list ----------------------------------------------------------------------------------

void TXAStarList::Clear() {
  FOrdered = true;
  FHeap.clear();
  FOrder = 0;
  FExpanding = false;
  FItems.clear();
  FHead = 0;
}

TXAStarCell* TXAStarList::First() const {
  if (!FOrdered) return FItems[FHead].Cell;
  if (FExpanding && (FHeap.empty() || FCurrent < FHeap.front())) return FCurrent.Cell;
  return FHeap.front().Cell;
}

void TXAStarList::LayOut() {
  if (!FOrdered) return;
  // The scratch list keeps its storage from search to search.
  std::vector<THeapEntry>& sorted = FSorted;
  sorted.assign(FHeap.begin(), FHeap.end());
  if (FExpanding) sorted.push_back(FCurrent);
  std::sort(sorted.begin(), sorted.end());
  FItems.clear();
  FHead = 0;
  for (const THeapEntry& e : sorted) FItems.push_back({e.Key, e.Cell});
  FHeap.clear();
  FOrdered = false;
}

void TXAStarList::PopFirst() {
  if (FOrdered && !FExpanding) {
    PopHeap();
    return;
  }
  LayOut();
  if (++FHead == FItems.size()) Clear();
}

void TXAStarList::Remove(const TXAStarCell* cell) {
  LayOut();
  RemoveInPlace(cell);
}

void TXAStarList::Append(TXAStarCell* cell) {
  LayOut();
  FItems.push_back({UINT64_MAX, cell});
}

void TXAStarList::KeyChanged(const TXAStarCell* cell, uint64_t oldKey, uint64_t key) {
  if (FOrdered && !(FExpanding && FCurrent.Cell == cell)) {
    // The list stays in order unless a record before this one (in key and insertion order; the
    // record being expanded counts) now has a greater key. Then the record takes its new key
    // behind every record of that key.
    size_t at = FHeap.size();
    for (size_t i = 0; i < FHeap.size(); ++i)
      if (FHeap[i].Cell == cell) at = i;
    if (at == FHeap.size()) return;
    const THeapEntry was{oldKey, FHeap[at].Order, nullptr};
    bool ordered = !(FExpanding && FCurrent.Key > key && FCurrent < was);
    for (size_t i = 0; i < FHeap.size() && ordered; ++i)
      if (i != at && FHeap[i].Key > key && FHeap[i] < was) ordered = false;
    if (ordered) {
      FHeap[at].Key = key;
      FHeap[at].Order = FOrder++;
      SiftUp(at);
      return;
    }
  }
  LayOut();
  KeyChangedInPlace(cell, oldKey, key);
}

void TXAStarList::KeyChangedInPlace(const TXAStarCell* cell, uint64_t oldKey, uint64_t key) {
  // Most of the list is in order, so the record lies at or near the first key not below its old
  // one that halving finds: the search goes outward from there, both ways in turn.
  const size_t from = size_t(std::lower_bound(FItems.begin() + std::ptrdiff_t(FHead), FItems.end(), oldKey,
                                              [](const TEntry& e, uint64_t k) { return e.Key < k; }) -
                             FItems.begin());
  for (size_t up = from, down = from; up < FItems.size() || down > FHead;) {
    if (up < FItems.size() && FItems[up].Cell == cell) {
      FItems[up].Key = key;
      return;
    }
    if (down > FHead && FItems[--down].Cell == cell) {
      FItems[down].Key = key;
      return;
    }
    ++up;
  }
}

// ---- Search -------------------------------------------------------------------------------------

bool TXPath::Passes(int32_t column, int32_t row) {
  if (column < 0 || row < 0) return false;
  if (FSearching && FContext->Contains(row, column)) return Test(FContext->Cell(row, column));
  return FInterface->TestMaskAtCell(column, row);
}

void TXPath::MarkCells(int32_t rowFrom, int32_t columnFrom, int32_t rowTo, int32_t columnTo) {
  if (!FContext || !FInterface) return;
  const TXCollisionInterface::TCellTest test(*FInterface);
  for (int32_t r = std::max(rowFrom, 0); r <= std::min(rowTo, FContext->Rows() - 1); ++r)
    for (int32_t c = std::max(columnFrom, 0); c <= std::min(columnTo, FContext->Columns() - 1); ++c) {
      FContext->Cell(r, c).Cost = test(c, r) ? XSearchFree : XSearchBlocked;
      Slice();
    }
}

// A point where the path worker may hand the grid to the main thread. Marking and smoothing
// always finish (a dropped search is thrown away afterwards), so the answer is not needed here.
void TXPath::Slice() {
  if (OnExpansion) OnExpansion();
}

void TXPath::MarkStaleRecords() {
  if (!FContext->Stale) return;
  MarkCells(0, 0, FWorld->Height(), FWorld->Width());
  FContext->Stale = false;
}

bool TXPath::FindPath() {
  FDropped = false;
  if (!FWorld || !FInterface || !FContext) return false;
  MarkStaleRecords();
  FForward.Clear();
  FBackward.Clear();
  if (!FContext->Contains(StartCell.Y, StartCell.X) || !FContext->Contains(EndRow, EndColumn) ||
      (StartCell.X == EndColumn && StartCell.Y == EndRow) || !FInterface->TestMaskAtCell(EndColumn, EndRow))
    return false;
  Count = 0;
  FTest = TXCollisionInterface::TCellTest(*FInterface);
  FSearching = true;
  const bool found = Search();
  FSearching = false;
  FForward.Clear();
  FBackward.Clear();
  FContext->ResetSearched();
  return found;
}

bool TXPath::Search() {
  TXPathSearchContext& ctx = *FContext;
  TXAStarCell& start = ctx.Cell(StartCell.Y, StartCell.X);
  TXAStarCell& end = ctx.Cell(EndRow, EndColumn);
  const int32_t endRow = EndRow, endColumn = EndColumn;
  start.Cost = 0;
  ctx.MarkSearched(start);
  ctx.MarkSearched(end);
  const auto key = [endRow, endColumn](const TXAStarCell& cell) {
    return OpenListKey(cell.Cost, cell.Row, cell.Column, endRow, endColumn);
  };
  FForward.Insert(&start, key(start));
  start.Listed |= 1;
  FBackward.Append(&end);
  end.Listed |= 2;
  // A record away from the edges finds its neighbours at fixed distances.
  std::ptrdiff_t offsets[8];
  for (int32_t i = 0; i < 8; ++i) offsets[i] = std::ptrdiff_t(kWaveSteps[i].DRow) * ctx.Columns() + kWaveSteps[i].DColumn;
  const auto inner = [&ctx](const TXAStarCell& cell) {
    return cell.Row >= 1 && cell.Column >= 1 && cell.Row + 1 < ctx.Rows() && cell.Column + 1 < ctx.Columns();
  };
  int64_t counter[2] = {0, 0};
  int32_t wave = 0;
  // The backward flood never shapes a path: the forward wave reaches the end within fewer
  // expansions than the end's region has records, so the flood only ends searches whose end
  // region runs out first. After its first kBackwardLockstep expansions (which settle small end
  // regions as soon as taking turns would) it therefore takes one expansion for every
  // kBackwardPace forward ones, and it stops for good once it reaches a record of the forward wave
  // (the two regions are then one).
  int64_t forwardTurns = 0, backwardTurns = 0;
  bool flooding = true;
  for (;;) {
    if (OnExpansion && !OnExpansion()) {
      FDropped = true;
      return false;
    }
    TXAStarList& list = wave == 0 ? FForward : FBackward;
    TXAStarCell* cur = list.BeginExpansion();
    const int32_t k = cur->Cost;
    counter[wave] = k;
    const bool inside = inner(*cur);
    // The record's own conditions come before the footprint test, which costs more.
    if (wave == 0) {
      // Step counts stay below the free value, so a path has at most 32766 steps. A neighbour
      // whose cost is already k + 1 or lower is left alone: a cost is only ever set together with
      // listing the record, so such a neighbour is listed or expanded already.
      const int32_t next = k + 1;
      for (int32_t i = 0; i < 8 && next < XSearchFree; ++i) {
        const TStep& s = kWaveSteps[i];
        if (!inside && !ctx.Contains(cur->Row + s.DRow, cur->Column + s.DColumn)) continue;
        TXAStarCell& nb = cur[offsets[i]];
        if (nb.Cost <= next || !Test(nb)) continue;
        if (nb.Listed & 1) {
          const uint64_t was = key(nb);
          nb.Cost = next;
          nb.Direction = s.Code;
          FForward.KeyChanged(&nb, was, key(nb));
        } else {
          nb.Cost = next;
          nb.Direction = s.Code;
          if (nb.Closed & 1) continue;
          FForward.Insert(&nb, key(nb));
          nb.Listed |= 1;
        }
      }
    } else {
      for (int32_t i = 0; i < 8; ++i) {
        const TStep& s = kWaveSteps[i];
        if (!inside && !ctx.Contains(cur->Row + s.DRow, cur->Column + s.DColumn)) continue;
        TXAStarCell& nb = cur[offsets[i]];
        if ((nb.Closed & 2) || (nb.Listed & 2) || !Test(nb)) continue;
        if (nb.Cost >= 0 && nb.Cost < XSearchFree) flooding = false;
        FBackward.Append(&nb);
        nb.Listed |= 2;
      }
    }
    const uint8_t bit = uint8_t(1 << wave);
    cur->Closed |= bit;
    cur->Listed &= uint8_t(~bit);
    list.EndExpansion();
    counter[wave] = int64_t(k) + 1;
    if (end.Cost == counter[0]) break;
    if (wave == 0) {
      ++forwardTurns;
      if (flooding && (backwardTurns < kBackwardLockstep || backwardTurns * kBackwardPace < forwardTurns)) wave = 1;
    } else {
      ++backwardTurns;
      wave = 0;
    }
    if (counter[wave] > TXWorld::SearchLimit || (wave == 0 ? FForward : FBackward).Empty()) break;
  }
  if (end.Cost != counter[0]) return false;
  if (!TraceBack(end)) return false;
  int32_t count = Count;
  SmoothPath(count);
  Count = count;
  Points = Cells;
  return true;
}

bool TXPath::TraceBack(const TXAStarCell& end) {
  TXPathSearchContext& ctx = *FContext;
  Cells.clear();
  Cells.reserve(size_t(end.Cost) + 4);
  std::ptrdiff_t offsets[8];
  for (int32_t i = 0; i < 8; ++i) offsets[i] = std::ptrdiff_t(kTraceSteps[i][1]) * ctx.Columns() + kTraceSteps[i][0];
  const TXAStarCell* cur = &end;
  Cells.push_back({end.Column, end.Row});
  for (int32_t t = end.Cost; t > 0;) {
    // The lowest cost below t that is not negative, the first examined on a tie: as unsigned
    // numbers the negative costs lie above every step count.
    uint32_t best = uint32_t(t);
    int32_t step = -1;
    const int32_t r = cur->Row, c = cur->Column;
    const bool inside = r >= 1 && c >= 1 && r + 1 < ctx.Rows() && c + 1 < ctx.Columns();
    for (int32_t i = 0; i < 8; ++i) {
      if (!inside && !ctx.Contains(r + kTraceSteps[i][1], c + kTraceSteps[i][0])) continue;
      const uint32_t cost = uint32_t(cur[offsets[i]].Cost);
      const bool lower = cost < best;
      best = lower ? cost : best;
      step = lower ? i : step;
    }
    if (step < 0) {
      DebugLogError("TXPath.FindPath: broken trace");
      Cells.clear();
      Count = 0;
      return false;
    }
    cur += offsets[step];
    t = int32_t(best);
    Cells.push_back({cur->Column, cur->Row});
  }
  std::reverse(Cells.begin(), Cells.end());
  Count = int32_t(Cells.size());
  return true;
}

void TXPath::SmoothPath(int32_t& count) {
  Cells.resize(size_t(std::max(count, 0)));
  auto dir = [this](int32_t i) { return StepOf(Cells[size_t(i)], Cells[size_t(i) + 1]); };
  // Length of the run of equal steps starting at cell i.
  auto run = [&](int32_t i) {
    const TXCellPoint d = dir(i);
    int32_t n = 1;
    while (i + n < int32_t(Cells.size()) - 1 && dir(i + n) == d) ++n;
    return n;
  };
  auto allPass = [this](const std::vector<TXCellPoint>& cells) {
    Slice();
    for (const TXCellPoint& p : cells)
      if (!Passes(p.X, p.Y)) return false;
    return true;
  };
  // The passes change the path only when they shorten it or move a run, so a bound on the
  // rounds only guards against a footprint test that changes while the path is smoothed.
  for (int32_t round = 0; round < 1024; ++round) {
    bool changed = false;
    // Jog shift.
    for (int32_t i = 0; i + 1 < int32_t(Cells.size());) {
      const int32_t last = int32_t(Cells.size()) - 2;
      const int32_t a = run(i), j = i + a;
      if (j >= last) break;
      const int32_t b = run(j), k = j + b;
      if (k >= last) break;
      const TXCellPoint A = dir(i), B = dir(j);
      if (!(dir(k) == A)) {
        i = j;
        continue;
      }
      std::vector<TXCellPoint>& moved = FScratch;
      moved.clear();
      TXCellPoint p = Cells[size_t(i)];
      for (int32_t m = 0; m < b; ++m) moved.push_back(p = {p.X + B.X, p.Y + B.Y});
      for (int32_t m = 0; m < a; ++m) moved.push_back(p = {p.X + A.X, p.Y + A.Y});
      if (allPass(moved)) {
        std::copy(moved.begin(), moved.end(), Cells.begin() + i + 1);
        changed = true;
        i += b;
      } else {
        i = j;
      }
    }
    // Corner cut.
    for (int32_t i = 0; i + 1 < int32_t(Cells.size());) {
      const int32_t last = int32_t(Cells.size()) - 2;
      const int32_t a = run(i), j = i + a;
      if (j >= last) break;
      const int32_t b = run(j);
      if (j + b >= last) break;
      const TXCellPoint A = dir(i), B = dir(j);
      if (std::abs(A.X - B.X) + std::abs(A.Y - B.Y) != 2) {
        i = j;
        continue;
      }
      const TXCellPoint D{Sign(A.X + B.X), Sign(A.Y + B.Y)};
      bool cut = false;
      for (int32_t m = std::min(a, b); m >= 1 && !cut; --m) {
        const TXCellPoint P = Cells[size_t(j - m)], Q = Cells[size_t(j + m)];
        const int32_t len = std::max(std::abs(Q.X - P.X), std::abs(Q.Y - P.Y));
        std::vector<TXCellPoint>& line = FScratch;
        line.clear();
        TXCellPoint p = P;
        for (int32_t s = 1; s < len; ++s) line.push_back(p = {p.X + D.X, p.Y + D.Y});
        if (!allPass(line)) continue;
        Cells.erase(Cells.begin() + (j - m + 1), Cells.begin() + (j + m));
        Cells.insert(Cells.begin() + (j - m + 1), line.begin(), line.end());
        changed = true;
        cut = true;
        i = j - m;
      }
      if (!cut) i = j;
    }
    if (!changed) break;
  }
  count = int32_t(Cells.size());
}

void TXPath::NearestFreeCell(int32_t row, int32_t column, int32_t radius, int32_t& outRow,
                             int32_t& outColumn) {
  outRow = outColumn = -1;
  if (!FWorld || !FContext || !FInterface || FContext->Rows() == 0) return;
  MarkStaleRecords();
  row = std::clamp(row, 0, FWorld->Height());
  column = std::clamp(column, 0, FWorld->Width());
  TXAStarCell& start = FContext->Cell(row, column);
  if (start.Cost == XSearchFree) {
    outRow = row;
    outColumn = column;
    return;
  }
  start.Cost = 1;
  TXCellRect box{row, row, column, column};
  static constexpr int32_t kOrder[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
  for (int32_t i = 1; i <= radius - 1 && outRow < 0; ++i)
    for (int32_t r = std::max(row - radius, 0); r <= std::min(row + radius, FContext->Rows() - 1) && outRow < 0; ++r)
      for (int32_t c = std::max(column - radius, 0);
           c <= std::min(column + radius, FContext->Columns() - 1) && outRow < 0; ++c) {
        if (FContext->Cell(r, c).Cost != i) continue;
        for (const auto& d : kOrder) {
          const int32_t nr = r + d[0], nc = c + d[1];
          if (nr < 0 || nc < 0 || nr >= FWorld->Height() || nc >= FWorld->Width()) continue;
          TXAStarCell& nb = FContext->Cell(nr, nc);
          if (nb.Cost == XSearchFree) {
            outRow = nr;
            outColumn = nc;
            break;
          }
          if (nb.Cost == XSearchBlocked) {
            nb.Cost = i + 1;
            box.RowFrom = std::min(box.RowFrom, nr);
            box.RowTo = std::max(box.RowTo, nr);
            box.ColumnFrom = std::min(box.ColumnFrom, nc);
            box.ColumnTo = std::max(box.ColumnTo, nc);
          }
        }
      }
  MarkCells(box.RowFrom, box.ColumnFrom, box.RowTo, box.ColumnTo);
}

namespace {

// Calls visit with each corner point of a cell run: the first cell's centre, every cell where the
// step direction changes, the last cell's centre.
template <class TVisit>
void VisitCornerPoints(const TXWorld& world, const TXCellPoint* cells, size_t count, TVisit&& visit) {
  if (count == 0) return;
  visit(world.CellPointToWorld(cells[0]));
  for (size_t i = 1; i + 1 < count; ++i)
    if (StepKind(cells[i - 1], cells[i]) != StepKind(cells[i], cells[i + 1])) visit(world.CellPointToWorld(cells[i]));
  if (count > 1) visit(world.CellPointToWorld(cells[count - 1]));
}

}  // namespace

std::vector<TAffineVector> TXPath::CornerPoints(const std::vector<TXCellPoint>& cells) const {
  std::vector<TAffineVector> points;
  if (FWorld) VisitCornerPoints(*FWorld, cells.data(), cells.size(), [&](const TAffineVector& p) { points.push_back(p); });
  return points;
}

void TXPath::AppendAndThin(const TXCollisionInterface& intf, const std::vector<TAffineVector>& points,
                           TAffineVectorList& track) {
  for (const TAffineVector& p : points) track.Add(p);
  ThinTrack(intf, track.Count(), [&](int32_t i) { return track[i]; }, [&](int32_t i) { track.Delete(i); });
}

void TXPath::StorePath(TAffineVectorList& track) const {
  if (FInterface) AppendAndThin(*FInterface, CornerPoints(std::vector<TXCellPoint>(Cells.begin(), Cells.begin() + Count)), track);
}

void TXPath::GetPathPoints(TAffineVectorList* list) const {
  if (!list || !FInterface) return;
  list->Clear();
  // Written straight into the list: a caller that keeps the list's storage allocates nothing here.
  if (FWorld)
    VisitCornerPoints(*FWorld, Points.data(), std::min<size_t>(Points.size(), size_t(Count)),
                      [&](const TAffineVector& p) { list->Add(p); });
}

int32_t TXPath::ComputeRoute(const TAffineVector& start, const TAffineVector& end, int32_t waveDepth,
                             TXPathResult& result) {
  result.Points.clear();
  result.Straight = false;
  result.Status = 0;
  if (!FWorld || !FInterface) return result.Status;
  TAffineVector last;
  if (FInterface->CheckLine(start, end, last) == 0) {
    result.Straight = true;
    result.Points = {start, end};
    return result.Status = 1;
  }
  StartCell = FWorld->WorldToCell(start);
  const TXCellPoint e = FWorld->WorldToCell(end);
  EndColumn = e.X;
  EndRow = e.Y;
  if (waveDepth > 0) NearestFreeCell(EndRow, EndColumn, waveDepth, EndRow, EndColumn);
  if (!FInterface->TestMaskAtCell(EndColumn, EndRow)) return result.Status = -1;
  if (waveDepth > 0) NearestFreeCell(StartCell.Y, StartCell.X, waveDepth, StartCell.Y, StartCell.X);
  if (!FInterface->TestMaskAtCell(StartCell.X, StartCell.Y)) return result.Status = -2;
  if (!FindPath()) return result.Status = 0;
  result.Points = CornerPoints(std::vector<TXCellPoint>(Cells.begin(), Cells.begin() + Count));
  return result.Status = 1;
}

// ---- Formation placement -------------------------------------------------------------------------

namespace {

bool InsideQuad(const TAffineVector quad[4], double x, double z) {
  bool inside = false;
  for (int32_t i = 0, j = 3; i < 4; j = i++) {
    const double xi = quad[i].X, zi = quad[i].Z, xj = quad[j].X, zj = quad[j].Z;
    if ((zi > z) != (zj > z) && x < (xj - xi) * (z - zi) / (zj - zi) + xi) inside = !inside;
  }
  return inside;
}

void Widen(TXCellRect& box, int32_t row, int32_t column) {
  box.RowFrom = std::min(box.RowFrom, row);
  box.RowTo = std::max(box.RowTo, row);
  box.ColumnFrom = std::min(box.ColumnFrom, column);
  box.ColumnTo = std::max(box.ColumnTo, column);
}

struct TRect {
  double X[4], Z[4];
};

TRect GroupRect(const TXFormationGroup& g, double cx, double cz) {
  const TAffineVector d = g.GetFormationDirection(), a = g.GetFormationAcross();
  const double hw = 0.5 * g.GetFormationWidthCount() * g.GetMinX();
  const double hd = 0.5 * g.GetGridRows() * g.GetMinY();
  const double k = g.GetIntersectionKoef();
  TRect r{};
  const double sgn[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int32_t i = 0; i < 4; ++i) {
    r.X[i] = cx + k * (sgn[i][0] * hw * a.X + sgn[i][1] * hd * d.X);
    r.Z[i] = cz + k * (sgn[i][0] * hw * a.Z + sgn[i][1] * hd * d.Z);
  }
  return r;
}

}  // namespace

void TXPath::ReserveQuad(const TAffineVector quad[4], TXCellRect& box) {
  box = TXCellRect{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  if (!FWorld || !FContext) return;
  float minX = quad[0].X, maxX = quad[0].X, minZ = quad[0].Z, maxZ = quad[0].Z;
  for (int32_t i = 1; i < 4; ++i) {
    minX = std::min(minX, quad[i].X);
    maxX = std::max(maxX, quad[i].X);
    minZ = std::min(minZ, quad[i].Z);
    maxZ = std::max(maxZ, quad[i].Z);
  }
  const TXCellPoint lo = FWorld->WorldToCell({minX, 0, minZ}), hi = FWorld->WorldToCell({maxX, 0, maxZ});
  for (int32_t r = std::max(lo.Y - 1, 0); r <= std::min(hi.Y + 1, FWorld->Height() - 1); ++r)
    for (int32_t c = std::max(lo.X - 1, 0); c <= std::min(hi.X + 1, FWorld->Width() - 1); ++c) {
      TXAStarCell& rec = FContext->Cell(r, c);
      if (rec.Cost != XSearchFree) continue;
      const TAffineVector centre = FWorld->CellToWorld(r, c);
      bool hit = false;
      for (const double dx : {-0.25, 0.25})
        for (const double dz : {-0.25, 0.25}) hit = hit || InsideQuad(quad, centre.X + dx, centre.Z + dz);
      if (!hit) continue;
      rec.Cost = XSearchReserved;
      Widen(box, r, c);
    }
}

bool TXPath::GroupOverlaps(const std::vector<const TXFormationGroup*>& groups,
                           const TXFormationGroup& group, int32_t row, int32_t column,
                           int32_t firstIndex) const {
  if (!FWorld) return false;
  const TAffineVector centre = FWorld->CellToWorld(row, column);
  const TRect mine = GroupRect(group, centre.X, centre.Z);
  const TAffineVector axes[2] = {group.GetFormationAcross(), group.GetFormationDirection()};
  for (size_t i = 0; i < groups.size(); ++i) {
    const TXFormationGroup* other = groups[i];
    if (!other || other == &group) continue;
    if (int32_t(i) >= firstIndex && other->GetTagFloat() != 0.0f) continue;
    const TAffineVector p = other->GetFormationPosition();
    const TRect theirs = GroupRect(*other, p.X, p.Z);
    bool separated = false;
    for (const TAffineVector& axis : axes) {
      double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
      for (int32_t k = 0; k < 4; ++k) {
        const double pa = mine.X[k] * axis.X + mine.Z[k] * axis.Z;
        const double pb = theirs.X[k] * axis.X + theirs.Z[k] * axis.Z;
        a0 = std::min(a0, pa);
        a1 = std::max(a1, pa);
        b0 = std::min(b0, pb);
        b1 = std::max(b1, pb);
      }
      if (a1 < b0 || b1 < a0) separated = true;
    }
    if (!separated) return true;
  }
  return false;
}

bool TXPath::FindFormationCell(int32_t row, int32_t column, int32_t& ring, int32_t limit,
                               int32_t idleRings, int32_t& outRow, int32_t& outColumn,
                               const std::vector<const TXFormationGroup*>& groups,
                               const TXFormationGroup& group, int32_t firstIndex, TXCellRect& box) {
  outRow = outColumn = -1;
  box = TXCellRect{row, row, column, column};
  if (!FWorld || !FContext || !FWorld->Contains(row, column)) return false;
  FContext->Cell(row, column).Cost = 1;
  static constexpr int32_t kOrder[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  int32_t idle = 0;
  while (ring < limit) {
    const int32_t f = ring;
    bool numbered = false, found = false;
    for (int32_t r = std::max(row - f - 1, 0); r <= std::min(row + f + 1, FWorld->Height() - 1); ++r)
      for (int32_t c = std::max(column - f - 1, 0); c <= std::min(column + f + 1, FWorld->Width() - 1); ++c) {
        if (FContext->Cell(r, c).Cost != f) continue;
        for (const auto& d : kOrder) {
          const int32_t nr = r + d[0], nc = c + d[1];
          if (!FWorld->Contains(nr, nc)) continue;
          TXAStarCell& nb = FContext->Cell(nr, nc);
          if (nb.Cost != XSearchFree && nb.Cost != XSearchReserved) continue;
          const bool wasFree = nb.Cost == XSearchFree;
          nb.Cost = f + 1;
          Widen(box, nr, nc);
          numbered = true;
          if (!found && wasFree && FInterface->TestMaskAtCell(nc, nr) &&
              !GroupOverlaps(groups, group, nr, nc, firstIndex)) {
            found = true;
            outRow = nr;
            outColumn = nc;
          }
        }
      }
    ring = f + 1;
    if (found) return true;
    idle = numbered ? 0 : idle + 1;
    if (idle >= idleRings) break;
  }
  return false;
}

}  // namespace kvr
