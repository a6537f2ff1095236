#include "world/grid/XCollisionMask.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "core/rtl/RtlMath.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XPath.h"

namespace kvr {

// ---- Mask ------------------------------------------------------------------------------------------

TXCollisionMask::TXCollisionMask(int32_t rows, int32_t columns) {
  SetSize(rows, columns);
  Reset();
}

void TXCollisionMask::Assign(const TXCollisionMask* source) {
  if (!source || source == this) return;
  Reflect = source->Reflect;
  CopyItems(*source);
  FOnChange = source->FOnChange;
}

void TXCollisionMask::CopyItems(const TXCollisionMask& source) {
  if (&source == this) return;
  if (FOnChange) {
    SetSize(source.FHeight, source.FWidth);
    for (int32_t r = 0; r < FHeight; ++r)
      for (int32_t c = 0; c < FWidth; ++c) SetItem(r, c, source.GetItem(r, c));
    return;
  }
  // Nothing to notify: the cells in one copy, which keeps the block when it has the room.
  if (FHeight == source.FHeight && FWidth == source.FWidth && FItems == source.FItems) return;
  FItems.assign(source.FItems.begin(), source.FItems.end());
  FHeight = source.FHeight;
  FWidth = source.FWidth;
  FWrites.Bump();
}

void TXCollisionMask::SetItem(int32_t row, int32_t column, uint8_t value) {
  if (row < 0 || column < 0 || row >= FHeight || column >= FWidth) return;
  uint8_t& item = FItems[size_t(row) * FWidth + column];
  if (item == value) return;
  item = value;
  Notify();
}

void TXCollisionMask::Clear() {
  std::fill(FItems.begin(), FItems.end(), 0);
  Notify();
}

void TXCollisionMask::Reset() {
  FItems.assign(size_t(FHeight) * FWidth, 0);
  Clear();
}

void TXCollisionMask::SetSize(int32_t rows, int32_t columns) {
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  if (rows == FHeight && columns == FWidth) return;
  decltype(FItems) items(size_t(rows) * columns, 0);
  // Either side may be huge when the other is 0: the rows are walked only when both have items.
  if (!items.empty() && !FItems.empty())
    for (int32_t r = 0; r < std::min(rows, FHeight); ++r)
      for (int32_t c = 0; c < std::min(columns, FWidth); ++c)
        items[size_t(r) * columns + c] = FItems[size_t(r) * FWidth + c];
  FItems = std::move(items);
  FHeight = rows;
  FWidth = columns;
  Notify();
}

// ---- Comparisons and footprints --------------------------------------------------------------------

void TXCollisionInterface::SinCosDegrees(double degrees, double& s, double& c) {
  // Whole quarter turns are exact, so a footprint laid at 90 degrees maps cells without drift.
  const double q = degrees / 90.0;
  if (q == std::floor(q)) {
    static constexpr double kSin[4] = {0, 1, 0, -1}, kCos[4] = {1, 0, -1, 0};
    const int32_t i = int32_t(((int64_t(q) % 4) + 4) % 4);
    s = kSin[i];
    c = kCos[i];
    return;
  }
  const double a = degrees * M_PI / 180.0;
  s = std::sin(a);
  c = std::cos(a);
}

void TXCollisionInterface::TFootprint::MaskCell(int32_t dRow, int32_t dColumn, int32_t& maskRow,
                                                int32_t& maskColumn) const {
  maskRow = int32_t(Round(Scale * HalfRows + Sin * dRow + Cos * dColumn));
  maskColumn = Reflect ? int32_t(Round(Scale * HalfColumns + Cos * dRow - Sin * dColumn))
                       : int32_t(Round(Scale * HalfColumns - Cos * dRow + Sin * dColumn));
}

namespace {
// A corner far outside any grid (a huge or not finite scale from a record) is clamped, so that the
// sums stay in range.
constexpr int64_t kFar = int64_t(1) << 30;
}  // namespace

TXCellRect TXCollisionInterface::FootprintReach(int32_t maskRows, int32_t maskColumns, double scale,
                                                double thetaSin, double thetaCos) {
  // The corners are turned by theta - 90 degrees: sin(theta - 90) = -cos, cos(theta - 90) = sin.
  const double as = -thetaCos, ac = thetaSin;
  const double hx = double(Round(scale * (maskColumns / 2))), hz = double(Round(scale * (maskRows / 2)));
  const auto offset = [](double v) { return int32_t(std::clamp<int64_t>(Round(v), -kFar, kFar)); };
  TXCellRect w{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  for (const double x : {-hx, hx})
    for (const double z : {-hz, hz}) {
      const int32_t c = offset(x * ac + z * as);
      const int32_t r = offset(z * ac - x * as);
      w.ColumnFrom = std::min(w.ColumnFrom, c);
      w.ColumnTo = std::max(w.ColumnTo, c);
      w.RowFrom = std::min(w.RowFrom, r);
      w.RowTo = std::max(w.RowTo, r);
    }
  return w;
}

TXCellRect TXCollisionInterface::FootprintWindow(int32_t row0, int32_t column0, int32_t maskRows,
                                                 int32_t maskColumns, double scale,
                                                 double thetaSin, double thetaCos,
                                                 int32_t gridRows, int32_t gridColumns) {
  return WindowAround(FootprintReach(maskRows, maskColumns, scale, thetaSin, thetaCos), row0, column0,
                      maskRows, maskColumns, gridRows, gridColumns);
}

TXCellRect TXCollisionInterface::WindowAround(const TXCellRect& reach, int32_t row0, int32_t column0,
                                              int32_t maskRows, int32_t maskColumns,
                                              int32_t gridRows, int32_t gridColumns) {
  const auto at = [](int32_t offset, int32_t origin) {
    return int32_t(std::clamp<int64_t>(int64_t(offset) + origin, -kFar, kFar));
  };
  const int32_t low = int32_t(Round(std::sqrt(double(maskColumns))));
  const int32_t high = int32_t(Round(std::sqrt(double(maskRows))));
  TXCellRect w;
  w.RowFrom = std::max(at(reach.RowFrom, row0) - low, 0);
  w.ColumnFrom = std::max(at(reach.ColumnFrom, column0) - low, 0);
  w.RowTo = std::min(at(reach.RowTo, row0) + high, gridRows - 1);
  w.ColumnTo = std::min(at(reach.ColumnTo, column0) + high, gridColumns - 1);
  return w;
}

TXCollisionInterface::TFootprint TXCollisionInterface::FootprintFor(float scale, int32_t rotate,
                                                                    uint8_t transformOptions,
                                                                    bool reflect, int32_t maskRows,
                                                                    int32_t maskColumns) {
  TFootprint fp;
  fp.Scale = (transformOptions & tmoScale) ? double(scale) : 1.0;
  SinCosDegrees((transformOptions & tmoRotate) ? double(rotate) : 90.0, fp.Sin, fp.Cos);
  fp.HalfRows = maskRows / 2;
  fp.HalfColumns = maskColumns / 2;
  fp.Reflect = reflect;
  return fp;
}

// ---- Interface -------------------------------------------------------------------------------------

TXCollisionInterface::TXCollisionInterface() { Reset(); }

TXPath& TXCollisionInterface::MakePath() {
  FPath = std::make_unique<TXPath>(this);
  if (FWorld) FPath->Bind(FWorld, FShared ? &FWorld->WorkerSearch() : &FWorld->MainSearch());
  return *FPath;
}

namespace {
// How far ahead Withdraw fetches a cell's interface list; the first ones it cannot fetch ahead.
constexpr size_t cReleaseListsAhead = 8;
}  // namespace

void TXCollisionInterface::PrefetchReleaseCells(int32_t AStage) const {
  // Within a TReleaseAll the cells are not visited one interface at a time.
  if (!FWorld || !FStanding || FWorld->ReleasingAll()) return;
  const auto& registered = FStand.Registered;
  const size_t count = std::min(registered.size(), cReleaseListsAhead);
  for (size_t i = 0; i < count; ++i) {
    const size_t index = size_t(uint32_t(registered[i]));
    if (AStage == 0)
      FWorld->PrefetchCellSlot(index);
    else
      FWorld->PrefetchCellList(index);
  }
}

TXCollisionInterface::~TXCollisionInterface() {
  if (FWorld && FIdentity == this) {
    FWorld->PathThread().Forget(this);
    if (!FStanding || !FWorld->ReleasingAll() || !LeaveWithTheGrid()) Unstand();
  }
}

void TXCollisionInterface::SetStanding(bool standing) {
  if (standing == FStanding) return;
  FStanding = standing;
  if (standing) {
    FStand.CountedIn = FWorld;
    ++FWorld->FStandingInterfaces;
  } else if (FStand.CountedIn) {
    --FStand.CountedIn->FStandingInterfaces;
    FStand.CountedIn = nullptr;
  }
}

bool TXCollisionInterface::LeaveWithTheGrid() {
  if (FStand.CountedIn != FWorld || (FStand.NullPriority >= 1 && (FStand.Options & coWrite))) return false;
  const TXCellRect w = WithdrawalWindow();
  if (w.RowFrom <= w.RowTo && w.ColumnFrom <= w.ColumnTo) FWorld->FReleasedWindow = true;
  FWorld->FReleased.push_back(this);
  FWorld->FReleasedCells.insert(FWorld->FReleasedCells.end(), FStand.Registered.begin(), FStand.Registered.end());
  FStand.Registered.clear();
  SetStanding(false);
  return true;
}

void TXCollisionInterface::Reset() {
  if (FMask) FMask->Reset();
  SetPriority(0);
  NullPriority = 0;
  Rotate = 0;
  ScaleFactor = 1.0f;
  TransformMaskOptions = LayerOptions = Options = 0;
  TestTypeOption = cttoNone;
  TestPriorityOption = ctpoLequal;
  TestUnitOption = ctuoAlways;
}

void TXCollisionInterface::Assign(const TXCollisionInterface* source) {
  if (!source || source == this) return;
  SetWorld(source->FWorld);
  SetMask(source->FMask);
  Rotate = source->Rotate;
  ScaleFactor = source->ScaleFactor;
  SetPriority(source->FPriority);
  NullPriority = source->NullPriority;
  TransformMaskOptions = source->TransformMaskOptions;
  LayerOptions = source->LayerOptions;
  Options = source->Options;
  TestTypeOption = source->TestTypeOption;
  TestPriorityOption = source->TestPriorityOption;
  TestUnitOption = source->TestUnitOption;
}

std::unique_ptr<TXCollisionInterface> TXCollisionInterface::MakeWorkerCopy() const {
  auto copy = std::make_unique<TXCollisionInterface>();
  copy->FIdentity = FIdentity;
  copy->FShared = true;
  copy->FWorld = FWorld;
  if (FMask) {
    copy->FOwnMask = std::make_unique<TXCollisionMask>(0, 0);
    copy->FOwnMask->Reflect = FMask->Reflect;
    copy->FOwnMask->CopyItems(*FMask);
    copy->FMask = copy->FOwnMask.get();
  }
  copy->FPriority = FPriority;
  copy->NullPriority = NullPriority;
  copy->Rotate = Rotate;
  copy->ScaleFactor = ScaleFactor;
  copy->TransformMaskOptions = TransformMaskOptions;
  copy->LayerOptions = LayerOptions;
  copy->Options = Options;
  copy->TestTypeOption = TestTypeOption;
  copy->TestPriorityOption = TestPriorityOption;
  copy->TestUnitOption = TestUnitOption;
  copy->GameObject = GameObject;
  // The worker searches with the copy's path at once.
  copy->MakePath();
  return copy;
}

void TXCollisionInterface::SetWorld(TXWorld* world) {
  FWorld = world;
  if (FPath) FPath->Bind(world, world ? &world->MainSearch() : nullptr);
}

void TXCollisionInterface::SetMask(TXCollisionMask* mask) {
  FMask = mask;
  if (FMask) FMask->SetOnChange([](TXCollisionMask*) {});
}

void TXCollisionInterface::SetPriority(int32_t priority) {
  // The worker reads the priorities of the interfaces listed in the grid's cells, under the grid
  // lock. One that does not stand is in no list, and the lock its next stand takes hands the value
  // over; so only a standing interface's change takes the lock (an object's setup sets it before
  // the first stand).
  if (FWorld && FIdentity == this && FStanding) {
    TXWorld::TWriteLock lock(*FWorld);
    FPriority = priority;
  } else {
    FPriority = priority;
  }
}

bool TXCollisionInterface::HasFootprint() const { return FMask && FMask->HasItems() && Options != 0; }

// The comparisons of a cell test against the code and the other standing interfaces; code 1 is
// always free.
bool TXCollisionInterface::PassesCellShared(const TXCell& cell) const {
  const int32_t code = cell.Code.Load();
  if (code == 1) return true;
  if (!PriorityPasses(TestPriorityOption, FPriority, code)) return false;
  if (cell.Standing.Load() == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(FWorld->GridLock());
  return PassesStanding(cell);
}

bool TXCollisionInterface::PassesStanding(const TXCell& cell) const {
  for (const TXCollisionInterface* other : FWorld->CellInterfaces(cell))
    if (other != FIdentity && !PriorityPasses(TestPriorityOption, FPriority, other->FPriority))
      return false;
  return true;
}

bool TXCollisionInterface::BlockObstructed(int32_t row, int32_t column) const {
  return FShared ? FWorld->GetBlockObstructedShared(row, column) : FWorld->GetBlockObstructed(row, column);
}

TXCollisionInterface::TFreeCellTest::TFreeCellTest(const TXCollisionInterface& intf)
    : FInterface(&intf), FWorld(intf.FWorld), FShared(intf.FShared) {
  // The codes v that pass against the priority p as one range of v, or the codes outside it.
  const int64_t p = intf.FPriority;
  int64_t low = INT32_MIN, high = INT32_MAX;
  switch (intf.TestPriorityOption) {
    case ctpoAlways: break;
    case ctpoLess: low = p + 1; break;      // p < v
    case ctpoLequal: low = p; break;        // p <= v
    case ctpoEqual: low = high = p; break;  // p = v
    case ctpoGequal: high = p; break;       // p >= v
    case ctpoGreater: high = p - 1; break;  // p > v
    case ctpoNotEqual:
      low = high = p;
      FInvert = true;
      break;
    default: FInvert = true; break;  // none pass
  }
  if (low > high) {  // p < v or p > v at the end of the integer range: none pass
    low = INT32_MIN;
    high = INT32_MAX;
    FInvert = true;
  }
  FLow = uint32_t(int32_t(low));
  FSpan = uint32_t(int32_t(high)) - FLow;
  // Every code up to 0 passes (a worker copy reads a grid that changes under it: never).
  FPassesUnobstructed = FWorld && !FShared && (FInvert ? low > 0 : low == INT32_MIN && high >= 0);
}

bool TXCollisionInterface::IsPointFree(const TAffineVector& point) const {
  if (!FWorld) return false;
  const TXCellPoint c = FWorld->WorldToCell(point);
  return IsCellFree(c.X, c.Y);
}

bool TXCollisionInterface::TestMaskAtCell(int32_t column, int32_t row) const {
  if (!(Options & coTest) || TestTypeOption == cttoNone) return true;
  if (!FWorld || !FWorld->Contains(row, column)) return false;
  if (TestTypeOption == cttoPriority) {
    if (TestPriorityOption == ctpoNever) return false;
    if (TestPriorityOption == ctpoAlways) return true;
  }
  if (!FMask || (FMask->Width() <= 1 && FMask->Height() <= 1)) return IsCellFree(column, row);
  const TFootprint fp = FootprintFor(ScaleFactor, Rotate, TransformMaskOptions, FMask->Reflect,
                                     FMask->Height(), FMask->Width());
  const TXCellRect w = FootprintWindow(row, column, FMask->Height(), FMask->Width(), fp.Scale, fp.Sin,
                                       fp.Cos, FWorld->Height(), FWorld->Width());
  for (int32_t r = w.RowFrom; r <= w.RowTo; ++r)
    for (int32_t c = w.ColumnFrom; c <= w.ColumnTo; ++c) {
      int32_t mr, mc;
      fp.MaskCell(r - row, c - column, mr, mc);
      if (FMask->GetItem(mr, mc) == 0) continue;
      if (!PassesCell(*FWorld->GetCell(r, c))) return false;
    }
  return true;
}

TXCollisionInterface::TCellTest::TCellTest(const TXCollisionInterface& intf) : FInterface(&intf) {
  if (!(intf.Options & coTest) || intf.TestTypeOption == cttoNone) {
    FKind = kPass;
    return;
  }
  if (!intf.FWorld) return;  // kFail
  if (intf.TestTypeOption == cttoPriority) {
    if (intf.TestPriorityOption == ctpoNever) return;
    if (intf.TestPriorityOption == ctpoAlways) {
      FKind = kInGrid;
      return;
    }
  }
  const TXCollisionMask* mask = intf.FMask;
  if (!mask || (mask->Width() <= 1 && mask->Height() <= 1)) {
    FKind = kOneCell;
    return;
  }
  const TFootprint fp = FootprintFor(intf.ScaleFactor, intf.Rotate, intf.TransformMaskOptions,
                                     mask->Reflect, mask->Height(), mask->Width());
  const TXCellRect reach = FootprintReach(mask->Height(), mask->Width(), fp.Scale, fp.Sin, fp.Cos);
  const int32_t low = int32_t(Round(std::sqrt(double(mask->Width()))));
  const int32_t high = int32_t(Round(std::sqrt(double(mask->Height()))));
  // Within this reach the window is the reach moved to the cell and clipped to the grid; a larger
  // one (a huge scale) keeps the general test.
  constexpr int32_t kNear = 1 << 16;
  if (reach.RowFrom < -kNear || reach.ColumnFrom < -kNear || reach.RowTo > kNear || reach.ColumnTo > kNear ||
      int64_t(reach.RowTo - reach.RowFrom + low + high + 1) * (reach.ColumnTo - reach.ColumnFrom + low + high + 1) >
          (int64_t(1) << 20)) {
    FKind = kGeneric;
    return;
  }
  FKind = kCells;
  for (int32_t r = reach.RowFrom - low; r <= reach.RowTo + high; ++r)
    for (int32_t c = reach.ColumnFrom - low; c <= reach.ColumnTo + high; ++c) {
      int32_t mr, mc;
      fp.MaskCell(r, c, mr, mc);
      if (mask->GetItem(mr, mc) != 0) FCells.push_back({c, r});
    }
}

bool TXCollisionInterface::TCellTest::Test(int32_t column, int32_t row) const {
  switch (FKind) {
    case kPass: return true;
    case kFail: return false;
    case kGeneric: return FInterface->TestMaskAtCell(column, row);
    default: break;
  }
  const TXWorld& world = *FInterface->FWorld;
  if (!world.Contains(row, column)) return false;
  if (FKind == kInGrid) return true;
  for (const TXCellPoint& d : FCells) {
    const int32_t r = row + d.Y, c = column + d.X;
    if (world.Contains(r, c) && !FInterface->PassesCell(*world.GetCell(r, c))) return false;
  }
  return true;
}

namespace {

// The footprint mapping along one grid row: TFootprint::MaskCell's answers for the row's cells,
// with what does not depend on the column worked out once. A quarter turn with whole scaled
// half sizes (the common footprint) maps by integer steps: every term of the mapping is then a
// whole number well inside the exact range of a double, so the sums and their rounding are exact.
class TFootprintRow {
 public:
  // What every row of a footprint shares, worked out once for a walk over the rows of a window.
  class TShape {
   public:
    explicit TShape(const TXCollisionInterface::TFootprint& fp)
        : Footprint(fp), RowHalf(fp.Scale * fp.HalfRows), ColumnHalf(fp.Scale * fp.HalfColumns),
          Whole(WholeUnit(fp.Sin) && WholeUnit(fp.Cos) && WholeSmall(RowHalf) && WholeSmall(ColumnHalf)) {}

   private:
    friend class TFootprintRow;
    const TXCollisionInterface::TFootprint& Footprint;
    const double RowHalf, ColumnHalf;
    const bool Whole;
  };

  TFootprintRow(const TShape& shape, int32_t dRow) {
    const TXCollisionInterface::TFootprint& fp = shape.Footprint;
    const double rowHalf = shape.RowHalf, columnHalf = shape.ColumnHalf;
    FRowBase = rowHalf + fp.Sin * dRow;
    FRowStep = fp.Cos;
    FColumnBase = fp.Reflect ? columnHalf + fp.Cos * dRow : columnHalf - fp.Cos * dRow;
    FColumnStep = fp.Reflect ? -fp.Sin : fp.Sin;
    FWhole = shape.Whole;
    if (FWhole) {
      FRow = int64_t(FRowBase);
      FColumn = int64_t(FColumnBase);
      FRowUnit = int64_t(FRowStep);
      FColumnUnit = int64_t(FColumnStep);
    }
  }
  // Narrows the grid columns AFrom..ATo of a row whose anchor is at AColumn to those whose mask
  // cell lies in the mask's frame, rows 0..AMaskRows and columns 0..AMaskColumns: no other cell is
  // marked by the mask or framed by a null priority. A whole mapping maps along the row by steps of
  // -1, 0 or 1, so the columns left are a run worked out at once; false when none is left. Other
  // mappings, and whole ones whose mask cells would pass the 32-bit range within the row, keep
  // every column.
  bool NarrowToFrame(int32_t& AFrom, int32_t& ATo, int32_t AColumn, int32_t AMaskRows, int32_t AMaskColumns) const {
    if (!FWhole || AFrom > ATo) return AFrom <= ATo;
    const int64_t dFrom = int64_t(AFrom) - AColumn, dTo = int64_t(ATo) - AColumn;
    int64_t from = dFrom, to = dTo;
    bool exact = true;
    const auto narrow = [&](int64_t ABase, int64_t AUnit, int64_t ALimit) {
      const int64_t first = ABase + AUnit * dFrom, last = ABase + AUnit * dTo;
      if (std::min(first, last) < INT32_MIN || std::max(first, last) > INT32_MAX) exact = false;
      if (AUnit == 0) {
        if (ABase < 0 || ABase > ALimit) to = from - 1;
      } else if (AUnit > 0) {
        from = std::max(from, -ABase);
        to = std::min(to, ALimit - ABase);
      } else {
        from = std::max(from, ABase - ALimit);
        to = std::min(to, ABase);
      }
    };
    narrow(FRow, FRowUnit, AMaskRows);
    narrow(FColumn, FColumnUnit, AMaskColumns);
    if (!exact) return true;
    if (from > to) return false;
    AFrom = int32_t(from + AColumn);
    ATo = int32_t(to + AColumn);
    return true;
  }
  void MaskCell(int32_t dColumn, int32_t& maskRow, int32_t& maskColumn) const {
    if (FWhole) {
      maskRow = int32_t(FRow + FRowUnit * dColumn);
      maskColumn = int32_t(FColumn + FColumnUnit * dColumn);
    } else {
      maskRow = int32_t(Round(FRowBase + FRowStep * dColumn));
      maskColumn = int32_t(Round(FColumnBase + FColumnStep * dColumn));
    }
  }

 private:
  static bool WholeUnit(double v) { return v == 0.0 || v == 1.0 || v == -1.0; }
  // Tested by a conversion (std::floor is a library call): in range, the value converts exactly.
  static bool WholeSmall(double v) { return std::fabs(v) <= double(kFar) && v == double(int64_t(v)); }
  double FRowBase, FRowStep, FColumnBase, FColumnStep;
  bool FWhole;
  int64_t FRow = 0, FColumn = 0, FRowUnit = 0, FColumnUnit = 0;
};

}  // namespace

// The block flags of a change of stand: the blocks that the withdrawn window touched are
// recomputed once the new registration is made, except those the registration has flagged (a
// block flagged for a cell that now blocks has an obstacle). The registration leaves the cells of
// the other blocks as obstructing as they were without it (it only adds interfaces to cells of
// code 1), so their recomputation gives what it would have given before the registration.
class TXCollisionInterface::TBlockMarks {
 public:
  explicit TBlockMarks(TXWorld& world) : FWorld(world) {}
  // The blocks of a clipped window are to be recomputed.
  void Defer(const TXCellRect& w) {
    if (w.RowFrom > w.RowTo || w.ColumnFrom > w.ColumnTo) return;
    FWindow = w;
    FRowFrom = w.RowFrom / TXWorld::BlockSize;
    FColumnFrom = w.ColumnFrom / TXWorld::BlockSize;
    FRows = w.RowTo / TXWorld::BlockSize - FRowFrom + 1;
    FColumns = w.ColumnTo / TXWorld::BlockSize - FColumnFrom + 1;
    const size_t count = size_t(FRows) * size_t(FColumns);
    if (count > FInline.size()) FMore.assign(count, 0);
    FMarks = count > FInline.size() ? FMore.data() : FInline.data();
  }
  // The block of a cell that now blocks or holds a null-priority code gets its flag.
  void Mark(int32_t row, int32_t column) {
    const int32_t blockRow = row / TXWorld::BlockSize, blockColumn = column / TXWorld::BlockSize;
    if (blockRow == FLastRow && blockColumn == FLastColumn) return;
    FLastRow = blockRow;
    FLastColumn = blockColumn;
    if (FMarks && blockRow >= FRowFrom && blockRow < FRowFrom + FRows && blockColumn >= FColumnFrom &&
        blockColumn < FColumnFrom + FColumns) {
      uint8_t& mark = FMarks[size_t(blockRow - FRowFrom) * size_t(FColumns) + size_t(blockColumn - FColumnFrom)];
      if (mark) return;
      mark = 1;
      FAnyMarked = true;
    }
    FWorld.SetObstructed(row, column);
  }
  void Recompute() {
    if (!FMarks) return;
    if (!FAnyMarked) {
      FWorld.UpdateBlockFlagsInRect(FWindow.RowFrom, FWindow.RowTo, FWindow.ColumnFrom, FWindow.ColumnTo);
      return;
    }
    for (int32_t br = 0; br < FRows; ++br)
      for (int32_t bc = 0; bc < FColumns; ++bc)
        if (!FMarks[size_t(br) * size_t(FColumns) + size_t(bc)]) {
          const int32_t r = (FRowFrom + br) * TXWorld::BlockSize, c = (FColumnFrom + bc) * TXWorld::BlockSize;
          FWorld.UpdateBlockFlagsInRect(r, r, c, c);
        }
  }

 private:
  TXWorld& FWorld;
  TXCellRect FWindow;
  int32_t FRowFrom = 0, FColumnFrom = 0, FRows = 0, FColumns = 0;
  int32_t FLastRow = -1, FLastColumn = -1;
  bool FAnyMarked = false;
  uint8_t* FMarks = nullptr;
  std::array<uint8_t, 64> FInline{};
  std::vector<uint8_t> FMore;
};

namespace {

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// The reach of a footprint other than the one the interface stood with last, kept from the last
// one the thread worked out: a map load stands thousands of new interfaces of a few classes
// one after another, each with its class's mask size and mapping. The reach depends on these five
// values alone, compared by their bits.
TXCellRect ReachOfNewFootprint(int32_t maskRows, int32_t maskColumns, const TXCollisionInterface::TFootprint& fp) {
  struct TKept {
    bool Filled = false;
    int32_t Rows = 0, Columns = 0;
    double Scale = 0, Sin = 0, Cos = 0;
    TXCellRect Reach;
  };
  thread_local TKept kept;
  if (kept.Filled && kept.Rows == maskRows && kept.Columns == maskColumns && SameBits(kept.Scale, fp.Scale) &&
      SameBits(kept.Sin, fp.Sin) && SameBits(kept.Cos, fp.Cos))
    return kept.Reach;
  kept = {true, maskRows, maskColumns, fp.Scale, fp.Sin, fp.Cos,
          TXCollisionInterface::FootprintReach(maskRows, maskColumns, fp.Scale, fp.Sin, fp.Cos)};
  return kept.Reach;
}

}  // namespace

bool TXCollisionInterface::StandsAlreadyAt(int32_t column, int32_t row) const {
  // Only a registration that writes cells and sets no null-priority codes: withdrawing such a
  // one and standing again in the same place clears and sets nothing but the interface's own
  // entries, which return to where they were when they are the newest of their cells.
  if (!FWorld || !FStanding || !FMask || !(Options & coWrite) || NullPriority >= 1 || FStand.NullPriority >= 1)
    return false;
  const TStandState& s = FStand;
  if (s.GridRows != FWorld->Height() || s.GridColumns != FWorld->Width() || s.Column != column || s.Row != row ||
      std::bit_cast<uint32_t>(s.Scale) != std::bit_cast<uint32_t>(ScaleFactor) || s.Rotate != Rotate ||
      s.TransformMaskOptions != TransformMaskOptions || s.LayerOptions != LayerOptions || s.Options != Options ||
      s.TestTypeOption != TestTypeOption || s.TestPriorityOption != TestPriorityOption ||
      s.TestUnitOption != TestUnitOption || s.MaskRows != FMask->Height() || s.MaskColumns != FMask->Width() ||
      s.Reflect != bool(FMask->Reflect))
    return false;
  // Neither the world's lists nor the mask were written since the registration was made or last
  // confirmed: the walk below would confirm it again.
  if (s.ListWrites == FWorld->InterfaceListWrites() && s.WrittenMask == FMask && s.MaskWrites == FMask->Writes())
    return true;
  // The same parameters give the same footprint and window; the mask's cells may have changed
  // since. The interface is listed only in the cells of its registration, so when it is the newest
  // entry of each cell the mask marks now, and these are as many, they are the registration.
  size_t marked = 0;
  const TFootprintRow::TShape shape(s.Footprint);
  for (int32_t r = s.Window.RowFrom; r <= s.Window.RowTo; ++r) {
    const TFootprintRow mapping(shape, r - row);
    int32_t from = s.Window.ColumnFrom, to = s.Window.ColumnTo;
    if (!mapping.NarrowToFrame(from, to, column, s.MaskRows, s.MaskColumns)) continue;
    const TXCell* cells = FWorld->GetCell(r, 0);
    for (int32_t c = from; c <= to; ++c) {
      int32_t mr, mc;
      mapping.MaskCell(c - column, mr, mc);
      if (FMask->GetItem(mr, mc) == 0) continue;
      if (cells[c].Standing == 0 || FWorld->CellInterfaces(cells[c]).back() != this) return false;
      ++marked;
    }
  }
  return marked == s.Registered.size();
}

void TXCollisionInterface::Stand(int32_t column, int32_t row) {
  if (!FWorld) return;
  // Only the main thread changes the grid, so it reads it here without the lock.
  if (StandsAlreadyAt(column, row)) return NoteRegistrationWrites();
  TXWorld::TWriteLock lock(*FWorld);
  TBlockMarks blocks(*FWorld);
  if (FStanding) Withdraw(blocks);
  // The recorded state is overwritten in place: the list of registered cells keeps its room from
  // stand to stand, and the reach is kept for a footprint of the same size and mapping.
  const bool hadReach = FStand.GridRows >= 0;
  const int32_t lastRows = FStand.MaskRows, lastColumns = FStand.MaskColumns;
  const TFootprint last = FStand.Footprint;
  FStand.Column = column;
  FStand.Row = row;
  FStand.Scale = ScaleFactor;
  FStand.Rotate = Rotate;
  FStand.TransformMaskOptions = TransformMaskOptions;
  FStand.LayerOptions = LayerOptions;
  FStand.Options = Options;
  FStand.TestTypeOption = TestTypeOption;
  FStand.TestPriorityOption = TestPriorityOption;
  FStand.TestUnitOption = TestUnitOption;
  FStand.NullPriority = NullPriority;
  FStand.MaskRows = FMask ? FMask->Height() : 0;
  FStand.MaskColumns = FMask ? FMask->Width() : 0;
  FStand.Reflect = FMask ? bool(FMask->Reflect) : true;
  FStand.Registered.clear();
  FStand.GridRows = FStand.GridColumns = -1;
  FStand.ListWrites = FStand.MaskWrites = 0;
  FStand.WrittenMask = nullptr;
  if (!(Options & coWrite) || !FMask) return blocks.Recompute();
  const TFootprint fp = FootprintFor(ScaleFactor, Rotate, TransformMaskOptions, FMask->Reflect,
                                     FStand.MaskRows, FStand.MaskColumns);
  const bool sameReach = hadReach && lastRows == FStand.MaskRows && lastColumns == FStand.MaskColumns &&
                         SameBits(last.Scale, fp.Scale) && SameBits(last.Sin, fp.Sin) &&
                         SameBits(last.Cos, fp.Cos);
  const TXCellRect reach =
      sameReach ? FStand.Reach : ReachOfNewFootprint(FStand.MaskRows, FStand.MaskColumns, fp);
  const TXCellRect w = WindowAround(reach, row, column, FStand.MaskRows, FStand.MaskColumns,
                                    FWorld->Height(), FWorld->Width());
  FStand.Footprint = fp;
  FStand.Reach = reach;
  FStand.Window = w;
  FStand.GridRows = FWorld->Height();
  FStand.GridColumns = FWorld->Width();
  const int32_t width = FWorld->Width();
  // Without count pyramids there is nothing to update (the list's write is counted by the entry's
  // own addition).
  const bool updateTrees = FWorld->UpdateQuadTrees && FWorld->QuadTreeCount() > 0;
  // Room for every cell of the window at once rather than growing cell by cell.
  if (w.RowFrom <= w.RowTo && w.ColumnFrom <= w.ColumnTo)
    FStand.Registered.reserve(size_t(w.RowTo - w.RowFrom + 1) * size_t(w.ColumnTo - w.ColumnFrom + 1));
  const TFootprintRow::TShape shape(fp);
  for (int32_t r = w.RowFrom; r <= w.RowTo; ++r) {
    const TFootprintRow mapping(shape, r - row);
    int32_t from = w.ColumnFrom, to = w.ColumnTo;
    if (!mapping.NarrowToFrame(from, to, column, FStand.MaskRows, FStand.MaskColumns)) continue;
    TXCell* cells = FWorld->GetCell(r, 0);
    for (int32_t c = from; c <= to; ++c) {
      int32_t mr, mc;
      mapping.MaskCell(c - column, mr, mc);
      TXCell& cell = cells[c];
      if (FMask->GetItem(mr, mc) != 0) {
        if (updateTrees) FWorld->UpdateQuadTreesForInterface(r, c, this, true);
        FWorld->AddCellInterface(cell, this);
        FStand.Registered.push_back(r * width + c);
        if (cell.Code != 1) blocks.Mark(r, c);
      } else if (mr >= 0 && mr <= FStand.MaskRows && mc >= 0 && mc <= FStand.MaskColumns &&
                 NullPriority > 0 && cell.Code == 0) {
        if (updateTrees) FWorld->UpdateQuadTreesForCode(r, c, NullPriority);
        cell.Code = NullPriority;
        blocks.Mark(r, c);
      }
    }
  }
  SetStanding(true);
  NoteRegistrationWrites();
  blocks.Recompute();
}

void TXCollisionInterface::NoteRegistrationWrites() {
  FStand.ListWrites = FWorld->InterfaceListWrites();
  FStand.WrittenMask = FMask;
  FStand.MaskWrites = FMask ? FMask->Writes() : 0;
}

void TXCollisionInterface::Unstand() {
  if (!FStanding || !FWorld) return;
  TXWorld::TWriteLock lock(*FWorld);
  TBlockMarks blocks(*FWorld);
  Withdraw(blocks);
  blocks.Recompute();
}

void TXCollisionInterface::Withdraw(TBlockMarks& blocks) {
  const int32_t width = FWorld->Width();
  // Without count pyramids there is nothing to update (the grid lock is held already).
  const bool updateTrees = FWorld->UpdateQuadTrees && FWorld->QuadTreeCount() > 0;
  // The registration is removed exactly from the cells where it was made, whatever happened to
  // the mask since. The cells' lines are fetched ahead: each cell's list is reached through two
  // loads that depend on each other.
  const auto& registered = FStand.Registered;
  const size_t count = registered.size();
  constexpr size_t cSlotAhead = 12, cListAhead = cReleaseListsAhead, cEntriesAhead = 4;
  for (size_t i = 0; i < std::min(count, cSlotAhead); ++i) FWorld->PrefetchCellSlot(size_t(uint32_t(registered[i])));
  for (size_t i = 0; i < count; ++i) {
    if (i + cSlotAhead < count) FWorld->PrefetchCellSlot(size_t(uint32_t(registered[i + cSlotAhead])));
    if (i + cListAhead < count) FWorld->PrefetchCellList(size_t(uint32_t(registered[i + cListAhead])));
    if (i + cEntriesAhead < count) FWorld->PrefetchCellEntries(size_t(uint32_t(registered[i + cEntriesAhead])));
    const int32_t index = registered[i];
    const int32_t r = index / width, c = index % width;
    TXCell* cell = FWorld->GetCell(r, c);
    if (!cell) continue;
    if (!FWorld->RemoveCellInterface(*cell, this)) continue;
    if (updateTrees) FWorld->UpdateQuadTreesForInterface(r, c, this, false);
  }
  const TFootprint& fp = FStand.Footprint;
  const TXCellRect w = WithdrawalWindow();
  if (FStand.NullPriority >= 1 && (FStand.Options & coWrite)) {
    const TFootprintRow::TShape shape(fp);
    for (int32_t r = w.RowFrom; r <= w.RowTo; ++r) {
      const TFootprintRow mapping(shape, r - FStand.Row);
      int32_t from = w.ColumnFrom, to = w.ColumnTo;
      if (!mapping.NarrowToFrame(from, to, FStand.Column, FStand.MaskRows, FStand.MaskColumns)) continue;
      TXCell* cells = FWorld->GetCell(r, 0);
      for (int32_t c = from; c <= to; ++c) {
        int32_t mr, mc;
        mapping.MaskCell(c - FStand.Column, mr, mc);
        TXCell& cell = cells[c];
        if (mr >= 0 && mr <= FStand.MaskRows && mc >= 0 && mc <= FStand.MaskColumns &&
            cell.Code == FStand.NullPriority) {
          if (updateTrees) FWorld->UpdateQuadTreesForCode(r, c, 0);
          cell.Code = 0;
        }
      }
    }
  }
  blocks.Defer(w);
  FStand.Registered.clear();
  SetStanding(false);
}

TXCellRect TXCollisionInterface::WithdrawalWindow() const {
  // The window of the registration, unless the grid changed size since.
  return FStand.GridRows == FWorld->Height() && FStand.GridColumns == FWorld->Width()
             ? FStand.Window
             : WindowAround(FStand.Reach, FStand.Row, FStand.Column, FStand.MaskRows, FStand.MaskColumns,
                            FWorld->Height(), FWorld->Width());
}

bool TXCollisionInterface::FindUncollidedPosition(const TAffineVector& point, TAffineVector& result,
                                                  int32_t radius) const {
  result = point;
  if (!FWorld) return false;
  const TXCellPoint cell = FWorld->WorldToCell(point);
  const int32_t column = cell.X, row = cell.Y;
  if (IsCellFree(column, row)) return true;
  if (radius < 1)
    radius = std::max({column, FWorld->Width() - column, row, FWorld->Height() - row});
  for (int32_t r = 1; r <= radius - 1; ++r) {
    int32_t best = INT32_MAX;
    TXCellPoint found{};
    for (int32_t t = -r; t <= r; ++t) {
      const TXCellPoint candidates[4] = {
          {column - r, row + t}, {column + r, row + t}, {column + t, row - r}, {column + t, row + r}};
      for (const TXCellPoint& p : candidates)
        if (std::abs(t) < best && IsCellFree(p.X, p.Y)) {
          best = std::abs(t);
          found = p;
        }
    }
    if (best != INT32_MAX) {
      result = FWorld->CellToWorld(found.Y, found.X);
      return true;
    }
  }
  return false;
}

// ---- Line walks ------------------------------------------------------------------------------------

namespace {

double PlanarDistance2(const TAffineVector& a, const TAffineVector& b) {
  const double dx = double(a.X) - b.X, dz = double(a.Z) - b.Z;
  return dx * dx + dz * dz;
}

bool NearCellBorder(double x) {
  const double t = 2.0 * x;
  return std::fabs(t - std::nearbyint(t)) <= 1e-6;
}

}  // namespace

// mode 0: stop at the first failing cell (CheckLine); 1: cross the obstacle (TraceDirection);
// 2: stop right after the failing cell's exit (TraceDirectionLoose).
template <typename TTest>
int32_t TXCollisionInterface::WalkLine(const TAffineVector& start, const TAffineVector& dir,
                                       float length, TTest&& test, int32_t mode,
                                       TAffineVector& nearPoint, TAffineVector& farPoint) const {
  const double sx = dir.X >= 0 ? 1.0 : -1.0, sz = dir.Z >= 0 ? 1.0 : -1.0;
  const double ex = double(start.X) + double(dir.X) * length, ez = double(start.Z) + double(dir.Z) * length;
  const double length2 = double(length) * double(length);
  double px = start.X, pz = start.Z;
  TAffineVector lastExit{start.X, 0.0f, start.Z};
  bool inObstacle = false;
  nearPoint = lastExit;
  farPoint = lastExit;
  const int32_t limit = 4 * (FWorld->Width() + FWorld->Height()) + 16;
  for (int32_t round = 0; round < limit; ++round) {
    if (NearCellBorder(px)) px += 0.05 * sx;
    if (NearCellBorder(pz)) pz += 0.05 * sz;
    const TXCellPoint cell = FWorld->WorldToCell({float(px), 0.0f, float(pz)});
    if (!FWorld->Contains(cell.Y, cell.X)) {
      if (!inObstacle) nearPoint = lastExit;
      farPoint = lastExit;
      return inObstacle ? 2 : 1;
    }
    const bool passes = test(cell.X, cell.Y);
    if (!passes && mode == 0) {
      nearPoint = lastExit;
      return 2;
    }
    if (passes && inObstacle) {
      farPoint = lastExit;
      return 2;
    }
    if (!passes && !inObstacle && mode == 1) {
      inObstacle = true;
      nearPoint = lastExit;
    }
    double cx, cz, half;
    if (BlockObstructed(cell.Y, cell.X)) {
      const TAffineVector c = FWorld->CellToWorld(cell.Y, cell.X);
      cx = c.X;
      cz = c.Z;
      half = 0.25;
    } else {
      const int32_t n = TXWorld::BlockSize;
      const TAffineVector c = FWorld->CellToWorld(cell.Y / n * n + 8, cell.X / n * n + 8);
      cx = double(c.X) - 0.25;
      cz = double(c.Z) - 0.25;
      half = 4.0;
    }
    double t = INFINITY;
    if (std::fabs(dir.X) > 1e-10) t = std::min(t, (cx + half * sx - start.X) / dir.X);
    if (std::fabs(dir.Z) > 1e-10) t = std::min(t, (cz + half * sz - start.Z) / dir.Z);
    if (!std::isfinite(t)) t = length;
    const TAffineVector exit{float(start.X + dir.X * t), 0.0f, float(start.Z + dir.Z * t)};
    if (!passes && mode == 2) {
      nearPoint = lastExit;
      farPoint = exit;
      return 2;
    }
    if (PlanarDistance2(exit, start) >= length2) {
      const TAffineVector end{float(ex), 0.0f, float(ez)};
      if (inObstacle) {
        farPoint = end;
        return 2;
      }
      nearPoint = farPoint = end;
      return 0;
    }
    lastExit = exit;
    px = double(exit.X) + 0.05 * dir.X;
    pz = double(exit.Z) + 0.05 * dir.Z;
  }
  nearPoint = farPoint = lastExit;
  return inObstacle ? 2 : 1;
}

int32_t TXCollisionInterface::CheckLine(const TAffineVector& start, const TAffineVector& end,
                                        TAffineVector& last) const {
  last = start;
  if (!FWorld) return 1;
  const double dx = double(end.X) - start.X, dz = double(end.Z) - start.Z;
  const double length = std::sqrt(dx * dx + dz * dz);
  if (length < 1e-6) {
    const TXCellPoint c = FWorld->WorldToCell(start);
    if (!FWorld->Contains(c.Y, c.X)) return 1;
    return TestMaskAtCell(c.X, c.Y) ? 0 : 2;
  }
  const TAffineVector dir{float(dx / length), 0.0f, float(dz / length)};
  TAffineVector nearPoint, farPoint;
  const int32_t result = WalkLine(start, dir, float(length),
                                  [this](int32_t c, int32_t r) { return TestMaskAtCell(c, r); }, 0,
                                  nearPoint, farPoint);
  last = result == 0 ? TAffineVector{end.X, 0.0f, end.Z} : nearPoint;
  return result;
}

int32_t TXCollisionInterface::TraceDirection(const TAffineVector& start, const TAffineVector& direction,
                                             float distance, TAffineVector& nearPoint,
                                             TAffineVector& farPoint) const {
  nearPoint = farPoint = start;
  if (!FWorld) return 1;
  return WalkLine(start, direction, distance,
                  [this](int32_t c, int32_t r) { return TestMaskAtCell(c, r); }, 1, nearPoint, farPoint);
}

int32_t TXCollisionInterface::TraceDirectionLoose(const TAffineVector& start,
                                                  const TAffineVector& direction, float distance,
                                                  TAffineVector& nearPoint, TAffineVector& farPoint) const {
  nearPoint = farPoint = start;
  if (!FWorld) return 1;
  auto loose = [this](int32_t c, int32_t r) {
    return IsCellFree(c, r) ||
           ((IsCellFree(c - 1, r) || IsCellFree(c + 1, r)) && (IsCellFree(c, r - 1) || IsCellFree(c, r + 1)));
  };
  return WalkLine(start, direction, distance, loose, 2, nearPoint, farPoint);
}

bool TXCollisionInterface::TraceLineQuadTree(int32_t quadTree, const TAffineVector& start,
                                             const TAffineVector& end) {
  TAffineVector n, f;
  return TraceLineQuadTreeExt(quadTree, start, end, false, n, f);
}

bool TXCollisionInterface::TraceLineQuadTreeExt(int32_t quadTree, const TAffineVector& start,
                                                const TAffineVector& end, bool ext,
                                                TAffineVector& nearPoint, TAffineVector& farPoint) {
  if (!FWorld || quadTree < 0 || quadTree >= FWorld->QuadTreeCount()) return false;
  TXWorld::TWriteLock lock(*FWorld);
  const TXQuadTree& tree = FWorld->QuadTree(quadTree);
  struct TPriorityScope {
    TXCollisionInterface& I;
    int32_t Saved;
    ~TPriorityScope() { I.SetPriority(Saved); }
  } scope{*this, FPriority};
  SetPriority(tree.Priority);
  nearPoint = start;
  farPoint = end;
  const double halfW = FWorld->Width() / 2.0, halfH = FWorld->Height() / 2.0;
  const double u0 = 2.0 * start.X + halfW, v0 = 2.0 * start.Z + halfH;
  const double u1 = 2.0 * end.X + halfW, v1 = 2.0 * end.Z + halfH;
  const double du = u1 - u0, dv = v1 - v0;
  auto startIndex = [](double x, double d) {
    const double r = std::nearbyint(x);
    if (std::fabs(x - r) < 1e-5) return int32_t(r) - (d < 0 ? 1 : 0);
    return int32_t(std::floor(x));
  };
  auto endIndex = [](double x, double d) {
    const double r = std::nearbyint(x);
    if (std::fabs(x - r) < 1e-5) return int32_t(r) - (d > 0 ? 1 : 0);
    return int32_t(std::floor(x));
  };
  int32_t c = startIndex(u0, du), r = startIndex(v0, dv);
  const int32_t ce = endIndex(u1, du), re = endIndex(v1, dv);
  if (c == ce && r == re) return IsCellFree(c, r);
  if (!ext && (!IsCellFree(c, r) || !IsCellFree(ce, re))) return false;
  const double segment = std::sqrt(du * du + dv * dv);
  // A point at parameter t (0 start, 1 end), shifted by `shift` world units along the segment and
  // clamped to it.
  auto pointAt = [&](double t, double shift) {
    double s = std::clamp(t + shift * 2.0 / segment, 0.0, 1.0);
    const double u = u0 + du * s, v = v0 + dv * s;
    if ((std::fabs(u - std::nearbyint(u)) < 1e-12 || std::fabs(v - std::nearbyint(v)) < 1e-12) &&
        shift != 0)
      s = std::clamp(t + (s - t) * 0.25, 0.0, 1.0);
    return TAffineVector{float(start.X + (end.X - start.X) * s), 0.0f,
                         float(start.Z + (end.Z - start.Z) * s)};
  };
  const int32_t levels = int32_t(tree.Levels.size());
  auto emptyAt = [&](int32_t k) {
    if (k == 0) return IsCellFree(c, r);
    if (!FWorld->Contains(r, c)) return false;
    return tree.Levels[size_t(k - 1)].At(r >> k, c >> k) == 0;
  };
  auto fullAt = [&](int32_t k) {
    if (k == 0) return !IsCellFree(c, r);
    if (!FWorld->Contains(r, c)) return false;
    const int64_t side = int64_t(1) << k;
    return tree.Levels[size_t(k - 1)].At(r >> k, c >> k) == side * side;
  };
  bool result = true, obstacle = false;
  double t = 0.0;
  const int32_t limit = 4 * (FWorld->Width() + FWorld->Height()) + 16;
  for (int32_t round = 0; round < limit; ++round) {
    int32_t k = 0;
    if (!obstacle) {
      if (!emptyAt(0)) {
        if (!ext) return false;
        nearPoint = pointAt(t, -0.001);
        obstacle = true;
        result = false;
      }
    } else if (!fullAt(0)) {
      farPoint = pointAt(t, 0.001);
      return false;
    }
    while (k < levels && (obstacle ? fullAt(k + 1) : emptyAt(k + 1))) ++k;
    const int32_t side = 1 << k;
    const int32_t c0 = (c >> k) << k, r0 = (r >> k) << k;
    if (ce >= c0 && ce < c0 + side && re >= r0 && re < r0 + side) return result;
    // Leave the square through its far x border when that crossing lies within its z extent.
    const double xb = du > 0 ? c0 + side : c0, zb = dv > 0 ? r0 + side : r0;
    double tx = std::fabs(du) > 1e-12 ? (xb - u0) / du : INFINITY;
    double tz = std::fabs(dv) > 1e-12 ? (zb - v0) / dv : INFINITY;
    bool crossX = tx <= tz;
    const double tn = crossX ? tx : tz;
    if (!std::isfinite(tn) || tn < t - 1e-12) return result;
    t = tn;
    double u = u0 + du * t, v = v0 + dv * t;
    if (std::fabs(u - std::nearbyint(u)) < 1e-5) u = std::nearbyint(u);
    if (std::fabs(v - std::nearbyint(v)) < 1e-5) v = std::nearbyint(v);
    if (crossX) {
      c = du > 0 ? int32_t(xb) : int32_t(xb) - 1;
      r = (v == std::floor(v) && dv < 0) ? int32_t(v) - 1 : int32_t(std::floor(v));
    } else {
      r = dv > 0 ? int32_t(zb) : int32_t(zb) - 1;
      c = (u == std::floor(u) && du < 0) ? int32_t(u) - 1 : int32_t(std::floor(u));
    }
  }
  return result;
}

}  // namespace kvr

