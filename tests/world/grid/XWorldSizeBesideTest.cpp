// The world grid sized beside the caller's own work (TXWorld::TSizeBeside): once finished, the
// grid is what SetSize and then SetCellCodes make of it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "XGridFixtures.h"
#include "world/grid/XWorld.h"

namespace kvr {
namespace {

using test::TTestMover;

// What a sized grid holds: every cell's code, count and list, every block flag, both sets of
// search records (after the worker's pending writes) and the pyramids.
void ExpectSameGrid(TXWorld& beside, TXWorld& plain, const std::string& what) {
  beside.ApplyPendingSearchWrites();
  plain.ApplyPendingSearchWrites();
  ASSERT_EQ(beside.Height(), plain.Height()) << what;
  ASSERT_EQ(beside.Width(), plain.Width()) << what;
  for (int32_t r = 0; r <= plain.Height(); ++r)
    for (int32_t c = 0; c <= plain.Width(); ++c) {
      ASSERT_EQ(beside.GetCellCode(r, c), plain.GetCellCode(r, c)) << what << " " << r << "," << c;
      if (plain.Contains(r, c)) {
        ASSERT_EQ(beside.GetCell(r, c)->Standing, plain.GetCell(r, c)->Standing) << what;
        ASSERT_EQ(beside.CellInterfaces(*beside.GetCell(r, c)).size(), plain.CellInterfaces(*plain.GetCell(r, c)).size())
            << what;
      }
      ASSERT_EQ(beside.GetBlockObstructed(r, c), plain.GetBlockObstructed(r, c)) << what << " " << r << "," << c;
      for (const bool worker : {false, true}) {
        const TXAStarCell& a = (worker ? beside.WorkerSearch() : beside.MainSearch()).Cell(r, c);
        const TXAStarCell& b = (worker ? plain.WorkerSearch() : plain.MainSearch()).Cell(r, c);
        ASSERT_EQ(a.Row, b.Row) << what << " " << r << "," << c;
        ASSERT_EQ(a.Column, b.Column) << what << " " << r << "," << c;
        ASSERT_EQ(a.Cost, b.Cost) << what << (worker ? " worker " : " main ") << r << "," << c;
        ASSERT_EQ(a.Closed, b.Closed) << what;
        ASSERT_EQ(a.Listed, b.Listed) << what;
        ASSERT_EQ(a.Direction, b.Direction) << what;
      }
    }
  EXPECT_EQ(beside.QuadTreesStale, plain.QuadTreesStale) << what;
  ASSERT_EQ(beside.QuadTreeCount(), plain.QuadTreeCount()) << what;
  for (int32_t t = 0; t < plain.QuadTreeCount(); ++t)
    for (size_t k = 0; k < plain.QuadTree(t).Levels.size(); ++k)
      EXPECT_EQ(beside.QuadTree(t).Levels[k].Counts, plain.QuadTree(t).Levels[k].Counts) << what << " " << k;
}

// Large grids (written by row ranges on helper threads) made new in place and anew, over cells that
// held codes and interfaces, with free cells in every range (their pending writes reach the
// worker's records in row order); and the calls that are SetSize at once (a small grid, a grid
// with pyramids, no codes). Finished by Finish or by the end of the scope alike.
TEST(WorldSizeBeside, AGridSizedBesideIsTheGridSizedAndThenGivenItsCodes) {
  std::mt19937 rng(12);
  const int32_t kinds[] = {0, 0, 0, 1, 2, 3, 90, -4};
  struct TCase {
    int32_t FromRows, FromColumns, Rows, Columns;
    bool Pyramids, Codes;
  };
  const TCase cases[] = {
      {259, 270, 259, 270, false, true},  // in place, ranges ending mid block row
      {40, 37, 300, 231, false, true},    // anew
      {40, 37, 1030, 70, false, true},    // a last range that ends mid block row
      {512, 512, 512, 512, false, true},  // the size of a large map's grid
      {40, 37, 40, 37, false, true},      // small: at once
      {259, 270, 259, 270, true, true},   // pyramids: at once
      {259, 270, 259, 270, false, false}  // no codes: at once
  };
  for (const TCase& k : cases)
    for (const bool finish : {true, false}) {
      std::vector<int32_t> codes(size_t(k.Rows) * size_t(k.Columns));
      for (int32_t& code : codes) code = kinds[rng() % 8];
      TXWorld beside(k.FromRows, k.FromColumns), plain(k.FromRows, k.FromColumns);
      std::vector<std::unique_ptr<TTestMover>> movers;
      for (TXWorld* world : {&beside, &plain}) {
        if (k.Pyramids) world->AddQuadTree(3);
        world->SetCellCode(5, 5, 7);
        for (const int32_t at : {5, 20, k.FromRows - 2}) {
          movers.push_back(std::make_unique<TTestMover>(*world, 1, 1, 10));
          movers.back()->Interface.Stand(std::min(at, k.FromColumns - 2), at);
        }
      }
      const void* given = k.Codes ? codes.data() : nullptr;
      const uint64_t writes = beside.InterfaceListWrites();
      {
        TXWorld::TSizeBeside sizing(beside, k.Rows, k.Columns, given);
        if (finish) sizing.Finish();
      }
      EXPECT_NE(beside.InterfaceListWrites(), writes);
      // The straightforward way: the size, then the codes.
      plain.SetSize(k.Rows, k.Columns);
      if (given) plain.SetCellCodes(given);
      ExpectSameGrid(beside, plain,
                     std::to_string(k.FromRows) + "x" + std::to_string(k.FromColumns) + " to " + std::to_string(k.Rows) +
                         "x" + std::to_string(k.Columns) + (k.Pyramids ? " pyramids" : "") +
                         (k.Codes ? "" : " no codes") + (finish ? " finished" : " scope"));
    }
}

// While the rows are written the path worker stays paused and the caller holds the grid lock; both
// are let go of when the sizing is finished, after which the grid takes stands and searches again.
TEST(WorldSizeBeside, TheGridIsHeldUntilTheSizingIsFinished) {
  TXWorld world(40, 40);
  std::vector<int32_t> codes(size_t(400) * 400, 0);
  codes[size_t(10) * 400 + 10] = 2;
  {
    TXWorld::TSizeBeside sizing(world, 400, 400, codes.data());
    EXPECT_EQ(world.MainLockDepth(), 1);
    sizing.Finish();
    EXPECT_EQ(world.MainLockDepth(), 0);
    sizing.Finish();  // a second Finish does nothing
    EXPECT_EQ(world.MainLockDepth(), 0);
  }
  EXPECT_EQ(world.MainLockDepth(), 0);
  EXPECT_TRUE(world.GridLock().try_lock());
  world.GridLock().unlock();
  EXPECT_EQ(world.GetCellCode(10, 10), 2);
  EXPECT_TRUE(world.GetBlockObstructed(10, 10));
  TTestMover mover(world, 1, 1, 10);
  mover.Interface.Stand(30, 30);
  EXPECT_EQ(world.GetCell(30, 30)->Standing, 1);
}

}  // namespace
}  // namespace kvr
