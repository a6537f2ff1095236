#pragma once
// Helpers shared by the zone graph's units.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "world/graphs/XTopology.h"
#include "world/grid/XCollisionMask.h"

namespace kvr {

class TXGameObject;
class TXPlayerGroup;

// Sets the world interface's priority for a scope and puts the previous one back.
class TXTopologyPriorityScope {
 public:
  TXTopologyPriorityScope(TXCollisionInterface* intf, int32_t priority) : FInterface(intf) {
    if (!FInterface) return;
    FSaved = FInterface->Priority();
    FInterface->SetPriority(priority);
  }
  ~TXTopologyPriorityScope() {
    if (FInterface) FInterface->SetPriority(FSaved);
  }
  TXTopologyPriorityScope(const TXTopologyPriorityScope&) = delete;
  TXTopologyPriorityScope& operator=(const TXTopologyPriorityScope&) = delete;

 private:
  TXCollisionInterface* FInterface;
  int32_t FSaved = 0;
};

// The free cells of a box under the world interface as it stands, tested once each; cells outside
// the box are tested when asked. The flags lie in columns with a margin of two cells of 0 around the
// box, so that a loop over the box can read the flags of cells up to two steps outside it
// unchecked (Flags, Stride, FlagIndex).
class TXTopologyFreeCells {
 public:
  static constexpr int32_t cMargin = 2;
  TXTopologyFreeCells(const TXTopology& topology, const TXTopBox& box) : FTopology(topology), FBox(box) {
    FBox.IMin = std::max(FBox.IMin, 0);
    FBox.JMin = std::max(FBox.JMin, 0);
    FBox.IMax = std::min(FBox.IMax, topology.ISize() - 1);
    FBox.JMax = std::min(FBox.JMax, topology.JSize() - 1);
    if (FBox.IMin > FBox.IMax || FBox.JMin > FBox.JMax) return;
    FHeight = FBox.JMax - FBox.JMin + 1 + 2 * cMargin;
    FFree.assign(size_t(FBox.IMax - FBox.IMin + 1 + 2 * cMargin) * size_t(FHeight), 0);
    const TXCollisionInterface* intf = topology.GetCollisionInterface();
    if (!intf) return;
    const TXCollisionInterface::TCellTest test(*intf);
    for (int32_t i = FBox.IMin; i <= FBox.IMax; ++i)
      for (int32_t j = FBox.JMin; j <= FBox.JMax; ++j) FFree[FlagIndex(i, j)] = test(i, j) ? 1 : 0;
  }
  explicit TXTopologyFreeCells(const TXTopology& topology)
      : TXTopologyFreeCells(topology, TXTopBox{0, 0, topology.ISize() - 1, topology.JSize() - 1}) {}
  bool InBox(int32_t i, int32_t j) const { return i >= FBox.IMin && i <= FBox.IMax && j >= FBox.JMin && j <= FBox.JMax; }
  bool Free(int32_t i, int32_t j) const {
    if (InBox(i, j)) return FFree[FlagIndex(i, j)] != 0;
    return !FTopology.IsCellBlocked(i, j);
  }
  // The box, cut to the grid.
  const TXTopBox& Box() const { return FBox; }
  // 1 for a free cell of the box, 0 for a blocked one and for the margin.
  const uint8_t* Flags() const { return FFree.data(); }
  std::ptrdiff_t Stride() const { return FHeight; }
  size_t FlagIndex(int32_t i, int32_t j) const {
    return size_t(i - FBox.IMin + cMargin) * size_t(FHeight) + size_t(j - FBox.JMin + cMargin);
  }

 private:
  const TXTopology& FTopology;
  TXTopBox FBox;
  int32_t FHeight = 0;
  std::vector<uint8_t> FFree;
};

// The registered objects and groups as the topology file names them: an object by its unique id
// in the space partition, a group by its player's index and its name. -1 or nil when unknown.
int32_t TopologyObjectId(const TXGameObject* object);
TXGameObject* TopologyObjectById(int32_t id);
int32_t TopologyGroupKey(const TXPlayerGroup* group, std::string& name);
TXPlayerGroup* TopologyGroupByKey(int32_t playerIndex, const std::string& name);

}  // namespace kvr
