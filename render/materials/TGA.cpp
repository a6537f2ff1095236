#include "render/materials/TGA.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"

namespace kvr {

namespace {

std::unique_ptr<TKVRGraphic> NewTGA() { return std::make_unique<TTGAImage>(); }

constexpr size_t KHeaderSize = 18;
constexpr uint8_t KDescriptorTopDown = 0x20;

// Copies up to Count bytes from the reader; a short input leaves the rest of Out as it was.
void TakeBytes(TKVRBoundedReader& in, uint8_t* out, size_t count) {
  const size_t n = std::min(count, in.Remaining());
  if (n == 0) return;
  std::memcpy(out, in.Peek(n).data(), n);
  in.Skip(n);
}

// One file pixel (B, G, R[, A]) into an RGBA pixel.
void StorePixel(const uint8_t* file, int bytesPerPixel, uint8_t* px) {
  px[0] = file[2];
  px[1] = file[1];
  px[2] = file[0];
  px[3] = bytesPerPixel == 4 ? file[3] : 255;
}

}  // namespace

const TKVRGraphicClass TTGAImage::ClassInfo = {"TTGAImage", &NewTGA};

void TTGAImage::LoadFromStream(TStream& stream) {
  TKVRBoundedReader in(stream);
  uint8_t h[KHeaderSize] = {};
  TakeBytes(in, h, KHeaderSize);
  const uint8_t idLength = h[0], colourMapType = h[1], imageType = h[2], depth = h[16], descriptor = h[17];
  const int32_t width = GetLE16(&h[12]), height = GetLE16(&h[14]);
  if (colourMapType != 0) throw ETGAException("ColorMapped TGA unsupported");
  if (depth != 24 && depth != 32) throw ETGAException("Unsupported TGA ImageType");
  if (width > MaxSide || height > MaxSide) throw ETGAException("TGA image too large");
  PixelFormat = depth == 24 ? pf24bit : pf32bit;
  SetSize(width, height);
  in.Skip(std::min<size_t>(idLength, in.Remaining()));
  if (imageType == 0) {
    SetSize(0, 0);
    in.SeekStreamToCursor();
    return;
  }
  if (imageType != 2 && imageType != 10)
    throw ETGAException("Unsupported TGA ImageType " + std::to_string(imageType));
  const int bpp = depth / 8;
  const bool topDown = (descriptor & KDescriptorTopDown) != 0;
  const size_t pixels = static_cast<size_t>(width) * height;
  // Pixel i of the file lies in file row i / width; the first file row is the bottom scan line
  // unless the descriptor says the top.
  const auto target = [&](size_t i) {
    const int32_t row = static_cast<int32_t>(i / width), x = static_cast<int32_t>(i % width);
    return Pixel(x, topDown ? height - 1 - row : row);
  };
  uint8_t file[4] = {};
  if (imageType == 2) {
    for (size_t i = 0; i < pixels && !in.AtEnd(); ++i) {
      if (in.Remaining() < static_cast<size_t>(bpp)) break;  // a partial pixel stays 0
      TakeBytes(in, file, bpp);
      StorePixel(file, bpp, target(i));
    }
  } else {
    // Run-length packets: bit 7 set repeats the one pixel that follows (byte & 0x7F) + 1 times,
    // clear copies that many pixels. A packet that would pass the image's end is cut there; once
    // the input ends the remaining pixels stay 0.
    size_t i = 0;
    while (i < pixels && !in.AtEnd()) {
      const uint8_t packet = in.U8();
      const size_t count = std::min<size_t>((packet & 0x7F) + 1u, pixels - i);
      if (packet & 0x80) {
        if (in.Remaining() < static_cast<size_t>(bpp)) break;
        TakeBytes(in, file, bpp);
        for (size_t k = 0; k < count; ++k) StorePixel(file, bpp, target(i + k));
        i += count;
      } else {
        for (size_t k = 0; k < count && in.Remaining() >= static_cast<size_t>(bpp); ++k, ++i) {
          TakeBytes(in, file, bpp);
          StorePixel(file, bpp, target(i));
        }
        if (in.Remaining() < static_cast<size_t>(bpp)) break;
      }
    }
  }
  in.SeekStreamToCursor();
}

void TTGAImage::SaveToStream(TStream& stream) const {
  if (PixelFormat != pf24bit && PixelFormat != pf32bit) throw ETGAException("Unsupported Bitmap format");
  if (FWidth > MaxSide || FHeight > MaxSide) throw ETGAException("TGA image too large");
  const int bpp = PixelFormat == pf24bit ? 3 : 4;
  const size_t rowBytes = static_cast<size_t>(FWidth) * bpp;
  std::vector<uint8_t> f(KHeaderSize + rowBytes * FHeight, 0);
  f[2] = 2;
  SetLE(&f[12], static_cast<uint32_t>(FWidth), 2);
  SetLE(&f[14], static_cast<uint32_t>(FHeight), 2);
  f[16] = static_cast<uint8_t>(bpp * 8);
  // Rows from the bottom scan line up, as the descriptor 0 says.
  for (int32_t y = 0; y < FHeight; ++y) {
    uint8_t* row = &f[KHeaderSize + rowBytes * y];
    for (int32_t x = 0; x < FWidth; ++x) {
      const uint8_t* px = Pixel(x, y);
      uint8_t* out = row + static_cast<size_t>(x) * bpp;
      out[0] = px[2], out[1] = px[1], out[2] = px[0];
      if (bpp == 4) out[3] = px[3];
    }
  }
  stream.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
}

}  // namespace kvr
