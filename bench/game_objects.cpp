// One scene step of 10,000 top-level game objects whose machines are active (Interval 1000, an
// idle state), against the same step of as many plain scene objects with one behaviour each, both
// measured alternately in the same run. The "ratio" counter is the game objects' time over the
// plain objects'; the targets are a ratio of at most 4 and under 2 ms a step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/BenchProject.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCollection.h"
#include "render/scene/KVRScene.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

constexpr int kObjects = 10000;
constexpr double kDelta = 1.0 / 60;

class TCountBehaviour : public TKVRBehaviour {
public:
  using TKVRBehaviour::TKVRBehaviour;
  static std::string ClassCaption() { return "Count"; }
  void DoProgress(const TKVRProgressTimes&) override { ++Steps; }
  int64_t Steps = 0;
};

struct TGameObjects {
  bench::TBenchProject Project{0, kDelta};
  TXPlayers Players;
  TXProperties Class;
  TKVRBaseSceneObject Root;
  double Time = 0;
  TGameObjects() {
    Players.SetProject(&Project);
    TXPlayer* player = Players.AddPlayer();
    Class.MainProperty()->Enabled = true;
    Class.MainProperty()->BaseName = "Peasant";
    TXStateMachineProperty* sm = Class.StateMachineProperty();
    sm->Enabled = true;
    sm->Active = true;
    sm->ProgressOption = smpoAlways;
    sm->Interval = 1000;
    TXDWSState* idle = sm->StateMachine()->NewState();
    idle->Name = "Idle";
    idle->SetCodeText("");
    sm->InitStateName = "Idle";
    for (int i = 0; i < kObjects; ++i) {
      auto* o = Root.AddNewChild<TXGameObject>();
      o->SetPlayer(player);
      o->InitFromProperties(&Class, {float(i % 100), 0, float(i / 100)});
      player->RegisterGameObject(o);
    }
  }
  ~TGameObjects() { Root.DeleteChildren(); }
  void Step() {
    Time += kDelta;
    Root.DoProgress({kDelta, Time});
  }
};

struct TPlainObjects {
  TKVRBaseSceneObject Root;
  double Time = 0;
  TPlainObjects() {
    for (int i = 0; i < kObjects; ++i)
      Root.AddNewChild<TKVRBaseSceneObject>()->Behaviours()->AddItem(KVRItemClassOf<TCountBehaviour>());
  }
  void Step() {
    Time += kDelta;
    Root.DoProgress({kDelta, Time});
  }
};

void BM_GameObjectsAgainstPlainObjects(benchmark::State& state) {
  TGameObjects objects;
  TPlainObjects plain;
  for (int i = 0; i < 120; ++i) objects.Step();  // every state compiled and run once
  plain.Step();
  using TClock = std::chrono::steady_clock;
  double game = 0, base = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    objects.Step();
    const auto t1 = TClock::now();
    plain.Step();
    const auto t2 = TClock::now();
    game += std::chrono::duration<double>(t1 - t0).count();
    base += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = base > 0 ? game / base : 0;
  state.counters["plain_ms"] = state.iterations() ? base * 1000 / double(state.iterations()) : 0;
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_GameObjectsAgainstPlainObjects)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
