/*
 * Saves, loads, skips, merges, assigns and compares typed guest values through the script manager,
 * and then writes and reads whole sections of script globals. Script code fills guest variables, a
 * stream carries the bytes, and Eval hands results back to the host through the native Note.
 * GNotes and GLog are emptied by each Take call, so leftovers must be taken before the step under
 * test. Several tests compare the number of live guest strings before and after, so they must
 * first empty the strings they set.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptHandles.h"
#include "tests/script/cpu/KVRTestModes.h"
#include "tests/support/KVRScriptGlobals.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Guards both GNotes and GLog. It is not recursive, so none of these helpers may be called with it
// held.
std::mutex GLock;
std::vector<int32_t> GNotes;
void Note(int32_t v) {
  std::lock_guard<std::mutex> g(GLock);
  GNotes.push_back(v);
}
std::vector<int32_t> TakeNotes() {
  std::lock_guard<std::mutex> g(GLock);
  // The exchange leaves an empty list behind, so each note is read only once.
  return std::exchange(GNotes, {});
}
std::vector<std::string> GLog;
void CollectLog(const std::string& ALine) {
  std::lock_guard<std::mutex> g(GLock);
  GLog.push_back(ALine);
}
std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> g(GLock);
  return std::exchange(GLog, {});
}
void WalkWriteInt(int32_t fs, int32_t v) {
  // fs is a handle and not a pointer. One that does not resolve to a stream writes nothing.
  if (TStream* s = TXScriptHandleTable::Instance().Resolve<TStream>(fs)) s->WriteValue(v);
}
// Note takes an integer, so script conditions pass through here to come back as 1 or 0.
int32_t BoolInt(bool b) { return b ? 1 : 0; }
int32_t WalkReadInt(int32_t fs) {
  // Stays -1 when the handle does not resolve to a stream.
  int32_t v = -1;
  if (TStream* s = TXScriptHandleTable::Instance().Resolve<TStream>(fs)) s->ReadValue(v);
  return v;
}

// The static initialiser runs once per process and registers the four natives on a fresh manager;
// later calls just return the shared one. The natives belong to that manager, so it must not be
// freed while these tests still have to run.
TXDMScript* Manager() {
  static bool once = [] {
    FreeDMScript();
    GetDMScript()->Register<&Note>("procedure Note(v: Integer)");
    GetDMScript()->Register<&WalkWriteInt>("procedure WalkWriteInt(fs, v: Integer)");
    GetDMScript()->Register<&WalkReadInt>("function WalkReadInt(fs: Integer): Integer");
    GetDMScript()->Register<&BoolInt>("function BoolInt(b: Boolean): Integer");
    return true;
  }();
  (void)once;
  return GetDMScript();
}

// Record types of every category, nested records, arrays and strings; a record whose serial
// procedures replace its members (size 12: its serproc writes 77 and 88, its unsproc reads them).
const test::TGlobalsText kGlobals{
    .Records = {test::kInnerRecord,
                {"TRec",
                 {"I = integer", "W = word", "F = float", "B = boolean", "P = pointer", "S = string",
                  "Arr = integer[3]", "Inner = TInner", "Names = string[2]", "Inners = TInner[2]"}},
                {"TSized", {"A = integer", "B = integer"}},
                {"TOld", {"X = integer", "S = string", "Gone = integer"}},
                {"TNew", {"S = string", "Added = integer", "X = integer"}},
                {"TA", {"A = integer", "B = float"}},
                {"TB", {"A = float", "B = integer"}}},
    .Variables = {"Rec = TRec", "Copy = TRec", "Sized = TSized", "Old = TOld", "New = TNew", "Five = integer[5]",
                  "Three = integer[3]", "FiveS = string[5]", "ThreeS = string[1..3]"},
    .Code = {"procedure SizeSized(var size: integer); begin size := 12; end;",
             "procedure SerSized(fs: integer; addr: pointer); begin WalkWriteInt(fs, 77); WalkWriteInt(fs, 88); end;",
             "procedure UnsSized(fs: integer; addr: pointer; var same: integer); begin Note(WalkReadInt(fs)); "
             "Note(WalkReadInt(fs)); Note(same); end;",
             "procedure PostSized(addr: pointer; var nam: string); begin if nam = 'Sized' then Note(1005) else "
             "Note(1000); end;",
             "procedure UnsTooMany(a, b, c, d, e, f, g, h: integer); begin Note(-1); end;"},
    .SerialProcs = {{"TSized",
                     {{"sizproc", "SizeSized"},
                      {"serproc", "SerSized"},
                      {"unsproc", "UnsSized"},
                      {"postproc", "PostSized"},
                      {"over", "True"}}},
                    {"TNew", {{"unsproc", "UnsTooMany"}}}},
};

class ValueWalk : public test::TKVRModeTest {
protected:
  // The globals are loaded again for each test, and notes left by earlier code are dropped so that
  // they cannot be counted here.
  void SetUp() override {
    test::TKVRModeTest::SetUp();
    M = Manager();
    ASSERT_EQ(test::LoadGlobalsText(*M, Dir.Path() / "walk.txt", kGlobals.Text()), "");
    TakeNotes();
  }
  // The manager is shared and outlives the fixture, so the framework and its variables are taken
  // out after each test.
  void TearDown() override {
    M->UnloadFramework(true);
    M->RemoveGlobals();
    test::TKVRModeTest::TearDown();
  }
  // A missing name fails the test but still returns null, which Addr and Type use at once. They
  // may only be given names that kGlobals declares.
  TDSVariable* Var(const char* AName) {
    TDSVariable* v = M->FindVariable(AName);
    EXPECT_NE(v, nullptr) << AName;
    return v;
  }
  TGuestAddr Addr(const char* AName) { return TGuestAddr(Var(AName)->Address); }
  TDSTypeBase* Type(const char* AName) { return Var(AName)->DataType; }
  // Wraps the expression in a call of Note and returns the number noted: after Rec.I := -5,
  // Eval("Rec.I") runs Note(Rec.I); and gives -5. Older notes are dropped first. Unless exactly
  // one note arrives the result is -99999, which no check expects.
  int32_t Eval(const std::string& AExpr) {
    TakeNotes();
    M->EvaluateCode("Note(" + AExpr + ");");
    EXPECT_FALSE(M->HasErrors) << AExpr << ": " << (M->Errors.empty() ? "" : M->Errors[0]);
    std::vector<int32_t> n = TakeNotes();
    return n.size() == 1 ? n[0] : -99999;
  }
  void Run(const std::string& ACode) {
    M->EvaluateCode(ACode);
    EXPECT_FALSE(M->HasErrors) << ACode << ": " << (M->Errors.empty() ? "" : M->Errors[0]);
  }

  TXDMScript* M = nullptr;
  test::TempDir Dir;
};

TEST_P(ValueWalk, RecordOfEveryCategoryRoundTripsAndSeeks) {
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  const int64_t strings = GuestStrings::LiveCount();
  Run("Rec.I := -5; Rec.W := 40000; Rec.F := 1.5; Rec.B := True; Rec.S := 'hello'; Rec.Arr[1] := 9;"
      "Rec.Inner.N := 3; Rec.Inner.S := 'in'; Rec.Names[1] := 'n1'; Rec.Inners[1].S := 'deep'; Rec.Inners[0].N := 6;");
  const TGuestAddr rec = Addr("Rec");
  // For a member, Address is the offset within the record, so it is added to the record's own
  // guest address.
  const uint32_t pOffset = uint32_t(static_cast<TDSTypeClass*>(Type("Rec"))->FindVariable("P")->Address);
  mem.Write<uint32_t>(rec + pOffset, 0x1234);
  // 4 + 2 + 4 + 1 + 4, "hello", 3 integers, {3, "in"}, {"", "n1"}, {{6, ""}, {0, "deep"}}
  const int32_t expected = 15 + 9 + 12 + (4 + 6) + (4 + 6) + (4 + 4) + (4 + 8);
  // The size depends on the live value, as each string takes a 4-byte length and its characters:
  // 'hello' takes 9, an empty one 4. The sum is 76.
  EXPECT_EQ(M->GetStreamSizeTypeBase(Type("Rec"), rec, true, 0, "Rec"), expected);

  TMemoryStream s;
  M->SaveStreamTypeBase(s, Type("Rec"), rec, "Rec", 0, true);
  EXPECT_EQ(s.Size(), expected);

  // Every member gets a value different from the saved one, so a member that the load leaves out
  // shows up below.
  Run("Rec.I := 0; Rec.W := 0; Rec.F := 0; Rec.B := False; Rec.S := ''; Rec.Arr[1] := 0; Rec.Inner.N := 0;"
      "Rec.Inner.S := 'x'; Rec.Names[1] := ''; Rec.Inners[1].S := ''; Rec.Inners[0].N := 0;");
  // The stream holds four bytes for the pointer, which the load must read past without storing
  // them; the new value shows whether it did.
  mem.Write<uint32_t>(rec + pOffset, 0x5678);
  s.SetPosition(0);
  M->LoadStreamTypeBase(s, Type("Rec"), rec, "Rec", 0, true);
  EXPECT_EQ(s.Position(), expected);
  const struct {
    const char* Expr;
    int32_t Value;
  } cases[] = {
      {"Rec.I", -5},
      {"Rec.W", 40000},
      {"BoolInt(Rec.F = 1.5)", 1},
      {"BoolInt(Rec.B)", 1},
      {"BoolInt(Rec.S = 'hello')", 1},
      {"Rec.Arr[1]", 9},
      {"Rec.Inner.N", 3},
      {"BoolInt(Rec.Inner.S = 'in')", 1},
      {"BoolInt(Rec.Names[1] = 'n1')", 1},
      {"BoolInt(Rec.Inners[1].S = 'deep')", 1},
      {"Rec.Inners[0].N", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Value) << c.Expr;
  EXPECT_EQ(mem.Read<uint32_t>(rec + pOffset), 0x5678u);  // pointers are not restored

  s.SetPosition(0);
  // No address is passed: the walk finds the end from the type and from the string lengths in the
  // stream, and must stop where the load stopped.
  M->SeekStreamTypeBase(s, Type("Rec"), true, 0, "Rec");
  EXPECT_EQ(s.Position(), expected);

  // Emptying the strings releases them. Any still alive after this was leaked by the save, load or
  // seek.
  Run("Rec.S := ''; Rec.Inner.S := ''; Rec.Names[1] := ''; Rec.Inners[1].S := '';");
  EXPECT_EQ(GuestStrings::LiveCount(), strings);
}

TEST_P(ValueWalk, DamagedValuesRaiseReadErrors) {
  const int64_t strings = GuestStrings::LiveCount();
  Run("Rec.S := 'hello';");
  TMemoryStream s;
  M->SaveStreamTypeBase(s, Type("Rec"), Addr("Rec"), "Rec", 0, false);
  const std::string whole(s.View());
  // Every length short of the whole must fail, including an empty stream and cuts inside a length
  // or a number.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TStringStream part(whole.substr(0, cut));
    EXPECT_THROW(M->LoadStreamTypeBase(part, Type("Rec"), Addr("Rec"), "Rec", 0, false), EReadError) << cut;
    // The failed load has moved the position, so the seek starts again on the same bytes.
    part.SetPosition(0);
    EXPECT_THROW(M->SeekStreamTypeBase(part, Type("Rec"), false, 0, "Rec"), EReadError) << cut;
  }
  // A string length beyond the bytes left.
  TStringStream huge(std::string("\xff\xff\xff\x7f" "abc", 7));
  // The first four bytes read as a length of 2147483647, low byte first, while only three bytes
  // follow.
  EXPECT_THROW(M->LoadStreamTypeBase(huge, DSStringType(), Addr("Rec") + 0, "S", 0, false), EReadError);
  // A load that fails late has already stored strings in earlier members. Every string in Rec is
  // emptied, so the count shows leaks only.
  Run("Rec.S := ''; Rec.Inner.S := ''; Rec.Names[0] := ''; Rec.Names[1] := ''; Rec.Inners[0].S := '';"
      "Rec.Inners[1].S := '';");
  EXPECT_EQ(GuestStrings::LiveCount(), strings);
}

TEST_P(ValueWalk, SerialProceduresReplaceMembersAndRunOnlyWhenCallable) {
  const TGuestAddr sized = Addr("Sized");
  // With the procedures on, the size is the 12 that SizeSized sets. With them off, it is that of
  // the two integer members.
  EXPECT_EQ(M->GetStreamSizeTypeBase(Type("Sized"), sized, true, 0, "Sized"), 12);
  EXPECT_EQ(M->GetStreamSizeTypeBase(Type("Sized"), sized, false, 0, "Sized"), 8);
  TMemoryStream s;
  M->SaveStreamTypeBase(s, Type("Sized"), sized, "Sized", 0, true);
  // 0x4d is 77 and 0x58 is 88. The save takes the eight bytes from SerSized as they are, although
  // the sizproc announces 12.
  EXPECT_EQ(s.View(), std::string("\x4d\0\0\0\x58\0\0\0", 8));  // only what serproc wrote
  s.SetPosition(0);
  TakeNotes();
  M->LoadStreamTypeBase(s, Type("Sized"), sized, "Sized", 0, true);
  // UnsSized notes the two integers it reads and then its same argument, which is 1 here as the
  // type has not changed.
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{77, 88, 1}));
  // The load only queues the post procedure. It runs here, and notes 1005 if it is given the name
  // Sized or 1000 if not.
  M->RunPostProcs();
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{1005}));  // the name "Sized"
  M->RunPostProcs();
  EXPECT_TRUE(TakeNotes().empty());  // entries were consumed

  // An unsproc with eight parameters is never called; without useproc no procedure runs.
  TMemoryStream n;
  M->SaveStreamTypeBase(n, Type("New"), Addr("New"), "New", 0, true);
  n.SetPosition(0);
  M->LoadStreamTypeBase(n, Type("New"), Addr("New"), "New", 0, true);
  TMemoryStream plain;
  M->SaveStreamTypeBase(plain, Type("Sized"), sized, "Sized", 0, false);
  plain.SetPosition(0);
  M->LoadStreamTypeBase(plain, Type("Sized"), sized, "Sized", 0, false);
  // Nothing may be left to run: UnsTooMany would have noted -1 in the load of New, and a load
  // without the procedures must not queue PostSized.
  M->RunPostProcs();
  EXPECT_TRUE(TakeNotes().empty());
}

TEST_P(ValueWalk, MergeAcrossChangedTypes) {
  const int64_t strings = GuestStrings::LiveCount();
  // New.Added and the last elements of Five have no partner in one of the merges below; their
  // values here must survive it.
  Run("Old.X := 4; Old.S := 'kept'; Old.Gone := 9; New.Added := 55;"
      "FiveS[0] := 'a'; FiveS[1] := 'b'; FiveS[2] := 'c'; FiveS[3] := 'd'; FiveS[4] := 'e';"
      "Five[0] := 1; Five[1] := 2; Five[2] := 3; Five[3] := 4; Five[4] := 5;");
  const struct {
    const char* Source;
    const char* Dest;
    std::vector<std::pair<const char*, int32_t>> Checks;
  } cases[] = {
      {"Old", "New", {{"New.X", 4}, {"BoolInt(New.S = 'kept')", 1}, {"New.Added", 55}}},
      {"FiveS", "ThreeS",
       {{"BoolInt(ThreeS[1] = 'a')", 1}, {"BoolInt(ThreeS[2] = 'b')", 1}, {"BoolInt(ThreeS[3] = 'c')", 1}}},
      {"Five", "Three", {{"Three[0]", 1}, {"Three[2]", 3}}},
      {"Three", "Five", {{"Five[0]", 1}, {"Five[2]", 3}, {"Five[3]", 4}}},  // grown: the rest stays
      {"Five", "Old", {{"Old.X", 4}}},  // categories differ: skipped
  };
  // The cases run in order on the same variables, and later ones rely on it: Five fills Three with
  // 1, 2, 3 before Three is merged back into Five.
  for (const auto& c : cases) {
    TMemoryStream s;
    M->SaveStreamTypeBase(s, Type(c.Source), Addr(c.Source), c.Source, 0, true);
    s.SetPosition(0);
    // The source type says how to read the bytes, the destination type where they may go. Records
    // match by member name. Arrays match by position, whatever their bounds: FiveS[0] lands in
    // ThreeS[1].
    M->MergeStreamTypeBase(s, Type(c.Source), false, true, 0, c.Dest, Addr(c.Dest), Type(c.Dest));
    // What finds no place must still be read past: Old.Gone, the last two elements of Five, and
    // all of Five when Old is the target.
    EXPECT_EQ(s.Position(), s.Size()) << c.Source << " -> " << c.Dest;
    for (const auto& [expr, value] : c.Checks) EXPECT_EQ(Eval(expr), value) << c.Source << " -> " << c.Dest << ": " << expr;
  }
  Run("Old.S := ''; New.S := ''; FiveS[0] := ''; FiveS[1] := ''; FiveS[2] := ''; FiveS[3] := ''; FiveS[4] := '';"
      "ThreeS[1] := ''; ThreeS[2] := ''; ThreeS[3] := '';");
  EXPECT_EQ(GuestStrings::LiveCount(), strings);
}

TEST_P(ValueWalk, SamenessAssignmentAndLifecycle) {
  const struct {
    const char* A;
    const char* B;
    bool Shallow, Same;
  } same[] = {
      {"Rec", "Copy", false, true},  {"Old", "New", false, false}, {"Five", "Three", false, false},
      {"FiveS", "Five", false, false},
  };
  for (const auto& c : same) EXPECT_EQ(M->IsSameTypeBase(Type(c.A), Type(c.B), c.Shallow), c.Same) << c.A << c.B;
  TDSTypeBase* ta = M->FindType("TA");
  TDSTypeBase* tb = M->FindType("TB");
  // TA and TB have the same member names with the two types swapped. The shallow comparison
  // accepts that, the deep one does not.
  EXPECT_TRUE(M->IsSameTypeBase(ta, tb, true));
  EXPECT_FALSE(M->IsSameTypeBase(ta, tb, false));
  EXPECT_FALSE(M->IsSameTypeBase(ta, nullptr, false));

  const int64_t strings = GuestStrings::LiveCount();
  Run("Five[0] := 7; Five[2] := 8; Five[3] := 9; Three[0] := 0; Three[2] := 0; Rec.S := 'shared'; Rec.Inner.N := 2;"
      "Old.X := 12; Old.S := 'o'; New.X := 0; New.Added := 3;");
  // The types are given source first but the addresses destination first. Five holds 7 and 8 at
  // positions 0 and 2, so the check gives 7 * 100 + 8 = 708.
  M->AssignDataTypeBase(Type("Five"), Type("Three"), false, Addr("Three"), Addr("Five"));
  EXPECT_EQ(Eval("Three[0] * 100 + Three[2]"), 708);
  M->AssignDataTypeBase(Type("Rec"), Type("Copy"), false, Addr("Copy"), Addr("Rec"));
  EXPECT_EQ(Eval("BoolInt(Copy.S = 'shared') * 10 + Copy.Inner.N"), 12);
  M->AssignDataTypeBase(Type("Old"), Type("New"), false, Addr("New"), Addr("Old"));
  // X arrives by name as 12, Added keeps its 3 and S matches: 120 + 3 + 1000 = 1123.
  EXPECT_EQ(Eval("New.X * 10 + New.Added + BoolInt(New.S = 'o') * 1000"), 1123);
  Run("Rec.S := ''; Copy.S := ''; Old.S := ''; New.S := '';");
  EXPECT_EQ(GuestStrings::LiveCount(), strings);

  // Made on the guest heap, zeroed; freed again. A heap that cannot give the block gives 0.
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  // Starts at 1, so a call that leaves the address untouched cannot pass for one that sets it.
  TGuestAddr a = 1;
  M->CreateTypeBase(Type("Rec"), a, true, true);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(mem.Read<int32_t>(a), 0);
  M->DestroyTypeBase(Type("Rec"), a, true);
  EXPECT_EQ(a, 0u);
  const uint64_t limit = mem.HeapLimit();
  // A limit equal to the bytes in use leaves no room for a new block.
  mem.SetHeapLimit(mem.HeapBytesInUse());
  a = 1;
  M->CreateTypeBase(Type("Rec"), a, false, true);
  // Put back before anything else runs, since later tests share the guest heap.
  mem.SetHeapLimit(limit);
  EXPECT_EQ(a, 0u);
}

KVR_RUN_IN_BOTH_MODES(ValueWalk);

// A framework that saves records with strings and arrays, a set with over and a sizproc of 12 and a
// post procedure, and hooks that write and read integers of their own.
const test::TGlobalsText kSaved{
    .Records = {{"TItem", {"N = integer", "S = string", "Grow = integer[2]", "Shrink = integer[3]"}},
                {"TSized", {"A = integer", "B = integer"}},
                {"TTurned", {"A = integer"}}},
    .Variables = {"Item = TItem", "Items = TItem[2]", "Sized = TSized", "Score = integer", "Turned = TTurned",
                  "Removed = integer"},
    .Code = {"procedure SizeSized(var size: integer); begin size := 12; end;",
             "procedure SerSized(fs: integer; addr: pointer); begin WalkWriteInt(fs, 77); WalkWriteInt(fs, 88); "
             "WalkWriteInt(fs, 99); end;",
             "procedure UnsSized(fs: integer); begin Note(WalkReadInt(fs)); Note(WalkReadInt(fs)); "
             "Note(WalkReadInt(fs)); end;",
             "procedure PostSized(addr: pointer); begin Note(500); end;",
             "procedure Before(fs: integer); begin WalkWriteInt(fs, 11); end;",
             "procedure After(fs: integer); begin WalkWriteInt(fs, 22); end;",
             "procedure UBefore(fs: integer); begin Note(WalkReadInt(fs)); end;",
             "procedure UAfter(fs: integer); begin Note(WalkReadInt(fs)); end;",
             "procedure UFinal(fs: integer); begin Note(600); end;"},
    .Serialized = {"Item", "Items", "Sized", "Score", "Turned", "Removed"},
    .SerialProcs = {{"TSized",
                     {{"sizproc", "SizeSized"},
                      {"serproc", "SerSized"},
                      {"unsproc", "UnsSized"},
                      {"postproc", "PostSized"},
                      {"over", "True"}}}},
    .Hooks = {{"serialbeforeproc", "Before"},
              {"serialafterproc", "After"},
              {"unserialbeforeproc", "UBefore"},
              {"unserialafterproc", "UAfter"},
              {"unserialfinalproc", "UFinal"}},
};

// The same framework changed: a member added and two reordered, an array grown and one shrunk, a
// record turned into an integer, a variable removed.
test::TGlobalsText Changed() {
  test::TGlobalsText changed = kSaved;
  // Records[0] is TItem because it comes first in kSaved; these edits go by position, so a new
  // order there changes what they touch.
  changed.Records[0].Members = {"S = string", "Added = integer", "N = integer", "Grow = integer[4]", "Shrink = integer[1]"};
  changed.Variables.pop_back();  // Removed
  // After the pop_back the last variable is Turned, so the two lines must keep their order.
  changed.Variables.back() = "Turned = integer";
  return changed;
}

// Loads no globals in SetUp, unlike ValueWalk: each test loads its own text, and may load a second
// one to stand for a changed framework.
class ScriptGlobals : public test::TKVRModeTest {
protected:
  void SetUp() override {
    test::TKVRModeTest::SetUp();
    M = Manager();
    TakeNotes();
    TakeLog();
  }
  void TearDown() override {
    // An ASSERT can leave a test while the hook is still set, so it is removed here too.
    SetCpuLogHook(nullptr);
    M->UnloadFramework(true);
    M->RemoveGlobals();
    test::TKVRModeTest::TearDown();
  }
  void Load(const test::TGlobalsText& AText) {
    ASSERT_EQ(test::LoadGlobalsText(*M, Dir.Path() / "globals.txt", AText.Text()), "");
  }
  int32_t Eval(const std::string& AExpr) {
    TakeNotes();
    M->EvaluateCode("Note(" + AExpr + ");");
    EXPECT_FALSE(M->HasErrors) << AExpr << ": " << (M->Errors.empty() ? "" : M->Errors[0]);
    std::vector<int32_t> n = TakeNotes();
    return n.size() == 1 ? n[0] : -99999;
  }
  TXDMScript* M = nullptr;
  test::TempDir Dir;
};

TEST_P(ScriptGlobals, ValuesLandByNameAndPositionInAChangedFramework) {
  const int64_t strings = GuestStrings::LiveCount();
  Load(kSaved);
  M->EvaluateCode("Item.N := 5; Item.S := 'item'; Item.Grow[0] := 1; Item.Grow[1] := 2; Item.Shrink[0] := 3;"
                  "Item.Shrink[2] := 4; Items[1].S := 'second'; Items[1].N := 6; Score := 42; Turned.A := 8;"
                  "Removed := 9;");
  TMemoryStream s;
  M->WriteScriptGlobals(s);
  // A copy of the bytes, which are read back only after the changed framework has replaced the
  // types that wrote them.
  const std::string saved(s.View());

  Load(Changed());
  // Neither value has a counterpart in the saved bytes, so both must still be there after the
  // read.
  M->EvaluateCode("Item.Added := 70; Item.Grow[3] := 71;");
  TStringStream in(saved);
  SetCpuLogHook(&CollectLog);
  TakeNotes();
  M->ReadScriptGlobals(in);
  EXPECT_EQ(in.Position(), int64_t(saved.size()));
  // 11 comes from the hook before the values, 77, 88 and 99 from the procedure of Sized, and 22
  // from the hook after them. The post procedure has not run yet.
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{11, 77, 88, 99, 22}));
  M->UnserialFinal(in);
  // UnserialFinal runs the queued post procedure first and the final hook after it.
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{500, 600}));
  SetCpuLogHook(nullptr);
  // The lines come in the order of the saved variables. Neither stops the read, whose position has
  // already been checked to be at the end.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "ERROR: LoadSerializedFromBinStream() - invalid serialized type: Turned=TTurned",
                           "ERROR: LoadSerializedFromBinStream() - unknown serialized variable: Removed=integer",
                       }));
  // Turned stays 0: the 8 saved in the old record must not end up in the new integer.
  const struct {
    const char* Expr;
    int32_t Value;
  } cases[] = {
      {"Item.N", 5},          {"BoolInt(Item.S = 'item')", 1}, {"Item.Added", 70},  {"Item.Grow[1]", 2},
      {"Item.Grow[3]", 71},   {"Item.Shrink[0]", 3},       {"Items[1].N", 6},   {"BoolInt(Items[1].S = 'second')", 1},
      {"Score", 42},          {"Turned", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Value) << c.Expr;
  M->EvaluateCode("Item.S := ''; Items[1].S := '';");
  // Unloaded here so that the count covers the framework's own strings as well. TearDown makes the
  // same two calls again on an empty manager.
  M->UnloadFramework(true);
  M->RemoveGlobals();
  EXPECT_EQ(GuestStrings::LiveCount(), strings);
}

TEST_P(ScriptGlobals, SectionBytesAreExact) {
  // Nothing serialized, no arguments, no hooks: three zero integers.
  Load({.Variables = {"Score = integer"}});
  TMemoryStream empty;
  M->WriteScriptGlobals(empty);
  EXPECT_EQ(empty.View(), std::string(12, '\0'));

  test::TGlobalsText text = kSaved;
  // Only Score is saved, but the hooks of kSaved stay, so their integers 11 and 22 frame the
  // variable.
  text.Serialized = {"Score"};
  Load(text);
  // 258 is 0x0102, so its bytes 2, 1, 0, 0 show that the low byte comes first.
  M->EvaluateCode("Score := 258;");
  TMemoryStream s;
  M->WriteScriptGlobals(s);
  // The length is given as a sum, 60 in all, because the text contains zero bytes and would
  // otherwise end at the first one.
  const std::string expected(
      "\0\0\0\0" "\0\0\0\0" "\1\0\0\0"  // no types, no arguments, one variable
      "\x0b\0\0\0"                      // serialbeforeproc
      "\1\0\0\0"
      "\5\0\0\0Score" "\7\0\0\0integer" "\xfe\xff\xff\xff" "\4\0\0\0" "\4\0\0\0" "\2\1\0\0"
      "\x16\0\0\0",  // serialafterproc
      12 + 4 + 4 + 9 + 11 + 16 + 4);
  EXPECT_EQ(s.View(), expected);
}

TEST_P(ScriptGlobals, DamagedSectionsRaiseReadErrors) {
  test::TGlobalsText text = kSaved;
  // Both removals go by position, so another order of the hooks or keys in kSaved would take out
  // the wrong ones.
  text.Hooks.erase(text.Hooks.begin() + 2, text.Hooks.begin() + 4);  // unserialbeforeproc, unserialafterproc
  text.SerialProcs[0].Keys.erase(text.SerialProcs[0].Keys.begin() + 2);  // unsproc
  Load(text);
  M->EvaluateCode("Item.S := 'abc'; Items[0].S := 'de';");
  TMemoryStream s;
  M->WriteScriptGlobals(s);
  const std::string whole(s.View());
  // The hooks' and the over record's own bytes are not the section's to check: cut only before
  // the after-hook's integer.
  const int64_t strings = GuestStrings::LiveCount();
  SetCpuLogHook(&CollectLog);
  // The longest cut leaves out five bytes. A section of 60 bytes would be tried at lengths 0 to
  // 55.
  for (size_t cut = 0; cut + 4 < whole.size(); ++cut) {
    TStringStream part(whole.substr(0, cut));
    EXPECT_THROW(M->ReadScriptGlobals(part), EReadError) << cut;
  }
  // A stream size beyond the end.
  std::string big = whole;
  const size_t at = big.find("Score");
  ASSERT_NE(at, std::string::npos);
  big[at + 5 + 4 + 7 + 8] = '\x7f';  // the high byte of streamSize
  TStringStream beyond(big);
  EXPECT_THROW(M->ReadScriptGlobals(beyond), EReadError);
  SetCpuLogHook(nullptr);
  TakeLog();
  // Reads that got far enough may have queued post procedures. They are run and their notes
  // dropped, so that none shows up in a later test.
  M->RunPostProcs();
  TakeNotes();
  // The count was taken with 'abc' and 'de' already set, so it is compared before they are
  // emptied.
  EXPECT_EQ(GuestStrings::LiveCount(), strings);
  M->EvaluateCode("Item.S := ''; Items[0].S := '';");
}

TEST_P(ScriptGlobals, RebuiltTypesThatWouldRecurseAreRefused) {
  Load({.Variables = {"Score = integer"}});
  TKVRParserEx doc;
  TKVRParserStruct* root = doc.AddSection(nullptr, "SerialTypes");
  // Without a value the node stands for a record whose members are its children. With one, the
  // value names a member's type or spells out an array.
  auto add = [](TKVRParserStruct* AParent, const std::string& AName, const std::string& AValue) {
    auto* n = new TKVRParserStruct(AParent);
    n->SetName(AName);
    if (!AValue.empty()) n->SetValue(AValue);
    return n;
  };
  // A record that contains itself would have no finite size.
  add(add(root, "TSelf", ""), "Me", "TSelf");
  // So many integers would need over 8 GB, more than a 32-bit address can reach.
  add(root, "integer_2147483647_", "integer[0..2147483646]");
  add(add(root, "T0", ""), "A", "integer");
  // Each record holds only the one before it, so Tn nests n + 2 levels. T62 with 64 is the deepest
  // accepted.
  for (int i = 1; i < 1000; ++i) add(add(root, "T" + std::to_string(i), ""), "M", "T" + std::to_string(i - 1));
  // The value has no bounds, so it cannot be read as an array.
  add(root, "NoArray", "integer");
  SetCpuLogHook(&CollectLog);
  M->LoadSerialFromParser(root, true);
  SetCpuLogHook(nullptr);
  std::vector<std::string> log = TakeLog();
  // An ASSERT, because the checks below index the log directly.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "ERROR: LoadSerialTypeClassFromStruct() - failed to create member of class: TSelf::Me=TSelf");
  EXPECT_EQ(log[1], "ERROR: GetOrAddNewSerialTypesBase() - failed to create array: integer_2147483647_");
  EXPECT_EQ(log[2], "ERROR: LoadSerialTypeArrayFromStruct() - failed to create array: "
                    "integer_2147483647_=integer[0..2147483646]");
  EXPECT_EQ(log[3], "ERROR: LoadSerialFromParser() - failed to create array: integer_2147483647_");
  // T0 nests two levels (a record of an integer); T63 would nest 65.
  EXPECT_EQ(log[4], "ERROR: LoadSerialTypeClassFromStruct() - failed to create member of class: T63::M=T62");
  EXPECT_EQ(log.back(), "ERROR: LoadSerialFromParser() - invalid format of array: NoArray");
  // Every type that was made is laid out and can be walked.
  for (int32_t i = 0; i < M->SerialTypeCount(); ++i) {
    EXPECT_TRUE(M->GetSerialType(i)->IsPrepared());
    // Nesting adds no bytes: T0 is one integer and each further record holds just its predecessor,
    // so no size goes above 4.
    EXPECT_LE(M->GetSerialType(i)->GetSize(), 4u);
  }
  // The rebuilt types live in the shared manager and would otherwise stay there for the next test.
  M->ClearSerialTypes();
  EXPECT_EQ(M->SerialTypeCount(), 0);
}

KVR_RUN_IN_BOTH_MODES(ScriptGlobals);

}  // namespace
}  // namespace kvr
