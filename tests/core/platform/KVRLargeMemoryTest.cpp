// Room for large arrays: a vector that must grow is emptied rather than copied, one that has the
// room keeps its elements; large-page advice leaves the memory's contents alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/platform/KVRLargeMemory.h"

namespace kvr {
namespace {

TEST(LargeMemory, ReserveFreshDropsTheElementsOnlyWhenItMustGrow) {
  struct TCase {
    size_t Size, Count;
    bool Kept;
  };
  const TCase cases[] = {{10, 5, true}, {10, 10, true}, {10, 11, false}, {0, 3u << 20, false}};
  for (const TCase& c : cases) {
    std::vector<int32_t> v(c.Size);
    std::iota(v.begin(), v.end(), 1);
    const int32_t* before = v.data();
    ReserveFresh(v, c.Count);
    EXPECT_GE(v.capacity(), c.Count) << c.Size << " " << c.Count;
    EXPECT_EQ(v.size(), c.Kept ? c.Size : 0) << c.Size << " " << c.Count;
    if (c.Kept) {
      EXPECT_EQ(v.data(), before);
      EXPECT_EQ(v.back(), int32_t(c.Size));
    }
  }
}

TEST(LargeMemory, AdvisedMemoryKeepsItsContents) {
  std::vector<uint8_t> bytes(5u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  AdviseLargePages(bytes.data(), bytes.size());
  AdviseLargePages(bytes.data() + 1, 100);  // smaller than a large page: nothing to advise
  AdviseLargePages(nullptr, 1u << 22);
  for (size_t i = 0; i < bytes.size(); i += 4093) ASSERT_EQ(bytes[i], uint8_t(i * 7)) << i;
}

}  // namespace
}  // namespace kvr
