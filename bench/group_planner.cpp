// The group move planner: PlanMove of a 40-member group (5 rows of 8) across a 512 x 512 world grid
// (256 x 256 units) with fixed random obstacles, measured alternately in the same run against the
// grid path search alone (TXPath::FindPath of the group's path object between the same cells). The
// "ratio" counter is the plan's time over the search's; the target is at most 3. "allocs_per_plan"
// counts the heap allocations of the measured plans (a replaced operator new); the target is 0 after
// the first plan. The label is a digest of every member's planned points, markers and current index
// over all plans of the run: a change that must leave the plans as they are keeps it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "bench/BenchProject.h"
#include "bench/CountingNew.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

constexpr int32_t kCells = 512;
constexpr int32_t kRows = 5, kColumns = 8;
const TAffineVector kStart{-100, 0, -90}, kTarget{100, 0, 90};

struct TPlannerBench {
  TXWorld World{kCells, kCells};
  bench::TBenchProject Project{kCells / 2, 0.02, 1};
  TXPlayers Players;
  TKVRBaseSceneObject Scene;
  TXProperties Class;
  TXGroup* Group;

  TPlannerBench() {
    Project.World = &World;
    Players.SetProject(&Project);
    TXPlayer* player = Players.AddPlayer();
    SetRandSeed(7);
    // Walls of 2 x 12 cells, about one cell in seventy blocked, none near the start or the target.
    for (int i = 0; i < kCells * kCells / 1600; ++i) {
      const int32_t row = int32_t(Random() * (kCells - 12)), column = int32_t(Random() * (kCells - 2));
      const TAffineVector at = World.CellToWorld(row, column);
      if (PlanarDistance(at, kStart) < 12 || PlanarDistance(at, kTarget) < 12) continue;
      for (int32_t r = row; r < row + 12; ++r)
        for (int32_t c = column; c < column + 2; ++c) World.SetCellCode(r, c, 100);
    }
    Class.MainProperty()->Enabled = true;
    Class.MainProperty()->BaseName = "Knight";
    Group = static_cast<TXGroups&>(player->Groups()).Add();
    Group->SetMinX(1);
    Group->SetMinY(1);
    Group->DesignTime = false;
    for (int32_t i = 0; i < kRows * kColumns; ++i) {
      auto* o = Scene.AddNewChild<TXGameObject>();
      o->SetPlayer(player);
      o->InitFromProperties(&Class, kStart);
      player->RegisterGameObject(o);
      Group->AddGameObject(o);
    }
    Group->GameObjectsGrid().Rebuild(gfLine, kColumns);
    const TXGameObjectsGrid& grid = Group->GameObjectsGrid();
    for (TXGameObject* m : Group->Members()) {
      const int32_t slot = grid.GetGameObjectPosition(m);
      m->SetPositionDirect({kStart.X - float(GridSlotRow(slot)), 0, kStart.Z + float(GridSlotColumn(slot)) - 3.5f});
    }
  }
  ~TPlannerBench() {
    Players.Clear();
    Scene.DeleteChildren();
  }

  void Plan() {
    Group->Direction = {1, 0, 0};
    Group->PlanMove(kTarget);
  }
  // FNV-1a over the members' plans, added to `digest`.
  void Digest(uint64_t& digest) const {
    const auto mix = [&digest](const void* data, size_t size) {
      const auto* b = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < size; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
    };
    for (TXGameObject* m : Group->Members()) {
      const TXTrackPoint* tp = m->TrackPoint();
      const int32_t count = tp->GetPointCount(), current = tp->GetCurrentPointIndex();
      mix(&count, sizeof count);
      mix(&current, sizeof current);
      for (int32_t i = 0; i < count; ++i) {
        const TXTrackPointPointInfo* point = tp->GetPoint(i);
        mix(&point->Position, sizeof point->Position);
        mix(&point->CollectingIndex, sizeof point->CollectingIndex);
      }
    }
  }
  // The search alone between the cells the plan searches between.
  bool Search() {
    TXPath& path = Group->CollisionInterface().Path();
    path.StartCell = World.WorldToCell(Group->CentralPosition);
    const TXCellPoint end = World.WorldToCell(kTarget);
    path.EndColumn = end.X;
    path.EndRow = end.Y;
    return path.FindPath();
  }
};

void BM_PlanMoveAgainstThePathSearch(benchmark::State& state) {
  TPlannerBench bench;
  bench.Plan();  // the first plan makes the planning lists and the members' controllers
  uint64_t digest = 14695981039346656037ull;
  bench.Digest(digest);
  if (!bench.Group->FindPath || bench.Group->DirectPath) state.SkipWithError("the plan found no searched path");
  double plans = 0, searches = 0;
  long allocations = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const long before = bench::gAllocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    bench.Plan();
    const auto t1 = std::chrono::steady_clock::now();
    allocations += bench::gAllocations.load() - before;
    state.PauseTiming();
    bench.Digest(digest);
    const auto s0 = std::chrono::steady_clock::now();
    found += bench.Search();
    const auto s1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    plans += std::chrono::duration<double>(t1 - t0).count();
    searches += std::chrono::duration<double>(s1 - s0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  benchmark::DoNotOptimize(found);
  const double n = double(state.iterations());
  state.counters["ratio"] = searches > 0 ? plans / searches : 0;
  state.counters["search_ms"] = n > 0 ? searches * 1000 / n : 0;
  state.counters["allocs_per_plan"] = n > 0 ? double(allocations) / n : 0;
  char label[32];
  std::snprintf(label, sizeof label, "digest %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
  state.counters["points"] = double(bench.Group->Members()[0]->TrackPoint()->GetPointCount());
}
BENCHMARK(BM_PlanMoveAgainstThePathSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
