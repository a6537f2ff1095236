// Small fixed-size value records of the engine: vectors, texture points, matrices, quaternions.
// They are plain data (trivially copyable, standard layout) so that arrays of them can be handed
// to OpenGL or written to binary files as they lie in memory.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kvr {

// The wider-than-float type in which the vector and matrix routines evaluate their sums,
// differences and products before rounding each stored component once to float.
using TWideFloat = double;
// The widest floating-point type of the platform; the routines marked "Ext" use it.
using TExtended = long double;

struct TAffineVector {
  float X, Y, Z;
  float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
  const float& operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
};

struct TVector4f {
  float X, Y, Z, W;
  float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
  const float& operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
};

struct TVector4d {
  double X, Y, Z, W;
  double& operator[](int i) { return reinterpret_cast<double*>(this)[i]; }
  const double& operator[](int i) const { return reinterpret_cast<const double*>(this)[i]; }
};

struct TTexPoint {
  float S, T;
};

struct TVector2f {
  float X, Y;
};

struct TVector4i {
  int32_t X, Y, Z, W;
  int32_t& operator[](int i) { return reinterpret_cast<int32_t*>(this)[i]; }
  const int32_t& operator[](int i) const { return reinterpret_cast<const int32_t*>(this)[i]; }
};

// Row-vector matrix: M[row][column]; the fourth row holds the translation.
struct TMatrix4f {
  TVector4f V[4];
  TVector4f& operator[](int i) { return V[i]; }
  const TVector4f& operator[](int i) const { return V[i]; }
};

struct TMatrix3x3f {
  TAffineVector V[3];
  TAffineVector& operator[](int i) { return V[i]; }
  const TAffineVector& operator[](int i) const { return V[i]; }
};

struct TMatrix4d {
  TVector4d V[4];
  TVector4d& operator[](int i) { return V[i]; }
  const TVector4d& operator[](int i) const { return V[i]; }
};

// Vector part first, scalar part last.
struct TQuaternion {
  float ImagX, ImagY, ImagZ, Real;
};

// Output of DecomposeMatrix.
struct TTransformParts {
  float RowNormX, RowNormY, RowNormZ;
  float ShearXY, ShearXZ, ShearYZ;
  float RotateX, RotateY, RotateZ;
  float TranslateX, TranslateY, TranslateZ;
  float PerspectiveX, PerspectiveY, PerspectiveZ, PerspectiveW;
};

enum TRotationOrder : int32_t { roXYZ = 0, roXZY = 1, roYXZ = 2, roYZX = 3, roZXY = 4, roZYX = 5 };

// Six clipping planes (A, B, C, D) in this order.
struct TFrustumPlanes {
  TVector4f LeftClipPlane, TopClipPlane, RightClipPlane, BottomClipPlane, NearClipPlane, FarClipPlane;
  TVector4f& operator[](int i) { return reinterpret_cast<TVector4f*>(this)[i]; }
  const TVector4f& operator[](int i) const { return reinterpret_cast<const TVector4f*>(this)[i]; }
};

// The clipping part of a render pass: the frustum tests read only Frustum.
struct TRenderContextClippingInfo {
  TVector4f ClippingOrigin;
  TVector4f ClippingDirection;
  float ViewPortRadius;
  float FarClippingDistance;
  TFrustumPlanes Frustum;
};

static_assert(sizeof(TAffineVector) == 12 && std::is_trivially_copyable_v<TAffineVector>);
static_assert(sizeof(TVector4f) == 16 && std::is_trivially_copyable_v<TVector4f>);
static_assert(sizeof(TVector4d) == 32);
static_assert(sizeof(TTexPoint) == 8 && sizeof(TVector2f) == 8);
static_assert(sizeof(TVector4i) == 16);
static_assert(sizeof(TMatrix4f) == 64 && std::is_trivially_copyable_v<TMatrix4f>);
static_assert(sizeof(TMatrix3x3f) == 36);
static_assert(sizeof(TMatrix4d) == 128);
static_assert(sizeof(TQuaternion) == 16 && std::is_trivially_copyable_v<TQuaternion>);
static_assert(sizeof(TTransformParts) == 64);
static_assert(sizeof(TFrustumPlanes) == 96);
static_assert(std::is_standard_layout_v<TMatrix4f> && std::is_standard_layout_v<TQuaternion>);

inline constexpr TAffineVector AxisX{1, 0, 0};
inline constexpr TAffineVector AxisY{0, 1, 0};
inline constexpr TAffineVector AxisZ{0, 0, 1};
inline constexpr TAffineVector NullAffineVector{0, 0, 0};
inline constexpr TVector4f NullVector4f{0, 0, 0, 0};
inline constexpr TVector4f OriginPoint{0, 0, 0, 1};

inline constexpr TMatrix4f IdentityMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline constexpr TMatrix4f ZeroMatrix{{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
inline constexpr TQuaternion IdentityQuaternion{0, 0, 0, 1};

// 1e-40 as a float is the denormal 9.99995e-41; the inversions rely on it staying denormal.
inline constexpr float Epsilon = 1e-40f;
inline constexpr float Epsilon2 = 1e-30f;

}  // namespace kvr
