// Row-vector forms of the GL perspective and look-at matrices, for tests that build cameras by hand.
#pragma once

#include <cmath>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

inline TMatrix4f TestPerspective(double fovyDegrees, double aspect, double zNear, double zFar) {
  const double f = 1 / std::tan(fovyDegrees * M_PI / 360);
  TMatrix4f m{};
  m[0][0] = float(f / aspect);
  m[1][1] = float(f);
  m[2][2] = float((zFar + zNear) / (zNear - zFar));
  m[2][3] = -1;
  m[3][2] = float(2 * zFar * zNear / (zNear - zFar));
  return m;
}

// The camera at eye looking along forward, with up giving the vertical of the view.
inline TMatrix4f TestLookAlong(TAffineVector eye, TAffineVector forward, TAffineVector up) {
  auto norm = [](TAffineVector v) {
    const float l = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    return TAffineVector{v.X / l, v.Y / l, v.Z / l};
  };
  auto cross = [](TAffineVector a, TAffineVector b) {
    return TAffineVector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
  };
  auto dot = [](TAffineVector a, TAffineVector b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; };
  const TAffineVector f = norm(forward), s = norm(cross(f, up)), u = cross(s, f);
  return {{{s.X, u.X, -f.X, 0}, {s.Y, u.Y, -f.Y, 0}, {s.Z, u.Z, -f.Z, 0}, {-dot(s, eye), -dot(u, eye), dot(f, eye), 1}}};
}

}  // namespace kvr
