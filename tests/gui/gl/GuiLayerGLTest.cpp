// Layers and the GUI root drawn in whole frames: a layer without a picture draws only its children,
// and a scrolling layer clips its content to its visible box, shifted by its bars.
#include "GuiGLFixture.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"

namespace {

using namespace kvr;

class LayerOnDriver : public kvrtest::GuiOnDriver {
protected:
  void SetUp() override {
    GuiOnDriver::SetUp();
    AddColour("red", {1, 0, 0, 1});
    AddColour("green", {0, 1, 0, 1});
  }
  TXButton* Box(TKVRBaseSceneObject* parent, int x, int y, int w, int h, const char* material) {
    auto* b = parent->AddNewChild<TXButton>();
    b->SetMaterialLibrary(&Library);
    b->HAlign = halParentLeft, b->VAlign = valParentTop;
    b->PositionX = x, b->PositionY = y;
    b->Width = w, b->Height = h;
    b->SetLogicWidth(w), b->SetLogicHeight(h);
    b->UpProperty().TextureName = material;
    return b;
  }
};

}  // namespace

TEST_F(LayerOnDriver, TheRootAndItsLayersDrawOnlyTheirElements) {
  auto* root = Scene->Objects()->AddNewChild<TXBaseControl>();
  root->SetVisible(true);
  Scene->SetCurrentBuffer(Buffer.get());
  root->SizeToViewport();
  EXPECT_EQ(root->Width, kSize);
  EXPECT_EQ(root->FrontLayer()->LogicHeight(), kSize);
  Box(root->FrontLayer(), 10, 10, 20, 20, "red");
  Buffer->Render();
  Expect(15, 15, 255, 0, 0, "element");
  Expect(5, 5, 0, 0, 0, "no picture of the root or its layers");
  Expect(50, 50, 0, 0, 0, "no picture of the root or its layers");
}

TEST_F(LayerOnDriver, AScrollingLayerClipsAndShiftsItsContent) {
  auto* layer = Scene->Objects()->AddNewChild<TXGuiLayer>();
  layer->SetMaterialLibrary(&Library);
  layer->PositionX = 8, layer->PositionY = 8;
  layer->Width = 60, layer->Height = 60;
  layer->SetLogicWidth(30), layer->SetLogicHeight(30);
  layer->ScrollEnabled = true;
  Box(layer, 0, 0, 20, 60, "green");
  Box(layer, 20, 0, 40, 60, "red");
  Buffer->Render();
  EXPECT_TRUE(layer->GetHScroll()->Visible());
  EXPECT_TRUE(layer->GetVScroll()->Visible());
  Expect(10, 10, 0, 255, 0, "left part");
  Expect(30, 30, 255, 0, 0, "right part inside the box");
  Expect(45, 20, 0, 0, 0, "clipped right of the visible box");
  Expect(20, 45, 0, 0, 0, "clipped below the visible box");
  // Scrolled to the far end: the content moves left by the 30 hidden pixels.
  layer->GetHScroll()->SetPosition(1);
  Buffer->Render();
  Expect(10, 10, 255, 0, 0, "scrolled");
  // Without scrolling the whole content shows.
  layer->ScrollEnabled = false;
  Buffer->Render();
  EXPECT_FALSE(layer->GetHScroll()->Visible());
  Expect(45, 20, 255, 0, 0, "unclipped");
}
