// A map's interfaces freed together under TXWorld::TReleaseAll: the grid ends as each interface's
// own withdrawal would leave it, and the scope takes over only when every interface standing is
// one that leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "XGridFixtures.h"
#include "world/grid/XWorld.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// The grid as the next map finds it: each cell's code and the movers listed on it (by index,
// -1 for an interface not among them), each block's flag, whether the flags are known exact and
// the count of standing interfaces.
struct TGridView {
  std::vector<std::vector<int32_t>> Cells;
  std::vector<bool> Blocks;
  bool Exact = false;
  int32_t Standing = 0;
  bool operator==(const TGridView&) const = default;
};

TGridView ViewOf(const TXWorld& world, const std::vector<const TXCollisionInterface*>& movers) {
  TGridView v;
  for (int32_t r = 0; r < world.Height(); ++r)
    for (int32_t c = 0; c < world.Width(); ++c) {
      const TXCell& cell = *world.GetCell(r, c);
      std::vector<int32_t> entry{cell.Code, cell.Standing};
      for (const TXCollisionInterface* i : world.CellInterfaces(cell)) {
        const auto at = std::find(movers.begin(), movers.end(), i);
        entry.push_back(at == movers.end() ? -1 : int32_t(at - movers.begin()));
      }
      v.Cells.push_back(entry);
    }
  for (int32_t r = 0; r < world.Height(); r += TXWorld::BlockSize)
    for (int32_t c = 0; c < world.Width(); c += TXWorld::BlockSize) v.Blocks.push_back(world.GetBlockObstructed(r, c));
  v.Exact = world.BlockFlagsKnownExact();
  v.Standing = world.StandingInterfaces();
  return v;
}

TEST(WorldReleaseAll, InterfacesFreedTogetherLeaveTheGridAsTheyWouldOneByOne) {
  struct TCase {
    std::string Name;
    bool Hold = true, QuadTree = false;
    // The last mover stays (not freed), is counted among the leaving ones or not.
    bool Stayer = false, StayerCounted = false;
    // The movers that stand are freed and counted.
    bool Active;
  };
  const TCase cases[] = {
      {"every interface leaves", true, false, false, false, true},
      {"one stays and is not counted", true, false, true, false, false},
      {"one stays though counted", true, false, true, true, true},
      {"no hold of the block flags", false, false, false, false, false},
      {"a count pyramid is kept", true, true, false, false, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TGridView views[2];
    for (int32_t way = 0; way < 2; ++way) {
      TXWorld world(48, 40);
      if (k.QuadTree) world.AddQuadTree(50);
      std::mt19937 rng(4711);
      for (int32_t i = 0; i < 60; ++i) world.SetCellCode(int32_t(rng() % 48), int32_t(rng() % 40), int32_t(rng() % 4));
      std::vector<std::unique_ptr<TTestMover>> movers;
      std::vector<const TXCollisionInterface*> interfaces;
      for (int32_t i = 0; i < 14; ++i) {
        movers.push_back(std::make_unique<TTestMover>(world, 1 + i % 3, 1 + i % 4, 10 * i));
        TXCollisionInterface& intf = movers.back()->Interface;
        // Some give null-priority codes back as they go, some only test, one never stands.
        intf.NullPriority = i % 5 == 0 ? 3 : 0;
        if (i % 6 == 5) intf.Options = coTest;
        intf.TransformMaskOptions = i % 2 ? tmoRotate : 0;
        intf.Rotate = 30 * i;
        if (i != 13) intf.Stand(int32_t(rng() % 40), int32_t(rng() % 48));
        // Stands again: the interfaces overlap and move.
        if (i % 3 == 0) intf.Stand(int32_t(rng() % 40), int32_t(rng() % 48));
        interfaces.push_back(&intf);
      }
      // Two stand on the same cell, the later one listed after.
      movers[4]->Interface.Stand(7, 9);
      movers[7]->Interface.Stand(7, 9);
      std::unique_ptr<TTestMover> stayer;
      if (k.Stayer) {
        stayer = std::make_unique<TTestMover>(world, 2, 2, 5);
        stayer->Interface.Stand(7, 9);
        interfaces.push_back(&stayer->Interface);
      }
      int32_t leaving = 0;
      for (const auto& m : movers) leaving += m->Interface.Standing();
      if (k.StayerCounted) ++leaving;
      {
        std::optional<TXWorld::TBlockFlagsHold> hold;
        if (k.Hold) hold.emplace(&world);
        if (way == 0) {
          movers.clear();
        } else {
          TXWorld::TReleaseAll release(&world, leaving);
          EXPECT_EQ(release.Active(), k.Active);
          EXPECT_EQ(world.ReleasingAll(), k.Active);
          movers.clear();
        }
      }
      EXPECT_FALSE(world.ReleasingAll());
      EXPECT_EQ(world.StandingInterfaces(), k.Stayer ? 1 : 0);
      views[way] = ViewOf(world, interfaces);
    }
    EXPECT_TRUE(views[0] == views[1]);
  }
}

// The count of standing interfaces follows stands, withdrawals and frees, and a reset of the cells
// (which drops the entries but not the stands) keeps it.
TEST(WorldReleaseAll, StandingInterfacesCountsEachStandingInterfaceOnce) {
  TXWorld world(32, 32);
  auto a = std::make_unique<TTestMover>(world, 2, 2, 10);
  TTestMover b(world, 1, 1, 20), testOnly(world, 1, 1, 30, ctpoGreater, coTest);
  EXPECT_EQ(world.StandingInterfaces(), 0);
  a->Interface.Stand(4, 4);
  a->Interface.Stand(9, 4);
  b.Interface.Stand(4, 4);
  testOnly.Interface.Stand(5, 5);
  EXPECT_EQ(world.StandingInterfaces(), 2);
  world.ResetCells();
  EXPECT_EQ(world.StandingInterfaces(), 2);
  b.Interface.Unstand();
  b.Interface.Unstand();
  EXPECT_EQ(world.StandingInterfaces(), 1);
  a.reset();
  EXPECT_EQ(world.StandingInterfaces(), 0);
  // A scope counting what does not stand takes no part.
  TXWorld::TBlockFlagsHold hold(&world);
  b.Interface.Stand(3, 3);
  EXPECT_FALSE(TXWorld::TReleaseAll(&world, 0).Active());
  EXPECT_TRUE(TXWorld::TReleaseAll(&world, 1).Active());
}

}  // namespace
