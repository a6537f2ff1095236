// Start-up registration of the script manager's natives, and calls of script handlers found by name.
#include <benchmark/benchmark.h>

#include <memory>

#include "script/runtime/XDMScript.h"

namespace {

void BM_ManagerStartup(benchmark::State& state) {
  for (auto _ : state) {
    kvr::FreeDMScript();
    benchmark::DoNotOptimize(kvr::GetDMScript());
  }
  state.counters["natives"] = double(kvr::GetDMScript()->GetFunctionCount());
}
// Every manager made reuses the gates of the first, so the gate table does not grow per iteration.
BENCHMARK(BM_ManagerStartup);

void BM_HandlerCallByName(benchmark::State& state) {
  kvr::TXDMScript* m = kvr::GetDMScript();
  std::unique_ptr<kvr::TDSProgram> p(
      m->CompileCode("function OnEvent(a: integer; b: integer): integer; begin result := a + b; end;"));
  if (!p || m->HasErrors) {
    state.SkipWithError("framework code did not compile");
    return;
  }
  uint32_t sum = 0;
  for (auto _ : state) {
    const kvr::TDSFunction* f = p->FindLocalFunction("OnEvent");
    sum += kvr::CallScriptHandler(f, {1, 2});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerCallByName);

}  // namespace


