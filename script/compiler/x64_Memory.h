#pragma once
// Memory operands: base register (class 0 = absolute address), index, scale and displacement.
#include <cstdint>

#include "script/compiler/x64_Registers.h"

namespace kvr {

struct MemoryOperand {
  RegisterRef Base;
  RegisterRef Index;
  uint8_t Scale = 0;  // 0: no index; 1..3 are the SIB scale bits
  int32_t Displacement = 0;
};

}  // namespace kvr
