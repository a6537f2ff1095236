#pragma once
// Starting the loads of a block's cache lines ahead of the code that reads them: loops over many
// scattered objects fetch the next objects' blocks while they work on the current one.
#include <cstddef>

namespace kvr {

constexpr size_t cCacheLineBytes = 64;

// Starts the loads of every cache line of the ABytes from AAt. Changes nothing but the caches: the
// address is never read, so a nil or stale one is harmless.
inline void PrefetchBytes(const void* AAt, size_t ABytes) {
  const char* at = static_cast<const char*>(AAt);
  if (!at || ABytes == 0) return;
  const char* const last = at + (ABytes - 1);
  for (; at <= last; at += cCacheLineBytes) {
    __builtin_prefetch(at);
    // Prefetches count as no effect, and a loop of nothing else may be dropped whole: the empty
    // statement that takes the address keeps the loop.
    asm volatile("" : : "r"(at));
  }
  __builtin_prefetch(last);
}

}  // namespace kvr
