// Group orders: the record manager's gate, formation, turning, states and delayed states, the
// command list, actions, collecting and align points and moving members.
#include <cmath>

#include <gtest/gtest.h>

#include "core/game/XGameObjectTypes.h"
#include "script/logic/XStateMachineStack.h"
#include "tests/world/groups/GroupsFixture.h"

namespace kvr::test {
namespace {

TEST(GroupOrders, WaypointsDuringPlaybackComeOnlyFromTheReplay) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(1);
  g->StretchTargetPosition = {1, 0, 2};
  w.Records.Playing = true;
  g->AddWaypoint();  // the script's order
  EXPECT_EQ(g->GetWaypointCount(), 0);
  w.Records.Replay([&] {
    // The replay restores the stretch target, then repeats the order.
    g->StretchTargetPosition = {5, 0, 6};
    g->StretchTargetAngle = 30;
    g->StretchCols = 4;
    g->AddWaypoint();
  });
  ASSERT_EQ(g->GetWaypointCount(), 1);
  TAffineVector p;
  float angle;
  int32_t cols;
  EXPECT_TRUE(g->GetWaypointPosition(0, p));
  EXPECT_EQ(p, (TAffineVector{5, 0, 6}));
  EXPECT_TRUE(g->GetWaypointAngle(0, angle));
  EXPECT_EQ(angle, 30);
  EXPECT_TRUE(g->GetWaypointCols(0, cols));
  EXPECT_EQ(cols, 4);
  EXPECT_FALSE(g->GetWaypointPosition(1, p));
  EXPECT_EQ(p, (TAffineVector{0, 0, 0}));
  EXPECT_FALSE(g->GetWaypointCols(-1, cols));
  EXPECT_EQ(cols, 0);
  g->ClearWaypoints();
  g->DeleteWaypoint(0);
  EXPECT_EQ(g->GetWaypointCount(), 1);
  w.Records.Playing = false;
  g->DeleteWaypoint(3);
  EXPECT_EQ(g->GetWaypointCount(), 1);
  g->DeleteWaypoint(0);
  EXPECT_EQ(g->GetWaypointCount(), 0);
}

TEST(GroupOrders, TargetQueries) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(4);
  g->Position = {1, 0, 1};
  g->Direction = {0, 0, 1};
  g->CentralDirection = {1, 0, 0};
  TAffineVector v;
  g->GetTrackTargetPosition(true, v);
  EXPECT_EQ(v, g->Position);
  g->StretchTargetPosition = {3, 0, 4};
  g->StretchTargetAngle = 90;
  g->AddWaypoint();
  g->GetTrackTargetPosition(true, v);
  EXPECT_EQ(v, (TAffineVector{3, 0, 4}));
  g->GetTrackTargetPosition(false, v);
  EXPECT_EQ(v, g->Position);
  // Heading 90 + 180: (sin 270, 0, cos 270).
  g->GetTrackTargetDirection(true, v);
  EXPECT_NEAR(v.X, -1, 1e-6);
  EXPECT_NEAR(v.Z, 0, 1e-6);
  g->GetTrackTargetCentralDirection(false, v);
  EXPECT_EQ(v, g->CentralDirection);
  g->GetTrackTargetDirection(false, v);
  EXPECT_EQ(v, g->Direction);
  g->StretchTargetDirection = {0, 0, 1};
  g->GetStretchFrontDirection(v);
  EXPECT_NEAR(v.X, -1, 1e-6);
  EXPECT_NEAR(v.Z, 0, 1e-6);
  g->StretchCols = 3;
  EXPECT_EQ(g->GetGridRows(), 2);
}

TEST(GroupOrders, ApplyFormation) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(4);
  static char cellStandIn;
  auto* cell = reinterpret_cast<TXCastleWallCell*>(&cellStandIn);
  TXTrackPoint* tp = g->GetGameObject(0)->EnsureOwnTrackPoint();
  tp->WantWallCell = cell;
  g->StretchTargetPosition = {7, 0, 8};
  g->StretchTargetAngle = 45;
  g->StretchCols = 2;
  // Refused: the state target is set all the same; nothing else changes.
  w.Records.Playing = true;
  g->ApplyFormation();
  EXPECT_EQ(g->GetStateTargetPosition(), (TAffineVector{7, 0, 8}));
  EXPECT_EQ(g->StateTargetArrowAngle, 45);
  EXPECT_EQ(g->GameObjectsGrid().GridRows(), 0);
  EXPECT_EQ(tp->WantWallCell, cell);
  // Allowed: with the wall mode the wanted cells stay, the grid takes the columns and is built.
  w.Records.Playing = false;
  g->StretchWallMode = true;
  g->ApplyFormation();
  EXPECT_EQ(tp->WantWallCell, cell);
  EXPECT_EQ(g->GameObjectsGrid().GridCols(), 2);
  EXPECT_EQ(g->GameObjectsGrid().GridRows(), 2);
  g->StretchWallMode = false;
  g->ApplyFormation();
  EXPECT_EQ(tp->WantWallCell, nullptr);
}

TEST(GroupOrders, TurnTo) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  TXGameObject* m = g->GetGameObject(0);
  // Standing as units do: the Direction axis is the vertical, so turning about it turns on the ground.
  m->Direction()->SetVector(0, 1, 0);
  m->Up()->SetVector(0, 0, 1);
  const TAffineVector facing = m->GetTransformedVirtualDirection();
  ASSERT_NEAR(facing.Y, 0, 1e-6);
  // Along the member's own facing: a turn by 0.
  g->TurnTo(facing);
  const TAffineVector same = m->GetTransformedVirtualDirection();
  EXPECT_NEAR(same.X, facing.X, 1e-6);
  EXPECT_NEAR(same.Z, facing.Z, 1e-6);
  EXPECT_EQ(g->ObjectsDirection, facing);
  // A quarter turn ends facing the direction.
  const TAffineVector left = VectorRotateAroundY(facing, 1.5707964f);
  g->TurnTo(left);
  const TAffineVector turned = m->GetTransformedVirtualDirection();
  EXPECT_NEAR(turned.X, left.X, 1e-5);
  EXPECT_NEAR(turned.Z, left.Z, 1e-5);
  const TAffineVector right = VectorRotateAroundY(left, -1.5707964f);
  g->TurnTo(right);
  EXPECT_NEAR(m->GetTransformedVirtualDirection().X, right.X, 1e-5);
  EXPECT_NEAR(m->GetTransformedVirtualDirection().Z, right.Z, 1e-5);
  // In a game the controllers turn the members toward the direction.
  g->DesignTime = false;
  g->TurnTo({0, 0, -1});
  TXTrackPoint* tp = m->TrackPoint();
  EXPECT_EQ(tp->GetTargetRotatingMode(), trmToTargetDirectionVector);
  EXPECT_EQ(tp->RotatingTargetVector, (TAffineVector{0, 0, -1}));
  TAffineVector d;
  g->GetObjectsDirection(d);
  EXPECT_EQ(d, (TAffineVector{0, 0, -1}));
}

TEST(GroupOrders, StatesAndDelayedStates) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(1);
  const std::string who = "@" + g->Name;
  g->SetCurrentState("B");
  EXPECT_EQ(g->GetStateMachine()->GetCurrentStateName(), "B");
  EXPECT_TRUE(GroupNotes().empty());
  g->ExecuteState("A");
  g->ExecuteStateIndex(1);
  EXPECT_EQ(GroupNotes(), (std::vector<std::string>{"A" + who, "B" + who}));
  // A then B before A is due: A runs at once, B waits its 2 seconds.
  GroupNotes().clear();
  g->DelayExecuteState("A", 2);
  EXPECT_EQ(g->DirectDelayExecuteState, 0);
  g->DelayExecuteState("B", 2);
  EXPECT_EQ(GroupNotes(), std::vector<std::string>{"A" + who});
  EXPECT_EQ(g->DirectDelayExecuteTime, 2);
  EXPECT_EQ(g->DirectDelayExecuteState, 1);
  EXPECT_EQ(w.P()->DelayedGroupCount(), 1);
  // A delay of 0 runs at once (after the pending B).
  g->DelayExecuteState("Gather", 0);
  EXPECT_EQ(GroupNotes(), (std::vector<std::string>{"A" + who, "B" + who, "Gather" + who}));
  EXPECT_EQ(w.P()->DelayedGroupCount(), 0);
  // An unknown state schedules nothing; cancelling without a pending state changes nothing.
  g->DelayExecuteState("Missing", 3);
  EXPECT_EQ(g->DirectDelayExecuteTime, -1);
  g->CancelDelayExecuteState();
  // The scenario playback's target: the machine switches without running.
  g->SetStateTarget("A", w.P(), {1, 2, 3});
  EXPECT_EQ(g->GetStateTargetObject(), w.P());
  EXPECT_EQ(g->GetStateTargetPosition(), (TAffineVector{1, 2, 3}));
  EXPECT_EQ(g->GetStateMachine()->GetCurrentStateName(), "A");
  EXPECT_EQ(GroupNotes().size(), 3u);
}

TEST(GroupOrders, StatesThatFreeTheirGroupEndTheOrder) {
  TGroupsWorld w;
  // The pending state frees the group: the new delay is not scheduled.
  TXGroup* g = w.GroupOf(2);
  g->DelayExecuteState("Free", 2);
  g->DelayExecuteState("A", 2);
  EXPECT_EQ(w.Groups().Count(), 0);
  EXPECT_EQ(w.P()->DelayedGroupCount(), 0);
  // The collecting state frees the group while members are released or removed.
  g = w.GroupOf(2, nullptr, 10);
  g->StateCollectingPointReached = "Free";
  g->CancelCollecting();
  EXPECT_EQ(w.Groups().Count(), 0);
  g = w.GroupOf(3, nullptr, 20);
  g->StateCollectingPointReached = "Free";
  g->CollectingPointReached(g->GetGameObject(0), 1);
  EXPECT_EQ(w.Groups().Count(), 0);
  EXPECT_EQ(GroupNotes(), std::vector<std::string>(3, "Free@group1"));
}

TEST(GroupOrders, CommandListInFirstSeenOrder) {
  TGroupsWorld w;
  TGroupClass first(0, {"Move*", "Stop"}), second(0, {"Stop", "Attack*"});
  auto names = [](const TXCmds& cmds) {
    std::string s;
    for (int32_t i = 0; i < cmds.Count(); ++i) s += cmds.GetCmd(i)->Name + (i == cmds.GetDefaultCmdIndex() ? "* " : " ");
    return s;
  };
  TXGroup* g = w.NewGroup();
  g->AddGameObject(w.Object(w.P(), first.Set, 1));
  g->AddGameObject(w.Object(w.P(), second.Set, 2));
  EXPECT_EQ(names(g->Cmds()), "Move Stop Attack* ");
  TXGroup* h = w.NewGroup();
  h->AddGameObject(w.Object(w.P(), second.Set, 3));
  h->AddGameObject(w.Object(w.P(), first.Set, 4));
  EXPECT_EQ(names(h->Cmds()), "Stop Attack Move* ");
  // With NoRebuildCmds membership changes and requests leave the list.
  h->NoRebuildCmds = true;
  h->AddGameObject(w.Object(w.P(), w.Plain.Set, 5));
  h->RemoveGameObject(h->GetGameObject(0));
  h->RebuildCmds();
  EXPECT_EQ(names(h->Cmds()), "Stop Attack Move* ");
  h->NoRebuildCmds = false;
  h->RebuildCmds();
  EXPECT_EQ(names(h->Cmds()), "Move* Stop ");
}

TEST(GroupOrders, Actions) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(0);
  TXStateMachineStack* a = g->AddAction();
  a->SetValue("x", "1");
  g->AddAction()->SetValue("y", "2");
  EXPECT_EQ(g->GetActionsCount(), 2);
  EXPECT_EQ(g->GetAction(0), a);
  EXPECT_EQ(g->GetAction(2), nullptr);
  EXPECT_EQ(g->GetAction(-1), nullptr);
  g->DeleteAction(5);
  g->DeleteAction(0);
  EXPECT_EQ(g->GetAction(0)->GetValue("y"), "2");
  g->ClearActions();
  EXPECT_EQ(g->GetActionsCount(), 0);
}

// Three members on a path whose middle point is collecting point 1, as a planned move leaves them.
struct TCollecting {
  TGroupsWorld w;
  TXGroup* g;
  TXGameObject* m[3];
  explicit TCollecting(const TAffineVector (&at)[3]) {
    g = w.NewGroup();
    for (int32_t i = 0; i < 3; ++i) {
      m[i] = w.Object(w.P(), w.Plain.Set, 1 + i, at[i]);
      TXTrackPoint* tp = m[i]->EnsureOwnTrackPoint();
      tp->AddPoint({0, 0, 0});
      tp->AddPoint({10, 0, 0})->CollectingIndex = 1;
      tp->AddPoint({20, 0, 0});
      tp->AddPoint({30, 0, 0});
      tp->SetCurrentPointIndex(1);
      g->AddGameObject(m[i]);
    }
    g->SetCollectingIndex(1);
    g->SetAlignIndex(1);
    g->FireCollectingPointReached();  // the planner's reset of the count
    g->StateCollectingPointReached = "Gather";
  }
  // The member's controller walks on: standing on the collecting point, it arrives there.
  void Arrive(int32_t i) {
    TXTrackPoint* tp = m[i]->TrackPoint();
    m[i]->Position()->SetAsAffineVector({10, 0, 0});
    tp->SetMovementMode(mmDoTrackOnce);
    tp->Progress(0.01);
  }
};

TEST(GroupOrders, CollectingPointsReleaseTheMembersWhenAllArrived) {
  const TAffineVector start[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  {
    TCollecting c(start);
    c.Arrive(0);
    c.Arrive(1);
    EXPECT_EQ(c.g->GetCollectingCount(), 2);
    EXPECT_TRUE(c.m[0]->TrackPoint()->IsGreenPointIndex());
    EXPECT_EQ(c.g->GetMovementGameObjects(), 2);
    // The third, not waiting, leaves: nobody is released.
    c.g->RemoveGameObject(c.m[2]);
    EXPECT_EQ(c.g->GetCollectingCount(), 2);
    EXPECT_EQ(c.g->GetCollectingIndex(), 1);
    EXPECT_TRUE(GroupNotes().empty());
  }
  {
    TCollecting c(start);
    c.Arrive(0);
    c.Arrive(1);
    // A waiting one leaves: one fewer counted; the last member's arrival releases both.
    c.g->RemoveGameObject(c.m[1]);
    EXPECT_EQ(c.g->GetCollectingCount(), 1);
    c.g->SetUnitMinAlignObject(c.m[0]);
    c.m[0]->TrackPoint()->SetCurrentPointIndex(3);  // walked on meanwhile
    c.Arrive(2);
    EXPECT_EQ(c.g->GetCollectingCount(), 0);
    EXPECT_EQ(c.g->GetCollectingIndex(), 2);
    EXPECT_EQ(c.g->GetAlignIndex(), 2);
    EXPECT_EQ(c.g->UnitMinAlign(), nullptr);
    EXPECT_EQ(c.m[0]->TrackPoint()->GetCurrentPointIndex(), 2);
    EXPECT_EQ(c.m[2]->TrackPoint()->GetCurrentPointIndex(), 2);
    EXPECT_EQ(GroupNotes(), std::vector<std::string>{"Gather@group1"});
  }
}

TEST(GroupOrders, CancelCollecting) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  g->StateCollectingPointReached = "Gather";
  g->FireCollectingPointReached();
  GroupNotes().clear();
  g->CancelCollecting();  // nobody counted: only the switch
  EXPECT_FALSE(g->MakeCollectingPoints);
  EXPECT_TRUE(GroupNotes().empty());
  // With members counted the waiting ones are released through the state.
  g->MakeCollectingPoints = true;
  g->CollectingPointReached(g->GetGameObject(0), 1);
  g->CancelCollecting();
  EXPECT_FALSE(g->MakeCollectingPoints);
  EXPECT_EQ(g->GetCollectingCount(), 0);
  EXPECT_EQ(GroupNotes(), std::vector<std::string>{"Gather@group1"});
  // Switched off, arrivals are not counted.
  g->CollectingPointReached(g->GetGameObject(0), 1);
  EXPECT_EQ(g->GetCollectingCount(), 0);
}

TEST(GroupOrders, AlignPoints) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  g->SetAlignIndex(3);
  g->SetUnitMaxAlignObject(g->GetGameObject(1));
  g->AlignPointReached(g->GetGameObject(0), 2);  // another marker
  EXPECT_EQ(g->GetAlignCount(), 0);
  g->AlignPointReached(g->GetGameObject(0), 3);
  EXPECT_EQ(g->GetAlignCount(), 1);
  g->AlignPointReached(g->GetGameObject(1), 3);
  EXPECT_EQ(g->GetAlignIndex(), 4);
  EXPECT_EQ(g->GetAlignCount(), 0);
  EXPECT_EQ(g->UnitMaxAlign(), nullptr);
}

TEST(GroupOrders, MovingMembersAndTheLastMovementTime) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(2);
  TXTrackPoint* a = g->GetGameObject(0)->EnsureOwnTrackPoint();
  TXTrackPoint* b = g->GetGameObject(1)->EnsureOwnTrackPoint();
  a->AddPoint({5, 0, 0});
  b->AddPoint({5, 0, 0});
  a->SetMovementMode(mmDoTrackOnce);
  b->SetMovementMode(mmDoTrackOnce);
  a->SetMovementMode(mmDoTrackListLoop);  // moving already: no change
  EXPECT_EQ(g->GetMovementGameObjects(), 2);
  w.Project.NewTime = 12.5;
  a->SetMovementMode(mmNone);
  EXPECT_EQ(g->GetLastMovementTime(), 0);
  b->SetMovementMode(mmNone);
  EXPECT_EQ(g->GetMovementGameObjects(), 0);
  EXPECT_EQ(g->GetLastMovementTime(), 12.5f);
  // A moving member counts when it joins and when it leaves.
  a->SetMovementMode(mmDoTrackOnce);
  TXGroup* h = w.NewGroup();
  h->AddGameObject(g->GetGameObject(0));
  EXPECT_EQ(g->GetMovementGameObjects(), 0);
  EXPECT_EQ(h->GetMovementGameObjects(), 1);
  w.Project.NewTime = 20;
  h->ClearGameObjects();
  EXPECT_EQ(h->GetMovementGameObjects(), 0);
  EXPECT_EQ(h->GetLastMovementTime(), 20.0f);
}

}  // namespace
}  // namespace kvr::test
