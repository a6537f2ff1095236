/*
 * Drives a list of players through a test world and checks what one clock step does to them and
 * how they own, move and release their objects. Each test builds its own world, changes players,
 * objects or project settings, and in the timing tests advances the clock with Step. The counting
 * states and test doubles then tell how often a machine, group, object or delayed state ran.
 * Worlds run at rate 2 unless a second constructor argument sets another, so a step of 1.0 means
 * two game seconds. The counters are running totals, so a test that steps twice compares sums.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStringList.h"
#include "render/scene/KVRCadencer.h"
#include "tests/world/players/PlayersFixture.h"

namespace kvr {
namespace {

using test::TTestGroup;
using test::TTestObject;
using test::TWorld;

// What one 1-second step at rate 2 did to a player: global steps run (interval 500 ms: 4), groups
// steps, objects advanced, delayed states run.
struct TTickResult {
  // Runs and GroupSteps belong to the player, Advanced and DelayedRuns to the single object that
  // TickOnce creates.
  int32_t Runs, GroupSteps, Advanced, DelayedRuns;
};

// Expects the gates to be set beforehand and a fresh world, because it reads totals. The second at
// rate 2 gives 2000 ms of game time, which is 2000 / 500 = 4 global intervals and also outlasts
// the 1.5 s delay, so an ungated player yields {4, 1, 1, 1}.
TTickResult TickOnce(TWorld& w, int32_t player) {
  TXPlayer* p = w.P(player);
  TTestObject* object = w.Object(p);
  p->AddDelayedObjectState(object, 3, 1.5f);
  w.Step(1.0);
  return {w.Runs(p), int32_t(test::GroupsOf(p).Steps.size()), object->Advanced, int32_t(object->Executed.size())};
}

// Shows that the gates act at different depths. Edit mode or a refusal by the record manager stops
// the machines but lets objects and delays go on, cmNone stops the objects too, and pmNone stops
// even the delays.
TEST(Players, TickGates) {
  struct TCase {
    const char* Name;
    TXProjectMode Mode;
    bool Allowed, OnLan, OnEdit;
    uint8_t Control;
    TTickResult Expected;
  } cases[] = {
      {"run", pmRun, true, false, false, cmPlayer, {4, 1, 1, 1}},
      {"computer", pmRun, true, false, false, cmPC, {4, 1, 1, 1}},
      {"edit without ProgressOnEdit", pmEdit, true, false, false, cmPlayer, {0, 0, 1, 1}},
      {"edit with ProgressOnEdit", pmEdit, true, false, true, cmPlayer, {4, 1, 1, 1}},
      {"held back", pmRun, false, false, false, cmPlayer, {0, 0, 1, 1}},
      {"held back, ProgressOnLan", pmRun, false, true, false, cmPlayer, {4, 1, 1, 1}},
      {"cmNone counts down only", pmRun, true, false, false, cmNone, {0, 0, 0, 1}},
      {"pmNone does nothing", pmNone, true, false, false, cmPlayer, {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    TWorld w;
    w.Project.Mode = c.Mode;
    w.Records.Allowed = c.Allowed;
    // The two flags lift one gate each: ProgressOnLan the refusal by the record manager,
    // ProgressOnEdit the edit mode. They are set on player 1 alone, so player 0 shows the gates
    // without them.
    w.P(1)->ProgressOnLan = c.OnLan;
    w.P(1)->ProgressOnEdit = c.OnEdit;
    w.P(1)->SetControlMode(c.Control);
    const TTickResult r = TickOnce(w, 1);
    EXPECT_EQ(r.Runs, c.Expected.Runs) << c.Name;
    EXPECT_EQ(r.GroupSteps, c.Expected.GroupSteps) << c.Name;
    EXPECT_EQ(r.Advanced, c.Expected.Advanced) << c.Name;
    EXPECT_EQ(r.DelayedRuns, c.Expected.DelayedRuns) << c.Name;
    // The gates are per player: player 0 runs its machine in run mode whenever progress is allowed.
    EXPECT_EQ(w.Runs(w.P(0)), c.Mode == pmRun && c.Allowed ? 4 : 0) << c.Name;
  }
}

// Each variant removes one precondition of a tick. Unlike the gates above, these stop the delayed
// states as well. The three counts cannot be negative, so a sum of 0 means that each of them is 0.
TEST(Players, InactivePlayersAndDisabledProgressDoNothing) {
  for (int variant = 0; variant < 4; ++variant) {
    TWorld w(1);
    if (variant == 0) w.Players.ProgressEnabled = false;
    if (variant == 1) w.P(0)->Enabled = false;
    if (variant == 2) w.Project.Space = nullptr;
    if (variant == 3) w.Project.Clock = nullptr;
    const TTickResult r = TickOnce(w, 0);
    EXPECT_EQ(r.Runs + r.Advanced + r.DelayedRuns, 0) << variant;
  }
}

// The accumulator counts in intervals, not seconds: step times rate times 1000, divided by the
// interval in milliseconds. The threshold of 1.0 decides whether anything runs, and then the whole
// part is taken: exactly 1.0 runs nothing, while the exact 4.0 of TickOnce runs four steps.
TEST(Players, GlobalAccumulator) {
  TWorld w(1);
  TXPlayer* p = w.P(0);
  // 0.25 s at rate 2 is exactly one 500 ms interval: the sum must pass 1.0, not reach it.
  w.Step(0.25);
  EXPECT_EQ(w.Runs(p), 0);
  EXPECT_EQ(p->GlobalAccumulator, 1.0f);
  // Adds 0.01 * 2 * 1000 / 500 = 0.04, so the sum becomes 1.04: one step runs and 0.04 stays for
  // the next tick.
  w.Step(0.01);
  EXPECT_EQ(w.Runs(p), 1);
  EXPECT_NEAR(p->GlobalAccumulator, 0.04f, 1e-6);

  // 3.7 intervals in one tick: all three steps without ProgressOnce, one with it; 0.7 kept.
  for (bool once : {false, true}) {
    TWorld v(1);
    v.P(0)->ProgressOnce = once;
    // 0.925 * 2 = 1.85 game seconds, or 3.7 intervals. With ProgressOnce the two surplus whole
    // steps are dropped rather than kept, since the remainder is 0.7 in both cases.
    v.Step(0.925);
    EXPECT_EQ(v.Runs(v.P(0)), once ? 1 : 3);
    EXPECT_NEAR(v.P(0)->GlobalAccumulator, 0.7f, 1e-5);
  }
}

TEST(Players, NonPositiveStoredIntervalSkipsTheGlobalStep) {
  TWorld w(1);
  // Writing the field directly gets round the setter, which refuses values that are not positive.
  // The tick therefore has to cope with a stored 0 itself instead of dividing by it.
  w.P(0)->GlobalInterval = 0;
  w.Step(1.0);
  EXPECT_EQ(w.Runs(w.P(0)), 0);
  w.P(0)->SetGlobalInterval(-5);  // ignored
  EXPECT_EQ(w.P(0)->GlobalInterval, 0);
  w.P(0)->SetGlobalInterval(250);
  // One game second at 250 ms makes exactly 4 runs, so the tick with interval 0 left nothing
  // behind in the accumulator.
  w.Step(0.5);
  EXPECT_EQ(w.Runs(w.P(0)), 4);
}

// The expected seeds follow seed = (seed * 9301 + 49297) mod 233280, and the value is the new seed
// divided by 233280: from 0 comes 49297, and 49297 / 233280 = 0.2113. PeekRandom gives the value
// of the current seed without advancing it.
TEST(Players, RandomGenerator) {
  TXPlayer p(nullptr);
  p.Seed = 0;
  const int32_t seeds[] = {49297, 165494, 127551};
  const float values[] = {0.21132116f, 0.70942217f, 0.54677212f};
  for (int i = 0; i < 3; ++i) {
    const float v = p.NextRandom();
    EXPECT_EQ(p.Seed, seeds[i]);
    EXPECT_EQ(v, values[i]);
    EXPECT_EQ(p.PeekRandom(), v);
  }
  // The remainder keeps the sign of the dividend: -1000 * 9301 + 49297 = -9251703, which leaves
  // -153783. A negative seed can therefore produce values below 0, outside the usual range.
  p.Seed = -1000;
  EXPECT_LT(p.NextRandom(), 0.0f);
  EXPECT_EQ(p.Seed, -153783);

  bool seen[7] = {};
  // Walks through every seed the modulus allows. Near the top the product no longer fits a signed
  // 32-bit integer: 233279 gives 2169777276 before the remainder. Wrapped arithmetic would turn
  // negative there and could throw a die below 1.
  for (int32_t s = 0; s < 233280; ++s) {
    p.Seed = s;
    p.CastDice();
    ASSERT_GE(p.FirstCube, 1);
    ASSERT_LE(p.FirstCube, 6);
    ASSERT_GE(p.SecondCube, 1);
    ASSERT_LE(p.SecondCube, 6);
    seen[p.FirstCube] = true;
  }
  for (int d = 1; d <= 6; ++d) EXPECT_TRUE(seen[d]) << d;
}

// The first draw is taken in advance and the generator then reseeded, so the new player must
// receive the same number. This holds only while building the world draws nothing from the process
// generator before the player does.
TEST(Players, NewPlayerDefaults) {
  SetRandSeed(12345);
  const double r = Random();
  SetRandSeed(12345);
  TWorld w(1);
  TXPlayer* p = w.P(0);
  EXPECT_EQ(p->Name, "Player0");
  EXPECT_EQ(p->ControlMode, cmPlayer);
  EXPECT_EQ(p->Race(), w.Races.GetRace(0));
  EXPECT_TRUE(p->GlobalStateMachineEnabled);
  EXPECT_EQ(p->GlobalStateMachine().Owner(), p);
  EXPECT_EQ(p->GlobalAfterLoadStateName, "OnAfterLoad");
  EXPECT_EQ(p->GroupsBeforeSaveStateName, "OnBeforeSave");
  EXPECT_TRUE(p->GetResort());
  EXPECT_EQ(p->GetProgressSectionAutoClearInterval(), 60000);
  // The seed from the process generator, then one cast of the dice.
  TXPlayer expected(nullptr);
  // Same arithmetic as the player's own: scale by 2 to the 20th, narrow to float, then round to
  // nearest with halves to even. Skipping the float step could give another seed. Casting the dice
  // moves the seed on, so it has to come before the comparison.
  expected.Seed = int32_t(std::nearbyint(float(r * 1048576.0)));
  expected.CastDice();
  EXPECT_EQ(p->Seed, expected.Seed);
  EXPECT_EQ(p->FirstCube, expected.FirstCube);
  EXPECT_EQ(p->SecondCube, expected.SecondCube);
}

// A race hands over an interval only when it is positive: its 0 leaves the player's 500 in place,
// while 750 is taken. The enabled flag is copied regardless, and a null race changes nothing.
TEST(Players, SetRaceKeepsPositiveIntervalsAndResetsAccumulators) {
  TWorld w(1);
  TXPlayer* p = w.P(0);
  TXRace* other = w.Races.Add();
  other->GlobalStateMachineInterval = 0;
  other->GroupsStateMachineInterval = 750;
  other->GlobalStateMachineEnabled = false;
  p->GlobalAccumulator = 0.5f;
  p->SetRace(nullptr);
  EXPECT_EQ(p->Race(), w.Races.GetRace(0));
  p->SetRace(other);
  EXPECT_EQ(p->Race(), other);
  EXPECT_EQ(p->GlobalInterval, 500);
  EXPECT_EQ(p->GroupsInterval, 750);
  EXPECT_FALSE(p->GlobalStateMachineEnabled);
  EXPECT_EQ(p->GlobalAccumulator, 0.0f);
}

// A new name is built from the count at that moment, not from a free number: with one player left,
// "Player1" is given out again. A search ignores case and returns the first match.
TEST(Players, ListNamesAndInsertion) {
  TWorld w(2);
  EXPECT_EQ(w.P(0)->Name, "Player0");
  EXPECT_EQ(w.P(1)->Name, "Player1");
  w.Players.DeletePlayer(0);
  TXPlayer* again = w.Players.AddPlayer();
  EXPECT_EQ(again->Name, "Player1");  // names repeat
  EXPECT_EQ(w.Players.FindPlayer("PLAYER1"), w.P(0));
  EXPECT_EQ(w.Players.InsertPlayer(w.Players.Count() + 1), nullptr);
  EXPECT_EQ(w.Players.InsertPlayer(-1), nullptr);
  EXPECT_EQ(w.Players.Count(), 2);
  // An index equal to the count is valid and appends; one beyond it, or a negative one, yields
  // null and adds nothing.
  TXPlayer* last = w.Players.InsertPlayer(w.Players.Count());
  EXPECT_EQ(w.Players.IndexOfPlayer(last), 2);
  TXPlayer* first = w.Players.AddPlayerFirst();
  EXPECT_EQ(first->GetIndex(), 0);
  w.Players.ExchangePlayers(0, 3);
  EXPECT_EQ(w.P(3), first);
  // An index out of range makes the exchange do nothing, so the order from the previous exchange
  // stands.
  w.Players.ExchangePlayers(0, 9);
  EXPECT_EQ(w.P(0), last);
  TStringList names;
  w.Players.GetPlayerNames(&names);
  EXPECT_EQ(names.Count(), 4);
  EXPECT_EQ(names[3], "Player3");
  w.P(1)->SetControlMode(cmPC);
  // The list still holds four names from the call before; the count of 1 shows that it is emptied
  // before filling.
  w.Players.GetPlayerNamesByControlMode(&names, cmPC);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], w.P(1)->Name);
}

// Adding the same enemy twice keeps one entry, and adding a relation on one side leaves the other
// player's lists as they were. Removing a player does take it out of the others' friend and enemy
// lists, where it would otherwise remain as a dangling pointer.
TEST(Players, RelationsAreAsymmetricAndDeletionLeavesThem) {
  TWorld w(3);
  TXPlayer *a = w.P(0), *b = w.P(1), *c = w.P(2);
  a->AddEnemy(b);
  a->AddEnemy(b);
  b->AddFriend(a);
  a->AddFriend(a);  // a player may list itself
  c->AddEnemy(b);
  c->AddFriend(b);
  EXPECT_EQ(a->EnemyCount(), 1);
  EXPECT_TRUE(a->IsEnemy(b));
  EXPECT_FALSE(b->IsEnemy(a));
  EXPECT_TRUE(b->IsFriend(a));
  EXPECT_TRUE(a->IsFriend(a));
  EXPECT_TRUE(c->IsNeutral(a));
  EXPECT_EQ(a->GetEnemy(1), nullptr);

  bool freed = false;
  TTestObject* object = w.Object(b);
  object->Freed = &freed;
  TXPlayerRef ref(b);
  w.Picking.Current = b;
  w.Players.RemovePlayer(b);
  EXPECT_TRUE(freed);
  EXPECT_EQ(ref.Get(), nullptr);  // weak references read nil afterwards
  EXPECT_EQ(w.Picking.Current, nullptr);
  EXPECT_EQ(a->EnemyCount(), 0);
  EXPECT_EQ(c->EnemyCount() + c->FriendCount(), 0);
  EXPECT_TRUE(a->IsFriend(a));
}

// The name decides only among humans. A named player that is not human loses to the first human,
// and is returned only when there is no human at all; an unknown name then gives null.
TEST(Players, HumanPlayer) {
  TWorld w(3);
  w.P(0)->SetControlMode(cmPC);
  w.P(2)->SetControlMode(cmPC);
  EXPECT_EQ(w.Players.GetHumanPlayer("player1"), w.P(1));
  EXPECT_EQ(w.Players.GetHumanPlayer("Player2"), w.P(1));  // named one is not human: first human
  EXPECT_EQ(w.Players.GetHumanPlayer("nobody"), w.P(1));
  w.P(1)->SetControlMode(cmNone);
  EXPECT_EQ(w.Players.GetHumanPlayer("Player2"), w.P(2));  // no human at all: the named one
  EXPECT_EQ(w.Players.GetHumanPlayer("nobody"), nullptr);
}

TEST(Players, ObjectsRegisterTransferAndMerge) {
  TWorld w(2);
  TXPlayer *a = w.P(0), *b = w.P(1);
  TTestObject* o1 = w.Object(a);
  TTestObject* o2 = w.Object(a);
  o2->CustomName = "Keep";
  TTestGroup* group = test::GroupsOf(a).Add();
  o1->Group = group;
  EXPECT_EQ(a->GameObjectCount(), 2);
  EXPECT_EQ(w.Players.FindGameObject("player0", "KEEP"), o2);
  EXPECT_EQ(w.Players.FindGameObject("nobody", "Keep"), nullptr);

  // Registering with another player takes the object out of the first one's partition.
  b->RegisterGameObject(o2);
  // The test sets the owner itself after registering. TransferGameObject below does the whole
  // move: it detaches the object from its group, makes picking forget it and changes its owner.
  o2->Player = b;
  EXPECT_EQ(a->IndexOfGameObject(o2), -1);
  EXPECT_EQ(o2->ProgressSection->Partition(), &b->Partition());

  // A transferred object keeps its pending delayed state and runs it with its new player.
  a->AddDelayedObjectState(o1, 2, 0.5f);
  a->TransferGameObject(o1, b);
  EXPECT_EQ(group->Detached, std::vector<TXGameObjectRole*>{o1});
  EXPECT_EQ(w.Picking.Forgotten.back(), o1);
  EXPECT_EQ(o1->Player, b);
  EXPECT_EQ(a->DelayedObjectCount(), 0);
  EXPECT_EQ(b->DelayedObjectCount(), 1);
  w.Step(0.5);
  EXPECT_EQ(o1->Executed, std::vector<int32_t>{2});

  // Merging moves objects, groups and pending delays; the emptied player stays.
  b->AddDelayedObjectState(o1, 4, 5.0f);
  TTestGroup* g = test::GroupsOf(b).Add();
  b->AddDelayedGroupState(g, 1, 5.0f);
  b->MergeInto(a);
  b->MergeInto(nullptr);
  EXPECT_EQ(b->GameObjectCount(), 0);
  EXPECT_EQ(a->GameObjectCount(), 2);
  EXPECT_EQ(o1->Player, a);
  EXPECT_EQ(test::GroupsOf(b).Count(), 0);
  EXPECT_EQ(test::GroupsOf(a).GetGroup(1), g);
  EXPECT_EQ(a->DelayedObjectCount(), 1);
  EXPECT_EQ(a->DelayedGroupCount(), 1);
  EXPECT_EQ(w.Players.Count(), 2);
}

// Race and type names match regardless of case. An unknown race, an unknown type or a missing
// space partition gives null, and the final count of 1 shows that the failed calls registered
// nothing.
TEST(Players, CreateGameObject) {
  TWorld w(1);
  TXPlayer* p = w.P(0);
  w.Races.Add()->Name = "Orcs";
  w.Races.FindRace("Orcs")->ObjectCollection()->Add()->SetBaseName("Grunt");
  TXGameObjectRole* object = p->CreateGameObject("orcs", "grunt", {1, 0, 2});
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Player, p);
  EXPECT_EQ(p->IndexOfGameObject(object), 0);
  EXPECT_EQ(p->CreateGameObject("Elves", "Grunt", {}), nullptr);
  EXPECT_EQ(p->CreateGameObject("Orcs", "Peon", {}), nullptr);
  w.Project.Space = nullptr;
  EXPECT_EQ(p->CreateGameObject("Orcs", "Grunt", {}), nullptr);
  EXPECT_EQ(p->GameObjectCount(), 1);
}

TEST(Players, DelayedStatesCountDownSwapAndPop) {
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  TTestObject* a = w.Object(p);
  TTestObject* b = w.Object(p);
  TTestObject* c = w.Object(p);
  std::vector<TTestObject*> order;
  for (TTestObject* o : {a, b, c}) o->OnExecute = [&order](TTestObject& self) { order.push_back(&self); };
  p->AddDelayedObjectState(a, 0, 0.5f);
  p->AddDelayedObjectState(b, 1, 2.0f);
  p->AddDelayedObjectState(c, 2, 0.5f);
  p->AddDelayedObjectState(c, 7, 9.0f);  // refused while one is pending
  // Stored one higher than the state, so 2 becomes 3 and 0 can mean that nothing is pending, even
  // though 0 is itself a valid state index.
  EXPECT_EQ(c->DelayStateIndex, 3);
  w.Step(1.0);
  // The list is a, b, c and is walked from the end, so c runs before a. Entries that leave must
  // not cause b to be skipped or counted twice: its 2.0 falls by one second to 1.0.
  EXPECT_EQ(order, (std::vector<TTestObject*>{c, a}));
  EXPECT_EQ(a->DelayTime, -1.0f);
  EXPECT_EQ(a->DelayStateIndex, 0);
  EXPECT_EQ(p->DelayedObjectCount(), 1);
  EXPECT_NEAR(b->DelayTime, 1.0f, 1e-6);
  p->CancelDelayedObjectState(b);
  EXPECT_EQ(p->DelayedObjectCount(), 0);
  EXPECT_EQ(b->DelayStateIndex, 0);

  TTestGroup* g = test::GroupsOf(p).Add();
  p->AddDelayedGroupState(g, 0, 0.25f);
  // A delay runs as soon as it reaches zero, here 0.25 - 0.25, unlike the global accumulator,
  // which has to pass its threshold. Groups mark an idle slot with -1 instead of 0.
  w.Step(0.25);
  EXPECT_EQ(g->Executed, std::vector<int32_t>{0});
  EXPECT_EQ(g->DirectDelayExecuteState, -1);
  EXPECT_EQ(p->DelayedGroupCount(), 0);
}

// A delay of 0 or less still lists the object (it runs at the next tick); freeing the object before
// then must take it off the list.
TEST(Players, AnObjectFreedWithANonPositiveDelayLeavesTheList) {
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  TTestObject* object = w.Object(p);
  p->AddDelayedObjectState(object, 1, 0.0f);
  EXPECT_EQ(p->DelayedObjectCount(), 1);
  p->DeleteGameObject(object);
  EXPECT_EQ(p->DelayedObjectCount(), 0);
  // A leftover entry would make this tick run a state on the freed object.
  w.Step(0.1);
}

TEST(Players, AddGroupCopiesTheGroupsMachine) {
  TWorld w(1);
  test::AddCountingState(w.P(0)->GroupsStateMachine(), "G");
  auto* g = static_cast<TTestGroup*>(w.P(0)->AddGroup());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->Machine, nullptr);
  EXPECT_EQ(g->Machine->GetStateCount(), 1);
}

// Targets are queued first and looked up together later. By the expected results, kind 0 takes a
// player and an object name, 1 a group name, 2 a player name, 3 a player and an object index, 4 an
// object id, 5 a packed pair and 6 a player index.
TEST(Players, TargetInfoKinds) {
  TWorld w(2);
  TTestObject* named = w.Object(w.P(1));
  named->CustomName = "Tower";
  TTestObject* indexed = w.Object(w.P(1));
  w.Space.Ids[77] = indexed;
  TTestGroup* group = test::GroupsOf(w.P(1)).Add();
  group->Name = "Guards";
  struct TCase {
    uint8_t Kind;
    int32_t V1, V2;
    const char *T1, *T2;
    TXScriptObject* Expected;
  } cases[] = {
      {0, 0, 0, "Player1", "tower", named}, {1, 0, 0, "guards", "", group},
      {2, 0, 0, "player0", "", w.P(0)},      {3, 1, 1, "", "", indexed},
      {3, 2, 0, "", "", nullptr},            {3, 1, 5, "", "", nullptr},
      {4, 77, 0, "", "", indexed},           {5, int32_t(0x80008001u), 0, "", "", group},
      {6, 1, 0, "", "", w.P(1)},             {6, 2, 0, "", "", nullptr},
  };
  std::vector<std::unique_ptr<TTestObject>> holders;
  for (const TCase& c : cases) {
    auto& h = holders.emplace_back(std::make_unique<TTestObject>());
    // A target set beforehand makes failed lookups visible: they must end at null instead of
    // keeping player 0.
    h->Target = w.P(0);  // cleared first
    w.Players.AddTargetInfo(h.get(), c.Kind, c.V1, c.V2, c.T1, c.T2);
  }
  w.Players.ResolveTargetInfos();
  EXPECT_EQ(w.Players.TargetInfoCount(), 0);
  for (size_t i = 0; i < holders.size(); ++i) EXPECT_EQ(holders[i]->Target, cases[i].Expected) << i;
}

TEST(Players, ClearEmptiesThePartitionEffectsAndDestroyRequests) {
  TWorld w(2);
  w.Players.Clear();
  EXPECT_EQ(w.Players.Count(), 0);
  EXPECT_EQ(w.Space.EffectClears, 1);
  EXPECT_EQ(w.Records.Clears, 1);
  // Binding another project clears the players first.
  w.Players.AddPlayer();
  test::TTestProject other;
  w.Players.SetProject(&other);
  EXPECT_EQ(w.Players.Count(), 0);
  EXPECT_EQ(w.Players.Project(), &other);
  // The second project is destroyed before the world, because it was declared later. Binding the
  // first one again keeps the list from pointing at a dead project while the world is torn down.
  w.Players.SetProject(&w.Project);
}

TEST(Players, AfterLoadAndBeforeSaveStates) {
  TWorld w(1);
  TXPlayer* p = w.P(0);
  test::AddCountingState(p->GlobalStateMachine(), "OnAfterLoad");
  TTestObject* object = w.Object(p);
  TXStateMachine& machine = *object->Property.StateMachine();
  test::AddCountingState(machine, "Idle");
  test::AddCountingState(machine, "OnBeforeSave");
  test::AddCountingState(machine, "OnAfterLoad");
  object->Property.AfterLoadStateName = "OnAfterLoad";
  object->Property.BeforeSaveStateName = "OnBeforeSave";
  machine.SetCurrentStateIndex(0);
  TTestGroup* group = test::GroupsOf(p).Add();
  group->Machine = std::make_unique<TXStateMachine>();
  test::AddCountingState(*group->Machine, "OnAfterLoad");
  // Progress is refused here, yet the states below still run, because loading and saving do not
  // depend on that gate.
  w.Records.Allowed = false;  // not asked
  w.Players.RunAfterLoadStates();
  EXPECT_EQ(w.Runs(object), 1);
  EXPECT_EQ(w.Runs(group), 1);
  EXPECT_EQ(w.Runs(p), 1);
  // The special state runs beside the current one: the machine stays in "Idle". The object's
  // machine is also left without an owner, while the player's global machine keeps the player as
  // its owner.
  EXPECT_EQ(machine.CurrentStateIndex(), 0);
  EXPECT_EQ(machine.Owner(), nullptr);
  EXPECT_EQ(p->GlobalStateMachine().CurrentStateIndex(), 0);
  EXPECT_EQ(p->GlobalStateMachine().Owner(), p);
  w.Players.RunBeforeSaveStates();
  EXPECT_EQ(w.Runs(object), 2);
  EXPECT_EQ(w.Runs(group), 1);  // the groups and the global machine have no "OnBeforeSave"
}

TEST(Players, SubscribesToTheCadencer) {
  TWorld w(1);
  TKVRCadencer cadencer;
  w.Players.SetCadencer(&cadencer);
  EXPECT_TRUE(cadencer.IsSubscribed(&w.Players));
  w.Players.SetCadencer(nullptr);
  EXPECT_FALSE(cadencer.IsSubscribed(&w.Players));
  {
    TKVRCadencer gone;
    // The cadencer dies at the end of this block, and its destruction has to clear the list's
    // pointer to it.
    w.Players.SetCadencer(&gone);
  }
  EXPECT_EQ(w.Players.Cadencer(), nullptr);
  EXPECT_EQ(GetProjectModeName(1), "pmEdit");
  EXPECT_EQ(GetProjectModeName(2), "pmRun");
  EXPECT_EQ(GetProjectModeName(7), "pmNone");
}

// State code run from a tick frees its own player and the object the batch visits next; a delayed
// state frees another player. The walks must not touch anything freed (checked under ASan).
TEST(Players, StateCodeFreeingItsPlayerAndTheNextObject) {
  TWorld w(3, 1);
  TXPlayer* victim = w.P(1);
  // Keeps the objects in the order they were added, so that objects[1] is the one visited after
  // objects[2].
  victim->SetResort(false);
  std::vector<TTestObject*> objects;
  for (int i = 0; i < 4; ++i) objects.push_back(w.Object(victim));
  bool nextFreed = false;
  objects[1]->Freed = &nextFreed;
  objects[2]->OnProgress = [&w, &objects, victim](TTestObject&) {
    // Has to come before the player is removed: removal frees the player's remaining objects, and
    // deleting this one afterwards would free it twice.
    delete objects[1];
    w.Players.RemovePlayer(victim);
  };
  TTestObject* delayed = w.Object(w.P(2));
  w.P(2)->AddDelayedObjectState(delayed, 0, 0.5f);
  // Index 2 fits this player only while the victim is still listed, so the test relies on this
  // state running before objects[2] progresses.
  delayed->OnExecute = [&w](TTestObject&) { w.Players.DeletePlayer(2); };
  w.Step(1.01);
  EXPECT_TRUE(nextFreed);
  ASSERT_EQ(w.Players.Count(), 1);
  EXPECT_EQ(w.Runs(w.P(0)), 2);  // player 0 still ticked after the others went
}

// Over more objects than the loop fetches ahead, on two players, every object whose machine has
// the after-load state runs it once, and those without it run nothing; the objects keep their
// machines' current states.
TEST(Players, AfterLoadStatesRunOnceForEachOfManyObjects) {
  TWorld w(2);
  constexpr int32_t kObjects = 21;
  std::vector<TTestObject*> objects;
  for (int32_t p = 0; p < 2; ++p)
    for (int32_t i = 0; i < kObjects; ++i) {
      TTestObject* object = w.Object(w.P(p));
      TXStateMachine& machine = *object->Property.StateMachine();
      test::AddCountingState(machine, "Idle");
      // Adding the player index shifts the gaps: player 0 lacks the state at objects 0, 3, 6 and
      // so on, player 1 at 2, 5, 8. Each has 7 of 21 without it, so mixing up neighbours or
      // players would show in the counts.
      if ((i + p) % 3 != 0) {
        test::AddCountingState(machine, "OnAfterLoad");
        object->Property.AfterLoadStateName = "OnAfterLoad";
      }
      machine.SetCurrentStateIndex(0);
      objects.push_back(object);
    }
  w.Records.Allowed = false;
  w.Players.RunAfterLoadStates();
  for (size_t k = 0; k < objects.size(); ++k) {
    // Objects were added player by player, so the position splits back into both indices: 23 is
    // player 1, object 2, where (2 + 1) % 3 is 0 and no run is expected.
    const int32_t i = int32_t(k) % kObjects, p = int32_t(k) / kObjects;
    EXPECT_EQ(w.Runs(objects[k]), (i + p) % 3 != 0 ? 1 : 0) << "player " << p << ", object " << i;
    EXPECT_EQ(objects[k]->Property.StateMachine()->CurrentStateIndex(), 0) << "player " << p << ", object " << i;
  }
}

}  // namespace
}  // namespace kvr
