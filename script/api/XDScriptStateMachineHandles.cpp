// The state-machine natives by handle: finding the machines of objects, groups, players, the map,
// the GUI root, races and object classes; their variables and states; running single states, with
// or without the record manager's consent and with a tag object standing in for the owner; and
// building machines from states and code lines at run time.
// The script manager and the native gates come before the GUI and project headers, which bring
// Qt's "slots" macro.
#include "script/runtime/XDMScript.h"

#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "gui/XBaseControl.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "script/api/XDScriptStateMachine.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr {

// Turns a script's integer handle into a live machine, or null. The manager may hand back an
// object of a more general type, so dynamic_cast both narrows it and turns a null or unsuitable
// object into null. The natives below that take a machine handle come through here, and so need
// only one null test for a missing manager, an unknown handle or an object of the wrong class.
TXStateMachine* ScriptMachineOfHandle(int32_t AHandle) {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXStateMachine*>(m->StateMachineByHandle(AHandle)) : nullptr;
}
// The counterpart for states. Only a TXDWSState passes the cast, so a state of another class gives
// null even when its handle is known to the manager.
TXDWSState* ScriptStateOfHandle(int32_t AHandle) {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXDWSState*>(m->StateByHandle(AHandle)) : nullptr;
}

namespace {

namespace nv = namedvalues;

// Short names for the two lookups, so that a native can resolve its handle inside the call that
// uses it.
constexpr auto Machine = &ScriptMachineOfHandle;
constexpr auto State = &ScriptStateOfHandle;
// The way back from object to script: null becomes 0, the number the finding natives below return
// for "nothing there". A getter's result can therefore be wrapped directly, without a test at each
// call.
int32_t Handle(TXScriptObject* AObject) { return AObject ? AObject->ScriptHandle() : 0; }
// The tag object of a run: any live object scripts can name; nil for any other value.
TXScriptObject* TagObject(int32_t AHandle) { return TXScriptHandleTable::Instance().Resolve<TXScriptObject>(AHandle); }
// The race list exists only while a project service does, so both steps are looked up afresh on
// each call and nothing is cached here.
TXRaces* Races() {
  TXProjectService* project = ProjectService();
  return project ? project->GetRaces() : nullptr;
}
// Lookup by name; a missing race list and an unknown name both end as null, which the callers turn
// into handle 0.
TXRace* RaceNamed(const std::string& AName) {
  TXRaces* races = Races();
  return races ? races->FindRace(AName) : nullptr;
}
// The range test runs before GetRace, so an index from a script never reaches the list unchecked.
// With three races, 0 to 2 are passed on, while -1 and 3 give null.
TXRace* RaceAt(int32_t AIndex) {
  TXRaces* races = Races();
  return races && AIndex >= 0 && AIndex < races->Count() ? races->GetRace(AIndex) : nullptr;
}
// Walks from the race to its object item, the item's properties, the state machine property and
// finally the machine. Each step is tested because a class may lack any of these links; the first
// missing one makes the result 0. A null race is accepted, so callers pass RaceNamed or RaceAt
// straight in.
int32_t ClassMachine(TXRace* ARace, const std::string& ABaseName) {
  TXObjectItem* item = ARace ? ARace->FindObjectItem(ABaseName) : nullptr;
  TXProperties* properties = item ? item->Properties() : nullptr;
  TXStateMachineProperty* sm = properties ? properties->StateMachineProperty() : nullptr;
  return sm ? Handle(sm->StateMachine()) : 0;
}
// The manager holds the project under a more general type, hence the cast. Null here means that
// there is no manager or no project of this class, and the map and GUI natives then return 0.
TXProject* Project() {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXProject*>(m->Project()) : nullptr;
}

// ---- Finding machines and states ----

int32_t GameObjectMachine(int32_t gohnd) {
  TXDMScript* m = ExistingDMScript();
  // The conditional keeps the manager's null out of the member call, and the cast then rejects an
  // object that is not a TXGameObject. A valid object may still have no machine; Handle covers
  // that case.
  auto* o = m ? dynamic_cast<TXGameObject*>(m->GameObjectByHandle(gohnd)) : nullptr;
  return o ? Handle(o->GetStateMachine()) : 0;
}
int32_t GroupMachine(int32_t grhnd) {
  TXDMScript* m = ExistingDMScript();
  // Same pattern as for game objects: a handle that does not lead to a TXPlayerGroup ends as 0.
  auto* g = m ? dynamic_cast<TXPlayerGroup*>(m->GroupByHandle(grhnd)) : nullptr;
  return g ? Handle(g->GetStateMachine()) : 0;
}
int32_t PlayerMachine(int32_t plhnd) {
  TXDMScript* m = ExistingDMScript();
  auto* p = m ? dynamic_cast<TXPlayer*>(m->PlayerByHandle(plhnd)) : nullptr;
  // GlobalStateMachine returns a reference, so its address is taken and no further null test is
  // needed once the player is found.
  return p ? Handle(&p->GlobalStateMachine()) : 0;
}
int32_t MapMachine() {
  TXProject* p = Project();
  // The cast is made on the address of the map, because a failed pointer cast gives null whereas a
  // failed reference cast would throw std::bad_cast.
  auto* map = p ? dynamic_cast<TXMap*>(&p->Map()) : nullptr;
  return map ? Handle(map->StateMachine()) : 0;
}
int32_t GuiMachine() {
  TXProject* p = Project();
  // The GUI root can be absent while the project exists, so it has a test of its own before its
  // machine is asked for.
  TXBaseControl* root = p ? p->GuiRoot() : nullptr;
  return root ? Handle(root->StateMachine()) : 0;
}
// Gives the machine the race keeps for its groups, not that of one particular group; GroupMachine
// finds the latter from a group handle.
int32_t RaceGroupsMachine(std::string racename) {
  TXRace* r = RaceNamed(racename);
  return r ? Handle(r->GroupsStateMachine()) : 0;
}
// Gives the race's global machine. PlayerMachine differs in that it reads the machine held by one
// player.
int32_t RaceGlobalMachine(std::string racename) {
  TXRace* r = RaceNamed(racename);
  return r ? Handle(r->GlobalStateMachine()) : 0;
}
// The form by name and the form by index differ only in how they find the race; ClassMachine does
// the rest for both, so a change there reaches both natives.
int32_t ObjectClassMachine(std::string racename, std::string basename) { return ClassMachine(RaceNamed(racename), basename); }
// As RaceGroupsMachine, but an index outside the race list gives 0 through RaceAt.
int32_t RaceGroupsMachineAt(int32_t raceind) {
  TXRace* r = RaceAt(raceind);
  return r ? Handle(r->GroupsStateMachine()) : 0;
}
int32_t RaceGlobalMachineAt(int32_t raceind) {
  TXRace* r = RaceAt(raceind);
  return r ? Handle(r->GlobalStateMachine()) : 0;
}
int32_t ObjectClassMachineAt(int32_t raceind, std::string basename) { return ClassMachine(RaceAt(raceind), basename); }
// Returns the library machine behind this one, although the script name of this native speaks of
// an owner. The object that Owner() gives is reached through TagObjectOf instead.
int32_t LibraryOf(int32_t smhnd) {
  TXStateMachine* m = Machine(smhnd);
  return m ? Handle(m->LibraryMachine()) : 0;
}
// Goes from a state to the machine it belongs to. That need not be the machine it is running for,
// since RunStateFor can run a state on another machine.
int32_t StateOwner(int32_t statehnd) {
  TXDWSState* s = State(statehnd);
  return s ? Handle(s->Machine()) : 0;
}
int32_t TagObjectOf(int32_t smhnd) {
  TXStateMachine* m = Machine(smhnd);
  return m ? Handle(m->Owner()) : 0;
}
std::string FileName(int32_t handle) {
  TXStateMachine* m = Machine(handle);
  return m ? m->FileName() : std::string();
}
std::string CurrentStateOf(int32_t handle) {
  TXStateMachine* m = Machine(handle);
  return m ? m->GetCurrentStateName() : std::string();
}
std::string StateNameAt(int32_t smhnd, int32_t stateind) {
  TXStateMachine* m = Machine(smhnd);
  return m ? m->GetStateName(stateind) : std::string();
}
// A bad machine handle gives -1 rather than 0, because 0 is the index of a real state.
int32_t StateIndexOf(int32_t smhnd, std::string statename) {
  TXStateMachine* m = Machine(smhnd);
  return m ? m->IndexOfState(statename) : -1;
}
// Combines GetState and Handle, so a null state becomes 0. The handle returned can be given to the
// natives that take a state handle.
int32_t StateAt(int32_t smhnd, int32_t stateind) {
  TXStateMachine* m = Machine(smhnd);
  return m ? Handle(m->GetState(stateind)) : 0;
}
int32_t StateNamed(int32_t smhnd, std::string statename) {
  TXStateMachine* m = Machine(smhnd);
  return m ? Handle(m->StateByName(statename)) : 0;
}

// ---- Variables ----

std::string GetValueByName(int32_t handle, std::string name) { return nv::Get(Machine(handle), name); }
// The value natives pass the lookup result on untested, because the namedvalues functions accept a
// null machine. The accessors by name and by index rely on this too, so that contract must hold if
// those functions change.
void SetValueByName(int32_t handle, std::string name, std::string value) { nv::Set(Machine(handle), name, value); }
float GetFloatValueByName(int32_t handle, std::string name) { return nv::GetFloat(Machine(handle), name); }
void SetFloatValueByName(int32_t handle, std::string name, float value) { nv::SetFloat(Machine(handle), name, value); }
int32_t GetIntValueByName(int32_t handle, std::string name) { return nv::GetInt(Machine(handle), name); }
void SetIntValueByName(int32_t handle, std::string name, int32_t value) { nv::SetInt(Machine(handle), name, value); }
bool GetBoolValueByName(int32_t handle, std::string name) { return nv::GetBool(Machine(handle), name); }
void SetBoolValueByName(int32_t handle, std::string name, bool value) { nv::SetBool(Machine(handle), name, value); }
std::string GetValueByIndex(int32_t handle, int32_t index) { return nv::GetInd(Machine(handle), index); }
// The index forms address a variable by its position. Deleting variables or changing their count
// can move or remove positions, so scripts should not keep an index across such a change.
void SetValueByIndex(int32_t handle, int32_t index, std::string value) { nv::SetInd(Machine(handle), index, value); }
float GetFloatValueByIndex(int32_t handle, int32_t index) { return nv::GetFloatInd(Machine(handle), index); }
void SetFloatValueByIndex(int32_t handle, int32_t index, float value) { nv::SetFloatInd(Machine(handle), index, value); }
int32_t GetIntValueByIndex(int32_t handle, int32_t index) { return nv::GetIntInd(Machine(handle), index); }
void SetIntValueByIndex(int32_t handle, int32_t index, int32_t value) { nv::SetIntInd(Machine(handle), index, value); }
bool GetBoolValueByIndex(int32_t handle, int32_t index) { return nv::GetBoolInd(Machine(handle), index); }
void SetBoolValueByIndex(int32_t handle, int32_t index, bool value) { nv::SetBoolInd(Machine(handle), index, value); }
void DeleteVariableByIndex(int32_t handle, int32_t index) {
  // Works on the variable store directly instead of through namedvalues, so the null machine has
  // to be tested here.
  if (TXStateMachine* m = Machine(handle)) m->Variables()->Delete(index);
}
// A bad handle gives 0 here, unlike the form without handle.
int32_t GetIndexByName(int32_t handle, std::string name) {
  TXStateMachine* m = Machine(handle);
  return m ? m->GetVariables().IndexOfKey(name) : 0;
}
std::string GetNameByIndex(int32_t handle, int32_t index) { return nv::GetKeyName(Machine(handle), index); }
void SetNameByIndex(int32_t handle, int32_t index, std::string name) { nv::SetKeyName(Machine(handle), index, name); }
// Shrinking drops variables from the end: a machine with five variables set to 2 keeps its first
// two. Growing from two to 4 appends two whose names and values are empty, to be filled through
// the index natives.
void SetVarsCount(int32_t handle, int32_t count) { nv::SetCount(Machine(handle), count); }
int32_t GetVarsCount(int32_t handle) { return nv::GetCount(Machine(handle)); }
void ClearVariables(int32_t handle) { nv::Clear(Machine(handle)); }

// ---- Switching and running states ----

void SwitchTo(int32_t handle, std::string state) {
  // An unknown handle is ignored without a message, as in the other procedures of this group.
  if (TXStateMachine* m = Machine(handle)) m->SwitchTo(state);
}
// The lookup comes first; the tag object stands in for the owner around the run.
void ExecuteStateTagged(int32_t handle, std::string state, int32_t taghandle) {
  TXStateMachine* m = Machine(handle);
  if (!m) return;
  // The index is kept because it is needed twice: to fetch the state and as the argument that lets
  // RunState ask for consent. When GetState has no state for it, nothing runs. The tagged flag is
  // true even if the tag handle resolves to null, so a stale tag handle still makes a tagged run,
  // with null standing in for the owner.
  const int32_t i = m->IndexOfState(state);
  if (TXBaseState* s = m->GetState(i)) m->RunState(*s, i, true, TagObject(taghandle));
}
void ExecuteByIndex(int32_t smhnd, int32_t stateind) {
  // Leaves both the lookup and the run to the machine; no tag object is involved, unlike in
  // ExecuteStateTagged.
  if (TXStateMachine* m = Machine(smhnd)) m->ExecuteStateByIndex(stateind);
}
// A state run as the machine's, whichever machine owns it.
void RunStateFor(int32_t smhnd, int32_t statehnd, bool AAsk, bool ATagged, int32_t ATag) {
  // The state is resolved first and the machine only if that worked, so the single test of m
  // covers both handles.
  TXDWSState* s = State(statehnd);
  TXStateMachine* m = s ? Machine(smhnd) : nullptr;
  if (!m) return;
  // AAsk chooses between the state's own index and NoCheck, which skips the question to the record
  // manager. The index is the one stored in the state, even if another machine runs it: a state
  // with Index 2 passes 2 whatever smhnd names. ATagged is passed separately from the object so
  // that "no tag" and "a tag that resolved to null" remain different cases.
  m->RunState(*s, AAsk ? s->Index : TXStateMachine::NoCheck, ATagged, ATagged ? TagObject(ATag) : nullptr);
}
// The four natives from here on are RunStateFor with fixed flags: the plain forms ask for consent,
// the Direct forms do not, and the Tag forms replace the owner during the run.
void StateExecute(int32_t smhnd, int32_t statehnd) { RunStateFor(smhnd, statehnd, true, false, 0); }
void StateExecuteTag(int32_t smhnd, int32_t statehnd, int32_t taghandle) { RunStateFor(smhnd, statehnd, true, true, taghandle); }
void StateDirectExecute(int32_t smhnd, int32_t statehnd) { RunStateFor(smhnd, statehnd, false, false, 0); }
void StateDirectExecuteTag(int32_t smhnd, int32_t statehnd, int32_t taghandle) {
  RunStateFor(smhnd, statehnd, false, true, taghandle);
}

// ---- Building machines; the owner object survives each ----

template <class F> void KeepingOwner(TXStateMachine& AMachine, F&& AChange) {
  // The owner is read before the change and put back after it, so whatever the change does to the
  // owner link is undone. The change runs at once inside this call, which is why callers may hand
  // in lambdas that capture their locals by reference.
  TXScriptObject* owner = AMachine.Owner();
  AChange();
  AMachine.SetOwner(owner);
}
void Clear(int32_t handle) {
  // Clears the whole machine, whereas ClearStates below calls the narrower operation. Both keep
  // the link to the owner, so the machine can be refilled and run for the same object.
  if (TXStateMachine* m = Machine(handle)) KeepingOwner(*m, [m] { m->Clear(); });
}
void ClearStates(int32_t handle) {
  if (TXStateMachine* m = Machine(handle)) KeepingOwner(*m, [m] { m->ClearStates(); });
}
// Creates the state through the machine and then names it. It does not look for an existing state
// of that name, so calling StateAdd twice with one name asks for two new states. Callers that want
// to reuse a state must search first, as StateAddCodeLine does.
TXDWSState* AddState(TXStateMachine& AMachine, const std::string& AName) {
  TXDWSState* s = AMachine.NewState();
  s->Name = AName;
  return s;
}
void StateAdd(int32_t handle, std::string state) {
  if (TXStateMachine* m = Machine(handle)) AddState(*m, state);
}
void StateAddCodeLine(int32_t handle, std::string state, std::string codeline) {
  TXStateMachine* m = Machine(handle);
  if (!m) return;
  // Finds the state or makes it, so a script can build code line by line without calling StateAdd:
  // the first line for "Idle" creates the state and the next line is added to it. A state of that
  // name that is not a TXDWSState fails the cast and is treated as missing, because only
  // TXDWSState is used here to take code lines.
  auto* s = dynamic_cast<TXDWSState*>(m->StateByName(state));
  if (!s) s = AddState(*m, state);
  s->AddCodeLine(codeline);
}
// The name is confined to the data and user folders (a refused name is logged and loads nothing).
void LoadFromFile(int32_t handle, std::string filename) {
  TXStateMachine* m = Machine(handle);
  std::string resolved;
  // The machine is tested first, so a bad handle ends the call before the name is examined. After
  // that only the resolved path is used; passing filename to the load instead would bypass the
  // folder check.
  if (!m || !ConfineFileName(filename, resolved)) return;
  KeepingOwner(*m, [&] { m->LoadFromFile(resolved); });
}

}  // namespace

// Ties each C++ function to a script declaration. Scripts know only the name in the text, so the
// C++ functions can be renamed freely but the declared names cannot. The parameters must agree in
// order and type: Integer with int32_t, Float with float, Boolean with bool and String with
// std::string.
void RegisterStateMachineHandleNatives(TXDMScript& m) {
  // Finding machines and states
  m.Register<&GameObjectMachine>(" function GetGameObjectStateMachineHandle(const gohnd: Integer): Integer");
  m.Register<&GroupMachine>(" function GetGroupStateMachineHandle(const grhnd: Integer): Integer");
  m.Register<&PlayerMachine>(" function GetPlayerStateMachineHandle(const plhnd: Integer): Integer");
  m.Register<&MapMachine>(" function StateMachineGetMapSMHandle: Integer");
  m.Register<&GuiMachine>(" function StateMachineGetGUISMHandle: Integer");
  m.Register<&RaceGroupsMachine>(" function StateMachineGetGrpSMHandle(const racename: String): Integer");
  // "Plr" here leads to the race's global machine and "Grp" above to its groups machine; neither
  // takes a player or group handle.
  m.Register<&RaceGlobalMachine>(" function StateMachineGetPlrSMHandle(const racename: String): Integer");
  m.Register<&ObjectClassMachine>(" function StateMachineGetObjSMHandle(const racename, basename: String): Integer");
  m.Register<&RaceGroupsMachineAt>(" function StateMachineGetGrpSMHandleByRaceInd(const raceind: Integer): Integer");
  m.Register<&RaceGlobalMachineAt>(" function StateMachineGetPlrSMHandleByRaceInd(const raceind: Integer): Integer");
  m.Register<&ObjectClassMachineAt>(" function StateMachineGetObjSMHandleByRaceInd(const raceind: Integer; const basename: String): Integer");
  // Bound to LibraryOf, so the "Owner" in this script name means the library machine.
  m.Register<&LibraryOf>(" function StateMachineGetOwnerHndByHandle(const smhnd: Integer): Integer");
  m.Register<&StateOwner>(" function GetStateOwnerStateMachineHandle(const statehnd: Integer): Integer");
  m.Register<&TagObjectOf>(" function GetTagObjectByStateMachine(const smhnd: Integer): Integer");
  // Two script names share one function here, so a change to FileName changes both.
  m.Register<&FileName>(" function GetStateMachineFileName(const handle: Integer): String");
  m.Register<&FileName>(" function StateMachineGetFileScript(const handle: Integer): String");
  m.Register<&CurrentStateOf>(" function StateMachineCurrentState(const handle: Integer): String");
  m.Register<&StateNameAt>(" function StateMachineGetStateNameByInd(const smhnd, stateind: Integer): String");
  m.Register<&StateIndexOf>(" function StateMachineGetStateIndByName(const smhnd: Integer; const statename: String): Integer");
  m.Register<&StateAt>(" function StateMachineGetStateHndByInd(const smhnd, stateind: Integer): Integer");
  m.Register<&StateNamed>(" function StateMachineGetStateHndByName(const smhnd: Integer; const statename: String): Integer");

  // Variables of a machine by handle
  m.Register<&GetValueByName>(" function StateMachineGetValueByName(const handle: Integer; const name: String): String");
  m.Register<&SetValueByName>("procedure StateMachineSetValueByName(const handle: Integer; const name: String; const value: String)");
  m.Register<&GetFloatValueByName>(" function StateMachineGetFloatValueByName(const handle: Integer; const name: String): Float");
  m.Register<&SetFloatValueByName>("procedure StateMachineSetFloatValueByName(const handle: Integer; const name: String; value: Float)");
  m.Register<&GetIntValueByName>(" function StateMachineGetIntValueByName(const handle: Integer; const name: String): Integer");
  m.Register<&SetIntValueByName>("procedure StateMachineSetIntValueByName(const handle: Integer; const name: String; value: Integer)");
  m.Register<&GetBoolValueByName>(" function StateMachineGetBoolValueByName(const handle: Integer; const name: String): Boolean");
  m.Register<&SetBoolValueByName>("procedure StateMachineSetBoolValueByName(const handle: Integer; const name: String; value: Boolean)");
  m.Register<&GetValueByIndex>(" function StateMachineGetValueByIndex(const handle: Integer; const index: Integer): String");
  m.Register<&SetValueByIndex>("procedure StateMachineSetValueByIndex(const handle: Integer; const index: Integer; const value: String)");
  m.Register<&GetFloatValueByIndex>(" function StateMachineGetFloatValueByIndex(const handle: Integer; const index: Integer): Float");
  m.Register<&SetFloatValueByIndex>("procedure StateMachineSetFloatValueByIndex(const handle: Integer; const index: Integer; value: Float)");
  m.Register<&GetIntValueByIndex>(" function StateMachineGetIntValueByIndex(const handle: Integer; const index: Integer): Integer");
  m.Register<&SetIntValueByIndex>("procedure StateMachineSetIntValueByIndex(const handle: Integer; const index: Integer; value: Integer)");
  m.Register<&GetBoolValueByIndex>(" function StateMachineGetBoolValueByIndex(const handle: Integer; const index: Integer): Boolean");
  m.Register<&SetBoolValueByIndex>("procedure StateMachineSetBoolValueByIndex(const handle: Integer; const index: Integer; value: Boolean)");
  m.Register<&DeleteVariableByIndex>("procedure StateMachineDeleteVariableByIndex(const handle: Integer; const index: Integer)");
  m.Register<&GetIndexByName>(" function StateMachineGetIndexByName(const handle: Integer; const name: String): Integer");
  m.Register<&GetNameByIndex>(" function StateMachineGetNameByIndex(const handle: Integer; const index: Integer): String");
  m.Register<&SetNameByIndex>("procedure StateMachineSetNameByIndex(const handle: Integer; const index: Integer; const name: String)");
  m.Register<&SetVarsCount>("procedure StateMachineSetVarsCount(const handle: Integer; const count: Integer)");
  m.Register<&GetVarsCount>(" function StateMachineGetVarsCount(const handle: Integer): Integer");
  m.Register<&ClearVariables>("procedure StateMachineClearVariables(const handle: Integer)");

  // Switching and running states
  m.Register<&SwitchTo>("procedure StateMachineSwitchTo(const handle: Integer; const state: String)");
  m.Register<&ExecuteStateTagged>("procedure StateMachineExecuteState(const handle: Integer; const state: String; const taghandle: Integer)");
  m.Register<&ExecuteByIndex>("procedure StateMachineExecuteByInd(const smhnd, stateind: Integer)");
  m.Register<&StateExecute>("procedure StateExecuteByHnd(const smhnd, statehnd: Integer)");
  m.Register<&StateExecuteTag>("procedure StateExecuteTagByHnd(const smhnd, statehnd, taghandle: Integer)");
  // The Direct names are the ones that pass NoCheck to RunState.
  m.Register<&StateDirectExecute>("procedure StateDirectExecuteByHnd(const smhnd, statehnd: Integer)");
  m.Register<&StateDirectExecuteTag>("procedure StateDirectExecuteTagByHnd(const smhnd, statehnd, taghandle: Integer)");

  // Building machines at run time
  m.Register<&Clear>("procedure StateMachineClear(const handle: Integer)");
  m.Register<&ClearStates>("procedure StateMachineClearStates(const handle: Integer)");
  m.Register<&StateAdd>("procedure StateMachineStateAdd(const handle: Integer; const state: String)");
  m.Register<&StateAddCodeLine>("procedure StateMachineStateAddCodeLine(const handle: Integer; const state, codeline: String)");
  m.Register<&LoadFromFile>("procedure StateMachineLoadFromFile(const handle: Integer; const filename: String)");
}

}  // namespace kvr
