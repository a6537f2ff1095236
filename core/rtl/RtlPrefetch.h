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
  // The lines at AAt and every cCacheLineBytes after it up to the last byte, then the last byte's
  // own line. Blocks of whole objects take dozens of lines, fetched four a turn: the loop's own
  // steps would otherwise cost three times the prefetches.
  const size_t lines = size_t(last - at) / cCacheLineBytes + 1;
  const char* const turnsEnd = at + (lines & ~size_t(3)) * cCacheLineBytes;
  for (; at != turnsEnd; at += 4 * cCacheLineBytes) {
    __builtin_prefetch(at);
    __builtin_prefetch(at + cCacheLineBytes);
    __builtin_prefetch(at + 2 * cCacheLineBytes);
    __builtin_prefetch(at + 3 * cCacheLineBytes);
    // Prefetches count as no effect, and a loop of nothing else may be dropped whole: the empty
    // statement that takes the address keeps the loop.
    asm volatile("" : : "r"(at));
  }
  switch (lines & 3) {
    case 3:
      __builtin_prefetch(at + 2 * cCacheLineBytes);
      [[fallthrough]];
    case 2:
      __builtin_prefetch(at + cCacheLineBytes);
      [[fallthrough]];
    case 1:
      __builtin_prefetch(at);
      break;
    default:
      break;
  }
  __builtin_prefetch(last);
}

}  // namespace kvr
