#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text/KVRParser.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/runtime/ScriptRolesFixture.h"
#include "support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
// The file layer's user folder (KVRApplicationFileIO.h, whose class registration clashes with the
// compiler's register names in one unit).
void SetConfinedUserFolder(const std::string& Folder);
std::string GetConfinedUserFolder();

namespace {

std::mutex GLock;
std::vector<int32_t> GNotes;
std::vector<std::string> GLog;
void Note(int32_t v) {
  std::lock_guard<std::mutex> g(GLock);
  GNotes.push_back(v);
}
void CollectLog(const std::string& ALine) {
  std::lock_guard<std::mutex> g(GLock);
  GLog.push_back(ALine);
}
std::vector<int32_t> TakeNotes() {
  std::lock_guard<std::mutex> g(GLock);
  return std::exchange(GNotes, {});
}
std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> g(GLock);
  return std::exchange(GLog, {});
}

TXDMScript* Manager() {
  static bool once = [] {
    FreeDMScript();
    GetDMScript()->Register<&Note>("procedure Note(v: Integer)");
    return true;
  }();
  (void)once;
  return GetDMScript();
}

// The test globals file, with the framework's include file next to it. The globals file is named
// by its full path, as the engine names it; the names inside it are confined, so the folder is the
// user folder while the fixture lives.
struct TGlobals {
  test::TempDir Dir;
  std::string File;
  std::string FormerUserFolder = GetConfinedUserFolder();
  TGlobals() {
    const std::string dir = Dir.Path().string();
    File = dir + "/globals.txt";
    std::ofstream(File, std::ios::binary)
        << test::ReadFileBytes(std::filesystem::path(KVR_TEST_DIR) / "fixtures/globals.txt");
    std::ofstream(dir + "/extra.dms", std::ios::binary)
        << test::ReadFileBytes(std::filesystem::path(KVR_TEST_DIR) / "fixtures/extra.dms");
    SetConfinedUserFolder(dir);
  }
  ~TGlobals() { SetConfinedUserFolder(FormerUserFolder); }
};

int32_t Eval(TXDMScript* m, const std::string& AExpr) {
  TakeNotes();
  m->EvaluateCode("Note(" + AExpr + ");");
  EXPECT_FALSE(m->HasErrors) << AExpr << ": " << (m->Errors.empty() ? "" : m->Errors[0]);
  std::vector<int32_t> n = TakeNotes();
  return n.size() == 1 ? n[0] : -99999;
}

TEST(Framework, CompileFlags) {
  EXPECT_EQ(TXDMScript::FrameworkCompileFlags(false, false), 384u);
  EXPECT_EQ(TXDMScript::FrameworkCompileFlags(true, false), 320u);
  EXPECT_EQ(TXDMScript::FrameworkCompileFlags(false, true), 65920u);
  EXPECT_EQ(TXDMScript::FrameworkCompileFlags(true, true), 65856u);
}

TEST(Framework, GlobalsFileDeclaresConstantsVariablesAndRecords) {
  TXDMScript* m = Manager();
  TGlobals g;
  SetCpuLogHook(&CollectLog);
  TakeLog();
  m->LoadGlobal(g.File, true);
  EXPECT_TRUE(TakeLog().empty());
  m->LoadGlobal(g.File, true);  // a clean reload removes its own globals first
  SetCpuLogHook(nullptr);
  EXPECT_TRUE(TakeLog().empty());

  struct Row {
    const char* Name;
    int32_t Low, High;   // outer bounds
    uint32_t Size;       // bytes
  } rows[] = {
      {"Grid", 0, 2, 24}, {"Ranged", 1, 3, 12}, {"Five", 0, 4, 20}, {"ByConst", 0, 3, 16},
  };
  for (const Row& r : rows) {
    TDSVariable* v = m->FindVariable(r.Name);
    ASSERT_NE(v, nullptr) << r.Name;
    auto* a = dynamic_cast<TDSTypeArray*>(v->DataType);
    ASSERT_NE(a, nullptr) << r.Name;
    EXPECT_EQ(a->LowBound, r.Low) << r.Name;
    EXPECT_EQ(a->HighBound, r.High) << r.Name;
    EXPECT_EQ(a->GetSize(), r.Size) << r.Name;
  }
  auto* inner = dynamic_cast<TDSTypeArray*>(static_cast<TDSTypeArray*>(m->FindVariable("Grid")->DataType)->ElementType);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->HighBound, 1);
  EXPECT_EQ(m->FindVariable("Nowhere"), nullptr);
  TDSVariable* origin = m->FindVariable("Origin");
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->DataType->GetSize(), 4u + 4u + 16u);

  // Values live in guest storage that scripts read and write.
  m->EvaluateCode("Score := 3; Ranged[3] := 9; Grid[2][1] := 4; Origin.Y := 6;");
  ASSERT_FALSE(m->HasErrors) << m->Errors[0];
  EXPECT_EQ(Eval(m, "Score + Ranged[3] + Grid[2][1] + Origin.Y + MAXN"), 3 + 9 + 4 + 6 + 4);
  // The framework ran its main block; its protected function is out of scope but found by name.
  EXPECT_EQ(Eval(m, "GetCounter"), 10);
  std::unique_ptr<TDSProgram> p(m->CompileCode("Note(Hidden(1));"));
  EXPECT_TRUE(m->HasErrors);
  TDSFunction* hidden = m->FindFunction("Hidden");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(CallScriptHandler(hidden, {1}), 101u);
  EXPECT_EQ(CallScriptHandler(m->FindFunction("GetCounter"), {}), 10u);
  EXPECT_EQ(m->FrameworkFiles(), (std::vector<std::string>{"extra.dms"}));
  EXPECT_TRUE(m->IsProtectedName("HIDDEN"));
  m->UnloadFramework(true);
  m->RemoveGlobals();
  EXPECT_EQ(m->FindVariable("Score"), nullptr);
  EXPECT_EQ(m->FindFunction("GetCounter"), nullptr);
}

TEST(Framework, FunctionAddressNativesFindFrameworkFunctions) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  struct Row {
    const char* Name;
    const TDSFunction* Function;  // nil: the address is 0
  } rows[] = {{"GetCounter", m->FindFunction("GetCounter")}, {"hidden", m->FindFunction("Hidden")},
              {"", nullptr}, {"NoSuchFunction", nullptr}};
  for (const Row& r : rows) {
    const int32_t expected = r.Function ? int32_t(r.Function->Address) : 0;
    EXPECT_EQ(Eval(m, std::string("GetAddrFunction('") + r.Name + "')"), expected) << r.Name;
  }
  EXPECT_NE(rows[1].Function, nullptr);
  m->UnloadFramework(true);
  m->RemoveGlobals();
}

TEST(Framework, RecompileCleanResetsAndNotCleanKeepsValues) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  m->EvaluateCode("Bump; Bump; Score := 7;");
  EXPECT_EQ(Eval(m, "GetCounter"), 20);
  EXPECT_EQ(Eval(m, "Counter"), 20);
  m->CompileFramework(false, true, false, false);  // not clean: values kept, main block not run
  EXPECT_FALSE(m->HasErrors) << m->Errors[0];
  // The scope keeps the old Counter with its value; the new program's own Counter is not merged
  // over it and starts at 0 (its main block did not run).
  EXPECT_EQ(Eval(m, "Counter"), 20);
  EXPECT_EQ(Eval(m, "GetCounter"), 0);
  m->EvaluateCode("Counter := Counter + 1;");
  EXPECT_EQ(Eval(m, "Counter"), 21);
  m->CompileFramework(true, true, false, false);  // clean: main block runs again
  EXPECT_EQ(Eval(m, "GetCounter"), 10);
  EXPECT_EQ(Eval(m, "Counter"), 10);  // the kept variable went with the clean recompile
  EXPECT_EQ(m->KeptFrameworkSymbolCount(), 0);
  EXPECT_EQ(Eval(m, "Score"), 7);  // globals of the file are not the framework's
  m->LoadGlobal(g.File, true);
  EXPECT_EQ(Eval(m, "Score"), 0);
  m->UnloadFramework(true);
  m->RemoveGlobals();
}

TEST(Framework, ReloadWithoutCleanKeepsGlobalsAndTheirValues) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  m->EvaluateCode("Score := 8; Origin.X := 2; Bump;");
  SetCpuLogHook(&CollectLog);
  TakeLog();
  m->LoadGlobal(g.File, false);
  SetCpuLogHook(nullptr);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(Eval(m, "Score * 10 + Origin.X"), 82);
  EXPECT_EQ(Eval(m, "Counter"), 15);  // the framework's variable kept; its main block did not run
  m->UnloadFramework(true);
  m->RemoveGlobals();
}

TEST(Framework, BindingsAreClearedOnUncompileAndRebindByName) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  TXScriptFunctionBinding b{"GetCounter"};
  m->AddFunctionBinding(&b);
  m->CompileFramework(true, true, false, false);
  ASSERT_NE(b.Function, nullptr);
  EXPECT_EQ(CallScriptHandler(b.Function, {}), 10u);
  const std::string good = m->FrameworkCode();
  m->SetFrameworkCode("var Counter: integer;\r\nfunction GetCounter: integer; begin result := ; end;");
  SetCpuLogHook(&CollectLog);
  TakeLog();
  m->CompileFramework(true, true, false, false);
  SetCpuLogHook(nullptr);
  EXPECT_TRUE(m->HasErrors);
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), m->Errors.size());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "ERROR: CompileFramework() - compile global script error: " + m->Errors[0]);
  EXPECT_EQ(b.Function, nullptr);
  EXPECT_EQ(b.Name, "GetCounter");
  m->SetFrameworkCode(good);
  m->CompileFramework(true, true, false, false);
  ASSERT_NE(b.Function, nullptr);
  EXPECT_EQ(CallScriptHandler(b.Function, {}), 10u);
  m->RemoveFunctionBinding(&b);
  m->UnloadFramework(true);
  m->RemoveGlobals();
}

// The compiler allocates the storage of the framework's variables and leaves it to the manager:
// it goes with the program, or (kept by a not-clean recompile) with the next clean uncompile.
TEST(Framework, StorageOfFrameworkVariablesGoesWithTheFramework) {
  TXDMScript* m = Manager();
  constexpr int64_t kBig = 40000;  // bytes of Big
  m->SetFrameworkCode("var Big: array [0..9999] of integer;\r\nBig[9999] := 3;");
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  const int64_t before = int64_t(mem.HeapBytesInUse());
  m->CompileFramework(true, true, false, false);
  ASSERT_FALSE(m->HasErrors) << m->Errors[0];
  const int64_t one = int64_t(mem.HeapBytesInUse());
  EXPECT_GE(one - before, kBig);
  struct Step {
    bool Clean;
    int32_t Value;  // Big[9999] afterwards
  } steps[] = {{true, 3}, {true, 3}, {false, 8}, {false, 8}, {true, 3}};
  for (const Step& st : steps) {
    m->EvaluateCode("Big[9999] := 8;");
    m->CompileFramework(st.Clean, true, false, false);
    EXPECT_EQ(Eval(m, "Big[9999]"), st.Value) << st.Clean;
    // Nothing accumulates: besides the current program's Big, only the one kept in scope by
    // not-clean recompiles lives (the programs in between free theirs).
    EXPECT_LT(int64_t(mem.HeapBytesInUse()) - one, (st.Clean ? 0 : kBig) + kBig / 2) << st.Clean;
  }
  m->UnloadFramework(true);
  EXPECT_EQ(m->KeptFrameworkSymbolCount(), 0);
  EXPECT_LT(int64_t(mem.HeapBytesInUse()) - before, kBig / 2);
}

// Engine objects that hold framework functions: nothing keeps a function of an uncompiled
// framework, and a successful compile binds the saved names again.
TEST(Framework, ProjectBindingsAreDroppedAndBoundAgainByName) {
  TXDMScript* m = Manager();
  TGlobals g;
  test::TTestProject project;
  m->SetProject(&project);
  test::TTestPlayer* red = project.Players.Add("Red");
  red->Functions = {{"GetCounter"}, {""}};
  project.Players.Add("Blue")->Functions = {{"Hidden"}};
  project.RenderTree = std::make_unique<test::TTestRenderTree>();
  project.RenderTree->LineOfSight = std::make_unique<test::TTestLineOfSight>();
  TXScriptFunctionBinding& los = project.RenderTree->LineOfSight->Binding;
  test::TTestAIRegion* region = project.Regions.Add();
  region->FunctionNames[0] = "GetCounter";
  region->FunctionNames[1] = "NoSuchHandler";
  TXScriptStoreProgress store;
  TXStateMachine* machine = project.Library.AddMachine();
  TXDWSState* state = machine->NewState();
  m->LoadGlobal(g.File, true);
  los.Name = "GetCounter";
  SetStoreProgressFunctionName("GetCounter");
  m->CompileFramework(true, true, false, false);

  auto check = [&](bool ABound, const char* AWhen) {
    std::vector<TDSFunction*> refs = {red->Functions[0].Function, project.Players.Items[1]->Functions[0].Function,
                                      los.Function, store.ProgressFunction.Function};
    for (TDSFunction* f : refs) {
      if (!ABound) {
        EXPECT_EQ(f, nullptr) << AWhen;
        continue;
      }
      ASSERT_NE(f, nullptr) << AWhen;
      EXPECT_EQ(f, m->FindFunction(f->Name())) << AWhen;  // a function of the current framework
    }
    // The region finds its function again on use: one of the framework in scope, never an old one.
    EXPECT_EQ(region->GetScriptFunction(0), m->FindFunction("GetCounter")) << AWhen;
    EXPECT_EQ(red->Functions[1].Function, nullptr) << AWhen;
    EXPECT_EQ(region->GetScriptFunction(1), nullptr) << AWhen;
    EXPECT_EQ(los.Name, "GetCounter") << AWhen;
    EXPECT_EQ(GetStoreProgressFunctionName(), "GetCounter") << AWhen;
    EXPECT_EQ(project.Players.Items[1]->Functions[0].Name, "Hidden") << AWhen;
  };
  check(true, "loaded");
  EXPECT_EQ(CallScriptHandler(red->Functions[0].Function, {}), 10u);
  EXPECT_EQ(CallScriptHandler(project.Players.Items[1]->Functions[0].Function, {1}), 101u);

  // State code compiled against the framework is dropped with it, in the library and the editor.
  state->SetProgram(m->CompileCode("Bump;"));
  m->GetFrameworkState()->SetProgram(m->CompileCode("Bump;"));
  ASSERT_NE(state->Program(), nullptr);
  const std::string good = m->FrameworkCode();
  m->SetFrameworkCode(good + "\r\nprocedure Broken; begin Counter := ; end;");
  SetCpuLogHook(&CollectLog);
  m->CompileFramework(true, true, false, false);
  SetCpuLogHook(nullptr);
  TakeLog();
  EXPECT_EQ(state->Program(), nullptr);
  EXPECT_EQ(m->GetFrameworkState()->Program(), nullptr);
  check(false, "failed compile");
  m->SetFrameworkCode(good);
  // The editor's framework state may show the framework program itself: detached, not freed.
  m->GetFrameworkState()->SetProgram(m->FrameworkProgram(), false);
  m->CompileFramework(true, true, false, false);
  EXPECT_EQ(m->GetFrameworkState()->Program(), nullptr);
  check(true, "recompiled");
  m->GetFrameworkState()->SetProgram(m->FrameworkProgram(), false);
  m->FreeFrameworkStateMachine();
  ASSERT_NE(m->FrameworkProgram(), nullptr);
  EXPECT_EQ(CallScriptHandler(m->FindFunction("GetCounter"), {}), 10u);
  EXPECT_EQ(CallScriptHandler(los.Function, {}), 10u);

  // A saved list that no longer matches the players binds nothing.
  const TXPlayersFunctionNames saved = SaveScriptFunctionNames(project.Players);
  DropScriptFunctions(project.Players);
  project.Players.Add("Green");
  EXPECT_FALSE(RestoreScriptFunctionNames(project.Players, saved, *m));
  EXPECT_EQ(red->Functions[0].Function, nullptr);
  // A progress function the framework no longer has is none.
  SetStoreProgressFunctionName("NoSuchFunction");
  EXPECT_EQ(GetStoreProgressFunctionName(), "");
  m->UnloadFramework(true);
  m->RemoveGlobals();
  m->SetProject(nullptr);
}

TEST(Framework, SetFrameworkCodeFindsIncludedFiles) {
  TXDMScript* m = Manager();
  m->SetFrameworkCode("a\r\n//#include<one.dms>\r\n//#include<two.dms>\r\nb\r\n//#include<bad.dms> tail\r\n");
  EXPECT_EQ(m->FrameworkFiles(), (std::vector<std::string>{"one.dms", "two.dms"}));
  m->SetFrameworkCode("");
}

std::vector<std::string> ListOf(const TKVRParserStruct* ANode) {
  std::vector<std::string> r;
  if (ANode)
    for (const TKVRParserStruct* c : ANode->Children()) r.push_back(c->Value().substr(c->Value().starts_with(';')));
  return r;
}

// Marker names come from the framework code: each is confined to the data and user folders.
TEST(Framework, SaveFrameworkSplitsCodeAtIncludeMarkers) {
  TXDMScript* m = Manager();
  TGlobals g;
  namespace fs = std::filesystem;
  const fs::path dir = g.Dir.Path();
  const fs::path oldFolder = fs::current_path();
  const std::string oldUser = GetConfinedUserFolder();
  fs::current_path(dir);
  SetConfinedUserFolder((dir / "user").string());
  const std::string absolute = (dir / "abs.dms").string();
  struct Row {
    std::string Code;
    std::vector<std::string> CodeList, Files;
    std::vector<std::pair<fs::path, std::string>> Written;  // files and what they hold afterwards
    std::vector<fs::path> NotWritten;
    int Refused;  // refusal lines in the engine log
  } rows[] = {
      {"a := 1;\r\nb := 2;", {"a := 1;", "b := 2;"}, {}, {}, {dir / "part.dms"}, 0},
      {"x;\r\n//#include<part.dms>\r\ny;\r\nz;", {"x;"}, {"part.dms"}, {{dir / "part.dms", "y;\r\nz;"}}, {}, 0},
      // A file the user folder holds is replaced there.
      {"x;\r\n//#include<sub/../mine.dms>\r\nm;", {"x;"}, {"sub/../mine.dms"}, {{dir / "user/mine.dms", "m;"}},
       {dir / "mine.dms"}, 0},
      // Refused names are written nowhere and left out of "files"; the other chunks are saved.
      {"x;\r\n//#include<" + absolute + ">\r\na;\r\n//#include<../../up.dms>\r\nb;\r\n//#include<part.dms>\r\nc;",
       {"x;"}, {"part.dms"}, {{dir / "part.dms", "c;"}}, {absolute, dir.parent_path().parent_path() / "up.dms"}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Code);
    fs::remove(dir / "part.dms");
    g.Dir.Write("user/mine.dms", "old");
    kvrtest::TLogCapture log;
    m->SetFrameworkCode(r.Code);
    m->SaveFramework(g.File);
    TKVRParserEx doc;
    ASSERT_TRUE(doc.LoadFromFile(g.File));
    ASSERT_EQ(doc.GetCount(), 3);
    EXPECT_EQ(ListOf(doc.GetSection(2)->FindChild("code")), r.CodeList);
    EXPECT_EQ(ListOf(doc.GetSection(2)->FindChild("files")), r.Files);
    for (const auto& [file, text] : r.Written) EXPECT_EQ(test::ReadFileBytes(file), text) << file;
    for (const fs::path& file : r.NotWritten) EXPECT_FALSE(fs::exists(file)) << file;
    int refused = 0;
    for (const std::string& line : log.Lines()) refused += line.find("ConfineFileName: refused") != std::string::npos;
    EXPECT_EQ(refused, r.Refused);
  }
  m->SetFrameworkCode("");
  SetConfinedUserFolder(oldUser);
  fs::current_path(oldFolder);
}

// The names inside the globals file (its framework file) and the framework (its include files)
// come from outside: each is confined to the data and user folders, and a refused one is one log line
// and is neither read nor written. The framework still loads without it.
TEST(Framework, NamesFromTheFilesStayInsideTheDataAndUserFolders) {
  TXDMScript* m = Manager();
  TGlobals g;
  namespace fs = std::filesystem;
  test::TempDir outside;
  const std::string evil = (outside.Path() / "evil.dms").string();
  std::ofstream(evil, std::ios::binary) << "var Evil: integer;";
  const std::string evilFramework = (outside.Path() / "framework.txt").string();
  const std::string evilFrameworkText = "F : section.begin\r\n   code = var Evil: integer;\r\nsection.end\r\n";
  std::ofstream(evilFramework, std::ios::binary) << evilFrameworkText;
  std::string climbing;
  for (int i = 0; i < 40; ++i) climbing += "../";
  climbing += evil.substr(1);
  struct Row {
    const char* Name;
    std::string Include, Framework;
  } rows[] = {
      {"an absolute include file", evil, ""},
      {"an include file climbing out", climbing, ""},
      {"an include file on a drive", "C:" + evil, ""},
      {"an absolute framework file", "", evilFramework},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TKVRParserEx doc;
    ASSERT_TRUE(doc.LoadFromFile(g.File));
    TKVRParserStruct* framework = doc.GetSection(2);
    if (!r.Include.empty()) framework->WriteText("files", "extra.dms\r\n" + r.Include, true);
    if (!r.Framework.empty()) framework->WriteString("framework", r.Framework);
    ASSERT_TRUE(doc.SaveToFile(g.File));
    int refused = 0;
    {
      kvrtest::TLogCapture log;
      m->LoadGlobal(g.File, true);
      for (const std::string& line : log.Lines()) refused += line.find("ConfineFileName: refused") != std::string::npos;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(m->FrameworkFiles(), (std::vector<std::string>{"extra.dms"})) << "the accepted include file is read";
    EXPECT_EQ(m->FrameworkCode().find("Evil"), std::string::npos);
    EXPECT_EQ(Eval(m, "GetCounter"), 10);
    m->SaveFramework(g.File);
    EXPECT_EQ(test::ReadFileBytes(evilFramework), evilFrameworkText) << "nothing is written outside";
    EXPECT_EQ(test::ReadFileBytes(evil), "var Evil: integer;");
    m->UnloadFramework(true);
    m->RemoveGlobals();
  }
}

TEST(Framework, SerialProceduresAndHooksAreCheckedAfterCompile) {
  TXDMScript* m = Manager();
  TGlobals g;
  const std::string file = g.Dir.Path().string() + "/serial.txt";
  std::ofstream(file) << R"(C : section.begin
section.end
V : section.begin
   Score = integer
   TPoint : struct.begin
      X = integer
   struct.end
section.end
F : section.begin
   code : struct.begin
      [*] = ;procedure SerItem(a: integer; b: integer); begin end;
      [*] = ;procedure SeekBad(s: string); begin end;
      [*] = ;procedure Before(h: integer); begin end;
      [*] = ;procedure AfterBad(h: string); begin end;
   struct.end
   protected : struct.begin
      [*] = Ghost
   struct.end
   serialized : struct.begin
      [*] = Score
   struct.end
   serialproc : struct.begin
      [*] : struct.begin
         type = TPoint
         serproc = SerItem
         unsproc = Missing
         seekproc = SeekBad
         over = True
      struct.end
      [*] : struct.begin
         type = NoType
      struct.end
   struct.end
   serialbeforeproc = Before
   serialafterproc = AfterBad
   serialfinalproc = NoHook
section.end
)";
  SetCpuLogHook(&CollectLog);
  TakeLog();
  m->LoadGlobal(file, true);
  SetCpuLogHook(nullptr);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "ERROR: CleanFrameworkInvalidObjects() - unknown protected object: Ghost",
                           "ERROR: CleanFrameworkInvalidObjects() - unknown serialized type: NoType",
                           "ERROR: CleanFrameworkInvalidObjects() - unknown unserialize function: Missing",
                           "ERROR: PrepareSerialProcList() - unknown unserialize function: Missing",
                           "ERROR: PrepareSerialProcList() - incorrect unserialize seek arguments: SeekBad",
                           "ERROR: PrepareSerialProcList() - incorrect after serialize arguments: AfterBad",
                           "ERROR: PrepareSerialProcList() - unknown final serialize function: NoHook",
                       }));
  ASSERT_EQ(m->SerialProcList().size(), 1u);
  const TXSerialProcInfo& info = m->SerialProcList()[0];
  EXPECT_EQ(info.Type, m->FindType("TPoint"));
  EXPECT_TRUE(info.Over);
  EXPECT_EQ(info.Procs[TXSerialProcInfo::Ser], m->FindFunction("SerItem"));
  EXPECT_EQ(info.Procs[TXSerialProcInfo::Uns], nullptr);
  EXPECT_EQ(info.Procs[TXSerialProcInfo::Seek], m->FindFunction("SeekBad"));  // stays resolved
  EXPECT_EQ(m->Hook(TXDMScript::hkSerialBefore), m->FindFunction("Before"));
  EXPECT_EQ(m->Hook(TXDMScript::hkSerialAfter), m->FindFunction("AfterBad"));
  EXPECT_EQ(m->Hook(TXDMScript::hkSerialFinal), nullptr);
  EXPECT_EQ(m->SerializedNames(), (std::vector<std::string>{"Score"}));
  EXPECT_FALSE(m->IsProtectedName("Ghost"));
  m->UnloadFramework(true);
  EXPECT_EQ(m->Hook(TXDMScript::hkSerialBefore), nullptr);
  m->RemoveGlobals();
}

TEST(Framework, OnlyConstantsUnloadsTheFramework) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  ASSERT_NE(m->FrameworkProgram(), nullptr);
  const std::string only = g.Dir.Path().string() + "/only.txt";
  std::ofstream(only) << "C : section.begin\n   LIMIT = 12\nsection.end\n";
  m->LoadGlobal(only, true);
  EXPECT_EQ(m->FrameworkProgram(), nullptr);
  EXPECT_EQ(m->FindFunction("GetCounter"), nullptr);
  EXPECT_EQ(Eval(m, "LIMIT"), 12);
  m->RemoveGlobals();
}

TEST(Framework, ScriptThreadKeepsRunningAcrossRecompile) {
  TXDMScript* m = Manager();
  TGlobals g;
  m->LoadGlobal(g.File, true);
  TakeNotes();
  ASSERT_TRUE(m->EvaluateCodeThread(
      "var i: integer; for i := 1 to 300000 do begin LockThreadAcquire; Bump; LockThreadRelease; end; Note(1);"));
  for (int i = 0; i < 5; ++i) {
    m->GetThreadLock()->Acquire();
    m->CompileFramework(true, true, false, false);
    m->GetThreadLock()->Release();
  }
  const bool ranDuring = RunningScriptThreads() > 0;
  for (int i = 0; i < 1000 && RunningScriptThreads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(RunningScriptThreads(), 0);
  EXPECT_EQ(TakeNotes(), (std::vector<int32_t>{1}));
  if (ranDuring) {
    EXPECT_GT(m->RetiredProgramCount(), 0);
  }
  m->CompileFramework(true, true, false, false);  // no thread runs: the old programs go
  EXPECT_EQ(m->RetiredProgramCount(), 0);
  EXPECT_EQ(Eval(m, "GetCounter"), 10);
  m->UnloadFramework(true);
  m->RemoveGlobals();
}

}  // namespace
}  // namespace kvr
