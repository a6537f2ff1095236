#pragma once
// ModRM and SIB byte composition.
#include <cstdint>

namespace kvr {

inline uint8_t ModRmByte(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod * 64 + reg * 8 + rm); }

inline uint8_t ClampScale(int scale) { return (scale >= 0 && scale <= 3) ? uint8_t(scale) : 0; }

}  // namespace kvr
