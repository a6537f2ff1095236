#pragma once
// Collision masks (an object's byte footprint on the world grid) and collision interfaces (an
// object's presence in the grid: mask, priority, turn, scale and test options).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlSmallBlocks.h"
#include "models/XOverAlignedNew.h"
#include "world/grid/XWorld.h"
#include "world/grid/XWriteCount.h"

namespace kvr {

class TStream;
class TXPath;
class TXPathClient;

class TXCollisionMask {
 public:
  using TChangeEvent = std::function<void(TXCollisionMask*)>;

  TXCollisionMask(int32_t rows, int32_t columns);

  void Assign(const TXCollisionMask* source);
  uint8_t GetItem(int32_t row, int32_t column) const {
    return (row >= 0 && column >= 0 && row < FHeight && column < FWidth)
               ? FItems[size_t(row) * FWidth + column]
               : 0;
  }
  // Positions outside the mask are ignored.
  void SetItem(int32_t row, int32_t column, uint8_t value);
  void Clear();
  void Reset();
  void SetSize(int32_t rows, int32_t columns);
  void SetWidth(int32_t columns) { SetSize(FHeight, columns); }
  void SetHeight(int32_t rows) { SetSize(rows, FWidth); }
  // Takes the size and the cells of the source (not its reflect flag nor its change handler),
  // notifying as SetSize and SetItem cell by cell would: without a change handler, in one copy.
  void CopyItems(const TXCollisionMask& source);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool HasItems() const { return !FItems.empty(); }
  bool Reflect = true;
  void SetOnChange(TChangeEvent handler) { FOnChange = std::move(handler); }
  const TChangeEvent& OnChange() const { return FOnChange; }
  // Changes with every change of the size or the cells (not of Reflect); see TXWriteCount.
  uint64_t Writes() const { return FWrites.Value(); }

  // Binary form: rows, columns (int32), the bytes row by row, the reflect byte. A count that is
  // negative, holds more than 4096 x 4096 bytes or goes beyond the bytes left raises EReadError and leaves the mask unchanged.
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;

  bool operator==(const TXCollisionMask& other) const {
    return FWidth == other.FWidth && FHeight == other.FHeight && Reflect == other.Reflect &&
           FItems == other.FItems;
  }

 private:
  // Every change of the size or the cells ends here.
  void Notify() {
    FWrites.Bump();
    if (FOnChange) FOnChange(this);
  }
  // Every object's mask property copies its class's mask: the cells of a small mask take a small
  // recycled block.
  std::vector<uint8_t, TSmallBlockAllocator<uint8_t>> FItems;
  int32_t FWidth = 0, FHeight = 0;
  TChangeEvent FOnChange;
  TXWriteCount FWrites;
};

enum TXCollisionTransformMaskOption : uint8_t { tmoScale = 1, tmoRotate = 2, tmoIntervalRotate = 4 };
enum TXCollisionLayerOption : uint8_t { cloTerrain = 1, cloWater = 2, cloSky = 4 };
enum TXCollisionOption : uint8_t { coTest = 1, coWrite = 2 };
enum TXCollisionTestTypeOption : uint8_t {
  cttoNone, cttoPriority, cttoClassificationUnit, cttoBaseNameUnit
};
enum TXCollisionTestPriorityOption : uint8_t {
  ctpoNever, ctpoAlways, ctpoLess, ctpoLequal, ctpoEqual, ctpoGequal, ctpoGreater, ctpoNotEqual
};
enum TXCollisionTestUnitOption : uint8_t {
  ctuoAlways, ctuoNever, ctuoAlwaysWithList, ctuoNeverWithList
};

// Whether priority p passes against value v under the option. ctpoAlways always passes; ctpoNever
// never does.
inline bool PriorityPasses(uint8_t option, int32_t p, int32_t v) {
  switch (option) {
    case ctpoAlways: return true;
    case ctpoLess: return p < v;
    case ctpoLequal: return p <= v;
    case ctpoEqual: return p == v;
    case ctpoGequal: return p >= v;
    case ctpoGreater: return p > v;
    case ctpoNotEqual: return p != v;
    default: return false;  // ctpoNever and unknown values
  }
}

// A cell window, bounds included.
struct TXCellRect {
  int32_t RowFrom = 0, RowTo = -1, ColumnFrom = 0, ColumnTo = -1;
};

class TXCollisionInterface {
 public:
  // Most game objects have their own; a map load makes and frees thousands.
  KVR_RECYCLED_NEW
  TXCollisionInterface();
  ~TXCollisionInterface();
  TXCollisionInterface(const TXCollisionInterface&) = delete;
  TXCollisionInterface& operator=(const TXCollisionInterface&) = delete;

  void Reset();
  void Assign(const TXCollisionInterface* source);
  // A copy for the path worker: the same fields, its own copy of the mask, bound to the world with
  // the worker's search records, and counting as `original` in the grid (its own registration is
  // skipped by the cell tests).
  std::unique_ptr<TXCollisionInterface> MakeWorkerCopy() const;

  TXWorld* World() const { return FWorld; }
  void SetWorld(TXWorld* world);
  TXCollisionMask* Mask() const { return FMask; }
  void SetMask(TXCollisionMask* mask);
  // The interface's path finder, made on first use: most interfaces (a map's buildings, trees and
  // decorations) never look for a path, and a map load makes thousands of them.
  TXPath& Path() { return FPath ? *FPath : MakePath(); }
  TXPathClient* GameObject = nullptr;

  int32_t Priority() const { return FPriority; }
  // Takes the grid lock while standing: the worker reads the priorities of standing interfaces.
  void SetPriority(int32_t priority);
  int32_t NullPriority = 0;
  int32_t Rotate = 0;
  float ScaleFactor = 1.0f;
  uint8_t TransformMaskOptions = 0;
  uint8_t LayerOptions = 0;
  uint8_t Options = 0;
  uint8_t TestTypeOption = cttoNone;
  uint8_t TestPriorityOption = ctpoLequal;
  uint8_t TestUnitOption = ctuoAlways;
  bool Standing() const { return FStanding; }
  // The interface this one stands for in the grid (itself, or the original of a worker copy).
  const TXCollisionInterface* Identity() const { return FIdentity; }

  bool HasFootprint() const;
  // In the header: the line probes test a cell for every sample.
  bool IsCellFree(int32_t column, int32_t row) const {
    const TXCell* cell = FWorld ? FWorld->GetCell(row, column) : nullptr;
    return cell && PassesCell(*cell);
  }
  bool IsPointFree(const TAffineVector& point) const;
  bool TestMaskAtCell(int32_t column, int32_t row) const;

  // TestMaskAtCell with the interface's options and footprint worked out once, for a run of tests
  // while the interface does not change (a search). Its answers are TestMaskAtCell's.
  class TCellTest {
   public:
    TCellTest() = default;
    explicit TCellTest(const TXCollisionInterface& intf);
    bool operator()(int32_t column, int32_t row) const {
      if (FKind != kOneCell) return Test(column, row);
      const TXWorld& world = *FInterface->FWorld;
      return world.Contains(row, column) && FInterface->PassesCell(*world.GetCell(row, column));
    }

   private:
    bool Test(int32_t column, int32_t row) const;
    enum TKind : uint8_t { kPass, kFail, kInGrid, kOneCell, kCells, kGeneric };
    const TXCollisionInterface* FInterface = nullptr;
    TKind FKind = kFail;
    std::vector<TXCellPoint> FCells;  // (column, row) offsets of the mask's set items
  };
  // IsCellFree with the interface's comparison worked out once, for a run of tests while the
  // interface does not change (a line probe). Its answers are IsCellFree's.
  class TFreeCellTest {
   public:
    explicit TFreeCellTest(const TXCollisionInterface& intf);
    // Whether every cell of a block without the world's block flag passes: such cells hold code 1,
    // or a code below 1 with nothing standing on them.
    bool PassesUnobstructedBlocks() const { return FPassesUnobstructed; }
    bool operator()(int32_t column, int32_t row) const {
      const TXCell* cell = FWorld ? FWorld->GetCell(row, column) : nullptr;
      return cell && (*this)(*cell);
    }
    // The test of a cell of the interface's world.
    bool operator()(const TXCell& cell) const {
      if (FShared) return FInterface->PassesCellShared(cell);
      const int32_t code = cell.Code;
      if (code == 1) return true;
      if ((uint32_t(code) - FLow <= FSpan) == FInvert) return false;
      return cell.Standing == 0 || FInterface->PassesStanding(cell);
    }

   private:
    const TXCollisionInterface* FInterface;
    const TXWorld* FWorld;
    // The codes that pass: [FLow, FLow + FSpan] (in unsigned arithmetic), or all others when
    // FInvert is set.
    uint32_t FLow = 0, FSpan = 0;
    bool FInvert = false, FShared = false, FPassesUnobstructed = false;
  };
  void Stand(int32_t column, int32_t row);
  void Unstand();
  // The cells that releasing the registration visits first: at stage 0 their slots, at stage 1
  // their interface lists (Withdraw fetches the later cells itself). Reads the list of registered
  // cells. Changes nothing but the caches.
  void PrefetchReleaseCells(int32_t AStage) const;

  bool FindUncollidedPosition(const TAffineVector& point, TAffineVector& result, int32_t radius) const;
  int32_t CheckLine(const TAffineVector& start, const TAffineVector& end, TAffineVector& last) const;
  int32_t TraceDirection(const TAffineVector& start, const TAffineVector& direction, float distance,
                         TAffineVector& nearPoint, TAffineVector& farPoint) const;
  int32_t TraceDirectionLoose(const TAffineVector& start, const TAffineVector& direction,
                              float distance, TAffineVector& nearPoint, TAffineVector& farPoint) const;
  bool TraceLineQuadTreeExt(int32_t quadTree, const TAffineVector& start, const TAffineVector& end,
                            bool ext, TAffineVector& nearPoint, TAffineVector& farPoint);
  bool TraceLineQuadTree(int32_t quadTree, const TAffineVector& start, const TAffineVector& end);

  // Binary form of 23 bytes. A short form raises EReadError and leaves the interface unchanged.
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;
  // Passes over one binary form as LoadFromStream reads it (the same bytes taken, the same
  // EReadError for a short form) without an interface to read it into.
  static void SkipRecord(TStream& stream);

  // The footprint mapping and window for a state (exposed for the world's mask stamping).
  struct TFootprint {
    double Scale = 1.0, Sin = 1.0, Cos = 0.0;
    int32_t HalfRows = 0, HalfColumns = 0;
    bool Reflect = true;
    void MaskCell(int32_t dRow, int32_t dColumn, int32_t& maskRow, int32_t& maskColumn) const;
  };
  static void SinCosDegrees(double degrees, double& s, double& c);
  // The cell window a footprint reaches around its origin cell, before clipping to the grid.
  static TXCellRect FootprintReach(int32_t maskRows, int32_t maskColumns, double scale,
                                   double thetaSin, double thetaCos);
  static TXCellRect FootprintWindow(int32_t row0, int32_t column0, int32_t maskRows,
                                    int32_t maskColumns, double scale, double thetaSin,
                                    double thetaCos, int32_t gridRows, int32_t gridColumns);

 private:
  struct TStandState {
    int32_t Column = 0, Row = 0;
    float Scale = 1.0f;
    int32_t Rotate = 0;
    uint8_t TransformMaskOptions = 0, LayerOptions = 0, Options = 0, TestTypeOption = 0,
            TestPriorityOption = 0, TestUnitOption = 0;
    int32_t NullPriority = 0;
    int32_t MaskRows = 0, MaskColumns = 0;
    bool Reflect = true;
    std::vector<int32_t, TSmallBlockAllocator<int32_t>> Registered;  // cell indexes where the interface was appended
    // Worked out when the interface registers: the mapping, the footprint's reach around its cell
    // and the window on a grid of GridRows x GridColumns cells.
    TFootprint Footprint;
    TXCellRect Reach, Window;
    int32_t GridRows = -1, GridColumns = -1;
    // The world's list write count and the mask's write count when the registration was made or
    // last confirmed (0: none noted), with the mask they were read from.
    uint64_t ListWrites = 0, MaskWrites = 0;
    const TXCollisionMask* WrittenMask = nullptr;
    // The world whose count of standing interfaces holds this one while it stands.
    TXWorld* CountedIn = nullptr;
  };
  class TBlockMarks;
  // Removes the registration and clears the null-priority codes; the blocks of the window are left
  // to `blocks` to recompute.
  void Withdraw(TBlockMarks& blocks);
  // The cells whose block flags the withdrawal of the registration recomputes.
  TXCellRect WithdrawalWindow() const;
  // The world's count of standing interfaces follows FStanding.
  void SetStanding(bool standing);
  // Freed within the world's TReleaseAll: leaves as Withdraw would, its entries left for the
  // scope's end to take out. False (nothing done) when the registration has null-priority codes
  // to give back or stands in another world's count.
  bool LeaveWithTheGrid();
  // True when the interface stands at the cell exactly as standing there again would leave it
  // (the same footprint, mask cells and parameters, and each of its entries the newest of its
  // cell): standing again is then no change at all.
  bool StandsAlreadyAt(int32_t column, int32_t row) const;
  // Notes the write counts of the world's lists and of the mask, for a registration just made or
  // confirmed by StandsAlreadyAt.
  void NoteRegistrationWrites();
  static TXCellRect WindowAround(const TXCellRect& reach, int32_t row0, int32_t column0,
                                 int32_t maskRows, int32_t maskColumns, int32_t gridRows,
                                 int32_t gridColumns);
  static TFootprint FootprintFor(float scale, int32_t rotate, uint8_t transformOptions, bool reflect,
                                 int32_t maskRows, int32_t maskColumns);
  bool PassesCell(const TXCell& cell) const {
    if (FShared) return PassesCellShared(cell);
    if (cell.Code == 1) return true;
    if (!PriorityPasses(TestPriorityOption, FPriority, cell.Code)) return false;
    return cell.Standing == 0 || PassesStanding(cell);
  }
  bool PassesCellShared(const TXCell& cell) const;
  // Whether another interface standing on the cell stops this one.
  bool PassesStanding(const TXCell& cell) const;
  bool BlockObstructed(int32_t row, int32_t column) const;
  template <typename TTest>
  int32_t WalkLine(const TAffineVector& start, const TAffineVector& dir, float length,
                   TTest&& test, int32_t mode, TAffineVector& nearPoint, TAffineVector& farPoint) const;

  TXWorld* FWorld = nullptr;
  TXCollisionMask* FMask = nullptr;
  std::unique_ptr<TXCollisionMask> FOwnMask;  // worker copies only
  // Makes the path finder, bound to the world's search records: the worker's for a worker copy,
  // else the main thread's.
  TXPath& MakePath();

  std::unique_ptr<TXPath> FPath;  // nil until first used
  int32_t FPriority = 0;
  bool FStanding = false;
  const TXCollisionInterface* FIdentity = this;
  // A worker copy reads the grid while the main thread changes it (see XWorld.h).
  bool FShared = false;
  TStandState FStand;
};

}  // namespace kvr
