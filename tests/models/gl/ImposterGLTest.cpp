// Static impostors built through the frame buffer object and drawn in whole frames on a headless
// context: the cells of a cube with six face colours, the cell a view shows, batches against single
// draws, the states a failed build leaves, and the lighting a build records.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "models/KVRImposter.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;
using kvrtest::TPixel;

// Face colours of the cube: +x, -x, +y, -y, +z, -z.
constexpr std::array<std::array<uint8_t, 3>, 6> kFaces = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}}};
enum { kPX, kNX, kPY, kNY, kPZ, kNZ };

// A cube of edge 1 at the origin, each face wound counter-clockwise seen from outside.
void DrawCube(TRenderContextInfo& rci, uint8_t Alpha = 255) {
  rci.GLStates->Disable(capTexture2D);
  rci.GLStates->Disable(capLighting);
  rci.GLStates->Enable(capDepthTest);
  const float h = 0.5f;
  struct TFace {
    int Color;
    float V[4][3];
  };
  const TFace faces[6] = {
      {kPX, {{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}}},
      {kNX, {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}},
      {kPY, {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}},
      {kNY, {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}},
      {kPZ, {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}},
      {kNZ, {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}}},
  };
  GL->glBegin(GL_QUADS);
  for (const TFace& f : faces) {
    GL->glColor4ub(kFaces[f.Color][0], kFaces[f.Color][1], kFaces[f.Color][2], Alpha);
    for (const auto& v : f.V) GL->glVertex3f(v[0], v[1], v[2]);
  }
  GL->glEnd();
}

// Calls a function from inside the frame, where the scene's render context is at hand.
struct TFrameHook {
  std::function<void(TRenderContextInfo&)> Call;
  void Run(TObject*, TRenderContextInfo& rci) {
    if (Call) Call(rci);
  }
};

class ImposterFrame : public kvrtest::SceneFrameTest {
 protected:
  ImposterFrame() : SceneFrameTest(10) {}

  void SetUp() override {
    SceneFrameTest::SetUp();
    Builder = std::make_unique<TKVRStaticImposterBuilder>();
    Builder->Coronas().Clear();
    Builder->Coronas().AddCorona(0, 4);
    Builder->Coronas().AddCorona(60, 4);
    Builder->SetSampleSize(32);
    Builder->SetLighting(siblNoLighting);
    Object = Scene->Objects()->AddNewChild<TKVRDummyCube>();
    BuildPoint = Scene->Objects()->AddNewChild<TKVRRenderPoint>();
    DrawPoint = Scene->Objects()->AddNewChild<TKVRRenderPoint>();
    DrawPoint->RegisterCallback(KVRRenderMethod<TFrameHook, &TFrameHook::Run>(&Hook), TKVRNotifyMethod{});
    Builder->SetRenderPoint(BuildPoint);
    Imposter = Builder->RequestImposterFor(Object);
    Imposter->RadiusCallback = [](TImposter*) { return 1.0f; };
    Imposter->RenderCallback = [](TRenderContextInfo& rci, TImposter*) { DrawCube(rci); };
  }
  void TearDown() override {
    Builder.reset();
    SceneFrameTest::TearDown();
  }

  // The impostor's texture as RGBA bytes, rows from the bottom.
  std::vector<uint8_t> TextureBytes() {
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    std::vector<uint8_t> bytes(size_t(Builder->TextureWidth()) * Builder->TextureHeight() * 4);
    GL->glBindTexture(GL_TEXTURE_2D, Imposter->TextureName());
    GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    c->Deactivate();
    return bytes;
  }

  std::unique_ptr<TKVRStaticImposterBuilder> Builder;
  TKVRDummyCube* Object = nullptr;
  TKVRRenderPoint* BuildPoint = nullptr;
  TKVRRenderPoint* DrawPoint = nullptr;
  TImposter* Imposter = nullptr;
  TFrameHook Hook;
};

// The cells of the cube's samples: horizontal samples at azimuth 0, 90, 180 and 270 degrees look
// from -x, -z, +x and +z; with a view 2 wide the face covers pixels 8 to 23 of the cell and the rest
// is the clear colour. From 60 degrees above, the middle of every cell shows the top face.
void ExpectCubeCells(const std::vector<uint8_t>& tex) {
  auto texel = [&](int x, int y) { return &tex[(size_t(y) * 64 + x) * 4]; };
  const int horizontal[4] = {kNX, kNZ, kPX, kPZ};
  for (int i = 0; i < 4; ++i) {
    const int cx = (i % 2) * 32, cy = (i / 2) * 32;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint8_t* p = texel(cx + x, cy + y);
        const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
        if (inside) {
          ASSERT_EQ(p[0], kFaces[horizontal[i]][0]) << i << " " << x << "," << y;
          ASSERT_EQ(p[1], kFaces[horizontal[i]][1]) << i << " " << x << "," << y;
          ASSERT_EQ(p[2], kFaces[horizontal[i]][2]) << i << " " << x << "," << y;
          ASSERT_EQ(p[3], 255);
        } else {
          ASSERT_EQ(p[3], 0) << i << " " << x << "," << y;
        }
      }
  }
  for (int i = 4; i < 8; ++i) {
    const uint8_t* p = texel((i % 2) * 32 + 16, (i / 2) * 32 + 16);
    EXPECT_EQ(p[0], 0) << i;
    EXPECT_EQ(p[1], 0) << i;
    EXPECT_EQ(p[2], 255) << i;
  }
}

TEST_F(ImposterFrame, EveryCellHoldsTheOrthographicViewOfItsSample) {
  ASSERT_TRUE(Builder->FBOEnable());
  Buffer->Render();
  ASSERT_NE(Imposter->TextureName(), 0u);
  // 8 cells of 32: a texture 64 wide and 128 high, 2 cells per row.
  ASSERT_EQ(Builder->TextureWidth(), 64);
  ASSERT_EQ(Builder->TextureHeight(), 128);
  EXPECT_EQ(Imposter->Size, 1);
  ExpectCubeCells(TextureBytes());
  // The frame around the build is intact: nothing else was drawn into the impostor or the scene.
  EXPECT_TRUE(PixelAt(2, 2).IsBackground());
}

TEST_F(ImposterFrame, SamplesAlphaScaleScalesTheAlphaOfTheCells) {
  struct TCase {
    uint8_t ObjectAlpha;
    float Scale;
    int Alpha;
  };
  // The first cell looks from -x: its middle shows the -x face, its corner the clear colour.
  for (const TCase& c : {TCase{255, 1, 255}, TCase{255, 0.5f, 128}, TCase{64, 2, 128}, TCase{64, 3, 192},
                         TCase{255, 0, 0}, TCase{200, 4, 255}}) {
    SCOPED_TRACE(c.Scale);
    Builder->SetSamplesAlphaScale(c.Scale);  // releases the texture: the next frame builds again
    Imposter->RenderCallback = [&c](TRenderContextInfo& rci, TImposter*) { DrawCube(rci, c.ObjectAlpha); };
    Buffer->Render();
    ASSERT_NE(Imposter->TextureName(), 0u);
    const std::vector<uint8_t> tex = TextureBytes();
    const uint8_t* middle = &tex[(size_t(16) * 64 + 16) * 4];
    EXPECT_NEAR(middle[3], c.Alpha, 1);
    EXPECT_EQ(middle[0], kFaces[kNX][0]);  // the colours stay
    EXPECT_EQ(middle[1], kFaces[kNX][1]);
    EXPECT_EQ(middle[2], kFaces[kNX][2]);
    EXPECT_EQ(tex[3], 0);  // the clear colour's alpha stays 0
  }
  EXPECT_TRUE(PixelAt(2, 2).IsBackground());
}

TEST_F(ImposterFrame, WithoutFrameBufferObjectsThePixelBufferFillsTheCells) {
  Builder->SetFBOEnable(false);
  ASSERT_EQ(Imposter->FBO(), nullptr);
  Buffer->Render();
  EXPECT_EQ(Imposter->TextureName(), 0u);  // neither a frame buffer object nor a pixel buffer
  // A pixel buffer larger than a sample: its centre square goes into the cell.
  TKVRMemoryViewer viewer;
  viewer.SetWidth(64);
  viewer.SetHeight(48);
  Builder->SetPixelBuffer(&viewer);
  Buffer->Render();
  ASSERT_NE(Imposter->TextureName(), 0u);
  ExpectCubeCells(TextureBytes());
  EXPECT_TRUE(PixelAt(2, 2).IsBackground());
  Builder->SetPixelBuffer(nullptr);
}

TEST_F(ImposterFrame, AQuadShowsTheCellOfTheView) {
  struct TCase {
    TVector4f CameraVector;
    int Face;
  };
  const TCase cases[] = {{{0, 0, 10, 0}, kPZ}, {{10, 0, 0, 0}, kPX}, {{-10, 0, 0, 0}, kNX},
                         {{0, 0, -10, 0}, kNZ}, {{0, 10, 1, 0}, kPY}};
  for (const TCase& c : cases) {
    Hook.Call = [&](TRenderContextInfo& rci) { Imposter->RenderOnce(rci, {0, 0, 0, 1}, c.CameraVector, 1); };
    Buffer->Render();
    ExpectPixel(PixelOf({0, 0, 0}), kFaces[c.Face][0], kFaces[c.Face][1], kFaces[c.Face][2]);
    // The cell's clear corner fails the alpha test: the frame shows through.
    EXPECT_TRUE(PixelOf({0.9f, 0.9f, 0}).IsBackground());
  }
}

TEST_F(ImposterFrame, ABatchOfAHundredEqualsAHundredSingleDraws) {
  std::vector<TVector4f> positions;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) positions.push_back({-2.7f + 0.6f * x, -2.7f + 0.6f * y, 0.3f * ((x + y) % 3), 1});
  auto cameraVector = [](TRenderContextInfo& rci, const TVector4f& p) {
    return TVector4f{rci.CameraPosition.X - p.X, rci.CameraPosition.Y - p.Y, rci.CameraPosition.Z - p.Z, 0};
  };
  Hook.Call = [&](TRenderContextInfo& rci) {
    for (const TVector4f& p : positions) Imposter->RenderOnce(rci, p, cameraVector(rci, p), 0.25f);
  };
  Buffer->Render();
  const std::vector<uint8_t> single = FramePixels();
  Hook.Call = [&](TRenderContextInfo& rci) {
    Imposter->BeginBatch(rci, 100);
    for (int i = 0; i < 100; ++i) Imposter->AddQuad(positions[i], cameraVector(rci, positions[i]), i, 0.25f);
    Imposter->DrawBatch(rci, 100);
  };
  Buffer->Render();
  const std::vector<uint8_t> batch = FramePixels();
  int drawn = 0;
  for (size_t i = 0; i < single.size(); i += 4)
    drawn += single[i] != kvrtest::kBackR || single[i + 1] != kvrtest::kBackG || single[i + 2] != kvrtest::kBackB;
  EXPECT_GT(drawn, 500);  // the impostors are there
  EXPECT_TRUE(single == batch);
}

TEST_F(ImposterFrame, AGLErrorInASampleRestoresEverythingAndRaises) {
  Imposter->RenderCallback = [](TRenderContextInfo& rci, TImposter*) {
    DrawCube(rci);
    GL->glEnable(0xFFFF);  // an invalid capability: GL_INVALID_ENUM
  };
  Builder->SetRenderPoint(nullptr);
  bool raised = false;
  int depthBefore = -1, depthAfter = -2;
  GLint viewportBefore[4] = {}, viewportAfter[4] = {};
  TMatrix4f projectionBefore{}, projectionAfter{};
  bool fogAfter = true, lightingAfter = false, lightingBefore = false;
  Hook.Call = [&](TRenderContextInfo& rci) {
    depthBefore = rci.GLStates->FrameBufferDepth();
    GL->glGetIntegerv(GL_VIEWPORT, viewportBefore);
    GL->glGetFloatv(GL_PROJECTION_MATRIX, &projectionBefore[0][0]);
    rci.GLStates->Disable(capFog);
    lightingBefore = rci.GLStates->IsEnabled(capLighting);
    const bool silent = SilenceGLErrors;
    SilenceGLErrors = false;
    try {
      Builder->BuildImposter(rci, Imposter);
    } catch (const EOpenGLError&) {
      raised = true;
    }
    SilenceGLErrors = silent;
    depthAfter = rci.GLStates->FrameBufferDepth();
    GL->glGetIntegerv(GL_VIEWPORT, viewportAfter);
    GL->glGetFloatv(GL_PROJECTION_MATRIX, &projectionAfter[0][0]);
    fogAfter = rci.GLStates->IsEnabled(capFog);
    lightingAfter = rci.GLStates->IsEnabled(capLighting);
  };
  Buffer->Render();
  EXPECT_TRUE(raised);
  EXPECT_EQ(depthAfter, depthBefore);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(viewportAfter[i], viewportBefore[i]);
  EXPECT_TRUE(MatrixEquals(projectionAfter, projectionBefore));
  EXPECT_FALSE(fogAfter);
  EXPECT_EQ(lightingAfter, lightingBefore);
  // Later frames draw into the scene, not into the impostor.
  Hook.Call = nullptr;
  Buffer->Render();
  EXPECT_TRUE(PixelAt(64, 64).IsBackground());
}

TEST_F(ImposterFrame, ABuildRecordsTheLightingThatValidityCompares) {
  Builder->SetLighting(siblStaticLighting);
  auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
  light->Position()->SetPoint(5, 5, 5);
  Buffer->Render();
  ASSERT_NE(Imposter->TextureName(), 0u);
  bool before = false, moved = true, recoloured = true;
  Hook.Call = [&](TRenderContextInfo& rci) { before = Builder->IsTextureValid(rci, Imposter, 0.2f, 4000); };
  Buffer->Render();
  light->Position()->SetPoint(5, 5, 5000);
  Hook.Call = [&](TRenderContextInfo& rci) { moved = Builder->IsTextureValid(rci, Imposter, 0.2f, 4000); };
  Buffer->Render();
  light->Position()->SetPoint(5, 5, 5);
  TKVRColor dim(nullptr);
  dim.SetColor({0.5f, 0.5f, 0.5f, 1});
  light->SetSpecular(&dim);
  Hook.Call = [&](TRenderContextInfo& rci) { recoloured = Builder->IsTextureValid(rci, Imposter, 0.2f, 4000); };
  Buffer->Render();
  EXPECT_TRUE(before);
  EXPECT_FALSE(moved);
  EXPECT_FALSE(recoloured);
}

TEST_F(ImposterFrame, LocalLightingWithALightStraightAboveUsesTheMiddleFactor) {
  TKVRMaterialLibrary library;
  TKVRLibMaterial* material = library.Materials().Add();
  material->Material().FrontProperties().Ambient().SetColor({0, 0, 0, 1});
  material->Material().FrontProperties().Diffuse().SetColor({0, 0, 0, 1});
  Imposter->ImpostoredMaterial = material;
  Builder->SetLighting(siblLocalLighting);
  auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
  light->Position()->SetPoint(0, 10, 0);
  TVector4f diffuse{-1, -1, -1, -1};
  Hook.Call = [&](TRenderContextInfo& rci) {
    rci.GLStates->Enable(capLighting);
    Imposter->BeginRender(rci);
    diffuse = rci.GLStates->GetMaterialDiffuse(GL_FRONT);
    Imposter->EndRender(rci);
  };
  Buffer->Render();
  // Diffuse moves from black towards white by f = 0.25 (no division by the zero horizontal part).
  EXPECT_FLOAT_EQ(diffuse.X, 0.25f);
  EXPECT_FLOAT_EQ(diffuse.Z, 0.25f);
  // A light off to the side: f from the view and the light's horizontal direction.
  light->Position()->SetPoint(0, 10, 10);  // towards the camera: V.Lh = -|Lh|, f = 0
  Buffer->Render();
  EXPECT_FLOAT_EQ(diffuse.X, 0);
  Imposter->ImpostoredMaterial = nullptr;
}

TEST_F(ImposterFrame, ALoadedBitmapReplacesTheBuildAndAChangeRebuilds) {
  int loading = 0, loaded = 0;
  Builder->OnLoadingImposter = [&](TObject*, TKVRBaseSceneObject* object, TKVRLibMaterial*, TImposter* destination) {
    ++loading;
    EXPECT_EQ(object, Object);
    EXPECT_EQ(destination, Imposter);
    auto* bitmap = new TKVRBitmap32;  // freed by the builder
    bitmap->SetWidth(64);
    bitmap->SetHeight(32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = bitmap->ScanLine(y) + 4 * x;
        p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 255;
      }
    return bitmap;
  };
  Builder->OnImposterLoaded = [&](TObject*, TKVRBaseSceneObject*, TKVRLibMaterial*, TImposter*) { ++loaded; };
  Buffer->Render();
  EXPECT_EQ(loading, 1);
  EXPECT_EQ(loaded, 1);
  ASSERT_NE(Imposter->TextureName(), 0u);
  // The bitmap's size is the texture's: 2 cells per row, 1 row.
  EXPECT_EQ(Builder->TextureWidth(), 64);
  EXPECT_EQ(Builder->SamplesPerAxisX(), 2);
  EXPECT_EQ(Builder->SamplesPerAxisY(), 1);
  EXPECT_EQ(TextureBytes()[1], 200);
  Buffer->Render();
  EXPECT_EQ(loading, 1);  // a texture name stays until a change
  // A change of the samples releases every texture: the next frame builds again, by rendering.
  Builder->OnLoadingImposter = nullptr;
  Builder->SetSampleSize(16);
  EXPECT_EQ(Imposter->TextureName(), 0u);
  Buffer->Render();
  EXPECT_EQ(loaded, 2);
  ASSERT_NE(Imposter->TextureName(), 0u);
  EXPECT_EQ(Builder->TextureWidth(), 32);  // 8 cells of 16: 32 x 64
  EXPECT_EQ(Builder->TextureHeight(), 64);
}

}  // namespace
