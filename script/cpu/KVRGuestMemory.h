// Guest address space of the script execution layer: one 4 GiB host reservation in which guest
// address g is host address base + g. Regions are laid out so that a zero static link, negative
// frame offsets and reads below the stack pointer all land in memory that is never mapped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvr {

using TGuestAddr = uint32_t;

// Fixed layout of the guest space.
namespace GuestLayout {
constexpr uint32_t PageSize = 4096;
constexpr uint32_t PageShift = 12;
constexpr uint64_t SpaceSize = 0x100000000ull;
// [0, LowGuardEnd): never mapped (nil pointers, [0 + offset] through a zero static link).
constexpr uint32_t LowGuardEnd = 0x04000000;
// Handles live here; nothing is ever mapped, so a handle used as a pointer faults.
constexpr uint32_t HandleBase = 0x04000000;
constexpr uint32_t HandleEnd = 0x10000000;
// Native gates: addresses only, no memory. Gate 0 is the return sentinel of host calls.
constexpr uint32_t GateBase = 0x10000000;
constexpr uint32_t GateStride = 8;
constexpr uint32_t GateEnd = 0x11000000;
constexpr uint32_t ReturnSentinel = GateBase;
// Code blocks (guest-readable, never guest-writable).
constexpr uint32_t CodeBase = 0x20000000;
constexpr uint32_t CodeEnd = 0x40000000;
// Guest heap: globals, constants, strings, records, buffers.
constexpr uint32_t HeapBase = 0x40000000;
constexpr uint32_t HeapEnd = 0xC0000000;
// Script thread stacks, each below an unmapped gap.
constexpr uint32_t StackBase = 0xC0000000;
constexpr uint32_t StackEnd = 0xF0000000;
constexpr uint32_t StackGap = 0x10000;
// [HighGuardBase, 4 GiB): never mapped (negative offsets from a zero link wrap here).
constexpr uint32_t HighGuardBase = 0xF0000000;
// Host-side guard reserved beyond the 4 GiB so that a wide access at the very end stays inside
// the reservation.
constexpr uint64_t HostGuard = 0x10000;
}  // namespace GuestLayout

// A guest memory fault raised for the guest or for host code that reaches a bad guest address.
class EKVRGuestFault : public std::runtime_error {
public:
  EKVRGuestFault(const std::string& AMessage, TGuestAddr AAddress)
      : std::runtime_error(AMessage), FAddress(AAddress) {}
  TGuestAddr Address() const { return FAddress; }

private:
  TGuestAddr FAddress;
};

// Page permission bits kept per guest page.
enum : uint8_t {
  GuestPermRead = 1,       // the guest may read
  GuestPermWrite = 2,      // the guest may write
  GuestPermCommitted = 4,  // host memory exists (host views may read and write)
  // Kept by the memory itself: the guest may write and the page lies outside the stack region,
  // so a store there needs no test against a CPU's stack (translated code tests this bit alone).
  GuestPermWriteOffStack = 8,
};

struct TKVRGuestStack {
  TGuestAddr Low = 0;   // lowest usable address: ESP may not go below it
  TGuestAddr Top = 0;   // initial ESP (one past the highest usable byte)
};

class TKVRGuestMemory {
public:
  TKVRGuestMemory();
  ~TKVRGuestMemory();
  TKVRGuestMemory(const TKVRGuestMemory&) = delete;
  TKVRGuestMemory& operator=(const TKVRGuestMemory&) = delete;

  // The process-wide guest space, created on first use.
  static TKVRGuestMemory& Instance();

  uint8_t* Base() const { return FBase; }
  const std::atomic<uint8_t>* PermTable() const { return FPerm; }

  // Page permissions. Commit maps host memory for [AAddress, AAddress + ASize) with the given
  // guest permission; Decommit releases it and makes the range fault again.
  void Commit(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm);
  void Decommit(TGuestAddr AAddress, uint32_t ASize);
  void SetGuestPerm(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm);
  uint8_t Perm(TGuestAddr AAddress) const {
    return FPerm[AAddress >> GuestLayout::PageShift].load(std::memory_order_relaxed);
  }

  // Guest accesses: the host pointer for ASize bytes at AAddress when every touched page has the
  // permission, else nullptr.
  uint8_t* GuestPtr(TGuestAddr AAddress, uint32_t ASize, uint8_t ANeed) const {
    const TGuestAddr last = AAddress + ASize - 1;
    if (last < AAddress) return nullptr;
    if ((Perm(AAddress) & ANeed) != ANeed || (Perm(last) & ANeed) != ANeed) return nullptr;
    return FBase + AAddress;
  }
  // Host accesses: committed memory regardless of the guest's write permission; raises
  // EKVRGuestFault for anything else.
  uint8_t* HostPtr(TGuestAddr AAddress, uint32_t ASize) const {
    if (!IsCommitted(AAddress, ASize)) RaiseAccess(AAddress);
    return FBase + AAddress;
  }
  // Accesses within one page, the common case, test that page alone.
  bool IsCommitted(TGuestAddr AAddress, uint32_t ASize) const {
    if (ASize == 0) return true;
    const uint64_t last = uint64_t(AAddress) + ASize - 1;
    if ((last >> GuestLayout::PageShift) == (AAddress >> GuestLayout::PageShift))
      return (Perm(AAddress) & GuestPermCommitted) != 0;
    return IsCommittedRange(AAddress, last);
  }

  template <class T> T Read(TGuestAddr AAddress) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, HostPtr(AAddress, sizeof(T)), sizeof(T));
    return v;
  }
  template <class T> void Write(TGuestAddr AAddress, const T& AValue) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(HostPtr(AAddress, sizeof(T)), &AValue, sizeof(T));
  }
  // Accesses made on behalf of the guest (natives writing through script pointers): checked
  // against the guest's page permissions, so a script cannot reach code pages through a native.
  template <class T> T GuestRead(TGuestAddr AAddress) const {
    T v;
    std::memcpy(&v, CheckedGuestPtr(AAddress, sizeof(T), GuestPermRead), sizeof(T));
    return v;
  }
  template <class T> void GuestWrite(TGuestAddr AAddress, const T& AValue) {
    std::memcpy(CheckedGuestPtr(AAddress, sizeof(T), GuestPermWrite), &AValue, sizeof(T));
  }
  uint8_t* CheckedGuestPtr(TGuestAddr AAddress, uint32_t ASize, uint8_t ANeed) const {
    uint8_t* p = ASize ? GuestPtr(AAddress, ASize, ANeed) : FBase + AAddress;
    if (!p) RaiseAccess(AAddress);
    return p;
  }
  void ReadBytes(TGuestAddr AAddress, void* ADest, uint32_t ASize) const;
  void WriteBytes(TGuestAddr AAddress, const void* ASource, uint32_t ASize);
  void Fill(TGuestAddr AAddress, uint8_t AValue, uint32_t ASize);
  // A zero-terminated byte text at AAddress, at most AMax bytes.
  std::string ReadText(TGuestAddr AAddress, uint32_t AMax = 0x100000) const;

  // Thread-safe guest heap. Alloc returns 8-aligned guest memory (zeroed), 0 never; raises
  // EKVRGuestFault when the heap is exhausted or the blocks alive would exceed the heap limit (a
  // native that allocates then ends the script with a fault). Free of an address that is not a
  // live block raises.
  //
  // Blocks up to 4 KiB come from 64 KiB runs of one size class; larger blocks take whole pages.
  // Freed pages merge with free neighbours, and pages that hold no live block go back to the host.
  // A run whose last block is freed stays committed for reuse while the empty runs of all classes
  // together stay within the kept bound (each class keeps one empty run regardless); past the
  // bound it is released. Dropping and refilling many strings then costs no page commits.
  TGuestAddr Alloc(uint32_t ASize);
  void Free(TGuestAddr AAddress);
  TGuestAddr Realloc(TGuestAddr AAddress, uint32_t ANewSize);
  uint32_t BlockSize(TGuestAddr AAddress) const;
  // Every heap block follows an 8-byte header: its chunk's size in bytes, then the live mark.
  static constexpr uint32_t BlockHeaderSize = 8;
  static constexpr uint32_t LiveBlockMark = 0x4B565241;
  // BlockSize's quick form for a caller that goes on to read and write the block's first 8 bytes:
  // the host pointer of the block, its size in ASize, when the block is live and its header and
  // those 8 bytes lie in one page the guest may read and write. nullptr when any of that does not
  // hold (BlockSize then tells a damaged or foreign block from one in another page). One page
  // lookup and one 16-byte read instead of three lookups.
  uint8_t* WritableBlock(TGuestAddr AAddress, uint32_t& ASize) const {
    // A header at AAddress - 8 with AAddress % 16 == 8 keeps the 16 bytes within one page.
    if (AAddress < GuestLayout::HeapBase + BlockHeaderSize || AAddress >= FHeapTop || (AAddress & 15) != 8)
      return nullptr;
    constexpr uint8_t need = GuestPermRead | GuestPermWrite | GuestPermCommitted;
    if ((Perm(AAddress) & need) != need) return nullptr;
    uint32_t header[2];
    std::memcpy(header, FBase + AAddress - BlockHeaderSize, 8);
    if (header[1] != LiveBlockMark) return nullptr;
    ASize = header[0] - BlockHeaderSize;
    return FBase + AAddress;
  }
  uint64_t HeapBytesInUse() const { return FHeapInUse.load(); }
  // Host memory the heap holds: the pages of live runs and large blocks.
  uint64_t HeapBytesCommitted() const;
  // The most the live blocks may take together, scripts' strings, records and buffers alike.
  static constexpr uint64_t DefaultHeapLimit = uint64_t(512) << 20;
  void SetHeapLimit(uint64_t ABytes) { FHeapLimit.store(ABytes); }
  uint64_t HeapLimit() const { return FHeapLimit.load(); }
  // The most host memory that empty runs may hold for reuse (0: one per class only).
  static constexpr uint64_t DefaultKeptEmptyBytes = uint64_t(16) << 20;
  void SetKeptEmptyBytes(uint64_t ABytes);
  uint64_t KeptEmptyBytes() const { return FKeptEmptyBytes.load(); }

  // Stacks: committed, with an unmapped gap below each.
  TKVRGuestStack AllocStack(uint32_t ASize = 0x100000);
  void FreeStack(const TKVRGuestStack& AStack);

  // Code region: page-granular ranges that are not handed out again soon after they are freed.
  TGuestAddr AllocCodeRange(uint32_t ASize);
  void FreeCodeRange(TGuestAddr AAddress, uint32_t ASize);

private:
  bool IsCommittedRange(TGuestAddr AAddress, uint64_t ALast) const;
  // The permission byte of page APage given the guest permission AGuestPerm.
  static uint8_t PagePerm(uint32_t APage, uint8_t AGuestPerm);
  [[noreturn]] static void RaiseAccess(TGuestAddr AAddress);
  static constexpr uint32_t PageCount = uint32_t(GuestLayout::SpaceSize >> GuestLayout::PageShift);
  static constexpr int SmallClasses = 9;  // 16 .. 4096 bytes

  // Heap pages by index from HeapBase: the page of a run of small chunks of one class names the
  // run's first page (index + 1; 0 for a page outside runs), whose slot holds the run's class and
  // live chunk count.
  struct TRunSlot {
    uint32_t First = 0;
    int Class = 0;
    uint32_t Live = 0;
  };
  TRunSlot* RunOf(TGuestAddr AChunk);
  // Heap pages, under FLock: committed on the way out, decommitted and merged on the way back.
  TGuestAddr AllocPages(uint32_t APages);
  void FreePages(TGuestAddr AAddress, uint32_t APages);
  void AddFreeRange(TGuestAddr AAddress, uint32_t APages);
  void RemoveFreeRange(TGuestAddr AAddress, uint32_t APages);
  // The small free lists, doubly linked through the chunks (next, then previous, after the header).
  void PushFreeChunk(int AClass, TGuestAddr AChunk);
  void UnlinkFreeChunk(int AClass, TGuestAddr AChunk);
  void CarveRun(int AClass);
  void ReleaseRun(TRunSlot& ARun);
  void ReleaseEmptyRunsPastTheBound();
  bool EmptyRunsPastTheBound(int AClass) const;

  uint8_t* FBase = nullptr;
  std::atomic<uint8_t>* FPerm = nullptr;
  mutable std::mutex FLock;
  // heap
  TGuestAddr FHeapTop = GuestLayout::HeapBase;
  TGuestAddr FFreeSmall[SmallClasses] = {};
  int FEmptyRuns[SmallClasses] = {};
  uint32_t FEmptyRunsTotal = 0;  // of all classes
  std::vector<TRunSlot> FRunSlots;
  std::map<TGuestAddr, uint32_t> FFreeByAddress;          // free page ranges: address -> pages
  std::set<std::pair<uint32_t, TGuestAddr>> FFreeBySize;  // the same, by pages then address
  uint64_t FFreeHeapPages = 0;                            // pages in the free ranges
  std::atomic<uint64_t> FHeapInUse{0};
  std::atomic<uint64_t> FHeapLimit{DefaultHeapLimit};
  std::atomic<uint64_t> FKeptEmptyBytes{DefaultKeptEmptyBytes};
  // stacks
  TGuestAddr FStackTop = GuestLayout::StackBase;
  std::multimap<uint32_t, TGuestAddr> FFreeStacks;  // size -> low address
  // code
  TGuestAddr FCodeTop = GuestLayout::CodeBase;
  std::vector<std::pair<TGuestAddr, uint32_t>> FCodeQuarantine;
};

// A typed, bounds-checked window on guest memory: ACount elements of T from AAddress. Every
// element access is checked against the count and against committed memory.
template <class T> class TKVRGuestView {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  TKVRGuestView(TKVRGuestMemory& AMemory, TGuestAddr AAddress, uint32_t ACount)
      : FMemory(&AMemory), FAddress(AAddress), FCount(ACount) {
    if (ACount > 0 && uint64_t(ACount) * sizeof(T) > 0xFFFFFFFFull)
      throw EKVRGuestFault("Guest view too large", AAddress);
    if (ACount > 0) FMemory->HostPtr(AAddress, uint32_t(ACount * sizeof(T)));
  }
  uint32_t Count() const { return FCount; }
  TGuestAddr Address() const { return FAddress; }
  TGuestAddr AddressOf(uint32_t AIndex) const { return FAddress + Check(AIndex) * uint32_t(sizeof(T)); }
  T Get(uint32_t AIndex) const { return FMemory->Read<T>(AddressOf(AIndex)); }
  void Set(uint32_t AIndex, const T& AValue) { FMemory->Write<T>(AddressOf(AIndex), AValue); }

private:
  uint32_t Check(uint32_t AIndex) const {
    if (AIndex >= FCount) throw EKVRGuestFault("Guest view index out of range", FAddress);
    return AIndex;
  }
  TKVRGuestMemory* FMemory;
  TGuestAddr FAddress;
  uint32_t FCount;
};

}  // namespace kvr
