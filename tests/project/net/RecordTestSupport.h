#pragma once
// Doubles of the record manager tests: states whose code is a C++ function, groups that keep the
// fields records carry and ask the record manager before their orders as real groups do, the
// planner, and a world of players, partition slots and a GUI machine that notes what it is asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlFormat.h"
#include "project/net/XPackage.h"
#include "project/net/XRecordManager.h"
#include "script/logic/XStateMachine.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayers.h"

namespace kvrtest {

using namespace kvr;

// What the doubles noted, in order.
inline std::vector<std::string>& RecordNotes() {
  static std::vector<std::string> notes;
  return notes;
}
inline void Note(const std::string& text) { RecordNotes().push_back(text); }

// A state whose run calls a function (no script code).
class TTestState : public TXBaseState {
public:
  explicit TTestState(std::function<void()> run) : Run(std::move(run)) {}
  void Execute() override {
    if (Run) Run();
  }
  void ExecuteIfAllowed(TXStateMachine& m) override { m.RunState(*this, Index, false, nullptr); }
  void ExecuteIfAllowedAs(TXStateMachine& m, TXScriptObject* o) override { m.RunState(*this, Index, true, o); }
  void ExecuteOn(TXStateMachine& m) override { m.RunState(*this, TXStateMachine::NoCheck, false, nullptr); }
  void ExecuteOnAs(TXStateMachine& m, TXScriptObject* o) override { m.RunState(*this, TXStateMachine::NoCheck, true, o); }
  void Uncompile() override {}
  void Compile() override {}
  bool LoadUsedFile() override { return false; }
  bool SaveUsedFile() override { return false; }
  void SetProgram(TDSProgram*, bool) override {}
  TDSProgram* Program() const override { return nullptr; }
  std::function<void()> Run;
};

// Adds a state that notes "<note>" when it runs.
inline int32_t AddNoteState(TXStateMachine& m, const std::string& note, uint8_t flags,
                            std::function<void()> more = nullptr) {
  auto* s = new TTestState([note, more] {
    Note(note);
    if (more) more();
  });
  s->Name = note;
  s->Flags = flags;
  return m.AddState(s);
}

class TTestGroup : public TXPlayerGroup {
public:
  explicit TTestGroup(TXPlayer* player) : Player(player) { Machine.SetOwner(this); }
  const char* ClassName() const override { return "TXGroup"; }
  std::string GetName() const override { return "group"; }
  void ExecuteStateIndex(int32_t index) override { Machine.ExecuteStateByIndex(index); }
  TXStateMachine* GetStateMachine() const override { return const_cast<TXStateMachine*>(&Machine); }
  void SetStateMachine(TXStateMachine*) override {}
  void DetachGameObject(TXGameObjectRole*) override {}

  TXPlayer* Player;
  TXStateMachine Machine;
  bool FormationChanged = false;
  TXGroupFormationFields Formation;
  TXGroupMoveFields Move;
  TXGroupGridFields Grid;
  TXGroupFormationTarget Target;
  std::vector<TXGameObject*> Members;
  int32_t Waypoints = 0;
  TXScriptObject* StateTarget = nullptr;
  TAffineVector StateTargetPosition{0, 0, 0};
  float StateTargetArrow = 0;
};

class TTestGroups : public TXPlayerGroups {
public:
  explicit TTestGroups(TXPlayer& player) : FPlayer(player) {}
  int32_t Count() const override { return int32_t(Items.size()); }
  TXPlayerGroup* GetGroup(int32_t i) const override {
    return i >= 0 && i < Count() ? Items[size_t(i)].get() : nullptr;
  }
  TXPlayerGroup* FindGroup(std::string_view) const override { return nullptr; }
  TXPlayerGroup* Add() override {
    Items.push_back(std::make_unique<TTestGroup>(&FPlayer));
    return Items.back().get();
  }
  void Progress(double) override {}
  void MoveGroupTo(TXPlayerGroup*, TXPlayerGroups&) override {}
  std::vector<std::unique_ptr<TTestGroup>> Items;

private:
  TXPlayer& FPlayer;
};

inline TTestGroup* G(TXPlayerGroup* g) { return static_cast<TTestGroup*>(g); }

// The groups' side of records; the orders ask the record manager first, as the group orders do.
class TTestRecordGroups : public TXRecordGroups {
public:
  TXRecordManager* Manager = nullptr;
  TXGroupPlanner* Planner = nullptr;
  TXPlayer* GetPlayer(TXPlayerGroup* g) const override { return G(g)->Player; }
  bool GetFormationChanged(TXPlayerGroup* g) const override { return G(g)->FormationChanged; }
  void SetFormationChanged(TXPlayerGroup* g, bool v) override { G(g)->FormationChanged = v; }
  void GetFormation(TXPlayerGroup* g, TXGroupFormationFields& f) const override { f = G(g)->Formation; }
  void SetFormation(TXPlayerGroup* g, const TXGroupFormationFields& f) override {
    G(g)->Formation = f;
    G(g)->FormationChanged = true;
  }
  void GetMove(TXPlayerGroup* g, TXGroupMoveFields& f) const override { f = G(g)->Move; }
  void SetMove(TXPlayerGroup* g, const TXGroupMoveFields& f, bool) override { G(g)->Move = f; }
  void GetGrid(TXPlayerGroup* g, TXGroupGridFields& f) const override { f = G(g)->Grid; }
  void SetGridAndUpdate(TXPlayerGroup* g, const TXGroupGridFields& f) override {
    G(g)->Grid = f;
    Note("grid update");
  }
  void GetFormationTarget(TXPlayerGroup* g, TXGroupFormationTarget& t) const override { t = G(g)->Target; }
  void SetFormationTarget(TXPlayerGroup* g, const TXGroupFormationTarget& t) override { G(g)->Target = t; }
  int32_t GetMemberCount(TXPlayerGroup* g) const override { return int32_t(G(g)->Members.size()); }
  TXGameObject* GetMember(TXPlayerGroup* g, int32_t i) const override { return G(g)->Members[size_t(i)]; }
  // With a planner, an applied formation plans the move to its target, as the group's does.
  void ApplyFormation(TXPlayerGroup* g) override {
    if (!Manager->RecordApplyFormation(g)) return;
    Note("apply formation");
    if (Planner) Planner->PlanMove(g, G(g)->Target.Position);
  }
  void AddWaypoint(TXPlayerGroup* g) override {
    if (Manager->RecordAddWaypoint(g)) Note("add waypoint " + std::to_string(++G(g)->Waypoints));
  }
  void ClearWaypoints(TXPlayerGroup* g) override {
    if (Manager->RecordClearWaypoints(g)) Note("clear waypoints");
  }
  void DeleteWaypoint(TXPlayerGroup* g, int32_t i) override {
    if (Manager->RecordDeleteWaypoint(g, i)) Note("delete waypoint " + std::to_string(i));
  }
  TXScriptObject* GetStateTargetObject(TXPlayerGroup* g) const override { return G(g)->StateTarget; }
  void SetStateTargetObject(TXPlayerGroup* g, TXScriptObject* t) override { G(g)->StateTarget = t; }
  TAffineVector GetStateTargetPosition(TXPlayerGroup* g) const override { return G(g)->StateTargetPosition; }
  void SetStateTargetPosition(TXPlayerGroup* g, const TAffineVector& p) override { G(g)->StateTargetPosition = p; }
  float GetStateTargetArrowAngle(TXPlayerGroup* g) const override { return G(g)->StateTargetArrow; }
  void SetStateTargetArrowAngle(TXPlayerGroup* g, float a) override { G(g)->StateTargetArrow = a; }
};

class TTestPlanner : public TXGroupPlanner {
public:
  TXRecordManager* Manager = nullptr;
  void PlanMove(TXPlayerGroup* g, const TAffineVector& t) override {
    if (Manager->RecordGroupMove(g, t))
      Note(Format("plan move %g %g seed %d", t.X, t.Z, G(g)->Player ? G(g)->Player->Seed : -1));
  }
  void MoveAsWall(TXPlayerGroup* g) override {
    if (Manager->RecordGroupWall(g)) Note("move as wall");
  }
  void MoveAsCircle(TXPlayerGroup* g) override {
    if (Manager->RecordGroupCircle(g)) Note("move as circle");
  }
};

class TTestGui : public TXScriptObject {
public:
  const char* ClassName() const override { return "TXBaseControl"; }
};

// Players with groups of the doubles, partition slots, a GUI machine, a flat terrain at height 1.
class TTestRecordWorld : public TXRecordWorld {
public:
  TTestRecordWorld() {
    PlayerGroupsMaker() = [](TXPlayer& p) { return std::unique_ptr<TXPlayerGroups>(std::make_unique<TTestGroups>(p)); };
    Players = std::make_unique<TXPlayers>();
    GuiMachine.SetOwner(&Gui);
    MapMachine.SetOwner(&MapOwner);
  }
  ~TTestRecordWorld() override {
    for (TXGameObject* o : Owned) delete o;
    Players.reset();
    PlayerGroupsMaker() = nullptr;
  }
  // Binds the doubles to the manager.
  void Bind(TXRecordManager& m) {
    Groups.Manager = &m;
    Planner.Manager = &m;
  }
  TTestGroup* AddGroup(TXPlayer* p) { return G(p->Groups().Add()); }
  // A game object of the player in the next slot with the unique id.
  TXGameObject* AddObject(TXPlayer* p, int32_t id) {
    auto* o = new TXGameObject();
    o->Player = p;
    o->UniqueId = id;
    Owned.push_back(o);
    Slots.push_back(o);
    return o;
  }

  bool IsRunMode() const override { return RunMode; }
  bool IsCadencerPaused() const override { return Paused; }
  double GetDeltaTime() const override { return DeltaTime; }
  double GetTimeSpeedFactor() const override { return SpeedFactor; }
  bool IsReplayMap() const override { return ReplayMap; }
  bool RayCastHeight(float& h, float, float) const override {
    h = 1;
    return true;
  }
  float GetMapWidth() const override { return 100; }
  float GetMapHeight() const override { return 200; }
  int32_t GetRandomSeed() const override { return Seed; }
  void SetRandomSeed(int32_t s) override { Seed = s; }
  TXPlayers* GetPlayers() const override { return Players.get(); }
  TXRecordGroups* GetGroups() const override {
    return GroupsRole ? GroupsRole : const_cast<TTestRecordGroups*>(&Groups);
  }
  TXGroupPlanner* GetPlanner() const override { return const_cast<TTestPlanner*>(&Planner); }
  int32_t GetObjectSlotCount() const override { return int32_t(Slots.size()); }
  TXGameObject* GetObjectAt(int32_t i) const override { return Slots[size_t(i)]; }
  TXGameObject* const* GetObjectSlots() const override { return UseSlotArray ? Slots.data() : nullptr; }
  bool WantsFreeSlotHint() const override { return WantsHint; }
  void SetFreeSlotHint(int32_t i) override { Hint = i; }
  TXGameObject* GetObjectByUniqId(int32_t id) const override {
    for (TXGameObject* o : Slots)
      if (o && o->UniqueId == id) return o;
    return nullptr;
  }
  void RunTagChangedState(TXGameObject* o) override {
    Note(Format("tag %d seed %d", o->UniqueId, Seed));
    o->RunTagChangedState();
  }
  void FreeObject(TXGameObject* o) override {
    Note(Format("free %d", o->UniqueId));
    for (TXGameObject*& s : Slots)
      if (s == o) s = nullptr;
    std::erase(Owned, o);
    delete o;
  }
  TXScriptObject* GetGuiRoot() const override { return const_cast<TTestGui*>(&Gui); }
  TXStateMachine* GetGuiMachine() const override { return const_cast<TXStateMachine*>(&GuiMachine); }
  void RunGuiState(int32_t i) override { GuiMachine.ExecuteStateByIndex(i); }
  TXScriptObject* GetMapOwner() const override { return const_cast<TTestGui*>(&MapOwner); }
  TXStateMachine* GetMapMachine() const override { return const_cast<TXStateMachine*>(&MapMachine); }
  void NotifyGui(TXLanGuiEvent e, int32_t a) override { GuiEvents.push_back({int32_t(e), a}); }

  std::unique_ptr<TXPlayers> Players;
  TTestRecordGroups Groups;
  // Another groups' side (the game's groups) in place of the doubles.
  TXRecordGroups* GroupsRole = nullptr;
  TTestPlanner Planner;
  TTestGui Gui;
  TXStateMachine GuiMachine;
  TTestGui MapOwner;
  TXStateMachine MapMachine;
  std::vector<TXGameObject*> Slots;
  std::vector<TXGameObject*> Owned;
  std::vector<std::pair<int32_t, int32_t>> GuiEvents;
  bool RunMode = true, Paused = false, ReplayMap = false, WantsHint = false, UseSlotArray = false;
  double DeltaTime = 0.1, SpeedFactor = 1;
  int32_t Seed = 1000, Hint = -1;
};

inline std::vector<uint8_t> PayloadOf(const TXPackage& p) {
  return std::vector<uint8_t>(p.GetPayload(), p.GetPayload() + p.GetSize());
}

// A 1200 package with the payload bytes.
inline TXPackage* ActionPackage(const std::vector<uint8_t>& bytes) {
  TXPackage* p = AcquirePackage();
  p->Init(cLanActions);
  p->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  return p;
}

}  // namespace kvrtest
