// Locale table lookups: GetText on a table of 30,000 entries beside a hash-map lookup of the
// folded key in the same run (the table keeps a folded index, so the two should stay within a
// small factor), and the expansion of a text with ten include references.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "script/runtime/XLocaleTables.h"

namespace {

constexpr int kEntries = 30000;

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back("Menu.Item_" + std::to_string(i * 7919 % kEntries));
  return keys;
}

void BM_LocaleTableGetText(benchmark::State& state) {
  static const std::vector<std::string> keys = Keys();
  static kvr::TXLocaleTable* table = [] {
    auto* t = new kvr::TXLocaleTable;
    for (const std::string& k : keys) t->SetText(k, "text of " + k);
    return t;
  }();
  size_t i = 0, total = 0;
  for (auto _ : state) {
    total += table->GetText(kvr::UpperCase(keys[i])).size();
    i = (i + 1) % keys.size();
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_LocaleTableGetText);

// The same lookups through a hash map of the folded keys: the reference for the table's lookup.
void BM_FoldedHashMapLookup(benchmark::State& state) {
  static const std::vector<std::string> keys = Keys();
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> m;
    for (const std::string& k : keys) m[kvr::LowerCase(k)] = "text of " + k;
    return m;
  }();
  size_t i = 0, total = 0;
  for (auto _ : state) {
    const auto it = map.find(kvr::LowerCase(kvr::UpperCase(keys[i])));
    total += it == map.end() ? 0 : it->second.size();
    i = (i + 1) % keys.size();
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_FoldedHashMapLookup);

void BM_ExpandTenIncludes(benchmark::State& state) {
  kvr::TXLocaleTableList list;
  kvr::TXLocaleTable* t = list.Add();
  t->ID = "ui";
  std::string text;
  for (int i = 0; i < 10; ++i) {
    t->SetText("k" + std::to_string(i), "word " + std::to_string(i) + " %include(ui;inner)%");
    text += "[%include(ui;k" + std::to_string(i) + ")%] ";
  }
  t->SetText("inner", "inner text");
  for (auto _ : state) benchmark::DoNotOptimize(list.ExpandIncludes(text));
}
BENCHMARK(BM_ExpandTenIncludes);

}  // namespace
