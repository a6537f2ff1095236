// The state-machine natives of the project's library and of typed arguments: fetching library
// machines and compiling them ahead of use, flushing and reloading their code while the game runs,
// the argument declarations and value blocks of machines and states, and the global variables of
// the script framework copied to and from structured text and machine variables.
// The script manager and the native gates come before the GUI and project headers, which bring
// Qt's "slots" macro.
#include "script/runtime/XDMScript.h"

#include <cstring>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "gui/XBaseControl.h"
#include "project/XProject.h"
#include "project/XProjectRoles.h"
#include "script/api/XDScriptStateMachine.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "world/data/XStateMachineLibrary.h"

namespace kvr {

namespace {

// The same shorthands and small helpers as in the handle natives. They sit in an unnamed
// namespace, so the two sets do not clash when linked, but a change to one set does not reach the
// other.
constexpr auto Machine = &ScriptMachineOfHandle;
constexpr auto State = &ScriptStateOfHandle;
int32_t Handle(TXScriptObject* AObject) { return AObject ? AObject->ScriptHandle() : 0; }
TXProject* Project() {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXProject*>(m->Project()) : nullptr;
}
// Null without a manager or when the manager's library is not of this class; the library natives
// then do nothing or return 0.
TXStateMachineLibrary* Library() {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXStateMachineLibrary*>(m->GetStateMachineLibrary()) : nullptr;
}

// ---- The library ----

int32_t LibraryGet(std::string filename) {
  // Only searches: a file the library does not hold gives 0. LibraryGetOrAdd uses GetMachine for
  // scripts that want the machine added when it is missing.
  TXStateMachineLibrary* l = Library();
  return l ? Handle(l->FindMachine(filename)) : 0;
}
int32_t LibraryGetOrAdd(std::string filename) {
  TXStateMachineLibrary* l = Library();
  return l ? Handle(l->GetMachine(filename)) : 0;
}
int32_t LibraryGetOrAddExt(std::string filename, bool compile, std::string compilestate) {
  TXStateMachineLibrary* l = Library();
  TXStateMachine* machine = l ? l->GetMachine(filename) : nullptr;
  if (!machine) return 0;
  // Compiling ahead moves the cost away from the first run. Without the compile flag, compilestate
  // is ignored. With it, an empty name compiles the machine's states, and a given name compiles
  // just that state, unless it is already compiled. An unknown state name is passed over and the
  // machine's handle is still returned.
  if (compile) {
    if (compilestate.empty()) {
      machine->CompileStates();
    } else if (TXBaseState* s = machine->StateByName(compilestate); s && !s->Compiled) {
      s->Compile();
    }
  }
  return Handle(machine);
}

// Every library machine's code compiles again at its next run. The state that runs now keeps its
// program; so do states further up a chain of nested runs, whose programs an uncompile would only
// retire until their runs return.
void LibraryFlush() {
  TXStateMachineLibrary* l = Library();
  if (!l) return;
  // Null when no state code is running. No machine then equals current, and each one takes the
  // short path through UncompileStates.
  TXStateMachine* current = CurrentScriptStateMachine();
  for (int32_t i = 0; i < l->Count(); ++i) {
    TXStateMachine* machine = l->Machine(i);
    if (machine != current) {
      machine->UncompileStates();
      continue;
    }
    // The machine that is running has to be handled state by state, since the native was called
    // from its code and that program must outlive this call.
    for (int32_t s = 0; s < machine->GetStateCount(); ++s) {
      TXBaseState* state = machine->GetState(s);
      auto* dws = dynamic_cast<TXDWSState*>(state);
      // A state is uncompiled only if it is neither the current one nor inside a run. Say state 0
      // is current, state 1 has a RunDepth of 1 and state 2 is idle: only state 2 loses its
      // program. A state that is not a TXDWSState has no depth to ask for, so only the test
      // against the current state protects it.
      if (state && state != machine->CurrentState() && !(dws && dws->RunDepth() > 0)) state->Uncompile();
    }
  }
}
void LoadGlobal() {
  // The flush comes first and does not depend on the rest, so library code is marked for compiling
  // again even if there is no project or no global script name. Code compiled before the load
  // would otherwise stay in use beside the newly loaded global script.
  LibraryFlush();
  TXProject* p = Project();
  TXDMScript* m = ExistingDMScript();
  if (!p || !m) return;
  const std::string& name = p->Resource().DMScriptGlobalFileName;
  std::string resolved;
  // An empty name means that the project has no global script, and it is left out before the
  // folder check. Only the resolved path goes to the manager.
  if (!name.empty() && ConfineFileName(name, resolved)) m->LoadGlobal(resolved, true);
}
void ReloadScript(std::string filescript) {
  // Reloads by file name through the library; without a library the call has no effect.
  if (TXStateMachineLibrary* l = Library()) l->ReloadByFileName(filescript);
}
void ReloadLibrary() {
  if (TXStateMachineLibrary* l = Library()) l->ReloadAll();
}
void ReloadGui() {
  TXProject* p = Project();
  TXBaseControl* root = p ? p->GuiRoot() : nullptr;
  // The GUI root's machine is reached through the control, not through the library, so it is
  // reloaded in place from the file name the control holds. A non-null machine implies a non-null
  // root, which is why root is not tested again.
  TXStateMachine* machine = root ? root->StateMachine() : nullptr;
  if (machine) TXStateMachineLibrary::ReloadInto(*machine, root->GetStateMachineFileName());
}

// ---- Arguments of a machine ----

// The machine's own table; nil for a bad handle or a machine no state with parameters ran on.
TXStateMachineArgs* ArgsOf(int32_t smhnd) {
  TXStateMachine* m = Machine(smhnd);
  return m ? m->Arguments() : nullptr;
}
// Fills all four var parameters in either case. Without a declaration the script gets an empty
// key, size 0, an empty type and False, so its variables never keep values from an earlier call.
// The enbl output reports the declaration's Used flag.
void PutInfo(const TXArgInfo* AInfo, TKVRStringVar key, TKVRVar<int32_t> size, TKVRStringVar typ, TKVRVar<bool> enbl) {
  key.Set(AInfo ? AInfo->Key : std::string());
  size.Set(AInfo ? AInfo->Size : 0);
  typ.Set(AInfo ? AInfo->TypeName : std::string());
  enbl.Set(AInfo && AInfo->Used);
}
// The result is an address in the script's memory, not a host pointer; a missing table gives
// address 0, which a script sees as nil.
TKVRGuestPointer DataOf(TXStateMachineArgs* AArgs, int32_t ADeclaration) {
  return TKVRGuestPointer{AArgs ? AArgs->GetArgData(ADeclaration) : 0};
}
// Copies the declaration's size of bytes from the script's memory into the machine's block, made
// first when missing; a source the script may not read copies nothing.
void SetData(TXStateMachine* AMachine, int32_t ADeclaration, TKVRGuestPointer AData) {
  if (!AMachine) return;
  TXStateMachineArgs* own = AMachine->Arguments();
  TXStateMachine* library = AMachine->LibraryMachine();
  // Declarations come from the machine's own table if it has one, otherwise from its library
  // machine. The choice is made per table: when an own table exists but lacks this declaration,
  // the library is not asked.
  TXStateMachineArgs* declarations = own ? own : library ? library->Arguments() : nullptr;
  const TXArgInfo* info = declarations ? declarations->GetArgInfo(ADeclaration) : nullptr;
  // The size must be positive before the casts below, since a negative int32_t cast to uint32_t
  // becomes huge: -1 would turn into 4294967295 bytes.
  if (!info || info->Size <= 0) return;
  TKVRGuestMemory& memory = TKVRGuestMemory::Instance();
  // The whole range is checked, not just its start, so a 12-byte argument needs 12 readable bytes
  // at the given address. This happens before the block is made, so a refused source leaves the
  // machine without a new table or block.
  const uint8_t* source = memory.GuestPtr(AData.Address, uint32_t(info->Size), GuestPermRead);
  if (!source) return;
  // GetArguments is used here instead of Arguments, which may be null on a machine that has taken
  // its declarations from the library. A block address of 0 means that there is nowhere to write,
  // and the copy is skipped.
  const TGuestAddr block = AMachine->GetArguments()->GetOrCreateArgData(ADeclaration);
  if (block) memory.WriteBytes(block, source, uint32_t(info->Size));
}

int32_t ArgsCount(int32_t smhnd) {
  TXStateMachineArgs* a = ArgsOf(smhnd);
  return a ? a->GetCount() : 0;
}
// Both key and size go into the search. A machine without a table gives -1, since 0 is a usable
// index.
int32_t ArgIndByKey(int32_t smhnd, std::string key, int32_t size) {
  TXStateMachineArgs* a = ArgsOf(smhnd);
  return a ? a->FindArg(key, size) : -1;
}
std::string ArgKeyByInd(int32_t smhnd, int32_t argind) {
  TXStateMachineArgs* a = ArgsOf(smhnd);
  const TXArgInfo* info = a ? a->GetArgInfo(argind) : nullptr;
  return info ? info->Key : std::string();
}
void ArgInfoByInd(int32_t smhnd, int32_t argind, TKVRStringVar key, TKVRVar<int32_t> size, TKVRStringVar typ,
                  TKVRVar<bool> enbl) {
  TXStateMachineArgs* a = ArgsOf(smhnd);
  PutInfo(a ? a->GetArgInfo(argind) : nullptr, key, size, typ, enbl);
}
TKVRGuestPointer ArgDataByInd(int32_t smhnd, int32_t argind) { return DataOf(ArgsOf(smhnd), argind); }
// SetData accepts a null machine, so the lookup is passed on directly.
void SetArgDataByInd(int32_t smhnd, int32_t argind, TKVRGuestPointer data) { SetData(Machine(smhnd), argind, data); }

// ---- Arguments of a state ----

// The declaration index at a position of the state's argument map; -1 when either is missing.
int32_t DeclarationAt(const TXDWSState* AState, int32_t argind) {
  // Translates between two numberings: argind counts the state's own arguments, while the result
  // counts the declarations in a machine's table. With references 4 and 1, argind 0 gives 4,
  // argind 1 gives 1 and argind 2 gives -1. The range test comes before the cast to size_t, where
  // a negative number would become very large.
  if (!AState || argind < 0 || argind >= AState->GetArgumentRefCount()) return -1;
  return AState->ArgumentRefs()[size_t(argind)];
}
const TXArgInfo* StateArgInfo(const TXDWSState* AState, int32_t argind) {
  // The declaration is read from the table of the machine that owns the state, whichever machine
  // the state may be run for.
  TXStateMachine* owner = AState ? AState->Machine() : nullptr;
  TXStateMachineArgs* a = owner ? owner->Arguments() : nullptr;
  return a ? a->GetArgInfo(DeclarationAt(AState, argind)) : nullptr;
}

int32_t StateArgsCount(int32_t statehnd) {
  TXDWSState* s = State(statehnd);
  return s ? s->GetArgumentRefCount() : 0;
}
int32_t StateArgIndByKey(int32_t statehnd, std::string key, int32_t size) {
  TXDWSState* s = State(statehnd);
  // A bad state handle gives 0 here, while ArgIndByKey gives -1 for a bad machine handle.
  return s ? s->FindArgumentRef(key, size) : 0;
}
std::string StateArgKeyByInd(int32_t statehnd, int32_t argind) {
  const TXArgInfo* info = StateArgInfo(State(statehnd), argind);
  return info ? info->Key : std::string();
}
void StateArgInfoByInd(int32_t statehnd, int32_t argind, TKVRStringVar key, TKVRVar<int32_t> size,
                       TKVRStringVar typ, TKVRVar<bool> enbl) {
  PutInfo(StateArgInfo(State(statehnd), argind), key, size, typ, enbl);
}
TKVRGuestPointer StateArgDataByInd(int32_t smhnd, int32_t statehnd, int32_t argind) {
  // The state supplies the declaration index and smhnd supplies the value block, so one state can
  // be asked about the values of different machines. Only the machine's own table is read; there
  // is no step to the library as in SetData.
  TXDWSState* s = State(statehnd);
  return DataOf(s ? ArgsOf(smhnd) : nullptr, DeclarationAt(s, argind));
}
void StateSetArgDataByInd(int32_t smhnd, int32_t statehnd, int32_t argind, TKVRGuestPointer data) {
  TXDWSState* s = State(statehnd);
  // The first test makes sure that the position maps to a declaration in the owner's table.
  // SetData then looks the same index up again for the machine that receives the data, and the
  // size found there decides how many bytes are copied.
  if (StateArgInfo(s, argind)) SetData(Machine(smhnd), DeclarationAt(s, argind), data);
}

// ---- Global variables ----

TKVRParserStruct* Struct(int32_t AHandle) {
  TXDMScript* m = ExistingDMScript();
  return m ? m->ParserStructByHandle(AHandle) : nullptr;
}
void GlobalsToParser(int32_t handle, std::string justkey, bool excludeprivate, bool addchild) {
  TKVRParserStruct* node = Struct(handle);
  // The manager takes addchild before excludeprivate, the reverse of the script's order. Both are
  // bool, so the compiler would not notice if they were swapped. A resolved node also shows that a
  // manager exists, so GetDMScript needs no test.
  if (node) GetDMScript()->GlobalVariablesSaveToParser(node, justkey, addchild, excludeprivate, true);
}
void GlobalsFromParser(int32_t handle, std::string justkey, bool excludeprivate, bool findkey) {
  TKVRParserStruct* node = Struct(handle);
  // Here too the flags change places: the script gives excludeprivate first, the manager wants
  // findkey first.
  if (node) GetDMScript()->GlobalVariablesLoadFromParser(node, justkey, findkey, excludeprivate);
}
void GlobalsFromStack(int32_t statemachinehandle, std::string keyclass, std::string keyvar) {
  TXStateMachine* m = Machine(statemachinehandle);
  // The "stack" is the machine's variable store. Load copies from it into the globals, and
  // GlobalsToStack below copies the globals into it.
  if (m) GetDMScript()->GlobalVariablesLoadFromStack(m->Variables(), keyclass, keyvar);
}
void GlobalsToStack(int32_t statemachinehandle, std::string keyclass, std::string keyvar) {
  TXStateMachine* m = Machine(statemachinehandle);
  if (m) GetDMScript()->GlobalVariablesSaveToStack(m->Variables(), keyclass, keyvar);
}

}  // namespace

void RegisterStateMachineLibraryNatives(TXDMScript& m) {
  m.Register<&LibraryGet>("function StateMachineLibraryGet(const filename: String): Integer");
  m.Register<&LibraryGetOrAdd>("function StateMachineLibraryGetOrAdd(const filename: String): Integer");
  m.Register<&LibraryGetOrAddExt>(
      "function StateMachineLibraryGetOrAddExt(const filename: String; const compile: Boolean; const compilestate: String): Integer");
  m.Register<&LibraryFlush>("procedure StateMachineLibraryFlush()");
  m.Register<&LoadGlobal>("procedure StateMachineLoadGlobal()");
  // Loading and reloading are the same function, so either name flushes the library and then loads
  // the global script.
  m.Register<&LoadGlobal>("procedure StateMachineReloadGlobal()");
  m.Register<&ReloadScript>("procedure StateMachineReloadScript(const filescript: String)");
  m.Register<&ReloadLibrary>("procedure StateMachineReloadLibrary");
  m.Register<&ReloadGui>("procedure StateMachineReloadGUI");

  m.Register<&ArgsCount>("function StateMachineGetArgsCount(const smhnd: Integer): Integer");
  m.Register<&ArgIndByKey>("function StateMachineGetArgIndByKey(const smhnd: Integer; const key: String; const size: Integer): Integer");
  m.Register<&ArgKeyByInd>("function StateMachineGetArgKeyByInd(const smhnd, argind: Integer): String");
  // The var parameters of the declaration match the TKVRVar and TKVRStringVar parameters of the
  // function, which write back into the script's variables.
  m.Register<&ArgInfoByInd>(
      "procedure StateMachineGetArgInfoByInd(const smhnd, argind: Integer; var key: String; var size: Integer; var typ: String; var enbl: Boolean)");
  // Pointer corresponds to TKVRGuestPointer on the C++ side, both as a result and as a parameter.
  m.Register<&ArgDataByInd>("function StateMachineGetArgDataByInd(const smhnd, argind: Integer): Pointer");
  m.Register<&SetArgDataByInd>("procedure StateMachineSetArgDataByInd(const smhnd, argind: Integer; data: Pointer)");

  m.Register<&StateArgsCount>("function StateGetArgsCount(const statehnd: Integer): Integer");
  m.Register<&StateArgIndByKey>("function StateGetArgIndByKey(const statehnd: Integer; const key: String; const size: Integer): Integer");
  m.Register<&StateArgKeyByInd>("function StateGetArgKeyByInd(const statehnd, argind: Integer): String");
  m.Register<&StateArgInfoByInd>(
      "procedure StateGetArgInfoByInd(const statehnd, argind: Integer; var key: String; var size: Integer; var typ: String; var enbl: Boolean)");
  // The machine handle comes before the state handle; both are plain integers, so a mix-up in a
  // script shows only as a failed lookup.
  m.Register<&StateArgDataByInd>("function StateGetArgDataByInd(const smhnd, statehnd, argind: Integer): Pointer");
  m.Register<&StateSetArgDataByInd>("procedure StateSetArgDataByInd(const smhnd, statehnd, argind: Integer; data: Pointer)");

  m.Register<&GlobalsToParser>(
      "procedure StateMachineGlobalVariablesSaveToParser(const handle: Integer; const justkey: String; const excludeprivate, addchild: Boolean)");
  m.Register<&GlobalsFromParser>(
      "procedure StateMachineGlobalVariablesLoadFromParser(const handle: Integer; const justkey: String; const excludeprivate, findkey: Boolean)");
  m.Register<&GlobalsFromStack>(
      "procedure StateMachineGlobalVariablesLoadFromStack(const statemachinehandle: Integer; const keyclass, keyvar: String)");
  m.Register<&GlobalsToStack>(
      "procedure StateMachineGlobalVariablesSaveToStack(const statemachinehandle: Integer; const keyclass, keyvar: String)");
}

}  // namespace kvr
