// Ray casts on a 50,000-triangle mesh through an octree of depth 3 against a brute-force pass
// over every triangle, in the same run (the octree should be at least 20 times faster).
#include <benchmark/benchmark.h>

#include <limits>
#include <random>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "models/KVROctree.h"

using namespace kvr;

namespace {

// Casts the same fixed set of rays through the octree and through a plain loop over the triangles,
// and times sphere sweeps through the octree as well. TScene is built once from a fixed seed on
// the first call, outside the timed loops. Each benchmark starts at ray 0 and cycles through the
// set, so both ray casts answer the same queries.
constexpr int kTriangles = 50000;
constexpr int kRays = 64;

struct TScene {
  TAffineVectorList Mesh;
  TAffineVector Low{-50, -50, -50}, High{50, 50, 50};
  std::vector<TVector4f> Starts, Vectors;
  TOctree Tree;

  TScene() {
    std::mt19937 rng(12345);
    // Centres reach 49 and corners lie at most 0.6 from them, so every triangle stays within 49.6,
    // inside the box of 50 given to Build.
    std::uniform_real_distribution<float> pos(-49, 49), off(-0.6f, 0.6f), dir(-1, 1);
    for (int t = 0; t < kTriangles; ++t) {
      const TAffineVector c{pos(rng), pos(rng), pos(rng)};
      for (int i = 0; i < 3; ++i) Mesh.Add(TAffineVector{c.X + off(rng), c.Y + off(rng), c.Z + off(rng)});
    }
    for (int r = 0; r < kRays; ++r) {
      Starts.push_back({pos(rng), pos(rng), pos(rng), 1});
      // Directions keep their random length; W is 0 for a vector and 1 for the start points.
      Vectors.push_back({dir(rng), dir(rng), dir(rng), 0});
    }
    Tree.Build(Low, High, 3, Mesh);
  }
};

TScene& Scene() {
  static TScene scene;
  return scene;
}

void BM_OctreeRayCast(benchmark::State& state) {
  TScene& s = Scene();
  int r = 0;
  for (auto _ : state) {
    TVector4f point;
    benchmark::DoNotOptimize(s.Tree.RayCast(s.Starts[r], s.Vectors[r], &point));
    r = (r + 1) % kRays;
  }
}
BENCHMARK(BM_OctreeRayCast);

void BM_BruteForceRayCast(benchmark::State& state) {
  TScene& s = Scene();
  const TAffineVector* v = s.Mesh.List();
  int r = 0;
  for (auto _ : state) {
    // Stays infinite when the ray hits nothing.
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < s.Mesh.Count(); k += 3) {
      TVector4f hit;
      if (RayCastTriangleIntersect(s.Starts[r], s.Vectors[r], v[k], v[k + 1], v[k + 2], &hit)) {
        // Squared distances order the hits just as true ones do, without a square root.
        const double d = VectorDistance2(s.Starts[r], hit);
        if (d < best) best = d;
      }
    }
    benchmark::DoNotOptimize(best);
    r = (r + 1) % kRays;
  }
}
BENCHMARK(BM_BruteForceRayCast);

void BM_OctreeSphereSweep(benchmark::State& state) {
  TScene& s = Scene();
  int r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.Tree.SphereSweep(s.Starts[r], s.Vectors[r], 3, 0.5f));
    r = (r + 1) % kRays;
  }
}
BENCHMARK(BM_OctreeSphereSweep);

}  // namespace
