#pragma once
// Enumerations of the animated mesh objects and actors (models/), declared here in core so that the
// core name routines and every higher subsystem share one declaration. Each table gives the name
// under which a value is stored in structured text, in value order.
#include <cstdint>
#include <string_view>

namespace kvr {

enum TActorAnimationMode : uint8_t {
  aamNone, aamPlayOnce, aamLoop, aamBounceForward, aamBounceBackward, aamLoopBackward, aamExternal
};
inline constexpr std::string_view cActorAnimationModeNames[] = {
    "aamNone", "aamPlayOnce", "aamLoop", "aamBounceForward", "aamBounceBackward", "aamLoopBackward", "aamExternal"};

enum TActorAnimationReference : uint8_t { aarMorph, aarSkeleton, aarNone, aarTransform };
inline constexpr std::string_view cActorAnimationReferenceNames[] = {"aarMorph", "aarSkeleton", "aarNone",
                                                                     "aarTransform"};

enum TActorFrameInterpolation : uint8_t { afpNone, afpLinear, afpSkin, afpLSkin };
inline constexpr std::string_view cActorFrameInterpolationNames[] = {"afpNone", "afpLinear", "afpSkin", "afpLSkin"};

enum TMeshNormalsOrientation : uint8_t { mnoDefault, mnoInvert };
inline constexpr std::string_view cMeshNormalsOrientationNames[] = {"mnoDefault", "mnoInvert"};

// Members of the set TMeshAutoCenterings: bit i of the byte stands for value i.
enum TMeshAutoCentering : uint8_t { macCenterX, macCenterY, macCenterZ, macUseBarycenter };
using TMeshAutoCenterings = uint8_t;
inline constexpr std::string_view cMeshAutoCenteringNames[] = {"macCenterX", "macCenterY", "macCenterZ",
                                                               "macUseBarycenter"};

}  // namespace kvr
