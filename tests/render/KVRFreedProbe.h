#pragma once
// TProbed<T>: a T whose memory outlives its delete. The freed block is filled with a pattern (and
// poisoned under AddressSanitizer) and kept until the test looks at it, so a write to the object after
// it was freed shows as a changed pattern, and a read of it (a virtual call above all) crashes or
// reports. A handler that frees its object thus shows whether the code that called it kept off the
// object afterwards.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/rtl/RtlComponent.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KVR_PROBE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KVR_PROBE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KVR_PROBE_POISON(p, n) ((void)(p), (void)(n))
#define KVR_PROBE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kvr::test {

class TFreedBlocks {
public:
  static constexpr unsigned char Pattern = 0xA5;
  static TFreedBlocks& Instance() {
    static TFreedBlocks blocks;
    return blocks;
  }
  ~TFreedBlocks() { Check(); }

  // Every block is aligned for the most aligned object a probe holds (scene objects keep cache
  // lines of their own).
  static constexpr std::align_val_t Alignment{64};
  // Out of line, so that the compiler does not pair the allocation with the class's delete.
  [[gnu::noinline]] void* Allocate(size_t n) {
    void* p = ::operator new(n, Alignment);
    FBlocks.push_back({p, n, false});
    return p;
  }
  void Release(void* p, size_t n) {
    for (TBlock& b : FBlocks)
      if (b.P == p && !b.Freed) {
        std::memset(p, Pattern, n);
        KVR_PROBE_POISON(p, n);
        b.Freed = true;
        ++FFreedCount;
        return;
      }
    std::abort();  // not one of ours, or freed twice
  }
  struct TResult {
    int Freed;    // blocks freed since the last check
    int Touched;  // of those, blocks written after they were freed
  };
  // Looks at the blocks freed since the last check and gives them back to the system.
  TResult Check() {
    TResult r{FFreedCount, 0};
    std::vector<TBlock> live;
    for (TBlock& b : FBlocks) {
      if (!b.Freed) {
        live.push_back(b);
        continue;
      }
      KVR_PROBE_UNPOISON(b.P, b.N);
      const auto* bytes = static_cast<const unsigned char*>(b.P);
      for (size_t i = 0; i < b.N; ++i)
        if (bytes[i] != Pattern) {
          ++r.Touched;
          break;
        }
      ::operator delete(b.P, Alignment);
    }
    FBlocks = std::move(live);
    FFreedCount = 0;
    return r;
  }

private:
  struct TBlock {
    void* P;
    size_t N;
    bool Freed;
  };
  std::vector<TBlock> FBlocks;
  int FFreedCount = 0;
};

// A handler for any event whose first argument is the sender: it frees the victim (the sender when
// null), then notes it through its own capture, so that calling the held handler in place shows too.
inline auto Freeing(bool& freed, TObject* victim = nullptr) {
  return [&freed, victim](TObject* sender, auto&&...) {
    delete (victim ? victim : sender);
    freed = true;
  };
}

template <class T>
class TProbed : public T {
public:
  using T::T;
  static void* operator new(size_t n) { return TFreedBlocks::Instance().Allocate(n); }
  static void* operator new(size_t n, std::align_val_t) { return TFreedBlocks::Instance().Allocate(n); }
  static void operator delete(void* p, size_t n) { TFreedBlocks::Instance().Release(p, n); }
  static void operator delete(void* p, size_t n, std::align_val_t) { TFreedBlocks::Instance().Release(p, n); }
};

}  // namespace kvr::test
