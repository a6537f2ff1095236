#include "world/grid/XWorld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/maths/KVRVectorLists.h"
#include "core/platform/KVRLargeMemory.h"
#include "core/rtl/RtlMath.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "core/platform/KVRRowRanges.h"

namespace kvr {

namespace {
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Sixteen bytes stored at a 16-byte aligned address past the caches (no line is read in).
template <typename TVector>
void StreamWords(unsigned char* at, TVector words) {
  static_assert(sizeof words == 16);
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &words, sizeof v);
  _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
#else
  std::memcpy(at, &words, sizeof words);
#endif
}

typedef int32_t TFour __attribute__((vector_size(16)));

// Bit k set when lane k is negative (as a compare's true lanes are).
uint32_t LaneSigns(TFour v) {
#if defined(__SSE2__)
  __m128i m;
  std::memcpy(&m, &v, sizeof m);
  return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(m)));
#else
  return uint32_t(v[0] < 0) | uint32_t(v[1] < 0) << 1 | uint32_t(v[2] < 0) << 2 | uint32_t(v[3] < 0) << 3;
#endif
}

// Orders the streamed stores before the stores that follow.
void StreamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

// ---- Search records --------------------------------------------------------------------------

void TXPathSearchContext::SetSize(int32_t rows, int32_t columns) {
  Resize(rows, columns);
  WriteRows(0, FRows);
}

void TXPathSearchContext::Resize(int32_t rows, int32_t columns) {
  FRows = std::max(rows, 0);
  FColumns = std::max(columns, 0);
  // As many records as before (a map of the same size loaded again) are written over where they
  // are; else they are made in the block held before when it is large enough (a large grid's are
  // fresh memory), unwritten until WriteRows writes each of them.
  const size_t count = size_t(FRows) * FColumns;
  if (FCells.size() != count) {
    FCells.clear();
    ReserveFresh(FCells, count);
    FCells.resize(count);
  }
  FSearched.clear();
  Stale = true;
}

void TXPathSearchContext::WriteRows(int32_t from, int32_t to) {
  static_assert(std::is_trivially_copyable_v<TXAStarCell> && sizeof(TXAStarCell) == 12 &&
                offsetof(TXAStarCell, Column) == 2 && offsetof(TXAStarCell, Cost) == 4 &&
                offsetof(TXAStarCell, Closed) == 8 && std::endian::native == std::endian::little);
  // A new record is its row and column and zeros, three words: four records are three 16-byte
  // stores, whose column words step by 4 (the column wraps within its 16 bits). The records follow
  // each other row after row, so those of a row from the first whose index in the set is a
  // multiple of 4 are 16-byte aligned four by four (when the set is). The set is far larger than
  // the caches and a search reads back only the records it goes through: those stores pass the
  // caches by (no line is read in to be written); the few records around them are written plainly.
  typedef uint32_t TWords __attribute__((vector_size(16)));
  constexpr uint32_t step = uint32_t(4) << 16;
  const TWords step0 = {step, 0, 0, step}, step1 = {0, 0, step, 0}, step2 = {0, step, 0, 0};
  auto* cells = reinterpret_cast<unsigned char*>(FCells.data());
  const bool aligned = reinterpret_cast<uintptr_t>(cells) % 16 == 0;
  bool streamed = false;
  for (int32_t r = std::max(from, 0); r < std::min(to, FRows); ++r) {
    const uint32_t row = uint16_t(int16_t(r));
    const size_t first = size_t(r) * FColumns;
    unsigned char* out = cells + first * sizeof(TXAStarCell);
    int32_t column = 0;
    auto plain = [&](int32_t to) {
      for (; column < to; ++column, out += sizeof(TXAStarCell)) {
        const uint32_t words[3] = {row | uint32_t(column) << 16, 0, 0};
        std::memcpy(out, words, sizeof words);
      }
    };
    plain(aligned ? std::min(int32_t((4 - first % 4) % 4), FColumns) : FColumns);
    const uint32_t w = row | uint32_t(column) << 16;
    TWords a = {w, 0, 0, w + (1u << 16)}, b = {0, 0, w + (2u << 16), 0}, c = {0, w + (3u << 16), 0, 0};
    for (; column + 4 <= FColumns; column += 4, out += 4 * sizeof(TXAStarCell), a += step0, b += step1, c += step2) {
      StreamWords(out, a);
      StreamWords(out + sizeof a, b);
      StreamWords(out + 2 * sizeof a, c);
      streamed = true;
    }
    plain(FColumns);
  }
  if (streamed) StreamFence();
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

bool TXWorld::SizeCells(int32_t rows, int32_t columns) {
  FInterfaceListWrites.Bump();
  FHeight = std::max(rows, 0);
  FWidth = std::max(columns, 0);
  // Blocks cover the search records too (one row and one column beyond the grid).
  FBlockRows = CeilDiv(FHeight + 1, BlockSize);
  FBlockColumns = CeilDiv(FWidth + 1, BlockSize);
  // The cells are new (no code, nothing standing): only the block flags are cleared.
  FObstructed.assign(size_t(FBlockRows) * FBlockColumns, 0);
  FBlockFlagsExact = true;
  for (TXQuadTree& tree : FQuadTrees) AllocateLevels(tree);
  const size_t count = size_t(FHeight) * FWidth;
  const bool inPlace = FCells.size() == count;
  if (!inPlace) {
    // New cells in the block held before when it is large enough; no cell has a list.
    FCells.clear();
    ReserveFresh(FCells, count);
    FCells.resize(count);
    FEntryOf.clear();
    ReserveFresh(FEntryOf, count);
    FEntryOf.resize(count);
    FLists.clear();
  }
  return inPlace;
}

// The path worker's records are the main thread's again, and nothing else touches them while the
// worker is paused: a large set of them is written on a helper thread while this thread writes
// its own set and the cells (each set is megabytes of stores that wait on memory).
constexpr size_t kRecordsBeside = size_t(1) << 16;

struct TXWorld::TRangeWrites {
  static constexpr int32_t kRanges = 4;
  const uint8_t* Bytes = nullptr;
  bool InPlace = false;
  std::vector<TPendingWrite> Pending[kRanges];
  size_t LetGo[kRanges] = {};
};

bool TXWorld::RangeWritesApply(int32_t rows, int32_t columns, const void* codes) const {
  const size_t count = size_t(std::max(rows, 0)) * size_t(std::max(columns, 0));
  return codes && count >= kRecordsBeside && !(UpdateQuadTrees && !FQuadTrees.empty());
}

bool TXWorld::StartRangeWrites(int32_t rows, int32_t columns, const void* codes, TRangeWrites& writes) {
  // A large grid given its codes: the cells, both sets of search records and the codes of a row
  // depend on that row alone (the blocks' rows are whole within a range), so a few threads take
  // a range of rows each, records first (a free cell's record is written after its row's), with
  // the pending writes of each range appended in row order.
  if (!RangeWritesApply(rows, columns, codes)) return false;
  writes.InPlace = SizeCells(rows, columns);
  writes.Bytes = static_cast<const uint8_t*>(codes);
  FMainSearch.Resize(FHeight + 1, FWidth + 1);
  FWorkerSearch.Resize(FHeight + 1, FWidth + 1);
  FPending.clear();
  // Range 0's writes go to the world's list, with its room, as they come.
  writes.Pending[0].swap(FPending);
  FPendingStale = false;
  QuadTreesStale = true;
  FTrackNodeSet->ClearLists();
  return true;
}

void TXWorld::WriteRange(TRangeWrites& writes, int32_t from, int32_t to, int32_t k) {
  // The records' extra row goes with the last range.
  const int32_t recordsTo = to == FHeight ? FHeight + 1 : to;
  FMainSearch.WriteRows(from, recordsTo);
  FWorkerSearch.WriteRows(from, recordsTo);
  std::vector<TPendingWrite>& own = writes.Pending[k];
  if (writes.InPlace)
    WriteCellCodes<true>(writes.Bytes, from, to, own, &writes.LetGo[k]);
  else
    WriteCellCodes<false>(writes.Bytes, from, to, own, &writes.LetGo[k]);
}

void TXWorld::JoinRangeWrites(TRangeWrites& writes) {
  FPending.swap(writes.Pending[0]);
  size_t lets = writes.LetGo[0];
  for (int32_t k = 1; k < TRangeWrites::kRanges; ++k) {
    FPending.insert(FPending.end(), writes.Pending[k].begin(), writes.Pending[k].end());
    lets += writes.LetGo[k];
  }
  if (lets != 0) FInterfaceListWrites.Bump();
  FBlockFlagsExact = true;
}

void TXWorld::SetSize(int32_t rows, int32_t columns, const void* codes) {
  TPathThreadPause pause(*FPathThread);
  TWriteLock lock(*this);
  TRangeWrites writes;
  if (StartRangeWrites(rows, columns, codes, writes)) {
    InRowRanges(FHeight, TRangeWrites::kRanges, BlockSize,
                [&](int32_t from, int32_t to, int32_t k) { WriteRange(writes, from, to, k); });
    JoinRangeWrites(writes);
    return;
  }
  const bool inPlace = SizeCells(rows, columns);
  const size_t count = size_t(FHeight) * FWidth;
  const auto* bytes = static_cast<const uint8_t*>(codes);
  TBesideJob workerRecords(count >= kRecordsBeside, [this] { FWorkerSearch.SetSize(FHeight + 1, FWidth + 1); });
  FMainSearch.SetSize(FHeight + 1, FWidth + 1);
  FPending.clear();
  FPendingStale = false;
  QuadTreesStale = true;
  FTrackNodeSet->ClearLists();
  if (!inPlace) {
    if (bytes) WriteCellCodes<false>(bytes);
  } else if (bytes) {
    // As many cells as before are made new where they are, in one pass (what stood on them is let
    // go of; a cell's list keeps its room, at most what that cell has held at once, so the next
    // map's objects standing where the last map's stood allocate nothing), writing only what
    // differs from a new cell's, and the codes in the same pass when given.
    WriteCellCodes<true>(bytes);
  } else {
    for (TXCell& cell : FCells) {
      if (cell.Standing != 0) LetGoOf(cell);
      if (cell.Code != 0) cell.Code = 0;
    }
  }
  workerRecords.Join();
}

// The pause and the lock are taken and let go of on the caller's thread; the helpers' job is
// finished before them (they are the last member).
struct TXWorld::TSizeBeside::TState {
  TState(TXWorld& world) : World(world), Pause(*world.FPathThread), Lock(world) {}
  TXWorld& World;
  TPathThreadPause Pause;
  TWriteLock Lock;
  TRangeWrites Writes;
  std::unique_ptr<TRowRanges> Ranges;
};

TXWorld::TSizeBeside::TSizeBeside(TXWorld& world, int32_t rows, int32_t columns, const void* codes) {
  if (!world.RangeWritesApply(rows, columns, codes)) {
    world.SetSize(rows, columns, codes);
    return;
  }
  auto state = std::make_unique<TState>(world);
  world.StartRangeWrites(rows, columns, codes, state->Writes);
  TState* s = state.get();
  // Every range goes to a helper; Finish takes those no helper has begun.
  s->Ranges = std::make_unique<TRowRanges>(
      world.FHeight, TRangeWrites::kRanges, BlockSize,
      [s](int32_t from, int32_t to, int32_t k) { s->World.WriteRange(s->Writes, from, to, k); }, TRangeWrites::kRanges);
  FState = std::move(state);
}

TXWorld::TSizeBeside::~TSizeBeside() {
  try {
    Finish();
  } catch (...) {
  }
}

void TXWorld::TSizeBeside::Finish() {
  if (!FState) return;
  std::unique_ptr<TState> state = std::move(FState);
  state->Ranges->Finish();
  state->World.JoinRangeWrites(state->Writes);
}

// An interface's address is never odd, so it is told apart from a list's word.
static_assert(alignof(TXCollisionInterface) >= 2);

void TXWorld::AddCellInterface(TXCell& cell, TXCollisionInterface* intf) {
  FInterfaceListWrites.Bump();
  TXCollisionInterface*& word = FEntryOf[size_t(&cell - FCells.data())];
  if (IsListWord(word)) {
    std::vector<TXCollisionInterface*>& list = FLists[ListIndex(word)];
    list.push_back(intf);
    cell.Standing = int32_t(list.size());
  } else if (!word) {
    word = intf;
    cell.Standing = 1;
  } else {
    // A second interface: from now on the cell keeps a list.
    std::vector<TXCollisionInterface*>& list = FLists.emplace_back();
    list.reserve(2);
    list.push_back(word);
    list.push_back(intf);
    word = ListWord(FLists.size() - 1);
    cell.Standing = 2;
  }
}

bool TXWorld::RemoveCellInterface(TXCell& cell, const TXCollisionInterface* intf) {
  if (cell.Standing == 0) return false;
  TXCollisionInterface*& word = FEntryOf[size_t(&cell - FCells.data())];
  if (!IsListWord(word)) {
    if (word != intf) return false;
    FInterfaceListWrites.Bump();
    word = nullptr;
    cell.Standing = 0;
    return true;
  }
  std::vector<TXCollisionInterface*>& list = FLists[ListIndex(word)];
  const auto it = std::find(list.begin(), list.end(), intf);
  if (it == list.end()) return false;
  FInterfaceListWrites.Bump();
  list.erase(it);
  cell.Standing = int32_t(list.size());
  return true;
}

void TXWorld::PopCellInterface(TXCell& cell) {
  TXCollisionInterface*& word = FEntryOf[size_t(&cell - FCells.data())];
  if (IsListWord(word)) {
    std::vector<TXCollisionInterface*>& list = FLists[ListIndex(word)];
    list.pop_back();
    cell.Standing = int32_t(list.size());
  } else {
    word = nullptr;
    cell.Standing = 0;
  }
}

TXWorld::TReleaseAll::TReleaseAll(TXWorld* world, int32_t leaving) {
  if (!world || world->FReleasingAll || leaving != world->FStandingInterfaces || world->FBlockFlagsHeld == 0 ||
      (world->UpdateQuadTrees && world->QuadTreeCount() > 0) || world->PathThread().Searching())
    return;
  FWorld = world;
  FWorld->FReleasingAll = true;
  FWorld->FReleasedWindow = false;
  FWorld->FReleased.clear();
  FWorld->FReleasedCells.clear();
}

TXWorld::TReleaseAll::~TReleaseAll() {
  if (!FWorld) return;
  FWorld->FReleasingAll = false;
  FWorld->DropReleased();
}

void TXWorld::DropReleased() {
  if (FReleased.empty()) return;
  TWriteLock lock(*this);
  FInterfaceListWrites.Bump();
  // An interface is listed only in cells of its registration (a reset of the cells since took its
  // entries with it), so only those cells are visited. They lie scattered, each list reached
  // through its cell's slot: the slots some cells ahead are fetched, then their lists nearer.
  const size_t cells = FEntryOf.size(), count = FReleasedCells.size();
  constexpr size_t kSlotAhead = 16, kListAhead = 8;
  // With nothing standing any more, every entry left is a released one; else only those leave
  // and the others keep their order.
  const bool all = FStandingInterfaces == 0;
  if (!all) std::sort(FReleased.begin(), FReleased.end());
  auto released = [this](const TXCollisionInterface* intf) {
    return std::binary_search(FReleased.begin(), FReleased.end(), intf);
  };
  for (size_t k = 0; k < count; ++k) {
    if (k + kSlotAhead < count) PrefetchCellSlot(size_t(uint32_t(FReleasedCells[k + kSlotAhead])));
    if (k + kListAhead < count) PrefetchCellList(size_t(uint32_t(FReleasedCells[k + kListAhead])));
    const size_t i = size_t(uint32_t(FReleasedCells[k]));
    if (i >= cells || FCells[i].Standing == 0) continue;
    TXCollisionInterface*& word = FEntryOf[i];
    if (!IsListWord(word)) {
      if (all || released(word)) {
        word = nullptr;
        FCells[i].Standing = 0;
      }
      continue;
    }
    std::vector<TXCollisionInterface*>& entries = FLists[ListIndex(word)];
    if (all)
      entries.clear();
    else
      std::erase_if(entries, released);
    FCells[i].Standing = int32_t(entries.size());
  }
  if (FReleasedWindow) HoldsBlockFlags();
  FReleased.clear();
  FReleasedCells.clear();
}

TXTopology* TXWorld::CreateTopology() {
  FTopology.reset();
  FTopology = std::make_unique<TXTopology>(this, FWidth, FHeight);
  return FTopology.get();
}

void TXWorld::ResetCells() {
  TWriteLock lock(*this);
  FInterfaceListWrites.Bump();
  for (size_t i = 0; i < FCells.size(); ++i) {
    TXCell& cell = FCells[i];
    // An empty cell's list is empty already.
    if (cell.Standing != 0) EmptyListAt(i);
    cell.Standing = 0;
    cell.Code = 0;
  }
  const size_t blocks = size_t(FBlockRows) * FBlockColumns;
  if (FObstructed.size() != blocks) FObstructed.assign(blocks, 0);  // the worker is paused (SetSize)
  for (size_t b = 0; b < blocks; ++b) SetBlockFlag(b, false);
  FBlockFlagsExact = true;
}

void TXWorld::ClearCollision() {
  TWriteLock lock(*this);
  for (TXCell& cell : FCells) cell.Code = 0;
  RecomputeAllBlocks();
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
  } else if (GetCell(row, column)->Standing != 0) {
    // Whatever stands on a cell of a code below 1 is an obstacle (a cell of code 1 carried it
    // freely until now).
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

namespace {

// What BlockHasObstacle asks of a cell, with the count of its interfaces: most cells hold code 0
// or 1 with nothing standing, told apart by one load of code and count.
static_assert(std::is_standard_layout_v<TXCell> && offsetof(TXCell, Standing) == offsetof(TXCell, Code) + 4 &&
              sizeof(TXSharedInt) == 4 && sizeof(TXCell) == 8 && std::endian::native == std::endian::little);
bool CellHasObstacle(const TXCell& cell) {
  uint64_t codeAndCount;
  std::memcpy(&codeAndCount, reinterpret_cast<const char*>(&cell) + offsetof(TXCell, Code), sizeof codeAndCount);
  if (codeAndCount <= 1) return false;
  return cell.Code >= 2 || (cell.Standing != 0 && cell.Code != 1);
}

}  // namespace

void TXWorld::SetCellCodes(const void* codes) {
  TWriteLock lock(*this);
  WriteCellCodes<false>(static_cast<const uint8_t*>(codes));
}

template <bool FreshCells>
void TXWorld::WriteCellCodes(const uint8_t* bytes, int32_t rowFrom, int32_t rowTo, std::vector<TPendingWrite>& pending,
                             size_t* letGo) {
  static_assert(std::endian::native == std::endian::little, "the codes are read as they are stored");
  const bool pyramids = UpdateQuadTrees && !FQuadTrees.empty();
  // A block's flag depends on its own cells only: each cell is looked at as it is written, and the
  // flags of a row of blocks are set once its cells are done (the blocks beyond the cells keep
  // theirs).
  std::vector<uint8_t> found(size_t(CeilDiv(FWidth, BlockSize)));
  for (int32_t r = std::max(rowFrom, 0); r < std::min(rowTo, FHeight); ++r) {
    if (r % BlockSize == 0) std::fill(found.begin(), found.end(), 0);
    TXCell* row = &FCells[size_t(r) * FWidth];
    const uint8_t* rowCodes = bytes + size_t(r) * FWidth * sizeof(int32_t);
    auto codeAt = [rowCodes](int32_t c) {
      int32_t code;
      std::memcpy(&code, rowCodes + size_t(c) * sizeof code, sizeof code);
      return code;
    };
    auto freeCell = [&](int32_t c) {
      FMainSearch.Cell(r, c).Cost = XSearchFree;
      pending.push_back({c, c, r, r, true});
    };
    // A cell made new lets go of what stood on it; its old code no longer counts in the pyramids,
    // which were made new with the grid.
    auto renew = [this, pyramids, letGo](TXCell& cell) {
      if (cell.Standing != 0) {
        if (letGo) {
          EmptyListAt(size_t(&cell - FCells.data()));
          cell.Standing = 0;
          ++*letGo;
        } else {
          LetGoOf(cell);
        }
      }
      if (pyramids && cell.Code != 0) cell.Code = 0;
    };
    if (pyramids) {
      for (int32_t c = 0; c < FWidth; ++c) {
        if constexpr (FreshCells) renew(row[c]);
        const int32_t code = codeAt(c);
        UpdateQuadTreesForCode(r, c, code);
        if (row[c].Code != code) row[c].Code = code;
        if (code == 1) freeCell(c);
        if (CellHasObstacle(row[c])) found[size_t(c / BlockSize)] = 1;
      }
    } else {
      // A block's run of the row at a time: its codes, read at once, tell whether it holds an
      // obstacle's or a free cell's code; then its cells are written (one made new has nothing
      // standing on it), then its free cells' records (rare).
      for (int32_t from = 0; from < FWidth; from += BlockSize) {
        const int32_t n = std::min(BlockSize, FWidth - from);
        int32_t run[BlockSize];
        // A copy of a constant size is a few moves (one of a variable size a string move, slow to
        // start).
        if (n == BlockSize)
          std::memcpy(run, rowCodes + size_t(from) * sizeof(int32_t), sizeof run);
        else
          for (int32_t k = 0; k < n; ++k) run[k] = codeAt(from + k);
        bool obstacle = false, anyFree = false;
        if (n == BlockSize) {
          // A whole run, four codes to a compare.
          typedef int32_t TFour __attribute__((vector_size(16)));
          TFour above = {0, 0, 0, 0}, free = above;
          for (int32_t k = 0; k < BlockSize; k += 4) {
            TFour v;
            std::memcpy(&v, run + k, sizeof v);
            above |= v >= 2;
            free |= v == 1;
          }
          obstacle = (above[0] | above[1] | above[2] | above[3]) != 0;
          anyFree = (free[0] | free[1] | free[2] | free[3]) != 0;
        } else {
          for (int32_t k = 0; k < n; ++k) {
            obstacle |= run[k] >= 2;
            anyFree |= run[k] == 1;
          }
        }
        TXCell* cells = row + from;
        int32_t standing = 0;  // counts, never negative
        for (int32_t k = 0; k < n; ++k) {
          TXCell& cell = cells[k];
          if constexpr (FreshCells) renew(cell);
          // A cell's line is only written when its code changes (a grid made new mostly keeps 0).
          if (cell.Code != run[k]) cell.Code = run[k];
          if constexpr (!FreshCells) standing |= int32_t(cell.Standing);
        }
        // Something standing on a cell of a code other than 1 is an obstacle too (the rare runs
        // where something stands are looked at again).
        if (!FreshCells && standing != 0 && !obstacle)
          for (int32_t k = 0; k < n; ++k) obstacle |= run[k] != 1 && cells[k].Standing != 0;
        if (anyFree)
          for (int32_t k = 0; k < n; ++k)
            if (run[k] == 1) freeCell(from + k);
        if (obstacle) found[size_t(from / BlockSize)] = 1;
      }
    }
    if (r % BlockSize == BlockSize - 1 || r == FHeight - 1)
      for (size_t bc = 0; bc < found.size(); ++bc) SetBlockFlag(size_t(r / BlockSize) * FBlockColumns + bc, found[bc] != 0);
  }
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
      if (cell.Code >= 2 || (cell.Standing != 0 && cell.Code != 1)) return true;
    }
  return false;
}

void TXWorld::RecomputeBlock(int32_t blockRow, int32_t blockColumn) {
  SetBlockFlag(size_t(blockRow) * FBlockColumns + blockColumn, BlockHasObstacle(blockRow, blockColumn));
}

void TXWorld::RecomputeBlocks(int32_t blockRowFrom, int32_t blockRowTo, int32_t blockColumnFrom,
                              int32_t blockColumnTo) {
  if (blockRowFrom > blockRowTo || blockColumnFrom > blockColumnTo) return;
  // One row of blocks at a time: its cells row by row, a block left alone once it has an obstacle.
  std::vector<uint8_t> found(size_t(blockColumnTo - blockColumnFrom + 1));
  for (int32_t br = blockRowFrom; br <= blockRowTo; ++br) {
    std::fill(found.begin(), found.end(), 0);
    for (int32_t r = br * BlockSize; r < std::min((br + 1) * BlockSize, FHeight); ++r) {
      const TXCell* row = &FCells[size_t(r) * FWidth];
      for (int32_t bc = blockColumnFrom; bc <= blockColumnTo; ++bc) {
        uint8_t& flag = found[size_t(bc - blockColumnFrom)];
        if (flag) continue;
        const int32_t last = std::min((bc + 1) * BlockSize, FWidth);
        for (int32_t c = bc * BlockSize; c < last; ++c)
          if (CellHasObstacle(row[c])) {
            flag = 1;
            break;
          }
      }
    }
    for (int32_t bc = blockColumnFrom; bc <= blockColumnTo; ++bc)
      SetBlockFlag(size_t(br) * FBlockColumns + bc, found[size_t(bc - blockColumnFrom)] != 0);
  }
}

void TXWorld::RecomputeAllBlocks() {
  RecomputeBlocks(0, FBlockRows - 1, 0, FBlockColumns - 1);
  FBlockFlagsExact = true;
}

void TXWorld::UpdateBlockFlags() {
  TWriteLock lock(*this);
  if (!FBlockFlagsExact) RecomputeAllBlocks();
}

void TXWorld::UpdateBlockFlagsInRect(int32_t rowFrom, int32_t rowTo, int32_t columnFrom,
                                     int32_t columnTo) {
  if (HoldsBlockFlags()) return;
  TWriteLock lock(*this);
  rowFrom = std::max(rowFrom, 0);
  columnFrom = std::max(columnFrom, 0);
  rowTo = std::min(rowTo, FHeight - 1);
  columnTo = std::min(columnTo, FWidth - 1);
  if (rowFrom > rowTo || columnFrom > columnTo) return;
  RecomputeBlocks(rowFrom / BlockSize, rowTo / BlockSize, columnFrom / BlockSize, columnTo / BlockSize);
}

bool TXWorld::HoldsBlockFlags() {
  if (FBlockFlagsHeld == 0) return false;
  FBlockFlagsExact = false;
  return true;
}

void TXWorld::SetObstructed(int32_t row, int32_t column) {
  if (!Contains(row, column)) return;
  TWriteLock lock(*this);
  const size_t block = size_t(row / BlockSize) * FBlockColumns + column / BlockSize;
  // Raised over an obstacle (as the collision interfaces raise it), the flag is what the block's
  // cells give.
  if (!CellHasObstacle(*GetCell(row, column))) FBlockFlagsExact = false;
  SetBlockFlag(block, true);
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
  // A stand and a withdrawal call this for each cell of the interface while they hold the lock;
  // taking the recursive lock once more per cell would cost about as much as the cell's own work.
  std::optional<TWriteLock> lock;
  if (FMainLockDepth == 0) lock.emplace(*this);
  // The list is put back as it was, but it is written meanwhile.
  FInterfaceListWrites.Bump();
  for (TXQuadTree& tree : FQuadTrees) {
    if (tree.Levels.empty()) continue;
    const bool without = CellBlockedFor(*cell, tree.Priority);
    AddCellInterface(*cell, intf);
    const bool with = CellBlockedFor(*cell, tree.Priority);
    PopCellInterface(*cell);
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
// The cosine of the slope of the plane spanned by u and v: the height part of its unit normal.
double SlopeCosine(TSlopeVector u, TSlopeVector v) {
  u = Normalised(u);
  v = Normalised(v);
  return Normalised({u.Y * v.Z - u.Z * v.Y, u.Z * v.X - u.X * v.Z, u.X * v.Y - u.Y * v.X}).Y;
}
// The slope angle in degrees of a slope cosine.
float AngleOfCosine(double cosine) { return float(std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / M_PI); }

// The angle tags of one pass. When the source names the angles at which its tag may change, an
// angle's class (twice the number of those steps below it, plus one when it is a step) gives the
// tag, and the class is read from the slope's cosine without the angle: a cosine more than
// kStepBand away from a step's cosine puts the exact angle more than 57 kStepBand degrees (the
// least slope of the arc cosine in degrees) to that side of the step, far more than the float
// rounding of the angle (below 8e-6 degrees up to 180) can carry across it. Nearer, or not a
// number, the angle is worked out as before.
class TAngleTagger {
 public:
  static constexpr double kStepBand = 1e-6;

  explicit TAngleTagger(const TXWorldTerrainSource& terrain) : FTerrain(terrain) {
    FStepped = terrain.GetAngleTagSteps(FSteps);
    if (!FStepped) return;
    FSteps.erase(std::remove_if(FSteps.begin(), FSteps.end(), [](float a) { return std::isnan(a); }), FSteps.end());
    std::sort(FSteps.begin(), FSteps.end());
    FSteps.erase(std::unique(FSteps.begin(), FSteps.end()), FSteps.end());
    const size_t n = FSteps.size();
    FBelow.resize(n);
    FAbove.resize(n);
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < n; ++k) {
      const float b = FSteps[k];
      if (b < 0) {  // every angle is above the step
        FBelow[k] = FAbove[k] = inf;
      } else if (b > 180) {  // every angle is below it
        FBelow[k] = FAbove[k] = -inf;
      } else {
        const double c = std::cos(double(b) * M_PI / 180.0);
        FBelow[k] = c - kStepBand;
        FAbove[k] = c + kStepBand;
      }
    }
    // The quick test's bounds on the squared length a^2 + b^2 + 1 that QuickClass compares instead
    // of its inverse square root (see there).
    FQuickBelow.resize(n);
    FQuickAbove.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const double below = FBelow[k] - kQuickMargin, above = FAbove[k] + kQuickMargin;
      FQuickBelow[k] = below > 0 ? 1.0 / (below * below) * (1 + kSquareMargin) : inf;
      FQuickAbove[k] = above > 0 ? 1.0 / (above * above) * (1 - kSquareMargin) : inf;
    }
    // One angle of each class: the step itself, or a float between two steps.
    FClassTags.resize(2 * n + 1);
    for (size_t k = 0; k <= n; ++k) {
      const float between = n == 0 ? 0.0f
                            : k == 0 ? std::nextafter(FSteps[0], -std::numeric_limits<float>::infinity())
                                     : std::nextafter(FSteps[k - 1], std::numeric_limits<float>::infinity());
      FClassTags[2 * k] = terrain.GetAngleTag(between);
      if (k < n) FClassTags[2 * k + 1] = terrain.GetAngleTag(FSteps[k]);
    }
    FFlatClass = ClassOfAngle(0.0f);
    // An angle that is not a number (heights that are not) compares with no step.
    FConstant = std::all_of(FClassTags.begin(), FClassTags.end(), [&](int32_t t) { return t == FClassTags[0]; }) &&
                terrain.GetAngleTag(std::numeric_limits<float>::quiet_NaN()) == FClassTags[0];
  }

  // Every angle has one tag: no slope needs working out.
  bool Constant() const { return FStepped && FConstant; }
  int32_t ConstantTag() const { return FClassTags[0]; }

  // The tags of a cell's two triangles and of the steeper one, from their heights (a level
  // triangle has the angle 0 exactly).
  // The classes of a cell's two triangles from their heights (a level triangle has the angle 0
  // exactly); false when the source names no steps or a class takes the angle to tell. Reads only
  // the tagger's tables, so cells may be classed on several threads at once.
  bool CellClasses(double h1, double h2, double h3, double h4, double h5, double h6, int32_t& c1, int32_t& c2) const {
    if (!FStepped) return false;
    const bool level1 = h1 == h2 && h1 == h3, level2 = h4 == h5 && h4 == h6;
    c1 = level1 ? FFlatClass : QuickClass(h1 - h3, h1 - h2);
    c2 = level2 ? FFlatClass : QuickClass(h4 - h6, h4 - h5);
    if (c1 == kNeedsCosine) c1 = ClassOf(SlopeCosine({0, h1 - h2, 1}, {1, h1 - h3, 0}));
    if (c2 == kNeedsCosine) c2 = ClassOf(SlopeCosine({0, h4 - h5, -1}, {-1, h4 - h6, 0}));
    return c1 >= 0 && c2 >= 0;
  }
  // The tags of two triangles of known classes and of the steeper one.
  void ClassTags(int32_t c1, int32_t c2, int32_t& tag1, int32_t& tag2, int32_t& steep) const {
    tag1 = FClassTags[size_t(c1)];
    tag2 = FClassTags[size_t(c2)];
    steep = FClassTags[size_t(std::max(c1, c2))];  // the class grows with the angle
  }
  bool Stepped() const { return FStepped; }

  // The tags of a cell's two triangles and of the steeper one, from their heights.
  void CellTags(double h1, double h2, double h3, double h4, double h5, double h6, int32_t& tag1, int32_t& tag2,
                int32_t& steep) {
    int32_t c1, c2;
    if (CellClasses(h1, h2, h3, h4, h5, h6, c1, c2)) return ClassTags(c1, c2, tag1, tag2, steep);
    const bool level1 = h1 == h2 && h1 == h3, level2 = h4 == h5 && h4 == h6;
    const float a1 = level1 ? 0.0f : AngleOfCosine(SlopeCosine({0, h1 - h2, 1}, {1, h1 - h3, 0}));
    const float a2 = level2 ? 0.0f : AngleOfCosine(SlopeCosine({0, h4 - h5, -1}, {-1, h4 - h6, 0}));
    tag1 = Tag(a1);
    tag2 = Tag(a2);
    steep = Tag(std::max(a1, a2));
  }


 private:
  int32_t ClassOfAngle(float a) const {
    int32_t c = 0;
    for (const float b : FSteps) c += b < a ? 2 : b == a ? 1 : 0;
    return c;
  }
  // The class of a triangle whose two edges rise by a and b over one unit, from its slope cosine
  // y = 1 / sqrt(s), s = a^2 + b^2 + 1 (the height part of the unit normal, without normalising the
  // edges first); kNeedsCosine when that cosine lies within kQuickMargin of a step's band, or the
  // rises are not finite. The exact y is within 1e-14 of the cosine SlopeCosine gives (the rises of
  // float heights neither overflow nor lose more than their own size when squared), so outside that
  // margin the cosine falls on the same side of every band.
  // The cosine is not worked out: y < t for a t above 0 when s > 1 / t^2 (never for t at most 0),
  // and y > t when s < 1 / t^2 (always for t at most 0). The sum s of positive terms is within a few
  // units of its last place of the exact one, as the bounds 1 / t^2 are, so each bound is moved by
  // kSquareMargin (far more than that) away from the side it tells.
  static constexpr int32_t kNeedsCosine = -2;
  static constexpr double kQuickMargin = 1e-9;
  static constexpr double kSquareMargin = 1e-12;
  int32_t QuickClass(double a, double b) const {
    if (!std::isfinite(a) || !std::isfinite(b)) return kNeedsCosine;
    const double s = a * a + b * b + 1.0;
    const double* below = FQuickBelow.data();
    const double* above = FQuickAbove.data();
    const size_t steps = FQuickBelow.size();
    int32_t c = 0;
    for (size_t k = 0; k < steps; ++k) {
      if (s > below[k])  // y < FBelow[k] - kQuickMargin
        c += 2;
      else if (!(s < above[k]))  // not y > FAbove[k] + kQuickMargin
        return kNeedsCosine;
    }
    return c;
  }
  // The class of the angle of a slope cosine; -1 when it takes the angle to tell.
  int32_t ClassOf(double cosine) const {
    if (std::isnan(cosine)) return -1;
    int32_t c = 0;
    for (size_t k = 0; k < FSteps.size(); ++k) {
      if (cosine < FBelow[k]) {
        c += 2;  // the angle is above step k
      } else if (!(cosine > FAbove[k])) {
        const float a = AngleOfCosine(cosine);
        return std::isnan(a) ? -1 : ClassOfAngle(a);
      }
    }
    return c;
  }
  // The source's tag of an angle; neighbouring cells mostly share their angle (0 on level ground).
  int32_t Tag(float a) {
    if (!FHaveLast || !(a == FLastAngle) || std::signbit(a) != std::signbit(FLastAngle)) {
      FLastTag = FTerrain.GetAngleTag(a);
      FLastAngle = a;
      FHaveLast = !std::isnan(a);
    }
    return FLastTag;
  }

  const TXWorldTerrainSource& FTerrain;
  bool FStepped = false, FConstant = false;
  std::vector<float> FSteps;
  std::vector<double> FBelow, FAbove;  // cosines below FBelow: above the step; above FAbove: below it
  std::vector<double> FQuickBelow, FQuickAbove;  // QuickClass's bounds on the squared length
  std::vector<int32_t> FClassTags;
  int32_t FFlatClass = 0;
  bool FHaveLast = false;
  float FLastAngle = 0;
  int32_t FLastTag = 0;
};

}  // namespace

// One bit per cell of the smoothed extent, set while the cell's code is above 1, so that the
// smoothing finds the next cell with such a code at or next to it a word at a time, and the block
// flags of rows where nothing stands come from the bits.
class TXWorld::TBlockedBits {
 public:
  TBlockedBits(int32_t rows, int32_t columns)
      : FWords((size_t(std::max(columns, 0)) + 63) / 64), FBits(size_t(std::max(rows, 0)) * FWords, 0) {}
  // The bits of row r from the codes of its first `columns` cells.
  void ReadRow(int32_t r, const TXCell* row, int32_t columns) {
    uint64_t* words = &FBits[size_t(r) * FWords];
    for (int32_t c = 0; c < columns; ++c)
      if (row[c].Code > 1) words[size_t(c) / 64] |= uint64_t(1) << (c % 64);
  }
  // Sets the bits of cells c to c + 3 of row r given by bits 0 to 3 (c a multiple of 4).
  void SetFour(int32_t r, int32_t c, uint32_t bits) {
    FBits[size_t(r) * FWords + size_t(c) / 64] |= uint64_t(bits) << (c % 64);
  }
  void Set(int32_t r, int32_t c, bool blocked) {
    uint64_t& word = FBits[size_t(r) * FWords + size_t(c) / 64];
    const uint64_t bit = uint64_t(1) << (c % 64);
    word = blocked ? word | bit : word & ~bit;
  }
  // The first column from `from` on whose cell, in row i - 1, i or i + 1, has a code above 1;
  // -1 when there is none.
  int32_t FirstAround(int32_t i, int32_t from) const {
    const uint64_t* a = &FBits[size_t(i - 1) * FWords];
    const uint64_t* b = a + FWords;
    const uint64_t* c = b + FWords;
    for (size_t w = size_t(from) / 64; w < FWords; ++w) {
      uint64_t bits = a[w] | b[w] | c[w];
      if (w == size_t(from) / 64) bits &= ~uint64_t(0) << (from % 64);
      if (bits) return int32_t(w * 64) + std::countr_zero(bits);
    }
    return -1;
  }
  // Sets found[b] for every run b of BlockSize columns of row r with a bit set.
  void MarkBlocks(int32_t r, uint8_t* found) const {
    static_assert(64 % BlockSize == 0);
    constexpr int32_t perWord = 64 / BlockSize;
    const uint64_t* words = &FBits[size_t(r) * FWords];
    for (size_t w = 0; w < FWords; ++w)
      if (const uint64_t bits = words[w])
        for (int32_t k = 0; k < perWord; ++k)
          if ((bits >> (k * BlockSize)) & ((uint64_t(1) << BlockSize) - 1)) found[w * perWord + size_t(k)] = 1;
  }

 private:
  size_t FWords;
  std::vector<uint64_t> FBits;
};

void TXWorld::UpdateTerrainData(const TXWorldTerrainSource* terrain) {
  if (!terrain) return;
  TWriteLock lock(*this);
  const int32_t rows = terrain->GetTerrainRows(), columns = terrain->GetTerrainColumns();
  const int32_t hw = terrain->GetHeightFieldWidth() / 2, hh = terrain->GetHeightFieldHeight() / 2;
  // The cells of terrain cell row i: world rows 2 i and 2 i + 1 (those the grid holds), from
  // world column 0 on, and how many columns and rows of them the grid holds (the smoothed extent).
  const int32_t gridColumns = std::min(2 * std::max(columns, 0), FWidth);
  const int32_t gridRows = std::min(2 * std::max(rows, 0), FHeight);
  // Each world row's cells are done in one visit: a cell of code 0 or of an angle tag takes its
  // slope's tag, then one still of code 0 its tile's tag; then the smoothing's bits and whether
  // anything stands in the row are noted (a cell's code only depends on itself until the
  // smoothing).
  const bool smoothing = gridRows >= 3 && gridColumns >= 3;
  TBlockedBits blocked(smoothing ? gridRows : 0, smoothing ? gridColumns : 0);
  std::vector<uint8_t> standing(size_t(std::max(gridRows, 0)), 0);
  const TAngleTagger tagger(*terrain);
  const bool constant = tagger.Constant();
  // The grid's rows 2 i and 2 i + 1 lie within its first (Height + 1) div 2 terrain rows.
  const int32_t tagRows = std::max(std::min(rows, (FHeight + 1) / 2), 0);
  // A large grid's rows are split between a few threads (below).
  constexpr size_t kCellsPerThread = 16384;
  const int32_t threads =
      int32_t(std::clamp<size_t>(size_t(tagRows) * size_t(std::max(columns, 0)) / kCellsPerThread, 1, 8));
  // Every vertex row the terrain rows read is read once, from the top (vertex row H div 2) down:
  // terrain row i lies between rows i and i + 1 of the copy. The thread of a range of terrain rows
  // reads their vertex rows but the first one of each range after the first and the one after the
  // range's last, which this thread reads before the others start, so that each vertex row is
  // read by one thread and no range waits for another's.
  const size_t vertices = size_t(std::max(columns, 0)) + 1;
  std::vector<float> heights(constant || rows <= 0 ? 0 : (size_t(rows) + 1) * vertices);
  auto heightRows = [&](int32_t from, int32_t to) {
    if (!heights.empty() && from < to)
      terrain->GetHeightRows(-hw, hh - from, to - from, int32_t(vertices), heights.data() + size_t(from) * vertices);
  };
  auto rangeStart = [&](int32_t k) { return int32_t(int64_t(tagRows) * k / threads); };
  for (int32_t k = 1; k < threads; ++k)
    if (rangeStart(k) > rangeStart(k - 1)) heightRows(rangeStart(k), rangeStart(k) + 1);
  // A cell's four tile tags in its index order (0, 0), (1, 0), (0, 1), (1, 1): tag 2 dc + dr, so
  // world column c of world row 2 i + dr takes tag 2 c + dr. They are read a band of terrain rows at
  // a time.
  constexpr int32_t kTagBand = 16;
  const size_t tagRow = 4 * size_t(std::max(columns, 0));
  // Terrain rows from to to, each with its world rows: a terrain row's tags and codes depend on its
  // own heights, tiles and cells alone, and its rows' cells, standing notes and words of smoothing
  // bits are its own, so a large grid's rows are split between a few threads. Each keeps its own
  // copy of the tagger (whose memo of the last angle is no shared state) and of the memo of codes.
  auto terrainRows = [&](int32_t from, int32_t to) {
    TAngleTagger own(tagger);
    // Whether a code is an angle tag; cells mostly hold the code of their neighbour.
    int32_t lastCode = 0;
    bool lastIsAngle = false, haveLastCode = false;
    auto isAngleTag = [&](int32_t code) {
      if (!haveLastCode || code != lastCode) {
        lastCode = code;
        lastIsAngle = terrain->IsAngleTag(code);
        haveLastCode = true;
      }
      return lastIsAngle;
    };
    // The slope tags of the two world rows of a terrain row, per world column.
    std::vector<int32_t> slopes[2] = {
        std::vector<int32_t>(size_t(std::max(gridColumns, 0)), constant ? tagger.ConstantTag() : 0),
        std::vector<int32_t>(size_t(std::max(gridColumns, 0)), constant ? tagger.ConstantTag() : 0)};
    std::vector<int32_t> tags(tagRow * size_t(kTagBand));
    heightRows(from == 0 ? 0 : from + 1, to == tagRows ? to + 1 : to);
    for (int32_t i = from; i < to; ++i) {
      if (!constant) {
        const float* above = &heights[size_t(i) * vertices];
        const float* below = above + vertices;
        // Only the cells the grid holds: a cell's tags are its own.
        for (int32_t j = 0; 2 * j < gridColumns; ++j) {
          int32_t tag1, tag2, steep;
          // The cell's two triangles.
          own.CellTags(below[j], above[j], below[j + 1], above[j + 1], below[j + 1], above[j], tag1, tag2, steep);
          const size_t c = 2 * size_t(j);
          slopes[0][c] = steep;
          slopes[1][c] = tag1;
          if (c + 1 < size_t(gridColumns)) {
            slopes[0][c + 1] = tag2;
            slopes[1][c + 1] = steep;
          }
        }
      }
      if ((i - from) % kTagBand == 0) terrain->GetTileTagRows(i, std::min(kTagBand, to - i), columns, tags.data());
      const int32_t* tagsOfRow = tags.data() + size_t((i - from) % kTagBand) * tagRow;
      for (int32_t dr = 0; dr < 2; ++dr) {
        const int32_t r = 2 * i + dr;
        if (r >= gridRows) continue;
        TXCell* row = &FCells[size_t(r) * FWidth];
        const int32_t* slope = slopes[dr].data();
        // World column c's tile tag at tag[2 c] (no row of tags when the grid has no columns).
        const int32_t* tag = tags.empty() ? nullptr : tagsOfRow + dr;
        int32_t standingAny = 0;
        auto handOver = [&](int32_t c) {
          TXCell& cell = row[c];
          const int32_t old = cell.Code;
          int32_t code = old == 0 || isAngleTag(old) ? slope[c] : old;
          if (code == 0) code = tag[2 * size_t(c)];
          if (code != old) cell.Code = code;
          if (smoothing && code > 1) blocked.Set(r, c, true);
          standingAny |= int32_t(cell.Standing);  // a count, never negative
        };
        // Four cells at a time where they hold one code (neighbours mostly do): whether they take
        // their slopes' and tiles' tags is asked once, and the four are told apart by compares.
        static_assert(sizeof(TXCell) == 2 * sizeof(int32_t) && offsetof(TXCell, Code) == 0);
        TFour standingFour = {0, 0, 0, 0};
        constexpr int32_t kCellsAhead = 128;
        int32_t c = 0;
        for (; c + 4 <= gridColumns; c += 4) {
          TFour lo, hi, slopeFour, tagsFrom0, tagsFrom3;
          // The row is read once from memory: its lines are asked for a little ahead.
          if (c + kCellsAhead < gridColumns) __builtin_prefetch(row + c + kCellsAhead);
          std::memcpy(&lo, row + c, sizeof lo);
          std::memcpy(&hi, row + c + 2, sizeof hi);
          const TFour old = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
          const int32_t first = old[0];
          if (LaneSigns(old == first) != 15) {
            for (int32_t k = 0; k < 4; ++k) handOver(c + k);
            continue;
          }
          standingFour |= __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
          TFour code = old;
          if (first == 0 || isAngleTag(first)) {
            std::memcpy(&slopeFour, slope + c, sizeof slopeFour);
            // The tile tags of the four cells, tag[2 c] to tag[2 c + 6], read within the row of tags.
            std::memcpy(&tagsFrom0, tag + 2 * size_t(c), sizeof tagsFrom0);
            std::memcpy(&tagsFrom3, tag + 2 * size_t(c) + 3, sizeof tagsFrom3);
            const TFour tileFour = __builtin_shufflevector(tagsFrom0, tagsFrom3, 0, 2, 5, 7);
            const TFour none = slopeFour == 0;
            code = (slopeFour & ~none) | (tileFour & none);
            if (const uint32_t changed = LaneSigns(code != old))
              for (int32_t k = 0; k < 4; ++k)
                if (changed >> k & 1) row[c + k].Code = code[k];
          }
          if (smoothing)
            if (const uint32_t bits = LaneSigns(code > 1)) blocked.SetFour(r, c, bits);
        }
        for (; c < gridColumns; ++c) handOver(c);
        standingAny |= standingFour[0] | standingFour[1] | standingFour[2] | standingFour[3];
        standing[size_t(r)] = standingAny != 0;
      }
    }
  };
  InRowRanges(tagRows, threads, 1, [&terrainRows](int32_t from, int32_t to, int32_t) { terrainRows(from, to); });
  if (smoothing) {
    SmoothExtent(gridRows, gridColumns, blocked);
    BlockFlagsFromBits(blocked, gridRows, gridColumns, standing);
    FBlockFlagsExact = true;
  } else {
    RecomputeAllBlocks();
  }
  QuadTreesStale = true;
}

void TXWorld::BlockFlagsFromBits(const TBlockedBits& blocked, int32_t rows, int32_t columns,
                                 const std::vector<uint8_t>& standing) {
  // A row of the extent where nothing stands has an obstacle where it has a code of 2 or more,
  // which its bits tell; the other cells are looked at one by one, as RecomputeBlocks does.
  std::vector<uint8_t> found(size_t(FBlockColumns), 0);
  for (int32_t br = 0; br < FBlockRows; ++br) {
    std::fill(found.begin(), found.end(), 0);
    for (int32_t r = br * BlockSize; r < std::min((br + 1) * BlockSize, FHeight); ++r) {
      const TXCell* row = &FCells[size_t(r) * FWidth];
      int32_t from = 0;
      if (r < rows && !standing[size_t(r)]) {
        blocked.MarkBlocks(r, found.data());
        from = columns;
      }
      for (int32_t c = from; c < FWidth; ++c)
        if (!found[size_t(c / BlockSize)] && CellHasObstacle(row[c])) found[size_t(c / BlockSize)] = 1;
    }
    for (int32_t bc = 0; bc < FBlockColumns; ++bc)
      SetBlockFlag(size_t(br) * FBlockColumns + bc, found[size_t(bc)] != 0);
  }
}

void TXWorld::SmoothCollision(const TXWorldTerrainSource* terrain) {
  if (!terrain) return;
  TWriteLock lock(*this);
  const int32_t rows = std::min(2 * terrain->GetTerrainRows(), FHeight);
  const int32_t columns = std::min(2 * terrain->GetTerrainColumns(), FWidth);
  if (rows < 3 || columns < 3) return;
  TBlockedBits blocked(rows, columns);
  for (int32_t r = 0; r < rows; ++r) blocked.ReadRow(r, GetCellRow(r), columns);
  SmoothExtent(rows, columns, blocked);
  // The codes changed without their blocks' flags.
  FBlockFlagsExact = false;
}

void TXWorld::SmoothExtent(int32_t rows, int32_t columns, TBlockedBits& blocked) {
  // Every rule starts from a cell of code 2 or more at or next to (i, j), so a cell in open ground
  // (as it stands when its turn comes) is passed over.
  for (int32_t i = 1; i <= rows - 2; ++i)
    for (int32_t j = 1; j <= columns - 2; ++j) {
      // The first cell from j on with such a code in its 3 x 3 neighbourhood.
      const int32_t p = blocked.FirstAround(i, j - 1);
      if (p < 0) break;
      j = std::max(j, p - 1);
      if (j > columns - 2) break;
      SmoothCell(i, j, rows, columns, blocked);
    }
}

void TXWorld::SmoothCell(int32_t i, int32_t j, int32_t rows, int32_t columns, TBlockedBits& blocked) {
  // Reads outside the smoothed extent give 0; writes stay inside it. The extent lies within the
  // grid, so a cell of it is read in place; `at` reads one known to lie in the extent.
  TXCell* const cells = FCells.data();
  const size_t width = size_t(FWidth);
  auto inside = [&](int32_t r, int32_t c) { return r >= 0 && c >= 0 && r < rows && c < columns; };
  auto at = [&](int32_t r, int32_t c) { return int32_t(cells[size_t(r) * width + size_t(c)].Code); };
  auto code = [&](int32_t r, int32_t c) { return inside(r, c) ? at(r, c) : 0; };
  auto set = [&](int32_t r, int32_t c, int32_t v) {
    if (inside(r, c)) {
      cells[size_t(r) * width + size_t(c)].Code = v;
      blocked.Set(r, c, v > 1);
    }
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
  // 5. Channels and dominoes, away from the border: every cell counted around lies 1 to rows - 2
  // and 1 to columns - 2, its neighbours in the extent.
  if (i < 2 || j < 2 || i > rows - 3 || j > columns - 3) return;
  auto counts = [&](int32_t r, int32_t c, int32_t& o, int32_t& t, int32_t* dir) {
    o = 0;
    for (int32_t k = 0; k < 4; ++k)
      if (at(r + kOrtho[k][0], c + kOrtho[k][1]) >= 2) {
        ++o;
        if (dir) {
          dir[0] = kOrtho[k][0];
          dir[1] = kOrtho[k][1];
        }
      }
    t = o;
    for (const auto& d : kDiag)
      if (at(r + d[0], c + d[1]) > 1) ++t;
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
