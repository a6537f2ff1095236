// The edit control drawn in whole frames on a headless context: the caret glyph at the caret while
// the control has the focus and the caret is in its visible phase, and a text wider than the box
// scrolled so that the caret stays inside.
#include <vector>

#include "GuiGLFixture.h"
#include "gui/FontFixture.h"
#include "gui/XEditControl.h"
#include "gui/gl/FontGLFixture.h"
#include "render/scene/KVRMisc.h"

namespace {

using namespace kvr;

class EditOnDriver : public kvrtest::GuiOnDriver {
protected:
  static constexpr int kLeft = 8, kTop = 8, kWidth = 20;
  // Every glyph is a white 3 x 6 quad one row below the pen and advances 5 pixels; the caret "|" is
  // 10 rows high, so that the row kCaretRow shows the caret alone.
  static constexpr int kTextRow = kTop + 4, kCaretRow = kTop + 9;
  void SetUp() override {
    GuiOnDriver::SetUp();
    kvrtest::FillFont(Font);
    kvrtest::WhiteAtlas(Font);
    Font.GetCharInfo('|')->PixelH = 10;
    Edit = Scene->Objects()->AddNewChild<TXEditControl>();
    Edit->PositionX = kLeft, Edit->PositionY = kTop;
    Edit->SetLogicWidth(kWidth), Edit->SetLogicHeight(14);
    Edit->SetBitmapFont(&Font);
  }
  void TearDown() override {
    Edit->SetFocused(false);
    GuiOnDriver::TearDown();
  }
  // The first columns of the runs of lit pixels along a row.
  std::vector<int> Runs(int y) {
    std::vector<int> starts;
    bool lit = false;
    for (int x = 0; x < kSize; ++x) {
      const bool on = At(x, y).R > 128;
      if (on && !lit) starts.push_back(x);
      lit = on;
    }
    return starts;
  }
  kvr::TKVRBitmapFont Font;
  TXEditControl* Edit = nullptr;
};

}  // namespace

TEST_F(EditOnDriver, TheCaretGlyphIsDrawnAtTheCaretWhileFocusedAndVisible) {
  Edit->SetCaption("ab");
  Edit->SetSelStart(2);
  Buffer->Render();
  EXPECT_EQ(Runs(kTextRow), (std::vector<int>{kLeft, kLeft + 5}));
  EXPECT_TRUE(Runs(kCaretRow).empty());

  Edit->SetFocused(true);
  Buffer->Render();
  EXPECT_EQ(Runs(kTextRow), (std::vector<int>{kLeft, kLeft + 5, kLeft + 10}));
  EXPECT_EQ(Runs(kCaretRow), (std::vector<int>{kLeft + 5}));

  // The hidden phase of the blink draws the text alone.
  Edit->DoProgress(TKVRProgressTimes{0.3, 0});
  ASSERT_FALSE(TXEditControl::CaretVisible());
  Buffer->Render();
  EXPECT_EQ(Runs(kTextRow), (std::vector<int>{kLeft, kLeft + 5}));
  EXPECT_TRUE(Runs(kCaretRow).empty());
}

TEST_F(EditOnDriver, AWideTextScrollsSoThatTheCaretStaysInsideTheBox) {
  Edit->SetFocused(true);
  Edit->SetCaption("abcdefgh");  // 40 pixels in a box of 20, the caret at the end
  // The first frame finds the caret outside; the next one draws the text scrolled.
  Buffer->Render();
  Buffer->Render();
  EXPECT_LT(Edit->ScrollOffset, 0);
  std::vector<int> caret = Runs(kCaretRow);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_GE(caret[0], kLeft);
  EXPECT_LE(caret[0] + 3, kLeft + kWidth);
  // Nothing is drawn outside the box.
  for (int x : Runs(kTextRow)) EXPECT_GE(x, kLeft);
  EXPECT_EQ(At(kLeft + kWidth, kTextRow).R, 0);

  // Back to the third character: the text scrolls the other way until the caret is inside.
  Edit->SetSelStart(3);
  TXEditControl::ShowCaret();
  Buffer->Render();
  Buffer->Render();
  caret = Runs(kCaretRow);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_GE(caret[0], kLeft);
  EXPECT_LE(caret[0] + 3, kLeft + kWidth);
  // At the start the offset is 0 at once.
  uint16_t home = 36;
  Edit->KeyRepeat(home, 0);
  EXPECT_EQ(Edit->ScrollOffset, 0);
}
