/*
 * Declares enumerations together with tables of their stored names, and the functions that convert
 * between the two. The link is purely positional: an enumerator's ordinal is the index of its
 * name, so an insertion or a reordering must be made in both places. The named wrappers pass
 * through EnumValueToName or, by way of the NameToValue template, EnumNameToOrdinal. Not every
 * enumeration here has a table, and some tables have no wrapper; those are reached through the
 * generic functions.
 */
#pragma once
// The game enumerations shared by several subsystems, the names under which their values are
// stored in structured text and exchanged with scripts, and the routines that turn values into
// names and back. A name is looked up without regard to case; the NameTo... routines give the
// fixed default of each enumeration for a name that matches no value, while readers that must keep
// the current value use NameToValue with that value as the default.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/game/KVRGuiTypes.h"
#include "core/game/XBaseActorTypes.h"
#include "core/game/XGameObjectTypes.h"
#include "core/game/XPlayerTypes.h"
#include "core/game/XTriggerTypes.h"

namespace kvr {

// The underlying type is fixed at one byte, as for all enumerations here, so a variable can hold
// any number from 0 to 255, including ones without an enumerator. EnumValueToName therefore checks
// the ordinal.
enum TXGameMapType : uint8_t { gmtOriginal, gmtSave, gmtReplay };
// The first four values run back, left, front, right with ordinals 0 to 3, the same order as
// TXRelativeQuarter; cerqNone is 4, so zero means cerqBack here and not "none".
enum TXCollidedExecRQ : uint8_t { cerqBack, cerqLeft, cerqFront, cerqRight, cerqNone, cerqFull };
enum TXStateMachineProgressOption : uint8_t { smpoVisible, smpoAlways, smpoActive, smpoNever };
enum TXStateMachineProgressChildrenOption : uint8_t {
  smpcoHigherPriority, smpcoLowerPriority, smpcoAnyPriority, smpcoNever
};
enum TXCollisionBoundingMode : uint8_t { cbmAABB, cbmSphere };
enum TXCollisionBoundingData : uint8_t { cbdGeometry, cbdCustom };
enum TXCollisionBoundingSpace : uint8_t { cbsProj, cbsAbs };
enum TXHDRType : uint8_t { htNone, htPseudoHDR };
enum TXFrameAnimationSynchronizeOption : uint8_t { fasoInherited, fasoFrame, fasoAnimation, fasoNone };
// Ordinal 1 is written as "stoRectangle", so looking up "stoRectangle" yields stoTexture, while
// the text "stoTexture" matches nothing and yields the caller's default.
enum TXSelectionOption : uint8_t { stoCircle, stoTexture, stoBox };
enum TXProjectMode : uint8_t { pmNone, pmEdit, pmRun };
// Ordinals run from 0 for mmNone to 5 for mmDoTrackPosition. A mode added anywhere but at the end
// shifts the later ones and needs its name at the same position in cXMovementModeNames.
enum TXMovementMode : uint8_t {
  mmNone, mmDoTrackOnce, mmDoTrackListLoop, mmDoTrackListBounceForward, mmDoTrackListBounceBackward, mmDoTrackPosition
};
// There is no "none" value: a zeroed variable means rqBack, which is also what
// NameToRelativeQuarter gives for an unknown name.
enum TXRelativeQuarter : uint8_t { rqBack, rqLeft, rqFront, rqRight };
enum TXGridFormat : uint8_t { gfNone, gfWedge, gfLine, gfChess, gfStatic };
enum TXRotationMode : uint8_t { rmNone, rmBeforeMove, rmAfterMove, rmSameTimeMove };
enum TXLerpMode : uint8_t { lmLerp, lmSpline };
enum TXAccelerationMode : uint8_t { amLinear, amSin, amSqr, amSqrt };
enum TXCameraControlMode : uint8_t { ccmNone, ccmRTS };
enum TXGameCursor : uint8_t {
  mgcNone, mgcStretch, mgcStretchPointOrObject, mgcStretchPointOrObjectClick, mgcTargetPoint, mgcArrowPoint,
  mgcTargetObject, mgcTargetPointOrObject, mgcArrowPointOrObject, mgcTargetPointClick, mgcTargetObjectClick,
  mgcTargetPointOrObjectClick, mgcArrowPointOrObjectClick
};
// spmNone is ordinal 0, yet NameToSelectionPickingMode falls back to spmClear, ordinal 1. Unknown
// text and a zeroed variable thus lead to different modes.
enum TXSelectionPickingMode : uint8_t { spmNone, spmClear, spmXor, spmNot, spmRunTime, spmAdd, spmRemove };
enum TXDisplayMode : uint8_t { dmUndef, dmWindow, dmWindowFullScreen, dmFullScreen };

// Stored names, in value order.
inline constexpr std::string_view cXCollisionBoundingModeNames[] = {"cbmAABB", "cbmSphere"};
// The views point at string literals, which live for the whole program, so an entry can be kept
// without copying. Being inline, each table is one object shared by all the sources that include
// it.
inline constexpr std::string_view cXCollisionBoundingDataNames[] = {"cbdGeometry", "cbdCustom"};
inline constexpr std::string_view cXCollisionBoundingSpaceNames[] = {"cbsProj", "cbsAbs"};
inline constexpr std::string_view cXCollidedExecRQNames[] = {"cerqBack",  "cerqLeft", "cerqFront",
                                                             "cerqRight", "cerqNone", "cerqFull"};
inline constexpr std::string_view cXMovementModeNames[] = {
    "mmNone", "mmDoTrackOnce", "mmDoTrackListLoop", "mmDoTrackListBounceForward", "mmDoTrackListBounceBackward",
    "mmDoTrackPosition"};
// The array length comes from the list itself, so the compiler does not notice a missing name.
// Dropping "gfLine" would make ordinal 2 read "gfChess" and leave gfStatic with an empty name.
inline constexpr std::string_view cXGridFormatNames[] = {"gfNone", "gfWedge", "gfLine", "gfChess", "gfStatic"};
inline constexpr std::string_view cXRelativeQuarterNames[] = {"rqBack", "rqLeft", "rqFront", "rqRight"};
inline constexpr std::string_view cXCameraControlModeNames[] = {"ccmNone", "ccmRTS"};
// The second value is stored as "stoRectangle", not under its own name.
inline constexpr std::string_view cXSelectionOptionNames[] = {"stoCircle", "stoRectangle", "stoBox"};
inline constexpr std::string_view cXFrameAnimationSynchronizeOptionNames[] = {"fasoInherited", "fasoFrame",
                                                                              "fasoAnimation", "fasoNone"};
inline constexpr std::string_view cXStateMachineProgressOptionNames[] = {"smpoVisible", "smpoAlways", "smpoActive",
                                                                         "smpoNever"};
inline constexpr std::string_view cXStateMachineProgressChildrenOptionNames[] = {
    "smpcoHigherPriority", "smpcoLowerPriority", "smpcoAnyPriority", "smpcoNever"};
inline constexpr std::string_view cXSelectionPickingModeNames[] = {"spmNone", "spmClear",   "spmXor",   "spmNot",
                                                                   "spmRunTime", "spmAdd", "spmRemove"};
inline constexpr std::string_view cXHDRTypeNames[] = {"htNone", "htPseudoHDR"};
// Has no wrapper pair below; convert with EnumValueToName and NameToValue, passing this table.
inline constexpr std::string_view cXDisplayModeNames[] = {"dmUndef", "dmWindow", "dmWindowFullScreen",
                                                          "dmFullScreen"};

// The table entry of an ordinal; empty for an ordinal outside the table.
std::string EnumValueToName(std::span<const std::string_view> Names, int Ordinal);
// The position of the name in the table without regard to case; the default when none matches.
int EnumNameToOrdinal(std::span<const std::string_view> Names, std::string_view Name, int Default);
// Deduces TEnum from the default, so the result has the default's type. With cXGridFormatNames,
// "GFLINE" and gfNone, the search ignores case, finds index 2 and returns gfLine.
template <class TEnum>
TEnum NameToValue(std::span<const std::string_view> Names, std::string_view Name, TEnum Default) {
  // The default passes through int and back unchanged, so an unmatched name returns exactly the
  // value the caller gave.
  return static_cast<TEnum>(EnumNameToOrdinal(Names, Name, static_cast<int>(Default)));
}

std::string ControlModeToName(TXControlMode V);
TXControlMode NameToControlMode(std::string_view Name);
std::string ActorAnimationModeToName(TActorAnimationMode V);
TActorAnimationMode NameToActorAnimationMode(std::string_view Name);
std::string AnimationCyclesModeToName(TXAnimationCyclesMode V);
TXAnimationCyclesMode NameToAnimationCyclesMode(std::string_view Name);
std::string VAlignToName(TKVRVAlign V);
TKVRVAlign NameToVAlign(std::string_view Name);
std::string HAlignToName(TKVRHAlign V);
TKVRHAlign NameToHAlign(std::string_view Name);
std::string SelectionPickingModeToName(TXSelectionPickingMode V);
TXSelectionPickingMode NameToSelectionPickingMode(std::string_view Name);
std::string CollisionBoundingModeToName(TXCollisionBoundingMode V);
TXCollisionBoundingMode NameToCollisionBoundingMode(std::string_view Name);
std::string CollisionBoundingDataToName(TXCollisionBoundingData V);
TXCollisionBoundingData NameToCollisionBoundingData(std::string_view Name);
std::string CollisionBoundingSpaceToName(TXCollisionBoundingSpace V);
TXCollisionBoundingSpace NameToCollisionBoundingSpace(std::string_view Name);
std::string MovementModeToName(TXMovementMode V);
TXMovementMode NameToMovementMode(std::string_view Name);
// Only this direction exists for the target rotating mode; there is no matching value-to-name
// wrapper.
TXTargetRotatingMode NameToTargetRotatingMode(std::string_view Name);
std::string GridFormatToName(TXGridFormat V);
TXGridFormat NameToGridFormat(std::string_view Name);
// The reverse case: a relative position can be named but has no NameTo... wrapper, hence no fixed
// default.
std::string RelativePositionToName(TXRelativePosition V);
std::string RelativeQuarterToName(TXRelativeQuarter V);
TXRelativeQuarter NameToRelativeQuarter(std::string_view Name);
std::string CameraControlModeToName(TXCameraControlMode V);
TXCameraControlMode NameToCameraControlMode(std::string_view Name);
std::string OffsetOptionToName(TXOffsetOption V);
TXOffsetOption NameToOffsetOption(std::string_view Name);
std::string TriggerEventTypeToName(TXTriggerEventType V);
TXTriggerEventType NameToTriggerEventType(std::string_view Name);
std::string TriggerEventModeToName(TXTriggerEventMode V);
TXTriggerEventMode NameToTriggerEventMode(std::string_view Name);

}  // namespace kvr
