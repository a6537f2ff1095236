// Start-up registration of the script manager's natives, and calls of script handlers found by name.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "script/runtime/XDMScript.h"

namespace {

// A project of players with handlers, the one part of a project the recompile touches.
class TBenchPlayer final : public kvr::TXScriptPlayer {
public:
  const char* ClassName() const override { return "TBenchPlayer"; }
  // A reference return leaves no null to hand back, so a call that gets here ends the run at once
  // instead of continuing on a made-up object.
  kvr::TXScriptGroups& PlayerGroups() override { std::abort(); }
  // Handing out the vector itself lets the binding store its result in place, where
  // BM_FrameworkRecompile later reads it.
  std::vector<kvr::TXScriptFunctionBinding>& ScriptFunctions() override { return Functions; }
  std::vector<kvr::TXScriptFunctionBinding> Functions;
};
class TBenchPlayers final : public kvr::TXScriptPlayers {
public:
  int32_t Count() const override { return int32_t(Items.size()); }
  // There is no range check: AIndex must lie between 0 and Count() - 1.
  kvr::TXScriptPlayer* GetPlayer(int32_t AIndex) const override { return Items[size_t(AIndex)].get(); }
  kvr::TXScriptPlayer* FindPlayer(std::string_view) const override { return nullptr; }
  std::vector<std::unique_ptr<TBenchPlayer>> Items;
};
class TBenchLibrary final : public kvr::TXScriptStateMachineLibrary {
public:
  int32_t Count() const override { return 0; }
  kvr::TXScriptStateMachine* GetItem(int32_t) const override { return nullptr; }
};
class TBenchRegions final : public kvr::TXScriptAIRegions {
public:
  void ClearCachedScriptFunctions() override {}
};
// The parts returned by reference are members, so they live exactly as long as the project; the
// optional parts answer null.
class TBenchProject final : public kvr::TXScriptProject {
public:
  kvr::TXScriptPlayers& GetPlayers() override { return Players; }
  kvr::TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return Library; }
  kvr::TXScriptResourceSet& GetResource() override { std::abort(); }
  kvr::TXTriggerManager* GetTriggerManager() override { return nullptr; }
  kvr::TXScriptAIRegions& GetAIRegionManager() override { return Regions; }
  kvr::TXCameraTrackList* GetCameraTrackList() override { return nullptr; }
  kvr::TXScriptRenderTree* GetRenderTree() override { return nullptr; }
  kvr::TXScriptGuiRoot* GetGuiBaseControl() override { return nullptr; }
  kvr::TKVRCadencer* GetCadencer() override { return nullptr; }
  kvr::TXProjectMode GetMode() const override { return kvr::pmNone; }
  TBenchPlayers Players;
  TBenchLibrary Library;
  TBenchRegions Regions;
};

// Each pass frees the manager left by the one before and has a new one made, so teardown is timed
// along with registration. The last manager stays alive for the counter, and a manager pointer
// fetched before a pass must not be used after it.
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
    // The lookup stays inside the loop because the search by name is part of what is measured.
    const kvr::TDSFunction* f = p->FindLocalFunction("OnEvent");
    // Each call should add 1 + 2 = 3; the unsigned sum may wrap in a long run without harm.
    sum += kvr::CallScriptHandler(f, {1, 2});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerCallByName);

// A clean recompile of a framework of 64 functions, with players' handlers bound again by name.
void BM_FrameworkRecompile(benchmark::State& state) {
  kvr::TXDMScript* m = kvr::GetDMScript();
  std::string code = "var Counter: integer;\r\nvar Table: array [0..255] of integer;\r\n";
  for (int i = 0; i < 64; ++i)
    code += "function Handler" + std::to_string(i) + "(a: integer): integer; begin Counter := Counter + a; result := Table[a mod 256] + " +
            std::to_string(i) + "; end;\r\n";
  code += "Counter := 1;";
  TBenchProject project;
  for (int p = 0; p < 8; ++p) {
    TBenchPlayer* player = project.Players.Items.emplace_back(std::make_unique<TBenchPlayer>()).get();
    // Player p gets Handler(4p) to Handler(4p + 3), so the eight players name Handler0 to
    // Handler31; the other 32 functions are compiled without a player naming them.
    for (int k = 0; k < 4; ++k) player->Functions.push_back({"Handler" + std::to_string(p * 4 + k)});
  }
  m->SetProject(&project);
  m->SetFrameworkCode(code);
  for (auto _ : state) {
    m->CompileFramework(true, true, false, false);
    // The last slot of the last player, 7 * 4 + 3 = Handler31, stands for the whole binding: a
    // null there means the names were not resolved.
    if (m->HasErrors || !project.Players.Items[7]->Functions[3].Function) {
      state.SkipWithError("framework did not compile or bind");
      // Leaving by break rather than return lets the clean-up below run after a failure too.
      break;
    }
  }
  // The manager outlives this function while the project is a local, so the framework is unloaded
  // while the project still exists, and the manager is then detached from it before the project is
  // destroyed.
  m->UnloadFramework(true);
  m->SetProject(nullptr);
}
BENCHMARK(BM_FrameworkRecompile);

}  // namespace


