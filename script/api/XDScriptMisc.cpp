/*
 * Gives scripts their general-purpose native functions: text search, conversions, arithmetic,
 * random numbers, vector and plane geometry, debug slots and a set of shared variables. The
 * functions are plain C++; the Register functions pair them with script declarations and add them
 * to a TDSUnit. RegisterScriptMiscUnit first points the handle services at the script manager and
 * then runs RegisterScriptMiscFunctions, which registers the groups in turn. State is process-wide
 * and shared by the units registered here: a mutex-guarded table of host callbacks, one atomic
 * random state, the debug slots, and a single block of guest memory whose cell order follows
 * VariableDefs.
 */
#include "script/api/XDScriptMisc.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/runtime/XDMScript.h"
#include "world/XWorldServices.h"

namespace kvr {

namespace {

// ---- host services -------------------------------------------------------------------------------

std::mutex GHostLock;
TXDScriptMiscHost GHost;

// Returns a copy, so the lock is released before a callback runs. A callback may therefore call
// SetScriptMiscHost itself without deadlocking on this non-recursive mutex.
TXDScriptMiscHost Host() {
  std::lock_guard<std::mutex> g(GHostLock);
  return GHost;
}

// A service that has not been set counts as the answer false, so the handle natives also work when
// no host is present.
bool AskHandle(bool (*AFn)(int32_t), int32_t AHandle) { return AFn ? AFn(AHandle) : false; }

bool IsGameObjectByHandle(int32_t h) { return AskHandle(Host().IsGameObject, h); }
bool IsGroupByHandle(int32_t h) { return AskHandle(Host().IsGroup, h); }
bool IsPlayerByHandle(int32_t h) { return AskHandle(Host().IsPlayer, h); }
bool IsElementByHandle(int32_t h) { return AskHandle(Host().IsGuiElement, h); }
// Handles of 0 and below give empty text without asking the host. GetDetectClassName has no such
// test and passes them on.
std::string GetObjectClassNameByHandle(int32_t h) {
  const auto fn = Host().ObjectClassName;
  return h > 0 && fn ? fn(h) : std::string();
}
std::string GetDetectClassName(int32_t h) {
  const auto fn = Host().DetectClassName;
  return fn ? fn(h) : std::string();
}
// There is no separate existence query: a handle counts as an instance exactly when the host gives
// it a non-empty class name.
bool GetDetectClassInstance(int32_t h) { return !GetDetectClassName(h).empty(); }

// ---- text ------------------------------------------------------------------------------------------

bool NSameText(std::string s1, std::string s2) { return SameText(s1, s2); }
// Positions count from 1 and 0 means not found. Both texts are lower-cased first, so case does not
// matter: "LO" in "Hello" is found at 4. The test on posfrom must come before the cast, because a
// negative value would turn into a huge size_t.
int32_t StrPosEx(std::string substr, std::string source, int32_t posfrom) {
  if (posfrom < 1) return 0;
  return int32_t(Pos(LowerCase(substr), LowerCase(source), size_t(posfrom)));
}
int32_t StrPos(std::string substr, std::string source) { return StrPosEx(substr, source, 1); }
// Takes the text to search first and the text to find second, the reverse of StrPos.
bool StrExists(std::string source, std::string substr) { return StrPosEx(substr, source, 1) > 0; }
std::string SubStr(std::string source, int32_t aindex, int32_t acount) { return Copy(source, aindex, acount); }
std::string StrReplace(std::string instr, std::string whatstr, std::string tostr) {
  // Ignores case in the same way as StrPos, so whatever StrExists finds is also replaced, at all
  // its occurrences.
  return StringReplace(instr, whatstr, tostr, rfReplaceAll | rfIgnoreCase);
}
int32_t StrLength(TKVRGuestString s) { return int32_t(s.Length()); }
std::string StrToUpperCase(std::string s) { return UpperCase(s); }
std::string StrToLowerCase(std::string s) { return LowerCase(s); }
std::string StrTrim(std::string s) { return Trim(s); }
int8_t NChr(uint8_t val) { return int8_t(val); }
// Gives the first byte only, so a character stored as several bytes yields just its lead byte.
// Empty text gives 0, which cannot be told apart from text that starts with a zero byte.
uint8_t NOrd(TKVRGuestString s) { return s.Length() ? uint8_t(s.View()[0]) : 0; }
bool IsDelimiterCharExists(std::string value, int8_t delimiter) { return StrContainsChar(value, char(delimiter)); }
int32_t GetDelimiterStringCount(std::string value, int8_t delimiter, int8_t quotechar) {
  return CountDelimitedItems(value, char(delimiter), char(quotechar));
}
std::string GetDelimiterStringByIndex(std::string value, int8_t delimiter, int8_t quotechar, int32_t index) {
  // Items are numbered from 0; a negative index ends here with empty text and never reaches
  // GetDelimitedItem.
  if (index < 0) return std::string();
  return GetDelimitedItem(value, char(delimiter), char(quotechar), index);
}

// ---- conversions -------------------------------------------------------------------------------------

// Reads a value through a script pointer; an address the script may not read gives nothing
// (the native answers empty text rather than faulting).
template <class T> bool ReadThrough(TKVRCpu& ACpu, TKVRGuestPointer p, T& AValue) {
  // The check covers the full sizeof(T) bytes and not just the first address. The value is then
  // copied with memcpy because a script address need not be aligned for T.
  const uint8_t* at = ACpu.Memory().GuestPtr(p.Address, uint32_t(sizeof(T)), GuestPermRead);
  if (!at) return false;
  std::memcpy(&AValue, at, sizeof(T));
  return true;
}
std::string NUIntToStr(TKVRCpu& ACpu, TKVRGuestPointer n) {
  // Left unset on purpose: it is read only when ReadThrough has succeeded, and otherwise the empty
  // text is returned.
  uint32_t v;
  return ReadThrough(ACpu, n, v) ? UIntToStr(uint64_t(v)) : std::string();
}
std::string NInt64ToStr(TKVRCpu& ACpu, TKVRGuestPointer n) {
  int64_t v;
  return ReadThrough(ACpu, n, v) ? IntToStr(v) : std::string();
}
std::string NIntToStr(int32_t v) { return IntToStr(int64_t(v)); }
std::string NBoolToStr(bool v) { return BoolToStr(v, true); }
// The general float text of the value (15 significant digits), always with "." as the point.
std::string NFloatToStr(float v) { return FloatToStr(double(v), InvariantFormatSettings()); }
// Text that is not a number gives 0 and raises no error, so a script cannot tell "0" from bad
// input by the result.
int32_t NStrToInt(TKVRGuestString s) { return StrToIntDef(s.View(), 0); }
bool NStrToBool(TKVRGuestString s) { return StrToBoolDef(s.View(), false); }
// Reads with the same invariant settings that NFloatToStr writes with, so the decimal point is "."
// whatever the system locale. Unreadable text gives 0.
float NStrToFloat(TKVRGuestString s) {
  double v = 0;
  if (!TryStrToFloat(s.View(), v, InvariantFormatSettings())) return 0;
  return float(v);
}

// Float natives compute their intermediate values in extended precision, as the floating-point
// unit of the process is set to (64-bit mantissa): a result that lies exactly on an integer or a
// comparison boundary then comes out as in the scripts' own float arithmetic.
using TExt = long double;

// ---- rounding and arithmetic ----------------------------------------------------------------------------

int32_t NRound(float v) { return RoundInt(double(v)); }
int32_t NTrunc(float v) { return TruncInt(double(v)); }
int32_t NFloor(float v) { return Floor(double(v)); }
int32_t NCeil(float v) { return Ceil(double(v)); }
int32_t MathCeil(float v) { return Ceil(TExt(v)); }
float NAbs(float v) { return std::fabs(v); }
int32_t NMax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t NMin(int32_t a, int32_t b) { return a < b ? a : b; }
// When either argument is not-a-number the comparison is false and b is returned.
float NMaxFloat(float a, float b) { return a > b ? a : b; }
// When either argument is not-a-number the comparison is false and a is returned, the other way
// round from NMaxFloat. Equal values give b.
float NMinFloat(float a, float b) { return a >= b ? b : a; }
// Integer arithmetic of scripts wraps around at 32 bits.
void NInc(TKVRVar<int32_t> a, int32_t b) { a.Set(int32_t(uint32_t(a.Get()) + uint32_t(b))); }
// Goes through uint32_t because signed overflow is undefined in C++. Taking 1 from -2147483648
// thus gives 2147483647.
void NDec(TKVRVar<int32_t> a, int32_t b) { a.Set(int32_t(uint32_t(a.Get()) - uint32_t(b))); }
// The factor t is not limited to 0..1: from 10 to 20, t = 0.5 gives 15 and t = 2 gives 30.
float NLerp(float a, float b, float t) { return float(TExt(a) + (TExt(b) - a) * t); }
// The lower bound is tested first. With lo above hi, a value below lo gives lo and any other
// number gives hi. Not-a-number fails both tests and comes back unchanged.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Both ends belong to the range. Not-a-number is never in range, since its comparisons are false.
bool NIsInRange(float v, float lo, float hi) { return lo <= v && v <= hi; }
bool IsInRangeInt(int32_t v, int32_t lo, int32_t hi) { return lo <= v && v <= hi; }
float Pow(float base, float exponent) { return float(Power(TExt(base), TExt(exponent))); }
float NLn(float v) { return float(std::log(TExt(v))); }
float NExp(float v) { return float(std::exp(TExt(v))); }

// ---- the scripts' random generator ---------------------------------------------------------------------

std::atomic<int64_t> GScriptRandom{ScriptRandomInitialState};

// One step of a linear congruential generator. State 1 gives 64525 + 1013904223 = 1013968748,
// which is below 2^32 and so passes the remainder unchanged.
int64_t NextScriptRandom(int64_t s) {
  // The product wraps at 64 bits (a state set from two halves may be large).
  const int64_t m = int64_t(uint64_t(s) * 64525u + 1013904223u);
  // The remainder keeps the sign of m. A state from 0 to 2^32 - 1 cannot wrap the product and
  // yields a state in that same range, while a negative m gives a result of 0 or below.
  return m % 4294967296LL;
}
float RandomExt() { return ScriptRandomExt(); }
// Only the low 32 bits of the state, read as signed: state 3000000000 is returned as -1294967296.
// GetRandomExtKey64 returns all 64 bits.
int32_t GetRandomKey() { return int32_t(uint32_t(uint64_t(GScriptRandom.load()))); }
// Replaces the whole 64-bit state with the sign-extended key, so a key of -1 sets the state to -1
// and not to 4294967295.
void SetRandomKey(int32_t key) { GScriptRandom.store(int64_t(key)); }
// The high half goes to key0 and the low half to key1, the order in which SetRandomExtKey64 takes
// them back. The state is loaded once, so both halves belong to the same step even if another
// thread draws a number meanwhile.
void GetRandomExtKey64(TKVRVar<int32_t> key0, TKVRVar<int32_t> key1) {
  const uint64_t s = uint64_t(GScriptRandom.load());
  key0.Set(int32_t(uint32_t(s >> 32)));
  key1.Set(int32_t(uint32_t(s)));
}
void SetRandomExtKey64(int32_t key0, int32_t key1) {
  // Both halves pass through uint32_t first. Otherwise a negative key1 would sign-extend and
  // overwrite the high half; as written, key0 = 0 with key1 = -1 gives state 4294967295.
  GScriptRandom.store(int64_t((uint64_t(uint32_t(key0)) << 32) | uint32_t(key1)));
}

// ---- roots and trigonometry --------------------------------------------------------------------------

float NSqrt(float v) { return float(std::sqrt(TExt(v))); }
float NSqr(float v) { return float(TExt(v) * v); }
float NSin(float v) { return float(std::sin(TExt(v))); }
float NCos(float v) { return float(std::cos(TExt(v))); }
float NTan(float v) { return float(std::tan(TExt(v))); }
// Uses atan2 of sine and cosine, with the cosine found as the root of 1 - v * v. This needs no
// division, so v = 1 gives atan2(1, 0), a quarter turn. Outside -1..1 the root is not-a-number,
// and so is the result.
float NArcSin(float v) { return float(std::atan2(TExt(v), std::sqrt(1 - TExt(v) * v))); }
// The same method as NArcSin with the two arguments of atan2 exchanged; v = -1 gives atan2(0, -1),
// which is pi.
float NArcCos(float v) { return float(std::atan2(std::sqrt(1 - TExt(v) * v), TExt(v))); }
float NArcTan(float v) { return float(std::atan(TExt(v))); }

// ---- vectors and plane geometry ----------------------------------------------------------------------

constexpr TExt kPi = 3.14159265358979323846264338327950288L;
constexpr TExt kDegToRad = kPi / 180;
constexpr TExt kRadToDeg = 180 / kPi;

// Vector in extended precision. Natives fill it from float arguments and round back to float only
// when they store or return the result.
struct TV3 {
  TExt X, Y, Z;
};
TExt Dot(const TV3& a, const TV3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
TV3 Cross(const TV3& a, const TV3& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
TExt Len(const TV3& a) { return std::sqrt(Dot(a, a)); }
// The angle in degrees whose cosine is that between a and b. The cosine is held to [-1, 1] so
// that rounding on (anti)parallel vectors gives 0 or 180 rather than not-a-number.
TExt AngleDegrees(const TV3& a, const TV3& b) {
  // A vector of zero length makes this 0 / 0. Neither limit below then applies, and not-a-number
  // is returned.
  TExt c = Dot(a, b) / (Len(a) * Len(b));
  if (c > 1) c = 1;
  else if (c < -1) c = -1;
  return std::acos(c) * kRadToDeg;
}

float VectorAngle(float x1, float y1, float z1, float x2, float y2, float z2) {
  return float(AngleDegrees({x1, y1, z1}, {x2, y2, z2}));
}
float VectorDot(float x1, float y1, float z1, float x2, float y2, float z2) {
  return float(Dot({x1, y1, z1}, {x2, y2, z2}));
}
void VectorCross(float x1, float y1, float z1, float x2, float y2, float z2, TKVRVar<float> rx, TKVRVar<float> ry,
                 TKVRVar<float> rz) {
  // The inputs arrive by value, so a script may pass the same variables as both inputs and
  // results.
  const TV3 c = Cross({x1, y1, z1}, {x2, y2, z2});
  rx.Set(float(c.X));
  ry.Set(float(c.Y));
  rz.Set(float(c.Z));
}
float NVectorDistance(float x1, float y1, float z1, float x2, float y2, float z2) {
  // The coordinates are widened before the subtraction, so the difference of two large, close
  // floats is not rounded to float first.
  return float(Len({TExt(x2) - x1, TExt(y2) - y1, TExt(z2) - z1}));
}
float VectorLength(float x1, float y1, float z1) { return float(Len({x1, y1, z1})); }

// Rotation in the plane of two components: a' = cos * a + sin * b, b' = cos * b - sin * a.
void RotatePair(TKVRVar<float> a, TKVRVar<float> b, float angle) {
  // The angle is in degrees. At 90 the pair (1, 0) becomes (0, -1) up to rounding: a = 0 * 1 + 1 *
  // 0 and b = 0 * 0 - 1 * 1.
  const TExt r = angle * kDegToRad, s = std::sin(r), c = std::cos(r);
  // Both values are read before either is written, because the second result still needs the old
  // first component.
  const TExt va = a.Get(), vb = b.Get();
  a.Set(float(c * va + s * vb));
  b.Set(float(c * vb - s * va));
}
// The component along the axis is a parameter only to keep the three-component form; it is neither
// read nor written.
void VectorRotateX(TKVRVar<float>, TKVRVar<float> y, TKVRVar<float> z, float angle) { RotatePair(y, z, angle); }
// With the pair taken as x, z, a quarter turn leads (1, 0, 0) to (0, 0, -1), the right-handed
// sense about Y. VectorRotateX and VectorRotateZ turn in the opposite sense about their axes, so
// swapping a pair's order would reverse the direction that scripts see.
void VectorRotateY(TKVRVar<float> x, TKVRVar<float>, TKVRVar<float> z, float angle) { RotatePair(x, z, angle); }
void VectorRotateZ(TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float>, float angle) { RotatePair(x, y, angle); }
void VectorRotateAxis(TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z, float ax, float ay, float az,
                      float angle) {
  // The angle comes in degrees like in the other rotations and is handed on in radians.
  const TMatrix4f m = CreateRotationMatrix(TAffineVector{ax, ay, az}, float(angle * kDegToRad));
  // The three components are gathered into one vector before the writes below, so no result is
  // computed from a half-updated vector.
  const TAffineVector r = AffineVectorRotate(TAffineVector{x.Get(), y.Get(), z.Get()}, m);
  x.Set(r.X);
  y.Set(r.Y);
  z.Set(r.Z);
}
void NVectorNormalize(TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  const TV3 v{x.Get(), y.Get(), z.Get()};
  const TExt l2 = Dot(v, v);
  // Compares the squared length, so vectors no longer than 0.001 stay as they are; this also keeps
  // the zero vector away from the division. For (3, 0, 4) the squared length is 25, k is 0.2 and
  // the result is (0.6, 0, 0.8).
  if (l2 <= 0.000001L) return;
  const TExt k = 1 / std::sqrt(l2);
  x.Set(float(v.X * k));
  y.Set(float(v.Y * k));
  z.Set(float(v.Z * k));
}
void VectorReflect(TKVRVar<float> vx, TKVRVar<float> vy, TKVRVar<float> vz, float nx, float ny, float nz) {
  const TV3 v{vx.Get(), vy.Get(), vz.Get()}, n{nx, ny, nz};
  // The normal is not normalized here, so the caller must pass one of length 1 to get a true
  // mirror image. For v = (1, -1, 0) and n = (0, 1, 0), d is -2 and the result is (1, 1, 0).
  const TExt d = 2 * Dot(v, n);
  vx.Set(float(v.X - d * n.X));
  vy.Set(float(v.Y - d * n.Y));
  vz.Set(float(v.Z - d * n.Z));
}
// Tests on which side of two rays from the centre the point lies: counterclockwise of the ray to
// s1 and clockwise of the ray to s2, with y pointing up. Distance plays no part. With centre (0,
// 0), s1 = (1, 0) and s2 = (0, 1), the point (1, 1) gives -1 < 0 and 1 > 0, so it is inside. Both
// tests are strict, so a point on either ray is outside.
bool PointInSector(float cx, float cy, float sx1, float sy1, float sx2, float sy2, float px, float py) {
  const TExt dx = TExt(px) - cx, dy = TExt(py) - cy;
  return (TExt(sy1) - cy) * dx + (TExt(cx) - sx1) * dy < 0 && dx * (TExt(sy2) - cy) + dy * (TExt(cx) - sx2) > 0;
}
void PointLineClosestPoint(float px, float py, float pz, float lpx, float lpy, float lpz, float ldx, float ldy,
                           float ldz, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  const TV3 d{ldx, ldy, ldz};
  // Projects the point onto the direction. Dividing by the squared length means the direction need
  // not have length 1: for the point (3, 4, 0), a line through the origin and direction (2, 0, 0),
  // t is 6 / 4 = 1.5 and x is 3. The line has no ends, so t may be negative or above 1.
  const TExt t = Dot({TExt(px) - lpx, TExt(py) - lpy, TExt(pz) - lpz}, d) / Dot(d, d);
  x.Set(float(lpx + d.X * t));
  y.Set(float(lpy + d.Y * t));
  z.Set(float(lpz + d.Z * t));
}
// Turns the 0..180 angle between the reference direction and the direction to the target into a
// bearing of 0..360. The sign of the cross product's Y picks the side: from (0, 0, 1), a target
// towards +X is at 90 and one towards -X at 270.
float GetAngleToPosition(float x, float y, float z, float tx, float ty, float tz, float nx, float ny, float nz) {
  TV3 dir{TExt(tx) - x, TExt(ty) - y, TExt(tz) - z};
  const TExt l = Len(dir);
  // Coinciding points skip the division and leave dir at zero; the angle that follows is then
  // not-a-number.
  if (l > 0) dir = {dir.X / l, dir.Y / l, dir.Z / l};
  const TV3 n{nx, ny, nz};
  TExt a = AngleDegrees(n, dir);
  if (Cross(n, dir).Y < 0) a = 360 - a;
  return float(a);
}
// Counts how many circles of outsideradius fit side by side in a ring touching a circle of
// insideradius. Here c is the sine of half the angle one circle takes up, and 1 - 2 * c * c is the
// cosine of the full angle. Equal radii give c = 0.5, an angle of 60 degrees and a count of 6; the
// quotient sits right on that integer, so a slight loss of precision could make Floor return 5.
int32_t GetCirclesCountAroundCircle(float insideradius, float outsideradius) {
  const TExt c = TExt(outsideradius) / (TExt(outsideradius) + insideradius);
  return Floor(2 * kPi / std::acos(1 - 2 * c * c));
}
// Solves a1 * x + b1 * y = c1, a2 * x + b2 * y = c2; false when the lines are parallel.
bool SolveLines(TExt a1, TExt b1, TExt c1, TExt a2, TExt b2, TExt c2, TKVRVar<float> xc,
                TKVRVar<float> yc) {
  // Cramer's rule. For x + y = 3 and x - y = 1, det is -2, x is (-3 - 1) / -2 = 2 and y is (1 - 3)
  // / -2 = 1.
  const TExt det = a1 * b2 - a2 * b1;
  // The finite test also rejects infinite or not-a-number coordinates. Both results are set to 0
  // on failure, so the script's variables do not keep earlier values.
  if (det == 0 || !std::isfinite(det)) {
    xc.Set(0);
    yc.Set(0);
    return false;
  }
  xc.Set(float((c1 * b2 - c2 * b1) / det));
  yc.Set(float((a1 * c2 - a2 * c1) / det));
  return true;
}
// Finds the point equally far from all three corners, as the crossing of two edge bisectors. For
// (0, 0), (4, 0) and (0, 2) the equations are 4x = 8 and 2y = 2, giving (2, 1). Corners on one
// line make the bisectors parallel, and the result is false.
bool GetTriangleCircleCenter(float x1, float y1, float x2, float y2, float x3, float y3, TKVRVar<float> xc,
                             TKVRVar<float> yc) {
  // Points on the bisector of the edge p1 p2: (q - middle) . (p2 - p1) = 0; likewise for p1 p3.
  const TExt ax = TExt(x2) - x1, ay = TExt(y2) - y1, bx = TExt(x3) - x1, by = TExt(y3) - y1;
  return SolveLines(ax, ay, ax * (TExt(x1) + x2) / 2 + ay * (TExt(y1) + y2) / 2, bx, by,
                    bx * (TExt(x1) + x3) / 2 + by * (TExt(y1) + y3) / 2, xc, yc);
}
// Crosses the perpendicular to edge p2 p1 at p1 with the perpendicular to edge p2 p3 at p3. With
// p2 = (0, 0), p1 = (2, 0) and p3 = (0, 2) this gives (2, 2). The point is equally far from p1 and
// p3 only when both edges have the same length; only then does one circle touch the sides at both
// corners.
bool GetTriangleCircleCenterTouchSides(float x1, float y1, float x2, float y2, float x3, float y3,
                                       TKVRVar<float> xc, TKVRVar<float> yc) {
  // (q - p1) . (p1 - p2) = 0 and (q - p3) . (p3 - p2) = 0.
  const TExt ax = TExt(x1) - x2, ay = TExt(y1) - y2, bx = TExt(x3) - x2, by = TExt(y3) - y2;
  return SolveLines(ax, ay, ax * x1 + ay * y1, bx, by, bx * x3 + by * y3, xc, yc);
}
// Even-odd test: counts how many edges a ray from the point towards larger x crosses. The corners
// must be given in order around the outline, in either direction.
bool IsPointInHex(float px, float py, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                  float y3, float x4, float y4, float x5, float y5) {
  const TExt xs[6] = {x0, x1, x2, x3, x4, x5}, ys[6] = {y0, y1, y2, y3, y4, y5};
  bool inside = false;
  // The index j trails i by one corner and starts at 5, so the closing edge from the last corner
  // to the first is included.
  for (int i = 0, j = 5; i < 6; j = i++) {
    // The first condition holds only if the edge's ends lie on different sides of py. That keeps
    // horizontal edges from dividing by zero, and since it is tested with > on both ends, a corner
    // lying exactly at py is not counted twice when the outline passes through it.
    if ((ys[i] > py) != (ys[j] > py) && px < (xs[j] - xs[i]) * (py - ys[i]) / (ys[j] - ys[i]) + xs[i])
      inside = !inside;
  }
  return inside;
}
float GetTriangleArea(float x0, float y0, float x1, float y1, float x2, float y2) {
  const TExt ex = TExt(x1) - x0, ey = TExt(y1) - y0, fx = TExt(x2) - x0, fy = TExt(y2) - y0;
  // Half the absolute cross product of two edges, so the order of the corners does not matter: (0,
  // 0), (4, 0), (0, 3) gives 12 / 2 = 6.
  return float(std::fabs(ex * fy - ey * fx) / 2);
}

// Draws from the runtime library's Random and does not go through GScriptRandom, the state that
// SetRandomKey and RandomExt work on.
float NRandom() { return float(Random()); }

// ---- versions --------------------------------------------------------------------------------------

std::string GetBuildVersion() {
  const auto fn = Host().BuildVersion;
  return fn ? fn() : std::string();
}
std::string GetMapVersion() {
  const auto fn = Host().MapVersion;
  return fn ? fn() : std::string();
}
int32_t GetCoreVersion() { return 1; }
int32_t GetMapCoreVersion() {
  const auto fn = Host().MapCoreVersion;
  return fn ? fn() : 0;
}

// ---- debug values ------------------------------------------------------------------------------------

constexpr int kDebugSlots = 5;
// Numbers and flags are atomic, so they can be set and read from different threads without a lock.
// Strings cannot be, hence the mutex for GDbgString.
std::atomic<int32_t> GDbgInt[kDebugSlots];
std::atomic<float> GDbgFloat[kDebugSlots];
std::atomic<bool> GDbgBool[kDebugSlots];
std::mutex GDbgStringLock;
std::string GDbgString[kDebugSlots];

template <int I> void SetDbgInt(int32_t v) { GDbgInt[I].store(v); }
template <int I> int32_t GetDbgInt() { return GDbgInt[I].load(); }
template <int I> void SetDbgFloat(float v) { GDbgFloat[I].store(v); }
template <int I> float GetDbgFloat() { return GDbgFloat[I].load(); }
template <int I> void SetDbgBool(bool v) { GDbgBool[I].store(v); }
template <int I> bool GetDbgBool() { return GDbgBool[I].load(); }
template <int I> void SetDbgString(std::string v) {
  std::lock_guard<std::mutex> g(GDbgStringLock);
  GDbgString[I] = std::move(v);
}
// Goes through ScriptDebugString so that the copy is made under the same lock as the write in
// SetDbgString.
template <int I> std::string GetDbgString() { return ScriptDebugString(I); }

// The script natives take no slot number, so each slot needs functions of its own; the template
// argument creates them and the same number is put into the script name.
template <int I> void RegisterDebugSlot(TDSUnit& u) {
  const std::string n = std::to_string(I);
  RegisterReusedNative<&SetDbgInt<I>>(u, "procedure SetgDbgInt" + n + "(arg: Integer)");
  RegisterReusedNative<&GetDbgInt<I>>(u, "function GetgDbgInt" + n + ": Integer");
  RegisterReusedNative<&SetDbgFloat<I>>(u, "procedure SetgDbgFloat" + n + "(arg: Float)");
  RegisterReusedNative<&GetDbgFloat<I>>(u, "function GetgDbgFloat" + n + ": Float");
  RegisterReusedNative<&SetDbgBool<I>>(u, "procedure SetgDbgBool" + n + "(arg: Boolean)");
  RegisterReusedNative<&GetDbgBool<I>>(u, "function GetgDbgBool" + n + ": Boolean");
  // Slot 0's string natives carry the "DScript" prefix.
  const std::string p = I == 0 ? "DScript" : "";
  RegisterReusedNative<&SetDbgString<I>>(u, "procedure " + p + "SetgDbgString" + n + "(arg: String)");
  RegisterReusedNative<&GetDbgString<I>>(u, "function " + p + "GetgDbgString" + n + ": String");
}

// ---- shared variables ------------------------------------------------------------------------------

enum TVarKind { vkInteger, vkBoolean, vkFloat, vkString };
struct TVarDef {
  std::string Name;
  TVarKind Kind;
};
// The position in this list is also the position of the variable's cell in VariableStorage.
// Reordering or inserting entries therefore moves variables, and two places rely on the order:
// IntRegister must come first and IntSafeSleepTime last.
const std::vector<TVarDef>& VariableDefs() {
  static const std::vector<TVarDef> defs = [] {
    std::vector<TVarDef> d;
    const std::pair<const char*, TVarKind> families[] = {
        {"IntRegister", vkInteger}, {"BoolRegister", vkBoolean}, {"FloatRegister", vkFloat}, {"StringRegister", vkString}};
    for (const auto& f : families)
      for (int i = 0; i < 8; ++i) d.push_back({f.first + std::to_string(i), f.second});
    d.push_back({"IntStateMachineResult", vkInteger});
    d.push_back({"IntSafeSleepTime", vkInteger});
    return d;
  }();
  return defs;
}
// One 4-byte cell per variable, made once per process.
TGuestAddr VariableStorage() {
  // The function-local static makes the allocation happen once, on first use, even when several
  // threads arrive together.
  static const TGuestAddr base = [] {
    TKVRGuestMemory& m = TKVRGuestMemory::Instance();
    // Four families of 8 plus 2 single variables make 34 cells, or 136 bytes.
    const TGuestAddr a = m.Alloc(uint32_t(4 * VariableDefs().size()));
    // Addresses the last cell, offset 4 * 33 = 132, and gives it the starting value 1. A variable
    // added after IntSafeSleepTime would receive this value in its place.
    m.Write<int32_t>(a + 4 * uint32_t(VariableDefs().size() - 1), 1);  // IntSafeSleepTime
    return a;
  }();
  return base;
}

}  // namespace

void SetScriptMiscHost(const TXDScriptMiscHost& AHost) {
  std::lock_guard<std::mutex> g(GHostLock);
  GHost = AHost;
}

TXDScriptMiscHost ScriptMiscHost() { return Host(); }

int64_t ScriptRandomState() { return GScriptRandom.load(); }
// Takes the full 64 bits, so a value saved from ScriptRandomState resumes the sequence exactly.
void SetScriptRandomState(int64_t AState) { GScriptRandom.store(AState); }
float ScriptRandomExt() {
  int64_t s = GScriptRandom.load();
  // On failure compare_exchange_weak loads the current state into s, and the next step is computed
  // from that. Two threads drawing at once thus each take their own step of the sequence.
  int64_t n = NextScriptRandom(s);
  while (!GScriptRandom.compare_exchange_weak(s, n)) n = NextScriptRandom(s);
  // Scales the new state by 2^32: after state 1 the result is 1013968748 / 4294967296, about
  // 0.236. Rounding to float can turn a state just below 2^32 into exactly 1.
  return float(double(n) / 4294967296.0);
}

// The name is compared without regard to case, and 0 means there is no such variable.
// FloatRegister2 has index 18 after the 16 integer and Boolean registers, so its cell lies at
// offset 72.
TGuestAddr ScriptMiscVariableAddress(std::string_view AName) {
  const auto& defs = VariableDefs();
  for (size_t i = 0; i < defs.size(); ++i)
    if (SameText(defs[i].Name, AName)) return VariableStorage() + 4 * uint32_t(i);
  return 0;
}

void ReleaseScriptMiscStrings() {
  TKVRGuestMemory& m = TKVRGuestMemory::Instance();
  const auto& defs = VariableDefs();
  // Touches only the string cells. The numbers keep their values and the block stays allocated, so
  // the addresses already given to units remain valid.
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i].Kind == vkString) GuestStrings::Assign(m, VariableStorage() + 4 * uint32_t(i), 0);
}

// An index outside 0..4 gives 0 here, and likewise 0, false or empty text in the three readers
// below.
int32_t ScriptDebugInt(int AIndex) { return AIndex >= 0 && AIndex < kDebugSlots ? GDbgInt[AIndex].load() : 0; }
float ScriptDebugFloat(int AIndex) { return AIndex >= 0 && AIndex < kDebugSlots ? GDbgFloat[AIndex].load() : 0; }
bool ScriptDebugBool(int AIndex) { return AIndex >= 0 && AIndex < kDebugSlots && GDbgBool[AIndex].load(); }
std::string ScriptDebugString(int AIndex) {
  if (AIndex < 0 || AIndex >= kDebugSlots) return std::string();
  std::lock_guard<std::mutex> g(GDbgStringLock);
  return GDbgString[AIndex];
}

// In this and the following groups the text is the declaration scripts compile against. Its
// parameters match those of the C++ function in order, apart from a leading TKVRCpu, so a change
// to one side needs the same change to the other.
void RegisterScriptMiscHandles(TDSUnit& u) {
  RegisterReusedNative<&IsGameObjectByHandle>(u, "function IsGameObjectByHandle(gohandle: Integer): Boolean");
  RegisterReusedNative<&IsGroupByHandle>(u, "function IsGroupByHandle(grhandle: Integer): Boolean");
  RegisterReusedNative<&IsPlayerByHandle>(u, "function IsPlayerByHandle(plhandle: Integer): Boolean");
  RegisterReusedNative<&IsElementByHandle>(u, "function IsElementByHandle(index: Integer): Boolean");
  RegisterReusedNative<&GetObjectClassNameByHandle>(u, "function GetObjectClassNameByHandle(ahandle: Integer): String");
}

// Functions with a leading N are offered to scripts without it. In C++ the prefix keeps them apart
// from the runtime library functions of the same name, which several of them call.
void RegisterScriptMiscText(TDSUnit& u) {
  RegisterReusedNative<&NSameText>(u, "function SameText(const s1: String; const s2: String): Boolean");
  RegisterReusedNative<&StrPos>(u, "function StrPos(const substr: String; const source: String): Integer");
  RegisterReusedNative<&StrPosEx>(u, "function StrPosEx(const substr: String; const source: String; posfrom: Integer): Integer");
  RegisterReusedNative<&StrExists>(u, "function StrExists(const source: String; const substr: String): Boolean");
  RegisterReusedNative<&SubStr>(u, "function SubStr(const source: String; aindex, acount: Integer): String");
  RegisterReusedNative<&StrReplace>(u, "function StrReplace(const instr, whatstr, tostr: String): String");
  RegisterReusedNative<&StrLength>(u, "function StrLength(const str: String): Integer");
  RegisterReusedNative<&StrToUpperCase>(u, "function StrToUpperCase(const str: String): String");
  RegisterReusedNative<&StrToLowerCase>(u, "function StrToLowerCase(const str: String): String");
  RegisterReusedNative<&StrTrim>(u, "function StrTrim(const str: String): String");
  RegisterReusedNative<&NChr>(u, "function Chr(const val: Byte): Char");
  RegisterReusedNative<&NOrd>(u, "function Ord(const val: String): Byte");
}

void RegisterScriptMiscConversions(TDSUnit& u) {
  RegisterReusedNative<&NUIntToStr>(u, "function UIntToStr(const n: pointer): string");
  RegisterReusedNative<&NInt64ToStr>(u, "function Int64ToStr(const n: pointer): string");
  RegisterReusedNative<&NInt64ToStr>(u, "function UInt64ToStr(const n: pointer): string");
  RegisterReusedNative<&NIntToStr>(u, "function IntToStr(val: Integer): String");
  RegisterReusedNative<&NBoolToStr>(u, "function BoolToStr(val: Boolean): String");
  RegisterReusedNative<&NFloatToStr>(u, "function FloatToStr(val: Float): String");
  RegisterReusedNative<&NStrToInt>(u, "function StrToInt(const val: String): Integer");
  RegisterReusedNative<&NStrToBool>(u, "function StrToBool(const val: String): Boolean");
  RegisterReusedNative<&NStrToFloat>(u, "function StrToFloat(const val: String): Float");
}

void RegisterScriptMiscArithmetic(TDSUnit& u) {
  RegisterReusedNative<&NRound>(u, "function Round(const val: Float): Integer");
  RegisterReusedNative<&NTrunc>(u, "function Trunc(const val: Float): Integer");
  RegisterReusedNative<&NFloor>(u, "function Floor(const val: Float): Integer");
  RegisterReusedNative<&NCeil>(u, "function Ceil(const val: Float): Integer");
  RegisterReusedNative<&MathCeil>(u, "function MathCeil(const val: Float): Integer");
  RegisterReusedNative<&NAbs>(u, "function Abs(const val: Float): Float");
  RegisterReusedNative<&NMax>(u, "function Max(const a, b: Integer): Integer");
  RegisterReusedNative<&NMin>(u, "function Min(const a, b: Integer): Integer");
  RegisterReusedNative<&NMaxFloat>(u, "function MaxFloat(const a, b: Float): Float");
  RegisterReusedNative<&NMinFloat>(u, "function MinFloat(const a, b: Float): Float");
  RegisterReusedNative<&NInc>(u, "procedure Inc(var a: Integer; b: Integer)");
  RegisterReusedNative<&NDec>(u, "procedure Dec(var a: Integer; b: Integer)");
  RegisterReusedNative<&NLerp>(u, "function Lerp(const a, b, t: Float): Float");
  RegisterReusedNative<&Clamp>(u, "function Clamp(const val, min, max: Float): Float");
  RegisterReusedNative<&ClampInt>(u, "function ClampInt(const val, min, max: Integer): Integer");
  RegisterReusedNative<&NIsInRange>(u, "function IsInRange(const val, min, max: Float): Boolean");
  RegisterReusedNative<&IsInRangeInt>(u, "function IsInRangeInt(const val, min, max: Integer): Boolean");
  RegisterReusedNative<&Pow>(u, "function Pow(const base, exponent: Float): Float");
  RegisterReusedNative<&NLn>(u, "function Ln(const val: Float): Float");
  RegisterReusedNative<&NExp>(u, "function Exp(const val: Float): Float");
}

void RegisterScriptMiscScriptRandom(TDSUnit& u) {
  RegisterReusedNative<&RandomExt>(u, "function RandomExt(): Float");
  RegisterReusedNative<&GetRandomKey>(u, "function GetRandomKey: Integer");
  RegisterReusedNative<&SetRandomKey>(u, "procedure SetRandomKey(key: Integer)");
  RegisterReusedNative<&GetRandomExtKey64>(u, "procedure GetRandomExtKey64(var key0: Integer; var key1: Integer)");
  RegisterReusedNative<&SetRandomExtKey64>(u, "procedure SetRandomExtKey64(const key0, key1: Integer)");
}

void RegisterScriptMiscTrigonometry(TDSUnit& u) {
  RegisterReusedNative<&NSqrt>(u, "function Sqrt(const val: Float): Float");
  RegisterReusedNative<&NSqr>(u, "function Sqr(const val: Float): Float");
  RegisterReusedNative<&NSin>(u, "function Sin(const val: Float): Float");
  RegisterReusedNative<&NCos>(u, "function Cos(const val: Float): Float");
  RegisterReusedNative<&NTan>(u, "function Tan(const val: Float): Float");
  RegisterReusedNative<&NArcSin>(u, "function ArcSin(const val: Float): Float");
  RegisterReusedNative<&NArcCos>(u, "function ArcCos(const val: Float): Float");
  RegisterReusedNative<&NArcTan>(u, "function ArcTan(const val: Float): Float");
}

void RegisterScriptMiscVectors(TDSUnit& u) {
  RegisterReusedNative<&VectorAngle>(u, "function VectorAngle(x1, y1, z1: Float; x2, y2, z2: Float): Float");
  RegisterReusedNative<&VectorDot>(u, "function VectorDot(x1, y1, z1: Float; x2, y2, z2: Float): Float");
  RegisterReusedNative<&VectorCross>(u, "procedure VectorCross(x1, y1, z1: Float; x2, y2, z2: Float; var rx, ry, rz: Float)");
  RegisterReusedNative<&NVectorDistance>(u, "function VectorDistance(x1, y1, z1: Float; x2, y2, z2: Float): Float");
  RegisterReusedNative<&VectorLength>(u, "function VectorLength(x1, y1, z1: Float): Float");
  RegisterReusedNative<&VectorRotateX>(u, "procedure VectorRotateX(var x1, y1, z1: Float; angle: Float)");
  RegisterReusedNative<&VectorRotateY>(u, "procedure VectorRotateY(var x1, y1, z1: Float; angle: Float)");
  RegisterReusedNative<&VectorRotateZ>(u, "procedure VectorRotateZ(var x1, y1, z1: Float; angle: Float)");
  RegisterReusedNative<&VectorRotateAxis>(u, "procedure VectorRotateAxis(var x, y, z: Float; axisx, axisy, axisz: Float; angle: Float)");
  RegisterReusedNative<&NVectorNormalize>(u, "procedure VectorNormalize(var x, y, z: Float)");
  RegisterReusedNative<&VectorReflect>(u, "procedure VectorReflect(var vx, vy, vz: Float; nx, ny, nz: Float)");
  RegisterReusedNative<&PointInSector>(u, "function PointInSector(cx, cy: Float; sx1, sy1: Float; sx2, sy2: Float; px, py: Float): Boolean");
  RegisterReusedNative<&PointLineClosestPoint>(u, "procedure PointLineClosestPoint(const px, py, pz, lpx, ply, lpz, ldx, ldy, ldz: Float; var x, y, z: Float)");
  RegisterReusedNative<&GetAngleToPosition>(u, "function GetAngleToPosition(const x, y, z, tx, ty, tz, nulldirx, nulldiry, nulldirz: Float): Float");
}

void RegisterScriptMiscRandom(TDSUnit& u) { RegisterReusedNative<&NRandom>(u, "function Random: Float"); }

void RegisterScriptMiscVersions(TDSUnit& u) {
  RegisterReusedNative<&GetBuildVersion>(u, "function GetBuildVersion: String");
  RegisterReusedNative<&GetMapVersion>(u, "function GetMapVersion: String");
  RegisterReusedNative<&GetCoreVersion>(u, "function GetCoreVersion: Integer");
  RegisterReusedNative<&GetMapCoreVersion>(u, "function GetMapCoreVersion: Integer");
}

void RegisterScriptMiscCirclesAround(TDSUnit& u) {
  RegisterReusedNative<&GetCirclesCountAroundCircle>(u, "function GetCirclesCountAroundCircle(const insideradius, outsideradius: Float): Integer");
}

// The slot numbers must be compile-time constants, so they are written out. A larger kDebugSlots
// also needs another line here before scripts can reach the new slot.
void RegisterScriptMiscDebugValues(TDSUnit& u) {
  RegisterDebugSlot<0>(u);
  RegisterDebugSlot<1>(u);
  RegisterDebugSlot<2>(u);
  RegisterDebugSlot<3>(u);
  RegisterDebugSlot<4>(u);
}

void RegisterScriptMiscDelimited(TDSUnit& u) {
  RegisterReusedNative<&IsDelimiterCharExists>(u, "function IsDelimiterCharExists(const value: String; const delimiter: Char): Boolean");
  RegisterReusedNative<&GetDelimiterStringCount>(u, "function GetDelimiterStringCount(const value: String; const delimiter, quotechar: Char): Integer");
  RegisterReusedNative<&GetDelimiterStringByIndex>(u, "function GetDelimiterStringByIndex(const value: String; const delimiter, quotechar: Char; index: Integer): String");
}

void RegisterScriptMiscTriangles(TDSUnit& u) {
  RegisterReusedNative<&GetTriangleCircleCenter>(u, "function GetTriangleCircleCenter(const x1, y1, x2, y2, x3, y3: Float; var xc, yc: Float): Boolean");
  RegisterReusedNative<&GetTriangleCircleCenterTouchSides>(u, "function GetTriangleCircleCenterTouchSides(const x1, y1, x2, y2, x3, y3: Float; var xc, yc: Float): Boolean");
  RegisterReusedNative<&IsPointInHex>(u, "function IsPointInHex(const px, py, x0, y0, x1, y1, x2, y2, x3, y3, x4, y4, x5, y5: Float): Boolean");
  RegisterReusedNative<&GetTriangleArea>(u, "function GetTriangleArea(const x0, y0, x1, y1, x2, y2: Float): Float");
}

void RegisterScriptMiscClassDetection(TDSUnit& u) {
  RegisterReusedNative<&GetDetectClassName>(u, "function GetDetectClassName(const hnd: Integer): String");
  RegisterReusedNative<&GetDetectClassInstance>(u, "function GetDetectClassInstance(const hnd: Integer): Boolean");
}

void RegisterScriptMiscConstant(TDSUnit& u) {
  // The constant is passed as text, so the invariant settings matter: a locale with a decimal
  // comma would otherwise change the declaration.
  u.CreateConstantFromText("pi=" + FloatToStr(3.14159265358979323846L, InvariantFormatSettings()));
}

// Every unit registered here gets its variables at the same process-wide addresses, so a value
// written by one script is seen by the others.
void RegisterScriptMiscVariables(TDSUnit& u) {
  const auto& defs = VariableDefs();
  for (size_t i = 0; i < defs.size(); ++i) {
    TDSTypeBase* t = defs[i].Kind == vkInteger   ? DSIntegerType()
                     : defs[i].Kind == vkBoolean ? DSBooleanType()
                     : defs[i].Kind == vkFloat   ? DSFloatType()
                                                 : static_cast<TDSTypeBase*>(DSStringType());
    u.CreateVariableAt(defs[i].Name, t, VariableStorage() + 4 * uint32_t(i));
  }
  // Game objects hand object handles to state code through IntRegister0 .. IntRegister7.
  IntRegisterWriterSlot() = [](int32_t AIndex, int32_t AValue) {
    // The limit protects the neighbouring cells: index 8 would land on BoolRegister0.
    if (AIndex < 0 || AIndex > 7) return;
    // Computes the cell directly from the index, which is right only while the IntRegister family
    // stands first in VariableDefs.
    TKVRGuestMemory::Instance().Write<int32_t>(VariableStorage() + 4 * uint32_t(AIndex), AValue);
  };
  StringRegisterWriterSlot() = [](int32_t AIndex, const std::string& AValue) {
    if (AIndex < 0 || AIndex > 7) return;
    // The string family does not start at cell 0, so the address is looked up by name. AssignText
    // is used because the cell holds a guest string reference and not the characters.
    GuestStrings::AssignText(TKVRGuestMemory::Instance(), ScriptMiscVariableAddress("StringRegister" + std::to_string(AIndex)), AValue);
  };
}

namespace {
// Handle services of the one script manager.
bool ManagerIsGameObject(int32_t h) { return GetDMScript()->GameObjectByHandle(h) != nullptr; }
// The manager is fetched anew on each call and used without a null test, so these services may run
// only while it exists.
bool ManagerIsGroup(int32_t h) { return GetDMScript()->GroupByHandle(h) != nullptr; }
bool ManagerIsPlayer(int32_t h) { return GetDMScript()->PlayerByHandle(h) != nullptr; }
bool ManagerIsGuiElement(int32_t h) {
  // Handles -4 to -1 are accepted as GUI elements without asking the manager.
  return (h >= -4 && h <= -1) || GetDMScript()->GuiElementByHandle(h) != nullptr;
}
std::string ManagerClassName(int32_t h) {
  const char* n = GetDMScript()->ObjectByHandle(h);
  // A null name must be caught here, because building a std::string from a null pointer is
  // undefined.
  return n ? std::string(n) : std::string();
}
}  // namespace

void RegisterScriptMiscUnit(TXDMScript& AManager) {
  TXDScriptMiscHost host;
  {
    // Starts from the current table so that callbacks set earlier, such as the version ones, are
    // kept. The inner block releases the lock before SetScriptMiscHost takes the same mutex, which
    // would otherwise deadlock.
    std::lock_guard<std::mutex> g(GHostLock);
    host = GHost;
  }
  host.IsGameObject = &ManagerIsGameObject;
  host.IsGroup = &ManagerIsGroup;
  host.IsPlayer = &ManagerIsPlayer;
  host.IsGuiElement = &ManagerIsGuiElement;
  host.ObjectClassName = &ManagerClassName;
  // The same function serves both name queries; they differ only in that
  // GetObjectClassNameByHandle turns away handles of 0 and below before calling it.
  host.DetectClassName = &ManagerClassName;
  SetScriptMiscHost(host);
  RegisterScriptMiscFunctions(AManager);
}

// Only hands over the registration function. The host table is filled and the natives are declared
// when RegisterScriptMiscUnit is run.
void InstallScriptMiscUnit() { SetScriptUnitRegistration(TXScriptUnit::Misc, &RegisterScriptMiscUnit); }

// Does not touch the host table, so it can also fill a unit without a script manager. Natives
// whose callback is unset then answer false, 0 or empty text.
void RegisterScriptMiscFunctions(TDSUnit& u) {
  RegisterScriptMiscFileNames(u);
  RegisterScriptMiscLog(u);
  RegisterScriptMiscHandles(u);
  RegisterScriptMiscText(u);
  RegisterScriptMiscConversions(u);
  RegisterScriptMiscArithmetic(u);
  RegisterScriptMiscScriptRandom(u);
  RegisterScriptMiscTrigonometry(u);
  RegisterScriptMiscVectors(u);
  RegisterScriptMiscRandom(u);
  RegisterScriptMiscVersions(u);
  RegisterScriptMiscCirclesAround(u);
  RegisterScriptMiscWideStrings(u);
  RegisterScriptMiscDebugValues(u);
  RegisterScriptMiscDelimited(u);
  RegisterScriptMiscFileStream(u);
  RegisterScriptMiscPresetStats(u);
  RegisterScriptMiscTriangles(u);
  RegisterScriptMiscDiskFiles(u);
  RegisterScriptMiscRegExpr(u);
  RegisterScriptMiscLogFile(u);
  RegisterScriptMiscClassDetection(u);
  RegisterScriptMiscStreams(u);
  RegisterScriptMiscBitmaps(u);
  RegisterScriptMiscSystem(u);
  RegisterScriptMiscConstant(u);
  RegisterScriptMiscVariables(u);
}

}  // namespace kvr
