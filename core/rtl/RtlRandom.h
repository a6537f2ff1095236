#pragma once
// The process random generator (a linear congruential generator with a 32-bit seed).
//
// Every draw first advances the seed: seed := seed * 134775813 + 1 (modulo 2^32). Then
//   Random(range) = (seed * range) >> 32, computed on 64 bits with both as unsigned 32-bit values
//                   (so 0 <= result < range for a positive range);
//   Random()      = seed / 2^32, a double in [0, 1).
// RandSeed can be read and set directly (replays and peers set the same seed to draw the same
// values). Randomize sets the seed from the randomize clock: by default the low 32 bits of the
// system's monotonic clock in nanoseconds; tests install their own clock.
// The generator is process-wide state for the main thread; it takes no lock.
#include <cstdint>
#include <functional>

namespace kvr {

uint32_t RandSeed();
void SetRandSeed(uint32_t seed);
int32_t Random(int32_t range);
double Random();
void Randomize();
// Installs the clock Randomize reads; an empty function restores the system clock.
void SetRandomizeClock(std::function<uint32_t()> clock);

}  // namespace kvr
