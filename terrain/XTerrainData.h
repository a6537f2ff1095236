#pragma once
// TXTerrainData: a map's terrain surface as plain grids. One height per grid vertex
// ((Width + 1) x (Height + 1)), one tile record and one corner record per cell, an 8 x 8 sector
// cache of effective-height bounds, two grids of references to the cliff and water proxies standing
// on the cells (never owned), the two change events and the GL_ALPHA height texture that the water
// shader samples. The editing operations (height brushes, levels, water, ramps, tiles, colours)
// are members too; they live in XTerrainDataEdit.cpp.
//
// Axes. Rows run along the first axis (0 .. Width - 1 cells, 0 .. Width vertices), columns along
// the second (0 .. Height - 1, 0 .. Height). Tile sub-corner (i, j) of cell (row, col) lies at
// vertex (row + i, col + j). Corner records mirror the column axis: sub-corner (i, j) of corner
// cell (row, c) lies at vertex (row + i, Height - c - j). Height brushes take centred brush points
// (row - Width div 2, col - Height div 2); level, water, ramp, tile and colour painting take points
// of the half grid (2 Width x 2 Height): point (x, y) is sub-corner (x and 1) * 2 + (y and 1) of
// corner cell (x div 2, y div 2).
//
// Every cell operation ignores (setters) or answers the default (getters) for a cell outside the
// grid; vertex operations use 0 .. Width x 0 .. Height.
//
// The terrain stream: int32 Width, int32 Height, the heights row-major (vertex rows outer), then per
// cell (rows outer) the 24-byte tile record (5 bytes in the old form) and the 13-byte corner record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <GL/gl.h>

#include "core/maths/KVRVectorTypes.h"
#include "core/platform/KVRLargeMemory.h"

namespace kvr {

class TStream;
class TKVRTextureHandle;
class TKVRProxyObject;
class TKVRBaseSceneObject;
struct TKVRGLExtensionFlags;

// The tile record of a cell, stored byte for byte in the terrain stream.
struct TXTileRecord {
  uint8_t TileCodes[4];  // sub-corner (i, j) is element i * 2 + j: an entry of the terrain set
  uint8_t TileVariant;   // drawn whenever a tile code of the cell is painted
  uint8_t Padding[3];    // written as held, ignored when read
  TVector4f Color;       // tint, RGBA 0..1
};
static_assert(sizeof(TXTileRecord) == 24, "the tile record is stored as 24 bytes");

// The corner record of a cell (packed), stored byte for byte in the terrain stream.
struct TXCornerRecord {
  int8_t Levels[4];      // terrace level per sub-corner; one level adds 1.0 to the vertex's height
  uint8_t Ramps[4];      // 1 where the sub-corner belongs to a ramp
  int8_t CliffSet;       // cliff block set entry of the terrain set; negative = none
  uint8_t CliffVariant;  // drawn when the cell's levels are painted
  int8_t WaterKind;      // 0 or more = water, -1 = none
  int8_t WaterLevel;     // water surface, in level units
  uint8_t Changed;       // 1 = the cell's proxies must be rebuilt
};
static_assert(sizeof(TXCornerRecord) == 13, "the corner record is stored as 13 packed bytes");

// A cell's level and ramp bits: bit 0 a ramp flag on any sub-corner, bit 1 a level other than 0
// on any sub-corner. The four levels and the four ramp flags are read in one load.
inline uint8_t LevelRampBits(const TXCornerRecord& r) {
  static_assert(offsetof(TXCornerRecord, Levels) == 0 && offsetof(TXCornerRecord, Ramps) == 4);
  uint64_t both;
  std::memcpy(&both, &r, sizeof both);
  return uint8_t(uint8_t((both >> 32) != 0) | uint8_t(uint32_t(both) != 0) << 1);
}

// A cell that takes its turn in a pass over the grid.
struct TXCellTurn {
  int32_t X, Z;
};

// What a grid's read counts besides the grid when asked (TXTerrainData::ReadFromStream).
struct TXReadCellBits {
  std::vector<uint8_t> Bits;  // LevelRampBits by cell index, as the corner records
  int64_t Ramps = 0, Levels = 0;  // cells with bit 0, with bit 1
  // The cells TXQuietCellWalk finds quiet (one byte each, as the bits) and the others in order.
  std::vector<uint8_t> Quiet;
  std::vector<TXCellTurn> Turns;
  uint64_t Edits = 0;  // the grid's CornerEdits the bits are those of
  bool Read = false;  // set by a read that succeeded, cleared when one starts
};

// Codes 0, variant 0, padding 0, colour white.
inline TXTileRecord DefaultTileRecord() {
  TXTileRecord r{};
  r.Color = {1.0f, 1.0f, 1.0f, 1.0f};
  return r;
}
// Levels 0, ramps 0, cliff set 0, variant 0, water kind -1, water level 0, changed 0.
inline TXCornerRecord DefaultCornerRecord() {
  TXCornerRecord r{};
  r.WaterKind = -1;
  return r;
}

struct TXTerrainSector {
  float MinHeight = 0;
  float MaxHeight = 0;
  bool Built = false;
};

// Corner-level functions on the four Levels of a corner record.
int32_t MinCornerLevel(const TXCornerRecord& r);
int32_t MaxCornerLevel(const TXCornerRecord& r);
// Largest level minus smallest below 3.
bool IsGentleCell(const TXCornerRecord& r);
// Largest level 0.
bool IsBaseLevelCell(const TXCornerRecord& r);
// Subtracts the smallest level from all four when it is not 0.
void NormalizeCorners(TXCornerRecord& r);
// How many levels equal MinCornerLevel + base.
int32_t CountLevelMatches(const TXCornerRecord& r, int32_t base);
// How many Ramps bytes equal the value.
inline int32_t CountRampMatches(const TXCornerRecord& r, uint8_t value) {
  return int32_t(r.Ramps[0] == value) + int32_t(r.Ramps[1] == value) + int32_t(r.Ramps[2] == value) +
         int32_t(r.Ramps[3] == value);
}

// A seam needs two ramp flags or more in the cell that looks for it.
inline bool MayStartSeam(const TXCornerRecord& r) { return CountRampMatches(r, 0) <= 2; }

// MayStartSeam, told at once for the common cell without ramp flags.
inline bool MayStartSeamQuick(const TXCornerRecord& r) {
  uint32_t ramps;
  std::memcpy(&ramps, r.Ramps, sizeof ramps);
  return ramps != 0 && MayStartSeam(r);
}

// A dry cell on one level.
inline bool FlatDry(const TXCornerRecord& r) {
  uint32_t levels;
  std::memcpy(&levels, r.Levels, sizeof levels);
  return r.WaterKind < 0 && levels == uint32_t(uint8_t(r.Levels[0])) * 0x01010101u;
}

// Which cells of a grid a pass over every cell may leave for last, told record by record in the
// grid's order (row x, then column z within it), proxies aside: a flat, dry cell out of reach of
// every seam. A seam takes a cell with two ramp flags and its neighbour one row and/or one column
// on, so a cell is near one when a cell of its column or of the column before, in its row or the
// row before, may look for one.
class TXQuietCellWalk {
public:
  explicit TXQuietCellWalk(int32_t AColumns) : FBefore(size_t(AColumns), 0), FSeamy(size_t(AColumns), 0) {}
  void StartRow() { FNearBefore = 0; }
  bool Quiet(const TXCornerRecord& r, int32_t z) {
    const uint8_t s = MayStartSeamQuick(r), near = s | FBefore[size_t(z)];
    FSeamy[size_t(z)] = s;
    const bool quiet = !(near | FNearBefore) && FlatDry(r);
    FNearBefore = near;
    return quiet;
  }
  void EndRow() { FBefore.swap(FSeamy); }

private:
  // Per column of the row before and of this row: whether the cell may look for a seam.
  std::vector<uint8_t> FBefore, FSeamy;
  uint8_t FNearBefore = 0;  // the column before's
};

// The map sizes the new-map dialog offers for width and height, names and values in one order.
inline constexpr int XMapSizeCount = 13;
extern const char* const XMapSizeNames[XMapSizeCount];
extern const int32_t XMapSizeValues[XMapSizeCount];

// ---- Half-grid geometry ----------------------------------------------------------------------
// The points of one axis of the vertex span of half-grid coordinate a with radius r (0..255):
// v = 2 * ceil(r / 2) + 1; odd a: a - (v - 1) .. a + v, even a: a - v .. a + v - 1. Radius 0 gives
// the two points that share a's vertex.
void VertexSpan(int32_t a, int32_t r, int32_t& first, int32_t& last);
// Calls f(px, py) for every point of the vertex span of (x, y) with radius r, rows outer, columns
// inner, points beyond the half grid included; a callback answering true stops the walk.
template <class F>
void ForEachSpanPoint(int32_t x, int32_t y, int32_t r, F&& f) {
  int32_t x0, x1, y0, y1;
  VertexSpan(x, r, x0, x1);
  VertexSpan(y, r, y0, y1);
  for (int32_t px = x0; px <= x1; ++px)
    for (int32_t py = y0; py <= y1; ++py) {
      if constexpr (std::is_same_v<decltype(f(px, py)), bool>) {
        if (f(px, py)) return;
      } else {
        f(px, py);
      }
    }
}
// a + 1 for odd a, a - 1 for even a: brush distances on the half grid are measured between these.
float HalfGridCoord(int32_t a);
// The step of a level mode: -2, -1, 0, +1, +2 for modes 0..4 (0 for any other).
int32_t LevelModeStep(uint8_t mode);

// The brush record of a level, water, ramp or tile operation.
struct TXTerrainEditOp {
  int32_t X = 0;  // half-grid point of the brush centre
  int32_t Y = 0;
  uint8_t Radius = 0;    // in cells
  uint8_t Circular = 0;  // 1 = only points within the circle
  int8_t CliffSet = 0;   // given to changed cells
  uint8_t LevelMode = 2;
  float MinSlopeRows = 0;  // degrees; tiles only where the slope reaches it (0 = no limit)
  float MinSlopeCols = 0;
  uint8_t Kind = 0;  // 0 tiles, 1 levels, 2 water, 3 ramp
  int8_t Value = 0;  // tile code, target level or water kind
  int8_t GroundLevel = 0;  // the level water painting digs to
};

// The editor's terrain brush (eight bytes).
struct TXTerrainBrush {
  uint8_t TileIndex;
  uint8_t CliffSetIndex;
  uint8_t WaterSelector;  // 0 = water, 255 = none
  uint8_t RampFlag;       // 1 = ramp
  uint8_t LevelMode;
  uint8_t Reserved[3];
};
static_assert(sizeof(TXTerrainBrush) == 8);
// Tile 255, cliff set 255, water 255, no ramp, level mode 2 ("Same level"), 0, 0, 0.
void InitTerrainBrush(TXTerrainBrush& brush);

// The cells and vertices (row, col) that one batch of grid changes told, as (Width + 1) x
// (Height + 1) marks, so that a vertex index fits as well as a cell's.
struct TXChangedCells {
  int32_t Rows = 0, Cols = 0;
  std::vector<uint8_t> Marks;
  bool Any = false;
  // Calls f(x, y) for every mark with the centred cell the height field tells the map of it:
  // x = floor(row - (Rows - 1) / 2), y = floor(col - (Cols - 1) / 2).
  template <class F>
  void ForEachCentred(F&& f) const {
    ForEach([&](int32_t row, int32_t col) { f(CentredX(row), CentredY(col)); });
  }
  int32_t CentredX(int32_t row) const { return int32_t(std::floor(float(row) - float(Rows - 1) / 2)); }
  int32_t CentredY(int32_t col) const { return int32_t(std::floor(float(col) - float(Cols - 1) / 2)); }
  // Calls f(row, col) for every mark, row by row.
  template <class F>
  void ForEach(F&& f) const {
    if (!Any) return;
    for (int32_t row = 0; row < Rows; ++row)
      for (int32_t col = 0; col < Cols; ++col)
        if (Marks[size_t(row) * size_t(Cols) + size_t(col)]) f(row, col);
  }
};

class TXTerrainData {
public:
  using TClearEvent = std::function<void(TXTerrainData* sender)>;
  using TCellChangedEvent = std::function<void(TXTerrainData* sender, int32_t row, int32_t col)>;
  using TCellsChangedEvent = std::function<void(TXTerrainData* sender, const TXChangedCells& cells)>;

  TXTerrainData();
  // Fires OnClear.
  ~TXTerrainData();
  TXTerrainData(const TXTerrainData&) = delete;
  TXTerrainData& operator=(const TXTerrainData&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t SectorSize() const { return FSectorSize; }
  int32_t SectorRows() const { return FSectorRows; }
  int32_t SectorCols() const { return FSectorCols; }

  // Fired before the grids are thrown away, and after a cell's or vertex's data changed.
  TClearEvent OnClear;
  TCellChangedEvent OnCellChanged;
  // Fired when the outermost notice batch closes with the cells its changes told; without a
  // handler the marks are told to OnCellChanged one by one, row by row.
  TCellsChangedEvent OnCellsChanged;

  // While a batch is open the cell notices are only marked (the grid changes themselves, and the
  // sector bounds they drop, take effect at once); closing the outermost batch hands the marks to
  // OnCellsChanged. A batch suits a pass over many cells whose notices each handler may take in
  // any order and once per cell. A Resize or a read inside a batch keeps the batch.
  class TNoticeBatch {
  public:
    explicit TNoticeBatch(TXTerrainData& data) : FData(data) { FData.BeginNoticeBatch(); }
    ~TNoticeBatch() { FData.EndNoticeBatch(); }
    TNoticeBatch(const TNoticeBatch&) = delete;
    TNoticeBatch& operator=(const TNoticeBatch&) = delete;

  private:
    TXTerrainData& FData;
  };
  void BeginNoticeBatch();
  void EndNoticeBatch();

  // Fires OnClear; every grid at its size, tiles filled with code 0, corners with level 0, heights
  // 0, no proxies. Negative sizes count as 0.
  void Resize(int32_t width, int32_t height);

  bool IsCell(int32_t row, int32_t col) const { return row >= 0 && col >= 0 && row < FWidth && col < FHeight; }
  bool IsVertex(int32_t row, int32_t col) const { return row >= 0 && col >= 0 && row <= FWidth && col <= FHeight; }
  // Centred point within -(Width div 2) .. Width div 2 x -(Height div 2) .. Height div 2.
  bool IsBrushVertex(int32_t x, int32_t y) const;
  // 0 <= x <= 2 Width - 1 and 0 <= y <= 2 Height - 1.
  bool IsHalfGridPoint(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x <= 2 * FWidth - 1 && y <= 2 * FHeight - 1;
  }

  TXTileRecord GetTile(int32_t row, int32_t col) const {
    return IsCell(row, col) ? FTiles[CellIndex(row, col)] : DefaultTileRecord();
  }
  void SetTile(int32_t row, int32_t col, const TXTileRecord& record);
  TVector4f GetTileColor(int32_t row, int32_t col) const;
  void SetTileColor(int32_t row, int32_t col, const TVector4f& color);
  TXCornerRecord GetCorners(int32_t row, int32_t col) const { return CornersOf(row, col); }
  // The record GetCorners copies, for readers of a few of its bytes on a hot path.
  const TXCornerRecord& CornersOf(int32_t row, int32_t col) const {
    static const TXCornerRecord none = DefaultCornerRecord();
    return IsCell(row, col) ? FCorners[CellIndex(row, col)] : none;
  }
  // Also drops the bounds of the sectors holding the vertex the record's level 0 lifts, the grid
  // bounds and the height texture.
  void SetCorners(int32_t row, int32_t col, const TXCornerRecord& record);
  // SetCorners of the cell's record with its Changed byte set to the value.
  void SetChanged(int32_t row, int32_t col, uint8_t changed);
  // True inside a batch whose marks fit the grid: there SetChanged only marks the cell, and its
  // handlers hear of it when the batch closes.
  bool BatchMarksFitGrid() const { return FBatchDepth > 0 && FChanged.Rows == FWidth + 1 && FChanged.Cols == FHeight + 1; }
  // Inside a batch with no marks yet, sizes them to the grid (as the first notice would). True
  // when the batch's marks then fit the grid.
  bool FitBatchMarksToGrid();
  // SetChanged(row, col, 0) of every cell whose byte in the row-major Width x Height flags is
  // set, inside a batch whose marks fit the grid (else of none); the cells in any order.
  void ClearChangedOf(const std::vector<uint8_t>& cells);
  float GetHeight(int32_t row, int32_t col) const {
    return IsVertex(row, col) ? FHeights[VertexIndex(row, col)] : 0.0f;
  }
  void SetHeight(int32_t row, int32_t col, float value);
  // The heights row-major ((Width + 1) x (Height + 1)), for readers on a hot path.
  const float* HeightData() const { return FHeights.data(); }
  // The tile records row-major (Width x Height), for readers on a hot path.
  const TXTileRecord* TileData() const { return FTiles.data(); }
  // The corner records row-major (Width x Height), for readers on a hot path.
  const TXCornerRecord* CornerData() const { return FCorners.data(); }

  // Effective-height bounds of a sector (built when needed); 0 outside the sector grid.
  float GetSectorMin(int32_t sr, int32_t sc);
  float GetSectorMax(int32_t sr, int32_t sc);
  bool IsSectorBuilt(int32_t sr, int32_t sc) const;
  // Bounds of all effective heights (through the sectors).
  float GetMinHeight();
  float GetMaxHeight();
  bool BoundsValid() const { return FBoundsValid; }

  TKVRProxyObject* GetCliffProxy(int32_t row, int32_t col) const {
    return IsCell(row, col) ? FCliffProxies[CellIndex(row, col)] : nullptr;
  }
  void SetCliffProxy(int32_t row, int32_t col, TKVRProxyObject* proxy);
  TKVRBaseSceneObject* GetWaterProxy(int32_t row, int32_t col) const {
    return IsCell(row, col) ? FWaterProxies[CellIndex(row, col)] : nullptr;
  }
  void SetWaterProxy(int32_t row, int32_t col, TKVRBaseSceneObject* proxy);
  // Forgets every proxy reference (frees nothing).
  void ClearProxies();
  // Forgets every proxy reference as ClearProxies does, appending the cliff proxies to cliffs and
  // the water proxies to waters, each last cell first; only the cells that hold one are written.
  void TakeProxies(std::vector<TKVRProxyObject*>& cliffs, std::vector<TKVRBaseSceneObject*>& waters);
  // How many cliff and water proxy references the grid holds.
  int64_t ProxyCount() const { return FProxyCount; }
  // The cells' cliff and water proxy references, row-major like the corner records.
  TKVRProxyObject* const* CliffProxyData() const { return FCliffProxies.data(); }
  TKVRBaseSceneObject* const* WaterProxyData() const { return FWaterProxies.data(); }
  // Counts that grow with every write of a corner record's bytes other than its Changed byte
  // (sizing and reading included), and with every proxy set on a cell. A reader that finds the
  // counts as it left them finds the records as it read them, Changed bytes aside, and no proxy
  // where there was none.
  uint64_t CornerEdits() const { return FCornerEdits; }
  uint64_t ProxiesSet() const { return FProxiesSet; }

  // The cell's CliffSet when 0 or more, else the first such of the 3 x 3 cells around it; -1.
  int32_t GetCliffSetIndex(int32_t row, int32_t col) const;
  // Walks the vertex span (radius 0) of half-grid point (x, y); at the first point whose corner
  // cell has a cliff proxy with a master, stores that cell's GetCliffSetIndex. Else index stays.
  void FindCliffSetNear(int32_t x, int32_t y, int32_t& index) const;

  // Every cell: four codes = code, a new variant, colour white (the generator seeded from the
  // clock first); OnCellChanged per cell.
  void FillTiles(uint8_t code);
  // Every cell: levels = level, CliffSet = level, variant 0, no water (level -1), changed 0; ramps
  // untouched; OnCellChanged per cell.
  void FillCorners(int8_t level);
  void SetAllHeights(float value);

  // The terrain stream. Writing clears every Changed byte (in memory and in the stream).
  void WriteToStream(TStream& stream);
  // Reads a stream written by WriteToStream (or its old form with 5-byte tile records, which
  // take colour white). Raises EReadError, with the stream and the grids untouched, when the
  // sizes are negative or the stream holds fewer bytes than they need. Every Changed byte read
  // becomes 1; OnCellChanged is not fired. Given cellBits, a read that succeeds also leaves there
  // every cell's LevelRampBits, counted as the records are copied (so that no second walk over
  // the records has to read them again), the quiet cells and turns TXQuietCellWalk finds in the
  // same copy, and the CornerEdits they are those of.
  void ReadFromStream(TStream& stream, bool oldForm, TXReadCellBits* cellBits = nullptr);

  // ---- Height texture (a GL context must be current) ----
  // UpdateHeightTexture, then the handle.
  TKVRTextureHandle* GetHeightTexture();
  void UpdateHeightTexture();
  GLenum TextureTarget() const { return FTextureTarget; }
  uint8_t TextureMode() const { return FTextureMode; }
  void SetTextureMode(uint8_t mode);
  bool TextureDirty() const { return FTextureDirty; }
  int32_t TextureWidth() const { return FTextureWidth; }
  int32_t TextureHeight() const { return FTextureHeight; }
  const std::vector<uint8_t>& TexturePixels() const { return FTexturePixels; }
  // The capability table the texture target is chosen from (the driver's by default).
  void SetGLCapabilities(const TKVRGLExtensionFlags* flags);

  // ---- Height brushes (centred brush points) ----
  void Raise(int32_t x, int32_t y, float amount, int32_t r, bool square) { RaiseBy(x, y, amount, r, square); }
  void Lower(int32_t x, int32_t y, float amount, int32_t r, bool square) { RaiseBy(x, y, -amount, r, square); }
  // Radius 0: the vertex only; else every point of the square (or circle) gets
  // a - a d^2 / (2 r^2).
  void RaiseBy(int32_t x, int32_t y, float amount, int32_t r, bool square);
  // apply false: keeps the height of vertex (x, y) as the program-wide sample; true: sets every
  // vertex in the radius to it.
  void Flatten(int32_t x, int32_t y, bool apply, int32_t r, bool circular);
  void Smooth(int32_t x, int32_t y, int32_t r, bool circular);
  void SmoothVertex(int32_t x, int32_t y);
  // Every point in the radius gets amp * (q - 0.5); then (trunc(amp / 4) + 1) smoothing pairs.
  void Randomize(int32_t x, int32_t y, float amplitude, int32_t r, bool circular);
  void GenerateRandomHeights();
  void SmoothAll();
  bool CanSetHeight(int32_t x, int32_t y, float height) const;

  // ---- Levels, water, ramps, tiles, colours (half-grid points) ----
  void AddLevel(int32_t x, int32_t y, int32_t delta, int8_t cliffSet);
  void SetLevel(int32_t x, int32_t y, int32_t level, int8_t cliffSet);
  void SetWater(int32_t x, int32_t y, int8_t level, int8_t kind);
  void DropDryWater(int32_t row, int32_t col);
  void ClampShore(int32_t row, int32_t col);
  // Steps the point's level to the target one level at a time, fixing the rings around it after
  // each step; the number of rings fixed in the last step.
  int32_t RaiseLevelTo(const TXTerrainEditOp& op);
  int32_t FixRing(const TXTerrainEditOp& op, uint8_t mode, int32_t m);
  int32_t RaiseLevelArea(const TXTerrainEditOp& op);
  bool CanChangeLevel(int32_t x, int32_t y, int32_t target, uint8_t mode) const;
  // Digs every point of the brush to the ground level and fills it; answers the farthest reach of
  // the digging (radius, or distance plus rings), as RaiseLevelArea does.
  int32_t PaintWater(const TXTerrainEditOp& op);
  int32_t ShoreUp(int32_t x, int32_t y, int8_t cliffSet);
  int32_t PaintRamp(const TXTerrainEditOp& op);
  int32_t PaintTiles(const TXTerrainEditOp& op);
  // Modes: 0 nothing, 1 and 5 replace (5 with white), 2 subtract, 3 multiply, 4 add.
  void PaintColor(int32_t x, int32_t y, float exponent, bool soft, const TVector4f& color, uint8_t mode,
                  bool circular, int32_t r);
  void SetTileCodeAtVertex(int32_t row, int32_t col, uint8_t code);
  float EffectiveHeight(int32_t row, int32_t col) const;
  int32_t MinLevelAround(int32_t x, int32_t y) const;
  uint8_t HasRampNeighbour(int32_t x, int32_t y) const;
  float SlopeAngleRows(int32_t row, int32_t col, int32_t step) const;
  float SlopeAngleCols(int32_t row, int32_t col, int32_t step) const;
  bool FindSeam(int32_t row, int32_t col, int32_t& ownRow, int32_t& ownCol, int32_t& nbRow, int32_t& nbCol) const;

  // The level of half-grid point (x, y) (0 outside the half grid).
  int32_t PointLevel(int32_t x, int32_t y) const;

private:
  size_t CellIndex(int32_t row, int32_t col) const { return size_t(row) * size_t(FHeight) + size_t(col); }
  size_t VertexIndex(int32_t row, int32_t col) const { return size_t(row) * size_t(FHeight + 1) + size_t(col); }
  // Allocates every grid at the size (zeroed); fires nothing. Without filled, the tile and corner
  // records and the heights are left unwritten, for a reader that writes every one of them next.
  void Allocate(int32_t width, int32_t height, bool filled = true);
  void FireCellChanged(int32_t row, int32_t col);
  // Hands the marks gathered so far to the handlers and forgets them.
  void FlushChanged();
  // Drops the bounds of every sector holding vertex (row, col), the grid bounds and the texture.
  void VertexChanged(int32_t row, int32_t col);
  void InvalidateAllSectors();
  void BuildSector(TXTerrainSector& s, int32_t sr, int32_t sc);
  TXTerrainSector* Sector(int32_t sr, int32_t sc);
  void UpdateBounds();
  // Level, ramp and colour helpers of the editing operations.
  const TXCornerRecord* CornerAt(int32_t x, int32_t y) const;
  void ChangeSpanLevels(int32_t x, int32_t y, int32_t value, bool relative, int8_t cliffSet);
  void MarkRamp(int32_t x, int32_t y, int8_t cliffSet);
  void MarkRampSpan(int32_t x, int32_t y, int32_t radius, int8_t cliffSet);
  void ClampShoreAround(int32_t x, int32_t y, int32_t r);
  float SlopeAngle(int32_t row, int32_t col, int32_t nbRow, int32_t nbCol) const;
  bool RingBeyondGrid(int32_t x, int32_t y, int32_t m) const;

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FSectorSize = 8;
  int32_t FSectorRows = 0;
  int32_t FSectorCols = 0;
  TUnfilledVector<TXTileRecord> FTiles;
  TUnfilledVector<float> FHeights;
  std::vector<TXTerrainSector> FSectors;
  TUnfilledVector<TXCornerRecord> FCorners;
  float FMinHeight = 0;
  float FMaxHeight = 0;
  bool FBoundsValid = false;
  // The cells' proxy references. The arrays only grow: entries past the grid's cells (left from a
  // larger grid) are nil, and a grid sized anew, every reference being nil then, writes only the
  // entries it adds. A map load (the reset, then the grid read) thus writes none of them, where it
  // would clear both arrays, megabytes each, at every sizing.
  std::vector<TKVRProxyObject*> FCliffProxies;
  std::vector<TKVRBaseSceneObject*> FWaterProxies;
  int64_t FProxyCount = 0;
  // How many references (cliff and water) each run of 1 << cProxyRunShift cells of the arrays
  // holds: taking or clearing every proxy visits the runs that hold one, not both arrays whole.
  static constexpr size_t cProxyRunShift = 6;
  std::vector<uint16_t> FProxyRuns;
  // Every reference set to nil, those of the cliffs and of the waters appended to the lists given
  // (when not nil) as TakeProxies tells.
  void DropProxies(std::vector<TKVRProxyObject*>* cliffs, std::vector<TKVRBaseSceneObject*>* waters);
  void CountProxyChange(size_t cell, bool had, bool has) {
    FProxyCount += int64_t(has) - int64_t(had);
    uint16_t& run = FProxyRuns[cell >> cProxyRunShift];
    run = uint16_t(run + int(has) - int(had));
  }
  uint64_t FCornerEdits = 0, FProxiesSet = 0;
  int32_t FBatchDepth = 0;
  TXChangedCells FChanged;

  std::vector<uint8_t> FTexturePixels;
  bool FTextureDirty = true;
  GLenum FTextureTarget = GL_TEXTURE_2D;
  uint8_t FTextureMode = 1;
  std::unique_ptr<TKVRTextureHandle> FTextureHandle;
  int32_t FTextureWidth = 0;
  int32_t FTextureHeight = 0;
  const TKVRGLExtensionFlags* FGLCapabilities = nullptr;
};

}  // namespace kvr
