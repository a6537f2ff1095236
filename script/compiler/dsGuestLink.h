#pragma once
// Binds the code generator's output to the execution layer: a code memory over the guest address
// space, the guest-side values the emitters need (routine gates, stored constants, block
// identities), and the gates of the string type's native members.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_Command.h"

namespace kvr {

class TKVRGuestMemory;
class TKVRCodeMemory;

// Code blocks in the guest code region, data in the guest heap.
class TDSGuestCodeMemory : public TX64CodeMemory {
public:
  TDSGuestCodeMemory(TKVRGuestMemory& memory, TKVRCodeMemory& code) : FMemory(memory), FCode(code) {}
  uint32_t AllocateCode(uint32_t size) override;
  uint32_t ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) override;
  void FreeCode(uint32_t address, uint32_t size) override;
  uint32_t AllocateData(uint32_t size, uint32_t alignment) override;
  void FreeData(uint32_t address, uint32_t size) override;
  uint8_t* View(uint32_t address, uint32_t size) override;
  uint32_t ProtectCode(uint32_t address, uint32_t size, uint32_t protection) override;

private:
  TKVRGuestMemory& FMemory;
  TKVRCodeMemory& FCode;
};

// Stored constant values are pooled by value (strings by text, as never-freed literals), so
// their storage is bounded by the number of distinct values and outlives every program.
class TDSGuestServices : public TX64GuestServices {
public:
  explicit TDSGuestServices(TKVRGuestMemory& memory) : FMemory(memory) {}
  uint32_t RoutineAddress(TX64Routine routine) override;
  uint32_t ConstantAddress(IX64Symbol* constant) override;
  uint32_t BlockIdentity(TDSProgramBlock* block) override;
  // The reference of a string literal of this text (never freed).
  uint32_t LiteralAddress(const std::string& text);

private:
  TKVRGuestMemory& FMemory;
  std::mutex FLock;
  std::unordered_map<uint32_t, uint32_t> FWords;
  std::map<std::string, uint32_t> FLiterals;
  std::unordered_map<TDSProgramBlock*, uint32_t> FBlocks;
  uint32_t FNextBlock = 1;
};

// The process-wide link to the execution layer. The first call binds the string type's members
// to their gates.
TDSGuestServices& DSGuestServices();
TDSGuestCodeMemory& DSGuestCodeMemory();

}  // namespace kvr
