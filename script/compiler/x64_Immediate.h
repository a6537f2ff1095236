#pragma once
// Immediates: one signed 32-bit value and the smallest size code that holds it.
#include <cstdint>

#include "script/compiler/x64_Types.h"

namespace kvr {

inline OperandSizeCode ImmediateSizeCode(int32_t value, bool isSigned) {
  if (value == 0) return oscNone;
  if (isSigned) {
    if (value >= -128 && value <= 127) return osc8;
    if (value >= -32768 && value <= 32767) return osc16;
    return osc32;
  }
  const uint32_t u = uint32_t(value);
  if (u <= 0xFF) return osc8;
  if (u <= 0xFFFF) return osc16;
  return osc32;
}

}  // namespace kvr
