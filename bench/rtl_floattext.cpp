// Float text throughput of the run-time layer against the standard library's shortest and
// fixed-precision conversions, so the cost of the exact general format is known; and Format.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl/RtlFormat.h"

namespace {

// A spread of magnitudes like those in data files: coordinates, colours, small factors, big counts.
std::vector<double> Values() {
  std::vector<double> v;
  uint32_t seed = 12345;
  // The count is a power of two on purpose, because each benchmark below wraps its index with &
  // 4095; another size would leave values unused or read past the end.
  for (int i = 0; i < 4096; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same values in each run,
    // so timings stay comparable. The first step turns 12345 into 1655067934, a unit of about
    // 0.38535, and case 0 stores about -114.65.
    seed = seed * 134775813u + 1u;
    const double unit = seed / 4294967296.0;
    switch (i % 4) {
      case 0: v.push_back(unit * 1000.0 - 500.0); break;
      // Rounding to float and widening again leaves a double whose exact decimal form is seldom
      // short, as with single-precision data.
      case 1: v.push_back(static_cast<float>(unit)); break;
      case 2: v.push_back(unit * 1e-6); break;
      default: v.push_back(static_cast<double>(seed)); break;
    }
  }
  return v;
}

// The parsing benchmarks both take their input from here, so they read identical text, and the
// conversion cost stays outside their timed loops.
std::vector<std::string> Texts(const std::vector<double>& values) {
  std::vector<std::string> t;
  for (double d : values) t.push_back(kvr::FloatToStr(d, kvr::InvariantFormatSettings()));
  return t;
}

void BM_FloatToStr(benchmark::State& state) {
  const auto values = Values();
  size_t i = 0;
  for (auto _ : state) {
    // The string is built and destroyed inside the loop, so its cost counts too, unlike in the
    // append variant below.
    std::string s = kvr::FloatToStr(values[i++ & 4095], kvr::InvariantFormatSettings());
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToStr);

void BM_AppendFloatGeneral(benchmark::State& state) {
  const auto values = Values();
  std::string out;
  out.reserve(64);
  size_t i = 0;
  for (auto _ : state) {
    // clear() keeps the reserved capacity, so the append starts on an empty string without a new
    // buffer.
    out.clear();
    kvr::AppendFloatGeneral(out, values[i++ & 4095], 15, kvr::InvariantFormatSettings());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendFloatGeneral);

void BM_FloatToStrExtended(benchmark::State& state) {
  const auto values = Values();
  size_t i = 0;
  for (auto _ : state) {
    // Widening a double to long double is exact, so the numbers equal those of BM_FloatToStr and
    // only the argument type differs.
    std::string s = kvr::FloatToStr(static_cast<long double>(values[i++ & 4095]), kvr::InvariantFormatSettings());
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToStrExtended);

void BM_StdToCharsShortest(benchmark::State& state) {
  const auto values = Values();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    // Without a precision, to_chars writes the fewest digits that read back as the same double. It
    // adds no terminator; r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, values[i++ & 4095]);
    benchmark::DoNotOptimize(r.ptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdToCharsShortest);

void BM_StdToCharsGeneral15(benchmark::State& state) {
  const auto values = Values();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    // The 15 significant digits match the precision passed to AppendFloatGeneral, which makes
    // these two the closest pair.
    auto r = std::to_chars(buf, buf + sizeof buf, values[i++ & 4095], std::chars_format::general, 15);
    benchmark::DoNotOptimize(r.ptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdToCharsGeneral15);

void BM_TryStrToFloat(benchmark::State& state) {
  const auto texts = Texts(Values());
  size_t i = 0;
  for (auto _ : state) {
    double v = 0;
    benchmark::DoNotOptimize(kvr::TryStrToFloat(texts[i++ & 4095], v, kvr::InvariantFormatSettings()));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryStrToFloat);

void BM_StdFromChars(benchmark::State& state) {
  const auto texts = Texts(Values());
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 4095];
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdFromChars);

void BM_FormatMixed(benchmark::State& state) {
  const auto values = Values();
  size_t i = 0;
  for (auto _ : state) {
    const double d = values[i++ & 4095];
    // The index was already advanced when d was read, so the first pass prints 1 beside value 0.
    // The mask keeps the integer within 0 to 1023.
    std::string s = kvr::Format("%3d |%.3f; %g; %s", static_cast<int>(i & 1023), d, d, "name");
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatMixed);

}  // namespace
