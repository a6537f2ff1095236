#pragma once
// Targa (TGA) images: uncompressed and run-length encoded true-colour pictures of 24 or 32 bits per
// pixel are read; pictures are written uncompressed. Registered in the picture format registry as
// "tga" ("Targa"), so textures and pictures with that extension load through it.
#include "core/platform/KVRCrossPlatform.h"
#include "render/materials/KVRGraphicsFormats.h"

namespace kvr {

// The Targa reader's and writer's error. It is a picture decoding error, so every loader that
// handles malformed pictures handles it too.
class ETGAException : public EInvalidGraphic {
public:
  using EInvalidGraphic::EInvalidGraphic;
};

class TTGAImage : public TKVRGraphic {
public:
  // Sides above this are refused before anything is allocated.
  static constexpr int32_t MaxSide = 16384;

  static const TKVRGraphicClass ClassInfo;
  const TKVRGraphicClass& Class() const override { return ClassInfo; }
  // Replaces format, size and pixels. Raises ETGAException for a colour-mapped file, a pixel depth
  // other than 24 and 32, an image type other than 0, 2 and 10, and a side above MaxSide; after the
  // header has been taken the picture keeps its new format and size. A stream that ends early is
  // not reported: the pixels it lacks are 0. A 24-bit picture's pixels are opaque.
  void LoadFromStream(TStream& stream) override;
  // Writes an uncompressed picture of the pixel format; any format other than 24 and 32 bits
  // raises "Unsupported Bitmap format".
  void SaveToStream(TStream& stream) const override;

  TKVRPixelFormat PixelFormat = pf32bit;
};

}  // namespace kvr
