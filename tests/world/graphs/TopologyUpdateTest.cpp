// Update against Build on maps with random walls: after each painted rectangle the updated graph
// must agree with a fresh build wherever the two can be compared (free cells zoned, blocked cells
// not, the same regions, a link exactly for each pair of zones that touch), and the whole run's
// topology files fold into a digest recorded from the plain implementation of Update, so that a
// faster Update keeps every zone, distance, crossing and point as it was.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "TopologyFixtures.h"
#include "core/rtl/RtlStream.h"
#include "world/grid/XCollisionMask.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// Which free cells share a region, numbered by first appearance.
std::vector<int32_t> RegionLabels(const TXTopology& top) {
  std::vector<int32_t> labels;
  std::map<int32_t, int32_t> renumber;
  for (int32_t i = 0; i < top.ISize(); ++i)
    for (int32_t j = 0; j < top.JSize(); ++j) {
      const TXTopZone* zone = top.GetZone(top.GetZoneIndex(i, j));
      labels.push_back(zone ? renumber.emplace(zone->Region, int32_t(renumber.size())).first->second : -1);
    }
  return labels;
}

// The zone pairs whose cells touch (8-neighbourhood).
std::set<std::pair<int32_t, int32_t>> TouchingZones(const TXTopology& top) {
  std::set<std::pair<int32_t, int32_t>> pairs;
  for (int32_t i = 0; i < top.ISize(); ++i)
    for (int32_t j = 0; j < top.JSize(); ++j)
      for (int32_t di = -1; di <= 1; ++di)
        for (int32_t dj = -1; dj <= 1; ++dj) {
          const int32_t g = top.GetZoneIndex(i, j), h = top.GetZoneIndex(i + di, j + dj);
          if (g >= 0 && h >= 0 && g != h) pairs.insert({g, h});
        }
  return pairs;
}

std::set<std::pair<int32_t, int32_t>> LinkedZones(const TXTopology& top) {
  std::set<std::pair<int32_t, int32_t>> pairs;
  for (int32_t g = 0; g < top.ZoneCount(); ++g)
    for (const TXNeighbour& link : top.Zone(g).Neighbours) pairs.insert({g, link.Zone});
  return pairs;
}

struct TRect {
  int32_t I0, J0, I1, J1;
};

TEST(TopologyUpdate, RandomRectanglesAgreeWithAFreshBuildAndKeepTheRecordedGraph) {
  constexpr int32_t W = 90, H = 70;
  std::mt19937 rng(120);
  auto pick = [&](int32_t ALo, int32_t AHi) { return ALo + int32_t(rng() % uint32_t(AHi - ALo + 1)); };
  auto randomRect = [&](int32_t AMaxSide) {
    const int32_t w = pick(2, AMaxSide), h = pick(2, AMaxSide);
    const int32_t i0 = pick(-2, W - w + 1), j0 = pick(-2, H - h + 1);
    return TRect{i0, j0, i0 + w - 1, j0 + h - 1};
  };
  uint64_t digest = 14695981039346656037ull;
  int32_t updates = 0;
  for (int32_t map = 0; map < 3; ++map) {
    std::vector<TWall> walls;
    for (int32_t k = 0; k < 10; ++k) {
      const TRect r = randomRect(14);
      walls.push_back({r.I0, r.J0, r.I1, r.J1});
    }
    auto world = WalledWorld(W, H, walls);
    TXTopology* top = world->CreateTopology();
    top->SetConnectionRadius(2);
    top->Build();
    for (int32_t round = 0; round < 10; ++round, ++updates) {
      const TRect r = randomRect(32);
      const int32_t code = rng() % 2 ? WallCode : 0;
      for (int32_t i = std::max(r.I0, 0); i <= std::min(r.I1, W - 1); ++i)
        for (int32_t j = std::max(r.J0, 0); j <= std::min(r.J1, H - 1); ++j) world->SetCellCode(j, i, code);
      walls.push_back({r.I0, r.J0, r.I1, r.J1});
      top->Update(r.I0, r.J0, r.I1, r.J1);

      auto fresh = std::make_unique<TXWorld>(H, W);
      for (int32_t i = 0; i < W; ++i)
        for (int32_t j = 0; j < H; ++j) fresh->SetCellCode(j, i, world->GetCellCode(j, i));
      TXTopology* built = fresh->CreateTopology();
      built->Build();
      const std::string where = "map " + std::to_string(map) + " round " + std::to_string(round);
      for (int32_t i = 0; i < W; ++i)
        for (int32_t j = 0; j < H; ++j)
          ASSERT_EQ(top->GetZoneIndex(i, j) >= 0, built->GetZoneIndex(i, j) >= 0) << where << " cell " << i << "," << j;
      EXPECT_EQ(RegionLabels(*top), RegionLabels(*built)) << where;
      EXPECT_EQ(LinkedZones(*top), TouchingZones(*top)) << where;

      TMemoryStream bytes;
      top->SaveToStream(&bytes);
      for (char c : bytes.View()) digest = (digest ^ uint8_t(c)) * 1099511628211ull;
    }
  }
  EXPECT_EQ(updates, 30);
  EXPECT_EQ(digest, 12380285752706845367ull) << "digest " << digest;
}

// The benchmark's pattern on larger maps: one 32 x 32 rectangle walled, opened, walled and opened
// again, so that updates alternate between many changed zones (walling clears the zones under the
// rectangle and rebuilds their neighbours' links) and none (opening lets the zones around grow
// in), at several places, with a fresh build between places. The files fold into a digest
// recorded from the plain implementation of Update.
TEST(TopologyUpdate, WallingAndOpeningOneRectangleKeepsTheRecordedGraph) {
  constexpr int32_t W = 130, H = 110;
  std::mt19937 rng(48);
  std::vector<TWall> walls;
  for (int32_t k = 0; k < 40; ++k) {
    const int32_t i0 = int32_t(rng() % W), j0 = int32_t(rng() % H);
    const bool across = rng() % 2;
    const int32_t length = 3 + int32_t(rng() % 25);
    walls.push_back(across ? TWall{i0, j0, i0 + length, j0 + 1} : TWall{i0, j0, i0 + 1, j0 + length});
  }
  auto world = WalledWorld(W, H, walls);
  TXTopology* top = world->CreateTopology();
  top->SetConnectionRadius(3);
  uint64_t digest = 14695981039346656037ull;
  auto fold = [&] {
    TMemoryStream bytes;
    top->SaveToStream(&bytes);
    for (char c : bytes.View()) digest = (digest ^ uint8_t(c)) * 1099511628211ull;
  };
  const TRect places[] = {{W / 2 - 16, H / 2 - 16, W / 2 + 15, H / 2 + 15}, {0, 0, 31, 31}, {W - 20, 40, W + 11, 71},
                          {37, 8, 68, 39}};
  for (const TRect& r : places) {
    std::vector<int32_t> codes;
    for (int32_t i = std::max(r.I0, 0); i <= std::min(r.I1, W - 1); ++i)
      for (int32_t j = std::max(r.J0, 0); j <= std::min(r.J1, H - 1); ++j) codes.push_back(world->GetCellCode(j, i));
    top->Build();
    for (int32_t round = 0; round < 4; ++round) {
      for (int32_t i = std::max(r.I0, 0); i <= std::min(r.I1, W - 1); ++i)
        for (int32_t j = std::max(r.J0, 0); j <= std::min(r.J1, H - 1); ++j) world->SetCellCode(j, i, round % 2 ? 0 : WallCode);
      top->Update(r.I0, r.J0, r.I1, r.J1);
      fold();
      for (int32_t g = 0; g < top->ZoneCount(); ++g)
        for (const TXNeighbour& link : top->Zone(g).Neighbours)
          ASSERT_GE(top->Zone(link.Zone).IndexOfNeighbour(g), 0) << "links go both ways, zone " << g;
    }
    size_t k = 0;
    for (int32_t i = std::max(r.I0, 0); i <= std::min(r.I1, W - 1); ++i)
      for (int32_t j = std::max(r.J0, 0); j <= std::min(r.J1, H - 1); ++j) world->SetCellCode(j, i, codes[k++]);
  }
  EXPECT_EQ(digest, 12197167116627588158ull) << "digest " << digest;
}

// Update keeps what it knows of the links from one call to the next and skips zone pairs that kept
// their cells; a write from outside the builders (here one that changes nothing) makes it rebuild
// every changed link instead. Both must give the same bytes after every update of long runs of
// random rectangles, walls and openings of every size, some reaching past the grid.
TEST(TopologyUpdate, UpdatesThatSkipUnchangedZonePairsGiveTheBytesOfUpdatesThatDoNot) {
  constexpr int32_t W = 120, H = 100;
  std::mt19937 rng(4848);
  auto pick = [&](int32_t ALo, int32_t AHi) { return ALo + int32_t(rng() % uint32_t(AHi - ALo + 1)); };
  int32_t compared = 0;
  for (int32_t map = 0; map < 3; ++map) {
    std::vector<TWall> walls;
    for (int32_t k = 0; k < 25; ++k) {
      const int32_t i0 = pick(0, W - 1), j0 = pick(0, H - 1);
      walls.push_back(k % 2 ? TWall{i0, j0, i0 + pick(0, 20), j0 + pick(0, 2)} : TWall{i0, j0, i0 + pick(0, 2), j0 + pick(0, 20)});
    }
    auto skipping = WalledWorld(W, H, walls);
    auto plain = WalledWorld(W, H, walls);
    TXTopology* fast = skipping->CreateTopology();
    TXTopology* slow = plain->CreateTopology();
    for (TXTopology* top : {fast, slow}) {
      top->SetConnectionRadius(map);
      top->Build();
    }
    TRect last{0, 0, 0, 0};
    for (int32_t round = 0; round < 60; ++round) {
      // Every third update repeats the last rectangle, so that openings follow walls.
      TRect r = last;
      if (round % 3 != 2) {
        const int32_t w = pick(1, 40), h = pick(1, 40);
        const int32_t i0 = pick(-3, W - w + 2), j0 = pick(-3, H - h + 2);
        r = {i0, j0, i0 + w - 1, j0 + h - 1};
      }
      last = r;
      const int32_t code = rng() % 2 ? WallCode : 0;
      for (TXWorld* world : {skipping.get(), plain.get()})
        for (int32_t i = std::max(r.I0, 0); i <= std::min(r.I1, W - 1); ++i)
          for (int32_t j = std::max(r.J0, 0); j <= std::min(r.J1, H - 1); ++j) world->SetCellCode(j, i, code);
      slow->SetDistValue(0, 0, slow->GetDistValue(0, 0));
      fast->Update(r.I0, r.J0, r.I1, r.J1);
      slow->Update(r.I0, r.J0, r.I1, r.J1);
      TMemoryStream a, b;
      fast->SaveToStream(&a);
      slow->SaveToStream(&b);
      ASSERT_EQ(a.View(), b.View()) << "map " << map << " round " << round;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 180);
}

}  // namespace
