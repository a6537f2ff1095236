/*
 * Turns a DXT1, DXT3 or DXT5 file into a texture in two steps that must run in order: a load
 * checks the header and keeps the raw blocks, then an upload passes them on and drops the image's
 * own copy. The upload sends the blocks as they are when the driver takes them, and otherwise
 * expands the largest kept level to pixels through one block decoder shared by the three formats.
 * The bytes sit in a block of the image or in one process-wide buffer, as a global flag says at
 * the moment of the call. With the shared buffer, an image must therefore be uploaded before the
 * next one is loaded.
 */
#include "render/gl/KVRDDSImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

namespace {

uint8_t GDetailLevel = 0;
bool GSharedBufferEnabled = false;

// The shared read buffer; freed at program end.
struct TSharedBuffer {
  // Comes from malloc and realloc, so it must go back through free and not delete.
  uint8_t* Data = nullptr;
  int32_t Capacity = 0;
  ~TSharedBuffer() { std::free(Data); }
} GShared;

// The colour part of a block (8 bytes) into a palette of four B, G, R, A entries.
void ColourPalette(const uint8_t* block, bool alwaysFourColours, uint8_t palette[4][4]) {
  const uint16_t c0 = GetLE16(block), c1 = GetLE16(block + 2);
  const TRGB565 u0 = UnpackRGB565(c0), u1 = UnpackRGB565(c1);
  // Scaling by 8 and 4 leaves the low bits zero, so full white 0xFFFF becomes 248, 252, 248 and
  // not 255.
  const int p0[3] = {u0.Low * 8, u0.Middle * 4, u0.High * 8};
  const int p1[3] = {u1.Low * 8, u1.Middle * 4, u1.High * 8};
  for (int c = 0; c < 3; ++c) {
    palette[0][c] = static_cast<uint8_t>(p0[c]);
    palette[1][c] = static_cast<uint8_t>(p1[c]);
  }
  palette[0][3] = palette[1][3] = 255;
  // The order of the two raw 16-bit values selects the mode: a first value that is not larger
  // means three colours plus a transparent entry. DXT3 and DXT5 carry alpha separately and use
  // four colours whatever the order.
  if (alwaysFourColours || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // Adding 1 before dividing by 3 rounds to nearest: ends of 248 and 0 give 165 here and 83
      // for the next entry.
      palette[2][c] = static_cast<uint8_t>((2 * p0[c] + p1[c] + 1) / 3);
      palette[3][c] = static_cast<uint8_t>((p0[c] + 2 * p1[c] + 1) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) palette[2][c] = static_cast<uint8_t>((p0[c] + p1[c]) / 2);
    palette[2][3] = 255;
    // Index 3 is transparent black in this mode, so its alpha is cleared along with the colour.
    std::memset(palette[3], 0, 4);
  }
}

enum class TDXTKind { DXT1, DXT3, DXT5 };

void DecodeBlocks(TDXTKind kind, const uint8_t* source, size_t sourceSize, uint8_t* target, int32_t width,
                  int32_t height, int32_t rowPixels) {
  if (source == nullptr || target == nullptr || width <= 0 || height <= 0) return;
  if (rowPixels <= 0) rowPixels = width;
  const size_t blockSize = kind == TDXTKind::DXT1 ? 8 : 16;
  const int32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
  // Stands in for a block that the source does not fully hold. It decodes to opaque black in DXT1,
  // and to black with alpha 0 in DXT3 and DXT5.
  const uint8_t zero[16] = {};
  size_t offset = 0;
  for (int32_t by = 0; by < blocksY; ++by) {
    for (int32_t bx = 0; bx < blocksX; ++bx, offset += blockSize) {
      const uint8_t* block = offset + blockSize <= sourceSize ? source + offset : zero;
      // DXT3 and DXT5 blocks hold 8 bytes of alpha first and the colour part after them.
      const uint8_t* colour = kind == TDXTKind::DXT1 ? block : block + 8;
      uint8_t palette[4][4];
      ColourPalette(colour, kind != TDXTKind::DXT1, palette);
      const uint32_t indices = GetLE32(colour + 4);
      uint8_t alphas[8] = {};
      uint64_t alphaBits = 0;
      if (kind == TDXTKind::DXT5) {
        const int a0 = block[0], a1 = block[1];
        alphas[0] = static_cast<uint8_t>(a0);
        alphas[1] = static_cast<uint8_t>(a1);
        // A larger first alpha gives six steps between the ends: 255 and 0 make entry 2 (6 * 255 +
        // 3) / 7 = 219. Otherwise there are four steps, and entries 6 and 7 are fixed at 0 and
        // 255: ends 0 and 255 make entry 2 (255 + 2) / 5 = 51.
        if (a0 > a1) {
          for (int i = 2; i <= 7; ++i) alphas[i] = static_cast<uint8_t>(((8 - i) * a0 + (i - 1) * a1 + 3) / 7);
        } else {
          for (int i = 2; i <= 5; ++i) alphas[i] = static_cast<uint8_t>(((6 - i) * a0 + (i - 1) * a1 + 2) / 5);
          alphas[6] = 0;
          alphas[7] = 255;
        }
        // The six bytes after the two ends form one little-endian 48-bit number, which holds
        // sixteen 3-bit indices with the first pixel in the lowest bits.
        for (int i = 0; i < 6; ++i) alphaBits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
      }
      for (int y = 0; y < 4; ++y) {
        const int32_t py = by * 4 + y;
        // Blocks on the lower and right edges can reach past the image. A 5 x 5 level has 2 x 2
        // blocks, and the last one supplies a single pixel.
        if (py >= height) break;
        for (int x = 0; x < 4; ++x) {
          const int32_t px = bx * 4 + x;
          if (px >= width) break;
          const int k = 4 * y + x;
          // The widening to size_t comes before the multiplication, so the row offset is not
          // computed in 32 bits.
          uint8_t* out = target + (static_cast<size_t>(py) * rowPixels + px) * 4;
          // Copies the palette's alpha too, which is final for DXT1; the branches below must come
          // after it, as they replace that byte.
          std::memcpy(out, palette[(indices >> (2 * k)) & 3], 4);
          if (kind == TDXTKind::DXT3) {
            const uint16_t row = GetLE16(block + 2 * y);
            // Each pixel row has 16 bits of alpha, four per pixel. Multiplying by 17 spreads 0..15
            // over 0..255, so 8 becomes 136 and 15 becomes 255.
            out[3] = static_cast<uint8_t>(((row >> (4 * x)) & 0xF) * 17);
          } else if (kind == TDXTKind::DXT5) {
            out[3] = alphas[(alphaBits >> (3 * k)) & 7];
          }
        }
      }
    }
  }
}

// Levels in a full chain from a top level of w x h down to 1 x 1.
int32_t ChainLength(int32_t w, int32_t h) {
  // Halving rounds down and follows the longer side: 8 x 2 goes 8, 4, 2, 1 and gives 4 levels.
  int32_t n = 1;
  for (int32_t s = std::max(w, h); s > 1; s /= 2) ++n;
  return n;
}

}  // namespace

void SetDDSDetailLevel(uint8_t level) { GDetailLevel = level; }
uint8_t GetDDSDetailLevel() { return GDetailLevel; }
bool GetSharedDDSBufferEnabled() { return GSharedBufferEnabled; }
void SetSharedDDSBufferEnabled(bool value) { GSharedBufferEnabled = value; }
uint8_t* SharedDDSBuffer() { return GShared.Data; }
int32_t SharedDDSBufferCapacity() { return GShared.Capacity; }

// A positive size within the capacity leaves the block as it is, so the buffer does not shrink
// between loads. Growing may move it, which makes pointers handed out earlier invalid.
uint8_t* ReserveSharedDDSBuffer(int32_t size) {
  if (GShared.Data == nullptr && size > 0) {
    GShared.Data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (GShared.Data == nullptr) throw EOutOfMemory("Out of memory");
    GShared.Capacity = size;
  } else if (size > GShared.Capacity) {
    // The result goes into a separate variable because a failed realloc leaves the old block
    // allocated; Data and Capacity then still describe it when the exception leaves.
    auto* grown = static_cast<uint8_t*>(std::realloc(GShared.Data, static_cast<size_t>(size)));
    if (grown == nullptr) throw EOutOfMemory("Out of memory");
    GShared.Data = grown;
    GShared.Capacity = size;
  } else if (size == 0) {
    FreeSharedDDSBuffer();
  }
  return GShared.Data;
}

void FreeSharedDDSBuffer() {
  std::free(GShared.Data);
  GShared.Data = nullptr;
  GShared.Capacity = 0;
}

bool IsDDSFileName(const std::string& fileName) {
  const std::string ext = ExtractFileExt(fileName);
  // The length test covers the dot and three letters, and it also keeps substr(1) from throwing on
  // an empty extension.
  return ext.size() == 4 && SameText(std::string_view(ext).substr(1), "DDS");
}

TRGB565 UnpackRGB565(uint16_t value) {
  return {static_cast<uint8_t>(value & 0x1F), static_cast<uint8_t>((value >> 5) & 0x3F),
          static_cast<uint8_t>(value >> 11)};
}

void DecodeDXT1(const uint8_t* s, size_t n, uint8_t* t, int32_t w, int32_t h, int32_t row) {
  DecodeBlocks(TDXTKind::DXT1, s, n, t, w, h, row);
}
void DecodeDXT3(const uint8_t* s, size_t n, uint8_t* t, int32_t w, int32_t h, int32_t row) {
  DecodeBlocks(TDXTKind::DXT3, s, n, t, w, h, row);
}
void DecodeDXT5(const uint8_t* s, size_t n, uint8_t* t, int32_t w, int32_t h, int32_t row) {
  DecodeBlocks(TDXTKind::DXT5, s, n, t, w, h, row);
}

int64_t DDSLevelSize(int32_t w, int32_t h, int32_t blockSize) {
  // A partly covered block counts in full, so a 1 x 1 level still takes one block and 5 x 5 at 8
  // bytes takes 2 * 2 * 8 = 32.
  return static_cast<int64_t>((w + 3) / 4) * ((h + 3) / 4) * blockSize;
}

// ---- TDDSImage32 --------------------------------------------------------------------------------

void TDDSImage32::FreeData() { FOwnData.reset(); }

// Follows the flag at the time of the call, so the flag must not change between loading an image
// and uploading it.
uint8_t* TDDSImage32::Data() { return GSharedBufferEnabled ? GShared.Data : FOwnData.get(); }

uint8_t* TDDSImage32::AllocateData(int32_t size) {
  if (GSharedBufferEnabled) return ReserveSharedDDSBuffer(size);
  // An existing block is kept whatever its size; a caller that needs another size must call
  // FreeData first, as LoadFromStream does.
  if (!FOwnData && size > 0) FOwnData.reset(new uint8_t[static_cast<size_t>(size)]);
  return FOwnData.get();
}

void TDDSImage32::LoadFromFile(const std::string& fileName, bool ignoreDetailLevel) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmFileLoad, false);
  LoadFromStream(stream.get(), ignoreDetailLevel);
}

void TDDSImage32::LoadFromStream(TStream* stream, bool ignoreDetailLevel) {
  if (stream == nullptr) return;
  // The image is emptied first and takes the file's values only once the whole file checked out, so
  // a refused file leaves nothing of itself.
  FreeData();
  FDataRead = 0;
  FInternalFormat = 0;
  FComponents = FWidth = FHeight = FMipLevelCount = 0;
  std::memset(FHeader, 0, sizeof FHeader);
  TKVRBoundedReader r(*stream);
  // The header is checked in a local copy, so FHeader stays zeroed if any test below throws.
  uint8_t header[sizeof FHeader];
  if (!r.Bytes(header, sizeof header) || std::memcmp(header, "DDS ", 4) != 0) throw EDDSException("Invalid DDS file");
  TKVRBoundedReader fields(header, sizeof header);
  // Offsets count from the start of the file, including the four magic bytes.
  const auto field = [&fields](size_t offset) {
    fields.Seek(offset);
    return fields.U32();
  };
  if ((field(108) & 0x1000) == 0) throw EDDSException("Unsupported DDSCAPS settings");
  if ((field(80) & 0x4) == 0) {
    throw EDDSException("dds loader supports the loading of compressed formats DXT1, DXT3 and DXT5");
  }
  const std::string fourCC(reinterpret_cast<const char*>(header + 84), 4);
  GLenum format;
  // Multiplies the declared size of the top level to get a generous bound for the whole chain,
  // which adds up to roughly 4/3 of that level.
  int64_t factor;
  if (fourCC == "DXT1") {
    format = KVR_GL_COMPRESSED_RGBA_S3TC_DXT1;
    factor = 2;
  } else if (fourCC == "DXT3") {
    format = KVR_GL_COMPRESSED_RGBA_S3TC_DXT3;
    factor = 4;
  } else if (fourCC == "DXT5") {
    format = KVR_GL_COMPRESSED_RGBA_S3TC_DXT5;
    factor = 4;
  } else {
    throw EDDSException(Format("Unsupported compression type: %s", fourCC.c_str()));
  }
  const uint32_t linearSize = field(20);
  if (linearSize == 0) throw EDDSException("Invalid DDS file: dwPitchOrLinearSize is null");

  int32_t height = static_cast<int32_t>(field(12));
  int32_t width = static_cast<int32_t>(field(16));
  const int32_t headerLevels = static_cast<int32_t>(field(28));
  // A size no driver takes, or a level count beyond the chain, cannot describe real level data.
  if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) throw EDDSException("Invalid DDS file");
  // Zero is kept as a count and later treated as one level. A count with the top bit set turns
  // negative and becomes 0, and 20 levels declared for 8 x 8 become 4.
  int32_t levels = std::clamp(headerLevels, 0, ChainLength(width, height));
  const int32_t b = format == KVR_GL_COMPRESSED_RGBA_S3TC_DXT1 ? 8 : 16;
  int64_t skip = 0;
  if (!ignoreDetailLevel) {
    // The side tests keep halving from reaching 0, and the level test leaves at least one level to
    // load.
    if (GDetailLevel == 1 && levels > 1 && width >= 2 && height >= 2) {
      skip = DDSLevelSize(width, height, b);
      width /= 2;
      height /= 2;
      levels -= 1;
    } else if (GDetailLevel == 2 && levels > 2 && width >= 4 && height >= 4) {
      // For 256 x 256 DXT1 this skips 32768 + 8192 = 40960 bytes and leaves 64 x 64 as the top
      // level.
      skip = DDSLevelSize(width, height, b) + DDSLevelSize(width / 2, height / 2, b);
      width /= 4;
      height /= 4;
      levels -= 2;
    }
  }
  // This is an upper estimate, cut to the remaining bytes below. With 256 x 256 DXT1, nine levels
  // and two dropped, it is 65536 - 40960 = 24576, while the seven kept levels need 2744.
  int64_t n = headerLevels > 1 ? static_cast<int64_t>(linearSize) * factor : linearSize;
  n -= skip;
  // The levels kept must lie in what the file still holds: a header can declare any size, and
  // nothing is allocated (here, or for the upload) for level data that is not there.
  int64_t levelBytes = 0;
  // Sides are raised to 1 because the shorter one reaches 0 first in a chain that is not square.
  for (int32_t level = 0, w = width, h = height; level < std::max(levels, 1); ++level, w /= 2, h /= 2)
    levelBytes += DDSLevelSize(std::max(w, 1), std::max(h, 1), b);
  // The skip must come first, since the kept levels are measured from the position after the
  // dropped ones.
  if (!r.Skip(static_cast<uint64_t>(skip)) || !r.Need(levelBytes)) {
    throw EDDSException("Invalid DDS file: level data missing");
  }
  // Also turns a negative result into 0, which happens when the declared size is smaller than the
  // part skipped.
  n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(r.Remaining()));
  if (n > 0) {
    uint8_t* p = AllocateData(static_cast<int32_t>(n));
    r.Bytes(p, static_cast<size_t>(n));
    FDataRead = static_cast<int32_t>(n);
  }
  r.SeekStreamToCursor();
  FInternalFormat = format;
  std::memcpy(FHeader, header, sizeof FHeader);
  FWidth = width;
  FHeight = height;
  FMipLevelCount = levels;
  FComponents = format == KVR_GL_COMPRESSED_RGBA_S3TC_DXT1 ? 3 : 4;
}

bool TDDSImage32::CompressedUploadAvailable() {
  return KVRGLExtensions.EXT_texture_compression_s3tc && KVRGLExtensions.ARB_texture_compression &&
         GL->glCompressedTexImage2DARB != nullptr;
}

void TDDSImage32::UploadToTexture(GLenum target) {
  const uint8_t* p = Data();
  // A refused load leaves the format and byte count at 0, so it ends here without touching the
  // texture.
  if (p == nullptr || FDataRead <= 0 || FInternalFormat == 0) return;
  if (CompressedUploadAvailable()) {
    UploadCompressed(p, target);
  } else {
    UploadDecoded(target);
  }
  // Releases the image's own block; the shared buffer stays allocated for the next load.
  FreeData();
}

void TDDSImage32::UploadCompressed(const uint8_t* p, GLenum target) {
  const int32_t b = BlockSize();
  int32_t w = FWidth, h = FHeight;
  int64_t offset = 0;
  const int32_t levels = std::max(FMipLevelCount, 1);
  std::vector<uint8_t> padded;
  for (int32_t level = 0; level < levels; ++level) {
    // Halving can bring a side to 0: 8 x 2 continues as 4 x 1, 2 x 1 and 1 x 1.
    w = std::max(w, 1);
    h = std::max(h, 1);
    const int64_t size = DDSLevelSize(w, h, b);
    // The cap keeps the pointer from being formed beyond the end of the bytes read.
    const uint8_t* source = p + std::min<int64_t>(offset, FDataRead);
    if (offset + size > FDataRead) {
      // The file ended inside this level: the missing blocks go up as zeros rather than as bytes
      // beyond those read.
      padded.assign(static_cast<size_t>(size), 0);
      // With 60 bytes read, a 32-byte level at offset 40 gets 20 real bytes and 12 zeros.
      if (offset < FDataRead) std::memcpy(padded.data(), p + offset, static_cast<size_t>(FDataRead - offset));
      source = padded.data();
    }
    GL->glCompressedTexImage2DARB(target, level, FInternalFormat, w, h, 0, static_cast<GLsizei>(size), source);
    offset += size;
    w /= 2;
    h /= 2;
  }
}

void TDDSImage32::DecodeLevel0(TKVRBitmap32& bitmap) {
  bitmap.SetWidth(FWidth);
  bitmap.SetHeight(FHeight);
  const uint8_t* p = Data();
  // Without data the size is 0 and the decoders return on the null source, leaving the bitmap's
  // pixels as they were.
  const size_t n = p ? static_cast<size_t>(FDataRead) : 0;
  // Rows are decoded at the bitmap's own row length (the width rounded up to a multiple of 4).
  switch (FInternalFormat) {
    case KVR_GL_COMPRESSED_RGBA_S3TC_DXT1: DecodeDXT1(p, n, bitmap.Data(), FWidth, FHeight, bitmap.Width()); break;
    case KVR_GL_COMPRESSED_RGBA_S3TC_DXT3: DecodeDXT3(p, n, bitmap.Data(), FWidth, FHeight, bitmap.Width()); break;
    case KVR_GL_COMPRESSED_RGBA_S3TC_DXT5: DecodeDXT5(p, n, bitmap.Data(), FWidth, FHeight, bitmap.Width()); break;
    default: break;
  }
  // The decoders write blue first, so the channels are swapped in place over whole rows, padding
  // included.
  if (bitmap.Data()) CopyBGRARowToRGBA(bitmap.Data(), bitmap.Data(), bitmap.Width() * bitmap.Height());
}

void TDDSImage32::UploadDecoded(GLenum target) {
  // This path decodes level 0 alone; the smaller levels stored in the file are not used.
  TKVRBitmap32 bitmap;
  DecodeLevel0(bitmap);
  GLenum minFilter, internalFormat;
  if (FOwner != nullptr) {
    minFilter = FOwner->DDSMinFilter();
    internalFormat = FOwner->DDSInternalFormat();
  } else {
    // The default texture settings: RGBA without compression.
    minFilter = FMipLevelCount == 0 ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    internalFormat = GL_RGBA8;
  }
  // The real size is passed separately because the bitmap's rows may be wider than the image.
  bitmap.UploadAsTexture(target, minFilter, internalFormat, FWidth, FHeight);
}

}  // namespace kvr
