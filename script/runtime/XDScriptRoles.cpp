/*
 * Decodes group handles, carries the players' script function bindings across framework compiles
 * and holds two process-wide pointers. Bindings are saved as names, dropped by nulling their
 * function pointers, and restored by position with a fresh lookup of each name. The store progress
 * object registers itself on construction, and the functions around it do nothing or return an
 * empty name while none exists.
 */
#include "script/runtime/XDScriptRoles.h"

#include <atomic>

#include "script/compiler/dsProgram.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

// Runs before the base destructor gives up the script handle, and after any derived parts are
// already destroyed.
TXScriptStateMachine::~TXScriptStateMachine() { TXDMScript::ForgetStateMachine(this); }

TXScriptGroup* GroupOfHandle(const TXScriptPlayers& APlayers, int32_t AHandle) {
  const uint32_t v = uint32_t(AHandle);
  // Player 2 and group 5 make 0x80058002: the sign test checks bit 31, the low 15 bits give 2, and
  // bits 16 to 30 give 5.
  if (!(v & 0x8000u) || AHandle >= 0) return nullptr;
  TXScriptPlayer* p = APlayers.GetPlayer(int32_t(v & 0x7FFF));
  if (!p) return nullptr;
  const int32_t g = int32_t((v >> 16) & 0x7FFF);
  return g < p->PlayerGroups().Count() ? p->PlayerGroups().GetGroup(g) : nullptr;
}

TXPlayersFunctionNames SaveScriptFunctionNames(const TXScriptPlayers& APlayers) {
  TXPlayersFunctionNames names;
  for (int32_t i = 0; i < APlayers.Count(); ++i) {
    // A player without functions still gets an empty list, so that list positions equal player
    // indexes.
    std::vector<std::string>& own = names.emplace_back();
    for (const TXScriptFunctionBinding& b : APlayers.GetPlayer(i)->ScriptFunctions()) own.push_back(b.Name);
  }
  return names;
}

bool RestoreScriptFunctionNames(TXScriptPlayers& APlayers, const TXPlayersFunctionNames& ANames, TXDMScript& AManager) {
  // All sizes are checked before the first write, so a mismatch leaves every binding as it was.
  if (ANames.size() != size_t(APlayers.Count())) return false;
  for (size_t i = 0; i < ANames.size(); ++i)
    if (ANames[i].size() != APlayers.GetPlayer(int32_t(i))->ScriptFunctions().size()) return false;
  for (size_t i = 0; i < ANames.size(); ++i) {
    std::vector<TXScriptFunctionBinding>& own = APlayers.GetPlayer(int32_t(i))->ScriptFunctions();
    for (size_t k = 0; k < ANames[i].size(); ++k) {
      own[k].Name = ANames[i][k];
      // The name stays even when no function is found, so a later restore can bind it.
      own[k].Function = own[k].Name.empty() ? nullptr : AManager.FindFunction(own[k].Name);
    }
  }
  return true;
}

void DropScriptFunctions(TXScriptPlayers& APlayers) {
  for (int32_t i = 0; i < APlayers.Count(); ++i)
    for (TXScriptFunctionBinding& b : APlayers.GetPlayer(i)->ScriptFunctions()) b.Function = nullptr;
}

namespace {
std::atomic<TXDateTimeManager*> GDateTimeManager{nullptr};
std::atomic<TXScriptStoreProgress*> GStoreProgress{nullptr};
}  // namespace

TXDateTimeManager* DateTimeManager() { return GDateTimeManager.load(); }
void SetDateTimeManager(TXDateTimeManager* AManager) { GDateTimeManager = AManager; }

TXScriptStoreProgress::TXScriptStoreProgress() { GStoreProgress = this; }
TXScriptStoreProgress::~TXScriptStoreProgress() {
  TXScriptStoreProgress* self = this;
  // Clears the pointer only if it still names this object; one constructed later has replaced it
  // and stays current. The local copy is needed because a failed exchange overwrites its first
  // argument.
  GStoreProgress.compare_exchange_strong(self, nullptr);
}
TXScriptStoreProgress* TXScriptStoreProgress::Current() { return GStoreProgress.load(); }

std::string GetStoreProgressFunctionName() {
  TXScriptStoreProgress* c = TXScriptStoreProgress::Current();
  return c ? c->ProgressFunction.Name : std::string();
}

void SetStoreProgressFunctionName(std::string_view AName) {
  TXScriptStoreProgress* c = TXScriptStoreProgress::Current();
  if (!c) return;
  TDSFunction* f = AName.empty() ? nullptr : GetDMScript()->FindFunction(AName);
  // Unlike RestoreScriptFunctionNames, an unknown name is not kept: both name and function end up
  // empty.
  c->ProgressFunction = {f ? std::string(AName) : std::string(), f};
}

void DropStoreProgressFunction() {
  if (TXScriptStoreProgress* c = TXScriptStoreProgress::Current()) c->ProgressFunction.Function = nullptr;
}

}  // namespace kvr
