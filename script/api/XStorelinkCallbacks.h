// The store callbacks manager: 145 numbered callback slots, each with an optional script handler.
// The store client library gets one forwarder per slot that has a handler (the table is handed
// over only when it changed); the manager pumps the library's callbacks at every step of the
// cadencer it is subscribed to and then calls an optional script progress function.
//
// Handlers are script functions: a slot takes a code address only when it is the entry of a
// script function, and keeps the function's name, so that after every compile of the script
// framework the slot is bound again by that name (a name that no longer resolves clears the slot).
// A handler that faults clears every slot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "render/scene/KVRMisc.h"
#include "script/runtime/XDScriptRoles.h"
#include "store/StoreApi.h"

namespace kvr {

class TKVRCadencer;
class TKVRCpu;
class TDSFunction;

class TSteamCallbacksManager : public TKVRCadenceAbleComponent, public TXScriptStoreProgress {
public:
  static constexpr int32_t SlotCount = StoreCallbackSlotCount;
  // The number of handler arguments of each slot and the byte offsets of their values.
  struct TSlotLayout {
    uint8_t Count;
    uint16_t Offsets[16];
  };
  static const TSlotLayout& Layout(int32_t ASlot);
  // The slot whose third argument is a text the library hands over separately.
  static constexpr int32_t TextSlot = 49;

  TSteamCallbacksManager();
  ~TSteamCallbacksManager() override;

  TKVRCadencer* Cadencer() const { return FCadencer; }
  void SetCadencer(TKVRCadencer* ACadencer);
  // Slots 0..144 only. A non-zero address that is no script function's entry leaves the slot
  // without handler.
  void SetCallbackAddress(int32_t ASlot, uint32_t AAddress);
  // True when the slot exists and a script function of that name is found; no change otherwise.
  bool SetCallbackFunction(int32_t ASlot, const std::string& AName);
  uint32_t GetCallbackAddress(int32_t ASlot) const;
  void ClearCallbacks();
  // Registers the table when it changed, runs the library's callbacks and the progress function.
  // On a script thread the pump is run by the main thread at its next pump while the thread waits
  // (a stop request of the thread ends the wait).
  void UpdateCallbacks();
  void UpdateCallbacksFrom(TKVRCpu* ACpu);
  void DoProgress(const TKVRProgressTimes& AProgressTime) override;

  bool Changed() const { return FChanged; }
  // Registrations handed to the library so far.
  int64_t RegistrationCount() const { return FRegistrations; }
  // Runs the slot's handler with the value block the library passed.
  void Forward(int32_t ASlot, const void* AValues, uint32_t ASize, const char* AText);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void Pump();
  // Slots whose function went away with a recompile lose their handler.
  void DropUnboundHandlers();
  TKVRCadencer* FCadencer = nullptr;
  TXScriptFunctionBinding FHandlers[SlotCount];
  uint32_t FHandlerAddress[SlotCount] = {};
  TStoreCallbackForwarder FRegistered[SlotCount] = {};
  bool FChanged = false;
  bool FFaulted = false;
  int64_t FRegistrations = 0;
  // Pumps asked for by script threads, served on the main thread.
  std::mutex FRequestLock;
  std::condition_variable FServed;
  uint64_t FRequested = 0, FServedCount = 0;
};

// The one manager: made (and subscribed to the project's cadencer) when there is none and a
// project exists; nil without a project.
TSteamCallbacksManager* GetStoreCallbacksManager();
// The manager when it exists; nil otherwise.
TSteamCallbacksManager* StoreCallbacksManager();
void FreeStoreCallbacksManager();

// The script function whose entry is at the address (natives excluded): one of the script
// manager's own functions or of the framework program's; nil for anything else.
TDSFunction* ScriptFunctionAtEntry(uint32_t AAddress);

}  // namespace kvr
