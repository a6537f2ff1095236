#pragma once
// A texture as its images see it: counts the image-changed notices it gets.
#include "render/materials/KVRTextureImages.h"

namespace kvr::test {

class TFakeTexture : public TKVRTextureImageOwner {
public:
  int Changes = 0;
  void ImageChanged() override { ++Changes; }
  GLenum DDSMinFilter() const override { return GL_LINEAR; }
  GLenum DDSInternalFormat() const override { return GL_RGBA8; }
};

}  // namespace kvr::test
