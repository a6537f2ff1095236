// Grid path search on octile grid maps (the folder named by KVR_GRID_MAPS): the two-sided search
// of TXPath.FindPath against a plain binary-heap A* with the same cell test, per map and mask size;
// the main thread's longest wait for the grid lock while the worker searches; and the time from
// queueing 100 requests to their delivery.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GridMaps.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"

using namespace kvr;
using namespace kvrbench;

namespace {

using TClock = std::chrono::steady_clock;

double Micros(TClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }


// Interface is given the addresses of World and Mask, so it is declared after them and destroyed
// before them.
struct TMapWorld {
  TXWorld World;
  TXCollisionMask Mask;
  TXCollisionInterface Interface;
  std::vector<TXCellPoint> Area;  // the largest connected area for the interface
  // World takes rows before columns, as SetCellCode(r, c) does, while TXCellPoint holds the column
  // in X and the row in Y. Mixing them up goes unnoticed on square maps.
  TMapWorld(const TGridMap& map, int32_t side) : World(map.Height, map.Width), Mask(side, side) {
    // Cells past the end of a short row count as blocked; the length is tested first, so the row
    // is never indexed beyond its end. Blocked cells get code 2 and the others keep the code the
    // world starts with.
    for (int32_t r = 0; r < map.Height; ++r)
      for (int32_t c = 0; c < map.Width; ++c)
        if (c >= int32_t(map.Rows[size_t(r)].size()) || Blocked(map.Rows[size_t(r)][size_t(c)]))
          World.SetCellCode(r, c, 2);
    for (int32_t r = 0; r < side; ++r)
      for (int32_t c = 0; c < side; ++c) Mask.SetItem(r, c, 1);
    Interface.SetWorld(&World);
    Interface.SetMask(&Mask);
    // Priority 1 lies between code 2 of the blocked cells and code 0, which LockWait paints on
    // open ones. These options decide what TestMaskAtCell accepts, for both searches and for
    // FindArea, so they must be set before FindArea runs.
    Interface.SetPriority(1);
    Interface.Options = coTest;
    Interface.TestTypeOption = cttoPriority;
    Interface.TestPriorityOption = ctpoGreater;
    FindArea();
  }
  // Flood fill over the cells where the whole mask passes the test, with the same eight steps as
  // TPlainAStar. Two cells of one area are therefore joined by a path, and a diagonal step needs
  // only its target cell to pass.
  void FindArea() {
    const int32_t w = World.Width(), h = World.Height();
    // Indexed row by row as r * w + c; -1 marks a cell not yet reached or one that fails the test.
    std::vector<int32_t> label(size_t(w * h), -1);
    int32_t best = -1, bestSize = 0, next = 0;
    for (int32_t start = 0; start < w * h; ++start) {
      if (label[size_t(start)] >= 0 || !Interface.TestMaskAtCell(start % w, start / w)) continue;
      int32_t size = 0;
      std::deque<int32_t> open{start};
      // A cell is labelled when it is queued, not when it is taken out, so it enters the queue
      // once and is counted once in size.
      label[size_t(start)] = next;
      while (!open.empty()) {
        const int32_t i = open.front();
        open.pop_front();
        ++size;
        for (int32_t dr = -1; dr <= 1; ++dr)
          for (int32_t dc = -1; dc <= 1; ++dc) {
            const int32_t r = i / w + dr, c = i % w + dc;
            if (r < 0 || c < 0 || r >= h || c >= w || label[size_t(r * w + c)] >= 0) continue;
            if (!Interface.TestMaskAtCell(c, r)) continue;
            label[size_t(r * w + c)] = next;
            open.push_back(r * w + c);
          }
      }
      // The strict comparison keeps the first of several areas of equal size, so the choice is the
      // same on every run.
      if (size > bestSize) {
        bestSize = size;
        best = next;
      }
      ++next;
    }
    for (int32_t i = 0; i < w * h; ++i)
      if (label[size_t(i)] == best) Area.push_back({i % w, i / w});
  }
};

// Plain A*: 8 neighbours, step cost 1, Chebyshev estimate, closed set, the interface's cell test.
class TPlainAStar {
 public:
  // Returns the number of steps from s to e, or -1 when e cannot be reached. The start cell itself
  // is not tested, and s equal to e gives 0.
  int32_t Search(const TXCollisionInterface& intf, int32_t w, int32_t h, TXCellPoint s, TXCellPoint e) {
    const size_t n = size_t(w) * size_t(h);
    // The arrays are refilled only when the cell count changes. Otherwise an entry is valid only
    // if its stamp equals FRun, which spares clearing them for each search; FRun is raised before
    // use, so fresh zeros do not match the first run.
    if (FCost.size() != n) {
      FCost.assign(n, 0);
      FStamp.assign(n, 0);
      FClosed.assign(n, 0);
    }
    ++FRun;
    // For a cell at (2, 3) and an end at (7, 5) this gives max(5, 2) = 5. It never exceeds the
    // true number of steps and changes by at most 1 per step, so a cell's cost is final when it is
    // first closed.
    auto heuristic = [&](int32_t i) { return std::max(std::abs(i % w - e.X), std::abs(i / w - e.Y)); };
    using TEntry = std::pair<int32_t, int32_t>;  // (f, index)
    // std::greater turns the heap into a smallest-first queue; entries with equal f come out by
    // the lower cell index.
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> open;
    const int32_t si = s.Y * w + s.X, ei = e.Y * w + e.X;
    FStamp[size_t(si)] = FRun;
    FCost[size_t(si)] = 0;
    open.push({heuristic(si), si});
    while (!open.empty()) {
      const int32_t i = open.top().second;
      open.pop();
      // A cell whose cost improves is pushed again and its older entry stays in the heap. The
      // cheapest entry comes out first and closes the cell; the later ones are dropped here.
      if (FClosed[size_t(i)] == FRun) continue;
      FClosed[size_t(i)] = FRun;
      // The end is accepted when it is taken from the heap, not when it is first seen, because
      // only then is its cost final.
      if (i == ei) return FCost[size_t(i)];
      const int32_t g = FCost[size_t(i)] + 1;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
          const int32_t r = i / w + dr, c = i % w + dc;
          if ((!dr && !dc) || r < 0 || c < 0 || r >= h || c >= w) continue;
          const int32_t j = r * w + c;
          // The cell test comes after this check, so it runs only where the cost would improve.
          // Cells that fail it get no stamp and are tested again from each neighbour that reaches
          // them.
          if (FClosed[size_t(j)] == FRun || (FStamp[size_t(j)] == FRun && FCost[size_t(j)] <= g)) continue;
          if (!intf.TestMaskAtCell(c, r)) continue;
          FStamp[size_t(j)] = FRun;
          FCost[size_t(j)] = g;
          open.push({g + heuristic(j), j});
        }
    }
    return -1;
  }

 private:
  std::vector<int32_t> FCost;
  std::vector<uint32_t> FStamp, FClosed;
  uint32_t FRun = 0;
};

// The fixed seed gives the same pairs for the same area on every run. An area of fewer than two
// cells yields an empty list, since the loop could never find two different ends.
std::vector<std::pair<TXCellPoint, TXCellPoint>> Queries(const std::vector<TXCellPoint>& area, int32_t count) {
  std::mt19937 rng(20261217);
  std::vector<std::pair<TXCellPoint, TXCellPoint>> q;
  while (int32_t(q.size()) < count && area.size() > 1) {
    const TXCellPoint s = area[rng() % area.size()], e = area[rng() % area.size()];
    if (!(s == e)) q.push_back({s, e});
  }
  return q;
}

// Nearest rank on a sorted copy: for 100 values and p = 0.95 the index is int(94.05 + 0.5) = 94,
// the 95th smallest. With p = 1 it is the maximum, and an empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Each pair is timed three times, the two searches taking turns, and the smallest time of each is
// kept to damp disturbances. A ratio below 1 means FindPath was faster.
void PathVersusAStar(benchmark::State& state, const TGridMap& map, int32_t side) {
  TMapWorld mw(map, side);
  const auto queries = Queries(mw.Area, 100);
  TPlainAStar astar;
  TXPath& path = mw.Interface.Path();
  std::vector<double> ratios, pathUs, astarUs;
  int32_t mismatches = 0;
  for (auto _ : state) {
    for (const auto& [s, e] : queries) {
      double best[2] = {1e30, 1e30};
      bool found = false;
      int32_t cost = -1;
      for (int32_t rep = 0; rep < 3; ++rep) {
        // The ends are set before the clock starts, so only FindPath itself is timed.
        path.StartCell = s;
        path.EndColumn = e.X;
        path.EndRow = e.Y;
        auto t0 = TClock::now();
        found = path.FindPath();
        auto t1 = TClock::now();
        cost = astar.Search(mw.Interface, map.Width, map.Height, s, e);
        auto t2 = TClock::now();
        best[0] = std::min(best[0], Micros(t1 - t0));
        best[1] = std::min(best[1], Micros(t2 - t1));
      }
      // Only reachability is compared, not path length; found and cost come from the last
      // repetition.
      if (found != (cost >= 0)) ++mismatches;
      pathUs.push_back(best[0]);
      astarUs.push_back(best[1]);
      // The floor of 0.01 microseconds keeps a time of zero from dividing.
      ratios.push_back(best[0] / std::max(best[1], 0.01));
    }
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
  };
  state.counters["path_us"] = mean(pathUs);
  state.counters["astar_us"] = mean(astarUs);
  state.counters["ratio_median"] = Percentile(ratios, 0.5);
  state.counters["ratio_p95"] = Percentile(ratios, 0.95);
  state.counters["mismatches"] = mismatches;
  state.SetLabel(map.Name + " " + std::to_string(side) + "x" + std::to_string(side));
}

class TBenchClient : public TXPathClient {
 public:
  int32_t Status = 0;
  TClock::time_point Delivered{};
  int32_t GetPathStatus() const override { return Status; }
  void SetPathStatus(int32_t status) override { Status = status; }
  // The path itself is ignored; only the moment of delivery is kept, for DeliveryLatency.
  void ApplyPathResult(const TXPathResult&) override { Delivered = TClock::now(); }
  void SwitchToStateAndRun(const std::string&) override {}
};

// One client and one interface per request. The clients are held by pointer, so the GameObject
// addresses stay valid while the vector grows, and they are declared first so that they outlive
// the interfaces pointing at them.
struct TRequesters {
  std::vector<std::unique_ptr<TBenchClient>> Clients;
  std::vector<std::unique_ptr<TXCollisionInterface>> Interfaces;
  TRequesters(TMapWorld& mw, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      Clients.push_back(std::make_unique<TBenchClient>());
      Interfaces.push_back(std::make_unique<TXCollisionInterface>());
      Interfaces.back()->Assign(&mw.Interface);
      Interfaces.back()->GameObject = Clients.back().get();
    }
  }
  // Status 100 counts as pending. A fresh client has 0 and counts as done, so the waiting loops
  // make sense only after Enqueue; with no clients the answer is true.
  bool AllDone() const {
    return std::all_of(Clients.begin(), Clients.end(), [](const auto& c) { return c->Status != 100; });
  }
};

// The main thread paints a cell every 0.2 ms while the worker searches; the longest SetCellCode is
// its longest wait for the grid lock.
void LockWait(benchmark::State& state, const TGridMap& map) {
  TMapWorld mw(map, 1);
  TPathDataThread& thread = mw.World.PathThread();
  thread.SetSleepLength(0);
  thread.SetSleepStep(0);
  const auto queries = Queries(mw.Area, 200);
  TRequesters req(mw, int32_t(queries.size()));
  std::vector<double> waits;
  std::mt19937 rng(7);
  for (auto _ : state) {
    for (size_t i = 0; i < queries.size(); ++i)
      thread.Enqueue(req.Interfaces[i].get(), mw.World.CellPointToWorld(queries[i].first),
                     mw.World.CellPointToWorld(queries[i].second), true, 0, 0, 0, "", false);
    while (!req.AllDone()) {
      // With no queries AllDone is true at once, so an empty area never reaches this modulo.
      // Drawing from the area keeps the writes off the walls.
      const TXCellPoint p = mw.Area[rng() % mw.Area.size()];
      const auto t0 = TClock::now();
      mw.World.SetCellCode(p.Y, p.X, 0);
      // The time includes the write itself, so it is an upper bound for the wait.
      waits.push_back(Micros(TClock::now() - t0));
      thread.DeliverResults();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a few writes per frame
    }
  }
  state.counters["lock_wait_max_ms"] = Percentile(waits, 1.0) / 1000.0;
  state.counters["lock_wait_p99_ms"] = Percentile(waits, 0.99) / 1000.0;
  state.counters["writes"] = double(waits.size());
  state.SetLabel(map.Name);
}

// 100 requests queued at once, delivered as the main thread polls.
void DeliveryLatency(benchmark::State& state, const TGridMap& map) {
  TMapWorld mw(map, 1);
  TPathDataThread& thread = mw.World.PathThread();
  thread.SetSleepLength(0);
  const auto queries = Queries(mw.Area, 100);
  TRequesters req(mw, int32_t(queries.size()));
  std::vector<double> latencies;
  for (auto _ : state) {
    // One start time serves all requests, so a latency includes the queueing and the searches
    // served before it.
    const auto t0 = TClock::now();
    for (size_t i = 0; i < queries.size(); ++i)
      thread.Enqueue(req.Interfaces[i].get(), mw.World.CellPointToWorld(queries[i].first),
                     mw.World.CellPointToWorld(queries[i].second), true, 0, 0, 0, "", false);
    while (!req.AllDone()) {
      thread.DeliverResults();
      // Results are handed over only between sleeps, so a latency can include up to about one
      // sleep of waiting.
      std::this_thread::sleep_for(std::chrono::microseconds(500));  // the main thread's frame
    }
    for (const auto& c : req.Clients) latencies.push_back(Micros(c->Delivered - t0) / 1000.0);
  }
  state.counters["latency_median_ms"] = Percentile(latencies, 0.5);
  state.counters["latency_max_ms"] = Percentile(latencies, 1.0);
  state.SetLabel(map.Name);
}

// The benchmarks depend on the maps found at run time, so they are registered by this initializer
// before main. The lambdas refer to elements of Maps(), which must stay in place until the
// benchmarks have run.
const bool kRegistered = [] {
  const auto& maps = Maps();
  // Leaving early also keeps max_element below from being dereferenced on an empty list.
  if (maps.empty()) {
    benchmark::RegisterBenchmark("PathSearch/NoMaps", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      state.SkipWithError("KVR_GRID_MAPS does not name a folder of .map files; grid search not measured");
    });
    return true;
  }
  // Two benchmarks per map, with masks 1x1 and 3x3. One iteration is enough, as it already makes
  // 100 x 3 runs of each search.
  for (const TGridMap& map : maps)
    for (const int32_t side : {1, 3})
      benchmark::RegisterBenchmark(("PathSearch/" + map.Name + "/" + std::to_string(side)).c_str(),
                                   [&map, side](benchmark::State& s) { PathVersusAStar(s, map, side); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  // Of several maps with the same area, the first is taken.
  const TGridMap& largest = *std::max_element(maps.begin(), maps.end(), [](const auto& a, const auto& b) {
    return a.Width * a.Height < b.Width * b.Height;
  });
  benchmark::RegisterBenchmark("PathWorker/LockWait", [&largest](benchmark::State& s) { LockWait(s, largest); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PathWorker/DeliveryLatency",
                               [&largest](benchmark::State& s) { DeliveryLatency(s, largest); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
