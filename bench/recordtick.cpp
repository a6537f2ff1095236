// The record manager's tick over a partition of 5,000 game objects: three action packages due in
// one tick are executed, each followed by its tag pass over the whole object list (the path every
// executed package takes, on a network client and in playback alike), against a plain loop that
// reads the same objects' flag bytes three times. Each package synchronises the states of ten
// objects, whose tag states then run. The allocation counter (a replaced global allocator) shows
// that the steady state allocates nothing.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench/CountingNew.h"
#include "tests/project/net/RecordTestSupport.h"

namespace {

using namespace kvr;

constexpr int cObjects = 5000;
constexpr int cPackages = 3;
constexpr int cChanged = 10;

// The test world without its notes: the tag state runs as in the game.
class TBenchWorld : public kvrtest::TTestRecordWorld {
public:
  void RunTagChangedState(TXGameObject* o) override { o->RunTagChangedState(); }
  TXGameObject* GetObjectByUniqId(int32_t id) const override {
    return id >= 1 && id <= int32_t(Slots.size()) ? Slots[size_t(id - 1)] : nullptr;
  }
};

void EnsureQt() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A package that synchronises ten objects' states tags (the host's object state record).
void FillPackage(TXPackage& p, int first, int32_t tag) {
  p.Init(cLanActions);
  p.WriteByte(acObjectStates);
  p.WriteInt24(1234);
  p.WriteInteger(cChanged);
  for (int k = 0; k < cChanged; ++k) {
    p.WriteInteger(first + k * 397 % cObjects + 1);
    p.WriteByte(cSynchTagChanged | cSynchPending);
    p.WriteInteger(tag);
  }
}

struct TBench {
  TBench() {
    EnsureQt();
    World.UseSlotArray = true;
    TXPlayer* player = World.Players->AddPlayer();
    for (int i = 0; i < cObjects; ++i) World.AddObject(player, i + 1);
  }
  TBenchWorld World;
  TXRecordManager Manager{nullptr, &World};
};

void BM_RecordTick(benchmark::State& State) {
  static TBench bench;
  TXRecordManager& m = bench.Manager;
  // The packages as they arrive; the transport hands over a copy of each.
  TXPackage received[cPackages];
  for (int k = 0; k < cPackages; ++k) FillPackage(received[k], k * 17, k + 1);
  auto step = [&] {
    m.Reset();
    m.SetMode(1);
    m.EnableRecording();
    for (const TXPackage& r : received) {
      TXPackage* p = AcquirePackage();
      p->Assign(&r);
      m.StorePackage(p);
    }
    m.Tick();
  };
  for (int i = 0; i < 16; ++i) step();  // lists and pool reach their size
  const long before = kvr::bench::gAllocations.load();
  for (auto _ : State) step();
  State.counters["allocations"] = double(kvr::bench::gAllocations.load() - before);
  State.counters["objects"] = cObjects;
}
BENCHMARK(BM_RecordTick)->Unit(benchmark::kMicrosecond);

// The same objects' flag bytes read three times, from the last down, as the tag passes read them.
void BM_PlainFlagLoop(benchmark::State& State) {
  static TBench bench;
  const std::vector<TXGameObject*>& objects = bench.World.Slots;
  int64_t seen = 0;
  for (auto _ : State) {
    for (int pass = 0; pass < cPackages; ++pass)
      for (int32_t i = int32_t(objects.size()) - 1; i >= 0; --i) {
        TXGameObject* o = objects[size_t(i)];
        if (o && (o->StatesTagFlags & cSynchTagChanged)) ++seen;
      }
    benchmark::DoNotOptimize(seen);
  }
  State.counters["objects"] = cObjects;
}
BENCHMARK(BM_PlainFlagLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
