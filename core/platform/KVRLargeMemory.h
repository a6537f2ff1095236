#pragma once
// Large arrays made afresh: a world grid of 2048 x 2048 cells is a few hundred megabytes that a map
// load touches for the first time, and a fault for every 4 KiB page of it costs more than filling
// it. Memory advised here is backed by 2 MiB pages where the system allows it.
//
// The heap, too: a map load makes and frees thousands of game objects, actors and property sets
// spread over tens of megabytes of the C library's heap, and walks them again and again. On 4 KiB
// pages those walks miss the address translation cache at almost every object; on 2 MiB pages the
// whole heap takes a few dozen of its entries.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvr {

// Asks the system to back the whole 2 MiB pages inside the range with large pages. A hint only:
// the contents and the range's validity do not change, and small ranges are left alone. False when
// the system refused the advice (a range holding no memory, no large pages on this system) or the
// range holds no whole large page.
bool AdviseLargePages(void* Data, size_t Bytes);

// The C library's heap for a program that loads maps, set up once by the first call:
// - blocks up to cHeapBlockLimit come from the heap (no longer from a mapping of their own whose
//   pages are made afresh for each block and given back when it is freed);
// - the heap grows in steps of cHeapStep and keeps what is freed at its top up to cHeapKeep, so
//   that the next map reuses the pages the last one left rather than faulting them in again;
// - the heap is grown by one step at once.
// Every call advises the heap's extent so far for large pages, which the pages not yet touched
// (the step just grown) then get. True when the heap holds a whole large page and the advice was
// taken. Thread-safe; cheap when the heap has not grown since the last call.
bool AdviseHeapLargePages();
constexpr size_t cHeapBlockLimit = size_t(32) << 20;
constexpr size_t cHeapStep = size_t(64) << 20;
constexpr size_t cHeapKeep = size_t(256) << 20;

// Room for Count elements in a vector that is about to be filled: when it must grow, its elements
// are dropped first (nothing is copied), the heap is advised (above) and the new block is advised
// for large pages.
template <class T, class A>
void ReserveFresh(std::vector<T, A>& Vector, size_t Count) {
  if (Count <= Vector.capacity()) return;
  std::vector<T, A>().swap(Vector);
  AdviseHeapLargePages();
  Vector.reserve(Count);
  AdviseLargePages(Vector.data(), Count * sizeof(T));
}

// The allocator of a large array of plain records that are all written right after the array is
// sized, before any is read (a grid read from a stream, search records given their rows and
// columns): a vector that grows with it (resize without a value) leaves the new elements as the
// memory holds them instead of writing each one, so the array is written once, by its filler,
// rather than twice. Construction with values (assign, push_back, resize with a value, insert) is
// as by std::allocator.
template <class T>
class TUnfilledAllocator : public std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "only records that are their bytes may be left unwritten");

public:
  template <class U>
  struct rebind {
    using other = TUnfilledAllocator<U>;
  };
  TUnfilledAllocator() noexcept = default;
  template <class U>
  TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}

  // No value: nothing is written (the record's own initialisers are skipped too). The memory came
  // from the allocator, which begins the lifetime of such records in it.
  template <class U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
  }
  template <class U, class... Args>
  void construct(U* At, Args&&... Values) {
    ::new (static_cast<void*>(At)) U(std::forward<Args>(Values)...);
  }
};
template <class T>
using TUnfilledVector = std::vector<T, TUnfilledAllocator<T>>;

}  // namespace kvr
