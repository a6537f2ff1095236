// Compiles script texts with the driver and runs them on the execution layer. Scripts report
// values through the test natives Note (integers) and Check (a condition with a label).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/dsCompiler.h"
#include "script/compiler/dsManager.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRDebugger.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRScriptBinding.h"

namespace kvr {
namespace {

std::vector<int32_t> GNotes;
std::vector<std::string> GFailures;

void Note(int32_t v) { GNotes.push_back(v); }
void Check(bool ok, std::string what) {
  if (!ok) GFailures.push_back(what);
}

class Script : public ::testing::Test {
protected:
  void SetUp() override {
    GNotes.clear();
    GFailures.clear();
    RegisterNative<&Note>(Manager, "procedure Note(v: Integer)");
    RegisterNative<&Check>(Manager, "procedure Check(ok: Boolean; what: String)");
  }
  // Compiles and runs; the errors of the compile, empty on success.
  std::string Run(const std::string& source, uint32_t flags = 0x80) {
    std::unique_ptr<TDSProgram> p(Manager.Compile(source, flags));
    if (!p) return Manager.Errors.empty() ? "nil" : Manager.Errors[0];
    if (Manager.HasErrors) return Manager.Errors[0];
    RunProgram(*p);
    return {};
  }
  std::string CompileError(const std::string& source, uint32_t flags = 0x80) {
    std::unique_ptr<TDSProgram> p(Manager.Compile(source, flags));
    return Manager.Errors.empty() ? std::string() : Manager.Errors[0];
  }
  TDSManager Manager;
};

// Each expression once with literal operands (folded at compile time) and once through
// variables (computed at run time); both give the value worked out by hand.
struct IntCase {
  const char* Left;
  const char* Op;
  const char* Right;
  int32_t Expected;
};

TEST_F(Script, IntegerOperatorsFoldAndComputeAlike) {
  const IntCase cases[] = {
      {"7", "div", "2", 3},    {"-7", "div", "2", -3},  {"7", "mod", "-2", 1},   {"-7", "mod", "3", -1},
      {"6", "and", "3", 2},    {"6", "or", "1", 7},     {"6", "xor", "3", 5},    {"1", "shl", "4", 16},
      {"-1", "shr", "28", 15}, {"3", "*", "4", 12},     {"2", "-", "9", -7},     {"100000", "*", "100000", 1410065408},
      {"5", "*", "0", 0},      {"0", "div", "5", 0},    {"9", "-", "0", 9},
  };
  std::string src;
  for (const IntCase& c : cases) {
    src += std::string("Note(") + c.Left + " " + c.Op + " " + c.Right + ");\n";
    src += std::string("begin var a: integer = ") + c.Left + "; var b: integer = " + c.Right + "; Note(a " + c.Op +
           " b); end;\n";
  }
  ASSERT_EQ(Run(src), "");
  ASSERT_EQ(GNotes.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(GNotes[2 * i], cases[i].Expected) << cases[i].Left << " " << cases[i].Op << " " << cases[i].Right;
    EXPECT_EQ(GNotes[2 * i + 1], cases[i].Expected) << "computed " << cases[i].Left << " " << cases[i].Op;
  }
}

TEST_F(Script, PrecedenceConditionsAndShortCircuit) {
  const std::string src = R"(
    var calls: integer = 0;
    function f(v: boolean): boolean;
    begin
      calls := calls + 1;
      result := v;
    end;
    Note(1 + 2 * 3);
    Note((1 + 2) * 3);
    var a: integer = 1;
    var b: integer = 2;
    var x: boolean;
    x := a < b;
    Check(x, 'comparison stored');
    x := (a > b) and f(true);
    Check(not x, 'and result');
    Note(calls);
    x := (a < b) or f(true);
    Note(calls);
    x := x xor f(false);
    Note(calls);
    Check(x, 'xor result');
    Check(not (a = b) = true, 'not binds tight');
    var r: float = a / b;
    Check(r = 0.5, 'float division');
  )";
  ASSERT_EQ(Run(src), "");
  EXPECT_TRUE(GFailures.empty()) << GFailures[0];
  EXPECT_EQ(GNotes, (std::vector<int32_t>{7, 9, 0, 0, 1}));
}

TEST_F(Script, TopLevelBlocksRunInOrderAndEmptySourceCompiles) {
  EXPECT_EQ(Run(""), "");
  EXPECT_EQ(Run("begin Note(1); end; begin Note(2); end;"), "");
  EXPECT_EQ(Run("Note(3)"), "");
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 2, 3}));
}

// Strings made by the scripts are all released again: the live counter ends where it began.
TEST_F(Script, ManagedValuesAreReleasedOnEveryPath) {
  const char* sources[] = {
      // loop body locals, break and continue, exit from nested scopes
      R"(var i: integer;
         for i := 1 to 5 do begin
           var s: string = 'a';
           s := s + 'b';
           if i = 2 then continue;
           if i = 4 then break;
         end;
         function g(n: integer): string;
         begin
           var t: string = 'x';
           begin var u: string = t + t; if n > 0 then exit; end;
           result := t;
         end;
         Check(g(1) = '', 'exit leaves result');
         Check(g(0) = 'x', 'normal result');)",
      // conditional jumps out of scopes: the comparison's temporaries
      R"(var s: string = 'k';
         var n: integer = 0;
         while s + 'z' <> 'kkkz' do begin s := s + 'k'; n := n + 1; end;
         Check(n = 2, 'while on string condition');)",
      // a by-value string parameter assigned inside the function
      R"(procedure p(s: string);
         begin
           s := 'changed';
           s := s + '!';
         end;
         var v: string = 'keep';
         v := v + '1';
         p(v);
         p(v);
         Check(v = 'keep1', 'caller string intact');)",
      // a record with a string field as result: zeroed before the call, finalised after
      R"(type R = record s: string; n: integer; end;
         function mk(x: string): R;
         begin
           result.s := x + x;
           result.n := 1;
         end;
         var i: integer;
         for i := 1 to 3 do Check(mk('ab').s = 'abab', 'record result');)",
      // arrays of records holding strings
      R"(type R = record s: string; end;
         var a: array [1..3] of R;
         var b: array [1..3] of R;
         a[1].s := 'one'; a[2].s := a[1].s + 'two'; a[3].s := 'x';
         b := a;
         b[2].s := 'other';
         Check(a[2].s = 'onetwo', 'array of records copy');)",
  };
  for (const char* src : sources) {
    GFailures.clear();
    const int64_t before = GuestStrings::LiveCount();
    EXPECT_EQ(Run(src), "") << src;
    EXPECT_TRUE(GFailures.empty()) << (GFailures.empty() ? "" : GFailures[0]) << "\n" << src;
    EXPECT_EQ(GuestStrings::LiveCount(), before) << src;
  }
}

TEST_F(Script, RangeChecksUseAZeroedScratchElement) {
  const std::string src = R"(
    var a: array [1..10] of integer;
    var s: array [0..1] of string;
    var i: integer = 11;
    a[10] := 4;
    a[i] := 99;
    Note(a[i]);
    Note(a[10]);
    i := 2;
    s[i] := 'lost';
    Check(s[i] = '', 'string scratch empty');
    Check((s[0] = '') and (s[1] = ''), 'neighbours untouched');
  )";
  const int64_t before = GuestStrings::LiveCount();
  ASSERT_EQ(Run(src, 0x10080), "");
  EXPECT_TRUE(GFailures.empty()) << GFailures[0];
  EXPECT_EQ(GNotes, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(GuestStrings::LiveCount(), before);
}

TEST_F(Script, GlobalsOutliveTheirCompile) {
  ASSERT_EQ(Run("global g: integer; g := g + 5;"), "");
  ASSERT_EQ(Run("global g: integer; g := g + 5;"), "");
  ASSERT_EQ(Run("Note(g);"), "");
  EXPECT_EQ(GNotes, (std::vector<int32_t>{10}));
}

// A global's type lives with the global in the manager: the array shape one compile makes is
// there after that program is freed, and later compiles use the global through it.
TEST_F(Script, GlobalTypesLiveInTheManager) {
  {
    std::unique_ptr<TDSProgram> p(Manager.Compile("global gflags: array [0..1] of boolean; gflags[1] := true;", 0x80));
    ASSERT_TRUE(p && !Manager.HasErrors) << (Manager.Errors.empty() ? "" : Manager.Errors[0]);
    TDSVariable* g = Manager.FindVariable("gflags");
    ASSERT_TRUE(g && g->DataType);
    EXPECT_EQ(g->DataType->Owner(), &Manager);
    RunProgram(*p);
  }
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(Run("var i: integer; for i := 0 to 1 do if gflags[i] then Note(i);"), "");
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 1}));
  // The compiling program's own types and constants are not the manager's.
  EXPECT_EQ(CompileError("type TLocal = record a: integer; end; global gl: TLocal;"),
            "Syntax error: Line: 0, Column: 49: Invalid type");
  EXPECT_EQ(CompileError("const n = 3; global ga: array [0..n] of integer;"),
            "Syntax error: Line: 0, Column: 32: Invalid type");
}

// Source nested past the parser's limit is refused with a message instead of exhausting the
// stack; nesting well inside it compiles and runs.
TEST_F(Script, DeepNestingIsRefusedWithAMessage) {
  // n copies of the text, each "#" replaced by the copy's number.
  auto times = [](const std::string& text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string t = text;
      if (const size_t at = t.find('#'); at != std::string::npos) t.replace(at, 1, std::to_string(i));
      s += t;
    }
    return s;
  };
  const std::string refused[] = {
      times("begin ", 20000) + times("end; ", 20000),
      "Note(" + times("-", 20000) + "1);",
      "Note(" + times("not ", 20000) + "1);",
      "Note(" + times("(", 5000) + "1" + times(")", 5000) + ");",
      "var x: integer = 1; " + times("if x > 0 then ", 20000) + "Note(1);",
      "var x: integer = 1; " + times("while x > 0 do ", 20000) + "x := 0;",
      times("type T# = record ", 20000),
      times("procedure p#; begin ", 20000),
  };
  for (const std::string& src : refused) {
    const std::string e = CompileError(src);
    EXPECT_TRUE(e.starts_with("Syntax error: Line: 0, Column: ") && e.ends_with(": Nesting too deep"))
        << e << "\n" << src.substr(0, 60);
  }
  ASSERT_EQ(Run(times("begin ", 400) + "Note(1);" + times("end; ", 400)), "");
  ASSERT_EQ(Run("Note(" + times("- ", 400) + "2);"), "");
  ASSERT_EQ(Run("Note(" + times("(", 200) + "3" + times(")", 200) + ");"), "");
  ASSERT_EQ(Run("var x: integer = 1; " + times("if x > 0 then ", 400) + "Note(4);"), "");
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Script, StaticProgramVariablesKeepTheirStorage) {
  std::unique_ptr<TDSProgram> p(Manager.Compile("var n: integer; n := n + 1; Note(n);", 0x180));
  ASSERT_TRUE(p && !Manager.HasErrors);
  RunProgram(*p);
  RunProgram(*p);
  // Another compile's frame does not reach that storage.
  ASSERT_EQ(Run("var m: integer = 40; Note(m);"), "");
  RunProgram(*p);
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 2, 40, 3}));
}

// A program runs through its own Run as often as the host asks; once its code is released it
// has no address and Run does nothing.
TEST_F(Script, ProgramRunCallsItsEntryOnlyWhileLinked) {
  std::unique_ptr<TDSProgram> p(Manager.Compile("var n: integer; n := n + 1; Note(n);", 0x180));
  ASSERT_TRUE(p && !Manager.HasErrors);
  p->Run();
  p->Run();
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 2}));
  p->ResetCode();
  ASSERT_EQ(p->GetAddress(), 0);
  p->Run();
  EXPECT_EQ(GNotes, (std::vector<int32_t>{1, 2}));
}

// Columns follow the tokenizer: on the first line they count from 0, on later lines from 1 (the
// line feed is column 0). Messages name the most recently consumed token.
struct ErrorCase {
  const char* Source;
  const char* Message;
};

// Temporaries of all blocks of a program.
int BlockTemporaries(TDSProgramBlock* b) {
  int n = 0;
  for (int32_t i = 0; b && i < b->GetVariableCount(); ++i)
    if (b->GetVariable(i)->Name().empty() || (b->GetVariable(i)->Flags & sfGenerated)) ++n;
  for (int32_t i = 0; b && i < b->SubBlockCount(); ++i) n += BlockTemporaries(b->SubBlock(i));
  return n;
}

// `v := v + e1 + ...` appends to v itself (no temporary copy) only where no operand after e1 can
// observe or change v; every form gives the result of the plain copy-append-store (which
// evaluates e1 before it reads v).
TEST_F(Script, AppendsInPlaceOnlyWhereNothingElseSeesTheVariable) {
  const char* results[] = {
      "var s: string; var i: integer; for i := 1 to 5 do s := s + 'x'; Check(s = 'xxxxx', 'loop');",
      "var s, t: string; s := 'ab'; t := s; s := s + 'c' + 'd'; Check((s = 'abcd') and (t = 'ab'), 'shared');",
      "var s: string = 'x'; s := s + 'a' + s; Check(s = 'xax', 'read later');",
      "var s: string = 'x'; s := s + s; Check(s = 'xx', 'self');",
      "var s: string = 'x'; s := s + (s := 'q'); Check(s = 'qq', 'assigned in the first operand');",
      "var s: string = 'x'; s := s + 'a'; s := s + 'b' + 'c'; Check(s = 'xabc', 'twice');",
      // a script function reads the global
      "global gs: string; function rd(n: integer): string; begin result := gs; end; gs := 'q'; gs := gs + 'r' + rd(0); "
      "Check(gs = 'qrq', 'function reads');",
      // a script function changes it: before v is read as the first operand, after as a later one
      "global gw: string; function wr(n: integer): string; begin gw := 'z'; result := 'w'; end; gw := 'q'; "
      "gw := gw + wr(0); Check(gw = 'zw', 'function writes first'); gw := 'q'; gw := gw + 'a' + wr(0); "
      "Check(gw = 'qaw', 'function writes later');",
      // a nested function reads the enclosing local
      "function outer(n: integer): string; begin var s: string = 'a'; "
      "function peek(k: integer): string; begin result := s; end; s := s + 'b' + peek(0); result := s; end; "
      "Check(outer(0) = 'aba', 'nested reads');",
      "procedure ap(var v: string); begin v := v + 'x'; end; var s: string = 'a'; ap(s); ap(s); Check(s = 'axx', 'var');",
      "global gz: string; gz := gz + 'a'; gz := gz + 'b'; Check(gz = 'ab', 'global');",
  };
  for (const char* src : results) {
    GFailures.clear();
    const int64_t before = GuestStrings::LiveCount();
    EXPECT_EQ(Run(src), "") << src;
    EXPECT_TRUE(GFailures.empty()) << (GFailures.empty() ? "" : GFailures[0]) << "\n" << src;
    if (!std::string(src).starts_with("global")) {
      EXPECT_EQ(GuestStrings::LiveCount(), before) << src;
    }
  }
  struct Form {
    const char* Source;
    bool InPlace;
  };
  const Form forms[] = {
      {"var s: string; s := s + 'x';", true},
      {"var s, t: string; s := s + t + 'x' + t;", true},
      {"global gq: string; gq := gq + 'a';", true},
      {"var s: string; s := s + 'a' + s;", false},
      {"var s: string; s := s + s;", true},
      {"var s: string; s := 'a' + s;", false},
      {"var s: string; s := (s + 'a');", false},
      {"global gt: string; function rt(n: integer): string; begin result := gt; end; gt := gt + 'a' + rt(0);", false},
  };
  for (const Form& f : forms) {
    std::unique_ptr<TDSProgram> p(Manager.Compile(f.Source, 0x80));
    ASSERT_TRUE(p) << f.Source;
    if (Manager.HasErrors) {
      ADD_FAILURE() << f.Source << ": " << Manager.Errors[0];
      continue;
    }
    EXPECT_EQ(BlockTemporaries(p->RootBlock()) == 0, f.InPlace) << f.Source;
  }
}

TEST_F(Script, PointerCastsSizeofAndPointerof) {
  const char* sources[] = {
      // a record variable stored into a pointer stores its address; a cast views that memory
      R"(type T = record a: integer; b: integer; end;
         var r: T; var p: pointer;
         r.a := 1; r.b := 2;
         p := r;
         T(p).b := 7;
         Check(r.b = 7, 'write through cast');
         Check(T(p).a + T(p).b = 8, 'read through cast');
         Check(sizeof(T) = 8, 'sizeof type');
         Check(sizeof(r) = 8, 'sizeof variable');
         Check(sizeof(integer) = 4, 'sizeof builtin');
         Check(pointerof(r) = pointerof(T), 'a data operand gives its type');
         Check(pointerof(T) <> 0, 'type handle');
         Check(pointerof(T) <> pointerof(integer), 'handles differ');)",
      // a pointer inside a record reaches another record
      R"(type N = record v: integer; next: pointer; end;
         var a, b: N;
         a.v := 1; b.v := 2; a.next := b;
         N(a.next).v := N(a.next).v + 40;
         Check(b.v = 42, 'pointer field');)",
  };
  for (const char* src : sources) {
    GFailures.clear();
    EXPECT_EQ(Run(src), "") << src;
    EXPECT_TRUE(GFailures.empty()) << (GFailures.empty() ? "" : GFailures[0]) << "\n" << src;
  }
  // pointerof of a native is its registered entry address.
  ASSERT_EQ(Run("Note(pointerof(Note));"), "");
  ASSERT_EQ(GNotes.size(), 1u);
  EXPECT_EQ(uint32_t(GNotes[0]), uint32_t(Manager.FindFunction("Note")->Address));
  EXPECT_NE(GNotes[0], 0);
  const ErrorCase errors[] = {
      {"type T = record a: integer; end; var i: integer; T(i).a := 1;", "Syntax error: Line: 0, Column: 51: Invalid type"},
      {"type T = record a: integer; end; var p: pointer; T(p.a := 1;", "Syntax error: Line: 0, Column: 51: ']' expected"},
      {"Note(pointerof(nosuch));", "Syntax error: Line: 0, Column: 15: Unknown Name"},
      {"Note(sizeof(nosuch));", "Syntax error: Line: 0, Column: 12: Unknown Name"},
  };
  for (const ErrorCase& c : errors) EXPECT_EQ(CompileError(c.Source), c.Message) << c.Source;
}

TEST_F(Script, ArgsDeclareReferenceParametersOfTheProgram) {
  std::unique_ptr<TDSProgram> p(Manager.Compile("args a, b: integer = 3; a := a * 10 + b; b := 0;", 0x80));
  ASSERT_TRUE(p && !Manager.HasErrors) << (Manager.Errors.empty() ? "" : Manager.Errors[0]);
  ASSERT_EQ(p->GetParamCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(p->GetParam(i)->Flags & sfByReference);
    EXPECT_TRUE(p->GetParam(i)->Flags & sfParameter);
  }
  EXPECT_EQ(p->GetParam(0)->Name(), "a");
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  const TGuestAddr cells = mem.Alloc(8);
  mem.Write<int32_t>(cells, 4);
  mem.Write<int32_t>(cells + 4, 2);
  TKVRCpu::ForThisThread().Call(uint32_t(p->Address), {cells, cells + 4});
  EXPECT_EQ(mem.Read<int32_t>(cells), 42);
  EXPECT_EQ(mem.Read<int32_t>(cells + 4), 0);
  mem.Free(cells);
  ASSERT_EQ(Run("global shared: integer;"), "");
  const ErrorCase errors[] = {
      {"args shared: integer;", "Syntax error: Line: 0, Column: 5: Invalid argument"},
      {"args a;", "Syntax error: Line: 0, Column: 5: Invalid type"},
      {"args a: nosuch;", "Syntax error: Line: 0, Column: 8: Invalid type"},
      {"var v: integer; args a: integer = v;", "Syntax error: Line: 0, Column: 32: Invalid expression"},
      {"args a: integer = 'text';", "Syntax error: Line: 0, Column: 18: Invalid type"},
      {"args a: integer; args a: integer;", "Syntax error: Line: 0, Column: 25: Invalid argument"},
  };
  for (const ErrorCase& c : errors) EXPECT_EQ(CompileError(c.Source), c.Message) << c.Source;
}

TEST_F(Script, NestedTypesAndRedeclaredTypes) {
  GFailures.clear();
  EXPECT_EQ(Run(R"(type Outer = record
                     type Inner = record v: integer; w: integer; end;
                     i: Inner;
                     n: integer;
                   end;
                   var o: Outer;
                   o.i.v := 5; o.i.w := 30; o.n := 7;
                   Check(o.i.v + o.i.w + o.n = 42, 'nested fields');
                   Check(sizeof(Outer) = 12, 'nested size');)"),
            "");
  EXPECT_TRUE(GFailures.empty()) << (GFailures.empty() ? "" : GFailures[0]);
  const char* twice =
      "type T = record a: integer; function get: integer; begin result := a; end; end;\n"
      "var y: T; y.a := 5; Note(y.get);\n"
      "type T = record a: integer; function get: integer; begin result := a + 100; end; end;\n"
      "var x: T; x.a := 1; Note(x.get); Note(sizeof(T));";
  EXPECT_EQ(CompileError(twice), "Syntax error: Line: 2, Column: 8: Name redeclaration");
  // Allowed: the type is reused, its field stays and the method is replaced; the call compiled
  // before the second declaration still reaches the first method.
  Manager.AllowRedeclaration = true;
  GNotes.clear();
  EXPECT_EQ(Run(twice), "");
  EXPECT_EQ(GNotes, (std::vector<int32_t>{5, 101, 4}));
  // A reused type keeps its layout (values of it may be kept): a new field is refused.
  EXPECT_EQ(CompileError("type V = record a: integer; end; type V = record a: integer; b: integer; end;"),
            "Syntax error: Line: 0, Column: 71: Unknown error category");
  Manager.AllowRedeclaration = false;
  EXPECT_EQ(CompileError("type T = record a: integer; end; type U = record a: integer; a: integer; end;"),
            "Syntax error: Line: 0, Column: 71: Name redeclaration");
}

// Records every hook call with its position and, at statements, the value of x where the
// watcher can see it.
struct THookRecorder : IDSDebugger {
  std::vector<std::string> Calls;
  void OnEnter(TDSWatcher& w) override { Calls.push_back("enter " + Where(w)); }
  void OnStatement(TDSWatcher& w) override {
    TDSBaseObject* sym = nullptr;
    TDSValue v;
    std::string text = Where(w) + " " + std::to_string(w.Line) + ":" + std::to_string(w.Column);
    for (const char* name : {"x", "a"})
      if (w.GetValue(name, sym, v)) text += std::string(" ") + name + "=" + DSValueToText(v);
    Calls.push_back(text);
  }
  void OnLeave(TDSWatcher& w) override { Calls.push_back("leave " + Where(w)); }
  static std::string Where(const TDSWatcher& w) {
    TDSProgram* p = w.GetProgram();
    return p ? (p->ParentProgram ? p->Name() : std::string("main")) : std::string("?");
  }
};

TEST_F(Script, GeneratedCodeCallsTheDebuggerHooks) {
  const char* source =
      "var x: integer = 1;\n"
      "function f(a: integer): integer;\n"
      "begin\n"
      "  if a > 0 then exit;\n"
      "  result := a;\n"
      "end;\n"
      "#debug;\n"
      "x := f(1) + f(0);\n";
  THookRecorder rec;
  SetDebugger(&rec);
  EXPECT_EQ(Run(source, 0x40), "");
  SetDebugger(nullptr);
  const std::vector<std::string> expected = {
      // x is visible in f through the frame link; exit leaves through its own hook
      "enter main", "main 0:0",        "main 7:1 x=1",  "enter f",   "f 3:3 x=1 a=1", "f 3:17 x=1 a=1",
      "leave f",    "enter f",         "f 3:3 x=1 a=0", "f 4:3 x=1 a=0", "leave f",   "leave main",
  };
  EXPECT_EQ(rec.Calls, expected);
  // Without the hook flag the code calls nothing.
  rec.Calls.clear();
  SetDebugger(&rec);
  EXPECT_EQ(Run(source), "");
  SetDebugger(nullptr);
  EXPECT_TRUE(rec.Calls.empty());
}

TEST_F(Script, ErrorMessagesCarryLineAndColumn) {
  const ErrorCase cases[] = {
      {"var a: integer;\nvar b: integer;\nvar c: integer;\nzz := 1;", "Syntax error: Line: 3, Column: 1: Unknown Name"},
      {"Note(1) Note(2)", "Syntax error: Line: 0, Column: 6: ';' expected"},
      {"begin Note(1); end.", "Syntax error: Line: 0, Column: 15: ';' expected"},
      {"var x: integer; x := x div 0;", "Syntax error: Line: 0, Column: 27: Zero devision"},
      {"var x: integer; x := 1; x < 2;", "Syntax error: Line: 0, Column: 28: Invalid expression"},
      {"var i: integer; while [l] i < 1 do while [l] i < 2 do i := 1;",
       "Syntax error: Line: 0, Column: 51: Loop name redefinition"},
      {"var i: integer; while i < 1 do break(nosuch);", "Syntax error: Line: 0, Column: 43: Unknown loop name"},
      {"Check(true);", "Syntax error: Line: 0, Column: 10: Not enough arguments"},
      {"Note(1, 2);", "Syntax error: Line: 0, Column: 6: Can't pass function argument"},
      {"var s: string; Note(s);", "Syntax error: Line: 0, Column: 20: Invalid type"},
      {"var a: integer; var a: integer;", "Syntax error: Line: 0, Column: 23: Can't create variable a"},
      {"type T = packed(3) record x: integer; end;", "Syntax error: Line: 0, Column: 16: Invalid packe size"},
      {"type T = packed() record x: integer; end;", "Syntax error: Line: 0, Column: 15: Align size expected"},
      {"if true then Note(1); else Note(2);", "Syntax error: Line: 0, Column: 22: Compilation error"},
      {"var x: integer; repeat x := x + 1 until x > 5;", "Syntax error: Line: 0, Column: 32: ';' expected"},
      {"var f: float; for f := 1 to 2 do ;", "Syntax error: Line: 0, Column: 14: Integer type expected"},
      {"const c = 1; const c = 2;", "Syntax error: Line: 0, Column: 23: Name redeclaration"},
      {"var s: string; var i: integer; i := (s and s);", "Syntax error: Line: 0, Column: 37: ')' expected"},
      {"var b: boolean; b := b and 3;", "Syntax error: Line: 0, Column: 27: Boolean type expected"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(CompileError(c.Source), c.Message) << c.Source;
}

TEST_F(Script, ComparisonsWithoutOperatorsFailWithoutMessageOfTheirOwn) {
  // Arrays and records have no comparison: the compile reports only the general message.
  const std::string msg = CompileError("var a, b: array [1..2] of integer; if a = b then Note(1);");
  EXPECT_NE(msg.find("Compilation error"), std::string::npos) << msg;
  const std::string rec = CompileError("type R = record x: integer; end; var a, b: R; if a < b then Note(1);");
  EXPECT_NE(rec.find("Compilation error"), std::string::npos) << rec;
}

TEST_F(Script, HeaderGivesTheProgramItsSignature) {
  std::unique_ptr<TDSProgram> p(Manager.Compile("result := a * 2;", 0x80, "function Twice(a: Integer): Integer"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(Manager.HasErrors) << (Manager.Errors.empty() ? "" : Manager.Errors[0]);
  EXPECT_EQ(TKVRCpu::ForThisThread().Call(uint32_t(p->Address), {21}), 42u);
  std::unique_ptr<TDSProgram> bad(Manager.Compile("", 0x80, "function Get"));
  EXPECT_EQ(bad, nullptr);
  ASSERT_FALSE(Manager.Errors.empty());
  EXPECT_EQ(Manager.Errors[0], "Syntax error: Line: 0, Column: 9: Unknown Token");
  std::unique_ptr<TDSProgram> run(Manager.Compile("Note(5);", 0x80, "procedure Run"));
  ASSERT_TRUE(run);
  EXPECT_TRUE(Manager.Errors.empty());
}

}  // namespace
}  // namespace kvr
