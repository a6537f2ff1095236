#pragma once
// What the post-processing of the default preset makes of a picture of one flat colour: the blur and
// glow images of a flat picture are flat, the glow the bright pass of the colour with its default
// band; each stage is stored in 8-bit textures.
#include <algorithm>
#include <array>
#include <cmath>

namespace kvrtest {

inline double SmoothStepOf(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

inline std::array<double, 3> ToneMappedFlat(std::array<double, 3> c) {
  for (double& v : c) v = std::round(v * 255) / 255;
  std::array<double, 3> glow = c;
  const double dark = 1 - SmoothStepOf(0, 1, c[0] * 0.125 + c[2]);
  const double bright = SmoothStepOf(0.5, 1, (c[0] + c[1] + c[2]) * dark);
  for (double& v : glow) v = std::round(v * dark * bright * 255) / 255;
  // Blur opacity 0.4, intensity 0.7 over the brightest 0.7.
  const double h = 0.7, yd = h * (h / 0.7 + 1) / (h + 1);
  std::array<double, 3> out;
  for (size_t k = 0; k < 3; ++k) out[k] = std::clamp(c[k] * 1.4 * (yd + glow[k]), 0.0, 1.0);
  return out;
}

}  // namespace kvrtest
