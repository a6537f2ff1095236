// Stepping state machines: Progress of 10,000 instances of a library machine whose current state is
// a compiled one-line state with one var argument, against direct handler calls of the same code as
// a script function with a var parameter. The "ratio" counter is Progress's time over the calls'
// (measured alternately in the same run); the target is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "script/cpu/KVRGuestMemory.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"

namespace {

constexpr int kMachines = 10000;

struct TMachines {
  kvr::TXStateMachine Library;
  std::vector<std::unique_ptr<kvr::TXStateMachine>> Instances;
  TMachines() {
    kvr::TXDWSState* s = Library.NewState();
    s->Name = "Step";
    s->SetCodeText("args n: integer; n := n + 1;");
    for (int i = 0; i < kMachines; ++i) {
      auto& m = Instances.emplace_back(std::make_unique<kvr::TXStateMachine>());
      m->Assign(&Library);
      m->SwitchTo("Step");
    }
  }
  void Step() {
    for (const auto& m : Instances) m->Progress();
  }
};

struct THandler {
  std::unique_ptr<kvr::TDSProgram> Program;
  const kvr::TDSFunction* Function = nullptr;
  std::vector<kvr::TGuestAddr> Cells;
  THandler() {
    kvr::TXDMScript* m = kvr::GetDMScript();
    Program.reset(m->CompileCode("procedure Step(var n: integer); begin n := n + 1; end;"));
    Function = Program && !m->HasErrors ? Program->FindLocalFunction("Step") : nullptr;
    for (int i = 0; i < kMachines; ++i) {
      Cells.push_back(kvr::TKVRGuestMemory::Instance().Alloc(4));
      kvr::TKVRGuestMemory::Instance().Write<int32_t>(Cells.back(), 0);
    }
  }
  ~THandler() {
    for (kvr::TGuestAddr c : Cells) kvr::TKVRGuestMemory::Instance().Free(c);
  }
  void Step() {
    for (kvr::TGuestAddr c : Cells) kvr::CallScriptHandler(Function, {c});
  }
};

void BM_MachineProgress(benchmark::State& state) {
  TMachines machines;
  machines.Step();  // compiles the shared state and makes every value block
  for (auto _ : state) machines.Step();
  state.SetItemsProcessed(state.iterations() * kMachines);
}
BENCHMARK(BM_MachineProgress)->Unit(benchmark::kMillisecond);

void BM_HandlerCalls(benchmark::State& state) {
  THandler handler;
  if (!handler.Function) {
    state.SkipWithError("the handler did not compile");
    return;
  }
  for (auto _ : state) handler.Step();
  state.SetItemsProcessed(state.iterations() * kMachines);
}
BENCHMARK(BM_HandlerCalls)->Unit(benchmark::kMillisecond);

// Both loops in turn within each iteration; the time reported is Progress's.
void BM_ProgressAgainstHandlerCalls(benchmark::State& state) {
  TMachines machines;
  THandler handler;
  if (!handler.Function) {
    state.SkipWithError("the handler did not compile");
    return;
  }
  machines.Step();
  handler.Step();
  using TClock = std::chrono::steady_clock;
  double progress = 0, calls = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    machines.Step();
    const auto t1 = TClock::now();
    handler.Step();
    const auto t2 = TClock::now();
    progress += std::chrono::duration<double>(t1 - t0).count();
    calls += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = calls > 0 ? progress / calls : 0;
  state.SetItemsProcessed(state.iterations() * kMachines);
}
BENCHMARK(BM_ProgressAgainstHandlerCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
