#pragma once
// SIB byte composition.
#include <cstdint>

namespace kvr {

inline uint8_t SibByte(uint8_t scale, uint8_t index, uint8_t base) { return uint8_t(scale * 64 + index * 8 + base); }

}  // namespace kvr
