#include "models/XOverAlignedNew.h"

#include "core/rtl/RtlSmallBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kvr {

namespace {

// A block handed out: the two words before it hold the start of the plain block and the size and
// alignment asked for (the alignment is at least 16, and the plain block at least 16-aligned, so
// the gap before the address handed out holds them).
struct THeader {
  std::uint64_t Kind;  // size << 8 | log2 of the alignment
  void* Block;
};

static_assert(sizeof(THeader) == cOverAlignedHeadBytes);

THeader& HeaderOf(void* APointer) { return static_cast<THeader*>(APointer)[-1]; }

std::uint64_t KindOf(std::size_t ASize, std::size_t AAlignment) {
  return std::uint64_t(ASize) << 8 | std::uint64_t(__builtin_ctzll(AAlignment));
}

// Under the address sanitizer every block goes back to the system at once, as small blocks do.
constexpr bool cRecycle = cRecycleFreedBlocks;

// The freed blocks of the thread, by kind: a map load frees thousands of game objects and makes
// as many again at once. A few kinds are kept (one per class made by the thousand, and the few
// sizes of the property sets' blocks), each up to a bound, in all a bounded number of bytes.
// A kind has at most one list. The kinds stand apart from their lists, in two cache lines. A map's
// teardown and load look for a kind some ten times per object, the kinds of one object in the same
// turn each time: the list found after the last one found the time before is tried first.
class TFreedBlocks {
public:
  static constexpr size_t cKinds = 16;
  static constexpr size_t cMaxBlocksPerKind = 1 << 15;
  static constexpr std::uint64_t cMaxBytes = std::uint64_t(64) << 20;
  // The largest block whose successor in its list is fetched ahead when it is taken.
  static constexpr std::size_t cPrefetchedBytes = 4096;

  ~TFreedBlocks() {
    Gone = true;
    for (size_t i = 0; i < cKinds; ++i) Release(i);
  }
  void* Take(std::uint64_t AKind, std::size_t ASize) {
    const size_t i = Find(AKind);
    if (i == cKinds || FBlocks[i].empty()) return nullptr;
    void* p = FBlocks[i].back();
    FBlocks[i].pop_back();
    FBytes -= ASize;
    // Blocks are taken by the thousand in a row (a map load makes its objects one after another),
    // and a kept block has long left the cache: the next one of the kind starts loading now, to be
    // there when the next object is made in it.
    if (!FBlocks[i].empty() && ASize <= cPrefetchedBytes) PrefetchOverAligned(FBlocks[i].back(), ASize);
    return p;
  }
  bool Keep(void* APointer, std::uint64_t AKind, std::size_t ASize) {
    if (ASize > cMaxBytes) return false;
    // The list of the kind, else an empty one, else the last one, whose blocks go back.
    size_t i = Find(AKind);
    if (i == cKinds) {
      i = 0;
      while (i < cKinds && !FBlocks[i].empty()) ++i;
      if (i == cKinds) Release(i = cKinds - 1);
    }
    if (FBlocks[i].size() >= cMaxBlocksPerKind || FBytes + ASize > cMaxBytes) return false;
    FKinds[i] = AKind;
    FLast = i;
    FBlocks[i].push_back(APointer);
    FBytes += ASize;
    return true;
  }
  // Set when the thread's list is gone (blocks freed at the thread's or the process's end).
  static thread_local bool Gone;

private:
  // The list of the kind (cKinds for none); an unused list has kind 0, which no block has (its
  // alignment is at least 16).
  size_t Find(std::uint64_t AKind) {
    size_t i = FNext[FLast];
    if (FKinds[i] != AKind) {
      i = 0;
      while (i < cKinds && FKinds[i] != AKind) ++i;
      if (i == cKinds) return cKinds;
    }
    FNext[FLast] = std::uint8_t(i);
    FLast = i;
    return i;
  }
  void Release(size_t AList) {
    for (void* p : FBlocks[AList]) std::free(HeaderOf(p).Block);
    FBytes -= std::uint64_t(FKinds[AList] >> 8) * FBlocks[AList].size();
    FBlocks[AList].clear();
  }
  std::uint64_t FKinds[cKinds] = {};
  // The list found last, and for each list the one found after it the time before.
  size_t FLast = 0;
  std::uint8_t FNext[cKinds] = {};
  static_assert(cKinds <= 256);
  std::uint64_t FBytes = 0;
  std::vector<void*> FBlocks[cKinds];
};

thread_local bool TFreedBlocks::Gone = false;

TFreedBlocks& ThreadFreedBlocks() {
  thread_local TFreedBlocks blocks;
  return blocks;
}

}  // namespace

void* AllocateOverAligned(std::size_t ASize, std::align_val_t AAlignment) {
  const std::size_t alignment = std::max<std::size_t>(std::size_t(AAlignment), 16);
  const std::uint64_t kind = KindOf(ASize, alignment);
  if (cRecycle && !TFreedBlocks::Gone)
    if (void* p = ThreadFreedBlocks().Take(kind, ASize)) return p;
  void* block = std::malloc(ASize + alignment);
  if (!block) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  void* aligned = reinterpret_cast<void*>((start + alignment) & ~std::uintptr_t(alignment - 1));
  HeaderOf(aligned) = {kind, block};
  return aligned;
}

void FreeOverAligned(void* APointer) noexcept {
  if (!APointer) return;
  const THeader& header = HeaderOf(APointer);
  const std::size_t size = std::size_t(header.Kind >> 8);
  if (cRecycle && !TFreedBlocks::Gone) {
    try {
      if (ThreadFreedBlocks().Keep(APointer, header.Kind, size)) return;
    } catch (...) {
      // No room to keep it: it goes back to the system.
    }
  }
  std::free(header.Block);
}

}  // namespace kvr
