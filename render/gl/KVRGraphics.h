#pragma once
// The 32-bit RGBA pixel buffer every texture passes through on its way to OpenGL, and the routines
// over runs of pixels it is built from. Pixels are 4 bytes, R, G, B, A; row 0 is the bottom row of
// the picture, as OpenGL expects (a buffer filled with KeepSourceRowOrder keeps the source's order).
#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include "core/rtl/RtlComponent.h"

namespace kvr {

// 3-byte pixels B, G, R become R, G, B, 255; the byte after the run is never read.
void CopyBGRRowToRGBA(const uint8_t* source, uint8_t* target, int count);
// 4-byte pixels B, G, R, A become R, G, B, A. Source and target may be the same run.
void CopyBGRARowToRGBA(const uint8_t* source, uint8_t* target, int count);
// Replace R, G and B of every pixel through a 256-entry table (alpha unchanged); nothing for a
// count below 1. Gamma: entry i = RoundToInt((i / 255) ^ (1 / gamma) x 255), exponent 10 when gamma
// is below 0.1. Scale: entry i = RoundToInt(i x factor), at most 255.
void GammaRGBA(uint8_t* pixels, int count, float gamma);
void ScaleRGBA(uint8_t* pixels, int count, float factor);

// The float texture formats, which upload as empty float storage.
inline constexpr GLenum KVR_GL_RGBA_FLOAT32_ATI = 0x8814;
inline constexpr GLenum KVR_GL_RGBA_FLOAT16_ATI = 0x881A;
inline constexpr GLenum KVR_GL_FLOAT_RGBA16_NV = 0x888A;
inline constexpr GLenum KVR_GL_FLOAT_RGBA32_NV = 0x888B;
bool IsFloatTextureFormat(GLenum internalFormat);

class TKVRBitmap32 : public TPersistent {
public:
  TKVRBitmap32() = default;

  uint8_t* Data() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Data() const { return FData.empty() ? nullptr : FData.data(); }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t DataSize() const { return FWidth * FHeight * 4; }
  bool KeepSourceRowOrder = false;

  // The width is rounded up to a multiple of 4; a new size reallocates the data, existing bytes stay
  // where they are.
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  uint8_t* ScanLine(int32_t row) { return FData.data() + static_cast<size_t>(row) * FWidth * 4; }
  bool HasNoPixels() const { return FWidth == 0 || FHeight == 0; }

  // Null empties the buffer; another buffer is copied; anything else is refused by the base.
  void Assign(const TPersistent* source) override;

  // Alpha treatments; each does nothing on a buffer of fewer than 4 bytes.
  void AlphaFromAverage();
  void AlphaFromAverageSqrt();
  // Alpha 0 where R, G, B equal the low three bytes of colour (red lowest), else 255.
  void AlphaZeroForColor(uint32_t colour);
  void FillAlpha(uint8_t value);
  void ComplementAlpha();

  void ScaleRGB(float factor);
  void GammaRGB(float gamma);
  // Heights from the green bytes become a normal map; the wrapping sides take neighbours modulo the
  // size (by AND with size - 1, so for power-of-two sizes), the others clamp to the edge.
  void HeightToNormalMap(float scale, bool wrapS, bool wrapT);

  // Uploads into the texture bound to target: each side rounded up to a power of two and limited to
  // GL_MAX_TEXTURE_SIZE, rescaled when that differs from the buffer's size, mipmaps for the mipmapped
  // minification filters; float formats get empty float storage. Nothing without data.
  void UploadAsTexture(GLenum target, GLenum minFilter, GLenum internalFormat, int32_t& uploadedWidth,
                       int32_t& uploadedHeight);
  void UploadAsTexture(GLenum target, GLenum minFilter, GLenum internalFormat);

  // Read the current read buffer from its lower-left corner: width (rounded down to a multiple of 4)
  // and height of the rectangle; its position is not used.
  void GrabColorPixels(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void GrabDepthPixels(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Cells holding float depths become grey levels of the linear depth between the planes.
  void LinearizeDepthToGray(float zNear, float zFar);
  // White pixels become black, every other pixel white; alpha unchanged.
  void MaskNonWhite();

private:
  void Reallocate();
  void SetGrabSize(int32_t left, int32_t top, int32_t right, int32_t bottom);
  std::vector<uint8_t> FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

}  // namespace kvr
