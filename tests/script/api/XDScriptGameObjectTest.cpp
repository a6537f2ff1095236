// The game object natives run by script code, on the interpreter and on translated code: a unit
// walking to a point under its own state code, what every native yields for handles and owners
// that name no game object, delayed states, and the variables of an object's machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <string>

#include "script/cpu/KVRJit.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "world/data/XRaces.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/world/grid/XGridFixtures.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroups.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"

namespace kvr {
namespace {

using test::AddState;
using test::Transcript;

// The project as the script manager sees it: the players, and nothing else.
class TScriptProject final : public TXScriptProject {
public:
  explicit TScriptProject(TXPlayers& APlayers) : FPlayers(APlayers) {}
  TXScriptPlayers& GetPlayers() override { return FPlayers; }
  TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return FLibrary; }
  TXScriptResourceSet& GetResource() override { return FResource; }
  TXTriggerManager* GetTriggerManager() override { return nullptr; }
  TXScriptAIRegions& GetAIRegionManager() override { return FRegions; }
  TXCameraTrackList* GetCameraTrackList() override { return nullptr; }
  TXScriptRenderTree* GetRenderTree() override { return nullptr; }
  TXScriptGuiRoot* GetGuiBaseControl() override { return nullptr; }
  TKVRCadencer* GetCadencer() override { return nullptr; }
  TXProjectMode GetMode() const override { return pmRun; }

private:
  struct TLibrary final : TXScriptStateMachineLibrary {
    int32_t Count() const override { return 0; }
    TXScriptStateMachine* GetItem(int32_t) const override { return nullptr; }
  };
  struct TResource final : TXScriptResourceSet {
    TXLocaleTable* GetLocaleTable() override { return nullptr; }
    TXLocaleTableList* GetLocaleTableList() override { return nullptr; }
    TXWideTable* GetWideTable() override { return nullptr; }
    TXWideTableList* GetWideTableList() override { return nullptr; }
  };
  struct TRegions final : TXScriptAIRegions {
    void ClearCachedScriptFunctions() override {}
  };
  TXPlayers& FPlayers;
  TLibrary FLibrary;
  TResource FResource;
  TRegions FRegions;
};

// The project as the objects and players ask it, with a game clock, a race and an object space, so
// that the player counts its delayed states down.
class TActiveProject final : public test::TTestProject {
public:
  TActiveProject() {
    Races.Add()->Name = "Humans";
    Space = &FSpace;
    TTestProject::Races = &Races;
  }
  TXDateTimeManager* GetDateTimeManager() const override { return &Clock; }
  mutable TXDateTimeManager Clock;
  TXRaces Races{nullptr, nullptr};

private:
  struct TSpace final : TXGameObjectSpace {
    TXGameObjectRole* NewGameObject(TXPlayer&, TXObjectItem&, const TAffineVector&, const TXGameObjectOverrides&) override {
      return nullptr;
    }
    TXGameObjectRole* GetGameObjectByID(int32_t) const override { return nullptr; }
    int32_t GetUniqIdOfGameObject(const TXGameObjectRole*) const override { return -1; }
    void ClearObjectEffects() override {}
  } FSpace;
};

// Parameter: true runs translated code, false the interpreter alone.
class ScriptGameObjectTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    FSavedTranslation = KVRTranslationEnabled();
    KVRSetTranslation(GetParam());
    Players.SetProject(&Project);
    Players.AddPlayer()->Name = "Red";
    Player()->SetRace(Project.Races.GetRace(0));
    Player()->ControlMode = cmNone;  // the tests step the objects themselves
    GetDMScript()->SetProject(&ScriptProject);
    TXMoveProperty* move = Unit.Set.MoveProperty();
    move->Enabled = true;
    move->MoveStep = 1;
    move->MoveStepInterval = 100;
    move->EpsilonDistance = 0.05f;
    Transcript();
  }
  void TearDown() override {
    GetDMScript()->SetProject(nullptr);
    KVRSetTranslation(FSavedTranslation);
  }

  TXPlayer* Player() { return Players.GetPlayer(0); }
  TXStateMachine& ClassMachine() { return *Unit.Set.StateMachineProperty()->StateMachine(); }
  TXGameObject* Make(const TAffineVector& APosition = {0, 0, 0}) {
    TXGameObject* o = test::MakeObject(Space, Player(), Unit.Set, APosition);
    // Standing up, facing +X: the object turns about its Direction.
    o->Direction()->SetVector(0, 1, 0);
    return o;
  }
  // Runs code with the object as the owner of the running code (nil: outside every machine).
  std::string Run(const std::string& ACode, TXGameObject* AObject = nullptr) {
    TXDMScript* m = GetDMScript();
    TDSProgram* p = m->CompileCode(ACode);
    EXPECT_FALSE(m->HasErrors) << ACode << ": " << (m->Errors.empty() ? "" : m->Errors[0]);
    if (AObject) m->RunInObjectContext(p, AObject);
    else m->RunWithStateMachine(p, nullptr);
    delete p;
    return Transcript();
  }
  // Steps the player's delayed states and the object's own progress for the seconds given.
  void Step(TXGameObject* AObject, double ASeconds) {
    for (double end = Time + ASeconds; Time < end - 1e-9;) {
      Time += 0.05;
      Player()->Progress({0.05, Time});
      AObject->PartitionProgress({0.05, Time});
    }
  }

  TActiveProject Project;
  TXPlayers Players;
  TScriptProject ScriptProject{Players};
  test::TTestClass Unit{"Walker", 100};
  test::TTestSpace Space;
  double Time = 0;

private:
  bool FSavedTranslation = true;
};

TEST_P(ScriptGameObjectTest, AUnitWalksToAPointUnderItsOwnStateCode) {
  AddState(ClassMachine(), "Start",
           "GameObjectMyTrackPointClear();"
           "GameObjectMyTrackPointAdd(GetGameObjectMyPositionX() + 4.0, 0.0, GetGameObjectMyPositionZ() + 3.0);"
           "SetGameObjectMyOnStateEndPointReached('Arrived');"
           "SetGameObjectMyTrackPointMovementMode('MMDOTRACKONCE');"
           "SwitchTo('Walking');");
  AddState(ClassMachine(), "Walking", "SetIntValueByName('steps', GetIntValueByName('steps') + 1);");
  AddState(ClassMachine(), "Arrived",
           "ConsoleWrite('arrived ' + IntToStr(Round(GetGameObjectMyPositionX())) + ' ' +"
           " IntToStr(Round(GetGameObjectMyPositionZ())) + ' ' + GetGameObjectMyTrackPointMovementMode() + ';');"
           "GameObjectMyDelayExecuteState('Rest', 3.0);"
           "SwitchTo('Waiting');");
  AddState(ClassMachine(), "Waiting", "");
  AddState(ClassMachine(), "Rest", "ConsoleWrite('rested in ' + GetGameObjectMyStateName() + ';'); SwitchTo('Waiting');");
  TXGameObject* o = Make({10, 0, 20});
  o->SwitchToState("Start");

  Step(o, 2.0);
  EXPECT_EQ(Transcript(), "arrived 14 23 mmNone;");
  EXPECT_NEAR(o->Position()->X(), 14, 0.06);
  EXPECT_NEAR(o->Position()->Z(), 23, 0.06);
  EXPECT_GT(o->GetStateMachine()->GetIntValue("steps"), 0);
  EXPECT_EQ(o->GetStateName(), "Waiting");
  EXPECT_GT(o->DelayTime, 0);
  Step(o, 3.0);
  EXPECT_EQ(Transcript(), "rested in Rest;");
  EXPECT_EQ(o->DelayStateIndex, 0);
}

// Every by-handle native given a value that names no live game object yields its default; the
// My natives yield theirs outside a game object's code. Setters change nothing anywhere.
TEST_P(ScriptGameObjectTest, NativesWithoutTheirObjectYieldTheirDefaults) {
  TXGameObject* freed = Make();
  const int32_t freedHandle = freed->ScriptHandle();
  FreeGameObject(freed);
  TXGameObject* other = Make({5, 0, 5});
  const std::string probes =
      "FloatToStr(GetGameObjectPositionXByHandle(H)) + ',' + FloatToStr(GetGameObjectScaleXByHandle(H)) + ',' +"
      "GetGameObjectTrackPointMovementModeByHandle(H) + ',' + IntToStr(GetGameObjectTrackPointEndPointIndexByHandle(H)) + ',' +"
      "BoolToStr(GetGameObjectTrackPointRaycastArrow(H)) + ',' +"
      "IntToStr(GetGameObjectTrackPointFollowTheFlagmanPointIndexByHandle(H)) + ',' +"
      "FloatToStr(GetGameObjectEpsilonDistanceByHandle(H)) + ',' +"
      "FloatToStr(GetGameObjectTrackPointIndexDirectionXByHandle(H, 0)) + ',' +"
      "FloatToStr(GetGameObjectTrackPointIndexDirectionZByHandle(H, 0)) + ',' +"
      "IntToStr(GetGameObjectIntValueByHandle(H, 'a')) + ',' + BoolToStr(GetGameObjectStateMachineActiveByHandle(H)) + ',' +"
      "BoolToStr(GetValidGameObjectHandle(H)) + ',[' + s + ']'";
  const std::string setters =
      "SetGameObjectPositionByHandle(H, 1.0, 2.0, 3.0); GameObjectTrackPointAddByHandle(H, 1.0, 2.0, 3.0);"
      "SetGameObjectIntValueByHandle(H, 'a', 5); GameObjectSwitchToStateByHandle(H, 'x');";
  const int32_t handles[] = {0, TXDMScript::GroupHandle(0, 0), Player()->ScriptHandle(), freedHandle, 12345,
                             ClassMachine().ScriptHandle()};
  for (int32_t h : handles) {
    std::string code = "var s: String; " + setters + " s := 'held'; s := GetGameObjectStateNameByHandle(H);"
                       "ConsoleWrite(" + probes + ");";
    for (size_t at; (at = code.find("(H")) != std::string::npos;) code.replace(at + 1, 1, std::to_string(h));
    EXPECT_EQ(Run(code), "0,1,mmNone,0,True,-1,1,1,0,0,False,False,[]") << h;
  }
  EXPECT_EQ(other->Position()->X(), 5);
  EXPECT_EQ(DefaultTrackPoint()->GetPointCount(), 0);

  const std::string mine =
      "GameObjectMyTrackPointAdd(1.0, 2.0, 3.0); SetGameObjectMyPosition(1.0, 2.0, 3.0);"
      "ConsoleWrite(FloatToStr(GetGameObjectMyPositionX()) + ',' + FloatToStr(GetGameObjectMyScaleY()) + ',' +"
      "GetGameObjectMyTrackPointMovementMode() + ',' + FloatToStr(GetGameObjectMyEpsilonAngle()) + ',' +"
      "IntToStr(GetGameObjectMyVarsCount()) + ',' + BoolToStr(GetGameObjectMyBoolValue('a')) + ',[' + GetGameObjectMyStateName() + ']');";
  // Outside every machine, and in the code of a machine whose owner is a player.
  EXPECT_EQ(Run(mine), "0,1,mmNone,1,0,False,[]");
  TXStateMachine playerMachine;
  playerMachine.SetOwner(Player());
  AddState(playerMachine, "p", mine);
  playerMachine.ExecuteStateByName("p");
  EXPECT_EQ(Transcript(), "0,1,mmNone,1,0,False,[]");
  EXPECT_EQ(DefaultTrackPoint()->GetPointCount(), 0);
  // The same code as the object's own acts on it.
  EXPECT_EQ(Run(mine, other), "1,1,mmNone,0.987999975681305,0,False,[]");
  EXPECT_EQ(other->Position()->X(), 1);
  EXPECT_EQ(other->TrackPoint()->GetPointCount(), 1);
}

TEST_P(ScriptGameObjectTest, DelayedStatesKeepAPendingDelayOfTheSameState) {
  AddState(ClassMachine(), "A", "ConsoleWrite('A;'); SwitchTo('Idle');");
  AddState(ClassMachine(), "B", "ConsoleWrite('B;'); SwitchTo('Idle');");
  AddState(ClassMachine(), "Idle", "");
  TXGameObject* o = Make();
  o->SwitchToState("Idle");
  const std::string h = std::to_string(o->ScriptHandle());
  Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'A', 2.0);");
  Step(o, 1.0);
  // A again does not restart its time; B runs A at once and waits for itself.
  Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'a', 2.0);");
  EXPECT_EQ(Run("ConsoleWrite(GetGameObjectDelayExecuteStateNameByHandle(" + h + "));"), "A");
  Step(o, 1.05);
  EXPECT_EQ(Transcript(), "A;");
  Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'A', 2.0);");
  EXPECT_EQ(Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'B', 2.0);"), "A;");
  Step(o, 1.9);
  EXPECT_EQ(Transcript(), "");
  Step(o, 0.2);
  EXPECT_EQ(Transcript(), "B;");
  // Time 0 runs at once; a cancelled delay never runs.
  EXPECT_EQ(Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'A', 0.0);"), "A;");
  Run("GameObjectDelayExecuteStateByHandle(" + h + ", 'B', 1.0); GameObjectCancelDelayExecuteStateByHandle(" + h + ");");
  EXPECT_EQ(Run("ConsoleWrite('[' + GetGameObjectDelayExecuteStateNameByHandle(" + h + ") + ']');"), "[]");
  Step(o, 1.5);
  EXPECT_EQ(Transcript(), "");
}

TEST_P(ScriptGameObjectTest, StatesSwitchAndRunOnlyWhileTheMachineMayRun) {
  kvrtest::TLogCapture log;
  AddState(ClassMachine(), "A", "ConsoleWrite('A;');");
  TXGameObject* o = Make();
  const std::string h = std::to_string(o->ScriptHandle());
  EXPECT_EQ(Run("GameObjectExecuteStateByHandle(" + h + ", 'a');"), "A;");
  Run("SetGameObjectStateMachineActiveByHandle(" + h + ", False);");
  EXPECT_EQ(Run("GameObjectExecuteStateByHandle(" + h + ", 'A'); ConsoleWrite(GetGameObjectStateNameByHandle(" + h + "));"), "A");
  Run("GameObjectSwitchToStateByHandle(" + h + ", 'Nowhere');");
  EXPECT_EQ(o->GetStateName(), "");
  EXPECT_EQ(log.Count("TXStateMachine.IndexOfState(Nowhere)"), 1);
  // By player name and index.
  Run("GameObjectByIndexSwitchToState('RED', 0, 'A');");
  EXPECT_EQ(o->GetStateName(), "A");
  // A static property keeps its interval.
  o->StateMachineProperty()->Static = true;
  Run("SetGameObjectStateMachineIntervalByHandle(" + h + ", 7);");
  EXPECT_EQ(o->GetStateMachineInterval(), 100);
  o->StateMachineProperty()->Static = false;
  Run("SetGameObjectStateMachineIntervalByHandle(" + h + ", 7);");
  EXPECT_EQ(o->GetStateMachineInterval(), 7);
}

TEST_P(ScriptGameObjectTest, AnObjectsVariablesFollowTheNamedValueRules) {
  TXGameObject* o = Make();
  const std::string h = std::to_string(o->ScriptHandle());
  const std::string code =
      "SetGameObjectValueByHandle(H, 'n', '12abc'); SetGameObjectValueByHandle(H, 'f', '1,5');"
      "SetGameObjectValueByHandle(H, 'b', 'no'); SetGameObjectVarsCountByHandle(H, 4);"
      "SetGameObjectKeyNameIndByHandle(H, 3, 'B'); SetGameObjectValueIndByHandle(H, 3, 'TRUE');"
      "SetGameObjectFloatValueByHandle(H, 'x', 0.1); SetGameObjectVarsCountByHandle(H, 7);"
      "ConsoleWrite(IntToStr(GetGameObjectIntValueByHandle(H, 'n')) + ',' +"
      " FloatToStr(GetGameObjectFloatValueByHandle(H, 'f')) + ',' + BoolToStr(GetGameObjectBoolValueByHandle(H, 'b')) + ',' +"
      " GetGameObjectValueByHandle(H, 'x') + ',' + IntToStr(GetGameObjectVarsCountByHandle(H)) + ',[' +"
      " GetGameObjectKeyNameIndByHandle(H, 5) + ']' + GetGameObjectValueIndByHandle(H, 1));"
      "SetGameObjectValueByHandle(H, '', 'empty'); SetGameObjectIntValueIndByHandle(H, 7, 9);"
      "ConsoleWrite(';' + GetGameObjectValueIndByHandle(H, 5) + GetGameObjectValueIndByHandle(H, 6) + ',' +"
      " IntToStr(GetGameObjectVarsCountByHandle(H)));"
      "GameObjectClearVariablesByHandle(H); ConsoleWrite(',' + IntToStr(GetGameObjectVarsCountByHandle(H)));";
  std::string text = code;
  for (size_t at; (at = text.find("(H")) != std::string::npos;) text.replace(at + 1, 1, h);
  // Of "b" and "B" the later one is read; the empty key finds the last empty variable, and an
  // index past the end changes nothing.
  EXPECT_EQ(Run(text), "0,0,True,0.100000001490116,7,[]1,5;empty,7,0");
  // Without an enabled state-machine property: defaults, and sets are ignored.
  o->Properties()->StateMachineProperty()->Enabled = false;
  std::string without = "SetGameObjectIntValueByHandle(H, 'a', 3); ConsoleWrite(IntToStr(GetGameObjectIntValueByHandle(H, 'a')) + BoolToStr(GetGameObjectBoolValueByHandle(H, 'b')));";
  for (size_t at; (at = without.find("(H")) != std::string::npos;) without.replace(at + 1, 1, h);
  EXPECT_EQ(Run(without), "0False");
}

// Replaces every "(H" of the code by "(" and the object's handle.
std::string WithHandle(std::string ACode, TXGameObject* AObject) {
  const std::string h = std::to_string(AObject->ScriptHandle());
  for (size_t at; (at = ACode.find("(H")) != std::string::npos;) ACode.replace(at + 1, 1, h);
  return ACode;
}

TEST_P(ScriptGameObjectTest, TheMovementControllersPointsAndModes) {
  TXGameObject* o = Make();
  auto run = [&](const std::string& ACode) { return Run(WithHandle(ACode, o)); };
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GetGameObjectTrackPointEndPointIndexByHandle(H)));"), "-1");
  // Insert at the count appends, one past it changes nothing; set and delete ignore bad indices.
  EXPECT_EQ(run("GameObjectTrackPointAddByHandle(H, 0.0, 0.0, 0.0); GameObjectTrackPointInsertByHandle(H, 1, 4.0, 0.0, 0.0);"
                "GameObjectTrackPointInsertByHandle(H, 3, 9.0, 0.0, 9.0); GameObjectTrackPointSetByHandle(H, 2, 9.0, 0.0, 9.0);"
                "GameObjectTrackPointDeleteByHandle(H, -1); GameObjectTrackPointInsertByHandle(H, 2, 4.0, 0.0, 4.0);"
                "ConsoleWrite(IntToStr(GetGameObjectTrackPointCountByHandle(H)) + ',' + IntToStr(GetGameObjectTrackPointEndPointIndexByHandle(H)));"),
            "3,2");
  // Points A (0,0,0), B (4,0,0), C (4,0,4) looping: C heads back to A; in mode 5 no direction.
  EXPECT_EQ(run("SetGameObjectTrackPointMovementModeByHandle(H, 'MMDOTRACKLISTLOOP');"
                "ConsoleWrite(IntToStr(GetGameObjectTrackPointMovementModeIntByHandle(H)) + ',' +"
                " FloatToStr(GetGameObjectTrackPointIndexDirectionXByHandle(H, 2)) + ',' +"
                " FloatToStr(GetGameObjectTrackPointIndexDirectionZByHandle(H, 2)) + ';');"
                "SetGameObjectTrackPointMovementModeByHandle(H, 'mmDoTrackPosition');"
                "ConsoleWrite(FloatToStr(GetGameObjectTrackPointIndexDirectionXByHandle(H, 0)) + ',' +"
                " FloatToStr(GetGameObjectTrackPointIndexDirectionZByHandle(H, 0)) + ';');"
                "SetGameObjectTrackPointMovementModeByHandle(H, 'walk');"
                "ConsoleWrite(GetGameObjectTrackPointMovementModeByHandle(H));"),
            "2,-0.70710676908493,-0.70710676908493;1,0;mmNone");
  // A mode whose current point lies past the end reads as 0; tags keep their low byte; the
  // coordinates of an index past the list leave the variables alone.
  o->TrackPoint()->SetMovementMode(mmDoTrackListLoop);
  o->TrackPoint()->SetCurrentPointIndex(2);
  o->TrackPoint()->DeletePoint(2);
  EXPECT_EQ(run("var x, y, z: Float; x := 7.0; y := 7.0; z := 7.0;"
                "SetGameObjectTrackPointTagByIndexByHandle(H, 1, 300); GetGameObjectTrackPointCoordsByIndexByHandle(H, 2, x, y, z);"
                "ConsoleWrite(IntToStr(GetGameObjectTrackPointMovementModeIntByHandle(H)) + ',' +"
                " IntToStr(GetGameObjectTrackPointTagByIndexByHandle(H, 1)) + ',' + FloatToStr(x + y + z) + ',');"
                "GetGameObjectTrackPointCoordsByIndexByHandle(H, 1, x, y, z); ConsoleWrite(FloatToStr(x));"),
            "0,44,21,4");
}

TEST_P(ScriptGameObjectTest, ObjectsAreFoundByPlayerNameIndexAndDistance) {
  TXGameObject* a = Make({0, 0, 0});
  TXGameObject* b = Make({3, 0, 4});
  TXGameObject* c = Make({-3, 0, -4});
  a->SetCustomName("Scout");
  const std::string p = std::to_string(Player()->ScriptHandle());
  auto handle = [](TXGameObject* AObject) { return std::to_string(AObject->ScriptHandle()); };
  EXPECT_EQ(Run("ConsoleWrite(BoolToStr(GetGameObjectHandleByCustomName('SCOUT', " + p + ") = GetGameObjectMyHandle()) + ',' +"
                " BoolToStr(GetGameObjectHandleByIndex(2, " + p + ") = " + handle(c) + ") + ',' +"
                " IntToStr(GetGameObjectHandleByIndex(3, " + p + ")) + ',' + IntToStr(GetGameObjectIndexByHandle(" + handle(b) + ")) + ',' +"
                " GetGameObjectMyPlayerName() + ',' + GetGameObjectBaseNameByIndex('red', 1) + ',' + GetGameObjectMyCustomName());",
                a),
            "True,True,0,1,Red,Walker,Scout");
  // Of b and c at the same distance the first one wins; the object itself counts as its player's.
  Player()->UnregisterGameObject(a);
  EXPECT_EQ(Run(WithHandle("ConsoleWrite(BoolToStr(GetGameObjectNearestToPlayerByHandle(H, " + p + ") = " + handle(b) +
                               ") + ',' + BoolToStr(GetGameObjectExistPlayerInRadiusByHandle(H, " + p + ", 5.0)) + ',' +"
                               " BoolToStr(GetGameObjectExistPlayerInRadiusByHandle(H, " + p + ", 5.001)) + ',' +"
                               " IntToStr(GetGameObjectIndexByHandle(H)) + ',' + IntToStr(GetGameObjectNearestToPlayerByHandle(H, 0)));",
                           a)),
            "True,False,True,-1,0");
}

// A freed object waits in the pool player's group of its base name and comes back, at the new
// point, for any race name; the pool player is made once.
TEST_P(ScriptGameObjectTest, PooledObjectsComeBackByBaseName) {
  Project.Races.Add()->Name = "misc";
  TXGameObject* o = Make({1, 0, 1});
  const std::string h = std::to_string(o->ScriptHandle());
  Run("FreeToPoolGameObjectHandle(0); FreeToPoolGameObjectHandle(" + h + ");");
  ASSERT_EQ(Players.Count(), 2);
  TXPlayer* pool = Players.FindPlayer("@pool");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->Race(), Project.Races.FindRace("misc"));
  EXPECT_TRUE(pool->Static && pool->Enabled);
  EXPECT_EQ(pool->ControlMode, cmPlayer);
  auto* group = dynamic_cast<TXGroup*>(pool->Groups().FindGroup("walker"));
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(group->Enabled);
  EXPECT_TRUE(group->NoRebuildCmds);
  EXPECT_EQ(group->Members(), std::vector<TXGameObject*>{o});

  EXPECT_EQ(Run("ConsoleWrite(BoolToStr(CreatePoolGameObjectHandle('Elves', 'WALKER', 7.0, 0.5, 8.0) = " + h + "));"), "True");
  EXPECT_EQ(group->GetCountGameObjects(), 0);
  EXPECT_EQ(o->Position()->X(), 7);
  EXPECT_EQ(o->Position()->Y(), 0.5f);
  EXPECT_EQ(o->Position()->Z(), 8);
  // An empty pool makes a new object of the pool player (none here: the test space makes none).
  EXPECT_EQ(Run("ConsoleWrite(IntToStr(CreatePoolGameObjectHandle('Humans', 'Walker', 0.0, 0.0, 0.0)));"), "0");
  EXPECT_EQ(Players.Count(), 2);
}

// A state run with a tag object sees that object as its own; the owner comes back afterwards.
TEST_P(ScriptGameObjectTest, ATagObjectStandsInForTheOwnerForOneRun) {
  TXGameObject* o = Make({7, 0, 0});
  TXStateMachine m;
  m.SetOwner(Player());
  AddState(m, "Probe", "ConsoleWrite(FloatToStr(GetGameObjectMyPositionX()) + ';');");
  const std::string mh = std::to_string(m.ScriptHandle());
  EXPECT_EQ(Run("StateMachineExecuteState(" + mh + ", 'probe', " + std::to_string(o->ScriptHandle()) + ");"
                "StateMachineExecuteState(" + mh + ", 'probe', 0);"
                "ConsoleWrite(BoolToStr(GetTagObjectByStateMachine(" + mh + ") = " + std::to_string(Player()->ScriptHandle()) + ") + ',' +"
                " BoolToStr(GetGameObjectStateMachineHandle(" + std::to_string(o->ScriptHandle()) + ") = " +
                std::to_string(o->GetStateMachine()->ScriptHandle()) + ") + ',' +"
                " BoolToStr(GetPlayerStateMachineHandle(" + std::to_string(Player()->ScriptHandle()) + ") <> 0));"),
            "7;0;True,True,True");
  EXPECT_EQ(m.Owner(), Player());
}

// A world with a wall down the left and a closed ring; the objects stand in it with a one-cell mask.
class ScriptGameObjectPathTest : public ScriptGameObjectTest {
protected:
  void SetUp() override {
    ScriptGameObjectTest::SetUp();
    test::Paint(World, test::RingMap());
    Project.World = &World;
    test::SetOneCellMask(Unit.Set);
  }
  // The objects go while their world is there.
  void TearDown() override {
    Space.DeleteChildren();
    ScriptGameObjectTest::TearDown();
  }
  TAffineVector At(int32_t AColumn, int32_t ARow) { return World.CellToWorld(ARow, AColumn); }
  std::string Coords(int32_t AColumn, int32_t ARow) {
    const TAffineVector p = At(AColumn, ARow);
    return FloatTextOf(p.X) + ", " + FloatTextOf(p.Z);
  }
  static std::string FloatTextOf(float AValue) { return std::to_string(AValue); }
  // Every segment of the object's path is clear and the path ends in the cell.
  void ExpectClearPathTo(TXGameObject* AObject, int32_t AColumn, int32_t ARow) {
    const TXTrackPoint* tp = AObject->TrackPoint();
    ASSERT_GE(tp->GetPointCount(), 2);
    EXPECT_EQ(World.WorldToCell(tp->GetPoint(tp->GetPointCount() - 1)->Position), (TXCellPoint{AColumn, ARow}));
    for (int32_t i = 0; i + 1 < tp->GetPointCount(); ++i) {
      TAffineVector stop;
      EXPECT_EQ(AObject->CollisionInterface()->CheckLine(tp->GetPoint(i)->Position, tp->GetPoint(i + 1)->Position, stop), 0) << i;
    }
  }
  TXWorld World{8, 12};
};

TEST_P(ScriptGameObjectPathTest, PathsFromTheSearchGoAroundWalls) {
  TXGameObject* o = Make(At(0, 0));
  auto run = [&](const std::string& ACode) { return Run(WithHandle(ACode, o)); };
  // In plain sight: exactly the object's position and the end.
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GameObjectCalcPathByHandle(H, " + Coords(2, 3) + ", False, True)) + ',' +"
                " IntToStr(GetGameObjectTrackPointCountByHandle(H)));"),
            "1,2");
  // Around the wall, replacing the points.
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GameObjectCalcPathByHandle(H, " + Coords(9, 0) + ", False, True)));"), "1");
  ExpectClearPathTo(o, 9, 0);
  const int32_t around = o->TrackPoint()->GetPointCount();
  EXPECT_GT(around, 2);
  // An end on the wall with no wave gives -1 and keeps the points.
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GameObjectCalcPathAdvByHandle(H, " + Coords(6, 1) +
                ", False, True, 0, 0, 0, '', False)));"),
            "-1");
  EXPECT_EQ(o->TrackPoint()->GetPointCount(), around);
  // On the path thread: 100 until delivered, then the list is replaced even without clearing.
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GameObjectCalcPathByHandle(H, " + Coords(2, 3) + ", True, False)));"), "100");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (o->GetPathStatus() == 100 && std::chrono::steady_clock::now() < until) {
    World.PathThread().DeliverResults();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(run("ConsoleWrite(IntToStr(GetGameObjectTagPathDataThread(H)));"), "1");
  EXPECT_EQ(o->TrackPoint()->GetPointCount(), 2);
  // The object's own path natives append without clearing; an empty list starts at the object.
  o->TrackPoint()->ClearPoints();
  Run("GameObjectMyAddPath(" + Coords(9, 0).replace(Coords(9, 0).find(','), 1, ", 5.0,") + ");", o);
  ExpectClearPathTo(o, 9, 0);
  EXPECT_EQ(World.WorldToCell(o->TrackPoint()->GetPoint(0)->Position), (TXCellPoint{0, 0}));
  const int32_t first = o->TrackPoint()->GetPointCount();
  Run("GameObjectMyCreatePath(" + Coords(9, 0).replace(Coords(9, 0).find(','), 1, ", 0.0,") + ", " +
          Coords(0, 7).replace(Coords(0, 7).find(','), 1, ", 0.0,") + ");", o);
  EXPECT_GT(o->TrackPoint()->GetPointCount(), first);
  ExpectClearPathTo(o, 0, 7);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptGameObjectPathTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Translated" : "Interpreter"; });

INSTANTIATE_TEST_SUITE_P(Modes, ScriptGameObjectTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Translated" : "Interpreter"; });

}  // namespace
}  // namespace kvr
