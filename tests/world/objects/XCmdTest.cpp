/*
 * Exercises a list of commands and the property that wraps it, from lookup, merging and copying
 * through to the binary and the parser-section forms. Small helpers fill lists, set a command's
 * fields and compare two commands. The tests then push those lists through a save, load, assign or
 * merge and compare the outcome with hand-written expectations. Binary expectations are built
 * value by value, so a change in field order or width shows up as a byte difference. Several tests
 * reuse one list across steps, so the order of their rows and calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "tests/world/objects/PropertyReadBack.h"
#include "world/objects/XCmd.h"

namespace kvr {
namespace {

using test::TBytes;

std::string Saved(const TXCmds& cmds) {
  TStringStream s;
  cmds.SaveToStream(&s);
  return s.DataString();
}

// A list with commands named as given.
void Fill(TXCmds& cmds, std::initializer_list<const char*> names) {
  // Appends to whatever the list already holds. Add does not look for duplicates, so the tests can
  // build lists such as "stop", "STOP" or four times "stale".
  for (const char* n : names) cmds.Add()->Name = n;
}

std::vector<std::string> Names(const TXCmds& cmds) {
  std::vector<std::string> r;
  for (int i = 0; i < cmds.Count(); ++i) r.push_back(cmds.GetCmd(i)->Name);
  return r;
}

// A command with every field away from its cleared value.
void FillAll(TXCmd& c) {
  c.Name = "Attack";
  c.ID = 7;
  c.ButtonName = "btnAttack";
  c.Enable = true;
  c.NeedTargetUnit = true;
  c.NeedTargetSky = true;
  c.NeedTargetClassificationUnits().Add("cavalry");
  c.NeedTargetBaseNameUnits().Add("knight");
  // Two names here against one in the neighbouring lists give the counts 1, 2, 1 in the binary
  // form. MergedCommandsAreCopies also relies on this 2.
  c.NeedTargetBaseNameUnits().Add("archer");
  c.NeedChildrenBaseNameUnits().Add("sword");
  c.ParentIndex = -1;
  c.Priority = 3;
  c.HasChildren = true;
  // Two lines, each ended by CR LF, so that the section form has to split the text and join it
  // again on reading.
  c.Hint = "Hit it\r\nhard\r\n";
  c.Description = "Long\r\n";
  c.HotKey = "A";
  c.StateName = "stAttack";
  c.StateRun = true;
}

// Compares by value, the name lists through Equals, so two separate commands pass when their
// contents agree. The checks are EXPECT, not ASSERT, so one run reports every differing field.
void ExpectSameCmd(const TXCmd& a, const TXCmd& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.ID, b.ID);
  EXPECT_EQ(a.ButtonName, b.ButtonName);
  EXPECT_EQ(a.Enable, b.Enable);
  EXPECT_EQ(a.Visible, b.Visible);
  EXPECT_EQ(a.NeedTargetUnit, b.NeedTargetUnit);
  EXPECT_EQ(a.NeedTargetSky, b.NeedTargetSky);
  EXPECT_TRUE(a.NeedTargetClassificationUnits().Equals(b.NeedTargetClassificationUnits()));
  EXPECT_TRUE(a.NeedTargetBaseNameUnits().Equals(b.NeedTargetBaseNameUnits()));
  EXPECT_TRUE(a.NeedChildrenBaseNameUnits().Equals(b.NeedChildrenBaseNameUnits()));
  EXPECT_EQ(a.ParentIndex, b.ParentIndex);
  EXPECT_EQ(a.Priority, b.Priority);
  EXPECT_EQ(a.HasChildren, b.HasChildren);
  EXPECT_EQ(a.Hint, b.Hint);
  EXPECT_EQ(a.Description, b.Description);
  EXPECT_EQ(a.HotKey, b.HotKey);
  EXPECT_EQ(a.StateName, b.StateName);
  EXPECT_EQ(a.StateRun, b.StateRun);
}

TEST(XCmds, DefaultIndexSetterTestsTheRange) {
  TXCmds cmds;
  EXPECT_EQ(cmds.GetDefaultCmdIndex(), 0);
  EXPECT_EQ(cmds.GetDefaultCmd(), nullptr);  // 0 on an empty list names nothing
  Fill(cmds, {"a", "b", "c"});
  EXPECT_EQ(cmds.GetDefaultCmd(), cmds.GetCmd(0));
  const struct {
    int32_t Value, Expected;
  } rows[] = {{2, 2}, {3, 2}, {-1, 2}, {1, 1}, {0, 0}};
  // The rows run on one list and build on each other. With three commands, 3 and -1 are refused
  // and the 2 set by the first row stays; only then do 1 and 0 replace it.
  for (const auto& r : rows) {
    cmds.SetDefaultCmdIndex(r.Value);
    EXPECT_EQ(cmds.GetDefaultCmdIndex(), r.Expected) << r.Value;
  }
}

TEST(XCmds, LookupsCompareNamesWithoutCaseAndFindTheFirst) {
  TXCmds cmds;
  Fill(cmds, {"Move", "stop", "STOP"});
  cmds.GetCmd(1)->ID = 1;
  cmds.GetCmd(2)->ID = 2;
  EXPECT_EQ(cmds.FindCmd("Stop"), cmds.GetCmd(1));
  EXPECT_EQ(cmds.IndexOfCmd("sToP"), 1);
  EXPECT_EQ(cmds.IndexOfCmd("guard"), -1);
  EXPECT_EQ(cmds.FindCmd("guard"), nullptr);
  EXPECT_EQ(cmds.GetCmd(3), nullptr);
  EXPECT_EQ(cmds.GetCmd(-1), nullptr);
  TXCmds other;
  Fill(other, {"MOVE", "guard"});
  // The argument belongs to another list, so the match is by name: "MOVE" finds "Move". A null
  // command is simply not found.
  EXPECT_TRUE(cmds.HasCmd(other.GetCmd(0)));
  EXPECT_FALSE(cmds.HasCmd(other.GetCmd(1)));
  EXPECT_FALSE(cmds.HasCmd(nullptr));
}

TEST(XCmds, MergeAppendsMissingCommandsAndTakesTheirDefault) {
  struct Row {
    const char* Case;
    std::initializer_list<const char*> Mine;
    int32_t MyDefault;
    std::initializer_list<const char*> Theirs;
    int32_t TheirDefault;
    std::vector<std::string> Expected;
    int32_t ExpectedDefault;
  };
  const Row rows[] = {
      {"into an empty list", {}, 0, {"a", "b", "c"}, 1, {"a", "b", "c"}, 1},
      {"their default present up to case", {"x", "B"}, 0, {"a", "b", "c"}, 1, {"x", "B", "a", "c"}, 0},
      {"their default new", {"x", "b"}, 1, {"b", "c"}, 1, {"x", "b", "c"}, 2},
      {"their default outside their list", {"x"}, 0, {"y"}, 5, {"x", "y"}, 0},
  };
  // In the second row "b" matches "B", so nothing is added for it and the default stays 0. In the
  // third, their default "c" is new and lands at index 2, behind "x" and "b", so the default
  // becomes 2 and not their own 1.
  for (const Row& r : rows) {
    TXCmds mine, theirs;
    Fill(mine, r.Mine);
    mine.SetDefaultCmdIndex(r.MyDefault);
    Fill(theirs, r.Theirs);
    theirs.SetDefaultCmdIndex(r.TheirDefault);
    if (r.TheirDefault >= theirs.Count()) {
      // Only the stream and Assign store an index outside the list.
      TXCmds raw;
      // The stream holds default index 5 and a count of 0. Filling the loaded list leaves the 5
      // alone, and Assign carries it into theirs, which SetDefaultCmdIndex would have refused for
      // a list of one.
      TStringStream s(TBytes().I(r.TheirDefault).I(0).Str());
      raw.LoadFromStream(&s);
      Fill(raw, r.Theirs);
      theirs.Assign(&raw);
    }
    mine.MergeCmds(&theirs);
    EXPECT_EQ(Names(mine), r.Expected) << r.Case;
    EXPECT_EQ(mine.GetDefaultCmdIndex(), r.ExpectedDefault) << r.Case;
  }
  TXCmds mine;
  Fill(mine, {"a"});
  mine.MergeCmds(nullptr);
  // Merging a list with itself must add nothing and must come to an end, although source and
  // target are the same object.
  mine.MergeCmds(&mine);
  EXPECT_EQ(Names(mine), (std::vector<std::string>{"a"}));
}

TEST(XCmds, MergedCommandsAreCopies) {
  TXCmds mine, theirs;
  FillAll(*theirs.Add());
  mine.MergeCmds(&theirs);
  ASSERT_EQ(mine.Count(), 1);
  ExpectSameCmd(*mine.GetCmd(0), *theirs.GetCmd(0));
  // Changing the source after the merge shows whether the name lists were copied too; a shared
  // list would drop to 0 here.
  theirs.GetCmd(0)->NeedTargetBaseNameUnits().Clear();
  EXPECT_EQ(mine.GetCmd(0)->NeedTargetBaseNameUnits().Count(), 2);
}

TEST(XCmds, AssignCopiesItemsAndTheDefaultIndexAsItIs) {
  TXCmds src;
  FillAll(*src.Add());
  src.Add()->Name = "second";
  src.SetDefaultCmdIndex(1);
  TXCmds dst;
  Fill(dst, {"old", "older", "oldest"});
  dst.Assign(&src);
  ASSERT_EQ(dst.Count(), 2);
  ExpectSameCmd(*dst.GetCmd(0), *src.GetCmd(0));
  EXPECT_NE(dst.GetCmd(0), src.GetCmd(0));
  EXPECT_EQ(dst.GetDefaultCmdIndex(), 1);
  dst.Assign(nullptr);  // nothing happens
  EXPECT_EQ(dst.Count(), 2);
  // A command takes only a command.
  TXCmd& c = *dst.GetCmd(0);
  // The source is a list and not a command, so the call leaves c as it was, with "Attack" still in
  // place.
  c.Assign(&src);
  EXPECT_EQ(c.Name, "Attack");
  c.Clear();
  EXPECT_EQ(c.Name, "");
  EXPECT_EQ(c.NeedTargetBaseNameUnits().Count(), 0);
  EXPECT_FALSE(c.StateRun);
}

TEST(XCmds, EmptyListIsEightBytes) {
  TXCmds cmds;
  // Two 32-bit integers, the default index first and the command count second.
  EXPECT_EQ(Saved(cmds), TBytes().I(0).I(0).Str());
}

TEST(XCmds, BinaryFormMatchesHandBuiltBytesAndReadsBack) {
  TXCmds cmds;
  FillAll(*cmds.Add());
  cmds.Add()->Name = "b";
  cmds.SetDefaultCmdIndex(1);
  TBytes e;
  e.I(1).I(2);
  e.S("Attack").I(7).S("btnAttack");
  // The eleven flags go one byte each, in the order of the section keys from Enable to
  // NeedTargetSky. FillAll sets the first, fifth and eleventh.
  for (uint8_t f : {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}) e.B(f);
  e.I(1).S("cavalry").I(2).S("knight").S("archer").I(1).S("sword");
  e.I(-1).I(3).B(1).S("Hit it\r\nhard\r\n").S("Long\r\n").S("A").S("stAttack").B(1);
  // A command with just a name still writes all its fields. After the eleven flags come three
  // empty list counts, ParentIndex and Priority as five zero integers, then HasChildren, four
  // empty strings and StateRun.
  e.S("b").I(0).S("");
  for (int i = 0; i < 11; ++i) e.B(0);
  e.I(0).I(0).I(0).I(0).I(0).B(0).S("").S("").S("").S("").B(0);
  ASSERT_EQ(Saved(cmds), e.Str());

  TXCmds read;
  // Starts with more commands than the stream holds, and with a name in the first one's list, so
  // anything left over from before the load would show.
  Fill(read, {"stale", "stale", "stale", "stale"});
  read.GetCmd(0)->NeedTargetBaseNameUnits().Add("stale");
  TStringStream s(e.Str() + "tail");
  read.LoadFromStream(&s);
  EXPECT_EQ(s.Position(), int64_t(e.Str().size()));  // the stream stands right after the list
  ASSERT_EQ(read.Count(), 2);
  ExpectSameCmd(*read.GetCmd(0), *cmds.GetCmd(0));
  EXPECT_EQ(read.GetCmd(1)->Name, "b");
  EXPECT_EQ(read.GetDefaultCmdIndex(), 1);

  // The stored default index is taken without the range test.
  TStringStream far(TBytes().I(9).I(0).Str());
  read.LoadFromStream(&far);
  EXPECT_EQ(read.Count(), 0);
  EXPECT_EQ(read.GetDefaultCmdIndex(), 9);
  EXPECT_EQ(read.GetDefaultCmd(), nullptr);
  read.LoadFromStream(nullptr);  // nothing happens
  cmds.SaveToStream(nullptr);
}

TEST(XCmds, DamagedBinaryFormRaisesAndKeepsTheList) {
  TXCmds cmds;
  FillAll(*cmds.Add());
  FillAll(*cmds.Add());
  const std::string bytes = Saved(cmds);
  // Tries each proper prefix of the saved bytes, from none up to all but the last. A failed load
  // must leave both the list and the stream position as they were before the call.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TXCmds read;
    Fill(read, {"kept"});
    TStringStream s(bytes.substr(0, cut));
    EXPECT_THROW(read.LoadFromStream(&s), EReadError) << cut;
    EXPECT_EQ(Names(read), (std::vector<std::string>{"kept"})) << cut;
    EXPECT_EQ(s.Position(), 0) << cut;
  }
  // Counts and lengths far beyond the bytes left.
  const std::string huge[] = {
      TBytes().I(0).I(INT32_MIN).Str(),
      TBytes().I(0).I(0x7FFFFFFF).Str() + std::string(200, '\0'),
      TBytes().I(0).I(1).I(0x7FFFFFFF).Str() + std::string(200, '\0'),
      TBytes().I(0).I(1).S("n").I(0).S("").Str() + std::string(11, '\0') + TBytes().I(INT32_MIN).Str() +
          std::string(200, '\0'),
  };
  for (const std::string& h : huge) {
    // The four inputs are a negative command count, a huge command count, a huge name length and a
    // negative count for the first name list. The zeros behind them give the reader some bytes to
    // consume, so the error cannot depend on an immediate end of stream.
    TXCmds read;
    TStringStream s(h);
    EXPECT_THROW(read.LoadFromStream(&s), EReadError);
    EXPECT_EQ(read.Count(), 0);
  }
}


// ---- The commands property ----

TEST(XCmdsProperty, SectionReadsCommandsThenTheDefault) {
  TXCmdsProperty p(nullptr);
  Fill(p.Cmds(), {"old1", "old2"});
  p.Cmds().SetDefaultCmdIndex(1);
  const struct {
    const char* Default;  // the "DefaultCmd" line, or none
    int32_t Expected;
  } rows[] = {{"DefaultCmd = 1\n", 1}, {"DefaultCmd = 5\n", 1}, {"DefaultCmd = 0\n", 0}, {"", 0}};
  // The same property is loaded again for each row. Index 5 does not fit two commands, so the
  // second row keeps the 1 that was there before.
  for (const auto& r : rows) {
    // The name of a child section plays no part: "[*]" and "anything" both give a command, which
    // takes its name from the Name key inside.
    test::TSectionText text(std::string(r.Default) +
                            "Cmd : struct.begin\n"
                            "  [*].Name = Move\n"
                            "  anything.Name = Stop\n"
                            "struct.end");
    ASSERT_TRUE(p.LoadFromParserStruct(text.Section()));
    EXPECT_EQ(Names(p.Cmds()), (std::vector<std::string>{"Move", "Stop"})) << r.Default;
    EXPECT_EQ(p.Cmds().GetDefaultCmdIndex(), r.Expected) << r.Default;
  }
  test::TSectionText first("DefaultCmd = 1\nCmd : struct.begin\n  [*].Name = A\n  [*].Name = B\nstruct.end");
  // DefaultCmd stands before the commands in the text, yet index 1 must resolve to "B" in the
  // newly read list.
  p.LoadFromParserStruct(first.Section());
  EXPECT_EQ(p.Cmds().GetDefaultCmd(), p.Cmds().GetCmd(1));
  test::TSectionText none("Enabled = True");
  // A section without Cmd empties the list instead of keeping "A" and "B".
  p.LoadFromParserStruct(none.Section());
  EXPECT_EQ(p.Cmds().Count(), 0);
  EXPECT_TRUE(p.Enabled);
}

TEST(XCmdsProperty, SectionWritesEveryKeyAndReadsBack) {
  TXCmdsProperty p(nullptr);
  FillAll(*p.Cmds().Add());
  p.Cmds().Add()->Name = "Empty";
  p.Cmds().SetDefaultCmdIndex(1);
  test::TSavedSection saved(p);
  const TKVRParserStruct* s = saved.Section();
  EXPECT_EQ(s->ReadString("ClassName"), "CmdsProperty");
  EXPECT_EQ(s->ReadInteger("DefaultCmd"), 1);
  const TKVRParserStruct* list = s->FindChild("Cmd");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 2);
  // Takes the command that has only a name, to show that keys are written for cleared values as
  // well.
  const TKVRParserStruct* item = list->GetChild(1);
  EXPECT_EQ(item->Name(), "*");
  for (const char* key : {"Name", "ID", "ButtonName", "Enable", "Visible", "NeedTargetArrowLine", "NeedTargetStretchLine",
                          "NeedTargetUnit", "NeedTargetPlayableUnit", "NeedTargetFriendUnit", "NeedTargetEnemyUnit",
                          "NeedTargetTerrain", "NeedTargetWater", "NeedTargetSky", "NeedTargetClassificationUnits",
                          "NeedTargetBaseNameUnits", "NeedChildrenBaseNameUnits", "ParentIndex", "Priority",
                          "HasChildren", "Hint", "Description", "HotKey", "StateName", "StateRun"})
    EXPECT_TRUE(item->PathExists(key)) << key;
  const TKVRParserStruct* hint = list->GetChild(0)->FindChild("Hint");
  // Each line of the hint becomes a child of its own, and the second is stored with a leading
  // semicolon, which reading removes again.
  ASSERT_EQ(hint->GetCount(), 2);
  EXPECT_EQ(hint->GetChild(1)->Value(), ";hard");

  TXCmdsProperty q(nullptr);
  // The temporary lives until the end of this full expression, so its section can be used during
  // the load but must not be kept afterwards.
  q.LoadFromParserStruct(test::TReadBack(saved).Section());
  ASSERT_EQ(q.Cmds().Count(), 2);
  ExpectSameCmd(*q.Cmds().GetCmd(0), *p.Cmds().GetCmd(0));
  EXPECT_EQ(q.Cmds().GetDefaultCmdIndex(), 1);
}

TEST(XCmdsProperty, CopiesAndBinaryForm) {
  TXCmdsProperty p(nullptr);
  p.Enabled = true;
  FillAll(*p.Cmds().Add());
  TXCmdsProperty q(nullptr);
  q.Assign(&p);
  EXPECT_TRUE(q.Enabled);
  ASSERT_EQ(q.Cmds().Count(), 1);
  EXPECT_NE(q.Cmds().GetCmd(0), p.Cmds().GetCmd(0));
  TXCmdsProperty r(nullptr);
  // Unlike Assign, TryAssign copies the commands but leaves Enabled alone. Once Static is set it
  // returns false.
  ASSERT_TRUE(r.TryAssign(&p));
  EXPECT_FALSE(r.Enabled);
  EXPECT_EQ(r.Cmds().Count(), 1);
  r.Static = true;
  EXPECT_FALSE(r.TryAssign(&q));

  TXCmdsProperty empty(nullptr);
  // Two flag bytes come before the list, the first of them Enabled; the list itself has the same
  // bytes as when saved alone.
  EXPECT_EQ(test::PropertyBytes(empty), TBytes().B(0).B(0).I(0).I(0).Str());
  EXPECT_EQ(test::PropertyBytes(p), TBytes().B(1).B(0).Str() + Saved(p.Cmds()));
  TXCmdsProperty t(nullptr);
  Fill(t.Cmds(), {"kept"});
  EXPECT_TRUE(test::EveryCutFails(p, t));
  // The target held just "kept" at the start, so equal bytes mean that it has taken the full form
  // by the time the helper returns.
  EXPECT_EQ(test::PropertyBytes(t), test::PropertyBytes(p));
  EXPECT_THROW(test::LoadPropertyBytes(empty, TBytes().B(1).B(1).I(0).I(INT32_MIN).Str()), EReadError);
  // The bytes carry a set Enabled flag ahead of the bad count, so a failed load must not leave
  // even that flag behind.
  EXPECT_FALSE(empty.Enabled);
}

}  // namespace
}  // namespace kvr
