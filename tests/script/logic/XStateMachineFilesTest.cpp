// The stored forms of state machines: the state-machine file, the embedded form with append, the
// binary record of map files with shared-state markers, variables and argument values, used
// files (refused names included), and damaged records.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/runtime/XDMScript.h"
#include "support/KVRLogCapture.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::AddState;
using test::Transcript;

std::string I32(int32_t AValue) { return std::string(reinterpret_cast<const char*>(&AValue), 4); }
std::string Str(std::string_view AText) { return I32(int32_t(AText.size())) + std::string(AText); }


// A library machine with a counting state, an instance of it with an own state, a variable and
// one argument value.
struct TInstance {
  TXStateMachine Library;
  TXStateMachine Instance;
  TInstance() {
    AddState(Library, "Walk", "args n: Integer; n := n + 7;");
    Instance.Assign(&Library);
    Instance.ExecuteStateByName("Walk");
    TXDWSState* idle = AddState(Instance, "Idle", "");
    idle->SetCode({"ConsoleWrite('i');", "  ConsoleWrite(';');"});
    idle->Description = "first\r\nsecond";
    idle->Flags = TXStateFlags::ScenarioRecord | TXStateFlags::RangeChecking;
    Instance.SwitchTo("Idle");
    Instance.SetValue("hp", "5");
  }
};

TEST(StateMachineFiles, BinaryRecordIsExactAndKeepsSharedStates) {
  TInstance t;
  TMemoryStream s;
  t.Instance.SaveToStream(&s);
  const std::string expected = I32(2) + I32(0) +                                   // Walk is shared
                               I32(1) + Str("Idle") + Str("first\r\nsecond") +     // own state
                               Str("ConsoleWrite('i');\r\n  ConsoleWrite(';');") + std::string(1, '\x41') +
                               Str("Idle") +                                       // current state
                               I32(0x01000001) + Str("hp=5") + std::string(1, '\3') +  // one variable, values
                               I32(1) + I32(4) + I32(4) + I32(-1) + Str("n") + Str("integer") + I32(7);
  EXPECT_EQ(std::string(s.View()), expected);

  // Read back into a new instance of the library: the shared state stays, the own one comes back
  // with its compile-option bit, so do the current state, the variable and the value.
  TXStateMachine again;
  again.Assign(&t.Library);
  again.SetOwner(&t.Library);
  TStringStream in(expected);
  again.LoadFromStream(&in);
  EXPECT_EQ(in.Position(), int64_t(expected.size()));
  EXPECT_EQ(again.Owner(), nullptr);
  ASSERT_EQ(again.GetStateCount(), 2);
  EXPECT_EQ(again.GetState(0), t.Library.GetState(0));
  auto* idle = static_cast<TXDWSState*>(again.GetState(1));
  EXPECT_EQ(idle->Machine(), &again);
  EXPECT_EQ(idle->Flags, 0x41);
  EXPECT_TRUE(idle->GetRangeChecking());
  EXPECT_FALSE(idle->Modified);
  EXPECT_EQ(idle->Code(), (std::vector<std::string>{"ConsoleWrite('i');", "  ConsoleWrite(';');"}));
  EXPECT_EQ(again.GetCurrentStateName(), "Idle");
  EXPECT_EQ(again.GetValue("hp"), "5");
  EXPECT_EQ(test::GuestInt(again.Arguments()->GetArgData(0)), 7);
  again.ExecuteStateByName("Walk");
  EXPECT_EQ(test::GuestInt(again.Arguments()->GetArgData(0)), 14);
  again.ExecuteCurrentState();
  EXPECT_EQ(Transcript(), "i;");

  // A fresh machine gets the own state but no shared one; an all-shared record gives it nothing.
  TXStateMachine fresh;
  TStringStream in2(expected);
  fresh.LoadFromStream(&in2);
  EXPECT_EQ(fresh.GetStateCount(), 1);
  TXStateMachine shared;
  shared.Assign(&t.Library);
  TMemoryStream s2;
  shared.SaveToStream(&s2);
  EXPECT_EQ(std::string(s2.View()), I32(1) + I32(0) + Str("") + I32(0));
  TStringStream in3{std::string(s2.View())};
  TXStateMachine none;
  none.LoadFromStream(&in3);
  EXPECT_EQ(none.GetStateCount(), 0);
  EXPECT_EQ(none.CurrentState(), nullptr);
  none.LoadFromStream(nullptr);  // nothing
}

TEST(StateMachineFiles, DamagedRecordsRaiseAndLeaveNoOwnStates) {
  TInstance t;
  TMemoryStream s;
  t.Instance.SaveToStream(&s);
  const std::string whole(s.View());
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TXStateMachine m;
    m.Assign(&t.Library);
    TStringStream in(whole.substr(0, cut));
    EXPECT_THROW(m.LoadFromStream(&in), EReadError) << cut;
    EXPECT_EQ(m.GetStateCount(), 1) << cut;  // the shared state only
    EXPECT_EQ(m.GetVarsCount(), 0) << cut;
    EXPECT_EQ(m.CurrentState(), nullptr) << cut;
  }
  const std::string huge[] = {
      I32(0x7fffffff),                                     // state count
      I32(1) + I32(1) + I32(0x7ffffff0),                   // name length
      I32(0) + I32(0x7ffffff0),                            // current state's name
      I32(0) + Str("") + I32(0x01000000) + I32(0x7fffffff),  // argument record count
      I32(0) + Str("") + I32(0x01000000) + I32(1) + I32(4) + I32(0x7fffffff) + I32(-1),  // data size
  };
  for (const std::string& h : huge) {
    TXStateMachine m;
    TStringStream in(h);
    EXPECT_THROW(m.LoadFromStream(&in), EReadError);
    EXPECT_EQ(m.GetStateCount(), 0);
  }
}

// The file the next test writes, in the structured text form.
// Flags only when set, every code and description line behind ";", the compile-option bit not
// at all, the used file name always.
constexpr const char* kKnightText =
    "section.begin\r\n"
    "   Name = Attack\r\n"
    "   Description[*] = ;hits\r\n"
    "   LanServerRecord = True\r\n"
    "   LanClientExecute = True\r\n"
    "   UsedFileName = \r\n"
    "   Code : struct.begin\r\n"
    "      [*] = ;x := 1;\r\n"
    "      [*] = ;  y := 2;\r\n"
    "   struct.end\r\n"
    "section.end\r\n"
    "\r\n"
    "section.begin\r\n"
    "   Name = Rest\r\n"
    "   UsedFileName = \r\n"
    "section.end\r\n"
    "\r\n"
    "section.begin\r\n"
    "   CurrentState = Rest\r\n"
    "   SaveVariables = True\r\n"
    "   Variables.gold = 15\r\n"
    "section.end\r\n"
    "\r\n";

TEST(StateMachineFiles, TextFileRoundTripsExactly) {
  test::TWorkFolder f;
  TXStateMachine m;
  TXDWSState* a = AddState(m, "Attack", "");
  a->SetCode({"x := 1;", "  y := 2;"});
  a->Description = "hits";
  a->Flags = TXStateFlags::LanServerRecord | TXStateFlags::LanClientExecute | TXStateFlags::DebugCompile;
  AddState(m, "Rest", "");
  m.SwitchTo("Rest");
  m.SaveVariables = true;
  m.SetValue("gold", "15");
  ASSERT_TRUE(m.SaveToFile("units/knight.aix"));
  EXPECT_EQ(m.FileName(), "units/knight.aix");
  EXPECT_FALSE(a->Modified);
  const std::string text = test::ReadFileBytes("units/knight.aix");
  EXPECT_EQ(text, kKnightText);

  TXStateMachine r;
  r.LoadFromFile("units/knight.aix");
  ASSERT_EQ(r.GetStateCount(), 2);
  auto* ra = static_cast<TXDWSState*>(r.GetState(0));
  EXPECT_EQ(ra->Name, "Attack");
  EXPECT_EQ(ra->Description, "hits");
  EXPECT_EQ(ra->Code(), a->Code());
  EXPECT_EQ(ra->Flags, TXStateFlags::LanServerRecord | TXStateFlags::LanClientExecute);  // compile bits are lost
  EXPECT_EQ(r.GetCurrentStateName(), "Rest");
  EXPECT_TRUE(r.SaveVariables);
  EXPECT_EQ(r.GetValue("gold"), "15");
  TStringStream again;
  r.SaveToTextStream(again);
  EXPECT_EQ(again.DataString(), text);

  // Without SaveVariables the variables are neither written nor read.
  r.SaveVariables = false;
  TStringStream nov;
  r.SaveToTextStream(nov);
  TStringStream nin(nov.DataString());
  TXStateMachine n;
  n.LoadFromTextStream(nin);
  EXPECT_FALSE(n.SaveVariables);
  EXPECT_EQ(n.GetVarsCount(), 0);
  // A missing file changes nothing but the name.
  n.LoadFromFile("units/none.aix");
  EXPECT_EQ(n.FileName(), "units/none.aix");
  EXPECT_EQ(n.GetStateCount(), 2);
  // A damaged one leaves the machine empty: the reader's line, and one line naming the file.
  f.Dir.Write("units/cut.aix", text.substr(0, text.find("section.end")));
  kvrtest::TLogCapture log;
  n.LoadFromFile("units/cut.aix");
  EXPECT_EQ(n.GetStateCount(), 0);
  EXPECT_EQ(n.GetVarsCount(), 0);
  EXPECT_EQ(log.CountMessage("TXStateMachine.LoadFromFile(units/cut.aix) - damaged file"), 1);
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(StateMachineFiles, EmbeddedFormAppendsStates) {
  TXStateMachine m;
  AddState(m, "One", "ConsoleWrite('1');");
  AddState(m, "Two", "");
  m.SwitchTo("Two");
  m.SetValue("k", "v");
  TKVRParserStruct node;
  m.SaveToParserStruct(&node);
  m.SaveToParserStruct(&node);  // written again: replaced, not added to
  ASSERT_NE(node.FindChild("States"), nullptr);
  EXPECT_EQ(node.FindChild("States")->GetCount(), 3);
  TXStateMachine r;
  r.LoadFromParserStruct(&node, false);
  r.LoadFromParserStruct(&node, true);
  ASSERT_EQ(r.GetStateCount(), 4);
  EXPECT_EQ(r.GetStateName(2), "One");
  EXPECT_EQ(r.IndexOfState("two"), 1);
  EXPECT_EQ(r.CurrentStateIndex(), 1);
  EXPECT_EQ(r.GetValue("k"), "v");
  r.LoadFromParserStruct(&node, false);
  EXPECT_EQ(r.GetStateCount(), 2);
}

TEST(StateMachineFiles, UsedFilesHoldTheCodeAndRefusedNamesChangeNothing) {
  test::TWorkFolder f;
  TXStateMachine m;
  TXDWSState* s = AddState(m, "Shared", "");
  s->SetCode({"ConsoleWrite('used');"});
  s->Description = "from the used file";
  s->Flags = TXStateFlags::UsedFile;
  s->UsedFileName = "states/used.txt";
  ASSERT_TRUE(m.SaveToFile("m.aix"));  // the modified state writes its used file
  EXPECT_FALSE(s->Modified);
  const std::string aix = test::ReadFileBytes("m.aix");
  EXPECT_EQ(aix.find("ConsoleWrite"), std::string::npos);
  EXPECT_NE(test::ReadFileBytes("states/used.txt").find(";ConsoleWrite('used');"), std::string::npos);

  TXStateMachine r;
  r.LoadFromFile("m.aix");
  auto* rs = static_cast<TXDWSState*>(r.GetState(0));
  EXPECT_EQ(rs->Code(), s->Code());
  EXPECT_EQ(rs->Description, "from the used file");
  r.ExecuteStateByName("Shared");
  EXPECT_EQ(Transcript(), "used");

  // Another state of the same file keeps the first one's section.
  TXDWSState* other = AddState(r, "Other", "");
  other->SetCode({"x;"});
  other->Flags = TXStateFlags::UsedFile;
  other->UsedFileName = "states/used.txt";
  EXPECT_TRUE(other->SaveUsedFile());
  EXPECT_TRUE(rs->LoadUsedFile());
  EXPECT_EQ(rs->Code(), s->Code());

  // A used file without the state's section: the binary record's code stays.
  TXDWSState* lost = AddState(r, "Lost", "");
  lost->SetCode({"kept;"});
  lost->Flags = TXStateFlags::UsedFile;
  lost->UsedFileName = "states/used.txt";
  EXPECT_FALSE(lost->LoadUsedFile());
  EXPECT_EQ(lost->Code(), (std::vector<std::string>{"kept;"}));

  // Names that climb out of the folders are refused with one log line each.
  for (const char* bad : {"../escape.txt", "/tmp/escape.txt"}) {
    lost->UsedFileName = bad;
    kvrtest::TLogCapture log;
    EXPECT_FALSE(lost->SaveUsedFile()) << bad;
    EXPECT_FALSE(lost->LoadUsedFile()) << bad;
    EXPECT_EQ(log.Lines().size(), 2u) << bad;
    EXPECT_EQ(lost->Code(), (std::vector<std::string>{"kept;"}));
  }
  EXPECT_FALSE(std::filesystem::exists(f.Dir.Path().parent_path() / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape.txt"));
}

}  // namespace
}  // namespace kvr
