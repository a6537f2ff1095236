#pragma once
// A headless 64 x 64 context for the font tests: an orthographic view with one unit per pixel and
// y up (pixel (0, 0) is the bottom-left), a state cache, and reading back what was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gui/fonts/KVRBitmapFont.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvrtest {

// An opaque white 16 x 16 atlas in the font's material, drawn as the font collection sets fonts up.
inline void WhiteAtlas(kvr::TKVRCustomBitmapFont& font) {
  kvr::TKVRMaterial& m = font.Material();
  m.SetBlendingMode(kvr::bmTransparency);
  m.SetMaterialOptions(kvr::MaterialOptionBit(kvr::moNoLighting));
  m.SetFaceCulling(kvr::fcNoCull);
  kvr::TKVRTexture& t = m.Texture();
  t.SetImageClassName("TKVRPersistentImage");
  auto picture = std::make_unique<kvr::TKVRBMPGraphic>();
  picture->SetSize(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = picture->Pixel(x, y);
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  static_cast<kvr::TKVRPersistentImage*>(t.Image())->SetPicture(std::move(picture));
  t.SetTextureMode(kvr::tmModulate);
  t.SetMinFilter(kvr::miNearest);
  t.SetMagFilter(kvr::maNearest);
  t.SetDisabled(false);
}

struct TRGBA {
  int R, G, B, A;
};

// The box of the pixels that differ from black; empty (Right < Left) when none does.
struct TInkBox {
  int Left = 1 << 20, Bottom = 1 << 20, Right = -1, Top = -1;
  bool Empty() const { return Right < Left; }
};

class FontOnDriver : public ::testing::Test {
protected:
  static constexpr int kSize = 64;
  void SetUp() override {
    ASSERT_TRUE(kvr::LoadGLLibraries());
    Context = kvr::TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, kSize, kSize, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ModelViewMatrix = &ModelView;
    Reset();
  }
  void TearDown() override {
    if (Context) {
      Context->Deactivate();
      Context->ReleasePlatformContext();
    }
  }
  // Black, and the view of one unit per pixel.
  void Reset() {
    kvr::GL->glViewport(0, 0, kSize, kSize);
    kvr::GL->glMatrixMode(GL_PROJECTION);
    kvr::GL->glLoadIdentity();
    kvr::GL->glOrtho(0, kSize, 0, kSize, -100, 100);
    kvr::GL->glMatrixMode(GL_MODELVIEW);
    kvr::GL->glLoadIdentity();
    kvr::GL->glClearColor(0, 0, 0, 0);
    kvr::GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    States.Disable(kvr::capDepthTest);
    States.Disable(kvr::capLighting);
    States.Disable(kvr::capCullFace);
  }
  TRGBA At(int x, int y) {
    uint8_t px[4] = {};
    kvr::GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2], px[3]};
  }
  // The pixels for which the test holds.
  template <class F>
  int CountWhere(F test) {
    std::vector<uint8_t> px(kSize * kSize * 4);
    kvr::GL->glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += test(TRGBA{px[i], px[i + 1], px[i + 2], px[i + 3]});
    return n;
  }
  TInkBox Ink() {
    std::vector<uint8_t> px(kSize * kSize * 4);
    kvr::GL->glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    TInkBox box;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* p = &px[size_t(y * kSize + x) * 4];
        if (p[0] + p[1] + p[2] == 0) continue;
        box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x);
        box.Bottom = std::min(box.Bottom, y), box.Top = std::max(box.Top, y);
      }
    return box;
  }

  std::unique_ptr<kvr::TKVRContext> Context;
  kvr::TKVRStateCache States;
  kvr::TRenderContextInfo Rci;
  kvr::TMatrix4f ModelView = kvr::IdentityMatrix;
};

}  // namespace kvrtest
