// The basic and small scene objects drawn in whole frames on a headless context, checked at pixels
// whose places and colours follow from the camera and lighting formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;

using kvrtest::kBackB;
using kvrtest::kBackG;
using kvrtest::kBackR;
using kvrtest::TPixel;
constexpr int kSize = kvrtest::kFrameSize;
// The default material's diffuse reflectance, 0.8, under a white light: n.L = 1 gives 204.
constexpr double kFullDiffuse = 0.8 * 255;

// 20 away the view is 5 wide at the origin.
class ObjectsFrame : public kvrtest::SceneFrameTest {
protected:
  ObjectsFrame() : SceneFrameTest(20) {}

  // A white parallel light shining from the direction (towards the light).
  TKVRLightSource* AddLight(const TVector4f& towardsLight, const TVector4f& color = {1, 1, 1, 1}) {
    auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
    light->SetLightStyle(lsParallel);
    TKVRCoordinates d(nullptr, towardsLight, csVector);
    light->SetSpotDirection(&d);
    TKVRColor c(nullptr);
    c.SetColor(color);
    light->SetDiffuse(&c);
    return light;
  }
};

TEST_F(ObjectsFrame, LitSphereIsBrightestWhereItsNormalFacesTheLight) {
  auto* sphere = Scene->Objects()->AddNewChild<TKVRSphere>();
  sphere->SetRadius(1);
  const double s = std::sqrt(0.5);
  AddLight({float(s), 0, float(s), 0});
  Buffer->Render();
  // On the equator facing the camera, at angle a from +Z towards +X: n.L = cos(a - 45 degrees).
  struct TCase {
    double Degrees;
    double Expected;
  };
  for (const TCase& c : {TCase{45, 1}, TCase{0, s}, TCase{-45, 0}, TCase{22.5, std::cos(M_PI / 8)}}) {
    SCOPED_TRACE(c.Degrees);
    const double a = c.Degrees * M_PI / 180;
    const TPixel p = PixelOf({float(std::sin(a)), 0, float(std::cos(a))});
    EXPECT_NEAR(p.R, kFullDiffuse * c.Expected, 8);
    EXPECT_EQ(p.R, p.B);
  }
  // Along the row through the centre the brightest pixel lies where the normal is the light direction.
  const TAffineVector peak = ScreenOf({float(s), 0, float(s)});
  const int row = int(std::floor(peak.Y));
  int best = 0, bestX = -1;
  for (int x = 0; x < kSize; ++x) {
    const TPixel p = PixelAt(x, row);
    if (!p.IsBackground() && p.R > best) {
      best = p.R;
      bestX = x;
    }
  }
  EXPECT_NEAR(bestX, peak.X, 3);
  EXPECT_TRUE(PixelOf({1.2f, 0, 0}).IsBackground()) << "nothing beyond the radius";
}

TEST_F(ObjectsFrame, CubeFacesLieWhereTheGeometryTablePutsThem) {
  // Seen from the front, right and top at once, each face lit by its own coloured light.
  Camera->Position()->SetPoint(3, 3, 5);
  Camera->PointTo(TVector4f{0, 0, 0, 1}, TVector4f{0, 1, 0, 0});
  Scene->Objects()->AddNewChild<TKVRCube>();
  AddLight({0, 0, 1, 0}, {1, 0, 0, 1});
  AddLight({1, 0, 0, 0}, {0, 1, 0, 1});
  AddLight({0, 1, 0, 0}, {0, 0, 1, 1});
  Buffer->Render();
  const int full = int(std::lround(kFullDiffuse));
  ExpectPixel(PixelOf({0, 0, 0.5f}), full, 0, 0, 2);   // front
  ExpectPixel(PixelOf({0.5f, 0, 0}), 0, full, 0, 2);   // right
  ExpectPixel(PixelOf({0, 0.5f, 0}), 0, 0, full, 2);   // top

  // Only the front face kept: the others are gone, the back faces of the front face culled.
  auto* cube = static_cast<TKVRCube*>(Scene->Objects()->GetChild(1));
  cube->SetParts(CubePartBit(cpFront));
  Buffer->Render();
  ExpectPixel(PixelOf({0, 0, 0.5f}), full, 0, 0, 2);
  EXPECT_TRUE(PixelOf({0.5f, 0, 0}).IsBackground());
  // Turned inside out the front face faces -Z: seen from +Z it is culled.
  cube->SetNormalDirection(ndInside);
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0, 0, 0.5f}).IsBackground());
}

TEST_F(ObjectsFrame, DummyCubeDrawsOnlyItsEdges) {
  auto* dummy = Scene->Objects()->AddNewChild<TKVRDummyCube>();
  dummy->SetCubeSize(4);
  TKVRColor yellow(nullptr);
  yellow.SetColor({1, 1, 0, 1});
  dummy->SetEdgeColor(&yellow);
  Buffer->Render();
  EXPECT_TRUE(PixelOf({2, 0, 2}).IsBackground()) << "invisible at run time by default";

  dummy->SetVisibleAtRunTime(true);
  Buffer->Render();
  // Along the front right edge (x = 2, z = 2) the dotted line lights some pixels.
  const TAffineVector top = ScreenOf({2, 1, 2}), bottom = ScreenOf({2, -1, 2});
  int lit = 0, dark = 0;
  for (int y = int(bottom.Y); y <= int(top.Y); ++y) {
    bool any = false;
    for (int dx = -1; dx <= 1; ++dx) {
      const TPixel p = PixelAt(int(std::floor(top.X)) + dx, y);
      any = any || (p.R > kBackR + 60 && p.B < kBackB);
    }
    any ? ++lit : ++dark;
  }
  EXPECT_GT(lit, 3);
  EXPECT_GT(dark, 3) << "the edge is dotted";
  EXPECT_TRUE(PixelOf({0, 0, 2}).IsBackground()) << "no faces";
  EXPECT_TRUE(PixelOf({1, 1, 2}).IsBackground());
}

TEST_F(ObjectsFrame, VisibilityDeterminationSkipsTheSubtree) {
  auto* dummy = Scene->Objects()->AddNewChild<TKVRDummyCube>();
  dummy->AddNewChild<TKVRCube>();
  AddLight({0, 0, 1, 0});
  bool visible = false;
  dummy->OnVisibilityDetermination = [&](TObject*, TRenderContextInfo&) { return visible; };
  Buffer->Render();
  EXPECT_TRUE(PixelAt(64, 64).IsBackground());
  visible = true;
  Buffer->Render();
  EXPECT_FALSE(PixelAt(64, 64).IsBackground());
}

TEST_F(ObjectsFrame, AmalgamatedDummyCubeKeepsItsPictureUntilItsOwnStructureChanges) {
  auto* dummy = Scene->Objects()->AddNewChild<TKVRDummyCube>();
  dummy->SetAmalgamate(true);
  auto* cube = dummy->AddNewChild<TKVRCube>();
  AddLight({0, 0, 1, 0});
  Buffer->Render();
  EXPECT_NE(dummy->GroupList()->Handle(), 0u);
  EXPECT_FALSE(PixelOf({0, 0, 0.5f}).IsBackground());
  cube->Position()->SetPoint(2, 0, 0);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({0, 0, 0.5f}).IsBackground()) << "the compiled list still holds the old place";
  EXPECT_TRUE(PixelOf({2, 0, 0.5f}).IsBackground());
  dummy->StructureChanged();
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0, 0, 0.5f}).IsBackground());
  EXPECT_FALSE(PixelOf({2, 0, 0.5f}).IsBackground());
  // Its GL names go with the others of the subtree; the next frame compiles the list again.
  Buffer->RenderingContext()->Activate();
  Scene->Objects()->DestroyHandles();
  Buffer->RenderingContext()->Deactivate();
  EXPECT_EQ(dummy->GroupList()->Handle(), 0u);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({2, 0, 0.5f}).IsBackground());
  dummy->SetAmalgamate(false);
  EXPECT_EQ(dummy->GroupList()->Handle(), 0u);
}

TEST_F(ObjectsFrame, DirectOpenGLWithBuildListDrawsFromItsCompiledList) {
  auto* direct = Scene->Objects()->AddNewChild<TKVRDirectOpenGL>();
  int calls = 0;
  direct->OnRender = [&](TObject* sender, TRenderContextInfo&) {
    EXPECT_EQ(sender, direct);
    ++calls;
    GL->glColor3f(1, 0, 0);
    GL->glBegin(GL_QUADS);
    GL->glVertex3f(-1, -1, 0);
    GL->glVertex3f(1, -1, 0);
    GL->glVertex3f(1, 1, 0);
    GL->glVertex3f(-1, 1, 0);
    GL->glEnd();
  };
  Buffer->SetLighting(false);
  Buffer->Render();
  Buffer->Render();
  EXPECT_EQ(calls, 2) << "drawn directly every frame by default";
  direct->SetUseBuildList(true);
  Buffer->Render();
  Buffer->Render();
  EXPECT_EQ(calls, 3);
  ExpectPixel(PixelAt(64, 64), 255, 0, 0);
  direct->StructureChanged();
  Buffer->Render();
  EXPECT_EQ(calls, 4);
  ExpectPixel(PixelAt(64, 64), 255, 0, 0);
}

TEST_F(ObjectsFrame, ProxyDrawsItsMasterAtItsOwnPlace) {
  auto* master = Scene->Objects()->AddNewChild<TKVRCube>();
  master->Position()->SetPoint(-2, 0, 0);
  auto* proxy = Scene->Objects()->AddNewChild<TKVRProxyObject>();
  proxy->Position()->SetPoint(2, 0, 0);
  AddLight({0, 0, 1, 0});
  Buffer->Render();
  EXPECT_FALSE(PixelOf({-2, 0, 0.5f}).IsBackground());
  EXPECT_TRUE(PixelOf({2, 0, 0.5f}).IsBackground()) << "no master yet";

  proxy->SetMasterObject(master);
  proxy->SetProxyOptions(ProxyOptionBit(pooObjects));
  Buffer->Render();
  EXPECT_FALSE(PixelOf({2, 0, 0.5f}).IsBackground());
  EXPECT_TRUE(PixelOf({0, 0, 0.5f}).IsBackground());
  // With the master's transformation on top of the proxy's: 2 + (-2).
  proxy->SetProxyOptions(KVRDefaultProxyOptions);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({0, 0, 0.5f}).IsBackground());
  EXPECT_TRUE(PixelOf({2, 0, 0.5f}).IsBackground());

  Scene->Objects()->Remove(master, false);
  delete master;
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0, 0, 0.5f}).IsBackground());
  EXPECT_TRUE(PixelOf({-2, 0, 0.5f}).IsBackground());
}

TEST_F(ObjectsFrame, CameraInvariantObjectsIgnoreTheCamerasTurnOrItsPlace) {
  Buffer->SetLighting(false);
  // Identity view seen along -Z: the child 5 ahead stays in the middle however the camera turns.
  auto* fixed = Scene->Objects()->AddNewChild<TKVRCameraInvariantObject>();
  fixed->SetCamInvarianceMode(cimOrientation);
  fixed->AddNewChild<TKVRCube>()->Position()->SetPoint(0, 0, 5);
  Buffer->Render();
  EXPECT_FALSE(PixelAt(64, 64).IsBackground());
  Camera->TurnBy(30);
  Buffer->Render();
  EXPECT_FALSE(PixelAt(64, 64).IsBackground());
  fixed->SetCamInvarianceMode(cimNone);
  Buffer->Render();
  EXPECT_TRUE(PixelAt(64, 64).IsBackground()) << "an ordinary object turns out of view";

  // Moved with the camera: 5 ahead of it wherever it goes, as long as it looks the same way.
  Camera->TurnBy(-30);
  fixed->SetCamInvarianceMode(cimPosition);
  fixed->GetChild(0)->Position()->SetPoint(0, 0, -5);
  Camera->Position()->SetPoint(30, -20, 20);
  Buffer->Render();
  EXPECT_FALSE(PixelAt(64, 64).IsBackground());
  fixed->SetCamInvarianceMode(cimNone);
  Buffer->Render();
  EXPECT_TRUE(PixelAt(64, 64).IsBackground());
}

// ---- Through the material ------------------------------------------------------------------------------

// A 2 x 2 texture, nearest texels, replacing the lit colour: red bottom left, green bottom right, blue
// top left, white top right.
void SetQuadrantTexture(TKVRMaterial& material) {
  TKVRTexture& texture = material.Texture();
  texture.SetImageClassName("TKVRPersistentImage");
  auto picture = std::make_unique<TKVRBMPGraphic>();
  picture->SetSize(2, 2);
  const uint8_t texels[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int i = 0; i < 4; ++i) std::copy(texels[i], texels[i] + 4, picture->Pixel(i % 2, i / 2));
  dynamic_cast<TKVRPersistentImage*>(texture.Image())->SetPicture(std::move(picture));
  texture.SetMinFilter(miNearest);
  texture.SetMagFilter(maNearest);
  texture.SetTextureMode(tmReplace);
  texture.SetDisabled(false);
}

constexpr int kRed[3] = {255, 0, 0}, kGreen[3] = {0, 255, 0}, kBlue[3] = {0, 0, 255}, kWhite[3] = {255, 255, 255};

TEST_F(ObjectsFrame, CubeFrontFaceShowsTheTextureUpright) {
  auto* cube = Scene->Objects()->AddNewChild<TKVRCube>();
  cube->SetCubeWidth(2);
  cube->SetCubeHeight(2);
  SetQuadrantTexture(*cube->Material());
  Buffer->Render();
  struct TCase {
    float X, Y;
    const int* Color;
  };
  for (const TCase& c : {TCase{-0.5f, -0.5f, kRed}, TCase{0.5f, -0.5f, kGreen}, TCase{-0.5f, 0.5f, kBlue},
                         TCase{0.5f, 0.5f, kWhite}}) {
    SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
    ExpectPixel(PixelOf({c.X, c.Y, 0.5f}), c.Color[0], c.Color[1], c.Color[2]);
  }
}

TEST_F(ObjectsFrame, PlaneTextureCoordinatesSingleAndTessellated) {
  // Four wide, two tiles across with an offset of half a tile.
  auto* plane = Scene->Objects()->AddNewChild<TKVRPlane>();
  plane->SetWidth(4);
  plane->SetHeight(2);
  plane->SetXTiles(2);
  plane->SetXOffset(0.5f);
  SetQuadrantTexture(*plane->Material());
  struct TCase {
    TPlaneStyles Style;
    const int* LeftBottom;  // at x = -1.5, y = -0.5
    const int* MidBottom;   // at x = -0.5
  };
  // Single quad: s runs 0.5 .. 2.5 (0.75 and 1.25 at the two points). Tessellated: from 0 .. 2 (0.25
  // and 0.75), the offset left out.
  const TCase cases[] = {{KVRDefaultPlaneStyles, kGreen, kRed}, {PlaneStyleBit(psTileTexture), kRed, kGreen}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Style));
    plane->SetStyle(c.Style);
    Buffer->Render();
    ExpectPixel(PixelOf({-1.5f, -0.5f, 0}), c.LeftBottom[0], c.LeftBottom[1], c.LeftBottom[2]);
    ExpectPixel(PixelOf({-0.5f, -0.5f, 0}), c.MidBottom[0], c.MidBottom[1], c.MidBottom[2]);
    ExpectPixel(PixelOf({-1.5f, 0.5f, 0}), c.LeftBottom == kRed ? 0 : 255, c.LeftBottom == kRed ? 0 : 255, 255);
  }
}

TEST_F(ObjectsFrame, MaterialColoursAndBlendingComeFromTheMaterial) {
  auto* sphere = Scene->Objects()->AddNewChild<TKVRSphere>();
  TKVRColor emission(nullptr);
  emission.SetColor({0, 1, 0, 1});
  sphere->Material()->FrontProperties().SetEmission(emission);
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 0, 255, 0);
  EXPECT_FALSE(sphere->Blended());
  sphere->Material()->SetBlendingMode(bmTransparency);
  EXPECT_TRUE(sphere->Blended());
}

}  // namespace
