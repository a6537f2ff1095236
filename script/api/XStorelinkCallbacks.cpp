/*
 * Passes the store client library's callbacks on to script functions. Functions are bound to
 * numbered slots; Pump hands the library a fixed forwarder for each bound slot and lets it run its
 * callbacks, which come back through SlotForwarder to Forward, where the values are copied into
 * guest memory and the handler is called. Pumping happens on the script main thread, while script
 * threads take a ticket and wait for it. A changed binding reaches the library at the next Pump.
 */
#include "script/api/XStorelinkCallbacks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/platform/KVRDebug.h"
#include "render/scene/KVRCadencer.h"
#include "script/api/XDScriptStorefront.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRScriptRuntime.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {

// Indexed by slot: the number of values and the byte offset of each in the block the library
// passes. Slot 2 has seven values, the last at offset 28, so its block needs at least 32 bytes.
// The same index picks the forwarder and the handler, so the order must not change.
const TSteamCallbacksManager::TSlotLayout GLayouts[TSteamCallbacksManager::SlotCount] = {
    {5, {0, 4, 8, 12, 16}}, {1, {0}}, {7, {0, 4, 8, 12, 16, 20, 28}}, {4, {0, 8, 16, 20}},
    {4, {0, 4, 8, 12}}, {1, {0}}, {2, {0, 12}}, {2, {0, 8}},
    {2, {0, 8}}, {2, {0, 8}}, {2, {0, 4}}, {2, {0, 4}},
    {1, {0}}, {0, {}}, {1, {0}}, {1, {0}},
    {5, {0, 4, 8, 12, 16}}, {1, {0}}, {3, {0, 8, 12}}, {3, {0, 4, 12}},
    {1, {0}}, {2, {0, 4}}, {0, {}}, {7, {0, 4, 8, 12, 16, 20, 24}},
    {3, {0, 8, 16}}, {4, {0, 8, 12, 16}}, {3, {0, 8, 16}}, {4, {0, 8, 16, 24}},
    {4, {0, 8, 16, 20}}, {4, {0, 8, 16, 20}}, {1, {0}}, {3, {0, 8, 16}},
    {2, {0, 4}}, {2, {0, 4}}, {1, {0}}, {7, {0, 4, 8, 12, 16, 20, 24}},
    {3, {0, 8, 16}}, {4, {0, 8, 12, 16}}, {3, {0, 8, 16}}, {4, {0, 8, 16, 24}},
    {4, {0, 8, 16, 20}}, {4, {0, 8, 16, 20}}, {1, {0}}, {3, {0, 8, 16}},
    {2, {0, 4}}, {2, {0, 4}}, {1, {0}}, {3, {0, 8, 12}},
    {2, {0, 8}}, {5, {0, 8, 12, 16, 20}}, {2, {0, 8}}, {3, {0, 8, 16}},
    {6, {0, 4, 12, 16, 20, 24}}, {2, {0, 4}}, {1, {0}}, {3, {0, 12, 16}},
    {2, {0, 8}}, {2, {0, 4}}, {2, {0, 8}}, {1, {0}},
    {2, {0, 4}}, {2, {0, 4}}, {0, {}}, {1, {0}},
    {2, {0, 8}}, {4, {0, 4, 8, 16}}, {3, {0, 4, 8}}, {3, {0, 4, 8}},
    {4, {4, 8, 12, 20}}, {2, {0, 4}}, {2, {0, 4}}, {2, {0, 4}},
    {3, {0, 4, 12}}, {2, {0, 4}}, {3, {0, 4, 8}}, {2, {0, 4}},
    {3, {0, 4, 8}}, {2, {0, 4}}, {3, {0, 4, 12}}, {5, {0, 4, 12, 16, 24}},
    {16, {0, 4, 12, 16, 28, 36, 44, 52, 56, 60, 64, 72, 80, 84, 92, 96}}, {5, {0, 4, 8, 20, 24}}, {6, {0, 4, 12, 16, 20, 24}}, {2, {0, 8}},
    {2, {0, 8}}, {2, {0, 8}}, {2, {0, 4}}, {3, {0, 4, 12}},
    {3, {0, 4, 8}}, {3, {0, 4, 12}}, {4, {0, 4, 8, 12}}, {2, {0, 8}},
    {3, {0, 8, 12}}, {2, {0, 4}}, {0, {}}, {4, {0, 4, 12, 16}},
    {2, {0, 4}}, {4, {0, 4, 12, 16}}, {4, {0, 8, 16, 20}}, {5, {0, 8, 12, 16, 20}},
    {2, {0, 9776}}, {3, {0, 4, 12}}, {2, {0, 4}}, {2, {0, 4}},
    {1, {0}}, {1, {0}}, {0, {}}, {1, {0}},
    {0, {}}, {0, {}}, {0, {}}, {0, {}},
    {0, {}}, {0, {}}, {0, {}}, {0, {}},
    {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}},
    {1, {0}}, {0, {}}, {1, {0}}, {1, {0}},
    {0, {}}, {1, {0}}, {2, {0, 4}}, {2, {0, 8}},
    {1, {0}}, {0, {}}, {2, {0, 8}}, {4, {0, 8, 12, 16}},
    {3, {0, 8, 12}}, {2, {0, 8}}, {1, {0}}, {3, {0, 8, 16}},
    {2, {0, 8}}, {4, {0, 8, 16, 20}}, {1, {0}}, {2, {0, 8}},
    {2, {0, 8}}, {3, {0, 4, 12}}, {3, {0, 4, 12}}, {3, {0, 8, 12}},
    {3, {0, 4, 8}}};

std::unique_ptr<TSteamCallbacksManager> GManager;
// A manager freed by a handler or the progress function while it pumps lives on, doing nothing,
// until the outermost pump returns.
std::vector<std::unique_ptr<TSteamCallbacksManager>> GRetired;
// Depth of nested pumps: a handler may ask for an update itself, and only the outermost pump may
// empty GRetired.
int GPumping = 0;

// The size a slot's value block must have: its last value (4 bytes) included.
uint32_t NeededSize(const TSteamCallbacksManager::TSlotLayout& ALayout) {
  uint32_t n = 0;
  for (int i = 0; i < ALayout.Count; ++i) n = std::max<uint32_t>(n, ALayout.Offsets[i] + 4u);
  return n;
}

// One fixed forwarder per slot, handed to the library.
template <int I> void SlotForwarder(const void* AValues, uint32_t ASize, const char* AText) {
  // The slot number is built into the function because the parameters do not carry it. Calls that
  // come after the manager was freed find nil and are dropped.
  if (GManager) GManager->Forward(I, AValues, ASize, AText);
}
template <size_t... I> constexpr auto MakeForwarders(std::index_sequence<I...>) {
  return std::array<TStoreCallbackForwarder, sizeof...(I)>{&SlotForwarder<int(I)>...};
}
constexpr auto GForwarders = MakeForwarders(std::make_index_sequence<TSteamCallbacksManager::SlotCount>());

uint32_t EntryOf(const TDSFunction* AFunction) {
  // 0 stands for no entry: a nil function, an address of 0 or below, or one beyond 32 bits.
  return AFunction && AFunction->Address > 0 && AFunction->Address <= 0xFFFFFFFF ? uint32_t(AFunction->Address) : 0;
}

}  // namespace

TDSFunction* ScriptFunctionAtEntry(uint32_t AAddress) {
  TXDMScript* m = ExistingDMScript();
  if (!m || !AAddress) return nullptr;
  // The script's own functions are searched before those of the framework program, which may be
  // nil. Natives are passed over.
  for (TDSTypeBase* scope : {static_cast<TDSTypeBase*>(m), static_cast<TDSTypeBase*>(m->FrameworkProgram())}) {
    if (!scope) continue;
    for (int32_t i = 0; i < scope->GetFunctionCount(); ++i) {
      TDSFunction* f = scope->GetFunction(i);
      if (f && !f->NativeSignature && f->Address == TDSAddress(AAddress)) return f;
    }
  }
  return nullptr;
}

const TSteamCallbacksManager::TSlotLayout& TSteamCallbacksManager::Layout(int32_t ASlot) { return GLayouts[ASlot]; }

TSteamCallbacksManager::TSteamCallbacksManager() : TKVRCadenceAbleComponent(nullptr) {
  // The script is given pointers to the elements of FHandlers, so later changes overwrite them in
  // place and the destructor must take them out again.
  if (TXDMScript* m = ExistingDMScript())
    for (TXScriptFunctionBinding& b : FHandlers) m->AddFunctionBinding(&b);
}

TSteamCallbacksManager::~TSteamCallbacksManager() {
  // Unsubscribes first, so that no progress call reaches an object being taken down.
  SetCadencer(nullptr);
  if (TXDMScript* m = ExistingDMScript())
    for (TXScriptFunctionBinding& b : FHandlers) m->RemoveFunctionBinding(&b);
  std::lock_guard<std::mutex> lock(FRequestLock);
  FServedCount = FRequested;
  FServed.notify_all();
}

void TSteamCallbacksManager::SetCadencer(TKVRCadencer* ACadencer) {
  // Without this test, setting the same cadencer again would unsubscribe and subscribe for
  // nothing.
  if (FCadencer == ACadencer) return;
  if (FCadencer) {
    FCadencer->UnSubscribe(this);
    RemoveFreeNotification(FCadencer);
  }
  FCadencer = ACadencer;
  if (FCadencer) {
    FCadencer->Subscribe(this);
    FreeNotification(FCadencer);
  }
}

void TSteamCallbacksManager::Notification(TComponent* AComponent, TOperation AOperation) {
  // The cadencer is going away, so the pointer is only dropped, with no call into it.
  if (AOperation == opRemove && AComponent == FCadencer) FCadencer = nullptr;
  TKVRCadenceAbleComponent::Notification(AComponent, AOperation);
}

void TSteamCallbacksManager::SetCallbackAddress(int32_t ASlot, uint32_t AAddress) {
  if (ASlot < 0 || ASlot >= SlotCount) return;
  const TDSFunction* f = ScriptFunctionAtEntry(AAddress);
  // An address that matches no script function, 0 included, empties the slot; SetCallbackFunction
  // leaves the slot as it was when it fails.
  FHandlers[ASlot] = f ? TXScriptFunctionBinding{f->Name(), const_cast<TDSFunction*>(f)} : TXScriptFunctionBinding{};
  FHandlerAddress[ASlot] = EntryOf(f);
  FRegistered[ASlot] = f ? GForwarders[size_t(ASlot)] : nullptr;
  FChanged = true;
}

bool TSteamCallbacksManager::SetCallbackFunction(int32_t ASlot, const std::string& AName) {
  if (ASlot < 0 || ASlot >= SlotCount || AName.empty()) return false;
  TXDMScript* m = ExistingDMScript();
  TDSFunction* f = m ? m->FindFunction(AName) : nullptr;
  if (!f || f->NativeSignature || !EntryOf(f)) return false;
  FHandlers[ASlot] = {AName, f};
  FHandlerAddress[ASlot] = EntryOf(f);
  FRegistered[ASlot] = GForwarders[size_t(ASlot)];
  FChanged = true;
  return true;
}

uint32_t TSteamCallbacksManager::GetCallbackAddress(int32_t ASlot) const {
  if (ASlot < 0 || ASlot >= SlotCount) return 0;
  // Reads the function's present entry, not FHandlerAddress, which follows a new compile only at
  // the next pump.
  return FHandlers[ASlot].Function ? EntryOf(FHandlers[ASlot].Function) : 0;
}

void TSteamCallbacksManager::ClearCallbacks() {
  for (int32_t i = 0; i < SlotCount; ++i) {
    FHandlers[i] = {};
    FHandlerAddress[i] = 0;
    // Forward drops calls for a slot that is nil here, so the clearing holds even before the
    // library is told.
    FRegistered[i] = nullptr;
  }
  FChanged = true;
}

void TSteamCallbacksManager::DropUnboundHandlers() {
  for (int32_t i = 0; i < SlotCount; ++i) {
    if (!FRegistered[i]) continue;
    const TDSFunction* f = FHandlers[i].Function;
    if (f && EntryOf(f) == FHandlerAddress[i]) continue;
    if (f) {
      // Bound again by name after a compile: the slot follows the function's new entry.
      FHandlerAddress[i] = EntryOf(f);
      // The forwarder stays the same, so the library needs no new registration.
      continue;
    }
    FHandlers[i] = {};
    FHandlerAddress[i] = 0;
    FRegistered[i] = nullptr;
    FChanged = true;
  }
}

void TSteamCallbacksManager::Pump() {
  const auto run = reinterpret_cast<void (*)()>(StorelinkExport("System_RunCallbacks"));
  const auto reg = reinterpret_cast<void (*)(TStoreCallbackForwarder const*)>(StorelinkExport("System_RegisterCallbacks"));
  if (!run || !reg) return;
  bool failed = false;
  try {
    DropUnboundHandlers();
    if (FChanged) {
      // The whole array is passed, with nil for slots without a handler. FChanged is reset only
      // after the call has returned.
      reg(FRegistered);
      ++FRegistrations;
      FChanged = false;
    }
    FFaulted = false;
    run();
    failed = FFaulted;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // One failing handler empties all slots; the next pump then registers an array of nils.
    ClearCallbacks();
    DebugLog("[Storelink - Error] UpdateCallbacks");
  }
  // A handler may have freed this manager during run(); the retired object then leaves out the
  // progress function.
  if (this != GManager.get()) return;
  if (const TDSFunction* p = ProgressFunction.Function; p && EntryOf(p)) {
    try {
      CallScriptHandler(p, {});
    } catch (...) {
      DebugLog("[Storelink - Error] DoProgfunc");
    }
  }
}

void TSteamCallbacksManager::UpdateCallbacks() { UpdateCallbacksFrom(nullptr); }

void TSteamCallbacksManager::UpdateCallbacksFrom(TKVRCpu* ACpu) {
  if (IsScriptMainThread()) {
    // A retired manager stays subscribed to its cadencer until it is destroyed, so a progress call
    // can still arrive here.
    if (this != GManager.get()) return;
    uint64_t asked;
    {
      std::lock_guard<std::mutex> lock(FRequestLock);
      // Read before pumping: a request that comes in during the pump is not counted as served and
      // waits for the next one.
      asked = FRequested;
    }
    ++GPumping;
    Pump();
    {
      std::lock_guard<std::mutex> lock(FRequestLock);
      // A nested pump may have served more already: if it set 5, the outer pump's 3 must not lower
      // that.
      FServedCount = std::max(FServedCount, asked);
      FServed.notify_all();
    }
    // Nothing of this object is touched past here: it may be the retired manager.
    if (--GPumping == 0) GRetired.clear();
    return;
  }
  // A script thread: the main thread's next pump serves the request.
  std::unique_lock<std::mutex> lock(FRequestLock);
  // With FRequested at 4 the ticket is 5: a pump that read 4 does not release it, the next one
  // that reads 5 does.
  const uint64_t ticket = ++FRequested;
  // The wait ends at least every 10 ms, so a stop request is seen even when no pump comes. Without
  // ACpu only a served ticket ends the loop.
  while (FServedCount < ticket && !(ACpu && ACpu->StopRequested()))
    FServed.wait_for(lock, std::chrono::milliseconds(10));
}

void TSteamCallbacksManager::DoProgress(const TKVRProgressTimes&) { UpdateCallbacks(); }

void TSteamCallbacksManager::Forward(int32_t ASlot, const void* AValues, uint32_t ASize, const char* AText) {
  // After a failed handler the remaining callbacks of the same pump are dropped.
  if (FFaulted || ASlot < 0 || ASlot >= SlotCount) return;
  const TDSFunction* f = FHandlers[ASlot].Function;
  if (!f || !FRegistered[ASlot]) return;
  const TSlotLayout& layout = GLayouts[ASlot];
  const uint32_t needed = NeededSize(layout);
  // Blocks that are shorter than the layout, lack their data or exceed 1 MiB are dropped before
  // guest memory is taken.
  if (ASize < needed || (needed && !AValues) || ASize > (1u << 20)) return;
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  const bool text = ASlot == TextSlot;
  // The values, then (for the text slot) the string variable the handler receives.
  const uint32_t stringVar = (ASize + 3u) & ~3u;
  TGuestAddr block = 0;
  try {
    // stringVar is ASize rounded up to a multiple of 4: 10 gives 12, and the block takes 16 bytes.
    block = mem.Alloc(stringVar + 4);
    if (ASize) std::memcpy(mem.HostPtr(block, ASize), AValues, ASize);
    std::vector<uint32_t> args;
    // The handler gets guest addresses into the copy, not the values themselves; in the text slot
    // the third is the string variable's address.
    for (int i = 0; i < layout.Count; ++i)
      args.push_back(text && i == 2 ? block + stringVar : block + layout.Offsets[i]);
    if (text) {
      const char* t = AText ? AText : "";
      // strnlen stops after 128 bytes, so a longer text is cut there.
      TKVRStringVar(mem, block + stringVar).Set(std::string_view(t, strnlen(t, 128)));
    }
    CallScriptHandler(f, args);
  } catch (...) {
    // The caller is the library, so the exception must stop here; Pump reads the flag after run()
    // and reports it.
    FFaulted = true;
  }
  if (block) {
    // The variable is emptied before its block is freed, since the text itself does not lie in the
    // variable's 4 bytes.
    if (text) TKVRStringVar(mem, block + stringVar).Set(std::string_view());
    mem.Free(block);
  }
}

TSteamCallbacksManager* StoreCallbacksManager() { return GManager.get(); }

TSteamCallbacksManager* GetStoreCallbacksManager() {
  if (!GManager) {
    TXDMScript* m = ExistingDMScript();
    TXScriptProject* p = m ? m->Project() : nullptr;
    // Without a project there is no cadencer to drive the pumps, so no manager is made.
    if (!p) return nullptr;
    GManager = std::make_unique<TSteamCallbacksManager>();
    GManager->SetCadencer(p->GetCadencer());
  }
  return GManager.get();
}

void FreeStoreCallbacksManager() {
  if (GPumping > 0 && GManager) {
    // Destroying the object here would pull it from under the running Pump. GManager becomes nil
    // at once, so a new manager can be made meanwhile.
    GManager->ClearCallbacks();
    GRetired.push_back(std::move(GManager));
  } else {
    GManager.reset();
  }
}

}  // namespace kvr
