// Room for large arrays: a vector that must grow is emptied rather than copied, one that has the
// room keeps its elements; large-page advice leaves the memory's contents alone, is refused for a
// range that holds no memory, and marks the memory it was taken for; the heap set up for large
// pages hands out large blocks from itself, advised, and keeps them when they are freed.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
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

bool SystemHasLargePages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(in, modes) && modes.find("[never]") == std::string::npos;
}

// The flags of the mapping holding Address ("hg" marks memory advised for large pages), from
// /proc/self/smaps; empty when no mapping holds it.
std::string MappingFlags(const void* Address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(Address);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

TEST(LargeMemory, AdviceIsTakenForMappedMemoryAndRefusedForAGap) {
  constexpr size_t bytes = size_t(8) << 20;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* middle = static_cast<unsigned char*>(p) + (size_t(3) << 20);
  EXPECT_FALSE(AdviseLargePages(middle, 4096)) << "no whole large page in the range";
  if (SystemHasLargePages()) {
    EXPECT_TRUE(AdviseLargePages(p, bytes));
    EXPECT_NE(MappingFlags(middle).find(" hg "), std::string::npos) << MappingFlags(middle);
  }
  ASSERT_EQ(munmap(p, bytes), 0);
  // The same range once it holds no memory: the advice is refused and nothing is mapped by it.
  EXPECT_FALSE(AdviseLargePages(p, bytes));
  EXPECT_EQ(MappingFlags(middle), "");
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(LargeMemory, TheHeapHandsOutLargeBlocksFromItselfAdvisedAndKeepsThem) {
  AdviseHeapLargePages();
  // Below the limit, a block comes from the heap, below its end (a block of its own mapping would
  // lie far above it, with the libraries); the C library's default maps blocks from 128 KiB up.
  constexpr size_t size = cHeapBlockLimit / 4;
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, size);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  EXPECT_LT(reinterpret_cast<uintptr_t>(block) + size, end);
  EXPECT_LT(end - reinterpret_cast<uintptr_t>(block), uintptr_t(1) << 30);
  if (SystemHasLargePages()) {
    EXPECT_TRUE(AdviseHeapLargePages());
    EXPECT_NE(MappingFlags(block + size / 2).find(" hg "), std::string::npos) << MappingFlags(block + size / 2);
  }
  EXPECT_EQ(block[size - 1], 0x5a);
  // Freed, the block stays with the heap (its top is not given back below the keep limit), and
  // a block of the same size made again comes from the same memory.
  std::free(block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sbrk(0)), end);
  void* again = std::malloc(size);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sbrk(0)), end);
  std::free(again);
}
#endif

TEST(LargeMemory, AdvisedMemoryKeepsItsContents) {
  std::vector<uint8_t> bytes(5u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  AdviseLargePages(bytes.data(), bytes.size());
  EXPECT_FALSE(AdviseLargePages(bytes.data() + 1, 100));  // smaller than a large page: nothing to advise
  EXPECT_FALSE(AdviseLargePages(nullptr, 1u << 22));
  for (size_t i = 0; i < bytes.size(); i += 4093) ASSERT_EQ(bytes[i], uint8_t(i * 7)) << i;
}

}  // namespace
}  // namespace kvr
