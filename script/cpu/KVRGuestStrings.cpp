#include "script/cpu/KVRGuestStrings.h"

#include <algorithm>
#include <cstring>

namespace kvr {

namespace {
std::atomic<int64_t> GLiveStrings{0};

// The count of a string the guest names: it must lie in guest-writable memory, so that a forged
// reference cannot make the host write into code pages.
std::atomic_ref<int32_t> Count(const TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  return std::atomic_ref<int32_t>(
      *reinterpret_cast<int32_t*>(AMemory.CheckedGuestPtr(ARef - 8, 4, GuestPermRead | GuestPermWrite)));
}

TGuestAddr Create(TKVRGuestMemory& AMemory, std::string_view AText, int32_t ACount) {
  if (AText.empty()) return 0;
  if (AText.size() > 0x7FFFFFF0u) throw EKVRGuestFault("String too long", 0);
  const uint32_t len = uint32_t(AText.size());
  const TGuestAddr block = AMemory.Alloc(8 + len + 1);
  uint8_t* p = AMemory.HostPtr(block, 8 + len + 1);
  std::memcpy(p, &ACount, 4);
  std::memcpy(p + 4, &len, 4);
  std::memcpy(p + 8, AText.data(), len);
  p[8 + len] = 0;
  return block + 8;
}
}  // namespace

namespace GuestStrings {

TGuestAddr Make(TKVRGuestMemory& AMemory, std::string_view AText) {
  const TGuestAddr r = Create(AMemory, AText, 1);
  if (r) ++GLiveStrings;
  return r;
}

TGuestAddr MakeLiteral(TKVRGuestMemory& AMemory, std::string_view AText) { return Create(AMemory, AText, -1); }

uint32_t Length(const TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  return ARef ? AMemory.Read<uint32_t>(ARef - 4) : 0;
}

std::string_view View(const TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  if (!ARef) return {};
  const uint32_t len = Length(AMemory, ARef);
  if (len == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(AMemory.HostPtr(ARef, len)), len);
}

std::string Text(const TKVRGuestMemory& AMemory, TGuestAddr ARef) { return std::string(View(AMemory, ARef)); }

int32_t RefCount(const TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  return ARef ? Count(AMemory, ARef).load() : 0;
}

void AddRef(TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  if (!ARef) return;
  auto c = Count(AMemory, ARef);
  if (c.load(std::memory_order_relaxed) < 0) return;
  c.fetch_add(1, std::memory_order_relaxed);
}

void Release(TKVRGuestMemory& AMemory, TGuestAddr ARef) {
  if (!ARef) return;
  auto c = Count(AMemory, ARef);
  if (c.load(std::memory_order_relaxed) < 0) return;
  if (c.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    AMemory.Free(ARef - 8);
    --GLiveStrings;
  }
}

void Assign(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ARef) {
  AddRef(AMemory, ARef);
  const TGuestAddr old = AMemory.GuestRead<uint32_t>(AVar);
  AMemory.GuestWrite<uint32_t>(AVar, ARef);
  Release(AMemory, old);
}

TGuestAddr AssignText(TKVRGuestMemory& AMemory, TGuestAddr AVar, std::string_view AText) {
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  AMemory.GuestWrite<uint32_t>(AVar, ref);  // fails before changing anything when read-only
  if (ref && !AText.empty() && AText.size() <= 0x7FFFFFF0u && RefCount(AMemory, ref) == 1) {
    const uint64_t need = 8 + uint64_t(AText.size()) + 1, have = AMemory.BlockSize(ref - 8);
    // A block much larger than the text is given back rather than kept for it.
    if (need <= have && have <= std::max<uint64_t>(4 * need, 128)) {
      const uint32_t len = uint32_t(AText.size());
      uint8_t* p = AMemory.HostPtr(ref - 8, uint32_t(need));
      std::memmove(p + 8, AText.data(), len);
      std::memcpy(p + 4, &len, 4);
      p[8 + len] = 0;
      return ref;
    }
  }
  const TGuestAddr fresh = Make(AMemory, AText);
  AMemory.GuestWrite<uint32_t>(AVar, fresh);
  Release(AMemory, ref);
  return fresh;
}

TGuestAddr Unique(TKVRGuestMemory& AMemory, TGuestAddr AVar) {
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  if (!ref || RefCount(AMemory, ref) == 1) return ref;
  AMemory.GuestWrite<uint32_t>(AVar, ref);  // fails before copying when the variable is read-only
  const TGuestAddr copy = Make(AMemory, View(AMemory, ref));
  AMemory.GuestWrite<uint32_t>(AVar, copy);
  Release(AMemory, ref);
  return copy;
}

TGuestAddr Append(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix) {
  const uint32_t add = Length(AMemory, ASuffix);
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  if (add == 0) return ref;
  AMemory.GuestWrite<uint32_t>(AVar, ref);  // fails before changing anything when read-only
  if (!ref) {
    Assign(AMemory, AVar, ASuffix);
    return ASuffix;
  }
  const uint32_t len = Length(AMemory, ref);
  if (uint64_t(len) + add > 0x7FFFFFF0u) throw EKVRGuestFault("String too long", 0);
  const uint32_t total = len + add;
  if (RefCount(AMemory, ref) != 1) {
    std::string joined;
    joined.reserve(total);
    joined.append(View(AMemory, ref));
    joined.append(View(AMemory, ASuffix));
    const TGuestAddr fresh = Make(AMemory, joined);
    AMemory.GuestWrite<uint32_t>(AVar, fresh);
    Release(AMemory, ref);
    return fresh;
  }
  TGuestAddr block = ref - 8;
  if (AMemory.BlockSize(block) < 8 + uint64_t(total) + 1) {
    const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(uint64_t(total), uint64_t(len) * 2), 0x7FFFFFF0u);
    block = AMemory.Realloc(block, uint32_t(8 + grown + 1));
  }
  const TGuestAddr own = block + 8;
  // The suffix moved with the string when it is the string itself.
  const TGuestAddr from = ASuffix == ref ? own : ASuffix;
  uint8_t* p = AMemory.HostPtr(block, 8 + total + 1);
  std::memmove(p + 8 + len, AMemory.HostPtr(from, add), add);
  std::memcpy(p + 4, &total, 4);
  p[8 + total] = 0;
  AMemory.GuestWrite<uint32_t>(AVar, own);
  return own;
}

int64_t LiveCount() { return GLiveStrings.load(); }

}  // namespace GuestStrings

void TKVRStringVar::Set(std::string_view AText) const {
  const TGuestAddr old = FMemory->GuestRead<uint32_t>(FAddress);
  FMemory->GuestWrite<uint32_t>(FAddress, old);  // fails before allocating when read-only
  const TGuestAddr fresh = GuestStrings::Make(*FMemory, AText);
  FMemory->GuestWrite<uint32_t>(FAddress, fresh);
  GuestStrings::Release(*FMemory, old);
}

}  // namespace kvr
