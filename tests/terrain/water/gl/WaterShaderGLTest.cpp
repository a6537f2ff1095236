// The water shader on a headless context: a camera above the ground looks down at a water quad at
// height 0 over a known background. The GLSL path blends by the depth alpha and takes the fog mode;
// the lit variant of the programs puts the sun on the water's colour; the reflection mirrors what
// is above the water into its texture and clips what is below; the
// fixed-function path (GLSL injected off) draws the diffuse material in two scrolling layers; the
// custom path applies a library shader of the light shader; the blending table; releasing the
// reflection target after an off-screen draw.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "models/XBaseActor.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/SceneFrameTest.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

namespace {

using namespace kvr;
using kvrtest::kBackB;
using kvrtest::kBackG;
using kvrtest::kBackR;
using kvrtest::kFrameSize;

// Draws through a hook inside the frame, where the buffer's render context is at hand.
class TDrawHook : public TKVRBaseSceneObject {
public:
  TDrawHook() { IncludeObjectStyle(osDirectDraw); }
  std::function<void(TRenderContextInfo&)> Draw;
  void BuildList(TRenderContextInfo& rci) override {
    if (Draw) Draw(rci);
  }
};

// A horizontal two-sided square of one colour at height Y over x0 .. x1, z -1 .. 1.
class TFlat : public TKVRBaseSceneObject {
public:
  TFlat(float y, float x0, float x1, TVector4f color) : Y(y), X0(x0), X1(x1), Color(color) {
    IncludeObjectStyle(osDirectDraw);
  }
  void BuildList(TRenderContextInfo& rci) override {
    rci.GLStates->Disable(capCullFace);
    rci.GLStates->Disable(capLighting);
    rci.GLStates->Disable(capTexture2D);
    PassMode = rci.GLStates->PassMode;
    GL->glColor4f(Color.X, Color.Y, Color.Z, 1);
    GL->glBegin(GL_QUADS);
    GL->glVertex3f(X0, Y, -1);
    GL->glVertex3f(X0, Y, 1);
    GL->glVertex3f(X1, Y, 1);
    GL->glVertex3f(X1, Y, -1);
    GL->glEnd();
  }
  float Y, X0, X1;
  TVector4f Color;
  // The state cache's pass mode of the last draw.
  int PassMode = -1;
};

class WaterGL : public kvrtest::SceneFrameTest {
protected:
  WaterGL() : SceneFrameTest(10) {}
  void SetUp() override {
    SceneFrameTest::SetUp();
    if (HasFatalFailure()) return;
    Camera->Position()->SetPoint(0, 10, 0);
    Camera->Direction()->SetVector(0, -1, 0);
    Camera->Up()->SetVector(0, 0, -1);
    Hook = Scene->Objects()->AddNewChild<TDrawHook>();
    Caps = KVRGLExtensions;
    ASSERT_TRUE(Caps.ARB_shader_objects && Caps.ARB_multitexture && Caps.EXT_framebuffer_object);
    Shader().SetGLCapabilities(&Caps);
    Shader().SetReflectionSize(kFrameSize, kFrameSize);
    // One red kind whose colour is its water colour alone: the pixels show the depth alpha.
    TXWaterItem& k = *Manager.Collection().Add();
    k.DeepColor = k.ShallowColor = {1, 0, 0, 1};
    k.WaterAmount = 1;
    k.ReflectionAmount = 0;
    k.MinDepth = 0, k.MaxDepth = 2, k.MinAlpha = 0.2f, k.MaxAlpha = 1;
    Manager.SelectWaterByIndex(0);
  }
  void TearDown() override {
    Manager.Shader().ReleaseReflectionTarget();
    SceneFrameTest::TearDown();
  }
  TXWaterShader& Shader() { return Manager.Shader(); }
  // The water quad x, z in -1 .. 1 at height 0 with every corner at the depth's alpha.
  void DrawWater(TRenderContextInfo& rci, float depth) {
    Manager.BeforeRender(rci);
    DrawQuad(Shader().AlphaByDepth(depth));
    Manager.AfterRender(rci);
  }
  // The quad's two triangles in the shared list, every corner with the alpha.
  void DrawQuad(float alpha) {
    TXWaterTriangleList& list = Manager.TriangleList();
    list.Open(true);
    for (auto [x, z] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, -1}, {-1, 1}, {1, 1}}) list.Add(float(x), 0, float(z), alpha);
    list.Draw();
  }
  // The reflection texture's pixel (x, y from the bottom).
  kvrtest::TPixel ReflectionPixel(int x, int y) {
    std::vector<uint8_t> px(size_t(kFrameSize) * kFrameSize * 4);
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    GL->glBindTexture(GL_TEXTURE_2D, Shader().ReflectionTexture()->Handle());
    GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    c->Deactivate();
    const uint8_t* p = &px[(size_t(y) * kFrameSize + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }

  TKVRGLExtensionFlags Caps;
  TDrawHook* Hook = nullptr;
  TXWaterManager Manager;
};

TEST_F(WaterGL, TheGLSLPathBlendsByTheDepthAlpha) {
  TXWaterShader::TPath path = TXWaterShader::wpNone;
  TXWaterShader::TPath during = TXWaterShader::wpNone;
  Hook->Draw = [&](TRenderContextInfo& rci) {
    Manager.BeforeRender(rci);
    during = Shader().AppliedPath();
    DrawQuad(Shader().AlphaByDepth(1));
    Manager.AfterRender(rci);
    path = Shader().AppliedPath();
  };
  Buffer->Render();
  EXPECT_EQ(during, TXWaterShader::wpGLSL);
  EXPECT_EQ(path, TXWaterShader::wpNone) << "popped again";
  EXPECT_FALSE(Shader().Applied());
  // Alpha 0.6 of red over the background.
  ExpectPixel(PixelAt(kFrameSize / 2, kFrameSize / 2), int(std::lround(0.6 * 255 + 0.4 * kBackR)),
              int(std::lround(0.4 * kBackG)), int(std::lround(0.4 * kBackB)), 3);
  EXPECT_TRUE(PixelAt(1, 1).IsBackground());
}

TEST_F(WaterGL, AKindWithoutMaxDepthDrawsWithAFiniteAlpha) {
  Manager.Collection().GetItem(0)->MaxDepth = 0;
  Manager.Collection().GetItem(0)->MinDepth = 0;
  Manager.SelectWaterByIndex(0);
  Hook->Draw = [&](TRenderContextInfo& rci) { DrawWater(rci, 0.5f); };
  Buffer->Render();
  // At or above MaxDepth the alpha is MaxAlpha: the red is opaque.
  ExpectPixel(PixelAt(kFrameSize / 2, kFrameSize / 2), 255, 0, 0, 3);
}

TEST_F(WaterGL, TheFogModeReachesTheProgram) {
  struct TRow {
    bool Fog;
    TFogMode Mode;
    int Expected;
  };
  for (const TRow& row : {TRow{true, fmExp2, 3}, TRow{true, fmLinear, 1}, TRow{false, fmExp2, 0}}) {
    Buffer->SetFogEnable(row.Fog);
    Buffer->FogEnvironment()->SetFogMode(row.Mode);
    GLint value = -1;
    Hook->Draw = [&](TRenderContextInfo& rci) {
      Manager.BeforeRender(rci);
      TKVRProgramHandle* p = Shader().Program();
      if (p) GL->glGetUniformivARB(p->Handle(), p->GetUniformLocation("fogEnabled"), &value);
      Manager.AfterRender(rci);
    };
    Buffer->Render();
    EXPECT_EQ(value, row.Expected) << row.Fog << " " << int(row.Mode);
  }
}

TEST_F(WaterGL, AClearedFlagLeavesItsUniformAlone) {
  Shader().Time = 2;
  Shader().Speed = 3;
  GLfloat first = -1, second = -1;
  Hook->Draw = [&](TRenderContextInfo& rci) {
    Manager.BeforeRender(rci);
    TKVRProgramHandle* p = Shader().Program();
    GL->glGetUniformfvARB(p->Handle(), p->GetUniformLocation("time"), first == -1 ? &first : &second);
    Manager.AfterRender(rci);
  };
  Buffer->Render();
  EXPECT_FLOAT_EQ(first, 6);
  Shader().Uniforms.SetFlag(wstTime, false);
  Shader().Time = 5;
  Buffer->Render();
  EXPECT_FLOAT_EQ(second, 6);
}

TEST_F(WaterGL, TheReflectionMirrorsWhatIsAboveTheWaterAndClipsWhatIsBelow) {
  // Red above the water on the left, green below it on the right.
  TFlat above(2, -1.5f, -0.5f, {1, 0, 0, 1}), below(-2, 0.5f, 1.5f, {0, 1, 0, 1});
  Shader().AddReflectedObject(&above);
  Shader().AddReflectedObject(&below);
  // Keeps the mirrored world at y <= 0: what stood above the water.
  Shader().ReflectionClip = true;
  Shader().ClipPlane = {0, -1, 0, 0};
  int frame = 0;
  Hook->Draw = [&](TRenderContextInfo& rci) {
    Manager.DrawReflectionForFrame(frame, rci);
    EXPECT_FALSE(rci.GLStates->IsEnabled(capClipPlane0)) << "the clip plane is switched off again";
    EXPECT_TRUE(rci.GLStates->FrontFaceCCW());
    EXPECT_EQ(rci.GLStates->PassMode, 0);
  };
  Buffer->Render();
  ASSERT_NE(Shader().ReflectionTexture()->Handle(), 0u);
  // The left quad's mirror image lies left of the centre, the right one's right of it.
  const kvrtest::TPixel left = ReflectionPixel(kFrameSize / 2 - 28, kFrameSize / 2);
  const kvrtest::TPixel right = ReflectionPixel(kFrameSize / 2 + 40, kFrameSize / 2);
  EXPECT_EQ(left.R, 255);
  EXPECT_EQ(left.G, 0);
  EXPECT_EQ(right.G, 0) << "the geometry below the water is clipped";
  EXPECT_EQ(above.PassMode, 1) << "the reflected objects draw in the reflection's pass mode";
  EXPECT_TRUE(PixelAt(kFrameSize / 2, kFrameSize / 2).IsBackground()) << "nothing drawn into the frame";

  // Without the clip both are mirrored; a repeated frame number draws nothing new.
  Shader().ReflectionClip = false;
  Buffer->Render();
  EXPECT_EQ(ReflectionPixel(kFrameSize / 2 + 40, kFrameSize / 2).G, 0) << "frame 0 was drawn already";
  frame = 1;
  Buffer->Render();
  EXPECT_EQ(ReflectionPixel(kFrameSize / 2 + 40, kFrameSize / 2).G, 255);
}

TEST_F(WaterGL, NoReflectionWithoutFrameBuffersOrInTheCustomPathWithoutItsReflection) {
  TFlat above(2, -3, 3, {1, 0, 0, 1});
  Shader().AddReflectedObject(&above);
  Hook->Draw = [&](TRenderContextInfo& rci) { Shader().DrawReflection(rci); };
  Caps.EXT_framebuffer_object = false;
  Buffer->Render();
  EXPECT_EQ(Shader().ReflectionTexture()->Handle(), 0u);
  Caps.EXT_framebuffer_object = true;
  Shader().CustomEnable = true;
  Buffer->Render();
  EXPECT_EQ(Shader().ReflectionTexture()->Handle(), 0u);
  Shader().CustomReflection = true;
  Buffer->Render();
  EXPECT_NE(Shader().ReflectionTexture()->Handle(), 0u);
}

TEST_F(WaterGL, TheTargetIsReleasedAfterAnOffScreenDrawWithTheFlagSet) {
  Hook->Draw = [&](TRenderContextInfo& rci) { Shader().DrawReflection(rci); };
  Buffer->Render();
  ASSERT_NE(Shader().ReflectionTexture()->Handle(), 0u);
  struct TRow {
    bool Flag;
    TDrawState State;
    bool Released;
  };
  for (const TRow& row : {TRow{true, dsRendering, false}, TRow{false, dsPrinting, false}, TRow{true, dsPrinting, true}}) {
    Shader().ReleaseAfterOffScreen = row.Flag;
    Hook->Draw = [&](TRenderContextInfo& rci) {
      TRenderContextInfo offScreen = rci;
      offScreen.DrawState = row.State;
      DrawWater(offScreen, 1);
    };
    Buffer->Render();
    EXPECT_EQ(Shader().ReflectionTexture()->Handle() == 0, row.Released) << row.Flag << int(row.State);
    EXPECT_EQ(Shader().ReleaseAfterOffScreen, row.Flag && !row.Released);
  }
  // The next reflection makes the target again; the size changes nothing for a non-power of two.
  Shader().SetReflectionSize(500, 512);
  EXPECT_EQ(Shader().ReflectionWidth(), kFrameSize);
  Hook->Draw = [&](TRenderContextInfo& rci) { Shader().DrawReflection(rci); };
  Buffer->Render();
  EXPECT_NE(Shader().ReflectionTexture()->Handle(), 0u);
  Shader().SetReflectionSize(64, 64);
  EXPECT_EQ(Shader().ReflectionTexture()->Handle(), 0u) << "a new size releases the target";
}

TEST_F(WaterGL, TheFixedFunctionPathDrawsTheDiffuseMaterialInTwoScrollingLayers) {
  Caps.ARB_shader_objects = false;
  TKVRBMPGraphic picture;
  picture.SetSize(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = picture.Pixel(x, y);
      p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
    }
  Manager.Collection().MaterialLibrary().AddBitmapMaterial("diffuse", picture);
  Manager.Collection().GetItem(0)->DiffuseMapLibMaterialName = "diffuse";
  Manager.SelectWaterByIndex(0);
  ASSERT_NE(Shader().DiffuseMaterial(), nullptr);
  Shader().Time = 2;
  TMatrix4f unit0{}, unit1{};
  GLint bound0 = 0, bound1 = 0;
  TXWaterShader::TPath path = TXWaterShader::wpNone;
  Hook->Draw = [&](TRenderContextInfo& rci) {
    Manager.BeforeRender(rci);
    path = Shader().AppliedPath();
    GL->glActiveTextureARB(GL_TEXTURE1_ARB);
    GL->glGetFloatv(GL_TEXTURE_MATRIX, &unit1[0][0]);
    GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound1);
    GL->glActiveTextureARB(GL_TEXTURE0_ARB);
    GL->glGetFloatv(GL_TEXTURE_MATRIX, &unit0[0][0]);
    GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound0);
    Manager.AfterRender(rci);
  };
  Buffer->Render();
  EXPECT_EQ(path, TXWaterShader::wpFixed);
  const GLint texture = GLint(Shader().DiffuseMaterial()->Material().Texture().GetHandle());
  EXPECT_NE(texture, 0);
  EXPECT_EQ(bound0, texture);
  EXPECT_EQ(bound1, texture);
  // Scale in S and T, translation by time x the scroll speeds.
  EXPECT_FLOAT_EQ(unit0[0][0], 0.8f);
  EXPECT_FLOAT_EQ(unit0[1][1], 0.8f);
  EXPECT_FLOAT_EQ(unit0[3][0], 0.1f);
  EXPECT_FLOAT_EQ(unit0[3][1], 0.1f);
  EXPECT_FLOAT_EQ(unit1[0][0], 1.6f);
  EXPECT_FLOAT_EQ(unit1[3][0], 0.3f);
  EXPECT_FLOAT_EQ(unit1[3][1], 0.033f);

  // Without a diffuse material nothing is applied.
  Manager.Collection().GetItem(0)->DiffuseMapLibMaterialName = "none";
  Manager.SelectWaterByIndex(0);
  Buffer->Render();
  EXPECT_EQ(path, TXWaterShader::wpNone);
}

TEST_F(WaterGL, TheLitVariantPutsTheSunOnTheWatersColourAndTheBuiltInOneDoesNot) {
  // Opaque red water without reflection seen from above; the sun (light 0) shines straight down
  // or from below the surface, over the light model's ambient.
  struct TRow {
    bool Lit;
    float SunZ;  // the sun's direction in eye space: 1 towards the camera (down on the water)
    float Diffuse, Ambient;
    int Red;
  };
  const TRow rows[] = {{false, 1, 0.5f, 0, 255},   // the built-in stage ignores the sun
                       {false, -1, 0.5f, 0, 255},
                       {true, 1, 0.5f, 0, 128},    // the sun's half on the red
                       {true, -1, 0.5f, 0, 0},     // a sun below the surface adds nothing
                       {true, -1, 0.5f, 0.25f, 64}};
  for (const TRow& row : rows) {
    Shader().SetVertexProgramText(row.Lit ? TXWaterShader::LitVertexProgram() : TXWaterShader::BuiltInVertexProgram());
    Shader().SetFragmentProgramText(row.Lit ? TXWaterShader::LitFragmentProgram()
                                            : TXWaterShader::BuiltInFragmentProgram());
    bool linked = false;
    Hook->Draw = [&](TRenderContextInfo& rci) {
      const GLfloat ambient[4] = {row.Ambient, row.Ambient, row.Ambient, 1};
      const GLfloat diffuse[4] = {row.Diffuse, row.Diffuse, row.Diffuse, 1};
      const GLfloat none[4] = {0, 0, 0, 1};
      const GLfloat position[4] = {0, 0, row.SunZ, 0};
      GL->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
      GL->glLightfv(GL_LIGHT0, GL_AMBIENT, none);
      GL->glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
      GL->glPushMatrix();
      GL->glLoadIdentity();
      GL->glLightfv(GL_LIGHT0, GL_POSITION, position);
      GL->glPopMatrix();
      Manager.BeforeRender(rci);
      linked = Shader().AppliedPath() == TXWaterShader::wpGLSL;
      DrawQuad(1);
      Manager.AfterRender(rci);
    };
    Buffer->Render();
    ASSERT_TRUE(linked) << "the program builds, lit " << row.Lit;
    // The wave normal leans the surface by at most the bump factor's share: a few levels.
    ExpectPixel(PixelAt(kFrameSize / 2, kFrameSize / 2), row.Red, 0, 0, 4);
  }
}

TEST_F(WaterGL, TheCustomPathAppliesALibraryShader) {
  TXLightShader light;
  light.SetGLCapabilities(&Caps);
  TXCustomShader& custom = *light.Library(stSM20)->AddShader();
  custom.SetVertexProgram("void main() { gl_Position = ftransform(); }");
  custom.SetFragmentProgram("uniform vec4 deepColor; void main() { gl_FragColor = deepColor; }");
  light.SetShaderLevel(stSM20);
  Shader().LightShader = &light;
  TXWaterItem& k = *Manager.Collection().GetItem(0);
  k.CustomEnable = true;
  k.CustomShaderID = 0;
  k.CustomUseUniforms = true;
  k.DeepColor = {0, 0, 1, 1};
  Manager.SelectWaterByIndex(0);
  TXWaterShader::TPath path = TXWaterShader::wpNone;
  TXCustomShader* applied = nullptr;
  Hook->Draw = [&](TRenderContextInfo& rci) {
    Manager.BeforeRender(rci);
    path = Shader().AppliedPath();
    applied = light.GetAppliedShader();
    DrawQuad(1);
    Manager.AfterRender(rci);
  };
  Buffer->Render();
  EXPECT_EQ(path, TXWaterShader::wpCustom);
  EXPECT_EQ(applied, &custom);
  EXPECT_EQ(light.GetAppliedShader(), nullptr) << "unapplied with the water";
  // The water uniforms reach the custom program: the deep colour is blue.
  ExpectPixel(PixelAt(kFrameSize / 2, kFrameSize / 2), 0, 0, 255, 2);
}

TEST(WaterBlending, EachModeSetsItsStateAndUnapplyRestoresIt) {
  ASSERT_TRUE(LoadGLLibraries());
  std::unique_ptr<TKVRContext> context(TKVRHeadlessGLContext::CreateInstance());
  context->CreateOffscreen(nullptr, 16, 16, 1);
  ASSERT_TRUE(context->HasPlatformContext());
  context->Activate();
  TKVRStateCache states;
  TRenderContextInfo rci;
  rci.Clear();
  rci.GLStates = &states;
  TXWaterShader shader;
  TKVRGLExtensionFlags caps = KVRGLExtensions;
  shader.SetGLCapabilities(&caps);
  states.Enable(capAlphaTest);
  states.SetAlphaFunc(testLess, 0.25f);
  states.Disable(capBlend);
  states.SetBlendFunc(blendOne, blendZero);
  struct TRow {
    TBlendingMode Mode;
    bool Blend, AlphaTest;
    GLenum Src, Dst;
    GLenum AlphaFunc;
    float AlphaRef;
  };
  const TRow rows[] = {
      {bmOpaque, false, false, GL_ONE, GL_ZERO, GL_LESS, 0.25f},
      {bmTransparency, true, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_LESS, 0.25f},
      {bmAdditive, true, true, GL_SRC_ALPHA, GL_ONE, GL_LESS, 0.25f},
      {bmAlphaTest50, false, true, GL_ONE, GL_ZERO, GL_GEQUAL, 0.5f},
      {bmAlphaTest100, false, true, GL_ONE, GL_ZERO, GL_GEQUAL, 1.0f},
      {bmModulate, true, true, GL_DST_COLOR, GL_ZERO, GL_LESS, 0.25f},
  };
  for (const TRow& row : rows) {
    shader.BlendingMode = row.Mode;
    shader.Apply(rci, nullptr);
    ASSERT_EQ(shader.AppliedPath(), TXWaterShader::wpGLSL);
    GLint src = 0, dst = 0, func = 0;
    GLfloat ref = 0;
    GL->glGetIntegerv(GL_BLEND_SRC, &src);
    GL->glGetIntegerv(GL_BLEND_DST, &dst);
    GL->glGetIntegerv(GL_ALPHA_TEST_FUNC, &func);
    GL->glGetFloatv(GL_ALPHA_TEST_REF, &ref);
    EXPECT_EQ(bool(GL->glIsEnabled(GL_BLEND)), row.Blend) << int(row.Mode);
    EXPECT_EQ(bool(GL->glIsEnabled(GL_ALPHA_TEST)), row.AlphaTest) << int(row.Mode);
    EXPECT_EQ(GLenum(src), row.Src) << int(row.Mode);
    EXPECT_EQ(GLenum(dst), row.Dst) << int(row.Mode);
    EXPECT_EQ(GLenum(func), row.AlphaFunc) << int(row.Mode);
    EXPECT_FLOAT_EQ(ref, row.AlphaRef) << int(row.Mode);
    shader.UnApply(rci);
    EXPECT_FALSE(GL->glIsEnabled(GL_BLEND));
    EXPECT_TRUE(GL->glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(states.AlphaFunc(), testLess);
    EXPECT_EQ(states.BlendSource(), blendOne);
  }
  context->Deactivate();
}

// Ground at depth 0.4 under the water left of x = 0, far below it on the right.
class TStepGround : public TXWaterTerrain {
public:
  TXWaterManager* Manager = nullptr;
  TXWaterManager* WaterManager() override { return Manager; }
  float HeightAt(float x, float) override { return x < 0 ? -0.4f : -5; }
  TXTerrainData* TerrainData() override { return nullptr; }
};

TEST_F(WaterGL, WaterCellsBlendByTheDepthOfTheGroundUnderTheirCorners) {
  TStepGround ground;
  ground.Manager = &Manager;
  // Cells x -1.5 .. -0.5 and 0.5 .. 1.5, z -0.5 .. 0.5, their water (y + offset 0.5) at height 0.
  TXWaterProxy shallow, deep;
  std::vector<TObject*> cells{&shallow, &deep};
  shallow.Position()->SetPoint(-1.5f, -0.5f, -0.5f);
  deep.Position()->SetPoint(0.5f, -0.5f, -0.5f);
  for (TXWaterProxy* c : {&shallow, &deep}) c->Terrain = &ground;
  Hook->Draw = [&](TRenderContextInfo& rci) { Manager.RenderWaterObjects(rci, cells); };
  const int64_t before = ActorRenderStatistics().WaterCells;
  Buffer->Render();
  EXPECT_EQ(ActorRenderStatistics().WaterCells - before, 2);
  ASSERT_TRUE(shallow.RayCastIntersected);
  EXPECT_FLOAT_EQ(shallow.CornerTerrainHeights()[0], -0.4f);
  // Depth 0.4 of the ramp 0 .. 2 gives alpha 0.36; depth 5 is clamped to 2, alpha 1.
  ExpectPixel(PixelOf({-1, 0, 0}), int(std::lround(0.36 * 255 + 0.64 * kBackR)), int(std::lround(0.64 * kBackG)),
              int(std::lround(0.64 * kBackB)), 3);
  ExpectPixel(PixelOf({1, 0, 0}), 255, 0, 0, 3);
  EXPECT_TRUE(PixelOf({0, 0, 0}).IsBackground()) << "nothing between the cells";
}

}  // namespace
