#pragma once
// Guest services over a code memory: constants' stored values in static data, routine gate
// addresses set by the execution layer, and block identities for the debugger hooks.
#include <cstdint>
#include <map>
#include <vector>

#include "script/compiler/x64_Command.h"

namespace kvr {

class TX64CodeMemory;

class TX64StaticServices : public TX64GuestServices {
public:
  explicit TX64StaticServices(TX64CodeMemory& memory) : FMemory(memory) {}
  ~TX64StaticServices() override;
  TX64StaticServices(const TX64StaticServices&) = delete;
  TX64StaticServices& operator=(const TX64StaticServices&) = delete;

  void SetRoutineAddress(TX64Routine routine, uint32_t gate);
  uint32_t RoutineAddress(TX64Routine routine) override;

  // Allocates the constant's storage on first use and writes its value: a 4-byte word, or for a
  // string constant its text followed by a zero byte.
  uint32_t ConstantAddress(IX64Symbol* constant) override;
  // Writes the constant's current value again (after it changed); false when it has no storage
  // or the new value no longer fits it.
  bool RefreshConstant(IX64Symbol* constant);

  // Identities count from 1 in the order blocks are first seen.
  uint32_t BlockIdentity(TDSProgramBlock* block) override;
  TDSProgramBlock* BlockOf(uint32_t identity) const;

private:
  struct Stored {
    uint32_t Address;
    uint32_t Size;
  };
  bool WriteValue(IX64Symbol* constant, const Stored& at);
  static std::vector<uint8_t> ValueBytes(IX64Symbol* constant);

  TX64CodeMemory& FMemory;
  uint32_t FRoutines[6] = {};
  std::map<IX64Symbol*, Stored> FConstants;
  std::vector<TDSProgramBlock*> FBlocks;
};

}  // namespace kvr
