// Programs and blocks: result variables, scopes, nested functions and what the program lists.
#include <gtest/gtest.h>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"

namespace kvr {
namespace {

// A string result is returned through a hidden extra argument: HiddenResult counts it, while
// GetParamCount and the root block leave it out. An integer result is an ordinary frame variable
// of the root block, and a procedure has no result variable.
TEST(DSProgram, ResultVariableByResultType) {
  TDSProgram s("s", nullptr, dsfkFunction, DSStringType(), nullptr, 0);
  ASSERT_NE(s.ResultVariable(), nullptr);
  // Comparing the masked value with 0x30 requires both bits; a plain truth test would pass with
  // only one of them set.
  EXPECT_EQ(s.ResultVariable()->Flags & 0x30u, 0x30u);
  EXPECT_EQ(s.ResultVariable()->Indirection, 1);
  EXPECT_EQ(s.HiddenResult(), 1);
  EXPECT_EQ(s.GetParamCount(), 0);  // callers never pass it among the arguments
  EXPECT_EQ(s.RootBlock()->GetVariableCount(), 0);

  TDSProgram i("i", nullptr, dsfkFunction, DSIntegerType(), nullptr, 0);
  ASSERT_NE(i.ResultVariable(), nullptr);
  EXPECT_EQ(i.HiddenResult(), 0);
  EXPECT_EQ(i.RootBlock()->GetVariableCount(), 1);
  EXPECT_EQ(i.FindVariable("RESULT"), i.ResultVariable());
  EXPECT_TRUE(i.ResultVariable()->Flags & sfFrameStorage);

  TDSProgram p("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  EXPECT_EQ(p.ResultVariable(), nullptr);
}

TEST(DSProgram, ConstructionFlags) {
  // Each row pairs the flags passed in with those the program keeps. sfReadOnly is added in every
  // row. sfHostRegistered survives alone but is dropped beside sfDebugHooks, and the last row
  // strips all but sfStaticStorage.
  const struct {
    uint32_t given, expected;
  } cases[] = {
      {0, sfReadOnly},
      {sfHostRegistered, sfHostRegistered | sfReadOnly},
      {sfDebugHooks | sfHostRegistered, sfDebugHooks | sfReadOnly},
      {sfByReference | sfParameter | sfGenerated | sfStaticStorage, sfStaticStorage | sfReadOnly},
  };
  for (const auto& c : cases) {
    TDSProgram p("p", nullptr, dsfkProcedure, nullptr, nullptr, c.given);
    EXPECT_EQ(p.Flags, c.expected) << c.given;
  }
}

TEST(DSProgram, BlocksScopeVariablesButNotConstantsTypesOrFunctions) {
  TDSProgram p("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  TDSVariable* outer = p.AddParameter("x", 0, 0, 0, 0, DSIntegerType());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(p.AddParameter("X", 0, 0, 0, 0, DSIntegerType()), nullptr);  // the same block holds x
  // PushBlock makes the new block current, so the next x is declared there and hides the outer one
  // instead of being refused as a duplicate.
  TDSProgramBlock* inner = p.PushBlock();
  EXPECT_EQ(inner->OwnerBlock(), p.RootBlock());
  TDSVariable* innerX = p.AddParameter("x", 0, 0, 0, 0, DSByteType());
  ASSERT_NE(innerX, nullptr);
  // The mask covers three bits and expects one, so the local must be in the frame and also neither
  // read-only nor static.
  EXPECT_EQ(innerX->Flags & (sfFrameStorage | sfReadOnly | sfStaticStorage), sfFrameStorage);
  EXPECT_EQ(p.FindVariable("x"), innerX);
  TDSConstant* k = p.CreateConstant("k", 0, int32_t(7), DSIntegerType());
  ASSERT_NE(k, nullptr);
  TDSFunction* f = p.CreateFunction("f", nullptr, dsfkProcedure);
  ASSERT_NE(f, nullptr);
  TDSTypeBase* a1 = p.CreateArrayType("", 0, DSIntegerType(), 9, 0);
  p.PopBlock();
  // The first pop returned to the root; this one must leave the current block unchanged.
  p.PopBlock();  // never above the root
  EXPECT_EQ(p.CurrentBlock(), p.RootBlock());
  EXPECT_EQ(p.FindVariable("x"), outer);
  EXPECT_EQ(p.FindConstant("k"), k);  // reached through the program's own lists
  EXPECT_EQ(p.FindFunction("f"), f);
  EXPECT_EQ(p.CreateArrayType("", 0, DSIntegerType(), 9, 0), a1);  // one type per shape
  // Popping only changes the current block. The root still lists the inner one, so the pointer
  // remains usable below.
  EXPECT_EQ(p.RootBlock()->SubBlockCount(), 1);
  EXPECT_EQ(inner->GetDeclarationText(), "program block " + inner->Name());
  EXPECT_EQ(inner->GetKind(), skPlain);
  EXPECT_EQ(inner->GetSize(), 0u);
}

TEST(DSProgram, NestedFunctions) {
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  auto* f = dynamic_cast<TDSProgram*>(main.CreateFunction("f", DSIntegerType(), dsfkFunction));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Depth, 1);
  EXPECT_EQ(f->GetLevel(), 1);
  EXPECT_EQ(f->ParentProgram, &main);
  // No flags were passed for main or f, so CreateFunction itself must set this one on a nested
  // function.
  EXPECT_TRUE(f->Flags & sfHostRegistered);
  auto* g = dynamic_cast<TDSProgram*>(f->CreateFunction("g", nullptr, dsfkProcedure));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetLevel(), 2);
  EXPECT_EQ(g->GetRootProgram(), &main);
  // A variable of the parent is found from the nested function through the owner chain.
  TDSVariable* v = main.AddParameter("v", 0, 0, 0, 0, DSIntegerType());
  // v is declared after g was created, so the lookup must climb from g through f to main at call
  // time; a list copied at creation would miss it.
  EXPECT_EQ(g->FindVariable("v"), v);
  // Refusals.
  EXPECT_EQ(main.CreateFunction("c", nullptr, dsfkConstructor), nullptr);
  EXPECT_EQ(main.CreateFunction("d", nullptr, dsfkDestructor), nullptr);
  EXPECT_EQ(main.CreateFunction("h", nullptr, dsfkFunction), nullptr);  // a function needs a result type
  // Names are compared without regard to case, so F collides with f even though the kind differs.
  EXPECT_EQ(main.CreateFunction("F", nullptr, dsfkProcedure), nullptr);  // the block holds f
  // Parameters are parameters, other declarations locals.
  TDSVariable* a = f->AddParameter("a", sfParameter, 0, 0, 0, DSIntegerType());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(f->GetParamCount(), 1);
  EXPECT_EQ(f->GetParam(0), a);
}

TEST(DSProgram, RecordMethodsArePrograms) {
  TDSTypeClass rec("r", 3, nullptr, 0);
  rec.AddParameter("x", 0, 0, 0, 0, DSIntegerType());
  TDSFunction* m = rec.CreateFunction("m", nullptr, dsfkProcedure);
  auto* prog = dynamic_cast<TDSProgram*>(m);
  ASSERT_NE(prog, nullptr);
  // A record method starts at depth 0, unlike a function nested in a program, which starts at 1.
  EXPECT_EQ(prog->Depth, 0);
  EXPECT_TRUE(prog->Flags & sfMethod);
  // The method declares no parameters, so the count of 1 is the implicit self alone. The assertion
  // stops the test before GetParam(0) could be used on an empty list.
  ASSERT_EQ(prog->GetParamCount(), 1);
  EXPECT_EQ(prog->GetParam(0)->Name(), "self");
}

}  // namespace
}  // namespace kvr
