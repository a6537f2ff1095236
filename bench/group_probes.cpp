// A group's straight-line probes on a 512 x 512 world grid (256 x 256 units) with scattered
// obstacles: CheckDirectPath and WalkTowards over 2,000 lines of 100 units each, sampled at the move
// planner's step of 0.5. Measured alternately in the same run against a plain walk over the same
// cell array (the same samples, the cell code read and compared inline, no interface). The "ratio"
// counter is the probe's time over the plain walk's; the target is a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/BenchProject.h"
#include "bench/PairedTiming.h"
#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "world/XWorldServices.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroups.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

constexpr int32_t kCells = 512;
constexpr int kLines = 2000;
constexpr float kLength = 100;
constexpr float kStep = 0.5f;

struct TLine {
  TAffineVector From, To;
};

struct TProbeBench {
  TXWorld World{kCells, kCells};
  bench::TBenchProject Project{kCells / 2};
  TXPlayers Players;
  TXGroup* Group;
  std::vector<TLine> Lines;

  TProbeBench() {
    Project.World = &World;
    Players.SetProject(&Project);
    TXPlayer* player = Players.AddPlayer();
    Group = static_cast<TXGroups&>(player->Groups()).Add();
    SetRandSeed(49);
    // Walls of 2 x 8 cells, about one cell in a hundred blocked.
    for (int i = 0; i < kCells * kCells / 1600; ++i) {
      const int32_t row = int32_t(Random() * (kCells - 8)), column = int32_t(Random() * (kCells - 2));
      for (int32_t r = row; r < row + 8; ++r)
        for (int32_t c = column; c < column + 2; ++c) World.SetCellCode(r, c, 100);
    }
    const float half = kCells / 4.0f - 1;
    while (int(Lines.size()) < kLines) {
      const float a = float(Random() * 2 * M_PI);
      const TAffineVector from{float(Random() * 2 * half - half), 0, float(Random() * 2 * half - half)};
      const TAffineVector to{from.X + std::cos(a) * kLength, 0, from.Z + std::sin(a) * kLength};
      if (std::fabs(to.X) < half && std::fabs(to.Z) < half) Lines.push_back({from, to});
    }
  }
  ~TProbeBench() { Players.Clear(); }

  int64_t Probes() const {
    int64_t n = 0;
    for (const TLine& l : Lines) {
      n += Group->CheckDirectPath(l.From, l.To, kStep);
      TAffineVector p;
      Group->WalkTowards(l.From, AffineVectorSubtract(l.To, l.From), p, kStep, kLength);
      n += int64_t(p.X);
    }
    return n;
  }

  // The same samples over the same cells, the group's priority test inline.
  bool PlainFree(int32_t column, int32_t row) const {
    const TXCell* cell = World.GetCell(row, column);
    if (!cell) return false;
    const int32_t code = cell->Code;
    return code == 1 || (90 > code && cell->Standing == 0);
  }
  bool PlainLine(const TAffineVector& s, const TAffineVector& e, bool stopOutside) const {
    const int64_t count = int64_t(std::nearbyint(double(PlanarDistance(s, e)) / kStep));
    int32_t pc = INT32_MIN, pr = INT32_MIN;
    for (int64_t k = 0; k <= count; ++k) {
      const TAffineVector p = AffineVectorLerp(s, e, float(double(k) / double(count)));
      const int32_t c = int32_t(std::floor(2.0 * p.X)) + kCells / 2, r = int32_t(std::floor(2.0 * p.Z)) + kCells / 2;
      if (stopOutside && !World.Contains(r, c)) return true;
      if (c == pc && r == pr) continue;
      pc = c, pr = r;
      if (!PlainFree(c, r)) return false;
    }
    return true;
  }
  int64_t Plain() const {
    int64_t n = 0;
    for (const TLine& l : Lines) {
      const TAffineVector u = AffineUnitDifference(l.To, l.From);
      const TAffineVector s = AffineVectorCombine(l.From, u, kStep / 10);
      n += PlainLine(s, AffineVectorCombine(l.To, u, -kStep / 10), true);
      n += PlainLine(s, AffineVectorCombine(s, u, kLength), false);
    }
    return n;
  }
};

void BM_GroupProbesAgainstAPlainCellWalk(benchmark::State& state) {
  TProbeBench probe;
  int64_t sink = 0;
  const bench::TPairedTimes t =
      bench::RunPaired(state, [&] { sink += probe.Probes(); }, [&] { sink += probe.Plain(); });
  benchmark::DoNotOptimize(sink);
  state.counters["ratio"] = t.Plain > 0 ? t.Measured / t.Plain : 0;
  state.counters["plain_ms"] = t.PlainMsPerIteration(state);
  state.SetItemsProcessed(state.iterations() * kLines * 2);
}
BENCHMARK(BM_GroupProbesAgainstAPlainCellWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
