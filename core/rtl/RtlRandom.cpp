/*
 * Holds one process-wide 32-bit seed that both forms of Random advance through NextSeed before
 * using it. Equal seeds followed by the same calls therefore give equal values.
 */
#include "core/rtl/RtlRandom.h"

#include <time.h>

namespace kvr {

namespace {
uint32_t gRandSeed = 0;

// A local static is built on first use, so a clock can be installed even during static
// initialization.
std::function<uint32_t()>& RandomizeClock() {
  static std::function<uint32_t()> clock;
  return clock;
}

inline uint32_t NextSeed() {
  gRandSeed = gRandSeed * 134775813u + 1u;
  return gRandSeed;
}
}  // namespace

uint32_t RandSeed() { return gRandSeed; }
void SetRandSeed(uint32_t seed) { gRandSeed = seed; }

int32_t Random(int32_t range) {
  // The high half of the product scales the seed to the range: an advanced seed of 0x80000000 with
  // range 10 gives 5.
  const uint64_t product = static_cast<uint64_t>(NextSeed()) * static_cast<uint32_t>(range);
  return static_cast<int32_t>(static_cast<uint32_t>(product >> 32));
}

double Random() { return static_cast<double>(NextSeed()) * (1.0 / 4294967296.0); }

void Randomize() {
  if (const auto& clock = RandomizeClock()) {
    gRandSeed = clock();
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  gRandSeed = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec));
}

void SetRandomizeClock(std::function<uint32_t()> clock) { RandomizeClock() = std::move(clock); }

}  // namespace kvr
