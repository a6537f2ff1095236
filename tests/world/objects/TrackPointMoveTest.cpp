#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/world/objects/MovementFixtures.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {
namespace {

using movetest::TGroup;
using movetest::TMover;

struct TBasic : ::testing::Test {
  TBasic() { t.EpsilonDistance = 0.01f; }
  void Path(std::initializer_list<TAffineVector> points, TXMovementMode mode) {
    for (const TAffineVector& p : points) t.AddPoint(p);
    t.SetMovementMode(mode);
    t.UpdateTarget();
    t.TimeRemainder = 0;
  }
  // Point indexes as the point-changed state sees them.
  std::vector<int32_t> TrackIndexes() {
    std::vector<int32_t> seen;
    t.OnStatePointChanged = "pc";
    m.OnState = [&](const std::string& s) {
      if (s == "pc") seen.push_back(t.GetCurrentPointIndex());
    };
    return seen;
  }
  TMover m;
  TXTrackPoint& t = *m.Track;
};

TEST_F(TBasic, TickPassesPointsWithoutOvershoot) {
  Path({{0.3f, 0, 0}, {5, 0, 0}}, mmDoTrackOnce);
  t.ProgressBasic(0.05);
  // 0.3 to the first point, then the 0.02 s left carry it 0.2 further.
  EXPECT_NEAR(m.Position.X, 0.5f, 1e-5f);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
  EXPECT_EQ(t.TimeRemainder, 0.0f);
  EXPECT_EQ(m.Notices, 1);  // one notice after the loop
  // The last point ends the path and runs the end state.
  t.SetOnStateEndPointReached("done");
  t.ProgressBasic(1.0);
  EXPECT_EQ(t.GetMovementMode(), mmNone);
  EXPECT_NEAR(m.Position.X, 5.0f, 1e-5f);
  EXPECT_GT(t.TimeRemainder, 0.0f);
  EXPECT_EQ(m.Log.back(), "state #-1");
}

TEST_F(TBasic, TurningRules) {
  struct TCase {
    TAffineVector target;
    float expectAngle;  // to the target after a tiny tick
  } cases[] = {
      {{0.2f, 0, 0.5f}, 0},                                            // inside a turning circle: faced at once
      {{100 * std::cos(0.14f), 0, 100 * std::sin(0.14f)}, 0},          // 8 degrees: snaps
      {{100 * std::cos(0.349f), 0, 100 * std::sin(0.349f)}, 20 - 0.1f},  // 20 degrees: turns 0.1 in 1 ms
      {{100 * std::cos(0.349f), 0, -100 * std::sin(0.349f)}, 20 - 0.1f},
  };
  for (const TCase& c : cases) {
    TMover mm;
    TXTrackPoint& tt = *mm.Track;
    tt.AddPoint(c.target);
    tt.SetMovementMode(mmDoTrackOnce);
    tt.TimeRemainder = 0;
    tt.ProgressBasic(0.001);
    EXPECT_NEAR(mm.FacingAngleTo(c.target), c.expectAngle, 0.05f) << c.target.X << " " << c.target.Z;
  }
}

TEST_F(TBasic, LoopAndBounceSequences) {
  t.TurnStep = 1e6f;  // every turn is done at once
  t.MoveStep = 100;
  std::vector<int32_t> seen;
  t.OnStatePointChanged = "pc";
  m.OnState = [&](const std::string&) { seen.push_back(t.GetCurrentPointIndex()); };
  Path({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, mmDoTrackListLoop);
  for (int i = 0; i < 20; ++i) t.ProgressBasic(0.0009);
  seen.resize(6);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 0, 1, 2, 0}));

  TMover b;
  TXTrackPoint& bt = *b.Track;
  bt.TurnStep = 1e6f;
  bt.MoveStep = 100;
  bt.EpsilonDistance = 0.01f;
  std::vector<int32_t> bounce;
  bt.OnStatePointChanged = "pc";
  b.OnState = [&](const std::string&) { bounce.push_back(bt.GetCurrentPointIndex()); };
  for (float x : {1.0f, 2.0f, 3.0f}) bt.AddPoint({x, 0, 0});
  bt.SetMovementMode(mmDoTrackListBounceForward);
  bt.TimeRemainder = 0;
  for (int i = 0; i < 20; ++i) bt.ProgressBasic(0.0009);
  bounce.resize(6);
  EXPECT_EQ(bounce, (std::vector<int32_t>{1, 2, 1, 0, 1, 2}));
}

TEST_F(TBasic, CollectingPointWithStateStopsTheTick) {
  Path({{0.1f, 0, 0}, {5, 0, 0}}, mmDoTrackOnce);
  t.GetPoint(0)->CollectingIndex = 1;
  t.SetOnStateCollectingPointReached("gather");
  t.ProgressBasic(0.05);
  EXPECT_NEAR(m.Position.X, 0.1f, 1e-5f);
  EXPECT_NEAR(t.TimeRemainder, 0.04f, 1e-5f);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
}

TEST_F(TBasic, ExternalPointWithAndWithoutItsState) {
  Path({{5, 0, 0}}, mmDoTrackOnce);
  t.SetExtPoint({0.1f, 0, 0});
  t.SetExtPointEnabled(true);
  t.ProgressBasic(0.05);
  EXPECT_FALSE(t.GetExtPointEnabled());
  EXPECT_NEAR(m.Position.X, 0.5f, 1e-5f);  // went on toward the path

  t.SetExtPoint({0.6f, 0, 0});
  t.SetExtPointEnabled(true);
  t.OnStateExtPointReached = "ext";
  t.ProgressBasic(0.05);
  EXPECT_NEAR(m.Position.X, 0.6f, 1e-5f);  // the state ended the tick's movement
  EXPECT_EQ(m.Log.back(), "state ext");
}

TEST_F(TBasic, DegenerateTimingEndsTheTick) {
  // A zero interval moves nothing.
  t.MoveStepInterval = 0;
  Path({{1, 0, 0}, {2, 0, 0}}, mmDoTrackListLoop);
  t.ProgressBasic(0.05);
  EXPECT_EQ(m.Position.X, 0.0f);
  EXPECT_FALSE(std::isnan(m.Position.X));

  // A loop of points at the owner's place does not spin for ever.
  TMover c;
  for (int i = 0; i < 3; ++i) c.Track->AddPoint({0, 0, 0});
  c.Track->SetMovementMode(mmDoTrackListLoop);
  c.Track->ProgressBasic(0.05);
  EXPECT_EQ(c.Position.X, 0.0f);
}

// A flagman at (5, 0, 0) on its way to (10, 0, 0) and a follower at the origin set in motion
// toward its slot one unit behind the flagman.
class TrackPointFollow : public ::testing::Test {
 protected:
  TrackPointFollow() {
    group.Flagman = &flagman;
    follower.Group = &group;
    flagman.Track->AddFollowPoint({-1, 0, 0});
    flagman.Position = {5, 0, 0};
    flagman.Track->AddPoint({10, 0, 0});
    flagman.Track->SetMovementMode(mmDoTrackOnce);
    t.FollowTheFlagman = 0;
    t.FollowMaxMoveStep = 100;
    t.FollowMaxTurnStep = 1e6f;
    t.FollowMinTurnStep = 1e6f;
    t.SetOnStateEndPointReached("arrived");
    t.SetMovementMode(mmDoTrackOnce);
  }
  TGroup group;
  TMover flagman, follower;
  TXTrackPoint& t = *follower.Track;
};

TEST_F(TrackPointFollow, FollowersStopOnlyWhenTheFlagmanRests) {
  t.Progress(1.0);
  EXPECT_NEAR(follower.Position.X, 4.0f, 1e-4f);
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackOnce);  // the flagman still moves
  flagman.Track->SetMovementMode(mmNone);
  t.Progress(0.1);
  EXPECT_EQ(t.GetMovementMode(), mmNone);
  EXPECT_EQ(follower.Log.back(), "state arrived");

  // A range of 0 at the slot gives the lowest speed, not 0/0.
  t.FollowMinMoveStep = 0.25f;
  t.SetMovementMode(mmDoTrackOnce);
  t.Progress(0.1);
  EXPECT_EQ(t.MoveStep, 0.25f);
}

// A follower whose progress the record manager holds back (a network client's) stands on its slot
// behind the resting flagman, tick after tick, without stopping itself or running its end state,
// until its progress is allowed.
TEST_F(TrackPointFollow, AHeldBackFollowerWaitsOnItsSlot) {
  follower.ProgressAllowed = false;
  t.Progress(1.0);
  EXPECT_FALSE(t.RestsOnFollowSlot());  // on the slot, but the flagman moves
  flagman.Track->SetMovementMode(mmNone);
  EXPECT_TRUE(t.RestsOnFollowSlot());
  for (int i = 0; i < 3; ++i) t.Progress(0.1);
  EXPECT_NEAR(follower.Position.X, 4.0f, 1e-4f);
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackOnce);
  const auto arrivals = [&] { return std::count(follower.Log.begin(), follower.Log.end(), "state arrived"); };
  EXPECT_EQ(arrivals(), 0);
  follower.ProgressAllowed = true;
  t.Progress(0.1);
  EXPECT_EQ(t.GetMovementMode(), mmNone);
  EXPECT_EQ(arrivals(), 1);
}

TEST(TrackPointRotation, TurnsByTheStepAndEndsOnTheTarget) {
  TMover m;
  TXTrackPoint& t = *m.Track;
  const float a = 5 * float(M_PI) / 180;
  t.RotatingTargetVector = {std::cos(a), 0, std::sin(a)};
  t.OnStateDirectionReached = "faced";
  t.SetTargetRotatingMode(trmToTargetDirectionVector);
  for (int tick = 1; tick <= 3; ++tick) {
    t.ProgressRotating(0.016);
    EXPECT_EQ(t.GetTargetRotatingMode(), trmToTargetDirectionVector) << tick;
  }
  EXPECT_NEAR(m.FacingAngleTo(t.RotatingTargetVector), 5 - 4.8f, 1e-3f);
  t.ProgressRotating(0.016);
  EXPECT_EQ(t.GetTargetRotatingMode(), trmNone);
  EXPECT_NEAR(m.FacingAngleTo(t.RotatingTargetVector), 0.0f, 0.02f);
  EXPECT_EQ(m.Log.back(), "state faced");

  // No turn step: done at once without turning.
  TMover still;
  still.Track->TurnStep = 0;
  still.Track->RotatingTargetVector = {0, 0, 1};
  still.Track->SetTargetRotatingMode(trmToTargetDirectionVector);
  still.Track->ProgressRotating(0.016);
  EXPECT_EQ(still.Track->GetTargetRotatingMode(), trmNone);
  EXPECT_NEAR(still.FacingAngleTo({0, 0, 1}), 90.0f, 1e-3f);
}

struct TFlight : ::testing::Test {
  void Launch(float angle, float speed, float time = 0) {
    t.Fly = true;
    t.ArrowStart = {0, 0, 0};
    t.ArrowTarget = {100, 3, 0};
    t.ArrowDirection = {1, 0, 0};
    t.ArrowAngle = angle;
    t.ArrowSpeed = speed;
    t.ArrowSpeedFactor = 1;
    t.ArrowTime = time;
  }
  TMover m;
  TXTrackPoint& t = *m.Track;
};

TEST_F(TFlight, HeightsAlongTheCurveAndADelayedLaunch) {
  Launch(45, 10);
  t.ProgressFlight(0.5);
  EXPECT_NEAR(m.Position.Y, 10 * 0.70710678f * 0.5f - 4.9f * 0.25f, 1e-4f);
  EXPECT_NEAR(m.Position.X, 10 * 0.70710678f * 0.5f, 1e-4f);
  EXPECT_NEAR(m.Direction.Y, (7.0710678f - 0.5f * 9.8f) / 7.0710678f, 1e-4f);  // pitched along the curve
  EXPECT_EQ(m.PositionChanges, 1);

  TMover late;
  TXTrackPoint& lt = *late.Track;
  lt.Fly = true;
  lt.ArrowAngle = 45;
  lt.ArrowSpeed = 10;
  lt.ArrowSpeedFactor = 1;
  lt.ArrowTarget = {100, 0, 0};
  lt.ArrowTime = -1;
  lt.ProgressFlight(0.6);
  EXPECT_EQ(late.PositionChanges, 0);
  lt.ProgressFlight(0.6);
  EXPECT_NEAR(late.Position.X, 7.0710678f * 0.2f, 1e-4f);
}

TEST_F(TFlight, LandingOnTerrainOrTarget) {
  m.Height = [](float x, float) { return x == 100 ? 7.0f : 0.0f; };
  t.OnStateArrowTargetReached = "landed";
  Launch(45, 10);
  t.ProgressFlight(100);
  EXPECT_FALSE(t.Fly);
  EXPECT_EQ(m.Position.X, 100.0f);
  EXPECT_EQ(m.Position.Y, 7.0f);  // the terrain's height
  EXPECT_LT(m.Direction.Y, 0.0f);  // nose down
  EXPECT_EQ(m.Log.back(), "state landed");

  Launch(45, 10);
  t.SetRaycastArrow(false);
  t.ProgressFlight(100);
  EXPECT_EQ(m.Position.Y, 3.0f);  // the target's height
}

TEST_F(TFlight, WithoutGroundSpeedItLandsAtTheLaunchHeight) {
  Launch(90, 10);
  t.ProgressFlight(1.0);
  EXPECT_TRUE(t.Fly);
  EXPECT_FALSE(std::isnan(m.Position.X));
  t.ProgressFlight(1.1);  // past 2 x 10 / 9.8 s
  EXPECT_FALSE(t.Fly);
  Launch(30, 0);
  t.ProgressFlight(0.01);
  EXPECT_FALSE(t.Fly);
}

TEST(TrackPointSmoothing, SkipsAheadToTheLastPointInSight) {
  TXWorld world(64, 64);
  const int32_t tree = world.AddQuadTree(90);
  for (int32_t r = 20; r < 44; ++r) world.SetCellCode(r, 40, 95);  // a wall at x = 4.25
  movetest::TProject project;
  project.World = &world;
  TMover m;
  TXTrackPoint& t = *m.Track;
  m.Position = {0, 0, 0.3f};
  for (const TAffineVector& p : {TAffineVector{1, 0, 0.3f}, {2, 0, 0.3f}, {3, 0, 3}, {6, 0, 0.3f}}) t.AddPoint(p);
  t.SkipPoints = true;
  t.SkipFactor = 1;
  t.SmoothPath(tree);
  EXPECT_EQ(t.GetCurrentPointIndex(), 2);  // the last point is behind the wall
  EXPECT_EQ(t.Target.Z, 3.0f);
  // An unknown quad tree does nothing.
  t.SmoothPath(tree + 1);
  EXPECT_EQ(t.GetCurrentPointIndex(), 2);
}

TEST(TrackPointSmoothing, RepairSegmentFindsBlocksAndCutsPathsThatEndInThem) {
  // Without a zone graph a segment across a wall keeps its points; a path whose rest lies in an
  // obstacle ends before it.
  const struct {
    const char* Name;
    int32_t WallFrom, WallTo;  // obstacle columns (x = (column - 32) / 2)
    TAffineVector From;
    bool Blocked;
    std::vector<float> PathX;  // the points' X afterwards; NAN: before the obstacle's near edge
    float SkipFactor;
  } cases[] = {
      {"clear", 60, 60, {1, 0, 0.3f}, false, {1, 6, 7}, 1},
      {"thin wall", 40, 40, {1, 0, 0.3f}, true, {1, 6, 7}, 1},
      {"to the map's edge", 40, 63, {1, 0, 0.3f}, true, {1, NAN}, 1},
      {"from and to coincide", 40, 40, {6, 0, 0.3f}, false, {1, 6, 7}, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXWorld world(64, 64);
    const int32_t tree = world.AddQuadTree(90);
    for (int32_t r = 20; r < 44; ++r)
      for (int32_t col = c.WallFrom; col <= c.WallTo; ++col) world.SetCellCode(r, col, 95);
    movetest::TProject project;
    project.World = &world;
    TMover m;
    TXTrackPoint& t = *m.Track;
    for (float x : {1.0f, 6.0f, 7.0f}) t.AddPoint({x, 0, 0.3f});
    t.SetCurrentPointIndex(1);
    t.SkipFactor = 0.5f;
    EXPECT_EQ(t.RepairSegment(tree, c.From, 1, t.GetPoint(1)->Position), c.Blocked);
    ASSERT_EQ(t.GetPointCount(), int32_t(c.PathX.size()));
    for (int32_t i = 0; i < t.GetPointCount(); ++i) {
      const float x = t.GetPoint(i)->Position.X;
      if (std::isnan(c.PathX[size_t(i)])) {
        EXPECT_LE(x, 4.0f);
        EXPECT_GT(x, 3.0f);
        EXPECT_TRUE(world.DefaultInterface().IsPointFree(t.GetPoint(i)->Position));
      } else {
        EXPECT_EQ(x, c.PathX[size_t(i)]);
      }
    }
    EXPECT_EQ(t.SkipFactor, c.SkipFactor);
  }
  // An index outside the path finds nothing.
  TXWorld world(64, 64);
  movetest::TProject project;
  project.World = &world;
  TMover m;
  m.Track->AddPoint({1, 0, 0});
  EXPECT_FALSE(m.Track->RepairSegment(world.AddQuadTree(90), {0, 0, 0}, 1, {1, 0, 0}));
}

TEST(TrackPointWall, TargetMovesOffASteepWall) {
  TMover m;
  TXTrackPoint& t = *m.Track;
  t.AddPoint({-5, 0, 0});
  t.SetMovementMode(mmDoTrackOnce);
  t.CorrectTargetOnWall({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0.25f, 0, 0});
  EXPECT_NEAR(t.Target.X, -5 + 0.75f, 1e-5f);
  t.CorrectTargetOnWall({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0, 0});  // flat ground: nothing
  EXPECT_NEAR(t.Target.X, -4.25f, 1e-5f);
}

}  // namespace
}  // namespace kvr
