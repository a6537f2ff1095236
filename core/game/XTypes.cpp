/*
 * Converts enumeration values to their stored names and back through two shared table lookups. Two
 * macros generate a thin wrapper for each enumeration, binding its type to its name table and, for
 * the name-to-value direction, to a fixed default. A value travels as its ordinal, which is also
 * its index in the table, so table and enumeration must keep the same order. No state is kept
 * between calls.
 */
#include "core/game/XTypes.h"

#include "core/rtl/RtlStrings.h"

namespace kvr {

std::string EnumValueToName(std::span<const std::string_view> Names, int Ordinal) {
  // The cast to int makes the comparison signed, so a negative ordinal is caught before it is used
  // as an index. With five grid formats, ordinals 0 to 4 pass and 5 gives an empty string.
  if (Ordinal < 0 || Ordinal >= static_cast<int>(Names.size())) return std::string();
  return std::string(Names[Ordinal]);
}

// A linear search in table order: if two entries differed only in case, the first would win. Names
// must match in full, as prefixes are not tried.
int EnumNameToOrdinal(std::span<const std::string_view> Names, std::string_view Name, int Default) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (SameText(Names[I], Name)) return static_cast<int>(I);
  // The default is returned as given, without a check against the table, so a caller may pass a
  // value outside it, such as -1, to detect an unknown name.
  return Default;
}

// Table must be the array belonging to Type; nothing ties the two together at compile time, and a
// mismatched pair would give wrong names.
#define KVR_ENUM_TO_NAME(Func, Type, Table) \
  std::string Func(Type V) { return EnumValueToName(Table, static_cast<int>(V)); }
// Default is written as an enumerator of Type, so one taken from another enumeration does not
// compile.
#define KVR_NAME_TO_ENUM(Func, Type, Table, Default) \
  Type Func(std::string_view Name) { return NameToValue<Type>(Table, Name, Default); }

// Some enumerations get a wrapper in one direction only. The defaults are not always the first
// value: an unknown picking mode becomes spmClear, not spmNone.
KVR_ENUM_TO_NAME(ControlModeToName, TXControlMode, cXControlModeNames)
KVR_NAME_TO_ENUM(NameToControlMode, TXControlMode, cXControlModeNames, cmNone)
KVR_ENUM_TO_NAME(ActorAnimationModeToName, TActorAnimationMode, cActorAnimationModeNames)
KVR_NAME_TO_ENUM(NameToActorAnimationMode, TActorAnimationMode, cActorAnimationModeNames, aamNone)
KVR_ENUM_TO_NAME(AnimationCyclesModeToName, TXAnimationCyclesMode, cXAnimationCyclesModeNames)
KVR_NAME_TO_ENUM(NameToAnimationCyclesMode, TXAnimationCyclesMode, cXAnimationCyclesModeNames, acmNone)
KVR_ENUM_TO_NAME(VAlignToName, TKVRVAlign, cKVRVAlignNames)
KVR_NAME_TO_ENUM(NameToVAlign, TKVRVAlign, cKVRVAlignNames, valTop)
KVR_ENUM_TO_NAME(HAlignToName, TKVRHAlign, cKVRHAlignNames)
KVR_NAME_TO_ENUM(NameToHAlign, TKVRHAlign, cKVRHAlignNames, halLeft)
KVR_ENUM_TO_NAME(SelectionPickingModeToName, TXSelectionPickingMode, cXSelectionPickingModeNames)
KVR_NAME_TO_ENUM(NameToSelectionPickingMode, TXSelectionPickingMode, cXSelectionPickingModeNames, spmClear)
KVR_ENUM_TO_NAME(CollisionBoundingModeToName, TXCollisionBoundingMode, cXCollisionBoundingModeNames)
KVR_NAME_TO_ENUM(NameToCollisionBoundingMode, TXCollisionBoundingMode, cXCollisionBoundingModeNames, cbmAABB)
KVR_ENUM_TO_NAME(CollisionBoundingDataToName, TXCollisionBoundingData, cXCollisionBoundingDataNames)
KVR_NAME_TO_ENUM(NameToCollisionBoundingData, TXCollisionBoundingData, cXCollisionBoundingDataNames, cbdGeometry)
KVR_ENUM_TO_NAME(CollisionBoundingSpaceToName, TXCollisionBoundingSpace, cXCollisionBoundingSpaceNames)
KVR_NAME_TO_ENUM(NameToCollisionBoundingSpace, TXCollisionBoundingSpace, cXCollisionBoundingSpaceNames, cbsProj)
KVR_ENUM_TO_NAME(MovementModeToName, TXMovementMode, cXMovementModeNames)
KVR_NAME_TO_ENUM(NameToMovementMode, TXMovementMode, cXMovementModeNames, mmNone)
KVR_NAME_TO_ENUM(NameToTargetRotatingMode, TXTargetRotatingMode, cXTargetRotatingModeNames, trmNone)
KVR_ENUM_TO_NAME(GridFormatToName, TXGridFormat, cXGridFormatNames)
KVR_NAME_TO_ENUM(NameToGridFormat, TXGridFormat, cXGridFormatNames, gfNone)
KVR_ENUM_TO_NAME(RelativePositionToName, TXRelativePosition, cXRelativePositionNames)
KVR_ENUM_TO_NAME(RelativeQuarterToName, TXRelativeQuarter, cXRelativeQuarterNames)
KVR_NAME_TO_ENUM(NameToRelativeQuarter, TXRelativeQuarter, cXRelativeQuarterNames, rqBack)
KVR_ENUM_TO_NAME(CameraControlModeToName, TXCameraControlMode, cXCameraControlModeNames)
KVR_NAME_TO_ENUM(NameToCameraControlMode, TXCameraControlMode, cXCameraControlModeNames, ccmNone)
KVR_ENUM_TO_NAME(OffsetOptionToName, TXOffsetOption, cXOffsetOptionNames)
KVR_NAME_TO_ENUM(NameToOffsetOption, TXOffsetOption, cXOffsetOptionNames, ocoTerrain)
KVR_ENUM_TO_NAME(TriggerEventTypeToName, TXTriggerEventType, cXTriggerEventTypeNames)
KVR_NAME_TO_ENUM(NameToTriggerEventType, TXTriggerEventType, cXTriggerEventTypeNames, tetOneShot)
KVR_ENUM_TO_NAME(TriggerEventModeToName, TXTriggerEventMode, cXTriggerEventModeNames)
KVR_NAME_TO_ENUM(NameToTriggerEventMode, TXTriggerEventMode, cXTriggerEventModeNames, temCadencer)

#undef KVR_ENUM_TO_NAME
#undef KVR_NAME_TO_ENUM

}  // namespace kvr
