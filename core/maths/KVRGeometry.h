// Free maths routines on the value records of KVRVectorTypes.h: scalars and angles, vectors,
// matrices and quaternions, planes, rays and frustum tests.
//
// Precision: sums, differences and products are evaluated in TWideFloat and each stored float
// component is rounded once. Routines returning a scalar measure (dot product, length, norm,
// distance) return it as TWideFloat unless noted. Angles are radians except where a routine
// says degrees. Nothing here allocates or reports errors; normalising a zero vector is a
// caller error.
#pragma once

#include <cstdint>
#include <span>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlMath.h"  // Floor and Ceil (float to 32-bit integer) come from here

namespace kvr {

// ---------------------------------------------------------------------------------------------
// Scalar constants
// ---------------------------------------------------------------------------------------------
inline constexpr float ConstPi = 3.1415927f;
// Multiplying degrees by this gives radians: 90 * 0.017453292 is about 1.5708, the value of
// ConstPiDiv2. Const180DivPi undoes it, up to float rounding.
inline constexpr float ConstPiDiv180 = 0.017453292f;
inline constexpr float Const180DivPi = 57.29578f;
// One full turn in radians. Like ConstPi it is pi rounded to float, slightly above the true
// multiple, so the sine of ConstPi is about -8.7e-8 and not 0. Compare results at such angles with
// a tolerance.
inline constexpr float Const2Pi = 6.2831855f;
inline constexpr float ConstPiDiv2 = 1.5707964f;
inline constexpr float ConstPiDiv4 = 0.7853982f;
inline constexpr float Const3PiDiv4 = 2.3561945f;
// Turns radians into a count of full turns by multiplication instead of division: 7.853982 *
// 0.15915494 is about 1.25, one turn and a quarter.
inline constexpr float ConstInv2Pi = 0.15915494f;
// The same conversion for degrees: 270 * 0.0027777778 is about 0.75 of a turn.
inline constexpr float ConstInv360 = 0.0027777778f;
inline constexpr float Const180 = 180.0f;
inline constexpr float Const360 = 360.0f;

// ---------------------------------------------------------------------------------------------
// Angles and trigonometry
// ---------------------------------------------------------------------------------------------
float DegreesToRadians(float x);
TExtended DegToRadExt(TExtended x);
float RadiansToDegrees(float x);
TExtended RadToDegExt(TExtended x);
// The result names the same direction, shifted by whole turns: 4.712389 (270 degrees) less
// 6.2831855 becomes about -1.5708. Passing degrees compiles too, but wraps by the wrong period.
float NormalizeAngle(float a);      // radians into -pi..pi
// Wraps by 360, so 270 becomes -90 and 190 becomes -170. Not interchangeable with NormalizeAngle,
// although both take and return a plain float.
float WrapAngleDegrees(float a);    // degrees into -180..180
// The sine is the first output and the cosine the second, the same order in which
// CreateRotationMatrixX, Y and Z take them. Both are floats, so the compiler does not notice a
// swap.
void SineCosine(float angle, float& s, float& c);
void SineCosineExt(TExtended angle, TExtended& s, TExtended& c);
void SineCosineRadius(float angle, float radius, float& s, float& c);
// Evenly spaced sines and cosines from start to stop degrees; both spans have the same length.
void PrepareSinCosCache(std::span<float> s, std::span<float> c, float startDeg, float stopDeg);
// An arc cosine exists only for arguments in -1..1. A cosine worked out from rounded lengths can
// end up just beyond 1, so bring it back with ClampValue(x, -1, 1) before the call.
float ArcCosFloat(float x);
TExtended ArcCosineExt(TExtended x);
float ArcSine(float x);
TExtended ArcSineExt(TExtended x);
// Takes y before x, as the standard atan2 does. The signs of both arguments select the quadrant: y
// = 1, x = 0 is pi / 2, and y = 1, x = -1 is 3 pi / 4, which the quotient y / x alone could not
// tell from -pi / 4.
float ArcTan2Float(float y, float x);
TExtended ArcTan2Ext(TExtended y, TExtended x);
// An error of 0.07 radians is about 4 degrees (0.07 * 57.29578). That suits coarse sorting or
// steering, but not values that are fed back into a rotation again and again.
float FastArcTan2(float y, float x);  // cheap approximation, error up to about 0.07
float TanFloat(float a);
TExtended TanExt(TExtended a);
// The reciprocal root needs x above zero: 4 gives 0.5, while 0 has no finite answer.
float ReciprocalSqrt(float x);
// Reciprocal of the length of (x, y): for (3, 4) it is 1 / 5 = 0.2. Multiplying both components by
// it gives a vector of length 1, so (0, 0) is not a usable input.
float InvVector2Length(float x, float y);

// ---------------------------------------------------------------------------------------------
// Powers and logarithms
// ---------------------------------------------------------------------------------------------
float LogBase2(float x);
// The exponent is signed, and a negative one means the reciprocal: 2 to the power -3 is 0.125. A
// whole exponent also keeps a negative base meaningful, as in (-2) cubed = -8.
float IntegerPower(float base, int32_t n);
TExtended IntPowerExt(TExtended base, int32_t n);
// With a fractional exponent a negative base has no real result, for example -8 to the power 0.5.
// Use IntegerPower when the exponent is a whole number.
float RaiseToPower(float base, float exponent);

// ---------------------------------------------------------------------------------------------
// Rounding. Truncation never changes the caller's floating-point rounding mode; NaN, infinities
// and values out of the 32-bit range give 0x80000000. Floor and Ceil of a float are the
// run-time layer's (core/rtl/RtlMath.h).
// ---------------------------------------------------------------------------------------------
int32_t RoundToInt(float x);        // nearest, ties to even
float RoundFloat(float x);          // nearest whole value, ties to even
// 2.7 gives 2 and -2.7 gives -2, where a floor would give -3. The out-of-range result 0x80000000
// reads as -2147483648 in an int32_t, which is also the correct answer for exactly that input, so
// the result alone cannot prove an error.
int32_t TruncFloat(float x);        // towards zero
// Returns the whole part in floating point, so the result type does not impose the 32-bit limit
// that TruncFloat has.
TExtended IntPartExt(TExtended x);  // whole part towards zero
TExtended FracExtended(TExtended x);
float FracSingle(float x);
TAffineVector VectorFrac(const TAffineVector& v);
int32_t FloorByRound(float x);

// ---------------------------------------------------------------------------------------------
// Comparison, clamping and interpolation
// ---------------------------------------------------------------------------------------------
int32_t SignOf(float x);
// Because the bounds may come in either order, IsInRange(5, 10, 0) is true. The clamp routines
// make no such promise and name their bounds minValue and maxValue.
bool IsInRange(float x, float bound1, float bound2);  // inclusive, bounds in either order
// The tie rule shows with signed zeros, which compare equal: MinFloat(-0.0f, 0.0f) returns 0.0f,
// and with the arguments exchanged it returns -0.0f.
float MinFloat(float a, float b);                     // on a tie the second
TExtended MinFloatExt(TExtended a, TExtended b);
float MaxFloat(float a, float b);
// This overload makes mixed calls ambiguous: neither MaxFloat(float, double) nor a call with two
// ints has a best match, so neither compiles. Cast the arguments to one type, or call MaxDouble.
double MaxFloat(double a, double b);
double MaxDouble(double a, double b);
TExtended MaxFloatExt(TExtended a, TExtended b);
float MaxFloat3(float a, float b, float c);
TExtended MaxFloat3Ext(TExtended a, TExtended b, TExtended c);
int32_t MinInteger(int32_t a, int32_t b);
int32_t MaxInteger(int32_t a, int32_t b);
float MaxXYZComponent(const TVector4f& v);
float MaxAffineComponent(const TAffineVector& v);
// Overwrites v, unlike the scalar maxima above, which return their result. Keep a copy if the old
// value is still needed.
void MaxVector(TVector4f& v, const TVector4f& b);
// Expects minValue <= maxValue: 12 clamped to 0..10 gives 10. With reversed bounds no result can
// satisfy both limits.
float ClampValue(float value, float minValue, float maxValue);
int32_t ClampInteger(int32_t value, int32_t minValue, int32_t maxValue);
void ClampVector(TVector4f& v, const TVector4f& minValue, const TVector4f& maxValue);
float Lerp(float start, float stop, float t);
// Takes the difference modulo a full turn. From 3.0 to -3.0 the plain difference is -6.0, but the
// shorter way is about +0.283 across pi, so t = 0.5 gives a direction near pi, where Lerp would
// give 0.
float AngleLerp(float start, float stop, float t);  // the shorter way round, radians
// The quotient has only 16 bits, so it fits only while dividend / divisor stays at or below 65535.
// 200000 by 7 gives 28571 remainder 3, but 200000 by 3 would need 66666. The divisor must not be
// zero.
void DivMod16(uint32_t dividend, uint16_t divisor, uint16_t& quotient, uint16_t& remainder);
// Copies source[0..n] to target and stores value at target[n + 1].
void CopyFloatsAndAppend(const float* source, int32_t n, float* target, float value);

// ---------------------------------------------------------------------------------------------
// Vector construction and assignment
// ---------------------------------------------------------------------------------------------
TTexPoint TexPointMake(float s, float t);
TVector2f Vector2fMake(float x, float y);
TAffineVector AffineVectorMake(float x, float y, float z);
void SetAffineVector(TAffineVector& v, float x, float y, float z);
void SetVector3f(TAffineVector& v, float x, float y, float z);
void SetAffineVectorXYZ(TAffineVector& v, float x, float y, float z);
// The source comes first here, while AffineVectorAssign, Vector3fAssign and VectorCopy take the
// target first. Both parameters have the same record type, so with two non-const variables a
// swapped call compiles and overwrites the wrong one.
void AffineVectorCopy(const TAffineVector& source, TAffineVector& target);
TAffineVector& AffineVectorAssign(TAffineVector& target, const TAffineVector& source);
TAffineVector& Vector3fAssign(TAffineVector& target, const TAffineVector& source);
TVector4f VectorMake(float x, float y, float z, float w);
TVector4f& SetVector4f(TVector4f& v, float x, float y, float z, float w);
TVector4f AffineToVectorW(const TAffineVector& a, float w);
void VectorMakeW(TVector4f& v, const TAffineVector& a, float w);
// Takes no w, unlike VectorMake. W matters later: the ray routines expect 1 for points and 0 for
// directions, and in a 4 x 4 transform it decides whether the translation takes effect.
TVector4f PointMake(float x, float y, float z);
void SetPoint(TVector4f& v, float x, float y, float z);
TVector4f PointMakeFromAffine(const TAffineVector& a);
// Exists in both argument orders. The record types differ, so the compiler picks the right
// overload, and the non-const parameter is the one written.
void SetPointFromAffine(const TAffineVector& a, TVector4f& v);
void SetPointFromAffine(TVector4f& v, const TAffineVector& a);
TVector4f VectorMakeFromAffine(const TAffineVector& a);
void SetVectorFromAffine(TVector4f& v, const TAffineVector& a);
TVector4f& VectorCopy(TVector4f& target, const TVector4f& source);
void ClearVector(TVector4f& v);
TVector4i IntVector4Make(int32_t a, int32_t b, int32_t c, int32_t d);

// ---------------------------------------------------------------------------------------------
// Sums, differences, scaling and combinations
// ---------------------------------------------------------------------------------------------
TAffineVector AffineVectorAdd(const TAffineVector& a, const TAffineVector& b);
TAffineVector AffineVectorAdd(const TAffineVector& a, const TVector4f& b);
TAffineVector AffineVectorAdd(const TVector4f& a, const TVector4f& b);
// Mind W when adding 4-component records: two points with W = 1 add up to W = 2 if all four
// components are summed, which is neither a point nor a direction in the sense of the ray
// routines.
TVector4f VectorSum4(const TVector4f& a, const TVector4f& b);
TAffineVector AffineVectorAddScalar(const TAffineVector& a, float f);
TAffineVector& AddAffineVector(TAffineVector& v, const TAffineVector& b);
TAffineVector& AccumulateAffineVector(TAffineVector& v, const TAffineVector& b);
void AddToVector4(TVector4f& v, const TVector4f& b);
void AddScalarToAffineVector(TAffineVector& v, float f);
// Raw pointers carry no length, so source and target must each have room for n vectors. The one
// delta is shared by the whole array.
void AffineVectorArrayAdd(const TAffineVector* source, const TAffineVector& delta, int32_t n,
                          TAffineVector* target);
TAffineVector AffineVectorSubtract(const TAffineVector& a, const TAffineVector& b);
TAffineVector VectorSubtract3(const TAffineVector& a, const TAffineVector& b);
TVector4f VectorSubtractAffine(const TAffineVector& a, const TAffineVector& b);
TVector4f VectorSubtractAffineW(const TVector4f& a, const TAffineVector& b);
// Subtracting all four components of two points with W = 1 leaves W = 0, which marks the
// difference as a direction. PointSubtract has the same signature, so the compiler cannot tell a
// mix-up.
TVector4f VectorDifference4(const TVector4f& a, const TVector4f& b);
TVector4f PointSubtract(const TVector4f& a, const TVector4f& b);
TAffineVector AffineVectorSubtractScalar(const TAffineVector& a, float f);
void SubtractAffineVector(TAffineVector& v, const TAffineVector& b);
void SubtractVector4f(TVector4f& v, const TVector4f& b);
// The factor f is passed by reference. If it refers to a component of v, writing v also changes
// the factor, so pass a copy in that case. CombineVector takes its factor by value and does not
// have this coupling.
void CombineAffineVector(TAffineVector& v, const TAffineVector& b, const float& f);
void CombineAffineVector(TAffineVector& v, const TVector4f& b, const float& f);
void CombineAffineVector(TVector4f& v, const TAffineVector& b, const float& f);
TAffineVector AffineVectorCombine(const TAffineVector& a, const TAffineVector& b, float f);
TAffineVector AffineVectorWeightedSum(const TAffineVector& a, const TAffineVector& b, float f1,
                                      float f2);
void CombineVector(TVector4f& v, const TVector4f& b, float f);
TVector4f Vector4fCombine(const TVector4f& a, const TVector4f& b, float f);
TVector4f VectorWeightedSum(const TVector4f& a, const TVector4f& b, float f1, float f2);
void VectorWeightedSum(const TVector4f& a, const TVector4f& b, float f1, float f2,
                       TVector4f& result);
void CombineAffineVectorRotated(TAffineVector& v, const TAffineVector& b, const TMatrix4f& m,
                                float f);
void CombineAffineVectorTransformed(TAffineVector& v, const TAffineVector& b, const TMatrix4f& m,
                                    float f);
TAffineVector AffineVectorNegate(const TAffineVector& a);
TVector4f VectorNegated4(const TVector4f& a);
void NegateAffineVector(TAffineVector& v);
void NegateVector4(TVector4f& v);
// Works in place, while AffineVectorScale returns a new vector or fills a separate result. The
// same split separates NegateAffineVector from AffineVectorNegate and NormalizeAffineVector from
// AffineVectorNormalize.
void ScaleAffineVector(TAffineVector& v, float f);
void ScaleVector4(TVector4f& v, float f);
void ScaleAffineVectorBy(TAffineVector& v, const TAffineVector& b);
void ScaleVectorBy(TVector4f& v, const TVector4f& b);
TAffineVector AffineVectorScale(const TAffineVector& a, float f);
void AffineVectorScale(const TAffineVector& a, float f, TAffineVector& result);
TVector4f VectorScale(const TVector4f& a, float f);
// Scaling a point needs care with W: (1, 2, 3, 1) with all four components doubled is (2, 4, 6,
// 2), which after division by W is still the position (1, 2, 3). Choose deliberately between this
// and VectorScale, as the signatures are identical.
TVector4f PointScale(const TVector4f& a, float f);
TAffineVector AffineVectorModulate(const TAffineVector& a, const TAffineVector& b);
TVector4f VectorModulate(const TVector4f& a, const TVector4f& b);
TVector4f VectorAbs(const TVector4f& a);
TAffineVector AffineVectorLerp(const TAffineVector& a, const TAffineVector& b, float t);
void AffineVectorLerp(const TAffineVector& a, const TAffineVector& b, float t,
                      TAffineVector& result);
TVector4f VectorLerp(const TVector4f& a, const TVector4f& b, float t);
TVector4f PointLerp(const TVector4f& a, const TVector4f& b, float t);
// Both inputs and the target must hold n vectors, and the single t applies to the whole array.
void LerpVectorArray(const TVector4f* a, const TVector4f* b, float t, int32_t n,
                     TVector4f* target);
void LerpAffineVectorArray(const TAffineVector* a, const TAffineVector* b, float t, int32_t n,
                           TAffineVector* target);

// ---------------------------------------------------------------------------------------------
// Products, lengths, normalisation, distances and comparisons
// ---------------------------------------------------------------------------------------------
TWideFloat AffineVectorDotProduct(const TAffineVector& a, const TAffineVector& b);
TWideFloat VectorDotProduct3(const TVector4f& a, const TVector4f& b);
TWideFloat Vector4fDotProduct(const TVector4f& a, const TVector4f& b);
TWideFloat VectorAffineDotProduct(const TVector4f& a, const TAffineVector& b);
// Returns a scalar position measured along the direction, not a point. PointProjectOnLine is the
// routine that returns the projected point.
TWideFloat PointProject(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& direction);
TWideFloat PointProject(const TVector4f& p, const TVector4f& origin, const TVector4f& direction);
// The order of the factors sets the sign: (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and exchanging them
// gives (0, 0, -1). Parallel inputs give the zero vector, which must not be normalised afterwards.
TAffineVector AffineVectorCrossProduct(const TAffineVector& a, const TAffineVector& b);
TAffineVector AffineVectorCrossProduct(const TAffineVector& a, const TVector4f& b);
TAffineVector AffineVectorCrossProduct(const TVector4f& a, const TVector4f& b);
TVector4f VectorCrossProduct(const TVector4f& a, const TVector4f& b);
TVector4f VectorCrossProduct(const TAffineVector& a, const TAffineVector& b);
TWideFloat Vector2Length(float x, float y);
TWideFloat Vector3Length(float x, float y, float z);
TWideFloat AffineVectorLength(const TAffineVector& a);
TWideFloat VectorLength4(const TVector4f& a);
TWideFloat AffineVectorLengthXZ(const TAffineVector& a);
// Returns float while the neighbouring measures return TWideFloat, so the value has already been
// rounded when the caller gets it. VectorPlanarDistance does the same.
float Vector2Norm(float x, float y);
TWideFloat AffineVectorNorm(const TAffineVector& a);
TWideFloat VectorNorm4(const TVector4f& a);
// If the input can be zero, test it with AffineVectorIsNull first, since a zero vector has no
// direction to keep.
void NormalizeAffineVector(TAffineVector& v);
TAffineVector AffineVectorNormalize(const TAffineVector& a);
// Changes n vectors in place. The ban on zero vectors holds for each element, so one degenerate
// entry is enough to break the precondition.
void NormalizeAffineVectorArray(TAffineVector* list, int32_t n);
void NormalizeVector(TVector4f& v);
TVector4f VectorNormalize(const TVector4f& a);
// The cosine is the dot product divided by both lengths: (1, 0, 0) and (1, 1, 0) give 1 / 1.41421,
// about 0.7071. It is undefined when either vector is zero.
TWideFloat VectorAngleCosine(const TAffineVector& a, const TAffineVector& b);
TWideFloat AffineVectorDistance(const TAffineVector& a, const TAffineVector& b);
TWideFloat VectorDistance(const TVector4f& a, const TVector4f& b);
TWideFloat AffineVectorDistance2(const TAffineVector& a, const TAffineVector& b);
TWideFloat VectorDistance2(const TVector4f& a, const TVector4f& b);
TWideFloat PlanarDistance2(const TAffineVector& a, const TAffineVector& b);
TWideFloat VectorPlanarDistance2(const TVector4f& a, const TVector4f& b);
float VectorPlanarDistance(const TVector4f& a, const TVector4f& b);
// Sums the absolute differences of the components: from (0, 0, 0) to (1, -2, 3) it is 1 + 2 + 3 =
// 6, against a straight-line distance of about 3.74.
TWideFloat AffineVectorManhattanDistance(const TAffineVector& a, const TAffineVector& b);
TAffineVector AffineVectorPerpendicular(const TAffineVector& a, const TAffineVector& n);
// The mirror formula a - 2 (a . n) n holds only for n of length 1: (1, -1, 0) against (0, 1, 0)
// has the dot product -1 and becomes (1, 1, 0).
TAffineVector AffineVectorReflect(const TAffineVector& a, const TAffineVector& n);
// Comparing bits differs from comparing floats: 0.0 and -0.0 count as different, and two NaNs with
// the same bits count as equal. Values computed along different routes rarely match, so compare a
// distance with a tolerance there.
bool VectorEquals(const TVector4f& a, const TVector4f& b);             // bit for bit
bool AffineVectorEquals(const TAffineVector& a, const TAffineVector& b);  // bit for bit
bool VectorAffineEquals(const TAffineVector& a, const TVector4f& b);      // bit for bit
bool IntVector4Equals(const TVector4i& a, const TVector4i& b);
bool AffineVectorIsNull(const TAffineVector& a);  // -0.0 counts as zero

// ---------------------------------------------------------------------------------------------
// Rotations about the principal axes (radians)
// ---------------------------------------------------------------------------------------------
void RotateVectorAroundY(TAffineVector& v, float angle);
TAffineVector VectorRotateAroundY(const TAffineVector& a, float angle);
void VectorRotateAroundY(const TAffineVector& a, float angle, TAffineVector& result);
TAffineVector VectorRotateAroundX(const TAffineVector& a, float angle);
TAffineVector VectorRotateAroundZ(const TAffineVector& a, float angle);

// ---------------------------------------------------------------------------------------------
// Matrix construction
// ---------------------------------------------------------------------------------------------
TMatrix4f CreateScaleMatrix(const TAffineVector& s);
TMatrix4f CreateTranslationMatrix(const TAffineVector& t);
TMatrix4f CreateScaleAndTranslationMatrix(const TVector4f& s, const TVector4f& t);
// Takes a ready sine and cosine, not an angle, so one SineCosine call can serve several matrices.
// The pair should satisfy s * s + c * c = 1, otherwise the matrix also scales.
TMatrix4f CreateRotationMatrixX(float s, float c);
TMatrix4f CreateRotationMatrixY(float s, float c);
TMatrix4f CreateRotationMatrixZ(float s, float c);
// The angle is in radians, but QuaternionFromAngleAxis takes the same pair of arguments with
// degrees. A quarter turn is 1.5707964 here and 90 there.
TMatrix4f CreateRotationMatrix(const TAffineVector& axis, float angle);
TMatrix4f CreateRotationMatrix(const TVector4f& axis, float angle);
// Point first, then normal, both of the same type, so a swap compiles. With p = (0, 2, 0) and n =
// (0, 1, 0) the mirror is the plane y = 2, and (1, 5, 0) lands on (1, -1, 0). A reflection also
// reverses the winding of triangles.
TMatrix4f CreateReflectionMatrix(const TAffineVector& p, const TAffineVector& n);
// Each float has an exact double, so widening loses nothing, but it does not bring back precision
// already rounded away.
TMatrix4d MatrixToDoubleMatrix(const TMatrix4f& m);
TMatrix3x3f MatrixToMatrix3x3(const TMatrix4f& m);

// ---------------------------------------------------------------------------------------------
// Products and transforms
// ---------------------------------------------------------------------------------------------
TMatrix4f MatrixMultiply(const TMatrix4f& a, const TMatrix4f& b);   // applies a, then b
// The const on a and b does not protect them if out is the same object as one of them: that input
// is then overwritten.
void MatrixMultiplyOut(const TMatrix4f& a, const TMatrix4f& b, TMatrix4f& out);
TVector4f TransformVector4(const TVector4f& v, const TMatrix4f& m);
// PointTransform and AffineVectorRotate share this signature, so the compiler cannot catch a wrong
// choice. A position has to take the translation of the matrix, while a direction or normal must
// not.
TAffineVector AffineVectorTransform(const TAffineVector& v, const TMatrix4f& m);
TAffineVector PointTransform(const TAffineVector& v, const TMatrix4f& m);
TAffineVector AffineVectorRotate(const TAffineVector& v, const TMatrix4f& m);
TAffineVector AffineVectorRotate(const TVector4f& v, const TMatrix4f& m);
TAffineVector AffineVectorTransform3x3(const TAffineVector& v, const TMatrix3x3f& m);
void RotateVector(TVector4f& v, const TAffineVector& axis, float angle);
void RotateAffineVector(TAffineVector& v, const TAffineVector& axis, float angle);
void RotateVectorAxis4(TVector4f& v, const TVector4f& axis, float angle);
TVector4f VectorRotateAroundAxis(const TVector4f& v, const TAffineVector& axis, float angle);
TVector4f VectorRotateAroundAxis(const TVector4f& v, const TVector4f& axis, float angle);
TAffineVector AffineVectorRotateAroundAxis(const TAffineVector& v, const TAffineVector& axis,
                                           float angle);

// ---------------------------------------------------------------------------------------------
// Matrix operations
// ---------------------------------------------------------------------------------------------
bool MatrixEquals(const TMatrix4f& a, const TMatrix4f& b);
TMatrix4f MatrixLerp(const TMatrix4f& a, const TMatrix4f& b, float t);
// Determinant of the 3 x 3 matrix with the columns a, b, c.
float Determinant3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1,
                     float c2, float c3);
float Matrix3x3Determinant(const TMatrix3x3f& m);
float MatrixDeterminant(const TMatrix4f& m);
// Overwrites m. The adjoint divided by the determinant is the inverse, so a caller building an
// inverse this way must read MatrixDeterminant before this call.
void AdjointMatrix(TMatrix4f& m);
void ScaleMatrixElements(TMatrix4f& m, float f);
void TranslateMatrix(TMatrix4f& m, const TVector4f& v);
void TransposeMatrixInPlace(TMatrix4f& m);
// Returns no status, so a caller cannot tell the fallback from a true inverse that is the
// identity. Where it matters, look at MatrixDeterminant first: a scale of (2, 3, 4) has
// determinant 24, and a zero on one axis makes it 0.
void InvertMatrix(TMatrix4f& m);  // a singular matrix becomes IdentityMatrix
void TransposeScaleMatrix3x3(const TMatrix4f& m, TMatrix4f& out, float f);
TMatrix4f InvertUniformScaleMatrix(const TMatrix4f& m);
void NormalizeMatrix(TMatrix4f& m);
TMatrix4f UnscaleMatrix(const TMatrix4f& m, const TAffineVector& s);
bool DecomposeMatrix(const TMatrix4f& m, TTransformParts& parts);
// Rotations about different axes do not commute, so the three angles mean nothing without the
// order they were taken in. The order is a plain int32_t, and the compiler accepts any number.
void MatrixDecomposeAngles(const TMatrix4f& m, TAffineVector& angles, int32_t order);
TAffineVector AnglesLerp(const TAffineVector& a, const TAffineVector& b, float t);

// ---------------------------------------------------------------------------------------------
// Quaternions (Euler and axis angles in degrees)
// ---------------------------------------------------------------------------------------------
float QuaternionMagnitude(const TQuaternion& q);
void NormalizeQuaternion(TQuaternion& q);
TQuaternion QuaternionMultiply(const TQuaternion& a, const TQuaternion& b);
TMatrix4f QuaternionToMatrix(const TQuaternion& q);
// A rotation quaternion holds half the angle: 90 degrees about Z has the sine of 45 degrees, about
// 0.7071, in its Z part and the cosine, also about 0.7071, in its real part.
TQuaternion QuaternionFromAngleAxis(const TAffineVector& axis, float angleDeg);
TQuaternion QuaternionFromEulerDirect(float x, float y, float z, int32_t order);
TQuaternion QuaternionFromEuler(float x, float y, float z, int32_t order);
// A quaternion and its negation describe the same rotation, so two inputs can look far apart in
// their components and still be close as rotations. Spherical interpolation presumes inputs of
// length 1.
TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, float t);

// ---------------------------------------------------------------------------------------------
// Planes and distances. A plane is (A, B, C, D) with A x + B y + C z + D = 0.
// ---------------------------------------------------------------------------------------------
TAffineVector CalcPlaneNormal(const TAffineVector& p1, const TAffineVector& p2,
                              const TAffineVector& p3);
// Three points on one line span no plane and so have no normal. The order of the points matters as
// well: exchanging two of them reverses the winding and with it the side the normal points to.
TAffineVector CalcPlaneNormal2(const TAffineVector& p1, const TAffineVector& p2,
                               const TAffineVector& p3);
TAffineVector CalcPlaneNormal2(const TVector4f& p1, const TVector4f& p2, const TVector4f& p3);
// By the plane equation D is minus the dot product of normal and point: the normal (0, 1, 0)
// through (5, 2, 0) gives (0, 1, 0, -2). Point and normal have the same type, so watch their
// order.
TVector4f PlaneMake(const TAffineVector& point, const TAffineVector& normal);
TVector4f PlaneMake(const TVector4f& point, const TVector4f& normal);
TVector4f PlaneMake3Points(const TAffineVector& p1, const TAffineVector& p2,
                           const TAffineVector& p3);
void NormalizeVector4(TVector4f& v);
// The sign tells the side: for the plane (0, 1, 0, -2) the point (7, 5, 1) gives 5 - 2 = 3, on the
// side the normal points to. This equals the distance only for a unit normal: (0, 2, 0, -4) is the
// same plane but gives 6.
TWideFloat PlaneEvaluatePoint(const TVector4f& plane, const TAffineVector& p);
TWideFloat PlaneEvaluatePoint(const TVector4f& plane, const TVector4f& p);
float PointPlaneDistance(const TVector4f& plane, const TAffineVector& p);
float PointPlaneDistance(const TVector4f& plane, const TVector4f& p);
// Here the point comes first and the plane is given as point and normal, while PointPlaneDistance
// takes the four-component plane first.
float PointPlaneSignedDistance(const TAffineVector& p, const TAffineVector& planePoint,
                               const TAffineVector& planeNormal);
float PointPlaneSignedDistance(const TVector4f& p, const TVector4f& planePoint,
                               const TVector4f& planeNormal);
bool PointInFrontOfPlane(const TAffineVector& p, const TAffineVector& planePoint,
                         const TAffineVector& planeNormal);
bool PointInFrontOfPlane(const TVector4f& p, const TVector4f& planePoint,
                         const TVector4f& planeNormal);
// For (0, 0, 0), (4, 0, 0) and (0, 3, 0) the area is 4 * 3 / 2 = 6. Points on one line give 0.
float TriangleArea(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3);
// Vertex i is (xs[i], ys[i]), so both spans need the same length. Each span carries its own size,
// and the signature does not tie the two together.
bool PointInPolygon(std::span<const float> xs, std::span<const float> ys, float x, float y);

// ---------------------------------------------------------------------------------------------
// Lines and segments
// ---------------------------------------------------------------------------------------------
TAffineVector PointProjectOnLine(const TAffineVector& p, const TAffineVector& origin,
                                 const TAffineVector& direction);
float PointLineDistance(const TAffineVector& p, const TAffineVector& origin,
                        const TAffineVector& direction);
// Takes two end points where PointProjectOnLine takes an origin and a direction, all of the same
// type. For a = (0, 0, 0), b = (10, 0, 0) and p = (12, 3, 0) the nearest point of the segment is
// b, while the infinite line gives (12, 0, 0).
TAffineVector PointProjectOnSegment(const TAffineVector& p, const TAffineVector& a,
                                    const TAffineVector& b);
float PointSegmentDistance(const TAffineVector& p, const TAffineVector& a, const TAffineVector& b);
// Parallel segments that overlap have many equally close pairs, so the points need not be unique
// even though the distance is. Do not expect c0 and c1 to stay steady when nearly parallel
// segments move a little.
void SegmentSegmentClosestPoints(const TAffineVector& s0a, const TAffineVector& s0b,
                                 const TAffineVector& s1a, const TAffineVector& s1b,
                                 TAffineVector& c0, TAffineVector& c1);
float SegmentSegmentDistance(const TAffineVector& s0a, const TAffineVector& s0b,
                             const TAffineVector& s1a, const TAffineVector& s1b);
// Smallest distance from p to the twelve edges of the box given by its near and far corners.
float PointBoxEdgesDistance(const TAffineVector& p, const TAffineVector nearCorners[4],
                            const TAffineVector farCorners[4]);

// ---------------------------------------------------------------------------------------------
// Rays and intersections (rays as points with W = 1 and directions with W = 0)
// ---------------------------------------------------------------------------------------------
bool RayCastPlaneIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                           const TVector4f& planePoint, const TVector4f& planeNormal,
                           TVector4f* hit = nullptr);
bool RayCastTriangleIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                              const TAffineVector& p1, const TAffineVector& p2,
                              const TAffineVector& p3, TVector4f* hit = nullptr,
                              TVector4f* normal = nullptr);
// A ray can meet a sphere at up to two points, hence a number and two outputs. From (-2, 0, 0)
// along +X a unit sphere at the origin is met at x = -1 and x = 1, but from the centre only x = 1
// lies ahead.
int32_t RayCastSphereIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                               const TVector4f& centre, float radius, TVector4f& i1,
                               TVector4f& i2);
bool RaySphereIntersectPoints(const TVector4f& rayStart, const TVector4f& rayVector,
                              const TVector4f& centre, float radius, TVector4f& i1,
                              TVector4f& i2);
// A line can miss a plane, cross it once or lie entirely in it, three cases that a bool could not
// separate. The hit pointer is optional.
int32_t IntersectLinePlane(const TAffineVector& point, const TAffineVector& direction,
                           const TVector4f& plane, TAffineVector* hit = nullptr);
int32_t IntersectLinePlane(const TVector4f& point, const TVector4f& direction,
                           const TVector4f& plane, TVector4f* hit = nullptr);
// Three planes share exactly one point only if their normals are linearly independent: (1, 0, 0,
// -1), (0, 1, 0, -2) and (0, 0, 1, -3) meet at (1, 2, 3), while two parallel planes among them
// rule this out.
bool PlanesIntersectionPoint(const TVector4f& plane1, const TVector4f& plane2,
                             const TVector4f& plane3, TAffineVector& point);
bool PlanesIntersectionPoint(const TVector4f& plane1, const TVector4f& plane2,
                             const TVector4f& plane3, TVector4f& point);
float SphereApparentRadius(float distance, float radius);

// ---------------------------------------------------------------------------------------------
// View frustum
// ---------------------------------------------------------------------------------------------
// m is the product of the model-view and the projection matrix.
void ExtractFrustumPlanes(const TMatrix4f& m, TFrustumPlanes& planes);
// The point must be in the space that the matrix given to ExtractFrustumPlanes maps from. For a
// model-view times projection product that is the model's own space, so extract the planes again
// whenever either matrix changes.
bool IsPointInFrustum(const TAffineVector& p, const TFrustumPlanes& planes);
bool IsPointInFrustum(const TVector4f& p, const TFrustumPlanes& planes);
bool IsSphereInFrustumPlanes(const TAffineVector& centre, const TFrustumPlanes& planes,
                             float radius);
bool IsSphereInFrustum(const TAffineVector& centre, const TRenderContextClippingInfo& clipping,
                       float radius);
// Two opposite corners describe a box aligned with the axes, so a rotated box has to be enclosed
// in an aligned one first. The corners share one type, and a swapped pair compiles.
bool IsBoxInFrustum(const TAffineVector& minCorner, const TAffineVector& maxCorner,
                    const TRenderContextClippingInfo& clipping);

}  // namespace kvr
