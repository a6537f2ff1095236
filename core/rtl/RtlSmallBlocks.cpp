/*
 * Recycles small blocks through free lists kept per thread, which need no lock. AllocateSmall
 * rounds a request up to its size class and takes a kept block of that class before turning to
 * operator new; FreeSmall works out the class again from the size it is given and keeps the block
 * or releases it. Both must therefore see the same size for a block.
 */
#include "core/rtl/RtlSmallBlocks.h"

#include <algorithm>
#include <bit>

namespace kvr {

namespace {

// The freed small blocks of the thread, one list per size class (16, 32, .. cSmallBlockBytes
// bytes), each threaded through the blocks' first word.
class TFreedSmallBlocks {
public:
  // For 256 bytes this is 8 - 3 = 5 classes: 16, 32, 64, 128 and 256.
  static constexpr size_t cClasses = size_t(std::countr_zero(cSmallBlockBytes)) - 3;
  // Bounds what a thread can hold: 65536 blocks in each of the five classes come to 31 MiB.
  static constexpr size_t cMaxBlocksPerClass = 1 << 16;

  // Sizes up to 16, zero included, give class 0. For 100 bytes, 99 >> 4 is 6, whose bit width 3
  // means 128-byte blocks; 128 itself also gives 3, and 129 gives 4.
  static size_t ClassOf(size_t ABytes) { return size_t(std::bit_width((std::max<size_t>(ABytes, 16) - 1) >> 4)); }
  static size_t BytesOf(size_t AClass) { return size_t(16) << AClass; }

  ~TFreedSmallBlocks() {
    // Set before the lists are emptied, so that later frees on this thread bypass them.
    Gone = true;
    for (TList& list : FLists)
      while (list.Head) {
        // The link lies inside the block, so it must be read before the block is deleted.
        TBlock* next = list.Head->Next;
        ::operator delete(list.Head);
        list.Head = next;
      }
  }
  void* Take(size_t AClass) {
    TList& list = FLists[AClass];
    TBlock* block = list.Head;
    if (!block) return nullptr;
    list.Head = block->Next;
    --list.Count;
    return block;
  }
  bool Keep(void* APointer, size_t AClass) {
    TList& list = FLists[AClass];
    if (list.Count >= cMaxBlocksPerClass) return false;
    // The link overwrites the start of the freed block; the smallest class of 16 bytes has room
    // for it.
    list.Head = ::new (APointer) TBlock{list.Head};
    ++list.Count;
    return true;
  }
  // Set when the thread's lists are gone (blocks freed at the thread's or the process's end).
  static thread_local bool Gone;

private:
  struct TBlock {
    TBlock* Next;
  };
  struct TList {
    TBlock* Head = nullptr;
    size_t Count = 0;
  };
  TList FLists[cClasses];
};

thread_local bool TFreedSmallBlocks::Gone = false;

TFreedSmallBlocks& ThreadFreedSmallBlocks() {
  thread_local TFreedSmallBlocks blocks;
  return blocks;
}

}  // namespace

void* AllocateSmall(std::size_t ABytes) {
  if (!cRecycleFreedBlocks || ABytes > cSmallBlockBytes) return ::operator new(ABytes);
  const size_t sizeClass = TFreedSmallBlocks::ClassOf(ABytes);
  // Gone is tested first because the lists must not be touched once their destructor has run.
  if (!TFreedSmallBlocks::Gone)
    if (void* p = ThreadFreedSmallBlocks().Take(sizeClass)) return p;
  // Allocates the full class size, not ABytes, because the block may later serve a larger request
  // of the same class.
  return ::operator new(TFreedSmallBlocks::BytesOf(sizeClass));
}

void FreeSmall(void* APointer, std::size_t ABytes) noexcept {
  if (!APointer) return;
  if (!cRecycleFreedBlocks || ABytes > cSmallBlockBytes) return ::operator delete(APointer);
  const size_t sizeClass = TFreedSmallBlocks::ClassOf(ABytes);
  if (!TFreedSmallBlocks::Gone && ThreadFreedSmallBlocks().Keep(APointer, sizeClass)) return;
  ::operator delete(APointer);
}

}  // namespace kvr
