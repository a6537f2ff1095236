// 10,000 game objects (half of them with two child objects) read back from their records as a
// player's map section reads them (each object made by its player from its race and type, then
// its record read, the children made by the reader), against making the same objects and
// children without records, both measured alternately in the same run. The "ratio" counter is the
// reading time over the making time; the target is a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/BenchProject.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace {

using namespace kvr;

constexpr int kObjects = 10000;

// A player in a partition; the race has huts, carts and the wheels the carts carry, each type with
// an active machine of one idle state.
struct TWorld {
  bench::TBenchProject Project{256, 0};
  TXRaces Races{nullptr, nullptr};
  TXPlayers Players;
  TXSpacePartition Partition;
  TXPlayer* Player;
  TWorld() {
    Project.Space = &Partition;
    Project.Races = &Races;
    Players.SetProject(&Project);
    Partition.SetSize(256, 256, 2, 2);
    TXRace* race = Races.Add();
    race->Name = "Humans";
    for (const char* base : {"Hut", "Cart", "Wheel"}) {
      TXObjectItem* item = race->ObjectCollection()->Add();
      item->SetBaseName(base);
      TXProperties& p = *item->Properties();
      p.MainProperty()->Enabled = true;
      p.MainProperty()->RaceName = "Humans";
      TXStateMachineProperty* sm = p.StateMachineProperty();
      sm->Enabled = true;
      sm->Active = true;
      sm->Interval = 1000;
      TXDWSState* idle = sm->StateMachine()->NewState();
      idle->Name = "Idle";
      idle->SetCodeText("");
    }
    Player = Players.AddPlayer();
  }
  ~TWorld() { Partition.DeleteChildren(); }
  static TAffineVector At(int i) { return {float(i % 100) * 2, 0, float(i / 100) * 2}; }
  static const char* BaseOf(int i) { return i % 2 ? "Cart" : "Hut"; }
  // Every object made as a player makes it; carts get their two wheels.
  void Make() {
    for (int i = 0; i < kObjects; ++i) {
      auto* o = dynamic_cast<TXGameObject*>(Player->CreateGameObject("Humans", BaseOf(i), At(i)));
      if (i % 2) {
        o->CreateChildObject("Wheel", "Humans");
        o->CreateChildObject("Wheel", "Humans");
      }
    }
  }
  void Save(TStream& AStream) {
    for (int i = 0; i < Partition.GetCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(Partition.GetChild(i));
      WriteStreamString(&AStream, "GameObjectBegin");
      WriteStreamString(&AStream, o->GetRaceName());
      WriteStreamString(&AStream, o->GetBaseName());
      TXPropertyWriter(AStream).Vector(o->Position()->GetAsAffineVector());
      o->SaveRecord(&AStream);
      WriteStreamString(&AStream, "GameObjectEnd");
    }
  }
  // The section's reading of the framed records.
  void Read(TStream& AStream) {
    AStream.SetPosition(0);
    while (SeekStreamTag(&AStream, "GameObjectBegin")) {
      std::string race, base;
      ReadStreamString(&AStream, race);
      ReadStreamString(&AStream, base);
      TXPropertyReader r(AStream);
      const TAffineVector at = r.Vector();
      r.Finish("framing");
      if (auto* o = dynamic_cast<TXGameObject*>(Player->CreateGameObject(race, base, at))) o->LoadRecord(&AStream);
      if (!SeekStreamTag(&AStream, "GameObjectEnd")) break;
    }
  }
  void Clear() { Partition.DeleteChildren(); }
};

void BM_ReadingRecordsAgainstMakingObjects(benchmark::State& state) {
  TWorld world;
  world.Make();
  TMemoryStream records;
  world.Save(records);
  world.Clear();
  using TClock = std::chrono::steady_clock;
  double reading = 0, making = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    world.Read(records);
    const auto t1 = TClock::now();
    state.PauseTiming();
    if (world.Partition.GetCount() != kObjects) state.SkipWithError("records not read back");
    world.Clear();
    state.ResumeTiming();
    const auto t2 = TClock::now();
    world.Make();
    const auto t3 = TClock::now();
    state.PauseTiming();
    world.Clear();
    state.ResumeTiming();
    reading += std::chrono::duration<double>(t1 - t0).count();
    making += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = making > 0 ? reading / making : 0;
  state.counters["making_ms"] = state.iterations() ? making * 1000 / double(state.iterations()) : 0;
  state.counters["bytes"] = double(records.Size());
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ReadingRecordsAgainstMakingObjects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
