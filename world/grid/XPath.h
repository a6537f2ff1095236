#pragma once
// The grid path search of one collision interface: a two-sided wave over the world's search
// records (a best-first forward wave and a breadth-first backward flood from the end), traced
// back and straightened into a short list of cells; the nearest-free-cell search; and formation
// placement over the same records.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"

namespace kvr {

class TAffineVectorList;
class TXFormationGroup;
struct TXCellRect;

// The result of a route computation, applied to the requesting object on the main thread.
struct TXPathResult {
  int32_t Status = 0;                 // 1 found, 0 no path, -1 end blocked, -2 start blocked
  bool Straight = false;              // the straight segment was clear
  std::vector<TAffineVector> Points;  // route points (straight: start and end), not thinned
  bool UseClear = false;
  int32_t CurrentIndex = 0;
  int32_t PathTag = 0;
};

// What path requests need of the object that asks for them (the game object implements it).
class TXPathClient {
 public:
  virtual ~TXPathClient() = default;
  // 100 while a request is queued or searched, then the last result.
  virtual int32_t GetPathStatus() const = 0;
  virtual void SetPathStatus(int32_t status) = 0;
  // Writes a result into the object's movement controller (clearing it first when asked, then
  // appending and thinning the points, setting the index and tag, updating the target).
  virtual void ApplyPathResult(const TXPathResult& result) = 0;
  virtual void SwitchToStateAndRun(const std::string& state) = 0;
};

// The forward open list's order as one number, smaller first: Cost plus the Chebyshev distance to
// the end, then that distance, then the Manhattan distance. Valid for sums of magnitude below 2^20
// and distances below 2^17.
inline uint64_t OpenListKey(int32_t cost, int32_t row, int32_t column, int32_t endRow, int32_t endColumn) {
  const int32_t dr = row > endRow ? row - endRow : endRow - row;
  const int32_t dc = column > endColumn ? column - endColumn : endColumn - column;
  const int32_t h = dr > dc ? dr : dc;
  return (uint64_t(int64_t(cost) + h + (int64_t(1) << 20)) << 34) | (uint64_t(h) << 17) | uint64_t(dr + dc);
}

// An open list: best record first. A new record goes behind every record whose key it does not
// beat, found by halving over the listed keys; a listed record whose key drops keeps its place
// (the list is then no longer sorted, and the halving goes on over it as it stands).
//
// As long as the list is in order (no drop has put a record behind one that it now beats), it
// holds its records sorted by key and, on equal keys, by when they went in; so does a binary heap
// on (key, insertion number), at less cost per record, and the list keeps that heap. The first
// drop that breaks the order lays the heap out as the list it stands for, and the list goes on
// as a plain array of keyed records (a movable head makes taking the first record free, and a
// record that goes near the front moves the records before it, not those after).
class TXAStarList {
 public:
  void Clear();
  bool Empty() const { return Size() == 0; }
  size_t Size() const { return FOrdered ? FHeap.size() + size_t(FExpanding) : FItems.size() - FHead; }
  TXAStarCell* First() const;
  // An expansion takes the first record, which stays listed (records that beat it go in front of
  // it) until EndExpansion removes it.
  TXAStarCell* BeginExpansion();
  void EndExpansion();
  void PopFirst();
  void Remove(const TXAStarCell* cell);
  void Insert(TXAStarCell* cell, uint64_t key);
  // A listed record's key dropped from oldKey; it stays where it is.
  void KeyChanged(const TXAStarCell* cell, uint64_t oldKey, uint64_t key);
  // Appends without order (a breadth-first list).
  void Append(TXAStarCell* cell);

 private:
  struct TEntry {
    uint64_t Key;
    TXAStarCell* Cell;
  };
  struct THeapEntry {
    uint64_t Key;
    uint32_t Order;  // insertion number
    TXAStarCell* Cell;
    bool operator<(const THeapEntry& e) const { return Key < e.Key || (Key == e.Key && Order < e.Order); }
  };
  void SiftUp(size_t i);
  THeapEntry PopHeap();
  void LayOut();  // from the heap to the plain array
  void InsertInPlace(TXAStarCell* cell, uint64_t key);
  void KeyChangedInPlace(const TXAStarCell* cell, uint64_t oldKey, uint64_t key);
  void RemoveInPlace(const TXAStarCell* cell);

  bool FOrdered = true;  // the records are in the heap
  std::vector<THeapEntry> FHeap;
  uint32_t FOrder = 0;
  bool FExpanding = false;
  THeapEntry FCurrent{};  // the record being expanded (out of the heap, still listed)
  std::vector<TEntry> FItems;
  size_t FHead = 0;
  std::vector<THeapEntry> FSorted;  // LayOut's scratch
};

class TXPath {
 public:
  // Every collision interface has one; a map load makes and frees thousands.
  KVR_RECYCLED_NEW
  explicit TXPath(TXCollisionInterface* owner) : FInterface(owner) {}
  void Bind(TXWorld* world, TXPathSearchContext* context) {
    FWorld = world;
    FContext = context;
  }
  TXWorld* World() const { return FWorld; }
  TXCollisionInterface* Interface() const { return FInterface; }

  int32_t Count = 0;
  TXCellPoint StartCell;
  int32_t EndColumn = 0, EndRow = 0;
  std::vector<TXCellPoint> Cells;
  std::vector<TXCellPoint> Points;

  // Called once per expansion of a search (and per record marked or smoothing step tried);
  // returning false drops the search (no path). The path worker yields the grid lock here.
  std::function<bool()> OnExpansion;
  // True when the last FindPath was dropped by OnExpansion.
  bool Dropped() const { return FDropped; }

  bool FindPath();
  void NearestFreeCell(int32_t row, int32_t column, int32_t radius, int32_t& outRow, int32_t& outColumn);
  void MarkCells(int32_t rowFrom, int32_t columnFrom, int32_t rowTo, int32_t columnTo);
  void SmoothPath(int32_t& count);
  // The last path's corner points: the start cell's centre, every cell where the step direction
  // changes, the end cell's centre.
  std::vector<TAffineVector> CornerPoints(const std::vector<TXCellPoint>& cells) const;
  void StorePath(TAffineVectorList& track) const;
  void GetPathPoints(TAffineVectorList* list) const;
  // Appends points to a track and thins the whole track: from each point, while the segment to
  // the point after next is clear for the interface, the point between goes.
  static void AppendAndThin(const TXCollisionInterface& intf, const std::vector<TAffineVector>& points,
                            TAffineVectorList& track);
  // The thinning of AppendAndThin over any track of `count` points: pointAt(i) reads point i,
  // deleteAt(i) removes it.
  template <class TPointAt, class TDeleteAt>
  static void ThinTrack(const TXCollisionInterface& intf, int32_t count, TPointAt&& pointAt, TDeleteAt&& deleteAt) {
    for (int32_t i = 0; i + 2 < count;) {
      TAffineVector last;
      if (intf.CheckLine(pointAt(i), pointAt(i + 2), last) == 0) {
        deleteAt(i + 1);
        --count;
      } else {
        ++i;
      }
    }
  }

  // The grid half of a path request: the straight segment, then nearest free start and end cells,
  // then the search. Returns the status and fills the result's points.
  int32_t ComputeRoute(const TAffineVector& start, const TAffineVector& end, int32_t waveDepth,
                       TXPathResult& result);

  // Formation placement.
  void ReserveQuad(const TAffineVector quad[4], TXCellRect& box);
  bool GroupOverlaps(const std::vector<const TXFormationGroup*>& groups, const TXFormationGroup& group,
                     int32_t row, int32_t column, int32_t firstIndex) const;
  bool FindFormationCell(int32_t row, int32_t column, int32_t& ring, int32_t limit, int32_t idleRings,
                         int32_t& outRow, int32_t& outColumn,
                         const std::vector<const TXFormationGroup*>& groups,
                         const TXFormationGroup& group, int32_t firstIndex, TXCellRect& box);

 private:
  bool Search();
  bool TraceBack(const TXAStarCell& end);
  bool Passes(int32_t column, int32_t row);
  // The interface's cell test of a record, made once per search.
  [[gnu::always_inline]] bool Test(TXAStarCell& record) {
    if (record.Listed & XCellTested) return record.Listed & XCellPasses;
    const bool passes = FTest(record.Column, record.Row);
    record.Listed |= passes ? XCellTested | XCellPasses : XCellTested;
    FContext->MarkSearched(record);
    return passes;
  }
  void Slice();
  void MarkStaleRecords();

  TXWorld* FWorld = nullptr;
  TXPathSearchContext* FContext = nullptr;
  TXCollisionInterface* FInterface = nullptr;
  TXAStarList FForward, FBackward;
  std::vector<TXCellPoint> FScratch;  // cells a smoothing step tries
  bool FDropped = false;
  bool FSearching = false;  // cell tests are kept in the records
  TXCollisionInterface::TCellTest FTest;  // the interface's cell test for the running search
};

inline void TXAStarList::SiftUp(size_t i) {
  const THeapEntry e = FHeap[i];
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!(e < FHeap[parent])) break;
    FHeap[i] = FHeap[parent];
    i = parent;
  }
  FHeap[i] = e;
}

inline TXAStarList::THeapEntry TXAStarList::PopHeap() {
  const THeapEntry top = FHeap.front();
  const THeapEntry last = FHeap.back();
  FHeap.pop_back();
  const size_t n = FHeap.size();
  if (n == 0) return top;
  size_t i = 0;
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && FHeap[child + 1] < FHeap[child]) ++child;
    if (!(FHeap[child] < last)) break;
    FHeap[i] = FHeap[child];
    i = child;
  }
  FHeap[i] = last;
  return top;
}

inline TXAStarCell* TXAStarList::BeginExpansion() {
  FExpanding = true;
  if (!FOrdered) {
    FCurrent.Cell = FItems[FHead].Cell;
    return FCurrent.Cell;
  }
  FCurrent = PopHeap();
  return FCurrent.Cell;
}

inline void TXAStarList::EndExpansion() {
  FExpanding = false;
  if (!FOrdered) RemoveInPlace(FCurrent.Cell);  // records that beat it went in front of it
}

inline void TXAStarList::Insert(TXAStarCell* cell, uint64_t key) {
  if (!FOrdered) return InsertInPlace(cell, key);
  FHeap.push_back({key, FOrder++, cell});
  SiftUp(FHeap.size() - 1);
}

inline void TXAStarList::InsertInPlace(TXAStarCell* cell, uint64_t key) {
  // Halving over [lo, hi): the probe is the middle; when the key does not beat it the range
  // becomes the part after it, else the part before it.
  const TEntry* items = FItems.data();
  size_t lo = FHead, hi = FItems.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) >> 1;
    const bool after = items[mid].Key <= key;
    lo = after ? mid + 1 : lo;
    hi = after ? hi : mid;
  }
  // Shift the shorter side: the front part moves down into a free slot before the head, which is
  // made (several at once) when there is none.
  if (lo - FHead < FItems.size() - lo) {
    if (FHead == 0) {
      const size_t room = std::max<size_t>(16, FItems.size() / 2);
      FItems.insert(FItems.begin(), room, TEntry{0, nullptr});
      FHead = room;
      lo += room;
    }
    std::move(FItems.begin() + std::ptrdiff_t(FHead), FItems.begin() + std::ptrdiff_t(lo),
              FItems.begin() + std::ptrdiff_t(FHead - 1));
    --FHead;
    FItems[lo - 1] = {key, cell};
  } else {
    FItems.insert(FItems.begin() + std::ptrdiff_t(lo), TEntry{key, cell});
  }
}

inline void TXAStarList::RemoveInPlace(const TXAStarCell* cell) {
  for (size_t i = FHead; i < FItems.size(); ++i)
    if (FItems[i].Cell == cell) {
      // The records before it move up one place, or those after it down one, whichever are fewer.
      if (i - FHead < FItems.size() - i) {
        std::move_backward(FItems.begin() + std::ptrdiff_t(FHead), FItems.begin() + std::ptrdiff_t(i),
                           FItems.begin() + std::ptrdiff_t(i + 1));
        if (++FHead == FItems.size()) Clear();
      } else {
        FItems.erase(FItems.begin() + std::ptrdiff_t(i));
      }
      return;
    }
}

}  // namespace kvr
