// Text and image controls without drawing: where the caption's pen goes for each alignment and font
// kind, the fade cycle, and the stored forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRSceneGraph.h"

namespace {

using namespace kvr;

// Compares exactly, without a tolerance, so it suits only colours that must come back bit for bit;
// a NaN component would never match.
bool Same(const TVector4f& a, const TVector4f& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W; }

// Records where it is asked to draw; every text measures 30 x 8.
struct TFakeBitmapFont : TKVRGuiBitmapFont {
  TVector2f Pen{};
  // Starts at -1, which no case expects, so a draw that never reaches the font fails the alignment
  // check instead of passing on a default.
  int Alignment = -1;
  std::string Text;
  TVector4f Color{};
  // Only the height shows up in the expected pens. The width of 30 does not, because the control
  // passes the horizontal alignment on and leaves the pen at the anchor.
  void MeasureText(const std::string&, bool, int& w, int& h) override { w = 30, h = 8; }
  void RenderText(TRenderContextInfo&, const std::string& text, const TKVRBitmapFontCharEvent&, const TVector2f& pen,
                  const TVector4f&, const TVector4f&, const TVector4f&, const TVector4f&, bool,
                  const TVector4f& color, int alignment) override {
    Pen = pen, Text = text, Color = color, Alignment = alignment;
  }
};

struct TFakeSpaceText : TKVRGuiSpaceFont {
  TKVRTextAdjust FAdjust;
  // Hands out a reference to the fake's own field, so the test can read afterwards what the
  // control wrote during the draw.
  TKVRTextAdjust& Adjust() override { return FAdjust; }
  void SetModulateColor(const TVector4f&) override {}
  TVector2f Pen{};
  std::u16string Wide;
  // The fractions tell rounding from cutting off: 10.6 must become 11 and 4.4 must become 4 in the
  // integer sizes checked below.
  void MeasureText(const std::string&, float& w, float& h) override { w = 10.6f, h = 4.4f; }
  void RenderTextAt(TRenderContextInfo&, const std::string&, const TVector2f& pen) override { Pen = pen; }
  // Both draw calls store into the same Pen, but only this one fills Wide, so a non-empty Wide
  // shows that the wide path was taken.
  void RenderWideTextAt(TRenderContextInfo&, const std::u16string& text, const TVector2f& pen) override {
    Pen = pen, Wide = text;
  }
};

TEST(GuiText, ThePenFollowsTheTextAlignmentForBothFontKinds) {
  // One row holds an alignment pair and the pen expected for each font kind. X is 5 + 3 = 8 at the
  // left, 5 + 100 - 3 = 102 at the right and 5 + 50 + 3 = 58 in the middle.
  struct TCase {
    TKVRHAlign H;
    TKVRVAlign V;
    // The bitmap pen takes the text height into account: at the bottom 7 - 4 - 20 + 8 = -9, in the
    // middle 7 + 4 - (20 - 8) / 2 = 5.
    float BitmapX, BitmapY;
    // The code handed to the bitmap font: 0 left, 1 right, 2 centred. halRightWidth gets the
    // centred pen position but still passes 0.
    int Alignment;
    // The space font's pen ignores the text height, giving -17 at the bottom and 7 + 4 - 20 / 2 =
    // 1 in the middle; Horz and Vert carry the rest of the alignment.
    float SpaceX, SpaceY;
    TKVRTextHorzAdjust Horz;
    TKVRTextVertAdjust Vert;
  };
  // Box 100 x 20 at (5, 7) of the frame, offsets 3 and 4; the bitmap text is 8 high.
  const TCase cases[] = {
      {halLeft, valTop, 8, 11, 0, 8, 11, haLeft, vaTop},
      {halRight, valBottom, 102, 7 - 4 - 20 + 8, 1, 102, 7 - 4 - 20, haRight, vaBottom},
      {halMiddle, valMiddle, 58, 7 + 4 - 6, 2, 58, 7 + 4 - 10, haCenter, vaCenter},
      {halRightWidth, valBottomHeight, 58, 7 + 4 - 6, 0, 58, 7 + 4 - 10, haCenter, vaCenter},
  };
  TRenderContextInfo rci;
  rci.Clear();
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.H));
    TKVRBaseGuiTextControl t;
    t.TextHAlign = c.H, t.TextVAlign = c.V, t.TextOffsetX = 3, t.TextOffsetY = 4;
    t.SetUserBlend(0.5f);
    // DrawText is called directly here, not through DoRender, so the blend is brought up to date
    // by hand. The colour's alpha of 0.8 times 0.5 gives the 0.4 expected below.
    t.UpdateBlendAndScale();
    TFakeBitmapFont font;
    t.SetBitmapFont(&font);
    t.DrawText(rci, {1, 1, 1, 0.8f}, 5, 7, "abc", 100, 20, nullptr);
    EXPECT_FLOAT_EQ(font.Pen.X, c.BitmapX);
    EXPECT_FLOAT_EQ(font.Pen.Y, c.BitmapY);
    EXPECT_EQ(font.Alignment, c.Alignment);
    EXPECT_FLOAT_EQ(font.Color.W, 0.4f) << "the alpha carries the blend";
    TFakeSpaceText space;
    // The bitmap font was set first and is not taken away by the test. From here on the space font
    // must answer, which the measured 11 x 4 confirms against the bitmap font's 30 x 8.
    t.SetSpaceText(&space);
    t.DrawWideText(rci, {1, 1, 1, 1}, 5, 7, u"wide", 100, 20, nullptr);
    EXPECT_FLOAT_EQ(space.Pen.X, c.SpaceX);
    EXPECT_FLOAT_EQ(space.Pen.Y, c.SpaceY);
    EXPECT_EQ(space.Adjust().Horz(), c.Horz);
    EXPECT_EQ(space.Adjust().Vert(), c.Vert);
    EXPECT_EQ(space.Wide, u"wide");
    int w, h;
    t.MeasureText("x", w, h);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 4);
  }
  // The edge case in numbers: valBottom, offset 4, a 20-pixel box at 0: -24 + th.
  TKVRBaseGuiTextControl t;
  TFakeBitmapFont font;
  t.SetBitmapFont(&font);
  t.TextVAlign = valBottom, t.TextOffsetY = 4;
  // The draw below passes -1 for width and height, so the box has to come from these logical
  // sizes: 0 - 4 - 20 + 8 = -16 needs the 20 set here.
  t.SetLogicWidth(50), t.SetLogicHeight(20);
  t.DrawText(rci, {1, 1, 1, 1}, 0, 0, "x", -1, -1, nullptr);
  EXPECT_FLOAT_EQ(font.Pen.Y, -24 + 8);
  TKVRBaseGuiTextControl none;
  // Both start at 1 so that the zero sum proves MeasureText wrote them even though the control has
  // no font.
  int w = 1, h = 1;
  none.MeasureText("x", w, h);
  EXPECT_EQ(w + h, 0);
}

TEST(GuiText, BlinkingByColourUsesTheBlinkColourInTheShownPhase) {
  TKVRBaseGuiTextControl t;
  t.TextColor = {1, 0, 0, 1}, t.TextBlinkColor = {0, 1, 0, 1};
  t.SetBlinkMode(1);
  t.SetBlinkInterval(1);
  t.SetBlinkCount(-1);
  EXPECT_EQ(t.CurrentTextColor().X, 1);
  // A step of 0.1 is far shorter than the interval of 1, yet the colour changes at once: the first
  // step already toggles the phase.
  t.DoProgress({0.1, 0.1});
  EXPECT_EQ(t.CurrentTextColor().Y, 1);
  // Leaving the colour mode brings the plain text colour back immediately, with no further step.
  t.SetBlinkMode(0);
  EXPECT_EQ(t.CurrentTextColor().X, 1);
}

// ---- Fading --------------------------------------------------------------------------------------

TEST(GuiFade, InAndOutTwiceThenStopWithTheCountBackToOne) {
  TKVRImageGuiControl c;
  c.FadeOptions = FadeOptionBit(foIn) | FadeOptionBit(foOut);
  c.FadeTime = 1;
  // Two full cycles are asked for. The count goes down as cycles finish and ends at 1, so a caller
  // who wants two cycles again has to set it again.
  c.FadeCount = 2;
  std::vector<std::string> log;
  c.OnFadeInEnd = [&](TObject*) { log.push_back("in"); };
  c.OnFadeOutEnd = [&](TObject*) { log.push_back("out"); };
  c.SetFading(true);
  ASSERT_TRUE(c.Fading());
  EXPECT_EQ(c.FadePhase(), TKVRImageGuiControl::fpIn);
  // Each phase lasts 1 / 0.25 = 4 steps, and two cycles of two phases make 16. The limit of 100 in
  // the loop only keeps a fade that never ends from hanging the test.
  int steps = 0;
  while (c.Fading() && steps < 100) c.DoProgress({0.25, 0.25 * ++steps});
  EXPECT_EQ(log, (std::vector<std::string>{"in", "out", "in", "out"}));
  EXPECT_EQ(steps, 16);
  EXPECT_EQ(c.FadeCount, 1);

  // A freeze between, and a handler that stops the cycle.
  c.FadeOptions = FadeOptionBit(foIn) | FadeOptionBit(foFreeze) | FadeOptionBit(foOut);
  c.FadeFreezeTime = 0.5f;
  // Calls SetFading(false) from inside the control's own callback, so DoProgress must cope with
  // the fade being stopped under it. The fade-out must not start, and the phase stays at fpFreeze.
  c.OnFreezeEnd = [&](TObject*) {
    log.push_back("freeze");
    c.SetFading(false);
  };
  log.clear();
  c.SetFading(true);
  // The fade-in takes 4 steps and the freeze 0.5 / 0.25 = 2, well within 20. The second value
  // stays 0, so the fade has to run on the step length alone.
  for (int i = 0; i < 20 && c.Fading(); ++i) c.DoProgress({0.25, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"in", "freeze"}));
  EXPECT_EQ(c.FadePhase(), TKVRImageGuiControl::fpFreeze);

  TKVRImageGuiControl none;
  // With no fade option there is no phase to run, so the request is ignored.
  none.SetFading(true);
  EXPECT_FALSE(none.Fading());
  none.FadeOptions = FadeOptionBit(foOut);
  none.SetFading(true);
  // With foOut alone the cycle begins directly in the fade-out, at full strength.
  EXPECT_EQ(none.FadePhase(), TKVRImageGuiControl::fpOut);
  EXPECT_EQ(none.FadeFactor(), 1);
}

TEST(GuiFade, AnAutoDestroyingControlFreesItselfWhenItsFadeEnds) {
  TKVRScene scene;
  auto* parent = scene.Objects()->AddNewChild<TKVRImageGuiControl>();
  auto* c = parent->AddNewChild<TKVRImageGuiControl>();
  auto* sibling = parent->AddNewChild<TKVRImageGuiControl>();
  c->FadeOptions = FadeOptionBit(foIn);
  c->FadeAutoDestroy = true;
  c->FadeTime = 0.5f;
  c->SetFading(true);
  // Stepping the parent steps its children. After 0.3 the fade of 0.5 is still running, so both
  // children are there.
  parent->DoProgress({0.3, 0.3});
  EXPECT_EQ(parent->GetCount(), 2);
  // The total of 0.6 passes 0.5 and c is freed while the parent is walking its children. The
  // pointer c must not be used after this call.
  parent->DoProgress({0.3, 0.6});
  ASSERT_EQ(parent->GetCount(), 1);
  EXPECT_EQ(parent->GetChild(0), sibling);
}

// ---- Stored forms -----------------------------------------------------------------------------------

void Fill(TKVRImageGuiControl& c) {
  // Paired fields get different values, such as 64 and 60 here or 2 and 3 for the tile scales, so
  // that two fields swapped in a stored form show up. The fractions used are exact in binary,
  // which allows plain equality checks.
  c.Width = 64, c.SetLogicWidth(60);
  c.Events = GuiEventBit(ceMouse);
  c.SetCaption("Start game");
  c.TextVAlign = valBottom, c.TextHAlign = halMiddle, c.TextOffsetX = -2, c.TextOffsetY = 5;
  c.TextColor = {0.5f, 0.25f, 1, 1}, c.TextBlinkColor = {1, 0, 0, 0.5f};
  c.Formatted = true;
  c.FormatColWar = {1, 1, 0, 1};
  c.FadeOptions = FadeOptionBit(foIn) | FadeOptionBit(foFreeze);
  c.FadeAutoDestroy = true, c.FadeTime = 0.75f, c.FadeFreezeTime = 2;
  c.TileScaleX = 2, c.TileScaleY = 3, c.TileOffsetX = 1, c.TileOffsetY = -1, c.MatOffsetX = 4, c.MatOffsetY = -6;
}

// Checks what Fill sets. A field added to Fill needs its line here too, or its loss in a stored
// form goes unnoticed.
void ExpectSame(const TKVRImageGuiControl& a, const TKVRImageGuiControl& b) {
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.LogicWidth(), b.LogicWidth());
  EXPECT_EQ(a.Events, b.Events);
  EXPECT_EQ(a.Caption(), b.Caption());
  EXPECT_EQ(a.TextVAlign, b.TextVAlign);
  EXPECT_EQ(a.TextHAlign, b.TextHAlign);
  EXPECT_EQ(a.TextOffsetX, b.TextOffsetX);
  EXPECT_EQ(a.TextOffsetY, b.TextOffsetY);
  EXPECT_TRUE(Same(a.TextColor, b.TextColor));
  EXPECT_TRUE(Same(a.TextBlinkColor, b.TextBlinkColor));
  EXPECT_EQ(a.Formatted, b.Formatted);
  EXPECT_TRUE(Same(a.FormatColWar, b.FormatColWar));
  EXPECT_EQ(a.FadeOptions, b.FadeOptions);
  EXPECT_EQ(a.FadeAutoDestroy, b.FadeAutoDestroy);
  EXPECT_EQ(a.FadeTime, b.FadeTime);
  EXPECT_EQ(a.FadeFreezeTime, b.FadeFreezeTime);
  EXPECT_EQ(a.TileScaleX, b.TileScaleX);
  EXPECT_EQ(a.TileScaleY, b.TileScaleY);
  EXPECT_EQ(a.TileOffsetX, b.TileOffsetX);
  EXPECT_EQ(a.TileOffsetY, b.TileOffsetY);
  EXPECT_EQ(a.MatOffsetX, b.MatOffsetX);
  EXPECT_EQ(a.MatOffsetY, b.MatOffsetY);
}

TEST(GuiImageStreams, BinaryRecordRoundTripsAndDamagedCaptionLengthsFail) {
  TKVRImageGuiControl a, b;
  Fill(a);
  TMemoryStream m;
  a.SaveToStream(&m);
  // 42 bytes of the control, 4 + 10 of the caption, 107 of the text part, 34 of the image part.
  ASSERT_EQ(m.Size(), 42 + 14 + 107 + 34);
  // Writing leaves the position at the end, so the stream has to be rewound before reading.
  m.SetPosition(0);
  b.LoadFromStream(&m);
  ExpectSame(a, b);
  EXPECT_EQ(m.Position(), m.Size());

  // A negative length, and one far beyond the 197 - 46 = 151 bytes that follow it.
  for (const int32_t length : {-1, 1 << 30}) {
    TMemoryStream bad;
    // Rebuilds the record with only the caption length exchanged: the 42 bytes before it, the new
    // 4-byte value, then everything from offset 42 + 4 = 46.
    bad.WriteBuffer(m.Memory(), 42);
    bad.WriteValue(length);
    bad.WriteBuffer(m.Memory() + 46, m.Size() - 46);
    bad.SetPosition(0);
    TKVRImageGuiControl c;
    EXPECT_THROW(c.LoadFromStream(&bad), EReadError) << length;
    EXPECT_FALSE(c.IsUpdating()) << "the update bracket closes on failure";
    EXPECT_TRUE(c.Caption().empty());
  }
}

// The whole record is read before any of it applies: every cut of an image control's record is
// refused and leaves the control's own record as it was, and the stream where it was.
TEST(GuiImageStreams, EveryCutOfARecordIsRefusedAndChangesNothing) {
  TKVRImageGuiControl a;
  Fill(a);
  TMemoryStream full;
  a.SaveToStream(&full);
  // Left at its defaults, unlike the filled record, so even a partly applied load would change
  // what it saves.
  TKVRImageGuiControl c;
  TMemoryStream before;
  c.SaveToStream(&before);
  // Runs from the empty stream to one byte short of the whole record; the full size is left out
  // because it would load.
  for (int64_t cut = 0; cut < full.Size(); ++cut) {
    SCOPED_TRACE(cut);
    TMemoryStream part;
    part.WriteBuffer(full.Memory(), cut);
    part.SetPosition(0);
    EXPECT_THROW(c.LoadFromStream(&part), EReadError);
    EXPECT_EQ(part.Position(), 0);
    TMemoryStream after;
    c.SaveToStream(&after);
    // The same control serves all cuts, so once it has changed every later comparison would fail
    // too; the assertion stops at the first one.
    ASSERT_EQ(std::string(after.View()), std::string(before.View()));
  }
}

TEST(GuiImageStreams, KeyedTextRoundTripsAndResetRestoresTheDefaults) {
  TKVRImageGuiControl a, b;
  Fill(a);
  // Set here because neither Fill nor ExpectSame covers the font name.
  a.FontName = "Big";
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "Image");
  a.SaveToParserStruct(node);
  // The option set is stored as one named boolean per option and the alignment as its enumerator's
  // name, so renaming either would break stored documents.
  EXPECT_TRUE(node->FindChild("FadeOptions")->ReadBoolean("foFreeze"));
  EXPECT_EQ(node->FindChild("TextVAlign")->Value(), "valBottom");
  TKVRParserEx copy;
  // Goes through real text rather than handing over the node, so writing and parsing of numbers,
  // names and the caption's space are tested as well.
  ASSERT_TRUE(copy.LoadFromText(doc.SaveToText()));
  b.LoadFromParserStruct(copy.GetSection(0), true);
  ExpectSame(a, b);
  EXPECT_EQ(b.FontName, "Big");

  TKVRParserEx empty;
  // An empty section with the second argument true puts the fields back to their defaults,
  // although b still holds everything loaded above.
  b.LoadFromParserStruct(empty.AddSection(nullptr, "E"), true);
  EXPECT_TRUE(b.Caption().empty());
  EXPECT_EQ(b.TileScaleX, 1);
  EXPECT_EQ(b.FadeOptions, 0);
  EXPECT_TRUE(Same(b.TextColor, {1, 1, 1, 1}));
  EXPECT_EQ(b.FontName, "Big") << "the font name survives a reset";
}

TEST(GuiImageStreams, AssignCopiesTheImageAndTextParts) {
  TKVRImageGuiControl a, b;
  Fill(a);
  TFakeBitmapFont font;
  a.SetBitmapFont(&font);
  a.SetWideCaption(u"wide");
  b.Assign(&a);
  EXPECT_EQ(b.TileScaleY, 3);
  EXPECT_EQ(b.MatOffsetY, -6);
  EXPECT_EQ(b.Caption(), "Start game");
  // Both controls now refer to the same font object; the font is not duplicated.
  EXPECT_EQ(b.BitmapFont(), &font);
  EXPECT_TRUE(b.WideCaption().empty()) << "the wide caption is not copied";
  EXPECT_EQ(b.FadeTime, 0) << "fading is not copied";
  TKVRBaseGuiTextControl t;
  // The source is an image control and the target only a text control, so just the parts they
  // share can be taken over.
  t.Assign(&a);
  EXPECT_EQ(t.Caption(), "Start game");
}

}  // namespace
