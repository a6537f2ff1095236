// Free rotation: the pivot in front of the camera, pitch limits by height and the eased ceiling.
#include <cmath>

#include "CameraFixture.h"

using namespace kvr;

namespace kvrtest {

TEST_F(CameraTest, FreeRotationMovesThePivotInFrontOfTheCamera) {
  Node->Position()->SetPoint(2, 0, 3);
  Camera->Position()->SetPoint(0, 6, 12);  // pitch -26.6, inside the limits
  Camera->SetAllowElasticMode(true);
  Camera->SetFreeRotationMode(true);
  const TAffineVector t = Target(), o = Offset();
  EXPECT_NEAR(std::sqrt(o.X * o.X + o.Y * o.Y + o.Z * o.Z), 0.1, 1e-5);
  EXPECT_VEC((TAffineVector{t.X + o.X, t.Y + o.Y, t.Z + o.Z}), 2, 6, 15);
  EXPECT_NEAR(t.Y, 6 - 0.1 * 6 / std::sqrt(180.0), 1e-4);
  EXPECT_FALSE(Camera->HasElasticMode(emDistance));
}

TEST_F(CameraTest, PitchLimitsByHeightAndTheClamp) {
  struct {
    float factor, minAngle, maxAngle;
  } cases[] = {{0, -20, 80}, {1, -60, 40}};
  for (const auto& c : cases) {
    Camera->HeightFactor = c.factor;
    Camera->UpdatePitchLimits();
    EXPECT_FLOAT_EQ(Camera->MinAngle, c.minAngle);
    EXPECT_FLOAT_EQ(Camera->MaxAngle, c.maxAngle);
  }
  // A pitch of 85 (looking up at the pivot from below) is turned back to 80.
  const float a = 85 * std::numbers::pi_v<float> / 180;
  Camera->Position()->SetPoint(0, -10 * std::sin(a), 10 * std::cos(a));
  Camera->MaxAngle = 80;
  Camera->PitchAngle = Camera->CalcPitchAngle();
  EXPECT_NEAR(Camera->PitchAngle, 85, 1e-3);
  Camera->CurrentPosition = Offset();
  Camera->ClampPitch();
  EXPECT_FLOAT_EQ(Camera->PitchAngle, 80);
  Camera->Position()->SetPoint(Camera->CurrentPosition.X, Camera->CurrentPosition.Y, Camera->CurrentPosition.Z);
  EXPECT_NEAR(Camera->CalcPitchAngle(), 80, 1e-3);
  EXPECT_NEAR(std::hypot(Offset().Y, Offset().Z), 10, 1e-4);
}

TEST_F(CameraTest, FreeRotationCeilingEases) {
  // New ceiling 10 (flat ground + SphereLength), eased ceiling 20; a 0.5 s step gives t 1 and eases
  // the ceiling to 19.
  struct {
    float pivot, pivotAfter, ceilingAfter;
  } cases[] = {{19.5f, 19, 19}, {15, 15, 15}, {5, 5, 10}};
  for (const auto& c : cases) {
    Camera->SetBounded(false);
    Camera->SetAllowElasticMode(true);
    Camera->FreeRotationMode = true;
    Camera->ElasticModes = ElasticBit(emTargetRaycast);
    Camera->DTimeMaxHeight = 20;
    Node->Position()->SetPoint(0, c.pivot, 0);
    Camera->Position()->SetPoint(0, -0.05f, 0.08f);
    Step(0.5);
    EXPECT_NEAR(Target().Y, c.pivotAfter, 1e-4) << c.pivot;
    EXPECT_NEAR(Camera->DTimeMaxHeight, c.ceilingAfter, 1e-4) << c.pivot;
  }
  EXPECT_NEAR(Camera->HeightFactor, 4.0f / 9, 1e-5);
}

}  // namespace kvrtest
