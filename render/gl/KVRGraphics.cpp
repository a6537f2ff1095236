/*
 * Fills, recolours, uploads and reads back RGBA pixels held in main memory. A bitmap's width,
 * height and byte vector change together, so the vector holds width x height x 4 bytes and the
 * loops over it can step four bytes at a time. Gamma and brightness changes go through a 256-entry
 * table built once per call. Uploading and grabbing issue OpenGL calls and need a current context.
 * A depth grab leaves floats in the pixel cells, and LinearizeDepthToGray has to turn them into
 * bytes before the colour routines make sense on them.
 */
#include "render/gl/KVRGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/maths/KVRGeometry.h"
#include "core/text/KVRUtils.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

void CopyBGRRowToRGBA(const uint8_t* source, uint8_t* target, int count) {
  for (int i = 0; i < count; ++i, source += 3, target += 4) {
    const uint8_t b = source[0], g = source[1], r = source[2];
    target[0] = r;
    target[1] = g;
    target[2] = b;
    target[3] = 255;
  }
}

void CopyBGRARowToRGBA(const uint8_t* source, uint8_t* target, int count) {
  for (int i = 0; i < count; ++i, source += 4, target += 4) {
    // All four bytes are read before any is written, which is what lets source and target be the
    // same run.
    const uint8_t b = source[0], g = source[1], r = source[2], a = source[3];
    target[0] = r;
    target[1] = g;
    target[2] = b;
    target[3] = a;
  }
}

namespace {

void ApplyRGBTable(uint8_t* pixels, int count, const uint8_t* table) {
  for (int i = 0; i < count; ++i, pixels += 4) {
    pixels[0] = table[pixels[0]];
    pixels[1] = table[pixels[1]];
    pixels[2] = table[pixels[2]];
  }
}

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255)); }

}  // namespace

void GammaRGBA(uint8_t* pixels, int count, float gamma) {
  if (count < 1) return;
  // The threshold also catches zero and negative gammas, so the division never sees them. With
  // gamma 2 the exponent is 0.5 and entry 64 becomes 128, while 0 and 255 stay as they are.
  const float e = gamma < 0.1f ? 10.0f : 1.0f / gamma;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = ClampByte(RoundToInt(RaiseToPower(static_cast<float>(i) / 255.0f, e) * 255.0f));
  }
  ApplyRGBTable(pixels, count, table);
}

void ScaleRGBA(uint8_t* pixels, int count, float factor) {
  if (count < 1) return;
  uint8_t table[256];
  // With factor 1.5, entry 100 becomes 150 and entry 200 would be 300, so it is held at 255; a
  // negative factor gives 0 throughout.
  for (int i = 0; i < 256; ++i) table[i] = ClampByte(RoundToInt(static_cast<float>(i) * factor));
  ApplyRGBTable(pixels, count, table);
}

bool IsFloatTextureFormat(GLenum f) {
  return f == KVR_GL_RGBA_FLOAT32_ATI || f == KVR_GL_RGBA_FLOAT16_ATI || f == KVR_GL_FLOAT_RGBA16_NV ||
         f == KVR_GL_FLOAT_RGBA32_NV;
}

// ---- TKVRBitmap32 --------------------------------------------------------------------------------

void TKVRBitmap32::Reallocate() { FData.resize(static_cast<size_t>(FWidth) * FHeight * 4); }

void TKVRBitmap32::SetWidth(int32_t value) {
  // A width of 5 gives 4 + 4 = 8. The comparison below uses the rounded value, so asking for 5
  // again on an 8-wide buffer changes nothing.
  if ((value & 3) != 0) value = (value & 0xFFFC) + 4;
  if (value == FWidth) return;
  FWidth = value;
  // The bytes are not moved to the new row length, so after a change of width the old pixels no
  // longer line up with their rows and should be filled again.
  Reallocate();
}

void TKVRBitmap32::SetHeight(int32_t value) {
  if (value == FHeight) return;
  FHeight = value;
  Reallocate();
}

void TKVRBitmap32::Assign(const TPersistent* source) {
  if (source == nullptr) {
    FWidth = FHeight = 0;
    FData.clear();
    FData.shrink_to_fit();
    return;
  }
  if (const auto* other = dynamic_cast<const TKVRBitmap32*>(source)) {
    if (other == this) return;
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    FData = other->FData;
    return;
  }
  TPersistent::Assign(source);
}

void TKVRBitmap32::AlphaFromAverage() {
  if (FData.size() < 4) return;
  for (size_t i = 0; i + 3 < FData.size(); i += 4) {
    // The sum is formed as int, so three bytes cannot overflow it, and the division truncates: 10,
    // 20 and 40 give 70 / 3 = 23.
    FData[i + 3] = static_cast<uint8_t>((FData[i] + FData[i + 1] + FData[i + 2]) / 3);
  }
}

void TKVRBitmap32::AlphaFromAverageSqrt() {
  if (FData.size() < 4) return;
  const uint8_t* table = GetSqrtGammaTable();
  for (size_t i = 0; i + 3 < FData.size(); i += 4) {
    FData[i + 3] = table[(FData[i] + FData[i + 1] + FData[i + 2]) / 3];
  }
}

void TKVRBitmap32::AlphaZeroForColor(uint32_t colour) {
  if (FData.size() < 4) return;
  const uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  for (size_t i = 0; i + 3 < FData.size(); i += 4) {
    // The match is exact: a pixel one step away in a single channel stays opaque. The top byte of
    // the colour is ignored.
    FData[i + 3] = (FData[i] == r && FData[i + 1] == g && FData[i + 2] == b) ? 0 : 255;
  }
}

void TKVRBitmap32::FillAlpha(uint8_t value) {
  if (FData.size() < 4) return;
  for (size_t i = 3; i < FData.size(); i += 4) FData[i] = value;
}

void TKVRBitmap32::ComplementAlpha() {
  if (FData.size() < 4) return;
  for (size_t i = 3; i < FData.size(); i += 4) FData[i] = static_cast<uint8_t>(255 - FData[i]);
}

void TKVRBitmap32::ScaleRGB(float factor) {
  if (!FData.empty()) ScaleRGBA(FData.data(), FWidth * FHeight, factor);
}

void TKVRBitmap32::GammaRGB(float gamma) {
  if (!FData.empty()) GammaRGBA(FData.data(), FWidth * FHeight, gamma);
}

void TKVRBitmap32::HeightToNormalMap(float scale, bool wrapS, bool wrapT) {
  if (FData.empty() || HasNoPixels()) return;
  const int32_t w = FWidth, h = FHeight;
  // The normals go to a separate buffer because each pixel reads the green bytes of its
  // neighbours, which must still be heights when the next pixels and rows are computed.
  std::vector<uint8_t> out(FData.size());
  auto green = [&](int32_t x, int32_t y) {
    return static_cast<float>(FData[(static_cast<size_t>(y) * w + x) * 4 + 1]);
  };
  auto channel = [](float v) {
    return static_cast<uint8_t>(RoundToInt(std::clamp(v, -128.0f, 127.0f) + 128.0f));
  };
  for (int32_t y = 0; y < h; ++y) {
    int32_t before, after;
    if (wrapT) {
      // In row 0 of a 256-high map, -1 & 255 gives 255, the opposite edge.
      before = (y - 1) & (h - 1);
      after = (y + 1) & (h - 1);
    } else {
      // At an edge the pixel stands in for its missing neighbour, so the difference there spans
      // one step instead of two.
      before = y > 0 ? y - 1 : y;
      after = y < h - 1 ? y + 1 : y;
    }
    for (int32_t x = 0; x < w; ++x) {
      int32_t left, right;
      if (wrapS) {
        left = (x - 1) & (w - 1);
        right = (x + 1) & (w - 1);
      } else {
        left = x > 0 ? x - 1 : x;
        right = x < w - 1 ? x + 1 : x;
      }
      const float dx = scale * (green(left, y) - green(right, y));
      const float dy = scale * (green(x, before) - green(x, after));
      // Scales the vector (dx, dy, 1) to length 127, which channel then shifts by 128 into a byte.
      // Flat ground gives 128, 128, 255; dx = 1 with dy = 0 gives l = 89.8 and the bytes 218, 128,
      // 218.
      const float l = 127.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = channel(dx * l);
      p[1] = channel(dy * l);
      p[2] = channel(l);
      p[3] = 255;
    }
  }
  FData = std::move(out);
}

void TKVRBitmap32::UploadAsTexture(GLenum target, GLenum minFilter, GLenum internalFormat,
                                   int32_t& uploadedWidth, int32_t& uploadedHeight) {
  // On this early return the two size outputs are left untouched, so the caller must have set them
  // beforehand.
  if (FData.empty() || HasNoPixels()) return;
  GLint maxSize = 0;
  GL->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  int32_t w = RoundUpToPowerOf2(FWidth), h = RoundUpToPowerOf2(FHeight);
  // A limit still at 0 means the query gave no answer, and the sides are then left unlimited. A
  // 300 x 200 buffer becomes 512 x 256 unless the limit is smaller.
  if (maxSize > 0) {
    w = std::min<int32_t>(w, maxSize);
    h = std::min<int32_t>(h, maxSize);
  }
  uploadedWidth = w;
  uploadedHeight = h;
  if (IsFloatTextureFormat(internalFormat)) {
    // The null pointer makes OpenGL allocate the storage without filling it; the bitmap's own
    // bytes are not used, only its size.
    GL->glTexImage2D(target, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    return;
  }
  const void* pixels = FData.data();
  // Declared outside the branch because pixels may point into it until the upload calls below have
  // returned.
  std::vector<uint8_t> scaled;
  if (w != FWidth || h != FHeight) {
    scaled.resize(static_cast<size_t>(w) * h * 4);
    GL->gluScaleImage(GL_RGBA, FWidth, FHeight, GL_UNSIGNED_BYTE, FData.data(), w, h, GL_UNSIGNED_BYTE,
                      scaled.data());
    pixels = scaled.data();
  }
  // Every minification filter other than these two samples mipmap levels, and a texture lacking
  // them would be incomplete.
  const bool mipmapped = minFilter != GL_NEAREST && minFilter != GL_LINEAR;
  if (!mipmapped) {
    GL->glTexImage2D(target, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
  } else if (KVRGLExtensions.SGIS_generate_mipmap && target == GL_TEXTURE_2D) {
    // Must be set before the image is specified, since the driver builds the smaller levels when
    // level 0 is written.
    GL->glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, 1);
    GL->glTexImage2D(target, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
  } else {
    // Builds the levels in main memory. Cube map faces come this way too, as glTexParameteri does
    // not accept a single face as its target.
    GL->gluBuild2DMipmaps(target, static_cast<GLint>(internalFormat), w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                          pixels);
  }
}

void TKVRBitmap32::UploadAsTexture(GLenum target, GLenum minFilter, GLenum internalFormat) {
  int32_t w = 0, h = 0;
  UploadAsTexture(target, minFilter, internalFormat, w, h);
}

void TKVRBitmap32::SetGrabSize(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // A rectangle 103 wide is read as 100. A bottom not above top gives height 0, which leaves the
  // data empty and makes both grabs skip the read.
  FWidth = std::max(0, (right - left) & 0xFFFC);
  FHeight = std::max(0, bottom - top);
  Reallocate();
}

void TKVRBitmap32::GrabColorPixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetGrabSize(left, top, right, bottom);
  if (!FData.empty()) GL->glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, FData.data());
}

void TKVRBitmap32::GrabDepthPixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetGrabSize(left, top, right, bottom);
  // One float depth takes exactly the four bytes of a pixel, so the same buffer holds either kind
  // of data.
  if (!FData.empty()) GL->glReadPixels(0, 0, FWidth, FHeight, GL_DEPTH_COMPONENT, GL_FLOAT, FData.data());
}

void TKVRBitmap32::LinearizeDepthToGray(float zNear, float zFar) {
  for (size_t i = 0; i + 3 < FData.size(); i += 4) {
    float d;
    // Copying the bytes reads the float without an aliasing cast. The cell is overwritten below,
    // so this can run only once per depth grab.
    std::memcpy(&d, &FData[i], 4);
    // With planes at 1 and 100, depth 0 gives 2 / 101, grey 5, and depth 1 gives 2 / 2, grey 255.
    const float v = 2.0f * zNear / (zFar + zNear - (zFar - zNear) * d);
    const uint8_t g = static_cast<uint8_t>(RoundToInt(std::clamp(v * 255.0f, 0.0f, 255.0f)));
    FData[i] = FData[i + 1] = FData[i + 2] = g;
    FData[i + 3] = 255;
  }
}

void TKVRBitmap32::MaskNonWhite() {
  for (size_t i = 0; i + 3 < FData.size(); i += 4) {
    const bool white = FData[i] == 255 && FData[i + 1] == 255 && FData[i + 2] == 255;
    const uint8_t v = white ? 0 : 255;
    FData[i] = FData[i + 1] = FData[i + 2] = v;
  }
}

}  // namespace kvr
