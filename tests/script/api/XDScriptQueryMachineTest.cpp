// The query machine natives: the registration table against the declaration list, a script that
// builds and changes lists, queries and results (through the command-line runner and through the
// manager on the interpreter and on translated code), and the event natives inside running states.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "script/api/XDScriptQueryMachine.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/api/RecordingManager.h"
#include "script/runtime/XQueryMachine.h"
#include "tests/script/cpu/KVRTestModes.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::ReadLines;
using test::TRecordingManager;

TEST(ScriptQueryMachine, RegistersEveryDeclarationInOrder) {
  // The vectors are compared whole, so an added, dropped or moved declaration fails, as does a
  // changed spelling. The count of 210 is asserted first, since a truncated fixture would
  // otherwise only show up as a confusing mismatch.
  const std::vector<std::string> want = ReadLines(std::string(KVR_TEST_DIR) + "/fixtures/query_machine_declarations.txt");
  ASSERT_EQ(want.size(), 210u);
  TRecordingManager recorder;
  RegisterScriptQueryMachineUnit(recorder);  // again, after the constructor registered everything
  EXPECT_EQ(recorder.Declarations, want);
  // Each registered in the process's manager, with a routine that matches its text.
  TXDMScript* m = GetDMScript();
  for (const std::string& d : want) {
    // Cuts the routine's name out of the text by skipping the indent and the first word, then
    // stopping at the next space or parenthesis. For "  procedure Foo(a: Integer)" start is 2,
    // name is 12 and end is 15, which gives "Foo". If neither character follows, end is npos and
    // substr takes the rest.
    const size_t start = d.find_first_not_of(' ');
    const size_t name = d.find(' ', start) + 1;
    const size_t end = d.find_first_of(" (", name);
    EXPECT_NE(m->FindFunction(d.substr(name, end - name)), nullptr) << d;
  }
}

const std::string& ScriptBase() {
  static const std::string base = std::string(KVR_TEST_DIR) + "/scripts/querymachine";
  return base;
}

TEST(ScriptQueryMachine, ScriptThroughTheCommandLineRunner) {
  // Stderr is merged into the pipe, so a diagnostic from the runner also breaks the comparison and
  // shows in the failure text.
  const std::string command = std::string(KVR_BIN_DIR) + "/dsrun --check-strings " + ScriptBase() + ".pas 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // The pipe is read to its end before this call, which waits for the runner and returns a wait
  // status, not a plain exit code. That is why the next line unpacks it.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, test::ReadFileBytes(ScriptBase() + ".out"));
}

class ScriptQueryMachineModes : public test::TKVRModeTest {};

TEST_P(ScriptQueryMachineModes, ScriptThroughTheManager) {
  TXDMScript* m = GetDMScript();
  // The manager is shared by the whole process, so lists left by an earlier test would change the
  // output.
  m->FreeQueryMachine();
  ClearConsoleTranscript();
  ASSERT_TRUE(m->EvaluateFile(ScriptBase() + ".pas"));
  EXPECT_FALSE(m->HasErrors);
  // The console's CRLF line ends become LF so that both ways of running the script are held to the
  // same .out file.
  EXPECT_EQ(StringReplace(ConsoleTranscript(), "\r\n", "\n", rfReplaceAll), test::ReadFileBytes(ScriptBase() + ".out"));
  m->FreeQueryMachine();
}

// The query machine's state machine gets states that run compiled code.
void AddQueryStates(TXStateMachine& AMachine) {
  const auto add = [&](const char* AName, const char* ACode) {
    TXDWSState* s = AMachine.NewState();
    s->Name = AName;
    s->SetCodeText(ACode);
  };
  // Prints whether an event is running, its kind, and the ids of the handle read as a result and
  // as a query. A query handle yields only the query id, as in "True:qoeNone:q.0;".
  add("show", "ConsoleWrite(BoolToStr(QueryMachineIsExecutedEvent) + ':' + QueryMachineGetExecutedEvent + ':' + "
              "QueryMachineResultGetID(QueryMachineGetExecutedHandle) + QueryMachineQueryGetID(QueryMachineGetExecutedHandle) + ';');");
  // Runs "show" once for the first query and once with handle 0, giving
  // "<True:qoeClose:q.0;>False::;".
  add("nested", "ConsoleWrite('<'); QueryMachineQueryExecuteState(QueryMachineQueriesGetByIndex(QueryMachineGetQueriesHandle, 0), "
                "'show', 'QOECLOSE'); ConsoleWrite('>'); QueryMachineExecuteState('show', 0, 'qoeSelect');");
  add("battle", "ConsoleWrite('battle;');");
  // Destroys the query machine from inside one of its own states. The code after that must still
  // run, and it counts 0 queries.
  add("bye", "QueryMachineDestroy; ConsoleWrite(IntToStr(QueryMachineQueriesCount(QueryMachineGetQueriesHandle)) + ';');");
}

TEST_P(ScriptQueryMachineModes, EventNativesInsideRunningStates) {
  TXDMScript* m = GetDMScript();
  m->FreeQueryMachine();
  // The states are added after the free, so they belong to the machine that the script below will
  // use.
  AddQueryStates(static_cast<TXStateMachine&>(*m->GetQueryMachine()->StateMachine()));
  ClearConsoleTranscript();
  m->EvaluateCode(
      "var q, r: Integer;"
      "q := QueryMachineQueriesAdd(QueryMachineGetQueriesHandle);"
      "r := QueryMachineResultsAdd(QueryMachineQueryGetResults(q));"
      "QueryMachineExecuteState('show', r, 'qoeselect');"
      "QueryMachineExecuteState('show', 12345, 'qoeselect');"
      "QueryMachineExecuteState('show', q, 'no such kind');"
      "QueryMachineResultSetOnSelect(r, 'nested');"
      "QueryMachineResultDoSelectExecute(r);"
      "QueryMachineSetQuestOnAfterBattle('battle');"
      "QueryMachineExecuteQuestOnAfterBattle;"
      "QueryMachineExecuteQuestOnBeforeBattle;"
      "QueryMachineExecuteState('bye', q, 'qoeClose');"
      "ConsoleWrite(IntToStr(QueryMachineGetStateMachineHandle - QueryMachineGetStateMachineHandle));");
  EXPECT_FALSE(m->HasErrors);
  // In order: the result r, the unknown handle 12345, an unknown kind read as qoeNone, the nested
  // run, and the after-battle state. The before-battle call has no state set and prints nothing.
  // The last two zeros are the count from "bye" and the difference of two equal handles.
  EXPECT_EQ(ConsoleTranscript(),
            "True:qoeSelect:r.q.0.0;False::;True:qoeNone:q.0;<True:qoeClose:q.0;>False::;battle;0;0");
  EXPECT_NE(m->GetQueryMachine()->StateMachine(), nullptr);
  m->FreeQueryMachine();
}

KVR_RUN_IN_BOTH_MODES(ScriptQueryMachineModes);

}  // namespace
}  // namespace kvr
