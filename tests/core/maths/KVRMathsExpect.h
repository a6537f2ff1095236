// Component-wise near-equality checks of the maths records for the maths and game tests.
#pragma once

#include <gtest/gtest.h>

#include "core/maths/KVRVectorTypes.h"

namespace kvr::test {

// The tolerance is absolute, not relative to the size of the values. EXPECT_NEAR does not stop the
// test, so all differing components are reported.
inline void ExpectNear(const TAffineVector& a, const TAffineVector& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
}

inline void ExpectNear(const TVector4f& a, const TVector4f& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
  EXPECT_NEAR(a.W, b.W, tol);
}

// Compares components, not rotations: q and -q turn alike but fail here.
inline void ExpectNear(const TQuaternion& a, const TQuaternion& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.ImagX, b.ImagX, tol);
  EXPECT_NEAR(a.ImagY, b.ImagY, tol);
  EXPECT_NEAR(a.ImagZ, b.ImagZ, tol);
  EXPECT_NEAR(a.Real, b.Real, tol);
}

// The streamed indices name the differing element as row, then column.
inline void ExpectNear(const TMatrix4f& a, const TMatrix4f& b, float tol = 1e-5f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "[" << i << "][" << j << "]";
}

}  // namespace kvr::test
