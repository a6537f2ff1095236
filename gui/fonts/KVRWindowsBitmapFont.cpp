/*
 * Builds a bitmap font atlas from FreeType glyphs in a QImage and hands it to the font's material
 * as a texture. AddChars decodes the characters and draws each into a scratch image to find its
 * ink, then searches the atlas for free room and enlarges it when there is none. Pixel colours
 * carry the state between the steps: black is free, red and green mark a taken cell, and blue
 * appears just where ink was drawn. FinishAtlas turns that ink into alpha and the glyph rectangles
 * from pixels into texture coordinates, so it must come last.
 */
#include "gui/fonts/KVRWindowsBitmapFont.h"

#include <QImage>

#include <algorithm>

#include "core/rtl/RtlMath.h"
#include "core/text/KVRUtils.h"
#include "gui/fonts/KVRSpaceTextGlyphs.h"
#include "render/gl/KVRScopeExit.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace kvr {

namespace {

constexpr QRgb KBlack = 0x00000000u;
// Neither mark colour has a blue part: FinishAtlas tells ink from cell by blue alone, so a mark
// with blue in it would become visible.
constexpr QRgb KMarkGreen = 0x00008000u;
constexpr QRgb KMarkRed = 0x00FF0000u;
constexpr int KScratchSize = 128;

bool Inked(QRgb p) { return (p & 0x00FFFFFFu) != 0; }

QRgb* Row(QImage& image, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)); }

// FreeType gives these metrics in 1/64 pixel; adding 32 before the shift rounds to the nearest
// pixel: 984 gives 1016 >> 6 = 15.
int Ascent(const TKVRFontFace& face) { return int((face.Face->size->metrics.ascender + 32) >> 6); }

// The character in white over what is there, its cell's top-left at (x, y): the baseline lies the
// font's ascent below. Coverage blends towards white; the alpha bytes stay.
void DrawChar(QImage& image, TKVRFontFace& face, uint32_t code, int x, int y) {
  if (FT_Load_Char(face.Face, code, FT_LOAD_RENDER) != 0) return;
  const FT_GlyphSlot slot = face.Face->glyph;
  const FT_Bitmap& b = slot->bitmap;
  // The blend below reads one coverage byte per pixel, so a bitmap in another format is not drawn.
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  const int left = x + slot->bitmap_left, top = y + Ascent(face) - slot->bitmap_top;
  for (int r = 0; r < int(b.rows); ++r) {
    const int py = top + r;
    // Rows and columns outside the image are clipped one by one, so a negative start position is
    // allowed; PlaceGlyph can pass one.
    if (py < 0 || py >= image.height()) continue;
    const uint8_t* src = b.buffer + ptrdiff_t(r) * b.pitch;
    QRgb* row = Row(image, py);
    for (int c = 0; c < int(b.width); ++c) {
      const int px = left + c;
      const unsigned a = src[c];
      if (px < 0 || px >= image.width() || a == 0) continue;
      const QRgb d = row[px];
      // Half coverage, a = 128, over the green mark gives 128 for red and blue and (128 * 127 +
      // 255 * 128) / 255 = 191 for green.
      const auto mix = [&](unsigned v) { return (v * (255 - a) + 255 * a) / 255; };
      row[px] = (d & 0xFF000000u) | (mix((d >> 16) & 0xFF) << 16) | (mix((d >> 8) & 0xFF) << 8) | mix(d & 0xFF);
    }
  }
}

int CharAdvance(TKVRFontFace& face, uint32_t code) {
  if (FT_Load_Char(face.Face, code, FT_LOAD_DEFAULT) != 0) return 0;
  return int((face.Face->glyph->advance.x + 32) >> 6);
}

// The descender is negative below the baseline, so subtracting it adds its depth to the ascent.
int CharTextHeight(const TKVRFontFace& face) {
  return int((face.Face->size->metrics.ascender - face.Face->size->metrics.descender + 32) >> 6);
}

// Checks no bounds: the caller must keep the whole rectangle inside the image, as PlaceGlyph does
// with lastX and lastY.
bool AreaFree(const QImage& image, int x, int y, int w, int h) {
  for (int yy = y; yy < y + h; ++yy) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(yy));
    for (int xx = x; xx < x + w; ++xx)
      if (Inked(row[xx])) return false;
  }
  return true;
}

// A solid green cell with a red outline, right and bottom edges excluded.
void MarkCell(QImage& image, int x, int y, int w, int h) {
  for (int yy = y; yy < y + h; ++yy) {
    QRgb* row = Row(image, yy);
    for (int xx = x; xx < x + w; ++xx) {
      const bool edge = yy == y || yy == y + h - 1 || xx == x || xx == x + w - 1;
      row[xx] = edge ? KMarkRed : KMarkGreen;
    }
  }
}

}  // namespace

TKVRWindowsBitmapFont::TKVRWindowsBitmapFont(TComponent* owner) : TKVRCustomBitmapFont(owner) {}

// Defined here, where QImage is a complete type; the header only declares it, and the unique_ptr
// members need its destructor.
TKVRWindowsBitmapFont::~TKVRWindowsBitmapFont() = default;

void TKVRWindowsBitmapFont::NotifyChange(TObject* sender) {
  NotifyUsers();
  TKVRCustomBitmapFont::NotifyChange(sender);
}

void TKVRWindowsBitmapFont::BeginAtlas() {
  if (!FAtlas) {
    FAtlas = std::make_unique<QImage>(1, 1, QImage::Format_ARGB32);
    FAtlas->fill(KBlack);
  }
  // MeasureGlyph only raises the line height, so it has to start from 0 to end at the tallest face
  // used.
  SetCharHeight(0);
}

// Takes the advance from the font but the ink box from a scan of the character drawn alone in the
// scratch image. False means no pixel had ink, as for a space; Width is set by then. OffsX and
// OffsY receive the ink's distance from the top-left corner, which PlaceGlyph subtracts when it
// draws.
bool TKVRWindowsBitmapFont::MeasureGlyph(TKVRFontFace& face, TKVRCharInfo& glyph, uint32_t code,
                                         const TKVRAtlasSettings& settings) {
  glyph = {};
  glyph.Width = CharAdvance(face, code);
  SetCharHeight(std::max(CharHeight(), CharTextHeight(face)));
  if (!FScratch) FScratch = std::make_unique<QImage>(KScratchSize, KScratchSize, QImage::Format_ARGB32);
  FScratch->fill(KBlack);
  DrawChar(*FScratch, face, code, 0, 0);
  // The bounds start inside out: the first inked pixel sets all four, and r stays -1 when there is
  // none.
  int l = KScratchSize, t = KScratchSize, r = -1, b = -1;
  for (int y = 0; y < KScratchSize; ++y) {
    const QRgb* row = Row(*FScratch, y);
    for (int x = 0; x < KScratchSize; ++x) {
      if (!Inked(row[x])) continue;
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    }
  }
  if (r < 0) return false;
  glyph.TexRect = {0, 0, float(r - l), float(b - t)};
  glyph.OffsX = l;
  glyph.OffsY = t;
  const bool fixed = settings.FixWidth > 0 || settings.FixHeight > 0;
  glyph.PixelW = r - l + (fixed ? 0 : 1);
  glyph.PixelH = b - t + (fixed ? 0 : 1);
  return true;
}

// Enlarges the shorter side to the next power of two, the width when both are equal: 1 x 1, 2 x 1,
// 2 x 2 and so on. At 1024 x 1024 it returns false. The old pixels stay at the top left, so
// rectangles already given out remain valid.
bool TKVRWindowsBitmapFont::Grow() {
  const int w = FAtlas->width(), h = FAtlas->height();
  int nw = w, nh = h;
  if (h >= w) {
    nw = RoundUpToPowerOf2(w + 1);
  } else {
    nh = RoundUpToPowerOf2(h + 1);
  }
  if (nw > KVRMaxAtlasSize || nh > KVRMaxAtlasSize) return false;
  QImage grown(nw, nh, QImage::Format_ARGB32);
  grown.fill(KBlack);
  for (int y = 0; y < h; ++y) std::copy(Row(*FAtlas, y), Row(*FAtlas, y) + w, Row(grown, y));
  *FAtlas = std::move(grown);
  return true;
}

// Tries each column from top to bottom before moving right and takes the first free spot. When
// nothing fits, the atlas grows and the search starts over; the glyph is changed only on success.
bool TKVRWindowsBitmapFont::PlaceGlyph(TKVRFontFace& face, TKVRCharInfo& glyph, uint32_t code,
                                       const TKVRAtlasSettings& settings) {
  const bool fixed = settings.FixWidth > 0 || settings.FixHeight > 0;
  int w = glyph.PixelW, h = glyph.PixelH;
  int cellW = std::max(w, settings.FixWidth), cellH = std::max(h, settings.FixHeight);
  // One extra pixel on every side keeps neighbouring glyphs apart when the cell fits the glyph.
  if (!fixed) cellW += 2, cellH += 2;
  for (;;) {
    const int lastX = FAtlas->width() - cellW - (fixed ? 0 : 1);
    const int lastY = FAtlas->height() - cellH - (fixed ? 0 : 1);
    for (int x = 0; x <= lastX; ++x) {
      for (int y = 0; y <= lastY; ++y) {
        if (!AreaFree(*FAtlas, x, y, cellW, cellH)) continue;
        int ox = 0, oy = 0;
        if (fixed) {
          // With FixWidth 20 and 12 pixels of width, ox is 4 and the recorded width becomes 20, so
          // the rectangle covers the cell and not just the ink.
          if (w < settings.FixWidth) ox = RoundInt((settings.FixWidth - w) * 0.5), w = settings.FixWidth;
          if (h < settings.FixHeight) oy = RoundInt((settings.FixHeight - h) * 0.5), h = settings.FixHeight;
        }
        MarkCell(*FAtlas, x, y, cellW, cellH);
        if (fixed) {
          // Centred across the cell; up and down the glyph keeps its place in the font's line, so
          // that the baselines of all cells agree.
          DrawChar(*FAtlas, face, code, ox + settings.CharX + x - glyph.OffsX, settings.CharY + y);
        } else {
          // Ink of 9 x 12 at offset (1, 4), with no character offset, takes an 11 x 14 cell. At
          // cell (0, 0) the character is drawn from (0, -3), its ink starts at (1, 1), and the
          // rectangle is 1, 1, 10, 13.
          DrawChar(*FAtlas, face, code, ox + settings.CharX + x - glyph.OffsX + 1,
                   oy + settings.CharY + y - glyph.OffsY + 1);
        }
        glyph.PixelW = w;
        glyph.PixelH = h;
        if (fixed) {
          glyph.OffsX = settings.CharX;
          glyph.OffsY = settings.CharY;
          glyph.TexRect = {float(x), float(y), float(x + w), float(y + h)};
        } else {
          glyph.OffsX = settings.CharX + glyph.OffsX - ox;
          glyph.OffsY = settings.CharY + glyph.OffsY - oy;
          glyph.TexRect = {float(x + 1), float(y + 1), float(x + w + 1), float(y + h + 1)};
        }
        return true;
      }
    }
    if (!Grow()) return false;
  }
}

void TKVRWindowsBitmapFont::AddChars(const TKVRRasterFontSpec* font, const std::string& characters,
                                     const TKVRAtlasSettings& given) {
  if (!font || !FAtlas) return;
  std::shared_ptr<TKVRFontFace> face = OpenFontFace(font->Name, font->Style);
  if (!face || !face->SetPixelHeight(font->PixelHeight)) return;
  TKVRAtlasSettings settings = given;
  settings.FixWidth = std::max(settings.FixWidth, 0);
  settings.FixHeight = std::max(settings.FixHeight, 0);
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < characters.size();) {
    size_t len;
    codes.push_back(KVRDecodeCharAt(characters, i, len));
    i += len;
  }
  const auto pass = [&](bool all) {
    for (uint32_t c : codes) {
      TKVRCharInfo* target = GetCharInfo(c);
      // The first pass skips characters that have a width already, which also drops repeats in the
      // list.
      if (!target || (!all && target->Width >= 1)) continue;
      TKVRCharInfo glyph;
      // A character without ink keeps its advance only: no cell, no texture rectangle.
      if (!MeasureGlyph(*face, glyph, c, settings) || PlaceGlyph(*face, glyph, c, settings)) *target = glyph;
    }
  };
  pass(false);
  if (settings.FixWidth > 0 && settings.FixHeight > 0) {
    // The first pass has marked its cells as taken; they must be wiped before the second pass can
    // use the room again.
    FAtlas->fill(KBlack);
    pass(true);
  }
  FScratch.reset();
}

void TKVRWindowsBitmapFont::FinishAtlas() {
  if (!FAtlas) return;
  TKVRScopeExit done([this] {
    FAtlas.reset();
    NotifyUsers();
  });
  const float w = float(FAtlas->width()), h = float(FAtlas->height());
  for (int code = 0; code < GlyphCount(); ++code) {
    TKVRCharInfo& g = *GetCharInfo(code);
    if (g.Width <= 0) {
      g.Width = 0;
      g.TexRect = {};
      g.OffsX = g.OffsY = 0;
    } else {
      // The vertical axis is turned over here to match the flipped picture below. In a 256 x 128
      // atlas, 32, 16, 48, 40 becomes 0.125, 0.875, 0.1875, 0.6875.
      g.TexRect = {g.TexRect[0] / w, (h - g.TexRect[1]) / h, g.TexRect[2] / w, (h - g.TexRect[3]) / h};
    }
  }
  for (int y = 0; y < FAtlas->height(); ++y) {
    QRgb* row = Row(*FAtlas, y);
    for (int x = 0; x < FAtlas->width(); ++x) {
      const QRgb p = row[x];
      const unsigned blue = p & 0xFF, green = (p >> 8) & 0xFF, red = (p >> 16) & 0xFF;
      // The half-covered pixel 128, 191, 128 gets alpha 447 / 3 = 149. Free pixels and cell marks
      // have no blue and keep alpha 0, so they do not show.
      if (blue != 0) row[x] = (p & 0x00FFFFFFu) | (((blue + green + red) / 3) << 24);
    }
  }
  // Rows count from the top in the working image and from the bottom in the texture's picture.
  auto picture = std::make_unique<TKVRBMPGraphic>();
  picture->SetSize(FAtlas->width(), FAtlas->height());
  for (int y = 0; y < FAtlas->height(); ++y) {
    const QRgb* row = Row(*FAtlas, y);
    for (int x = 0; x < FAtlas->width(); ++x) {
      uint8_t* p = picture->Pixel(x, FAtlas->height() - 1 - y);
      // QRgb holds alpha, red, green and blue from the high byte down; the picture's bytes are
      // filled as red, green, blue, alpha.
      p[0] = uint8_t(row[x] >> 16), p[1] = uint8_t(row[x] >> 8), p[2] = uint8_t(row[x]), p[3] = uint8_t(row[x] >> 24);
    }
  }
  TKVRTexture& texture = Material().Texture();
  texture.SetImageClassName("TKVRPersistentImage");
  if (auto* image = dynamic_cast<TKVRPersistentImage*>(texture.Image())) image->SetPicture(std::move(picture));
  texture.DestroyHandles();
}

}  // namespace kvr
