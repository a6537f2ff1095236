#pragma once
// Searches over plain vectors.
#include <cstddef>
#include <vector>

namespace kvr {

// The index of the value in a list that holds it at most once, or -1. The search runs from both
// ends at once: lists of children and owned components are mostly searched for an item near one
// end (the newest while things are made, the last or the first while they are freed), which this
// finds in a few steps whichever end it is.
template <typename T, typename A, typename V>
ptrdiff_t IndexFromEnds(const std::vector<T, A>& list, const V& value) {
  for (ptrdiff_t front = 0, back = ptrdiff_t(list.size()) - 1; front <= back; ++front, --back) {
    if (list[size_t(front)] == value) return front;
    if (list[size_t(back)] == value) return back;
  }
  return -1;
}

}  // namespace kvr
