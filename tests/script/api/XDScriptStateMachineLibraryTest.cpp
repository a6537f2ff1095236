// The natives of the project's state-machine library, of typed arguments and of the framework's
// global variables, called by script code against a project whose library reads machine files
// from a work folder.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptHandles.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRScriptGlobals.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::AddState;
using test::Transcript;

// Builds a throwaway machine with the given states in order and saves it under the given name. The
// ASSERT only leaves this helper: a failed save marks the test as failed, but the caller carries
// on.
void WriteMachine(const std::string& AFileName, const std::vector<std::pair<std::string, std::string>>& AStates) {
  TXStateMachine m;
  for (const auto& [name, code] : AStates) {
    TXDWSState* s = m.NewState();
    s->Name = name;
    s->SetCodeText(code);
  }
  ASSERT_TRUE(m.SaveToFile(AFileName));
}

// A project whose library is a real one; the roles these natives do not reach are left empty.
class TLibraryProject final : public TXScriptProject {
public:
  TXScriptPlayers& GetPlayers() override { return Players; }
  TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return Library; }
  TXScriptResourceSet& GetResource() override { return Resource; }
  TXTriggerManager* GetTriggerManager() override { return nullptr; }
  TXScriptAIRegions& GetAIRegionManager() override { return Regions; }
  TXCameraTrackList* GetCameraTrackList() override { return nullptr; }
  TXScriptRenderTree* GetRenderTree() override { return nullptr; }
  TXScriptGuiRoot* GetGuiBaseControl() override { return nullptr; }
  TKVRCadencer* GetCadencer() override { return nullptr; }
  TXProjectMode GetMode() const override { return pmRun; }
  test::TTestPlayers Players;
  TXStateMachineLibrary Library;
  test::TTestResourceSet Resource;
  test::TTestAIRegions Regions;
};

class ScriptStateMachineLibraryTest : public testing::Test {
protected:
  // The transcript is read once here just to empty it, so output from earlier tests is not counted
  // in the first comparison.
  void SetUp() override {
    GetDMScript()->SetProject(&Project);
    test::RegisterStateMachineTestNatives();
    Transcript();
  }
  // The manager outlives the fixture, so it must let go of Project before that member is
  // destroyed. Globals are removed too, or the variables declared by one test would be visible to
  // the next.
  void TearDown() override {
    GetDMScript()->UnloadFramework(true);
    GetDMScript()->RemoveGlobals();
    GetDMScript()->SetProject(nullptr);
  }
  // Reading the transcript also empties it, so the result holds only what was printed since the
  // last read. Script errors are not checked here; they show up as missing output.
  std::string Evaluate(const std::string& ACode) {
    GetDMScript()->EvaluateCode(ACode);
    return Transcript();
  }
  // Gives the handle as decimal text, ready to be spliced into script source as an integer
  // literal.
  static std::string H(TXScriptObject& AObject) { return std::to_string(AObject.ScriptHandle()); }
  static bool Compiled(const TXStateMachine& AMachine, int32_t AIndex) { return AMachine.GetState(AIndex)->Compiled; }

  // Declared before Project so that the folder is set up first and removed last, outliving the
  // library that reads from it.
  test::TWorkFolder Work;
  TLibraryProject Project;
};

TEST_F(ScriptStateMachineLibraryTest, LibraryMachinesAreFetchedCompiledFlushedAndReloaded) {
  kvrtest::TLogCapture log;
  WriteMachine("unit.sm", {{"S0", "StateMachineLibraryFlush; ConsoleWrite('flushed;');"}, {"S1", "ConsoleWrite('old;');"}});
  // A plain Get does not load, so it answers 0 before the first GetOrAdd. After that, every
  // spelling of the name finds the same entry, whatever its case. A file that does not exist still
  // gets a non-zero handle and an entry of its own, which has no states.
  EXPECT_EQ(Evaluate("var a: Integer; ConsoleWrite(IntToStr(StateMachineLibraryGet('unit.sm')) + ',');"
                     "a := StateMachineLibraryGetOrAdd('Unit.SM');"
                     "ConsoleWrite(BoolToStr(a <> 0) + BoolToStr(StateMachineLibraryGetOrAdd('unit.sm') = a) +"
                     " BoolToStr(StateMachineLibraryGet('UNIT.sm') = a) + BoolToStr(StateMachineLibraryGetOrAddExt('unit.sm', False, '') = a));"
                     "ConsoleWrite(',' + BoolToStr(StateMachineLibraryGetOrAdd('absent.sm') <> 0));"),
            "0,TrueTrueTrueTrue,True");
  ASSERT_EQ(Project.Library.Count(), 2);
  TXStateMachine& lib = *Project.Library.Machine(0);
  EXPECT_EQ(Project.Library.Machine(1)->GetStateCount(), 0);
  EXPECT_FALSE(Compiled(lib, 0) || Compiled(lib, 1)) << "compile False compiles nothing";

  // Naming a state compiles that state alone, and "s1" matches S1 regardless of case. The unknown
  // name compiles nothing and leaves one line in the log.
  Evaluate("StateMachineLibraryGetOrAddExt('unit.sm', True, 's1'); StateMachineLibraryGetOrAddExt('unit.sm', True, 'Missing');");
  EXPECT_FALSE(Compiled(lib, 0));
  EXPECT_TRUE(Compiled(lib, 1));
  EXPECT_EQ(log.Count("TXStateMachine.StateByName(Missing)"), 1);
  Evaluate("StateMachineLibraryGetOrAddExt('unit.sm', True, '');");
  EXPECT_TRUE(Compiled(lib, 0) && Compiled(lib, 1));

  // A flush run by the library machine's own state keeps that state's program only.
  lib.SwitchTo("S0");
  // S0 calls the flush and then prints, so its own program has to survive while it is still
  // executing. S1 is idle and loses its compiled form.
  lib.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "flushed;");
  EXPECT_TRUE(Compiled(lib, 0));
  EXPECT_FALSE(Compiled(lib, 1));

  // Reloading a file of as many states: instances see the new code, keep variables and state.
  TXStateMachine instance;
  // The instance takes its states from the library machine but has its own variables and current
  // state, which is what the reload below must leave alone.
  instance.Assign(&lib);
  instance.SetValue("hp", "7");
  instance.SwitchTo("S1");
  instance.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "old;");
  WriteMachine("unit.sm", {{"S0", ""}, {"S1", "ConsoleWrite('new;');"}});
  // The file is matched without regard to case. The second name is not in the library, and
  // reloading it must not create an entry.
  Evaluate("StateMachineReloadScript('UNIT.SM'); StateMachineReloadScript('other.sm');");
  instance.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "new;");
  EXPECT_EQ(instance.GetCurrentStateName(), "S1");
  EXPECT_EQ(instance.GetValue("hp"), "7");
  EXPECT_EQ(Project.Library.Count(), 2) << "an unknown file adds no entry";
  WriteMachine("unit.sm", {{"S0", ""}, {"S1", "ConsoleWrite('newer;');"}});
  // Reloads without naming a file, and the instance picks up the new code without being assigned
  // or switched again.
  Evaluate("StateMachineReloadLibrary;");
  instance.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "newer;");
}

TEST_F(ScriptStateMachineLibraryTest, ArgumentsOfMachinesAndStatesReadAndFillTheValueBlocks) {
  TXStateMachine& lib = *Project.Library.AddMachine();
  // The args keep their values between runs of the same machine, so n counts the runs and s grows
  // by one letter each time. Two runs print "1x;2xx;".
  AddState(lib, "count", "args n: Integer; args s: String; n := n + 1; s := s + 'x'; ConsoleWrite(IntToStr(n) + s + ';');");
  TXStateMachine a, b;
  // Both instances share one library state, and with it one argument layout, but each holds its
  // own values.
  a.Assign(&lib);
  b.Assign(&lib);
  const std::string ah = H(a), bh = H(b);
  // No table before a run with parameters: every reader answers its default.
  // The script language has no nil: a fresh local pointer holds it.
  EXPECT_EQ(Evaluate("var none: Pointer; ConsoleWrite(IntToStr(StateMachineGetArgsCount(" + ah + ")) + IntToStr(StateMachineGetArgIndByKey(" + ah +
                     ", 'n', 4)) + '[' + StateMachineGetArgKeyByInd(" + ah + ", 0) + ']' + BoolToStr(StateMachineGetArgDataByInd(" + ah +
                     ", 0) = none));"),
            "0-1[]True");
  a.ExecuteStateByName("count");
  a.ExecuteStateByName("count");
  EXPECT_EQ(Transcript(), "1x;2xx;");

  // The key lookup ignores case but also needs the right size: 'N' with 4 gives index 0, while 'n'
  // with 8 gives -1. Reading index 5 resets the out variables, so the values left from index 0 do
  // not linger and "[0False]" is printed. The state natives answer the same way, except that a
  // state handle of 0 gives index 0 and not -1. Setting A's argument from a none pointer changes
  // nothing, as A's next run shows.
  EXPECT_EQ(Evaluate("var k, t: String; var z, st: Integer; var e: Boolean; var none: Pointer;"
                     "ConsoleWrite(IntToStr(StateMachineGetArgsCount(" + ah + ")) + IntToStr(StateMachineGetArgIndByKey(" + ah +
                     ", 'N', 4)) + IntToStr(StateMachineGetArgIndByKey(" + ah + ", 'n', 8)) + StateMachineGetArgKeyByInd(" + ah +
                     ", 1) + '[' + StateMachineGetArgKeyByInd(" + ah + ", 2) + '];');"
                     "StateMachineGetArgInfoByInd(" + ah + ", 0, k, z, t, e);"
                     "ConsoleWrite(k + IntToStr(z) + t + BoolToStr(e) + ';');"
                     "StateMachineGetArgInfoByInd(" + ah + ", 5, k, z, t, e);"
                     "ConsoleWrite('[' + k + IntToStr(z) + t + BoolToStr(e) + '];');"
                     // The state's map, looked up in its owner's table.
                     "st := StateMachineGetStateHndByInd(" + ah + ", 0);"
                     "ConsoleWrite(IntToStr(StateGetArgsCount(st)) + IntToStr(StateGetArgIndByKey(st, 'S', 4)) +"
                     " IntToStr(StateGetArgIndByKey(st, 'q', 4)) + IntToStr(StateGetArgIndByKey(0, 's', 4)) +"
                     " StateGetArgKeyByInd(st, 1) + '[' + StateGetArgKeyByInd(st, 2) + '];');"
                     "k := 'held'; StateGetArgInfoByInd(st, 1, k, z, t, e); ConsoleWrite(k + IntToStr(z) + BoolToStr(e) + ';');"
                     // B has no block yet; the integer copied from A's block is B's count from now on.
                     "ConsoleWrite(BoolToStr(StateGetArgDataByInd(" + bh + ", st, 0) = none));"
                     "StateSetArgDataByInd(" + bh + ", st, 0, StateGetArgDataByInd(" + ah + ", st, 0));"
                     "StateMachineSetArgDataByInd(" + ah + ", 0, none);"
                     "ConsoleWrite(BoolToStr(StateMachineGetArgDataByInd(" + bh + ", 0) <> none) + ';');"),
            "20-1s[];n4integerTrue;[0False];21-10s[];s4True;TrueTrue;");
  // B starts from the 2 copied out of A's block and prints 3, while its string was not copied and
  // begins again at "x". A goes on from its own 2 and "xx", so the copy did not tie the two blocks
  // together.
  b.ExecuteStateByName("count");
  a.ExecuteStateByName("count");
  EXPECT_EQ(Transcript(), "3x;3xxx;");
}

TEST_F(ScriptStateMachineLibraryTest, GlobalVariablesGoToAndFromStructsAndMachineVariables) {
  test::TempDir dir;
  ASSERT_EQ(test::LoadGlobalsText(*GetDMScript(), dir.Path() / "globals.txt",
                                  test::TGlobalsText{.Variables = {"Score = integer", "Rate = float", "Name = string", "Flag = boolean"}}.Text()),
            "");
  TXStateMachine m;
  const std::string mh = H(m);
  // The variables are overwritten between the save and the load, so the printed values can only
  // have come back from the machine.
  EXPECT_EQ(Evaluate("Score := 12; Rate := 0.5; Name := 'ab'; Flag := True;"
                     "StateMachineGlobalVariablesSaveToStack(" + mh + ", '', '');"
                     "Score := 0; Rate := 0; Name := ''; Flag := False;"
                     "StateMachineGlobalVariablesLoadFromStack(" + mh + ", '', '');"
                     "ConsoleWrite(IntToStr(Score) + ',' + FloatToStr(Rate) + ',' + Name + ',' + BoolToStr(Flag));"),
            "12,0.5,ab,True");
  // A Boolean True is stored in the machine as the text "-1", and the load above turned it back
  // into True.
  EXPECT_EQ(m.GetValue("Flag"), "-1");
  EXPECT_EQ(m.GetValue("Rate"), "0.5");

  TKVRParserStruct node;
  const std::string nh = std::to_string(TXDMScript::HandleOfParserStruct(&node));
  // Into the struct itself, each variable overwrites the one before.
  Evaluate("StateMachineGlobalVariablesSaveToParser(" + nh + ", '', False, False);");
  // Flag is declared last, so its value is the one that remains. In a struct it is written as
  // "true", unlike the "-1" used for machine variables.
  EXPECT_EQ(node.Value(), "true");
  EXPECT_EQ(node.GetCount(), 0);
  // With the last argument True, each variable goes to a child carrying its name and not into the
  // node's own value.
  Evaluate("StateMachineGlobalVariablesSaveToParser(" + nh + ", '', False, True);");
  EXPECT_EQ(node.ReadString("Score"), "12");
  EXPECT_EQ(node.ReadString("Name"), "ab");
  // Both children are changed, though only Score is loaded by name below. Name must therefore stay
  // "ab" in spite of the "cd" in the node.
  node.FindChild("Score")->SetAsInteger(30);
  node.FindChild("Name")->SetValue("cd");
  // One variable from its child; then the machine handle is not a struct and changes nothing.
  EXPECT_EQ(Evaluate("StateMachineGlobalVariablesLoadFromParser(" + nh + ", 'Score', False, True);"
                     "StateMachineGlobalVariablesLoadFromParser(" + mh + ", '', False, False);"
                     "ConsoleWrite(IntToStr(Score) + Name);"),
            "30ab");
  // The node is a local variable, so the handle table has to drop it before it goes out of scope,
  // or the handle would refer to a dead object.
  TXScriptHandleTable::Instance().Forget(&node);
}

}  // namespace
}  // namespace kvr
