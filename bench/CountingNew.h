#pragma once
// A replaced global allocator that counts every allocation: benchmarks that show a steady state
// allocates nothing include this header in their one source file and read gAllocations around the
// measured loop. The replacement functions must not be inline, so only one file of a program may
// include it.
#include <atomic>
#include <cstdlib>
#include <new>

namespace kvr::bench {
inline std::atomic<long> gAllocations{0};
}

void* operator new(size_t Size) {
  ++kvr::bench::gAllocations;
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }
// Scene objects, space children and sectors are over-aligned: their allocations are counted too.
void* operator new(size_t Size, std::align_val_t Align) {
  ++kvr::bench::gAllocations;
  const size_t a = static_cast<size_t>(Align);
  if (void* p = std::aligned_alloc(a, (Size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete(void* P, size_t, std::align_val_t) noexcept { std::free(P); }
