#pragma once
// Instruction arguments: a register, memory operand or constant with its size and an optional
// symbolic reference resolved at link time.
#include <cstdint>

#include "script/compiler/x64_Memory.h"
#include "script/compiler/x64_Registers.h"
#include "script/compiler/x64_Types.h"

namespace kvr {

class IX64Symbol;

using ArgumentKind = uint8_t;
enum : ArgumentKind { akNone = 0, akRegister = 1, akMemory = 2, akConstant = 3 };

// How a reference of an argument is resolved (see the instruction stream).
using ReferenceKind = uint8_t;
enum : ReferenceKind {
  rkNone = 0,
  rkExternalRelative = 1,  // stored value is an absolute routine address outside the block
  rkCodeRelative = 2,      // symbol's code address, relative to the field end
  rkCodeAbsolute = 3,      // symbol's code address, absolute
  rkVariableAddress = 4,   // add the variable's bound address (displacement, else immediate)
  rkSymbolSize = 5,        // immediate := size of the symbol
  rkSymbolSizeTimes = 6,   // immediate := size × stored immediate
  rkSymbolSizePlus = 7,    // immediate := size + stored immediate
  rkLocalsSize = 8,        // immediate := the program's locals size
  rkArgumentBytes = 9,     // immediate := the program's argument bytes
};

// Members ordered so that the record packs into 32 bytes: command lists hold hundreds of
// thousands of them.
struct InstrArgument {
  ArgumentKind Kind = akNone;
  OperandSizeCode Size = oscNone;
  ReferenceKind RefKind = rkNone;
  RegisterRef Register;
  MemoryOperand Memory;
  int32_t Immediate = 0;
  IX64Symbol* RefObject = nullptr;

  // Sets the kind, size 0 and clears everything else.
  void Init(ArgumentKind kind) { *this = InstrArgument{}; Kind = kind; }
};
static_assert(sizeof(InstrArgument) <= 32);

inline InstrArgument RegArg(int index, OperandSizeCode size, RegisterClassCode cls = rcGeneral) {
  InstrArgument a;
  a.Init(akRegister);
  a.Size = size;
  a.Register = MakeRegister(cls, index);
  return a;
}

inline InstrArgument MemArg(int baseIndex, int32_t displacement, OperandSizeCode size) {
  InstrArgument a;
  a.Init(akMemory);
  a.Size = size;
  if (baseIndex >= 0) a.Memory.Base = MakeRegister(rcGeneral, baseIndex);
  a.Memory.Displacement = displacement;
  return a;
}

inline InstrArgument AbsArg(uint32_t address, OperandSizeCode size) { return MemArg(-1, int32_t(address), size); }

inline InstrArgument ConstArg(int32_t value, OperandSizeCode size, IX64Symbol* ref = nullptr,
                              ReferenceKind kind = rkNone) {
  InstrArgument a;
  a.Init(akConstant);
  a.Size = size;
  a.Immediate = value;
  a.RefObject = ref;
  a.RefKind = kind;
  return a;
}

// Operand of a template.
struct OperandSpec {
  ArgumentKind Kind = akNone;
  uint8_t NumberType = 0;  // 0 unspecified, 1 integer, 2 float
  OperandSizeCode Size = oscNone;
  RegisterClassCode RegClass = rcNone;
  uint8_t RegMask = 0;  // bit n: register index n allowed; 0xFF any of the class
};

}  // namespace kvr
