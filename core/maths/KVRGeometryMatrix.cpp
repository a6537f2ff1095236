// Matrix and quaternion routines of KVRGeometry.h.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRGeometryWide.h"

namespace kvr {

using geometry_detail::F;
using geometry_detail::W;

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------
TMatrix4f CreateScaleMatrix(const TAffineVector& s) {
  TMatrix4f m = IdentityMatrix;
  m[0][0] = s.X;
  m[1][1] = s.Y;
  m[2][2] = s.Z;
  return m;
}

// The offset goes into row 3 because vectors are rows multiplied from the left, as in
// TransformVector4; placed in column 3 it would alter W instead of moving the point.
TMatrix4f CreateTranslationMatrix(const TAffineVector& t) {
  TMatrix4f m = IdentityMatrix;
  m[3] = {t.X, t.Y, t.Z, 1};
  return m;
}

TMatrix4f CreateScaleAndTranslationMatrix(const TVector4f& s, const TVector4f& t) {
  TMatrix4f m = IdentityMatrix;
  m[0][0] = s.X;
  m[1][1] = s.Y;
  m[2][2] = s.Z;
  m[3][0] = t.X;
  m[3][1] = t.Y;
  m[3][2] = t.Z;
  return m;
}

TMatrix4f CreateRotationMatrixX(float s, float c) {
  TMatrix4f m = ZeroMatrix;
  m[0][0] = 1;
  m[1][1] = c;
  m[1][2] = s;
  m[2][1] = -s;
  m[2][2] = c;
  m[3][3] = 1;
  return m;
}

// The sine signs are mirrored against the X and Z versions so that all three turn in the same
// sense: with s = 1 and c = 0, (0, 0, 1) becomes (1, 0, 0).
TMatrix4f CreateRotationMatrixY(float s, float c) {
  TMatrix4f m = ZeroMatrix;
  m[0][0] = c;
  m[0][2] = -s;
  m[1][1] = 1;
  m[2][0] = s;
  m[2][2] = c;
  m[3][3] = 1;
  return m;
}

TMatrix4f CreateRotationMatrixZ(float s, float c) {
  TMatrix4f m = ZeroMatrix;
  m[0][0] = c;
  m[0][1] = s;
  m[1][0] = -s;
  m[1][1] = c;
  m[2][2] = 1;
  m[3][3] = 1;
  return m;
}

// The formula holds for a unit axis, hence the normalisation; the angle is in radians. The turn
// runs opposite to CreateRotationMatrixX, Y and Z: a quarter turn about Z gives row 0 = (0, -1,
// 0), sending X to -Y, while CreateRotationMatrixZ with s = 1 sends it to +Y.
TMatrix4f CreateRotationMatrix(const TAffineVector& axis, float angle) {
  const TAffineVector a = AffineVectorNormalize(axis);
  const float s = F(std::sin(W(angle)));
  const float c = F(std::cos(W(angle)));
  const float k = 1 - c;
  const TWideFloat x = a.X, y = a.Y, z = a.Z;
  TMatrix4f m;
  m[0] = {F(k * x * x + c), F(k * x * y - z * s), F(k * z * x + y * s), 0};
  m[1] = {F(k * x * y + z * s), F(k * y * y + c), F(k * y * z - x * s), 0};
  m[2] = {F(k * z * x - y * s), F(k * y * z + x * s), F(k * z * z + c), 0};
  m[3] = {0, 0, 0, 1};
  return m;
}

TMatrix4f CreateRotationMatrix(const TVector4f& axis, float angle) {
  return CreateRotationMatrix(TAffineVector{axis.X, axis.Y, axis.Z}, angle);
}

// Maps a point v to v - 2 ((v - p) . n) n. p lies on the mirror plane and n must be of unit
// length, as it is not normalised here. With p = (0, 3, 0) and n = (0, 1, 0), d is 6 and a point
// at Y = 1 goes to 5.
TMatrix4f CreateReflectionMatrix(const TAffineVector& p, const TAffineVector& n) {
  const float d = F(2 * AffineVectorDotProduct(p, n));
  TMatrix4f m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      m[i][j] = i == j ? F(1 - 2 * W(n[i]) * n[i]) : F(-2 * W(n[i]) * n[j]);
    m[i][3] = 0;
  }
  m[3] = {d * n.X, d * n.Y, d * n.Z, 1};
  return m;
}

TMatrix4d MatrixToDoubleMatrix(const TMatrix4f& m) {
  TMatrix4d r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m[i][j];
  return r;
}

TMatrix3x3f MatrixToMatrix3x3(const TMatrix4f& m) {
  TMatrix3x3f r;
  for (int i = 0; i < 3; ++i) r[i] = {m[i][0], m[i][1], m[i][2]};
  return r;
}

// ---------------------------------------------------------------------------------------------
// Products and transforms
// ---------------------------------------------------------------------------------------------
// Each element is ((a0 b0j + a1 b1j) + a2 b2j) + a3 b3j in double, rounded once; two columns
// are done at a time in packed doubles, which rounds exactly as the scalar expression.
void MatrixMultiplyOut(const TMatrix4f& a, const TMatrix4f& b, TMatrix4f& out) {
  // The rows of b are widened once and reused for all rows of a. The conversion reads just the low
  // two floats, so the high pair is moved down first to obtain columns 2 and 3.
  __m128d blo[4], bhi[4];
  for (int k = 0; k < 4; ++k) {
    const __m128 row = _mm_loadu_ps(&b[k].X);
    blo[k] = _mm_cvtps_pd(row);
    bhi[k] = _mm_cvtps_pd(_mm_movehl_ps(row, row));
  }
  // out may be the same object as a or b: b is fully loaded above, and the result reaches out only
  // after the last row.
  TMatrix4f r;
  for (int i = 0; i < 4; ++i) {
    const __m128d a0 = _mm_set1_pd(a[i].X), a1 = _mm_set1_pd(a[i].Y);
    const __m128d a2 = _mm_set1_pd(a[i].Z), a3 = _mm_set1_pd(a[i].W);
    __m128d lo = _mm_mul_pd(a0, blo[0]);
    __m128d hi = _mm_mul_pd(a0, bhi[0]);
    lo = _mm_add_pd(lo, _mm_mul_pd(a1, blo[1]));
    hi = _mm_add_pd(hi, _mm_mul_pd(a1, bhi[1]));
    lo = _mm_add_pd(lo, _mm_mul_pd(a2, blo[2]));
    hi = _mm_add_pd(hi, _mm_mul_pd(a2, bhi[2]));
    lo = _mm_add_pd(lo, _mm_mul_pd(a3, blo[3]));
    hi = _mm_add_pd(hi, _mm_mul_pd(a3, bhi[3]));
    _mm_storeu_ps(&r[i].X, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  out = r;
}

// With row vectors the left factor acts first. Scaling by 2 times a translation by 1 along X takes
// X = 3 to 7, while the reverse product takes it to 8.
TMatrix4f MatrixMultiply(const TMatrix4f& a, const TMatrix4f& b) {
  TMatrix4f r;
  MatrixMultiplyOut(a, b, r);
  return r;
}

TVector4f TransformVector4(const TVector4f& v, const TMatrix4f& m) {
  const TWideFloat x = v.X, y = v.Y, z = v.Z, w = v.W;
  TVector4f r;
  for (int j = 0; j < 4; ++j) r[j] = F(x * m[0][j] + y * m[1][j] + z * m[2][j] + w * m[3][j]);
  return r;
}

// Treats v as a point with W = 1, so row 3 is added in full. Column 3 is not read and nothing is
// divided by W, so a projection needs TransformVector4.
TAffineVector AffineVectorTransform(const TAffineVector& v, const TMatrix4f& m) {
  const TWideFloat x = v.X, y = v.Y, z = v.Z;
  TAffineVector r;
  for (int j = 0; j < 3; ++j) r[j] = F(x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j]);
  return r;
}

TAffineVector PointTransform(const TAffineVector& v, const TMatrix4f& m) {
  return AffineVectorTransform(v, m);
}

namespace {
// Row 3 is left out, so a translation does not shift directions; scale and shear in the 3 x 3 part
// still act on them.
inline TAffineVector Rotate3(float vx, float vy, float vz, const TMatrix4f& m) {
  const TWideFloat x = vx, y = vy, z = vz;
  TAffineVector r;
  for (int j = 0; j < 3; ++j) r[j] = F(x * m[0][j] + y * m[1][j] + z * m[2][j]);
  return r;
}
}  // namespace

TAffineVector AffineVectorRotate(const TAffineVector& v, const TMatrix4f& m) {
  return Rotate3(v.X, v.Y, v.Z, m);
}

TAffineVector AffineVectorRotate(const TVector4f& v, const TMatrix4f& m) {
  return Rotate3(v.X, v.Y, v.Z, m);
}

TAffineVector AffineVectorTransform3x3(const TAffineVector& v, const TMatrix3x3f& m) {
  const TWideFloat x = v.X, y = v.Y, z = v.Z;
  TAffineVector r;
  for (int j = 0; j < 3; ++j) r[j] = F(x * m[0][j] + y * m[1][j] + z * m[2][j]);
  return r;
}

void RotateVector(TVector4f& v, const TAffineVector& axis, float angle) {
  v = TransformVector4(v, CreateRotationMatrix(axis, angle));
}

void RotateAffineVector(TAffineVector& v, const TAffineVector& axis, float angle) {
  v = AffineVectorTransform(v, CreateRotationMatrix(axis, angle));
}

void RotateVectorAxis4(TVector4f& v, const TVector4f& axis, float angle) {
  v = TransformVector4(v, CreateRotationMatrix(axis, angle));
}

TVector4f VectorRotateAroundAxis(const TVector4f& v, const TAffineVector& axis, float angle) {
  return TransformVector4(v, CreateRotationMatrix(axis, angle));
}

TVector4f VectorRotateAroundAxis(const TVector4f& v, const TVector4f& axis, float angle) {
  return TransformVector4(v, CreateRotationMatrix(axis, angle));
}

TAffineVector AffineVectorRotateAroundAxis(const TAffineVector& v, const TAffineVector& axis,
                                           float angle) {
  return AffineVectorTransform(v, CreateRotationMatrix(axis, angle));
}

// ---------------------------------------------------------------------------------------------
// Matrix operations
// ---------------------------------------------------------------------------------------------
bool MatrixEquals(const TMatrix4f& a, const TMatrix4f& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!(a[i][j] == b[i][j])) return false;
  return true;
}

TMatrix4f MatrixLerp(const TMatrix4f& a, const TMatrix4f& b, float t) {
  TMatrix4f r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = F(a[i][j] + (W(b[i][j]) - a[i][j]) * t);
  return r;
}

float Determinant3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1,
                     float c2, float c3) {
  return F(W(a1) * (W(b2) * c3 - W(b3) * c2) - W(b1) * (W(a2) * c3 - W(a3) * c2) +
           W(c1) * (W(a2) * b3 - W(a3) * b2));
}

float Matrix3x3Determinant(const TMatrix3x3f& m) {
  return Determinant3x3(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2],
                        m[2][2]);
}

namespace {
// The sixteen 3 x 3 minors of m, Minors[row][col] without that row and column, each evaluated
// as Determinant3x3 of its columns and rounded to float. The 2 x 2 determinants of the minors'
// last two rows are shared between the minors that use them; they are the very products and
// differences Determinant3x3 forms, so every minor rounds exactly as it would alone.
struct TMinors {
  float M[4][4];
};

// Rows below Rows of the minors are filled (1 for a determinant, 4 for the adjugate).
template <int Rows>
TMinors AllMinors(const TMatrix4f& m) {
  // S[pair][i][j] = m[p][i] m[q][j] - m[q][i] m[p][j] for the row pairs (2, 3), (1, 3), (1, 2).
  static constexpr int PairRows[3][2] = {{2, 3}, {1, 3}, {1, 2}};
  // Rows 0 and 1 share the pair (2, 3), so a determinant needs one pair and the adjugate three.
  // The rest of S stays uninitialised and is not read.
  constexpr int Pairs = Rows <= 2 ? 1 : Rows - 1;
  TWideFloat S[3][4][4];
  for (int k = 0; k < Pairs; ++k) {
    const TVector4f& p = m[PairRows[k][0]];
    const TVector4f& q = m[PairRows[k][1]];
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 4; ++j) S[k][i][j] = W(p[i]) * q[j] - W(q[i]) * p[j];
  }
  // For an excluded row: the minor's first row, and which pair its last two rows form.
  static constexpr int FirstRow[4] = {1, 0, 0, 0};
  // For example, minor (2, 1) leaves rows 0, 1, 3 and columns 0, 2, 3: FirstRow[2] = 0 gives the
  // top row, Pair[2] = 1 selects rows (1, 3), and Cols[1] supplies the columns.
  static constexpr int Pair[4] = {0, 0, 1, 2};
  static constexpr int Cols[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  TMinors r;
  for (int row = 0; row < Rows; ++row) {
    const TVector4f& top = m[FirstRow[row]];
    const auto& s = S[Pair[row]];
    for (int col = 0; col < 4; ++col) {
      const int c0 = Cols[col][0], c1 = Cols[col][1], c2 = Cols[col][2];
      r.M[row][col] = F(W(top[c0]) * s[c1][c2] - W(top[c1]) * s[c0][c2] + W(top[c2]) * s[c0][c1]);
    }
  }
  return r;
}

// Expansion along row 0 with the minors of that row.
inline float DeterminantFromMinors(const TMatrix4f& m, const TMinors& minors) {
  return F(W(m[0][0]) * minors.M[0][0] - W(m[0][1]) * minors.M[0][1] +
           W(m[0][2]) * minors.M[0][2] - W(m[0][3]) * minors.M[0][3]);
}

// The adjugate from the minors: r[i][j] = (-1)^(i+j) minor(j, i).
inline void AdjugateFromMinors(const TMinors& minors, TMatrix4f& r) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The swapped indices do the transposing. The minors are held apart from the matrix, so r
      // may be the one they came from, as in AdjointMatrix and InvertMatrix.
      const float minor = minors.M[j][i];
      r[i][j] = ((i + j) & 1) ? -minor : minor;
    }
}
}  // namespace

float MatrixDeterminant(const TMatrix4f& m) { return DeterminantFromMinors(m, AllMinors<1>(m)); }

void AdjointMatrix(TMatrix4f& m) { AdjugateFromMinors(AllMinors<4>(m), m); }

void ScaleMatrixElements(TMatrix4f& m, float f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] *= f;
}

void TranslateMatrix(TMatrix4f& m, const TVector4f& v) {
  m[3][0] += v.X;
  m[3][1] += v.Y;
  m[3][2] += v.Z;
}

void TransposeMatrixInPlace(TMatrix4f& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const float t = m[i][j];
      m[i][j] = m[j][i];
      m[j][i] = t;
    }
}

// One set of minors serves both determinant and adjugate, and the determinant must be taken before
// m is overwritten. A nearly singular matrix becomes the identity without any signal to the
// caller. The limit is absolute: a uniform scale of 0.01 already has a determinant of 0.000001.
void InvertMatrix(TMatrix4f& m) {
  const TMinors minors = AllMinors<4>(m);
  const float det = DeterminantFromMinors(m, minors);
  if (std::fabs(det) < Epsilon) {
    m = IdentityMatrix;
    return;
  }
  AdjugateFromMinors(minors, m);
  ScaleMatrixElements(m, 1 / det);
}

// Writes only the 3 x 3 part; the caller sets row 3 and column 3. out must not be m, since
// elements of m are read after their mirror positions in out have been written.
void TransposeScaleMatrix3x3(const TMatrix4f& m, TMatrix4f& out, float f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = f * m[j][i];
}

// For rotation, uniform scale and translation only: the inverse of the 3 x 3 part is then its
// transpose over the squared scale, which row 0 alone supplies. For a scale of 2, n is 4 and the
// element 2 becomes 0.5. A vanishing row 0 yields the identity.
TMatrix4f InvertUniformScaleMatrix(const TMatrix4f& m) {
  const float n = F(VectorNorm4(m[0]));
  if (std::fabs(n) < Epsilon) return IdentityMatrix;
  TMatrix4f r;
  r[0][3] = r[1][3] = r[2][3] = 0;
  r[3][3] = 1;
  TransposeScaleMatrix3x3(m, r, 1 / n);
  // The old translation is negated and sent through the inverted 3 x 3 part, so r must be filled
  // first. Scale 2 with translation X = 6 gives -(0.5 * 6) = -3.
  for (int i = 0; i < 3; ++i)
    r[3][i] = F(-(W(r[0][i]) * m[3][0] + W(r[1][i]) * m[3][1] + W(r[2][i]) * m[3][2]));
  return r;
}

// Leaves a pure rotation and discards the translation. W is cleared first so that it does not
// count in the length. Row 1 keeps its direction while rows 2 and 0 are rebuilt around it, so a
// mirrored matrix comes out unmirrored.
void NormalizeMatrix(TMatrix4f& m) {
  m[0][3] = 0;
  NormalizeVector(m[0]);
  m[1][3] = 0;
  NormalizeVector(m[1]);
  // Rows 0 and 1 need not be perpendicular, so their cross product is normalised too; then
  // row 0 rebuilt from rows 1 and 2 is of unit length as well.
  m[2] = VectorCrossProduct(m[0], m[1]);
  NormalizeVector(m[2]);
  m[0] = VectorCrossProduct(m[1], m[2]);
  m[3] = {0, 0, 0, 1};
}

// The scale matrix stands on the left, so row i is divided by component i of s and the translation
// stays. If one factor is close to zero, m is returned unchanged.
TMatrix4f UnscaleMatrix(const TMatrix4f& m, const TAffineVector& s) {
  if (std::fabs(s.X) > Epsilon && std::fabs(s.Y) > Epsilon && std::fabs(s.Z) > Epsilon)
    return MatrixMultiply(CreateScaleMatrix({1 / s.X, 1 / s.Y, 1 / s.Z}), m);
  return m;
}

// Peels off perspective, translation, row norms with shears, and last the angles; each step works
// on what the one before left behind. On failure parts is untouched, because tp is copied over
// only at the end.
bool DecomposeMatrix(const TMatrix4f& m, TTransformParts& parts) {
  TMatrix4f l = m;
  if (l[3][3] == 0) return false;
  const float w = l[3][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) l[i][j] /= w;

  TMatrix4f p = l;
  p[0][3] = p[1][3] = p[2][3] = 0;
  p[3][3] = 1;
  if (MatrixDeterminant(p) == 0) return false;

  TTransformParts tp;
  if (l[0][3] != 0 || l[1][3] != 0 || l[2][3] != 0) {
    // Column 3 equals p times the perspective vector, so that vector is the inverse of p times the
    // column; with row vectors this becomes rhs times the transposed inverse.
    const TVector4f rhs{l[0][3], l[1][3], l[2][3], l[3][3]};
    InvertMatrix(p);
    TransposeMatrixInPlace(p);
    const TVector4f persp = TransformVector4(rhs, p);
    tp.PerspectiveX = persp.X;
    tp.PerspectiveY = persp.Y;
    tp.PerspectiveZ = persp.Z;
    tp.PerspectiveW = persp.W;
    l[0][3] = l[1][3] = l[2][3] = 0;
    l[3][3] = 1;
  } else {
    tp.PerspectiveX = tp.PerspectiveY = tp.PerspectiveZ = tp.PerspectiveW = 0;
  }

  tp.TranslateX = l[3][0];
  tp.TranslateY = l[3][1];
  tp.TranslateZ = l[3][2];
  l[3][0] = l[3][1] = l[3][2] = 0;

  TAffineVector r0{l[0][0], l[0][1], l[0][2]};
  TAffineVector r1{l[1][0], l[1][1], l[1][2]};
  TAffineVector r2{l[2][0], l[2][1], l[2][2]};

  tp.RowNormX = F(AffineVectorNorm(r0));
  ScaleAffineVector(r0, ReciprocalSqrt(tp.RowNormX));

  // As r0 is of unit length, the dot product is the share of r1 along it, and removing that share
  // leaves r1 perpendicular. Row 2 is later cleared of both, so the row order matters.
  tp.ShearXY = F(AffineVectorDotProduct(r0, r1));
  CombineAffineVector(r1, r0, -tp.ShearXY);

  tp.RowNormY = F(AffineVectorNorm(r1));
  ScaleAffineVector(r1, ReciprocalSqrt(tp.RowNormY));
  tp.ShearXY /= tp.RowNormY;

  tp.ShearXZ = F(AffineVectorDotProduct(r0, r2));
  CombineAffineVector(r2, r0, -tp.ShearXZ);
  tp.ShearYZ = F(AffineVectorDotProduct(r1, r2));
  CombineAffineVector(r2, r1, -tp.ShearYZ);

  tp.RowNormZ = F(AffineVectorNorm(r2));
  ScaleAffineVector(r2, ReciprocalSqrt(tp.RowNormZ));
  tp.ShearXZ /= tp.RowNormZ;
  tp.ShearYZ /= tp.RowNormZ;

  // A negative triple product means a mirrored basis. Negating all three rows makes it a proper
  // rotation from which angles can be read, and the negative row norms record the mirroring.
  if (AffineVectorDotProduct(r0, AffineVectorCrossProduct(r1, r2)) < 0) {
    tp.RowNormX = -tp.RowNormX;
    tp.RowNormY = -tp.RowNormY;
    tp.RowNormZ = -tp.RowNormZ;
    NegateAffineVector(r0);
    NegateAffineVector(r1);
    NegateAffineVector(r2);
  }

  // The rows now equal CreateRotationMatrixX times Y times Z, where r0.Z is minus the sine of the
  // Y angle. The other two angles come from pairs sharing the factor cos(RotateY), which cancels
  // unless it is 0. All are in radians.
  tp.RotateY = ArcSine(-r0.Z);
  if (std::cos(W(tp.RotateY)) != 0) {
    tp.RotateX = ArcTan2Float(r1.Z, r2.Z);
    tp.RotateZ = ArcTan2Float(r0.Y, r0.X);
  } else {
    tp.RotateX = ArcTan2Float(r1.X, r1.Y);
    tp.RotateZ = 0;
  }
  parts = tp;
  return true;
}

// Takes m as a pure rotation; scale is not removed. Signs agree with CreateRotationMatrix about an
// axis: its turn of 30 degrees about Y gives Y = 30 degrees, in radians. An unknown order leaves
// angles unchanged.
void MatrixDecomposeAngles(const TMatrix4f& m, TAffineVector& angles, int32_t order) {
  // Rounding can push an element past 1, where the arc sine is undefined. From 0.99999 on, the
  // middle angle is within about 0.26 degrees of a right angle and the outer axes nearly coincide,
  // so one angle is set to 0 and the other takes the whole turn.
  auto clamp = [](float v) { return ClampValue(v, -1, 1); };
  auto normal = [](float v) { return std::fabs(v) < 0.99999f; };
  const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
  const float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
  const float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
  TAffineVector& o = angles;
  switch (order) {
    case roXYZ:
      o.Y = ArcSine(clamp(m02));
      if (normal(m02)) {
        o.X = ArcTan2Float(-m12, m22);
        o.Z = ArcTan2Float(-m01, m00);
      } else {
        o.X = ArcTan2Float(m21, m11);
        o.Z = 0;
      }
      break;
    case roXZY:
      o.Z = ArcSine(-clamp(m01));
      if (normal(m01)) {
        o.X = ArcTan2Float(m21, m11);
        o.Y = ArcTan2Float(m02, m00);
      } else {
        o.X = ArcTan2Float(-m12, m22);
        o.Y = 0;
      }
      break;
    case roYXZ:
      o.X = ArcSine(-clamp(m12));
      if (normal(m12)) {
        o.Y = ArcTan2Float(m02, m22);
        o.Z = ArcTan2Float(m10, m11);
      } else {
        o.Y = ArcTan2Float(-m20, m00);
        o.Z = 0;
      }
      break;
    case roYZX:
      o.Z = ArcSine(clamp(m10));
      if (normal(m10)) {
        o.X = ArcTan2Float(-m12, m11);
        o.Y = ArcTan2Float(-m20, m00);
      } else {
        o.X = 0;
        o.Y = ArcTan2Float(m02, m22);
      }
      break;
    case roZXY:
      o.X = ArcSine(clamp(m21));
      if (normal(m21)) {
        o.Y = ArcTan2Float(-m20, m22);
        o.Z = ArcTan2Float(-m01, m11);
      } else {
        o.Y = 0;
        o.Z = ArcTan2Float(m10, m00);
      }
      break;
    case roZYX:
      o.Y = ArcSine(-clamp(m20));
      if (normal(m20)) {
        o.X = ArcTan2Float(m21, m22);
        o.Z = ArcTan2Float(m10, m00);
      } else {
        o.X = 0;
        o.Z = ArcTan2Float(-m01, m11);
      }
      break;
    default:
      break;
  }
}

TAffineVector AnglesLerp(const TAffineVector& a, const TAffineVector& b, float t) {
  // Equal input skips the detour through quaternions, which can change the form of the angles: X =
  // 4 with Y = Z = 0 would come back as about -2.28, the same rotation.
  if (AffineVectorEquals(a, b)) return a;
  const TQuaternion qa = QuaternionFromEuler(RadiansToDegrees(a.X), RadiansToDegrees(a.Y),
                                             RadiansToDegrees(a.Z), roZYX);
  const TQuaternion qb = QuaternionFromEuler(RadiansToDegrees(b.X), RadiansToDegrees(b.Y),
                                             RadiansToDegrees(b.Z), roZYX);
  const TMatrix4f m = QuaternionToMatrix(QuaternionSlerp(qa, qb, t));
  TTransformParts parts{};
  DecomposeMatrix(m, parts);
  return {parts.RotateX, parts.RotateY, parts.RotateZ};
}

// ---------------------------------------------------------------------------------------------
// Quaternions
// ---------------------------------------------------------------------------------------------
namespace {
inline TWideFloat QDot(const TQuaternion& a, const TQuaternion& b) {
  return W(a.ImagX) * b.ImagX + W(a.ImagY) * b.ImagY + W(a.ImagZ) * b.ImagZ + W(a.Real) * b.Real;
}
}  // namespace

float QuaternionMagnitude(const TQuaternion& q) { return F(std::sqrt(QDot(q, q))); }

// A length at or below Epsilon2 gives the identity instead of a division by almost zero; a NaN
// length fails the comparison and ends there too.
void NormalizeQuaternion(TQuaternion& q) {
  const float mag = QuaternionMagnitude(q);
  if (mag > Epsilon2) {
    const TWideFloat inv = 1.0 / mag;
    q = {F(q.ImagX * inv), F(q.ImagY * inv), F(q.ImagZ * inv), F(q.Real * inv)};
  } else {
    q = IdentityQuaternion;
  }
}

// The right factor turns first: the product rotates by b and then by a, opposite to the order in
// MatrixMultiply.
TQuaternion QuaternionMultiply(const TQuaternion& a, const TQuaternion& b) {
  const TWideFloat ax = a.ImagX, ay = a.ImagY, az = a.ImagZ, ar = a.Real;
  const TWideFloat bx = b.ImagX, by = b.ImagY, bz = b.ImagZ, br = b.Real;
  TQuaternion r;
  r.Real = F(ar * br - ax * bx - ay * by - az * bz);
  r.ImagX = F(ar * bx + ax * br + ay * bz - az * by);
  r.ImagY = F(ar * by + ay * br + az * bx - ax * bz);
  r.ImagZ = F(ar * bz + az * br + ax * by - ay * bx);
  return r;
}

// The formula needs a unit quaternion, hence the normalised copy. A quarter turn about Z has zw =
// 0.5, so row 0 is (0, 1, 0), as from CreateRotationMatrixZ.
TMatrix4f QuaternionToMatrix(const TQuaternion& q) {
  TQuaternion n = q;
  NormalizeQuaternion(n);
  const float x = n.ImagX, y = n.ImagY, z = n.ImagZ, w = n.Real;
  const TWideFloat xx = x * x, yy = y * y, zz = z * z;
  const TWideFloat xy = x * y, xz = x * z, yz = y * z;
  const TWideFloat xw = x * w, yw = y * w, zw = z * w;
  TMatrix4f m;
  m[0] = {F(1 - 2 * (yy + zz)), F(2 * (xy + zw)), F(2 * (xz - yw)), 0};
  m[1] = {F(2 * (xy - zw)), F(1 - 2 * (zz + xx)), F(2 * (yz + xw)), 0};
  m[2] = {F(2 * (xz + yw)), F(2 * (yz - xw)), F(1 - 2 * (yy + xx)), 0};
  m[3] = {0, 0, 0, 1};
  return m;
}

// Takes degrees and halves them, as a quaternion carries half the angle. The axis may have any
// length except zero. 90 degrees about Z gives (0, 0, 0.7071, 0.7071).
TQuaternion QuaternionFromAngleAxis(const TAffineVector& axis, float angleDeg) {
  const float h = DegreesToRadians(angleDeg * 0.5f);
  const TWideFloat s = std::sin(W(h));
  const TWideFloat f = s / AffineVectorLength(axis);
  return {F(axis.X * f), F(axis.Y * f), F(axis.Z * f), F(std::cos(W(h)))};
}

// The order names the product from left to right, so its last letter turns first: roZYX is qz (qy
// qx), a turn about X, then Y, then Z.
TQuaternion QuaternionFromEulerDirect(float x, float y, float z, int32_t order) {
  const TQuaternion qx = QuaternionFromAngleAxis(AxisX, x);
  const TQuaternion qy = QuaternionFromAngleAxis(AxisY, y);
  const TQuaternion qz = QuaternionFromAngleAxis(AxisZ, z);
  const TQuaternion* first;
  const TQuaternion* second;
  const TQuaternion* third;
  switch (order) {
    case roXYZ: first = &qx; second = &qy; third = &qz; break;
    case roXZY: first = &qx; second = &qz; third = &qy; break;
    case roYXZ: first = &qy; second = &qx; third = &qz; break;
    case roYZX: first = &qy; second = &qz; third = &qx; break;
    case roZXY: first = &qz; second = &qx; third = &qy; break;
    case roZYX: first = &qz; second = &qy; third = &qx; break;
    default: return IdentityQuaternion;
  }
  return QuaternionMultiply(*first, QuaternionMultiply(*second, *third));
}

TQuaternion QuaternionFromEuler(float x, float y, float z, int32_t order) {
  x = WrapAngleDegrees(x);
  y = WrapAngleDegrees(y);
  z = WrapAngleDegrees(z);
  float* middle;
  switch (order) {
    case roXYZ:
    case roZYX: middle = &y; break;
    case roXZY:
    case roYZX: middle = &z; break;
    case roYXZ:
    case roZXY: middle = &x; break;
    default: return IdentityQuaternion;
  }
  // With the middle angle at 90 or -90 degrees the outer axes coincide, so quaternions 0.001
  // degrees to either side are built and the one halfway between them is returned. middle points
  // at the by-value parameters, so the caller's angles stay unchanged.
  if (std::fabs(std::fabs(W(*middle)) - 90) <= Epsilon2) {
    const float locked = *middle;
    *middle = locked - 0.001f;
    const TQuaternion q1 = QuaternionFromEulerDirect(x, y, z, order);
    *middle = locked + 0.001f;
    const TQuaternion q2 = QuaternionFromEulerDirect(x, y, z, order);
    return QuaternionSlerp(q1, q2, 0.5f);
  }
  return QuaternionFromEulerDirect(x, y, z, order);
}

TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, float t) {
  TWideFloat cosom = QDot(a, b);
  TQuaternion to = b;
  // q and -q are the same rotation; flipping b on a negative dot product selects the shorter way
  // round.
  if (cosom < 0) {
    cosom = -cosom;
    to = {-b.ImagX, -b.ImagY, -b.ImagZ, -b.Real};
  }
  TWideFloat k0, k1;
  // Close to parallel, sinom nears 0, so linear weights take over; a cosom rounded to above 1 also
  // lands there and does not reach acos. From 0 to 90 degrees about Z at t = 0.5, omega is 45
  // degrees and both weights are about 0.541.
  if (1 - cosom > Epsilon2) {
    const TWideFloat omega = std::acos(cosom);
    const TWideFloat sinom = std::sin(omega);
    k0 = std::sin((1 - W(t)) * omega) / sinom;
    k1 = std::sin(W(t) * omega) / sinom;
  } else {
    k0 = 1 - W(t);
    k1 = t;
  }
  TQuaternion r{F(k0 * a.ImagX + k1 * to.ImagX), F(k0 * a.ImagY + k1 * to.ImagY),
                F(k0 * a.ImagZ + k1 * to.ImagZ), F(k0 * a.Real + k1 * to.Real)};
  NormalizeQuaternion(r);
  return r;
}

}  // namespace kvr
