// Code memory over a plain buffer: placement, bounds-checked views, resizing and protection.
#include <gtest/gtest.h>

#include "script/compiler/x64_CodeMemory.h"

namespace kvr {
namespace {

TEST(X64BufferCodeMemory, PlacesBlocksAndChecksViews) {
  TX64BufferCodeMemory mem(0x00400000, 0x1000);
  const uint32_t a = mem.AllocateCode(10);
  const uint32_t b = mem.AllocateData(6, 4);
  const uint32_t c = mem.AllocateCode(1);
  EXPECT_EQ(a, 0x00400000u);
  EXPECT_EQ(b, 0x0040000Cu);  // data by its own alignment
  EXPECT_EQ(c, 0x00400020u);  // code blocks are 16-byte aligned
  EXPECT_NE(mem.View(a, 10), nullptr);
  EXPECT_NE(mem.View(a + 9, 1), nullptr);
  EXPECT_EQ(mem.View(a + 9, 2), nullptr);  // crosses the block's end
  EXPECT_EQ(mem.View(a + 10, 2), nullptr);  // between blocks
  EXPECT_EQ(mem.View(0x00300000, 1), nullptr);
  EXPECT_EQ(mem.View(0xFFFFFFF0u, 0x20), nullptr);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_TRUE(mem.Write(b + 3, bytes, 3));
  EXPECT_FALSE(mem.Write(b + 4, bytes, 3));
  uint8_t back[3] = {};
  EXPECT_TRUE(mem.Read(b + 3, back, 3));
  EXPECT_EQ(back[2], 3);
  // Freed space is reused; a freed block gives no view.
  mem.FreeCode(a, 10);
  EXPECT_EQ(mem.View(a, 1), nullptr);
  EXPECT_EQ(mem.AllocateData(16, 16), 0x00400030u);  // does not fit below b
  EXPECT_EQ(mem.AllocateData(8, 4), a);
  mem.FreeData(b, 6);
  EXPECT_EQ(mem.BlockCount(), 3);
  // Exhaustion and bad sizes.
  EXPECT_EQ(mem.AllocateCode(0x1000), 0u);
  EXPECT_EQ(mem.AllocateCode(0), 0u);
}

TEST(X64BufferCodeMemory, ResizeKeepsBytesAndProtectReportsThePrevious) {
  TX64BufferCodeMemory mem(0x00400000, 0x1000);
  const uint32_t a = mem.AllocateCode(4);
  const uint32_t blocker = mem.AllocateCode(4);
  const uint8_t bytes[4] = {0x55, 0x8B, 0xEC, 0xC3};
  ASSERT_TRUE(mem.Write(a, bytes, 4));
  const uint32_t moved = mem.ResizeCode(a, 64, 4);
  ASSERT_NE(moved, 0u);
  EXPECT_NE(moved, blocker);
  uint8_t back[4] = {};
  ASSERT_TRUE(mem.Read(moved, back, 4));
  EXPECT_EQ(back[3], 0xC3);
  EXPECT_EQ(mem.ResizeCode(blocker + 1, 8, 4), 0u);  // not a block
  EXPECT_EQ(mem.ProtectCode(moved, 64, 0), 0u);
  EXPECT_EQ(mem.ProtectCode(0, 64, ExecutableProtection), 0u);
  EXPECT_EQ(mem.ProtectCode(moved, 65, ExecutableProtection), 0u);  // beyond the block
  EXPECT_EQ(mem.ProtectCode(moved, 64, ExecutableProtection), ReadWriteProtection);
  EXPECT_EQ(mem.ProtectCode(moved, 64, ExecutableProtection), ExecutableProtection);
  EXPECT_EQ(mem.ProtectionOf(moved), ExecutableProtection);
  // A base of 0 never hands out address 0.
  TX64BufferCodeMemory low(0, 0x100);
  EXPECT_NE(low.AllocateData(4, 4), 0u);
}

}  // namespace
}  // namespace kvr
