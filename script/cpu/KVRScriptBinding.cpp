/*
 * Connects the compiler's back end with guest memory and the native table. The code memory records
 * the blocks it allocates, and View gives a host pointer only for a range that lies inside one
 * recorded block. The services answer the emitters' requests for gate addresses, constant storage
 * and block numbers, and later lead a number back to its block. A check hook compares declarations
 * with C++ signatures, and RunProgram enters compiled code on the calling thread's CPU.
 */
#include "script/cpu/KVRScriptBinding.h"

#include <cctype>
#include <cstring>

#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRDebugger.h"
#include "script/cpu/KVRScriptRuntime.h"

namespace kvr {

namespace {
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TKVRGuestCodeMemory
// ---------------------------------------------------------------------------------------------

TKVRGuestCodeMemory& TKVRGuestCodeMemory::Instance() {
  static TKVRGuestCodeMemory m;
  return m;
}

uint32_t TKVRGuestCodeMemory::AllocateCode(uint32_t size) {
  if (size == 0) return 0;
  try {
    const uint32_t at = FCode.AllocCode(size);
    std::lock_guard<std::mutex> g(FLock);
    FBlocks[at] = size;
    return at;
  } catch (const EKVRGuestFault&) {
    // A guest fault during allocation becomes the result 0, the same failure value that a size of
    // 0 gives.
    return 0;
  }
}

uint32_t TKVRGuestCodeMemory::ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) {
  if (newSize == 0) return 0;
  if (!address) return AllocateCode(newSize);
  // The new block is allocated before the old one is released, so a failure returns 0 with the old
  // block intact. On success the block has moved, and the caller must go on with the returned
  // address.
  const uint32_t fresh = AllocateCode(newSize);
  if (!fresh) return 0;
  // Only bytes present in both blocks are copied: growing from 100 to 160 keeps 100, shrinking
  // from 100 to 40 keeps 40.
  const uint32_t keep = oldSize < newSize ? oldSize : newSize;
  const uint8_t* from = View(address, keep);
  uint8_t* to = View(fresh, keep);
  if (keep && from && to) std::memcpy(to, from, keep);
  FreeCode(address, oldSize);
  return fresh;
}

void TKVRGuestCodeMemory::FreeCode(uint32_t address, uint32_t size) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // An address without a record is ignored, so freeing twice does nothing the second time. The
    // record goes before the memory does: once the memory is free, another thread may receive and
    // record the same address, and a later erase would remove that new record.
    if (!FBlocks.erase(address)) return;
  }
  FCode.FreeCode(address, size);
}

uint32_t TKVRGuestCodeMemory::AllocateData(uint32_t size, uint32_t alignment) {
  if (size == 0) return 0;
  try {
    TKVRGuestMemory& mem = FCode.Memory();
    // Heap blocks are 8-aligned; wider alignments take a larger block and report the aligned
    // address inside it (the block is found again by that address).
    const uint32_t extra = alignment > 8 ? alignment : 0;
    const uint32_t raw = mem.Alloc(size + extra);
    // The alignment must be a power of two for this mask. With alignment 16 and a heap block at
    // 0x1008, (0x1008 + 15) & ~15 gives 0x1010, and the 16 extra bytes cover the 8 that were
    // skipped.
    const uint32_t at = extra ? (raw + alignment - 1) & ~(alignment - 1) : raw;
    std::lock_guard<std::mutex> g(FLock);
    FBlocks[at] = size;
    // Only a shifted address needs this entry; without one FreeData releases the address itself.
    if (at != raw) FAligned[at] = raw;
    return at;
  } catch (const EKVRGuestFault&) {
    return 0;
  }
}

void TKVRGuestCodeMemory::FreeData(uint32_t address, uint32_t) {
  uint32_t raw = address;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FBlocks.erase(address)) return;
    auto a = FAligned.find(address);
    if (a != FAligned.end()) {
      raw = a->second;
      // The entry must go with its block, or a later block at the same address would be released
      // through the old heap address.
      FAligned.erase(a);
    }
  }
  FCode.Memory().Free(raw);
}

uint8_t* TKVRGuestCodeMemory::View(uint32_t address, uint32_t size) {
  std::lock_guard<std::mutex> g(FLock);
  // upper_bound finds the first block that starts after the address, so the one before it is the
  // only candidate. For a block at 0x1000 of size 0x40, address 0x1030 with size 0x10 fits
  // exactly, and size 0x11 is refused.
  auto it = FBlocks.upper_bound(address);
  if (it == FBlocks.begin()) return nullptr;
  --it;
  // The sums use 64 bits because a 32-bit sum near the top of the address space would wrap and
  // pass the test.
  if (uint64_t(address) + size > uint64_t(it->first) + it->second) return nullptr;
  if (!FCode.Memory().IsCommitted(address, size ? size : 1)) return nullptr;
  return FCode.Memory().Base() + address;
}

uint32_t TKVRGuestCodeMemory::ProtectCode(uint32_t address, uint32_t size, uint32_t protection) {
  return FCode.ProtectCode(address, size, protection);
}

// ---------------------------------------------------------------------------------------------
// TKVRGuestServices
// ---------------------------------------------------------------------------------------------

TKVRGuestServices& TKVRGuestServices::Instance() {
  static TKVRGuestServices s;
  return s;
}

uint32_t TKVRGuestServices::RoutineAddress(TX64Routine routine) {
  switch (routine) {
    case TX64Routine::FillZero: return RuntimeGates().FillZero;
    case TX64Routine::SetStringChar: return RuntimeGates().SetStringChar;
    case TX64Routine::RangeError: return RuntimeGates().RangeError;
    case TX64Routine::DebugEnter: return DebugHookGates().Enter;
    case TX64Routine::DebugStatement: return DebugHookGates().Statement;
    case TX64Routine::DebugLeave: return DebugHookGates().Leave;
  }
  return 0;
}

uint32_t TKVRGuestServices::ConstantAddress(IX64Symbol* constant) {
  auto* c = dynamic_cast<TDSConstant*>(static_cast<TDSBaseObject*>(constant));
  if (!c || !c->DataType) return 0;
  TKVRGuestMemory& mem = TKVRGuestMemory::Instance();
  std::lock_guard<std::mutex> g(FLock);
  // The first request creates an empty slot; address 0 in it means that no storage exists yet.
  auto& slot = FConstants[constant];
  if (c->DataType->Category == tcString) {
    // The value is the literal's bytes; a new literal is made when the text changed.
    if (!slot.first || slot.second != c->ValueText) {
      // A changed text gets a new address. The former literal is not released here, so an address
      // given out earlier is not redirected to the new text.
      slot.first = GuestStrings::MakeLiteral(mem, c->ValueText);
      slot.second = c->ValueText;
    }
    return slot.first;
  }
  // Other constants keep one address for all requests and have their value rewritten in place, so
  // code that already holds the address reads the new value.
  if (!slot.first) slot.first = mem.Alloc(8);
  const void* value = c->ValueAddress();
  const uint32_t size = c->DataType->Category == tcBoolean ? 1 : 4;
  if (value) mem.WriteBytes(slot.first, value, size);
  return slot.first;
}

uint32_t TKVRGuestServices::BlockIdentity(TDSProgramBlock* block) {
  if (!block) return 0;
  std::lock_guard<std::mutex> g(FLock);
  auto it = FBlockIds.find(block);
  if (it != FBlockIds.end()) return it->second;
  // Numbers start at 1 because 0 stands for no block. ForgetBlock does not turn the counter back,
  // so a forgotten number is not given to the next block.
  const uint32_t id = FNextBlockId++;
  FBlockIds[block] = id;
  FBlocksById[id] = block;
  return id;
}

TDSProgramBlock* TKVRGuestServices::BlockOf(uint32_t identity) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FBlocksById.find(identity);
  return it == FBlocksById.end() ? nullptr : it->second;
}

void TKVRGuestServices::ForgetBlock(TDSProgramBlock* block) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FBlockIds.find(block);
  if (it == FBlockIds.end()) return;
  // The number is read through the iterator, so this erase must come before the one that
  // invalidates it.
  FBlocksById.erase(it->second);
  FBlockIds.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Natives and programs
// ---------------------------------------------------------------------------------------------

TDSNativeEntry NativeEntryFor(TGuestAddr AGate) {
  // The signature pointer refers into the table's own entry, which stays in place for as long as
  // the table exists. A gate without an entry gives address 0 and no signature.
  const TKVRNativeEntry* e = TKVRNativeTable::Instance().AtGate(AGate);
  return TDSNativeEntry{e ? AGate : 0, e ? &e->Signature : nullptr};
}

void InstallNativeCheckHook() {
  SetNativeCheckHook([](const TDSFunction& declared, const TDSNativeSignature* signature) {
    // Without a signature there is nothing to compare, and the declaration is accepted.
    if (!signature) return true;
    TDSNativeSignature d;
    d.IsFunction = declared.ResultType != nullptr;
    // Matches compares type names exactly and the C++ side uses lower case, so declared names are
    // lowered first.
    d.Result = declared.ResultType ? Lower(declared.ResultType->Name()) : std::string();
    for (int32_t i = 0; i < declared.GetParamCount(); ++i) {
      const TDSVariable* p = declared.GetParam(i);
      if (!p || !p->DataType) return false;
      d.Params.push_back(TKVRNativeParam{Lower(p->DataType->Name()), (p->Flags & sfByReference) != 0});
    }
    if (d.Matches(*signature)) return true;
    d.Name = declared.Name();
    TDSNativeSignature cpp = *signature;
    cpp.Name = declared.Name();
    CpuLog("ERROR RegisterNative(" + d.Text() + ") - the routine's signature is " + cpp.Text());
    return false;
  });
}

void EnsureNativeCheckHook() {
  static std::once_flag once;
  std::call_once(once, [] { InstallNativeCheckHook(); });
}

void RunProgram(const TDSProgram& AProgram) {
  // The guest address space has 32 bits; an address outside it, or none at all, makes the call do
  // nothing instead of being cut to 32 bits.
  if (AProgram.Address <= 0 || AProgram.Address > 0xFFFFFFFF) return;
  TKVRCpu::ForThisThread().Call(uint32_t(AProgram.Address));
}

}  // namespace kvr
