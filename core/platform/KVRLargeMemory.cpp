#include "core/platform/KVRLargeMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace kvr {

void AdviseLargePages(void* Data, size_t Bytes) {
  constexpr uintptr_t cLargePage = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(Data) + cLargePage - 1) & ~(cLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(Data) + Bytes) & ~(cLargePage - 1);
  if (!Data || end <= begin) return;
  // A refusal (no large pages on this system) leaves ordinary pages: nothing to report.
  (void)madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

}  // namespace kvr
