#pragma once
// The fixture of whole-frame tests: a 128 x 128 scene buffer on a headless context, a scene with a
// camera on the +Z axis looking at the origin, a known background, no ambient light, and pixel reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvrtest {

constexpr int kFrameSize = 128;
// The background: R 0x20, G 0x40, B 0x80.
constexpr uint32_t kFrameBackground = 0x00804020u;
constexpr int kBackR = 0x20, kBackG = 0x40, kBackB = 0x80;

struct TPixel {
  int R, G, B;
  bool IsBackground() const { return R == kBackR && G == kBackG && B == kBackB; }
};

class SceneFrameTest : public ::testing::Test {
protected:
  // The camera's distance from the origin.
  explicit SceneFrameTest(float cameraDistance) : FCameraDistance(cameraDistance) {}

  static void SetUpTestSuite() { kvr::AddKVRContextClass(&kvr::TKVRHeadlessGLContext::CreateInstance); }

  void SetUp() override {
    Buffer = std::make_unique<kvr::TKVRSceneBuffer>(nullptr);
    Buffer->Resize(kFrameSize, kFrameSize);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
    Scene = std::make_unique<kvr::TKVRScene>();
    Camera = Scene->Objects()->AddNewChild<kvr::TKVRCamera>();
    Camera->Position()->SetPoint(0, 0, FCameraDistance);
    Buffer->SetCamera(Camera);
    Buffer->SetBackgroundColor(kFrameBackground);
    kvr::TKVRColor none(nullptr);
    none.SetColor({0, 0, 0, 1});
    Buffer->SetAmbientColor(&none);
  }
  void TearDown() override {
    Buffer.reset();
    Scene.reset();
  }

  TPixel PixelAt(int x, int y) {
    uint8_t px[4] = {};
    kvr::TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    kvr::GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    c->Deactivate();
    return {px[0], px[1], px[2]};
  }
  // The whole frame as RGBA bytes, rows from the bottom.
  std::vector<uint8_t> FramePixels() {
    std::vector<uint8_t> px(size_t(kFrameSize) * kFrameSize * 4);
    kvr::TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    kvr::GL->glReadPixels(0, 0, kFrameSize, kFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    c->Deactivate();
    return px;
  }
  kvr::TAffineVector ScreenOf(const kvr::TAffineVector& p) { return Buffer->WorldToScreen(p); }
  // The pixel under a scene point, as the buffer projects it.
  TPixel PixelOf(const kvr::TAffineVector& p) {
    const kvr::TAffineVector s = ScreenOf(p);
    return PixelAt(int(std::floor(s.X)), int(std::floor(s.Y)));
  }
  static void ExpectPixel(const TPixel& p, int r, int g, int b, int tolerance = 0) {
    EXPECT_NEAR(p.R, r, tolerance);
    EXPECT_NEAR(p.G, g, tolerance);
    EXPECT_NEAR(p.B, b, tolerance);
  }

  std::unique_ptr<kvr::TKVRSceneBuffer> Buffer;
  std::unique_ptr<kvr::TKVRScene> Scene;
  kvr::TKVRCamera* Camera = nullptr;

private:
  float FCameraDistance;
};

}  // namespace kvrtest
