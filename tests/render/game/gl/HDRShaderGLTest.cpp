// The blur and bright-pass shaders built and drawn on the headless driver, checked pixel by pixel.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/game/KVRHDRShaders.h"
#include "render/materials/gl/TextureFixture.h"

namespace {

using namespace kvr;
using TPixel = std::array<int, 3>;

constexpr int N = 16;  // the offscreen surface and the source image are N x N

class HDRShaderGL : public kvr::test::TextureOnDriver {
protected:
  void TearDown() override {
    if (!UnitTextures.empty()) GL->glDeleteTextures(GLsizei(UnitTextures.size()), UnitTextures.data());
    kvr::test::TextureOnDriver::TearDown();
  }
  // An N x N source (RGB bytes per texel) with nearest filtering, bound on unit 0 and enabled for
  // fixed-function drawing.
  void Upload(const std::vector<uint8_t>& rgb) {
    UnitTexture(0, rgb);
    GL->glEnable(GL_TEXTURE_2D);
  }
  void UploadUniform(uint8_t r, uint8_t g, uint8_t b) { Upload({r, g, b}); }
  // One full-surface quad, texture coordinates 0..1, with the shader applied.
  void Draw(TKVRShader& shader) {
    GL->glViewport(0, 0, N, N);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadIdentity();
    GL->glDisable(GL_DEPTH_TEST);
    GL->glClearColor(0.2f, 0.4f, 0.6f, 1);
    GL->glClear(GL_COLOR_BUFFER_BIT);
    shader.Apply(Rci, nullptr);
    GL->glBegin(GL_QUADS);
    GL->glTexCoord2f(0, 0);
    GL->glVertex2f(-1, -1);
    GL->glTexCoord2f(1, 0);
    GL->glVertex2f(1, -1);
    GL->glTexCoord2f(1, 1);
    GL->glVertex2f(1, 1);
    GL->glTexCoord2f(0, 1);
    GL->glVertex2f(-1, 1);
    GL->glEnd();
    EXPECT_FALSE(shader.UnApply(Rci));
    GL->glFinish();
  }
  TPixel Pixel(int x, int y) {
    uint8_t p[4] = {};
    GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }
  static void ExpectNear(const TPixel& got, const TPixel& want, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1) << what << " channel " << i;
  }
  // An N x N texture of one colour or of the given texels (or W x H of them) with nearest filtering on a unit.
  void UnitTexture(int unit, const std::vector<uint8_t>& rgb, int w = N, int h = N) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
      const size_t k = rgb.size() == 3 ? 0 : size_t(i) * 3;
      rgba.insert(rgba.end(), {rgb[k], rgb[k + 1], rgb[k + 2], 255});
    }
    GLuint t = 0;
    GL->glGenTextures(1, &t);
    UnitTextures.push_back(t);
    GL->glActiveTextureARB(GL_TEXTURE0 + unit);
    GL->glBindTexture(GL_TEXTURE_2D, t);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    GL->glActiveTextureARB(GL_TEXTURE0);
  }
  float UniformNow(TKVRProgramHandle* p, const char* name, int component = 0) {
    using TGetUniformfv = void(APIENTRYP)(GLhandleARB, GLint, GLfloat*);
    TGetUniformfv get = nullptr;
    kvr::test::Resolve(get, "glGetUniformfvARB");
    GLfloat v[4] = {-1, -1, -1, -1};
    get(p->Handle(), p->GetUniformLocation(name), v);
    return v[component];
  }
  std::vector<GLuint> UnitTextures;
};

// One texel of red 200 at (5, 5) on black: each of its eight neighbours sees it once in eight
// samples (25), the texel itself is not sampled (0), and two texels away nothing reaches.
TEST_F(HDRShaderGL, BlurAveragesTheEightNeighboursWithoutTheCentre) {
  std::vector<uint8_t> rgb(N * N * 3, 0);
  rgb[(5 * N + 5) * 3] = 200;
  Upload(rgb);
  TXPHDRGaussShader blur;
  EXPECT_EQ(blur.ShaderStyle, ssReplaceMaterial);
  blur.Offset = 1.0f / N;
  Draw(blur);
  ASSERT_NE(blur.KVRProgram(), nullptr);
  for (auto [x, y] : {std::pair{4, 4}, {6, 4}, {4, 6}, {6, 6}, {5, 4}, {5, 6}, {4, 5}, {6, 5}})
    ExpectNear(Pixel(x, y), {25, 0, 0}, "neighbour " + std::to_string(x) + "," + std::to_string(y));
  for (auto [x, y] : {std::pair{5, 5}, {7, 5}, {5, 3}, {7, 7}})
    ExpectNear(Pixel(x, y), {0, 0, 0}, "not reached " + std::to_string(x) + "," + std::to_string(y));

  // Offset 0 puts all eight samples on the pixel itself: the source comes back unchanged.
  blur.Offset = 0;
  Draw(blur);
  ExpectNear(Pixel(5, 5), {200, 0, 0}, "offset 0 centre");
  ExpectNear(Pixel(6, 6), {0, 0, 0}, "offset 0 neighbour");
}

// The band of the defaults and of changed limits, on one uniform colour at a time; expected values
// worked out from the byte inputs (128 is 0.50196).
TEST_F(HDRShaderGL, BrightPassKeepsTheBand) {
  struct TCase {
    const char* what;
    TPixel in;
    TVector4f filterColor;
    float smoothStart, smoothEnd;
    TPixel want;
  };
  const TCase cases[] = {
      // c = 1.125 is above FilterEnd: removed entirely.
      {"white", {255, 255, 255}, {0.125f, 0, 1, 1}, 0.5f, 1, {0, 0, 0}},
      // c = 0.0627 keeps 98.87 %, the sum 0.9926 keeps 99.93 %: 128 * 0.98803 = 126.5.
      {"dim yellow", {128, 128, 0}, {0.125f, 0, 1, 1}, 0.5f, 1, {126, 126, 0}},
      // Sum 0.2 is below SmoothStart: black.
      {"dark", {17, 17, 17}, {0.125f, 0, 1, 1}, 0.5f, 1, {0, 0, 0}},
      // No filter colour keeps all; sum 1.506 in the band 0..3 is just past half: 128 * 0.5031 = 64.4.
      {"changed band", {128, 128, 128}, {0, 0, 0, 0}, 0, 3, {64, 64, 64}},
  };
  TXPHDRFilterShader filter;
  EXPECT_EQ(filter.ShaderStyle, ssReplaceMaterial);
  for (const TCase& c : cases) {
    UploadUniform(uint8_t(c.in[0]), uint8_t(c.in[1]), uint8_t(c.in[2]));
    filter.FilterColor = c.filterColor;
    filter.SmoothStart = c.smoothStart;
    filter.SmoothEnd = c.smoothEnd;
    Draw(filter);
    ExpectNear(Pixel(8, 8), c.want, c.what);
  }
}

// Loaded texts replace the built-in ones for programs built afterwards; a missing file leaves the
// built-in text; a broken text raises once and keeps its failed program, so the next apply draws
// without raising again, and only after the program is freed does a repaired text build.
TEST_F(HDRShaderGL, LoadedTextsAndBuildFailures) {
  const auto dir = std::filesystem::temp_directory_path() / ("kvr_hdrshaders_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) {
    std::ofstream((dir / name).string()) << text;
    return (dir / name).string();
  };
  UploadUniform(100, 100, 100);
  TXPHDRGaussShader blur;
  blur.VPFileName = (dir / "missing.vp").string();
  blur.FPFileName = write("green.fp", "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
  blur.LoadTexts();
  EXPECT_EQ(blur.VPProgram(), TXPHDRGaussShader::BuiltInVP);
  EXPECT_EQ(blur.FPProgram().substr(0, 11), "void main()");
  Draw(blur);
  ExpectNear(Pixel(3, 3), {0, 255, 0}, "loaded fragment text");

  TXPHDRFilterShader filter;
  filter.FileFP = write("broken.fp", "void main() { gl_FragColor = oops; }\n");
  filter.LoadTexts();
  EXPECT_THROW(filter.Apply(Rci, nullptr), EKVRShader);
  EXPECT_NE(filter.KVRProgram(), nullptr);
  EXPECT_NO_THROW(filter.Apply(Rci, nullptr));
  UseNoGLSLProgram();
  filter.FreeProgram();
  // A varying the vertex text never writes fails the link, with the program's log as the message.
  filter.FileVP = write("plain.vp", "void main() { gl_Position = ftransform(); }\n");
  filter.FileFP = write("varying.fp", "varying vec4 v; void main() { gl_FragColor = v; }\n");
  filter.LoadTexts();
  try {
    filter.Apply(Rci, nullptr);
    ADD_FAILURE() << "the program linked";
  } catch (const EKVRShader& e) {
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_NE(filter.KVRProgram(), nullptr);
  UseNoGLSLProgram();
  filter.FreeProgram();
  filter.FileVP = filter.FileFP = (dir / "missing").string();
  filter.LoadTexts();
  UploadUniform(255, 255, 255);
  Draw(filter);
  ExpectNear(Pixel(8, 8), {0, 0, 0}, "built-in text again");
  std::filesystem::remove_all(dir);
}

// Without GLSL, or switched off, nothing is built and the pass draws with fixed-function texturing.
TEST_F(HDRShaderGL, WithoutSupportNothingIsBuilt) {
  UploadUniform(10, 20, 30);
  TXPHDRFilterShader filter;
  filter.Enable = false;
  Draw(filter);
  EXPECT_EQ(filter.KVRProgram(), nullptr);
  ExpectNear(Pixel(8, 8), {10, 20, 30}, "disabled");
  filter.Enable = true;
  KVRGLExtensions.ARB_fragment_shader = false;
  EXPECT_FALSE(filter.GetEnable());
  TXPHDRGaussShader blur;
  Draw(blur);
  EXPECT_EQ(blur.KVRProgram(), nullptr);
  ExpectNear(Pixel(8, 8), {10, 20, 30}, "unsupported");
}

// Every built-in variant compiles, links and validates on the driver; the switches pick the variant
// whose name lists them, and the ambient-occlusion and edge-smoothing bits need depth of field.
TEST_F(HDRShaderGL, ToneMapBuildsAllVariantsAndSelectsByFeatures) {
  TXPHDRToneMapShader tone;
  EXPECT_EQ(tone.ShaderStyle, ssReplaceMaterial);
  tone.BuildAllPrograms();
  for (int i = 0; i < TXPHDRToneMapShader::VariantCount; ++i)
    EXPECT_NE(tone.Program(i), nullptr) << TXPHDRToneMapShader::VariantNames[i];
  struct TCase {
    bool dof, cont, gamma, ssao, fxaa;
    const char* want;
  } cases[] = {
      {false, false, false, false, false, "Tone"},         {false, true, true, false, false, "ToneContGamma"},
      {false, false, false, true, true, "Tone"},           {true, false, false, false, false, "ToneDOF"},
      {true, true, false, false, true, "ToneDOFContFXAA"}, {true, false, true, true, false, "ToneDOFGammaSSAO"},
      {true, true, true, true, true, "ToneDOFContGammaSSAOFXAA"},
  };
  for (const TCase& c : cases) {
    tone.SetDOF(c.dof);
    tone.SetCont(c.cont);
    tone.SetGamma(c.gamma);
    tone.SetSSAO(c.ssao);
    tone.SetFXAA(c.fxaa);
    EXPECT_STREQ(TXPHDRToneMapShader::VariantNames[tone.SelectedVariant()], c.want);
    EXPECT_EQ(tone.SelectedProgram(), tone.Program(tone.SelectedVariant()));
  }
  tone.FreeAllPrograms();
  EXPECT_EQ(tone.SelectedProgram(), nullptr);
}

// The core on uniform inputs: scene (0.4, 0.2, 0), blurred scene 0.2, bright pass (0, 0.2, 0.4).
// c0 + 0.4 c1 = (0.48, 0.28, 0.08); yd = 0.7 (0.7 / 0.7 + 1) / 1.7 = 0.82353; times (yd + c2) gives
// (0.3953, 0.2866, 0.0979), bytes (101, 73, 25). The gamma variant then looks each channel up in the
// curve: red rising (x), green falling (255 - x), blue flat 128.
TEST_F(HDRShaderGL, ToneMapCoreAndColourCurve) {
  UnitTexture(0, {102, 51, 0});
  UnitTexture(1, {51, 51, 51});
  UnitTexture(2, {0, 51, 102});
  std::vector<uint8_t> curve;
  for (int x = 0; x < 256; ++x) curve.insert(curve.end(), {uint8_t(x), uint8_t(255 - x), 128});
  UnitTexture(4, curve, 256, 1);
  TXPHDRToneMapShader tone;
  tone.SetDOF(false);
  Draw(tone);
  ExpectNear(Pixel(8, 8), {101, 73, 25}, "core");
  tone.SetGamma(true);
  Draw(tone);
  ExpectNear(Pixel(8, 8), {101, 182, 128}, "colour curve");

  // Contrast: the core (0.3953, 0.2866, 0.0979) doubled by bright has luminance 0.59217; saturate 0
  // keeps only that; contrast 0.5 halves its distance to avgLum (0.5, 0.1, 0.9): (0.5461, 0.3461,
  // 0.7461); afterBlur 0.25 towards c1 0.2: (0.4596, 0.3096, 0.6096); the vignette at the pixel,
  // 1 - smoothstep(0, 4, 0.08839) = 0.99856: bytes (117, 79, 155).
  tone.SetGamma(false);
  tone.SetCont(true);
  tone.Bright = 2;
  tone.Saturate = 0;
  tone.Contrast = 0.5f;
  tone.AvgLumR = 0.5f;
  tone.AvgLumG = 0.1f;
  tone.AvgLumB = 0.9f;
  tone.AfterBlur = 0.25f;
  tone.VignetteInner = 0;
  tone.VignetteOuter = 4;
  Draw(tone);
  ExpectNear(Pixel(8, 8), {117, 79, 155}, "contrast");
}

// The ambient-occlusion variants brighten by SSAOToneHDRIntMul and take the far value from the
// clipping distance without a camera; a variant without depth of field sends none of that.
// On flat depth 1.0 nothing is occluded and the depth (256) lies past the focal length (128) by half
// of focalDNear: c0 = mix(c0, c1, 0.5) = (0.3, 0.2, 0.1), + 0.4 c1 = (0.38, 0.28, 0.18); with
// hdrIntencity 0.84, yd = 0.84 (1.2 + 1) / 1.84 = 1.00435 on ATI cards (every card but NVidia's):
// times (yd + c2) gives (0.3817, 0.3372, 0.2528), bytes (97, 86, 64); on NVidia cards yd is 1.2 times
// that, 1.20522, giving (0.4580, 0.3935, 0.2889), bytes (117, 100, 74).
TEST_F(HDRShaderGL, ToneMapAmbientOcclusionUniforms) {
  UnitTexture(0, {102, 51, 0});
  UnitTexture(1, {51, 51, 51});
  UnitTexture(2, {0, 51, 102});
  UnitTexture(3, {255, 255, 255});
  Rci.rcci.FarClippingDistance = 400;
  Rci.ViewPortSizeX = Rci.ViewPortSizeY = N;
  TXPHDRToneMapShader tone;
  tone.SetSSAO(true);
  Draw(tone);
  TKVRProgramHandle* p = tone.SelectedProgram();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(TXPHDRToneMapShader::VariantNames[tone.SelectedVariant()], "ToneDOFSSAO");
  EXPECT_FLOAT_EQ(UniformNow(p, "hdrIntencity"), 0.84f);
  EXPECT_FLOAT_EQ(UniformNow(p, "ssaoNearFar", 0), 0.0f);
  EXPECT_FLOAT_EQ(UniformNow(p, "ssaoNearFar", 1), 100.0f);
  EXPECT_FLOAT_EQ(UniformNow(p, "viewPort", 0), float(N));
  ASSERT_EQ(GetGPUVendor(), gvATI);
  ExpectNear(Pixel(8, 8), {97, 86, 64}, "depth of field, no occlusion");
  SetGPUVendor(gvNVidia);
  tone.FreeAllPrograms();
  Draw(tone);
  SetGPUVendor(gvNotRead);
  ExpectNear(Pixel(8, 8), {117, 100, 74}, "the other vendor branch");
  p = tone.SelectedProgram();
  tone.SetDOF(false);
  Draw(tone);
  EXPECT_STREQ(TXPHDRToneMapShader::VariantNames[tone.SelectedVariant()], "Tone");
  EXPECT_FLOAT_EQ(UniformNow(tone.SelectedProgram(), "hdrIntencity"), 0.7f);
}

// A file that exists but is empty leaves the built-in text; one with text replaces it.
TEST_F(HDRShaderGL, ToneMapLoadedTexts) {
  const auto dir = std::filesystem::temp_directory_path() / ("kvr_tonemap_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream((dir / "empty.fp").string()).flush();
  std::ofstream((dir / "red.fp").string()) << "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
  TXPHDRToneMapShader tone;
  tone.FPFileNames[0] = (dir / "empty.fp").string();
  tone.FPFileNames[1] = (dir / "red.fp").string();
  tone.LoadTexts();
  EXPECT_EQ(tone.GetFPProgram(0), TXPHDRToneMapShader::BuiltInFP(0));
  EXPECT_EQ(tone.GetFPProgram(2), TXPHDRToneMapShader::BuiltInFP(2));
  tone.SetDOF(false);
  tone.SetCont(true);
  Draw(tone);
  ExpectNear(Pixel(8, 8), {255, 0, 0}, "loaded ToneCont");

  // A broken variant raises once and stops the building of the variants after it; its failed program
  // stays, so applying it does not raise again, and a later build goes on past it.
  std::ofstream((dir / "broken.fp").string()) << "void main() { gl_FragColor = oops; }\n";
  tone.FPFileNames[5] = (dir / "broken.fp").string();
  tone.LoadTexts();
  tone.FreeAllPrograms();
  EXPECT_THROW(tone.BuildAllPrograms(), EKVRShader);
  EXPECT_NE(tone.Program(4), nullptr);
  EXPECT_NE(tone.Program(5), nullptr);
  EXPECT_EQ(tone.Program(6), nullptr);
  tone.SetDOF(true);
  EXPECT_NO_THROW(tone.Apply(Rci, nullptr));
  UseNoGLSLProgram();
  tone.SetCont(false);
  tone.SetGamma(true);
  EXPECT_NO_THROW(tone.Apply(Rci, nullptr));
  EXPECT_NE(tone.Program(19), nullptr);
  UseNoGLSLProgram();
  std::filesystem::remove_all(dir);
}

}  // namespace
