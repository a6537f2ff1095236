// Frame layout, prologue and epilogue, and linking several programs into one block.
#include <gtest/gtest.h>

#include <vector>

#include "X64TestSymbols.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/x64_Linker.h"

namespace kvr {
namespace {

using Bytes = std::vector<uint8_t>;

// After linking, Code and CodeSize of the main program span the whole block, nested programs
// included, so the result can hold the code of several programs.
Bytes CodeOf(TX64BufferCodeMemory& mem, const TDSProgram& p) {
  const uint8_t* v = mem.View(uint32_t(p.Code), p.CodeSize);
  return v ? Bytes(v, v + p.CodeSize) : Bytes{};
}

// Flags of 0 make the symbol a local of the block that is open in the program at this moment, so
// calls must stand between the right PushBlock and PopBlock.
TDSVariable* Local(TDSProgram& p, const char* name, TDSTypeBase* type) { return p.AddParameter(name, 0, 0, 0, 0, type); }
TDSVariable* Param(TDSProgram* p, const char* name, TDSTypeBase* type) {
  return p->AddParameter(name, sfParameter, 0, 0, 0, type);
}
// A null result type creates a procedure, which has no result variable.
TDSProgram* Nested(TDSProgram& p, const char* name, TDSTypeBase* result) {
  return static_cast<TDSProgram*>(p.CreateFunction(name, result, result ? dsfkFunction : dsfkProcedure));
}

// The linker holds pointers to mem and services and is declared last, so it is destroyed before
// them. Programs are locals of the test bodies and go before the whole fixture, so mem still
// exists when they are destroyed.
struct LinkerFixture : ::testing::Test {
  test::TestScope sc;
  test::TestServices services;
  TX64BufferCodeMemory mem{0x00401000, 0x10000};
  TX64_Linker linker{&mem, &services};
};

// The sub keeps its four-byte operand even for a size of 0, and the return keeps its two-byte
// count. An empty program is therefore 9 bytes of prologue and 6 of epilogue, the 15 bytes that
// other tests count with.
TEST_F(LinkerFixture, ProgramWithoutLocalsKeepsTheFullSubAndReturnsWithImm16) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  ASSERT_NE(linker.AddProgram(&main), nullptr);
  ASSERT_TRUE(linker.Link());
  const Bytes expected = {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0, 0, 0, 0,  // prologue
                          0x8B, 0xE5, 0x5D, 0xC2, 0x00, 0x00};      // epilogue
  EXPECT_EQ(CodeOf(mem, main), expected);
  EXPECT_EQ(main.GetAddress(), uint32_t(main.Code));
  EXPECT_TRUE(main.CodeExecutable);
  EXPECT_EQ(main.LocalsSize(), 0u);
  EXPECT_EQ(main.ArgumentBytes(), 0u);
}

// Each local takes a multiple of 4 bytes, going down from ebp: b ends at -4, i at -8, r at -16, c
// at -20 and s at -24. The inner block with c is laid out before the later sibling block with s,
// and the sub in the prologue reserves the sum of 24.
TEST_F(LinkerFixture, LaysOutLocalsOfAllBlocksDepthFirst) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  IX64Symbol* b = Local(main, "b", DSByteType());
  IX64Symbol* i = Local(main, "i", DSIntegerType());
  main.PushBlock();
  // Both bounds are part of the array, so 0 to 5 gives 6 elements of one byte.
  IX64Symbol* r = Local(main, "r", main.CreateArrayType("", 0, DSByteType(), 5, 0));  // 6 bytes
  main.PushBlock();
  IX64Symbol* c = Local(main, "c", DSCharType());
  main.PopBlock();
  main.PopBlock();
  main.PushBlock();
  IX64Symbol* s = Local(main, "s", DSSmallintType());
  main.PopBlock();
  ASSERT_TRUE(b && i && r && c && s);
  ASSERT_NE(linker.AddProgram(&main), nullptr);
  ASSERT_TRUE(linker.Link());
  EXPECT_EQ(b->GetAddress(), -4);
  EXPECT_EQ(i->GetAddress(), -8);
  EXPECT_EQ(r->GetAddress(), -16);  // 6 bytes take 8
  EXPECT_EQ(c->GetAddress(), -20);
  EXPECT_EQ(s->GetAddress(), -24);  // block locals never share space
  EXPECT_EQ(main.LocalsSize(), 24u);
  const Bytes prologue = {0x55, 0x8B, 0xEC, 0x81, 0xEC, 24, 0, 0, 0};
  const Bytes code = CodeOf(mem, main);
  // Keeps the iterator range below within the vector when the code is missing or too short.
  ASSERT_GE(code.size(), 9u);
  EXPECT_EQ(Bytes(code.begin(), code.begin() + 9), prologue);
}

// The saved ebp is at [ebp] and the return address at [ebp+4], so arguments start at 8. For f that
// slot is the frame link, then a at 12 and b at 16, a byte taking a full 4. For g the hidden
// string result is at 8, the link at 12 and x at 16. Either way 12 bytes have to be removed on
// return.
TEST_F(LinkerFixture, BindsParametersAboveFrameLinksAndHiddenResult) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  TDSProgram* f = Nested(main, "f", nullptr);
  IX64Symbol* a = Param(f, "a", DSIntegerType());
  IX64Symbol* b2 = Param(f, "b", DSByteType());
  TDSProgram* g = Nested(main, "g", DSStringType());
  IX64Symbol* res = g->ResultVariable();
  IX64Symbol* x = Param(g, "x", DSIntegerType());
  ASSERT_TRUE(a && b2 && res && x);
  ASSERT_NE(linker.AddProgram(&main), nullptr);
  ASSERT_NE(linker.AddProgram(f), nullptr);
  // ReturnToParent hands back the list of the enclosing program, and null for main, which has
  // none.
  EXPECT_EQ(linker.ReturnToParent(f), linker.FindProgram(&main));
  ASSERT_NE(linker.AddProgram(g), nullptr);
  EXPECT_EQ(linker.ReturnToParent(g), linker.FindProgram(&main));
  EXPECT_EQ(linker.ReturnToParent(&main), nullptr);
  ASSERT_TRUE(linker.Link());
  EXPECT_EQ(a->GetAddress(), 12);  // above the frame link of the enclosing program
  EXPECT_EQ(b2->GetAddress(), 16);
  EXPECT_EQ(f->ArgumentBytes(), 12u);
  EXPECT_EQ(res->GetAddress(), 8);
  EXPECT_EQ(x->GetAddress(), 16);
  EXPECT_EQ(g->ArgumentBytes(), 12u);
  // The block holds g, then f, then main (lists are emitted from the last to the first).
  const Bytes epilogue12 = {0x8B, 0xE5, 0x5D, 0xC2, 0x0C, 0x00};
  const Bytes code = CodeOf(mem, main);
  // Three programs without locals or commands take 15 bytes each.
  ASSERT_EQ(code.size(), 3u * 15u);
  // The first program in the block starts at 0, so its epilogue follows the 9 bytes of prologue.
  // The return count is 0x0C, the 12 argument bytes.
  EXPECT_EQ(Bytes(code.begin() + 9, code.begin() + 15), epilogue12);
  EXPECT_EQ(g->GetAddress(), uint32_t(main.Code));
  EXPECT_EQ(f->GetAddress(), uint32_t(main.Code) + 15);
  EXPECT_EQ(main.GetAddress(), uint32_t(main.Code) + 30);
}

// Checks a call from main to a nested function byte by byte: the function loads its result into
// eax before leaving, and the caller stores eax into t after the call.
TEST_F(LinkerFixture, ReturnSequencesAndCalls) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  TDSProgram* f = Nested(main, "f", DSIntegerType());
  ASSERT_NE(f->ResultVariable(), nullptr);
  TX64_LinkerProg* mainList = linker.AddProgram(&main);
  TX64_LinkerProg* fList = linker.AddProgram(f);
  ASSERT_TRUE(fList->EmitReturn(f, false));  // the list already ends with a return: no second one
  linker.ReturnToParent(f);
  main.PushBlock();
  IX64Symbol* t = Local(main, "t", DSIntegerType());
  ASSERT_TRUE(mainList->CallFunction(&main, f, t));
  ASSERT_TRUE(linker.Link());
  const uint32_t fAt = uint32_t(main.Code);
  // The call ends after the 18 bytes of f (9 prologue, 3 loading the result, 6 epilogue), the 9 of
  // the prologue of main, 1 for push ebp and 5 for the call itself.
  const uint32_t callEnd = fAt + 18 + 9 + 1 + 5;
  // f starts the block, so the displacement is -33, which wraps to 0xFFFFFFDF and is stored as DF
  // FF FF FF.
  const uint32_t rel = fAt - callEnd;
  const Bytes expected = {
      // f: prologue, result into eax, epilogue (ret 4: the frame link)
      0x55, 0x8B, 0xEC, 0x81, 0xEC, 4, 0, 0, 0, 0x8B, 0x45, 0xFC, 0x8B, 0xE5, 0x5D, 0xC2, 4, 0,
      // main: prologue, push ebp (frame link), call f, store eax into t, epilogue
      0x55, 0x8B, 0xEC, 0x81, 0xEC, 4, 0, 0, 0, 0x55, 0xE8, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16),
      uint8_t(rel >> 24), 0x89, 0x45, 0xFC, 0x8B, 0xE5, 0x5D, 0xC2, 0, 0};
  EXPECT_EQ(CodeOf(mem, main), expected);
}

TEST_F(LinkerFixture, RelinkFreesThePreviousBlock) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  linker.AddProgram(&main);
  ASSERT_TRUE(linker.Link());
  const uint32_t first = uint32_t(main.Code);
  EXPECT_EQ(mem.BlockCount(), 1);
  // ResetCode gives the block back to the memory, clears the address and leaves only sfCodeReset
  // among the three lowest flag bits.
  main.ResetCode();
  EXPECT_EQ(mem.BlockCount(), 0);
  EXPECT_EQ(main.GetAddress(), 0);
  EXPECT_EQ(main.GetFlags() & 0x7u, sfCodeReset);
  // Clear has to come before the program is added again, because AddProgram returns null for a
  // program that already has a list.
  linker.Clear();
  linker.AddProgram(&main);
  ASSERT_TRUE(linker.Link());
  EXPECT_NE(uint32_t(main.Code), 0u);
  EXPECT_EQ(mem.BlockCount(), 1);
  (void)first;
}

// After a failed link no program may keep an address and no block may stay allocated, or later
// code could call into a half-built result. Each scope builds one cause of failure and then
// empties the linker.
TEST_F(LinkerFixture, FailedLinksResetEveryProgram) {
  // No main program.
  EXPECT_FALSE(linker.Link());
  // A label bound in two places.
  {
    TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
    TDSProgram* f = Nested(main, "f", nullptr);
    test::TestLabel* label = sc.Make<test::TestLabel>();
    // The label is marked once in each list, so neither list is wrong on its own; the clash
    // appears only when they are linked together.
    linker.AddProgram(&main)->AddMarker(cmBind, label);
    linker.AddProgram(f)->AddMarker(cmBind, label);
    EXPECT_FALSE(linker.Link());
    EXPECT_EQ(uint32_t(main.Code), 0u);
    EXPECT_EQ(main.GetAddress(), 0);
    EXPECT_EQ(f->GetAddress(), 0);
    EXPECT_EQ(mem.BlockCount(), 0);
    // The linker outlives main, which ends with this scope, so its list must go first and not
    // leave a pointer to a destroyed program.
    linker.Clear();
  }
  // A local that already has an address.
  {
    TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
    IX64Symbol* v = Local(main, "v", DSIntegerType());
    // -4 is the very address the layout would give v, yet the link must fail: a bound local is
    // refused whatever its value.
    v->BindAddress(-4);
    linker.AddProgram(&main);
    EXPECT_FALSE(linker.Link());
    linker.Clear();
  }
  // One list per program.
  TDSProgram p("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  EXPECT_NE(linker.AddProgram(&p), nullptr);
  EXPECT_EQ(linker.AddProgram(&p), nullptr);
  // The refused second call leaves the first list and the main program as they were.
  EXPECT_EQ(linker.MainProgram(), &p);
}

}  // namespace
}  // namespace kvr
