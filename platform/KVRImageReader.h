#pragma once
// Picture formats the engine has no codec of its own for (icons) are read and written through the UI
// toolkit's image codecs. The graphic classes of the renderer reach them only through this interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

// Decoded pixels: 4 bytes per pixel, R, G, B, A, the top row first.
struct TKVRImagePixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
};

class TKVRImageReader {
public:
  virtual ~TKVRImageReader() = default;
  // Decodes a file of the named format ("ICO") held in memory; false with the reason in error, the
  // image then empty. Pictures larger than maxSide pixels a side are refused.
  virtual bool Decode(const uint8_t* data, size_t size, const char* format, int32_t maxSide, TKVRImagePixels& image,
                      std::string& error) = 0;
  // Encodes the pixels in the named format; false with the reason in error.
  virtual bool Encode(const TKVRImagePixels& image, const char* format, std::vector<uint8_t>& data,
                      std::string& error) = 0;
};

// The toolkit's reader; the same object for the whole process.
TKVRImageReader& PlatformImageReader();

}  // namespace kvr
