// Guest address space: never-mapped regions, the heap, stacks, code pages and host views.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {
namespace {

using namespace GuestLayout;

TEST(GuestMemory, RegionsThatAreNeverMappedFaultForGuestAndHost) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  m.Alloc(16);  // make sure the heap has pages
  const TGuestAddr addrs[] = {0, 4, LowGuardEnd - 4, HandleBase, HandleEnd - 4, GateBase, ReturnSentinel,
                              GateEnd - 4, HighGuardBase, 0xFFFFFFF0u, 0xFFFFFFFCu};
  for (TGuestAddr a : addrs) {
    SCOPED_TRACE(a);
    EXPECT_EQ(m.GuestPtr(a, 4, GuestPermRead), nullptr);
    EXPECT_THROW(m.Read<uint32_t>(a), EKVRGuestFault);
  }
  // An access that wraps around the end of the space is refused too.
  EXPECT_EQ(m.GuestPtr(0xFFFFFFFEu, 4, GuestPermRead), nullptr);
}

TEST(GuestMemory, HeapBlocksAreAlignedZeroedReusedAndChecked) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  const TGuestAddr a = m.Alloc(20);
  ASSERT_GE(a, HeapBase);
  ASSERT_LT(a, HeapEnd);
  EXPECT_EQ(a % 8, 0u);
  EXPECT_GE(m.BlockSize(a), 20u);
  EXPECT_EQ(m.Read<uint32_t>(a + 16), 0u);
  ASSERT_NE(m.GuestPtr(a, 20, GuestPermRead | GuestPermWrite), nullptr);
  m.Write<uint32_t>(a, 0xDEADBEEF);
  m.Free(a);
  EXPECT_THROW(m.Free(a), EKVRGuestFault);  // a second free of the same block
  const TGuestAddr b = m.Alloc(20);
  EXPECT_EQ(b, a);                    // the freed block of that size comes back first...
  EXPECT_EQ(m.Read<uint32_t>(b), 0u); // ...cleared
  EXPECT_THROW(m.Free(b + 4), EKVRGuestFault);
  EXPECT_THROW(m.Free(0x1000), EKVRGuestFault);
  const TGuestAddr big = m.Alloc(100000);
  EXPECT_GE(m.BlockSize(big), 100000u);
  const TGuestAddr grown = m.Realloc(b, 5000);
  EXPECT_GE(m.BlockSize(grown), 5000u);
  m.Free(grown);
  m.Free(big);
}

// Guest code can write a block header into its own memory; freeing such a forged small block
// outside the runs of small blocks must not reach the free lists.
TEST(GuestHeap, AForgedSmallBlockOutsideTheRunsIsRefused) {
  TKVRGuestMemory m;
  const TGuestAddr small = m.Alloc(24);
  const TGuestAddr big = m.Alloc(3 * PageSize);
  const uint64_t inUse = m.HeapBytesInUse();
  const uint32_t header[2] = {32, m.Read<uint32_t>(small - 4)};  // a 32-byte chunk, the live magic
  m.WriteBytes(big + 64, header, 8);
  EXPECT_THROW(m.Free(big + 72), EKVRGuestFault);
  EXPECT_EQ(m.HeapBytesInUse(), inUse);
  // The heap goes on as before: small blocks come from the runs, none overlaps the large block.
  for (int i = 0; i < 600; ++i) {
    const TGuestAddr a = m.Alloc(24);
    ASSERT_TRUE(a + 24 <= big || a >= big + 3 * PageSize) << i;
  }
  m.Free(small);
  m.Free(big);
}

// BlockSize raises for anything but a live block's header; its quick form for writers answers only
// where the header and the block's first 8 bytes lie in one page the guest may write, and then
// with the same size.
TEST(GuestHeap, BlockSizeAndItsQuickFormAgreeOnEveryHeader) {
  TKVRGuestMemory m;
  const TGuestAddr small = m.Alloc(24), freed = m.Alloc(24), big = m.Alloc(3 * PageSize);
  const TGuestAddr readOnly = m.Alloc(3 * PageSize);
  ASSERT_EQ(big % PageSize, 8u);
  m.Free(freed);
  m.SetGuestPerm(readOnly, 3 * PageSize, GuestPermRead);
  const uint32_t live = m.Read<uint32_t>(small - 4);
  // Headers written into the large block (which starts 8 bytes into a page) for blocks at an
  // address 16n + 8 (as the heap's own are), at 16n (a heap block needs 8-alignment alone), with a
  // damaged mark, and one whose header starts a page.
  const uint32_t forged[] = {48, live, 64, live, 32, live ^ 1};
  m.WriteBytes(big + 88, forged, 8);
  m.WriteBytes(big + 192, forged + 2, 8);
  m.WriteBytes(big + 288, forged + 4, 8);
  m.WriteBytes(big + PageSize - 8, forged, 8);
  m.Decommit(big + 2 * PageSize, PageSize);  // a hole inside the block
  struct Case {
    const char* name;
    TGuestAddr block;
    int64_t size;  // -1: BlockSize raises
    bool quick;
  };
  const Case cases[] = {
      {"small live block", small, int64_t(m.BlockSize(small)), true},
      {"large live block", big, int64_t(m.BlockSize(big)), true},
      {"forged at 16n + 8", big + 96, 40, true},
      {"forged at 16n", big + 200, 56, false},
      {"forged with a damaged mark", big + 296, -1, false},
      {"forged, header at a page start", big + PageSize, 40, true},
      {"freed block", freed, -1, false},
      {"inside a block", small + 8, -1, false},
      {"not 8-aligned", small + 4, -1, false},
      {"header in a page without memory", big + 2 * PageSize + 16, -1, false},
      {"below the heap", HeapBase, -1, false},
      {"above the heap's top", HeapEnd - 8, -1, false},
      {"the empty string's place", 0, -1, false},
      {"header where the guest may not write", readOnly, int64_t(m.BlockSize(readOnly)), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.size < 0) {
      try {
        m.BlockSize(k.block);
        ADD_FAILURE() << "no fault";
      } catch (const EKVRGuestFault& f) {
        EXPECT_EQ(f.Address(), k.block);
        EXPECT_EQ(std::string(f.what()).rfind("Invalid heap block $", 0), 0u) << f.what();
      }
    } else {
      EXPECT_EQ(m.BlockSize(k.block), uint64_t(k.size));
    }
    uint32_t size = 0xDEAD;
    uint8_t* p = m.WritableBlock(k.block, size);
    EXPECT_EQ(p != nullptr, k.quick);
    if (p) {
      EXPECT_EQ(p, m.Base() + k.block);
      EXPECT_EQ(size, uint64_t(k.size));
    }
  }
  m.Free(small);
  m.Free(readOnly);
}

// A guest space of its own, so the figures do not depend on what other tests left in the shared one.
TEST(GuestHeap, FreedNeighboursMergeIntoOneRange) {
  TKVRGuestMemory m;
  const uint32_t threePages = 3 * PageSize - 8;  // with the block header: exactly three pages
  const TGuestAddr a = m.Alloc(threePages), b = m.Alloc(threePages), c = m.Alloc(threePages);
  const TGuestAddr top = m.Alloc(threePages);  // keeps the three below the top of the heap
  ASSERT_EQ(b, a + 3 * PageSize);
  ASSERT_EQ(c, b + 3 * PageSize);
  // Freed in an order that merges with the lower neighbour, then with the upper one.
  m.Free(a);
  m.Free(c);
  m.Free(b);
  // Nine pages fit only in the merged range.
  const TGuestAddr nine = m.Alloc(9 * PageSize - 8);
  EXPECT_EQ(nine, a);
  m.Free(nine);
  // The smallest range that fits is taken, and the rest of it stays free for the next block.
  const TGuestAddr two = m.Alloc(2 * PageSize - 8), seven = m.Alloc(7 * PageSize - 8);
  EXPECT_EQ(two, a);
  EXPECT_EQ(seven, a + 2 * PageSize);
  m.Free(two);
  m.Free(seven);
  m.Free(top);
  EXPECT_EQ(m.HeapBytesCommitted(), 0u);
}

TEST(GuestHeap, PagesWithoutLiveBlocksGoBackToTheHost) {
  TKVRGuestMemory m;
  m.SetKeptEmptyBytes(0);  // no empty runs kept beyond one per class
  struct Case {
    const char* name;
    uint32_t size;
    int count;
  };
  // Small blocks fill several 64 KiB runs; large blocks take pages of their own.
  const Case cases[] = {{"small", 40, 5000}, {"one page", 4000, 60}, {"large", 20000, 40}, {"mixed", 0, 3000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<TGuestAddr> blocks;
    for (int i = 0; i < k.count; ++i) {
      const uint32_t size = k.size ? k.size : uint32_t(8 + (i * 7919) % 30000);
      blocks.push_back(m.Alloc(size));
      m.Fill(blocks.back(), 0xAB, size);
    }
    const uint64_t full = m.HeapBytesCommitted();
    EXPECT_GE(full, m.HeapBytesInUse());
    // Every other block freed first: runs still hold live blocks, large pages are released.
    for (size_t i = 0; i < blocks.size(); i += 2) m.Free(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2) m.Free(blocks[i]);
    EXPECT_EQ(m.HeapBytesInUse(), 0u);
    // At most one empty run per size class stays for reuse.
    EXPECT_LE(m.HeapBytesCommitted(), 9u * 0x10000) << "of " << full;
    EXPECT_FALSE(m.IsCommitted(blocks.back(), 4)) << "a released block's pages fault again";
    EXPECT_THROW(m.Free(blocks.back()), EKVRGuestFault);
  }
  // Blocks made after the release are fresh and zeroed.
  const TGuestAddr again = m.Alloc(20000);
  EXPECT_EQ(m.Read<uint32_t>(again + 100), 0u);
  m.Free(again);
}

// Empty runs stay committed for reuse up to the kept bound; past it, and when the bound is
// lowered, they go back to the host.
TEST(GuestHeap, EmptyRunsAreKeptUpToTheBoundAndReused) {
  TKVRGuestMemory m;
  EXPECT_EQ(m.KeptEmptyBytes(), TKVRGuestMemory::DefaultKeptEmptyBytes);
  constexpr uint32_t Run = 0x10000, PerRun = Run / 64;  // blocks of 40 bytes take 64-byte chunks
  m.SetKeptEmptyBytes(4 * Run);
  std::vector<TGuestAddr> blocks;
  for (uint32_t i = 0; i < 10 * PerRun; ++i) {
    blocks.push_back(m.Alloc(40));
    m.Fill(blocks.back(), 0xAB, 40);
  }
  EXPECT_EQ(m.HeapBytesCommitted(), 10u * Run);
  for (TGuestAddr b : blocks) m.Free(b);
  EXPECT_EQ(m.HeapBytesCommitted(), 4u * Run) << "four empty runs kept, six released";
  // The kept runs serve the next blocks without committing more, and hand them out cleared.
  std::vector<TGuestAddr> again;
  for (uint32_t i = 0; i < 4 * PerRun; ++i) {
    again.push_back(m.Alloc(40));
    ASSERT_EQ(m.Read<uint32_t>(again.back() + 32), 0u);
  }
  EXPECT_EQ(m.HeapBytesCommitted(), 4u * Run);
  for (TGuestAddr b : again) m.Free(b);
  // A lower bound releases what is past it at once, down to the class's one empty run.
  m.SetKeptEmptyBytes(0);
  EXPECT_EQ(m.HeapBytesCommitted(), 1u * Run);
  EXPECT_EQ(m.HeapBytesInUse(), 0u);
}

TEST(GuestHeap, LiveBlocksAreBoundedByTheHeapLimit) {
  TKVRGuestMemory m;
  EXPECT_EQ(m.HeapLimit(), TKVRGuestMemory::DefaultHeapLimit);
  m.SetHeapLimit(1 << 20);
  const TGuestAddr a = m.Alloc(600000);
  try {
    m.Alloc(600000);
    FAIL() << "the second block passes the limit";
  } catch (const EKVRGuestFault& e) {
    EXPECT_STREQ(e.what(), "Guest heap limit of 1 MiB reached");
  }
  EXPECT_THROW(m.Realloc(a, 1100000), EKVRGuestFault);
  EXPECT_GE(m.BlockSize(a), 600000u) << "a failed reallocation keeps the block";
  // Small blocks count as well, up to the limit and no further.
  std::vector<TGuestAddr> small;
  EXPECT_THROW(for (;;) small.push_back(m.Alloc(1000)), EKVRGuestFault);
  EXPECT_LE(m.HeapBytesInUse(), uint64_t(1) << 20);
  EXPECT_GT(small.size(), 300u);
  for (TGuestAddr s : small) m.Free(s);
  m.Free(a);
  EXPECT_NE(m.Alloc(1000000), 0u) << "freed blocks make room again";
}

TEST(GuestMemory, HeapIsSafeAcrossThreads) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<TGuestAddr> mine;
      for (int i = 0; i < 4000; ++i) {
        const uint32_t size = uint32_t(8 + (i * 37 + t * 11) % 600);
        const TGuestAddr a = m.Alloc(size);
        m.Fill(a, uint8_t(t + 1), size);
        mine.push_back(a);
        if (i % 3 == 0) {
          const TGuestAddr f = mine[mine.size() / 2];
          for (uint32_t k = 0; k < 8; ++k)
            if (m.Read<uint8_t>(f + k) != uint8_t(t + 1)) ++bad;
          m.Free(f);
          mine.erase(mine.begin() + long(mine.size() / 2));
        }
      }
      for (TGuestAddr a : mine) {
        if (m.Read<uint8_t>(a) != uint8_t(t + 1)) ++bad;
        m.Free(a);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(GuestMemory, StacksHaveUnmappedGapsAndCodeIsReadOnlyForTheGuest) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  const TKVRGuestStack s1 = m.AllocStack(0x4000), s2 = m.AllocStack(0x4000);
  EXPECT_GE(s1.Low, StackBase);
  EXPECT_LT(s2.Top, StackEnd);
  EXPECT_NE(m.GuestPtr(s1.Top - 4, 4, GuestPermWrite), nullptr);
  EXPECT_EQ(m.GuestPtr(s1.Low - 4, 4, GuestPermRead), nullptr);
  EXPECT_EQ(m.GuestPtr(s2.Low - 4, 4, GuestPermRead), nullptr);
  m.FreeStack(s2);
  m.FreeStack(s1);

  const TGuestAddr code = m.AllocCodeRange(100);
  EXPECT_GE(code, CodeBase);
  EXPECT_NE(m.GuestPtr(code, 4, GuestPermRead), nullptr);
  EXPECT_EQ(m.GuestPtr(code, 4, GuestPermWrite), nullptr);
  EXPECT_THROW(m.GuestWrite<uint32_t>(code, 1), EKVRGuestFault);
  m.Write<uint32_t>(code, 0x90909090);  // the host loader writes code
  m.FreeCodeRange(code, 100);
  EXPECT_EQ(m.GuestPtr(code, 4, GuestPermRead), nullptr);
  EXPECT_NE(m.AllocCodeRange(100), code);
}

TEST(GuestMemory, ViewsCheckIndexAndMemory) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  const TGuestAddr a = m.Alloc(16);
  TKVRGuestView<int32_t> v(m, a, 4);
  v.Set(3, -7);
  EXPECT_EQ(v.Get(3), -7);
  EXPECT_EQ(m.Read<int32_t>(a + 12), -7);
  EXPECT_THROW(v.Get(4), EKVRGuestFault);
  EXPECT_THROW(TKVRGuestView<int32_t>(m, 8, 4), EKVRGuestFault);
  EXPECT_THROW(TKVRGuestView<int32_t>(m, a, 0x40000000), EKVRGuestFault);
  m.Free(a);
}

// The memory-management flags ("VmFlags") of the host mapping that holds AHost, from /proc/self/smaps.
std::string HostMappingFlags(const uint8_t* AHost) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2)
      inside = uintptr_t(AHost) >= lo && uintptr_t(AHost) < hi;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return {};
}

TEST(GuestMemory, LargeWritableBlocksAskForLargeHostPages) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  // Guest ranges aligned to the host's large pages are aligned on the host as well.
  EXPECT_EQ(uintptr_t(m.Base()) % 0x200000, 0u);
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "the host has no large pages";
  const TGuestAddr big = m.Alloc(10u << 20);
  const TGuestAddr small = m.Alloc(256u << 10);
  EXPECT_NE(HostMappingFlags(m.Base() + big + (5u << 20)).find(" hg"), std::string::npos);
  EXPECT_EQ(HostMappingFlags(m.Base() + small + 4096).find(" hg"), std::string::npos);
  m.Free(big);
  m.Free(small);
  // A freed range gives its pages back and loses the advice with them.
  EXPECT_EQ(HostMappingFlags(m.Base() + big + (5u << 20)).find(" hg"), std::string::npos);
}

// The bit translated stores test alone (writable, off every stack) follows each change of the
// guest's permission: heap pages the guest may write have it, pages it may only read or not
// touch do not, a stack's pages never have it, and a decommitted page loses every bit.
TEST(GuestMemory, OnlyWritablePagesOffTheStacksSayTheyMayBeStoredWithoutAStackTest) {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  const TGuestAddr block = m.Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const TKVRGuestStack stack = m.AllocStack(2 * GuestLayout::PageSize);
  auto bit = [&](TGuestAddr a) { return (m.Perm(a) & GuestPermWriteOffStack) != 0; };
  EXPECT_TRUE(bit(page));
  EXPECT_FALSE(bit(stack.Low));
  EXPECT_FALSE(bit(stack.Top - 1));
  EXPECT_NE(m.Perm(stack.Low) & GuestPermWrite, 0);
  struct TChange {
    uint8_t Perm;
    bool Bit;
  } changes[] = {{GuestPermRead, false}, {0, false}, {GuestPermWrite, true}, {GuestPermRead | GuestPermWrite, true}};
  for (const TChange& c : changes) {
    SCOPED_TRACE(int(c.Perm));
    m.SetGuestPerm(page, GuestLayout::PageSize, c.Perm);
    EXPECT_EQ(bit(page), c.Bit);
    EXPECT_EQ(m.Perm(page) & (GuestPermRead | GuestPermWrite), c.Perm);
    EXPECT_TRUE(bit(page + GuestLayout::PageSize));  // (the next page keeps its own)
    m.SetGuestPerm(stack.Low, GuestLayout::PageSize, c.Perm);
    EXPECT_FALSE(bit(stack.Low));
  }
  m.FreeStack(stack);
  EXPECT_EQ(m.Perm(stack.Low), 0);
  m.Free(block);
}

}  // namespace
}  // namespace kvr
