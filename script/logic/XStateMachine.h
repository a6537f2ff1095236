// State machines: the unit of game logic. A machine holds an ordered list of named states, each
// with lines of script code compiled into a program on its first run; one current state; a
// variable store; typed arguments whose value blocks the state programs receive by reference; the
// name of the file it came from; and the object on whose behalf its code runs.
//
// Sharing. A machine made an instance of another (Assign) shares that machine's state objects and
// compiled programs and keeps a weak link to it (LibraryMachine), which reads nil once the library
// machine is gone. States are reference counted: the machine whose Machine field a state names owns
// it, and the state object lives on while any machine lists it or a run of it is under way. A
// machine that frees its own states detaches the ones still shared, so no instance is left with a
// dangling state.
//
// Runs. Every run makes its machine the script manager's current state machine and restores the
// previous one afterwards, also when the code faults; runs nest. The code may free its machine, or
// uncompile or reload the running state: the program being run is freed only once its run has
// returned, and nothing of a freed machine is touched afterwards.
//
// The file forms are in XStateMachineFiles.cpp, the argument store in XStateMachineArgs.h.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TDSProgram;
class TStream;
class TKVRParserStruct;
class TXStateMachine;
class TXStateMachineArgs;

// The record manager's check before a state run through Progress, ExecuteStateByName,
// ExecuteStateByIndex or ExecuteIfAllowed: whether the state at that index of the machine may run
// now (it also records the runs it must). Installed by the record manager; unset, every state runs.
using TXAllowStateExecution = bool (*)(TXStateMachine& AMachine, int32_t AStateIndex);
// Installs (or, with nil, removes) the check; returns the previous one.
TXAllowStateExecution SetAllowStateExecution(TXAllowStateExecution AHook);
TXAllowStateExecution GetAllowStateExecution();

// State flag bits.
struct TXStateFlags {
  static constexpr uint8_t ScenarioRecord = 1;
  static constexpr uint8_t LanServerRecord = 2;
  static constexpr uint8_t LanClientRecord = 4;
  static constexpr uint8_t LanClientExecute = 8;
  static constexpr uint8_t UsedFile = 16;
  static constexpr uint8_t DebugCompile = 32;   // compile with the debugger hook per statement
  static constexpr uint8_t RangeChecking = 64;  // compile with range checks
};

class TXBaseState : public TXScriptState {
public:
  TXBaseState();
  ~TXBaseState() override;
  const char* ClassName() const override { return "TXBaseState"; }

  // Reference counting: a new state has no references; the machines that list it and the runs
  // under way hold them (TXStateRef). The last release frees the state.
  void AddRef() { ++FRefCount; }
  void Release();
  int32_t RefCount() const { return FRefCount; }

  // Name, Description, Flags and UsedFileName.
  virtual void Assign(const TXBaseState& ASource);
  // Runs the program once in the current state machine's context.
  virtual void Execute() = 0;
  // Runs the state for a machine: the record manager's check first (with the state's Index), or
  // without it; the ...As forms put AOwner into the machine's Owner for the run.
  virtual void ExecuteIfAllowed(TXStateMachine& AMachine) = 0;
  virtual void ExecuteIfAllowedAs(TXStateMachine& AMachine, TXScriptObject* AOwner) = 0;
  virtual void ExecuteOn(TXStateMachine& AMachine) = 0;
  virtual void ExecuteOnAs(TXStateMachine& AMachine, TXScriptObject* AOwner) = 0;
  virtual void Uncompile() = 0;
  virtual void Compile() = 0;
  // The description and code from the used file (UsedFile bit only); false, and nothing changed,
  // when the name is refused, the file is missing or holds no section of the state's name.
  virtual bool LoadUsedFile() = 0;
  // Writes the state's section of the used file, keeping the file's other sections; false when
  // the bit is clear, the name is empty or refused, or the file cannot be saved.
  virtual bool SaveUsedFile() = 0;

  // The machine that owns the state; nil until added to one, and again once its owner let it go.
  TXStateMachine* Machine() const { return FMachine; }
  std::string Name = "NewState";
  std::string Description;
  bool HasErrors = false;
  bool Compiled = false;
  uint8_t Flags = 0;
  std::string UsedFileName;
  bool Modified = true;
  int32_t Index = -1;

protected:
  friend class TXStateMachine;
  TXStateMachine* FMachine = nullptr;

private:
  int32_t FRefCount = 0;
};

// A counted reference to a state.
class TXStateRef {
public:
  TXStateRef() = default;
  explicit TXStateRef(TXBaseState* AState) : FState(AState) {
    if (FState) FState->AddRef();
  }
  TXStateRef(const TXStateRef& A) : TXStateRef(A.FState) {}
  TXStateRef(TXStateRef&& A) noexcept : FState(A.FState) { A.FState = nullptr; }
  TXStateRef& operator=(TXStateRef A) noexcept {
    std::swap(FState, A.FState);
    return *this;
  }
  ~TXStateRef() {
    if (FState) FState->Release();
  }
  TXBaseState* get() const { return FState; }
  TXBaseState* operator->() const { return FState; }
  explicit operator bool() const { return FState != nullptr; }

private:
  TXBaseState* FState = nullptr;
};

class TXDWSState : public TXBaseState {
public:
  TXDWSState();
  ~TXDWSState() override;

  // The base copy; from a TXDWSState also the code; then Modified is cleared and the state is
  // uncompiled.
  void Assign(const TXBaseState& ASource) override;
  // Compiles when not compiled; a program without parameters runs as it is, one with parameters
  // gets the addresses of the running machine's value blocks of its arguments (each a variable
  // parameter whose value survives from run to run). A program whose parameters cannot all be
  // given a block does not run.
  void Execute() override;
  void ExecuteIfAllowed(TXStateMachine& AMachine) override;
  void ExecuteIfAllowedAs(TXStateMachine& AMachine, TXScriptObject* AOwner) override;
  void ExecuteOn(TXStateMachine& AMachine) override;
  void ExecuteOnAs(TXStateMachine& AMachine, TXScriptObject* AOwner) override;
  // Drops the program (freed when owned; a program whose run is under way is freed when the run
  // returns), clears HasErrors, Compiled and the argument references.
  void Uncompile() override;
  // Compiles the code through the script manager with GetCompileOptions; "Compile script error:
  // <Name>" is logged when a program came back with errors.
  void Compile() override;
  bool LoadUsedFile() override;
  bool SaveUsedFile() override;

  // Uncompile, then the program (owned unless AOwned is false), marked compiled and bound to the
  // machine's arguments.
  void SetProgram(TDSProgram* AProgram, bool AOwned = true) override;
  TDSProgram* Program() const override { return FProgram; }

  // 64 with the debugger bit, else 128; plus 0x10000 with the range-checking bit.
  uint32_t GetCompileOptions() const;
  bool GetDebugCompile() const { return Flags & TXStateFlags::DebugCompile; }
  bool GetRangeChecking() const { return Flags & TXStateFlags::RangeChecking; }
  bool GetUsedFile() const { return Flags & TXStateFlags::UsedFile; }
  // A change of either compile bit clears Compiled (the old program stays until the next compile).
  void SetDebugCompile(bool AValue);
  void SetRangeChecking(bool AValue);

  // The code lines; every change sets Modified.
  const std::vector<std::string>& Code() const { return FCode; }
  void SetCode(std::vector<std::string> ALines);
  void AddCodeLine(std::string_view ALine);
  // The lines joined with CR LF, and split at CR LF, CR or LF (an empty text has no lines).
  static std::string JoinLines(const std::vector<std::string>& ALines);
  static std::vector<std::string> SplitLines(std::string_view AText);
  std::string CodeText() const;
  void SetCodeText(std::string_view AText);
  void SetDescription(std::string_view AText);

  // For each parameter of the program, the index of its declaration in the machine's arguments.
  void BindArguments();
  const std::vector<int32_t>& ArgumentRefs() const { return FArgumentRefs; }
  int32_t GetArgumentRefCount() const { return int32_t(FArgumentRefs.size()); }
  int32_t IndexOfArgumentRef(int32_t ADeclaration) const;
  // The position in ArgumentRefs of the machine's declaration of that name and size; -1 when
  // absent, or when the state has no references, no machine or the machine no arguments.
  int32_t FindArgumentRef(std::string_view AName, int32_t ASize) const;

  // The state that owns the program, or the program a routine of it is nested in; nil for a
  // program no state runs.
  static TXDWSState* OwnerOf(const TDSProgram* AProgram);

  // 0-based line numbers of the code where a debugger stops, in no order and without duplicates.
  std::vector<int32_t> Breakpoints;
  bool IsBreakpoint(int32_t ALine) const;
  // Adding appends the line unless present; removing moves the last entry into its place.
  void SetBreakpoint(int32_t ALine, bool AOn);
  // Runs of this state under way (nested runs count each).
  int32_t RunDepth() const { return FRunDepth; }

private:
  friend class TXStateMachine;  // the file readers fill the code
  void DropProgram();
  void RunProgram();

  std::vector<std::string> FCode;
  TDSProgram* FProgram = nullptr;
  bool FOwnsProgram = false;
  std::vector<int32_t> FArgumentRefs;
  int32_t FRunDepth = 0;
  std::vector<TDSProgram*> FRetired;  // programs dropped while they ran
};

class TXStateMachine : public TXScriptStateMachine {
public:
  TXStateMachine();
  ~TXStateMachine() override;
  TXStateMachine(const TXStateMachine&) = delete;
  TXStateMachine& operator=(const TXStateMachine&) = delete;
  const char* ClassName() const override { return "TXStateMachine"; }

  // ---- The manager's view ----
  TXScriptObject* Owner() const override { return FOwner; }
  void SetOwner(TXScriptObject* AOwner) { FOwner = AOwner; }
  // Uncompiles the machine's own states (shared states stay compiled).
  void UncompileStates() override;
  // Looks the state up; when found and allowed, runs it once now. True when the name was found.
  bool ExecuteStateByName(std::string_view AName) override;
  void LoadFromFile(const std::string& AFileName) override;
  std::string FileName() const override { return FFileName; }
  void SetFileName(std::string_view AName) { FFileName.assign(AName); }
  TXStateMachineStack* Variables() override { return &FVariables; }
  const TXStateMachineStack& GetVariables() const { return FVariables; }
  // The declarations of the arguments (those of the library machine for an instance).
  int32_t ArgumentCount() const override;
  bool ArgumentEnabled(int32_t AIndex) const override;
  std::string ArgumentTypeName(int32_t AIndex) const override;
  void SetArgumentSerialType(int32_t AIndex, int32_t ASerialIndex) override;

  // ---- Lifetime and the state list ----
  // Uncompiles and lets go of the own states, empties the list, clears the variables, the current
  // state and Owner, frees the arguments and drops the library link.
  void Clear();
  // Clear, keeping the variables, the arguments and the library link.
  void ClearStates();
  // Lets go of the own states only (shared ones stay), clears the variables, the current state and
  // Owner; frees the arguments when there is no library link.
  void ResetOwnStates();
  // A state without a machine becomes this machine's own with Index = the count; the state is
  // appended. Its position.
  int32_t AddState(TXBaseState* AState);
  TXDWSState* NewState();
  // Takes the state out of the list (the own state is let go of). The current state stays current
  // when it is another state; removing the current state leaves none.
  void RemoveState(TXBaseState* AState);
  // Swaps two entries; Index fields stay as they are.
  void ExchangeStates(int32_t AIndex1, int32_t AIndex2);
  void ClearStateList();
  int32_t GetStateCount() const { return int32_t(FStates.size()); }
  TXBaseState* GetState(int32_t AIndex) const;  // nil out of range
  std::string GetStateName(int32_t AIndex) const;  // empty out of range
  // Without regard to case, the last found index first; an unknown non-empty name is logged.
  int32_t IndexOfState(std::string_view AName);
  TXBaseState* StateByName(std::string_view AName);

  // ---- Current state ----
  TXBaseState* CurrentState() const { return FCurrentState; }
  int32_t CurrentStateIndex() const { return FCurrentStateIndex; }
  // An unknown name leaves no current state.
  void SwitchTo(std::string_view AName);
  void SetCurrentStateIndex(int32_t AIndex);
  void SetFirstState() { SetCurrentStateIndex(0); }
  // Accepted for a state of this machine or of its library machine; nil sets none; any other is
  // ignored.
  void SetCurrentState(TXBaseState* AState);
  std::string GetCurrentStateName() const;

  // ---- Running ----
  // Runs the current state once when the record manager allows it.
  void Progress();
  void ExecuteStateByIndex(int32_t AIndex);
  // Runs the current state without the record manager's check.
  void ExecuteCurrentState();
  // Runs a state with this machine current (and AOwner as Owner when ASubstitute), restoring both
  // afterwards; first the record manager's check with ACheckIndex unless that is NoCheck.
  static constexpr int32_t NoCheck = INT32_MIN;
  void RunState(TXBaseState& AState, int32_t ACheckIndex, bool ASubstitute, TXScriptObject* AOwner);
  void CompileStates();
  bool IsModified() const;

  // ---- Instances ----
  // Becomes an instance of the source: Owner, SaveVariables, the states (shared), the variables,
  // FileName and the current state's name; the library link is the source's library machine, or
  // the source itself; fresh empty argument values when the source has arguments.
  void Assign(const TXStateMachine* ASource);
  // The machine whose states this one shares; nil when the states are its own or that machine is
  // gone.
  TXStateMachine* LibraryMachine() const { return FLibrary ? *FLibrary : nullptr; }
  bool SaveVariables = false;

  // ---- Arguments ----
  TXStateMachineArgs* GetArguments();  // made on first call
  TXStateMachineArgs* Arguments() const { return FArguments.get(); }
  void FreeArguments();

  // ---- Variables by name and by index ----
  std::string GetValue(std::string_view AName) const { return FVariables.GetValue(AName); }
  void SetValue(std::string_view AName, std::string_view AValue) { FVariables.SetValue(AName, AValue); }
  int32_t GetIntValue(std::string_view AName) const;
  void SetIntValue(std::string_view AName, int32_t AValue);
  float GetFloatValue(std::string_view AName) const;
  void SetFloatValue(std::string_view AName, float AValue);
  bool GetBoolValue(std::string_view AName) const;
  void SetBoolValue(std::string_view AName, bool AValue);
  std::string GetValueInd(int32_t AIndex) const { return FVariables.GetValueInd(AIndex); }
  void SetValueInd(int32_t AIndex, std::string_view AValue) { FVariables.SetValueInd(AIndex, AValue); }
  int32_t GetIntValueInd(int32_t AIndex) const;
  void SetIntValueInd(int32_t AIndex, int32_t AValue);
  float GetFloatValueInd(int32_t AIndex) const;
  void SetFloatValueInd(int32_t AIndex, float AValue);
  bool GetBoolValueInd(int32_t AIndex) const;
  void SetBoolValueInd(int32_t AIndex, bool AValue);
  std::string GetKeyNameInd(int32_t AIndex) const { return FVariables.GetKeyInd(AIndex); }
  void SetKeyNameInd(int32_t AIndex, std::string_view AName) { FVariables.SetKeyInd(AIndex, AName); }
  int32_t GetVarsCount() const { return FVariables.GetCount(); }
  // Deletes from the end down to the count (a negative count empties), or appends empty variables.
  void SetVarsCount(int32_t ACount);
  bool ValueExists(std::string_view AName) const { return FVariables.ValueExists(AName); }
  bool ValueIndExists(int32_t AIndex) const { return FVariables.IndexValid(AIndex); }

  // ---- File forms (XStateMachineFiles.cpp) ----
  // The state-machine file: FileName becomes the name; a file that does not exist changes nothing
  // else, a damaged one leaves the machine empty (one log line naming the file).
  // False when the save cannot begin (logged); a failed write raises and keeps the old file.
  bool SaveToFile(const std::string& AFileName);
  // The structured text document: one section per state, then the machine's section. False when
  // the document does not read (the machine is then empty).
  bool LoadFromTextStream(TStream& AStream);
  void SaveToTextStream(TStream& AStream);
  // The embedded form under the node's child "States".
  void LoadFromParserStruct(const TKVRParserStruct* ANode, bool AAppend);
  void SaveToParserStruct(TKVRParserStruct* ANode);
  // The binary form of map records: own states, markers for shared ones, the current state, the
  // variables and argument values. Counts and lengths beyond the bytes left raise EReadError; the
  // machine is then left without own states, current state and variables.
  void LoadFromStream(TStream* AStream);
  void SaveToStream(TStream* AStream);

private:
  // Lets go of a state this machine listed: an own state is uncompiled and detached.
  void ReleaseState(const TXStateRef& AState);
  void UpdateCurrentIndex();
  int32_t FindState(std::string_view AName, const char* AOperation);
  void ReadStateRecord(TXDWSState& AState, const TKVRParserStruct& ANode, std::string_view ADefaultName);
  void WriteStateRecord(TXBaseState& AState, TKVRParserStruct& ANode);
  void ReadMachineSections(const std::vector<TKVRParserStruct*>& AItems, bool AEmbedded);

  TXScriptObject* FOwner = nullptr;
  std::vector<TXStateRef> FStates;
  TXBaseState* FCurrentState = nullptr;
  int32_t FCurrentStateIndex = -1;
  TXStateMachineStack FVariables;
  std::unique_ptr<TXStateMachineArgs> FArguments;
  std::string FFileName;
  int32_t FLastFoundIndex = -1;
  // This machine as its instances and runs see it: the pointer reads nil once the machine is gone.
  std::shared_ptr<TXStateMachine*> FSelf;
  std::shared_ptr<TXStateMachine*> FLibrary;
};

}  // namespace kvr
