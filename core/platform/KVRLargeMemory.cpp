#include "core/platform/KVRLargeMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace kvr {

namespace {

constexpr uintptr_t cLargePage = uintptr_t(2) << 20;

uintptr_t LargePageUp(uintptr_t Address) { return (Address + cLargePage - 1) & ~(cLargePage - 1); }
uintptr_t LargePageDown(uintptr_t Address) { return Address & ~(cLargePage - 1); }

uintptr_t HeapEnd() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

struct THeapAdvice {
  std::mutex Lock;
  bool Set = false;
  uintptr_t Start = 0;    // the heap's end when it was set up: what lies before was made already
  uintptr_t Advised = 0;  // the end of the range advised last
  bool Taken = false;
};

THeapAdvice& HeapAdvice() {
  static THeapAdvice advice;
  return advice;
}

void SetUpHeap(THeapAdvice& Advice) {
  Advice.Set = true;
  // Fixed values also end the C library's own adjustment of the mapping and trim thresholds, which
  // raises them only after a large block has been mapped, faulted and given back once.
  mallopt(M_MMAP_THRESHOLD, int(cHeapBlockLimit));
  mallopt(M_TRIM_THRESHOLD, int(cHeapKeep));
  mallopt(M_TOP_PAD, int(cHeapStep));
  Advice.Start = HeapEnd();
  // A block larger than the room left at the top grows the heap by it and one step; freed, it
  // leaves the step as room for what is made next, in memory that is advised below before it is
  // touched.
  const size_t room = mallinfo2().keepcost;
  if (room < cHeapBlockLimit / 2) std::free(std::malloc(room + 4096));
}

}  // namespace

bool AdviseLargePages(void* Data, size_t Bytes) {
  const uintptr_t begin = LargePageUp(reinterpret_cast<uintptr_t>(Data));
  const uintptr_t end = LargePageDown(reinterpret_cast<uintptr_t>(Data) + Bytes);
  if (!Data || end <= begin) return false;
  return madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE) == 0;
}

bool AdviseHeapLargePages() {
  THeapAdvice& advice = HeapAdvice();
  std::lock_guard<std::mutex> hold(advice.Lock);
  if (!advice.Set) SetUpHeap(advice);
  const uintptr_t end = HeapEnd();
  if (end != advice.Advised) {
    advice.Advised = end;
    // A refusal leaves ordinary pages: the heap works as before.
    advice.Taken = end > advice.Start &&
                   AdviseLargePages(reinterpret_cast<void*>(advice.Start), size_t(end - advice.Start));
  }
  return advice.Taken;
}

}  // namespace kvr
