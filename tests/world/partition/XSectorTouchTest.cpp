// The partition's grid taken down and built again at the same columns and rows: only the sectors
// touched since their block was made are set back, so each way of touching one must list it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/world/partition/PartitionFixtures.h"

namespace kvr {
namespace {

using test::PartitionTest;
using test::TCountingObject;

// All a sector shows: its place, centre and rectangle (worked out for the grid's sector size when
// asked), counts, flags, stamp and children.
std::string SectorState(TXSpaceSector& s) {
  const TXGroundRect r = s.GetRect();
  return std::to_string(s.Column()) + "," + std::to_string(s.Row()) + " c" + std::to_string(s.GetCentreX()) + "/" +
         std::to_string(s.GetCentreZ()) + " r" + std::to_string(r.MinX) + "/" + std::to_string(r.MinZ) + "/" +
         std::to_string(r.MaxX) + "/" + std::to_string(r.MaxZ) + " d" + std::to_string(s.DetectableCount) + " a" +
         std::to_string(s.AIRegionCount()) + " s" + std::to_string(s.RenderStamp) + (s.InView ? " in" : "") +
         (s.FullyInView ? " fully" : "") + " n" + std::to_string(s.Children().size());
}

TEST_F(PartitionTest, EveryWayOfTouchingASectorHasItSetBackWhenItsGridIsBuiltAgain) {
  test::TTestClass& detecting = NewClass("Eye");
  test::MakeDetecting(detecting.Set, 0.4f);
  // The grid's block goes to the spare and back from case to case: each case touches a sector of
  // its own, (kRow + 3 k, kRow) for case k, by a point at the sector's centre.
  constexpr int32_t kRow = 7;
  struct TCase {
    const char* Name;
    std::function<void(TXSpaceSector&, const TAffineVector&)> Touch;
  };
  const std::vector<TCase> cases = {
      {"its centre X asked", [](TXSpaceSector& s, const TAffineVector&) { s.GetCentreX(); }},
      {"its centre Z asked", [](TXSpaceSector& s, const TAffineVector&) { s.GetCentreZ(); }},
      {"its rectangle asked", [](TXSpaceSector& s, const TAffineVector&) { s.GetRect(); }},
      {"an AI region over it", [](TXSpaceSector& s, const TAffineVector&) { s.SetAIRegionCount(2); }},
      {"its view flags and stamp written after a touch",
       [](TXSpaceSector& s, const TAffineVector&) {
         s.Touch();
         s.InView = s.FullyInView = true;
         s.RenderStamp = 9;
       }},
      // As a render pass does: the flags are written while children stand there, and stay.
      {"its view flags written while a child stands there",
       [this](TXSpaceSector& s, const TAffineVector& at) {
         auto* plain = new TCountingObject();
         plain->Position()->SetPoint(at.X, 0, at.Z);
         Partition.AddChild(plain);
         s.InView = true;
         s.RenderStamp = 4;
       }},
      {"a detecting object standing there", [&](TXSpaceSector&, const TAffineVector& at) { Make(detecting, at); }},
  };
  // Grids made new at the two sizes the partition goes between: 32 x 32 sectors of 2 or of 4.
  struct TSize {
    float Extent, Sector;
  };
  const TSize sizes[2] = {{64, 2}, {128, 4}};
  TXSpacePartition fresh[2];
  for (int k = 0; k < 2; ++k) fresh[k].SetSize(sizes[k].Extent, sizes[k].Extent, sizes[k].Sector, sizes[k].Sector);
  for (size_t k = 0; k < cases.size(); ++k) {
    const TCase& c = cases[k];
    const int32_t kColumn = kRow + 3 * int32_t(k);
    SCOPED_TRACE(c.Name);
    Partition.Reset();
    Partition.SetSize(64, 64, 2, 2);
    // Twice, the sector touched the same way each time: a grid built from the spare keeps the
    // list of the sectors touched before.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const TSize next = sizes[1 - round];
      const TAffineVector at{Partition.SectorCentreX(kColumn), 0, Partition.SectorCentreZ(kRow)};
      c.Touch(*Partition.GetSector(kColumn, kRow), at);
      const int32_t columns = Partition.Columns();
      Partition.Reset();
      ASSERT_EQ(Partition.SpareSectorCount(), size_t(columns) * size_t(columns));
      // The same columns and rows with sectors of the other size take the spare: cached centres
      // and rectangles, where set back, are worked out anew.
      Partition.SetSize(next.Extent, next.Extent, next.Sector, next.Sector);
      ASSERT_EQ(Partition.SpareSectorCount(), 0u);
      TXSpacePartition& made = fresh[1 - round];
      ASSERT_EQ(Partition.Columns(), made.Columns());
      // Reading a sector touches it: only the touched one is read until the last round.
      ASSERT_EQ(SectorState(*Partition.GetSector(kColumn, kRow)), SectorState(*made.GetSector(kColumn, kRow)));
    }
  }
  // Every case's sector and those left untouched, once all the cases are done.
  for (int32_t col = 0; col < fresh[0].Columns(); ++col)
    for (int32_t row = 0; row < fresh[0].Rows(); ++row)
      ASSERT_EQ(SectorState(*Partition.GetSector(col, row)), SectorState(*fresh[0].GetSector(col, row)))
          << col << "," << row;
}

}  // namespace
}  // namespace kvr
