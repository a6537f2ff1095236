// The terrain object's ground queries on a 512 x 512 map of uneven heights: 10 million
// GetInterpolatedHeight at random points against a plain bilinear lookup of the same height array
// in the same run (the target: at most 4 times the lookup), and 100,000 ray casts from camera-like
// positions (above the map, looking down at 30 to 60 degrees), whose median time per ray is
// reported as the counter "median_ray_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/rtl/RtlRandom.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"

using namespace kvr;

namespace {

constexpr int32_t cSide = 512;
constexpr int cPoints = 10'000'000;
constexpr int cRays = 100'000;

struct TMap {
  TXTerrain Terrain;
  std::vector<float> Heights;  // (cSide + 1)^2, vertex rows along X
  std::vector<float> Xs, Ys;
  TMap() {
    Terrain.SetSize(cSide, cSide);
    TXTerrainData& d = *Terrain.GetTerrainData();
    Heights.resize(size_t(cSide + 1) * size_t(cSide + 1));
    for (int32_t i = 0; i <= cSide; ++i)
      for (int32_t j = 0; j <= cSide; ++j) {
        const float h = float((i * 7 + j * 13) % 23) * 0.2f + std::sin(float(i) * 0.05f) * 3;
        d.SetHeight(i, j, h);
        Heights[size_t(i) * size_t(cSide + 1) + size_t(j)] = h;
      }
    Terrain.ClassifyAll();
    SetRandSeed(5);
    Xs.resize(cPoints);
    Ys.resize(cPoints);
    for (int n = 0; n < cPoints; ++n) {
      Xs[size_t(n)] = float(Random() - 0.5) * cSide;
      Ys[size_t(n)] = float(Random() - 0.5) * cSide;
    }
  }
  // The bilinear height of map point (x, y) from the same array.
  float Bilinear(float x, float y) const {
    const float u = x + cSide / 2, v = y + cSide / 2;
    const int32_t i = std::clamp(int32_t(u), 0, cSide - 1), j = std::clamp(int32_t(v), 0, cSide - 1);
    const float fu = u - float(i), fv = v - float(j);
    const float* row0 = &Heights[size_t(i) * size_t(cSide + 1) + size_t(j)];
    const float* row1 = row0 + (cSide + 1);
    return (row0[0] * (1 - fv) + row0[1] * fv) * (1 - fu) + (row1[0] * (1 - fv) + row1[1] * fv) * fu;
  }
};

TMap& Map() {
  static TMap map;
  return map;
}

// Both lookups over the same points, in alternating blocks of a million so that both see the
// same machine load; the counter "ratio" is the terrain's time over the lookup's.
void BM_InterpolatedHeightAgainstBilinear(benchmark::State& state) {
  TMap& m = Map();
  const TXWorldTerrainSource& source = m.Terrain;
  constexpr int cBlock = 1'000'000;
  double terrain = 0, lookup = 0;
  for (auto _ : state) {
    for (int b = 0; b < cPoints; b += cBlock) {
      float sum = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (int n = b; n < b + cBlock; ++n) sum += source.GetInterpolatedHeight(m.Xs[size_t(n)], m.Ys[size_t(n)]);
      const auto t1 = std::chrono::steady_clock::now();
      for (int n = b; n < b + cBlock; ++n) sum += m.Bilinear(m.Xs[size_t(n)], m.Ys[size_t(n)]);
      const auto t2 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(sum);
      terrain += std::chrono::duration<double>(t1 - t0).count();
      lookup += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  state.counters["terrain_ns"] = terrain * 1e9 / double(state.iterations()) / cPoints;
  state.counters["bilinear_ns"] = lookup * 1e9 / double(state.iterations()) / cPoints;
  state.counters["ratio"] = terrain / lookup;
}
BENCHMARK(BM_InterpolatedHeightAgainstBilinear)->Unit(benchmark::kMillisecond);

void BM_RayCastFromCamera(benchmark::State& state) {
  TMap& m = Map();
  SetRandSeed(9);
  std::vector<TVector4f> starts(cRays), vectors(cRays);
  for (int n = 0; n < cRays; ++n) {
    const float a = float(Random() * 2 * M_PI), pitch = float((30 + Random() * 30) * M_PI / 180);
    starts[size_t(n)] = {float(Random() - 0.5) * cSide * 0.8f, 40, float(Random() - 0.5) * cSide * 0.8f, 1};
    vectors[size_t(n)] = {std::cos(a) * std::cos(pitch), -std::sin(pitch), std::sin(a) * std::cos(pitch), 0};
  }
  std::vector<double> times(cRays);
  int hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (int n = 0; n < cRays; ++n) {
      TVector4f hit{};
      const auto t0 = std::chrono::steady_clock::now();
      hits += m.Terrain.RayCastIntersect(starts[size_t(n)], vectors[size_t(n)], &hit, nullptr);
      times[size_t(n)] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  std::nth_element(times.begin(), times.begin() + cRays / 2, times.end());
  state.counters["median_ray_us"] = times[size_t(cRays / 2)];
  state.counters["hits"] = hits;
}
BENCHMARK(BM_RayCastFromCamera)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
