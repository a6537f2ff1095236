#pragma once
// Large arrays made afresh: a world grid of 2048 x 2048 cells is a few hundred megabytes that a map
// load touches for the first time, and a fault for every 4 KiB page of it costs more than filling
// it. Memory advised here is backed by 2 MiB pages where the system allows it.
#include <cstddef>
#include <vector>

namespace kvr {

// Asks the system to back the whole 2 MiB pages inside the range with large pages. A hint only:
// the contents and the range's validity do not change, and small ranges are left alone.
void AdviseLargePages(void* Data, size_t Bytes);

// Room for Count elements in a vector that is about to be filled: when it must grow, its elements
// are dropped first (nothing is copied) and the new block is advised for large pages.
template <class T, class A>
void ReserveFresh(std::vector<T, A>& Vector, size_t Count) {
  if (Count <= Vector.capacity()) return;
  std::vector<T, A>().swap(Vector);
  Vector.reserve(Count);
  AdviseLargePages(Vector.data(), Count * sizeof(T));
}

}  // namespace kvr
