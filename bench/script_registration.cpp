// Registering the engine's native declaration texts in a unit, and looking names up in it.
#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads one declaration per non-empty line, once for the process. The path is built from __FILE__,
// so the source tree has to be present at run time. A file that cannot be opened gives an empty
// list, which BM_RegisterCorpus tests for.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../tests/script/compiler/fixtures/native_declarations.txt";
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }();
  return texts;
}

// Gives each declaration its own gate number, four apart: the first gets 0x7F000004, the second
// 0x7F000008.
void RegisterAll(kvr::TDSUnit& unit) {
  uint32_t gate = 0x7F000000;
  for (const std::string& text : Corpus()) unit.CreateFunction(text, gate += 4);
}

void BM_RegisterCorpus(benchmark::State& state) {
  if (Corpus().empty()) {
    state.SkipWithError("declaration corpus not found");
    return;
  }
  for (auto _ : state) {
    // A fresh unit for each iteration, so registration always starts from nothing; making and
    // destroying the unit is part of the measured time.
    kvr::TDSUnit unit("natives", nullptr);
    RegisterAll(unit);
    benchmark::DoNotOptimize(unit.GetFunctionCount());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
}
BENCHMARK(BM_RegisterCorpus)->Unit(benchmark::kMillisecond);

// One million lookups from a nested scope: names of the corpus in other spellings, built-in type
// names and names that exist nowhere.
void BM_LookupMillion(benchmark::State& state) {
  kvr::TDSUnit unit("natives", nullptr);
  RegisterAll(unit);
  kvr::TDSFunction* scope = unit.CreateFunction("procedure Scope(a, b: Integer)", 4u);
  std::vector<std::string> names;
  // Sixteen functions give 19 names: 16 real ones, every second in capitals, two with "Missing"
  // appended (indexes 0 and 8) and one "Integer".
  for (int32_t i = 0; i < unit.GetFunctionCount(); ++i) {
    std::string n = unit.GetFunction(i)->Name();
    if (i % 2) for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(n);
    if (i % 8 == 0) names.push_back(n + "Missing");
    if (i % 16 == 0) names.push_back("Integer");
  }
  constexpr int kLookups = 1000000;
  for (auto _ : state) {
    size_t found = 0;
    // Walks the list round and round, so it must not be empty. Summing the hits gives the loop a
    // result that depends on each lookup.
    for (int i = 0; i < kLookups; ++i) found += scope->FindSymbol(names[static_cast<size_t>(i) % names.size()]) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupMillion)->Unit(benchmark::kMillisecond);

} // namespace
