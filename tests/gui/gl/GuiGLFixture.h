#pragma once
// A headless 64 x 64 (or wider) scene buffer for the GUI tests: a scene with a camera, black
// background, unlit library materials of plain colours, and pixels read at GUI coordinates (origin
// top-left).
#include <gtest/gtest.h>

#include <memory>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gui/KVRGui.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvrtest {

struct TPixel {
  int R, G, B;
};

class GuiOnDriver : public ::testing::Test {
protected:
  static constexpr int kSize = 64;
  static void SetUpTestSuite() { kvr::AddKVRContextClass(&kvr::TKVRHeadlessGLContext::CreateInstance); }
  void SetUp() override {
    Buffer = std::make_unique<kvr::TKVRSceneBuffer>(nullptr);
    Buffer->Resize(BufferWidth, kSize);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
    Scene = std::make_unique<kvr::TKVRScene>();
    Buffer->SetCamera(Scene->Objects()->AddNewChild<kvr::TKVRCamera>());
    Buffer->SetBackgroundColor(0x00000000u);
  }
  void TearDown() override {
    kvr::SetHotKVRGuiControl(nullptr);
    Buffer.reset();
    Scene.reset();
  }
  // An unlit material of one colour.
  void AddColour(const char* name, const kvr::TVector4f& colour) {
    kvr::TKVRLibMaterial* m = Library.Materials().Add();
    m->SetName(name);
    m->Material().SetMaterialOptions(kvr::MaterialOptionBit(kvr::moNoLighting));
    m->Material().FrontProperties().Diffuse().SetColor(colour);
  }
  TPixel At(int x, int y) {
    uint8_t px[4] = {};
    kvr::TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    kvr::GL->glReadPixels(x, kSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    c->Deactivate();
    return {px[0], px[1], px[2]};
  }
  void Expect(int x, int y, int r, int g, int b, const char* what) {
    const TPixel p = At(x, y);
    EXPECT_NEAR(p.R, r, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.G, g, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.B, b, 2) << what << " at " << x << "," << y;
  }

  // A fixture may widen the buffer (in its constructor); the height stays kSize.
  int BufferWidth = kSize;
  std::unique_ptr<kvr::TKVRSceneBuffer> Buffer;
  std::unique_ptr<kvr::TKVRScene> Scene;
  kvr::TKVRMaterialLibrary Library;
};

}  // namespace kvrtest
