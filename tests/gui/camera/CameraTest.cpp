// The strategy camera: defaults, the scene step, ground queries, orbiting, scripted moves and the lens.
#include <cmath>
#include <numbers>

#include "CameraFixture.h"

using namespace kvr;

namespace kvrtest {

TEST_F(CameraTest, BuildGivesTheDefaultViewAndNeutralMap) {
  EXPECT_VEC(Offset(), 0, 12, 6);
  EXPECT_VEC(Target(), 0, 0, 0);
  EXPECT_FLOAT_EQ(Camera->FocalLength(), 50);
  EXPECT_EQ(Camera->TargetObject(), Node.get());
  EXPECT_EQ(Camera->MapW(), 1);
  EXPECT_FLOAT_EQ(Camera->RestrictInfo.LeftX, -0.5f);
  EXPECT_FLOAT_EQ(Camera->RestrictInfo.BackwardY, 0.5f);
  EXPECT_TRUE(Camera->Bounded());
  // Looking down (0, 0, -1): forward on the ground is -z, left is -x.
  EXPECT_VEC(Camera->ForwardDirection, 0, 0, -1);
  EXPECT_VEC(Camera->LeftDirection, -1, 0, 0);
}

TEST_F(CameraTest, StepWithoutModeOrWithProgressOffLeavesTheView) {
  Camera->Position()->SetPoint(1, 5, 2);
  Camera->EnableProgress = false;
  Camera->EndTarget = {10, 0, 10};
  Camera->SetMoveToPosition(true);
  Step(1);
  EXPECT_VEC(Offset(), 1, 5, 2);
  EXPECT_VEC(Target(), 0, 0, 0);
  Camera->EnableProgress = true;
  Camera->SetMoveToPosition(false);
  Step(1);
  EXPECT_VEC(Offset(), 1, 5, 2);
}

TEST_F(CameraTest, TargetSettersRespectTheMarkModes) {
  Terrain.Sloped = true;
  Camera->SetTracking(true);
  Camera->SetTargetX(7);
  EXPECT_FLOAT_EQ(Camera->GetTargetX(), 0);
  // The ray-cast setter moves x always but drops to the ground only without a mark mode.
  Camera->SetRayCastTargetX(20);
  EXPECT_FLOAT_EQ(Camera->GetTargetX(), 20);
  EXPECT_FLOAT_EQ(Camera->GetTargetZ(), 0);
  Camera->SetTracking(false);
  Camera->SetRayCastTargetX(30);
  EXPECT_FLOAT_EQ(Camera->GetTargetZ(), 3);  // ground under camera x 30 + 0
  Camera->SetTargetY(4);
  EXPECT_FLOAT_EQ(Camera->GetTargetY(), 4);
  EXPECT_FLOAT_EQ(Node->Position()->Z(), 4);
}

TEST_F(CameraTest, GroundHeightTakesTheWaterWhenAbove) {
  struct {
    bool sloped;
    float x, z, expected;
  } cases[] = {
      {false, 5.5f, 0.5f, 2},   // water cell over flat ground
      {false, 4.5f, 0.5f, 0},   // next cell: no water
      {true, 5.5f, 0.5f, 2},    // slope 0.55 under the water
      {true, 30, 0.5f, 3},      // no water
      {true, 5.9f, 0.9f, 2},
  };
  for (const auto& c : cases) {
    Terrain.Sloped = c.sloped;
    EXPECT_FLOAT_EQ(Camera->GetGroundHeight(c.x, c.z), c.expected) << c.x << "," << c.z;
  }
  // Without a terrain the ground is 0.
  List.Links.Terrain = nullptr;
  EXPECT_FLOAT_EQ(Camera->GetGroundHeight(5.5f, 0.5f), 0);
}

TEST_F(CameraTest, CastDownFarFromObjectsFindsNothing) {
  float h = 0;
  TAffineVector n{};
  EXPECT_FALSE(Camera->CastDownOnObjects(3, 3, h, n));
  EXPECT_FLOAT_EQ(h, -3.4e38f);
}

TEST_F(CameraTest, TurnAroundTargetOrbitsAndKeepsOffTheVertical) {
  // Straight above: the axis (1, 0, 0), the camera ends 0.025 rad off the vertical.
  Camera->Position()->SetPoint(0, 10, 0);
  Camera->TurnAroundTarget(0);
  const TAffineVector v = Offset();
  EXPECT_NEAR(std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z), 10, 1e-4);
  EXPECT_NEAR(std::acos(v.Y / 10), 0.025, 1e-5);
  // A quarter turn keeps height and distance.
  Camera->Position()->SetPoint(0, 6, 8);
  Camera->TurnAroundTarget(90);
  const TAffineVector w = Offset();
  EXPECT_NEAR(w.Y, 6, 1e-4);
  EXPECT_NEAR(w.X * w.X + w.Z * w.Z, 64, 1e-3);
  EXPECT_NEAR(std::fabs(w.X), 8, 1e-3);
  // A zero offset is left as it is (no NaN).
  Camera->Position()->SetPoint(0, 0, 0);
  Camera->TurnAroundTarget(45);
  EXPECT_VEC(Offset(), 0, 0, 0);
}

TEST_F(CameraTest, GlideIsHalfWayAtHalfTimeAndExactAtTheEnd) {
  Camera->SetBounded(false);
  Camera->EndTarget = {10, 0, 20};
  Camera->EndPosition = {0, 12, 6};
  Camera->SetMoveToPosition(true);
  Step(1.5);
  EXPECT_VEC(Target(), 5, 0, 10);
  EXPECT_TRUE(Camera->MoveToPosition());
  Step(1.5);
  EXPECT_VEC(Target(), 10, 0, 20);
  EXPECT_FALSE(Camera->MoveToPosition());
  // Tracking switched on during a glide ends it.
  Camera->EndTarget = {0, 0, 0};
  Camera->SetMoveToPosition(true);
  Camera->SetTracking(true);
  EXPECT_FALSE(Camera->MoveToPosition());
}

TEST_F(CameraTest, GlideWithoutDurationEndsAtOnceInTheStoredView) {
  List.SmoothingTime = 0;
  Camera->EndTarget = {4, 0, 4};
  Camera->EndPosition = {0, 8, 3};
  Camera->SetMoveToPosition(true);
  Step(0.016);
  EXPECT_VEC(Target(), 4, 0, 4);
  EXPECT_VEC(Offset(), 0, 8, 3);
  EXPECT_FALSE(Camera->MoveToPosition());
}

TEST_F(CameraTest, MoveToTargetLandsExactlyAfterItsDuration) {
  Terrain.Sloped = true;
  List.MapWidth = List.MapHeight = 100;
  Camera->ResetMovement();
  Camera->HeightTarget = 0.5f;
  Camera->MoveToTargetX = 20;
  Camera->MoveToTargetY = -8;
  Camera->MoveToTargetSpeed = 0.5f;
  Camera->SetMoveToTarget(true);
  Step(0.5, 2);
  EXPECT_VEC(Target(), 10, 1.5f, -4);  // half way, HeightTarget over the slope
  Step(0.5, 2);
  EXPECT_VEC(Target(), 20, 2.5f, -8);
  Step(0.5);
  EXPECT_FALSE(Camera->MoveToTarget());
  EXPECT_VEC(Target(), 20, 2.5f, -8);
  // The camera stays at least SphereHeightMin above the ground under it.
  EXPECT_GE(Target().Y + Offset().Y, Camera->GetGroundHeight(20 + Offset().X, -8 + Offset().Z) + 0.5f - 1e-4f);
}

TEST_F(CameraTest, LensFollowsTheHeight) {
  Camera->DynamicFocalLength = true;
  // Elastic control that only keeps the camera in its height band, without easing.
  Camera->SetAllowElasticMode(true);
  Camera->ElasticModes = ElasticBit(emCameraRaycast);
  Camera->ElasticInfo.StepTimeCameraRaycast = 0;
  struct {
    float height, focal;
  } cases[] = {{10, 50}, {12, 50}, {0.5f, 45}, {0.2f, 45}, {2.875f, 47.5f}};
  for (const auto& c : cases) {
    Camera->Position()->SetPoint(0, c.height, 1);
    Step(0.01);
    EXPECT_NEAR(Camera->FocalLength(), c.focal, 1e-4) << c.height;
  }
  // A degenerate band gives the maximum.
  Camera->RestrictInfo.SphereHeight = 0.5f;
  Camera->Position()->SetPoint(0, 0.1f, 1);
  Step(0.01);
  EXPECT_FLOAT_EQ(Camera->FocalLength(), 50);
}

namespace {
class TFrustum : public TXCameraShadowFrustum {
public:
  bool FrustumCorners(std::array<TAffineVector, 8>& c) const override {
    // Ray one from (-10, 24) along +z, ray two from (10, 40) along +z.
    c = {TAffineVector{-10, 0, 24}, {-10, 0, 30}, {10, 0, 41}, {10, 0, 40},
         {-10, 0, 24}, {-10, 0, 30}, {10, 0, 41}, {10, 0, 40}};
    return true;
  }
};
}  // namespace

TEST_F(CameraTest, DynamicFogReachesTheMapEdge) {
  List.MapWidth = List.MapHeight = 100;
  TFrustum frustum;
  struct {
    const char* what;
    TAffineVector target, offset;
    float fogOffset;
    const TXCameraShadowFrustum* frustum;
    float maxDistance, fogDistance, fogFactor;
  } cases[] = {
      {"central ray to the far edge", {0, 0, 30}, {0, 12, -6}, 0, nullptr, 50, 26, std::sqrt(0.48f)},
      {"outside keeps the last distance", {80, 0, 0}, {0, 12, -6}, 0, nullptr, 50, 26, std::sqrt(0.48f)},
      {"straight down", {0, 0, 30}, {0, 12, 0}, 0, nullptr, 50, 50, 0},
      {"frustum rays", {0, 0, 30}, {0, 12, -6}, 0, &frustum, 50, 18, std::sqrt(0.64f)},
      {"no reach", {0, 0, 30}, {0, 12, -6}, -50, nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Node->Position()->SetPoint(c.target.X, c.target.Y, c.target.Z);
    Camera->Position()->SetPoint(c.offset.X, c.offset.Y, c.offset.Z);
    Camera->DynFogOffset = c.fogOffset;
    List.Links.ShadowFrustum = c.frustum;
    float maxDistance = -1, fogDistance = -1, fogFactor = -1;
    Camera->ComputeDynamicFog(true, maxDistance, fogDistance, fogFactor);
    EXPECT_NEAR(maxDistance, c.maxDistance, 1e-4) << c.what;
    EXPECT_NEAR(fogDistance, c.fogDistance, 1e-4) << c.what;
    EXPECT_NEAR(fogFactor, c.fogFactor, 1e-4) << c.what;
  }
}

TEST_F(CameraTest, FreedMarkObjectEndsTheMode) {
  auto mark = std::make_unique<TKVRDummyCube>();
  mark->Position()->SetPoint(3, 0, 0);
  Camera->SetMarkObject(mark.get());
  Camera->SetMoveToMarkObject(true);
  Camera->MoveSpeedToMark = 1;
  Step(1);
  EXPECT_VEC(Target(), 1, 0, 0);
  mark.reset();
  EXPECT_EQ(Camera->MarkObject(), nullptr);
  Step(1);
  EXPECT_FALSE(Camera->MoveToMarkObject());
  EXPECT_VEC(Target(), 1, 0, 0);
}

TEST_F(CameraTest, MarkTargetLandsOnTheMarkWithoutOvershoot) {
  TKVRDummyCube mark;
  mark.Position()->SetPoint(0.5f, 0, 0);
  Camera->SetMarkObject(&mark);
  Camera->SetMoveToMarkObject(true);
  Step(1);
  EXPECT_VEC(Target(), 0.5f, 0, 0);
  Camera->SetMarkObject(nullptr);
}

}  // namespace kvrtest
