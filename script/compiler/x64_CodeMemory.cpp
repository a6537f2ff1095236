/*
 * Copies bytes in and out of guest memory and hands out guest blocks from one host buffer. The
 * block map holds only live blocks, sorted by address, so free space is simply the gaps between
 * them and needs no merging. Allocate, Release and ResizeCode change the map; View and ProtectCode
 * look blocks up in it, and a guest address becomes a buffer index by subtracting FBase.
 */
#include "script/compiler/x64_CodeMemory.h"

#include <algorithm>
#include <cstring>

namespace kvr {

bool TX64CodeMemory::Write(uint32_t address, const void* bytes, uint32_t size) {
  if (size == 0) return true;
  uint8_t* view = View(address, size);
  if (!view) return false;
  std::memcpy(view, bytes, size);
  return true;
}

bool TX64CodeMemory::Read(uint32_t address, void* bytes, uint32_t size) {
  if (size == 0) return true;
  uint8_t* view = View(address, size);
  if (!view) return false;
  std::memcpy(bytes, view, size);
  return true;
}

TX64BufferCodeMemory::TX64BufferCodeMemory(uint32_t base, uint32_t size) : FBase(base) {
  // Block addresses must stay inside the 32-bit space and never be 0.
  if (base == 0) FBase = 16;
  // A base of 0xFFFFF000 leaves 4096 bytes, so a larger requested size is cut to that.
  const uint64_t room = 0x100000000ull - FBase;
  FBytes.assign(size > room ? size_t(room) : size_t(size), 0);
}

uint32_t TX64BufferCodeMemory::Allocate(uint32_t size, uint32_t alignment, bool code) {
  if (size == 0) return 0;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) alignment = 4;
  if (code && alignment < 16) alignment = 16;
  uint64_t candidate = FBase;
  const uint64_t end = uint64_t(FBase) + FBytes.size();
  // Rounding is done in 64 bits, so an address near 4 GB cannot wrap to a low one; with alignment
  // 16, 0x1001 becomes 0x1010.
  auto align = [alignment](uint64_t a) { return (a + alignment - 1) & ~uint64_t(alignment - 1); };
  candidate = align(candidate);
  for (const auto& [addr, block] : FBlocks) {
    if (candidate + size <= addr) break;
    if (uint64_t(addr) + block.Size > candidate) candidate = align(uint64_t(addr) + block.Size);
  }
  if (candidate + size > end) return 0;
  const uint32_t a = uint32_t(candidate);
  std::memset(&FBytes[a - FBase], 0, size);
  FBlocks[a] = Block{size, code, ReadWriteProtection};
  return a;
}

void TX64BufferCodeMemory::Release(uint32_t address, uint32_t size, bool code) {
  auto it = FBlocks.find(address);
  // Releasing an unknown address, or one of the other kind, changes nothing.
  if (it == FBlocks.end() || it->second.Code != code) return;
  (void)size;  // the block knows its own size; a caller's size is informational
  if (code) ++FFlushes;  // freed code must not stay decoded anywhere
  FBlocks.erase(it);
}

uint32_t TX64BufferCodeMemory::ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) {
  auto it = FBlocks.find(address);
  if (it == FBlocks.end() || !it->second.Code || newSize == 0) return 0;
  const uint32_t keep = std::min(std::min(oldSize, it->second.Size), newSize);
  // The bytes are saved first because Allocate may pick an overlapping range and zeroes whatever
  // it returns.
  std::vector<uint8_t> saved(FBytes.begin() + (address - FBase), FBytes.begin() + (address - FBase) + keep);
  const Block old = it->second;
  FBlocks.erase(it);
  ++FFlushes;  // the old range is no longer code
  const uint32_t a = Allocate(newSize, 16, true);
  if (a == 0) {
    // Allocate fails before touching the buffer, so putting the record back restores the block
    // with its bytes.
    FBlocks[address] = old;
    return 0;
  }
  std::memcpy(&FBytes[a - FBase], saved.data(), keep);
  return a;
}

uint8_t* TX64BufferCodeMemory::View(uint32_t address, uint32_t size) {
  // upper_bound finds the first block past the address; the one before it is the only block that
  // can contain it.
  auto it = FBlocks.upper_bound(address);
  if (it == FBlocks.begin()) return nullptr;
  --it;
  const uint64_t blockEnd = uint64_t(it->first) + it->second.Size;
  if (uint64_t(address) + size > blockEnd) return nullptr;
  return &FBytes[address - FBase];
}

uint32_t TX64BufferCodeMemory::ProtectCode(uint32_t address, uint32_t size, uint32_t protection) {
  if (address == 0 || size == 0 || protection == 0) return 0;
  auto it = FBlocks.find(address);
  if (it == FBlocks.end() || !it->second.Code || size > it->second.Size) return 0;
  const uint32_t previous = it->second.Protection;
  it->second.Protection = protection;
  ++FFlushes;
  return previous;
}

uint32_t TX64BufferCodeMemory::ProtectionOf(uint32_t address) const {
  auto it = FBlocks.find(address);
  return it == FBlocks.end() ? 0 : it->second.Protection;
}

}  // namespace kvr
