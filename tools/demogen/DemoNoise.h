#pragma once
// Seeded value noise for the demo world's textures and relief. Everything it gives follows from the
// seed and the coordinates alone (integer hashing, no library random generator), so the generator
// writes the same bytes on every run and every machine.
#include <cmath>
#include <cstdint>

namespace kvr::demo {

constexpr uint32_t cDemoSeed = 0x4B56520Du;

inline uint32_t Hash(uint32_t seed, int32_t x, int32_t y) {
  uint32_t h = seed ^ (uint32_t(x) * 0x27D4EB2Du) ^ (uint32_t(y) * 0x165667B1u);
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  h *= 0xC2B2AE3Du;
  h ^= h >> 16;
  return h;
}

// In [0, 1).
inline double Unit(uint32_t seed, int32_t x, int32_t y) { return double(Hash(seed, x, y) >> 8) / double(1u << 24); }

// Smooth value noise in [0, 1) with lattice spacing 1; `period` > 0 wraps the lattice so that a
// texture of period cells tiles seamlessly.
inline double ValueNoise(uint32_t seed, double x, double y, int32_t period = 0) {
  const double fx = std::floor(x), fy = std::floor(y);
  int32_t x0 = int32_t(fx), y0 = int32_t(fy), x1 = x0 + 1, y1 = y0 + 1;
  if (period > 0) {
    auto wrap = [period](int32_t v) { return ((v % period) + period) % period; };
    x0 = wrap(x0), x1 = wrap(x1), y0 = wrap(y0), y1 = wrap(y1);
  }
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double a = Unit(seed, x0, y0), b = Unit(seed, x1, y0), c = Unit(seed, x0, y1), d = Unit(seed, x1, y1);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Octaves of value noise, each of half the amplitude and twice the frequency; about [0, 1).
inline double Fractal(uint32_t seed, double x, double y, int octaves, int32_t period = 0) {
  double sum = 0, amplitude = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * ValueNoise(seed + uint32_t(i) * 7919u, x, y, period);
    norm += amplitude;
    amplitude *= 0.5;
    x *= 2, y *= 2;
    if (period > 0) period *= 2;
  }
  return sum / norm;
}

}  // namespace kvr::demo
