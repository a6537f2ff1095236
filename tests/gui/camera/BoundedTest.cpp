// The bounded camera: the widened hull of the groups, the nearest allowed point, clipping of moves
// and the send-back.
#include <algorithm>
#include <cmath>

#include "CameraFixture.h"

using namespace kvr;

namespace kvrtest {

namespace {

class TForces : public TXCameraForces {
public:
  std::vector<TAffineVector> Positions;
  std::vector<TAffineVector> CountedGroupPositions() const override { return Positions; }
};

}  // namespace

class BoundedTest : public CameraTest {
protected:
  void SetUp() override {
    CameraTest::SetUp();
    List.Links.Forces = &Forces;
    // A map large enough that the restrict rectangle does not cut the polygon.
    List.MapWidth = List.MapHeight = 400;
    Camera->ResetMovement();
  }
  // Extents of the polygon in x and z.
  void Extents(float& x0, float& z0, float& x1, float& z1) const {
    x0 = z0 = 1e30f;
    x1 = z1 = -1e30f;
    for (const TAffineVector& p : Camera->RestrictPolygon) {
      x0 = std::min(x0, p.X), x1 = std::max(x1, p.X);
      z0 = std::min(z0, p.Z), z1 = std::max(z1, p.Z);
      EXPECT_FLOAT_EQ(p.Y, 0);
    }
  }
  TForces Forces;
};

TEST_F(BoundedTest, PolygonAroundOneTwoAndThreeGroups) {
  float x0, z0, x1, z1;
  Forces.Positions = {{10, 4, 20}};
  Camera->RebuildRestrictPolygon();
  ASSERT_EQ(Camera->RestrictPolygon.size(), 4u);
  Extents(x0, z0, x1, z1);
  EXPECT_NEAR(x0, -25, 1e-4);
  EXPECT_NEAR(z0, -15, 1e-4);
  EXPECT_NEAR(x1, 45, 1e-4);
  EXPECT_NEAR(z1, 55, 1e-4);

  Forces.Positions = {{0, 0, 0}, {10, 0, 0}};
  Camera->RebuildRestrictPolygon();
  ASSERT_EQ(Camera->RestrictPolygon.size(), 4u);
  Extents(x0, z0, x1, z1);
  EXPECT_NEAR(x1 - x0, 10 + 2 * 35, 1e-3);
  EXPECT_NEAR(z1 - z0, 2 * 35, 1e-3);
  EXPECT_NEAR((x0 + x1) / 2, 5, 1e-3);

  // An equilateral triangle: every corner turns by 120 degrees, so each gives two points, all
  // 35 away from the triangle.
  const float h = 10 * std::sqrt(3.0f) / 2;
  Forces.Positions = {{0, 0, 0}, {10, 0, 0}, {5, 0, h}};
  Camera->RebuildRestrictPolygon();
  ASSERT_EQ(Camera->RestrictPolygon.size(), 6u);
  for (const TAffineVector& p : Camera->RestrictPolygon) {
    float nearest = 1e30f;
    for (const TAffineVector& c : Forces.Positions) nearest = std::min(nearest, std::hypot(p.X - c.X, p.Z - c.Z));
    EXPECT_GE(nearest, 35 - 1e-3);
  }
  EXPECT_TRUE(Camera->InsideRestrictPolygon({5, 0, 3}));
  EXPECT_TRUE(Camera->InsideRestrictPolygon({5, 0, -30}));
  EXPECT_FALSE(Camera->InsideRestrictPolygon({5, 0, -40}));

  Forces.Positions.clear();
  Camera->RebuildRestrictPolygon();
  EXPECT_TRUE(Camera->RestrictPolygon.empty());
}

TEST_F(BoundedTest, NearestPointClipAndSendBack) {
  Forces.Positions = {{10, 0, 20}};
  Camera->RebuildRestrictPolygon();
  // Inside: the target itself.
  Camera->CurrentTarget = {0, 1, 0};
  EXPECT_VEC(Camera->NearestRestrictPoint(), 0, 1, 0);
  // Outside in x: onto the edge x = 45, 0.0001 inwards.
  Camera->CurrentTarget = {60, 1, 30};
  EXPECT_VEC(Camera->NearestRestrictPoint(), 45 - 0.0001f, 1, 30);
  // A move from inside to far outside stops on the edge.
  TAffineVector to{100, 0, 20};
  Camera->ClipToRestrictPolygon({10, 0, 20}, to);
  EXPECT_NEAR(to.X, 45 - 0.0001f, 1e-3);
  EXPECT_NEAR(to.Z, 20, 1e-3);
  // From outside: the nearest edge point.
  TAffineVector far{100, 0, 70};
  Camera->ClipToRestrictPolygon({90, 0, 70}, far);
  EXPECT_NEAR(far.X, 45, 1e-3);
  EXPECT_NEAR(far.Z, 55, 1e-3);

  // Sent back: a move to target ending 3 units inside the edge.
  Node->Position()->SetPoint(60, 0, 30);
  Camera->CurrentTarget = {60, 0, 30};
  Camera->KeepInRestrictPolygon(false);
  ASSERT_TRUE(Camera->MoveToTarget());
  EXPECT_NEAR(Camera->MoveToTargetX, 42, 1e-3);
  EXPECT_NEAR(Camera->MoveToTargetY, 30, 1e-3);
  Step(0.5, 3);
  EXPECT_NEAR(Target().X, 42, 1e-3);
  // While the user moves, the target is snapped.
  Camera->CurrentTarget = {60, 0, 30};
  Camera->KeepInRestrictPolygon(true);
  EXPECT_NEAR(Camera->CurrentTarget.X, 45 - 0.0001f, 1e-4);
}

TEST_F(BoundedTest, StepRebuildsEveryIntervalAndClipsTheGlide) {
  Forces.Positions = {{0, 0, 0}};
  Camera->DistToGroups = 10;
  Step(2.4);
  EXPECT_TRUE(Camera->RestrictPolygon.empty());
  Step(0.2);
  EXPECT_EQ(Camera->RestrictPolygon.size(), 4u);
  EXPECT_NEAR(Camera->DeltaTime, 0.04f, 1e-4);
  Camera->EndTarget = {50, 0, 0};
  Camera->SetMoveToPosition(true);
  EXPECT_NEAR(Camera->EndTarget.X, 10 - 0.0001f, 1e-4);
  Step(3);
  EXPECT_NEAR(Target().X, 10 - 0.0001f, 1e-4);
}

}  // namespace kvrtest
