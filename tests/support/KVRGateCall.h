// Test helper for script tests: calls a native gate from the host the way generated code does,
// through a small trampoline (push the slots again, call the gate, return).
#pragma once

#include <cstring>
#include <vector>

#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestMemory.h"

namespace kvr::test {

inline uint32_t CallGate(TKVRCpu& ACpu, TGuestAddr AGate, std::vector<uint32_t> ASlots) {
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  const uint32_t n = uint32_t(ASlots.size());
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < n; ++i) b.insert(b.end(), {0xFF, 0x74, 0x24, uint8_t(4 * n)});  // push [esp+4n]
  b.push_back(0xE8);
  const size_t rel = b.size();
  b.insert(b.end(), {0, 0, 0, 0, 0xC2, uint8_t(4 * n), 0});
  const TGuestAddr at = TKVRCodeMemory::Instance().AllocCode(uint32_t(b.size()));
  const uint32_t d = AGate - (at + uint32_t(rel) + 4);
  std::memcpy(&b[rel], &d, 4);
  mem.WriteBytes(at, b.data(), uint32_t(b.size()));
  TKVRCodeMemory::Instance().ProtectCode(at, uint32_t(b.size()), TKVRCodeMemory::ExecutableProtection);
  const uint32_t r = ACpu.Call(at, ASlots.data(), n, false);
  TKVRCodeMemory::Instance().FreeCode(at, uint32_t(b.size()));
  return r;
}

}  // namespace kvr::test
