// The script manager of the process: the outermost scope of every script (natives, built-in
// constants and script variables live in it), the owner of the objects natives work on, and the
// checked casts through which natives turn script handles back into engine objects.
//
// Natives are registered at construction: first the six console natives, then the registration
// routine of every script API unit, in a fixed order. The units live in the script API library
// above this one, which installs their routines with SetScriptUnitRegistration during start-up
// (script/api/XDScriptApi.h); a unit without a routine registers nothing. The state-machine
// unit's slot starts with the thread lock natives and the function address natives (its routine,
// when installed, registers them itself).
#pragma once

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text/KVRParser.h"
#include "script/compiler/dsManager.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/runtime/XDMScriptLists.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TXDMScript;
class TStream;
class TKVRParserEx;
class TDSTypeClass;
class TKVRLibMaterial;
class TXStateMachine;
class TXDWSState;
class TXQueryMachine;
class TXQueries;
class TXQuery;
class TXResults;
class TXResult;

// The script API units in their registration order.
enum class TXScriptUnit : int {
  Camera, Enviroment, GameObject, Group, GUI, Lan, Map, Misc, Player, Project, Sound, StateMachine,
  Trigger, User, Behaviour, QueryMachine, Parser, Editor, Debug, Storefront,
  Count
};
using TXScriptUnitRegistration = void (*)(TXDMScript& AManager);
// Installs (or, with nil, removes) the registration routine of a unit; returns the previous one.
TXScriptUnitRegistration SetScriptUnitRegistration(TXScriptUnit AUnit, TXScriptUnitRegistration ARoutine);
TXScriptUnitRegistration GetScriptUnitRegistration(TXScriptUnit AUnit);

// The scripts' own lock: recursive for its holder; a release by a thread that does not hold it
// does nothing, so a script cannot unbalance it.
class TXScriptThreadLock {
public:
  void Acquire();
  void Release();

private:
  std::mutex FLock;
  std::condition_variable FFree;
  std::thread::id FHolder;
  int FDepth = 0;
};

// The thread lock natives ("procedure LockThreadAcquire", "procedure LockThreadRelease").
void RegisterThreadLockNatives(TXDMScript& AManager);
// "function GetAddrFunction(const func: String): Integer" and "function GetPtrFunction(const func:
// String): Pointer": the code address of the function FindFunction finds, 0 for an empty name or
// a name of no function.
void RegisterFunctionAddressNatives(TXDMScript& AManager);

// A record value loaded from a map whose post procedure runs once the whole map has been read.
struct TXSerialPostInfo {
  TGuestAddr Address = 0;
  std::string Name;
  TDSTypeBase* SourceType = nullptr;  // nil when the value was read under its own type
};

// The serial procedure set of one script type: the names read from the framework description and
// the functions they resolve to after a compile, with the post entries of the map being read.
struct TXSerialProcInfo {
  enum { Ser, Uns, Siz, Post, Seek, Count };
  std::string TypeName;
  std::string ProcNames[Count];
  bool Over = false;
  TDSTypeBase* Type = nullptr;
  TDSFunction* Procs[Count] = {};
  std::vector<TXSerialPostInfo> Posts;
};

class TXDMScript : public TDSManager {
public:
  TXDMScript(std::string_view AName, TDSBaseObject* AParent);
  ~TXDMScript() override;

  // Registers one native; a declaration that does not parse (or does not match the routine) is
  // logged as "TXDMScript.CreateFunction(<declaration>)" and gives nil.
  TDSFunction* CreateFunction(std::string_view ADeclaration, const TDSNativeEntry& AEntry) override;
  using TDSUnit::CreateFunction;
  // Registers the C++ routine F under a declaration text.
  template <auto F> TDSFunction* Register(std::string_view ADeclaration);
  static TGuestAddr ReusedGate(TKVRNativeThunk AThunk, std::string_view ADeclaration,
                               const std::function<TGuestAddr()>& ARegister);

  // ---- Running scripts ----
  // Compile (TDSManager's) compiles in the manager's scope; the caller owns the program (also
  // one with errors, which is not linked and runs as nothing). CompileCode uses the flags of
  // evaluated code (no statement hooks).
  TDSProgram* CompileCode(std::string_view ACode) { return TDSManager::Compile(ACode, 0x80); }
  // Compiles, runs once and frees the program; a script fault reaches the caller after the
  // program is freed.
  void EvaluateCode(std::string_view ACode);
  // True when the file held text (whether or not it compiled).
  bool EvaluateFile(const std::string& AFileName);
  // Runs a program with AMachine as the current state machine (state code); the previous current
  // state machine is restored afterwards, also when the program faults. Nothing for nil.
  void RunWithStateMachine(const TDSProgram* AProgram, TXScriptStateMachine* AMachine);
  // Runs a program with AObject as the owner of the running code, restoring as above.
  void RunInObjectContext(const TDSProgram* AProgram, TXScriptObject* AObject);
  // Starts a script thread on the compiled code (the thread owns and frees the program); true
  // when a thread was started. The manager stops and joins its threads when it is freed and at
  // process exit (StopScriptThreads).
  bool EvaluateCodeThread(std::string_view ACode);
  bool EvaluateFileThread(const std::string& AFileName);
  // The function of that name in the manager's scope, else in the framework program (protected
  // functions); nil when none.
  TDSFunction* FindFunction(std::string_view AName);

  // ---- Globals file and framework ----
  void LoadGlobal(const std::string& AFileName, bool AClean);
  void LoadFramework(const TKVRParserStruct* ADescription, bool AClean);
  void CompileFramework(bool AClean, bool ARun, bool ARangeChecking, bool ADebug);
  void UncompileFramework(bool AClean);
  void ClearFramework();
  void UnloadFramework(bool AClean) { UncompileFramework(AClean); ClearFramework(); }
  void RemoveGlobals();
  void SetFrameworkCode(std::string_view AText);
  // Writes the framework code back: the text before the first include marker into the
  // description's "code" list, each included part to its file (listed in "files"); an empty
  // name means the globals file last loaded.
  void SaveFramework(const std::string& AFileName);
  // The type of a type text ("integer[3][2]", "T[1..MAX]"), creating array types as needed; in
  // the manager when AScope is nil (the arrays then count as globals of the globals file).
  // A failure is logged under AFailurePrefix; with ALocalOnly the element and array types are
  // looked up in AScope alone, not in the scopes around it.
  TDSTypeBase* GetOrCreateTypeBase(std::string_view ATypeText, TDSTypeBase* AScope,
                                   std::string_view AFailurePrefix = "GetOrCreateTypeBase", bool ALocalOnly = false);
  TDSTypeBase* FindTypeBase(std::string_view AName, TDSTypeBase* AScope);
  bool IsProtectedName(std::string_view AName) const;
  bool IsPrivateName(std::string_view AName) const;
  static uint32_t FrameworkCompileFlags(bool ADebug, bool ARangeChecking);
  const std::string& FrameworkCode() const { return FFrameworkCode; }
  const std::vector<std::string>& FrameworkFiles() const { return FFrameworkFiles; }
  const std::vector<std::string>& SerializedNames() const { return FSerializedNames; }
  TDSProgram* FrameworkProgram() const { return FFrameworkProgram; }
  const std::string& GlobalFileName() const { return FGlobalFileName; }
  // Drops protected, private and serialized names and serial procedure entries that name nothing.
  void CleanFrameworkInvalidObjects();
  // Resolves the serial procedures and the six map-save hooks.
  void PrepareSerialProcList();
  enum { hkSerialBefore, hkSerialAfter, hkSerialFinal, hkUnserialBefore, hkUnserialAfter, hkUnserialFinal, hkCount };
  const std::vector<TXSerialProcInfo>& SerialProcList() const { return FSerialProcs; }
  TDSFunction* Hook(int AIndex) const { return FHooks[AIndex]; }
  // Holders of script function references enter them here for the life of the reference.
  void AddFunctionBinding(TXScriptFunctionBinding* ABinding);
  void RemoveFunctionBinding(TXScriptFunctionBinding* ABinding);
  // Frameworks replaced while script threads ran, kept until no script thread runs.
  int32_t RetiredProgramCount() const { return int32_t(FRetiredPrograms.size()); }

  // ---- Project ----
  void SetProject(TXScriptProject* AProject) { FProject = AProject; }
  TXScriptProject* Project() const { return FProject; }
  // Nil while no project is bound (the environment also when the project has no render tree or
  // the tree no environment).
  TXScriptPlayers* GetPlayers() const { return FProject ? &FProject->GetPlayers() : nullptr; }
  TXTriggerManager* GetTriggerManager() const { return FProject ? FProject->GetTriggerManager() : nullptr; }
  TXScriptAIRegions* GetAIRegionManager() const { return FProject ? &FProject->GetAIRegionManager() : nullptr; }
  TXCameraTrackList* GetCameraTrackList() const { return FProject ? FProject->GetCameraTrackList() : nullptr; }
  TXEnvironment* GetEnvironment() const;
  TXScriptStateMachineLibrary* GetStateMachineLibrary() const {
    return FProject ? &FProject->GetStateMachineLibrary() : nullptr;
  }
  // The process-wide game calendar clock, with or without a project.
  TXDateTimeManager* GetDateTimeManager() const { return DateTimeManager(); }
  TXScriptGroup* FindGroupByNames(std::string_view APlayerName, std::string_view AGroupName) const;
  // The query machine, made on first use for the bound project with the resource set's locale
  // tables (without a project: with none, and on no cadencer).
  TXQueryMachine* GetQueryMachine();
  // The machine made so far; nil before the first GetQueryMachine.
  TXQueryMachine* QueryMachine() const { return FQueryMachine.get(); }
  // Frees the machine; the next GetQueryMachine makes a new, empty one. A machine whose own state
  // code frees it lives on, running nothing, until its outermost run returns.
  void FreeQueryMachine();

  // ---- Shared lists, the file list and the file-stream natives' stream ----
  TXDMScriptLists& Lists() const { return *FLists; }
  int32_t RefreshFileList(const std::string& APath) { return FLists->RefreshFileList(APath); }
  bool PlayScenarioImmediately() const { return FPlayScenarioImmediately; }
  void SetPlayScenarioImmediately(bool AValue) { FPlayScenarioImmediately = AValue; }

  // ---- The script editor's framework state ----
  // A one-state machine without owner, made on first use.
  TXScriptStateMachine* GetFrameworkStateMachine();
  // The machine's state, making the machine when there is none.
  TXScriptState* GetFrameworkState();
  void FreeFrameworkStateMachine();

  // ---- Serial types and the counts of the last script-globals section ----
  // An unnamed class scope owned by the manager, made on first use.
  TDSTypeClass* GetSerialTypes();
  TDSTypeClass* SerialTypes() const { return FSerialTypes.get(); }
  void FreeSerialTypes();
  int32_t SerialTypesCount = 0, SerialArgsCount = 0, SerializedCount = 0;
  // Empties the scope: its constants, types, functions and members.
  void ClearSerialTypes();
  TDSTypeBase* GetSerialType(int32_t AIndex) const;  // nil out of range
  int32_t SerialTypeCount() const;
  TDSTypeBase* FindSerialType(std::string_view AName) const;
  // Records and arrays only (-1 for others): the index of the type, its member or element types
  // added first. A record already listed, or an array the same as a listed one, keeps its index.
  int32_t AddSerialType(TDSTypeBase* AType);
  void SerializedToSerialTypes(bool AClean);
  // Adds the types of the machine's enabled arguments, storing each serial index in the
  // argument's description; the number of enabled arguments.
  int32_t ArgumentsToSerialTypes(TXScriptStateMachine* AMachine);
  int32_t MachineLibraryToSerialTypes(bool AClean);
  void SaveSerialToParser(TKVRParserStruct* ANode, bool AClean);
  void SaveSerialTypeClassToStruct(TDSTypeClass* AType, TKVRParserStruct* ANode);
  void LoadSerialFromParser(TKVRParserStruct* ANode, bool AClean);
  // Lays out, from the last serial type to the first, every type not laid out yet.
  void PrepareSerialTypes();

  // ---- Script values walked by their type, in guest memory ----
  // Serial procedures join the walk only with AUseProc; AContext passes through to them.
  int32_t GetStreamSizeTypeBase(TDSTypeBase* AType, TGuestAddr AAddress, bool AUseProc, int32_t AContext,
                                const std::string& AName);
  void SaveStreamTypeBase(TStream& AStream, TDSTypeBase* AType, TGuestAddr AAddress, const std::string& AName,
                          int32_t AContext, bool AUseProc);
  // Pointer values are read past, not restored. Lengths and sizes beyond the bytes left raise
  // EReadError.
  void LoadStreamTypeBase(TStream& AStream, TDSTypeBase* AType, TGuestAddr AAddress, const std::string& AName,
                          int32_t AContext, bool AUseProc);
  void SeekStreamTypeBase(TStream& AStream, TDSTypeBase* AType, bool AUseProc, int32_t AContext,
                          const std::string& AName);
  // Reads a value stored under ASource into a variable of ADest: records by member name, arrays
  // by element position.
  void MergeStreamTypeBase(TStream& AStream, TDSTypeBase* ASource, bool AShallow, bool AUseProc, int32_t AContext,
                           const std::string& AName, TGuestAddr ADestAddress, TDSTypeBase* ADest);
  bool IsSameTypeBase(const TDSTypeBase* A, const TDSTypeBase* B, bool AShallow) const;
  void AssignDataTypeBase(TDSTypeBase* ASource, TDSTypeBase* ADest, bool AShallow, TGuestAddr ADestAddress,
                          TGuestAddr ASourceAddress);
  void ConstructTypeBase(TDSTypeBase* AType, TGuestAddr AAddress);
  void DestructTypeBase(TDSTypeBase* AType, TGuestAddr AAddress);
  // The address variable becomes 0 when the guest heap cannot give the block.
  void CreateTypeBase(TDSTypeBase* AType, TGuestAddr& AAddressVar, bool AConstruct, bool AZero);
  void DestroyTypeBase(TDSTypeBase* AType, TGuestAddr& AAddressVar, bool ADestruct);
  // Types cross into script code as handles; TypeBaseByHandle gives nil unless the handle names a
  // type that is still alive (a built-in one, or one of the manager, framework or serial types).
  static int32_t HandleOfTypeBase(TDSTypeBase* AType);
  TDSTypeBase* TypeBaseByHandle(int32_t AHandle) const;
  // For every serial procedure set: its post procedure for each post entry, in order; then the
  // entries are freed.
  void RunPostProcs();

  // ---- Global variables as text ----
  // The variable of that name in the manager's own scope; nil when none.
  TDSVariable* GlobalVariable(std::string_view AName) const;
  // One value into a structured-text node (into its child of that name with ACreateChild): the
  // integer family and pointers as decimal text (1-byte values unsigned, 2- and 4-byte values
  // signed), floats and booleans through the node's typed setters, strings as they are; arrays
  // with AExpandArrays element by element into new list items ("*"), without it as their
  // declaration text; records member by member into children named by the members. Nothing
  // without a node, a type or an address.
  void WriteValueToParser(TKVRParserStruct* ANode, const std::string& AName, bool ACreateChild, bool AExpandArrays,
                          TGuestAddr AAddress, TDSTypeBase* AType);
  // Reads one value back: a text that is not a number gives -1; child i of an array's node goes
  // into element i while there are elements; a record's children go into the members of their
  // names (case-insensitive), children without a member are passed over.
  void ReadValueFromParser(const TKVRParserStruct* ANode, TDSTypeBase* AType, TGuestAddr AAddress);
  // Every global variable in declaration order, or only the one of that name (case-insensitive),
  // private ones left out when asked.
  void GlobalVariablesSaveToParser(TKVRParserStruct* ANode, const std::string& AName, bool ACreateChild,
                                   bool AExcludePrivate, bool AExpandArrays);
  // With a name: that variable from the node's child of that name (AFindKey) or from the node
  // itself; without: every child of the node into the variable it names.
  void GlobalVariablesLoadFromParser(const TKVRParserStruct* ANode, const std::string& AName, bool AFindKey,
                                     bool AExcludePrivate);
  // A variable store's entries into the members of the record variable ARecord, or with an empty
  // ARecord into the global variables: only the last entry of AKey when given, else every entry
  // in order. A text that does not read as the value's kind keeps the current value; floats read
  // with "." as the decimal point.
  void GlobalVariablesLoadFromStack(const TXStateMachineStack* AStack, const std::string& ARecord,
                                    const std::string& AKey);
  // The same targets into the store, each scalar member or variable (only AKey's when given) set
  // or appended: decimal integers, floats in the general format with ".", strings, booleans as -1
  // and 0. Arrays and records have no text in a store and are passed over.
  void GlobalVariablesSaveToStack(TXStateMachineStack* AStack, const std::string& ARecord, const std::string& AKey);
  // The address of the member AName of the record variable ARecord (its first member for an empty
  // AName), or with an empty ARecord of the global variable AName (the first global for an empty
  // AName); 0 when nothing matches.
  int32_t GetGlobalAddress(const std::string& ARecord, const std::string& AName) const;
  // The manager's constants as children "name = value text": all, or the one of that name.
  void ConstantsToParser(TKVRParserStruct* ANode, const std::string& AName) const;

  // ---- The script-globals section of map files ----
  void WriteScriptGlobals(TStream& AStream);
  // A count or size beyond the bytes left raises EReadError.
  void ReadScriptGlobals(TStream& AStream);
  void WriteSerializedVariables(TStream& AStream);
  void ReadSerializedVariables(TStream& AStream);
  void SerialFinal(TStream& AStream);
  void UnserialFinal(TStream& AStream);


  // ---- Owner of the running code ----
  TXScriptStateMachine* CurrentStateMachine() const { return FCurrentStateMachine; }
  void SetCurrentStateMachine(TXScriptStateMachine* AMachine) { FCurrentStateMachine = AMachine; }
  // Makes a machine the current state machine for the scope's life and puts the previous one back
  // at its end, also when the code faults. Scopes nest; a machine freed meanwhile is forgotten
  // (ForgetStateMachine), so that neither the current slot nor a restore names it.
  class TXCurrentStateMachineScope {
  public:
    TXCurrentStateMachineScope(TXDMScript& AManager, TXScriptStateMachine* AMachine);
    ~TXCurrentStateMachineScope();
    TXCurrentStateMachineScope(const TXCurrentStateMachineScope&) = delete;
    TXCurrentStateMachineScope& operator=(const TXCurrentStateMachineScope&) = delete;

  private:
    TXDMScript& FManager;
  };
  // Every manager of the process lets go of the machine: the current slot and the machines that
  // runs will restore read nil in its place.
  static void ForgetStateMachine(const TXScriptStateMachine* AMachine);
  TXScriptStateMachine* ObjectContextMachine() const;
  TXScriptObject* GetMyGameObject() const;
  bool IsMyGameObject() const;
  bool IsMyGroup() const;
  bool IsMyPlayer() const;

  // ---- Checked casts: nil unless the handle names a live object of the class ----
  TXResults* ResultsByHandle(int32_t AHandle) const;
  TXQueries* QueriesByHandle(int32_t AHandle) const;
  TXResult* ResultByHandle(int32_t AHandle) const;
  TXQuery* QueryByHandle(int32_t AHandle) const;
  TXScriptStateMachine* StateMachineByHandle(int32_t AHandle) const;
  TXScriptState* StateByHandle(int32_t AHandle) const;
  TXScriptGameObject* GameObjectByHandle(int32_t AHandle) const;
  TXScriptGroup* GroupByHandle(int32_t AHandle) const;
  TXScriptPlayer* PlayerByHandle(int32_t AHandle) const;
  // GUI controls are entered with HandleOfGuiControl (XDScriptHandles.h); their handles die with them.
  TKVRBaseGuiControl* GuiControlByHandle(int32_t AHandle) const;
  TKVRBaseGuiControl* GuiElementByHandle(int32_t AHandle) const;
  TXScriptAIRegion* AIRegionByHandle(int32_t AHandle) const;
  TXScriptDecal* DecalByHandle(int32_t AHandle) const;
  TXScriptTrackNode* TrackNodeByHandle(int32_t AHandle) const;
  TXScriptLODActor* LODActorByHandle(int32_t AHandle) const;
  // Parser nodes and library materials are entered with HandleOfParserStruct and
  // HandleOfLibMaterial (XDScriptHandles.h); code that frees one it handed out calls
  // TXScriptHandleTable::Forget on it first.
  TKVRParserStruct* ParserStructByHandle(int32_t AHandle) const;
  TKVRLibMaterial* LibMaterialByHandle(int32_t AHandle) const;
  // The class name of any live object; nil for anything else.
  const char* ObjectByHandle(int32_t AHandle) const;
  static int32_t HandleOfParserStruct(TKVRParserStruct* ANode);
  // The group handle of a group: low half 0x8000 | player index, high half 0x8000 | group index.
  static int32_t GroupHandle(int32_t APlayerIndex, int32_t AGroupIndex);

  // ---- The scripts' scratch document ----
  TKVRParserStruct* ParserRoot() const { return FParserRoot.get(); }
  TKVRParserStruct* ParserCurrent() const { return FParserCurrent; }
  void SetParserCurrent(TKVRParserStruct* ANode) { FParserCurrent = ANode; }

  // ---- Thread lock ----
  TXScriptThreadLock* GetThreadLock();  // created on demand
  TXScriptThreadLock* ThreadLock() const { return FThreadLock.get(); }
  void FreeThreadLock() { FThreadLock.reset(); }

  // Framework symbols kept by not-clean recompiles (owned by the manager until a clean uncompile).
  int32_t KeptFrameworkSymbolCount() const { return int32_t(FKeptSymbols.size()); }

private:
  friend struct TXValueWalk;
  bool IsLiveType(const TDSTypeBase* AType) const;
  void CallHook(int AIndex, TStream& AStream);
  void FreeRetiredPrograms();
  void MergeFramework(bool AClean);
  void DropFrameworkReferences();
  // The render tree's line of sight; nil without project, render tree or fog of war.
  TXScriptLineOfSight* LineOfSight() const;
  void RemoveKeptFramework();
  // Frees a program with the static storage of the variables it still owns.
  void DeleteProgram(TDSProgram* AProgram);
  // Frees guest storage of a removed variable now, or once no script thread runs.
  void ReleaseStorage(TGuestAddr AAddress);
  void ReleaseSymbol(TDSBaseObject* ASymbol);

  std::string FGlobalFileName;
  std::vector<TDSBaseObject*> FGlobalConstants, FGlobalTypes, FGlobalVariables;
  std::vector<std::pair<TDSBaseObject*, TGuestAddr>> FGlobalStorage;
  std::string FFrameworkCode;
  std::vector<std::string> FFrameworkFiles, FProtectedNames, FPrivateNames, FSerializedNames;
  std::vector<TXSerialProcInfo> FSerialProcs;
  std::string FHookNames[hkCount];
  TDSFunction* FHooks[hkCount] = {};
  bool FOptDebugEnabled = false;
  bool FOptRangeChecking = false;
  TDSProgram* FFrameworkProgram = nullptr;
  std::vector<TDSProgram*> FRetiredPrograms;
  std::vector<TDSBaseObject*> FRetiredSymbols;
  std::vector<TGuestAddr> FRetiredStorage;
  std::vector<TDSBaseObject*> FKeptSymbols;  // variables first, then types, then constants
  std::vector<std::pair<TDSBaseObject*, TGuestAddr>> FKeptStorage;
  std::vector<TXScriptFunctionBinding*> FBindings;
  TXScriptProject* FProject = nullptr;
  TXScriptStateMachine* FCurrentStateMachine = nullptr;
  std::vector<TXScriptStateMachine*> FOuterStateMachines;  // the machines the running scopes restore
  std::unique_ptr<TKVRParserStruct> FParserRoot;
  TKVRParserStruct* FParserCurrent = nullptr;
  std::unique_ptr<TXStateMachine> FObjectContextMachine;
  std::unique_ptr<TXScriptThreadLock> FThreadLock;
  std::unique_ptr<TXDMScriptLists> FLists;
  bool FPlayScenarioImmediately = false;
  struct TQueryMachineRelease {
    void operator()(TXQueryMachine* AMachine) const;
  };
  std::unique_ptr<TXQueryMachine, TQueryMachineRelease> FQueryMachine;
  std::unique_ptr<TXStateMachine> FFrameworkStateMachine;
  TXDWSState* FFrameworkState = nullptr;
  std::unique_ptr<TDSTypeClass> FSerialTypes;
};

// Registers the C++ routine F under a declaration text in a unit (the manager or any other scope).
// Gates are process-wide and never freed: registering the same routine under the same declaration
// again (a manager made again) reuses its gate instead of filling the gate table.
template <auto F> TDSFunction* RegisterReusedNative(TDSUnit& AUnit, std::string_view ADeclaration) {
  EnsureNativeCheckHook();
  const TGuestAddr gate = TXDMScript::ReusedGate(&natives_detail::Thunk<F>, ADeclaration, [&] {
    return TKVRNativeTable::Instance().Register<F>(ADeclaration);
  });
  return AUnit.CreateFunction(ADeclaration, gate ? NativeEntryFor(gate) : TDSNativeEntry{});
}
template <auto F> TDSFunction* TXDMScript::Register(std::string_view ADeclaration) {
  return RegisterReusedNative<F>(*this, ADeclaration);
}

// Calls a script function declared at a program's top level: the arguments, then one zero word in
// place of the enclosing frame pointer. Nothing happens (0) for nil, for an unlinked function and
// for a function with a hidden result (the zero word would take the result's slot).
uint32_t CallScriptHandler(const TDSFunction* AFunction, const std::vector<uint32_t>& AArgs);
// The same without the zero word (record constructors and destructors).
uint32_t CallScriptProc(const TDSFunction* AFunction, const std::vector<uint32_t>& AArgs);
// Script threads started and not yet ended.
int32_t RunningScriptThreads();
// Asks the running script threads of a manager (nil: of every manager) to stop and waits for them
// to end, at most about AWaitMilliseconds; false (and one log line) when some thread did not end
// in time. The manager's destructor calls it, and so does the process's exit once a script thread
// was started: nothing a script thread uses is freed under it.
bool StopScriptThreads(const TXDMScript* AOwner, int32_t AWaitMilliseconds = 5000);

// The one manager ("DMScript"), made on first use with all natives registered.
TXDMScript* GetDMScript();
// The one manager when it exists; nil otherwise (nothing is made).
TXDMScript* ExistingDMScript();
// Frees the manager; the next GetDMScript makes a new one.
void FreeDMScript();

// The console transcript: every console native appends to it. It holds the last
// ConsoleTranscriptLimit bytes written; older text is dropped.
inline constexpr size_t ConsoleTranscriptLimit = size_t(1) << 20;
std::string ConsoleTranscript();
void ClearConsoleTranscript();

}  // namespace kvr
