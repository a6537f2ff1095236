// Typed command emitters: the exact bytes each emitter produces for representative operands.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "X64TestSymbols.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_InstrStream.h"
#include "script/compiler/x64_Library.h"

namespace kvr {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TestScope;
using test::TestVariable;

// Splits a 32-bit value into its little-endian bytes, each cast keeping the low eight bits.
// 0x00601000 becomes 00 10 60 00, the order in which x86 stores displacements and immediates.
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Joins byte runs in order, so that fixed opcode bytes can be mixed with fields worked out at run
// time, such as call distances and constant addresses.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// E8 with the relative field to a target, for a call whose opcode byte is at offset `at`.
Bytes CallTo(uint32_t start, uint32_t at, uint32_t target) { return Cat({{0xE8}, Le(target - (start + at + 5))}); }

// Routine addresses that the expected call distances are computed from. The test services have to
// report the same values, or the relative fields differ. The assembled bytes are compared and not
// run, so no code has to exist at these addresses.
constexpr uint32_t kFillZero = 0x70000000, kSetStringChar = 0x70000010, kRangeError = 0x70000020,
                   kDebugEnter = 0x70000030, kDebugStatement = 0x70000040, kDebugLeave = 0x70000050;
// Block identity that the hook cases expect as a 32-bit push, directly after the push of ebp.
constexpr uint32_t kBlock = 0x00A0B0C0;

// State shared by the emitter tests. Symbols come from sc, commands collect in list, and Assemble
// turns the list into bytes. The test framework builds a new fixture for each test, so no symbol
// or command carries over.
struct EmitterFixture : ::testing::Test {
  TestScope sc;
  // Declared before list, so it is destroyed after it; list holds a pointer to it from SetUp on.
  test::TestServices services;
  // The outermost program, at level 0. Code emitted for it reaches level 0 variables directly
  // through ebp.
  TDSProgram main{"main", nullptr, dsfkProcedure, nullptr, nullptr, 0};
  TX64_Commands list;

  // Has to run before hooks or runtime calls are emitted, because a list without services has no
  // routine address and refuses them.
  void SetUp() override { list.SetServices(&services); }

  // Makes a local at a frame offset from ebp. Offset -4 shows up in the expected bytes as
  // displacement FC and -8 as F8.
  TestVariable* L(test::TestType* t, int32_t off) { return sc.Local(t, off); }

  // Assembles the list at a fixed base and returns its bytes and start address.
  Bytes Assemble(uint32_t& start) {
    // Stream and memory are created anew on each call, so the result depends on the current
    // content of list alone.
    TX64_InstrStream s;
    s.AppendList(&list);
    TX64BufferCodeMemory mem(0x00401000, 0x1000);
    TX64AssembledBlock b;
    // The two marker bytes match none of the expected sequences, so a failed assembly shows up as
    // a byte mismatch. start keeps its old value in that case.
    if (!s.Assemble(mem, b)) return {0xDE, 0xAD};
    start = b.Code;
    // The bytes are copied out because mem, which holds them, ends with this function.
    const uint8_t* v = mem.View(b.Code, b.Size);
    return Bytes(v, v + b.Size);
  }
};

// One emitter call and the bytes it must give. Both parts are functions: emit may run only after
// the list was cleared, and bytes needs the start address, which is known only after assembly.
struct Case {
  const char* what;
  std::function<bool()> emit;
  std::function<Bytes(uint32_t start)> bytes;
};

// Runs each case on an empty list. The fatal assertion leaves this function when an emitter
// refuses, so the later cases are skipped, while the calling test goes on with the checks after
// its RunCases line.
void RunCases(EmitterFixture& f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the commands of the previous case would come first in the assembled bytes.
    f.list.Clear();
    ASSERT_TRUE(c.emit());
    uint32_t start = 0;
    // Must come before the comparison, since it fills start, from which bytes derives relative
    // call fields.
    const Bytes got = f.Assemble(start);
    EXPECT_EQ(got, c.bytes(start));
  }
}

// Wraps bytes that do not depend on the load address. The lambda keeps its own copy and ignores
// the start address.
auto Fixed(Bytes b) {
  return [b](uint32_t) { return b; };
}

// Integer assignments load the source into ecx at the width and extension its type asks for, then
// store at the destination's width. 8B 4D F8 89 4D FC reads [ebp-8] and writes [ebp-4]. Float
// destinations take fild and fstp for an integer variable, but an integer constant is converted
// beforehand: 3 is stored directly as the float bits 0x40400000.
TEST_F(EmitterFixture, AssignPicksWidthExtensionAndFloatConversion) {
  // The letter gives the type and the digit the distance below ebp. Several locals share a slot on
  // purpose of comparison: with equal offsets, differences in the bytes come from the types.
  auto* i4 = L(sc.Integer, -4);
  auto* i8 = L(sc.Integer, -8);
  auto* c8 = L(sc.Char, -8);
  auto* b8 = L(sc.Byte, -8);
  auto* b4 = L(sc.Byte, -4);
  auto* s8 = L(sc.SmallInt, -8);
  auto* f4 = L(sc.Float, -4);
  auto* p4 = L(sc.Pointer, -4);
  // A global has an absolute address, so its store uses ModRM 0D with a 32-bit displacement and no
  // base register, here 00 10 60 00.
  auto* gw = sc.Global(sc.Word, 0x00601000);
  // The lambdas hold references to the locals of this test, so the table must be run before the
  // test returns. The far local at -200 is outside the signed byte range of -128 to 127 and
  // therefore needs the four-byte displacement 38 FF FF FF.
  std::vector<Case> cases = {
      {"int := int", [&] { return list.Assign(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0x89, 0x4D, 0xFC})},
      {"int := char (movsx)", [&] { return list.Assign(&main, i4, c8); }, Fixed({0x0F, 0xBE, 0x4D, 0xF8, 0x89, 0x4D, 0xFC})},
      {"int := byte (movzx)", [&] { return list.Assign(&main, i4, b8); }, Fixed({0x0F, 0xB6, 0x4D, 0xF8, 0x89, 0x4D, 0xFC})},
      {"int := 5", [&] { return list.Assign(&main, i4, sc.IntConst(5)); }, Fixed({0xC7, 0x45, 0xFC, 5, 0, 0, 0})},
      {"int := far local (disp32)", [&] { return list.Assign(&main, i4, L(sc.Integer, -200)); },
       Fixed({0x8B, 0x8D, 0x38, 0xFF, 0xFF, 0xFF, 0x89, 0x4D, 0xFC})},
      {"byte := int (narrowed)", [&] { return list.Assign(&main, b4, i8); }, Fixed({0x8A, 0x4D, 0xF8, 0x88, 0x4D, 0xFC})},
      {"global word := smallint", [&] { return list.Assign(&main, gw, s8); },
       Fixed({0x66, 0x8B, 0x4D, 0xF8, 0x66, 0x89, 0x0D, 0x00, 0x10, 0x60, 0x00})},
      {"float := int variable", [&] { return list.Assign(&main, f4, i8); }, Fixed({0xDB, 0x45, 0xF8, 0xD9, 0x5D, 0xFC})},
      {"float := 3", [&] { return list.Assign(&main, f4, sc.IntConst(3)); }, Fixed({0xC7, 0x45, 0xFC, 0x00, 0x00, 0x40, 0x40})},
      {"pointer := variable (its address)", [&] { return list.Assign(&main, p4, i8); },
       Fixed({0x8D, 0x4D, 0xF8, 0x89, 0x4D, 0xFC})},
  };
  RunCases(*this, cases);
  EXPECT_FALSE(list.Assign(&main, i4, L(sc.Float, -12)));  // never a float into an integer
  // A constant is refused as a destination.
  EXPECT_FALSE(list.Assign(&main, sc.IntConst(1), i4));
}

// Integer add, and, or and xor load the right operand into ecx and work on the destination in
// memory, while multiply and divide go through eax. Float operations load the left value on the
// x87 stack, apply the right one and store with a pop. The signed divide fills edx with cdq, the
// unsigned one clears it, and the remainder is taken from edx instead of eax.
TEST_F(EmitterFixture, ArithmeticOnIntegersAndFloats) {
  auto* i4 = L(sc.Integer, -4);
  auto* i8 = L(sc.Integer, -8);
  // Same slot as i4 but unsigned. Both multiply cases use i8 on the right, so the destination's
  // type decides between imul (F7 6D) and mul (F7 65).
  auto* u4 = L(sc.LongWord, -4);
  // Words are zero-extended to 32 bits before the unsigned division, and the 66 prefix then stores
  // just the low half of edx.
  auto* w4 = L(sc.Word, -4);
  auto* w8 = L(sc.Word, -8);
  auto* f4 = L(sc.Float, -4);
  auto* f8 = L(sc.Float, -8);
  // x87 has no byte operand. The emitter widens the byte in ecx, parks it at [esp-4] and adds it
  // from there as a 32-bit integer.
  auto* b8 = L(sc.Byte, -8);
  test::TestConstant* half = sc.FloatConst(0.5f);
  // The constant is used from memory, so its address is part of the expected bytes. The services
  // must give the emitter the same address again when it asks for this constant.
  const uint32_t halfAt = services.ConstantAddress(half);
  std::vector<Case> cases = {
      {"add var", [&] { return list.AddTo(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0x01, 0x4D, 0xFC})},
      {"add const", [&] { return list.AddTo(&main, i4, sc.IntConst(7)); }, Fixed({0x81, 0x45, 0xFC, 7, 0, 0, 0})},
      {"sub const", [&] { return list.SubtractFrom(&main, i4, sc.IntConst(7)); }, Fixed({0x81, 0x6D, 0xFC, 7, 0, 0, 0})},
      {"float add float", [&] { return list.AddTo(&main, f4, f8); },
       Fixed({0xD9, 0x45, 0xFC, 0xD8, 0x45, 0xF8, 0xD9, 0x5D, 0xFC})},
      {"float sub int", [&] { return list.SubtractFrom(&main, f4, i8); },
       Fixed({0xD9, 0x45, 0xFC, 0xDA, 0x65, 0xF8, 0xD9, 0x5D, 0xFC})},
      {"float add byte through [esp-4]", [&] { return list.AddTo(&main, f4, b8); },
       Fixed({0xD9, 0x45, 0xFC, 0x0F, 0xB6, 0x4D, 0xF8, 0x89, 0x4C, 0x24, 0xFC, 0xDA, 0x44, 0x24, 0xFC, 0xD9, 0x5D, 0xFC})},
      {"float mul constant", [&] { return list.MultiplyBy(&main, f4, half); },
       Fixed(Cat({{0xD9, 0x45, 0xFC, 0xD8, 0x0D}, Le(halfAt), {0xD9, 0x5D, 0xFC}}))},
      {"int add float goes through x87", [&] { return list.AddTo(&main, i4, f8); },
       Fixed({0xDB, 0x45, 0xFC, 0xD8, 0x45, 0xF8, 0xDB, 0x5D, 0xFC})},
      {"signed multiply", [&] { return list.MultiplyBy(&main, i4, i8); },
       Fixed({0x8B, 0x45, 0xF8, 0xF7, 0x6D, 0xFC, 0x89, 0x45, 0xFC})},
      {"unsigned multiply", [&] { return list.MultiplyBy(&main, u4, i8); },
       Fixed({0x8B, 0x45, 0xF8, 0xF7, 0x65, 0xFC, 0x89, 0x45, 0xFC})},
      {"signed divide", [&] { return list.DivideBy(&main, i4, i8); },
       Fixed({0x8B, 0x45, 0xFC, 0x99, 0x8B, 0x4D, 0xF8, 0xF7, 0xF9, 0x89, 0x45, 0xFC})},
      {"unsigned word remainder", [&] { return list.RemainderBy(&main, w4, w8); },
       Fixed({0x0F, 0xB7, 0x45, 0xFC, 0x31, 0xD2, 0x0F, 0xB7, 0x4D, 0xF8, 0xF7, 0xF1, 0x66, 0x89, 0x55, 0xFC})},
      {"float divide", [&] { return list.DivideBy(&main, f4, f8); },
       Fixed({0xD9, 0x45, 0xFC, 0xD8, 0x75, 0xF8, 0xD9, 0x5D, 0xFC})},
      {"and", [&] { return list.AndWith(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0x21, 0x4D, 0xFC})},
      {"or", [&] { return list.OrWith(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0x09, 0x4D, 0xFC})},
      {"xor", [&] { return list.XorWith(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0x31, 0x4D, 0xFC})},
      {"not", [&] { return list.NotInPlace(&main, i4); }, Fixed({0xF7, 0x55, 0xFC})},
      {"shl 1", [&] { return list.ShiftLeftBy(&main, i4, sc.IntConst(1)); }, Fixed({0xD1, 0x65, 0xFC})},
      {"shl 3", [&] { return list.ShiftLeftBy(&main, i4, sc.IntConst(3)); }, Fixed({0xC1, 0x65, 0xFC, 0x03})},
      {"shr by variable", [&] { return list.ShiftRightBy(&main, i4, i8); }, Fixed({0x8B, 0x4D, 0xF8, 0xD3, 0x6D, 0xFC})},
  };
  RunCases(*this, cases);
  // The last case left its commands in the list, and the count below has to start from zero.
  list.Clear();
  EXPECT_TRUE(list.ShiftLeftBy(&main, i4, sc.IntConst(0)));
  EXPECT_EQ(list.Count(), 0);  // shifting by 0 emits nothing
  // 300 does not fit the single count byte of the C1 form. It is refused instead of being cut to
  // 44, its low eight bits.
  EXPECT_FALSE(list.ShiftLeftBy(&main, i4, sc.IntConst(300)));
  // A float cannot serve as a shift count, although AddTo does accept a float on the right of an
  // integer.
  EXPECT_FALSE(list.ShiftLeftBy(&main, i4, f8));
  // Remainder has no float form, unlike the other arithmetic emitters tried here on f4.
  EXPECT_FALSE(list.RemainderBy(&main, f4, i8));
}

// A comparison is emitted as cmp followed by a jump with a 32-bit field, and the operand types
// pick the jump: signed integers give jl (0F 8C), unsigned ones jb (0F 82). Floats use fcomp,
// fnstsw ax and sahf, which put the result in the carry and zero flags, so they need the unsigned
// jumps too. When a constant is on the left, the operands are exchanged and the relation is
// mirrored, since cmp takes its immediate second.
TEST_F(EmitterFixture, ComparisonsAndJumps) {
  auto* i4 = L(sc.Integer, -4);
  auto* i8 = L(sc.Integer, -8);
  // Bytes are compared directly in 8 bits, but 1000 (0x3E8) does not fit in a byte. The variable
  // is then widened into ax and compared with the 16-bit immediate E8 03.
  auto* b4 = L(sc.Byte, -4);
  auto* b8 = L(sc.Byte, -8);
  auto* f4 = L(sc.Float, -4);
  auto* f8 = L(sc.Float, -8);
  auto* w4 = L(sc.Word, -4);
  auto* w8 = L(sc.Word, -8);
  // Each jump goes to a label bound right after it: relative field 0.
  auto jumpThenBind = [&](std::function<bool(IX64Symbol*)> jump) {
    // A new label is made on each run because a label can be bound just once.
    auto* label = sc.Make<test::TestLabel>();
    // The jump comes first, so its target is still unbound when it is emitted and has to be
    // resolved during assembly. If the jump is refused, the label is not bound and the case fails.
    return jump(label) && list.Bind(&main, label);
  };
  // The 32-bit distance is counted from the end of the jump, which is where the label sits.
  const Bytes zero = {0, 0, 0, 0};
  std::vector<Case> cases = {
      {"signed less", [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfLess(&main, i4, l, i8); }); },
       Fixed(Cat({{0x8B, 0x4D, 0xF8, 0x39, 0x4D, 0xFC, 0x0F, 0x8C}, zero}))},
      {"unsigned less", [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfLess(&main, b4, l, b8); }); },
       Fixed(Cat({{0x8A, 0x4D, 0xF8, 0x38, 0x4D, 0xFC, 0x0F, 0x82}, zero}))},
      {"byte against 1000 widens to 16 bits",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfEqual(&main, b4, l, sc.IntConst(1000)); }); },
       Fixed(Cat({{0x66, 0x0F, 0xB6, 0x45, 0xFC, 0x66, 0x81, 0xF8, 0xE8, 0x03, 0x0F, 0x84}, zero}))},
      {"0 < x becomes x > 0",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfLess(&main, sc.IntConst(0), l, i4); }); },
       Fixed(Cat({{0x81, 0x7D, 0xFC, 0, 0, 0, 0, 0x0F, 0x8F}, zero}))},
      {"5 = x keeps equality",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfEqual(&main, sc.IntConst(5), l, i4); }); },
       Fixed(Cat({{0x81, 0x7D, 0xFC, 5, 0, 0, 0, 0x0F, 0x84}, zero}))},
      {"floats compare unsigned after sahf",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfLessEqual(&main, f4, l, f8); }); },
       Fixed(Cat({{0xD9, 0x45, 0xFC, 0xD8, 0x5D, 0xF8, 0xDF, 0xE0, 0x9E, 0x0F, 0x86}, zero}))},
      {"float against int", [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfGreater(&main, f4, l, i8); }); },
       Fixed(Cat({{0xD9, 0x45, 0xFC, 0xDA, 0x5D, 0xF8, 0xDF, 0xE0, 0x9E, 0x0F, 0x87}, zero}))},
      {"not equal to a constant",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfNotEqual(&main, i4, l, sc.IntConst(5)); }); },
       Fixed(Cat({{0x81, 0x7D, 0xFC, 5, 0, 0, 0, 0x0F, 0x85}, zero}))},
      {"unsigned words, greater or equal",
       [&] { return jumpThenBind([&](IX64Symbol* l) { return list.JumpIfGreaterEqual(&main, w4, l, w8); }); },
       Fixed(Cat({{0x66, 0x8B, 0x4D, 0xF8, 0x66, 0x39, 0x4D, 0xFC, 0x0F, 0x83}, zero}))},
      {"jump", [&] { return jumpThenBind([&](IX64Symbol* l) { return list.Jump(&main, l); }); },
       Fixed(Cat({{0xE9}, zero}))},
  };
  RunCases(*this, cases);
  auto* label = sc.Make<test::TestLabel>();
  EXPECT_TRUE(list.Bind(&main, label));
  EXPECT_FALSE(list.Bind(&main, label));  // a label is placed once
  // A jump target has to be a label; a variable is refused.
  EXPECT_FALSE(list.Jump(&main, i4));
}

// Scope and declaration markers take a place in the list but give no machine code. A scope end
// needs an open scope, and refused calls leave the list as it was.
TEST_F(EmitterFixture, ScopesAndMarkers) {
  EXPECT_FALSE(list.ScopeEnd(&main));
  EXPECT_TRUE(list.ScopeBegin(&main));
  EXPECT_TRUE(list.ScopeBegin(&main));
  // Two scopes are open here; the end below closes the inner one and leaves the outer one open.
  EXPECT_EQ(list.ScopeDepth(), 2);
  EXPECT_TRUE(list.ScopeEnd(&main));
  EXPECT_TRUE(list.Declare(&main, L(sc.Integer, -4)));
  // Only a variable can be declared here, not a constant, and the refusal adds no record.
  EXPECT_FALSE(list.Declare(&main, sc.IntConst(1)));
  // Two begins, one end and one accepted declaration; neither refused call counts.
  EXPECT_EQ(list.Count(), 4);
  // Items are numbered from zero, so 3 is the latest record.
  EXPECT_EQ(list.Item(3).Marker, cmDeclare);
  uint32_t start = 0;
  EXPECT_EQ(Assemble(start), (Bytes{0xDE, 0xAD}));  // markers alone make an empty block, which fails
}

// These emitters pass an address along in ecx: LoadAddress or LoadPointer sets it, AddFieldOffset
// and AddScaledIndex add to it, and StoreAddress saves it. Each case tests one step alone, so the
// bytes of the later steps rely on ecx being set already. A variable index is multiplied through
// eax, which also overwrites edx.
TEST_F(EmitterFixture, AddressesFieldsAndElements) {
  auto* i4 = L(sc.Integer, -4);
  auto* i8 = L(sc.Integer, -8);
  auto* b8 = L(sc.Byte, -8);
  // The slot at [ebp+8] holds an address and not a value. LoadAddress therefore reads it with mov
  // instead of lea, and NotInPlace first loads the pointer and then works on [ecx].
  auto* ref8 = sc.Local(sc.Integer, 8, 0, 1);  // by-reference parameter
  // AddToAddress changes the address kept in this slot, not the integer it points to. Stepping by
  // a type adds the type's size, 12 for rec12.
  auto* tmp = sc.Local(sc.Integer, -4, 0, 1);  // by-reference temporary
  auto* field = sc.Make<TestVariable>("f", sc.Integer, 0);
  // For a field, the bound address is its offset within the record, here the 8 added to ecx.
  field->BindAddress(8);
  // The by-reference field stores a pointer, so after adding offset 4 the emitter follows it with
  // mov ecx,[ecx] (8B 09).
  auto* ptrField = sc.Make<TestVariable>("pf", sc.Integer, 0, 0, 1);
  ptrField->BindAddress(4);
  // A record is cleared by a FillZero call with size 12 and the address pushed. Those pushes take
  // 2 + 3 + 1 bytes, which puts the call at offset 6. Scalars are cleared inline from a zeroed
  // ecx. As an element type, its size is the factor for the index.
  TDSTypeBase* rec12 = sc.Record(12);
  std::vector<Case> cases = {
      {"zero an integer", [&] { return list.ZeroVariable(&main, i4); }, Fixed({0x31, 0xC9, 0x89, 0x4D, 0xFC})},
      {"zero a byte", [&] { return list.ZeroVariable(&main, L(sc.Byte, -4)); }, Fixed({0x31, 0xC9, 0x88, 0x4D, 0xFC})},
      {"zero a record", [&] { return list.ZeroVariable(&main, L(rec12, -12)); },
       [&](uint32_t s) { return Cat({{0x6A, 0x0C, 0x8D, 0x45, 0xF4, 0x50}, CallTo(s, 6, kFillZero)}); }},
      {"address of a local", [&] { return list.LoadAddress(&main, i4); }, Fixed({0x8D, 0x4D, 0xFC})},
      {"address of a by-reference variable", [&] { return list.LoadAddress(&main, ref8); }, Fixed({0x8B, 0x4D, 0x08})},
      {"field offset", [&] { return list.AddFieldOffset(&main, field); }, Fixed({0x81, 0xC1, 8, 0, 0, 0})},
      {"pointer field", [&] { return list.AddFieldOffset(&main, ptrField); }, Fixed({0x81, 0xC1, 4, 0, 0, 0, 0x8B, 0x09})},
      {"constant index", [&] { return list.AddScaledIndex(&main, sc.IntConst(3), sc.Integer); },
       Fixed({0x81, 0xC1, 12, 0, 0, 0})},
      {"variable index", [&] { return list.AddScaledIndex(&main, i8, sc.Integer); },
       Fixed({0xB8, 4, 0, 0, 0, 0xF7, 0x65, 0xF8, 0x03, 0xC8})},
      {"byte index is widened", [&] { return list.AddScaledIndex(&main, b8, rec12); },
       Fixed({0xB8, 12, 0, 0, 0, 0x0F, 0xB6, 0x55, 0xF8, 0xF7, 0xE2, 0x03, 0xC8})},
      {"step a pointer by a constant", [&] { return list.AddToAddress(&main, tmp, sc.IntConst(8)); },
       Fixed({0x81, 0x45, 0xFC, 8, 0, 0, 0})},
      {"step a pointer by a type", [&] { return list.AddToAddress(&main, tmp, rec12); }, Fixed({0x81, 0x45, 0xFC, 12, 0, 0, 0})},
      {"step a pointer by a variable", [&] { return list.AddToAddress(&main, tmp, i8); },
       Fixed({0x8B, 0x4D, 0xF8, 0x01, 0x4D, 0xFC})},
      {"store address", [&] { return list.StoreAddress(&main, tmp); }, Fixed({0x89, 0x4D, 0xFC})},
      {"load pointer", [&] { return list.LoadPointer(&main, L(sc.Pointer, -8)); }, Fixed({0x8B, 0x4D, 0xF8})},
      {"value through a by-reference parameter", [&] { return list.NotInPlace(&main, ref8); }, Fixed({0x8B, 0x4D, 0x08, 0xF7, 0x11})},
  };
  RunCases(*this, cases);
  // A static field is not placed inside the record, so there is no offset to add.
  auto* staticField = sc.Make<TestVariable>("sf", sc.Integer, sfStaticStorage);
  EXPECT_FALSE(list.AddFieldOffset(&main, staticField));
  EXPECT_FALSE(list.StoreAddress(&main, i4));  // needs a by-reference variable
}

// A nested function finds the frames around it through links passed above its return address,
// nearest level first. At level 2, [ebp+8] holds the level 1 frame and [ebp+12] the level 0 frame.
// The emitter loads the link into ecx and uses the variable's own offset from there.
TEST_F(EmitterFixture, EnclosingFramesAreReachedThroughFrameLinks) {
  auto* f = static_cast<TDSProgram*>(main.CreateFunction("f", nullptr, dsfkProcedure));
  // The string result adds a hidden slot at [ebp+8], which moves the frame link to [ebp+12].
  auto* g = static_cast<TDSProgram*>(main.CreateFunction("g", DSStringType(), dsfkFunction));
  auto* h = static_cast<TDSProgram*>(f->CreateFunction("h", nullptr, dsfkProcedure));
  ASSERT_TRUE(f && g && h);
  // Levels count nesting: main is 0, f is 1 and h is 2.
  EXPECT_EQ(h->GetLevel(), 2);
  // The last argument is the level that owns the variable. Its difference from the level of the
  // emitting function selects the link.
  auto* outer = sc.Local(sc.Integer, -4, 0);
  auto* middle = sc.Local(sc.Integer, -8, 1);
  std::vector<Case> cases = {
      {"one level out", [&] { return list.NotInPlace(f, outer); }, Fixed({0x8B, 0x4D, 0x08, 0xF7, 0x51, 0xFC})},
      {"past a hidden result slot", [&] { return list.NotInPlace(g, outer); }, Fixed({0x8B, 0x4D, 0x0C, 0xF7, 0x51, 0xFC})},
      {"two levels out", [&] { return list.NotInPlace(h, outer); }, Fixed({0x8B, 0x4D, 0x0C, 0xF7, 0x51, 0xFC})},
      {"one level out from depth 2", [&] { return list.NotInPlace(h, middle); }, Fixed({0x8B, 0x4D, 0x08, 0xF7, 0x51, 0xF8})},
  };
  RunCases(*this, cases);
  EXPECT_FALSE(list.NotInPlace(&main, middle));  // a deeper level is out of reach
}

// Arguments are pushed as 32-bit words, with narrower integers widened first. A call to a nested
// function then pushes the frame links it needs, outermost first, so the nearest one ends at
// [ebp+8] in the callee. An integer for a float parameter is pushed and converted in place at
// [esp]. The expected bytes hold no stack adjustment after a call.
TEST_F(EmitterFixture, ArgumentsCallsAndResults) {
  auto* i4 = L(sc.Integer, -4);
  auto* b4 = L(sc.Byte, -4);
  auto* s4 = L(sc.String, -4);
  // Uses the same DSStringType() as the result of str, because a destination must have the type of
  // the result.
  TDSVariable str4("s", nullptr, sfFrameStorage, DSStringType());
  str4.BindAddress(-4);
  auto* f4 = L(sc.Float, -4);
  // The words are pushed from [ebp-4] down to [ebp-12]. As the stack grows downwards, the copy has
  // the same layout as the original.
  auto* r12 = L(sc.Record(12), -12);
  // f1, f2 and f3 are nested at levels 1, 2 and 3. A caller can pass on its own frame and the
  // links it received, which covers a callee one level deeper, at the same level or further out.
  auto* f1 = static_cast<TDSProgram*>(main.CreateFunction("f1", nullptr, dsfkProcedure));
  auto* f2 = static_cast<TDSProgram*>(f1->CreateFunction("f2", nullptr, dsfkProcedure));
  // The address of the result slot is pushed last, after the frame link, so in the callee it lies
  // at [ebp+8], where the frame link tests expect it.
  auto* str = static_cast<TDSProgram*>(main.CreateFunction("str", DSStringType(), dsfkFunction));
  auto* f3 = static_cast<TDSProgram*>(f2->CreateFunction("f3", nullptr, dsfkProcedure));
  ASSERT_TRUE(f1 && f2 && str && f3);
  // The calls are relative, so the functions need known addresses for their distances. f3 gets
  // none because it appears just in a refused call.
  f1->BindAddress(0x00500000);
  f2->BindAddress(0x00500100);
  str->BindAddress(0x00500200);
  // A native function gets no frame link. Its float result arrives on the x87 stack, so even an
  // unused one has to be released with ffree (DD C0) to keep the register from staying occupied.
  auto* native = sc.Make<test::TestFunction>("n", 0, sfStaticStorage, sc.Float);
  native->BindAddress(0x7F000000);
  auto* intNative = sc.Make<test::TestFunction>("m", 0, sfStaticStorage, sc.SmallInt);
  intNative->BindAddress(0x7F000010);
  // The 66 prefix limits the store to ax, so the two bytes above the variable are left alone.
  auto* sm = L(sc.SmallInt, -8);
  std::vector<Case> cases = {
      {"push int", [&] { return list.PushArgument(&main, i4, false, sc.Integer); }, Fixed({0xFF, 0x75, 0xFC})},
      {"push byte widened", [&] { return list.PushArgument(&main, b4, false, sc.Integer); }, Fixed({0x0F, 0xB6, 0x45, 0xFC, 0x50})},
      {"push constant", [&] { return list.PushArgument(&main, sc.IntConst(5), false, sc.Integer); }, Fixed({0x68, 5, 0, 0, 0})},
      {"push float constant bits", [&] { return list.PushArgument(&main, sc.FloatConst(1.0f), false, sc.Float); },
       Fixed({0x68, 0x00, 0x00, 0x80, 0x3F})},
      {"int to float parameter", [&] { return list.PushArgument(&main, i4, false, sc.Float); },
       Fixed({0x8B, 0x45, 0xFC, 0x50, 0xDB, 0x04, 0x24, 0xD9, 0x1C, 0x24})},
      {"by reference", [&] { return list.PushArgument(&main, i4, true, sc.Integer); }, Fixed({0x8D, 0x45, 0xFC, 0x50})},
      {"12-byte record, last word first", [&] { return list.PushArgument(&main, r12, false, r12->FType); },
       Fixed({0xFF, 0x75, 0xFC, 0xFF, 0x75, 0xF8, 0xFF, 0x75, 0xF4})},
      {"native with unused float result", [&] { return list.CallFunction(&main, native, nullptr); },
       [&](uint32_t s) { return Cat({CallTo(s, 0, 0x7F000000), {0xDD, 0xC0}}); }},
      {"native float result stored", [&] { return list.CallFunction(&main, native, f4); },
       [&](uint32_t s) { return Cat({CallTo(s, 0, 0x7F000000), {0xD9, 0x5D, 0xFC}}); }},
      {"native smallint result stored", [&] { return list.CallFunction(&main, intNative, sm); },
       [&](uint32_t s) { return Cat({CallTo(s, 0, 0x7F000010), {0x66, 0x89, 0x45, 0xF8}}); }},
      {"nested function from its parent", [&] { return list.CallFunction(&main, f1, nullptr); },
       [&](uint32_t s) { return Cat({{0x55}, CallTo(s, 1, 0x00500000)}); }},
      {"depth 2 from depth 1", [&] { return list.CallFunction(f1, f2, nullptr); },
       [&](uint32_t s) { return Cat({{0xFF, 0x75, 0x08, 0x55}, CallTo(s, 4, 0x00500100)}); }},
      {"sibling at the same depth", [&] { return list.CallFunction(f1, f1, nullptr); },
       [&](uint32_t s) { return Cat({{0xFF, 0x75, 0x08}, CallTo(s, 3, 0x00500000)}); }},
      {"depth 1 from depth 2", [&] { return list.CallFunction(f2, f1, nullptr); },
       [&](uint32_t s) { return Cat({{0xFF, 0x75, 0x0C}, CallTo(s, 3, 0x00500000)}); }},
      {"string result through the hidden slot", [&] { return list.CallFunction(&main, str, &str4); },
       [&](uint32_t s) { return Cat({{0x55, 0x8D, 0x45, 0xFC, 0x50}, CallTo(s, 5, 0x00500200)}); }},
  };
  RunCases(*this, cases);
  EXPECT_FALSE(list.CallFunction(f1, f3, nullptr));          // two levels deeper
  EXPECT_FALSE(list.CallFunction(&main, str, nullptr));      // a hidden result needs a destination
  EXPECT_FALSE(list.CallFunction(&main, native, i4));        // the destination has the result's type
  EXPECT_FALSE(list.PushArgument(&main, b4, true, sc.Integer));  // by reference needs the same type
  // A string is not converted to an integer parameter.
  EXPECT_FALSE(list.PushArgument(&main, s4, false, sc.Integer));
  EXPECT_FALSE(list.PushArgument(&main, i4, true, sc.Float));
}

// Integer results go to eax and float results to the x87 stack, while a string result is already
// in the caller's slot. The first case emits the return twice and expects one load, so a repeated
// return adds no code. Runtime calls push their arguments right before the call, and the number
// passed to CallTo is the length of those pushes.
TEST_F(EmitterFixture, ReturnsHooksAndRuntimeRoutines) {
  auto* i4 = L(sc.Integer, -4);
  auto* b8 = L(sc.Byte, -8);
  auto* s4 = L(sc.String, -4);
  test::TestConstant* name = sc.Make<test::TestConstant>(sc.String, 0, 0.0f);
  // RangeErrorCall pushes the address of the name, so it must be known for the expected bytes.
  const uint32_t nameAt = services.ConstantAddress(name);
  TDSProgram fi("fi", nullptr, dsfkFunction, DSIntegerType(), nullptr, 0);
  // The result variable needs a frame slot before a return can load from it; -4 gives the FC in
  // the expected bytes.
  fi.ResultVariable()->BindAddress(-4);
  TDSProgram ff("ff", nullptr, dsfkFunction, DSFloatType(), nullptr, 0);
  ff.ResultVariable()->BindAddress(-4);
  TDSProgram fs("fs", nullptr, dsfkFunction, DSStringType(), nullptr, 0);
  std::vector<Case> cases = {
      {"integer result into eax", [&] { return list.EmitReturn(&fi, false) && list.EmitReturn(&fi, false); },
       Fixed({0x8B, 0x45, 0xFC})},
      {"float result onto the x87 stack", [&] { return list.EmitReturn(&ff, false); }, Fixed({0xD9, 0x45, 0xFC})},
      {"leave hook, hidden result needs nothing", [&] { return list.EmitReturn(&fs, true); },
       [&](uint32_t s) { return Cat({{0x55, 0x68}, Le(kBlock), CallTo(s, 6, kDebugLeave)}); }},
      {"entry hook", [&] { return list.EntryHookCall(&main, true); },
       [&](uint32_t s) { return Cat({{0x55, 0x68}, Le(kBlock), CallTo(s, 6, kDebugEnter)}); }},
      {"statement hook", [&] { return list.StatementHookCall(&main, false, 3, 10); },
       [&](uint32_t s) { return Cat({{0x6A, 3, 0x6A, 10, 0x55, 0x68}, Le(kBlock), CallTo(s, 10, kDebugStatement)}); }},
      {"set string char: char, position, string address",
       [&] { return list.SetStringChar(&main, s4, b8, sc.IntConst(2)); },
       [&](uint32_t s) {
         return Cat({{0x0F, 0xB6, 0x45, 0xF8, 0x50, 0x68, 2, 0, 0, 0, 0x8D, 0x45, 0xFC, 0x50}, CallTo(s, 14, kSetStringChar)});
       }},
      {"range error: index, name, column, line",
       [&] { return list.RangeErrorCall(&main, sc.IntConst(7), i4, name, sc.IntConst(9)); },
       [&](uint32_t s) {
         return Cat({{0xFF, 0x75, 0xFC, 0x68}, Le(nameAt), {0x68, 9, 0, 0, 0, 0x68, 7, 0, 0, 0}, CallTo(s, 18, kRangeError)});
       }},
  };
  RunCases(*this, cases);
  list.Clear();
  // The two flags have opposite senses: true drops the statement hook, whereas false drops the
  // entry hook. A dropped hook still counts as success and adds no record.
  EXPECT_TRUE(list.StatementHookCall(&main, true, 3, 10));
  EXPECT_TRUE(list.EntryHookCall(&main, false));
  EXPECT_EQ(list.Count(), 0);
  ASSERT_TRUE(list.EmitReturn(&fi, false));
  // The return leaves a marker as the last record, after the load of the result.
  EXPECT_EQ(list.Item(list.Count() - 1).Marker, cmReturn);
  TX64_Commands noServices;
  EXPECT_FALSE(noServices.EntryHookCall(&main, true));  // no gate address, no call
}

// Covers the checks on single records and the joining of whole lists. Refused operations must
// leave the list unchanged, because the later counts and positions rely on it.
TEST_F(EmitterFixture, ListOperations) {
  TX64_Commands a, b;
  EXPECT_FALSE(a.Add(CommandRecord{}));  // neither template nor marker
  CommandRecord wrongKinds;
  // The template takes a register, while the record supplies a constant, so operand kinds and
  // template disagree and Add refuses the record.
  wrongKinds.Template = X64Library().FindTemplate("push", RegArg(regEAX, osc32));
  wrongKinds.First = ConstArg(1, osc32);
  EXPECT_FALSE(a.Add(wrongKinds));
  ASSERT_TRUE(a.Emit("nop"));
  ASSERT_TRUE(a.Emit("int3"));
  ASSERT_TRUE(b.Emit("sahf"));
  ASSERT_TRUE(b.Emit("f.wait"));
  // The list has two items, so position 3 lies beyond its end.
  EXPECT_FALSE(a.InsertList(3, &b));
  EXPECT_FALSE(a.InsertList(0, nullptr));
  // Inserting before item 1 gives nop, sahf, fwait, int3.
  ASSERT_TRUE(a.InsertList(1, &b));
  // Source and destination are the same list. The four items present at the start must be copied
  // once, without running on into the new ones.
  ASSERT_TRUE(a.AppendList(&a));
  ASSERT_EQ(a.Count(), 8);
  const uint8_t order[] = {0x90, 0x9E, 0x9B, 0xCC, 0x90, 0x9E, 0x9B, 0xCC};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.Item(i).Template->LastOpcode, order[i]) << i;
  // With eight items, index 8 is one past the last. SetAt replaces an existing item and does not
  // append.
  EXPECT_FALSE(a.SetAt(b.Item(0), 8));
  EXPECT_TRUE(a.SetAt(b.Item(0), 0));
  EXPECT_EQ(a.Item(0).Template->LastOpcode, 0x9E);
}

}  // namespace
}  // namespace kvr
