// Helpers of the group tests: a project double with a game clock, a unique-id lookup standing in for
// the space partition and a record manager double that can refuse or replay orders; players with
// their real groups; game objects made from object classes; state code that notes its runs and can
// free its group.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/support/KVRProjectDouble.h"
#include "tests/world/ObjectSpaceDouble.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XCmd.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"

namespace kvr {
// Vectors compared exactly in the expectations.
inline bool operator==(const TAffineVector& a, const TAffineVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }
inline void PrintTo(const TAffineVector& v, std::ostream* os) { *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ")"; }
}  // namespace kvr

namespace kvr::test {

// A record manager that answers the group orders' questions; while Playing it lets through only the
// orders it repeats itself (Replay).
class TGroupRecords final : public TXRecordManagerService {
public:
  bool RecordGroupAddWaypoint(TXGroup*) override { return Note("AddWaypoint"); }
  bool RecordGroupClearWaypoints(TXGroup*) override { return Note("ClearWaypoints"); }
  bool RecordGroupDeleteWaypoint(TXGroup*, int32_t) override { return Note("DeleteWaypoint"); }
  bool RecordGroupApplyFormation(TXGroup*) override { return Note("ApplyFormation"); }
  bool RecordGroupGridRebuild(TXGroup*) override { return Note("GridRebuild"); }
  bool RecordGroupPlanMove(TXGroup*, const TAffineVector&) override { return Note("PlanMove"); }
  bool RecordGroupMoveAsWall(TXGroup*) override { return Note("MoveAsWall"); }
  bool RecordGroupMoveAsCircle(TXGroup*) override { return Note("MoveAsCircle"); }
  void Replay(const std::function<void()>& order) {
    Repeating = true;
    order();
    Repeating = false;
  }
  bool Note(const std::string& question) {
    Asked.push_back(question);
    return !Playing || Repeating;
  }
  bool Playing = false;
  bool Repeating = false;
  std::vector<std::string> Asked;
};

// The running project: installed while it lives.
class TGroupsProject final : public TProjectDouble {
public:
  TGroupsProject() : TProjectDouble(true) { MapWidth = MapHeight = 64; }
  bool RayCastHeight(float& height, float x, float z) const override {
    if (!Ground) return false;
    height = Ground(x, z);
    return true;
  }
  std::function<float(float x, float z)> Ground;
};

// What the group test natives noted, in order.
inline std::vector<std::string>& GroupNotes() {
  static std::vector<std::string> notes;
  return notes;
}
inline TXGroup* RunningGroup() {
  TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  return m ? dynamic_cast<TXGroup*>(m->Owner()) : nullptr;
}
namespace group_natives {
// Notes the text and the name of the group whose machine runs.
inline void Note(std::string text) {
  TXGroup* g = RunningGroup();
  GroupNotes().push_back(text + "@" + (g ? g->Name : std::string("-")));
}
inline void FreeGroup() { delete RunningGroup(); }
}  // namespace group_natives

inline void RegisterGroupTestNatives() {
  TXDMScript* m = GetDMScript();
  RegisterStateMachineTestNatives();
  if (m->FindFunction("GroupTestNote")) return;
  m->Register<&group_natives::Note>("procedure GroupTestNote(s: String)");
  m->Register<&group_natives::FreeGroup>("procedure GroupTestFreeGroup");
}

// An object class; optional priority and commands (each name, the default one marked with '*').
struct TGroupClass {
  explicit TGroupClass(int32_t priority = 0, const std::vector<std::string>& commands = {}) {
    TXMainProperty* main = Set.MainProperty();
    main->Enabled = true;
    main->BaseName = "Knight";
    main->Priority = priority;
    if (!commands.empty()) {
      TXCmdsProperty* cmds = Set.CmdsProperty();
      cmds->Enabled = true;
      for (const std::string& c : commands) {
        TXCmd* cmd = cmds->Cmds().Add();
        const bool isDefault = c.back() == '*';
        cmd->Name = isDefault ? c.substr(0, c.size() - 1) : c;
        if (isDefault) cmds->Cmds().SetDefaultCmdIndex(cmds->Cmds().Count() - 1);
      }
    }
  }
  TXProperties Set;
};

// Players on a game clock at normal speed with real groups, a scene parent for their objects, the
// id lookup and the record manager double; one group machine template with noting states.
struct TGroupsWorld {
  TXDateTimeManager Clock;
  TIdLookupSpace Space;
  TGroupRecords Records;
  TGroupsProject Project;
  TKVRBaseSceneObject Scene;
  TGroupClass Plain;
  TXStateMachine Machine;
  TXPlayers Players;

  TGroupsWorld() {
    GroupNotes().clear();
    Clock.SetNormalSpeedFactor(100);
    Clock.SetSpeedFactor(100);
    Project.Clock = &Clock;
    Project.Space = &Space;
    Project.Records = &Records;
    Players.SetProject(&Project);
    Players.AddPlayer();
    Players.AddPlayer();
    RegisterGroupTestNatives();
    for (const char* name : {"A", "B", "Gather"})
      AddState(Machine, name, std::string("GroupTestNote('") + name + "');");
    AddState(Machine, "Free", "GroupTestNote('Free'); GroupTestFreeGroup;");
  }
  ~TGroupsWorld() {
    Players.Clear();
    Scene.DeleteChildren();
  }
  TXPlayer* P(int32_t index = 0) const { return Players.GetPlayer(index); }
  TXGroups& Groups(int32_t player = 0) const { return static_cast<TXGroups&>(P(player)->Groups()); }
  // A new group of the player with the noting machine.
  TXGroup* NewGroup(int32_t player = 0) {
    TXGroup* g = Groups(player).Add();
    g->SetStateMachine(&Machine);
    return g;
  }
  // A game object of the class registered with the player, with unique id and custom name.
  TXGameObject* Object(TXPlayer* player, TXProperties& cls, int32_t id, const TAffineVector& at = {0, 0, 0}) {
    auto* o = Scene.AddNewChild<TXGameObject>();
    o->SetPlayer(player);
    o->InitFromProperties(&cls, at);
    if (o->TopLevel()) player->RegisterGameObject(o);
    o->UniqueId = id;
    o->Properties()->MainProperty()->CustomName = "unit" + std::to_string(id);
    Space.Ids[id] = o;
    return o;
  }
  // A group of the player with members standing at the points in one row, its grid built and
  // measured at the project's time, facing +Z.
  TXGroup* GroupAt(const std::vector<TAffineVector>& at, int32_t player = 0) {
    TXGroup* g = NewGroup(player);
    for (const TAffineVector& p : at) g->AddGameObject(Object(P(player), Plain.Set, ++NextId, p));
    g->GameObjectsGrid().Rebuild(gfLine, int32_t(at.size()));
    g->Direction = {0, 0, 1};
    g->UpdatePosition();
    g->CentralDirection = {0, 0, 1};
    return g;
  }
  TXGroup* GroupAt(const TAffineVector& at, int32_t player = 0) { return GroupAt(std::vector<TAffineVector>{at}, player); }
  int32_t NextId = 1000;
  // A group of the player with n members of the class (ids from firstId).
  TXGroup* GroupOf(int32_t n, TXProperties* cls = nullptr, int32_t firstId = 1, int32_t player = 0) {
    TXGroup* g = NewGroup(player);
    for (int32_t i = 0; i < n; ++i) g->AddGameObject(Object(P(player), cls ? *cls : Plain.Set, firstId + i));
    return g;
  }
};

// The members' positions in member order: "row,column" each; "-" for none.
inline std::vector<std::string> Slots(TXGroup& g) {
  std::vector<std::string> out;
  for (TXGameObject* m : g.Members()) {
    const int32_t p = g.GameObjectsGrid().GetGameObjectPosition(m);
    out.push_back(p == cGridNoSlot ? "-" : std::to_string(GridSlotRow(p)) + "," + std::to_string(GridSlotColumn(p)));
  }
  return out;
}

inline std::string Bytes(const TMemoryStream& s) { return std::string(s.View()); }

}  // namespace kvr::test
