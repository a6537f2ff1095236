// Internal helpers of the geometry routines: widening to the evaluation type and rounding back.
#pragma once

#include "core/maths/KVRVectorTypes.h"

namespace kvr::geometry_detail {

inline TWideFloat W(float f) { return static_cast<TWideFloat>(f); }
inline float F(TWideFloat f) { return static_cast<float>(f); }

// pi and 2 pi in the widest precision, for the angle wrapping tests.
inline constexpr TExtended PiExt = 3.14159265358979323846264338327950288L;
inline constexpr TExtended TwoPiExt = 6.283185307179586477L;

}  // namespace kvr::geometry_detail
