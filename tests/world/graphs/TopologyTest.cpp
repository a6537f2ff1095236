/*
 * Checks the zone graph of a world: how building, updating, saving and loading produce it and how
 * searches, point tests and contour walks use it. Worlds are painted from wall rectangles, and a
 * topology created from the world reads their cell codes. Zone searches need Build first, while
 * point tests, path thinning and contour traces work right after creation. Helper functions turn a
 * topology into plain values, such as saved bytes, region labels or smallest crossings, so that
 * two topologies or two independent calculations can be compared. Cell codes are set as (j, i),
 * but topology calls take (i, j).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "TopologyFixtures.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/cpu/KVRGuestMemory.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "world/grid/XCollisionMask.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// The saved bytes serve as a fingerprint: two topologies with equal strings agree in everything
// the file stores. Extents and buffer contents are not part of it.
std::string Saved(const TXTopology& top) {
  TMemoryStream s;
  top.SaveToStream(&s);
  return std::string(s.View());
}

// For every cell pair that touches (8-neighbourhood) across two zones, the smallest sum of
// distances, keyed by the zone pair.
std::map<std::pair<int32_t, int32_t>, int64_t> SmallestCrossings(const TXTopology& top) {
  // An independent, brute-force answer to compare the links with. Pairs are directed, so a
  // touching pair of zones appears as both (g, h) and (h, g), just as each zone keeps its own
  // link.
  std::map<std::pair<int32_t, int32_t>, int64_t> best;
  for (int32_t i = 0; i < top.ISize(); ++i)
    for (int32_t j = 0; j < top.JSize(); ++j)
      for (int32_t di = -1; di <= 1; ++di)
        for (int32_t dj = -1; dj <= 1; ++dj) {
          const int32_t g = top.GetZoneIndex(i, j), h = top.GetZoneIndex(i + di, j + dj);
          // Drops blocked cells, the cell itself and neighbours in the same zone. It also covers
          // steps over the map's edge, for which the zone index has to be negative.
          if (g < 0 || h < 0 || g == h) continue;
          const int64_t sum = int64_t(top.GetDistValue(i, j)) + top.GetDistValue(i + di, j + dj);
          // The first sum for a pair is inserted; later ones find the entry in place and may only
          // lower it.
          auto [it, fresh] = best.emplace(std::make_pair(g, h), sum);
          if (!fresh) it->second = std::min(it->second, sum);
        }
  return best;
}

// The world of the golden map: three walls on a 60 x 60 grid.
std::unique_ptr<TXWorld> GoldenWorld() { return WalledWorld(60, 60, {{20, 5, 22, 40}, {35, 30, 50, 33}, {5, 50, 12, 52}}); }

// Which free cells share a region.
std::vector<int32_t> RegionLabels(const TXTopology& top) {
  // Region numbers themselves may differ between an updated and a freshly built topology. Labels
  // are therefore given in the order regions are first met, so 7, 7, 2 and 4, 4, 9 both become 0,
  // 0, 1.
  std::vector<int32_t> labels;
  std::map<int32_t, int32_t> renumber;
  for (int32_t i = 0; i < top.ISize(); ++i)
    for (int32_t j = 0; j < top.JSize(); ++j) {
      const TXTopZone* zone = top.GetZone(top.GetZoneIndex(i, j));
      if (!zone) {
        labels.push_back(-1);
        continue;
      }
      // The map's size is read before the insertion, so a new region gets the next unused label.
      // For a known region emplace changes nothing and returns the label it already has.
      labels.push_back(renumber.emplace(zone->Region, int32_t(renumber.size())).first->second);
    }
  return labels;
}

// ---- Build ----------------------------------------------------------------------------------------

TEST(TopologyBuild, TwoRoomsJoinedByADoorAreOneRegionCrossingAtTheDoor) {
  // Column 15 is walled except for row 8, so any connection between the rooms must use the cell
  // (15, 8).
  auto world = WalledWorld(30, 16, {{15, 0, 15, 7}, {15, 9, 15, 15}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  ASSERT_EQ(top->ZoneCount(), 2);
  EXPECT_EQ(top->Zone(0).Region, 0);
  EXPECT_EQ(top->Zone(1).Region, 0);
  ASSERT_EQ(top->Zone(0).Neighbours.size(), 1u);
  const TXNeighbour& link = top->Zone(0).Neighbours[0];
  EXPECT_EQ(link.Zone, 1);
  const bool ownIsDoor = link.OwnCell == TXTopCell{15, 8}, otherIsDoor = link.OtherCell == TXTopCell{15, 8};
  // The door cell belongs to one zone only. The crossing is a pair of touching cells from two
  // zones, so exactly one side of it can be the door.
  EXPECT_TRUE(ownIsDoor != otherIsDoor);
  const TXNeighbour& back = top->Zone(1).Neighbours[0];
  // Seen from the other zone, the link has the same crossing with its own and other cell
  // exchanged.
  EXPECT_EQ(back.OwnCell, link.OtherCell);
  EXPECT_EQ(back.OtherCell, link.OwnCell);
  // The centres do not see each other through the wall: the link keeps its points, which run
  // from one centre cell over the crossing to the other.
  EXPECT_FALSE(link.Direct);
  ASSERT_GE(link.TrackPoints.size(), 2u);
  const TXTopPoint c0 = top->Zone(0).Center;
  // Compared by cell because the link starts in the centre's cell, not necessarily at the very
  // same coordinates.
  EXPECT_EQ(top->PointToCell(link.TrackPoints.front().X, link.TrackPoints.front().Y), top->PointToCell(c0.X, c0.Y));
}

TEST(TopologyBuild, AWorldWithoutFreeCellsHasNoZonesAndNeutralAnswers) {
  auto world = WalledWorld(20, 20, {{0, 0, 19, 19}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  EXPECT_EQ(top->ZoneCount(), 0);
  EXPECT_EQ(top->GetZone(0), nullptr);
  // With no zones at all, even index 0 is out of range. Distances answer -1 and path searches
  // false, and none of them may touch a zone record.
  EXPECT_EQ(top->GetZonesGraphDist(0, 1, -1), -1);
  EXPECT_EQ(top->GetWeightPathFromZone(0, true), -1);
  EXPECT_FALSE(top->GetZonesWeightPath(0, 0));
  EXPECT_FALSE(top->GetZonesPath(0, 0));
  EXPECT_EQ(top->GetPathDistance({0, 0}, {1, 1}, false), -1);
  TXTopPoint p;
  EXPECT_FALSE(top->GetPositionInRegion(0, 0, 0, -1, p));
}

TEST(TopologyBuild, AnIslandNoSeedReachesBecomesAFillerZoneWithItsSeedAsCentre) {
  // A closed box whose inside (26..32) holds no lattice seed, with a pillar on its mean cell.
  auto world = WalledWorld(40, 40, {{25, 25, 33, 25}, {25, 33, 33, 33}, {25, 25, 25, 33}, {33, 25, 33, 33}, {28, 28, 30, 30}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  // (26, 26) is the box's inner corner and, with the lowest indices, the first free cell inside
  // it.
  const int32_t g = top->GetZoneIndex(26, 26);
  ASSERT_GE(g, 0);
  const TXTopZone& island = top->Zone(g);
  EXPECT_FALSE(island.LatticeSeed);
  // The inside measures 7 by 7 cells and the pillar 3 by 3, which leaves 49 - 9 = 40.
  EXPECT_EQ(island.CellCount, 40);
  const TXTopPoint seed = top->CellCentre(26, 26);
  EXPECT_EQ(island.Seed.X, seed.X);
  EXPECT_EQ(island.Seed.Y, seed.Y);
  EXPECT_EQ(island.Center.X, seed.X);  // the mean falls on the pillar
  EXPECT_EQ(island.Center.Y, seed.Y);
  for (int32_t i = 26; i <= 32; ++i)
    for (int32_t j = 26; j <= 32; ++j)
      if (i < 28 || i > 30 || j < 28 || j > 30) {
        EXPECT_EQ(top->GetZoneIndex(i, j), g);
      }
  // The box is closed, so its zone touches no other one and has to form a region of its own.
  EXPECT_TRUE(island.Neighbours.empty());
  EXPECT_NE(island.Region, top->Zone(top->GetZoneIndex(0, 0)).Region);
}

TEST(TopologyBuild, GoldenZoneMap) {
  auto world = GoldenWorld();
  TXTopology* top = world->CreateTopology();
  top->Build();
  std::ifstream file(std::string(KVR_TEST_DIR) + "/fixtures/zones60.txt");
  std::vector<std::string> golden;
  // A missing fixture file simply leaves this list empty, and the comparison with the zone map
  // then fails.
  for (std::string line; std::getline(file, line);) golden.push_back(line);
  EXPECT_EQ(ZoneMapText(*top), golden);
  // Thirteen zones use the letters a to m. The letters only repeat after 26 zones, so here each
  // one stands for a single zone.
  EXPECT_EQ(top->ZoneCount(), 13);
}

TEST(TopologyBuild, LinksAreSymmetricAndCrossWhereDistancesSumLeast) {
  auto world = GoldenWorld();
  TXTopology* top = world->CreateTopology();
  top->Build();
  const auto best = SmallestCrossings(*top);
  size_t links = 0;
  for (int32_t g = 0; g < top->ZoneCount(); ++g)
    for (const TXNeighbour& link : top->Zone(g).Neighbours) {
      ++links;
      // Sums are compared and not cells, since several crossings between two zones may share the
      // smallest sum.
      const int64_t sum = int64_t(top->GetDistValue(link.OwnCell.I, link.OwnCell.J)) +
                          top->GetDistValue(link.OtherCell.I, link.OtherCell.J);
      // Looking up with at() throws for a pair of zones that do not touch, so a link without a
      // real border can't go unnoticed.
      EXPECT_EQ(sum, best.at({g, link.Zone})) << g << "->" << link.Zone;
      EXPECT_EQ(top->GetZoneIndex(link.OwnCell.I, link.OwnCell.J), g);
      const TXTopZone& other = top->Zone(link.Zone);
      const int32_t k = other.IndexOfNeighbour(g);
      // Must hold before the next line, which uses k as an index into the neighbour list.
      ASSERT_GE(k, 0);
      EXPECT_EQ(other.Neighbours[size_t(k)].OwnCell, link.OtherCell);
      EXPECT_EQ(link.Direct, top->IsLineFree(top->TopologyQuadTree, top->Zone(g).Center, other.Center));
    }
  // Both sides count directed pairs. Equal numbers mean that no touching pair was left without a
  // link.
  EXPECT_EQ(links, best.size());
}

TEST(TopologyBuild, ConnectionListsCoverTheRadius) {
  auto world = WalledWorld(45, 15, {});  // three zones in a row
  TXTopology* top = world->CreateTopology();
  top->Build();
  ASSERT_EQ(top->ZoneCount(), 3);
  for (int32_t g = 0; g < 3; ++g) {
    // Until a radius is set, a zone's list holds just the zone itself at 0 steps.
    ASSERT_EQ(top->Zone(g).Connections.size(), 1u);
    EXPECT_EQ(top->Zone(g).Connections[0].Zone, g);
    EXPECT_EQ(top->Zone(g).Connections[0].Steps, 0);
  }
  // Setting the radius after the build refreshes the lists at once. At 1 the end zone lists itself
  // and one neighbour, the middle zone itself and two.
  top->SetConnectionRadius(1);
  ASSERT_EQ(top->Zone(0).Connections.size(), 2u);
  EXPECT_EQ(top->Zone(0).Connections[1].Zone, 1);
  EXPECT_EQ(top->Zone(1).Connections.size(), 3u);
  top->SetConnectionRadius(2);
  // The far zone now joins as the third entry, 2 steps away. Nearer zones come first in the list.
  ASSERT_EQ(top->Zone(0).Connections.size(), 3u);
  EXPECT_EQ(top->Zone(0).Connections[2].Zone, 2);
  EXPECT_EQ(top->Zone(0).Connections[2].Steps, 2);
}

TEST(TopologyBuild, PrioritySettersRebuildTheirTreeButLeaveTheZones) {
  auto world = WalledWorld(30, 15, {{10, 0, 10, 14}});
  // The code 80 lies between the two priorities, so the same cell is an obstacle in the path tree
  // and free in the topology tree.
  world->SetCellCode(3, 20, 80);  // blocks priority 70, not 90
  TXTopology* top = world->CreateTopology();
  top->Build();
  const std::vector<std::string> zones = ZoneMapText(*top);
  EXPECT_FALSE(top->IsLineFree(top->PathQuadTree, top->CellCentre(19, 3), top->CellCentre(21, 3)));
  EXPECT_TRUE(top->IsLineFree(top->TopologyQuadTree, top->CellCentre(19, 3), top->CellCentre(21, 3)));
  // Lowering the priority to 70 makes the tree see the cell as blocked right away. The zones were
  // made by Build and still count it as free, as the unchanged map shows.
  top->SetTopologyPriority(70);
  EXPECT_EQ(world->QuadTree(top->TopologyQuadTree).Priority, 70);
  EXPECT_FALSE(top->IsLineFree(top->TopologyQuadTree, top->CellCentre(19, 3), top->CellCentre(21, 3)));
  EXPECT_EQ(ZoneMapText(*top), zones);
}

TEST(TopologyBuild, ANewTopologyReplacesTheOldAndReusesTheWorldTrees) {
  auto world = GoldenWorld();
  world->CreateTopology()->Build();
  EXPECT_EQ(world->QuadTreeCount(), 2);
  // The two quad trees belong to the world and are taken over under the same indices instead of
  // piling up. The zones are not: the new topology is empty until it is built itself.
  TXTopology* second = world->CreateTopology();
  EXPECT_EQ(world->QuadTreeCount(), 2);
  EXPECT_EQ(second->TopologyQuadTree, 0);
  EXPECT_EQ(second->PathQuadTree, 1);
  EXPECT_EQ(second->ZoneCount(), 0);
  EXPECT_EQ(world->Topology(), second);
}

TEST(TopologyBuild, ZoneBuffersAreBoundedGuestMemory) {
  auto world = WalledWorld(45, 15, {});
  TXTopology* top = world->CreateTopology();
  top->Build();
  EXPECT_TRUE(top->SetBufferSize(16));
  TKVRGuestMemory& memory = TKVRGuestMemory::Instance();
  const uint32_t buffer = top->Zone(0).Buffer();
  ASSERT_NE(buffer, 0u);
  // Marks all 16 bytes, so that after growing the kept part can be told from the added part.
  memory.Fill(buffer, 0xAB, 16);
  EXPECT_TRUE(top->SetBufferSize(64));
  // The address is asked for again, because growing the buffer may move it.
  const uint8_t* bytes = memory.HostPtr(top->Zone(0).Buffer(), 64);
  // Byte 15 is the last old one and keeps its mark, and from byte 16 on the added memory reads as
  // zero.
  EXPECT_EQ(bytes[15], 0xAB);
  EXPECT_EQ(bytes[16], 0);
  EXPECT_EQ(bytes[63], 0);
  // One byte above the limit and a negative size are both refused, and the size in force stays 64.
  EXPECT_FALSE(top->SetBufferSize(TXTopology::MaxZoneBuffer + 1));
  EXPECT_FALSE(top->SetBufferSize(-1));
  EXPECT_EQ(top->BufferSize(), 64);
}

// ---- Update ---------------------------------------------------------------------------------------

TEST(TopologyUpdate, PaintingARectangleKeepsIndicesAndConnectsLikeAFreshBuild) {
  // One repaint: the rectangle with its bounds included and the code written into it, where 0
  // clears the cells again.
  struct TCase {
    TWall Rect;
    int32_t Code;
  };
  const TCase cases[] = {
      {{25, 10, 34, 50}, WallCode},  // a new wall that splits nothing
      {{0, 44, 59, 46}, WallCode},   // a wall across the map: two regions
      {{20, 5, 22, 40}, 0},          // the first wall removed
  };
  for (const TCase& c : cases) {
    auto world = GoldenWorld();
    TXTopology* top = world->CreateTopology();
    top->Build();
    const std::vector<std::string> before = ZoneMapText(*top);
    for (int32_t i = c.Rect.I0; i <= c.Rect.I1; ++i)
      for (int32_t j = c.Rect.J0; j <= c.Rect.J1; ++j) world->SetCellCode(j, i, c.Code);
    // Update gets the same inclusive bounds that were just painted. It has to run after the
    // painting, since it works from the cell codes found in the world.
    top->Update(c.Rect.I0, c.Rect.J0, c.Rect.I1, c.Rect.J1);
    const std::vector<std::string> after = ZoneMapText(*top);
    // Cells far from the rectangle keep their zone.
    for (int32_t j = 0; j < 60; ++j)
      for (int32_t i = 0; i < 60; ++i) {
        // A margin of 30 cells counts as out of reach. On the 60 by 60 map this compares rows 0 to
        // 13 in the second case and columns 53 to 59 in the third; the first rectangle is too
        // central to leave such cells.
        const bool far = i < c.Rect.I0 - 30 || i > c.Rect.I1 + 30 || j < c.Rect.J0 - 30 || j > c.Rect.J1 + 30;
        if (far) {
          EXPECT_EQ(after[size_t(j)][size_t(i)], before[size_t(j)][size_t(i)]) << i << "," << j;
        }
      }
    // The reference is built from scratch over the same painted cells. Zones may be cut
    // differently there, so only the division into regions is compared.
    auto fresh = GoldenWorld();
    for (int32_t i = c.Rect.I0; i <= c.Rect.I1; ++i)
      for (int32_t j = c.Rect.J0; j <= c.Rect.J1; ++j) fresh->SetCellCode(j, i, c.Code);
    TXTopology* built = fresh->CreateTopology();
    built->Build();
    EXPECT_EQ(RegionLabels(*top), RegionLabels(*built)) << c.Rect.I0;
    // Links stay symmetric.
    for (int32_t g = 0; g < top->ZoneCount(); ++g)
      for (const TXNeighbour& link : top->Zone(g).Neighbours) EXPECT_GE(top->Zone(link.Zone).IndexOfNeighbour(g), 0);
  }
}

TEST(TopologyUpdate, UpdateErasesContourTracesThatCrossTheRectangle) {
  auto world = WalledWorld(40, 40, {{15, 15, 24, 24}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  // Leaves a contour trace around the block, which marks the cells it passes with a key of 0 or
  // more.
  ASSERT_TRUE(top->GetPathAroundCollisionCommand(top->CellCentre(14, 20), top->CellCentre(25, 20)));
  EXPECT_GE(top->GetBypass(14, 20).Key, 0);
  // This rectangle lies in a far corner, so the trace has to survive the update.
  top->Update(0, 0, 3, 3);
  EXPECT_GE(top->GetBypass(14, 20).Key, 0);
  // No cell code has changed: the rectangle alone decides. It lies right beside the marked cell
  // (14, 20), and the whole trace is dropped, not just the part nearby.
  top->Update(12, 18, 13, 19);
  for (int32_t i = 0; i < 40; ++i)
    for (int32_t j = 0; j < 40; ++j) EXPECT_LT(top->GetBypass(i, j).Key, 0);
}

// ---- Topology file ----------------------------------------------------------------------------------

TEST(TopologyFile, SaveLoadSaveGivesTheSameBytes) {
  auto world = GoldenWorld();
  TXTopology* top = world->CreateTopology();
  top->SetConnectionRadius(2);
  top->Build();
  top->SetBufferSize(8);
  // The two cells lie on either side of the first wall, so the file also gets a contour trace to
  // store.
  top->GetPathAroundCollisionCommand(top->CellCentre(18, 20), top->CellCentre(24, 20));
  top->Zone(3).Weight = 2.5f;
  const std::string bytes = Saved(*top);
  // The receiving world is only 10 by 10, so the size of 60 found after loading can come from the
  // file alone.
  auto other = WalledWorld(10, 10, {});
  TXTopology* loaded = other->CreateTopology();
  TStringStream stream(bytes);
  loaded->LoadFromStream(&stream);
  EXPECT_EQ(Saved(*loaded), bytes);
  EXPECT_EQ(loaded->ISize(), 60);
  EXPECT_EQ(loaded->ZoneCount(), top->ZoneCount());
  EXPECT_EQ(loaded->Zone(3).Weight, 2.5f);
  // Extents and buffer contents are not stored.
  EXPECT_EQ(loaded->Zone(0).IMin, 2147483647);
  // The buffer's size is stored although its bytes are not, so loading has to allocate the memory
  // again.
  EXPECT_NE(loaded->Zone(0).Buffer(), 0u);
  EXPECT_EQ(loaded->BufferSize(), 8);
}

TEST(TopologyFile, DamagedFilesAreRefusedAndChangeNothing) {
  auto world = WalledWorld(30, 16, {{15, 0, 15, 7}, {15, 9, 15, 15}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  const std::string good = Saved(*top);
  // Returns a copy of the good file with the four bytes at the offset replaced, so that each
  // damaged file differs from it in one number only.
  auto patched = [&](size_t offset, int32_t value) {
    std::string bytes = good;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  // Eleven numbers of 4 bytes and two empty list counts of 4 bytes put the first cell record at
  // 52.
  const size_t grids = 11 * 4 + 8;  // the head and the two empty lists
  // 30 by 16 cells of 16 bytes each take 7680 bytes, so the zone count stands at 52 + 7680 = 7732
  // and the first zone record right after it.
  const size_t zones = grids + 30 * 16 * 16;
  const std::vector<std::string> damaged = {
      good.substr(0, good.size() - 1),
      good.substr(0, 30),
      patched(0, 1 << 30),               // ISize
      patched(4, -3),                    // JSize
      patched(36, 1 << 20),              // BufferSize beyond 64 KiB
      patched(44, 1 << 29),              // path object count
      patched(grids, 7),                 // a cell of a zone that does not exist
      patched(zones, 1 << 28),           // zone count
      patched(zones + 4, 5),             // a zone record with another index
      patched(good.size() - 4, 1),       // the closing 0
  };
  for (size_t k = 0; k < damaged.size(); ++k) {
    // The target differs from the file in size and zones, so any part of the file taken over
    // before the damage was noticed would change its saved bytes.
    auto target = GoldenWorld();
    TXTopology* t = target->CreateTopology();
    t->Build();
    const std::string before = Saved(*t);
    TStringStream stream(damaged[k]);
    EXPECT_THROW(t->LoadFromStream(&stream), EReadError) << k;
    EXPECT_EQ(Saved(*t), before) << k;
  }
}

// ---- Zone searches --------------------------------------------------------------------------------

// Four zones in a square; a pillar where their corners meet keeps 0 and 3 apart. Walling the left
// edge of zone 2's square pulls its centre toward zone 3.
std::unique_ptr<TXWorld> Diamond(bool shifted) {
  // The squares meet around cell 15, and the pillar from 13 to 16 covers that spot, so zones 0 and
  // 3 do not touch even diagonally.
  std::vector<TWall> walls = {{13, 13, 16, 16}};
  if (shifted) walls.push_back({0, 15, 5, 29});
  return WalledWorld(30, 30, walls);
}

TEST(TopologySearch, BreadthFirstPrefersTheNearerCentreThenTheLowerIndex) {
  for (const bool shifted : {false, true}) {
    auto world = Diamond(shifted);
    TXTopology* top = world->CreateTopology();
    top->Build();
    ASSERT_EQ(top->ZoneCount(), 4);
    // The rest relies on this: with a direct link the path would take one step and the choice
    // between zones 1 and 2 would never arise.
    ASSERT_LT(top->Zone(0).IndexOfNeighbour(3), 0);
    ASSERT_TRUE(top->GetZonesPath(0, 3));
    const TXTopTrackPoints& points = top->Zone(3).TrackPoints;
    ASSERT_EQ(points.size(), 3u);
    // From the end zone back to the start zone.
    EXPECT_EQ(points[0].Zone, 3);
    // In the even layout both ways are equally long and the lower index 1 wins. With the wall,
    // zone 2's centre is nearer and wins over the lower index.
    EXPECT_EQ(points[1].Zone, shifted ? 2 : 1);
    EXPECT_EQ(points[2].Zone, 0);
    EXPECT_EQ(top->GetZonesGraphDist(0, 3, -1), 2);
    // The last argument limits the steps, and -1 means no limit. The distance is 2, so limits of 0
    // and 1 both fail, while a zone reaches itself even with 0.
    EXPECT_EQ(top->GetZonesGraphDist(0, 3, 0), -1);
    EXPECT_EQ(top->GetZonesGraphDist(0, 3, 1), -1);
    EXPECT_EQ(top->GetZonesGraphDist(2, 2, 0), 0);
    // The zones are numbered 0 to 3, so 4 does not exist and answers -1 even without a limit.
    EXPECT_EQ(top->GetZonesGraphDist(0, 4, -1), -1);
  }
}

TEST(TopologySearch, WeightedPathsFollowIndicesAtZeroWeightAndCostsOtherwise) {
  auto world = Diamond(false);
  TXTopology* top = world->CreateTopology();
  top->Build();
  auto path = [&]() {
    std::vector<int32_t> zones;
    for (const TXTopTrackPoint& p : top->Zone(3).TrackPoints) zones.push_back(p.Zone);
    return zones;
  };
  // No weight has been set yet, so both ways cost the same and the lower index decides.
  ASSERT_TRUE(top->GetZonesWeightPath(0, 3));
  EXPECT_EQ(path(), (std::vector<int32_t>{0, 1, 3}));  // from the start to the end zone
  EXPECT_EQ(top->Zone(2).Distance, 0);
  for (int32_t g = 0; g < 4; ++g) top->Zone(g).Weight = 1;
  // The way through zone 1 now costs far more than the one through zone 2, which overrides the
  // order of indices.
  top->Zone(1).Weight = 100;
  ASSERT_TRUE(top->GetZonesWeightPath(0, 3));
  EXPECT_EQ(path(), (std::vector<int32_t>{0, 2, 3}));
  // A start zone that itself wants a path answers at once with its centre alone.
  top->Zone(0).NeedPath = true;
  // The search ends at the first zone with the flag raised, which here is the start itself. It
  // returns that zone's index and takes the flag down again.
  EXPECT_EQ(top->GetWeightPathFromZone(0, false), 0);
  EXPECT_FALSE(top->Zone(0).NeedPath);
  EXPECT_EQ(top->Zone(0).TrackPoints.size(), 1u);
  EXPECT_EQ(top->GetWeightPathFromZone(9, true), -1);
}

TEST(TopologySearch, PathDistanceIsStraightWhenFreeAndAroundWallsOtherwise) {
  auto world = WalledWorld(30, 16, {{15, 0, 15, 7}, {15, 9, 15, 15}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  const TXTopPoint a = top->CellCentre(3, 3), b = top->CellCentre(10, 3), c = top->CellCentre(26, 3);
  // Seven cells of half a unit each: 3.5.
  EXPECT_FLOAT_EQ(top->GetPathDistance(a, b, false), 3.5f);
  for (const bool irregular : {false, true}) {
    // The straight line measures 23 * 0.5 = 11.5. By way of the door at (15, 8) the shortest route
    // is about 13 + 12.1 cells, or 12.5 units, and the upper bound leaves room for a path that
    // follows zone centres.
    const float d = top->GetPathDistance(a, c, irregular);
    EXPECT_GT(d, 11.5f) << irregular;  // longer than the straight line through the wall
    EXPECT_LT(d, 16.0f) << irregular;
  }
  // The destination is a wall cell, so there is no distance to report and the answer is -1.
  EXPECT_EQ(top->GetPathDistance(a, top->CellCentre(15, 3), false), -1);
}

TEST(TopologySearch, PositionInRegion) {
  auto world = WalledWorld(40, 40, {{25, 25, 33, 25}, {25, 33, 33, 33}, {25, 25, 25, 33}, {33, 25, 33, 33}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  const int32_t island = top->Zone(top->GetZoneIndex(29, 29)).Region;
  const int32_t outside = top->Zone(top->GetZoneIndex(0, 0)).Region;
  TXTopPoint p;
  // The map reaches from -10 to 10, so a point outside is first pulled to its edge. Region -1
  // accepts whichever region is found there.
  EXPECT_TRUE(top->GetPositionInRegion(50, -50, -1, 3, p));
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Y, -10);
  // The point already lies in the wanted region, so a search radius of 0 is enough and the point
  // is returned unmoved.
  EXPECT_TRUE(top->GetPositionInRegion(0, 0, outside, 0, p));
  EXPECT_EQ(p.X, 0);
  // From outside the box the nearest island cell is found, on the middle of its ring side.
  const TXTopPoint from = top->CellCentre(29, 21);
  // The start is in row 21 and the box wall in row 25, so the first island row is 26, five cells
  // away. The radius -1 lets the search run that far.
  ASSERT_TRUE(top->GetPositionInRegion(from.X, from.Y, island, -1, p));
  EXPECT_EQ(top->PointToCell(p.X, p.Y), (TXTopCell{29, 26}));
  // Two cells reach neither the wall nor the island behind it, so the search has to give up.
  EXPECT_FALSE(top->GetPositionInRegion(from.X, from.Y, island, 2, p));
  EXPECT_EQ(p.X, from.X);
}

// ---- Point tools ----------------------------------------------------------------------------------

TEST(TopologyPoints, PointsOnBordersAndCornersAreBlockedOnlyWhenEveryCellIs) {
  auto world = WalledWorld(8, 8, {{2, 2, 3, 3}, {5, 5, 5, 5}});
  // There is no Build here: whether a point is blocked depends on the world's cells alone.
  TXTopology* top = world->CreateTopology();
  struct TCase {
    float X, Y;
    bool Blocked;
  };
  // Cell (i, j) spans x from (i - 4) / 2 to (i - 3) / 2.
  const TCase cases[] = {
      {-0.9f, -0.9f, true},   // inside cell (2, 2)
      {-0.5f, -0.9f, true},   // border of (2, 2) and (3, 2)
      {-0.5f, -0.5f, true},   // corner of the walled 2 x 2 block
      {0.0f, -0.75f, false},  // border of (3, 2) and the free (4, 2)
      {0.5f, 0.5f, false},    // corner of (5, 5) and three free cells
      {0.75f, 0.75f, true},   // inside (5, 5)
  };
  // A point on a border touches two cells and one on a corner four. A single free one among them
  // is enough to make the point free.
  for (const TCase& c : cases) EXPECT_EQ(top->IsPointBlocked(c.X, c.Y), c.Blocked) << c.X << "," << c.Y;
}

TEST(TopologyPoints, ThinningAndEvenSteps) {
  auto world = WalledWorld(20, 20, {{10, 0, 10, 12}});
  TXTopology* top = world->CreateTopology();
  TXTopTrackPoints two = {{0, 0, -1, 1}, {1, 0, -1, 1}};
  // A path of two points consists of its ends, so there is nothing to thin.
  top->ThinPath(two, top->TopologyQuadTree, false);
  EXPECT_EQ(two.size(), 2u);
  TXTopTrackPoints line = {{-4, -4, -1, 1}, {-3, -4, -1, 1}, {-2, -4, -1, 1}, {-1, -4, -1, 1}};
  TXTopTrackPoints compact = line;
  // Without compacting, the list keeps its length, and points that are not needed only have their
  // flag cleared. The flags add up to 2 because just the two ends remain set.
  top->ThinPath(line, top->TopologyQuadTree, false);
  ASSERT_EQ(line.size(), 4u);
  EXPECT_EQ(line[0].Flag + line[1].Flag + line[2].Flag + line[3].Flag, 2);
  EXPECT_TRUE(line[0].Flag && line[3].Flag);
  // The same path with compacting: the two middle points are removed from the list.
  top->ThinPath(compact, top->TopologyQuadTree, true);
  EXPECT_EQ(compact.size(), 2u);
  // Around the wall's end the corner stays.
  TXTopTrackPoints bend = {{-1, -4, -1, 1}, {0.25f, 2.5f, -1, 1}, {1.5f, -4, -1, 1}};
  // A direct line between the outer points runs at height -4 and hits the wall, so the middle
  // point can't be dropped.
  top->ThinPath(bend, top->TopologyQuadTree, true);
  EXPECT_EQ(bend.size(), 3u);
  TXTopTrackPoints even = {{0, 0, -1, 1}, {1, 0, -1, 1}, {2, 0, -1, 1}, {2, 1, -1, 1}, {2, 2, -1, 1}};
  // A point between two equal steps carries no information. (1, 0) and (2, 1) go, and the turn at
  // (2, 0) stays along with both ends.
  TXTopology::RemoveEvenSteps(even);
  ASSERT_EQ(even.size(), 3u);
  EXPECT_EQ(even[1].X, 2);
  EXPECT_EQ(even[1].Y, 0);
}

bool SegmentsFree(TXTopology& top, const TXTopTrackPoints& points, int32_t tree) {
  // Written as k + 1 < size because size - 1 would wrap around for an empty list. Lists with fewer
  // than two points count as free, so callers check the length or the ends separately.
  for (size_t k = 0; k + 1 < points.size(); ++k)
    if (!top.IsLineFree(tree, {points[k].X, points[k].Y}, {points[k + 1].X, points[k + 1].Y})) return false;
  return true;
}

TEST(TopologyContours, ContourAroundABlockBothWays) {
  auto world = WalledWorld(40, 40, {{15, 15, 24, 24}});
  TXTopology* top = world->CreateTopology();
  const TXTopPoint left = top->CellCentre(14, 19), right = top->CellCentre(25, 21);
  TXTopTrackPoints points;
  ASSERT_TRUE(top->GetPathAroundCollision(points, left, right));
  EXPECT_TRUE(SegmentsFree(*top, points, top->TopologyQuadTree));
  EXPECT_EQ(points.front().X, left.X);
  EXPECT_EQ(points.back().Y, right.Y);
  // The trace is a closed loop: walking it either way reaches the other side, once over the
  // block's low side and once over its high side.
  const TXTopCell s = top->PointToCell(left.X, left.Y), e = top->PointToCell(right.X, right.Y);
  // The request has left its trace in the map, and the key found at the start cell tells the walks
  // below which trace to follow.
  const int32_t key = top->GetBypass(s.I, s.J).Key;
  ASSERT_GE(key, 0);
  float lowest[2], highest[2];
  for (const int32_t dir : {-1, 1}) {
    TXTopTrackPoints walk;
    // The result is the number of steps walked, and 0 would mean that the other cell was not
    // reached in this direction.
    EXPECT_GT(top->WalkBypass(s, e, dir, key, left, right, walk), 0) << dir;
    EXPECT_TRUE(SegmentsFree(*top, walk, top->TopologyQuadTree)) << dir;
    float lo = 1e9f, hi = -1e9f;
    for (const TXTopTrackPoint& p : walk) lo = std::min(lo, p.Y), hi = std::max(hi, p.Y);
    // The comparison gives index 0 for the direction -1 and index 1 for 1.
    lowest[dir > 0] = lo;
    highest[dir > 0] = hi;
  }
  const float blockLow = top->CellCentre(0, 15).Y, blockHigh = top->CellCentre(0, 24).Y;
  // The block covers rows 15 to 24. One of the walks, and not both, has to pass below its lowest
  // row; the next check asks the same for the highest row.
  EXPECT_TRUE((lowest[0] < blockLow && lowest[1] >= blockLow) || (lowest[1] < blockLow && lowest[0] >= blockLow));
  EXPECT_TRUE((highest[0] > blockHigh) != (highest[1] > blockHigh));
  // The reverse request reuses the trace.
  const int32_t keys = top->BypassKey;
  ASSERT_TRUE(top->GetPathAroundCollision(points, right, left));
  EXPECT_EQ(top->BypassKey, keys);
  EXPECT_TRUE(SegmentsFree(*top, points, top->TopologyQuadTree));
}

TEST(TopologyContours, EdgeToEdgeTracesStayOpen) {
  // A wall from the top edge to the bottom edge with a free band left of it.
  auto world = WalledWorld(30, 20, {{15, 0, 18, 19}});
  TXTopology* top = world->CreateTopology();
  TXTopCell end;
  // The wall touches the top and bottom edges, so the trace can't close into a loop. It begins at
  // row 0 and ends at row 19 of column 14, beside the wall.
  EXPECT_TRUE(top->TraceBypass({14, 0}, 0, end));
  EXPECT_EQ(top->GetBypass(14, 10).Key, 0);
  EXPECT_EQ(end.J, 19);
  EXPECT_EQ(end.I, 14);
  // Along the open chain only the walk that does not run off its start reaches the other cell.
  const TXTopCell s{14, 5}, e{14, 12};
  const TXTopPoint from = top->CellCentre(s.I, s.J), to = top->CellCentre(e.I, e.J);
  TXTopTrackPoints points;
  EXPECT_EQ(top->WalkBypass(s, e, -1, 0, from, to, points), 0);
  EXPECT_EQ(points.size(), 2u);  // From and To
  EXPECT_EQ(top->WalkBypass(s, e, 1, 0, from, to, points), 7);
  ASSERT_TRUE(top->GetPathAroundCollision(points, from, to));
  // The trace was made by calling TraceBypass directly with key 0, which leaves the topology's own
  // key counter alone. Still being -1, it shows that the request added no trace.
  EXPECT_EQ(top->BypassKey, -1);  // the existing trace served
  EXPECT_TRUE(SegmentsFree(*top, points, top->TopologyQuadTree));
}

TEST(TopologyContours, AvoidingCollisionsLeadsAPathAroundTheBlock) {
  auto world = WalledWorld(40, 40, {{15, 15, 24, 24}});
  TXTopology* top = world->CreateTopology();
  TXTopTrackPoints path = {{top->CellCentre(10, 20).X, top->CellCentre(10, 20).Y, -1, 1},
                           {top->CellCentre(30, 20).X, top->CellCentre(30, 20).Y, -1, 1}};
  // Row 20 runs straight through the block, so the two-point path has to gain points in between
  // while its ends stay where they were.
  EXPECT_TRUE(top->AvoidCollisionsOnPath(path, top->TopologyQuadTree));
  EXPECT_GT(path.size(), 2u);
  EXPECT_TRUE(SegmentsFree(*top, path, top->TopologyQuadTree));
  EXPECT_EQ(path.front().X, top->CellCentre(10, 20).X);
  EXPECT_EQ(path.back().X, top->CellCentre(30, 20).X);
}

TEST(TopologyContours, PathToZoneCentreDescendsTheDistanceField) {
  auto world = WalledWorld(15, 15, {});
  TXTopology* top = world->CreateTopology();
  top->Build();
  TXTopTrackPoints points;
  top->GetPathToZoneCentre(0, 0, points, 0);
  // The value at a cell is its number of steps to the centre, and the path holds two points more
  // than that.
  ASSERT_EQ(points.size(), size_t(top->GetDistValue(0, 0)) + 2);
  EXPECT_EQ(points.back().X, top->Zone(0).Center.X);
  // The world has just the one zone 0, so a cell asked about zone 1 does not belong to it. The
  // list is emptied and does not keep the earlier path.
  top->GetPathToZoneCentre(0, 0, points, 1);
  EXPECT_TRUE(points.empty());
  // A field without a lower neighbour ends the descent instead of running past it.
  top->SetDistValue(0, 0, 40);
  top->GetPathToZoneCentre(0, 0, points, 0);
  // By the rule above, a distance of 40 would call for 42 points. Getting only two shows that the
  // walk stopped at once.
  EXPECT_EQ(points.size(), 2u);
}

}  // namespace

namespace {

TEST(TopologyFile, FilesGoThroughTheFileLayerAndDamageIsLoggedOnce) {
  test::TempDir dir;
  // The user folder is a setting for the whole process, so it is remembered here and put back
  // after the file calls.
  const std::string savedFolder = GetConfinedUserFolder();
  SetConfinedUserFolder(dir.Path().string());
  auto world = WalledWorld(30, 16, {{15, 0, 15, 7}, {15, 9, 15, 15}});
  TXTopology* top = world->CreateTopology();
  top->Build();
  dir.Write("zones.top", "");
  ASSERT_TRUE(top->SaveToFile("zones.top"));
  auto other = WalledWorld(30, 16, {});
  TXTopology* loaded = other->CreateTopology();
  loaded->LoadFromFile("zones.top");
  EXPECT_EQ(Saved(*loaded), Saved(*top));
  // The first 52 bytes hold the head, so a cut at 100 falls within the cell records: the sizes
  // still read well and the data then runs out.
  dir.Write("bad.top", Saved(*top).substr(0, 100));
  kvrtest::TLogCapture log;
  // Unlike loading from a stream, which throws, loading from a file reports the damage in the log
  // and returns normally.
  loaded->LoadFromFile("bad.top");
  loaded->LoadFromFile("../../outside.top");  // refused by the file layer, nothing read
  SetConfinedUserFolder(savedFolder);
  EXPECT_EQ(log.Count("TXTopology.LoadFromStream: damaged topology file bad.top"), 1);
  // After both failed loads the topology still holds what the good file gave it.
  EXPECT_EQ(Saved(*loaded), Saved(*top));
}

}  // namespace
