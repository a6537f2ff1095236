#include "script/cpu/KVRGuestMemory.h"

#include <sys/mman.h>

#include <cstdio>

namespace kvr {

using namespace GuestLayout;

namespace {
constexpr uint32_t LiveMagic = 0x4B565241;
constexpr uint32_t FreeMagic = 0x4B565246;
constexpr uint32_t HeaderSize = 8;
constexpr uint32_t SmallChunk[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr uint32_t CarveBytes = 0x10000;

uint32_t PagesFor(uint64_t ABytes) { return uint32_t((ABytes + PageSize - 1) / PageSize); }

std::string Hex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "$%.8X", AValue);
  return b;
}
}  // namespace

TKVRGuestMemory::TKVRGuestMemory() {
  void* p = mmap(nullptr, SpaceSize + HostGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("Cannot reserve the guest address space");
  FBase = static_cast<uint8_t*>(p);
  FPerm = new std::atomic<uint8_t>[PageCount]();
}

TKVRGuestMemory::~TKVRGuestMemory() {
  munmap(FBase, SpaceSize + HostGuard);
  delete[] FPerm;
}

TKVRGuestMemory& TKVRGuestMemory::Instance() {
  static TKVRGuestMemory mem;
  return mem;
}

void TKVRGuestMemory::Commit(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm) {
  const uint32_t first = AAddress >> PageShift;
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  if (uint64_t(first) + count > PageCount) throw EKVRGuestFault("Commit beyond the guest space", AAddress);
  if (mprotect(FBase + uint64_t(first) * PageSize, uint64_t(count) * PageSize, PROT_READ | PROT_WRITE) != 0)
    throw EKVRGuestFault("Cannot commit guest memory at " + Hex(AAddress), AAddress);
  for (uint32_t i = 0; i < count; ++i)
    FPerm[first + i].store(uint8_t(GuestPermCommitted | AGuestPerm), std::memory_order_release);
}

void TKVRGuestMemory::Decommit(TGuestAddr AAddress, uint32_t ASize) {
  const uint32_t first = AAddress >> PageShift;
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  for (uint32_t i = 0; i < count; ++i) FPerm[first + i].store(0, std::memory_order_release);
  mmap(FBase + uint64_t(first) * PageSize, uint64_t(count) * PageSize, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void TKVRGuestMemory::SetGuestPerm(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm) {
  const uint32_t first = AAddress >> PageShift;
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t old = FPerm[first + i].load();
    if (old & GuestPermCommitted) FPerm[first + i].store(uint8_t(GuestPermCommitted | AGuestPerm));
  }
}

bool TKVRGuestMemory::IsCommitted(TGuestAddr AAddress, uint32_t ASize) const {
  if (ASize == 0) return true;
  const uint64_t last = uint64_t(AAddress) + ASize - 1;
  if (last >= SpaceSize) return false;
  for (uint64_t page = AAddress >> PageShift; page <= (last >> PageShift); ++page)
    if (!(FPerm[page].load(std::memory_order_relaxed) & GuestPermCommitted)) return false;
  return true;
}

uint8_t* TKVRGuestMemory::HostPtr(TGuestAddr AAddress, uint32_t ASize) const {
  if (!IsCommitted(AAddress, ASize)) throw EKVRGuestFault("Access violation at address " + Hex(AAddress), AAddress);
  return FBase + AAddress;
}

uint8_t* TKVRGuestMemory::CheckedGuestPtr(TGuestAddr AAddress, uint32_t ASize, uint8_t ANeed) const {
  uint8_t* p = ASize ? GuestPtr(AAddress, ASize, ANeed) : FBase + AAddress;
  if (!p) throw EKVRGuestFault("Access violation at address " + Hex(AAddress), AAddress);
  return p;
}

void TKVRGuestMemory::ReadBytes(TGuestAddr AAddress, void* ADest, uint32_t ASize) const {
  if (ASize) std::memcpy(ADest, HostPtr(AAddress, ASize), ASize);
}

void TKVRGuestMemory::WriteBytes(TGuestAddr AAddress, const void* ASource, uint32_t ASize) {
  if (ASize) std::memcpy(HostPtr(AAddress, ASize), ASource, ASize);
}

void TKVRGuestMemory::Fill(TGuestAddr AAddress, uint8_t AValue, uint32_t ASize) {
  if (ASize) std::memset(HostPtr(AAddress, ASize), AValue, ASize);
}

std::string TKVRGuestMemory::ReadText(TGuestAddr AAddress, uint32_t AMax) const {
  std::string s;
  for (uint32_t i = 0; i < AMax; ++i) {
    const char c = char(*HostPtr(AAddress + i, 1));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Heap
// ---------------------------------------------------------------------------------------------

TGuestAddr TKVRGuestMemory::HeapPages(uint32_t APages) {
  const uint64_t bytes = uint64_t(APages) * PageSize;
  if (FHeapTop + bytes > HeapEnd) throw EKVRGuestFault("Guest heap exhausted", FHeapTop);
  const TGuestAddr at = FHeapTop;
  Commit(at, uint32_t(bytes), GuestPermRead | GuestPermWrite);
  FHeapTop += uint32_t(bytes);
  return at;
}

TGuestAddr TKVRGuestMemory::Alloc(uint32_t ASize) {
  const uint64_t need = uint64_t(ASize) + HeaderSize;
  TGuestAddr chunk = 0;
  uint32_t chunkBytes = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    int cls = -1;
    for (int i = 0; i < SmallClasses; ++i)
      if (need <= SmallChunk[i]) {
        cls = i;
        break;
      }
    if (cls >= 0) {
      chunkBytes = SmallChunk[cls];
      if (!FFreeSmall[cls]) {
        const TGuestAddr run = HeapPages(CarveBytes / PageSize);
        for (uint32_t off = CarveBytes; off >= chunkBytes; off -= chunkBytes) {
          const TGuestAddr c = run + off - chunkBytes;
          std::memcpy(FBase + c + HeaderSize, &FFreeSmall[cls], 4);
          std::memcpy(FBase + c + 4, &FreeMagic, 4);
          FFreeSmall[cls] = c;
        }
      }
      chunk = FFreeSmall[cls];
      std::memcpy(&FFreeSmall[cls], FBase + chunk + HeaderSize, 4);
    } else {
      if (need > HeapEnd - HeapBase) throw EKVRGuestFault("Guest heap exhausted", 0);
      const uint32_t pages = PagesFor(need);
      auto it = FFreeLarge.lower_bound(pages);
      if (it != FFreeLarge.end()) {
        chunk = it->second;
        const uint32_t have = it->first;
        FFreeLarge.erase(it);
        if (have > pages) FFreeLarge.emplace(have - pages, chunk + pages * PageSize);
      } else {
        chunk = HeapPages(pages);
      }
      chunkBytes = pages * PageSize;
    }
  }
  std::memcpy(FBase + chunk, &chunkBytes, 4);
  std::memcpy(FBase + chunk + 4, &LiveMagic, 4);
  std::memset(FBase + chunk + HeaderSize, 0, chunkBytes - HeaderSize);
  FHeapInUse += chunkBytes;
  return chunk + HeaderSize;
}

uint32_t TKVRGuestMemory::BlockSize(TGuestAddr AAddress) const {
  if (AAddress < HeapBase + HeaderSize || AAddress >= FHeapTop || (AAddress & 7))
    throw EKVRGuestFault("Invalid heap block " + Hex(AAddress), AAddress);
  const uint32_t magic = Read<uint32_t>(AAddress - 4);
  if (magic != LiveMagic) throw EKVRGuestFault("Invalid heap block " + Hex(AAddress), AAddress);
  return Read<uint32_t>(AAddress - HeaderSize) - HeaderSize;
}

void TKVRGuestMemory::Free(TGuestAddr AAddress) {
  if (AAddress == 0) return;
  const uint32_t usable = BlockSize(AAddress);
  const uint32_t chunkBytes = usable + HeaderSize;
  const TGuestAddr chunk = AAddress - HeaderSize;
  std::memcpy(FBase + chunk + 4, &FreeMagic, 4);
  FHeapInUse -= chunkBytes;
  std::lock_guard<std::mutex> g(FLock);
  for (int i = 0; i < SmallClasses; ++i)
    if (chunkBytes == SmallChunk[i] && chunkBytes < PageSize) {
      std::memcpy(FBase + chunk + HeaderSize, &FFreeSmall[i], 4);
      FFreeSmall[i] = chunk;
      return;
    }
  // A 4096-byte chunk may be small or large: large chunks are page aligned, small ones are carved
  // from 64 KiB runs and are page aligned too, so both go back to the small class of their size.
  if (chunkBytes == PageSize) {
    std::memcpy(FBase + chunk + HeaderSize, &FFreeSmall[SmallClasses - 1], 4);
    FFreeSmall[SmallClasses - 1] = chunk;
    return;
  }
  FFreeLarge.emplace(chunkBytes / PageSize, chunk);
}

TGuestAddr TKVRGuestMemory::Realloc(TGuestAddr AAddress, uint32_t ANewSize) {
  if (AAddress == 0) return Alloc(ANewSize);
  const uint32_t old = BlockSize(AAddress);
  if (ANewSize <= old) return AAddress;
  const TGuestAddr fresh = Alloc(ANewSize);
  std::memcpy(FBase + fresh, FBase + AAddress, old);
  Free(AAddress);
  return fresh;
}

// ---------------------------------------------------------------------------------------------
// Stacks and code ranges
// ---------------------------------------------------------------------------------------------

TKVRGuestStack TKVRGuestMemory::AllocStack(uint32_t ASize) {
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  std::lock_guard<std::mutex> g(FLock);
  TGuestAddr low = 0;
  auto it = FFreeStacks.find(bytes);
  if (it != FFreeStacks.end()) {
    low = it->second;
    FFreeStacks.erase(it);
  } else {
    if (uint64_t(FStackTop) + StackGap + bytes > StackEnd) throw EKVRGuestFault("No room for another stack", FStackTop);
    low = FStackTop + StackGap;
    FStackTop = low + bytes;
  }
  Commit(low, bytes, GuestPermRead | GuestPermWrite);
  return TKVRGuestStack{low, low + bytes};
}

void TKVRGuestMemory::FreeStack(const TKVRGuestStack& AStack) {
  if (!AStack.Low) return;
  Decommit(AStack.Low, AStack.Top - AStack.Low);
  std::lock_guard<std::mutex> g(FLock);
  FFreeStacks.emplace(AStack.Top - AStack.Low, AStack.Low);
}

TGuestAddr TKVRGuestMemory::AllocCodeRange(uint32_t ASize) {
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  std::lock_guard<std::mutex> g(FLock);
  TGuestAddr at = 0;
  if (uint64_t(FCodeTop) + bytes <= CodeEnd) {
    at = FCodeTop;
    FCodeTop += bytes;
  } else {
    // The region is used up: only now are freed ranges handed out again, oldest first.
    for (size_t i = 0; i < FCodeQuarantine.size(); ++i)
      if (FCodeQuarantine[i].second >= bytes) {
        at = FCodeQuarantine[i].first;
        if (FCodeQuarantine[i].second > bytes)
          FCodeQuarantine[i] = {at + bytes, FCodeQuarantine[i].second - bytes};
        else
          FCodeQuarantine.erase(FCodeQuarantine.begin() + long(i));
        break;
      }
    if (!at) throw EKVRGuestFault("Code region exhausted", FCodeTop);
  }
  Commit(at, bytes, GuestPermRead);
  return at;
}

void TKVRGuestMemory::FreeCodeRange(TGuestAddr AAddress, uint32_t ASize) {
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  Decommit(AAddress, bytes);
  std::lock_guard<std::mutex> g(FLock);
  FCodeQuarantine.emplace_back(AAddress, bytes);
}

}  // namespace kvr
