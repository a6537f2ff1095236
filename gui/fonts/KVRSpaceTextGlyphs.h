#pragma once
// The glyph builders of the display-list fonts (KVRSpaceTextGlyphs.cpp): faces from fontconfig and
// FreeType, one display list per glyph that draws the glyph and moves the pen by its advance.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/fonts/KVRSpaceText.h"

namespace kvr {

// Pixel heights beyond this are not asked of a face (the value may come from a file).
inline constexpr int KVRMaxGlyphPixelHeight = 1024;

// An open FreeType face and the pixel height it is set to.
struct TKVRFontFace {
  FT_Face Face = nullptr;
  // The file's bytes for a face read from memory.
  std::string Bytes;
  int PixelHeight = 0;
  ~TKVRFontFace();
  // Clamped to 1..KVRMaxGlyphPixelHeight; false when the face refuses the size.
  bool SetPixelHeight(int height);
};

// The face fontconfig matches for the family and the style bits (bold, italic); null when none
// can be opened.
std::shared_ptr<TKVRFontFace> OpenFontFace(const std::string& family, uint8_t style);
// A face of a font file's bytes; null when FreeType refuses them.
std::shared_ptr<TKVRFontFace> OpenFontFaceFromMemory(std::string bytes);
// Makes a font file usable by its family name for later matches; false when fontconfig refuses it.
bool RegisterFontFile(const std::string& fileName);
// A monochrome glyph as glBitmap takes it: rows from the bottom, whole bytes per row.
struct TKVRMonoGlyph {
  int Width = 0, Rows = 0;
  float XOrig = 0, YOrig = 0;
  std::vector<uint8_t> Bits;
};
using TKVROutlinePoint = std::array<double, 2>;
using TKVROutlineContour = std::vector<TKVROutlinePoint>;

// The glyph at a pixel height, rasterised without GL.
bool RenderMonoGlyph(TKVRFontFace& face, int pixelHeight, uint32_t code, TKVRMonoGlyph& glyph,
                     TKVRGlyphMetrics& metrics);
// The glyph's outline as closed polylines in em units, curves within the deviation (0: a fine
// default), without GL.
bool FlattenGlyphOutline(TKVRFontFace& face, uint32_t code, float deviation, std::vector<TKVROutlineContour>& contours,
                         TKVRGlyphMetrics& metrics);
// Bitmap glyphs at a pixel height: the metrics only, or the list (glBitmap with the advance).
bool ReadBitmapGlyphMetrics(TKVRFontFace& face, int pixelHeight, uint32_t code, TKVRGlyphMetrics& metrics);
bool BuildBitmapGlyph(TKVRFontFace& face, int pixelHeight, uint32_t code, uint32_t list, TKVRGlyphMetrics& metrics);
// Outline glyphs in em units: the front face at z = 0 and, with an extrusion, the back face at
// -extrusion and the side walls; the list ends with the pen moved by the advance.
bool BuildOutlineGlyph(TKVRFontFace& face, uint32_t code, uint32_t list, float deviation, float extrusion,
                       TKVRGlyphMetrics& metrics);

}  // namespace kvr
