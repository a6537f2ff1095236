#pragma once
// The world's collision grid: half-unit cells with codes and the collision interfaces standing on
// them, 16 x 16 block flags, one count pyramid per registered priority, and the search records of
// the grid path search (one set per searching thread).
//
// Threads. The grid belongs to the main thread; every main-thread operation that changes it takes
// GridLock() for its duration (it is recursive, so an operation may call another), and main-thread
// readers need no lock. The path worker reads cell codes, the number of interfaces standing on a
// cell and the block flags without the lock (the main thread stores them atomically), and takes
// the lock only to read the interfaces standing on a cell and their priorities, so that a worker
// preempted by the scheduler seldom holds what the main thread waits for. The worker keeps its own
// search records; main-thread writes to the records are also queued for it
// (ApplyPendingSearchWrites, called by the worker before each search).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/platform/KVRLargeMemory.h"
#include "world/grid/XWriteCount.h"

namespace kvr {

class TAffineVectorList;
class TXCollisionInterface;
class TXCollisionMask;
class TPathDataThread;
class TXTopology;
class TXTrackNodeSet;
class TXWorldTerrainSource;

// Search record values.
inline constexpr int32_t XSearchFree = 32767;
inline constexpr int32_t XSearchBlocked = -2;
inline constexpr int32_t XSearchReserved = -1;
inline constexpr uint8_t XNoDirection = 8;

// One search record per cell (plus one row and one column beyond the grid).
struct TXAStarCell {
  int16_t Row = 0;
  int16_t Column = 0;
  int32_t Cost = 0;
  uint8_t Closed = 0;     // 1: expanded by the forward wave, 2: by the backward wave
  uint8_t Direction = 0;  // step that last improved the record, 8 none
  // 1: in the forward open list, 2: in the backward open list; XCellTested and XCellPasses keep
  // the search's cell test of the record (cleared with the searched blocks).
  uint8_t Listed = 0;
};
inline constexpr uint8_t XCellTested = 4;
inline constexpr uint8_t XCellPasses = 8;

// A (column, row) pair.
struct TXCellPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TXCellPoint&) const = default;
};

// The search records of one searching thread, with the list of records the running search has
// touched (so that only those are freed afterwards).
class TXPathSearchContext {
 public:
  void SetSize(int32_t rows, int32_t columns);  // rows x columns records
  // SetSize in two steps: the set sized (its records not yet written, the noted records forgotten),
  // then the records of rows from .. to - 1 made new; WriteRows of distinct rows may run at once.
  void Resize(int32_t rows, int32_t columns);
  void WriteRows(int32_t from, int32_t to);
  int32_t Rows() const { return FRows; }
  int32_t Columns() const { return FColumns; }
  bool Contains(int32_t row, int32_t column) const {
    return row >= 0 && column >= 0 && row < FRows && column < FColumns;
  }
  TXAStarCell& Cell(int32_t row, int32_t column) { return FCells[size_t(row) * FColumns + column]; }
  const TXAStarCell& Cell(int32_t row, int32_t column) const {
    return FCells[size_t(row) * FColumns + column];
  }
  // Notes a record that the running search may change (a record may be noted more than once).
  void MarkSearched(TXAStarCell& cell) { FSearched.push_back(&cell); }
  // Frees every noted record that is not blocked, clears the search marks of all of them and
  // forgets them.
  void ResetSearched();
  bool AnySearched() const { return !FSearched.empty(); }

  // The records no longer match the grid; the next search re-marks them all.
  bool Stale = true;

 private:
  int32_t FRows = 0, FColumns = 0;
  // SetSize writes every record it makes: a new set is not cleared first.
  std::vector<TXAStarCell, TUnfilledAllocator<TXAStarCell>> FCells;
  std::vector<TXAStarCell*> FSearched;
};

// An int32 that the main thread writes and the path worker reads without a lock: every store is
// atomic; the main thread reads it plainly, the worker through Load().
class TXSharedInt {
 public:
  TXSharedInt(int32_t value = 0) : FValue(value) {}
  TXSharedInt(const TXSharedInt& other) : FValue(other.FValue) {}
  TXSharedInt& operator=(const TXSharedInt& other) { return *this = other.FValue; }
  TXSharedInt& operator=(int32_t value) {
    std::atomic_ref<int32_t>(FValue).store(value, std::memory_order_relaxed);
    return *this;
  }
  operator int32_t() const { return FValue; }
  int32_t Load() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(FValue)).load(std::memory_order_relaxed);
  }

 private:
  int32_t FValue;
};

// What the grid's walks over every cell and the path worker's tests read of a cell: its code and
// how many interfaces stand on it. The interfaces themselves are kept apart by the grid
// (TXWorld::CellInterfaces), so that a walk over the cells reads 8 bytes a cell.
class TXCell {
 public:
  TXSharedInt Code;
  TXSharedInt Standing;  // the size of the cell's interface list
};

// The interfaces standing on a cell, in the order they came: a view of the grid's list of the
// cell, good until that list is next written.
class TXCellInterfaces {
 public:
  using value_type = TXCollisionInterface*;
  using const_iterator = TXCollisionInterface* const*;
  using iterator = const_iterator;

  TXCellInterfaces() = default;
  TXCellInterfaces(const_iterator first, size_t count) : FFirst(first), FCount(count) {}
  const_iterator begin() const { return FFirst; }
  const_iterator end() const { return FFirst + FCount; }
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TXCollisionInterface* operator[](size_t i) const { return FFirst[i]; }
  TXCollisionInterface* front() const { return FFirst[0]; }
  TXCollisionInterface* back() const { return FFirst[FCount - 1]; }
  friend bool operator==(const TXCellInterfaces& a, const TXCellInterfaces& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  const_iterator FFirst = nullptr;
  size_t FCount = 0;
};

struct TXQuadTreeLevel {
  int32_t Rows = 0, Columns = 0;
  std::vector<int32_t> Counts;
  int32_t& At(int32_t row, int32_t column) { return Counts[size_t(row) * Columns + column]; }
  int32_t At(int32_t row, int32_t column) const { return Counts[size_t(row) * Columns + column]; }
};

// Blocked-cell counts for one priority: level k counts squares of side 2^(k + 1) cells.
struct TXQuadTree {
  int32_t Priority = 0;
  std::vector<TXQuadTreeLevel> Levels;
};

class TXWorld {
 public:
  static constexpr int32_t BlockSize = 16;
  static constexpr int32_t SearchLimit = 2147483647;

  TXWorld(int32_t rows, int32_t columns);
  ~TXWorld();
  TXWorld(const TXWorld&) = delete;
  TXWorld& operator=(const TXWorld&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Contains(int32_t row, int32_t column) const {
    return row >= 0 && column >= 0 && row < FHeight && column < FWidth;
  }
  // The search grid has the cell grid's resolution.
  int32_t SearchColumns() const { return FWidth; }
  int32_t SearchRows() const { return FHeight; }

  // Pauses the path worker while the grid is reallocated.
  void SetSize(int32_t rows, int32_t columns) { SetSize(rows, columns, nullptr); }
  // SetSize and then, when codes is given, SetCellCodes(codes) (rows x columns codes): a grid of
  // the same size takes each code as its cell is made new.
  void SetSize(int32_t rows, int32_t columns, const void* codes);
  // SetSize(rows, columns, codes) whose large part runs on helper threads while the caller goes on
  // with work that does not touch the world: a large grid given its codes (SetSize's threaded
  // case) is sized at once and its rows are written beside; any other call is SetSize done at
  // once. Until Finish (or the end of the scope) the path worker stays paused and the caller holds
  // the grid lock, and the caller must not touch the world; the codes must stay in place. Finish
  // throws what the helpers threw; the destructor waits for them without a word.
  class TSizeBeside {
   public:
    TSizeBeside(TXWorld& world, int32_t rows, int32_t columns, const void* codes);
    ~TSizeBeside();
    TSizeBeside(const TSizeBeside&) = delete;
    TSizeBeside& operator=(const TSizeBeside&) = delete;
    void Finish();

   private:
    struct TState;
    std::unique_ptr<TState> FState;
  };
  void ResetCells();
  void ClearCollision();

  // Cells outside the grid: GetCell gives nullptr, GetCellCode 0, writers ignore them. Whoever
  // changes a cell through GetCell keeps the flags of its block (SetObstructed where it makes an
  // obstacle, UpdateBlockFlagsInRect where it may take one away), as the collision interfaces do.
  TXCell* GetCell(int32_t row, int32_t column) {
    return Contains(row, column) ? &FCells[size_t(row) * FWidth + column] : nullptr;
  }
  const TXCell* GetCell(int32_t row, int32_t column) const {
    return Contains(row, column) ? &FCells[size_t(row) * FWidth + column] : nullptr;
  }
  // The cells of a row from column 0 on (Width() of them); nullptr for a row outside the grid.
  const TXCell* GetCellRow(int32_t row) const {
    return row >= 0 && row < FHeight && FWidth > 0 ? &FCells[size_t(row) * FWidth] : nullptr;
  }
  // The interfaces standing on a cell of this grid, in the order they came (cell.Standing of
  // them; not owned). Read under the grid lock off the main thread.
  TXCellInterfaces CellInterfaces(const TXCell& cell) const {
    TXCollisionInterface* const& word = FEntryOf[size_t(&cell - FCells.data())];
    if (IsListWord(word)) {
      const std::vector<TXCollisionInterface*>& list = FLists[ListIndex(word)];
      return {list.data(), list.size()};
    }
    return {&word, word ? size_t(1) : size_t(0)};
  }
  // An interface leaving the grid reads, for each cell it is listed in, the cell and its list's
  // word, then (for a cell that keeps a list) the list, then its entries, each mostly a miss of
  // the caches. These start those loads a few cells ahead, one step at a time, each reading what
  // the step before fetched (the cell at row * Width() + column; an index off the grid is
  // ignored, and nothing is changed).
  void PrefetchCellSlot(size_t index) const {
    if (index >= FEntryOf.size()) return;
    __builtin_prefetch(&FCells[index]);
    __builtin_prefetch(&FEntryOf[index]);
  }
  void PrefetchCellList(size_t index) const {
    if (index >= FEntryOf.size()) return;
    if (TXCollisionInterface* word = FEntryOf[index]; IsListWord(word)) __builtin_prefetch(&FLists[ListIndex(word)]);
  }
  void PrefetchCellEntries(size_t index) const {
    if (index >= FEntryOf.size()) return;
    if (TXCollisionInterface* word = FEntryOf[index]; IsListWord(word))
      __builtin_prefetch(FLists[ListIndex(word)].data());
  }
  // Appends an interface to a cell's list; removes the oldest entry of an interface from it
  // (false when it has none). Both keep the cell's Standing; the block flags are the caller's
  // (see GetCell).
  void AddCellInterface(TXCell& cell, TXCollisionInterface* intf);
  bool RemoveCellInterface(TXCell& cell, const TXCollisionInterface* intf);
  // Changes with every write to the cells' interface lists (see TXWriteCount): an interface that
  // noted it when it registered knows, while it is the same, that its entries are where it left them.
  uint64_t InterfaceListWrites() const { return FInterfaceListWrites.Value(); }
  int32_t GetCellCode(int32_t row, int32_t column) const {
    return Contains(row, column) ? int32_t(FCells[size_t(row) * FWidth + column].Code) : 0;
  }
  void SetCellCode(int32_t row, int32_t column, int32_t code);
  // Every cell's code, row by row (Height() rows of Width() codes, 32-bit little-endian as a map
  // stores them, at any alignment), as SetCellCode would set them one by one on a grid whose block
  // flags agree with its cells, under one hold of the grid lock; the flags of the grid's blocks are
  // then worked out once from the cells.
  void SetCellCodes(const void* codes);
  void ResetSearchCells(int32_t columnFrom, int32_t columnTo, int32_t rowFrom, int32_t rowTo);
  void DrawMaskCode(const TXCollisionMask& mask, int32_t column, int32_t row, float angle,
                    int32_t code);

  void UpdateTerrainData(const TXWorldTerrainSource* terrain);
  void SmoothCollision(const TXWorldTerrainSource* terrain);

  // (column, row); in the header because every probe along a line converts each sample.
  TXCellPoint WorldToCell(const TAffineVector& point) const {
    return {FloorToCell(2.0 * double(point.X)) + FWidth / 2, FloorToCell(2.0 * double(point.Z)) + FHeight / 2};
  }
  TAffineVector CellToWorld(int32_t row, int32_t column) const;
  // The integer below v by truncation (a floor without the library's rounding sequence); a value
  // outside the integer range or not a number gives INT32_MIN, as the processor's conversion of
  // such a floor does, so far-off points stay off the grid.
  static int32_t FloorToCell(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
    const int32_t t = int32_t(v);
    return t - int32_t(double(t) > v);
  }
  TAffineVector CellPointToWorld(const TXCellPoint& cell) const { return CellToWorld(cell.Y, cell.X); }

  bool GetBlockObstructed(int32_t row, int32_t column) const;
  bool BlockHasObstacle(int32_t blockRow, int32_t blockColumn) const;
  // Every block's flag made what its cells give (BlockHasObstacle). The grid's own operations keep
  // the flags of the blocks they change so, and the grid knows when one may not have (a flag
  // raised by SetObstructed over a cell that is no obstacle, SmoothCollision's codes): with every
  // flag as its cells give it, nothing is walked.
  void UpdateBlockFlags();
  void UpdateBlockFlagsInRect(int32_t rowFrom, int32_t rowTo, int32_t columnFrom, int32_t columnTo);
  // Raises the flag of the cell's block.
  void SetObstructed(int32_t row, int32_t column);
  // Whether every block's flag is known to be what its cells give (UpdateBlockFlags has nothing to
  // do).
  bool BlockFlagsKnownExact() const { return FBlockFlagsExact; }

  // Count pyramids. AddQuadTree returns the new tree's index.
  int32_t AddQuadTree(int32_t priority);
  int32_t QuadTreeCount() const { return int32_t(FQuadTrees.size()); }
  const TXQuadTree& QuadTree(int32_t index) const { return FQuadTrees[size_t(index)]; }
  void RebuildQuadTree(int32_t index);
  // Sets the priority a tree counts blocked cells for (RebuildQuadTree then recounts them).
  void SetQuadTreePriority(int32_t index, int32_t priority);
  void RebuildQuadTrees();
  void UpdateQuadTreesForCode(int32_t row, int32_t column, int32_t newCode);
  void UpdateQuadTreesForInterface(int32_t row, int32_t column, TXCollisionInterface* intf,
                                   bool adding);
  bool QuadTreesStale = true;
  bool UpdateQuadTrees = true;

  // Search records: the main thread's set and the worker's.
  TXPathSearchContext& MainSearch() { return FMainSearch; }
  TXPathSearchContext& WorkerSearch() { return FWorkerSearch; }
  // Marks both record sets stale (the worker learns it with its pending writes).
  void SetSearchCellsStale();
  bool SearchCellsStale() const { return FMainSearch.Stale; }
  // Worker side: applies the main thread's record writes made since the last call (taking the grid
  // lock only to take them over).
  void ApplyPendingSearchWrites();
  // The block flag as the worker reads it.
  bool GetBlockObstructedShared(int32_t row, int32_t column) const;

  TXCollisionInterface& DefaultInterface() { return *FDefaultInterface; }
  // The track-node graphs (one empty, active list from the start; resizing empties every list).
  TXTrackNodeSet& TrackNodeSet() { return *FTrackNodeSet; }
  // The zone graph; nil until one is created. Creating one frees the previous one.
  TXTopology* Topology() const { return FTopology.get(); }
  TXTopology* CreateTopology();
  TPathDataThread& PathThread() { return *FPathThread; }
  TAffineVectorList& PathPoints() { return *FPathPoints; }

  // The grid lock (see the head of this file).
  std::recursive_mutex& GridLock() { return FGridLock; }
  // How deeply the main thread holds the lock through TWriteLock (main thread only).
  int32_t MainLockDepth() const { return FMainLockDepth; }

  // While one is held, UpdateBlockFlagsInRect lowers no flag: the blocks keep their flags raised
  // and the grid notes that they may be raised over free blocks (as after SetObstructed). A map's
  // objects leaving all at once before the next map's terrain works out every block again spare
  // their windows' walks so. A raised flag only makes a query look at the block's cells.
  class TBlockFlagsHold {
   public:
    explicit TBlockFlagsHold(TXWorld* world) : FWorld(world) {
      if (FWorld) ++FWorld->FBlockFlagsHeld;
    }
    ~TBlockFlagsHold() {
      if (FWorld) --FWorld->FBlockFlagsHeld;
    }
    TBlockFlagsHold(const TBlockFlagsHold&) = delete;
    TBlockFlagsHold& operator=(const TBlockFlagsHold&) = delete;

   private:
    TXWorld* FWorld;
  };

  // How many collision interfaces stand in the grid: each counts from its stand until it withdraws
  // (a reset of the cells takes their entries but not their count).
  int32_t StandingInterfaces() const { return FStandingInterfaces; }

  // The grid emptied at once of a map's interfaces as they are freed together. While the scope is
  // active, an interface of this grid freed while it stands, with no null-priority codes to give
  // back, leaves its cells' lists as they are; the scope's end takes every such interface out of
  // its cells' lists in one pass (and the block flags fare as the interface's own withdrawal under the
  // TBlockFlagsHold would leave them). It becomes active only when `leaving`, the caller's count of
  // the standing interfaces of the grid that are freed within it, is the number standing (the whole
  // map goes), a TBlockFlagsHold is open, no count pyramid is kept up and the path worker has no
  // search under way or waiting. The caller guarantees that no other code reads or changes the grid
  // meanwhile: the lists hold freed interfaces until the end. The end is exact whatever the count
  // was: when some interface still stands then, only the released ones are taken out.
  class TReleaseAll {
   public:
    TReleaseAll(TXWorld* world, int32_t leaving);
    ~TReleaseAll();
    TReleaseAll(const TReleaseAll&) = delete;
    TReleaseAll& operator=(const TReleaseAll&) = delete;
    bool Active() const { return FWorld != nullptr; }

   private:
    TXWorld* FWorld = nullptr;
  };
  // Whether an interface freed now leaves its cells at the end of an active TReleaseAll.
  bool ReleasingAll() const { return FReleasingAll; }

  // Scoped main-thread write access.
  class TWriteLock {
   public:
    explicit TWriteLock(TXWorld& world);
    ~TWriteLock();
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

   private:
    TXWorld& FWorld;
  };

 private:
  struct TPendingWrite {
    int32_t ColumnFrom, ColumnTo, RowFrom, RowTo;
    bool FreeOnly;  // code 1 written: the record becomes free
  };

  bool CellBlockedFor(TXCell& cell, int32_t priority);
  // A cell's word in FEntryOf: an interface's address is even, a list's word odd.
  static bool IsListWord(const TXCollisionInterface* word) { return reinterpret_cast<uintptr_t>(word) & 1; }
  static size_t ListIndex(const TXCollisionInterface* word) { return reinterpret_cast<uintptr_t>(word) >> 1; }
  static TXCollisionInterface* ListWord(size_t index) { return reinterpret_cast<TXCollisionInterface*>(index << 1 | 1); }
  // Empties the list of the cell at index (its kept list keeps its room); the cell's Standing is
  // the caller's.
  void EmptyListAt(size_t index) {
    TXCollisionInterface*& word = FEntryOf[index];
    if (IsListWord(word))
      FLists[ListIndex(word)].clear();
    else
      word = nullptr;
  }
  // Removes the newest entry of a cell on which something stands, keeping its Standing.
  void PopCellInterface(TXCell& cell);
  // Empties the list of a cell on which something stands.
  void LetGoOf(TXCell& cell) {
    FInterfaceListWrites.Bump();
    EmptyListAt(size_t(&cell - FCells.data()));
    cell.Standing = 0;
  }
  void AddToPyramid(TXQuadTree& tree, int32_t row, int32_t column, int32_t delta);
  void AllocateLevels(TXQuadTree& tree) const;
  // SetCellCodes under the lock already held; with FreshCells the cells are made new in the same
  // pass (what stood on them let go of, their old codes out of the pyramids, which are new too).
  // The rows rowFrom .. rowTo - 1 only (each a multiple of BlockSize or the height), with their
  // free cells' pending writes appended to `pending` and, when `letGo` is given, the cells let go
  // of counted there instead of bumping the write count; distinct rows may be written at once
  // without the pyramids.
  template <bool FreshCells>
  void WriteCellCodes(const uint8_t* bytes) {
    WriteCellCodes<FreshCells>(bytes, 0, FHeight, FPending, nullptr);
    // Every block with cells was set from them; the blocks beyond the cells (the search records'
    // row and column) have none and are never raised.
    FBlockFlagsExact = true;
  }
  template <bool FreshCells>
  void WriteCellCodes(const uint8_t* bytes, int32_t rowFrom, int32_t rowTo, std::vector<TPendingWrite>& pending,
                      size_t* letGo);
  // SetSize's threaded case, in three steps: the grid sized and its records' sets resized (true
  // when the case applies; else nothing is done), then each range of rows written (the ranges may
  // run at once), then their pending writes and counts joined in row order.
  struct TRangeWrites;
  bool RangeWritesApply(int32_t rows, int32_t columns, const void* codes) const;
  bool StartRangeWrites(int32_t rows, int32_t columns, const void* codes, TRangeWrites& writes);
  void WriteRange(TRangeWrites& writes, int32_t from, int32_t to, int32_t k);
  void JoinRangeWrites(TRangeWrites& writes);
  // SetSize's first step, common to every case: the size, the block flags and the cells' storage;
  // whether the cells are made new in place.
  bool SizeCells(int32_t rows, int32_t columns);
  void RecomputeBlock(int32_t blockRow, int32_t blockColumn);
  // RecomputeBlock for the blocks of rows blockRowFrom .. blockRowTo and columns blockColumnFrom ..
  // blockColumnTo, walking the cells row by row.
  void RecomputeBlocks(int32_t blockRowFrom, int32_t blockRowTo, int32_t blockColumnFrom, int32_t blockColumnTo);
  // RecomputeBlocks for every block, after which every flag is what its cells give.
  void RecomputeAllBlocks();
  void ResetSearchRect(TXPathSearchContext& ctx, int32_t columnFrom, int32_t columnTo,
                       int32_t rowFrom, int32_t rowTo);
  // Which cells of the smoothed extent hold a code above 1 (kept by SmoothCell's writes).
  class TBlockedBits;
  // The smoothing of the first rows x columns cells (at least 3 x 3), whose bits are given.
  void SmoothExtent(int32_t rows, int32_t columns, TBlockedBits& blocked);
  void SmoothCell(int32_t i, int32_t j, int32_t rows, int32_t columns, TBlockedBits& blocked);
  // Every block's flag, as RecomputeBlocks would set it, with the rows of the extent (rows x
  // columns cells) in which nothing stands (standing[r] == 0) read from their bits.
  void BlockFlagsFromBits(const TBlockedBits& blocked, int32_t rows, int32_t columns, const std::vector<uint8_t>& standing);
  // Whether a TBlockFlagsHold is open; if so the flags are no longer known exact.
  bool HoldsBlockFlags();
  void SetBlockFlag(size_t block, bool obstructed) {
    std::atomic_ref<uint8_t>(FObstructed[block]).store(obstructed, std::memory_order_relaxed);
  }

  int32_t FWidth = 0, FHeight = 0;
  int32_t FBlockRows = 0, FBlockColumns = 0;
  std::vector<TXCell> FCells;
  // The cells' interface lists, one word per cell. Most cells on which anything stands hold one
  // interface: the word is then that interface (nullptr while nothing stands on the cell), so
  // that a stand or a withdrawal reads and writes the word alone. A cell on which a second
  // interface comes gets a list in FLists, and its word becomes ListWord(the list's index): the
  // cell keeps that list, and its room (at most what the cell has held at once), until the grid
  // changes size, so that the next map's objects standing where the last map's stood allocate
  // nothing. A view of a list (CellInterfaces) keeps the list's entries, which do not move when
  // FLists grows.
  std::vector<TXCollisionInterface*> FEntryOf;
  std::vector<std::vector<TXCollisionInterface*>> FLists;
  // Bumped by every writer of FLists, FEntryOf and the cells' Standing.
  TXWriteCount FInterfaceListWrites;
  std::vector<uint8_t> FObstructed;
  // Every flag of FObstructed is what its block's cells give: each operation that changes cells
  // keeps the flags of their blocks so; one that may not clears this.
  bool FBlockFlagsExact = true;
  // The TBlockFlagsHold scopes open.
  int32_t FBlockFlagsHeld = 0;
  friend class TXCollisionInterface;
  int32_t FStandingInterfaces = 0;
  // An active TReleaseAll: the interfaces that left without leaving their cells, and whether any of
  // their windows held cells (their withdrawal would have met the hold).
  bool FReleasingAll = false;
  bool FReleasedWindow = false;
  std::vector<const TXCollisionInterface*> FReleased;
  // The cells of their registrations (row * width + column), where all their entries are.
  std::vector<int32_t> FReleasedCells;
  // The end of a TReleaseAll: the released interfaces taken out of every cell's list.
  void DropReleased();
  std::vector<TXQuadTree> FQuadTrees;
  TXPathSearchContext FMainSearch, FWorkerSearch;
  std::vector<TPendingWrite> FPending;
  bool FPendingStale = false;
  std::unique_ptr<TAffineVectorList> FPathPoints;
  std::unique_ptr<TXCollisionMask> FDefaultMask;
  std::unique_ptr<TXCollisionInterface> FDefaultInterface;
  std::recursive_mutex FGridLock;
  int32_t FMainLockDepth = 0;
  std::unique_ptr<TXTrackNodeSet> FTrackNodeSet;
  std::unique_ptr<TXTopology> FTopology;
  std::unique_ptr<TPathDataThread> FPathThread;  // last: stopped first
};

}  // namespace kvr
