#pragma once
// The zone graph of a world: the free cells of the world grid divided into zones of about 15 x 15
// cells, grown from a seed lattice (and filler seeds where the lattice does not reach), each with a
// centre, a ring-distance field, its neighbours with the border crossing between them, the zones
// within a few steps and the number of its connected region. Scripts and the group path planner
// search this small graph instead of the cells and refine zone paths into walkable points: line
// of sight thinning and contour paths around obstacles (recorded in the bypass map).
//
// Cells (i, j) are world cells of column i and row j; the grids are indexed [i][j], i outer. Points
// handed in and out are (x, y) with y standing for world Z.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRBoundedReader;
class TStream;
class TXCollisionInterface;
class TXGameObject;
class TXPlayerGroup;
class TXTopology;
class TXTopologyFreeCells;
class TXWorld;

// A point of a zone path: a zone centre (Zone >= 0) or a cell point (Zone -1). Thinning clears
// Flag instead of removing the point.
struct TXTopTrackPoint {
  float X = 0, Y = 0;
  int32_t Zone = -1;
  uint8_t Flag = 1;
  bool operator==(const TXTopTrackPoint&) const = default;
};
using TXTopTrackPoints = std::vector<TXTopTrackPoint>;

struct TXTopCell {
  int32_t I = 0, J = 0;
  bool operator==(const TXTopCell&) const = default;
};

// A link to an adjacent zone with the border crossing nearest to both centres.
struct TXNeighbour {
  int32_t Zone = -1;
  bool Direct = false;  // the line between the two centres is free
  TXTopCell OwnCell, OtherCell;
  TXTopTrackPoints TrackPoints;  // centre to centre, kept only when not Direct
  // What the builders know of the link (not in the topology file): where the neighbour scan first
  // offered the pair (cell index * 8 + probe), the revisions of both zones when it was made, and
  // whether both zones lay wholly in the scanned box, so that the link is what a scan of the
  // whole grid gives for those revisions.
  int64_t Key = -1;
  uint64_t OwnRevision = 0, OtherRevision = 0;
  bool Exact = false;
};

struct TXZoneConnection {
  int32_t Zone = -1;
  int32_t Steps = 0;
};

// A cell marked by a contour trace: the trace's key and the cell's step along it.
struct TXBypassMark {
  int32_t Key = -1;
  int32_t Step = -1;
};

struct TXTopPoint {
  float X = 0, Y = 0;
};

// A cell box, bounds included.
struct TXTopBox {
  int32_t IMin = 0, JMin = 0, IMax = -1, JMax = -1;
};

class TXTopZone {
 public:
  TXTopZone(TXTopology& topology, int32_t index);
  ~TXTopZone();
  TXTopZone(const TXTopZone&) = delete;
  TXTopZone& operator=(const TXTopZone&) = delete;

  TXTopology& Topology;
  int32_t Index;
  int32_t CellCount = 0;
  TXTopPoint Seed, Center;
  int32_t PlannerCount = 0, PlannerFirst = 0;
  float Distance = 0;
  int32_t Previous = -1;
  bool Changed = false, NeedPath = false, Visited = false, Checked = false, PathCached = false,
       InRect = false, LatticeSeed = false;
  float Weight = 0;
  int32_t IMin = 2147483647, IMax = -2147483647, JMin = 2147483647, JMax = -2147483647;
  int32_t Region = -1;
  std::vector<TXNeighbour> Neighbours;
  std::vector<TXZoneConnection> Connections;
  TXTopTrackPoints TrackPoints;
  TXTopTrackPoints SharedPath;

  // The zone's script memory: a guest heap block of the topology's BufferSize bytes (0 for none).
  uint32_t Buffer() const { return FBuffer; }
  void ResizeBuffer(int32_t oldSize, int32_t newSize);

  void AddNeighbourLink(int32_t zone, int32_t ownI, int32_t ownJ, int32_t otherI, int32_t otherJ);
  int32_t IndexOfNeighbour(int32_t zone) const;
  bool IsNeighbourDirect(int32_t zone) const;
  // Widens the box by the zone's extents and resets them to empty.
  void TakeExtents(TXTopBox& box);
  void ResetExtents();
  void WidenExtents(int32_t i, int32_t j);
  void SaveToStream(TStream& stream) const;
  // Raises EReadError on damage (the topology checks zone indexes after all zones are read).
  void Read(TKVRBoundedReader& reader);

 private:
  uint32_t FBuffer = 0;
};

class TXTopology {
 public:
  static constexpr int32_t MaxZoneBuffer = 64 * 1024;
  static constexpr int64_t MaxBuffers = 64 * 1024 * 1024;

  // Registers (or reuses) the world's quad trees of priorities 90 and 70.
  TXTopology(TXWorld* world, int32_t iSize, int32_t jSize);
  ~TXTopology();
  TXTopology(const TXTopology&) = delete;
  TXTopology& operator=(const TXTopology&) = delete;

  TXWorld* World() const { return FWorld; }
  int32_t ISize() const { return FISize; }
  int32_t JSize() const { return FJSize; }
  int32_t ZoneSize = 15;
  int32_t MaxZoneSize = 15;
  int32_t TopologyPriority() const { return FTopologyPriority; }
  int32_t PathPriority() const { return FPathPriority; }
  int32_t TopologyQuadTree = 0;
  int32_t PathQuadTree = 1;
  int32_t PosSearchRadius = 7;
  int32_t BufferSize() const { return FBufferSize; }
  int32_t ConnectionRadius() const { return FConnectionRadius; }
  int32_t BypassKey = -1;
  std::vector<TXGameObject*> PathObjects;  // not owned
  std::vector<TXPlayerGroup*> PathGroups;  // not owned

  // ---- Grids ----
  void SetSize(int32_t iSize, int32_t jSize);
  bool IsCellInside(int32_t i, int32_t j) const { return i >= 0 && j >= 0 && i < FISize && j < FJSize; }
  int32_t GetZoneIndex(int32_t i, int32_t j) const { return IsCellInside(i, j) ? FZoneMap[At(i, j)] : -1; }
  void SetZoneIndex(int32_t i, int32_t j, int32_t value) {
    if (!IsCellInside(i, j)) return;
    FZoneMap[At(i, j)] = value;
    FZoneBoxesValid = false;
    FLinksTracked = false;
  }
  int32_t GetDistValue(int32_t i, int32_t j) const { return IsCellInside(i, j) ? FDistMap[At(i, j)] : -1; }
  void SetDistValue(int32_t i, int32_t j, int32_t value) {
    if (!IsCellInside(i, j)) return;
    FDistMap[At(i, j)] = value;
    FLinksTracked = false;
  }
  TXBypassMark GetBypass(int32_t i, int32_t j) const { return IsCellInside(i, j) ? FBypassMap[At(i, j)] : TXBypassMark{}; }
  void SetBypass(int32_t i, int32_t j, TXBypassMark value) {
    if (IsCellInside(i, j)) FBypassMap[At(i, j)] = value;
  }
  // World point to cell and back.
  TXTopCell PointToCell(float x, float y) const;
  TXTopPoint CellCentre(int32_t i, int32_t j) const;
  // The zone of the cell under a world point; -1 for none.
  int32_t ZoneAt(float x, float y) const;

  TXCollisionInterface* GetCollisionInterface() const;
  bool IsCellBlocked(int32_t i, int32_t j) const;

  void SetTopologyPriority(int32_t value);
  void SetPathPriority(int32_t value);
  // False (the size stays) for a negative size, more than 64 KiB per zone or 64 MiB in all.
  bool SetBufferSize(int32_t value);
  void SetConnectionRadius(int32_t value);

  // ---- Zones ----
  int32_t ZoneCount() const { return int32_t(FZones.size()); }
  TXTopZone* GetZone(int32_t index) const;  // nil outside the list
  TXTopZone& Zone(int32_t index) const { return *FZones[size_t(index)]; }
  void ClearZones();

  // ---- Building ----
  void Build();
  void Update(int32_t iMin, int32_t jMin, int32_t iMax, int32_t jMax);
  void SeedLatticeZones(const TXTopBox& box);
  void SeedFillerZones(const TXTopBox& box);
  void UpdateZoneCentres(double xMin, double yMin, double xMax, double yMax);
  void BuildNeighbours(const TXTopBox& box) { BuildNeighbours(box, nullptr); }
  void BuildConnections(bool force);
  void BuildRegions();
  // The link's points from this zone's centre to the other's down both distance fields.
  TXTopTrackPoints GetNeighbourTrackPoints(int32_t zone, int32_t other) const;

  // ---- Registration for group paths ----
  void AddPathGameObject(TXGameObject* object);
  void ClearPathGameObjects() { PathObjects.clear(); }
  void AddPathGroup(TXPlayerGroup* group);
  void ClearPathGroups() { PathGroups.clear(); }

  // ---- Topology file ----
  bool SaveToFile(const std::string& fileName);
  void SaveToStream(TStream* stream) const;
  // A missing file is not read; a damaged one is logged and leaves the topology as it was.
  void LoadFromFile(const std::string& fileName);
  // Raises EReadError on damage, leaving the topology as it was.
  void LoadFromStream(TStream* stream);

  // ---- Line tests and point tools ----
  bool IsLineFree(int32_t quadTree, const TXTopPoint& a, const TXTopPoint& b) const;
  // As IsLineFree, also giving the last free point before the first obstacle and the first free
  // point beyond it.
  bool TraceLine(int32_t quadTree, const TXTopPoint& a, const TXTopPoint& b, TXTopPoint& nearPoint,
                 TXTopPoint& farPoint) const;
  bool IsPointBlocked(float x, float y) const;
  bool IsPointCellBlocked(const TXTopPoint& p) const;

  // ---- Zone searches ----
  void GetPathToZone(int32_t zone, bool expand);
  // Sets NeedPath on end alone and searches from start; true when end got points.
  bool GetZonesPath(int32_t start, int32_t end);
  int32_t GetWeightPathFromZone(int32_t zone, bool onlyNearest);
  bool GetZonesWeightPath(int32_t start, int32_t end);
  int32_t GetZonesGraphDist(int32_t start, int32_t end, int32_t maxDist);
  float GetPathDistance(const TXTopPoint& start, const TXTopPoint& end, bool irregular);
  bool GetPositionInRegion(float x, float y, int32_t region, int32_t rad, TXTopPoint& result) const;
  void ClearTrackPoints();

  // ---- Point lists ----
  static void RemoveEvenSteps(TXTopTrackPoints& points);
  void ThinPath(TXTopTrackPoints& points, int32_t quadTree, bool compact) const;
  bool AvoidCollisionsOnPath(TXTopTrackPoints& points, int32_t quadTree);
  // The same on a ground polyline (X and Z of the points; the points come back at height 0).
  bool AvoidCollisionsOnPath(std::vector<TAffineVector>& points, int32_t quadTree);
  bool GetPathAroundCollision(TXTopTrackPoints& points, const TXTopPoint& from, const TXTopPoint& to);
  // The script command: runs with the interface's priority set to PathPriority and keeps only
  // the marks it leaves in the bypass map.
  bool GetPathAroundCollisionCommand(const TXTopPoint& from, const TXTopPoint& to);
  bool TraceBypass(const TXTopCell& start, int32_t key, TXTopCell& end);
  int32_t WalkBypass(const TXTopCell& s, const TXTopCell& e, int32_t dir, int32_t key, const TXTopPoint& from,
                     const TXTopPoint& to, TXTopTrackPoints& points) const;
  void GetPathToZoneCentre(int32_t i, int32_t j, TXTopTrackPoints& points, int32_t zone) const;

  // ---- Group paths ----
  void GetPath();
  void GetPathExt(int32_t quadTree, int32_t priority, uint8_t option);
  void UnstickPathObjects(int32_t quadTree);

 private:
  size_t At(int32_t i, int32_t j) const { return size_t(i) * size_t(FJSize) + size_t(j); }
  TXTopZone& NewZone();
  TXTopBox WholeGrid() const { return {0, 0, FISize - 1, FJSize - 1}; }
  void SetTreePriority(int32_t tree, int32_t value);
  void BuildConnectionList(TXTopZone& zone);
  void WidenExtents(const TXTopBox& box);
  void EraseBypassTraces(const TXTopBox& box);
  struct TLinkPlan;
  // Links for the zone pairs the scan offers, confined to the plan's box and pairs when given.
  void BuildNeighbours(const TXTopBox& box, const TLinkPlan* plan);
  // A build gives every zone its stamp when it makes the zone, so only updates mark writes.
  void MarkRevised(int32_t zone) {
    if (FMarkRevisions && zone >= 0 && size_t(zone) < FRevision.size()) FRevision[size_t(zone)] = FStamp;
  }
  // The builders' zone and distance writes, which keep the zone boxes and revise the zones.
  void WriteDist(int32_t i, int32_t j, int32_t value) {
    if (!IsCellInside(i, j)) return;
    MarkRevised(FZoneMap[At(i, j)]);
    FDistMap[At(i, j)] = value;
  }
  void WriteZoneIndex(int32_t i, int32_t j, int32_t zone) {
    if (!IsCellInside(i, j)) return;
    MarkRevised(FZoneMap[At(i, j)]);
    MarkRevised(zone);
    FZoneMap[At(i, j)] = zone;
    if (FZoneBoxesValid && zone >= 0) {
      TXTopBox& box = FZoneBoxes[size_t(zone)];
      box.IMin = std::min(box.IMin, i), box.IMax = std::max(box.IMax, i);
      box.JMin = std::min(box.JMin, j), box.JMax = std::max(box.JMax, j);
    }
  }
  // Boxes from the zone map as it stands; they stay invalid while a cell names a zone that does
  // not exist.
  void RecomputeZoneBoxes();
  // The box around the boxes of the zones the flags (by zone index) pick; the whole grid while
  // the boxes are not valid.
  TXTopBox BoxOfZones(const std::vector<uint8_t>& picked) const;
  void EraseTraceFrom(int32_t i, int32_t j);
  void ClearTraceMarks(const std::vector<TXTopCell>& cells);
  bool CellFree(int32_t i, int32_t j) const;
  bool DescendStep(int32_t zone, int32_t& i, int32_t& j, int32_t distance) const;
  void Read(TKVRBoundedReader& reader);
  void PlanObjectPath(TXGameObject& object, int32_t destinationZone, int32_t quadTree, int32_t& c, int32_t& d);

  TXWorld* FWorld = nullptr;
  int32_t FISize = 0, FJSize = 0;
  int32_t FTopologyPriority = 90, FPathPriority = 70;
  int32_t FBufferSize = 0;
  int32_t FConnectionRadius = 0;
  std::vector<int32_t> FZoneMap, FDistMap;
  std::vector<TXBypassMark> FBypassMap;
  std::vector<std::unique_ptr<TXTopZone>> FZones;
  // For each zone a box holding all its cells (it may hold more), so that Update need not scan
  // the whole grid for a zone's cells. Valid only while every cell's zone exists and every write
  // went through WriteZoneIndex.
  std::vector<TXTopBox> FZoneBoxes;
  bool FZoneBoxesValid = false;
  std::vector<int32_t> FQueue;
  // Zone revisions: each build and update has a stamp of its own, and a zone whose cells or
  // distances it writes takes that stamp. FComplete holds a zone's revision when every pair it
  // forms was last offered in full; while two zones keep those revisions, their links exist
  // exactly when they touch and cross at the smallest distance sum. Writes from outside the
  // builders, loading and clearing stop the tracking until the next build.
  uint64_t FStamp = 0;
  std::vector<uint64_t> FRevision, FComplete;
  bool FLinksTracked = false;
  bool FMarkRevisions = false;
  // The free cells of a build or update, worked out once; nil otherwise.
  const TXTopologyFreeCells* FFree = nullptr;
};

}  // namespace kvr
