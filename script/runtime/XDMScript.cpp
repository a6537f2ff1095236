#include "script/runtime/XDMScript.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/text/KVRUtils.h"
#include "render/game/XCameraTrack.h"
#include "render/scene/KVRObjects.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRScriptThread.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptTextFile.h"
#include "script/runtime/XQueryMachine.h"

namespace kvr {

namespace {

std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)>& UnitRoutines() {
  static std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)> routines = [] {
    std::array<TXScriptUnitRegistration, size_t(TXScriptUnit::Count)> r{};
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

// The transcript keeps the last ConsoleTranscriptLimit bytes. It may hold up to twice that before
// the oldest text is cut away, so appending stays cheap; readers see only the last part.
void AppendTranscript(std::string_view AText) {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  if (AText.size() >= ConsoleTranscriptLimit) {
    GTranscript.assign(AText.substr(AText.size() - ConsoleTranscriptLimit));
    return;
  }
  GTranscript.append(AText);
  if (GTranscript.size() > 2 * ConsoleTranscriptLimit)
    GTranscript.erase(0, GTranscript.size() - ConsoleTranscriptLimit);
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

// ---- Game time ----
// Sprites run at the process-wide clock's speed ratio, camera tracks at the ratio of the clock
// their list holds (a list without a clock runs at normal speed).
float CameraTrackClockRate(const TXDateTimeManager* AClock) { return AClock->CurrentIntervalFactor(); }

std::mutex GManagerLock;
TXDMScript* GManager = nullptr;

// Every manager alive, for ForgetStateMachine. Never freed: machines may go after static
// destruction began.
std::mutex& GManagersLock = *new std::mutex;
std::vector<TXDMScript*>& Managers() {
  static std::vector<TXDMScript*>& managers = *new std::vector<TXDMScript*>;
  return managers;
}

// Set while StopScriptThreads waits: threads blocked in the scripts' lock give up waiting.
std::atomic<int32_t> GStopping{0};
bool ScriptThreadsStopping() { return GStopping.load() != 0; }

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
  // A stop of the script threads ends the wait (the thread then stops at its next jump or return).
  while (FDepth != 0) {
    if (ScriptThreadsStopping()) return;
    FFree.wait_for(g, std::chrono::milliseconds(20));
  }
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
  // The hooks read the clocks at each call, so they stay valid after the manager is gone.
  SetKVRGameTimeRateHook(&TXDateTimeManager::GlobalIntervalFactor);
  SetXCameraTrackTimeRateHook(&CameraTrackClockRate);
  {
    std::lock_guard<std::mutex> g(GManagersLock);
    Managers().push_back(this);
  }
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
  // Script threads run the manager's code and call its natives: they end before anything goes.
  StopScriptThreads(this);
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
  {
    std::lock_guard<std::mutex> g(GManagersLock);
    std::erase(Managers(), this);
  }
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

TXScriptGroup* TXDMScript::FindGroupByNames(std::string_view APlayerName, std::string_view AGroupName) const {
  TXScriptPlayers* players = GetPlayers();
  if (!players) return nullptr;
  TXScriptPlayer* p = players->FindPlayer(APlayerName);
  return p ? p->PlayerGroups().FindGroup(AGroupName) : nullptr;
}

TXEnvironment* TXDMScript::GetEnvironment() const {
  TXScriptRenderTree* tree = FProject ? FProject->GetRenderTree() : nullptr;
  return tree ? tree->GetEnvironment() : nullptr;
}

TXQueryMachine* TXDMScript::GetQueryMachine() {
  if (!FQueryMachine)
    FQueryMachine.reset(new TXQueryMachine(FProject, FProject ? FProject->GetResource().GetLocaleTableList() : nullptr));
  return FQueryMachine.get();
}

void TXDMScript::FreeQueryMachine() { FQueryMachine.reset(); }

void TXDMScript::TQueryMachineRelease::operator()(TXQueryMachine* AMachine) const { TXQueryMachine::Release(AMachine); }

TXScriptStateMachine* TXDMScript::GetFrameworkStateMachine() {
  if (!FFrameworkStateMachine) {
    FFrameworkStateMachine = std::make_unique<TXStateMachine>();
    FFrameworkState = FFrameworkStateMachine->NewState();
  }
  return FFrameworkStateMachine.get();
}

TXScriptState* TXDMScript::GetFrameworkState() {
  GetFrameworkStateMachine();
  return FFrameworkState;
}

void TXDMScript::FreeFrameworkStateMachine() {
  FFrameworkStateMachine.reset();
  FFrameworkState = nullptr;
}

TXScriptStateMachine* TXDMScript::ObjectContextMachine() const { return FObjectContextMachine.get(); }

TDSTypeClass* TXDMScript::GetSerialTypes() {
  if (!FSerialTypes) FSerialTypes = std::make_unique<TDSTypeClass>("", 3, this, 0);
  return FSerialTypes.get();
}

void TXDMScript::FreeSerialTypes() { FSerialTypes.reset(); }

TXScriptObject* TXDMScript::GetMyGameObject() const {
  return FCurrentStateMachine ? FCurrentStateMachine->Owner() : nullptr;
}
bool TXDMScript::IsMyGameObject() const { return dynamic_cast<TXScriptGameObject*>(GetMyGameObject()) != nullptr; }
bool TXDMScript::IsMyGroup() const { return dynamic_cast<TXScriptGroup*>(GetMyGameObject()) != nullptr; }
bool TXDMScript::IsMyPlayer() const { return dynamic_cast<TXScriptPlayer*>(GetMyGameObject()) != nullptr; }

#define KVR_CAST(NAME, TYPE) \
  TYPE* TXDMScript::NAME(int32_t AHandle) const { return TXScriptHandleTable::Instance().Resolve<TYPE>(AHandle); }
KVR_CAST(ResultsByHandle, TXResults)
KVR_CAST(QueriesByHandle, TXQueries)
KVR_CAST(ResultByHandle, TXResult)
KVR_CAST(QueryByHandle, TXQuery)
KVR_CAST(StateMachineByHandle, TXScriptStateMachine)
KVR_CAST(StateByHandle, TXScriptState)
KVR_CAST(GameObjectByHandle, TXScriptGameObject)
KVR_CAST(PlayerByHandle, TXScriptPlayer)
KVR_CAST(AIRegionByHandle, TXScriptAIRegion)
KVR_CAST(DecalByHandle, TXScriptDecal)
KVR_CAST(TrackNodeByHandle, TXScriptTrackNode)
KVR_CAST(LODActorByHandle, TXScriptLODActor)
KVR_CAST(ParserStructByHandle, TKVRParserStruct)
#undef KVR_CAST

int32_t TXDMScript::HandleOfParserStruct(TKVRParserStruct* ANode) {
  return TXScriptHandleTable::Instance().HandleOfForeign(ANode, "TKVRParserStruct");
}

TKVRLibMaterial* TXDMScript::LibMaterialByHandle(int32_t AHandle) const { return LibMaterialOfHandle(AHandle); }

int32_t TXDMScript::GroupHandle(int32_t APlayerIndex, int32_t AGroupIndex) {
  return int32_t(((0x8000u | uint32_t(AGroupIndex)) << 16) | (0x8000u | (uint32_t(APlayerIndex) & 0x7FFF)));
}

TXScriptGroup* TXDMScript::GroupByHandle(int32_t AHandle) const {
  TXScriptPlayers* players = GetPlayers();
  return players ? GroupOfHandle(*players, AHandle) : nullptr;
}

TKVRBaseGuiControl* TXDMScript::GuiControlByHandle(int32_t AHandle) const {
  if (AHandle == 0) return nullptr;
  if (AHandle >= -4 && AHandle <= -1) {
    TXScriptGuiRoot* root = FProject ? FProject->GetGuiBaseControl() : nullptr;
    if (!root) return nullptr;
    if (AHandle == -4) return root->RootControl();
    // -2 names the layer made first, -3 the second, -1 the third.
    static constexpr int32_t Layer[3] = {1, 0, 2};  // index by AHandle + 3
    return root->Layer(Layer[AHandle + 3]);
  }
  return GuiControlOfHandle(AHandle);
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


TXDMScript::TXCurrentStateMachineScope::TXCurrentStateMachineScope(TXDMScript& AManager,
                                                                    TXScriptStateMachine* AMachine)
    : FManager(AManager) {
  AManager.FOuterStateMachines.push_back(AManager.FCurrentStateMachine);
  AManager.FCurrentStateMachine = AMachine;
}

TXDMScript::TXCurrentStateMachineScope::~TXCurrentStateMachineScope() {
  FManager.FCurrentStateMachine = FManager.FOuterStateMachines.back();
  FManager.FOuterStateMachines.pop_back();
}

void TXDMScript::ForgetStateMachine(const TXScriptStateMachine* AMachine) {
  std::lock_guard<std::mutex> g(GManagersLock);
  for (TXDMScript* m : Managers()) {
    if (m->FCurrentStateMachine == AMachine) m->FCurrentStateMachine = nullptr;
    std::replace(m->FOuterStateMachines.begin(), m->FOuterStateMachines.end(),
                 const_cast<TXScriptStateMachine*>(AMachine), static_cast<TXScriptStateMachine*>(nullptr));
  }
}

void TXDMScript::RunWithStateMachine(const TDSProgram* AProgram, TXScriptStateMachine* AMachine) {
  if (!AProgram) return;
  const TXCurrentStateMachineScope current(*this, AMachine);
  RunProgram(*AProgram);
}

void TXDMScript::RunInObjectContext(const TDSProgram* AProgram, TXScriptObject* AObject) {
  if (!AProgram) return;
  // Property code may run property code of another object: each run restores the owner before it.
  TXStateMachine& context = *FObjectContextMachine;
  struct TOwner {
    TXStateMachine& Machine;
    TXScriptObject* Previous;
    ~TOwner() { Machine.SetOwner(Previous); }
  } owner{context, context.Owner()};
  context.SetOwner(AObject);
  RunWithStateMachine(AProgram, &context);
}

namespace {
// The script threads of the process. Each runs its program on a CPU of its own and frees the
// program when the code returns, faults or is stopped; the list keeps every thread until it has
// been joined, so that shutdown can stop and join them before anything they use goes.
class TScriptThreads {
public:
  void Start(const TXDMScript* AOwner, std::unique_ptr<TDSProgram> AProgram) {
    std::lock_guard<std::mutex> g(FLock);
    JoinEnded();
    if (!FExitHook) {
      // Registered after everything a script thread uses was made, so it runs before that is freed.
      std::atexit([] { StopScriptThreads(nullptr); });
      FExitHook = true;
    }
    auto item = std::make_unique<TItem>();
    TItem* it = item.get();
    it->Owner = AOwner;
    if (AProgram->Address > 0 && AProgram->Address <= 0xFFFFFFFF)
      it->Thread = std::make_unique<TKVRScriptThread>(uint32_t(AProgram->Address));
    ++FRunning;
    it->Host = std::thread([this, it, program = std::move(AProgram)]() mutable {
      if (it->Thread) {
        it->Thread->Start();
        it->Thread->Join();  // a failure was logged by the thread itself
      }
      program.reset();
      std::lock_guard<std::mutex> g(FLock);
      it->Ended = true;
      --FRunning;
      FEnded.notify_all();
    });
    FItems.push_back(std::move(item));
  }

  int32_t Running() {
    std::lock_guard<std::mutex> g(FLock);
    return FRunning;
  }

  bool Stop(const TXDMScript* AOwner, int32_t AWaitMilliseconds) {
    struct TStopping {
      TStopping() { ++GStopping; }
      ~TStopping() { --GStopping; }
    } stopping;
    std::unique_lock<std::mutex> g(FLock);
    auto mine = [&](const TItem& AItem) { return !AItem.Ended && (!AOwner || AItem.Owner == AOwner); };
    for (const auto& item : FItems)
      if (mine(*item) && item->Thread) item->Thread->RequestStop();
    auto left = [&] { return std::count_if(FItems.begin(), FItems.end(), [&](const auto& i) { return mine(*i); }); };
    const bool ended = FEnded.wait_for(g, std::chrono::milliseconds(AWaitMilliseconds), [&] { return left() == 0; });
    JoinEnded();
    if (!ended) CpuLog("ERROR: " + std::to_string(left()) + " script thread(s) did not stop in time");
    return ended;
  }

private:
  struct TItem {
    const TXDMScript* Owner = nullptr;
    std::unique_ptr<TKVRScriptThread> Thread;
    std::thread Host;
    bool Ended = false;
  };
  // Joins and frees the threads that ended (their host threads only return from here on).
  void JoinEnded() {
    for (auto i = FItems.begin(); i != FItems.end();) {
      if ((*i)->Ended) {
        (*i)->Host.join();
        i = FItems.erase(i);
      } else {
        ++i;
      }
    }
  }

  std::mutex FLock;
  std::condition_variable FEnded;
  std::vector<std::unique_ptr<TItem>> FItems;
  int32_t FRunning = 0;
  bool FExitHook = false;
};

// Never freed: threads still running after a timed-out stop keep using it.
TScriptThreads& ScriptThreads() {
  static TScriptThreads* threads = new TScriptThreads;
  return *threads;
}
}  // namespace

int32_t RunningScriptThreads() { return ScriptThreads().Running(); }

bool StopScriptThreads(const TXDMScript* AOwner, int32_t AWaitMilliseconds) {
  return ScriptThreads().Stop(AOwner, AWaitMilliseconds);
}

bool TXDMScript::EvaluateCodeThread(std::string_view ACode) {
  GetThreadLock();
  std::unique_ptr<TDSProgram> program(CompileCode(ACode));
  if (!program) return false;
  ScriptThreads().Start(this, std::move(program));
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

TXDMScript* ExistingDMScript() {
  std::lock_guard<std::mutex> g(GManagerLock);
  return GManager;
}

void FreeDMScript() {
  TXDMScript* m;
  // Stopped while the manager can still be found, so that no thread makes a new one meanwhile.
  {
    std::lock_guard<std::mutex> g(GManagerLock);
    m = GManager;
  }
  if (m) StopScriptThreads(m);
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
  if (GTranscript.size() > ConsoleTranscriptLimit) return GTranscript.substr(GTranscript.size() - ConsoleTranscriptLimit);
  return GTranscript;
}

void ClearConsoleTranscript() {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  GTranscript.clear();
}

}  // namespace kvr
