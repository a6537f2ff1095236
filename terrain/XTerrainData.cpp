/*
 * Keeps a terrain's heights, tiles and corner records in row-major arrays, with cached values
 * derived from them. A height or corner edit writes its array first, then marks the affected
 * sector bounds, the grid-wide bounds and the height texture stale; getters rebuild them on
 * demand. Change notices go straight to OnCellChanged, or inside a batch become marks handed over
 * when the outermost batch closes. Resizing and reading both fire OnClear before Allocate replaces
 * the arrays, because Allocate also forgets the proxy references, which the grid does not own.
 * Reading validates the whole stream block before it touches the grid.
 */
#include "terrain/XTerrainData.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRLargeMemory.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCustomObjects.h"

namespace kvr {

namespace {
// Starting values for a running minimum and maximum: the first height compared replaces both.
constexpr float kNoMin = 3.4e38f;
constexpr float kNoMax = -3.4e38f;
constexpr size_t kCornerBytes = sizeof(TXCornerRecord);
// The four tile codes and the variant; padding and colour are not stored in this form.
constexpr size_t kOldTileBytes = 5;

// Whether any of the bytes from the address is not 0, read eight at a time (a sector column's
// cells of a row are a short run, seldom all 0).
bool AnyByteSet(const uint8_t* bytes, size_t count) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    // Copied rather than read through a uint64_t pointer, because the address may fall on any
    // byte.
    std::memcpy(&word, bytes + i, sizeof word);
    any |= word;
  }
  for (; i < count; ++i) any |= bytes[i];
  return any != 0;
}

// Smallest power of two not below v, and 1 for v of 1 or less: 384 gives 512, 512 stays 512. The
// cap at 1 << 30 ends the loop before the shift could overflow.
int32_t NextPowerOfTwo(int32_t v) {
  int32_t p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}
// v & (v - 1) clears the lowest set bit, so a power of two leaves 0: 64 & 63 = 0, but 96 & 95 =
// 64. Zero would pass that test too, hence v > 0.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }
}  // namespace

const char* const XMapSizeNames[XMapSizeCount] = {"1024", "768", "512", "384", "320", "256", "224",
                                                  "192",  "160", "128", "96",  "64",  "32"};
const int32_t XMapSizeValues[XMapSizeCount] = {1024, 768, 512, 384, 320, 256, 224, 192, 160, 128, 96, 64, 32};

int32_t MinCornerLevel(const TXCornerRecord& r) {
  return std::min(std::min(r.Levels[0], r.Levels[1]), std::min(r.Levels[2], r.Levels[3]));
}

int32_t MaxCornerLevel(const TXCornerRecord& r) {
  return std::max(std::max(r.Levels[0], r.Levels[1]), std::max(r.Levels[2], r.Levels[3]));
}

bool IsGentleCell(const TXCornerRecord& r) { return MaxCornerLevel(r) - MinCornerLevel(r) < 3; }

// Tests the maximum alone, so a cell with levels 0, -1, 0, 0 counts as well.
bool IsBaseLevelCell(const TXCornerRecord& r) { return MaxCornerLevel(r) == 0; }

// Levels 2, 3, 2, 4 become 0, 1, 0, 2. A negative minimum lifts the cell instead: -1, 0, 0, 1
// become 0, 1, 1, 2.
void NormalizeCorners(TXCornerRecord& r) {
  const int32_t m = MinCornerLevel(r);
  if (m == 0) return;
  for (int8_t& l : r.Levels) l = int8_t(l - m);
}

// The base is relative to the cell's own minimum: levels 1, 2, 2, 3 with base 1 look for level 2
// and give 2.
int32_t CountLevelMatches(const TXCornerRecord& r, int32_t base) {
  const int32_t v = MinCornerLevel(r) + base;
  return int32_t(std::count_if(std::begin(r.Levels), std::end(r.Levels), [v](int8_t l) { return l == v; }));
}

// Both points that share a vertex must get the same span, which is why odd and even a differ by
// one. With r = 0, a = 5 and a = 6 both give 5 .. 6; with r = 1, v is 3 and both give 3 .. 8. The
// integer division rounds r / 2 up, so r = 2 gives the same span as r = 1.
void VertexSpan(int32_t a, int32_t r, int32_t& first, int32_t& last) {
  const int32_t v = 2 * ((r + 1) / 2) + 1;
  if (a & 1) {
    first = a - (v - 1);
    last = a + v;
  } else {
    first = a - v;
    last = a + v - 1;
  }
}

float HalfGridCoord(int32_t a) { return float((a & 1) ? a + 1 : a - 1); }

int32_t LevelModeStep(uint8_t mode) { return mode <= 4 ? int32_t(mode) - 2 : 0; }

void InitTerrainBrush(TXTerrainBrush& brush) { brush = {255, 255, 255, 0, 2, {0, 0, 0}}; }

// ---- Grid ---------------------------------------------------------------------------------------

TXTerrainData::TXTerrainData() : FTextureHandle(std::make_unique<TKVRTextureHandle>()) {}

TXTerrainData::~TXTerrainData() {
  // The body runs before the members are destroyed, so a handler can still read the grids and
  // collect the proxies through the sender.
  if (OnClear) OnClear(this);
}

// Fires nothing itself, so callers must fire OnClear first, while the old grids and proxy
// references still exist. Negative sizes are clamped to 0 before any size is computed from them.
void TXTerrainData::Allocate(int32_t width, int32_t height, bool filled) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  // The extra sector holds the closing border line: width 16 gives 3 sector rows, the last with
  // vertex row 16 alone, and width 20 gives 3, the last with rows 16 .. 20. So every sector has at
  // least one vertex.
  FSectorRows = FWidth / FSectorSize + 1;
  FSectorCols = FHeight / FSectorSize + 1;
  const size_t cells = size_t(FWidth) * size_t(FHeight);
  ReserveFresh(FTiles, cells);
  ReserveFresh(FCorners, cells);
  ReserveFresh(FHeights, size_t(FWidth + 1) * size_t(FHeight + 1));
  if (filled) {
    FTiles.assign(cells, TXTileRecord{});
    FCorners.assign(cells, TXCornerRecord{});
    FHeights.assign(size_t(FWidth + 1) * size_t(FHeight + 1), 0.0f);
  } else {
    // Emptied before resizing, so that no old elements have to be carried over when the array
    // grows.
    FTiles.clear();
    FTiles.resize(cells);
    FCorners.clear();
    FCorners.resize(cells);
    FHeights.clear();
    FHeights.resize(size_t(FWidth + 1) * size_t(FHeight + 1));
  }
  // The corner array has been replaced, so a count remembered by a reader must stop matching even
  // before new records are written.
  ++FCornerEdits;
  FSectors.assign(size_t(FSectorRows) * size_t(FSectorCols), TXTerrainSector{});
  // Every proxy reference is nil now, past the cells too: the arrays grow by nil entries only.
  ClearProxies();
  if (FCliffProxies.size() < cells) {
    ReserveFresh(FCliffProxies, cells);
    ReserveFresh(FWaterProxies, cells);
    FCliffProxies.resize(cells);
    FWaterProxies.resize(cells);
    // One run counter per 64 cells, plus one for a partial run: 1000 cells give 15 + 1 = 16. A run
    // counts at most 128 references (two per cell), which fits its 16 bits.
    FProxyRuns.resize((cells >> cProxyRunShift) + 1);
  }
  FBoundsValid = false;
  FTextureDirty = true;
}

void TXTerrainData::Resize(int32_t width, int32_t height) {
  // Marks of the grid being thrown away are told before it goes.
  FlushChanged();
  // Must come before Allocate, which sets the proxy references to nil; a handler that wants to
  // take them has its last chance here.
  if (OnClear) OnClear(this);
  Allocate(width, height);
  FillTiles(0);
  // Not redundant after Allocate: a zeroed record has WaterKind 0, which means water, and this
  // sets it to -1.
  FillCorners(0);
  SetAllHeights(0.0f);
  ClearProxies();
}

// Width 4 allows x from -2 to 2, vertex rows 0 .. 4. Width 5 allows the same range, so vertex row
// 5 is not a brush point.
bool TXTerrainData::IsBrushVertex(int32_t x, int32_t y) const {
  const int32_t hw = FWidth / 2, hh = FHeight / 2;
  return x >= -hw && x <= hw && y >= -hh && y <= hh;
}

// The indices may be those of a cell or of a vertex. In a batch both share one mark, and repeated
// changes to the same indices collapse into one notice.
void TXTerrainData::FireCellChanged(int32_t row, int32_t col) {
  if (FBatchDepth > 0) {
    // The grid may have been resized since the batch opened: the marks follow its size.
    if (FChanged.Rows != FWidth + 1 || FChanged.Cols != FHeight + 1) {
      // Marks taken at the old size are handed over first, since their indices would mean other
      // cells once the array is laid out anew.
      FlushChanged();
      FChanged.Rows = FWidth + 1;
      FChanged.Cols = FHeight + 1;
      FChanged.Marks.assign(size_t(FChanged.Rows) * size_t(FChanged.Cols), 0);
    }
    if (row >= 0 && col >= 0 && row < FChanged.Rows && col < FChanged.Cols) {
      FChanged.Marks[size_t(row) * size_t(FChanged.Cols) + size_t(col)] = 1;
      FChanged.Any = true;
    }
    return;
  }
  if (OnCellChanged) OnCellChanged(this, row, col);
}

void TXTerrainData::BeginNoticeBatch() { ++FBatchDepth; }

// Bulk form of SetChanged with 0: the same marks and stale sectors, but sector work is done once
// per row instead of once per cell. CornerEdits stays as it is, because only Changed bytes are
// written.
void TXTerrainData::ClearChangedOf(const std::vector<uint8_t>& cells) {
  if (!BatchMarksFitGrid() || cells.size() != size_t(FWidth) * size_t(FHeight)) return;
  // What VertexChanged(row, Height - col) of each cell drops: per grid row, the sector columns
  // its cells' vertices lie in, times the sector rows of the row.
  const int32_t s = FSectorSize;
  // One flag per sector column, rewritten for every grid row that has a picked cell.
  std::vector<uint8_t> columns(size_t(std::max(FSectorCols, 0)) + 1);
  bool any = false;
  for (int32_t row = 0; row < FWidth; ++row) {
    const uint8_t* flags = cells.data() + size_t(row) * size_t(FHeight);
    uint8_t* marks = FChanged.Marks.data() + size_t(row) * size_t(FChanged.Cols);
    TXCornerRecord* records = FCorners.data() + size_t(row) * size_t(FHeight);
    bool rowAny = false;
    auto pick = [&](int32_t col) {
      if (!flags[col]) return;
      records[col].Changed = 0;
      marks[col] = 1;
      rowAny = true;
    };
    // Eight cells at a time: most runs are picked whole (their marks set as one word) or not at all.
    constexpr uint64_t kWhole = 0x0101010101010101u;
    int32_t col = 0;
    for (; col + 8 <= FHeight; col += 8) {
      uint64_t run;
      std::memcpy(&run, flags + col, sizeof run);
      if (run == 0) continue;
      // Only eight bytes of exactly 1 take the fast path. Any other mix, including flags with
      // another nonzero value, goes through pick, which accepts every nonzero byte.
      if (run != kWhole) {
        for (int32_t k = 0; k < 8; ++k) pick(col + k);
        continue;
      }
      // Eight stores in a row rather than a loop of its own around each.
#pragma GCC unroll 8
      for (int32_t k = 0; k < 8; ++k) records[col + k].Changed = 0;
      std::memcpy(marks + col, &kWhole, sizeof kWhole);
      rowAny = true;
    }
    for (; col < FHeight; ++col) pick(col);
    // A row without picks touches no sector, so the column scan below is skipped.
    if (!rowAny) continue;
    any = true;
    // Cell col's vertex v = Height - col lies in sector column v div s, and on its lower edge
    // (v mod s = 0) in the one before too: sector column c takes the cells of v in c s .. (c + 1) s.
    for (int32_t c = 0; c < FSectorCols; ++c) {
      // Vertex 0 is left out because no cell maps to it: columns 0 .. Height - 1 give v = Height
      // .. 1. With Height 20, sector column 0 takes v 1 .. 8, cells 12 .. 19, and column 1 takes v
      // 8 .. 16, cells 4 .. 12; cell 12 is on the shared line and counts for both.
      const int32_t vFrom = std::max(c * s, 1), vTo = std::min((c + 1) * s, FHeight);
      columns[size_t(c)] = vFrom <= vTo && AnyByteSet(flags + (FHeight - vTo), size_t(vTo - vFrom + 1));
    }
    const int32_t sr = row / s;
    // A row on a sector border belongs to two sector rows: row 16 drops 2 and 1. Row 0 yields -1
    // for the second, which the range check skips.
    for (int32_t r : {sr, row % s == 0 ? sr - 1 : -1}) {
      if (r < 0 || r >= FSectorRows) continue;
      for (int32_t c = 0; c < FSectorCols; ++c)
        if (columns[size_t(c)]) FSectors[size_t(r) * size_t(FSectorCols) + size_t(c)].Built = false;
    }
  }
  if (!any) return;
  FChanged.Any = true;
  FBoundsValid = false;
  FTextureDirty = true;
}

bool TXTerrainData::FitBatchMarksToGrid() {
  if (FBatchDepth <= 0) return false;
  if (!BatchMarksFitGrid()) {
    // Marks of another size are still waiting to be told; resizing here would lose them, so the
    // caller gets false instead.
    if (FChanged.Any) return false;
    FChanged.Rows = FWidth + 1;
    FChanged.Cols = FHeight + 1;
    FChanged.Marks.assign(size_t(FChanged.Rows) * size_t(FChanged.Cols), 0);
  }
  return true;
}

void TXTerrainData::EndNoticeBatch() {
  // An unmatched close is ignored, and an inner close only lowers the depth. The depth is already
  // 0 when the marks are flushed, so changes a handler makes then are told at once.
  if (FBatchDepth <= 0 || --FBatchDepth > 0) return;
  FlushChanged();
}

void TXTerrainData::FlushChanged() {
  if (!FChanged.Any) return;
  // Taken out before any handler runs, so that marks set by a handler land in a fresh set and not
  // in the one being walked. The reset that follows is needed because a move leaves Rows, Cols and
  // Any at their old values.
  const TXChangedCells changed = std::move(FChanged);
  FChanged = {};
  if (OnCellsChanged) {
    OnCellsChanged(this, changed);
  } else if (OnCellChanged) {
    changed.ForEach([&](int32_t row, int32_t col) { OnCellChanged(this, row, col); });
  }
}

// Tiles have no part in the effective height, so bounds and texture stay valid.
void TXTerrainData::SetTile(int32_t row, int32_t col, const TXTileRecord& record) {
  if (!IsCell(row, col)) return;
  FTiles[CellIndex(row, col)] = record;
  FireCellChanged(row, col);
}

TVector4f TXTerrainData::GetTileColor(int32_t row, int32_t col) const { return GetTile(row, col).Color; }

void TXTerrainData::SetTileColor(int32_t row, int32_t col, const TVector4f& color) {
  if (!IsCell(row, col)) return;
  FTiles[CellIndex(row, col)].Color = color;
  FireCellChanged(row, col);
}

void TXTerrainData::SetCorners(int32_t row, int32_t col, const TXCornerRecord& record) {
  if (!IsCell(row, col)) return;
  TXCornerRecord& held = FCorners[CellIndex(row, col)];
  // The Changed byte is the record's last.
  static_assert(offsetof(TXCornerRecord, Changed) == sizeof(TXCornerRecord) - 1);
  // Compared before the record is overwritten, and without the Changed byte, so rewriting equal
  // data or flipping Changed alone does not make readers of CornerEdits start over.
  if (std::memcmp(&held, &record, offsetof(TXCornerRecord, Changed)) != 0) ++FCornerEdits;
  held = record;
  // Level 0 of corner cell (row, col) lifts vertex (row, Height - col).
  VertexChanged(row, FHeight - col);
  // Told last, so a handler called directly sees the new record and gets freshly built bounds if
  // it asks for them.
  FireCellChanged(row, col);
}

// Writes the flag in place without raising CornerEdits, which leaves Changed bytes out of its
// count.
void TXTerrainData::SetChanged(int32_t row, int32_t col, uint8_t changed) {
  if (!IsCell(row, col)) return;
  FCorners[CellIndex(row, col)].Changed = changed;
  VertexChanged(row, FHeight - col);
  // Within a batch whose marks fit the grid (a pass over every cell) the cell is only marked.
  if (BatchMarksFitGrid()) {
    // Sets the mark directly: the fit is already known, and a valid cell always lies inside the
    // larger vertex-sized array.
    FChanged.Marks[size_t(row) * size_t(FChanged.Cols) + size_t(col)] = 1;
    FChanged.Any = true;
    return;
  }
  FireCellChanged(row, col);
}

// The notice carries vertex indices, so a handler can receive row = Width or col = Height, which
// name no cell.
void TXTerrainData::SetHeight(int32_t row, int32_t col, float value) {
  if (!IsVertex(row, col)) return;
  FHeights[VertexIndex(row, col)] = value;
  VertexChanged(row, col);
  FireCellChanged(row, col);
}

// Sectors share their border lines, so a vertex on a multiple of 8 lies in two sectors per axis;
// every sector that holds it loses its bounds, however small the sector grid.
void TXTerrainData::VertexChanged(int32_t row, int32_t col) {
  // Vertex (16, 5) lies in sectors (2, 0) and (1, 0); vertex (8, 8) lies in four. On the outer
  // border some of these indices fall outside the sector grid, and drop ignores them.
  const int32_t s = FSectorSize;
  const int32_t sr = row / s, sc = col / s;
  const bool rowEdge = row % s == 0, colEdge = col % s == 0;
  auto drop = [this](int32_t r, int32_t c) {
    if (r >= 0 && c >= 0 && r < FSectorRows && c < FSectorCols) FSectors[size_t(r) * size_t(FSectorCols) + size_t(c)].Built = false;
  };
  drop(sr, sc);
  if (rowEdge) drop(sr - 1, sc);
  if (colEdge) drop(sr, sc - 1);
  if (rowEdge && colEdge) drop(sr - 1, sc - 1);
  FBoundsValid = false;
  FTextureDirty = true;
}

void TXTerrainData::InvalidateAllSectors() {
  for (TXTerrainSector& s : FSectors) s.Built = false;
  FBoundsValid = false;
  FTextureDirty = true;
}

TXTerrainSector* TXTerrainData::Sector(int32_t sr, int32_t sc) {
  if (sr < 0 || sc < 0 || sr >= FSectorRows || sc >= FSectorCols) return nullptr;
  return &FSectors[size_t(sr) * size_t(FSectorCols) + size_t(sc)];
}

bool TXTerrainData::IsSectorBuilt(int32_t sr, int32_t sc) const {
  if (sr < 0 || sc < 0 || sr >= FSectorRows || sc >= FSectorCols) return false;
  return FSectors[size_t(sr) * size_t(FSectorCols) + size_t(sc)].Built;
}

void TXTerrainData::BuildSector(TXTerrainSector& s, int32_t sr, int32_t sc) {
  s.MinHeight = kNoMin;
  s.MaxHeight = kNoMax;
  // The last sector of each axis reaches past the grid; only vertices of the grid count, so the
  // bounds are those of the map's own heights.
  const int32_t lastRow = std::min(sr * FSectorSize + FSectorSize, FWidth);
  const int32_t lastCol = std::min(sc * FSectorSize + FSectorSize, FHeight);
  // Both ends are included, because a sector also covers the border line it shares with the next:
  // sector row 0 reads vertex rows 0 .. 8.
  for (int32_t r = sr * FSectorSize; r <= lastRow; ++r)
    for (int32_t c = sc * FSectorSize; c <= lastCol; ++c) {
      // Effective height is the vertex height plus level 0 of the mirrored corner cell: with
      // Height 20, vertex (3, 5) reads cell (3, 15). Column 0 and row Width map outside the cells,
      // where GetCorners answers level 0.
      const float e = GetHeight(r, c) + float(GetCorners(r, FHeight - c).Levels[0]);
      s.MinHeight = std::min(s.MinHeight, e);
      s.MaxHeight = std::max(s.MaxHeight, e);
    }
  s.Built = true;
}

float TXTerrainData::GetSectorMin(int32_t sr, int32_t sc) {
  TXTerrainSector* s = Sector(sr, sc);
  if (!s) return 0.0f;
  if (!s->Built) BuildSector(*s, sr, sc);
  return s->MinHeight;
}

float TXTerrainData::GetSectorMax(int32_t sr, int32_t sc) {
  TXTerrainSector* s = Sector(sr, sc);
  if (!s) return 0.0f;
  if (!s->Built) BuildSector(*s, sr, sc);
  return s->MaxHeight;
}

// Goes through the sector getters, so only stale sectors are measured again: after one vertex edit
// that is at most four, and the others answer from their cache.
void TXTerrainData::UpdateBounds() {
  if (FBoundsValid) return;
  // Before the grid is first sized there are no sectors, and the bounds keep these starting
  // values.
  FMinHeight = kNoMin;
  FMaxHeight = kNoMax;
  for (int32_t sr = 0; sr < FSectorRows; ++sr)
    for (int32_t sc = 0; sc < FSectorCols; ++sc) {
      FMinHeight = std::min(FMinHeight, GetSectorMin(sr, sc));
      FMaxHeight = std::max(FMaxHeight, GetSectorMax(sr, sc));
    }
  FBoundsValid = true;
}

float TXTerrainData::GetMinHeight() {
  UpdateBounds();
  return FMinHeight;
}

float TXTerrainData::GetMaxHeight() {
  UpdateBounds();
  return FMaxHeight;
}

void TXTerrainData::SetCliffProxy(int32_t row, int32_t col, TKVRProxyObject* proxy) {
  if (!IsCell(row, col)) return;
  const size_t cell = CellIndex(row, col);
  TKVRProxyObject*& held = FCliffProxies[cell];
  // Must run before the store, since it needs to know whether the cell held a reference. Replacing
  // one proxy by another leaves the counts unchanged, and setting nil lowers them by one.
  CountProxyChange(cell, held != nullptr, proxy != nullptr);
  // Grows only for a non-nil proxy, so clearing a cell does not count as a new one.
  FProxiesSet += proxy != nullptr;
  held = proxy;
}

void TXTerrainData::SetWaterProxy(int32_t row, int32_t col, TKVRBaseSceneObject* proxy) {
  if (!IsCell(row, col)) return;
  const size_t cell = CellIndex(row, col);
  TKVRBaseSceneObject*& held = FWaterProxies[cell];
  // Shares the run counter with the cliff proxies, so a run reaches 0 only when both kinds are
  // gone from its cells.
  CountProxyChange(cell, held != nullptr, proxy != nullptr);
  FProxiesSet += proxy != nullptr;
  held = proxy;
}

void TXTerrainData::ClearProxies() { DropProxies(nullptr, nullptr); }

void TXTerrainData::TakeProxies(std::vector<TKVRProxyObject*>& cliffs, std::vector<TKVRBaseSceneObject*>& waters) {
  DropProxies(&cliffs, &waters);
}

// Walks the arrays by their own length and not by the grid size, so it still finds every reference
// when Allocate has already changed the width and height.
void TXTerrainData::DropProxies(std::vector<TKVRProxyObject*>* cliffs, std::vector<TKVRBaseSceneObject*>* waters) {
  if (FProxyCount == 0) return;
  // The runs that hold a reference, last first, each cell of them last first.
  const size_t length = FCliffProxies.size();
  for (size_t r = FProxyRuns.size(); r-- > 0;) {
    if (FProxyRuns[r] == 0) continue;
    FProxyRuns[r] = 0;
    const size_t first = r << cProxyRunShift;
    // Run 2 covers cells 128 .. 191. The last run may reach past the arrays, hence the min;
    // counting down in the condition keeps the unsigned index from wrapping at 0.
    for (size_t cell = std::min(first + (size_t(1) << cProxyRunShift), length); cell-- > first;) {
      if (TKVRProxyObject*& cliff = FCliffProxies[cell]) {
        if (cliffs) cliffs->push_back(cliff);
        cliff = nullptr;
      }
      if (TKVRBaseSceneObject*& water = FWaterProxies[cell]) {
        if (waters) waters->push_back(water);
        water = nullptr;
      }
    }
  }
  FProxyCount = 0;
}

int32_t TXTerrainData::GetCliffSetIndex(int32_t row, int32_t col) const {
  if (!IsCell(row, col)) return -1;
  const int8_t own = FCorners[CellIndex(row, col)].CliffSet;
  // The cell's own set wins. Otherwise the neighbours are tried row by row from (row - 1, col -
  // 1), and the first hit is taken, so it is scan order that decides between several.
  if (own >= 0) return own;
  for (int32_t r = row - 1; r <= row + 1; ++r)
    for (int32_t c = col - 1; c <= col + 1; ++c)
      if (IsCell(r, c) && FCorners[CellIndex(r, c)].CliffSet >= 0) return FCorners[CellIndex(r, c)].CliffSet;
  return -1;
}

void TXTerrainData::FindCliffSetNear(int32_t x, int32_t y, int32_t& index) const {
  if (!IsHalfGridPoint(x, y)) return;
  ForEachSpanPoint(x, y, 0, [&](int32_t px, int32_t py) {
    // Has to precede the divisions: for x = 0 the span starts at -1, and -1 / 2 is 0 in C++, which
    // would pass for cell 0.
    if (!IsHalfGridPoint(px, py)) return false;
    const TKVRProxyObject* proxy = GetCliffProxy(px / 2, py / 2);
    if (!proxy || !proxy->MasterObject()) return false;
    // May store -1, when neither that cell nor its neighbours have a cliff set.
    index = GetCliffSetIndex(px / 2, py / 2);
    return true;
  });
}

void TXTerrainData::FillTiles(uint8_t code) {
  kvr::Randomize();
  for (int32_t row = 0; row < FWidth; ++row)
    for (int32_t col = 0; col < FHeight; ++col) {
      TXTileRecord& t = FTiles[CellIndex(row, col)];
      std::fill(std::begin(t.TileCodes), std::end(t.TileCodes), code);
      t.TileVariant = uint8_t(Random(256));
      t.Color = {1.0f, 1.0f, 1.0f, 1.0f};
      FireCellChanged(row, col);
    }
}

void TXTerrainData::FillCorners(int8_t level) {
  for (int32_t row = 0; row < FWidth; ++row)
    for (int32_t col = 0; col < FHeight; ++col) {
      TXCornerRecord& k = FCorners[CellIndex(row, col)];
      std::fill(std::begin(k.Levels), std::end(k.Levels), level);
      k.CliffSet = level;
      k.CliffVariant = 0;
      k.WaterKind = -1;
      k.WaterLevel = -1;
      k.Changed = 0;
      FireCellChanged(row, col);
    }
  ++FCornerEdits;
  InvalidateAllSectors();
}

void TXTerrainData::SetAllHeights(float value) {
  for (int32_t row = 0; row <= FWidth; ++row)
    for (int32_t col = 0; col <= FHeight; ++col) SetHeight(row, col, value);
  InvalidateAllSectors();
}

// ---- Terrain stream -----------------------------------------------------------------------------

void TXTerrainData::WriteToStream(TStream& stream) {
  stream.WriteValue(FWidth);
  stream.WriteValue(FHeight);
  if (!FHeights.empty()) stream.WriteBuffer(FHeights.data(), int64_t(FHeights.size() * sizeof(float)));
  const size_t cellBytes = sizeof(TXTileRecord) + kCornerBytes;
  // Tiles and corners live in separate arrays but alternate in the stream, so a whole row is
  // interleaved here and written in one call: 128 columns at 24 + 13 bytes make 4736 bytes.
  std::vector<uint8_t> row(size_t(FHeight) * cellBytes);
  for (int32_t r = 0; r < FWidth; ++r) {
    uint8_t* p = row.data();
    for (int32_t c = 0; c < FHeight; ++c) {
      TXCornerRecord& k = FCorners[CellIndex(r, c)];
      // Cleared in the grid itself, before the copy, and without a notice.
      k.Changed = 0;
      std::memcpy(p, &FTiles[CellIndex(r, c)], sizeof(TXTileRecord));
      std::memcpy(p + sizeof(TXTileRecord), &k, kCornerBytes);
      p += cellBytes;
    }
    if (!row.empty()) stream.WriteBuffer(row.data(), int64_t(row.size()));
  }
}

void TXTerrainData::ReadFromStream(TStream& stream, bool oldForm, TXReadCellBits* cellBits) {
  // Cleared before anything can throw, so a failed read cannot leave an earlier result looking
  // current.
  if (cellBits) cellBits->Read = false;
  const int64_t origin = stream.Position();
  // Used only before OnClear is fired, so the old grid survives a failure, and the stream is put
  // back where the caller had it.
  auto fail = [&](const char* what) {
    stream.SetPosition(origin);
    throw EReadError(std::string("Stream read error (terrain ") + what + ")");
  };
  TKVRBoundedReader head(stream, 8);
  const int32_t width = head.I32(), height = head.I32();
  if (head.Failed() || width < 0 || height < 0) fail("size");
  // The space check below measures from the stream position, which must therefore stand right
  // after the two sizes.
  head.SeekStreamToCursor();

  // Every byte the sizes ask for must be in the stream before anything is allocated.
  const size_t tileBytes = oldForm ? kOldTileBytes : sizeof(TXTileRecord);
  const size_t cellBytes = tileBytes + kCornerBytes;
  const uint64_t left = uint64_t(std::max<int64_t>(stream.Size() - stream.Position(), 0));
  // Computed in 64 bits: each factor is at most 2^31, so the product cannot overflow.
  const uint64_t vertices = (uint64_t(width) + 1) * (uint64_t(height) + 1);
  const uint64_t cells = uint64_t(width) * uint64_t(height);
  // Divides the space left instead of multiplying the counts, which could overflow for huge sizes.
  // The first test also guarantees that the subtraction in the second does not go below 0.
  if (vertices > left / sizeof(float) || cells > (left - vertices * sizeof(float)) / cellBytes) fail("grid");
  // For a 2 x 1 grid: 3 x 2 vertices take 24 bytes and 2 cells at 37 take 74, 98 in all; in the
  // old form cells take 18 each, 60 in all.
  const uint64_t total = vertices * sizeof(float) + cells * cellBytes;
  TKVRBoundedReader body(stream, int64_t(total));
  const std::string_view heights = body.Bytes(size_t(vertices * sizeof(float)));
  const std::string_view records = body.Bytes(size_t(cells * cellBytes));
  if (body.Failed()) fail("grid");

  // Everything needed has been read by now, so the old grid can be given up.
  if (OnClear) OnClear(this);
  // Every height, tile and corner record is written from the stream below.
  Allocate(width, height, false);
  // Copied as raw bytes, so the stream must hold the floats in the machine's own byte order.
  if (!heights.empty()) std::memcpy(FHeights.data(), heights.data(), heights.size());
  const char* p = records.data();
  const TXTileRecord white = DefaultTileRecord();
  // Each form's record sizes are constants of its loop (copies the compiler lays out inline); the
  // arrays are held in locals, which the copies into them cannot change.
  TXTileRecord* const tiles = FTiles.data();
  TXCornerRecord* const corners = FCorners.data();
  const size_t count = FTiles.size();
  // The cells' bits and whether they are quiet are worked out from each record just copied, still
  // in the caches. The records come row by row, each row's columns in order.
  if (cellBits) {
    cellBits->Bits.resize(count);
    cellBits->Quiet.resize(count);
    cellBits->Turns.clear();
  }
  uint8_t* const bits = cellBits ? cellBits->Bits.data() : nullptr;
  uint8_t* const quiet = cellBits ? cellBits->Quiet.data() : nullptr;
  int64_t ramps = 0, levels = 0;
  auto readCells = [&](auto tileSize, auto counting) {
    auto copy = [&](size_t i) {
      // The shorter record fills only the first 5 bytes, so padding and colour have to come from
      // the default; a full record overwrites all of it and needs no preset.
      if constexpr (decltype(tileSize)::value < sizeof(TXTileRecord)) tiles[i] = white;
      std::memcpy(&tiles[i], p, tileSize);
      std::memcpy(&corners[i], p + tileSize, kCornerBytes);
      // Set whatever the stream held, so that the proxies of every loaded cell get built.
      corners[i].Changed = 1;
    };
    if constexpr (decltype(counting)::value) {
      // The walk remembers the row and column before, so it needs nested loops that start and end
      // each row; the uncounted case below can run straight through.
      TXQuietCellWalk walk(height);
      size_t i = 0;
      for (int32_t x = 0; x < width; ++x) {
        walk.StartRow();
        for (int32_t z = 0; z < height; ++z, ++i, p += tileSize + kCornerBytes) {
          copy(i);
          const uint8_t b = LevelRampBits(corners[i]);
          bits[i] = b;
          ramps += b & 1;
          // Only bits 0 and 1 can be set, so the shift leaves 0 or 1 to add.
          levels += b >> 1;
          // Called for every cell in order, whatever the outcome, because each call records what
          // later neighbours depend on.
          const bool q = walk.Quiet(corners[i], z);
          quiet[i] = uint8_t(q);
          if (!q) cellBits->Turns.push_back({x, z});
        }
        walk.EndRow();
      }
    } else {
      for (size_t i = 0; i < count; ++i, p += tileSize + kCornerBytes) copy(i);
    }
  };
  // Turns the run-time choice of form into a compile-time record size once, outside the loop over
  // the cells.
  auto readForm = [&](auto counting) {
    if (oldForm)
      readCells(std::integral_constant<size_t, kOldTileBytes>(), counting);
    else
      readCells(std::integral_constant<size_t, sizeof(TXTileRecord)>(), counting);
  };
  if (cellBits)
    readForm(std::true_type());
  else
    readForm(std::false_type());
  ++FCornerEdits;
  body.SeekStreamToCursor();
  if (cellBits) {
    cellBits->Ramps = ramps;
    cellBits->Levels = levels;
    // Taken after the increment above; an earlier value would never match the grid's count.
    cellBits->Edits = FCornerEdits;
    cellBits->Read = true;
  }
}

// ---- Height texture -----------------------------------------------------------------------------

void TXTerrainData::SetTextureMode(uint8_t mode) {
  if (mode == FTextureMode) return;
  FTextureMode = mode;
  FTextureDirty = true;
}

void TXTerrainData::SetGLCapabilities(const TKVRGLExtensionFlags* flags) {
  // Only the pointer is kept, so the table must outlive its use here. A null pointer selects the
  // driver's own table again.
  FGLCapabilities = flags;
  FTextureDirty = true;
}

TKVRTextureHandle* TXTerrainData::GetHeightTexture() {
  UpdateHeightTexture();
  return FTextureHandle.get();
}

void TXTerrainData::UpdateHeightTexture() {
  if (!FTextureDirty || FWidth <= 0 || FHeight <= 0) return;
  const TKVRGLExtensionFlags& caps = FGLCapabilities ? *FGLCapabilities : KVRGLExtensions;
  const bool rectangles = caps.ARB_texture_rectangle || caps.EXT_texture_rectangle || caps.NV_texture_rectangle;
  const bool powers = IsPowerOfTwo(FWidth) && IsPowerOfTwo(FHeight);
  GLenum target;
  GLenum limitName;
  int32_t tw, th;
  // With rectangle support, mode 0 always takes a rectangle texture, and modes above 2 do so
  // unless both sizes are powers of two. Without support, every mode falls back to GL_TEXTURE_2D.
  if (!rectangles || FTextureMode == 1 || FTextureMode == 2 || (FTextureMode != 0 && powers)) {
    target = GL_TEXTURE_2D;
    limitName = GL_MAX_TEXTURE_SIZE;
    // Mode 2 keeps the exact grid size; otherwise the size is rounded up, so a width of 384
    // becomes 512.
    tw = FTextureMode == 2 ? FWidth : NextPowerOfTwo(FWidth);
    th = FTextureMode == 2 ? FHeight : NextPowerOfTwo(FHeight);
  } else {
    target = GL_TEXTURE_RECTANGLE;
    limitName = GL_MAX_RECTANGLE_TEXTURE_SIZE;
    tw = FWidth;
    th = FHeight;
  }
  GLint limit = 0;
  GL->glGetIntegerv(limitName, &limit);
  // If the query leaves the limit at 0, the size is not clamped.
  if (limit > 0) {
    tw = std::min(tw, int32_t(limit));
    th = std::min(th, int32_t(limit));
  }

  // A new size (or a new target, which a texture name cannot change) needs a new name.
  const size_t bytes = size_t(tw) * size_t(th);
  if (bytes != FTexturePixels.size() || target != FTextureTarget) {
    FTexturePixels.assign(bytes, 0);
    FTextureHandle->DestroyHandle();
  }
  FTextureTarget = target;
  FTextureWidth = tw;
  FTextureHeight = th;

  const float lo = GetMinHeight(), hi = GetMaxHeight();
  for (int32_t i = 0; i < tw; ++i) {
    // Scales texel to vertex row when the sizes differ: with width 384 and 512 texels, texel 4
    // samples row 3 and texel 511 samples row 383.
    const int32_t r = int32_t(Round(double(i) * FWidth / tw));
    for (int32_t j = 0; j < th; ++j) {
      const int32_t c = int32_t(Round(double(j) * FHeight / th));
      const float h = GetHeight(r, c);
      // A level map has hi equal to lo and gets 0 everywhere, which avoids dividing by zero.
      const int64_t value = hi == lo ? 0 : Round((double(h) - lo) / (double(hi) - lo) * 255.0);
      // Grid rows run along the texture's width, and columns are flipped: j = 0 is stored in the
      // last texture row, th - 1.
      FTexturePixels[size_t(i) + size_t(th - 1 - j) * size_t(tw)] = uint8_t(value & 0xFF);
    }
  }

  bool created = false;
  if (FTextureHandle->Handle() == 0) {
    FTextureHandle->AllocateHandle();
    created = true;
  }
  const GLuint name = FTextureHandle->Handle();
  // The dirty flag is still set here, so the next request tries again.
  if (name == 0) return;
  GL->glBindTexture(target, name);
  // Only level 0 is uploaded; a minifying filter that uses mipmaps would leave a 2D texture
  // incomplete.
  GL->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GL->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (target == GL_TEXTURE_2D) GL->glTexParameteri(target, GL_GENERATE_MIPMAP, GL_FALSE);
  // Rows of one byte per texel are not padded to four bytes.
  GLint alignment = 4;
  // Unpack alignment is context-wide state, so it is saved here and put back after the upload. At
  // the usual 4, rows of 6 texels would be read as 8 bytes each.
  GL->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  GL->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A fresh name has no storage yet and needs the full definition; an existing one only has its
  // texels replaced.
  if (created)
    GL->glTexImage2D(target, 0, GL_ALPHA, tw, th, 0, GL_ALPHA, GL_UNSIGNED_BYTE, FTexturePixels.data());
  else
    GL->glTexSubImage2D(target, 0, 0, 0, tw, th, GL_ALPHA, GL_UNSIGNED_BYTE, FTexturePixels.data());
  GL->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  FTextureDirty = false;
}

}  // namespace kvr
