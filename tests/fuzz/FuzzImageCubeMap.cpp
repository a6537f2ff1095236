// Cube-map files: a version word and one bitmap per face, read by the cube-map texture image,
// every face then handed out as the texture's pixels.
#include "FuzzImages.h"
#include "render/materials/KVRTextureImages.h"

namespace {

class TOwner : public kvr::TKVRTextureImageOwner {
public:
  void ImageChanged() override {}
  GLenum DDSMinFilter() const override { return GL_LINEAR; }
  GLenum DDSInternalFormat() const override { return GL_RGBA8; }
};

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TOwner owner;
  for (const auto& [w, h] : SeedSizes()) {
    kvr::TKVRCubeMapImage cube(&owner);
    for (int face = 0; face < kvr::TKVRCubeMapImage::FaceCount; ++face) {
      kvr::TKVRBMPGraphic g;
      PaintSeed(g, w + face, h);
      cube.SetPictureByIndex(face, &g);
    }
    kvr::TMemoryStream s;
    cube.SaveToStream(s);
    ASeeds.Add(std::to_string(w) + "x" + std::to_string(h), s);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  TOwner owner;
  kvr::TKVRCubeMapImage cube(&owner);
  try {
    cube.LoadFromStream(*input);
  } catch (const std::exception&) {
    return 0;
  }
  for (int face = 0; face < kvr::TKVRCubeMapImage::FaceCount; ++face) {
    (void)cube.FaceWidth(face);
    cube.AcquireBitmap(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face);
    cube.ReleaseBitmap();
  }
  return 0;
}
