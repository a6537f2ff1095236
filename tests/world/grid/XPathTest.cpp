#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <tuple>

#include "XGridFixtures.h"
#include "world/grid/XFormationGroup.h"
#include "world/grid/XPath.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// Every record is free or blocked, with no marks left by a search.
void ExpectRecordsClean(const TXPathSearchContext& ctx) {
  for (int32_t r = 0; r < ctx.Rows(); ++r)
    for (int32_t c = 0; c < ctx.Columns(); ++c) {
      const TXAStarCell& cell = ctx.Cell(r, c);
      ASSERT_TRUE(cell.Cost == XSearchFree || cell.Cost == XSearchBlocked) << r << "," << c << " " << cell.Cost;
      ASSERT_EQ(cell.Closed, 0);
      ASSERT_EQ(cell.Listed, 0);
    }
  ASSERT_FALSE(ctx.AnySearched());
}

// Cells reachable from a start by 8-neighbour steps through cells the interface may stand on.
std::vector<uint8_t> Flood(const TXWorld& world, const TXCollisionInterface& intf, TXCellPoint start) {
  std::vector<uint8_t> seen(size_t(world.Width() * world.Height()), 0);
  std::deque<TXCellPoint> open{start};
  seen[size_t(start.Y * world.Width() + start.X)] = 1;
  while (!open.empty()) {
    const TXCellPoint p = open.front();
    open.pop_front();
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc) {
        const TXCellPoint q{p.X + dc, p.Y + dr};
        if (!world.Contains(q.Y, q.X) || seen[size_t(q.Y * world.Width() + q.X)]) continue;
        if (!intf.TestMaskAtCell(q.X, q.Y)) continue;
        seen[size_t(q.Y * world.Width() + q.X)] = 1;
        open.push_back(q);
      }
  }
  return seen;
}

TEST(PathSearch, RandomMapsFindExactlyTheReachableEndsAlongValidPaths) {
  std::mt19937 rng(77);
  for (int32_t map = 0; map < 6; ++map) {
    TXWorld world(40, 48);
    for (int32_t r = 0; r < 40; ++r)
      for (int32_t c = 0; c < 48; ++c)
        if (rng() % 100 < 28) world.SetCellCode(r, c, 2);
    for (const int32_t side : {1, 3}) {
      TTestMover m(world, side, side, 1, ctpoGreater, coTest);
      world.SetSearchCellsStale();  // another footprint: the records are re-marked
      TXPath& path = m.Interface.Path();
      for (int32_t q = 0; q < 60; ++q) {
        TXCellPoint s{int32_t(rng() % 48), int32_t(rng() % 40)}, e{int32_t(rng() % 48), int32_t(rng() % 40)};
        if (!m.Interface.TestMaskAtCell(s.X, s.Y) || !m.Interface.TestMaskAtCell(e.X, e.Y) || s == e) continue;
        path.StartCell = s;
        path.EndColumn = e.X;
        path.EndRow = e.Y;
        const bool found = path.FindPath();
        const std::vector<uint8_t> reach = Flood(world, m.Interface, s);
        ASSERT_EQ(found, reach[size_t(e.Y * 48 + e.X)] != 0) << "map " << map << " side " << side << " query " << q;
        ExpectRecordsClean(world.MainSearch());
        if (!found) continue;
        ASSERT_EQ(path.Count, int32_t(path.Cells.size()));
        ASSERT_EQ(path.Cells.front(), s);
        ASSERT_EQ(path.Cells.back(), e);
        for (size_t i = 0; i < path.Cells.size(); ++i) {
          ASSERT_TRUE(m.Interface.TestMaskAtCell(path.Cells[i].X, path.Cells[i].Y));
          if (i > 0) {
            ASSERT_EQ(std::max(std::abs(path.Cells[i].X - path.Cells[i - 1].X),
                               std::abs(path.Cells[i].Y - path.Cells[i - 1].Y)), 1);
          }
        }
      }
    }
  }
}

// The two-sided search as it reads, over arrays of its own with a plain sorted list: the traced
// cells before smoothing, or none.
std::vector<TXCellPoint> LiteralSearch(const TXCollisionInterface& intf, int32_t rows, int32_t columns,
                                       TXCellPoint s, TXCellPoint e) {
  const int32_t n = rows * columns;
  std::vector<int32_t> cost(static_cast<size_t>(n));
  std::vector<uint8_t> closed(size_t(n), 0), listed(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) cost[size_t(i)] = intf.TestMaskAtCell(i % columns, i / columns) ? XSearchFree : XSearchBlocked;
  auto h = [&](int32_t i) {
    const int32_t dr = std::abs(i / columns - e.Y), dc = std::abs(i % columns - e.X);
    return std::tuple{std::max(dr, dc), dr + dc};
  };
  auto beats = [&](int32_t a, int32_t b) {
    const auto [ah, am] = h(a);
    const auto [bh, bm] = h(b);
    return std::tuple{cost[size_t(a)] + ah, ah, am} < std::tuple{cost[size_t(b)] + bh, bh, bm};
  };
  const int32_t si = s.Y * columns + s.X, ei = e.Y * columns + e.X;
  std::vector<int32_t> lists[2] = {{si}, {ei}};
  cost[size_t(si)] = 0;
  listed[size_t(si)] |= 1;
  listed[size_t(ei)] |= 2;
  static constexpr int32_t kSteps[8][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  int64_t counter[2] = {0, 0};
  for (int32_t wave = 0;;) {
    std::vector<int32_t>& list = lists[wave];
    const int32_t cur = list.front(), k = cost[size_t(cur)];
    const uint8_t bit = uint8_t(1 << wave);
    for (const auto& d : kSteps) {
      const int32_t r = cur / columns + d[0], c = cur % columns + d[1], i = r * columns + c;
      if (r < 0 || c < 0 || r >= rows || c >= columns || !intf.TestMaskAtCell(c, r)) continue;
      if (wave == 0) {
        if (cost[size_t(i)] <= k || k + 1 >= XSearchFree) continue;
        cost[size_t(i)] = k + 1;
        if ((closed[size_t(i)] | listed[size_t(i)]) & 1) continue;
        size_t lo = 0, hi = list.size();
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (beats(i, list[mid])) hi = mid;
          else lo = mid + 1;
        }
        list.insert(list.begin() + std::ptrdiff_t(lo), i);
        listed[size_t(i)] |= 1;
      } else if (!((closed[size_t(i)] | listed[size_t(i)]) & 2)) {
        list.push_back(i);
        listed[size_t(i)] |= 2;
      }
    }
    closed[size_t(cur)] |= bit;
    listed[size_t(cur)] &= uint8_t(~bit);
    list.erase(std::find(list.begin(), list.end(), cur));
    counter[wave] = int64_t(k) + 1;
    if (cost[size_t(ei)] == counter[0]) break;
    wave ^= 1;
    if (lists[wave].empty()) return {};
  }
  std::vector<TXCellPoint> cells{e};
  static constexpr int32_t kTrace[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int32_t t = cost[size_t(ei)]; t > 0;) {
    const TXCellPoint p = cells.back();
    int32_t best = -1;
    TXCellPoint next{};
    for (const auto& d : kTrace) {
      const int32_t c = p.X + d[0], r = p.Y + d[1];
      if (r < 0 || c < 0 || r >= rows || c >= columns) continue;
      const int32_t v = cost[size_t(r * columns + c)];
      if (v >= 0 && v < t && (best < 0 || v < best)) {
        best = v;
        next = {c, r};
      }
    }
    if (best < 0) return {};
    cells.push_back(next);
    t = best;
  }
  std::reverse(cells.begin(), cells.end());
  return cells;
}

TEST(PathSearch, FindPathTracesTheCellsOfTheLiteralSearch) {
  std::mt19937 rng(31);
  int32_t found[4] = {0, 0, 0, 0};
  for (int32_t map = 0; map < 6; ++map) {
    TXWorld world(36, 44);
    for (int32_t r = 0; r < 36; ++r)
      for (int32_t c = 0; c < 44; ++c)
        if (rng() % 100 < uint32_t(map < 3 ? 30 : 6)) world.SetCellCode(r, c, 2);
    for (const int32_t side : {1, 3}) {
      TTestMover m(world, side, side, 1, ctpoGreater, coTest);
      world.SetSearchCellsStale();
      TXPath& path = m.Interface.Path();
      for (int32_t q = 0; q < 80; ++q) {
        const TXCellPoint s{int32_t(rng() % 44), int32_t(rng() % 36)}, e{int32_t(rng() % 44), int32_t(rng() % 36)};
        if (!m.Interface.TestMaskAtCell(s.X, s.Y) || !m.Interface.TestMaskAtCell(e.X, e.Y) || s == e) continue;
        std::vector<TXCellPoint> want = LiteralSearch(m.Interface, 37, 45, s, e);
        if (!want.empty()) {
          path.Cells = want;
          int32_t count = int32_t(want.size());
          path.SmoothPath(count);
          want.assign(path.Cells.begin(), path.Cells.begin() + count);
        }
        path.StartCell = s;
        path.EndColumn = e.X;
        path.EndRow = e.Y;
        ASSERT_EQ(path.FindPath(), !want.empty()) << "map " << map << " side " << side << " query " << q;
        if (want.empty()) continue;
        ++found[side];
        ASSERT_EQ(std::vector<TXCellPoint>(path.Cells.begin(), path.Cells.begin() + path.Count), want)
            << "map " << map << " side " << side << " query " << q;
      }
    }
  }
  EXPECT_GT(found[1], 100);
  EXPECT_GT(found[3], 50);
}

// The open list exactly as the search describes it: a list kept in order by halving over the
// records' current costs, the first record taken, a record whose cost drops staying where it is.
// The list under test is told of every drop. Without drops it stays in order throughout; with
// rare ones it runs in order for a while first; with frequent ones it soon runs out of order.
TEST(PathSearch, OpenListPopsInTheOrderOfThePlainSortedList) {
  for (const uint32_t dropsPerThousand : {0u, 4u, 30u, 200u}) {
    std::mt19937 rng(5 + dropsPerThousand);
    std::vector<TXAStarCell> cells(1500);
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].Row = int16_t(i / 40);
      cells[i].Column = int16_t(i % 40);
      cells[i].Cost = int32_t(rng() % 40);
    }
    const int32_t er = 11, ec = 17;
    auto beats = [&](const TXAStarCell* a, const TXAStarCell* b) {
      auto key = [&](const TXAStarCell* x) {
        const int32_t dr = std::abs(x->Row - er), dc = std::abs(x->Column - ec);
        return std::tuple{x->Cost + std::max(dr, dc), std::max(dr, dc), dr + dc};
      };
      return key(a) < key(b);
    };
    std::vector<TXAStarCell*> plain;
    TXAStarList list;
    std::vector<TXAStarCell*> popsPlain, popsList;
    size_t next = 0;
    auto insert = [&](TXAStarCell* c) {
      size_t lo = 0, hi = plain.size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (beats(c, plain[mid])) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      plain.insert(plain.begin() + std::ptrdiff_t(lo), c);
      list.Insert(c, OpenListKey(c->Cost, c->Row, c->Column, er, ec));
    };
    auto drop = [&](TXAStarCell* cheaper) {
      const uint64_t was = OpenListKey(cheaper->Cost, cheaper->Row, cheaper->Column, er, ec);
      cheaper->Cost -= int32_t(1 + rng() % 3);
      list.KeyChanged(cheaper, was, OpenListKey(cheaper->Cost, cheaper->Row, cheaper->Column, er, ec));
    };
    for (int32_t step = 0; step < 3000; ++step) {
      const uint32_t op = rng() % 1000;
      if (op < dropsPerThousand && !plain.empty()) {
        drop(plain[rng() % plain.size()]);  // a listed record gets cheaper
      } else if (op < 500 && next < cells.size()) {
        insert(&cells[next++]);
      } else if (!plain.empty()) {
        // An expansion: the first record's neighbours go in (and listed ones may get cheaper)
        // while it is still listed, then it leaves.
        TXAStarCell* first = plain.front();
        popsPlain.push_back(first);
        ASSERT_EQ(list.First(), first) << dropsPerThousand << " step " << step;
        popsList.push_back(list.BeginExpansion());
        for (uint32_t n = rng() % 4; n > 0 && next < cells.size(); --n) {
          insert(&cells[next++]);
          if (rng() % 1000 < dropsPerThousand * 2) {
            TXAStarCell* other = plain[rng() % plain.size()];
            if (other != first) drop(other);
          }
        }
        ASSERT_EQ(list.Size(), plain.size());
        plain.erase(std::find(plain.begin(), plain.end(), first));
        list.EndExpansion();
      }
    }
    while (!plain.empty()) {
      popsPlain.push_back(plain.front());
      plain.erase(plain.begin());
      popsList.push_back(list.First());
      list.PopFirst();
    }
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(popsList, popsPlain) << dropsPerThousand;
  }
}

// The record being expanded is still listed while its neighbours go in: when a drop puts a
// record right behind it below it, halving for the next record meets the expanded one and places
// the newcomer in front of the dropped record although the dropped record now beats it.
TEST(PathSearch, OpenListHalvesOverTheRecordBeingExpanded) {
  // Keys toward (0, 0) along column 0: Cost plus the row, then the row.
  auto cell = [](int16_t row, int32_t cost) {
    TXAStarCell c;
    c.Row = row;
    c.Cost = cost;
    return c;
  };
  auto key = [](const TXAStarCell& c) { return OpenListKey(c.Cost, c.Row, c.Column, 0, 0); };
  TXAStarCell cur = cell(5, 5), dropped = cell(3, 9), front = cell(2, 6), later = cell(4, 5);
  TXAStarList list;
  list.Insert(&cur, key(cur));                // 10
  list.Insert(&dropped, key(dropped));        // 12
  ASSERT_EQ(list.BeginExpansion(), &cur);
  list.Insert(&front, key(front));            // 8: front, cur, dropped
  const uint64_t was = key(dropped);
  dropped.Cost = 6;                           // 9 (row 3), behind cur (10)
  list.KeyChanged(&dropped, was, key(dropped));
  list.Insert(&later, key(later));            // 9 (row 4): halving meets cur first, then front
  list.EndExpansion();                        // front, later, dropped
  std::vector<TXAStarCell*> pops;
  while (!list.Empty()) {
    pops.push_back(list.First());
    list.PopFirst();
  }
  EXPECT_EQ(pops, (std::vector<TXAStarCell*>{&front, &later, &dropped}));
}

struct TPathWorld {
  TXWorld World;
  TTestMover Mover;
  explicit TPathWorld(const std::vector<std::string>& rows)
      : World(int32_t(rows.size()), int32_t(rows[0].size())), Mover(World, 1, 1, 1, ctpoGreater, coTest) {
    Paint(World, rows);
  }
  TXPath& Path() { return Mover.Interface.Path(); }
  bool Find(TXCellPoint s, TXCellPoint e) {
    Path().StartCell = s;
    Path().EndColumn = e.X;
    Path().EndRow = e.Y;
    return Path().FindPath();
  }
};

TEST(PathSearch, EdgeCases) {
  const std::vector<std::string> rows = {
      "..........#.....",
      "..........#.....",
      "..........######",
      "................",
      "...........#####",
      "...........#....",
      "...........#....",
      "...........#....",
  };
  {
    TPathWorld w(rows);
    ASSERT_TRUE(w.Find({0, 3}, {1, 3}));  // marks the records once
    w.World.MainSearch().Cell(0, 0).Closed = 9;  // a record the next search would have to reset
    EXPECT_FALSE(w.Find({4, 4}, {4, 4}));   // start equal to end: nothing touched
    EXPECT_EQ(w.World.MainSearch().Cell(0, 0).Closed, 9);
    w.World.MainSearch().Cell(0, 0).Closed = 0;
    EXPECT_FALSE(w.Find({0, 0}, {10, 0}));  // end blocked
    EXPECT_FALSE(w.Find({0, 0}, {50, 0}));  // end outside
  }
  {
    // An end in a small enclosed region: the backward flood runs out long before the start's side
    // is explored.
    TPathWorld w(rows);
    ASSERT_TRUE(w.Find({0, 3}, {1, 3}));  // marks the records once
    int32_t expansions = 0;
    w.Path().OnExpansion = [&] { return ++expansions, true; };
    EXPECT_FALSE(w.Find({0, 6}, {12, 1}));
    EXPECT_LT(expansions, 30);  // the start's side has over 100 cells
    ExpectRecordsClean(w.World.MainSearch());
  }
  {
    // A straight run: only its start and end are stored.
    TPathWorld w(rows);
    ASSERT_TRUE(w.Find({0, 3}, {9, 3}));
    EXPECT_EQ(w.Path().Count, 10);
    TAffineVectorList points;
    w.Path().GetPathPoints(&points);
    ASSERT_EQ(points.Count(), 2);
    EXPECT_EQ(w.World.WorldToCell(points[1]), (TXCellPoint{9, 3}));
  }
}

TEST(PathSearch, ABrokenTraceGivesNoPathInsteadOfLoopingForever) {
  TPathWorld w({
      "............",
      "............",
      "............",
      ".....#......",
  });
  ASSERT_TRUE(w.Find({0, 0}, {1, 0}));
  // A record left behind with a low step count beside the end, not joined to the start.
  w.World.MainSearch().Cell(3, 5).Cost = 1;
  EXPECT_FALSE(w.Find({0, 0}, {6, 2}));
  EXPECT_EQ(w.Path().Count, 0);
}

// Records left marked blocked by a wider footprint are free for a 1 x 1 one: the backward flood
// crosses them (the forward wave does not), and the search leaves no mark on them either.
TEST(PathSearch, RecordsMarkedForAnotherFootprintAreLeftClean) {
  const std::vector<std::string> rows = {
      "................", "................", "........#.......", "........#.......",
      "........#.......", "........#.......", "................", "................",
  };
  TXWorld world(int32_t(rows.size()), int32_t(rows[0].size()));
  Paint(world, rows);
  TTestMover wide(world, 3, 3, 1, ctpoGreater, coTest);
  wide.Interface.Path().StartCell = {1, 1};
  wide.Interface.Path().EndColumn = 14;
  wide.Interface.Path().EndRow = 1;
  ASSERT_TRUE(wide.Interface.Path().FindPath());  // marks the records for the 3 x 3 footprint
  ASSERT_EQ(world.MainSearch().Cell(3, 9).Cost, XSearchBlocked);
  TTestMover narrow(world, 1, 1, 1, ctpoGreater, coTest);
  TXPath& path = narrow.Interface.Path();
  for (int32_t round = 0; round < 2; ++round) {
    path.StartCell = {1, 4};
    path.EndColumn = 11;
    path.EndRow = 4;
    EXPECT_TRUE(path.FindPath()) << round;  // over the marks beside the wall
    ExpectRecordsClean(world.MainSearch());
  }
}

TEST(PathSearch, SmoothingStraightensTheTracedPath) {
  TPathWorld w(std::vector<std::string>(8, std::string(20, '.')));
  ASSERT_TRUE(w.Find({1, 1}, {15, 4}));
  // In the open every corner is cut: the path runs straight and then diagonally, in one corner.
  TAffineVectorList points;
  w.Path().GetPathPoints(&points);
  EXPECT_LE(points.Count(), 3);
  EXPECT_EQ(w.Path().Count, 15);
}

TEST(PathSearch, NearestFreeCell) {
  TPathWorld w({
      "............",
      ".#####......",
      ".#####......",
      ".#####......",
      "............",
      "............",
      "............",
      "............",
  });
  ASSERT_TRUE(w.Find({0, 0}, {11, 0}));
  int32_t r, c;
  w.Path().NearestFreeCell(0, 3, 5, r, c);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 3);
  w.Path().NearestFreeCell(2, 3, 5, r, c);
  EXPECT_EQ(r, 0);  // the second wave is scanned row by row: the row above comes first
  EXPECT_EQ(c, 3);
  ExpectRecordsClean(w.World.MainSearch());
  w.Path().NearestFreeCell(2, 3, 2, r, c);  // nothing free within the radius
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c, -1);
  ExpectRecordsClean(w.World.MainSearch());
  EXPECT_EQ(w.World.MainSearch().Cell(2, 3).Cost, XSearchBlocked);
}

TEST(PathSearch, RouteStatuses) {
  const std::vector<std::string>& rows = RingMap();
  struct TCase {
    TXCellPoint Start, End;
    int32_t WaveDepth;
    int32_t Status;
    bool Straight;
  };
  const TCase cases[] = {
      {{0, 0}, {2, 3}, 60, 1, true},     // a clear segment: its two ends
      {{0, 0}, {9, 0}, 60, 1, false},    // around the wall
      {{0, 0}, {6, 1}, 0, -1, false},    // end on a wall, not moved
      {{6, 1}, {0, 0}, 0, -2, false},    // start on a wall
      {{0, 0}, {6, 1}, 60, 1, false},    // end moved off the wall
      {{0, 0}, {7, 2}, 60, 0, false},    // a free end inside a ring: no path
  };
  for (const TCase& c : cases) {
    TPathWorld w(rows);
    TXPathResult result;
    const int32_t status = w.Path().ComputeRoute(w.World.CellPointToWorld(c.Start),
                                                 w.World.CellPointToWorld(c.End), c.WaveDepth, result);
    EXPECT_EQ(status, c.Status) << c.End.X;
    EXPECT_EQ(result.Status, status);
    EXPECT_EQ(result.Straight, c.Straight);
    if (c.Straight) {
      EXPECT_EQ(result.Points.size(), 2u);
    }
    if (status == 1) {
      EXPECT_GE(result.Points.size(), 2u);
    }
  }
  // Separate regions: no path.
  TPathWorld w({"..#.", "..#.", "..#.", "..#."});
  TXPathResult result;
  EXPECT_EQ(w.Path().ComputeRoute(w.World.CellToWorld(0, 0), w.World.CellToWorld(2, 3), 0, result), 0);
}

TEST(PathSearch, StorePathThinsTheWholeTrack) {
  TPathWorld w({
      "............",
      "............",
      "......#.....",
      "......#.....",
      "............",
      "............",
      "............",
      "............",
  });
  ASSERT_TRUE(w.Find({0, 2}, {11, 3}));
  TAffineVectorList track;
  track.Add(w.World.CellToWorld(0, 0));
  track.Add(w.World.CellToWorld(1, 0));  // between two points with a clear segment: thinned away
  track.Add(w.World.CellToWorld(2, 0));
  w.Path().StorePath(track);
  ASSERT_GE(track.Count(), 3);
  EXPECT_EQ(w.World.WorldToCell(track[0]), (TXCellPoint{0, 0}));
  EXPECT_NE(w.World.WorldToCell(track[1]), (TXCellPoint{0, 1}));
  for (int32_t i = 0; i + 1 < track.Count(); ++i) {
    TAffineVector last;
    EXPECT_EQ(w.Mover.Interface.CheckLine(track[i], track[i + 1], last), 0) << i;
  }
}

// ---- Formation placement --------------------------------------------------------------------------

class TTestGroup : public TXFormationGroup {
 public:
  TAffineVector Position{0, 0, 0};
  float TagFloat = 0;
  TAffineVector GetFormationPosition() const override { return Position; }
  TAffineVector GetFormationDirection() const override { return {0, 0, 1}; }
  TAffineVector GetFormationAcross() const override { return {1, 0, 0}; }
  int32_t GetFormationWidthCount() const override { return 2; }
  int32_t GetGridRows() const override { return 2; }
  float GetMinX() const override { return 0.5f; }
  float GetMinY() const override { return 0.5f; }
  float GetIntersectionKoef() const override { return 1.0f; }
  float GetTagFloat() const override { return TagFloat; }
};

TEST(PathFormation, OverlapsFollowIndexAndTag) {
  TPathWorld w(std::vector<std::string>(16, std::string(16, '.')));
  TTestGroup me, near, far;
  near.Position = w.World.CellToWorld(8, 9);
  far.Position = w.World.CellToWorld(8, 15);
  const std::vector<const TXFormationGroup*> groups = {&near, &far};
  EXPECT_TRUE(w.Path().GroupOverlaps(groups, me, 8, 8, 5));
  EXPECT_FALSE(w.Path().GroupOverlaps(groups, me, 8, 12, 5));
  near.TagFloat = 1;  // at or after FirstIndex and already placed elsewhere: ignored
  EXPECT_FALSE(w.Path().GroupOverlaps(groups, me, 8, 8, 0));
  EXPECT_TRUE(w.Path().GroupOverlaps(groups, me, 8, 8, 1));
}

TEST(PathFormation, FindFormationCellSpreadsRingsAndTheBoxRestoresTheRecords) {
  TPathWorld w({
      "............",
      "............",
      "...###......",
      "...#.#......",
      "...###......",
      "............",
      "............",
      "............",
  });
  ASSERT_TRUE(w.Find({0, 0}, {9, 0}));
  TTestGroup me;
  const std::vector<const TXFormationGroup*> none;
  int32_t ring = 1, r, c;
  TXCellRect box;
  // From inside the ring of walls: the first free cell is found outside it, two rings out.
  w.World.MainSearch().Cell(3, 4).Cost = XSearchFree;
  const TAffineVector quad[4] = {w.World.CellToWorld(0, 0), w.World.CellToWorld(0, 1),
                                 w.World.CellToWorld(1, 1), w.World.CellToWorld(1, 0)};
  TXCellRect reserved;
  w.Path().ReserveQuad(quad, reserved);
  EXPECT_EQ(w.World.MainSearch().Cell(0, 0).Cost, XSearchReserved);
  EXPECT_FALSE(w.Path().FindFormationCell(3, 4, ring, 2, 3, r, c, none, me, 0, box));
  w.Path().MarkCells(box.RowFrom, box.ColumnFrom, box.RowTo, box.ColumnTo);
  w.Path().MarkCells(reserved.RowFrom, reserved.ColumnFrom, reserved.RowTo, reserved.ColumnTo);
  ExpectRecordsClean(w.World.MainSearch());
  // Walls mark blocked records, which the wave does not cross: open the ring on one side.
  w.World.SetCellCode(3, 5, 0);
  w.World.ResetSearchCells(0, 11, 0, 7);
  ring = 1;
  ASSERT_TRUE(w.Path().FindFormationCell(3, 4, ring, 10, 3, r, c, none, me, 0, box));
  EXPECT_EQ(r, 3);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(ring, 2);
  w.Path().MarkCells(box.RowFrom, box.ColumnFrom, box.RowTo, box.ColumnTo);
  ExpectRecordsClean(w.World.MainSearch());
}

}  // namespace
