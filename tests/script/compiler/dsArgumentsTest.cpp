// Values of every integer size and signedness handed to script functions and natives from
// variables, record fields, array elements, by-reference parameters and constants, by value and by
// reference; records and arrays of one to five words by value; ordered comparisons and counting
// loops over unsigned and narrow types. Every script runs on the interpreter alone and with
// translated code, and both must give the values worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/dsManager.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"
#include "tests/script/cpu/KVRTestModes.h"

namespace kvr {
namespace {

std::vector<int64_t> GNotes;

void Note(int32_t v) { GNotes.push_back(v); }
// A native of the value's own type; the second argument shows that the value took exactly one slot.
template <class T> void NoteTagged(T v, int32_t tag) {
  GNotes.push_back(int64_t(v));
  GNotes.push_back(tag);
}
template <class T> void BumpNative(TKVRVar<T> v) { v.Set(T(v.Get() + 1)); }
void FlipNative(TKVRVar<bool> v) { v.Set(!v.Get()); }

struct TTypeCase {
  const char* Name;     // script type
  const char* Literal;  // a value that needs the type's whole width (and sign, for signed types)
  int64_t Value;        // that value as the type reads it
  bool Integer;         // an integer type (else boolean)
};

const TTypeCase kTypes[] = {
    {"byte", "200", 200, true},           {"char", "-100", -100, true},
    {"word", "65000", 65000, true},       {"smallint", "-7", -7, true},
    {"integer", "-123456", -123456, true}, {"longword", "$B2D05E00", 3000000000LL, true},
    {"boolean", "true", 1, false},
};

// The type's own reading of v + 1 (booleans flip).
int64_t Next(const TTypeCase& t, int64_t v) {
  if (!t.Integer) return v ? 0 : 1;
  const std::string n = t.Name;
  if (n == "byte") return uint8_t(v + 1);
  if (n == "char") return int8_t(v + 1);
  if (n == "word") return uint16_t(v + 1);
  if (n == "smallint") return int16_t(v + 1);
  if (n == "integer") return int32_t(v + 1);
  return uint32_t(v + 1);
}

class ScriptValues : public test::TKVRModeTest {
protected:
  void SetUp() override {
    TKVRModeTest::SetUp();
    GNotes.clear();
    RegisterNative<&Note>(Manager, "procedure Note(v: Integer)");
    RegisterNative<&NoteTagged<uint8_t>>(Manager, "procedure NoteByte(v: Byte; tag: Integer)");
    RegisterNative<&NoteTagged<int8_t>>(Manager, "procedure NoteChar(v: Char; tag: Integer)");
    RegisterNative<&NoteTagged<uint16_t>>(Manager, "procedure NoteWord(v: Word; tag: Integer)");
    RegisterNative<&NoteTagged<int16_t>>(Manager, "procedure NoteSmallint(v: Smallint; tag: Integer)");
    RegisterNative<&NoteTagged<int32_t>>(Manager, "procedure NoteInteger(v: Integer; tag: Integer)");
    RegisterNative<&NoteTagged<uint32_t>>(Manager, "procedure NoteLongword(v: Longword; tag: Integer)");
    RegisterNative<&NoteTagged<bool>>(Manager, "procedure NoteBoolean(v: Boolean; tag: Integer)");
    RegisterNative<&BumpNative<uint8_t>>(Manager, "procedure BumpByte(var v: Byte)");
    RegisterNative<&BumpNative<int8_t>>(Manager, "procedure BumpChar(var v: Char)");
    RegisterNative<&BumpNative<uint16_t>>(Manager, "procedure BumpWord(var v: Word)");
    RegisterNative<&BumpNative<int16_t>>(Manager, "procedure BumpSmallint(var v: Smallint)");
    RegisterNative<&BumpNative<int32_t>>(Manager, "procedure BumpInteger(var v: Integer)");
    RegisterNative<&BumpNative<uint32_t>>(Manager, "procedure BumpLongword(var v: Longword)");
    RegisterNative<&FlipNative>(Manager, "procedure BumpBoolean(var v: Boolean)");
  }
  // Compiles and runs; the first error, empty on success. The guest strings alive before the
  // compile are alive again after the program is gone.
  std::string Run(const std::string& source) {
    const int64_t live = GuestStrings::LiveCount();
    {
      std::unique_ptr<TDSProgram> p(Manager.Compile(source, 0x80));
      if (!p || Manager.HasErrors) return Manager.Errors.empty() ? "nil" : Manager.Errors[0];
      RunProgram(*p);
    }
    EXPECT_EQ(GuestStrings::LiveCount(), live);
    return {};
  }
  TDSManager Manager;
};

TEST_P(ScriptValues, EverySizeReachesScriptFunctionsAndNativesWhole) {
  std::string src;
  std::vector<int64_t> expected;
  for (const TTypeCase& t : kTypes) {
    const std::string n = t.Name;
    const std::string toInt = t.Integer ? "result := v;" : "if v then result := 1 else result := 0;";
    const std::string bump = t.Integer ? "v := v + 1;" : "v := not v;";
    // The record puts the field between two bytes, so it sits at an odd offset.
    src += "type TR_" + n + " = record pad: byte; f: " + n + "; tail: byte; end;\n"
           "function Int_" + n + "(v: " + n + "): integer; begin " + toInt + " end;\n"
           "procedure Bump_" + n + "(var v: " + n + "); begin " + bump + " end;\n"
           "var v_" + n + ": " + n + "; var r_" + n + ": TR_" + n + "; var a_" + n + ": array [0..2] of " + n + ";\n"
           "v_" + n + " := " + t.Literal + "; r_" + n + ".f := " + t.Literal + "; a_" + n + "[1] := " + t.Literal + ";\n";
    src += "function AsInt_" + n + "(v: integer): integer; begin result := v; end;\n";
    // By value from each place: to a script function of the type, to a native of the type (with
    // a slot after it), to a script function of integer and to a native of integer.
    auto passByValue = [&](const std::string& operand) {
      std::string s = "Note(Int_" + n + "(" + operand + ")); Note" + n + "(" + operand + ", 7);";
      expected.insert(expected.end(), {int32_t(t.Value), t.Value, 7});
      if (t.Integer) {
        s += " Note(AsInt_" + n + "(" + operand + ")); Note(" + operand + ");";
        expected.insert(expected.end(), {int32_t(t.Value), int32_t(t.Value)});
      }
      return s + "\n";
    };
    // Through a by-reference parameter, passed on by value (its text comes first, its notes
    // with each call below).
    const size_t before = expected.size();
    src += "procedure Pass_" + n + "(var v: " + n + "); begin " + passByValue("v") + "end;\n";
    const std::vector<int64_t> passNotes(expected.begin() + std::ptrdiff_t(before), expected.end());
    expected.resize(before);
    for (const std::string& operand : {"v_" + n, "r_" + n + ".f", "a_" + n + "[1]", std::string(t.Literal)})
      src += passByValue(operand);
    for (const std::string& operand : {"v_" + n, "r_" + n + ".f", "a_" + n + "[1]"}) {
      src += "Pass_" + n + "(" + operand + ");\n";
      expected.insert(expected.end(), passNotes.begin(), passNotes.end());
      // By reference to a script procedure and to a native: both changes land in the place.
      src += "Bump_" + n + "(" + operand + "); Bump" + n + "(" + operand + "); Note(Int_" + n + "(" + operand + "));\n";
      expected.push_back(int32_t(Next(t, Next(t, t.Value))));
    }
    // The neighbours of the field and of the element are untouched.
    src += "Note(r_" + n + ".pad + r_" + n + ".tail + Int_" + n + "(a_" + n + "[0]) + Int_" + n + "(a_" + n + "[2]));\n";
    expected.push_back(0);
  }
  ASSERT_EQ(Run(src), "") << src;
  EXPECT_EQ(GNotes, expected) << src;
}

// Records and arrays by value: the callee sees every word of its copy, changes only the copy, and
// removes exactly what was pushed (calls in a loop keep the caller's locals intact).
TEST_P(ScriptValues, RecordsAndArraysOfOneToFiveWordsTravelAsCopies) {
  std::string src;
  std::vector<int64_t> expected;
  for (int words = 1; words <= 5; ++words) {
    const std::string w = std::to_string(words);
    std::string fields, sumR, sumA, fill;
    int64_t sum = 0, scale = 1;
    for (int k = 1; k <= words; ++k, scale *= 10) {
      const std::string ks = std::to_string(k), sc = std::to_string(scale);
      fields += "f" + ks + ": integer; ";
      sumR += (k > 1 ? " + " : "") + std::string("r.f") + ks + " * " + sc;
      sumA += (k > 1 ? " + " : "") + std::string("a[") + std::to_string(k - 1) + "] * " + sc;
      fill += "vr" + w + ".f" + ks + " := " + ks + "; va" + w + "[" + std::to_string(k - 1) + "] := " + ks + "; ";
      sum += k * scale;
    }
    src += "type RW" + w + " = record " + fields + "end;\n"
           "type AW" + w + " = array [0.." + std::to_string(words - 1) + "] of integer;\n"
           "type OW" + w + " = record pad: byte; inner: RW" + w + "; arr: AW" + w + "; end;\n"
           "function SumR" + w + "(r: RW" + w + "): integer; begin result := " + sumR + "; r.f1 := 0; end;\n"
           "function SumA" + w + "(a: AW" + w + "): integer; begin result := " + sumA + "; a[0] := 0; end;\n"
           "procedure ViaRef" + w + "(var r: RW" + w + "; var a: AW" + w + "); begin Note(SumR" + w + "(r)); Note(SumA" + w + "(a)); end;\n"
           "var vr" + w + ": RW" + w + "; var va" + w + ": AW" + w + "; var o" + w + ": OW" + w + ";\n"
           "var er" + w + ": array [0..2] of RW" + w + "; var ea" + w + ": array [0..2] of AW" + w + ";\n" +
           fill + "\n"
           "o" + w + ".inner := vr" + w + "; o" + w + ".arr := va" + w + "; er" + w + "[1] := vr" + w + "; ea" + w + "[1] := va" + w + ";\n";
    for (const char* place : {"vr", "er%[1]", "o%.inner"}) {
      std::string p = place;
      if (p.find('%') != std::string::npos) p.replace(p.find('%'), 1, w);
      else p += w;
      src += "Note(SumR" + w + "(" + p + "));\n";
      expected.push_back(sum);
    }
    for (const char* place : {"va", "ea%[1]", "o%.arr"}) {
      std::string p = place;
      if (p.find('%') != std::string::npos) p.replace(p.find('%'), 1, w);
      else p += w;
      src += "Note(SumA" + w + "(" + p + "));\n";
      expected.push_back(sum);
    }
    src += "ViaRef" + w + "(er" + w + "[1], ea" + w + "[1]);\n";
    expected.push_back(sum);
    expected.push_back(sum);
    src += "Note(vr" + w + ".f1 + er" + w + "[1].f1 + o" + w + ".inner.f1 + va" + w + "[0] + ea" + w + "[1][0] + o" + w +
           ".arr[0]);\n";
    expected.push_back(6);
    src += "function Loop" + w + "(): integer; begin var guard: integer = 12345; var t: integer = 0; var k: integer;\n"
           "  for k := 1 to 8 do t := t + SumR" + w + "(er" + w + "[1]) + SumA" + w + "(ea" + w + "[1]);\n"
           "  Note(guard); result := t; end;\n"
           "Note(Loop" + w + "());\n";
    expected.push_back(12345);
    expected.push_back(16 * sum);
  }
  // A record holding a string, by value from an element: the callee reads the text.
  src += "type RS = record s: string; n: integer; end;\n"
         "function CheckRS(r: RS): integer; begin if r.s = 'abc' then result := r.n else result := -1; end;\n"
         "var ers: array [0..1] of RS; ers[1].s := 'ab'; ers[1].s := ers[1].s + 'c'; ers[1].n := 9;\n"
         "Note(CheckRS(ers[1]));\n";
  expected.push_back(9);
  ASSERT_EQ(Run(src), "") << src;
  EXPECT_EQ(GNotes, expected) << src;
}

// Ordered comparisons go by the values of the operands, whatever their sizes and signedness; the
// constant may stand on either side.
TEST_P(ScriptValues, ComparisonsGoByTheValues) {
  struct TCompare {
    const char* Type;
    const char* Literal;
    int64_t Value;
    std::vector<int64_t> Constants;
  };
  const TCompare cases[] = {
      {"byte", "200", 200, {100, 10, 0, 199, 200, 201, 255, -1, -200, 300}},
      {"char", "-100", -100, {-101, -100, 0, 100, -128, 127, 200, -300}},
      {"word", "40000", 40000, {0, 100, 39999, 40000, 65535, -1, 70000}},
      {"smallint", "-7", -7, {-8, -7, 0, 7, -32768, 40000, -40000}},
      {"integer", "-5", -5, {0, -6, -5, 2147483647, -2147483647}},
      {"longword", "$B2D05E00", 3000000000LL, {0, 5, -1, 2147483647, -2147483647}},
  };
  static const char* const kRelations[] = {"<", "<=", ">", ">=", "=", "<>"};
  auto holds = [](int r, int64_t a, int64_t b) {
    switch (r) {
      case 0: return a < b;
      case 1: return a <= b;
      case 2: return a > b;
      case 3: return a >= b;
      case 4: return a == b;
      default: return a != b;
    }
  };
  std::string src;
  std::vector<int64_t> expected;
  for (const TCompare& c : cases) {
    const std::string v = std::string("c_") + c.Type;
    src += "var " + v + ": " + c.Type + " = " + c.Literal + ";\n";
    for (int64_t k : c.Constants) {
      const std::string ks = std::to_string(k);
      // Against a 32-bit variable the constant's 32 bits are read as the variable's type reads them.
      const std::string type = c.Type;
      const int64_t kv = type == "longword" ? int64_t(uint32_t(int32_t(k))) : k;
      for (int r = 0; r < 6; ++r) {
        src += std::string("if ") + v + " " + kRelations[r] + " " + ks + " then Note(1) else Note(0);";
        src += std::string(" if ") + ks + " " + kRelations[r] + " " + v + " then Note(1) else Note(0);\n";
        expected.push_back(holds(r, c.Value, kv));
        expected.push_back(holds(r, kv, c.Value));
      }
    }
  }
  // Two variables of different sizes and signedness.
  struct TPair {
    const char* LeftType;
    const char* LeftLiteral;
    int64_t Left;
    const char* RightType;
    const char* RightLiteral;
    int64_t Right;
  };
  const TPair pairs[] = {
      {"byte", "200", 200, "char", "-1", -1},           {"word", "65535", 65535, "smallint", "-1", -1},
      {"byte", "5", 5, "word", "300", 300},             {"char", "-1", -1, "integer", "0", 0},
      {"word", "40000", 40000, "integer", "-40000", -40000}, {"smallint", "-2", -2, "byte", "1", 1},
      {"longword", "$B2D05E00", 3000000000LL, "word", "7", 7},
      // A longword against a signed variable: a negative one lies below every longword.
      {"longword", "$B2D05E00", 3000000000LL, "integer", "-1", -1},
      {"longword", "$FFFFFFFF", 4294967295LL, "integer", "2147483647", 2147483647},
      {"longword", "0", 0, "integer", "-2147483647", -2147483647},
      {"longword", "7", 7, "integer", "7", 7},        {"longword", "6", 6, "integer", "7", 7},
      {"longword", "0", 0, "smallint", "-1", -1},     {"longword", "$80000000", 2147483648LL, "char", "127", 127},
      {"longword", "100", 100, "char", "-100", -100},
  };
  int id = 0;
  for (const TPair& p : pairs) {
    const std::string l = "pl" + std::to_string(id), r = "pr" + std::to_string(id++);
    src += "var " + l + ": " + p.LeftType + " = " + p.LeftLiteral + "; var " + r + ": " + p.RightType + " = " +
           p.RightLiteral + ";\n";
    for (int rel = 0; rel < 4; ++rel) {
      src += "if " + l + " " + kRelations[rel] + " " + r + " then Note(1) else Note(0);";
      src += " if " + r + " " + kRelations[rel] + " " + l + " then Note(1) else Note(0);\n";
      expected.push_back(holds(rel, p.Left, p.Right));
      expected.push_back(holds(rel, p.Right, p.Left));
    }
  }
  // A loop condition on an unsigned variable.
  src += "var wb: byte = 200; var wn: integer = 0; while wb > 10 do begin wb := wb - 1; wn := wn + 1; end; Note(wn);\n";
  expected.push_back(190);
  ASSERT_EQ(Run(src), "") << src;
  ASSERT_EQ(GNotes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(GNotes[i], expected[i]) << "note " << i << "\n" << src;
}

// A native reads one slot per parameter: the address of a three-word block and a tag. It notes
// the words weighted 1, 10, 100 and the tag, then clears the block's first word.
void SumBlockThunk(TKVRCpu& ACpu, const TKVRNativeEntry&) {
  const TGuestAddr esp = ACpu.R[ESP];
  const TGuestAddr block = ACpu.Memory().Read<uint32_t>(esp);
  int64_t sum = 0, scale = 1;
  for (uint32_t k = 0; k < 3; ++k, scale *= 10) sum += scale * TKVRVar<int32_t>(ACpu.Memory(), block + 4 * k).Get();
  GNotes.push_back(sum);
  GNotes.push_back(int32_t(ACpu.Memory().Read<uint32_t>(esp + 4)));
  TKVRVar<int32_t>(ACpu.Memory(), block).Set(0);
  ACpu.R[ESP] = esp + 8;
}

// Records and arrays by value reach a native as the address of a copy: the native reads the
// whole value, its writes stay in the copy, and the stack keeps its balance.
TEST_P(ScriptValues, RecordsAndArraysReachNativesAsCopies) {
  TDSTypeBase* arr = Manager.CreateArrayType("TNA3", 0, DSIntegerType(), 2);
  auto* rec = static_cast<TDSTypeCompileBase*>(Manager.CreateClassType("TNR3", 0));
  ASSERT_TRUE(arr && rec);
  for (const char* f : {"a", "b", "c"}) rec->AddParameter(f, 0, 0, 0, 0, DSIntegerType());
  rec->Prepare();
  for (const char* decl : {"procedure NoteNA3(v: TNA3; tag: Integer)", "procedure NoteNR3(v: TNR3; tag: Integer)"}) {
    TKVRNativeSignature sig;
    ASSERT_TRUE(ParseNativeDeclaration(decl, sig));
    const TGuestAddr gate = TKVRNativeTable::Instance().Add(decl, sig, &SumBlockThunk, nullptr);
    ASSERT_NE(Manager.CreateFunction(decl, NativeEntryFor(gate)), nullptr) << decl;
  }
  const std::string src =
      "type TOuter = record pad: byte; r: TNR3; a: TNA3; end;\n"
      "var va: TNA3; var vr: TNR3; var ea: array [0..1] of TNA3; var er: array [0..1] of TNR3; var o: TOuter;\n"
      "va[0] := 1; va[1] := 2; va[2] := 3; vr.a := 4; vr.b := 5; vr.c := 6;\n"
      "ea[1] := va; er[1] := vr; o.a := va; o.r := vr;\n"
      "NoteNA3(va, 7); NoteNA3(ea[1], 8); NoteNA3(o.a, 9);\n"
      "NoteNR3(vr, 7); NoteNR3(er[1], 8); NoteNR3(o.r, 9);\n"
      "procedure ViaRef(var a: TNA3; var r: TNR3); begin NoteNA3(a, 10); NoteNR3(r, 11); end;\n"
      "ViaRef(ea[1], er[1]);\n"
      "Note(va[0] + ea[1][0] + o.a[0] + vr.a + er[1].a + o.r.a);\n"
      "function Loop(): integer; begin var guard: integer = 12345; var k: integer;\n"
      "  for k := 1 to 8 do begin NoteNA3(ea[1], k); NoteNR3(o.r, k); end; Note(guard); result := 8; end;\n"
      "Note(Loop());\n";
  std::vector<int64_t> expected = {321, 7, 321, 8, 321, 9, 654, 7, 654, 8, 654, 9, 321, 10, 654, 11, 15};
  for (int k = 1; k <= 8; ++k) expected.insert(expected.end(), {321, k, 654, k});
  expected.insert(expected.end(), {12345, 8});
  ASSERT_EQ(Run(src), "") << src;
  EXPECT_EQ(GNotes, expected) << src;
}

// Counting loops run from the first to the last value and end also where the bound is an end of
// the counter's type, counting up or down.
TEST_P(ScriptValues, CountingLoopsEndAtTheEndsOfTheirTypes) {
  struct TLoop {
    const char* Type;
    const char* From;
    const char* Direction;
    const char* To;
    int32_t Count;
  };
  const TLoop loops[] = {
      {"byte", "5", "downto", "0", 6},           {"byte", "250", "to", "255", 6},   {"byte", "0", "to", "9", 10},
      {"char", "-128", "to", "127", 256},        {"char", "-120", "downto", "-128", 9},
      {"word", "65530", "to", "65535", 6},       {"word", "3", "downto", "0", 4},
      {"smallint", "32760", "to", "32767", 8},   {"smallint", "-32760", "downto", "-32768", 9},
      {"longword", "3", "downto", "0", 4},       {"longword", "$FFFFFFFD", "to", "$FFFFFFFF", 3},
      {"integer", "-3", "to", "3", 7},           {"integer", "3", "downto", "0", 4},
      {"byte", "3", "to", "1", 0},
  };
  std::string src;
  std::vector<int64_t> expected;
  int id = 0;
  for (const TLoop& l : loops) {
    const std::string v = "i" + std::to_string(id++);
    src += "begin var " + v + ": " + l.Type + "; var n: integer = 0; for " + v + " := " + l.From + " " + l.Direction +
           " " + l.To + " do n := n + 1; Note(n); end;\n";
    expected.push_back(l.Count);
  }
  ASSERT_EQ(Run(src), "") << src;
  EXPECT_EQ(GNotes, expected) << src;
}

KVR_RUN_IN_BOTH_MODES(ScriptValues);

}  // namespace
}  // namespace kvr
