#pragma once
// One instruction as it is being encoded: prefix, opcode, ModRM, SIB, displacement, immediate.
#include <cstdint>

#include "script/compiler/x64_Argument.h"

namespace kvr {

enum : uint16_t {
  eiPrefix = 0x1,
  eiFirstOpcode = 0x2,
  eiLastOpcode = 0x4,
  eiModRm = 0x8,
  eiSib = 0x10,
  eiDisp8 = 0x20,
  eiDisp16 = 0x40,
  eiDisp32 = 0x80,
  eiImm8 = 0x100,
  eiImm16 = 0x200,
  eiImm32 = 0x400,
};

// Prefix bits of templates.
enum : uint16_t { prOperand = 1, prAddress = 2 };

struct EncodedInstruction {
  uint16_t PrefixBits = 0;
  uint8_t FirstOpcode = 0;
  uint8_t LastOpcode = 0;
  uint8_t Mod = 0, Reg = 0, Rm = 0;
  uint8_t SibScale = 0, SibIndex = 0, SibBase = 0;
  int32_t Displacement = 0;
  int32_t Immediate = 0;
  uint16_t Present = 0;
  ReferenceKind DispRefKind = rkNone;
  IX64Symbol* DispRef = nullptr;
  ReferenceKind ImmRefKind = rkNone;
  IX64Symbol* ImmRef = nullptr;

  void Clear() { *this = EncodedInstruction{}; }
};

}  // namespace kvr
