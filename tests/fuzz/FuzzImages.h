// Seed pictures of the image targets and the common reading step of the picture formats.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "render/gl/KVRGraphics.h"
#include "render/materials/KVRGraphicsFormats.h"

namespace kvrfuzz {

// A picture with a gradient, a hard edge and varying alpha.
inline void PaintSeed(kvr::TKVRGraphic& AGraphic, int32_t AWidth, int32_t AHeight) {
  AGraphic.SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y)
    for (int32_t x = 0; x < AWidth; ++x) {
      uint8_t* p = AGraphic.Pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / (AWidth > 1 ? AWidth - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (AHeight > 1 ? AHeight - 1 : 1));
      p[2] = x < AWidth / 2 ? 0 : 255;
      p[3] = static_cast<uint8_t>((x + y) * 37);
    }
}

inline const std::vector<std::pair<int32_t, int32_t>>& SeedSizes() {
  static const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {3, 2}, {8, 8}, {17, 5}, {64, 33}};
  return sizes;
}

// Seeds written by the format's own writer, one per seed size.
template <class TGraphic>
void WriteGraphicSeeds(TSeeds& ASeeds, int AQuality = -1) {
  for (const auto& [w, h] : SeedSizes()) {
    TGraphic g;
    if constexpr (requires { g.Quality; })
      if (AQuality >= 0) g.Quality = AQuality;
    PaintSeed(g, w, h);
    kvr::TMemoryStream s;
    g.SaveToStream(s);
    ASeeds.Add(std::to_string(w) + "x" + std::to_string(h), s);
  }
}

// Reads the picture and hands its pixels on the way the texture images do.
template <class TGraphic>
void ReadGraphic(const uint8_t* AData, size_t ASize) {
  auto input = InputStream(AData, ASize);
  TGraphic g;
  try {
    g.LoadFromStream(*input);
  } catch (const std::exception&) {
    return;
  }
  kvr::TKVRBitmap32 bitmap;
  g.AssignTo(bitmap);
  bitmap.KeepSourceRowOrder = true;
  g.AssignTo(bitmap);
}

}  // namespace kvrfuzz
