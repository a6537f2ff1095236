// The terrain object without a driver: classification of the cells with their cliff and water
// proxies, the map section, the height brushes, the ground queries, the ray cast and the water
// samplers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "models/XRenderPool.h"
#include "terrain/XHeightField.h"
#include "terrain/water/XWater.h"
#include "tests/terrain/TerrainWorld.h"
#include "world/partition/XSpacePartition.h"

using namespace kvr;

namespace {

using test::TNamedTile;
using test::TTestTile;

// An 8 x 8 terrain under a plain parent, with one terrain set entry whose cliff set has the
// built-in blocks.
class TerrainTest : public ::testing::Test, protected test::TTerrainWorld {
protected:
  TerrainTest() : TTerrainWorld(8, 1) {}
  void SetLevels(int32_t x, int32_t z, std::initializer_list<int> levels, int water = -1) {
    TXCornerRecord r = Data().GetCorners(x, z);
    int k = 0;
    for (int l : levels) r.Levels[k++] = int8_t(l);
    r.WaterKind = int8_t(water);
    r.Changed = 1;
    Data().SetCorners(x, z, r);
  }
  void SetRamps(int32_t x, int32_t z, std::initializer_list<int> flags) {
    TXCornerRecord r = Data().GetCorners(x, z);
    int k = 0;
    for (int f : flags) r.Ramps[k++] = uint8_t(f);
    r.Changed = 1;
    Data().SetCorners(x, z, r);
  }
  std::string BlockName(int32_t x, int32_t z) {
    TXCliffBlock* b = Block(x, z);
    return b ? b->IDString : "(none)";
  }
  std::string Section() {
    TMemoryStream m;
    Terrain.SaveToStream(m);
    return std::string(m.View());
  }
};

// ---- Classification ---------------------------------------------------------------------------------

TEST_F(TerrainTest, OneCellNamesFollowTheLoweredLevelsInCornerOrderZeroTwoOneThree) {
  struct TRow {
    std::vector<int> Levels, Ramps;
    int Water;
    bool Cliff;         // a cliff proxy stands on the cell
    const char* Block;  // its block's name, "(none)" without a block of that name
    bool WaterProxy;
  };
  const TRow rows[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 0}, 0, false, "", true},        // flat after lowering
      {{1, 1, 1, 1}, {0, 0, 0, 0}, -1, false, "", false},      //
      {{0, 1, 0, 1}, {0, 0, 0, 0}, -1, true, "AABB", false},   // corners 0, 2, 1, 3
      {{2, 3, 2, 3}, {0, 0, 0, 0}, 1, true, "AABB", true},     //
      {{0, 1, 2, 0}, {0, 0, 0, 0}, -1, true, "ACBA", false},   //
      {{0, 3, 0, 1}, {0, 0, 0, 0}, -1, true, "(none)", false}, // level 3 adds no letter: "AAB"
      {{0, 1, 0, 1}, {1, 1, 1, 1}, -1, false, "", false},      // all ramp flags: empty name
  };
  for (const TRow& row : rows) {
    SetLevels(3, 4, {row.Levels[0], row.Levels[1], row.Levels[2], row.Levels[3]}, row.Water);
    SetRamps(3, 4, {row.Ramps[0], row.Ramps[1], row.Ramps[2], row.Ramps[3]});
    Terrain.ClassifyCell(3, 4);
    const std::string what = std::to_string(row.Levels[0]) + std::to_string(row.Levels[1]) +
                             std::to_string(row.Levels[2]) + std::to_string(row.Levels[3]);
    EXPECT_EQ(Data().GetCliffProxy(3, 4) != nullptr, row.Cliff) << what;
    if (row.Cliff) {
      EXPECT_EQ(BlockName(3, 4), row.Block) << what;
    }
    EXPECT_EQ(Data().GetWaterProxy(3, 4) != nullptr, row.WaterProxy) << what;
    EXPECT_EQ(Data().GetCorners(3, 4).Changed, 0) << what;
  }
  // Each placing freed the cell's earlier proxies.
  EXPECT_EQ(Parent.GetCount(), 0);
}

TEST_F(TerrainTest, ProxiesStandAtTheCellsCornerOnItsLowestLevelUnderTheParent) {
  SetLevels(5, 2, {1, 2, 1, 2}, 0);
  TXCornerRecord r = Data().GetCorners(5, 2);
  r.WaterLevel = 3;
  Data().SetCorners(5, 2, r);
  Terrain.ClassifyCell(5, 2);
  TKVRProxyObject* cliff = Data().GetCliffProxy(5, 2);
  auto* water = dynamic_cast<TXWaterProxy*>(Data().GetWaterProxy(5, 2));
  ASSERT_TRUE(cliff && water);
  EXPECT_EQ(cliff->Parent(), &Parent);
  EXPECT_EQ(water->Parent(), &Parent);
  EXPECT_EQ(water->Terrain, static_cast<TXWaterTerrain*>(&Terrain));
  EXPECT_FLOAT_EQ(cliff->Position()->X(), 1);
  EXPECT_FLOAT_EQ(cliff->Position()->Y(), 1);
  EXPECT_FLOAT_EQ(cliff->Position()->Z(), -2);
  EXPECT_FLOAT_EQ(water->Position()->Y(), 3);
  // Resizing frees them.
  Terrain.SetSize(4, 4);
  EXPECT_EQ(Parent.GetCount(), 0);
}

TEST_F(TerrainTest, TwoCellRampPiecesAreNamedByTheTableElseEachCellByItsOwnLevels) {
  // Cell (2, 3) flagged at corners 0 and 2 (direction 0), its partner (3, 3) likewise.
  SetLevels(2, 3, {1, 0, 0, 0});
  SetRamps(2, 3, {1, 0, 1, 0});
  SetRamps(3, 3, {1, 0, 1, 0});
  Terrain.ClassifyCell(2, 3);
  EXPECT_EQ(BlockName(2, 3), "HLAA0");
  EXPECT_EQ(BlockName(3, 3), "HLAA1");
  // Codes 12 and 0 are no row of direction 0: the cell takes its one-cell name, the flat partner
  // none.
  SetLevels(2, 3, {1, 0, 1, 0});
  SetLevels(3, 3, {0, 0, 0, 0});
  Terrain.ClassifyCell(2, 3);
  EXPECT_EQ(BlockName(2, 3), "BBAA");
  EXPECT_EQ(Data().GetCliffProxy(3, 3), nullptr);
}

TEST_F(TerrainTest, AnHLNameIsPlacedAgainWhenTheCellIsUnchanged) {
  EXPECT_EQ(Data().GetCorners(1, 1).Changed, 0);
  Terrain.SetCellCliff(1, 1, "AABB");
  EXPECT_EQ(Data().GetCliffProxy(1, 1), nullptr) << "a plain name on an unchanged cell does nothing";
  Terrain.SetCellCliff(1, 1, "LHAA0");
  EXPECT_EQ(BlockName(1, 1), "LHAA0");
  Terrain.SetCellCliff(1, 1, "AALH1");
  EXPECT_EQ(BlockName(1, 1), "AALH1");
  EXPECT_EQ(Parent.GetCount(), 1);
}

TEST_F(TerrainTest, DeformedBlocksCountTheirClientsAndHeightChangesMoveThem) {
  SetLevels(4, 4, {0, 1, 0, 1});
  SetLevels(4, 3, {0, 1, 0, 1});
  Data().SetHeight(4, 4, 0.5f);  // corner 0 of cell (4, 4) and corner 2 of (4, 3)
  Terrain.ClassifyAll();
  TXCliffBlock* before = Block(4, 4);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->CountOfClients, 1);
  EXPECT_EQ(BlockName(4, 4), "AABB");
  // The raise brush at the vertex (centred (0, 0)) changes both cells' corner heights.
  Terrain.RaiseHeights(0, 0, false, 0, 1.0f);
  EXPECT_EQ(before->CountOfClients, 0);
  TXCliffBlock* after = Block(4, 4);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->CountOfClients, 1);
  EXPECT_FLOAT_EQ(after->CornerHeights().X, 1.5f);
  EXPECT_EQ(BlockName(4, 4), "AABB") << "the rebuilt block keeps the name";
}

TEST_F(TerrainTest, ClassifyAllLeavesOnlyCliffCellsWithProxiesAndResetKeepsTheSet) {
  SetLevels(0, 0, {0, 1, 0, 1});
  SetLevels(7, 7, {0, 0, 0, 0}, 2);
  Terrain.ClassifyAll();
  int cliffs = 0, waters = 0;
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t z = 0; z < 8; ++z) {
      cliffs += Data().GetCliffProxy(x, z) != nullptr;
      waters += Data().GetWaterProxy(x, z) != nullptr;
      EXPECT_EQ(Data().GetCorners(x, z).Changed, 0);
    }
  EXPECT_EQ(cliffs, 1);
  EXPECT_EQ(waters, 1);
  Terrain.Position()->SetPoint(3, 0, 0);
  Terrain.Reset();
  EXPECT_EQ(Terrain.Width(), 0);
  EXPECT_EQ(Parent.GetCount(), 0);
  EXPECT_FLOAT_EQ(Terrain.Position()->X(), 0);
  EXPECT_EQ(Terrain.TerrainSet(), &Set);
  Terrain.SetTerrainSet(nullptr);
  EXPECT_EQ(Terrain.TerrainSet(), &Set) << "nil is ignored";
}

// An 8 x 8 terrain drawn with seams, cliffs and water, whose State tells every cell's Changed byte
// and proxies, the parent's children in order, the built sectors and the cells told of changes.
struct TClassifyWorld : test::TTerrainWorld {
  TClassifyWorld() : TTerrainWorld(8, 1) {
    Data().OnCellsChanged = [this](TXTerrainData*, const TXChangedCells& cells) {
      cells.ForEach([this](int32_t r, int32_t c) { Told.insert({r, c}); });
    };
    Data().OnCellChanged = [this](TXTerrainData*, int32_t r, int32_t c) { Told.insert({r, c}); };
  }
  void Draw(int layout) {
    auto set = [this](int32_t x, int32_t z, std::array<int, 4> levels, std::array<int, 4> ramps, int water, int changed) {
      TXCornerRecord r = Data().GetCorners(x, z);
      for (int k = 0; k < 4; ++k) r.Levels[k] = int8_t(levels[size_t(k)]), r.Ramps[k] = uint8_t(ramps[size_t(k)]);
      r.WaterKind = int8_t(water);
      r.Changed = uint8_t(changed);
      Data().SetCorners(x, z, r);
    };
    if (layout == 0) return;
    // Layout 3 is layout 1, edited after its first pass.
    set(2, 3, {1, 0, 0, 0}, {1, 0, 1, 0}, -1, 1);  // a seam whose partner (3, 3) has its flags
    set(3, 3, {0, 0, 0, 0}, {1, 0, 1, 0}, -1, 0);
    set(5, 5, {1, 0, 1, 0}, {1, 0, 1, 0}, -1, 0);  // a seam whose partner (6, 5) is flat, dry, flagless
    set(0, 0, {0, 1, 0, 1}, {0, 0, 0, 0}, -1, 2);  // a cliff at the first cell
    set(7, 7, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0);   // water at the last
    set(4, 1, {2, 3, 2, 3}, {0, 0, 0, 0}, 0, 1);   // a cliff in water
    if (layout == 2) {  // a flat, dry cell whose seam takes its raised partner (1, 7)
      set(1, 6, {0, 0, 0, 0}, {1, 1, 0, 0}, -1, 1);
      set(1, 7, {1, 1, 0, 0}, {1, 1, 0, 0}, -1, 0);
    }
  }
  // After a pass of layout 1. Layout 3: the seam at (5, 5) goes, leaving its flat partner's proxy to
  // the next pass. Layouts 4 and 5: cells the pass found quiet are not any more, one under water
  // and one on two levels (4), or one given a cliff proxy by hand, its record unchanged (5).
  void Edit(int layout) {
    if (layout == 3) {
      TXCornerRecord r = Data().GetCorners(5, 5);
      for (int k = 0; k < 4; ++k) r.Levels[k] = 0, r.Ramps[k] = 0;
      Data().SetCorners(5, 5, r);
    } else if (layout == 4) {
      TXCornerRecord wet = Data().GetCorners(6, 2), raised = Data().GetCorners(2, 0);
      wet.WaterKind = 0;
      raised.Levels[0] = raised.Levels[2] = 1;
      Data().SetCorners(6, 2, wet);
      Data().SetCorners(2, 0, raised);
    } else if (layout == 5) {
      Data().SetChanged(6, 1, 1);
      Terrain.SetCellCliff(6, 1, "0011");
    }
  }
  std::string State() {
    std::map<const TKVRBaseSceneObject*, std::string> label;
    std::string s;
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t z = 0; z < 8; ++z) {
        const std::string at = std::to_string(x) + "," + std::to_string(z);
        s += at + ":" + std::to_string(Data().GetCorners(x, z).Changed);
        if (TKVRProxyObject* p = Data().GetCliffProxy(x, z)) {
          TXCliffBlock* b = Block(x, z);
          s += " cliff " + (b ? b->IDString + "/" + std::to_string(b->CountOfClients) : "-");
          label[p] = "cliff " + at;
        }
        if (TKVRBaseSceneObject* w = Data().GetWaterProxy(x, z)) s += " water", label[w] = "water " + at;
        s += "\n";
      }
    for (int i = 0; i < Parent.GetCount(); ++i) s += label[Parent.GetChild(i)] + ";";
    for (int32_t r = 0; r < Data().SectorRows(); ++r)
      for (int32_t c = 0; c < Data().SectorCols(); ++c) s += Data().IsSectorBuilt(r, c) ? 'b' : '.';
    s += Data().BoundsValid() ? " bounds" : " no bounds";
    s += "\ntold " + std::to_string(Told.size());
    for (const auto& [r, c] : Told) s += " " + std::to_string(r) + "," + std::to_string(c);
    return s;
  }
  std::set<std::pair<int32_t, int32_t>> Told;
};

// ClassifyAll against every cell's turn taken in order (each Changed byte set to 1 first), on two
// terrains drawn alike: the same proxies, blocks, Changed bytes, children order and told cells,
// with cells that stay flat and dry next to seams, cliffs and water, and proxies left by an
// earlier pass.
TEST(TerrainClassifyAll, DoesWhatEveryCellsTurnInOrderDoes) {
  using TWorld = TClassifyWorld;
  for (int layout : {0, 1, 2, 3, 4, 5})
    for (bool again : {false, true}) {
      if (layout >= 3 && !again) continue;
      TWorld whole, turns;
      for (TWorld* w : {&whole, &turns}) {
        w->Draw(layout >= 3 ? 1 : layout);
        // A second pass meets the proxies of the first, as a season change does after a read.
        if (again) w->Terrain.ClassifyAll();
        w->Edit(layout);
        w->Told.clear();
        // Every sector built, so that the pass's dropped sectors show.
        w->Data().GetMinHeight();
      }
      whole.Terrain.ClassifyAll();
      {
        TXTerrainData::TNoticeBatch batch(turns.Data());
        for (int32_t x = 0; x < 8; ++x)
          for (int32_t z = 0; z < 8; ++z)
            if (turns.Data().GetCorners(x, z).Changed != 1) turns.Data().SetChanged(x, z, 1);
        for (int32_t x = 0; x < 8; ++x)
          for (int32_t z = 0; z < 8; ++z) {
            turns.Terrain.ClassifyCell(x, z);
            turns.Terrain.RebuildCellCliff(x, z);
          }
      }
      EXPECT_EQ(whole.State(), turns.State()) << "layout " << layout << (again ? ", second pass" : "");
    }
}

// A map load's two passes (the terrain section's and the season set's) with the cliffs of the first
// waiting for the second leave what two passes leave; without the second, the waiting cliffs are
// placed as the first pass names them, after the water proxies. A second pass for another terrain
// set takes the cliffs from that set.
TEST(TerrainClassifyAll, CliffsWaitingForTheSeasonPassComeOutAsTwoPassesMakeThem) {
  auto cellsOf = [](const std::string& state) { return state.substr(0, state.find(';') == std::string::npos ? state.size() : state.rfind('\n', state.find(';'))); };
  for (int layout : {1, 2}) {
    SCOPED_TRACE(layout);
    TClassifyWorld eager, waiting;
    for (TClassifyWorld* w : {&eager, &waiting}) w->Draw(layout);
    eager.Terrain.ClassifyAll();
    waiting.Terrain.WaitCliffProxiesForSeasonPass();
    waiting.Terrain.ClassifyAll();
    int cliffs = 0, waters = 0;
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t z = 0; z < 8; ++z) {
        cliffs += waiting.Data().GetCliffProxy(x, z) != nullptr;
        waters += waiting.Data().GetWaterProxy(x, z) != nullptr;
        EXPECT_EQ(waiting.Data().GetCorners(x, z).Changed, eager.Data().GetCorners(x, z).Changed);
      }
    EXPECT_EQ(cliffs, 0) << "the cliffs wait";
    EXPECT_GT(waters, 0) << "the water does not";
    // The season pass.
    for (TClassifyWorld* w : {&eager, &waiting}) w->Told.clear();
    eager.Terrain.ClassifyAll();
    waiting.Terrain.EndCliffProxyWait(false);
    waiting.Terrain.ClassifyAll();
    EXPECT_EQ(waiting.State(), eager.State());

    // No season pass: the same cells, blocks and places, the cliffs last among the children.
    TClassifyWorld once, placed;
    for (TClassifyWorld* w : {&once, &placed}) w->Draw(layout);
    once.Terrain.ClassifyAll();
    placed.Terrain.WaitCliffProxiesForSeasonPass();
    placed.Terrain.ClassifyAll();
    placed.Terrain.EndCliffProxyWait(true);
    placed.Terrain.EndCliffProxyWait(true);  // ended: nothing more
    EXPECT_EQ(cellsOf(placed.State()), cellsOf(once.State()));
    ASSERT_EQ(placed.Parent.GetCount(), once.Parent.GetCount());
    bool cliffSeen = false;
    for (int i = 0; i < placed.Parent.GetCount(); ++i) {
      const bool cliff = dynamic_cast<TKVRProxyObject*>(placed.Parent.GetChild(i)) != nullptr;
      EXPECT_TRUE(cliff || !cliffSeen) << "a water proxy after the cliffs at " << i;
      cliffSeen |= cliff;
    }
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t z = 0; z < 8; ++z)
        if (TKVRProxyObject* p = placed.Data().GetCliffProxy(x, z)) {
          TKVRProxyObject* q = once.Data().GetCliffProxy(x, z);
          ASSERT_NE(q, nullptr);
          for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(p->Position()->AsVector()[k], q->Position()->AsVector()[k]);
        }

    // The season pass for another terrain set: every cliff from its block set.
    TClassifyWorld other;
    TXCliffBlockSet winter{&other.Blocks};
    TXTerrainSet winterSet;
    winterSet.AddEntry(&other.Tile, &winter);
    other.Draw(layout);
    other.Terrain.WaitCliffProxiesForSeasonPass();
    other.Terrain.ClassifyAll();
    other.Terrain.SetTerrainSet(&winterSet);
    other.Terrain.EndCliffProxyWait(false);
    other.Terrain.ClassifyAll();
    int fromWinter = 0;
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t z = 0; z < 8; ++z)
        if (TXCliffBlock* b = other.Block(x, z)) {
          const uint8_t variant = other.Data().GetCorners(x, z).CliffVariant;
          EXPECT_EQ(b, winter.FindBlock(b->IDString, variant, {0, 0, 0, 0})) << x << "," << z;
          EXPECT_NE(b, other.Cliffs.FindBlock(b->IDString, variant, {0, 0, 0, 0})) << x << "," << z;
          ++fromWinter;
        }
    EXPECT_GT(fromWinter, 0);
  }
  // A grid sized anew while cliffs wait forgets them, and the wait ends with it.
  TClassifyWorld resized;
  resized.Draw(1);
  resized.Terrain.WaitCliffProxiesForSeasonPass();
  resized.Terrain.ClassifyAll();
  resized.Terrain.SetSize(8, 8);
  resized.Terrain.EndCliffProxyWait(true);
  EXPECT_EQ(resized.Parent.GetCount(), 0);
  resized.Draw(1);
  resized.Terrain.ClassifyAll();
  EXPECT_NE(resized.Data().GetCliffProxy(0, 0), nullptr) << "placed at once";
}

// The ground queries' level bits follow a grid read without notices once its cells are told: by a
// pass over every cell, or by a batch of notices of the changed cell.
TEST_F(TerrainTest, GroundHeightsFollowAGridReadWithoutNoticesOnceItsCellsAreTold) {
  const float plain = Terrain.GetInterpolatedHeight(1.8f, -2.8f);
  TMemoryStream flat, raised;
  Terrain.SaveToStream(flat);
  SetLevels(5, 6, {0, 0, 0, 2});
  Data().WriteToStream(raised);
  for (bool pass : {true, false}) {
    // The terrain's own read counts the bits of the flat grid afresh.
    flat.SetPosition(0);
    Terrain.LoadFromStream(flat, false);
    ASSERT_NEAR(Terrain.GetInterpolatedHeight(1.8f, -2.8f), plain, 1e-5f);
    raised.SetPosition(0);
    Data().ReadFromStream(raised, false);
    if (pass) {
      Terrain.ClassifyAll();
    } else {
      TXTerrainData::TNoticeBatch batch(Data());
      Data().SetChanged(5, 6, 1);
    }
    EXPECT_NEAR(Terrain.GetInterpolatedHeight(1.8f, -2.8f), plain + 2, 1e-5f) << (pass ? "a pass" : "a batch");
  }
}

// ---- Map section ----------------------------------------------------------------------------------------

TEST_F(TerrainTest, TheSectionIsAFlagAndTheGridAndReadsBackToTheSameBytesAndProxies) {
  Data().SetHeight(2, 5, 1.25f);
  SetLevels(2, 2, {0, 1, 0, 1}, 0);
  Terrain.ClassifyAll();
  const std::string first = Section();
  TMemoryStream grid;
  Data().WriteToStream(grid);
  ASSERT_EQ(first.size(), grid.View().size() + 4) << "exactly 4 bytes before the grid";
  EXPECT_EQ(first.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(first.substr(4), grid.View());

  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TXTerrainSet set;
  set.AddEntry(&Tile, &cliffs);
  TKVRDummyCube parent;
  TXTerrain other;
  other.SetTerrainSet(&set);
  other.SetParentSceneObject(&parent);
  TMemoryStream in;
  in.WriteBuffer(first.data(), int64_t(first.size()));
  in.SetPosition(0);
  other.LoadFromStream(in, false);
  EXPECT_EQ(in.Position(), int64_t(first.size()));
  EXPECT_EQ(other.Width(), 8);
  EXPECT_EQ(other.Height(), 8);
  EXPECT_NE(other.GetTerrainData()->GetCliffProxy(2, 2), nullptr) << "classified after reading";
  EXPECT_NE(other.GetTerrainData()->GetWaterProxy(2, 2), nullptr);
  EXPECT_EQ(parent.GetCount(), 2);
  TMemoryStream again;
  other.SaveToStream(again);
  EXPECT_EQ(again.View(), first);
  // Reading again replaces the proxies instead of adding more.
  in.SetPosition(0);
  other.LoadFromStream(in, false);
  EXPECT_EQ(parent.GetCount(), 2);
}

TEST_F(TerrainTest, ADamagedSectionRaisesAndChangesNothing) {
  SetLevels(2, 2, {0, 1, 0, 1});
  Terrain.ClassifyAll();
  const std::string good = Section();
  struct TCase {
    const char* What;
    std::string Bytes;
  };
  std::string bordered = good;
  bordered[0] = 1;
  const TCase cases[] = {{"short grid", good.substr(0, good.size() - 1)},
                         {"no flag", good.substr(0, 3)},
                         {"borders without borders", bordered}};
  for (const TCase& c : cases) {
    TMemoryStream in;
    in.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    in.SetPosition(0);
    EXPECT_THROW(Terrain.LoadFromStream(in, false), EReadError) << c.What;
    EXPECT_EQ(in.Position(), 0) << c.What;
    EXPECT_EQ(Terrain.Width(), 8) << c.What;
    EXPECT_NE(Data().GetCliffProxy(2, 2), nullptr) << c.What;
    EXPECT_EQ(Parent.GetCount(), 1) << c.What;
  }
}

// ---- Brushes --------------------------------------------------------------------------------------------

TEST_F(TerrainTest, TheRaiseBrushAtRadiusZeroChangesOneVertexAndTouchesThreeByThreeCells) {
  Terrain.RaiseHeights(1, -2, false, 0, 2.0f);
  int changedVertices = 0;
  for (int32_t i = 0; i <= 8; ++i)
    for (int32_t j = 0; j <= 8; ++j)
      if (Data().GetHeight(i, j) != 0) {
        ++changedVertices;
        EXPECT_EQ(i, 5);
        EXPECT_EQ(j, 2);
        EXPECT_FLOAT_EQ(Data().GetHeight(i, j), 2.0f);
      }
  EXPECT_EQ(changedVertices, 1);
  // Centred (1, -2) is cell (5, 6); cells without proxies keep the mark.
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t z = 0; z < 8; ++z) {
      const bool touched = std::abs(x - 5) <= 1 && std::abs(z - 6) <= 1;
      EXPECT_EQ(Data().GetCorners(x, z).Changed, touched ? 1 : 0) << x << "," << z;
    }
  Terrain.LowerHeights(1, -2, false, 0, 2.0f);
  EXPECT_FLOAT_EQ(Data().GetHeight(5, 2), 0.0f);
}

TEST_F(TerrainTest, TheColourBrushPaintsTheCellAtTheHalfGridPointOfTheMapPoint) {
  // Map point (0.25, -0.25): half-grid point (8, 8), the corner shared by cells (4, 4) and around.
  Terrain.ColorBrush(1, 0, 0.25f, -0.25f, TVector4f{1, 0, 0, 0.5f}, 0, false, 1);
  const TVector4f c = Data().GetTileColor(4, 4);
  EXPECT_FLOAT_EQ(c.X, 1);
  EXPECT_FLOAT_EQ(c.Y, 0);
  EXPECT_FLOAT_EQ(c.W, 1) << "alpha is always 1";
  EXPECT_FLOAT_EQ(Data().GetTileColor(3, 3).Y, 1) << "the neighbour keeps white";
}

// ---- Queries --------------------------------------------------------------------------------------------

// The plane of the triangle P1 P2 P3 of cell (fx, fv), split along (fx + 1, fv + 1) - (fx, fv).
float ExpectedPlane(TXTerrainData& d, float x, float v) {
  const float fx = std::floor(x), fv = std::floor(v);
  auto h = [&](float wx, float wz) { return d.GetHeight(int32_t(wx) + d.Width() / 2, d.Height() / 2 - int32_t(wz)); };
  const float h00 = h(fx, fv), h11 = h(fx + 1, fv + 1);
  const float tx = x - fx, tv = v - fv;
  if (tv >= tx) return h00 + (h(fx, fv + 1) - h00) * tv + (h11 - h(fx, fv + 1)) * tx;
  return h00 + (h(fx + 1, fv) - h00) * tx + (h11 - h(fx + 1, fv)) * tv;
}

TEST_F(TerrainTest, GroundHeightsArePlanesOfTheDrawnTrianglesPlusTheNearestCornersLevel) {
  for (int32_t i = 0; i <= 8; ++i)
    for (int32_t j = 0; j <= 8; ++j) Data().SetHeight(i, j, float((i * 7 + j * 3) % 5) * 0.5f);
  const float points[][2] = {{0.3f, 0.6f}, {0.6f, 0.3f}, {-3.9f, 2.1f}, {2.5f, -1.0f}, {-1.0f, 3.0f}, {1.2f, -4.0f}};
  for (const auto& p : points) {
    const float x = p[0], v = p[1];
    EXPECT_NEAR(Terrain.GetInterpolatedHeight(x, -v), ExpectedPlane(Data(), x, v), 1e-5f) << x << "," << v;
    EXPECT_NEAR(Terrain.GetHeightAt(x, -v), ExpectedPlane(Data(), x, v), 1e-5f) << x << "," << v;
  }
  // Whole Z values read the same rows as their neighbours just beside them.
  EXPECT_NEAR(Terrain.GetInterpolatedHeight(1.3f, -2.0f), Terrain.GetInterpolatedHeight(1.3f, -2.0001f), 1e-3f);
  // The nearest corner's level: cell (5, 6) spans world X 1..2, Z 2..3; corner 3 at (2, 3).
  const float plain = Terrain.GetInterpolatedHeight(1.8f, -2.8f);
  SetLevels(5, 6, {0, 0, 0, 2});
  EXPECT_NEAR(Terrain.GetInterpolatedHeight(1.8f, -2.8f), plain + 2, 1e-5f);
  EXPECT_NEAR(Terrain.GetInterpolatedHeight(1.2f, -2.8f), ExpectedPlane(Data(), 1.2f, 2.8f), 1e-5f);
}

TEST_F(TerrainTest, TheMapsEdgeIsInsideAndBeyondItTheGroundIsZeroWithoutBorders) {
  for (int32_t j = 0; j <= 8; ++j) Data().SetHeight(8, j, 3.0f);
  EXPECT_FLOAT_EQ(Terrain.GetInterpolatedHeight(4.0f, -0.5f), 3.0f) << "x = Width * 0.5";
  EXPECT_FLOAT_EQ(Terrain.GetInterpolatedHeight(4.001f, -0.5f), 0.0f);
  EXPECT_FLOAT_EQ(Terrain.GetHeightAt(4.001f, -0.5f), 0.0f);
  EXPECT_FLOAT_EQ(Terrain.GetInterpolatedHeight(NAN, 0), 0.0f);
  TXTerrain empty;
  EXPECT_FLOAT_EQ(empty.GetInterpolatedHeight(0, 0), 0.0f);
  float lo, hi;
  empty.GetHeightRange({}, lo, hi);
  EXPECT_GT(lo, hi);
}

TEST_F(TerrainTest, RampsTakeTheCliffAwareHeightsAtTheTrianglesVertices) {
  // A ramp point below a flagged neighbour one level up: half-grid (8, 8) at level 0, (8, 10) at
  // level 1, both flagged.
  SetLevels(4, 4, {0, 0, 0, 0});
  SetLevels(4, 5, {1, 0, 0, 0});
  SetRamps(4, 4, {1, 0, 0, 0});
  SetRamps(4, 5, {1, 0, 0, 0});
  Terrain.GetHeightField()->PrepareSectors();
  ASSERT_TRUE(Terrain.GetHeightField()->IsRampPoint(8, 8));
  // Map point (0.2, -0.3): half-grid (8, 8), cell (4, 4).
  TAffineVector p1, p2, p3;
  Terrain.GetTriangleAt({0.2f, 0, 0.3f}, p1, p2, p3);
  TXHeightField& f = *Terrain.GetHeightField();
  for (const TAffineVector& p : {p1, p2, p3}) EXPECT_FLOAT_EQ(p.Y, f.GetCliffHeightAt(p.X, -p.Z));
  EXPECT_FLOAT_EQ(f.GetCliffHeightAt(0, 0), 0.5f) << "the ramp's half level at vertex (0, 0)";
  const float want = ExpectedPlane(Data(), 0.2f, 0.3f);
  EXPECT_NE(Terrain.GetInterpolatedHeight(0.2f, -0.3f), want);
  EXPECT_NEAR(Terrain.GetRampHeightAt(0.0f, 0.0f), 0.5f, 1e-6f);
}

TEST_F(TerrainTest, NormalsPointUpAndHeightRangesCoverTheSectorsUnderTheQuad) {
  Data().SetHeight(4, 4, 2.0f);
  TAffineVector n;
  Terrain.GetNormalAt(n, 0.25f, -0.75f);
  EXPECT_GT(n.Y, 0);
  Terrain.GetNormalAt(n, -0.75f, 0.25f);
  EXPECT_GT(n.Y, 0);
  Data().SetHeight(0, 0, -1.0f);
  float lo, hi;
  Terrain.GetHeightRange({TAffineVector{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, lo, hi);
  EXPECT_FLOAT_EQ(hi, 2.0f);
  EXPECT_FLOAT_EQ(lo, -1.0f) << "the touched sectors reach the map's corner";
  Terrain.GetHeightRange({TAffineVector{20, 0, 20}, {21, 0, 20}, {21, 0, 21}, {20, 0, 21}}, lo, hi);
  EXPECT_GT(lo, hi) << "no sector";
}

TEST_F(TerrainTest, AVerticalRayHitsWithinThePrecisionAndShortRaysReportNothing) {
  for (int32_t i = 0; i <= 8; ++i)
    for (int32_t j = 0; j <= 8; ++j) Data().SetHeight(i, j, 0.25f * float(i) + 0.1f * float(j));
  const float truth = Terrain.GetHeightAt(1.3f, -0.7f);
  for (const float precision : {0.1f, 0.01f, 0.0f, -1.0f}) {
    Terrain.RayCastPrecision = precision;
    TVector4f hit{};
    ASSERT_TRUE(Terrain.RayCastIntersect({1.3f, 50, -0.7f, 1}, {0, -1, 0, 0}, &hit, nullptr)) << precision;
    EXPECT_NEAR(hit.Y, truth, std::max(precision, 1e-3f)) << precision;
    EXPECT_FLOAT_EQ(hit.X, 1.3f);
  }
  Terrain.RayCastPrecision = 0.1f;
  TVector4f untouched{7, 7, 7, 7};
  EXPECT_FALSE(Terrain.RayCastIntersect({1, 50, 1, 1}, {0, -0.003f, 0, 0}, &untouched, nullptr));
  EXPECT_FLOAT_EQ(untouched.X, 7);
  EXPECT_TRUE(Terrain.RayCastIntersect({1, 50, 1, 1}, {0.03f, -1, 0.02f, 0}, nullptr, nullptr)) << "no point asked";
  // Upwards: the ray leaves the area and the point is put on its boundary.
  TVector4f out{};
  EXPECT_FALSE(Terrain.RayCastIntersect({1, 50, 1, 1}, {0.5f, 1, 0, 0}, &out, nullptr));
  EXPECT_TRUE(std::fabs(std::fabs(out.X) - 4) < 1e-3f || std::fabs(std::fabs(out.Z) - 4) < 1e-3f);
  EXPECT_FALSE(Terrain.RayCastIntersect({NAN, 50, 1, 1}, {0, -1, 0, 0}, &out, nullptr));
}

TEST_F(TerrainTest, TheWaterSamplerTakesTheHighestOfProxyAndFieldsOrTheDefault) {
  EXPECT_FLOAT_EQ(Terrain.GetWaterLevelAt(0.5f, 0.5f, -9, -0.5f), -9);
  SetLevels(4, 4, {0, 0, 0, 0}, 0);
  TXCornerRecord r = Data().GetCorners(4, 4);
  r.WaterLevel = 1;
  Data().SetCorners(4, 4, r);
  Terrain.ClassifyCell(4, 4);
  auto* proxy = dynamic_cast<TXWaterProxy*>(Data().GetWaterProxy(4, 4));
  ASSERT_NE(proxy, nullptr);
  const float proxyLevel = 1 + proxy->WaterOffset();
  EXPECT_FLOAT_EQ(Terrain.GetWaterLevelAt(0, 0.5f, -9, -0.5f), proxyLevel);
  // Two fields over the point: 2.0 and 5.0.
  Terrain.WaterFieldSurface = [](float x, float z, float& level) {
    bool any = false;
    for (const float surface : {2.0f, 5.0f})
      if (x > 0 && z > 0 && surface > level) level = surface, any = true;
    return any;
  };
  EXPECT_FLOAT_EQ(Terrain.GetWaterLevelAt(0.25f, 0.5f, -9, -0.5f), 5.25f);
  EXPECT_FLOAT_EQ(Terrain.SampleGroundOrWaterHeight(0, 0.5f, -9, -0.5f), 5.0f);
  EXPECT_FLOAT_EQ(Terrain.SampleGroundHeight(1, 0.5f, -9, -0.5f), 1.0f);
  EXPECT_FLOAT_EQ(Terrain.GetWaterLevelAt(0, -2.5f, -9, 2.5f), -9) << "neither proxy nor field";
  float level = 0;
  EXPECT_TRUE(Terrain.GetWaterLevel(0.5f, 0.5f, level));
  EXPECT_FLOAT_EQ(level, 5.0f);
}

TEST_F(TerrainTest, TheWorldRoleReadsTheGridAndThePlateauEditsIt) {
  Data().SetHeight(5, 3, 1.5f);
  const TXWorldTerrainSource& source = Terrain;
  EXPECT_FLOAT_EQ(source.GetHeight(1, -1), 1.5f);
  EXPECT_EQ(source.GetHeightFieldWidth(), 9);
  EXPECT_EQ(source.GetTerrainColumns(), 8);
  source.FlattenHeights(0, 0, 1, 4.0f);
  EXPECT_FLOAT_EQ(Data().GetHeight(4, 4), 4.0f);
  EXPECT_FLOAT_EQ(Data().GetHeight(5, 4), 4.0f);
  EXPECT_FLOAT_EQ(Data().GetHeight(5, 5), 0.0f) << "outside the circle";
  std::string names[4];
  source.GetTileBlockNames(0, 0, names);
  EXPECT_EQ(names[3], "grass");
  EXPECT_EQ(source.GetAngleTag(40), 0) << "no tag tables";
  Terrain.TagTables.AngleTag = [](float a) { return a > 30 ? 5 : 0; };
  EXPECT_EQ(source.GetAngleTag(40), 5);
}

TEST_F(TerrainTest, TheWorldRolesHeightsCarryTheCliffLevelsWhichThePlateauKeeps) {
  // Vertex (5, 3) of the grid is corner 0 of corner cell (5, 5), here on level 1.
  Data().SetHeight(5, 3, 1.5f);
  SetLevels(5, 5, {1, 1, 1, 1});
  SetLevels(4, 5, {0, 0, 1, 1});
  const TXWorldTerrainSource& source = Terrain;
  EXPECT_FLOAT_EQ(source.GetHeight(1, -1), 2.5f) << "the base height and one level";
  EXPECT_FLOAT_EQ(source.GetHeight(0, -1), 0.0f) << "the level of the vertex's own corner";
  // Flattening to the sampled ground height sets the base heights, the levels stay on top.
  source.FlattenHeights(1, -1, 1, source.GetHeight(1, -1));
  EXPECT_FLOAT_EQ(Data().GetHeight(5, 3), 1.5f);
  EXPECT_FLOAT_EQ(Data().GetHeight(4, 3), 1.5f);
  EXPECT_FLOAT_EQ(source.GetHeight(1, -1), 2.5f);
  // A ramp point (vertex (0, 0) below a flagged neighbour one level up) is half a level up as soon
  // as the cells are classified, before the field has drawn anything.
  SetLevels(4, 4, {0, 0, 0, 0});
  SetLevels(4, 3, {1, 0, 0, 0});
  SetRamps(4, 4, {1, 0, 0, 0});
  SetRamps(4, 3, {1, 0, 0, 0});
  Terrain.ClassifyAll();
  EXPECT_FLOAT_EQ(source.GetHeight(0, 0), 0.5f);
}

TEST_F(TerrainTest, TheWorldRolesRowReadersAnswerWhatItsOneByOneReadersDo) {
  for (int32_t r = 0; r <= 8; ++r)
    for (int32_t c = 0; c <= 8; ++c) Data().SetHeight(r, c, float((r * 7 + c * 3) % 5) * 0.25f);
  // Cliff levels, and a ramp point (vertex (0, 0) below a flagged neighbour one level up).
  SetLevels(5, 5, {1, 1, 1, 1});
  SetLevels(4, 5, {0, 0, 1, 1});
  SetLevels(4, 3, {1, 0, 0, 0});
  SetRamps(4, 4, {1, 0, 0, 0});
  SetRamps(4, 3, {1, 0, 0, 0});
  Terrain.ClassifyAll();
  // Tile code 0 is the set's one entry ("grass"), code 9 names no block.
  TXTileRecord tile = Data().GetTile(2, 3);
  tile.TileCodes[1] = 9;
  Data().SetTile(2, 3, tile);
  const TXWorldTerrainSource& source = Terrain;
  const int32_t hw = source.GetHeightFieldWidth() / 2, hh = source.GetHeightFieldHeight() / 2;
  auto expectRowsAsOneByOne = [&](const char* when) {
    bool ramp = false;
    for (int32_t y = hh + 1; y >= hh - 9; --y) {  // a row beyond each edge
      std::vector<float> row(12);
      source.GetHeightRow(-hw - 1, y, 12, row.data());
      for (int32_t k = 0; k < 12; ++k) {
        EXPECT_EQ(row[size_t(k)], source.GetHeight(k - hw - 1, y)) << when << ": " << k - hw - 1 << ", " << y;
        ramp |= y == 0 && k - hw - 1 == 0 && row[size_t(k)] == 0.5f;
      }
    }
    EXPECT_TRUE(ramp) << when << ": the ramp point is half a level up";
    // A row beyond each edge, and cells beyond the last column.
    for (int32_t r = -1; r <= source.GetTerrainRows(); ++r) {
      std::vector<int32_t> tags(4 * 10);
      source.GetTileTagRow(r, 10, tags.data());
      for (int32_t c = 0; c < 10; ++c) {
        std::string names[4];
        source.GetTileBlockNames(r, c, names);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(tags[size_t(4 * c + i)], source.GetTileTag(names[i])) << when;
      }
    }
  };
  Terrain.TagTables.TileTag = [](const std::string& name) { return name == "grass" ? 7 : name.empty() ? 3 : 1; };
  expectRowsAsOneByOne("before anything is drawn");
  std::vector<int32_t> tags(4 * 8);
  source.GetTileTagRow(3, 8, tags.data());
  EXPECT_EQ(tags[4 * 2 + 1], 3) << "the code that names no block";
  EXPECT_EQ(tags[4 * 2 + 0], 7);
  // With the height field's ramp cache the cached answers are read.
  auto* field = dynamic_cast<TXHeightField*>(Terrain.HeightField());
  ASSERT_NE(field, nullptr);
  field->PrepareSectors();
  expectRowsAsOneByOne("with the ramp cache");
  expectRowsAsOneByOne("with the ramp cache filled");
}

// The readers of several rows at once on a grid wider than high and taller than a band, with cliff
// levels, ramp points and tiles of several codes: every answer must be what the one-by-one readers
// give, whatever the rows' and columns' reach beyond the grid; nothing beyond the rows asked for
// is written.
TEST(TerrainRowBands, SeveralRowsAtOnceAnswerWhatTheOneByOneReadersGive) {
  test::TTerrainWorld world;
  TXTerrain& terrain = world.Terrain;
  terrain.SetSize(37, 21);
  TXTerrainData& data = world.Data();
  for (int32_t r = 0; r <= 37; ++r)
    for (int32_t c = 0; c <= 21; ++c) data.SetHeight(r, c, float((r * 7 + c * 3) % 5) * 0.25f + float(r) * 0.01f);
  for (int32_t x = 0; x < 37; ++x)
    for (int32_t z = 0; z < 21; ++z) {
      TXCornerRecord k = data.GetCorners(x, z);
      const int8_t level = int8_t((x / 5 + z / 4) % 3);
      for (int8_t& l : k.Levels) l = level;
      k.Ramps[0] = uint8_t((x + 2 * z) % 7 == 0);
      k.Changed = 1;
      data.SetCorners(x, z, k);
      TXTileRecord t = data.GetTile(x, z);
      for (int i = 0; i < 4; ++i) t.TileCodes[i] = uint8_t((x * 3 + z + i) % 4 == 0 ? 9 : 0);
      data.SetTile(x, z, t);
    }
  terrain.ClassifyAll();
  terrain.TagTables.TileTag = [](const std::string& name) { return name == "grass" ? 7 : name.empty() ? 3 : 1; };
  const TXWorldTerrainSource& source = terrain;
  const int32_t hw = source.GetHeightFieldWidth() / 2, hh = source.GetHeightFieldHeight() / 2;
  ASSERT_EQ(source.GetTerrainColumns(), 37);
  ASSERT_EQ(source.GetTerrainRows(), 21);
  struct TCase {
    const char* What;
    int32_t X0, Y, Rows, Count;  // tile rows start at terrain row Y
  };
  const TCase cases[] = {
      {"the whole grid", -hw, hh, 22, 38},
      {"one row", -hw + 3, hh - 4, 1, 9},
      {"a band and more, from beyond the first row", -hw - 2, hh + 3, 27, 42},
      {"rows beyond the last", -hw, -hh + 2, 6, 38},
      {"rows wholly beyond the grid", -hw, hh + 30, 18, 12},
      {"columns from beyond the left edge to beyond the right", -hw - 5, hh - 1, 19, 50},
      {"columns wholly beyond the right", hw + 2, hh, 3, 4},
      {"no rows", -hw, hh, 0, 5},
      {"no columns", -hw, hh, 4, 0},
  };
  auto expectBands = [&](const char* when) {
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(when) + ": " + t.What);
      const size_t rows = size_t(t.Rows), count = size_t(t.Count);
      constexpr float cUnwritten = -12345.0f;
      std::vector<float> heights(rows * count + 1, cUnwritten);
      source.GetHeightRows(t.X0, t.Y, t.Rows, t.Count, heights.data());
      for (size_t n = 0; n < rows; ++n)
        for (size_t k = 0; k < count; ++k)
          ASSERT_EQ(heights[n * count + k], source.GetHeight(t.X0 + int32_t(k), t.Y - int32_t(n))) << n << ", " << k;
      EXPECT_EQ(heights.back(), cUnwritten);
      // Tile rows from terrain row hh - Y on (so the cases reach beyond both edges as well).
      const int32_t first = hh - t.Y;
      constexpr int32_t cNoTag = -999;
      std::vector<int32_t> tags(4 * rows * count + 1, cNoTag);
      source.GetTileTagRows(first, t.Rows, t.Count, tags.data());
      for (size_t n = 0; n < rows; ++n)
        for (size_t k = 0; k < count; ++k) {
          std::string names[4];
          source.GetTileBlockNames(first + int32_t(n), int32_t(k), names);
          for (size_t i = 0; i < 4; ++i)
            ASSERT_EQ(tags[4 * (n * count + k) + i], source.GetTileTag(names[i])) << n << ", " << k << ", " << i;
        }
      EXPECT_EQ(tags.back(), cNoTag);
    }
  };
  expectBands("before anything is drawn");
  auto* field = dynamic_cast<TXHeightField*>(terrain.HeightField());
  ASSERT_NE(field, nullptr);
  field->PrepareSectors();
  expectBands("with the ramp cache");
}

TEST_F(TerrainTest, TheAngleStepsComeFromTheTagTables) {
  const TXWorldTerrainSource& source = Terrain;
  std::vector<float> steps = {1};
  EXPECT_TRUE(source.GetAngleTagSteps(steps)) << "without a table every angle has tag 0";
  EXPECT_TRUE(steps.empty());
  Terrain.TagTables.AngleTag = [](float a) { return a > 30 ? 5 : 0; };
  EXPECT_FALSE(source.GetAngleTagSteps(steps)) << "a table that names no steps";
  Terrain.TagTables.AngleSteps = [] { return std::vector<float>{30}; };
  EXPECT_TRUE(source.GetAngleTagSteps(steps));
  EXPECT_EQ(steps, std::vector<float>{30});
}

TEST_F(TerrainTest, TheMapRoleIsReachedFromTheRenderPartAndTellsChangedCellsInMapCoordinates) {
  TXTerrainPart* part = &Terrain;
  TXMapTerrainRole* role = dynamic_cast<TXMapTerrainRole*>(part);
  ASSERT_NE(role, nullptr);
  std::vector<std::pair<int32_t, int32_t>> told;
  role->SetHeightChanged([&](int32_t x, int32_t y) { told.emplace_back(x, y); });
  Terrain.RaiseHeights(1, -2, false, 0, 2.0f);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), std::make_pair(1, -2)) << "x first, then the map's second axis";
  role->SetHeightChanged(nullptr);
  told.clear();
  Terrain.LowerHeights(1, -2, false, 0, 2.0f);
  EXPECT_TRUE(told.empty());

  SetLevels(2, 2, {0, 1, 0, 1});
  Terrain.ClassifyAll();
  TMemoryStream out;
  role->WriteMapStream(out);
  EXPECT_EQ(std::string(out.View()), Section());
  role->SetMapSize(4, 6);
  EXPECT_EQ(Terrain.Width(), 4);
  EXPECT_EQ(Terrain.Height(), 6);
  EXPECT_EQ(Parent.GetCount(), 0);
  out.SetPosition(0);
  role->ReadMapStream(out, false);
  EXPECT_EQ(Terrain.Width(), 8);
  EXPECT_EQ(Parent.GetCount(), 1);
  role->SetSeason(3);
  EXPECT_EQ(Terrain.GetHeightField()->CoverSeason, 3);
  EXPECT_EQ(role->TerrainSet(), &Set);
}

// ---- Under the space partition ------------------------------------------------------------------

TEST(TerrainUnderPartition, ProxiesAreThePartitionsChildrenWhicheverOfTheTwoGoesFirst) {
  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TNamedTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  auto fill = [&](TXTerrain& terrain) {
    terrain.SetTerrainSet(&set);
    terrain.SetSize(8, 8);
    TXCornerRecord r = terrain.GetTerrainData()->GetCorners(2, 2);
    r.Levels[1] = r.Levels[3] = 1;
    r.WaterKind = 0;
    terrain.GetTerrainData()->SetCorners(2, 2, r);
    terrain.ClassifyAll();
  };
  {
    auto partition = std::make_unique<TXSpacePartition>();
    partition->SetSize(8, 8, 2, 2);
    TXTerrain terrain;
    terrain.SetParentSceneObject(partition.get());
    fill(terrain);
    EXPECT_EQ(partition->GetCount(), 2);
    EXPECT_EQ(terrain.GetTerrainData()->GetCliffProxy(2, 2)->Parent(), partition.get());
    // The partition (which owns the proxies) goes first: the terrain forgets them and places new
    // ones under the next parent.
    partition.reset();
    TKVRDummyCube other;
    terrain.SetParentSceneObject(&other);
    terrain.ClassifyAll();
    EXPECT_EQ(other.GetCount(), 2);
    EXPECT_EQ(terrain.GetTerrainData()->GetCliffProxy(2, 2)->Parent(), &other);
    terrain.SetSize(4, 4);
    EXPECT_EQ(other.GetCount(), 0);
  }
  {
    TXSpacePartition partition;
    partition.SetSize(8, 8, 2, 2);
    {
      TXTerrain terrain;
      terrain.SetParentSceneObject(&partition);
      fill(terrain);
      EXPECT_EQ(partition.GetCount(), 2);
    }
    EXPECT_EQ(partition.GetCount(), 0) << "the terrain takes its proxies along";
  }
}

TEST(TerrainUnderPartition, CliffsJoinTheTerrainsDistanceListAndWaterCellsTheManagersEntry) {
  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TNamedTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  TXSpacePartition partition;
  partition.SetSize(8, 8, 2, 2);
  TXWaterManager water;
  EXPECT_EQ(WaterService(), &water) << "the manager draws the partition's water";
  TXTerrain terrain;
  terrain.SetTerrainSet(&set);
  terrain.SetParentSceneObject(&partition);
  terrain.SetWaterManager(&water);
  terrain.SetSize(8, 8);
  TXTerrainData& d = *terrain.GetTerrainData();
  for (int32_t x : {2, 5}) {
    TXCornerRecord r = d.GetCorners(x, 2);
    r.Levels[1] = r.Levels[3] = 1;
    r.WaterKind = 0;
    d.SetCorners(x, 2, r);
  }
  terrain.ClassifyAll();

  TXSpaceChild* cliff = partition.SpaceChildOf(d.GetCliffProxy(2, 2));
  ASSERT_NE(cliff, nullptr);
  ASSERT_NE(cliff->ShaderLODList, nullptr);
  EXPECT_EQ(cliff->ShaderLODList->ShaderLODList(), &terrain.ShaderLODList());
  EXPECT_EQ(partition.SpaceChildOf(d.GetCliffProxy(5, 2))->ShaderLODList, cliff->ShaderLODList);
  EXPECT_EQ(partition.ShaderLODPool.GetCount(), 1);
  // Routed within the list's distance, a cliff is a member of the list's pool.
  ASSERT_GE(cliff->ShaderLODList->AddToColorPool(d.GetCliffProxy(2, 2), 100), 0);
  EXPECT_EQ(cliff->ShaderLODList->ColorPoolObjectsAt(100)->size(), 1u);
  EXPECT_LT(cliff->ShaderLODList->AddToColorPool(d.GetCliffProxy(2, 2), 61 * 61), 0);

  TXSpaceChild* cell = partition.SpaceChildOf(d.GetWaterProxy(2, 2));
  ASSERT_NE(cell, nullptr);
  TXRenderPoolItem* entry = cell->MeshPoolItem;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->SortID, 100);
  EXPECT_EQ(entry->Render, &TXSpacePartition::RenderWaterEntry);
  EXPECT_EQ(entry->RenderData, &partition);
  EXPECT_FLOAT_EQ(entry->MaxDist(), water.GetRenderDistance());
  EXPECT_EQ(entry->MinDist2(), 0);
  EXPECT_EQ(water.RenderPoolEntry(), entry);
  EXPECT_EQ(partition.SpaceChildOf(d.GetWaterProxy(5, 2))->MeshPoolItem, entry);

  // Proxies placed again after a height change are bound again. The rebuild frees the old cliff
  // proxy and its space child: its list is read first.
  TXRenderShaderLODList* const cliffList = cliff->ShaderLODList;
  d.SetHeight(3, 5, 2);
  TXCornerRecord r = d.GetCorners(2, 2);
  r.Changed = 1;
  d.SetCorners(2, 2, r);
  terrain.RebuildCellCliff(2, 2);
  ASSERT_NE(partition.SpaceChildOf(d.GetCliffProxy(2, 2)), nullptr);
  EXPECT_EQ(partition.SpaceChildOf(d.GetCliffProxy(2, 2))->ShaderLODList, cliffList);
  EXPECT_EQ(partition.SpaceChildOf(d.GetWaterProxy(2, 2))->MeshPoolItem, entry);
}

// A second classification of every cell (a season change) keeps each water proxy whose cell still
// has water, brought to the cell's level, and still a member of the manager's entry.
TEST(TerrainUnderPartition, ClassifyingAgainKeepsTheWaterProxiesOfCellsThatStillHaveWater) {
  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TTestTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  TXSpacePartition partition;
  partition.SetSize(8, 8, 2, 2);
  TXWaterManager water;
  TXTerrain terrain;
  terrain.SetTerrainSet(&set);
  terrain.SetParentSceneObject(&partition);
  terrain.SetWaterManager(&water);
  terrain.SetSize(8, 8);
  TXTerrainData& d = *terrain.GetTerrainData();
  auto setWater = [&](int32_t x, int32_t z, int32_t kind, int32_t level, bool cliff) {
    TXCornerRecord r = d.GetCorners(x, z);
    r.WaterKind = kind;
    r.WaterLevel = level;
    if (cliff) r.Levels[1] = r.Levels[3] = 1;
    d.SetCorners(x, z, r);
  };
  setWater(2, 2, 0, 0, true);
  setWater(5, 2, 0, 0, false);
  setWater(6, 6, 0, 0, false);
  terrain.ClassifyAll();
  TKVRBaseSceneObject* cliffWater = d.GetWaterProxy(2, 2);
  TKVRBaseSceneObject* lowered = d.GetWaterProxy(5, 2);
  ASSERT_NE(cliffWater, nullptr);
  ASSERT_NE(lowered, nullptr);
  ASSERT_NE(d.GetWaterProxy(6, 6), nullptr);
  TXRenderPoolItem* entry = partition.SpaceChildOf(cliffWater)->MeshPoolItem;
  const int32_t children = partition.GetCount();
  dynamic_cast<TXWaterProxy*>(cliffWater)->RayCastIntersected = true;  // sampled by a frame

  setWater(5, 2, 0, -1, false);
  setWater(6, 6, -1, 0, false);
  terrain.ClassifyAll();
  EXPECT_EQ(d.GetWaterProxy(2, 2), cliffWater);
  EXPECT_EQ(d.GetWaterProxy(5, 2), lowered);
  EXPECT_EQ(d.GetWaterProxy(6, 6), nullptr) << "a cell that lost its water loses its proxy";
  EXPECT_EQ(partition.GetCount(), children - 1);
  EXPECT_FLOAT_EQ(lowered->Position()->AsVector().Y, -1);
  EXPECT_FLOAT_EQ(lowered->Position()->AsVector().X, 5 - 4);
  for (TKVRBaseSceneObject* proxy : {cliffWater, lowered}) {
    ASSERT_NE(partition.SpaceChildOf(proxy), nullptr);
    EXPECT_EQ(partition.SpaceChildOf(proxy)->MeshPoolItem, entry);
    EXPECT_FALSE(dynamic_cast<TXWaterProxy*>(proxy)->RayCastIntersected);
  }
  ASSERT_NE(d.GetCliffProxy(2, 2), nullptr);
  EXPECT_EQ(d.GetCliffProxy(2, 2)->Parent(), &partition);
}

// A terrain's proxies all leave the partition at once when it is sized again (as a map loaded over
// another frees them). What stays is what a partition that never had them holds, child for child:
// the scene children in their order, the space children and their table, the sector lists, the
// never-culled list and the pools; proxies placed afterwards stand as in a partition that had no
// others before. A proxy freed by itself leaves the same kind of consistent lists.
TEST(TerrainUnderPartition, FreeingEveryProxyAtOnceLeavesThePartitionAsIfItHadNoneBefore) {
  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TTestTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  TXWaterManager water;
  // Cliff and water cells in several sectors, one cell with water alone.
  const std::vector<std::array<int32_t, 3>> cells = {{1, 1, 1}, {2, 2, 1}, {5, 2, 1}, {6, 6, 1}, {3, 5, 0}, {7, 0, 1}};
  struct TWorld {
    TXSpacePartition Partition;
    TXTerrain Terrain;
    std::vector<TKVRDummyCube*> Others;
  };
  auto make = [&](TWorld& w) {
    w.Partition.SetSize(8, 8, 2, 2);
    w.Terrain.SetTerrainSet(&set);
    w.Terrain.SetParentSceneObject(&w.Partition);
    w.Terrain.SetWaterManager(&water);
    w.Terrain.SetSize(8, 8);
  };
  auto addOther = [](TWorld& w, float x, float z) {
    auto* cube = w.Partition.AddNewChild<TKVRDummyCube>();
    cube->Position()->SetPoint(x, 0, z);
    w.Others.push_back(cube);
  };
  auto classify = [&](TWorld& w) {
    TXTerrainData& d = *w.Terrain.GetTerrainData();
    for (const auto& [x, z, cliff] : cells) {
      TXCornerRecord r = d.GetCorners(x, z);
      if (cliff) r.Levels[1] = r.Levels[3] = 1;
      r.WaterKind = 0;
      r.Changed = 1;
      d.SetCorners(x, z, r);
    }
    // Two cliff cells with a raised corner draw deformed blocks, which count their clients.
    d.SetHeight(5, 6, 0.5f);
    d.SetHeight(1, 7, 0.5f);
    w.Terrain.ClassifyAll();
  };
  // Every list of the partition, naming children by their place and class; a space child that
  // is not its child's, or a sector entry of no child, shows as "?".
  auto describe = [&](const TWorld& w) {
    const TXSpacePartition& p = w.Partition;
    std::map<const TXSpaceChild*, int> place;
    std::string out = "children";
    EXPECT_EQ(p.SpaceChildren().size(), size_t(p.GetCount()));
    for (int i = 0; i < p.GetCount(); ++i) {
      const TKVRBaseSceneObject* child = p.GetChild(i);
      const TXSpaceChild* space = p.SpaceChildOf(child);
      const bool own = space && size_t(i) < p.SpaceChildren().size() && p.SpaceChildren()[size_t(i)] == space &&
                       space->SceneObject() == child;
      place[space] = i;
      const TVector4f& at = child->Position()->AsVector();
      out += " " + std::string(child->ClassName()) + "@" + std::to_string(int(at.X)) + "," + std::to_string(int(at.Y)) +
             "," + std::to_string(int(at.Z)) + (own ? "" : "?");
      if (space && space->ShaderLODList)
        out += space->ShaderLODList->ShaderLODList() == &w.Terrain.ShaderLODList() ? "+lod" : "+lod?";
      if (space && space->MeshPoolItem) out += space->MeshPoolItem->RenderData == &p ? "+water" : "+water?";
    }
    auto name = [&](const TXSpaceChild* c) { return place.count(c) ? std::to_string(place[c]) : std::string("?"); };
    for (int32_t r = 0; r < p.Rows(); ++r)
      for (int32_t c = 0; c < p.Columns(); ++c) {
        out += " | sector";
        for (const TXSpaceChild* child : p.GetSector(c, r)->Children()) out += " " + name(child);
      }
    out += " | never culled";
    for (const TXSpaceChild* child : p.NeverCulled()) out += " " + name(child);
    return out;
  };
  // The cliff blocks the proxies draw, shared by both partitions' terrains.
  std::set<TXCliffBlock*> used;
  auto clients = [&] {
    int32_t n = 0;
    for (TXCliffBlock* block : used) n += block->CountOfClients;
    return n;
  };

  // Others before and after the proxies, then the terrain sized again: only the others stay.
  TWorld loaded;
  make(loaded);
  addOther(loaded, -3, -3);
  addOther(loaded, 2, 1);
  classify(loaded);
  addOther(loaded, 1, -2);
  addOther(loaded, -2, 3);
  for (const auto& [x, z, cliff] : cells)
    if (TKVRProxyObject* proxy = loaded.Terrain.GetTerrainData()->GetCliffProxy(x, z))
      used.insert(dynamic_cast<TXCliffBlock*>(proxy->MasterObject()));
  used.erase(nullptr);
  const int32_t held = clients();
  ASSERT_GT(held, 0);
  ASSERT_EQ(loaded.Partition.GetCount(), 4 + 11);
  loaded.Terrain.SetSize(8, 8);
  EXPECT_EQ(loaded.Terrain.GetTerrainData()->ProxyCount(), 0);
  EXPECT_EQ(clients(), 0);
  ASSERT_EQ(loaded.Partition.GetCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(loaded.Partition.GetChild(i), loaded.Others[size_t(i)]);

  TWorld fresh;
  make(fresh);
  for (TKVRDummyCube* cube : loaded.Others) addOther(fresh, cube->Position()->X(), cube->Position()->Z());
  EXPECT_EQ(describe(loaded), describe(fresh));

  // The cells classified again place their proxies as into the partition that never had any (the
  // partition keeps its distance list and water entry for them).
  classify(loaded);
  classify(fresh);
  EXPECT_EQ(describe(loaded), describe(fresh));
  for (TWorld* w : {&loaded, &fresh}) {
    EXPECT_EQ(w->Partition.ShaderLODPool.GetCount(), 1);
    EXPECT_EQ(w->Partition.MeshPool.GetCount(), 1);
  }
  EXPECT_EQ(clients(), 2 * held);

  // A cell's cliff and water proxies freed alone (the cell made flat and dry) leave both lists
  // alike again.
  for (TWorld* w : {&loaded, &fresh}) {
    TXTerrainData& d = *w->Terrain.GetTerrainData();
    TXCornerRecord r = d.GetCorners(2, 2);
    r.WaterKind = -1;
    r.Changed = 1;
    d.SetCorners(2, 2, r);
    w->Terrain.SetCellCliff(2, 2, "");
    EXPECT_EQ(d.GetCliffProxy(2, 2), nullptr);
    EXPECT_EQ(d.GetWaterProxy(2, 2), nullptr);
    EXPECT_EQ(w->Partition.GetCount(), 4 + 9);
  }
  EXPECT_EQ(describe(loaded), describe(fresh));
  EXPECT_EQ(describe(loaded).find('?'), std::string::npos) << describe(loaded);
  // Freed with the terrain, the proxies leave only the others.
  loaded.Terrain.SetSize(0, 0);
  EXPECT_EQ(loaded.Partition.GetCount(), 4);
  EXPECT_EQ(describe(loaded).find('?'), std::string::npos) << describe(loaded);
}


// A map load reads the terrain grid while the cliffs wait for the season pass, and that pass does
// the read's own pass too. Against the two passes run one after the other (the read's pass called
// at once): every cell's Changed byte and proxies, the cliff blocks, their clients and the deformed
// copies made, the parent's children in order and the cells told; with a season set and without,
// over a grid reset first and over one still holding the proxies of an earlier pass, and with the
// water asked for before the season set comes. Layout 6 puts the seam partner (3, 3) under water
// and draws the seam's first cell again at (4, 3): the partner starts a seam with it, and (4, 3),
// named by that seam and by its own, takes a block in between that the pass frees again.
TEST(TerrainClassifyAll, AReadWhoseCliffsWaitLeavesItsPassToTheSeasonPass) {
  enum TEnd { eSeason, eNoSet, eWaterAsked };
  auto draw = [](TClassifyWorld& w, int layout) {
    w.Draw(layout == 6 ? 1 : layout);
    if (layout == 6) {
      TXCornerRecord partner = w.Data().GetCorners(3, 3);
      const TXCornerRecord next = w.Data().GetCorners(2, 3);
      partner.WaterKind = 0;
      partner.WaterLevel = 1;
      w.Data().SetCorners(3, 3, partner);
      w.Data().SetCorners(4, 3, next);
    }
    // Raised corners, so that the cliffs take deformed blocks.
    for (int32_t v = 0; v < 9; ++v) w.Data().SetHeight(v, 8 - v, 0.25f * float(v)), w.Data().SetHeight(v, 4, 0.5f);
  };
  auto blocks = [](TXCliffBlockSet& set) {
    std::string out;
    for (int slot = 0; slot < cCliffPatternCount; ++slot)
      for (int variant = 0; variant < set.Count(slot); ++variant)
        if (int n = set.DeformedCount(slot, variant)) out += " " + std::to_string(slot) + "/" + std::to_string(variant) + ":" + std::to_string(n);
    return out;
  };
  for (int layout : {1, 2, 6})
    for (bool reset : {true, false})
      for (TEnd end : {eSeason, eNoSet, eWaterAsked}) {
        SCOPED_TRACE("layout " + std::to_string(layout) + (reset ? ", reset" : ", over proxies") + ", end " +
                     std::to_string(int(end)));
        TClassifyWorld twice, once;
        TXCliffBlockSet winter[2]{TXCliffBlockSet{&twice.Blocks}, TXCliffBlockSet{&once.Blocks}};
        TXTerrainSet winterSet[2];
        // The water of the last cell, and of the seam partner (3, 3) in layout 6.
        float level[2][2] = {{0, 0}, {0, 0}};
        bool wet[2][2] = {{false, false}, {false, false}};
        float ground[2] = {0, 0};
        int w = 0;
        for (TClassifyWorld* world : {&twice, &once}) {
          winterSet[w].AddEntry(&world->Tile, &winter[w]);
          draw(*world, layout);
          TMemoryStream stream;
          world->Terrain.SaveToStream(stream);
          // An earlier map's proxies.
          world->Terrain.ClassifyAll();
          if (reset) world->Terrain.SetSize(8, 8);
          world->Told.clear();
          world->Terrain.WaitCliffProxiesForSeasonPass();
          stream.SetPosition(0);
          world->Terrain.LoadFromStream(stream, false);
          // The read's pass at once, as a read without the wait runs it.
          if (world == &twice) world->Terrain.ClassifyAll();
          ground[w] = world->Terrain.GetInterpolatedHeight(-0.7f, 0.6f);
          if (end == eWaterAsked) {
            wet[w][0] = world->Terrain.GetWaterLevel(3.5f, 3.5f, level[w][0]);
            wet[w][1] = world->Terrain.GetWaterLevel(-0.5f, -0.5f, level[w][1]);
          }
          if (end == eNoSet) {
            world->Terrain.EndCliffProxyWait(true);
          } else {
            world->Terrain.SetTerrainSet(&winterSet[w]);
            world->Terrain.EndCliffProxyWait(false);
            world->Terrain.ClassifyAll();
          }
          ++w;
        }
        EXPECT_EQ(once.State(), twice.State());
        EXPECT_EQ(blocks(once.Cliffs), blocks(twice.Cliffs));
        EXPECT_EQ(blocks(winter[1]), blocks(winter[0]));
        EXPECT_EQ(ground[1], ground[0]);
        for (int k = 0; k < 2; ++k) {
          EXPECT_EQ(wet[1][k], wet[0][k]) << k;
          EXPECT_EQ(level[1][k], level[0][k]) << k;
        }
        if (end == eWaterAsked) EXPECT_TRUE(wet[0][0] && (layout != 6 || wet[0][1]));
        int cliffs = 0;
        for (int32_t x = 0; x < 8; ++x)
          for (int32_t z = 0; z < 8; ++z) cliffs += once.Data().GetCliffProxy(x, z) != nullptr;
        EXPECT_GT(cliffs, 0);
      }
}

}  // namespace
