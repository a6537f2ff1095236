#include "models/XOverAlignedNew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_TEST_CLANG_ASAN 1
#endif
#endif
#ifndef KVR_TEST_CLANG_ASAN
#define KVR_TEST_CLANG_ASAN 0
#endif

namespace kvr {
namespace {

// Every block is aligned as asked, holds all its bytes and overlaps no other block alive with it.
TEST(OverAlignedNew, BlocksAreAlignedWholeAndApart) {
  struct TBlock {
    std::uintptr_t Start;
    std::size_t Size;
  };
  std::vector<std::pair<void*, TBlock>> live;
  for (const std::size_t alignment : {16u, 32u, 64u, 128u, 4096u})
    for (const std::size_t size : {0u, 1u, 8u, 63u, 64u, 65u, 1000u, 100000u}) {
      void* p = AllocateOverAligned(size, std::align_val_t(alignment));
      ASSERT_NE(p, nullptr);
      const auto at = reinterpret_cast<std::uintptr_t>(p);
      EXPECT_EQ(at % alignment, 0u) << size << " bytes at " << alignment;
      std::memset(p, 0xA5, size);
      live.push_back({p, {at, std::max<std::size_t>(size, 1)}});
    }
  std::vector<TBlock> blocks;
  for (const auto& entry : live) blocks.push_back(entry.second);
  std::sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) { return a.Start < b.Start; });
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GE(blocks[i].Start, blocks[i - 1].Start + blocks[i - 1].Size);
  // Freed in another order than they were made.
  for (size_t i = live.size(); i-- > 0;)
    if (i % 2) FreeOverAligned(live[i].first);
  for (size_t i = 0; i < live.size(); ++i)
    if (i % 2 == 0) FreeOverAligned(live[i].first);
  FreeOverAligned(nullptr);
}

// A freed block serves the next block of its size and alignment on its thread, last freed first;
// another size or alignment gets a block of its own. Blocks freed by another thread are its own
// and go back to the system when it ends.
TEST(OverAlignedNew, FreedBlocksServeTheSameKindAgain) {
#if defined(__SANITIZE_ADDRESS__) || KVR_TEST_CLANG_ASAN
  GTEST_SKIP() << "the sanitizer build gives every block back at once";
#else
  void* a = AllocateOverAligned(2000, std::align_val_t(64));
  void* b = AllocateOverAligned(2000, std::align_val_t(64));
  FreeOverAligned(a);
  FreeOverAligned(b);
  void* other = AllocateOverAligned(2016, std::align_val_t(64));
  void* wider = AllocateOverAligned(2000, std::align_val_t(128));
  EXPECT_NE(other, a);
  EXPECT_NE(other, b);
  EXPECT_NE(wider, a);
  EXPECT_NE(wider, b);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wider) % 128, 0u);
  EXPECT_EQ(AllocateOverAligned(2000, std::align_val_t(64)), b);
  EXPECT_EQ(AllocateOverAligned(2000, std::align_val_t(64)), a);
  std::thread([&] {
    std::memset(a, 1, 2000);
    FreeOverAligned(a);
    std::memset(b, 2, 2000);
    FreeOverAligned(b);
  }).join();
  // Those went back to the system with the thread; this one is a new block.
  void* c = AllocateOverAligned(2000, std::align_val_t(64));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
  std::memset(c, 3, 2000);
  for (void* p : {c, other, wider}) FreeOverAligned(p);
#endif
}

// A map load frees and makes the blocks of a dozen kinds at once (the classes made by the thousand
// and the property sets' block sizes): each kind gets its own freed blocks back, whatever the order
// in which the kinds were freed. A thread of its own starts with no kinds kept.
TEST(OverAlignedNew, ADozenKindsAreKeptSideBySide) {
#if defined(__SANITIZE_ADDRESS__) || KVR_TEST_CLANG_ASAN
  GTEST_SKIP() << "the sanitizer build gives every block back at once";
#else
  std::thread([] {
    constexpr int kKinds = 12, kEach = 3;
    auto sizeOf = [](int kind) { return std::size_t(256) << (kind % 6); };
    auto alignOf = [](int kind) { return std::align_val_t(kind < 6 ? 16 : 64); };
    std::vector<void*> freed[kKinds];
    for (int round = 0; round < kEach; ++round)
      for (int kind = 0; kind < kKinds; ++kind) freed[kind].push_back(AllocateOverAligned(sizeOf(kind), alignOf(kind)));
    for (int kind = kKinds; kind-- > 0;)
      for (void* p : freed[kind]) FreeOverAligned(p);
    std::vector<void*> again;
    for (int kind = 0; kind < kKinds; ++kind)
      for (int round = kEach; round-- > 0;) {
        again.push_back(AllocateOverAligned(sizeOf(kind), alignOf(kind)));
        EXPECT_EQ(again.back(), freed[kind][size_t(round)]) << "kind " << kind << " round " << round;
      }
    for (void* p : again) FreeOverAligned(p);
  }).join();
#endif
}

// A map's teardown frees the kinds of each object in turn, so the kinds alternate from one free to
// the next. With more kinds than lists, a new kind takes the last list's place and its blocks go
// back to the system; every other kind keeps its blocks, served last freed first.
TEST(OverAlignedNew, AlternatingKindsKeepTheirBlocksWhenAKindTooManyComes) {
#if defined(__SANITIZE_ADDRESS__) || KVR_TEST_CLANG_ASAN
  GTEST_SKIP() << "the sanitizer build gives every block back at once";
#else
  std::thread([] {
    constexpr int kKinds = 17, kRounds = 3;
    auto sizeOf = [](int kind) { return std::size_t(96) + std::size_t(kind) * 48; };
    std::vector<void*> made[kKinds];
    for (int round = 0; round < kRounds; ++round)
      for (int kind = 0; kind < kKinds; ++kind) made[kind].push_back(AllocateOverAligned(sizeOf(kind), std::align_val_t(64)));
    // Freed round by round, each round through every kind.
    for (int round = 0; round < kRounds; ++round)
      for (int kind = 0; kind < kKinds; ++kind) FreeOverAligned(made[kind][size_t(round)]);
    std::vector<void*> again;
    for (int round = kRounds; round-- > 0;)
      for (int kind = 0; kind < kKinds - 2; ++kind) {
        again.push_back(AllocateOverAligned(sizeOf(kind), std::align_val_t(64)));
        EXPECT_EQ(again.back(), made[kind][size_t(round)]) << "kind " << kind << " round " << round;
      }
    // The last kind freed holds the last list with its last block.
    again.push_back(AllocateOverAligned(sizeOf(kKinds - 1), std::align_val_t(64)));
    EXPECT_EQ(again.back(), made[kKinds - 1][kRounds - 1]);
    for (void* p : again) FreeOverAligned(p);
  }).join();
#endif
}

// The scene objects made by the thousand get their cache-line alignment through it, however they
// are made and freed.
TEST(OverAlignedNew, ProxyActorsKeepTheirAlignment) {
  std::vector<std::unique_ptr<TXLODProxyActor>> proxies;
  for (int i = 0; i < 50; ++i) {
    proxies.push_back(std::make_unique<TXLODProxyActor>());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(proxies.back().get()) % alignof(TXLODProxyActor), 0u);
  }
  auto* parent = new TXLODProxyActor();
  auto* child = parent->AddNewChild<TXLODProxyActor>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(child) % 64, 0u);
  TKVRBaseSceneObject* asBase = parent;
  delete asBase;  // the child goes with it
}

// A class of the default alignment that takes the same storage: each object is aligned for any
// type, and (but under the sanitizer) a freed object's block serves the next object of its class's
// size on the thread, while a derived class of another size gets a block of its own.
TEST(OverAlignedNew, RecycledClassesGetTheirFreedBlocksBack) {
  struct TPlain {
    KVR_RECYCLED_NEW
    virtual ~TPlain() = default;
    char Bytes[200] = {};
  };
  struct TLarger : TPlain {
    char More[300] = {};
  };
  std::vector<std::unique_ptr<TPlain>> made;
  for (int i = 0; i < 20; ++i) {
    made.push_back(i % 2 ? std::make_unique<TLarger>() : std::make_unique<TPlain>());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.back().get()) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    std::memset(made.back()->Bytes, 0x5A, sizeof made.back()->Bytes);
  }
  TPlain* plain = made[0].get();
  TPlain* larger = made[1].get();
  made[1].reset();
  made[0].reset();
  auto again = std::make_unique<TPlain>();
  auto againLarger = std::make_unique<TLarger>();
  // Made anew in the block: nothing of the freed object shows.
  for (char c : again->Bytes) EXPECT_EQ(c, 0);
#if defined(__SANITIZE_ADDRESS__) || KVR_TEST_CLANG_ASAN
  (void)plain;
  (void)larger;
#else
  EXPECT_EQ(again.get(), plain);
  EXPECT_EQ(againLarger.get(), larger);
#endif
}

}  // namespace
}  // namespace kvr
