// The zone graph on octile grid maps (the folder named by KVR_GRID_MAPS): Build against a plain
// breadth-first labelling of the same free cells, Update of a 32 x 32 rectangle against Build, and
// the group planner for 200 objects against one grid search per object.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "GridMaps.h"
#include "render/scene/KVRScene.h"
#include "world/graphs/XTopology.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

using namespace kvr;
using namespace kvrbench;

namespace {

using TClock = std::chrono::steady_clock;
double Millis(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The world of a map: its obstacles block every priority the zone graph uses. The zone graph and
// the world grid map points to the same cells only when both sides are multiples of four, so for
// the planner, which gets world points, the sides are made so with blocked rows and columns.
std::unique_ptr<TXWorld> MapWorld(const TGridMap& map, bool padded = false) {
  const int32_t height = padded ? (map.Height + 3) / 4 * 4 : map.Height;
  const int32_t width = padded ? (map.Width + 3) / 4 * 4 : map.Width;
  auto world = std::make_unique<TXWorld>(height, width);
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      if (r >= map.Height || c >= int32_t(map.Rows[size_t(r)].size()) || Blocked(map.Rows[size_t(r)][size_t(c)]))
        world->SetCellCode(r, c, 200);
    }
  return world;
}

// Connected components of the free cells (8-neighbourhood), the reference for Build.
int32_t LabelFreeCells(TXWorld& world, std::vector<int32_t>& label) {
  const int32_t w = world.Width(), h = world.Height();
  const TXCollisionInterface::TCellTest free(world.DefaultInterface());
  label.assign(size_t(w) * size_t(h), -1);
  std::vector<int32_t> queue;
  int32_t next = 0;
  for (int32_t start = 0; start < w * h; ++start) {
    if (label[size_t(start)] >= 0 || !free(start % w, start / w)) continue;
    label[size_t(start)] = next;
    queue.assign(1, start);
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t c = queue[q] % w, r = queue[q] / w;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
          const int32_t nc = c + dc, nr = r + dr;
          if (nc < 0 || nr < 0 || nc >= w || nr >= h || label[size_t(nr * w + nc)] >= 0 || !free(nc, nr)) continue;
          label[size_t(nr * w + nc)] = next;
          queue.push_back(nr * w + nc);
        }
    }
    ++next;
  }
  return next;
}

template <class F>
double Best(int32_t runs, F&& f) {
  double best = 1e30;
  for (int32_t k = 0; k < runs; ++k) {
    const auto t0 = TClock::now();
    f();
    best = std::min(best, Millis(TClock::now() - t0));
  }
  return best;
}

void BuildAndUpdate(benchmark::State& state, const TGridMap& map) {
  auto world = MapWorld(map);
  TXTopology* top = world->CreateTopology();
  std::vector<int32_t> label;
  double buildMs = 0, bfsMs = 0, updateMs = 0;
  for (auto _ : state) {
    bfsMs = Best(3, [&] { LabelFreeCells(*world, label); });
    buildMs = Best(3, [&] { top->Build(); });
    // A 32 x 32 rectangle in the middle is walled, opened, walled and opened again, each step
    // timed. The sequence runs three times from the map as it was and a fresh build, and each
    // step counts with its best time, as Build does.
    const int32_t i0 = world->Width() / 2 - 16, j0 = world->Height() / 2 - 16;
    std::vector<int32_t> codes;
    for (int32_t i = i0; i < i0 + 32; ++i)
      for (int32_t j = j0; j < j0 + 32; ++j) codes.push_back(world->GetCellCode(j, i));
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int32_t run = 0; run < 3; ++run) {
      size_t k = 0;
      for (int32_t i = i0; i < i0 + 32; ++i)
        for (int32_t j = j0; j < j0 + 32; ++j) world->SetCellCode(j, i, codes[k++]);
      top->Build();
      for (int32_t round = 0; round < 4; ++round) {
        const int32_t code = round % 2 ? 0 : 200;
        for (int32_t i = i0; i < i0 + 32; ++i)
          for (int32_t j = j0; j < j0 + 32; ++j) world->SetCellCode(j, i, code);
        const auto t0 = TClock::now();
        top->Update(i0, j0, i0 + 31, j0 + 31);
        best[round] = std::min(best[round], Millis(TClock::now() - t0));
      }
    }
    updateMs = (best[0] + best[1] + best[2] + best[3]) / 4;
  }
  state.counters["build_ms"] = buildMs;
  state.counters["bfs_ms"] = bfsMs;
  state.counters["build_per_bfs"] = buildMs / std::max(bfsMs, 1e-6);
  state.counters["update_ms"] = updateMs;
  state.counters["update_per_build"] = updateMs / std::max(buildMs, 1e-6);
  state.counters["zones"] = top->ZoneCount();
  state.SetLabel(map.Name);
}

void PlannerVersusGridSearch(benchmark::State& state, const TGridMap& map) {
  auto world = MapWorld(map, true);
  TXTopology* top = world->CreateTopology();
  top->Build();
  std::vector<int32_t> label;
  LabelFreeCells(*world, label);
  // The largest connected area holds the starts and the destinations.
  std::vector<int32_t> sizes;
  for (int32_t l : label)
    if (l >= 0) {
      if (size_t(l) >= sizes.size()) sizes.resize(size_t(l) + 1, 0);
      ++sizes[size_t(l)];
    }
  const int32_t area = int32_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
  std::vector<TXCellPoint> cells;
  for (int32_t k = 0; k < int32_t(label.size()); ++k)
    if (label[size_t(k)] == area) cells.push_back({k % world->Width(), k / world->Width()});
  std::mt19937 rng(5);
  TKVRBaseSceneObject root;
  std::vector<TXGameObject*> objects;
  // 200 objects from four start groups to four destination groups, as groups move.
  std::vector<TXCellPoint> starts, ends;
  for (int32_t g = 0; g < 4; ++g) {
    starts.push_back(cells[rng() % cells.size()]);
    ends.push_back(cells[rng() % cells.size()]);
  }
  auto near = [&](const TXCellPoint& c) {
    for (int32_t tries = 0; tries < 100; ++tries) {
      const TXCellPoint p{c.X + int32_t(rng() % 11) - 5, c.Y + int32_t(rng() % 11) - 5};
      if (world->Contains(p.Y, p.X) && label[size_t(p.Y * world->Width() + p.X)] == area) return p;
    }
    return c;
  };
  std::vector<std::pair<TXCellPoint, TXCellPoint>> routes;
  for (int32_t k = 0; k < 200; ++k) {
    const TXCellPoint s = near(starts[size_t(k % 4)]), e = near(ends[size_t(k % 4)]);
    routes.emplace_back(s, e);
    auto* object = new TXGameObject(&root);
    root.AddChild(object);
    const TAffineVector at = world->CellPointToWorld(s);
    object->Position()->SetPoint(at.X, 0, at.Z);
    object->EnsureOwnTrackPoint();
    objects.push_back(object);
    top->AddPathGameObject(object);
  }
  TXCollisionMask mask(1, 1);
  mask.SetItem(0, 0, 1);
  TXCollisionInterface mover;
  mover.SetWorld(world.get());
  mover.SetMask(&mask);
  mover.SetPriority(70);
  mover.Options = coTest;
  mover.TestTypeOption = cttoPriority;
  mover.TestPriorityOption = ctpoGreater;
  double plannerMs = 0, searchMs = 0;
  for (auto _ : state) {
    plannerMs = Best(3, [&] {
      for (size_t k = 0; k < objects.size(); ++k) objects[k]->SetStateTargetPosition(world->CellPointToWorld(routes[k].second));
      top->GetPath();
    });
    searchMs = Best(3, [&] {
      TXPath& path = mover.Path();
      for (const auto& [s, e] : routes) {
        path.StartCell = s;
        path.EndColumn = e.X;
        path.EndRow = e.Y;
        benchmark::DoNotOptimize(path.FindPath());
      }
    });
  }
  state.counters["planner_ms"] = plannerMs;
  state.counters["searches_ms"] = searchMs;
  state.counters["planner_per_searches"] = plannerMs / std::max(searchMs, 1e-6);
  int32_t routed = 0;
  for (const TXGameObject* object : objects) routed += object->TrackPoint()->GetPointCount() >= 2;
  state.counters["objects_routed"] = routed;
  state.SetLabel(map.Name);
}

const bool kRegistered = [] {
  const auto& maps = Maps();
  if (maps.empty()) {
    benchmark::RegisterBenchmark("Topology/NoMaps", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      state.SkipWithError("KVR_GRID_MAPS does not name a folder of .map files; the zone graph not measured");
    });
    return true;
  }
  for (const TGridMap& map : maps) {
    benchmark::RegisterBenchmark(("Topology/Build/" + map.Name).c_str(), [&map](benchmark::State& s) { BuildAndUpdate(s, map); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Topology/Planner/" + map.Name).c_str(),
                                 [&map](benchmark::State& s) { PlannerVersusGridSearch(s, map); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
