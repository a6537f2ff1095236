/*
 * Keeps lists of script states, compiles their code on demand and runs it for a machine. The
 * execute calls of a machine or a state lead to RunState, which asks the permission hook where
 * required, sets the owner and the current machine, and calls Execute; TXDWSState then compiles if
 * needed, collects the argument blocks and enters the generated code. That code may drop the
 * state, its program or the machine, so references are held and deletions put off during a run.
 * Several machines can list one state, but FMachine names its single owner, and ReleaseState acts
 * for that owner alone.
 */
#include "script/logic/XStateMachine.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {
// Atomic, so the hook can be exchanged while another thread reads it in RunState. Null permits
// every run, and SetAllowStateExecution hands back the former hook so that a caller can restore
// it.
std::atomic<TXAllowStateExecution> GAllowStateExecution{nullptr};
}  // namespace

TXAllowStateExecution SetAllowStateExecution(TXAllowStateExecution AHook) { return GAllowStateExecution.exchange(AHook); }
TXAllowStateExecution GetAllowStateExecution() { return GAllowStateExecution.load(); }

// ---- TXBaseState ----

TXBaseState::TXBaseState() = default;
TXBaseState::~TXBaseState() = default;

// The object may be gone on return, so a caller must not touch the state after giving up its
// reference.
void TXBaseState::Release() {
  if (--FRefCount == 0) delete this;
}

// Copies what describes the state. FMachine, Index and the reference count belong to this object's
// place in a machine and stay.
void TXBaseState::Assign(const TXBaseState& ASource) {
  Name = ASource.Name;
  Description = ASource.Description;
  Flags = ASource.Flags;
  UsedFileName = ASource.UsedFileName;
}

// ---- TXDWSState ----

TXDWSState::TXDWSState() = default;

// DropProgram may still move the program into FRetired, so that list is freed after it.
TXDWSState::~TXDWSState() {
  DropProgram();
  for (TDSProgram* p : FRetired) delete p;
}

void TXDWSState::Assign(const TXBaseState& ASource) {
  if (&ASource == this) return;
  TXBaseState::Assign(ASource);
  if (auto* s = dynamic_cast<const TXDWSState*>(&ASource)) FCode = s->FCode;
  Modified = false;
  // The program was built from the former code and flags; without it the next Execute compiles the
  // copied code.
  Uncompile();
}

// An owned program is deleted at once or, during a run, parked in FRetired until the outermost
// RunProgram ends. A program that is not owned is merely unlinked.
void TXDWSState::DropProgram() {
  // A program that outlives the state (the framework's) must not name it any more.
  if (FProgram && !FOwnsProgram && FProgram->OwnerState == this) FProgram->OwnerState = nullptr;
  if (FProgram && FOwnsProgram) {
    // The code of a run under way stays until that run returns.
    if (FRunDepth > 0) FRetired.push_back(FProgram);
    else delete FProgram;
  }
  FProgram = nullptr;
  FOwnsProgram = false;
}

void TXDWSState::Uncompile() {
  DropProgram();
  HasErrors = false;
  Compiled = false;
  // The entries match the parameters of the dropped program one for one and mean nothing without
  // it.
  FArgumentRefs.clear();
}

// Exactly one of 64 and 128 is set, and range checking adds its bit: with debug compile off and
// range checking on the result is 0x10080.
uint32_t TXDWSState::GetCompileOptions() const {
  return (GetDebugCompile() ? 64u : 128u) | (GetRangeChecking() ? 0x10000u : 0u);
}

void TXDWSState::SetDebugCompile(bool AValue) {
  const uint8_t flags = AValue ? uint8_t(Flags | TXStateFlags::DebugCompile) : uint8_t(Flags & ~TXStateFlags::DebugCompile);
  // A real change makes the next Execute compile again; setting the same value keeps the program.
  // The old program stays in place until then.
  if (flags != Flags) Compiled = false;
  Flags = flags;
}

void TXDWSState::SetRangeChecking(bool AValue) {
  const uint8_t flags = AValue ? uint8_t(Flags | TXStateFlags::RangeChecking) : uint8_t(Flags & ~TXStateFlags::RangeChecking);
  if (flags != Flags) Compiled = false;
  Flags = flags;
}

// Marks the text as changed but leaves the present program and Compiled alone, so the new lines
// take effect with the next Compile.
void TXDWSState::SetCode(std::vector<std::string> ALines) {
  FCode = std::move(ALines);
  Modified = true;
}

void TXDWSState::AddCodeLine(std::string_view ALine) {
  FCode.emplace_back(ALine);
  Modified = true;
}

std::string TXDWSState::JoinLines(const std::vector<std::string>& ALines) {
  std::string text;
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (i) text += "\r\n";
    text += ALines[i];
  }
  return text;
}

std::vector<std::string> TXDWSState::SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  // Empty text means no lines, not one empty line.
  if (AText.empty()) return lines;
  size_t start = 0;
  // The loop runs one step past the end to emit the last piece. "a\r\n" gives "a" and an empty
  // line, which JoinLines turns back into the same text. A lone CR or LF also ends a line.
  for (size_t i = 0; i <= AText.size(); ++i) {
    if (i < AText.size() && AText[i] != '\r' && AText[i] != '\n') continue;
    lines.emplace_back(AText.substr(start, i - start));
    if (i + 1 < AText.size() && AText[i] == '\r' && AText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

std::string TXDWSState::CodeText() const { return JoinLines(FCode); }
void TXDWSState::SetCodeText(std::string_view AText) { SetCode(SplitLines(AText)); }
void TXDWSState::SetDescription(std::string_view AText) {
  Description.assign(AText);
  Modified = true;
}

void TXDWSState::Compile() {
  Uncompile();
  const std::string text = CodeText();
  // Blank code is not handed to the compiler: the state ends up without a program, and Execute
  // then does nothing.
  if (!Trim(text).empty()) {
    TXDMScript* m = GetDMScript();
    FProgram = m->Compile(text, GetCompileOptions());
    FOwnsProgram = FProgram != nullptr;
    HasErrors = m->HasErrors;
    // The compiler's own messages (with line and column), so that a broken state says why.
    if (HasErrors)
      for (const std::string& e : m->Errors) DebugLogError("Compile script error: " + Name + ": " + e);
  }
  // Set even when no program came out, so that Execute does not repeat a fruitless compile on each
  // run.
  Compiled = true;
  if (FProgram) {
    FProgram->OwnerState = this;
    BindArguments();
    if (HasErrors) DebugLogError("Compile script error: " + Name);
  }
}

void TXDWSState::SetProgram(TDSProgram* AProgram, bool AOwned) {
  // Going through Uncompile here would delete an owned program just before it is installed again.
  if (AProgram == FProgram && AProgram) {
    // Keeping the same program: only its ownership and binding change.
    FOwnsProgram = AOwned;
    Compiled = true;
    FProgram->OwnerState = this;
    BindArguments();
    return;
  }
  Uncompile();
  FProgram = AProgram;
  FOwnsProgram = AProgram && AOwned;
  // Holds for a null program too: Execute then does nothing instead of compiling FCode in its
  // place.
  Compiled = true;
  if (FProgram) {
    FProgram->OwnerState = this;
    BindArguments();
  }
}

// Compile and SetProgram set OwnerState on the program a state holds, so a nested program is
// resolved through its outermost parent.
TXDWSState* TXDWSState::OwnerOf(const TDSProgram* AProgram) {
  while (AProgram && AProgram->ParentProgram) AProgram = AProgram->ParentProgram;
  return AProgram ? AProgram->OwnerState : nullptr;
}

bool TXDWSState::IsBreakpoint(int32_t ALine) const {
  return std::find(Breakpoints.begin(), Breakpoints.end(), ALine) != Breakpoints.end();
}

// Keeps a line at most once. Removal moves the last entry into the gap, so order is not kept:
// taking 10 from 10, 20, 30 leaves 30, 20.
void TXDWSState::SetBreakpoint(int32_t ALine, bool AOn) {
  const auto it = std::find(Breakpoints.begin(), Breakpoints.end(), ALine);
  if (AOn && it == Breakpoints.end()) {
    Breakpoints.push_back(ALine);
  } else if (!AOn && it != Breakpoints.end()) {
    *it = Breakpoints.back();
    Breakpoints.pop_back();
  }
}

// Entry i of FArgumentRefs is the machine's declaration index for parameter i. Without a machine
// the list stays empty, and RunProgram then refuses a program that has parameters.
void TXDWSState::BindArguments() {
  FArgumentRefs.clear();
  if (!FProgram || FProgram->GetParamCount() == 0 || !FMachine) return;
  TXStateMachineArgs* args = FMachine->GetArguments();
  for (int32_t i = 0; i < FProgram->GetParamCount(); ++i) {
    const TDSVariable* p = FProgram->GetParam(i);
    const TDSTypeBase* t = p->DataType;
    // A parameter without a type is declared with an empty type name and size 0.
    FArgumentRefs.push_back(args->FindOrAddArg(p->Name(), t ? t->Name() : std::string(), t ? int32_t(t->GetSize()) : 0));
  }
}

int32_t TXDWSState::IndexOfArgumentRef(int32_t ADeclaration) const {
  const auto it = std::find(FArgumentRefs.begin(), FArgumentRefs.end(), ADeclaration);
  return it == FArgumentRefs.end() ? -1 : int32_t(it - FArgumentRefs.begin());
}

// Looks the name and size up in the machine's declarations, then finds that declaration among this
// program's parameters. The answer is -1 as well when the machine declares it but this program
// does not use it.
int32_t TXDWSState::FindArgumentRef(std::string_view AName, int32_t ASize) const {
  if (FArgumentRefs.empty() || !FMachine || !FMachine->Arguments()) return -1;
  const int32_t declaration = FMachine->Arguments()->FindArg(AName, ASize);
  return declaration < 0 ? -1 : IndexOfArgumentRef(declaration);
}

void TXDWSState::Execute() {
  if (!Compiled) Compile();
  if (!FProgram) return;
  const TXStateRef keep(this);  // the code may let go of every other reference to the state
  RunProgram();
}

void TXDWSState::RunProgram() {
  // A local copy, since code under way may replace FProgram; TEnd keeps an owned program alive
  // until the run is over.
  const TDSProgram* program = FProgram;
  const int32_t params = program->GetParamCount();
  // Up to eight parameters without a heap allocation per run.
  uint32_t fixed[8];
  std::vector<uint32_t> more;
  uint32_t* args = fixed;
  if (!FArgumentRefs.empty()) {
    if (program->Address <= 0 || program->Address > 0xFFFFFFFF || params != GetArgumentRefCount()) return;
    // The blocks come from the machine that is running, not from FMachine: a state shared with an
    // instance thus works on the instance's values. RunState sets the current machine before
    // Execute.
    auto* machine = dynamic_cast<TXStateMachine*>(GetDMScript()->CurrentStateMachine());
    if (!machine) return;
    if (params > 8) {
      more.resize(size_t(params));
      args = more.data();
    }
    TXStateMachineArgs* values = machine->GetArguments();
    // Each argument is the guest address of a block. All are gathered before the code starts, so a
    // missing one means that nothing has run.
    for (int32_t i = 0; i < params; ++i) {
      args[i] = values->GetOrCreateArgData(FArgumentRefs[size_t(i)]);
      if (!args[i]) return;  // a parameter without a block would write through address 0
    }
  } else if (params > 0) {
    return;  // parameters that no machine gives blocks to
  }
  ++FRunDepth;
  // The destructor also runs when the code throws. With nested runs of one state the inner end
  // lowers the depth from 2 to 1 and leaves FRetired alone; the outer one frees it. The reference
  // held by Execute outlives this object, so S is still valid.
  struct TEnd {
    TXDWSState* S;
    ~TEnd() {
      if (--S->FRunDepth > 0) return;
      for (TDSProgram* p : S->FRetired) delete p;
      S->FRetired.clear();
    }
  } end{this};
  // The qualifier is needed: inside the class the plain name finds the member function instead of
  // the free one.
  if (params == 0) kvr::RunProgram(*program);
  else TKVRCpu::ForThisThread().Call(uint32_t(program->Address), args, uint32_t(params), false);
}

// Of these four, the IfAllowed pair passes Index for the hook to judge, and the On pair passes
// NoCheck and skips it. The As forms replace the machine's owner during the run, even with null.
void TXDWSState::ExecuteIfAllowed(TXStateMachine& AMachine) { AMachine.RunState(*this, Index, false, nullptr); }
void TXDWSState::ExecuteIfAllowedAs(TXStateMachine& AMachine, TXScriptObject* AOwner) {
  AMachine.RunState(*this, Index, true, AOwner);
}
void TXDWSState::ExecuteOn(TXStateMachine& AMachine) { AMachine.RunState(*this, TXStateMachine::NoCheck, false, nullptr); }
void TXDWSState::ExecuteOnAs(TXStateMachine& AMachine, TXScriptObject* AOwner) {
  AMachine.RunState(*this, TXStateMachine::NoCheck, true, AOwner);
}

// ---- TXStateMachine ----

TXStateMachine::TXStateMachine() : FSelf(std::make_shared<TXStateMachine*>(this)) {}

// FSelf is a shared cell that outlives the machine. Setting it to null tells a RunState still on
// the stack, and machines holding it as FLibrary, that this machine is gone.
TXStateMachine::~TXStateMachine() {
  Clear();
  *FSelf = nullptr;
}

// A state owned by another machine keeps its program and its owner, so clearing an instance does
// not disturb the library it was assigned from.
void TXStateMachine::ReleaseState(const TXStateRef& AState) {
  if (AState->FMachine != this) return;
  AState->Uncompile();
  AState->FMachine = nullptr;
}

void TXStateMachine::ClearStateList() {
  // The list is emptied before the states are released, so the machine no longer names them while
  // they are uncompiled and possibly deleted.
  std::vector<TXStateRef> states = std::move(FStates);
  FStates.clear();
  FCurrentState = nullptr;
  FCurrentStateIndex = -1;
  for (const TXStateRef& s : states) ReleaseState(s);
}

void TXStateMachine::ClearStates() {
  ClearStateList();
  FOwner = nullptr;
}

// FFileName and SaveVariables keep their values. FLastFoundIndex may go stale, which FindState
// detects.
void TXStateMachine::Clear() {
  ClearStates();
  FVariables.Clear();
  FreeArguments();
  FLibrary.reset();
}

void TXStateMachine::ResetOwnStates() {
  std::vector<TXStateRef> own;
  for (auto it = FStates.begin(); it != FStates.end();) {
    // States owned elsewhere stay listed, so an instance keeps those of its library and loses just
    // its own.
    if ((*it)->FMachine == this) {
      own.push_back(std::move(*it));
      it = FStates.erase(it);
    } else {
      ++it;
    }
  }
  FCurrentState = nullptr;
  FCurrentStateIndex = -1;
  for (const TXStateRef& s : own) ReleaseState(s);
  FVariables.Clear();
  FOwner = nullptr;
  // A machine with a library keeps its arguments, because the library states left in its list take
  // their parameter blocks from them.
  if (!LibraryMachine()) FreeArguments();
}

int32_t TXStateMachine::AddState(TXBaseState* AState) {
  if (!AState) return -1;
  // The first machine to add a state becomes its owner and sets Index; later ones share it without
  // changing either. The return value is the position in this list.
  if (!AState->FMachine) {
    AState->FMachine = this;
    AState->Index = GetStateCount();
  }
  FStates.emplace_back(AState);
  return GetStateCount() - 1;
}

// The list holds the reference, so the returned pointer is good while the state stays listed or is
// held elsewhere.
TXDWSState* TXStateMachine::NewState() {
  auto* s = new TXDWSState();
  AddState(s);
  return s;
}

// Brings the index back in line with FCurrentState after the list has shifted. With A, B, C and C
// current, removing A leaves index 2 out of range, and the search finds C at 1. A state no longer
// listed stops being current.
void TXStateMachine::UpdateCurrentIndex() {
  if (!FCurrentState) return;
  if (FCurrentStateIndex >= 0 && FCurrentStateIndex < GetStateCount() &&
      FStates[size_t(FCurrentStateIndex)].get() == FCurrentState)
    return;
  FCurrentStateIndex = -1;
  for (int32_t i = 0; i < GetStateCount(); ++i)
    if (FStates[size_t(i)].get() == FCurrentState) {
      FCurrentStateIndex = i;
      return;
    }
  FCurrentState = nullptr;
}

void TXStateMachine::RemoveState(TXBaseState* AState) {
  for (auto it = FStates.begin(); it != FStates.end(); ++it) {
    if (it->get() != AState) continue;
    // Takes over the list's reference, so the state still exists when ReleaseState works on it
    // after the erase.
    const TXStateRef gone = std::move(*it);
    FStates.erase(it);
    // AddState accepts the same state twice, so it stays current while another entry for it
    // remains.
    if (FCurrentState == AState && std::none_of(FStates.begin(), FStates.end(), [&](const TXStateRef& s) {
          return s.get() == AState;
        })) {
      FCurrentState = nullptr;
      FCurrentStateIndex = -1;
    }
    UpdateCurrentIndex();
    ReleaseState(gone);
    return;
  }
}

void TXStateMachine::ExchangeStates(int32_t AIndex1, int32_t AIndex2) {
  if (AIndex1 < 0 || AIndex2 < 0 || AIndex1 >= GetStateCount() || AIndex2 >= GetStateCount()) return;
  std::swap(FStates[size_t(AIndex1)], FStates[size_t(AIndex2)]);
  // The current index follows the state that moved: exchanging 1 and 3 turns 1 into 3. The else
  // matters, as a second plain test would turn it back.
  if (FCurrentStateIndex == AIndex1) FCurrentStateIndex = AIndex2;
  else if (FCurrentStateIndex == AIndex2) FCurrentStateIndex = AIndex1;
}

TXBaseState* TXStateMachine::GetState(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetStateCount() ? FStates[size_t(AIndex)].get() : nullptr;
}

std::string TXStateMachine::GetStateName(int32_t AIndex) const {
  const TXBaseState* s = GetState(AIndex);
  return s ? s->Name : std::string();
}

int32_t TXStateMachine::FindState(std::string_view AName, const char* AOperation) {
  // The last hit is tried first and checked by name, so an index gone stale after a change to the
  // list just costs a search.
  if (const TXBaseState* s = GetState(FLastFoundIndex); s && SameText(s->Name, AName)) return FLastFoundIndex;
  FLastFoundIndex = -1;
  for (int32_t i = 0; i < GetStateCount(); ++i)
    if (SameText(FStates[size_t(i)]->Name, AName)) return FLastFoundIndex = i;
  // An empty name fails silently; for others AOperation names the calling method in the log.
  if (!AName.empty())
    DebugLogError("error (" + FFileName + "): TXStateMachine." + AOperation + "(" + std::string(AName) + ")");
  return -1;
}

int32_t TXStateMachine::IndexOfState(std::string_view AName) { return FindState(AName, "IndexOfState"); }
TXBaseState* TXStateMachine::StateByName(std::string_view AName) { return GetState(FindState(AName, "StateByName")); }

// An unknown name gives index -1, which leaves the machine without a current state.
void TXStateMachine::SwitchTo(std::string_view AName) { SetCurrentStateIndex(IndexOfState(AName)); }

void TXStateMachine::SetCurrentStateIndex(int32_t AIndex) {
  FCurrentState = GetState(AIndex);
  FCurrentStateIndex = FCurrentState ? AIndex : -1;
}

void TXStateMachine::SetCurrentState(TXBaseState* AState) {
  if (!AState) {
    SetCurrentStateIndex(-1);
    return;
  }
  // Accepts states owned by this machine or its library. The inner null test keeps an ownerless
  // state from matching a missing library, as both would be null. A state that is accepted but not
  // listed changes nothing.
  if (AState->FMachine != this && (!AState->FMachine || AState->FMachine != LibraryMachine())) return;
  for (int32_t i = 0; i < GetStateCount(); ++i)
    if (FStates[size_t(i)].get() == AState) {
      SetCurrentStateIndex(i);
      return;
    }
}

std::string TXStateMachine::GetCurrentStateName() const { return FCurrentState ? FCurrentState->Name : std::string(); }

void TXStateMachine::RunState(TXBaseState& AState, int32_t ACheckIndex, bool ASubstitute, TXScriptObject* AOwner) {
  if (ACheckIndex != NoCheck)
    if (const TXAllowStateExecution allow = GetAllowStateExecution(); allow && !allow(*this, ACheckIndex)) return;
  const TXStateRef keep(&AState);
  // The code may free this machine: afterwards only the shared pointer tells whether it lives.
  const std::shared_ptr<TXStateMachine*> self = FSelf;
  // Puts the former owner back on return and on an exception alike, unless the code freed the
  // machine and *Self is null.
  struct TOwner {
    const std::shared_ptr<TXStateMachine*>& Self;
    bool Substitute;
    TXScriptObject* Previous;
    ~TOwner() {
      if (Substitute && *Self) (*Self)->FOwner = Previous;
    }
  } owner{self, ASubstitute, FOwner};
  if (ASubstitute) FOwner = AOwner;
  // Declared last and so undone first, before the owner is restored. RunProgram finds its argument
  // blocks through this setting.
  const TXDMScript::TXCurrentStateMachineScope current(*GetDMScript(), this);
  AState.Execute();
}

void TXStateMachine::Progress() {
  if (TXBaseState* s = GetState(FCurrentStateIndex)) RunState(*s, FCurrentStateIndex, false, nullptr);
}

// True means that the state was found; the hook may still have refused to run it.
bool TXStateMachine::ExecuteStateByName(std::string_view AName) {
  const int32_t i = IndexOfState(AName);
  if (i < 0) return false;
  RunState(*FStates[size_t(i)].get(), i, false, nullptr);
  return true;
}

void TXStateMachine::ExecuteStateByIndex(int32_t AIndex) {
  if (TXBaseState* s = GetState(AIndex)) RunState(*s, AIndex, false, nullptr);
}

void TXStateMachine::ExecuteCurrentState() {
  // Unlike Progress, which passes the index to the hook, this runs the current state without
  // asking.
  if (FCurrentState) RunState(*FCurrentState, NoCheck, false, nullptr);
}

void TXStateMachine::CompileStates() {
  // A compile cannot run code, but hold the states anyway: the list is not touched meanwhile.
  const std::vector<TXStateRef> states = FStates;
  for (const TXStateRef& s : states)
    if (!s->Compiled) s->Compile();
}

// States shared from another machine stay compiled, since their programs belong to that owner.
void TXStateMachine::UncompileStates() {
  const std::vector<TXStateRef> states = FStates;
  for (const TXStateRef& s : states)
    if (s->FMachine == this) s->Uncompile();
}

bool TXStateMachine::IsModified() const {
  return std::any_of(FStates.begin(), FStates.end(), [](const TXStateRef& s) { return s->Modified; });
}

void TXStateMachine::Assign(const TXStateMachine* ASource) {
  if (!ASource || ASource == this) return;
  // The source may be an instance of this machine: hold its library link across the Clear.
  const std::shared_ptr<TXStateMachine*> library =
      ASource->LibraryMachine() ? ASource->FLibrary : ASource->FSelf;
  Clear();
  FOwner = ASource->FOwner;
  SaveVariables = ASource->SaveVariables;
  // Shares the states instead of copying them: their FMachine still names the owner, which makes
  // this machine an instance. An instance as source passes on its own library, so links stay one
  // level deep.
  FStates = ASource->FStates;
  FVariables.Assign(ASource->FVariables);
  FFileName = ASource->FFileName;
  if (ASource->FCurrentState) SwitchTo(ASource->FCurrentState->Name);
  else SetCurrentStateIndex(-1);
  FLibrary = library;
  // The argument set is built anew for this machine; the source's values are not copied.
  if (ASource->FArguments) FArguments = std::make_unique<TXStateMachineArgs>(this);
  else FreeArguments();
}

TXStateMachineArgs* TXStateMachine::GetArguments() {
  if (!FArguments) FArguments = std::make_unique<TXStateMachineArgs>(this);
  return FArguments.get();
}

void TXStateMachine::FreeArguments() { FArguments.reset(); }

// ---- The arguments as the map writer sees them: the declarations of the root ----

namespace {
// One step reaches the root, because Assign links an instance directly to the owning library.
const TXStateMachineArgs* DeclarationsOf(const TXStateMachine& AMachine) {
  const TXStateMachine* root = AMachine.LibraryMachine() ? AMachine.LibraryMachine() : &AMachine;
  return root->Arguments();
}
const TXArgInfo* DeclarationOf(const TXStateMachine& AMachine, int32_t AIndex) {
  const TXStateMachineArgs* a = DeclarationsOf(AMachine);
  return a && AIndex >= 0 && size_t(AIndex) < a->Declarations().size() ? a->Declarations()[size_t(AIndex)].get() : nullptr;
}
}  // namespace

int32_t TXStateMachine::ArgumentCount() const {
  const TXStateMachineArgs* a = DeclarationsOf(*this);
  return a ? int32_t(a->Declarations().size()) : 0;
}
bool TXStateMachine::ArgumentEnabled(int32_t AIndex) const {
  const TXArgInfo* d = DeclarationOf(*this, AIndex);
  return d && d->Used;
}
std::string TXStateMachine::ArgumentTypeName(int32_t AIndex) const {
  const TXArgInfo* d = DeclarationOf(*this, AIndex);
  return d ? d->TypeName : std::string();
}
void TXStateMachine::SetArgumentSerialType(int32_t AIndex, int32_t ASerialIndex) {
  // Writes to the root's declaration, so the change shows in every machine linked to that root.
  if (auto* d = const_cast<TXArgInfo*>(DeclarationOf(*this, AIndex))) d->SerialTypeIndex = ASerialIndex;
}

// ---- Typed variables ----

namespace {
int32_t TextToInt(const std::string& AText) { return StrToIntDef(AText, 0); }
float TextToFloat(const std::string& AText) {
  float v = 0;
  // The invariant format keeps the decimal separator independent of the user's locale, matching
  // what FloatText writes.
  return TryStrToFloat(AText, v, InvariantFormatSettings()) ? v : 0.0f;
}
// Other text, such as "yes" or "2", reads as false; SetBoolValue writes "1" or "0".
bool TextToBool(const std::string& AText) { return AText == "1" || SameText(AText, "true"); }
std::string FloatText(float AValue) {
  char buffer[32];
  // Gives the shortest text that reads back as the same float, 0.1f as "0.1"; 32 characters
  // suffice for a float.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return std::string(buffer, r.ptr);
}
}  // namespace

int32_t TXStateMachine::GetIntValue(std::string_view AName) const { return TextToInt(GetValue(AName)); }
void TXStateMachine::SetIntValue(std::string_view AName, int32_t AValue) { SetValue(AName, IntToStr(AValue)); }
float TXStateMachine::GetFloatValue(std::string_view AName) const { return TextToFloat(GetValue(AName)); }
void TXStateMachine::SetFloatValue(std::string_view AName, float AValue) { SetValue(AName, FloatText(AValue)); }
bool TXStateMachine::GetBoolValue(std::string_view AName) const { return TextToBool(GetValue(AName)); }
void TXStateMachine::SetBoolValue(std::string_view AName, bool AValue) { SetValue(AName, AValue ? "1" : "0"); }
int32_t TXStateMachine::GetIntValueInd(int32_t AIndex) const { return TextToInt(GetValueInd(AIndex)); }
void TXStateMachine::SetIntValueInd(int32_t AIndex, int32_t AValue) { SetValueInd(AIndex, IntToStr(AValue)); }
float TXStateMachine::GetFloatValueInd(int32_t AIndex) const { return TextToFloat(GetValueInd(AIndex)); }
void TXStateMachine::SetFloatValueInd(int32_t AIndex, float AValue) { SetValueInd(AIndex, FloatText(AValue)); }
bool TXStateMachine::GetBoolValueInd(int32_t AIndex) const { return TextToBool(GetValueInd(AIndex)); }
void TXStateMachine::SetBoolValueInd(int32_t AIndex, bool AValue) { SetValueInd(AIndex, AValue ? "1" : "0"); }

// Shrinks from the end, so remaining variables keep their indexes: going from 5 to 3 deletes 4,
// then 3. Growth appends entries with empty name and value, and a negative count acts as 0.
void TXStateMachine::SetVarsCount(int32_t ACount) {
  if (ACount < 0) ACount = 0;
  while (FVariables.GetCount() > ACount) FVariables.Delete(FVariables.GetCount() - 1);
  while (FVariables.GetCount() < ACount) FVariables.AddValue({}, {});
}

}  // namespace kvr
