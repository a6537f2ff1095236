// Guest address space: never-mapped regions, the heap, stacks, code pages and host views.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kvr
