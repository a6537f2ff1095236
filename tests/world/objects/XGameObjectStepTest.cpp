// The game object's progress steps and state steps at the machine's rate, its state operations and
// delayed states, the state target and states tag, the path requests (at once and through the
// world's path worker) and the orientation queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "script/logic/XDateTimeManager.h"
#include "tests/world/grid/XGridFixtures.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XProgressPartition.h"

namespace kvr {
namespace {

using test::MakeObject;
using test::Notes;
using test::TTestClass;

class GameObjectStepTest : public testing::Test {
protected:
  void SetUp() override {
    Notes().clear();
    Players.SetProject(&Project);
    Players.AddPlayer();
    test::AddNotingState(Unit.Set, "Idle");
    test::AddNotingState(Unit.Set, "Alert");
  }
  TXGameObject* Make() {
    TXGameObject* o = MakeObject(Space, Players.GetPlayer(0), Unit.Set);
    o->SwitchToState("Idle");
    return o;
  }
  int32_t Runs() const { return int32_t(Notes().size()); }

  test::TTestProject Project;
  TXPlayers Players;
  TTestClass Unit;
  test::TTestSpace Space;
};

TEST_F(GameObjectStepTest, StateStepsComeWhenTheAccumulatorPassesOne) {
  TXGameObject* o = Make();
  const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f};
  const int32_t runs[] = {0, 0, 0, 0, 1, 1};
  double t = 0;
  for (int i = 0; i < 6; ++i) {
    t += 0.25;
    o->DoProgress({0.25, t});
    EXPECT_EQ(o->StepAccumulator, expected[i]) << i;
    EXPECT_EQ(Runs(), runs[i]) << i;
    EXPECT_EQ(o->LastProgressTime, t);
  }
  // A second call in the same frame runs nothing.
  o->DoProgress({0.25, t});
  EXPECT_EQ(o->StepAccumulator, 0.5f);
  // The partition's step counts the same way.
  for (int i = 0; i < 3; ++i) {
    t += 0.25;
    o->PartitionProgress({0.25, t});
  }
  EXPECT_EQ(o->StepAccumulator, 0.25f);
  EXPECT_EQ(Runs(), 2);
}

TEST_F(GameObjectStepTest, TheGameClockRateScalesTheStateSteps) {
  struct TCase {
    float SpeedFactor;
    int32_t Runs;
  } cases[] = {{200, 3}, {400, 7}};
  for (const TCase& c : cases) {
    TXDateTimeManager clock;
    clock.SetSpeedFactor(c.SpeedFactor);
    clock.MakeGlobal();
    TXGameObject* o = Make();
    Notes().clear();
    for (int i = 1; i <= 16; ++i) o->DoProgress({0.25, 0.25 * i});
    EXPECT_EQ(Runs(), c.Runs) << c.SpeedFactor;
    delete o;
  }
}

TEST_F(GameObjectStepTest, MachinesThatCannotStepDoNothing) {
  // A machine without a positive interval makes no steps; an inactive one neither; smpoNever
  // stops the scene step and Step itself.
  struct TCase {
    int32_t Interval;
    bool Active;
    TXStateMachineProgressOption Option;
  } cases[] = {{0, true, smpoAlways}, {-5, true, smpoAlways}, {1000, false, smpoAlways}, {1000, true, smpoNever}};
  for (const TCase& c : cases) {
    TXGameObject* o = Make();
    TXStateMachineProperty* sm = o->StateMachineProperty();
    sm->Interval = c.Interval;
    sm->Active = c.Active;
    sm->ProgressOption = c.Option;
    for (int i = 1; i <= 8; ++i) o->DoProgress({1.5, 1.5 * i});
    EXPECT_EQ(o->LastProgressTime, 12.0);  // the rest of the step goes on
    // The partition's step does not test the option; the state step still refuses smpoNever.
    for (int i = 9; i <= 12; ++i) o->PartitionProgress({1.5, 1.5 * i});
    EXPECT_EQ(Runs(), 0) << c.Interval << c.Active << int(c.Option);
    delete o;
  }
}

TEST_F(GameObjectStepTest, StateOperations) {
  TXGameObject* o = Make();
  EXPECT_TRUE(o->ExecuteState("Alert"));
  EXPECT_EQ(Notes(), std::vector<std::string>{"Alert"});
  // An inactive machine switches but runs nothing.
  o->SetStateMachineActive(false);
  ASSERT_NE(o->ProgressSection, nullptr);
  EXPECT_EQ(o->ProgressSection->ObjectCount(), 1);
  EXPECT_FALSE(o->ExecuteState("Idle"));
  EXPECT_EQ(o->GetStateName(), "Idle");
  EXPECT_EQ(Runs(), 1);
  // Running at once ignores Active.
  o->SwitchToStateAndRun("Alert");
  o->RunStateByIndexAtOnce(0);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Alert", "Alert", "Idle"}));
}

TEST_F(GameObjectStepTest, ADelayWhileAnotherIsPendingRunsThePendingStateAtOnce) {
  TXGameObject* o = Make();
  o->DelayExecuteState("Alert", 5);
  EXPECT_EQ(o->DelayTime, 5);
  EXPECT_EQ(o->DelayStateIndex, 2);
  EXPECT_EQ(Runs(), 0);
  o->DelayExecuteState("Idle", 3);
  EXPECT_EQ(Notes(), std::vector<std::string>{"Alert"});
  EXPECT_EQ(o->DelayTime, 3);
  EXPECT_EQ(o->DelayStateIndex, 1);
  o->CancelDelayExecuteState();
  EXPECT_LE(o->DelayTime, 0);
  EXPECT_EQ(o->DelayStateIndex, 0);
  // No delay: at once.
  o->DelayExecuteState("Idle", 0);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Alert", "Idle"}));
}

TEST_F(GameObjectStepTest, StateTargetAndTagChangesSetTheirFlags) {
  TXGameObject* o = Make();
  TXGameObject* other = Make();
  struct TCase {
    std::function<void()> Change;
    uint8_t Flags;
  } cases[] = {
      {[&] { o->SetStateTargetObject(other); }, 17},
      {[&] { o->SetStateTargetObject(other); }, 0},  // the same: no change
      {[&] { o->SetStateTargetPosition({1, 2, 3}); }, 18},
      {[&] { o->SetStateTargetPosition({1, 2, 3}); }, 0},
      {[&] { o->SetStateTargetPosition2D(1, 3); }, 0},
      {[&] { o->SetStateTargetPosition2D(1, 4); }, 18},
      {[&] { o->SetStateTargetArrowAngle(45); }, 20},
      {[&] { o->SetStatesTag(7); }, 24},
      {[&] { o->SetStatesTag(7); }, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    o->StatesTagFlags = 0;
    cases[i].Change();
    EXPECT_EQ(o->StatesTagFlags, cases[i].Flags) << i;
  }
  EXPECT_EQ(o->StateTargetPosition().Z, 4);
  EXPECT_EQ(o->StatesTag, 7);
}

// ---- Paths ----

class GameObjectPathTest : public GameObjectStepTest {
protected:
  void SetUp() override {
    GameObjectStepTest::SetUp();
    test::Paint(World, test::RingMap());
    Project.World = &World;
    test::SetOneCellMask(Unit.Set);
    test::AddNotingState(Unit.Set, "PathReady");
  }
  TAffineVector At(int32_t AColumn, int32_t ARow) { return World.CellToWorld(ARow, AColumn); }
  // Delivers the worker's results until the object's request is answered.
  bool Deliver(const TXGameObject& AObject) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      World.PathThread().DeliverResults();
      if (AObject.GetPathStatus() != 100) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  TXWorld World{8, 12};
};

TEST_F(GameObjectPathTest, CalcPathStatusesDirectlyAndThroughTheWorker) {
  struct TCase {
    TXCellPoint Start, End;
    int32_t WaveDepth;
    int32_t Status;
  } cases[] = {
      {{0, 0}, {2, 3}, 60, 1},   // a clear segment: exactly its two ends
      {{0, 0}, {9, 0}, 60, 1},   // around the wall
      {{0, 0}, {6, 1}, 0, -1},   // end on a wall
      {{6, 1}, {0, 0}, 0, -2},   // start on a wall
      {{0, 0}, {7, 2}, 60, 0},   // a free end inside a ring
  };
  for (const TCase& c : cases) {
    TXGameObject* o = Make();
    ASSERT_TRUE(o->HasOwnCollisionInterface());
    EXPECT_EQ(o->CalcPath(At(c.Start.X, c.Start.Y), At(c.End.X, c.End.Y), true, 0, 6, c.WaveDepth), c.Status)
        << c.End.X;
    TXGameObject* q = Make();
    Notes().clear();
    q->CalcPathThreaded(At(c.Start.X, c.Start.Y), At(c.End.X, c.End.Y), true, 0, 6, c.WaveDepth, "PathReady", false);
    EXPECT_EQ(q->GetPathStatus(), 100);
    ASSERT_TRUE(Deliver(*q));
    EXPECT_EQ(q->GetPathStatus(), c.Status) << c.End.X;
    EXPECT_EQ(Notes(), std::vector<std::string>{"PathReady"});  // run at delivery, also without a path
    for (TXGameObject* x : {o, q}) {
      const TXTrackPoint* tp = x->TrackPoint();
      if (c.Status != 1) {
        EXPECT_FALSE(x->HasOwnTrackPoint() && tp->GetPointCount() > 0);
        continue;
      }
      ASSERT_TRUE(x->HasOwnTrackPoint());
      EXPECT_EQ(tp->PathTag, 6);
      ASSERT_GE(tp->GetPointCount(), 2);
      if (c.End.X == 2) {
        EXPECT_EQ(tp->GetPointCount(), 2);
      }
      const TAffineVector last = tp->GetPoint(tp->GetPointCount() - 1)->Position;
      EXPECT_EQ(World.WorldToCell(last), c.End);
      for (int32_t i = 0; i + 1 < tp->GetPointCount(); ++i) {
        TAffineVector stop;
        EXPECT_EQ(x->CollisionInterface()->CheckLine(tp->GetPoint(i)->Position, tp->GetPoint(i + 1)->Position, stop), 0);
      }
    }
    delete o;
    delete q;
  }
}

TEST_F(GameObjectPathTest, AnObjectFreedWhileSearchedLeavesNoTrace) {
  for (int i = 0; i < 20; ++i) {
    TXGameObject* o = Make();
    o->CalcPathThreaded(At(0, 0), At(9, 7), true, 0, 0, 60, "PathReady", i % 2 == 0);
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    delete o;
  }
  World.PathThread().DeliverResults();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(World.PathThread().DeliverResults(), 0);
  EXPECT_TRUE(Notes().empty());
}

// ---- Orientation ----

TEST_F(GameObjectStepTest, VirtualAxesFollowDirectionAndUp) {
  Unit.Set.MoveProperty()->Enabled = true;
  Unit.Set.MoveProperty()->VirtualDirection = {0, 0, 1};
  TXGameObject* o = Make();
  auto near = [](const TAffineVector& a, const TAffineVector& b) {
    return std::fabs(a.X - b.X) < 1e-5 && std::fabs(a.Y - b.Y) < 1e-5 && std::fabs(a.Z - b.Z) < 1e-5;
  };
  EXPECT_TRUE(near(o->GetTransformedVirtualDirection(), {0, 0, 1}));
  EXPECT_TRUE(near(o->GetTransformedVirtualUp(), {0, 1, 0}));
  o->Direction()->SetVector(1, 0, 0);
  EXPECT_TRUE(o->VirtualAxesChanged);
  EXPECT_TRUE(near(o->GetTransformedVirtualDirection(), {1, 0, 0}));
  EXPECT_FALSE(o->VirtualAxesChanged);
  // A cached value stays until the axes change.
  o->VirtualDirection = {0, 0, -1};
  EXPECT_TRUE(near(o->GetTransformedVirtualDirection(), {1, 0, 0}));
  o->Up()->SetVector(0, 0, -1);
  o->Direction()->SetVector(1, 0, 0);
  EXPECT_TRUE(near(o->GetTransformedVirtualUp(), {0, 0, -1}));
}

TEST_F(GameObjectStepTest, RelativeQuarterToPoint) {
  TXGameObject* o = Make();  // facing +X (the default virtual direction)
  o->Position()->SetPoint(1, 0, 1);
  struct TCase {
    TAffineVector Point;
    float Fov;
    TXRelativeQuarter Quarter;
  } cases[] = {
      {{5, 3, 1}, 90, rqFront},   {{-3, 0, 1}, 90, rqBack},  {{1, 0, 4}, 90, rqRight},
      {{1, 0, -4}, 90, rqLeft},   {{1, 7, 1}, 90, rqFront},  // the own ground position
      {{5, 0, 3.5f}, 60, rqRight},   // 32 degrees off the axis: outside a 60-degree front ...
      {{5, 0, 3.5f}, 120, rqFront},  // ... inside a wider one, clamped to 90
      {{5, 0, 3.1f}, 60, rqFront},   // 27.7 degrees
  };
  for (const TCase& c : cases)
    EXPECT_EQ(o->RelativeQuarterToPoint(c.Point, c.Fov), c.Quarter) << c.Point.X << "," << c.Point.Z << " " << c.Fov;
}

}  // namespace
}  // namespace kvr
