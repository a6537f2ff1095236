// One frame's routing and pool submission of 20,000 objects on a 512 x 512 map in sectors of 2,
// the view footprint covering about 5 % of the map; the pool events only count their members.
// Measured alternately in the same run against the same frame with culling mode 0, under which the
// render tree hands the whole map to the partition as its footprint. The "ratio" counter is the
// mode-0 time over the culled frame's; the target is a ratio of at least 10.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "core/rtl/RtlRandom.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "world/partition/XSpacePartition.h"

namespace {

using namespace kvr;

constexpr int kObjects = 20000;
constexpr float kMap = 512;

int64_t& Submitted() {
  static int64_t count = 0;
  return count;
}
void CountMembers(void*, TRenderContextInfo&, TXRenderPoolItem& AItem) { Submitted() += int64_t(AItem.Objects.size()); }

struct TScene {
  TXSpacePartition Partition;
  TRenderContextInfo Rci{};
  TXGroundQuad View{}, Whole{};
  TScene() {
    Partition.SetSize(kMap, kMap, 2, 2);
    // Eight pool items with different keys, as eight kinds of pooled models.
    std::vector<TXRenderPoolItem*> items;
    for (int k = 0; k < 8; ++k) {
      TXRenderPoolItem* item = Partition.MeshPool.GetOrAddItem(reinterpret_cast<const void*>(intptr_t(k + 1)), nullptr,
                                                               &CountMembers, nullptr, 0, 1e6f);
      item->SortID = k * 10;
      items.push_back(item);
    }
    SetRandSeed(46);
    for (int i = 0; i < kObjects; ++i) {
      auto* o = Partition.AddNewChild<TKVRBaseSceneObject>();
      o->Position()->SetPoint(float(Random() * (kMap - 2) - (kMap - 2) / 2), 0,
                              float(Random() * (kMap - 2) - (kMap - 2) / 2));
      TXSpaceChild* child = Partition.SpaceChildOf(o);
      child->UpdateSectors();
      child->MeshPoolItem = items[size_t(i) % items.size()];
    }
    // A footprint of about 5 % of the map: a trapezoid of the ground seen at an angle.
    const float h = kMap * std::sqrt(0.05f) / 2;
    View = {TAffineVector{-h * 0.7f, 0, h}, TAffineVector{h * 0.7f, 0, h}, TAffineVector{h * 1.3f, 0, -h},
            TAffineVector{-h * 1.3f, 0, -h}};
    const float w = kMap / 2;
    Whole = {TAffineVector{-w, 0, w}, TAffineVector{w, 0, w}, TAffineVector{w, 0, -w}, TAffineVector{-w, 0, -w}};
    Rci.Clear();
    Rci.CameraPosition = {0, 60, 90, 1};
  }
  ~TScene() { Partition.DeleteChildren(); }
  void Frame(uint8_t AMode) {
    Partition.CullingMode = AMode;
    Partition.ViewQuad = AMode == 1 ? View : Whole;
    Partition.DoRender(Rci, true, true);
  }
};

void BM_PartitionRenderAgainstNoCulling(benchmark::State& state) {
  TScene scene;
  double culled = 0, all = 0;
  int64_t culledObjects = 0;
  for (auto _ : state) {
    Submitted() = 0;
    const auto t0 = std::chrono::steady_clock::now();
    scene.Frame(1);
    const auto t1 = std::chrono::steady_clock::now();
    culledObjects += Submitted();
    state.PauseTiming();
    const auto a0 = std::chrono::steady_clock::now();
    scene.Frame(0);
    const auto a1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    culled += std::chrono::duration<double>(t1 - t0).count();
    all += std::chrono::duration<double>(a1 - a0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = culled > 0 ? all / culled : 0;
  state.counters["mode0_ms"] = state.iterations() ? all * 1000 / double(state.iterations()) : 0;
  state.counters["objects_drawn"] = state.iterations() ? double(culledObjects) / double(state.iterations()) : 0;
}
BENCHMARK(BM_PartitionRenderAgainstNoCulling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
