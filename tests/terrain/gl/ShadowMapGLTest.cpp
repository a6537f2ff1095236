// The shadow map on a headless GL context: a floor with a box floating above it, lit from above and
// seen from the side through the light shader, through the frame-buffer path and the copy path;
// the shader-pass hooks; the light matrices of a degenerate view; the trapezoid's square.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRTestSupport.h"
#include "support/KVRViewMatrices.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "tests/terrain/gl/TerrainGLFixtures.h"
#include "world/partition/XViewFrustum.h"

using namespace kvr;

namespace {

constexpr int cSize = 128;

TMatrix4f LookAt(TAffineVector eye, TAffineVector target) {
  return TestLookAlong(eye, {target.X - eye.X, target.Y - eye.Y, target.Z - eye.Z}, {0, 1, 0});
}

// A white floor of 20 x 20 at height 0, and a 2 x 2 x 2 box floating at heights 2 .. 4 over the
// point (0, -4) of the floor.
class TFloor : public TXTerrainPart {
public:
  TFloor() { IncludeObjectStyle(osDirectDraw); }
  void BuildList(TRenderContextInfo&) override {
    GL->glColor3f(1, 1, 1);
    GL->glBegin(GL_QUADS);
    GL->glVertex3f(-10, 0, -10);
    GL->glVertex3f(-10, 0, 10);
    GL->glVertex3f(10, 0, 10);
    GL->glVertex3f(10, 0, -10);
    GL->glEnd();
  }
};

class TBox : public TXSpacePartitionPart {
public:
  TBox() { IncludeObjectStyle(osDirectDraw); }
  void BuildList(TRenderContextInfo&) override {
    GL->glColor3f(1, 1, 1);
    GL->glBegin(GL_QUADS);
    const float x0 = -1, x1 = 1, y0 = 2, y1 = 4, z0 = -5, z1 = -3;
    const float faces[6][4][3] = {{{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
                                  {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
                                  {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
                                  {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},
                                  {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
                                  {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}};
    for (const auto& face : faces)
      for (const auto& v : face) GL->glVertex3f(v[0], v[1], v[2]);
    GL->glEnd();
  }
};

// The shadow lookup as the fixed pipeline's eye-linear generation on unit 3 would give it, and the
// blending rule: shadowed ground takes the shadow colour.
const char* const cShadowVertex = R"(
varying vec4 shadowCoord;
void main() {
  vec4 e = gl_ModelViewMatrix * gl_Vertex;
  vec4 g = vec4(dot(e, gl_EyePlaneS[3]), dot(e, gl_EyePlaneT[3]), dot(e, gl_EyePlaneR[3]), dot(e, gl_EyePlaneQ[3]));
  shadowCoord = gl_TextureMatrix[3] * g;
  gl_FrontColor = gl_Color;
  gl_Position = ftransform();
}
)";
const char* const cShadowFragment = R"(
uniform sampler2DShadow texShadow; uniform int shadowed; uniform vec4 shadowColor;
varying vec4 shadowCoord;
void main() {
  float lit = 1.0;
  if (shadowed == 1) lit = shadow2DProj(texShadow, shadowCoord).r;
  gl_FragColor = vec4(mix(shadowColor.rgb, vec3(1.0), lit), 1.0) * gl_Color;
}
)";

class ShadowMapGL : public ::testing::Test {
protected:
  void SetUp() override {
    Context = test::OpenHeadlessContext(cSize);
    ASSERT_NE(Context, nullptr);
    Caps = KVRGLExtensions;
    ASSERT_TRUE(Caps.ARB_depth_texture && Caps.ARB_shadow && Caps.ARB_multitexture && Caps.ARB_shader_objects);
    Caps.ARB_shadow_ambient = false;
    Map = std::make_unique<TXShadowMap>();
    Map->SetGLCapabilities(&Caps);
    Floor = Map->AddNewChild<TFloor>();
    Box = Map->AddNewChild<TBox>();
    Map->Terrain = Floor;
    Map->SpacePartition = Box;
    Map->SpaceMinHeight = 0;
    Map->SpaceMaxHeight = 4;
    Map->LightPosition = {0, 40, 0, 1};
    Map->LightTarget = {0, 0, 0, 1};
    for (TXShaderType level : {stSM20}) {
      for (TXShaderTarget t : {stHF, stDef, stNon}) {
        TXCustomShader& s = *Map->GetLightShader()->FixedShader(level, t);
        s.SetVertexProgram(cShadowVertex);
        s.SetFragmentProgram(cShadowFragment);
        s.Registers = (1u << srShadowed) | (1u << srShadowColor) | (1u << srTexShadow);
      }
    }
    Map->GetLightShader()->SetShaderLevel(stSM20);
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = cSize;
    Projection = TestPerspective(60, 1, 1, 100);
    ModelView = LookAt({0, 15, 15}, {0, 0, -2});
    Rci.ModelViewMatrix = &ModelView;
  }
  void TearDown() override {
    Map.reset();
    UseNoGLSLProgram();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
  void Frame() {
    test::ClearFrame(States, cSize);
    GL->glLoadMatrixf(&Projection[0][0]);
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadMatrixf(&ModelView[0][0]);
    Map->DoRender(Rci, true, true);
    GL->glFinish();
  }
  // The red value of the pixel a floor point is drawn on.
  int FloorPixel(float x, float z) {
    const float p[4] = {x, 0, z, 1};
    float e[4] = {}, c[4] = {};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) e[j] += p[i] * ModelView[i][j];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) c[j] += e[i] * Projection[i][j];
    const int px = int((c[0] / c[3] * 0.5f + 0.5f) * cSize), py = int((c[1] / c[3] * 0.5f + 0.5f) * cSize);
    uint8_t rgba[4] = {};
    GL->glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return rgba[0];
  }
  void ExpectShadowUnderTheBox() {
    Frame();
    const int lit = FloorPixel(6, 4), shadowed = FloorPixel(0, -3.4f);
    EXPECT_GT(lit, 240);
    // The blending colour (0.33) in the box's shadow.
    EXPECT_NEAR(shadowed, 84, 12);
    EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
  }

  std::unique_ptr<TKVRContext> Context;
  TKVRGLExtensionFlags Caps;
  std::unique_ptr<TXShadowMap> Map;
  TFloor* Floor = nullptr;
  TBox* Box = nullptr;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TMatrix4f Projection, ModelView;
};

TEST_F(ShadowMapGL, TheBoxShadowsTheFloorThroughAFrameBuffer) {
  ASSERT_TRUE(Caps.EXT_framebuffer_object);
  Map->SetShadowed(true);
  ASSERT_TRUE(Map->GetShadowed());
  ExpectShadowUnderTheBox();
  EXPECT_NE(Map->FrameBuffer(), nullptr);
  EXPECT_EQ(Map->DepthTextureWidth(), 1024);
  EXPECT_NE(Map->DepthHandle(), 0u);
  EXPECT_FALSE(Map->ReallocateDepthTextureHandleNeeded());
  EXPECT_EQ(States.ShaderDepth(), 0);
  EXPECT_EQ(States.FrameBufferDepth(), 0);
  // With shadows off nothing darkens.
  Map->SetShadowed(false);
  Frame();
  EXPECT_GT(FloorPixel(0, -3.4f), 240);
  EXPECT_EQ(Map->GetLightShader()->Condition().Shadowed, false);
}

TEST_F(ShadowMapGL, TheCopyPathSizesTheTextureByTheView) {
  Caps.EXT_framebuffer_object = false;
  Map->SetGLCapabilities(&Caps);
  Map->SetShadowed(true);
  ExpectShadowUnderTheBox();
  EXPECT_EQ(Map->FrameBuffer(), nullptr);
  EXPECT_EQ(Map->DepthTextureWidth(), cSize);
  // A 1280 x 720 view: the largest powers of two inside it.
  Rci.ViewPortSizeX = 1280;
  Rci.ViewPortSizeY = 720;
  Frame();
  EXPECT_EQ(Map->DepthTextureWidth(), 1024);
  EXPECT_EQ(Map->DepthTextureHeight(), 512);
}

TEST_F(ShadowMapGL, WithoutTheLightShaderOnlyShadowAmbientGivesTheShadowPass) {
  Map->GetLightShader()->SetShaderLevel(stNone);
  Map->SetShadowed(true);
  Frame();
  EXPECT_GT(FloorPixel(0, -3.4f), 240) << "no shadow pass";
  EXPECT_EQ(Map->DepthHandle(), 0u);
  // The fixed pipeline compares on unit 3 and modulates; a driver without the extension refuses
  // the fail value, so the shadow is black.
  Caps.ARB_shadow_ambient = true;
  Map->SetGLCapabilities(&Caps);
  Map->BlendingShadow = true;
  EXPECT_TRUE(Map->GetBlendingShadow());
  Frame();
  DrainGLErrors();
  EXPECT_GT(FloorPixel(6, 4), 240);
  if (KVRGLExtensions.ARB_shadow_ambient)
    EXPECT_NEAR(FloorPixel(0, -3.4f), 84, 12);
  else
    EXPECT_LT(FloorPixel(0, -3.4f), 40);
}

TEST_F(ShadowMapGL, ShaderPassHooksLeaveSelectorAndUnit3AsTheyWere) {
  Map->SetShadowed(true);
  Frame();
  TXLightShader& shader = *Map->GetLightShader();
  Map->BeginShadowTexture(Rci);
  shader.SetCustomShader(cShaderIDGrass);
  shader.SetShaderTarget(stHF);
  States.PushShader(&shader, Rci, nullptr);
  ASSERT_NE(shader.GetAppliedShader(), nullptr);
  auto unit3 = [] {
    GL->glActiveTextureARB(GL_TEXTURE3_ARB);
    const bool on = GL->glIsEnabled(GL_TEXTURE_2D);
    GL->glActiveTextureARB(GL_TEXTURE0_ARB);
    return on;
  };
  ASSERT_TRUE(unit3());
  const TXShaderPassState held = Map->BeginShaderPass(Rci);
  EXPECT_TRUE(held.ShaderPopped);
  EXPECT_TRUE(held.Unit3Disabled);
  EXPECT_EQ(States.ShaderDepth(), 0);
  EXPECT_FALSE(unit3());
  // Another renderer draws with its own selection meanwhile.
  shader.SetShaderTarget(stNon);
  Map->EndShaderPass(Rci, held);
  EXPECT_EQ(States.ShaderDepth(), 1);
  EXPECT_EQ(shader.ShaderTarget(), stHF);
  EXPECT_EQ(shader.ShaderID(), cShaderIDHF);
  EXPECT_EQ(shader.ShaderLevel(), stSM20);
  EXPECT_EQ(shader.GetAppliedShader(), shader.FixedShader(stSM20, stHF));
  EXPECT_TRUE(unit3());
  States.PopShader(&shader, Rci);
  Map->EndShadowTexture(Rci);
  // Nothing applied and shadows off: nothing to take off.
  Map->SetShadowed(false);
  const TXShaderPassState none = Map->BeginShaderPass(Rci);
  EXPECT_FALSE(none.ShaderPopped || none.Unit3Disabled);
}

TEST_F(ShadowMapGL, ADegenerateViewKeepsFiniteLightMatrices) {
  Map->SetShadowed(true);
  // Looking up into the sky: no footprint at any level.
  ModelView = LookAt({0, 5, 0}, {0, 20, -1});
  Frame();
  for (const TMatrix4f* m : {&Map->LightProjectionMatrix(), &Map->LightModelViewMatrix()})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite((*m)[i][j])) << i << "," << j;
  // A view of no extent.
  Projection = TMatrix4f{};
  Frame();
  for (const TMatrix4f* m : {&Map->LightProjectionMatrix(), &Map->LightModelViewMatrix()})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite((*m)[i][j])) << i << "," << j;
}

}  // namespace
