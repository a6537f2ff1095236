// The text form of the structured text document: line classification, reading and writing, the
// hand-written corpus under fixtures/parser, references, includes and the failure rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/core/text/KVRParserTestSupport.h"
#include "core/text/KVRParserLexer.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::Dump;
using test::DumpDoc;

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using kvrtest::TLogCapture;

// Runs a test inside the corpus folder, where the documents refer to each other by relative name.
class ParserCorpus : public ::testing::Test {
protected:
  // The working directory belongs to the whole process, and both Bytes and the relative names
  // inside the documents resolve against it. The old directory is kept in FOld so that TearDown
  // can put it back; otherwise tests run later in the same process would start in the corpus
  // folder.
  void SetUp() override {
    FOld = std::filesystem::current_path();
    std::filesystem::current_path(test::TestSourceDir() / "fixtures" / "parser");
  }
  void TearDown() override { std::filesystem::current_path(FOld); }
  static std::string Bytes(const std::string& Name) { return test::ReadFileBytes(Name); }

private:
  std::filesystem::path FOld;
};

TEST(ParserLines, ClassifiesEachKindOfLine) {
  struct Case {
    std::string Line;
    TLexemeKind Kind;
    std::string Key, Value, Url, RefKey;
  };
  const auto S = TLexemeKind::Skip, A = TLexemeKind::Assignment, B = TLexemeKind::Block,
             R = TLexemeKind::Reference, O = TLexemeKind::Other;
  // For a block line the columns read the other way round from an assignment: Key takes the text
  // after the colon and Value the name before it. So "Main : section.begin" gives Key
  // "section.begin" and Value "Main", while "a = 1" style lines put the name in Key. Indices in a
  // name become dotted parts with a closing dot, so "Items[2]" is expected as "Items.2.".
  const Case Cases[] = {
      {"", S, "", "", "", ""},
      {" \t ", S, "", "", "", ""},
      {"   // comment", S, "", "", "", ""},
      {"/x = 1", S, "", "", "", ""},
      {"  a = b = c  ", A, "a", "b = c", "", ""},
      {"a/b = 1", A, "a/b", "1", "", ""},
      {"Items[2] = x", A, "Items.2.", "x", "", ""},
      {"L[*]=", A, "L.*.", "", "", ""},
      {"url = http://h:8/x", A, "url", "http://h:8/x", "", ""},
      {"Main : section.begin", B, "section.begin", "Main", "", ""},
      {"A[1] :struct.begin", B, "struct.begin", "A.1.", "", ""},
      {"section.begin", B, "section.begin", "", "", ""},
      {"STRUCT.END", B, "STRUCT.END", "", "", ""},
      {"a : b : c", B, "b : c", "a", "", ""},
      {"Note: see below", B, "see below", "Note", "", ""},
      {"plain words", O, "plain words", "", "", ""},
      {"S : section.begin {refurl=base.txt; refkey=Main}", B, "section.begin", "S", "base.txt", "Main"},
      {"{refurl=common.txt}", R, "", "", "common.txt", ""},
      {"  {RefKey = Main.Sub ; junk}  ", R, "", "", "", "Main.Sub"},
      {"x {refurl=a=b}", R, "x", "", "a=b", ""},
      {"A = {refkey=Foo} tail", A, "A", "tail", "", "Foo"},
      {"A = v {refkey  = Foo}", A, "A", "v {refkey  = Foo}", "", ""},  // two blanks: no pair
      {"x {other=1}", A, "x {other", "1}", "", ""},  // no reference pair: the braces stay
      {"x {other 1}", O, "x {other 1}", "", "", ""},
      {"} refkey=a {", A, "} refkey", "a {", "", ""},  // "}" before "{": nothing between
      {"pre{refkey=K}post", R, "prepost", "", "", "K"},
  };
  // One lexeme serves the whole table, so a field that ParseLine left over from the line before
  // would show up as a mismatch. The row "{refurl=common.txt}" follows one with refkey=Main and
  // expects an empty RefKey.
  TLexeme L;
  for (const Case& C : Cases) {
    ParseLine(C.Line, L);
    EXPECT_EQ(L.Kind, C.Kind) << C.Line;
    // For a skipped line the kind is the whole contract; the empty strings in those rows are not
    // compared with the lexeme.
    if (C.Kind == S) continue;
    EXPECT_EQ(L.Key, C.Key) << C.Line;
    EXPECT_EQ(L.Value, C.Value) << C.Line;
    EXPECT_EQ(L.RefUrl, C.Url) << C.Line;
    EXPECT_EQ(L.RefKey, C.RefKey) << C.Line;
  }
}

TEST(ParserLines, SplitsAtEveryLineEndAndStopsAtCodeZero) {
  // The code 0 is added as a char because a plain literal would end there. "\r\n" counts as one
  // line end, but "\n\r" counts as two, which gives the empty line between "d" and "e". The "\r\n"
  // before the code 0 adds no empty last line, and "f" behind it is dropped. The views own no
  // characters, so Text has to outlive L.
  const std::string Text = "a\r\nb\nc\rd\n\re\r\n"s + '\0' + "f";
  const std::vector<std::string_view> L = SplitParserLines(Text);
  const std::vector<std::string_view> Want = {"a", "b", "c", "d", "", "e"};
  EXPECT_EQ(L, Want);
  EXPECT_TRUE(SplitParserLines("").empty());
}

TEST(ParserText, WritesTheWorkedExampleLineByLine) {
  TKVRParserEx Doc;
  TKVRParserStruct* Main = Doc.AddSection(nullptr, "Main");
  Main->WriteString("A", "1");
  // A dotted name builds a path: B is created with a child C. Since B has one child and no value
  // of its own, the writer puts the chain on one line, "B.C = 2", whereas L with two children
  // becomes a struct block. A number or "*" as a name is printed in brackets, so "M.*" comes out
  // as "M[*]".
  Main->WriteString("B.C", "2");
  TKVRParserStruct* L = Main->ForceChild("L");
  L->WriteString("0", "x");
  L->WriteString("1", "y");
  Main->WriteString("M.*", "z");
  const std::string Want =
      "Main : section.begin\r\n   A = 1\r\n   B.C = 2\r\n   L : struct.begin\r\n      [0] = x\r\n"
      "      [1] = y\r\n   struct.end\r\n   M[*] = z\r\nsection.end\r\n\r\n";
  EXPECT_EQ(Doc.SaveToText(), Want);
  TKVRParserEx Back;
  ASSERT_TRUE(Back.LoadFromText(Want));
  EXPECT_EQ(DumpDoc(Back), "Main{A=1,B{C=2},L{0=x,1=y},M{*=z}}");
  // A document starts in the writing state and a successful load switches it off, so this would
  // fail if LoadFromText left the flag alone.
  EXPECT_FALSE(Back.Writing());
}

TEST(ParserText, WriterRules) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "Main");
  S->WriteString("Empty", "");
  S->ForceChild("Never");           // no value, no children: no line
  S->WriteString("P.Q.*", "deep");  // a chain of single children
  S->WriteString("V", "3");
  // V now has a value and a child at once. Neither may be lost, so the writer gives it two lines,
  // "V = 3" and "V.W = 4".
  S->WriteString("V.W", "4");
  TKVRParserStruct* U = Doc.AddSection(nullptr, "", "other.txt", "");
  U->WriteString("k", "v");
  // Main is complete before K refers to it. K is saved with its refkey in the header and also with
  // the copied children as its body, so the saved text shows the values as well as where they came
  // from.
  Doc.AddSection(nullptr, "K", "", "Main");
  EXPECT_EQ(Doc.SaveToText(),
            "Main : section.begin\r\n   Empty = \r\n   P.Q[*] = deep\r\n   V = 3\r\n   V.W = 4\r\nsection.end\r\n\r\n"
            "section.begin {refurl=other.txt}\r\n   k = v\r\nsection.end\r\n\r\n"
            "K : section.begin {refkey=Main}\r\n   Empty = \r\n   P.Q[*] = deep\r\n   V = 3\r\n   V.W = 4\r\n"
            "section.end\r\n\r\n");
  // A section keeps its begin and end lines even with a single child, unlike a nested node, which
  // would shrink to one dotted line. The blank line after section.end is written after the last
  // section too.
  TKVRParserEx One;
  One.AddSection(nullptr, "Main")->WriteString("A", "1");
  EXPECT_EQ(One.SaveToText(), "Main : section.begin\r\n   A = 1\r\nsection.end\r\n\r\n");
}

TEST(ParserText, ReaderRules) {
  TKVRParserEx Doc;
  // Repeating "[*]" appends another child, while repeating "[0]" overwrites, so c is gone and d
  // stays. "E =" gives a node with an empty value, which differs from a node without a value. The
  // header "X.Y" opens both nodes of the path, and plain words inside a body are passed over
  // without failing the load.
  ASSERT_TRUE(Doc.LoadFromText("S : section.begin\n L[*] = a\n L[*] = b\n L[0] = c\n L[0] = d\n E =\n"
                               " X.Y : struct.begin\n Z = 1\n struct.end\n words in a body\nsection.end\n"));
  EXPECT_EQ(DumpDoc(Doc), "S{L{*=a,*=b,0=d},E=,X{Y{Z=1}}}");
  // A value in braces holding "refkey=" is a reference when read back.
  ASSERT_TRUE(Doc.LoadFromText("A : section.begin\n x = 1\nsection.end\nB : section.begin\n"
                               " V = {refkey=A}\nsection.end\n"));
  EXPECT_EQ(DumpDoc(Doc), "A{x=1} | B{V={x=1}}");
  // The reference key stays on the node after its target's children have been copied in. The load
  // before this one left no trace either: section S is gone from the dump, so loading replaces the
  // content and does not add to it.
  EXPECT_EQ(Doc.FindPath("B.V")->GetRefKey(), "A");
}

TEST_F(ParserCorpus, SavedFormsRoundTripByteForByte) {
  TLogCapture Log;
  for (const char* Name : {"example.txt", "canonical.txt"}) {
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromFile(Name)) << Name;
    // This can hold only for files already in the writer's own layout: CR LF line ends, three
    // blanks for each level and a blank line after each section. A change to the writer's layout
    // therefore means changing these corpus files with it.
    EXPECT_EQ(Doc.SaveToText(), Bytes(Name)) << Name;
  }
  TKVRParserEx Doc;
  ASSERT_TRUE(Doc.LoadFromFile("canonical.txt"));
  EXPECT_EQ(Doc.FindPath("Settings.Url")->Value(), "http://host:80/a?b=c");
  // The node is read as a text, its lines joined with CR LF, the last one included. The two blanks
  // before "first line" belong to the value and must survive.
  EXPECT_EQ(Doc.FindPath("Settings.Colors.Items")->ReadText(cParserSelf, "", true), "  first line\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(Doc.GetSection(1)->Name(), "");
  EXPECT_EQ(Doc.FindPath("Ref.Blk")->GetRefUrl(), "none.txt");
}

TEST_F(ParserCorpus, HandWrittenDocumentLoads) {
  TKVRParserEx Doc;
  ASSERT_TRUE(Doc.LoadFromFile("handwritten.txt"));
  EXPECT_EQ(DumpDoc(Doc),
            "Video{Width=800,Height=600,Modes{*=640x480,*=800x600},Slots{0=b,1=c},Caption=a = b = c,"
            "Window{Left=10,Top=20}}");
  // The starred items keep their order and their "[*]" names instead of being numbered. Caption
  // needs no quoting for its later "=" signs, because a line is split at the first one.
  EXPECT_EQ(Doc.SaveToText(),
            "Video : section.begin\r\n   Width = 800\r\n   Height = 600\r\n   Modes : struct.begin\r\n"
            "      [*] = 640x480\r\n      [*] = 800x600\r\n   struct.end\r\n   Slots : struct.begin\r\n"
            "      [0] = b\r\n      [1] = c\r\n   struct.end\r\n   Caption = a = b = c\r\n"
            "   Window : struct.begin\r\n      Left = 10\r\n      Top = 20\r\n   struct.end\r\nsection.end\r\n\r\n");
}

TEST_F(ParserCorpus, FailuresGiveTheLineTheLogAndAnEmptyDocument) {
  struct Case {
    const char* File;
    int Line;
  };
  // Line numbers count from 0, so 1 means the second line of the file.
  for (const Case& C : {Case{"bad_toplevel_assign.txt", 1}, {"bad_unclosed.txt", 4},
                        {"bad_structend_in_section.txt", 2}, {"bad_text_between.txt", 2},
                        {"bad_sectionend_in_block.txt", 2}, {"bad_other_block.txt", 1},
                        {"bad_empty_block_path.txt", 1}}) {
    TLogCapture Log;
    TKVRParserEx Doc;
    // A section is put in first so that the count of 0 below proves that a failed load empties the
    // document, and not merely that nothing was added.
    Doc.AddSection(nullptr, "Stale");
    EXPECT_FALSE(Doc.LoadFromFile(C.File)) << C.File;
    EXPECT_EQ(Doc.ErrorLine(), C.Line) << C.File;
    EXPECT_EQ(Doc.GetCount(), 0) << C.File;
    EXPECT_THAT(Log.Text(), HasSubstr("Parser load error: line " + std::to_string(C.Line) + "\n")) << C.File;
  }
  // A file of comments is a valid, empty document. A count of 0 therefore does not tell failure
  // from success; the result and ErrorLine do, with -1 standing for no error.
  TKVRParserEx Doc;
  EXPECT_TRUE(Doc.LoadFromFile("comments_only.txt"));
  EXPECT_EQ(Doc.GetCount(), 0);
  EXPECT_EQ(Doc.ErrorLine(), -1);
}

TEST_F(ParserCorpus, ConfigurationBuildDoesNotLogLoadErrors) {
  TLogCapture Log;
  SetDebugConfigBuild(true);
  TKVRParserEx Doc;
  EXPECT_FALSE(Doc.LoadFromText("A = 1\n"));
  // The switch outlives the document, so it is set back before the checks. An ASSERT placed
  // between the two calls could leave it on for the tests that follow.
  SetDebugConfigBuild(false);
  EXPECT_EQ(Doc.ErrorLine(), 0);
  EXPECT_THAT(Log.Text(), Not(HasSubstr("Parser load error")));
}

// Two rounds are needed to tell "keeps the flag" from "sets it to a fixed value": the first
// failure happens while Writing is true, the second after a good load has made it false. The
// content is not kept; the section "Old" is gone after the first failure.
TEST_F(ParserCorpus, MissingFileKeepsTheWritingFlag) {
  TKVRParserEx Doc;
  Doc.AddSection(nullptr, "Old");
  EXPECT_FALSE(Doc.LoadFromFile("no_such_file.txt"));
  EXPECT_EQ(Doc.GetCount(), 0);
  EXPECT_TRUE(Doc.Writing());
  ASSERT_TRUE(Doc.LoadFromFile("example.txt"));
  EXPECT_FALSE(Doc.Writing());
  EXPECT_FALSE(Doc.LoadFromFile("no_such_file.txt"));
  EXPECT_FALSE(Doc.Writing());
}

TEST_F(ParserCorpus, ReferencesCopyAndTheBodyOverrides) {
  TKVRParserEx Doc;
  ASSERT_TRUE(Doc.LoadFromFile("refs.txt"));
  EXPECT_EQ(Dump(Doc.FindPath("S")), "S{A=1,B=20,Sub{X=5,Y=6},C=30}");
  EXPECT_EQ(Dump(Doc.FindPath("T")), "T{A=100,B=20,Sub{X=5,Y=6},C=30}");
  // Copied children come first and the body then sets or adds to them: Block gets X=5 and Y=6 from
  // Main.Sub and its own Z=7 behind them.
  EXPECT_EQ(Dump(Doc.FindPath("U")), "U{Block{X=5,Y=6,Z=7},V=}");
  EXPECT_EQ(Doc.FindPath("U.Block")->GetRefKey(), "Main.Sub");
}

TEST_F(ParserCorpus, IncludeLinesAddSections) {
  TKVRParserEx All;
  // Without a key the sections of the included file join the document at the top level. With a key
  // just the named node is taken, and it becomes a section under its last name, "Sub", without its
  // parent Main.
  ASSERT_TRUE(All.LoadFromFile("include_all.txt"));
  EXPECT_EQ(DumpDoc(All), "Own{K=0} | Main{Sub{P=1,Q=2},R=3} | Other{O=4}");
  TKVRParserEx One;
  ASSERT_TRUE(One.LoadFromFile("include_key.txt"));
  EXPECT_EQ(DumpDoc(One), "Sub{P=1,Q=2}");
}

TEST_F(ParserCorpus, ReferencesThatLeadBackToThemselvesStop) {
  {
    // Each document gets a capture of its own, so that a message logged for one cannot satisfy the
    // check for the next.
    TLogCapture Log;
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromFile("self_include.txt"));
    // The file is read once more inside itself before the repeat is refused, and the order shows
    // it: outer First, inner First, inner Last, outer Last. The load still succeeds; the refused
    // reference is logged and adds nothing.
    EXPECT_EQ(DumpDoc(Doc), "First{A=1} | First{A=1} | Last{B=2} | Last{B=2}");
    EXPECT_THAT(Log.Text(), HasSubstr("Parser reference leads back to itself: self_include.txt"));
  }
  {
    TLogCapture Log;
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromFile("loop_a.txt"));
    EXPECT_EQ(DumpDoc(Doc), "A{FromA=1,FromB=2}");
    EXPECT_THAT(Log.Text(), HasSubstr("Parser reference leads back to itself: loop_b.txt"));
  }
  {
    TLogCapture Log;
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromFile("ancestor.txt"));
    // A refused reference costs the node nothing but the copy. Lines of the body still apply, so A
    // keeps Y=2 and Self keeps Z=3.
    EXPECT_EQ(DumpDoc(Doc), "Main{X=1,A{Y=2},Self{Z=3}}");
    EXPECT_THAT(Log.Text(), HasSubstr("Parser reference to the node itself or its parent block: Main\n"));
    EXPECT_THAT(Log.Text(), HasSubstr("Parser reference to the node itself or its parent block: Main.Self\n"));
  }
}

TEST_F(ParserCorpus, ReferencesGoThroughTheConfiningRoutine) {
  const std::string Here = std::filesystem::current_path().string();
  struct Case {
    std::string Text;
    std::string Dump;
    std::string Logged;  // empty: the reference is followed
  };
  // "sub/../base.txt" goes up but ends inside the folder, so it is followed. The refused names
  // leave the load itself successful: the section stays as a bare "S", and the include line adds
  // no section at all, hence the empty dump.
  const Case Cases[] = {
      {"S : section.begin {refurl=sub/../base.txt; refkey=Main.Sub}\nsection.end\n", "S{X=5,Y=6}", ""},
      {"S : section.begin {refurl=" + Here + "/base.txt; refkey=Main.Sub}\nsection.end\n", "S",
       "ConfineFileName: refused (absolute name): " + Here + "/base.txt"},
      {"S : section.begin {refurl=C:\\base.txt; refkey=Main.Sub}\nsection.end\n", "S",
       "ConfineFileName: refused (drive name): C:\\base.txt"},
      {"{refurl=../parser/base.txt}\n", "", "ConfineFileName: refused (climbs out of its folder): ../parser/base.txt"},
  };
  for (const Case& C : Cases) {
    TLogCapture Log;
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromText(C.Text)) << C.Text;
    EXPECT_EQ(DumpDoc(Doc), C.Dump) << C.Text;
    // A followed reference must leave the log completely empty, which is stricter than checking
    // that no refusal is in it.
    if (C.Logged.empty())
      EXPECT_EQ(Log.Text(), "") << C.Text;
    else
      EXPECT_THAT(Log.Text(), HasSubstr(C.Logged + "\n")) << C.Text;
  }
  TLogCapture Log;
  TKVRParserEx Doc;
  ASSERT_TRUE(Doc.LoadFromFile("outside.txt"));
  EXPECT_EQ(DumpDoc(Doc), "S{A=1}");
  EXPECT_THAT(Log.Text(), HasSubstr("ConfineFileName: refused (climbs out of its folder): ../outside_target.txt\n"));
}

// Every kind of value, given text the line-based form cannot hold as it is, reads back as one
// value of the node it was written to, and the settings around it stay.
TEST(ParserTextWriter, EveryValueKindReadsBackAsOneValue) {
  // Written as it is, this value would close section S and open a second section called Evil. Such
  // damage would show below as a section count of 2, or as a missing "After".
  const std::string Evil = "x\r\nsection.end\r\nEvil : section.begin\r\n   Dropped = 1";
  struct Case {
    const char* Kind;
    std::function<void(TKVRParserStruct*)> Write;  // into the child "V"
    std::function<std::string(const TKVRParserStruct*)> Read;
    std::string Expected;
  };
  auto ReadString = [](const TKVRParserStruct* S) { return S->ReadString("V", "<none>"); };
  // In a plain string each break character turns into one blank, so "\r\n" gives two; before
  // "Dropped" these join the three blanks of the text, which makes five. Braces change to
  // parentheses where they hold a reference pair, and "{a} = {b}" stays as it is. Wide strings and
  // texts keep their breaks. The single and double values are exact in binary, so comparing their
  // printed forms is sound.
  const Case Cases[] = {
      {"string with breaks", [&](TKVRParserStruct* S) { S->WriteString("V", Evil); }, ReadString,
       "x  section.end  Evil : section.begin     Dropped = 1"},
      {"string with lone breaks", [](TKVRParserStruct* S) { S->WriteString("V", "a\rb\nc"); }, ReadString, "a b c"},
      {"string with blanks at the ends", [](TKVRParserStruct* S) { S->WriteString("V", " \ta b\t "); }, ReadString, "a b"},
      {"string with code 0", [](TKVRParserStruct* S) { S->WriteString("V", "a\0b"s); }, ReadString, "a b"},
      {"string like a reference", [](TKVRParserStruct* S) { S->WriteString("V", "{refurl=base.txt; refkey=Main}"); },
       ReadString, "(refurl=base.txt; refkey=Main)"},
      {"string with plain braces", [](TKVRParserStruct* S) { S->WriteString("V", "{a} = {b}"); }, ReadString, "{a} = {b}"},
      {"default string", [&](TKVRParserStruct* S) { S->WriteStringDef("V", Evil, ""); }, ReadString,
       "x  section.end  Evil : section.begin     Dropped = 1"},
      {"exchanged string",
       [&](TKVRParserStruct* S) {
         // The document is new and so in its writing state, which makes the exchange store V in
         // the node.
         std::string V = "a\nb";
         S->ExchangeString(V, "V");
       },
       ReadString, "a b"},
      {"node value", [](TKVRParserStruct* S) { S->ForceChild("V")->SetValue("p\r\nq"); }, ReadString, "p  q"},
      {"wide string", [](TKVRParserStruct* S) { S->WriteWideString("V", u"a\r\nb"); },
       [](const TKVRParserStruct* S) { return S->ReadWideString("V") == u"a\r\nb" ? "same"s : "differs"s; }, "same"},
      {"text", [&](TKVRParserStruct* S) { S->WriteText("V", Evil); },
       [](const TKVRParserStruct* S) { return S->ReadText("V"); },
       "x\r\nsection.end\r\nEvil : section.begin\r\nDropped = 1\r\n"},  // one line each, trimmed
      {"boolean", [](TKVRParserStruct* S) { S->WriteBoolean("V", true); },
       [](const TKVRParserStruct* S) { return S->ReadBoolean("V") ? "true"s : "false"s; }, "true"},
      {"integer", [](TKVRParserStruct* S) { S->WriteInteger("V", -12); },
       [](const TKVRParserStruct* S) { return std::to_string(S->ReadInteger("V")); }, "-12"},
      {"word", [](TKVRParserStruct* S) { S->WriteWord("V", 65535); },
       [](const TKVRParserStruct* S) { return std::to_string(S->ReadWord("V")); }, "65535"},
      {"single", [](TKVRParserStruct* S) { S->WriteSingle("V", 1.5f); },
       [](const TKVRParserStruct* S) { return std::to_string(S->ReadSingle("V")); }, std::to_string(1.5f)},
      {"double", [](TKVRParserStruct* S) { S->WriteDouble("V", -0.25); },
       [](const TKVRParserStruct* S) { return std::to_string(S->ReadDouble("V")); }, std::to_string(-0.25)},
  };
  for (const Case& C : Cases) {
    TKVRParserEx Doc;
    TKVRParserStruct* S = Doc.AddSection(nullptr, "S");
    S->WriteInteger("Before", 1);
    C.Write(S);
    // Written after the value under test, this setting lands behind it in the text, so a value
    // that spilled over its line or closed the block would take it along.
    S->WriteInteger("After", 2);
    const std::string Text = Doc.SaveToText();
    TKVRParserEx Back;
    ASSERT_TRUE(Back.LoadFromText(Text)) << C.Kind << "\n" << Text;
    // ASSERT is needed here, because the lines below use section 0 and would run on a missing
    // section.
    ASSERT_EQ(Back.GetCount(), 1) << C.Kind << "\n" << Text;
    const TKVRParserStruct* R = Back.GetSection(0);
    EXPECT_EQ(C.Read(R), C.Expected) << C.Kind << "\n" << Text;
    EXPECT_EQ(R->ReadInteger("Before"), 1) << C.Kind;
    EXPECT_EQ(R->ReadInteger("After"), 2) << C.Kind;
    EXPECT_FALSE(R->HasReference() || R->FindChild("V")->HasReference()) << C.Kind;
    EXPECT_EQ(Back.SaveToText(), Text) << C.Kind;  // and a second save writes the same
  }
  // Names, section names and references are written on one line as well.
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "A\r\nsection.end");
  S->WriteInteger("B\nC", 3);
  S->WriteInteger("D.E", 4);
  S->WriteInteger("D.F", 5);
  // With two children D is written as a block, whose header line carries the reference. The break
  // in the key must not start a new line, and a key that leads to no node still leaves E and F in
  // place.
  S->ForceChild("D")->SetRefKey("K\r\nsection.begin");
  TKVRParserEx Back;
  ASSERT_TRUE(Back.LoadFromText(Doc.SaveToText())) << Doc.SaveToText();
  EXPECT_EQ(DumpDoc(Back), "A  section.end{B C=3,D{E=4,F=5}}");
}

TEST_F(ParserCorpus, StreamsAndFiles) {
  test::TempDir Tmp;
  TKVRParserEx Doc;
  ASSERT_TRUE(Doc.LoadFromFile("example.txt"));
  // Neither "made" nor "below" exists in the new temporary folder, so saving has to create both.
  const std::string Target = (Tmp.Path() / "made" / "below" / "out.txt").string();
  ASSERT_TRUE(Doc.SaveToFile(Target));
  EXPECT_EQ(test::ReadFileBytes(Target), Bytes("example.txt"));
  // The load above had set the flag to false; saving turns it back to true.
  EXPECT_TRUE(Doc.Writing());
  EXPECT_FALSE(Doc.SaveToStream(nullptr));
  EXPECT_FALSE(Doc.LoadFromStream(nullptr));
  // The text starts where the stream stands.
  TStringStream S("garbage" + Bytes("example.txt"));
  // "garbage" is 7 characters long, so position 7 is the first byte of the document. Reading from
  // 0 would glue that word to the first line.
  S.Seek(7, soBeginning);
  ASSERT_TRUE(Doc.LoadFromStream(&S));
  EXPECT_EQ(Doc.SaveToText(), Bytes("example.txt"));
}

}  // namespace
}  // namespace kvr
