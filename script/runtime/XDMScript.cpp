#include "script/runtime/XDMScript.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>

#include "core/text/KVRUtils.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRScriptThread.h"
#include "script/runtime/XDScriptTextFile.h"

namespace kvr {

namespace {

std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)>& UnitRoutines() {
  static std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)> routines = [] {
    std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)> r{};
    r[size_t(TXScriptUnit::Misc)] = [](TXDMScript& AManager) { RegisterScriptMiscFunctions(AManager); };
    r[size_t(TXScriptUnit::StateMachine)] = [](TXDMScript& AManager) {
      RegisterThreadLockNatives(AManager);
      RegisterFunctionAddressNatives(AManager);
    };
    return r;
  }();
  return routines;
}

std::mutex GTranscriptLock;
std::string GTranscript;

void AppendTranscript(std::string_view AText) {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  GTranscript.append(AText);
}

void WriteOut(std::string_view AText) {
  std::fwrite(AText.data(), 1, AText.size(), stdout);
  std::fflush(stdout);
}

// ---- Console natives ----
void ConsoleWrite(std::string AVal) {
  WriteOut(AVal);
  AppendTranscript(AVal);
}

void ConsoleWriteln(std::string AVal) {
  WriteOut(AVal + "\n");
  AppendTranscript(AVal + "\r\n");
}

// Reads up to the end of the current line; the line end itself is left in the input (and a
// carriage return before it is not part of the text).
std::string ReadLineText() {
  std::string s;
  for (;;) {
    const int c = std::getc(stdin);
    if (c == EOF) break;
    if (c == '\n') {
      std::ungetc(c, stdin);
      break;
    }
    s.push_back(char(c));
  }
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::string ConsoleRead() {
  std::string s = ReadLineText();
  AppendTranscript(s);
  return s;
}

std::string ConsoleReadln() {
  std::string s = ReadLineText();
  const int c = std::getc(stdin);
  if (c != '\n' && c != EOF) std::ungetc(c, stdin);
  AppendTranscript(s + "\r\n");
  return s;
}

void ConsoleClear() {
  // Without a terminal on standard output there is no screen buffer to clear.
  winsize ws{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    WriteOut(std::string(ws.ws_row, '\n'));
    WriteOut("\x1b[1;1H");
  }
  ClearConsoleTranscript();
}

void ConsoleWriteToFile(std::string AFileName) {
  if (AFileName.empty()) return;
  // The script names the file: it must stay inside the data and user folders.
  SaveStringToConfinedFile(AFileName, ConsoleTranscript());
}

// ---- Thread lock natives ----
void LockThreadAcquire() {
  if (TXScriptThreadLock* l = GetDMScript()->ThreadLock()) l->Acquire();
}
void LockThreadRelease() {
  if (TXScriptThreadLock* l = GetDMScript()->ThreadLock()) l->Release();
}

// ---- Code addresses of script functions ----
uint32_t FunctionAddress(const std::string& AName) {
  if (AName.empty()) return 0;
  const TDSFunction* f = GetDMScript()->FindFunction(AName);
  return f && f->Address > 0 && f->Address <= 0xFFFFFFFF ? uint32_t(f->Address) : 0;
}
int32_t GetAddrFunction(std::string AFunc) { return int32_t(FunctionAddress(AFunc)); }
TKVRGuestPointer GetPtrFunction(std::string AFunc) { return TKVRGuestPointer{FunctionAddress(AFunc)}; }

std::mutex GManagerLock;
TXDMScript* GManager = nullptr;

}  // namespace

TXScriptUnitRegistration SetScriptUnitRegistration(TXScriptUnit AUnit, TXScriptUnitRegistration ARoutine) {
  TXScriptUnitRegistration& slot = UnitRoutines()[size_t(AUnit)];
  TXScriptUnitRegistration old = slot;
  slot = ARoutine;
  return old;
}

TXScriptUnitRegistration GetScriptUnitRegistration(TXScriptUnit AUnit) {
  return UnitRoutines()[size_t(AUnit)];
}

void RegisterThreadLockNatives(TXDMScript& AManager) {
  AManager.Register<&LockThreadAcquire>("procedure LockThreadAcquire");
  AManager.Register<&LockThreadRelease>("procedure LockThreadRelease");
}

void RegisterFunctionAddressNatives(TXDMScript& AManager) {
  AManager.Register<&GetAddrFunction>("function GetAddrFunction(const func: String): Integer");
  AManager.Register<&GetPtrFunction>("function GetPtrFunction(const func: String): Pointer");
}

void TXScriptThreadLock::Acquire() {
  std::unique_lock<std::mutex> g(FLock);
  const std::thread::id me = std::this_thread::get_id();
  if (FDepth > 0 && FHolder == me) {
    ++FDepth;
    return;
  }
  FFree.wait(g, [&] { return FDepth == 0; });
  FHolder = me;
  FDepth = 1;
}

void TXScriptThreadLock::Release() {
  std::lock_guard<std::mutex> g(FLock);
  if (FDepth == 0 || FHolder != std::this_thread::get_id()) return;
  if (--FDepth == 0) {
    FHolder = std::thread::id();
    FFree.notify_one();
  }
}

// ---- The manager ----

TXDMScript::TXDMScript(std::string_view AName, TDSBaseObject* AParent) : TDSManager(AName, AParent) {
  FParserRoot = std::make_unique<TKVRParserStruct>();
  FParserCurrent = FParserRoot.get();
  FLists = std::make_unique<TXDMScriptLists>();
  FObjectContextMachine = std::make_unique<TXStateMachine>();
  Register<&ConsoleWrite>("procedure ConsoleWrite(val: String)");
  Register<&ConsoleWriteln>("procedure ConsoleWriteln(val: String)");
  Register<&ConsoleRead>("function ConsoleRead: String");
  Register<&ConsoleReadln>("function ConsoleReadln: String");
  Register<&ConsoleClear>("procedure ConsoleClear");
  Register<&ConsoleWriteToFile>("procedure ConsoleWriteToFile(filename: String)");
  for (TXScriptUnitRegistration routine : UnitRoutines())
    if (routine) routine(*this);
}

TXDMScript::~TXDMScript() {
  // The project may be gone already (it is freed before the manager at program end): nothing
  // below reaches it.
  FProject = nullptr;
  FParserCurrent = nullptr;
  FQueryMachine.reset();
  FSerialTypes.reset();
  FSerialProcs.clear();
  UncompileFramework(true);
  ClearFramework();
  RemoveGlobals();
  FBindings.clear();
  // Frameworks (and their storage) still used by script threads are left to the process rather
  // than freed under them.
  FreeRetiredPrograms();
  FParserRoot.reset();
  FLists.reset();
  FObjectContextMachine.reset();
  FreeFrameworkStateMachine();
  FThreadLock.reset();
  std::lock_guard<std::mutex> g(GManagerLock);
  if (GManager == this) GManager = nullptr;
}

TDSFunction* TXDMScript::CreateFunction(std::string_view ADeclaration, const TDSNativeEntry& AEntry) {
  TDSFunction* f = TDSUnit::CreateFunction(ADeclaration, AEntry);
  if (!f) CpuLog("ERROR: TXDMScript.CreateFunction(" + std::string(ADeclaration) + ")");
  return f;
}

TGuestAddr TXDMScript::ReusedGate(TKVRNativeThunk AThunk, std::string_view ADeclaration,
                                  const std::function<TGuestAddr()>& ARegister) {
  static std::mutex lock;
  static std::map<std::pair<TKVRNativeThunk, std::string>, TGuestAddr, std::less<>> gates;
  std::lock_guard<std::mutex> g(lock);
  auto key = std::make_pair(AThunk, std::string(ADeclaration));
  auto it = gates.find(key);
  if (it != gates.end()) return it->second;
  const TGuestAddr gate = ARegister();
  if (gate) gates.emplace(std::move(key), gate);
  return gate;
}

TXGroup* TXDMScript::FindGroupByNames(std::string_view APlayerName, std::string_view AGroupName) const {
  TXPlayers* players = GetPlayers();
  if (!players) return nullptr;
  TXPlayer* p = players->FindPlayer(APlayerName);
  return p ? p->Groups.FindGroup(AGroupName) : nullptr;
}

TXEnvironment* TXDMScript::GetEnvironment() const {
  TXRenderTree* tree = FProject ? FProject->GetRenderTree() : nullptr;
  return tree ? tree->Environment.get() : nullptr;
}

TXQueryMachine* TXDMScript::GetQueryMachine() {
  if (!FQueryMachine && FProject) {
    FQueryMachine = std::make_unique<TXQueryMachine>(FProject);
    FQueryMachine->LocaleTableList = &FProject->Resource.LocaleTableList;
  }
  return FQueryMachine.get();
}

void TXDMScript::FreeQueryMachine() { FQueryMachine.reset(); }

TXStateMachine* TXDMScript::GetFrameworkStateMachine() {
  if (!FFrameworkStateMachine) {
    FFrameworkStateMachine = std::make_unique<TXStateMachine>();
    FFrameworkState = FFrameworkStateMachine->AddState();
  }
  return FFrameworkStateMachine.get();
}

TXBaseState* TXDMScript::GetFrameworkState() {
  if (FFrameworkState) return FFrameworkState;
  if (!FFrameworkStateMachine) {
    GetFrameworkStateMachine();
  } else {
    FFrameworkState = FFrameworkStateMachine->GetState(0);
    if (!FFrameworkState) FFrameworkState = FFrameworkStateMachine->AddState();
  }
  return FFrameworkState;
}

void TXDMScript::FreeFrameworkStateMachine() {
  FFrameworkState = nullptr;
  FFrameworkStateMachine.reset();
}

TDSTypeClass* TXDMScript::GetSerialTypes() {
  if (!FSerialTypes) FSerialTypes = std::make_unique<TDSTypeClass>("", 3, this, 0);
  return FSerialTypes.get();
}

void TXDMScript::FreeSerialTypes() { FSerialTypes.reset(); }

TXScriptObject* TXDMScript::GetMyGameObject() const {
  return FCurrentStateMachine ? FCurrentStateMachine->Owner : nullptr;
}
bool TXDMScript::IsMyGameObject() const { return dynamic_cast<TXGameObject*>(GetMyGameObject()) != nullptr; }
bool TXDMScript::IsMyGroup() const { return dynamic_cast<TXGroup*>(GetMyGameObject()) != nullptr; }
bool TXDMScript::IsMyPlayer() const { return dynamic_cast<TXPlayer*>(GetMyGameObject()) != nullptr; }

#define KVR_CAST(NAME, TYPE) \
  TYPE* TXDMScript::NAME(int32_t AHandle) const { return TXScriptHandleTable::Instance().Resolve<TYPE>(AHandle); }
KVR_CAST(ResultsByHandle, TXResults)
KVR_CAST(QueriesByHandle, TXQueries)
KVR_CAST(ResultByHandle, TXResult)
KVR_CAST(QueryByHandle, TXQuery)
KVR_CAST(StateMachineByHandle, TXStateMachine)
KVR_CAST(StateByHandle, TXBaseState)
KVR_CAST(GameObjectByHandle, TXGameObject)
KVR_CAST(PlayerByHandle, TXPlayer)
KVR_CAST(AIRegionByHandle, TXAIRegion)
KVR_CAST(DecalByHandle, TXDecal)
KVR_CAST(TrackNodeByHandle, TXTrackNode)
KVR_CAST(LODActorByHandle, TXLODActor)
KVR_CAST(ParserStructByHandle, TKVRParserStruct)
KVR_CAST(LibMaterialByHandle, TXScriptLibMaterial)
#undef KVR_CAST

int32_t TXDMScript::HandleOfParserStruct(TKVRParserStruct* ANode) {
  return TXScriptHandleTable::Instance().HandleOfForeign(ANode, "TKVRParserStruct");
}

int32_t TXDMScript::GroupHandle(int32_t APlayerIndex, int32_t AGroupIndex) {
  return int32_t(((0x8000u | uint32_t(AGroupIndex)) << 16) | (0x8000u | (uint32_t(APlayerIndex) & 0x7FFF)));
}

TXGroup* TXDMScript::GroupByHandle(int32_t AHandle) const {
  const uint32_t v = uint32_t(AHandle);
  if (!(v & 0x8000u) || AHandle >= 0) return nullptr;
  TXPlayers* players = GetPlayers();
  if (!players) return nullptr;
  TXPlayer* p = players->GetPlayer(int32_t(v & 0x7FFF));
  if (!p) return nullptr;
  const int32_t g = int32_t((v >> 16) & 0x7FFF);
  return g < p->Groups.Count() ? p->Groups.GetGroup(g) : nullptr;
}

TKVRBaseGuiControl* TXDMScript::GuiControlByHandle(int32_t AHandle) const {
  if (AHandle == 0) return nullptr;
  if (AHandle >= -4 && AHandle <= -1) {
    if (!FProject) return nullptr;
    TKVRBaseGuiControl* root = FProject->GetGuiBaseControl();
    if (!root || AHandle == -4) return root;
    // -2 names the layer made first, -3 the second, -1 the third.
    static constexpr int32_t Layer[3] = {1, 0, 2};  // index by AHandle + 3
    return root->GetChild(Layer[AHandle + 3]);
  }
  return TXScriptHandleTable::Instance().Resolve<TKVRBaseGuiControl>(AHandle);
}

TKVRBaseGuiControl* TXDMScript::GuiElementByHandle(int32_t AHandle) const {
  if (AHandle != 0 && (AHandle < -4 || AHandle > -1) && !TXScriptHandleTable::Instance().IsLive(AHandle))
    return nullptr;
  return GuiControlByHandle(AHandle);
}

const char* TXDMScript::ObjectByHandle(int32_t AHandle) const {
  return TXScriptHandleTable::Instance().ClassNameOf(AHandle);
}

TXScriptThreadLock* TXDMScript::GetThreadLock() {
  if (!FThreadLock) FThreadLock = std::make_unique<TXScriptThreadLock>();
  return FThreadLock.get();
}

// ---- Running scripts ----

void TXDMScript::EvaluateCode(std::string_view ACode) {
  std::unique_ptr<TDSProgram> program(CompileCode(ACode));
  if (program) RunProgram(*program);
}

bool TXDMScript::EvaluateFile(const std::string& AFileName) {
  const std::string text = LoadScriptTextFile(AFileName);
  if (text.empty()) return false;
  EvaluateCode(text);
  return true;
}

void TXDMScript::RunInObjectContext(const TDSProgram* AProgram, TXScriptObject* AObject) {
  if (!AProgram) return;
  struct TRestore {
    TXDMScript* M;
    TXStateMachine* Previous;
    ~TRestore() { M->FCurrentStateMachine = Previous; }
  } restore{this, FCurrentStateMachine};
  FObjectContextMachine->Owner = AObject;
  FCurrentStateMachine = FObjectContextMachine.get();
  RunProgram(*AProgram);
}

namespace {
std::atomic<int32_t> GRunningThreads{0};

// Runs a program on a script thread of its own and frees it when the code returns or faults.
// Nothing waits for it; it keeps its program alive itself.
void StartScriptThread(std::unique_ptr<TDSProgram> AProgram) {
  ++GRunningThreads;
  std::thread([program = std::move(AProgram)]() mutable {
    if (program->Address > 0 && program->Address <= 0xFFFFFFFF) {
      TKVRScriptThread thread(uint32_t(program->Address));
      thread.Start();
      thread.Join();
      if (thread.Failed()) CpuLog("Script thread ended: " + thread.ErrorMessage());
    }
    program.reset();
    --GRunningThreads;
  }).detach();
}
}  // namespace

int32_t RunningScriptThreads() { return GRunningThreads.load(); }

bool TXDMScript::EvaluateCodeThread(std::string_view ACode) {
  GetThreadLock();
  std::unique_ptr<TDSProgram> program(CompileCode(ACode));
  if (!program) return false;
  StartScriptThread(std::move(program));
  return true;
}

bool TXDMScript::EvaluateFileThread(const std::string& AFileName) {
  const std::string text = LoadScriptTextFile(AFileName);
  return !text.empty() && EvaluateCodeThread(text);
}

TDSFunction* TXDMScript::FindFunction(std::string_view AName) {
  if (TDSFunction* f = FindLocalFunction(AName)) return f;
  // Protected framework functions stay out of the scope but are still found by name.
  return FFrameworkProgram ? FFrameworkProgram->FindLocalFunction(AName) : nullptr;
}

namespace {
uint32_t CallScript(const TDSFunction* AFunction, const std::vector<uint32_t>& AArgs, bool AZeroWord) {
  if (!AFunction || AFunction->Address <= 0 || AFunction->Address > 0xFFFFFFFF) return 0;
  if (IsHiddenResultType(AFunction->ResultType)) return 0;
  return TKVRCpu::ForThisThread().Call(uint32_t(AFunction->Address), AArgs.data(), uint32_t(AArgs.size()),
                                       AZeroWord);
}
}  // namespace

uint32_t CallScriptHandler(const TDSFunction* AFunction, const std::vector<uint32_t>& AArgs) {
  return CallScript(AFunction, AArgs, true);
}

uint32_t CallScriptProc(const TDSFunction* AFunction, const std::vector<uint32_t>& AArgs) {
  return CallScript(AFunction, AArgs, false);
}

TXDMScript* GetDMScript() {
  std::lock_guard<std::mutex> g(GManagerLock);
  if (!GManager) {
    // The constructor's natives do not call back here, so holding the lock is safe.
    GManager = new TXDMScript("DMScript", nullptr);
  }
  return GManager;
}

void FreeDMScript() {
  TXDMScript* m;
  {
    std::lock_guard<std::mutex> g(GManagerLock);
    m = GManager;
    GManager = nullptr;
  }
  delete m;
}

TXDMScriptLists& ScriptManagerLists() { return GetDMScript()->Lists(); }

std::string ConsoleTranscript() {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  return GTranscript;
}

void ClearConsoleTranscript() {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  GTranscript.clear();
}

}  // namespace kvr
