// State machines running real scripts through the compiler: lookups and their log line, switching
// from inside a state, instances sharing states with their own argument values, faults, the record
// manager's check, recompiles after option changes, machines or programs freed by the code that
// runs them, and a debugger finding the breakpoints of the state whose code runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRDebugger.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/runtime/XDMScript.h"
#include "support/KVRLogCapture.h"
#include "tests/script/logic/StateMachineFixture.h"

namespace kvr {
namespace {

using test::AddState;
using test::Transcript;

TEST(StateMachine, LookupByNameCachesAndLogsUnknownNames) {
  TXStateMachine m;
  m.SetFileName("units/knight.aix");
  AddState(m, "Idle", "");
  AddState(m, "Walk", "");
  AddState(m, "WALK", "");  // differs only in case: never found
  kvrtest::TLogCapture log;
  EXPECT_EQ(m.IndexOfState("walk"), 1);
  EXPECT_EQ(m.IndexOfState("WALK"), 1);  // the cached index answers first
  EXPECT_EQ(m.StateByName("idle"), m.GetState(0));
  EXPECT_EQ(m.IndexOfState(""), -1);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(m.IndexOfState("Run"), -1);
  EXPECT_EQ(m.StateByName("Fly"), nullptr);
  EXPECT_EQ(log.CountMessage("error (units/knight.aix): TXStateMachine.IndexOfState(Run)"), 1);
  EXPECT_EQ(log.CountMessage("error (units/knight.aix): TXStateMachine.StateByName(Fly)"), 1);
  EXPECT_EQ(log.Lines().size(), 2u);
  m.SwitchTo("Walk");
  EXPECT_EQ(m.CurrentStateIndex(), 1);
  kvrtest::TLogCapture quiet;
  m.SwitchTo("nowhere");
  EXPECT_EQ(m.CurrentState(), nullptr);
  EXPECT_EQ(m.CurrentStateIndex(), -1);
}

TEST(StateMachine, SwitchToInsideAStateActsAtTheNextStep) {
  TXStateMachine m;
  AddState(m, "a", "ConsoleWrite('a'); TestSwitchTo('b'); ConsoleWrite('A;');");
  AddState(m, "b", "ConsoleWrite('b;'); TestSwitchTo('a');");
  m.Progress();  // no current state: nothing
  EXPECT_EQ(Transcript(), "");
  m.SetFirstState();
  for (int i = 0; i < 3; ++i) m.Progress();
  EXPECT_EQ(Transcript(), "aA;b;aA;");
  EXPECT_EQ(m.GetCurrentStateName(), "b");
}

TEST(StateMachine, InstancesShareStatesAndKeepTheirOwnArgumentValues) {
  TXStateMachine library;
  library.SetFileName("lib.aix");
  AddState(library, "count", "args n: Integer; args total: Integer; n := n + 1; total := total + 10; "
                             "TestInt(n); ConsoleWrite('/'); TestInt(total); ConsoleWrite(';');");
  library.GetArguments();  // a library machine read from a map has its declarations
  TXStateMachine a, b;
  a.Assign(&library);
  b.Assign(&library);
  EXPECT_EQ(a.LibraryMachine(), &library);
  EXPECT_EQ(a.GetState(0), library.GetState(0));
  EXPECT_EQ(a.GetState(0)->Machine(), &library);
  a.ExecuteStateByName("count");
  a.ExecuteStateByName("count");
  b.ExecuteStateByName("count");
  a.ExecuteStateByName("count");
  EXPECT_EQ(Transcript(), "1/10;2/20;1/10;3/30;");
  // One declaration list, at the library machine; values per instance.
  ASSERT_NE(library.Arguments(), nullptr);
  EXPECT_EQ(library.Arguments()->Declarations().size(), 2u);
  EXPECT_TRUE(a.Arguments()->Declarations().empty());
  EXPECT_EQ(a.Arguments()->GetCount(), 2);
  EXPECT_EQ(test::GuestInt(a.Arguments()->GetArgData(0)), 3);
  EXPECT_EQ(test::GuestInt(b.Arguments()->GetArgData(0)), 1);
  EXPECT_EQ(library.Arguments()->GetValueCount(), 0);
  auto* state = static_cast<TXDWSState*>(a.GetState(0));
  EXPECT_EQ(state->ArgumentRefs(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(state->FindArgumentRef("TOTAL", 4), 1);
  EXPECT_EQ(state->FindArgumentRef("total", 8), -1);
  // An instance of an instance links to the library machine; its values start empty.
  TXStateMachine c;
  c.Assign(&a);
  EXPECT_EQ(c.LibraryMachine(), &library);
  EXPECT_EQ(c.Arguments()->GetValueCount(), 0);
  c.ExecuteStateByName("count");
  EXPECT_EQ(Transcript(), "1/10;");
  // Uncompiling an instance leaves the shared states compiled.
  c.UncompileStates();
  EXPECT_TRUE(state->Compiled);
  library.UncompileStates();
  EXPECT_FALSE(state->Compiled);
}

TEST(StateMachine, AFaultReachesTheCallerWithTheCurrentMachineRestored) {
  TXStateMachine outer, m;
  AddState(m, "bad", "var z: Integer; z := 0; ConsoleWrite('x'); TestInt(1 div z);");
  AddState(m, "good", "ConsoleWrite('ok');");
  TXDMScript& manager = *GetDMScript();
  {
    const TXDMScript::TXCurrentStateMachineScope scope(manager, &outer);
    EXPECT_ANY_THROW(m.ExecuteStateByName("bad"));
    EXPECT_EQ(manager.CurrentStateMachine(), &outer);
  }
  EXPECT_EQ(manager.CurrentStateMachine(), nullptr);
  EXPECT_EQ(static_cast<TXDWSState*>(m.GetState(0))->RunDepth(), 0);
  m.ExecuteStateByName("good");
  EXPECT_EQ(Transcript(), "xok");
}

TEST(StateMachine, NestedRunsSeeTheirOwnMachine) {
  TXStateMachine a, b;
  a.SetFileName("a");
  b.SetFileName("b");
  AddState(a, "run", "TestNoteMachine; TestRunOther('inner'); TestNoteMachine;");
  AddState(b, "inner", "TestNoteMachine;");
  test::SetOtherMachine(&b);
  a.ExecuteStateByName("run");
  test::SetOtherMachine(nullptr);
  EXPECT_EQ(Transcript(), "[a][b][a]");
}

bool RefuseLanServerStates(TXStateMachine& AMachine, int32_t AIndex) {
  const TXBaseState* s = AMachine.GetState(AIndex);
  return !s || !(s->Flags & TXStateFlags::LanServerRecord);
}

TEST(StateMachine, TheRecordManagersCheckGatesRunsButNotDirectOnes) {
  TXStateMachine m;
  AddState(m, "recorded", "ConsoleWrite('r;');")->Flags = TXStateFlags::LanServerRecord;
  AddState(m, "free", "ConsoleWrite('f;');")->Flags = TXStateFlags::LanClientExecute;
  const TXAllowStateExecution old = SetAllowStateExecution(&RefuseLanServerStates);
  kvrtest::TLogCapture log;
  m.ExecuteStateByName("recorded");
  m.ExecuteStateByIndex(0);
  m.SetFirstState();
  m.Progress();
  static_cast<TXDWSState*>(m.GetState(0))->ExecuteIfAllowed(m);
  EXPECT_EQ(Transcript(), "");
  EXPECT_TRUE(log.Lines().empty());
  m.ExecuteCurrentState();  // the editor's and players' run: no check
  static_cast<TXDWSState*>(m.GetState(0))->ExecuteOn(m);
  m.ExecuteStateByName("free");
  m.ExecuteStateByIndex(7);  // outside the states: nothing
  EXPECT_EQ(Transcript(), "r;r;f;");
  SetAllowStateExecution(old);
  m.ExecuteStateByName("recorded");
  EXPECT_EQ(Transcript(), "r;");
}

TEST(StateMachine, ChangingACompileOptionRecompilesOnTheNextRun) {
  TXStateMachine m;
  // Without range checks the read past the array reaches the next member; with them it reads 0.
  TXDWSState* s = AddState(m, "s", "type TR = record a: array [0..1] of integer; b: integer; end; var r: TR; var i: integer; "
                                   "r.b := 5; i := 2; TestInt(r.a[i]); ConsoleWrite(';');");
  EXPECT_EQ(s->GetCompileOptions(), 128u);
  m.ExecuteStateByName("s");
  const TDSProgram* first = s->Program();
  s->SetRangeChecking(true);
  EXPECT_FALSE(s->Compiled);
  EXPECT_EQ(s->Program(), first);  // kept until the next compile
  EXPECT_EQ(s->GetCompileOptions(), 0x10080u);
  m.ExecuteStateByName("s");
  s->SetRangeChecking(true);  // no change: stays compiled
  EXPECT_TRUE(s->Compiled);
  s->SetDebugCompile(true);
  EXPECT_EQ(s->GetCompileOptions(), 0x10040u);
  EXPECT_FALSE(s->Compiled);
  m.ExecuteStateByName("s");  // with the debugger hook at every statement
  EXPECT_TRUE(s->Compiled);
  EXPECT_FALSE(s->HasErrors);
  const std::string out = Transcript();
  EXPECT_EQ(out.substr(0, 4), "5;0;");
  EXPECT_EQ(out.substr(out.size() - 2), "0;");
}

TEST(StateMachine, CompileErrorsAreLoggedOnceAndNotRetried) {
  TXStateMachine m;
  TXDWSState* s = AddState(m, "broken", "ConsoleWrite(;");
  AddState(m, "blank", "   ");
  kvrtest::TLogCapture log;
  m.ExecuteStateByName("broken");
  m.ExecuteStateByName("broken");
  EXPECT_TRUE(s->Compiled);
  EXPECT_TRUE(s->HasErrors);
  EXPECT_EQ(log.CountMessage("Compile script error: broken"), 1);
  // The compiler's own message follows the state's name, once.
  int reasons = 0;
  for (const std::string& line : log.Lines()) reasons += line.find("Compile script error: broken: ") != std::string::npos;
  EXPECT_EQ(reasons, 1) << log.Text();
  m.ExecuteStateByName("blank");
  EXPECT_EQ(m.GetState(1)->Compiled, true);
  EXPECT_EQ(static_cast<TXDWSState*>(m.GetState(1))->Program(), nullptr);
  EXPECT_EQ(Transcript(), "");
}

// What a debugger sees at each statement: the state that owns the running program, and the
// statement's line when it is one of that state's breakpoints.
struct TBreakpointProbe : IDSDebugger {
  std::vector<std::string> Stops;
  void OnEnter(TDSWatcher&) override {}
  void OnLeave(TDSWatcher&) override {}
  void OnStatement(TDSWatcher& AWatcher) override {
    const TXDWSState* s = TXDWSState::OwnerOf(AWatcher.GetProgram());
    if (!s) Stops.push_back("no state");
    else if (s->IsBreakpoint(AWatcher.Line)) Stops.push_back(s->Name + " " + std::to_string(AWatcher.Line));
  }
};

TEST(StateMachine, ADebuggerFindsTheBreakpointsOfTheStateThatOwnsTheRunningCode) {
  TXStateMachine m;
  TXDWSState* a = AddState(m, "a", "function Twice(v: Integer): Integer;\nbegin\n  result := v * 2;\nend;\n"
                                   "TestInt(Twice(2));\nTestInt(3);");
  TXDWSState* b = AddState(m, "b", "TestInt(4);\nTestInt(5);");
  for (TXDWSState* s : {a, b}) s->SetDebugCompile(true);
  a->SetBreakpoint(2, true);  // inside the routine nested in the state's program
  a->SetBreakpoint(5, true);
  b->SetBreakpoint(0, true);
  TBreakpointProbe probe;
  SetDebugger(&probe);
  m.ExecuteStateByName("a");
  m.ExecuteStateByName("b");
  SetDebugger(nullptr);
  EXPECT_EQ(Transcript(), "4345");
  EXPECT_EQ(probe.Stops, (std::vector<std::string>{"a 2", "a 5", "b 0"}));
  EXPECT_EQ(TXDWSState::OwnerOf(b->Program()), b);
  EXPECT_EQ(TXDWSState::OwnerOf(nullptr), nullptr);

  // A program the state does not own outlives the state and stops naming it.
  TDSProgram* program = GetDMScript()->Compile("TestInt(6);", 128);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(TXDWSState::OwnerOf(program), nullptr);
  {
    TXStateMachine other;
    TXDWSState* taker = AddState(other, "taker", "");
    taker->SetProgram(program, false);
    EXPECT_EQ(TXDWSState::OwnerOf(program), taker);
  }
  EXPECT_EQ(program->OwnerState, nullptr);
  delete program;
}

TEST(StateMachine, BreakpointsAreASetOfLines) {
  TXDWSState s;
  for (int32_t line : {3, 7, 3, 9, 12}) s.SetBreakpoint(line, true);
  EXPECT_EQ(s.Breakpoints, (std::vector<int32_t>{3, 7, 9, 12}));
  s.SetBreakpoint(7, false);  // the last entry takes its place
  s.SetBreakpoint(5, false);  // not there: nothing changes
  EXPECT_EQ(s.Breakpoints, (std::vector<int32_t>{3, 12, 9}));
  EXPECT_TRUE(s.IsBreakpoint(12));
  EXPECT_FALSE(s.IsBreakpoint(7));
}

TEST(StateMachine, SharedStatesOutliveTheirLibraryMachine) {
  auto library = std::make_unique<TXStateMachine>();
  AddState(*library, "hello", "ConsoleWrite('hi;');");
  library->SwitchTo("hello");
  TXStateMachine instance;
  instance.Assign(library.get());
  EXPECT_EQ(instance.CurrentState(), library->GetState(0));
  TXBaseState* shared = instance.GetState(0);
  library.reset();
  EXPECT_EQ(instance.LibraryMachine(), nullptr);
  EXPECT_EQ(shared->Machine(), nullptr);
  EXPECT_EQ(shared->RefCount(), 1);
  instance.Progress();
  EXPECT_EQ(Transcript(), "hi;");
}

TEST(StateMachine, CodeMayUncompileOrFreeWhatRunsIt) {
  // The running state uncompiled by its own code: the program is freed once the run returns.
  TXStateMachine m;
  TXDWSState* s = AddState(m, "self", "TestUncompileCurrent; ConsoleWrite('still;');");
  m.SetFirstState();
  m.ExecuteCurrentState();
  EXPECT_EQ(s->Program(), nullptr);
  m.ExecuteCurrentState();  // compiled again
  EXPECT_EQ(Transcript(), "still;still;");
  // The machine reloaded by its running state: the old state object lives until the run returns.
  AddState(m, "reload", "TestReloadCurrentMachine; ConsoleWrite('reloaded;');");
  m.SwitchTo("reload");
  TXBaseState* old = m.CurrentState();
  m.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "reloaded;");
  EXPECT_NE(m.CurrentState(), old);
  EXPECT_EQ(m.GetCurrentStateName(), "reload");
  m.ExecuteCurrentState();  // the new state object, compiled from the same code
  EXPECT_EQ(Transcript(), "reloaded;");
  // A machine freed by its own state, run with a substitute owner: nothing of it is touched
  // afterwards and the outer machine is current again.
  TXStateMachine outer;
  auto* doomed = new TXStateMachine();
  AddState(*doomed, "die", "TestFreeCurrentMachine; ConsoleWrite('gone;');");
  TXScriptObject* owner = &outer;
  TXDMScript& manager = *GetDMScript();
  {
    const TXDMScript::TXCurrentStateMachineScope scope(manager, &outer);
    static_cast<TXDWSState*>(doomed->GetState(0))->ExecuteOnAs(*doomed, owner);
    EXPECT_EQ(manager.CurrentStateMachine(), &outer);
  }
  EXPECT_EQ(Transcript(), "gone;");
}

TEST(StateMachine, ParametersWithoutBlocksDoNotRun) {
  // A state that no machine owns cannot give its program's parameters blocks.
  auto* loose = new TXDWSState();
  TXStateRef hold(loose);
  loose->SetCodeText("args n: Integer; n := 99; ConsoleWrite('ran');");
  TXStateMachine m;
  loose->ExecuteOn(m);
  EXPECT_TRUE(loose->Compiled);
  EXPECT_NE(loose->Program(), nullptr);
  EXPECT_EQ(Transcript(), "");
}

TEST(StateMachine, EditingTheListKeepsTheCurrentState) {
  TXStateMachine m;
  for (const char* n : {"a", "b", "c"}) AddState(m, n, "");
  m.SwitchTo("c");
  m.ExchangeStates(0, 2);
  EXPECT_EQ(m.CurrentStateIndex(), 0);
  EXPECT_EQ(m.GetCurrentStateName(), "c");
  EXPECT_EQ(m.GetState(0)->Index, 2);  // Index fields are not renumbered
  m.RemoveState(m.GetState(1));  // "b"
  EXPECT_EQ(m.CurrentStateIndex(), 0);
  m.RemoveState(m.GetState(0));  // the current one
  EXPECT_EQ(m.CurrentState(), nullptr);
  EXPECT_EQ(m.CurrentStateIndex(), -1);
  EXPECT_EQ(m.GetStateCount(), 1);
  // A state of another machine is not accepted as current.
  TXStateMachine other;
  AddState(other, "x", "");
  m.SetCurrentState(other.GetState(0));
  EXPECT_EQ(m.CurrentState(), nullptr);
  m.SetCurrentState(m.GetState(0));
  EXPECT_EQ(m.GetCurrentStateName(), "a");
}

TEST(StateMachine, TypedVariables) {
  TXStateMachine m;
  m.SetIntValue("gold", -12);
  m.SetFloatValue("speed", 0.1f);
  m.SetBoolValue("alive", true);
  m.SetValue("word", "TRUE");
  m.SetValue("junk", "12abc");
  EXPECT_EQ(m.GetValue("gold"), "-12");
  EXPECT_EQ(m.GetValue("speed"), "0.1");
  EXPECT_EQ(m.GetFloatValue("speed"), 0.1f);
  EXPECT_EQ(m.GetValue("alive"), "1");
  EXPECT_TRUE(m.GetBoolValue("word"));
  EXPECT_EQ(m.GetIntValue("junk"), 0);
  EXPECT_EQ(m.GetFloatValue("junk"), 0.0f);
  EXPECT_EQ(m.GetIntValueInd(0), -12);
  EXPECT_EQ(m.GetIntValueInd(99), 0);
  m.SetIntValueInd(99, 5);  // nothing out of range
  m.SetVarsCount(7);
  EXPECT_EQ(m.GetVarsCount(), 7);
  EXPECT_EQ(m.GetKeyNameInd(6), "");
  m.SetVarsCount(2);
  EXPECT_EQ(m.GetKeyNameInd(1), "speed");
  m.SetVarsCount(-1);
  EXPECT_EQ(m.GetVarsCount(), 0);
}

}  // namespace
}  // namespace kvr
