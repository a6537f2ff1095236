/*
 * Turns host objects into 32-bit values that generated code can carry: constants become addresses
 * of stored bytes, blocks become numbers and routines become gate addresses. A constant is stored
 * on first request and keeps its address from then on, so a changed value is rewritten in place.
 * The code memory must outlive this object, whose destructor hands the storage back to it.
 */
#include "script/compiler/x64_GuestServices.h"

#include "script/compiler/DSSymbols.h"
#include "script/compiler/x64_CodeMemory.h"

namespace kvr {

TX64StaticServices::~TX64StaticServices() {
  for (const auto& [symbol, stored] : FConstants) FMemory.FreeData(stored.Address, stored.Size);
}

void TX64StaticServices::SetRoutineAddress(TX64Routine routine, uint32_t gate) {
  const size_t i = size_t(routine);
  if (i < std::size(FRoutines)) FRoutines[i] = gate;
}

uint32_t TX64StaticServices::RoutineAddress(TX64Routine routine) {
  const size_t i = size_t(routine);
  return i < std::size(FRoutines) ? FRoutines[i] : 0;
}

std::vector<uint8_t> TX64StaticServices::ValueBytes(IX64Symbol* constant) {
  if (CategoryOfSym(constant) == tcString) {
    const auto* c = dynamic_cast<const TDSConstant*>(constant);
    std::vector<uint8_t> bytes;
    if (c) bytes.assign(c->ValueText.begin(), c->ValueText.end());
    bytes.push_back(0);
    return bytes;
  }
  const uint32_t w = constant->ValueWord();
  return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

bool TX64StaticServices::WriteValue(IX64Symbol* constant, const Stored& at) {
  const std::vector<uint8_t> bytes = ValueBytes(constant);
  // The limit is the size allocated at first use, not the length of the last text: "ab" needs
  // three bytes but gets four, so "abc" fits later, while "abcd" with its zero byte does not.
  if (bytes.size() > at.Size) return false;
  return FMemory.Write(at.Address, bytes.data(), uint32_t(bytes.size()));
}

uint32_t TX64StaticServices::ConstantAddress(IX64Symbol* constant) {
  if (!IsConstantSym(constant)) return 0;
  auto it = FConstants.find(constant);
  if (it != FConstants.end()) return it->second.Address;
  const std::vector<uint8_t> bytes = ValueBytes(constant);
  const uint32_t size = uint32_t(bytes.size() < 4 ? 4 : bytes.size());
  const uint32_t address = FMemory.AllocateData(size, 4);
  if (!address) return 0;
  const Stored stored{address, size};
  if (!WriteValue(constant, stored)) {
    FMemory.FreeData(address, size);
    return 0;
  }
  // Recorded only after the write succeeded, so a constant that failed is tried afresh on the next
  // request.
  FConstants[constant] = stored;
  return address;
}

bool TX64StaticServices::RefreshConstant(IX64Symbol* constant) {
  auto it = FConstants.find(constant);
  return it != FConstants.end() && WriteValue(constant, it->second);
}

uint32_t TX64StaticServices::BlockIdentity(TDSProgramBlock* block) {
  if (!block) return 0;
  for (size_t i = 0; i < FBlocks.size(); ++i)
    if (FBlocks[i] == block) return uint32_t(i + 1);
  // Entries are never removed or reordered, so an identity stays tied to its block; 0 remains free
  // to mean none.
  FBlocks.push_back(block);
  return uint32_t(FBlocks.size());
}

TDSProgramBlock* TX64StaticServices::BlockOf(uint32_t identity) const {
  return identity >= 1 && identity <= FBlocks.size() ? FBlocks[identity - 1] : nullptr;
}

}  // namespace kvr
