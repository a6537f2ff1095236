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

// The allocator of an array whose elements are sized and then all written before any is read (a
// grid read from a stream): an element made without a value is default-initialised, which for a
// plain record writes nothing, so sizing the array costs no pass over its memory. Elements given a
// value (assign, push_back, a resize with a value) are made as by std::allocator.
template <class T>
struct TUnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUnfilledAllocator<U>;
  };
  TUnfilledAllocator() noexcept = default;
  template <class U>
  TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using TUnfilledVector = std::vector<T, TUnfilledAllocator<T>>;

}  // namespace kvr
