/*
 * Gives scripts access to the state machine of a game object: its activity and interval, its
 * current and delayed states, and the variables held by the machine. An operation is written once
 * as a function on an object already found, and registration wraps it in a form for the script's
 * own object, a form for an object named by handle, or both. The lookups give null as soon as one
 * link is missing and also serve the unit's other aspect files. Registration runs only when a
 * script manager is made, so the install routine has to fill the manager's slot before that.
 */
#include "script/api/XDScriptGameObject.h"

#include <string>

#include "core/rtl/RtlStrings.h"
#include "script/api/XDScriptGameObjectForms.h"
#include "script/api/XDScriptStateMachine.h"
#include "script/cpu/KVRNatives.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace gonatives {

// Finds the object that the running script belongs to. The cast gives null both when the manager
// has no such object and when it has one of another kind, so one test covers a missing manager, a
// missing object and a wrong type.
TXGameObject* My() {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXGameObject*>(m->GetMyGameObject()) : nullptr;
}

// Like My, but starting from a handle. A handle that names some other kind of script object gives
// null just as an unknown one does, so callers need not tell the two apart.
TXGameObject* ByHandle(int32_t AHandle) {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXGameObject*>(m->GameObjectByHandle(AHandle)) : nullptr;
}

// Walks from the manager to its players, to the named player and to that player's object, stopping
// with null at the first missing link. The index is handed on as it is, so its range is a matter
// for GetGameObject.
TXGameObject* ByIndex(const std::string& APlayerName, int32_t AIndex) {
  TXDMScript* m = ExistingDMScript();
  TXScriptPlayers* players = m ? m->GetPlayers() : nullptr;
  auto* player = players ? dynamic_cast<TXPlayer*>(players->FindPlayer(APlayerName)) : nullptr;
  return player ? dynamic_cast<TXGameObject*>(player->GetGameObject(AIndex)) : nullptr;
}

// Passes a missing object on as a missing machine. The variable functions below hand the result
// straight to the namedvalues functions without a test, so those have to accept a null machine.
TXStateMachine* MachineOf(TXGameObject* AObject) { return AObject ? AObject->GetStateMachine() : nullptr; }

// The way back from an object to what a script can hold. Scripts see 0 where there is no object,
// so natives that return a handle can pass a null pointer here without a test of their own.
int32_t HandleOf(TXGameObject* AObject) { return AObject ? AObject->ScriptHandle() : 0; }

// Reads the string that the caller's result variable holds at this moment. The word at the top of
// the guest stack is taken as the address of that variable: with ESP at 0x1000 and 0x2000 stored
// there, the string variable at 0x2000 is read. It is therefore valid only inside a native that
// returns a string, while ESP still points at that word.
std::string HeldResult(TKVRCpu& ACpu) {
  TKVRGuestMemory& memory = ACpu.Memory();
  return TKVRStringVar(memory, memory.Read<uint32_t>(ACpu.R[ESP])).Get();
}

namespace {

namespace nv = namedvalues;

// ---- Machine, interval and states ----

bool GetActive(TXGameObject& o) { return o.GetStateMachineActive(); }
void SetActive(TXGameObject& o, bool active) { o.SetStateMachineActive(active); }
int32_t GetInterval(TXGameObject& o) { return o.GetStateMachineInterval(); }
// Stored as it stands; the player re-sorts its stepping.
void SetInterval(TXGameObject& o, int32_t interval) { o.SetStateMachineIntervalScript(interval); }
std::string GetStateName(TXGameObject& o) { return o.GetStateName(); }
void SwitchToState(TXGameObject& o, std::string statename) { o.SwitchToState(statename); }
void ExecuteState(TXGameObject& o, std::string state) { o.ExecuteState(state); }

// Names its object by player and index, which neither the My form nor the handle form can do, so
// it looks the object up itself. An unknown player or a missing object makes the call do nothing.
void ByIndexSwitchToState(std::string playername, int32_t index, std::string statename) {
  if (TXGameObject* o = ByIndex(playername, index)) o->SwitchToState(statename);
}

// A pending delay of the same state keeps its time; any other request goes to the object.
void DelayExecuteState(TXGameObject& o, std::string state, float ftime) {
  // A negative DelayTime means that no delay is pending, while 0 still counts as pending.
  if (o.DelayTime >= 0) {
    TXStateMachine* m = o.GetStateMachine();
    // DelayStateIndex counts from 1 and keeps 0 for no state, whereas GetStateName counts from 0,
    // hence the subtraction: a stored 3 is compared with the name at 2. Letter case does not
    // matter. With "Walk" pending at 0.4, a request for "walk" in 2.0 returns here and 0.4 stands;
    // without this a script that repeats its request on every run could put the state off again
    // and again.
    if (m && o.DelayStateIndex > 0 && SameText(m->GetStateName(o.DelayStateIndex - 1), state)) return;
  }
  // Reached when nothing is pending, when another state is asked for, or when the pending state
  // cannot be named because there is no machine or no index.
  o.DelayExecuteState(state, ftime);
}
// Turns the index that counts from 1 back into a name, as DelayExecuteState does for its
// comparison. It goes by the index and the machine alone and does not look at DelayTime; an empty
// string means that one of the two is missing.
std::string GetDelayExecuteStateName(TXGameObject& o) {
  TXStateMachine* m = o.GetStateMachine();
  return m && o.DelayStateIndex > 0 ? m->GetStateName(o.DelayStateIndex - 1) : std::string();
}
void CancelDelayExecuteState(TXGameObject& o) { o.CancelDelayExecuteState(); }

// ---- Variables of the object's machine ----

void SetValue(TXGameObject& o, std::string key, std::string value) { nv::Set(MachineOf(&o), key, value); }
std::string GetValue(TXGameObject& o, std::string key) { return nv::Get(MachineOf(&o), key); }
// The typed pairs differ only in the namedvalues function they call. All of them reach the
// variables of the same machine, so a key means the same variable whichever pair is used.
void SetIntValue(TXGameObject& o, std::string key, int32_t value) { nv::SetInt(MachineOf(&o), key, value); }
int32_t GetIntValue(TXGameObject& o, std::string key) { return nv::GetInt(MachineOf(&o), key); }
void SetFloatValue(TXGameObject& o, std::string key, float value) { nv::SetFloat(MachineOf(&o), key, value); }
float GetFloatValue(TXGameObject& o, std::string key) { return nv::GetFloat(MachineOf(&o), key); }
void SetBoolValue(TXGameObject& o, std::string key, bool value) { nv::SetBool(MachineOf(&o), key, value); }
bool GetBoolValue(TXGameObject& o, std::string key) { return nv::GetBool(MachineOf(&o), key); }
// From here on a variable is named by its position instead of its key. The index goes on
// unchecked, so the namedvalues functions decide what an index out of range does.
void SetValueInd(TXGameObject& o, int32_t index, std::string value) { nv::SetInd(MachineOf(&o), index, value); }
std::string GetValueInd(TXGameObject& o, int32_t index) { return nv::GetInd(MachineOf(&o), index); }
void SetIntValueInd(TXGameObject& o, int32_t index, int32_t value) { nv::SetIntInd(MachineOf(&o), index, value); }
int32_t GetIntValueInd(TXGameObject& o, int32_t index) { return nv::GetIntInd(MachineOf(&o), index); }
void SetFloatValueInd(TXGameObject& o, int32_t index, float value) { nv::SetFloatInd(MachineOf(&o), index, value); }
float GetFloatValueInd(TXGameObject& o, int32_t index) { return nv::GetFloatInd(MachineOf(&o), index); }
void SetBoolValueInd(TXGameObject& o, int32_t index, bool value) { nv::SetBoolInd(MachineOf(&o), index, value); }
bool GetBoolValueInd(TXGameObject& o, int32_t index) { return nv::GetBoolInd(MachineOf(&o), index); }
// Works on the key found at a position, not on the value stored under it. After a rename, scripts
// that use the key have to use the new name, while access by position does not depend on it.
void SetKeyNameInd(TXGameObject& o, int32_t index, std::string name) { nv::SetKeyName(MachineOf(&o), index, name); }
std::string GetKeyNameInd(TXGameObject& o, int32_t index) { return nv::GetKeyName(MachineOf(&o), index); }
void SetVarsCount(TXGameObject& o, int32_t count) { nv::SetCount(MachineOf(&o), count); }
int32_t GetVarsCount(TXGameObject& o) { return nv::GetCount(MachineOf(&o)); }
void ClearVariables(TXGameObject& o) { nv::Clear(MachineOf(&o)); }

}  // namespace

// The declaration text is what ties a native to its script name and parameters, and it has to
// agree with the function in the form. MyForm leaves out the object and HandleForm puts gohandle
// in its place: SetIntValueInd(o, index, value) is declared with (index, value) in one and
// (gohandle, index, value) in the other. A changed parameter therefore needs a change in the text
// of both.
void RegisterStateNatives(TXDMScript& m) {
  // Machine, interval and states
  m.Register<MyForm<&GetActive>>(" function GetGameObjectMyStateMachineActive(): Boolean");
  m.Register<HandleForm<&GetActive>>(" function GetGameObjectStateMachineActiveByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&SetActive>>("procedure SetGameObjectMyStateMachineActive(active: Boolean)");
  m.Register<HandleForm<&SetActive>>("procedure SetGameObjectStateMachineActiveByHandle(gohandle: Integer; active: Boolean)");
  m.Register<MyForm<&GetInterval>>(" function GetGameObjectMyStateMachineInterval(): Integer");
  m.Register<HandleForm<&GetInterval>>(" function GetGameObjectStateMachineIntervalByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&SetInterval>>("procedure SetGameObjectMyStateMachineInterval(interval: Integer)");
  m.Register<HandleForm<&SetInterval>>("procedure SetGameObjectStateMachineIntervalByHandle(gohandle: Integer; interval: Integer)");
  m.Register<MyForm<&GetStateName>>(" function GetGameObjectMyStateName(): String");
  m.Register<HandleForm<&GetStateName>>(" function GetGameObjectStateNameByHandle(gohandle: Integer): String");
  m.Register<MyForm<&SwitchToState>>("procedure GameObjectMySwitchToState(const statename: String)");
  m.Register<HandleForm<&SwitchToState>>("procedure GameObjectSwitchToStateByHandle(gohandle: Integer; const statename: String)");
  // Registered without a form, since the function takes no object and its own parameters already
  // match the declaration.
  m.Register<&ByIndexSwitchToState>("procedure GameObjectByIndexSwitchToState(const playername: String; index: Integer; const statename: String)");
  m.Register<MyForm<&ExecuteState>>("procedure GameObjectMyExecuteState(const state: String)");
  m.Register<HandleForm<&ExecuteState>>("procedure GameObjectExecuteStateByHandle(gohandle: Integer; const state: String)");
  m.Register<MyForm<&DelayExecuteState>>("procedure GameObjectMyDelayExecuteState(const state: String; ftime: Float)");
  m.Register<HandleForm<&DelayExecuteState>>("procedure GameObjectDelayExecuteStateByHandle(gohandle: Integer; const state: String; ftime: Float)");
  m.Register<HandleForm<&GetDelayExecuteStateName>>(" function GetGameObjectDelayExecuteStateNameByHandle(gohandle: Integer): String");
  m.Register<MyForm<&CancelDelayExecuteState>>("procedure GameObjectMyCancelDelayExecuteState()");
  m.Register<HandleForm<&CancelDelayExecuteState>>("procedure GameObjectCancelDelayExecuteStateByHandle(gohandle: Integer)");

  // Variables
  m.Register<HandleForm<&SetValue>>("procedure SetGameObjectValueByHandle(gohandle: Integer; const key: String; const value: String)");
  m.Register<HandleForm<&GetValue>>(" function GetGameObjectValueByHandle(gohandle: Integer; const key: String): String");
  m.Register<HandleForm<&SetIntValue>>("procedure SetGameObjectIntValueByHandle(gohandle: Integer; const key: String; value: Integer)");
  m.Register<HandleForm<&GetIntValue>>(" function GetGameObjectIntValueByHandle(gohandle: Integer; const key: String): Integer");
  m.Register<HandleForm<&SetFloatValue>>("procedure SetGameObjectFloatValueByHandle(gohandle: Integer; const key: String; value: Float)");
  m.Register<HandleForm<&GetFloatValue>>(" function GetGameObjectFloatValueByHandle(gohandle: Integer; const key: String): Float");
  // Among the natives that use a key, only the Boolean pair also has My forms; the string, integer
  // and float ones take a handle.
  m.Register<MyForm<&SetBoolValue>>("procedure SetGameObjectMyBoolValue(const key: String; value: Boolean)");
  m.Register<MyForm<&GetBoolValue>>(" function GetGameObjectMyBoolValue(const key: String): Boolean");
  m.Register<HandleForm<&SetBoolValue>>("procedure SetGameObjectBoolValueByHandle(gohandle: Integer; const key: String; value: Boolean)");
  m.Register<HandleForm<&GetBoolValue>>(" function GetGameObjectBoolValueByHandle(gohandle: Integer; const key: String): Boolean");
  // The natives that use a position come in both forms for every value type.
  m.Register<MyForm<&SetValueInd>>("procedure SetGameObjectMyValueInd(index: Integer; const value: String)");
  m.Register<MyForm<&GetValueInd>>(" function GetGameObjectMyValueInd(index: Integer): String");
  m.Register<HandleForm<&SetValueInd>>("procedure SetGameObjectValueIndByHandle(gohandle: Integer; index: Integer; const value: String)");
  m.Register<HandleForm<&GetValueInd>>(" function GetGameObjectValueIndByHandle(gohandle: Integer; index: Integer): String");
  m.Register<MyForm<&SetIntValueInd>>("procedure SetGameObjectMyIntValueInd(index: Integer; value: Integer)");
  m.Register<MyForm<&GetIntValueInd>>(" function GetGameObjectMyIntValueInd(index: Integer): Integer");
  m.Register<HandleForm<&SetIntValueInd>>("procedure SetGameObjectIntValueIndByHandle(gohandle: Integer; index: Integer; value: Integer)");
  m.Register<HandleForm<&GetIntValueInd>>(" function GetGameObjectIntValueIndByHandle(gohandle: Integer; index: Integer): Integer");
  m.Register<MyForm<&SetFloatValueInd>>("procedure SetGameObjectMyFloatValueInd(index: Integer; value: Float)");
  m.Register<MyForm<&GetFloatValueInd>>(" function GetGameObjectMyFloatValueInd(index: Integer): Float");
  m.Register<HandleForm<&SetFloatValueInd>>("procedure SetGameObjectFloatValueIndByHandle(gohandle: Integer; index: Integer; value: Float)");
  m.Register<HandleForm<&GetFloatValueInd>>(" function GetGameObjectFloatValueIndByHandle(gohandle: Integer; index: Integer): Float");
  m.Register<MyForm<&SetBoolValueInd>>("procedure SetGameObjectMyBoolValueInd(index: Integer; value: Boolean)");
  m.Register<MyForm<&GetBoolValueInd>>(" function GetGameObjectMyBoolValueInd(index: Integer): Boolean");
  m.Register<HandleForm<&SetBoolValueInd>>("procedure SetGameObjectBoolValueIndByHandle(gohandle: Integer; index: Integer; value: Boolean)");
  m.Register<HandleForm<&GetBoolValueInd>>(" function GetGameObjectBoolValueIndByHandle(gohandle: Integer; index: Integer): Boolean");
  m.Register<MyForm<&SetKeyNameInd>>("procedure SetGameObjectMyKeyNameInd(index: Integer; const name: String)");
  m.Register<MyForm<&GetKeyNameInd>>(" function GetGameObjectMyKeyNameInd(index: Integer): String");
  m.Register<HandleForm<&SetKeyNameInd>>("procedure SetGameObjectKeyNameIndByHandle(gohandle: Integer; index: Integer; const name: String)");
  m.Register<HandleForm<&GetKeyNameInd>>(" function GetGameObjectKeyNameIndByHandle(gohandle: Integer; index: Integer): String");
  m.Register<MyForm<&SetVarsCount>>("procedure SetGameObjectMyVarsCount(count: Integer)");
  m.Register<MyForm<&GetVarsCount>>(" function GetGameObjectMyVarsCount(): Integer");
  m.Register<HandleForm<&SetVarsCount>>("procedure SetGameObjectVarsCountByHandle(gohandle: Integer; count: Integer)");
  m.Register<HandleForm<&GetVarsCount>>(" function GetGameObjectVarsCountByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&ClearVariables>>("procedure GameObjectClearVariablesByHandle(gohandle: Integer)");
}

}  // namespace gonatives

// Gathers the aspect files into one routine, because the manager has a single slot for the whole
// unit. A new group of natives has to be called from here to reach the manager.
void RegisterScriptGameObjectUnit(TXDMScript& AManager) {
  gonatives::RegisterStateNatives(AManager);
  gonatives::RegisterEventNatives(AManager);
  gonatives::RegisterTrackPointNatives(AManager);
  gonatives::RegisterPlacementNatives(AManager);
  gonatives::RegisterPathNatives(AManager);
  gonatives::RegisterIdentityNatives(AManager);
}

// Stores only the address of the routine; no native is registered yet. The slot named by
// TXScriptUnit, not the moment of this call, settles the unit's place in the registration order.
void InstallScriptGameObjectUnit() {
  SetScriptUnitRegistration(TXScriptUnit::GameObject, &RegisterScriptGameObjectUnit);
}

}  // namespace kvr
