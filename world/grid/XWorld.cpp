#include "world/grid/XWorld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/maths/KVRVectorLists.h"
#include "core/platform/KVRLargeMemory.h"
#include "core/rtl/RtlMath.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"

namespace kvr {

namespace {
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }
}  // namespace

// ---- Search records --------------------------------------------------------------------------

void TXPathSearchContext::SetSize(int32_t rows, int32_t columns) {
  FRows = std::max(rows, 0);
  FColumns = std::max(columns, 0);
  // Made in one pass over the records (a large grid's are fresh memory).
  FCells.clear();
  ReserveFresh(FCells, size_t(FRows) * FColumns);
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = 0; c < FColumns; ++c) {
      TXAStarCell& cell = FCells.emplace_back();
      cell.Row = int16_t(r);
      cell.Column = int16_t(c);
    }
  FSearched.clear();
  Stale = true;
}

void TXPathSearchContext::ResetSearched() {
  for (TXAStarCell* cell : FSearched) {
    cell->Listed = 0;
    cell->Closed = 0;
    if (cell->Cost == XSearchBlocked) continue;
    cell->Cost = XSearchFree;
    cell->Direction = XNoDirection;
  }
  FSearched.clear();
}

// ---- World ---------------------------------------------------------------------------------------

TXWorld::TWriteLock::TWriteLock(TXWorld& world) : FWorld(world) {
  FWorld.FGridLock.lock();
  ++FWorld.FMainLockDepth;
}

TXWorld::TWriteLock::~TWriteLock() {
  --FWorld.FMainLockDepth;
  FWorld.FGridLock.unlock();
}

TXWorld::TXWorld(int32_t rows, int32_t columns) {
  FTrackNodeSet = std::make_unique<TXTrackNodeSet>();
  FTrackNodeSet->AddList();
  FPathPoints = std::make_unique<TAffineVectorList>();
  FDefaultMask = std::make_unique<TXCollisionMask>(1, 1);
  FDefaultMask->SetItem(0, 0, 1);
  FDefaultInterface = std::make_unique<TXCollisionInterface>();
  FDefaultInterface->SetMask(FDefaultMask.get());
  FDefaultInterface->Options = coTest;
  FDefaultInterface->SetPriority(90);
  FDefaultInterface->TestTypeOption = cttoPriority;
  FDefaultInterface->TestPriorityOption = ctpoGreater;
  FDefaultInterface->SetWorld(this);
  FPathThread = std::make_unique<TPathDataThread>(*this);
  SetSize(rows, columns);
  SetSearchCellsStale();
}

TXWorld::~TXWorld() {
  FPathThread->Stop();
  FTopology.reset();
  FDefaultInterface.reset();
  FPathThread.reset();
}

void TXWorld::SetSize(int32_t rows, int32_t columns) {
  TPathThreadPause pause(*FPathThread);
  TWriteLock lock(*this);
  FHeight = std::max(rows, 0);
  FWidth = std::max(columns, 0);
  ReserveFresh(FCells, size_t(FHeight) * FWidth);
  FCells.assign(size_t(FHeight) * FWidth, TXCell{});
  // Blocks cover the search records too (one row and one column beyond the grid).
  FBlockRows = CeilDiv(FHeight + 1, BlockSize);
  FBlockColumns = CeilDiv(FWidth + 1, BlockSize);
  FMainSearch.SetSize(FHeight + 1, FWidth + 1);
  FWorkerSearch.SetSize(FHeight + 1, FWidth + 1);
  FPending.clear();
  FPendingStale = false;
  // The cells are new (no code, nothing standing): only the block flags are cleared.
  FObstructed.assign(size_t(FBlockRows) * FBlockColumns, 0);
  for (TXQuadTree& tree : FQuadTrees) AllocateLevels(tree);
  QuadTreesStale = true;
  FTrackNodeSet->ClearLists();
}

TXTopology* TXWorld::CreateTopology() {
  FTopology.reset();
  FTopology = std::make_unique<TXTopology>(this, FWidth, FHeight);
  return FTopology.get();
}

void TXWorld::ResetCells() {
  TWriteLock lock(*this);
  for (TXCell& cell : FCells) {
    cell.Interfaces.clear();
    cell.InterfacesChanged();
    cell.Code = 0;
  }
  const size_t blocks = size_t(FBlockRows) * FBlockColumns;
  if (FObstructed.size() != blocks) FObstructed.assign(blocks, 0);  // the worker is paused (SetSize)
  for (size_t b = 0; b < blocks; ++b) SetBlockFlag(b, false);
}

void TXWorld::ClearCollision() {
  TWriteLock lock(*this);
  for (TXCell& cell : FCells) cell.Code = 0;
  UpdateBlockFlags();
  QuadTreesStale = true;
}

void TXWorld::SetCellCode(int32_t row, int32_t column, int32_t code) {
  if (!Contains(row, column)) return;
  TWriteLock lock(*this);
  if (UpdateQuadTrees) UpdateQuadTreesForCode(row, column, code);
  GetCell(row, column)->Code = code;
  const size_t block = size_t(row / BlockSize) * FBlockColumns + column / BlockSize;
  if (code == 1) {
    FMainSearch.Cell(row, column).Cost = XSearchFree;
    FPending.push_back({column, column, row, row, true});
    RecomputeBlock(row / BlockSize, column / BlockSize);
  } else if (code >= 2) {
    SetBlockFlag(block, true);
  } else if (FObstructed[block]) {
    RecomputeBlock(row / BlockSize, column / BlockSize);
  }
}

void TXWorld::ResetSearchRect(TXPathSearchContext& ctx, int32_t columnFrom, int32_t columnTo,
                              int32_t rowFrom, int32_t rowTo) {
  for (int32_t r = std::max(rowFrom, 0); r <= std::min(rowTo, FHeight - 1); ++r)
    for (int32_t c = std::max(columnFrom, 0); c <= std::min(columnTo, FWidth - 1); ++c)
      ctx.Cell(r, c).Cost = GetCell(r, c)->Code.Load() >= 2 ? XSearchBlocked : XSearchFree;
}

void TXWorld::SetCellCodes(const void* codes) {
  static_assert(std::endian::native == std::endian::little, "the codes are read as they are stored");
  const auto* bytes = static_cast<const uint8_t*>(codes);
  TWriteLock lock(*this);
  for (int32_t r = 0; r < FHeight; ++r)
    for (int32_t c = 0; c < FWidth; ++c) {
      int32_t code;
      std::memcpy(&code, bytes + (size_t(r) * FWidth + c) * sizeof code, sizeof code);
      if (UpdateQuadTrees && !FQuadTrees.empty()) UpdateQuadTreesForCode(r, c, code);
      FCells[size_t(r) * FWidth + c].Code = code;
      if (code == 1) {
        FMainSearch.Cell(r, c).Cost = XSearchFree;
        FPending.push_back({c, c, r, r, true});
      }
    }
  for (int32_t br = 0; br < CeilDiv(FHeight, BlockSize); ++br)
    for (int32_t bc = 0; bc < CeilDiv(FWidth, BlockSize); ++bc) RecomputeBlock(br, bc);
}

void TXWorld::ResetSearchCells(int32_t columnFrom, int32_t columnTo, int32_t rowFrom, int32_t rowTo) {
  TWriteLock lock(*this);
  ResetSearchRect(FMainSearch, columnFrom, columnTo, rowFrom, rowTo);
  FPending.push_back({columnFrom, columnTo, rowFrom, rowTo, false});
}

void TXWorld::SetSearchCellsStale() {
  TWriteLock lock(*this);
  FMainSearch.Stale = true;
  FPendingStale = true;
  FPending.clear();
}

void TXWorld::ApplyPendingSearchWrites() {
  std::vector<TPendingWrite> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(FGridLock);
    pending.swap(FPending);
    if (FPendingStale) FWorkerSearch.Stale = true;
    FPendingStale = false;
  }
  for (const TPendingWrite& w : pending) {
    if (w.FreeOnly)
      FWorkerSearch.Cell(w.RowFrom, w.ColumnFrom).Cost = XSearchFree;
    else
      ResetSearchRect(FWorkerSearch, w.ColumnFrom, w.ColumnTo, w.RowFrom, w.RowTo);
  }
}

void TXWorld::DrawMaskCode(const TXCollisionMask& mask, int32_t column, int32_t row, float angle,
                           int32_t code) {
  TWriteLock lock(*this);
  TXCollisionInterface::TFootprint fp;
  fp.Sin = std::sin(double(angle));
  fp.Cos = std::cos(double(angle));
  fp.HalfRows = mask.Height() / 2;
  fp.HalfColumns = mask.Width() / 2;
  const TXCellRect w = TXCollisionInterface::FootprintWindow(
      row, column, mask.Height(), mask.Width(), 1.0, fp.Sin, fp.Cos, FHeight, FWidth);
  for (int32_t r = w.RowFrom; r <= w.RowTo; ++r)
    for (int32_t c = w.ColumnFrom; c <= w.ColumnTo; ++c) {
      int32_t mr, mc;
      fp.MaskCell(r - row, c - column, mr, mc);
      if (mask.GetItem(mr, mc) != 0) SetCellCode(r, c, code);
    }
}

TAffineVector TXWorld::CellToWorld(int32_t row, int32_t column) const {
  return {float(column * 0.5 - (FWidth / 4) + 0.25), 0.0f, float(row * 0.5 - (FHeight / 4) + 0.25)};
}

// ---- Block flags ---------------------------------------------------------------------------------

bool TXWorld::GetBlockObstructed(int32_t row, int32_t column) const {
  if (row < 0 || column < 0 || row > FHeight || column > FWidth) return true;
  return FObstructed[size_t(row / BlockSize) * FBlockColumns + column / BlockSize] != 0;
}

bool TXWorld::GetBlockObstructedShared(int32_t row, int32_t column) const {
  if (row < 0 || column < 0 || row > FHeight || column > FWidth) return true;
  uint8_t& flag = const_cast<uint8_t&>(FObstructed[size_t(row / BlockSize) * FBlockColumns + column / BlockSize]);
  return std::atomic_ref<uint8_t>(flag).load(std::memory_order_relaxed) != 0;
}

bool TXWorld::BlockHasObstacle(int32_t blockRow, int32_t blockColumn) const {
  for (int32_t r = blockRow * BlockSize; r < std::min((blockRow + 1) * BlockSize, FHeight); ++r)
    for (int32_t c = blockColumn * BlockSize; c < std::min((blockColumn + 1) * BlockSize, FWidth);
         ++c) {
      const TXCell& cell = FCells[size_t(r) * FWidth + c];
      if (cell.Code >= 2 || (!cell.Interfaces.empty() && cell.Code != 1)) return true;
    }
  return false;
}

void TXWorld::RecomputeBlock(int32_t blockRow, int32_t blockColumn) {
  SetBlockFlag(size_t(blockRow) * FBlockColumns + blockColumn, BlockHasObstacle(blockRow, blockColumn));
}

void TXWorld::UpdateBlockFlags() {
  TWriteLock lock(*this);
  for (int32_t br = 0; br < FBlockRows; ++br)
    for (int32_t bc = 0; bc < FBlockColumns; ++bc) RecomputeBlock(br, bc);
}

void TXWorld::UpdateBlockFlagsInRect(int32_t rowFrom, int32_t rowTo, int32_t columnFrom,
                                     int32_t columnTo) {
  TWriteLock lock(*this);
  rowFrom = std::max(rowFrom, 0);
  columnFrom = std::max(columnFrom, 0);
  rowTo = std::min(rowTo, FHeight - 1);
  columnTo = std::min(columnTo, FWidth - 1);
  if (rowFrom > rowTo || columnFrom > columnTo) return;
  for (int32_t br = rowFrom / BlockSize; br <= rowTo / BlockSize; ++br)
    for (int32_t bc = columnFrom / BlockSize; bc <= columnTo / BlockSize; ++bc) RecomputeBlock(br, bc);
}

void TXWorld::SetObstructed(int32_t row, int32_t column) {
  if (!Contains(row, column)) return;
  TWriteLock lock(*this);
  SetBlockFlag(size_t(row / BlockSize) * FBlockColumns + column / BlockSize, true);
}

// ---- Count pyramids ------------------------------------------------------------------------------

void TXWorld::AllocateLevels(TXQuadTree& tree) const {
  tree.Levels.clear();
  const int32_t side = std::max(FWidth, FHeight);
  if (FWidth == 0 || FHeight == 0) return;
  int32_t levels = 0;
  while ((int64_t(1) << levels) < side) ++levels;  // ceil(log2(side))
  for (int32_t k = 0; k < levels; ++k) {
    const int32_t s = 1 << (k + 1);
    TXQuadTreeLevel level;
    level.Rows = std::max(CeilDiv(FHeight, s), 1);
    level.Columns = std::max(CeilDiv(FWidth, s), 1);
    level.Counts.assign(size_t(level.Rows) * level.Columns, 0);
    tree.Levels.push_back(std::move(level));
  }
}

bool TXWorld::CellBlockedFor(TXCell& cell, int32_t priority) {
  TXCollisionInterface& d = *FDefaultInterface;
  const int32_t saved = d.Priority();
  d.SetPriority(priority);
  const int32_t index = int32_t(&cell - FCells.data());
  const bool blocked = !d.IsCellFree(index % FWidth, index / FWidth);
  d.SetPriority(saved);
  return blocked;
}

void TXWorld::AddToPyramid(TXQuadTree& tree, int32_t row, int32_t column, int32_t delta) {
  for (size_t k = 0; k < tree.Levels.size(); ++k) {
    const int32_t shift = int32_t(k) + 1;
    tree.Levels[k].At(row >> shift, column >> shift) += delta;
  }
}

int32_t TXWorld::AddQuadTree(int32_t priority) {
  TWriteLock lock(*this);
  TXQuadTree tree;
  tree.Priority = priority;
  AllocateLevels(tree);
  FQuadTrees.push_back(std::move(tree));
  const int32_t index = int32_t(FQuadTrees.size()) - 1;
  const bool stale = QuadTreesStale;
  RebuildQuadTree(index);
  QuadTreesStale = stale && FQuadTrees.size() > 1;
  return index;
}

void TXWorld::SetQuadTreePriority(int32_t index, int32_t priority) {
  TWriteLock lock(*this);
  if (index >= 0 && index < QuadTreeCount()) FQuadTrees[size_t(index)].Priority = priority;
}

void TXWorld::RebuildQuadTree(int32_t index) {
  TWriteLock lock(*this);
  if (index >= 0 && index < QuadTreeCount()) {
    TXQuadTree& tree = FQuadTrees[size_t(index)];
    for (TXQuadTreeLevel& level : tree.Levels) std::fill(level.Counts.begin(), level.Counts.end(), 0);
    if (!tree.Levels.empty())
      for (int32_t r = 0; r < FHeight; ++r)
        for (int32_t c = 0; c < FWidth; ++c)
          if (CellBlockedFor(*GetCell(r, c), tree.Priority)) AddToPyramid(tree, r, c, 1);
  }
  QuadTreesStale = false;
}

void TXWorld::RebuildQuadTrees() {
  TWriteLock lock(*this);
  for (int32_t i = 0; i < QuadTreeCount(); ++i) RebuildQuadTree(i);
  QuadTreesStale = false;
}

void TXWorld::UpdateQuadTreesForCode(int32_t row, int32_t column, int32_t newCode) {
  TXCell* cell = GetCell(row, column);
  if (!cell) return;
  TWriteLock lock(*this);
  const int32_t oldCode = cell->Code;
  for (TXQuadTree& tree : FQuadTrees) {
    const int64_t p = tree.Priority;
    // A code on the same side of P leaves the cell as it was, except that code 1 frees a cell
    // whatever stands on it.
    const bool crosses = (int64_t(newCode) - p) * (int64_t(oldCode) - p) <= 0;
    if ((!crosses && oldCode != 1 && newCode != 1) || tree.Levels.empty()) continue;
    const bool before = CellBlockedFor(*cell, tree.Priority);
    cell->Code = newCode;
    const bool after = CellBlockedFor(*cell, tree.Priority);
    cell->Code = oldCode;
    if (before != after) AddToPyramid(tree, row, column, after ? 1 : -1);
  }
}

void TXWorld::UpdateQuadTreesForInterface(int32_t row, int32_t column, TXCollisionInterface* intf,
                                          bool adding) {
  TXCell* cell = GetCell(row, column);
  if (!cell || !intf) return;
  TWriteLock lock(*this);
  for (TXQuadTree& tree : FQuadTrees) {
    if (tree.Levels.empty()) continue;
    const bool without = CellBlockedFor(*cell, tree.Priority);
    cell->Interfaces.push_back(intf);
    const bool with = CellBlockedFor(*cell, tree.Priority);
    cell->Interfaces.pop_back();
    if (with != without) AddToPyramid(tree, row, column, adding ? 1 : -1);
  }
}

// ---- Terrain-derived codes -----------------------------------------------------------------------

namespace {

struct TSlopeVector {
  double X, Y, Z;
};
TSlopeVector Normalised(TSlopeVector v) {
  const double l = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
  return l > 0 ? TSlopeVector{v.X / l, v.Y / l, v.Z / l} : v;
}
// Slope angle in degrees of the plane spanned by u and v.
float SlopeAngle(TSlopeVector u, TSlopeVector v) {
  u = Normalised(u);
  v = Normalised(v);
  const TSlopeVector n =
      Normalised({u.Y * v.Z - u.Z * v.Y, u.Z * v.X - u.X * v.Z, u.X * v.Y - u.Y * v.X});
  return float(std::acos(std::clamp(n.Y, -1.0, 1.0)) * 180.0 / M_PI);
}

}  // namespace

void TXWorld::UpdateTerrainData(const TXWorldTerrainSource* terrain) {
  if (!terrain) return;
  TWriteLock lock(*this);
  const int32_t rows = terrain->GetTerrainRows(), columns = terrain->GetTerrainColumns();
  const int32_t hw = terrain->GetHeightFieldWidth() / 2, hh = terrain->GetHeightFieldHeight() / 2;
  auto H = [&](int32_t x, int32_t y) { return double(terrain->GetHeight(x, y)); };
  auto putSlope = [&](int32_t r, int32_t c, int32_t tag) {
    TXCell* cell = GetCell(r, c);
    if (cell && (cell->Code == 0 || terrain->IsAngleTag(cell->Code))) cell->Code = tag;
  };
  // Each vertex height is read once: the row of vertices below a cell row is the one above the next.
  std::vector<double> above(size_t(std::max(columns, 0)) + 1), below(above.size());
  auto readRow = [&](std::vector<double>& row, int32_t y) {
    for (int32_t j = 0; j <= columns; ++j) row[size_t(j)] = H(j - hw, y);
  };
  if (rows > 0) readRow(above, hh);
  for (int32_t i = 0; i < rows; ++i) {
    readRow(below, hh - i - 1);
    for (int32_t j = 0; j < columns; ++j) {
      // The cell's two triangles; a level one has the angle 0 exactly.
      const double h1 = below[size_t(j)], h2 = above[size_t(j)], h3 = below[size_t(j) + 1];
      const float a1 = h1 == h2 && h1 == h3 ? 0.0f : SlopeAngle({0, h1 - h2, 1}, {1, h1 - h3, 0});
      const double h4 = above[size_t(j) + 1], h5 = h3, h6 = h2;
      const float a2 = h4 == h5 && h4 == h6 ? 0.0f : SlopeAngle({0, h4 - h5, -1}, {-1, h4 - h6, 0});
      const int32_t steep = terrain->GetAngleTag(std::max(a1, a2));
      putSlope(2 * i + 1, 2 * j, terrain->GetAngleTag(a1));
      putSlope(2 * i, 2 * j + 1, terrain->GetAngleTag(a2));
      putSlope(2 * i, 2 * j, steep);
      putSlope(2 * i + 1, 2 * j + 1, steep);
    }
    above.swap(below);
  }
  std::string names[4];
  // Neighbouring cells mostly share their tile blocks: the last name's tag is kept.
  std::string lastName;
  int32_t lastTag = 0;
  bool haveLast = false;
  auto tileTag = [&](const std::string& name) {
    if (!haveLast || name != lastName) {
      lastName = name;
      lastTag = terrain->GetTileTag(name);
      haveLast = true;
    }
    return lastTag;
  };
  static constexpr int32_t kOffsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j) {
      terrain->GetTileBlockNames(i, j, names);
      for (int32_t k = 0; k < 4; ++k) {
        TXCell* cell = GetCell(2 * i + kOffsets[k][0], 2 * j + kOffsets[k][1]);
        if (cell && cell->Code == 0) cell->Code = tileTag(names[k]);
      }
    }
  SmoothCollision(terrain);
  UpdateBlockFlags();
  QuadTreesStale = true;
}

void TXWorld::SmoothCollision(const TXWorldTerrainSource* terrain) {
  if (!terrain) return;
  TWriteLock lock(*this);
  const int32_t rows = std::min(2 * terrain->GetTerrainRows(), FHeight);
  const int32_t columns = std::min(2 * terrain->GetTerrainColumns(), FWidth);
  // Every rule starts from a cell of code 2 or more at or next to (i, j), so a cell in open ground
  // (as it stands when its turn comes) is passed over.
  auto blockedAround = [&](int32_t i, int32_t j) {
    for (int32_t r = i - 1; r <= i + 1; ++r) {
      const TXCell* row = &FCells[size_t(r) * FWidth + size_t(j - 1)];
      if (row[0].Code > 1 || row[1].Code > 1 || row[2].Code > 1) return true;
    }
    return false;
  };
  for (int32_t i = 1; i <= rows - 2; ++i)
    for (int32_t j = 1; j <= columns - 2; ++j)
      if (blockedAround(i, j)) SmoothCell(i, j, rows, columns);
}

void TXWorld::SmoothCell(int32_t i, int32_t j, int32_t rows, int32_t columns) {
  // Reads outside the smoothed extent give 0; writes stay inside it.
  auto code = [&](int32_t r, int32_t c) {
    return (r >= 0 && c >= 0 && r < rows && c < columns) ? int32_t(GetCell(r, c)->Code) : 0;
  };
  auto set = [&](int32_t r, int32_t c, int32_t v) {
    if (r >= 0 && c >= 0 && r < rows && c < columns) GetCell(r, c)->Code = v;
  };
  static constexpr int32_t kOrtho[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  static constexpr int32_t kDiag[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  // 1. Isolated obstacle.
  if (code(i, j) > 1) {
    bool alone = true;
    for (int32_t dr = -1; dr <= 1 && alone; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc)
        if ((dr || dc) && code(i + dr, j + dc) >= 1) {
          alone = false;
          break;
        }
    if (alone) set(i, j, 0);
  }
  // 2. Diagonal gap; 3. anti-diagonal gap.
  if (code(i, j) > 1 && code(i + 1, j + 1) > 1 && code(i + 1, j) < 1 && code(i, j + 1) < 1) {
    set(i + 1, j, code(i, j));
    set(i, j + 1, code(i, j));
  }
  if (code(i, j + 1) > 1 && code(i + 1, j) > 1 && code(i, j) <= 0 && code(i + 1, j + 1) < 1) {
    const int32_t f = code(i, j + 1);
    set(i, j, f);
    set(i + 1, j + 1, f);
  }
  // 4. Notch.
  if (code(i, j) < 1) {
    int32_t blocked = 0, last = 0;
    for (const auto& d : kOrtho)
      if (code(i + d[0], j + d[1]) >= 2) {
        ++blocked;
        last = code(i + d[0], j + d[1]);
      }
    if (blocked == 3) set(i, j, last);
  }
  // 5. Channels and dominoes, away from the border.
  if (i < 2 || j < 2 || i > rows - 3 || j > columns - 3) return;
  auto counts = [&](int32_t r, int32_t c, int32_t& o, int32_t& t, int32_t* dir) {
    o = 0;
    for (int32_t k = 0; k < 4; ++k)
      if (code(r + kOrtho[k][0], c + kOrtho[k][1]) >= 2) {
        ++o;
        if (dir) {
          dir[0] = kOrtho[k][0];
          dir[1] = kOrtho[k][1];
        }
      }
    t = o;
    for (const auto& d : kDiag)
      if (code(r + d[0], c + d[1]) > 1) ++t;
  };
  int32_t o, t, d[2] = {0, 0};
  counts(i, j, o, t, d);
  if (o == 1 && t == 1) {
    const int32_t dr = d[0], dc = d[1], f = code(i + dr, j + dc);
    int32_t sr = 0, sc = 0;
    bool found = false;
    const int32_t sides[2][2] = {{dr ? 0 : -1, dr ? -1 : 0}, {dr ? 0 : 1, dr ? 1 : 0}};
    for (const auto& s : sides)
      if (code(i + s[0], j + s[1]) <= 0 && code(i + 2 * s[0], j + 2 * s[1]) >= 2) {
        sr = s[0];
        sc = s[1];
        found = true;
        break;
      }
    if (found) {
      // The walk counts the cells beyond (i, j) that continue the channel.
      int32_t r = i + dr, c = j + dc, n = 0;
      for (;;) {
        if (r < 2 || c < 2 || r > rows - 3 || c > columns - 3) break;
        int32_t wo, wt;
        counts(r, c, wo, wt, nullptr);
        if (wo != 2 || wt != 2 || code(r + sr, c + sc) > 0 || code(r + 2 * sr, c + 2 * sc) < 2) break;
        r += dr;
        c += dc;
        ++n;
      }
      for (int32_t k = 0; k <= n; ++k) {
        const int32_t rr = i + k * dr + sr, cc = j + k * dc + sc;
        if (code(rr, cc) != 1) set(rr, cc, f);
      }
    }
  }
  if (o == 1) {
    for (const auto& nb : {std::pair{0, 1}, std::pair{1, 0}}) {
      if (code(i, j) <= 1) break;
      const int32_t r = i + nb.first, c = j + nb.second;
      int32_t no, nt;
      counts(r, c, no, nt, nullptr);
      if (code(r, c) > 1 && no == 1) {
        set(i, j, 0);
        set(r, c, 0);
      }
    }
  }
}

}  // namespace kvr
