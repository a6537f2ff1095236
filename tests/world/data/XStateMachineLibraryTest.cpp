// The state-machine library: entries by file name, reloads, serials and copies outliving it.
#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"
#include "world/data/XStateMachineLibrary.h"

namespace kvr {
namespace {

// Writes a machine file of states named S0.. whose code is the given text plus the state index.
void WriteMachine(const std::string& AFileName, int AStates, const std::string& ACode) {
  // A gtest ASSERT inside a helper leaves only the helper, so a failed save is reported while the
  // calling test runs on with no file or the old one.
  TXStateMachine m;
  for (int i = 0; i < AStates; ++i) {
    TXDWSState* s = m.NewState();
    s->Name = "S" + std::to_string(i);
    // The state index at the end of the code makes each state recognisable later: "b := " gives
    // state 1 the text "b := 1;".
    s->SetCodeText(ACode + std::to_string(i) + ";");
  }
  ASSERT_TRUE(m.SaveToFile(AFileName));
}

TEST(XStateMachineLibrary, OneEntryPerFileNameWithoutRegardToCase) {
  test::TWorkFolder work;
  WriteMachine("knight.sm", 2, "a := ");
  TXStateMachineLibrary lib;
  // The spelling of this first request differs from that of the file on disk, and it is the one
  // the entry keeps as its file name.
  TXStateMachine* first = lib.GetMachine("Knight.sm");
  ASSERT_EQ(first->GetStateCount(), 2);
  // Rewriting the file with another state count exposes an unwanted second read, because the entry
  // would then report three states instead of two.
  WriteMachine("knight.sm", 3, "b := ");  // a second read would see three states
  EXPECT_EQ(lib.GetMachine("KNIGHT.SM"), first);
  EXPECT_EQ(first->GetStateCount(), 2);
  EXPECT_EQ(lib.Count(), 1);
  EXPECT_EQ(first->FileName(), "Knight.sm");
  EXPECT_EQ(lib.FindMachine("knight.SM"), first);
  EXPECT_EQ(lib.FindMachine("other.sm"), nullptr);
  EXPECT_EQ(lib.Count(), 1) << "FindMachine reads nothing";

  // A missing file keeps its empty entry; an entry without a file is found by the empty name.
  TXStateMachine* missing = lib.GetMachine("none.sm");
  EXPECT_EQ(missing->GetStateCount(), 0);
  EXPECT_EQ(lib.GetMachine("NONE.sm"), missing);
  // The entries now stand in the order of their creation: the knight at 0, the missing file at 1
  // and this nameless one last, so own + 1 lies just past the end.
  const int32_t own = lib.AddEntry();
  EXPECT_EQ(lib.IndexOfFileName(""), own);
  EXPECT_EQ(lib.IndexOfMachine(missing), 1);
  EXPECT_EQ(lib.IndexOfMachine(nullptr), -1);
  EXPECT_EQ(lib.Machine(own + 1), nullptr);
  EXPECT_EQ(lib.GetSerials(-1), nullptr);
  ASSERT_NE(lib.GetSerials(own), nullptr);
}

TEST(XStateMachineLibrary, NamesClimbingOutOfTheDataReadNothing) {
  test::TWorkFolder work;
  WriteMachine("escape.sm", 1, "x := ");
  std::filesystem::create_directories("inner");
  // From inside this folder "../escape.sm" names a file that exists and holds one state. An empty
  // machine therefore proves a refusal and not merely a missing file.
  std::filesystem::current_path("inner");
  kvrtest::TLogCapture log;
  TXStateMachineLibrary lib;
  TXStateMachine* m = lib.GetMachine("../escape.sm");
  // Going back before the checks also means that the last lookup runs from another folder. It
  // still finds the entry, since entries are matched by the requested name.
  std::filesystem::current_path(work.Dir.Path());
  EXPECT_EQ(m->GetStateCount(), 0);
  EXPECT_EQ(m->FileName(), "../escape.sm");
  EXPECT_TRUE(log.Contains("ConfineFileName: refused"));
  EXPECT_EQ(lib.GetMachine("../ESCAPE.sm"), m);
}

TEST(XStateMachineLibrary, ReloadKeepsTheStatesWhenTheirCountStays) {
  test::TWorkFolder work;
  WriteMachine("m.sm", 2, "a := ");
  TXStateMachineLibrary lib;
  TXStateMachine* m = lib.GetMachine("m.sm");
  TXStateMachine copy;
  copy.Assign(m);
  // This pointer is kept across the reload to tell a state that was refilled in place from one
  // that was replaced by a new object.
  TXBaseState* state1 = m->GetState(1);

  // The count is the same with different code, so the reload can refill the two existing states,
  // and everyone who shares them sees the new text.
  WriteMachine("m.sm", 2, "b := ");
  ASSERT_EQ(lib.ReloadByFileName("M.SM"), m);
  EXPECT_EQ(m->GetState(1), state1);
  EXPECT_EQ(copy.GetState(1), state1) << "the copy shares the reloaded state";
  auto* s = dynamic_cast<TXDWSState*>(state1);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->CodeText().find("b := 1;"), std::string::npos);
  // The new text comes without a compiled program; whoever runs the state after a reload can't
  // count on an earlier one.
  EXPECT_EQ(s->Program(), nullptr);

  // Now the count differs from the two loaded states. From here on the test fetches states from
  // the machine again and no longer uses the pointer taken before.
  WriteMachine("m.sm", 3, "c := ");
  ASSERT_EQ(lib.ReloadMachine(0), m);
  ASSERT_EQ(m->GetStateCount(), 3);
  EXPECT_NE(dynamic_cast<TXDWSState*>(m->GetState(2))->CodeText().find("c := 2;"), std::string::npos);

  // Reloading does not create entries as GetMachine does: an unknown name or an index past the end
  // gives null, and the count stays at one.
  EXPECT_EQ(lib.ReloadByFileName("other.sm"), nullptr);
  EXPECT_EQ(lib.ReloadMachine(1), nullptr);
  EXPECT_EQ(lib.Count(), 1);
}

TEST(XStateMachineLibrary, CopiesOutliveTheLibrary) {
  test::TWorkFolder work;
  WriteMachine("m.sm", 2, "a := ");
  // Declared outside the block so that the copy lives on after the library's destructor has run.
  TXStateMachine copy;
  {
    TXStateMachineLibrary lib;
    copy.Assign(lib.GetMachine("m.sm"));
    EXPECT_EQ(copy.LibraryMachine(), lib.Machine(0));
    // Clearing by hand lets the test look at the broken link while the library still exists. The
    // copy must lose its pointer to the library machine here, or it would dangle.
    lib.Clear();
    EXPECT_EQ(lib.Count(), 0);
    EXPECT_EQ(copy.LibraryMachine(), nullptr);
  }
  // The states survive although both the entry and the library are gone, and the copy can still
  // switch between them by index.
  ASSERT_EQ(copy.GetStateCount(), 2);
  EXPECT_EQ(copy.GetStateName(1), "S1");
  copy.SetCurrentStateIndex(1);
  EXPECT_EQ(copy.GetCurrentStateName(), "S1");
}

// Declares an argument on the entry's own machine, as a state compile does.
void Declare(TXStateMachine* AMachine, const char* AKey) { AMachine->GetArguments()->AddArg(AKey, "Integer", 4); }

TEST(XStateMachineLibrary, SerialsLandByFileName) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TXStateMachineLibrary writer;
    // No machine files are written for this test. An entry whose file is missing still has a name
    // and a declaration list, which is enough for serials.
    writer.GetMachine("a.sm");
    Declare(writer.GetMachine("b.sm"), "Speed");
    writer.GetMachine("c.sm");  // no declarations: no "info"
    TMemoryStream stream;
    writer.SaveSerialsToStream(stream, binary);

    TXStateMachineLibrary reader;
    // The reader holds the same names in swapped order and other case. Matching by position would
    // put "Speed", saved from index 1, on "a.sm" instead of "B.SM".
    reader.GetMachine("B.SM");
    reader.GetMachine("a.sm");
    // The stream holds no declarations for "a.sm", so this one disappears only if loading empties
    // the lists first.
    reader.GetSerials(1)->AddArg("Stale", "Integer", 4);
    // Saving leaves the position at the end of the stream, so it has to be rewound before reading.
    stream.SetPosition(0);
    reader.LoadSerialsFromStream(stream, binary);
    ASSERT_EQ(reader.GetSerials(0)->Declarations().size(), 1u);
    EXPECT_EQ(reader.GetSerials(0)->Declarations()[0]->Key, "Speed");
    EXPECT_EQ(reader.GetSerials(0)->Declarations()[0]->TypeName, "Integer");
    EXPECT_TRUE(reader.GetSerials(1)->Declarations().empty()) << "cleared before reading";
  }
}

TEST(XStateMachineLibrary, SerialsFallBackToTheIndexOrAreSkipped) {
  TKVRParserEx doc;
  TKVRParserStruct* root = doc.AddSection(nullptr);
  // Neither name is known to the library, which leaves the id to decide. With two entries, 1 is a
  // valid index and 9 is not, so the second item is dropped.
  for (auto [fn, id] : {std::pair{"gone.sm", 1}, std::pair{"lost.sm", 9}}) {
    TKVRParserStruct* item = root->ForceChild("*");
    item->WriteString("fn", fn);
    item->WriteInteger("id", id);
    // The file name doubles as the declaration's key, so the key found later tells which of the
    // two items landed.
    item->ForceChild("info")->ForceChild("*")->WriteString("k", fn);
  }
  TXStateMachineLibrary lib;
  lib.AddEntry();
  lib.AddEntry();
  lib.ReadSerials(root);
  EXPECT_TRUE(lib.GetSerials(0)->Declarations().empty());
  ASSERT_EQ(lib.GetSerials(1)->Declarations().size(), 1u);
  EXPECT_EQ(lib.GetSerials(1)->Declarations()[0]->Key, "gone.sm");

  // A document that does not read empties the lists.
  kvrtest::TLogCapture log;
  TMemoryStream junk;
  junk.WriteBuffer("\x01\x02garbage", 9);
  junk.SetPosition(0);
  lib.LoadSerialsFromStream(junk, true);
  EXPECT_TRUE(lib.GetSerials(1)->Declarations().empty());
  // The failed binary load left nothing behind, so the list is filled again to give the failing
  // text load something to empty.
  lib.ReadSerials(root);
  ASSERT_EQ(lib.GetSerials(1)->Declarations().size(), 1u);
  TMemoryStream text;
  // The second struct.end has no open struct to close, and the section is never ended.
  const std::string broken = "section.begin\n  a : struct.begin\n    struct.end\n  struct.end\n";
  text.WriteBuffer(broken.data(), int64_t(broken.size()));
  text.SetPosition(0);
  lib.LoadSerialsFromStream(text, false);
  EXPECT_TRUE(lib.GetSerials(1)->Declarations().empty());
  EXPECT_TRUE(log.Contains("Parser load error")) << log.Text();
}

TEST(XStateMachineLibrary, SerialsFileIsTheTextForm) {
  test::TWorkFolder work;
  TXStateMachineLibrary lib;
  Declare(lib.GetMachine("a.sm"), "Range");
  ASSERT_TRUE(lib.SaveSerialsToFile("serials.txt"));
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromFile("serials.txt"));
  ASSERT_EQ(doc.GetCount(), 1);
  const TKVRParserStruct* item = doc.GetSection(0)->GetChild(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ReadString("fn"), "a.sm");
  // The default of -1 differs from the expected index 0, so an item without an "id" fails here
  // instead of passing by accident.
  EXPECT_EQ(item->ReadInteger("id", -1), 0);
  ASSERT_NE(item->FindChild("info"), nullptr);
  EXPECT_EQ(item->FindChild("info")->GetChild(0)->ReadString("k"), "Range");
}

}  // namespace
}  // namespace kvr
