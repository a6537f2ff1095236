#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

std::mutex GNotesLock;
std::vector<int32_t> GNotes;
void Note(int32_t v) {
  std::lock_guard<std::mutex> g(GNotesLock);
  GNotes.push_back(v);
}
// 1 game object, 2 group, 3 player, 0 no owner: what the running code's owner is.
void NoteOwner() {
  TXDMScript* m = GetDMScript();
  Note(m->IsMyGameObject() ? 1 : m->IsMyGroup() ? 2 : m->IsMyPlayer() ? 3 : 0);
}
std::vector<int32_t> TakeNotes() {
  std::lock_guard<std::mutex> g(GNotesLock);
  return std::exchange(GNotes, {});
}

TXDMScript* Manager() {
  static bool once = [] {
    FreeDMScript();
    GetDMScript()->Register<&Note>("procedure Note(v: Integer)");
    GetDMScript()->Register<&NoteOwner>("procedure NoteOwner");
    return true;
  }();
  (void)once;
  return GetDMScript();
}

TEST(RunningScripts, EvaluateCodeRunsAndLetsFaultsThrough) {
  TXDMScript* m = Manager();
  TakeNotes();
  m->EvaluateCode("Note(1); Note(2);");
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{1, 2}));
  EXPECT_ANY_THROW(m->EvaluateCode("var z: integer; z := 0; Note(5); Note(10 div z);"));
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{5}));
  m->EvaluateCode("Note(3);");  // the manager and the thread's CPU are usable after the fault
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{3}));
  m->EvaluateCode("Note(;");  // does not compile: runs nothing, errors kept
  EXPECT_TRUE(m->HasErrors);
  EXPECT_TRUE(TakeNotes().empty());
}

TEST(RunningScripts, EvaluateFileTellsWhetherTextWasFound) {
  TXDMScript* m = Manager();
  test::TempDir dir;
  struct Row {
    const char* Name;
    const char* Text;  // nil: no file
    bool Result;
    std::vector<int32_t> Notes;
  };
  const Row rows[] = {{"missing.pas", nullptr, false, {}},
                      {"empty.pas", "", false, {}},
                      {"broken.pas", "Note(", true, {}},
                      {"good.pas", "Note(4);", true, {4}}};
  TakeNotes();
  for (const Row& r : rows) {
    const std::string path = (dir.Path() / r.Name).string();
    if (r.Text) dir.Write(r.Name, r.Text);
    EXPECT_EQ(m->EvaluateFile(path), r.Result) << r.Name;
    EXPECT_EQ(TakeNotes(), r.Notes) << r.Name;
  }
}

TEST(RunningScripts, ObjectContextIsRestoredAfterTheRun) {
  TXDMScript* m = Manager();
  test::TTestPlayer player("p");
  TXStateMachine machine;
  machine.SetOwner(&player);
  m->SetCurrentStateMachine(&machine);
  test::TTestObject<TXScriptGameObject> obj;
  std::unique_ptr<TDSProgram> p(m->CompileCode("NoteOwner;"));
  ASSERT_FALSE(m->HasErrors);
  TakeNotes();
  m->RunInObjectContext(p.get(), &obj);
  m->RunInObjectContext(nullptr, &obj);  // nothing happens
  EXPECT_EQ(m->CurrentStateMachine(), &machine);
  RunProgram(*p);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{1, 3}));
  std::unique_ptr<TDSProgram> bad(m->CompileCode("var z: integer; z := 0; Note(1 div z);"));
  EXPECT_ANY_THROW(m->RunInObjectContext(bad.get(), &obj));
  EXPECT_EQ(m->CurrentStateMachine(), &machine);
  m->SetCurrentStateMachine(nullptr);
}

// Property code of an object run from a state: the state's machine is the owner before and after.
std::unique_ptr<TDSProgram> GPropertyCode;
TXScriptGameObject* GPropertyObject = nullptr;
void RunProperty() { GetDMScript()->RunInObjectContext(GPropertyCode.get(), GPropertyObject); }
void EnsureRunProperty(TXDMScript* AManager) {
  static bool registered = (AManager->Register<&RunProperty>("procedure RunProperty"), true);
  (void)registered;
}

TEST(RunningScripts, StateRunsWithItsMachineAsTheOwner) {
  TXDMScript* m = Manager();
  EnsureRunProperty(m);
  test::TTestPlayer player("p");
  TXStateMachine machine;
  machine.SetOwner(&player);
  TXDWSState* state = machine.NewState();
  state->SetProgram(m->CompileCode("NoteOwner; RunProperty; NoteOwner;"));
  ASSERT_FALSE(m->HasErrors) << m->Errors[0];
  test::TTestObject<TXScriptGameObject> obj;
  GPropertyObject = &obj;
  GPropertyCode.reset(m->CompileCode("NoteOwner;"));
  TakeNotes();
  m->RunWithStateMachine(state->Program(), &machine);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{3, 1, 3}));
  EXPECT_EQ(m->CurrentStateMachine(), nullptr);  // restored
  // Also when the state's code faults.
  std::unique_ptr<TDSProgram> bad(m->CompileCode("var z: integer; z := 0; NoteOwner; Note(1 div z);"));
  EXPECT_ANY_THROW(m->RunWithStateMachine(bad.get(), &machine));
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{3}));
  EXPECT_EQ(m->CurrentStateMachine(), nullptr);
  machine.UncompileStates();
  EXPECT_EQ(state->Program(), nullptr);
  m->RunWithStateMachine(state->Program(), &machine);  // no program: nothing runs
  EXPECT_TRUE(TakeNotes().empty());
  GPropertyCode.reset();
}

// Property code of one object that runs property code of another: each run gives the owner back.
TEST(RunningScripts, NestedObjectContextsRestoreTheirOwners) {
  TXDMScript* m = Manager();
  EnsureRunProperty(m);
  test::TTestGroup group("g");
  test::TTestObject<TXScriptGameObject> obj;
  GPropertyObject = &obj;
  GPropertyCode.reset(m->CompileCode("NoteOwner;"));
  std::unique_ptr<TDSProgram> outer(m->CompileCode("NoteOwner; RunProperty; NoteOwner;"));
  ASSERT_FALSE(m->HasErrors);
  TakeNotes();
  m->RunInObjectContext(outer.get(), &group);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(m->CurrentStateMachine(), nullptr);
  GPropertyCode.reset();
}

TEST(RunningScripts, HandlersByFunction) {
  TXDMScript* m = Manager();
  std::unique_ptr<TDSProgram> p(m->CompileCode(
      "function Twice(a: integer): integer; begin Note(a); result := a * 2; end;\n"
      "function Name(a: integer): string; begin Note(a); result := 'x'; end;\n"));
  ASSERT_FALSE(m->HasErrors) << (m->Errors.empty() ? "" : m->Errors[0]);
  TDSFunction* twice = p->FindLocalFunction("Twice");
  TDSFunction* name = p->FindLocalFunction("Name");
  ASSERT_NE(twice, nullptr);
  ASSERT_NE(name, nullptr);
  TakeNotes();
  EXPECT_EQ(CallScriptHandler(twice, {21}), 42u);
  EXPECT_EQ(CallScriptHandler(name, {5}), 0u);  // hidden result: refused, not run
  EXPECT_EQ(CallScriptHandler(nullptr, {5}), 0u);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{21}));
  std::unique_ptr<TDSProgram> broken(m->CompileCode("function Lost(a: integer): integer; begin result := ; end;"));
  TDSFunction* lost = broken->FindLocalFunction("Lost");
  if (lost) {
    EXPECT_EQ(CallScriptHandler(lost, {1}), 0u);  // never linked
  }
  EXPECT_NE(m->FindFunction("Note"), nullptr);
  EXPECT_EQ(m->FindFunction("NoSuchFunction"), nullptr);
}

TEST(RunningScripts, ScriptThreadRunsBesideTheMainThread) {
  TXDMScript* m = Manager();
  m->FreeThreadLock();
  TakeNotes();
  EXPECT_TRUE(m->EvaluateCodeThread("LockThreadAcquire; Note(7); LockThreadRelease;"));
  EXPECT_NE(m->ThreadLock(), nullptr);
  EXPECT_TRUE(m->EvaluateCodeThread("Note(;"));  // a program with errors: the thread ends at once
  for (int i = 0; i < 500 && RunningScriptThreads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(RunningScriptThreads(), 0);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{7}));
}

std::mutex GLogLock;
std::vector<std::string> GLog;
void CollectLog(const std::string& ALine) {
  std::lock_guard<std::mutex> g(GLogLock);
  GLog.push_back(ALine);
}

// A thread that faults is logged once, with the fault; a thread stopped on request is not logged.
TEST(RunningScripts, AFailedScriptThreadIsOneLogLine) {
  TXDMScript* m = Manager();
  SetCpuLogHook(&CollectLog);
  struct {
    const char* Code;
    bool Stop;
    size_t Lines;
  } cases[] = {
      {"var z: integer; z := 0; Note(10 div z);", false, 1},
      {"var i: integer; Note(1); while True do i := i + 1;", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TakeNotes();
    ASSERT_TRUE(m->EvaluateCodeThread(c.Code));
    if (c.Stop) {
      while (TakeNotes().empty()) std::this_thread::yield();  // the thread is in its loop
      EXPECT_TRUE(StopScriptThreads(m));
    }
    for (int i = 0; i < 500 && RunningScriptThreads() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(RunningScriptThreads(), 0);
    std::lock_guard<std::mutex> g(GLogLock);
    size_t ended = 0;
    for (const std::string& line : GLog) ended += line.find("Script thread ended") != std::string::npos;
    EXPECT_EQ(ended, c.Lines);
    if (c.Lines) {
      EXPECT_NE(GLog.back().find("ERROR"), std::string::npos) << GLog.back();
    }
    GLog.clear();
  }
  SetCpuLogHook(nullptr);
}

// A manager going away stops and joins its script threads first, endless ones included.
TEST(RunningScripts, FreeingTheManagerStopsAndJoinsItsThreads) {
  Manager();
  ASSERT_EQ(RunningScriptThreads(), 0);
  {
    TXDMScript local("threads", nullptr);
    ASSERT_TRUE(local.EvaluateCodeThread("var i: integer; while True do i := i + 1;"));
    ASSERT_TRUE(local.EvaluateCodeThread("var i: integer; while True do i := i + 1;"));
    EXPECT_EQ(RunningScriptThreads(), 2);
  }
  EXPECT_EQ(RunningScriptThreads(), 0);
}

// A thread waiting for the scripts' lock that the main thread holds is stopped all the same.
TEST(RunningScripts, StoppingEndsAWaitForTheScriptLock) {
  TXDMScript* m = Manager();
  TXScriptThreadLock* lock = m->GetThreadLock();
  lock->Acquire();
  TakeNotes();
  ASSERT_TRUE(m->EvaluateCodeThread("LockThreadAcquire; Note(1); LockThreadRelease;"));
  EXPECT_TRUE(StopScriptThreads(m));
  EXPECT_EQ(RunningScriptThreads(), 0);
  lock->Release();
  EXPECT_TRUE(TakeNotes().empty());
}

// The process ends while a script thread writes to the console without end: the thread is stopped
// before the console's transcript (and anything else it uses) is freed, and the exit is clean.
TEST(RunningScriptsDeathTest, ExitWithARunningScriptThreadIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        TXDMScript* m = Manager();
        TakeNotes();
        m->EvaluateCodeThread("Note(1); while True do ConsoleWrite('x');");
        while (TakeNotes().empty()) std::this_thread::yield();  // the thread is in its loop
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvr
