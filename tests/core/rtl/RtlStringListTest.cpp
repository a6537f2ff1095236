/*
 * Checks the string list as text, as a sorted index, as name and value pairs, as delimited items
 * and as a holder of objects. Results are mostly compared as whole line vectors, so order and
 * empty lines count as much as content. Sorting, case and duplicate settings act together: they
 * decide where a line goes and whether it is kept, so the tests set them before adding lines.
 * Separators likewise apply to the calls that follow them. The last tests cover change events,
 * files and assignment.
 */
#include <gtest/gtest.h>

#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStringList.h"
#include "support/KVRTestSupport.h"

using namespace kvr;

namespace {

std::vector<std::string> Lines(const TStrings& s) {
  std::vector<std::string> r;
  for (int i = 0; i < s.Count(); ++i) r.push_back(s[i]);
  return r;
}

using V = std::vector<std::string>;

// Adds one to the caller's counter when destroyed, which makes ownership visible. It holds a
// reference, so the counter must outlive the object.
class TCounted : public TObject {
public:
  explicit TCounted(int& freed) : FFreed(freed) {}
  ~TCounted() override { ++FFreed; }

private:
  int& FFreed;
};

}  // namespace

TEST(RtlStringList, TextJoinsWithCrLfAndSplitsAtEveryLineEnd) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  // CR LF counts as one line end but LF CR as two, hence the empty line between "d" and "e". A
  // final line end adds no extra line: "a\r\n" is one line, "\r\n" is one empty line and "" is
  // none.
  struct Case { const char* text; V lines; };
  const Case cases[] = {
      {"a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"", {}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.text;
  }
}

TEST(RtlStringList, SortedCaseInsensitiveFoldsToLowerAndInsertsBeforeEquals) {
  TStringList list;
  list.SetSorted(true);
  // Without this the sorted list would use dupIgnore and drop "a" after "A". Folding to lower case
  // also matters for the order: "_" (0x5F) comes before "a" (0x61) but after "A" (0x41).
  list.SetDuplicates(dupAccept);
  for (const char* s : {"b", "_x", "A", "a", "B", "1"}) list.Add(s);
  // Digits < "_" < letters; an equal line goes in before its equals.
  EXPECT_EQ(Lines(list), (V{"1", "_x", "a", "A", "B", "b"}));
  int index = -1;
  EXPECT_TRUE(list.Find("A", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 4);
  // On a miss the index is the insertion point: "aa" belongs behind the two lines at 2 and 3, so
  // 4.
  EXPECT_FALSE(list.Find("aa", index));
  EXPECT_EQ(index, 4);  // where it would go
  EXPECT_EQ(list.IndexOf("B"), 4);
  EXPECT_EQ(list.IndexOf("zz"), -1);
}

TEST(RtlStringList, LookupFindsTheFirstOfEqualNamesAddedLastToFirst) {
  // A directory with the same name twice, indexed from its last entry to its first.
  const char* directory[] = {".\\data\\a.txt", ".\\DATA\\A.TXT", ".\\data\\b.txt", ".\\Data\\a.txt"};
  TStringList index;
  index.SetSorted(true);
  index.SetDuplicates(dupAccept);
  // The objects are just entry numbers cast to pointers and are never dereferenced. They start at
  // 1 so that none is null. Since an equal name goes in before its equals, adding entries 4, 2 and
  // 1 in that order leaves them as 1, 2, 4, and Find lands on the first.
  for (int i = 3; i >= 0; --i) index.AddObject(directory[i], reinterpret_cast<TObject*>(static_cast<intptr_t>(i + 1)));
  int at = -1;
  ASSERT_TRUE(index.Find(".\\data\\A.txt", at));
  EXPECT_EQ(reinterpret_cast<intptr_t>(index.GetObject(at)), 1);  // the first directory entry
  EXPECT_EQ(reinterpret_cast<intptr_t>(index.GetObject(at + 1)), 2);
  EXPECT_EQ(reinterpret_cast<intptr_t>(index.GetObject(at + 2)), 4);
}

TEST(RtlStringList, CaseSensitiveSortUsesCodePoints) {
  TStringList list;
  list.SetCaseSensitive(true);
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"a", "B", "_", "b", "A"}) list.Add(s);
  // Code points put upper case (0x41 on) before "_" (0x5F) and lower case (0x61 on) last.
  EXPECT_EQ(Lines(list), (V{"A", "B", "_", "a", "b"}));
  EXPECT_EQ(list.IndexOf("b"), 4);
  EXPECT_EQ(list.IndexOf("_"), 2);
  // Switching to case-insensitive re-sorts.
  list.SetCaseSensitive(false);
  EXPECT_EQ(list[0], "_");
}

TEST(RtlStringList, DuplicatesIgnoredOrRefused) {
  TStringList ignore;
  ignore.SetSorted(true);
  EXPECT_EQ(ignore.Duplicates(), dupIgnore);
  EXPECT_EQ(ignore.Add("x"), 0);
  EXPECT_EQ(ignore.Add("a"), 0);
  // An ignored line is not an error: Add returns the place of the equal line and leaves the list
  // as it was.
  EXPECT_EQ(ignore.Add("X"), 1);  // the index of the "x" already there
  EXPECT_EQ(Lines(ignore), (V{"a", "x"}));

  TStringList refuse;
  refuse.SetSorted(true);
  refuse.SetDuplicates(dupError);
  refuse.Add("x");
  try {
    refuse.Add("X");
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "String list does not allow duplicates");
  }
  try {
    // A sorted list chooses each place itself, so inserting at an index or replacing a line is
    // refused, even where the result would still be in order.
    refuse.Insert(0, "a");
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "Operation not allowed on sorted list");
  }
  EXPECT_THROW(refuse.Put(0, "y"), EStringListError);

  // Unsorted lists keep every line.
  TStringList plain;
  plain.Add("x");
  plain.Add("x");
  EXPECT_EQ(plain.Count(), 2);
}

TEST(RtlStringList, SortIsTheLibraryQuicksort) {
  // Worked through by hand: pivot "a" at index 1, then "B" at index 2.
  TStringList list;
  for (const char* s : {"b", "a", "B", "A"}) list.Add(s);
  // The sort is not stable, and the expected order of equal lines depends on its exact swaps.
  // Pivot "a" swaps items 0 and 3, giving A, a, B, b; pivot "B" then swaps the last two. A stable
  // sort would give a, A, b, B.
  list.Sort();
  EXPECT_EQ(Lines(list), (V{"A", "a", "b", "B"}));
  TStringList numbers;
  for (const char* s : {"10", "9", "100", "1"}) numbers.Add(s);
  // The comparison gets two indexes into the list, not the lines, and returns a negative, zero or
  // positive number.
  numbers.CustomSort([](TStringList& l, int a, int b) { return std::stoi(l[a]) - std::stoi(l[b]); });
  EXPECT_EQ(Lines(numbers), (V{"1", "9", "10", "100"}));
}

TEST(RtlStringList, NamesAndValues) {
  TStringList list;
  // The first separator splits a line, so "B=2=3" has the value "2=3". A line without one has no
  // name and cannot be found by it, whereas "=x" has an empty name that can.
  list.SetText("a=1\r\nB=2=3\r\nc\r\n=x\r\n");
  EXPECT_EQ(list.Names(0), "a");
  EXPECT_EQ(list.Names(1), "B");
  EXPECT_EQ(list.ValueFromIndex(1), "2=3");
  EXPECT_EQ(list.Values("b"), "2=3");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.Values("c"), "");
  EXPECT_EQ(list.IndexOfName("c"), -1);
  EXPECT_EQ(list.IndexOfName(""), 3);
  EXPECT_EQ(list.Values(""), "x");
  // The name matches without regard to case, but the whole line is rewritten with the spelling
  // given here.
  list.SetValue("A", "9");
  EXPECT_EQ(list[0], "A=9");
  list.SetValue("new", "v");
  EXPECT_EQ(list[4], "new=v");
  // An empty value removes the line, so the five lines become four and "B=2=3" moves to index 0.
  list.SetValue("a", "");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], "B=2=3");
  list.SetNameValueSeparator(':');
  list.Add("k:v");
  EXPECT_EQ(list.Values("K"), "v");
}

TEST(RtlStringList, CommaAndDelimitedText) {
  TStringList list;
  for (const char* s : {"a", "b c", "", "d\"e", "f,g"}) list.Add(s);
  // Items holding a blank, a quote or the comma are quoted, with inner quotes doubled; an empty
  // item among others stays bare.
  EXPECT_EQ(list.CommaText(), "a,\"b c\",,\"d\"\"e\",\"f,g\"");
  TStringList one;
  one.Add("");
  // A lone empty item needs its quotes, or its text would be the same as that of an empty list.
  EXPECT_EQ(one.CommaText(), "\"\"");
  TStringList none;
  EXPECT_EQ(none.CommaText(), "");

  struct Case { const char* text; V items; };
  // Blanks outside quotes separate items as well, and blanks around a comma add none. A trailing
  // comma does add an empty item, and a quote left open runs to the end of the text.
  const Case cases[] = {
      {"a, \"b c\",,\"d\"\"e\" f", {"a", "b c", "", "d\"e", "f"}},
      {"a, b,", {"a", "b", ""}},
      {"  x  y ", {"x", "y"}},
      {"\"open", {"open"}},
      {"", {}},
      {",", {"", ""}},
  };
  for (const Case& c : cases) {
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.items) << c.text;
  }
  // Round trip of awkward items.
  TStringList back;
  back.SetCommaText("a,\"b c\",,\"d\"\"e\",\"f,g\"");
  EXPECT_EQ(Lines(back), (V{"a", "b c", "", "d\"e", "f,g"}));

  TStringList semi;
  semi.SetDelimiter(';');
  semi.SetDelimitedText("a b;c");
  EXPECT_EQ(Lines(semi), (V{"a", "b", "c"}));
  // In strict mode only the delimiter separates, so a blank is part of the item and needs no
  // quotes when written back.
  semi.SetStrictDelimiter(true);
  semi.SetDelimitedText("a b;c");
  EXPECT_EQ(Lines(semi), (V{"a b", "c"}));
  EXPECT_EQ(semi.DelimitedText(), "a b;c");
  semi.SetQuoteChar('\'');
  semi.Add("x;y");
  EXPECT_EQ(semi.DelimitedText(), "a b;c;'x;y'");
}

TEST(RtlStringList, ObjectsOwnershipAndIndexErrors) {
  int freed = 0;
  {
    TStringList list(true);
    list.AddObject("a", new TCounted(freed));
    list.AddObject("b", new TCounted(freed));
    list.AddObject("c", new TCounted(freed));
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    // After the deletion index 0 is "b". The list now owns the new object and "c"'s, and freeing
    // both with the list brings the count from 2 to 4.
    list.PutObject(0, new TCounted(freed));  // replaces (and frees) b's object
    EXPECT_EQ(freed, 2);
    list.Exchange(0, 1);
    EXPECT_EQ(list[0], "c");
  }
  EXPECT_EQ(freed, 4);

  TStringList notOwning;
  // The list does not own this object, so Clear must leave the count at 4. It is destroyed at the
  // end of the test, before the counter declared above it.
  TCounted kept(freed);
  notOwning.AddObject("k", &kept);
  EXPECT_EQ(notOwning.IndexOfObject(&kept), 0);
  notOwning.Clear();
  EXPECT_EQ(freed, 4);

  TStringList list;
  list.Add("x");
  try {
    list.Get(5);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Insert(3, "y"), EListError);
  // An index equal to the count is allowed and appends; the 3 above lies beyond the count of 1.
  list.Insert(1, "y");
  list.Move(1, 0);
  EXPECT_EQ(Lines(list), (V{"y", "x"}));
}

TEST(RtlStringList, ChangeEventsAndUpdateBrackets) {
  TStringList list;
  int changes = 0, changing = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.Add("a");
  list.Add("b");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(changing, 2);
  // Opening the outer bracket raises OnChanging and closing it raises OnChange. The calls and the
  // nested bracket in between raise neither, so three edits add one to each counter.
  list.BeginUpdate();
  list.Add("c");
  list.Delete(0);
  list.BeginUpdate();
  list.Add("d");
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  list.EndUpdate();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(changing, 3);
  // Replacing the text counts as one change, however many lines it removes and adds.
  list.SetText("x\r\ny");
  EXPECT_EQ(changes, 4);
}

TEST(RtlStringList, FilesAndAssign) {
  kvr::test::TempDir dir;
  const std::string path = (dir.Path() / "l.txt").string();
  TStringList list;
  list.Add("one");
  list.Add("");
  list.Add("tw\xc3\xb6");
  list.SaveToFile(path);
  // The last line gets its line end too, and the UTF-8 bytes are written unchanged with no byte
  // order mark in front. Loading drops such a mark when a file has one.
  EXPECT_EQ(kvr::test::ReadFileBytes(path), "one\r\n\r\ntw\xc3\xb6\r\n");
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_TRUE(back.Equals(list));
  const auto bom = dir.Write("bom.txt", "\xEF\xBB\xBFx\ny");
  back.LoadFromFile(bom.string());
  EXPECT_EQ(Lines(back), (V{"x", "y"}));
  EXPECT_THROW(back.LoadFromFile((dir.Path() / "missing.txt").string()), EFOpenError);

  TStringList copy;
  copy.Add("old");
  copy.Assign(list);
  EXPECT_EQ(Lines(copy), Lines(list));
  // Assign replaced "old" with the three lines; AddStrings appends the same three, making 6.
  copy.AddStrings(list);
  EXPECT_EQ(copy.Count(), 6);
}

// Assigning takes the source's lines and separators, and brackets the change in one pair of change
// events when no update is open, whether or not either list holds lines.
TEST(RtlStringList, AssignTakesSeparatorsAndRaisesOnePairOfEvents) {
  struct TCase {
    V Target, Source;
    bool Handlers, Bracket;
  };
  const TCase cases[] = {
      {{}, {}, false, false}, {{}, {}, true, false}, {{}, {}, true, true},      {{"a"}, {}, true, false},
      {{}, {"b"}, true, false}, {{"a"}, {"b", "c"}, false, false}, {{}, {}, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Target.size() << " lines given " << c.Source.size() << ", handlers "
                                    << c.Handlers << ", bracket " << c.Bracket);
    TStringList source, target;
    for (const std::string& s : c.Source) source.Add(s);
    for (const std::string& s : c.Target) target.Add(s);
    source.SetDelimiter(';');
    source.SetQuoteChar('\'');
    source.SetNameValueSeparator(':');
    source.SetStrictDelimiter(true);
    std::vector<char> events;
    if (c.Handlers) {
      // The letters also record when an event came: 'g' needs the target's old line count and 'c'
      // the source's. An event raised at the wrong moment shows as '?' wherever the two counts
      // differ.
      target.OnChanging = [&](TStringList& l) { events.push_back(l.Count() == int(c.Target.size()) ? 'g' : '?'); };
      target.OnChange = [&](TStringList& l) { events.push_back(l.Count() == int(c.Source.size()) ? 'c' : '?'); };
    }
    if (c.Bracket) target.BeginUpdate();
    target.Assign(source);
    EXPECT_EQ(Lines(target), c.Source);
    EXPECT_EQ(target.Delimiter(), ';');
    EXPECT_EQ(target.QuoteChar(), '\'');
    EXPECT_EQ(target.NameValueSeparator(), ':');
    EXPECT_TRUE(target.StrictDelimiter());
    EXPECT_EQ(target.DelimitedText(), source.DelimitedText());
    // An open bracket raised the changing event when it opened and raises the change when it closes.
    const std::vector<char> both{'g', 'c'}, opened{'g'}, none;
    // With an open bracket the assignment adds no event of its own, so just the opening 'g' is
    // there until EndUpdate adds 'c'.
    EXPECT_EQ(events, !c.Handlers ? none : c.Bracket ? opened : both);
    if (c.Bracket) {
      target.EndUpdate();
      EXPECT_EQ(events, c.Handlers ? both : none);
    }
  }
}
