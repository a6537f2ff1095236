#include "models/XOverAlignedNew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"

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

}  // namespace
}  // namespace kvr
