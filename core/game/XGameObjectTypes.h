#pragma once
// Enumerations of the game objects, their animation controller and their object-class properties
// (world/objects/), declared here in core so that the core name routines and the higher subsystems
// share one declaration. Each table gives the stored name of every value, in value order.
#include <cstdint>
#include <string_view>

namespace kvr {

enum TXAnimationCyclesMode : uint8_t { acmNone, acmPlayOnce, acmLoop };
inline constexpr std::string_view cXAnimationCyclesModeNames[] = {"acmNone", "acmPlayOnce", "acmLoop"};

enum TXTargetRotatingMode : uint8_t { trmNone, trmToTargetObject, trmToTargetCoordinates, trmToTargetDirectionVector };
inline constexpr std::string_view cXTargetRotatingModeNames[] = {"trmNone", "trmToTargetObject",
                                                                 "trmToTargetCoordinates", "trmToTargetDirectionVector"};

// Which animation (or cycle) the animation controller starts with: the default one, the first
// one or one picked at random.
enum TXAnimationControllerSwitchAnimation : uint8_t { acsaDefault, acsaFirst, acsaRandom };
inline constexpr std::string_view cXAnimationControllerSwitchAnimationNames[] = {"acsaDefault", "acsaFirst",
                                                                                 "acsaRandom"};

enum TXRelativePosition : uint8_t { rpNone, rpLeft, rpRight };
inline constexpr std::string_view cXRelativePositionNames[] = {"rpNone", "rpLeft", "rpRight"};

// The offset property's collision option (how an object sits on terrain and water).
enum TXOffsetOption : uint8_t { ocoTerrain, ocoWater, ocoTerrainWater, ocoNone };
inline constexpr std::string_view cXOffsetOptionNames[] = {"ocoTerrain", "ocoWater", "ocoTerrainWater", "ocoNone"};

// The option of a child entry of the mesh-children property; the stored names keep their spelling.
enum TXChildOption : uint8_t { achildRequered, achildAdditional, achildDisabled };
inline constexpr std::string_view cXChildOptionNames[] = {"achildRequered", "achildAdditional", "achildDisabled"};

// The collision enumerations of the world grid (world/grid/XCollisionMask.h) as the collision-mask
// property stores them; the three sets store one Boolean per member, bit i being member i.
inline constexpr std::string_view cXCollisionTransformMaskOptionNames[] = {"tmoScale", "tmoRotate", "tmoIntervalRotate"};
inline constexpr std::string_view cXCollisionLayerOptionNames[] = {"cloTerrain", "cloWater", "cloSky"};
inline constexpr std::string_view cXCollisionOptionNames[] = {"coTest", "coWrite"};
inline constexpr std::string_view cXCollisionTestTypeOptionNames[] = {"cttoNone", "cttoPriority",
                                                                      "cttoClassificationUnit", "cttoBaseNameUnit"};
inline constexpr std::string_view cXCollisionTestPriorityOptionNames[] = {
    "ctpoNever", "ctpoAlways", "ctpoLess", "ctpoLequal", "ctpoEqual", "ctpoGequal", "ctpoGreater", "ctpoNotEqual"};
inline constexpr std::string_view cXCollisionTestUnitOptionNames[] = {"ctuoAlways", "ctuoNever", "ctuoAlwaysWithList",
                                                                      "ctuoNeverWithList"};

}  // namespace kvr
