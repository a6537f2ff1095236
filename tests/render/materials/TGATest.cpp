// Targa pictures: row order by the descriptor, run-length packets, round trips through the writer,
// the reader's messages and damaged headers and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/TGA.h"

namespace kvr {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Header(uint8_t type, int width, int height, uint8_t depth, uint8_t descriptor = 0, uint8_t idLength = 0,
              uint8_t colourMap = 0) {
  TBytes h(18, 0);
  h[0] = idLength;
  h[1] = colourMap;
  h[2] = type;
  h[12] = uint8_t(width), h[13] = uint8_t(width >> 8);
  h[14] = uint8_t(height), h[15] = uint8_t(height >> 8);
  h[16] = depth;
  h[17] = descriptor;
  return h;
}

TBytes Cat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Load(TTGAImage& g, const TBytes& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  g.LoadFromStream(s);
}

TBytes Px(const TKVRGraphic& g, int x, int y) {
  const uint8_t* p = g.Pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Two rows of a 2 x 2 picture, 24 bits: row A (B,G,R = 1,2,3 / 4,5,6), row B (7,8,9 / 10,11,12).
const TBytes kRowA = {1, 2, 3, 4, 5, 6}, kRowB = {7, 8, 9, 10, 11, 12};

TEST(TGAImage, DescriptorDecidesWhichRowIsOnTop) {
  struct {
    uint8_t Descriptor;
    TBytes Top, Bottom;  // RGBA of the left pixel of the top and the bottom scan line
  } cases[] = {
      {0x00, {9, 8, 7, 255}, {3, 2, 1, 255}},  // first row read is the bottom one: row B shows on top
      {0x20, {3, 2, 1, 255}, {9, 8, 7, 255}},  // bit 5: first row is the top one
  };
  for (const auto& c : cases) {
    TTGAImage g;
    Load(g, Cat(Cat(Header(2, 2, 2, 24, c.Descriptor), kRowA), kRowB));
    ASSERT_EQ(g.Width(), 2);
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat, pf24bit);
    EXPECT_EQ(Px(g, 0, 1), c.Top) << int(c.Descriptor);
    EXPECT_EQ(Px(g, 0, 0), c.Bottom) << int(c.Descriptor);
  }
}

TEST(TGAImage, RunLengthPacketsRepeatAndCopy) {
  // 3 x 2 at 32 bits: a run of four equal pixels (0x83), then a raw packet of two (0x01).
  const TBytes data = {0x83, 10, 20, 30, 40, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
  TTGAImage g;
  Load(g, Cat(Header(10, 3, 2, 32), data));
  EXPECT_EQ(g.PixelFormat, pf32bit);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Px(g, i % 3, i / 3), (TBytes{30, 20, 10, 40})) << i;
  EXPECT_EQ(Px(g, 1, 1), (TBytes{3, 2, 1, 4}));
  EXPECT_EQ(Px(g, 2, 1), (TBytes{7, 6, 5, 8}));
}

TEST(TGAImage, PacketsAreCutAtTheImageEnd) {
  // 2 x 1 at 24 bits: a run of 128 pixels stops after two; what follows is not read as pixels.
  TTGAImage g;
  Load(g, Cat(Header(10, 2, 1, 24), {0xFF, 1, 2, 3, 0x7F, 9, 9, 9}));
  EXPECT_EQ(Px(g, 0, 0), (TBytes{3, 2, 1, 255}));
  EXPECT_EQ(Px(g, 1, 0), (TBytes{3, 2, 1, 255}));
  // A raw packet of 128 pixels into a 1 x 1 picture takes one pixel.
  TTGAImage r;
  Load(r, Cat(Header(10, 1, 1, 24), {0x7F, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Px(r, 0, 0), (TBytes{6, 5, 4, 255}));
}

TEST(TGAImage, ShortStreamsLeaveTheMissingPixelsZero) {
  const struct {
    const char* Name;
    TBytes File;
  } cases[] = {
      {"uncompressed, one and a half rows", Cat(Header(2, 2, 2, 24), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"run-length, packet without its pixel", Cat(Header(10, 2, 2, 24), {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x80})},
  };
  for (const auto& c : cases) {
    TTGAImage g;
    ASSERT_NO_THROW(Load(g, c.File)) << c.Name;
    ASSERT_EQ(g.Width(), 2) << c.Name;
    EXPECT_EQ(Px(g, 0, 0), (TBytes{3, 2, 1, 255})) << c.Name;
    EXPECT_EQ(Px(g, 0, 1), (TBytes{9, 8, 7, 255})) << c.Name;
    EXPECT_EQ(Px(g, 1, 1), (TBytes{0, 0, 0, 0})) << c.Name;
  }
}

TEST(TGAImage, IdFieldIsSkippedAndTypeZeroIsEmpty) {
  TTGAImage g;
  Load(g, Cat(Header(2, 1, 1, 24, 0, 3), {0xAA, 0xBB, 0xCC, 1, 2, 3}));
  EXPECT_EQ(Px(g, 0, 0), (TBytes{3, 2, 1, 255}));
  TTGAImage e;
  Load(e, Header(0, 5, 7, 32));
  EXPECT_EQ(e.Width(), 0);
  EXPECT_EQ(e.Height(), 0);
}

TEST(TGAImage, RefusedHeadersRaiseTheirMessages) {
  const struct {
    TBytes File;
    const char* Message;
  } cases[] = {
      {Header(1, 2, 2, 24, 0, 0, 1), "ColorMapped TGA unsupported"},
      {Header(2, 2, 2, 16), "Unsupported TGA ImageType"},
      {Header(3, 2, 2, 24), "Unsupported TGA ImageType 3"},
      {Header(9, 2, 2, 32), "Unsupported TGA ImageType 9"},
      {Header(2, 16385, 2, 24), "TGA image too large"},
      {Header(10, 2, 65535, 32), "TGA image too large"},
      {TBytes{0, 0, 2}, "Unsupported TGA ImageType"},  // header cut short: depth reads 0
  };
  for (const auto& c : cases) {
    TTGAImage g;
    try {
      Load(g, c.File);
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const ETGAException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // A failure after the header keeps the new format and size.
  TTGAImage g;
  EXPECT_THROW(Load(g, Header(3, 4, 3, 24)), ETGAException);
  EXPECT_EQ(g.PixelFormat, pf24bit);
  EXPECT_EQ(g.Width(), 4);
  EXPECT_EQ(g.Height(), 3);
}

TEST(TGAImage, SavedPicturesReadBackTheSame) {
  for (TKVRPixelFormat format : {pf24bit, pf32bit}) {
    TTGAImage g;
    g.PixelFormat = format;
    g.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        uint8_t* p = g.Pixel(x, y);
        p[0] = uint8_t(10 * x + y), p[1] = uint8_t(50 + x), p[2] = uint8_t(100 + y), p[3] = uint8_t(7 * x + 30 * y);
        if (format == pf24bit) p[3] = 255;
      }
    TMemoryStream s;
    g.SaveToStream(s);
    EXPECT_EQ(s.Size(), 18 + 3 * 2 * (format == pf24bit ? 3 : 4));
    s.SetPosition(0);
    TTGAImage back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.PixelFormat, format);
    ASSERT_EQ(back.Width(), 3);
    ASSERT_EQ(back.Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(back, x, y), Px(g, x, y)) << x << "," << y;
  }
}

TEST(TGAImage, OnlyTrueColourFormatsAreSaved) {
  for (TKVRPixelFormat format : {pfDevice, pf8bit, pf16bit}) {
    TTGAImage g;
    g.PixelFormat = format;
    g.SetSize(1, 1);
    TMemoryStream s;
    try {
      g.SaveToStream(s);
      ADD_FAILURE() << int(format);
    } catch (const ETGAException& e) {
      EXPECT_EQ(e.Message(), "Unsupported Bitmap format");
    }
    EXPECT_EQ(s.Size(), 0);
  }
}

TEST(TGAImage, RegisteredForItsExtension) {
  EXPECT_EQ(FindGraphicClassByExtension("TGA"), &TTGAImage::ClassInfo);
  EXPECT_EQ(FindGraphicClassByFileName("textures\\grass.tga"), &TTGAImage::ClassInfo);
  EXPECT_EQ(FindGraphicClassByName("TTGAImage"), &TTGAImage::ClassInfo);
}

}  // namespace
}  // namespace kvr
