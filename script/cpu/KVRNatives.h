// Native gates: every registered C++ routine gets a guest address in the gate range. A call of
// that address runs the routine with its arguments read from the guest stack (stdcall, one 4-byte
// slot per scalar), writes the result and removes the slots. The marshalling is generated from
// the C++ signature by templates and checked against the declaration text at registration.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestStrings.h"

namespace kvr {

// Log sink of the execution layer and the script manager (refused registrations, runtime errors
// from script threads). The default is the engine log (log file and debug window): "ERROR ..."
// lines go to its error log. Tests install a hook of their own to collect the lines.
using TKVRCpuLogHook = void (*)(const std::string& ALine);
void SetCpuLogHook(TKVRCpuLogHook AHook);
void CpuLog(const std::string& ALine);

// Signature descriptor: parameter types by name (lower case built-in names) and var-ness.
struct TKVRNativeParam {
  std::string Type;
  bool ByRef = false;
  bool operator==(const TKVRNativeParam&) const = default;
};
// The unit's native entries carry a pointer to this descriptor (its forward declaration lives with
// the symbol model).
struct TDSNativeSignature {
  std::string Name;  // empty for a signature made from C++ types
  bool IsFunction = false;
  std::vector<TKVRNativeParam> Params;
  std::string Result;  // empty for a procedure
  bool Matches(const TDSNativeSignature& AOther) const {
    return IsFunction == AOther.IsFunction && Params == AOther.Params && Result == AOther.Result;
  }
  std::string Text() const;
};
using TKVRNativeSignature = TDSNativeSignature;

// Reads a native declaration text ("function F(const a: String; var b: Integer): Boolean").
// False when the text does not parse; text after the declaration is ignored, as the compiler ignores it.
bool ParseNativeDeclaration(std::string_view AText, TKVRNativeSignature& ASignature);

struct TKVRNativeEntry;
using TKVRNativeThunk = void (*)(TKVRCpu&, const TKVRNativeEntry&);

// What registration produces: the gate address and the signature of the declaration.
struct TKVRNativeEntry {
  std::string Name;
  std::string Declaration;
  TGuestAddr Gate = 0;
  TKVRNativeSignature Signature;
  TKVRNativeThunk Thunk = nullptr;
  void* Context = nullptr;  // passed to routines that take it (runtime-registered closures)
};

// A by-reference argument: the guest address of a variable of type T.
template <class T> class TKVRVar {
public:
  TKVRVar(TKVRGuestMemory& AMemory, TGuestAddr AAddress) : FMemory(&AMemory), FAddress(AAddress) {}
  T Get() const { return FMemory->GuestRead<T>(FAddress); }
  void Set(const T& AValue) const { FMemory->GuestWrite<T>(FAddress, AValue); }
  TGuestAddr Address() const { return FAddress; }

private:
  TKVRGuestMemory* FMemory;
  TGuestAddr FAddress;
};

// A pointer argument or result: a guest address.
struct TKVRGuestPointer {
  TGuestAddr Address = 0;
};

namespace natives_detail {
template <class T> struct ArgInfo;  // name, by-ref, Read(cpu, slot)
#define KVR_SCALAR_ARG(CT, NAME)                                                        \
  template <> struct ArgInfo<CT> {                                                      \
    static constexpr const char* Name = NAME;                                           \
    static constexpr bool ByRef = false;                                                \
    static CT Read(TKVRCpu&, uint32_t ASlot) { return CT(ASlot); }                      \
  };
KVR_SCALAR_ARG(int32_t, "integer")
KVR_SCALAR_ARG(uint32_t, "longword")
KVR_SCALAR_ARG(int16_t, "smallint")
KVR_SCALAR_ARG(uint16_t, "word")
KVR_SCALAR_ARG(int8_t, "char")
KVR_SCALAR_ARG(uint8_t, "byte")
#undef KVR_SCALAR_ARG
template <> struct ArgInfo<bool> {
  static constexpr const char* Name = "boolean";
  static constexpr bool ByRef = false;
  static bool Read(TKVRCpu&, uint32_t ASlot) { return (ASlot & 0xFF) != 0; }
};
template <> struct ArgInfo<float> {
  static constexpr const char* Name = "float";
  static constexpr bool ByRef = false;
  static float Read(TKVRCpu&, uint32_t ASlot) {
    float f;
    std::memcpy(&f, &ASlot, 4);
    return f;
  }
};
template <> struct ArgInfo<TKVRGuestPointer> {
  static constexpr const char* Name = "pointer";
  static constexpr bool ByRef = false;
  static TKVRGuestPointer Read(TKVRCpu&, uint32_t ASlot) { return TKVRGuestPointer{ASlot}; }
};
template <> struct ArgInfo<TKVRGuestString> {
  static constexpr const char* Name = "string";
  static constexpr bool ByRef = false;
  static TKVRGuestString Read(TKVRCpu& ACpu, uint32_t ASlot) { return TKVRGuestString(ACpu.Memory(), ASlot); }
};
template <> struct ArgInfo<std::string> {
  static constexpr const char* Name = "string";
  static constexpr bool ByRef = false;
  static std::string Read(TKVRCpu& ACpu, uint32_t ASlot) { return TKVRGuestString(ACpu.Memory(), ASlot).Text(); }
};
template <> struct ArgInfo<TKVRStringVar> {
  static constexpr const char* Name = "string";
  static constexpr bool ByRef = true;
  static TKVRStringVar Read(TKVRCpu& ACpu, uint32_t ASlot) { return TKVRStringVar(ACpu.Memory(), ASlot); }
};
template <class T> struct ArgInfo<TKVRVar<T>> {
  static constexpr const char* Name = ArgInfo<T>::Name;
  static constexpr bool ByRef = true;
  static TKVRVar<T> Read(TKVRCpu& ACpu, uint32_t ASlot) { return TKVRVar<T>(ACpu.Memory(), ASlot); }
};

template <class R> struct ResultInfo {
  static constexpr const char* Name = ArgInfo<R>::Name;
  static constexpr bool Hidden = false;
};
template <> struct ResultInfo<void> {
  static constexpr const char* Name = "";
  static constexpr bool Hidden = false;
};
template <> struct ResultInfo<std::string> {
  static constexpr const char* Name = "string";
  static constexpr bool Hidden = true;
};

inline void StoreResult(TKVRCpu& ACpu, uint32_t AValue, int ASize) {
  if (ASize == 1) ACpu.R[EAX] = (ACpu.R[EAX] & 0xFFFFFF00u) | (AValue & 0xFF);
  else if (ASize == 2) ACpu.R[EAX] = (ACpu.R[EAX] & 0xFFFF0000u) | (AValue & 0xFFFF);
  else ACpu.R[EAX] = AValue;
}
template <class R> void WriteResult(TKVRCpu& ACpu, uint32_t AHiddenSlot, R&& AValue) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, float>) {
    ACpu.FpuPush(AValue);
  } else if constexpr (std::is_same_v<D, bool>) {
    StoreResult(ACpu, AValue ? 1 : 0, 1);
  } else if constexpr (std::is_same_v<D, TKVRGuestPointer>) {
    StoreResult(ACpu, AValue.Address, 4);
  } else if constexpr (std::is_same_v<D, std::string>) {
    TKVRStringVar(ACpu.Memory(), AHiddenSlot).Set(AValue);
  } else {
    static_assert(std::is_integral_v<D>);
    StoreResult(ACpu, uint32_t(AValue), int(sizeof(D)));
  }
}

template <class F> struct FnTraits;
template <class R, class... A> struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool TakesCpu = false;
};
template <class R, class... A> struct FnTraits<R (*)(TKVRCpu&, A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool TakesCpu = true;
};

template <class R, class Tuple> struct SignatureOf;
template <class R, class... A> struct SignatureOf<R, std::tuple<A...>> {
  static TKVRNativeSignature Make() {
    TKVRNativeSignature s;
    s.IsFunction = !std::is_void_v<R>;
    s.Result = ResultInfo<R>::Name;
    (s.Params.push_back(TKVRNativeParam{ArgInfo<std::decay_t<A>>::Name, ArgInfo<std::decay_t<A>>::ByRef}), ...);
    return s;
  }
};

// The host pointer of ASize bytes of stack slots at AAt that a native reads. Slots inside the CPU's
// own stack, which stays committed read-write while the CPU lives, need no page lookup (the
// common case: a call from script code); any others take the page lookups, and a fault is raised
// where no memory is committed.
const uint8_t* SlotsOutsideTheStack(TKVRCpu& ACpu, TGuestAddr AAt, uint32_t ASize);
template <uint32_t ASize> const uint8_t* StackSlots(TKVRCpu& ACpu, TGuestAddr AAt) {
  static_assert(ASize > 0);
  if constexpr (ASize <= 16) {
    if (__builtin_expect(AAt - ACpu.StackLow < ACpu.StackWindow, 1)) return ACpu.MemBase + AAt;
  }
  return SlotsOutsideTheStack(ACpu, AAt, ASize);
}

template <auto F, class Tuple, size_t... I>
auto Invoke(TKVRCpu& ACpu, TGuestAddr AArgs, std::index_sequence<I...>) {
  using T = FnTraits<decltype(F)>;
  uint32_t slots[sizeof...(I) + 1];
  if constexpr (sizeof...(I) > 0) std::memcpy(slots, StackSlots<uint32_t(4 * sizeof...(I))>(ACpu, AArgs), 4 * sizeof...(I));
  (void)slots;
  if constexpr (T::TakesCpu)
    return F(ACpu, ArgInfo<std::decay_t<std::tuple_element_t<I, Tuple>>>::Read(ACpu, slots[I])...);
  else
    return F(ArgInfo<std::decay_t<std::tuple_element_t<I, Tuple>>>::Read(ACpu, slots[I])...);
}

template <auto F> void Thunk(TKVRCpu& ACpu, const TKVRNativeEntry&) {
  using T = FnTraits<decltype(F)>;
  using R = typename T::Result;
  using Args = typename T::Args;
  constexpr uint32_t n = std::tuple_size_v<Args>;
  constexpr uint32_t hidden = ResultInfo<R>::Hidden ? 1 : 0;
  const TGuestAddr esp = ACpu.R[ESP];
  uint32_t hiddenSlot = 0;
  if constexpr (hidden) std::memcpy(&hiddenSlot, StackSlots<4>(ACpu, esp), 4);
  if constexpr (std::is_void_v<R>) {
    Invoke<F, Args>(ACpu, esp + 4 * hidden, std::make_index_sequence<n>{});
  } else {
    WriteResult(ACpu, hiddenSlot, Invoke<F, Args>(ACpu, esp + 4 * hidden, std::make_index_sequence<n>{}));
  }
  ACpu.R[ESP] = esp + 4 * (n + hidden);
}
}  // namespace natives_detail

// The table of natives of the process. Gate n is GateBase + n * GateStride; gate 0 is the return
// sentinel of host calls.
class TKVRNativeTable {
public:
  static constexpr uint32_t Capacity = 32768;
  TKVRNativeTable();
  static TKVRNativeTable& Instance();

  // Registers F under its declaration text; returns the gate address, or 0 (with a log line)
  // when the text does not parse or does not match F's C++ signature.
  template <auto F> TGuestAddr Register(std::string_view ADeclaration) {
    using T = natives_detail::FnTraits<decltype(F)>;
    const TKVRNativeSignature cpp =
        natives_detail::SignatureOf<typename T::Result, typename T::Args>::Make();
    return Add(ADeclaration, cpp, &natives_detail::Thunk<F>, nullptr);
  }
  // Registers a thunk written by hand (it reads its own arguments and pops them).
  TGuestAddr Add(std::string_view ADeclaration, const TKVRNativeSignature& ACppSignature,
                 TKVRNativeThunk AThunk, void* AContext);

  const TKVRNativeEntry* AtGate(TGuestAddr AGate) const {
    const uint32_t off = AGate - GuestLayout::GateBase;
    if (off % GuestLayout::GateStride) return nullptr;
    const uint32_t i = off / GuestLayout::GateStride;
    if (i == 0 || i >= FCount.load(std::memory_order_acquire)) return nullptr;
    return FEntries[i].get();
  }
  const TKVRNativeEntry* Find(std::string_view AName) const;
  uint32_t Count() const { return FCount.load() - 1; }

private:
  std::mutex FLock;
  std::unique_ptr<std::unique_ptr<TKVRNativeEntry>[]> FEntries;
  std::atomic<uint32_t> FCount{1};
};

}  // namespace kvr
