// Bitmap fonts drawn on a headless context from a hand-made atlas: glyph quads at the pixels their
// offsets and sizes give, colour tags, style fonts, UTF-8 characters and the flat text object.
#include <gtest/gtest.h>

#include "gui/FontFixture.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/gl/FontGLFixture.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRMisc.h"

namespace {

using namespace kvr;
using kvrtest::TRGBA;
using kvrtest::WhiteAtlas;

// Glyph a: 5 x 7 pixels, 2 left of and 3 below the pen, advancing 6 (+1 spacing).
void Shape(TKVRCustomBitmapFont& font, int code, int offsX, int offsY, int w, int h) {
  TKVRCharInfo* g = font.GetCharInfo(code);
  // The advance stays 6 for each shape, whatever its drawn width, so the tests' pen positions
  // don't depend on PixelW.
  g->Width = 6;
  g->OffsX = offsX, g->OffsY = offsY, g->PixelW = w, g->PixelH = h;
  g->TexRect = {0, 0, 1, 1};
}

// Font holds a and é with one shared shape, while b is shaped only in Big, which text reaches
// through the style name "big".
class BitmapFontOnDriver : public kvrtest::FontOnDriver {
protected:
  void SetUp() override {
    kvrtest::FontOnDriver::SetUp();
    ResetMarkupWords();
    for (TKVRBitmapFont* f : {&Font, &Big}) {
      f->SetCharHeight(10);
      WhiteAtlas(*f);
    }
    Shape(Font, 'a', 2, 3, 5, 7);
    Shape(Font, 0xE9, 2, 3, 5, 7);
    Shape(Big, 'b', 0, 0, 4, 10);
    TFontFamilyMember& m = Font.Family().AddMember();
    m.StyleName = "big";
    m.Font = &Big;
  }
  void Draw(const std::string& text, const TVector4f& color) {
    const TVector2f at{10, 50};
    Font.RenderText(Rci, text, {}, &at, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, true, color, 0, 0);
  }
  TKVRBitmapFont Font, Big;
};

TEST_F(BitmapFontOnDriver, AGlyphQuadCoversThePixelsOfItsOffsetsAndSize) {
  Draw("a", {0, 1, 0, 1});
  const kvrtest::TInkBox box = Ink();
  // Pen (10, 50): left 10 - 2, top 50 - 3, 5 wide, 7 high.
  EXPECT_EQ(box.Left, 8);
  // Ink bounds are inclusive pixels: 5 columns from 8 end at 8 + 5 - 1 = 12.
  EXPECT_EQ(box.Right, 12);
  // Rows count upwards, so the top edge at 47 makes 46 the highest covered row, and 7 rows down
  // from there end at 40.
  EXPECT_EQ(box.Top, 46);
  EXPECT_EQ(box.Bottom, 40);
  const TRGBA p = At(10, 43);
  EXPECT_EQ(p.G, 255);
  EXPECT_EQ(p.R + p.B, 0);
}

TEST_F(BitmapFontOnDriver, ColourTagsDrawWithTheDefaultAlpha) {
  Draw("%color(ff000080)%a", {0, 1, 0, 1});
  TRGBA p = At(10, 43);
  EXPECT_EQ(p.R, 255) << "drawn opaque: the tag's alpha is not used";
  EXPECT_EQ(p.G, 0);
  Reset();
  Draw("%color(0000ff)%a%color(ignore)%a%color(restore)%a", {0, 1, 0, 1});
  p = At(10, 43);
  EXPECT_EQ(p.B, 255);
  EXPECT_EQ(p.R + p.G, 0);
  // Each glyph moves the pen by 6 + 1 = 7, so x 10, 17 and 24 are the middle columns of the three
  // glyphs.
  p = At(17, 43);
  // The sum reaches 765 only when all three channels are full.
  EXPECT_EQ(p.R + p.G + p.B, 3 * 255) << "ignore draws white";
  p = At(24, 43);
  EXPECT_EQ(p.B, 255);
  EXPECT_EQ(p.R + p.G, 0) << "restore gives the colour before";
}

TEST_F(BitmapFontOnDriver, AStyleTagDrawsWithTheSecondFontsGlyphs) {
  Draw("a%style(big)%b", {1, 1, 1, 1});
  // b of the big font: left 10 + 7, top 50, 4 wide, 10 high.
  EXPECT_GT(At(18, 49).R, 0);
  // Column 20 and row 40 are the last ones inside b, which covers x 17 to 20 and y 40 to 49; the
  // next two probes lie one pixel below and one to the right.
  EXPECT_GT(At(20, 40).R, 0);
  EXPECT_EQ(At(18, 39).R, 0);
  EXPECT_EQ(At(21, 45).R, 0);
}

TEST_F(BitmapFontOnDriver, AUtf8CharacterIsOneGlyphAndOneAdvance) {
  // The literal is split because a is a hex digit and would otherwise be read as part of the \xA9
  // escape.
  Draw("\xC3\xA9" "a", {1, 1, 1, 1});
  EXPECT_GT(At(10, 43).R, 0);
  EXPECT_GT(At(17, 43).R, 0);
  // The second glyph covers 15 to 19; a third advance would push the ink to 26.
  EXPECT_EQ(Ink().Right, 19) << "two glyphs, not three";
}

TEST_F(BitmapFontOnDriver, AFlatTextDrawsAtItsPositionInItsColour) {
  TKVRFlatText text;
  text.SetBitmapFont(&Font);
  text.SetText("a");
  text.Position()->SetX(20), text.Position()->SetY(30);
  text.SetModulateColor({0, 0, 1, 1});
  text.DoRender(Rci, true, false);
  const kvrtest::TInkBox box = Ink();
  EXPECT_EQ(box.Left, 18);
  // Same shape as above with the pen at (20, 30): top edge 30 - 3 = 27, highest row 26.
  EXPECT_EQ(box.Top, 26);
  EXPECT_EQ(At(20, 23).B, 255);
  EXPECT_EQ(Font.UserCount(), 1);
}

TEST(FlatText, ForgetsAFontThatIsFreed) {
  TKVRFlatText text;
  {
    TKVRBitmapFont font;
    text.SetBitmapFont(&font);
    EXPECT_EQ(font.UserCount(), 1);
  }
  // The font died at the end of the inner scope while the text lives on, so the text must not keep
  // the old pointer.
  EXPECT_EQ(text.BitmapFont(), nullptr);
  TKVRBitmapFont other;
  text.SetBitmapFont(&other);
  text.SetBitmapFont(nullptr);
  EXPECT_EQ(other.UserCount(), 0);
}

}  // namespace
