// Where the execution layer meets the compiler: the code memory the back end allocates its blocks
// and static data in, the guest-side services of the emitters (routine gates, constant storage,
// block identities), the native signature check of the unit, and running a program.
#pragma once

#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "script/compiler/DSUnit.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_Command.h"
#include "script/cpu/KVRNatives.h"

namespace kvr {

class TDSProgram;
class TDSProgramBlock;

// Code blocks and static data of the back end, in the guest address space.
class TKVRGuestCodeMemory : public TX64CodeMemory {
public:
  explicit TKVRGuestCodeMemory(TKVRCodeMemory& ACode = TKVRCodeMemory::Instance()) : FCode(ACode) {}
  static TKVRGuestCodeMemory& Instance();

  uint32_t AllocateCode(uint32_t size) override;
  uint32_t ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) override;
  void FreeCode(uint32_t address, uint32_t size) override;
  uint32_t AllocateData(uint32_t size, uint32_t alignment) override;
  void FreeData(uint32_t address, uint32_t size) override;
  uint8_t* View(uint32_t address, uint32_t size) override;
  uint32_t ProtectCode(uint32_t address, uint32_t size, uint32_t protection) override;

private:
  TKVRCodeMemory& FCode;
  std::mutex FLock;
  std::map<uint32_t, uint32_t> FBlocks;   // start -> size, code and data
  std::map<uint32_t, uint32_t> FAligned;  // aligned data address -> heap block
};

// The guest-side values the emitters ask for.
class TKVRGuestServices : public TX64GuestServices {
public:
  static TKVRGuestServices& Instance();
  uint32_t RoutineAddress(TX64Routine routine) override;
  // Guest storage of a constant's value, written again on every request so that it follows the
  // constant's current value: integers, floats and booleans as their stored word; strings as a
  // literal (count -1) whose reference is the address.
  uint32_t ConstantAddress(IX64Symbol* constant) override;
  uint32_t BlockIdentity(TDSProgramBlock* block) override;
  // The block of an identity the debugger hooks received; nil when unknown.
  TDSProgramBlock* BlockOf(uint32_t identity);
  // Forgets a block (its identity then resolves to nothing).
  void ForgetBlock(TDSProgramBlock* block);

private:
  std::mutex FLock;
  std::unordered_map<IX64Symbol*, std::pair<uint32_t, std::string>> FConstants;  // address, text
  std::unordered_map<TDSProgramBlock*, uint32_t> FBlockIds;
  std::unordered_map<uint32_t, TDSProgramBlock*> FBlocksById;
  uint32_t FNextBlockId = 1;
};

// The entry under which a unit registers the native at AGate.
TDSNativeEntry NativeEntryFor(TGuestAddr AGate);
// Installs the unit's check hook: a registration whose declared parameters (type names, var-ness)
// and result differ from the routine's C++ signature is refused.
void InstallNativeCheckHook();
// Installs the check hook once per process (the first registration through RegisterNative does).
void EnsureNativeCheckHook();
// Registers F in the gate table and then in the unit from the same declaration text.
template <auto F> TDSFunction* RegisterNative(TDSUnit& AUnit, std::string_view ADeclaration) {
  EnsureNativeCheckHook();
  const TGuestAddr gate = TKVRNativeTable::Instance().Register<F>(ADeclaration);
  if (!gate) return nullptr;
  return AUnit.CreateFunction(ADeclaration, NativeEntryFor(gate));
}

// Runs a program without parameters on the calling thread's CPU when it has an entry address;
// faults and exceptions reach the caller.
void RunProgram(const TDSProgram& AProgram);

}  // namespace kvr
