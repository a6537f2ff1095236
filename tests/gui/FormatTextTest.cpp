// The markup queries of the script interface and the wide string list with its functions.
#include <gtest/gtest.h>

#include "gui/FontFixture.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/KVRFormatText.h"
#include "gui/fonts/KVRWideStrings.h"

namespace {

using namespace kvr;

// The markup words are process-wide, so they are reset on both sides of each test. Without the
// reset after it, a word set by one test would change what later tests in the same process match.
class FormatText : public ::testing::Test {
protected:
  void SetUp() override { ResetMarkupWords(); }
  void TearDown() override { ResetMarkupWords(); }
};

TEST_F(FormatText, PositionsCountOnlyVisibleBytes) {
  struct TCase {
    const char* Text;
    int Pos, Expected;
  };
  // Positions are 1-based and count the byte they name. The two tags take 13 + 12 = 25 bytes, so a
  // is byte 26 and b is byte 27: position 27 has two visible bytes up to it and position 26 has
  // one. A position past the end gives the full visible length, so 10 in a text of two bytes gives
  // 2.
  const TCase cases[] = {
      {"%color(info)%%style(big)%ab", 27, 2},
      {"%color(info)%%style(big)%ab", 26, 1},
      {"%color(info)%%style(big)%ab", 5, 0},  // inside a tag
      {"a%x", 3, 3},                          // no tag: the percent signs count
      {"ab", 10, 2},
      {"ab", 0, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatPosToTextPos(c.Text, c.Pos), c.Expected) << c.Text << " " << c.Pos;
}

TEST_F(FormatText, TagCountsAndData) {
  const std::string text = "%href(x)%go%h()% and %color(info)%red%style(big)%%color(ff0000)%";
  struct TCount {
    const char* Tag;
    int Expected;
  };
  // An empty tag name counts tags of any name, here href, h, color, style and color. A given name
  // must match whole: h finds the closing tag but not href.
  const TCount counts[] = {{"", 5}, {"color", 2}, {"href", 1}, {"h", 1}, {"style", 1}, {"nope", 0}};
  for (const TCount& c : counts) EXPECT_EQ(FormatTagCount(text, c.Tag), c.Expected) << c.Tag;
  EXPECT_EQ(FormatStyleTagCount(text), 1);
  EXPECT_EQ(FormatColorTagCount(text), 2);
  EXPECT_EQ(FormatRefCount(text), 1);

  std::string tag = "color", arg;
  int pos = -1, len = -1;
  // The tag index is 0-based among the tags that match the name, so 1 is the second color tag. The
  // returned position is 1-based and covers the whole tag with its percent signs, which is why the
  // substr below subtracts 1.
  EXPECT_TRUE(FormatTagData(text, 1, tag, pos, len, arg));
  EXPECT_EQ(arg, "ff0000");
  EXPECT_EQ(text.substr(size_t(pos - 1), size_t(len)), "%color(ff0000)%");
  // With an empty name the index runs over all tags: href 0, h 1, color 2, style 3. The name is an
  // in-out argument and comes back filled with the tag found.
  tag.clear();
  EXPECT_TRUE(FormatTagData(text, 3, tag, pos, len, arg));
  EXPECT_EQ(tag, "style");
  EXPECT_EQ(arg, "big");

  std::string refArg, refText;
  int refPos = -1;
  EXPECT_TRUE(FormatRefData(text, 0, refPos, refArg, refText));
  EXPECT_EQ(refArg, "x");
  EXPECT_EQ(refText, "go");
  // The reference position is that of the shown text, not of its tag: the opening tag takes 9
  // bytes, so the text starts at byte 10.
  EXPECT_EQ(refPos, 10);
  EXPECT_FALSE(FormatRefData(text, 1, refPos, refArg, refText));
  EXPECT_EQ(refPos, 0);
  EXPECT_TRUE(refArg.empty() && refText.empty());

  int color = -1, style = -1, refer = -1;
  std::string just;
  // The result counts single tags, so a reference gives 2, its opening and its closing tag, while
  // the reference counter rises by 1 for the pair.
  EXPECT_EQ(FormatTagCountData("%href(x)%go%h()%", color, style, refer, just), 2);
  EXPECT_EQ(refer, 1);
  EXPECT_EQ(color + style, 0);
  EXPECT_EQ(just, "go");
  // Naming a tag removes just the tags of that name and leaves the others as written. The empty
  // name on the next line removes them all.
  EXPECT_EQ(FormatGetJustTextWithoutTags(text, "color"), "%href(x)%go%h()% and red%style(big)%");
  EXPECT_EQ(FormatGetJustTextWithoutTags(text, ""), "go and red");
}

TEST_F(FormatText, AMissingMatchGivesFalseAndEmptyOutputs) {
  // The outputs start with leftover values to show that a failed query overwrites them. The tag
  // name is the exception: it is also the input and keeps its value. Index 1 fails because the
  // text has one color tag, at index 0.
  std::string tag = "color", arg = "old";
  int pos = 5, len = 5;
  EXPECT_FALSE(FormatTagData("x %color(info)% y", 1, tag, pos, len, arg));
  EXPECT_EQ(tag, "color");
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(arg.empty());
  EXPECT_FALSE(FormatTagData("x", -1, tag, pos, len, arg));
}

TEST_F(FormatText, TheWordsAreProcessWideAndABadWordMatchesNothing) {
  SetFormatSyntaxTagColor("colour");
  EXPECT_EQ(FormatColorTagCount("%color(info)%"), 0);
  EXPECT_EQ(FormatColorTagCount("%colour(info)%"), 1);
  // A word a script sets may make the named pattern invalid: no match, no error.
  EXPECT_EQ(FormatTagCount("%a(b)%", "("), 0);
  // Stripping with an invalid word hands the text back unchanged, not empty, so a script's mistake
  // loses no text.
  EXPECT_EQ(FormatGetJustTextWithoutTags("%a(b)%", "(["), "%a(b)%");
  // An invalid opening word is enough to make reference queries find nothing, although the text
  // holds that very word in the place of the tag name.
  SetFormatSyntaxTagRefOpen("(");
  EXPECT_EQ(FormatRefCount("%((x)%y%h()%"), 0);
}

TEST_F(FormatText, PositionDataGoesThroughTheFontOrGivesDefaults) {
  TKVRBitmapFont font;
  kvrtest::FillFont(font);
  TKVRFormatColors colors;
  colors.Default = {0.5f, 0.5f, 0.5f, 1};
  colors.Info = {0, 0, 1, 1};
  TVector4f c;
  int style, y, x;
  // Without a font nothing can be measured, so the place stays 0, the style is -1 and the colour
  // is the default one of the given set.
  FormatGetTextPosData("ab", 2, nullptr, c, style, y, x, 0, 0, colors, true);
  EXPECT_EQ(x + y, 0);
  EXPECT_EQ(style, -1);
  EXPECT_EQ(c.X, 0.5f);
  int refPos;
  std::string refArg, refText;
  // The color tag before the reference sets the colour in force, and Info is pure blue, so its Z
  // of 1 below tells it from the default's 0.5.
  EXPECT_TRUE(FormatGetTextRefData("a%color(info)%%href(t)%go%h()%", 0, &font, 0, 0, colors, refPos, refArg, refText,
                                   c, style, y, x));
  EXPECT_EQ(refText, "go");
  EXPECT_EQ(x, 10) << "a and the shown text's first letter; the tags draw nothing";
  EXPECT_EQ(c.Z, 1) << "the colour in force there";
  std::string tag = "href";
  int tagPos, tagLen;
  std::string tagArg;
  EXPECT_FALSE(FormatGetTextTagData("abc", 0, tag, &font, 0, 0, colors, tagPos, tagLen, tagArg, c, style, y, x));
  EXPECT_EQ(x, 0);
}

// ---- Wide strings ------------------------------------------------------------------------------------

TEST(WideStrings, OutOfRangeIndicesAppendOrGiveNothing) {
  TWideStrings list;
  list.Add(u"one");
  // The pointer is used just as a distinct value to store and compare; the test never reads
  // through it.
  TObject* obj = reinterpret_cast<TObject*>(&list);
  EXPECT_EQ(list.AddObject(u"Two", obj), 1);
  // An index beyond the end appends one item instead of filling the gap: with two items in the
  // list, Put(5) lands at index 2.
  list.Put(5, u"three");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(2), u"three");
  list.Put(0, u"ONE");
  EXPECT_EQ(list.Get(0), u"ONE");
  EXPECT_EQ(list.Get(-1), u"");
  EXPECT_EQ(list.IndexOf(u"two"), -1) << "case counts";
  EXPECT_EQ(list.IndexOf(u"Two"), 1);
  EXPECT_EQ(list.IndexOfObject(obj), 1);
  // PutObject appends in the same way, and the new entry gets an empty text to go with its object.
  list.PutObject(9, obj);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(3), u"");
  EXPECT_EQ(list.GetObject(3), obj);
  EXPECT_EQ(list.GetObject(7), nullptr);
  list.Delete(1);
  list.Delete(10);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(1), u"three");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Positions are 1-based and 0 means not found, so an empty search text also answers 0. The start
// given to WidePosEx is inclusive: from 2 the b at 2 is found, from 3 the one at 4.
TEST(WideStrings, SearchAndCopy) {
  EXPECT_EQ(WidePos(u"b", u"abcb"), 2u);
  EXPECT_EQ(WidePos(u"", u"abcb"), 0u);
  EXPECT_EQ(WidePos(u"x", u"abcb"), 0u);
  EXPECT_EQ(WidePosEx(u"b", u"abcb", 2), 2u);
  EXPECT_EQ(WidePosEx(u"b", u"abcb", 3), 4u);
  EXPECT_EQ(WidePosEx(u"b", u"abcb", 4), 0u) << "a search cannot start at the last character";
  EXPECT_EQ(WidePosEx(u"b", u"abcb", 0), 0u);
  EXPECT_EQ(WideCopy(u"abc", 2, 10), u"bc");
  EXPECT_EQ(WideCopy(u"abc", 4, 1), u"");
  // The length is passed because a string built from the bare literal would already end at the
  // null. The copy stops there too, though five characters were asked for.
  EXPECT_EQ(WideCopy(std::u16string(u"ab\0cd", 5), 1, 5), u"ab");
  EXPECT_TRUE(IsWideSpace(0) && IsWideSpace(9) && IsWideSpace(32) && !IsWideSpace('a'));
  const char16_t text[] = u"hello";
  EXPECT_EQ(WideStrPos(u"ll", text), text + 2);
  EXPECT_EQ(WideStrPos(u"", text), nullptr);
  // Three characters and the terminating null fill the four places exactly; the count passed to
  // the copy leaves out the null.
  char16_t dest[4];
  WideStrLCopy(text, dest, 3);
  EXPECT_EQ(std::u16string(dest), u"hel");
  EXPECT_EQ(WideLastChar(u"ab"), u'b');
  EXPECT_EQ(WideLastChar(u""), 0);
  EXPECT_EQ(WideLastCharPtr(u""), nullptr);
}

TEST(WideStrings, ReplaceWithWholeWordsCaseAndCount) {
  struct TCase {
    const char16_t *Text, *Old, *New;
    bool Whole;
    int Flags;
    const char16_t* Expected;
  };
  // Without wrfReplaceAll one match is replaced, and with whole words that is the first whole
  // word: in "concat cat" the cat inside concat is passed over and the second word changes. An
  // empty search text leaves the input alone.
  const TCase cases[] = {
      {u"a cat concat", u"cat", u"dog", true, wrfReplaceAll, u"a dog concat"},
      {u"cat cat", u"cat", u"dog", false, 0, u"dog cat"},
      {u"cat cat", u"cat", u"dog", false, wrfReplaceAll, u"dog dog"},
      {u"xABCx abc", u"abc", u"-", false, wrfReplaceAll | wrfIgnoreCase, u"x-x -"},
      {u"ABC Abc", u"abc", u"d", true, wrfReplaceAll | wrfIgnoreCase, u"d d"},
      {u"concat cat", u"cat", u"dog", true, 0, u"concat dog"},
      {u"abc", u"", u"x", false, wrfReplaceAll, u"abc"},
      {u"catcat", u"cat", u"dog", true, wrfReplaceAll, u"catcat"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(WideStringReplaceEx(c.Text, c.Old, c.New, c.Whole, c.Flags), c.Expected);
  }
}

}  // namespace
