#include "core/rtl/RtlPrefetch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace kvr {
namespace {

// Every range of every length around the four-line turns, starting on a line, inside one and just
// before a page's end, within APages pages of APage bytes from ABase; then nil.
[[noreturn]] void FetchEveryRangeAndExit(const char* ABase, size_t APage, size_t APages) {
  const size_t starts[] = {0, 1, cCacheLineBytes - 1, cCacheLineBytes, APage - 1, APage + 17};
  const size_t lengths[] = {0,   1,   63,  64,  65,  127, 128, 129, 191, 192, 193, 255,
                            256, 257, 319, 320, 321, 511, 512, 513, 1728, 4096, 2 * 4096 + 5};
  for (const size_t start : starts)
    for (const size_t length : lengths)
      if (start + length <= APages * APage) PrefetchBytes(ABase + start, length);
  PrefetchBytes(nullptr, 4096);
  std::_Exit(0);
}

// Fetching ahead never reads: the ranges lie in pages that may not be read at all, and the child
// runs to its end (a read would fault in it).
TEST(PrefetchDeathTest, RangesOverUnreadablePagesAreFetchedWithoutAReadOfThem) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  constexpr size_t pages = 4;
  void* block = mmap(nullptr, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  EXPECT_EXIT(FetchEveryRangeAndExit(static_cast<const char*>(block), page, pages), ::testing::ExitedWithCode(0), "");
  munmap(block, pages * page);
}

}  // namespace
}  // namespace kvr
