/*
 * Checks the symbol objects of the script compiler: the built-in types, scopes that hold named
 * symbols, functions with parameters, constants and code addresses. The lookup tests fill a unit
 * or a bare scope and then query it by name and kind, which shows both the order among symbols of
 * one name and the walk from a function to its unit and on to the built-in types. Deleting a
 * symbol must also take it out of the lists that hold it, so several tests delete in the middle
 * and look again. The ownership test counts destructor runs in a global counter, which it resets
 * first.
 */
#include "script/compiler/DSSymbols.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvr {
namespace {

TEST(DSSymbols, BuiltinTypes) {
  // One row per built-in type. Pointer and string have size 4 here, the same as integer and float.
  struct Row {
    TDSTypeBase* Type;
    const char* Name;
    uint8_t Category;
    bool Signed;
    uint32_t Size;
  } rows[] = {
      {DSPointerType(), "pointer", tcPointer, false, 4}, {DSBooleanType(), "boolean", tcBoolean, false, 1},
      {DSCharType(), "char", tcInteger, true, 1},        {DSByteType(), "byte", tcInteger, false, 1},
      {DSSmallintType(), "smallint", tcInteger, true, 2}, {DSWordType(), "word", tcInteger, false, 2},
      {DSIntegerType(), "integer", tcInteger, true, 4},  {DSLongwordType(), "longword", tcInteger, false, 4},
      {DSFloatType(), "float", tcFloat, true, 4},        {DSStringType(), "string", tcString, false, 4},
  };
  for (const Row& r : rows) {
    // Stops the test on a null type, because the checks below dereference it.
    ASSERT_NE(r.Type, nullptr) << r.Name;
    EXPECT_EQ(r.Type->Name(), r.Name);
    EXPECT_EQ(r.Type->GetCategory(), r.Category) << r.Name;
    EXPECT_EQ(r.Type->GetSigned(), r.Signed) << r.Name;
    EXPECT_EQ(r.Type->GetSize(), r.Size) << r.Name;
    EXPECT_EQ(r.Type->GetKind(), skType) << r.Name;
    EXPECT_EQ(r.Type->Owner(), nullptr) << r.Name;
    // Only these two bits are compared, so a type may carry further flags without failing the row.
    EXPECT_EQ(r.Type->Flags & (sfStaticStorage | sfPrepared), uint32_t{sfStaticStorage | sfPrepared}) << r.Name;
    std::string upper = r.Name;
    // Subtracting 32 turns an ASCII lower-case letter into its capital, such as 'p' (112) into 'P'
    // (80). It holds because the names in the table consist of lower-case letters; a digit or
    // underscore would be damaged.
    for (char& c : upper) c = static_cast<char>(c - 32);
    EXPECT_EQ(FindBuiltinType(upper), r.Type) << upper;
  }
  // A name must match as a whole: "int" is just the start of "integer", and "strings" is one
  // letter longer than "string".
  EXPECT_EQ(FindBuiltinType("int"), nullptr);
  EXPECT_EQ(FindBuiltinType("strings"), nullptr);

  // For integers the size picks the width and the sign picks the variant: 0 and 1 give one byte, 2
  // gives two, 3 and 8 give four. So size 3 signed yields integer and size 8 unsigned yields
  // longword. Pointer, float, string and boolean come back even for a size that is not their own,
  // and array, record and none have no built-in type.
  struct For {
    uint8_t Category;
    int32_t Size;
    bool Signed;
    TDSTypeBase* Want;
  } fors[] = {
      {tcPointer, 8, true, DSPointerType()},  {tcInteger, 1, true, DSCharType()},
      {tcInteger, 0, false, DSByteType()},    {tcInteger, 2, true, DSSmallintType()},
      {tcInteger, 2, false, DSWordType()},    {tcInteger, 3, true, DSIntegerType()},
      {tcInteger, 8, false, DSLongwordType()}, {tcFloat, 8, false, DSFloatType()},
      {tcString, 0, false, DSStringType()},   {tcBoolean, 4, true, DSBooleanType()},
      {tcArray, 4, false, nullptr},           {tcRecord, 4, false, nullptr},
      {tcNone, 4, false, nullptr},
  };
  for (const For& f : fors)
    EXPECT_EQ(GetBuiltinTypeFor(f.Category, f.Size, f.Signed), f.Want)
        << int(f.Category) << "/" << f.Size << "/" << f.Signed;
}

TEST(DSSymbols, IsAssignable) {
  // The unit also serves as a type in the table below, where it accepts itself but not an integer.
  TDSUnit unit("u", nullptr);
  // Both arrays are created with equal arguments apart from the name, so a refusal between them
  // shows that matching structure is not enough.
  TDSTypeBase* a1 = unit.CreateArrayType("A1", 0, DSIntegerType(), 3);
  TDSTypeBase* a2 = unit.CreateArrayType("A2", 0, DSIntegerType(), 3);
  TDSTypeBase* r1 = unit.CreateClassType("R1", 3);
  TDSTypeBase* r2 = unit.CreateClassType("R2", 3);
  TDSTypeBase* anon = unit.CreateArrayType("", 0, DSIntegerType(), 3);
  ASSERT_TRUE(a1 && a2 && r1 && r2 && anon);
  // The relation has a direction: a pointer takes a string, an array or a boolean, while an
  // integer refuses a pointer. Integers and floats convert both ways, even into a narrower type
  // such as byte from longword. Array and class types accept themselves but not a separately
  // created twin, and a null source is refused.
  struct Pair {
    TDSTypeBase* Target;
    TDSTypeBase* Source;
    bool Want;
  } pairs[] = {
      {DSPointerType(), DSStringType(), true},   {DSPointerType(), a1, true},
      {DSPointerType(), DSBooleanType(), true},  {DSIntegerType(), DSFloatType(), true},
      {DSFloatType(), DSIntegerType(), true},    {DSByteType(), DSLongwordType(), true},
      {DSIntegerType(), DSBooleanType(), false}, {DSBooleanType(), DSIntegerType(), false},
      {DSBooleanType(), DSBooleanType(), true},  {DSStringType(), DSStringType(), true},
      {DSStringType(), DSCharType(), false},     {DSIntegerType(), DSStringType(), false},
      {DSIntegerType(), DSPointerType(), false}, {DSIntegerType(), nullptr, false},
      {a1, a1, true},                            {a1, a2, false},
      {a1, anon, false},                         {r1, r1, true},
      {r1, r2, false},                           {DSIntegerType(), a1, false},
      {&unit, &unit, true},                      {&unit, DSIntegerType(), false},
  };
  // The message tests Source for null because one row passes nullptr; the targets are all real
  // types.
  for (const Pair& p : pairs)
    EXPECT_EQ(p.Target->IsAssignable(p.Source), p.Want)
        << p.Target->Name() << " <- " << (p.Source ? p.Source->Name() : "nil");
}

// A scope that lets the tests put symbols of one name into its lists directly.
TEST(DSSymbols, FindSearchesListsInOrderAndLaterWins) {
  for (int filler : {0, 20}) { // small lists are scanned, longer ones hashed
    // The scope has no owner, so a search from here cannot reach symbols of an enclosing scope.
    TDSTypeBase scope("scope", nullptr, 0);
    for (int i = 0; i < filler; ++i)
      scope.AddFunction(new TDSFunction("f" + std::to_string(i), dsfkProcedure, nullptr, &scope, 0));
    // The four symbols differ in kind or in the case of the name, so a search must ignore case and
    // then choose between them.
    auto* t = new TDSTypeBase("X", &scope, 0);
    auto* c = new TDSConstant("x", &scope, 0, DSIntegerType(), int32_t{1});
    auto* f1 = new TDSFunction("X", dsfkProcedure, nullptr, &scope, 0);
    auto* f2 = new TDSFunction("x", dsfkProcedure, nullptr, &scope, 0);
    scope.AddType(t);
    scope.AddConstant(c);
    scope.AddFunction(f1);
    scope.AddFunction(f2);
    // Of all kinds the function wins, and of the two functions the one added later. The deletions
    // below uncover the rest in turn: f1, then the constant, then the type.
    EXPECT_EQ(scope.FindSymbol("X"), f2) << filler;
    EXPECT_EQ(scope.FindFunction("X"), f2);
    // The index is that of the later function: with 20 fillers f1 sits at 20 and f2 at 21, which
    // is filler + 1.
    EXPECT_EQ(scope.Functions().IndexOfName("X"), filler + 1);
    EXPECT_EQ(scope.FindConstant("X"), c);
    EXPECT_EQ(scope.FindType("x"), t);
    // A search for one kind does not fall back to the symbols of other kinds that share the name.
    EXPECT_EQ(scope.FindVariable("x"), nullptr);
    delete f2; // notification takes it out; the earlier one is found again
    EXPECT_EQ(scope.FindFunction("x"), f1);
    EXPECT_EQ(scope.Functions().IndexOfName("x"), filler);
    delete f1;
    EXPECT_EQ(scope.FindSymbol("x"), c);
    delete c;
    EXPECT_EQ(scope.FindSymbol("x"), t);
    // Both functions named "x" are gone, so just the fillers remain and the next additions start
    // at index filler again.
    EXPECT_EQ(scope.Functions().Count(), filler);
    // Removing the first of several symbols of one name keeps the later ones findable.
    auto* g1 = new TDSFunction("Same", dsfkProcedure, nullptr, &scope, 0);
    auto* g2 = new TDSFunction("SAME", dsfkProcedure, nullptr, &scope, 0);
    auto* g3 = new TDSFunction("same", dsfkProcedure, nullptr, &scope, 0);
    scope.AddFunction(g1);
    scope.AddFunction(g2);
    scope.AddFunction(g3);
    // Shifts the later entries down by one: with 20 fillers g2 moves from 21 to 20 and g3 from 22
    // to 21. A hashed lookup must follow that shift, or it would miss g3 or return the wrong
    // entry.
    delete g1;
    EXPECT_EQ(scope.FindFunction("sAmE"), g3);
    delete g3;
    EXPECT_EQ(scope.FindFunction("same"), g2);
    // With g1 and g3 deleted, g2 is the last entry and has taken the index that g1 had at first.
    EXPECT_EQ(scope.Functions().IndexOfName("Same"), filler);
  }
}

TEST(DSSymbols, FindWalksOutwardsAndEndsAtBuiltins) {
  TDSUnit unit("u", nullptr);
  // The parameter is named "integer" but has type float, while the result type still has to
  // resolve to the built-in integer.
  TDSFunction* outer = unit.CreateFunction("function Outer(integer: float): integer", 0x1000u);
  ASSERT_NE(outer, nullptr) << "a parameter may take a built-in type's name";
  TDSVariable* param = outer->GetParam(0);
  // Parameters come before the built-in types for "any kind", not for "type".
  EXPECT_EQ(outer->FindSymbol("Integer"), param);
  // Asking for a type skips the parameter of that name and goes on to the built-in one.
  EXPECT_EQ(outer->FindType("Integer"), DSIntegerType());
  EXPECT_EQ(outer->FindVariable("INTEGER"), param);
  // From a nested scope the unit's symbols are found, unless the search is local.
  TDSConstant* k = unit.CreateConstant("K", DSIntegerType(), int32_t{3});
  EXPECT_EQ(outer->FindConstant("k"), k);
  // The third argument keeps the search local, so the constant in the unit that the previous line
  // found is out of reach.
  EXPECT_EQ(outer->Find("k", skConstant, true), nullptr);
  EXPECT_EQ(outer->Find("float", skType, true), DSFloatType()); // built-ins even when local
  // The name exists, but as a type; the requested kind has to fit for built-in symbols too.
  EXPECT_EQ(outer->Find("float", skConstant, false), nullptr);
  EXPECT_EQ(unit.FindType("Boolean"), DSBooleanType());
  EXPECT_EQ(unit.FindSymbol("nothing"), nullptr);
  // A symbol matches itself for its own kind only.
  EXPECT_EQ(outer->Find("outer", skFunction, true), outer);
  // With skAny the function does not offer itself, so a local search for its own name ends without
  // a result.
  EXPECT_EQ(outer->Find("outer", skAny, true), nullptr);
}

// Counts destructions, to check that owners free their symbols exactly once.
int gFreed = 0;
struct CountedVariable : TDSVariable {
  using TDSVariable::TDSVariable;
  // Also runs when an owner deletes the object through a base pointer, since override requires a
  // virtual base destructor.
  ~CountedVariable() override { ++gFreed; }
};

TEST(DSSymbols, OwnershipAndNotification) {
  // The counter is global and would keep its value if the test ran again in the same process.
  gFreed = 0;
  {
    // Lives on the heap so that it can be deleted while the other unit still exists.
    auto* unit = new TDSUnit("u", nullptr);
    TDSFunction* f = unit->CreateFunction("procedure P(a: integer)", 0x1000u);
    ASSERT_NE(f, nullptr);
    unit->AddMethod(f); // in two lists of its owner
    auto* own = new CountedVariable("v", unit, 0, DSIntegerType());
    unit->AddVariable(own);
    TDSUnit other("other", nullptr);
    // Its owner is the other unit, although both units list it below. The owner given at
    // construction decides who frees it, not the lists it is in.
    auto* foreign = new CountedVariable("w", &other, 0, DSIntegerType());
    unit->AddVariable(foreign); // held but not owned
    other.AddVariable(foreign);
    // One delete has to clear the entry from the function list and from the method list, or the
    // unit would keep a dangling pointer.
    delete f;
    EXPECT_EQ(unit->GetFunctionCount(), 0);
    EXPECT_EQ(unit->GetMethodCount(), 0);
    delete unit; // frees "v" once and leaves "w" to its owner
    EXPECT_EQ(gFreed, 1);
    EXPECT_EQ(other.GetVariableCount(), 1);
  }
  // Leaving the block destroyed the other unit, which freed "w" as its owner and raised the count
  // from 1 to 2.
  EXPECT_EQ(gFreed, 2);

  // A function forgets a vanishing parameter.
  TDSFunction fn("F", dsfkFunction, DSIntegerType(), nullptr, 0);
  TDSVariable* a = fn.AddParameter("a", sfParameter, 0, 0, 0, DSIntegerType());
  fn.AddParameter("b", sfParameter, 0, 0, 0, DSIntegerType());
  // The parameter leaves the list at once, so "b" moves from index 1 to index 0.
  delete a;
  ASSERT_EQ(fn.GetParamCount(), 1);
  EXPECT_EQ(fn.GetParam(0)->Name(), "b");
  // An index past the end gives null instead of reading outside the list.
  EXPECT_EQ(fn.GetParam(5), nullptr);
}

TEST(DSSymbols, ParametersAndDeclarationTexts) {
  TDSFunction fn("Add", dsfkFunction, DSIntegerType(), nullptr, 0);
  // The two numbers are the column and then the line, in that order.
  TDSVariable* a = fn.AddParameter("a", sfParameter, 3, 4, 0, DSIntegerType());
  TDSVariable* b = fn.AddParameter("b", sfParameter | sfByReference, 0, 0, 0, DSFloatType());
  TDSVariable* c = fn.AddParameter("c", sfParameter | sfReadOnly, 0, 0, 0, DSStringType());
  ASSERT_TRUE(a && b && c);
  // The whole flag word is compared: AddParameter itself added sfFrameStorage to the flag passed
  // in.
  EXPECT_EQ(a->Flags, uint32_t{sfParameter | sfFrameStorage});
  EXPECT_EQ(a->Indirection, 0);
  EXPECT_EQ(a->Column, 3);
  EXPECT_EQ(a->Line, 4);
  // By-reference passing adds one level of indirection, while GetSize still reports the 4 bytes of
  // the float.
  EXPECT_EQ(b->Indirection, 1);
  EXPECT_EQ(b->GetSize(), 4u);
  EXPECT_EQ(fn.AddParameter("A", sfParameter, 0, 0, 0, DSIntegerType()), nullptr); // name taken
  EXPECT_EQ(fn.AddParameter("d", sfParameter, 0, 0, 0, nullptr), nullptr);         // no type
  // The prefix comes from the parameter flags: sfByReference prints "var" and sfReadOnly prints
  // "const".
  EXPECT_EQ(fn.GetDeclarationText(), "function Add(a: integer, var b: float, const c: string):integer");
  EXPECT_NE(fn.Flags & sfReadOnly, 0u);
  // Preparing the function prepares its parameters as well and closes the list, so the later
  // addition of "e" is refused although its name is free.
  fn.Prepare();
  EXPECT_TRUE(a->IsPrepared());
  EXPECT_EQ(fn.AddParameter("e", sfParameter, 0, 0, 0, DSIntegerType()), nullptr); // prepared

  TDSFunction proc("Run", dsfkProcedure, nullptr, nullptr, 0);
  EXPECT_EQ(proc.GetDeclarationText(), "procedure Run()");
  TDSFunction ctor("Make", dsfkConstructor, nullptr, nullptr, 0);
  EXPECT_EQ(ctor.GetDeclarationText(), "constructor Make()");
  TDSLabel label("L1", nullptr, 0);
  EXPECT_EQ(label.GetDeclarationText(), "Label L1");
  // The first call reports success and the second failure, which lets a caller detect a label
  // placed twice.
  EXPECT_TRUE(label.MarkPlaced());
  EXPECT_FALSE(label.MarkPlaced());
  // A variable without a type is allowed; it prints as void and takes up no space.
  TDSVariable untyped("v", nullptr, 0, nullptr);
  EXPECT_EQ(untyped.GetDeclarationText(), "v: void");
  EXPECT_EQ(untyped.GetSize(), 0u);
  TDSConstant k("Max", nullptr, 0, DSIntegerType(), int32_t{20});
  EXPECT_EQ(k.GetDeclarationText(), "const Max 20: integer");
  TDSBaseObject n1("", nullptr, 0), n2("", nullptr, 0);
  // A result of 0 from rfind with start 0 means the name begins with "unnamed"; the remainder may
  // vary, and must differ between the two objects.
  EXPECT_EQ(n1.Name().rfind("unnamed", 0), 0u);
  EXPECT_NE(n1.Name(), n2.Name());
}

TEST(DSSymbols, ConstantValues) {
  // Copies the bytes of the float into an integer, to compare the stored word bit by bit.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  // The input is first converted to the type of the constant, and the readings start from the
  // converted value. An integer constant given 2.5 holds 2, so AsFloat gives 2.0, while a float
  // constant keeps 2.5 and rounds only in AsInteger. For 0.4 the boolean is 0, like its integer
  // reading. The word of -5 is its two's complement, 0xFFFFFFFB.
  struct Row {
    TDSTypeBase* Type;
    TDSValue In;
    int32_t AsInteger;
    float AsFloat;
    uint8_t AsBoolean;
    const char* Text;
    uint32_t Word;
  } rows[] = {
      {DSIntegerType(), int32_t{-5}, -5, -5.0f, 1, "-5", 0xFFFFFFFBu},
      {DSIntegerType(), int32_t{0}, 0, 0.0f, 0, "0", 0},
      {DSIntegerType(), 2.5, 2, 2.0f, 1, "2", 2},  // an integer-typed quotient, ties to even
      {DSIntegerType(), 3.5, 4, 4.0f, 1, "4", 4},
      {DSIntegerType(), -0.5, 0, 0.0f, 0, "0", 0},
      {DSFloatType(), 2.5, 2, 2.5f, 1, "2.5", bits(2.5f)},
      {DSFloatType(), 0.4, 0, 0.4f, 0, "0.4", bits(0.4f)},
      {DSFloatType(), int32_t{7}, 7, 7.0f, 1, "7", bits(7.0f)},
      {DSBooleanType(), true, 1, 1.0f, 1, "True", 1},
      {DSBooleanType(), false, 0, 0.0f, 0, "False", 0},
  };
  for (const Row& r : rows) {
    TDSConstant c("c", nullptr, 0, r.Type, r.In);
    EXPECT_EQ(c.AsInteger(), r.AsInteger) << r.Text;
    EXPECT_EQ(c.AsFloat(), r.AsFloat) << r.Text;
    EXPECT_EQ(c.AsBoolean(), r.AsBoolean) << r.Text;
    EXPECT_EQ(c.ValueText, r.Text);
    EXPECT_EQ(c.ValueWord(), r.Word) << r.Text;
    EXPECT_NE(c.Flags & sfReadOnly, 0u);
  }
  TDSConstant s("s", nullptr, 0, DSStringType(), std::string("abc"));
  EXPECT_EQ(s.ValueText, "abc");
  // The address of a string constant leads straight to its zero-terminated characters.
  EXPECT_STREQ(static_cast<const char*>(s.ValueAddress()), "abc");
  // A value that does not convert leaves the constant as it was.
  TDSConstant i("i", nullptr, 0, DSIntegerType(), int32_t{9});
  EXPECT_FALSE(i.SetValue(std::string("x")));
  EXPECT_EQ(i.AsInteger(), 9);
  // The storage behind the address is checked too, as it must agree with AsInteger after the
  // refused change.
  EXPECT_EQ(*static_cast<const int32_t*>(i.ValueAddress()), 9);
}

TEST(DSSymbols, PrepareBindAndResetCode) {
  TDSBaseObject s("s", nullptr, 0);
  EXPECT_TRUE(s.BindAddress(0x4000));
  // An address can be bound once; the second call fails and leaves the first address in place.
  EXPECT_FALSE(s.BindAddress(0x5000));
  EXPECT_EQ(s.Address, 0x4000);
  EXPECT_EQ(s.Flags, uint32_t{sfAddressBound});

  // Created with sfStaticStorage to show further down that a reset keeps this flag.
  TDSTypeCompileBase code("Code", dsfkProcedure, nullptr, nullptr, sfStaticStorage);
  code.Prepare();
  code.BindAddress(0x1234);
  code.SetCode(0x1234, 16, true, 4);
  EXPECT_TRUE(code.BeginCompile(reinterpret_cast<TDSCompiler*>(&s), "begin end"));
  // The compile state lasts from BeginCompile to EndCompile. The refused call must not replace the
  // source text either, which is why "begin end" is expected afterwards.
  EXPECT_FALSE(code.BeginCompile(nullptr, "again")); // a compile state is set
  code.EndCompile();
  EXPECT_EQ(code.SourceText, "begin end");
  code.ResetCode();
  // Looks at the three lowest flag bits, of which sfCodeReset must be the only one set after the
  // reset.
  EXPECT_EQ(code.Flags & 7u, uint32_t{sfCodeReset});
  EXPECT_NE(code.Flags & sfStaticStorage, 0u);
  EXPECT_EQ(code.Address, 0);
  EXPECT_EQ(code.Code, 0);
  EXPECT_EQ(code.CodeSize, 0u);
  EXPECT_TRUE(code.BindAddress(0x2000)); // bound again after the reset
}

} // namespace
} // namespace kvr
