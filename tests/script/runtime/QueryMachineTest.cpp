// The query machine with states added in code: identifiers of its lists, the order and nesting of
// events, state code that frees what its runner walks (or the machine itself), the description,
// query, custom, quest and run-time files, and the progress clock on a manual cadencer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/text/KVRParser.h"
#include "script/logic/XDateTimeManager.h"
#include "script/runtime/XQueryMachine.h"
#include "support/KVRLogCapture.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

TXQueryMachine& M() { return *GetDMScript()->GetQueryMachine(); }

// What the states wrote.
std::string GNotes;
void Note(std::string AText) { GNotes += AText; }
std::string Transcript() { return std::exchange(GNotes, {}); }

// What state code reports about the executed event of the process's machine: "<id>/<kind>", or
// "-" with no executed event, "0/<kind>" when the object is gone.
void NoteEvent() {
  const TXExecutedEvent* e = M().ExecutedEvent();
  std::string note = "-";
  if (e) {
    const int32_t h = e->LiveHandle();
    const TXQuery* q = GetDMScript()->QueryByHandle(h);
    const TXResult* r = GetDMScript()->ResultByHandle(h);
    note = (q ? q->ID : r ? r->ID : std::string("0")) + "/" + QueryEventKindNames[e->Kind()];
  }
  GNotes += note + ";";
}
// A nested run: the state of that name with the library's second query and the kind qoeClose.
void RunNested(std::string AState) { M().ExecuteEvent(AState, M().Queries().GetItem(1), qoeClose); }
void DeleteQuery(int32_t AIndex) { M().Queries().Delete(AIndex); }
void DeleteResult(int32_t AIndex) {
  if (TXQuery* q = M().Queries().GetItem(0)) q->Results().Delete(AIndex);
}
// The states of the machines the tests make.
std::vector<std::pair<std::string, std::string>> GStates;
void AddStates(TXScriptStateMachine* AMachine) {
  for (const auto& [name, code] : GStates) test::AddCodeState(static_cast<TXStateMachine&>(*AMachine), name, code);
}
// The next machine is made at once, with the same states.
void DestroyMachine() {
  GetDMScript()->FreeQueryMachine();
  AddStates(GetDMScript()->GetQueryMachine()->StateMachine());
}

void RegisterTestNatives() {
  TXDMScript* m = GetDMScript();
  if (m->FindFunction("QNoteEvent")) return;
  m->Register<&Note>("procedure QNote(s: String)");
  m->Register<&NoteEvent>("procedure QNoteEvent");
  m->Register<&RunNested>("procedure QRunNested(s: String)");
  m->Register<&DeleteQuery>("procedure QDeleteQuery(i: Integer)");
  m->Register<&DeleteResult>("procedure QDeleteResult(i: Integer)");
  m->Register<&DestroyMachine>("procedure QDestroyMachine");
}

// The process's manager bound to a test project, with a fresh machine of the given states.
class TMachine {
public:
  explicit TMachine(std::vector<std::pair<std::string, std::string>> AStates) {
    RegisterTestNatives();
    GetDMScript()->FreeQueryMachine();
    GetDMScript()->SetProject(&Project);
    GStates = std::move(AStates);
    AddStates(&States());
    GNotes.clear();
  }
  ~TMachine() {
    GetDMScript()->FreeQueryMachine();
    GetDMScript()->SetProject(nullptr);
  }
  TXStateMachine& States() { return static_cast<TXStateMachine&>(*M().StateMachine()); }
  test::TTestProject Project;
};

TEST(QueryMachine, IdentifiersOfListsAndResults) {
  TMachine machine({});
  TXQueries& list = M().Queries();
  EXPECT_EQ(list.Add()->ID, "q.0");
  EXPECT_EQ(list.Add()->ID, "q.1");
  EXPECT_EQ(list.Add()->ID, "q.2");
  list.Delete(1);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Add()->ID, "q.2");
  EXPECT_EQ(list.IndexOfID("Q.2"), 1);  // the first of two equal IDs
  TXQuery* found = list.GetOrAddByID("q.0");
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(found, list.GetItem(0));
  EXPECT_EQ(list.GetOrAddByID("new")->ID, "new");
  // Insert clamps an index outside the list to its ends.
  const TXQuery* front = list.Insert(-5);
  EXPECT_EQ(front, list.GetItem(0));
  const TXQuery* back = list.Insert(99);
  EXPECT_EQ(back, list.Last());
  EXPECT_EQ(list.GetItem(99), nullptr);
  TXResults& results = found->Results();
  EXPECT_EQ(results.Add()->ID, "r.q.0.0");
  results.Add();
  TXResult* inserted = results.Insert(1);
  EXPECT_EQ(inserted->ID, "r.q.0.2");
  EXPECT_EQ(results.IndexOf(inserted), 1);
  EXPECT_EQ(inserted->GetQuery(), found);
  EXPECT_EQ(inserted->GetMachine(), &M());
  // Remove of an item of another list frees nothing.
  TXQuery* other = M().CustomQueries().Add();
  const int32_t before = list.GetCount();
  EXPECT_EQ(list.Remove(other), -1);
  EXPECT_EQ(list.GetCount(), before);
  EXPECT_EQ(M().CustomQueries().Remove(other), 0);
}

TEST(QueryMachine, AssignCopiesFieldsResultsAndCustom) {
  TMachine machine({});
  TXQuery* source = M().Queries().Add();
  source->Caption = "cap";
  source->Clear = false;
  source->Priority = 7;
  source->Custom()->WriteString("a.b", "1");
  TXResult* r = source->Results().Add();
  r->TagFloat = 2.5f;
  r->TargetDoCollide = true;
  TXQuery* copy = M().QuestQueries().Add();
  TKVRParserStruct* custom = copy->Custom();
  copy->Assign(*source);
  EXPECT_EQ(copy->ID, "q.0");
  EXPECT_EQ(copy->Caption, "cap");
  EXPECT_FALSE(copy->Clear);
  EXPECT_EQ(copy->Priority, 7);
  EXPECT_EQ(copy->Custom(), custom);  // the node scripts hold stays, with the copied children
  EXPECT_EQ(copy->Custom()->ReadString("a.b"), "1");
  ASSERT_EQ(copy->Results().GetCount(), 1);
  EXPECT_NE(copy->Results().GetItem(0), r);
  EXPECT_EQ(copy->Results().GetItem(0)->ID, "r.q.0.0");
  EXPECT_EQ(copy->Results().GetItem(0)->TagFloat, 2.5f);
  EXPECT_TRUE(copy->Results().GetItem(0)->TargetDoCollide);
  // Library copies into the custom and quest lists.
  EXPECT_EQ(M().CreateFromLibrary(M().CustomQueries(), "missing"), nullptr);
  EXPECT_EQ(M().CustomQueries().GetCount(), 0);
  TXQuery* c1 = M().CreateFromLibrary(M().CustomQueries(), "q.0");
  EXPECT_EQ(M().CreateFromLibrary(M().CustomQueries(), "Q.0"), c1);
  EXPECT_EQ(M().CustomQueries().GetCount(), 1);
  M().AddNewFromLibrary(M().QuestQueries(), "q.0");
  M().AddNewFromLibrary(M().QuestQueries(), "q.0");
  EXPECT_EQ(M().QuestQueries().GetCount(), 3);
}

TEST(QueryMachine, EventsRunInOrderAndNestedRunsRestoreTheExecutedEvent) {
  TMachine machine({{"qcreate", "QNote('qc:'); QNoteEvent;"},
                    {"r1", "QNote('r1:'); QNoteEvent;"},
                    {"r2", "QNote('r2:'); QNoteEvent;"},
                    {"r3", "QNote('r3:'); QNoteEvent;"},
                    {"select", "QNoteEvent; QRunNested('inner'); QNoteEvent;"},
                    {"inner", "QNote('in:'); QNoteEvent;"},
                    {"plain", "QNote('plain:'); QNoteEvent;"}});
  TXQuery* q = M().Queries().Add();
  M().Queries().Add();
  q->OnCreate = "qcreate";
  for (const char* s : {"r1", "r2", "r3"}) q->Results().Add()->OnCreate = s;
  q->DoCreateExecute();
  EXPECT_EQ(Transcript(), "qc:q.0/qoeCreate;r3:r.q.0.2/qoeCreate;r2:r.q.0.1/qoeCreate;r1:r.q.0.0/qoeCreate;");
  TXResult* r = q->Results().GetItem(0);
  r->OnSelect = "select";
  r->DoSelectExecute();
  EXPECT_EQ(Transcript(), "r.q.0.0/qoeSelect;in:q.1/qoeClose;r.q.0.0/qoeSelect;");
  EXPECT_EQ(M().ExecutedEvent(), nullptr);
  EXPECT_EQ(M().EventDepth(), 0);
  M().ExecuteEvent("plain", nullptr, qoeSelect);
  M().ExecuteEvent("no such state", q, qoeSelect);
  M().ExecuteEvent("", q, qoeSelect);
  EXPECT_EQ(Transcript(), "plain:-;");
  // The parser runner: the query's state, then the results' from the last.
  q->OnParser = "plain";
  q->Results().GetItem(1)->OnParser = "r2";
  q->DoParserExecute();
  EXPECT_EQ(Transcript(), "plain:q.0/qoeParser;r2:r.q.0.1/qoeParser;");
}

// State code that frees the items a runner walks: the runner skips them; the executed event of
// a freed item names nothing.
TEST(QueryMachine, RunnersSkipItemsTheirStatesFree) {
  TMachine machine({{"killquery", "QDeleteQuery(0); QNoteEvent;"},
                    {"r1", "QNote('r1;');"},
                    {"r2", "QNote('r2;');"},
                    {"r3", "QNote('r3;'); QDeleteResult(1);"}});
  TXQuery* q = M().Queries().Add();
  for (const char* s : {"r1", "r2", "r3"}) q->Results().Add()->OnCreate = s;
  q->DoCreateExecute();
  EXPECT_EQ(Transcript(), "r3;r1;");
  EXPECT_EQ(q->Results().GetCount(), 2);
  q->OnCreate = "killquery";
  q->DoCreateExecute();  // frees q itself: its results never run
  EXPECT_EQ(Transcript(), "0/qoeCreate;");
  EXPECT_EQ(M().Queries().GetCount(), 0);
}

// A machine freed by its own state code: the next use gets a new machine at once, the old one
// lives (running nothing more) until its outermost run returns.
TEST(QueryMachine, AMachineFreedByItsOwnStateLivesUntilTheRunReturns) {
  TMachine machine({{"destroy", "QDestroyMachine; QNoteEvent; QRunNested('after');"},
                    {"after", "QNote('after;');"},
                    {"r1", "QNote('r1;'); QDestroyMachine;"},
                    {"r2", "QNote('r2;');"}});
  TXQueryMachine* old = &M();
  TXQuery* q = old->Queries().Add();
  old->Queries().Add();
  const int32_t handle = q->ScriptHandle();
  q->OnClose = "destroy";
  q->DoCloseExecute();
  // Inside the run the new machine had no event; the nested run went to the new machine.
  EXPECT_EQ(Transcript(), "-;after;");
  EXPECT_FALSE(TXScriptHandleTable::Instance().IsLive(handle));
  EXPECT_NE(GetDMScript()->QueryMachine(), nullptr);
  EXPECT_EQ(M().Queries().GetCount(), 0);
  // Freed during a runner: the remaining results do not run on the retired machine.
  TXQuery* q2 = M().Queries().Add();
  for (const char* s : {"r2", "r1"}) q2->Results().Add()->OnCreate = s;
  q2->DoCreateExecute();
  EXPECT_EQ(Transcript(), "r1;");
  EXPECT_EQ(M().Queries().GetCount(), 0);
}

// Hand-written files in the writer's own form read and write back unchanged; the events run in
// their order.
TEST(QueryMachine, FilesLoadAndSaveEqual) {
  TMachine machine({{"init", "QNote('init;');"},
                    {"cinit", "QNote('cinit;');"},
                    {"qinit", "QNote('qinit;');"},
                    {"loaded", "QNote('loaded;');"},
                    {"saving", "QNote('saving;');"},
                    {"cloaded", "QNote('cloaded;');"},
                    {"csaving", "QNote('csaving;');"},
                    {"qloaded", "QNote('qloaded;');"},
                    {"qsaving", "QNote('qsaving;');"}});
  test::TempDir dir;
  const std::filesystem::path fixtures = test::TestSourceDir() / "fixtures" / "query";
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::copy(fixtures, dir.Path() / "query");
  std::filesystem::current_path(dir.Path());
  const auto same = [&](const char* AName) {
    EXPECT_EQ(test::ReadFileBytes(dir.Path() / "out" / AName), test::ReadFileBytes(fixtures / AName)) << AName;
  };
  M().LoadFromParserFile("query/machine.qm");
  EXPECT_EQ(Transcript(), "init;cinit;qinit;loaded;");
  EXPECT_EQ(machine.States().FileName(), "query/states.aix");
  ASSERT_EQ(M().Queries().GetCount(), 3);  // two from the first section, one from the second
  EXPECT_EQ(M().Queries().GetItem(0)->Results().GetCount(), 2);
  EXPECT_EQ(M().QuestProgressInterval, 500);
  M().SaveToParserFile("out/machine.qm");
  EXPECT_EQ(Transcript(), "saving;");
  same("machine.qm");

  M().CustomLoadFromParserFile("query/custom.qm");
  EXPECT_EQ(Transcript(), "cloaded;");
  EXPECT_EQ(M().CustomQueries().GetCount(), 1);
  M().CustomSaveToParserFile("out/custom.qm");
  EXPECT_EQ(Transcript(), "csaving;");
  same("custom.qm");

  M().QuestLoadFromParserFile("query/quest.qm");
  EXPECT_EQ(Transcript(), "qloaded;");
  EXPECT_EQ(machine.States().GetValue("gold"), "15");
  M().QuestSaveToParserFile("out/quest.qm");
  EXPECT_EQ(Transcript(), "qsaving;");
  same("quest.qm");

  M().SaveRuntimeToParserFile("out/runtime.qm", true, true, true, true, true);
  EXPECT_EQ(Transcript(), "saving;csaving;qsaving;");
  same("runtime.qm");
  // Reading the run-time file with every flag off changes nothing and still runs the after-load events.
  M().Queries().Clear();
  M().LoadRuntimeFromParserFile("out/runtime.qm", false, false, false, false, false);
  EXPECT_EQ(Transcript(), "loaded;cloaded;qloaded;");
  EXPECT_EQ(M().Queries().GetCount(), 0);
  M().LoadRuntimeFromParserFile("out/runtime.qm", true, true, true, true, true);
  EXPECT_EQ(M().Queries().GetCount(), 3);
  Transcript();
  M().SaveRuntimeToParserFile("out/runtime.qm", true, true, true, true, true);
  same("runtime.qm");
  Transcript();
  // Missing files run nothing and change nothing.
  M().LoadFromParserFile("query/missing.qm");
  M().CustomLoadFromParserFile("query/missing.qm");
  EXPECT_EQ(Transcript(), "");
  EXPECT_EQ(M().Queries().GetCount(), 3);
  std::filesystem::current_path(old);
}

// An interval of 0 is left out of the description and reads back as 1000; the quest file's
// missing keys keep the current values; file names a description gives are confined.
TEST(QueryMachine, DescriptionDefaultsAndConfinedNames) {
  TMachine machine({});
  test::TempDir dir;
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  dir.Write("up.qm", "section.begin\r\n   queries[*].ID = outside\r\nsection.end\r\n");
  M().QuestProgressInterval = 0;
  M().EventNames[TXQueryMachine::enOnInitial] = "init";
  M().QueryFiles = {"../" + dir.Path().filename().string() + "/up.qm", "up.qm"};
  M().SaveToParserFile("d.qm");
  EXPECT_EQ(test::ReadFileBytes(dir.Path() / "d.qm").find("QuestProgressInterval"), std::string::npos);
  kvrtest::TLogCapture log;
  M().LoadFromParserFile("d.qm");
  EXPECT_EQ(M().QuestProgressInterval, 1000);
  ASSERT_EQ(M().Queries().GetCount(), 1);  // the climbing name is refused, the other read
  EXPECT_TRUE(log.Contains("ConfineFileName: refused"));
  M().QuestProgressInterval = 300;
  dir.Write("quest.qm", "section.begin\r\n   statemachine.QuestOnProgress = p\r\nsection.end\r\n");
  M().QuestLoadFromParserFile("quest.qm");
  EXPECT_EQ(M().QuestProgressInterval, 300);
  EXPECT_EQ(M().EventNames[TXQueryMachine::enQuestOnProgress], "p");
  std::filesystem::current_path(old);
}

TEST(QueryMachine, QueryWithDefaultsWritesItsIDAndEmptyChildren) {
  TMachine machine({});
  TXQuery* q = M().Queries().Add();
  TKVRParserStruct node;
  q->SaveToStruct(&node);
  ASSERT_EQ(node.GetCount(), 3);
  EXPECT_EQ(node.ReadString("ID"), "q.0");
  EXPECT_EQ(node.FindChild("results")->GetCount(), 0);
  EXPECT_EQ(node.FindChild("Custom")->GetCount(), 0);
  q->ID.clear();
  TKVRParserStruct empty;
  q->SaveToStruct(&empty);
  EXPECT_EQ(empty.GetCount(), 2);
  // Reading gives the defaults for missing keys.
  q->Clear = false;
  q->LoadFromStruct(&empty);
  EXPECT_TRUE(q->Clear);
  EXPECT_EQ(q->ID, "");
}

TEST(QueryMachine, ProgressClockOnAManualCadencer) {
  TMachine machine(std::vector<std::pair<std::string, std::string>>{{"tick", "QNote('t');"}});
  TKVRCadencer& cadencer = machine.Project.Cadencer;
  cadencer.SetMode(cmManual);
  cadencer.FPS = 4;  // steps of 0.25 s
  M().EventNames[TXQueryMachine::enQuestOnProgress] = "tick";
  // The clock runs at its normal speed, then at four times that speed.
  TXDateTimeManager clock;
  TXDateTimeManager* oldClock = DateTimeManager();
  SetDateTimeManager(&clock);
  clock.SetSpeedFactor(50);
  clock.SetNormalSpeedFactor(50);
  std::string ticks;
  for (int step = 1; step <= 13; ++step) {
    if (step == 6) clock.SetSpeedFactor(200);
    cadencer.Progress();
    if (!Transcript().empty()) ticks += std::to_string(step) + " ";
  }
  EXPECT_EQ(ticks, "5 6 7 8 9 10 11 12 13 ");
  // One long step raises one event and carries the rest.
  M().ProgressTime = 0;
  clock.SetSpeedFactor(75);
  cadencer.SetTimeMultiplier(10);  // 2.5 s at 1.5 times the normal speed
  cadencer.Progress();
  EXPECT_EQ(Transcript(), "t");
  EXPECT_DOUBLE_EQ(M().ProgressTime, 0.75);
  // Nothing outside run mode, without clock or interval.
  const auto none = [&](const char* AWhy) {
    M().ProgressTime = 0.9;
    cadencer.Progress();
    EXPECT_EQ(Transcript(), "") << AWhy;
  };
  machine.Project.Mode = pmEdit;
  none("edit mode");
  machine.Project.Mode = pmRun;
  SetDateTimeManager(nullptr);
  none("no clock");
  SetDateTimeManager(&clock);
  M().QuestProgressInterval = 0;
  none("no interval");
  SetDateTimeManager(oldClock);
}

}  // namespace
}  // namespace kvr
