// Render pools: one frame of 5,000 objects sorted into 3 distance bands and 4 materials (after the
// first frame the refill allocates nothing; the counter "allocs" tells whether a list grew).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "models/XRenderPool.h"
#include "models/XShaderLOD.h"

using namespace kvr;

namespace {

constexpr int kObjects = 5000;
constexpr int kMaterials = 4;

void BM_PoolFrame(benchmark::State& state) {
  TXShaderLODList list;
  const float bands[4] = {0, 40, 120, 400};
  for (int b = 0; b < 3; ++b) {
    TXShaderLOD* lod = list.Add();
    lod->ShaderID = b;
    lod->ShaderIDIM = 10 + b;
    lod->SetMinDist(bands[b]);
    lod->SetMaxDist(bands[b + 1]);
    lod->SetMinDistIM(bands[b]);
    lod->SetMaxDistIM(bands[b + 1]);
    lod->MatDisableInIMMode = b == 2;
  }
  list.UpdateRange();
  TXRenderShaderLODPoolCollection pools;
  std::vector<TXRenderShaderLODList*> bound;
  for (int m = 0; m < kMaterials; ++m)
    bound.push_back(pools.GetOrAddList(&list, reinterpret_cast<TKVRLibMaterial*>(uintptr_t(0x1000 + 16 * m)), m,
                                       nullptr, nullptr, nullptr, nullptr));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0, 390);
  std::vector<float> d2(kObjects);
  for (float& d : d2) {
    const float v = dist(rng);
    d = v * v;
  }
  auto frame = [&] {
    pools.ColorShaderPools.ResetObjects();
    pools.ShadowShaderPools.ResetObjects();
    for (int i = 0; i < kObjects; ++i) {
      TObject* object = reinterpret_cast<TObject*>(uintptr_t(0x100000 + 16 * i));
      TXRenderShaderLODList* l = bound[i % kMaterials];
      benchmark::DoNotOptimize(l->AddToColorPool(object, d2[i]));
      benchmark::DoNotOptimize(l->AddToShadowPool(object, d2[i]));
    }
  };
  auto capacities = [&] {
    size_t sum = 0;
    for (TXShaderPoolCollection* c : {&pools.ColorShaderPools, &pools.ShadowShaderPools})
      for (int s = 0; s < c->GetCount(); ++s)
        for (int r = 0; r < c->GetItem(s)->RenderPools.GetCount(); ++r)
          sum += c->GetItem(s)->RenderPools.GetItem(r)->Objects.capacity();
    return sum;
  };
  frame();
  const size_t grown = capacities();
  for (auto _ : state) frame();
  state.counters["allocs"] = capacities() == grown ? 0 : 1;
}
BENCHMARK(BM_PoolFrame);

}  // namespace
