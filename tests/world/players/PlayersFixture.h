// Doubles of what the players reach through their roles (game objects, groups, the space partition,
// the project and its record manager) and a small world of players on a manual clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRProjectDouble.h"
#include "tests/world/ObjectSpaceDouble.h"
#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr::test {

// Stands in for a game object by recording calls instead of acting on them: steps, state indexes
// and the target go into public fields, and the optional callbacks let a test react in the middle
// of a call. The state machine lives in Property and is handed out only while Property.Enabled is
// true.
class TTestObject final : public TXGameObjectRole {
public:
  explicit TTestObject(int32_t interval = 1000, TXStateMachineProgressOption option = smpoAlways) : Property(nullptr) {
    Property.Enabled = true;
    Property.ProgressOption = option;
    Property.Interval = interval;
  }
  // As the real object does, it leaves its player when freed.
  ~TTestObject() override {
    // The flag belongs to the test and has to outlive the object, since it is written during
    // destruction.
    if (Freed) *Freed = true;
    if (PrefetchesMoves) Log().push_back({this, cFreedEntry});
    // Runs in the destructor body, while the members are still whole, so the player can still
    // query this object. Player must be alive here or have been reset to null.
    if (Player) Player->UnregisterGameObject(this);
  }
  const char* ClassName() const override { return "TTestObject"; }
  // The log, the counter and the times are updated before OnProgress runs, so on the first step
  // the callback already sees Advanced == 1 and its own entry last in Times.
  void PartitionProgress(const TKVRProgressTimes& progress) override {
    if (PrefetchesMoves) Log().push_back({this, cAdvancedEntry});
    ++Advanced;
    Times.push_back(progress);
    if (OnProgress) OnProgress(*this);
  }
  bool IsReady() const override { return Player != nullptr; }
  // No state code runs here; the index is only noted, then passed on through OnExecute, which
  // finds it as Executed.back().
  void ExecuteStateByIndex(int32_t index) override {
    Executed.push_back(index);
    if (OnExecute) OnExecute(*this);
  }
  // Objects made with PrefetchesMoves set log their prefetch stages, steps and destruction in
  // order.
  void PrefetchMove(int32_t stage) const override { Log().push_back({this, stage}); }
  // Negative values keep these entries apart from prefetch stages, which PrefetchMove logs
  // unchanged; a stage of -1 or -2 would read as one of them.
  static constexpr int32_t cAdvancedEntry = -1, cFreedEntry = -2;
  // One log shared by all test objects for the life of the process, and nothing here empties it,
  // so a test has to clear it before relying on its content. After a cFreedEntry the pointer
  // serves for comparison only.
  static std::vector<std::pair<const TTestObject*, int32_t>>& Log() {
    static std::vector<std::pair<const TTestObject*, int32_t>> log;
    return log;
  }
  TXStateMachineProperty* StateMachineProperty() const override { return &Property; }
  TXStateMachine* GetStateMachine() const override { return Property.Enabled ? Property.StateMachine() : nullptr; }
  std::string GetCustomName() const override { return CustomName; }
  TXPlayerGroup* GetGroup() const override { return Group; }
  void SetTargetObject(TXScriptObject* target) override { Target = target; }

  // Mutable because the const accessors hand out non-const pointers to it and its machine.
  mutable TXStateMachineProperty Property;
  std::string CustomName;
  TXPlayerGroup* Group = nullptr;
  TXScriptObject* Target = nullptr;
  int32_t Advanced = 0;
  std::vector<TKVRProgressTimes> Times;
  std::vector<int32_t> Executed;
  bool* Freed = nullptr;
  std::function<void(TTestObject&)> OnProgress, OnExecute;
};

class TTestGroup final : public TXPlayerGroup {
public:
  explicit TTestGroup(std::string name) : Name(std::move(name)) {}
  const char* ClassName() const override { return "TTestGroup"; }
  std::string GetName() const override { return Name; }
  void ExecuteStateIndex(int32_t index) override { Executed.push_back(index); }
  TXStateMachine* GetStateMachine() const override { return Machine.get(); }
  // Fills a new machine through Assign and does not keep the caller's pointer. Each call destroys
  // the previous machine, so pointers got earlier from GetStateMachine become invalid.
  void SetStateMachine(TXStateMachine* machine) override {
    Machine = std::make_unique<TXStateMachine>();
    Machine->Assign(machine);
  }
  // Only notes the call; the object's own Group field stays as it was.
  void DetachGameObject(TXGameObjectRole* object) override { Detached.push_back(object); }

  std::string Name;
  std::unique_ptr<TXStateMachine> Machine;
  std::vector<int32_t> Executed;
  std::vector<TXGameObjectRole*> Detached;
};

// Owns its groups through unique_ptr, so a TTestGroup keeps its address when the vector grows or
// the group moves to another collection.
class TTestGroups final : public TXPlayerGroups {
public:
  int32_t Count() const override { return int32_t(Items.size()); }
  TTestGroup* GetGroup(int32_t index) const override {
    return index >= 0 && index < Count() ? Items[size_t(index)].get() : nullptr;
  }
  TTestGroup* FindGroup(std::string_view name) const override {
    for (const auto& g : Items)
      if (SameText(g->Name, name)) return g.get();
    return nullptr;
  }
  void Progress(double deltaTime) override { Steps.push_back(deltaTime); }
  // The name uses the count before the insertion: G0, then G1. Names can repeat after a move: with
  // G0 moved away, one group is left and the next is again G1, and FindGroup returns the earlier
  // of the two.
  TTestGroup* Add() override { return Items.emplace_back(std::make_unique<TTestGroup>("G" + std::to_string(Items.size()))).get(); }
  // The target must be a TTestGroups too, as the cast is unchecked. Ownership passes first, then
  // the emptied slot is erased, and the loop ends at once because the indexes have shifted. A
  // group not held here changes nothing.
  void MoveGroupTo(TXPlayerGroup* group, TXPlayerGroups& target) override {
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].get() == group) {
        static_cast<TTestGroups&>(target).Items.push_back(std::move(Items[i]));
        Items.erase(Items.begin() + std::ptrdiff_t(i));
        return;
      }
  }
  std::vector<std::unique_ptr<TTestGroup>> Items;
  std::vector<double> Steps;
};

// Installs the test group collection while it lives.
struct TGroupsMakerScope {
  TGroupsMakerScope() {
    PlayerGroupsMaker() = [](TXPlayer&) { return std::make_unique<TTestGroups>(); };
  }
  // Resets the maker to null rather than to an earlier one, so scopes must not overlap: the first
  // to end would remove the maker for the other.
  ~TGroupsMakerScope() { PlayerGroupsMaker() = nullptr; }
};
// Valid only for players whose groups came from the maker installed by TGroupsMakerScope; the cast
// is unchecked.
inline TTestGroups& GroupsOf(TXPlayer* player) { return static_cast<TTestGroups&>(player->Groups()); }

// The id lookup that also makes test objects for the players' object transfers.
class TTestSpace final : public TIdLookupSpace {
public:
  // Ignores the item, position and overrides. The new object knows its player but is not
  // registered with it here, and it is returned as a raw pointer without an owner.
  TXGameObjectRole* NewGameObject(TXPlayer& player, TXObjectItem&, const TAffineVector&,
                                  const TXGameObjectOverrides&) override {
    auto* object = new TTestObject();
    object->Player = &player;
    return object;
  }
};

class TTestRecords final : public TXRecordManagerService {
public:
  bool GetProgressAllowed() const override { return Allowed; }
  void ClearDestroyRequests() override { ++Clears; }
  bool Allowed = true;
  int32_t Clears = 0;
};

class TTestPicking final : public TXPickingService {
public:
  void ForgetPickedObject(TXGameObjectRole* object) override { Forgotten.push_back(object); }
  TXPlayer* GetCurrentPlayer() const override { return Current; }
  void SetCurrentPlayer(TXPlayer* player) override { Current = player; }
  TXPlayer* Current = nullptr;
  std::vector<TXGameObjectRole*> Forgotten;
};

// The players' project: a 64 x 64 map.
class TTestProject final : public TProjectDouble {
public:
  TTestProject() { MapWidth = MapHeight = 64; }
};

// Runs of state code, per owner of the running machine.
inline std::map<const TXScriptObject*, int32_t>& StateRuns() {
  static std::map<const TXScriptObject*, int32_t> runs;
  return runs;
}
inline std::vector<int32_t>& ScriptNotes() {
  static std::vector<int32_t> notes;
  return notes;
}
namespace natives {
inline void CountRun() {
  auto* machine = dynamic_cast<TXStateMachine*>(GetDMScript()->CurrentStateMachine());
  ++StateRuns()[machine ? machine->Owner() : nullptr];
}
inline void Note(int32_t value) { ScriptNotes().push_back(value); }
}  // namespace natives

inline void RegisterPlayersTestNatives() {
  TXDMScript* m = GetDMScript();
  // The script is shared, so the natives are registered once and later calls return here.
  if (m->FindFunction("PlayersTestCount")) return;
  m->Register<&natives::CountRun>("procedure PlayersTestCount");
  m->Register<&natives::Note>("procedure PlayersTestNote(v: Integer)");
}

// A state of the machine whose code counts its runs.
inline void AddCountingState(TXStateMachine& machine, const std::string& name) {
  // Comes first so that the procedure named in the state's code is already known to the script.
  RegisterPlayersTestNatives();
  TXDWSState* s = machine.NewState();
  s->Name = name;
  s->SetCodeText("PlayersTestCount;");
}

// Players on a game clock at rate 2 (speed 400 over 200), bound to a project double with a space
// partition, a record manager and one race whose global machine counts its runs every 500 ms.
struct TWorld {
  // Declared first so that it is destroyed last: the maker is in place before Players is built and
  // until after it is gone. The doubles the project points to likewise precede Players and outlive
  // it.
  TGroupsMakerScope GroupsMaker;
  TXDateTimeManager Clock;
  TTestSpace Space;
  TTestRecords Records;
  TTestPicking Picking;
  TXRaces Races{nullptr, nullptr};
  TTestProject Project;
  TXPlayers Players;
  double Time = 0;

  explicit TWorld(int32_t playerCount = 3, float rate = 2) {
    // The counts outlive a world, and a new object may get the address of an earlier owner, so old
    // entries would distort Runs.
    StateRuns().clear();
    Clock.SetNormalSpeedFactor(200);
    // The rate is the ratio of the two factors: a rate of 0.5 gives 100 over 200.
    Clock.SetSpeedFactor(200 * rate);
    TXRace* race = Races.Add();
    race->Name = "Humans";
    TXStateMachine machine;
    AddCountingState(machine, "Count");
    race->SetGlobalStateMachine(&machine);
    race->GlobalStateMachineEnabled = true;
    race->GroupsStateMachineEnabled = true;
    Project.Clock = &Clock;
    Project.Space = &Space;
    Project.Races = &Races;
    Project.Records = &Records;
    Project.Picking = &Picking;
    // The project gets all its services before the players see it, and players are added only
    // after that.
    Players.SetProject(&Project);
    for (int32_t i = 0; i < playerCount; ++i) Players.AddPlayer();
  }
  ~TWorld() { Players.Clear(); }
  void Step(double deltaTime) {
    // Time moves on first, so the players get the time at the end of the step: two calls of
    // Step(0.5) pass 0.5 and then 1.0.
    Time += deltaTime;
    Players.DoProgress({deltaTime, Time});
  }
  TXPlayer* P(int32_t index) const { return Players.GetPlayer(index); }
  // An owner that never ran gives 0, as the lookup inserts a zero entry.
  int32_t Runs(const TXScriptObject* owner) const { return StateRuns()[owner]; }
  // An object owned by the test and registered with the player (its destructor unregisters it).
  TTestObject* Object(TXPlayer* player, int32_t interval = 1000, bool prefetches = false) {
    auto* object = new TTestObject(interval);
    object->PrefetchesMoves = prefetches;
    // Set before registering, so the object already reports IsReady when the player receives it.
    object->Player = player;
    player->RegisterGameObject(object);
    return object;
  }
};

}  // namespace kvr::test
