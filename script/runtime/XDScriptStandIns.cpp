/*
 * Holds the engine objects that script code works on, and their links to script functions and
 * programs. The lists own their items through unique_ptr and hand out raw pointers, which stay
 * valid while a list grows because the items themselves do not move. Script functions are looked
 * up by name through the script manager; where name and pointer are stored together, the pointer
 * can be dropped and bound again from the name. A state machine runs a state's program with itself
 * as the manager's current machine. The clock and store callbacks are reached through process-wide
 * atomic pointers that own nothing.
 */
#include "script/runtime/XDScriptStandIns.h"

#include <atomic>

#include "core/rtl/RtlStrings.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {
// The sign is tested before the cast: -1 as size_t would be a huge number, and the lookups rely on
// getting null for it.
template <class T> T* At(const std::vector<std::unique_ptr<T>>& AItems, int32_t AIndex) {
  return (AIndex >= 0 && size_t(AIndex) < AItems.size()) ? AItems[size_t(AIndex)].get() : nullptr;
}
// The scan runs in insertion order, so of two items with the same name the one added first is
// found.
template <class T> T* ByName(const std::vector<std::unique_ptr<T>>& AItems, std::string_view AName) {
  for (const auto& item : AItems)
    if (SameText(item->Name, std::string(AName))) return item.get();
  return nullptr;
}
}  // namespace

TXBaseState::~TXBaseState() { SetProgram(nullptr); }

// The old program is freed only when a different pointer replaces it, so attaching the same
// program again merely updates the ownership flag. Detaching also resets FOwned, which keeps a
// later call from deleting anything.
void TXBaseState::SetProgram(TDSProgram* AProgram, bool AOwned) {
  if (AProgram != FProgram && FOwned) delete FProgram;
  FProgram = AProgram;
  FOwned = AProgram && AOwned;
}

TXBaseState* TXStateMachine::AddState() {
  FStates.push_back(std::make_unique<TXBaseState>(this));
  return FStates.back().get();
}
TXBaseState* TXStateMachine::GetState(int32_t AIndex) const { return At(FStates, AIndex); }

void TXStateMachine::UncompileStates() {
  for (const auto& state : FStates) state->SetProgram(nullptr);
}

int32_t TXStateMachine::ExecuteStateByName(std::string_view AName) {
  for (size_t i = 0; i < FStates.size(); ++i) {
    TXBaseState* state = FStates[i].get();
    if (!SameText(state->Name, std::string(AName))) continue;
    TXDMScript* m = GetDMScript();
    // The destructor puts the previous machine back on return and on an exception alike, so nested
    // calls unwind in order.
    struct TRestore {
      TXDMScript* M;
      TXStateMachine* Previous;
      ~TRestore() { M->SetCurrentStateMachine(Previous); }
    } restore{m, m->CurrentStateMachine()};
    m->SetCurrentStateMachine(this);
    // A state without a program still counts as found: nothing runs, but its index is returned.
    if (state->Program()) RunProgram(*state->Program());
    return int32_t(i);
  }
  return -1;
}

TXStateMachine* TXStateMachineLibrary::Add() {
  FItems.push_back(std::make_unique<TXStateMachine>());
  return FItems.back().get();
}
TXStateMachine* TXStateMachineLibrary::GetItem(int32_t AIndex) const { return At(FItems, AIndex); }

TDSFunction* TXAIRegion::GetScriptFunction(int32_t AIndex) {
  if (AIndex < 0 || AIndex > 1) return nullptr;
  // A failed lookup leaves null in the cache, so it is tried again on the next call. A successful
  // one sticks, even if the name changes, until the cache is cleared.
  if (!FCached[AIndex] && !FunctionNames[AIndex].empty())
    FCached[AIndex] = GetDMScript()->FindFunction(FunctionNames[AIndex]);
  return FCached[AIndex];
}

TXAIRegion* TXAIRegions::Add() {
  FItems.push_back(std::make_unique<TXAIRegion>());
  return FItems.back().get();
}
TXAIRegion* TXAIRegions::GetRegion(int32_t AIndex) const { return At(FItems, AIndex); }
void TXAIRegions::ClearCachedScriptFunctions() {
  for (const auto& r : FItems) r->ClearCachedScriptFunctions();
}

TXGroup* TXGroups::Add(std::string_view AName) {
  FItems.push_back(std::make_unique<TXGroup>(std::string(AName)));
  return FItems.back().get();
}
TXGroup* TXGroups::GetGroup(int32_t AIndex) const { return At(FItems, AIndex); }
TXGroup* TXGroups::FindGroup(std::string_view AName) const { return ByName(FItems, AName); }

TXPlayer* TXPlayers::Add(std::string_view AName) {
  FItems.push_back(std::make_unique<TXPlayer>(std::string(AName)));
  return FItems.back().get();
}
TXPlayer* TXPlayers::GetPlayer(int32_t AIndex) const { return At(FItems, AIndex); }
TXPlayer* TXPlayers::FindPlayer(std::string_view AName) const { return ByName(FItems, AName); }

TXPlayersFunctionNames TXPlayers::SaveScriptFunctionNames() const {
  TXPlayersFunctionNames names;
  for (const auto& p : FItems) {
    std::vector<std::string>& own = names.emplace_back();
    for (const TXScriptFunctionBinding& b : p->ScriptFunctions) own.push_back(b.Name);
  }
  return names;
}

// All sizes are compared before the first binding changes. With saved counts {2, 1} against
// players holding {2, 0}, the second player fails the test and the first is still untouched.
bool TXPlayers::RestoreScriptFunctionNames(const TXPlayersFunctionNames& ANames, TXDMScript& AManager) {
  if (ANames.size() != FItems.size()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (ANames[i].size() != FItems[i]->ScriptFunctions.size()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    for (size_t k = 0; k < ANames[i].size(); ++k) {
      TXScriptFunctionBinding& b = FItems[i]->ScriptFunctions[k];
      b.Name = ANames[i][k];
      b.Function = b.Name.empty() ? nullptr : AManager.FindFunction(b.Name);
    }
  return true;
}

void TXPlayers::DropScriptFunctions() {
  for (const auto& p : FItems)
    for (TXScriptFunctionBinding& b : p->ScriptFunctions) b.Function = nullptr;
}

TKVRBaseGuiControl* TKVRBaseGuiControl::AddChild() {
  FChildren.push_back(std::make_unique<TKVRBaseGuiControl>());
  return FChildren.back().get();
}
TKVRBaseGuiControl* TKVRBaseGuiControl::GetChild(int32_t AIndex) const { return At(FChildren, AIndex); }

// The name is stored even when no function is found, so a later call with the same name can still
// bind it.
void TLOSData::SetDovFuncName(std::string_view AName) {
  FDovFunc.Name.assign(AName);
  FDovFunc.Function = AName.empty() ? nullptr : GetDMScript()->FindFunction(AName);
}

namespace {
std::atomic<TXDateTimeManager*> GDateTimeManager{nullptr};
std::atomic<TXStoreCallbacks*> GStoreCallbacks{nullptr};
}  // namespace

TXDateTimeManager* DateTimeManager() { return GDateTimeManager.load(); }
void SetDateTimeManager(TXDateTimeManager* AManager) { GDateTimeManager = AManager; }

TXStoreCallbacks::TXStoreCallbacks() { GStoreCallbacks = this; }
TXStoreCallbacks::~TXStoreCallbacks() {
  // compare_exchange_strong needs a modifiable expected value, hence the local copy. The pointer
  // is cleared only if it still refers to this object; one registered later stays in place.
  TXStoreCallbacks* self = this;
  GStoreCallbacks.compare_exchange_strong(self, nullptr);
}
TXStoreCallbacks* TXStoreCallbacks::Current() { return GStoreCallbacks.load(); }

std::string GetStoreProgressFunctionName() {
  TXStoreCallbacks* c = TXStoreCallbacks::Current();
  return c ? c->ProgressFunction.Name : std::string();
}

void SetStoreProgressFunctionName(std::string_view AName) {
  TXStoreCallbacks* c = TXStoreCallbacks::Current();
  if (!c) return;
  TDSFunction* f = AName.empty() ? nullptr : GetDMScript()->FindFunction(AName);
  // Name and function are set together: a name that is not found is stored as empty.
  c->ProgressFunction = {f ? std::string(AName) : std::string(), f};
}

void DropStoreProgressFunction() {
  if (TXStoreCallbacks* c = TXStoreCallbacks::Current()) c->ProgressFunction.Function = nullptr;
}

TKVRBaseGuiControl* TXProject::GetGuiBaseControl() {
  if (!FGuiRoot) {
    FGuiRoot = std::make_unique<TKVRBaseGuiControl>();
    // The layers are added only when the root is created, so repeated calls return the same root
    // with the same children.
    for (int i = 0; i < 3; ++i) FGuiRoot->AddChild();
  }
  return FGuiRoot.get();
}

}  // namespace kvr
