#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XGridFixtures.h"
#include "world/grid/XPath.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// A wall in the way of a 3 x 3 footprint: a search around it marks the records beside the wall
// blocked for that footprint, in the search records its path is bound to.
const std::vector<std::string>& WallRows() {
  static const std::vector<std::string> rows = {
      "................", "................", "........#.......", "........#.......",
      "........#.......", "........#.......", "................", "................",
  };
  return rows;
}

// Whether a search of the wide footprint left its mark in these records.
bool Searched(const TXPathSearchContext& records) { return records.Cell(3, 9).Cost == XSearchBlocked; }

bool FindAroundTheWall(TXPath& path) {
  path.StartCell = {1, 1};
  path.EndColumn = 14;
  path.EndRow = 1;
  return path.FindPath();
}

// An interface's path finder searches in the records of the world the interface is on when it
// searches, whether the finder was first asked for before, between or after the interface's
// changes of world; a worker copy searches in the world's worker records.
TEST(PathBinding, APathSearchesInTheRecordsOfTheInterfacesWorld) {
  enum TStep { sFirst, sSecond, sNoWorld, sUsePath };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;  // before the search on the first world
  };
  const TCase cases[] = {
      {"world, then path", {sFirst}},
      {"path with no world, then world", {sNoWorld, sUsePath, sFirst}},
      {"other world, then world, then path", {sSecond, sFirst}},
      {"path on the other world, then world", {sSecond, sUsePath, sFirst}},
      {"path, then off the world and back", {sFirst, sUsePath, sNoWorld, sFirst}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXWorld first(int32_t(WallRows().size()), int32_t(WallRows()[0].size()));
    TXWorld second(int32_t(WallRows().size()), int32_t(WallRows()[0].size()));
    TXWorld third(int32_t(WallRows().size()), int32_t(WallRows()[0].size()));
    Paint(first, WallRows());
    Paint(second, WallRows());
    Paint(third, WallRows());
    TXCollisionMask mask(3, 3);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t col = 0; col < 3; ++col) mask.SetItem(r, col, 1);
    TXCollisionInterface intf;
    intf.SetMask(&mask);
    intf.SetPriority(1);
    intf.Options = coTest;
    intf.TestTypeOption = cttoPriority;
    intf.TestPriorityOption = ctpoGreater;
    for (const TStep step : c.Steps) {
      if (step == sFirst) intf.SetWorld(&first);
      if (step == sSecond) intf.SetWorld(&second);
      if (step == sNoWorld) intf.SetWorld(nullptr);
      if (step == sUsePath) {
        EXPECT_EQ(intf.Path().World(), intf.World());
        EXPECT_EQ(intf.Path().Interface(), &intf);
      }
    }
    ASSERT_EQ(intf.World(), &first);
    EXPECT_EQ(intf.Path().World(), &first);
    EXPECT_EQ(intf.Path().Interface(), &intf);
    ASSERT_TRUE(FindAroundTheWall(intf.Path()));
    EXPECT_TRUE(Searched(first.MainSearch()));
    EXPECT_FALSE(Searched(first.WorkerSearch()));
    EXPECT_FALSE(Searched(second.MainSearch()));
    EXPECT_FALSE(Searched(second.WorkerSearch()));

    // A worker copy of the interface searches in the worker's records, and leaves the
    // interface's own path as it was.
    intf.SetWorld(&third);
    const std::unique_ptr<TXCollisionInterface> copy = intf.MakeWorkerCopy();
    EXPECT_EQ(copy->Path().World(), &third);
    EXPECT_EQ(copy->Path().Interface(), copy.get());
    ASSERT_TRUE(FindAroundTheWall(copy->Path()));
    EXPECT_TRUE(Searched(third.WorkerSearch()));
    EXPECT_FALSE(Searched(third.MainSearch()));
    EXPECT_EQ(intf.Path().World(), &third);
    ASSERT_TRUE(FindAroundTheWall(intf.Path()));
    EXPECT_TRUE(Searched(third.MainSearch()));
  }
}

// A worker copy made of an interface that never searched, and one of an interface that did, are
// bound alike; an interface on no world has a path on no world.
TEST(PathBinding, WorkerCopiesAndInterfacesOffTheWorld) {
  TXWorld world(int32_t(WallRows().size()), int32_t(WallRows()[0].size()));
  Paint(world, WallRows());
  for (const bool searchedBefore : {false, true}) {
    SCOPED_TRACE(searchedBefore);
    TTestMover mover(world, 1, 1, 1, ctpoGreater, coTest);
    if (searchedBefore) {
      ASSERT_EQ(mover.Interface.Path().World(), &world);
    }
    const std::unique_ptr<TXCollisionInterface> copy = mover.Interface.MakeWorkerCopy();
    EXPECT_EQ(copy->Path().World(), &world);
    mover.Interface.SetWorld(nullptr);
    EXPECT_EQ(mover.Interface.Path().World(), nullptr);
    EXPECT_EQ(copy->Path().World(), &world);
  }
  TXCollisionInterface alone;
  EXPECT_EQ(alone.Path().World(), nullptr);
  const std::unique_ptr<TXCollisionInterface> copy = alone.MakeWorkerCopy();
  EXPECT_EQ(copy->Path().World(), nullptr);
}

}  // namespace
