#pragma once
// Code memory of generated script code.
//
// Generated code lives in a 32-bit guest address space: every address it contains is a guest
// address, never a host pointer. The back end reaches that space only through this interface:
//   - code blocks are allocated, resized and freed (AllocateCode, ResizeCode, FreeCode);
//   - static data (variables of static storage, stored constant values, string literal bytes) is
//     allocated and freed (AllocateData, FreeData);
//   - host code reads and writes either through View, a bounds-checked host view of a range that
//     lies inside one allocated block (nil otherwise);
//   - a completely written code block is finished with ProtectCode (ExecutableProtection), which
//     tells the executing side that the block's bytes are final (flush any decoded copy) and
//     returns the previous protection (0 when nothing was set).
// Allocation returns 0 on failure; 0 is never a valid block address.
// The execution layer implements it over the real guest address space; TX64BufferCodeMemory
// below implements it over one plain buffer at a fixed base address.
#include <cstdint>
#include <map>
#include <vector>

namespace kvr {

constexpr uint32_t ExecutableProtection = 0x40;  // execute, read and write
constexpr uint32_t ReadWriteProtection = 0x04;   // a block's protection before it is finished

class TX64CodeMemory {
public:
  virtual ~TX64CodeMemory() = default;

  virtual uint32_t AllocateCode(uint32_t size) = 0;
  // Moves or resizes a code block, keeping its first min(old, new) bytes; the new address or 0
  // (the old block then stays as it was).
  virtual uint32_t ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) = 0;
  virtual void FreeCode(uint32_t address, uint32_t size) = 0;

  virtual uint32_t AllocateData(uint32_t size, uint32_t alignment) = 0;
  virtual void FreeData(uint32_t address, uint32_t size) = 0;

  virtual uint8_t* View(uint32_t address, uint32_t size) = 0;

  // When none of the three is 0: sets the range's protection and flushes decoded code of it;
  // returns the previous protection, 0 when nothing was set.
  virtual uint32_t ProtectCode(uint32_t address, uint32_t size, uint32_t protection) = 0;

  // Copies bytes into guest memory; false when the range is not inside one block.
  bool Write(uint32_t address, const void* bytes, uint32_t size);
  // Copies bytes out of guest memory; false when the range is not inside one block.
  bool Read(uint32_t address, void* bytes, uint32_t size);
};

// Code memory over one host buffer mapped at a fixed guest base address. Blocks are placed first
// fit, 16-byte aligned; freed ranges are merged and reused.
class TX64BufferCodeMemory : public TX64CodeMemory {
public:
  TX64BufferCodeMemory(uint32_t base, uint32_t size);

  uint32_t AllocateCode(uint32_t size) override { return Allocate(size, 16, true); }
  uint32_t ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) override;
  void FreeCode(uint32_t address, uint32_t size) override { Release(address, size, true); }
  uint32_t AllocateData(uint32_t size, uint32_t alignment) override { return Allocate(size, alignment, false); }
  void FreeData(uint32_t address, uint32_t size) override { Release(address, size, false); }
  uint8_t* View(uint32_t address, uint32_t size) override;
  uint32_t ProtectCode(uint32_t address, uint32_t size, uint32_t protection) override;

  uint32_t Base() const { return FBase; }
  uint32_t Size() const { return uint32_t(FBytes.size()); }
  int BlockCount() const { return int(FBlocks.size()); }
  // Protection of the block at an address, 0 when there is none.
  uint32_t ProtectionOf(uint32_t address) const;
  // Number of ProtectCode calls that set a protection (each is a flush of decoded code).
  int FlushCount() const { return FFlushes; }

private:
  struct Block {
    uint32_t Size;
    bool Code;
    uint32_t Protection;
  };
  uint32_t Allocate(uint32_t size, uint32_t alignment, bool code);
  void Release(uint32_t address, uint32_t size, bool code);

  uint32_t FBase;
  std::vector<uint8_t> FBytes;
  std::map<uint32_t, Block> FBlocks;  // by guest address
  int FFlushes = 0;
};

}  // namespace kvr
