// The partition's circle query against a scan of every child: 20,000 objects on a 512 x 512 map in
// sectors of 4, circles of radius 10 at random points, measured alternately in the same run. The
// scan makes the query's own test (visible, ground rectangle meets the circle) on every child. The
// "ratio" counter is the scan's time over the query's; the target is at least 20.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/game/XMath.h"
#include "core/rtl/RtlRandom.h"
#include "world/partition/XSpacePartition.h"

namespace {

using namespace kvr;

constexpr int kObjects = 20000;
constexpr float kMap = 512;
constexpr float kRadius = 10;

struct TField {
  TXSpacePartition Partition;
  std::vector<TAffineVector> Centres;
  TField() {
    Partition.SetSize(kMap, kMap, 4, 4);
    SetRandSeed(46);
    for (int i = 0; i < kObjects; ++i) {
      auto* o = Partition.AddNewChild<TKVRBaseSceneObject>();
      o->Position()->SetPoint(float(Random() * (kMap - 2) - (kMap - 2) / 2), 0,
                              float(Random() * (kMap - 2) - (kMap - 2) / 2));
    }
    for (int i = 0; i < 64; ++i)
      Centres.push_back({float(Random() * kMap - kMap / 2), 0, float(Random() * kMap - kMap / 2)});
  }
  ~TField() { Partition.DeleteChildren(); }
  size_t Scan(const TAffineVector& AAt, TXSpacePartition::TXObjectList& AList) {
    for (TXSpaceChild* child : Partition.SpaceChildren()) {
      if (!child->SceneObject()->GetVisible()) continue;
      const TXGroundRect r = TXSpacePartition::GroundRectOf(*child);
      if (RectCircleOverlap(TFloatRect{r.MinX, r.MinZ, r.MaxX, r.MaxZ}, AAt.X, AAt.Z, kRadius))
        AList.push_back(child->SceneObject());
    }
    return AList.size();
  }
};

void BM_ObjectsInRadiusAgainstScan(benchmark::State& state) {
  TField field;
  TXSpacePartition::TXObjectList list;
  double query = 0, scan = 0;
  size_t found = 0, scanned = 0, pass = 0;
  for (auto _ : state) {
    const TAffineVector& at = field.Centres[pass++ % field.Centres.size()];
    list.clear();
    const auto t0 = std::chrono::steady_clock::now();
    field.Partition.GetObjectsInRadius(&list, at.X, at.Z, kRadius);
    const auto t1 = std::chrono::steady_clock::now();
    found += list.size();
    state.PauseTiming();
    list.clear();
    const auto s0 = std::chrono::steady_clock::now();
    scanned += field.Scan(at, list);
    const auto s1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    query += std::chrono::duration<double>(t1 - t0).count();
    scan += std::chrono::duration<double>(s1 - s0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (found != scanned) state.SkipWithError("the query and the scan found different objects");
  state.counters["ratio"] = query > 0 ? scan / query : 0;
  state.counters["scan_us"] = state.iterations() ? scan * 1e6 / double(state.iterations()) : 0;
  state.counters["found"] = state.iterations() ? double(found) / double(state.iterations()) : 0;
}
BENCHMARK(BM_ObjectsInRadiusAgainstScan)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(640);

}  // namespace
