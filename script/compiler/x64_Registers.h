#pragma once
// Register references: a register class and an index 0..7 in the x86 register numbering.
#include <cstdint>

namespace kvr {

using RegisterClassCode = uint8_t;

enum : RegisterClassCode {
  rcNone = 0,
  rcGeneral = 1,
  rcMMX = 2,
  rcXMM = 3,
  rcX87 = 4,
  rcDebug = 7,
};

// General register indexes (eax/ax/al .. edi/di/bh).
enum : uint8_t { regEAX = 0, regECX = 1, regEDX = 2, regEBX = 3, regESP = 4, regEBP = 5, regESI = 6, regEDI = 7 };

struct RegisterRef {
  RegisterClassCode Class = rcNone;
  uint8_t Index = 0;
};

inline uint8_t ClampRegisterIndex(int index) { return (index >= 0 && index <= 7) ? uint8_t(index) : 0; }

inline RegisterRef MakeRegister(RegisterClassCode cls, int index) { return RegisterRef{cls, ClampRegisterIndex(index)}; }

inline bool operator==(const RegisterRef& a, const RegisterRef& b) { return a.Class == b.Class && a.Index == b.Index; }

}  // namespace kvr
