// The list box, the combo box's drop-down and the nine-piece background drawn in whole frames on a
// headless context: the pieces' pixel extents, the row bands and tab columns, and the open drop-down
// over everything.
#include <memory>
#include <string>
#include <vector>

#include "GuiGLFixture.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XGuiBackground.h"
#include "gui/XGuiListBox.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace {

using namespace kvr;

// A bitmap font that draws nothing and records each run: 6 pixels per character, 10 high.
class TRecordingFont : public TKVRGuiBitmapFont {
public:
  struct TRun {
    std::string Text;
    TVector2f Pen;
    TVector4f Color;
  };
  std::vector<TRun> Runs;
  void MeasureText(const std::string& text, bool, int& width, int& height) override {
    width = int(text.size()) * 6, height = 10;
  }
  void RenderText(TRenderContextInfo&, const std::string& text, const TKVRBitmapFontCharEvent&, const TVector2f& pen,
                  const TVector4f&, const TVector4f&, const TVector4f&, const TVector4f&, bool, const TVector4f& color,
                  int) override {
    Runs.push_back({text, pen, color});
  }
};

class ListsOnDriver : public kvrtest::GuiOnDriver {
protected:
  // Wider than high: the background's frame sticks out of a 100 pixel wide panel.
  ListsOnDriver() { BufferWidth = 128; }
  // An unlit material whose texture is a w x h picture of one colour; with split, its right half
  // is blue.
  void AddPicture(const char* name, int w, int h, uint8_t r, uint8_t g, uint8_t b, bool split = false) {
    TKVRLibMaterial* m = Library.Materials().Add();
    m->SetName(name);
    m->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
    m->Material().FrontProperties().Diffuse().SetColor({1, 1, 1, 1});
    TKVRTexture& t = m->Material().Texture();
    t.SetImageClassName("TKVRPersistentImage");
    auto picture = std::make_unique<TKVRBMPGraphic>();
    picture->SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = picture->Pixel(x, y);
        const bool right = split && x >= w / 2;
        p[0] = right ? 0 : r, p[1] = right ? 0 : g, p[2] = right ? 255 : b, p[3] = 255;
      }
    static_cast<TKVRPersistentImage*>(t.Image())->SetPicture(std::move(picture));
    t.SetTextureMode(tmModulate);
    t.SetMinFilter(miNearest);
    t.SetMagFilter(maNearest);
    t.SetDisabled(false);
  }
};

}  // namespace

TEST_F(ListsOnDriver, TheBackgroundsPiecesLieWhereTheirPicturesAndOffsetsPutThem) {
  AddPicture("tile", 16, 16, 0, 0, 255);
  AddPicture("left", 16, 16, 255, 0, 0);
  AddPicture("right", 16, 16, 0, 255, 0);
  AddColour("plain", {1, 1, 1, 1});
  AddPicture("corner", 8, 8, 255, 255, 0);
  auto* b = Scene->Objects()->AddNewChild<TXGuiBackground>();
  b->SetMaterialLibrary(&Library);
  b->SetMaterialName(bpTile, "tile");
  b->SetMaterialName(bpSideLeft, "left");
  b->SetMaterialName(bpSideRight, "right");
  b->SetMaterialName(bpSideTop, "plain");
  b->PositionX = 10, b->PositionY = 10;
  b->Width = 100, b->Height = 40;
  b->SideOffset = 4, b->CornerOffset = 4;
  Buffer->Render();
  // The left side from x = -4 to 12, the right one from 88 to 104 (10 pixels right of both).
  Expect(5, 30, 0, 0, 0, "left of the left side");
  Expect(6, 30, 255, 0, 0, "left side's first column");
  Expect(21, 30, 255, 0, 0, "left side's last column");
  Expect(22, 30, 0, 0, 255, "tile after the left side");
  Expect(97, 30, 0, 0, 255, "tile before the right side");
  Expect(98, 30, 0, 255, 0, "right side's first column");
  Expect(113, 30, 0, 255, 0, "right side's last column");
  Expect(114, 30, 0, 0, 0, "right of the right side");
  // A side without a texture is one pixel thick, 4 pixels above the panel.
  Expect(50, 6, 255, 255, 255, "top side");
  Expect(50, 7, 0, 0, 0, "between the top side and the panel");
  Expect(50, 49, 0, 0, 255, "the panel's last row");
  Expect(50, 50, 0, 0, 0, "no picture, no bottom side");
  // No corner without a corner material.
  Expect(7, 7, 0, 0, 0, "no corner");
  b->SetMaterialName(bpCornerLT, "corner");
  b->SetMaterialName(bpCornerRB, "corner");
  Buffer->Render();
  Expect(6, 6, 255, 255, 0, "left-top corner from -4");
  Expect(13, 13, 255, 255, 0, "left-top corner to 4");
  Expect(14, 14, 255, 0, 0, "the left side past the corner");
  Expect(106, 46, 255, 255, 0, "right-bottom corner from 96, 36");
  Expect(113, 53, 255, 255, 0, "right-bottom corner to 104, 44");
  Expect(113, 54, 0, 0, 0, "below the corner");
  b->Width = 0;
  Buffer->Render();
  Expect(50, 30, 0, 0, 0, "width 0 draws nothing");
}

TEST_F(ListsOnDriver, TheTileRepeatsAtItsPictureSizeFromItsOffset) {
  AddPicture("halves", 16, 16, 255, 0, 0, true);
  auto* b = Scene->Objects()->AddNewChild<TXGuiBackground>();
  b->SetMaterialLibrary(&Library);
  b->SetMaterialName(bpTile, "halves");
  b->PositionX = 10, b->PositionY = 10;
  b->Width = 100, b->Height = 40;
  b->TileTexOffsetS = b->TileTexOffsetT = 0;
  // The 1-pixel plain sides cover the outer columns; the tile's picture repeats every 16 pixels.
  Buffer->Render();
  Expect(10 + 16 + 2, 30, 255, 0, 0, "second repeat, left half");
  Expect(10 + 16 + 10, 30, 0, 0, 255, "second repeat, right half");
  Expect(10 + 80 + 2, 30, 255, 0, 0, "sixth repeat, left half");
  b->TileTexOffsetS = 0.5f;
  Buffer->Render();
  Expect(10 + 16 + 2, 30, 0, 0, 255, "half a picture further");
  Expect(10 + 16 + 10, 30, 255, 0, 0, "half a picture further");
}

TEST_F(ListsOnDriver, RowsBandsAndTabColumns) {
  AddColour("selected", {0, 1, 0, 1});
  AddColour("hover", {0, 0, 1, 1});
  AddPicture("icon", 4, 4, 255, 0, 255);
  AddColour("black", {0, 0, 0, 1});
  TRecordingFont font;
  auto* list = Scene->Objects()->AddNewChild<TXGuiListBox>();
  list->SetMaterialLibrary(&Library);
  list->SetLibMaterialName("black");
  list->SetBitmapFont(&font);
  list->PositionX = 0, list->PositionY = 4;
  list->Width = 60, list->Height = 40;
  list->SetLogicWidth(60), list->SetLogicHeight(40);
  list->SetRowHeight(10);
  list->SetVisibleRows(3);
  list->TextColor = {1, 1, 1, 0.5f};
  list->HoverTextColor = {1, 0, 0, 1};
  list->SetSelectionMaterialName("selected");
  list->SetHoverMaterialName("hover");
  list->MouseTrack = 3;
  for (const char* text : {"zero", "one", "a\tb\tc", "three", "four"}) list->AddItem(text, 0);
  list->SetTopIndex(1);
  list->SetItemIndex(2);
  list->MouseMove(0, 5, 4 + 5);
  ASSERT_EQ(list->HoverIndex(), 1);
  Buffer->Render();
  // Bands: row 1 (the first shown) under the mouse, row 2 selected, nothing behind row 3.
  Expect(30, 8, 0, 0, 255, "hover band");
  Expect(30, 18, 0, 255, 0, "selection band");
  Expect(30, 28, 0, 0, 0, "row 3 without a band");
  Expect(30, 38, 0, 0, 0, "below the visible rows");
  // Rows 1 to 3 only; row 2 without tabs is one text.
  ASSERT_EQ(font.Runs.size(), 3u);
  EXPECT_EQ(font.Runs[0].Text, "one");
  EXPECT_EQ(font.Runs[0].Color.X, 1.0f);
  EXPECT_EQ(font.Runs[0].Color.Y, 0.0f) << "the hover text colour";
  EXPECT_EQ(font.Runs[1].Text, "a\tb\tc");
  EXPECT_FLOAT_EQ(font.Runs[1].Pen.Y - font.Runs[0].Pen.Y, -10);
  EXPECT_EQ(font.Runs[2].Text, "three");

  // Two tabs: the third cell takes the second tab's width and colour, right after the second cell.
  list->AddTab({1, 0.5f, 1, 1}, 30, tsText);
  list->AddTab({0.5f, 1, 1, 1}, 12, tsText);
  list->SetItemIndex(-1);
  list->MouseTrack = 0;
  font.Runs.clear();
  Buffer->Render();
  ASSERT_EQ(font.Runs.size(), 5u);
  EXPECT_EQ(font.Runs[1].Text, "a");
  EXPECT_EQ(font.Runs[2].Text, "b");
  EXPECT_EQ(font.Runs[3].Text, "c");
  EXPECT_FLOAT_EQ(font.Runs[2].Pen.X - font.Runs[1].Pen.X, 30);
  EXPECT_FLOAT_EQ(font.Runs[3].Pen.X - font.Runs[2].Pen.X, 12);
  EXPECT_FLOAT_EQ(font.Runs[3].Color.X, 0.5f);
  EXPECT_FLOAT_EQ(font.Runs[3].Color.W, 0.5f) << "tab colour times row colour";
  EXPECT_FLOAT_EQ(font.Runs[1].Color.Y, 0.5f);

  // A picture column draws the named material at the column, an unknown name nothing.
  list->GetTab(1)->Style = tsImage;
  list->SetItemValue(2, "a\ticon\tnothing");
  font.Runs.clear();
  Buffer->Render();
  Expect(31, 15, 255, 0, 255, "picture column");
  Expect(43, 15, 0, 0, 0, "unknown picture");
  EXPECT_EQ(font.Runs.size(), 3u);
}

TEST_F(ListsOnDriver, TheOpenDropDownLiesOverControlsDrawnAfterIt) {
  AddColour("combo", {1, 1, 0, 1});
  AddColour("list", {0, 1, 0, 1});
  AddColour("button", {1, 0, 0, 1});
  auto* root = Scene->Objects()->AddNewChild<TXBaseControl>();
  TXGuiLayer* front = root->FrontLayer();
  auto* combo = front->AddNewChild<TXGuiComboBox>();
  combo->SetMaterialLibrary(&Library);
  combo->SetLibMaterialName("combo");
  combo->PositionX = combo->PositionY = 5;
  combo->Width = 20, combo->Height = 8;
  combo->SetLogicWidth(20), combo->SetLogicHeight(8);
  TXGuiListBox& list = *combo->List();
  list.SetLibMaterialName("list");
  list.Width = 20, list.Height = 30;
  list.SetLogicWidth(20), list.SetLogicHeight(30);
  auto* after = front->AddNewChild<TXButton>();
  after->SetMaterialLibrary(&Library);
  after->UpProperty().TextureName = "button";
  after->PositionX = 5, after->PositionY = 20;
  after->Width = 40, after->Height = 20;
  after->SetLogicWidth(40), after->SetLogicHeight(20);
  TRecordingFont font;
  combo->SetBitmapFont(&font);
  list.AddItem("first", 0);
  list.AddItem("second", 0);
  list.SetItemIndex(1);
  Buffer->Render();
  Expect(10, 30, 255, 0, 0, "the closed list leaves the button");
  ASSERT_EQ(font.Runs.size(), 1u);
  EXPECT_EQ(font.Runs[0].Text, "second") << "the combo box shows the selected row";
  combo->DropDown();
  Buffer->Render();
  Expect(10, 9, 255, 255, 0, "combo box");
  Expect(10, 30, 0, 255, 0, "the open list over the button drawn after it");
  Expect(30, 30, 255, 0, 0, "the button beside the list");
  root->DispatchMouseDown(nullptr, mbLeft, ssLeft, 60, 60);
  root->DispatchMouseUp(nullptr, mbLeft, 0, 60, 60);
  EXPECT_FALSE(combo->IsDroppedDown());
  Buffer->Render();
  Expect(10, 30, 255, 0, 0, "closed by the press outside");
}
