// The zone graph: zones, building and updating them, and the topology file.
#include "world/graphs/XTopology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <optional>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/runtime/XDMScript.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopologyInternal.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayerRoles.h"

namespace kvr {

namespace {

// Probe orders of the algorithms (di, dj).
constexpr int32_t cLatticeProbe[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr int32_t cFillerProbe[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr int32_t cCentreProbe[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr int32_t cNeighbourProbe[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

void WriteInt(TStream& s, int32_t v) { s.WriteValue(v); }
void WriteFloat(TStream& s, float v) { s.WriteValue(v); }
void WriteByte(TStream& s, bool v) { s.WriteValue(uint8_t(v ? 1 : 0)); }

void WritePoints(TStream& s, const TXTopTrackPoints& points) {
  WriteInt(s, int32_t(points.size()));
  for (const TXTopTrackPoint& p : points) {
    WriteFloat(s, p.X);
    WriteFloat(s, p.Y);
    WriteInt(s, p.Zone);
    s.WriteValue(p.Flag);
  }
}

void ReadPoints(TKVRBoundedReader& r, TXTopTrackPoints& points) {
  const int32_t count = r.I32();
  points.clear();
  if (!r.Need(count, 13)) return;
  points.resize(size_t(count));
  for (TXTopTrackPoint& p : points) {
    p.X = r.Single();
    p.Y = r.Single();
    p.Zone = r.I32();
    p.Flag = r.U8();
  }
}

// The smallest zone record: no neighbours, connections or points, version 0.
constexpr size_t cZoneRecordMin = 4 + 4 + 8 + 8 + 4 + 4 + 4 + 4 + 4 + 7 + 4 + 4 + 4 + 4 + 4 + 4;

}  // namespace

// ---- TXTopZone ------------------------------------------------------------------------------------

TXTopZone::TXTopZone(TXTopology& topology, int32_t index) : Topology(topology), Index(index) {
  // Zones past the bound of all buffers together get none.
  if (int64_t(topology.BufferSize()) * (index + 1) <= TXTopology::MaxBuffers) ResizeBuffer(0, topology.BufferSize());
}

TXTopZone::~TXTopZone() {
  if (FBuffer) TKVRGuestMemory::Instance().Free(FBuffer);
}

void TXTopZone::ResizeBuffer(int32_t oldSize, int32_t newSize) {
  TKVRGuestMemory& memory = TKVRGuestMemory::Instance();
  if (newSize <= 0) {
    if (FBuffer) memory.Free(FBuffer);
    FBuffer = 0;
    return;
  }
  if (!FBuffer) {
    FBuffer = memory.Alloc(uint32_t(newSize));
    return;
  }
  FBuffer = memory.Realloc(FBuffer, uint32_t(newSize));
  if (newSize > oldSize) memory.Fill(FBuffer + uint32_t(oldSize), 0, uint32_t(newSize - oldSize));
}

void TXTopZone::AddNeighbourLink(int32_t zone, int32_t ownI, int32_t ownJ, int32_t otherI, int32_t otherJ) {
  const int32_t k = IndexOfNeighbour(zone);
  if (k < 0) {
    TXNeighbour link;
    link.Zone = zone;
    const TXTopZone* other = Topology.GetZone(zone);
    link.Direct = other && Topology.IsLineFree(Topology.TopologyQuadTree, Center, other->Center);
    link.OwnCell = {ownI, ownJ};
    link.OtherCell = {otherI, otherJ};
    Neighbours.push_back(std::move(link));
    return;
  }
  TXNeighbour& link = Neighbours[size_t(k)];
  const int64_t stored = int64_t(Topology.GetDistValue(link.OwnCell.I, link.OwnCell.J)) +
                         Topology.GetDistValue(link.OtherCell.I, link.OtherCell.J);
  const int64_t offered = int64_t(Topology.GetDistValue(ownI, ownJ)) + Topology.GetDistValue(otherI, otherJ);
  if (offered < stored) {
    link.OwnCell = {ownI, ownJ};
    link.OtherCell = {otherI, otherJ};
  }
}

int32_t TXTopZone::IndexOfNeighbour(int32_t zone) const {
  for (size_t k = 0; k < Neighbours.size(); ++k)
    if (Neighbours[k].Zone == zone) return int32_t(k);
  return -1;
}

bool TXTopZone::IsNeighbourDirect(int32_t zone) const {
  const int32_t k = IndexOfNeighbour(zone);
  return k >= 0 && Neighbours[size_t(k)].Direct;
}

void TXTopZone::ResetExtents() {
  IMin = JMin = 2147483647;
  IMax = JMax = -2147483647;
}

void TXTopZone::WidenExtents(int32_t i, int32_t j) {
  IMin = std::min(IMin, i);
  IMax = std::max(IMax, i);
  JMin = std::min(JMin, j);
  JMax = std::max(JMax, j);
}

void TXTopZone::TakeExtents(TXTopBox& box) {
  box.IMin = std::min(box.IMin, IMin);
  box.IMax = std::max(box.IMax, IMax);
  box.JMin = std::min(box.JMin, JMin);
  box.JMax = std::max(box.JMax, JMax);
  ResetExtents();
}

void TXTopZone::SaveToStream(TStream& s) const {
  WriteInt(s, Index);
  WriteInt(s, CellCount);
  WriteFloat(s, Seed.X);
  WriteFloat(s, Seed.Y);
  WriteFloat(s, Center.X);
  WriteFloat(s, Center.Y);
  WriteInt(s, PlannerCount);
  WriteInt(s, PlannerFirst);
  WriteInt(s, Index);
  WriteFloat(s, Distance);
  WriteInt(s, Previous);
  for (bool flag : {Changed, NeedPath, Visited, Checked, PathCached, InRect, LatticeSeed}) WriteByte(s, flag);
  WriteFloat(s, Weight);
  WriteInt(s, int32_t(Neighbours.size()));
  for (const TXNeighbour& n : Neighbours) {
    WriteInt(s, n.Zone);
    WriteByte(s, n.Direct);
    WriteInt(s, n.OwnCell.I);
    WriteInt(s, n.OwnCell.J);
    WriteInt(s, n.OtherCell.I);
    WriteInt(s, n.OtherCell.J);
    WritePoints(s, n.TrackPoints);
  }
  WriteInt(s, int32_t(Connections.size()));
  for (const TXZoneConnection& c : Connections) {
    WriteInt(s, c.Zone);
    WriteInt(s, c.Steps);
  }
  WritePoints(s, TrackPoints);
  WritePoints(s, SharedPath);
  WriteInt(s, 1);
  WriteInt(s, Region);
}

void TXTopZone::Read(TKVRBoundedReader& r) {
  const int32_t index = r.I32();
  CellCount = r.I32();
  Seed.X = r.Single();
  Seed.Y = r.Single();
  Center.X = r.Single();
  Center.Y = r.Single();
  PlannerCount = r.I32();
  PlannerFirst = r.I32();
  const int32_t again = r.I32();
  if (index != Index || again != Index) r.Fail();
  Distance = r.Single();
  Previous = r.I32();
  for (bool* flag : {&Changed, &NeedPath, &Visited, &Checked, &PathCached, &InRect, &LatticeSeed}) *flag = r.Bool();
  Weight = r.Single();
  const int32_t neighbours = r.I32();
  Neighbours.clear();
  if (r.Need(neighbours, 4 + 1 + 16 + 4))
    for (int32_t k = 0; k < neighbours && r.Ok(); ++k) {
      TXNeighbour n;
      n.Zone = r.I32();
      n.Direct = r.Bool();
      n.OwnCell.I = r.I32();
      n.OwnCell.J = r.I32();
      n.OtherCell.I = r.I32();
      n.OtherCell.J = r.I32();
      ReadPoints(r, n.TrackPoints);
      Neighbours.push_back(std::move(n));
    }
  const int32_t connections = r.I32();
  Connections.clear();
  if (r.Need(connections, 8)) {
    Connections.resize(size_t(connections));
    for (TXZoneConnection& c : Connections) {
      c.Zone = r.I32();
      c.Steps = r.I32();
    }
  }
  ReadPoints(r, TrackPoints);
  ReadPoints(r, SharedPath);
  const int32_t version = r.I32();
  Region = version > 0 ? r.I32() : -1;
  r.Check("topology zone");
}

// ---- TXTopology: set-up ---------------------------------------------------------------------------

TXTopology::TXTopology(TXWorld* world, int32_t iSize, int32_t jSize) : FWorld(world) {
  if (world) {
    // A world keeps one tree per priority: a later topology reuses the trees of the first.
    auto treeOf = [&](int32_t priority) {
      for (int32_t k = 0; k < world->QuadTreeCount(); ++k)
        if (world->QuadTree(k).Priority == priority) return k;
      return world->AddQuadTree(priority);
    };
    TopologyQuadTree = treeOf(90);
    PathQuadTree = treeOf(70);
  } else {
    TopologyQuadTree = PathQuadTree = 0;
  }
  SetSize(iSize, jSize);
}

TXTopology::~TXTopology() = default;

void TXTopology::SetSize(int32_t iSize, int32_t jSize) {
  FISize = std::max(iSize, 0);
  FJSize = std::max(jSize, 0);
  const size_t cells = size_t(FISize) * size_t(FJSize);
  FZoneMap.assign(cells, -1);
  FZoneBoxesValid = false;
  FLinksTracked = false;
  FDistMap.assign(cells, -1);
  FBypassMap.assign(cells, TXBypassMark{});
}

TXTopCell TXTopology::PointToCell(float x, float y) const {
  return {int32_t(std::floor(2.0 * double(x) + FISize / 2.0)), int32_t(std::floor(2.0 * double(y) + FJSize / 2.0))};
}

TXTopPoint TXTopology::CellCentre(int32_t i, int32_t j) const {
  return {float((i + 0.5 - FISize / 2.0) / 2.0), float((j + 0.5 - FJSize / 2.0) / 2.0)};
}

int32_t TXTopology::ZoneAt(float x, float y) const {
  const TXTopCell c = PointToCell(x, y);
  return GetZoneIndex(c.I, c.J);
}

TXCollisionInterface* TXTopology::GetCollisionInterface() const {
  return FWorld ? &FWorld->DefaultInterface() : nullptr;
}

bool TXTopology::IsCellBlocked(int32_t i, int32_t j) const {
  const TXCollisionInterface* intf = GetCollisionInterface();
  return !intf || !intf->TestMaskAtCell(i, j);
}

void TXTopology::SetTopologyPriority(int32_t value) {
  if (!FWorld) return;
  FTopologyPriority = value;
  SetTreePriority(TopologyQuadTree, value);
}

void TXTopology::SetPathPriority(int32_t value) {
  if (!FWorld) return;
  FPathPriority = value;
  SetTreePriority(PathQuadTree, value);
}

void TXTopology::SetTreePriority(int32_t tree, int32_t value) {
  if (tree < 0 || tree >= FWorld->QuadTreeCount()) return;
  FWorld->SetQuadTreePriority(tree, value);
  FWorld->RebuildQuadTree(tree);
}

bool TXTopology::SetBufferSize(int32_t value) {
  if (value < 0 || value > MaxZoneBuffer || int64_t(value) * ZoneCount() > MaxBuffers) return false;
  if (value == FBufferSize) return true;
  const int32_t old = FBufferSize;
  FBufferSize = value;
  for (const auto& zone : FZones) zone->ResizeBuffer(old, value);
  return true;
}

void TXTopology::SetConnectionRadius(int32_t value) {
  if (value == FConnectionRadius) return;
  FConnectionRadius = value;
  BuildConnections(true);
}

TXTopZone* TXTopology::GetZone(int32_t index) const {
  return index >= 0 && index < ZoneCount() ? FZones[size_t(index)].get() : nullptr;
}

TXTopZone& TXTopology::NewZone() {
  FZones.push_back(std::make_unique<TXTopZone>(*this, ZoneCount()));
  if (FZoneBoxesValid) FZoneBoxes.push_back(TXTopBox{FISize, FJSize, -1, -1});
  FRevision.push_back(FStamp);
  FComplete.push_back(0);
  return *FZones.back();
}

void TXTopology::ClearZones() {
  FZones.clear();
  FZoneBoxesValid = false;
  FRevision.clear();
  FComplete.clear();
  FLinksTracked = false;
}

void TXTopology::RecomputeZoneBoxes() {
  FZoneBoxes.assign(FZones.size(), TXTopBox{FISize, FJSize, -1, -1});
  FZoneBoxesValid = false;
  for (int32_t i = 0; i < FISize; ++i)
    for (int32_t j = 0; j < FJSize; ++j) {
      const int32_t g = FZoneMap[At(i, j)];
      if (g < 0) continue;
      if (size_t(g) >= FZoneBoxes.size()) return;
      TXTopBox& box = FZoneBoxes[size_t(g)];
      box.IMin = std::min(box.IMin, i), box.IMax = std::max(box.IMax, i);
      box.JMin = std::min(box.JMin, j), box.JMax = std::max(box.JMax, j);
    }
  FZoneBoxesValid = true;
}

TXTopBox TXTopology::BoxOfZones(const std::vector<uint8_t>& picked) const {
  if (!FZoneBoxesValid) return WholeGrid();
  TXTopBox out{FISize, FJSize, -1, -1};
  for (size_t g = 0; g < FZoneBoxes.size() && g < picked.size(); ++g) {
    if (!picked[g]) continue;
    const TXTopBox& box = FZoneBoxes[g];
    out.IMin = std::min(out.IMin, box.IMin), out.IMax = std::max(out.IMax, box.IMax);
    out.JMin = std::min(out.JMin, box.JMin), out.JMax = std::max(out.JMax, box.JMax);
  }
  return out;
}

void TXTopology::AddPathGameObject(TXGameObject* object) {
  if (object) PathObjects.push_back(object);
}

void TXTopology::AddPathGroup(TXPlayerGroup* group) {
  if (group) PathGroups.push_back(group);
}

// ---- Building -------------------------------------------------------------------------------------

void TXTopology::Build() {
  TXTopologyPriorityScope scope(GetCollisionInterface(), FTopologyPriority);
  if (FWorld && FWorld->QuadTreesStale) FWorld->RebuildQuadTrees();
  TXTopologyFreeCells free(*this);
  FFree = &free;
  ++FStamp;
  ClearZones();
  std::fill(FZoneMap.begin(), FZoneMap.end(), -1);
  FZoneBoxes.clear();
  FZoneBoxesValid = true;
  std::fill(FDistMap.begin(), FDistMap.end(), -1);
  std::fill(FBypassMap.begin(), FBypassMap.end(), TXBypassMark{});
  BypassKey = -1;
  SeedLatticeZones(WholeGrid());
  SeedFillerZones(WholeGrid());
  UpdateZoneCentres(-FISize / 4.0, -FJSize / 4.0, FISize / 4.0, FJSize / 4.0);
  for (const auto& zone : FZones) zone->Neighbours.clear();
  BuildNeighbours(WholeGrid());
  FComplete = FRevision;
  FLinksTracked = true;
  for (const auto& zone : FZones) zone->Connections.clear();
  BuildConnections(false);
  for (const auto& zone : FZones) zone->ResetExtents();
  WidenExtents(WholeGrid());
  BuildRegions();
  FFree = nullptr;
}

bool TXTopology::CellFree(int32_t i, int32_t j) const {
  return FFree ? FFree->Free(i, j) : !IsCellBlocked(i, j);
}

void TXTopology::SeedLatticeZones(const TXTopBox& box) {
  auto inBox = [&](int32_t i, int32_t j) { return i >= box.IMin && i <= box.IMax && j >= box.JMin && j <= box.JMax; };
  for (const auto& zone : FZones) {
    if (!zone->LatticeSeed) continue;
    const TXTopCell c = PointToCell(zone->Seed.X, zone->Seed.Y);
    if (inBox(c.I, c.J) && IsCellInside(c.I, c.J) && CellFree(c.I, c.J) && GetZoneIndex(c.I, c.J) < 0) {
      WriteZoneIndex(c.I, c.J, zone->Index);
      WriteDist(c.I, c.J, 0);
      zone->Center = zone->Seed;
    }
  }
  if (ZoneSize > 0) {
    const int32_t h = ZoneSize / 2;
    for (int32_t c = 0; c <= FJSize / ZoneSize; ++c)
      for (int32_t d = 0; d <= FISize / ZoneSize; ++d) {
        const int32_t i = h + d * ZoneSize, j = h + c * ZoneSize;
        if (!inBox(i, j) || !IsCellInside(i, j) || !CellFree(i, j) || GetZoneIndex(i, j) >= 0) continue;
        TXTopZone& zone = NewZone();
        zone.Seed = {float((ZoneSize / 2.0 + d * ZoneSize - FISize / 2.0) / 2.0),
                     float((ZoneSize / 2.0 + c * ZoneSize - FJSize / 2.0) / 2.0)};
        zone.LatticeSeed = true;
        WriteZoneIndex(i, j, zone.Index);
        WriteDist(i, j, 0);
      }
  }
  // Growth in passes. A cell takes a zone in pass p exactly when it is free, has no zone and
  // touches a cell of distance p; cells assigned in the pass get p + 1 and cannot feed it, so
  // each pass only needs the cells next to the cells of distance p (the frontier), not a scan.
  if (box.IMin > box.IMax || box.JMin > box.JMax) return;
  const int32_t limit = std::max(MaxZoneSize, 0) + 1;
  std::vector<std::vector<TXTopCell>> frontier(size_t(limit) + 1);
  // A cell none of whose neighbours is without a zone never feeds a pass (growth only gives cells
  // zones), so it is left out of the frontier.
  const std::ptrdiff_t stride = FJSize;
  const std::ptrdiff_t around[8] = {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
  for (int32_t i = std::max(box.IMin - 1, 0); i <= std::min(box.IMax + 1, FISize - 1); ++i)
    for (int32_t j = std::max(box.JMin - 1, 0); j <= std::min(box.JMax + 1, FJSize - 1); ++j) {
      const size_t cell = At(i, j);
      const int32_t dist = FDistMap[cell];
      if (FZoneMap[cell] < 0 || dist < 0 || dist > limit) continue;
      if (i > 0 && j > 0 && i < FISize - 1 && j < FJSize - 1) {
        bool open = false;
        for (const std::ptrdiff_t d : around) open |= FZoneMap[size_t(std::ptrdiff_t(cell) + d)] < 0;
        if (!open) continue;
      }
      frontier[size_t(dist)].push_back({i, j});
    }
  // A candidate is a cell of the box that is free and has no zone: the free flags of the box,
  // with their margin of zeros, answer the first two for a probe up to two cells outside the box
  // without a bounds test (frontier cells lie at most one outside), and a cell with a flag lies
  // in the grid, so its zone is read unchecked too.
  const TXTopBox cut{std::max(box.IMin, 0), std::max(box.JMin, 0), std::min(box.IMax, FISize - 1),
                     std::min(box.JMax, FJSize - 1)};
  if (cut.IMin > cut.IMax || cut.JMin > cut.JMax) return;
  std::optional<TXTopologyFreeCells> ownFree;
  if (!FFree || std::memcmp(&FFree->Box(), &cut, sizeof(TXTopBox)) != 0) ownFree.emplace(*this, cut);
  const TXTopologyFreeCells& freeCells = ownFree ? *ownFree : *FFree;
  const uint8_t* flags = freeCells.Flags();
  const std::ptrdiff_t flagStride = freeCells.Stride();
  std::ptrdiff_t zoneOffset[8], flagOffset[8];
  for (size_t k = 0; k < 8; ++k) {
    zoneOffset[k] = cLatticeProbe[k][0] * stride + cLatticeProbe[k][1];
    flagOffset[k] = cLatticeProbe[k][0] * flagStride + cLatticeProbe[k][1];
  }
  const int32_t* zones = FZoneMap.data();
  const int32_t* dists = FDistMap.data();
  std::vector<TXTopCell> candidates;
  for (int32_t p = 0;; ++p) {
    candidates.clear();
    for (const TXTopCell& f : frontier[size_t(p)]) {
      const size_t at = At(f.I, f.J);
      if (dists[at] != p || zones[at] < 0) continue;
      const size_t flag = freeCells.FlagIndex(f.I, f.J);
      for (size_t k = 0; k < 8; ++k)
        if (flags[std::ptrdiff_t(flag) + flagOffset[k]] && zones[std::ptrdiff_t(at) + zoneOffset[k]] < 0)
          candidates.push_back({f.I + cLatticeProbe[k][0], f.J + cLatticeProbe[k][1]});
    }
    bool assigned = false;
    for (const TXTopCell& c : candidates) {
      const size_t at = At(c.I, c.J);
      if (zones[at] >= 0) continue;
      const bool inner = c.I > 0 && c.J > 0 && c.I < FISize - 1 && c.J < FJSize - 1;
      for (size_t k = 0; k < 8; ++k) {
        if (!inner && !IsCellInside(c.I + cLatticeProbe[k][0], c.J + cLatticeProbe[k][1])) continue;
        const size_t probe = size_t(std::ptrdiff_t(at) + zoneOffset[k]);
        if (zones[probe] < 0 || dists[probe] != p) continue;
        WriteZoneIndex(c.I, c.J, zones[probe]);
        FDistMap[at] = p + 1;
        if (p + 1 <= limit) frontier[size_t(p) + 1].push_back(c);
        assigned = true;
        break;
      }
    }
    if (!assigned || p + 1 > MaxZoneSize) break;
  }
}

void TXTopology::SeedFillerZones(const TXTopBox& box) {
  std::vector<TXTopCell> ring, next;
  size_t reuse = 0;
  auto nextReusable = [&]() -> TXTopZone* {
    for (; reuse < FZones.size(); ++reuse)
      if (!FZones[reuse]->LatticeSeed && FZones[reuse]->Checked) return FZones[reuse++].get();
    return nullptr;
  };
  for (int32_t si = std::max(box.IMin, 0); si <= std::min(box.IMax, FISize - 1); ++si)
    for (int32_t sj = std::max(box.JMin, 0); sj <= std::min(box.JMax, FJSize - 1); ++sj) {
      if (GetZoneIndex(si, sj) >= 0 || !CellFree(si, sj)) continue;
      TXTopZone* zone = nextReusable();
      if (!zone) {
        zone = &NewZone();
        zone->Seed = CellCentre(si, sj);
      }
      const int32_t g = zone->Index;
      // A zone without cells so far grows from its seed alone: the cells of distance l are then
      // exactly those the step before set, and a step's result does not depend on the order in
      // which its cells probe (a probe never changes a cell of the zone). So the steps can go
      // from ring to ring instead of scanning the square around the seed.
      const bool fromSeedAlone = FZoneBoxesValid && FZoneBoxes[size_t(g)].IMax < FZoneBoxes[size_t(g)].IMin;
      WriteZoneIndex(si, sj, g);
      WriteDist(si, sj, 0);
      if (fromSeedAlone) {
        ring.assign(1, {si, sj});
        for (int32_t l = 0; l < MaxZoneSize && !ring.empty(); ++l) {
          next.clear();
          for (const TXTopCell& c : ring)
            for (const auto& o : cFillerProbe) {
              const int32_t pi = c.I + o[0], pj = c.J + o[1];
              if (!IsCellInside(pi, pj) || !CellFree(pi, pj)) continue;
              const int32_t h = GetZoneIndex(pi, pj);
              if (h < 0 || (h != g && GetDistValue(pi, pj) > l + 1)) {
                WriteZoneIndex(pi, pj, g);
                WriteDist(pi, pj, l + 1);
                next.push_back({pi, pj});
              }
            }
          ring.swap(next);
        }
        continue;
      }
      for (int32_t l = 0; l < MaxZoneSize; ++l) {
        bool changed = false;
        for (int32_t i = si - l; i <= si + l; ++i)
          for (int32_t j = sj - l; j <= sj + l; ++j) {
            if (!IsCellInside(i, j) || GetZoneIndex(i, j) != g || GetDistValue(i, j) != l) continue;
            for (const auto& o : cFillerProbe) {
              const int32_t pi = i + o[0], pj = j + o[1];
              if (!IsCellInside(pi, pj) || !CellFree(pi, pj)) continue;
              const int32_t h = GetZoneIndex(pi, pj);
              if (h < 0 || (h != g && GetDistValue(pi, pj) > l + 1)) {
                WriteZoneIndex(pi, pj, g);
                WriteDist(pi, pj, l + 1);
                changed = true;
              }
            }
          }
        if (!changed) break;
      }
    }
}

void TXTopology::UpdateZoneCentres(double xMin, double yMin, double xMax, double yMax) {
  const int32_t i0 = std::max(int32_t(std::floor(2 * xMin + FISize / 2.0)), 0);
  const int32_t i1 = std::min(int32_t(std::ceil(2 * xMax + FISize / 2.0)), FISize - 1);
  const int32_t j0 = std::max(int32_t(std::floor(2 * yMin + FJSize / 2.0)), 0);
  const int32_t j1 = std::min(int32_t(std::ceil(2 * yMax + FJSize / 2.0)), FJSize - 1);
  std::vector<double> sumI(FZones.size(), 0), sumJ(FZones.size(), 0);
  for (const auto& zone : FZones) {
    zone->Checked = false;
    if (zone->Seed.X >= xMin && zone->Seed.X <= xMax && zone->Seed.Y >= yMin && zone->Seed.Y <= yMax) {
      zone->CellCount = 0;
      zone->Center = {0, 0};
      zone->Checked = true;
      MarkRevised(zone->Index);
    }
  }
  // Flags by zone index, one more for the indexes that name no zone.
  std::vector<uint8_t> checked(FZones.size() + 1, 0);
  for (const auto& zone : FZones) checked[size_t(zone->Index)] = zone->Checked;
  auto isChecked = [&](int32_t g) { return g >= 0 && checked[std::min(size_t(g), FZones.size())]; };
  // Along a column the cells come in runs of one zone; the sums are of whole numbers, so adding a
  // run at once gives the same sums as adding its cells one by one.
  for (int32_t i = i0; i <= i1; ++i) {
    const int32_t* column = FZoneMap.data() + At(i, 0);
    for (int32_t j = j0; j <= j1;) {
      const int32_t g = column[j];
      int32_t end = j;
      while (end < j1 && column[end + 1] == g) ++end;
      if (isChecked(g)) {
        const int32_t n = end - j + 1;
        sumI[size_t(g)] += double(i) * n;
        sumJ[size_t(g)] += (double(j) + end) * n / 2;
        Zone(g).CellCount += n;
      }
      j = end + 1;
    }
  }
  for (const auto& zone : FZones) {
    if (!zone->Checked || zone->CellCount == 0) continue;
    double x = (sumI[size_t(zone->Index)] / zone->CellCount - FISize / 2.0) / 2.0;
    double y = (sumJ[size_t(zone->Index)] / zone->CellCount - FJSize / 2.0) / 2.0;
    if (std::fabs(2 * x - std::floor(2 * x)) < 1e-6) x += 0.25;
    if (std::fabs(2 * y - std::floor(2 * y)) < 1e-6) y += 0.25;
    zone->Center = {float(x), float(y)};
    const TXTopCell c = PointToCell(zone->Center.X, zone->Center.Y);
    if (IsCellBlocked(c.I, c.J)) zone->Center = zone->Seed;
  }
  for (int32_t i = i0; i <= i1; ++i) {
    const size_t column = At(i, 0);
    for (int32_t j = j0; j <= j1; ++j)
      if (isChecked(FZoneMap[column + size_t(j)])) FDistMap[column + size_t(j)] = -1;
  }
  std::vector<TXTopCell> ring, next;
  std::ptrdiff_t probeOffset[8];
  for (size_t k = 0; k < 8; ++k) probeOffset[k] = cCentreProbe[k][0] * std::ptrdiff_t(FJSize) + cCentreProbe[k][1];
  for (const auto& zone : FZones) {
    if (!zone->Checked || zone->CellCount == 0) continue;
    const int32_t g = zone->Index;
    const TXTopCell c = PointToCell(zone->Center.X, zone->Center.Y);
    // A centre on a cell of another zone (a concave zone) would corrupt that zone's field: the
    // zone's field then stays empty.
    if (GetZoneIndex(c.I, c.J) != g) continue;
    WriteDist(c.I, c.J, 0);
    // Ring r's cells are exactly the zone's cells of distance r, and a cell takes r + 1 from any
    // of them, so growing from a list of them gives what scanning the square of half-width r gives.
    ring.assign(1, c);
    for (int32_t r = 0; !ring.empty(); ++r) {
      next.clear();
      for (const TXTopCell& cell : ring) {
        const bool inner = cell.I > 0 && cell.J > 0 && cell.I < FISize - 1 && cell.J < FJSize - 1;
        const size_t at = At(cell.I, cell.J);
        for (size_t k = 0; k < 8; ++k) {
          const int32_t i = cell.I + cCentreProbe[k][0], j = cell.J + cCentreProbe[k][1];
          if (!inner && !IsCellInside(i, j)) continue;
          const size_t probe = size_t(std::ptrdiff_t(at) + probeOffset[k]);
          if (FZoneMap[probe] == g && FDistMap[probe] == -1) {
            FDistMap[probe] = r + 1;
            next.push_back({i, j});
          }
        }
      }
      ring.swap(next);
    }
  }
}

// What an update knows before it rebuilds the links: the cells whose visits can change a link,
// the zones whose pairs among themselves need no offer, and the pairs whose links it restored.
struct TXTopology::TLinkPlan {
  std::vector<TXTopBox> Scan;
  std::vector<uint8_t> Settled;
  std::vector<std::vector<int32_t>> Restored;
  bool Skips(int32_t g, int32_t h) const {
    if (Settled[size_t(g)] && Settled[size_t(h)]) return true;
    const std::vector<int32_t>& partners = Restored[size_t(g)];
    return std::find(partners.begin(), partners.end(), h) != partners.end();
  }
};

void TXTopology::BuildNeighbours(const TXTopBox& box, const TLinkPlan* plan) {
  const int32_t zones = ZoneCount();
  // A zone lying wholly in the box has every pair it forms offered in the order of a scan of the
  // whole grid.
  std::vector<uint8_t> inBox(size_t(zones), 0);
  if (FZoneBoxesValid)
    for (int32_t g = 0; g < zones && size_t(g) < FZoneBoxes.size(); ++g) {
      const TXTopBox& z = FZoneBoxes[size_t(g)];
      inBox[size_t(g)] = z.IMin >= box.IMin && z.IMax <= box.IMax && z.JMin >= box.JMin && z.JMax <= box.JMax;
    }
  auto revision = [this](int32_t g) { return size_t(g) < FRevision.size() ? FRevision[size_t(g)] : 0; };
  // What AddNeighbourLink does, with the last zone pair's two links and their crossings' distance
  // sums kept: along a border the same pair comes up cell after cell, and the distances do not
  // change while the links are built.
  struct TKnownLink {
    int32_t Index = -1;
    int64_t Sum = 0;
  };
  struct TLastPair {
    int32_t A = -1, B = -1;
    TKnownLink AB, BA;
    bool Skip = false;
  } last;
  auto sum = [this](const TXTopCell& a, const TXTopCell& b) {
    return int64_t(GetDistValue(a.I, a.J)) + GetDistValue(b.I, b.J);
  };
  // The offered crossing's sum is the same for both directions of a pair.
  auto offer = [&](TXTopZone& from, int32_t to, const TXTopCell& own, const TXTopCell& other, int64_t offered,
                   TKnownLink& known, int64_t key) {
    if (known.Index < 0) {
      known.Index = from.IndexOfNeighbour(to);
      if (known.Index < 0) {
        from.AddNeighbourLink(to, own.I, own.J, other.I, other.J);
        TXNeighbour& link = from.Neighbours.back();
        link.Key = key;
        link.OwnRevision = revision(from.Index);
        link.OtherRevision = revision(to);
        link.Exact = inBox[size_t(from.Index)] && inBox[size_t(to)];
        known = {int32_t(from.Neighbours.size()) - 1, offered};
        return;
      }
      const TXNeighbour& link = from.Neighbours[size_t(known.Index)];
      known.Sum = sum(link.OwnCell, link.OtherCell);
    }
    if (offered < known.Sum) {
      TXNeighbour& link = from.Neighbours[size_t(known.Index)];
      link.OwnCell = own;
      link.OtherCell = other;
      known.Sum = offered;
    }
  };
  const std::ptrdiff_t stride = FJSize;
  std::ptrdiff_t probeOffset[8];
  for (size_t k = 0; k < 8; ++k) probeOffset[k] = cNeighbourProbe[k][0] * stride + cNeighbourProbe[k][1];
  // A pair of touching cells of two zones comes up from both cells with the same offer, and only
  // the first can change a link (the second is never strictly better). The probes up (-1, *) and
  // back (0, -1) reach cells the scan visited before (a cell with a foreign neighbour is always
  // visited), so where those cells lie in the box they are left out.
  const int32_t iFirst = std::max(box.IMin, 0), jFirst = std::max(box.JMin, 0), jLast = std::min(box.JMax, FJSize - 1);
  auto touch = [&](int32_t g, int32_t h, const TXTopCell& own, const TXTopCell& other, int64_t offered, int64_t key) {
    if ((g == last.A && h == last.B) || (g == last.B && h == last.A)) {
      // Most offers along a border are no better than both links' crossings.
      if (last.Skip || (last.AB.Index >= 0 && last.BA.Index >= 0 && offered >= last.AB.Sum && offered >= last.BA.Sum))
        return;
    } else {
      last = TLastPair{g, h, {}, {}, plan && plan->Skips(g, h)};
      if (last.Skip) return;
    }
    const bool forward = g == last.A;
    offer(Zone(g), h, own, other, offered, forward ? last.AB : last.BA, key);
    offer(Zone(h), g, other, own, offered, forward ? last.BA : last.AB, key);
  };
  auto visit = [&](int32_t i, int32_t j) {
    const size_t cell = At(i, j);
    const int32_t g = FZoneMap[cell];
    if (g < 0 || g >= zones) return;
    const int64_t own = FDistMap[cell];
    if (i > 0 && j > 0 && i < FISize - 1 && j < FJSize - 1) {
      // The forward probes are the odd ones.
      const bool seenBefore = i > iFirst && j > jFirst && j < jLast;
      const int32_t* around = FZoneMap.data() + cell;
      for (size_t k = seenBefore ? 1 : 0; k < 8; k += seenBefore ? 2 : 1) {
        const int32_t h = around[probeOffset[k]];
        if (h < 0 || h == g || h >= zones) continue;
        touch(g, h, {i, j}, {i + cNeighbourProbe[k][0], j + cNeighbourProbe[k][1]},
              own + FDistMap[size_t(std::ptrdiff_t(cell) + probeOffset[k])], int64_t(cell) * 8 + int64_t(k));
      }
      return;
    }
    for (size_t k = 0; k < 8; ++k) {
      const int32_t pi = i + cNeighbourProbe[k][0], pj = j + cNeighbourProbe[k][1];
      const int32_t h = GetZoneIndex(pi, pj);
      if (h < 0 || h == g || h >= zones) continue;
      touch(g, h, {i, j}, {pi, pj}, own + FDistMap[At(pi, pj)], int64_t(cell) * 8 + int64_t(k));
    }
  };
  // Most cells lie inside their zone, where no probe finds another zone: away from the grid's
  // border four cells at a time are tested for that with plain reads of their eight neighbours,
  // and only the others are visited, in the same order.
  const __m128i lastZone = _mm_set1_epi32(zones - 1);
  const std::ptrdiff_t around[8] = {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
  auto quiet = [&](__m128i g, const int32_t* at) {
    __m128i all = _mm_or_si128(_mm_cmpgt_epi32(g, lastZone), _mm_cmpgt_epi32(_mm_setzero_si128(), g));
    __m128i each = _mm_set1_epi32(-1);
    for (const std::ptrdiff_t d : around) {
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + d));
      const __m128i same = _mm_or_si128(_mm_cmpeq_epi32(h, g), _mm_cmpgt_epi32(_mm_setzero_si128(), h));
      each = _mm_and_si128(each, _mm_or_si128(same, _mm_cmpgt_epi32(h, lastZone)));
    }
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(all, each)));
  };
  auto visitRun = [&](int32_t i, int32_t j0, int32_t j1) {
    int32_t j = j0;
    if (i > 0 && i < FISize - 1) {
      if (j == 0 && j <= j1) visit(i, j++);
      const int32_t* column = FZoneMap.data() + At(i, 0);
      for (; j + 3 <= std::min(j1, FJSize - 2); j += 4) {
        const int32_t* at = column + j;
        const int mask = quiet(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), at);
        if (mask == 15) continue;
        for (int32_t k = 0; k < 4; ++k)
          if (!(mask & (1 << k))) visit(i, j + k);
      }
    }
    for (; j <= j1; ++j) visit(i, j);
  };
  if (!plan) {
    for (int32_t i = std::max(box.IMin, 0); i <= std::min(box.IMax, FISize - 1); ++i)
      visitRun(i, std::max(box.JMin, 0), std::min(box.JMax, FJSize - 1));
  } else if (!plan->Scan.empty()) {
    // A plan's boxes lie in the box; their cells are visited in the box's order, as the box's scan
    // would visit them (the probes left out are those of the box).
    int32_t iLow = FISize, iHigh = -1;
    for (const TXTopBox& r : plan->Scan) iLow = std::min(iLow, r.IMin), iHigh = std::max(iHigh, r.IMax);
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t i = std::max(iLow, 0); i <= std::min(iHigh, FISize - 1); ++i) {
      runs.clear();
      for (const TXTopBox& r : plan->Scan)
        if (i >= r.IMin && i <= r.IMax) runs.emplace_back(std::max(r.JMin, 0), std::min(r.JMax, FJSize - 1));
      std::sort(runs.begin(), runs.end());
      for (size_t k = 0; k < runs.size();) {
        int32_t a = runs[k].first, b = runs[k].second;
        for (++k; k < runs.size() && runs[k].first <= b + 1; ++k) b = std::max(b, runs[k].second);
        if (a <= b) visitRun(i, a, b);
      }
    }
  }
  // A link that holds its points already would get a copy of them.
  for (const auto& zone : FZones)
    for (TXNeighbour& link : zone->Neighbours)
      if (!link.Direct && link.TrackPoints.empty()) link.TrackPoints = GetNeighbourTrackPoints(zone->Index, link.Zone);
}

bool TXTopology::DescendStep(int32_t zone, int32_t& i, int32_t& j, int32_t distance) const {
  for (const auto& o : cLatticeProbe) {
    const int32_t pi = i + o[0], pj = j + o[1];
    if (GetZoneIndex(pi, pj) == zone && GetDistValue(pi, pj) == distance) {
      i = pi;
      j = pj;
      return true;
    }
  }
  return false;
}

TXTopTrackPoints TXTopology::GetNeighbourTrackPoints(int32_t zone, int32_t other) const {
  const TXTopZone* z = GetZone(zone);
  const int32_t k = z ? z->IndexOfNeighbour(other) : -1;
  if (k < 0) return {};
  const TXNeighbour& link = z->Neighbours[size_t(k)];
  if (!link.TrackPoints.empty()) return link.TrackPoints;
  // Each side descends its zone's distance field from the border cell to the centre cell; a
  // field without a lower neighbour (as a loaded or updated grid may have) ends the side there.
  auto side = [&](int32_t g, TXTopCell cell) {
    std::vector<TXTopCell> cells{cell};
    for (int32_t d = GetDistValue(cell.I, cell.J) - 1; d >= 0; --d) {
      if (!DescendStep(g, cell.I, cell.J, d)) break;
      cells.push_back(cell);
    }
    return cells;
  };
  std::vector<TXTopCell> own = side(zone, link.OwnCell);
  const std::vector<TXTopCell> far = side(other, link.OtherCell);
  std::reverse(own.begin(), own.end());
  TXTopTrackPoints points;
  for (const std::vector<TXTopCell>* part : {static_cast<const std::vector<TXTopCell>*>(&own), &far})
    for (const TXTopCell& c : *part) {
      const TXTopPoint p = CellCentre(c.I, c.J);
      points.push_back({p.X, p.Y, -1, 1});
    }
  return points;
}

void TXTopology::BuildConnectionList(TXTopZone& zone) {
  zone.Connections.assign(1, {zone.Index, 0});
  zone.Checked = true;
  // A step that reaches no new zone ends the list: the later ones would reach none either.
  for (int32_t s = 1, before = 0; s <= FConnectionRadius && int32_t(zone.Connections.size()) > before; ++s) {
    const size_t present = zone.Connections.size();
    before = int32_t(present);
    for (size_t e = present; e-- > 0;) {
      const TXTopZone* from = GetZone(zone.Connections[e].Zone);
      if (!from) continue;
      for (size_t n = from->Neighbours.size(); n-- > 0;) {
        TXTopZone* to = GetZone(from->Neighbours[n].Zone);
        if (!to || to->Checked) continue;
        zone.Connections.push_back({to->Index, s});
        to->Checked = true;
      }
    }
  }
  for (const TXZoneConnection& c : zone.Connections)
    if (TXTopZone* listed = GetZone(c.Zone)) listed->Checked = false;
}

void TXTopology::BuildConnections(bool force) {
  for (const auto& zone : FZones) zone->Checked = false;
  for (int32_t g = ZoneCount() - 1; g >= 0; --g)
    if (force || Zone(g).Connections.empty()) BuildConnectionList(Zone(g));
}

void TXTopology::BuildRegions() {
  for (const auto& zone : FZones) {
    zone->Region = -1;
    zone->Checked = false;
  }
  int32_t region = 0;
  for (const auto& zone : FZones) {
    if (zone->CellCount <= 0 || zone->Region >= 0) continue;
    FQueue.assign(1, zone->Index);
    zone->Region = region;
    for (size_t q = 0; q < FQueue.size(); ++q)
      for (const TXNeighbour& link : Zone(FQueue[q]).Neighbours) {
        TXTopZone* next = GetZone(link.Zone);
        if (!next || next->Region == region) continue;
        next->Region = region;
        FQueue.push_back(next->Index);
      }
    ++region;
  }
}

void TXTopology::WidenExtents(const TXTopBox& box) {
  // Along a column the cells come in runs of one zone: a run widens its zone by its two ends.
  const int32_t j0 = std::max(box.JMin, 0), j1 = std::min(box.JMax, FJSize - 1);
  for (int32_t i = std::max(box.IMin, 0); i <= std::min(box.IMax, FISize - 1); ++i) {
    const int32_t* column = FZoneMap.data() + At(i, 0);
    for (int32_t j = j0; j <= j1;) {
      const int32_t g = column[j];
      int32_t end = j;
      while (end < j1 && column[end + 1] == g) ++end;
      // The run's two ends at once (j <= end).
      if (TXTopZone* zone = GetZone(g)) {
        zone->IMin = std::min(zone->IMin, i);
        zone->IMax = std::max(zone->IMax, i);
        zone->JMin = std::min(zone->JMin, j);
        zone->JMax = std::max(zone->JMax, end);
      }
      j = end + 1;
    }
  }
}

// ---- Update ---------------------------------------------------------------------------------------

void TXTopology::Update(int32_t iMin, int32_t jMin, int32_t iMax, int32_t jMax) {
  iMin = std::max(iMin, 0);
  jMin = std::max(jMin, 0);
  iMax = std::min(iMax, FISize - 1);
  jMax = std::min(jMax, FJSize - 1);
  if (iMin > iMax || jMin > jMax) return;
  TXTopologyPriorityScope scope(GetCollisionInterface(), FTopologyPriority);
  if (FWorld && FWorld->QuadTreesStale) FWorld->RebuildQuadTrees();
  ++FStamp;
  FMarkRevisions = true;

  for (const auto& zone : FZones) {
    zone->InRect = false;
    zone->Checked = zone->CellCount == 0;
  }
  // The rectangle lies in the grid.
  for (int32_t i = iMin; i <= iMax; ++i) {
    const int32_t* column = FZoneMap.data() + At(i, 0);
    for (int32_t j = jMin, last = -1; j <= jMax; ++j)
      if (const int32_t g = column[j]; g != last && (last = g) >= 0 && g < ZoneCount()) {
        TXTopZone& zone = Zone(g);
        zone.InRect = zone.Checked = true;
      }
  }

  // The cells of the zones in the rectangle are cleared. The rectangle itself joins their box:
  // cells that an obstacle freed there belong to no zone yet and must be seeded too.
  TXTopBox b{iMin, jMin, iMax, jMax};
  // Flags by zone index (and one for indexes beyond the list, which only a grid with unknown
  // zones holds) keep the scans tight; the zones' boxes confine them.
  if (!FZoneBoxesValid) RecomputeZoneBoxes();
  std::vector<uint8_t> clear(FZones.size() + 1, 0);
  clear.back() = 1;
  for (const auto& zone : FZones) clear[size_t(zone->Index)] = zone->InRect;
  const size_t beyond = FZones.size();
  const TXTopBox cleared = BoxOfZones(clear);
  for (int32_t i = std::max(cleared.IMin, 0); i <= std::min(cleared.IMax, FISize - 1); ++i) {
    int32_t* zones = FZoneMap.data() + At(i, 0);
    int32_t* dists = FDistMap.data() + At(i, 0);
    int32_t first = -1, last = -1;
    for (int32_t j = std::max(cleared.JMin, 0); j <= std::min(cleared.JMax, FJSize - 1); ++j) {
      const int32_t g = zones[j];
      if (g < 0 || !clear[std::min(size_t(g), beyond)]) continue;
      zones[j] = -1;
      dists[j] = -1;
      if (first < 0) first = j;
      last = j;
    }
    if (first < 0) continue;
    b.IMin = std::min(b.IMin, i);
    b.IMax = std::max(b.IMax, i);
    b.JMin = std::min(b.JMin, first);
    b.JMax = std::max(b.JMax, last);
  }
  for (const auto& zone : FZones)
    if (zone->InRect) MarkRevised(zone->Index);
  if (FZoneBoxesValid)
    for (const auto& zone : FZones)
      if (zone->InRect) FZoneBoxes[size_t(zone->Index)] = {FISize, FJSize, -1, -1};

  TXTopBox u{FISize - 1, FJSize - 1, 0, 0};
  std::vector<bool> taken(FZones.size(), false);
  for (const auto& zone : FZones) {
    if (!zone->InRect) continue;
    if (!taken[size_t(zone->Index)]) zone->TakeExtents(u), taken[size_t(zone->Index)] = true;
    for (const TXNeighbour& link : zone->Neighbours)
      if (TXTopZone* other = GetZone(link.Zone); other && !taken[size_t(other->Index)]) {
        other->TakeExtents(u);
        taken[size_t(other->Index)] = true;
      }
  }

  const int32_t zonesBefore = ZoneCount();
  {
    TXTopologyFreeCells free(*this, b);
    FFree = &free;
    SeedLatticeZones(b);
    SeedFillerZones(b);
    FFree = nullptr;
  }
  // The box's world rectangle reaches the centres of its last column and row, where new zones
  // may have been seeded.
  UpdateZoneCentres((b.IMin - FISize / 2.0) / 2.0, (b.JMin - FJSize / 2.0) / 2.0, (b.IMax + 0.5 - FISize / 2.0) / 2.0,
                    (b.JMax + 0.5 - FJSize / 2.0) / 2.0);

  // Zones made by this update have no links yet: they count as changed.
  for (const auto& zone : FZones) {
    zone->Changed = zone->InRect || zone->Index >= zonesBefore;
    for (const TXNeighbour& link : zone->Neighbours)
      if (const TXTopZone* other = GetZone(link.Zone); other && other->InRect) zone->Changed = true;
  }
  for (const auto& zone : FZones) {
    bool connected = zone->InRect;
    for (const TXZoneConnection& c : zone->Connections)
      if (const TXTopZone* other = GetZone(c.Zone); other && other->InRect) connected = true;
    if (connected) zone->Connections.clear();
  }
  TXTopBox changed{FISize, FJSize, -1, -1};
  std::vector<uint8_t> changedZone(FZones.size() + 1, 0);
  for (const auto& zone : FZones) changedZone[size_t(zone->Index)] = zone->Changed;
  const TXTopBox touched = BoxOfZones(changedZone);
  for (int32_t i = std::max(touched.IMin, 0); i <= std::min(touched.IMax, FISize - 1); ++i) {
    const int32_t* column = FZoneMap.data() + At(i, 0);
    const int32_t j1 = std::min(touched.JMax, FJSize - 1);
    for (int32_t j = std::max(touched.JMin, 0); j <= j1;) {
      const int32_t g = column[j];
      int32_t end = j;
      while (end < j1 && column[end + 1] == g) ++end;
      if (g >= 0 && changedZone[std::min(size_t(g), FZones.size())]) {
        changed.IMin = std::min(changed.IMin, i);
        changed.IMax = std::max(changed.IMax, i);
        changed.JMin = std::min(changed.JMin, j);
        changed.JMax = std::max(changed.JMax, end);
      }
      j = end + 1;
    }
  }

  // With the zones' revisions tracked, a pair whose two zones kept the revisions its links were
  // made with, both lying in the box, gets its links back (the line test between the centres is
  // made again), and the scan visits only the cells near zones whose pairs need offers.
  const bool tracked = FLinksTracked && FZoneBoxesValid;
  std::optional<TLinkPlan> plan;
  std::vector<std::vector<TXNeighbour>> restored;
  if (tracked) {
    const size_t n = FZones.size();
    plan.emplace();
    plan->Settled.assign(n, 0);
    plan->Restored.assign(n, {});
    restored.assign(n, {});
    std::vector<uint8_t> needs(n, 0);
    auto inChanged = [&](size_t g) {
      const TXTopBox& z = FZoneBoxes[g];
      return z.IMin >= changed.IMin && z.IMax <= changed.IMax && z.JMin >= changed.JMin && z.JMax <= changed.JMax;
    };
    for (size_t g = 0; g < n; ++g) {
      const bool complete = FComplete[g] == FRevision[g];
      needs[g] = !complete;
      plan->Settled[g] = complete && !FZones[g]->Changed;
    }
    for (const auto& zone : FZones) {
      if (!zone->Changed) continue;
      const size_t g = size_t(zone->Index);
      for (const TXNeighbour& link : zone->Neighbours) {
        TXTopZone* other = GetZone(link.Zone);
        if (!other) continue;
        const size_t h = size_t(other->Index);
        const int32_t k = other->IndexOfNeighbour(zone->Index);
        const TXNeighbour* back = k >= 0 ? &other->Neighbours[size_t(k)] : nullptr;
        const bool kept = link.Exact && link.OwnRevision == FRevision[g] && link.OtherRevision == FRevision[h] && back &&
                          back->Exact && back->OwnRevision == FRevision[h] && back->OtherRevision == FRevision[g] &&
                          inChanged(g) && inChanged(h);
        // The touching cells of a pair lie where the boxes of its zones widened by one overlap.
        if (!kept) {
          if (!needs[g] && !needs[h]) {
            const TXTopBox& a = FZoneBoxes[g];
            const TXTopBox& b = FZoneBoxes[h];
            plan->Scan.push_back({std::max(a.IMin, b.IMin) - 1, std::max(a.JMin, b.JMin) - 1, std::min(a.IMax, b.IMax) + 1,
                                  std::min(a.JMax, b.JMax) + 1});
          }
          continue;
        }
        restored[g].push_back(link);
        plan->Restored[g].push_back(other->Index);
        if (!other->Changed) {
          restored[h].push_back(*back);
          plan->Restored[h].push_back(zone->Index);
        }
      }
    }
    // The other pairs that need offers have a zone whose revision its pairs were not all offered
    // at; their touching cells lie in its box widened by one.
    for (size_t g = 0; g < n; ++g) {
      const TXTopBox& z = FZoneBoxes[g];
      if (needs[g] && z.IMin <= z.IMax) plan->Scan.push_back({z.IMin - 1, z.JMin - 1, z.IMax + 1, z.JMax + 1});
    }
    for (TXTopBox& r : plan->Scan)
      r = {std::max(r.IMin, changed.IMin), std::max(r.JMin, changed.JMin), std::min(r.IMax, changed.IMax),
           std::min(r.JMax, changed.JMax)};
    std::erase_if(plan->Scan, [](const TXTopBox& r) { return r.IMin > r.IMax || r.JMin > r.JMax; });
  }

  for (const auto& zone : FZones)
    if (zone->Changed) zone->Neighbours.clear();
  for (const auto& zone : FZones)
    std::erase_if(zone->Neighbours, [&](const TXNeighbour& link) {
      const TXTopZone* other = GetZone(link.Zone);
      return !other || other->Changed;
    });
  // The scan appends links in the order it first offers their pairs, which the keys keep: the
  // restored links join the appended ones in that order.
  std::vector<size_t> keptLinks(FZones.size(), 0);
  for (const auto& zone : FZones) {
    const size_t g = size_t(zone->Index);
    keptLinks[g] = zone->Neighbours.size();
    if (!tracked) continue;
    for (TXNeighbour& link : restored[g]) {
      link.Direct = IsLineFree(TopologyQuadTree, zone->Center, Zone(link.Zone).Center);
      if (link.Direct) link.TrackPoints.clear();
      zone->Neighbours.push_back(std::move(link));
    }
  }
  BuildNeighbours(changed, plan ? &*plan : nullptr);
  if (tracked) {
    for (const auto& zone : FZones) {
      std::vector<TXNeighbour>& links = zone->Neighbours;
      std::stable_sort(links.begin() + std::ptrdiff_t(keptLinks[size_t(zone->Index)]), links.end(),
                       [](const TXNeighbour& a, const TXNeighbour& b) { return a.Key < b.Key; });
      if (zone->Changed) FComplete[size_t(zone->Index)] = FRevision[size_t(zone->Index)];
    }
  }
  BuildConnections(false);

  if (TXCollisionInterface* intf = GetCollisionInterface()) intf->SetPriority(FPathPriority);
  EraseBypassTraces({iMin - 1, jMin - 1, iMax + 1, jMax + 1});

  FMarkRevisions = false;
  WidenExtents(u);
  BuildRegions();
}

void TXTopology::EraseBypassTraces(const TXTopBox& box) {
  // Each trace has a key of its own, so erasing a trace is erasing its key's marks.
  std::vector<int32_t> keys;
  for (int32_t i = std::max(box.IMin, 0); i <= std::min(box.IMax, FISize - 1); ++i)
    for (int32_t j = std::max(box.JMin, 0); j <= std::min(box.JMax, FJSize - 1); ++j) {
      const int32_t key = FBypassMap[At(i, j)].Key;
      if (key >= 0 && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  if (keys.empty()) return;
  for (TXBypassMark& mark : FBypassMap)
    if (mark.Key >= 0 && std::find(keys.begin(), keys.end(), mark.Key) != keys.end()) mark = {};
}

// ---- Topology file --------------------------------------------------------------------------------

bool TXTopology::SaveToFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXTopology::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TStream& s = *stream;
  for (int32_t v : {FISize, FJSize, ZoneSize, MaxZoneSize, FTopologyPriority, FPathPriority, TopologyQuadTree,
                    PathQuadTree, PosSearchRadius, FBufferSize, FConnectionRadius})
    WriteInt(s, v);
  std::vector<int32_t> ids;
  for (const TXGameObject* object : PathObjects) ids.push_back(TopologyObjectId(object));
  WriteInt(s, int32_t(ids.size()));
  for (int32_t id : ids) WriteInt(s, id);
  WriteInt(s, int32_t(PathGroups.size()));
  for (const TXPlayerGroup* group : PathGroups) {
    std::string name;
    const int32_t player = TopologyGroupKey(group, name);
    WriteInt(s, player);
    WriteInt(s, int32_t(name.size()));
    s.WriteBuffer(name.data(), int64_t(name.size()));
  }
  s.WriteBuffer(FZoneMap.data(), int64_t(FZoneMap.size() * 4));
  s.WriteBuffer(FDistMap.data(), int64_t(FDistMap.size() * 4));
  for (const TXBypassMark& mark : FBypassMap) {
    WriteInt(s, mark.Key);
    WriteInt(s, mark.Step);
  }
  WriteInt(s, ZoneCount());
  for (const auto& zone : FZones) zone->SaveToStream(s);
  WriteInt(s, 0);
}

void TXTopology::LoadFromFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved);
  if (!stream) return;
  try {
    LoadFromStream(stream.get());
  } catch (const EReadError&) {
    DebugLogError("TXTopology.LoadFromStream: damaged topology file " + fileName);
  }
}

void TXTopology::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  Read(r);
  r.SeekStreamToCursor();
}

void TXTopology::Read(TKVRBoundedReader& r) {
  int32_t head[11];
  for (int32_t& v : head) v = r.I32();
  r.Check("topology file");
  const int32_t iSize = head[0], jSize = head[1], bufferSize = head[9];
  const int64_t cells = int64_t(iSize) * int64_t(jSize);
  if (iSize < 0 || jSize < 0 || bufferSize < 0 || bufferSize > MaxZoneBuffer) r.Fail();
  r.Check("topology file");

  const int32_t objectCount = r.I32();
  std::vector<int32_t> objectIds;
  if (r.Need(objectCount, 4))
    for (int32_t k = 0; k < objectCount; ++k) objectIds.push_back(r.I32());
  const int32_t groupCount = r.I32();
  std::vector<std::pair<int32_t, std::string>> groupKeys;
  if (r.Need(groupCount, 8))
    for (int32_t k = 0; k < groupCount && r.Ok(); ++k) {
      const int32_t player = r.I32();
      const int32_t length = r.I32();
      groupKeys.emplace_back(player, r.Need(length) ? r.String(size_t(length)) : std::string());
    }
  r.Check("topology file");

  // The three grids must fit what is left before anything is allocated.
  if (!r.Need(cells, 16)) r.Check("topology grids");
  const size_t cellCount = static_cast<size_t>(cells);
  std::vector<int32_t> zoneMap(cellCount), distMap(cellCount);
  std::vector<TXBypassMark> bypassMap(cellCount);
  r.Bytes(zoneMap.data(), size_t(cells) * 4);
  r.Bytes(distMap.data(), size_t(cells) * 4);
  for (TXBypassMark& mark : bypassMap) {
    mark.Key = r.I32();
    mark.Step = r.I32();
  }
  const int32_t zoneCount = r.I32();
  if (!r.Need(zoneCount, cZoneRecordMin) || int64_t(bufferSize) * zoneCount > MaxBuffers) r.Fail();
  r.Check("topology zones");

  // The zones are read into a topology of their own, so that damage leaves this one as it was.
  TXTopology loaded(nullptr, 0, 0);
  loaded.FBufferSize = 0;
  for (int32_t k = 0; k < zoneCount; ++k) {
    auto zone = std::make_unique<TXTopZone>(loaded, k);
    zone->Read(r);
    loaded.FZones.push_back(std::move(zone));
  }
  if (r.I32() != 0) r.Fail();
  r.Check("topology file");

  auto validZone = [&](int32_t g) { return g >= 0 && g < zoneCount; };
  bool sound = true;
  for (size_t c = 0; c < size_t(cells) && sound; ++c)
    sound = (zoneMap[c] == -1 || validZone(zoneMap[c])) && distMap[c] >= -1;
  auto pointsSound = [&](const TXTopTrackPoints& points) {
    return std::all_of(points.begin(), points.end(), [&](const TXTopTrackPoint& p) { return p.Zone == -1 || validZone(p.Zone); });
  };
  for (const auto& zone : loaded.FZones) {
    if (!sound) break;
    sound = (zone->Previous == -1 || validZone(zone->Previous)) && pointsSound(zone->TrackPoints) &&
            pointsSound(zone->SharedPath);
    for (const TXNeighbour& link : zone->Neighbours) sound = sound && validZone(link.Zone) && pointsSound(link.TrackPoints);
    for (const TXZoneConnection& c : zone->Connections) sound = sound && validZone(c.Zone);
  }
  if (!sound) {
    r.Fail();
    r.Check("topology zone indexes");
  }

  // Sound: take it all over.
  FISize = iSize;
  FJSize = jSize;
  ZoneSize = head[2];
  MaxZoneSize = head[3];
  FTopologyPriority = head[4];
  FPathPriority = head[5];
  TopologyQuadTree = head[6];
  PathQuadTree = head[7];
  PosSearchRadius = head[8];
  FConnectionRadius = head[10];
  PathObjects.clear();
  for (int32_t id : objectIds)
    if (TXGameObject* object = TopologyObjectById(id)) PathObjects.push_back(object);
  PathGroups.clear();
  for (const auto& [player, name] : groupKeys)
    if (TXPlayerGroup* group = TopologyGroupByKey(player, name)) PathGroups.push_back(group);
  FZoneMap = std::move(zoneMap);
  FZoneBoxesValid = false;
  FDistMap = std::move(distMap);
  FBypassMap = std::move(bypassMap);
  FZones.clear();
  FRevision.assign(size_t(zoneCount), FStamp);
  FComplete.assign(size_t(zoneCount), 0);
  FLinksTracked = false;
  FBufferSize = bufferSize;
  for (int32_t k = 0; k < zoneCount; ++k) {
    auto zone = std::make_unique<TXTopZone>(*this, k);
    TXTopZone& from = *loaded.FZones[size_t(k)];
    zone->CellCount = from.CellCount;
    zone->Seed = from.Seed;
    zone->Center = from.Center;
    zone->PlannerCount = from.PlannerCount;
    zone->PlannerFirst = from.PlannerFirst;
    zone->Distance = from.Distance;
    zone->Previous = from.Previous;
    zone->Changed = from.Changed;
    zone->NeedPath = from.NeedPath;
    zone->Visited = from.Visited;
    zone->Checked = from.Checked;
    zone->PathCached = from.PathCached;
    zone->InRect = from.InRect;
    zone->LatticeSeed = from.LatticeSeed;
    zone->Weight = from.Weight;
    zone->Region = from.Region;
    zone->Neighbours = std::move(from.Neighbours);
    zone->Connections = std::move(from.Connections);
    zone->TrackPoints = std::move(from.TrackPoints);
    zone->SharedPath = std::move(from.SharedPath);
    FZones.push_back(std::move(zone));
  }
}

// ---- Looking up the registered objects and groups ---------------------------------------------------

int32_t TopologyObjectId(const TXGameObject* object) {
  const TXProjectService* project = ProjectService();
  const TXGameObjectSpace* space = project ? project->GetSpacePartition() : nullptr;
  return space && object ? space->GetUniqIdOfGameObject(object) : -1;
}

TXGameObject* TopologyObjectById(int32_t id) {
  const TXProjectService* project = ProjectService();
  const TXGameObjectSpace* space = project ? project->GetSpacePartition() : nullptr;
  return space ? dynamic_cast<TXGameObject*>(space->GetGameObjectByID(id)) : nullptr;
}

namespace {

TXScriptPlayers* TopologyPlayers() {
  TXDMScript* script = ExistingDMScript();
  return script ? script->GetPlayers() : nullptr;
}

}  // namespace

int32_t TopologyGroupKey(const TXPlayerGroup* group, std::string& name) {
  name = group ? group->GetName() : std::string();
  if (const TXScriptPlayers* players = TopologyPlayers())
    for (int32_t p = 0; p < players->Count(); ++p) {
      TXScriptPlayer* player = players->GetPlayer(p);
      TXScriptGroups& groups = player->PlayerGroups();
      for (int32_t g = 0; g < groups.Count(); ++g)
        if (groups.GetGroup(g) == group) return p;
    }
  return -1;
}

TXPlayerGroup* TopologyGroupByKey(int32_t playerIndex, const std::string& name) {
  const TXScriptPlayers* players = TopologyPlayers();
  if (!players || playerIndex < 0 || playerIndex >= players->Count()) return nullptr;
  TXScriptGroups& groups = players->GetPlayer(playerIndex)->PlayerGroups();
  for (int32_t g = 0; g < groups.Count(); ++g)
    if (auto* group = dynamic_cast<TXPlayerGroup*>(groups.GetGroup(g)); group && group->GetName() == name) return group;
  return nullptr;
}

}  // namespace kvr
