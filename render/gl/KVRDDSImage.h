#pragma once
// DDS files of S3TC-compressed pixels (DXT1, DXT3, DXT5) with their mipmap chain: read, then handed to
// OpenGL as compressed levels when the driver takes them, or decoded into an RGBA buffer otherwise.
// Two process-wide values shape loading: the detail level, which drops the one or two largest levels,
// and the shared read buffer, which lets every load reuse one growing block. Both are plain globals of
// the thread that owns the GL context.
#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

class TKVRBitmap32;

class EDDSException : public Exception {
public:
  using Exception::Exception;
};

inline constexpr GLenum KVR_GL_COMPRESSED_RGBA_S3TC_DXT1 = 0x83F1;
inline constexpr GLenum KVR_GL_COMPRESSED_RGBA_S3TC_DXT3 = 0x83F2;
inline constexpr GLenum KVR_GL_COMPRESSED_RGBA_S3TC_DXT5 = 0x83F3;

// 0 keeps every level, 1 drops the largest, 2 the two largest; any other value keeps every level.
void SetDDSDetailLevel(uint8_t level);
uint8_t GetDDSDetailLevel();
bool GetSharedDDSBufferEnabled();
void SetSharedDDSBufferEnabled(bool value);
uint8_t* SharedDDSBuffer();
int32_t SharedDDSBufferCapacity();
// Grows the shared buffer to size (contents kept) and answers it; size 0 frees it.
uint8_t* ReserveSharedDDSBuffer(int32_t size);
void FreeSharedDDSBuffer();

// The extension without its dot is "DDS" in any case.
bool IsDDSFileName(const std::string& fileName);

struct TRGB565 {
  uint8_t Low, Middle, High;  // bits 0-4, 5-10, 11-15
};
TRGB565 UnpackRGB565(uint16_t value);

// Decode one level into 4-byte pixels B, G, R, A. The source holds sourceSize bytes; a block that does
// not lie wholly inside them decodes as a block of zero bytes, so a short level never reads past its
// data. A target row holds targetRowPixels pixels (0: width); pixels outside width x height are not
// written. Nothing happens without source or target.
void DecodeDXT1(const uint8_t* source, size_t sourceSize, uint8_t* target, int32_t width, int32_t height,
                int32_t targetRowPixels = 0);
void DecodeDXT3(const uint8_t* source, size_t sourceSize, uint8_t* target, int32_t width, int32_t height,
                int32_t targetRowPixels = 0);
void DecodeDXT5(const uint8_t* source, size_t sourceSize, uint8_t* target, int32_t width, int32_t height,
                int32_t targetRowPixels = 0);

// Bytes of one level: ((w + 3) div 4) x ((h + 3) div 4) blocks of blockSize bytes.
int64_t DDSLevelSize(int32_t w, int32_t h, int32_t blockSize);

// How the decoding path uploads: the minification filter and internal format. A texture image that
// owns the DDS image supplies them from its texture; without one the defaults below are used.
class TDDSUploadFormatSource {
public:
  virtual ~TDDSUploadFormatSource() = default;
  virtual GLenum DDSMinFilter() const = 0;
  virtual GLenum DDSInternalFormat() const = 0;
};

class TDDSImage32 {
public:
  // The largest side accepted; no driver takes textures above it.
  static constexpr int32_t MaxSide = 16384;

  explicit TDDSImage32(TDDSUploadFormatSource* owner = nullptr) : FOwner(owner) {}
  virtual ~TDDSImage32() { FreeData(); }
  TDDSImage32(const TDDSImage32&) = delete;
  TDDSImage32& operator=(const TDDSImage32&) = delete;

  // A file that cannot be opened leaves the image empty without an exception.
  void LoadFromFile(const std::string& fileName, bool ignoreDetailLevel);
  // Raises EDDSException for a file that is not a supported DDS file.
  void LoadFromStream(TStream* stream, bool ignoreDetailLevel);
  // Uploads into the texture bound to target, then frees the data.
  void UploadToTexture(GLenum target);

  void FreeData();
  uint8_t* Data();
  uint8_t* AllocateData(int32_t size);

  TDDSUploadFormatSource* Owner() const { return FOwner; }
  GLenum InternalFormat() const { return FInternalFormat; }
  const uint8_t* Header() const { return FHeader; }
  int32_t Components() const { return FComponents; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t MipLevelCount() const { return FMipLevelCount; }
  // The bytes the last load actually read (a short file gives fewer than the header asks for).
  int32_t DataRead() const { return FDataRead; }

  // Level 0 decoded into the bitmap (sized Width x Height), pixels R, G, B, A; blocks beyond the
  // bytes read decode as zero blocks.
  void DecodeLevel0(TKVRBitmap32& bitmap);

  // The direct compressed path is used: the driver has S3TC and the compressed upload entry point.
  static bool CompressedUploadAvailable();

private:
  int32_t BlockSize() const { return FInternalFormat == KVR_GL_COMPRESSED_RGBA_S3TC_DXT1 ? 8 : 16; }
  void UploadCompressed(const uint8_t* p, GLenum target);
  void UploadDecoded(GLenum target);

  TDDSUploadFormatSource* FOwner;
  GLenum FInternalFormat = 0;
  uint8_t FHeader[128] = {};
  int32_t FComponents = 0;
  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FMipLevelCount = 0;
  int32_t FDataRead = 0;
  std::unique_ptr<uint8_t[]> FOwnData;
};

}  // namespace kvr
