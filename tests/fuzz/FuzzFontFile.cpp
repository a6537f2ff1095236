// Font files as display-list fonts read them: the face opened from the bytes, glyphs rasterised
// as monochrome bitmaps and outlines flattened. The seeds are small TrueType fonts written here.
#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "gui/fonts/KVRSpaceTextGlyphs.h"

namespace {

// Big-endian words.
struct TBytes {
  std::string B;
  // Both bytes are masked, so a negative value comes out in two's complement: -200 gives 0xFF
  // 0x38.
  void U16(int v) { B += char((v >> 8) & 0xFF), B += char(v & 0xFF); }
  void U32(uint32_t v) { U16(int(v >> 16)), U16(int(v & 0xFFFF)); }
  void Pad(size_t n) {
    while (B.size() % n) B += '\0';
  }
};

// A glyph of one contour; off marks the quadratic control points.
std::string SimpleGlyph(const std::vector<std::array<int, 3>>& points) {
  TBytes g;
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
  for (const auto& p : points) x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]), y1 = std::max(y1, p[1]);
  g.U16(1), g.U16(x0), g.U16(y0), g.U16(x1), g.U16(y1);
  g.U16(int(points.size()) - 1);
  g.U16(0);  // no instructions
  // Bit 0, on the curve, is the one flag used. With the short-coordinate and repeat bits clear,
  // each point takes one flag byte and two full 16-bit deltas.
  for (const auto& p : points) g.B += char(p[2] ? 1 : 0);
  int last = 0;
  // Coordinates are stored as differences from the previous point: the square's x values 100, 100,
  // 600, 600 become 100, 0, 500, 0.
  for (const auto& p : points) g.U16(p[0] - last), last = p[0];
  last = 0;
  for (const auto& p : points) g.U16(p[1] - last), last = p[1];
  // The short loca format holds offsets divided by two, so each glyph must have an even length.
  g.Pad(2);
  return g.B;
}

// A font of .notdef, A (a square) and B (a curved diamond), 1000 units to the em.
std::string SeedFont(bool curved) {
  const std::vector<std::string> glyphs = {
      "", SimpleGlyph({{100, 0, 1}, {100, 700, 1}, {600, 700, 1}, {600, 0, 1}}),
      SimpleGlyph(curved ? std::vector<std::array<int, 3>>{{300, 0, 1}, {0, 0, 0}, {0, 350, 1}, {0, 700, 0},
                                                           {300, 700, 1}, {600, 700, 0}, {600, 350, 1}, {600, 0, 0}}
                         : std::vector<std::array<int, 3>>{{300, 0, 1}, {0, 350, 1}, {300, 700, 1}, {600, 350, 1}})};
  const int n = int(glyphs.size());
  TBytes head, hhea, maxp, hmtx, cmap, loca, glyf;
  head.U32(0x00010000), head.U32(0x00010000), head.U32(0), head.U32(0x5F0F3CF5), head.U16(0x000B), head.U16(1000);
  for (int i = 0; i < 4; ++i) head.U32(0);
  head.U16(0), head.U16(0), head.U16(1000), head.U16(1000), head.U16(0), head.U16(8), head.U16(2), head.U16(0),
      head.U16(0);
  hhea.U32(0x00010000), hhea.U16(800), hhea.U16(-200 & 0xFFFF), hhea.U16(0), hhea.U16(700);
  for (int i = 0; i < 6; ++i) hhea.U16(i == 3 ? 1 : 0);
  for (int i = 0; i < 4; ++i) hhea.U16(0);
  hhea.U16(0), hhea.U16(n);
  maxp.U32(0x00010000), maxp.U16(n), maxp.U16(16), maxp.U16(2);
  for (int i = 0; i < 10; ++i) maxp.U16(i == 2 ? 2 : 0);
  for (int i = 0; i < n; ++i) hmtx.U16(700), hmtx.U16(0);
  // Format 4: codes 65..66 to glyphs 1..2, then the closing segment.
  cmap.U16(0), cmap.U16(1), cmap.U16(3), cmap.U16(1), cmap.U32(12);
  cmap.U16(4), cmap.U16(32), cmap.U16(0), cmap.U16(4), cmap.U16(4), cmap.U16(1), cmap.U16(0);
  cmap.U16(66), cmap.U16(0xFFFF), cmap.U16(0), cmap.U16(65), cmap.U16(0xFFFF);
  // Each delta is added modulo 65536: 65 - 64 gives glyph 1 and 66 - 64 glyph 2, while 0xFFFF + 1
  // wraps to glyph 0.
  cmap.U16(-64 & 0xFFFF), cmap.U16(1), cmap.U16(0), cmap.U16(0);
  int offset = 0;
  // A glyph's start is recorded before its bytes are added; the line after the loop adds the end
  // of the last one. The empty glyph 0 makes the first two entries equal: the straight font gives
  // 0, 0, 17, 34.
  for (const std::string& g : glyphs) loca.U16(offset / 2), glyf.B += g, offset += int(g.size());
  loca.U16(offset / 2);
  const std::vector<std::pair<const char*, std::string*>> tables = {
      {"cmap", &cmap.B}, {"glyf", &glyf.B}, {"head", &head.B}, {"hhea", &hhea.B},
      {"hmtx", &hmtx.B}, {"loca", &loca.B}, {"maxp", &maxp.B}};
  TBytes font;
  // The three search words hold for seven tables: 4 * 16 = 64, log2(4) = 2 and 7 * 16 - 64 = 48.
  // They must change if the number of tables does.
  font.U32(0x00010000), font.U16(int(tables.size())), font.U16(64), font.U16(2), font.U16(48);
  uint32_t at = 12 + 16 * uint32_t(tables.size());
  for (const auto& [tag, data] : tables) {
    font.B += tag;
    // The length is the unpadded one, but the next offset is rounded up to four to match Pad(4)
    // below: the 44 bytes of cmap at 124 put glyf at 168.
    font.U32(0), font.U32(at), font.U32(uint32_t(data->size()));
    at += uint32_t((data->size() + 3) & ~size_t(3));
  }
  for (const auto& [tag, data] : tables) font.B += *data, font.Pad(4);
  return font.B;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("straight", SeedFont(false));
  ASeeds.Add("curved", SeedFont(true));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::shared_ptr<kvr::TKVRFontFace> face =
      kvr::OpenFontFaceFromMemory(std::string(reinterpret_cast<const char*>(AData), ASize));
  if (!face) return 0;
  // The seed fonts map 65 and 66 only; the other codes try the lookup of characters they lack, up
  // to the last Unicode code point.
  for (uint32_t code : {0u, 65u, 66u, 0xE9u, 0x10FFFFu}) {
    kvr::TKVRGlyphMetrics m;
    kvr::TKVRMonoGlyph mono;
    // Rows are packed to whole bytes, so a bitmap 12 wide and 9 high must hold 2 * 9 = 18 bytes.
    if (kvr::RenderMonoGlyph(*face, 12, code, mono, m) &&
        mono.Bits.size() != size_t((mono.Width + 7) / 8) * size_t(mono.Rows))
      std::abort();
    for (float deviation : {0.0f, 0.5f}) {
      std::vector<kvr::TKVROutlineContour> contours;
      if (!kvr::FlattenGlyphOutline(*face, code, deviation, contours, m)) continue;
      for (const kvr::TKVROutlineContour& c : contours)
        for (const kvr::TKVROutlinePoint& p : c)
          if (!std::isfinite(p[0]) || !std::isfinite(p[1])) std::abort();
    }
  }
  return 0;
}
