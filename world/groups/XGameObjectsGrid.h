#pragma once
// TXGameObjectsGrid: a group's formation grid, a rows x columns map of slots saying where each
// member stands. Row 0 is the front rank (a wedge has its single tip slot there); columns run from
// the left to the right side of the direction of travel. The grid decides which member stands in
// which slot: the fill of each format, where members of high priority go, how holes are closed and
// how the grid is mirrored. Only RebuildExt looks at where the members stand in the world.
//
// Each member's slot is cached in its Tag (column in the low 16 bits, row in the high 16 bits,
// both signed): (-1, -1) for none, (-2, -2) while a rebuild pass has placed it. A cached slot is
// trusted only when it lies inside the map and the slot really holds that member.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/game/XTypes.h"

namespace kvr {

class TStream;
class TXGameObject;
class TXGroup;

enum TXGridDefragMode : uint8_t { gdmHoleVertical, gdmBalanceVertical, gdmHoleHorizontal, gdmBalanceHorizontal };
// A set of defragmentation modes: bit i for mode i.
using TXGridDefragModes = uint8_t;
inline constexpr TXGridDefragModes GridDefragMode(TXGridDefragMode mode) { return TXGridDefragModes(1u << mode); }

// One row of the slot map; nil is an empty slot.
using TXGridGameObjectMap = std::vector<TXGameObject*>;

// A slot packed as a member's Tag holds it.
int32_t PackGridSlot(int32_t column, int32_t row);
int32_t GridSlotColumn(int32_t packed);
int32_t GridSlotRow(int32_t packed);
inline constexpr int32_t cGridNoSlot = -1;                 // (-1, -1)
inline constexpr int32_t cGridPlacedMark = int32_t(0xFFFEFFFEu);  // (-2, -2)
// The most rows or columns a stored grid may have.
inline constexpr int32_t cGridMaxSide = 32767;

// A member's formation priority: the Priority of its main property while that is enabled, else 0.
int32_t GridMemberPriority(const TXGameObject* object);

class TXGameObjectsGrid {
 public:
  TXGameObjectsGrid();
  ~TXGameObjectsGrid();
  TXGameObjectsGrid(const TXGameObjectsGrid&) = delete;
  TXGameObjectsGrid& operator=(const TXGameObjectsGrid&) = delete;

  // ---- State ----
  // Empties the map (formats, bounds and settings stay); the grid is dirty afterwards.
  void Clear();
  // A value of 0 or less becomes 1.
  void SetColumns(int32_t value);
  void SetFormat(TXGridFormat value);
  void SetUsePriorities(bool value);
  // Dirty, or the group's member count differs from the count placed by the last fill.
  bool GetGridChanged() const;
  // Rebuilds when the last rebuild was a defragmentation, the grid changed, or modes are pending.
  void Update();
  // A full rebuild (or, with modes pending, a defragmentation); the record manager decides first.
  void Rebuild(TXGridFormat format, int32_t columns);
  // Lays the members out by where they stand: columns across the direction, ranks along it.
  void RebuildExt(float x, float y, float dirX, float dirY);
  // An empty map of that size (grown to hold every member); rows below 1 count as 1, columns
  // below 0 as 0.
  void Initialize(int32_t rows, int32_t columns);
  // Empties the member's slot; nothing when it has none.
  void RemoveGameObject(TXGameObject* object);

  // ---- Queries ----
  TXGameObject* GetGameObject(int32_t row, int32_t column) const;  // nil outside the map
  TXGameObject* GetNearestGameObject(int32_t row, int32_t column, bool rowNearest, bool columnNearest) const;
  // The packed slot, from the cache when valid, else searched and cached.
  int32_t GetGameObjectPosition(TXGameObject* object) const;
  // Searches rows from the last to the first, columns from the last to the first.
  int32_t FindGameObjectPosition(const TXGameObject* object) const;
  bool IsGameObjectInRow(TXGameObject* object, int32_t row) const;
  bool IsGameObjectInCol(TXGameObject* object, int32_t column) const;
  int32_t GetRowsForColumns(int32_t columns) const;
  // A front hole (a rank's slot empty with one behind it occupied), or a side hole toward the centre.
  bool IsDefragmentationNeeded() const;
  bool IsDefragmentationNeededH() const;
  int32_t GetMaxHoleVertical();
  int32_t GetMaxHoleHorizontal();
  int32_t GetMaxUnbalanceVertical();
  int32_t GetMaxUnbalanceHorizontal();

  // ---- Reshaping ----
  void MirrorColumns();
  void MirrorRows();
  // Close the holes of the columns (toward the front) and of the rows (toward the centre) for the
  // line and chess formats.
  void UpdateRanks();
  void UpdateRanksH();
  // Moves the used rectangle to (0, 0) and shrinks the map to it.
  void TrimToUsed();

  // ---- Record ----
  void SaveToStream(TStream* stream) const;
  // Raises EReadError on a negative side, one above cGridMaxSide, or slots the bytes left cannot
  // hold; an entry naming no member, or a member already placed, leaves its slot empty.
  void LoadFromStream(TStream* stream);

  // ---- Published state ----
  std::vector<TXGridGameObjectMap>& GridMapDirect() { return FMap; }
  const std::vector<TXGridGameObjectMap>& GridMapDirect() const { return FMap; }
  int32_t GridCols() const { return FGridCols; }
  int32_t GridRows() const { return FRows; }
  // Column count of the slot map.
  int32_t BuiltColumns() const { return FBuiltCols; }
  TXGridFormat GridFormat() const { return FGridFormat; }
  TXGridFormat BuiltFormat() const { return FBuiltFormat; }
  bool Dirty() const { return FDirty; }
  int32_t BuildedGameObjectsCount() const { return FBuiltCount; }
  bool UsePriorities() const { return FUsePriorities; }
  int32_t UsedLeftColIndex() const { return FUsedLeft; }
  int32_t UsedRightColIndex() const { return FUsedRight; }
  int32_t UsedTopRowIndex() const { return FUsedTop; }
  int32_t UsedBottomRowIndex() const { return FUsedBottom; }

  bool GridAfterDefrag = false;
  TXGroup* Group = nullptr;
  std::function<void(TXGameObjectsGrid*)> OnRebuild;
  int32_t MinCols = 1;
  int32_t MaxCols = 100;
  bool NeedDefragmentation = true;
  TXGridDefragModes DefragModes = 0;
  bool Static = false;

 private:
  int32_t MemberCount() const;
  TXGameObject* Member(int32_t index) const;
  // The cached slot when it is valid.
  bool CachedSlot(const TXGameObject* object, int32_t& row, int32_t& column) const;
  void Put(int32_t row, int32_t column, TXGameObject* object);
  void SizeMap(int32_t rows, int32_t columns);
  void ResetCaches(int32_t value);
  void Fill();
  void Defragment();
  void InsertByPriority(TXGameObject* object, int32_t& rowCounter, bool centreOut);
  void CloseHolesHorizontal();
  void CloseHolesVertical();
  void BalanceHorizontal();
  void BalanceVertical();
  void SortByProjection(int32_t first, int32_t last, float axisX, float axisZ, float x, float y);
  void MeasureHorizontal();
  void MeasureVertical();

  std::vector<TXGridGameObjectMap> FMap;
  bool FDirty = true;
  int32_t FBuiltCount = 0;
  int32_t FGridCols = 0;
  int32_t FBuiltCols = 0;
  int32_t FRows = 0;
  TXGridFormat FGridFormat = gfLine;
  TXGridFormat FBuiltFormat = gfLine;
  bool FUsePriorities = true;
  int32_t FUsedLeft = 0, FUsedRight = 0, FUsedBottom = 0, FUsedTop = 0;
  int32_t FMaxHoleVertical = -1, FMaxHoleHorizontal = -1;
  int32_t FMaxUnbalanceVertical = -1, FMaxUnbalanceHorizontal = -1;
  std::vector<TXGameObject*> FScratch;
};

}  // namespace kvr
