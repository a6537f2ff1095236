#pragma once
// Small bitmap fonts for the font tests: every printable ASCII code and U+00E9 advance the same
// width, the space has its own width, and each glyph's quad is the cell of its code in a 16 x 16
// grid atlas.
#include "gui/fonts/KVRBitmapFont.h"

namespace kvrtest {

struct TFontShape {
  int Width = 4;      // advance of the printable codes
  int Space = 3;      // advance of the space
  int CharHeight = 10;
  int HSpace = 1;
  int VSpace = 2;
  int GlyphCount = 256;
};

inline void FillFont(kvr::TKVRCustomBitmapFont& font, const TFontShape& s = {}) {
  font.SetGlyphCount(s.GlyphCount);
  font.SetCharHeight(s.CharHeight);
  font.SetHSpace(s.HSpace);
  font.SetVSpace(s.VSpace);
  auto fill = [&](int code, int width) {
    kvr::TKVRCharInfo* g = font.GetCharInfo(code);
    if (!g) return;
    g->Width = width;
    g->PixelW = 3;
    g->PixelH = 6;
    g->OffsX = 0;
    g->OffsY = 1;
    const float s0 = float(code % 16) / 16, t0 = float(code / 16) / 16;
    g->TexRect = {s0, t0, s0 + 1.0f / 16, t0 + 1.0f / 16};
  };
  for (int c = 33; c < 127; ++c) fill(c, s.Width);
  fill(0xE9, s.Width);
  fill(32, s.Space);
}

}  // namespace kvrtest
