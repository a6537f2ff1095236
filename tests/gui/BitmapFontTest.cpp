// Bitmap fonts: measuring, alignment and layout offsets, wrapping, position data and colour
// arguments under the markup, and the glyph quads a text draws (through a recording GL table).
#include <gtest/gtest.h>

#include <cstdio>

#include "gui/FontFixture.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace {

using namespace kvr;
using kvrtest::FillFont;
using kvrtest::TFontShape;

// A base font (letters 5 with spacing, lines 10 + 2) with the style "bold" drawn by a wider, taller
// font (letters 7, lines 14 + 2).
class BitmapFont : public ::testing::Test {
protected:
  // Every test starts from stock markup words and an empty colour stack, because both are shared
  // state outside the fixture and earlier tests change them. Only Base is given a family member,
  // so the tests draw and measure through Base, and Bold is reached by the style name alone.
  void SetUp() override {
    ResetMarkupWords();
    KVRMarkupColorStack().Flush();
    FillFont(Base);
    FillFont(Bold, {.Width = 6, .Space = 3, .CharHeight = 14});
    TFontFamilyMember& m = Base.Family().AddMember();
    m.StyleName = "bold";
    m.FontName = "Bold";
    m.Font = &Bold;
  }
  void TearDown() override { ResetMarkupWords(); }
  TKVRBitmapFont Base, Bold;
};

// Each letter counts its width plus one unit of spacing, also the last one, so "A" gives 5. A line
// break adds the line height plus 2: "ab\r\ncd" is 10 + 2 + 10 = 22. In the bold row with a break,
// the break adds 14 + 2 and the base height of 10 is counted once, giving 26, while bold text
// without a break still measures 10.
TEST_F(BitmapFont, MeasureTextCountsAdvancesLinesAndStyleSwitches) {
  struct TCase {
    const char* Text;
    bool Markup;
    int Width, Height;
  };
  const TCase cases[] = {
      {"", true, 0, 0},
      {"A", true, 5, 10},
      {"ab\r\ncd", true, 10, 22},                    // the line feed adds no width
      {"a\tb", true, 14, 10},                        // a tab without a glyph measures as a space
      {"%style(bold)%ab", true, 14, 10},             // the style font's advances
      {"%style(bold)%ab\rc", true, 14, 26},          // the style font's line height
      {"%style(nope)%ab", true, 10, 10},             // an unknown style keeps the base font
      {"%style(bold)%a%style(x)%a", true, 12, 10},   // and returns to it
      {"%c(x)%a", false, 35, 10},                    // markup off: the tag's letters count
      {"%c(x)%a", true, 5, 10},
      {"\xC3\xA9", true, 5, 10},                     // UTF-8 e acute: one glyph, one advance
      {"\xE9", true, 5, 10},                         // a byte outside UTF-8 stands for itself
  };
  // The bytes of the UTF-8 sequence have glyphs of their own that must not be used.
  Base.SetCharWidth(0xC3, 9);
  Base.SetCharWidth(0xA9, 9);
  // If the two bytes of the UTF-8 row were measured one by one, the widths set above would give 10
  // + 10 = 20 instead of 5.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    int w = -1, h = -1;
    Base.MeasureText(c.Text, w, c.Markup, h);
    EXPECT_EQ(w, c.Width);
    EXPECT_EQ(h, c.Height);
  }
  // Code 9 is the tab. With a width of its own it adds 7 + 1, so the text measures 5 + 8 + 5 = 18,
  // where the row in the table got 14 from the space's 3 + 1.
  Base.SetCharWidth(9, 7);
  int w, h;
  Base.MeasureText("a\tb", w, true, h);
  EXPECT_EQ(w, 18) << "a tab with a glyph measures as itself";
  // Both lines are 10 wide, so adding the second one would show as 20.
  EXPECT_EQ(Base.TextWidth("ab\rcd", true), 10) << "one line only";
}

// A table of 128 records covers the codes 0 to 127. Reads outside it give null or zero and writes
// are dropped, so callers may pass codes from decoded text without checking the range first.
TEST_F(BitmapFont, CodesWithoutGlyphRecordHaveNoWidthNorTexture) {
  TKVRBitmapFont small;
  FillFont(small, {.GlyphCount = 128});
  // The e acute decodes to code 233, beyond the table, and adds neither width nor spacing: 5 + 0 +
  // 5 = 10. The literal is split before the b because b is a hex digit and would otherwise be read
  // as part of the escape.
  EXPECT_EQ(small.TextWidth("a\xC3\xA9" "b", true), 10);
  EXPECT_EQ(small.GetCharInfo(128), nullptr);
  EXPECT_EQ(small.GetCharInfo(-1), nullptr);
  EXPECT_EQ(small.GetCharWidth(200), 0);
  small.SetCharWidth(200, 5);  // ignored
  small.SetCharOffsetX(-3, 5);
  EXPECT_EQ(small.GetCharWidth(200), 0);
  // The corners start at 9 so that the zeros must have been written by the call and not merely
  // left there.
  TVector2f tl{9, 9}, br{9, 9};
  small.GetCharTexCoords(130, tl, br);
  EXPECT_EQ(tl.X + tl.Y + br.X + br.Y, 0);
  // Negative counts and spacings are clamped to 0 instead of being stored.
  small.SetGlyphCount(-4);
  EXPECT_EQ(small.GlyphCount(), 0);
  small.SetHSpace(-2), small.SetVSpace(-1);
  EXPECT_EQ(small.HSpace(), 0);
  EXPECT_EQ(small.VSpace(), 0);
}

// Start counts characters from 1, so 4 is the c behind the line break in "ab\rcde", and the offset
// covers that line alone. Alignment 1 gives the line's full width, 2 gives half of it, 0 gives
// nothing. Halves go to the even neighbour: 2.5 becomes 2 for "a", and 7.5 becomes 8 for "abc".
TEST_F(BitmapFont, AlignmentAndLayoutOffsetsRoundHalvesToEven) {
  struct TAlign {
    const char* Text;
    int Start, Alignment, Expected;
  };
  const TAlign aligns[] = {
      {"ab\rcde", 1, 0, 0}, {"ab\rcde", 1, 1, 10}, {"ab\rcde", 4, 1, 15},
      {"a", 1, 2, 2},       {"abc", 1, 2, 8},      {"%style(bold)%a", 1, 1, 7},
  };
  for (const TAlign& a : aligns) {
    SCOPED_TRACE(std::string(a.Text) + " " + std::to_string(a.Start));
    EXPECT_EQ(Base.GetLineAlignOffset(a.Text, a.Start, true, a.Alignment), a.Expected);
  }
  struct TLayout {
    const char* Text;
    int Layout, Expected;
  };
  // Layout 2 gives the whole text height and 1 gives half: two lines are 10 + 2 + 10 = 22, hence
  // 22 and 11.
  const TLayout layouts[] = {{"a\rb", 2, 22}, {"a\rb", 1, 11}, {"a", 2, 10}, {"a", 1, 5}, {"a\rb", 0, 0}};
  for (const TLayout& l : layouts) EXPECT_EQ(Base.GetLayoutOffset(l.Text, l.Layout), l.Expected) << l.Text;
  TKVRBitmapFont odd;
  FillFont(odd, {.CharHeight = 9});
  EXPECT_EQ(odd.GetLayoutOffset("a", 1), 4) << "4.5 rounds to 4";
}

// The space at which a line is broken is replaced by a carriage return and line feed. In the first
// row "aaa" and the space take 15 + 4 = 19 of 20, so the next letter no longer fits and the break
// goes back to the space. A word with no space before it stays whole even when it is wider than
// the limit, as with seven letters of 35 against 20.
TEST_F(BitmapFont, WrapTextBreaksAtSpacesAndKeepsLongWordsWhole) {
  struct TCase {
    const char* Text;
    int Width;
    const char* Expected;
  };
  const TCase cases[] = {
      {"aaa bbb", 20, "aaa\r\nbbb"},
      {"aaaaaaa", 20, "aaaaaaa"},
      {"aaaaaaa bb", 20, "aaaaaaa\r\nbb"},
      {"ab\r\ncd ef", 100, "ab\r\ncd ef"},
      {"ab\r\ncd ef", 15, "ab\r\ncd\r\nef"},
      {" aaaaa", 10, " aaaaa"},  // a break at the line's start is no break
      {"%style(bold)%aaa bbb", 25, "%style(bold)%aaa\r\nbbb"},
      {"\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 20, "\xC3\xA9\xC3\xA9\r\n\xC3\xA9\xC3\xA9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The old content must be replaced, not appended to.
    std::string r = "old";
    Base.WrapText(c.Text, c.Width, r, true);
    EXPECT_EQ(r, c.Expected);
  }
}

// The position counts characters of the raw text, tags included. In "a%color(info)%b" the tag
// takes 13 characters, so 15 is the b and x is 10, while 1 stops before the tag and reports the
// default colour. A position beyond the end reports the state at the end, as 20 does for a text of
// 18 characters.
TEST_F(BitmapFont, GetTextPosDataFollowsStylesColoursAndLines) {
  const TVector4f d{0.5f, 0.5f, 0.5f, 0.25f}, att{1, 0, 0, 1}, info{0, 0, 1, 0.75f}, ext{0, 1, 1, 1}, war{1, 1, 0, 1};
  struct TCase {
    const char* Text;
    int Pos, Alignment, Layout;
    TVector4f Color;
    int Style, Y, X;
  };
  // Style is the index of the family member in use, or -1 for the base font. Y falls by 12 with
  // each line and starts at the layout offset, so layout 2 on two lines gives 22 - 12 = 10. With
  // alignment 1 the second line starts at its own width of 10, and one letter further is 15.
  const TCase cases[] = {
      {"ab", 2, 0, 0, d, -1, 0, 10},
      {"a%color(info)%b", 15, 0, 0, info, -1, 0, 10},  // the resolved alpha is kept
      {"a%color(info)%b", 1, 0, 0, d, -1, 0, 5},
      {"%color(ff000080)%a", 20, 0, 0, {1, 0, 0, 128 / 255.0f}, -1, 0, 5},
      {"%style(bold)%ab", 14, 0, 0, d, 0, 0, 7},
      {"%style(nope)%ab", 14, 0, 0, d, -1, 0, 5},
      {"ab\rcd", 4, 1, 0, d, -1, -12, 15},  // x starts from the next line's offset
      {"ab\rcd", 0, 1, 0, d, -1, 0, 10},
      {"ab\rcd", 4, 0, 2, d, -1, 10, 5},
      {"", 3, 0, 0, d, -1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " " + std::to_string(c.Pos));
    TVector4f color{};
    // The outputs start at 7, a value no row expects for style or y, so an output left unwritten
    // shows up, even for the empty text.
    int style = 7, y = 7, x = 7;
    // The call takes the layout before the alignment, the reverse of the table's columns.
    Base.GetTextPosData(c.Text, c.Pos, c.Layout, c.Alignment, att, info, ext, war, d, true, color, style, y, x);
    EXPECT_FLOAT_EQ(color.X, c.Color.X);
    EXPECT_FLOAT_EQ(color.Y, c.Color.Y);
    EXPECT_FLOAT_EQ(color.Z, c.Color.Z);
    EXPECT_FLOAT_EQ(color.W, c.Color.W);
    EXPECT_EQ(style, c.Style);
    EXPECT_EQ(y, c.Y);
    EXPECT_EQ(x, c.X);
  }
}

// Names are matched without regard to case or surrounding blanks. Six hex digits, with or without
// a leading # or $, take the alpha of the default colour, 0.25, and not the 0.8 of the current
// one; eight digits bring their own. Anything that is neither a name nor valid hex gives the
// default colour.
TEST_F(BitmapFont, ColourArgumentsNameHexIgnoreAndRestore) {
  const TVector4f d{0.5f, 0.5f, 0.5f, 0.25f}, cur{0.2f, 0.4f, 0.6f, 0.8f};
  const TVector4f att{1, 0, 0, 1}, info{0, 0, 1, 1}, ext{0, 1, 1, 1}, war{1, 1, 0, 1};
  struct TCase {
    const char* Argument;
    TVector4f Expected;
  };
  const TCase cases[] = {
      {"attention", att},      {" INFO ", info},           {"ExtraInfo", ext},
      {"warning", war},        {"ff000080", {1, 0, 0, 128 / 255.0f}},
      {"00ff00", {0, 1, 0, 0.25f}}, {"#0000ff", {0, 0, 1, 0.25f}}, {"$ffffff", {1, 1, 1, 0.25f}},
      {"ff00", d},             {"xyzxyz", d},              {"default", d},  // stored word, read as hex
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Argument);
    const TVector4f r = ResolveColorArgument(c.Argument, d, cur, att, info, ext, war);
    EXPECT_FLOAT_EQ(r.X, c.Expected.X);
    EXPECT_FLOAT_EQ(r.Y, c.Expected.Y);
    EXPECT_FLOAT_EQ(r.Z, c.Expected.Z);
    EXPECT_FLOAT_EQ(r.W, c.Expected.W);
  }
  // Besides returning white, this call saves the current colour on the shared stack, which the
  // restore below depends on.
  const TVector4f white = ResolveColorArgument("ignore", d, cur, att, info, ext, war);
  EXPECT_EQ(white.X + white.Y + white.Z, 3);
  EXPECT_FLOAT_EQ(white.W, 0.8f) << "white keeps the current alpha";
  // The blue of 0.6 is that of the colour saved by the call before, since white is what is passed
  // as current here. This also empties the stack for the next check.
  const TVector4f back = ResolveColorArgument("restore", d, white, att, info, ext, war);
  EXPECT_FLOAT_EQ(back.Z, 0.6f);
  const TVector4f stay = ResolveColorArgument("restore", d, info, att, info, ext, war);
  EXPECT_FLOAT_EQ(stay.Z, 1) << "nothing saved keeps the current colour";
  // After the change the new word must do what "ignore" did, which shows as one saved colour on
  // the stack. TearDown puts the stock words back, and the next SetUp of this fixture flushes the
  // saved entry.
  SetFormatSyntaxArgIgnore("hide");
  ResolveColorArgument("hide", d, cur, att, info, ext, war);
  EXPECT_EQ(KVRMarkupColorStack().Count(), 1) << "the words are changeable at run time";
}

TEST_F(BitmapFont, FamilyQueriesCompareStylesWithoutCase) {
  Base.SetName("BaseFont");
  // The twin differs from the first member only in case and has no font pointer set, so a lookup
  // that chose it could not return Bold.
  TFontFamilyMember& twin = Base.Family().AddMember();
  twin.StyleName = "BOLD";
  twin.FontName = "Second";
  EXPECT_EQ(Base.GetFontByStyle("Bold"), &Bold);
  EXPECT_EQ(Base.GetFontByStyle("other"), &Base);
  EXPECT_EQ(Base.GetFamilyIndexByStyle("bOLD"), 0) << "the first member wins";
  // An index outside the family gives the word "default" and does not fail.
  EXPECT_EQ(Base.GetFamilyStyleByIndex(5), "default");
  EXPECT_EQ(Base.GetFamilyFontNameByStyle("bold"), "Bold");
  EXPECT_EQ(Base.GetFamilyFontNameByStyle("none"), "BaseFont");
  // The start value of 9 shows that a failed search writes -1, and the font output falls back to
  // the searched font itself.
  int index = 9;
  TKVRCustomBitmapFont* f = nullptr;
  Base.FindStyle("none", index, f);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(f, &Base);
  TKVRBitmapFont copy;
  // The copy takes over the family with its font pointers, so both fonts refer to the same Bold,
  // which has to outlive them.
  copy.Assign(&Base);
  EXPECT_EQ(copy.Family().Count(), 2);
  EXPECT_EQ(copy.GetFontByStyle("bold"), &Bold);
  EXPECT_EQ(copy.Glyphs(), Base.Glyphs());
  EXPECT_EQ(copy.CharHeight(), 10);
}

// A scene object that counts the change notices it gets, and may unregister on the first.
struct TUser : TKVRUpdateAbleComponent {
  std::vector<int>* Order = nullptr;
  int Id = 0;
  TKVRCustomBitmapFont* LeaveFont = nullptr;
  // Unregistering here happens while the font is still going through its users, so that walk has
  // to cope with a user removing itself.
  void NotifyChange(TObject*) override {
    Order->push_back(Id);
    if (LeaveFont) LeaveFont->UnregisterUser(this);
  }
};

TEST_F(BitmapFont, AssignTellsTheUsersLastRegisteredFirst) {
  std::vector<int> order;
  TUser a, b, c;
  a.Order = b.Order = c.Order = &order;
  a.Id = 1, b.Id = 2, c.Id = 3;
  b.LeaveFont = &Base;
  // The second registration of a is ignored: it adds no entry and does not move a to the end, or 1
  // would come first in the order below.
  Base.RegisterUser(&a), Base.RegisterUser(&b), Base.RegisterUser(&c), Base.RegisterUser(&a);
  // User b leaves during its own notice, yet a is still told afterwards. The count then drops from
  // 3 to 2.
  Base.Assign(&Bold);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Base.UserCount(), 2);
}

// ---- Drawing, recorded -------------------------------------------------------------------------------

struct TQuad {
  float Left, Top, Right, Bottom;
  std::vector<std::string> Colors;
};

class BitmapFontDrawing : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    kvrtest::RecordingGLTest::SetUp();
    ResetMarkupWords();
    FillFont(Base);
    FillFont(Bold, {.Width = 6, .Space = 3, .CharHeight = 14});
    Bold.GetCharInfo('b')->OffsY = 4;  // shows that the style font's table is used
    TFontFamilyMember& m = Base.Family().AddMember();
    m.StyleName = "bold";
    m.Font = &Bold;
    Rci.Clear();
    Rci.GLStates = &States;
  }
  void Draw(const std::string& text, bool markup, const TVector4f& color, int layout = 0, int alignment = 0,
            const TKVRFontCharEvent& onChar = {}) {
    // The trace is emptied first, so counts and quads cover just the one text drawn here.
    Calls().clear();
    Base.RenderText(Rci, text, onChar, nullptr, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, markup, color,
                    layout, alignment);
  }
  int Count(const std::string& prefix) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    for (const std::string& c : Calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  // The quads drawn, with the colours set before their vertices.
  std::vector<TQuad> Quads() {
    std::vector<TQuad> quads;
    std::vector<std::string> colors;
    float x[4], y[4], z;
    int k = 0;
    for (const std::string& c : Calls()) {
      // The prefix is 10 characters long, and the closing bracket is the eleventh one removed,
      // which leaves the bare list of numbers.
      if (c.rfind("glColor4f(", 0) == 0) colors.push_back(c.substr(10, c.size() - 11));
      // The values are parsed straight into slot k, and k moves on only when all three were read,
      // so other calls leave it unchanged. The fourth vertex closes the quad, which takes the
      // colours gathered since the previous one.
      if (std::sscanf(c.c_str(), "glVertex3f(%f,%f,%f)", &x[k], &y[k], &z) == 3 && ++k == 4) {
        quads.push_back({x[0], y[0], x[2], y[2], colors});
        colors.clear();
        k = 0;
      }
    }
    return quads;
  }
  TKVRBitmapFont Base, Bold;
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

// The pen starts at 0 and y grows upwards, so glyphs have negative y. The space draws no quad and
// advances by 3, which puts b at 5 + 3 = 8. In the second text the first bold b starts at 5 and
// the next at 5 + 6 + 1 = 12.
TEST_F(BitmapFontDrawing, GlyphQuadsHangFromThePenInOneBatchPerFontRun) {
  Draw("a b", true, {1, 1, 1, 1});
  std::vector<TQuad> q = Quads();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FLOAT_EQ(q[0].Left, 0);
  EXPECT_FLOAT_EQ(q[0].Top, -1);
  EXPECT_FLOAT_EQ(q[0].Right, 3);
  EXPECT_FLOAT_EQ(q[0].Bottom, -7);
  EXPECT_FLOAT_EQ(q[1].Left, 8) << "the space advances without the spacing";
  EXPECT_EQ(Count("glBegin("), 1);

  Draw("a%style(bold)%bb%style(bold)%b", true, {1, 1, 1, 1});
  q = Quads();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(Count("glBegin("), 2) << "a switch to the same font costs nothing";
  EXPECT_EQ(Count("glEnd("), 2);
  EXPECT_FLOAT_EQ(q[1].Left, 5);
  EXPECT_FLOAT_EQ(q[1].Top, -4) << "the style font's glyph";
  EXPECT_FLOAT_EQ(q[2].Left, 12) << "its width plus the drawing font's spacing";
}

// Drawing replaces the alpha of the tag, here 80 in hex, with the 0.25 of the default colour,
// unlike GetTextPosData, which reports the tag's own.
TEST_F(BitmapFontDrawing, ColourTagsKeepTheDefaultAlpha) {
  Draw("%color(ff000080)%x", true, {0, 1, 0, 0.25f});
  std::vector<TQuad> q = Quads();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Colors, std::vector<std::string>(1, "1,0,0,0.25")) << "GL keeps it for the other vertices";

  // The ignore tag saves the green and draws white, and restore brings the green back for c and d.
  Draw("%color(00ff00)%a%color(ignore)%b%color(restore)%cd", true, {0, 0, 1, 1});
  q = Quads();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].Colors, std::vector<std::string>(1, "0,1,0,1"));
  EXPECT_EQ(q[1].Colors, std::vector<std::string>(1, "1,1,1,1"));
  EXPECT_EQ(q[2].Colors, std::vector<std::string>(1, "0,1,0,1"));
  EXPECT_TRUE(q[3].Colors.empty()) << "the same colour is not sent again";

  // Blue is already the current colour, but changing to the style font applies its material, so
  // the colour has to be sent once more.
  Draw("a%style(bold)%b", true, {0, 0, 1, 1});
  q = Quads();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].Colors, std::vector<std::string>(1, "0,0,1,1")) << "sent again after the style font's material";

  // The tag has 13 characters, and with the x that makes 14 quads.
  Draw("%color(info)%x", false, {0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(Quads().size(), 14u) << "markup off draws the tag's letters";
  EXPECT_EQ(Count("glColor4f("), 1) << "one colour, set once";
}

TEST_F(BitmapFontDrawing, CodesWithoutGlyphAreSkippedAndUtf8IsOneGlyph) {
  TKVRBitmapFont small;
  FillFont(small, {.GlyphCount = 128});
  // Draw always uses Base, so this font is drawn directly and the trace has to be emptied by hand.
  Calls().clear();
  small.RenderText(Rci, "a\xC3\xA9" "b", {}, nullptr, {}, {}, {}, {}, false, {1, 1, 1, 1}, 0, 0);
  std::vector<TQuad> q = Quads();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FLOAT_EQ(q[1].Left, 5) << "no quad and no advance";

  Draw("\xC3\xA9" "b", false, {1, 1, 1, 1});
  q = Quads();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FLOAT_EQ(q[1].Left, 5);
}

// The pen starts at minus the alignment offset and plus the layout offset. For the last text the
// layout gives 22, so the first top is 22 - 1 = 21 and the second, 12 lower, is 9. The lines start
// at -5 and -10, each by its own width.
TEST_F(BitmapFontDrawing, AlignmentAndLayoutPlaceThePenStart) {
  Draw("ab", false, {1, 1, 1, 1}, 0, 1);
  EXPECT_FLOAT_EQ(Quads()[0].Left, -10);
  Draw("abc", false, {1, 1, 1, 1}, 0, 2);
  EXPECT_FLOAT_EQ(Quads()[0].Left, -8) << "-7.5 rounds to even";
  Draw("a\rbc", false, {1, 1, 1, 1}, 2, 1);
  std::vector<TQuad> q = Quads();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_FLOAT_EQ(q[0].Top, 21);
  EXPECT_FLOAT_EQ(q[0].Left, -5);
  EXPECT_FLOAT_EQ(q[1].Top, 9) << "one line step down";
  EXPECT_FLOAT_EQ(q[1].Left, -10) << "the next line's own alignment";
}

// The index counts from 1, and the pen is reported after the advance: 5, then 5 + 3 = 8, then 13.
// The line break at index 4 is not reported, and c starts again from 0, which gives 5.
TEST_F(BitmapFontDrawing, TheCallbackSeesEveryAdvance) {
  std::vector<std::pair<int, float>> seen;
  Draw("a b\rc", true, {1, 1, 1, 1}, 0, 0,
       [&](TKVRCustomBitmapFont*, int index, const TVector4f& pen, const TKVRCharInfo&) {
         seen.push_back({index, pen.X});
       });
  EXPECT_EQ(seen, (std::vector<std::pair<int, float>>{{1, 5}, {2, 8}, {3, 13}, {5, 5}}));
}

}  // namespace
