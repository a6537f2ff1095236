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

// A string block of ALength (> 0) bytes with its count, length and terminator; the bytes are the
// caller's to write. Returns where they go, ARef the new reference.
uint8_t* NewString(TKVRGuestMemory& AMemory, uint64_t ALength, int32_t ACount, TGuestAddr& ARef) {
  if (ALength > 0x7FFFFFF0u) throw EKVRGuestFault("String too long", 0);
  const uint32_t len = uint32_t(ALength);
  const TGuestAddr block = AMemory.Alloc(8 + len + 1);
  uint8_t* p = AMemory.HostPtr(block, 8 + len + 1);
  std::memcpy(p, &ACount, 4);
  std::memcpy(p + 4, &len, 4);
  p[8 + len] = 0;
  ARef = block + 8;
  return p + 8;
}

TGuestAddr Create(TKVRGuestMemory& AMemory, std::string_view AText, int32_t ACount) {
  if (AText.empty()) return 0;
  TGuestAddr ref = 0;
  std::memcpy(NewString(AMemory, AText.size(), ACount, ref), AText.data(), AText.size());
  return ref;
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

namespace {
// The block of the string ARef when the variable that holds it may take ALength bytes in place:
// it alone holds the string and the block fits them without wasting most of it (a block much
// larger than the text is given back rather than kept for it).
uint8_t* InPlace(TKVRGuestMemory& AMemory, TGuestAddr ARef, uint64_t ALength) {
  if (!ARef || ALength == 0 || ALength > 0x7FFFFFF0u || RefCount(AMemory, ARef) != 1) return nullptr;
  const uint64_t need = 8 + ALength + 1, have = AMemory.BlockSize(ARef - 8);
  if (need > have || have > std::max<uint64_t>(4 * need, 128)) return nullptr;
  return AMemory.HostPtr(ARef - 8, uint32_t(need));
}

void SetLength(uint8_t* ABlock, uint32_t ALength) {
  std::memcpy(ABlock + 4, &ALength, 4);
  ABlock[8 + ALength] = 0;
}
}  // namespace

bool OwnBlockFits(TKVRGuestMemory& AMemory, TGuestAddr ARef, uint32_t ALength) {
  return InPlace(AMemory, ARef, ALength) != nullptr;
}

TGuestAddr AssignText(TKVRGuestMemory& AMemory, TGuestAddr AVar, std::string_view AText) {
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  AMemory.GuestWrite<uint32_t>(AVar, ref);  // fails before changing anything when read-only
  if (uint8_t* p = InPlace(AMemory, ref, AText.size())) {
    std::memmove(p + 8, AText.data(), AText.size());  // the text may lie in the string itself
    SetLength(p, uint32_t(AText.size()));
    return ref;
  }
  const TGuestAddr fresh = Make(AMemory, AText);
  AMemory.GuestWrite<uint32_t>(AVar, fresh);
  Release(AMemory, ref);
  return fresh;
}

uint8_t* PrepareText(TKVRGuestMemory& AMemory, TGuestAddr AVar, uint32_t ALength) {
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  AMemory.GuestWrite<uint32_t>(AVar, ref);  // fails before changing anything when read-only
  if (uint8_t* p = InPlace(AMemory, ref, ALength)) {
    SetLength(p, ALength);
    return p + 8;
  }
  TGuestAddr fresh = 0;
  uint8_t* bytes = ALength > 0 ? NewString(AMemory, ALength, 1, fresh) : nullptr;
  if (bytes) ++GLiveStrings;
  AMemory.GuestWrite<uint32_t>(AVar, fresh);
  Release(AMemory, ref);
  return bytes;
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

namespace {
// Whether ASize bytes at AAddress lie in one page whose permissions hold ANeed.
bool InOnePage(const TKVRGuestMemory& AMemory, TGuestAddr AAddress, uint64_t ASize, uint8_t ANeed) {
  return (AAddress & (GuestLayout::PageSize - 1)) + ASize <= GuestLayout::PageSize &&
         (AMemory.Perm(AAddress) & ANeed) == ANeed;
}

TGuestAddr AppendTested(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix);

// The in-place append of a suffix longer than one byte, apart so that the one-byte case calls
// nothing and needs no registers saved. Returns ARef.
[[gnu::noinline]] TGuestAddr AppendBytes(uint8_t* AHeader, uint8_t* ATail, const uint8_t* AFrom, uint32_t AAdd,
                                         TGuestAddr ARef) {
  std::memmove(ATail, AFrom, AAdd);  // the suffix may be the string itself
  uint32_t total;
  std::memcpy(&total, AHeader + 4, 4);
  total += AAdd;
  std::memcpy(AHeader + 4, &total, 4);
  ATail[AAdd] = 0;
  return ARef;
}

// Append's common case, tested before anything is written: the variable, readable and writable,
// holds a string that it alone holds (count 1) in a live heap block with room for the suffix, the
// string's header lies where the guest may write it, and the suffix and the bytes past the end
// are committed. Each part is tested once and must lie in one page (the block's header and the
// string's do, and take one lookup). When any of that does not hold, nothing has changed yet and
// the general way takes over, making its tests one by one, so faults and errors come as they
// always did. Returns the variable's new reference.
TGuestAddr AppendInPlace(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix) {
  const TGuestAddr length = ASuffix - 4;
  if (__builtin_expect(!InOnePage(AMemory, AVar, 4, GuestPermRead | GuestPermWrite) ||
                           !InOnePage(AMemory, length, 4, GuestPermCommitted), 0))
    return AppendTested(AMemory, AVar, ASuffix);
  uint8_t* const base = AMemory.Base();
  TGuestAddr ref;
  uint32_t add, room;
  std::memcpy(&ref, base + AVar, 4);
  std::memcpy(&add, base + length, 4);
  uint8_t* const header = AMemory.WritableBlock(ref - 8, room);
  // (the suffix's bytes lie in the page of its length, tested above)
  if (__builtin_expect(!header || add == 0 ||
                           (length & (GuestLayout::PageSize - 1)) + 4 + uint64_t(add) > GuestLayout::PageSize ||
                           std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(header)).load() != 1, 0))
    return AppendTested(AMemory, AVar, ASuffix);
  uint32_t len;
  std::memcpy(&len, header + 4, 4);
  if (__builtin_expect(uint64_t(len) + add > 0x7FFFFFF0u || room < 8 + uint64_t(len + add) + 1 ||
                           !InOnePage(AMemory, ref + len, uint64_t(add) + 1, GuestPermCommitted), 0))
    return AppendTested(AMemory, AVar, ASuffix);
  const uint32_t total = len + add;
  uint8_t* const tail = header + 8 + len;
  const uint8_t* const from = base + ASuffix;
  if (add != 1) return AppendBytes(header, tail, from, add, ref);
  *tail = *from;
  std::memcpy(header + 4, &total, 4);
  tail[1] = 0;
  return ref;
}

// Append's general way, each part tested on its own as it is reached.
[[gnu::noinline]] TGuestAddr AppendTested(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix) {
  const uint32_t add = Length(AMemory, ASuffix);
  const TGuestAddr ref = AMemory.GuestRead<uint32_t>(AVar);
  if (add == 0) return ref;
  AMemory.CheckedGuestPtr(AVar, 4, GuestPermWrite);  // fails before changing anything when read-only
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
  // Only the length in the header and the bytes past the old end change, so only they are
  // tested: testing every page of the string would make an append cost the string's length.
  uint8_t* p = AMemory.HostPtr(block, 8);
  uint8_t* tail = AMemory.HostPtr(block + 8 + len, add + 1);
  std::memmove(tail, AMemory.HostPtr(from, add), add);
  std::memcpy(p + 4, &total, 4);
  tail[add] = 0;
  AMemory.GuestWrite<uint32_t>(AVar, own);
  return own;
}
}  // namespace

TGuestAddr Append(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix) {
  return AppendInPlace(AMemory, AVar, ASuffix);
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
