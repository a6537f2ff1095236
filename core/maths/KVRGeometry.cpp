// Scalar and vector routines of KVRGeometry.h.
#include "core/maths/KVRGeometry.h"

#include <cmath>
#include <cstring>

#include "core/maths/KVRGeometryWide.h"

namespace kvr {

using geometry_detail::F;
using geometry_detail::PiExt;
using geometry_detail::TwoPiExt;
using geometry_detail::W;

// ---------------------------------------------------------------------------------------------
// Angles and trigonometry
// ---------------------------------------------------------------------------------------------
float DegreesToRadians(float x) { return F(W(x) * ConstPiDiv180); }
// The factor is pi / 180 as a long double literal, so the product is not cut to float precision as
// it is in DegreesToRadians.
TExtended DegToRadExt(TExtended x) { return x * 0.017453292519943295769L; }
float RadiansToDegrees(float x) { return F(W(x) * Const180DivPi); }
TExtended RadToDegExt(TExtended x) { return x * 57.295779513082320877L; }

// Takes off whole turns, then folds the remainder into -pi to pi. For 7 one turn is removed,
// leaving about 0.717; for 4 no whole turn fits, and the fold gives 4 - 6.283, about -2.283.
float NormalizeAngle(float a) {
  const float r = static_cast<float>(a - IntPartExt(static_cast<TExtended>(a) * ConstInv2Pi) *
                                             static_cast<TExtended>(Const2Pi));
  // One correction is enough, because the remainder is less than a full turn either way.
  if (r > PiExt) return static_cast<float>(r - TwoPiExt);
  if (r < -PiExt) return static_cast<float>(r + TwoPiExt);
  return r;
}

// The same method in degrees: 725 loses two turns and becomes 5, and -200 becomes 160. Both ends
// are kept, so 180 and -180 stay as they are although they name the same direction.
float WrapAngleDegrees(float a) {
  const float r = static_cast<float>(
      a - IntPartExt(static_cast<TExtended>(a) * ConstInv360) * static_cast<TExtended>(360));
  if (r > 180) return r - 360;
  if (r < -180) return r + 360;
  return r;
}

void SineCosine(float angle, float& s, float& c) {
  s = F(std::sin(W(angle)));
  c = F(std::cos(W(angle)));
}

void SineCosineExt(TExtended angle, TExtended& s, TExtended& c) {
  s = std::sin(angle);
  c = std::cos(angle);
}

// The radius is multiplied in before rounding, so each result is rounded once.
void SineCosineRadius(float angle, float radius, float& s, float& c) {
  s = F(std::sin(W(angle)) * radius);
  c = F(std::cos(W(angle)) * radius);
}

// Fills the tables with sines and cosines at evenly spaced angles, both ends included. The size of
// s sets the number of entries; c may be longer, and its extra entries are left alone.
void PrepareSinCosCache(std::span<float> s, std::span<float> c, float startDeg, float stopDeg) {
  // An empty s or a c that is too short ends the call with both tables untouched, and nothing
  // reports this to the caller.
  if (s.empty() || c.size() < s.size()) return;
  // Here n counts steps, not entries: five entries from 0 to 360 give n = 4 and a step of 90
  // degrees. A single entry gives n = 0, which must not become a divisor below.
  const int32_t n = static_cast<int32_t>(s.size()) - 1;
  // The small added angle makes a 0..360 table close exactly despite rounding.
  const TWideFloat d = n > 0 ? ((W(stopDeg) + 1e-5) - startDeg) * ConstPiDiv180 / n : 0.0;
  // Short tables step from entry to entry with the angle-addition formulas, avoiding a sine and
  // cosine call each time. Every entry inherits the rounding of the one before, so from 1000 steps
  // on each angle is computed directly.
  if (n < 1000) {
    SineCosine(DegreesToRadians(startDeg), s[0], c[0]);
    // This equals 1 - cos(d), but the half-angle form keeps its digits for a small d, where
    // subtracting a cosine near 1 would lose most of them.
    const float alpha = F(2 * std::sin(d / 2) * std::sin(d / 2));
    const float beta = F(std::sin(d));
    for (int32_t i = 0; i < n; ++i) {
      // This is cos(a + d) written as cos(a) minus a small correction. Both new values read only
      // entry i, so neither line disturbs the other.
      c[i + 1] = F(W(c[i]) - W(alpha) * c[i] - W(beta) * s[i]);
      s[i + 1] = F(W(s[i]) - W(alpha) * s[i] + W(beta) * c[i]);
    }
  } else {
    const float start = DegreesToRadians(startDeg);
    // The angle is built from the index rather than by repeated addition, so errors do not pile up
    // along the table.
    for (int32_t i = 0; i <= n; ++i) SineCosine(F(start + i * d), s[i], c[i]);
  }
}

// Uses the angle of the point (x, sqrt(1 - x * x)) on the unit circle, so 1 gives 0 and -1 gives
// pi. x must lie in -1 to 1; beyond that the root is of a negative number and the result is NaN.
float ArcCosFloat(float x) { return F(std::atan2(std::sqrt(1 - W(x) * x), W(x))); }
TExtended ArcCosineExt(TExtended x) { return std::atan2(std::sqrt(1 - x * x), x); }
float ArcSine(float x) { return F(std::atan2(W(x), std::sqrt(1 - W(x) * x))); }
TExtended ArcSineExt(TExtended x) { return std::atan2(x, std::sqrt(1 - x * x)); }
float ArcTan2Float(float y, float x) { return F(std::atan2(W(y), W(x))); }
TExtended ArcTan2Ext(TExtended y, TExtended x) { return std::atan2(y, x); }

// Approximates the angle with a straight line in a ratio of x and |y| for each quadrant. It is
// exact on the diagonals, so (1, 1) gives pi / 4, but y = 1 and x = 2 gives about 0.524 where the
// true angle is 0.464.
float FastArcTan2(float y, float x) {
  // The tiny addend keeps the divisors below from being zero when both inputs are. The ratio is
  // then -1, so (0, 0) returns pi / 2 rather than NaN.
  const float ay = F(std::fabs(W(y)) + 1e-10);
  TWideFloat r;
  if (y >= 0) {
    if (x >= 0)
      r = ConstPiDiv4 - W(ConstPiDiv4) * (W(x) - ay) / (W(x) + ay);
    else
      r = Const3PiDiv4 - W(ConstPiDiv4) * (W(x) + ay) / (W(ay) - x);
  } else {
    // The lower half plane mirrors the upper one: the same expressions with the sign reversed.
    if (x >= 0)
      r = W(ConstPiDiv4) * (W(x) - ay) / (W(x) + ay) - ConstPiDiv4;
    else
      r = W(ConstPiDiv4) * (W(x) + ay) / (W(ay) - x) - Const3PiDiv4;
  }
  return F(r);
}

float TanFloat(float a) { return F(std::tan(W(a))); }
TExtended TanExt(TExtended a) { return std::tan(a); }
// Zero gives infinity and a negative input gives NaN; neither is intercepted.
float ReciprocalSqrt(float x) { return F(1.0 / std::sqrt(W(x))); }
float InvVector2Length(float x, float y) { return F(1.0 / std::sqrt(W(x) * x + W(y) * y)); }

// ---------------------------------------------------------------------------------------------
// Powers and logarithms
// ---------------------------------------------------------------------------------------------
float LogBase2(float x) { return F(std::log2(W(x))); }

// ---------------------------------------------------------------------------------------------
// Comparison, clamping and interpolation
// ---------------------------------------------------------------------------------------------
int32_t SignOf(float x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Accepts the bounds in either order and counts both ends as inside, so 3 is in range for bounds 5
// and 1.
bool IsInRange(float x, float bound1, float bound2) {
  return bound1 <= bound2 ? (bound1 <= x && x <= bound2) : (bound2 <= x && x <= bound1);
}

// Whenever the comparison is false, b is returned. A NaN in a is therefore dropped, while a NaN in
// b comes through; the other two-argument minimum and maximum functions behave alike.
float MinFloat(float a, float b) { return a < b ? a : b; }
TExtended MinFloatExt(TExtended a, TExtended b) { return a < b ? a : b; }
float MaxFloat(float a, float b) { return a > b ? a : b; }
// With a float and a double overload, a call mixing the two types is ambiguous and needs a cast.
double MaxFloat(double a, double b) { return a > b ? a : b; }
double MaxDouble(double a, double b) { return a > b ? a : b; }
TExtended MaxFloatExt(TExtended a, TExtended b) { return a > b ? a : b; }
float MaxFloat3(float a, float b, float c) { return MaxFloat(MaxFloat(a, b), c); }
TExtended MaxFloat3Ext(TExtended a, TExtended b, TExtended c) {
  return MaxFloatExt(MaxFloatExt(a, b), c);
}
int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
// Compares signed values, not magnitudes, and leaves W out: (-9, 2, 1, 50) gives 2.
float MaxXYZComponent(const TVector4f& v) { return MaxFloat3(v.X, v.Y, v.Z); }
float MaxAffineComponent(const TAffineVector& v) { return MaxFloat3(v.X, v.Y, v.Z); }

// Unlike MaxXYZComponent this includes W, and it raises v in place component by component.
void MaxVector(TVector4f& v, const TVector4f& b) {
  for (int i = 0; i < 4; ++i)
    if (b[i] > v[i]) v[i] = b[i];
}

// The lower bound is tested first, so with reversed bounds a value below minValue returns
// minValue. NaN fails both tests and is returned unchanged.
float ClampValue(float value, float minValue, float maxValue) {
  if (value < minValue) return minValue;
  if (value > maxValue) return maxValue;
  return value;
}

int32_t ClampInteger(int32_t value, int32_t minValue, int32_t maxValue) {
  if (value < minValue) return minValue;
  if (value > maxValue) return maxValue;
  return value;
}

void ClampVector(TVector4f& v, const TVector4f& minValue, const TVector4f& maxValue) {
  for (int i = 0; i < 4; ++i) v[i] = ClampValue(v[i], minValue[i], maxValue[i]);
}

// t is not limited to 0 to 1; values outside it extrapolate beyond the end points.
float Lerp(float start, float stop, float t) { return F(start + (W(stop) - start) * t); }

// Interpolates along the shorter way round. From 3 to -3 the plain difference is -6, which becomes
// about 0.283, so t = 0.5 gives about 3.142. The result is not folded back: t = 1 gives 3.283, not
// -3.
float AngleLerp(float start, float stop, float t) {
  float d = stop - start;
  if (d > PiExt)
    d = d - Const2Pi;
  else if (d < -PiExt)
    d = d + Const2Pi;
  // Only one turn was added or removed, which is enough when both angles lie within -pi to pi.
  return F(start + W(d) * t);
}

// The divisor must not be zero. The quotient keeps only its low 16 bits: 200000 / 2 is 100000,
// which is stored as 34464. The remainder always fits, being smaller than the divisor.
void DivMod16(uint32_t dividend, uint16_t divisor, uint16_t& quotient, uint16_t& remainder) {
  quotient = static_cast<uint16_t>(dividend / divisor);
  remainder = static_cast<uint16_t>(dividend % divisor);
}

// n is the last index, not a count: with n = 2 three floats are copied and the value goes to
// target[3], so target needs room for n + 2. With n = -1 nothing is copied and the value lands at
// index 0.
void CopyFloatsAndAppend(const float* source, int32_t n, float* target, float value) {
  // memmove allows source and target to overlap, for instance when a list is extended in place.
  if (n >= 0) std::memmove(target, source, sizeof(float) * (static_cast<size_t>(n) + 1));
  target[n + 1] = value;
}

// ---------------------------------------------------------------------------------------------
// Vector construction and assignment
// ---------------------------------------------------------------------------------------------
TTexPoint TexPointMake(float s, float t) { return {s, t}; }
TVector2f Vector2fMake(float x, float y) { return {x, y}; }
TAffineVector AffineVectorMake(float x, float y, float z) { return {x, y, z}; }
void SetAffineVector(TAffineVector& v, float x, float y, float z) { v = {x, y, z}; }
void SetVector3f(TAffineVector& v, float x, float y, float z) { v = {x, y, z}; }
void SetAffineVectorXYZ(TAffineVector& v, float x, float y, float z) { v = {x, y, z}; }
void AffineVectorCopy(const TAffineVector& source, TAffineVector& target) { target = source; }
// Returns the target so that assignments can be chained or used inside an expression.
TAffineVector& AffineVectorAssign(TAffineVector& target, const TAffineVector& source) {
  target = source;
  return target;
}
TAffineVector& Vector3fAssign(TAffineVector& target, const TAffineVector& source) {
  target = source;
  return target;
}
TVector4f VectorMake(float x, float y, float z, float w) { return {x, y, z, w}; }
TVector4f& SetVector4f(TVector4f& v, float x, float y, float z, float w) {
  v = {x, y, z, w};
  return v;
}
TVector4f AffineToVectorW(const TAffineVector& a, float w) { return {a.X, a.Y, a.Z, w}; }
void VectorMakeW(TVector4f& v, const TAffineVector& a, float w) { v = {a.X, a.Y, a.Z, w}; }
// W = 1 marks a point, which takes part in a matrix's translation row; VectorMakeFromAffine sets W
// = 0, so a direction is only turned and scaled.
TVector4f PointMake(float x, float y, float z) { return {x, y, z, 1}; }
void SetPoint(TVector4f& v, float x, float y, float z) { v = {x, y, z, 1}; }
TVector4f PointMakeFromAffine(const TAffineVector& a) { return {a.X, a.Y, a.Z, 1}; }
void SetPointFromAffine(const TAffineVector& a, TVector4f& v) { v = {a.X, a.Y, a.Z, 1}; }
// Both argument orders exist, and the types select the right one, so the target may come first or
// last.
void SetPointFromAffine(TVector4f& v, const TAffineVector& a) { v = {a.X, a.Y, a.Z, 1}; }
TVector4f VectorMakeFromAffine(const TAffineVector& a) { return {a.X, a.Y, a.Z, 0}; }
void SetVectorFromAffine(TVector4f& v, const TAffineVector& a) { v = {a.X, a.Y, a.Z, 0}; }
TVector4f& VectorCopy(TVector4f& target, const TVector4f& source) {
  target = source;
  return target;
}
void ClearVector(TVector4f& v) { v = {0, 0, 0, 0}; }
TVector4i IntVector4Make(int32_t a, int32_t b, int32_t c, int32_t d) { return {a, b, c, d}; }

// ---------------------------------------------------------------------------------------------
// Sums, differences, scaling and combinations. A single addition or product of two floats
// rounds the same whether evaluated in float or in the wide type, so those use float directly.
// ---------------------------------------------------------------------------------------------
TAffineVector AffineVectorAdd(const TAffineVector& a, const TAffineVector& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
TAffineVector AffineVectorAdd(const TAffineVector& a, const TVector4f& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
TAffineVector AffineVectorAdd(const TVector4f& a, const TVector4f& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
// W is summed too: adding two points gives W = 2, whereas a point plus a direction stays a point.
TVector4f VectorSum4(const TVector4f& a, const TVector4f& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
}
TAffineVector AffineVectorAddScalar(const TAffineVector& a, float f) {
  return {a.X + f, a.Y + f, a.Z + f};
}
TAffineVector& AddAffineVector(TAffineVector& v, const TAffineVector& b) {
  v = AffineVectorAdd(v, b);
  return v;
}
TAffineVector& AccumulateAffineVector(TAffineVector& v, const TAffineVector& b) {
  v = AffineVectorAdd(v, b);
  return v;
}
void AddToVector4(TVector4f& v, const TVector4f& b) { v = VectorSum4(v, b); }
void AddScalarToAffineVector(TAffineVector& v, float f) { v = AffineVectorAddScalar(v, f); }

void AffineVectorArrayAdd(const TAffineVector* source, const TAffineVector& delta, int32_t n,
                          TAffineVector* target) {
  // delta may refer to an element of target. Without this copy, writing that element would change
  // the offset used for the rest of the array.
  const TAffineVector d = delta;
  for (int32_t i = 0; i < n; ++i) target[i] = AffineVectorAdd(source[i], d);
}

TAffineVector AffineVectorSubtract(const TAffineVector& a, const TAffineVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
TAffineVector VectorSubtract3(const TAffineVector& a, const TAffineVector& b) {
  return AffineVectorSubtract(a, b);
}
// The difference of two points is a direction, hence W = 0. VectorSubtractAffineW keeps the W of a
// instead, so a point moved by an offset remains a point.
TVector4f VectorSubtractAffine(const TAffineVector& a, const TAffineVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, 0};
}
TVector4f VectorSubtractAffineW(const TVector4f& a, const TAffineVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W};
}
// Subtracts W as well, so two points with W = 1 give the W = 0 of a direction.
TVector4f VectorDifference4(const TVector4f& a, const TVector4f& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W - b.W};
}
TVector4f PointSubtract(const TVector4f& a, const TVector4f& b) { return VectorDifference4(a, b); }
TAffineVector AffineVectorSubtractScalar(const TAffineVector& a, float f) {
  return {a.X - f, a.Y - f, a.Z - f};
}
void SubtractAffineVector(TAffineVector& v, const TAffineVector& b) {
  v = AffineVectorSubtract(v, b);
}
void SubtractVector4f(TVector4f& v, const TVector4f& b) { v = VectorDifference4(v, b); }

namespace {
// These helpers evaluate the whole expression in the wide type and round once at the end; float
// steps would round the product and the sum separately.
inline float Comb(float a, float b, float f) { return F(W(a) + W(b) * f); }
inline float Weighted(float a, float b, float f1, float f2) { return F(W(f1) * a + W(f2) * b); }
inline float LerpOne(float a, float b, float t) { return F(a + (W(b) - a) * t); }
}  // namespace

// The three new components are built before v is assigned, so f, although a reference, may refer
// to a component of v.
void CombineAffineVector(TAffineVector& v, const TAffineVector& b, const float& f) {
  v = {Comb(v.X, b.X, f), Comb(v.Y, b.Y, f), Comb(v.Z, b.Z, f)};
}
void CombineAffineVector(TAffineVector& v, const TVector4f& b, const float& f) {
  v = {Comb(v.X, b.X, f), Comb(v.Y, b.Y, f), Comb(v.Z, b.Z, f)};
}
// Writes X, Y and Z only; W keeps its value, so a point stays a point.
void CombineAffineVector(TVector4f& v, const TAffineVector& b, const float& f) {
  v.X = Comb(v.X, b.X, f);
  v.Y = Comb(v.Y, b.Y, f);
  v.Z = Comb(v.Z, b.Z, f);
}
TAffineVector AffineVectorCombine(const TAffineVector& a, const TAffineVector& b, float f) {
  return {Comb(a.X, b.X, f), Comb(a.Y, b.Y, f), Comb(a.Z, b.Z, f)};
}
TAffineVector AffineVectorWeightedSum(const TAffineVector& a, const TAffineVector& b, float f1,
                                      float f2) {
  return {Weighted(a.X, b.X, f1, f2), Weighted(a.Y, b.Y, f1, f2), Weighted(a.Z, b.Z, f1, f2)};
}
void CombineVector(TVector4f& v, const TVector4f& b, float f) { v = Vector4fCombine(v, b, f); }
TVector4f Vector4fCombine(const TVector4f& a, const TVector4f& b, float f) {
  return {Comb(a.X, b.X, f), Comb(a.Y, b.Y, f), Comb(a.Z, b.Z, f), Comb(a.W, b.W, f)};
}
TVector4f VectorWeightedSum(const TVector4f& a, const TVector4f& b, float f1, float f2) {
  return {Weighted(a.X, b.X, f1, f2), Weighted(a.Y, b.Y, f1, f2), Weighted(a.Z, b.Z, f1, f2),
          Weighted(a.W, b.W, f1, f2)};
}
// The sum is completed before it is assigned, so result may be the same object as a or b.
void VectorWeightedSum(const TVector4f& a, const TVector4f& b, float f1, float f2,
                       TVector4f& result) {
  result = VectorWeightedSum(a, b, f1, f2);
}

// Adds f times b turned by m. Vectors are rows here: the components of b weight rows 0 to 2 of the
// matrix. Row 3, the translation, is left out, which suits directions such as normals.
void CombineAffineVectorRotated(TAffineVector& v, const TAffineVector& b, const TMatrix4f& m,
                                float f) {
  for (int j = 0; j < 3; ++j)
    v[j] = F(v[j] + W(f) * (W(b.X) * m[0][j] + W(b.Y) * m[1][j] + W(b.Z) * m[2][j]));
}

// As above but with row 3 added, so b is treated as a point and f scales the translation too. With
// no rotation, a translation of (10, 0, 0), f = 0.5 and b = (1, 2, 3), a zero v becomes (5.5, 1,
// 1.5).
void CombineAffineVectorTransformed(TAffineVector& v, const TAffineVector& b, const TMatrix4f& m,
                                    float f) {
  for (int j = 0; j < 3; ++j)
    v[j] = F(v[j] +
             W(f) * (W(b.X) * m[0][j] + W(b.Y) * m[1][j] + W(b.Z) * m[2][j] + m[3][j]));
}

TAffineVector AffineVectorNegate(const TAffineVector& a) { return {-a.X, -a.Y, -a.Z}; }
TVector4f VectorNegated4(const TVector4f& a) { return {-a.X, -a.Y, -a.Z, -a.W}; }
void NegateAffineVector(TAffineVector& v) { v = AffineVectorNegate(v); }
void NegateVector4(TVector4f& v) { v = VectorNegated4(v); }
void ScaleAffineVector(TAffineVector& v, float f) { v = AffineVectorScale(v, f); }
void ScaleVector4(TVector4f& v, float f) { v = VectorScale(v, f); }
void ScaleAffineVectorBy(TAffineVector& v, const TAffineVector& b) {
  v = AffineVectorModulate(v, b);
}
void ScaleVectorBy(TVector4f& v, const TVector4f& b) { v = VectorModulate(v, b); }
TAffineVector AffineVectorScale(const TAffineVector& a, float f) {
  return {a.X * f, a.Y * f, a.Z * f};
}
void AffineVectorScale(const TAffineVector& a, float f, TAffineVector& result) {
  result = AffineVectorScale(a, f);
}
// W is scaled along with the rest, so a point with W = 1 ends up with W = f.
TVector4f VectorScale(const TVector4f& a, float f) { return {a.X * f, a.Y * f, a.Z * f, a.W * f}; }
TVector4f PointScale(const TVector4f& a, float f) { return VectorScale(a, f); }
TAffineVector AffineVectorModulate(const TAffineVector& a, const TAffineVector& b) {
  return {a.X * b.X, a.Y * b.Y, a.Z * b.Z};
}
TVector4f VectorModulate(const TVector4f& a, const TVector4f& b) {
  return {a.X * b.X, a.Y * b.Y, a.Z * b.Z, a.W * b.W};
}
TVector4f VectorAbs(const TVector4f& a) {
  return {std::fabs(a.X), std::fabs(a.Y), std::fabs(a.Z), std::fabs(a.W)};
}
TAffineVector AffineVectorLerp(const TAffineVector& a, const TAffineVector& b, float t) {
  return {LerpOne(a.X, b.X, t), LerpOne(a.Y, b.Y, t), LerpOne(a.Z, b.Z, t)};
}
void AffineVectorLerp(const TAffineVector& a, const TAffineVector& b, float t,
                      TAffineVector& result) {
  result = AffineVectorLerp(a, b, t);
}
TVector4f VectorLerp(const TVector4f& a, const TVector4f& b, float t) {
  return {LerpOne(a.X, b.X, t), LerpOne(a.Y, b.Y, t), LerpOne(a.Z, b.Z, t), LerpOne(a.W, b.W, t)};
}
TVector4f PointLerp(const TVector4f& a, const TVector4f& b, float t) { return VectorLerp(a, b, t); }

// Element i is computed from element i alone, so target may be the same array as a or b. A zero or
// negative n does nothing.
void LerpVectorArray(const TVector4f* a, const TVector4f* b, float t, int32_t n,
                     TVector4f* target) {
  for (int32_t i = 0; i < n; ++i) target[i] = VectorLerp(a[i], b[i], t);
}

void LerpAffineVectorArray(const TAffineVector* a, const TAffineVector* b, float t, int32_t n,
                           TAffineVector* target) {
  for (int32_t i = 0; i < n; ++i) target[i] = AffineVectorLerp(a[i], b[i], t);
}

// ---------------------------------------------------------------------------------------------
// Products, lengths, normalisation, distances and comparisons
// ---------------------------------------------------------------------------------------------
namespace {
// The sum is returned unrounded in the wide type, so the roots and quotients built on it do not
// start from a value already cut to float.
inline TWideFloat Dot3(float ax, float ay, float az, float bx, float by, float bz) {
  return W(ax) * bx + W(ay) * by + W(az) * bz;
}
inline TWideFloat Sq(TWideFloat x) { return x * x; }
}  // namespace

TWideFloat AffineVectorDotProduct(const TAffineVector& a, const TAffineVector& b) {
  return Dot3(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
// Ignores W, unlike Vector4fDotProduct; mixing them up changes the result whenever both W values
// are nonzero.
TWideFloat VectorDotProduct3(const TVector4f& a, const TVector4f& b) {
  return Dot3(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
TWideFloat Vector4fDotProduct(const TVector4f& a, const TVector4f& b) {
  return W(a.X) * b.X + W(a.Y) * b.Y + W(a.Z) * b.Z + W(a.W) * b.W;
}
TWideFloat VectorAffineDotProduct(const TVector4f& a, const TAffineVector& b) {
  return Dot3(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
namespace {
// Gives the signed position of p along the direction, measured from origin. It is a distance only
// for a unit direction: for an offset of 3 along X, direction (1, 0, 0) gives 3 and (2, 0, 0)
// gives 6.
template <class V>
inline TWideFloat Project(const V& p, const V& origin, const V& direction) {
  return (W(p.X) - origin.X) * direction.X + (W(p.Y) - origin.Y) * direction.Y +
         (W(p.Z) - origin.Z) * direction.Z;
}
}  // namespace
TWideFloat PointProject(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& direction) {
  return Project(p, origin, direction);
}
TWideFloat PointProject(const TVector4f& p, const TVector4f& origin, const TVector4f& direction) {
  return Project(p, origin, direction);
}

namespace {
// The order of operands sets the sign: X cross Y gives +Z, Y cross X gives -Z. Parallel inputs
// give a zero vector, which must not be normalised.
inline TAffineVector Cross(float ax, float ay, float az, float bx, float by, float bz) {
  return {F(W(ay) * bz - W(az) * by), F(W(az) * bx - W(ax) * bz), F(W(ax) * by - W(ay) * bx)};
}
}  // namespace

TAffineVector AffineVectorCrossProduct(const TAffineVector& a, const TAffineVector& b) {
  return Cross(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
TAffineVector AffineVectorCrossProduct(const TAffineVector& a, const TVector4f& b) {
  return Cross(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
TAffineVector AffineVectorCrossProduct(const TVector4f& a, const TVector4f& b) {
  return Cross(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
}
TVector4f VectorCrossProduct(const TVector4f& a, const TVector4f& b) {
  const TAffineVector c = Cross(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
  return {c.X, c.Y, c.Z, 0};
}
TVector4f VectorCrossProduct(const TAffineVector& a, const TAffineVector& b) {
  const TAffineVector c = Cross(a.X, a.Y, a.Z, b.X, b.Y, b.Z);
  return {c.X, c.Y, c.Z, 0};
}

TWideFloat Vector2Length(float x, float y) { return std::sqrt(W(x) * x + W(y) * y); }
TWideFloat Vector3Length(float x, float y, float z) { return std::sqrt(Dot3(x, y, z, x, y, z)); }
TWideFloat AffineVectorLength(const TAffineVector& a) { return std::sqrt(AffineVectorNorm(a)); }
TWideFloat VectorLength4(const TVector4f& a) { return std::sqrt(VectorNorm4(a)); }
// Leaves out Y, the height, so this is the length on the ground plane.
TWideFloat AffineVectorLengthXZ(const TAffineVector& a) {
  return std::sqrt(W(a.X) * a.X + W(a.Z) * a.Z);
}
// Norm means the squared length in these functions: (3, 4) gives 25, not 5.
float Vector2Norm(float x, float y) { return F(W(x) * x + W(y) * y); }
TWideFloat AffineVectorNorm(const TAffineVector& a) { return Dot3(a.X, a.Y, a.Z, a.X, a.Y, a.Z); }
// W takes no part despite the 4 in the name, and so VectorLength4 ignores it as well.
TWideFloat VectorNorm4(const TVector4f& a) { return Dot3(a.X, a.Y, a.Z, a.X, a.Y, a.Z); }

void NormalizeAffineVector(TAffineVector& v) { v = AffineVectorNormalize(v); }

// The vector must not be zero: the inverse length would be infinite, and zero times infinity makes
// every component NaN. AffineVectorIsNull can test for this beforehand.
TAffineVector AffineVectorNormalize(const TAffineVector& a) {
  const TWideFloat inv = 1.0 / std::sqrt(AffineVectorNorm(a));
  return {F(a.X * inv), F(a.Y * inv), F(a.Z * inv)};
}

void NormalizeAffineVectorArray(TAffineVector* list, int32_t n) {
  for (int32_t i = 0; i < n; ++i) list[i] = AffineVectorNormalize(list[i]);
}

void NormalizeVector(TVector4f& v) { v = VectorNormalize(v); }

// W is set to 0 whatever it was, so the result is a direction even when a point is passed in.
TVector4f VectorNormalize(const TVector4f& a) {
  const TWideFloat inv = 1.0 / std::sqrt(VectorNorm4(a));
  return {F(a.X * inv), F(a.Y * inv), F(a.Z * inv), 0};
}

// Multiplying the squared lengths first needs one root instead of two. The inputs need not be unit
// vectors, but neither may be zero. Rounding can push the result slightly past 1, so limit it
// before taking an arc cosine.
TWideFloat VectorAngleCosine(const TAffineVector& a, const TAffineVector& b) {
  return AffineVectorDotProduct(a, b) / std::sqrt(AffineVectorNorm(a) * AffineVectorNorm(b));
}

TWideFloat AffineVectorDistance(const TAffineVector& a, const TAffineVector& b) {
  return std::sqrt(AffineVectorDistance2(a, b));
}
TWideFloat VectorDistance(const TVector4f& a, const TVector4f& b) {
  return std::sqrt(VectorDistance2(a, b));
}
// The squared distance saves a root when only comparing; compare it with the squared radius, for
// example 25 for a reach of 5.
TWideFloat AffineVectorDistance2(const TAffineVector& a, const TAffineVector& b) {
  return Sq(W(a.X) - b.X) + Sq(W(a.Y) - b.Y) + Sq(W(a.Z) - b.Z);
}
TWideFloat VectorDistance2(const TVector4f& a, const TVector4f& b) {
  return Sq(W(a.X) - b.X) + Sq(W(a.Y) - b.Y) + Sq(W(a.Z) - b.Z);
}
// Height is ignored, so two points one above the other are at distance 0.
TWideFloat PlanarDistance2(const TAffineVector& a, const TAffineVector& b) {
  return Sq(W(a.X) - b.X) + Sq(W(a.Z) - b.Z);
}
TWideFloat VectorPlanarDistance2(const TVector4f& a, const TVector4f& b) {
  return Sq(W(a.X) - b.X) + Sq(W(a.Z) - b.Z);
}
float VectorPlanarDistance(const TVector4f& a, const TVector4f& b) {
  return F(std::sqrt(VectorPlanarDistance2(a, b)));
}
TWideFloat AffineVectorManhattanDistance(const TAffineVector& a, const TAffineVector& b) {
  return std::fabs(W(a.X) - b.X) + std::fabs(W(a.Y) - b.Y) + std::fabs(W(a.Z) - b.Z);
}

// Removes the part of a that runs along n, which must have unit length. For a = (3, 4, 0) and n =
// (0, 1, 0), d is 4 and (3, 0, 0) remains.
TAffineVector AffineVectorPerpendicular(const TAffineVector& a, const TAffineVector& n) {
  const float d = F(AffineVectorDotProduct(a, n));
  return {F(a.X - W(d) * n.X), F(a.Y - W(d) * n.Y), F(a.Z - W(d) * n.Z)};
}

// Mirrors a at the plane with unit normal n by adding -2 times their dot product along n. (1, -1,
// 0) against (0, 1, 0) has dot product -1, so the factor is 2 and the result (1, 1, 0).
TAffineVector AffineVectorReflect(const TAffineVector& a, const TAffineVector& n) {
  return AffineVectorWeightedSum(a, n, 1, F(-2 * AffineVectorDotProduct(a, n)));
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, while two NaNs with the same bits
// count as equal. There is no tolerance for rounding.
bool VectorEquals(const TVector4f& a, const TVector4f& b) {
  return std::memcmp(&a, &b, sizeof(TVector4f)) == 0;
}
bool AffineVectorEquals(const TAffineVector& a, const TAffineVector& b) {
  return std::memcmp(&a, &b, sizeof(TAffineVector)) == 0;
}
// Compares only the size of an affine vector, so it relies on TVector4f beginning with X, Y and Z
// in the same layout. W is not looked at.
bool VectorAffineEquals(const TAffineVector& a, const TVector4f& b) {
  return std::memcmp(&a, &b, sizeof(TAffineVector)) == 0;
}
bool IntVector4Equals(const TVector4i& a, const TVector4i& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}
// A numeric comparison, so unlike the bitwise tests above it accepts -0.0 as zero.
bool AffineVectorIsNull(const TAffineVector& a) { return a.X == 0 && a.Y == 0 && a.Z == 0; }

// ---------------------------------------------------------------------------------------------
// Rotations about the principal axes
// ---------------------------------------------------------------------------------------------
namespace {
// Sine and cosine are rounded to float before being widened again, so the rotations use the same
// values that SineCosine returns.
inline void SinCosRounded(float angle, TWideFloat& s, TWideFloat& c) {
  s = W(F(std::sin(W(angle))));
  c = W(F(std::cos(W(angle))));
}
}  // namespace

void RotateVectorAroundY(TAffineVector& v, float angle) { v = VectorRotateAroundY(v, angle); }

// The angle is in radians. A quarter turn takes +Z to +X, the same sense in which headings grow. Y
// is copied unchanged.
TAffineVector VectorRotateAroundY(const TAffineVector& a, float angle) {
  TWideFloat s, c;
  SinCosRounded(angle, s, c);
  return {F(c * a.X + s * a.Z), a.Y, F(c * a.Z - s * a.X)};
}

// The rotated vector is complete before it is stored, so result may be a itself.
void VectorRotateAroundY(const TAffineVector& a, float angle, TAffineVector& result) {
  result = VectorRotateAroundY(a, angle);
}

// A quarter turn takes +Z to +Y and +Y to -Z.
TAffineVector VectorRotateAroundX(const TAffineVector& a, float angle) {
  TWideFloat s, c;
  SinCosRounded(angle, s, c);
  return {a.X, F(c * a.Y + s * a.Z), F(c * a.Z - s * a.Y)};
}

// A quarter turn takes +Y to +X and +X to -Y; negate the angle to turn the other way.
TAffineVector VectorRotateAroundZ(const TAffineVector& a, float angle) {
  TWideFloat s, c;
  SinCosRounded(angle, s, c);
  return {F(c * a.X + s * a.Y), F(c * a.Y - s * a.X), a.Z};
}

}  // namespace kvr
