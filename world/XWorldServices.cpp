// The default ground height of a terrain source, from its height field alone, and the default
// readers of whole rows.
#include <algorithm>
#include <cmath>

#include "world/XWorldServices.h"

namespace kvr {

float TXWorldTerrainSource::GetInterpolatedHeight(float x, float y) const {
  const double columns = GetTerrainColumns(), rows = GetTerrainRows();
  const double v = -double(y);  // scene Z
  if (!(x >= -columns * 0.5 && x <= columns * 0.5 && v >= -rows * 0.5 && v <= rows * 0.5)) return 0;
  const double fx = std::floor(double(x)), fv = std::floor(v);
  // Vertex column i lies at scene X = i, vertex row j at scene Z = -j; the map's far edge reads its
  // last vertex.
  const int32_t hw = GetHeightFieldWidth() / 2, hh = GetHeightFieldHeight() / 2;
  const auto h = [&](double i, double j) {
    const int32_t ci = std::clamp(int32_t(i), -hw, GetHeightFieldWidth() - 1 - hw);
    const int32_t cj = std::clamp(int32_t(j), -hh, GetHeightFieldHeight() - 1 - hh);
    return double(GetHeight(ci, cj));
  };
  // The triangle's corners (x, height, z); the cell is split along P1-P2.
  const double p1x = fx + 1, p1z = fv + 1, p1h = h(fx + 1, -(fv + 1));
  const double p2x = fx, p2z = fv, p2h = h(fx, -fv);
  const bool near = v - fv >= double(x) - fx;
  const double p3x = near ? fx : fx + 1, p3z = near ? fv + 1 : fv;
  const double p3h = near ? h(fx, -(fv + 1)) : h(fx + 1, -fv);
  // The plane through the three corners at (x, v).
  const double ax = p2x - p1x, ah = p2h - p1h, az = p2z - p1z;
  const double bx = p3x - p1x, bh = p3h - p1h, bz = p3z - p1z;
  const double nx = ah * bz - az * bh, ny = az * bx - ax * bz, nz = ax * bh - ah * bx;
  return float(p1h - (nx * (double(x) - p1x) + nz * (v - p1z)) / ny);
}

void TXWorldTerrainSource::GetHeightRow(int32_t x0, int32_t y, int32_t count, float* heights) const {
  for (int32_t k = 0; k < count; ++k) heights[k] = GetHeight(x0 + k, y);
}

void TXWorldTerrainSource::GetHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights) const {
  for (int32_t n = 0; n < rows; ++n) GetHeightRow(x0, y - n, count, heights + size_t(n) * size_t(std::max(count, 0)));
}

void TXWorldTerrainSource::GetTileTagRows(int32_t row, int32_t rows, int32_t count, int32_t* tags) const {
  for (int32_t n = 0; n < rows; ++n) GetTileTagRow(row + n, count, tags + 4 * size_t(n) * size_t(std::max(count, 0)));
}

void TXWorldTerrainSource::GetTileTagRow(int32_t row, int32_t count, int32_t* tags) const {
  std::string names[4];
  // Neighbouring cells mostly share their tile blocks: the last name's tag is kept.
  std::string lastName;
  int32_t lastTag = 0;
  bool haveLast = false;
  for (int32_t k = 0; k < count; ++k) {
    GetTileBlockNames(row, k, names);
    for (int32_t i = 0; i < 4; ++i) {
      if (!haveLast || names[i] != lastName) {
        lastName = names[i];
        lastTag = GetTileTag(lastName);
        haveLast = true;
      }
      tags[4 * k + i] = lastTag;
    }
  }
}

}  // namespace kvr
