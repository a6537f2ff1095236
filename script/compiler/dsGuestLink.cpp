/*
 * Connects compiled script code to guest memory: code blocks come from the code region and data
 * from the guest heap, while runtime routines, constants and program blocks are turned into 32-bit
 * guest values. Constants, literals and block identities are made at the first request and found
 * again in maps, under one lock that the maps share. A failed allocation of data or of a pooled
 * word comes back as address 0. Creating the service object also binds the string type's members
 * to their native gates.
 */
#include "script/compiler/dsGuestLink.h"

#include <cstring>

#include "script/compiler/DSSymbols.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptRuntime.h"

namespace kvr {

namespace {
// Debugger hooks: no debugger interface is attached in this build, so the hooks return at once.
void DebugEnterRoutine(int32_t, int32_t) {}
void DebugStatementRoutine(int32_t, int32_t, int32_t, int32_t) {}
void DebugLeaveRoutine(int32_t, int32_t) {}

struct THookGates {
  TGuestAddr Enter, Statement, Leave;
};
// The gates are registered on the first call and kept in a static, so later calls return the same
// addresses.
const THookGates& HookGates() {
  static const THookGates g = [] {
    TKVRNativeTable& t = TKVRNativeTable::Instance();
    THookGates out{};
    out.Enter = t.Register<&DebugEnterRoutine>("procedure DebugEnterHook(block: Integer; frame: Integer)");
    out.Statement = t.Register<&DebugStatementRoutine>(
        "procedure DebugStatementHook(block: Integer; frame: Integer; line: Integer; column: Integer)");
    out.Leave = t.Register<&DebugLeaveRoutine>("procedure DebugLeaveHook(block: Integer; frame: Integer)");
    return out;
  }();
  return g;
}
}  // namespace

uint32_t TDSGuestCodeMemory::AllocateCode(uint32_t size) { return FCode.AllocCode(size); }
uint32_t TDSGuestCodeMemory::ResizeCode(uint32_t address, uint32_t newSize, uint32_t oldSize) {
  return FCode.ResizeCode(address, newSize, oldSize);
}
void TDSGuestCodeMemory::FreeCode(uint32_t address, uint32_t size) { FCode.FreeCode(address, size); }
uint32_t TDSGuestCodeMemory::AllocateData(uint32_t size, uint32_t) {
  try {
    // An empty request is raised to one byte, so that 0 can stand for failure alone.
    return FMemory.Alloc(size ? size : 1);
  } catch (const EKVRGuestFault&) {
    return 0;
  }
}
void TDSGuestCodeMemory::FreeData(uint32_t address, uint32_t) {
  try {
    FMemory.Free(address);
  } catch (const EKVRGuestFault&) {
  }
}
uint8_t* TDSGuestCodeMemory::View(uint32_t address, uint32_t size) {
  // A range that is not fully committed gives null; a size of 0 tests a single byte.
  if (!FMemory.IsCommitted(address, size ? size : 1)) return nullptr;
  return FMemory.HostPtr(address, size ? size : 1);
}
uint32_t TDSGuestCodeMemory::ProtectCode(uint32_t address, uint32_t size, uint32_t protection) {
  return FCode.ProtectCode(address, size, protection);
}

uint32_t TDSGuestServices::RoutineAddress(TX64Routine routine) {
  const TKVRRuntimeGates& g = RuntimeGates();
  switch (routine) {
    case TX64Routine::FillZero: return g.FillZero;
    case TX64Routine::SetStringChar: return g.SetStringChar;
    case TX64Routine::RangeError: return g.RangeError;
    case TX64Routine::DebugEnter: return HookGates().Enter;
    case TX64Routine::DebugStatement: return HookGates().Statement;
    case TX64Routine::DebugLeave: return HookGates().Leave;
  }
  return 0;
}

uint32_t TDSGuestServices::LiteralAddress(const std::string& text) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FLiterals.find(text);
  if (it != FLiterals.end()) return it->second;
  // The empty string is the reference 0 everywhere else; a literal of it keeps a real block so
  // that its address can be stored, and it reads as length 0.
  uint32_t ref;
  if (text.empty()) {
    const uint32_t block = FMemory.Alloc(12);  // count -1, length 0, terminating zero
    FMemory.Write<int32_t>(block, -1);
    // The reference points past the count and the length, so the string's data starts 8 bytes into
    // the block.
    ref = block + 8;
  } else {
    ref = GuestStrings::MakeLiteral(FMemory, text);
  }
  FLiterals.emplace(text, ref);
  return ref;
}

uint32_t TDSGuestServices::ConstantAddress(IX64Symbol* constant) {
  auto* c = dynamic_cast<TDSConstant*>(constant);
  if (!c || !c->DataType) return 0;
  // Strings branch off before the lock is taken: LiteralAddress takes the same non-recursive mutex
  // itself.
  if (c->DataType->Category == tcString) {
    const std::string* text = std::get_if<std::string>(&c->Value);
    return LiteralAddress(text ? *text : c->ValueText);
  }
  // Other constants are pooled by their 32-bit word alone, whatever their type. Two constants with
  // equal bits share one cell, so code must not write through the address.
  const uint32_t word = c->ValueWord();
  std::lock_guard<std::mutex> g(FLock);
  auto it = FWords.find(word);
  if (it != FWords.end()) return it->second;
  try {
    const uint32_t a = FMemory.Alloc(8);
    FMemory.Write<uint32_t>(a, word);
    FWords.emplace(word, a);
    return a;
  } catch (const EKVRGuestFault&) {
    return 0;
  }
}

uint32_t TDSGuestServices::BlockIdentity(TDSProgramBlock* block) {
  std::lock_guard<std::mutex> g(FLock);
  // Identities count up from 1 in order of first request; asking again for the same block gives
  // the same number.
  auto it = FBlocks.find(block);
  if (it != FBlocks.end()) return it->second;
  const uint32_t id = FNextBlock++;
  FBlocks.emplace(block, id);
  return id;
}

TDSGuestServices& DSGuestServices() {
  // The object is deliberately left undeleted, so it outlives the destruction of other statics.
  static TDSGuestServices* s = [] {
    auto* out = new TDSGuestServices(TKVRGuestMemory::Instance());
    TDSTypeString* str = DSStringType();
    for (int i = 0; i < TDSTypeString::kMemberCount; ++i) {
      TDSFunction* f = str->Member(i);
      const TGuestAddr gate = StringMemberGate(std::string(TDSTypeString::MemberName(i)));
      if (f && gate) f->BindAddress(gate);
    }
    return out;
  }();
  return *s;
}

TDSGuestCodeMemory& DSGuestCodeMemory() {
  static TDSGuestCodeMemory m(TKVRGuestMemory::Instance(), TKVRCodeMemory::Instance());
  return m;
}

}  // namespace kvr
