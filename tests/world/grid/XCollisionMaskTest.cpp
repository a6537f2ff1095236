#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "XGridFixtures.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "world/grid/XCollisionMask.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// ---- Masks -----------------------------------------------------------------------------------------

TEST(CollisionMask, ChangesNotifyOnlyWhenSomethingChanges) {
  TXCollisionMask mask(2, 2);
  int32_t notes = 0;
  mask.SetOnChange([&](TXCollisionMask*) { ++notes; });
  mask.SetSize(2, 2);
  EXPECT_EQ(notes, 0);
  mask.SetItem(0, 1, 1);
  mask.SetItem(0, 1, 1);
  mask.SetItem(5, 5, 1);  // outside: ignored
  EXPECT_EQ(notes, 1);
  mask.SetItem(1, 0, 1);
  mask.SetSize(3, 3);
  mask.SetSize(3, 3);
  EXPECT_EQ(notes, 3);
  EXPECT_EQ(mask.GetItem(0, 1), 1);
  EXPECT_EQ(mask.GetItem(1, 0), 1);
  EXPECT_EQ(mask.GetItem(2, 2), 0);
  EXPECT_EQ(mask.GetItem(-1, 0), 0);
  TXCollisionMask empty(0, 0);
  int32_t emptyNotes = 0;
  empty.SetOnChange([&](TXCollisionMask*) { ++emptyNotes; });
  empty.Clear();
  EXPECT_EQ(emptyNotes, 1);
  const TXCollisionMask before = mask;
  mask.Assign(nullptr);
  EXPECT_TRUE(mask == before);
}

// Each writer of a mask moves its write count exactly when it changes the size or the cells, and
// a copied mask's cells come out as the cell-by-cell copy leaves them, with as many notices.
TEST(CollisionMask, TheWriteCountMovesWithEveryChangeOfTheSizeOrTheCells) {
  auto source = [] {
    TXCollisionMask m(2, 3);
    m.SetItem(0, 1, 1);
    m.SetItem(1, 2, 1);
    m.Reflect = false;
    return m;
  };
  struct TCase {
    const char* Name;
    void (*Write)(TXCollisionMask& AMask, const TXCollisionMask& ASource);
    bool Moves;
    // A mask copied over takes the source's (empty) handler in place of its own.
    bool KeepsTheHandler = true;
  };
  const TCase cases[] = {
      {"a cell set", [](TXCollisionMask& m, const auto&) { m.SetItem(0, 0, 1); }, true},
      {"a cell set to what it holds", [](TXCollisionMask& m, const auto&) { m.SetItem(0, 1, 1); }, false},
      {"a cell outside", [](TXCollisionMask& m, const auto&) { m.SetItem(7, 0, 1); }, false},
      {"the size", [](TXCollisionMask& m, const auto&) { m.SetSize(3, 3); }, true},
      {"the same size", [](TXCollisionMask& m, const auto&) { m.SetSize(2, 3); }, false},
      {"cleared", [](TXCollisionMask& m, const auto&) { m.Clear(); }, true},
      {"reset", [](TXCollisionMask& m, const auto&) { m.Reset(); }, true},
      {"the reflect flag", [](TXCollisionMask& m, const auto&) { m.Reflect = !m.Reflect; }, false},
      {"assigned", [](TXCollisionMask& m, const TXCollisionMask& s) { m.Assign(&s); }, true},
      {"cells copied", [](TXCollisionMask& m, const TXCollisionMask& s) { m.CopyItems(s); }, true},
      {"equal cells copied", [](TXCollisionMask& m, const auto&) { m.CopyItems(TXCollisionMask(m)); }, false},
      {"copied over", [](TXCollisionMask& m, const TXCollisionMask& s) { m = s; }, true, false},
      {"read", [](TXCollisionMask& m, const TXCollisionMask& s) {
         TMemoryStream stream;
         s.SaveToStream(&stream);
         stream.SetPosition(0);
         m.LoadFromStream(&stream);
       }, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    for (const bool handler : {false, true}) {
      SCOPED_TRACE(handler ? "with a change handler" : "without a change handler");
      TXCollisionMask mask(2, 3);
      mask.SetItem(0, 1, 1);
      int32_t notes = 0;
      if (handler) mask.SetOnChange([&](TXCollisionMask*) { ++notes; });
      const TXCollisionMask from = source();
      const uint64_t before = mask.Writes();
      k.Write(mask, from);
      EXPECT_EQ(mask.Writes() != before, k.Moves);
      if (handler) {
        EXPECT_EQ(notes > 0, k.Moves && k.KeepsTheHandler);
      }
    }
  }
  // A copy is a mask of its own: its count is none the source has had or will have.
  TXCollisionMask a = source();
  const TXCollisionMask b(a);
  EXPECT_NE(a.Writes(), b.Writes());
  for (int32_t i = 0; i < 4; ++i) a.SetItem(0, 0, uint8_t(i % 2 + 1));
  EXPECT_NE(a.Writes(), b.Writes());
  EXPECT_NE(a.Writes(), 0u);

  // The copy in one piece and the copy cell by cell, into masks of other sizes and cells.
  const TXCollisionMask from = source();
  for (const auto& [rows, columns] : {std::pair{0, 0}, std::pair{2, 3}, std::pair{3, 1}, std::pair{4, 4}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
    TXCollisionMask bulk(rows, columns), cellwise(rows, columns);
    for (TXCollisionMask* m : {&bulk, &cellwise}) m->SetItem(0, 0, 1);
    int32_t bulkNotes = 0, cellNotes = 0;
    cellwise.SetOnChange([&](TXCollisionMask*) { ++cellNotes; });
    bulk.CopyItems(from);
    cellwise.CopyItems(from);
    EXPECT_EQ(bulk.Height(), 2);
    EXPECT_EQ(bulk.Width(), 3);
    for (int32_t r = -1; r <= 4; ++r)
      for (int32_t c = -1; c <= 4; ++c) {
        EXPECT_EQ(bulk.GetItem(r, c), from.GetItem(r, c)) << r << "," << c;
        EXPECT_EQ(cellwise.GetItem(r, c), from.GetItem(r, c)) << r << "," << c;
      }
    // Neither takes the reflect flag; the cell-by-cell copy notifies once per change it makes.
    EXPECT_TRUE(bulk.Reflect);
    EXPECT_TRUE(cellwise.Reflect);
    bulk.SetOnChange([&](TXCollisionMask*) { ++bulkNotes; });
    bulk.CopyItems(from);
    EXPECT_EQ(bulkNotes, 0);
    // The size when it differs, the kept corner cell the source clears and its two set cells.
    EXPECT_EQ(cellNotes, int32_t(rows != 2 || columns != 3) + int32_t(rows > 0 && columns > 0) + 2);
  }
}

TEST(CollisionMask, StreamRoundTripsWithItsLength) {
  TXCollisionMask mask(3, 5);
  mask.SetItem(0, 0, 1);
  mask.SetItem(2, 4, 1);
  mask.SetItem(1, 2, 1);
  mask.Reflect = false;
  TMemoryStream stream;
  mask.SaveToStream(&stream);
  EXPECT_EQ(stream.Size(), 24);
  stream.SetPosition(0);
  TXCollisionMask back(1, 1);
  back.LoadFromStream(&stream);
  EXPECT_TRUE(back == mask);
  EXPECT_FALSE(back.Reflect);
  EXPECT_EQ(stream.Position(), 24);
  TMemoryStream zero;
  TXCollisionMask(0, 0).SaveToStream(&zero);
  EXPECT_EQ(zero.Size(), 9);
}

std::string MaskBytes(int32_t rows, int32_t columns, size_t items, bool reflect) {
  std::string s(8, '\0');
  std::memcpy(&s[0], &rows, 4);
  std::memcpy(&s[4], &columns, 4);
  s += std::string(items, '\1');
  if (reflect) s += '\1';
  return s;
}

TEST(CollisionMask, DamagedStreamsRaiseAndLeaveTheMaskAlone) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"negative rows", MaskBytes(-1, 2, 0, true)},
      {"negative columns", MaskBytes(2, -3, 0, true)},
      {"more than 4096 x 4096 bytes", MaskBytes(4097, 4096, 0, true)},
      {"items beyond the bytes left", MaskBytes(3, 3, 5, true)},
      {"reflect byte missing", MaskBytes(2, 2, 4, false)},
      {"short counts", std::string("\2\0\0\0\2", 5)},
  };
  for (const TCase& c : cases) {
    TXCollisionMask mask(2, 2);
    mask.SetItem(1, 1, 1);
    const TXCollisionMask before = mask;
    TStringStream stream(c.Bytes);
    EXPECT_THROW(mask.LoadFromStream(&stream), EReadError) << c.Name;
    EXPECT_TRUE(mask == before) << c.Name;
  }
}

// A priority change of a standing interface waits for the grid lock that the worker reads the
// cells' interfaces under; one that does not stand is in no cell and changes at once, and its next
// stand writes the cells with it.
TEST(CollisionInterface, APriorityChangeWaitsForTheGridLockOnlyWhileTheInterfaceStands) {
  TXWorld world(8, 8);
  TXCollisionMask mask(1, 1);
  mask.SetItem(0, 0, 1);
  TXCollisionInterface a;
  a.SetWorld(&world);
  a.SetMask(&mask);
  a.Options = coTest | coWrite;
  a.SetPriority(3);
  for (const bool standing : {false, true}) {
    SCOPED_TRACE(standing ? "standing" : "not standing");
    if (standing) a.Stand(4, 4);
    std::promise<void> held, release;
    std::thread worker([&] {
      std::lock_guard<std::recursive_mutex> lock(world.GridLock());
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    std::future<void> change = std::async(std::launch::async, [&] { a.SetPriority(standing ? 9 : 5); });
    const bool waited = change.wait_for(std::chrono::milliseconds(standing ? 100 : 10000)) == std::future_status::timeout;
    release.set_value();
    change.get();
    worker.join();
    EXPECT_EQ(waited, standing);
    EXPECT_EQ(a.Priority(), standing ? 9 : 5);
    if (standing) {
      a.Unstand();
    } else {
      // The stand that follows lists the interface with the new value.
      a.Stand(4, 4);
      EXPECT_EQ(world.CellInterfaces(*world.GetCell(4, 4)).size(), 1u);
      EXPECT_EQ(world.CellInterfaces(*world.GetCell(4, 4))[0]->Priority(), 5);
      a.Unstand();
    }
  }
}

// ---- Interface binary form --------------------------------------------------------------------------

TEST(CollisionInterface, StreamIs23BytesAndRefusesAShortForm) {
  TXCollisionInterface a;
  a.Rotate = -135;
  a.ScaleFactor = 1.5f;
  a.SetPriority(77);
  a.TransformMaskOptions = tmoRotate | tmoIntervalRotate;
  a.LayerOptions = cloWater;
  a.Options = coWrite;
  a.TestTypeOption = cttoBaseNameUnit;
  a.TestPriorityOption = ctpoNotEqual;
  a.TestUnitOption = ctuoNeverWithList;
  a.NullPriority = 9;  // not part of the form
  TMemoryStream stream;
  a.SaveToStream(&stream);
  ASSERT_EQ(stream.Size(), 23);
  stream.SetPosition(0);
  TXCollisionInterface b;
  b.LoadFromStream(&stream);
  EXPECT_EQ(b.Rotate, -135);
  EXPECT_FLOAT_EQ(b.ScaleFactor, 1.5f);
  EXPECT_EQ(b.Priority(), 77);
  EXPECT_EQ(b.TransformMaskOptions, tmoRotate | tmoIntervalRotate);
  EXPECT_EQ(b.LayerOptions, cloWater);
  EXPECT_EQ(b.Options, coWrite);
  EXPECT_EQ(b.TestTypeOption, cttoBaseNameUnit);
  EXPECT_EQ(b.TestPriorityOption, ctpoNotEqual);
  EXPECT_EQ(b.TestUnitOption, ctuoNeverWithList);
  EXPECT_EQ(b.NullPriority, 0);
  TStringStream shortForm(std::string(22, '\1'));
  TXCollisionInterface c;
  EXPECT_THROW(c.LoadFromStream(&shortForm), EReadError);
  EXPECT_EQ(c.Priority(), 0);
  EXPECT_EQ(c.Rotate, 0);
  EXPECT_EQ(c.Options, 0);
}

// Passing over a form takes what loading takes, from where the stream stands: a whole form (more
// bytes after it) ends both right after it, and every cut form fails both with the same message,
// the stream left where it was.
TEST(CollisionInterface, SkippingAFormTakesWhatLoadingTakesAndRefusesWhatItRefuses) {
  TXCollisionInterface a;
  a.Rotate = 90;
  a.ScaleFactor = 2.0f;
  a.SetPriority(-3);
  a.Options = coTest | coWrite;
  TStringStream saved;
  a.SaveToStream(&saved);
  const std::string form = saved.DataString();
  ASSERT_EQ(form.size(), 23u);
  const std::string before = "abc";
  struct TOutcome {
    int64_t End = -1;
    std::string Error;
    bool operator==(const TOutcome&) const = default;
  };
  auto outcome = [&](const std::string& bytes, bool skip) {
    TStringStream s(before + bytes);
    s.SetPosition(int64_t(before.size()));
    TOutcome o;
    try {
      if (skip) {
        TXCollisionInterface::SkipRecord(s);
      } else {
        TXCollisionInterface b;
        b.LoadFromStream(&s);
      }
    } catch (const EReadError& e) {
      o.Error = e.what();
    }
    o.End = s.Position();
    return o;
  };
  for (const std::string& whole : {form, form + "tail", std::string(23, '\xFF')}) {
    const TOutcome skipped = outcome(whole, true);
    EXPECT_EQ(skipped.End, int64_t(before.size() + 23));
    EXPECT_EQ(skipped.Error, "");
    EXPECT_TRUE(skipped == outcome(whole, false));
  }
  for (size_t n = 0; n < form.size(); ++n) {
    const TOutcome skipped = outcome(form.substr(0, n), true);
    EXPECT_EQ(skipped.End, int64_t(before.size())) << n;
    EXPECT_NE(skipped.Error.find("collision interface"), std::string::npos) << n << ": " << skipped.Error;
    EXPECT_TRUE(skipped == outcome(form.substr(0, n), false)) << n;
  }
}

// ---- Cell and footprint tests ------------------------------------------------------------------------

TEST(CollisionInterface, EveryPriorityOptionComparesWithCodesAndOtherInterfaces) {
  struct TCase {
    uint8_t Option;
    bool Below, Equal, Above;  // priority 10 against 5, 10, 20
  };
  const TCase cases[] = {
      {ctpoNever, false, false, false},  {ctpoAlways, true, true, true},
      {ctpoLess, false, false, true},    {ctpoLequal, false, true, true},
      {ctpoEqual, false, true, false},   {ctpoGequal, true, true, false},
      {ctpoGreater, true, false, false}, {ctpoNotEqual, true, false, true},
  };
  for (const TCase& c : cases) {
    TXWorld world(4, 8);
    world.SetCellCode(0, 0, 5);
    world.SetCellCode(0, 1, 10);
    world.SetCellCode(0, 2, 20);
    // The same values as priorities of interfaces standing on free cells of row 2.
    TTestMover s5(world, 1, 1, 5), s10(world, 1, 1, 10), s20(world, 1, 1, 20);
    s5.Interface.Stand(0, 2);
    s10.Interface.Stand(1, 2);
    s20.Interface.Stand(2, 2);
    TTestMover m(world, 1, 1, 10, c.Option, coTest);
    const bool want[3] = {c.Below, c.Equal, c.Above};
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(m.Interface.IsCellFree(k, 0), want[k]) << int(c.Option) << " code " << k;
      EXPECT_EQ(m.Interface.IsCellFree(k, 2), want[k] && PriorityPasses(c.Option, 10, 0))
          << int(c.Option) << " interface " << k;
    }
    // Code 1 always passes, even with an interface standing on it.
    world.SetCellCode(2, 1, 1);
    EXPECT_TRUE(m.Interface.IsCellFree(1, 2)) << int(c.Option);
    EXPECT_EQ(m.Interface.TestMaskAtCell(1, 2), c.Option != ctpoNever) << int(c.Option);
    EXPECT_FALSE(m.Interface.IsCellFree(8, 0));
    EXPECT_FALSE(m.Interface.TestMaskAtCell(-1, 0));
  }
}

TEST(CollisionInterface, NeverAndAlwaysDecideTheFootprintTestOutright) {
  TXWorld world(6, 6);
  Paint(world, {"######", "######", "######", "######", "######", "######"});
  TTestMover never(world, 3, 3, 1000, ctpoNever, coTest);
  TTestMover always(world, 3, 3, -1000, ctpoAlways, coTest);
  world.SetCellCode(3, 3, 1);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 6; ++c) {
      EXPECT_FALSE(never.Interface.TestMaskAtCell(c, r));
      EXPECT_TRUE(always.Interface.TestMaskAtCell(c, r));
    }
  // Without coTest, or with cttoNone, everything passes, outside the grid too.
  never.Interface.Options = coWrite;
  EXPECT_TRUE(never.Interface.TestMaskAtCell(-4, 99));
}

TEST(CollisionInterface, AnInterfaceNeverCollidesWithItself) {
  TXWorld world(10, 10);
  TTestMover m(world, 3, 3, 10, ctpoGreater);
  m.Interface.Stand(5, 5);
  EXPECT_TRUE(m.Interface.TestMaskAtCell(5, 5));
  EXPECT_TRUE(m.Interface.TestMaskAtCell(6, 5));
  TTestMover other(world, 1, 1, 10, ctpoGreater);
  EXPECT_FALSE(other.Interface.IsCellFree(5, 5));
  // The worker's copy counts as the original.
  auto copy = m.Interface.MakeWorkerCopy();
  EXPECT_TRUE(copy->TestMaskAtCell(5, 5));
}

TEST(CollisionInterface, FootprintIsLaidAtNinetyDegreesWithoutRotation) {
  // A 1 x 3 mask (one row, three columns): at 90 degrees its row lies along a grid row, at 0
  // degrees across it.
  struct TCase {
    uint8_t Transform;
    int32_t Rotate;
    bool Reflect;
    std::vector<std::string> Want;  // cells a stand registers in, around anchor (3, 3)
  };
  const TCase cases[] = {
      {0, 0, true, {".......", ".......", ".......", "..XXX..", ".......", ".......", "......."}},
      {tmoRotate, 90, true, {".......", ".......", ".......", "..XXX..", ".......", ".......", "......."}},
      {tmoRotate, 0, true, {".......", ".......", "...X...", "...X...", "...X...", ".......", "......."}},
      {tmoRotate, 180, false, {".......", ".......", "...X...", "...X...", "...X...", ".......", "......."}},
  };
  for (const TCase& c : cases) {
    TXWorld world(7, 7);
    TXCollisionMask mask(1, 3);
    mask.SetItem(0, 0, 1);
    mask.SetItem(0, 1, 1);
    mask.SetItem(0, 2, 1);
    mask.Reflect = c.Reflect;
    TXCollisionInterface intf;
    intf.SetWorld(&world);
    intf.SetMask(&mask);
    intf.Options = coWrite;
    intf.TransformMaskOptions = c.Transform;
    intf.Rotate = c.Rotate;
    intf.Stand(3, 3);
    std::vector<std::string> got(7, std::string(7, '.'));
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t col = 0; col < 7; ++col)
        if (!world.CellInterfaces(*world.GetCell(r, col)).empty()) got[size_t(r)][size_t(col)] = 'X';
    EXPECT_EQ(got, c.Want) << int(c.Transform) << " " << c.Rotate;
  }
}

// The search's cell test works the footprint out once; it must answer as TestMaskAtCell does
// everywhere, on and off the grid, for every kind of interface, and so must a worker's copy.
TEST(CollisionInterface, PreparedCellTestAnswersAsTestMaskAtCell) {
  struct TCase {
    int32_t Rows, Columns;
    uint8_t Transform;
    int32_t Rotate;
    float Scale;
    bool Reflect;
    uint8_t Options, TestType, Option;
  };
  const TCase cases[] = {
      {1, 1, 0, 0, 1, true, coTest, cttoPriority, ctpoGreater},
      {3, 3, 0, 0, 1, true, coTest, cttoPriority, ctpoGreater},
      {3, 5, tmoRotate, 30, 1, true, coTest, cttoPriority, ctpoLequal},
      {2, 4, tmoRotate, 135, 1, false, coTest, cttoPriority, ctpoNotEqual},
      {4, 3, tmoRotate | tmoScale, 200, 1.7f, true, coTest, cttoPriority, ctpoGequal},
      {5, 5, tmoScale, 0, 0.4f, false, coTest, cttoPriority, ctpoEqual},
      {3, 3, tmoScale, 0, 1e12f, true, coTest, cttoPriority, ctpoGreater},  // reaches past any grid
      {3, 3, 0, 0, 1, true, coTest, cttoPriority, ctpoAlways},
      {3, 3, 0, 0, 1, true, coTest, cttoPriority, ctpoNever},
      {3, 3, 0, 0, 1, true, coWrite, cttoPriority, ctpoGreater},
      {3, 3, 0, 0, 1, true, coTest, cttoNone, ctpoGreater},
  };
  std::mt19937 rng(11);
  TXWorld world(14, 17);
  for (int32_t r = 0; r < 14; ++r)
    for (int32_t c = 0; c < 17; ++c) world.SetCellCode(r, c, int32_t(rng() % 4 == 0 ? rng() % 14 : 0));
  TTestMover a(world, 1, 1, 6), b(world, 2, 2, 9);
  a.Interface.Stand(4, 4);
  b.Interface.Stand(10, 7);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const TCase& t = cases[k];
    TTestMover m(world, t.Rows, t.Columns, 7, t.Option, t.Options);
    m.Mask.SetItem(0, 0, 0);  // an uneven footprint shows a wrong turn or reflection
    m.Mask.Reflect = t.Reflect;
    m.Interface.TransformMaskOptions = t.Transform;
    m.Interface.Rotate = t.Rotate;
    m.Interface.ScaleFactor = t.Scale;
    m.Interface.TestTypeOption = t.TestType;
    m.Interface.Stand(9, 3);  // its own registration is skipped
    const auto copy = m.Interface.MakeWorkerCopy();
    for (const TXCollisionInterface* intf : {static_cast<const TXCollisionInterface*>(&m.Interface), static_cast<const TXCollisionInterface*>(copy.get())}) {
      const TXCollisionInterface::TCellTest test(*intf);
      for (int32_t r = -2; r < 16; ++r)
        for (int32_t c = -2; c < 19; ++c)
          ASSERT_EQ(test(c, r), m.Interface.TestMaskAtCell(c, r)) << "case " << k << " at " << c << "," << r;
    }
  }
}

// The line probes' cell test works the priority comparison out once; it must answer as IsCellFree
// does for every comparison, at the ends of the integer range, on cells with other interfaces
// standing and off the grid, and so must a worker's copy.
TEST(CollisionInterface, PreparedFreeCellTestAnswersAsIsCellFree) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const int32_t codes[] = {kMin, kMin + 1, -7, -1, 0, 1, 2, 6, 7, 8, 90, 100, kMax - 1, kMax};
  const int32_t priorities[] = {kMin, kMin + 1, -1, 0, 7, 90, kMax - 1, kMax};
  TXWorld world(5, int32_t(std::size(codes)));
  for (int32_t c = 0; c < world.Width(); ++c)
    for (int32_t r = 0; r < world.Height(); ++r) world.SetCellCode(r, c, codes[size_t(c)]);
  // Row 1 has others standing on it (priorities 7 and 90), row 2 the tested interface itself.
  std::vector<std::unique_ptr<TTestMover>> standing;
  for (int32_t c = 0; c < world.Width(); ++c)
    for (int32_t p : {7, 90}) {
      standing.push_back(std::make_unique<TTestMover>(world, 1, 1, p));
      standing.back()->Interface.Stand(c, 1);
    }
  for (uint8_t option = ctpoNever; option <= ctpoNotEqual + 1; ++option)
    for (int32_t priority : priorities) {
      TTestMover m(world, 1, 1, priority, option);
      m.Interface.Stand(3, 2);
      const auto copy = m.Interface.MakeWorkerCopy();
      for (const TXCollisionInterface* intf : {static_cast<const TXCollisionInterface*>(&m.Interface),
                                               static_cast<const TXCollisionInterface*>(copy.get())}) {
        const TXCollisionInterface::TFreeCellTest test(*intf);
        for (int32_t r = -1; r <= world.Height(); ++r)
          for (int32_t c = -1; c <= world.Width(); ++c)
            ASSERT_EQ(test(c, r), intf->IsCellFree(c, r))
                << "option " << int(option) << " priority " << priority << " at " << c << "," << r;
      }
    }
  TXCollisionInterface unbound;
  EXPECT_FALSE(TXCollisionInterface::TFreeCellTest(unbound)(0, 0));
}

TEST(CollisionInterface, AOneByOneMaskTestsOnlyItsAnchor) {
  TXWorld world(5, 5);
  Paint(world, {"#####", "#####", "##.##", "#####", "#####"});
  TTestMover m(world, 1, 1, 1);
  m.Interface.TransformMaskOptions = tmoScale | tmoRotate;
  m.Interface.ScaleFactor = 3.0f;
  m.Interface.Rotate = 37;
  EXPECT_TRUE(m.Interface.TestMaskAtCell(2, 2));
  EXPECT_FALSE(m.Interface.TestMaskAtCell(1, 2));
}

TEST(CollisionInterface, NullPriorityFillsTheMaskFrameAndRemovalClearsWhatIsStillItsCode) {
  TXWorld world(9, 9);
  world.AddQuadTree(5);
  TXCollisionMask mask(3, 3);
  mask.SetItem(1, 1, 1);
  TXCollisionInterface intf;
  intf.SetWorld(&world);
  intf.SetMask(&mask);
  intf.Options = coWrite;
  intf.NullPriority = 5;
  world.SetCellCode(5, 5, 3);  // painted: kept
  intf.Stand(4, 4);
  // Mask rows and columns 0..3 at 90 degrees: grid rows 3..6 and, with the mask's columns laid
  // right to left, grid columns 2..5 around (4, 4).
  const std::vector<std::string> stood = {
      ".........", ".........", ".........", "..5555...", "..55.5...",
      "..5553...", "..5555...", ".........", ".........",
  };
  std::vector<std::string> got = Codes(world);
  EXPECT_EQ(got, stood);
  EXPECT_EQ(world.CellInterfaces(*world.GetCell(4, 4)).size(), 1u);
  world.SetCellCode(3, 3, 7);  // changed meanwhile: kept
  intf.Unstand();
  const std::vector<std::string> after = {
      ".........", ".........", ".........", "...7.....", ".........",
      ".....3...", ".........", ".........", ".........",
  };
  EXPECT_EQ(Codes(world), after);
  EXPECT_TRUE(world.CellInterfaces(*world.GetCell(4, 4)).empty());
  EXPECT_FALSE(intf.Standing());
}

TEST(CollisionInterface, UnstandRemovesExactlyTheRegistrationEvenAfterTheMaskChanged) {
  TXWorld world(12, 12);
  TTestMover m(world, 3, 3, 10);
  m.Interface.Stand(6, 6);
  m.Mask.SetSize(1, 1);  // a shared mask can change while its objects stand
  m.Interface.Unstand();
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 12; ++c) ASSERT_TRUE(world.CellInterfaces(*world.GetCell(r, c)).empty()) << r << "," << c;
  // A destroyed interface leaves no reference behind.
  {
    TTestMover gone(world, 3, 3, 10);
    gone.Interface.Stand(2, 2);
  }
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 12; ++c) ASSERT_TRUE(world.CellInterfaces(*world.GetCell(r, c)).empty());
}

TEST(CollisionInterface, UncollidedPositionPrefersTheMiddleOfTheNearestRing) {
  TXWorld world(9, 9);
  Paint(world, {
                   ".........",
                   ".........",
                   "..#####..",
                   "..#####..",
                   "..##.##..",
                   "..#####..",
                   "..#####..",
                   ".........",
                   ".........",
               });
  TTestMover m(world, 1, 1, 1);
  const TAffineVector free = world.CellToWorld(4, 4);
  const TAffineVector offCentre{free.X + 0.1f, 3.0f, free.Z - 0.1f};
  TAffineVector result;
  EXPECT_TRUE(m.Interface.FindUncollidedPosition(offCentre, result, 5));
  EXPECT_EQ(result.X, offCentre.X);  // a free cell returns the point itself
  EXPECT_EQ(result.Y, 3.0f);
  world.SetCellCode(4, 4, 2);
  ASSERT_TRUE(m.Interface.FindUncollidedPosition(free, result, 5));
  const TAffineVector want = world.CellToWorld(4, 1);  // column - 3 first, middle of the side
  EXPECT_FLOAT_EQ(result.X, want.X);
  EXPECT_FLOAT_EQ(result.Z, want.Z);
  EXPECT_FALSE(m.Interface.FindUncollidedPosition(free, result, 3));
  EXPECT_EQ(result.X, free.X);
}

// ---- Line walks ------------------------------------------------------------------------------------

TEST(CollisionInterface, LineWalksReportClearLeftAndBlocked) {
  TXWorld world(40, 40);
  for (int32_t r = 0; r < 40; ++r) world.SetCellCode(r, 30, 2);  // a wall at x = 5.25
  TTestMover m(world, 1, 1, 1);
  TAffineVector last;
  EXPECT_EQ(m.Interface.CheckLine({-8, 0, 0}, {4, 0, 1}, last), 0);
  EXPECT_EQ(last.X, 4.0f);
  EXPECT_EQ(m.Interface.CheckLine({-8, 0, 0}, {8, 0, 0}, last), 2);
  EXPECT_LE(last.X, 5.0f);
  EXPECT_GE(last.X, 4.0f);
  EXPECT_EQ(m.Interface.CheckLine({-8, 0, 0}, {-30, 0, 0}, last), 1);
  // A segment shorter than 1e-6 tests its start cell.
  EXPECT_EQ(m.Interface.CheckLine({5.3f, 0, 0}, {5.3f, 0, 0}, last), 2);
  // Crossing the wall: near before it, far where it ends.
  TAffineVector nearPoint, farPoint;
  EXPECT_EQ(m.Interface.TraceDirection({-8, 0, 0.1f}, {1, 0, 0}, 20.0f, nearPoint, farPoint), 2);
  EXPECT_LE(nearPoint.X, 5.0f);
  EXPECT_NEAR(farPoint.X, 5.5f, 0.01f);
  EXPECT_EQ(m.Interface.TraceDirection({-8, 0, 0.1f}, {1, 0, 0}, 6.0f, nearPoint, farPoint), 0);
  EXPECT_EQ(m.Interface.TraceDirectionLoose({-8, 0, 0.1f}, {1, 0, 0}, 20.0f, nearPoint, farPoint), 2);
  EXPECT_NEAR(farPoint.X, 5.5f, 0.01f);
  // Starting exactly on a cell border does not test the cell behind the point.
  world.SetCellCode(20, 19, 2);  // the cell left of x = 0 on row 20
  EXPECT_EQ(m.Interface.CheckLine({0, 0, 0.2f}, {3, 0, 0.2f}, last), 0);
  EXPECT_EQ(m.Interface.CheckLine({-0.01f, 0, 0.2f}, {3, 0, 0.2f}, last), 2);
}

TEST(CollisionInterface, QuadTreeLineTest) {
  TXWorld world(64, 64);
  const int32_t tree = world.AddQuadTree(90);
  for (int32_t r = 20; r < 44; ++r) world.SetCellCode(r, 40, 95);  // a wall at x = 4.25
  TTestMover m(world, 1, 1, 3);
  EXPECT_TRUE(m.Interface.TraceLineQuadTree(tree, {-10, 0, -10}, {3, 0, 8}));
  EXPECT_FALSE(m.Interface.TraceLineQuadTree(tree, {-10, 0, 0.3f}, {10, 0, 0.3f}));
  EXPECT_FALSE(m.Interface.TraceLineQuadTree(-1, {0, 0, 0}, {1, 0, 0}));
  EXPECT_EQ(m.Interface.Priority(), 3);  // restored
  // From a blocked start cell: False without walking.
  EXPECT_FALSE(m.Interface.TraceLineQuadTree(tree, {4.3f, 0, 0.3f}, {-10, 0, 0.3f}));
  TAffineVector nearPoint, farPoint;
  EXPECT_FALSE(m.Interface.TraceLineQuadTreeExt(tree, {-10, 0, 0.3f}, {10, 0, 0.3f}, true, nearPoint, farPoint));
  EXPECT_NEAR(nearPoint.X, 4.0f, 0.01f);
  EXPECT_LT(nearPoint.X, 4.0f);
  EXPECT_NEAR(farPoint.X, 4.5f, 0.01f);
  EXPECT_GT(farPoint.X, 4.5f);
  EXPECT_EQ(m.Interface.Priority(), 3);
}

// ---- Standing against a plain reference ----------------------------------------------------------

// Stand and Unstand written out cell by cell, on a second world: the footprint mapping of every
// cell computed on its own, block flags set per cell and recomputed over the window.
class TReferenceStand {
 public:
  TReferenceStand(TXWorld& world, TXCollisionInterface& intf) : FWorld(world), FIntf(intf) {}
  void Stand(int32_t column, int32_t row) {
    Unstand();
    const TXCollisionMask& mask = *FIntf.Mask();
    FColumn = column;
    FRow = row;
    FMaskRows = mask.Height();
    FMaskColumns = mask.Width();
    FNullPriority = FIntf.NullPriority;
    FWrite = (FIntf.Options & coWrite) != 0;
    FFootprint.Scale = (FIntf.TransformMaskOptions & tmoScale) ? double(FIntf.ScaleFactor) : 1.0;
    TXCollisionInterface::SinCosDegrees((FIntf.TransformMaskOptions & tmoRotate) ? FIntf.Rotate : 90.0,
                                        FFootprint.Sin, FFootprint.Cos);
    FFootprint.HalfRows = FMaskRows / 2;
    FFootprint.HalfColumns = FMaskColumns / 2;
    FFootprint.Reflect = mask.Reflect;
    if (!FWrite) return;  // an interface that does not write never stands
    FStanding = true;
    const TXCellRect w = Window();
    for (int32_t r = w.RowFrom; r <= w.RowTo; ++r)
      for (int32_t c = w.ColumnFrom; c <= w.ColumnTo; ++c) {
        int32_t mr, mc;
        FFootprint.MaskCell(r - row, c - column, mr, mc);
        TXCell& cell = *FWorld.GetCell(r, c);
        if (mask.GetItem(mr, mc) != 0) {
          FWorld.UpdateQuadTreesForInterface(r, c, &FIntf, true);
          FWorld.AddCellInterface(cell, &FIntf);
          FRegistered.push_back({c, r});
          if (cell.Code != 1) FWorld.SetObstructed(r, c);
        } else if (InFrame(mr, mc) && FNullPriority > 0 && cell.Code == 0) {
          FWorld.UpdateQuadTreesForCode(r, c, FNullPriority);
          cell.Code = FNullPriority;
          FWorld.SetObstructed(r, c);
        }
      }
  }
  // The grid let go of the registration (it was made new): nothing is left to withdraw.
  void Forget() {
    FRegistered.clear();
    FStanding = false;
  }
  void Unstand() {
    if (!FStanding) return;
    for (const TXCellPoint& p : FRegistered) {
      TXCell& cell = *FWorld.GetCell(p.Y, p.X);
      ASSERT_TRUE(FWorld.RemoveCellInterface(cell, &FIntf));
      FWorld.UpdateQuadTreesForInterface(p.Y, p.X, &FIntf, false);
    }
    FRegistered.clear();
    const TXCellRect w = Window();
    for (int32_t r = w.RowFrom; r <= w.RowTo; ++r)
      for (int32_t c = w.ColumnFrom; c <= w.ColumnTo; ++c) {
        int32_t mr, mc;
        FFootprint.MaskCell(r - FRow, c - FColumn, mr, mc);
        TXCell& cell = *FWorld.GetCell(r, c);
        if (FWrite && FNullPriority >= 1 && InFrame(mr, mc) && cell.Code == FNullPriority) {
          FWorld.UpdateQuadTreesForCode(r, c, 0);
          cell.Code = 0;
        }
      }
    FWorld.UpdateBlockFlagsInRect(w.RowFrom, w.RowTo, w.ColumnFrom, w.ColumnTo);
    FStanding = false;
  }

 private:
  TXCellRect Window() const {
    return TXCollisionInterface::FootprintWindow(FRow, FColumn, FMaskRows, FMaskColumns, FFootprint.Scale,
                                                 FFootprint.Sin, FFootprint.Cos, FWorld.Height(), FWorld.Width());
  }
  bool InFrame(int32_t mr, int32_t mc) const {
    return mr >= 0 && mr <= FMaskRows && mc >= 0 && mc <= FMaskColumns;
  }
  TXWorld& FWorld;
  TXCollisionInterface& FIntf;
  TXCollisionInterface::TFootprint FFootprint;
  int32_t FColumn = 0, FRow = 0, FMaskRows = 0, FMaskColumns = 0, FNullPriority = 0;
  bool FWrite = false, FStanding = false;
  std::vector<TXCellPoint> FRegistered;
};

// Codes, standing lists (in order), block flags and count pyramids of two worlds.
void ExpectSameGrid(const TXWorld& got, const TXWorld& want, const std::string& context) {
  for (int32_t r = 0; r < want.Height(); ++r)
    for (int32_t c = 0; c < want.Width(); ++c) {
      const TXCell& a = *got.GetCell(r, c);
      const TXCell& b = *want.GetCell(r, c);
      ASSERT_EQ(int32_t(a.Code), int32_t(b.Code)) << context << " cell " << r << "," << c;
      ASSERT_EQ(got.CellInterfaces(a), want.CellInterfaces(b)) << context << " cell " << r << "," << c;
      ASSERT_EQ(int32_t(a.Standing), int32_t(b.Standing)) << context << " cell " << r << "," << c;
    }
  for (int32_t r = 0; r < want.Height(); r += TXWorld::BlockSize)
    for (int32_t c = 0; c < want.Width(); c += TXWorld::BlockSize)
      ASSERT_EQ(got.GetBlockObstructed(r, c), want.GetBlockObstructed(r, c)) << context << " block " << r << "," << c;
  for (int32_t t = 0; t < want.QuadTreeCount(); ++t)
    for (size_t k = 0; k < want.QuadTree(t).Levels.size(); ++k)
      ASSERT_EQ(got.QuadTree(t).Levels[k].Counts, want.QuadTree(t).Levels[k].Counts) << context << " tree " << t;
}

// Overlapping objects of every footprint kind stand, move and leave at random, at and beyond the
// grid edges, over painted codes (free cells, codes equal to a null priority): the grid they leave
// is the reference's, step by step; on worlds with count pyramids and without.
void StandAndUnstandAgainstTheReference(bool AWithTrees) {
  struct TShape {
    int32_t Rows, Columns;
    const char* Items;  // row by row, '#' set
    bool Reflect;
  };
  const TShape shapes[] = {
      {1, 1, "#", true},        {3, 3, "#########", true}, {4, 5, "##.#.#...####.##.#.#", true},
      {2, 7, "#.#.#.#.#.#.#.", false}, {5, 2, "#..##..##.", false}, {6, 6, "#######.....#.##.##.#..###...####.##", true},
      {0, 0, "", true},
  };
  struct TTurn {
    uint8_t Options;
    int32_t Rotate;
    float Scale;
  };
  const TTurn turns[] = {
      {0, 0, 1.0f},
      {tmoRotate, 0, 1.0f},          {tmoRotate, 90, 1.0f},        {tmoRotate, 180, 1.0f},
      {tmoRotate, 270, 1.0f},        {tmoRotate, -90, 1.0f},       {tmoRotate, 450, 1.0f},
      {tmoRotate, 37, 1.0f},         {tmoRotate, 45, 1.0f},        {tmoRotate, 300, 1.0f},
      {tmoScale, 0, 2.0f},           {tmoScale, 0, 0.5f},          {tmoScale, 0, 1.5f},
      {tmoScale | tmoRotate, 180, 3.0f}, {tmoScale | tmoRotate, 30, 0.75f}, {tmoScale | tmoRotate, 270, 1.25f},
      {tmoScale, 0, -1.0f},
  };
  const int32_t nullPriorities[] = {0, 0, 1, 5, 70};
  const int32_t priorities[] = {0, 3, 50, 70, 90};
  const int32_t codes[] = {0, 0, 1, 2, 5, 70, 90, -3};
  const int32_t rows = 61, columns = 75;  // 4 x 5 blocks, the last ones partial
  TXWorld world(rows, columns), reference(rows, columns);
  if (AWithTrees)
    for (TXWorld* w : {&world, &reference}) {
      w->AddQuadTree(70);
      w->AddQuadTree(4);
    }
  std::mt19937 rng(20261219);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c)
      if (rng() % 40 == 0) {
        const int32_t code = codes[rng() % 8];
        world.SetCellCode(r, c, code);
        reference.SetCellCode(r, c, code);
      }
  struct TObject {
    TXCollisionMask Mask{0, 0};
    TXCollisionInterface Interface;
    std::unique_ptr<TReferenceStand> Reference;
    int32_t Column = 0, Row = 0;
  };
  std::vector<std::unique_ptr<TObject>> objects;
  for (size_t i = 0; i < 34; ++i) {
    auto o = std::make_unique<TObject>();
    const TShape& shape = shapes[i % std::size(shapes)];
    o->Mask.SetSize(shape.Rows, shape.Columns);
    for (int32_t k = 0; k < shape.Rows * shape.Columns; ++k)
      o->Mask.SetItem(k / shape.Columns, k % shape.Columns, shape.Items[k] == '#');
    o->Mask.Reflect = shape.Reflect;
    const TTurn& turn = turns[i % std::size(turns)];
    o->Interface.SetWorld(&world);
    o->Interface.SetMask(&o->Mask);
    o->Interface.TransformMaskOptions = turn.Options;
    o->Interface.Rotate = turn.Rotate;
    o->Interface.ScaleFactor = turn.Scale;
    o->Interface.NullPriority = nullPriorities[i % std::size(nullPriorities)];
    o->Interface.SetPriority(priorities[i % std::size(priorities)]);
    o->Interface.Options = (i % 9 == 8) ? coTest : coTest | coWrite;
    o->Reference = std::make_unique<TReferenceStand>(reference, o->Interface);
    o->Column = int32_t(rng() % uint32_t(columns));
    o->Row = int32_t(rng() % uint32_t(rows));
    objects.push_back(std::move(o));
  }
  for (int32_t step = 0; step < 4000; ++step) {
    TObject& o = *objects[rng() % objects.size()];
    const uint32_t op = rng() % 8;
    std::string context = "step " + std::to_string(step);
    if (step % 400 == 399) {
      // Blocks without obstacles come back, so that removals have flags to clear.
      world.ClearCollision();
      reference.ClearCollision();
      context += " clear";
    } else if (op < 5) {
      // Mostly a step from where the object stood (overlapping its last window), sometimes a jump,
      // on or beyond the grid edges as well.
      if (op == 0) {
        o.Column = int32_t(rng() % uint32_t(columns + 12)) - 6;
        o.Row = int32_t(rng() % uint32_t(rows + 12)) - 6;
      } else {
        o.Column += int32_t(rng() % 9) - 4;
        o.Row += int32_t(rng() % 9) - 4;
      }
      o.Interface.Stand(o.Column, o.Row);
      o.Reference->Stand(o.Column, o.Row);
      context += " stand " + std::to_string(o.Column) + "," + std::to_string(o.Row);
    } else if (op < 7) {
      o.Interface.Unstand();
      o.Reference->Unstand();
      context += " unstand";
    } else {
      const int32_t r = int32_t(rng() % rows), c = int32_t(rng() % columns), code = codes[rng() % 8];
      world.SetCellCode(r, c, code);
      reference.SetCellCode(r, c, code);
      context += " code";
    }
    ExpectSameGrid(world, reference, context);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CollisionInterface, StandAndUnstandLeaveWhatTheCellByCellReferenceLeaves) {
  for (const bool trees : {true, false}) {
    SCOPED_TRACE(trees ? "with count pyramids" : "without count pyramids");
    StandAndUnstandAgainstTheReference(trees);
    if (HasFatalFailure()) return;
  }
}

// Standing again where the interface stands changes nothing when nothing changed since, and
// otherwise does what withdrawing and standing anew does: after each change below, the repeated
// stand leaves the grid of the cell-by-cell reference (standing lists in order included).
TEST(CollisionInterface, StandingAgainInPlaceLeavesWhatStandingAnewLeaves) {
  struct TCase {
    const char* Name;
    // Applied to the interface (and its mask), the other interface and both worlds between the
    // two stands; returns nothing.
    void (*Change)(TXCollisionInterface& AIntf, TXCollisionMask& AMask, TXCollisionInterface& AOther,
                   TReferenceStand& AOtherReference, TXWorld& AWorld, TXWorld& AReference);
  };
  const TCase cases[] = {
      {"nothing", [](auto&, auto&, auto&, auto&, auto&, auto&) {}},
      {"mask cell cleared", [](auto&, TXCollisionMask& m, auto&, auto&, auto&, auto&) { m.SetItem(1, 1, 0); }},
      {"mask cells moved", [](auto&, TXCollisionMask& m, auto&, auto&, auto&, auto&) { m.SetItem(1, 1, 0), m.SetItem(0, 2, 1); }},
      {"mask size", [](auto&, TXCollisionMask& m, auto&, auto&, auto&, auto&) { m.SetSize(2, 2), m.SetItem(0, 0, 1); }},
      {"turned", [](TXCollisionInterface& i, auto&, auto&, auto&, auto&, auto&) { i.TransformMaskOptions = tmoRotate, i.Rotate = 45; }},
      {"scaled", [](TXCollisionInterface& i, auto&, auto&, auto&, auto&, auto&) { i.TransformMaskOptions = tmoScale, i.ScaleFactor = 2; }},
      {"null priority", [](TXCollisionInterface& i, auto&, auto&, auto&, auto&, auto&) { i.NullPriority = 5; }},
      {"another stands over it",
       [](auto&, auto&, TXCollisionInterface& o, TReferenceStand& r, auto&, auto&) { o.Stand(11, 10), r.Stand(11, 10); }},
      {"grid cleared", [](auto&, auto&, auto&, auto&, TXWorld& w, TXWorld& r) { w.ClearCollision(), r.ClearCollision(); }},
      {"code under it",
       [](auto&, auto&, auto&, auto&, TXWorld& w, TXWorld& r) { w.SetCellCode(10, 10, 5), r.SetCellCode(10, 10, 5); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TXWorld world(24, 24), reference(24, 24);
    for (TXWorld* w : {&world, &reference}) w->AddQuadTree(4);
    TXCollisionMask mask(3, 3), otherMask(3, 3);
    for (int32_t c = 0; c < 9; ++c) {
      mask.SetItem(c / 3, c % 3, c != 2);
      otherMask.SetItem(c / 3, c % 3, 1);
    }
    TXCollisionInterface intf, other;
    for (auto [i, m] : {std::pair{&intf, &mask}, std::pair{&other, &otherMask}}) {
      i->SetWorld(&world);
      i->SetMask(m);
      i->Options = coTest | coWrite;
    }
    TReferenceStand ref(reference, intf), otherRef(reference, other);
    intf.Stand(10, 10);
    ref.Stand(10, 10);
    intf.Stand(10, 10);
    ref.Stand(10, 10);
    ExpectSameGrid(world, reference, "stood twice");
    k.Change(intf, mask, other, otherRef, world, reference);
    intf.Stand(10, 10);
    ref.Stand(10, 10);
    ExpectSameGrid(world, reference, "stood again");
    intf.Unstand();
    ref.Unstand();
    ExpectSameGrid(world, reference, "withdrawn");
  }
}

// Standing again where nothing was written since the last stand is known at once; a write to
// the grid's lists or to the mask in between, even one that leaves the interface's own entries
// where they were or the mask's size as it was, makes the stand look again and leaves the grid
// as standing anew does.
TEST(CollisionInterface, AWriteBetweenTwoStandsInOnePlaceMakesTheSecondLookAgain) {
  struct TCase {
    const char* Name;
    void (*Write)(TXCollisionMask& AMask, TXWorld& AWorld, TXWorld& AReference, TReferenceStand& ARef);
  };
  const TCase cases[] = {
      {"the grid made new in place",
       [](auto&, TXWorld& w, TXWorld& r, TReferenceStand& ref) { w.SetSize(24, 24), r.SetSize(24, 24), ref.Forget(); }},
      {"the cells reset", [](auto&, TXWorld& w, TXWorld& r, TReferenceStand& ref) { w.ResetCells(), r.ResetCells(), ref.Forget(); }},
      {"the mask cells copied without a handler",
       [](TXCollisionMask& m, auto&, auto&, auto&) {
         TXCollisionMask other(3, 3);
         other.SetItem(2, 2, 1);
         m.SetOnChange(nullptr);
         m.CopyItems(other);
       }},
      {"the mask assigned",
       [](TXCollisionMask& m, auto&, auto&, auto&) {
         TXCollisionMask other(3, 3);
         other.SetItem(0, 0, 1);
         m.Assign(&other);
       }},
      {"the mask read",
       [](TXCollisionMask& m, auto&, auto&, auto&) {
         TXCollisionMask other(3, 3);
         other.SetItem(1, 0, 1);
         TMemoryStream stream;
         other.SaveToStream(&stream);
         stream.SetPosition(0);
         m.LoadFromStream(&stream);
       }},
      {"the mask cleared", [](TXCollisionMask& m, auto&, auto&, auto&) { m.Clear(); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TXWorld world(24, 24), reference(24, 24);
    for (TXWorld* w : {&world, &reference}) w->AddQuadTree(4);
    TXCollisionMask mask(3, 3);
    for (int32_t c = 0; c < 9; ++c) mask.SetItem(c / 3, c % 3, c != 4);
    TXCollisionInterface intf;
    intf.SetWorld(&world);
    intf.SetMask(&mask);
    intf.Options = coTest | coWrite;
    TReferenceStand ref(reference, intf);
    intf.Stand(10, 10);
    ref.Stand(10, 10);
    intf.Stand(10, 10);
    ExpectSameGrid(world, reference, "stood twice");
    k.Write(mask, world, reference, ref);
    intf.Stand(10, 10);
    ref.Stand(10, 10);
    ExpectSameGrid(world, reference, "stood again");
    intf.Stand(10, 10);
    ExpectSameGrid(world, reference, "stood a third time");
    intf.Unstand();
    ref.Unstand();
    ExpectSameGrid(world, reference, "withdrawn");
  }
}


// New interfaces standing one after another, as a map load stands its objects: each has no reach
// of its own yet, and each row below differs from the one before in one value the footprint's reach
// depends on (or in none, or only in the mask's cells). Every one stands where the cell-by-cell
// reference stands it, the ones before it still standing, and all leave as the reference leaves.
TEST(CollisionInterface, NewInterfacesStandingInTurnEachReachAsTheirOwnFootprint) {
  struct TRow {
    const char* Name;
    int32_t Rows, Columns;
    uint8_t Options;
    int32_t Rotate;
    float Scale;
    bool Hollow;  // the mask's middle cell left clear
    int32_t NullPriority = 0;  // framed: the frame's free cells take it
  };
  // Masks long enough that a reach kept from another footprint would leave cells outside the
  // window's margins.
  const TRow rows[] = {
      {"first", 3, 3, 0, 0, 1.0f, false},
      {"the same footprint", 3, 3, 0, 0, 1.0f, false},
      {"the same footprint, other cells", 3, 3, 0, 0, 1.0f, true},
      {"more rows", 21, 3, 0, 0, 1.0f, false},
      {"more columns", 21, 21, 0, 0, 1.0f, false},
      {"fewer rows", 1, 21, 0, 0, 1.0f, false},
      {"scaled", 1, 21, tmoScale, 0, 3.0f, false},
      {"scaled less", 1, 21, tmoScale, 0, 2.0f, false},
      {"turned", 1, 21, tmoScale | tmoRotate, 0, 2.0f, false},
      {"turned back", 1, 21, tmoScale | tmoRotate, 90, 2.0f, false},
      {"turned aslant", 1, 21, tmoScale | tmoRotate, 45, 2.0f, false},
      {"turned the other way", 1, 21, tmoScale | tmoRotate, 135, 2.0f, false},
      {"framed", 5, 3, 0, 0, 1.0f, true, 5},
      {"framed, turned", 5, 3, tmoRotate, 180, 1.0f, false, 5},
      {"framed, turned a quarter", 5, 3, tmoRotate, 270, 1.0f, false, 5},
      {"the first again", 3, 3, 0, 0, 1.0f, false},
  };
  TXWorld world(96, 96), reference(96, 96);
  for (TXWorld* w : {&world, &reference}) w->AddQuadTree(4);
  struct TObject {
    TXCollisionMask Mask{0, 0};
    TXCollisionInterface Interface;
    std::unique_ptr<TReferenceStand> Reference;
  };
  std::vector<std::unique_ptr<TObject>> objects;
  int32_t at = 40;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto o = std::make_unique<TObject>();
    o->Mask.SetSize(row.Rows, row.Columns);
    for (int32_t k = 0; k < row.Rows * row.Columns; ++k)
      o->Mask.SetItem(k / row.Columns, k % row.Columns, !(row.Hollow && k == row.Rows * row.Columns / 2));
    o->Interface.SetWorld(&world);
    o->Interface.SetMask(&o->Mask);
    o->Interface.TransformMaskOptions = row.Options;
    o->Interface.Rotate = row.Rotate;
    o->Interface.ScaleFactor = row.Scale;
    o->Interface.NullPriority = row.NullPriority;
    o->Interface.Options = coTest | coWrite;
    o->Reference = std::make_unique<TReferenceStand>(reference, o->Interface);
    o->Interface.Stand(at, at + 3);
    o->Reference->Stand(at, at + 3);
    ++at;
    ExpectSameGrid(world, reference, "stood");
    if (HasFatalFailure()) return;
    objects.push_back(std::move(o));
  }
  for (auto& o : objects) {
    o->Interface.Unstand();
    o->Reference->Unstand();
  }
  ExpectSameGrid(world, reference, "all withdrawn");
}

}  // namespace
