#include "core/rtl/RtlSmallBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvr {
namespace {

// Every block is aligned for any type, holds all its bytes and overlaps no other block alive with
// it, whether it is small (of any size up to the bound, 0 included) or larger.
TEST(SmallBlocks, BlocksAreAlignedWholeAndApart) {
  std::vector<std::pair<std::uintptr_t, std::size_t>> blocks;
  std::vector<std::pair<void*, std::size_t>> live;
  for (int round = 0; round < 3; ++round)
    for (const std::size_t size : {0u, 1u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 255u, 256u, 257u, 5000u}) {
      void* p = AllocateSmall(size);
      ASSERT_NE(p, nullptr);
      const auto at = reinterpret_cast<std::uintptr_t>(p);
      EXPECT_EQ(at % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u) << size;
      std::memset(p, 0xA5, size);
      live.push_back({p, size});
      blocks.push_back({at, std::max<std::size_t>(size, 1)});
    }
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GE(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second);
  for (const auto& [p, size] : live) FreeSmall(p, size);
  FreeSmall(nullptr, 16);
}

// A freed small block serves the next block of its size class (sizes rounded up to 16, 32, 64, ..)
// on its thread, last freed first; another class gets a block of its own, and a block above the
// bound is not kept. Blocks freed by another thread are its own and go with it.
TEST(SmallBlocks, FreedBlocksServeTheirSizeClassAgain) {
  if (!cRecycleFreedBlocks) GTEST_SKIP() << "the sanitizer build gives every block back at once";
  std::thread([] {
    void* a = AllocateSmall(24);
    void* b = AllocateSmall(32);
    void* large = AllocateSmall(cSmallBlockBytes + 1);
    FreeSmall(a, 24);
    FreeSmall(b, 32);
    FreeSmall(large, cSmallBlockBytes + 1);
    void* other = AllocateSmall(33);  // the next class up
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    void* tiny = AllocateSmall(16);  // the class below
    EXPECT_NE(tiny, a);
    EXPECT_NE(tiny, b);
    void* first = AllocateSmall(17);
    void* second = AllocateSmall(30);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    // Whole blocks of the class: a 17-byte request got a block that held 32.
    std::memset(first, 1, 32);
    std::memset(second, 2, 32);
    std::thread([&] {
      FreeSmall(first, 17);
      FreeSmall(second, 30);
    }).join();
    void* again = AllocateSmall(32);
    std::memset(again, 3, 32);
    for (auto [p, size] : {std::pair{again, 32}, {other, 33}, {tiny, 16}}) FreeSmall(p, size_t(size));
  }).join();
}

// Containers over the allocator hold what the standard ones hold, through growth past the bound,
// shrinking, copies, moves and swaps, with the blocks passing between lists of the same and of
// other sizes.
TEST(SmallBlocks, ContainersOverTheAllocatorKeepTheirItems) {
  using TList = std::vector<std::string, TSmallBlockAllocator<std::string>>;
  constexpr size_t kLists = 12;
  std::vector<TList> lists(kLists);
  std::vector<std::vector<std::string>> expected(kLists);
  auto check = [&](int round) {
    for (size_t i = 0; i < kLists; ++i) {
      ASSERT_EQ(lists[i].size(), expected[i].size()) << "round " << round << " list " << i;
      for (size_t j = 0; j < expected[i].size(); ++j) EXPECT_EQ(lists[i][j], expected[i][j]) << round << " " << i;
    }
  };
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < kLists; ++i)
      for (size_t j = 0; j < i * i / 2 + size_t(round); ++j) {
        // Strings long enough to take blocks of their own.
        const std::string item = "item " + std::to_string(round) + "/" + std::to_string(i) + "/" + std::to_string(j);
        lists[i].push_back(item);
        expected[i].push_back(item);
      }
    check(round);
    TList copy = lists[7];
    lists[2] = std::move(lists[9]);
    expected[2] = std::move(expected[9]);
    lists[9].clear();
    expected[9].clear();
    std::swap(lists[4], copy);
    expected[4] = expected[7];
    lists[11].erase(lists[11].begin(), lists[11].begin() + 10);
    expected[11].erase(expected[11].begin(), expected[11].begin() + 10);
    for (size_t i = 0; i < kLists; i += 3) {
      lists[i].resize(lists[i].size() / 2);
      lists[i].shrink_to_fit();
      expected[i].resize(expected[i].size() / 2);
    }
    check(round);
  }
}

}  // namespace
}  // namespace kvr
