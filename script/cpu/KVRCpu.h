// The interpreter of generated 32-bit x86 code: register file, lazily computed flags, an x87 with
// eight 80-bit registers, code blocks decoded once into a dispatch form, host entries that nest,
// and faults that unwind to the nearest host entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

class TKVRCpu;
struct TKVRDecoded;
class TKVRNativeTable;
class TKVRJitCode;

using TKVRHandler = const TKVRDecoded* (*)(TKVRCpu&, const TKVRDecoded*);

// One decoded instruction. Instructions of a block lie in guest order, so the fall-through
// successor is the next element; Target points at the decoded branch target inside the block.
struct TKVRDecoded {
  TKVRHandler Fn;
  const TKVRDecoded* Target;
  int32_t Disp;
  uint32_t Imm;
  uint32_t Eip;
  uint8_t Len;
  uint8_t R1;     // first register operand (index, or byte offset for 8-bit registers)
  uint8_t R2;     // second register operand
  uint8_t Base;   // memory base register, 8 = none
  uint8_t Index;  // memory index register, 8 = none
  uint8_t Scale;  // shift of the index
  uint8_t Sub;    // sub-operation (condition code, x87 register, arithmetic kind)
  uint8_t Op;     // raw opcode byte, for messages
  uint32_t Run = 0;  // for the first instruction of a straight run of statements: its index in the block's runs
};

struct TKVRStatementRun;

// A linked block of code, decoded once, and translated to native code on its first run.
class TKVRCodeBlock {
public:
  TKVRCodeBlock();
  ~TKVRCodeBlock();
  TKVRCodeBlock(const TKVRCodeBlock&) = delete;
  TKVRCodeBlock& operator=(const TKVRCodeBlock&) = delete;

  TGuestAddr Start = 0;
  uint32_t Size = 0;
  std::vector<TKVRDecoded> Insns;
  std::vector<int32_t> Map;  // byte offset -> instruction index, -1 inside an instruction
  // Straight runs of the code generator's statements, each run by its first instruction's handler.
  std::vector<TKVRStatementRun> Runs;

  bool Contains(TGuestAddr AAddress) const { return AAddress - Start < Size; }
  const TKVRDecoded* At(TGuestAddr AAddress) const {
    const uint32_t off = AAddress - Start;
    if (off >= Size) return nullptr;
    const int32_t i = Map[off];
    return i < 0 ? nullptr : &Insns[size_t(i)];
  }
  // The native translation (made on first use, shared by every thread), or nullptr.
  const TKVRJitCode* Translation(const TKVRCpu& ACpu) const;

private:
  mutable std::mutex FJitLock;
  mutable std::atomic<int> FJitState{0};  // 0 not tried, 2 translated, 3 not translatable
  mutable std::unique_ptr<TKVRJitCode> FJit;
};

// Executable code memory in the guest space: ranges in the code region that the host fills, and
// the live map of decoded blocks. Freed ranges are not handed out again soon, so a stale call
// faults instead of running other code.
class TKVRCodeMemory {
public:
  static constexpr uint32_t ExecutableProtection = 0x40;

  explicit TKVRCodeMemory(TKVRGuestMemory& AMemory) : FMemory(AMemory) {}
  static TKVRCodeMemory& Instance();

  TKVRGuestMemory& Memory() const { return FMemory; }
  // A fresh range of ASize bytes; the host writes the code into it through the guest memory.
  TGuestAddr AllocCode(uint32_t ASize);
  // Makes [AAddress, AAddress + ASize) executable when AProtection is ExecutableProtection: the
  // bytes are decoded now and the block replaces any earlier block at that address. Returns the
  // previous protection of the range (0 when none was set); 0 with a zero argument.
  uint32_t ProtectCode(TGuestAddr AAddress, uint32_t ASize, uint32_t AProtection);
  // Unpublishes the block and releases its range.
  void FreeCode(TGuestAddr AAddress, uint32_t ASize);
  // A new range of ANewSize holding the old bytes; the old range is freed.
  TGuestAddr ResizeCode(TGuestAddr AAddress, uint32_t ANewSize, uint32_t AOldSize);
  // Convenience for hosts and tests: a range holding the bytes, made executable.
  TGuestAddr Load(const std::vector<uint8_t>& ABytes);

  std::shared_ptr<const TKVRCodeBlock> Find(TGuestAddr AAddress) const;
  uint64_t Epoch() const { return FEpoch.load(std::memory_order_acquire); }

private:
  TKVRGuestMemory& FMemory;
  mutable std::shared_mutex FLock;
  std::map<TGuestAddr, std::shared_ptr<const TKVRCodeBlock>> FBlocks;  // by start
  std::map<TGuestAddr, uint32_t> FRanges;                              // allocated ranges
  std::atomic<uint64_t> FEpoch{1};
};

// Decodes the bytes of a block (defined with the interpreter).
std::shared_ptr<TKVRCodeBlock> DecodeBlock(TKVRGuestMemory& AMemory, TGuestAddr AStart, uint32_t ASize);

enum class TKVRFaultKind : uint8_t {
  AccessViolation,
  DivideError,
  StackOverflow,
  InvalidOpcode,
  BadTarget,      // a jump, call or return to an address that is not decoded code
  Breakpoint,
  Stopped,        // a stop request was honoured
  DepthLimit,     // too many nested host entries
};

// A script fault: raised inside the guest, carried to the host entry, and rethrown from there.
class EKVRScriptFault : public std::runtime_error {
public:
  EKVRScriptFault(TKVRFaultKind AKind, TGuestAddr AEip, const std::string& AMessage)
      : std::runtime_error(AMessage), FKind(AKind), FEip(AEip) {}
  TKVRFaultKind Kind() const { return FKind; }
  TGuestAddr Eip() const { return FEip; }

private:
  TKVRFaultKind FKind;
  TGuestAddr FEip;
};

// x87 state. Registers are physical; ST(i) is St[(Top + i) & 7].
struct TKVRFpu {
  long double St[8] = {};
  uint16_t Cw = 0x133F;
  uint16_t Sw = 0;      // status word without the TOP field
  uint8_t Top = 0;
  uint8_t Empty = 0xFF; // bit n: physical register n is empty
  // Full tag word: 11 empty; 00 valid, 01 zero, 10 special for the others.
  uint16_t TagWord() const;
  uint16_t StatusWord() const { return uint16_t((Sw & ~0x3800) | (uint16_t(Top) << 11)); }
};

enum : uint32_t {
  FlagCF = 0x001, FlagPF = 0x004, FlagAF = 0x010, FlagZF = 0x040, FlagSF = 0x080, FlagOF = 0x800,
  FlagsArith = FlagCF | FlagPF | FlagAF | FlagZF | FlagSF | FlagOF,
};

enum TKVRReg : uint8_t { EAX = 0, ECX, EDX, EBX, ESP, EBP, ESI, EDI };

class TKVRCpu {
public:
  static constexpr int DefaultMaxDepth = 64;

  // A CPU with its own stack of AStackSize bytes.
  explicit TKVRCpu(uint32_t AStackSize = 0x100000);
  TKVRCpu(TKVRGuestMemory& AMemory, TKVRCodeMemory& ACode, TKVRNativeTable& ANatives, uint32_t AStackSize);
  ~TKVRCpu();
  TKVRCpu(const TKVRCpu&) = delete;
  TKVRCpu& operator=(const TKVRCpu&) = delete;

  // The CPU of the calling host thread (created on first use, with its own guest stack).
  static TKVRCpu& ForThisThread();

  // Host -> guest call: pushes AArgs from the last to the first, then (with AZeroWord) one zero
  // word, then the return sentinel, and runs until the code returns to the sentinel. Returns EAX.
  // A fault or an exception raised inside restores the state of this entry and is rethrown.
  uint32_t Call(TGuestAddr AEntry, const uint32_t* AArgs, uint32_t ACount, bool AZeroWord);
  uint32_t Call(TGuestAddr AEntry, std::initializer_list<uint32_t> AArgs = {}, bool AZeroWord = false) {
    return Call(AEntry, AArgs.begin(), uint32_t(AArgs.size()), AZeroWord);
  }
  // After a call of a float function: pops ST(0).
  long double PopFloatResult();

  // Registers
  uint32_t R[9] = {};  // eax..edi; R[8] is a constant zero used for absent base or index
  uint32_t Eip = 0;    // last instruction reported (faults, debugger)
  uint32_t Eflags() const;
  void SetEflags(uint32_t AFlags);
  TKVRFpu Fpu;

  // Stack bounds; ESP below StackLow is a stack overflow. The pages between stay committed
  // read-write while the CPU lives: translated pushes and pops there skip the page test.
  TGuestAddr StackLow = 0;
  TGuestAddr StackTop = 0;
  // An access of up to 16 bytes at A lies inside the stack when A - StackLow < StackWindow (0 for
  // a stack smaller than that): the interpreter then skips the page lookup.
  uint32_t StackWindow = 0;

  // A stop request is honoured at jumps, calls, returns and native returns.
  void RequestStop() { FStop.store(true, std::memory_order_relaxed); }
  void ClearStop() { FStop.store(false, std::memory_order_relaxed); }
  bool StopRequested() const { return FStop.load(std::memory_order_relaxed); }
  const std::atomic<bool>& StopFlag() const { return FStop; }
  // Translated code's mark that the host's SSE exception flags may not have joined the status
  // word yet. It lies beside the stop flag, so that a loop's turn tests both with one compare.
  const uint8_t& JitFoldMark() const { return FJitFoldMark; }

  int Depth() const { return FDepth; }
  int MaxDepth = DefaultMaxDepth;

  TKVRGuestMemory& Memory() const { return FMemory; }
  TKVRCodeMemory& Code() const { return FCode; }
  TKVRNativeTable& Natives() const { return FNatives; }

  // Guest stack helpers for natives and hosts.
  void Push32(uint32_t AValue);
  uint32_t Pop32();
  // Pushes a value onto the x87 stack (used for float results of natives).
  void FpuPush(long double AValue);
  long double FpuPop();

  // --- interpreter internals (public for the handlers) ---
  uint32_t FlRes = 0, FlA = 0, FlB = 0;
  uint8_t FlOp = 0, FlSize = 4;
  const TKVRCodeBlock* Block = nullptr;
  std::shared_ptr<const TKVRCodeBlock> BlockRef;
  struct TPin {
    std::shared_ptr<const TKVRCodeBlock> Block;
  };
  std::vector<TPin> Pins;  // caller blocks of cross-block calls, innermost last
  // Targets of calls into other blocks, valid while the code memory's epoch is unchanged.
  struct TCallCacheEntry {
    TGuestAddr Target = 0;
    uint64_t Epoch = 0;
    std::shared_ptr<const TKVRCodeBlock> Block;
    const TKVRDecoded* Insn = nullptr;
  };
  TCallCacheEntry CallCache[16];
  [[noreturn]] void Fault(TKVRFaultKind AKind, const TKVRDecoded* AAt, const std::string& AWhat);
  [[noreturn]] void MemFault(const TKVRDecoded* AAt, TGuestAddr AAddress);
  const TKVRDecoded* Enter(TGuestAddr ATarget, const TKVRDecoded* AFrom);
  const TKVRDecoded* Return(TGuestAddr ATarget, const TKVRDecoded* AFrom);
  uint8_t* MemBase = nullptr;
  const std::atomic<uint8_t>* PermTable = nullptr;
  std::exception_ptr JitError;  // raised inside translated code, rethrown by the run loop
  uint64_t JitFrame = 0;        // host stack pointer of the innermost translated run
  uint64_t JitScratch = 0;      // scratch memory of translated code
  uint64_t JitLimit = 0;        // host stack pointer at or below which translated calls push no pairs

private:
  void Init(uint32_t AStackSize);
  void RunMixed(const TKVRDecoded* AFrom);
  TKVRGuestMemory& FMemory;
  TKVRCodeMemory& FCode;
  TKVRNativeTable& FNatives;
  TKVRGuestStack FStack;
  std::atomic<bool> FStop{false};
  uint8_t FJitFoldMark = 0;  // (written by translated code only)
  int FDepth = 0;
};

// Formats a guest address the way the log shows it ("$0040A01C").
std::string GuestHex(uint32_t AValue);

}  // namespace kvr
