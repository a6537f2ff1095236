// Script handles: scripts name engine objects by 32-bit numbers. Every object that scripts may see
// derives from TXScriptObject, or belongs to a lower library: a component (a GUI control) is
// entered with a weak reference that dies with it, any other object under its exact C++ type. The
// handle table gives each object one handle for its whole life and resolves a handle back to the
// object only while the object lives and has the asked-for class.
//
// Handle values lie in the guest range that is never mapped (so a handle used as a pointer faults)
// and therefore never collide with guest addresses, group handles (negative), the reserved GUI
// values -1..-4 or the range -9..65534. A handle is HandleBase + slot * 256 + generation; a slot's
// generation advances when its object dies, so a stale handle resolves to nothing. A slot whose
// generation would wrap is retired for good, and freed slots are reused oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

class TComponent;
template <typename T> class TComponentRef;
class TKVRBaseGuiControl;
class TKVRLibMaterial;

class TXScriptObject {
public:
  TXScriptObject() = default;
  TXScriptObject(const TXScriptObject&) = delete;
  TXScriptObject& operator=(const TXScriptObject&) = delete;
  // Tells the handle table that the object is gone.
  virtual ~TXScriptObject();
  // The class name scripts see (class detection natives).
  virtual const char* ClassName() const = 0;
  // The object's handle, made on first request; 0 when the table is full.
  int32_t ScriptHandle();

private:
  friend class TXScriptHandleTable;
  int32_t FScriptHandle = 0;
};

class TXScriptHandleTable {
public:
  static constexpr uint32_t GenerationBits = 8;
  static constexpr uint32_t GenerationMask = (1u << GenerationBits) - 1;
  static constexpr uint32_t SlotCapacity =
      (GuestLayout::HandleEnd - GuestLayout::HandleBase) >> GenerationBits;

  static TXScriptHandleTable& Instance();

  int32_t HandleOf(TXScriptObject* AObject);
  // Objects of lower libraries that cannot derive from TXScriptObject: entered under their exact
  // type; whoever frees such an object calls Forget first.
  template <class T> int32_t HandleOfForeign(T* AObject, const char* AClassName) {
    static_assert(!std::is_base_of_v<TXScriptObject, T>);
    return ForeignHandle(AObject, &typeid(T), AClassName);
  }
  void Forget(const void* AObject);
  // The handle of a foreign object already entered; 0 when it is not entered.
  int32_t ForeignHandleOf(const void* AObject);
  // Components of lower libraries: the handle dies when the component is freed, without a call.
  int32_t HandleOfComponent(TComponent* AComponent);
  // The live component of a component handle; nil for anything else.
  TComponent* ResolveComponent(int32_t AHandle);

  // The live object of AHandle when it is a T (or a subclass of T); nil otherwise.
  template <class T> T* Resolve(int32_t AHandle) {
    std::lock_guard<std::mutex> g(FLock);
    const TEntry* e = Lookup(AHandle);
    if (!e) return nullptr;
    if constexpr (std::is_base_of_v<TXScriptObject, T>) {
      return e->Own ? dynamic_cast<T*>(e->Own) : nullptr;
    } else {
      return (!e->Own && e->Type && e->Type == &typeid(T)) ? static_cast<T*>(e->Object) : nullptr;
    }
  }
  // The class name of a live handle's object; nil when the handle names nothing.
  const char* ClassNameOf(int32_t AHandle);
  bool IsLive(int32_t AHandle);
  uint32_t LiveCount();

  static bool InHandleRange(int32_t AHandle) {
    const uint32_t v = uint32_t(AHandle);
    return v >= GuestLayout::HandleBase && v < GuestLayout::HandleEnd;
  }

private:
  struct TEntry {
    void* Object = nullptr;             // nil while the slot is free
    TXScriptObject* Own = nullptr;      // set for script objects
    const std::type_info* Type = nullptr;  // exact type of a foreign object
    const char* ClassName = nullptr;
    uint32_t Generation = 0;
    std::unique_ptr<TComponentRef<TComponent>> Component;  // set for components
  };
  const TEntry* Lookup(int32_t AHandle) const;
  int32_t Enter(void* AObject, TXScriptObject* AOwn, const std::type_info* AType, const char* AName);
  int32_t ForeignHandle(void* AObject, const std::type_info* AType, const char* AName);
  void Release(uint32_t ASlot);
  // Frees the slots of components that are gone.
  void ReleaseFreedComponents();
  friend class TXScriptObject;
  void ForgetOwn(TXScriptObject* AObject);

  std::mutex FLock;
  std::vector<TEntry> FEntries;
  std::deque<uint32_t> FFree;
  std::unordered_map<const void*, int32_t> FForeign;  // foreign object -> handle
  size_t FNextSweep = 256;  // table size at which freed components' slots are collected
};

// Handles of the lower libraries' objects that scripts see. This unit knows their classes (the
// compiler's headers cannot be included beside theirs).
int32_t HandleOfGuiControl(TKVRBaseGuiControl* AControl);
TKVRBaseGuiControl* GuiControlOfHandle(int32_t AHandle);  // nil unless a live GUI control
int32_t HandleOfLibMaterial(TKVRLibMaterial* AMaterial);  // Forget before the material is freed
TKVRLibMaterial* LibMaterialOfHandle(int32_t AHandle);

}  // namespace kvr
