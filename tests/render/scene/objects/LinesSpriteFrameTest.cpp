// Line objects and sprites drawn in whole frames on a headless context, checked at pixels whose places
// follow from the camera: a line along its nodes, a spline through its nodes, XOR lines that undo
// themselves, a NURBS curve, and a sprite under a turned parent that still faces the camera.
#include <gtest/gtest.h>

#include "core/maths/KVRSpline.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;
using kvrtest::TPixel;

// The camera is 20 away on +Z.
class LinesSpriteFrame : public kvrtest::SceneFrameTest {
protected:
  LinesSpriteFrame() : SceneFrameTest(20) {}

  TKVRLines* AddLines(const TVector4f& color, std::initializer_list<TAffineVector> nodes) {
    auto* lines = Scene->Objects()->AddNewChild<TKVRLines>();
    lines->SetNodesAspect(lnaInvisible);
    lines->SetLineWidth(3);
    lines->SetLineColor(color);
    for (const TAffineVector& n : nodes) lines->AddNode(n.X, n.Y, n.Z);
    return lines;
  }
  bool IsGreen(const TPixel& p) { return p.R < 8 && p.G > 247 && p.B < 8; }
};

TEST_F(LinesSpriteFrame, LineRunsBetweenItsNodesOnly) {
  AddLines({0, 1, 0, 1}, {{-2, 0, 0}, {2, 0, 0}});
  Buffer->Render();
  for (float x : {-1.9f, -1.0f, 0.0f, 1.0f, 1.9f}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(IsGreen(PixelOf({x, 0, 0})));
  }
  EXPECT_TRUE(PixelOf({0, 0.3f, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({2.3f, 0, 0}).IsBackground()) << "nothing beyond the last node";
}

TEST_F(LinesSpriteFrame, CubicSplinePassesThroughItsNodesAndBendsBetweenThem) {
  const float xs[3] = {-2, 0, 2}, ys[3] = {-1, 1, -1}, zs[3] = {0, 0, 0};
  TKVRLines* lines = AddLines({0, 1, 0, 1}, {{xs[0], ys[0], 0}, {xs[1], ys[1], 0}, {xs[2], ys[2], 0}});
  lines->SetSplineMode(lsmCubicSpline);
  lines->SetDivision(32);
  Buffer->Render();
  const TCubicSpline spline(xs, ys, zs, nullptr, 3);
  for (float t : {0.05f, 0.5f, 1.0f, 1.5f, 1.95f}) {
    SCOPED_TRACE(t);
    float x, y, z;
    spline.SplineXYZ(x, y, z, t);
    EXPECT_TRUE(IsGreen(PixelOf({x, y, z})));
  }
  // The straight chord from the first node to the middle one lies well below the curve there.
  float x, y, z;
  spline.SplineXYZ(x, y, z, 0.5f);
  ASSERT_GT(y, 0.25f);
  EXPECT_TRUE(PixelOf({-1, 0, 0}).IsBackground());
}

TEST_F(LinesSpriteFrame, NurbsCurveWithClampedKnotsIsTheQuadraticThroughItsEndNodes) {
  TKVRLines* lines = AddLines({0, 1, 0, 1}, {{-2, -1, 0}, {0, 1, 0}, {2, -1, 0}});
  lines->SetSplineMode(lsmNURBSCurve);
  lines->SetDivision(2);
  lines->NURBSOrder = 3;
  for (float k : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}) lines->NURBSKnots().Add(k);
  lines->NURBSTolerance = 2;
  Buffer->Render();
  // B(u) = (1-u)^2 P0 + 2u(1-u) P1 + u^2 P2: (0, 0) at u = 1/2, (-1, -0.25) at u = 1/4.
  EXPECT_TRUE(IsGreen(PixelOf({0, 0, 0})));
  EXPECT_TRUE(IsGreen(PixelOf({-1, -0.25f, 0})));
  EXPECT_TRUE(PixelOf({0, 0.6f, 0}).IsBackground()) << "the middle node only pulls the curve";
}

TEST_F(LinesSpriteFrame, XorLinesDrawnTwiceRestoreThePictureBelow) {
  Buffer->SetDepthTest(false);
  TKVRLines* first = AddLines({1, 1, 1, 1}, {{-2, 0, 0}, {2, 0, 0}});
  first->SetOptions(LinesOptionBit(loColorLogicXor));
  Buffer->Render();
  const TPixel once = PixelOf({0, 0, 0});
  EXPECT_EQ(once.R, 0xFF ^ kvrtest::kBackR);
  EXPECT_EQ(once.B, 0xFF ^ kvrtest::kBackB);
  AddLines({1, 1, 1, 1}, {{-2, 0, 0}, {2, 0, 0}})->SetOptions(LinesOptionBit(loColorLogicXor));
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0, 0, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({1, 0, 0}).IsBackground());
}

TEST_F(LinesSpriteFrame, SpriteUnderATurnedParentFacesTheCameraAtItsRectangle) {
  auto* parent = Scene->Objects()->AddNewChild<TKVRDummyCube>();
  parent->Position()->SetPoint(1, 0.5f, 0);
  parent->SetTurnAngle(60);
  parent->SetPitchAngle(30);
  auto* sprite = parent->AddNewChild<TKVRSprite>();
  sprite->SetWidth(2);
  sprite->SetHeight(1);
  TKVRColor red(nullptr);
  red.SetColor({1, 0, 0, 1});
  sprite->SetLifeColor(&red);
  Buffer->Render();
  // The rectangle spans x 0 .. 2 and y 0 .. 1 on the screen plane through the parent.
  const TAffineVector low = ScreenOf({0, 0, 0}), high = ScreenOf({2, 1, 0});
  ASSERT_GT(high.X - low.X, 2 * (high.Y - low.Y) - 1);
  ASSERT_GT(high.Y - low.Y, 10);
  auto isRed = [](const TPixel& p) { return p.R > 247 && p.G < 8 && p.B < 8; };
  for (int dx : {2, -2})
    for (int dy : {2, -2}) {
      SCOPED_TRACE(dx * 10 + dy);
      const int x = int(std::floor(dx > 0 ? low.X : high.X)), y = int(std::floor(dy > 0 ? low.Y : high.Y));
      EXPECT_TRUE(isRed(PixelAt(x + dx, y + dy))) << "inside the corner";
      EXPECT_TRUE(PixelAt(x - dx, y - dy).IsBackground()) << "outside the corner";
    }
  EXPECT_TRUE(isRed(PixelOf({1, 0.5f, 0})));
}

}  // namespace
