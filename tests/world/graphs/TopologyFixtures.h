#pragma once
// Worlds painted from text for the zone graph tests: one character per cell, rows along world Z
// (j), columns along X (i); '#' is an obstacle for every priority the topology uses.
#include <memory>
#include <string>
#include <vector>

#include "world/graphs/XTopology.h"
#include "world/grid/XWorld.h"

namespace kvr::test {

inline constexpr int32_t WallCode = 200;

inline std::unique_ptr<TXWorld> PaintedWorld(const std::vector<std::string>& rows) {
  const int32_t height = int32_t(rows.size()), width = height ? int32_t(rows[0].size()) : 0;
  auto world = std::make_unique<TXWorld>(height, width);
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i)
      if (rows[size_t(j)][size_t(i)] == '#') world->SetCellCode(j, i, WallCode);
  return world;
}

// An open world of the size with the rectangles (i0, j0, i1, j1, bounds included) walled.
struct TWall {
  int32_t I0, J0, I1, J1;
};
inline std::unique_ptr<TXWorld> WalledWorld(int32_t width, int32_t height, const std::vector<TWall>& walls) {
  auto world = std::make_unique<TXWorld>(height, width);
  for (const TWall& w : walls)
    for (int32_t i = w.I0; i <= w.I1; ++i)
      for (int32_t j = w.J0; j <= w.J1; ++j) world->SetCellCode(j, i, WallCode);
  return world;
}

// The zone map as text: one row per j, zones as letters cycling through a..z, '#' for none.
inline std::vector<std::string> ZoneMapText(const TXTopology& top) {
  std::vector<std::string> rows;
  for (int32_t j = 0; j < top.JSize(); ++j) {
    std::string row;
    for (int32_t i = 0; i < top.ISize(); ++i) {
      const int32_t g = top.GetZoneIndex(i, j);
      row += g < 0 ? '#' : char('a' + g % 26);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kvr::test
