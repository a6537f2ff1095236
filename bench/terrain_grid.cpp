// The terrain grid on the largest map size (1024 x 1024 cells): the terrain stream read and written
// as whole blocks, the bounds query after one height change (the sector cache rebuilds one or two
// sectors), and a three-level raise with its ring fixing in a flat area.
#include <benchmark/benchmark.h>

#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "terrain/XTerrainData.h"

using namespace kvr;

namespace {

TXTerrainData& BigMap() {
  static TXTerrainData map;
  if (map.Width() == 0) {
    map.Resize(1024, 1024);
    for (int32_t r = 0; r <= 1024; ++r)
      for (int32_t c = 0; c <= 1024; ++c) map.SetHeight(r, c, float((r * 7 + c * 3) % 17) * 0.25f);
  }
  return map;
}

void BM_TerrainStreamWrite(benchmark::State& state) {
  TXTerrainData& d = BigMap();
  for (auto _ : state) {
    TMemoryStream s;
    d.WriteToStream(s);
    benchmark::DoNotOptimize(s.Size());
  }
}
BENCHMARK(BM_TerrainStreamWrite)->Unit(benchmark::kMillisecond);

void BM_TerrainStreamRead(benchmark::State& state) {
  TMemoryStream s;
  BigMap().WriteToStream(s);
  TXTerrainData d;
  for (auto _ : state) {
    s.SetPosition(0);
    d.ReadFromStream(s, false);
    benchmark::DoNotOptimize(d.Width());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.Size());
}
BENCHMARK(BM_TerrainStreamRead)->Unit(benchmark::kMillisecond);

void BM_BoundsAfterOneHeightChange(benchmark::State& state) {
  TXTerrainData& d = BigMap();
  d.GetMaxHeight();
  float h = 0;
  for (auto _ : state) {
    d.SetHeight(515, 300, h += 0.001f);
    benchmark::DoNotOptimize(d.GetMaxHeight());
  }
}
BENCHMARK(BM_BoundsAfterOneHeightChange)->Unit(benchmark::kMicrosecond);

void BM_RaiseLevelThreeSteps(benchmark::State& state) {
  TXTerrainData d;
  d.Resize(256, 256);
  SetRandSeed(1);
  TXTerrainEditOp op;
  op.X = 256;
  op.Y = 256;
  op.Kind = 1;
  for (auto _ : state) {
    op.Value = 3;
    d.RaiseLevelTo(op);
    op.Value = 0;
    d.RaiseLevelTo(op);
  }
}
BENCHMARK(BM_RaiseLevelThreeSteps)->Unit(benchmark::kMicrosecond);

}  // namespace
