#pragma once
// The editor's bitmap font generator: TKVRWindowsBitmapFont rasterises the characters of a system
// font into one texture atlas (a 32-bit working image) and fills its glyph table, so that the font
// collection editor can save it as a bitmap font. Begin, any number of AddChars with different fonts
// or character lists, then Finish. The game program does not use it.
#include <cstdint>
#include <memory>
#include <string>

#include "gui/fonts/KVRBitmapFont.h"

class QImage;

namespace kvr {

struct TKVRFontFace;

// A system font at a pixel height (the em size), matched by family name and style bits.
struct TKVRRasterFontSpec {
  std::string Name;
  uint8_t Style = 0;
  int PixelHeight = 16;
};

// Cell settings: a fixed cell size (0: the cell fits the glyph; negative counts as 0) and the
// character's offset inside its cell.
struct TKVRAtlasSettings {
  int FixWidth = 0, FixHeight = 0;
  int CharX = 0, CharY = 0;
};

// The largest atlas side.
inline constexpr int KVRMaxAtlasSize = 1024;

class TKVRWindowsBitmapFont : public TKVRCustomBitmapFont {
public:
  explicit TKVRWindowsBitmapFont(TComponent* owner = nullptr);
  ~TKVRWindowsBitmapFont() override;

  // A 1 x 1 black working image (when there is none) and line height 0.
  void BeginAtlas();
  // Measures and places every character (UTF-8) whose record exists and has no width yet; with a
  // fixed cell in both directions the atlas is then laid out again with every character of the
  // list. Nothing without a font or a working image.
  void AddChars(const TKVRRasterFontSpec* font, const std::string& characters, const TKVRAtlasSettings& settings);
  // Texture coordinates from pixels, alpha from brightness, the atlas into the material's texture;
  // the working image is freed and the users are told even when a step fails.
  void FinishAtlas();
  // The working image while the atlas is built; null otherwise.
  const QImage* WorkingImage() const { return FAtlas.get(); }

  // The users first, then the base handling.
  void NotifyChange(TObject* sender) override;

private:
  struct TCell;
  bool MeasureGlyph(TKVRFontFace& face, TKVRCharInfo& glyph, uint32_t code, const TKVRAtlasSettings& settings);
  bool PlaceGlyph(TKVRFontFace& face, TKVRCharInfo& glyph, uint32_t code, const TKVRAtlasSettings& settings);
  bool Grow();
  std::unique_ptr<QImage> FAtlas;
  std::unique_ptr<QImage> FScratch;
};

}  // namespace kvr
