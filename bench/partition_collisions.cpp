// One step of 5,000 moving game objects with collision detection and collision inertia on a
// 256 x 256 map in sectors of 2: every object moves a little, which files it in its sectors again,
// checks its collisions and resolves its inertia; before each move the loop starts the loads of the
// moves a few objects ahead (PrefetchMovesAhead), as a game loop moving a crowd would. Measured
// alternately in the same run against an all-pairs test of the same circles with the same pair
// test. The "ratio" counter is the all-pairs time over the step's; the targets are a ratio of at
// least 20 and under 4 ms a step. The label is a digest of the crowd after the run (positions,
// partners in pairing order, inertia states); the run fails when it differs from the recorded one,
// so that a faster step is also the same step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bench/BenchProject.h"
#include "bench/PairedTiming.h"
#include "core/rtl/RtlRandom.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionInertia.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

constexpr int kObjects = 5000;
constexpr float kMap = 256;
// The digest after the benchmark's 20 steps.
constexpr uint64_t kRecordedDigest = 0x8f1abd9bfe6a40d6;

struct TCrowd {
  bench::TBenchProject Project{int32_t(kMap)};
  TXPlayers Players;
  TXProperties Class;
  TXSpacePartition Partition;
  std::vector<TXGameObject*> Objects;
  std::vector<TAffineVector> Steps;
  TCrowd() {
    Players.SetProject(&Project);
    TXPlayer* player = Players.AddPlayer();
    Class.MainProperty()->Enabled = true;
    Class.MainProperty()->BaseName = "Soldier";
    TXCollisionMeshProperty* m = Class.CollisionMeshProperty();
    m->Enabled = true;
    m->Detection = true;
    m->BoundingMode = cbmSphere;
    m->BoundingData = cbdCustom;
    m->CustomBoundingSphere = 0.3f;
    m->UncollideDelta = 0.05f;
    m->CIEnabled = true;
    m->CIIntersectRadius = 0.3f;
    Partition.SetSize(kMap, kMap, 2, 2);
    SetRandSeed(45);
    for (int i = 0; i < kObjects; ++i) {
      auto* o = Partition.AddNewChild<TXGameObject>();
      o->SetPlayer(player);
      const TAffineVector at{float(Random() * (kMap - 8) - (kMap - 8) / 2), 0,
                             float(Random() * (kMap - 8) - (kMap - 8) / 2)};
      o->InitFromProperties(&Class, at);
      Objects.push_back(o);
      Steps.push_back({float(Random() * 0.1 - 0.05), 0, float(Random() * 0.1 - 0.05)});
    }
  }
  ~TCrowd() { Partition.DeleteChildren(); }
  // One step of moves: each object is filed again, checks its collisions and resolves.
  void Step(int APass) {
    const float sign = APass % 2 ? -1.0f : 1.0f;
    for (size_t i = 0; i < Objects.size(); ++i) {
      PrefetchMovesAhead(Objects, i);
      const TAffineVector at = Objects[i]->Position()->GetAsAffineVector();
      Objects[i]->Position()->SetPoint(at.X + sign * Steps[i].X, 0, at.Z + sign * Steps[i].Z);
    }
  }
  // The same circles, every pair tested.
  int64_t AllPairs() {
    int64_t found = 0;
    const auto& children = Partition.SpaceChildren();
    for (size_t i = 0; i < children.size(); ++i)
      for (size_t j = i + 1; j < children.size(); ++j) found += children[i]->Touches(*children[j], false);
    return found;
  }
  // FNV-1a over each object's position, partners and inertia state.
  uint64_t Digest() const {
    uint64_t digest = 14695981039346656037ull;
    auto fold = [&digest](const auto& AValue) {
      unsigned char bytes[sizeof(AValue)];
      std::memcpy(bytes, &AValue, sizeof(AValue));
      for (unsigned char b : bytes) digest = (digest ^ b) * 1099511628211ull;
    };
    std::unordered_map<const TXGameObject*, int32_t> index;
    for (size_t i = 0; i < Objects.size(); ++i) index[Objects[i]] = int32_t(i);
    auto indexOf = [&index](const TXGameObject* AObject) {
      const auto it = index.find(AObject);
      return it == index.end() ? -1 : it->second;
    };
    for (TXGameObject* o : Objects) {
      const TAffineVector at = o->Position()->GetAsAffineVector();
      fold(at.X), fold(at.Z);
      const TXSpaceChild* child = Partition.SpaceChildOf(o);
      fold(child->CollidedCount());
      for (int32_t k = 0; k < child->CollidedCount(); ++k) fold(indexOf(child->Collided(k)->GameObject()));
      const TXCollisionInertia& ci = *o->CollisionInertia;
      fold(ci.MoveDirection().X), fold(ci.MoveDirection().Z);
      fold(ci.StuckCount()), fold(ci.Wedged()), fold(indexOf(ci.Pusher())), fold(o->HasPushMark());
    }
    return digest;
  }
};

void BM_PartitionCollisionsAgainstAllPairs(benchmark::State& state) {
  TCrowd crowd;
  int pass = 0;
  int64_t found = 0;
  const bench::TPairedTimes t =
      bench::RunPaired(state, [&] { crowd.Step(pass++); }, [&] { found += crowd.AllPairs(); });
  benchmark::DoNotOptimize(found);
  state.counters["ratio"] = t.Measured > 0 ? t.Plain / t.Measured : 0;
  state.counters["all_pairs_ms"] = t.PlainMsPerIteration(state);
  state.SetItemsProcessed(state.iterations() * kObjects);
  int64_t partners = 0;
  for (const TXSpaceChild* child : crowd.Partition.SpaceChildren()) partners += child->CollidedCount();
  state.counters["partner_entries"] = double(partners);
  const uint64_t digest = crowd.Digest();
  char label[32];
  std::snprintf(label, sizeof label, "digest %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
  if (digest != kRecordedDigest) state.SkipWithError("the crowd's outcome differs from the recorded digest");
}
BENCHMARK(BM_PartitionCollisionsAgainstAllPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
