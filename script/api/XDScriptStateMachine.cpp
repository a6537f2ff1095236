/*
 * Gives scripts natives that read and change the state machine the script manager reports as
 * current: its state, the files behind it and its named variables. Each of these natives looks the
 * machine up again through CurrentScriptStateMachine, so nothing is cached between calls. Variable
 * natives go on through the namedvalues helpers or straight to the machine, and with no machine
 * they give a neutral result or do nothing. RegisterScriptStateMachineUnit ties the functions to
 * their script declarations, and InstallScriptStateMachineUnit must hand that routine over before
 * the manager can use it.
 */
#include "script/api/XDScriptStateMachine.h"

#include "core/text/KVRUtils.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

// Null has two sources here: no script manager exists yet, or the manager's current machine is
// missing or not a TXStateMachine, in which case dynamic_cast yields null. Callers need only the
// one null check.
TXStateMachine* CurrentScriptStateMachine() {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXStateMachine*>(m->CurrentStateMachine()) : nullptr;
}

// ---- Named values ----

namespace namedvalues {

std::string FloatText(float AValue) { return FloatToStrDot(static_cast<long double>(AValue)); }

// These helpers take the machine as a parameter and sit outside the unnamed namespace, so code
// that finds its machine in another way can share them. Each accepts null: getters then return
// empty text, 0 or false, and setters drop the value.
std::string Get(const TXStateMachine* AMachine, std::string_view AKey) {
  return AMachine ? AMachine->GetValue(AKey) : std::string();
}
void Set(TXStateMachine* AMachine, std::string_view AKey, std::string_view AValue) {
  if (AMachine) AMachine->SetValue(AKey, AValue);
}
// A result of 0 can also mean that there was no machine, so it does not prove that the variable is
// stored.
int32_t GetInt(const TXStateMachine* AMachine, std::string_view AKey) { return AMachine ? AMachine->GetIntValue(AKey) : 0; }
void SetInt(TXStateMachine* AMachine, std::string_view AKey, int32_t AValue) {
  if (AMachine) AMachine->SetIntValue(AKey, AValue);
}
float GetFloat(const TXStateMachine* AMachine, std::string_view AKey) {
  return AMachine ? AMachine->GetFloatValue(AKey) : 0.0f;
}
// Unlike the integer and boolean setters, this one formats the number here and stores it through
// the text setter. SetFloatInd does the same, so both float paths write the same text for the same
// value.
void SetFloat(TXStateMachine* AMachine, std::string_view AKey, float AValue) {
  if (AMachine) AMachine->SetValue(AKey, FloatText(AValue));
}
bool GetBool(const TXStateMachine* AMachine, std::string_view AKey) { return AMachine && AMachine->GetBoolValue(AKey); }
void SetBool(TXStateMachine* AMachine, std::string_view AKey, bool AValue) {
  if (AMachine) AMachine->SetBoolValue(AKey, AValue);
}
std::string GetInd(const TXStateMachine* AMachine, int32_t AIndex) {
  return AMachine ? AMachine->GetValueInd(AIndex) : std::string();
}
void SetInd(TXStateMachine* AMachine, int32_t AIndex, std::string_view AValue) {
  if (AMachine) AMachine->SetValueInd(AIndex, AValue);
}
int32_t GetIntInd(const TXStateMachine* AMachine, int32_t AIndex) { return AMachine ? AMachine->GetIntValueInd(AIndex) : 0; }
void SetIntInd(TXStateMachine* AMachine, int32_t AIndex, int32_t AValue) {
  if (AMachine) AMachine->SetIntValueInd(AIndex, AValue);
}
float GetFloatInd(const TXStateMachine* AMachine, int32_t AIndex) {
  return AMachine ? AMachine->GetFloatValueInd(AIndex) : 0.0f;
}
void SetFloatInd(TXStateMachine* AMachine, int32_t AIndex, float AValue) {
  if (AMachine) AMachine->SetValueInd(AIndex, FloatText(AValue));
}
bool GetBoolInd(const TXStateMachine* AMachine, int32_t AIndex) { return AMachine && AMachine->GetBoolValueInd(AIndex); }
void SetBoolInd(TXStateMachine* AMachine, int32_t AIndex, bool AValue) {
  if (AMachine) AMachine->SetBoolValueInd(AIndex, AValue);
}
std::string GetKeyName(const TXStateMachine* AMachine, int32_t AIndex) {
  return AMachine ? AMachine->GetKeyNameInd(AIndex) : std::string();
}
void SetKeyName(TXStateMachine* AMachine, int32_t AIndex, std::string_view AName) {
  if (AMachine) AMachine->SetKeyNameInd(AIndex, AName);
}
int32_t GetCount(const TXStateMachine* AMachine) { return AMachine ? AMachine->GetVarsCount() : 0; }
void SetCount(TXStateMachine* AMachine, int32_t ACount) {
  if (AMachine) AMachine->SetVarsCount(ACount);
}
// Works on the variable store itself, while SetCount goes through the machine's SetVarsCount.
void Clear(TXStateMachine* AMachine) {
  if (AMachine) AMachine->Variables()->Clear();
}

}  // namespace namedvalues

namespace {

namespace nv = namedvalues;

TXStateMachine* M() { return CurrentScriptStateMachine(); }

// Maps null to 0, so callers can pass a machine or state pointer on without testing it first.
int32_t Handle(TXScriptObject* AObject) { return AObject ? AObject->ScriptHandle() : 0; }

// ---- States and files ----

int32_t NCurrentStateOwner() {
  // The handle comes from the state's own Machine(), not from m, so it stays right if the current
  // state belongs to a different machine. Without a current state the result is 0.
  TXStateMachine* m = M();
  TXBaseState* s = m ? m->CurrentState() : nullptr;
  return s ? Handle(s->Machine()) : 0;
}
std::string NCurrentState() {
  TXStateMachine* m = M();
  return m ? m->GetCurrentStateName() : std::string();
}
int32_t NGetCurrentStateMachineHandle() { return Handle(M()); }
int32_t NGetCurrentStateHandle() {
  TXStateMachine* m = M();
  return m ? Handle(m->CurrentState()) : 0;
}
// Gives -1 without a machine, since 0 could be taken for a real index.
int32_t NGetCurrentStateIndex() {
  TXStateMachine* m = M();
  return m ? m->CurrentStateIndex() : -1;
}
std::string NGetCurrentStateMachineFileName() {
  TXStateMachine* m = M();
  return m ? m->FileName() : std::string();
}
// The state's own file wins only when its UsedFile flag is set; otherwise, or with no current
// state, the machine's file is the answer. With machine file "a" and state file "b", the result is
// "b" when the flag is set and "a" when it is not.
std::string NGetCurrentStateFileName() {
  TXStateMachine* m = M();
  if (!m) return {};
  const TXBaseState* s = m->CurrentState();
  return s && (s->Flags & TXStateFlags::UsedFile) ? s->UsedFileName : m->FileName();
}
bool NGetCurrentStateIsUsedFile() {
  TXStateMachine* m = M();
  const TXBaseState* s = m ? m->CurrentState() : nullptr;
  return s && (s->Flags & TXStateFlags::UsedFile);
}
// Returns the field without looking at the UsedFile flag, so the text can be non-empty while
// GetCurrentStateIsUsedFile says False. Scripts that need the file in effect should call
// GetCurrentStateFileName.
std::string NGetCurrentStateUsedFileName() {
  TXStateMachine* m = M();
  const TXBaseState* s = m ? m->CurrentState() : nullptr;
  return s ? s->UsedFileName : std::string();
}
// The name is held by value, so it stays valid for the whole switch even if the variable it came
// from changes meanwhile. The machine pointer is not used again after the call.
void NSwitchTo(std::string state) {
  if (TXStateMachine* m = M()) m->SwitchTo(state);
}
void NExecuteState(std::string state) {
  if (TXStateMachine* m = M()) m->ExecuteStateByName(state);
}
// Asks the manager, not the state machine, so it works without a current machine. The answer holds
// only for the moment of the call.
bool NGetValidGameObjectHandle(int32_t gohandle) { return GetDMScript()->GameObjectByHandle(gohandle) != nullptr; }

// ---- Variables ----

std::string NGetValueByName(std::string name) { return nv::Get(M(), name); }
// The helpers receive views of these string parameters, which live only until the native returns.
void NSetValueByName(std::string name, std::string value) { nv::Set(M(), name, value); }
float NGetFloatValueByName(std::string name) { return nv::GetFloat(M(), name); }
void NSetFloatValueByName(std::string name, float value) { nv::SetFloat(M(), name, value); }
int32_t NGetIntValueByName(std::string name) { return nv::GetInt(M(), name); }
void NSetIntValueByName(std::string name, int32_t value) { nv::SetInt(M(), name, value); }
bool NGetBoolValueByName(std::string name) { return nv::GetBool(M(), name); }
void NSetBoolValueByName(std::string name, bool value) { nv::SetBool(M(), name, value); }
// Without a machine this is -1, so check the result before passing it to the ByIndex natives.
int32_t NGetIndexByName(std::string name) {
  TXStateMachine* m = M();
  return m ? m->GetVariables().IndexOfKey(name) : -1;
}
// False also covers having no machine; True means that a machine is current and reports the name.
bool NGetValueExistedByName(std::string name) {
  TXStateMachine* m = M();
  return m && m->ValueExists(name);
}

std::string NGetValueByIndex(int32_t index) { return nv::GetInd(M(), index); }
void NSetValueByIndex(int32_t index, std::string value) { nv::SetInd(M(), index, value); }
float NGetFloatValueByIndex(int32_t index) { return nv::GetFloatInd(M(), index); }
void NSetFloatValueByIndex(int32_t index, float value) { nv::SetFloatInd(M(), index, value); }
int32_t NGetIntValueByIndex(int32_t index) { return nv::GetIntInd(M(), index); }
void NSetIntValueByIndex(int32_t index, int32_t value) { nv::SetIntInd(M(), index, value); }
bool NGetBoolValueByIndex(int32_t index) { return nv::GetBoolInd(M(), index); }
void NSetBoolValueByIndex(int32_t index, bool value) { nv::SetBoolInd(M(), index, value); }
std::string NGetNameByIndex(int32_t index) { return nv::GetKeyName(M(), index); }
void NSetNameByIndex(int32_t index, std::string name) { nv::SetKeyName(M(), index, name); }
// Calls the store's Delete directly, with no range check here.
void NDeleteVariableByIndex(int32_t index) {
  if (TXStateMachine* m = M()) m->Variables()->Delete(index);
}
bool NGetValueExistedByIndex(int32_t index) {
  TXStateMachine* m = M();
  return m && m->ValueIndExists(index);
}
int32_t NGetVarsCount() { return nv::GetCount(M()); }
void NSetVarsCount(int32_t count) { nv::SetCount(M(), count); }
void NClearVariables() { nv::Clear(M()); }

}  // namespace

// Runs from top to bottom on one manager: thread lock and function address natives first, then
// this unit's own, then the handle and library groups. In each pair String stands for std::string,
// Integer for int32_t, Float for float and Boolean for bool, so change a declaration and its C++
// signature together.
void RegisterScriptStateMachineUnit(TXDMScript& m) {
  RegisterThreadLockNatives(m);
  RegisterFunctionAddressNatives(m);

  // The current state machine: states and files
  m.Register<&NCurrentStateOwner>(" function CurrentStateOwner(): Integer");
  m.Register<&NCurrentState>(" function CurrentState(): String");
  // A second script name for the function already registered as CurrentState; a change to
  // NCurrentState affects both.
  m.Register<&NCurrentState>(" function GetCurrentStateName: String");
  m.Register<&NGetCurrentStateMachineHandle>(" function GetCurrentStateMachineHandle(): Integer");
  m.Register<&NGetCurrentStateHandle>(" function GetCurrentStateHandle: Integer");
  m.Register<&NGetCurrentStateIndex>(" function GetCurrentStateIndex: Integer");
  m.Register<&NGetCurrentStateMachineFileName>(" function GetCurrentStateMachineFileName: String");
  m.Register<&NGetCurrentStateFileName>(" function GetCurrentStateFileName: String");
  m.Register<&NGetCurrentStateIsUsedFile>(" function GetCurrentStateIsUsedFile: Boolean");
  m.Register<&NGetCurrentStateUsedFileName>(" function GetCurrentStateUsedFileName: String");
  m.Register<&NSwitchTo>("procedure SwitchTo(const state: String)");
  m.Register<&NExecuteState>("procedure ExecuteState(const state: String)");
  m.Register<&NGetValidGameObjectHandle>(" function GetValidGameObjectHandle(gohandle: Integer): Boolean");

  // Variables by name
  m.Register<&NGetValueByName>(" function GetValueByName(const name: String): String");
  m.Register<&NSetValueByName>("procedure SetValueByName(const name: String; const value: String)");
  m.Register<&NGetFloatValueByName>(" function GetFloatValueByName(const name: String): Float");
  m.Register<&NSetFloatValueByName>("procedure SetFloatValueByName(const name: String; value: Float)");
  m.Register<&NGetIntValueByName>(" function GetIntValueByName(const name: String): Integer");
  m.Register<&NSetIntValueByName>("procedure SetIntValueByName(const name: String; value: Integer)");
  m.Register<&NGetBoolValueByName>(" function GetBoolValueByName(const name: String): Boolean");
  m.Register<&NSetBoolValueByName>("procedure SetBoolValueByName(const name: String; value: Boolean)");
  m.Register<&NGetIndexByName>(" function GetIndexByName(const name: String): Integer");
  m.Register<&NGetValueExistedByName>(" function GetValueExistedByName(const name: String): Boolean");

  // Variables by index
  m.Register<&NGetValueByIndex>(" function GetValueByIndex(index: Integer): String");
  m.Register<&NSetValueByIndex>("procedure SetValueByIndex(index: Integer; const value: String)");
  m.Register<&NGetFloatValueByIndex>(" function GetFloatValueByIndex(index: Integer): Float");
  m.Register<&NSetFloatValueByIndex>("procedure SetFloatValueByIndex(index: Integer; value: Float)");
  m.Register<&NGetIntValueByIndex>(" function GetIntValueByIndex(index: Integer): Integer");
  m.Register<&NSetIntValueByIndex>("procedure SetIntValueByIndex(index: Integer; value: Integer)");
  m.Register<&NGetBoolValueByIndex>(" function GetBoolValueByIndex(index: Integer): Boolean");
  m.Register<&NSetBoolValueByIndex>("procedure SetBoolValueByIndex(index: Integer; value: Boolean)");
  m.Register<&NGetNameByIndex>(" function GetNameByIndex(index: Integer): String");
  m.Register<&NSetNameByIndex>("procedure SetNameByIndex(index: Integer; const name: String)");
  m.Register<&NDeleteVariableByIndex>("procedure DeleteVariableByIndex(index: Integer)");
  m.Register<&NGetValueExistedByIndex>(" function GetValueExistedByIndex(index: Integer): Boolean");

  // The store as a whole
  m.Register<&NGetVarsCount>(" function GetVarsCount(): Integer");
  m.Register<&NSetVarsCount>("procedure SetVarsCount(count: Integer)");
  m.Register<&NClearVariables>("procedure ClearVariables()");

  RegisterStateMachineHandleNatives(m);
  RegisterStateMachineLibraryNatives(m);
}

// Passes only the routine's address for the StateMachine slot, so no manager is needed as an
// argument here.
void InstallScriptStateMachineUnit() {
  SetScriptUnitRegistration(TXScriptUnit::StateMachine, &RegisterScriptStateMachineUnit);
}

}  // namespace kvr
