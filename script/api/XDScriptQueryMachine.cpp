/*
 * Gives scripts their access to the query machine: natives that save, load, search, edit and run
 * its queries and results, plus the function that binds them to script names. Objects cross into
 * scripts as integer handles, with 0 standing for none. A native turns the handle back into a
 * pointer, tests it, and then reads, writes or calls. No pointer is kept between calls, so the
 * machine and its objects are looked up afresh. A handle that finds nothing gives a neutral value
 * or no action instead of an error, and file names pass a confinement step before the machine sees
 * them.
 */
#include "script/api/XDScriptQueryMachine.h"

#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XQueryMachine.h"

namespace kvr {

namespace {

// The process's machine, made on first use.
TXQueryMachine& M() { return *GetDMScript()->GetQueryMachine(); }

// The four lookups here turn a script's integer into a typed pointer, one lookup for each kind of
// object. Callers must test the pointer before following it, because a script can keep a number
// after its object is gone or pass one that was never a handle. Use the pointer within the one
// native call and do not store it.
TXQueries* Queries(int32_t AHandle) { return GetDMScript()->QueriesByHandle(AHandle); }
TXQuery* Query(int32_t AHandle) { return GetDMScript()->QueryByHandle(AHandle); }
// Mind the plural: this finds the list of results that hangs under a query, while Result() finds
// one item of such a list. Queries() and Query() are split the same way.
TXResults* Results(int32_t AHandle) { return GetDMScript()->ResultsByHandle(AHandle); }
TXResult* Result(int32_t AHandle) { return GetDMScript()->ResultByHandle(AHandle); }
// The way out to scripts, the reverse of the lookups above. Null becomes 0, so finders and
// creators can pass their pointer straight in, whether or not they got an object. The const_cast
// lets natives that hold a const pointer ask for the handle too, because ScriptHandle() is called
// on a non-const object.
int32_t Handle(const TXScriptObject* AObject) {
  return AObject ? const_cast<TXScriptObject*>(AObject)->ScriptHandle() : 0;
}

// A script's file name inside the data and user folders; empty (and logged) when refused.
std::string Confined(const std::string& AFileName) {
  std::string resolved;
  // The text in resolved counts only after a true return; on false it is dropped and an empty
  // string goes back. Callers therefore need a single test, empty or not, and must hand on this
  // resolved name rather than the one the script gave.
  return ConfineFileName(AFileName, resolved) ? resolved : std::string();
}

// ---- Files and lifetime ----

void NSaveRuntimeToParserFile(std::string filename, bool states, bool variables, bool queries, bool custom, bool quest) {
  // The name is settled before M() is called, so a refused name leaves the machine untouched and
  // does not even cause it to be made. The other file natives keep the same order.
  const std::string n = Confined(filename);
  // The five flags travel in the order the script declares them: states, variables, queries,
  // custom, quest. They are all bool, so a swapped pair would compile without complaint and select
  // the wrong parts.
  if (!n.empty()) M().SaveRuntimeToParserFile(n, states, variables, queries, custom, quest);
}
// Takes the same five flags in the same order as the save, so a script can load with the choice it
// saved with. Nothing is returned, so a script cannot tell from this call that its name was
// refused.
void NLoadRuntimeFromParserFile(std::string filename, bool states, bool variables, bool queries, bool custom, bool quest) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().LoadRuntimeFromParserFile(n, states, variables, queries, custom, quest);
}
// Frees the machine through the script engine. Since no native holds on to a machine reference, a
// later call simply goes through M() again. Scripts should then fetch their list handles anew
// rather than reuse numbers from before.
void NDestroy() { GetDMScript()->FreeQueryMachine(); }
// Has no part flags, unlike NSaveRuntimeToParserFile, so what goes into the file is decided by the
// machine's SaveToParserFile alone.
void NSaveToParserFile(std::string filename) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().SaveToParserFile(n);
}
void NLoadFromParserFile(std::string filename) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().LoadFromParserFile(n);
}
// Same name check as the plain pair, but a different machine method. The quest list has its own
// pair further down, so a change to the file handling has to be made in all of them.
void NCustomSaveToParserFile(std::string filename) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().CustomSaveToParserFile(n);
}
void NCustomLoadFromParserFile(std::string filename) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().CustomLoadFromParserFile(n);
}

// ---- The custom list ----

int32_t NCustomQueryLast() { return Handle(M().CustomQueries().Last()); }
// The pointer from GetByID goes through Handle(), so a null reaches the script as 0. A script
// should test for 0 before it treats the number as a query.
int32_t NCustomQueryGet(std::string id) { return Handle(M().CustomQueries().GetByID(id)); }
// Deletion goes through the machine's DeleteByID with the list as an argument, not through the
// list's own Delete. The one reference m serves for both, so the list is sure to belong to the
// machine that does the deleting.
void NCustomQueryDelete(std::string id) { TXQueryMachine& m = M(); m.DeleteByID(m.CustomQueries(), id); }
void NCustomQueryDeleteLast() { TXQueryMachine& m = M(); m.DeleteLast(m.CustomQueries()); }
// The machine does the creating, and the custom list is only named as its target. The new query's
// handle comes back, or 0 if the machine returns null, so a script can go straight on to fill the
// query in, for example by passing the number to QueryMachineQueryGetResults.
int32_t NCustomQueryCreate(std::string id) {
  TXQueryMachine& m = M();
  return Handle(m.CreateFromLibrary(m.CustomQueries(), id));
}
// Calls the list itself, where the single deletes go through the machine. Scripts should treat
// handles to queries that were in the list as dead afterwards.
void NCustomQueriesClear() { M().CustomQueries().Clear(); }
int32_t NCustomQueriesCount() { return M().CustomQueries().GetCount(); }

// ---- State machine, events and handles ----

int32_t NGetStateMachineHandle() { return Handle(M().StateMachine()); }
// Runs a state by name with an optional object. The object can be a query or a result, and the
// script does not say which, so both lookups are tried.
void NExecuteState(std::string state, int32_t exechandle, std::string execevent) {
  TXScriptObject* o = Query(exechandle);
  // Reached with null only when the number is not a query's. For the handle of a result, Query()
  // gives null, Result() then gives the object, and that object goes along with the event.
  if (!o) o = Result(exechandle);
  // If neither lookup matched, o is still null and the state runs all the same, just without an
  // object. That differs from NQueryExecuteState and NResultExecuteState, which do nothing when
  // their handle is not found. The event arrives as text and is turned into its kind on the way.
  M().ExecuteEvent(state, o, QueryEventKindOfName(execevent));
}
// Tests by trying the lookup: a non-null pointer means the number names a result. A script that
// got a number from QueryMachineGetExecutedHandle can use this and NIsQueryHandle to learn which
// family of natives fits it.
bool NIsResultHandle(int32_t handle) { return Result(handle) != nullptr; }
bool NIsQueryHandle(int32_t handle) { return Query(handle) != nullptr; }
// The machine reports the event through a pointer, and null means there is none. The two natives
// that follow read the same pointer and fall back to 0 and to an empty string, so this is the
// clear way to ask first.
bool NIsExecutedEvent() { return M().ExecutedEvent() != nullptr; }
// The pointer is fetched once and tested before use. Because 0 is also the number for no object, a
// script should ask NIsExecutedEvent, not compare with 0, to learn whether an event is running.
int32_t NGetExecutedHandle() { const TXExecutedEvent* e = M().ExecutedEvent(); return e ? e->LiveHandle() : 0; }
std::string NGetExecutedEvent() {
  const TXExecutedEvent* e = M().ExecutedEvent();
  // The kind serves as an index into QueryEventKindNames, so that table needs an entry for each
  // kind, in the order of the kind values. Whoever adds a kind must extend the table too.
  return e ? std::string(QueryEventKindNames[e->Kind()]) : std::string();
}

// ---- Event names of the machine ----

std::string NGetOnInitial() { return M().EventNames[TXQueryMachine::enOnInitial]; }
// Event names live in one array on the machine, indexed by the en constants, and each getter and
// setter pair works on a single slot. Setting a name stores it and runs nothing. A new event needs
// a constant, a pair like this one and two lines in the registration function.
void NSetOnInitial(std::string val) { M().EventNames[TXQueryMachine::enOnInitial] = val; }
std::string NGetOnAfterLoad() { return M().EventNames[TXQueryMachine::enOnAfterLoad]; }
void NSetOnAfterLoad(std::string val) { M().EventNames[TXQueryMachine::enOnAfterLoad] = val; }
std::string NGetOnBeforeSave() { return M().EventNames[TXQueryMachine::enOnBeforeSave]; }
void NSetOnBeforeSave(std::string val) { M().EventNames[TXQueryMachine::enOnBeforeSave] = val; }
std::string NGetCustomOnInitial() { return M().EventNames[TXQueryMachine::enCustomOnInitial]; }
// Custom names have slots of their own beside the plain ones, so writing enCustomOnInitial leaves
// enOnInitial alone. Take care when copying such a line: a wrong constant still compiles and
// quietly changes another event.
void NSetCustomOnInitial(std::string val) { M().EventNames[TXQueryMachine::enCustomOnInitial] = val; }
std::string NGetCustomOnAfterLoad() { return M().EventNames[TXQueryMachine::enCustomOnAfterLoad]; }
void NSetCustomOnAfterLoad(std::string val) { M().EventNames[TXQueryMachine::enCustomOnAfterLoad] = val; }
std::string NGetCustomOnBeforeSave() { return M().EventNames[TXQueryMachine::enCustomOnBeforeSave]; }
void NSetCustomOnBeforeSave(std::string val) { M().EventNames[TXQueryMachine::enCustomOnBeforeSave] = val; }

// ---- Query lists ----

int32_t NGetQueriesHandle() { return Handle(&M().Queries()); }
// The machine returns the list by reference, hence the address-of. With this handle a script can
// use the general list natives on the custom list, for example to insert at a position, which the
// custom shortcuts above do not offer.
int32_t NGetCustomQueriesHandle() { return Handle(&M().CustomQueries()); }
// Works on whichever list the handle names, be it the main, the custom or the quest list. The
// result is the handle of the added query, not its position, because a script needs the handle to
// set the fields. An unknown list gives 0 and nothing is added.
int32_t NQueriesAdd(int32_t querieshandle) {
  TXQueries* l = Queries(querieshandle);
  return l ? Handle(l->Add()) : 0;
}
// Only the list handle is checked here; the index goes to the list as the script gave it. A script
// that remembers positions should look them up again after a delete.
void NQueriesDelete(int32_t querieshandle, int32_t index) {
  if (TXQueries* l = Queries(querieshandle)) l->Delete(index);
}
// Same contract as NQueriesAdd, a handle on success and 0 for an unknown list, but the script
// chooses the position. The index is passed on unchanged.
int32_t NQueriesInsert(int32_t querieshandle, int32_t index) {
  TXQueries* l = Queries(querieshandle);
  return l ? Handle(l->Insert(index)) : 0;
}
// Needs two handles, and their order matters: the list first, then the query. Swapped numbers
// would be looked up as the wrong kinds.
int32_t NQueriesRemove(int32_t querieshandle, int32_t queryhandle) {
  TXQueries* l = Queries(querieshandle);
  TXQuery* i = Query(queryhandle);
  // The && binds tighter than the ?:, so this reads as (l && i) ? l->Remove(i) : -1. The list is
  // not asked unless both lookups succeeded, and whether the query is in this list is left to
  // Remove.
  return l && i ? l->Remove(i) : -1;
}
int32_t NQueriesCount(int32_t querieshandle) {
  const TXQueries* l = Queries(querieshandle);
  // An unknown list counts as empty, so a script loop driven by the count does not run at all
  // instead of failing. To tell the two apart, a script has to check its handle by other means.
  return l ? l->GetCount() : 0;
}
void NQueriesClear(int32_t querieshandle) { if (TXQueries* l = Queries(querieshandle)) l->Clear(); }
int32_t NQueriesIndexOfByHandle(int32_t querieshandle, int32_t queryhandle) {
  const TXQueries* l = Queries(querieshandle);
  const TXQuery* i = Query(queryhandle);
  // Failure is -1 here and not 0, because 0 can be a position while it cannot be an object's
  // handle. The rule holds across the list natives: those that return positions fail with -1,
  // those that return handles fail with 0.
  return l && i ? l->IndexOf(i) : -1;
}
// Gives the position, where NQueriesGetByID gives the handle for the same kind of search. Use this
// one before an insert or delete by index, the other to work on the query itself.
int32_t NQueriesIndexOfByID(int32_t querieshandle, std::string cid) {
  const TXQueries* l = Queries(querieshandle);
  return l ? l->IndexOfID(cid) : -1;
}
// Turns a position into a handle, the opposite of NQueriesIndexOfByHandle. An unknown list and a
// null item both end as 0, the first by the test here and the second inside Handle().
int32_t NQueriesGetByIndex(int32_t querieshandle, int32_t index) {
  const TXQueries* l = Queries(querieshandle);
  return l ? Handle(l->GetItem(index)) : 0;
}
int32_t NQueriesGetByID(int32_t querieshandle, std::string cid) {
  const TXQueries* l = Queries(querieshandle);
  return l ? Handle(l->GetByID(cid)) : 0;
}
// May change the list, which is why the pointer is not const as it is in NQueriesGetByID. A script
// that only wants to know whether an id is present should use the plain search, or its question
// may leave a new query behind.
int32_t NQueriesGetOrAddByID(int32_t querieshandle, std::string cid) {
  TXQueries* l = Queries(querieshandle);
  return l ? Handle(l->GetOrAddByID(cid)) : 0;
}

// ---- Queries ----

int32_t NQueryGetQueries(int32_t queryhandle) {
  const TXQuery* q = Query(queryhandle);
  // Steps up one level, from the query to the list that owns it, so the number returned fits the
  // NQueries natives and not the NQuery ones. NQueryGetResults goes the other way, down to the
  // query's results.
  return q ? Handle(q->Owner()) : 0;
}
// The target comes first and the source second, as in an ordinary assignment. The source is held
// as const and is only read.
void NQueryAssign(int32_t queryhandle, int32_t sourcequeryhandle) {
  TXQuery* q = Query(queryhandle);
  const TXQuery* s = Query(sourcequeryhandle);
  // Both lookups must succeed before anything is written, so an unknown source leaves the target
  // as it was.
  if (q && s) q->Assign(*s);
}
// The query is the object of the event, and the script supplies the state name and the event's
// name. Unlike NExecuteState, an unknown handle means that the state does not run.
void NQueryExecuteState(int32_t queryhandle, std::string state, std::string execevent) {
  if (TXQuery* q = Query(queryhandle)) q->ExecuteState(state, QueryEventKindOfName(execevent));
}
// This native and the three after it each ask the query to carry out one of its own events. They
// take no state name, since that choice is left to the query; a script that wants to name the
// state uses NQueryExecuteState.
void NQueryDoCreateExecute(int32_t queryhandle) { if (TXQuery* q = Query(queryhandle)) q->DoCreateExecute(); }
void NQueryDoParserExecute(int32_t queryhandle) { if (TXQuery* q = Query(queryhandle)) q->DoParserExecute(); }
void NQueryDoCloseExecute(int32_t queryhandle) { if (TXQuery* q = Query(queryhandle)) q->DoCloseExecute(); }
void NQueryDoProgressExecute(int32_t queryhandle) { if (TXQuery* q = Query(queryhandle)) q->DoProgressExecute(); }
// The results list is returned by reference and is part of the query, so a query that is found
// gives a list handle even when it has no results yet. That handle is what the NResults natives
// expect.
int32_t NQueryGetResults(int32_t queryhandle) {
  TXQuery* q = Query(queryhandle);
  return q ? Handle(&q->Results()) : 0;
}
// An empty string comes back both for an unknown handle and for a query whose ID is empty. A
// script that must tell these apart asks QueryMachineIsQueryHandle first. The other text getters
// for queries behave the same way.
std::string NQueryGetID(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->ID : std::string();
}
// Writes the field directly, without looking for another query with the same ID in the list, so
// keeping IDs distinct is left to the script.
void NQuerySetID(int32_t queryhandle, std::string cid) { if (TXQuery* o = Query(queryhandle)) o->ID = cid; }
std::string NQueryGetTable(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Table : std::string();
}
void NQuerySetTable(int32_t queryhandle, std::string table) {
  if (TXQuery* o = Query(queryhandle)) o->Table = table;
}
std::string NQueryGetKey(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Key : std::string();
}
// Asks the query's method instead of reading the Key field as NQueryGetKey does, so a script can
// obtain the stored key and the query's value for it separately. There is no setter for the value;
// NQuerySetKey changes the stored key.
std::string NQueryGetKeyValue(int32_t queryhandle) {
  const TXQuery* q = Query(queryhandle);
  return q ? q->GetKeyValue() : std::string();
}
void NQuerySetKey(int32_t queryhandle, std::string key) { if (TXQuery* o = Query(queryhandle)) o->Key = key; }
// The fallback is true here and in NQueryGetHistory, whereas the other flag getters fall back to
// false. A true answer therefore does not show that the query exists. Keep this difference if the
// getters are ever folded into one helper.
bool NQueryGetClear(int32_t queryhandle) { const TXQuery* o = Query(queryhandle); return o ? o->Clear : true; }
void NQuerySetClear(int32_t queryhandle, bool clear) { if (TXQuery* o = Query(queryhandle)) o->Clear = clear; }
bool NQueryGetHistory(int32_t queryhandle) { const TXQuery* o = Query(queryhandle); return o ? o->History : true; }
void NQuerySetHistory(int32_t queryhandle, bool history) {
  if (TXQuery* o = Query(queryhandle)) o->History = history;
}
std::string NQueryGetIcon(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Icon : std::string();
}
void NQuerySetIcon(int32_t queryhandle, std::string icon) { if (TXQuery* o = Query(queryhandle)) o->Icon = icon; }
std::string NQueryGetStyle(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Style : std::string();
}
void NQuerySetStyle(int32_t queryhandle, std::string style) {
  if (TXQuery* o = Query(queryhandle)) o->Style = style;
}
std::string NQueryGetCaption(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Caption : std::string();
}
// Like NQueryGetKeyValue, this goes through a method, while NQueryGetCaption returns the field as
// it was stored. A script that wants to copy or edit the caption should read the stored one, since
// that is what NQuerySetCaption writes.
std::string NQueryGetCaptionValue(int32_t queryhandle) {
  const TXQuery* q = Query(queryhandle);
  return q ? q->GetCaptionValue() : std::string();
}
void NQuerySetCaption(int32_t queryhandle, std::string caption) {
  if (TXQuery* o = Query(queryhandle)) o->Caption = caption;
}
std::string NQueryGetBackgroundImage(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->BackgroundImage : std::string();
}
void NQuerySetBackgroundImage(int32_t queryhandle, std::string backgroundimage) {
  if (TXQuery* o = Query(queryhandle)) o->BackgroundImage = backgroundimage;
}
// An unknown query reads as 0, the same as a query whose priority is 0, so the number alone says
// nothing about the handle. The setter stores the integer as given, negative values included.
int32_t NQueryGetPriority(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Priority : 0;
}
void NQuerySetPriority(int32_t queryhandle, int32_t priority) {
  if (TXQuery* o = Query(queryhandle)) o->Priority = priority;
}
std::string NQueryGetOnCreate(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->OnCreate : std::string();
}
// Storing the text runs nothing; NQueryDoCreateExecute is the separate call for that event. The
// parser, close and progress events are laid out the same way, each with a text field and an
// execute native.
void NQuerySetOnCreate(int32_t queryhandle, std::string oncreate) {
  if (TXQuery* o = Query(queryhandle)) o->OnCreate = oncreate;
}
std::string NQueryGetOnParser(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->OnParser : std::string();
}
void NQuerySetOnParser(int32_t queryhandle, std::string onparser) {
  if (TXQuery* o = Query(queryhandle)) o->OnParser = onparser;
}
std::string NQueryGetOnClose(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->OnClose : std::string();
}
void NQuerySetOnClose(int32_t queryhandle, std::string onclose) {
  if (TXQuery* o = Query(queryhandle)) o->OnClose = onclose;
}
std::string NQueryGetOnProgress(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->OnProgress : std::string();
}
void NQuerySetOnProgress(int32_t queryhandle, std::string onprogress) {
  if (TXQuery* o = Query(queryhandle)) o->OnProgress = onprogress;
}
// An unknown query reads as not enabled, so a script that tests this flag before acting will leave
// a dead handle alone.
bool NQueryGetEnable(int32_t queryhandle) { const TXQuery* o = Query(queryhandle); return o ? o->Enable : false; }
void NQuerySetEnable(int32_t queryhandle, bool enable) { if (TXQuery* o = Query(queryhandle)) o->Enable = enable; }
// Enable and Visible are separate fields with separate natives. The setters here change one and
// leave the other as it is, so a script that wants both must make two calls.
bool NQueryGetVisible(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->Visible : false;
}
void NQuerySetVisible(int32_t queryhandle, bool visible) {
  if (TXQuery* o = Query(queryhandle)) o->Visible = visible;
}
bool NQueryGetUnique(int32_t queryhandle) { const TXQuery* o = Query(queryhandle); return o ? o->Unique : false; }
void NQuerySetUnique(int32_t queryhandle, bool unique) { if (TXQuery* o = Query(queryhandle)) o->Unique = unique; }
// Reads a field apart from Unique, and the two have no link in these natives: setting Unique does
// not set UniqueEnable.
bool NQueryGetUniqueEnable(int32_t queryhandle) {
  const TXQuery* o = Query(queryhandle);
  return o ? o->UniqueEnable : false;
}
void NQuerySetUniqueEnable(int32_t queryhandle, bool uniqueenable) {
  if (TXQuery* o = Query(queryhandle)) o->UniqueEnable = uniqueenable;
}
int32_t NQueryGetCustomParserHandle(int32_t queryhandle) {
  const TXQuery* q = Query(queryhandle);
  // The custom data is a parser structure, so its number comes from HandleOfParserStruct and not
  // from Handle(). Do not pass it to natives that expect a query or result handle. An unknown
  // query gives 0 before Custom() is reached.
  return q ? TXDMScript::HandleOfParserStruct(q->Custom()) : 0;
}

// ---- Results lists ----

int32_t NResultsGetQuery(int32_t resultshandle) {
  // Also used to climb: for a list of results the owner is a query, while for a single result the
  // owner is its list. The number returned here therefore belongs with the NQuery natives.
  const TXResults* l = Results(resultshandle);
  return l ? Handle(l->Owner()) : 0;
}
// Target first, source second, the same order as in NQueryAssign. The target is left alone unless
// both lists are found.
void NResultsAssign(int32_t resultshandle, int32_t sourceresultshandle) {
  TXResults* l = Results(resultshandle);
  const TXResults* s = Results(sourceresultshandle);
  if (l && s) l->Assign(*s);
}
// Returns the handle of the new result so that the script can set its fields at once. A typical
// path is query handle, NQueryGetResults, this call, then the NResultSet natives on the number
// that came back.
int32_t NResultsAdd(int32_t resultshandle) {
  TXResults* l = Results(resultshandle);
  return l ? Handle(l->Add()) : 0;
}
// The argument is a position, not a result's handle. Both are plain integers to a script, so a
// mix-up is not caught here; NResultsRemove is the one that takes a handle.
void NResultsDelete(int32_t resultshandle, int32_t index) {
  if (TXResults* l = Results(resultshandle)) l->Delete(index);
}
// The position goes to the list unchanged, and 0 comes back for an unknown list. Positions a
// script noted earlier may no longer fit after an insert.
int32_t NResultsInsert(int32_t resultshandle, int32_t index) {
  TXResults* l = Results(resultshandle);
  return l ? Handle(l->Insert(index)) : 0;
}
// Follows NQueriesRemove: -1 if either handle fails to resolve, otherwise whatever the list's
// Remove returns.
int32_t NResultsRemove(int32_t resultshandle, int32_t resulthandle) {
  TXResults* l = Results(resultshandle);
  TXResult* i = Result(resulthandle);
  return l && i ? l->Remove(i) : -1;
}
// Gives 0 for an unknown list as well as for an empty one, so counting loops end at once in both
// cases.
int32_t NResultsCount(int32_t resultshandle) {
  const TXResults* l = Results(resultshandle);
  return l ? l->GetCount() : 0;
}
// Empties one query's results and leaves the query in place. A script should drop the result
// handles it was holding for this list.
void NResultsClear(int32_t resultshandle) { if (TXResults* l = Results(resultshandle)) l->Clear(); }
// Both handles are looked up by kind before the list is searched. A result that exists but sits in
// another query's list still reaches IndexOf, and the answer is then the list's to give.
int32_t NResultsIndexOfByHandle(int32_t resultshandle, int32_t resulthandle) {
  const TXResults* l = Results(resultshandle);
  const TXResult* i = Result(resulthandle);
  return l && i ? l->IndexOf(i) : -1;
}
// Searches within this one list only, so the same id under another query does not count. The
// position can be handed to NResultsGetByIndex.
int32_t NResultsIndexOfByID(int32_t resultshandle, std::string cid) {
  const TXResults* l = Results(resultshandle);
  return l ? l->IndexOfID(cid) : -1;
}
int32_t NResultsGetByIndex(int32_t resultshandle, int32_t index) {
  const TXResults* l = Results(resultshandle);
  return l ? Handle(l->GetItem(index)) : 0;
}
// Returns a handle and leaves the list unchanged, which makes it the right choice for a mere test
// of presence. The script gets 0 when the list is unknown or the search gives null.
int32_t NResultsGetByID(int32_t resultshandle, std::string cid) {
  const TXResults* l = Results(resultshandle);
  return l ? Handle(l->GetByID(cid)) : 0;
}
// For scripts that build results and do not care whether the id was there before. Since it can add
// an item, the returned handle may name a result whose other fields the script has yet to fill in.
int32_t NResultsGetOrAddByID(int32_t resultshandle, std::string cid) {
  TXResults* l = Results(resultshandle);
  return l ? Handle(l->GetOrAddByID(cid)) : 0;
}

// ---- Results ----

int32_t NResultGetResults(int32_t resulthandle) {
  // Gives the list that holds the result. Passing this number to NResultsGetQuery goes one level
  // further up, to the query.
  const TXResult* r = Result(resulthandle);
  return r ? Handle(r->Owner()) : 0;
}
// Asks the result directly for its query, which spares the script the two steps through the list.
// The number fits the NQuery natives.
int32_t NResultGetQuery(int32_t resulthandle) {
  const TXResult* r = Result(resulthandle);
  return r ? Handle(r->GetQuery()) : 0;
}
// Copies from the second handle to the first. A handle of the wrong kind, such as a query's, is
// not found as a result, and then nothing is copied.
void NResultAssign(int32_t resulthandle, int32_t sourceresulthandle) {
  TXResult* r = Result(resulthandle);
  const TXResult* s = Result(sourceresulthandle);
  if (r && s) r->Assign(*s);
}
// Runs the named state with this result as its object. To run a state without any object, a script
// has to use NExecuteState, because this native returns early when the handle is unknown.
void NResultExecuteState(int32_t resulthandle, std::string state, std::string execevent) {
  if (TXResult* r = Result(resulthandle)) r->ExecuteState(state, QueryEventKindOfName(execevent));
}
// The five Do natives from here on pass the request to the result, which has a method for each
// event. Compared with a query, a result has select and target events and no close or progress.
void NResultDoParserExecute(int32_t resulthandle) { if (TXResult* r = Result(resulthandle)) r->DoParserExecute(); }
void NResultDoCreateExecute(int32_t resulthandle) { if (TXResult* r = Result(resulthandle)) r->DoCreateExecute(); }
void NResultDoSelectExecute(int32_t resulthandle) { if (TXResult* r = Result(resulthandle)) r->DoSelectExecute(); }
void NResultDoTargetCollideExecute(int32_t resulthandle) {
  if (TXResult* r = Result(resulthandle)) r->DoTargetCollideExecute();
}
void NResultDoTargetUncollideExecute(int32_t resulthandle) {
  if (TXResult* r = Result(resulthandle)) r->DoTargetUncollideExecute();
}
// Empty for an unknown handle and for an empty ID alike. QueryMachineIsResultHandle settles which
// it was, here and for the other text getters on results.
std::string NResultGetID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->ID : std::string();
}
void NResultSetID(int32_t resulthandle, std::string cid) { if (TXResult* o = Result(resulthandle)) o->ID = cid; }
std::string NResultGetTable(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Table : std::string();
}
void NResultSetTable(int32_t resulthandle, std::string table) {
  if (TXResult* o = Result(resulthandle)) o->Table = table;
}
std::string NResultGetKey(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Key : std::string();
}
// The value comes from the result's method, the key from the field, the same split that queries
// have. When copying a key from one result to another, use NResultGetKey, because NResultSetKey
// writes the field.
std::string NResultGetKeyValue(int32_t resulthandle) {
  const TXResult* r = Result(resulthandle);
  return r ? r->GetKeyValue() : std::string();
}
void NResultSetKey(int32_t resulthandle, std::string key) { if (TXResult* o = Result(resulthandle)) o->Key = key; }
// The flag getters for results all fall back to false, with no exceptions such as Clear and
// History have on queries.
bool NResultGetEnable(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Enable : false;
}
void NResultSetEnable(int32_t resulthandle, bool enable) {
  if (TXResult* o = Result(resulthandle)) o->Enable = enable;
}
bool NResultGetVisible(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Visible : false;
}
void NResultSetVisible(int32_t resulthandle, bool visible) {
  if (TXResult* o = Result(resulthandle)) o->Visible = visible;
}
// Holds text, not a handle, so a script cannot pass it to the NQuery natives as it is. This field
// is also distinct from NextResultID, which has its own pair below.
std::string NResultGetNextQuery(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->NextQuery : std::string();
}
void NResultSetNextQuery(int32_t resulthandle, std::string nextQuery) {
  if (TXResult* o = Result(resulthandle)) o->NextQuery = nextQuery;
}
std::string NResultGetIcon(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Icon : std::string();
}
void NResultSetIcon(int32_t resulthandle, std::string icon) {
  if (TXResult* o = Result(resulthandle)) o->Icon = icon;
}
std::string NResultGetStyle(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->Style : std::string();
}
void NResultSetStyle(int32_t resulthandle, std::string style) {
  if (TXResult* o = Result(resulthandle)) o->Style = style;
}
std::string NResultGetOnParser(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->OnParser : std::string();
}
void NResultSetOnParser(int32_t resulthandle, std::string onparser) {
  if (TXResult* o = Result(resulthandle)) o->OnParser = onparser;
}
std::string NResultGetOnCreate(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->OnCreate : std::string();
}
void NResultSetOnCreate(int32_t resulthandle, std::string oncreate) {
  if (TXResult* o = Result(resulthandle)) o->OnCreate = oncreate;
}
std::string NResultGetOnSelect(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->OnSelect : std::string();
}
void NResultSetOnSelect(int32_t resulthandle, std::string onselect) {
  if (TXResult* o = Result(resulthandle)) o->OnSelect = onselect;
}
// The three Tag fields hold an integer, a string and a float, and each has its own pair of
// natives. They are separate storage: writing TagInteger does not change TagString or TagFloat.
int32_t NResultGetTagInteger(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TagInteger : 0;
}
void NResultSetTagInteger(int32_t resulthandle, int32_t taginteger) {
  if (TXResult* o = Result(resulthandle)) o->TagInteger = taginteger;
}
std::string NResultGetTagString(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TagString : std::string();
}
void NResultSetTagString(int32_t resulthandle, std::string tagstring) {
  if (TXResult* o = Result(resulthandle)) o->TagString = tagstring;
}
float NResultGetTagFloat(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  // The literal 0 is an integer, but the function returns float, so the script receives 0.0 for an
  // unknown result.
  return o ? o->TagFloat : 0;
}
void NResultSetTagFloat(int32_t resulthandle, float tagfloat) {
  if (TXResult* o = Result(resulthandle)) o->TagFloat = tagfloat;
}
// The Target fields from here to TargetOnUncollide are independent of one another in these
// natives. Setting the object, for example, does not clear a UniqID, player name or marker set
// earlier, so a script that changes its target should reset the fields it no longer wants.
std::string NResultGetTargetObject(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetObject : std::string();
}
void NResultSetTargetObject(int32_t resulthandle, std::string targetobject) {
  if (TXResult* o = Result(resulthandle)) o->TargetObject = targetobject;
}
// 0 is returned for an unknown result and can equally be the stored number. The setter takes any
// integer and does not check that something with that number exists.
int32_t NResultGetTargetUniqID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetUniqID : 0;
}
void NResultSetTargetUniqID(int32_t resulthandle, int32_t targetuniqid) {
  if (TXResult* o = Result(resulthandle)) o->TargetUniqID = targetuniqid;
}
std::string NResultGetTargetPlayerName(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetPlayerName : std::string();
}
void NResultSetTargetPlayerName(int32_t resulthandle, std::string targetplayername) {
  if (TXResult* o = Result(resulthandle)) o->TargetPlayerName = targetplayername;
}
std::string NResultGetTargetCustomName(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetCustomName : std::string();
}
void NResultSetTargetCustomName(int32_t resulthandle, std::string targetcustomname) {
  if (TXResult* o = Result(resulthandle)) o->TargetCustomName = targetcustomname;
}
std::string NResultGetTargetQueryID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetQueryID : std::string();
}
void NResultSetTargetQueryID(int32_t resulthandle, std::string targetqueryid) {
  if (TXResult* o = Result(resulthandle)) o->TargetQueryID = targetqueryid;
}
int32_t NResultGetTargetMarkerID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetMarkerID : 0;
}
void NResultSetTargetMarkerID(int32_t resulthandle, int32_t targetmarkerid) {
  if (TXResult* o = Result(resulthandle)) o->TargetMarkerID = targetmarkerid;
}
// A separate flag from the text in TargetOnCollide. These natives keep no link between them, so a
// script that stores the text must set the flag itself if it wants it on.
bool NResultGetTargetDoCollide(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetDoCollide : false;
}
void NResultSetTargetDoCollide(int32_t resulthandle, bool targetdocollide) {
  if (TXResult* o = Result(resulthandle)) o->TargetDoCollide = targetdocollide;
}
bool NResultGetTargetDoUncollide(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetDoUncollide : false;
}
void NResultSetTargetDoUncollide(int32_t resulthandle, bool targetdouncollide) {
  if (TXResult* o = Result(resulthandle)) o->TargetDoUncollide = targetdouncollide;
}
// Reads the stored text for the collide event. NResultDoTargetCollideExecute is the native that
// asks the result to carry that event out, so reading or writing here has no such effect.
std::string NResultGetTargetOnCollide(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetOnCollide : std::string();
}
void NResultSetTargetOnCollide(int32_t resulthandle, std::string targetoncollide) {
  if (TXResult* o = Result(resulthandle)) o->TargetOnCollide = targetoncollide;
}
std::string NResultGetTargetOnUncollide(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->TargetOnUncollide : std::string();
}
void NResultSetTargetOnUncollide(int32_t resulthandle, std::string targetonuncollide) {
  if (TXResult* o = Result(resulthandle)) o->TargetOnUncollide = targetonuncollide;
}
// Query and result IDs to disable are held in two fields, this one and DisableResultID. Both are
// stored as text and are not checked against existing objects when set.
std::string NResultGetDisableQueryID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->DisableQueryID : std::string();
}
void NResultSetDisableQueryID(int32_t resulthandle, std::string val) {
  if (TXResult* o = Result(resulthandle)) o->DisableQueryID = val;
}
std::string NResultGetDisableResultID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->DisableResultID : std::string();
}
void NResultSetDisableResultID(int32_t resulthandle, std::string val) {
  if (TXResult* o = Result(resulthandle)) o->DisableResultID = val;
}
std::string NResultGetNextResultID(int32_t resulthandle) {
  const TXResult* o = Result(resulthandle);
  return o ? o->NextResultID : std::string();
}
// Stores an ID and not a handle, so a script that has only a handle should read the ID with
// NResultGetID first and pass that on.
void NResultSetNextResultID(int32_t resulthandle, std::string val) {
  if (TXResult* o = Result(resulthandle)) o->NextResultID = val;
}
int32_t NResultGetCustomParserHandle(int32_t resulthandle) {
  const TXResult* r = Result(resulthandle);
  // As with queries, this is the handle of a parser structure made by HandleOfParserStruct, so it
  // belongs to a different family from the result's own handle.
  return r ? TXDMScript::HandleOfParserStruct(r->Custom()) : 0;
}

// ---- The quest list ----

void NQuestSaveToParserFile(std::string filename) {
  // Quest files take the same path as the others: the script's name is confined first, and a
  // refused one never reaches the machine.
  const std::string n = Confined(filename);
  if (!n.empty()) M().QuestSaveToParserFile(n);
}
void NQuestLoadFromParserFile(std::string filename) {
  const std::string n = Confined(filename);
  if (!n.empty()) M().QuestLoadFromParserFile(n);
}
// Last() may have nothing to give on an empty list; if it returns null the script sees 0. Compare
// with QueryMachineQuestQueriesCount before relying on the number.
int32_t NQuestQueryLast() { return Handle(M().QuestQueries().Last()); }
int32_t NQuestQueryGet(std::string id) { return Handle(M().QuestQueries().GetByID(id)); }
// Uses the same machine method as the custom list, and only the list argument differs. A change to
// DeleteByID therefore affects both kinds of list.
void NQuestQueryDelete(std::string id) { TXQueryMachine& m = M(); m.DeleteByID(m.QuestQueries(), id); }
void NQuestQueryDeleteLast() { TXQueryMachine& m = M(); m.DeleteLast(m.QuestQueries()); }
// Passes the quest list as the target, otherwise the same call as NCustomQueryCreate. Keep the
// list argument right when copying, since both lists have the same type and the compiler would
// accept either.
int32_t NQuestQueryCreate(std::string id) {
  TXQueryMachine& m = M();
  return Handle(m.CreateFromLibrary(m.QuestQueries(), id));
}
// Calls AddNewFromLibrary where NQuestQueryCreate calls CreateFromLibrary; the two are separate
// machine methods and should not be merged on the strength of their matching signatures. In this
// unit only the quest list has this variant.
int32_t NQuestQueryAddNew(std::string id) {
  TXQueryMachine& m = M();
  return Handle(m.AddNewFromLibrary(m.QuestQueries(), id));
}
void NQuestQueriesClear() { M().QuestQueries().Clear(); }
int32_t NQuestQueriesCount() { return M().QuestQueries().GetCount(); }

// ---- Quest events, progress interval and the quest list ----

std::string NGetQuestOnInitial() { return M().EventNames[TXQueryMachine::enQuestOnInitial]; }
// Quest event names share the array with the plain and custom ones but have their own constants.
// Assigning a name stores it for later and starts nothing.
void NSetQuestOnInitial(std::string val) { M().EventNames[TXQueryMachine::enQuestOnInitial] = val; }
std::string NGetQuestOnAfterLoad() { return M().EventNames[TXQueryMachine::enQuestOnAfterLoad]; }
void NSetQuestOnAfterLoad(std::string val) { M().EventNames[TXQueryMachine::enQuestOnAfterLoad] = val; }
std::string NGetQuestOnBeforeSave() { return M().EventNames[TXQueryMachine::enQuestOnBeforeSave]; }
void NSetQuestOnBeforeSave(std::string val) { M().EventNames[TXQueryMachine::enQuestOnBeforeSave] = val; }
// Opens the quest list to the general NQueries natives, in the same way as the handles of the main
// and custom lists.
int32_t NGetQuestQueriesHandle() { return Handle(&M().QuestQueries()); }
std::string NGetQuestOnProgress() { return M().EventNames[TXQueryMachine::enQuestOnProgress]; }
void NSetQuestOnProgress(std::string val) { M().EventNames[TXQueryMachine::enQuestOnProgress] = val; }
int32_t NGetQuestProgressInterval() { return M().QuestProgressInterval; }
// Stores the number as the script gave it, with no range check, so zero and negative values are
// kept too. It lies in a field of its own, not among the event names, and setting it leaves the
// enQuestOnProgress name unchanged.
void NSetQuestProgressInterval(int32_t val) { M().QuestProgressInterval = val; }
std::string NGetQuestOnAfterBattle() { return M().EventNames[TXQueryMachine::enQuestOnAfterBattle]; }
void NSetQuestOnAfterBattle(std::string val) { M().EventNames[TXQueryMachine::enQuestOnAfterBattle] = val; }
std::string NGetQuestOnBeforeBattle() { return M().EventNames[TXQueryMachine::enQuestOnBeforeBattle]; }
void NSetQuestOnBeforeBattle(std::string val) { M().EventNames[TXQueryMachine::enQuestOnBeforeBattle] = val; }
std::string NGetQuestOnChangeArmy() { return M().EventNames[TXQueryMachine::enQuestOnChangeArmy]; }
void NSetQuestOnChangeArmy(std::string val) { M().EventNames[TXQueryMachine::enQuestOnChangeArmy] = val; }
std::string NGetQuestOnChangeInventory() { return M().EventNames[TXQueryMachine::enQuestOnChangeInventory]; }
// Takes effect for whoever reads the slot next. NExecuteQuestOnChangeInventory uses the same
// constant, so the pair and the run call must be changed together.
void NSetQuestOnChangeInventory(std::string val) {
  M().EventNames[TXQueryMachine::enQuestOnChangeInventory] = val;
}
std::string NGetQuestOnCollideObject() { return M().EventNames[TXQueryMachine::enQuestOnCollideObject]; }
void NSetQuestOnCollideObject(std::string val) { M().EventNames[TXQueryMachine::enQuestOnCollideObject] = val; }
std::string NGetQuestOnUncollideObject() { return M().EventNames[TXQueryMachine::enQuestOnUncollideObject]; }
void NSetQuestOnUncollideObject(std::string val) {
  M().EventNames[TXQueryMachine::enQuestOnUncollideObject] = val;
}

// ---- Running the quest events ----

void NExecuteQuestOnAfterBattle() { M().ExecuteEvent(TXQueryMachine::enQuestOnAfterBattle); }
// Uses the ExecuteEvent form that takes an event constant, so the script gives no state name,
// object or kind. For example, a script stores a name with QueryMachineSetQuestOnBeforeBattle and
// then triggers that same slot with QueryMachineExecuteQuestOnBeforeBattle.
void NExecuteQuestOnBeforeBattle() { M().ExecuteEvent(TXQueryMachine::enQuestOnBeforeBattle); }
void NExecuteQuestOnChangeArmy() { M().ExecuteEvent(TXQueryMachine::enQuestOnChangeArmy); }
void NExecuteQuestOnChangeInventory() { M().ExecuteEvent(TXQueryMachine::enQuestOnChangeInventory); }
void NExecuteQuestOnCollideObject() { M().ExecuteEvent(TXQueryMachine::enQuestOnCollideObject); }
// Ends the set of quest events that a script can trigger by a dedicated native: the two battle,
// two change and two collision events. Initial, after-load, before-save and progress have name
// natives but no run native here.
void NExecuteQuestOnUncollideObject() { M().ExecuteEvent(TXQueryMachine::enQuestOnUncollideObject); }

}  // namespace

// Binds the natives above to the names and signatures that scripts use. The function is a template
// argument and the declaration is text, so the two must be kept in step by hand: same parameter
// order and count, String for std::string, Integer for int32_t, Boolean for bool, Float for float,
// procedure for void. The script name is the C++ name with its leading N replaced by QueryMachine,
// so NDestroy becomes QueryMachineDestroy. The space before function only pads it to the nine
// letters of procedure.
void RegisterScriptQueryMachineUnit(TXDMScript& m) {
  // Files and lifetime
  m.Register<&NSaveRuntimeToParserFile>("procedure QueryMachineSaveRuntimeToParserFile(const filename : String; states, variables, queries, custom, quest : Boolean)");
  // The five Booleans share one type in the declaration, and their order must match the C++
  // parameters, since only position connects them.
  m.Register<&NLoadRuntimeFromParserFile>("procedure QueryMachineLoadRuntimeFromParserFile(const filename : String; states, variables, queries, custom, quest : Boolean)");
  // A native without parameters is declared without parentheses.
  m.Register<&NDestroy>("procedure QueryMachineDestroy");
  m.Register<&NSaveToParserFile>("procedure QueryMachineSaveToParserFile(const filename : String)");
  m.Register<&NLoadFromParserFile>("procedure QueryMachineLoadFromParserFile(const filename : String)");
  m.Register<&NCustomSaveToParserFile>("procedure QueryMachineCustomSaveToParserFile(const filename : String)");
  m.Register<&NCustomLoadFromParserFile>("procedure QueryMachineCustomLoadFromParserFile(const filename : String)");
  // The custom list
  m.Register<&NCustomQueryLast>(" function QueryMachineCustomQueryLast : Integer");
  m.Register<&NCustomQueryGet>(" function QueryMachineCustomQueryGet(const id : String) : Integer");
  m.Register<&NCustomQueryDelete>("procedure QueryMachineCustomQueryDelete(const id : String)");
  m.Register<&NCustomQueryDeleteLast>("procedure QueryMachineCustomQueryDeleteLast");
  // Declared as a function because the handle of the created query is returned; the delete and
  // clear entries around it are procedures and report nothing.
  m.Register<&NCustomQueryCreate>(" function QueryMachineCustomQueryCreate(const id : String) : Integer");
  m.Register<&NCustomQueriesClear>("procedure QueryMachineCustomQueriesClear");
  m.Register<&NCustomQueriesCount>(" function QueryMachineCustomQueriesCount : Integer");
  // State machine, events and handles
  m.Register<&NGetStateMachineHandle>(" function QueryMachineGetStateMachineHandle : Integer");
  // The middle parameter accepts a query's or a result's handle, which the type Integer cannot
  // express. Scripts see all handles as plain integers.
  m.Register<&NExecuteState>("procedure QueryMachineExecuteState(const state : String; const exechandle : Integer; const execevent : String)");
  m.Register<&NIsResultHandle>(" function QueryMachineIsResultHandle(const handle : Integer) : Boolean");
  m.Register<&NIsQueryHandle>(" function QueryMachineIsQueryHandle(const handle : Integer) : Boolean");
  m.Register<&NIsExecutedEvent>(" function QueryMachineIsExecutedEvent : Boolean");
  m.Register<&NGetExecutedHandle>(" function QueryMachineGetExecutedHandle : Integer");
  // Returns the name as text, the same form that the execevent parameters take, so scripts deal in
  // event names and not in kind numbers.
  m.Register<&NGetExecutedEvent>(" function QueryMachineGetExecutedEvent : String");
  // Event names of the machine
  m.Register<&NGetOnInitial>(" function QueryMachineGetOnInitial : String");
  m.Register<&NSetOnInitial>("procedure QueryMachineSetOnInitial(const val : String)");
  m.Register<&NGetOnAfterLoad>(" function QueryMachineGetOnAfterLoad : String");
  m.Register<&NSetOnAfterLoad>("procedure QueryMachineSetOnAfterLoad(const val : String)");
  m.Register<&NGetOnBeforeSave>(" function QueryMachineGetOnBeforeSave : String");
  m.Register<&NSetOnBeforeSave>("procedure QueryMachineSetOnBeforeSave(const val : String)");
  m.Register<&NGetCustomOnInitial>(" function QueryMachineGetCustomOnInitial : String");
  m.Register<&NSetCustomOnInitial>("procedure QueryMachineSetCustomOnInitial(const val : String)");
  m.Register<&NGetCustomOnAfterLoad>(" function QueryMachineGetCustomOnAfterLoad : String");
  m.Register<&NSetCustomOnAfterLoad>("procedure QueryMachineSetCustomOnAfterLoad(const val : String)");
  m.Register<&NGetCustomOnBeforeSave>(" function QueryMachineGetCustomOnBeforeSave : String");
  m.Register<&NSetCustomOnBeforeSave>("procedure QueryMachineSetCustomOnBeforeSave(const val : String)");
  // Query lists
  m.Register<&NGetQueriesHandle>(" function QueryMachineGetQueriesHandle : Integer");
  // The entry scripts need first if they want to treat the custom list like any other, since the
  // QueryMachineQueries functions all ask for a list handle.
  m.Register<&NGetCustomQueriesHandle>(" function QueryMachineGetCustomQueriesHandle : Integer");
  m.Register<&NQueriesAdd>(" function QueryMachineQueriesAdd(const querieshandle : Integer) : Integer");
  m.Register<&NQueriesDelete>("procedure QueryMachineQueriesDelete(const querieshandle, index : Integer)");
  m.Register<&NQueriesInsert>(" function QueryMachineQueriesInsert(const querieshandle, index : Integer) : Integer");
  // Both parameters are Integer, so a script that swaps them still compiles. The lookups by kind
  // in the native are what decide whether the call does anything.
  m.Register<&NQueriesRemove>(" function QueryMachineQueriesRemove(const querieshandle, queryhandle : Integer) : Integer");
  m.Register<&NQueriesCount>(" function QueryMachineQueriesCount(const querieshandle : Integer) : Integer");
  m.Register<&NQueriesClear>("procedure QueryMachineQueriesClear(const querieshandle : Integer)");
  m.Register<&NQueriesIndexOfByHandle>(" function QueryMachineQueriesIndexOfByHandle(const querieshandle, queryhandle : Integer) : Integer");
  m.Register<&NQueriesIndexOfByID>(" function QueryMachineQueriesIndexOfByID(const querieshandle : Integer; const cid : String) : Integer");
  m.Register<&NQueriesGetByIndex>(" function QueryMachineQueriesGetByIndex(const querieshandle, index : Integer) : Integer");
  m.Register<&NQueriesGetByID>(" function QueryMachineQueriesGetByID(const querieshandle : Integer; const cid : String) : Integer");
  m.Register<&NQueriesGetOrAddByID>(" function QueryMachineQueriesGetOrAddByID(const querieshandle : Integer; const cid : String) : Integer");
  // Queries
  m.Register<&NQueryGetQueries>(" function QueryMachineQueryGetQueries(const queryhandle : Integer) : Integer");
  m.Register<&NQueryAssign>("procedure QueryMachineQueryAssign(const queryhandle, sourcequeryhandle : Integer)");
  // Shorter reach than QueryMachineExecuteState: this one accepts a query's handle only, and the
  // result version is registered further down.
  m.Register<&NQueryExecuteState>("procedure QueryMachineQueryExecuteState(const queryhandle : Integer; const state : String; const execevent : String)");
  m.Register<&NQueryDoCreateExecute>("procedure QueryMachineQueryDoCreateExecute(const queryhandle : Integer)");
  m.Register<&NQueryDoParserExecute>("procedure QueryMachineQueryDoParserExecute(const queryhandle : Integer)");
  m.Register<&NQueryDoCloseExecute>("procedure QueryMachineQueryDoCloseExecute(const queryhandle : Integer)");
  m.Register<&NQueryDoProgressExecute>("procedure QueryMachineQueryDoProgressExecute(const queryhandle : Integer)");
  m.Register<&NQueryGetResults>(" function QueryMachineQueryGetResults(const queryhandle : Integer) : Integer");
  m.Register<&NQueryGetID>(" function QueryMachineQueryGetID(const queryhandle : Integer) : String");
  m.Register<&NQuerySetID>("procedure QueryMachineQuerySetID(const queryhandle : Integer; const cid : String)");
  m.Register<&NQueryGetTable>(" function QueryMachineQueryGetTable(const queryhandle : Integer) : String");
  m.Register<&NQuerySetTable>("procedure QueryMachineQuerySetTable(const queryhandle : Integer; const table : String)");
  m.Register<&NQueryGetKey>(" function QueryMachineQueryGetKey(const queryhandle : Integer) : String");
  // Registered without a setter on purpose of the interface: the value is read through a method,
  // and scripts change it only by way of the key.
  m.Register<&NQueryGetKeyValue>(" function QueryMachineQueryGetKeyValue(const queryhandle : Integer) : String");
  m.Register<&NQuerySetKey>("procedure QueryMachineQuerySetKey(const queryhandle : Integer; const key : String)");
  m.Register<&NQueryGetClear>(" function QueryMachineQueryGetClear(const queryhandle : Integer) : Boolean)");
  m.Register<&NQuerySetClear>("procedure QueryMachineQuerySetClear(const queryhandle : Integer; const clear : Boolean)");
  m.Register<&NQueryGetHistory>(" function QueryMachineQueryGetHistory(const queryhandle : Integer) : Boolean)");
  m.Register<&NQuerySetHistory>("procedure QueryMachineQuerySetHistory(const queryhandle : Integer; const history : Boolean)");
  m.Register<&NQueryGetIcon>(" function QueryMachineQueryGetIcon(const queryhandle : Integer) : String");
  m.Register<&NQuerySetIcon>("procedure QueryMachineQuerySetIcon(const queryhandle : Integer; const icon : String)");
  m.Register<&NQueryGetStyle>(" function QueryMachineQueryGetStyle(const queryhandle : Integer) : String");
  m.Register<&NQuerySetStyle>("procedure QueryMachineQuerySetStyle(const queryhandle : Integer; const style : String)");
  m.Register<&NQueryGetCaption>(" function QueryMachineQueryGetCaption(const queryhandle : Integer) : String");
  m.Register<&NQueryGetCaptionValue>(" function QueryMachineQueryGetCaptionValue(const queryhandle : Integer) : String");
  m.Register<&NQuerySetCaption>("procedure QueryMachineQuerySetCaption(const queryhandle : Integer; const caption : String)");
  m.Register<&NQueryGetBackgroundImage>(" function QueryMachineQueryGetBackgroundImage(const queryhandle : Integer) : String");
  m.Register<&NQuerySetBackgroundImage>("procedure QueryMachineQuerySetBackgroundImage(const queryhandle : Integer; const backgroundimage : String)");
  m.Register<&NQueryGetPriority>(" function QueryMachineQueryGetPriority(const queryhandle : Integer) : Integer");
  m.Register<&NQuerySetPriority>("procedure QueryMachineQuerySetPriority(const queryhandle : Integer; const priority : Integer)");
  m.Register<&NQueryGetOnCreate>(" function QueryMachineQueryGetOnCreate(const queryhandle : Integer) : String");
  m.Register<&NQuerySetOnCreate>("procedure QueryMachineQuerySetOnCreate(const queryhandle : Integer; const oncreate : String)");
  m.Register<&NQueryGetOnParser>(" function QueryMachineQueryGetOnParser(const queryhandle : Integer) : String");
  m.Register<&NQuerySetOnParser>("procedure QueryMachineQuerySetOnParser(const queryhandle : Integer; const onparser : String)");
  m.Register<&NQueryGetOnClose>(" function QueryMachineQueryGetOnClose(const queryhandle : Integer) : String");
  m.Register<&NQuerySetOnClose>("procedure QueryMachineQuerySetOnClose(const queryhandle : Integer; const onclose : String)");
  m.Register<&NQueryGetOnProgress>(" function QueryMachineQueryGetOnProgress(const queryhandle : Integer) : String");
  m.Register<&NQuerySetOnProgress>("procedure QueryMachineQuerySetOnProgress(const queryhandle : Integer; const onprogress : String)");
  m.Register<&NQueryGetEnable>(" function QueryMachineQueryGetEnable(const queryhandle : Integer) : Boolean");
  m.Register<&NQuerySetEnable>("procedure QueryMachineQuerySetEnable(const queryhandle : Integer; const enable : Boolean)");
  m.Register<&NQueryGetVisible>(" function QueryMachineQueryGetVisible(const queryhandle : Integer) : Boolean");
  m.Register<&NQuerySetVisible>("procedure QueryMachineQuerySetVisible(const queryhandle : Integer; const visible : Boolean)");
  m.Register<&NQueryGetUnique>(" function QueryMachineQueryGetUnique(const queryhandle : Integer) : Boolean");
  m.Register<&NQuerySetUnique>("procedure QueryMachineQuerySetUnique(const queryhandle : Integer; const unique : Boolean)");
  m.Register<&NQueryGetUniqueEnable>(" function QueryMachineQueryGetUniqueEnable(const queryhandle : Integer) : Boolean");
  m.Register<&NQuerySetUniqueEnable>("procedure QueryMachineQuerySetUniqueEnable(const queryhandle : Integer; const uniqueenable : Boolean)");
  // The Integer returned here is a parser structure's handle, unlike the list and object handles
  // in the neighbouring entries.
  m.Register<&NQueryGetCustomParserHandle>(" function QueryMachineQueryGetCustomParserHandle(const queryhandle : Integer) : Integer");
  // Results lists
  m.Register<&NResultsGetQuery>(" function QueryMachineResultsGetQuery(const resultshandle : Integer) : Integer");
  m.Register<&NResultsAssign>("procedure QueryMachineResultsAssign(const resultshandle, sourceresultshandle : Integer)");
  // Returns a result's handle, to be used with the QueryMachineResult functions. The names differ
  // by one letter: QueryMachineResults works on a list, QueryMachineResult on one item.
  m.Register<&NResultsAdd>(" function QueryMachineResultsAdd(const resultshandle : Integer) : Integer");
  m.Register<&NResultsDelete>("procedure QueryMachineResultsDelete(const resultshandle, index : Integer)");
  m.Register<&NResultsInsert>(" function QueryMachineResultsInsert(const resultshandle, index : Integer) : Integer");
  m.Register<&NResultsRemove>(" function QueryMachineResultsRemove(const resultshandle, resulthandle : Integer) : Integer");
  m.Register<&NResultsCount>(" function QueryMachineResultsCount(const resultshandle : Integer) : Integer");
  m.Register<&NResultsClear>("procedure QueryMachineResultsClear(const resultshandle : Integer)");
  m.Register<&NResultsIndexOfByHandle>(" function QueryMachineResultsIndexOfByHandle(const resultshandle, resulthandle : Integer) : Integer");
  m.Register<&NResultsIndexOfByID>(" function QueryMachineResultsIndexOfByID(const resultshandle : Integer; const cid : String) : Integer");
  m.Register<&NResultsGetByIndex>(" function QueryMachineResultsGetByIndex(const resultshandle, index : Integer) : Integer");
  m.Register<&NResultsGetByID>(" function QueryMachineResultsGetByID(const resultshandle : Integer; const cid : String) : Integer");
  // The one search in this group that can add to the list; the entries for GetByID and IndexOfByID
  // only look.
  m.Register<&NResultsGetOrAddByID>(" function QueryMachineResultsGetOrAddByID(const resultshandle : Integer; const cid : String) : Integer");
  // Results
  m.Register<&NResultGetResults>(" function QueryMachineResultGetResults(const resulthandle : Integer) : Integer");
  m.Register<&NResultGetQuery>(" function QueryMachineResultGetQuery(const resulthandle : Integer) : Integer");
  m.Register<&NResultAssign>("procedure QueryMachineResultAssign(const resulthandle, sourceresulthandle : Integer)");
  m.Register<&NResultExecuteState>("procedure QueryMachineResultExecuteState(const resulthandle : Integer; const state : String; const execevent : String)");
  m.Register<&NResultDoParserExecute>("procedure QueryMachineResultDoParserExecute(const resulthandle : Integer)");
  m.Register<&NResultDoCreateExecute>("procedure QueryMachineResultDoCreateExecute(const resulthandle : Integer)");
  m.Register<&NResultDoSelectExecute>("procedure QueryMachineResultDoSelectExecute(const resulthandle : Integer)");
  m.Register<&NResultDoTargetCollideExecute>("procedure QueryMachineResultDoTargetCollideExecute(const resulthandle : Integer)");
  m.Register<&NResultDoTargetUncollideExecute>("procedure QueryMachineResultDoTargetUncollideExecute(const resulthandle : Integer)");
  m.Register<&NResultGetID>(" function QueryMachineResultGetID(const resulthandle : Integer) : String");
  m.Register<&NResultSetID>("procedure QueryMachineResultSetID(const resulthandle : Integer; const cid : String)");
  m.Register<&NResultGetTable>(" function QueryMachineResultGetTable(const resulthandle : Integer) : String");
  m.Register<&NResultSetTable>("procedure QueryMachineResultSetTable(const resulthandle : Integer; const table : String)");
  m.Register<&NResultGetKey>(" function QueryMachineResultGetKey(const resulthandle : Integer) : String");
  m.Register<&NResultGetKeyValue>(" function QueryMachineResultGetKeyValue(const resulthandle : Integer) : String");
  m.Register<&NResultSetKey>("procedure QueryMachineResultSetKey(const resulthandle : Integer; const key : String)");
  m.Register<&NResultGetEnable>(" function QueryMachineResultGetEnable(const resulthandle : Integer) : Boolean");
  m.Register<&NResultSetEnable>("procedure QueryMachineResultSetEnable(const resulthandle : Integer; const enable : Boolean)");
  m.Register<&NResultGetVisible>(" function QueryMachineResultGetVisible(const resulthandle : Integer) : Boolean");
  m.Register<&NResultSetVisible>("procedure QueryMachineResultSetVisible(const resulthandle : Integer; const visible : Boolean)");
  m.Register<&NResultGetNextQuery>(" function QueryMachineResultGetNextQuery(const resulthandle : Integer) : String");
  m.Register<&NResultSetNextQuery>("procedure QueryMachineResultSetNextQuery(const resulthandle : Integer; const nextQuery : String)");
  m.Register<&NResultGetIcon>(" function QueryMachineResultGetIcon(const resulthandle : Integer) : String");
  m.Register<&NResultSetIcon>("procedure QueryMachineResultSetIcon(const resulthandle : Integer; const icon : String)");
  m.Register<&NResultGetStyle>(" function QueryMachineResultGetStyle(const resulthandle : Integer) : String");
  m.Register<&NResultSetStyle>("procedure QueryMachineResultSetStyle(const resulthandle : Integer; const style : String)");
  m.Register<&NResultGetOnParser>(" function QueryMachineResultGetOnParser(const resulthandle : Integer) : String");
  m.Register<&NResultSetOnParser>("procedure QueryMachineResultSetOnParser(const resulthandle : Integer; const onparser : String)");
  m.Register<&NResultGetOnCreate>(" function QueryMachineResultGetOnCreate(const resulthandle : Integer) : String");
  m.Register<&NResultSetOnCreate>("procedure QueryMachineResultSetOnCreate(const resulthandle : Integer; const oncreate : String)");
  m.Register<&NResultGetOnSelect>(" function QueryMachineResultGetOnSelect(const resulthandle : Integer) : String");
  m.Register<&NResultSetOnSelect>("procedure QueryMachineResultSetOnSelect(const resulthandle : Integer; const onselect : String)");
  m.Register<&NResultGetTagInteger>(" function QueryMachineResultGetTagInteger(const resulthandle : Integer) : Integer");
  m.Register<&NResultSetTagInteger>("procedure QueryMachineResultSetTagInteger(const resulthandle : Integer; const taginteger : Integer)");
  m.Register<&NResultGetTagString>(" function QueryMachineResultGetTagString(const resulthandle : Integer) : String");
  m.Register<&NResultSetTagString>("procedure QueryMachineResultSetTagString(const resulthandle : Integer; const tagstring : String)");
  // Float appears only in this entry and the next. It stands for the C++ float of the native, so
  // values carry single precision.
  m.Register<&NResultGetTagFloat>(" function QueryMachineResultGetTagFloat(const resulthandle : Integer) : Float");
  m.Register<&NResultSetTagFloat>("procedure QueryMachineResultSetTagFloat(const resulthandle : Integer; const tagfloat : Float)");
  m.Register<&NResultGetTargetObject>(" function QueryMachineResultGetTargetObject(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetObject>("procedure QueryMachineResultSetTargetObject(const resulthandle : Integer; const targetobject : String)");
  m.Register<&NResultGetTargetUniqID>(" function QueryMachineResultGetTargetUniqID(const resulthandle : Integer) : Integer");
  m.Register<&NResultSetTargetUniqID>("procedure QueryMachineResultSetTargetUniqID(const resulthandle : Integer; const targetuniqid : Integer)");
  m.Register<&NResultGetTargetPlayerName>(" function QueryMachineResultGetTargetPlayerName(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetPlayerName>("procedure QueryMachineResultSetTargetPlayerName(const resulthandle : Integer; const targetplayername : String)");
  m.Register<&NResultGetTargetCustomName>(" function QueryMachineResultGetTargetCustomName(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetCustomName>("procedure QueryMachineResultSetTargetCustomName(const resulthandle : Integer; const targetcustomname : String)");
  m.Register<&NResultGetTargetQueryID>(" function QueryMachineResultGetTargetQueryID(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetQueryID>("procedure QueryMachineResultSetTargetQueryID(const resulthandle : Integer; const targetqueryid : String)");
  m.Register<&NResultGetTargetMarkerID>(" function QueryMachineResultGetTargetMarkerID(const resulthandle : Integer) : Integer");
  m.Register<&NResultSetTargetMarkerID>("procedure QueryMachineResultSetTargetMarkerID(const resulthandle : Integer; const targetmarkerid : Integer)");
  m.Register<&NResultGetTargetDoCollide>(" function QueryMachineResultGetTargetDoCollide(const resulthandle : Integer) : Boolean");
  m.Register<&NResultSetTargetDoCollide>("procedure QueryMachineResultSetTargetDoCollide(const resulthandle : Integer; const targetdocollide : Boolean)");
  m.Register<&NResultGetTargetDoUncollide>(" function QueryMachineResultGetTargetDoUncollide(const resulthandle : Integer) : Boolean");
  m.Register<&NResultSetTargetDoUncollide>("procedure QueryMachineResultSetTargetDoUncollide(const resulthandle : Integer; const targetdouncollide : Boolean)");
  m.Register<&NResultGetTargetOnCollide>(" function QueryMachineResultGetTargetOnCollide(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetOnCollide>("procedure QueryMachineResultSetTargetOnCollide(const resulthandle : Integer; const targetoncollide : String)");
  m.Register<&NResultGetTargetOnUncollide>(" function QueryMachineResultGetTargetOnUncollide(const resulthandle : Integer) : String");
  m.Register<&NResultSetTargetOnUncollide>("procedure QueryMachineResultSetTargetOnUncollide(const resulthandle : Integer; const targetonuncollide : String)");
  m.Register<&NResultGetDisableQueryID>(" function QueryMachineResultGetDisableQueryID(const resulthandle : Integer) : String");
  // The parameter is called val here while most setters name theirs after the field; the binding
  // goes by position, so the name is for the reader of the script.
  m.Register<&NResultSetDisableQueryID>("procedure QueryMachineResultSetDisableQueryID(const resulthandle : Integer; const val : String)");
  m.Register<&NResultGetDisableResultID>(" function QueryMachineResultGetDisableResultID(const resulthandle : Integer) : String");
  m.Register<&NResultSetDisableResultID>("procedure QueryMachineResultSetDisableResultID(const resulthandle : Integer; const val : String)");
  m.Register<&NResultGetNextResultID>(" function QueryMachineResultGetNextResultID(const resulthandle : Integer) : String");
  m.Register<&NResultSetNextResultID>("procedure QueryMachineResultSetNextResultID(const resulthandle : Integer; const val : String)");
  m.Register<&NResultGetCustomParserHandle>(" function QueryMachineResultGetCustomParserHandle(const resulthandle : Integer) : Integer");
  // The quest list
  m.Register<&NQuestSaveToParserFile>("procedure QueryMachineQuestSaveToParserFile(const filename : String)");
  m.Register<&NQuestLoadFromParserFile>("procedure QueryMachineQuestLoadFromParserFile(const filename : String)");
  m.Register<&NQuestQueryLast>(" function QueryMachineQuestQueryLast : Integer");
  m.Register<&NQuestQueryGet>(" function QueryMachineQuestQueryGet(const id : String) : Integer");
  m.Register<&NQuestQueryDelete>("procedure QueryMachineQuestQueryDelete(const id : String)");
  m.Register<&NQuestQueryDeleteLast>("procedure QueryMachineQuestQueryDeleteLast");
  m.Register<&NQuestQueryCreate>(" function QueryMachineQuestQueryCreate(const id : String) : Integer");
  // Same declaration shape as QueryMachineQuestQueryCreate just above, but bound to a different
  // native, so check the template argument as well as the text when editing either line.
  m.Register<&NQuestQueryAddNew>(" function QueryMachineQuestQueryAddNew(const id : String) : Integer");
  m.Register<&NQuestQueriesClear>("procedure QueryMachineQuestQueriesClear");
  m.Register<&NQuestQueriesCount>(" function QueryMachineQuestQueriesCount : Integer");
  // Quest events, progress interval and the quest list
  m.Register<&NGetQuestOnInitial>(" function QueryMachineGetQuestOnInitial : String");
  m.Register<&NSetQuestOnInitial>("procedure QueryMachineSetQuestOnInitial(const val : String)");
  m.Register<&NGetQuestOnAfterLoad>(" function QueryMachineGetQuestOnAfterLoad : String");
  m.Register<&NSetQuestOnAfterLoad>("procedure QueryMachineSetQuestOnAfterLoad(const val : String)");
  m.Register<&NGetQuestOnBeforeSave>(" function QueryMachineGetQuestOnBeforeSave : String");
  m.Register<&NSetQuestOnBeforeSave>("procedure QueryMachineSetQuestOnBeforeSave(const val : String)");
  m.Register<&NGetQuestQueriesHandle>(" function QueryMachineGetQuestQueriesHandle : Integer");
  m.Register<&NGetQuestOnProgress>(" function QueryMachineGetQuestOnProgress : String");
  m.Register<&NSetQuestOnProgress>("procedure QueryMachineSetQuestOnProgress(const val : String)");
  m.Register<&NGetQuestProgressInterval>(" function QueryMachineGetQuestProgressInterval : Integer");
  // The only setter for the machine's own settings that takes an Integer; the event setters around
  // it take a String.
  m.Register<&NSetQuestProgressInterval>("procedure QueryMachineSetQuestProgressInterval(const val : Integer)");
  m.Register<&NGetQuestOnAfterBattle>(" function QueryMachineGetQuestOnAfterBattle : String");
  m.Register<&NSetQuestOnAfterBattle>("procedure QueryMachineSetQuestOnAfterBattle(const val : String)");
  m.Register<&NGetQuestOnBeforeBattle>(" function QueryMachineGetQuestOnBeforeBattle : String");
  m.Register<&NSetQuestOnBeforeBattle>("procedure QueryMachineSetQuestOnBeforeBattle(const val : String)");
  m.Register<&NGetQuestOnChangeArmy>(" function QueryMachineGetQuestOnChangeArmy : String");
  m.Register<&NSetQuestOnChangeArmy>("procedure QueryMachineSetQuestOnChangeArmy(const val : String)");
  m.Register<&NGetQuestOnChangeInventory>(" function QueryMachineGetQuestOnChangeInventory : String");
  m.Register<&NSetQuestOnChangeInventory>("procedure QueryMachineSetQuestOnChangeInventory(const val : String)");
  m.Register<&NGetQuestOnCollideObject>(" function QueryMachineGetQuestOnCollideObject : String");
  m.Register<&NSetQuestOnCollideObject>("procedure QueryMachineSetQuestOnCollideObject(const val : String)");
  m.Register<&NGetQuestOnUncollideObject>(" function QueryMachineGetQuestOnUncollideObject : String");
  m.Register<&NSetQuestOnUncollideObject>("procedure QueryMachineSetQuestOnUncollideObject(const val : String)");
  // Running the quest events
  m.Register<&NExecuteQuestOnAfterBattle>("procedure QueryMachineExecuteQuestOnAfterBattle");
  // The run entries carry no parameters because the event constant is fixed inside each native.
  // Their names differ from the setters only in Execute for Set.
  m.Register<&NExecuteQuestOnBeforeBattle>("procedure QueryMachineExecuteQuestOnBeforeBattle");
  m.Register<&NExecuteQuestOnChangeArmy>("procedure QueryMachineExecuteQuestOnChangeArmy");
  m.Register<&NExecuteQuestOnChangeInventory>("procedure QueryMachineExecuteQuestOnChangeInventory");
  m.Register<&NExecuteQuestOnCollideObject>("procedure QueryMachineExecuteQuestOnCollideObject");
  m.Register<&NExecuteQuestOnUncollideObject>("procedure QueryMachineExecuteQuestOnUncollideObject");
}

// Hands over the address of the registration function under the QueryMachine unit key and
// registers no native itself. The natives are bound when that function is called with a script
// object, so code that wants this unit has to make this call beforehand.
void InstallScriptQueryMachineUnit() {
  SetScriptUnitRegistration(TXScriptUnit::QueryMachine, &RegisterScriptQueryMachineUnit);
}

}  // namespace kvr
