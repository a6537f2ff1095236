// Encoding of single commands, reference resolution, fix-ups and binds.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "X64TestSymbols.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_InstrStream.h"

namespace kvr {
namespace {

using Bytes = std::vector<uint8_t>;
// Passed as the base to each TX64BufferCodeMemory in these tests. Where an expected value depends
// on the position of the block, the test reads block.Code instead of this constant.
constexpr uint32_t kBase = 0x00401000;

// Copies the block out, so the result does not depend on the lifetime of mem. A null view gives an
// empty vector, which then fails the comparison with the expected bytes instead of crashing the
// test.
Bytes BlockBytes(TX64BufferCodeMemory& mem, const TX64AssembledBlock& b) {
  const uint8_t* v = mem.View(b.Code, b.Size);
  return v ? Bytes(v, v + b.Size) : Bytes{};
}

// One command with up to two operands and the complete block it must assemble to. An operand left
// as {} is absent. Since bytes is the whole block, a stray prefix or trailing byte fails the row
// as well as a wrong one.
struct EncodeCase {
  const char* what;
  const char* mnemonic;
  InstrArgument a, b;
  Bytes bytes;
};

// Checks the opcode, ModRM, SIB, displacement and immediate bytes chosen for each operand shape.
// As an example, [ebp-4] with eax gives 8B 45 FC: 0x45 is mod 01, reg 000 (eax), rm 101 (ebp), and
// 0xFC is -4 as a signed byte.
TEST(X64InstrStream, EncodesOperandShapes) {
  const InstrArgument eax = RegArg(regEAX, osc32), ecx = RegArg(regECX, osc32), esp = RegArg(regESP, osc32),
                      ebp = RegArg(regEBP, osc32);
  // The displacement rows sit on the edges of the signed byte: 127 fits (7F), while 128 needs four
  // bytes because 0x80 would read as -128. A base of ebp with mod 0 means an absolute address in
  // 32-bit code, so [ebp+0] must carry a zero disp8. A base of esp uses the rm value that
  // announces a SIB byte, hence the 0x24. In the 16-bit rows the 0x66 prefix comes before the
  // opcode.
  const EncodeCase cases[] = {
      {"push ebp", "push", ebp, {}, {0x55}},
      {"mov ebp,esp", "mov.u", ebp, esp, {0x8B, 0xEC}},
      {"sub esp,0 keeps imm32", "i.sub", esp, ConstArg(0, osc32), {0x81, 0xEC, 0, 0, 0, 0}},
      {"[ebp-4] disp8", "mov.u", eax, MemArg(regEBP, -4, osc32), {0x8B, 0x45, 0xFC}},
      {"[ebp-200] disp32", "mov.u", eax, MemArg(regEBP, -200, osc32), {0x8B, 0x85, 0x38, 0xFF, 0xFF, 0xFF}},
      {"[ebp+0] mod 1", "mov.u", eax, MemArg(regEBP, 0, osc32), {0x8B, 0x45, 0x00}},
      {"[ebp+127]", "mov.u", eax, MemArg(regEBP, 127, osc32), {0x8B, 0x45, 0x7F}},
      {"[ebp+128]", "mov.u", eax, MemArg(regEBP, 128, osc32), {0x8B, 0x85, 0x80, 0, 0, 0}},
      {"[ecx] mod 0", "mov.u", eax, MemArg(regECX, 0, osc32), {0x8B, 0x01}},
      {"[ecx+8]", "mov.u", eax, MemArg(regECX, 8, osc32), {0x8B, 0x41, 0x08}},
      {"[ecx+4096]", "mov.u", eax, MemArg(regECX, 4096, osc32), {0x8B, 0x81, 0x00, 0x10, 0, 0}},
      {"[esp] SIB", "mov.u", eax, MemArg(regESP, 0, osc32), {0x8B, 0x04, 0x24}},
      {"[esp-4] SIB disp8", "mov.u", MemArg(regESP, -4, osc32), ecx, {0x89, 0x4C, 0x24, 0xFC}},
      {"absolute", "mov.u", eax, AbsArg(0x00601234, osc32), {0x8B, 0x05, 0x34, 0x12, 0x60, 0x00}},
      {"16-bit store", "mov.u", MemArg(regEBP, -4, osc16), RegArg(regECX, osc16), {0x66, 0x89, 0x4D, 0xFC}},
      {"8-bit store", "mov.u", MemArg(regEBP, -4, osc8), RegArg(regECX, osc8), {0x88, 0x4D, 0xFC}},
      {"movsx", "mov.s", eax, MemArg(regEBP, -4, osc8), {0x0F, 0xBE, 0x45, 0xFC}},
      {"movzx word", "mov.u", eax, MemArg(regEBP, -4, osc16), {0x0F, 0xB7, 0x45, 0xFC}},
      {"mov imm to reg /+", "mov.u", RegArg(regEDX, osc32), ConstArg(7, osc32), {0xBA, 7, 0, 0, 0}},
      {"mov m32,imm32", "mov.u", MemArg(regEBP, -8, osc32), ConstArg(7, osc32), {0xC7, 0x45, 0xF8, 7, 0, 0, 0}},
      {"mov m16,imm16", "mov.u", MemArg(regEBP, -2, osc16), ConstArg(0x1234, osc16), {0x66, 0xC7, 0x45, 0xFE, 0x34, 0x12}},
      {"add cl,imm8", "i.add", RegArg(regECX, osc8), ConstArg(5, osc8), {0x80, 0xC1, 0x05}},
      {"push imm8", "push", ConstArg(-1, osc8), {}, {0x6A, 0xFF}},
      {"push imm32", "push", ConstArg(0x11223344, osc32), {}, {0x68, 0x44, 0x33, 0x22, 0x11}},
      {"push [ebp+12]", "push", MemArg(regEBP, 12, osc32), {}, {0xFF, 0x75, 0x0C}},
      {"ret imm16", "ret", ConstArg(12, osc16), {}, {0xC2, 0x0C, 0x00}},
      {"fld st(1)", "f.load.f", RegArg(1, oscNone, rcX87), {}, {0xD9, 0xC1}},
      {"fstp dword [esp]", "f.store.f.pop", MemArg(regESP, 0, osc32), {}, {0xD9, 0x1C, 0x24}},
      {"idiv ecx", "i.div.s", ecx, {}, {0xF7, 0xF9}},
      {"cdq", "i.extend.s", eax, {}, {0x99}},
      {"fnstsw ax", "f.store.sw", {}, {}, {0xDF, 0xE0}},
  };
  // A fresh stream and memory for each row keep the block down to a single command, so its bytes
  // can be compared without any offset.
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TX64_InstrStream s;
    // Emit accepts the command here and Assemble encodes it, so both results are checked before
    // the bytes are read.
    ASSERT_TRUE(s.Emit(c.mnemonic, c.a, c.b));
    TX64BufferCodeMemory mem(kBase, 0x1000);
    TX64AssembledBlock block;
    ASSERT_TRUE(s.Assemble(mem, block));
    EXPECT_EQ(BlockBytes(mem, block), c.bytes);
  }
}

// Pins down where a bad operand combination is reported: Emit returns true for it, and the failure
// comes from Assemble. Callers therefore have to check the result of Assemble even if each Emit
// succeeded.
TEST(X64InstrStream, ShapesWithoutEncodingFail) {
  struct Case {
    const char* what;
    const char* mnemonic;
    InstrArgument a, b;
  } cases[] = {
      {"two x87 registers under /+", "f.add.f", RegArg(0, oscNone, rcX87), RegArg(2, oscNone, rcX87)},
      {"register and constant under /r", "i.mul.s", RegArg(regEAX, osc32), ConstArg(3, osc32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TX64_InstrStream s;
    ASSERT_TRUE(s.Emit(c.mnemonic, c.a, c.b));
    TX64BufferCodeMemory mem(kBase, 0x1000);
    TX64AssembledBlock block;
    EXPECT_FALSE(s.Assemble(mem, block));
    EXPECT_EQ(mem.BlockCount(), 0);  // nothing stays allocated
  }
  // An indexed memory operand is refused rather than encoded without its index.
  InstrArgument indexed = MemArg(regEBX, 4, osc32);
  // Index and scale are set by hand because MemArg takes only a base, a displacement and a size.
  // With the index dropped, the command would quietly read [ebx+4] instead of the indexed element.
  indexed.Memory.Index = MakeRegister(rcGeneral, regESI);
  indexed.Memory.Scale = 2;
  TX64_InstrStream s;
  ASSERT_TRUE(s.Emit("mov.u", RegArg(regEAX, osc32), indexed));
  TX64BufferCodeMemory mem(kBase, 0x1000);
  TX64AssembledBlock block;
  EXPECT_FALSE(s.Assemble(mem, block));
}

// Covers the references whose value is known before the block has an address: variable addresses,
// type sizes, and the frame sizes of a program. Symbols get their addresses first, then one
// command is emitted for each kind of reference, and the block is compared as a whole.
TEST(X64InstrStream, ResolvesSizeAndAddressReferencesBeforeEncoding) {
  test::TestScope sc;
  test::TestVariable* global = sc.Global(sc.Integer, 0x00601000);
  test::TestVariable* local = sc.Local(sc.Integer, -8);
  test::TestVariable* field = sc.Make<test::TestVariable>("f", sc.Integer, 0);
  // For a field the bound address serves as its offset, so a variable address reference to it in a
  // constant gives the immediate 12.
  field->BindAddress(12);
  TDSTypeBase* rec = sc.Record(8);
  TDSProgram prog("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  // The two sizes are set by hand since no linker runs in this test. Prepare follows, because a
  // reference to the sizes of an unprepared program fails the assembly, as a later test shows.
  prog.SetLocalsSize(0x20);
  prog.SetArgumentBytes(12);
  prog.Prepare();

  // Register -1 stands for no base, so the address of the variable becomes the whole displacement:
  // 0x00601000 is stored as 00 10 60 00.
  InstrArgument g = MemArg(-1, 0, osc32);
  g.RefObject = global;
  g.RefKind = rkVariableAddress;
  // The base is ebp and the displacement starts at 0. The bound address -8 is resolved before the
  // displacement width is chosen, so it takes one byte, F8.
  InstrArgument l = MemArg(regEBP, 0, osc32);
  l.RefObject = local;
  l.RefKind = rkVariableAddress;
  const InstrArgument eax = RegArg(regEAX, osc32), ecx = RegArg(regECX, osc32), esp = RegArg(regESP, osc32);

  TX64_InstrStream s;
  ASSERT_TRUE(s.Emit("mov.u", eax, g));
  ASSERT_TRUE(s.Emit("mov.u", eax, l));
  ASSERT_TRUE(s.Emit("i.add", ecx, ConstArg(0, osc32, field, rkVariableAddress)));
  ASSERT_TRUE(s.Emit("mov.u", eax, ConstArg(0, osc32, rec, rkSymbolSize)));
  // The constant of the argument takes part in the result: with a record of 8 bytes, 3 gives 3 × 8
  // = 24 here, and 2 gives 2 + 8 = 10 in the next command.
  ASSERT_TRUE(s.Emit("i.add", ecx, ConstArg(3, osc32, rec, rkSymbolSizeTimes)));
  ASSERT_TRUE(s.Emit("i.add", ecx, ConstArg(2, osc32, rec, rkSymbolSizePlus)));
  ASSERT_TRUE(s.Emit("i.sub", esp, ConstArg(0, osc32, &prog, rkLocalsSize)));
  ASSERT_TRUE(s.Emit("ret", ConstArg(0, osc16, &prog, rkArgumentBytes)));
  TX64BufferCodeMemory mem(kBase, 0x1000);
  TX64AssembledBlock block;
  ASSERT_TRUE(s.Assemble(mem, block));
  const Bytes expected = {0x8B, 0x05, 0x00, 0x10, 0x60, 0x00,  // static variable: absolute disp32
                          0x8B, 0x45, 0xF8,                    // frame variable: [ebp-8]
                          0x81, 0xC1, 12, 0, 0, 0,             // field offset
                          0xB8, 8, 0, 0, 0,                    // size
                          0x81, 0xC1, 24, 0, 0, 0,             // size × 3
                          0x81, 0xC1, 10, 0, 0, 0,             // size + 2
                          0x81, 0xEC, 0x20, 0, 0, 0,           // locals size
                          0xC2, 12, 0};                        // argument bytes
  EXPECT_EQ(BlockBytes(mem, block), expected);
  EXPECT_EQ(s.Count(), 0);  // the stream is empty after handing the block over
}

// Relative and absolute code references need the final address of the block, so the expected bytes
// are built from block.Code. The commands cover a forward jump, a backward jump, two targets
// outside the block and a pushed address.
TEST(X64InstrStream, PatchesCodeReferencesAfterPlacingTheBlock) {
  test::TestScope sc;
  test::TestLabel* forward = sc.Make<test::TestLabel>();
  test::TestLabel* back = sc.Make<test::TestLabel>();
  test::TestFunction* native = sc.Make<test::TestFunction>("n", 0, sfStaticStorage, nullptr);
  // The function is bound before assembly and lies outside the block, so its call must be computed
  // from the absolute address and not from an offset within the stream.
  native->BindAddress(0x7F000000);
  TX64_InstrStream s;
  ASSERT_TRUE(s.Bind(nullptr, back));                                                       // at 0
  ASSERT_TRUE(s.Emit("jmp", ConstArg(0, osc32, forward, rkCodeRelative)));                 // 0..4
  ASSERT_TRUE(s.Emit("je", ConstArg(0, osc32, back, rkCodeRelative)));                     // 5..10
  // Without a symbol the constant itself is the absolute target.
  ASSERT_TRUE(s.Emit("call", ConstArg(0x70000000, osc32, nullptr, rkExternalRelative)));   // 11..15
  ASSERT_TRUE(s.Emit("call", ConstArg(0, osc32, native, rkCodeRelative)));                 // 16..20
  ASSERT_TRUE(s.Emit("push", ConstArg(0, osc32, forward, rkCodeAbsolute)));                // 21..25
  ASSERT_TRUE(s.Bind(nullptr, forward));                                                    // at 26
  ASSERT_TRUE(s.Emit("nop"));
  TX64BufferCodeMemory mem(kBase, 0x1000);
  TX64AssembledBlock block;
  ASSERT_TRUE(s.Assemble(mem, block));
  const uint32_t start = block.Code;
  EXPECT_EQ(back->GetAddress(), start);
  EXPECT_EQ(forward->GetAddress(), start + 26);
  // Splits a 32-bit value into little-endian bytes, the order in which displacements and
  // immediates are stored.
  auto le = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  Bytes expected = {0xE9};
  auto append = [&](const Bytes& b) { expected.insert(expected.end(), b.begin(), b.end()); };
  // A relative displacement counts from the end of its command. The jump takes bytes 0 to 4, so
  // reaching offset 26 needs 26 - 5 = 21.
  append(le(26 - 5));
  append({0x0F, 0x84});
  // The near je has a two-byte opcode and ends at 11, so going back to 0 needs -11, stored as F5
  // FF FF FF.
  append(le(uint32_t(0 - 11)));
  expected.push_back(0xE8);
  // The call ends at start + 16. Unsigned arithmetic wraps modulo 2^32, which gives the right
  // displacement even if the target lies below the block.
  append(le(0x70000000u - (start + 16)));
  expected.push_back(0xE8);
  append(le(0x7F000000u - (start + 21)));
  expected.push_back(0x68);
  // An absolute reference holds the full address of the label, with nothing subtracted for the end
  // of the command.
  append(le(start + 26));
  expected.push_back(0x90);
  EXPECT_EQ(BlockBytes(mem, block), expected);
  EXPECT_TRUE(block.Executable);
  // OldProtection holds the state before the switch to executable, while ProtectionOf reports the
  // state after it.
  EXPECT_EQ(block.OldProtection, ReadWriteProtection);
  EXPECT_EQ(mem.ProtectionOf(start), ExecutableProtection);
}

// Each row puts one bad symbol or binding into an otherwise plain stream. Assemble must refuse it
// and leave no block allocated.
TEST(X64InstrStream, UnresolvableReferencesFailTheAssembly) {
  test::TestScope sc;
  TDSProgram unprepared("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  TDSTypeBase* unpreparedType = sc.Record(8);
  // Clearing the flag is what makes the size unavailable: the record has 8 bytes like the one in
  // the resolving test, where the same reference succeeds.
  unpreparedType->Flags &= ~uint32_t(sfPrepared);
  test::TestVariable* unbound = sc.Make<test::TestVariable>("u", sc.Integer, sfFrameStorage);
  test::TestVariable* farGlobal = sc.Make<test::TestVariable>("g", sc.Integer, sfStaticStorage);
  // 2^32 is the first value that does not fit. Cut to 32 bits it would become 0, so it has to be
  // refused and not truncated.
  farGlobal->BindAddress(int64_t(0x100000000));  // a host-sized address never reaches code
  test::TestLabel* neverBound = sc.Make<test::TestLabel>();
  test::TestLabel* twice = sc.Make<test::TestLabel>();
  const InstrArgument ecx = RegArg(regECX, osc32);
  struct Case {
    const char* what;
    std::function<void(TX64_InstrStream&)> fill;
  } cases[] = {
      {"unbound variable", [&](TX64_InstrStream& s) { s.Emit("i.add", ecx, ConstArg(0, osc32, unbound, rkVariableAddress)); }},
      {"address above 32 bits", [&](TX64_InstrStream& s) { s.Emit("i.add", ecx, ConstArg(0, osc32, farGlobal, rkVariableAddress)); }},
      {"unprepared type size", [&](TX64_InstrStream& s) { s.Emit("i.add", ecx, ConstArg(0, osc32, unpreparedType, rkSymbolSize)); }},
      {"unprepared program", [&](TX64_InstrStream& s) { s.Emit("i.add", ecx, ConstArg(0, osc32, &unprepared, rkLocalsSize)); }},
      {"label never bound", [&](TX64_InstrStream& s) { s.Emit("jmp", ConstArg(0, osc32, neverBound, rkCodeRelative)); }},
      {"label bound twice", [&](TX64_InstrStream& s) {
         // The nop separates the two markers, so the label would get offset 0 from the first and 1
         // from the second.
         s.AddMarker(cmBind, twice);
         s.Emit("nop");
         s.AddMarker(cmBind, twice);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TX64_InstrStream s;
    c.fill(s);
    // The callbacks ignore what Emit returns. This check shows that something did enter the
    // stream, so the row does not pass on an empty one.
    ASSERT_GT(s.Count(), 0);
    TX64BufferCodeMemory mem(kBase, 0x1000);
    TX64AssembledBlock block;
    EXPECT_FALSE(s.Assemble(mem, block));
    EXPECT_EQ(mem.BlockCount(), 0);
  }
}

// Exactly 1024 bytes fit without growth; byte 1025 takes the capacity to 2048 while the length
// counts only what was written.
TEST(X64InstrStream, BufferGrowsInSteps) {
  TX64_InstrStream s;
  for (int i = 0; i < 1024; ++i) s.EmitByte(0x90);
  EXPECT_EQ(s.Capacity(), 1024u);
  s.EmitByte(0x90);
  EXPECT_EQ(s.Capacity(), 2048u);
  EXPECT_EQ(s.Length(), 1025u);
  test::TestScope sc;
  EXPECT_FALSE(s.AddBind(sc.IntConst(1)));  // only labels and functions take addresses
  EXPECT_TRUE(s.AddBind(sc.Make<test::TestLabel>()));
}

}  // namespace
}  // namespace kvr
