#pragma once
// Operand size codes of the x86 back end: one byte naming the width of an operand.
#include <cstdint>

namespace kvr {

using OperandSizeCode = uint8_t;

enum : OperandSizeCode {
  oscNone = 0,
  osc8 = 1,
  osc16 = 2,
  osc32 = 3,
  osc64 = 4,
  osc80 = 5,
  osc128 = 6,
};

// 1, 2, 4, 8, 10, 16 bytes to codes 1..6; any other count gives 0.
inline OperandSizeCode SizeCodeOfBytes(uint32_t bytes) {
  switch (bytes) {
    case 1: return osc8;
    case 2: return osc16;
    case 4: return osc32;
    case 8: return osc64;
    case 10: return osc80;
    case 16: return osc128;
    default: return oscNone;
  }
}

// Codes 1..6 (low seven bits) back to their byte counts; anything else gives 0.
inline uint32_t BytesOfSizeCode(OperandSizeCode code) {
  static const uint8_t kBytes[7] = {0, 1, 2, 4, 8, 10, 16};
  const unsigned c = code & 0x7F;
  return c <= 6 ? kBytes[c] : 0;
}

}  // namespace kvr
