// Buttons drawn in whole frames on a headless context: each of the five states shows its own
// material, and the check mark is drawn over the state's picture.
#include <gtest/gtest.h>

#include <memory>

#include "gui/XButton.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace {

using namespace kvr;

constexpr int kSize = 64;

struct TPixel {
  int R, G, B;
};

class ButtonOnDriver : public ::testing::Test {
protected:
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }
  void SetUp() override {
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    Buffer->Resize(kSize, kSize);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
    Scene = std::make_unique<TKVRScene>();
    Buffer->SetCamera(Scene->Objects()->AddNewChild<TKVRCamera>());
    Buffer->SetBackgroundColor(0x00000000u);
    // One unlit material of its own colour per state; the check mark covers only the left half.
    const std::pair<const char*, TVector4f> colours[] = {{"up", {1, 0, 0, 1}},      {"down", {0, 1, 0, 1}},
                                                         {"hover", {0, 0, 1, 1}},   {"disable", {1, 1, 0, 1}},
                                                         {"check", {1, 1, 1, 1}}};
    for (const auto& [name, colour] : colours) {
      TKVRLibMaterial* m = Library.Materials().Add();
      m->SetName(name);
      m->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
      m->Material().FrontProperties().Diffuse().SetColor(colour);
    }
    Button = Scene->Objects()->AddNewChild<TXButton>();
    Button->SetMaterialLibrary(&Library);
    Button->PositionX = 10, Button->PositionY = 10;
    Button->Width = 40, Button->Height = 20;
    Button->SetLogicWidth(40), Button->SetLogicHeight(20);
    Button->UpProperty().TextureName = "up";
    Button->DownProperty().TextureName = "down";
    Button->HoverProperty().TextureName = "hover";
    Button->DisableProperty().TextureName = "disable";
    Button->CheckOnProperty().TextureName = "check";
    Button->CheckOnProperty().XOffset = -20;  // shifted left by half the width: the right half stays
  }
  void TearDown() override {
    SetHotKVRGuiControl(nullptr);
    Buffer.reset();
    Scene.reset();
  }
  TPixel At(int x, int y) {
    uint8_t px[4] = {};
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    GL->glReadPixels(x, kSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    c->Deactivate();
    return {px[0], px[1], px[2]};
  }
  void Expect(int x, int y, int r, int g, int b, const char* what) {
    const TPixel p = At(x, y);
    EXPECT_NEAR(p.R, r, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.G, g, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.B, b, 2) << what << " at " << x << "," << y;
  }

  std::unique_ptr<TKVRSceneBuffer> Buffer;
  std::unique_ptr<TKVRScene> Scene;
  TKVRMaterialLibrary Library;
  TXButton* Button = nullptr;
};

}  // namespace

TEST_F(ButtonOnDriver, EachStateShowsItsMaterial) {
  Buffer->Render();
  Expect(30, 20, 255, 0, 0, "up");
  Expect(5, 5, 0, 0, 0, "outside");

  Button->MouseDown(mbLeft, ssLeft, 20, 20);
  Buffer->Render();
  Expect(30, 20, 0, 255, 0, "down while pressed");
  Button->MouseUp(mbLeft, 0, 20, 20);
  Buffer->Render();
  Expect(30, 20, 255, 0, 0, "up after the release");

  SetHotKVRGuiControl(Button);
  Buffer->Render();
  Expect(30, 20, 255, 0, 0, "hover needs HoverEnabled");
  Button->HoverEnabled = true;
  Buffer->Render();
  Expect(30, 20, 0, 0, 255, "hover");
  SetHotKVRGuiControl(nullptr);

  Button->SetEnable(false);
  Buffer->Render();
  Expect(30, 20, 255, 255, 0, "disable");
}

TEST_F(ButtonOnDriver, TheCheckMarkIsDrawnOverTheStatePicture) {
  Button->ButtonStyle = bsCheckbox;
  Button->MouseDown(mbLeft, ssLeft, 20, 20);
  Button->MouseUp(mbLeft, 0, 20, 20);
  ASSERT_TRUE(Button->Checked);
  // A click between two frames still shows the pressed picture for one frame.
  Buffer->Render();
  Expect(45, 20, 0, 255, 0, "down for the frame after a click");
  Buffer->Render();
  // The check picture covers the left half (shifted by its offset), the up picture shows on the right.
  Expect(15, 20, 255, 255, 255, "check mark");
  Expect(45, 20, 255, 0, 0, "up under the check");
  Button->MouseDown(mbLeft, ssLeft, 20, 20);
  Button->MouseUp(mbLeft, 0, 20, 20);
  EXPECT_FALSE(Button->Checked);
  Buffer->Render();
  Buffer->Render();
  Expect(15, 20, 255, 0, 0, "unchecked");
}
