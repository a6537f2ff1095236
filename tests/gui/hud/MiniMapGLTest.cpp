// The minimap on a headless GL context: the picture of a map painted red on its left half and blue
// on its right, through the frame-buffer path and the copy path, with the render tree's costly
// states switched off for the pass and restored; a filtered player's objects left out of the
// picture; and the overlay's pixels (markers, view outline, fog of war).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "core/rtl/RtlStringList.h"
#include "gui/hud/XMiniMap.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/world/groups/GroupsFixture.h"

namespace {

using namespace kvr;

struct TRGB {
  int R, G, B;
};

// Ground of size x size at height 0: red where x < 0, blue where x > 0.
class TPaintedGround : public TKVRBaseSceneObject {
public:
  TPaintedGround() { IncludeObjectStyle(osDirectDraw); }
  float Size = 16;
  void BuildList(TRenderContextInfo& rci) override {
    if (rci.GLStates) {
      rci.GLStates->Disable(capLighting);
      rci.GLStates->Disable(capTexture2D);
      rci.GLStates->Disable(capCullFace);
    }
    const float h = Size / 2;
    GL->glBegin(GL_QUADS);
    GL->glColor3f(1, 0, 0);
    GL->glVertex3f(-h, 0, -h), GL->glVertex3f(-h, 0, h), GL->glVertex3f(0, 0, h), GL->glVertex3f(0, 0, -h);
    GL->glColor3f(0, 0, 1);
    GL->glVertex3f(0, 0, -h), GL->glVertex3f(0, 0, h), GL->glVertex3f(h, 0, h), GL->glVertex3f(h, 0, -h);
    GL->glEnd();
  }
};

// A game object's coloured stand-in: a green square of 4 x 4 just above the ground around the
// object, drawn while the object is visible.
class TGreenMark : public TKVRBaseSceneObject {
public:
  TGreenMark() { IncludeObjectStyle(osDirectDraw); }
  TKVRBaseSceneObject* Of = nullptr;
  void BuildList(TRenderContextInfo& rci) override {
    if (!Of || !Of->Visible()) return;
    if (rci.GLStates) rci.GLStates->Disable(capLighting);
    const float x = Of->Position()->X(), z = Of->Position()->Z();
    GL->glBegin(GL_QUADS);
    GL->glColor3f(0, 1, 0);
    GL->glVertex3f(x - 2, 0.5f, z - 2), GL->glVertex3f(x - 2, 0.5f, z + 2), GL->glVertex3f(x + 2, 0.5f, z + 2),
        GL->glVertex3f(x + 2, 0.5f, z - 2);
    GL->glEnd();
  }
};

// Runs a check while it is drawn.
class TProbe : public TKVRBaseSceneObject {
public:
  TProbe() { IncludeObjectStyle(osDirectDraw); }
  std::function<void()> OnDraw;
  void BuildList(TRenderContextInfo&) override {
    if (OnDraw) OnDraw();
  }
};

TRGB PictureAt(const TKVRBitmap32& b, int x, int yFromTop) {
  const uint8_t* p = const_cast<TKVRBitmap32&>(b).ScanLine(b.Height() - 1 - yFromTop) + size_t(x) * 4;
  return {p[0], p[1], p[2]};
}

class MiniMapPicture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    // The driver's flags are read once a context is current.
    Probe = TKVRHeadlessGLContext::CreateInstance();
    Probe->CreateOffscreen(nullptr, 4, 4, 1);
    ASSERT_TRUE(Probe->HasPlatformContext());
    Probe->Activate();
    Probe->Deactivate();
    ASSERT_TRUE(KVRGLExtensions.EXT_framebuffer_object);
    Caps = KVRGLExtensions;
    Caps.WGL_ARB_pbuffer = true;
  }
  void TearDown() override {
    if (Probe) Probe->ReleasePlatformContext();
  }
  // The minimap of a 16 x 16 map rendering the target through a camera of the scene.
  void Prepare(TXMiniMap& map, TKVRBaseSceneObject* target) {
    map.SetGLCapabilities(&Caps);
    map.SetCamera(Scene.Objects()->AddNewChild<TKVRCamera>());
    map.SetTargetObject(target);
    map.SetTextureWidth(64);
    map.SetTextureHeight(64);
    map.SetMapSize(16, 16);
    map.PBuffer()->Buffer()->SetBackgroundColor(0);
  }
  void ExpectRedLeftBlueRight(TXMiniMap& map, const char* path) {
    TKVRBitmap32 picture;
    ASSERT_TRUE(map.ReadPicture(picture)) << path;
    ASSERT_EQ(picture.Width(), 64);
    for (int y : {20, 32, 44}) {
      const TRGB left = PictureAt(picture, 24, y), right = PictureAt(picture, 40, y);
      EXPECT_GT(left.R, 200) << path << " y " << y;
      EXPECT_LT(left.B, 50) << path << " y " << y;
      EXPECT_GT(right.B, 200) << path << " y " << y;
      EXPECT_LT(right.R, 50) << path << " y " << y;
    }
  }
  std::unique_ptr<TKVRContext> Probe;
  TKVRGLExtensionFlags Caps;
  TKVRScene Scene;
};

TEST_F(MiniMapPicture, TheMapRendersThroughTheFrameBufferAndTheCopyPath) {
  for (bool frameBuffer : {true, false}) {
    TXMiniMap map;
    Caps.EXT_framebuffer_object = frameBuffer;
    Prepare(map, Scene.Objects()->AddNewChild<TPaintedGround>());
    EXPECT_EQ(map.FBOEnable(), frameBuffer);
    EXPECT_FALSE(map.Changed());
    // The step makes the picture the map asked for, once.
    map.DoProgress({0.01, 0.01});
    EXPECT_TRUE(map.Changed());
    EXPECT_EQ(map.PictureTexture()->Compression(),
              frameBuffer ? TKVRTextureCompression::tcNone : TKVRTextureCompression::tcHighSpeed);
    ExpectRedLeftBlueRight(map, frameBuffer ? "frame buffer" : "copy");
    Scene.Objects()->DeleteChildren();
  }
}

TEST_F(MiniMapPicture, AFilteredPlayersObjectsAreLeftOutOfThePicture) {
  test::TGroupsWorld world;
  world.P(0)->Name = "Alpha";
  world.P(1)->Name = "Beta";
  auto* ground = world.Scene.AddNewChild<TPaintedGround>();
  (void)ground;
  TXGameObject* alpha = world.Object(world.P(0), world.Plain.Set, 1, {-4, 0, 0});
  TXGameObject* beta = world.Object(world.P(1), world.Plain.Set, 2, {4, 0, 0});
  for (TXGameObject* o : {alpha, beta}) {
    o->SetVisible(true);
    world.Scene.AddNewChild<TGreenMark>()->Of = o;
  }
  TXMiniMap map;
  Prepare(map, &world.Scene);
  map.Players = &world.Players;
  const auto green = [&](int x) {
    TKVRBitmap32 picture;
    EXPECT_TRUE(map.ReadPicture(picture));
    return PictureAt(picture, x, 32).G > 200;
  };
  const int alphaX = 32 - 16, betaX = 32 + 16;
  map.UpdateMiniMap();
  ASSERT_TRUE(green(alphaX));
  ASSERT_TRUE(green(betaX));
  // Only Beta named in the include list: Alpha's objects are hidden for the picture and shown
  // again after it.
  map.IncludePlayers().Add("beta");
  map.UpdateMiniMap();
  EXPECT_FALSE(green(alphaX));
  EXPECT_TRUE(green(betaX));
  EXPECT_TRUE(alpha->Visible());
  // The same single name in both lists hides nobody; an exclude list alone hides only its players.
  map.ExcludePlayers().Add("Beta");
  map.UpdateMiniMap();
  EXPECT_TRUE(green(alphaX));
  EXPECT_TRUE(green(betaX));
  map.IncludePlayers().Clear();
  map.UpdateMiniMap();
  EXPECT_TRUE(green(alphaX));
  EXPECT_FALSE(green(betaX));
  EXPECT_TRUE(beta->Visible());
}

TEST_F(MiniMapPicture, TheRenderTreesStatesAreRestoredAfterThePicture) {
  TXRender render;
  TXRenderTree* tree = render.RenderTree();
  auto* map = dynamic_cast<TXMiniMap*>(tree->MiniMap());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetRenderTree(), tree);
  map->SetGLCapabilities(&Caps);
  map->SetTextureWidth(64);
  map->SetTextureHeight(64);
  map->SetMapSize(16, 16);
  // The terrain draws its children.
  tree->Terrain()->AddNewChild<TPaintedGround>();
  const TXGroundQuad quad{TAffineVector{1, 0, 2}, TAffineVector{3, 0, 2}, TAffineVector{3, 0, 4}, TAffineVector{1, 0, 4}};
  tree->SpacePartition()->ViewQuad = quad;
  tree->SpacePartition()->FarQuad = quad;
  tree->ShadowMap()->Shadowed = true;
  tree->SetHDRType(htPseudoHDR);
  tree->HorizonRender()->Enabled = true;
  tree->StretchBrush()->SetVisible(true);
  tree->GroupDataViewer()->SetVisible(true);
  const uint32_t background = map->PBuffer()->Buffer()->BackgroundColor();
  // What the pass sees while it draws.
  bool sawOff = false;
  auto* probe = tree->Terrain()->AddNewChild<TProbe>();
  probe->OnDraw = [&] {
    sawOff = !tree->ShadowMap()->Shadowed && tree->HDRType() == htNone && !tree->HorizonRender()->Enabled &&
             !tree->StretchBrush()->Visible() && !tree->GroupDataViewer()->Visible();
  };
  map->UpdateMiniMap();
  EXPECT_TRUE(sawOff);
  EXPECT_TRUE(map->Changed());
  EXPECT_TRUE(tree->ShadowMap()->Shadowed);
  EXPECT_EQ(tree->HDRType(), htPseudoHDR);
  EXPECT_TRUE(tree->HorizonRender()->Enabled);
  EXPECT_TRUE(tree->StretchBrush()->Visible());
  EXPECT_TRUE(tree->GroupDataViewer()->Visible());
  EXPECT_EQ(map->PBuffer()->Buffer()->BackgroundColor(), background);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tree->SpacePartition()->ViewQuad[size_t(i)].X, quad[size_t(i)].X);
    EXPECT_EQ(tree->SpacePartition()->FarQuad[size_t(i)].Z, quad[size_t(i)].Z);
  }
  ExpectRedLeftBlueRight(*map, "render tree");
}

TEST_F(MiniMapPicture, ATopViewStoresItsOrthographicNearPlaneWhileItDraws) {
  TXMiniMap map;
  auto* probe = Scene.Objects()->AddNewChild<TKVRDirectOpenGL>();
  Prepare(map, probe);
  TKVRCamera& camera = *map.Camera();
  camera.SetNearPlane(3.5f);
  float nearPlane = 0, farClipping = 0, focal = 0, bias = 0, depth = 0;
  bool custom = false;
  probe->OnRender = [&](TObject*, TRenderContextInfo& rci) {
    custom = camera.CameraStyle() == csCustom;
    nearPlane = camera.NearPlane();
    focal = camera.FocalLength(), bias = camera.NearPlaneBias(), depth = camera.DepthOfView();
    // The clipping distance the pass culls with comes from the stored near plane.
    farClipping = rci.rcci.FarClippingDistance;
  };
  map.RenderTopViewCopy(map.PictureTexture(), nullptr, false, true, nullptr);
  ASSERT_TRUE(custom);
  // The picture is 64 pixels square at 96 dots per inch.
  EXPECT_NEAR(nearPlane, focal * 2 * 96 / (64 * 25.4) * bias, 1e-5);
  EXPECT_GT(nearPlane, 0);
  EXPECT_NEAR(farClipping, nearPlane + depth, 1e-3);
  EXPECT_EQ(camera.NearPlane(), 3.5f);
  EXPECT_EQ(camera.CameraStyle(), csPerspective);
}

// Counts the frame buffers the driver is asked to delete.
int gFrameBuffersDeleted = 0;
TKVRGLDispatch gCountingDriver, gRealDriver;
void CountFrameBufferDeletes(GLsizei n, const GLuint* names) {
  gFrameBuffersDeleted += n;
  gRealDriver.glDeleteFramebuffersEXT(n, names);
}

TEST_F(MiniMapPicture, TheGameFreesItsMiniMapWithoutDeletingFrameBuffersExceptOnNVidia) {
  struct TCase {
    bool Game;
    TKVRGPUVendor Vendor;
    bool Deletes;
  };
  for (const TCase& c : {TCase{true, gvATI, false}, TCase{true, gvNVidia, true}, TCase{false, gvATI, true}}) {
    SCOPED_TRACE(std::string(c.Game ? "game" : "editor") + (c.Vendor == gvNVidia ? " on nvidia" : ""));
    auto map = std::make_unique<TXMiniMap>();
    map->GameProgram = c.Game;
    Prepare(*map, Scene.Objects()->AddNewChild<TPaintedGround>());
    map->DoProgress({0.01, 0.01});
    ASSERT_TRUE(map->Changed());
    SetGPUVendor(c.Vendor);
    gRealDriver = KVRDriverGLDispatch();
    gCountingDriver = gRealDriver;
    gCountingDriver.glDeleteFramebuffersEXT = &CountFrameBufferDeletes;
    SetGLDispatch(&gCountingDriver);
    gFrameBuffersDeleted = 0;
    map.reset();
    SetGLDispatch(nullptr);
    SetGPUVendor(gvNotRead);
    EXPECT_EQ(gFrameBuffersDeleted > 0, c.Deletes);
    EXPECT_FALSE(GetSkipGLReleaseCalls());
    Scene.Objects()->DeleteChildren();
  }
}

// ---- Overlay --------------------------------------------------------------------------------------

// A fog of war of 4 x 4 cells, every cell seen except what a test marks; the walk's reads are
// checked against the grid.
class TFogDouble : public TXFogOfWarPart {
public:
  TFogDouble() {
    SetVisible(true);
    for (int32_t i = 0; i < 16; ++i) RunEnd[size_t(i)] = i;
    Seen.fill(1);
  }
  bool FogEnabled() const override { return true; }
  TVector4f FogColor() const override { return {1, 1, 1, 1}; }
  int32_t LOSColumns() const override { return 4; }
  int32_t LOSRows() const override { return 4; }
  int32_t LOSVisibility(int32_t index) const override { return Read(index) ? Seen[size_t(index)] : 1; }
  int32_t LOSRunEnd(int32_t index) const override { return Read(index) ? RunEnd[size_t(index)] : index; }
  bool Read(int32_t index) const {
    if (index < 0 || index >= 16) {
      ++OutOfGrid;
      return false;
    }
    if (++Reads > 1000) return false;
    return true;
  }
  std::array<int32_t, 16> Seen{}, RunEnd{};
  mutable int Reads = 0, OutOfGrid = 0;
};

// The overlay of a 64-pixel minimap of a 64 x 64 map at the top left of a 128-pixel view: overlay
// pixel (x, y) lies at view pixel (32 + x, 96 + y) counted from the bottom left; a world point
// (X, Z) at overlay pixel (X, -Z).
class MiniMapOverlay : public ::testing::Test {
protected:
  static constexpr int kSize = 128;
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, kSize, kSize, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = kSize;
    GL->glViewport(0, 0, kSize, kSize);
    GL->glClearColor(0, 0, 0, 0);
    GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    States.Disable(capDepthTest);
    States.Disable(capLighting);
    States.Disable(capCullFace);
    Map.MapWidth = Map.MapHeight = 64;
    Map.Width = Map.Height = 64;
    Map.HAlign = halLeft;
    Map.VAlign = valTop;
    Map.FrustumVisible = false;
  }
  void TearDown() override {
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
  TRGB At(int x, int y) {
    uint8_t px[4] = {};
    GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2]};
  }
  // The view pixel of an overlay pixel.
  TRGB Overlay(int x, int y) { return At(32 + x, 96 + y); }
  bool Lit(int x, int y) {
    const TRGB p = Overlay(x, y);
    return p.R + p.G + p.B > 300;
  }
  // An atlas of one 4 x 2 picture: its top row red, its bottom row green.
  void UseTwoColourAtlas() {
    TKVRBitmap32 b;
    b.SetWidth(4);
    b.SetHeight(2);
    const uint8_t green[4] = {0, 255, 0, 255}, red[4] = {255, 0, 0, 255};
    for (int x = 0; x < 4; ++x) {
      std::copy(green, green + 4, b.ScanLine(0) + x * 4);
      std::copy(red, red + 4, b.ScanLine(1) + x * 4);
    }
    TKVRBMPGraphic picture;
    picture.AssignFrom(b);
    TKVRMaterial& m = Map.MMPrimitives().Material();
    m.SetMaterialOptions(MaterialOptionBit(moNoLighting));
    m.Texture().AssignGraphic(picture);
    m.Texture().SetMinFilter(miNearest);
    m.Texture().SetMagFilter(maNearest);
    m.Texture().SetTextureMode(tmReplace);
    m.Texture().SetEnabled(true);
    TXMMPrimitiveItem* item = Map.MMPrimitives().AddItem();
    item->Name = "arrow";
    item->Width = item->Height = 16;
    item->RightBottom = {1, 1};
  }
  std::unique_ptr<TKVRContext> Context;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TXMiniMap Map;
};

TEST_F(MiniMapOverlay, MarkersPointAlongTheirDirection) {
  UseTwoColourAtlas();
  TXPrimitive* marker = Map.CreatePrimitive("arrow");
  marker->SetPosition(10, -10);
  struct TCase {
    TXMapPoint Direction;
    int TopX, TopY, BottomX, BottomY;
    const char* What;
  };
  // The marker's centre is at overlay (10, 10); its picture is 16 pixels wide.
  const TCase cases[] = {{{0, -1}, 10, 14, 10, 6, "upright"}, {{1, 0}, 14, 10, 6, 10, "pointing right"}};
  for (const TCase& c : cases) {
    GL->glClear(GL_COLOR_BUFFER_BIT);
    marker->Direction = c.Direction;
    Map.RenderOverlay(Rci, kSize, kSize);
    const TRGB top = Overlay(c.TopX, c.TopY), bottom = Overlay(c.BottomX, c.BottomY);
    EXPECT_GT(top.R, 200) << c.What;
    EXPECT_LT(top.G, 50) << c.What;
    EXPECT_GT(bottom.G, 200) << c.What;
    EXPECT_LT(bottom.R, 50) << c.What;
    // Nothing beyond the marker's 16 pixels.
    EXPECT_EQ(Overlay(10, 19).R + Overlay(10, 19).G, 0) << c.What;
    EXPECT_EQ(Overlay(19, 10).R + Overlay(19, 10).G, 0) << c.What;
  }
  // Hidden and blinking-hidden markers are not drawn.
  for (int pass = 0; pass < 2; ++pass) {
    GL->glClear(GL_COLOR_BUFFER_BIT);
    if (pass == 0) {
      marker->Visible = false;
    } else {
      marker->Visible = true;
      marker->StartBlink(3, 1);
    }
    Map.RenderOverlay(Rci, kSize, kSize);
    EXPECT_EQ(Overlay(10, 10).R + Overlay(10, 10).G, 0) << pass;
  }
}

TEST_F(MiniMapOverlay, TheViewOutlineJoinsTheFourGroundPoints) {
  Map.FrustumVisible = true;
  Map.FrustumLineStyle().SetLineColor(TVector4f{1, 1, 1, 1});
  Map.ViewQuad = {TAffineVector{-20, 0, -20}, TAffineVector{20, 0, -20}, TAffineVector{20, 0, 20},
                  TAffineVector{-20, 0, 20}};
  Map.RenderOverlay(Rci, kSize, kSize);
  const auto near = [&](int x, int y) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (Lit(x + dx, y + dy)) return true;
    return false;
  };
  // World -Z is up: the far edge of the quad is the top line at overlay y 20.
  for (int t : {-10, 0, 10}) {
    EXPECT_TRUE(near(t, 20)) << "top " << t;
    EXPECT_TRUE(near(t, -20)) << "bottom " << t;
    EXPECT_TRUE(near(-20, t)) << "left " << t;
    EXPECT_TRUE(near(20, t)) << "right " << t;
  }
  EXPECT_FALSE(near(0, 0));
  EXPECT_FALSE(near(0, 26));
  // At zoom 2 around the centre the quad doubles.
  GL->glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(Map.SetZoom(2));
  Map.ViewQuad = {TAffineVector{-10, 0, -10}, TAffineVector{10, 0, -10}, TAffineVector{10, 0, 10},
                  TAffineVector{-10, 0, 10}};
  Map.RenderOverlay(Rci, kSize, kSize);
  EXPECT_TRUE(near(0, 20));
  EXPECT_TRUE(near(-20, 0));
  EXPECT_FALSE(near(0, 10));
}

TEST_F(MiniMapOverlay, AnUnseenFogRunCoversExactlyItsCells) {
  TFogDouble fog;
  Map.FogOfWar = &fog;
  // Row 1: seen, unseen, unseen, seen; the rows' other runs are single cells.
  fog.Seen[5] = fog.Seen[6] = 0;
  fog.RunEnd[5] = 6;
  Map.RenderOverlay(Rci, kSize, kSize);
  ASSERT_EQ(Map.FogVertices().size(), 4u);
  // Cells are 16 pixels; the run spans world X -16 .. 16 and Z -16 .. 0, so overlay y 0 .. 16.
  EXPECT_TRUE(Lit(-15, 1));
  EXPECT_TRUE(Lit(15, 15));
  EXPECT_TRUE(Lit(0, 8));
  EXPECT_FALSE(Lit(-17, 8));
  EXPECT_FALSE(Lit(17, 8));
  EXPECT_FALSE(Lit(0, 17));
  EXPECT_FALSE(Lit(0, -1));
}

TEST_F(MiniMapOverlay, TheFogWalkAdvancesAndStopsAtTheGridsEnd) {
  TFogDouble fog;
  Map.FogOfWar = &fog;
  // Run ends that point back, at the cell itself, into the next row and far beyond the grid.
  fog.Seen.fill(0);
  fog.RunEnd[0] = -7;
  fog.RunEnd[1] = 1;
  fog.RunEnd[2] = 9;
  fog.RunEnd[4] = 3;
  fog.RunEnd[12] = 100000;
  Map.RenderOverlay(Rci, kSize, kSize);
  EXPECT_EQ(fog.OutOfGrid, 0);
  EXPECT_LT(fog.Reads, 100);
  // Every cell is unseen, so the quads cover the whole minimap whatever the runs said.
  EXPECT_TRUE(Lit(-31, 31));
  EXPECT_TRUE(Lit(31, -31));
  EXPECT_TRUE(Lit(0, 0));
  // The run of row 0 ends at its row: it is one quad, and row 3 one quad.
  EXPECT_GE(Map.FogVertices().size(), 4u * 4);
}

}  // namespace
