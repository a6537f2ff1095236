// Whole frames through a scene buffer on a headless context: projection, view, lights, fog, picking
// and the buffer's edge cases, checked against values computed by hand from the camera formulas.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRGraphics.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;

using kvrtest::TPixel;
// The hand-computed numbers below, such as the centre at 64 and the scale 128 / 20, rely on a
// frame of 128 x 128 pixels.
constexpr int kSize = kvrtest::kFrameSize;
// The near plane of a 50 mm lens at 96 dpi over 128 pixels.
const double kNear = 50.0 * 2 * 96 / (25.4 * kSize);

// A square in its own XY plane facing +Z, of half size Half, lit by the material colours given.
class TQuad : public TKVRBaseSceneObject {
public:
  // Direct drawing has BuildList called anew for each frame, which is what makes Drawn a count of
  // frames and lets changed colours take effect without rebuilding a list.
  TQuad() { IncludeObjectStyle(osDirectDraw); }
  float Half = 0.25f;
  // Emission shows up without a light, so tests that set it can expect exact pixel values. Diffuse
  // matters under lights, and its alpha is the alpha of the lit vertex in fixed-function GL.
  TVector4f Emission{0, 0, 0, 1}, Diffuse{0, 0, 0, 1};
  bool IsBlended = false;
  bool Throw = false;
  int Drawn = 0;
  GLboolean ColorMaskSeen[4] = {};

  bool Blended() const override { return IsBlended; }
  void BuildList(TRenderContextInfo& rci) override {
    ++Drawn;
    // Thrown after counting but before any GL call, so a failed drawing leaves no open glBegin and
    // no half-changed material.
    if (Throw) throw std::runtime_error("draw failed");
    // Has to be read before glBegin, as GL allows no state queries between glBegin and glEnd.
    GL->glGetBooleanv(GL_COLOR_WRITEMASK, ColorMaskSeen);
    rci.GLStates->SetFrontAndBackMaterialColors(Emission, TVector4f{0, 0, 0, 1}, Diffuse, TVector4f{0, 0, 0, 1}, 1);
    if (IsBlended) {
      rci.GLStates->Enable(capBlend);
      rci.GLStates->SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    } else {
      // Switched off explicitly so that an opaque square does not depend on what was drawn before
      // it.
      rci.GLStates->Disable(capBlend);
    }
    GL->glBegin(GL_QUADS);
    GL->glNormal3f(0, 0, 1);
    GL->glVertex3f(-Half, -Half, 0);
    GL->glVertex3f(Half, -Half, 0);
    GL->glVertex3f(Half, Half, 0);
    GL->glVertex3f(-Half, Half, 0);
    GL->glEnd();
  }
  // Picking: the ray against the square itself.
  bool RayCastIntersect(const TVector4f& start, const TVector4f& dir, TVector4f* point, TVector4f* normal) override {
    // The bounds are compared along the world X and Y axes, so this holds for squares that are
    // moved but neither rotated nor scaled. The plane test comes first because hit is read only
    // when it succeeds. Callers may pass null for point or normal.
    const TVector4f& c = AbsolutePositionRef();
    TVector4f hit;
    if (!RayCastPlaneIntersect(start, dir, c, TVector4f{0, 0, 1, 0}, &hit)) return false;
    if (std::fabs(hit.X - c.X) > Half || std::fabs(hit.Y - c.Y) > Half) return false;
    if (point) *point = hit;
    if (normal) *normal = TVector4f{0, 0, 1, 0};
    return true;
  }
};

class Frame : public kvrtest::SceneFrameTest {
protected:
  // The 10 is the camera's distance: it stands at z = 10 looking down -Z, so a square at z = 0 is
  // 10 away.
  Frame() : SceneFrameTest(10) {}

  // Squares become children in the order of the calls, which matters to the tests on drawing
  // order. The scene's tree holds them; the pointer returned is for changing them later.
  TQuad* AddQuad(float x, float y, float z, const TVector4f& emission) {
    auto* q = Scene->Objects()->AddNewChild<TQuad>();
    q->Position()->SetPoint(x, y, z);
    q->Emission = emission;
    return q;
  }
};

TEST_F(Frame, ObjectsLandWhereTheCameraFormulasPutThem) {
  AddQuad(1, 0.5f, 0, {1, 0, 0, 1});
  AddQuad(-1, -0.5f, 0, {0, 1, 0, 1});
  Buffer->Render();
  EXPECT_EQ(Buffer->FrameCount(), 1);
  ASSERT_EQ(Scene->Buffers().size(), 1u) << "the buffer registers at its first frame";
  EXPECT_EQ(Scene->SharedContext(), Buffer->RenderingContext());
  EXPECT_NEAR(Camera->NearPlane(), kNear, 1e-5);

  // By hand: x_ndc = X * near / distance / 0.5 (the frustum is +-0.5 wide at the near plane).
  auto screen = [](double X) { return 64 + X * kNear / 10 / 0.5 * 64; };
  // With kNear about 2.953, X = 1 lands at 64 + 2.953 / 10 / 0.5 * 64 = 101.8 and Y = 0.5 at 82.9.
  // Y counts from the bottom, as in GL.
  const TAffineVector s = Buffer->WorldToScreen(TAffineVector{1, 0.5f, 0});
  EXPECT_NEAR(s.X, screen(1), 1e-3);
  EXPECT_NEAR(s.Y, screen(0.5), 1e-3);
  // The fast variant takes another route to the same point, so its result is held against the full
  // projection.
  const TAffineVector fast = Buffer->WorldToScreenFast(TAffineVector{1, 0.5f, 0});
  EXPECT_NEAR(fast.X, s.X, 1e-3);
  EXPECT_NEAR(fast.Y, s.Y, 1e-3);
  EXPECT_NEAR(fast.Z, s.Z, 1e-5);

  ExpectPixel(PixelAt(int(screen(1)), int(screen(0.5))), 255, 0, 0);
  ExpectPixel(PixelAt(int(screen(-1)), int(screen(-0.5))), 0, 255, 0);
  // The square is 0.25 * near / 10 / 0.5 * 64 = 9.4 pixels wide each way.
  ExpectPixel(PixelAt(int(screen(1)) + 12, int(screen(0.5))), 0x20, 0x40, 0x80);
  ExpectPixel(PixelAt(64, 64), 0x20, 0x40, 0x80);
  ExpectPixel(PixelAt(0, kSize - 1), 0x20, 0x40, 0x80);
}

TEST_F(Frame, DefaultBackgroundIsTheButtonFace) {
  Buffer->SetBackgroundColor(clBtnFace);
  Buffer->Render();
  ExpectPixel(PixelAt(5, 5), 240, 240, 240);
}

TEST_F(Frame, TwoLightsEachLightWithTheirOwnColour) {
  auto* quad = AddQuad(0, 0, 0, {0, 0, 0, 1});
  quad->Half = 2;
  // Yellow reflects both the red and the green light, and no blue. Each light thus shows in a
  // channel of its own and one pixel checks both.
  quad->Diffuse = {1, 1, 0, 1};
  // Directional lights: towards +Z (straight onto the square) in red, and at 60 degrees in green.
  auto* front = Scene->Objects()->AddNewChild<TKVRLightSource>();
  front->SetLightStyle(lsParallel);
  TKVRCoordinates d1(nullptr, TVector4f{0, 0, 1, 0}, csVector);
  front->SetSpotDirection(&d1);
  TKVRColor red(nullptr), green(nullptr);
  red.SetColor({1, 0, 0, 1});
  green.SetColor({0, 1, 0, 1});
  front->SetDiffuse(&red);
  auto* slanted = Scene->Objects()->AddNewChild<TKVRLightSource>();
  slanted->SetLightStyle(lsParallel);
  // The vector points from the surface towards the light and has unit length, so its Z of 0.5 is
  // directly the cosine against the square's +Z normal: 0.5 * 255 gives the 128 expected below.
  TKVRCoordinates d2(nullptr, TVector4f{0, 0.8660254f, 0.5f, 0}, csVector);
  slanted->SetSpotDirection(&d2);
  slanted->SetDiffuse(&green);

  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 255, 128, 0, 1);  // n.L = 1 and 0.5
  slanted->SetShining(false);
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 255, 0, 0, 1);
  // An omni light at the camera, with linear attenuation 1/10 at distance 10.
  front->SetShining(false);
  quad->Half = 0.25f;  // all four corners nearly 10 away
  auto* omni = Scene->Objects()->AddNewChild<TKVRLightSource>();
  omni->SetLightStyle(lsOmni);
  omni->Position()->SetPoint(0, 0, 10);
  omni->SetConstAttenuation(0);
  // The attenuation is 1 / (0 + 0.2 * 10) = 0.5 at this distance, so the yellow square shows half
  // red and half green. The constant term has to be zeroed, or the divisor would be larger than 2.
  omni->SetLinearAttenuation(0.2f);
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 128, 128, 0, 2);
}

TEST_F(Frame, LinearFogBlendsTowardsTheFogColour) {
  AddQuad(0, 0, 0, {1, 0, 0, 1});
  Buffer->SetFogEnable(true);
  TKVRFogEnvironment* fog = Buffer->FogEnvironment();
  // No fog mode is set here, so the start and end distances apply through the default linear mode.
  fog->SetFogStart(5);
  fog->SetFogEnd(15);
  TKVRColor blue(nullptr);
  blue.SetColor({0, 0, 1, 1});
  fog->SetFogColor(&blue);
  Buffer->Render();
  // The square is 10 away: fog factor (15 - 10) / (15 - 5) = 0.5.
  ExpectPixel(PixelAt(64, 64), 128, 0, 128, 2);
  // The second frame shows that turning the fog off reaches GL: a fog state left enabled would
  // still mix in blue.
  Buffer->SetFogEnable(false);
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 255, 0, 0);
}

TEST_F(Frame, ExponentialFogTakesItsDensityFromTheFogAlpha) {
  AddQuad(0, 0, 0, {1, 0, 0, 1});
  Buffer->SetFogEnable(true);
  TKVRFogEnvironment* fog = Buffer->FogEnvironment();
  fog->SetFogMode(fmExp);
  TKVRColor blue(nullptr);
  // The density is ln 2 / 10, about 0.0693, chosen so that half of the red remains at distance 10.
  // Alpha carries it, so changing the fog colour changes the density too.
  blue.SetColor({0, 0, 1, float(std::log(2.0) / 10)});  // exp(-density * 10) = 0.5
  fog->SetFogColor(&blue);
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 128, 0, 128, 2);
}

TEST_F(Frame, TwoBuffersOfOneSceneShareGLObjects) {
  TKVRSceneBuffer second(nullptr);
  second.Resize(32, 32);
  second.CreateRenderingContext(nullptr, true, 1);
  second.SetCamera(Camera);
  Buffer->Render();
  // Drawn after Buffer, whose context is by then the scene's shared one, so this context joins it
  // rather than becoming the shared one itself.
  second.Render();
  ASSERT_EQ(Scene->Buffers().size(), 2u);
  EXPECT_EQ(Scene->SharedContext(), Buffer->RenderingContext());
  const auto& shared = second.RenderingContext()->SharedContexts();
  EXPECT_NE(std::find(shared.begin(), shared.end(), Buffer->RenderingContext()), shared.end());
  // Freeing the context the others share with must hand the role on: the remaining buffer's
  // context takes over as the scene's shared context.
  Buffer->FreeRenderingContext();
  ASSERT_EQ(Scene->Buffers().size(), 1u) << "a buffer without its context leaves the scene";
  EXPECT_EQ(Scene->SharedContext(), second.RenderingContext());
}

TEST_F(Frame, PickRectangleNarrowsThePreCameraProjection) {
  TKVRContext* c = Buffer->RenderingContext();
  // PrepareViewMatrices works on the GL matrix stacks, so the context must be current around it.
  c->Activate();
  const TVector4i pick{10, 20, 30, 40};  // left, top, right, bottom
  Buffer->PrepareViewMatrices(Buffer->Viewport(), 96, &pick);
  c->Deactivate();
  // Centre (20, 128 - 30 = 98), 20 x 20: scale 128 / 20, offsets (128 - 40) / 20 and (128 - 196) / 20.
  const TMatrix4f& m = Buffer->PreCameraProjection();
  // Stored in GL order, m[column][row]: the scales 128 / 20 = 6.4 stand on the diagonal and the
  // offsets 88 / 20 = 4.4 and -68 / 20 = -3.4 in m[3].
  EXPECT_NEAR(m[0][0], 6.4, 1e-5);
  EXPECT_NEAR(m[1][1], 6.4, 1e-5);
  EXPECT_NEAR(m[3][0], 4.4, 1e-5);
  EXPECT_NEAR(m[3][1], -3.4, 1e-5);
  EXPECT_EQ(Scene->CurrentCamera(), Camera);
  EXPECT_EQ(Buffer->CameraAbsolutePosition().Z, 10);
  EXPECT_NEAR(Buffer->ModelViewMatrix()[3][2], -10, 1e-6);
}

TEST_F(Frame, OpaqueFirstThenBlendedFarthestFirst) {
  // Two half-transparent squares over an opaque one, listed nearest first: drawn farthest first, the
  // nearer blend ends on top. In list order the result would differ.
  auto* nearBlend = AddQuad(0, 0, 2, {0, 0, 0, 1});
  // The alpha has to be given in the diffuse colour, since lighting takes the vertex alpha from
  // there; the alpha of the emission does not reach the blend.
  nearBlend->Diffuse = {0, 0, 0, 0.5f};
  nearBlend->Emission = {0, 0, 1, 0.5f};
  nearBlend->IsBlended = true;
  auto* farBlend = AddQuad(0, 0, 1, {0, 1, 0, 0.5f});
  farBlend->Diffuse = {0, 0, 0, 0.5f};
  farBlend->IsBlended = true;
  auto* opaque = AddQuad(0, 0, 0, {1, 0, 0, 1});
  for (TQuad* q : {nearBlend, farBlend, opaque}) q->Half = 1;
  Buffer->Render();
  // red, then green at half, then blue at half: (0.25, 0.5 * 0.5, 0.5) of full.
  ExpectPixel(PixelAt(64, 64), 64, 64, 128, 2);
}

TEST_F(Frame, ObjectBasedCullingSkipsObjectsOutsideTheFrustum) {
  Scene->SetVisibilityCulling(vcObjectBased);
  auto* inside = AddQuad(0, 0, 0, {1, 0, 0, 1});
  // At distance 10 the view reaches only 0.5 / 2.953 * 10 = 1.7 to each side, so X = 30 is far
  // out. The next square, at z = 20, lies behind the camera at z = 10.
  auto* outside = AddQuad(30, 0, 0, {1, 0, 0, 1});
  auto* behind = AddQuad(0, 0, 20, {1, 0, 0, 1});
  auto* exempt = AddQuad(0, 30, 0, {1, 0, 0, 1});
  exempt->IncludeObjectStyle(osNoVisibilityCulling);
  Buffer->Render();
  EXPECT_EQ(inside->Drawn, 1);
  EXPECT_EQ(outside->Drawn, 0);
  EXPECT_EQ(behind->Drawn, 0);
  EXPECT_EQ(exempt->Drawn, 1);
}

TEST_F(Frame, PickingFollowsTheScreenRay) {
  auto* nearQuad = AddQuad(1, 0.5f, 2, {1, 0, 0, 1});
  auto* farQuad = AddQuad(1, 0.5f, -5, {0, 1, 0, 1});
  // The ray through (1, 0.5, 2) has gone from distance 8 to 15 when it reaches z = -5, where it
  // passes (1.875, 0.94). A half size of 3 makes this square cover that point, so it is hit once
  // the near one is hidden.
  farQuad->Half = 3;
  Buffer->Render();
  const TAffineVector s = Buffer->WorldToScreen(TAffineVector{1, 0.5f, 2});
  const TVector4f ray = Buffer->ScreenRayDirection(TVector4f{s.X, s.Y, 0, 1});
  TVector4f hit;
  EXPECT_EQ(Scene->RayCastIntersect(Buffer->CameraAbsolutePosition(), ray, &hit, nullptr), nearQuad);
  EXPECT_NEAR(hit.X, 1, 1e-3);
  EXPECT_NEAR(hit.Y, 0.5, 1e-3);
  EXPECT_NEAR(hit.Z, 2, 1e-4);
  nearQuad->SetVisible(false);
  EXPECT_EQ(Scene->RayCastIntersect(Buffer->CameraAbsolutePosition(), ray, nullptr, nullptr), farQuad);
  // Beyond both squares: nothing.
  const TVector4f corner = Buffer->ScreenRayDirection(TVector4f{2, 2, 0, 1});
  // At z = -5 this ray is at about X = -2.46, just past the far square's left side at 1 - 3 = -2.
  EXPECT_EQ(Scene->RayCastIntersect(Buffer->CameraAbsolutePosition(), corner, nullptr, nullptr), nullptr);

  // The screen point of a ground point finds that ground point again.
  const TAffineVector ground = Buffer->WorldToScreen(TAffineVector{2, -1, -3});
  TVector4f onGround;
  // The ray is cut with the horizontal plane at height -1, the Y of the ground point. This variant
  // returns its point with W = 0, whereas ScreenRayHitPlane, given the same plane as a point and a
  // normal, returns W = 1.
  ASSERT_TRUE(Buffer->ScreenRayHitPlaneXZ(TVector4f{ground.X, ground.Y, 0, 1}, -1, onGround));
  EXPECT_NEAR(onGround.X, 2, 1e-3);
  EXPECT_NEAR(onGround.Y, -1, 1e-4);
  EXPECT_NEAR(onGround.Z, -3, 1e-3);
  EXPECT_EQ(onGround.W, 0);
  ASSERT_TRUE(Buffer->ScreenRayHitPlane(TVector4f{ground.X, ground.Y, 0, 1}, TVector4f{0, -1, 0, 1},
                                        TVector4f{0, 1, 0, 0}, onGround));
  EXPECT_EQ(onGround.W, 1);
}

TEST_F(Frame, PixelToWorldMeasuresFromTheTopAndFastProjectionKeepsZeroW) {
  Buffer->Render();
  // The window's top-left corner unprojects onto the near plane's top-left corner.
  const TAffineVector p = Buffer->PixelToWorld(0, 0);
  EXPECT_NEAR(p.X, -0.5, 1e-4);
  EXPECT_NEAR(p.Y, 0.5, 1e-4);
  EXPECT_NEAR(p.Z, 10 - kNear, 1e-4);
  // A point in the camera's own plane has clip W = 0: its clip coordinates are used undivided.
  const double f = kNear + 100;
  // The point has X = Y = 1 and eye depth 0, so clipX is 2 * 2.953 = 5.906 and clipZ about -6.08.
  // Undivided, they land at (2.953 + 0.5) * 128 = 442 in X and Y and at depth -2.54, outside the
  // window and the depth range.
  const double clipX = 2 * kNear / 1.0 * 1, clipZ = -2 * f * kNear / (f - kNear);
  const TAffineVector s = Buffer->WorldToScreenFast(TAffineVector{1, 1, 10});
  EXPECT_NEAR(s.X, (clipX * 0.5 + 0.5) * kSize, 1e-3);
  EXPECT_NEAR(s.Y, (clipX * 0.5 + 0.5) * kSize, 1e-3);
  EXPECT_NEAR(s.Z, (clipZ + 1) * 0.5, 1e-4);
}

TEST_F(Frame, NoColorBufferLeavesTheColourAlone) {
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  quad->Half = 1;
  Buffer->Render();
  ExpectPixel(PixelAt(2, 2), 0x20, 0x40, 0x80);
  Buffer->SetContextOptions(Buffer->ContextOptions() | ContextOptionBit(roNoColorBuffer));
  // Background and square both get new colours, so a clear or a draw that still wrote colour would
  // show in the pixels below.
  Buffer->SetBackgroundColor(0x0000FF00u);
  quad->Emission = {0, 0, 1, 1};
  Buffer->Render();
  // The square is still drawn without a colour buffer; what holds its colour back is the write
  // mask that BuildList saw.
  EXPECT_EQ(quad->Drawn, 2);
  EXPECT_FALSE(quad->ColorMaskSeen[0] || quad->ColorMaskSeen[1] || quad->ColorMaskSeen[2] || quad->ColorMaskSeen[3]);
  ExpectPixel(PixelAt(2, 2), 0x20, 0x40, 0x80);  // not cleared
  ExpectPixel(PixelAt(64, 64), 255, 0, 0);        // not drawn over
  // A context made for these options gets no colour bits.
  auto context = TKVRHeadlessGLContext::CreateInstance();
  Buffer->ApplyContextSettings(*context);
  EXPECT_EQ(context->WantedColorBits(), 0);
  EXPECT_EQ(context->WantedDepthBits(), 24);
}

TEST_F(Frame, CameraOutsideASceneRendersNothing) {
  // Once detached, the camera is no longer deleted with the scene's tree, hence the unique_ptr on
  // the next line. Without a scene Render() neither counts a frame nor registers the buffer.
  Camera->MoveTo(nullptr);
  std::unique_ptr<TKVRCamera> owned(Camera);
  Buffer->Render();
  EXPECT_EQ(Buffer->FrameCount(), 0);
  EXPECT_TRUE(Scene->Buffers().empty());
  EXPECT_EQ(Scene->SharedContext(), nullptr);
}

TEST_F(Frame, ResizeKeepsAtLeastOnePixelAndSetsTheGLViewport) {
  Buffer->Resize(0, -5);
  EXPECT_EQ(Buffer->GetViewportWidth(), 1);
  EXPECT_EQ(Buffer->GetViewportHeight(), 1);
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  GLint vp[4] = {};
  // Asked of GL itself, because the buffer's own width and height would read 1 even if glViewport
  // had not followed.
  GL->glGetIntegerv(GL_VIEWPORT, vp);
  c->Deactivate();
  EXPECT_EQ(vp[2], 1);
  EXPECT_EQ(vp[3], 1);
}

TEST_F(Frame, FrameCountingAfterAReset) {
  Buffer->Render();
  Buffer->Render();
  EXPECT_EQ(Buffer->FrameCount(), 2);
  Buffer->ResetPerformanceMonitor();
  Buffer->Render();
  EXPECT_EQ(Buffer->FrameCount(), 1);
  EXPECT_NE(Buffer->FirstFrameTick(), 0);
  EXPECT_GT(Buffer->FramesPerSecond(), 0);
  EXPECT_GE(Buffer->FrameTime(), 0);
}

TEST_F(Frame, NoticesDuringAFrameDoNotReachTheViewer) {
  int changes = 0;
  Buffer->OnChange = [&](TObject*) { ++changes; };
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  Buffer->Render();
  // Adding the square may already have raised notices, so the count restarts just before the frame
  // under test.
  changes = 0;
  Buffer->InitiateRendering = [&](TObject*, TRenderContextInfo&) {
    // Two changes that cancel out: both would raise notices outside a frame, yet the square ends
    // as visible as it was.
    quad->SetVisible(false);
    quad->SetVisible(true);
  };
  Buffer->Render();
  EXPECT_EQ(changes, 0);
  Buffer->InitiateRendering = nullptr;
  quad->SetVisible(false);
  EXPECT_EQ(changes, 1) << "outside a frame the change reaches the viewer through the scene";
}

// ---- Images and textures ---------------------------------------------------------------------------------

// A texture of a blank w x h image without mipmaps.
std::unique_ptr<TKVRTexture> BlankTexture(int w, int h) {
  auto texture = std::make_unique<TKVRTexture>(nullptr);
  // The class name decides which image object the texture creates, so it has to be set before
  // Image() is cast and sized.
  texture->SetImageClassName("TKVRBlankImage");
  auto* blank = dynamic_cast<TKVRBlankImage*>(texture->Image());
  blank->SetWidth(w);
  blank->SetHeight(h);
  // With a mipmapping filter a texture holding just level 0 is incomplete, and GL will not sample
  // it or may refuse it as a render target.
  texture->SetMinFilter(miLinear);
  return texture;
}

// The texels of a 2D texture (the context is current).
std::vector<uint8_t> Texels(TKVRTexture& texture, int& w, int& h) {
  GL->glBindTexture(GL_TEXTURE_2D, texture.GetHandle());
  GL->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  GL->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
  // The callers index texels as (y * w + x) * 4, which requires rows without padding.
  GL->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

TEST_F(Frame, RenderToTextureDrawsTheSceneIntoTheTexture) {
  if (!KVRGLExtensions.EXT_framebuffer_object) GTEST_SKIP() << "no frame buffer objects";
  // Rendered before the square exists, so any red seen in the window at the end could only have
  // leaked there from the texture's frame.
  Buffer->Render();  // the window's frame: background only
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  quad->Half = 0.5f;
  auto texture = BlankTexture(64, 32);
  TKVRFBOHandle fbo;
  Buffer->RenderToTexture(texture.get(), &fbo);
  EXPECT_EQ(Buffer->FrameCount(), 2);
  EXPECT_EQ(Buffer->GetViewportWidth(), kSize) << "the viewport is restored";
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  int w = 0, h = 0;
  const std::vector<uint8_t> texels = Texels(*texture, w, h);
  c->Deactivate();
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 32);
  // The 64 x 32 view spans +-0.5 x +-0.25 at the near plane; the square reaches +-0.148 across.
  auto texel = [&](int x, int y) { return &texels[(static_cast<size_t>(y) * w + x) * 4]; };
  // (32, 16) is the middle of the 64 x 32 image, where the square lies; (2, 2) is near its corner
  // and shows the background.
  EXPECT_EQ(texel(32, 16)[0], 255);
  EXPECT_EQ(texel(32, 16)[2], 0);
  EXPECT_EQ(texel(2, 2)[0], 0x20);
  EXPECT_EQ(texel(2, 2)[2], 0x80);
  // The window's own frame is untouched by it.
  ExpectPixel(PixelAt(64, 64), 0x20, 0x40, 0x80);
}

TEST_F(Frame, CopyToTextureDefinesThenUpdatesTheImage) {
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  quad->Half = 0.5f;
  Buffer->Render();
  auto texture = BlankTexture(16, 16);
  // The region runs from 54 to 74 in both directions, centred on the frame. The square reaches
  // 18.9 pixels from the centre, so the whole region is red.
  Buffer->CopyToTexture(texture.get(), 54, 54, 20, 20, 0, 0);
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  int w = 0, h = 0;
  std::vector<uint8_t> texels = Texels(*texture, w, h);
  c->Deactivate();
  ASSERT_EQ(w, 20) << "a new texture takes the region's size";
  EXPECT_EQ(texels[(10 * 20 + 10) * 4], 255);
  // An existing texture gets the region copied in place: the background corner at (0, 0).
  Buffer->CopyToTexture(texture.get(), 0, 0, 4, 4, 0, 0);
  c->Activate();
  texels = Texels(*texture, w, h);
  c->Deactivate();
  EXPECT_EQ(w, 20);
  EXPECT_EQ(texels[0], 0x20);
  EXPECT_EQ(texels[2], 0x80);
  // Texel (10, 10) lies outside the 4 x 4 block just copied. It would no longer be red if the
  // second copy had redefined the image instead of updating it.
  EXPECT_EQ(texels[(10 * 20 + 10) * 4], 255) << "outside the copied region the image stays";
}

TEST_F(Frame, SnapshotsHoldTheFrame) {
  auto* quad = AddQuad(1, 0.5f, 0, {1, 0, 0, 1});
  (void)quad;
  Buffer->Render();
  const TAffineVector s = Buffer->WorldToScreen(TAffineVector{1, 0.5f, 0});
  const int x = int(s.X), y = int(s.Y);
  std::unique_ptr<TKVRBitmap32> snap = Buffer->CreateSnapShot();
  ASSERT_EQ(snap->Width(), kSize);
  ASSERT_EQ(snap->Height(), kSize);
  // Scan lines of the 32-bit bitmap run bottom-up like GL's rows, so y is used as it is; the
  // QImage needs kSize - 1 - y.
  EXPECT_EQ(snap->ScanLine(y)[x * 4], 255);
  EXPECT_EQ(snap->ScanLine(0)[0], 0x20);
  std::unique_ptr<QImage> image = Buffer->CreateSnapShotBitmap();
  ASSERT_EQ(image->width(), kSize);
  EXPECT_EQ(qRed(image->pixel(x, kSize - 1 - y)), 255) << "rows top-down";
  EXPECT_EQ(qBlue(image->pixel(0, 0)), 0x80);

  // A viewport width that is no multiple of 4: the bitmap's rows are wider than the frame's.
  Buffer->Resize(126, 100);
  Buffer->Render();
  const TAffineVector t = Buffer->WorldToScreen(TAffineVector{1, 0.5f, 0});
  snap = Buffer->CreateSnapShot();
  // The width of 126 is rounded up to 128. Were the frame's 126-pixel rows copied without regard
  // to this, each row would slip by 2 pixels, or 136 by row 68 where the square is, and the next
  // two checks would fail.
  ASSERT_EQ(snap->Width(), 128);
  EXPECT_EQ(snap->ScanLine(int(t.Y))[int(t.X) * 4], 255);
  EXPECT_EQ(snap->ScanLine(int(t.Y))[(int(t.X) + 12) * 4], 0x20);
  image = Buffer->CreateSnapShotBitmap();
  // The QImage keeps the true width, without the padding columns, and its rows are flipped against
  // a height of 100, hence 99 - y.
  ASSERT_EQ(image->width(), 126);
  EXPECT_EQ(qRed(image->pixel(int(t.X), 99 - int(t.Y))), 255);
}

TEST_F(Frame, RenderListThroughAnotherCameraIntoAViewport) {
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  quad->Half = 0.5f;
  Buffer->Render();
  auto* other = Scene->Objects()->AddNewChild<TKVRCamera>();
  other->Position()->SetPoint(0, 0, 20);  // beyond its near plane of 5.9 for 64 pixels
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  // Black differs from the buffer's background, so pixels outside the small viewport show whether
  // the list's drawing stayed within it.
  GL->glClearColor(0, 0, 0, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  TMatrix4f matrix = IdentityMatrix;
  TRenderContextInfo unused{};
  // The viewport is the lower-left quarter of the window, which puts its centre at (32, 32). The
  // matrix goes in as the identity and comes back as the other camera's view, a shift by -20.
  other->RenderListThroughCamera(TRectangle{0, 0, 64, 64}, 96, true, matrix, false, unused, {quad});
  EXPECT_EQ(Scene->CurrentCamera(), Camera) << "the scene's camera is restored";
  GLint vp[4];
  GL->glGetIntegerv(GL_VIEWPORT, vp);
  c->Deactivate();
  EXPECT_EQ(vp[2], kSize) << "and the buffer's viewport";
  EXPECT_NEAR(matrix[3][2], -20, 1e-5) << "the applied view is handed back";
  ExpectPixel(PixelAt(32, 32), 255, 0, 0);
  ExpectPixel(PixelAt(96, 96), 0, 0, 0);
  ExpectPixel(PixelAt(32, 96), 0, 0, 0);
}

// A drawing that raises leaves no frame state behind: the buffer is not left rendering, its context
// is not left current, no frame buffer stays bound, and the matrices and camera of a list rendered
// through another camera are given back.
TEST_F(Frame, AFailingDrawingLeavesNoFrameStateBehind) {
  auto* quad = AddQuad(0, 0, 0, {1, 0, 0, 1});
  quad->Half = 0.5f;
  TKVRContext* c = Buffer->RenderingContext();
  quad->Throw = true;
  // The exception must reach the caller, but only after Render() has cleared its rendering flag
  // and released the context; the frame that follows shows the buffer is usable again.
  EXPECT_THROW(Buffer->Render(), std::runtime_error);
  EXPECT_FALSE(Buffer->Rendering());
  EXPECT_FALSE(c->IsActivated());
  quad->Throw = false;
  Buffer->Render();
  ExpectPixel(PixelAt(64, 64), 255, 0, 0);

  if (KVRGLExtensions.EXT_framebuffer_object) {
    auto texture = BlankTexture(32, 32);
    TKVRFBOHandle fbo;
    quad->Throw = true;
    EXPECT_THROW(Buffer->RenderToTexture(texture.get(), &fbo), std::runtime_error);
    EXPECT_FALSE(Buffer->Rendering());
    EXPECT_FALSE(c->IsActivated());
    EXPECT_EQ(Buffer->GLStates().FrameBufferDepth(), 0) << "the frame buffer is popped";
    EXPECT_EQ(Buffer->GetViewportWidth(), kSize);
    quad->Throw = false;
    // Green instead of red, so that the pixel checked after the next frame cannot be a leftover of
    // the earlier one.
    quad->Emission = {0, 1, 0, 1};
    Buffer->Render();
    ExpectPixel(PixelAt(64, 64), 0, 255, 0);  // the next frame reaches the window
  }

  auto* other = Scene->Objects()->AddNewChild<TKVRCamera>();
  other->Position()->SetPoint(0, 0, 20);
  // Copied by value before the failing call, since the references returned would follow any change
  // to the buffer's matrices.
  const TMatrix4f modelView = Buffer->ModelViewMatrix(), projection = Buffer->ProjectionMatrix();
  c->Activate();
  GLint depths[2] = {};
  // The depths are compared before and after because a push without its pop raises no GL error
  // until the stack overflows, many frames later.
  GL->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depths[0]);
  GL->glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depths[1]);
  TMatrix4f matrix = IdentityMatrix;
  TRenderContextInfo unused{};
  quad->Throw = true;
  EXPECT_THROW(other->RenderListThroughCamera(TRectangle{0, 0, 64, 64}, 96, true, matrix, false, unused, {quad}),
               std::runtime_error);
  GLint after[2] = {}, vp[4] = {}, mode = 0;
  // All GL state is read while the context is still current; the checks come after Deactivate().
  // An unmatched pop would show up as the error fetched last.
  GL->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after[0]);
  GL->glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &after[1]);
  GL->glGetIntegerv(GL_VIEWPORT, vp);
  GL->glGetIntegerv(GL_MATRIX_MODE, &mode);
  const GLenum error = GL->glGetError();
  c->Deactivate();
  EXPECT_EQ(after[0], depths[0]);
  EXPECT_EQ(after[1], depths[1]);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_EQ(vp[2], kSize);
  EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(Scene->CurrentCamera(), Camera);
  // Compared bit for bit: the saved matrices must be put back as they were, and recomputing them
  // could differ in rounding.
  EXPECT_EQ(std::memcmp(&Buffer->ModelViewMatrix(), &modelView, sizeof modelView), 0);
  EXPECT_EQ(std::memcmp(&Buffer->ProjectionMatrix(), &projection, sizeof projection), 0);
}

// ---- Projection styles against hand-computed matrices -------------------------------------------------

class Projection : public Frame {
protected:
  TMatrix4f Project(TKVRCameraStyle style, const TRectangle& vp, int w, int h) {
    Camera->SetCameraStyle(style);
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    GL->glMatrixMode(GL_PROJECTION);
    // ApplyProjection multiplies onto the current matrix, as a pick matrix may already be there,
    // so the identity is loaded to read the projection alone. The mode goes back to modelview,
    // which the drawing code expects.
    GL->glLoadIdentity();
    Camera->ApplyProjection(vp, w, h, 96);
    TMatrix4f m;
    GL->glGetFloatv(GL_PROJECTION_MATRIX, &m[0][0]);
    GL->glMatrixMode(GL_MODELVIEW);
    c->Deactivate();
    return m;
  }
  static void ExpectMatrix(const TMatrix4f& m, const double (&e)[4][4], double tol = 1e-5) {
    // The arrays hold GL's column-major layout, so each row written out in a test is one column of
    // the usual notation and the translation stands in e[3].
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[r][c], e[r][c], tol) << "row " << r << " column " << c;
  }
};

TEST_F(Projection, FiveStylesGiveTheirMatrices) {
  const TRectangle vp{0, 0, 960, 480};
  // The near plane is 50 * 2 * 96 / (25.4 * 960) = 0.394, taken from the longer side of the
  // window, and the default depth of view adds 100 for the far plane.
  const double n = 9600.0 / 24384, f = n + 100;
  {  // left -0.5, right 0.5, bottom -0.25, top 0.25
    const double l = -0.5, r = 0.5, b = -0.25, t = 0.25;
    const double e[4][4] = {{2 * n / (r - l), 0, 0, 0},
                            {0, 2 * n / (t - b), 0, 0},
                            {(r + l) / (r - l), (t + b) / (t - b), -(f + n) / (f - n), -1},
                            {0, 0, -2 * f * n / (f - n), 0}};
    ExpectMatrix(Project(csPerspective, vp, 960, 480), e);
    EXPECT_NEAR(Camera->NearPlane(), n, 1e-6);
    EXPECT_NEAR(Camera->GetFarPlane(), f, 1e-5);
    // The radius is half the diagonal of the view at distance 1: sqrt(0.25 + 0.0625) / 0.394 =
    // 1.42.
    EXPECT_NEAR(Camera->ViewPortRadius(), std::sqrt(r * r + t * t) / n, 1e-4);
  }
  {  // 100 / (960 x 50) per pixel: right 1, top 0.5
    // Each pixel is 1 / 480 wide, so half of the 960 pixels gives 1 and half of the 480 gives 0.5.
    const double l = -1, r = 1, b = -0.5, t = 0.5;
    const double e[4][4] = {{2 / (r - l), 0, 0, 0},
                            {0, 2 / (t - b), 0, 0},
                            {0, 0, -2 / (f - n), 0},
                            {-(r + l) / (r - l), -(t + b) / (t - b), -(f + n) / (f - n), 1}};
    ExpectMatrix(Project(csOrthogonal, vp, 960, 480), e);
  }
  {
    // Pixel coordinates map straight to the clip range: x = 0 goes to -1 and x = 960 to 2 / 960 *
    // 960 - 1 = 1.
    const double e[4][4] = {{2.0 / 960, 0, 0, 0}, {0, 2.0 / 480, 0, 0}, {0, 0, -1, 0}, {-1, -1, 0, 1}};
    ExpectMatrix(Project(csOrtho2D, vp, 960, 480), e);
    EXPECT_EQ(Camera->NearPlane(), -1);
    EXPECT_NEAR(Camera->ViewPortRadius(), std::sqrt(960.0 * 960 + 480 * 480) / 2, 1e-3);
  }
  {
    int calls = 0;
    // The radius arrives holding the default, half the window's diagonal in pixels (536.7), and
    // may be overwritten; the camera keeps the handler's 7. The scaling goes directly onto the
    // current GL matrix.
    Camera->OnCustomPerspective = [&](const TRectangle& v, int w, int h, int dpi, float& radius) {
      ++calls;
      EXPECT_EQ(v.Width, 960);
      EXPECT_EQ(w, 960);
      EXPECT_EQ(h, 480);
      EXPECT_EQ(dpi, 96);
      EXPECT_NEAR(radius, std::sqrt(960.0 * 960 + 480 * 480) / 2, 1e-3);
      radius = 7;
      GL->glScalef(2, 3, 4);
    };
    const double e[4][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}};
    ExpectMatrix(Project(csCustom, vp, 960, 480), e);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Camera->ViewPortRadius(), 7);
  }
  {
    // As the far plane goes to infinity, the two depth terms of the perspective matrix tend to -1
    // and -2n. The small eps is added to them so that points at infinity stay just inside the
    // depth range.
    const double l = -0.5, r = 0.5, b = -0.25, t = 0.25, eps = 0.0001;
    const double e[4][4] = {{2 * n / (r - l), 0, 0, 0},
                            {0, 2 * n / (t - b), 0, 0},
                            {(r + l) / (r - l), (t + b) / (t - b), eps - 1, -1},
                            {0, 0, (eps - 2) * n, 0}};
    ExpectMatrix(Project(csInfinitePerspective, vp, 960, 480), e);
  }
}

TEST_F(Projection, ScaleOffsetViewportAndEmptySizes) {
  const TRectangle vp{0, 0, 960, 480};
  const TMatrix4f plain = Project(csPerspective, vp, 960, 480);
  Camera->SetSceneScaleX(2);
  const TMatrix4f scaled = Project(csPerspective, vp, 960, 480);
  EXPECT_NEAR(scaled[0][0], 2 * plain[0][0], 1e-5) << "left and right halve";
  EXPECT_NEAR(scaled[1][1], plain[1][1], 1e-6);
  Camera->SetSceneScaleX(1);
  // The right half of a 960 x 480 window: left 0 .. right 0.5 (the frustum moves, it does not shrink).
  const TMatrix4f half = Project(csPerspective, TRectangle{480, 0, 480, 480}, 960, 480);
  const double n = 9600.0 / 24384;
  // The frustum is now 0.5 wide instead of 1, which doubles the X scale to 2 * 0.394 / 0.5 =
  // 1.575. Its centre is off the axis, giving (0.5 + 0) / (0.5 - 0) = 1 in the next check.
  EXPECT_NEAR(half[0][0], 2 * n / 0.5, 1e-4);
  EXPECT_NEAR(half[2][0], 1, 1e-5);
  // Nothing for an empty size; the variants store nothing.
  const float nearBefore = Camera->NearPlane();
  const double e[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // With a width of 0 the projection returns before touching GL, so the identity loaded by
  // Project() is what is read back.
  ExpectMatrix(Project(csPerspective, vp, 0, 480), e);
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  GL->glMatrixMode(GL_PROJECTION);
  GL->glLoadIdentity();
  Camera->ApplyProjectionWithDepth(vp, 960, 480, 96, 1000);
  TMatrix4f m;
  GL->glGetFloatv(GL_PROJECTION_MATRIX, &m[0][0]);
  GL->glMatrixMode(GL_MODELVIEW);
  c->Deactivate();
  const double f = n + 1000;
  // The depth given replaces the default 100, so the far plane is at 1000.39 and this term is
  // about -0.788. NearPlane() must still read as before the call.
  EXPECT_NEAR(m[3][2], -2 * f * n / (f - n), 1e-5);
  EXPECT_EQ(Camera->NearPlane(), nearBefore);
}

}  // namespace
