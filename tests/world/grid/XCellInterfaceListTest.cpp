// The cells' interface lists: a cell holds its one interface itself and keeps a list once a second
// one comes. Whatever form a cell's list has, it reads as the interfaces in the order they came,
// and the cell's Standing is their count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "XGridFixtures.h"
#include "world/grid/XWorld.h"

using namespace kvr;
using namespace kvr::test;

namespace {

using TList = std::vector<TXCollisionInterface*>;

TList ListOf(const TXWorld& world, int32_t row, int32_t column) {
  const TXCellInterfaces view = world.CellInterfaces(*world.GetCell(row, column));
  return TList(view.begin(), view.end());
}

// Every cell of the grid holds what the model gives it, and counts it.
void ExpectCells(const TXWorld& world, const std::vector<TList>& model, const std::string& what) {
  for (int32_t r = 0; r < world.Height(); ++r)
    for (int32_t c = 0; c < world.Width(); ++c) {
      const TList& want = model[size_t(r) * size_t(world.Width()) + size_t(c)];
      const TXCell& cell = *world.GetCell(r, c);
      const TXCellInterfaces got = world.CellInterfaces(cell);
      ASSERT_EQ(TList(got.begin(), got.end()), want) << what << " cell " << r << "," << c;
      ASSERT_EQ(got.size(), want.size()) << what << " cell " << r << "," << c;
      ASSERT_EQ(got.empty(), want.empty()) << what << " cell " << r << "," << c;
      ASSERT_EQ(size_t(cell.Standing), want.size()) << what << " cell " << r << "," << c;
      if (!want.empty()) {
        ASSERT_EQ(got.front(), want.front()) << what;
        ASSERT_EQ(got.back(), want.back()) << what;
      }
    }
}

struct TMovers {
  std::vector<std::unique_ptr<TTestMover>> All;
  TMovers(TXWorld& world, int32_t count) {
    for (int32_t i = 0; i < count; ++i) All.push_back(std::make_unique<TTestMover>(world, 1, 1, 10 + 5 * i));
  }
  TXCollisionInterface* operator[](size_t i) const { return &All[i]->Interface; }
};

// One, two and many interfaces on a cell (one of them twice), taken out in every order: each
// removal takes the oldest entry of its interface, the others keep their order, the cells around
// are untouched, and an interface that is no longer there is not found.
TEST(CellInterfaceLists, OneTwoAndManyEntriesLeaveInEveryOrder) {
  struct TCase {
    const char* Name;
    std::vector<size_t> Added;  // the movers, in the order they stand on the cell
  };
  const TCase cases[] = {
      {"one", {0}},
      {"two", {0, 1}},
      {"three", {2, 0, 1}},
      {"four", {3, 1, 0, 2}},
      {"one of two twice", {1, 0, 1}},
      {"the same twice", {2, 2}},
  };
  for (const TCase& k : cases) {
    std::vector<size_t> order(k.Added.size());
    std::iota(order.begin(), order.end(), size_t(0));
    do {
      std::string what = std::string(k.Name) + ", leaving";
      for (const size_t i : order) what += " " + std::to_string(i);
      SCOPED_TRACE(what);
      TXWorld world(5, 6);
      TMovers movers(world, 5);
      std::vector<TList> model(30);
      auto at = [&](int32_t r, int32_t c) -> TList& { return model[size_t(r) * 6 + size_t(c)]; };
      // Neighbours on either side, one with a list of its own.
      world.AddCellInterface(*world.GetCell(2, 2), movers[4]);
      at(2, 2).push_back(movers[4]);
      for (const size_t m : {4u, 3u}) {
        world.AddCellInterface(*world.GetCell(2, 4), movers[m]);
        at(2, 4).push_back(movers[m]);
      }
      for (const size_t m : k.Added) {
        world.AddCellInterface(*world.GetCell(2, 3), movers[m]);
        at(2, 3).push_back(movers[m]);
        ExpectCells(world, model, "added");
      }
      for (const size_t i : order) {
        TXCollisionInterface* leaving = movers[k.Added[i]];
        TList& list = at(2, 3);
        ASSERT_TRUE(world.RemoveCellInterface(*world.GetCell(2, 3), leaving));
        list.erase(std::find(list.begin(), list.end(), leaving));
        ExpectCells(world, model, "removed");
        if (std::find(list.begin(), list.end(), leaving) == list.end()) {
          EXPECT_FALSE(world.RemoveCellInterface(*world.GetCell(2, 3), leaving));
        }
        // Neither a neighbour's interface nor one never listed is found on the cell.
        EXPECT_FALSE(world.RemoveCellInterface(*world.GetCell(2, 3), movers[4]));
        ExpectCells(world, model, "not found");
      }
      // The emptied cell takes new entries, one and then more.
      for (const size_t m : {3u, 0u, 3u}) {
        world.AddCellInterface(*world.GetCell(2, 3), movers[m]);
        at(2, 3).push_back(movers[m]);
        ExpectCells(world, model, "added again");
      }
      ASSERT_TRUE(world.RemoveCellInterface(*world.GetCell(2, 4), movers[4]));
      at(2, 4).erase(at(2, 4).begin());
      ASSERT_TRUE(world.RemoveCellInterface(*world.GetCell(2, 2), movers[4]));
      at(2, 2).clear();
      ExpectCells(world, model, "neighbours left");
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// Every way the grid lets go of all its cells' entries at once empties cells holding one entry,
// cells holding a list, and cells whose list was emptied or shrank to one before; each then takes
// new entries as a fresh cell would.
TEST(CellInterfaceLists, CellsLetGoTogetherAndTakeNewEntriesAfter) {
  // 256 x 256 cells given their codes are written in ranges on helper threads; 24 x 24 in one pass.
  auto sameWithCodes = [](TXWorld& w) {
    const std::vector<int32_t> codes(size_t(w.Height()) * size_t(w.Width()), 0);
    w.SetSize(w.Height(), w.Width(), codes.data());
  };
  struct TCase {
    const char* Name;
    int32_t Side;
    std::function<void(TXWorld&)> LetGo;
    int32_t Rows, Columns;
  };
  const TCase cases[] = {
      {"the same size", 256, [](TXWorld& w) { w.SetSize(256, 256); }, 256, 256},
      {"the same size with codes", 256, sameWithCodes, 256, 256},
      {"the same small size with codes", 24, sameWithCodes, 24, 24},
      {"the cells reset", 24, [](TXWorld& w) { w.ResetCells(); }, 24, 24},
      {"another size", 24, [](TXWorld& w) { w.SetSize(40, 30); }, 40, 30},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TXWorld world(k.Side, k.Side);
    TMovers movers(world, 4);
    // The cells (row 1 .. 6, column 7): one entry, two, three, two then one left, two then none
    // left, one then none left.
    const std::vector<std::vector<size_t>> stands = {{0}, {1, 2}, {3, 0, 1}, {2, 3}, {0, 1}, {2}};
    const std::vector<std::vector<size_t>> leaves = {{}, {}, {}, {2}, {0, 1}, {2}};
    auto fill = [&]() {
      for (size_t i = 0; i < stands.size(); ++i) {
        TXCell& cell = *world.GetCell(int32_t(i) + 1, 7);
        for (const size_t m : stands[i]) world.AddCellInterface(cell, movers[m]);
        for (const size_t m : leaves[i]) ASSERT_TRUE(world.RemoveCellInterface(cell, movers[m]));
      }
    };
    fill();
    ASSERT_EQ(ListOf(world, 3, 7), (TList{movers[3], movers[0], movers[1]}));
    ASSERT_EQ(ListOf(world, 4, 7), (TList{movers[3]}));
    ASSERT_EQ(world.GetCell(5, 7)->Standing, 0);
    k.LetGo(world);
    ASSERT_EQ(world.Height(), k.Rows);
    ASSERT_EQ(world.Width(), k.Columns);
    std::vector<TList> model(size_t(k.Rows) * size_t(k.Columns));
    ExpectCells(world, model, "let go of");
    fill();
    for (size_t i = 0; i < stands.size(); ++i) {
      TList& want = model[(i + 1) * size_t(k.Columns) + 7];
      for (const size_t m : stands[i]) want.push_back(movers[m]);
      for (const size_t m : leaves[i]) want.erase(std::find(want.begin(), want.end(), movers[m]));
    }
    ExpectCells(world, model, "filled again");
  }
}

// Adds, removals, count-pyramid updates (which list an interface for a moment and take it off
// again) and resets in a random order, over cells that go from none to one to many entries and
// back, read after every step as a plain list per cell.
TEST(CellInterfaceLists, RandomWritesMatchAPlainListPerCell) {
  for (const bool pyramid : {false, true}) {
    SCOPED_TRACE(pyramid ? "with a count pyramid" : "without count pyramids");
    TXWorld world(4, 5);
    if (pyramid) world.AddQuadTree(20);
    world.UpdateQuadTrees = pyramid;
    TMovers movers(world, 6);
    std::vector<TList> model(20);
    std::mt19937 rng(20261220);
    for (int32_t step = 0; step < 4000; ++step) {
      const int32_t r = int32_t(rng() % 4), c = int32_t(rng() % 5);
      TXCell& cell = *world.GetCell(r, c);
      TList& list = model[size_t(r) * 5 + size_t(c)];
      TXCollisionInterface* intf = movers[rng() % 6];
      const uint32_t op = rng() % 100;
      std::string what = "step " + std::to_string(step);
      if (op < 45) {
        world.AddCellInterface(cell, intf);
        list.push_back(intf);
        what += " add";
      } else if (op < 90) {
        const auto it = std::find(list.begin(), list.end(), intf);
        ASSERT_EQ(world.RemoveCellInterface(cell, intf), it != list.end()) << what;
        if (it != list.end()) list.erase(it);
        what += " remove";
      } else if (op < 99) {
        world.UpdateQuadTreesForInterface(r, c, intf, rng() % 2 == 0);
        what += " pyramid";
      } else {
        world.ResetCells();
        for (TList& l : model) l.clear();
        what += " reset";
      }
      ExpectCells(world, model, what);
    }
  }
}

// Interfaces freed together visit the cells of their registrations only, where after a reset of
// the cells an interface that stays may be listed alone or with others: those cells keep what
// stays, as freeing the others one by one leaves them.
TEST(CellInterfaceLists, InterfacesFreedTogetherLeaveTheOnesThatStayOnTheirCells) {
  for (const int32_t stayers : {1, 2}) {
    SCOPED_TRACE(std::to_string(stayers) + " staying on a cell");
    std::vector<TList> lists[2];
    for (int32_t way = 0; way < 2; ++way) {
      TXWorld world(16, 16);
      auto leaver = std::make_unique<TTestMover>(world, 2, 2, 10);
      TTestMover first(world, 1, 1, 20), second(world, 1, 1, 30);
      leaver->Interface.Stand(4, 4);
      // The reset takes the leaver's entries, not its stand: its registration still names the cells.
      world.ResetCells();
      first.Interface.Stand(4, 4);
      if (stayers == 2) second.Interface.Stand(4, 4);
      {
        TXWorld::TBlockFlagsHold hold(&world);
        if (way == 0) {
          leaver.reset();
        } else {
          TXWorld::TReleaseAll release(&world, 1 + stayers);
          ASSERT_TRUE(release.Active());
          leaver.reset();
        }
      }
      EXPECT_EQ(world.StandingInterfaces(), stayers);
      const TList want = stayers == 1 ? TList{&first.Interface} : TList{&first.Interface, &second.Interface};
      EXPECT_EQ(ListOf(world, 4, 4), want) << "way " << way;
      for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c) lists[way].push_back(ListOf(world, r, c));
    }
    EXPECT_EQ(lists[0], lists[1]);
  }
}

}  // namespace
