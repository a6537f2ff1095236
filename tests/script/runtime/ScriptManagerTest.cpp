/*
 * Checks the script manager's registration of units, its console and lookup natives, its project
 * getters, the objects it makes on demand and its thread lock. Unit callbacks and the log hook
 * leave their traces in GOrder and GLog, which a test clears before the step it checks. Natives
 * are entered through CallNative, which lays the arguments on the guest stack of this thread's CPU
 * and returns EAX. Tests that swap unit callbacks free the shared manager first, because the
 * callbacks run while GetDMScript builds a new one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "script/compiler/DSTypes.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XQueryMachine.h"
#include "script/runtime/XDScriptTextFile.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

std::vector<int> GOrder;
// Each N makes a separate function with its own address, so the numbers in GOrder show which unit
// ran when.
template <int N> void Record(TXDMScript&) { GOrder.push_back(N); }

std::vector<std::string> GLog;
void CollectLog(const std::string& ALine) { GLog.push_back(ALine); }

int32_t Twice(int32_t a) { return 2 * a; }
// Two refused declarations stand between two good ones. Finding Thrice afterwards proves that
// registration goes on after a refusal.
void BadUnit(TXDMScript& AManager) {
  AManager.Register<&Twice>("function Twice(a: Integer): Integer");
  AManager.Register<&Twice>("function Broken(a: Integer: Integer");  // does not parse
  AManager.Register<&Twice>("function Mismatch(a: String): Integer");  // not the routine's signature
  AManager.Register<&Twice>("function Thrice(a: Integer): Integer");
}

TEST(ScriptManager, UnitsRegisterInTheirFixedOrder) {
  FreeDMScript();
  // The callbacks go in as 20, 1, 8 but must run as 1, 8, 20, so the unit decides the order and
  // not the time of the call. The returned previous callbacks are kept for the restore below.
  TXScriptUnitRegistration old[3] = {
      SetScriptUnitRegistration(TXScriptUnit::Storefront, &Record<20>),
      SetScriptUnitRegistration(TXScriptUnit::Camera, &Record<1>),
      SetScriptUnitRegistration(TXScriptUnit::Misc, &Record<8>)};
  GOrder.clear();
  TXDMScript* m = GetDMScript();
  EXPECT_EQ(m, GetDMScript());
  EXPECT_EQ(GOrder, (std::vector<int>{1, 8, 20}));
  for (const char* name : {"ConsoleWrite", "ConsoleWriteln", "ConsoleRead", "ConsoleReadln", "ConsoleClear",
                           "ConsoleWriteToFile", "LockThreadAcquire", "LockThreadRelease"})
    EXPECT_NE(m->FindLocalFunction(name), nullptr) << name;
  // Counted once the first manager has registered its natives. An equal count after the rebuild
  // means that the table outlives the manager and reuses its entries.
  const uint32_t gates = TKVRNativeTable::Instance().Count();
  FreeDMScript();
  GOrder.clear();
  TXDMScript* again = GetDMScript();
  EXPECT_EQ(TKVRNativeTable::Instance().Count(), gates);  // the same natives keep their gates
  EXPECT_EQ(GOrder, (std::vector<int>{1, 8, 20}));  // a new manager registers everything again
  EXPECT_NE(again->FindLocalFunction("ConsoleWrite"), nullptr);
  // Freed before the restore, so that the next GetDMScript builds a manager from the restored
  // callbacks.
  FreeDMScript();
  SetScriptUnitRegistration(TXScriptUnit::Storefront, old[0]);
  SetScriptUnitRegistration(TXScriptUnit::Camera, old[1]);
  SetScriptUnitRegistration(TXScriptUnit::Misc, old[2]);
}

TEST(ScriptManager, RefusedDeclarationsAreLoggedAndSkipped) {
  FreeDMScript();
  TXScriptUnitRegistration old = SetScriptUnitRegistration(TXScriptUnit::Debug, &BadUnit);
  GLog.clear();
  SetCpuLogHook(&CollectLog);
  TXDMScript* m = GetDMScript();
  SetCpuLogHook(nullptr);
  // The restore can come before the checks, since the unit already ran inside GetDMScript.
  SetScriptUnitRegistration(TXScriptUnit::Debug, old);
  EXPECT_NE(m->FindLocalFunction("Twice"), nullptr);
  EXPECT_NE(m->FindLocalFunction("Thrice"), nullptr);
  EXPECT_EQ(m->FindLocalFunction("Broken"), nullptr);
  EXPECT_EQ(m->FindLocalFunction("Mismatch"), nullptr);
  std::vector<std::string> mine;
  // Other lines may reach the hook while the manager is built, so only those that begin with this
  // prefix count; rfind from position 0 is a starts-with test.
  for (const std::string& l : GLog)
    if (l.rfind("ERROR: TXDMScript.CreateFunction(", 0) == 0) mine.push_back(l);
  EXPECT_EQ(mine, (std::vector<std::string>{"ERROR: TXDMScript.CreateFunction(function Broken(a: Integer: Integer)",
                                            "ERROR: TXDMScript.CreateFunction(function Mismatch(a: String): Integer)"}));
  FreeDMScript();
}

// The console natives run through their gates, as script code calls them.
uint32_t CallNative(const char* AName, std::initializer_list<uint32_t> AArgs) {
  const TKVRNativeEntry* e = TKVRNativeTable::Instance().Find(AName);
  EXPECT_NE(e, nullptr) << AName;
  // EXPECT_NE does not leave the function, so an unknown name needs this return before the entry
  // is used.
  if (!e) return 0;
  TKVRCpu& cpu = TKVRCpu::ForThisThread();
  const uint32_t saved = cpu.R[ESP];
  // Room for the whole list is taken first and then filled upwards, so the first argument has the
  // lowest address. With ESP at 1000 and two arguments, ESP becomes 992 and they land at 992 and
  // 996.
  cpu.R[ESP] -= uint32_t(4 * AArgs.size());
  uint32_t at = cpu.R[ESP];
  for (uint32_t a : AArgs) {
    cpu.Memory().Write<uint32_t>(at, a);
    at += 4;
  }
  e->Thunk(cpu, *e);
  EXPECT_EQ(cpu.R[ESP], saved) << AName << " removes its arguments";
  // Set back even when the check above failed, so that one native with a wrong argument count does
  // not shift the stack for later calls.
  cpu.R[ESP] = saved;
  return cpu.R[EAX];
}
uint32_t Str(const std::string& AText) { return GuestStrings::Make(TKVRCpu::ForThisThread().Memory(), AText); }

TEST(ScriptManager, ConsoleTranscriptAndFile) {
  GetDMScript();
  test::TempDir dir;
  // Scripts name files relative to the program's folder: the test runs in the temporary folder.
  const std::filesystem::path oldFolder = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is set back on the last line, before dir
  // is destroyed.
  std::filesystem::current_path(dir.Path());
  const std::string file = "console.txt";
  ClearConsoleTranscript();
  // The natives print as well as record: the same ConsoleWriteln ends its line with \n on stdout
  // and with \r\n in the transcript.
  testing::internal::CaptureStdout();
  CallNative("ConsoleWrite", {Str("ab")});
  CallNative("ConsoleWriteln", {Str("cd")});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "abcd\n");
  EXPECT_EQ(ConsoleTranscript(), "abcd\r\n");
  CallNative("ConsoleWriteToFile", {0});  // empty name: nothing written
  EXPECT_FALSE(std::filesystem::exists(file));
  CallNative("ConsoleWriteToFile", {Str(file)});
  EXPECT_EQ(LoadScriptTextFile(file), "abcd\r\n");
  EXPECT_EQ(ConsoleTranscript(), "abcd\r\n");  // writing leaves the transcript
  testing::internal::CaptureStdout();
  CallNative("ConsoleClear", {});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ConsoleTranscript(), "");
  // An empty transcript still writes the file: the six bytes from before are replaced by none.
  CallNative("ConsoleWriteToFile", {Str(file)});
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  std::filesystem::current_path(oldFolder);
}

TEST(ScriptManager, ConsoleTranscriptKeepsOnlyTheNewestText) {
  GetDMScript();
  ClearConsoleTranscript();
  const std::string line(1000, 'x');
  testing::internal::CaptureStdout();
  // Three times the limit in lines numbered at their end, then one long write past the limit.
  const size_t lines = 3 * ConsoleTranscriptLimit / (line.size() + 2);
  for (size_t i = 0; i < lines; ++i) CallNative("ConsoleWriteln", {Str(line + std::to_string(i))});
  std::string transcript = ConsoleTranscript();
  EXPECT_EQ(transcript.size(), ConsoleTranscriptLimit);
  // The 10 stands for eight x and the \r\n. For a last number of 299 the tail is 13 characters
  // long.
  EXPECT_EQ(transcript.substr(transcript.size() - 10 - std::to_string(lines - 1).size()),
            "xxxxxxxx" + std::to_string(lines - 1) + "\r\n");
  // A single write of the limit plus 8 characters must lose its own beginning, not just the older
  // text.
  CallNative("ConsoleWrite", {Str(std::string(ConsoleTranscriptLimit + 5, 'y') + "end")});
  testing::internal::GetCapturedStdout();
  transcript = ConsoleTranscript();
  EXPECT_EQ(transcript.size(), ConsoleTranscriptLimit);
  EXPECT_EQ(transcript.substr(transcript.size() - 4), "yend");
  ClearConsoleTranscript();
}

TEST(ScriptManager, FunctionAddressNatives) {
  TXDMScript* m = GetDMScript();
  const uint32_t gate = uint32_t(m->FindFunction("ConsoleWrite")->Address);
  ASSERT_NE(gate, 0u);
  // The lower-case name must find the same gate, so the lookup ignores case. An empty and an
  // unknown name both answer 0, which is why the gate itself must not be 0.
  const std::pair<const char*, uint32_t> rows[] = {{"consolewrite", gate}, {"", 0}, {"NoSuchFunction", 0}};
  for (const auto& [name, expected] : rows) {
    EXPECT_EQ(CallNative("GetAddrFunction", {Str(name)}), expected) << name;
    EXPECT_EQ(CallNative("GetPtrFunction", {Str(name)}), expected) << name;
  }
}

TEST(ScriptManager, ProjectGettersAnswerOnlyWithAProject) {
  TXDMScript m("project", nullptr);
  EXPECT_EQ(m.GetPlayers(), nullptr);
  EXPECT_EQ(m.GetTriggerManager(), nullptr);
  EXPECT_EQ(m.GetAIRegionManager(), nullptr);
  EXPECT_EQ(m.GetCameraTrackList(), nullptr);
  EXPECT_EQ(m.GetEnvironment(), nullptr);
  EXPECT_EQ(m.GetStateMachineLibrary(), nullptr);
  // The clock is set by a free function and not through the project, so it must be reset by hand
  // below. Its address is only compared here.
  TXDateTimeManager* clock = test::Opaque<TXDateTimeManager>(2);
  SetDateTimeManager(clock);
  EXPECT_EQ(m.GetDateTimeManager(), clock);  // also without a project
  SetDateTimeManager(nullptr);

  test::TTestProject project;
  m.SetProject(&project);
  EXPECT_EQ(m.GetPlayers(), &project.Players);
  EXPECT_EQ(m.GetTriggerManager(), project.GetTriggerManager());
  EXPECT_EQ(m.GetAIRegionManager(), &project.Regions);
  EXPECT_NE(m.GetCameraTrackList(), nullptr);
  EXPECT_EQ(m.GetCameraTrackList(), project.CameraTracks.get());
  EXPECT_EQ(m.GetStateMachineLibrary(), &project.Library);
  EXPECT_EQ(m.GetEnvironment(), nullptr);  // no render tree
  project.RenderTree = std::make_unique<test::TTestRenderTree>();
  EXPECT_EQ(m.GetEnvironment(), nullptr);  // a tree without environment
  project.RenderTree->Environment = test::Opaque<TXEnvironment>(3);
  EXPECT_EQ(m.GetEnvironment(), test::Opaque<TXEnvironment>(3));
  // project is declared after m and so destroyed before it; unbinding keeps m from holding a dead
  // project in its destructor.
  m.SetProject(nullptr);
}

// The query machine is made on first use for the bound project, with its resource set's locale
// tables and on its cadencer; without a project it has neither.
TEST(ScriptManager, QueryMachineIsMadeOnDemandForTheProject) {
  TXDMScript m("query", nullptr);
  test::TTestProject project;
  // QueryMachine only reports what exists, while GetQueryMachine makes the machine if there is
  // none.
  EXPECT_EQ(m.QueryMachine(), nullptr);
  TXQueryMachine* alone = m.GetQueryMachine();
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->Project(), nullptr);
  EXPECT_EQ(alone->LocaleTables(), nullptr);
  // A machine that exists is returned as it is, so the one without a project has to go before a
  // bound one can be made.
  m.FreeQueryMachine();
  EXPECT_EQ(m.QueryMachine(), nullptr);
  m.SetProject(&project);
  TXQueryMachine* q = m.GetQueryMachine();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Project(), &project);
  EXPECT_EQ(q->LocaleTables(), &project.Resource.Tables);
  EXPECT_TRUE(project.Cadencer.IsSubscribed(q));
  EXPECT_EQ(m.GetQueryMachine(), q);
  m.FreeQueryMachine();
  // q is a dead pointer here and serves only as the key to look up the subscription.
  EXPECT_FALSE(project.Cadencer.IsSubscribed(q));
  EXPECT_NE(m.GetQueryMachine(), nullptr);
  m.FreeQueryMachine();
  m.SetProject(nullptr);
}

TEST(ScriptManager, FrameworkStateMachineAndSerialTypesAreMadeOnDemand) {
  TXDMScript m("ondemand", nullptr);
  TXScriptState* state = m.GetFrameworkState();  // makes the machine too
  ASSERT_NE(state, nullptr);
  TXScriptStateMachine* machine = m.GetFrameworkStateMachine();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->Owner(), nullptr);
  EXPECT_EQ(m.GetFrameworkState(), state);
  EXPECT_EQ(m.StateByHandle(state->ScriptHandle()), state);
  EXPECT_EQ(m.StateMachineByHandle(machine->ScriptHandle()), machine);
  state->SetProgram(m.CompileCode("ConsoleWrite('');"));
  ASSERT_NE(state->Program(), nullptr);
  machine->UncompileStates();
  EXPECT_EQ(state->Program(), nullptr);
  // Copied now, because the state goes with its machine and cannot be asked for its handle
  // afterwards.
  const int32_t gone = state->ScriptHandle();
  m.FreeFrameworkStateMachine();
  EXPECT_EQ(m.StateByHandle(gone), nullptr);
  EXPECT_NE(m.GetFrameworkState(), nullptr);  // made again

  EXPECT_EQ(m.SerialTypes(), nullptr);
  TDSTypeClass* types = m.GetSerialTypes();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(m.GetSerialTypes(), types);
  // Types rebuilt into the scope go with it; names resolve outwards through the manager.
  ASSERT_NE(types->CreateClassType("TRebuilt", 0, 0, 3), nullptr);
  EXPECT_EQ(types->FindType("integer"), m.FindType("integer"));
  m.FreeSerialTypes();
  EXPECT_EQ(m.SerialTypes(), nullptr);
  EXPECT_FALSE(m.PlayScenarioImmediately());
}

TEST(ScriptManager, ThreadLockIsRecursiveAndIgnoresStrayReleases) {
  TXDMScript* m = GetDMScript();
  // The shared manager may still have a lock from earlier use; without it the two natives meet the
  // case of no lock.
  m->FreeThreadLock();
  CallNative("LockThreadAcquire", {});  // no lock yet: nothing happens, nothing blocks
  CallNative("LockThreadRelease", {});
  TXScriptThreadLock* lock = m->GetThreadLock();
  lock->Acquire();
  lock->Acquire();
  std::atomic<int> phase{0};
  std::thread other([&] {
    lock->Release();  // not the holder: ignored
    phase = 1;
    lock->Acquire();
    phase = 2;
    lock->Release();
  });
  while (phase.load() < 1) std::this_thread::yield();
  lock->Release();
  // Gives the other thread time to get through Acquire if one release had been enough. Too short a
  // wait could only miss that fault, not fail a correct lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(phase.load(), 1);  // still held once
  lock->Release();
  other.join();
  EXPECT_EQ(phase.load(), 2);
}

}  // namespace
}  // namespace kvr
