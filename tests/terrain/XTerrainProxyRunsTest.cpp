/*
 * Plays one list of sizings, sets, drops, takes and clears on a terrain grid and, in step with it,
 * on a plain map from cell to proxy. After each step the proxy count and the whole grid are
 * compared with the model, so a wrong count or a leftover reference shows up at the step that
 * caused it. The model owns the proxy objects and the grid gets raw pointers to them. A take or
 * clear on the grid has to be followed by Taken(), or the model would still expect the old
 * references.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/scene/KVRCustomObjects.h"
#include "terrain/XTerrainData.h"

using namespace kvr;

namespace {

// The grid's proxy references against a plain model of them, through sizings that shrink, grow and
// come back to an earlier size while proxies are held, and cells on both sides of every 64th cell
// (where the grid counts its references run by run).
class TProxyModel {
public:
  explicit TProxyModel(TXTerrainData& data) : FData(data) {}

  // Sizing is expected to drop all references, for a larger grid as well as a smaller one, so both
  // maps are emptied whatever the new size is.
  void Resize(int32_t width, int32_t height) {
    FData.Resize(width, height);
    FCliffs.clear();
    FWaters.clear();
  }
  // Cells by index (row-major, as the grid keeps them); a proxy of each kind made per call.
  void Set(const std::vector<int32_t>& cells, bool cliff) {
    for (int32_t cell : cells) {
      // Height() is the length of a row here: in the 20 by 9 grid cell 64 is row 7, column 1. The
      // grid must have cells, since a height of 0 would divide by zero.
      const int32_t row = cell / FData.Height(), col = cell % FData.Height();
      if (cliff) {
        FCliffObjects.push_back(std::make_unique<TKVRProxyObject>());
        FData.SetCliffProxy(row, col, FCliffObjects.back().get());
        FCliffs[cell] = FCliffObjects.back().get();
      } else {
        FWaterObjects.push_back(std::make_unique<TKVRBaseSceneObject>());
        FData.SetWaterProxy(row, col, FWaterObjects.back().get());
        // Setting a cell again replaces its entry, so the repeated 1022 in the steps leaves one
        // reference, to the newer object.
        FWaters[cell] = FWaterObjects.back().get();
      }
    }
  }
  void Drop(const std::vector<int32_t>& cells, bool cliff) {
    for (int32_t cell : cells) {
      const int32_t row = cell / FData.Height(), col = cell % FData.Height();
      if (cliff) {
        // Writing null gives up the grid's reference; the object itself lives on in the model.
        FData.SetCliffProxy(row, col, nullptr);
        FCliffs.erase(cell);
      } else {
        FData.SetWaterProxy(row, col, nullptr);
        FWaters.erase(cell);
      }
    }
  }
  // What TakeProxies must hand over: each kind last cell first.
  std::pair<std::vector<TKVRProxyObject*>, std::vector<TKVRBaseSceneObject*>> Expected() const {
    std::pair<std::vector<TKVRProxyObject*>, std::vector<TKVRBaseSceneObject*>> out;
    // The maps are sorted by cell, so walking them backwards gives the order whatever the order of
    // setting: waters set on 65, 100, 126 and then on 63, 179 come out as 179, 126, 100, 65, 63.
    for (auto it = FCliffs.rbegin(); it != FCliffs.rend(); ++it) out.first.push_back(it->second);
    for (auto it = FWaters.rbegin(); it != FWaters.rend(); ++it) out.second.push_back(it->second);
    return out;
  }
  // Every cell of the grid as the model holds it.
  void ExpectCells(const std::string& what) const {
    // References are counted, not cells: cell 63 with both a cliff and a water counts twice.
    EXPECT_EQ(FData.ProxyCount(), int64_t(FCliffs.size() + FWaters.size())) << what;
    for (int32_t row = 0; row < FData.Width(); ++row)
      for (int32_t col = 0; col < FData.Height(); ++col) {
        const int32_t cell = row * FData.Height() + col;
        const auto c = FCliffs.find(cell);
        const auto w = FWaters.find(cell);
        // A failed ASSERT leaves this method but not the test, so the later steps still run.
        ASSERT_EQ(FData.GetCliffProxy(row, col), c == FCliffs.end() ? nullptr : c->second) << what << ": " << cell;
        ASSERT_EQ(FData.GetWaterProxy(row, col), w == FWaters.end() ? nullptr : w->second) << what << ": " << cell;
      }
  }
  void Taken() {
    FCliffs.clear();
    FWaters.clear();
  }

private:
  TXTerrainData& FData;
  std::map<int32_t, TKVRProxyObject*> FCliffs;
  std::map<int32_t, TKVRBaseSceneObject*> FWaters;
  // Objects are kept until the model ends, even when dropped or replaced. No new proxy can then
  // get the address of an earlier one, and a stale pointer in the grid cannot pass for the
  // expected one.
  std::vector<std::unique_ptr<TKVRProxyObject>> FCliffObjects;
  std::vector<std::unique_ptr<TKVRBaseSceneObject>> FWaterObjects;
};

TEST(TerrainProxyRuns, TakingAndSizingMatchAPlainModelAcrossRunsAndSizes) {
  enum TStepKind { Resize, Cliffs, Waters, DropCliffs, DropWaters, Take, Clear };
  struct TStep {
    const char* What;
    TStepKind Kind;
    // The sizes are read by Resize steps alone, and Cells by those that set or drop.
    int32_t Width = 0, Height = 0;
    std::vector<int32_t> Cells = {};
  };
  // The 180 cells of the 20 by 9 grid fall into runs 0 to 63, 64 to 127 and a short one, 128 to
  // 179. The 33 by 31 grid ends at cell 1022. The order matters, as each step starts from what the
  // last one left: cell 130 is still held when the grid shrinks to 20 cells, and has to be empty
  // once the first size is back.
  const std::vector<TStep> steps = {
      {"a grid of three runs", Resize, 20, 9},
      {"cliffs about the runs' edges", Cliffs, 0, 0, {0, 62, 63, 64, 127, 128, 179}},
      {"waters in the middle run only", Waters, 0, 0, {65, 100, 126}},
      {"waters on cliff cells", Waters, 0, 0, {63, 179}},
      {"taken", Take},
      {"waters in the last run only", Waters, 0, 0, {130, 178}},
      {"some dropped again", DropWaters, 0, 0, {178}},
      {"a smaller grid while proxies are held", Resize, 5, 4},
      {"its cells", Waters, 0, 0, {0, 19}},
      {"back to the first size: nothing of the earlier proxies", Resize, 20, 9},
      {"cells of the earlier ones", Waters, 0, 0, {130, 100}},
      {"cliffs set and dropped", Cliffs, 0, 0, {1, 2, 70}},
      {"dropped", DropCliffs, 0, 0, {2, 70}},
      {"taken", Take},
      {"a larger grid (the arrays grow) while proxies are held", Cliffs, 0, 0, {5, 150}},
      {"grown", Resize, 33, 31},
      {"cells past the first size", Waters, 0, 0, {180, 640, 992, 1022, 1022}},
      {"cliffs past it", Cliffs, 0, 0, {1022, 3}},
      {"cleared", Clear},
      {"after clearing", Waters, 0, 0, {1, 999}},
      {"taken", Take},
      {"an empty grid", Resize, 0, 0},
      {"the first size again", Resize, 20, 9},
      {"a last proxy", Cliffs, 0, 0, {179}},
      {"taken", Take},
  };
  TXTerrainData data;
  TProxyModel model(data);
  for (const TStep& s : steps) {
    switch (s.Kind) {
      case Resize: model.Resize(s.Width, s.Height); break;
      case Cliffs: model.Set(s.Cells, true); break;
      case Waters: model.Set(s.Cells, false); break;
      case DropCliffs: model.Drop(s.Cells, true); break;
      case DropWaters: model.Drop(s.Cells, false); break;
      case Take: {
        const auto expected = model.Expected();
        std::vector<TKVRProxyObject*> cliffs;
        std::vector<TKVRBaseSceneObject*> waters;
        data.TakeProxies(cliffs, waters);
        EXPECT_EQ(cliffs, expected.first) << s.What;
        EXPECT_EQ(waters, expected.second) << s.What;
        model.Taken();
        break;
      }
      case Clear:
        data.ClearProxies();
        model.Taken();
        break;
    }
    model.ExpectCells(s.What);
  }
}

}  // namespace
