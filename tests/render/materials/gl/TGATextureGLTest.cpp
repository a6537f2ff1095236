// A texture whose picture file is a Targa image reaches the driver with its pixels.
#include <gtest/gtest.h>

#include "TextureFixture.h"
#include "core/rtl/RtlStream.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/TGA.h"
#include "support/KVRTestSupport.h"

namespace kvr::test {
namespace {

// Writes a small Targa file, lets a texture load it by path, and compares the driver's copy with
// the source picture byte by byte.
TEST_F(TextureOnDriver, TargaPictureFileUploadsItsPixels) {
  TempDir dir;
  TTGAImage tga;
  tga.PixelFormat = pf32bit;
  tga.SetSize(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = tga.Pixel(x, y);
      // Red varies with x, green with y and alpha with x, while blue is constant, so swapped
      // channels, rows or columns show up. Pixel (3, 1) is {120, 100, 7, 203}.
      p[0] = uint8_t(40 * x), p[1] = uint8_t(100 * y), p[2] = 7, p[3] = uint8_t(200 + x);
    }
  TMemoryStream s;
  tga.SaveToStream(s);
  const std::string path =
      dir.Write("grass.tga", std::string(s.View())).string();

  TKVRTexture& t = NewTexture();
  t.SetImageClassName("TKVRPicFileImage");
  static_cast<TKVRPicFileImage*>(t.Image())->SetPictureFileName(path);
  t.Apply(Rci);
  // Applying uploads the picture with a single call.
  EXPECT_EQ(TexImageCalls, 1);
  std::vector<uint8_t> back(4 * 2 * 4, 0);
  GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Four bytes per pixel, four pixels per row: pixel (3, 1) starts at (1 * 4 + 3) * 4 = 28.
      const uint8_t* p = &back[(y * 4 + x) * 4];
      const uint8_t* q = tga.Pixel(x, y);
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(q, q + 4)) << x << "," << y;
    }
  t.UnApply(Rci);
}

}  // namespace
}  // namespace kvr::test
