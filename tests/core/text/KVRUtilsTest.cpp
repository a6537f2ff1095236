/*
 * Checks the text helpers against worked values: numbers, colours, vectors, lines, delimited
 * names, relative paths and command line switches. Many tests walk a table and stream the input
 * into the failure message, so a failing row can be told from the rest. Output variables are often
 * preset to a value the helper would not give, which shows whether it wrote to them. The numeric
 * locale and the command line parameters belong to the whole process, so the tests that change
 * them set them again afterwards.
 */
#include "core/text/KVRUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "core/rtl/RtlStream.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

TEST(FloatText, FloatToStrDotGeneralForm) {
  // Values are printed with 15 significant digits, so the float 0.1f shows its rounding error once
  // widened. 0.0001f is slightly less than 0.0001 and takes the exponent form, while 0.0001L stays
  // in fixed form.
  struct Case {
    long double Value;
    const char* Text;
  } cases[] = {
      {2.5L, "2.5"},
      {static_cast<long double>(0.1f), "0.100000001490116"},
      {1e20L, "1E20"},
      {static_cast<long double>(0.0001f), "9.99999974737875E-5"},
      {static_cast<long double>(0.00012f), "0.000119999996968545"},
      {0.0L, "0"},
      {1.5e-10L, "1.5E-10"},
      {0.0001L, "0.0001"},             // 1E-4 is not below 0.0001
      {123456789012345.0L, "123456789012345"},  // 15 integer digits stay fixed
      {1e15L, "1E15"},                 // 16 integer digits switch to the exponent
      {-2.5L, "-2.5"},
      {100.0L, "100"},
      {0.99999999999999999L, "1"},     // rounding to 15 digits carries into a new digit
      {static_cast<long double>(1.0 / 3.0), "0.333333333333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStrDot(c.Value), c.Text) << static_cast<double>(c.Value);
}

TEST(FloatText, FloatToStrDotIgnoresTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that old points to.
  const std::string saved = old ? old : "C";
  // Both locales write a decimal comma. Where neither is installed the checks are skipped and the
  // test passes without having shown anything.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ(FloatToStrDot(2.5L), "2.5");
    long double v = 0;
    EXPECT_TRUE(TryStrToFloatDot("3,25", v));
    EXPECT_EQ(v, 3.25L);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FloatText, TryStrToFloatDotAccepts) {
  struct Case {
    const char* Text;
    long double Value;
  } cases[] = {
      {"1.5", 1.5L},   {"1,5", 1.5L},   {"  -2", -2.0L}, {"+3", 3.0L},      {"1.5E2", 150.0L},
      {"15e-1", 1.5L}, {".", 0.0L},     {"   ", 0.0L},   {"2.5  ", 2.5L},   {"1e+3", 1000.0L},
      {"- 7", -7.0L},  {"0 5", 5.0L},  // blanks are skipped while the mantissa is still 0
      {"0.001", 0.001L}, {"-0.5e1", -5.0L},
  };
  for (const Case& c : cases) {
    // The preset of -99 matters for "." and for blanks alone: they count as 0, and the function
    // has to store that 0.
    long double v = -99;
    ASSERT_TRUE(TryStrToFloatDot(c.Text, v)) << c.Text;
    // The tolerance is relative, so for an expected 0 it is 0 and the result must be exact.
    EXPECT_NEAR(static_cast<double>(v), static_cast<double>(c.Value), 1e-15 * std::fabs(static_cast<double>(c.Value)))
        << c.Text;
  }
  long double exact = 0;
  ASSERT_TRUE(TryStrToFloatDot("15e-1", exact));
  EXPECT_EQ(exact, 1.5L);
}

TEST(FloatText, TryStrToFloatDotRefuses) {
  for (const char* text : {"", "1.2.3", "1 5", "1e", "abc", "1-", "1,2.3", "1e5e", "1e+", "2x", "1e 5", "--1"}) {
    // A refused text must leave the output as it was. The empty string is refused, although a
    // string of blanks is accepted as 0, and "1 5" is refused, although "0 5" gives 5.
    long double v = 42;
    EXPECT_FALSE(TryStrToFloatDot(text, v)) << "'" << text << "'";
    EXPECT_EQ(v, 42) << text;
  }
}

TEST(FloatText, StrToFloatDefDot) {
  EXPECT_EQ(StrToFloatDefDot("3,25", 0), 3.25L);
  EXPECT_EQ(StrToFloatDefDot("abc", 7), 7);
  EXPECT_EQ(StrToFloatDefDot("1e", 7), 7);
}

TEST(Numbers, RoundUpToPowerOf2) {
  // Zero and negative sizes give 1. An exact power stays as it is, so 1024 remains 1024 and 1025
  // goes up to 2048.
  const int in[] = {-5, 0, 1, 2, 3, 1024, 1025};
  const int out[] = {1, 1, 1, 2, 4, 1024, 2048};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(RoundUpToPowerOf2(in[i]), out[i]) << in[i];
}

TEST(HexColours, ParsingAndPrinting) {
  // The four defaults differ, so a component that falls back shows which default it took.
  const TVector4f def{0.1f, 0.2f, 0.3f, 0.5f};
  TVector4f c = HexToColorVector("#FF000080", def);
  EXPECT_FLOAT_EQ(c.X, 1);
  EXPECT_FLOAT_EQ(c.Y, 0);
  EXPECT_FLOAT_EQ(c.Z, 0);
  EXPECT_FLOAT_EQ(c.W, 128.0f / 255.0f);
  // Three pairs set the colour and leave alpha at its default of 0.5.
  c = HexToColorVector("00FF00", def);
  EXPECT_FLOAT_EQ(c.Y, 1);
  EXPECT_FLOAT_EQ(c.W, 0.5f);
  // Three digits are too few for a colour, so the default stands; the full pair "F0" is not used
  // for X either.
  c = HexToColorVector("F0F", def);
  EXPECT_FLOAT_EQ(c.X, def.X);
  EXPECT_FLOAT_EQ(c.W, def.W);
  c = HexToColorVector(" $0000FF40AB ", def);  // digits beyond the fourth pair are ignored
  EXPECT_FLOAT_EQ(c.Z, 1);
  EXPECT_FLOAT_EQ(c.W, 64.0f / 255.0f);
  c = HexToColorVector("#GG000080", def);  // not hexadecimal: no pairs at all
  EXPECT_FLOAT_EQ(c.X, def.X);

  // Components are cut, not rounded: 0.5 * 255 = 127.5 gives 7F, and 0.999 * 255 = 254.7 gives FE.
  EXPECT_EQ(ColorVectorToHex({1, 0.5f, 0, 1}), "FF7F00FF");
  EXPECT_EQ(ColorVectorToHex({0.999f, 0.004f, 0.2f, 0}), "FE013300");

  const TAffineVector adef{0.5f, 0.5f, 0.5f};
  TAffineVector a = HexToAffineColor("#0080FF", adef);
  EXPECT_FLOAT_EQ(a.X, 0);
  EXPECT_FLOAT_EQ(a.Y, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(a.Z, 1);
  a = HexToAffineColor("80FF", adef);
  EXPECT_FLOAT_EQ(a.X, 0.5f);

  EXPECT_TRUE(IsHexText("  #aB09 "));
  EXPECT_FALSE(IsHexText("#"));
  EXPECT_FALSE(IsHexText("12G4"));
  // Five digits hold two full pairs; the odd digit is not counted.
  EXPECT_EQ(HexByteCount("$12345"), 2);
  EXPECT_EQ(HexByteCount("12G4"), 0);
  EXPECT_EQ(StripHexPrefix("  #abc "), "abc");
}

TEST(HexColours, SqrtGammaTable) {
  const uint8_t* t = GetSqrtGammaTable();
  // sqrt(1/255) * 255 = 15.97, sqrt(64/255) * 255 = 127.75, sqrt(128/255) * 255 = 180.67
  EXPECT_EQ(t[0], 0);
  // The table is cut down as well, so 15.97 becomes 15 and not 16.
  EXPECT_EQ(t[1], 15);
  EXPECT_EQ(t[64], 127);
  EXPECT_EQ(t[128], 180);
  EXPECT_EQ(t[255], 255);
}

TEST(VectorText, VectorToStr) {
  EXPECT_EQ(VectorToStr({1, 2.5f, -3}), "(1.000; 2.500; -3.000)");
  EXPECT_EQ(Vector4ToStr({0.0626f, 0, 0, 1}), "(0.063; 0.000; 0.000; 1.000)");
}

// Text behind the last line end counts as a line, but a line end that closes the data adds no
// empty one: "a\r\rb\r" gives three lines.
std::vector<std::string> ReadLines(const std::string& Bytes) {
  TStringStream s(Bytes);
  std::vector<std::string> lines;
  std::string line;
  while (ReadStreamLine(&s, line)) lines.push_back(line);
  return lines;
}

TEST(StreamLines, LineEnds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ReadLines("ab\r\nc"), (V{"ab", "c"}));
  // LF CR is one line end here, unlike in the parser's line splitter, where it makes two.
  EXPECT_EQ(ReadLines("\n\rx"), (V{"", "x"}));
  EXPECT_EQ(ReadLines("a\n\nb"), (V{"a", "", "b"}));  // two LFs are two line ends
  EXPECT_EQ(ReadLines("a\r\rb\r"), (V{"a", "", "b"}));
  EXPECT_EQ(ReadLines(""), V{});

  TStringStream out;
  WriteStreamLine(&out, "hi");
  WriteStreamLine(&out, "");
  EXPECT_EQ(out.DataString(), "hi\r\n\r\n");
}

TEST(StreamLines, StringFilesThroughTheFileLayer) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "sub" / "t.txt").string();
  SaveStringToFile(name, "one\r\ntwo");
  EXPECT_EQ(test::ReadFileBytes(dir.Path() / "sub" / "t.txt"), "one\r\ntwo");
  EXPECT_EQ(LoadStringFromFile(name), "one\r\ntwo");
  // A missing file reads as an empty string, so a caller cannot tell it from an empty file.
  EXPECT_EQ(LoadStringFromFile((dir.Path() / "missing.txt").string()), "");
  // A file that cannot be created writes nothing and does not fail.
  SaveStringToFile((dir.Path() / "t.txt" / "x").string(), "x");
}

TEST(WideText, CharRange) {
  // Both start at 1 to show that an empty text sets them to 0.
  char16_t lo = 1, hi = 1;
  GetWideCharRange(u"", lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  GetWideCharRange(u"b\u0416a", lo, hi);
  EXPECT_EQ(lo, u'a');
  EXPECT_EQ(hi, u'\u0416');
}

TEST(DelimitedNames, Items) {
  struct Case {
    const char* Text;
    char Delimiter;
    std::vector<std::string> Items;
  } cases[] = {
      {"a, b,", ',', {"a", "b", ""}},
      {"  a;b ;  c", ';', {"a", "b", "c"}},
      {"\"x y\",z", ',', {"x y", "z"}},
      {"\"a\"\"b\",c", ',', {"a\"b", "c"}},
      {"a b", ',', {"a", "b"}},  // blanks separate too
      {"", ',', {}},
      {"\"open", ',', {"open"}},
      {",", ',', {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitDelimitedItems(c.Text, c.Delimiter, '"'), c.Items) << c.Text;
    EXPECT_EQ(CountDelimitedItems(c.Text, c.Delimiter, '"'), static_cast<int>(c.Items.size())) << c.Text;
  }
  EXPECT_EQ(GetDelimitedItem("a, b,", ',', '"', 2), "");
  EXPECT_EQ(GetDelimitedItem("a, b,", ',', '"', 1), "b");
  // Index 9 lies past the end and gives the same empty string as the empty item at index 2. The
  // count is what tells them apart.
  EXPECT_EQ(GetDelimitedItem("a, b,", ',', '"', 9), "");
  EXPECT_TRUE(StrContainsChar("  x=1", '='));
  EXPECT_FALSE(StrContainsChar("\t\x01", '\x01'));
}

TEST(DelimitedNames, ParseIndexedName) {
  struct Case {
    const char* Text;
    const char* Name;
    int First;
    const char* Rest;
  } cases[] = {
      {"a[1][2,3]", "a", 1, "a[2,3]"}, {"a[1,3]", "a", 1, "a[3]"}, {"a[1][3]", "a", 1, "a[3]"},
      {"name", "name", 0, "name"},     {"a[7]", "a", 7, "a"},      {"a[x]", "a", 0, "a"},
      // Blanks split items too: "c[ 2 ]" holds the items c, 2 and ].
      {"my name[2]", "my", 0, "my[2]"}, {"b[-4]", "b", -4, "b"}, {"c[ 2 ]", "c", 2, "c[0]"},
  };
  // The first index is taken off and the rest keeps the others, so "a[1][2,3]" gives 1 and
  // "a[2,3]", which can be parsed again for the next index. A missing or non-numeric index gives
  // 0, just like a real index of 0.
  for (const Case& c : cases) {
    std::string name, rest;
    EXPECT_EQ(ParseIndexedName(c.Text, name, rest), c.First) << c.Text;
    EXPECT_EQ(name, c.Name) << c.Text;
    EXPECT_EQ(rest, c.Rest) << c.Text;
  }
}

TEST(Paths, NamesAndRelativePaths) {
  // The folder of the first name is cut off and replaced by ".\". The comparison respects case,
  // and a name outside that folder comes back unchanged.
  EXPECT_EQ(MakeRelativePath("C:\\Game\\map.txt", "C:\\Game\\data\\x.dds"), ".\\data\\x.dds");
  EXPECT_EQ(MakeRelativePath("C:\\Game\\map.txt", "D:\\x.dds"), "D:\\x.dds");
  EXPECT_EQ(MakeRelativePath("C:\\Game\\map.txt", "c:\\game\\x.dds"), "c:\\game\\x.dds");  // case matters
  EXPECT_EQ(MakeRelativePath("C:\\Game\\map.txt", ".\\data\\x"), ".\\data\\x");
  EXPECT_EQ(MakeRelativePath("map.txt", "data\\x"), ".\\data\\x");
  EXPECT_EQ(MakeExeRelativePath(GetProgramFolder() + "data/x.cfg"), ".\\data\\x.cfg");

  EXPECT_EQ(ExtractFileNameNoExt("C:\\a.b\\file"), "file");
  // The last dot separates the extension, so "file.tar.gz" keeps ".tar". A dot in a folder name
  // does not count.
  EXPECT_EQ(ExtractFileNameNoExt("dir\\file.tar.gz"), "file.tar");
  EXPECT_EQ(ExtractFileNameNoExt("dir/file"), "file");
  EXPECT_EQ(ExtractFileExtNoDot("x\\y.dds"), "dds");
  EXPECT_EQ(ExtractFileExtNoDot("a.b\\c"), "");
  EXPECT_TRUE(AlwaysTrue("x"));
}

class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests below rely on these positions: "prog" is 0, "-RES" 1, "+res" 3, the bare "res" 4
    // and "-last" 13.
    SetCmdLineParams(std::vector<std::string>{"prog", "-RES", "800", "+res", "res", "-flag", "TRUE", "-num", "0",
                                              "-five", "5", "-bad", "maybe", "-last"});
  }
  void TearDown() override { SetCmdLineParams(std::vector<std::string>{"prog"}); }
};

TEST_F(CommandLine, Switches) {
  EXPECT_TRUE(HasCmdLineParams());
  EXPECT_EQ(FindCmdLineSwitch("res", 1), 1);
  // The search includes its start index, so starting at 2 passes over "-RES" and finds "+res" at
  // 3.
  EXPECT_EQ(FindCmdLineSwitch("res", 2), 3);
  EXPECT_EQ(FindCmdLineSwitch("res", 4), -1);  // "res" without "-" or "+" is no switch
  EXPECT_EQ(FindCmdLineSwitch("res", 99), -1);
  EXPECT_EQ(GetCmdLineParam(1, 1), "800");
  // Parameter 13 is the last one, so one step further gives an empty string.
  EXPECT_EQ(GetCmdLineParam(13, 1), "");
  EXPECT_EQ(GetCmdLineSwitchValue("res", "d"), "800");
  EXPECT_EQ(GetCmdLineSwitchValue("missing", "d"), "d");
  // A switch that is present but has no value gives an empty string; the default is for a missing
  // switch.
  EXPECT_EQ(GetCmdLineSwitchValue("last", "d"), "");
  EXPECT_TRUE(GetCmdLineSwitchBool("flag", false));
  EXPECT_FALSE(GetCmdLineSwitchBool("num", true));
  EXPECT_TRUE(GetCmdLineSwitchBool("five", false));
  // "maybe" is neither a truth word nor a number, so the default decides, as the two calls with
  // opposite defaults show.
  EXPECT_TRUE(GetCmdLineSwitchBool("bad", true));
  EXPECT_FALSE(GetCmdLineSwitchBool("bad", false));
  EXPECT_FALSE(GetCmdLineSwitchBool("missing", false));
  SetCmdLineParams(std::vector<std::string>{"prog"});
  EXPECT_FALSE(HasCmdLineParams());
}

}  // namespace
}  // namespace kvr
