#pragma once
// Enumerations of the players (world/ players and groups), declared here in core so that the core
// name routines and the higher subsystems share one declaration.
#include <cstdint>
#include <string_view>

namespace kvr {

// Who controls a side: nobody, the computer or a human.
enum TXControlMode : uint8_t { cmNone, cmPC, cmPlayer };
inline constexpr std::string_view cXControlModeNames[] = {"cmNone", "cmPC", "cmPlayer"};

}  // namespace kvr
