// The quest and dialogue machine: queries (a question or quest entry with a locale text, caption,
// icon, style and priority) with their results (the answers), held in three lists (the library read
// from query files, the custom list and the quest list), and the names of states of the machine's
// own state machine that queries, results and the machine raise as events. While an event's state
// runs, the executed event tells its code which query or result raised it and how.
//
// Events run state code, and state code may change anything: delete the query or result whose
// event runs, clear a list, or free the machine itself ("procedure QueryMachineDestroy"). Runners
// therefore keep no pointer across a run: they walk a snapshot of handles and skip items that died,
// and a machine freed while busy stays alive, running nothing more, until its outermost run returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/scene/KVRMisc.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TKVRParserStruct;
class TXLocaleTableList;
class TXQuery;
class TXQueries;
class TXResults;
class TXQueryMachine;

enum TXQueryEventKind : uint8_t {
  qoeNone, qoeParser, qoeCreate, qoeSelect, qoeClose, qoeCollide, qoeUncollide, qoeProgress
};
inline constexpr int32_t QueryEventKindCount = 8;
extern const char* const QueryEventKindNames[QueryEventKindCount];
// The kind of a name, without regard to case; qoeNone for any other name.
TXQueryEventKind QueryEventKindOfName(std::string_view AName);

// The query or result whose event runs, and the kind. The object is kept by handle so that a run
// that frees it leaves a handle that resolves to nothing.
class TXExecutedEvent {
public:
  TXExecutedEvent(TXScriptObject* AObject, TXQueryEventKind AKind);
  // The handle while the object lives, else 0.
  int32_t LiveHandle() const;
  TXQueryEventKind Kind() const { return FKind; }

private:
  int32_t FHandle = 0;
  TXQueryEventKind FKind = qoeNone;
};

struct TXResultFields {
  std::string ID, Table, Key;
  bool Enable = true, Visible = true;
  std::string NextQuery, Icon, Style, OnParser, OnCreate, OnSelect;
  int32_t TagInteger = 0;
  std::string TagString;
  float TagFloat = 0;
  std::string TargetObject;
  int32_t TargetUniqID = 0;
  std::string TargetPlayerName, TargetCustomName, TargetQueryID;
  int32_t TargetMarkerID = 0;
  bool TargetDoCollide = false, TargetDoUncollide = false;
  std::string TargetOnCollide, TargetOnUncollide, DisableQueryID, DisableResultID, NextResultID;
};

class TXResult final : public TXScriptObject, public TXResultFields {
public:
  explicit TXResult(TXResults* AOwner);
  ~TXResult() override;
  const char* ClassName() const override { return "TXResult"; }

  TXResults* Owner() const { return FOwner; }
  // The structured-text node scripts fill; handed to them by handle.
  TKVRParserStruct* Custom() const { return FCustom.get(); }
  // Every field, the ID included, and a copy of the custom node.
  void Assign(const TXResult& ASource);
  TXQuery* GetQuery() const;
  TXQueryMachine* GetMachine() const;
  // The locale text of Table and Key; empty without machine or locale tables.
  std::string GetKeyValue() const;
  void ExecuteState(std::string_view AState, TXQueryEventKind AKind);
  void DoParserExecute() { ExecuteState(OnParser, qoeParser); }
  void DoCreateExecute() { ExecuteState(OnCreate, qoeCreate); }
  void DoSelectExecute() { ExecuteState(OnSelect, qoeSelect); }
  void DoTargetCollideExecute() { ExecuteState(TargetOnCollide, qoeCollide); }
  void DoTargetUncollideExecute() { ExecuteState(TargetOnUncollide, qoeUncollide); }
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct* ANode) const;

private:
  TXResults* FOwner;
  std::unique_ptr<TKVRParserStruct> FCustom;
};

// A list that owns its items and names their IDs ("<prefix><former count>" for Add and Insert).
template <class TItem, class TOwner> class TXOwnedItemList : public TXScriptObject {
public:
  explicit TXOwnedItemList(TOwner* AOwner) : FOwner(AOwner) {}
  TOwner* Owner() const { return FOwner; }
  TItem* Add();
  // An index outside the list is taken as the nearest end.
  TItem* Insert(int32_t AIndex);
  void Delete(int32_t AIndex);
  // Frees the item; its former index, -1 when it is not in this list.
  int32_t Remove(TItem* AItem);
  int32_t GetCount() const { return int32_t(FItems.size()); }
  void Clear() { FItems.clear(); }
  int32_t IndexOf(const TItem* AItem) const;
  int32_t IndexOfID(std::string_view AID) const;
  TItem* GetItem(int32_t AIndex) const;  // nil outside the range
  TItem* GetByID(std::string_view AID) const { return GetItem(IndexOfID(AID)); }
  TItem* GetOrAddByID(std::string_view AID);
  TItem* Last() const { return GetItem(GetCount() - 1); }
  // The handles of the items in order, for runners that may see items die.
  std::vector<int32_t> Handles() const;

protected:
  virtual std::string NewID() const = 0;
  TOwner* FOwner;
  std::vector<std::unique_ptr<TItem>> FItems;
};

class TXResults final : public TXOwnedItemList<TXResult, TXQuery> {
public:
  using TXOwnedItemList::TXOwnedItemList;
  const char* ClassName() const override { return "TXResults"; }
  // Clears, then adds a copy of every source result (IDs included).
  void Assign(const TXResults& ASource);
  // Clears, then one result per child of the node's "results" child.
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct* ANode) const;

protected:
  std::string NewID() const override;
};

struct TXQueryFields {
  std::string ID, Table, Key;
  bool Clear = true, History = true;
  std::string Icon, Style, Caption, BackgroundImage;
  int32_t Priority = 0;
  std::string OnCreate, OnParser, OnClose, OnProgress;
  bool Enable = true, Visible = true, Unique = false, UniqueEnable = false;
};

class TXQuery final : public TXScriptObject, public TXQueryFields {
public:
  explicit TXQuery(TXQueries* AOwner);
  ~TXQuery() override;
  const char* ClassName() const override { return "TXQuery"; }

  TXQueries* Owner() const { return FOwner; }
  TXResults& Results() { return FResults; }
  const TXResults& Results() const { return FResults; }
  TKVRParserStruct* Custom() const { return FCustom.get(); }
  void Assign(const TXQuery& ASource);
  TXQueryMachine* GetMachine() const;
  std::string GetKeyValue() const;
  std::string GetCaptionValue() const;
  void ExecuteState(std::string_view AState, TXQueryEventKind AKind);
  // OnCreate, then the results' OnCreate from the last result to the first.
  void DoCreateExecute();
  // OnParser, then the results' OnParser from the last to the first.
  void DoParserExecute();
  void DoCloseExecute() { ExecuteState(OnClose, qoeClose); }
  void DoProgressExecute() { ExecuteState(OnProgress, qoeProgress); }
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct* ANode) const;

private:
  std::string LocaleText(const std::string& AKey) const;
  template <void (TXResult::*Run)()> void RunWithResults(const std::string& AState, TXQueryEventKind AKind);

  TXQueries* FOwner;
  TXResults FResults{this};
  std::unique_ptr<TKVRParserStruct> FCustom;
};

class TXQueries final : public TXOwnedItemList<TXQuery, TXQueryMachine> {
public:
  using TXOwnedItemList::TXOwnedItemList;
  const char* ClassName() const override { return "TXQueries"; }
  // Appends one query per child of the node's "queries" child, clearing first when asked.
  void LoadFromStruct(const TKVRParserStruct* ANode, bool AClear);
  // A "queries" child with one "*" item per query.
  void SaveToStruct(TKVRParserStruct* ANode) const;

protected:
  std::string NewID() const override;
};

class TXQueryMachine final : public TKVRCadenceAbleComponent {
public:
  // Made for a project (nil: none, no cadencer, no locale tables); subscribes to the project's
  // cadencer. Its state machine starts empty (events then run nothing until states are loaded).
  TXQueryMachine(TXScriptProject* AProject, TXLocaleTableList* ALocaleTables);
  ~TXQueryMachine() override;

  enum TEventName {
    enOnInitial, enOnAfterLoad, enOnBeforeSave, enCustomOnInitial, enCustomOnAfterLoad, enCustomOnBeforeSave,
    enQuestOnInitial, enQuestOnAfterLoad, enQuestOnBeforeSave, enQuestOnProgress, enQuestOnAfterBattle,
    enQuestOnBeforeBattle, enQuestOnChangeArmy, enQuestOnChangeInventory, enQuestOnCollideObject,
    enQuestOnUncollideObject, enCount
  };
  static const char* const EventKeys[enCount];
  std::string EventNames[enCount];
  int32_t QuestProgressInterval = 1000;
  double ProgressTime = 0;
  std::vector<std::string> QueryFiles;

  TXScriptStateMachine* StateMachine() const { return FStateMachine.get(); }
  TXQueries& Queries() { return FQueries; }
  TXQueries& CustomQueries() { return FCustomQueries; }
  TXQueries& QuestQueries() { return FQuestQueries; }
  TXLocaleTableList* LocaleTables() const { return FLocaleTables; }
  TXScriptProject* Project() const { return FProject; }
  const TXExecutedEvent* ExecutedEvent() const { return FExecutedEvent.get(); }
  int32_t EventDepth() const { return int32_t(FEventStack.size()); }

  // Runs the state once on the state machine with an executed event for AObject (none for nil),
  // restoring the interrupted run's event afterwards. Nothing for an empty name or a retired machine.
  void ExecuteEvent(std::string_view AState, TXScriptObject* AObject, TXQueryEventKind AKind);
  void ExecuteEvent(TEventName AEvent) { ExecuteEvent(EventNames[AEvent], nullptr, qoeNone); }

  // The machine description file.
  void LoadFromParserFile(const std::string& AFileName);
  void SaveToParserFile(const std::string& AFileName);
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct* ANode) const;
  void CustomLoadFromParserFile(const std::string& AFileName);
  void CustomSaveToParserFile(const std::string& AFileName);
  void QuestLoadFromParserFile(const std::string& AFileName);
  void QuestSaveToParserFile(const std::string& AFileName);
  void SaveRuntimeToParserFile(const std::string& AFileName, bool AStates, bool AVariables, bool AQueries,
                               bool ACustom, bool AQuest);
  void LoadRuntimeFromParserFile(const std::string& AFileName, bool AStates, bool AVariables, bool AQueries,
                                 bool ACustom, bool AQuest);

  // The library query of the ID copied into the first query of that ID in the list (appended when
  // missing); nil when the library has none.
  TXQuery* CreateFromLibrary(TXQueries& AList, std::string_view AID);
  // A new query appended to the list as a copy of the library query; nil when the library has none.
  TXQuery* AddNewFromLibrary(TXQueries& AList, std::string_view AID);
  void DeleteByID(TXQueries& AList, std::string_view AID) { AList.Delete(AList.IndexOfID(AID)); }
  void DeleteLast(TXQueries& AList) { AList.Delete(AList.GetCount() - 1); }

  // The cadencer step: the quest progress clock, which runs at the process-wide game clock's
  // CurrentIntervalFactor (no events without a clock).
  void DoProgress(const TKVRProgressTimes& AProgressTime) override;
  void ProgressBy(double ADeltaTime);

  // Frees the machine now when no run of it is under way, else marks it retired: it runs nothing
  // more and frees itself when its outermost run returns.
  static void Release(TXQueryMachine* AMachine);
  bool Retired() const { return FRetired; }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

public:
  // Held by every operation that runs events, so that a machine freed by its own state code lives
  // until the operation is done.
  class TBusy {
  public:
    explicit TBusy(TXQueryMachine* AMachine) : FMachine(AMachine) { if (FMachine) ++FMachine->FBusy; }
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

  private:
    TXQueryMachine* FMachine;
  };

private:
  void RunEvents(std::initializer_list<TEventName> AEvents);
  void ReadEventNames(const TKVRParserStruct* ANode, int AFirst, int ALast, bool AKeepMissing);
  void WriteEventNames(TKVRParserStruct* ANode, int AFirst, int ALast) const;
  void ReadQuestSettings(const TKVRParserStruct* ANode);
  void WriteQuestSettings(TKVRParserStruct* ANode) const;
  // The "statemachine" part of the description and run-time files.
  void WriteStates(TKVRParserStruct* ANode) const;
  TXStateMachineStack* Variables() const;

  TXScriptProject* FProject;
  TXLocaleTableList* FLocaleTables;
  std::unique_ptr<TXScriptStateMachine> FStateMachine;
  std::unique_ptr<TXExecutedEvent> FExecutedEvent;
  std::vector<std::unique_ptr<TXExecutedEvent>> FEventStack;
  TXQueries FQueries{this}, FCustomQueries{this}, FQuestQueries{this};
  TKVRCadencer* FCadencer = nullptr;
  int32_t FBusy = 0;
  bool FRetired = false;
};

}  // namespace kvr
