// The editor's atlas generator over DejaVu Sans: growth by powers of two, fixed cells with centred
// glyphs, characters without ink, transparent marks and alpha from brightness, and the size limit.
#include <gtest/gtest.h>

#include <QImage>

#include "gui/fonts/KVRWindowsBitmapFont.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace {

using namespace kvr;

const TKVRRasterFontSpec KFont{"DejaVu Sans", 0, 16};

bool PowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The columns and rows of a region of the working image whose blue byte is set: the character's
// own pixels (the marks have none).
struct TInk {
  int Left = 1 << 20, Top = 1 << 20, Right = -1, Bottom = -1;
};
TInk GlyphInk(const QImage& image, int x, int y, int w, int h) {
  TInk ink;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      if ((image.pixel(xx, yy) & 0xFF) == 0) continue;
      ink.Left = std::min(ink.Left, xx), ink.Right = std::max(ink.Right, xx);
      ink.Top = std::min(ink.Top, yy), ink.Bottom = std::max(ink.Bottom, yy);
    }
  return ink;
}

TEST(Atlas, TheFirstGlyphGrowsTheAtlasToTheSmallestPowerOfTwoThatHoldsItsCell) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  ASSERT_NE(font.WorkingImage(), nullptr);
  EXPECT_EQ(font.WorkingImage()->width(), 1);
  font.AddChars(&KFont, "W", {});
  const TKVRCharInfo& w = *font.GetCharInfo('W');
  ASSERT_GT(w.Width, 0);
  ASSERT_GT(w.PixelW, 0);
  const int width = font.WorkingImage()->width(), height = font.WorkingImage()->height();
  // The cell is the glyph plus a free pixel on each side; the last start is one more in.
  const int needW = w.PixelW + 3, needH = w.PixelH + 3;
  EXPECT_TRUE(PowerOfTwo(width) && PowerOfTwo(height));
  EXPECT_GE(width, needW);
  EXPECT_GE(height, needH);
  // Width and height grow in turn, so the atlas is square or twice as wide, and one step back
  // would not hold the cell.
  EXPECT_TRUE(width == height || width == 2 * height);
  if (width == height) {
    EXPECT_LT(height / 2, needH);
  } else {
    EXPECT_LT(width / 2, needW);
  }
  EXPECT_GT(font.CharHeight(), 16) << "ascent plus descent";
  // The glyph's picture lies one pixel inside its cell.
  EXPECT_EQ(w.TexRect[0], 1);
  EXPECT_EQ(w.TexRect[2] - w.TexRect[0], float(w.PixelW));
}

TEST(Atlas, FixedCellsHoldTheirGlyphsCentred) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  font.AddChars(&KFont, "il", {.FixWidth = 16, .FixHeight = 16});
  for (int code : {'i', 'l'}) {
    SCOPED_TRACE(char(code));
    const TKVRCharInfo& g = *font.GetCharInfo(code);
    EXPECT_EQ(g.PixelW, 16);
    EXPECT_EQ(g.PixelH, 16);
    EXPECT_EQ(g.OffsX, 0);
    EXPECT_EQ(g.OffsY, 0);
    const int x = int(g.TexRect[0]), y = int(g.TexRect[1]);
    EXPECT_EQ(x % 16, 0);
    EXPECT_EQ(y % 16, 0);
    EXPECT_EQ(g.TexRect[2] - g.TexRect[0], 16);
    // A narrow glyph sits in the middle of its cell (its height keeps the font's baseline).
    const TInk ink = GlyphInk(*font.WorkingImage(), x, y, 16, 16);
    ASSERT_GE(ink.Right, ink.Left);
    EXPECT_LE(std::abs((ink.Left - x) - (x + 15 - ink.Right)), 2);
  }
}

TEST(Atlas, ACharacterWithoutInkGetsItsAdvanceOnly) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  font.AddChars(&KFont, " ", {});
  const TKVRCharInfo& s = *font.GetCharInfo(' ');
  EXPECT_GT(s.Width, 0);
  EXPECT_EQ(s.PixelW + s.PixelH, 0);
  EXPECT_EQ(s.TexRect, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(font.WorkingImage()->width(), 1) << "no cell is placed";
}

TEST(Atlas, FinishingMakesTheMarksTransparentAndGlyphAlphaItsBrightness) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  font.AddChars(&KFont, "AB", {});
  const QImage before = font.WorkingImage()->copy();
  const TKVRCharInfo a = *font.GetCharInfo('A');
  font.FinishAtlas();
  EXPECT_EQ(font.WorkingImage(), nullptr);
  auto* image = dynamic_cast<TKVRPersistentImage*>(font.Material().Texture().Image());
  ASSERT_NE(image, nullptr);
  const TKVRGraphic& pic = *image->Picture();
  ASSERT_EQ(pic.Width(), before.width());
  int marks = 0, glyph = 0;
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x) {
      const uint8_t* p = pic.Pixel(x, before.height() - 1 - y);
      if (p[2] == 0) {
        if (p[0] + p[1] > 0) ++marks;
        EXPECT_EQ(p[3], 0) << x << "," << y;
      } else {
        ++glyph;
        EXPECT_EQ(p[3], (p[0] + p[1] + p[2]) / 3) << x << "," << y;
      }
    }
  EXPECT_GT(marks, 0);
  EXPECT_GT(glyph, 0);
  const TKVRCharInfo& done = *font.GetCharInfo('A');
  const float w = float(before.width()), h = float(before.height());
  EXPECT_FLOAT_EQ(done.TexRect[0], a.TexRect[0] / w);
  EXPECT_FLOAT_EQ(done.TexRect[1], (h - a.TexRect[1]) / h) << "rows count from the bottom in the texture";
  EXPECT_FLOAT_EQ(done.TexRect[3], (h - a.TexRect[3]) / h);
  EXPECT_EQ(font.GetCharInfo('C')->Width, 0);
}

TEST(Atlas, GlyphsThatDoNotFitIn1024AreLeftUngenerated) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  font.AddChars(&KFont, "ab", {.FixWidth = 700, .FixHeight = 700});
  EXPECT_EQ(font.WorkingImage()->width(), KVRMaxAtlasSize);
  EXPECT_EQ(font.WorkingImage()->height(), KVRMaxAtlasSize);
  EXPECT_GT(font.GetCharInfo('a')->Width, 0);
  EXPECT_EQ(font.GetCharInfo('b')->Width, 0) << "its record unchanged";
}

TEST(Atlas, LaterCallsSkipGeneratedGlyphs) {
  TKVRWindowsBitmapFont font;
  font.BeginAtlas();
  font.AddChars(&KFont, "x", {});
  const TKVRCharInfo first = *font.GetCharInfo('x');
  font.AddChars(&KFont, "xy", {.CharX = 3});
  EXPECT_EQ(*font.GetCharInfo('x'), first);
  EXPECT_GT(font.GetCharInfo('y')->Width, 0);
  font.AddChars(nullptr, "z", {});
  EXPECT_EQ(font.GetCharInfo('z')->Width, 0) << "nothing without a font";
}

}  // namespace
