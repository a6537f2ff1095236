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
class TFreedBlocks {
public:
  static constexpr size_t cKinds = 16;
  static constexpr size_t cMaxBlocksPerKind = 1 << 15;
  static constexpr std::uint64_t cMaxBytes = std::uint64_t(64) << 20;

  ~TFreedBlocks() {
    Gone = true;
    for (TList& list : FLists) Release(list);
  }
  void* Take(std::uint64_t AKind, std::size_t ASize) {
    for (TList& list : FLists)
      if (list.Kind == AKind && !list.Blocks.empty()) {
        void* p = list.Blocks.back();
        list.Blocks.pop_back();
        FBytes -= ASize;
        return p;
      }
    return nullptr;
  }
  bool Keep(void* APointer, std::uint64_t AKind, std::size_t ASize) {
    if (ASize > cMaxBytes) return false;
    // The list of the kind, else an empty one, else the last one, whose blocks go back.
    TList* list = nullptr;
    TList* empty = nullptr;
    for (TList& l : FLists) {
      if (l.Kind == AKind) {
        list = &l;
        break;
      }
      if (!empty && l.Blocks.empty()) empty = &l;
    }
    if (!list) list = empty;
    if (!list) {
      list = &FLists[cKinds - 1];
      Release(*list);
    }
    if (list->Blocks.size() >= cMaxBlocksPerKind || FBytes + ASize > cMaxBytes) return false;
    list->Kind = AKind;
    list->Blocks.push_back(APointer);
    FBytes += ASize;
    return true;
  }
  // Set when the thread's list is gone (blocks freed at the thread's or the process's end).
  static thread_local bool Gone;

private:
  struct TList {
    std::uint64_t Kind = 0;
    std::vector<void*> Blocks;
  };
  void Release(TList& AList) {
    for (void* p : AList.Blocks) std::free(HeaderOf(p).Block);
    FBytes -= std::uint64_t(AList.Kind >> 8) * AList.Blocks.size();
    AList.Blocks.clear();
  }
  TList FLists[cKinds];
  std::uint64_t FBytes = 0;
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
