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
    if (Tex) GL->glDeleteTextures(1, &Tex);
    kvr::test::TextureOnDriver::TearDown();
  }
  // An N x N source (RGB bytes per texel) with nearest filtering, bound on unit 0.
  void Upload(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    if (!Tex) GL->glGenTextures(1, &Tex);
    GL->glBindTexture(GL_TEXTURE_2D, Tex);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, N, N, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    GL->glEnable(GL_TEXTURE_2D);
  }
  void UploadUniform(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < N * N; ++i) rgb.insert(rgb.end(), {r, g, b});
    Upload(rgb);
  }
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
  GLuint Tex = 0;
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
// built-in text; a broken text raises and leaves no program behind, so a repaired one builds.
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
  EXPECT_EQ(filter.KVRProgram(), nullptr);
  UseNoGLSLProgram();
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
  EXPECT_EQ(filter.KVRProgram(), nullptr);
  UseNoGLSLProgram();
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

}  // namespace
