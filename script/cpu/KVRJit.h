// Translation of decoded code blocks to native x86-64 code. A translated block runs guest code with
// the guest registers cached in host registers and the lazily computed flags kept in the CPU as
// the interpreter keeps them; anything unusual (a fault, a stop request, a transfer to another
// block, an instruction without a translation) hands over to the interpreter at an exact
// instruction boundary, so every observable behaviour stays the interpreter's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

class TKVRCpu;
class TKVRCodeBlock;
struct TKVRDecoded;

// What the translator needs to know about a decoded instruction (filled by the decoder's side).
enum class TKVRInsnKind : uint8_t {
  Exit,       // handed to the interpreter: it may leave the block or fault
  Helper,     // run by its interpreter handler in place (never leaves the block)
  Alu, SubEsp, Mov, Movx, Lea, Not, Shift, Mul1, Imul, Cwd, Push, Pop, Nop,
  Jmp, Jcc, CallLocal, Ret, Sahf,
  FLd, FArith, FSt, FConst, FStswAx,  // x87 forms run natively (Form: memory kind, Op: sub-operation)
};

struct TKVRInsnInfo {
  TKVRInsnKind Kind = TKVRInsnKind::Exit;
  uint8_t Op = 0;       // Alu: add, or, and, sub, xor, cmp; Shift: 1 left; Mul1/Movx: 1 signed
  uint8_t Size = 4;     // operand size (Movx: destination)
  uint8_t SrcSize = 0;  // Movx: source size
  uint8_t Form = 0;     // Alu/Mov: RR RM MR RI MI; Push: 0 register 1 memory 2 immediate; Shift: count 0 one,
                        // 1 imm, 2 cl; x87: memory kind f32 f64 f80 i16 i32 i64
  bool Mem = false;     // memory operand (Not, Shift, Mul1, Imul, Movx, Pop)
  bool Imm3 = false;    // Imul with an immediate; FSt: pops
  bool ReadsFlags = true;   // Helper: reads the flags (conservative for exits)
  bool WritesFlags = false; // Helper: always rewrites every flag
};

// Lazy flag kinds, as the CPU records them.
enum : uint8_t { KVRFlExplicit = 0, KVRFlAdd, KVRFlSub, KVRFlLogic, KVRFlShl, KVRFlShr, KVRFlMul };

TKVRInsnInfo DescribeInsn(const TKVRDecoded& AInsn);
bool KVRCondition(const TKVRCpu& ACpu, uint8_t ACond);

// Native code of one block, in memory mapped executable once written.
class TKVRJitCode {
public:
  ~TKVRJitCode();
  TKVRJitCode(const TKVRJitCode&) = delete;
  TKVRJitCode& operator=(const TKVRJitCode&) = delete;

  // Translates ABlock; nullptr when it cannot (the interpreter then runs the block). ACpu gives
  // the layout of the register file (the same for every CPU).
  static std::unique_ptr<TKVRJitCode> Translate(const TKVRCodeBlock& ABlock, const TKVRCpu& ACpu);

  // Native entry of instruction AIndex, or nullptr when the translation cannot start there.
  const uint8_t* EntryFor(size_t AIndex) const { return FEntries[AIndex]; }
  // Runs from AEntry until a hand-over; returns the index of the instruction the interpreter runs
  // next, or -1 when an exception raised inside waits in the CPU to be rethrown.
  int64_t Run(TKVRCpu& ACpu, const uint8_t* AEntry) const;
  size_t CodeSize() const { return FSize; }

private:
  TKVRJitCode() = default;
  uint8_t* FCode = nullptr;
  size_t FMapped = 0;
  size_t FSize = 0;
  std::vector<const uint8_t*> FEntries;
};

// Whether host calls run translated code: on unless KVR_SCRIPT_INTERPRETER=1 is set; tests switch.
bool KVRTranslationEnabled();
void KVRSetTranslation(bool AOn);
// Whether translations made from now on may use the host's AVX (VEX-encoded) forms of the SSE
// code they emit, where the host has them: on unless switched off (tests run both forms).
bool KVRAvxForms();
void KVRSetAvxForms(bool AOn);

}  // namespace kvr
