// Argument values of real state machines through a map save and load: the serial types of the
// library's declarations, the declaration lists, and value records read back after the script
// types changed (a record that gained a member merges by name, a type that is gone is skipped).
#include <gtest/gtest.h>

#include <string>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/runtime/XDMScript.h"
#include "support/KVRLogCapture.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "tests/support/KVRScriptGlobals.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

const test::TGlobalsText kOldTypes{
    .Records = {{"TPos", {"X = integer"}}, {"TGone", {"A = integer"}}},
    .Variables = {"Pos = TPos", "Gone = TGone"},
};
// TPos gained a member before X; TGone was removed.
const test::TGlobalsText kNewTypes{
    .Records = {{"TPos", {"Y = integer", "X = integer"}}},
    .Variables = {"Pos = TPos"},
};

class StateMachineArguments : public ::testing::Test {
protected:
  void SetUp() override {
    M = GetDMScript();
    M->SetProject(&Project);
  }
  void TearDown() override {
    M->UnloadFramework(true);
    M->RemoveGlobals();
    M->ClearSerialTypes();
    M->SetProject(nullptr);
  }
  void Load(const test::TGlobalsText& AText) {
    ASSERT_EQ(test::LoadGlobalsText(*M, Dir.Path() / "globals.txt", AText.Text()), "");
  }
  TXDMScript* M = nullptr;
  test::TTestProject Project;
  test::TempDir Dir;
};

TEST_F(StateMachineArguments, ValuesSurviveAChangedRecordTypeAndSkipAGoneOne) {
  Load(kOldTypes);
  TXStateMachine* library = Project.Library.AddMachine();
  test::AddState(*library, "init", "args p: TPos; args g: TGone; args q: Integer; p.X := p.X + 5; g.A := 8; q := 3;");
  test::AddState(*library, "show", "args p: TPos; args q: Integer; "
                                   "TestInt(p.X); ConsoleWrite(','); TestInt(p.Y); ConsoleWrite(','); TestInt(q); ConsoleWrite(';');");
  TXStateMachine instance;
  instance.Assign(library);
  instance.ExecuteStateByName("init");
  ASSERT_FALSE(library->GetState(0)->HasErrors) << M->Errors[0];
  ASSERT_EQ(library->ArgumentCount(), 3);

  // The map save: the declarations' types become serial types, the library writes its
  // declaration list, the instance its record.
  EXPECT_EQ(M->MachineLibraryToSerialTypes(true), 3);
  EXPECT_EQ(library->Arguments()->GetArgInfo(2)->SerialTypeIndex, -2);  // built-in
  EXPECT_GE(library->Arguments()->GetArgInfo(0)->SerialTypeIndex, 0);
  TKVRParserStruct types, declarations;
  M->SaveSerialToParser(&types, true);
  library->Arguments()->SaveDeclarations(&declarations);
  EXPECT_EQ(declarations.GetCount(), 3);
  EXPECT_EQ(declarations.GetChild(1)->ReadString("k"), "g");
  EXPECT_EQ(declarations.GetChild(1)->ReadInteger("a"), 1);
  TMemoryStream record;
  instance.SaveToStream(&record);
  M->ClearSerialTypes();

  // The map load under the new types.
  Load(kNewTypes);
  M->LoadSerialFromParser(&types, true);
  Project.Library.GetSerials(0)->LoadDeclarations(&declarations);
  TXStateMachine loaded;
  loaded.Assign(library);
  record.Seek(0, soBeginning);
  kvrtest::TLogCapture log;
  loaded.LoadFromStream(&record);
  EXPECT_EQ(record.Position(), record.Size());
  EXPECT_EQ(log.CountMessage("LoadDataFromStream() - serialized type of argument not found: g=TGone"), 1);
  EXPECT_EQ(log.Lines().size(), 1u);
  loaded.ExecuteStateByName("show");
  EXPECT_EQ(test::Transcript(), "5,0,3;");

  // Stored as a built-in type that does not exist, under a size the current type no longer has:
  // skipped with the other line; the records after it still read.
  declarations.GetChild(0)->WriteInteger("i", -2);
  Project.Library.GetSerials(0)->LoadDeclarations(&declarations);
  TXStateMachine skipped;
  skipped.Assign(library);
  record.Seek(0, soBeginning);
  log.Clear();
  skipped.LoadFromStream(&record);
  EXPECT_EQ(log.CountMessage("LoadDataFromStream() - invalid serialized type of argument: p=TPos"), 1);
  EXPECT_EQ(log.Lines().size(), 2u);
  skipped.ExecuteStateByName("show");
  EXPECT_EQ(test::Transcript(), "0,0,3;");

  // Records that describe themselves (a machine outside the library): keys and type names travel
  // with the values.
  TXStateMachine plain;
  test::AddState(plain, "set", "args p: TPos; args q: Integer; p.X := 1; p.Y := 2; q := 9;");
  plain.ExecuteStateByName("set");
  TMemoryStream own;
  plain.SaveToStream(&own);
  TXStateMachine back;
  own.Seek(0, soBeginning);
  back.LoadFromStream(&own);
  ASSERT_NE(back.Arguments(), nullptr);
  EXPECT_EQ(test::GuestInt(back.Arguments()->GetArgData(1)), 9);
  EXPECT_EQ(test::GuestInt(back.Arguments()->GetArgData(0) + 4), 1);  // X follows Y
}

TEST_F(StateMachineArguments, ValueBlocksOnlyForDeclarationsOfTheTypesSize) {
  Load(kNewTypes);
  TXStateMachine m;
  TXStateMachineArgs* a = m.GetArguments();
  const int32_t small = a->AddArg("p", "TPos", 4);   // smaller than the type
  const int32_t fits = a->AddArg("p", "TPos", 8);
  const int32_t unknown = a->AddArg("u", "TNoSuch", 4);
  const int32_t empty = a->AddArg("e", "integer", 0);
  EXPECT_EQ(a->GetOrCreateArgData(small), 0u);
  EXPECT_EQ(a->GetOrCreateArgData(unknown), 0u);
  EXPECT_EQ(a->GetOrCreateArgData(empty), 0u);
  EXPECT_EQ(a->GetOrCreateArgData(99), 0u);
  const TGuestAddr block = a->GetOrCreateArgData(fits);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(a->GetOrCreateArgData(fits), block);
  EXPECT_EQ(test::GuestInt(block), 0);
  EXPECT_EQ(a->FindArg("P", 8), fits);
  EXPECT_EQ(a->GetUsedCount(), 4);
  a->ClearValues();
  EXPECT_EQ(a->GetArgData(fits), 0u);
}

}  // namespace
}  // namespace kvr
