// Native gates (marshalling and signature checks), guest strings and their members, and the
// run-time routines generated code calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/cpu/KVRScriptRuntime.h"
#include "tests/support/KVRGateCall.h"
#include "KVRTestModes.h"

namespace kvr {
namespace {

// Host C++ functions and run-time routines are called here as a script would call them: a test
// puts strings and variables into guest memory, passes 32-bit slots to a gate through CallGate,
// and reads the outcome back from EAX, the FPU stack or guest memory. Most tests share the one
// guest space that Mem() returns, so live strings are compared with a count taken inside the test
// rather than with zero. GLog, GSeen and GBoxes are globals filled by hooks and native functions.
// A test that reads GLog or GBoxes installs the hook, clears the list, and removes the hook at its
// end.
TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

using test::CallGate;

// Copies the bit pattern instead of converting the value, because a float argument travels in an
// integer slot: 3.25f becomes 0x40500000, where a cast would give 3.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::vector<std::string> GLog;
// Appends without a lock. The test that logs from a second thread joins it before reading GLog,
// and a new test must keep that order.
void CaptureLog(const std::string& ALine) { GLog.push_back(ALine); }

// --- marshalling ---
struct TSeen {
  uint8_t A;
  int8_t B;
  uint16_t C;
  int16_t D;
  bool E;
  float F;
  int32_t G;
  std::string S;
} GSeen;

// Takes one parameter for each way of marshalling: narrow unsigned and signed integers, a Boolean,
// a float, a full integer, a variable passed by reference and a string. The script declaration at
// the registration must list them in this same order.
int32_t Mix(uint8_t a, int8_t b, uint16_t c, int16_t d, bool e, float f, int32_t g, TKVRVar<int32_t> h,
            std::string s) {
  // Aggregate initialization goes by position, so the fields of TSeen must stay in the order of
  // the parameters. The reference h has no field; its effect is checked in guest memory.
  GSeen = {a, b, c, d, e, f, g, s};
  // Reads and writes through the reference, so 41 turning into 42 proves both directions at once.
  h.Set(h.Get() + 1);
  return -5;
}
uint8_t ByteResult() { return 0xAB; }
int16_t WordResult() { return -2; }
bool BoolResult(int32_t x) { return x > 0; }
float FloatResult(float x) { return x * 2; }
std::string StringResult(std::string a, int32_t n) {
  std::string r;
  for (int32_t i = 0; i < n; ++i) r += a;
  return r;
}
void SetText(TKVRStringVar s, int32_t n) { s.Set(std::to_string(n)); }

// The parameterized fixture lets the same test body run once for each mode. Gates in that body are
// function-local statics, so a second run uses the gate that the first one registered.
class NativeGates : public test::TKVRModeTest {};

TEST_P(NativeGates, ArgumentsAndResultsFollowTheDeclaration) {
  TKVRNativeTable& t = TKVRNativeTable::Instance();
  static const TGuestAddr mix = t.Register<&Mix>(
      "function Mix(a: Byte; b: Char; c: Word; d: Smallint; e: Boolean; f: Float; g: Integer; var h: Integer; "
      "s: String): Integer");
  // Register answers 0 for a refused declaration, and calling on with such a gate would make every
  // later check meaningless.
  ASSERT_NE(mix, 0u);
  TKVRCpu cpu;
  const TGuestAddr h = Mem().Alloc(4);
  Mem().Write<int32_t>(h, 41);
  const TGuestAddr s = GuestStrings::Make(Mem(), "text");
  // Slots are 4 bytes each; a narrow parameter reads only the low part of its slot.
  const int32_t r = int32_t(CallGate(cpu, mix, {0x1FF, 0x80, 0x12345, 0xFFFF8000u, 0x100, Bits(3.25f), 0x7FFFFFFF,
                                                 h, s}));
  EXPECT_EQ(r, -5);
  // The slots carry extra high bits on purpose. 0x1FF is cut to 0xFF, 0x80 becomes -128 as a
  // signed byte, 0x12345 is cut to 0x2345, and 0xFFFF8000 gives -32768 from its low 16 bits.
  EXPECT_EQ(GSeen.A, 0xFF);
  EXPECT_EQ(GSeen.B, -128);
  EXPECT_EQ(GSeen.C, 0x2345);
  EXPECT_EQ(GSeen.D, -32768);
  // The slot holds 0x100, which is nonzero as a whole but has a zero low byte. A Boolean taken
  // from the full slot would come out true.
  EXPECT_FALSE(GSeen.E);
  EXPECT_EQ(GSeen.F, 3.25f);
  EXPECT_EQ(GSeen.G, 0x7FFFFFFF);
  EXPECT_EQ(GSeen.S, "text");
  EXPECT_EQ(Mem().Read<int32_t>(h), 42);
  EXPECT_EQ(cpu.R[ESP], cpu.StackTop);  // every slot was removed

  static const TGuestAddr byteR = t.Register<&ByteResult>("function ByteResult: Byte");
  static const TGuestAddr wordR = t.Register<&WordResult>("function WordResult: Smallint");
  static const TGuestAddr boolR = t.Register<&BoolResult>("function BoolResult(x: Integer): Boolean");
  // Leaves a known pattern in EAX before a byte result is fetched. The caller may rely on the low
  // byte alone, which is why the narrow results below are masked or cast before they are compared.
  cpu.R[EAX] = 0x12345678;
  EXPECT_EQ(CallGate(cpu, byteR, {}) & 0xFF, 0xABu);
  EXPECT_EQ(int16_t(CallGate(cpu, wordR, {})), -2);
  EXPECT_EQ(CallGate(cpu, boolR, {5}) & 0xFF, 1u);
  EXPECT_EQ(CallGate(cpu, boolR, {uint32_t(-5)}) & 0xFF, 0u);

  static const TGuestAddr floatR = t.Register<&FloatResult>("function FloatResult(x: Float): Float");
  // A float result comes back on the FPU stack. The top is noted first so that a call followed by
  // its pop can be shown to leave the stack level, as otherwise repeated calls would use it up.
  const uint8_t top = cpu.Fpu.Top;
  CallGate(cpu, floatR, {Bits(1.25f)});
  EXPECT_EQ(cpu.PopFloatResult(), 2.5L);
  EXPECT_EQ(cpu.Fpu.Top, top);

  // A string result goes through the hidden slot, the lowest one.
  static const TGuestAddr strR = t.Register<&StringResult>("function Repeat(a: String; n: Integer): String");
  // A new block is zeroed, and a zero reference is the empty string, so the variable is valid
  // before the gate stores into it.
  const TGuestAddr dest = Mem().Alloc(4);
  const TGuestAddr ab = GuestStrings::Make(Mem(), "ab");
  CallGate(cpu, strR, {dest, ab, 3});
  EXPECT_EQ(GuestStrings::Text(Mem(), Mem().Read<uint32_t>(dest)), "ababab");
  static const TGuestAddr setT = t.Register<&SetText>("procedure SetText(var s: String; n: Integer)");
  CallGate(cpu, setT, {dest, 17});
  EXPECT_EQ(GuestStrings::Text(Mem(), Mem().Read<uint32_t>(dest)), "17");
  // The variable owns the reference that the last gate stored, so it is released here by hand;
  // writing zero over it would leave the string alive.
  GuestStrings::Release(Mem(), Mem().Read<uint32_t>(dest));
  GuestStrings::Release(Mem(), ab);
  GuestStrings::Release(Mem(), s);
}

KVR_RUN_IN_BOTH_MODES(NativeGates);

// Decimal weights give each slot its own digit: slots 1, 2, 3 yield 1 + 20 + 300 = 321. A swapped,
// skipped or shifted slot therefore shows up in the result. WeighFive does the same with 54321.
int32_t Weigh(int32_t a, int32_t b, int32_t c) { return a + 10 * b + 100 * c; }
int32_t WeighFive(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e;
}

// A native reads its argument slots at ESP wherever they lie: inside the CPU's own stack without a
// page lookup, elsewhere where memory is committed; anything else faults at ESP and leaves ESP.
TEST(Natives, ArgumentSlotsAreReadInsideAndOutsideTheOwnStack) {
  TKVRNativeTable& t = TKVRNativeTable::Instance();
  static const TGuestAddr three = t.Register<&Weigh>("function Weigh(a, b, c: Integer): Integer");
  static const TGuestAddr five = t.Register<&WeighFive>("function WeighFive(a, b, c, d, e: Integer): Integer");
  TKVRCpu cpu;
  const TGuestAddr heap = Mem().Alloc(64);
  const uint32_t slots[5] = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    TGuestAddr esp;
    bool faults[2];  // with 3 slots, with 5
  };
  // Three slots take 12 bytes and five take 20. At 16 bytes below the top three still fit, while
  // five would reach 4 bytes past it, so only the second flag is set there; at 20 bytes below the
  // top five end exactly at the boundary, which is allowed.
  const Case cases[] = {
      {"below the stack's top", cpu.StackTop - 32, {false, false}},
      {"at the stack's lowest word", cpu.StackLow, {false, false}},
      {"ending at the stack's top", cpu.StackTop - 20, {false, false}},
      {"16 bytes below the stack's top", cpu.StackTop - 16, {false, true}},
      {"in the heap", heap + 4, {false, false}},
      {"past the stack's top", cpu.StackTop - 4, {true, true}},
      {"below the stack", cpu.StackLow - 8, {true, true}},
      {"in memory never mapped", 0x1000, {true, true}},
  };
  for (const TGuestAddr gate : {three, five}) {
    // The thunk is called directly instead of through CallGate. That keeps ESP where the case puts
    // it and lets the raw EKVRGuestFault through, whereas faults behind CallGate are expected as
    // EKVRScriptFault in the tests further down.
    const TKVRNativeEntry* e = t.AtGate(gate);
    ASSERT_NE(e, nullptr);
    const uint32_t n = gate == three ? 3 : 5;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(n) + " slots");
      const bool faults = k.faults[n == 3 ? 0 : 1];
      // Slots are written only where the read is expected to succeed, since the faulting cases
      // have no memory behind the whole range.
      if (!faults) Mem().WriteBytes(k.esp, slots, 4 * n);
      cpu.R[ESP] = k.esp;
      // Clears the result of the case before, which would be the same number and could hide a
      // thunk that stored nothing.
      cpu.R[EAX] = 0;
      if (faults) {
        try {
          e->Thunk(cpu, *e);
          ADD_FAILURE() << "no fault";
        } catch (const EKVRGuestFault& f) {
          // The address is that of the first slot even when only a later one is out of reach: with
          // five slots at 16 bytes below the top, the fault names ESP and not the top itself.
          EXPECT_EQ(f.Address(), k.esp);
        }
        // The slots are removed only by a call that succeeds, so whoever handles the fault sees
        // the stack as it was at the call.
        EXPECT_EQ(cpu.R[ESP], k.esp);
        continue;
      }
      e->Thunk(cpu, *e);
      EXPECT_EQ(cpu.R[EAX], n == 3 ? 321u : 54321u);
      EXPECT_EQ(cpu.R[ESP], k.esp + 4 * n);
    }
  }
  // The last case leaves ESP at 0x1000, so it is put back into the CPU's own stack before the CPU
  // goes away.
  cpu.R[ESP] = cpu.StackTop;
  Mem().Free(heap);
}

TEST(Natives, MismatchedSignaturesAreRefusedWithALogLine) {
  SetCpuLogHook(&CaptureLog);
  GLog.clear();
  TKVRNativeTable& t = TKVRNativeTable::Instance();
  // The initializers register from top to bottom and log as they go, so the hook must already be
  // set and GLog be empty, and GLog[i] belongs to cases[i]. The rows differ from the C++ function
  // in parameter type, missing result, passing by reference, parameter count, result type and a
  // parameter without a type.
  struct TCase {
    const char* Declaration;
    TGuestAddr Gate;
  } cases[] = {
      {"function BoolResult(x: Float): Boolean", t.Register<&BoolResult>("function BoolResult(x: Float): Boolean")},
      {"procedure BoolResult(x: Integer)", t.Register<&BoolResult>("procedure BoolResult(x: Integer)")},
      {"function BoolResult(var x: Integer): Boolean", t.Register<&BoolResult>("function BoolResult(var x: Integer): Boolean")},
      {"function BoolResult(x, y: Integer): Boolean", t.Register<&BoolResult>("function BoolResult(x, y: Integer): Boolean")},
      {"function BoolResult(x: Integer): Integer", t.Register<&BoolResult>("function BoolResult(x: Integer): Integer")},
      {"function BoolResult(x): Boolean", t.Register<&BoolResult>("function BoolResult(x): Boolean")},
  };
  for (const TCase& tc : cases) EXPECT_EQ(tc.Gate, 0u) << tc.Declaration;
  ASSERT_EQ(GLog.size(), std::size(cases));
  EXPECT_NE(GLog[0].find("ERROR RegisterNative(function BoolResult(x: Float): Boolean)"), std::string::npos);
  // The line also spells out the declaration that the C++ function itself would match. C++ keeps
  // no parameter names, hence p1.
  EXPECT_NE(GLog[0].find("function BoolResult(p1: integer): boolean"), std::string::npos) << GLog[0];
  // Default values, groups and const are accepted where they match.
  EXPECT_NE(t.Register<&SetText>("procedure SetText2(var s: String; const n: Integer = 5)"), 0u);
  SetCpuLogHook(nullptr);
}

TEST(Natives, UnitRegistrationChecksTheSignatureThroughItsHook) {
  // The unit compares its own reading of a declaration with the C++ signature through this hook,
  // so it has to be in place before the first native is declared in a unit.
  InstallNativeCheckHook();
  SetCpuLogHook(&CaptureLog);
  GLog.clear();
  TDSUnit unit("natives", nullptr);
  TDSFunction* ok = RegisterNative<&BoolResult>(unit, "function Positive(x: Integer): Boolean");
  ASSERT_NE(ok, nullptr);
  EXPECT_NE(ok->NativeSignature, nullptr);
  // The address kept by the unit's function is a guest gate and not a host pointer, so it fits in
  // 32 bits and lies at or above GateBase.
  EXPECT_GE(uint32_t(ok->Address), GuestLayout::GateBase);
  // The gate is fine, the unit's own reading of the text differs from the C++ signature.
  const TGuestAddr gate = TKVRNativeTable::Instance().Register<&BoolResult>("function Other(x: Integer): Boolean");
  // Two readings are at odds here: the gate was registered with an Integer, which matches
  // BoolResult, but the unit is given text with a Float. The unit must refuse by returning null,
  // although the gate itself is valid.
  EXPECT_EQ(unit.CreateFunction("function Other(x: Float): Boolean", NativeEntryFor(gate)), nullptr);
  // A count of exactly one also shows that the two matching registrations before it logged
  // nothing.
  EXPECT_EQ(GLog.size(), 1u);
  SetCpuLogHook(nullptr);
  // The hook is global and would otherwise go on checking the units of later tests.
  SetNativeCheckHook(nullptr);
}

// --- strings ---

TEST(GuestStringsTest, CountsLiteralsAndLiveStrings) {
  // Other tests may have left strings in the shared space, so only the difference from this count
  // means anything.
  const int64_t live = GuestStrings::LiveCount();
  // The empty string has no block. Its reference is 0 and it does not enter the live count, which
  // is why the count below rises by one and not by two.
  EXPECT_EQ(GuestStrings::Make(Mem(), ""), 0u);
  const TGuestAddr s = GuestStrings::Make(Mem(), "abc");
  EXPECT_EQ(GuestStrings::LiveCount(), live + 1);
  EXPECT_EQ(GuestStrings::Length(Mem(), s), 3u);
  EXPECT_EQ(Mem().Read<uint8_t>(s + 3), 0);  // terminating zero
  EXPECT_EQ(GuestStrings::RefCount(Mem(), s), 1);
  GuestStrings::AddRef(Mem(), s);
  EXPECT_EQ(GuestStrings::RefCount(Mem(), s), 2);
  // Two references are held, so the first release brings the count from 2 to 1 and the second
  // frees the string.
  GuestStrings::Release(Mem(), s);
  GuestStrings::Release(Mem(), s);
  EXPECT_EQ(GuestStrings::LiveCount(), live);
  const TGuestAddr lit = GuestStrings::MakeLiteral(Mem(), "lit");
  // A count of -1 marks a literal. AddRef and Release leave it as it is, so a literal is never
  // freed, and it is not part of LiveCount.
  EXPECT_EQ(GuestStrings::RefCount(Mem(), lit), -1);
  GuestStrings::Release(Mem(), lit);
  GuestStrings::AddRef(Mem(), lit);
  EXPECT_EQ(GuestStrings::RefCount(Mem(), lit), -1);
  EXPECT_EQ(GuestStrings::Text(Mem(), lit), "lit");
  EXPECT_EQ(GuestStrings::LiveCount(), live);
}

TEST(GuestStringsTest, SetStringCharCopiesSharedTextAndIgnoresBadPositions) {
  TKVRCpu cpu;
  const TGuestAddr vars = Mem().Alloc(8);
  const TGuestAddr lit = GuestStrings::MakeLiteral(Mem(), "abc");
  GuestStrings::Assign(Mem(), vars, lit);
  GuestStrings::Assign(Mem(), vars + 4, lit);
  const int64_t live = GuestStrings::LiveCount();
  const TGuestAddr gate = RuntimeGates().SetStringChar;
  // Positions start at 1, so for three characters 0, 4 and -1 all lie outside. Such a store must
  // not even make the private copy, or the variable would lose its shared reference for nothing.
  for (int32_t pos : {0, 4, -1}) CallGate(cpu, gate, {vars, uint32_t(pos), 'X'});
  EXPECT_EQ(Mem().Read<uint32_t>(vars), lit);  // nothing copied
  CallGate(cpu, gate, {vars, 2, 'X'});
  EXPECT_EQ(TKVRStringVar(Mem(), vars).Get(), "aXc");
  EXPECT_EQ(TKVRStringVar(Mem(), vars + 4).Get(), "abc");  // the other holder keeps its text
  // Only the private copy is new. The literal that both variables held is not counted.
  EXPECT_EQ(GuestStrings::LiveCount(), live + 1);
  const TGuestAddr own = Mem().Read<uint32_t>(vars);
  CallGate(cpu, gate, {vars, 3, 'Y'});  // already unique: changed in place
  EXPECT_EQ(Mem().Read<uint32_t>(vars), own);
  EXPECT_EQ(TKVRStringVar(Mem(), vars).Get(), "aXY");
  // The member named "string" clears a variable: it releases the reference and stores 0, so the
  // variable can be used again as an empty string.
  CallGate(cpu, StringMemberGate("string"), {vars});
  EXPECT_EQ(Mem().Read<uint32_t>(vars), 0u);
  EXPECT_EQ(GuestStrings::LiveCount(), live);
}

TEST(GuestStringsTest, AppendGrowsAnUnsharedStringInPlaceAndCopiesSharedOnes) {
  TKVRCpu cpu;
  const TGuestAddr v = Mem().Alloc(12);  // v: self, v + 4: source, v + 8: a second holder
  auto text = [&](TGuestAddr at) { return TKVRStringVar(Mem(), at).Get(); };
  // Gives the address of the string and not its text, which is how the checks tell a change in
  // place from a move to a new block.
  auto ref = [&](TGuestAddr at) { return Mem().Read<uint32_t>(at); };
  auto count = [&](TGuestAddr at) { return GuestStrings::RefCount(Mem(), ref(at)); };
  const TGuestAddr add = StringMemberGate("+");
  const int64_t live = GuestStrings::LiveCount();

  // Empty destination: it takes the source's reference; a literal is shared, never changed.
  const TGuestAddr lit = GuestStrings::MakeLiteral(Mem(), "ab");
  Mem().Write<uint32_t>(v + 4, lit);
  // Both slots are addresses of variables. The gate needs the first one to store a new reference
  // whenever the string has to move.
  CallGate(cpu, add, {v, v + 4});
  EXPECT_EQ(ref(v), lit);
  TKVRStringVar(Mem(), v + 4).Set("cd");
  CallGate(cpu, add, {v, v + 4});
  EXPECT_EQ(text(v), "abcd");
  EXPECT_EQ(count(v), 1);
  EXPECT_EQ(GuestStrings::Text(Mem(), lit), "ab");

  // Shared: the appending holder gets a copy, the other keeps its text; both end with count 1.
  GuestStrings::Assign(Mem(), v + 8, ref(v));
  EXPECT_EQ(count(v), 2);
  TKVRStringVar(Mem(), v + 4).Set("x");
  CallGate(cpu, add, {v, v + 4});
  EXPECT_EQ(text(v), "abcdx");
  EXPECT_EQ(text(v + 8), "abcd");
  EXPECT_EQ(count(v), 1);
  EXPECT_EQ(count(v + 8), 1);

  // Unshared: 1000 appends move the string only when its block is full, and the block grows at
  // least twofold each time, so it moves at most a handful of times (a copy per append moves it
  // on every one).
  int moves = 0;
  for (int i = 0; i < 1000; ++i) {
    const TGuestAddr before = ref(v);
    CallGate(cpu, add, {v, v + 4});
    moves += ref(v) != before;
  }
  // A string needs 16 bytes of headers, its text and a zero. Starting from a 32-byte chunk, five
  // doublings reach 1024 bytes, and 16 + 1005 + 1 = 1022 fits, so 12 leaves room for other growth
  // steps while still catching a copy on every append.
  EXPECT_LE(moves, 12);
  EXPECT_EQ(text(v), "abcd" + std::string(1001, 'x'));
  EXPECT_EQ(Mem().Read<uint8_t>(ref(v) + 1005), 0);  // terminating zero
  EXPECT_EQ(count(v), 1);

  // Suffixes longer than a page, so that the string and the bytes written span several pages.
  TKVRStringVar(Mem(), v + 4).Set(std::string(5000, 'y'));
  for (int i = 0; i < 3; ++i) CallGate(cpu, add, {v, v + 4});
  EXPECT_EQ(text(v), "abcd" + std::string(1001, 'x') + std::string(15000, 'y'));
  EXPECT_EQ(Mem().Read<uint8_t>(ref(v) + 16005), 0);

  // The source is the destination itself, also across a move of its block.
  TKVRStringVar(Mem(), v).Set("xy");
  // The text grows from 2 to 4, 8 and 16 characters. A 32-byte chunk has room for 15, so the last
  // step needs a larger block, and the source bytes must still be found although they belong to
  // the string being moved.
  for (const char* expected : {"xyxy", "xyxyxyxy", "xyxyxyxyxyxyxyxy"}) {
    CallGate(cpu, add, {v, v});
    EXPECT_EQ(text(v), expected);
  }
  EXPECT_EQ(count(v), 1);

  for (TGuestAddr at : {v, v + 4, v + 8}) CallGate(cpu, StringMemberGate("string"), {at});
  EXPECT_EQ(GuestStrings::LiveCount(), live);
  Mem().Free(v);
}

// An append takes a quick way when every part lies in one page and the string is its variable's
// alone; everything else goes the tested way. Both must give the same text, reference and faults,
// and a fault must leave the variable and the string as they were.
TEST(GuestStringsTest, AppendGivesTheSameResultsAndFaultsWhereverItsPartsLie) {
  using namespace GuestLayout;
  // A space of its own, because the cases forge block headers, take pages away and change
  // permissions, which would disturb other users of the shared heap.
  TKVRGuestMemory m;
  const uint32_t live = TKVRGuestMemory::LiveBlockMark;
  // A string written by hand: the heap header (chunk bytes, mark), the count, length, bytes, 0.
  auto forge = [&](TGuestAddr AHeader, uint32_t AChunk, uint32_t AMark, int32_t ACount, const std::string& AText) {
    const uint32_t words[4] = {AChunk, AMark, uint32_t(ACount), uint32_t(AText.size())};
    m.WriteBytes(AHeader, words, 16);
    m.WriteBytes(AHeader + 16, AText.data(), uint32_t(AText.size()));
    m.Write<uint8_t>(AHeader + 16 + uint32_t(AText.size()), 0);
    // The result is the address of the text, as a string reference is. Counting back from it, the
    // length lies at -4, the reference count at -8, the heap mark at -12 and the chunk size at
    // -16; the fault addresses in the table follow from these offsets.
    return AHeader + 16;
  };
  // Pages of a large block: [0, 3) open, [3] without memory, [4] read-only.
  const TGuestAddr big = m.Alloc(5 * PageSize);
  ASSERT_EQ(big % PageSize, 8u);
  // The block starts 8 bytes into its page, behind the heap header, so stepping back 8 gives the
  // page boundary the cases count from. The forged strings start at page + 64 or later and leave
  // the variable at the block's start alone.
  const TGuestAddr page = big - 8, var = big;  // var: a variable for the strings written by hand
  m.Decommit(page + 3 * PageSize, PageSize);
  m.SetGuestPerm(page + 4 * PageSize, PageSize, GuestPermRead);
  const TGuestAddr x = GuestStrings::MakeLiteral(m, "x"), yz = GuestStrings::MakeLiteral(m, "yz");
  const TGuestAddr vars = m.Alloc(8);  // vars: a variable, vars + 4: a second holder
  // Empties both holders first, so that no case inherits a shared string from the one before it.
  // It returns the variable's address for use directly in a setup.
  auto own = [&](const std::string& t) {
    GuestStrings::Assign(m, vars, 0);
    GuestStrings::Assign(m, vars + 4, 0);
    TKVRStringVar(m, vars).Set(t);
    return vars;
  };
  auto forged = [&](TGuestAddr AVar, TGuestAddr AHeader, uint32_t AChunk, uint32_t AMark, const std::string& AText) {
    // The count of 1 makes the variable the sole holder, so an append may try to change the string
    // in place. Write is the host's access and also fills a page that is read-only for the guest,
    // as two cases need.
    m.Write<uint32_t>(AVar, forge(AHeader, AChunk, AMark, 1, AText));
    return AVar;
  };

  // Var is the address of a variable while Suffix is a string reference, the form in which Append
  // takes them.
  struct TSetup {
    TGuestAddr Var, Suffix;
  };
  struct Case {
    const char* name;
    // A function and not a ready value, because the cases reuse the same variables and pages: each
    // state must be built just before its own append and not when the table is made.
    std::function<TSetup()> setup;
    std::string text;          // the variable's text afterwards (with a fault: unchanged)
    bool moved;                // the variable holds another string afterwards
    TGuestAddr fault;          // the fault's address (0: none)
    const char* message = "";  // the start of the fault's text
  };
  const char* const access = "Access violation at address $";
  // Some distances are exact. With 15 characters 16 + 15 + 1 fills the 32-byte chunk, so one more
  // forces a move. With 4079 characters the terminating zero sits at offset 4095 of a 4096-byte
  // page, so the suffix crosses into the next. In the last case the old zero is the final byte
  // before the page without memory, and the fault is reported at that byte.
  const Case cases[] = {
      {"in place", [&] { return TSetup{own("abc"), x}; }, "abcx", false, 0},
      {"a longer suffix", [&] { return TSetup{own("abc"), yz}; }, "abcyz", false, 0},
      {"the string itself", [&] { return TSetup{own("abc"), m.Read<uint32_t>(vars)}; }, "abcabc", false, 0},
      {"the block full", [&] { return TSetup{own(std::string(15, 'a')), x}; }, std::string(15, 'a') + "x", true, 0},
      {"shared",
       [&] {
         own("abc");
         GuestStrings::Assign(m, vars + 4, m.Read<uint32_t>(vars));
         return TSetup{vars, x};
       },
       "abcx", true, 0},
      {"a literal",
       [&] {
         GuestStrings::Assign(m, own(""), yz);
         return TSetup{vars, x};
       },
       "yzx", true, 0},
      {"the empty string", [&] { return TSetup{own(""), x}; }, "x", true, 0},
      {"the empty suffix", [&] { return TSetup{own("abc"), 0}; }, "abc", false, 0},
      {"the variable across two pages",
       [&] { return TSetup{forged(page + PageSize - 2, page + 64, 64, live, "abc"), x}; }, "abcx", false, 0},
      {"the suffix across two pages",
       [&] {
         // The suffix's header fills the last 16 bytes of one page and its text starts the next,
         // so the length and the bytes come from different pages. Its count of -1 makes it a
         // literal.
         return TSetup{forged(var, page + 64, 64, live, "abc"), forge(page + PageSize - 16, 32, live, -1, "yz")};
       },
       "abcyz", false, 0},
      {"the end across two pages",
       [&] { return TSetup{forged(var, page + PageSize, 8192, live, std::string(4079, 'a')), yz}; },
       std::string(4079, 'a') + "yz", false, 0},
      {"a header at 16n (8-aligned is enough)", [&] { return TSetup{forged(var, page + 72, 64, live, "abc"), x}; },
       "abcx", false, 0},
      {"a read-only variable", [&] { return TSetup{forged(page + 4 * PageSize, page + 64, 64, live, "abc"), x}; },
       "abc", false, page + 4 * PageSize, access},
      {"a variable without memory", [&] { return TSetup{page + 3 * PageSize + 8, x}; }, "", false,
       page + 3 * PageSize + 8, access},
      {"a suffix without memory", [&] { return TSetup{own("abc"), page + 3 * PageSize + 16}; }, "abc", false,
       page + 3 * PageSize + 12, access},
      {"a read-only string header",
       [&] { return TSetup{forged(var, page + 4 * PageSize + 64, 64, live, "abc"), x}; }, "abc", false,
       page + 4 * PageSize + 72, access},
      {"a damaged block mark", [&] { return TSetup{forged(var, page + 64, 64, live ^ 0x100, "abc"), x}; }, "abc",
       false, page + 72, "Invalid heap block $"},
      {"an end without memory",
       [&] { return TSetup{forged(var, page + 3 * PageSize - 32, 4096, live, std::string(15, 'a')), x}; },
       std::string(15, 'a'), false, page + 3 * PageSize - 1, access},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TSetup s = k.setup();
    // One case has its variable in the page without memory. It cannot be read before or after the
    // append, so only the fault itself is checked there.
    const bool readable = m.IsCommitted(s.Var, 4);
    const TGuestAddr before = readable ? m.Read<uint32_t>(s.Var) : 0;
    if (k.fault) {
      try {
        GuestStrings::Append(m, s.Var, s.Suffix);
        ADD_FAILURE() << "no fault";
      } catch (const EKVRGuestFault& f) {
        EXPECT_EQ(f.Address(), k.fault);
        EXPECT_EQ(std::string(f.what()).rfind(k.message, 0), 0u) << f.what();
      }
      if (!readable) continue;
      EXPECT_EQ(m.Read<uint32_t>(s.Var), before);
      EXPECT_EQ(GuestStrings::Text(m, before), k.text);
      // The old terminating zero is the first byte an append overwrites. If the suffix were
      // written before the whole range had been checked, the text could look unchanged up to its
      // length and yet have lost its end.
      EXPECT_EQ(m.Read<uint8_t>(before + uint32_t(k.text.size())), 0);
      continue;
    }
    const TGuestAddr now = GuestStrings::Append(m, s.Var, s.Suffix);
    EXPECT_EQ(now, m.Read<uint32_t>(s.Var));
    EXPECT_EQ(now != before, k.moved);
    EXPECT_EQ(GuestStrings::Text(m, now), k.text);
    EXPECT_EQ(m.Read<uint8_t>(now + uint32_t(k.text.size())), 0);  // terminating zero
    // Appending to an empty variable hands over the suffix's own reference, so the result is the
    // literal x with its count of -1. In the other cases the variable ends up as the only holder.
    EXPECT_EQ(GuestStrings::RefCount(m, now), now == x ? -1 : 1);
  }
  own("");
  m.Free(vars);
}

// Assigning text to a variable reuses the string only when the variable alone holds it and its
// block fits the text without wasting most of it; anything shared stays as it was. Preparing a
// string for bytes written afterwards (as a stream read does) decides the same way.
TEST(GuestStringsTest, AssignTextReusesOnlyAStringTheVariableAloneHolds) {
  using TAssign = TGuestAddr (*)(TGuestAddr, const std::string&);
  // Both ways of replacing a text run through one table. The lambdas capture nothing, so they
  // convert to the plain function pointer type.
  const TAssign assigns[] = {
      [](TGuestAddr at, const std::string& t) { return GuestStrings::AssignText(Mem(), at, t); },
      [](TGuestAddr at, const std::string& t) {
        uint8_t* bytes = GuestStrings::PrepareText(Mem(), at, uint32_t(t.size()));
        EXPECT_EQ(bytes == nullptr, t.empty());
        // The caller fills in only the text bytes. The length and the terminating zero are already
        // in place from PrepareText, as the checks after the assignment confirm.
        if (bytes) std::memcpy(bytes, t.data(), t.size());
        return TGuestAddr(Mem().Read<uint32_t>(at));
      }};
  for (const TAssign assign : assigns) {
    const TGuestAddr v = Mem().Alloc(8);  // v: the variable, v + 4: another holder
    auto ref = [&](TGuestAddr at) { return Mem().Read<uint32_t>(at); };
    auto text = [&](TGuestAddr at) { return TKVRStringVar(Mem(), at).Get(); };
    const TGuestAddr lit = GuestStrings::MakeLiteral(Mem(), "literal");
    const int64_t live = GuestStrings::LiveCount();
    enum Holder { Alone, Shared, Literal };
    struct Case {
      const char* name;
      std::string before;
      Holder holder;
      std::string after;
      bool inPlace;
    };
    // "abc" lies in a 32-byte chunk with room for 15 characters, so the 15-letter text just fits
    // and 200 letters do not. A block made for 2000 characters is given up for "tiny", since
    // keeping it would waste nearly all of it. Empty text never stays in place because its
    // reference is 0.
    const Case cases[] = {
        {"fits", "first value", Alone, "second", true},
        {"same block, longer", "abc", Alone, "abcdefghijklmno", true},
        {"too long for the block", "abc", Alone, std::string(200, 'y'), false},
        {"block far too large", std::string(2000, 'z'), Alone, "tiny", false},
        {"shared", "shared text", Shared, "new", false},
        {"literal", "", Literal, "new", false},
        {"empty text", "something", Alone, "", false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      if (k.holder == Literal)
        GuestStrings::Assign(Mem(), v, lit);
      else
        TKVRStringVar(Mem(), v).Set(k.before);
      if (k.holder == Shared) GuestStrings::Assign(Mem(), v + 4, ref(v));
      const TGuestAddr old = ref(v);
      // Asked before the assignment, while the old reference is certain to be valid; afterwards
      // its block may have been freed.
      EXPECT_EQ(GuestStrings::OwnBlockFits(Mem(), old, uint32_t(k.after.size())), k.inPlace);
      const TGuestAddr now = assign(v, k.after);
      EXPECT_EQ(now, ref(v));
      EXPECT_EQ(text(v), k.after);
      EXPECT_EQ(now == old, k.inPlace);
      if (!k.after.empty()) {
        EXPECT_EQ(GuestStrings::RefCount(Mem(), now), 1);
        EXPECT_EQ(Mem().Read<uint8_t>(now + uint32_t(k.after.size())), 0);  // terminating zero
      }
      if (k.holder == Shared) {
        EXPECT_EQ(text(v + 4), k.before);
        // The variable has given up its share of the old string, so the count falls from 2 to 1
        // and the other holder now has it alone.
        EXPECT_EQ(GuestStrings::RefCount(Mem(), old), 1);
      }
      if (k.holder == Literal) {
        EXPECT_EQ(GuestStrings::Text(Mem(), lit), "literal");
      }
      GuestStrings::Assign(Mem(), v, 0);
      GuestStrings::Assign(Mem(), v + 4, 0);
      EXPECT_EQ(GuestStrings::LiveCount(), live);
    }
    Mem().Free(v);
  }
}

TEST(GuestStringsTest, MembersBehaveAsTheStringTypeSays) {
  TKVRCpu cpu;
  const TGuestAddr v = Mem().Alloc(8);  // v: self variable, v + 4: source variable
  auto set = [&](TGuestAddr at, const char* text) { TKVRStringVar(Mem(), at).Set(text); };
  auto text = [&](TGuestAddr at) { return TKVRStringVar(Mem(), at).Get(); };
  auto ref = [&](TGuestAddr at) { return Mem().Read<uint32_t>(at); };
  auto member = [&](const char* m) { return StringMemberGate(m); };

  struct TCmp {
    const char *A, *B;
    bool Eq, Ne, Lt, Le, Gt, Ge;
  } cmps[] = {
      {"", "", true, false, false, true, false, true},     {"b", "abc", false, true, false, false, true, true},
      {"ab", "abc", false, true, true, true, false, false}, {"abc", "abc", true, false, false, true, false, true},
      {"\xE9", "z", false, true, false, false, true, true},  // bytes compare unsigned
  };
  // The first differing byte decides before the length does, so "b" is greater than "abc", while a
  // mere prefix such as "ab" is smaller. 0xE9 is 233 unsigned and lies above 'z' at 122; as a
  // signed char it would be -23 and lie below.
  for (const TCmp& c : cmps) {
    SCOPED_TRACE(std::string(c.A) + " ? " + c.B);
    set(v, c.A);
    set(v + 4, c.B);
    // The two sides are passed differently: the left one as the string reference itself, the right
    // one as the address of a variable.
    EXPECT_EQ(CallGate(cpu, member("="), {ref(v), v + 4}) & 0xFF, uint32_t(c.Eq));
    EXPECT_EQ(CallGate(cpu, member("<>"), {ref(v), v + 4}) & 0xFF, uint32_t(c.Ne));
    EXPECT_EQ(CallGate(cpu, member("<"), {ref(v), v + 4}) & 0xFF, uint32_t(c.Lt));
    EXPECT_EQ(CallGate(cpu, member("<="), {ref(v), v + 4}) & 0xFF, uint32_t(c.Le));
    EXPECT_EQ(CallGate(cpu, member(">"), {ref(v), v + 4}) & 0xFF, uint32_t(c.Gt));
    EXPECT_EQ(CallGate(cpu, member(">="), {ref(v), v + 4}) & 0xFF, uint32_t(c.Ge));
  }

  struct TConv {
    const char* Text;
    int32_t Int;
    bool Bool;
    float Float;
  } convs[] = {
      {"123", 123, true, 123.0f}, {"$1F", 31, true, 0.0f},  {"-5", -5, true, -5.0f}, {"abc", 0, false, 0.0f},
      {"", 0, false, 0.0f},       {"TRUE", 0, true, 0.0f},  {"false", 0, false, 0.0f}, {"0", 0, false, 0.0f},
      {"1.5", 0, true, 1.5f},
  };
  // The three conversions do not follow from one another. "$1F" is 31 as an integer but 0 as a
  // float, and "1.5" is 0 as an integer, not 1, and yet true as a Boolean.
  for (const TConv& c : convs) {
    SCOPED_TRACE(c.Text);
    set(v, c.Text);
    EXPECT_EQ(int32_t(CallGate(cpu, member("ToInt"), {ref(v)})), c.Int);
    EXPECT_EQ(CallGate(cpu, member("ToBool"), {ref(v)}) & 0xFF, uint32_t(c.Bool));
    CallGate(cpu, member("ToFloat"), {ref(v)});
    EXPECT_EQ(cpu.PopFloatResult(), c.Float);
  }

  CallGate(cpu, member("FromInt"), {v, uint32_t(-42)});
  EXPECT_EQ(text(v), "-42");
  // True is written as "-1" and not as "1" or a word, which ToInt and ToBool can both read back.
  CallGate(cpu, member("FromBool"), {v, 1});
  EXPECT_EQ(text(v), "-1");
  CallGate(cpu, member("FromBool"), {v, 0});
  EXPECT_EQ(text(v), "0");
  // The float nearest to 0.1 is slightly larger than 0.1, and 15 significant digits make that
  // visible. The same limit cuts the 22 digits of 2 to the power of 70 to 1.18059162071741,
  // followed by an exponent.
  CallGate(cpu, member("FromFloat"), {v, Bits(0.1f)});
  EXPECT_EQ(text(v), "0.100000001490116");
  CallGate(cpu, member("FromFloat"), {v, Bits(std::ldexp(1.0f, 70))});  // 1180591620717411303424
  EXPECT_EQ(text(v), "1.18059162071741E21");
  CallGate(cpu, member("FromFloat"), {v, Bits(2.5f)});
  EXPECT_EQ(text(v), "2.5");

  set(v, "abc");
  // Entries 0 and 4 lie outside "abc", whose positions run from 1 to 3. Reading there gives a zero
  // character and no fault.
  const int8_t chars[] = {0, 'a', 'b', 'c', 0};
  for (int32_t i = 0; i <= 4; ++i) EXPECT_EQ(int8_t(CallGate(cpu, member("[]"), {ref(v), uint32_t(i)})), chars[i]) << i;
  EXPECT_EQ(CallGate(cpu, member("length"), {ref(v)}), 3u);
  set(v + 4, "");
  EXPECT_EQ(CallGate(cpu, member("length"), {ref(v + 4)}), 0u);
  set(v, "hello");
  const TGuestAddr ll = GuestStrings::Make(Mem(), "ll"), x = GuestStrings::Make(Mem(), "x");
  // Both strings are passed as references here. The result counts from 1, so "ll" in "hello" is at
  // 3, and 0 is left to mean not found.
  EXPECT_EQ(CallGate(cpu, member("pos"), {ref(v), ll}), 3u);
  EXPECT_EQ(CallGate(cpu, member("pos"), {ref(v), x}), 0u);
  GuestStrings::Release(Mem(), ll);
  GuestStrings::Release(Mem(), x);

  set(v, "ab");
  set(v + 4, "cd");
  CallGate(cpu, member("add"), {v, v + 4});
  EXPECT_EQ(text(v), "abcd");
  CallGate(cpu, member("+"), {v, v + 4});
  EXPECT_EQ(text(v), "abcdcd");
  CallGate(cpu, member(":="), {v, v + 4});
  EXPECT_EQ(ref(v), ref(v + 4));  // shared, counted twice
  EXPECT_EQ(GuestStrings::RefCount(Mem(), ref(v)), 2);
  CallGate(cpu, member("string"), {v});
  CallGate(cpu, member("string"), {v + 4});
  EXPECT_EQ(ref(v), 0u);
  EXPECT_EQ(ref(v + 4), 0u);

  // A forged reference into code: counting it is a fault, and the code bytes stay as they were.
  const TGuestAddr code = TKVRCodeMemory::Instance().Load({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3});
  // A string's count lies 8 bytes before its text, so with this reference the count would be the
  // first four code bytes. Raising it would change the code, and the check of all eight bytes
  // below would show that.
  Mem().Write<uint32_t>(v + 4, code + 8);
  EXPECT_THROW(CallGate(cpu, member(":="), {v, v + 4}), EKVRScriptFault);
  EXPECT_EQ(Mem().Read<uint64_t>(code), 0x9090909090909090ull);
  EXPECT_EQ(ref(v), 0u);
  // The forged reference is overwritten directly and not released, since a release would try to
  // count in the code again.
  Mem().Write<uint32_t>(v + 4, 0);
}

// --- run-time routines ---

std::vector<std::pair<std::string, std::string>> GBoxes;
void CaptureBox(const std::string& AText, const std::string& ACaption) { GBoxes.emplace_back(AText, ACaption); }

TEST(RuntimeRoutines, FillZeroAndRangeError) {
  TKVRCpu cpu;
  const TGuestAddr a = Mem().Alloc(16);
  Mem().Fill(a, 0xEE, 16);
  // The slots are the address and the number of bytes. Only the middle 8 of the 16 bytes are
  // cleared, so the words on both sides reveal a fill that starts early or runs too far.
  CallGate(cpu, RuntimeGates().FillZero, {a + 4, 8});
  EXPECT_EQ(Mem().Read<uint32_t>(a), 0xEEEEEEEEu);
  EXPECT_EQ(Mem().Read<uint64_t>(a + 4), 0u);
  EXPECT_EQ(Mem().Read<uint32_t>(a + 12), 0xEEEEEEEEu);
  // Zeroing code through the routine is a fault in the caller, not a write.
  EXPECT_THROW(CallGate(cpu, RuntimeGates().FillZero, {GuestLayout::CodeBase, 4}), EKVRScriptFault);

  // The range error routine behaves differently by thread, so the test's own thread has to be
  // declared the main one before the first call.
  SetScriptMainThread();
  SetScriptMessageBoxHook(&CaptureBox);
  SetCpuLogHook(&CaptureLog);
  GLog.clear();
  GBoxes.clear();
  const TGuestAddr name = GuestStrings::MakeLiteral(Mem(), "a");
  // The slots are line, column, the reference of the array's name and the index. The index is
  // shown as a signed number, so the 0xFFFFFFFF passed from the thread below reads as -1.
  CallGate(cpu, RuntimeGates().RangeError, {3, 7, name, 11});
  ASSERT_EQ(GBoxes.size(), 1u);
  EXPECT_EQ(GBoxes[0].first, "Out of range: Line: 3, Column: 7, Array: a, Index: 11");
  EXPECT_EQ(GBoxes[0].second, "Runtime-error");
  // From a script thread: logged and queued for the main thread, no box there.
  std::thread([&] {
    // The second thread gets a CPU of its own, as registers and stack belong to one running script
    // at a time.
    TKVRCpu threadCpu;
    CallGate(threadCpu, RuntimeGates().RangeError, {1, 2, name, uint32_t(-1)});
  }).join();
  EXPECT_EQ(GBoxes.size(), 1u);
  // GLog was cleared before both calls, so a single line also shows that the error on the main
  // thread went to the box alone.
  ASSERT_EQ(GLog.size(), 1u);
  EXPECT_EQ(GLog[0], "ERROR Out of range: Line: 1, Column: 2, Array: a, Index: -1");
  const std::vector<std::string> queued = TakeScriptThreadMessages();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "Out of range: Line: 1, Column: 2, Array: a, Index: -1");
  SetScriptMessageBoxHook(nullptr);
  SetCpuLogHook(nullptr);
}

// --- the back end's code memory and guest services ---

class ScriptBinding : public test::TKVRModeTest {};

TEST_P(ScriptBinding, CodeMemoryAndConstantsLiveInTheGuestSpace) {
  TKVRGuestCodeMemory& cm = TKVRGuestCodeMemory::Instance();
  const uint32_t code = cm.AllocateCode(6);
  ASSERT_GE(code, GuestLayout::CodeBase);
  ASSERT_NE(cm.View(code, 6), nullptr);
  EXPECT_EQ(cm.View(code, 7), nullptr);  // beyond the block
  // These bytes are x86 for loading 5 into EAX and returning, so the result of the call tells
  // which version of the code ran.
  const uint8_t five[] = {0xB8, 5, 0, 0, 0, 0xC3};
  ASSERT_TRUE(cm.Write(code, five, 6));
  // ProtectCode returns the protection the range had before: read-write for a new block, and
  // executable when it is called again after the second write.
  EXPECT_EQ(cm.ProtectCode(code, 6, ExecutableProtection), ReadWriteProtection);
  TKVRCpu cpu;
  EXPECT_EQ(cpu.Call(code), 5u);
  const uint8_t six[] = {0xB8, 6, 0, 0, 0, 0xC3};
  ASSERT_TRUE(cm.Write(code, six, 6));
  EXPECT_EQ(cm.ProtectCode(code, 6, ExecutableProtection), ExecutableProtection);
  EXPECT_EQ(cpu.Call(code), 6u);  // decoded again
  const uint32_t grown = cm.ResizeCode(code, 100, 6);
  ASSERT_NE(grown, 0u);
  EXPECT_EQ(cm.View(grown, 100)[0], 0xB8);
  // Resizing moved the code and the old range is gone, so a caller has to go on with the returned
  // address and correct whatever still refers to the old one.
  EXPECT_EQ(cm.View(code, 6), nullptr);
  cm.FreeCode(grown, 100);

  const uint32_t data = cm.AllocateData(24, 16);
  ASSERT_NE(data, 0u);
  EXPECT_EQ(data % 16, 0u);
  EXPECT_NE(cm.View(data, 24), nullptr);
  cm.FreeData(data, 24);
  EXPECT_EQ(cm.View(data, 24), nullptr);

  TKVRGuestServices& gs = TKVRGuestServices::Instance();
  EXPECT_EQ(gs.RoutineAddress(TX64Routine::FillZero), RuntimeGates().FillZero);
  EXPECT_NE(gs.RoutineAddress(TX64Routine::DebugStatement), 0u);
  TDSConstant k("k", nullptr, 0, DSIntegerType(), int32_t(7));
  const uint32_t ka = gs.ConstantAddress(&k);
  EXPECT_EQ(Mem().Read<int32_t>(ka), 7);
  k.SetValue(int32_t(9));
  // Generated code can have the address built in, so a changed value must appear in the same place
  // and not in a new one.
  EXPECT_EQ(gs.ConstantAddress(&k), ka);
  EXPECT_EQ(Mem().Read<int32_t>(ka), 9);  // kept in step
  TDSConstant f("f", nullptr, 0, DSFloatType(), 0.5);
  // The constant is given as a double but stored as a 4-byte float, the size in which scripts read
  // it.
  EXPECT_EQ(Mem().Read<float>(gs.ConstantAddress(&f)), 0.5f);
  TDSConstant s("s", nullptr, 0, DSStringType(), std::string("hi"));
  // For a string constant the address is the string reference itself and not that of a variable
  // holding it. The count of -1 keeps it alive however often scripts assign and release it.
  const uint32_t sa = gs.ConstantAddress(&s);
  EXPECT_EQ(GuestStrings::Text(Mem(), sa), "hi");
  EXPECT_EQ(GuestStrings::RefCount(Mem(), sa), -1);
}

KVR_RUN_IN_BOTH_MODES(ScriptBinding);

}  // namespace
}  // namespace kvr
