#include "script/cpu/KVRCpu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "script/cpu/KVRJit.h"
#include "script/cpu/KVRNatives.h"

namespace kvr {

using namespace GuestLayout;

std::string GuestHex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "$%.8X", AValue);
  return b;
}

namespace {

// A fault with a fixed message, out of line: the handlers that may raise one need no frame for
// building the message on their common path.
[[noreturn, gnu::noinline, gnu::cold]] void FaultAt(TKVRCpu& c, TKVRFaultKind AKind, const TKVRDecoded* d,
                                                     const char* AWhat) {
  c.Fault(AKind, d, AWhat);
}

// ---------------------------------------------------------------------------------------------
// Operand access
// ---------------------------------------------------------------------------------------------

template <int S> struct UT;
template <> struct UT<1> { using T = uint8_t; using ST = int8_t; };
template <> struct UT<2> { using T = uint16_t; using ST = int16_t; };
template <> struct UT<4> { using T = uint32_t; using ST = int32_t; };
template <int S> using U = typename UT<S>::T;
template <int S> using SI = typename UT<S>::ST;

enum : uint8_t {
  FL_EXPLICIT = KVRFlExplicit, FL_ADD = KVRFlAdd, FL_SUB = KVRFlSub, FL_LOGIC = KVRFlLogic,
  FL_SHL = KVRFlShl, FL_SHR = KVRFlShr, FL_MUL = KVRFlMul,
};

inline uint32_t Ea(const TKVRCpu& c, const TKVRDecoded* d) {
  return c.R[d->Base] + (c.R[d->Index] << d->Scale) + uint32_t(d->Disp);
}
// The quick forms' address: Q 2 is the form the decoder picks for an operand without an index.
template <int Q> inline uint32_t EaQ(const TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (Q == 2) return c.R[d->Base] + uint32_t(d->Disp);
  else return Ea(c, d);
}

template <int S> inline U<S> RegGet(const TKVRCpu& c, uint8_t r) {
  if constexpr (S == 1) return reinterpret_cast<const uint8_t*>(c.R)[r];
  else if constexpr (S == 2) return uint16_t(c.R[r]);
  else return c.R[r];
}
template <int S> inline void RegSet(TKVRCpu& c, uint8_t r, U<S> v) {
  if constexpr (S == 1) reinterpret_cast<uint8_t*>(c.R)[r] = v;
  else if constexpr (S == 2) c.R[r] = (c.R[r] & 0xFFFF0000u) | v;
  else c.R[r] = v;
}

// The page test of an access that is not inside the CPU's own stack: raises the fault, or
// passes an access across two pages whose permissions both allow it.
[[gnu::noinline]] uint8_t* MemPtrPages(TKVRCpu& c, const TKVRDecoded* d, uint32_t a, uint32_t size, uint8_t need) {
  const uint32_t last = a + size - 1;
  const std::atomic<uint8_t>* perm = c.PermTable;
  const bool ok = ((a ^ last) >> GuestLayout::PageShift) == 0
                      ? (perm[a >> GuestLayout::PageShift].load(std::memory_order_relaxed) & need) == need
                      : last > a && (perm[a >> GuestLayout::PageShift].load(std::memory_order_relaxed) & need) == need &&
                            (perm[last >> GuestLayout::PageShift].load(std::memory_order_relaxed) & need) == need;
  if (!ok) c.MemFault(d, a);
  return c.MemBase + a;
}

// The host pointer of a guest access that needs no more than one test, or nullptr: the CPU's own
// stack stays committed read-write while the CPU lives, so an access inside it needs no page
// lookup, and any other access within one page needs one.
[[gnu::always_inline]] inline uint8_t* TryPtr(TKVRCpu& c, uint32_t a, uint32_t size, uint8_t need) {
  uint8_t* const p = c.MemBase + a;
  if (p == nullptr) __builtin_unreachable();  // guest memory is never at host address 0
  if (__builtin_expect(a - c.StackLow < c.StackWindow, 1)) return p;
  if (__builtin_expect(((a ^ (a + size - 1)) >> GuestLayout::PageShift) == 0, 1) &&
      __builtin_expect((c.PermTable[a >> GuestLayout::PageShift].load(std::memory_order_relaxed) & need) == need, 1))
    return p;
  return nullptr;
}
// The host pointer of a 4-byte access at an absolute address that lies within one page (the
// decoder checks both, AbsoluteInPage), or nullptr where its page does not allow it: such an
// operand is not looked for in the stack window first. (One inside the stack then takes the way
// that tests more, which gives the same.)
[[gnu::always_inline]] inline uint8_t* TryAbsolutePtr(TKVRCpu& c, const TKVRDecoded* d, uint8_t need) {
  const uint32_t a = uint32_t(d->Disp);
  if (__builtin_expect((c.PermTable[a >> GuestLayout::PageShift].load(std::memory_order_relaxed) & need) == need, 1))
    return c.MemBase + a;
  return nullptr;
}
// The host pointer of a guest access, checked against the page permissions.
[[gnu::always_inline]] inline uint8_t* MemPtr(TKVRCpu& c, const TKVRDecoded* d, uint32_t a, uint32_t size, uint8_t need) {
  if (uint8_t* p = TryPtr(c, a, size, need)) return p;
  return MemPtrPages(c, d, a, size, need);
}
// Handlers come in two forms: with Try, an instruction whose accesses need more than TryPtr's
// test (or that faults) returns nullptr before it changes anything, and the handler the decoder
// picks runs it again in the full form, out of line; the common case so runs without a call.
template <int Try> [[gnu::always_inline]] inline uint8_t* Ptr(TKVRCpu& c, const TKVRDecoded* d, uint32_t a, uint32_t size, uint8_t need) {
  if constexpr (Try) return TryPtr(c, a, size, need);
  else return MemPtr(c, d, a, size, need);
}
template <auto H> [[gnu::noinline]] const TKVRDecoded* Full(TKVRCpu& c, const TKVRDecoded* d) { return H(c, d); }
// The decoder's handler of an implementation I<Try>: the quick form, else the full one.
template <const TKVRDecoded* (*Quick)(TKVRCpu&, const TKVRDecoded*), const TKVRDecoded* (*Slow)(TKVRCpu&, const TKVRDecoded*)>
[[gnu::always_inline]] inline const TKVRDecoded* TryFirst(TKVRCpu& c, const TKVRDecoded* d) {
  if (const TKVRDecoded* n = Quick(c, d); __builtin_expect(n != nullptr, 1)) return n;
  return Full<Slow>(c, d);
}

template <class T> inline T Ld(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
// Guest stores go through this union, a type no host object has: GCC and clang then know that a
// store to guest memory leaves the CPU's fields and the decoded instructions as they were, and
// keep the memory base, the stack bounds, the registers and the operands in host registers
// across it (a store through uint8_t* may alias anything, so they were loaded again after every
// guest store). All sizes share the one type, so stores of different sizes to the same bytes
// stay in their order; loads stay byte copies, which alias everything.
union [[gnu::packed, gnu::aligned(1)]] TGuestCell {
  uint16_t W16;
  uint32_t W32;
  uint64_t W64;
  float F32;
  double F64;
};
template <class T> inline void St(uint8_t* p, T v) {
  TGuestCell* const cell = reinterpret_cast<TGuestCell*>(p);
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>) *p = uint8_t(v);
  else if constexpr (sizeof(T) == 2) cell->W16 = uint16_t(v);
  else if constexpr (std::is_same_v<T, float>) cell->F32 = v;
  else if constexpr (std::is_same_v<T, double>) cell->F64 = v;
  else if constexpr (sizeof(T) == 4) cell->W32 = uint32_t(v);
  else if constexpr (sizeof(T) == 8) cell->W64 = uint64_t(v);
  else std::memcpy(p, &v, sizeof(T));
}

template <int S> inline void SetFlags(TKVRCpu& c, uint8_t op, U<S> a, U<S> b, U<S> r) {
  c.FlOp = op;
  c.FlSize = S;
  c.FlA = a;
  c.FlB = b;
  c.FlRes = r;
}

inline void Push(TKVRCpu& c, const TKVRDecoded* d, uint32_t v) {
  const uint32_t esp = c.R[ESP] - 4;
  if (__builtin_expect(esp - c.StackLow < c.StackWindow, 1)) {  // inside the stack: no other test
    St<uint32_t>(c.MemBase + esp, v);
    c.R[ESP] = esp;
    return;
  }
  if (__builtin_expect(esp < c.StackLow || esp > c.R[ESP], 0))
    FaultAt(c, TKVRFaultKind::StackOverflow, d, "Stack overflow");
  St<uint32_t>(MemPtr(c, d, esp, 4, GuestPermWrite), v);
  c.R[ESP] = esp;
}
inline void CheckStop(TKVRCpu& c, const TKVRDecoded* d) {
  if (__builtin_expect(c.StopRequested(), 0)) FaultAt(c, TKVRFaultKind::Stopped, d, "Script stopped");
}

// Folds the host x87 exception flags raised by the emulated arithmetic into the guest's sticky
// bits and clears them on the host.
inline void FoldHostFlags(TKVRCpu& c) {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=m"(sw));
  c.Fpu.Sw |= uint16_t(sw & 0x3F);
  asm volatile("fnclex");
}
inline void ClearHostFlags() { asm volatile("fnclex"); }
inline uint16_t HostStatus() {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=a"(sw));
  return sw;
}

inline bool Parity(uint32_t v) { return !__builtin_parity(v & 0xFF); }

inline int32_t SignExt(uint32_t v, int size) {
  return size == 4 ? int32_t(v) : size == 2 ? int32_t(int16_t(v)) : int32_t(int8_t(v));
}

bool Condition(const TKVRCpu& c, uint8_t cc) {
  if (c.FlOp == FL_SUB) {
    const uint32_t a = c.FlA, b = c.FlB;
    switch (cc) {
      case 0x4: return a == b;
      case 0x5: return a != b;
      case 0x2: return a < b;
      case 0x3: return a >= b;
      case 0x6: return a <= b;
      case 0x7: return a > b;
      default: break;
    }
    const int32_t sa = SignExt(a, c.FlSize), sb = SignExt(b, c.FlSize);
    switch (cc) {
      case 0xC: return sa < sb;
      case 0xD: return sa >= sb;
      case 0xE: return sa <= sb;
      default: return sa > sb;
    }
  }
  const uint32_t f = c.Eflags();
  const bool cf = f & FlagCF, zf = f & FlagZF, sf = f & FlagSF, of = f & FlagOF;
  switch (cc) {
    case 0x4: return zf;
    case 0x5: return !zf;
    case 0x2: return cf;
    case 0x3: return !cf;
    case 0x6: return cf || zf;
    case 0x7: return !cf && !zf;
    case 0xC: return sf != of;
    case 0xD: return sf == of;
    case 0xE: return zf || sf != of;
    default: return !zf && sf == of;
  }
}

// ---------------------------------------------------------------------------------------------
// Integer handlers
// ---------------------------------------------------------------------------------------------

enum Form { RR, RM, MR, RI, MI };
enum AluOp { OpAdd, OpOr, OpAnd, OpSub, OpXor, OpCmp };

const TKVRDecoded* HInvalid(TKVRCpu& c, const TKVRDecoded* d) {
  c.Fault(TKVRFaultKind::InvalidOpcode, d, "Invalid instruction " + GuestHex(d->Op).substr(7));
}
const TKVRDecoded* HBadJump(TKVRCpu& c, const TKVRDecoded* d) {
  c.Fault(TKVRFaultKind::BadTarget, d, "Jump to " + GuestHex(d->Imm) + ", which is not an instruction");
}
const TKVRDecoded* HBreak(TKVRCpu& c, const TKVRDecoded* d) {
  FaultAt(c, TKVRFaultKind::Breakpoint, d, "Breakpoint");
}
const TKVRDecoded* HNop(TKVRCpu&, const TKVRDecoded* d) { return d + 1; }
// Falling off the end of a block.
const TKVRDecoded* HEnd(TKVRCpu& c, const TKVRDecoded* d) {
  FaultAt(c, TKVRFaultKind::BadTarget, d, "Execution left the code block");
}

template <int O, int S, int F, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IAlu(TKVRCpu& c, const TKVRDecoded* d) {
  using T = U<S>;
  T a, b;
  uint8_t* p = nullptr;
  if constexpr (F == MR || F == MI) {
    p = Ptr<Try>(c, d, EaQ<Try>(c, d), S, O == OpCmp ? GuestPermRead : GuestPermRead | GuestPermWrite);
    if constexpr (Try)
      if (!p) return nullptr;
    a = Ld<T>(p);
  } else {
    a = RegGet<S>(c, d->R1);
  }
  if constexpr (F == RR || F == MR) b = RegGet<S>(c, d->R2);
  else if constexpr (F == RM) {
    const uint8_t* q = Ptr<Try>(c, d, EaQ<Try>(c, d), S, GuestPermRead);
    if constexpr (Try)
      if (!q) return nullptr;
    b = Ld<T>(q);
  } else b = T(d->Imm);
  T r;
  if constexpr (O == OpAdd) {
    r = T(a + b);
    SetFlags<S>(c, FL_ADD, a, b, r);
  } else if constexpr (O == OpSub || O == OpCmp) {
    r = T(a - b);
    SetFlags<S>(c, FL_SUB, a, b, r);
  } else {
    r = O == OpAnd ? T(a & b) : O == OpOr ? T(a | b) : T(a ^ b);
    SetFlags<S>(c, FL_LOGIC, a, b, r);
  }
  if constexpr (O != OpCmp) {
    if constexpr (F == MR || F == MI) St<T>(p, r);
    else RegSet<S>(c, d->R1, r);
  }
  return d + 1;
}
template <int O, int S, int F, int Q = 1> const TKVRDecoded* HAlu(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (F == RR || F == RI) return IAlu<O, S, F, 0>(c, d);
  else return TryFirst<&IAlu<O, S, F, Q>, &IAlu<O, S, F, 0>>(c, d);
}

// sub esp, imm: the frame allocation of every prologue; checked against the stack limit.
[[gnu::always_inline]] inline const TKVRDecoded* HSubEsp(TKVRCpu& c, const TKVRDecoded* d) {
  const uint32_t a = c.R[ESP], b = d->Imm, r = a - b;
  if (__builtin_expect(r < c.StackLow || r > a, 0)) FaultAt(c, TKVRFaultKind::StackOverflow, d, "Stack overflow");
  SetFlags<4>(c, FL_SUB, a, b, r);
  c.R[ESP] = r;
  return d + 1;
}

template <int S, int F, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IMov(TKVRCpu& c, const TKVRDecoded* d) {
  using T = U<S>;
  T v;
  if constexpr (F == RR || F == MR) v = RegGet<S>(c, d->R2);
  else if constexpr (F == RM) {
    const uint8_t* q = Ptr<Try>(c, d, EaQ<Try>(c, d), S, GuestPermRead);
    if constexpr (Try)
      if (!q) return nullptr;
    v = Ld<T>(q);
  } else v = T(d->Imm);
  if constexpr (F == MR || F == MI) {
    uint8_t* p = Ptr<Try>(c, d, EaQ<Try>(c, d), S, GuestPermWrite);
    if constexpr (Try)
      if (!p) return nullptr;
    St<T>(p, v);
  } else RegSet<S>(c, d->R1, v);
  return d + 1;
}
template <int S, int F, int Q = 1> const TKVRDecoded* HMov(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (F == RR || F == RI) return IMov<S, F, 0>(c, d);
  else return TryFirst<&IMov<S, F, Q>, &IMov<S, F, 0>>(c, d);
}

template <int DS, int SS, bool Signed, bool Mem> const TKVRDecoded* HMovx(TKVRCpu& c, const TKVRDecoded* d) {
  U<SS> v;
  if constexpr (Mem) v = Ld<U<SS>>(MemPtr(c, d, Ea(c, d), SS, GuestPermRead));
  else v = RegGet<SS>(c, d->R2);
  const uint32_t w = Signed ? uint32_t(int32_t(SI<SS>(v))) : uint32_t(v);
  RegSet<DS>(c, d->R1, U<DS>(w));
  return d + 1;
}

template <int S> [[gnu::always_inline]] inline const TKVRDecoded* HLea(TKVRCpu& c, const TKVRDecoded* d) {
  RegSet<S>(c, d->R1, U<S>(Ea(c, d)));
  return d + 1;
}

template <int S, bool Mem> const TKVRDecoded* HNot(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (Mem) {
    uint8_t* p = MemPtr(c, d, Ea(c, d), S, GuestPermRead | GuestPermWrite);
    St<U<S>>(p, U<S>(~Ld<U<S>>(p)));
  } else {
    RegSet<S>(c, d->R1, U<S>(~RegGet<S>(c, d->R1)));
  }
  return d + 1;
}

// Count: 0 one, 1 immediate, 2 cl.
template <bool Left, int S, bool Mem, int Count> const TKVRDecoded* HShift(TKVRCpu& c, const TKVRDecoded* d) {
  using T = U<S>;
  uint32_t n = Count == 0 ? 1u : Count == 1 ? d->Imm : (c.R[ECX] & 0xFF);
  n &= 31;
  uint8_t* p = nullptr;
  T a;
  if constexpr (Mem) {
    p = MemPtr(c, d, Ea(c, d), S, GuestPermRead | GuestPermWrite);
    a = Ld<T>(p);
  } else {
    a = RegGet<S>(c, d->R1);
  }
  if (n == 0) return d + 1;
  const T r = Left ? T(uint32_t(a) << n) : T(uint32_t(a) >> n);
  SetFlags<S>(c, Left ? FL_SHL : FL_SHR, a, T(n), r);
  if constexpr (Mem) St<T>(p, r);
  else RegSet<S>(c, d->R1, r);
  return d + 1;
}

template <int S, bool Mem> inline U<S> RmValue(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (Mem) return Ld<U<S>>(MemPtr(c, d, Ea(c, d), S, GuestPermRead));
  else return RegGet<S>(c, d->R1);
}

template <int S, bool Signed, bool Mem, int Try>
[[gnu::always_inline]] inline const TKVRDecoded* IMul1(TKVRCpu& c, const TKVRDecoded* d) {
  U<S> src;
  if constexpr (Mem) {
    const uint8_t* q = Ptr<Try>(c, d, EaQ<Try>(c, d), S, GuestPermRead);
    if constexpr (Try)
      if (!q) return nullptr;
    src = Ld<U<S>>(q);
  } else {
    src = RegGet<S>(c, d->R1);
  }
  if constexpr (S == 1) {
    const uint8_t al = uint8_t(c.R[EAX]);
    uint16_t r;
    bool over;
    if (Signed) {
      const int16_t sr = int16_t(int8_t(al) * int8_t(src));
      r = uint16_t(sr);
      over = sr != int8_t(sr);
    } else {
      r = uint16_t(al * src);
      over = (r >> 8) != 0;
    }
    c.R[EAX] = (c.R[EAX] & 0xFFFF0000u) | r;
    SetFlags<1>(c, FL_MUL, 0, over, uint8_t(r));
  } else if constexpr (S == 2) {
    const uint16_t ax = uint16_t(c.R[EAX]);
    uint32_t r;
    bool over;
    if (Signed) {
      const int32_t sr = int32_t(int16_t(ax)) * int16_t(src);
      r = uint32_t(sr);
      over = sr != int16_t(sr);
    } else {
      r = uint32_t(ax) * src;
      over = (r >> 16) != 0;
    }
    c.R[EAX] = (c.R[EAX] & 0xFFFF0000u) | (r & 0xFFFF);
    c.R[EDX] = (c.R[EDX] & 0xFFFF0000u) | (r >> 16);
    SetFlags<2>(c, FL_MUL, 0, over, uint16_t(r));
  } else {
    uint64_t r;
    bool over;
    if (Signed) {
      const int64_t sr = int64_t(int32_t(c.R[EAX])) * int32_t(src);
      r = uint64_t(sr);
      over = sr != int32_t(sr);
    } else {
      r = uint64_t(c.R[EAX]) * src;
      over = (r >> 32) != 0;
    }
    c.R[EAX] = uint32_t(r);
    c.R[EDX] = uint32_t(r >> 32);
    SetFlags<4>(c, FL_MUL, 0, over, uint32_t(r));
  }
  return d + 1;
}
template <int S, bool Signed, bool Mem, int Q = 1> const TKVRDecoded* HMul1(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (Mem && S == 4) return TryFirst<&IMul1<S, Signed, Mem, Q>, &IMul1<S, Signed, Mem, 0>>(c, d);
  else return IMul1<S, Signed, Mem, 0>(c, d);
}

// imul r, r/m (Imm3 = false) and imul r, r/m, imm (Imm3 = true)
template <int S, bool Mem, bool Imm3> const TKVRDecoded* HImul(TKVRCpu& c, const TKVRDecoded* d) {
  U<S> b;
  if constexpr (Mem) b = Ld<U<S>>(MemPtr(c, d, Ea(c, d), S, GuestPermRead));
  else b = RegGet<S>(c, d->R2);
  const int64_t a = Imm3 ? int64_t(SI<S>(U<S>(d->Imm))) : int64_t(SI<S>(RegGet<S>(c, d->R1)));
  const int64_t r = a * SI<S>(b);
  const U<S> lo = U<S>(r);
  SetFlags<S>(c, FL_MUL, 0, r != SI<S>(lo), lo);
  RegSet<S>(c, d->R1, lo);
  return d + 1;
}

template <int S, bool Signed, bool Mem> const TKVRDecoded* HDiv(TKVRCpu& c, const TKVRDecoded* d) {
  const U<S> src = RmValue<S, Mem>(c, d);
  if (src == 0) FaultAt(c, TKVRFaultKind::DivideError, d, "Division by zero");
  if constexpr (S == 1) {
    const uint16_t ax = uint16_t(c.R[EAX]);
    uint8_t q, r;
    if (Signed) {
      const int32_t n = int16_t(ax), v = int8_t(src);
      const int32_t sq = n / v;
      if (sq != int8_t(sq)) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      q = uint8_t(sq);
      r = uint8_t(n % v);
    } else {
      const uint32_t uq = ax / src;
      if (uq > 0xFF) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      q = uint8_t(uq);
      r = uint8_t(ax % src);
    }
    c.R[EAX] = (c.R[EAX] & 0xFFFF0000u) | (uint32_t(r) << 8) | q;
  } else if constexpr (S == 2) {
    const uint32_t n = (c.R[EDX] << 16) | (c.R[EAX] & 0xFFFF);
    uint16_t q, r;
    if (Signed) {
      const int32_t sn = int32_t(n), v = int16_t(src);
      const int64_t sq = int64_t(sn) / v;
      if (sq != int16_t(sq)) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      q = uint16_t(sq);
      r = uint16_t(int64_t(sn) % v);
    } else {
      const uint32_t uq = n / src;
      if (uq > 0xFFFF) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      q = uint16_t(uq);
      r = uint16_t(n % src);
    }
    c.R[EAX] = (c.R[EAX] & 0xFFFF0000u) | q;
    c.R[EDX] = (c.R[EDX] & 0xFFFF0000u) | r;
  } else {
    const uint64_t n = (uint64_t(c.R[EDX]) << 32) | c.R[EAX];
    if (Signed) {
      const int64_t sn = int64_t(n), v = int32_t(src);
      if (sn == INT64_MIN && v == -1) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      const int64_t sq = sn / v;
      if (sq != int32_t(sq)) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      c.R[EAX] = uint32_t(sq);
      c.R[EDX] = uint32_t(sn % v);
    } else {
      const uint64_t uq = n / src;
      if (uq > 0xFFFFFFFFu) FaultAt(c, TKVRFaultKind::DivideError, d, "Division overflow");
      c.R[EAX] = uint32_t(uq);
      c.R[EDX] = uint32_t(n % src);
    }
  }
  return d + 1;
}

template <int S> const TKVRDecoded* HCwd(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (S == 2) c.R[EDX] = (c.R[EDX] & 0xFFFF0000u) | ((c.R[EAX] & 0x8000) ? 0xFFFF : 0);
  else c.R[EDX] = (c.R[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
  return d + 1;
}

// push: Src 0 register, 1 memory, 2 immediate
template <int S, int Src, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IPush(TKVRCpu& c, const TKVRDecoded* d) {
  uint32_t v;
  if constexpr (Src == 0) v = RegGet<S>(c, d->R1);
  else if constexpr (Src == 1) {
    const uint8_t* q = Ptr<Try>(c, d, EaQ<Try>(c, d), S, GuestPermRead);
    if constexpr (Try)
      if (!q) return nullptr;
    v = Ld<U<S>>(q);
  } else v = d->Imm;
  if constexpr (Try) {
    static_assert(S == 4);
    const uint32_t esp = c.R[ESP] - 4;
    if (__builtin_expect(esp - c.StackLow >= c.StackWindow, 0)) return nullptr;
    St<uint32_t>(c.MemBase + esp, v);
    c.R[ESP] = esp;
  } else if constexpr (S == 4) {
    Push(c, d, v);
  } else {
    const uint32_t esp = c.R[ESP] - 2;
    if (esp < c.StackLow || esp > c.R[ESP]) FaultAt(c, TKVRFaultKind::StackOverflow, d, "Stack overflow");
    St<uint16_t>(MemPtr(c, d, esp, 2, GuestPermWrite), uint16_t(v));
    c.R[ESP] = esp;
  }
  return d + 1;
}
template <int S, int Src, int Q = 1> const TKVRDecoded* HPush(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (S == 4) return TryFirst<&IPush<S, Src, Q>, &IPush<S, Src, 0>>(c, d);
  else return IPush<S, Src, 0>(c, d);
}

template <int S, bool Mem, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IPop(TKVRCpu& c, const TKVRDecoded* d) {
  const uint8_t* q = Ptr<Try>(c, d, c.R[ESP], S, GuestPermRead);
  if constexpr (Try)
    if (!q) return nullptr;
  const U<S> v = Ld<U<S>>(q);
  c.R[ESP] += S;
  if constexpr (Mem) St<U<S>>(MemPtr(c, d, EaQ<Try>(c, d), S, GuestPermWrite), v);
  else RegSet<S>(c, d->R1, v);
  return d + 1;
}
template <int S, bool Mem> const TKVRDecoded* HPop(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (Mem) return IPop<S, Mem, 0>(c, d);
  else return TryFirst<&IPop<S, Mem, 1>, &IPop<S, Mem, 0>>(c, d);
}

// The overflow flag alone, which sahf keeps: cheap for the kinds float compares meet.
inline uint32_t OverflowFlag(const TKVRCpu& c) {
  if (c.FlOp == FL_EXPLICIT) return c.FlA & FlagOF;
  if (c.FlOp == FL_LOGIC) return 0;
  if (c.FlOp == FL_SUB && c.FlSize == 4) return ((c.FlA ^ c.FlB) & (c.FlA ^ c.FlRes)) >> 31 ? uint32_t(FlagOF) : 0u;
  return c.Eflags() & FlagOF;
}

const TKVRDecoded* HSahf(TKVRCpu& c, const TKVRDecoded* d) {
  const uint32_t ah = (c.R[EAX] >> 8) & 0xFF;
  const uint32_t keep = OverflowFlag(c);
  c.SetEflags(keep | (ah & (FlagSF | FlagZF | FlagAF | FlagPF | FlagCF)));
  return d + 1;
}

// ---------------------------------------------------------------------------------------------
// Control transfer
// ---------------------------------------------------------------------------------------------

const TKVRDecoded* HJmp(TKVRCpu& c, const TKVRDecoded* d) {
  CheckStop(c, d);
  return d->Target;
}

// The condition CC after a 32-bit cmp a, b.
template <uint8_t CC> inline bool CmpTaken(uint32_t a, uint32_t b) {
  if constexpr (CC == 0x4) return a == b;
  else if constexpr (CC == 0x5) return a != b;
  else if constexpr (CC == 0x2) return a < b;
  else if constexpr (CC == 0x3) return a >= b;
  else if constexpr (CC == 0x6) return a <= b;
  else if constexpr (CC == 0x7) return a > b;
  else if constexpr (CC == 0xC) return int32_t(a) < int32_t(b);
  else if constexpr (CC == 0xD) return int32_t(a) >= int32_t(b);
  else if constexpr (CC == 0xE) return int32_t(a) <= int32_t(b);
  else return int32_t(a) > int32_t(b);
}
template <uint8_t CC> inline bool Taken(const TKVRCpu& c) {
  if (c.FlOp == FL_SUB && c.FlSize == 4) return CmpTaken<CC>(c.FlA, c.FlB);
  return Condition(c, CC);
}

template <uint8_t CC> const TKVRDecoded* HJcc(TKVRCpu& c, const TKVRDecoded* d) {
  CheckStop(c, d);
  return Taken<CC>(c) ? d->Target : d + 1;
}

// A 32-bit cmp and the conditional jump after it, dispatched once. The jump keeps its own entry
// (it may be a jump target itself); the flags are recorded as the cmp alone would.
// Q 0 runs the compare's full form (the quick one's way out, by a tail call).
// A stop request is seen before the quick form runs, so the flags it records are read back
// without a reload; the full form then runs the compare and raises the stop at the jump.
template <int F, uint8_t CC, int Q = 1> const TKVRDecoded* HCmpJcc(TKVRCpu& c, const TKVRDecoded* d) {
  const TKVRDecoded* j = d + 1;
  if constexpr (Q == 0) {
    IAlu<OpCmp, 4, F, 0>(c, d);
    if (__builtin_expect(c.StopRequested(), 0)) FaultAt(c, TKVRFaultKind::Stopped, j, "Script stopped");
  } else {
    if (__builtin_expect(c.StopRequested(), 0)) return Full<&HCmpJcc<F, CC, 0>>(c, d);
    if constexpr (F == RR || F == RI) IAlu<OpCmp, 4, F, 0>(c, d);
    else if (__builtin_expect(IAlu<OpCmp, 4, F, Q>(c, d) == nullptr, 0)) return Full<&HCmpJcc<F, CC, 0>>(c, d);
  }
  return Taken<CC>(c) ? j->Target : d + 2;
}

const TKVRDecoded* HCallLocalFull(TKVRCpu& c, const TKVRDecoded* d) {
  CheckStop(c, d);
  Push(c, d, d->Eip + d->Len);
  return d->Target;
}
// The common case, a push inside the CPU's own stack with no stop requested, needs no frame.
const TKVRDecoded* HCallLocal(TKVRCpu& c, const TKVRDecoded* d) {
  const uint32_t esp = c.R[ESP] - 4;
  if (__builtin_expect(c.StopRequested() || esp - c.StackLow >= c.StackWindow, 0)) return Full<&HCallLocalFull>(c, d);
  St<uint32_t>(c.MemBase + esp, d->Eip + d->Len);
  c.R[ESP] = esp;
  return d->Target;
}

inline const TKVRDecoded* CallGate(TKVRCpu& c, const TKVRDecoded* d, TGuestAddr ATarget) {
  const TKVRNativeEntry* e = c.Natives().AtGate(ATarget);
  if (__builtin_expect(e == nullptr, 0))
    c.Fault(TKVRFaultKind::BadTarget, d, "Call of " + GuestHex(ATarget) + ", which is no native");
  c.Eip = d->Eip;
  // The guest's pending x87 exception flags go to its status word before the native runs, and
  // whatever the native's own arithmetic raised is dropped afterwards. Both are rare, so the
  // clearing instruction runs only when a flag is up.
  if (uint16_t sw = HostStatus(); sw & 0x3F) {
    c.Fpu.Sw |= uint16_t(sw & 0x3F);
    ClearHostFlags();
  }
  try {
    e->Thunk(c, *e);
  } catch (const EKVRGuestFault& f) {
    c.Fault(TKVRFaultKind::AccessViolation, d, std::string(f.what()) + " in native " + e->Name);
  }
  if (HostStatus() & 0x3F) ClearHostFlags();
  CheckStop(c, d);
  return d + 1;
}

const TKVRDecoded* HCallGate(TKVRCpu& c, const TKVRDecoded* d) { return CallGate(c, d, d->Imm); }

const TKVRDecoded* CallAny(TKVRCpu& c, const TKVRDecoded* d, TGuestAddr ATarget) {
  CheckStop(c, d);
  if (ATarget - GateBase < GateEnd - GateBase) return CallGate(c, d, ATarget);
  Push(c, d, d->Eip + d->Len);
  return c.Enter(ATarget, d);
}

const TKVRDecoded* HCallFar(TKVRCpu& c, const TKVRDecoded* d) { return CallAny(c, d, d->Imm); }

template <bool Mem> const TKVRDecoded* HCallInd(TKVRCpu& c, const TKVRDecoded* d) {
  return CallAny(c, d, RmValue<4, Mem>(c, d));
}

template <bool Mem> const TKVRDecoded* HJmpInd(TKVRCpu& c, const TKVRDecoded* d) {
  CheckStop(c, d);
  const TGuestAddr t = RmValue<4, Mem>(c, d);
  const TKVRDecoded* n = c.Block->At(t);
  if (!n) c.Fault(TKVRFaultKind::BadTarget, d, "Jump to " + GuestHex(t) + ", which is not an instruction");
  return n;
}

const TKVRDecoded* HRetFull(TKVRCpu& c, const TKVRDecoded* d) {
  CheckStop(c, d);  // a return may close a loop as a jump does
  const uint32_t esp = c.R[ESP];
  const TGuestAddr ra = Ld<uint32_t>(MemPtr(c, d, esp, 4, GuestPermRead));
  c.R[ESP] = esp + 4 + d->Imm;
  if (__builtin_expect(c.Block->Contains(ra), 1)) {
    const TKVRDecoded* n = c.Block->At(ra);
    if (n) return n;
  }
  return c.Return(ra, d);
}
// The common case, a return address inside the CPU's own stack that leads into the same block
// with no stop requested, needs no frame.
const TKVRDecoded* HRet(TKVRCpu& c, const TKVRDecoded* d) {
  const uint32_t esp = c.R[ESP];
  if (__builtin_expect(!c.StopRequested() && esp - c.StackLow < c.StackWindow, 1)) {
    const uint32_t off = Ld<uint32_t>(c.MemBase + esp) - c.Block->Start;
    if (__builtin_expect(off < c.Block->Size, 1)) {
      const int32_t i = c.Block->Map[off];
      if (__builtin_expect(i >= 0, 1)) {
        c.R[ESP] = esp + 4 + d->Imm;
        return &c.Block->Insns[size_t(i)];
      }
    }
  }
  return Full<&HRetFull>(c, d);
}

// ---------------------------------------------------------------------------------------------
// x87
// ---------------------------------------------------------------------------------------------

enum : uint16_t {
  SwIE = 0x0001, SwZE = 0x0004, SwPE = 0x0020, SwSF = 0x0040,
  SwC0 = 0x0100, SwC1 = 0x0200, SwC2 = 0x0400, SwC3 = 0x4000,
};

long double Indefinite() {
  long double v = 0;
  const uint64_t mant = 0xC000000000000000ull;
  const uint16_t se = 0xFFFF;
  std::memcpy(&v, &mant, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&v) + 8, &se, 2);
  return v;
}
long double FromBits(uint64_t AMant, uint16_t ASignExp) {
  long double v = 0;
  std::memcpy(&v, &AMant, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&v) + 8, &ASignExp, 2);
  return v;
}


inline long double& StR(TKVRCpu& c, int i) { return c.Fpu.St[(c.Fpu.Top + i) & 7]; }
inline bool StEmpty(const TKVRCpu& c, int i) { return (c.Fpu.Empty >> ((c.Fpu.Top + i) & 7)) & 1; }
inline void Underflow(TKVRCpu& c) { c.Fpu.Sw = uint16_t((c.Fpu.Sw | SwIE | SwSF) & ~SwC1); }
inline long double StGet(TKVRCpu& c, int i) {
  if (__builtin_expect(StEmpty(c, i), 0)) {
    Underflow(c);
    return Indefinite();
  }
  return StR(c, i);
}
inline void StSet(TKVRCpu& c, int i, long double v) {
  const int p = (c.Fpu.Top + i) & 7;
  c.Fpu.St[p] = v;
  c.Fpu.Empty = uint8_t(c.Fpu.Empty & ~(1u << p));
}
inline void FPush(TKVRCpu& c, long double v) {
  c.Fpu.Top = (c.Fpu.Top - 1) & 7;
  const int p = c.Fpu.Top;
  if (!((c.Fpu.Empty >> p) & 1)) {
    c.Fpu.Sw |= SwIE | SwSF | SwC1;
    v = Indefinite();
  } else {
    c.Fpu.Sw &= uint16_t(~SwC1);
  }
  c.Fpu.St[p] = v;
  c.Fpu.Empty = uint8_t(c.Fpu.Empty & ~(1u << p));
}
inline void FPop(TKVRCpu& c) {
  c.Fpu.Empty = uint8_t(c.Fpu.Empty | (1u << c.Fpu.Top));
  c.Fpu.Top = (c.Fpu.Top + 1) & 7;
}

inline long double Arith(TKVRCpu& c, int op, long double x, long double y) {
  switch (op) {
    case 0: return x + y;
    case 1: return x * y;
    case 4: return x - y;
    case 5: return y - x;
    case 6:
      if (y == 0 && !std::isnan(x) && x != 0 && !std::isinf(x)) c.Fpu.Sw |= SwZE;
      return x / y;
    default:
      if (x == 0 && !std::isnan(y) && y != 0 && !std::isinf(y)) c.Fpu.Sw |= SwZE;
      return y / x;
  }
}

inline void Compare(TKVRCpu& c, long double x, long double y) {
  uint16_t sw = uint16_t(c.Fpu.Sw & ~(SwC0 | SwC1 | SwC2 | SwC3));
  if (__builtin_isunordered(x, y)) {
    sw |= SwC0 | SwC2 | SwC3 | SwIE;  // an ordered compare: every NaN is invalid
  } else if (x < y) {
    sw |= SwC0;
  } else if (x == y) {
    sw |= SwC3;
  }
  c.Fpu.Sw = sw;
}

// Memory operand kinds of the x87 forms.
enum FK { F32, F64, F80, I16, I32, I64 };
template <int K> constexpr uint32_t FSize = K == F32 ? 4 : K == F64 ? 8 : K == F80 ? 10 : K == I16 ? 2 : K == I32 ? 4 : 8;

template <int K> inline long double FLoadAt(const uint8_t* p) {
  if constexpr (K == F32) return Ld<float>(p);
  else if constexpr (K == F64) return Ld<double>(p);
  else if constexpr (K == F80) {
    long double v = 0;
    std::memcpy(&v, p, 10);
    return v;
  } else if constexpr (K == I16) return Ld<int16_t>(p);
  else if constexpr (K == I32) return Ld<int32_t>(p);
  else return (long double)Ld<int64_t>(p);
}
template <int K> inline long double FLoad(TKVRCpu& c, const TKVRDecoded* d) {
  return FLoadAt<K>(MemPtr(c, d, Ea(c, d), FSize<K>, GuestPermRead));
}

// st0 := st0 op y (op in Sub; 2 and 3 compare, 3 pops)
[[gnu::always_inline]] inline void St0Op(TKVRCpu& c, const TKVRDecoded* d, long double y) {
  const long double x = StGet(c, 0);
  if (d->Sub == 2 || d->Sub == 3) {
    Compare(c, x, y);
    if (d->Sub == 3) FPop(c);
  } else {
    c.Fpu.Sw &= uint16_t(~SwC1);
    StSet(c, 0, Arith(c, d->Sub, x, y));
  }
}
// x op y with a single- or double-precision memory operand y (Sub 0, 1, 4, 5, 6, 7: add, mul, sub,
// subr, div, divr): the host runs the guest's own instruction on it, with the same operand order,
// flags and NaN rules (converting y first would raise the denormal flag beside a NaN, where the
// instruction does not, and could pick another NaN).
#define KVR_HOST_FOP(OP)                                        \
  if constexpr (sizeof(T) == 4) asm(OP "s %1" : "+t"(x) : "m"(y)); \
  else asm(OP "l %1" : "+t"(x) : "m"(y))
template <int Sub, class T> [[gnu::always_inline]] inline long double OpMem(TKVRCpu& c, long double x, T y) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  if constexpr (Sub == 0) KVR_HOST_FOP("fadd");
  else if constexpr (Sub == 1) KVR_HOST_FOP("fmul");
  else if constexpr (Sub == 4) KVR_HOST_FOP("fsub");
  else if constexpr (Sub == 5) KVR_HOST_FOP("fsubr");
  else {
    static_assert(Sub == 6 || Sub == 7);
    // the interpreter's divide-by-zero rule; the tests of y raise no x87 flag
    const bool zeroDivisor = Sub == 6 ? y == T(0) : x == 0;
    const bool finiteDividend = Sub == 6 ? std::isfinite(x) && x != 0 : std::isfinite(y) && y != T(0);
    if (zeroDivisor && finiteDividend) c.Fpu.Sw |= SwZE;
    if constexpr (Sub == 6) KVR_HOST_FOP("fdiv");
    else KVR_HOST_FOP("fdivr");
  }
  return x;
}
template <class T> inline long double OpMem(TKVRCpu& c, uint8_t ASub, long double x, T y) {
  switch (ASub) {
    case 0: return OpMem<0>(c, x, y);
    case 1: return OpMem<1>(c, x, y);
    case 4: return OpMem<4>(c, x, y);
    case 5: return OpMem<5>(c, x, y);
    case 6: return OpMem<6>(c, x, y);
    default: return OpMem<7>(c, x, y);
  }
}
// fcom with a single- or double-precision memory operand, run by the host for the same reason:
// its condition codes replace C0-C3 (C1 is cleared) and its flags stay for the fold.
template <class T> inline void CompareMem(TKVRCpu& c, long double x, T y) {
  uint16_t sw;
  if constexpr (sizeof(T) == 4) asm volatile("fcoms %2\n\tfnstsw %0" : "=a"(sw) : "t"(x), "m"(y));
  else asm volatile("fcoml %2\n\tfnstsw %0" : "=a"(sw) : "t"(x), "m"(y));
  c.Fpu.Sw = uint16_t((c.Fpu.Sw & ~(SwC0 | SwC1 | SwC2 | SwC3)) | (sw & (SwC0 | SwC2 | SwC3)));
}
#undef KVR_HOST_FOP

// with a memory operand; integers convert exactly and without a flag, so their forms take the
// converted value
template <int K, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IFArithM(TKVRCpu& c, const TKVRDecoded* d) {
  const uint8_t* p = Ptr<Try>(c, d, EaQ<Try>(c, d), FSize<K>, GuestPermRead);
  if constexpr (Try)
    if (!p) return nullptr;
  if constexpr (K == F32 || K == F64) {
    using T = std::conditional_t<K == F32, float, double>;
    const T y = Ld<T>(p);
    const long double x = StGet(c, 0);
    if (d->Sub == 2 || d->Sub == 3) {
      CompareMem(c, x, y);
      if (d->Sub == 3) FPop(c);
    } else {
      c.Fpu.Sw &= uint16_t(~SwC1);
      StSet(c, 0, OpMem(c, d->Sub, x, y));
    }
  } else {
    St0Op(c, d, FLoadAt<K>(p));
  }
  return d + 1;
}
template <int K, int Q = 1> const TKVRDecoded* HFArithM(TKVRCpu& c, const TKVRDecoded* d) {
  return TryFirst<&IFArithM<K, Q>, &IFArithM<K, 0>>(c, d);
}
// D8 forms: with st(i)
const TKVRDecoded* HFArithSt0(TKVRCpu& c, const TKVRDecoded* d) {
  St0Op(c, d, StGet(c, d->R1));
  return d + 1;
}

// DC / DE forms: st(i) := st(i) op st0, then pop for DE
template <bool Pop> const TKVRDecoded* HFArithSti(TKVRCpu& c, const TKVRDecoded* d) {
  const long double y = StGet(c, 0);
  const long double x = StGet(c, d->R1);
  c.Fpu.Sw &= uint16_t(~SwC1);
  StSet(c, d->R1, Arith(c, d->Sub, x, y));
  if (Pop) FPop(c);
  return d + 1;
}

const TKVRDecoded* HFCompp(TKVRCpu& c, const TKVRDecoded* d) {
  const long double y = StGet(c, 1);
  const long double x = StGet(c, 0);
  Compare(c, x, y);
  FPop(c);
  FPop(c);
  return d + 1;
}

template <int K, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IFLd(TKVRCpu& c, const TKVRDecoded* d) {
  const uint8_t* p = Ptr<Try>(c, d, EaQ<Try>(c, d), FSize<K>, GuestPermRead);
  if constexpr (Try)
    if (!p) return nullptr;
  FPush(c, FLoadAt<K>(p));
  return d + 1;
}
template <int K, int Q = 1> const TKVRDecoded* HFLd(TKVRCpu& c, const TKVRDecoded* d) {
  return TryFirst<&IFLd<K, Q>, &IFLd<K, 0>>(c, d);
}

const TKVRDecoded* HFLdSt(TKVRCpu& c, const TKVRDecoded* d) {
  FPush(c, StGet(c, d->R1));
  return d + 1;
}

const TKVRDecoded* HFConst(TKVRCpu& c, const TKVRDecoded* d) {
  static const long double k[7] = {
      1.0L,
      0.0L,
      FromBits(0xC90FDAA22168C235ull, 0x4000),  // pi
      FromBits(0xB8AA3B295C17F0BCull, 0x3FFF),  // log2(e)
      FromBits(0xB17217F7D1CF79ACull, 0x3FFE),  // ln(2)
      FromBits(0xD49A784BCD1B8AFEull, 0x4000),  // log2(10)
      FromBits(0x9A209A84FBCFF799ull, 0x3FFD),  // log10(2)
  };
  FPush(c, k[d->Sub]);
  return d + 1;
}

const TKVRDecoded* HFXch(TKVRCpu& c, const TKVRDecoded* d) {
  const long double a = StGet(c, 0);
  const long double b = StGet(c, d->R1);
  StSet(c, 0, b);
  StSet(c, d->R1, a);
  c.Fpu.Sw &= uint16_t(~SwC1);
  return d + 1;
}

template <bool Pop> const TKVRDecoded* HFStSt(TKVRCpu& c, const TKVRDecoded* d) {
  StSet(c, d->R1, StGet(c, 0));
  if (Pop) FPop(c);
  return d + 1;
}

const TKVRDecoded* HFFree(TKVRCpu& c, const TKVRDecoded* d) {
  c.Fpu.Empty = uint8_t(c.Fpu.Empty | (1u << ((c.Fpu.Top + d->R1) & 7)));
  return d + 1;
}

// Rounds by the control word's rounding field.
inline long double RoundCw(const TKVRCpu& c, long double v) {
  switch ((c.Fpu.Cw >> 10) & 3) {
    case 0: return std::nearbyint(v);
    case 1: return std::floor(v);
    case 2: return std::ceil(v);
    default: return std::trunc(v);
  }
}

template <int K, bool Pop, int Try> [[gnu::always_inline]] inline const TKVRDecoded* IFSt(TKVRCpu& c, const TKVRDecoded* d) {
  uint8_t* p = Ptr<Try>(c, d, EaQ<Try>(c, d), FSize<K>, GuestPermWrite);
  if constexpr (Try)
    if (!p) return nullptr;
  const long double v = StGet(c, 0);
  c.Fpu.Sw &= uint16_t(~SwC1);
  if constexpr (K == F32) {
    St<float>(p, float(v));
  } else if constexpr (K == F64) {
    St<double>(p, double(v));
  } else if constexpr (K == F80) {
    std::memcpy(p, &v, 10);
  } else {
    using IT = std::conditional_t<K == I16, int16_t, std::conditional_t<K == I32, int32_t, int64_t>>;
    constexpr long double lo = K == I16 ? -32768.0L : K == I32 ? -2147483648.0L : -9223372036854775808.0L;
    constexpr long double hi = K == I16 ? 32768.0L : K == I32 ? 2147483648.0L : 9223372036854775808.0L;
    const long double r = RoundCw(c, v);
    IT out;
    if (std::isnan(r) || r < lo || r >= hi) {
      c.Fpu.Sw |= SwIE;
      out = std::numeric_limits<IT>::min();  // the integer indefinite
    } else {
      out = IT(r);
      if (r != v) c.Fpu.Sw |= SwPE;
    }
    St<IT>(p, out);
  }
  if (Pop) FPop(c);
  return d + 1;
}
template <int K, bool Pop, int Q = 1> const TKVRDecoded* HFSt(TKVRCpu& c, const TKVRDecoded* d) {
  return TryFirst<&IFSt<K, Pop, Q>, &IFSt<K, Pop, 0>>(c, d);
}

const TKVRDecoded* HFStswAx(TKVRCpu& c, const TKVRDecoded* d) {
  FoldHostFlags(c);
  c.R[EAX] = (c.R[EAX] & 0xFFFF0000u) | c.Fpu.StatusWord();
  return d + 1;
}
const TKVRDecoded* HFStswM(TKVRCpu& c, const TKVRDecoded* d) {
  uint8_t* p = MemPtr(c, d, Ea(c, d), 2, GuestPermWrite);
  FoldHostFlags(c);
  St<uint16_t>(p, c.Fpu.StatusWord());
  return d + 1;
}
const TKVRDecoded* HFInit(TKVRCpu& c, const TKVRDecoded* d) {
  c.Fpu.Cw = 0x037F;
  c.Fpu.Sw = 0;
  c.Fpu.Top = 0;
  c.Fpu.Empty = 0xFF;
  ClearHostFlags();
  return d + 1;
}

// ---------------------------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------------------------

inline uint8_t ByteReg(int r) { return uint8_t((r & 3) * 4 + (r >> 2)); }

template <int O, int S> TKVRHandler AluFor(int F) {
  switch (F) {
    case RR: return &HAlu<O, S, RR>;
    case RM: return &HAlu<O, S, RM>;
    case MR: return &HAlu<O, S, MR>;
    case RI: return &HAlu<O, S, RI>;
    default: return &HAlu<O, S, MI>;
  }
}
template <int O> TKVRHandler AluFor(int S, int F) {
  return S == 1 ? AluFor<O, 1>(F) : S == 2 ? AluFor<O, 2>(F) : AluFor<O, 4>(F);
}
TKVRHandler Alu(int O, int S, int F) {
  switch (O) {
    case OpAdd: return AluFor<OpAdd>(S, F);
    case OpOr: return AluFor<OpOr>(S, F);
    case OpAnd: return AluFor<OpAnd>(S, F);
    case OpSub: return AluFor<OpSub>(S, F);
    case OpXor: return AluFor<OpXor>(S, F);
    default: return AluFor<OpCmp>(S, F);
  }
}
template <int S> TKVRHandler MovFor(int F) {
  switch (F) {
    case RR: return &HMov<S, RR>;
    case RM: return &HMov<S, RM>;
    case MR: return &HMov<S, MR>;
    case RI: return &HMov<S, RI>;
    default: return &HMov<S, MI>;
  }
}
TKVRHandler Mov(int S, int F) { return S == 1 ? MovFor<1>(F) : S == 2 ? MovFor<2>(F) : MovFor<4>(F); }

template <bool L, int S, bool M> TKVRHandler ShiftFor(int count) {
  return count == 0 ? &HShift<L, S, M, 0> : count == 1 ? &HShift<L, S, M, 1> : &HShift<L, S, M, 2>;
}
template <bool L, int S> TKVRHandler ShiftFor(bool mem, int count) {
  return mem ? ShiftFor<L, S, true>(count) : ShiftFor<L, S, false>(count);
}
TKVRHandler Shift(bool left, int S, bool mem, int count) {
  if (left) return S == 1 ? ShiftFor<true, 1>(mem, count) : S == 2 ? ShiftFor<true, 2>(mem, count) : ShiftFor<true, 4>(mem, count);
  return S == 1 ? ShiftFor<false, 1>(mem, count) : S == 2 ? ShiftFor<false, 2>(mem, count) : ShiftFor<false, 4>(mem, count);
}

template <int S> TKVRHandler NotS(bool M) { return M ? &HNot<S, true> : &HNot<S, false>; }
TKVRHandler NotH(int S, bool M) { return S == 1 ? NotS<1>(M) : S == 2 ? NotS<2>(M) : NotS<4>(M); }
template <int S, bool Sg> TKVRHandler MulS(bool M) { return M ? &HMul1<S, Sg, true> : &HMul1<S, Sg, false>; }
template <bool Sg> TKVRHandler MulG(int S, bool M) { return S == 1 ? MulS<1, Sg>(M) : S == 2 ? MulS<2, Sg>(M) : MulS<4, Sg>(M); }
TKVRHandler MulH(int S, bool Sg, bool M) { return Sg ? MulG<true>(S, M) : MulG<false>(S, M); }
template <int S, bool Sg> TKVRHandler DivS(bool M) { return M ? &HDiv<S, Sg, true> : &HDiv<S, Sg, false>; }
template <bool Sg> TKVRHandler DivG(int S, bool M) { return S == 1 ? DivS<1, Sg>(M) : S == 2 ? DivS<2, Sg>(M) : DivS<4, Sg>(M); }
TKVRHandler DivH(int S, bool Sg, bool M) { return Sg ? DivG<true>(S, M) : DivG<false>(S, M); }

struct TModRm {
  uint8_t Mod, Reg, Rm;
  bool Mem;
  uint8_t Base = 8, Index = 8, Scale = 0;
  int32_t Disp = 0;
};

// Reads ModRM (+ SIB, displacement); returns the bytes consumed or 0 when truncated.
uint32_t ReadModRm(const uint8_t* p, uint32_t avail, TModRm& m) {
  if (avail < 1) return 0;
  const uint8_t b = p[0];
  m.Mod = b >> 6;
  m.Reg = (b >> 3) & 7;
  m.Rm = b & 7;
  m.Mem = m.Mod != 3;
  uint32_t n = 1;
  if (!m.Mem) return n;
  if (m.Rm == 4) {
    if (avail < 2) return 0;
    const uint8_t sib = p[1];
    n = 2;
    m.Scale = sib >> 6;
    const uint8_t idx = (sib >> 3) & 7;
    m.Index = idx == 4 ? 8 : idx;
    const uint8_t base = sib & 7;
    if (base == 5 && m.Mod == 0) {
      m.Base = 8;
      if (avail < n + 4) return 0;
      std::memcpy(&m.Disp, p + n, 4);
      return n + 4;
    }
    m.Base = base;
  } else if (m.Rm == 5 && m.Mod == 0) {
    m.Base = 8;
    if (avail < 5) return 0;
    std::memcpy(&m.Disp, p + 1, 4);
    return 5;
  } else {
    m.Base = m.Rm;
  }
  if (m.Index == 8) m.Scale = 0;
  if (m.Mod == 1) {
    if (avail < n + 1) return 0;
    m.Disp = int8_t(p[n]);
    n += 1;
  } else if (m.Mod == 2) {
    if (avail < n + 4) return 0;
    std::memcpy(&m.Disp, p + n, 4);
    n += 4;
  }
  return n;
}

enum LinkKind : uint8_t { LinkNone, LinkJump, LinkCall };

struct TDecodeOut {
  TKVRDecoded D{};
  LinkKind Link = LinkNone;
  TGuestAddr LinkTarget = 0;
};

// Decodes one instruction at p (eip AEip, avail bytes left). Returns its length, 0 when invalid.
uint32_t DecodeOne(const uint8_t* p, uint32_t avail, TGuestAddr AEip, TDecodeOut& out) {
  TKVRDecoded& d = out.D;
  d.Fn = nullptr;
  d.Base = 8;
  d.Index = 8;
  uint32_t n = 0;
  bool opsize = false;
  if (avail >= 1 && p[0] == 0x66) {
    opsize = true;
    n = 1;
  }
  if (n >= avail) return 0;
  const uint8_t op = p[n++];
  d.Op = op;
  const int S = opsize ? 2 : 4;
  auto imm = [&](int size, uint32_t& v) -> bool {
    if (avail < n + uint32_t(size)) return false;
    if (size == 1) v = uint32_t(int32_t(int8_t(p[n])));
    else if (size == 2) v = uint32_t(int32_t(int16_t(uint16_t(p[n] | (p[n + 1] << 8)))));
    else std::memcpy(&v, p + n, 4);
    n += uint32_t(size);
    return true;
  };
  TModRm m;
  auto modrm = [&]() -> bool {
    const uint32_t k = ReadModRm(p + n, avail - n, m);
    if (!k) return false;
    n += k;
    if (m.Mem) {
      d.Base = m.Base;
      d.Index = m.Index;
      d.Scale = m.Scale;
      d.Disp = m.Disp;
    }
    return true;
  };
  auto reg = [](int size, int r) -> uint8_t { return size == 1 ? ByteReg(r) : uint8_t(r); };
  auto rel = [&](int size) -> bool {
    uint32_t v;
    if (!imm(size, v)) return false;
    out.LinkTarget = AEip + n + v;
    return true;
  };

  // Integer ALU, classic encodings.
  if (op < 0x40 && (op & 7) < 6) {
    static const int8_t aluOf[8] = {OpAdd, OpOr, -1, -1, OpAnd, OpSub, OpXor, OpCmp};
    const int O = aluOf[op >> 3];
    if (O < 0) return 0;
    const int lo = op & 7;
    const int size = (lo & 1) ? S : 1;
    if (lo < 4) {
      if (!modrm()) return 0;
      const bool toReg = lo & 2;
      if (!m.Mem) {
        d.R1 = reg(size, toReg ? m.Reg : m.Rm);
        d.R2 = reg(size, toReg ? m.Rm : m.Reg);
        d.Fn = Alu(O, size, RR);
      } else if (toReg) {
        d.R1 = reg(size, m.Reg);
        d.Fn = Alu(O, size, RM);
      } else {
        d.R2 = reg(size, m.Reg);
        d.Fn = Alu(O, size, MR);
      }
    } else {
      if (!imm(size == 1 ? 1 : S, d.Imm)) return 0;
      d.R1 = reg(size, 0);
      d.Fn = Alu(O, size, RI);
    }
    return n;
  }
  switch (op) {
    case 0x0F: {
      if (n >= avail) return 0;
      const uint8_t op2 = p[n++];
      d.Op = op2;
      if (op2 >= 0x80 && op2 <= 0x8F) {
        static const bool valid[16] = {false, false, true, true, true, true, true, true,
                                       false, false, false, false, true, true, true, true};
        if (opsize || !valid[op2 & 15] || !rel(4)) return 0;
        d.Sub = op2 & 15;
        out.Link = LinkJump;
        return n;
      }
      if (op2 == 0xAF) {
        if (!modrm()) return 0;
        d.R1 = uint8_t(m.Reg);
        d.R2 = uint8_t(m.Rm);
        d.Fn = S == 2 ? (m.Mem ? &HImul<2, true, false> : &HImul<2, false, false>)
                      : (m.Mem ? &HImul<4, true, false> : &HImul<4, false, false>);
        return n;
      }
      if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) {
        if (!modrm()) return 0;
        const bool sx = op2 >= 0xBE;
        const int ss = (op2 & 1) ? 2 : 1;
        if (ss == 2 && S == 2) return 0;
        d.R1 = uint8_t(m.Reg);
        d.R2 = reg(ss, m.Rm);
        if (S == 2)
          d.Fn = sx ? (m.Mem ? &HMovx<2, 1, true, true> : &HMovx<2, 1, true, false>)
                    : (m.Mem ? &HMovx<2, 1, false, true> : &HMovx<2, 1, false, false>);
        else if (ss == 1)
          d.Fn = sx ? (m.Mem ? &HMovx<4, 1, true, true> : &HMovx<4, 1, true, false>)
                    : (m.Mem ? &HMovx<4, 1, false, true> : &HMovx<4, 1, false, false>);
        else
          d.Fn = sx ? (m.Mem ? &HMovx<4, 2, true, true> : &HMovx<4, 2, true, false>)
                    : (m.Mem ? &HMovx<4, 2, false, true> : &HMovx<4, 2, false, false>);
        return n;
      }
      return 0;
    }
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
      d.R1 = op & 7;
      d.Fn = S == 2 ? &HPush<2, 0> : &HPush<4, 0>;
      return n;
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
      d.R1 = op & 7;
      d.Fn = S == 2 ? &HPop<2, false> : &HPop<4, false>;
      return n;
    case 0x68:
      if (!imm(S, d.Imm)) return 0;
      d.Fn = S == 2 ? &HPush<2, 2> : &HPush<4, 2>;
      return n;
    case 0x6A:
      if (!imm(1, d.Imm)) return 0;
      d.Fn = S == 2 ? &HPush<2, 2> : &HPush<4, 2>;
      return n;
    case 0x69:
      if (!modrm() || !imm(S, d.Imm)) return 0;
      d.R1 = uint8_t(m.Reg);
      d.R2 = uint8_t(m.Rm);
      d.Fn = S == 2 ? (m.Mem ? &HImul<2, true, true> : &HImul<2, false, true>)
                    : (m.Mem ? &HImul<4, true, true> : &HImul<4, false, true>);
      return n;
    case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x7C: case 0x7D: case 0x7E: case 0x7F:
      if (!rel(1)) return 0;
      d.Sub = op & 15;
      out.Link = LinkJump;
      return n;
    case 0x80: case 0x81: case 0x83: {
      if (!modrm()) return 0;
      static const int8_t grp[8] = {OpAdd, OpOr, -1, -1, OpAnd, OpSub, OpXor, OpCmp};
      const int O = grp[m.Reg];
      if (O < 0) return 0;
      const int size = op == 0x80 ? 1 : S;
      if (!imm(op == 0x81 ? S : 1, d.Imm)) return 0;
      if (m.Mem) {
        d.Fn = Alu(O, size, MI);
      } else {
        d.R1 = reg(size, m.Rm);
        d.Fn = (O == OpSub && size == 4 && m.Rm == ESP) ? &HSubEsp : Alu(O, size, RI);
      }
      return n;
    }
    case 0x88: case 0x89: case 0x8A: case 0x8B: {
      if (!modrm()) return 0;
      const int size = (op & 1) ? S : 1;
      const bool toReg = op & 2;
      if (!m.Mem) {
        d.R1 = reg(size, toReg ? m.Reg : m.Rm);
        d.R2 = reg(size, toReg ? m.Rm : m.Reg);
        d.Fn = Mov(size, RR);
      } else if (toReg) {
        d.R1 = reg(size, m.Reg);
        d.Fn = Mov(size, RM);
      } else {
        d.R2 = reg(size, m.Reg);
        d.Fn = Mov(size, MR);
      }
      return n;
    }
    case 0x8D:
      if (!modrm() || !m.Mem) return 0;
      d.R1 = m.Reg;
      d.Fn = S == 2 ? &HLea<2> : &HLea<4>;
      return n;
    case 0x8F:
      if (!modrm() || m.Reg != 0) return 0;
      if (m.Mem) d.Fn = S == 2 ? &HPop<2, true> : &HPop<4, true>;
      else {
        d.R1 = m.Rm;
        d.Fn = S == 2 ? &HPop<2, false> : &HPop<4, false>;
      }
      return n;
    case 0x90: case 0x9B:
      d.Fn = &HNop;
      return n;
    case 0x99:
      d.Fn = S == 2 ? &HCwd<2> : &HCwd<4>;
      return n;
    case 0x9E:
      d.Fn = &HSahf;
      return n;
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      if (!imm(1, d.Imm)) return 0;
      d.R1 = ByteReg(op & 7);
      d.Fn = Mov(1, RI);
      return n;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
      if (!imm(S, d.Imm)) return 0;
      d.R1 = op & 7;
      d.Fn = Mov(S, RI);
      return n;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
      if (!modrm()) return 0;
      if (m.Reg != 4 && m.Reg != 5 && m.Reg != 6) return 0;
      const int size = (op & 1) ? S : 1;
      const int count = op <= 0xC1 ? 1 : op <= 0xD1 ? 0 : 2;
      if (count == 1) {
        if (n >= avail) return 0;
        d.Imm = p[n++];
      }
      if (!m.Mem) d.R1 = reg(size, m.Rm);
      d.Fn = Shift(m.Reg != 5, size, m.Mem, count);
      return n;
    }
    case 0xC2: case 0xC3:
      if (op == 0xC2) {
        if (avail < n + 2) return 0;
        d.Imm = uint32_t(p[n] | (p[n + 1] << 8));
        n += 2;
      }
      if (opsize) return 0;
      d.Fn = &HRet;
      return n;
    case 0xC6: case 0xC7: {
      if (!modrm() || m.Reg != 0) return 0;
      const int size = op == 0xC6 ? 1 : S;
      if (!imm(size, d.Imm)) return 0;
      if (m.Mem) d.Fn = Mov(size, MI);
      else {
        d.R1 = reg(size, m.Rm);
        d.Fn = Mov(size, RI);
      }
      return n;
    }
    case 0xCC:
      d.Fn = &HBreak;
      return n;
    case 0xE8:
      if (opsize || !rel(4)) return 0;
      out.Link = LinkCall;
      return n;
    case 0xE9: case 0xEB:
      if (opsize || !rel(op == 0xE9 ? 4 : 1)) return 0;
      d.Sub = 0xFF;
      out.Link = LinkJump;
      return n;
    case 0xF6: case 0xF7: {
      if (!modrm()) return 0;
      const int size = op == 0xF6 ? 1 : S;
      const bool M = m.Mem;
      if (!M) d.R1 = reg(size, m.Rm);
      switch (m.Reg) {
        case 2: d.Fn = NotH(size, M); return n;
        case 4: d.Fn = MulH(size, false, M); return n;
        case 5: d.Fn = MulH(size, true, M); return n;
        case 6: d.Fn = DivH(size, false, M); return n;
        case 7: d.Fn = DivH(size, true, M); return n;
        default:
          return 0;
      }
    }
    case 0xFF: {
      if (!modrm()) return 0;
      if (!m.Mem) d.R1 = m.Rm;
      if (m.Reg == 2 && !opsize) d.Fn = m.Mem ? &HCallInd<true> : &HCallInd<false>;
      else if (m.Reg == 4 && !opsize) d.Fn = m.Mem ? &HJmpInd<true> : &HJmpInd<false>;
      else if (m.Reg == 6) {
        if (m.Mem) d.Fn = S == 2 ? &HPush<2, 1> : &HPush<4, 1>;
        else d.Fn = S == 2 ? &HPush<2, 0> : &HPush<4, 0>;
      } else return 0;
      return n;
    }
    default:
      break;
  }
  // x87
  if (op >= 0xD8 && op <= 0xDF && !opsize) {
    if (n >= avail) return 0;
    const uint8_t b = p[n];
    if (b < 0xC0) {
      if (!modrm()) return 0;
      const int r = m.Reg;
      d.Sub = uint8_t(r);
      switch (op) {
        case 0xD8: d.Fn = &HFArithM<F32>; return n;
        case 0xDC: d.Fn = &HFArithM<F64>; return n;
        case 0xDA: d.Fn = &HFArithM<I32>; return n;
        case 0xDE: d.Fn = &HFArithM<I16>; return n;
        case 0xD9:
          if (r == 0) d.Fn = &HFLd<F32>;
          else if (r == 2) d.Fn = &HFSt<F32, false>;
          else if (r == 3) d.Fn = &HFSt<F32, true>;
          else return 0;
          return n;
        case 0xDD:
          if (r == 0) d.Fn = &HFLd<F64>;
          else if (r == 2) d.Fn = &HFSt<F64, false>;
          else if (r == 3) d.Fn = &HFSt<F64, true>;
          else if (r == 7) d.Fn = &HFStswM;
          else return 0;
          return n;
        case 0xDB:
          if (r == 0) d.Fn = &HFLd<I32>;
          else if (r == 2) d.Fn = &HFSt<I32, false>;
          else if (r == 3) d.Fn = &HFSt<I32, true>;
          else if (r == 5) d.Fn = &HFLd<F80>;
          else if (r == 7) d.Fn = &HFSt<F80, true>;
          else return 0;
          return n;
        default:  // DF
          if (r == 0) d.Fn = &HFLd<I16>;
          else if (r == 2) d.Fn = &HFSt<I16, false>;
          else if (r == 3) d.Fn = &HFSt<I16, true>;
          else if (r == 5) d.Fn = &HFLd<I64>;
          else if (r == 7) d.Fn = &HFSt<I64, true>;
          else return 0;
          return n;
      }
    }
    ++n;
    const int r = (b >> 3) & 7, i = b & 7;
    d.R1 = uint8_t(i);
    static const uint8_t swapOp[8] = {0, 1, 2, 3, 5, 4, 7, 6};
    switch (op) {
      case 0xD8:
        d.Sub = uint8_t(r);
        d.Fn = &HFArithSt0;
        return n;
      case 0xDC:
        if (r == 2 || r == 3) return 0;
        d.Sub = swapOp[r];
        d.Fn = &HFArithSti<false>;
        return n;
      case 0xDE:
        if (b == 0xD9) {
          d.Fn = &HFCompp;
          return n;
        }
        if (r == 2 || r == 3) return 0;
        d.Sub = swapOp[r];
        d.Fn = &HFArithSti<true>;
        return n;
      case 0xD9:
        if (r == 0) d.Fn = &HFLdSt;
        else if (r == 1) d.Fn = &HFXch;
        else if (b >= 0xE8 && b <= 0xEE) {
          static const int8_t k[7] = {0, 5, 3, 2, 6, 4, 1};  // E8 1, E9 l2t, EA l2e, EB pi, EC lg2, ED ln2, EE 0
          d.Sub = uint8_t(k[b - 0xE8]);
          d.Fn = &HFConst;
        } else return 0;
        return n;
      case 0xDD:
        if (r == 0) d.Fn = &HFFree;
        else if (r == 2) d.Fn = &HFStSt<false>;
        else if (r == 3) d.Fn = &HFStSt<true>;
        else return 0;
        return n;
      case 0xDB:
        if (b == 0xE3) {
          d.Fn = &HFInit;
          return n;
        }
        return 0;
      case 0xDF:
        if (b == 0xE0) {
          d.Fn = &HFStswAx;
          return n;
        }
        return 0;
      default:
        return 0;
    }
  }
  return 0;
}

TKVRHandler JccHandler(uint8_t cc) {
  switch (cc) {
    case 0x2: return &HJcc<0x2>;
    case 0x3: return &HJcc<0x3>;
    case 0x4: return &HJcc<0x4>;
    case 0x5: return &HJcc<0x5>;
    case 0x6: return &HJcc<0x6>;
    case 0x7: return &HJcc<0x7>;
    case 0xC: return &HJcc<0xC>;
    case 0xD: return &HJcc<0xD>;
    case 0xE: return &HJcc<0xE>;
    default: return &HJcc<0xF>;
  }
}

template <int F, int Q = 1> TKVRHandler CmpJccFor(uint8_t cc) {
  switch (cc) {
    case 0x2: return &HCmpJcc<F, 0x2, Q>;
    case 0x3: return &HCmpJcc<F, 0x3, Q>;
    case 0x4: return &HCmpJcc<F, 0x4, Q>;
    case 0x5: return &HCmpJcc<F, 0x5, Q>;
    case 0x6: return &HCmpJcc<F, 0x6, Q>;
    case 0x7: return &HCmpJcc<F, 0x7, Q>;
    case 0xC: return &HCmpJcc<F, 0xC, Q>;
    case 0xD: return &HCmpJcc<F, 0xD, Q>;
    case 0xE: return &HCmpJcc<F, 0xE, Q>;
    default: return &HCmpJcc<F, 0xF, Q>;
  }
}

// The fused form of a 32-bit cmp followed by a conditional jump, or nullptr.
TKVRHandler Fused(const TKVRDecoded& ACmp, uint8_t ACond) {
  if (ACmp.Fn == &HAlu<OpCmp, 4, RR>) return CmpJccFor<RR>(ACond);
  const bool base = ACmp.Index == 8;  // an operand without an index
  if (ACmp.Fn == &HAlu<OpCmp, 4, RM>) return base ? CmpJccFor<RM, 2>(ACond) : CmpJccFor<RM>(ACond);
  if (ACmp.Fn == &HAlu<OpCmp, 4, MR>) return base ? CmpJccFor<MR, 2>(ACond) : CmpJccFor<MR>(ACond);
  if (ACmp.Fn == &HAlu<OpCmp, 4, RI>) return CmpJccFor<RI>(ACond);
  if (ACmp.Fn == &HAlu<OpCmp, 4, MI>) return base ? CmpJccFor<MI, 2>(ACond) : CmpJccFor<MI>(ACond);
  return nullptr;
}

// What the translator needs to know of each handler the decoder picks.
// Pairs of instructions the code generator emits back to back (a copy through a register, an
// update of a local, pushes of arguments, single-precision load, operation and store, a frame's
// set-up, a store before a compare and jump, the last pop before a return) run with one
// dispatch: the first instruction's handler runs the pair. The first is a straight-line
// instruction, the second may be any of those or a transfer. A jump to the second still finds
// its own handler there, and a fault in the second reports the second. Both run in their quick
// forms inline where they have one (QA, QB), else in their full ones.
template <TKVRHandler A, TKVRHandler B> const TKVRDecoded* PairApart(TKVRCpu& c, const TKVRDecoded* d) {
  A(c, d);
  return B(c, d + 1);
}
template <TKVRHandler QA, TKVRHandler A, TKVRHandler QB, TKVRHandler B>
const TKVRDecoded* HPair(TKVRCpu& c, const TKVRDecoded* d) {
  // (the full forms only by tail calls, so the common path needs no frame)
  if (__builtin_expect(QA(c, d) == nullptr, 0)) return Full<&PairApart<A, B>>(c, d);
  if constexpr (QB != nullptr) {
    if (const TKVRDecoded* n = QB(c, d + 1); __builtin_expect(n != nullptr, 1)) return n;
    return Full<B>(c, d + 1);
  } else {
    return B(c, d + 1);
  }
}
// Handlers that may start or end a pair, with their quick forms (the handler itself where it
// has no other).
constexpr TKVRHandler kPairable[] = {
    &HMov<4, RR>,          &HMov<4, RM>,         &HMov<4, MR>,          &HMov<4, RI>,      &HMov<4, MI>,
    &HAlu<OpAdd, 4, MI>,   &HAlu<OpSub, 4, MI>,  &HAlu<OpAdd, 4, MR>,   &HAlu<OpAdd, 4, RR>,
    &HAlu<OpXor, 4, RR>,   &HPush<4, 0>,         &HPush<4, 1>,          &HPush<4, 2>,      &HPop<4, false>,
    &HLea<4>,              &HFLd<F32>,           &HFArithM<F32>,        &HFSt<F32, true>,  &HSubEsp,
    &HMul1<4, false, true>, &HMov<1, MI>,
    // the forms of operands without an index
    &HMov<4, RM, 2>,       &HMov<4, MR, 2>,      &HMov<4, MI, 2>,       &HAlu<OpAdd, 4, MI, 2>,
    &HAlu<OpSub, 4, MI, 2>, &HAlu<OpAdd, 4, MR, 2>, &HPush<4, 1, 2>,    &HFLd<F32, 2>,     &HFArithM<F32, 2>,
    &HFSt<F32, true, 2>,   &HMul1<4, false, true, 2>, &HMov<1, MI, 2>,
};
constexpr TKVRHandler kPairQuick[] = {
    &IMov<4, RR, 0>,         &IMov<4, RM, 1>,          &IMov<4, MR, 1>,          &IMov<4, RI, 0>,
    &IMov<4, MI, 1>,         &IAlu<OpAdd, 4, MI, 1>,   &IAlu<OpSub, 4, MI, 1>,   &IAlu<OpAdd, 4, MR, 1>,
    &IAlu<OpAdd, 4, RR, 0>,  &IAlu<OpXor, 4, RR, 0>,   &IPush<4, 0, 1>,          &IPush<4, 1, 1>,
    &IPush<4, 2, 1>,         &IPop<4, false, 1>,       &HLea<4>,                 &IFLd<F32, 1>,
    &IFArithM<F32, 1>,       &IFSt<F32, true, 1>,      &HSubEsp,                 &IMul1<4, false, true, 1>,
    &IMov<1, MI, 1>,
    &IMov<4, RM, 2>,         &IMov<4, MR, 2>,          &IMov<4, MI, 2>,          &IAlu<OpAdd, 4, MI, 2>,
    &IAlu<OpSub, 4, MI, 2>,  &IAlu<OpAdd, 4, MR, 2>,   &IPush<4, 1, 2>,          &IFLd<F32, 2>,
    &IFArithM<F32, 2>,       &IFSt<F32, true, 2>,      &IMul1<4, false, true, 2>, &IMov<1, MI, 2>,
};
// The handler of an operand without an index for each that has one (by position from
// kFirstBaseOnly in kPairable: the same handlers as the first ones listed there).
constexpr size_t kFirstBaseOnly = 21;
constexpr size_t kBaseOnlyOf[] = {1, 2, 4, 5, 6, 7, 11, 15, 16, 17, 19, 20};
static_assert(std::size(kPairQuick) == std::size(kPairable));
static_assert(kFirstBaseOnly + std::size(kBaseOnlyOf) == std::size(kPairable));
constexpr size_t kPairableCount = std::size(kPairable);
// Handlers that may only end a pair: transfers, run in their own form.
constexpr TKVRHandler kPairEnd[] = {
    &HRet,              &HCallLocal,        &HJmp,
    &HCmpJcc<MI, 0x2, 2>, &HCmpJcc<MI, 0x3, 2>, &HCmpJcc<MI, 0x4, 2>, &HCmpJcc<MI, 0x5, 2>, &HCmpJcc<MI, 0x6, 2>,
    &HCmpJcc<MI, 0x7, 2>, &HCmpJcc<MI, 0xC, 2>, &HCmpJcc<MI, 0xD, 2>, &HCmpJcc<MI, 0xE, 2>, &HCmpJcc<MI, 0xF, 2>,
    &HCmpJcc<RI, 0x2>,  &HCmpJcc<RI, 0x3>,  &HCmpJcc<RI, 0x4>,  &HCmpJcc<RI, 0x5>,  &HCmpJcc<RI, 0x6>,
    &HCmpJcc<RI, 0x7>,  &HCmpJcc<RI, 0xC>,  &HCmpJcc<RI, 0xD>,  &HCmpJcc<RI, 0xE>,  &HCmpJcc<RI, 0xF>,
};
constexpr size_t kSecondCount = kPairableCount + std::size(kPairEnd);
constexpr TKVRHandler SecondAt(size_t k) { return k < kPairableCount ? kPairable[k] : kPairEnd[k - kPairableCount]; }
constexpr TKVRHandler SecondQuick(size_t k) { return k < kPairableCount ? kPairQuick[k] : nullptr; }
template <size_t... K> constexpr std::array<TKVRHandler, sizeof...(K)> MakePairs(std::index_sequence<K...>) {
  return {&HPair<kPairQuick[K / kSecondCount], kPairable[K / kSecondCount], SecondQuick(K % kSecondCount),
                 SecondAt(K % kSecondCount)>...};
}
constexpr auto kPairs = MakePairs(std::make_index_sequence<kPairableCount * kSecondCount>{});

// The back end's single-precision step, fld m32 / an operation with an m32 operand / fstp m32,
// runs with one dispatch as well; like a pair, a jump into it finds the instructions' own
// handlers.
const TKVRDecoded* SingleStepApart(TKVRCpu& c, const TKVRDecoded* d) {
  HFLd<F32>(c, d);
  HFArithM<F32>(c, d + 1);
  return HFSt<F32, true>(c, d + 2);
}
// When the register the load pushes is free and the operation is arithmetic, the value stays in
// a host register: the steps leave TOP and the tags as they found them, clear C1, and raise the
// same flags in the same order as the three instructions one by one (a fault in any of them
// leaves what those before it left, but for the freed register's contents; an operand that needs
// more than the quick test runs them one by one).
// Sub is the operation (add, mul, sub, subr, div, divr: 0, 1, 4, 5, 6, 7), or 8 for any other; Q 2
// when no operand has an index.
template <int Sub, int Q> [[gnu::always_inline]] inline const TKVRDecoded* HSingleStep(TKVRCpu& c, const TKVRDecoded* d) {
  const int p = (c.Fpu.Top - 1) & 7;
  const uint8_t sub = Sub == 8 ? d[1].Sub : uint8_t(Sub);
  if (__builtin_expect(!((c.Fpu.Empty >> p) & 1) || sub == 2 || sub == 3, 0)) return Full<&SingleStepApart>(c, d);
  const uint8_t* pa = TryPtr(c, EaQ<Q>(c, d), 4, GuestPermRead);
  const uint8_t* pb = TryPtr(c, EaQ<Q>(c, d + 1), 4, GuestPermRead);
  uint8_t* out = TryPtr(c, EaQ<Q>(c, d + 2), 4, GuestPermWrite);
  if (__builtin_expect(!pa || !pb || !out, 0)) return Full<&SingleStepApart>(c, d);
  const long double x = Ld<float>(pa);
  const long double r = Sub == 8 ? OpMem(c, sub, x, Ld<float>(pb)) : OpMem<Sub == 8 ? 0 : Sub>(c, x, Ld<float>(pb));
  c.Fpu.Sw &= uint16_t(~SwC1);
  c.Fpu.St[p] = r;
  St<float>(out, float(r));
  return d + 3;
}

// Statement forms: the runs of instructions the code generator emits for one statement or for a
// function's frame (an update of a local through a temporary, a sum of two locals, a copy before
// a single-precision step, the arguments of a call, a prologue, an epilogue), and the loop
// compare or jump after them, run with one dispatch. Each part is an instruction's own handler
// (a single-precision step or a fused compare and jump counts as one part), in its quick form
// where it has one. When a quick form returns nullptr, that instruction runs in full and the
// run goes on from the next instruction's own handler, so faults, stop requests and jumps into
// the middle behave as they do one instruction at a time. Only the last part may transfer.
constexpr TKVRHandler QuickOf(TKVRHandler AHandler) {
  for (size_t k = 0; k < kPairableCount; ++k)
    if (kPairable[k] == AHandler) return kPairQuick[k];
  return nullptr;
}
template <TKVRHandler F, TKVRHandler... Rest>
[[gnu::always_inline]] inline const TKVRDecoded* FormFrom(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Q = QuickOf(F);
  const TKVRDecoded* n;
  if constexpr (Q != nullptr) {
    n = Q(c, d);
    if (__builtin_expect(n == nullptr, 0)) return Full<F>(c, d);
  } else if constexpr (sizeof...(Rest) == 0) {
    return F(c, d);
  } else {
    n = F(c, d);
  }
  if constexpr (sizeof...(Rest) == 0) return n;
  else return FormFrom<Rest...>(c, n);
}
template <TKVRHandler... F> const TKVRDecoded* HForm(TKVRCpu& c, const TKVRDecoded* d) { return FormFrom<F...>(c, d); }

struct TStatementForm {
  TKVRHandler Fn;
  std::array<TKVRHandler, 16> Parts;
  size_t Count;
};
template <TKVRHandler... F> constexpr TStatementForm Form() {
  static_assert(sizeof...(F) <= 16);
  return TStatementForm{&HForm<F...>, {F...}, sizeof...(F)};
}
template <uint8_t... CC> struct TConds {};
constexpr TConds<0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xC, 0xD, 0xE, 0xF> kAllConds;
// A form followed by each fused compare of a memory operand with a constant and jump.
template <TKVRHandler... F, uint8_t... CC> void AddWithCompares(std::vector<TStatementForm>& AForms, TConds<CC...>) {
  (AForms.push_back(Form<F..., &HCmpJcc<MI, CC, 2>>()), ...);
}
// A form followed by each conditional jump.
template <TKVRHandler... F, uint8_t... CC> void AddWithJumps(std::vector<TStatementForm>& AForms, TConds<CC...>) {
  (AForms.push_back(Form<F..., &HJcc<CC>>()), ...);
}
// A form followed by each single-precision arithmetic step.
template <TKVRHandler... F> void AddWithSteps(std::vector<TStatementForm>& AForms) {
  AForms.push_back(Form<F..., &HSingleStep<0, 2>>());
  AForms.push_back(Form<F..., &HSingleStep<1, 2>>());
  AForms.push_back(Form<F..., &HSingleStep<4, 2>>());
  AForms.push_back(Form<F..., &HSingleStep<5, 2>>());
  AForms.push_back(Form<F..., &HSingleStep<6, 2>>());
  AForms.push_back(Form<F..., &HSingleStep<7, 2>>());
}

constexpr TKVRHandler kLoad = &HMov<4, RM, 2>;       // mov r, [m]
constexpr TKVRHandler kStore = &HMov<4, MR, 2>;      // mov [m], r
constexpr TKVRHandler kStoreImm = &HMov<4, MI, 2>;   // mov [m], imm
constexpr TKVRHandler kAddImm = &HAlu<OpAdd, 4, MI, 2>;
constexpr TKVRHandler kSubImm = &HAlu<OpSub, 4, MI, 2>;
constexpr TKVRHandler kAddReg = &HAlu<OpAdd, 4, MR, 2>;  // add [m], r
constexpr TKVRHandler kPushMem = &HPush<4, 1, 2>;
constexpr TKVRHandler kPushReg = &HPush<4, 0>;
constexpr TKVRHandler kMovReg = &HMov<4, RR>;
constexpr TKVRHandler kPopReg = &HPop<4, false>;
constexpr TKVRHandler kLea = &HLea<4>;
constexpr TKVRHandler kMovImm = &HMov<4, RI>;
constexpr TKVRHandler kMulMem = &HMul1<4, false, true, 2>;  // mul dword [m]
constexpr TKVRHandler kAddRegs = &HAlu<OpAdd, 4, RR>;
constexpr TKVRHandler kStoreByteImm = &HMov<1, MI, 2>;

// Three statement shapes with their own handlers, for code whose temporary and operands are
// reached without the copy's register: the decoder checks that (SameOperand, NotThrough), so
// each address is the same before and after the register changes, and the shape runs with
// one test per operand. Where a test needs more than the quick one, the parts run one by one.
inline bool SameOperand(const TKVRDecoded& A, const TKVRDecoded& B) {
  return A.Base == B.Base && A.Index == 8 && B.Index == 8 && A.Disp == B.Disp;
}
inline bool NotThrough(const TKVRDecoded& A, uint8_t ARegister) { return A.Base != ARegister && A.Index == 8; }
// An operand of 4 bytes at an absolute address within one page (TryAbsolutePtr's).
inline bool AbsoluteInPage(const TKVRDecoded& A) {
  return A.Base == 8 && A.Index == 8 && (uint32_t(A.Disp) & (GuestLayout::PageSize - 1)) <= GuestLayout::PageSize - 4;
}

// Whether the ABytes (4 or 8) at A lie inside the CPU's own stack, by the window's test of the 16
// bytes that end where they end: a frame at the top of the stack passes (the window's test of A
// itself would reach past the top); one within 16 - ABytes bytes above the stack's lowest word
// takes the way that tests more, which gives the same.
template <uint32_t ABytes> [[gnu::always_inline]] inline bool TopInStack(const TKVRCpu& c, uint32_t A) {
  static_assert(ABytes <= 16);
  return A - (16 - ABytes) - c.StackLow < c.StackWindow;
}

// Shapes whose slots are all EBP ones take one range test for the frame: the decoder packs the
// slots' lowest displacement and their span (PackFrame) into the shape's first instruction's Run,
// and the range lies inside the CPU's own stack, which needs no page test, when FrameInStack
// (the stack is [StackLow, StackLow + StackWindow + 15) when the window is not 0).
[[gnu::always_inline]] inline bool FrameInStack(const TKVRCpu& c, uint32_t AEbp, uint32_t APacked) {
  const uint32_t x = AEbp + uint32_t(int32_t(int16_t(APacked & 0xFFFF))) - c.StackLow;
  return x < c.StackWindow && x + (APacked >> 16) <= c.StackWindow + 15;
}
// The range of the 4-byte slots d[k] for k in ASlots, with the saved EBP and the return address
// ([EBP], [EBP + 4]) when AFrameWords; false when a slot is not an EBP one without an index or
// the range does not pack.
bool PackSlots(const TKVRDecoded* const* ASlots, size_t ACount, bool AFrameWords, uint32_t& APacked) {
  int64_t lo = 0, hi = 4;
  bool any = AFrameWords;
  for (size_t k = 0; k < ACount; ++k) {
    const TKVRDecoded* s = ASlots[k];
    if (s->Base != EBP || s->Index != 8) return false;
    lo = any ? std::min<int64_t>(lo, s->Disp) : s->Disp;
    hi = any ? std::max<int64_t>(hi, s->Disp) : s->Disp;
    any = true;
  }
  if (lo < -0x8000 || lo > 0x7FFF || hi - lo + 4 > 0xFFFF) return false;
  APacked = uint32_t(uint16_t(int16_t(lo))) | (uint32_t(hi - lo + 4) << 16);
  return true;
}
bool PackFrame(const TKVRDecoded* d, std::initializer_list<int> ASlots, bool AFrameWords, uint32_t& APacked) {
  std::vector<const TKVRDecoded*> slots;
  for (int k : ASlots) slots.push_back(d + k);
  return PackSlots(slots.data(), slots.size(), AFrameWords, APacked);
}
// The same for the slots of the instructions ASlots, which need not lie together.
bool PackFrame(std::initializer_list<const TKVRDecoded*> ASlots, bool AFrameWords, uint32_t& APacked) {
  return PackSlots(ASlots.begin(), ASlots.size(), AFrameWords, APacked);
}

// y := x op imm through a temporary t: mov r, [x]; mov [t], r; op [t], imm; mov r, [t]; mov [y], r.
template <int O> [[gnu::always_inline]] inline const TKVRDecoded* HUpdate(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Op = O == OpAdd ? kAddImm : kSubImm;
  const uint8_t* px = TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  uint8_t* pt = TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead | GuestPermWrite);
  uint8_t* py = TryPtr(c, EaQ<2>(c, d + 4), 4, GuestPermWrite);
  if (__builtin_expect(!px || !pt || !py, 0)) return Full<&HForm<kLoad, kStore, Op, kLoad, kStore>>(c, d);
  const uint32_t v = Ld<uint32_t>(px), b = d[2].Imm;
  const uint32_t w = O == OpAdd ? v + b : v - b;
  SetFlags<4>(c, O == OpAdd ? FL_ADD : FL_SUB, v, b, w);
  St<uint32_t>(pt, w);
  c.R[d->R1] = w;
  St<uint32_t>(py, w);
  return d + 5;
}
// x := a + b through a temporary t: mov r, [a]; mov [t], r; mov r, [b]; add [t], r; mov r, [t];
// mov [x], r. The temporary is written before b is read, as the instructions do.
[[gnu::always_inline]] inline const TKVRDecoded* HSum(TKVRCpu& c, const TKVRDecoded* d) {
  const uint8_t* pa = TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  uint8_t* pt = TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead | GuestPermWrite);
  const uint8_t* pb = TryPtr(c, EaQ<2>(c, d + 2), 4, GuestPermRead);
  uint8_t* px = TryPtr(c, EaQ<2>(c, d + 5), 4, GuestPermWrite);
  if (__builtin_expect(!pa || !pt || !pb || !px, 0))
    return Full<&HForm<kLoad, kStore, kLoad, kAddReg, kLoad, kStore>>(c, d);
  const uint32_t v = Ld<uint32_t>(pa);
  St<uint32_t>(pt, v);
  const uint32_t u = Ld<uint32_t>(pb), w = v + u;
  SetFlags<4>(c, FL_ADD, v, u, w);
  St<uint32_t>(pt, w);
  c.R[d->R1] = w;
  St<uint32_t>(px, w);
  return d + 6;
}
// A copy and a single-precision step on its target b: mov r, [a]; mov [b], r; fld [b]; op [y];
// fstp [b]. The loaded value is the copied one; the rest is the step's (HSingleStep).
template <int Sub> [[gnu::always_inline]] inline const TKVRDecoded* HCopyStep(TKVRCpu& c, const TKVRDecoded* d) {
  const int p = (c.Fpu.Top - 1) & 7;
  const uint8_t* pa = TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  uint8_t* pb = TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead | GuestPermWrite);
  const uint8_t* py = TryPtr(c, EaQ<2>(c, d + 3), 4, GuestPermRead);
  if (__builtin_expect(!((c.Fpu.Empty >> p) & 1) || !pa || !pb || !py, 0))
    return Full<&HForm<kLoad, kStore, &HSingleStep<Sub, 2>>>(c, d);
  const uint32_t v = Ld<uint32_t>(pa);
  c.R[d->R1] = v;
  St<uint32_t>(pb, v);
  const long double x = Ld<float>(pb);
  const long double r = OpMem<Sub>(c, x, Ld<float>(py));
  c.Fpu.Sw &= uint16_t(~SwC1);
  c.Fpu.St[p] = r;
  St<float>(pb, float(r));
  return d + 5;
}
constexpr TKVRHandler kUpdateAdd = &HUpdate<OpAdd>;
constexpr TKVRHandler kUpdateSub = &HUpdate<OpSub>;
constexpr TKVRHandler kSum = &HSum;

// A loop's counter: y := x op imm through a temporary, then cmp [y], imm and the jump on it (the
// compare reads the value just stored, so it needs no test of its own). The decoder uses it when
// the compare's operand is y itself (UpdateTestAt). A stop request, or an operand that needs
// more than the quick test, runs the update and the fused compare one after the other, which
// raise the stop at the jump.
// With Same, x is y (the same operand, not reached through the copy's register: the decoder
// checks it), and one test for reading and writing serves both; where it fails, the parts run one
// by one and fault where their instructions do. With Abs as well, x and the temporary are
// absolute operands within a page, which take their pages' tests alone (TryAbsolutePtr).
template <int O, uint8_t CC, bool Same = false, bool Abs = false>
const TKVRDecoded* HUpdateTest(TKVRCpu& c, const TKVRDecoded* d) {
  static_assert(Same || !Abs);
  constexpr TKVRHandler Apart = &HForm<O == OpAdd ? kUpdateAdd : kUpdateSub, &HCmpJcc<MI, CC, 2>>;
  if (__builtin_expect(c.StopRequested(), 0)) return Full<Apart>(c, d);
  uint8_t* const pxy = !Same ? nullptr
                       : Abs ? TryAbsolutePtr(c, d, GuestPermRead | GuestPermWrite)
                             : TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead | GuestPermWrite);
  const uint8_t* px = Same ? pxy : TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  uint8_t* pt = Abs ? TryAbsolutePtr(c, d + 1, GuestPermRead | GuestPermWrite)
                    : TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead | GuestPermWrite);
  uint8_t* py = Same ? pxy : TryPtr(c, EaQ<2>(c, d + 4), 4, GuestPermWrite);
  if (__builtin_expect(!px || !pt || !py, 0)) return Full<Apart>(c, d);
  const uint32_t v = Ld<uint32_t>(px), b = d[2].Imm;
  const uint32_t w = O == OpAdd ? v + b : v - b;
  St<uint32_t>(pt, w);
  c.R[d->R1] = w;
  St<uint32_t>(py, w);
  const uint32_t k = d[5].Imm;
  SetFlags<4>(c, FL_SUB, w, k, w - k);  // the compare's flags replace the update's
  return Taken<CC>(c) ? d[6].Target : d + 7;
}
// The callee's first instruction, run by the call's handler itself (a tail call, in place of a
// return to the dispatch loop that would run it next).
[[gnu::always_inline]] inline const TKVRDecoded* EnterCallee(TKVRCpu& c, const TKVRDecoded* ATarget) {
  return ATarget->Fn(c, ATarget);
}
// A call with an argument a op imm: mov r, [a]; mov [t], r; op [t], imm; push [t]; push [m];
// call (a recursion's), after mov [s], eax when Keep (the result of the call before it kept). The
// decoder uses it when the temporary's operands are the same and no operand is reached through
// the copy's register or ESP (ArgCallAt). Memory is read and written in the instructions' order,
// so a slot that overlaps another or the pushed words reads what they read; the three pushes
// take one stack test. A stop request, or an access that needs more than the quick test, runs
// the parts one by one.
// With Frame every slot is an EBP one, and they take one range test (PackFrame).
// With CC (a condition), the callee begins with a function's entry and the test of a parameter
// (HEntryTest<CC>) that reads one of the words the call and the entry push: it runs right after
// the call, without its own stop request's test or the parameter's page test (EntryQuick), in
// ArgCallDescent. Each turn runs a call and its callee's entry and test in the CPU's own stack;
// the turn's compare then chooses among: a callee's base case that copies a word and leaves
// (HCopyLeave), which runs on to the instruction after the call, since that is the address the
// call pushed and the case's slots lie apart from it; without Keep, the call's own instruction
// in the callee (a recursion that calls again at once), which takes the next turn, so a descent
// runs with no dispatch; or anything else, which the handler returns (with Keep, a call of the
// other form with the same condition, which starts such a descent, runs straight on). Each turn
// takes the tests of the call above; where one fails on a later turn, the handler returns its
// own instruction, which runs again with the flags and registers as the instructions leave them.
// The operation's flags are written only where the callee's entry runs its parts one by one, as
// its compare replaces them otherwise.
template <int O, bool Keep>
constexpr TKVRHandler kArgCallApart =
    Keep ? &HForm<kStore, kLoad, kStore, O == OpAdd ? kAddImm : kSubImm, kPushMem, kPushMem, &HCallLocal>
         : &HForm<kLoad, kStore, O == OpAdd ? kAddImm : kSubImm, kPushMem, kPushMem, &HCallLocal>;
// Its quick form, shared by both handlers: the slots' host pointers, and false, with nothing
// changed, where the parts must run one by one; then the stores up to the call, which leave ESP
// at the return address and give the temporary's value (the operation's flags are the caller's).
struct TArgCallSlots {
  uint8_t *S, *T;
  const uint8_t *A, *M;
};
template <bool Keep, bool Frame>
[[gnu::always_inline]] inline bool ArgCallSlots(TKVRCpu& c, const TKVRDecoded* d, TArgCallSlots& p) {
  const TKVRDecoded* const e = Keep ? d + 1 : d;
  bool ok;
  if constexpr (Frame) {
    uint8_t* const f = c.MemBase + c.R[EBP];
    ok = FrameInStack(c, c.R[EBP], d->Run);
    p.S = f + d->Disp;
    p.A = f + e->Disp;
    p.T = f + e[1].Disp;
    p.M = f + e[4].Disp;
  } else {
    p.S = Keep ? TryPtr(c, EaQ<2>(c, d), 4, GuestPermWrite) : c.MemBase;
    p.A = TryPtr(c, EaQ<2>(c, e), 4, GuestPermRead);
    p.T = TryPtr(c, EaQ<2>(c, e + 1), 4, GuestPermRead | GuestPermWrite);
    p.M = TryPtr(c, EaQ<2>(c, e + 4), 4, GuestPermRead);
    ok = p.S && p.A && p.T && p.M;
  }
  return !c.StopRequested() && ok && c.R[ESP] - 12 - c.StackLow < c.StackWindow;
}
template <int O, bool Keep>
[[gnu::always_inline]] inline uint32_t ArgCallPushes(TKVRCpu& c, const TKVRDecoded* d, const TArgCallSlots& p, uint32_t& AValue) {
  const TKVRDecoded* const e = Keep ? d + 1 : d;
  const uint32_t esp = c.R[ESP];
  if constexpr (Keep) St<uint32_t>(p.S, c.R[d->R2]);
  const uint32_t v = Ld<uint32_t>(p.A), b = e[2].Imm;
  const uint32_t w = O == OpAdd ? v + b : v - b;
  St<uint32_t>(p.T, w);
  c.R[e->R1] = v;  // the copy's register holds a, the temporary a op imm
  uint8_t* const top = c.MemBase + esp;
  St<uint32_t>(top - 4, w);
  St<uint32_t>(top - 8, Ld<uint32_t>(p.M));
  St<uint32_t>(top - 12, e[5].Eip + e[5].Len);
  c.R[ESP] = esp - 12;
  AValue = v;
  return w;
}
template <bool Called>
[[gnu::always_inline]] inline bool EntryQuick(TKVRCpu& c, const TKVRDecoded* d, uint32_t& AValue);
[[gnu::always_inline]] inline const TKVRDecoded* CopyLeaveRun(TKVRCpu& c, const TKVRDecoded* d, const TKVRDecoded* AReturn);
const TKVRDecoded* HCopyLeave(TKVRCpu& c, const TKVRDecoded* d);
template <int O, bool Keep, bool Frame, uint8_t CC>
const TKVRDecoded* ArgCallDescent(TKVRCpu& c, const TKVRDecoded* d);
template <int O, bool Keep, bool Frame = false, int CC = -1>
const TKVRDecoded* HArgCall(TKVRCpu& c, const TKVRDecoded* d) {
  if constexpr (CC >= 0) return ArgCallDescent<O, Keep, Frame, uint8_t(CC)>(c, d);
  else {
    TArgCallSlots p;
    if (__builtin_expect(!ArgCallSlots<Keep, Frame>(c, d, p), 0)) return Full<kArgCallApart<O, Keep>>(c, d);
    uint32_t v;
    const uint32_t w = ArgCallPushes<O, Keep>(c, d, p, v);
    SetFlags<4>(c, O == OpAdd ? FL_ADD : FL_SUB, v, (Keep ? d + 1 : d)[2].Imm, w);
    return EnterCallee(c, (Keep ? d + 1 : d)[5].Target);
  }
}
constexpr TKVRHandler kArgCalls[] = {&HArgCall<OpAdd, false>,       &HArgCall<OpSub, false>,
                                     &HArgCall<OpAdd, true>,        &HArgCall<OpSub, true>,
                                     &HArgCall<OpAdd, false, true>, &HArgCall<OpSub, false, true>,
                                     &HArgCall<OpAdd, true, true>,  &HArgCall<OpSub, true, true>};
// The handler of a call with an argument a op imm at AInsns[i], or nullptr; packs the slots'
// range into AInsns[i].Run when they are all EBP ones.
TKVRHandler ArgCallAt(std::vector<TKVRDecoded>& AInsns, size_t i) {
  const bool keep = AInsns[i].Fn == kStore && AInsns[i].R2 == EAX;
  const size_t at = keep ? i + 1 : i;
  if (at + 5 >= AInsns.size()) return nullptr;
  const TKVRDecoded* e = &AInsns[at];
  const uint8_t r = e->R1;
  if (e[0].Fn != kLoad || e[1].Fn != kStore || e[1].R2 != r || (e[2].Fn != kAddImm && e[2].Fn != kSubImm) ||
      e[3].Fn != kPushMem || e[4].Fn != kPushMem || e[5].Fn != &HCallLocal || !SameOperand(e[1], e[2]) ||
      !SameOperand(e[1], e[3]))
    return nullptr;
  for (int k = keep ? -1 : 0; k <= 4; ++k)
    if (k != 0 && (!NotThrough(e[k], r) || !NotThrough(e[k], ESP))) return nullptr;
  const bool frame = r != EBP && (keep ? PackFrame(e, {-1, 0, 1, 4}, false, AInsns[i].Run)
                                       : PackFrame(e, {0, 1, 4}, false, AInsns[i].Run));
  return kArgCalls[(frame ? 4 : 0) + (keep ? 2 : 0) + (e[2].Fn == kSubImm ? 1 : 0)];
}
// Ordered as kCondOrder, add before sub, the forms whose x is y after the others, those with
// absolute operands last.
template <uint8_t... CC> constexpr std::array<TKVRHandler, 6 * sizeof...(CC)> MakeUpdateTests(TConds<CC...>) {
  return {&HUpdateTest<OpAdd, CC>...,             &HUpdateTest<OpSub, CC>...,
          &HUpdateTest<OpAdd, CC, true>...,       &HUpdateTest<OpSub, CC, true>...,
          &HUpdateTest<OpAdd, CC, true, true>..., &HUpdateTest<OpSub, CC, true, true>...};
}
constexpr auto kUpdateTests = MakeUpdateTests(kAllConds);
constexpr uint8_t kCondOrder[] = {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xC, 0xD, 0xE, 0xF};  // kAllConds'
// The counter's handler for an update shape at AInsns[i] (its handler already chosen), or nullptr.
TKVRHandler UpdateTestAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const TKVRDecoded* d = &AInsns[i];
  if ((d->Fn != kUpdateAdd && d->Fn != kUpdateSub) || i + 6 >= AInsns.size() || !SameOperand(d[4], d[5]))
    return nullptr;
  const bool same = SameOperand(d[0], d[4]) && NotThrough(d[0], d->R1);
  const size_t form = !same ? 0 : AbsoluteInPage(d[0]) && AbsoluteInPage(d[1]) ? 2 : 1;
  for (size_t k = 0; k < std::size(kCondOrder); ++k)
    if (d[5].Fn == CmpJccFor<MI, 2>(kCondOrder[k]))
      return kUpdateTests[form * 2 * std::size(kCondOrder) + (d->Fn == kUpdateSub ? std::size(kCondOrder) : 0) + k];
  return nullptr;
}

// A function's entry and the test of a parameter: push ebp; mov ebp, esp; sub esp, imm;
// cmp [ebp+k], imm; jcc. The push and the parameter take the quick test, the frame the stack
// limit's; the compare reads after the push, so a parameter at [ebp] reads the pushed word. A
// stop request, or anything that needs more, runs the parts one by one.
// Its quick form: the entry, and the parameter in AValue; false, with nothing changed, where the
// parts must run one by one. With Called, a call has just pushed two words and the return address
// inside the CPU's stack, and the parameter is one of the four words from the pushed EBP up
// (0 <= k <= 12: the decoder checks it, EntryCallAt), which needs no page test; the call has seen
// the stop request.
template <bool Called>
[[gnu::always_inline]] inline bool EntryQuick(TKVRCpu& c, const TKVRDecoded* d, uint32_t& AValue) {
  const uint32_t ebp = c.R[ESP] - 4, low = ebp - d[2].Imm;
  const uint8_t* pk = Called ? c.MemBase + ebp + d[3].Disp : TryPtr(c, ebp + uint32_t(d[3].Disp), 4, GuestPermRead);
  // (after a call, the pushed EBP lies between the frame's lowest word, which the stack limit
  // bounds, and the return address, whose 16 bytes the call found inside the stack)
  if (__builtin_expect((!Called && (c.StopRequested() || !pk || !TopInStack<4>(c, ebp))) || low < c.StackLow ||
                           low > ebp,
                       0))
    return false;
  St<uint32_t>(c.MemBase + ebp, c.R[EBP]);
  c.R[EBP] = ebp;
  c.R[ESP] = low;
  AValue = Ld<uint32_t>(pk);
  return true;
}
template <uint8_t CC> constexpr TKVRHandler kEntryApart = &HForm<kPushReg, kMovReg, &HSubEsp, &HCmpJcc<MI, CC, 2>>;
template <uint8_t CC> [[gnu::always_inline]] inline const TKVRDecoded* EntryTestRun(TKVRCpu& c, const TKVRDecoded* d) {
  uint32_t v;
  if (__builtin_expect(!EntryQuick<false>(c, d, v), 0)) return Full<kEntryApart<CC>>(c, d);
  const uint32_t k = d[3].Imm;
  SetFlags<4>(c, FL_SUB, v, k, v - k);  // the compare's flags replace the frame's
  return CmpTaken<CC>(v, k) ? d[4].Target : d + 5;
}
template <int O, bool Keep, bool Frame, uint8_t CC>
const TKVRDecoded* ArgCallDescent(TKVRCpu& c, const TKVRDecoded* d) {
  const TKVRDecoded* const e = Keep ? d + 1 : d;
  const TKVRDecoded* const callee = e[5].Target;
  for (bool first = true;; first = false) {
    TArgCallSlots p;
    // (on a later turn, the instruction runs again from the dispatch loop, as it would after
    // the callee's test)
    if (__builtin_expect(!ArgCallSlots<Keep, Frame>(c, d, p), 0)) return first ? Full<kArgCallApart<O, Keep>>(c, d) : d;
    uint32_t v, u;
    const uint32_t w = ArgCallPushes<O, Keep>(c, d, p, v);
    if (__builtin_expect(!EntryQuick<true>(c, callee, u), 0)) {
      SetFlags<4>(c, O == OpAdd ? FL_ADD : FL_SUB, v, e[2].Imm, w);
      return Full<kEntryApart<CC>>(c, callee);
    }
    const uint32_t k = callee[3].Imm;
    SetFlags<4>(c, FL_SUB, u, k, u - k);  // the compare's flags replace the operation's
    const TKVRDecoded* const n = CmpTaken<CC>(u, k) ? callee[4].Target : callee + 5;
    if (n->Fn == &HCopyLeave) return CopyLeaveRun(c, n, e + 6);
    if constexpr (Keep) {
      if (n->Fn == &HArgCall<OpAdd, false, Frame, CC> || n->Fn == &HArgCall<OpSub, false, Frame, CC>) return n->Fn(c, n);
      return n;
    } else {
      if (n != d) return n;
    }
  }
}
template <uint8_t CC> const TKVRDecoded* HEntryTest(TKVRCpu& c, const TKVRDecoded* d) { return EntryTestRun<CC>(c, d); }
template <uint8_t... CC> constexpr std::array<TKVRHandler, sizeof...(CC)> MakeEntryTests(TConds<CC...>) {
  return {&HEntryTest<CC>...};
}
constexpr auto kEntryTests = MakeEntryTests(kAllConds);
// The calls with an argument that run their callee's entry and test, ordered as kArgCalls, each
// with the conditions in kCondOrder.
template <int O, bool Keep, bool Frame, uint8_t... CC> constexpr std::array<TKVRHandler, sizeof...(CC)> ArgCallEntries() {
  return {&HArgCall<O, Keep, Frame, CC>...};
}
template <uint8_t... CC> constexpr std::array<TKVRHandler, 8 * sizeof...(CC)> MakeArgCallEntries(TConds<CC...>) {
  std::array<TKVRHandler, 8 * sizeof...(CC)> a{};
  const std::array<TKVRHandler, sizeof...(CC)> rows[] = {
      ArgCallEntries<OpAdd, false, false, CC...>(), ArgCallEntries<OpSub, false, false, CC...>(),
      ArgCallEntries<OpAdd, true, false, CC...>(),  ArgCallEntries<OpSub, true, false, CC...>(),
      ArgCallEntries<OpAdd, false, true, CC...>(),  ArgCallEntries<OpSub, false, true, CC...>(),
      ArgCallEntries<OpAdd, true, true, CC...>(),   ArgCallEntries<OpSub, true, true, CC...>()};
  for (size_t k = 0; k < 8; ++k)
    for (size_t j = 0; j < sizeof...(CC); ++j) a[k * sizeof...(CC) + j] = rows[k][j];
  return a;
}
constexpr auto kArgCallEntries = MakeArgCallEntries(kAllConds);
// The call's handler at AInsns[i] after its target has its final one: the one that runs the
// callee's entry and test straight on where the test reads a word the call or the entry pushed.
TKVRHandler EntryCallAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const TKVRDecoded* d = &AInsns[i];
  for (size_t k = 0; k < std::size(kArgCalls); ++k) {
    if (d->Fn != kArgCalls[k]) continue;
    const TKVRDecoded* t = d[k & 2 ? 6 : 5].Target;
    // (the instruction after the call, where a callee's base case returns, lies in the block)
    if (t[3].Index != 8 || t[3].Disp < 0 || t[3].Disp > 12 || i + (k & 2 ? 7 : 6) >= AInsns.size()) return d->Fn;
    for (size_t j = 0; j < std::size(kCondOrder); ++j)
      if (t->Fn == kEntryTests[j]) return kArgCallEntries[k * std::size(kCondOrder) + j];
    return d->Fn;
  }
  return d->Fn;
}

// The decoded instruction at a return address inside the running block, or nullptr.
[[gnu::always_inline]] inline const TKVRDecoded* ReturnInBlock(const TKVRCpu& c, uint32_t AAddress) {
  const TKVRCodeBlock* const b = c.Block;
  const uint32_t off = AAddress - b->Start;
  if (__builtin_expect(off >= b->Size, 0)) return nullptr;
  const int32_t i = b->Map[off];
  return __builtin_expect(i < 0, 0) ? nullptr : &b->Insns[size_t(i)];
}
// A function's exit: mov r, [m] (the result, with Load); mov esp, ebp; pop ebp; ret imm. The
// frame's two words take one test, and the return goes straight to an instruction of the same
// block. A stop request, a load that needs more than the quick test, or a return elsewhere runs
// the parts one by one.
// With InFrame, the caller has found the frame's two words and the loaded slot inside the CPU's
// stack.
template <bool Load, bool InFrame = false>
[[gnu::always_inline]] inline const TKVRDecoded* HLeave(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = Load ? &HForm<kLoad, kMovReg, kPopReg, &HRet> : &HForm<kMovReg, kPopReg, &HRet>;
  const TKVRDecoded* e = Load ? d + 1 : d;
  const uint32_t ebp = c.R[EBP];
  const uint8_t* pv = !Load ? c.MemBase : InFrame ? c.MemBase + ebp + d->Disp : TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  if (__builtin_expect(c.StopRequested() || !pv || (!InFrame && !TopInStack<8>(c, ebp)), 0)) return Full<Apart>(c, d);
  const uint8_t* const frame = c.MemBase + ebp;
  const TKVRDecoded* const ret = ReturnInBlock(c, Ld<uint32_t>(frame + 4));
  if (__builtin_expect(!ret, 0)) return Full<Apart>(c, d);
  if constexpr (Load) c.R[d->R1] = Ld<uint32_t>(pv);
  c.R[EBP] = Ld<uint32_t>(frame);
  c.R[ESP] = ebp + 8 + e[2].Imm;
  return ret;
}
constexpr TKVRHandler kLeaveLoad = &HLeave<true>;
constexpr TKVRHandler kLeave = &HLeave<false>;
// The exit's handler at AInsns[i], or nullptr.
TKVRHandler LeaveAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const bool load = AInsns[i].Fn == kLoad;
  const size_t at = load ? i + 1 : i;
  if (at + 2 >= AInsns.size()) return nullptr;
  const TKVRDecoded* e = &AInsns[at];
  if (load && (AInsns[i].R1 == ESP || AInsns[i].R1 == EBP)) return nullptr;
  if (e[0].Fn != kMovReg || e[0].R1 != ESP || e[0].R2 != EBP || e[1].Fn != kPopReg || e[1].R1 != EBP || e[2].Fn != &HRet)
    return nullptr;
  return load ? kLeaveLoad : kLeave;
}

// A base case that copies a word and jumps to the function's exit: mov r, [a]; mov [m], r;
// jmp x; x: mov q, [s]; mov esp, ebp; pop ebp; ret n (the exit's shape, HLeave<true>). The
// decoder uses it when a, m and s are EBP slots and m lies apart from the saved EBP and the
// return address (CopyLeaveAt, which packs the slots' range with those two words): the frame
// takes one range test, the return address can be looked up before the store and EBP comes back
// as it was saved. With AReturn, the caller has just pushed the address of AReturn's instruction
// and seen the stop request, so the return goes there without a look-up. A stop request, a frame
// outside the CPU's stack or a return elsewhere runs the parts one by one.
inline const TKVRDecoded* CopyLeaveRun(TKVRCpu& c, const TKVRDecoded* d, const TKVRDecoded* AReturn) {
  constexpr TKVRHandler Apart = &HForm<kLoad, kStore, &HJmp>;
  const uint32_t ebp = c.R[EBP];
  if (__builtin_expect((!AReturn && c.StopRequested()) || !FrameInStack(c, ebp, d->Run), 0)) return Full<Apart>(c, d);
  const uint8_t* const f = c.MemBase + ebp;
  const TKVRDecoded* const x = d[2].Target;
  const TKVRDecoded* ret = AReturn;
  if (!AReturn) {
    ret = ReturnInBlock(c, Ld<uint32_t>(f + 4));
    if (__builtin_expect(!ret, 0)) return Full<Apart>(c, d);
  }
  const uint32_t v = Ld<uint32_t>(f + d->Disp);
  St<uint32_t>(c.MemBase + ebp + d[1].Disp, v);
  c.R[d->R1] = v;
  c.R[x->R1] = Ld<uint32_t>(f + x->Disp);
  c.R[EBP] = Ld<uint32_t>(f);
  c.R[ESP] = ebp + 8 + x[3].Imm;
  return ret;
}
const TKVRDecoded* HCopyLeave(TKVRCpu& c, const TKVRDecoded* d) { return CopyLeaveRun(c, d, nullptr); }
// Its handler at AInsns[i] (shapes as the decoder left them), or nullptr; packs the range into
// AInsns[i].Run.
TKVRHandler CopyLeaveAt(std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 2 >= AInsns.size()) return nullptr;
  TKVRDecoded* d = &AInsns[i];
  const TKVRDecoded* x = d[2].Target;
  if (d[0].Fn != kLoad || d[1].Fn != kStore || d[1].R2 != d[0].R1 || d[0].R1 == ESP || d[0].R1 == EBP ||
      d[2].Fn != &HJmp || !x || x->Fn != kLeaveLoad || (d[1].Disp > -4 && d[1].Disp < 8))
    return nullptr;
  return PackFrame({d, d + 1, x}, true, d->Run) ? &HCopyLeave : nullptr;
}

// A call's result kept, x := a + b through a temporary, and the function's exit: mov [s], r;
// mov q, [a]; mov [t], q; mov q, [b]; add [t], q; mov q, [t]; mov [x], q; then the exit (HLeave).
// The decoder uses it when the sum's slots, s and the exit's slot are all EBP ones (KeepSumAt,
// which packs their range with the frame's two words): they take one range test, and memory is
// read and written in the instructions' order. A frame outside the CPU's stack runs the parts
// one by one.
const TKVRDecoded* HKeepSum(TKVRCpu& c, const TKVRDecoded* d) {
  const uint32_t ebp = c.R[EBP];
  if (__builtin_expect(!FrameInStack(c, ebp, d->Run), 0)) return Full<&HForm<kStore, kSum, kLeaveLoad>>(c, d);
  uint8_t* const f = c.MemBase + ebp;
  St<uint32_t>(f + d->Disp, c.R[d->R2]);
  const TKVRDecoded* e = d + 1;  // the sum, as HSum runs it
  const uint32_t v = Ld<uint32_t>(f + e->Disp);
  St<uint32_t>(f + e[1].Disp, v);
  const uint32_t u = Ld<uint32_t>(f + e[2].Disp), w = v + u;
  SetFlags<4>(c, FL_ADD, v, u, w);
  St<uint32_t>(f + e[1].Disp, w);
  c.R[e->R1] = w;
  St<uint32_t>(f + e[5].Disp, w);
  return HLeave<true, true>(c, d + 7);
}
// Its handler at AInsns[i] (shapes as the decoder left them), or nullptr; packs the range into
// AInsns[i].Run.
TKVRHandler KeepSumAt(std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 7 >= AInsns.size()) return nullptr;
  TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != kStore || d[1].Fn != kSum || d[7].Fn != kLeaveLoad || !PackFrame(d, {0, 1, 2, 3, 6, 7}, true, d->Run))
    return nullptr;
  return &HKeepSum;
}

// A function's entry without a test after it: push ebp; mov ebp, esp; sub esp, imm.
const TKVRDecoded* HEntry(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = &HForm<kPushReg, kMovReg, &HSubEsp>;
  const uint32_t ebp = c.R[ESP] - 4, k = d[2].Imm, low = ebp - k;
  if (__builtin_expect(!TopInStack<4>(c, ebp) || low < c.StackLow || low > ebp, 0)) return Full<Apart>(c, d);
  St<uint32_t>(c.MemBase + ebp, c.R[EBP]);
  c.R[EBP] = ebp;
  SetFlags<4>(c, FL_SUB, ebp, k, low);
  c.R[ESP] = low;
  return d + 3;
}
// The entry's handler at AInsns[i] (with the parameter's test, or alone), or nullptr.
TKVRHandler EntryAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 3 >= AInsns.size()) return nullptr;
  const TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != kPushReg || d[0].R1 != EBP || d[1].Fn != kMovReg || d[1].R1 != EBP || d[1].R2 != ESP ||
      d[2].Fn != &HSubEsp)
    return nullptr;
  if (i + 5 < AInsns.size() && d[3].Base == EBP)
    for (size_t k = 0; k < std::size(kCondOrder); ++k)
      if (d[3].Fn == CmpJccFor<MI, 2>(kCondOrder[k])) return kEntryTests[k];
  return &HEntry;
}

// A function whose body is one update through a temporary, y := x op imm, and which returns y:
// push ebp; mov ebp, esp; sub esp, k; mov r, [ebp+x]; mov [ebp+t], r; op [ebp+t], imm;
// mov r, [ebp+t]; mov [ebp+y], r; mov q, [ebp+z]; mov esp, ebp; pop ebp; ret n. The decoder uses
// it when every slot is an EBP one and the slots written lie apart from the saved EBP and the
// return address (LeafAt, which packs the slots' lowest displacement and their span into the
// first instruction's Run): the frame then takes one range test, the pop gives EBP back as it
// was and the return address can be looked up first. Memory is read and written in the
// instructions' order. A stop request, a frame outside the CPU's stack or beyond its limit, or a
// return elsewhere runs the parts one by one.
// With AReturn, the caller has just pushed the address of AReturn's instruction (the slots written
// lie apart from it), so the return goes there without a look-up.
template <int O> [[gnu::always_inline]] inline const TKVRDecoded* LeafRun(TKVRCpu& c, const TKVRDecoded* d,
                                                                         const TKVRDecoded* AReturn) {
  constexpr TKVRHandler Apart = &HForm<kPushReg, kMovReg, &HSubEsp, O == OpAdd ? kUpdateAdd : kUpdateSub, kLeaveLoad>;
  const uint32_t ebp = c.R[ESP] - 4, low = ebp - d[2].Imm;
  if (__builtin_expect(c.StopRequested() || low < c.StackLow || low > ebp || !FrameInStack(c, ebp, d->Run), 0))
    return Full<Apart>(c, d);
  uint8_t* const f = c.MemBase + ebp;
  const TKVRDecoded* ret = AReturn;
  if (!AReturn) {
    ret = ReturnInBlock(c, Ld<uint32_t>(f + 4));
    if (__builtin_expect(!ret, 0)) return Full<Apart>(c, d);
  }
  St<uint32_t>(f, c.R[EBP]);
  const uint32_t v = Ld<uint32_t>(f + d[3].Disp), k = d[5].Imm;
  const uint32_t w = O == OpAdd ? v + k : v - k;
  SetFlags<4>(c, O == OpAdd ? FL_ADD : FL_SUB, v, k, w);  // the update's flags replace the frame's
  St<uint32_t>(f + d[4].Disp, w);
  c.R[d[3].R1] = w;
  St<uint32_t>(f + d[7].Disp, w);
  c.R[d[8].R1] = Ld<uint32_t>(f + d[8].Disp);
  c.R[ESP] = ebp + 8 + d[11].Imm;
  return ret;
}
template <int O> const TKVRDecoded* HLeaf(TKVRCpu& c, const TKVRDecoded* d) { return LeafRun<O>(c, d, nullptr); }
constexpr TKVRHandler kLeaves[] = {&HLeaf<OpAdd>, &HLeaf<OpSub>};
// The handler of such a function at AInsns[i] (shapes as the decoder left them), or nullptr; packs
// its slots' range into AInsns[i].Run.
TKVRHandler LeafAt(std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 12 >= AInsns.size()) return nullptr;
  TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != kPushReg || d[0].R1 != EBP || d[1].Fn != kMovReg || d[1].R1 != EBP || d[1].R2 != ESP ||
      d[2].Fn != &HSubEsp || (d[3].Fn != kUpdateAdd && d[3].Fn != kUpdateSub) || d[8].Fn != kLeaveLoad)
    return nullptr;
  for (int k : {4, 7})
    if (d[k].Disp > -4 && d[k].Disp < 8) return nullptr;
  if (!PackFrame(d, {3, 4, 7, 8}, true, d->Run)) return nullptr;
  return kLeaves[d[3].Fn == kUpdateSub ? 1 : 0];
}

// A call's arguments and the call: push [m]; push r or push [n]; call. The three words take one
// stack test; the second operand is read after the first push, as the instructions do. The
// decoder uses it when no operand is reached through ESP and r is not ESP (ArgsCallAt). A stop
// request, or an operand that needs more than the quick test, runs the parts one by one.
// With a Leaf operation, the callee is a function of one update (HLeaf<Leaf>, which the decoder
// found at the call's target, and the call's next instruction follows it in the block): it runs
// without an indirect call or the return's look-up, and the instruction it returns to right after
// it, without a return to the dispatch loop. With Abs, the first operand is an absolute one within
// a page, which takes its page's test alone (TryAbsolutePtr).
template <bool SecondMem, int Leaf = -1, bool Abs = false> const TKVRDecoded* HArgsCall(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = &HForm<kPushMem, SecondMem ? kPushMem : kPushReg, &HCallLocal>;
  const uint32_t esp = c.R[ESP];
  const uint8_t* pa = Abs ? TryAbsolutePtr(c, d, GuestPermRead) : TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  const uint8_t* pb = SecondMem ? TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead) : c.MemBase;
  if (__builtin_expect(c.StopRequested() || !pa || !pb || esp - 12 - c.StackLow >= c.StackWindow, 0))
    return Full<Apart>(c, d);
  uint8_t* const top = c.MemBase + esp;
  St<uint32_t>(top - 4, Ld<uint32_t>(pa));
  St<uint32_t>(top - 8, SecondMem ? Ld<uint32_t>(pb) : c.R[d[1].R1]);
  St<uint32_t>(top - 12, d[2].Eip + d[2].Len);
  c.R[ESP] = esp - 12;
  if constexpr (Leaf >= 0) {
    const TKVRDecoded* const r = LeafRun<Leaf>(c, d[2].Target, d + 3);
    return r ? r->Fn(c, r) : r;
  } else {
    return EnterCallee(c, d[2].Target);
  }
}
constexpr TKVRHandler kArgsCallLeaves[] = {&HArgsCall<true, OpAdd>,        &HArgsCall<true, OpSub>,
                                           &HArgsCall<false, OpAdd>,       &HArgsCall<false, OpSub>,
                                           &HArgsCall<true, OpAdd, true>,  &HArgsCall<true, OpSub, true>,
                                           &HArgsCall<false, OpAdd, true>, &HArgsCall<false, OpSub, true>};
// The call's arguments at AInsns[i] with the handler it has after its target has its final one:
// the one that runs a leaf straight on where the target is one.
TKVRHandler ArgsCallLeafAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const TKVRDecoded* d = &AInsns[i];
  if ((d->Fn != &HArgsCall<true> && d->Fn != &HArgsCall<false>) || i + 3 >= AInsns.size() ||
      d[3].Eip != d[2].Eip + d[2].Len)
    return d->Fn;
  for (size_t k = 0; k < std::size(kLeaves); ++k)
    if (d[2].Target->Fn == kLeaves[k])
      return kArgsCallLeaves[(AbsoluteInPage(d[0]) ? 4 : 0) + (d->Fn == &HArgsCall<true> ? 0 : 2) + k];
  return d->Fn;
}
// The handler of a call's arguments at AInsns[i], or nullptr.
TKVRHandler ArgsCallAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 2 >= AInsns.size()) return nullptr;
  const TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != kPushMem || !NotThrough(d[0], ESP) || d[2].Fn != &HCallLocal) return nullptr;
  if (d[1].Fn == kPushMem && NotThrough(d[1], ESP)) return &HArgsCall<true>;
  if (d[1].Fn == kPushReg && d[1].R1 != ESP) return &HArgsCall<false>;
  return nullptr;
}

// A call's result kept and copied: mov [s], r; mov q, [s]; mov [g], q, and with Jmp the jmp
// after it. The decoder uses it when g is not reached through q (KeepAt). A stop request before
// the jump, or an access that needs more than the quick test, runs the parts one by one.
// With Same, the slot read back is s itself (the same operand, both addressed before q changes),
// and one test for writing and reading serves both; where it fails, the parts run one by one
// and fault where their instructions do. With Abs as well, g is an absolute operand within a page
// (a global the result goes to), which takes its page's test alone (TryAbsolutePtr).
// Its quick form: false, with nothing changed, when the parts must run one by one.
template <bool Jmp, bool Same, bool Abs = false> [[gnu::always_inline]] inline bool KeepQuick(TKVRCpu& c, const TKVRDecoded* d) {
  static_assert(Same || !Abs);
  uint8_t* ps = TryPtr(c, EaQ<2>(c, d), 4, Same ? GuestPermRead | GuestPermWrite : GuestPermWrite);
  const uint8_t* pt = Same ? ps : TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead);
  uint8_t* pg = Abs ? TryAbsolutePtr(c, d + 2, GuestPermWrite) : TryPtr(c, EaQ<2>(c, d + 2), 4, GuestPermWrite);
  if (__builtin_expect((Jmp && c.StopRequested()) || !ps || !pt || !pg, 0)) return false;
  St<uint32_t>(ps, c.R[d->R2]);
  const uint32_t v = Ld<uint32_t>(pt);
  c.R[d[1].R1] = v;
  St<uint32_t>(pg, v);
  return true;
}
template <bool Jmp, bool Same = false, bool Abs = false> const TKVRDecoded* HKeep(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = Jmp ? &HForm<kStore, kLoad, kStore, &HJmp> : &HForm<kStore, kLoad, kStore>;
  if (__builtin_expect(!KeepQuick<Jmp, Same, Abs>(c, d), 0)) return Full<Apart>(c, d);
  if constexpr (Jmp) return d[3].Target;
  else return d + 3;
}
// A result kept and copied whose jump goes to a loop's counter (an update-test, HUpdateTest<O, CC>):
// the counter runs right after the jump without a dispatch of its own. The jump's stop test is the
// kept form's; the counter tests a stop request itself, as when it is reached by the jump.
template <int O, uint8_t CC, bool Same, bool Abs, bool SameKept, bool AbsKept>
const TKVRDecoded* HKeepThenCount(TKVRCpu& c, const TKVRDecoded* d) {
  if (__builtin_expect(!KeepQuick<true, SameKept, AbsKept>(c, d), 0))
    return Full<&HForm<kStore, kLoad, kStore, &HJmp>>(c, d);
  return HUpdateTest<O, CC, Same, Abs>(c, d[3].Target);
}
// For each of the kept forms (HKeep<true>, HKeep<true, true>, HKeep<true, true, true>), in
// kUpdateTests' order.
template <bool SameKept, bool AbsKept, uint8_t... CC>
constexpr std::array<TKVRHandler, 6 * sizeof...(CC)> MakeKeepsThenCountOf(TConds<CC...>) {
  return {&HKeepThenCount<OpAdd, CC, false, false, SameKept, AbsKept>...,
          &HKeepThenCount<OpSub, CC, false, false, SameKept, AbsKept>...,
          &HKeepThenCount<OpAdd, CC, true, false, SameKept, AbsKept>...,
          &HKeepThenCount<OpSub, CC, true, false, SameKept, AbsKept>...,
          &HKeepThenCount<OpAdd, CC, true, true, SameKept, AbsKept>...,
          &HKeepThenCount<OpSub, CC, true, true, SameKept, AbsKept>...};
}
constexpr auto kKeepsThenCount = [] {
  constexpr auto a = MakeKeepsThenCountOf<false, false>(kAllConds), b = MakeKeepsThenCountOf<true, false>(kAllConds),
                 c = MakeKeepsThenCountOf<true, true>(kAllConds);
  std::array<TKVRHandler, 3 * a.size()> all{};
  for (size_t k = 0; k < a.size(); ++k) {
    all[k] = a[k];
    all[a.size() + k] = b[k];
    all[2 * a.size() + k] = c[k];
  }
  return all;
}();
static_assert(kKeepsThenCount.size() == 3 * kUpdateTests.size());
// The kept form with its jump at AInsns[i] with the handler it has after its jump's target has its
// final one: the one that runs the counter too when the target is an update-test.
TKVRHandler KeepThenCountAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const TKVRDecoded* d = &AInsns[i];
  if (d->Fn != &HKeep<true> && d->Fn != &HKeep<true, true> && d->Fn != &HKeep<true, true, true>) return d->Fn;
  const size_t same = d->Fn == &HKeep<true>         ? 0
                      : d->Fn == &HKeep<true, true> ? kUpdateTests.size()
                                                    : 2 * kUpdateTests.size();
  for (size_t k = 0; k < kUpdateTests.size(); ++k)
    if (d[3].Target->Fn == kUpdateTests[k]) return kKeepsThenCount[same + k];
  return d->Fn;
}
// The handler of a result kept at AInsns[i], or nullptr.
TKVRHandler KeepAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 3 >= AInsns.size()) return nullptr;
  const TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != kStore || d[1].Fn != kLoad || d[2].Fn != kStore || d[2].R2 != d[1].R1 || !NotThrough(d[2], d[1].R1))
    return nullptr;
  if (SameOperand(d[0], d[1]) && AbsoluteInPage(d[2]))
    return d[3].Fn == &HJmp ? &HKeep<true, true, true> : &HKeep<false, true, true>;
  if (SameOperand(d[0], d[1])) return d[3].Fn == &HJmp ? &HKeep<true, true> : &HKeep<false, true>;
  return d[3].Fn == &HJmp ? &HKeep<true> : &HKeep<false>;
}

// Loops over a byte array at an absolute base, as the code generator emits them: each turn
// computes an element's address (lea r, [base]; mov eax, n; mul dword [m]; add r, eax;
// mov [t], r; mov q, [t]) and stores a constant byte there or compares the byte there with one.
// Three shapes run a whole loop in one handler: a while loop's test, the store and x := a + b
// through a temporary, then the jump back (`while j <= k do begin a[j] := v; j := j + i end`); a
// for loop's counter and test, the store, then the jump back; and a for loop's counter and test,
// the byte's compare and the jump on it, whose taken way leads to a jump back (`if a[i] then` with
// nothing to do most turns). Every slot is an EBP one: they take one range test on entry (the
// decoder packs it into the first instruction's Run, PackFrame), and EBP, the stack's bounds and
// the operands stay as the entry found them. The element's byte takes its page's test each turn
// (another thread may change what a page allows); where it needs more, the instructions before it
// have run with their registers and the flags as they leave them, and the byte's own instruction
// runs it. Memory is read and written in the instructions' order, so a byte stored into a slot is
// what the next read of the slot sees. A stop request is honoured at the jump back (or at the
// byte's jump), by that instruction's own handler; a stop request or a frame outside the CPU's
// stack on entry runs the instructions one by one.
struct TLoopPages {  // what TryPtr reads of the CPU, taken once on a loop's entry
  uint8_t* Mem;
  uint32_t Low, Window;
  const std::atomic<uint8_t>* Perm;
  explicit TLoopPages(const TKVRCpu& c) : Mem(c.MemBase), Low(c.StackLow), Window(c.StackWindow), Perm(c.PermTable) {}
  // The host pointer of the byte at A, or nullptr where TryPtr gives none.
  [[gnu::always_inline]] uint8_t* Byte(uint32_t A, uint8_t ANeed) const {
    if (__builtin_expect((Perm[A >> GuestLayout::PageShift].load(std::memory_order_relaxed) & ANeed) == ANeed, 1) ||
        A - Low < Window)
      return Mem + A;
    return nullptr;
  }
};
// The element's address at e[0] .. e[5] with its operands taken once.
struct TLoopElement {
  uint32_t Base, Factor;
  const uint8_t* M;
  uint8_t* T;
  uint8_t R, Q;
  TLoopElement(const TKVRDecoded* e, uint8_t* AFrame)
      : Base(uint32_t(e[0].Disp)), Factor(e[1].Imm), M(AFrame + e[2].Disp), T(AFrame + e[4].Disp), R(e[0].R1),
        Q(e[5].R1) {}
  // Runs the six instructions: returns the address q holds, ALow the eax the add took.
  [[gnu::always_inline]] uint32_t Run(TKVRCpu& c, uint32_t& ALow) const {
    const uint64_t p = uint64_t(Factor) * Ld<uint32_t>(M);
    ALow = uint32_t(p);
    const uint32_t a = Base + ALow;
    c.R[EAX] = ALow;
    c.R[EDX] = uint32_t(p >> 32);
    c.R[R] = a;  // (r is neither)
    St<uint32_t>(T, a);
    c.R[Q] = a;
    return a;
  }
  // The flags the add leaves, for a way out before the next flag writer.
  void AddFlags(TKVRCpu& c, uint32_t ALow) const { SetFlags<4>(c, FL_ADD, Base, ALow, Base + ALow); }
};
// Whether AInsns[k] .. AInsns[k + 5] compute an element's address in the loops' shape.
bool LoopElementAt(const std::vector<TKVRDecoded>& AInsns, size_t k) {
  if (k + 6 >= AInsns.size()) return false;
  const TKVRDecoded* e = &AInsns[k];
  const uint8_t r = e[0].R1, q = e[5].R1;
  return e[0].Fn == kLea && e[0].Base == 8 && e[0].Index == 8 && r != EAX && r != EDX && r != ESP && r != EBP &&
         e[1].Fn == kMovImm && e[1].R1 == EAX && e[2].Fn == kMulMem && e[3].Fn == kAddRegs && e[3].R1 == r &&
         e[3].R2 == EAX && e[4].Fn == kStore && e[4].R2 == r && e[5].Fn == kLoad && SameOperand(e[4], e[5]) &&
         q != ESP && q != EBP;
}

// while [x] cc' k: the store and x := a + b, then the jump back to the compare (d[0] .. d[15]).
template <uint8_t CC> const TKVRDecoded* HStoreWhile(TKVRCpu& c, const TKVRDecoded* d) {
  if (__builtin_expect(c.StopRequested() || !FrameInStack(c, c.R[EBP], d->Run), 0)) return HCmpJcc<MI, CC, 2>(c, d);
  uint8_t* const f = c.MemBase + c.R[EBP];
  const TLoopPages pages(c);
  const TLoopElement el(d + 2, f);
  const uint8_t* const px = f + d->Disp;
  const uint32_t k = d->Imm;
  const TKVRDecoded* const out = d[1].Target;
  const uint32_t at = uint32_t(d[8].Disp);
  const uint8_t v = uint8_t(d[8].Imm), sr = d[9].R1;
  const uint8_t *const pa = f + d[9].Disp, *const pb = f + d[11].Disp;
  uint8_t *const pu = f + d[10].Disp, *const py = f + d[14].Disp;
  for (;;) {
    const uint32_t x = Ld<uint32_t>(px);
    if (CmpTaken<CC>(x, k)) {
      SetFlags<4>(c, FL_SUB, x, k, x - k);
      return out;
    }
    uint32_t low;
    uint8_t* const p = pages.Byte(el.Run(c, low) + at, GuestPermWrite);
    if (__builtin_expect(!p, 0)) {
      el.AddFlags(c, low);
      return d + 8;
    }
    *p = v;
    const uint32_t y = Ld<uint32_t>(pa);
    St<uint32_t>(pu, y);
    const uint32_t z = Ld<uint32_t>(pb), w = y + z;
    St<uint32_t>(pu, w);
    c.R[sr] = w;
    St<uint32_t>(py, w);
    if (__builtin_expect(c.StopRequested(), 0)) {
      SetFlags<4>(c, FL_ADD, y, z, w);
      return d + 15;
    }
  }
}
// The counter's update x := x op imm through a temporary, the compare of x with k and the jump out
// (d[0] .. d[6]), run once for a turn of the for loops: the compare's flags are set where the jump
// leaves.
struct TLoopCounter {
  const uint8_t* X;
  uint8_t *T, *Y;
  const uint8_t* K;
  uint32_t Imm, Bound;
  uint8_t Reg;
  TLoopCounter(const TKVRDecoded* d, uint8_t* f)
      : X(f + d[0].Disp), T(f + d[1].Disp), Y(f + d[4].Disp), K(f + d[5].Disp), Imm(d[2].Imm), Bound(d[5].Imm),
        Reg(d[0].R1) {}
  template <int O, uint8_t CC> [[gnu::always_inline]] bool Out(TKVRCpu& c) const {
    const uint32_t x = Ld<uint32_t>(X), w = O == OpAdd ? x + Imm : x - Imm;
    St<uint32_t>(T, w);
    c.R[Reg] = w;
    St<uint32_t>(Y, w);
    const uint32_t y = Ld<uint32_t>(K);
    if (!CmpTaken<CC>(y, Bound)) return false;
    SetFlags<4>(c, FL_SUB, y, Bound, y - Bound);  // the compare's flags replace the update's
    return true;
  }
};
// for: the counter and its test, then with Test 0 the store and the jump back to the counter; with
// Test 1 (je) or 2 (jne) the byte's compare with a constant and the jump on it, whose target is a
// jump back to the counter, so the loop goes on where that jump is taken (d[0] .. d[14]).
template <int O, uint8_t CC, int Test> const TKVRDecoded* HByteFor(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = &HForm<O == OpAdd ? kUpdateAdd : kUpdateSub, &HCmpJcc<MI, CC, 2>>;
  if (__builtin_expect(c.StopRequested() || !FrameInStack(c, c.R[EBP], d->Run), 0)) return Full<Apart>(c, d);
  uint8_t* const f = c.MemBase + c.R[EBP];
  const TLoopPages pages(c);
  const TLoopCounter counter(d, f);
  const TLoopElement el(d + 7, f);
  const TKVRDecoded* const out = d[6].Target;
  const uint32_t at = uint32_t(d[13].Disp);
  const uint8_t v = uint8_t(d[13].Imm);
  for (;;) {
    if (counter.Out<O, CC>(c)) return out;
    uint32_t low;
    uint8_t* const p = pages.Byte(el.Run(c, low) + at, Test ? GuestPermRead : GuestPermWrite);
    if (__builtin_expect(!p, 0)) {
      el.AddFlags(c, low);
      return d + 13;
    }
    if constexpr (Test == 0) {
      *p = v;
      if (__builtin_expect(c.StopRequested(), 0)) {
        el.AddFlags(c, low);
        return d + 14;
      }
    } else {
      const uint8_t b = *p;
      if (__builtin_expect(c.StopRequested(), 0) || (b == v) != (Test == 1)) {
        SetFlags<1>(c, FL_SUB, b, v, uint8_t(b - v));
        return d + 14;  // (the jump's own handler honours the stop request, or goes on in the body)
      }
    }
  }
}
template <uint8_t... CC> constexpr std::array<TKVRHandler, sizeof...(CC)> MakeStoreWhiles(TConds<CC...>) {
  return {&HStoreWhile<CC>...};
}
template <uint8_t... CC> constexpr std::array<TKVRHandler, 6 * sizeof...(CC)> MakeByteFors(TConds<CC...>) {
  return {&HByteFor<OpAdd, CC, 0>..., &HByteFor<OpSub, CC, 0>..., &HByteFor<OpAdd, CC, 1>...,
          &HByteFor<OpSub, CC, 1>..., &HByteFor<OpAdd, CC, 2>..., &HByteFor<OpSub, CC, 2>...};
}
constexpr auto kStoreWhiles = MakeStoreWhiles(kAllConds);  // in kCondOrder
constexpr auto kByteFors = MakeByteFors(kAllConds);        // the same for each of the six kinds
// The handler of such a loop whose first instruction is AInsns[i] (shapes as the decoder left
// them), or nullptr; packs its slots' range into AInsns[i].Run.
TKVRHandler ByteLoopAt(std::vector<TKVRDecoded>& AInsns, size_t i) {
  const size_t n = AInsns.size();
  TKVRDecoded* d = &AInsns[i];
  auto cond = [&](const TKVRDecoded& ACmp) -> int {
    for (size_t k = 0; k < std::size(kCondOrder); ++k)
      if (ACmp.Fn == CmpJccFor<MI, 2>(kCondOrder[k])) return int(k);
    return -1;
  };
  auto back = [&](const TKVRDecoded& AJump) { return AJump.Fn == &HJmp && AJump.Target == d; };
  auto written = [](uint8_t ARegister) { return ARegister != ESP && ARegister != EBP; };
  if (const int k = cond(d[0]); k >= 0 && i + 16 < n && LoopElementAt(AInsns, i + 2) && d[8].Fn == kStoreByteImm &&
                                d[8].Base == d[7].R1 && d[8].Index == 8 && d[9].Fn == kSum && written(d[9].R1) &&
                                back(d[15]) && PackFrame(d, {0, 4, 6, 7, 9, 10, 11, 12, 13, 14}, false, d->Run))
    return kStoreWhiles[size_t(k)];
  if ((d[0].Fn != kUpdateAdd && d[0].Fn != kUpdateSub) || i + 15 >= n || !written(d[0].R1) ||
      !LoopElementAt(AInsns, i + 7))
    return nullptr;
  const int k = cond(d[5]);
  const size_t sub = d[0].Fn == kUpdateSub ? std::size(kCondOrder) : 0;
  if (k < 0 || d[13].Base != d[12].R1 || d[13].Index != 8) return nullptr;
  size_t kind;
  if (d[13].Fn == kStoreByteImm && back(d[14])) kind = 0;
  else if (d[13].Fn == &HAlu<OpCmp, 1, MI> && (d[14].Fn == JccHandler(0x4) || d[14].Fn == JccHandler(0x5)) &&
           d[14].Target && back(*d[14].Target))
    kind = d[14].Fn == JccHandler(0x4) ? 2 : 4;
  else
    return nullptr;
  if (!PackFrame(d, {0, 1, 2, 3, 4, 5, 9, 11, 12}, false, d->Run)) return nullptr;
  return kByteFors[kind * std::size(kCondOrder) + sub + size_t(k)];
}

// The handler of a shape above that starts at AInsns[i], or nullptr.
TKVRHandler ShapeAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  const size_t n = AInsns.size();
  const TKVRDecoded* d = &AInsns[i];
  if (i + 5 >= n || d[0].Fn != kLoad || d[1].Fn != kStore || d[1].R2 != d[0].R1) return nullptr;
  const uint8_t r = d[0].R1;
  if (!NotThrough(d[1], r)) return nullptr;
  if ((d[2].Fn == kAddImm || d[2].Fn == kSubImm) && d[3].Fn == kLoad && d[4].Fn == kStore && d[3].R1 == r &&
      d[4].R2 == r && SameOperand(d[1], d[2]) && SameOperand(d[1], d[3]) && NotThrough(d[4], r))
    return d[2].Fn == kAddImm ? kUpdateAdd : kUpdateSub;
  if (i + 6 < n && d[2].Fn == kLoad && d[2].R1 == r && d[3].Fn == kAddReg && d[3].R2 == r && d[4].Fn == kLoad &&
      d[4].R1 == r && d[5].Fn == kStore && d[5].R2 == r && SameOperand(d[1], d[3]) && SameOperand(d[1], d[4]) &&
      NotThrough(d[2], r) && NotThrough(d[5], r))
    return kSum;
  if (SameOperand(d[1], d[2]) && SameOperand(d[1], d[4]) && NotThrough(d[3], r)) {
    if (d[2].Fn == &HSingleStep<0, 2>) return &HCopyStep<0>;
    if (d[2].Fn == &HSingleStep<1, 2>) return &HCopyStep<1>;
    if (d[2].Fn == &HSingleStep<4, 2>) return &HCopyStep<4>;
    if (d[2].Fn == &HSingleStep<5, 2>) return &HCopyStep<5>;
    if (d[2].Fn == &HSingleStep<6, 2>) return &HCopyStep<6>;
    if (d[2].Fn == &HSingleStep<7, 2>) return &HCopyStep<7>;
  }
  return nullptr;
}
constexpr TKVRHandler kShapes[] = {kUpdateAdd, kUpdateSub, kSum, &HCopyStep<0>, &HCopyStep<1>,
                                   &HCopyStep<4>, &HCopyStep<5>, &HCopyStep<6>, &HCopyStep<7>};

}  // namespace

// Straight runs of statements: a copy, a constant stored, a single-precision step (alone or after
// the copy of its operand), a counter's update through a temporary, a compare of a slot with a
// constant and the jump on it, the float compare with its jump, and jumps, one after another as the
// code generator emits them for a float expression or a whole loop. The decoder lists each run's
// parts as operations on slots, every operand an absolute address or EBP plus a displacement (no
// part writes EBP), and the run's first instruction runs them all with one dispatch. The tests
// come first: the EBP slots as one range inside the CPU's own stack, each absolute operand's page,
// and the x87 register the steps push, which must be free. When any fails, the first
// instruction's own handler runs instead, so a fault behaves as it does one instruction at a time.
// Past them no part can fault, and a part leaves the run only by a jump, so the state between
// parts can be seen only where a jump leaves: every part writes the memory, registers, flags and
// x87 state its instructions write, in their order, with the host instructions the steps run
// alone, so overlapping slots, the flags raised and the results are the same at any precision
// control. A jump taken out of the run honours a stop request at its own instruction; a jump back
// to the run's first instruction runs the tests again and the parts once more (a loop's turn
// without a dispatch). The instructions inside keep their own handlers for jumps into the run.
// The address of the code that runs a part (an atomic, as the first run of a block on any thread
// fills it in; copies take the value).
struct TKVRRunJump {
  std::atomic<const void*> P{nullptr};
  TKVRRunJump() = default;
  TKVRRunJump(const TKVRRunJump& AOther) : P(AOther.P.load(std::memory_order_relaxed)) {}
  TKVRRunJump& operator=(const TKVRRunJump& AOther) {
    P.store(AOther.P.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};
struct TKVRStatementRunOp {
  mutable TKVRRunJump Jump;  // HRun's label for Kind, filled in on the run's first entry
  uint8_t Kind;            // TRunKind
  uint8_t Reg;             // the copy's register
  uint8_t BaseA, BaseB, BaseY;  // EBP, or 8 (R[8] is zero) for an absolute operand
  int32_t A, B, Y;         // source, target, operation's operand (update: x, the temporary, y); the
                           // kinds of EBP operands alone count them from the run's lowest slot (a
                           // float compare with an absolute operand its EBP one)
  uint32_t Imm;
  // A step of the E, Q, R or F kinds with a label of RunThen's stores its result in the slot C
  // (from the lowest one) too, right after B: the copy from B to C that followed it, which a later part overwrites
  // the copy's register for.
  uint16_t Label = 0;  // HRun's code for the part: Kind, RunThen's, or a pair's (RunPair...)
  int32_t C = 0;
  const TKVRDecoded* Target = nullptr;  // where a taken test or a jump goes; where the run ends
  const TKVRDecoded* At = nullptr;      // a transfer's own instruction, which a stop request runs
};
struct TKVRStatementRun {
  TKVRHandler Fallback = nullptr;  // the first instruction's handler without the run
  std::vector<TKVRStatementRunOp> Ops;
  uint32_t Length = 0;  // instructions from the first to the end of the last part
  bool Fpu = false;     // holds a step or a float compare
  bool Stack = false;   // has EBP slots, in [EBP + Low, EBP + Low + Span)
  int32_t Low = 0;
  uint32_t Span = 0;
  // The pages of the absolute operands, each with the access its operands need, as page << 8 |
  // need (an operand across two pages names both).
  std::vector<uint32_t> Pages;
};

namespace {

// A step adds its operation (0, 1, 4, 5, 6, 7) to its kind, a test its condition's index in
// kCondOrder, a float compare its index in kFloatCondOrder; the kinds ending in E have EBP
// operands alone, and so have those ending in Q, R and F, which leave out what a later part
// overwrites before the run can be left (Q: the copy's register and the x87 state, R: the x87
// state alone, F: the register alone). A float compare ending in Q leaves out the freed register
// and the flags where its jump is not taken. A test ending in E and an update ending in E or Q take
// their slots from the lowest one as well; an update ending in Q leaves out the flags. A float
// compare ending in EA compares such a slot with an absolute operand.
enum TRunKind : uint8_t {
  RunCopy, RunStoreImm, RunUpdateAdd, RunUpdateSub, RunEnd, RunJmp, RunJmpOn, RunLoop,
  RunStep = 8, RunCopyStep = 16, RunTest = 24, RunFloatTest = 40, RunCopyE = 48, RunStepE = 56, RunCopyStepE = 64,
  RunCopyQ = 72, RunStepQ = 80, RunCopyStepQ = 88, RunCopyStepR = 96, RunCopyStepF = 104, RunFloatTestQ = 112,
  RunTestE = 120, RunUpdateAddE = 136, RunUpdateSubE, RunUpdateAddQ, RunUpdateSubQ,
  RunFloatTestEA = 144, RunFloatTestQEA = 152, RunKinds = 160,
  // HRun's code for a step of the kinds from RunStepE to RunCopyStepQ and from RunStepQ to
  // RunFloatTestQ that stores into its Then slot too, in their order: its Label
  RunThen = 160,
};
enum TRunPairLabel : uint16_t {
  // HRun's code for a part that runs the next one without a dispatch (a pair), with the next
  // one's sub-operation or condition added: a constant's store then a step of RunStepQ's; a copy
  // of RunCopyQ then an update of RunUpdateAddQ or RunUpdateSubQ; a copy-step of RunCopyStepR's
  // (its sub-operation times 8) then a float compare of RunFloatTestQEA's; a copy-step of
  // RunCopyStepQ's (its sub-operation times 8) then another one (two squares of an expression).
  RunPairImmStep = 208, RunPairCopyUpdate = 216, RunPairStepFloat = 224, RunPairCopySteps = 288, RunLabels = 352,
};
constexpr bool IsRunTest(uint8_t AKind) { return (AKind >= RunTest && AKind < RunFloatTest) || (AKind >= RunTestE && AKind < RunUpdateAddE); }
constexpr bool IsRunFloatTest(uint8_t AKind) {
  return (AKind >= RunFloatTest && AKind < RunCopyE) || (AKind >= RunFloatTestQ && AKind < RunTestE) ||
         (AKind >= RunFloatTestEA && AKind < RunKinds);
}
constexpr bool IsRunUpdate(uint8_t AKind) {
  return AKind == RunUpdateAdd || AKind == RunUpdateSub || (AKind >= RunUpdateAddE && AKind <= RunUpdateSubQ);
}
constexpr bool IsRunStep(uint8_t AKind) {
  return (AKind >= RunStep && AKind < RunTest) || (AKind >= RunStepE && AKind < RunCopyQ) ||
         (AKind >= RunStepQ && AKind < RunFloatTestQ);
}

// The float compare and the jump on it: fld [a]; fcomp [b]; fnstsw ax; sahf; jcc, and with Jmp the
// jmp after it (an "if" whose else part lies elsewhere). The value loaded stays in the register
// the compare frees, TOP and the tags are as before, the flags the load and the compare raise go
// to the status word as fnstsw folds them, and AX and the flags are as sahf leaves them; the jump
// is taken on C0 (CF) and C3 (ZF). A stop request, a register that is not free or an access that
// needs more than the quick test runs the instructions one by one.
// The float compare's work: the value at pa goes to the freed register, the flags the load and
// the compare raise to the status word, AX and the flags are as sahf leaves them; returns whether
// the jump on CC is taken.
// With Quiet, the freed register and the flags are written only where the jump is taken. ATop is
// TOP in its place in the status word.
template <uint8_t CC, bool Quiet = false>
[[gnu::always_inline]] inline bool FloatCompare(TKVRCpu& c, const uint8_t* pa, const uint8_t* pb, long double& AFreed,
                                                uint16_t ATop) {
  const long double x = Ld<float>(pa);
  if constexpr (!Quiet) AFreed = x;
  // the compare's own status read carries the flags raised so far, which fnstsw folds; the
  // operand comes straight from guest memory
  uint16_t host;
  asm volatile("fcoms %2\n\tfnstsw %0" : "=a"(host) : "t"(x), "m"(*reinterpret_cast<const TGuestCell*>(pb)));
  // (the flags stay raised on the host: joining them again changes nothing)
  const uint16_t kept = uint16_t((c.Fpu.Sw & ~(SwC0 | SwC1 | SwC2 | SwC3)) | (host & (SwC0 | SwC2 | SwC3 | 0x3F)));
  c.Fpu.Sw = kept;
  // the status word as fnstsw gives it goes to AX alone (the host is little-endian); the jump
  // takes C0 and C3 straight from the host's word, as sahf puts them into CF and ZF
  const uint16_t sw = uint16_t((kept & ~0x3800) | ATop);
  std::memcpy(&c.R[EAX], &sw, sizeof sw);
  const uint32_t ah = sw >> 8;
  const bool cf = host & SwC0, zf = host & SwC3;
  const bool taken = CC == 0x2 ? cf : CC == 0x3 ? !cf : CC == 0x4 ? zf : CC == 0x5 ? !zf : CC == 0x6 ? cf || zf
                                                                                               : !cf && !zf;
  if (!Quiet || taken) {
    if constexpr (Quiet) AFreed = x;
    const uint32_t flags = OverflowFlag(c) | (ah & (FlagSF | FlagZF | FlagAF | FlagPF | FlagCF));
    c.FlOp = FL_EXPLICIT;  // as SetEflags
    c.FlA = flags;
  }
  return taken;
}
template <uint8_t CC, bool Jmp> const TKVRDecoded* HFloatTest(TKVRCpu& c, const TKVRDecoded* d) {
  constexpr TKVRHandler Apart = &HForm<&HFLd<F32, 2>, &HFArithM<F32, 2>, &HFStswAx, &HSahf, &HJcc<CC>>;
  const int p = (c.Fpu.Top - 1) & 7;
  const uint8_t* pa = TryPtr(c, EaQ<2>(c, d), 4, GuestPermRead);
  const uint8_t* pb = TryPtr(c, EaQ<2>(c, d + 1), 4, GuestPermRead);
  if (__builtin_expect(!pa || !pb || !((c.Fpu.Empty >> p) & 1) || c.StopRequested(), 0)) return Full<Apart>(c, d);
  if (FloatCompare<CC>(c, pa, pb, c.Fpu.St[p], uint16_t(c.Fpu.Top << 11))) return d[4].Target;
  if constexpr (Jmp) return HJmp(c, d + 5);
  return d + 5;
}
template <uint8_t... CC> constexpr std::array<TKVRHandler, 2 * sizeof...(CC)> MakeFloatTests(TConds<CC...>) {
  return {&HFloatTest<CC, false>..., &HFloatTest<CC, true>...};
}
constexpr TConds<0x2, 0x3, 0x4, 0x5, 0x6, 0x7> kFloatConds;
constexpr uint8_t kFloatCondOrder[] = {0x2, 0x3, 0x4, 0x5, 0x6, 0x7};  // kFloatConds'
constexpr auto kFloatTests = MakeFloatTests(kFloatConds);
// The float compare's handler at AInsns[i], or nullptr.
TKVRHandler FloatTestAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  if (i + 5 >= AInsns.size()) return nullptr;
  const TKVRDecoded* d = &AInsns[i];
  if (d[0].Fn != &HFLd<F32, 2> || d[1].Fn != &HFArithM<F32, 2> || d[1].Sub != 3 || d[2].Fn != &HFStswAx ||
      d[3].Fn != &HSahf)
    return nullptr;
  const bool jmp = d[5].Fn == &HJmp;
  for (size_t k = 0; k < std::size(kFloatCondOrder); ++k)
    if (d[4].Fn == JccHandler(kFloatCondOrder[k])) return kFloatTests[(jmp ? std::size(kFloatCondOrder) : 0) + k];
  return nullptr;
}

// A run's steps on guest memory: the host's instructions take their operands from memory as the
// guest's do (a division checks its operands first, OpMem).
// A step's result rounded to single into b and then c, as two fstp would store it.
[[gnu::always_inline]] inline void RunStoreTwice(uint8_t* pb, uint8_t* pc, long double r) {
  asm("fsts %0\n\tfsts %1"
      : "=m"(*reinterpret_cast<TGuestCell*>(pb)), "=m"(*reinterpret_cast<TGuestCell*>(pc))
      : "t"(r));
}
[[gnu::always_inline]] inline long double RunLoad(const uint8_t* pa) {
  long double x;
  asm("flds %1" : "=t"(x) : "m"(*reinterpret_cast<const TGuestCell*>(pa)));
  return x;
}
template <int Sub> [[gnu::always_inline]] inline long double RunOp(TKVRCpu& c, long double x, const uint8_t* py) {
  const TGuestCell& y = *reinterpret_cast<const TGuestCell*>(py);
  if constexpr (Sub == 6 || Sub == 7) return OpMem<Sub>(c, x, Ld<float>(py));
  else if constexpr (Sub == 0) asm("fadds %1" : "+t"(x) : "m"(y));
  else if constexpr (Sub == 1) asm("fmuls %1" : "+t"(x) : "m"(y));
  else if constexpr (Sub == 4) asm("fsubs %1" : "+t"(x) : "m"(y));
  else asm("fsubrs %1" : "+t"(x) : "m"(y));
  return x;
}

// First tells the translator which instruction starts the run: 0 a load, 1 a constant's store,
// 2 an x87 load, 3 a compare. The parts jump from one to the next by their kinds' labels (the list
// ends with RunEnd, or with a jump); each step and float compare leaves its extended value in the
// register it freed and clears C1 as its instructions do.
// (GCC would otherwise merge the parts' common tails, so that all of them dispatch from one jump,
// which predicts the next part worse than a jump of each part's own; and it would pack the lazy
// flags' words into vector registers to store two of them at once, which takes more instructions
// than the two stores)
#if defined(__GNUC__) && !defined(__clang__)
#define KVR_OWN_DISPATCH __attribute__((optimize("no-crossjumping", "no-tree-slp-vectorize", "no-gcse")))
#else
#define KVR_OWN_DISPATCH
#endif
template <int First> KVR_OWN_DISPATCH const TKVRDecoded* HRun(TKVRCpu& c, const TKVRDecoded* d) {
  const TKVRStatementRun& run = c.Block->Runs[d->Run];
  const int p = (c.Fpu.Top - 1) & 7;
  long double& freed = c.Fpu.St[p];
  const uint16_t top = uint16_t(c.Fpu.Top << 11);  // (no part changes TOP)
  uint8_t* const mem = c.MemBase;
  static const void* const kLabels[RunLabels] = {
      &&copy,   &&storeImm, &&updateAdd, &&updateSub, &&end,     &&jmp,    &&jmpOn,  &&loop,
      &&step0,  &&step1,    &&end,       &&end,       &&step4,   &&step5,  &&step6,  &&step7,
      &&copy0,  &&copy1,    &&end,       &&end,       &&copy4,   &&copy5,  &&copy6,  &&copy7,
      &&test2,  &&test3,    &&test4,     &&test5,     &&test6,   &&test7,  &&testC,  &&testD,
      &&testE,  &&testF,    &&end,       &&end,       &&end,     &&end,    &&end,    &&end,
      &&float2, &&float3,   &&float4,    &&float5,    &&float6,  &&float7, &&end,    &&end,
      &&copyE,  &&end,      &&end,       &&end,       &&end,     &&end,    &&end,    &&end,
      &&stepE0, &&stepE1,   &&end,       &&end,       &&stepE4,  &&stepE5, &&stepE6, &&stepE7,
      &&copyE0, &&copyE1,   &&end,       &&end,       &&copyE4,  &&copyE5, &&copyE6, &&copyE7,
      &&copyQ,  &&end,      &&end,       &&end,       &&end,     &&end,    &&end,    &&end,
      &&stepQ0, &&stepQ1,   &&end,       &&end,       &&stepQ4,  &&stepQ5, &&stepQ6, &&stepQ7,
      &&copyQ0, &&copyQ1,   &&end,       &&end,       &&copyQ4,  &&copyQ5, &&copyQ6, &&copyQ7,
      &&copyR0, &&copyR1,   &&end,       &&end,       &&copyR4,  &&copyR5, &&copyR6, &&copyR7,
      &&copyF0, &&copyF1,   &&end,       &&end,       &&copyF4,  &&copyF5, &&copyF6, &&copyF7,
      &&floatQ2, &&floatQ3, &&floatQ4,   &&floatQ5,   &&floatQ6, &&floatQ7, &&end,   &&end,
      &&testE2, &&testE3,   &&testE4,    &&testE5,    &&testE6,  &&testE7,  &&testEC, &&testED,
      &&testEE, &&testEF,   &&end,       &&end,       &&end,     &&end,     &&end,    &&end,
      &&updateEAdd, &&updateESub, &&updateQAdd, &&updateQSub, &&end, &&end,  &&end,    &&end,
      &&floatEA2, &&floatEA3, &&floatEA4, &&floatEA5, &&floatEA6, &&floatEA7, &&end, &&end,
      &&floatQEA2, &&floatQEA3, &&floatQEA4, &&floatQEA5, &&floatQEA6, &&floatQEA7, &&end, &&end,
      &&stepET0, &&stepET1,   &&end,       &&end,       &&stepET4, &&stepET5, &&stepET6, &&stepET7,
      &&copyET0, &&copyET1,   &&end,       &&end,       &&copyET4, &&copyET5, &&copyET6, &&copyET7,
      &&stepQT0, &&stepQT1,   &&end,       &&end,       &&stepQT4, &&stepQT5, &&stepQT6, &&stepQT7,
      &&copyQT0, &&copyQT1,   &&end,       &&end,       &&copyQT4, &&copyQT5, &&copyQT6, &&copyQT7,
      &&copyRT0, &&copyRT1,   &&end,       &&end,       &&copyRT4, &&copyRT5, &&copyRT6, &&copyRT7,
      &&copyFT0, &&copyFT1,   &&end,       &&end,       &&copyFT4, &&copyFT5, &&copyFT6, &&copyFT7,
      &&immStepQ0, &&immStepQ1, &&end,     &&end,       &&immStepQ4, &&immStepQ5, &&immStepQ6, &&immStepQ7,
      &&copyQUpdateAdd, &&copyQUpdateSub, &&end, &&end, &&end,   &&end,     &&end,    &&end,
      &&copyRFloat2_0, &&copyRFloat3_0, &&copyRFloat4_0, &&copyRFloat5_0, &&copyRFloat6_0, &&copyRFloat7_0, &&end, &&end,
      &&copyRFloat2_1, &&copyRFloat3_1, &&copyRFloat4_1, &&copyRFloat5_1, &&copyRFloat6_1, &&copyRFloat7_1, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&copyRFloat2_4, &&copyRFloat3_4, &&copyRFloat4_4, &&copyRFloat5_4, &&copyRFloat6_4, &&copyRFloat7_4, &&end, &&end,
      &&copyRFloat2_5, &&copyRFloat3_5, &&copyRFloat4_5, &&copyRFloat5_5, &&copyRFloat6_5, &&copyRFloat7_5, &&end, &&end,
      &&copyRFloat2_6, &&copyRFloat3_6, &&copyRFloat4_6, &&copyRFloat5_6, &&copyRFloat6_6, &&copyRFloat7_6, &&end, &&end,
      &&copyRFloat2_7, &&copyRFloat3_7, &&copyRFloat4_7, &&copyRFloat5_7, &&copyRFloat6_7, &&copyRFloat7_7, &&end, &&end,
      &&copyQQ0_0, &&copyQQ1_0, &&end, &&end, &&copyQQ4_0, &&copyQQ5_0, &&copyQQ6_0, &&copyQQ7_0,
      &&copyQQ0_1, &&copyQQ1_1, &&end, &&end, &&copyQQ4_1, &&copyQQ5_1, &&copyQQ6_1, &&copyQQ7_1,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&copyQQ0_4, &&copyQQ1_4, &&end, &&end, &&copyQQ4_4, &&copyQQ5_4, &&copyQQ6_4, &&copyQQ7_4,
      &&copyQQ0_5, &&copyQQ1_5, &&end, &&end, &&copyQQ4_5, &&copyQQ5_5, &&copyQQ6_5, &&copyQQ7_5,
      &&copyQQ0_6, &&copyQQ1_6, &&end, &&end, &&copyQQ4_6, &&copyQQ5_6, &&copyQQ6_6, &&copyQQ7_6,
      &&copyQQ0_7, &&copyQQ1_7, &&end, &&end, &&copyQQ4_7, &&copyQQ5_7, &&copyQQ6_7, &&copyQQ7_7,
  };
  const TKVRStatementRunOp* o = run.Ops.data();
  // Each part jumps to the next one's code by the address the part holds (one load fewer than by
  // its kind). The first entry fills them in, the first part's last, which the others test.
  if (__builtin_expect(!o->Jump.P.load(std::memory_order_acquire), 0)) {
    for (size_t k = run.Ops.size(); k-- > 1;) o[k].Jump.P.store(kLabels[o[k].Label], std::memory_order_relaxed);
    o->Jump.P.store(kLabels[o->Label], std::memory_order_release);
  }
  uint8_t* low;  // the host address of the lowest EBP slot
  uint32_t v;
  {
    bool ok = !run.Fpu || ((c.Fpu.Empty >> p) & 1);
    const uint32_t first = c.R[EBP] + uint32_t(run.Low);
    if (run.Stack) {
      // (the stack is [StackLow, StackLow + StackWindow + 15) when the window is not 0)
      const uint32_t x = first - c.StackLow;
      ok = ok && x < c.StackWindow && x + run.Span <= c.StackWindow + 15;
    }
    low = mem + first;
    if (__builtin_expect(!ok, 0)) return run.Fallback(c, d);
  }
  // A turn of a loop tests the absolute operands' pages again (another thread may change what a
  // page allows); EBP, the stack's bounds and the x87 registers stay as the first test found
  // them. (The pages' own test is stricter than the instructions' where an operand lies in the
  // stack, whose permissions they do not look at; the instructions one by one then give the same
  // results.)
  // (a run of one page, the common case, keeps the page and its need in registers)
  const std::atomic<uint8_t>* const perm = c.PermTable;
  const uint32_t* const pages = run.Pages.data();
  const uint32_t* const pagesEnd = pages + run.Pages.size();
  const bool onePage = run.Pages.size() == 1;
  const uint32_t page = onePage ? pages[0] >> 8 : 0, need = onePage ? pages[0] & 0xFF : 0;
again:
  if (onePage) {
    if (__builtin_expect((perm[page].load(std::memory_order_relaxed) & need) != need, 0)) return run.Fallback(c, d);
  } else {
    for (const uint32_t* q = pages; q != pagesEnd; ++q)
      if (__builtin_expect((perm[*q >> 8].load(std::memory_order_relaxed) & *q & 0xFF) != (*q & 0xFF), 0))
        return run.Fallback(c, d);
  }
  o = run.Ops.data();
  goto* o->Jump.P.load(std::memory_order_relaxed);
#define KVR_RUN_AT(X) (mem + (c.R[o->Base##X] + uint32_t(o->X)))
#define KVR_RUN_ATE(X) (low + o->X)
#define KVR_RUN_NEXT goto*(++o)->Jump.P.load(std::memory_order_relaxed)
// The end of a part: the dispatch to the next one, or with a label (a pair's) a jump there.
#define KVR_RUN_THEN(...) __VA_OPT__(++o; goto __VA_ARGS__;) KVR_RUN_NEXT
// A part leaves out what a later one overwrites before the run can be left: without KEEPREG the
// copy's register, without KEEP the freed register's contents and C1.
// A step's store, and with Then (the kinds with EBP operands alone) the copy after it.
// A step's store, and with THEN the copy after it.
#define KVR_RUN_STORE(THEN, pb, r)                            \
  if (THEN) RunStoreTwice(pb, KVR_RUN_ATE(C), r);             \
  else St<float>(pb, float(r));
#define KVR_RUN_STEP(SUB, NAME, AT, KEEP, THEN, ...)                      \
  NAME : {                                                                \
    const long double r = RunOp<SUB>(c, RunLoad(AT(A)), AT(Y));          \
    KVR_RUN_STORE(THEN, AT(B), r)                                         \
    if (KEEP) {                                                           \
      freed = r;                                                          \
      c.Fpu.Sw &= uint16_t(~SwC1);                                        \
    }                                                                     \
    KVR_RUN_THEN(__VA_ARGS__);                                            \
  }
// (the step loads the copied word from the copy's source before the copy's store, so it holds
// the bits the copy stores; without STORE, the kinds with EBP operands alone, the step's operand
// lies apart from the target and the copy's store is left out)
#define KVR_RUN_COPY_STEP(SUB, NAME, AT, KEEPREG, KEEP, STORE, THEN, ...) \
  NAME : {                                                                \
    const uint8_t* const pa = AT(A);                                      \
    uint8_t* const pb = AT(B);                                            \
    if (KEEPREG || STORE) v = Ld<uint32_t>(pa);                           \
    const long double x = RunLoad(pa);                                    \
    if (KEEPREG) c.R[o->Reg] = v;                                         \
    if (STORE) St<uint32_t>(pb, v);                                       \
    const long double r = RunOp<SUB>(c, x, AT(Y));                        \
    KVR_RUN_STORE(THEN, pb, r)                                            \
    if (KEEP) {                                                           \
      freed = r;                                                          \
      c.Fpu.Sw &= uint16_t(~SwC1);                                        \
    }                                                                     \
    KVR_RUN_THEN(__VA_ARGS__);                                            \
  }
// One part for each single-precision operation a step may hold (the sub-operations 0, 1 and 4 to 7
// of the x87 arithmetic group), named NAME0 .. NAME7 like the entries of the label table.
#define KVR_RUN_EACH_OP(PART, NAME, ...)                                               \
  PART(0, NAME##0, __VA_ARGS__) PART(1, NAME##1, __VA_ARGS__) PART(4, NAME##4, __VA_ARGS__) \
  PART(5, NAME##5, __VA_ARGS__) PART(6, NAME##6, __VA_ARGS__) PART(7, NAME##7, __VA_ARGS__)
#define KVR_RUN_TEST(CC, NAME, AT)                                        \
  NAME : {                                                                \
    v = Ld<uint32_t>(AT(A));                                              \
    SetFlags<4>(c, FL_SUB, v, o->Imm, v - o->Imm);                        \
    if (CmpTaken<CC>(v, o->Imm)) goto jmp;                                \
    KVR_RUN_NEXT;                                                         \
  }
#define KVR_RUN_ABS(X) (mem + uint32_t(o->X))
#define KVR_RUN_FLOAT(CC, NAME, QUIET, ATA, ATB)                          \
  NAME : {                                                                \
    if (FloatCompare<CC, QUIET>(c, ATA(A), ATB(B), freed, top)) goto jmp; \
    KVR_RUN_NEXT;                                                         \
  }
copy:
  v = Ld<uint32_t>(KVR_RUN_AT(A));
  c.R[o->Reg] = v;
  St<uint32_t>(KVR_RUN_AT(B), v);
  KVR_RUN_NEXT;
copyE:
  v = Ld<uint32_t>(KVR_RUN_ATE(A));
  c.R[o->Reg] = v;
  St<uint32_t>(KVR_RUN_ATE(B), v);
  KVR_RUN_NEXT;
copyQ:
  St<uint32_t>(KVR_RUN_ATE(B), Ld<uint32_t>(KVR_RUN_ATE(A)));
  KVR_RUN_NEXT;
storeImm:
  St<uint32_t>(KVR_RUN_AT(B), o->Imm);
  KVR_RUN_NEXT;
// A counter's update x := x +- imm through a temporary slot and a register: with its flags, and
// (Q) without them where the loop's test rewrites them all first.
#define KVR_RUN_UPDATE(NAME, AT)                             \
  NAME##Add:                                                 \
  v = Ld<uint32_t>(AT(A));                                   \
  SetFlags<4>(c, FL_ADD, v, o->Imm, v + o->Imm);             \
  v += o->Imm;                                               \
  goto NAME;                                                 \
  NAME##Sub:                                                 \
  v = Ld<uint32_t>(AT(A));                                   \
  SetFlags<4>(c, FL_SUB, v, o->Imm, v - o->Imm);             \
  v -= o->Imm;                                               \
  NAME:                                                      \
  St<uint32_t>(AT(B), v);                                    \
  c.R[o->Reg] = v;                                           \
  St<uint32_t>(AT(Y), v);                                    \
  if (o[1].Kind == RunLoop) { /* (no dispatch) */            \
    ++o;                                                     \
    goto loop;                                               \
  }                                                          \
  KVR_RUN_NEXT;
  KVR_RUN_UPDATE(update, KVR_RUN_AT)
  KVR_RUN_UPDATE(updateE, KVR_RUN_ATE)
#undef KVR_RUN_UPDATE
updateQAdd:
  v = Ld<uint32_t>(KVR_RUN_ATE(A)) + o->Imm;
  goto updateE;
updateQSub:
  v = Ld<uint32_t>(KVR_RUN_ATE(A)) - o->Imm;
  goto updateE;
  KVR_RUN_EACH_OP(KVR_RUN_STEP, step, KVR_RUN_AT, true, false)
  KVR_RUN_EACH_OP(KVR_RUN_STEP, stepE, KVR_RUN_ATE, true, false)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copy, KVR_RUN_AT, true, true, true, false)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyE, KVR_RUN_ATE, true, true, false, false)
  KVR_RUN_EACH_OP(KVR_RUN_STEP, stepQ, KVR_RUN_ATE, false, false)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQ, KVR_RUN_ATE, false, false, false, false)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyR, KVR_RUN_ATE, true, false, false, false)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyF, KVR_RUN_ATE, false, true, false, false)
  // (the same with the copy after them, RunThen's)
  KVR_RUN_EACH_OP(KVR_RUN_STEP, stepET, KVR_RUN_ATE, true, true)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyET, KVR_RUN_ATE, true, true, false, true)
  KVR_RUN_EACH_OP(KVR_RUN_STEP, stepQT, KVR_RUN_ATE, false, true)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQT, KVR_RUN_ATE, false, false, false, true)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRT, KVR_RUN_ATE, true, false, false, true)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyFT, KVR_RUN_ATE, false, true, false, true)
  // The pairs: the first part's work, then straight on to the second's code.
#define KVR_RUN_IMM_STEP(SUB, NAME, ...)       \
  NAME:                                        \
  St<uint32_t>(KVR_RUN_AT(B), o->Imm);         \
  ++o;                                         \
  goto stepQ##SUB;
  KVR_RUN_EACH_OP(KVR_RUN_IMM_STEP, immStepQ, )
#undef KVR_RUN_IMM_STEP
copyQUpdateAdd:
  St<uint32_t>(KVR_RUN_ATE(B), Ld<uint32_t>(KVR_RUN_ATE(A)));
  ++o;
  goto updateQAdd;
copyQUpdateSub:
  St<uint32_t>(KVR_RUN_ATE(B), Ld<uint32_t>(KVR_RUN_ATE(A)));
  ++o;
  goto updateQSub;
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat2_, KVR_RUN_ATE, true, false, false, false, floatQEA2)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat3_, KVR_RUN_ATE, true, false, false, false, floatQEA3)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat4_, KVR_RUN_ATE, true, false, false, false, floatQEA4)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat5_, KVR_RUN_ATE, true, false, false, false, floatQEA5)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat6_, KVR_RUN_ATE, true, false, false, false, floatQEA6)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyRFloat7_, KVR_RUN_ATE, true, false, false, false, floatQEA7)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ0_, KVR_RUN_ATE, false, false, false, false, copyQ0)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ1_, KVR_RUN_ATE, false, false, false, false, copyQ1)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ4_, KVR_RUN_ATE, false, false, false, false, copyQ4)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ5_, KVR_RUN_ATE, false, false, false, false, copyQ5)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ6_, KVR_RUN_ATE, false, false, false, false, copyQ6)
  KVR_RUN_EACH_OP(KVR_RUN_COPY_STEP, copyQQ7_, KVR_RUN_ATE, false, false, false, false, copyQ7)
  KVR_RUN_TEST(0x2, test2, KVR_RUN_AT)
  KVR_RUN_TEST(0x3, test3, KVR_RUN_AT)
  KVR_RUN_TEST(0x4, test4, KVR_RUN_AT)
  KVR_RUN_TEST(0x5, test5, KVR_RUN_AT)
  KVR_RUN_TEST(0x6, test6, KVR_RUN_AT)
  KVR_RUN_TEST(0x7, test7, KVR_RUN_AT)
  KVR_RUN_TEST(0xC, testC, KVR_RUN_AT)
  KVR_RUN_TEST(0xD, testD, KVR_RUN_AT)
  KVR_RUN_TEST(0xE, testE, KVR_RUN_AT)
  KVR_RUN_TEST(0xF, testF, KVR_RUN_AT)
  KVR_RUN_TEST(0x2, testE2, KVR_RUN_ATE)
  KVR_RUN_TEST(0x3, testE3, KVR_RUN_ATE)
  KVR_RUN_TEST(0x4, testE4, KVR_RUN_ATE)
  KVR_RUN_TEST(0x5, testE5, KVR_RUN_ATE)
  KVR_RUN_TEST(0x6, testE6, KVR_RUN_ATE)
  KVR_RUN_TEST(0x7, testE7, KVR_RUN_ATE)
  KVR_RUN_TEST(0xC, testEC, KVR_RUN_ATE)
  KVR_RUN_TEST(0xD, testED, KVR_RUN_ATE)
  KVR_RUN_TEST(0xE, testEE, KVR_RUN_ATE)
  KVR_RUN_TEST(0xF, testEF, KVR_RUN_ATE)
  KVR_RUN_FLOAT(0x2, float2, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x2, floatEA2, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x3, float3, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x3, floatEA3, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x4, float4, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x4, floatEA4, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x5, float5, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x5, floatEA5, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x6, float6, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x6, floatEA6, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x7, float7, false, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x7, floatEA7, false, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x2, floatQ2, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x2, floatQEA2, true, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x3, floatQ3, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x3, floatQEA3, true, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x4, floatQ4, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x4, floatQEA4, true, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x5, floatQ5, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x5, floatQEA5, true, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x6, floatQ6, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x6, floatQEA6, true, KVR_RUN_ATE, KVR_RUN_ABS)
  KVR_RUN_FLOAT(0x7, floatQ7, true, KVR_RUN_AT, KVR_RUN_AT)
  KVR_RUN_FLOAT(0x7, floatQEA7, true, KVR_RUN_ATE, KVR_RUN_ABS)
#undef KVR_RUN_FLOAT
#undef KVR_RUN_ABS
#undef KVR_RUN_TEST
#undef KVR_RUN_COPY_STEP
#undef KVR_RUN_EACH_OP
#undef KVR_RUN_STEP
#undef KVR_RUN_STORE
#undef KVR_RUN_THEN
#undef KVR_RUN_NEXT
#undef KVR_RUN_ATE
#undef KVR_RUN_AT
jmp:  // a jump out of the run, or a test's taken one
  if (__builtin_expect(c.StopRequested(), 0)) return o->At;
  return o->Target;
jmpOn:  // a jump forward to the next part (a stop request waits for the jump that leaves the run or
        // goes back, which the run reaches without going back)
  goto*(++o)->Jump.P.load(std::memory_order_relaxed);
loop:  // the jump back to the first part
  if (__builtin_expect(c.StopRequested(), 0)) return o->At;
  goto again;
end:
  return o->Target;
}
#undef KVR_OWN_DISPATCH
constexpr TKVRHandler kRuns[] = {&HRun<0>, &HRun<1>, &HRun<2>, &HRun<3>};

// A run's operand: base-only, from EBP or absolute.
bool RunOperand(const TKVRDecoded& AInsn, uint8_t& ABase, int32_t& ADisp) {
  if (AInsn.Index != 8 || (AInsn.Base != EBP && AInsn.Base != 8)) return false;
  ABase = AInsn.Base;
  ADisp = AInsn.Disp;
  return true;
}
// The part of a run at AInsns[i] (handlers as the steps and shapes left them) into AOp; returns
// the number of instructions it covers, 0 for none.
size_t RunPartAt(const std::vector<TKVRDecoded>& AInsns, size_t i, TKVRStatementRunOp& AOp) {
  const TKVRDecoded* d = &AInsns[i];
  AOp = TKVRStatementRunOp{};
  AOp.BaseA = AOp.BaseB = AOp.BaseY = 8;
  AOp.Reg = d->R1;
  auto operands = [&](const TKVRDecoded* a, const TKVRDecoded* b, const TKVRDecoded* y) {
    return (!a || RunOperand(*a, AOp.BaseA, AOp.A)) && (!b || RunOperand(*b, AOp.BaseB, AOp.B)) &&
           (!y || RunOperand(*y, AOp.BaseY, AOp.Y));
  };
  const bool reg = d->R1 != ESP && d->R1 != EBP;
  for (int sub : {0, 1, 4, 5, 6, 7}) {
    const TKVRHandler step = sub == 0 ? &HSingleStep<0, 2> : sub == 1 ? &HSingleStep<1, 2> : sub == 4 ? &HSingleStep<4, 2>
                             : sub == 5 ? &HSingleStep<5, 2> : sub == 6 ? &HSingleStep<6, 2> : &HSingleStep<7, 2>;
    const TKVRHandler copyStep = sub == 0 ? &HCopyStep<0> : sub == 1 ? &HCopyStep<1> : sub == 4 ? &HCopyStep<4>
                                 : sub == 5 ? &HCopyStep<5> : sub == 6 ? &HCopyStep<6> : &HCopyStep<7>;
    if (d->Fn == step) {
      AOp.Kind = uint8_t(RunStep + sub);
      return operands(d, d + 2, d + 1) ? 3 : 0;
    }
    if (d->Fn == copyStep) {
      AOp.Kind = uint8_t(RunCopyStep + sub);
      return reg && operands(d, d + 1, d + 3) ? 5 : 0;
    }
  }
  if (d->Fn == kUpdateAdd || d->Fn == kUpdateSub) {
    AOp.Kind = d->Fn == kUpdateAdd ? RunUpdateAdd : RunUpdateSub;
    AOp.Imm = d[2].Imm;
    return reg && operands(d, d + 1, d + 4) ? 5 : 0;
  }
  if (d->Fn == kLoad && i + 1 < AInsns.size() && d[1].Fn == kStore && d[1].R2 == d->R1) {
    AOp.Kind = RunCopy;
    return reg && operands(d, d + 1, nullptr) ? 2 : 0;
  }
  if (d->Fn == kStoreImm) {
    AOp.Kind = RunStoreImm;
    AOp.Imm = d->Imm;
    return operands(nullptr, d, nullptr) ? 1 : 0;
  }
  for (size_t k = 0; k < std::size(kCondOrder); ++k)
    if (d->Fn == CmpJccFor<MI, 2>(kCondOrder[k])) {
      AOp.Kind = uint8_t(RunTest + k);
      AOp.Imm = d->Imm;
      AOp.Target = d[1].Target;
      AOp.At = d + 1;
      return operands(d, nullptr, nullptr) ? 2 : 0;
    }
  if (FloatTestAt(AInsns, i)) {
    for (size_t k = 0; k < std::size(kFloatCondOrder); ++k)
      if (d[4].Fn == JccHandler(kFloatCondOrder[k])) AOp.Kind = uint8_t(RunFloatTest + k);
    AOp.Target = d[4].Target;
    AOp.At = d + 4;
    return operands(d, d + 1, nullptr) ? 5 : 0;
  }
  if (d->Fn == &HJmp) {
    AOp.Kind = RunJmp;
    AOp.Target = d->Target;
    AOp.At = d;
    return 1;
  }
  return 0;
}
// The run that starts at AInsns[i], if there is one of two parts or more with a step or a float
// compare among them. A run ends before an instruction that a jump from further on leads to (a
// loop's head starts a run of its own); it goes on past a jump forward, at its target.
bool RunAt(const std::vector<TKVRDecoded>& AInsns, const std::vector<bool>& ALoopHead, size_t i, TKVRStatementRun& ARun) {
  ARun = TKVRStatementRun{};
  int32_t high = 0;
  auto slot = [&](uint8_t ABase, int32_t ADisp, uint8_t ANeed) {
    if (ABase == EBP) {
      if (!ARun.Stack || ADisp < ARun.Low) ARun.Low = ADisp;
      if (!ARun.Stack || ADisp > high) high = ADisp;
      ARun.Stack = true;
      return;
    }
    // (an operand that wraps around the end of the space never passes: no page has every bit)
    const uint32_t a = uint32_t(ADisp), last = a + 3;
    for (uint32_t page : {a >> GuestLayout::PageShift, last >> GuestLayout::PageShift}) {
      const uint32_t need = last < a ? 0xFF : ANeed;
      auto it = std::find_if(ARun.Pages.begin(), ARun.Pages.end(), [&](uint32_t p) { return p >> 8 == page; });
      if (it == ARun.Pages.end()) ARun.Pages.push_back(page << 8 | need);
      else *it |= need;
    }
  };
  size_t j = i, last = i;
  TKVRStatementRunOp o;
  while (j + 1 < AInsns.size() && (j == i || !ALoopHead[j])) {
    const size_t n = RunPartAt(AInsns, j, o);
    if (n == 0 || (j == i && o.Kind == RunJmp)) break;
    if (!ARun.Ops.empty() && ARun.Ops.back().Kind == RunJmp) ARun.Ops.back().Kind = RunJmpOn;  // goes on here
    const bool step = IsRunStep(o.Kind);
    const bool update = o.Kind == RunUpdateAdd || o.Kind == RunUpdateSub;
    const bool floatTest = o.Kind >= RunFloatTest && o.Kind < RunCopyE;
    if (o.Kind != RunStoreImm && o.Kind != RunJmp) slot(o.BaseA, o.A, GuestPermRead);
    // (a copy before a step loads what it stored, an update reads back its temporary)
    if (o.Kind != RunJmp && (o.Kind < RunTest || floatTest))
      slot(o.BaseB, o.B,
           floatTest ? GuestPermRead
           : update || o.Kind >= RunCopyStep ? GuestPermRead | GuestPermWrite
                                            : GuestPermWrite);
    if (step || update) slot(o.BaseY, o.Y, step ? GuestPermRead : GuestPermWrite);
    ARun.Fpu = ARun.Fpu || step || floatTest;
    ARun.Ops.push_back(o);
    last = j + n;
    if (o.Kind != RunJmp) {
      j += n;
      continue;
    }
    const size_t t = size_t(o.Target - AInsns.data());
    if (t == i) {
      ARun.Ops.back().Kind = RunLoop;
      break;
    }
    if (t <= j) break;
    j = t;
  }
  if (ARun.Ops.size() < 2 || !ARun.Fpu) return false;
  if (ARun.Ops.back().Kind == RunJmp && size_t(ARun.Ops.back().Target - AInsns.data()) == j) ARun.Ops.back().Kind = RunJmpOn;
  // A jump forward to the next part does nothing but go on there (see HRun's jmpOn): it goes.
  std::erase_if(ARun.Ops, [](const TKVRStatementRunOp& op) { return op.Kind == RunJmpOn; });
  o = TKVRStatementRunOp{};
  o.Kind = RunEnd;
  o.Target = &AInsns[j];
  ARun.Ops.push_back(o);
  ARun.Length = uint32_t(std::max(last, j) - i);
  ARun.Span = uint32_t(high - ARun.Low) + 4;
  // The copies and steps whose operands are all EBP slots take them from the lowest one; a
  // copy-step among them only when its operand lies apart from its target, as those leave out the
  // copy's store, which the step's own store overwrites before anything else reads the target.
  // So do a slot's compare with a constant, an update whose three slots are EBP ones and a float
  // compare of a slot with an absolute operand.
  for (TKVRStatementRunOp& op : ARun.Ops) {
    if (op.Kind >= RunFloatTest && op.Kind < RunCopyE && op.BaseA == EBP && op.BaseB == 8) {
      op.Kind = uint8_t(op.Kind + (RunFloatTestEA - RunFloatTest));
      op.A -= ARun.Low;
      continue;
    }
    const bool copy = op.Kind == RunCopy, step = op.Kind >= RunStep && op.Kind < RunTest;
    if (op.Kind >= RunTest && op.Kind < RunFloatTest && op.BaseA == EBP) {
      op.Kind = uint8_t(op.Kind + (RunTestE - RunTest));
      op.A -= ARun.Low;
      continue;
    }
    if ((op.Kind == RunUpdateAdd || op.Kind == RunUpdateSub) && op.BaseA == EBP && op.BaseB == EBP && op.BaseY == EBP) {
      op.Kind = op.Kind == RunUpdateAdd ? RunUpdateAddE : RunUpdateSubE;
      op.A -= ARun.Low;
      op.B -= ARun.Low;
      op.Y -= ARun.Low;
      continue;
    }
    if ((!copy && !step) || op.BaseA != EBP || op.BaseB != EBP || (step && op.BaseY != EBP)) continue;
    if (op.Kind >= RunCopyStep && int64_t(op.B) - op.Y > -4 && int64_t(op.B) - op.Y < 4) continue;
    op.Kind = uint8_t(copy ? RunCopyE : op.Kind + (RunStepE - RunStep));
    op.A -= ARun.Low;
    op.B -= ARun.Low;
    op.Y -= ARun.Low;
  }
  // Back from the end: those of them whose register, or (for a step) the freed register and C1, a
  // later part writes before the run can be left leave it out, and so does a float compare the
  // freed register and the flags where its jump is not taken. The run can be left at every test
  // and at every jump but a jump forward inside it (a test writes the flags first, a float compare
  // the freed register, C1 and the flags).
  // An update leaves out its flags where a later part writes all of them first: a float compare
  // keeps the overflow flag from before, which its taken jump leaves.
  uint32_t regsLater = 0;  // registers a later part writes first
  bool fpuLater = false, flagsLater = false, overflowLater = false;
  for (size_t k = ARun.Ops.size(); k-- > 0;) {
    TKVRStatementRunOp& op = ARun.Ops[k];
    const uint8_t kind = op.Kind;
    if (IsRunTest(kind) || IsRunFloatTest(kind)) {
      if (IsRunFloatTest(kind) && fpuLater && flagsLater)
        op.Kind = uint8_t(kind + (kind >= RunFloatTestEA ? RunFloatTestQEA - RunFloatTestEA : RunFloatTestQ - RunFloatTest));
      regsLater = 0;
      fpuLater = IsRunFloatTest(kind);
      flagsLater = true;
      overflowLater = IsRunTest(kind);
      continue;
    }
    if (kind == RunEnd || kind == RunJmp || kind == RunLoop) {
      regsLater = 0;
      fpuLater = flagsLater = overflowLater = false;
      // The jump back goes on at the first part, or at its instruction where a stop request
      // faults there, which takes the flags back to what the host's call found. A test first
      // writes them before anything reads them (so does its instruction where the pages' test
      // sends the turn there).
      if (kind == RunLoop) flagsLater = overflowLater = IsRunTest(ARun.Ops[0].Kind);
      continue;
    }
    if (kind == RunJmpOn) continue;
    if ((kind == RunUpdateAddE || kind == RunUpdateSubE) && overflowLater)
      op.Kind = uint8_t(kind + (RunUpdateAddQ - RunUpdateAddE));
    if (IsRunUpdate(kind)) flagsLater = overflowLater = true;
    const bool regLater = (regsLater >> op.Reg) & 1;
    if (kind == RunCopyE && regLater) op.Kind = RunCopyQ;
    else if (kind >= RunStepE && kind < RunCopyStepE && fpuLater) op.Kind = uint8_t(kind + (RunStepQ - RunStepE));
    else if (kind >= RunCopyStepE && kind < RunCopyQ && (fpuLater || regLater))
      op.Kind = uint8_t(kind + (fpuLater && regLater ? RunCopyStepQ : fpuLater ? RunCopyStepR : RunCopyStepF) - RunCopyStepE);
    if (kind == RunCopy || kind == RunCopyE || IsRunUpdate(kind) ||
        (kind >= RunCopyStep && kind < RunTest) || (kind >= RunCopyStepE && kind < RunCopyQ))
      regsLater |= 1u << op.Reg;
    if (IsRunStep(kind)) fpuLater = true;
  }
  // A copy without its register right after a step with EBP operands alone, from the step's
  // target: the step stores there too (RunThen), one part fewer.
  for (TKVRStatementRunOp& op : ARun.Ops) op.Label = op.Kind;
  for (size_t k = 0; k + 1 < ARun.Ops.size(); ++k) {
    TKVRStatementRunOp &step = ARun.Ops[k], &copy = ARun.Ops[k + 1];
    if (copy.Kind != RunCopyQ || copy.A != step.B || !IsRunStep(step.Kind) || step.Kind < RunStepE) continue;
    step.Label = uint8_t(RunThen + (step.Kind < RunCopyQ ? step.Kind - RunStepE : step.Kind - RunStepQ + 16));
    step.C = copy.B;
    ARun.Ops.erase(ARun.Ops.begin() + ptrdiff_t(k + 1));
  }
  // Parts that run the next one without a dispatch (RunPair...); the next keeps its own label
  // for where it is reached otherwise. A pair's second is never a first (a copy-step pair's
  // second is passed over; the other pairs' seconds are no firsts of any).
  for (size_t k = 0; k + 1 < ARun.Ops.size(); ++k) {
    TKVRStatementRunOp &op = ARun.Ops[k], &next = ARun.Ops[k + 1];
    if (op.Label >= RunCopyStepQ && op.Label < RunCopyStepR && next.Label >= RunCopyStepQ &&
        next.Label < RunCopyStepR) {
      op.Label = uint16_t(RunPairCopySteps + (op.Label - RunCopyStepQ) * 8 + next.Label - RunCopyStepQ);
      ++k;
    } else if (op.Label == RunStoreImm && next.Label >= RunStepQ && next.Label < RunCopyStepQ)
      op.Label = uint16_t(RunPairImmStep + next.Label - RunStepQ);
    else if (op.Label == RunCopyQ && (next.Label == RunUpdateAddQ || next.Label == RunUpdateSubQ))
      op.Label = uint16_t(RunPairCopyUpdate + next.Label - RunUpdateAddQ);
    else if (op.Label >= RunCopyStepR && op.Label < RunCopyStepF && next.Label >= RunFloatTestQEA &&
             next.Label < RunKinds)
      op.Label = uint16_t(RunPairStepFloat + (op.Label - RunCopyStepR) * 8 + next.Label - RunFloatTestQEA);
  }
  return true;
}

// Longer forms first: the decoder takes the first that matches.
const std::vector<TStatementForm>& StatementForms() {
  static const std::vector<TStatementForm> forms = [] {
    std::vector<TStatementForm> f;
    // the shapes above, with what follows them
    f.push_back(Form<kStore, kSum, kLeaveLoad>());
    f.push_back(Form<kSum, kLeaveLoad>());
    // an element's address (base + index * size), a byte stored there, then a sum and the jump back
    f.push_back(Form<kLea, kMovImm, kMulMem, kAddRegs, kStore, kLoad, kStoreByteImm, kSum, &HJmp>());
    f.push_back(Form<kLea, kMovImm, kMulMem, kAddRegs, kStore, kLoad, kStoreByteImm>());
    f.push_back(Form<kLea, kMovImm, kMulMem, kAddRegs, kStore, kLoad>());
    AddWithCompares<kUpdateAdd>(f, kAllConds);
    AddWithCompares<kUpdateSub>(f, kAllConds);
    AddWithCompares<kSum>(f, kAllConds);
    f.push_back(Form<kUpdateAdd, &HJmp>());
    f.push_back(Form<kUpdateSub, &HJmp>());
    f.push_back(Form<kSum, &HJmp>());
    f.push_back(Form<kUpdateAdd, kLeaveLoad>());
    // x := a + b, then the copy of the result and the epilogue of a function ending there
    f.push_back(Form<kStore, kLoad, kStore, kLoad, kAddReg, kLoad, kStore, kLeaveLoad>());
    f.push_back(Form<kLoad, kStore, kLoad, kAddReg, kLoad, kStore, kLeaveLoad>());
    // the result of a call kept, then a call with an argument a - imm (a recursion)
    f.push_back(Form<kStore, kLoad, kStore, kSubImm, kPushMem, kPushMem, &HCallLocal>());
    f.push_back(Form<kLoad, kStore, kSubImm, kPushMem, kPushMem, &HCallLocal>());
    f.push_back(Form<kLoad, kStore, kAddImm, kPushMem, kPushMem, &HCallLocal>());
    // x := x + imm through a temporary (a loop's counter), then the loop's test or jump back
    AddWithCompares<kLoad, kStore, kAddImm, kLoad, kStore>(f, kAllConds);
    f.push_back(Form<kLoad, kStore, kAddImm, kLoad, kStore, &HJmp>());
    // a function body x := a + imm, then the epilogue
    f.push_back(Form<kLoad, kStore, kAddImm, kLoad, kStore, kLeaveLoad>());
    f.push_back(Form<kLoad, kStore, kAddImm, kLoad, kStore>());
    f.push_back(Form<kLoad, kStore, kSubImm, kLoad, kStore>());
    // x := a + b through a temporary
    AddWithCompares<kLoad, kStore, kLoad, kAddReg, kLoad, kStore>(f, kAllConds);
    f.push_back(Form<kLoad, kStore, kLoad, kAddReg, kLoad, kStore, &HJmp>());
    f.push_back(Form<kLoad, kStore, kLoad, kAddReg, kLoad, kStore>());
    // the result of a call stored and copied
    f.push_back(Form<kStore, kLoad, kStore, &HJmp>());
    f.push_back(Form<kStore, kLoad, kStore>());
    // a copy or a constant, then a single-precision step on it
    AddWithSteps<kLoad, kStore>(f);
    AddWithSteps<kStoreImm>(f);
    f.push_back(Form<kLoad, kStore, &HJmp>());
    // a call with a memory argument and the frame
    f.push_back(Form<kPushMem, kPushReg, &HCallLocal>());
    f.push_back(Form<kPushMem, kPushMem, &HCallLocal>());
    // prologue, with the test of a parameter after it
    AddWithCompares<kPushReg, kMovReg, &HSubEsp>(f, kAllConds);
    f.push_back(Form<kPushReg, kMovReg, &HSubEsp>());
    // a native's call with one or two addresses for arguments, and the jump back of the loop
    f.push_back(Form<kLea, kPushReg, kLea, kPushReg, &HCallGate, &HJmp>());
    f.push_back(Form<kLea, kPushReg, kLea, kPushReg, &HCallGate>());
    f.push_back(Form<kLea, kPushReg, &HCallGate>());
    // a single-precision compare and the jump on its outcome
    AddWithJumps<&HFLd<F32, 2>, &HFArithM<F32, 2>, &HFStswAx, &HSahf>(f, TConds<0x2, 0x3, 0x4, 0x5, 0x6, 0x7>{});
    return f;
  }();
  return forms;
}

// The number of instructions a part of a form stands for.
size_t PartLength(TKVRHandler AHandler) {
  if (AHandler == kUpdateAdd || AHandler == kUpdateSub) return 5;
  if (AHandler == kSum) return 6;
  if (AHandler == kLeaveLoad) return 4;
  if (AHandler == kLeave) return 3;
  for (TKVRHandler h : {&HSingleStep<0, 2>, &HSingleStep<1, 2>, &HSingleStep<4, 2>, &HSingleStep<5, 2>,
                        &HSingleStep<6, 2>, &HSingleStep<7, 2>})
    if (h == AHandler) return 3;
  for (uint8_t cc : {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xC, 0xD, 0xE, 0xF})
    if (CmpJccFor<MI, 2>(cc) == AHandler) return 2;
  return 1;
}
// The number of instructions each handler the decoder picks stands for, where it is more than
// two (a pair, or a compare fused with its jump, never passes over a run: a run starts neither at
// a pair's second nor at a jump).
const std::unordered_map<TKVRHandler, size_t>& Spans() {
  static const std::unordered_map<TKVRHandler, size_t> spans = [] {
    std::unordered_map<TKVRHandler, size_t> m;
    for (TKVRHandler h : {&HSingleStep<0, 1>, &HSingleStep<1, 1>, &HSingleStep<4, 1>, &HSingleStep<5, 1>,
                          &HSingleStep<6, 1>, &HSingleStep<7, 1>, &HSingleStep<8, 1>, &HSingleStep<0, 2>,
                          &HSingleStep<1, 2>, &HSingleStep<4, 2>, &HSingleStep<5, 2>, &HSingleStep<6, 2>,
                          &HSingleStep<7, 2>, &HSingleStep<8, 2>})
      m.emplace(h, 3);
    for (TKVRHandler h : kShapes) m.emplace(h, h == kSum ? 6 : 5);
    m.emplace(kLeaveLoad, 4);
    m.emplace(kLeave, 3);
    for (size_t k = 0; k < std::size(kArgCalls); ++k) m.emplace(kArgCalls[k], k & 2 ? 7 : 6);
    for (size_t k = 0; k < kArgCallEntries.size(); ++k)
      m.emplace(kArgCallEntries[k], k / std::size(kCondOrder) & 2 ? 7 : 6);
    for (TKVRHandler h : kUpdateTests) m.emplace(h, 7);
    for (size_t k = 0; k < kFloatTests.size(); ++k) m.emplace(kFloatTests[k], k < std::size(kFloatCondOrder) ? 5 : 6);
    for (TKVRHandler h : kLeaves) m.emplace(h, 12);
    for (TKVRHandler h : kEntryTests) m.emplace(h, 5);
    for (TKVRHandler h :
         {&HEntry, &HArgsCall<true>, &HArgsCall<false>, &HKeep<false>, &HKeep<false, true>, &HKeep<false, true, true>})
      m.emplace(h, 3);
    for (TKVRHandler h : kArgsCallLeaves) m.emplace(h, 3);
    m.emplace(&HKeep<true>, 4);
    m.emplace(&HKeep<true, true>, 4);
    m.emplace(&HKeep<true, true, true>, 4);
    for (TKVRHandler h : kKeepsThenCount) m.emplace(h, 4);
    m.emplace(&HKeepSum, 11);
    m.emplace(&HCopyLeave, 3);
    for (TKVRHandler h : kStoreWhiles) m.emplace(h, 16);
    for (TKVRHandler h : kByteFors) m.emplace(h, 15);
    for (const TStatementForm& f : StatementForms()) {
      size_t n = 0;
      for (size_t k = 0; k < f.Count; ++k) n += PartLength(f.Parts[k]);
      m.emplace(f.Fn, n);
    }
    return m;
  }();
  return spans;
}
// The form that starts at AInsns[i] (by the instructions' handlers), or nullptr.
TKVRHandler FormAt(const std::vector<TKVRDecoded>& AInsns, size_t i) {
  for (const TStatementForm& f : StatementForms()) {
    size_t j = i;
    size_t k = 0;
    for (; k < f.Count && j < AInsns.size(); ++k) {
      if (AInsns[j].Fn != f.Parts[k]) break;
      j += PartLength(f.Parts[k]);
    }
    if (k == f.Count && j <= AInsns.size()) return f.Fn;
  }
  return nullptr;
}

// Index of a handler that may start or end a pair, or -1. Divisions keep their own dispatch:
// the translator runs them by their handler in place.
int PairIndex(const TKVRDecoded& d) {
  if ((d.Fn == &HFArithM<F32> || d.Fn == &HFArithM<F32, 2>) && (d.Sub == 6 || d.Sub == 7)) return -1;
  for (size_t k = 0; k < kPairableCount; ++k)
    if (kPairable[k] == d.Fn) return int(k);
  return -1;
}
// The handler for the instruction's operand without an index, where there is one.
TKVRHandler BaseOnly(const TKVRDecoded& d) {
  if (d.Index != 8) return d.Fn;
  for (size_t k = 0; k < std::size(kBaseOnlyOf); ++k)
    if (kPairable[kBaseOnlyOf[k]] == d.Fn) return kPairable[kFirstBaseOnly + k];
  return d.Fn;
}
// Index of a handler that may end a pair, or -1.
int SecondIndex(const TKVRDecoded& d) {
  if (const int k = PairIndex(d); k >= 0) return k;
  for (size_t k = 0; k < std::size(kPairEnd); ++k)
    if (kPairEnd[k] == d.Fn) return int(kPairableCount + k);
  return -1;
}

const std::unordered_map<TKVRHandler, TKVRInsnInfo>& InfoMap() {
  static const std::unordered_map<TKVRHandler, TKVRInsnInfo> map = [] {
    std::unordered_map<TKVRHandler, TKVRInsnInfo> m;
    using K = TKVRInsnKind;
    auto info = [](K k, int op = 0, int size = 4, int form = 0) {
      TKVRInsnInfo i;
      i.Kind = k;
      i.Op = uint8_t(op);
      i.Size = uint8_t(size);
      i.Form = uint8_t(form);
      i.ReadsFlags = false;
      return i;
    };
    auto helper = [&](TKVRHandler h, bool reads, bool writes) {
      TKVRInsnInfo i = info(K::Helper);
      i.ReadsFlags = reads;
      i.WritesFlags = writes;
      m.emplace(h, i);
    };
    for (int s : {1, 2, 4}) {
      for (int f = RR; f <= MI; ++f) {
        for (int o = OpAdd; o <= OpCmp; ++o) m.emplace(Alu(o, s, f), info(K::Alu, o, s, f));
        m.emplace(Mov(s, f), info(K::Mov, 0, s, f));
      }
      for (bool mem : {false, true}) {
        TKVRInsnInfo n = info(K::Not, 0, s);
        n.Mem = mem;
        m.emplace(NotH(s, mem), n);
        for (bool left : {false, true})
          for (int count = 0; count < 3; ++count) {
            TKVRInsnInfo i = info(K::Shift, left, s, count);
            i.Mem = mem;
            m.emplace(Shift(left, s, mem, count), i);
          }
        for (bool sg : {false, true}) {
          if (s == 4) {
            TKVRInsnInfo i = info(K::Mul1, sg, 4);
            i.Mem = mem;
            m.emplace(MulH(s, sg, mem), i);
          } else {
            helper(MulH(s, sg, mem), false, true);
          }
          helper(DivH(s, sg, mem), false, false);
        }
      }
    }
    m.emplace(&HSubEsp, info(K::SubEsp));
    auto movx = [&](TKVRHandler h, int ds, int ss, bool sg, bool mem) {
      TKVRInsnInfo i = info(K::Movx, sg, ds);
      i.SrcSize = uint8_t(ss);
      i.Mem = mem;
      m.emplace(h, i);
    };
    movx(&HMovx<2, 1, true, true>, 2, 1, true, true);
    movx(&HMovx<2, 1, true, false>, 2, 1, true, false);
    movx(&HMovx<2, 1, false, true>, 2, 1, false, true);
    movx(&HMovx<2, 1, false, false>, 2, 1, false, false);
    movx(&HMovx<4, 1, true, true>, 4, 1, true, true);
    movx(&HMovx<4, 1, true, false>, 4, 1, true, false);
    movx(&HMovx<4, 1, false, true>, 4, 1, false, true);
    movx(&HMovx<4, 1, false, false>, 4, 1, false, false);
    movx(&HMovx<4, 2, true, true>, 4, 2, true, true);
    movx(&HMovx<4, 2, true, false>, 4, 2, true, false);
    movx(&HMovx<4, 2, false, true>, 4, 2, false, true);
    movx(&HMovx<4, 2, false, false>, 4, 2, false, false);
    m.emplace(&HLea<2>, info(K::Lea, 0, 2));
    m.emplace(&HLea<4>, info(K::Lea, 0, 4));
    for (bool mem : {false, true})
      for (bool imm3 : {false, true}) {
        TKVRInsnInfo i = info(K::Imul, 1, 4);
        i.Mem = mem;
        i.Imm3 = imm3;
        m.emplace(mem ? (imm3 ? &HImul<4, true, true> : &HImul<4, true, false>)
                      : (imm3 ? &HImul<4, false, true> : &HImul<4, false, false>),
                  i);
        helper(mem ? (imm3 ? &HImul<2, true, true> : &HImul<2, true, false>)
                   : (imm3 ? &HImul<2, false, true> : &HImul<2, false, false>),
               false, true);
      }
    m.emplace(&HCwd<4>, info(K::Cwd));
    helper(&HCwd<2>, false, false);
    m.emplace(&HPush<4, 0>, info(K::Push, 0, 4, 0));
    m.emplace(&HPush<4, 1>, info(K::Push, 0, 4, 1));
    m.emplace(&HPush<4, 2>, info(K::Push, 0, 4, 2));
    for (TKVRHandler h : {&HPush<2, 0>, &HPush<2, 1>, &HPush<2, 2>, &HPop<2, false>, &HPop<2, true>, &HPop<4, true>})
      helper(h, false, false);
    m.emplace(&HPop<4, false>, info(K::Pop));
    m.emplace(&HSahf, info(K::Sahf));
    m.emplace(&HNop, info(K::Nop));
    m.emplace(&HJmp, info(K::Jmp));
    for (uint8_t cc : {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xC, 0xD, 0xE, 0xF}) {
      m.emplace(JccHandler(cc), info(K::Jcc, cc));
      m.emplace(CmpJccFor<RR>(cc), info(K::Alu, OpCmp, 4, RR));
      m.emplace(CmpJccFor<RM>(cc), info(K::Alu, OpCmp, 4, RM));
      m.emplace(CmpJccFor<MR>(cc), info(K::Alu, OpCmp, 4, MR));
      m.emplace(CmpJccFor<RI>(cc), info(K::Alu, OpCmp, 4, RI));
      m.emplace(CmpJccFor<MI>(cc), info(K::Alu, OpCmp, 4, MI));
      m.emplace(CmpJccFor<RM, 2>(cc), info(K::Alu, OpCmp, 4, RM));
      m.emplace(CmpJccFor<MR, 2>(cc), info(K::Alu, OpCmp, 4, MR));
      m.emplace(CmpJccFor<MI, 2>(cc), info(K::Alu, OpCmp, 4, MI));
    }
    m.emplace(&HCallLocal, info(K::CallLocal));
    m.emplace(&HRet, info(K::Ret));
    helper(&HCallGate, true, false);
    // x87: loads, stores and arithmetic with float and integer memory operands run natively (a
    // division keeps the interpreter's own divide-by-zero rule, so it stays with the handler).
    auto fpu = [&](TKVRHandler h, K k, int kind, int size, bool pop = false) {
      TKVRInsnInfo i = info(k, 0, size, kind);
      i.Imm3 = pop;
      m.emplace(h, i);
    };
    fpu(&HFArithM<F32>, K::FArith, F32, 4);
    fpu(&HFArithM<F64>, K::FArith, F64, 8);
    fpu(&HFArithM<I32>, K::FArith, I32, 4);
    fpu(&HFArithM<I16>, K::FArith, I16, 2);
    fpu(&HFLd<F32>, K::FLd, F32, 4);
    fpu(&HFLd<F64>, K::FLd, F64, 8);
    fpu(&HFLd<I16>, K::FLd, I16, 2);
    fpu(&HFLd<I32>, K::FLd, I32, 4);
    fpu(&HFSt<F32, false>, K::FSt, F32, 4);
    fpu(&HFSt<F32, true>, K::FSt, F32, 4, true);
    fpu(&HFSt<F64, false>, K::FSt, F64, 8);
    fpu(&HFSt<F64, true>, K::FSt, F64, 8, true);
    m.emplace(&HFConst, info(K::FConst));
    m.emplace(&HFStswAx, info(K::FStswAx));
    for (TKVRHandler h :
         {&HFArithSt0, &HFArithSti<false>, &HFArithSti<true>, &HFCompp, &HFLd<F80>, &HFLd<I64>, &HFLdSt, &HFXch,
          &HFStSt<false>, &HFStSt<true>, &HFFree, &HFSt<F80, true>, &HFSt<I16, false>, &HFSt<I16, true>,
          &HFSt<I32, false>, &HFSt<I32, true>, &HFSt<I64, true>, &HFStswM, &HFInit})
      helper(h, false, false);
    // A pair is its first instruction to the translator, which translates the second itself.
    for (size_t k = 0; k < std::size(kBaseOnlyOf); ++k)
      m.emplace(kPairable[kFirstBaseOnly + k], m.at(kPairable[kBaseOnlyOf[k]]));
    for (size_t k = 0; k < kPairs.size(); ++k) m.emplace(kPairs[k], m.at(kPairable[k / kSecondCount]));
    for (TKVRHandler h : {&HSingleStep<0, 1>, &HSingleStep<1, 1>, &HSingleStep<4, 1>, &HSingleStep<5, 1>,
                          &HSingleStep<6, 1>, &HSingleStep<7, 1>, &HSingleStep<8, 1>, &HSingleStep<0, 2>,
                          &HSingleStep<1, 2>, &HSingleStep<4, 2>, &HSingleStep<5, 2>, &HSingleStep<6, 2>,
                          &HSingleStep<7, 2>, &HSingleStep<8, 2>})
      m.emplace(h, m.at(&HFLd<F32>));
    // So is a statement form or shape.
    for (TKVRHandler h : kShapes) m.emplace(h, m.at(kLoad));
    for (TKVRHandler h : kUpdateTests) m.emplace(h, m.at(kLoad));
    for (size_t k = 0; k < kStoreWhiles.size(); ++k) m.emplace(kStoreWhiles[k], m.at(CmpJccFor<MI, 2>(kCondOrder[k])));
    for (TKVRHandler h : kByteFors) m.emplace(h, m.at(kLoad));
    for (size_t k = 0; k < std::size(kArgCalls); ++k) m.emplace(kArgCalls[k], m.at(k & 2 ? kStore : kLoad));
    for (size_t k = 0; k < kArgCallEntries.size(); ++k)
      m.emplace(kArgCallEntries[k], m.at(k / std::size(kCondOrder) & 2 ? kStore : kLoad));
    for (const TStatementForm& f : StatementForms()) m.emplace(f.Fn, m.at(f.Parts[0]));
    m.emplace(kRuns[0], m.at(kLoad));
    m.emplace(kRuns[1], m.at(kStoreImm));
    m.emplace(kRuns[2], m.at(&HFLd<F32>));
    m.emplace(kRuns[3], m.at(CmpJccFor<MI, 2>(0x2)));
    for (TKVRHandler h : kFloatTests) m.emplace(h, m.at(&HFLd<F32>));
    for (TKVRHandler h : kEntryTests) m.emplace(h, m.at(kPushReg));
    m.emplace(&HEntry, m.at(kPushReg));
    for (TKVRHandler h : kLeaves) m.emplace(h, m.at(kPushReg));
    m.emplace(&HArgsCall<true>, m.at(kPushMem));
    m.emplace(&HArgsCall<false>, m.at(kPushMem));
    m.emplace(&HKeepSum, m.at(kStore));
    m.emplace(&HCopyLeave, m.at(kLoad));
    for (TKVRHandler h : kArgsCallLeaves) m.emplace(h, m.at(kPushMem));
    m.emplace(&HKeep<true>, m.at(kStore));
    m.emplace(&HKeep<true, true>, m.at(kStore));
    m.emplace(&HKeep<true, true, true>, m.at(kStore));
    for (TKVRHandler h : kKeepsThenCount) m.emplace(h, m.at(kStore));
    m.emplace(&HKeep<false>, m.at(kStore));
    m.emplace(&HKeep<false, true>, m.at(kStore));
    m.emplace(&HKeep<false, true, true>, m.at(kStore));
    m.emplace(kLeaveLoad, m.at(kLoad));
    m.emplace(kLeave, m.at(kMovReg));
    return m;
  }();
  return map;
}

}  // namespace

TKVRInsnInfo DescribeInsn(const TKVRDecoded& AInsn) {
  const auto& m = InfoMap();
  auto it = m.find(AInsn.Fn);
  return it == m.end() ? TKVRInsnInfo{} : it->second;
}

bool KVRCondition(const TKVRCpu& ACpu, uint8_t ACond) { return Condition(ACpu, ACond); }

std::shared_ptr<TKVRCodeBlock> DecodeBlock(TKVRGuestMemory& AMemory, TGuestAddr AStart, uint32_t ASize) {
  auto blk = std::make_shared<TKVRCodeBlock>();
  blk->Start = AStart;
  blk->Size = ASize;
  blk->Map.assign(ASize, -1);
  const uint8_t* bytes = AMemory.HostPtr(AStart, ASize ? ASize : 1);
  std::vector<TDecodeOut> outs;
  outs.reserve(ASize / 3 + 2);
  uint32_t off = 0;
  while (off < ASize) {
    TDecodeOut o;
    const TGuestAddr eip = AStart + off;
    uint32_t len = DecodeOne(bytes + off, ASize - off, eip, o);
    if (len == 0) {
      o = TDecodeOut{};
      o.D.Fn = &HInvalid;
      o.D.Op = bytes[off];
      o.D.Base = o.D.Index = 8;
      len = 1;
    }
    o.D.Eip = eip;
    o.D.Len = uint8_t(len);
    blk->Map[off] = int32_t(outs.size());
    outs.push_back(o);
    off += len;
  }
  // A sentinel after the last instruction: falling off the end faults.
  TDecodeOut end;
  end.D.Fn = &HEnd;
  end.D.Eip = AStart + ASize;
  end.D.Base = end.D.Index = 8;
  outs.push_back(end);

  blk->Insns.resize(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) blk->Insns[i] = outs[i].D;
  for (size_t i = 0; i < outs.size(); ++i) {
    TKVRDecoded& d = blk->Insns[i];
    const TDecodeOut& o = outs[i];
    if (o.Link == LinkNone) continue;
    const TGuestAddr t = o.LinkTarget;
    const TKVRDecoded* target = blk->At(t);
    if (o.Link == LinkJump) {
      d.Target = target;
      d.Imm = t;
      if (!target) d.Fn = &HBadJump;
      else d.Fn = d.Sub == 0xFF ? &HJmp : JccHandler(d.Sub);
    } else {
      d.Imm = t;
      d.Target = target;
      if (target) d.Fn = &HCallLocal;
      else if (t - GateBase < GateEnd - GateBase) d.Fn = &HCallGate;
      else d.Fn = &HCallFar;
    }
  }
  // Fuse each 32-bit cmp with a conditional jump right after it.
  for (size_t i = 0; i + 1 < outs.size(); ++i) {
    const TKVRDecoded& j = blk->Insns[i + 1];
    if (outs[i + 1].Link != LinkJump || j.Sub == 0xFF || !j.Target) continue;
    if (TKVRHandler f = Fused(blk->Insns[i], j.Sub)) blk->Insns[i].Fn = f;
  }
  for (TKVRDecoded& d : blk->Insns) d.Fn = BaseOnly(d);
  std::vector<TKVRHandler> alone(outs.size());  // each instruction's own handler
  for (size_t i = 0; i < outs.size(); ++i) alone[i] = blk->Insns[i].Fn;
  auto is = [&](size_t i, TKVRHandler AAny, TKVRHandler ABaseOnly) {
    return blk->Insns[i].Fn == AAny || blk->Insns[i].Fn == ABaseOnly;
  };
  // Single-precision steps first, then statement forms, then pairs. The instructions inside a
  // form keep handlers of their own (a jump into the form, or a run that goes on after a slow
  // part, starts there), so pairs are still made among them.
  std::vector<bool> step(outs.size(), false);
  for (size_t i = 0; i + 2 < outs.size(); ++i) {
    if (is(i, &HFLd<F32>, &HFLd<F32, 2>) && is(i + 1, &HFArithM<F32>, &HFArithM<F32, 2>) &&
        is(i + 2, &HFSt<F32, true>, &HFSt<F32, true, 2>)) {
      const uint8_t sub = blk->Insns[i + 1].Sub;
      if (blk->Insns[i].Index == 8 && blk->Insns[i + 1].Index == 8 && blk->Insns[i + 2].Index == 8)
        blk->Insns[i].Fn = sub == 0   ? &HSingleStep<0, 2>
                           : sub == 1 ? &HSingleStep<1, 2>
                           : sub == 4 ? &HSingleStep<4, 2>
                           : sub == 5 ? &HSingleStep<5, 2>
                           : sub == 6 ? &HSingleStep<6, 2>
                           : sub == 7 ? &HSingleStep<7, 2>
                                      : &HSingleStep<8, 2>;
      else
        blk->Insns[i].Fn = sub == 0   ? &HSingleStep<0, 1>
                           : sub == 1 ? &HSingleStep<1, 1>
                           : sub == 4 ? &HSingleStep<4, 1>
                           : sub == 5 ? &HSingleStep<5, 1>
                           : sub == 6 ? &HSingleStep<6, 1>
                           : sub == 7 ? &HSingleStep<7, 1>
                                      : &HSingleStep<8, 1>;
      step[i] = true;
      i += 2;
    }
  }
  std::vector<TKVRHandler> shapes(outs.size(), nullptr);
  for (size_t i = 0; i < outs.size(); ++i) {
    shapes[i] = ShapeAt(blk->Insns, i);
    if (!shapes[i]) shapes[i] = LeaveAt(blk->Insns, i);
  }
  for (size_t i = 0; i < outs.size(); ++i)
    if (shapes[i]) blk->Insns[i].Fn = shapes[i];
  // Straight runs, from the handlers as the steps and shapes left them; a run's first instruction
  // keeps the handler the rest of the decoder picks for it as the run's fallback.
  std::vector<bool> loopHead(outs.size(), false);
  for (size_t k = 0; k < outs.size(); ++k)
    if (const TKVRDecoded* t = blk->Insns[k].Target; t && size_t(t - blk->Insns.data()) <= k)
      loopHead[size_t(t - blk->Insns.data())] = true;
  std::vector<size_t> runStarts;
  for (size_t i = 0; i + 1 < outs.size();) {
    TKVRStatementRun run;
    if (!RunAt(blk->Insns, loopHead, i, run)) {
      ++i;
      continue;
    }
    runStarts.push_back(i);
    i += run.Length;
    blk->Runs.push_back(std::move(run));
  }
  std::vector<bool> runStart(outs.size(), false);
  for (size_t s : runStarts) runStart[s] = true;
  // (the forms that keep their slots' range in Run are not made where a run starts, whose index
  // Run holds)
  std::vector<TKVRHandler> forms(outs.size(), nullptr);
  for (size_t i = 0; i < outs.size(); ++i) {
    forms[i] = runStart[i] ? nullptr : ByteLoopAt(blk->Insns, i);
    if (!forms[i] && !runStart[i]) forms[i] = ArgCallAt(blk->Insns, i);
    if (!forms[i]) forms[i] = UpdateTestAt(blk->Insns, i);
    if (!forms[i]) forms[i] = FloatTestAt(blk->Insns, i);
    if (!forms[i] && !runStart[i]) forms[i] = LeafAt(blk->Insns, i);
    if (!forms[i]) forms[i] = EntryAt(blk->Insns, i);
    if (!forms[i]) forms[i] = ArgsCallAt(blk->Insns, i);
    if (!forms[i] && !runStart[i]) forms[i] = KeepSumAt(blk->Insns, i);
    if (!forms[i]) forms[i] = KeepAt(blk->Insns, i);
    if (!forms[i] && !runStart[i]) forms[i] = CopyLeaveAt(blk->Insns, i);
    if (!forms[i]) forms[i] = FormAt(blk->Insns, i);
  }
  // No pair takes a run's first instruction as its second: the pair would pass over the run
  // wherever its first instruction is reached, as after a form's part that ran in full (the
  // frame's entry at the top of the stack, for one).
  for (size_t i = 0; i + 1 < outs.size(); ++i) {
    if (step[i]) {
      i += 2;
      continue;
    }
    const int a = PairIndex(blk->Insns[i]);
    const int b = a < 0 || runStart[i + 1] ? -1 : SecondIndex(blk->Insns[i + 1]);
    if (b < 0) continue;
    blk->Insns[i].Fn = kPairs[size_t(a) * kSecondCount + size_t(b)];
    ++i;
  }
  for (size_t i = 0; i < outs.size(); ++i)
    if (forms[i]) blk->Insns[i].Fn = forms[i];
  // Nor does any other handler that runs instructions from before a run's first one on past it
  // (a form, a shape, a step): such an instruction keeps its own handler alone.
  for (size_t s : runStarts)
    for (size_t j = s > 16 ? s - 16 : 0; j < s; ++j)
      if (auto it = Spans().find(blk->Insns[j].Fn); it != Spans().end() && j + it->second > s) blk->Insns[j].Fn = alone[j];
  for (size_t k = 0; k < runStarts.size(); ++k) {
    TKVRDecoded& d = blk->Insns[runStarts[k]];
    TKVRStatementRun& run = blk->Runs[k];
    run.Fallback = d.Fn;
    const uint8_t first = run.Ops[0].Kind;
    d.Fn = first == RunStoreImm                                                       ? kRuns[1]
           : (first >= RunStep && first < RunCopyStep) || IsRunFloatTest(first) ||
                   (first >= RunStepE && first < RunCopyStepE) || (first >= RunStepQ && first < RunCopyStepQ) ? kRuns[2]
           : IsRunTest(first)                                                          ? kRuns[3]
                                                                                      : kRuns[0];
    d.Run = uint32_t(k);
  }
  // Last, as they look at the handler their jump's or call's target ends with.
  for (size_t i = 0; i < outs.size(); ++i) {
    blk->Insns[i].Fn = KeepThenCountAt(blk->Insns, i);
    blk->Insns[i].Fn = ArgsCallLeafAt(blk->Insns, i);
    blk->Insns[i].Fn = EntryCallAt(blk->Insns, i);
  }
  return blk;
}

// ---------------------------------------------------------------------------------------------
// TKVRFpu, TKVRCpu
// ---------------------------------------------------------------------------------------------

uint16_t TKVRFpu::TagWord() const {
  uint16_t w = 0;
  for (int p = 0; p < 8; ++p) {
    uint16_t t;
    if ((Empty >> p) & 1) t = 3;
    else if (St[p] == 0) t = 1;
    else if (!std::isnormal(St[p])) t = 2;
    else t = 0;
    w = uint16_t(w | (t << (2 * p)));
  }
  return w;
}

TKVRCpu::TKVRCpu(uint32_t AStackSize)
    : TKVRCpu(TKVRGuestMemory::Instance(), TKVRCodeMemory::Instance(), TKVRNativeTable::Instance(), AStackSize) {}

TKVRCpu::TKVRCpu(TKVRGuestMemory& AMemory, TKVRCodeMemory& ACode, TKVRNativeTable& ANatives, uint32_t AStackSize)
    : FMemory(AMemory), FCode(ACode), FNatives(ANatives) {
  Init(AStackSize);
}

void TKVRCpu::Init(uint32_t AStackSize) {
  FStack = FMemory.AllocStack(AStackSize);
  StackLow = FStack.Low;
  StackTop = FStack.Top;
  StackWindow = StackTop - StackLow >= 16 ? StackTop - StackLow - 15 : 0;
  R[ESP] = StackTop;
  R[8] = 0;
  MemBase = FMemory.Base();
  PermTable = FMemory.PermTable();
  FlOp = FL_EXPLICIT;
  FlA = 0;
}

TKVRCpu::~TKVRCpu() { FMemory.FreeStack(FStack); }

TKVRCpu& TKVRCpu::ForThisThread() {
  thread_local TKVRCpu cpu;
  return cpu;
}

uint32_t TKVRCpu::Eflags() const {
  if (FlOp == FL_EXPLICIT) return FlA & FlagsArith;
  const int bits = FlSize * 8;
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  const uint32_t sb = 1u << (bits - 1);
  const uint32_t r = FlRes & mask, a = FlA & mask, b = FlB & mask;
  uint32_t f = 0;
  switch (FlOp) {
    case FL_ADD:
      if (r < a) f |= FlagCF;
      if ((a ^ r) & (b ^ r) & sb) f |= FlagOF;
      if ((a ^ b ^ r) & 0x10) f |= FlagAF;
      break;
    case FL_SUB:
      if (a < b) f |= FlagCF;
      if ((a ^ b) & (a ^ r) & sb) f |= FlagOF;
      if ((a ^ b ^ r) & 0x10) f |= FlagAF;
      break;
    case FL_SHL: {
      const uint32_t n = b;
      const bool cf = n <= uint32_t(bits) ? ((uint64_t(a) << n) >> bits) & 1 : false;
      if (cf) f |= FlagCF;
      if (bool(r & sb) != cf) f |= FlagOF;
      break;
    }
    case FL_SHR: {
      const uint32_t n = b;
      if (n <= uint32_t(bits) && ((a >> (n - 1)) & 1)) f |= FlagCF;
      if (a & sb) f |= FlagOF;
      break;
    }
    case FL_MUL:
      if (b) f |= FlagCF | FlagOF;
      break;
    default:
      break;
  }
  if (r == 0) f |= FlagZF;
  if (r & sb) f |= FlagSF;
  if (Parity(r)) f |= FlagPF;
  return f;
}

void TKVRCpu::SetEflags(uint32_t AFlags) {
  FlOp = FL_EXPLICIT;
  FlA = AFlags & FlagsArith;
}

void TKVRCpu::Fault(TKVRFaultKind AKind, const TKVRDecoded* AAt, const std::string& AWhat) {
  const TGuestAddr eip = AAt ? AAt->Eip : Eip;
  Eip = eip;
  throw EKVRScriptFault(AKind, eip, "Script fault at " + GuestHex(eip) + ": " + AWhat);
}

void TKVRCpu::MemFault(const TKVRDecoded* AAt, TGuestAddr AAddress) {
  Fault(TKVRFaultKind::AccessViolation, AAt, "Access violation at address " + GuestHex(AAddress));
}

void TKVRCpu::Push32(uint32_t AValue) {
  const uint32_t esp = R[ESP] - 4;
  if (esp < StackLow || esp > R[ESP]) Fault(TKVRFaultKind::StackOverflow, nullptr, "Stack overflow");
  FMemory.Write<uint32_t>(esp, AValue);
  R[ESP] = esp;
}

uint32_t TKVRCpu::Pop32() {
  const uint32_t v = FMemory.Read<uint32_t>(R[ESP]);
  R[ESP] += 4;
  return v;
}

void TKVRCpu::FpuPush(long double AValue) { FPush(*this, AValue); }

long double TKVRCpu::FpuPop() {
  const long double v = StGet(*this, 0);
  FPop(*this);
  return v;
}

long double TKVRCpu::PopFloatResult() { return FpuPop(); }

const TKVRDecoded* TKVRCpu::Enter(TGuestAddr ATarget, const TKVRDecoded* AFrom) {
  if (Block->Contains(ATarget)) {
    const TKVRDecoded* d = Block->At(ATarget);
    if (!d) Fault(TKVRFaultKind::BadTarget, AFrom, "Call to " + GuestHex(ATarget) + ", which is not an instruction");
    return d;
  }
  // The live block map decides; a small cache skips the lookup while no block was added,
  // replaced or freed since.
  const uint64_t epoch = FCode.Epoch();
  TCallCacheEntry& e = CallCache[(ATarget >> 2) & 15];
  if (e.Target != ATarget || e.Epoch != epoch || !e.Block) {
    std::shared_ptr<const TKVRCodeBlock> blk = FCode.Find(ATarget);
    const TKVRDecoded* d = blk ? blk->At(ATarget) : nullptr;
    if (!d) Fault(TKVRFaultKind::BadTarget, AFrom, "Call to " + GuestHex(ATarget) + ", which is not script code");
    e.Target = ATarget;
    e.Epoch = epoch;
    e.Block = std::move(blk);
    e.Insn = d;
  }
  Pins.push_back(TPin{std::move(BlockRef)});
  BlockRef = e.Block;
  Block = BlockRef.get();
  return e.Insn;
}

const TKVRDecoded* TKVRCpu::Return(TGuestAddr ATarget, const TKVRDecoded* AFrom) {
  if (Block->Contains(ATarget))
    Fault(TKVRFaultKind::BadTarget, AFrom, "Return to " + GuestHex(ATarget) + ", which is not an instruction");
  if (ATarget == ReturnSentinel) return nullptr;
  if (!Pins.empty() && Pins.back().Block && Pins.back().Block->Contains(ATarget)) {
    const TKVRDecoded* d = Pins.back().Block->At(ATarget);
    if (!d) Fault(TKVRFaultKind::BadTarget, AFrom, "Return to " + GuestHex(ATarget) + ", which is not an instruction");
    BlockRef = std::move(Pins.back().Block);
    Block = BlockRef.get();
    Pins.pop_back();
    return d;
  }
  std::shared_ptr<const TKVRCodeBlock> blk = FCode.Find(ATarget);
  const TKVRDecoded* d = blk ? blk->At(ATarget) : nullptr;
  if (!d) Fault(TKVRFaultKind::BadTarget, AFrom, "Return to " + GuestHex(ATarget) + ", which is not script code");
  BlockRef = std::move(blk);
  Block = BlockRef.get();
  return d;
}

uint32_t TKVRCpu::Call(TGuestAddr AEntry, const uint32_t* AArgs, uint32_t ACount, bool AZeroWord) {
  if (FDepth >= MaxDepth)
    throw EKVRScriptFault(TKVRFaultKind::DepthLimit, AEntry,
                          "Script fault at " + GuestHex(AEntry) + ": Too many nested script calls");
  std::shared_ptr<const TKVRCodeBlock> blk = FCode.Find(AEntry);
  const TKVRDecoded* d = blk ? blk->At(AEntry) : nullptr;
  if (!d)
    throw EKVRScriptFault(TKVRFaultKind::BadTarget, AEntry,
                          "Script fault at " + GuestHex(AEntry) + ": Call of an address that is not script code");
  // State of this entry, restored when the run is aborted.
  uint32_t savedR[8];
  std::memcpy(savedR, R, sizeof savedR);
  const uint32_t savedFl[3] = {FlRes, FlA, FlB};
  const uint8_t savedOp = FlOp, savedSize = FlSize;
  const uint8_t savedTop = Fpu.Top, savedEmpty = Fpu.Empty;
  const uint32_t savedEip = Eip;
  const TKVRCodeBlock* savedBlock = Block;
  std::shared_ptr<const TKVRCodeBlock> savedRef = BlockRef;
  const size_t savedPins = Pins.size();
  auto leave = [&] {
    Pins.resize(savedPins);
    BlockRef = std::move(savedRef);
    Block = savedBlock;
    Eip = savedEip;
    --FDepth;
  };
  ++FDepth;
  try {
    for (uint32_t i = ACount; i-- > 0;) Push32(AArgs[i]);
    if (AZeroWord) Push32(0);
    Push32(ReturnSentinel);
    if (FDepth == 1) ClearHostFlags();
    BlockRef = std::move(blk);
    Block = BlockRef.get();
    if (KVRTranslationEnabled()) RunMixed(d);
    else
      while (d) d = d->Fn(*this, d);
  } catch (...) {
    // the flags the host arithmetic raised before the fault are the guest's too
    FoldHostFlags(*this);
    std::memcpy(R, savedR, sizeof savedR);
    FlRes = savedFl[0];
    FlA = savedFl[1];
    FlB = savedFl[2];
    FlOp = savedOp;
    FlSize = savedSize;
    Fpu.Top = savedTop;
    Fpu.Empty = savedEmpty;
    const uint32_t faultEip = Eip;
    leave();
    Eip = faultEip;
    throw;
  }
  FoldHostFlags(*this);
  leave();
  return R[EAX];
}

// Translated code runs where it has an entry; the interpreter runs the instruction it hands over
// (and those without an entry) until the next entry.
void TKVRCpu::RunMixed(const TKVRDecoded* d) {
  while (d) {
    if (const TKVRJitCode* j = Block->Translation(*this)) {
      if (const uint8_t* e = j->EntryFor(size_t(d - Block->Insns.data()))) {
        const int64_t next = j->Run(*this, e);
        if (next < 0) {
          std::exception_ptr error = std::move(JitError);
          JitError = nullptr;
          std::rethrow_exception(error);
        }
        d = &Block->Insns[size_t(next)];
      }
    }
    d = d->Fn(*this, d);
  }
}

// ---------------------------------------------------------------------------------------------
// TKVRCodeBlock, TKVRCodeMemory
// ---------------------------------------------------------------------------------------------

TKVRCodeBlock::TKVRCodeBlock() = default;
TKVRCodeBlock::~TKVRCodeBlock() = default;

const TKVRJitCode* TKVRCodeBlock::Translation(const TKVRCpu& ACpu) const {
  const int state = FJitState.load(std::memory_order_acquire);
  if (state == 2) return FJit.get();
  if (state == 3) return nullptr;
  std::lock_guard<std::mutex> g(FJitLock);
  if (FJitState.load(std::memory_order_relaxed) == 0) {
    FJit = TKVRJitCode::Translate(*this, ACpu);
    FJitState.store(FJit ? 2 : 3, std::memory_order_release);
  }
  return FJit.get();
}

TKVRCodeMemory& TKVRCodeMemory::Instance() {
  static TKVRCodeMemory code(TKVRGuestMemory::Instance());
  return code;
}

TGuestAddr TKVRCodeMemory::AllocCode(uint32_t ASize) {
  const TGuestAddr at = FMemory.AllocCodeRange(ASize);
  std::unique_lock<std::shared_mutex> g(FLock);
  FRanges[at] = ASize;
  return at;
}

uint32_t TKVRCodeMemory::ProtectCode(TGuestAddr AAddress, uint32_t ASize, uint32_t AProtection) {
  if (!AAddress || !ASize || !AProtection) return 0;
  std::shared_ptr<TKVRCodeBlock> blk;
  if (AProtection == ExecutableProtection) blk = DecodeBlock(FMemory, AAddress, ASize);
  std::unique_lock<std::shared_mutex> g(FLock);
  auto it = FBlocks.find(AAddress);
  const uint32_t previous = it != FBlocks.end() ? ExecutableProtection : 0x04;  // 0x04: read-write
  if (blk) FBlocks[AAddress] = std::move(blk);
  else if (it != FBlocks.end()) FBlocks.erase(it);
  FEpoch.fetch_add(1, std::memory_order_acq_rel);
  return previous;
}

void TKVRCodeMemory::FreeCode(TGuestAddr AAddress, uint32_t ASize) {
  uint32_t size = ASize;
  {
    std::unique_lock<std::shared_mutex> g(FLock);
    FBlocks.erase(AAddress);
    auto r = FRanges.find(AAddress);
    if (r == FRanges.end()) return;
    size = r->second;
    FRanges.erase(r);
    FEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
  FMemory.FreeCodeRange(AAddress, size);
}

TGuestAddr TKVRCodeMemory::ResizeCode(TGuestAddr AAddress, uint32_t ANewSize, uint32_t AOldSize) {
  const TGuestAddr fresh = AllocCode(ANewSize);
  if (AAddress) {
    const uint32_t keep = AOldSize < ANewSize ? AOldSize : ANewSize;
    std::vector<uint8_t> tmp(keep);
    FMemory.ReadBytes(AAddress, tmp.data(), keep);
    FMemory.WriteBytes(fresh, tmp.data(), keep);
    FreeCode(AAddress, AOldSize);
  }
  return fresh;
}

TGuestAddr TKVRCodeMemory::Load(const std::vector<uint8_t>& ABytes) {
  const TGuestAddr at = AllocCode(uint32_t(ABytes.size()));
  FMemory.WriteBytes(at, ABytes.data(), uint32_t(ABytes.size()));
  ProtectCode(at, uint32_t(ABytes.size()), ExecutableProtection);
  return at;
}

std::shared_ptr<const TKVRCodeBlock> TKVRCodeMemory::Find(TGuestAddr AAddress) const {
  std::shared_lock<std::shared_mutex> g(FLock);
  auto it = FBlocks.upper_bound(AAddress);
  if (it == FBlocks.begin()) return nullptr;
  --it;
  if (!it->second->Contains(AAddress)) return nullptr;
  return it->second;
}

}  // namespace kvr
