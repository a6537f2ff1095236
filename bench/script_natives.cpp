// Calls of the text conversion natives from script code: a compiled loop of 100,000 calls of
// IntToStr, FloatToStr or StrToFloat per iteration; items per second are native calls per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "script/api/XDScriptMisc.h"
#include "script/compiler/dsManager.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/cpu/KVRScriptRuntime.h"

namespace {

// Script calls in one run of the program. The same number is written into the loop's source and
// used for the item count, so changing it here keeps the two in step.
constexpr int kCalls = 100000;

// Made on the first call and kept until the process ends, so the three cases share one manager and
// one registration of the natives.
kvr::TDSManager& Manager() {
  static kvr::TDSManager* m = [] {
    kvr::SetScriptMainThread();
    auto* manager = new kvr::TDSManager("bench");
    kvr::RegisterScriptMiscFunctions(*manager);
    return manager;
  }();
  return *m;
}

// ABody is one script statement without its semicolon. s starts as a number in text form because
// the StrToFloat case parses it. Compiling happens before the timed loop, so only RunProgram is
// measured.
void RunLoop(benchmark::State& state, const std::string& ABody) {
  const std::string source = "var i: integer;\nvar s: string;\nvar f: float;\ns := '12.375';\n"
                             "for i := 1 to " + std::to_string(kCalls) + " do\n  " + ABody + ";\n";
  std::unique_ptr<kvr::TDSProgram> program(Manager().Compile(source, 0x80));
  if (!program || Manager().HasErrors) {
    state.SkipWithError("the loop does not compile");
    return;
  }
  for (auto _ : state) kvr::RunProgram(*program);
  state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_IntToStr(benchmark::State& state) { RunLoop(state, "s := IntToStr(i)"); }
void BM_FloatToStr(benchmark::State& state) { RunLoop(state, "s := FloatToStr(0.1)"); }
void BM_StrToFloat(benchmark::State& state) { RunLoop(state, "f := StrToFloat(s)"); }

BENCHMARK(BM_IntToStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrToFloat)->Unit(benchmark::kMillisecond);

}  // namespace
