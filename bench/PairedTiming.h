#pragma once
// The paired loop of benchmarks that compare the measured work against a plain form of it in the
// same run: each iteration times the measured call (the reported manual time) and then, with the
// benchmark's clock paused, the plain call. The totals of both give the ratio counters.
#include <chrono>

#include <benchmark/benchmark.h>

namespace kvr::bench {

struct TPairedTimes {
  double Measured = 0;  // seconds over all iterations
  double Plain = 0;
  // The plain time per iteration in milliseconds.
  double PlainMsPerIteration(const benchmark::State& AState) const {
    return AState.iterations() ? Plain * 1000 / double(AState.iterations()) : 0;
  }
};

template <class TMeasured, class TPlain>
TPairedTimes RunPaired(benchmark::State& AState, TMeasured&& AMeasured, TPlain&& APlain) {
  using TClock = std::chrono::steady_clock;
  TPairedTimes times;
  for (auto _ : AState) {
    const auto t0 = TClock::now();
    AMeasured();
    const auto t1 = TClock::now();
    AState.PauseTiming();
    const auto p0 = TClock::now();
    APlain();
    const auto p1 = TClock::now();
    AState.ResumeTiming();
    const double measured = std::chrono::duration<double>(t1 - t0).count();
    times.Measured += measured;
    times.Plain += std::chrono::duration<double>(p1 - p0).count();
    AState.SetIterationTime(measured);
  }
  return times;
}

}  // namespace kvr::bench
