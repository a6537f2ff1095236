#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/world/objects/MovementFixtures.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {
namespace {

using movetest::TGroup;
using movetest::TMover;

// A mover with one speed step (MoveStep 2, accelerations 1) and the animations its preset names.
struct TPresetRun : ::testing::Test {
  TPresetRun() {
    m.Animations = {"start", "cycle", "stop", "idle", "forward", "turnleft", "turnright"};
    preset.SetName("p");
    preset.MaxMoveStep = 2;
    step = preset.AddItem();
    step->MoveStep = 2;
    step->AccelStart = 1;
    step->AccelStop = 1;
    step->AnimStart = "start";
    step->AnimCycle = "cycle";
    step->AnimStop = "stop";
    preset.AnimIdle = "idle";
    preset.AnimForward = "forward";
    preset.AnimIdleTurnLeft = "turnleft";
    preset.AnimIdleTurnRight = "turnright";
    preset.SortItems();
    t.EpsilonDistance = 0.5f;
    t.MoveStep = 2;
    t.SetCurrentPreset(&preset);
  }
  void Go(std::initializer_list<TAffineVector> points) {
    for (const TAffineVector& p : points) t.AddPoint(p);
    t.SetMovementMode(mmDoTrackOnce);
    t.TimeRemainder = 0;
  }
  // Ticks of 10 ms (a tenth of a move interval) until the time or the movement ends.
  void Run(double seconds, float* peak = nullptr, double tick = 0.01) {
    for (double s = 0; s < seconds - 1e-9 && t.GetMovementMode() != mmNone; s += tick) {
      t.Progress(tick);
      if (peak) *peak = std::max(*peak, t.CurrentSpeed);
    }
  }
  TXTrackPointPreset preset;
  TXTrackPointMoveInfo* step;
  TMover m;
  TXTrackPoint& t = *m.Track;
};

TEST_F(TPresetRun, TenUnitsAccelerateCruiseAndBrake) {
  t.SetOnStateEndPointReached("end");
  Go({{10, 0, 0}});
  EXPECT_EQ(m.Log.back(), "play start");  // the start animation plays in place
  Run(0.1);
  EXPECT_EQ(m.Position.X, 0.0f);
  m.Controller.AnimationEnded();  // the run begins
  EXPECT_EQ(m.Log.back(), "play cycle");
  Run(0.2);  // 2 intervals at acceleration 1: speed 2 after 2 units
  EXPECT_NEAR(m.Position.X, 2.0f, 1e-3f);
  EXPECT_NEAR(t.CurrentSpeed, 2.0f, 1e-4f);
  Run(0.3);  // 3 intervals cruising
  EXPECT_NEAR(m.Position.X, 8.0f, 1e-3f);
  Run(0.2);  // 2 intervals braking
  EXPECT_NEAR(m.Position.X, 10.0f, 1e-3f);
  EXPECT_NEAR(t.CurrentSpeed, 0.0f, 1e-4f);
  // The next animation ends play the stop animation, then the path ends.
  t.SetOnStateEndPointReached("end");
  m.Controller.AnimationEnded();
  m.Controller.AnimationEnded();
  EXPECT_EQ(t.GetMovementMode(), mmNone);
}

TEST_F(TPresetRun, TwoUnitsPeakBelowTheStepSpeed) {
  Go({{2, 0, 0}});
  m.Controller.AnimationEnded();
  float peak = 0;
  Run(3, &peak, 0.001);
  EXPECT_NEAR(peak, std::sqrt(2.0f), 0.02f);
  EXPECT_NEAR(m.Position.X, 2.0f, 1e-3f);
}

TEST_F(TPresetRun, ZeroAccelerationsChangeTheSpeedAtOnce) {
  step->AccelStart = 0;
  step->AccelStop = 0;
  Go({{1, 0, 0}});
  m.Controller.AnimationEnded();
  Run(0.01);
  EXPECT_NEAR(t.CurrentSpeed, 2.0f, 1e-5f);
  Run(2);
  EXPECT_FALSE(std::isnan(m.Position.X));
  EXPECT_NEAR(m.Position.X, 1.0f, 1e-3f);
}

TEST_F(TPresetRun, StrafesToTheLastPointAndEndsIdle) {
  preset.StrafeMoveStep = 1;
  preset.MaxStrafeDist = 3;
  Go({{2, 0, 0}});
  EXPECT_EQ(m.Log.back(), "play forward");
  EXPECT_EQ(t.MovePhase, 3);
  Run(0.16);  // 1.6 of the 2 units, facing unchanged
  EXPECT_NEAR(m.Position.X, 1.6f, 1e-3f);
  m.Controller.AnimationEnded();
  EXPECT_EQ(m.Log.back(), "play idle");
}

TEST_F(TPresetRun, TurnsInPlaceBeforeRunning) {
  preset.MaxTurnAngle = 90;
  Go({{-5, 0, 0.1f}});
  EXPECT_EQ(m.Log.back(), "play turnleft");
  Run(0.5);  // 180 degrees at 10 per 100 ms would take 1.8 s
  EXPECT_EQ(m.Position.X, 0.0f);
  t.TurnStep = 1000;
  Run(0.1);
  EXPECT_NEAR(m.FacingAngleTo({-5, 0, 0.1f}), 0.0f, 0.01f);
  EXPECT_EQ(m.Log.back(), "interpolation 1.000000");
  m.Controller.AnimationEnded();
  EXPECT_EQ(m.Log.back(), "play start");
}

TEST_F(TPresetRun, DeferredPresetChangeAtTheNextAnimationEnd) {
  TXTrackPointPreset other;
  other.AddItem()->MoveStep = 1;
  other.SortItems();
  Go({{10, 0, 0}});
  t.OnStatePresetSwitchReached = "switched";
  t.SetNewPreset(&other);
  EXPECT_EQ(t.CurrentPreset.Get(), &preset);
  m.Controller.AnimationEnded();
  EXPECT_EQ(t.CurrentPreset.Get(), &other);
  EXPECT_NE(std::find(m.Log.begin(), m.Log.end(), "state switched"), m.Log.end());
}

TEST_F(TPresetRun, FlagmanSlowsNearItsEnd) {
  TXTrackPointMoveInfo* slow = preset.AddItem();
  slow->MoveStep = 1;
  slow->AccelStart = slow->AccelStop = 1;
  preset.SortItems();
  TGroup group;
  group.Flagman = &m;
  group.CollectingIndex = 1;
  m.Group = &group;
  preset.SlowSpeedDist = 3;
  t.SetMoveStep(2);
  Go({{10, 0, 0}});
  m.Controller.AnimationEnded();
  Run(0.3);
  EXPECT_EQ(t.MoveStep, 2.0f);
  Run(3);
  EXPECT_EQ(t.MoveStep, 1.0f);  // the first step's speed within 3 of the end
  EXPECT_EQ(group.MinAlign, &m);
  m.Group = nullptr;  // the group goes first
}

// A group member whose progress the record manager holds back stands on each point it reaches, on
// the way (in the tick) and at the end (at an animation end), and its own stop waits too, until
// progress is allowed again.
TEST_F(TPresetRun, AHeldBackMemberStandsOnEachPointItReaches) {
  TGroup group;
  group.CollectingIndex = 1;  // the points, marked 0, lie on the way
  m.Group = &group;
  Go({{5, 0, 0}, {10, 0, 0}});
  m.ProgressAllowed = false;
  m.Controller.AnimationEnded();
  Run(1.5);
  EXPECT_EQ(t.GetCurrentPointIndex(), 0);
  EXPECT_NEAR(m.Position.X, 5.0f, t.EpsilonDistance);
  t.SetMovementMode(mmNone);
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackOnce);
  m.ProgressAllowed = true;
  Run(0.05);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
  m.ProgressAllowed = false;
  Run(3);
  EXPECT_NEAR(m.Position.X, 10.0f, t.EpsilonDistance);
  for (int i = 0; i < 3; ++i) m.Controller.AnimationEnded();
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackOnce);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
  m.ProgressAllowed = true;
  for (int i = 0; i < 3 && t.GetMovementMode() != mmNone; ++i) m.Controller.AnimationEnded();
  EXPECT_EQ(t.GetMovementMode(), mmNone);
  m.Group = nullptr;
}

}  // namespace
}  // namespace kvr
