// What the walks over script values by their type share (the stream walks of XDMScriptValues.cpp
// and the text forms of XDMScriptGlobals.cpp): views of a type by its category, record members by
// position and name, and the bound on how deep types nest in a walk. Internal to the manager.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/rtl/RtlStrings.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"

namespace kvr::value_walk {

inline TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// Types nest at most this deep in a walk; deeper ones (only a damaged map can make them) end it.
inline constexpr int kMaxDepth = 64;

// Values stored as their bytes: pointers, the integer family, floats and booleans.
inline bool IsFlatCategory(uint8_t ACategory) {
  return ACategory == tcPointer || ACategory == tcInteger || ACategory == tcFloat || ACategory == tcBoolean;
}

// The element type inside nested arrays; nil when they nest deeper than kMaxDepth.
inline TDSTypeBase* Innermost(TDSTypeBase* AType) {
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto* a = dynamic_cast<TDSTypeArray*>(AType);
    if (!a) return AType;
    AType = a->ElementType;
  }
  return nullptr;
}

inline TDSTypeClass* AsRecord(TDSTypeBase* AType) {
  return AType && AType->Category == tcRecord ? dynamic_cast<TDSTypeClass*>(AType) : nullptr;
}
inline TDSTypeArray* AsArray(TDSTypeBase* AType) {
  return AType && AType->Category == tcArray ? dynamic_cast<TDSTypeArray*>(AType) : nullptr;
}
inline const TDSTypeArray* AsArray(const TDSTypeBase* AType) {
  return AType && AType->Category == tcArray ? dynamic_cast<const TDSTypeArray*>(AType) : nullptr;
}

inline TDSVariable* Member(const TDSTypeClass* ARecord, int32_t AIndex) { return ARecord->GetVariable(AIndex); }

// The member of that name, without regard to case; nil when none.
inline TDSVariable* MemberByName(const TDSTypeClass* ARecord, std::string_view AName) {
  for (int32_t i = 0; i < ARecord->GetVariableCount(); ++i)
    if (SameText(Member(ARecord, i)->Name(), AName)) return Member(ARecord, i);
  return nullptr;
}

inline TDSTypeBase* MemberType(const TDSVariable* AMember) { return AMember ? AMember->DataType : nullptr; }

}  // namespace kvr::value_walk
