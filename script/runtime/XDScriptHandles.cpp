#include "script/runtime/XDScriptHandles.h"

namespace kvr {

TXScriptObject::~TXScriptObject() {
  if (FScriptHandle) TXScriptHandleTable::Instance().ForgetOwn(this);
}

int32_t TXScriptObject::ScriptHandle() { return TXScriptHandleTable::Instance().HandleOf(this); }

TXScriptHandleTable& TXScriptHandleTable::Instance() {
  static TXScriptHandleTable table;
  return table;
}

const TXScriptHandleTable::TEntry* TXScriptHandleTable::Lookup(int32_t AHandle) const {
  if (!InHandleRange(AHandle)) return nullptr;
  const uint32_t off = uint32_t(AHandle) - GuestLayout::HandleBase;
  const uint32_t slot = off >> GenerationBits;
  if (slot >= FEntries.size()) return nullptr;
  const TEntry& e = FEntries[slot];
  if (!e.Object || e.Generation != (off & GenerationMask)) return nullptr;
  return &e;
}

int32_t TXScriptHandleTable::Enter(void* AObject, TXScriptObject* AOwn, const std::type_info* AType,
                                   const char* AName) {
  uint32_t slot;
  if (!FFree.empty()) {
    slot = FFree.front();
    FFree.pop_front();
  } else {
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
    if (e && e->Type == AType) return it->second;
    if (e) Release((uint32_t(it->second) - GuestLayout::HandleBase) >> GenerationBits);
    FForeign.erase(it);
  }
  const int32_t h = Enter(AObject, nullptr, AType, AName);
  if (h) FForeign.emplace(AObject, h);
  return h;
}

void TXScriptHandleTable::Release(uint32_t ASlot) {
  TEntry& e = FEntries[ASlot];
  e = TEntry{nullptr, nullptr, nullptr, nullptr, e.Generation + 1};
  // A slot whose generation would wrap is never used again: its old handles stay dead.
  if (e.Generation <= GenerationMask) FFree.push_back(ASlot);
}

void TXScriptHandleTable::Forget(const void* AObject) {
  if (!AObject) return;
  std::lock_guard<std::mutex> g(FLock);
  auto it = FForeign.find(AObject);
  if (it == FForeign.end()) return;
  const int32_t h = it->second;
  FForeign.erase(it);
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
  return e->Own ? e->Own->ClassName() : e->ClassName;
}

bool TXScriptHandleTable::IsLive(int32_t AHandle) {
  std::lock_guard<std::mutex> g(FLock);
  return Lookup(AHandle) != nullptr;
}

uint32_t TXScriptHandleTable::LiveCount() {
  std::lock_guard<std::mutex> g(FLock);
  uint32_t n = 0;
  for (const TEntry& e : FEntries) n += e.Object ? 1 : 0;
  return n;
}

}  // namespace kvr
