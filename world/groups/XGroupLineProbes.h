// A group's straight-line probes for a run of many probes over a grid that does not change meanwhile
// (the construction of a move plan's corridor). They answer as TXGroup::CheckDirectPath and
// TXGroup::WalkTowards answer, bit for bit, but test a line's samples a range at a time: the
// samples' cells move one way only along each axis, so the cells of the samples between two
// others lie in the rectangle of those two cells, and a rectangle without a blocked cell clears
// every sample in it at once. The blocked cells come from bit rows of 16 x 16 blocks, made from
// the interface's cell test on first use and kept while the probes live.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "world/grid/XCollisionMask.h"

namespace kvr {

class TXGroup;
class TXWorld;

// The block rows of one run of probes, kept between runs so that a run allocates nothing once
// the world's size is known.
class TXGroupCellMasks {
 public:
  static constexpr int32_t Shift = 4, Size = 1 << Shift;

 private:
  friend class TXGroupLineProbes;
  struct TBlock {
    uint32_t Stamp = 0;        // the run that made the rows; another run makes them again
    uint16_t Any = 0;          // the rows or'ed
    uint16_t RowsAny = 0;      // bit r: row r has a blocked cell
    uint16_t Rows[Size] = {};  // bit c of row r: the cell (column c, row r) of the block is blocked
  };
  std::vector<TBlock> FBlocks;
  int32_t FBlockRows = 0, FBlockColumns = 0;
  uint32_t FRun = 0;
};

class TXGroupLineProbes {
 public:
  // Starts a run over the group's interface as it is now; the grid's cells, their standing
  // interfaces and the interface's settings must not change while the probes are used.
  TXGroupLineProbes(const TXGroup& group, TXGroupCellMasks& masks);
  TXGroupLineProbes(const TXGroupLineProbes&) = delete;
  TXGroupLineProbes& operator=(const TXGroupLineProbes&) = delete;

  bool CheckDirectPath(const TAffineVector& from, const TAffineVector& to, float step);
  void WalkTowards(const TAffineVector& from, const TAffineVector& dir, TAffineVector& point, float step,
                   float dist);

  // Whether the cell (inside the world) is one the interface may not enter.
  bool CellBlocked(int32_t column, int32_t row) {
    const TXGroupCellMasks::TBlock& b = Block(row >> TXGroupCellMasks::Shift, column >> TXGroupCellMasks::Shift);
    return (b.Rows[row & (TXGroupCellMasks::Size - 1)] >> (column & (TXGroupCellMasks::Size - 1))) & 1;
  }
  // Whether a cell of rows r0..r1 and columns c0..c1 (all inside the world) is blocked.
  bool AnyBlocked(int32_t r0, int32_t r1, int32_t c0, int32_t c1);

 private:
  const TXGroupCellMasks::TBlock& Block(int32_t blockRow, int32_t blockColumn) {
    TXGroupCellMasks::TBlock& b = FMasks.FBlocks[size_t(blockRow) * size_t(FMasks.FBlockColumns) + size_t(blockColumn)];
    if (b.Stamp != FMasks.FRun) MakeBlock(b, blockRow, blockColumn);
    return b;
  }
  static bool RowsBlocked(const TXGroupCellMasks::TBlock& block, int32_t from, int32_t to, uint32_t columns);
  void MakeBlock(TXGroupCellMasks::TBlock& block, int32_t blockRow, int32_t blockColumn) const;

  const TXCollisionInterface& FInterface;
  const TXWorld* FWorld;
  TXCollisionInterface::TFreeCellTest FFree;
  TXGroupCellMasks& FMasks;
  // The last walk's direction and its unit vector (NaN: none yet).
  TAffineVector FDirection{std::numeric_limits<float>::quiet_NaN(), 0, 0}, FUnit{0, 0, 0};
  // The step of the last walk and the unit vector scaled by a tenth of it (NaN: none yet).
  float FLeadStep = std::numeric_limits<float>::quiet_NaN();
  TAffineVector FLead{0, 0, 0};
};

}  // namespace kvr
