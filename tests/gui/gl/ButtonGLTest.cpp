// Buttons drawn in whole frames on a headless context: each of the five states shows its own
// material, and the check mark is drawn over the state's picture.
#include "GuiGLFixture.h"
#include "gui/XButton.h"

namespace {

using namespace kvr;

class ButtonOnDriver : public kvrtest::GuiOnDriver {
protected:
  void SetUp() override {
    GuiOnDriver::SetUp();
    // One colour per state; the check mark covers only the left half.
    AddColour("up", {1, 0, 0, 1});
    AddColour("down", {0, 1, 0, 1});
    AddColour("hover", {0, 0, 1, 1});
    AddColour("disable", {1, 1, 0, 1});
    AddColour("check", {1, 1, 1, 1});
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
