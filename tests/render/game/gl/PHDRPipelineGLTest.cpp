// The post-processing pipeline on the headless driver: the quarter-size images and the picture on the
// screen against values computed from the capture, the multisample capture, the objects a steady
// frame makes, the state every step leaves behind, and the shader library file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/KVRLogCapture.h"
#include "render/game/XPHDR.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// ---- Driver calls counted on their way to the driver ------------------------------------------------

struct TCounts {
  int Textures = 0, FrameBuffers = 0, RenderBuffers = 0, Programs = 0;
  // (attachment, texture) of every texture attachment.
  std::vector<std::pair<GLenum, GLuint>> Attached;
};
TCounts Counts;
TKVRGLDispatch Real;

void APIENTRY CountGenTextures(GLsizei n, GLuint* names) {
  Counts.Textures += n;
  Real.glGenTextures(n, names);
}
void APIENTRY CountGenFramebuffers(GLsizei n, GLuint* names) {
  Counts.FrameBuffers += n;
  Real.glGenFramebuffersEXT(n, names);
}
void APIENTRY CountGenRenderbuffers(GLsizei n, GLuint* names) {
  Counts.RenderBuffers += n;
  Real.glGenRenderbuffersEXT(n, names);
}
GLhandleARB APIENTRY CountCreateProgram() {
  ++Counts.Programs;
  return Real.glCreateProgramObjectARB();
}
void APIENTRY CountAttach(GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint level) {
  Counts.Attached.emplace_back(attachment, texture);
  Real.glFramebufferTexture2DEXT(target, attachment, texTarget, texture, level);
}

// ---- Expected values ---------------------------------------------------------------------------------

// An RGBA image with channels 0 .. 1, row 0 at the bottom.
struct TImage {
  int W = 0, H = 0;
  std::vector<double> P;
  TImage() = default;
  TImage(int w, int h) : W(w), H(h), P(size_t(w) * h * 4, 0) {}
  static TImage FromBytes(const std::vector<uint8_t>& b, int w, int h) {
    TImage r(w, h);
    for (size_t i = 0; i < r.P.size(); ++i) r.P[i] = b[i] / 255.0;
    return r;
  }
  double& At(int x, int y, int c) { return P[(size_t(y) * W + x) * 4 + c]; }
  double At(int x, int y, int c) const { return P[(size_t(y) * W + x) * 4 + c]; }
  // GL_LINEAR with clamping to the edge at texture coordinates (u, v).
  double Linear(double u, double v, int c) const {
    const double x = u * W - 0.5, y = v * H - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto t = [&](int xi, int yi) { return At(std::clamp(xi, 0, W - 1), std::clamp(yi, 0, H - 1), c); };
    return (1 - fy) * ((1 - fx) * t(x0, y0) + fx * t(x0 + 1, y0)) + fy * ((1 - fx) * t(x0, y0 + 1) + fx * t(x0 + 1, y0 + 1));
  }
  // Stored in an 8-bit texture.
  void Quantise() {
    for (double& v : P) v = std::round(std::clamp(v, 0.0, 1.0) * 255) / 255;
  }
};

double SmoothStep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The bright pass with the default band.
std::array<double, 3> BrightPass(std::array<double, 3> c) {
  double k = c[0] * 0.125 + c[2];
  for (double& v : c) v *= 1 - SmoothStep(0, 1, k);
  k = c[0] + c[1] + c[2];
  for (double& v : c) v *= SmoothStep(0.5, 1, k);
  return c;
}

// The quarter-size images of the capture before any blur pass.
void Downsampled(const TImage& scene, int sw, int sh, TImage& blur, TImage& glow) {
  blur = glow = TImage(sw, sh);
  for (int j = 0; j < sh; ++j)
    for (int i = 0; i < sw; ++i) {
      std::array<double, 3> c;
      for (int k = 0; k < 3; ++k) c[k] = scene.Linear((i + 0.5) / sw, (j + 0.5) / sh, k);
      const std::array<double, 3> g = BrightPass(c);
      for (int k = 0; k < 3; ++k) {
        blur.At(i, j, k) = c[k];
        glow.At(i, j, k) = g[k];
      }
      blur.At(i, j, 3) = glow.At(i, j, 3) = 1;
    }
  blur.Quantise();
  glow.Quantise();
}

// One blur pass: the eight samples around each texel at the offset, averaged.
TImage Blurred(const TImage& src, double o) {
  TImage r(src.W, src.H);
  const double d[8][2] = {{o, o}, {o, -o}, {-o, o}, {-o, -o}, {o, 0}, {-o, 0}, {0, o}, {0, -o}};
  for (int j = 0; j < src.H; ++j)
    for (int i = 0; i < src.W; ++i) {
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (const auto& e : d) s += src.Linear((i + 0.5) / src.W + e[0], (j + 0.5) / src.H + e[1], k);
        r.At(i, j, k) = s / 8;
      }
      r.At(i, j, 3) = 1;
    }
  r.Quantise();
  return r;
}

void ExpectImageNear(const TImage& got, const TImage& want, const std::string& what) {
  ASSERT_EQ(got.W, want.W) << what;
  ASSERT_EQ(got.H, want.H) << what;
  int bad = 0;
  for (int y = 0; y < got.H; ++y)
    for (int x = 0; x < got.W; ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(got.At(x, y, c) - want.At(x, y, c)) * 255 > 2.01 && bad++ < 5)
          ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": " << got.At(x, y, c) * 255
                        << " want " << want.At(x, y, c) * 255;
  EXPECT_EQ(bad, 0) << what;
}

// The scene: smooth ramps with a pattern in blue, all channels 0.1 .. 0.6.
TImage SceneImage(int w, int h) {
  TImage s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.At(x, y, 0) = 0.1 + 0.5 * x / w;
      s.At(x, y, 1) = 0.1 + 0.5 * y / h;
      s.At(x, y, 2) = 0.1 + 0.5 * ((x * 7 + y * 3) % 16) / 16.0;
      s.At(x, y, 3) = 1;
    }
  s.Quantise();
  return s;
}

// ---- Fixture -----------------------------------------------------------------------------------------

constexpr int W = 64, H = 48;

class PHDRPipeline : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, W, H, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    Saved = KVRGLExtensions;
    SavedBuild = AdapterSubVersionBuild;
    Real = KVRDriverGLDispatch();
    Table = Real;
    Table.glGenTextures = &CountGenTextures;
    Table.glGenFramebuffersEXT = &CountGenFramebuffers;
    Table.glGenRenderbuffersEXT = &CountGenRenderbuffers;
    Table.glCreateProgramObjectARB = &CountCreateProgram;
    Table.glFramebufferTexture2DEXT = &CountAttach;
    SetGLDispatch(&Table);
    ASSERT_TRUE(TXPHDR::ExtendedSupported()) << "the driver lacks what the pipeline needs";
    Counts = {};
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ModelViewMatrix = &ModelView;
    Rci.Buffer = &Buffer;
    SetViewport(W, H);
    OldDir = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path());
    GL->glGenTextures(1, &SceneTex);
    GL->glBindTexture(GL_TEXTURE_2D, SceneTex);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    Pipeline = std::make_unique<TXPHDR>();
    Pipeline->Enabled = true;
    Pipeline->SetDOF(false);
    Counts = {};
  }
  void TearDown() override {
    Pipeline.reset();
    if (SceneTex) GL->glDeleteTextures(1, &SceneTex);
    std::filesystem::current_path(OldDir);
    SetGPUVendor(gvNotRead);
    AdapterSubVersionBuild = SavedBuild;
    SetGLDispatch(nullptr);
    KVRGLExtensions = Saved;
    if (Context) {
      Context->Deactivate();
      Context->ReleasePlatformContext();
    }
  }

  void SetViewport(int w, int h) {
    Rci.ViewPortSizeX = w;
    Rci.ViewPortSizeY = h;
  }
  // The scene image for the next captures.
  void UseScene(const TImage& scene) {
    Scene = scene;
    std::vector<uint8_t> bytes(scene.P.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::lround(scene.P[i] * 255));
    States.SetTextureBinding(0, GL_TEXTURE_2D, SceneTex);
    GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, scene.W, scene.H, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    States.SetTextureBinding(0, GL_TEXTURE_2D, 0);
  }
  // The scene drawn texel for pixel, the left half at depth zLeft and the right half at zRight
  // (normalised device coordinates).
  void DrawScene(float zLeft = 0, float zRight = 0) {
    GL->glColor4f(1, 1, 1, 1);
    States.SetTextureBinding(0, GL_TEXTURE_2D, SceneTex);
    States.Enable(capTexture2D);
    States.Enable(capDepthTest);
    GL->glBegin(GL_QUADS);
    for (auto [x0, x1, z] : {std::tuple{-1.0f, 0.0f, zLeft}, std::tuple{0.0f, 1.0f, zRight}}) {
      const float u0 = (x0 + 1) / 2, u1 = (x1 + 1) / 2;
      GL->glTexCoord2f(u0, 0);
      GL->glVertex3f(x0, -1, z);
      GL->glTexCoord2f(u1, 0);
      GL->glVertex3f(x1, -1, z);
      GL->glTexCoord2f(u1, 1);
      GL->glVertex3f(x1, 1, z);
      GL->glTexCoord2f(u0, 1);
      GL->glVertex3f(x0, 1, z);
    }
    GL->glEnd();
    States.Disable(capDepthTest);
    States.Disable(capTexture2D);
    States.SetTextureBinding(0, GL_TEXTURE_2D, 0);
  }
  // The screen cleared to a marker colour, then one frame of the four steps around the scene.
  void Frame(const std::function<void()>& draw = {}, const std::function<void()>& beforePasses = {}) {
    GL->glViewport(0, 0, Rci.ViewPortSizeX, Rci.ViewPortSizeY);
    GL->glClearColor(0, 1, 0, 1);
    GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Pipeline->BeginCapture(Rci);
    if (draw)
      draw();
    else
      DrawScene();
    Pipeline->EndCapture(Rci);
    if (beforePasses) beforePasses();
    Pipeline->RenderBlur(Rci);
    Pipeline->RenderToneMap(Rci);
    GL->glFinish();
  }
  TImage Texture(TKVRTextureHandle& t, int w, int h) {
    std::vector<uint8_t> b(size_t(w) * h * 4);
    States.SetTextureBinding(0, GL_TEXTURE_2D, t.Handle());
    GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
    States.SetTextureBinding(0, GL_TEXTURE_2D, 0);
    return TImage::FromBytes(b, w, h);
  }
  std::vector<float> Depth() {
    std::vector<float> d(size_t(W) * H);
    States.SetTextureBinding(0, GL_TEXTURE_2D, Pipeline->DepthTexture().Handle());
    GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, d.data());
    States.SetTextureBinding(0, GL_TEXTURE_2D, 0);
    return d;
  }
  TImage Screen(int w = W, int h = H) {
    std::vector<uint8_t> b(size_t(w) * h * 4);
    GL->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
    return TImage::FromBytes(b, w, h);
  }
  std::string WriteFile(const std::string& name, const std::string& text) { return Dir.Write(name, text).string(); }

  std::unique_ptr<TKVRContext> Context;
  TKVRGLExtensionFlags Saved;
  std::function<int()> SavedBuild;
  TKVRGLDispatch Table;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TMatrix4f ModelView = IdentityMatrix;
  TKVRSceneBuffer Buffer{nullptr};
  kvr::test::TempDir Dir;
  std::filesystem::path OldDir;
  GLuint SceneTex = 0;
  TImage Scene;
  std::unique_ptr<TXPHDR> Pipeline;
};

// With no blur passes the blur image is the GL_LINEAR downsample of the capture (at 64 x 48 the
// average of texels 4i+1 and 4i+2 in each direction) and the glow image its bright pass.
TEST_F(PHDRPipeline, QuarterSizeImagesWithoutPasses) {
  struct TCase {
    int w, h, sw, sh;
  } cases[] = {{64, 48, 16, 12}, {63, 47, 15, 11}};
  for (const TCase& c : cases) {
    SetViewport(c.w, c.h);
    UseScene(SceneImage(c.w, c.h));
    Pipeline->HDRNumPasses = Pipeline->BlurNumPasses = 0;
    Frame();
    ASSERT_EQ(Pipeline->SmallWidth(), c.sw);
    ASSERT_EQ(Pipeline->SmallHeight(), c.sh);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    ExpectImageNear(Texture(Pipeline->SceneTexture(), c.w, c.h), Scene, "capture " + size);
    TImage blur, glow;
    Downsampled(Scene, c.sw, c.sh, blur, glow);
    ExpectImageNear(Texture(Pipeline->BlurTexture(), c.sw, c.sh), blur, "downsample " + size);
    ExpectImageNear(Texture(Pipeline->GlowTexture(), c.sw, c.sh), glow, "bright pass " + size);
  }
  // The 64 x 48 downsample really is the average of texels 4i+1 and 4i+2.
  TImage blur, glow;
  const TImage scene = SceneImage(W, H);
  Downsampled(scene, 16, 12, blur, glow);
  const double mean = (scene.At(5, 9, 0) + scene.At(6, 9, 0) + scene.At(5, 10, 0) + scene.At(6, 10, 0)) / 4;
  EXPECT_NEAR(blur.At(1, 2, 0), mean, 0.5 / 255);
}

// Every blur pass averages the eight neighbours at the offset: the glow image is blurred
// HDRNumPasses times two, the scene copy BlurNumPasses times two.
TEST_F(PHDRPipeline, BlurPasses) {
  UseScene(SceneImage(W, H));
  Pipeline->HDRNumPasses = 1;
  Pipeline->BlurNumPasses = 2;
  // An eighth is two texels across and one and a half up: every sample falls on a texel or halfway.
  Pipeline->GaussShader().Offset = 0.125f;
  Frame();
  TImage blur, glow;
  Downsampled(Scene, 16, 12, blur, glow);
  for (int i = 0; i < 2; ++i) glow = Blurred(glow, 0.125);
  for (int i = 0; i < 4; ++i) blur = Blurred(blur, 0.125);
  ExpectImageNear(Texture(Pipeline->GlowTexture(), 16, 12), glow, "glow");
  ExpectImageNear(Texture(Pipeline->BlurTexture(), 16, 12), blur, "blur");
}

// The picture on the screen against the tone-map formulas, computed from the capture, the two
// quarter-size images, the depth and the colour curve as the pipeline left them.
TEST_F(PHDRPipeline, ToneMapVariantsOnTheScreen) {
  // The colour curve: red rising, green falling, blue a parabola; a material library the test writes.
  TKVRBMPGraphic curveImage;
  curveImage.SetSize(256, 1);
  for (int x = 0; x < 256; ++x) {
    uint8_t* p = curveImage.Pixel(x, 0);
    p[0] = uint8_t(x);
    p[1] = uint8_t(255 - x);
    p[2] = uint8_t(x * x / 255);
    p[3] = 255;
  }
  TMemoryStream bmp;
  curveImage.SaveToStream(bmp);
  WriteFile("curve.bmp", std::string(bmp.View()));
  const std::string lib = WriteFile("curves.material",
                                    "section.begin\n Material.Name = Curve\n Material.Texture.Disabled = False\n"
                                    " Material.Texture.Image = curve.bmp\n Material.Texture.MinFilter = miLinear\n"
                                    " Material.Texture.MagFilter = maLinear\nsection.end\n");
  Pipeline->LoadMaterialLibrary(lib);
  TKVRLibMaterial* curveMaterial = Pipeline->MaterialLibrary().LibMaterialByName("Curve");
  ASSERT_NE(curveMaterial, nullptr);
  TImage curve(256, 1);
  for (int x = 0; x < 256; ++x)
    for (int k = 0; k < 3; ++k) curve.At(x, 0, k) = curveImage.Pixel(x, 0)[k] / 255.0;

  TXPHDRToneMapShader& tone = Pipeline->ToneMapShader();
  tone.Bright = 1.2f;
  tone.Saturate = 0.7f;
  tone.Contrast = 0.9f;
  tone.AvgLumR = 0.4f;
  tone.AvgLumG = 0.5f;
  tone.AvgLumB = 0.3f;
  tone.AfterBlur = 0.2f;
  tone.VignetteInner = 0.2f;
  tone.VignetteOuter = 1.6f;
  tone.VignetteAdjust = 1.1f;
  tone.Fade = 0.75f;
  tone.ColorCurveMaterial = curveMaterial;
  tone.FocalLength = 2;
  tone.FocalDNear = 1;
  tone.FocalDFar = 4;
  UseScene(SceneImage(W, H));
  Pipeline->HDRNumPasses = Pipeline->BlurNumPasses = 1;

  enum { kTone, kCont, kGamma, kDOF };
  for (int variant : {kTone, kCont, kGamma, kDOF}) {
    Pipeline->SetCont(variant == kCont);
    Pipeline->SetGamma(variant == kGamma);
    Pipeline->SetDOF(variant == kDOF);
    // Left half at window depth 0.25, right half at 0.75.
    Frame([&] { DrawScene(-0.5f, 0.5f); });
    const char* names[] = {"Tone", "ToneCont", "ToneGamma", "ToneDOF"};
    ASSERT_STREQ(TXPHDRToneMapShader::VariantNames[tone.SelectedVariant()], names[variant]);
    const TImage scene = Texture(Pipeline->SceneTexture(), W, H);
    const TImage blur = Texture(Pipeline->BlurTexture(), 16, 12);
    const TImage glow = Texture(Pipeline->GlowTexture(), 16, 12);
    const std::vector<float> depth = variant == kDOF ? Depth() : std::vector<float>();
    TImage want(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double u = (x + 0.5) / W, v = (y + 0.5) / H;
        double c0[3], c1[3], c2[3];
        for (int k = 0; k < 3; ++k) {
          c0[k] = scene.At(x, y, k);
          c1[k] = blur.Linear(u, v, k);
          c2[k] = glow.Linear(u, v, k);
        }
        if (variant == kDOF) {
          const double f = 4, d = depth[size_t(y) * W + x];
          const double dist = 2 * f / (f + 1 - (2 * d - 1) * (f - 1));
          if (dist >= 2)
            for (int k = 0; k < 3; ++k) c0[k] += (c1[k] - c0[k]) * std::clamp(std::abs(dist - 2) / 1, 0.0, 1.0);
        }
        for (int k = 0; k < 3; ++k) c0[k] += c1[k] * 0.4;
        const double h = 0.7, yd = h * (h / 0.7 + 1) / (h + 1);
        if (variant == kCont) {
          for (int k = 0; k < 3; ++k) c0[k] *= yd / 1.1 + c2[k];
          double col[3], lum = 0;
          const double weights[3] = {0.2125, 0.7154, 0.0721}, avg[3] = {0.4, 0.5, 0.3};
          for (int k = 0; k < 3; ++k) {
            col[k] = c0[k] * 1.2;
            lum += col[k] * weights[k];
          }
          const double r = std::hypot(2 * u - 1, 2 * v - 1);
          for (int k = 0; k < 3; ++k) {
            c0[k] = avg[k] + ((lum + (col[k] - lum) * 0.7) - avg[k]) * 0.9;
            c0[k] += (c1[k] - c0[k]) * 0.2;
            c0[k] *= 1.1 - SmoothStep(0.2, 1.6, r);
          }
        } else {
          for (int k = 0; k < 3; ++k) c0[k] *= yd + c2[k];
        }
        if (variant == kGamma)
          for (int k = 0; k < 3; ++k) c0[k] += (curve.Linear(c0[k], 0, k) - c0[k]) * 0.75;
        for (int k = 0; k < 3; ++k) want.At(x, y, k) = std::clamp(c0[k], 0.0, 1.0);
      }
    ExpectImageNear(Screen(), want, names[variant]);
  }
}

// On NVIDIA's driver below 131091 an anti-aliased buffer captures through the multisample buffers:
// the edge of a diagonal comes out mixed. From 131091 on, or on another driver, it does not.
TEST_F(PHDRPipeline, MultisampleCapture) {
  Buffer.SetDirectAntiAliasing(aa4x);
  auto triangle = [&] {
    GL->glClearColor(0, 0, 0, 1);
    GL->glClear(GL_COLOR_BUFFER_BIT);
    GL->glColor4f(1, 1, 1, 1);
    GL->glBegin(GL_TRIANGLES);
    GL->glVertex2f(-1, -1);
    GL->glVertex2f(1, -1);
    GL->glVertex2f(1, 1);
    GL->glEnd();
  };
  struct TCase {
    TKVRGPUVendor vendor;
    int build;
    bool mixed;
  } cases[] = {{gvNVidia, 131090, true}, {gvNVidia, 131091, false}, {gvATI, 131090, false}};
  for (const TCase& c : cases) {
    SetGPUVendor(c.vendor);
    AdapterSubVersionBuild = [b = c.build] { return b; };
    Pipeline = std::make_unique<TXPHDR>();
    Pipeline->Enabled = true;
    Pipeline->SetDOF(false);
    Frame(triangle);
    const TImage capture = Texture(Pipeline->SceneTexture(), W, H);
    int mixed = 0, white = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double r = capture.At(x, y, 0);
        mixed += r > 0.05 && r < 0.95;
        white += r >= 0.95;
      }
    EXPECT_GT(white, W * H / 3) << c.build;
    EXPECT_EQ(mixed > W / 2, c.mixed) << c.build << " mixed " << mixed;
    EXPECT_EQ(Pipeline->MultisampleBuffer().Handle() != 0, c.mixed) << c.build;
    EXPECT_GT(Pipeline->MaxSamples(), 1);
  }
}

// A steady frame makes no GL object; switching depth of field off detaches the depth texture and on
// again re-attaches the same one; a new viewport size rebuilds only the full-size resources.
TEST_F(PHDRPipeline, ResourcesAreMadeOnlyWhenNeeded) {
  UseScene(SceneImage(W, H));
  Pipeline->SetDOF(true);
  Frame();
  EXPECT_GT(Counts.Textures, 0);
  EXPECT_GT(Counts.Programs, 0);
  const GLuint depth = Pipeline->DepthTexture().Handle();
  ASSERT_NE(depth, 0u);
  EXPECT_TRUE(Pipeline->DepthAttached());
  Counts = {};
  Frame();
  Frame();
  EXPECT_EQ(Counts.Textures, 0);
  EXPECT_EQ(Counts.FrameBuffers, 0);
  EXPECT_EQ(Counts.RenderBuffers, 0);
  EXPECT_EQ(Counts.Programs, 0);
  EXPECT_TRUE(Counts.Attached.empty());

  Pipeline->SetDOF(false);
  Frame();
  EXPECT_FALSE(Pipeline->DepthAttached());
  EXPECT_EQ(Pipeline->DepthTexture().Handle(), depth);
  ASSERT_EQ(Counts.Attached.size(), 1u);
  EXPECT_EQ(Counts.Attached[0], std::pair(GLenum(GL_DEPTH_ATTACHMENT_EXT), 0u));
  Counts = {};
  Pipeline->SetDOF(true);
  Frame();
  ASSERT_EQ(Counts.Attached.size(), 1u);
  EXPECT_EQ(Counts.Attached[0], std::pair(GLenum(GL_DEPTH_ATTACHMENT_EXT), depth));
  EXPECT_EQ(Counts.Textures, 0);

  // 66 x 50 keeps the small size 16 x 12: the scene and depth textures are made again, the three
  // small ones stay.
  const GLuint small[3] = {Pipeline->PingTexture().Handle(), Pipeline->BlurTexture().Handle(),
                           Pipeline->GlowTexture().Handle()};
  Counts = {};
  SetViewport(66, 50);
  Frame();
  EXPECT_EQ(Counts.Textures, 2);
  EXPECT_EQ(Counts.FrameBuffers, 1);
  EXPECT_EQ(Pipeline->PingTexture().Handle(), small[0]);
  EXPECT_EQ(Pipeline->BlurTexture().Handle(), small[1]);
  EXPECT_EQ(Pipeline->GlowTexture().Handle(), small[2]);

  // Freed, everything is made again at the next frame.
  Pipeline->FreeResources();
  EXPECT_EQ(Pipeline->SceneTexture().Handle(), 0u);
  Counts = {};
  Frame();
  EXPECT_EQ(Counts.Textures, 5);
  EXPECT_NE(Pipeline->SceneTexture().Handle(), 0u);
}

// What the caller can see of the GL state, the state cache's stacks included.
struct TStateSnapshot {
  std::vector<float> Floats;
  std::vector<int> Ints;
  bool operator==(const TStateSnapshot&) const = default;
};

TStateSnapshot Snapshot(TKVRStateCache& states) {
  TStateSnapshot s;
  auto floats = [&](GLenum e, int n) {
    std::vector<float> v(16, -7);
    GL->glGetFloatv(e, v.data());
    s.Floats.insert(s.Floats.end(), v.begin(), v.begin() + n);
  };
  auto ints = [&](GLenum e) {
    GLint v = -7;
    GL->glGetIntegerv(e, &v);
    s.Ints.push_back(v);
  };
  floats(GL_MODELVIEW_MATRIX, 16);
  floats(GL_PROJECTION_MATRIX, 16);
  floats(GL_CURRENT_COLOR, 4);
  for (GLenum e : {GL_VIEWPORT, GL_MODELVIEW_STACK_DEPTH, GL_PROJECTION_STACK_DEPTH, GL_MATRIX_MODE,
                   GL_ACTIVE_TEXTURE, GL_CURRENT_PROGRAM, GL_FRAMEBUFFER_BINDING_EXT, GL_BLEND_SRC, GL_BLEND_DST})
    ints(e);
  GLint viewport[4];
  GL->glGetIntegerv(GL_VIEWPORT, viewport);
  s.Ints.insert(s.Ints.end(), viewport, viewport + 4);
  for (GLenum e : {GL_BLEND, GL_DEPTH_TEST, GL_LIGHTING}) s.Ints.push_back(GL->glIsEnabled(e));
  for (int unit = 0; unit < 5; ++unit) {
    GL->glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    ints(GL_TEXTURE_BINDING_2D);
    s.Ints.push_back(GL->glIsEnabled(GL_TEXTURE_2D));
    s.Ints.push_back(int(states.TextureBinding(unit)));
  }
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  s.Ints.push_back(int(states.States()));
  s.Ints.push_back(states.FrameBufferDepth());
  s.Ints.push_back(states.ShaderDepth());
  return s;
}

// Every step leaves matrices, viewport, colour, states, texture units 0 to 4 and the cache's stacks as
// it found them, also when a shader build raises out of it (once: the failed program stays until the
// shaders are reloaded), and the next frame reaches the screen.
TEST_F(PHDRPipeline, StateIsRestoredAlsoWhenAShaderFails) {
  UseScene(SceneImage(W, H));
  Pipeline->LoadMaterialLibrary(WriteFile("curves.material", "section.begin\n Material.Name = Curve\nsection.end\n"));
  Pipeline->ToneMapShader().ColorCurveMaterial = Pipeline->MaterialLibrary().LibMaterialByName("Curve");
  Pipeline->SetDOF(true);
  Pipeline->SetGamma(true);
  // The caller's state: moved matrices, a colour, blending and lighting on, a texture on unit 0.
  GL->glMatrixMode(GL_PROJECTION);
  GL->glScalef(0.5f, 0.25f, 1);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glTranslatef(0.1f, 0.2f, 0.3f);
  GL->glViewport(0, 0, W, H);
  States.Enable(capBlend);
  States.Enable(capLighting);
  States.SetTextureBinding(0, GL_TEXTURE_2D, SceneTex);
  GL->glColor4f(0.3f, 0.6f, 0.9f, 1);
  auto steps = [&] {
    Pipeline->BeginCapture(Rci);
    Pipeline->EndCapture(Rci);
    Pipeline->RenderBlur(Rci);
    Pipeline->RenderToneMap(Rci);
  };
  const TStateSnapshot before = Snapshot(States);
  steps();
  EXPECT_TRUE(Snapshot(States) == before) << "a frame";
  steps();
  EXPECT_TRUE(Snapshot(States) == before) << "a steady frame";

  WriteFile("broken.fp", "void main() { gl_FragColor = oops; }\n");
  for (const char* key : {"ToneFP", "FilterFP", "GaussVP"}) {
    Pipeline->LoadShaderFiles(WriteFile("shaders.txt", std::string("section.begin\n ") + key + " = broken.fp\nsection.end\n"));
    EXPECT_THROW(steps(), EKVRShader) << key;
    EXPECT_TRUE(Snapshot(States) == before) << key;
    EXPECT_NO_THROW(steps()) << key;
    EXPECT_TRUE(Snapshot(States) == before) << key;
  }
}

// A shader library file names the shader sources by key, inside the game's folders: a "ToneFP" that
// outputs one colour shows it, an edited one shows after ReloadShaders, and names outside the folders
// are refused with a log line, leaving the built-in text.
TEST_F(PHDRPipeline, ShaderLibraryFile) {
  UseScene(SceneImage(W, H));
  auto solid = [&](float r, float g, float b) {
    WriteFile("shaders/tone.fp", "void main() { gl_FragColor = vec4(" + std::to_string(r) + ", " + std::to_string(g) +
                                     ", " + std::to_string(b) + ", 1.0); }\n");
  };
  auto expectScreen = [&](int r, int g, int b, const char* what) {
    const TImage s = Screen();
    for (auto [x, y] : {std::pair{0, 0}, {31, 20}, {63, 47}}) {
      EXPECT_NEAR(s.At(x, y, 0) * 255, r, 1) << what;
      EXPECT_NEAR(s.At(x, y, 1) * 255, g, 1) << what;
      EXPECT_NEAR(s.At(x, y, 2) * 255, b, 1) << what;
    }
  };
  solid(0.2f, 0.4f, 0.6f);
  kvrtest::TLogCapture log;
  Pipeline->LoadShaderFiles(WriteFile("shaders.txt",
                                      "section.begin\n ToneFP = shaders/tone.fp\n FilterFP = " + Dir.Path().string() +
                                          "/shaders/tone.fp\n GaussFP = ../shaders/tone.fp\n"
                                          " ToneVP = shaders/missing.vp\nsection.end\n"));
  EXPECT_EQ(Pipeline->ToneMapShader().FPFileNames[0], "shaders/tone.fp");
  EXPECT_EQ(Pipeline->FilterShader().FileFP, "");
  EXPECT_EQ(Pipeline->GaussShader().FPFileName, "");
  EXPECT_EQ(Pipeline->FilterShader().GetFPProgram(), TXPHDRFilterShader::BuiltInFP);
  EXPECT_EQ(Pipeline->ToneMapShader().GetVPProgram(0), TXPHDRToneMapShader::BuiltInVP(0));
  int refused = 0;
  for (const std::string& l : log.Lines()) refused += l.find("ConfineFileName: refused") != std::string::npos;
  EXPECT_EQ(refused, 2);
  Frame();
  expectScreen(51, 102, 153, "loaded");
  solid(0.8f, 0.6f, 0.4f);
  Frame();
  expectScreen(51, 102, 153, "built before the edit");
  Pipeline->ReloadShaders();
  Frame();
  expectScreen(204, 153, 102, "reloaded");

  // A broken text raises once; the next frame reaches the screen, drawn without the program: the
  // scene, the blurred scene and the glow multiplied, and the glow of this scene is black.
  WriteFile("shaders/tone.fp", "void main() { gl_FragColor = oops; }\n");
  Pipeline->ReloadShaders();
  EXPECT_THROW(Frame(), EKVRShader);
  EXPECT_EQ(States.FrameBufferDepth(), 0);
  EXPECT_NO_THROW(Frame());
  UseScene([] {
    TImage white(W, H);
    std::fill(white.P.begin(), white.P.end(), 1.0);
    return white;
  }());
  Frame();
  expectScreen(0, 0, 0, "fixed function");
  // A document without sections changes nothing.
  Pipeline->LoadShaderFiles(WriteFile("empty.txt", ""));
  EXPECT_EQ(Pipeline->ToneMapShader().FPFileNames[0], "shaders/tone.fp");
}

// The passes run exactly for a frame this frame's capture captured: switching Enabled between the
// capture and the passes changes nothing of that frame.
TEST_F(PHDRPipeline, EnabledChangedBetweenCaptureAndPasses) {
  UseScene(SceneImage(W, H));
  Frame();
  const TImage shown = Screen();
  Frame({}, [&] { Pipeline->Enabled = false; });
  ExpectImageNear(Screen(), shown, "captured, then switched off");

  // Not captured: the scene went straight to the screen, and switching on before the passes does not
  // cover it with a stale capture.
  Pipeline->Enabled = false;
  Frame({}, [&] { Pipeline->Enabled = true; });
  ExpectImageNear(Screen(), Scene, "drawn directly, then switched on");
  // EndCapture without a capture does nothing.
  Pipeline->EndCapture(Rci);
  EXPECT_EQ(States.FrameBufferDepth(), 0);
}

}  // namespace
