#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "XGridFixtures.h"
#include "world/XWorldServices.h"
#include "world/grid/XWorld.h"

using namespace kvr;
using namespace kvr::test;

namespace {

TEST(WorldCells, ConversionsUseFloorAndIntegerDivisions) {
  struct TCase {
    int32_t Rows, Columns;
    float X, Z;
    int32_t Column, Row;
  };
  const TCase cases[] = {
      {8, 8, -0.01f, 0.0f, 3, 4}, {8, 8, 0.0f, -0.01f, 4, 3}, {8, 8, 0.49f, 0.5f, 4, 5},
      {6, 10, 0.0f, 0.0f, 5, 3},  {6, 10, -2.5f, -1.5f, 0, 0}, {8, 8, -5.0f, 9.0f, -6, 22},
  };
  for (const TCase& c : cases) {
    TXWorld world(c.Rows, c.Columns);
    const TXCellPoint cell = world.WorldToCell({c.X, 7.0f, c.Z});
    EXPECT_EQ(cell.X, c.Column) << c.X;
    EXPECT_EQ(cell.Y, c.Row) << c.Z;
  }
  TXWorld world(8, 8);
  // Points far off or not numbers lie off the grid on every side.
  for (const float far : {1e12f, -1e12f, -1073741824.5f, std::nanf("")}) {
    const TXCellPoint c = world.WorldToCell({far, 0, 1});
    const TXCellPoint r = world.WorldToCell({1, 0, far});
    EXPECT_FALSE(world.Contains(c.Y, c.X)) << far;
    EXPECT_FALSE(world.Contains(r.Y, r.X)) << far;
    EXPECT_EQ(c.Y, 6);
    EXPECT_EQ(r.X, 6);
  }
  EXPECT_FLOAT_EQ(world.CellToWorld(0, 4).X, 0.25f);
  EXPECT_FLOAT_EQ(world.CellToWorld(3, 0).Z, -0.25f);
  // Exact inverses when the sides are multiples of 4.
  TXWorld big(12, 20);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 20; ++c) EXPECT_EQ(big.WorldToCell(big.CellToWorld(r, c)), (TXCellPoint{c, r}));
}

TEST(WorldCells, OperationsOutsideTheGridAreIgnored) {
  TXWorld world(16, 20);
  const int32_t bad[][2] = {{-1, 0}, {0, -1}, {16, 0}, {0, 20}, {16, 20}, {-100000, 5}};
  for (const auto& b : bad) {
    world.SetCellCode(b[0], b[1], 7);
    EXPECT_EQ(world.GetCell(b[0], b[1]), nullptr);
    EXPECT_EQ(world.GetCellCode(b[0], b[1]), 0);
  }
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 20; ++c) ASSERT_EQ(world.GetCellCode(r, c), 0);
}

TEST(WorldCells, BlockObstructedFollowsCodesAndStandingInterfaces) {
  TXWorld world(40, 40);
  EXPECT_FALSE(world.GetBlockObstructed(3, 3));
  world.SetCellCode(3, 3, 2);
  EXPECT_TRUE(world.GetBlockObstructed(15, 15));
  EXPECT_FALSE(world.GetBlockObstructed(16, 3));
  world.SetCellCode(3, 3, 0);
  EXPECT_FALSE(world.GetBlockObstructed(3, 3));
  // An interface makes its block obstructed unless the cell is always free.
  TTestMover m(world, 1, 1, 10);
  m.Interface.Stand(20, 20);
  EXPECT_TRUE(world.GetBlockObstructed(20, 20));
  m.Interface.Unstand();
  EXPECT_FALSE(world.GetBlockObstructed(20, 20));
  world.SetCellCode(20, 20, 1);
  m.Interface.Stand(20, 20);
  world.UpdateBlockFlags();
  EXPECT_FALSE(world.GetBlockObstructed(20, 20));
  // Blocks cover the partial blocks at the edges too (40 is not a multiple of 16).
  world.SetCellCode(39, 39, 3);
  EXPECT_TRUE(world.GetBlockObstructed(39, 39));
  EXPECT_TRUE(world.BlockHasObstacle(2, 2));
}

// While the grid's block flags are held, an interface leaving its cells leaves its block flagged
// and the flags no longer known exact; raising a flag is not held, and UpdateBlockFlags makes every
// flag what its cells give once the hold is over.
TEST(WorldCells, HeldBlockFlagsStayRaisedUntilTheBlocksAreWorkedOutAgain) {
  TXWorld world(40, 40);
  TTestMover leaving(world, 1, 1, 10), coming(world, 1, 1, 10);
  leaving.Interface.Stand(20, 20);
  ASSERT_TRUE(world.GetBlockObstructed(20, 20));
  ASSERT_TRUE(world.BlockFlagsKnownExact());
  {
    TXWorld::TBlockFlagsHold hold(&world);
    TXWorld::TBlockFlagsHold none(nullptr);
    leaving.Interface.Unstand();
    EXPECT_FALSE(world.GetCell(20, 20)->Standing);
    EXPECT_FALSE(world.BlockHasObstacle(1, 1));
    EXPECT_TRUE(world.GetBlockObstructed(20, 20));
    EXPECT_FALSE(world.BlockFlagsKnownExact());
    coming.Interface.Stand(3, 3);
    EXPECT_TRUE(world.GetBlockObstructed(3, 3));
  }
  world.UpdateBlockFlags();
  EXPECT_TRUE(world.BlockFlagsKnownExact());
  EXPECT_FALSE(world.GetBlockObstructed(20, 20));
  EXPECT_TRUE(world.GetBlockObstructed(3, 3));
  // Without a hold a leaving interface lowers its flag at once again.
  coming.Interface.Unstand();
  EXPECT_FALSE(world.GetBlockObstructed(3, 3));
  EXPECT_TRUE(world.BlockFlagsKnownExact());
}

TEST(WorldCells, ABlockFlagFollowsEveryCodeChangeOfACellWithOrWithoutAnInterfaceOnIt) {
  // Every change of one cell's code, in a block without other obstacles, with an interface standing
  // on the cell or not: the block's flag is what its cells make it at once.
  const int32_t codes[] = {-1, 0, 1, 2, 5};
  for (const bool stands : {false, true})
    for (const int32_t from : codes)
      for (const int32_t to : codes) {
        TXWorld world(40, 40);
        TTestMover mover(world, 1, 1, 10);
        world.SetCellCode(20, 20, from);
        if (stands) mover.Interface.Stand(20, 20);
        ASSERT_EQ(world.GetCell(20, 20)->Standing != 0, stands);
        ASSERT_EQ(world.GetBlockObstructed(20, 20), world.BlockHasObstacle(1, 1)) << from << " " << stands;
        world.SetCellCode(20, 20, to);
        EXPECT_EQ(world.GetBlockObstructed(20, 20), world.BlockHasObstacle(1, 1))
            << from << " to " << to << (stands ? " with" : " without") << " an interface";
        EXPECT_EQ(world.BlockHasObstacle(1, 1), to >= 2 || (stands && to != 1)) << from << " to " << to;
        if (stands) mover.Interface.Unstand();
      }
}

TEST(WorldCells, BlockFlagsWorkedOutTogetherMatchEachBlocksOwnScan) {
  std::mt19937 rng(11);
  for (const auto& size : {std::pair{40, 37}, std::pair{16, 64}, std::pair{5, 70}, std::pair{33, 17}}) {
    const int32_t rows = size.first, columns = size.second;
    TXWorld world(rows, columns);
    TTestMover mover(world, 1, 1, 10);
    std::vector<int32_t> codes(size_t(rows) * size_t(columns), 0);
    for (int k = 0; k < 10; ++k) codes[rng() % codes.size()] = int32_t(rng() % 4);
    world.SetCellCodes(codes.data());
    // Standing on a free cell (code 1) obstructs nothing, on any other it does.
    const int32_t free = int32_t(rng() % codes.size());
    world.SetCellCode(free / columns, free % columns, 1);
    mover.Interface.Stand(free / columns, free % columns);
    auto expectFlagsOfTheCells = [&](const char* what) {
      for (int32_t r = 0; r <= rows; r += TXWorld::BlockSize)
        for (int32_t c = 0; c <= columns; c += TXWorld::BlockSize)
          EXPECT_EQ(world.GetBlockObstructed(r, c), world.BlockHasObstacle(r / TXWorld::BlockSize, c / TXWorld::BlockSize))
              << what << " " << rows << "x" << columns << " block at " << r << "," << c;
    };
    expectFlagsOfTheCells("set at once");
    // Every flag raised by hand: working them out again lowers those of blocks without obstacles.
    for (int32_t r = 0; r < rows; r += TXWorld::BlockSize)
      for (int32_t c = 0; c < columns; c += TXWorld::BlockSize) world.SetObstructed(r, c);
    world.UpdateBlockFlagsInRect(0, rows / 2, 0, columns - 1);
    for (int32_t c = 0; c < columns; c += TXWorld::BlockSize)
      EXPECT_EQ(world.GetBlockObstructed(0, c), world.BlockHasObstacle(0, c / TXWorld::BlockSize)) << "in the rect";
    world.UpdateBlockFlags();
    expectFlagsOfTheCells("worked out again");
    mover.Interface.Unstand();
  }
}

TEST(WorldCells, SearchRecordsKnowTheirCellsAfterEveryResize) {
  TXWorld world(3, 5);
  // Rows of records of a multiple of 4 and not, fewer than 4 and none; the same size twice writes
  // over records a search has changed in every field. A grid of tens of thousands of cells has
  // its worker's records written on a helper thread, made new and then in place.
  for (const auto& [rows, columns] : {std::pair{7, 4}, std::pair{0, 0}, std::pair{6, 9}, std::pair{6, 9}, std::pair{4, 2},
                                      std::pair{9, 7}, std::pair{9, 7}, std::pair{259, 270}, std::pair{259, 270},
                                      std::pair{5, 3}}) {
    for (TXPathSearchContext* ctx : {&world.MainSearch(), &world.WorkerSearch()})
      for (int32_t r = 0; r < ctx->Rows(); ++r)
        for (int32_t c = 0; c < ctx->Columns(); ++c) ctx->Cell(r, c) = {-1, -1, 77, 1, 3, 2};
    world.SetSize(rows, columns);
    for (TXPathSearchContext* ctx : {&world.MainSearch(), &world.WorkerSearch()}) {
      ASSERT_EQ(ctx->Rows(), rows + 1);
      ASSERT_EQ(ctx->Columns(), columns + 1);
      for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c) {
          const TXAStarCell& cell = ctx->Cell(r, c);
          ASSERT_TRUE(cell.Row == r && cell.Column == c && cell.Cost == 0 && cell.Closed == 0 && cell.Direction == 0 &&
                      cell.Listed == 0)
              << r << "," << c;
        }
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) ASSERT_EQ(world.GetCellCode(r, c), 0);
  }
}

TEST(WorldCells, ASizeSetAgainLetsGoOfEverythingOnTheCells) {
  // The same size again makes the cells new where they are, as a new size does.
  for (const auto& [rows, columns] : {std::pair{20, 20}, std::pair{31, 17}}) {
    TXWorld world(20, 20);
    TTestMover mover(world, 2, 2, 10);
    world.SetCellCode(2, 2, 3);
    world.SetCellCode(9, 9, 1);
    mover.Interface.Stand(5, 7);
    ASSERT_GT(world.GetCell(7, 5)->Standing, 0);
    world.SetSize(rows, columns);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) {
        const TXCell& cell = *world.GetCell(r, c);
        ASSERT_TRUE(cell.Code == 0 && cell.Standing == 0 && world.CellInterfaces(cell).empty()) << rows << "x" << columns << " " << r << "," << c;
      }
    for (int32_t r = 0; r <= rows; r += TXWorld::BlockSize)
      for (int32_t c = 0; c <= columns; c += TXWorld::BlockSize) EXPECT_FALSE(world.GetBlockObstructed(r, c));
    // The cells' lists keep their room for the next map: one standing where the last one stood
    // is the only interface there, and leaving empties the cells again.
    TTestMover next(world, 2, 2, 10);
    next.Interface.Stand(5, 7);
    const TXCell& taken = *world.GetCell(7, 5);
    ASSERT_EQ(taken.Standing, 1);
    ASSERT_EQ(world.CellInterfaces(taken).size(), 1u);
    EXPECT_EQ(world.CellInterfaces(taken)[0], &next.Interface);
    next.Interface.Unstand();
    EXPECT_TRUE(taken.Standing == 0 && world.CellInterfaces(taken).empty());
  }
}

// The count an interface relies on to know its entries unchanged moves with every write to the
// cells' interface lists, and only then.
TEST(WorldCells, TheInterfaceListWriteCountMovesWithEveryWriteToTheLists) {
  struct TCase {
    const char* Name;
    void (*Write)(TXWorld& AWorld, TXCollisionInterface& AStanding, TXCollisionInterface& AOther);
    bool Moves;
  };
  const TCase cases[] = {
      {"an entry added", [](TXWorld& w, auto&, TXCollisionInterface& o) { w.AddCellInterface(*w.GetCell(3, 3), &o); }, true},
      {"an entry removed", [](TXWorld& w, TXCollisionInterface& i, auto&) { EXPECT_TRUE(w.RemoveCellInterface(*w.GetCell(2, 2), &i)); }, true},
      {"an entry not there removed",
       [](TXWorld& w, auto&, TXCollisionInterface& o) { EXPECT_FALSE(w.RemoveCellInterface(*w.GetCell(2, 2), &o)); }, false},
      {"a pyramid count", [](TXWorld& w, auto&, TXCollisionInterface& o) { w.UpdateQuadTreesForInterface(3, 3, &o, true); }, true},
      {"a stand", [](auto&, auto&, TXCollisionInterface& o) { o.Stand(5, 5); }, true},
      {"a stand left", [](auto&, TXCollisionInterface& i, auto&) { i.Unstand(); }, true},
      {"the size set again", [](TXWorld& w, auto&, auto&) { w.SetSize(16, 16); }, true},
      {"another size", [](TXWorld& w, auto&, auto&) { w.SetSize(9, 21); }, true},
      {"the cells reset", [](TXWorld& w, auto&, auto&) { w.ResetCells(); }, true},
      {"a code", [](TXWorld& w, auto&, auto&) { w.SetCellCode(2, 2, 5); }, false},
      {"every code", [](TXWorld& w, auto&, auto&) {
         const std::vector<int32_t> codes(16 * 16, 3);
         w.SetCellCodes(codes.data());
       }, false},
      {"the lists read", [](TXWorld& w, auto&, auto&) { EXPECT_EQ(w.CellInterfaces(*w.GetCell(2, 2)).size(), 1u); }, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TXWorld world(16, 16);
    world.AddQuadTree(4);
    TTestMover standing(world, 1, 1, 10), other(world, 2, 2, 10);
    standing.Interface.Stand(2, 2);
    const uint64_t before = world.InterfaceListWrites();
    k.Write(world, standing.Interface, other.Interface);
    EXPECT_EQ(world.InterfaceListWrites() != before, k.Moves);
  }
  // Each grid counts in a range of its own.
  TXWorld a(4, 4), b(4, 4);
  EXPECT_NE(a.InterfaceListWrites(), b.InterfaceListWrites());
}

// A load makes the grid new with its codes in one call: the same cells, block flags, search
// records (of both threads) and pyramids as SetSize and then SetCellCodes, whether the size stays
// or not, with pyramids or without, over cells that held codes and interfaces.
TEST(WorldCells, ASizeSetWithCodesEqualsTheSizeAndThenTheCodes) {
  std::mt19937 rng(5);
  const int32_t kinds[] = {0, 0, 0, 1, 2, 3, 90, -4};
  // From a grid of another size, and of the same size (made new in place); the large grids are
  // written by row ranges on several threads, at bounds that are multiples of the block size or
  // not the end of a block row.
  struct TSizes {
    int32_t FromRows, FromColumns, Rows, Columns;
  };
  for (const TSizes& size : {TSizes{40, 37, 40, 37}, TSizes{40, 37, 33, 48}, TSizes{40, 37, 259, 270},
                             TSizes{259, 270, 259, 270}, TSizes{300, 231, 300, 231}, TSizes{40, 37, 1030, 70}})
    for (const bool pyramids : {false, true}) {
      const int32_t rows = size.Rows, columns = size.Columns;
      std::vector<int32_t> codes(size_t(rows) * size_t(columns));
      for (int32_t& code : codes) code = kinds[rng() % 8];
      // A block whose one obstacle is a code 2, one with only free codes or none.
      for (int32_t r = 16; r < 32; ++r)
        for (int32_t c = 0; c < 32; ++c) codes[size_t(r) * columns + c] = c < 16 ? 0 : int32_t(rng() % 2);
      codes[size_t(17) * columns + 3] = 2;
      TXWorld once(size.FromRows, size.FromColumns), twice(size.FromRows, size.FromColumns);
      std::vector<std::unique_ptr<TTestMover>> movers;
      for (TXWorld* world : {&once, &twice}) {
        if (pyramids) world->AddQuadTree(3);
        world->SetCellCode(5, 5, 7);
        world->SetCellCode(20, 20, 1);
        for (const int32_t at : {5, 20, 30, size.FromRows - 2}) {
          movers.push_back(std::make_unique<TTestMover>(*world, 1, 1, 10));
          movers.back()->Interface.Stand(std::min(at, size.FromColumns - 2), at);
        }
      }
      const uint64_t writes = once.InterfaceListWrites();
      once.SetSize(rows, columns, codes.data());
      EXPECT_NE(once.InterfaceListWrites(), writes);
      twice.SetSize(rows, columns);
      twice.SetCellCodes(codes.data());
      once.ApplyPendingSearchWrites();
      twice.ApplyPendingSearchWrites();
      const std::string what = std::to_string(rows) + "x" + std::to_string(columns) + (pyramids ? " with pyramids" : "");
      for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c) {
          ASSERT_EQ(once.GetCellCode(r, c), twice.GetCellCode(r, c)) << what << " " << r << "," << c;
          if (once.Contains(r, c)) {
            ASSERT_EQ(once.GetCell(r, c)->Standing, 0) << what;
            ASSERT_TRUE(once.CellInterfaces(*once.GetCell(r, c)).empty()) << what;
          }
          ASSERT_EQ(once.GetBlockObstructed(r, c), twice.GetBlockObstructed(r, c)) << what << " " << r << "," << c;
          ASSERT_EQ(once.MainSearch().Cell(r, c).Cost, twice.MainSearch().Cell(r, c).Cost) << what << " " << r << "," << c;
          ASSERT_EQ(once.WorkerSearch().Cell(r, c).Cost, twice.WorkerSearch().Cell(r, c).Cost) << what << " " << r << "," << c;
          ASSERT_EQ(once.MainSearch().Cell(r, c).Row, r) << what;
          ASSERT_EQ(once.MainSearch().Cell(r, c).Column, c) << what;
          ASSERT_EQ(once.WorkerSearch().Cell(r, c).Row, r) << what;
          ASSERT_EQ(once.WorkerSearch().Cell(r, c).Column, c) << what;
        }
      EXPECT_EQ(once.QuadTreesStale, twice.QuadTreesStale) << what;
      for (size_t k = 0; pyramids && k < once.QuadTree(0).Levels.size(); ++k)
        EXPECT_EQ(once.QuadTree(0).Levels[k].Counts, twice.QuadTree(0).Levels[k].Counts) << what << " " << k;
    }
}

// The grid keeps each cell's interface list apart from its code and count. Interfaces of several
// footprints stand, move and leave in random order over sizes set again (the same size, another
// size, with codes) and cells reset: every cell lists exactly the interfaces standing on it, in
// the order they came, and its count is the list's size. A footprint's cells are those it takes
// standing alone on a grid of the same size.
TEST(WorldCells, EveryCellListsWhatStandsOnItInOrderThroughStandsLeavesSizesAndResets) {
  std::mt19937 rng(41);
  const std::pair<int32_t, int32_t> sizes[] = {{20, 24}, {17, 31}};
  TXWorld world(20, 24);
  std::vector<std::unique_ptr<TTestMover>> movers;
  for (const auto& [rows, columns] : {std::pair{1, 1}, std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 3}, std::pair{4, 2}})
    movers.push_back(std::make_unique<TTestMover>(world, rows, columns, 10));
  // What stands on each cell, and where each mover's entries are.
  std::vector<std::vector<const TXCollisionInterface*>> lists(size_t(world.Height()) * size_t(world.Width()));
  std::vector<std::vector<size_t>> at(movers.size());
  auto footprint = [&](size_t m, int32_t column, int32_t row) {
    TXWorld alone(world.Height(), world.Width());
    TTestMover mover(alone, movers[m]->Mask.Height(), movers[m]->Mask.Width(), 10);
    mover.Interface.Stand(column, row);
    std::vector<size_t> cells;
    for (int32_t r = 0; r < alone.Height(); ++r)
      for (int32_t c = 0; c < alone.Width(); ++c)
        if (alone.GetCell(r, c)->Standing != 0) cells.push_back(size_t(r) * size_t(alone.Width()) + size_t(c));
    return cells;
  };
  auto leave = [&](size_t m) {
    for (const size_t cell : at[m]) {
      auto& list = lists[cell];
      list.erase(std::find(list.begin(), list.end(), &movers[m]->Interface));
    }
    at[m].clear();
  };
  auto emptyAll = [&] {
    lists.assign(size_t(world.Height()) * size_t(world.Width()), {});
    for (auto& cells : at) cells.clear();
  };
  for (int step = 0; step < 300; ++step) {
    const size_t m = rng() % movers.size();
    std::string what;
    switch (rng() % 10) {
      case 0: {
        what = "same size";
        world.SetSize(world.Height(), world.Width());
        emptyAll();
        break;
      }
      case 1: {
        const auto& [rows, columns] = sizes[world.Height() == sizes[0].first ? 1 : 0];
        what = "other size";
        world.SetSize(rows, columns);
        emptyAll();
        break;
      }
      case 2: {
        what = "same size with codes";
        std::vector<int32_t> codes(size_t(world.Height()) * size_t(world.Width()));
        for (int32_t& code : codes) code = int32_t(rng() % 4);
        world.SetSize(world.Height(), world.Width(), codes.data());
        emptyAll();
        break;
      }
      case 3: {
        what = "reset";
        world.ResetCells();
        emptyAll();
        break;
      }
      case 4:
      case 5: {
        what = "leave";
        movers[m]->Interface.Unstand();
        leave(m);
        break;
      }
      default: {
        // Anywhere, off the grid's edges too; sometimes where the mover stands already.
        const int32_t column = int32_t(rng() % uint32_t(world.Width() + 4)) - 2;
        const int32_t row = int32_t(rng() % uint32_t(world.Height() + 4)) - 2;
        what = "stand at " + std::to_string(column) + "," + std::to_string(row);
        const std::vector<size_t> cells = footprint(m, column, row);
        movers[m]->Interface.Stand(column, row);
        if (rng() % 4 == 0) movers[m]->Interface.Stand(column, row);
        leave(m);
        for (const size_t cell : cells) lists[cell].push_back(&movers[m]->Interface);
        at[m] = cells;
        break;
      }
    }
    what = "step " + std::to_string(step) + " (" + what + ", mover " + std::to_string(m) + ")";
    for (int32_t r = 0; r < world.Height(); ++r)
      for (int32_t c = 0; c < world.Width(); ++c) {
        const TXCell& cell = *world.GetCell(r, c);
        const TXCellInterfaces got = world.CellInterfaces(cell);
        const auto& want = lists[size_t(r) * size_t(world.Width()) + size_t(c)];
        ASSERT_EQ(std::vector<const TXCollisionInterface*>(got.begin(), got.end()), want) << what << " cell " << r << "," << c;
        ASSERT_EQ(size_t(cell.Standing), want.size()) << what << " cell " << r << "," << c;
      }
  }
}

TEST(WorldCells, CodeOneIsFreeForEveryPriorityAndFreesItsSearchRecordAtOnce) {
  TXWorld world(8, 8);
  world.MainSearch().Cell(2, 2).Cost = XSearchBlocked;
  TTestMover other(world, 1, 1, 1000);
  other.Interface.Stand(2, 2);
  world.SetCellCode(2, 2, 1);
  EXPECT_EQ(world.MainSearch().Cell(2, 2).Cost, XSearchFree);
  for (int32_t p : {-5, 0, 1, 90, 100000}) {
    world.DefaultInterface().SetPriority(p);
    EXPECT_TRUE(world.DefaultInterface().IsCellFree(2, 2)) << p;
  }
}

TEST(WorldCells, ResetSearchCellsTouchesOnlyCellsInsideTheGrid) {
  for (const auto& size : {std::pair{4, 9}, std::pair{9, 4}}) {
    TXWorld world(size.first, size.second);
    world.SetCellCode(size.first - 1, size.second - 1, 2);
    TXPathSearchContext& ctx = world.MainSearch();
    for (int32_t r = 0; r < ctx.Rows(); ++r)
      for (int32_t c = 0; c < ctx.Columns(); ++c) ctx.Cell(r, c).Cost = 5;
    world.ResetSearchCells(-3, 50, -3, 50);
    for (int32_t r = 0; r < ctx.Rows(); ++r)
      for (int32_t c = 0; c < ctx.Columns(); ++c) {
        const int32_t want = (r == world.Height() || c == world.Width()) ? 5
                             : (r == size.first - 1 && c == size.second - 1) ? XSearchBlocked
                                                                              : XSearchFree;
        EXPECT_EQ(ctx.Cell(r, c).Cost, want) << r << "," << c;
      }
  }
}

// ---- Count pyramids -------------------------------------------------------------------------------

// Recount from scratch: a cell is blocked for P when its code is not 1 and either the code or the
// priority of an interface standing on it is at least P.
void ExpectPyramidsMatchRecount(const TXWorld& world) {
  for (int32_t t = 0; t < world.QuadTreeCount(); ++t) {
    const TXQuadTree& tree = world.QuadTree(t);
    for (size_t k = 0; k < tree.Levels.size(); ++k) {
      const TXQuadTreeLevel& level = tree.Levels[k];
      std::vector<int32_t> want(level.Counts.size(), 0);
      for (int32_t r = 0; r < world.Height(); ++r)
        for (int32_t c = 0; c < world.Width(); ++c) {
          const TXCell& cell = *world.GetCell(r, c);
          bool blocked = cell.Code != 1 && cell.Code >= tree.Priority;
          for (const TXCollisionInterface* i : world.CellInterfaces(cell))
            blocked = blocked || (cell.Code != 1 && i->Priority() >= tree.Priority);
          if (blocked) ++want[size_t(r >> (k + 1)) * level.Columns + size_t(c >> (k + 1))];
        }
      ASSERT_EQ(level.Counts, want) << "tree " << t << " level " << k;
    }
  }
}

TEST(WorldPyramids, LevelsFollowTheGridSize) {
  TXWorld world(0, 0);
  const int32_t tree = world.AddQuadTree(90);
  EXPECT_TRUE(world.QuadTree(tree).Levels.empty());
  world.SetSize(20, 33);  // ceil(log2(33)) = 6 levels
  const TXQuadTree& q = world.QuadTree(tree);
  ASSERT_EQ(q.Levels.size(), 6u);
  EXPECT_EQ(q.Levels[0].Rows, 10);
  EXPECT_EQ(q.Levels[0].Columns, 17);
  EXPECT_EQ(q.Levels[5].Rows, 1);
  EXPECT_EQ(q.Levels[5].Columns, 1);
  EXPECT_TRUE(world.QuadTreesStale);
}

TEST(WorldPyramids, ACodeEqualToTheTreePriorityCountsAsAChange) {
  TXWorld world(8, 8);
  const int32_t t90 = world.AddQuadTree(90);
  const int32_t t70 = world.AddQuadTree(70);
  world.SetCellCode(1, 1, 90);  // (90 - 90) * (0 - 90) = 0: the 90 tree moves
  EXPECT_EQ(world.QuadTree(t90).Levels[0].At(0, 0), 1);
  EXPECT_EQ(world.QuadTree(t70).Levels[0].At(0, 0), 1);
  world.SetCellCode(1, 1, 80);  // both old and new above 70: the 70 tree is left alone
  EXPECT_EQ(world.QuadTree(t90).Levels[0].At(0, 0), 0);
  EXPECT_EQ(world.QuadTree(t70).Levels[0].At(0, 0), 1);
  ExpectPyramidsMatchRecount(world);
}

TEST(WorldPyramids, IncrementalCountsEqualARecountAfterRandomChanges) {
  TXWorld world(40, 36);
  world.AddQuadTree(90);
  world.AddQuadTree(70);
  world.AddQuadTree(3);
  std::mt19937 rng(1234);
  std::vector<std::unique_ptr<TTestMover>> movers;
  const int32_t priorities[] = {0, 3, 50, 70, 90, 120};
  for (int32_t i = 0; i < 12; ++i) {
    movers.push_back(std::make_unique<TTestMover>(world, 1 + i % 3, 1 + i % 4, priorities[i % 6]));
    movers.back()->Interface.NullPriority = (i % 4 == 0) ? 70 : 0;
    movers.back()->Interface.TransformMaskOptions = (i % 2) ? tmoRotate : 0;
    movers.back()->Interface.Rotate = 45 * i;
  }
  const int32_t codes[] = {0, 1, 2, 3, 5, 69, 70, 71, 90, 91, 200, -4};
  for (int32_t step = 0; step < 10000; ++step) {
    const int32_t op = int32_t(rng() % 3);
    TXCollisionInterface& intf = movers[rng() % movers.size()]->Interface;
    if (op == 0)
      world.SetCellCode(int32_t(rng() % 40), int32_t(rng() % 36), codes[rng() % 12]);
    else if (op == 1)
      intf.Stand(int32_t(rng() % 36), int32_t(rng() % 40));
    else
      intf.Unstand();
    if (step % 2500 == 0) ExpectPyramidsMatchRecount(world);
  }
  ExpectPyramidsMatchRecount(world);
  // Bulk mode: no increments, one rebuild.
  world.UpdateQuadTrees = false;
  for (int32_t i = 0; i < 200; ++i) world.SetCellCode(int32_t(rng() % 40), int32_t(rng() % 36), codes[rng() % 12]);
  world.UpdateQuadTrees = true;
  world.RebuildQuadTrees();
  EXPECT_FALSE(world.QuadTreesStale);
  ExpectPyramidsMatchRecount(world);
}

// A load sets the whole grid at once: the same cells, block flags, freed search records and
// pyramids as setting the codes one by one, on a fresh grid and over one that held codes, with
// pyramids or without, and with interfaces standing on some cells.
TEST(WorldPyramids, SettingEveryCodeAtOnceEqualsSettingThemOneByOne) {
  const int32_t rows = 40, columns = 36;
  const int32_t codes[] = {0, 0, 0, 1, 2, 3, 5, 69, 70, 71, 90, 200, -4};
  std::mt19937 rng(77);
  auto randomCodes = [&] {
    std::vector<int32_t> grid(size_t(rows) * columns);
    for (int32_t& code : grid) code = codes[rng() % 13];
    return grid;
  };
  const std::vector<int32_t> before = randomCodes();
  std::vector<int32_t> after = randomCodes();
  // Interfaces stand on one cell of each of three blocks left otherwise open, whose codes make
  // what stands on them an obstacle or not.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c)
      if (r / TXWorld::BlockSize == c / TXWorld::BlockSize) after[size_t(r) * columns + c] = 0;
  after[3 * columns + 3] = 0, after[20 * columns + 20] = 1, after[35 * columns + 35] = -4;
  for (const bool pyramids : {true, false})
    for (const bool overOld : {false, true}) {
      TXWorld single(rows, columns), bulk(rows, columns);
      std::vector<std::unique_ptr<TTestMover>> movers;
      for (TXWorld* world : {&single, &bulk}) {
        if (pyramids) {
          world->AddQuadTree(90);
          world->AddQuadTree(3);
        }
        if (overOld)
          for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) world->SetCellCode(r, c, before[size_t(r) * columns + c]);
        for (const int32_t at : {3, 20, 35}) {
          movers.push_back(std::make_unique<TTestMover>(*world, 1, 1, 10));
          movers.back()->Interface.Stand(at, at);
        }
      }
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) single.SetCellCode(r, c, after[size_t(r) * columns + c]);
      bulk.SetCellCodes(after.data());
      for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c) {
          ASSERT_EQ(bulk.GetCellCode(r, c), single.GetCellCode(r, c)) << r << "," << c;
          ASSERT_EQ(bulk.GetBlockObstructed(r, c), single.GetBlockObstructed(r, c)) << pyramids << " " << r << "," << c;
          ASSERT_EQ(bulk.GetBlockObstructed(r, c), bulk.BlockHasObstacle(r / TXWorld::BlockSize, c / TXWorld::BlockSize))
              << pyramids << " " << r << "," << c;
          ASSERT_EQ(bulk.MainSearch().Cell(r, c).Cost, single.MainSearch().Cell(r, c).Cost) << r << "," << c;
        }
      for (int32_t t = 0; t < (pyramids ? 2 : 0); ++t)
        for (size_t k = 0; k < single.QuadTree(t).Levels.size(); ++k)
          EXPECT_EQ(bulk.QuadTree(t).Levels[k].Counts, single.QuadTree(t).Levels[k].Counts) << t << " " << k;
      if (pyramids) ExpectPyramidsMatchRecount(bulk);
      for (auto& mover : movers) mover->Interface.Unstand();
    }
}

// ---- Terrain-derived codes ------------------------------------------------------------------------

// A terrain of R x C cells whose height field rises by `Rise` per vertex east of column `From`;
// angles of 30 degrees and more give tag 5, flat ground tag 0. Tile blocks named "rock" give 7.
class TRampTerrain : public TXWorldTerrainSource {
 public:
  int32_t Rows = 4, Columns = 5, From = 2;
  float Rise = 1.0f;
  std::vector<std::string> Tiles;  // "r" marks a rock tile per terrain cell, row-major
  float GetHeight(int32_t x, int32_t) const override {
    const int32_t j = x + GetHeightFieldWidth() / 2;
    return j > From ? float(j - From) * Rise : 0.0f;
  }
  int32_t GetHeightFieldWidth() const override { return Columns + 1; }
  int32_t GetHeightFieldHeight() const override { return Rows + 1; }
  int32_t GetTerrainRows() const override { return Rows; }
  int32_t GetTerrainColumns() const override { return Columns; }
  void GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const override {
    const bool rock = !Tiles.empty() && Tiles[size_t(row)][size_t(column)] == 'r';
    for (int32_t k = 0; k < 4; ++k) names[k] = (rock && k == 3) ? "rock" : "grass";
  }
  int32_t GetAngleTag(float a) const override { return a >= 30.0f ? 5 : 0; }
  bool IsAngleTag(int32_t code) const override { return code == 5; }
  int32_t GetTileTag(const std::string& name) const override { return name == "rock" ? 7 : 0; }
};

TEST(WorldTerrain, SlopeAndTilePassesGiveTheExpectedCodes) {
  TRampTerrain terrain;
  terrain.Tiles = {".....", ".r...", "...r.", "....."};
  TXWorld world(8, 10);
  world.SetCellCode(0, 9, 3);  // painted, not an angle tag: survives
  world.UpdateTerrainData(&terrain);
  // Both triangles of terrain column 2 reach the rising vertex at column 3 (45 degrees). Rock
  // tiles only fill cells left at 0.
  const std::vector<std::string> want = {
      "....555553",
      "....555555",
      "....555555",
      "...7555555",
      "....555555",
      "....555555",
      "....555555",
      "....555555",
  };
  EXPECT_EQ(Codes(world), want);
  EXPECT_TRUE(world.QuadTreesStale);
  // Flattening the terrain re-tags angle cells and keeps the painted code; the rock tiles left
  // alone in flat ground are isolated obstacles that smoothing removes.
  terrain.Rise = 0.0f;
  world.UpdateTerrainData(&terrain);
  const std::vector<std::string> flat = {
      ".........3", "..........", "..........", "..........",
      "..........", "..........", "..........", "..........",
  };
  EXPECT_EQ(Codes(world), flat);
  world.UpdateTerrainData(nullptr);
  EXPECT_EQ(Codes(world), flat);
}

// One terrain cell whose four vertex heights the test sets, with an angle table of closed ranges
// (the first match wins, as the resource set's does); it names the table's steps or not.
class TOneCellTerrain : public TXWorldTerrainSource {
 public:
  float Heights[4] = {0, 0, 0, 0};  // above left, above right, below left, below right
  bool NamesSteps = true;
  std::vector<std::tuple<float, float, int32_t>> Ranges = {{-1, 0, 8}, {30, 45, 4}, {45, 60, 5}, {60, 90, 6}};
  float GetHeight(int32_t x, int32_t y) const override { return Heights[(y == 1 ? 0 : 2) + (x == -1 ? 0 : 1)]; }
  int32_t GetHeightFieldWidth() const override { return 2; }
  int32_t GetHeightFieldHeight() const override { return 2; }
  int32_t GetTerrainRows() const override { return 1; }
  int32_t GetTerrainColumns() const override { return 1; }
  void GetTileBlockNames(int32_t, int32_t, std::string names[4]) const override {
    for (int32_t k = 0; k < 4; ++k) names[k].clear();
  }
  int32_t GetAngleTag(float a) const override {
    for (const auto& [start, end, tag] : Ranges)
      if (start <= a && a <= end) return tag;
    return 0;
  }
  bool IsAngleTag(int32_t code) const override {
    return std::any_of(Ranges.begin(), Ranges.end(), [&](const auto& r) { return std::get<2>(r) == code; });
  }
  int32_t GetTileTag(const std::string&) const override { return 0; }
  bool GetAngleTagSteps(std::vector<float>& steps) const override {
    steps.clear();
    for (const auto& [start, end, tag] : Ranges) steps.insert(steps.end(), {end, start});  // any order, repeats
    return NamesSteps;
  }
};

// The slope angle in degrees of the plane spanned by u and v, worked out in full.
float ReferenceSlopeAngle(std::array<double, 3> u, std::array<double, 3> v) {
  auto unit = [](std::array<double, 3> w) {
    const double l = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    return l > 0 ? std::array<double, 3>{w[0] / l, w[1] / l, w[2] / l} : w;
  };
  u = unit(u);
  v = unit(v);
  const auto n = unit({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
  return float(std::acos(std::clamp(n[1], -1.0, 1.0)) * 180.0 / M_PI);
}

TEST(WorldTerrain, SlopesNextToTheAngleStepsGetTheTagsOfTheirExactAngles) {
  struct TTable {
    const char* Name;
    std::vector<std::tuple<float, float, int32_t>> Ranges;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const TTable tables[] = {
      {"closed ranges meeting at 45, level ground tagged", {{-1, 0, 8}, {30, 45, 4}, {45, 60, 5}, {60, 90, 6}}},
      {"one tag for every angle", {{-inf, inf, 3}}},
      {"no table", {}},
  };
  // Slopes along the rows: consecutive float rises around the tangent of each step (the angle's
  // float rounding crosses the step there), a sweep over many magnitudes, and rises that are not
  // numbers.
  std::vector<float> rises = {0, 1e-30f, 1e-20f, 1e-9f, 1e-4f, 2e-3f, 1e10f, 1e20f, inf, nan};
  for (const double step : {30.0, 45.0, 60.0}) {
    float g = float(std::tan(step * M_PI / 180.0));
    for (int k = 0; k < 400; ++k) g = std::nextafter(g, 0.0f);
    for (int k = 0; k < 800; ++k, g = std::nextafter(g, inf)) rises.push_back(g);
  }
  for (float g = 1e-6f; g < 1e9f; g *= 1.03f) rises.push_back(g);
  for (const TTable& table : tables) {
    std::set<int32_t> seen;
    // Each pass tags every cell afresh (each code is 0 or an angle tag).
    TXWorld a(2, 2), b(2, 2);
    for (const float rise : rises)
      for (const float other : {0.0f, 0.25f, -rise}) {
        TOneCellTerrain stepped, unstepped;
        stepped.Ranges = unstepped.Ranges = table.Ranges;
        unstepped.NamesSteps = false;
        // The first triangle rises along the row only; the second also across it.
        for (TOneCellTerrain* t : {&stepped, &unstepped}) {
          t->Heights[0] = 0, t->Heights[1] = other, t->Heights[2] = 0, t->Heights[3] = -rise;
        }
        a.UpdateTerrainData(&stepped);
        b.UpdateTerrainData(&unstepped);
        const double h1 = 0, h2 = 0, h3 = -double(rise), h4 = other;
        const float a1 = h1 == h2 && h1 == h3 ? 0.0f : ReferenceSlopeAngle({0, h1 - h2, 1}, {1, h1 - h3, 0});
        const float a2 = h4 == h3 && h4 == h2 ? 0.0f : ReferenceSlopeAngle({0, h4 - h3, -1}, {-1, h4 - h2, 0});
        const int32_t want[2][2] = {{stepped.GetAngleTag(std::max(a1, a2)), stepped.GetAngleTag(a2)},
                                    {stepped.GetAngleTag(a1), stepped.GetAngleTag(std::max(a1, a2))}};
        for (int32_t r = 0; r < 2; ++r)
          for (int32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(a.GetCellCode(r, c), want[r][c]) << table.Name << ": rise " << rise << ", other " << other;
            ASSERT_EQ(b.GetCellCode(r, c), want[r][c]) << table.Name << ": rise " << rise << ", other " << other;
            seen.insert(want[r][c]);
          }
      }
    for (const auto& range : table.Ranges) EXPECT_TRUE(seen.count(std::get<2>(range))) << table.Name << ": every tag is met";
    EXPECT_EQ(seen.count(0), table.Name != std::string("one tag for every angle")) << table.Name;
  }
}

TEST(WorldTerrain, HandOverBlockFlagsMatchEachBlocksOwnScan) {
  // A terrain of 12 x 20 cells rising east of column 9, with rock tiles; worlds as large as its
  // extent, larger (cells beyond it keep their codes) and smaller. Interfaces stand on a code-0
  // cell in open ground, on a free cell (code 1) and beyond the extent.
  TRampTerrain terrain;
  terrain.Rows = 12;
  terrain.Columns = 20;
  terrain.From = 9;
  terrain.Tiles.assign(12, std::string(20, '.'));
  terrain.Tiles[1][2] = terrain.Tiles[1][3] = terrain.Tiles[2][2] = terrain.Tiles[8][4] = 'r';
  std::mt19937 rng(5);
  for (const auto& [rows, columns] : {std::pair{24, 40}, std::pair{50, 70}, std::pair{23, 37}}) {
    TXWorld world(rows, columns);
    for (int k = 0; k < 25; ++k) world.SetCellCode(int32_t(rng() % rows), int32_t(rng() % columns), int32_t(rng() % 4));
    world.SetCellCode(17, 3, 0);
    world.SetCellCode(3, 35, 1);
    TTestMover open(world, 1, 1, 10), free(world, 1, 1, 10), beyond(world, 1, 1, 10);
    open.Interface.Stand(3, 17);
    free.Interface.Stand(35, 3);
    beyond.Interface.Stand(columns - 1, rows - 1);
    world.UpdateTerrainData(&terrain);
    for (int32_t r = 0; r <= rows; r += TXWorld::BlockSize)
      for (int32_t c = 0; c <= columns; c += TXWorld::BlockSize)
        EXPECT_EQ(world.GetBlockObstructed(r, c), world.BlockHasObstacle(r / TXWorld::BlockSize, c / TXWorld::BlockSize))
            << rows << "x" << columns << " block at " << r << "," << c;
    // The block of the interface in open ground is obstructed by it alone.
    EXPECT_TRUE(world.GetBlockObstructed(17, 3)) << rows << "x" << columns;
    EXPECT_EQ(world.GetCellCode(17, 3), 0) << rows << "x" << columns;
  }
}

// A terrain of Rows x Columns cells with hashed vertex heights: level stretches, rises of every
// size, rises of the tangent of 45 degrees (a step of the table) and, now and then, a height that
// is not a number; the angle table of TOneCellTerrain, its steps named or not.
class THashedTerrain : public TOneCellTerrain {
 public:
  int32_t Rows = 0, Columns = 0;
  float GetHeight(int32_t x, int32_t y) const override {
    const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ 0x9e3779b9u;
    if (h % 1009 == 0) return std::numeric_limits<float>::quiet_NaN();
    switch (h % 6) {
      case 0:
      case 1:
        return 0.0f;
      case 2:
        return float(x % 3);  // whole steps: 45 degrees along the row
      default:
        return float(h % 4096) / 512.0f;
    }
  }
  int32_t GetHeightFieldWidth() const override { return Columns + 1; }
  int32_t GetHeightFieldHeight() const override { return Rows + 1; }
  int32_t GetTerrainRows() const override { return Rows; }
  int32_t GetTerrainColumns() const override { return Columns; }
};

TEST(WorldTerrain, ALargeTerrainsSlopesGetTheTagsEachCellsOwnAngleGives) {
  // Large enough for the classes to be worked out on several threads; the terrain that names no
  // steps tags every cell through its angle, one cell after the other.
  for (const auto& [rows, columns] : {std::pair{300, 260}, std::pair{257, 129}, std::pair{40, 30}}) {
    THashedTerrain stepped, unstepped;
    stepped.Rows = unstepped.Rows = rows;
    stepped.Columns = unstepped.Columns = columns;
    unstepped.NamesSteps = false;
    TXWorld a(2 * rows, 2 * columns), b(2 * rows, 2 * columns);
    a.UpdateTerrainData(&stepped);
    b.UpdateTerrainData(&unstepped);
    std::set<int32_t> seen;
    int32_t differing = 0;
    for (int32_t r = 0; r < 2 * rows; ++r)
      for (int32_t c = 0; c < 2 * columns; ++c) {
        differing += a.GetCellCode(r, c) != b.GetCellCode(r, c);
        seen.insert(a.GetCellCode(r, c));
      }
    EXPECT_EQ(differing, 0) << rows << "x" << columns;
    EXPECT_GE(seen.size(), 4u) << rows << "x" << columns << ": the hashed slopes meet most tags";
  }
}

TEST(WorldTerrain, SmoothingFindsObstaclesOnEitherSideOfEachWordOfItsBitGrid) {
  // 8 x 140 cells: isolated obstacles at columns 63, 64, 127 and 128 go, the one on the border
  // stays.
  TRampTerrain terrain;
  terrain.Rows = 4;
  terrain.Columns = 70;
  TXWorld world(8, 140);
  std::vector<std::string> before(8, std::string(140, '.'));
  before[2][63] = before[5][64] = before[2][128] = before[5][127] = before[3][139] = '#';
  Paint(world, before);
  world.SmoothCollision(&terrain);
  std::vector<std::string> after(8, std::string(140, '.'));
  after[3][139] = '#';
  EXPECT_EQ(Codes(world), after);
}

TEST(WorldTerrain, SmoothingTidiesTheInteriorOnly) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Before, After;
  };
  const TCase cases[] = {
      {"isolated obstacles go, the border stays",
       {"#.......", "........", "...#....", "........", "........", "........", "........", "......##"},
       {"#.......", "........", "........", "........", "........", "........", "........", "......##"}},
      {"a diagonal gap is closed",
       {"........", "........", "..#.....", "...#....", "........", "........", "........", "........"},
       {"........", "........", "..##....", "..##....", "........", "........", "........", "........"}},
      {"a notch with three walls is filled, a hole with four is not",
       {"........", "..###...", "..#.....", "..###...", "........", "..###...", "..#.#...", "..###..."},
       {"........", "..###...", "..###...", "..###...", "........", "..###...", "..#.#...", "..###..."}},
      {"filling around a code-1 cell never overwrites it",
       {"........", "........", "..#.#...", "..#1#...", "..#.#...", "...#....", "........", "........"},
       {"........", "........", "..###...", "..#1#...", "..###...", "..##....", "........", "........"}},
  };
  for (const TCase& c : cases) {
    TRampTerrain terrain;
    terrain.Rows = 4;
    terrain.Columns = 4;
    TXWorld world(8, 8);
    Paint(world, c.Before);
    world.SmoothCollision(&terrain);
    EXPECT_EQ(Codes(world), c.After) << c.Name;
  }
}

// ---- Block flags kept through every operation ----------------------------------------------------

// How many blocks (those beyond the cells too) have a flag other than their cells give.
int32_t FlagsDisagreeing(const TXWorld& world) {
  int32_t n = 0;
  for (int32_t r = 0; r <= world.Height(); r += TXWorld::BlockSize)
    for (int32_t c = 0; c <= world.Width(); c += TXWorld::BlockSize)
      n += world.GetBlockObstructed(r, c) != world.BlockHasObstacle(r / TXWorld::BlockSize, c / TXWorld::BlockSize);
  return n;
}

// A terrain of 20 x 22 cells (a world of 40 x 44 cells) rising east of column 15, with rock tiles.
TRampTerrain FlagTerrain() {
  TRampTerrain terrain;
  terrain.Rows = 20;
  terrain.Columns = 22;
  terrain.From = 15;
  terrain.Tiles.assign(20, std::string(22, '.'));
  terrain.Tiles[3][4] = terrain.Tiles[12][6] = 'r';
  return terrain;
}

TEST(WorldBlockFlags, WhatLeavesAFlagOtherThanItsCellsGiveIsKnownAndMendedByTheFlagPass) {
  // Each case leaves one block flagged with nothing in it that obstructs: the grid must know, so
  // that working the flags out lowers it.
  struct TCase {
    const char* Name;
    void (*Do)(TXWorld& world, TTestMover& mover);
  };
  const TCase cases[] = {
      {"a flag raised by hand over open ground", [](TXWorld& world, TTestMover&) { world.SetObstructed(20, 20); }},
      {"a null priority of 1 written around an interface without mask items",
       [](TXWorld& world, TTestMover& mover) {
         mover.Mask.SetItem(0, 0, 0);
         mover.Interface.NullPriority = 1;
         mover.Interface.Stand(20, 20);
         ASSERT_EQ(world.GetCellCode(20, 20), 1);
         ASSERT_EQ(world.GetCell(20, 20)->Standing, 0);
       }},
      {"the smoothing taking an isolated obstacle away",
       [](TXWorld& world, TTestMover&) {
         world.SetCellCode(20, 20, 2);
         const TRampTerrain terrain = FlagTerrain();
         world.SmoothCollision(&terrain);
         ASSERT_EQ(world.GetCellCode(20, 20), 0);
       }},
  };
  for (const TCase& c : cases) {
    TXWorld world(40, 44);
    TTestMover mover(world, 1, 1, 10);
    ASSERT_TRUE(world.BlockFlagsKnownExact()) << c.Name;
    c.Do(world, mover);
    EXPECT_TRUE(world.GetBlockObstructed(20, 20)) << c.Name;
    EXPECT_EQ(FlagsDisagreeing(world), 1) << c.Name;
    EXPECT_FALSE(world.BlockFlagsKnownExact()) << c.Name;
    world.UpdateBlockFlags();
    EXPECT_EQ(FlagsDisagreeing(world), 0) << c.Name;
    EXPECT_FALSE(world.GetBlockObstructed(20, 20)) << c.Name;
    EXPECT_TRUE(world.BlockFlagsKnownExact()) << c.Name;
  }
}

TEST(WorldBlockFlags, EveryOperationInAnyOrderLeavesTheFlagsItClaimsExactAsItsCellsGiveThem) {
  // The operations of a load (a size set with codes, the terrain's hand-over, interfaces standing
  // and leaving, codes painted one by one or all at once) and the others, in random orders: where
  // the grid holds its flags exact they are, and the flag pass makes them so. The operations that
  // keep every flag keep the grid's knowledge of it, so a load's last flag pass walks no cells.
  const TRampTerrain terrain = FlagTerrain();
  std::mt19937 rng(23);
  for (const bool pyramids : {false, true}) {
    TXWorld world(40, 44);
    if (pyramids) world.AddQuadTree(3);
    TTestMover plain(world, 2, 3, 10), nullOne(world, 1, 1, 10), nullTwo(world, 2, 2, 10);
    nullOne.Mask.SetItem(0, 0, 0);
    nullOne.Interface.NullPriority = 1;
    nullTwo.Mask.SetItem(1, 1, 0);
    nullTwo.Interface.NullPriority = 2;
    TXCollisionMask drawn(3, 2);
    drawn.SetItem(0, 0, 1);
    drawn.SetItem(2, 1, 1);
    auto codes = [&] {
      std::vector<int32_t> all(size_t(world.Height()) * size_t(world.Width()), 0);
      for (int k = 0; k < 40; ++k) all[rng() % all.size()] = int32_t(rng() % 7) - 1;
      return all;
    };
    auto row = [&] { return int32_t(rng() % uint32_t(world.Height())); };
    auto column = [&] { return int32_t(rng() % uint32_t(world.Width())); };
    struct TOperation {
      const char* Name;
      bool Keeps;  // leaves every flag as the cells give it when they were before
      std::function<void()> Do;
    };
    const TOperation operations[] = {
        {"codes painted one by one", true, [&] {
           for (int k = 0; k < 6; ++k) world.SetCellCode(row(), column(), int32_t(rng() % 7) - 1);
         }},
        {"codes set at once", true, [&] { world.SetCellCodes(codes().data()); }},
        {"the same size set with codes", true, [&] { world.SetSize(world.Height(), world.Width(), codes().data()); }},
        {"another size set with codes", true, [&] {
           const int32_t rows = world.Height() == 40 ? 33 : 40, columns = world.Width() == 44 ? 50 : 44;
           std::vector<int32_t> all(size_t(rows) * size_t(columns), 0);
           for (int k = 0; k < 40; ++k) all[rng() % all.size()] = int32_t(rng() % 7) - 1;
           world.SetSize(rows, columns, all.data());
         }},
        {"the terrain handed over", true, [&] { world.UpdateTerrainData(&terrain); }},
        {"an interface standing", true, [&] { plain.Interface.Stand(column(), row()); }},
        {"an interface leaving", true, [&] { plain.Interface.Unstand(); }},
        {"a null priority of 2 standing", true, [&] { nullTwo.Interface.Stand(column(), row()); }},
        {"a null priority of 1 standing", false, [&] { nullOne.Interface.Stand(column(), row()); }},
        {"a null priority leaving", true, [&] {
           nullOne.Interface.Unstand();
           nullTwo.Interface.Unstand();
         }},
        {"a mask drawn", true, [&] { world.DrawMaskCode(drawn, column(), row(), float(rng() % 4) * 0.7f, int32_t(rng() % 4)); }},
        {"a flag raised by hand", false, [&] { world.SetObstructed(row(), column()); }},
        {"the codes smoothed", false, [&] { world.SmoothCollision(&terrain); }},
        {"the collision cleared", true, [&] { world.ClearCollision(); }},
        {"the cells reset", true, [&] {
           plain.Interface.Unstand();
           nullOne.Interface.Unstand();
           nullTwo.Interface.Unstand();
           world.ResetCells();
         }},
    };
    constexpr size_t count = std::size(operations);
    for (int step = 0; step < 400; ++step) {
      const TOperation& op = operations[rng() % count];
      op.Do();
      const std::string what = std::string(op.Name) + " at step " + std::to_string(step) + (pyramids ? " with pyramids" : "");
      if (world.BlockFlagsKnownExact()) {
        ASSERT_EQ(FlagsDisagreeing(world), 0) << what;
      } else {
        ASSERT_FALSE(op.Keeps) << what << " lost the flags' exactness";
      }
      world.UpdateBlockFlags();
      ASSERT_EQ(FlagsDisagreeing(world), 0) << what << ", after the flag pass";
      ASSERT_TRUE(world.BlockFlagsKnownExact()) << what;
    }
    plain.Interface.Unstand();
    nullOne.Interface.Unstand();
    nullTwo.Interface.Unstand();
  }
}

TEST(WorldTerrain, TheHandOverOnFlatGroundEqualsTheTilesTagsAndThenTheSmoothing) {
  // A flat terrain with rock tiles, over painted codes: on flat ground a cell of code 0 or of the
  // angle tag takes its tile's tag and the others keep theirs, and the smoothing then works on
  // those codes as SmoothCollision does. 6 x 70 cells makes world rows two words of bits wide;
  // 301 x 450 cells is large enough for the rows to be split between threads, at rows that are no
  // multiple of the band in which the tile tags are read.
  struct TExtent {
    int32_t Rows, Columns, Rounds;
  };
  std::mt19937 rng(31);
  for (const TExtent& e : {TExtent{6, 70, 6}, TExtent{301, 450, 2}}) {
    const int32_t worldRows = 2 * e.Rows, extent = 2 * e.Columns;
    const int32_t scale = e.Rows * e.Columns / (6 * 70);
    for (int round = 0; round < e.Rounds; ++round) {
      TRampTerrain terrain;
      terrain.Rows = e.Rows;
      terrain.Columns = e.Columns;
      terrain.Rise = 0.0f;
      terrain.Tiles.assign(size_t(e.Rows), std::string(size_t(e.Columns), '.'));
      for (int k = 0; k < 60 * scale; ++k) terrain.Tiles[rng() % uint32_t(e.Rows)][rng() % uint32_t(e.Columns)] = 'r';
      const int32_t columns = round % 2 ? extent : extent + 10;  // the extent, or cells beyond it
      TXWorld handed(worldRows, columns), reference(worldRows, columns);
      const int32_t painted[] = {0, 0, 0, 0, 1, 2, 3, 5};
      for (int k = 0; k < 80 * scale; ++k) {
        const int32_t r = int32_t(rng() % uint32_t(worldRows)), c = int32_t(rng() % uint32_t(columns)),
                      code = painted[rng() % 8];
        handed.SetCellCode(r, c, code);
        reference.SetCellCode(r, c, code);
      }
      // Runs of one code over four and more cells, from any column.
      for (int k = 0; k < 16 * scale; ++k) {
        const int32_t r = int32_t(rng() % uint32_t(worldRows)), from = int32_t(rng() % uint32_t(columns)),
                      code = painted[4 + rng() % 4];
        for (int32_t c = from; c < std::min(from + 4 + int32_t(rng() % 9), columns); ++c) {
          handed.SetCellCode(r, c, code);
          reference.SetCellCode(r, c, code);
        }
      }
      TTestMover mover(handed, 1, 1, 10);
      mover.Interface.Stand(int32_t(rng() % uint32_t(extent)), int32_t(rng() % uint32_t(worldRows)));
      handed.UpdateTerrainData(&terrain);
      for (int32_t r = 0; r < worldRows; ++r)
        for (int32_t c = 0; c < extent; ++c) {
          const int32_t old = reference.GetCellCode(r, c);
          const bool rock = terrain.Tiles[size_t(r / 2)][size_t(c / 2)] == 'r' && r % 2 == 1 && c % 2 == 1;
          if (old == 0 || old == 5) reference.SetCellCode(r, c, rock ? 7 : 0);
        }
      reference.SmoothCollision(&terrain);
      EXPECT_EQ(Codes(handed), Codes(reference)) << e.Rows << "x" << e.Columns << " round " << round;
      EXPECT_EQ(FlagsDisagreeing(handed), 0) << e.Rows << "x" << e.Columns << " round " << round;
    }
  }
}

// A terrain whose heights change from vertex row to vertex row only (level, gentle, steep and
// falling rows, hashed by row), so that every world row's codes are the same in every column but
// those next to the borders.
class TRowTerrain : public TOneCellTerrain {
 public:
  int32_t Rows = 0, Columns = 0;
  float GetHeight(int32_t, int32_t y) const override {
    const uint32_t h = (uint32_t(y) * 2654435761u) >> 7;
    const float rises[] = {0.0f, 0.3f, 1.2f, 2.5f, -1.5f};
    return float(h % 4) + rises[h % 5] * float(y % 7);
  }
  int32_t GetHeightFieldWidth() const override { return Columns + 1; }
  int32_t GetHeightFieldHeight() const override { return Rows + 1; }
  int32_t GetTerrainRows() const override { return Rows; }
  int32_t GetTerrainColumns() const override { return Columns; }
};

TEST(WorldTerrain, AWideTerrainsRowsGetTheCodesANarrowOnesRowsGet) {
  // The wide terrain's rows (and the height rows they read) are split between threads at bounds of
  // their own; the narrow one's are done by one thread. Each world row of the wide grid must have
  // the codes of the same row of the narrow grid, column for column away from the borders.
  for (const int32_t rows : {401, 256}) {
    TRowTerrain wide, narrow;
    wide.Rows = narrow.Rows = rows;
    wide.Columns = 340;
    narrow.Columns = 8;
    TXWorld a(2 * rows, 2 * wide.Columns), b(2 * rows, 2 * narrow.Columns);
    a.UpdateTerrainData(&wide);
    b.UpdateTerrainData(&narrow);
    std::set<int32_t> seen;
    for (int32_t r = 0; r < 2 * rows; ++r) {
      for (int32_t c = 2; c < 2 * narrow.Columns - 2; ++c) {
        ASSERT_EQ(b.GetCellCode(r, c), b.GetCellCode(r, c % 2 + 6)) << rows << " rows: row " << r << ", column " << c;
        seen.insert(b.GetCellCode(r, c));
      }
      for (const int32_t c : {2, 3, 101, 338, 339, 2 * wide.Columns - 4, 2 * wide.Columns - 3})
        ASSERT_EQ(a.GetCellCode(r, c), b.GetCellCode(r, c % 2 + 6)) << rows << " rows: row " << r << ", column " << c;
    }
    EXPECT_GE(seen.size(), 3u) << rows << " rows: the rows meet several tags";
  }
}

}  // namespace
