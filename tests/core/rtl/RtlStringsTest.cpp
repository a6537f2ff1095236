/*
 * Checks the Pascal-style string helpers: case folding and comparison, one-based editing,
 * trimming, replacing, quoting, splitting of file names and conversion between UTF-8 and UTF-16.
 * Larger groups of inputs are tables of literals with their expected results, run through a loop.
 * Non-ASCII text in narrow strings is spelled as UTF-8 bytes in hex escapes, so those expectations
 * do not depend on the encoding of the source. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/rtl/RtlStrings.h"

using namespace kvr;

namespace {
// Reduces a comparison result to -1, 0 or 1, so the tables fix the order and not the magnitude: 7
// gives 1 - 0 = 1, -7 gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(RtlStrings, AsciiFoldingLeavesOtherLettersAlone) {
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_FALSE(SameText("Hello", "Hell"));
  EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));  // é / É: not ASCII
  // The two bytes of é must pass through unchanged between folded ASCII letters, or the UTF-8
  // sequence would be broken.
  EXPECT_EQ(UpperCase("abc\xc3\xa9z"), "ABC\xc3\xa9Z");
  EXPECT_EQ(LowerCase("ABC\xc3\x89Z"), "abc\xc3\x89z");
  struct Case { const char* a; const char* b; int sign; };
  const Case cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1}, {"ab", "abc", -1}, {"", "", 0},
      // Upper-case folding: "_" (0x5F) sorts after the letters (A..Z = 0x41..0x5A).
      {"_", "a", 1}, {"_a", "Za", 1}, {"1", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.sign) << c.a << " / " << c.b;
  // Case counts here: "B" is 0x42 and "a" is 0x61, while a folded comparison would put "a" first.
  EXPECT_EQ(Sign(CompareStr("B", "a")), -1);
  EXPECT_EQ(Sign(CompareStr("a", "a")), 0);
}

TEST(RtlStrings, UnicodeFolding) {
  // The literals are split because a hex escape takes in every hex digit that follows, so "\x9fe"
  // would swallow the "e". ß stays ß and is not widened to "SS".
  EXPECT_EQ(AnsiUpperCase("stra\xc3\x9f" "e \xc3\xa9t\xc3\xa9 \xce\xb1"), "STRA\xc3\x9f" "E \xc3\x89T\xc3\x89 \xce\x91");
  EXPECT_EQ(AnsiLowerCase("\xc3\x89T\xc3\x89 \xce\x91"), "\xc3\xa9t\xc3\xa9 \xce\xb1");
  EXPECT_TRUE(AnsiSameText("\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"));
  EXPECT_FALSE(AnsiSameText("\xc3\xa9", "e"));
  struct Case { const char* a; const char* b; int sign; };
  const Case cases[] = {
      {"Abc", "aBC", 0}, {"abc", "ABD", -1}, {"abcd", "ABC", 1},
      // Lower-case folding: "_" (0x5F) sorts before the letters (a..z = 0x61..0x7A), after digits.
      {"_", "a", -1}, {"_x", "A", -1}, {"9", "_", -1}, {"Z", "_", 1},
      {"\xc3\x89", "z", 1},  // é (U+00E9) after z
  };
  for (const Case& c : cases) EXPECT_EQ(Sign(AnsiCompareText(c.a, c.b)), c.sign) << c.a << " / " << c.b;
  EXPECT_EQ(WideUpperCase(u"\u00e9a"), u"\u00c9A");
  EXPECT_TRUE(WideSameText(u"\u00c9t\u00c9", u"\u00e9T\u00e9"));
  // The wide comparison folds to lower case too: "_" (0x5F) comes before "a" (0x61), but would
  // come after "A" (0x41).
  EXPECT_EQ(Sign(WideCompareText(u"_", u"a")), -1);
}

TEST(RtlStrings, OneBasedPositions) {
  EXPECT_EQ(Pos("b", "abcb"), 2u);
  // The third argument is where the search starts, yet the result still counts from the start of
  // the string. 0 means not found.
  EXPECT_EQ(Pos("b", "abcb", 3), 4u);
  EXPECT_EQ(Pos("x", "abc"), 0u);
  EXPECT_EQ(Pos("", "abc"), 0u);
  EXPECT_EQ(Pos("a", ""), 0u);
  EXPECT_EQ(Pos("c", "abc", 4), 0u);

  struct CopyCase { int64_t index, count; const char* out; };
  // An index below 1 acts as 1 without shortening the count, so {-5, 2} still gives "ab". A count
  // past the end is cut off.
  const CopyCase copies[] = {
      {1, 3, "abc"}, {2, 2, "bc"}, {0, 2, "ab"}, {-5, 2, "ab"}, {4, 10, "de"}, {6, 1, ""}, {2, 0, ""}, {2, -1, ""},
  };
  for (const CopyCase& c : copies) EXPECT_EQ(Copy("abcde", c.index, c.count), c.out) << c.index << "," << c.count;

  struct DeleteCase { int64_t index, count; const char* out; };
  // Unlike Copy, an index of 0 is not moved up to 1: {0, 2} deletes nothing.
  const DeleteCase deletes[] = {
      {2, 2, "ade"}, {1, 1, "bcde"}, {4, 100, "abc"}, {0, 2, "abcde"}, {6, 1, "abcde"}, {2, 0, "abcde"},
  };
  for (const DeleteCase& c : deletes) {
    std::string s = "abcde";
    Delete(s, c.index, c.count);
    EXPECT_EQ(s, c.out) << c.index << "," << c.count;
  }

  struct InsertCase { int64_t index; const char* out; };
  // Insert clamps at both ends: 0 inserts in front and 99 appends.
  const InsertCase inserts[] = {{1, "XYabc"}, {2, "aXYbc"}, {4, "abcXY"}, {99, "abcXY"}, {0, "XYabc"}};
  for (const InsertCase& c : inserts) {
    std::string s = "abc";
    Insert("XY", s, c.index);
    EXPECT_EQ(s, c.out) << c.index;
  }
  EXPECT_EQ(LastDelimiter("/\\", "a/b\\c"), 4u);
  EXPECT_EQ(LastDelimiter("/", "abc"), 0u);
}

TEST(RtlStrings, TrimReplaceQuote) {
  EXPECT_EQ(Trim(" \t\r\n\x01 ab c \x1f\x20"), "ab c");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xc3\xa9 "), "\xc3\xa9");  // bytes above 127 are not blanks
  EXPECT_EQ(Trim(std::u16string(u" \u00e9\t")), u"\u00e9");

  EXPECT_EQ(StringReplace("a.b.c", ".", "::", 0), "a::b.c");
  EXPECT_EQ(StringReplace("a.b.c", ".", "::", rfReplaceAll), "a::b::c");
  EXPECT_EQ(StringReplace("Abc abc ABC", "abc", "x", rfReplaceAll | rfIgnoreCase), "x x x");
  EXPECT_EQ(StringReplace("Abc abc", "abc", "x", rfReplaceAll), "Abc x");
  EXPECT_EQ(StringReplace("\xc3\x89t\xc3\xa9", "\xc3\xa9", "e", rfReplaceAll | rfIgnoreCase), "ete");
  // The search goes on behind each match: the first two letters become "b" and the single "a" left
  // over no longer matches.
  EXPECT_EQ(StringReplace("aaa", "aa", "b", rfReplaceAll), "ba");
  EXPECT_EQ(StringReplace("abc", "", "x", rfReplaceAll), "abc");

  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("say \"hi\"", '"'), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(AnsiDequotedStr("'it''s'", '\''), "it's");
  EXPECT_EQ(AnsiDequotedStr("plain", '\''), "plain");
  EXPECT_EQ(AnsiDequotedStr("'open", '\''), "'open");
  // This position is zero-based, unlike Pos: 2 is the opening quote, and 8 is the comma just after
  // the closing quote at 7.
  size_t pos = 2;
  EXPECT_EQ(AnsiExtractQuotedStr("x=\"a\"\"b\",y", pos, '"'), "a\"b");
  EXPECT_EQ(pos, 8u);
}

TEST(RtlStrings, FileNamesOnBothSeparators) {
  struct Case { const char* in; const char* name; const char* path; const char* dir; const char* ext; };
  // The directory drops the trailing separator of the path except at a root, where "C:\" and "/"
  // keep it. A dot in a directory name starts no extension.
  const Case cases[] = {
      {"C:\\Game\\data\\x.dds", "x.dds", "C:\\Game\\data\\", "C:\\Game\\data", ".dds"},
      {"data/maps/a.b.map", "a.b.map", "data/maps/", "data/maps", ".map"},
      {"mixed/dir\\file", "file", "mixed/dir\\", "mixed/dir", ""},
      {"C:\\x", "x", "C:\\", "C:\\", ""},
      {"/x.txt", "x.txt", "/", "/", ".txt"},
      {"dir.d/file", "file", "dir.d/", "dir.d", ""},
      {"plain", "plain", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileName(c.in), c.name) << c.in;
    EXPECT_EQ(ExtractFilePath(c.in), c.path) << c.in;
    EXPECT_EQ(ExtractFileDir(c.in), c.dir) << c.in;
    EXPECT_EQ(ExtractFileExt(c.in), c.ext) << c.in;
  }
  EXPECT_EQ(ChangeFileExt("a/b.txt", ".log"), "a/b.log");
  EXPECT_EQ(ChangeFileExt("a.d/b", ".log"), "a.d/b.log");
  EXPECT_EQ(ChangeFileExt("b.tar.gz", ""), "b.tar");
}

TEST(RtlStrings, Utf8AndUtf16) {
  const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  struct Bad { std::string in; std::u16string out; };
  // Bytes that cannot form a sequence are replaced one by one, so the overlong pair gives two
  // U+FFFD. A complete sequence with a forbidden value gives a single one for all its bytes.
  const Bad bad[] = {
      {"\xff" "a", u"\uFFFD" "a"},           // not a lead byte
      {"\xc3", u"\uFFFD"},                   // truncated
      {"\xc3" "a", u"\uFFFD" "a"},           // continuation missing; "a" kept
      {"\xc0\xaf", u"\uFFFD\uFFFD"},         // overlong form
      {"\xed\xa0\x80", u"\uFFFD"},           // encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD"},       // beyond U+10FFFF
  };
  for (const Bad& b : bad) EXPECT_EQ(Utf8ToUtf16(b.in), b.out);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
}
