/*
 * Checks how a unit turns Pascal text and direct calls into functions, variables, constants and
 * types. Text goes through the tokenizer to the type, parameter-list or expression parser, and the
 * result is registered in the unit under a name compared without regard to case. A refused
 * declaration returns null and must leave the unit as it was, which is why several tests compare
 * counts afterwards. The static parsers expect the tokenizer to stand on its first token already,
 * so callers run Next before them. Once the unit is prepared, it takes no more functions,
 * variables or constants.
 */
#include "script/compiler/DSUnit.h"

#include "script/compiler/DSTokenizer.h"
#include "script/compiler/DSTypes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kvr {
namespace {

// What a parsed parameter must look like. Flags are compared whole: 0x420 for a plain parameter,
// 0x428 with const, 0x430 with var and 0x438 with both. Indirection is 1 when the parameter is
// passed by reference.
struct ParamWant {
  const char* Name;
  TDSTypeBase* Type;
  uint32_t Flags;
  int32_t Indirection;
};

// The rows share one unit, so each accepted name must differ from the names before it. Empty
// parentheses and no parentheses mean the same, and reading stops at the semicolon after the
// heading. A semicolon inside the list must be followed by another parameter, which is why "Semi"
// is refused.
TEST(DSUnit, NativeDeclarations) {
  struct Case {
    const char* Text;
    const char* Name; // nullptr: refused
    uint8_t Kind;
    TDSTypeBase* Result;
    std::vector<ParamWant> Params;
  } cases[] = {
      {"procedure P", "P", dsfkProcedure, nullptr, {}},
      {"procedure P2()", "P2", dsfkProcedure, nullptr, {}},
      {" function ConsoleRead: String", "ConsoleRead", dsfkFunction, DSStringType(), {}},
      {"function GetYear(): Integer", "GetYear", dsfkFunction, DSIntegerType(), {}},
      {"function Max(a, b: Integer): Integer",
       "Max",
       dsfkFunction,
       DSIntegerType(),
       {{"a", DSIntegerType(), 0x420, 0}, {"b", DSIntegerType(), 0x420, 0}}},
      {"procedure Get(var x: Float)", "Get", dsfkProcedure, nullptr, {{"x", DSFloatType(), 0x430, 1}}},
      {"function DateTimeFormat(const format: String; const datetime: Integer): String",
       "DateTimeFormat",
       dsfkFunction,
       DSStringType(),
       {{"format", DSStringType(), 0x428, 0}, {"datetime", DSIntegerType(), 0x428, 0}}},
      {"procedure Both(var const v: Byte)", "Both", dsfkProcedure, nullptr, {{"v", DSByteType(), 0x438, 1}}},
      {"procedure Def(x: Integer = 5; y: Float = 1.5)",
       "Def",
       dsfkProcedure,
       nullptr,
       {{"x", DSIntegerType(), 0x420, 0}, {"y", DSFloatType(), 0x420, 0}}},
      {"function Tail: Integer; whatever follows is not read", "Tail", dsfkFunction, DSIntegerType(), {}},
      {"procedure Arr(a: array [0..2] of integer)", "Arr", dsfkProcedure, nullptr, {}},
      {"function F", nullptr, 0, nullptr, {}},                          // no result type
      {"function F2(x): Integer", nullptr, 0, nullptr, {}},             // parameter without type
      {"procedure Dup(a: Integer; A: Float)", nullptr, 0, nullptr, {}}, // repeated parameter name
      {"procedure Open(a: Integer", nullptr, 0, nullptr, {}},
      {"procedure Semi(a: Integer;)", nullptr, 0, nullptr, {}},
      {"procedure Unknown(a: Vector)", nullptr, 0, nullptr, {}},
      {"function Bad(): Unknown", nullptr, 0, nullptr, {}},
      {"function Integer: Integer", nullptr, 0, nullptr, {}},           // a built-in type's name
      {"procedure begin", nullptr, 0, nullptr, {}},
      {"constructor C", nullptr, 0, nullptr, {}},
      {"P3", nullptr, 0, nullptr, {}},
      {"", nullptr, 0, nullptr, {}},
      {"procedure Rev(a: array [2..1] of integer)", nullptr, 0, nullptr, {}},
  };
  TDSUnit unit("natives", nullptr);
  uint32_t gate = 0x100000;
  for (const Case& c : cases) {
    const int32_t before = unit.GetFunctionCount();
    // The gate moves on by 16 for refused rows as well, so the first row gets 0x100010 and an
    // address identifies its row.
    TDSFunction* f = unit.CreateFunction(c.Text, gate += 16);
    if (!c.Name) {
      EXPECT_EQ(f, nullptr) << c.Text;
      EXPECT_EQ(unit.GetFunctionCount(), before) << c.Text;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.Text;
    EXPECT_EQ(f->Name(), c.Name);
    EXPECT_EQ(f->FunctionKind, c.Kind) << c.Text;
    EXPECT_EQ(f->ResultType, c.Result) << c.Text;
    EXPECT_EQ(f->Address, gate) << c.Text;
    EXPECT_EQ(f->Flags, 0x18Au) << c.Text; // static, host-made, read-only, address bound
    EXPECT_EQ(f->Owner(), &unit);
    EXPECT_EQ(unit.FindLocalFunction(c.Name), f);
    // The type of this parameter is created while the text is parsed, so the table can't hold its
    // pointer. It is looked up by name after the loop instead.
    if (std::string(c.Name) == "Arr") continue;
    ASSERT_EQ(f->GetParamCount(), static_cast<int32_t>(c.Params.size())) << c.Text;
    for (size_t i = 0; i < c.Params.size(); ++i) {
      const TDSVariable* p = f->GetParam(static_cast<int32_t>(i));
      EXPECT_EQ(p->Name(), c.Params[i].Name) << c.Text;
      EXPECT_EQ(p->DataType, c.Params[i].Type) << c.Text;
      EXPECT_EQ(p->Flags, c.Params[i].Flags) << c.Text;
      EXPECT_EQ(p->Indirection, c.Params[i].Indirection) << c.Text;
      // Positions within the declaration text are not kept for natives: the "b" of Max stands well
      // inside its line and still reports 0.
      EXPECT_EQ(p->Column, 0);
      EXPECT_EQ(p->Line, 0);
    }
  }
  // The array parameter's type was made in the unit; the refused one left nothing behind.
  EXPECT_EQ(unit.GetTypeCount(), 1);
  EXPECT_EQ(unit.FindType("integer_3_")->GetSize(), 12u);
  // The text is valid, so the refusal comes from the gate: 0 does not count as an entry address.
  EXPECT_EQ(unit.CreateFunction("procedure NoGate", 0u), nullptr);
}

// Functions, constants, variables, records and built-in types share one set of names. Each kind is
// therefore tried against names taken by other kinds, with the letter case changed.
TEST(DSUnit, NamesAreUniqueInTheUnit) {
  TDSUnit unit("u", nullptr);
  ASSERT_NE(unit.CreateFunction("procedure Beep", 1u), nullptr);
  EXPECT_EQ(unit.CreateFunction("function BEEP: Integer", 2u), nullptr);
  ASSERT_NE(unit.CreateConstant("Limit", DSIntegerType(), int32_t{3}), nullptr);
  EXPECT_EQ(unit.CreateFunction("procedure limit", 3u), nullptr);
  EXPECT_EQ(unit.CreateConstant("beep", DSIntegerType(), int32_t{3}), nullptr);
  EXPECT_EQ(unit.CreateConstant("Float", DSIntegerType(), int32_t{3}), nullptr);
  EXPECT_EQ(unit.CreateConstant("NoType", nullptr, int32_t{3}), nullptr);
  ASSERT_NE(unit.CreateVariable("Counter", DSIntegerType(), 0), nullptr);
  EXPECT_EQ(unit.CreateFunction("procedure counter", 4u), nullptr);
  EXPECT_EQ(unit.CreateVariable("Beep", DSIntegerType(), 0), nullptr);
  EXPECT_EQ(unit.CreateVariable("string", DSIntegerType(), 0), nullptr);
  EXPECT_EQ(unit.CreateVariable("NoType", nullptr, 0), nullptr);
  EXPECT_NE(unit.CreateClassType("Rec", 3), nullptr);
  EXPECT_EQ(unit.CreateClassType("rec", 3), nullptr);
  EXPECT_EQ(unit.CreateClassType("word", 3), nullptr);
  EXPECT_EQ(unit.CreateFunction("procedure Rec", 5u), nullptr);

  // A variable is refused for a name anywhere in the scope chain; a constant only locally.
  TDSUnit inner("inner", &unit);
  EXPECT_EQ(inner.CreateVariable("limit", DSIntegerType(), 0), nullptr);
  EXPECT_NE(inner.CreateConstant("limit", DSIntegerType(), int32_t{4}), nullptr);
  // Gives 4 and not 3: the local constant hides the one in the enclosing unit.
  EXPECT_EQ(inner.FindConstant("LIMIT")->AsInteger(), 4);

  // Closes the unit. "Late" has not been used before, so the refusals below come from the prepared
  // state and not from a clash of names.
  unit.Prepare();
  EXPECT_EQ(unit.CreateFunction("procedure Late", 6u), nullptr);
  EXPECT_EQ(unit.CreateVariable("Late", DSIntegerType(), 0), nullptr);
  EXPECT_EQ(unit.CreateConstant("Late", DSIntegerType(), int32_t{1}), nullptr);
}

TEST(DSUnit, Variables) {
  TDSUnit unit("u", nullptr);
  // The same bits as a native function's 0x18A, less the read-only bit.
  EXPECT_EQ(unit.Flags, 0x182u);
  TDSVariable* v = unit.CreateVariableAt("Score", DSIntegerType(), 0x20000);
  ASSERT_NE(v, nullptr);
  // A variable created with an address counts as prepared at once, because no storage has to be
  // assigned to it later.
  EXPECT_EQ(v->Flags, uint32_t{sfStaticStorage | sfHostRegistered | sfAddressBound | sfPrepared});
  EXPECT_EQ(v->Address, 0x20000);
  // The last argument is the indirection here, whereas CreateVariableAt takes an address in that
  // place.
  TDSVariable* r = unit.CreateVariable("Ref", DSStringType(), 1);
  EXPECT_EQ(r->Indirection, 1);
  EXPECT_EQ(unit.FindVariable("score"), v);
  EXPECT_EQ(unit.FindSymbol("SCORE"), v);
  EXPECT_EQ(unit.IndexOfVariable(r), 1);
  EXPECT_EQ(unit.GetVariable(0), v);
  EXPECT_EQ(unit.GetVariable(2), nullptr);
  EXPECT_TRUE(unit.RemoveVariable(v)); // taken out, not freed
  EXPECT_EQ(unit.FindVariable("score"), nullptr);
  // While it is out of the unit, the variable belongs to the caller. Adding it back makes it
  // findable again and leaves it as the single variable once the other one is deleted.
  unit.AddVariable(v);
  delete r; // notification removes it
  EXPECT_EQ(unit.GetVariableCount(), 1);
  EXPECT_EQ(unit.FindVariable("Ref"), nullptr);
}

TEST(DSUnit, NativeCheckHook) {
  // A made-up descriptor. The unit just passes the pointer along, so its layout is a matter
  // between the registering code and the hook, which casts it back to the real type before reading
  // it.
  struct Signature {
    int Params;
    bool HasResult;
  };
  const Signature good{2, true}, bad{1, true};
  const TDSFunction* seen = nullptr;
  // The hook receives the finished function object and the descriptor given with its gate, and its
  // result decides whether the function is registered.
  TDSNativeCheckHook previous = SetNativeCheckHook([&](const TDSFunction& f, const TDSNativeSignature* s) {
    seen = &f;
    auto* sig = reinterpret_cast<const Signature*>(s);
    return f.GetParamCount() == sig->Params && (f.ResultType != nullptr) == sig->HasResult;
  });
  TDSUnit unit("u", nullptr);
  const char* text = "function Add(a, b: Integer): Integer";
  // The text declares two parameters but the descriptor says one, so the hook returns false and
  // the function is dropped.
  EXPECT_EQ(unit.CreateFunction(text, TDSNativeEntry{0x40, reinterpret_cast<const TDSNativeSignature*>(&bad)}),
            nullptr);
  // The pointer is compared and not followed, because the function it was taken from has been
  // refused.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(unit.GetFunctionCount(), 0);
  // The same text works now, which also shows that the refused attempt did not leave its name
  // taken.
  TDSFunction* f = unit.CreateFunction(text, TDSNativeEntry{0x40, reinterpret_cast<const TDSNativeSignature*>(&good)});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(seen, f);
  EXPECT_EQ(f->NativeSignature, reinterpret_cast<const TDSNativeSignature*>(&good));
  seen = nullptr;
  EXPECT_NE(unit.CreateFunction("procedure NoSignature", 0x44u), nullptr);
  EXPECT_EQ(seen, nullptr); // nothing to compare without a descriptor
  // The lambda refers to a local variable of this test, so it must not stay installed after the
  // test ends.
  SetNativeCheckHook(previous);
}

// Evaluates "text" in the unit; returns false when it fails.
bool Eval(TDSUnit& unit, const std::string& text, TDSValue& value, TDSTypeBase*& type) {
  TDSPasTokenizer t;
  t.SetText(text);
  // Loads the first token; the evaluator begins with the current token and does not fetch one
  // itself.
  t.Next();
  return TDSUnit::EvaluateConstExpression(t, &unit, value, type);
}

// Operators on one level run from left to right: "1 or 2 xor 3" is (1 or 2) xor 3 = 0. "shl" and
// "and" bind tighter than "or", so "$FF or 1 shl 8" is $FF or $100 = $1FF. Shift counts are taken
// modulo 32, which makes "1 shl 33" equal 2, and "shr" fills with zeros, so "-1 shr 28" is 15.
// "div" cuts towards zero and "mod" takes the sign of the left operand.
TEST(DSUnit, ConstantExpressions) {
  TDSUnit unit("u", nullptr);
  unit.CreateConstant("Ten", DSIntegerType(), int32_t{10});
  unit.CreateConstant("Small", DSByteType(), int32_t{7});
  unit.CreateConstant("Name", DSStringType(), std::string("kv"));
  unit.CreateConstant("On", DSBooleanType(), true);
  // Present so that "Var + 1" fails because a variable is no constant, and not because the name is
  // unknown.
  unit.CreateVariable("Var", DSIntegerType(), 0);
  // Type and value are checked separately because they can differ in kind: "1 / 4" has integer
  // type but carries 0.25. Sums of integers wrap, while "$80000000 div -1" fails, since its
  // quotient 2147483648 does not fit into 32 bits.
  struct Case {
    const char* Text;
    TDSTypeBase* Type; // nullptr: fails
    TDSValue Value;
  } cases[] = {
      {"10 * 2", DSIntegerType(), int32_t{20}},
      {"1 + 2 * 3", DSIntegerType(), int32_t{7}},
      {"(1 + 2) * 3", DSIntegerType(), int32_t{9}},
      {"10 - 2 - 3", DSIntegerType(), int32_t{5}},
      {"1 / 4", DSIntegerType(), 0.25},  // integer type, exact quotient
      {"1.0 / 2", DSFloatType(), 0.5},
      {"2.5 * 2", DSFloatType(), 5.0},
      {"1 + 0.5", DSFloatType(), 1.5},
      {"7 div 2", DSIntegerType(), int32_t{3}},
      {"-7 div 2", DSIntegerType(), int32_t{-3}},
      {"-7 mod 2", DSIntegerType(), int32_t{-1}},
      {"7 mod -2", DSIntegerType(), int32_t{1}},
      {"1 shl 33", DSIntegerType(), int32_t{2}},
      {"-1 shr 28", DSIntegerType(), int32_t{15}},
      {"$F0 and $3C", DSIntegerType(), int32_t{0x30}},
      {"1 or 2 xor 3", DSIntegerType(), int32_t{0}},
      {"$FF or 1 shl 8", DSIntegerType(), int32_t{0x1FF}},
      {"not 0", DSIntegerType(), int32_t{-1}},
      {"not $0F", DSIntegerType(), int32_t{-16}},
      {"2147483647 + 1", DSIntegerType(), int32_t{INT32_MIN}},
      {"-(3)", DSIntegerType(), int32_t{-3}},
      {"+5", DSIntegerType(), int32_t{5}},
      {"- -1.5", DSFloatType(), 1.5},
      {"not True", DSBooleanType(), false},
      {"(1 < 2) and (3 > 2)", DSBooleanType(), true},
      {"True or False and False", DSBooleanType(), true},
      {"True xor True", DSBooleanType(), false},
      {"1 < 2 = True", DSBooleanType(), true},
      {"1 = 1.0", DSBooleanType(), true},
      {"2 <> 2", DSBooleanType(), false},
      {"1.5 >= 1.5", DSBooleanType(), true},
      {"'ab' < 'abc'", DSBooleanType(), true},
      {"'b' > 'abc'", DSBooleanType(), true},
      {"'' = ''", DSBooleanType(), true},
      {"False < True", DSBooleanType(), true},
      {"'con' + 'cat'", DSStringType(), std::string("concat")},
      {"Ten * 2 + Small", DSIntegerType(), int32_t{27}},
      {"Small", DSByteType(), int32_t{7}},
      {"name + '!'", DSStringType(), std::string("kv!")},
      {"not On", DSBooleanType(), false},
      {"1.5 and 2", DSFloatType(), 1.5}, // a float left operand ends the expression at "and"
      // Failures.
      {"1 div 0", nullptr, {}},
      {"1 mod 0", nullptr, {}},
      {"$80000000 div -1", nullptr, {}},
      {"1 / 0", nullptr, {}},
      {"1.0 / 0", nullptr, {}},
      {"'a' - 'b'", nullptr, {}},
      {"'a' + 1", nullptr, {}},
      {"1 + True", nullptr, {}},
      {"True and 1", nullptr, {}},
      {"True or 1", nullptr, {}},
      {"1 and True", nullptr, {}},
      {"1 < 'a'", nullptr, {}},
      {"True < 1", nullptr, {}},
      {"1.5 div 2", nullptr, {}},
      {"3 mod 1.5", nullptr, {}},
      {"not 'a'", nullptr, {}},
      {"not 1.5", nullptr, {}},
      {"-'a'", nullptr, {}},
      {"-True", nullptr, {}},
      {"Var + 1", nullptr, {}},
      {"Missing", nullptr, {}},
      {"(1 + 2", nullptr, {}},
      {"", nullptr, {}},
      {"-2147483648", nullptr, {}}, // the literal is out of range before it is negated
      {"1 +", nullptr, {}},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no row expects, so a failing evaluation has to overwrite
    // them and can't pass by leaving them alone.
    TDSValue value = int32_t{12345};
    TDSTypeBase* type = DSPointerType();
    const bool ok = Eval(unit, c.Text, value, type);
    EXPECT_EQ(ok, c.Type != nullptr) << c.Text;
    EXPECT_EQ(type, c.Type) << c.Text;
    EXPECT_EQ(value, c.Type ? c.Value : TDSValue(std::string())) << c.Text;
  }
}

// An integer constant built from a division is rounded once, at the end. "5 / 2 + 1 / 2" is 2.5 +
// 0.5 = 3, whereas rounding each quotient half to even first would give 2 + 0 = 2. "1 / 4" ends as
// 0 in the same way.
TEST(DSUnit, ConstantsFromText) {
  TDSUnit unit("u", nullptr);
  struct Case {
    const char* Text;
    const char* Name; // nullptr: refused
    TDSTypeBase* Type;
    int32_t AsInteger;
    float AsFloat;
    const char* ValueText;
  } cases[] = {
      {"Max = 10 * 2", "Max", DSIntegerType(), 20, 20.0f, "20"},
      {"Ratio = 1 / 4", "Ratio", DSIntegerType(), 0, 0.0f, "0"},
      {"Three = 5 / 2 + 1 / 2", "Three", DSIntegerType(), 3, 3.0f, "3"},
      {"Half = 1.0 / 2", "Half", DSFloatType(), 0, 0.5f, "0.5"},
      {"Flag = not True", "Flag", DSBooleanType(), 0, 0.0f, "False"},
      {"Mask = not 0", "Mask", DSIntegerType(), -1, -1.0f, "-1"},
      {"Both = (1 < 2) and (3 > 2)", "Both", DSBooleanType(), 1, 1.0f, "True"},
      {"Joined = 'ab' + \"cd\"", "Joined", DSStringType(), 0, 0.0f, "abcd"},
      {"Twice = Max * 2", "Twice", DSIntegerType(), 40, 40.0f, "40"},
      {"Bad = 1 div 0", nullptr, nullptr, 0, 0, nullptr},
      {"Minus = 'a' - 'b'", nullptr, nullptr, 0, 0, nullptr},
      {"Max = 3", nullptr, nullptr, 0, 0, nullptr}, // the name exists
      {"Integer = 3", nullptr, nullptr, 0, 0, nullptr},
      {"NoEqual 3", nullptr, nullptr, 0, 0, nullptr},
      {"= 3", nullptr, nullptr, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    // The rows run in order on one unit: "Twice" reads the Max stored by the first row and gets 20
    // * 2 = 40, and the later "Max = 3" is refused because of that same row.
    TDSConstant* k = unit.CreateConstantFromText(c.Text);
    if (!c.Name) {
      EXPECT_EQ(k, nullptr) << c.Text;
      continue;
    }
    ASSERT_NE(k, nullptr) << c.Text;
    EXPECT_EQ(k->Name(), c.Name);
    EXPECT_EQ(k->DataType, c.Type) << c.Text;
    EXPECT_EQ(k->AsFloat(), c.AsFloat) << c.Text;
    EXPECT_EQ(k->ValueText, c.ValueText) << c.Text;
    // Constants made from text are read-only and prepared from the start.
    EXPECT_EQ(k->Flags, uint32_t{sfStaticStorage | sfHostRegistered | sfReadOnly | sfPrepared}) << c.Text;
    EXPECT_EQ(unit.FindConstant(c.Name), k);
    EXPECT_EQ(k->AsInteger(), c.AsInteger) << c.Text;
  }
  // A float constant's integer view rounds half to even: 2.5 gives 2, 3.5 gives 4.
  EXPECT_EQ(unit.CreateConstantFromText("F25 = 2.5")->AsInteger(), 2);
  EXPECT_EQ(unit.CreateConstantFromText("F35 = 3.5")->AsInteger(), 4);

  TDSConstant* max = unit.FindConstant("Max");
  // The expression is evaluated while the old value still stands, so Max + 1 is 20 + 1 = 21. The
  // name in the text must match the given constant, though its letter case may differ.
  EXPECT_TRUE(unit.SetConstantFromText("max = Max + 1", max));
  EXPECT_EQ(max->AsInteger(), 21);
  // Four ways to fail: another name, an expression without a value, a text for an integer
  // constant, and a missing equals sign. The two checks after them show that neither the value nor
  // its text was touched.
  EXPECT_FALSE(unit.SetConstantFromText("Other = 1", max));
  EXPECT_FALSE(unit.SetConstantFromText("Max = 1 div 0", max));
  EXPECT_FALSE(unit.SetConstantFromText("Max = 'text'", max));
  EXPECT_FALSE(unit.SetConstantFromText("Max 5", max));
  EXPECT_EQ(max->AsInteger(), 21);
  EXPECT_EQ(max->ValueText, "21");
}

TEST(DSUnit, ParseTypeAndParameterLists) {
  TDSUnit unit("u", nullptr);
  unit.CreateConstant("N", DSIntegerType(), int32_t{4});
  // A float constant, used below to show that an array bound must be an integer even when its name
  // resolves.
  unit.CreateConstant("F", DSFloatType(), 1.5);
  // The lambda reads into the same unit on each call, so array types add up across calls and the
  // later count covers them together.
  auto parseType = [&](const char* text) {
    TDSPasTokenizer t;
    t.SetText(text);
    t.Next();
    return TDSUnit::ParseType(t, &unit);
  };
  EXPECT_EQ(parseType("Word"), DSWordType());
  EXPECT_EQ(parseType("Nothing"), nullptr);
  EXPECT_EQ(parseType("N"), nullptr); // a constant is no type
  // Bounds are constant expressions. With N = 4 they become 1..8 and 0..3, which gives 8 * 4 = 32
  // bytes.
  TDSTypeBase* a = parseType("array [1..N * 2] of array [0..N - 1] of byte");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name(), "byte_1dd8__4_");
  EXPECT_EQ(a->GetSize(), 32u);
  // Sharing goes by evaluated bounds, not by spelling, so a literal 3 finds the array made with N
  // - 1.
  EXPECT_EQ(parseType("array [1..N*2] of array [0..3] of byte"), a);
  EXPECT_EQ(parseType("array [0..0] of integer")->GetSize(), 4u);
  for (const char* bad : {"array [1..0] of integer", "array [0..F] of integer", "array [0..'a'] of integer",
                          "array [0..2 of integer", "array [0..2] integer", "array [0..2] of Nothing",
                          "array (0..2) of integer", "record"})
    EXPECT_EQ(parseType(bad), nullptr) << bad;
  EXPECT_EQ(unit.GetTypeCount(), 3); // byte[4], byte[1..8][4], integer[1]
  // Nested array types are named by shape; a name applies to the outermost one only.
  TDSPasTokenizer t;
  t.SetText("array [0..1] of array [0..2] of integer");
  t.Next();
  TDSTypeBase* named = TDSUnit::ParseType(t, &unit, "Grid");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Name(), "Grid");
  // The inner array of Grid was registered under its shape name.
  EXPECT_NE(unit.FindType("integer_3_"), nullptr);

  // Field lists of a record body stop before "end" (and the other member keywords).
  TDSListTerminators body;
  // One bit per keyword number. The 1 is widened to 64 bits first, because a shift of a plain int
  // could not reach the upper half of the mask.
  body.Keywords = (uint64_t{1} << kwEnd) | (uint64_t{1} << kwFunction);
  body.Kinds = uint32_t{1} << tkEqual;
  // A semicolon may end the list when a terminator follows, so "a: integer; end" is accepted.
  // After "a: integer;" a 5 is neither a name nor a terminator and fails. A list that starts on a
  // terminator is valid and empty.
  struct ListCase {
    const char* Text;
    bool Ok;
    std::vector<std::string> Names;
  } lists[] = {
      {"a, b: integer; c: float end", true, {"a", "b", "c"}},
      {"a: integer; end", true, {"a"}},
      {"end", true, {}},
      {"x: integer; function", true, {"x"}},
      {"a: integer; 5", false, {}},
      {"a, : integer end", false, {}},
      {"a: Nothing end", false, {}},
      {"a: integer = 1 div 0 end", false, {}},
  };
  for (const ListCase& c : lists) {
    TDSPasTokenizer lt;
    lt.SetText(c.Text);
    lt.Next();
    std::vector<TDSVariableInfo> infos;
    EXPECT_EQ(TDSUnit::ParseParameterList(lt, &unit, body, infos), c.Ok) << c.Text;
    if (!c.Ok) continue;
    ASSERT_EQ(infos.size(), c.Names.size()) << c.Text;
    for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].Name, c.Names[i]) << c.Text;
  }
  // Groups share their type, flags and default; names keep their own positions.
  TDSPasTokenizer pt;
  pt.SetText("var a,\n  b: integer = N + 1; const s: string");
  pt.Next();
  std::vector<TDSVariableInfo> infos;
  // No terminators are given, so this list runs to the end of the text.
  ASSERT_TRUE(TDSUnit::ParseParameterList(pt, &unit, {}, infos));
  ASSERT_EQ(infos.size(), 3u);
  // The list parser reports just the written modifiers. The parameter and frame bits seen on
  // registered functions are not part of its result.
  EXPECT_EQ(infos[1].Flags, uint32_t{sfByReference});
  EXPECT_EQ(infos[1].Type, DSIntegerType());
  // N + 1 with N = 4. The default belongs to the whole group, so "a" has it although it is written
  // after "b".
  EXPECT_EQ(infos[0].DefaultValue, TDSValue(int32_t{5}));
  EXPECT_EQ(infos[1].DefaultType, DSIntegerType());
  EXPECT_EQ(infos[0].Line, 0);
  EXPECT_EQ(infos[0].Column, 4);
  EXPECT_EQ(infos[1].Line, 1);
  EXPECT_EQ(infos[1].Column, 3);
  EXPECT_EQ(infos[2].Flags, uint32_t{sfReadOnly});
  EXPECT_EQ(infos[2].Type, DSStringType());
  // A null default type is how a parameter without a default is recognised.
  EXPECT_EQ(infos[2].DefaultType, nullptr);
}

// Registers a large set of real declarations in one unit, which tests the parser and the name
// rules at full size. The counts are tied to the fixture: 4074 texts less one repeated name leave
// 4073 functions. Adding a line to the fixture means updating both numbers.
TEST(DSUnit, DeclarationCorpusRegisters) {
  std::ifstream in(std::string(KVR_TEST_DIR) + "/fixtures/native_declarations.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) texts.push_back(line);
  ASSERT_EQ(texts.size(), 4074u);
  TDSUnit unit("natives", nullptr);
  std::vector<std::string> refused;
  uint32_t gate = 0x7F000000;
  // The gate is raised before the call, for refused texts too, so text number n, counted from 1,
  // gets 0x7F000000 + 4 * n.
  for (const std::string& text : texts)
    if (!unit.CreateFunction(text, gate += 4)) refused.push_back(text);
  // Every text reads; the one text naming a native a second time is refused.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "function ConsoleRead: String");
  EXPECT_EQ(unit.GetFunctionCount(), 4073);
  // No text in the fixture needs an array type, so the unit must not have gained any type.
  EXPECT_EQ(unit.GetTypeCount(), 0);

  // The declaration text is rebuilt from the parsed function and not copied from the input. It has
  // parentheses even without parameters, lower-case type names and commas between parameters, and
  // it repeats the type for each name.
  struct Sample {
    const char* Name;
    const char* Declaration;
  } samples[] = {
      {"ConsoleRead", "function ConsoleRead():string"},
      {"ConsoleClear", "procedure ConsoleClear()"},
      {"arrayaffinevectorsetvaluebyindex",
       "procedure ArrayAffineVectorSetValueByIndex(index: integer, x: float, y: float, z: float)"},
      {"ArrayAffineVectorPop", "procedure ArrayAffineVectorPop(var x: float, var y: float, var z: float)"},
      {"AddTrackNode",
       "function AddTrackNode(const group: string, const x: float, const y: float, const z: float, "
       "const alayer: integer):integer"},
      {"AddrToPointer", "function AddrToPointer(const addr: integer):pointer"},
  };
  for (const Sample& s : samples) {
    TDSFunction* f = unit.FindFunction(s.Name);
    ASSERT_NE(f, nullptr) << s.Name;
    EXPECT_EQ(f->GetDeclarationText(), s.Declaration);
  }
  TDSFunction* voice = unit.FindFunction("StorelinkGetVoice");
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->GetParamCount(), 9);
  EXPECT_EQ(voice->GetParam(1)->Name(), "dstbuf");
  EXPECT_EQ(voice->GetParam(1)->DataType, DSPointerType());
  // By-reference passing is recorded beside the type: the data type stays the plain pointer type
  // and the indirection counts the extra step.
  EXPECT_EQ(voice->GetParam(1)->Indirection, 1);
  EXPECT_EQ(voice->GetParam(8)->Name(), "uncompvcedessmprat");
  EXPECT_EQ(voice->ResultType, DSIntegerType());
  // The first of the two ConsoleRead texts is the registered one (leading blank, gate of text 4).
  EXPECT_EQ(unit.FindFunction("consoleread")->Address, 0x7F000000 + 4 * 4);
}

} // namespace
} // namespace kvr

namespace kvr {
namespace {

// The parsers must answer very deep nesting with a null result and not run out of stack. Moderate
// depths still have to work, so expressions are tried at about 200 levels and at 100000, and array
// types at 20 and at 100000.
TEST(DSUnit, DeepNestingFailsCleanly) {
  TDSUnit unit("u", nullptr);
  // Repeats the opening part, adds the core and then repeats the closing part: depth 2 with "(",
  // "1" and ")" gives "((1))". Prefix operators pass an empty closing part.
  auto nested = [](int depth, const std::string& open, const std::string& core, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += core;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  struct Case {
    std::string Text;
    bool Ok;
  } cases[] = {
      {"A = " + nested(200, "(", "1", ")"), true},
      {"B = " + nested(100000, "(", "1", ")"), false},
      {"C = " + nested(201, "- ", "1", ""), true},
      {"D = " + nested(100000, "not ", "0", ""), false},
  };
  // Just the first 12 characters go into the message, since the longest texts run to hundreds of
  // thousands of characters.
  for (const Case& c : cases) EXPECT_EQ(unit.CreateConstantFromText(c.Text) != nullptr, c.Ok) << c.Text.substr(0, 12);
  // An odd number of minus signs, 201, leaves 1 negated. A sign lost on the way down would turn
  // the result into 1.
  EXPECT_EQ(unit.FindConstant("C")->AsInteger(), -1);
  // Each level is an array of one element, so the size stays at 1 byte and the depth alone is put
  // to the test, with no size limit in play.
  EXPECT_NE(unit.CreateFunction("procedure P(a: " + nested(20, "array [0..0] of ", "byte", "") + ")", 1u), nullptr);
  EXPECT_EQ(unit.CreateFunction("procedure Q(a: " + nested(100000, "array [0..0] of ", "byte", "") + ")", 2u),
            nullptr);
}

} // namespace
} // namespace kvr
