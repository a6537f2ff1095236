#pragma once
// Enumerations of the triggers (world/logic/), declared here in core so that the core name routines
// and the higher subsystems share one declaration.
#include <cstdint>
#include <string_view>

namespace kvr {

enum TXTriggerEventType : uint8_t { tetOneShot, tetContinuous, tetPeriodic };
inline constexpr std::string_view cXTriggerEventTypeNames[] = {"tetOneShot", "tetContinuous", "tetPeriodic"};

enum TXTriggerEventMode : uint8_t { temCadencer };
inline constexpr std::string_view cXTriggerEventModeNames[] = {"temCadencer"};

}  // namespace kvr
