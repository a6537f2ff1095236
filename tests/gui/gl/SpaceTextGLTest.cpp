// Display-list fonts over DejaVu Sans on a headless context: bitmap text inside its measured box,
// extruded outlines, shared entries, renewal, wrapping, the text control's drawing through its font
// interface, and failures that leave the frame going.
#include <gtest/gtest.h>

#include "support/KVRLogCapture.h"
#include "gui/fonts/KVRSpaceText.h"
#include "gui/fonts/XFontCollection.h"
#include "gui/gl/FontGLFixture.h"
#include "render/gui/KVRGuiImage.h"
#include "render/gl/KVRContext.h"

namespace {

using namespace kvr;

constexpr const char* KFace = "DejaVu Sans";

class SpaceTextOnDriver : public kvrtest::FontOnDriver {
protected:
  // A test may have pointed the dispatch at a table on its own stack, which is gone by now. The
  // reset comes before the base class deactivates and releases the context.
  void TearDown() override {
    SetGLDispatch(nullptr);
    kvrtest::FontOnDriver::TearDown();
  }
  static void Setup(TKVRSpaceText& t, float height) {
    t.Font().SetName(KFace);
    t.SetFontHeight(height);
  }
};

TEST_F(SpaceTextOnDriver, BitmapTextInksOnlyInsideItsMeasuredBox) {
  TKVRSpaceText2D t;
  Setup(t, 20);
  t.SetModulateColor({1, 0, 0, 1});
  t.RenderTextAt(Rci, "HIE", {5, 50});
  float w = 0, h = 0;
  // Null passes no string, so the size is that of the text just drawn, "HIE".
  t.MeasureText(nullptr, w, h);
  EXPECT_GT(w, 20);
  EXPECT_EQ(h, 20);
  const kvrtest::TInkBox box = Ink();
  ASSERT_FALSE(box.Empty());
  // The box hangs from the pen: x from 5 to 5 + w, y from 50 - h to 50.
  EXPECT_GE(box.Left, 5);
  // Pixel column x spans x to x + 1, so ink that ends at 5 + w lies in columns below it. The top
  // is strict for the same reason: with y up, the first row under the pen at 50 is row 49.
  EXPECT_LT(box.Right, 5 + w);
  EXPECT_GE(box.Bottom, 50 - h);
  EXPECT_LT(box.Top, 50);
  const kvrtest::TRGBA p = At((box.Left + box.Right) / 2, box.Bottom);
  EXPECT_EQ(p.G + p.B, 0) << "drawn in the modulate colour";
}

TEST_F(SpaceTextOnDriver, AnOutlineTextSeenEdgeOnCoversPixelsOnlyWhenExtruded) {
  for (float extrusion : {0.0f, 0.5f}) {
    SCOPED_TRACE(extrusion);
    // Clears the pixels of the previous pass, which would otherwise count as ink in this one.
    Reset();
    TKVRSpaceText t;
    Setup(t, 24);
    t.SetBitmapMode(false);
    t.Adjust().SetVert(vaBottom);  // the baseline at the pen
    t.SetExtrusion(extrusion);
    GL->glTranslatef(32, 20, 0);
    // A quarter turn about y lays the text's x axis along the view direction. Flat glyphs then
    // have no width on screen, while the depth of extruded ones turns into screen x and covers
    // pixels.
    GL->glRotatef(90, 0, 1, 0);
    t.RenderTextAt(Rci, "HI", {0, 0});
    GL->glLoadIdentity();
    ASSERT_NE(t.CurrentEntry(), nullptr);
    EXPECT_EQ(t.CurrentEntry()->Height, 0) << "outline glyphs";
    EXPECT_EQ(Ink().Empty(), extrusion == 0);
  }
  // Face-on the same text covers pixels without extrusion.
  Reset();
  TKVRSpaceText t;
  Setup(t, 24);
  t.SetBitmapMode(false);
  t.Adjust().SetVert(vaBottom);
  t.RenderTextAt(Rci, "HI", {5, 20});
  EXPECT_FALSE(Ink().Empty());
}

TEST_F(SpaceTextOnDriver, TextsWithTheSameSettingsShareOneEntry) {
  // Held by pointer so that it can be destroyed before b, which then keeps the entry alive and e
  // valid for the last checks.
  auto a = std::make_unique<TKVRSpaceText2D>();
  TKVRSpaceText2D b;
  Setup(*a, 16);
  Setup(b, 16);
  a->RenderTextAt(Rci, "a", {5, 40});
  b.RenderTextAt(Rci, "b", {5, 20});
  ASSERT_NE(a->CurrentEntry(), nullptr);
  TFontEntry* e = a->CurrentEntry();
  EXPECT_EQ(b.CurrentEntry(), e);
  EXPECT_EQ(e->RefCount, 2);
  const uint32_t base = e->ListRange->Handle();
  a.reset();
  EXPECT_EQ(e->RefCount, 1);
  EXPECT_EQ(e->ListRange->Handle(), base) << "releasing one keeps the lists";
}

TEST_F(SpaceTextOnDriver, AFontChangeRenewsTheEntryAndATextChangeDoesNot) {
  TKVRSpaceText2D t;
  Setup(t, 16);
  t.RenderTextAt(Rci, "one", {5, 40});
  TFontEntry* e = t.CurrentEntry();
  ASSERT_NE(e, nullptr);
  const uint32_t base = e->ListRange->Handle();
  t.SetText("two");
  EXPECT_FALSE(t.RenewPending());
  t.RenderTextAt(Rci, "three", {5, 40});
  EXPECT_EQ(t.CurrentEntry(), e);
  EXPECT_EQ(e->ListRange->Handle(), base);
  // The setter only marks the renewal; the entry is exchanged at the next draw. That draw drops
  // the old entry, so e must not be read after it and the checks go through CurrentEntry().
  t.Font().SetStyle(fsBold);
  EXPECT_TRUE(t.RenewPending());
  t.RenderTextAt(Rci, "three", {5, 40});
  ASSERT_NE(t.CurrentEntry(), nullptr);
  EXPECT_EQ(t.CurrentEntry()->Style, fsBold);
  EXPECT_EQ(GetFontManager().Count(), 1) << "the old entry went with its last user";
}

TEST_F(SpaceTextOnDriver, AHeightThatRoundsToZeroGivesOutlines) {
  TKVRSpaceText2D t;
  Setup(t, 0.4f);
  t.RenderTextAt(Rci, "H", {5, 40});
  ASSERT_NE(t.CurrentEntry(), nullptr);
  EXPECT_EQ(t.CurrentEntry()->Height, 0);
  EXPECT_GT(t.CharWidth('H'), 0.5f);
  EXPECT_LT(t.CharWidth('H'), 1.0f) << "in em units";
}

TEST_F(SpaceTextOnDriver, MeasuringCountsLinesButNotATrailingReturn) {
  TKVRSpaceText2D t;
  Setup(t, 16);
  // Each further line adds the font height plus VSpace, 16 + 2 = 18. "\r\n" counts as one break,
  // so two lines measure 16 + 18 = 34.
  t.VSpace = 2;
  t.RenderTextAt(Rci, "ab", {5, 40});
  float w1, h1, w2, h2, w3, h3;
  const std::string one = "ab", two = "ab\r\ncd", trailing = "ab\r";
  t.MeasureText(&one, w1, h1);
  t.MeasureText(&two, w2, h2);
  t.MeasureText(&trailing, w3, h3);
  EXPECT_EQ(h1, 16);
  EXPECT_EQ(h2, 16 + 18);
  EXPECT_EQ(h3, 16) << "a trailing return adds no line";
  EXPECT_EQ(w3, w1);
  EXPECT_GT(w2, 0);
}

TEST_F(SpaceTextOnDriver, WrappingBreaksInsideAFirstLongWordAndMovesALaterWordWhole) {
  TKVRSpaceText2D t;
  Setup(t, 16);
  t.RenderTextAt(Rci, "a", {5, 40});
  const float a = t.CharWidth('a'), b = t.CharWidth('b'), space = t.CharWidth(' ');
  ASSERT_GT(a, 0);
  std::string r;
  // Three letters fit in 3.5 widths and a fourth does not, so ten split into 3 + 3 + 3 + 1. The
  // half width keeps rounding from deciding the break.
  t.WrapText("aaaaaaaaaa", '\r', r, 3.5f * a);
  EXPECT_EQ(r, "aaa\raaa\raaa\ra");
  // There is room for "aa bbb" but not for the fourth b. The word moves down whole, and the space
  // before it stays on the first line.
  t.WrapText("aa bbbb", '\r', r, 2 * a + space + 3.5f * b);
  EXPECT_EQ(r, "aa \rbbbb");
  std::u16string wide;
  t.WrapWideText(u"aa bbbb", u'\r', wide, 2 * a + space + 3.5f * b);
  EXPECT_EQ(wide, u"aa \rbbbb");
}

TEST_F(SpaceTextOnDriver, ATextControlDrawsThroughItsFontInterface) {
  TKVRSpaceText2D t;
  Setup(t, 16);
  TKVRBaseGuiTextControl control;
  control.UpdateBlendAndScale();
  control.SetSpaceText(&t);
  control.TextHAlign = halRight;
  control.DrawText(Rci, {0, 1, 0, 1}, 4, 50, "HI", 40, 20, nullptr);
  // Drawing has carried the control's own alignment over to the text object. The box runs from 4
  // to 4 + 40 = 44, the limit checked below.
  EXPECT_EQ(t.Adjust().Horz(), haRight);
  const kvrtest::TInkBox box = Ink();
  ASSERT_FALSE(box.Empty());
  EXPECT_LT(box.Right, 44) << "right-aligned at the box's right edge";
  // A black frame would pass this check too, so the next one asks for green pixels.
  EXPECT_EQ(CountWhere([](const kvrtest::TRGBA& p) { return p.R + p.B > 0; }), 0) << "drawn in the control's green";
  EXPECT_GT(CountWhere([](const kvrtest::TRGBA& p) { return p.G > 0; }), 0);
}

// glGenLists that has no lists left.
GLuint APIENTRY NoLists(GLsizei) { return 0; }

TEST_F(SpaceTextOnDriver, RunningOutOfListsIsLoggedOnceAndTheFrameGoesOn) {
  kvrtest::TLogCapture log;
  // A copy of the driver's table with one entry replaced, so every other GL call still reaches the
  // driver.
  TKVRGLDispatch table = KVRDriverGLDispatch();
  table.glGenLists = &NoLists;
  SetGLDispatch(&table);
  TKVRSpaceText2D t;
  Setup(t, 16);
  EXPECT_NO_THROW(t.RenderTextAt(Rci, "x", {5, 40}));
  // Renewed with the same settings: the entry fails again, and is not logged again.
  t.SetExtrusion(1);
  // The settings are back to those that failed, but the renewal stays pending, so the next draw
  // asks for lists a second time.
  t.SetExtrusion(0);
  EXPECT_TRUE(t.RenewPending());
  EXPECT_NO_THROW(t.RenderTextAt(Rci, "y", {5, 40}));
  // The driver's table has to be back before the local one goes out of scope.
  SetGLDispatch(nullptr);
  EXPECT_EQ(log.Count("FontManager: no more display lists available"), 1);
  EXPECT_EQ(t.CurrentEntry(), nullptr);
  EXPECT_EQ(GetFontManager().Count(), 0) << "no part of the failed entry is kept";
  EXPECT_TRUE(Ink().Empty());
}

TEST_F(SpaceTextOnDriver, AWideFontWhoseFileIsRefusedDrawsWithTheMatchedFace) {
  kvrtest::TLogCapture log;
  TXWideFontCollection fonts;
  TXWideFontItem* item = fonts.Add();
  item->FontName = KFace;
  item->FontHeight = 16;
  // The refusal is logged here, before anything is drawn. FontName stays set and supplies the face
  // for the draw below.
  item->SetFontFile("../../x.ttf");
  EXPECT_EQ(log.Count("Can't load font file: ../../x.ttf"), 1);
  item->GetFont()->RenderTextAt(Rci, "Hi", {5, 40});
  EXPECT_FALSE(Ink().Empty());
}

TEST_F(SpaceTextOnDriver, AWideRangeBuildsListsPerCharacter) {
  TKVRSpaceText2D t;
  Setup(t, 16);
  t.SetCharacterRange(stcrUnicode);
  t.SetCharacterRangeFirst(0);
  // The range spans 0x300 = 768 characters, yet lists are made only for the three in the string:
  // H, 0xE9 and 0x141. ListOf gives 0 for a character without a list, a value glGenLists never
  // hands out as a name.
  t.SetCharacterRangeLast(0x2FF);
  t.RenderWideTextAt(Rci, u"H\u00e9\u0141", {5, 40});
  TFontEntry* e = t.CurrentEntry();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(TFontManager::IsWideRange(*e));
  EXPECT_EQ(e->GlyphLists.size(), 3u);
  EXPECT_NE(e->ListOf(0x141), 0u);
  EXPECT_EQ(e->ListOf('Z'), 0u) << "only the characters drawn";
  EXPECT_FALSE(Ink().Empty());
}

}  // namespace
