// The natives of the current state machine run by state code, on the interpreter and on translated
// code: states and switching, nested runs, the typed variables and the store as a whole, and the
// defaults outside every machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/cpu/KVRJit.h"
#include "script/cpu/KVRNatives.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/support/KVRLogCapture.h"

namespace kvr {
namespace {

using test::AddState;
using test::Transcript;

class ScriptStateMachineTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    FSaved = KVRTranslationEnabled();
    KVRSetTranslation(GetParam());
    Transcript();
  }
  void TearDown() override { KVRSetTranslation(FSaved); }
  std::string Evaluate(const std::string& ACode) {
    GetDMScript()->EvaluateCode(ACode);
    return Transcript();
  }

private:
  bool FSaved = true;
};

TEST_P(ScriptStateMachineTest, StatesSwitchAndNestedRunsSeeTheirMachine) {
  kvrtest::TLogCapture log;
  TXStateMachine m;
  m.SetFileName("unit.aix");
  AddState(m, "A",
           "ConsoleWrite(CurrentState() + IntToStr(GetCurrentStateIndex) + ',');"
           "ExecuteState('b');"
           "SwitchTo('Nowhere');"
           "ConsoleWrite('[' + CurrentState() + ']' + IntToStr(GetCurrentStateIndex) + ',');"
           "SwitchTo('');"
           "ConsoleWrite(GetCurrentStateMachineFileName + ',' + BoolToStr(GetCurrentStateMachineHandle() <> 0) + ',' +"
           " BoolToStr(CurrentStateOwner() = 0) + ';');");
  AddState(m, "B", "ConsoleWrite('in B the current state is ' + GetCurrentStateName + ',');");
  m.SwitchTo("A");
  m.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "A0,in B the current state is A,[]-1,unit.aix,True,True;");
  EXPECT_EQ(log.Count("error (unit.aix): TXStateMachine.IndexOfState(Nowhere)"), 1);
  EXPECT_EQ(log.Count("IndexOfState()"), 0);
  // The handles name the machine and the state that owns the running code.
  const std::string h = std::to_string(m.ScriptHandle());
  AddState(m, "C",
           "ConsoleWrite(BoolToStr(GetCurrentStateMachineHandle() = " + h + ") + BoolToStr(CurrentStateOwner() = " + h +
               ") + BoolToStr(GetCurrentStateHandle <> 0));");
  m.SwitchTo("C");
  m.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "TrueTrueTrue");

  // An instance sharing the library's states: the owner of the state is the library.
  TXStateMachine instance;
  instance.Assign(&m);
  const std::string ih = std::to_string(instance.ScriptHandle());
  AddState(m, "D",
           "ConsoleWrite(BoolToStr(CurrentStateOwner() = " + h + ") + BoolToStr(GetCurrentStateMachineHandle() = " + ih +
               "));");
  instance.Assign(&m);
  instance.SwitchTo("D");
  instance.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "TrueTrue");
}

TEST_P(ScriptStateMachineTest, VariablesKeepTheirTextAndConvertOnEveryRead) {
  TXStateMachine m;
  AddState(m, "V",
           "SetFloatValueByName('f', 0.1); SetBoolValueByName('b', True); SetValueByName('Word', 'TRUE');"
           "SetValueByName('neg', '-1'); SetIntValueByName('word', 7);"
           "ConsoleWrite(GetValueByName('f') + ',' + IntToStr(GetIntValueByName('f')) + ',' + FloatToStr(GetFloatValueByName('F')) + ',' +"
           " GetValueByName('b') + ',' + BoolToStr(GetBoolValueByName('neg')) + ',' + GetValueByName('WORD') + ',' +"
           " IntToStr(GetIndexByName('NEG')) + ',' + BoolToStr(GetValueExistedByName('x')) + ';');"
           // Two names that differ in case: the later one is read and set.
           "SetVarsCount(6); SetNameByIndex(5, 'WORD'); SetValueByName('word', 'later');"
           "ConsoleWrite(GetValueByIndex(2) + ',' + GetValueByIndex(5) + ',' + IntToStr(GetIndexByName('Word')) + ';');"
           "SetValueByIndex(6, 'x'); SetIntValueByIndex(1, 42); DeleteVariableByIndex(0);"
           "ConsoleWrite(IntToStr(GetVarsCount()) + ',' + IntToStr(GetIntValueByIndex(0)) + ',' + GetNameByIndex(0) + ',' +"
           " BoolToStr(GetValueExistedByIndex(5)) + ',' + BoolToStr(GetBoolValueByIndex(99)) + ';');"
           "SetVarsCount(-5); ConsoleWrite(IntToStr(GetVarsCount()));");
  m.ExecuteStateByName("V");
  EXPECT_EQ(Transcript(), "0.100000001490116,0,0.100000001490116,1,False,7,3,False;7,later,5;5,42,b,False,False;0");
}

TEST_P(ScriptStateMachineTest, WithoutAMachineEveryNativeYieldsItsDefault) {
  EXPECT_EQ(Evaluate("var s: String; SetValueByName('a', 'b'); SetVarsCount(3); s := 'held'; s := CurrentState();"
                     "ConsoleWrite('[' + s + GetValueByName('a') + GetCurrentStateFileName + ']' +"
                     " IntToStr(GetCurrentStateIndex) + IntToStr(GetVarsCount()) + IntToStr(GetIndexByName('a')) +"
                     " IntToStr(CurrentStateOwner()) + BoolToStr(GetCurrentStateIsUsedFile));"),
            "[]-10-10False");
}

TEST_P(ScriptStateMachineTest, MachinesByHandleRunAndBuildStates) {
  kvrtest::TLogCapture log;
  TXStateMachine a, b;
  AddState(a, "Count", "SetIntValueByName('n', GetIntValueByName('n') + 1);"
                       "ConsoleWrite(BoolToStr(GetCurrentStateMachineHandle() = " + std::to_string(b.ScriptHandle()) + "));");
  const std::string ah = std::to_string(a.ScriptHandle()), bh = std::to_string(b.ScriptHandle());
  // A's state run as B's works on B's variables, with or without the record manager's consent.
  EXPECT_EQ(Evaluate("StateExecuteByHnd(" + bh + ", StateMachineGetStateHndByInd(" + ah + ", 0));"
                     "StateDirectExecuteByHnd(" + bh + ", StateMachineGetStateHndByName(" + ah + ", 'count'));"
                     "ConsoleWrite(IntToStr(StateMachineGetIntValueByName(" + bh + ", 'n')) + ',' +"
                     " IntToStr(StateMachineGetVarsCount(" + ah + ")) + ',' + IntToStr(StateMachineGetStateHndByInd(" + ah + ", 1)) + ',' +"
                     " BoolToStr(GetStateOwnerStateMachineHandle(StateMachineGetStateHndByInd(" + ah + ", 0)) = " + ah + "));"),
            "TrueTrue2,0,0,True");
  // Building: a code line for a missing state makes it (one lookup line); clearing keeps the owner.
  a.SetOwner(&b);
  EXPECT_EQ(Evaluate("StateMachineStateAddCodeLine(" + ah + ", 'Fresh', 'ConsoleWrite(''fresh'');');"
                     "StateMachineExecuteByInd(" + ah + ", 1); StateMachineSwitchTo(" + ah + ", 'FRESH');"
                     "ConsoleWrite(StateMachineCurrentState(" + ah + ") + IntToStr(StateMachineGetStateIndByName(" + ah + ", 'Fresh')));"
                     "StateMachineClear(" + ah + ");"
                     "ConsoleWrite(',' + IntToStr(StateMachineGetStateIndByName(" + ah + ", 'Fresh')) +"
                     " IntToStr(StateMachineGetStateIndByName(0, 'Fresh')) + IntToStr(StateMachineGetIndexByName(0, 'x')) + ',' +"
                     " BoolToStr(GetTagObjectByStateMachine(" + ah + ") = " + bh + "));"),
            "freshFresh1,-1-10,True");
  EXPECT_EQ(log.Count("TXStateMachine.StateByName(Fresh)"), 1);
  // An instance names its library machine as the owner of its states; the library names none.
  TXStateMachine library, instance;
  AddState(library, "S", "");
  instance.Assign(&library);
  EXPECT_EQ(Evaluate("ConsoleWrite(BoolToStr(StateMachineGetOwnerHndByHandle(" + std::to_string(instance.ScriptHandle()) +
                     ") = " + std::to_string(library.ScriptHandle()) + ") + IntToStr(StateMachineGetOwnerHndByHandle(" +
                     std::to_string(library.ScriptHandle()) + ")));"),
            "True0");
}

std::vector<std::string>& RefusedLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectRefused(const std::string& ALine) { RefusedLines().push_back(ALine); }

// Every declaration of the state-machine and game object units agrees with its routine: a manager
// made afterwards refuses none, and a unit registered again under a fresh manager registers anew.
TEST(ScriptUnitsRegistration, EveryDeclarationIsAccepted) {
  RefusedLines().clear();
  SetCpuLogHook(&CollectRefused);
  {
    TXDMScript manager("registration", nullptr);
    for (const char* name : {"SwitchTo", "GetFloatValueByName", "LockThreadAcquire", "GetAddrFunction",
                             "GameObjectMyDelayExecuteState", "GetGameObjectOnStateArrowTargetReachedByHandle",
                             "GameObjectTrackPointInsertByHandle", "GetGameObjectVectorTransformByHandle"})
      EXPECT_NE(manager.FindFunction(name), nullptr) << name;
  }
  SetCpuLogHook(nullptr);
  EXPECT_EQ(RefusedLines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptStateMachineTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Translated" : "Interpreter"; });

}  // namespace
}  // namespace kvr
