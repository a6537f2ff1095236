// The game window's keyboard and mouse control of the strategy camera, on a camera whose target is
// a node of its own: scrolling by keys and by the view's edges follows the view's heading on the
// ground and stops at the map's edge, the wheel and the page keys zoom within the height range, Q
// and E and a right-button drag turn the camera around its target.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "gui/camera/XCamera.h"
#include "programs/engine/KVRGameWindow.h"
#include "render/scene/KVRObjects.h"

namespace kvr {
namespace {

constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kPageUp = 33;
constexpr float cMap = 256;

class StrategyCameraInput : public ::testing::Test {
protected:
  void SetUp() override {
    Camera = Anchor.AddNewChild<TXCamera>();
    Camera->SetTargetObject(&Anchor);
    Camera->SetAllowElasticMode(false);
    Camera->SetBounded(false);
    Camera->ResetMovement();
    Camera->Position()->SetPoint(0, 30, 30);
  }
  // Steps of 50 ms for the given time.
  void Run(double seconds) {
    for (int i = 0; i < int(seconds * 20 + 0.5); ++i) Input.Step(*Camera, 0.05, cMap, cMap);
  }
  float X() const { return Camera->GetTargetX(); }
  float Z() const { return Camera->GetTargetY(); }

  TKVRDummyCube Anchor;
  TXCamera* Camera = nullptr;
  TKVRStrategyCameraInput Input;
};

TEST_F(StrategyCameraInput, KeysAndEdgesScrollAlongTheViewsHeading) {
  // The camera stands south of its target (+z): "up" is north (-z), "right" east (+x). At the start
  // height of 30 a second scrolls ScrollSpeed cells.
  const struct {
    const char* Name;
    std::function<void(TKVRStrategyCameraInput&)> Press;
    float DX, DZ;
  } cases[] = {
      {"right arrow", [](auto& i) { i.KeyDown(kRight); }, 1, 0},
      {"D", [](auto& i) { i.KeyDown('D'); }, 1, 0},
      {"left arrow", [](auto& i) { i.KeyDown(kLeft); }, -1, 0},
      {"up arrow", [](auto& i) { i.KeyDown(kUp); }, 0, -1},
      {"down arrow", [](auto& i) { i.KeyDown(kDown); }, 0, 1},
      {"up and right", [](auto& i) { i.KeyDown(kUp), i.KeyDown(kRight); }, 1, -1},
      {"mouse at the left edge", [](auto& i) { i.MouseAt(2, 300, 800, 600); }, -1, 0},
      {"mouse at the bottom edge", [](auto& i) { i.MouseAt(400, 597, 800, 600); }, 0, 1},
      {"mouse in the middle", [](auto& i) { i.MouseAt(400, 300, 800, 600); }, 0, 0},
      {"mouse outside the view", [](auto& i) { i.MouseAt(-5, 300, 800, 600); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Anchor.Position()->SetPoint(0, 0, 0);
    Input.ReleaseAll();
    Input.MouseLeft();
    c.Press(Input);
    Run(1);
    EXPECT_NEAR(X(), c.DX * Input.ScrollSpeed, 0.5f);
    EXPECT_NEAR(Z(), c.DZ * Input.ScrollSpeed, 0.5f);
  }
  // Released keys stop the scrolling; a long scroll stops at the map's edge.
  Anchor.Position()->SetPoint(0, 0, 0);
  Input.ReleaseAll();
  Input.KeyDown(kRight);
  Run(20);
  EXPECT_FLOAT_EQ(X(), cMap / 2);
  Input.KeyUp(kRight);
  Run(1);
  EXPECT_FLOAT_EQ(X(), cMap / 2);
}

TEST_F(StrategyCameraInput, ScrollingFollowsTheTurnedView) {
  // Turned a quarter around its target, the camera stands east of it: "up" now scrolls west.
  Camera->Position()->SetPoint(30, 30, 0);
  Input.KeyDown(kUp);
  Run(1);
  EXPECT_NEAR(X(), -Input.ScrollSpeed, 0.5f);
  EXPECT_NEAR(Z(), 0, 0.5f);
}

TEST_F(StrategyCameraInput, WheelAndPageKeysZoomWithinTheRange) {
  // A notch of the wheel towards the view is a tenth of the height range nearer.
  Input.Wheel(120);
  Run(0.05);
  EXPECT_NEAR(Camera->GetPositionY(), 30 - (Input.MaxHeight - Input.MinHeight) / 10, 1e-3f);
  Input.Wheel(-240);
  Run(0.05);
  EXPECT_NEAR(Camera->GetPositionY(), 30 + (Input.MaxHeight - Input.MinHeight) / 10, 1e-3f);
  // Held, Page Up zooms in until the lowest height.
  Input.KeyDown(kPageUp);
  Run(3);
  EXPECT_FLOAT_EQ(Camera->GetPositionY(), Input.MinHeight);
  Input.ReleaseAll();
  for (int i = 0; i < 30; ++i) Input.Wheel(-120);
  Run(0.05);
  EXPECT_FLOAT_EQ(Camera->GetPositionY(), Input.MaxHeight);
}

TEST_F(StrategyCameraInput, QEAndDraggingTurnAroundTheTarget) {
  const auto bearing = [this] {
    const TAffineVector p = Camera->Position()->GetAsAffineVector();
    return std::atan2(p.X, p.Z) * 180 / 3.14159265f;
  };
  const auto distance = [this] {
    const TAffineVector p = Camera->Position()->GetAsAffineVector();
    return std::hypot(p.X, p.Z);
  };
  const float d0 = distance(), b0 = bearing();
  Input.KeyDown('E');
  Run(0.5);
  Input.ReleaseAll();
  const float b1 = bearing();
  EXPECT_NEAR(std::fabs(b1 - b0), Input.TurnSpeed / 2, 1.0f);
  Input.KeyDown('Q');
  Run(0.5);
  Input.ReleaseAll();
  EXPECT_NEAR(bearing(), b0, 1.0f) << "Q turns back what E turned";
  Input.DragBy(100);
  Run(0.05);
  EXPECT_NEAR(std::fabs(bearing() - b0), 40, 1.0f);
  // Turning keeps the camera's distance from its target and the target where it is.
  EXPECT_NEAR(distance(), d0, 1e-3f);
  EXPECT_FLOAT_EQ(X(), 0);
  EXPECT_FLOAT_EQ(Z(), 0);
}

}  // namespace
}  // namespace kvr
