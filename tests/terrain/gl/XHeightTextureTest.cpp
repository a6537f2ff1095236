// The height texture on a headless GL context: target and size by mode and capability, and the
// uploaded texels compared with values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "render/gl/KVROpenGL.h"
#include "render/materials/gl/TextureFixture.h"
#include "terrain/XTerrainData.h"

using namespace kvr;

namespace {

// On the texture tests' headless context, whose glTexImage2D counts its calls.
class HeightTexture : public kvr::test::TextureOnDriver {
protected:
  void SetUp() override {
    TextureOnDriver::SetUp();
    Caps = KVRGLExtensions;
    Caps.ARB_texture_rectangle = Caps.EXT_texture_rectangle = Caps.NV_texture_rectangle = true;
    // Height r + 2c at vertex (r, c): bounds 0 .. 52 on a 12 x 20 map.
    Data.Resize(12, 20);
    for (int r = 0; r <= 12; ++r)
      for (int c = 0; c <= 20; ++c) Data.SetHeight(r, c, float(r + 2 * c));
    Data.SetGLCapabilities(&Caps);
  }
  void TearDown() override {
    Data.GetHeightTexture()->DestroyHandle();
    TextureOnDriver::TearDown();
  }
  // The texels GL holds for the texture (rows from the image's top, as uploaded).
  std::vector<uint8_t> Uploaded(GLenum target, GLint& w, GLint& h) {
    GL->glBindTexture(target, Data.GetHeightTexture()->Handle());
    GL->glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
    GL->glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> texels(size_t(w) * size_t(h), 0xEE);
    GL->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GL->glGetTexImage(target, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
  }

  struct THandTexel {
    int I, J, Value;
  };
  // The upload is w x h texels and holds the hand-computed values; texel (i, j) of the grid lies at
  // image row h - 1 - j.
  std::vector<uint8_t> CheckUpload(GLenum target, GLint w, GLint h, std::initializer_list<THandTexel> hand) {
    GLint gw = 0, gh = 0;
    std::vector<uint8_t> texels = Uploaded(target, gw, gh);
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    if (gw != w || gh != h) return {};
    for (const THandTexel& t : hand) EXPECT_EQ(texels[size_t(t.I + (h - 1 - t.J) * w)], t.Value) << t.I << "," << t.J;
    EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
    return texels;
  }

  TKVRGLExtensionFlags Caps;
  TXTerrainData Data;
};

TEST_F(HeightTexture, ModeZeroUploadsTheMapAsARectangle) {
  Data.SetTextureMode(0);
  ASSERT_NE(Data.GetHeightTexture()->Handle(), 0u);
  EXPECT_FALSE(Data.TextureDirty());
  EXPECT_EQ(Data.TextureTarget(), GLenum(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(TexParameter(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  // Texel (i, j) holds round((i + 2j) * 255 / 52).
  const std::vector<uint8_t> texels = CheckUpload(
      GL_TEXTURE_RECTANGLE, 12, 20, {{0, 0, 0}, {1, 0, 5}, {0, 1, 10}, {3, 5, 64}, {11, 19, 240}, {6, 13, 157}});
  ASSERT_EQ(texels.size(), 12u * 20u);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 20; ++j) {
      const int expected = int(std::nearbyint(double(i + 2 * j) * 255.0 / 52.0));
      ASSERT_EQ(texels[size_t(i + (19 - j) * 12)], expected) << i << "," << j;
    }
}

TEST_F(HeightTexture, ModeOneUploadsAPowerOfTwoTexture) {
  ASSERT_EQ(Data.TextureMode(), 1);
  ASSERT_NE(Data.GetHeightTexture()->Handle(), 0u);
  EXPECT_EQ(Data.TextureTarget(), GLenum(GL_TEXTURE_2D));
  // Texel (i, j) samples vertex (round(12 i / 16), round(20 j / 32)), halves to even.
  CheckUpload(GL_TEXTURE_2D, 16, 32,
              {
                  {2, 4, 29},     // vertex (2, 2): height 6
                  {6, 0, 20},     // vertex (4, 0): 4.5 rounds to 4
                  {15, 31, 240},  // vertex (11, 19): height 49
                  {10, 12, 118},  // vertex (8, 8): 7.5 rounds to 8, height 24
              });
}

TEST_F(HeightTexture, WithoutRectanglesModeZeroFallsBackToPowersOfTwo) {
  Caps.ARB_texture_rectangle = Caps.EXT_texture_rectangle = Caps.NV_texture_rectangle = false;
  Data.SetTextureMode(0);
  Data.GetHeightTexture();
  EXPECT_EQ(Data.TextureTarget(), GLenum(GL_TEXTURE_2D));
  EXPECT_EQ(Data.TextureWidth(), 16);
  EXPECT_EQ(Data.TextureHeight(), 32);
  Data.SetTextureMode(2);
  Data.GetHeightTexture();
  EXPECT_EQ(Data.TextureWidth(), 12) << "mode 2 keeps the map's size";
  CheckUpload(GL_TEXTURE_2D, 12, 20, {{0, 0, 0}, {11, 19, 240}});
}

TEST_F(HeightTexture, ChangesReuploadIntoTheSameName) {
  const GLuint name = Data.GetHeightTexture()->Handle();
  EXPECT_EQ(kvr::test::TexImageCalls, 1);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_GENERATE_MIPMAP), GL_FALSE);
  Data.SetAllHeights(3.0f);
  EXPECT_TRUE(Data.TextureDirty());
  EXPECT_EQ(Data.GetHeightTexture()->Handle(), name);
  EXPECT_EQ(kvr::test::TexImageCalls, 1) << "the same size is uploaded as a sub-image";
  GLint w = 0, h = 0;
  const std::vector<uint8_t> texels = Uploaded(GL_TEXTURE_2D, w, h);
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), w * h) << "equal heights give texel 0";
  // A level changes the bounds, not the sampled base heights.
  Data.SetCorners(0, 20 - 5, [] {
    TXCornerRecord k = DefaultCornerRecord();
    k.Levels[0] = 2;
    return k;
  }());
  Data.GetHeightTexture();
  EXPECT_EQ(Data.GetMaxHeight(), 5.0f);
  EXPECT_EQ(Data.TexturePixels()[size_t(0 + (31 - 8) * 16)], 0) << "texel (0, 8) samples vertex (0, 5)";
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
