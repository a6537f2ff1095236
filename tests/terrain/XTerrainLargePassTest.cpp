// A pass over every cell of a large terrain against every cell's turn taken in order, with seams,
// cliffs and water on both sides of the rows where a pass cut into row ranges would cut it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "tests/terrain/TerrainWorld.h"

using namespace kvr;

namespace {

// A width x height terrain under a plain parent with seams, cliffs and water on both sides of the
// given rows, whose State tells every cell's Changed byte and proxies, the parent's children in
// order, the built sectors and the cells told of changes.
struct TLargeWorld : test::TTerrainWorld {
  TLargeWorld(int32_t width, int32_t height) {
    Terrain.SetSize(width, height);
    Data().OnCellsChanged = [this](TXTerrainData*, const TXChangedCells& cells) {
      cells.ForEach([this](int32_t r, int32_t c) { Told.insert({r, c}); });
    };
    Data().OnCellChanged = [this](TXTerrainData*, int32_t r, int32_t c) { Told.insert({r, c}); };
  }
  void Set(int32_t x, int32_t z, std::array<int, 4> levels, std::array<int, 4> ramps, int water, int changed) {
    TXCornerRecord r = Data().GetCorners(x, z);
    for (int k = 0; k < 4; ++k) r.Levels[k] = int8_t(levels[size_t(k)]), r.Ramps[k] = uint8_t(ramps[size_t(k)]);
    r.WaterKind = int8_t(water);
    r.WaterLevel = int8_t(water >= 0 ? 1 : 0);
    r.Changed = uint8_t(changed);
    Data().SetCorners(x, z, r);
  }
  // Around row b: the row before and b itself.
  void DrawAcross(int32_t b) {
    const int32_t H = Data().Height();
    auto col = [H](int32_t z) { return z % H; };
    Set(b - 1, col(3), {1, 0, 0, 0}, {1, 0, 1, 0}, -1, 1);  // a seam whose partner in row b has its flags
    Set(b, col(3), {0, 0, 0, 0}, {1, 0, 1, 0}, -1, 0);
    Set(b - 1, col(9), {1, 0, 1, 0}, {1, 0, 1, 0}, -1, 0);  // a seam whose partner in row b is flat, dry, flagless
    Set(b - 1, col(15), {0, 1, 0, 1}, {0, 0, 0, 0}, -1, 2);  // cliffs on both sides
    Set(b, col(16), {1, 1, 0, 0}, {0, 0, 0, 0}, -1, 1);
    for (int32_t x = b - 1; x <= b; ++x)  // a pond across the border
      for (int32_t z = 20; z < 23; ++z) Set(x, col(z), {0, 0, 0, 0}, {0, 0, 0, 0}, 1, x == b ? 1 : 0);
    Set(b, col(27), {2, 3, 2, 3}, {0, 0, 0, 0}, 0, 1);  // a cliff in water
    Set(b, col(33), {0, 0, 0, 0}, {1, 1, 0, 0}, -1, 1);  // a flat, dry cell whose seam takes its raised partner
    Set(b + 1, col(33), {1, 1, 0, 0}, {1, 1, 0, 0}, -1, 0);
    Set(b - 1, H - 1, {0, 0, 1, 1}, {0, 0, 0, 0}, -1, 1);  // the rows' last cells
    Set(b, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 2, 0);
  }
  std::string State() {
    std::map<const TKVRBaseSceneObject*, std::string> label;
    std::string s;
    for (int32_t x = 0; x < Data().Width(); ++x)
      for (int32_t z = 0; z < Data().Height(); ++z) {
        const std::string at = std::to_string(x) + "," + std::to_string(z);
        s += std::to_string(Data().GetCorners(x, z).Changed);
        if (TKVRProxyObject* p = Data().GetCliffProxy(x, z)) {
          TXCliffBlock* b = Block(x, z);
          s += " cliff " + at + " " + (b ? b->IDString + "/" + std::to_string(b->CountOfClients) : "-") + "\n";
          label[p] = "cliff " + at;
        }
        if (TKVRBaseSceneObject* w = Data().GetWaterProxy(x, z)) s += " water " + at + "\n", label[w] = "water " + at;
      }
    s += "\nchildren";
    for (int i = 0; i < Parent.GetCount(); ++i) s += " " + label[Parent.GetChild(i)] + ";";
    s += "\nsectors ";
    for (int32_t r = 0; r < Data().SectorRows(); ++r)
      for (int32_t c = 0; c < Data().SectorCols(); ++c) s += Data().IsSectorBuilt(r, c) ? 'b' : '.';
    s += Data().BoundsValid() ? " bounds" : " no bounds";
    s += "\ntold " + std::to_string(Told.size());
    for (const auto& [r, c] : Told) s += " " + std::to_string(r) + "," + std::to_string(c);
    return s;
  }
  // Every cell's turn in order, each Changed byte set to 1 first, with the notices told at the end.
  void TakeTurns() {
    TXTerrainData::TNoticeBatch batch(Data());
    for (int32_t x = 0; x < Data().Width(); ++x)
      for (int32_t z = 0; z < Data().Height(); ++z)
        if (Data().GetCorners(x, z).Changed != 1) Data().SetChanged(x, z, 1);
    for (int32_t x = 0; x < Data().Width(); ++x)
      for (int32_t z = 0; z < Data().Height(); ++z) {
        Terrain.ClassifyCell(x, z);
        Terrain.RebuildCellCliff(x, z);
      }
  }
  std::set<std::pair<int32_t, int32_t>> Told;
};

struct TLargeCase {
  int32_t Width, Height;
  std::vector<int32_t> Borders;  // rows drawn across
};

// Grids cut in quarters on sector edges (256 x 256, the stress map's size) and off them
// (300 x 256), in thirds (256 x 200), and a narrow one cut every few rows (21 x 3000), each drawn
// across every cut; the pass runs once on the drawn grid and again on the proxies of the first
// (a season change).
TEST(TerrainLargePass, DoesWhatEveryCellsTurnInOrderDoesAcrossTheCuts) {
  const TLargeCase cases[] = {
      {256, 256, {64, 128, 192}}, {300, 256, {75, 150, 225}}, {256, 200, {85, 170}}, {21, 3000, {7, 14}}};
  for (const TLargeCase& c : cases)
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + (again ? ", second pass" : ""));
      TLargeWorld whole(c.Width, c.Height), turns(c.Width, c.Height);
      for (TLargeWorld* w : {&whole, &turns}) {
        for (int32_t b : c.Borders) w->DrawAcross(b);
        if (again) w->Terrain.ClassifyAll();
        w->Told.clear();
        // Every sector built, so that the pass's dropped sectors show.
        w->Data().GetMinHeight();
      }
      whole.Terrain.ClassifyAll();
      turns.TakeTurns();
      const std::string state = whole.State();
      EXPECT_EQ(state, turns.State());
      EXPECT_NE(state.find("cliff " + std::to_string(c.Borders.back()) + ","), std::string::npos)
          << "a cliff across the last cut";
      EXPECT_GT(whole.Told.size(), size_t(c.Width) * size_t(c.Height) / 2) << "the quiet cells are told too";
    }
}

// The ramp and level bits a read grid counts in its pass, all over the grid: a ramp read into the
// last rows of a grid gives the ground around it the heights the same ramp read into its first
// rows gives.
TEST(TerrainLargePass, ARampReadIntoTheLastRowsIsCountedAsOneInTheFirst) {
  // With a ramp, and a raised cell alone (the level bits without ramps on the map).
  for (bool ramp : {true, false}) {
    SCOPED_TRACE(ramp ? "ramp" : "raised cell");
    auto read = [ramp](int32_t x, std::vector<float>& heights) {
      TLargeWorld drawn(256, 256);
      // A ramp point below a flagged neighbour one level up.
      drawn.Set(x, 100, {0, 0, 0, 0}, {ramp ? 1 : 0, 0, 0, 0}, -1, 1);
      drawn.Set(x, 101, {1, 0, 0, 0}, {ramp ? 1 : 0, 0, 0, 0}, -1, 1);
      TMemoryStream section;
      drawn.Terrain.SaveToStream(section);
      TLargeWorld read(256, 256);
      section.SetPosition(0);
      read.Terrain.LoadFromStream(section, false);
      for (float dz : {-0.3f, 0.3f, 0.7f, 1.2f, 1.8f})
        for (float dx : {-0.2f, 0.2f, 0.7f}) {
          const float mx = float(x - 128) + dx, my = -(float(100 - 128) + dz);
          heights.push_back(read.Terrain.GetRampHeightAt(mx, my));
          heights.push_back(read.Terrain.GetInterpolatedHeight(mx, my));
        }
    };
    std::vector<float> first, last;
    read(10, first);
    read(240, last);
    EXPECT_EQ(first, last);
    EXPECT_NE(std::count(first.begin(), first.end(), 0.0f), std::ptrdiff_t(first.size())) << "the cell lifts the ground";
  }
}

}  // namespace
