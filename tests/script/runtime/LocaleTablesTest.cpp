// Locale tables in their three file forms, the list with its include references and list file,
// and wide tables; damaged files leave an empty table and one log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "script/runtime/XLocaleTables.h"
#include "support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Copies the value's bytes in the order of the host, so the expected files match only where the
// loader reads that same order.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The length counts the text alone and not the closing byte 3: "a=1" becomes the length 3, three
// characters and the closing byte, 8 bytes in all.
std::string Entry(const std::string& line) { return U32(uint32_t(line.size())) + line + char(3); }
// The length counts UTF-16 units, not bytes, and no closing byte follows: "a=b" takes 4 + 6 = 10
// bytes.
std::string Wide(std::u16string_view line) {
  std::string r = U32(uint32_t(line.size()));
  for (char16_t c : line) r += std::string(reinterpret_cast<const char*>(&c), 2);
  return r;
}

// Entries as "key=text" lines joined with "|".
std::string Dump(const TXLocaleTable& t) {
  // Walks the entries by index, so a comparison checks their order and the kept spelling of the
  // keys as well as the texts.
  std::string r;
  for (int32_t i = 0; i < t.GetCount(); ++i) r += (i ? "|" : "") + t.GetKey(i) + "=" + t.GetTextByIndex(i);
  return r;
}

// A key line starts with @ once trimmed, and a file whose first line isn't one gives no entries.
// Lines of a text are joined with CR LF whatever ended them, so "Hello" plus an empty line reads
// as "Hello\r\n". A duplicate key keeps its first spelling and takes the later text.
TEST(LocaleTable, TextFormReadsKeyLinesAndTheirTexts) {
  struct Row {
    const char* Name;
    std::string File;
    std::string Entries;
  } rows[] = {
      {"first line not a key line", "title\r\n@k\r\nx\r\n", ""},
      {"blank first line", "\r\n@k\r\nx\r\n", ""},
      {"empty line kept in the text", "@title\r\nHello\r\n\r\n@next\r\n", "title=Hello\r\n|next="},
      {"trimmed key line, LF and CR ends", "  @a \t\nline 1\rline 2\n  @b\n", "a=line 1\r\nline 2|b="},
      {"duplicate key keeps one entry", "@k\r\nA\r\n@K\r\nB\r\n", "k=B"},
      {"last line without end", "@k\r\nend", "k=end"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TXLocaleTable t;
    // This loader is given the content itself, unlike the CSV and binary loaders below, which are
    // given a file name.
    t.LoadFromTxt(r.File, false);
    EXPECT_EQ(Dump(t), r.Entries);
  }
}

TEST(LocaleTable, FilesFromOurWritersReadBack) {
  test::TempDir dir;
  TXLocaleTable t;
  t.SetText("title", "Hello");
  t.SetText("multi", "one\r\ntwo");
  t.SetText("quote", "say \"hi\"");
  t.SetText("empty", "");
  const std::string txt = (dir.Path() / "t.txt").string(), csv = (dir.Path() / "t.csv").string(),
                    qcsv = (dir.Path() / "q.csv").string(), bin = (dir.Path() / "t.lng").string();
  ASSERT_TRUE(t.SaveToTxtFile(txt));
  ASSERT_TRUE(t.SaveToCsvFile(csv, false));
  ASSERT_TRUE(t.SaveToCsvFile(qcsv, true));
  ASSERT_TRUE(t.SaveToFile(bin));
  // The writer puts a tab before each key line, which the reader's trimming removes. An empty text
  // is written as one empty line and still reads back as empty.
  EXPECT_EQ(test::ReadFileBytes(txt), "\t@title\r\nHello\r\n\t@multi\r\none\r\ntwo\r\n\t@quote\r\nsay \"hi\"\r\n\t@empty\r\n\r\n");
  EXPECT_EQ(test::ReadFileBytes(qcsv), "title;\"Hello\"\r\nmulti;\"one@two\"\r\nquote;\"say \"\"hi\"\"\"\r\nempty;\"\"\r\n");
  EXPECT_EQ(test::ReadFileBytes(bin), U32(4) + Entry("title=Hello") + Entry("multi=one\r\ntwo") +
                                          Entry("quote=say \"hi\"") + Entry("empty="));
  TXLocaleTableList list;
  // AddTable gets no hint about the form, only the file, yet all four files must give the same
  // entries. The tables share the ID "x", so repeated IDs are accepted here.
  for (const std::string& f : {txt, csv, qcsv, bin}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Dump(*list.AddTable("x", f)), Dump(t));
  }
}

TEST(LocaleTable, CsvFormRules) {
  test::TempDir dir;
  struct Row {
    const char* Name;
    std::string File;
    std::string Entries;
  } rows[] = {
      {"quoted key and text", "\"k\";\"a\"\"b\"\r\n", "k=a\"b"},
      {"@ is a line break", "k;one@two\n", "k=one\r\ntwo"},
      {"line without ;", "just text\r\n", "=just text"},
      {"empty keys append, others replace", ";a\r\n;b\r\nk;1\r\nK;2\r\n", "=a|=b|k=2"},
      {"LF CR and a last line without end", "a;1\n\rb;2", "a=1|b=2"},
      {"empty lines carry nothing", "a;1\r\n\r\n\r\nb;2\r\n", "a=1|b=2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TXLocaleTable t;
    // This entry must be gone afterwards: loading replaces the content and doesn't merge into it.
    t.SetText("old", "x");
    t.LoadFromCsvFile(dir.Write("t.csv", r.File).string(), false);
    EXPECT_EQ(Dump(t), r.Entries);
  }
}

// Binary files that do not fit their counts give an empty table and one log line naming the file.
TEST(LocaleTable, DamagedBinaryFilesGiveAnEmptyTable) {
  test::TempDir dir;
  struct Row {
    const char* Name;
    std::string File;
    std::string Entries;
    bool Logged;
  } rows[] = {
      {"duplicates keep the later text", U32(3) + Entry("a=1") + Entry("A=2") + Entry("=x"), "a=2|=x", false},
      {"no = sign", U32(1) + Entry("key"), "key=", false},
      {"count 32768", U32(0x8000) + Entry("a=1"), "", false},
      {"truncated entry", U32(2) + Entry("a=1") + U32(50) + "b=", "", true},
      {"count beyond the entries", U32(5) + Entry("a=1"), "", true},
      {"oversized length", U32(1) + U32(0xFFFFFFF0u) + "a=1", "", true},
      {"empty file", "", "", true},
  };
  // Entries read before the damage are dropped too: the truncated file holds a complete "a=1" and
  // still ends empty. A count of 32768 also gives an empty table, but without a log line.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string file = dir.Write("t.lng", r.File).string();
    kvrtest::TLogCapture log;
    TXLocaleTable t;
    t.SetText("old", "x");
    t.LoadFromFile(file);
    EXPECT_EQ(Dump(t), r.Entries);
    int lines = 0;
    for (const std::string& l : log.Lines()) lines += l.find(file) != std::string::npos;
    EXPECT_EQ(lines, r.Logged ? 1 : 0);
  }
}

TEST(LocaleTable, ATableTooLargeForTheBinaryFormIsNotSaved) {
  test::TempDir dir;
  const std::string file = dir.Write("big.lng", "old").string();
  TXLocaleTable t;
  // The loop includes its upper bound and so adds one entry more than the limit; deleting a single
  // entry below is enough to make the save succeed.
  for (int i = 0; i <= TXStateMachineStack::MaxStreamCount; ++i) t.SetText("k" + std::to_string(i), "v");
  kvrtest::TLogCapture log;
  EXPECT_FALSE(t.SaveToFile(file));
  EXPECT_TRUE(log.Contains("do not fit the binary form"));
  // A refused save must leave the existing file as it was.
  EXPECT_EQ(test::ReadFileBytes(file), "old");
  t.Delete(0);
  EXPECT_TRUE(t.SaveToFile(file));
  TXLocaleTable back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.GetCount(), TXStateMachineStack::MaxStreamCount);
  EXPECT_EQ(back.GetText("K32767"), "v");
}

struct TIncludeFixture {
  TXLocaleTableList List;
  TXLocaleTable Default;
  TIncludeFixture() {
    TXLocaleTable* menu = List.Add();
    menu->ID = "menu";
    menu->SetText("quit", "Exit");
    menu->SetText("about", "About");
    menu->SetText("nested", "[%include(menu;quit)%]");
    // Each expansion yields one x and the same reference again, so the number of x's shows how
    // deep the nesting went.
    menu->SetText("self", "x%include(menu;self)%");
    Default.SetText("quit", "Leave");
  }
};

// A reference lists table;key parts separated by commas, and the texts found are joined. A part
// without a table uses the default table. Missing parts are dropped if another one resolves, but
// if none does the whole reference stays as written. Table IDs and keys ignore case, while the
// word include doesn't.
TEST(LocaleTableList, IncludeReferences) {
  struct Row {
    const char* Text;
    bool UseDefault;
    const char* Expanded;
  } rows[] = {
      {"%include(menu;quit)%", false, "Exit"},
      {"%include(MENU;Quit)%!", false, "Exit!"},
      {"%include(quit)%", true, "Leave"},
      {"%include(quit)%", false, "%include(quit)%"},  // no table with an empty identifier
      {"%include(menu;quit,menu;about)%", false, "ExitAbout"},
      {"%include(\"menu\";\"quit\")%", false, "Exit"},
      {"%include(menu;missing)%", false, "%include(menu;missing)%"},
      {"%include(menu;nested)% and %include(menu;quit)%", false, "[Exit] and Exit"},
      {"%INCLUDE(menu;quit)%", false, "%INCLUDE(menu;quit)%"},
      {"%include(menu;quit,,menu;missing)%", false, "Exit"},
      {"", false, ""},
  };
  TIncludeFixture f;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    // The rows share one fixture, so the default table is set again for each row and can't carry
    // over from the previous one.
    f.List.DefaultTable = r.UseDefault ? &f.Default : nullptr;
    EXPECT_EQ(f.List.ExpandIncludes(r.Text), r.Expanded);
  }
  f.List.DefaultTable = nullptr;
  EXPECT_EQ(f.List.GetText("Menu", "NESTED", true), "[Exit]");
  EXPECT_EQ(f.List.GetText("menu", "nested", false), "[%include(menu;quit)%]");
  // An unknown table name or an index past the end gives an empty text, not an error.
  EXPECT_EQ(f.List.GetText("nothing", "quit", true), "");
  EXPECT_EQ(f.List.GetTextByIndex(5, "quit", true), "");
  // Only the opening and closing marks count: the reference needn't resolve, but one that is never
  // closed isn't an include.
  EXPECT_TRUE(TXLocaleTableList::HasInclude("a %include(x)% b"));
  EXPECT_FALSE(TXLocaleTableList::HasInclude("a %include( b"));
}

// A text that includes itself stops after a bounded nesting, the innermost reference left as it is.
TEST(LocaleTableList, ASelfIncludingTextStops) {
  TIncludeFixture f;
  EXPECT_EQ(f.List.GetText("menu", "self", true),
            std::string(TXLocaleTableList::MaxIncludeDepth, 'x') + "%include(menu;self)%");
  // Several references that include themselves stay bounded too.
  TXLocaleTable* t = f.List.GetItem(0);
  // The three references differ in spelling but name the same entry, as empty parts are skipped.
  // Each round would triple them: 63 characters become 189, then 567, so a depth limit alone would
  // still allow enormous texts.
  t->SetText("wide", "%include(menu;wide)%%include(menu;wide,)%%include(menu;wide,,)%");
  const std::string wide = f.List.GetText("menu", "wide", true);
  // The result may pass the length limit by up to one text, and it must be longer than the raw
  // text, which shows that some expansion took place.
  EXPECT_LE(wide.size(), TXLocaleTableList::MaxIncludeLength + t->GetText("wide").size());
  EXPECT_GT(wide.size(), t->GetText("wide").size());
}

TEST(LocaleTableList, PackDuplicatesReplacesLaterEqualTexts) {
  TXLocaleTableList list;
  TXLocaleTable* a = list.Add();
  a->ID = "A";
  a->SetText("k", "Yes");
  a->SetText("ref", "%include(A;k)%");
  TXLocaleTable* b = list.Add();
  b->ID = "B";
  b->SetText("m", "YES");
  b->SetText("n", "no");
  // "YES" equals "Yes" here because case is ignored, so the later text takes on the earlier one's
  // spelling when expanded. The second call returns 0 although "ref" and "m" now hold the same
  // text: references aren't packed again.
  EXPECT_EQ(list.PackDuplicates(), 1);
  EXPECT_EQ(b->GetText("m"), "%include(A;k)%");
  EXPECT_EQ(list.GetText("B", "m", true), "Yes");
  EXPECT_EQ(list.PackDuplicates(), 0);
}

// The list file names its tables; names climbing out of the data folder are refused.
TEST(LocaleTableList, ListFileRoundTripsAndConfinesTableNames) {
  test::TempDir dir;
  const std::filesystem::path old = std::filesystem::current_path();
  // The list stores relative names, so the working folder has to be the temporary one while saving
  // and loading.
  std::filesystem::current_path(dir.Path());
  {
    TXLocaleTable t;
    t.SetText("hello", "Hallo");
    ASSERT_TRUE(t.SaveToFile("de.lng"));
    TXLocaleTableList list;
    list.AddTable("de", "de.lng");
    list.AddTable("up", "../outside.lng");
    list.Add();  // ID "2", no file
    ASSERT_TRUE(list.SaveListToFile("tables.lst"));
    TXLocaleTableList back;
    // Capturing starts after the first list was built with the same outside name, so the refusal
    // seen here comes from loading the list file.
    kvrtest::TLogCapture log;
    back.LoadListFromFile("tables.lst");
    ASSERT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back.GetItem(0)->FileName, "de.lng");
    EXPECT_EQ(back.GetText("DE", "hello", false), "Hallo");
    // The refused table keeps its place as an empty one, so the indices of the tables after it
    // don't shift.
    EXPECT_EQ(back.GetItem(1)->GetCount(), 0);
    EXPECT_TRUE(log.Contains("ConfineFileName: refused"));
    EXPECT_EQ(back.GetItem(2)->ID, "2");
    EXPECT_EQ(back.IndexOfFileName("DE.LNG"), 0);
    EXPECT_EQ(back.IndexOfID("none"), -1);
  }
  // Restored before the temporary folder goes out of scope, so the process doesn't stay in a
  // folder about to be removed.
  std::filesystem::current_path(old);
}

// The range covers the texts and not the keys: "title=Hi" gives a maximum of i although the key
// has a t. An empty text counts as character 0. With no entries the minimum stays above the
// maximum, and damaged files end in that same state. A length cut off after two bytes counts as an
// empty line and isn't logged.
TEST(WideTable, CharRangeAndDamagedFiles) {
  test::TempDir dir;
  struct Row {
    const char* Name;
    std::string File;
    int32_t Count, Min, Max;
    bool Logged;
  } rows[] = {
      {"characters above 255", U32(2) + Wide(u"title=\u00e9t\u0416") + Wide(u"b=AZ"), 2, 0x41, 0x416, false},
      {"one empty text", U32(2) + Wide(u"title=Hi") + Wide(u"none"), 2, 0, u'i', false},
      {"no entries", U32(0), 0, 2147483647, -2147483647, false},
      {"count beyond the bytes", U32(9) + Wide(u"a=b"), 0, 2147483647, -2147483647, true},
      {"line beyond the bytes", U32(1) + U32(100) + "ab", 0, 2147483647, -2147483647, true},
      {"short count read is an empty line", U32(2) + Wide(u"a=b") + std::string("\x01\x00", 2), 2, 0, u'b', false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string file = dir.Write("w.wtb", r.File).string();
    kvrtest::TLogCapture log;
    TXWideTable t;
    t.LoadFromFile(file);
    EXPECT_EQ(t.Entries().GetCount(), r.Count);
    EXPECT_EQ(t.MinChar, r.Min);
    EXPECT_EQ(t.MaxChar, r.Max);
    EXPECT_EQ(log.Contains(file), r.Logged);
  }
  TXWideTable t;
  // The third line replaces the text of the first in place, as keys ignore case, which leaves two
  // entries with the empty key second.
  t.LoadFromFile(dir.Write("w.wtb", U32(3) + Wide(u"Title=\u0416") + Wide(u"=x") + Wide(u"TITLE=z")).string());
  EXPECT_EQ(t.GetText("title"), u"z");
  EXPECT_EQ(t.Entries().GetCount(), 2);
  EXPECT_EQ(t.Entries().Items()[1].Key, "");
  TXWideTableList list;
  TXWideTable* w = list.Add();
  w->Entries().SetText("k", u"v");
  // A table added without an ID answers to its index as text, here "0".
  EXPECT_EQ(list.GetText("0", "K"), u"v");
  EXPECT_EQ(list.GetTextByIndex(1, "k"), u"");
}

}  // namespace
}  // namespace kvr
