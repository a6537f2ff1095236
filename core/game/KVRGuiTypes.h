#pragma once
// The alignment enumerations of the GUI base (render/gui/), declared here in core so that the core
// name routines and the GUI share one declaration.
#include <cstdint>
#include <string_view>

namespace kvr {

enum TKVRHAlign : uint8_t {
  halLeft, halRight, halMiddle, halRightWidth, halParentLeft, halParentRight, halParentMiddle, halParentRightWidth
};
inline constexpr std::string_view cKVRHAlignNames[] = {"halLeft", "halRight", "halMiddle", "halRightWidth",
                                                       "halParentLeft", "halParentRight", "halParentMiddle",
                                                       "halParentRightWidth"};

enum TKVRVAlign : uint8_t {
  valTop, valBottom, valMiddle, valBottomHeight, valParentTop, valParentBottom, valParentMiddle, valParentBottomHeight
};
inline constexpr std::string_view cKVRVAlignNames[] = {"valTop", "valBottom", "valMiddle", "valBottomHeight",
                                                       "valParentTop", "valParentBottom", "valParentMiddle",
                                                       "valParentBottomHeight"};

}  // namespace kvr
