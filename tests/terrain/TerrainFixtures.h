/*
 * One TCellBytes value describes a cell for both sides of a comparison: TerrainStreamBytes lays it
 * out as stream bytes through TByteWriter, while TileOf and CornersOf turn it into the grid's
 * records. SameTile and SameCorners compare such records, and TTerrainEvents logs the callbacks
 * fired since its last Reset.
 */
#pragma once
// Shared pieces of the terrain tests: a recorder of the grid's events and a byte writer of the
// terrain stream that knows nothing of the grid's own code.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "terrain/XTerrainData.h"

namespace kvr::test {

struct TTerrainEvents {
  int Clears = 0;
  std::vector<std::pair<int32_t, int32_t>> Cells;
  void Attach(TXTerrainData& d) {
    // The handlers capture this, so the recorder must stay at its address for as long as the grid
    // can call them.
    d.OnClear = [this](TXTerrainData*) { ++Clears; };
    d.OnCellChanged = [this](TXTerrainData*, int32_t r, int32_t c) { Cells.emplace_back(r, c); };
  }
  void Reset() {
    Clears = 0;
    Cells.clear();
  }
};

// Little-endian bytes, field by field.
struct TByteWriter {
  std::string Bytes;
  void I32(int32_t v) {
    // The unsigned cast keeps the shift free of sign bits; 258 gives the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) Bytes += char(uint32_t(v) >> (8 * i) & 0xFF);
  }
  void U8(uint8_t v) { Bytes += char(v); }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    I32(int32_t(u));
  }
};

struct TCellBytes {
  uint8_t Codes[4];
  uint8_t Variant;
  uint8_t Padding[3];
  float Color[4];
  int8_t Levels[4];
  uint8_t Ramps[4];
  int8_t CliffSet;
  uint8_t CliffVariant;
  int8_t WaterKind;
  int8_t WaterLevel;
  uint8_t Changed;
};

// The terrain stream of a grid: heights row-major, then per cell the tile and corner fields.
inline std::string TerrainStreamBytes(int32_t width, int32_t height, const std::vector<float>& heights,
                                      const std::vector<TCellBytes>& cells, bool oldForm = false) {
  TByteWriter w;
  w.I32(width);
  w.I32(height);
  for (float h : heights) w.F32(h);
  for (const TCellBytes& c : cells) {
    for (uint8_t b : c.Codes) w.U8(b);
    w.U8(c.Variant);
    // The old form leaves out padding and colour, so a cell takes 18 bytes instead of 37. The
    // sizes in the header are not checked against the lists.
    if (!oldForm) {
      for (uint8_t b : c.Padding) w.U8(b);
      for (float f : c.Color) w.F32(f);
    }
    for (int8_t b : c.Levels) w.U8(uint8_t(b));
    for (uint8_t b : c.Ramps) w.U8(b);
    w.U8(uint8_t(c.CliffSet));
    w.U8(c.CliffVariant);
    w.U8(uint8_t(c.WaterKind));
    w.U8(uint8_t(c.WaterLevel));
    w.U8(c.Changed);
  }
  return w.Bytes;
}

inline TXTileRecord TileOf(const TCellBytes& c) {
  TXTileRecord t{};
  std::memcpy(t.TileCodes, c.Codes, 4);
  t.TileVariant = c.Variant;
  std::memcpy(t.Padding, c.Padding, 3);
  t.Color = {c.Color[0], c.Color[1], c.Color[2], c.Color[3]};
  return t;
}

inline TXCornerRecord CornersOf(const TCellBytes& c) {
  TXCornerRecord k{};
  std::memcpy(k.Levels, c.Levels, 4);
  std::memcpy(k.Ramps, c.Ramps, 4);
  k.CliffSet = c.CliffSet;
  k.CliffVariant = c.CliffVariant;
  k.WaterKind = c.WaterKind;
  k.WaterLevel = c.WaterLevel;
  k.Changed = c.Changed;
  return k;
}

// Raw bytes are compared, so Padding counts too, and TileOf has to copy it.
inline bool SameTile(const TXTileRecord& a, const TXTileRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool SameCorners(const TXCornerRecord& a, const TXCornerRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline TXCornerRecord CornerLevels(int8_t a, int8_t b, int8_t c, int8_t d) {
  // Fields other than the levels keep the default record's values.
  TXCornerRecord k = DefaultCornerRecord();
  k.Levels[0] = a;
  k.Levels[1] = b;
  k.Levels[2] = c;
  k.Levels[3] = d;
  return k;
}

}  // namespace kvr::test
