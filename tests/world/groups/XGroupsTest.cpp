// Groups: construction, names, handles, membership, the setters' rules, the tick and destruction.
#include <gtest/gtest.h>

#include "tests/world/groups/GroupsFixture.h"
#include "world/grid/XCollisionMask.h"

namespace kvr::test {
namespace {

TEST(Groups, ConstructionDefaultsAndNames) {
  TGroupsWorld w;
  // Has to come before Add, since a group takes its Interval from the player when it is created.
  w.P()->SetGroupsInterval(250);
  TXGroup* g1 = w.Groups().Add();
  EXPECT_EQ(g1->Name, "group1");
  EXPECT_EQ(g1->Interval, 250);
  EXPECT_EQ(g1->GetPlayer(), w.P());
  EXPECT_EQ(g1->GetPlayerName(), w.P()->Name);
  EXPECT_TRUE(g1->DesignTime);
  EXPECT_FLOAT_EQ(g1->GetMinX(), 0.5f);
  EXPECT_EQ(g1->MovementMode, mmDoTrackOnce);
  EXPECT_EQ(g1->Direction.X, 1);
  EXPECT_EQ(g1->ArmyIndex, -1);
  EXPECT_EQ(g1->DirectDelayExecuteState, -1);
  EXPECT_EQ(g1->CollisionInterface().Priority(), 90);
  EXPECT_EQ(g1->CollisionInterface().TestPriorityOption, ctpoGreater);
  EXPECT_EQ(g1->CollisionInterface().Mask()->GetItem(0, 0), 1);
  ASSERT_NE(g1->GetStateMachine(), nullptr);
  EXPECT_EQ(g1->GetStateMachine()->Owner(), g1);
  // Names count the groups after adding: not unique once a group left.
  TXGroup* g2 = w.Groups().Add();
  EXPECT_EQ(g2->Name, "group2");
  delete g1;
  // One group is left after the delete, so the new one makes two and is named group2 again.
  EXPECT_EQ(w.Groups().Add()->Name, "group2");
  // The lookup ignores case, and of two groups with the same name it returns the earlier one in
  // the list.
  EXPECT_EQ(w.Groups().FindGroup("GROUP2"), g2);
  EXPECT_EQ(w.Groups().FindGroup("group1"), nullptr);
  EXPECT_EQ(w.Groups().GetGroup(5), nullptr);
  // The player's AddGroup gives the group a copy of the groups machine.
  AddState(w.P()->GroupsStateMachine(), "Idle", "");
  auto* added = static_cast<TXGroup*>(w.P()->AddGroup());
  EXPECT_EQ(added->GetStateMachine()->GetStateCount(), 1);
}

// A handle packs two positions: the high word is 0x8000 plus the group's index, the low word
// 0x8000 plus the player's. Group 1 of player 0 gives 0x80018000, and group 0 of player 1 gives
// 0x80008001.
TEST(Groups, HandlesArePositions) {
  TGroupsWorld w;
  TXGroup* a = w.NewGroup();
  TXGroup* b = w.NewGroup();
  TXGroup* c = w.NewGroup(1);
  EXPECT_EQ(uint32_t(TXGroup::GetHandle(a)), 0x80008000u);
  EXPECT_EQ(uint32_t(TXGroup::GetHandle(b)), 0x80018000u);
  EXPECT_EQ(uint32_t(TXGroup::GetHandle(c)), 0x80008001u);
  EXPECT_EQ(TXGroup::GetHandle(nullptr), 0);
  EXPECT_EQ(TXGroup::DecodeGroupHandle(int32_t(0x80018000u), &w.Players), b);
  EXPECT_EQ(w.Players.DecodeGroupHandle(int32_t(0x80008001u)), c);
  // In turn: the high word's marker bit is missing, the low word's is missing, player 0 has no
  // group 2, there is no player 5, and 0 is the handle of no group.
  for (uint32_t bad : {0x00008000u, 0x80000000u, 0x80028000u, 0x80008005u, 0u})
    EXPECT_EQ(TXGroup::DecodeGroupHandle(int32_t(bad), &w.Players), nullptr) << std::hex << bad;
  const int32_t handleOfB = TXGroup::GetHandle(b);
  delete a;
  // Deleting a moves b from index 1 to 0, so its handle changes and the one taken earlier decodes
  // to nothing. A stored handle does not stay with its group when an earlier group leaves.
  EXPECT_EQ(uint32_t(TXGroup::GetHandle(b)), 0x80008000u);
  EXPECT_EQ(TXGroup::DecodeGroupHandle(handleOfB, &w.Players), nullptr);
}

TEST(Groups, HandleOfAnIndexBeyondFifteenBitsIsZero) {
  TGroupsWorld w;
  // Makes the indices 0 to 32768. The last is 0x8000, which would need the marker bit itself, so
  // its handle is 0, while 32767 still fits.
  for (int32_t i = 0; i < 32769; ++i) w.Groups().Add();
  EXPECT_NE(TXGroup::GetHandle(w.Groups().GetGroup(32767)), 0);
  EXPECT_EQ(TXGroup::GetHandle(w.Groups().GetGroup(32768)), 0);
}

TEST(Groups, MembershipMovesObjectsBetweenGroups) {
  TGroupsWorld w;
  TGroupClass moveStop(0, {"Move*", "Stop"});
  TXGroup* a = w.GroupOf(2, &moveStop.Set);
  TXGroup* b = w.NewGroup();
  TXGameObject* o = a->GetGameObject(0);
  // Set by hand so that the sum in b can be seen to follow the object when it changes groups.
  o->BVRayCastIntersected = 3;
  b->AddGameObject(o);
  EXPECT_EQ(a->GetCountGameObjects(), 1);
  EXPECT_EQ(b->GetGameObject(0), o);
  EXPECT_EQ(o->Group, b);
  EXPECT_EQ(b->BVRayCastIntersected, 3);
  EXPECT_EQ(b->Cmds().Count(), 2);
  EXPECT_EQ(b->GetCollectingCount(), 1);
  // The same object again: once in the list, counted again at the collecting point.
  TXGameObject* p = w.Object(w.P(), w.Plain.Set, 50);
  b->AddGameObject(p);
  // Adding a present member moves it to the end, hence the order p, o. The collecting count goes
  // from 1 to 2 with p and to 3 with the repeat, but the contact sum stays 3 because o is not
  // summed twice.
  b->AddGameObject(o);
  EXPECT_EQ(b->Members(), (std::vector<TXGameObject*>{p, o}));
  EXPECT_EQ(b->GetCollectingCount(), 3);
  EXPECT_EQ(b->BVRayCastIntersected, 3);
  // Leaving: the roles pointing at the member are let go; out-of-range deletes do nothing.
  b->SetFlagman(o);
  b->SetUnitMinAlignObject(o);
  b->DeleteGameObject(7);
  b->RemoveGameObject(o);
  EXPECT_EQ(o->Group, nullptr);
  EXPECT_EQ(b->Flagman(), nullptr);
  EXPECT_EQ(b->UnitMinAlign(), nullptr);
  EXPECT_EQ(b->BVRayCastIntersected, 0);
  EXPECT_EQ(b->Cmds().Count(), 0);
  // Detaching (the player's unregistering) leaves the commands as they are.
  a->DetachGameObject(a->GetGameObject(0));
  EXPECT_EQ(a->GetCountGameObjects(), 0);
  EXPECT_EQ(a->Cmds().Count(), 2);
  a->AddGameObject(nullptr);
  a->AddGameObjects(nullptr);
  EXPECT_EQ(a->GetCountGameObjects(), 0);
  EXPECT_EQ(a->GetGameObject(0), nullptr);
}

// A member's contacts with bounding-volume casters that route through track nodes count on the
// member and on its group; the group's sum follows the member when it changes groups.
TEST(Groups, TrackNodeCasterContactsCountOnTheMemberAndItsGroup) {
  TGroupsWorld w;
  auto casterClass = [](bool trackNodes) {
    auto c = std::make_unique<TGroupClass>();
    TXCollisionMeshProperty* mesh = c->Set.CollisionMeshProperty();
    mesh->Enabled = true;
    mesh->BVRayCastIntersect = true;
    mesh->BVUseTrackNode = trackNodes;
    return c;
  };
  auto routing = casterClass(true), plainCaster = casterClass(false);
  TXGroup* a = w.GroupOf(1);
  TXGroup* b = w.NewGroup();
  TXGameObject* member = a->GetGameObject(0);
  TXGameObject* caster = w.Object(w.P(), routing->Set, 60);
  TXGameObject* other = w.Object(w.P(), plainCaster->Set, 61);

  // Both casters raise BVCollidedCount, but only the one whose mesh has BVUseTrackNode set raises
  // BVRayCastIntersected, so the counts are 2 and 1.
  caster->OnCollided(member);
  other->OnCollided(member);
  EXPECT_EQ(member->BVCollidedCount, 2);
  EXPECT_EQ(member->BVRayCastIntersected, 1);
  EXPECT_EQ(a->BVRayCastIntersected, 1);
  b->AddGameObject(member);
  EXPECT_EQ(a->BVRayCastIntersected, 0);
  EXPECT_EQ(b->BVRayCastIntersected, 1);
  // Ending the contact, also from the member's side, takes it off; never below 0.
  member->OnUncollided(caster);
  member->OnUncollided(caster);
  EXPECT_EQ(member->BVRayCastIntersected, 0);
  EXPECT_EQ(b->BVRayCastIntersected, 0);
  // Two casters that both route, or none: no count.
  caster->OnCollided(w.Object(w.P(), routing->Set, 62));
  EXPECT_EQ(caster->BVRayCastIntersected, 0);
}

TEST(Groups, SettersFollowTheirRules) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  // Cleared so that the checks below see only what the setters do. Writing the same spacing and
  // changing the random offset leave it false; a new spacing sets it.
  g->FormationChanged = false;
  g->SetMinX(0.5f);
  g->SetRandomOffset(true);
  EXPECT_FALSE(g->FormationChanged);
  g->SetMinY(0.75f);
  EXPECT_TRUE(g->FormationChanged);
  // Values below 1 are raised to 1, so 0 and -4 both read back as 1, while 3 is kept.
  for (auto [in, out] : {std::pair{0, 1}, std::pair{-4, 1}, std::pair{3, 3}}) {
    g->SetCollectingIndex(in);
    EXPECT_EQ(g->GetCollectingIndex(), out);
  }
  TXGameObject* member = g->GetGameObject(1);
  TXGameObject* stranger = w.Object(w.P(), w.Plain.Set, 9);
  g->SetFlagman(member);
  // An object outside the group is refused and the earlier flagman stays; only nullptr clears the
  // role.
  g->SetFlagman(stranger);
  EXPECT_EQ(g->Flagman(), member);
  g->SetFlagman(nullptr);
  EXPECT_EQ(g->Flagman(), nullptr);
  g->SetUnitMaxAlignObject(member);
  // Index 0 keeps the align object chosen by hand, while index 2 lets it go.
  g->SetAlignIndex(0);
  EXPECT_EQ(g->UnitMaxAlign(), member);
  g->SetAlignIndex(2);
  EXPECT_EQ(g->UnitMaxAlign(), nullptr);
  g->SetPicked(true);
  EXPECT_TRUE(member->Picked);
  g->SetVisible(false);
  EXPECT_FALSE(member->Visible());
  EXPECT_FALSE(stranger->Picked);
  // A freed flagman reads nil.
  g->SetFlagman(member);
  delete member;
  EXPECT_EQ(g->Flagman(), nullptr);
  EXPECT_EQ(g->GetCountGameObjects(), 1);
}

TEST(Groups, TickRunsOneStepAndKeepsTheFraction) {
  TGroupsWorld w;
  RegisterGroupTestNatives();
  TXGroup* g = w.NewGroup();
  g->GetStateMachine()->SwitchTo("A");
  g->Interval = 1000;
  g->DeltaTime = 0.5;
  // The sum is 3.7 intervals of 1000 ms, yet one step runs and only the fraction 0.7 is kept.
  // Whole intervals that were missed are dropped, not made up for.
  g->Progress(3.2);  // 0.5 + 3.2 at normal speed
  EXPECT_EQ(GroupNotes(), std::vector<std::string>{"A@group1"});
  EXPECT_NEAR(g->DeltaTime, 0.7, 1e-6);
  // Exactly 1 is not above 1.
  g->DeltaTime = 0.5;
  g->Progress(0.5);
  EXPECT_EQ(GroupNotes().size(), 1u);
  // The game clock's rate scales the step.
  w.Clock.SetNormalSpeedFactor(100);
  w.Clock.SetSpeedFactor(300);
  g->DeltaTime = 0;
  // The clock runs at 300 / 100 = 3 times normal speed, so 0.4 counts as 1.2: one step, with 0.2
  // left over.
  g->Progress(0.4);
  EXPECT_EQ(GroupNotes().size(), 2u);
  EXPECT_NEAR(g->DeltaTime, 0.2, 1e-6);
  // Disabled, or without a positive interval: no step.
  g->Interval = 0;
  g->Progress(10);
  g->Interval = -5;
  g->Progress(10);
  g->Interval = 1000;
  g->Enabled = false;
  g->Progress(10);
  EXPECT_EQ(GroupNotes().size(), 2u);
  // Still 0.2, so the calls made without a positive interval or while disabled did not add up time
  // to be spent later.
  EXPECT_NEAR(g->DeltaTime, 0.2, 1e-6);
}

TEST(Groups, TickSurvivesAStateThatFreesItsGroup) {
  TGroupsWorld w;
  TXGroup* a = w.NewGroup();
  TXGroup* b = w.NewGroup();
  a->GetStateMachine()->SwitchTo("Free");
  b->GetStateMachine()->SwitchTo("B");
  a->Interval = b->Interval = 100;
  // 0.15 s is 1.5 intervals of 100 ms, so both groups are due. The state run for a deletes a in
  // the middle of the loop over the list; b survives, but its step does not run in this pass.
  w.Groups().Progress(0.15);
  EXPECT_EQ(w.Groups().Count(), 1);
  EXPECT_EQ(w.Groups().GetGroup(0), b);
  EXPECT_EQ(GroupNotes(), std::vector<std::string>{"Free@group1"});
}

TEST(Groups, FreeingAGroupWithdrawsItsDelayedState) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  g->DelayExecuteState("A", 5);
  EXPECT_EQ(w.P()->DelayedGroupCount(), 1);
  TXGameObject* m = g->GetGameObject(0);
  g->SetPicked(true);
  // The player holds the delayed state, so the group must withdraw it on destruction, or the
  // player would later run a state on a freed group. The members live on, unpicked and without a
  // group.
  delete g;
  EXPECT_EQ(w.P()->DelayedGroupCount(), 0);
  EXPECT_EQ(m->Group, nullptr);
  EXPECT_FALSE(m->Picked);
}

TEST(Groups, PlayerDeletionFreesItsGroups) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(3, nullptr, 1, 1);
  g->DelayExecuteState("A", 5);
  w.Players.DeletePlayer(1);
  EXPECT_EQ(w.Players.Count(), 1);
}

TEST(Groups, MergeMovesGroupsToTheOtherPlayer) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2, nullptr, 1, 1);
  // Player 0 gets a group first, so the merged one lands at index 1. Its handle thereby changes
  // from 0x80008001 to 0x80018000.
  w.NewGroup(0);
  w.P(1)->MergeInto(w.P(0));
  EXPECT_EQ(w.Groups(1).Count(), 0);
  ASSERT_EQ(w.Groups(0).Count(), 2);
  EXPECT_EQ(w.Groups(0).GetGroup(1), g);
  EXPECT_EQ(g->GetPlayer(), w.P(0));
  EXPECT_EQ(uint32_t(TXGroup::GetHandle(g)), 0x80018000u);
  EXPECT_EQ(g->GetCountGameObjects(), 2);
}

}  // namespace
}  // namespace kvr::test
