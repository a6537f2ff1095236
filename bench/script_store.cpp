// The store callbacks manager's pump: a cadencer step without store events (one call of the
// client library's run call, no registration), and a forwarded callback into a script handler
// (one request, one step, one handler call). The libraries are taken from the programs' folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "script/api/XDScriptStorefront.h"
#include "script/api/XStorefront.h"
#include "script/api/XStorelinkCallbacks.h"
#include "script/cpu/KVRScriptRuntime.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/api/ScriptProjectStub.h"

namespace {

using namespace kvr;

TSteamCallbacksManager* Setup() {
  static TSteamCallbacksManager* manager = [] {
    SetScriptMainThread();
    ::setenv("XDG_DATA_HOME", "/tmp/kvr-bench-store", 1);
    static test::TScriptProjectStub project;
    TXDMScript* m = GetDMScript();
    m->SetFrameworkCode("var N: Integer; procedure OnStats(var game: Integer; var result: Integer); begin N := N + result; end;");
    m->CompileFramework(true, true, false, false);
    // Set after the compile: the stand-in project has no players for the compile to rebind.
    m->SetProject(&project);
    m->EvaluateCode("StorelinkInit('');");
    TSteamCallbacksManager* mgr = StoreCallbacksManager();
    if (mgr) mgr->SetCallbackFunction(130, "OnStats");
    return mgr;
  }();
  return manager;
}

void BM_StepWithoutEvents(benchmark::State& state) {
  TSteamCallbacksManager* mgr = Setup();
  if (!mgr) {
    state.SkipWithError("the store client library does not load");
    return;
  }
  mgr->UpdateCallbacks();  // the one registration
  for (auto _ : state) mgr->UpdateCallbacks();
}
BENCHMARK(BM_StepWithoutEvents);

void BM_ForwardedCallback(benchmark::State& state) {
  TSteamCallbacksManager* mgr = Setup();
  const auto request = reinterpret_cast<bool (*)()>(StorelinkExport("SteamUserStats_RequestCurrentStats"));
  if (!mgr || !request) {
    state.SkipWithError("the store client library does not load");
    return;
  }
  for (auto _ : state) {
    request();
    mgr->UpdateCallbacks();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ForwardedCallback);

}  // namespace
