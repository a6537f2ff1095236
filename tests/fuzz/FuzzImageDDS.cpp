// DDS files (DXT1, DXT3, DXT5 with mipmap chains) read and decoded as the texture upload does
// without compressed-texture support. The first byte picks the detail level, the shared read
// buffer and whether the file's detail level is ignored.
#include <cstring>

#include "FuzzSupport.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVRGraphics.h"

namespace {

void Put32(std::string& AFile, size_t AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AFile[AAt + i] = static_cast<char>(AValue >> (8 * i));
}

// A DDS file as the project's texture tools lay it out: the 128-byte header, then every level.
std::string DDSFile(const char* AFourCC, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels) {
  const uint32_t blockSize = std::strcmp(AFourCC, "DXT1") == 0 ? 8 : 16;
  std::string file(128, '\0');
  std::memcpy(file.data(), "DDS ", 4);
  Put32(file, 4, 124);
  Put32(file, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (ALevels > 1 ? 0x20000 : 0));
  Put32(file, 12, AHeight);
  Put32(file, 16, AWidth);
  Put32(file, 20, ((AWidth + 3) / 4) * ((AHeight + 3) / 4) * blockSize);
  Put32(file, 28, ALevels);
  Put32(file, 76, 32);
  Put32(file, 80, 0x4);
  std::memcpy(file.data() + 84, AFourCC, 4);
  Put32(file, 108, 0x1000 | (ALevels > 1 ? 0x400008 : 0));
  uint32_t w = AWidth, h = AHeight;
  for (uint32_t level = 0; level < (ALevels ? ALevels : 1); ++level) {
    const size_t bytes = size_t((w + 3) / 4) * ((h + 3) / 4) * blockSize;
    for (size_t i = 0; i < bytes; ++i) file += static_cast<char>((i * 131 + level * 7) ^ (i >> 4));
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return file;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  int k = 0;
  for (const char* fourCC : {"DXT1", "DXT3", "DXT5"})
    for (const auto& [w, h, levels] : {std::tuple{4u, 4u, 1u}, {16u, 8u, 5u}, {5u, 3u, 0u}, {64u, 64u, 7u}}) {
      ASeeds.Add("dds" + std::to_string(k), WithSelector(static_cast<uint8_t>(k % 8), DDSFile(fourCC, w, h, levels)));
      ++k;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvr::SetDDSDetailLevel(in.Selector % 3);
  kvr::SetSharedDDSBufferEnabled((in.Selector & 4) != 0);
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  {
    kvr::TDDSImage32 image;
    try {
      image.LoadFromStream(input.get(), (in.Selector & 8) != 0);
      kvr::TKVRBitmap32 bitmap;
      image.DecodeLevel0(bitmap);
    } catch (const std::exception&) {
    }
  }
  kvr::SetSharedDDSBufferEnabled(false);
  kvr::FreeSharedDDSBuffer();
  return 0;
}
