/*
 * Keeps a library list of queries plus custom and quest lists, each query owning its results, and
 * ties them to a state machine that runs their event states. A result or query hands its state
 * name up through its owners to the machine, which records the object behind the run and restores
 * the previous one afterwards. A run state may free the query, its results or the machine itself,
 * so code that continues after a run goes through script handles, and TBusy postpones the
 * machine's deletion. Saves run their before-save events before building the document; loads run
 * their after-load events once the lists are filled. The cadencer drives the quest progress event.
 */
#include "script/runtime/XQueryMachine.h"

#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRCadencer.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XLocaleTables.h"

namespace kvr {

// Indexed by the numeric value of TXQueryEventKind, so the order must follow the enumerators:
// QueryEventKindOfName casts the index of the match straight back to the enum.
const char* const QueryEventKindNames[QueryEventKindCount] = {"qoeNone",  "qoeParser",  "qoeCreate",
                                                              "qoeSelect", "qoeClose",  "qoeCollide",
                                                              "qoeUncollide", "qoeProgress"};

// Linear search without regard to case; "QOECLOSE" matches index 4 and gives qoeClose. An unknown
// or empty name gives qoeNone.
TXQueryEventKind QueryEventKindOfName(std::string_view AName) {
  for (int32_t i = 0; i < QueryEventKindCount; ++i)
    if (SameText(AName, QueryEventKindNames[i])) return TXQueryEventKind(i);
  return qoeNone;
}

// Keeps the object's handle rather than its pointer, because the state being run may free the
// object while this event is still current. No object is stored as handle 0.
TXExecutedEvent::TXExecutedEvent(TXScriptObject* AObject, TXQueryEventKind AKind)
    : FHandle(AObject ? AObject->ScriptHandle() : 0), FKind(AKind) {}

// Asks the handle table at each call, so the answer turns to 0 as soon as the object is gone.
int32_t TXExecutedEvent::LiveHandle() const {
  return FHandle && TXScriptHandleTable::Instance().IsLive(FHandle) ? FHandle : 0;
}

namespace {

// Callers must test the result for null: the object may have been freed since its handle was
// taken.
template <class T> T* Live(int32_t AHandle) { return TXScriptHandleTable::Instance().Resolve<T>(AHandle); }

// ---- Fields in file order; a value equal to its default is left out of the file ----

void WriteField(TKVRParserStruct* N, const char* K, const std::string& V, const std::string& D) { N->WriteStringDef(K, V, D); }
// The C++ type of the field picks the overload and with it the way the value is written and read,
// so changing a field's type also changes how existing files are interpreted.
void WriteField(TKVRParserStruct* N, const char* K, bool V, bool D) { N->WriteBooleanDef(K, V, D); }
void WriteField(TKVRParserStruct* N, const char* K, int32_t V, int32_t D) { N->WriteIntegerDef(K, V, D); }
void WriteField(TKVRParserStruct* N, const char* K, float V, float D) { N->WriteSingleDef(K, V, D); }
void ReadField(const TKVRParserStruct* N, const char* K, std::string& V, const std::string& D) { V = N->ReadString(K, D); }
void ReadField(const TKVRParserStruct* N, const char* K, bool& V, bool D) { V = N->ReadBoolean(K, D); }
void ReadField(const TKVRParserStruct* N, const char* K, int32_t& V, int32_t D) { V = N->ReadInteger(K, D); }
void ReadField(const TKVRParserStruct* N, const char* K, float& V, float D) { V = N->ReadSingle(K, D); }

// The single list of file keys for results: LoadFromStruct and SaveToStruct both walk it, so a
// field added here is read and written at once, and the order here is the order in the file.
// Renaming a key makes existing files lose that value.
template <class V> void VisitResultFields(V&& AVisit) {
  using F = TXResultFields;
  AVisit("ID", &F::ID); AVisit("Table", &F::Table); AVisit("Key", &F::Key); AVisit("Enable", &F::Enable);
  AVisit("Visible", &F::Visible); AVisit("NextQuery", &F::NextQuery); AVisit("Icon", &F::Icon);
  AVisit("Style", &F::Style); AVisit("OnParser", &F::OnParser); AVisit("OnCreate", &F::OnCreate);
  AVisit("OnSelect", &F::OnSelect); AVisit("TagInteger", &F::TagInteger); AVisit("TagString", &F::TagString);
  AVisit("TagFloat", &F::TagFloat); AVisit("TargetObject", &F::TargetObject);
  AVisit("TargetUniqID", &F::TargetUniqID); AVisit("TargetPlayerName", &F::TargetPlayerName);
  AVisit("TargetCustomName", &F::TargetCustomName); AVisit("TargetQueryID", &F::TargetQueryID);
  AVisit("TargetMarkerID", &F::TargetMarkerID); AVisit("TargetDoCollide", &F::TargetDoCollide);
  AVisit("TargetDoUncollide", &F::TargetDoUncollide); AVisit("TargetOnCollide", &F::TargetOnCollide);
  AVisit("TargetOnUncollide", &F::TargetOnUncollide); AVisit("DisableQueryID", &F::DisableQueryID);
  AVisit("DisableResultID", &F::DisableResultID); AVisit("NextResultID", &F::NextResultID);
}

// The query's fields before its "results" (AHead) or after them.
template <class V> void VisitQueryFields(bool AHead, V&& AVisit) {
  using F = TXQueryFields;
  // The split lets SaveToStruct put the results between the two halves. Reading goes by key, but
  // it still has to visit both halves or the fields of the other one would stay unread.
  if (AHead) {
    AVisit("ID", &F::ID); AVisit("Table", &F::Table); AVisit("Key", &F::Key); AVisit("Clear", &F::Clear);
    AVisit("History", &F::History); AVisit("Icon", &F::Icon); AVisit("Style", &F::Style);
    AVisit("Caption", &F::Caption); AVisit("BackgroundImage", &F::BackgroundImage);
    AVisit("Priority", &F::Priority); AVisit("OnCreate", &F::OnCreate); AVisit("OnParser", &F::OnParser);
    AVisit("OnClose", &F::OnClose);
  } else {
    AVisit("OnProgress", &F::OnProgress); AVisit("Enable", &F::Enable); AVisit("Visible", &F::Visible);
    AVisit("Unique", &F::Unique); AVisit("UniqueEnable", &F::UniqueEnable);
  }
}

// Returns a visitor that takes each field by member pointer and compares it with a
// default-constructed F. Callers name F explicitly so that it is the plain field struct and not
// the whole result or query. The visitor holds a reference to the fields and must not outlive
// them.
template <class F> auto Writer(const F& AFields, TKVRParserStruct* ANode) {
  static const F defaults;
  return [&AFields, ANode](const char* AKey, auto AMember) { WriteField(ANode, AKey, AFields.*AMember, defaults.*AMember); };
}
// Counterpart of Writer: a key absent from the file sets the field to the default of F instead of
// leaving its old value. Changing a default therefore changes the meaning of files that left that
// value out.
template <class F> auto Reader(F& AFields, const TKVRParserStruct* ANode) {
  static const F defaults;
  return [&AFields, ANode](const char* AKey, auto AMember) { ReadField(ANode, AKey, AFields.*AMember, defaults.*AMember); };
}

// Replaces the content but keeps the target node itself, so its address stays the same for whoever
// refers to it. A null source leaves the target empty. Source and target must differ, since the
// clear comes first.
void CopyCustom(TKVRParserStruct& ATarget, const TKVRParserStruct* ASource) {
  ATarget.Clear();
  if (ASource) ATarget.AssignStruct(ASource, true);
}

// A node's handle dies before the node does.
void ForgetNode(TKVRParserStruct* ANode) { TXScriptHandleTable::Instance().Forget(ANode); }

// A file name that a file names: confined to the data and user folders; empty when refused.
std::string Confined(const std::string& AName) {
  std::string resolved;
  return !AName.empty() && ConfineFileName(AName, resolved) ? resolved : std::string();
}

// The document of an existing file; nil when the file is missing or does not read.
std::unique_ptr<TKVRParserEx> ReadDocument(const std::string& AFileName) {
  // An empty name counts as missing, which is how a name refused by Confined ends up here without
  // a special case.
  if (AFileName.empty() || !FileStreamExists(AFileName)) return nullptr;
  auto doc = std::make_unique<TKVRParserEx>();
  if (!doc->LoadFromFile(AFileName)) return nullptr;
  return doc;
}
// The section belongs to the document, so the caller has to keep the document alive while using
// it. A null or empty document gives null.
const TKVRParserStruct* FirstSection(const std::unique_ptr<TKVRParserEx>& ADoc) {
  return ADoc && ADoc->GetCount() > 0 ? ADoc->GetSection(0) : nullptr;
}

}  // namespace

// ---- Lists ----

template <class TItem, class TOwner> TItem* TXOwnedItemList<TItem, TOwner>::Add() {
  return Insert(GetCount());
}

// The index is clamped instead of refused: with 3 items, -5 inserts at the front and 99 appends.
template <class TItem, class TOwner> TItem* TXOwnedItemList<TItem, TOwner>::Insert(int32_t AIndex) {
  using TList = std::remove_pointer_t<decltype(std::declval<TItem>().Owner())>;
  // The item's constructor wants the concrete list (TXResults or TXQueries), whose type is taken
  // from the item's Owner(). The cast is valid only because the template is used as the base of
  // exactly that list.
  auto item = std::make_unique<TItem>(static_cast<TList*>(this));
  // Taken before the insertion, so the number in the ID is the former count: the first query gets
  // "q.0" and its first result "r.q.0.0".
  item->ID = NewID();
  const int32_t index = std::clamp(AIndex, 0, GetCount());
  return FItems.insert(FItems.begin() + index, std::move(item))->get();
}

template <class TItem, class TOwner> void TXOwnedItemList<TItem, TOwner>::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= GetCount()) return;
  // The item is moved out and the slot erased first, so the item's destructor runs on leaving the
  // function, when the list no longer contains it.
  std::unique_ptr<TItem> item = std::move(FItems[size_t(AIndex)]);
  FItems.erase(FItems.begin() + AIndex);
}

// An item that is not in the list gives -1, which Delete ignores and the caller gets back.
template <class TItem, class TOwner> int32_t TXOwnedItemList<TItem, TOwner>::Remove(TItem* AItem) {
  const int32_t index = IndexOf(AItem);
  Delete(index);
  return index;
}

template <class TItem, class TOwner> int32_t TXOwnedItemList<TItem, TOwner>::IndexOf(const TItem* AItem) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == AItem) return int32_t(i);
  return -1;
}

// Without regard to case; with repeated IDs the first one wins.
template <class TItem, class TOwner> int32_t TXOwnedItemList<TItem, TOwner>::IndexOfID(std::string_view AID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->ID, AID)) return int32_t(i);
  return -1;
}

template <class TItem, class TOwner> TItem* TXOwnedItemList<TItem, TOwner>::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? FItems[size_t(AIndex)].get() : nullptr;
}

template <class TItem, class TOwner> TItem* TXOwnedItemList<TItem, TOwner>::GetOrAddByID(std::string_view AID) {
  if (TItem* found = GetByID(AID)) return found;
  TItem* item = Add();
  // Overwrites the generated ID, so the next lookup of the same ID finds this item.
  item->ID = std::string(AID);
  return item;
}

// A snapshot for loops that run states: it stays usable when a state adds or deletes items, while
// iterating over FItems itself would not.
template <class TItem, class TOwner> std::vector<int32_t> TXOwnedItemList<TItem, TOwner>::Handles() const {
  std::vector<int32_t> handles;
  for (const auto& i : FItems) handles.push_back(i->ScriptHandle());
  return handles;
}

// The template's members are defined in this source file, so these instantiations provide them to
// other units; a further list type needs its own line here.
template class TXOwnedItemList<TXResult, TXQuery>;
template class TXOwnedItemList<TXQuery, TXQueryMachine>;

std::string TXResults::NewID() const { return "r." + (FOwner ? FOwner->ID : std::string()) + "." + IntToStr(GetCount()); }
std::string TXQueries::NewID() const { return "q." + IntToStr(GetCount()); }

void TXResults::Assign(const TXResults& ASource) {
  // Without this test the Clear below would destroy the items about to be copied.
  if (&ASource == this) return;
  Clear();
  // Assign copies the ID as well, so the copies carry the source's IDs and not the generated ones.
  for (const auto& r : ASource.FItems) Add()->Assign(*r);
}

// Replaces the whole list; a null node or one without "results" leaves it empty.
void TXResults::LoadFromStruct(const TKVRParserStruct* ANode) {
  Clear();
  if (const TKVRParserStruct* list = ANode ? ANode->FindChild("results") : nullptr)
    for (const TKVRParserStruct* c : list->Children()) Add()->LoadFromStruct(c);
}

void TXResults::SaveToStruct(TKVRParserStruct* ANode) const {
  TKVRParserStruct* list = ANode->ForceChild("results");
  for (const auto& r : FItems) r->SaveToStruct(list->ForceChild("*"));
}

// With AClear false the loaded queries are appended, which lets the machine gather its library
// from several files and sections.
void TXQueries::LoadFromStruct(const TKVRParserStruct* ANode, bool AClear) {
  if (AClear) Clear();
  if (const TKVRParserStruct* list = ANode ? ANode->FindChild("queries") : nullptr)
    for (const TKVRParserStruct* c : list->Children()) Add()->LoadFromStruct(c);
}

void TXQueries::SaveToStruct(TKVRParserStruct* ANode) const {
  TKVRParserStruct* list = ANode->ForceChild("queries");
  for (const auto& q : FItems) q->SaveToStruct(list->ForceChild("*"));
}

// ---- Results ----

TXResult::TXResult(TXResults* AOwner) : FOwner(AOwner), FCustom(std::make_unique<TKVRParserStruct>()) {}
// Runs before FCustom is destroyed, so the pointer given to ForgetNode is still valid.
TXResult::~TXResult() { ForgetNode(FCustom.get()); }

void TXResult::Assign(const TXResult& ASource) {
  if (&ASource == this) return;
  // Copies only the field part; the owner, the script handle and the custom node remain those of
  // this result.
  static_cast<TXResultFields&>(*this) = ASource;
  CopyCustom(*FCustom, ASource.FCustom.get());
}

TXQuery* TXResult::GetQuery() const { return FOwner ? FOwner->Owner() : nullptr; }
TXQueryMachine* TXResult::GetMachine() const {
  const TXQuery* q = GetQuery();
  return q ? q->GetMachine() : nullptr;
}

std::string TXResult::GetKeyValue() const {
  const TXQueryMachine* m = GetMachine();
  const TXLocaleTableList* tables = m ? m->LocaleTables() : nullptr;
  // UseTags decides whether include references inside the text are expanded. Without a machine or
  // tables the text is empty.
  return tables ? tables->GetText(Table, Key, tables->UseTags) : std::string();
}

// Nothing may follow the call here, because the state can free this result.
void TXResult::ExecuteState(std::string_view AState, TXQueryEventKind AKind) {
  if (TXQueryMachine* m = GetMachine()) m->ExecuteEvent(AState, this, AKind);
}

// Needs a node, unlike the list loads, which accept null.
void TXResult::LoadFromStruct(const TKVRParserStruct* ANode) {
  VisitResultFields(Reader<TXResultFields>(*this, ANode));
  CopyCustom(*FCustom, ANode->FindChild("Custom"));
}

void TXResult::SaveToStruct(TKVRParserStruct* ANode) const {
  VisitResultFields(Writer<TXResultFields>(*this, ANode));
  ANode->ForceChild("Custom")->AssignStruct(FCustom.get(), true);
}

// ---- Queries ----

TXQuery::TXQuery(TXQueries* AOwner) : FOwner(AOwner), FCustom(std::make_unique<TKVRParserStruct>()) {}
// The results go first, while the query they point to as their owner still has its other members.
TXQuery::~TXQuery() {
  FResults.Clear();
  ForgetNode(FCustom.get());
}

void TXQuery::Assign(const TXQuery& ASource) {
  if (&ASource == this) return;
  static_cast<TXQueryFields&>(*this) = ASource;
  // Builds new result objects, so handles to the former results no longer lead anywhere, while the
  // query itself keeps its identity.
  FResults.Assign(ASource.FResults);
  CopyCustom(*FCustom, ASource.FCustom.get());
}

TXQueryMachine* TXQuery::GetMachine() const { return FOwner ? FOwner->Owner() : nullptr; }

std::string TXQuery::LocaleText(const std::string& AKey) const {
  const TXQueryMachine* m = GetMachine();
  const TXLocaleTableList* tables = m ? m->LocaleTables() : nullptr;
  return tables ? tables->GetText(Table, AKey, tables->UseTags) : std::string();
}
std::string TXQuery::GetKeyValue() const { return LocaleText(Key); }
std::string TXQuery::GetCaptionValue() const { return LocaleText(Caption); }

void TXQuery::ExecuteState(std::string_view AState, TXQueryEventKind AKind) {
  if (TXQueryMachine* m = GetMachine()) m->ExecuteEvent(AState, this, AKind);
}

// Runs the query's own state, then Run on each result from last to first: results 0, 1, 2 run as
// 2, 1, 0. The busy guard keeps the machine alive throughout, even if a state releases it.
template <void (TXResult::*Run)()> void TXQuery::RunWithResults(const std::string& AState, TXQueryEventKind AKind) {
  TXQueryMachine::TBusy busy(GetMachine());
  const int32_t self = ScriptHandle();
  // The handle has to be read before this call; afterwards this object may be gone and no member
  // may be touched.
  ExecuteState(AState, AKind);
  // The state may have freed this query or any of its results.
  TXQuery* query = Live<TXQuery>(self);
  if (!query) return;
  // Taken after the query's state, so results added by that state take part; results added by the
  // loop below do not. Each handle is resolved just before its turn, since an earlier result may
  // have freed a later one.
  const std::vector<int32_t> results = query->FResults.Handles();
  for (auto it = results.rbegin(); it != results.rend(); ++it)
    if (TXResult* r = Live<TXResult>(*it)) (r->*Run)();
}

void TXQuery::DoCreateExecute() { RunWithResults<&TXResult::DoCreateExecute>(OnCreate, qoeCreate); }
void TXQuery::DoParserExecute() { RunWithResults<&TXResult::DoParserExecute>(OnParser, qoeParser); }

void TXQuery::LoadFromStruct(const TKVRParserStruct* ANode) {
  VisitQueryFields(true, Reader<TXQueryFields>(*this, ANode));
  VisitQueryFields(false, Reader<TXQueryFields>(*this, ANode));
  FResults.LoadFromStruct(ANode);
  CopyCustom(*FCustom, ANode->FindChild("Custom"));
}

// The order of these calls is the layout of the file: head fields, results, remaining fields,
// custom node.
void TXQuery::SaveToStruct(TKVRParserStruct* ANode) const {
  VisitQueryFields(true, Writer<TXQueryFields>(*this, ANode));
  FResults.SaveToStruct(ANode);
  VisitQueryFields(false, Writer<TXQueryFields>(*this, ANode));
  ANode->ForceChild("Custom")->AssignStruct(FCustom.get(), true);
}

// ---- The machine ----

const char* const TXQueryMachine::EventKeys[enCount] = {
    "OnInitial",           "OnAfterLoad",          "OnBeforeSave",           "CustomOnInitial",
    "CustomOnAfterLoad",   "CustomOnBeforeSave",   "QuestOnInitial",         "QuestOnAfterLoad",
    "QuestOnBeforeSave",   "QuestOnProgress",      "QuestOnAfterBattle",     "QuestOnBeforeBattle",
    "QuestOnChangeArmy",   "QuestOnChangeInventory", "QuestOnCollideObject", "QuestOnUncollideObject"};

TXQueryMachine::TXQueryMachine(TXScriptProject* AProject, TXLocaleTableList* ALocaleTables)
    : FProject(AProject), FLocaleTables(ALocaleTables) {
  FStateMachine = std::make_unique<TXStateMachine>();
  FCadencer = FProject ? FProject->GetCadencer() : nullptr;
  // Only a project with a cadencer gives the machine a progress clock; without one it still runs
  // events but gets no DoProgress calls from here.
  if (FCadencer) FCadencer->Subscribe(this);
}

// Leaves the cadencer first, so no progress step reaches a half-destroyed machine, then frees the
// queries while their owner still exists.
TXQueryMachine::~TXQueryMachine() {
  if (FCadencer) FCadencer->UnSubscribe(this);
  FQuestQueries.Clear();
  FCustomQueries.Clear();
  FQueries.Clear();
}

// When the cadencer is destroyed before the machine, its pointer is dropped so that the destructor
// does not unsubscribe from a dead object.
void TXQueryMachine::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent == FCadencer) FCadencer = nullptr;
  TKVRCadenceAbleComponent::Notification(AComponent, AOperation);
}

// The outermost guard performs the deletion that Release postponed: with two nested guards FBusy
// goes 2, 1, 0, and only the step to 0 deletes. The machine must not be touched after a guard ends
// unless another is still held.
TXQueryMachine::TBusy::~TBusy() {
  if (FMachine && --FMachine->FBusy == 0 && FMachine->FRetired) delete FMachine;
}

// Ends the machine's life now, or at the end of the outermost run when one is under way. The
// caller must drop its pointer in either case.
void TXQueryMachine::Release(TXQueryMachine* AMachine) {
  if (!AMachine) return;
  if (AMachine->FBusy == 0) {
    delete AMachine;
    return;
  }
  AMachine->FRetired = true;
  // A retired machine gets no further progress steps. Clearing the pointer next keeps the
  // destructor from unsubscribing a second time.
  if (AMachine->FCadencer) AMachine->FCadencer->UnSubscribe(AMachine);
  AMachine->FCadencer = nullptr;
}

TXStateMachineStack* TXQueryMachine::Variables() const { return FStateMachine ? FStateMachine->Variables() : nullptr; }

// Runs one state with AObject as the current event. The locals are destroyed in reverse order, so
// the previous event is restored first and the busy guard, which may delete the machine, ends
// last.
void TXQueryMachine::ExecuteEvent(std::string_view AState, TXScriptObject* AObject, TXQueryEventKind AKind) {
  // An event without a state has an empty name and does nothing; a retired machine finishes its
  // current run but starts no new one.
  if (AState.empty() || FRetired) return;
  TBusy busy(this);
  const std::string state(AState);  // the name's holder may be freed by the run
  // Nested events stack up: if A is current and its state triggers B, A waits here while B runs
  // and is current again afterwards. An event without an object sets the current one to null
  // meanwhile.
  FEventStack.push_back(std::move(FExecutedEvent));
  FExecutedEvent = AObject ? std::make_unique<TXExecutedEvent>(AObject, AKind) : nullptr;
  struct TRestore {
    TXQueryMachine* M;
    // A destructor does the restoring so that it also happens when the state raises an exception.
    ~TRestore() {
      M->FExecutedEvent = std::move(M->FEventStack.back());
      M->FEventStack.pop_back();
    }
  } restore{this};
  if (FStateMachine) FStateMachine->ExecuteStateByName(state);
}

// The guard spans the whole sequence, so a state that releases the machine cannot delete it
// between two events.
void TXQueryMachine::RunEvents(std::initializer_list<TEventName> AEvents) {
  TBusy busy(this);
  for (TEventName e : AEvents) ExecuteEvent(e);
}

// Reads one range of event names. With AKeepMissing a file changes only the names it holds;
// without it, absent names become empty and an absent interval becomes 1000.
void TXQueryMachine::ReadEventNames(const TKVRParserStruct* ANode, int AFirst, int ALast, bool AKeepMissing) {
  for (int e = AFirst; e <= ALast; ++e)
    EventNames[e] = ANode->ReadString(EventKeys[e], AKeepMissing ? EventNames[e] : std::string());
  // The interval belongs to the quest range: a custom load covers EventKeys 3 to 5 and leaves it
  // alone, a quest load covers 6 to 15 and includes index 9.
  if (AFirst <= enQuestOnProgress && enQuestOnProgress <= ALast)
    QuestProgressInterval = ANode->ReadInteger("QuestProgressInterval", AKeepMissing ? QuestProgressInterval : 1000);
}

void TXQueryMachine::WriteEventNames(TKVRParserStruct* ANode, int AFirst, int ALast) const {
  for (int e = AFirst; e <= ALast; ++e) {
    ANode->WriteStringDef(EventKeys[e], EventNames[e], "");
    if (e == enQuestOnProgress) ANode->WriteIntegerDef("QuestProgressInterval", QuestProgressInterval, 0);
  }
}

void TXQueryMachine::WriteStates(TKVRParserStruct* ANode) const {
  ANode->WriteStringDef("file", FStateMachine ? FStateMachine->FileName() : std::string(), "");
  WriteEventNames(ANode, 0, enCount - 1);
}

// ---- Description file ----

void TXQueryMachine::SaveToStruct(TKVRParserStruct* ANode) const {
  WriteStates(ANode->ForceChild("statemachine"));
  TKVRParserStruct* files = ANode->ForceChild("queries");
  // Only the names of the query files are stored; the queries themselves, with any changes made at
  // run time, go to the run-time file.
  for (const std::string& f : QueryFiles) files->ForceChild("*")->SetValue(f);
}

// Starts over: all three lists and the progress time are reset, then the states and the library
// are read. A null node stops after the reset.
void TXQueryMachine::LoadFromStruct(const TKVRParserStruct* ANode) {
  // The event stack holds only the events of runs under way, which restore them as they return.
  FCustomQueries.Clear();
  FQuestQueries.Clear();
  ProgressTime = 0;
  QueryFiles.clear();
  FQueries.Clear();
  if (!ANode) return;
  if (const TKVRParserStruct* sm = ANode->FindChild("statemachine")) {
    if (FStateMachine) {
      const std::string file = sm->ReadString("file");
      // A refused name skips the load, so the state machine keeps what it had; the event names are
      // read regardless.
      const std::string name = Confined(file);
      if (!name.empty()) FStateMachine->LoadFromFile(name);
    }
    ReadEventNames(sm, 0, enCount - 1, false);
  }
  // The names are kept as written in the file, not as resolved, so saving the description gives
  // them back unchanged. An item without a value becomes an empty name.
  if (const TKVRParserStruct* files = ANode->FindChild("queries"))
    for (const TKVRParserStruct* c : files->Children()) QueryFiles.push_back(c->HasValue() ? c->Value() : std::string());
  for (const std::string& f : QueryFiles) {
    // A refused, missing or unreadable file is skipped without stopping the others, and its name
    // stays in QueryFiles.
    const std::unique_ptr<TKVRParserEx> doc = ReadDocument(Confined(f));
    if (doc)
      for (const TKVRParserStruct* section : doc->Sections()) FQueries.LoadFromStruct(section, false);
  }
}

void TXQueryMachine::SaveToParserFile(const std::string& AFileName) {
  if (AFileName.empty()) return;
  TBusy busy(this);
  // Must come before the document is built, so that what the before-save state changes is part of
  // the saved file.
  RunEvents({enOnBeforeSave});
  TKVRParserEx doc;
  SaveToStruct(doc.AddSection(nullptr));
  doc.SaveToFile(AFileName);
}

// A file that cannot be read changes nothing and runs no event. A readable document without
// sections loads nothing, yet the events still run.
void TXQueryMachine::LoadFromParserFile(const std::string& AFileName) {
  const std::unique_ptr<TKVRParserEx> doc = ReadDocument(AFileName);
  if (!doc) return;
  TBusy busy(this);
  if (const TKVRParserStruct* section = FirstSection(doc)) LoadFromStruct(section);
  // The initial events of all three groups come before OnAfterLoad, so that state can rely on what
  // they set up.
  RunEvents({enOnInitial, enCustomOnInitial, enQuestOnInitial, enOnAfterLoad});
}

// ---- Custom and quest files ----

void TXQueryMachine::CustomSaveToParserFile(const std::string& AFileName) {
  if (AFileName.empty()) return;
  TBusy busy(this);
  RunEvents({enCustomOnBeforeSave});
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  // Only the three custom event names are written, so loading this file cannot disturb the general
  // or quest events.
  WriteEventNames(section->ForceChild("statemachine"), enCustomOnInitial, enCustomOnBeforeSave);
  FCustomQueries.SaveToStruct(section);
  doc.SaveToFile(AFileName);
}

void TXQueryMachine::CustomLoadFromParserFile(const std::string& AFileName) {
  const std::unique_ptr<TKVRParserEx> doc = ReadDocument(AFileName);
  const TKVRParserStruct* section = FirstSection(doc);
  if (!doc) return;
  TBusy busy(this);
  if (section) {
    if (const TKVRParserStruct* sm = section->FindChild("statemachine"))
      ReadEventNames(sm, enCustomOnInitial, enCustomOnBeforeSave, true);
  }
  // A document without sections passes null here, which empties the custom list.
  FCustomQueries.LoadFromStruct(section, true);
  RunEvents({enCustomOnAfterLoad});
}

// The variables are saved with the quest, as part of its state machine node.
void TXQueryMachine::WriteQuestSettings(TKVRParserStruct* ANode) const {
  WriteEventNames(ANode, enQuestOnInitial, enQuestOnUncollideObject);
  if (const TXStateMachineStack* v = Variables()) v->SaveToParserStruct(ANode->ForceChild("variables"));
}

// Variables are loaded only when the file has them; otherwise the current ones stay.
void TXQueryMachine::ReadQuestSettings(const TKVRParserStruct* ANode) {
  ReadEventNames(ANode, enQuestOnInitial, enQuestOnUncollideObject, true);
  if (const TKVRParserStruct* vars = ANode->FindChild("variables"))
    if (TXStateMachineStack* v = Variables()) v->LoadFromParserStruct(vars);
}

void TXQueryMachine::QuestSaveToParserFile(const std::string& AFileName) {
  if (AFileName.empty()) return;
  TBusy busy(this);
  RunEvents({enQuestOnBeforeSave});
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  WriteQuestSettings(section->ForceChild("statemachine"));
  FQuestQueries.SaveToStruct(section);
  doc.SaveToFile(AFileName);
}

void TXQueryMachine::QuestLoadFromParserFile(const std::string& AFileName) {
  const std::unique_ptr<TKVRParserEx> doc = ReadDocument(AFileName);
  const TKVRParserStruct* section = FirstSection(doc);
  if (!doc) return;
  TBusy busy(this);
  // The settings are read before the event below, so a quest file can name its own after-load
  // state and that state sees the loaded variables.
  if (section)
    if (const TKVRParserStruct* sm = section->FindChild("statemachine")) ReadQuestSettings(sm);
  FQuestQueries.LoadFromStruct(section, true);
  RunEvents({enQuestOnAfterLoad});
}

// ---- Run-time file ----

void TXQueryMachine::SaveRuntimeToParserFile(const std::string& AFileName, bool AStates, bool AVariables,
                                             bool AQueries, bool ACustom, bool AQuest) {
  if (AFileName.empty()) return;
  TBusy busy(this);
  // All three groups are told about the save whatever the flags say; the flags only choose what is
  // written.
  RunEvents({enOnBeforeSave, enCustomOnBeforeSave, enQuestOnBeforeSave});
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  TKVRParserStruct* sm = section->ForceChild("statemachine");
  if (AStates) WriteStates(sm);
  if (AVariables)
    if (const TXStateMachineStack* v = Variables()) v->SaveToParserStruct(sm->ForceChild("variables"));
  // Each list writes a child called "queries", so each needs a parent of its own: the library lies
  // under queries/queries, the custom list under custom/queries.
  if (AQueries) FQueries.SaveToStruct(section->ForceChild("queries"));
  if (ACustom) FCustomQueries.SaveToStruct(section->ForceChild("custom"));
  if (AQuest) FQuestQueries.SaveToStruct(section->ForceChild("quest"));
  doc.SaveToFile(AFileName);
}

// Lays the chosen parts over the running machine. Event names missing from the file are kept, and
// the "file" entry of the state machine is not read, so its loaded states stay as they are.
void TXQueryMachine::LoadRuntimeFromParserFile(const std::string& AFileName, bool AStates, bool AVariables,
                                               bool AQueries, bool ACustom, bool AQuest) {
  const std::unique_ptr<TKVRParserEx> doc = ReadDocument(AFileName);
  if (!doc) return;
  TBusy busy(this);
  if (const TKVRParserStruct* section = FirstSection(doc)) {
    if (const TKVRParserStruct* sm = section->FindChild("statemachine")) {
      if (AStates) ReadEventNames(sm, 0, enCount - 1, true);
      if (AVariables)
        if (const TKVRParserStruct* vars = sm->FindChild("variables"))
          if (TXStateMachineStack* v = Variables()) v->LoadFromParserStruct(vars);
    }
    // A list that is not wanted, or has no node in the file, stays untouched; one that is found is
    // replaced entirely.
    const auto readList = [&](bool AFlag, const char* AKey, TXQueries& AList) {
      if (const TKVRParserStruct* n = AFlag ? section->FindChild(AKey) : nullptr) AList.LoadFromStruct(n, true);
    };
    readList(AQueries, "queries", FQueries);
    readList(ACustom, "custom", FCustomQueries);
    readList(AQuest, "quest", FQuestQueries);
  }
  RunEvents({enOnAfterLoad, enCustomOnAfterLoad, enQuestOnAfterLoad});
}

// ---- Lists of the custom and quest queries ----

TXQuery* TXQueryMachine::CreateFromLibrary(TXQueries& AList, std::string_view AID) {
  const TXQuery* source = FQueries.GetByID(AID);
  if (!source) return nullptr;
  // An existing query with this ID is reused and overwritten, so pointers to it stay good; its
  // results are replaced by new objects.
  TXQuery* q = AList.GetOrAddByID(AID);
  // The list passed in may be the library itself, in which case the query found is the source and
  // there is nothing to copy.
  if (q != source) q->Assign(*source);
  return q;
}

// Adds a copy each time, even if the list already has the ID; Assign brings the library's ID
// along, and a lookup by ID then finds the first copy. The source pointer survives Add even in the
// same list, because the list stores owning pointers and not the queries.
TXQuery* TXQueryMachine::AddNewFromLibrary(TXQueries& AList, std::string_view AID) {
  const TXQuery* source = FQueries.GetByID(AID);
  if (!source) return nullptr;
  TXQuery* q = AList.Add();
  q->Assign(*source);
  return q;
}

// ---- Progress clock ----

void TXQueryMachine::DoProgress(const TKVRProgressTimes& AProgressTime) { ProgressBy(AProgressTime.deltaTime); }

void TXQueryMachine::ProgressBy(double ADeltaTime) {
  // An interval of 0 or less turns the progress event off and would also be useless as the divisor
  // below.
  if (QuestProgressInterval <= 0 || EventNames[enQuestOnProgress].empty() || FRetired) return;
  const TXDateTimeManager* clock = DateTimeManager();
  // Time does not build up while the project is not in run mode; the fraction reached so far
  // waits.
  if (!clock || !FProject || FProject->GetMode() != pmRun) return;
  // ProgressTime counts in intervals, not seconds: with factor 1, interval 1000 and a step of 0.25
  // it grows by 0.25.
  ProgressTime += double(clock->CurrentIntervalFactor()) * ADeltaTime * 1000.0 / QuestProgressInterval;
  // Exactly 1 does not fire yet: steps of 0.25 fire at the fifth, with 1.25.
  if (ProgressTime > 1) {
    // Keeps only the fraction, so a long step fires once: 3.5 gives one event and leaves 0.5. This
    // has to precede the event, whose state may reset ProgressTime by loading a file or may
    // release the machine.
    ProgressTime -= std::trunc(ProgressTime);
    ExecuteEvent(enQuestOnProgress);
  }
}

}  // namespace kvr
