// Test helper: assembles Intel-syntax 32-bit code with the system's GNU assembler at a given guest
// address and loads it into guest code memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/cpu/KVRCpu.h"

namespace kvr::test {

// Assembles AText (Intel syntax, no prefixes) as if placed at AOrigin; raises on assembler errors.
std::vector<uint8_t> Assemble(const std::string& AText, uint32_t AOrigin);

// Allocates a code range, assembles AText for its address, writes and decodes it. Returns the
// block's address; symbols are not exported, so entry points are labelled offsets the caller
// knows, or the start.
TGuestAddr LoadAsm(TKVRCodeMemory& ACode, const std::string& AText, uint32_t* ASize = nullptr);

}  // namespace kvr::test
