// The players' tick over their progress partitions: 8 players with 25,000 game objects each in four
// sections (100, 200, 400 and 800 ms), every object's partition step a trivial counter, stepped at
// 20 ms. Against it, in the same run, a loop that calls the partition step of exactly the objects
// the tick advanced, in the same order. The "ratio" counter is the tick's time over the loop's; the
// target is at most 1.3. BM_TickByObjects shows that the cost of a step stays flat once a section
// holds more objects than one batch advances.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchProject.h"
#include "script/logic/XDateTimeManager.h"
#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

// A game object whose partition step only counts; objects of one interval share one property.
class TBenchObject final : public TXGameObjectRole {
public:
  explicit TBenchObject(TXStateMachineProperty* property) : FProperty(property) {}
  ~TBenchObject() override {
    if (Player) Player->UnregisterGameObject(this);
  }
  const char* ClassName() const override { return "TBenchObject"; }
  void PartitionProgress(const TKVRProgressTimes& progress) override {
    ++Count;
    Time = progress.deltaTime;
  }
  bool IsReady() const override { return true; }
  void ExecuteStateByIndex(int32_t) override {}
  TXStateMachineProperty* StateMachineProperty() const override { return FProperty; }
  TXStateMachine* GetStateMachine() const override { return nullptr; }
  std::string GetCustomName() const override { return {}; }
  TXPlayerGroup* GetGroup() const override { return nullptr; }
  void SetTargetObject(TXScriptObject*) override {}

  int64_t Count = 0;
  int64_t Seen = 0;
  double Time = 0;

private:
  TXStateMachineProperty* FProperty;
};

class TBenchSpace final : public TXGameObjectSpace {
public:
  TXGameObjectRole* NewGameObject(TXPlayer&, TXObjectItem&, const TAffineVector&, const TXGameObjectOverrides&) override {
    return nullptr;
  }
  TXGameObjectRole* GetGameObjectByID(int32_t) const override { return nullptr; }
  int32_t GetUniqIdOfGameObject(const TXGameObjectRole*) const override { return -1; }
  void ClearObjectEffects() override {}
};

constexpr int kPlayers = 8;

struct TBenchWorld {
  TXDateTimeManager Clock;
  TBenchSpace Space;
  TXRaces Races{nullptr, nullptr};
  bench::TBenchProject Project{0, 0};
  TXPlayers Players;
  std::vector<TBenchObject*> Objects;
  double Time = 0;

  std::vector<std::unique_ptr<TXStateMachineProperty>> Properties;

  // Objects per player spread over the intervals given (four by default).
  explicit TBenchWorld(int objectsPerPlayer, std::vector<int32_t> intervals = {100, 200, 400, 800}) {
    for (int32_t interval : intervals) {
      auto& property = Properties.emplace_back(std::make_unique<TXStateMachineProperty>(nullptr));
      property->Enabled = true;
      property->ProgressOption = smpoAlways;
      property->Interval = interval;
    }
    Races.Add()->Name = "Bench";
    Project.Season = 0;
    Project.Clock = &Clock;
    Project.Space = &Space;
    Project.Races = &Races;
    Players.SetProject(&Project);
    for (int p = 0; p < kPlayers; ++p) {
      TXPlayer* player = Players.AddPlayer();
      player->SetResort(false);
      for (int i = 0; i < objectsPerPlayer; ++i) {
        auto* object = new TBenchObject(Properties[size_t(i) % Properties.size()].get());
        object->Player = player;
        player->RegisterGameObject(object);
        Objects.push_back(object);
      }
    }
  }
  ~TBenchWorld() { Players.Clear(); }
  void Step() {
    Time += 0.02;
    Players.DoProgress({0.02, Time});
  }
  // The objects advanced since the last call, in the order of the tick's walk (players, sections
  // and objects each last first).
  void Advanced(std::vector<TXGameObjectRole*>& out) {
    out.clear();
    for (int p = Players.Count() - 1; p >= 0; --p) {
      TXProgressPartition& partition = Players.GetPlayer(p)->Partition();
      for (int s = partition.SectionCount() - 1; s >= 0; --s) {
        TXProgressSection* section = partition.GetSection(s);
        for (int i = section->ObjectCount() - 1; i >= 0; --i) {
          auto* object = static_cast<TBenchObject*>(section->GetObject(i));
          if (object->Count != object->Seen) out.push_back(object);
          object->Seen = object->Count;
        }
      }
    }
  }
};

// Both measurements start from cold caches: the tick meets objects last touched a cycle ago, so
// the loop must not find them warm from the tick that just ran.
void EvictCaches() {
  static std::vector<char> buffer(64 << 20);
  for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = char(buffer[i] + 1);
  benchmark::DoNotOptimize(buffer.data());
}

void BM_TickAgainstDirectCalls(benchmark::State& state) {
  TBenchWorld world(25000);
  std::vector<TXGameObjectRole*> advanced;
  for (int i = 0; i < 60; ++i) world.Step();  // every section mid-cycle
  world.Advanced(advanced);
  using TClock = std::chrono::steady_clock;
  double tick = 0, loop = 0;
  int64_t objects = 0;
  const TKVRProgressTimes times{0.02, 0};
  for (auto _ : state) {
    EvictCaches();
    const auto t0 = TClock::now();
    world.Step();
    const auto t1 = TClock::now();
    world.Advanced(advanced);
    EvictCaches();
    const auto t2 = TClock::now();
    for (TXGameObjectRole* object : advanced) object->PartitionProgress(times);
    const auto t3 = TClock::now();
    tick += std::chrono::duration<double>(t1 - t0).count();
    loop += std::chrono::duration<double>(t3 - t2).count();
    objects += int64_t(advanced.size());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    world.Advanced(advanced);  // the loop's calls are not the tick's
  }
  state.counters["ratio"] = loop > 0 ? tick / loop : 0;
  state.counters["objects/step"] = state.iterations() ? double(objects) / double(state.iterations()) : 0;
}
BENCHMARK(BM_TickAgainstDirectCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One step's time as the objects per player grow past what the batches advance: all in the 100 ms
// section, which advances 1000 objects per step once it holds more than five steps' worth.
void BM_TickByObjects(benchmark::State& state) {
  TBenchWorld world(int(state.range(0)), {100});
  for (int i = 0; i < 60; ++i) world.Step();
  for (auto _ : state) world.Step();
  state.counters["objects"] = double(state.range(0)) * kPlayers;
}
BENCHMARK(BM_TickByObjects)->Arg(6000)->Arg(25000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
