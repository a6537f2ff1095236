// Projectile launch angle and speed, and the outline of a union of overlapping circles.
#pragma once

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TAffineVectorList;

// Gravity in world units per second squared.
inline constexpr float GravityConstant = 9.8f;

// The launch angle in degrees at which a projectile of the given speed reaches the target: 90
// when the two points share their ground position, 45 when the target is out of reach; of the
// two trajectories the flatter one, negative when it starts below the horizontal.
float ProjectileElevation(const TAffineVector& start, const TAffineVector& target, float speed);

// The launch speed that reaches the target at the given angle in degrees; 50 when no speed can.
float ProjectileSpeed(const TAffineVector& start, const TAffineVector& target, float angleDeg);

// Circles are (centre X, centre Y, radius); circles inside others and lone circles are removed
// from the input. Arcs are appended as pairs of entries: the circle, then (start angle, end
// angle, 0) in radians from +X towards +Y in 0..2 pi, running in increasing direction (through
// 0 when the end is the smaller).
void CircleUnionOutline(TAffineVectorList& circles, TAffineVectorList& arcs);

}  // namespace kvr
