// The cell tile layers of the height field and the tile block queries under a point.
#include <algorithm>
#include <cmath>

#include "core/game/XMath.h"
#include "render/scene/KVRCustomObjects.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"

namespace kvr {

namespace {

// Round half to even, as the lattice points are placed on whole numbers anyway.
int32_t RoundToInt(float v) { return int32_t(std::nearbyint(v)); }

// The distinct codes of the four corners, ascending (unsigned).
int32_t DistinctCodes(const uint8_t (&codes)[4], uint8_t (&out)[4]) {
  int32_t n = 0;
  for (uint8_t c : codes)
    if (std::find(out, out + n, c) == out + n) out[n++] = c;
  std::sort(out, out + n);
  return n;
}

// Bit 8 for corner 0, 4 for corner 2, 2 for corner 1, 1 for corner 3.
int32_t CornerMask(const uint8_t (&codes)[4], uint8_t t) {
  // Corner k is 2 dx + dz, so the bits read row by row across the cell. With codes {3, 3, 5, 5},
  // code 5 holds corners 2 and 3 and gives 4 + 1 = 5, while code 3 gives 8 + 2 = 10.
  return (codes[0] == t ? 8 : 0) | (codes[2] == t ? 4 : 0) | (codes[1] == t ? 2 : 0) | (codes[3] == t ? 1 : 0);
}

// Null when the code's block is not a TXTileBlock; BuildCellTiles then skips that code.
const TXTileBlock* TileBlockOf(const TXTerrainSet& set, uint8_t code) {
  return dynamic_cast<const TXTileBlock*>(set.GetTileBlock(code));
}

}  // namespace

void WriteTilePoints(std::array<TTexPoint, 4>& points, float u0, float v0, float du, float dv, float s, float insetU,
                     float insetV, int rotation, bool mirror, bool flipV) {
  const TTexPoint corners[4] = {{u0 / du + insetU, v0 / dv + insetV},
                                {(u0 + s) / du - insetU, v0 / dv + insetV},
                                {(u0 + s) / du - insetU, (v0 + s) / dv - insetV},
                                {u0 / du + insetU, (v0 + s) / dv - insetV}};
  for (int k = 0; k < 4; ++k) {
    TTexPoint p = corners[k];
    if (flipV) p.T = 1 - p.T;
    // Rotation shifts the position first, then mirroring reverses it: rotation 2 unmirrored sends
    // corners 0, 1, 2, 3 to positions 2, 3, 0, 1, and rotation 0 mirrored sends them to 3, 2, 1,
    // 0. A negative rotation could index outside the array.
    const int n = (rotation + k) % 4;
    points[size_t(mirror ? 3 - n : n)] = p;
  }
}

// The layers go into the shared FLayers, lowest tile code first, and the next call overwrites
// them. Only the first count entries belong to this cell.
void TXHeightField::BuildCellTiles(uint8_t& count, float x, float y) {
  count = 0;
  if (!FData || !FSet) return;
  const int32_t W = FData->Width(), H = FData->Height();
  // Rows run against local y. With H = 64, y = 22 gives row 64 - (22 + 32) = 10.
  const int32_t column = RoundToInt(x) + W / 2, row = H - (RoundToInt(y) + H / 2);
  if (!FData->IsCell(column, row)) return;
  if (CellHasCliff(column, row)) return;  // the cliff block draws the cell

  const TXTileRecord record = FData->GetTile(column, row);
  uint8_t codes[4];
  for (int k = 0; k < 4; ++k) {
    int32_t index = record.TileCodes[k];
    // Corners are looked up on the half grid: corner 3 of cell (5, 7) asks at (11, 15).
    FData->FindCliffSetNear(2 * column + (k >> 1), 2 * row + (k & 1), index);
    codes[k] = uint8_t(index);
  }
  uint8_t distinct[4];
  const int32_t n = DistinctCodes(codes, distinct);
  for (int32_t l = 0; l < n; ++l) {
    const uint8_t t = distinct[l];
    int32_t mask = CornerMask(codes, t);
    const TXTileBlock* b = TileBlockOf(*FSet, t);
    if (!b) continue;
    TXCellTileLayer& layer = FLayers[count];
    if (b->Scheme() == tsSingle) {
      // The lowest code fills the whole cell, whichever corners it holds, so the base has no gaps.
      if (n == 1 || l == 0) mask = 15;
      const int32_t N = TileIndexFromCornerCode(mask, record.TileVariant, b->TileType);
      float u0 = 0, v0 = 0;
      if (b->TileType == ttUsual || b->TileType == ttExtended) {
        // Tiles are numbered along v first: with 4 Cols and a TileSize of 64, N = 6 starts at u0 =
        // 64, v0 = 128.
        u0 = float(N / b->Cols * b->TileSize);
        v0 = float(N % b->Cols * b->TileSize);
      }
      WriteTilePoints(layer.Tex, u0, v0, float(b->Rows * b->TileSize), float(b->Cols * b->TileSize),
                      float(b->TileSize), 0, 0, 0, false, true);
    } else if (b->Scheme() == tsDouble) {
      // The colour tile follows the cell's place on the map, not its corners: with 4 Rows, column
      // 6 starts two tiles along u.
      const float u0 = float((RoundToInt(x) + W / 2) % b->Rows * b->TileSize);
      const float v0 = float((RoundToInt(y) + H / 2) % b->Rows * b->TileSize);
      WriteTilePoints(layer.Tex, u0, v0, float(b->Rows * b->TileSize), float(b->Cols * b->TileSize),
                      float(b->TileSize), 0, 0, 0, true, false);
      // Mask 0 stands for full cover here. No corner mask can be 0 by itself, since each distinct
      // code holds at least one corner.
      if (l == 0 || mask == 15) mask = 0;
      const int32_t M = MirrorTileCode(mask, record.TileVariant);
      const float a = float(b->AlphaTileSize);
      const float insetU = mask == 0 ? b->XOffset : 0, insetV = mask == 0 ? b->YOffset : 0;
      WriteTilePoints(layer.Mask, float(M / b->AlphaCols) * a, float(M % b->AlphaCols) * a, b->AlphaRows * a,
                      b->AlphaCols * a, a, insetU, insetV, 2, false, true);
    } else {
      continue;
    }
    layer.MaterialIndex = uint8_t(b->LibMatIndex());
    layer.Flag = 0;
    // A code skipped above leaves count alone, so the next one reuses its slot. Four corners give
    // at most four layers, which fit FLayers.
    ++count;
  }
}

bool TXHeightField::CellHasCliff(int32_t column, int32_t row) const {
  TKVRProxyObject* proxy = FData ? FData->GetCliffProxy(column, row) : nullptr;
  return proxy && proxy->MasterObject();
}

TXTileBlockBase* TXHeightField::GetTileBlockAt(float x, float z) {
  if (!FData || !FSet) return nullptr;
  const int32_t W = FData->Width(), H = FData->Height();
  // Floor keeps points left of the centre in the right cell: x = -0.3 gives -1, where a plain cast
  // would give 0.
  const int32_t column = int32_t(std::floor(x)) + W / 2, row = int32_t(std::floor(z)) + H / 2;
  // Water is tested on each call, before the cache, so a cached answer can't hide it.
  if (!FData->IsCell(column, row) || FData->GetWaterProxy(column, row)) return nullptr;
  const size_t at = size_t(column) * size_t(H) + size_t(row);
  const bool cached = at < FDominantCache.size();
  if (cached && FDominantCache[at] != -2) return FDominantCache[at] < 0 ? nullptr : FSet->GetTileBlock(FDominantCache[at]);
  if (cached) FDominantCache[at] = -1;
  const TXTileRecord record = FData->GetTile(column, row);
  uint8_t codes[4], distinct[4];
  std::copy(record.TileCodes, record.TileCodes + 4, codes);
  const int32_t n = DistinctCodes(codes, distinct);
  int32_t best = -1, bestCount = 0;
  for (int32_t l = 0; l < n; ++l) {
    const int32_t c = int32_t(std::count(codes, codes + 4, distinct[l]));
    // The codes ascend and the test is strict, so a tie goes to the lowest code: {7, 3, 7, 3}
    // gives 3.
    if (c > bestCount) best = distinct[l], bestCount = c;
  }
  if (cached) FDominantCache[at] = int16_t(best);
  return best < 0 ? nullptr : FSet->GetTileBlock(best);
}

TXTileBlockBase* TXHeightField::GetCornerTileBlockAt(float x, float z) {
  if (!FData || !FSet) return nullptr;
  const int32_t W = FData->Width(), H = FData->Height();
  const float fx = std::floor(x), fz = std::floor(z);
  const int32_t column = int32_t(fx) + W / 2, row = int32_t(fz) + H / 2;
  if (!FData->IsCell(column, row) || FData->GetWaterProxy(column, row)) return nullptr;
  // The nearest corner wins, and exactly 0.5 counts as the lower side: offsets (0.75, 0.25) pick
  // corner 2.
  const int corner = (x - fx > 0.5f ? 2 : 0) + (z - fz > 0.5f ? 1 : 0);
  return FSet->GetTileBlock(FData->GetTile(column, row).TileCodes[corner]);
}

}  // namespace kvr
