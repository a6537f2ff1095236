// Elastic control: the step accumulators, movement with acceleration, distance and heights.
#include <cmath>
#include <numbers>

#include "CameraFixture.h"

using namespace kvr;

namespace kvrtest {

TEST(CameraElastic, StepAccumulatorSlices) {
  struct {
    float stepTime;
    double dt1, dt2;  // two frames, seconds, IntervalTime 500
    bool fired;
    float a;
    double rest;
  } cases[] = {
      {0.05f, 0.016, 0, false, 0, 0.032},
      {0.05f, 0.016, 0.016, true, 0.05f, 0.014},
      {0.25f, 0.3, 0, true, 0.5f, 0.1},
      {0, 0.3, 0.3, false, 0, 0},  // a step time of 0 switches the behaviour off
  };
  for (const auto& c : cases) {
    double acc = 0;
    float a = 0;
    bool fired = TXCamera::StepAccumulator(acc, c.stepTime, c.dt1 * 1000 / 500, a);
    if (c.dt2 > 0) fired = TXCamera::StepAccumulator(acc, c.stepTime, c.dt2 * 1000 / 500, a);
    EXPECT_EQ(fired, c.fired) << c.stepTime << " " << c.dt1;
    EXPECT_NEAR(a, c.a, 1e-6) << c.stepTime << " " << c.dt1;
    EXPECT_NEAR(acc, c.rest, 1e-6) << c.stepTime << " " << c.dt1;
  }
}

TEST_F(CameraTest, ElasticMovementAcceleratesAndStops) {
  Camera->SetBounded(false);
  Camera->ElasticModes = 0;
  Camera->SetAllowElasticMode(true);
  Camera->ElasticMoveFactor = 1;
  Camera->SetElasticMoveDirection({2, 0, 0});
  // No acceleration phase without an acceleration step time.
  Camera->ElasticInfo.StepTimeMoveAccel = 0;
  Camera->SetElasticMoveMode(true);
  EXPECT_FLOAT_EQ(Camera->ElasticSpeed, 8);
  EXPECT_TRUE(Camera->HasElasticMode(emMovement));
  EXPECT_FALSE(Camera->HasElasticMode(emMoveAcceleration));
  EXPECT_FLOAT_EQ(Camera->ElasticTargetShift, -0.2f);
  // One 0.3 s frame: t 0.6, the move fires with a 0.55 (eleven slices of 0.05); the speed term is
  // HeightVelocityFactor x k + speed, k 1 for a camera at 12 over flat ground (clamped to 10).
  Step(0.3);
  EXPECT_NEAR(Target().X, (0.1f * 1 + 8) * 0.55f, 1e-3);
  Camera->SetElasticMoveMode(false);
  EXPECT_TRUE(Camera->HasElasticMode(emMoveDeceleration));
  const TXElasticModes modes = Camera->ElasticModes;
  Camera->SetElasticMoveMode(false);
  EXPECT_EQ(Camera->ElasticModes, modes);
  Step(3);
  EXPECT_GT(Camera->ElasticSpeed, 0);
  Step(3);
  EXPECT_FLOAT_EQ(Camera->ElasticSpeed, 0);
  EXPECT_FALSE(Camera->HasElasticMode(emMovement));
}

TEST_F(CameraTest, ElasticDistanceHeightsAndRectangle) {
  Camera->SetBounded(false);
  Camera->SetAllowElasticMode(true);
  Camera->SetElasticCameraDist(100);
  EXPECT_FLOAT_EQ(Camera->ElasticCameraDist, 10);
  EXPECT_TRUE(Camera->HasElasticMode(emDistance));
  // The elastic height: 0 at the target, SphereHeight at SphereLength.
  EXPECT_NEAR(Camera->ElasticHeight(0, 0), 0, 1e-5);
  EXPECT_NEAR(Camera->ElasticHeight(6, 8), 10, 1e-4);
  EXPECT_NEAR(Camera->ElasticHeight(5, 0), 10 * (1 - std::cos(std::numbers::pi / 4)), 1e-4);
  // A long step eases the distance all the way; with emDistance set the heights snap.
  Camera->Position()->SetPoint(0, 12, 6);
  Step(1);
  EXPECT_NEAR(std::hypot(Offset().X, Offset().Z), 10, 1e-4);
  // The target sits at HeightTargetMin 0.1, the camera at the elastic height 10 over the ground.
  EXPECT_NEAR(Target().Y, 0.1f, 1e-5);
  EXPECT_NEAR(Offset().Y, 10 - 0.1f, 1e-4);
  // The rectangle of a 1 x 1 map keeps the target near the origin.
  Camera->ElasticModes = ElasticBit(emCameraRestrict);
  Node->Position()->SetPoint(7, 0, -7);
  Step(0.1);
  EXPECT_VEC(Target(), 0.5f, 0, -0.5f);
  // An offset shorter than SphereLengthMin is pushed out; a zero one goes to z.
  Camera->Position()->SetPoint(0, 3, 0);
  Step(0.1);
  EXPECT_NEAR(Offset().X, 0, 1e-6);
  EXPECT_NEAR(Offset().Z, 1, 1e-6);
}

TEST_F(CameraTest, NormalizeInfoToElasticSettlesTheSetup) {
  Terrain.Sloped = true;
  TXCameraInfo info;
  info.TargetX = 0.4f;
  info.PosX = 6;
  info.PosY = 30;
  info.PosZ = 8;
  List.MapWidth = List.MapHeight = 40;
  Camera->ResetMovement();
  Camera->HeightTarget = 1;
  ASSERT_TRUE(Camera->NormalizeInfoToElastic(&info));
  // x: 0.4 + 6 lies in -20 .. 20; the target floats 1 over the ground at 0.04.
  EXPECT_NEAR(info.TargetX, 0.4f, 1e-5);
  EXPECT_NEAR(info.TargetY, 0.04f + 1, 1e-5);
  // Camera: ground under (6.4, 8) is 0.64, minus the target's 1.04, plus the elastic height 10.
  EXPECT_NEAR(info.PosY, 0.64f - 1.04f + 10, 1e-4);
  EXPECT_FALSE(Camera->NormalizeInfoToElastic(nullptr));
}

}  // namespace kvrtest
