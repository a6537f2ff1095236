// The formation grid: slot map, fills, the full rebuild with its carry-over of the old arrangement
// and priority insertion, defragmentation, ranks, the tests and measures, mirrors, the layout by
// position and the grid record.
#include "world/groups/XGameObjectsGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/files/KVRBoundedReader.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"

namespace kvr {

// The column goes in the low 16 bits and the row in the high 16: column 3, row 2 packs to
// 0x00020003. Narrowing through uint16_t first keeps the sign bits of a negative column out of the
// row's half.
int32_t PackGridSlot(int32_t column, int32_t row) {
  return int32_t(uint32_t(uint16_t(column)) | (uint32_t(uint16_t(row)) << 16));
}
// Reading the half back as a signed 16-bit value restores negatives: 0xFFFF gives -1. This is why
// a side of the map may not exceed what int16_t can hold.
int32_t GridSlotColumn(int32_t packed) { return int16_t(uint32_t(packed) & 0xFFFFu); }
int32_t GridSlotRow(int32_t packed) { return int16_t(uint32_t(packed) >> 16); }

// Gives 0 for a null object, one without properties and one whose main property is absent or
// disabled. Rebuild lists only members above 0, so these never push anyone out of a slot.
int32_t GridMemberPriority(const TXGameObject* object) {
  const TXProperties* set = object ? object->Properties() : nullptr;
  if (!set) return 0;
  const TXMainProperty* main = set->MainProperty();
  return main && main->Enabled ? main->Priority : 0;
}

namespace {

// Integer division truncates toward zero, so one is added only for a positive remainder: 7 / 3
// gives 3, 6 / 3 gives 2, and -7 / 3 gives -2, which is already rounded up. b must not be 0.
int32_t CeilDiv(int32_t a, int32_t b) { return a / b + (a % b > 0 ? 1 : 0); }

// During a rebuild the tag carries this mark instead of a slot, meaning that the member is settled
// for the current step.
bool MarkedPlaced(const TXGameObject* object) { return object->Tag() == cGridPlacedMark; }

}  // namespace

TXGameObjectsGrid::TXGameObjectsGrid() {
  // Must run before the requested width is set below, which copies the FBuiltCols zeroed here.
  Clear();
  FUsePriorities = true;
  MinCols = 1;
  MaxCols = 100;
  FGridFormat = FBuiltFormat = gfLine;
  FGridCols = FBuiltCols;
  NeedDefragmentation = true;
  Static = false;
}

TXGameObjectsGrid::~TXGameObjectsGrid() { Clear(); }

int32_t TXGameObjectsGrid::MemberCount() const { return Group ? Group->GetCountGameObjects() : 0; }
TXGameObject* TXGameObjectsGrid::Member(int32_t index) const { return Group ? Group->GetGameObject(index) : nullptr; }

// A negative value means "not measured yet" and makes the getters walk the map. 0 is a result in
// itself and is used after balancing.
void TXGameObjectsGrid::ResetCaches(int32_t value) {
  FMaxHoleVertical = FMaxHoleHorizontal = FMaxUnbalanceVertical = FMaxUnbalanceHorizontal = value;
}

// Drops the map and its measures but keeps the formats, the requested width, the pending
// DefragModes and the members' tags. Stale tags do no harm to lookups, because CachedSlot checks
// them against the map.
void TXGameObjectsGrid::Clear() {
  FScratch.clear();
  ResetCaches(-1);
  FMap.clear();
  FBuiltCols = FRows = FBuiltCount = 0;
  FDirty = true;
  GridAfterDefrag = false;
}

// Throws away every slot and makes an empty map; negative sides count as 0. The requested width
// and the used bounds are left for the caller to set.
void TXGameObjectsGrid::SizeMap(int32_t rows, int32_t columns) {
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  FMap.assign(size_t(rows), TXGridGameObjectMap());
  for (TXGridGameObjectMap& row : FMap) row.assign(size_t(columns), nullptr);
  FRows = rows;
  FBuiltCols = columns;
}

// Values below 1 become 1. Only the request changes here: the map keeps its old width until the
// next Update, as with the other setters that mark the grid dirty.
void TXGameObjectsGrid::SetColumns(int32_t value) {
  if (value <= 0) value = 1;
  if (value == FGridCols) return;
  FGridCols = value;
  FDirty = true;
}

void TXGameObjectsGrid::SetFormat(TXGridFormat value) {
  if (value == FGridFormat) return;
  FGridFormat = value;
  FDirty = true;
}

void TXGameObjectsGrid::SetUsePriorities(bool value) {
  if (value == FUsePriorities) return;
  FUsePriorities = value;
  FDirty = true;
}

// Comparing the counts notices members that joined or left the group without the grid being told.
bool TXGameObjectsGrid::GetGridChanged() const { return FDirty || MemberCount() != FBuiltCount; }

// A defragmentation spans two calls. The first finds DefragModes set and only moves members in the
// present map; it leaves GridAfterDefrag set, so the second lays the formation out in full.
void TXGameObjectsGrid::Update() {
  if (GridAfterDefrag || GetGridChanged() || DefragModes != 0) Rebuild(FGridFormat, FGridCols);
}

// Makes an empty map with room for the group and places nobody. Clear leaves FDirty set, so the
// next Update still fills it.
void TXGameObjectsGrid::Initialize(int32_t rows, int32_t columns) {
  rows = std::max(rows, 1);
  columns = std::max(columns, 0);
  Clear();
  const int32_t n = MemberCount();
  FBuiltCount = n;
  // The product is taken in 64 bits so that large sides do not overflow. With 10 members, 3 rows
  // and 2 columns, 6 slots are too few, so the width becomes 4 and a line format then asks for 3
  // rows.
  if (int64_t(rows) * columns < n) {
    columns = CeilDiv(n, rows);
    // The static format answers GetRowsForColumns with FRows, which Clear has just set to 0, so
    // the wanted rows must be stored first.
    FRows = rows;
    rows = GetRowsForColumns(columns);
  }
  SizeMap(rows, columns);
  FGridCols = columns;
  FBuiltFormat = FGridFormat;
}

// ---- Slots ---------------------------------------------------------------------------------------

bool TXGameObjectsGrid::CachedSlot(const TXGameObject* object, int32_t& row, int32_t& column) const {
  // The tag is only a hint. It counts when it lies inside the map and the map holds this very
  // object there, so tags left from an older layout or used as marks are rejected.
  const int32_t t = object->Tag();
  column = GridSlotColumn(t);
  row = GridSlotRow(t);
  return row >= 0 && column >= 0 && row < FRows && column < FBuiltCols && FMap[size_t(row)][size_t(column)] == object;
}

// Writes slot and tag together so that the next lookup needs no scan. It checks no bounds and does
// not empty the slot the object came from: the caller must, or the object stands in the map twice.
void TXGameObjectsGrid::Put(int32_t row, int32_t column, TXGameObject* object) {
  FMap[size_t(row)][size_t(column)] = object;
  if (object) object->SetTag(PackGridSlot(column, row));
}

TXGameObject* TXGameObjectsGrid::GetGameObject(int32_t row, int32_t column) const {
  if (row < 0 || column < 0 || row >= FRows || column >= FBuiltCols) return nullptr;
  return FMap[size_t(row)][size_t(column)];
}

// Ignores the tag and scans the map from its last slot. Rebuild depends on this, since tags carry
// other meanings while it runs.
int32_t TXGameObjectsGrid::FindGameObjectPosition(const TXGameObject* object) const {
  if (!object) return cGridNoSlot;
  for (int32_t r = FRows - 1; r >= 0; --r)
    for (int32_t c = FBuiltCols - 1; c >= 0; --c)
      if (FMap[size_t(r)][size_t(c)] == object) return PackGridSlot(c, r);
  return cGridNoSlot;
}

// Although const, it writes to the object: a scan's result is cached in the tag, including
// cGridNoSlot. An object outside the grid is scanned for on each call, as its tag can never be
// confirmed.
int32_t TXGameObjectsGrid::GetGameObjectPosition(TXGameObject* object) const {
  if (!object) return cGridNoSlot;
  int32_t r, c;
  if (CachedSlot(object, r, c)) return object->Tag();
  const int32_t found = FindGameObjectPosition(object);
  object->SetTag(found);
  return found;
}

// A confirmed tag settles the answer at once, because an object has one slot. Otherwise only the
// asked row is scanned, and the tag is refreshed on a hit and left alone on a miss.
bool TXGameObjectsGrid::IsGameObjectInRow(TXGameObject* object, int32_t row) const {
  if (!object) return false;
  int32_t r, c;
  if (CachedSlot(object, r, c)) return r == row;
  if (row < 0 || row >= FRows) return false;
  for (int32_t k = FBuiltCols - 1; k >= 0; --k)
    if (FMap[size_t(row)][size_t(k)] == object) {
      object->SetTag(PackGridSlot(k, row));
      return true;
    }
  return false;
}

// Works like IsGameObjectInRow but scans a single column, so a miss says nothing of where else the
// object may stand.
bool TXGameObjectsGrid::IsGameObjectInCol(TXGameObject* object, int32_t column) const {
  if (!object) return false;
  int32_t r, c;
  if (CachedSlot(object, r, c)) return c == column;
  if (column < 0 || column >= FBuiltCols) return false;
  for (int32_t k = FRows - 1; k >= 0; --k)
    if (FMap[size_t(k)][size_t(column)] == object) {
      object->SetTag(PackGridSlot(column, k));
      return true;
    }
  return false;
}

void TXGameObjectsGrid::RemoveGameObject(TXGameObject* object) {
  if (!object) return;
  int32_t r, c;
  if (!CachedSlot(object, r, c)) {
    const int32_t found = FindGameObjectPosition(object);
    if (found == cGridNoSlot) return;
    r = GridSlotRow(found);
    c = GridSlotColumn(found);
  }
  // The object's tag may still name this slot, but with the slot empty CachedSlot no longer
  // accepts it.
  FMap[size_t(r)][size_t(c)] = nullptr;
  // The count may come from a record as it was stored.
  FBuiltCount = int32_t(uint32_t(FBuiltCount) - 1u);
  // The hole stays in the map until the next Update, which the flag makes rebuild.
  FDirty = true;
  ResetCaches(-1);
}

// Reads FBuiltFormat, not the requested format, so a caller that changes format must store it
// there before asking. Zero columns give one row, which avoids a division by zero.
int32_t TXGameObjectsGrid::GetRowsForColumns(int32_t columns) const {
  if (columns == 0) return 1;
  // Worked out in 64 bits: column counts come from scripts and records.
  const int64_t n = MemberCount(), c = columns;
  auto ceilDiv = [](int64_t a, int64_t b) { return a / b + (a % b > 0 ? 1 : 0); };
  int64_t rows = 1;
  switch (FBuiltFormat) {
    case gfNone:
    case gfLine:
      // 10 members in 4 columns need 3 ranks, the last one partly filled.
      rows = ceilDiv(n, c);
      break;
    case gfWedge: {
      // h is the number of ranks until the wedge reaches full width and u the members they hold. 5
      // columns give h = 3 and u = 1 + 3 + 5 = 9, so 14 members need 3 + 1 = 4 ranks.
      int64_t h, u;
      if (c % 2 != 0) {
        h = (c + 1) / 2;
        u = h * h;
      } else {
        // An even wedge has no true middle, and its widest rank is cut by one at the right edge. 4
        // columns hold 1, 3 and 4 members in three ranks, which is 3 * 3 - 1 = 8.
        h = (c + 2) / 2;
        u = h * h - 1;
      }
      // With fewer members than the wedge's triangle the quotient is negative and truncates.
      rows = h + ceilDiv(n - u, c);
      break;
    }
    case gfChess:
      // Only every other slot is used, so the members count double: 10 members in 5 columns need 4
      // ranks, holding 3, 2, 3 and 2.
      rows = ceilDiv(2 * n, c);
      break;
    case gfStatic:
      rows = FRows;
      break;
  }
  // Clamped before narrowing, so an extreme quotient does not wrap into a wrong row count.
  return int32_t(std::clamp<int64_t>(rows, INT32_MIN, INT32_MAX));
}

// ---- Full rebuild --------------------------------------------------------------------------------

void TXGameObjectsGrid::Fill() {
  // Expects an empty map already sized for the format. Members are handed out in group order, and
  // the order in which the loops visit the slots decides who stands where.
  const int32_t n = MemberCount();
  const int32_t cols = FBuiltCols;
  int32_t next = 0;
  FBuiltCount = 0;
  auto place = [&](int32_t r, int32_t c) {
    // Skipping an occupied slot lets the loops below visit a slot twice, as happens at the middle
    // of a rank, without using up a second member.
    if (FBuiltCount >= n || FMap[size_t(r)][size_t(c)]) return;
    FMap[size_t(r)][size_t(c)] = Member(next++);
    ++FBuiltCount;
  };
  switch (FBuiltFormat) {
    case gfNone:
    case gfLine:
      // Within a rank alternately from the right and the left end toward the centre.
      for (int32_t r = 0; r < FRows && FBuiltCount < n; ++r)
        for (int32_t i = 0; cols - 1 - i >= i; ++i) {
          // With 5 columns the order is 4, 0, 3, 1, 2; in the last round both calls name column 2
          // and the second does nothing.
          place(r, cols - 1 - i);
          place(r, i);
        }
      break;
    case gfChess:
      // Even ranks use columns 0, 2, 4 and odd ranks 1, 3, so a slot is used when row and column
      // have the same parity.
      for (int32_t r = 0; r < FRows && FBuiltCount < n; ++r)
        for (int32_t c = r % 2; c < cols; c += 2) place(r, c);
      break;
    case gfWedge: {
      // Rank r reaches r columns to each side of m, cut at the edges: with 5 columns rank 0 is
      // column 2, rank 1 is 1 to 3 and rank 2 is 0 to 4.
      const int32_t m = cols / 2;
      for (int32_t r = 0; r < FRows - 1 && FBuiltCount < n; ++r)
        for (int32_t c = std::max(0, m - r); c <= std::min(cols - 1, m + r); ++c) place(r, c);
      // The last rank fills from both ends inward, so leftover members guard the flanks. 12
      // members in 5 columns leave 3 for it, and they take columns 0, 4 and 1.
      if (FRows > 0)
        for (int32_t i = 0; i <= cols / 2; ++i) {
          if (i < cols) place(FRows - 1, i);
          if (cols - 1 - i >= 0) place(FRows - 1, cols - 1 - i);
        }
      break;
    }
    case gfStatic:
      break;
  }
}

void TXGameObjectsGrid::Rebuild(TXGridFormat format, int32_t columns) {
  // The record manager is asked before anything is touched: if it answers false, the grid keeps
  // its map and flags as they are.
  if (TXProjectService* project = Group ? Group->Project() : ProjectService())
    if (TXRecordManagerService* records = project->GetRecordManager())
      if (Group && !records->RecordGroupGridRebuild(Group)) return;
  // A pending defragmentation takes the place of the rebuild, and the format and columns passed in
  // are not used on this pass.
  if (DefragModes != 0) {
    Defragment();
    return;
  }
  const int32_t n = MemberCount();
  // 1. The old arrangement is kept aside.
  GridAfterDefrag = false;
  std::vector<TXGridGameObjectMap> old;
  // Step 5 sets tags through these old pointers, so an object must be taken out with
  // RemoveGameObject before it is destroyed, even if it has already left the group.
  old.swap(FMap);
  // 2. The new map.
  FBuiltFormat = format;
  // No wider than the group is large, so a single rank has no empty columns. An empty group gives
  // 0 columns and returns before the fill.
  columns = std::max(std::min(columns, n), 0);
  const int32_t rows = GetRowsForColumns(columns);
  SizeMap(rows, columns);
  // The request takes the narrowed width too: 10 columns asked for 6 members become 6 and remain 6
  // when the group grows, until the width is set again.
  FGridCols = columns;
  FGridFormat = format;
  // The used bounds start as the whole map. Defragmentation, ranks and measures work within them.
  FUsedLeft = 0;
  FUsedTop = 0;
  FUsedRight = columns - 1;
  FUsedBottom = FRows - 1;
  ResetCaches(-1);
  // 3. The fill by format.
  if (columns == 0) return;
  Fill();
  // 4. No member has a slot; those with a priority are listed.
  FScratch.clear();
  // From here to step 8 a tag is a working value: no slot, then an old compacted position, then
  // the placed mark. The new map can therefore be searched only with FindGameObjectPosition.
  for (int32_t i = 0; i < n; ++i) {
    TXGameObject* m = Member(i);
    m->SetTag(cGridNoSlot);
    if (GridMemberPriority(m) > 0) FScratch.push_back(m);
  }
  // 5. Every old occupant is tagged with its compacted position: holes and empty ranks do not count.
  int32_t k = 0;
  for (const TXGridGameObjectMap& row : old) {
    // An old rank "A, hole, B" tags A as column 0 and B as column 1, and an empty rank between two
    // others does not raise k.
    int32_t j = 0;
    for (TXGameObject* o : row)
      if (o) o->SetTag(PackGridSlot(j++, k));
    if (j > 0) ++k;
  }
  // 6. Walking the new map with the same counters, the member that stood at each compacted position
  // is swapped into the slot there.
  k = 0;
  for (int32_t r = 0; r < FRows; ++r) {
    int32_t j = 0;
    for (int32_t c = 0; c < FBuiltCols; ++c) {
      TXGameObject* o = FMap[size_t(r)][size_t(c)];
      if (!o || MarkedPlaced(o)) continue;
      const int32_t t = PackGridSlot(j, k);
      // If the fill already put the right member here, the search is skipped. If nobody held this
      // position before, the member the fill chose stays.
      if (o->Tag() != t) {
        // Old rank A B C, filled anew as B C A: at column 0, A is fetched from column 2 and B goes
        // there; at column 1, B is fetched back and C goes to column 2. The rank is A B C again.
        for (int32_t i = 0; i < n; ++i) {
          TXGameObject* m = Member(i);
          if (MarkedPlaced(m) || m->Tag() != t) continue;
          const int32_t from = FindGameObjectPosition(m);
          if (from != cGridNoSlot) {
            // A true swap: the member that stood here moves to the slot the other one leaves, so
            // nobody is lost or doubled.
            FMap[size_t(GridSlotRow(from))][size_t(GridSlotColumn(from))] = o;
            FMap[size_t(r)][size_t(c)] = m;
            o = m;
          }
          break;
        }
      }
      // Overwrites the compacted position, so later searches pass this member over and it is not
      // moved again in this step.
      o->SetTag(cGridPlacedMark);
      ++j;
    }
    if (j > 0) ++k;
  }
  // 7. Members with a priority move forward: below 500 into the front ranks from the outside in,
  // from 500 into the middle ranks from the centre out.
  if (FUsePriorities) {
    // Highest priority first, so a strong member takes its slot before weaker ones look for
    // theirs.
    for (size_t i = 0; i < FScratch.size(); ++i)
      for (size_t x = i + 1; x < FScratch.size(); ++x)
        if (GridMemberPriority(FScratch[x]) > GridMemberPriority(FScratch[i])) std::swap(FScratch[i], FScratch[x]);
    // Step 6 has left the placed mark on them, and with it InsertByPriority would return at once.
    for (TXGameObject* m : FScratch) m->SetTag(cGridNoSlot);
    // Both counters are passed by reference and only grow, so each member starts at the rank where
    // the one before it stopped.
    int32_t front = 0, middle = FRows / 2;
    for (size_t i = 0; i < FScratch.size(); ++i) {
      TXGameObject* m = FScratch[i];
      if (GridMemberPriority(m) < 500)
        InsertByPriority(m, front, false);
      else
        InsertByPriority(m, middle, true);
    }
  }
  // 8. Every occupant caches its slot.
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = 0; c < FBuiltCols; ++c)
      if (TXGameObject* o = FMap[size_t(r)][size_t(c)]) o->SetTag(PackGridSlot(c, r));
  // Cleared before the callback, so a handler that changes a setting can mark the grid dirty again
  // and have that kept.
  FDirty = false;
  if (OnRebuild) OnRebuild(this);
  FScratch.clear();
}

// Walks the slots from the counter's rank on and takes the first one held by a member of lower
// priority, swapping places with it. Holes are passed over. If the ranks run out, the object stays
// where it is.
void TXGameObjectsGrid::InsertByPriority(TXGameObject* object, int32_t& rowCounter, bool centreOut) {
  if (MarkedPlaced(object)) return;
  const int32_t p = GridMemberPriority(object);
  object->SetTag(cGridPlacedMark);
  const int32_t s = FindGameObjectPosition(object);
  const int32_t cols = FBuiltCols;
  while (rowCounter >= 0 && rowCounter < FRows) {
    TXGridGameObjectMap& row = FMap[size_t(rowCounter)];
    // Rank 0 is always searched from the centre, even for members that otherwise go from the
    // outside in.
    const bool fromCentre = centreOut || rowCounter == 0;
    for (int32_t step = 0; step <= cols / 2; ++step) {
      const int32_t i = fromCentre ? cols / 2 - step : step;
      // Each step looks at a column and its mirror. With 5 columns the order from the centre is 2,
      // 1, 3, 0, 4 and from outside 0, 4, 1, 3, 2; the middle column simply comes up twice.
      for (const int32_t c : {i, cols - 1 - i}) {
        if (c < 0 || c >= cols) continue;
        TXGameObject* q = row[size_t(c)];
        if (!q) continue;
        // It reached its own slot with no weaker member before it, so it already stands as far
        // forward as its priority allows.
        if (q == object) return;
        const int32_t qp = GridMemberPriority(q);
        if (qp < p) {
          // The displaced member takes the slot this one leaves; its own turn places it again.
          if (s == cGridNoSlot) return;
          FMap[size_t(GridSlotRow(s))][size_t(GridSlotColumn(s))] = q;
          q->SetTag(cGridNoSlot);
          row[size_t(c)] = object;
          return;
        }
        // An equal keeps its slot, and the mark ends its own turn before it starts, so members of
        // the same priority do not displace each other.
        if (qp == p) q->SetTag(cGridPlacedMark);
      }
    }
    // The whole rank is held by members at least as strong, so later ones, which are no stronger,
    // need not look at it again.
    ++rowCounter;
  }
}

// ---- Defragmentation ---------------------------------------------------------------------------

void TXGameObjectsGrid::Defragment() {
  // Balancing takes precedence when both modes of an axis are set, since it closes the holes too.
  // The vertical pass runs first, so the horizontal one works on the ranks it leaves.
  if (DefragModes & GridDefragMode(gdmBalanceVertical))
    BalanceVertical();
  else if (DefragModes & GridDefragMode(gdmHoleVertical))
    CloseHolesVertical();
  if (DefragModes & GridDefragMode(gdmBalanceHorizontal))
    BalanceHorizontal();
  else if (DefragModes & GridDefragMode(gdmHoleHorizontal))
    CloseHolesHorizontal();
  // Cleared so that the next Rebuild lays the formation out instead of coming back here.
  DefragModes = 0;
  GridAfterDefrag = true;
  TrimToUsed();
}

void TXGameObjectsGrid::CloseHolesHorizontal() {
  // Each rank is pulled toward the middle column m. Starting at m and going outward, an empty slot
  // takes the nearest member farther out. With 5 columns, members at 0 and 4 end at 2 and 3.
  const int32_t cols = FBuiltCols, m = cols / 2;
  // The bounds begin at the middle and widen over all ranks. They also cover the slots members
  // were taken from, so they can be wider than what is still occupied.
  FUsedLeft = FUsedRight = m;
  for (int32_t r = FRows - 1; r >= 0; --r) {
    TXGridGameObjectMap& row = FMap[size_t(r)];
    for (int32_t k = std::min(m, cols - 1); k >= 1; --k) {
      if (row[size_t(k)]) {
        FUsedLeft = std::min(FUsedLeft, k);
        continue;
      }
      for (int32_t j = k - 1; j >= 0; --j)
        if (row[size_t(j)]) {
          Put(r, k, row[size_t(j)]);
          row[size_t(j)] = nullptr;
          FUsedLeft = std::min(FUsedLeft, j);
          break;
        }
    }
    // The loop above stops at column 1, since column 0 has nothing farther out to take from, so
    // its occupant must widen the bound here.
    if (cols > 0 && row[0]) FUsedLeft = 0;
    // Starts at m again: if the left half had nobody to fill the middle, the right half does.
    for (int32_t k = m; k <= cols - 1; ++k) {
      if (row[size_t(k)]) {
        FUsedRight = std::max(FUsedRight, k);
        continue;
      }
      for (int32_t j = k + 1; j < cols; ++j)
        if (row[size_t(j)]) {
          Put(r, k, row[size_t(j)]);
          row[size_t(j)] = nullptr;
          FUsedRight = std::max(FUsedRight, j);
          break;
        }
    }
    if (cols > 0 && row[size_t(cols - 1)]) FUsedRight = cols - 1;
  }
  ResetCaches(-1);
}

void TXGameObjectsGrid::CloseHolesVertical() {
  // The same closing as CloseHolesHorizontal, turned by a quarter: each column is pulled toward
  // rank m, first the ranks before it, then those after.
  const int32_t rows = FRows, m = rows / 2;
  FUsedTop = FUsedBottom = m;
  for (int32_t c = FBuiltCols - 1; c >= 0; --c) {
    // Returns a reference, so the slot can be emptied through it as well as read.
    auto at = [&](int32_t r) -> TXGameObject*& { return FMap[size_t(r)][size_t(c)]; };
    for (int32_t k = std::min(m, rows - 1); k >= 1; --k) {
      if (at(k)) {
        FUsedTop = std::min(FUsedTop, k);
        continue;
      }
      for (int32_t j = k - 1; j >= 0; --j)
        if (at(j)) {
          Put(k, c, at(j));
          at(j) = nullptr;
          FUsedTop = std::min(FUsedTop, j);
          break;
        }
    }
    if (rows > 0 && at(0)) FUsedTop = 0;
    for (int32_t k = m; k <= rows - 1; ++k) {
      if (at(k)) {
        FUsedBottom = std::max(FUsedBottom, k);
        continue;
      }
      for (int32_t j = k + 1; j < rows; ++j)
        if (at(j)) {
          Put(k, c, at(j));
          at(j) = nullptr;
          FUsedBottom = std::max(FUsedBottom, j);
          break;
        }
    }
    if (rows > 0 && at(rows - 1)) FUsedBottom = rows - 1;
  }
  ResetCaches(-1);
}

void TXGameObjectsGrid::BalanceHorizontal() {
  // The bounds are taken over the whole grid, so every rank is centred on the same axis and not on
  // its own members.
  int32_t left = INT32_MAX, right = -1;
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = 0; c < FBuiltCols; ++c)
      if (FMap[size_t(r)][size_t(c)]) {
        left = std::min(left, c);
        right = std::max(right, c);
      }
  // With no members at all the measures are known to be 0, so nothing is left to measure.
  if (right < 0) {
    FUsedLeft = FUsedRight = 0;
    ResetCaches(0);
    return;
  }
  FUsedLeft = left;
  FUsedRight = right;
  for (int32_t r = FRows - 1; r >= 0; --r) {
    TXGridGameObjectMap& row = FMap[size_t(r)];
    FScratch.clear();
    // Collected from right to left and put back in the same direction below, so neighbours keep
    // their order.
    for (int32_t c = FBuiltCols - 1; c >= 0; --c)
      if (row[size_t(c)]) {
        FScratch.push_back(row[size_t(c)]);
        row[size_t(c)] = nullptr;
      }
    const int32_t n = int32_t(FScratch.size());
    // The rightmost slot of the centred block. With bounds 0 to 4, three members get start 3 and
    // take 3, 2, 1; two get start 2 and take 2, 1.
    const int32_t start = (right + left + 1 + n) / 2 - 1;
    for (int32_t i = 0; i < n; ++i) Put(r, std::clamp(start - i, 0, FBuiltCols - 1), FScratch[size_t(i)]);
  }
  FScratch.clear();
  // This axis is taken as even without measuring; the other one has changed with the moves and
  // must be measured again.
  FMaxHoleHorizontal = FMaxUnbalanceHorizontal = 0;
  FMaxHoleVertical = FMaxUnbalanceVertical = -1;
}

void TXGameObjectsGrid::BalanceVertical() {
  // The counterpart of BalanceHorizontal for columns: with used ranks 0 to 2, two members of a
  // column get start 1 and take ranks 1 and 0.
  int32_t top = INT32_MAX, bottom = -1;
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = 0; c < FBuiltCols; ++c)
      if (FMap[size_t(r)][size_t(c)]) {
        top = std::min(top, r);
        bottom = std::max(bottom, r);
      }
  if (bottom < 0) {
    FUsedTop = FUsedBottom = 0;
    ResetCaches(0);
    return;
  }
  FUsedTop = top;
  FUsedBottom = bottom;
  for (int32_t c = FBuiltCols - 1; c >= 0; --c) {
    FScratch.clear();
    for (int32_t r = FRows - 1; r >= 0; --r)
      if (TXGameObject*& o = FMap[size_t(r)][size_t(c)]) {
        FScratch.push_back(o);
        o = nullptr;
      }
    const int32_t n = int32_t(FScratch.size());
    const int32_t start = (bottom + top + 1 + n) / 2 - 1;
    for (int32_t i = 0; i < n; ++i) Put(std::clamp(start - i, 0, FRows - 1), c, FScratch[size_t(i)]);
  }
  FScratch.clear();
  FMaxHoleVertical = FMaxUnbalanceVertical = 0;
  FMaxHoleHorizontal = FMaxUnbalanceHorizontal = -1;
}

// Shifts the used rectangle to the corner and cuts off the rest. No member may stand outside the
// used bounds, as the resize drops those slots. FGridCols is not changed, so the next rebuild
// still uses the requested width.
void TXGameObjectsGrid::TrimToUsed() {
  if (FUsedLeft == 0 && FUsedTop == 0 && FUsedRight == FBuiltCols - 1 && FUsedBottom == FRows - 1) return;
  const int32_t dl = std::max(FUsedLeft, 0), dt = std::max(FUsedTop, 0);
  if (dl != 0 || dt != 0) {
    // Going upward in both directions, a target slot has been emptied or lies before the used part
    // when it is written. Each source is cleared first, because source and target ranges overlap.
    for (int32_t r = dt; r <= std::min(FUsedBottom, FRows - 1); ++r)
      for (int32_t c = dl; c <= std::min(FUsedRight, FBuiltCols - 1); ++c) {
        TXGameObject* o = FMap[size_t(r)][size_t(c)];
        FMap[size_t(r)][size_t(c)] = nullptr;
        if (o) Put(r - dt, c - dl, o);
      }
    FUsedLeft -= dl;
    FUsedRight -= dl;
    FUsedTop -= dt;
    FUsedBottom -= dt;
  }
  const int32_t rows = std::clamp(FUsedBottom + 1, 0, FRows), cols = std::clamp(FUsedRight + 1, 0, FBuiltCols);
  FMap.resize(size_t(rows));
  for (TXGridGameObjectMap& row : FMap) row.resize(size_t(cols));
  FRows = rows;
  FBuiltCols = cols;
}

// ---- Ranks and mirrors ---------------------------------------------------------------------------

void TXGameObjectsGrid::UpdateRanks() {
  // Closes each column toward rank 0, keeping the order of its members. The other formats are left
  // as they are.
  if (FBuiltFormat != gfLine && FBuiltFormat != gfChess) return;
  ResetCaches(-1);
  const int32_t lastCol = std::min(FUsedRight, FBuiltCols - 1), lastRow = std::min(FUsedBottom, FRows - 1);
  // In chess, tells which columns begin at rank 0: the even ones for 0, the odd ones for 1.
  int32_t parity = 0;
  if (FBuiltFormat == gfChess)
    for (int32_t c = 0; c <= lastCol; ++c) {
      int32_t count = 0;
      for (int32_t r = 0; r <= lastRow; ++r) count += FMap[size_t(r)][size_t(c)] ? 1 : 0;
      // A column that holds this many fills ranks 0, 2, 4 and so on. With 5 ranks that is 3
      // members, where the columns between hold at most 2 in their chess slots, so its parity
      // shows the pattern.
      if (count == (FRows + 1) / 2) {
        parity = c % 2;
        break;
      }
    }
  for (int32_t c = 0; c <= lastCol; ++c) {
    FScratch.clear();
    for (int32_t r = 0; r <= lastRow; ++r)
      if (TXGameObject*& o = FMap[size_t(r)][size_t(c)]) {
        FScratch.push_back(o);
        o = nullptr;
      }
    const int32_t n = int32_t(FScratch.size());
    int32_t s = 0, step = 1;
    if (FBuiltFormat == gfChess) {
      s = c % 2 == 0 ? parity : 1 - parity;
      step = 2;
      // A column with more members than its chess slots keeps them all, closed toward the front.
      if (s + step * (n - 1) > lastRow) s = 0, step = 1;
    }
    for (int32_t i = 0; i < n; ++i) Put(s + step * i, c, FScratch[size_t(i)]);
  }
  FScratch.clear();
}

void TXGameObjectsGrid::UpdateRanksH() {
  if (FBuiltFormat != gfLine && FBuiltFormat != gfChess) return;
  ResetCaches(-1);
  // Ranks close toward the middle of the used columns, not of the whole map.
  const int32_t right = std::min(FUsedRight, FBuiltCols - 1), m = right / 2;
  const int32_t lastRow = std::min(FUsedBottom, FRows - 1);
  // With no columns, right is -1 and m truncates to 0, so going on would read row[0] of an empty
  // rank.
  if (right < 0) return;
  // Takes the members of columns from..to (nearest to the first first) and puts them back from
  // start in steps of step.
  auto gather = [&](TXGridGameObjectMap& row, int32_t from, int32_t to, int32_t dir) {
    FScratch.clear();
    for (int32_t c = from; dir > 0 ? c <= to : c >= to; c += dir)
      if (row[size_t(c)]) {
        FScratch.push_back(row[size_t(c)]);
        row[size_t(c)] = nullptr;
      }
  };
  auto putBack = [&](int32_t r, int32_t start, int32_t step) {
    for (size_t i = 0; i < FScratch.size(); ++i) {
      const int32_t c = std::clamp(start + step * int32_t(i), 0, right);
      Put(r, c, FScratch[i]);
    }
    FScratch.clear();
  };
  for (int32_t r = 0; r <= lastRow; ++r) {
    TXGridGameObjectMap& row = FMap[size_t(r)];
    if (FBuiltFormat == gfLine) {
      gather(row, m, 0, -1);
      putBack(r, m, -1);
      // If the left half had nobody, the middle is still empty and the right half closes up to it;
      // otherwise it starts one further on.
      const int32_t start = row[size_t(m)] ? m + 1 : m;
      if (start <= right) {
        gather(row, start, right, 1);
        putBack(r, start, 1);
      }
    } else {
      // The chess slots of a rank are those where column plus row is even. If the middle is not
      // one of them, both halves start beside it.
      const bool even = (m % 2 + r) % 2 == 0;
      gather(row, m, 0, -1);
      putBack(r, even ? m : m - 1, -2);
      // A member just put at m is gathered again here and, being the first, goes back to m.
      gather(row, m, right, 1);
      putBack(r, even ? m : m + 1, 2);
    }
  }
}

void TXGameObjectsGrid::MirrorColumns() {
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = (FBuiltCols - 1) / 2; c >= 0; --c) {
      const int32_t d = FBuiltCols - 1 - c;
      // Both occupants are read before either slot is written; otherwise one would overwrite the
      // other.
      TXGameObject* a = FMap[size_t(r)][size_t(c)];
      TXGameObject* b = FMap[size_t(r)][size_t(d)];
      Put(r, c, b);
      Put(r, d, a);
    }
}

void TXGameObjectsGrid::MirrorRows() {
  for (int32_t c = 0; c < FBuiltCols; ++c)
    for (int32_t r = (FRows - 1) / 2; r >= 0; --r) {
      const int32_t d = FRows - 1 - r;
      TXGameObject* a = FMap[size_t(r)][size_t(c)];
      TXGameObject* b = FMap[size_t(d)][size_t(c)];
      Put(r, c, b);
      Put(d, c, a);
    }
  // Mirroring brings the gaps of a part-filled last rank to the front, so the columns are closed
  // up again. A wedge keeps its mirrored shape.
  if (FBuiltFormat != gfWedge) UpdateRanks();
}

// ---- Tests and measures --------------------------------------------------------------------------

bool TXGameObjectsGrid::IsDefragmentationNeeded() const {
  switch (FBuiltFormat) {
    case gfNone:
    case gfLine:
      // Only the front is tested: a hole in rank 0 with a member right behind it who could step
      // forward.
      if (FRows > 1)
        for (int32_t c = 0; c < FBuiltCols; ++c)
          if (!FMap[0][size_t(c)] && FMap[1][size_t(c)]) return true;
      return false;
    case gfChess:
      // In chess a column is used in every second rank, so the member behind stands two ranks
      // back.
      if (FRows > 2)
        for (int32_t c = 0; c < FBuiltCols; ++c)
          if (!FMap[0][size_t(c)] && FMap[2][size_t(c)]) return true;
      return false;
    case gfWedge:
      for (int32_t c = 0; c < FBuiltCols; ++c) {
        // The foremost wedge slot of a column lies as many ranks back as the column is from the
        // middle: with 5 columns, rank 0 for column 2 and rank 2 for column 0.
        const int32_t r = std::abs(FBuiltCols / 2 - c);
        if (r + 1 < FRows && !FMap[size_t(r)][size_t(c)] && FMap[size_t(r + 1)][size_t(c)]) return true;
      }
      return false;
    default:
      return false;
  }
}

bool TXGameObjectsGrid::IsDefragmentationNeededH() const {
  int32_t step;
  switch (FBuiltFormat) {
    case gfNone:
    case gfLine:
    case gfWedge:
      step = 1;
      break;
    case gfChess:
      step = 2;
      break;
    default:
      return false;
  }
  // Looks outward from the middle for a hole whose next outer slot is taken, meaning that
  // UpdateRanksH could draw someone inward. Holes at the ends of a rank do not count.
  const int32_t right = std::min(FUsedRight, FBuiltCols - 1), m = right / 2;
  for (int32_t r = 0; r <= std::min(FUsedBottom, FRows - 1); ++r) {
    auto at = [&](int32_t c) { return GetGameObject(r, c) != nullptr; };
    for (int32_t k = m; k >= step; --k)
      if (!at(k) && at(k - step)) return true;
    for (int32_t k = m; k <= right - step; ++k)
      if (!at(k) && at(k + step)) return true;
  }
  return false;
}

void TXGameObjectsGrid::MeasureHorizontal() {
  // A slot at mid counts to the right. Columns 0 to 4 give mid 2, so members at 0, 3 and 4 make an
  // unbalance of 1 and a hole of 2.
  const int32_t left = FUsedLeft, right = FUsedRight, mid = (right + left + 1) / 2;
  int32_t hole = 0, unbalance = 0;
  for (int32_t r = FUsedBottom; r >= FUsedTop; --r) {
    auto at = [&](int32_t c) { return GetGameObject(r, c) != nullptr; };
    // Empty slots outside the outermost members are not holes, so the walk starts at the last
    // member and ends when none is left.
    int32_t k = right, sum = 0;
    while (k >= left && !at(k)) --k;
    while (k >= left) {
      if (at(k)) {
        sum += k < mid ? -1 : 1;
        --k;
        continue;
      }
      int32_t l = k - 1;
      while (l >= left && !at(l)) --l;
      if (l < left) break;
      // k is the first empty slot and l the next member, so the difference is the number of empty
      // slots between them.
      hole = std::max(hole, k - l);
      k = l;
    }
    unbalance = std::max(unbalance, std::abs(sum));
  }
  FMaxHoleHorizontal = hole;
  FMaxUnbalanceHorizontal = unbalance;
}

void TXGameObjectsGrid::MeasureVertical() {
  // The same walk as MeasureHorizontal, by columns. Used ranks 0 to 3 give mid 2, so ranks 0 and 1
  // count against 2 and 3.
  const int32_t top = FUsedTop, bottom = FUsedBottom, mid = (bottom + top + 1) / 2;
  int32_t hole = 0, unbalance = 0;
  for (int32_t c = FUsedRight; c >= FUsedLeft; --c) {
    auto at = [&](int32_t r) { return GetGameObject(r, c) != nullptr; };
    int32_t k = bottom, sum = 0;
    while (k >= top && !at(k)) --k;
    while (k >= top) {
      if (at(k)) {
        sum += k < mid ? -1 : 1;
        --k;
        continue;
      }
      int32_t l = k - 1;
      while (l >= top && !at(l)) --l;
      if (l < top) break;
      hole = std::max(hole, k - l);
      k = l;
    }
    unbalance = std::max(unbalance, std::abs(sum));
  }
  FMaxHoleVertical = hole;
  FMaxUnbalanceVertical = unbalance;
}

int32_t TXGameObjectsGrid::GetMaxHoleVertical() {
  // One walk fills both values of the axis, so whichever getter comes first pays for both.
  if (FMaxHoleVertical < 0 || FMaxUnbalanceVertical < 0) MeasureVertical();
  return FMaxHoleVertical;
}
int32_t TXGameObjectsGrid::GetMaxHoleHorizontal() {
  if (FMaxHoleHorizontal < 0 || FMaxUnbalanceHorizontal < 0) MeasureHorizontal();
  return FMaxHoleHorizontal;
}
int32_t TXGameObjectsGrid::GetMaxUnbalanceVertical() {
  if (FMaxUnbalanceVertical < 0) MeasureVertical();
  return FMaxUnbalanceVertical;
}
int32_t TXGameObjectsGrid::GetMaxUnbalanceHorizontal() {
  if (FMaxUnbalanceHorizontal < 0) MeasureHorizontal();
  return FMaxUnbalanceHorizontal;
}

TXGameObject* TXGameObjectsGrid::GetNearestGameObject(int32_t row, int32_t column, bool rowNearest,
                                                      bool columnNearest) const {
  // The clamps below need at least one row and one column.
  if (FRows <= 0 || FBuiltCols <= 0) return nullptr;
  // A place outside the map is moved to its edge only if the caller allows it for that axis;
  // otherwise the answer is null.
  if (row < 0 || row >= FRows) {
    if (!rowNearest) return nullptr;
    row = std::clamp(row, 0, FRows - 1);
  }
  if (column < 0 || column >= FBuiltCols) {
    if (!columnNearest) return nullptr;
    column = std::clamp(column, 0, FBuiltCols - 1);
  }
  if (TXGameObject* o = FMap[size_t(row)][size_t(column)]) return o;
  TXGameObject* alongCol = nullptr;  // found by varying the row
  int32_t colDistance = 0;
  if (rowNearest) {
    // The search runs only along the column and, below, along the row. A member standing
    // diagonally is not found, so the result can be null in a grid that has members.
    int32_t up = row - 1, down = row + 1;
    while (up >= 0 && !FMap[size_t(up)][size_t(column)]) --up;
    while (down < FRows && !FMap[size_t(down)][size_t(column)]) ++down;
    const bool hasUp = up >= 0, hasDown = down < FRows;
    // At equal distance the lower row wins, and likewise the lower column in the search along the
    // row.
    if (hasUp && (!hasDown || row - up <= down - row)) {
      alongCol = FMap[size_t(up)][size_t(column)];
      colDistance = row - up;
    } else if (hasDown) {
      alongCol = FMap[size_t(down)][size_t(column)];
      colDistance = down - row;
    }
  }
  TXGameObject* alongRow = nullptr;
  int32_t rowDistance = 0;
  if (columnNearest) {
    const TXGridGameObjectMap& line = FMap[size_t(row)];
    int32_t l = column - 1, r = column + 1;
    while (l >= 0 && !line[size_t(l)]) --l;
    while (r < FBuiltCols && !line[size_t(r)]) ++r;
    const bool hasLeft = l >= 0, hasRight = r < FBuiltCols;
    if (hasLeft && (!hasRight || column - l <= r - column)) {
      alongRow = line[size_t(l)];
      rowDistance = column - l;
    } else if (hasRight) {
      alongRow = line[size_t(r)];
      rowDistance = r - column;
    }
  }
  if (!alongCol) return alongRow;
  if (!alongRow) return alongCol;
  // At equal distance the neighbour in the same row is preferred.
  return colDistance < rowDistance ? alongCol : alongRow;
}

// ---- Layout by position --------------------------------------------------------------------------

void TXGameObjectsGrid::SortByProjection(int32_t first, int32_t last, float axisX, float axisZ, float x, float y) {
  // The range is cut to FScratch, so an empty or reversed one sorts nothing.
  first = std::max(first, 0);
  last = std::min(last, int32_t(FScratch.size()) - 1);
  for (int32_t i = first; i <= last; ++i) {
    TXGameObject* o = FScratch[size_t(i)];
    const TAffineVector p = o->GetWorldPosition();
    // TagFloat is overwritten with the sort key: the distance along the axis from the given point,
    // whose y is the world's Z.
    o->TagFloat = (p.X - x) * axisX + (p.Z - y) * axisZ;
  }
  // Insertion sort with a binary search: everything before c is already in order.
  for (int32_t c = first + 1; c <= last; ++c) {
    TXGameObject* key = FScratch[size_t(c)];
    const float value = key->TagFloat;
    int32_t lo = first, hi = c - 1;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      // Equal keys go to the right, so members with the same projection keep their order.
      if (FScratch[size_t(mid)]->TagFloat <= value)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    // The loop can end without comparing slot lo, so it is done here. With 1, 4, 6 and key 5, lo
    // ends at 2, and since 6 is greater the key goes in at 2.
    const int32_t target = FScratch[size_t(lo)]->TagFloat <= value ? lo + 1 : lo;
    if (target == c) continue;
    // The target is never past c, so erasing first does not shift it.
    FScratch.erase(FScratch.begin() + c);
    FScratch.insert(FScratch.begin() + target, key);
  }
}

void TXGameObjectsGrid::RebuildExt(float x, float y, float dirX, float dirY) {
  const int32_t n = MemberCount();
  // Without a usable direction nothing is sorted and the members go in by group order.
  const bool useDirection = std::sqrt(double(dirX) * dirX + double(dirY) * dirY) > 1e-6;
  FBuiltCount = n;
  int32_t columns = FGridCols;
  int32_t rows = std::max(GetRowsForColumns(columns), 1);
  // Too few slots widen the grid; 12 members in 2 rows need 6 columns. A group smaller than one
  // rank gets a single rank of its own size.
  if (int64_t(columns) * rows < n) {
    columns = CeilDiv(n, rows);
    rows = std::max(GetRowsForColumns(columns), 1);
  } else if (n < columns) {
    columns = n;
    rows = 1;
  }
  SizeMap(rows, columns);
  FGridCols = columns;
  TAffineVector dir{dirX, 0, dirY};
  if (useDirection) dir = AffineVectorNormalize(dir);
  // A turn by minus a quarter circle gives the sideways axis, used first to split the members into
  // columns.
  const TAffineVector side = VectorRotateAroundY(dir, -1.5707964f);
  FScratch.clear();
  for (int32_t i = 0; i < n; ++i) FScratch.push_back(Member(i));
  if (useDirection) SortByProjection(0, n - 1, side.X, side.Z, x, y);
  // Reversed so that the ascending sort puts the members farthest along the direction first,
  // toward the front of their column.
  dir = {-dir.X, 0, -dir.Z};
  int32_t next = 0;
  for (int32_t c = 0; c < columns && next < n; ++c) {
    // Column 0 takes what the full columns leave: 10 members in 4 columns of 3 give it 1. A
    // negative remainder is clamped to 0 and the column stays empty.
    const int64_t wanted = c == 0 ? int64_t(n) - int64_t(rows) * (columns - 1) : rows;
    const int32_t take = int32_t(std::clamp<int64_t>(wanted, 0, n - next));
    if (take == 0) continue;
    if (useDirection) SortByProjection(next, next + take - 1, dir.X, dir.Z, x, y);
    // A short column fills its last ranks and leaves the front ones empty. Tags are not set here;
    // position lookups fall back to a scan and cache what they find.
    for (int32_t i = 0; i < take; ++i) FMap[size_t(rows - take + i)][size_t(c)] = FScratch[size_t(next + i)];
    next += take;
  }
  FScratch.clear();
}

// ---- Record --------------------------------------------------------------------------------------

void TXGameObjectsGrid::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TXPropertyWriter w(*stream);
  // LoadFromStream reads the fields in this same order, so both must change together. The used
  // bounds, measures and pending defragmentation are not stored.
  w.Int(FBuiltCols);
  w.Int(FRows);
  w.Byte(FBuiltFormat);
  w.Bool(FDirty);
  w.Int(FBuiltCount);
  w.Int(FGridCols);
  w.Byte(FGridFormat);
  w.Int(MinCols);
  w.Int(MaxCols);
  w.Bool(NeedDefragmentation);
  w.Bool(FUsePriorities);
  // Members are stored by their index in the group, row by row, with -1 for an empty slot. The
  // group must therefore have the same order when the record is loaded.
  for (const TXGridGameObjectMap& row : FMap)
    for (TXGameObject* o : row) w.Int(o && Group ? Group->IndexOfGameObject(o) : -1);
}

void TXGameObjectsGrid::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  // The header goes into locals first, so the grid is not changed before the sizes have been
  // checked.
  const int32_t cols = r.I32(), rows = r.I32();
  const uint8_t builtFormat = r.U8();
  const bool dirty = r.Bool();
  const int32_t builtCount = r.I32(), gridCols = r.I32();
  const uint8_t gridFormat = r.U8();
  const int32_t minCols = r.I32(), maxCols = r.I32();
  const bool needDefrag = r.Bool(), usePriorities = r.Bool();
  // A slot's place is cached in 16 signed bits a side: a larger map cannot be addressed. The slot
  // entries must fit in what is left.
  if (cols < 0 || rows < 0 || cols > cGridMaxSide || rows > cGridMaxSide) r.Fail();
  r.Need(int64_t(cols) * rows, 4);
  r.Check("formation grid");
  // Comes before the assignments, since it sets FDirty and zeroes the built count that the record
  // then supplies.
  Clear();
  SizeMap(rows, cols);
  FBuiltFormat = TXGridFormat(builtFormat);
  FDirty = dirty;
  // Taken as stored and not counted again; if the group has another size now, GetGridChanged
  // reports it.
  FBuiltCount = builtCount;
  FGridCols = gridCols;
  FGridFormat = TXGridFormat(gridFormat);
  MinCols = minCols;
  MaxCols = maxCols;
  NeedDefragmentation = needDefrag;
  FUsePriorities = usePriorities;
  // The record has no used bounds, so they start as the whole map.
  FUsedLeft = 0;
  FUsedRight = cols - 1;
  FUsedTop = 0;
  FUsedBottom = rows - 1;
  ResetCaches(-1);
  const int32_t n = MemberCount();
  // Keeps a member from getting two slots when an index is repeated.
  std::vector<bool> seen(size_t(n), false);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      // Read even when the entry is then skipped, so the next slot gets its own value. -1, an
      // index past the group or a repeated one leaves the slot empty.
      const int32_t index = r.I32();
      if (index < 0 || index >= n || seen[size_t(index)]) continue;
      seen[size_t(index)] = true;
      FMap[size_t(y)][size_t(x)] = Member(index);
    }
  r.Check("formation grid");
  r.SeekStreamToCursor();
}

}  // namespace kvr
