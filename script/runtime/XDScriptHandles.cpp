/*
 * Hands out 32-bit numbers for engine objects and turns them back into pointers while the objects
 * live. Script objects cache their handle in themselves, while foreign objects and components are
 * found by address through FForeign; all three kinds share the slots of FEntries. Lookup, Enter,
 * Release and ReleaseFreedComponents take no lock and rely on the caller holding FLock, which one
 * thread cannot lock twice. Script objects leave through their destructor, foreign ones through
 * Forget, and components when their weak reference goes null, their slots being collected later.
 */
#include "script/runtime/XDScriptHandles.h"

#include <algorithm>

#include "core/rtl/RtlComponent.h"
#include "render/gui/KVRGui.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

TXScriptObject::~TXScriptObject() {
  // An object that was never given a handle has no entry, so its destruction skips the table and
  // its lock.
  if (FScriptHandle) TXScriptHandleTable::Instance().ForgetOwn(this);
}

int32_t TXScriptObject::ScriptHandle() { return TXScriptHandleTable::Instance().HandleOf(this); }

TXScriptHandleTable& TXScriptHandleTable::Instance() {
  static TXScriptHandleTable table;
  return table;
}

const TXScriptHandleTable::TEntry* TXScriptHandleTable::Lookup(int32_t AHandle) const {
  if (!InHandleRange(AHandle)) return nullptr;
  // Slot 3 at generation 2 has the handle HandleBase + 770: 770 >> 8 gives back 3 and 770 & 255
  // gives 2. Once Release moves the slot to generation 3, that handle no longer matches.
  const uint32_t off = uint32_t(AHandle) - GuestLayout::HandleBase;
  const uint32_t slot = off >> GenerationBits;
  if (slot >= FEntries.size()) return nullptr;
  const TEntry& e = FEntries[slot];
  if (!e.Object || e.Generation != (off & GenerationMask)) return nullptr;
  if (e.Component && !e.Component->Get()) return nullptr;  // the component was freed
  return &e;
}

int32_t TXScriptHandleTable::Enter(void* AObject, TXScriptObject* AOwn, const std::type_info* AType,
                                   const char* AName) {
  uint32_t slot;
  // Slots of freed components are collected when the table would grow past the last sweep's
  // double: amortised constant time per handle.
  if (FFree.empty() && FEntries.size() >= FNextSweep) {
    ReleaseFreedComponents();
    // If 256 slots exist and the sweep frees 56, 200 stay in use and the next sweep waits for 400
    // slots.
    FNextSweep = std::max<size_t>(256, 2 * (FEntries.size() - FFree.size()));
  }
  if (!FFree.empty()) {
    slot = FFree.front();
    FFree.pop_front();
  } else {
    // HandleOf then leaves the object's cached handle at 0, so a later call tries again.
    if (FEntries.size() >= SlotCapacity) return 0;
    slot = uint32_t(FEntries.size());
    FEntries.emplace_back();
  }
  TEntry& e = FEntries[slot];
  e.Object = AObject;
  e.Own = AOwn;
  e.Type = AType;
  e.ClassName = AName;
  return int32_t(GuestLayout::HandleBase + (slot << GenerationBits) + e.Generation);
}

int32_t TXScriptHandleTable::HandleOf(TXScriptObject* AObject) {
  if (!AObject) return 0;
  std::lock_guard<std::mutex> g(FLock);
  if (!AObject->FScriptHandle) AObject->FScriptHandle = Enter(AObject, AObject, nullptr, nullptr);
  return AObject->FScriptHandle;
}

int32_t TXScriptHandleTable::ForeignHandle(void* AObject, const std::type_info* AType, const char* AName) {
  if (!AObject) return 0;
  std::lock_guard<std::mutex> g(FLock);
  auto it = FForeign.find(AObject);
  if (it != FForeign.end()) {
    // The same address under another type is another object (the old one was freed unforgotten).
    const TEntry* e = Lookup(it->second);
    // A component's entry has a null Type, so it never matches here and is released for the
    // foreign object.
    if (e && e->Type == AType) return it->second;
    if (e) Release((uint32_t(it->second) - GuestLayout::HandleBase) >> GenerationBits);
    FForeign.erase(it);
  }
  const int32_t h = Enter(AObject, nullptr, AType, AName);
  if (h) FForeign.emplace(AObject, h);
  return h;
}

int32_t TXScriptHandleTable::HandleOfComponent(TComponent* AComponent) {
  if (!AComponent) return 0;
  std::lock_guard<std::mutex> g(FLock);
  auto it = FForeign.find(AComponent);
  if (it != FForeign.end()) {
    // A freed component's address may come back as another component, or an object entered
    // under its exact type may have been freed unforgotten.
    const TEntry* e = Lookup(it->second);
    if (e && e->Component) return it->second;
    const uint32_t slot = (uint32_t(it->second) - GuestLayout::HandleBase) >> GenerationBits;
    // Lookup also returns null for a freed component whose slot is still occupied; the Component
    // test catches that case and releases the slot without waiting for a sweep.
    if (e || FEntries[slot].Component) Release(slot);
    FForeign.erase(it);
  }
  const int32_t h = Enter(AComponent, nullptr, nullptr, kvr::ClassNameOf(typeid(*AComponent)).data());
  if (!h) return 0;
  // Set while FLock is still held, so no other thread finds the entry without the weak reference
  // that lets its handle die.
  FEntries[(uint32_t(h) - GuestLayout::HandleBase) >> GenerationBits].Component =
      std::make_unique<TComponentRef<TComponent>>(AComponent);
  FForeign.emplace(AComponent, h);
  return h;
}

void TXScriptHandleTable::ReleaseFreedComponents() {
  for (uint32_t slot = 0; slot < FEntries.size(); ++slot) {
    const TEntry& e = FEntries[slot];
    if (!e.Object || !e.Component || e.Component->Get()) continue;
    auto it = FForeign.find(e.Object);
    // ForeignHandle may have mapped a dead component's address to a new slot and left the old slot
    // occupied. Erasing only a mapping to this slot keeps the newer object's handle.
    if (it != FForeign.end() && (uint32_t(it->second) - GuestLayout::HandleBase) >> GenerationBits == slot)
      FForeign.erase(it);
    Release(slot);
  }
}

void TXScriptHandleTable::Release(uint32_t ASlot) {
  TEntry& e = FEntries[ASlot];
  // Overwriting the entry also destroys its weak reference. Generations run from 0 to 255, so one
  // slot serves at most 256 handles.
  e = TEntry{nullptr, nullptr, nullptr, nullptr, e.Generation + 1, nullptr};
  // A slot whose generation would wrap is never used again: its old handles stay dead.
  if (e.Generation <= GenerationMask) FFree.push_back(ASlot);
}

int32_t TXScriptHandleTable::ForeignHandleOf(const void* AObject) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FForeign.find(AObject);
  return it != FForeign.end() && Lookup(it->second) ? it->second : 0;
}

void TXScriptHandleTable::Forget(const void* AObject) {
  if (!AObject) return;
  std::lock_guard<std::mutex> g(FLock);
  auto it = FForeign.find(AObject);
  if (it == FForeign.end()) return;
  const int32_t h = it->second;
  FForeign.erase(it);
  // A freed component's handle fails Lookup, and its slot is left to the next sweep.
  if (Lookup(h)) Release((uint32_t(h) - GuestLayout::HandleBase) >> GenerationBits);
}

void TXScriptHandleTable::ForgetOwn(TXScriptObject* AObject) {
  std::lock_guard<std::mutex> g(FLock);
  const TEntry* e = Lookup(AObject->FScriptHandle);
  if (e && e->Own == AObject) Release((uint32_t(AObject->FScriptHandle) - GuestLayout::HandleBase) >> GenerationBits);
  AObject->FScriptHandle = 0;
}

const char* TXScriptHandleTable::ClassNameOf(int32_t AHandle) {
  std::lock_guard<std::mutex> g(FLock);
  const TEntry* e = Lookup(AHandle);
  if (!e) return nullptr;
  // ClassName runs with FLock held, so an override that called back into the table would deadlock.
  return e->Own ? e->Own->ClassName() : e->ClassName;
}

bool TXScriptHandleTable::IsLive(int32_t AHandle) {
  std::lock_guard<std::mutex> g(FLock);
  return Lookup(AHandle) != nullptr;
}

uint32_t TXScriptHandleTable::LiveCount() {
  std::lock_guard<std::mutex> g(FLock);
  uint32_t n = 0;
  // Counts by weak reference too, because freed components occupy their slots until they are
  // collected.
  for (const TEntry& e : FEntries) n += e.Object && (!e.Component || e.Component->Get()) ? 1 : 0;
  return n;
}

TComponent* TXScriptHandleTable::ResolveComponent(int32_t AHandle) {
  std::lock_guard<std::mutex> g(FLock);
  const TEntry* e = Lookup(AHandle);
  return e && e->Component ? e->Component->Get() : nullptr;
}

int32_t HandleOfGuiControl(TKVRBaseGuiControl* AControl) {
  return TXScriptHandleTable::Instance().HandleOfComponent(AControl);
}

TKVRBaseGuiControl* GuiControlOfHandle(int32_t AHandle) {
  return dynamic_cast<TKVRBaseGuiControl*>(TXScriptHandleTable::Instance().ResolveComponent(AHandle));
}

int32_t HandleOfLibMaterial(TKVRLibMaterial* AMaterial) {
  // The table keeps the name's pointer without copying the text, which a string literal allows.
  return TXScriptHandleTable::Instance().HandleOfForeign(AMaterial, "TKVRLibMaterial");
}

TKVRLibMaterial* LibMaterialOfHandle(int32_t AHandle) {
  return TXScriptHandleTable::Instance().Resolve<TKVRLibMaterial>(AHandle);
}

}  // namespace kvr
