/*
 * Checks the matrix and quaternion routines against hand-worked values and pins their conventions:
 * row vectors stand left of the matrix, translation sits in row 3, and a product applies its left
 * operand first. Two senses of rotation meet here: the sine and cosine constructors behind the
 * local helpers turn opposite to the axis and angle form, so a test has to build its expectation
 * with the matching one. The tests over rotation orders index their tables by the order's ordinal,
 * from roXYZ to roZYX. Several routines change their argument in place, which is why copies are
 * taken first. Each test builds its own data and needs no other to run before it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KVRMathsExpect.h"
#include "core/maths/KVRGeometry.h"

using namespace kvr;
using kvr::test::ExpectNear;

namespace {

// The constructors take the sine first, then the cosine. RotX(a) equals
// CreateRotationMatrix(AxisX, -a), and likewise for the other two axes.
TMatrix4f RotX(float a) { return CreateRotationMatrixX(std::sin(a), std::cos(a)); }
TMatrix4f RotY(float a) { return CreateRotationMatrixY(std::sin(a), std::cos(a)); }
TMatrix4f RotZ(float a) { return CreateRotationMatrixZ(std::sin(a), std::cos(a)); }

TEST(MatrixProducts, RowVectorsApplyTheLeftOperandFirst) {
  // Translating first and scaling second takes the origin to (1, 2, 3) and then to (2, 4, 6). With
  // the operands swapped it would end at (1, 2, 3).
  const TMatrix4f m = MatrixMultiply(CreateTranslationMatrix({1, 2, 3}), CreateScaleMatrix({2, 2, 2}));
  ExpectNear(AffineVectorTransform({0, 0, 0}, m), {2, 4, 6});
  const TVector4f dir = TransformVector4({1, 0, 0, 0}, m);  // W = 0: no translation
  EXPECT_TRUE(VectorEquals(dir, {2, 0, 0, 0}));
  // Rotating a vector uses the upper 3x3 part alone: the scale of 2 still applies, the translation
  // does not.
  ExpectNear(AffineVectorRotate(TAffineVector{1, 1, 1}, m), {2, 2, 2});
  // Rotation about a non-unit axis: the axis is normalised.
  ExpectNear(AffineVectorTransform({1, 0, 0}, CreateRotationMatrix(TAffineVector{0, 0, 2}, ConstPiDiv2)),
             {0, -1, 0});
  const float a = 0.7f;
  ExpectNear(CreateRotationMatrix(AxisX, a), CreateRotationMatrixX(std::sin(-a), std::cos(-a)));
  ExpectNear(CreateRotationMatrix(AxisY, a), CreateRotationMatrixY(std::sin(-a), std::cos(-a)));
  ExpectNear(CreateRotationMatrix(AxisZ, a), CreateRotationMatrixZ(std::sin(-a), std::cos(-a)));
  TAffineVector v{0, 1, 0};
  // Changes v in place and turns in the sense of the axis form: a quarter turn about X takes +Y to
  // -Z.
  RotateAffineVector(v, AxisX, ConstPiDiv2);
  ExpectNear(v, {0, 0, -1});
}

TEST(MatrixProducts, ReflectionMirrorsAtThePlane) {
  // The plane passes through (0, 1, 0) with its normal along Y. Height 5 is 4 above it and lands 4
  // below, at 1 - 4 = -3; X and Z stay.
  const TMatrix4f m = CreateReflectionMatrix({0, 1, 0}, {0, 1, 0});
  ExpectNear(AffineVectorTransform({3, 5, 7}, m), {3, -3, 7});
}

TEST(MatrixDeterminants, ExpansionAndAdjugate) {
  TMatrix4f swap = IdentityMatrix;
  swap[0] = {0, 1, 0, 0};
  swap[1] = {1, 0, 0, 0};
  // Exchanging two rows of the identity flips the sign of its determinant.
  EXPECT_EQ(MatrixDeterminant(swap), -1);
  TMatrix4f m = CreateScaleAndTranslationMatrix({2, 3, 4, 1}, {1, 2, 3, 1});
  // The product of the diagonal, 2 * 3 * 4 * 1; the translation row adds nothing.
  EXPECT_EQ(MatrixDeterminant(m), 24);
  EXPECT_EQ(Determinant3x3(1, 0, 0, 2, 3, 0, 4, 5, 6), 18);  // columns (1,0,0), (2,3,0), (4,5,6)
  // adj(M) M = det(M) I.
  TMatrix4f g{{{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 0}, {5, 6, 7, 1}}};
  // The last column is (0, 0, 0, 1), so the upper 3x3 part decides: 2 * (3 * 4 - 1 * 1) - 1 * (1 *
  // 4 - 0) = 18. The 5, 6, 7 in row 3 have no influence.
  const float det = MatrixDeterminant(g);
  EXPECT_EQ(det, 18);
  // The adjugate replaces its argument, while g is still needed for the product below.
  TMatrix4f adj = g;
  AdjointMatrix(adj);
  TMatrix4f expect = IdentityMatrix;
  ScaleMatrixElements(expect, det);
  ExpectNear(MatrixMultiply(adj, g), expect, 1e-4f);
}

TEST(MatrixInversion, SingularMatricesBecomeIdentity) {
  TMatrix4f z = ZeroMatrix;
  // A determinant of 0 has no inverse; the matrix is set to the identity instead of being left as
  // it was.
  InvertMatrix(z);
  EXPECT_TRUE(MatrixEquals(z, IdentityMatrix));
  TMatrix4f tiny = IdentityMatrix;
  tiny[0][0] = 1e-41f;  // determinant below the denormal Epsilon
  InvertMatrix(tiny);
  EXPECT_TRUE(MatrixEquals(tiny, IdentityMatrix));
  TMatrix4f small = IdentityMatrix;
  small[0][0] = 1e-38f;  // above Epsilon: inverted
  InvertMatrix(small);
  // 1e38 still fits in a float, whose largest value is about 3.4e38. The tolerance of 1e32 is one
  // part in a million of the result.
  EXPECT_NEAR(small[0][0], 1e38f, 1e32f);
  // This variant returns its result instead of changing the argument, and has the same fallback.
  EXPECT_TRUE(MatrixEquals(InvertUniformScaleMatrix(ZeroMatrix), IdentityMatrix));
}

TEST(MatrixInversion, GeneralAndUniformScaleInverses) {
  // Scale, then rotation, then translation. The scale is the same on all axes, which the
  // uniform-scale inverse below depends on.
  const TMatrix4f m = MatrixMultiply(MatrixMultiply(CreateScaleMatrix({2, 2, 2}), RotZ(0.6f)),
                                     CreateTranslationMatrix({3, -4, 5}));
  TMatrix4f inv = m;
  InvertMatrix(inv);
  ExpectNear(MatrixMultiply(m, inv), IdentityMatrix);
  ExpectNear(MatrixMultiply(m, InvertUniformScaleMatrix(m)), IdentityMatrix);
  TMatrix4f t = CreateTranslationMatrix({1, 2, 3});
  InvertMatrix(t);
  ExpectNear(AffineVectorTransform({0, 0, 0}, t), {-1, -2, -3});
}

TEST(MatrixOperations, NormaliseUnscaleTransposeLerp) {
  TMatrix4f m{{{2, 0, 0, 5}, {1, 1, 0, 5}, {0, 0, 7, 5}, {9, 9, 9, 9}}};
  // Row 1 is brought to unit length as (h, h, 0) and row 2 as (0, 0, 1); row 0 comes out as their
  // cross product, (h, -h, 0), not along its old direction. The fourth column and the fourth row
  // are reset to those of the identity, so the 5s and 9s disappear.
  NormalizeMatrix(m);
  const float h = std::sqrt(0.5f);
  ExpectNear(m, {{{h, -h, 0, 0}, {h, h, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});  // row 1 keeps its direction, all rows of unit length
  const TMatrix4f s = CreateScaleMatrix({2, 4, 8});
  ExpectNear(UnscaleMatrix(s, {2, 4, 8}), IdentityMatrix);
  // One zero factor leaves the whole matrix as it is, including the axes whose factors are not
  // zero.
  EXPECT_TRUE(MatrixEquals(UnscaleMatrix(s, {2, 0, 8}), s));
  TMatrix4f tr = CreateTranslationMatrix({1, 2, 3});
  // Moves the translation from row 3 to column 3.
  TransposeMatrixInPlace(tr);
  EXPECT_EQ(tr[0][3], 1);
  EXPECT_EQ(tr[2][3], 3);
  EXPECT_EQ(tr[3][0], 0);
  const TMatrix4f l = MatrixLerp(ZeroMatrix, CreateScaleMatrix({4, 4, 4}), 0.25f);
  EXPECT_EQ(l[0][0], 1);
  // All sixteen elements are interpolated, the corner too: 0.25 of the way from 0 to 1.
  EXPECT_EQ(l[3][3], 0.25f);
  TMatrix4f moved = IdentityMatrix;
  // The W of the offset is ignored; the corner stays 1 although 4 is passed.
  TranslateMatrix(moved, {1, 2, 3, 4});
  EXPECT_TRUE(VectorEquals(moved[3], {1, 2, 3, 1}));
}

TEST(MatrixDecompose, ScaleTranslationRotationAndMirror) {
  TTransformParts p{};
  ASSERT_TRUE(DecomposeMatrix(CreateScaleAndTranslationMatrix({2, 3, 4, 1}, {5, 6, 7, 1}), p));
  // The row norms are squared lengths: a scale of 2, 3 and 4 gives 4, 9 and 16.
  EXPECT_FLOAT_EQ(p.RowNormX, 4);
  EXPECT_FLOAT_EQ(p.RowNormY, 9);
  EXPECT_FLOAT_EQ(p.RowNormZ, 16);
  // PerspectiveW is 0 as well when the matrix has no perspective part, although its corner element
  // is 1. The perspective case below gives 1.
  for (float v : {p.ShearXY, p.ShearXZ, p.ShearYZ, p.RotateX, p.RotateY, p.RotateZ,
                  p.PerspectiveX, p.PerspectiveY, p.PerspectiveZ, p.PerspectiveW})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(p.TranslateX, 5);
  EXPECT_EQ(p.TranslateY, 6);
  EXPECT_EQ(p.TranslateZ, 7);

  ASSERT_TRUE(DecomposeMatrix(RotZ(0.5f), p));
  // The angle comes back with its sign, so decomposition follows the sense of
  // CreateRotationMatrixZ and not that of the axis form.
  EXPECT_NEAR(p.RotateZ, 0.5f, 1e-6);
  EXPECT_NEAR(p.RowNormX, 1, 1e-6);

  // A mirror: the row norms turn negative and the rows are flipped.
  ASSERT_TRUE(DecomposeMatrix(CreateScaleMatrix({-1, 1, 1}), p));
  EXPECT_EQ(p.RowNormX, -1);
  EXPECT_EQ(p.RowNormY, -1);
  EXPECT_EQ(p.RowNormZ, -1);
  // Flipping all rows of diag(-1, 1, 1) leaves diag(1, -1, -1), a half turn about X. Plus and
  // minus pi are the same turn, hence the absolute value.
  EXPECT_NEAR(std::fabs(p.RotateX), ConstPi, 1e-6);

  TMatrix4f persp = IdentityMatrix;
  persp[0][3] = 0.5f;
  ASSERT_TRUE(DecomposeMatrix(persp, p));
  EXPECT_EQ(p.PerspectiveX, 0.5f);
  EXPECT_EQ(p.PerspectiveW, 1);

  const TTransformParts before = p;
  EXPECT_FALSE(DecomposeMatrix(ZeroMatrix, p));
  TMatrix4f flat = IdentityMatrix;
  // A single zero row is enough to make the matrix singular and the decomposition fail.
  flat[2][2] = 0;
  EXPECT_FALSE(DecomposeMatrix(flat, p));
  EXPECT_EQ(p.PerspectiveX, before.PerspectiveX);  // untouched on failure
}

// Each order's extraction matches the product of the axis rotations (CreateRotationMatrix, whose
// positive angle turns opposite to CreateRotationMatrixX/Y/Z) in the order's own sequence.
TEST(MatrixDecompose, EulerAnglesOfEveryOrder) {
  const float x = 0.3f, y = -0.5f, z = 0.7f;
  const TMatrix4f R[3] = {CreateRotationMatrix(AxisX, x), CreateRotationMatrix(AxisY, y),
                          CreateRotationMatrix(AxisZ, z)};
  // Row = ordinal of the order, entries = axes in the sequence they are multiplied (0 is X, 1 is
  // Y, 2 is Z). Index 3, for example, gives Y, Z, X.
  const int seq[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int order = roXYZ; order <= roZYX; ++order) {
    const TMatrix4f m =
        MatrixMultiply(MatrixMultiply(R[seq[order][0]], R[seq[order][1]]), R[seq[order][2]]);
    // Starts from values no angle here has, so a component left unwritten shows up in the
    // comparison.
    TAffineVector angles{9, 9, 9};
    MatrixDecomposeAngles(m, angles, order);
    ExpectNear(angles, {x, y, z});
  }
  TAffineVector untouched{9, 8, 7};
  // 6 is one past roZYX; an unknown order leaves the output alone.
  MatrixDecomposeAngles(IdentityMatrix, untouched, 6);
  EXPECT_TRUE(AffineVectorEquals(untouched, {9, 8, 7}));
}

// With the middle angle at 90 degrees only one outer angle is free: the lock branch sets the
// other to 0, and the angles rebuild the same matrix.
TEST(MatrixDecompose, GimbalLockOfEveryOrder) {
  const int seq[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int zeroed[6] = {2, 1, 2, 0, 1, 0};  // component set to 0 in the lock case
  for (int order = roXYZ; order <= roZYX; ++order) {
    float in[3] = {0.4f, 0.2f, -0.3f};
    // Overwrites the angle of the middle axis: for index 3 that is Z, so the input becomes (0.4,
    // 0.2, 90 degrees).
    in[seq[order][1]] = ConstPiDiv2;
    auto build = [&](const float a[3]) {
      const TMatrix4f R[3] = {CreateRotationMatrix(AxisX, a[0]), CreateRotationMatrix(AxisY, a[1]),
                              CreateRotationMatrix(AxisZ, a[2])};
      return MatrixMultiply(MatrixMultiply(R[seq[order][0]], R[seq[order][1]]), R[seq[order][2]]);
    };
    const TMatrix4f m = build(in);
    TAffineVector out{};
    MatrixDecomposeAngles(m, out, order);
    EXPECT_EQ(out[zeroed[order]], 0) << order;
    const float back[3] = {out.X, out.Y, out.Z};
    // In the lock many angle triples give the same matrix, so the rebuilt matrices are compared
    // and not the angles. For index 3, X is 0 and Y carries the whole free turn.
    ExpectNear(build(back), m, 1e-3f);
  }
}

TEST(Quaternions, ProductMagnitudeAndNormalisation) {
  const TQuaternion k = QuaternionMultiply({1, 0, 0, 0}, {0, 1, 0, 0});  // i j = k
  ExpectNear(k, {0, 0, 1, 0}, 0);
  const TQuaternion ji = QuaternionMultiply({0, 1, 0, 0}, {1, 0, 0, 0});
  ExpectNear(ji, {0, 0, -1, 0}, 0);
  // The square root of 1 + 4 + 4 + 16 = 25, over all four components.
  EXPECT_EQ(QuaternionMagnitude({1, 2, 2, 4}), 5);
  TQuaternion q{0, 0, 3, 4};
  NormalizeQuaternion(q);
  ExpectNear(q, {0, 0, 0.6f, 0.8f}, 1e-7f);
  TQuaternion tiny{1e-31f, 0, 0, 0};
  // A length of 1e-31 counts as zero: the result is the identity quaternion, not (1, 0, 0, 0).
  NormalizeQuaternion(tiny);
  ExpectNear(tiny, IdentityQuaternion, 0);
}

TEST(Quaternions, AxisAngleAndMatrix) {
  // The angle is in degrees and the axis is normalised first. Half of 90 degrees gives sine and
  // cosine of 45 degrees, both h.
  const TQuaternion q = QuaternionFromAngleAxis({0, 0, 2}, 90);
  const float h = std::sqrt(0.5f);
  ExpectNear(q, {0, 0, h, h}, 1e-6f);
  // v x M rotates v by q: +X turns to +Y about +Z.
  ExpectNear(AffineVectorTransform({1, 0, 0}, QuaternionToMatrix(q)), {0, 1, 0});
  ExpectNear(QuaternionToMatrix({0, 0, 0, 2}), IdentityMatrix, 0);  // normalised first
}

// The quaternion built for an order is the product of the axis quaternions in that order; as
// a matrix it applies the axis rotations in the reverse sequence.
TEST(Quaternions, EulerDirectForEveryOrder) {
  const float xd = 20, yd = -35, zd = 50;
  // The quaternion routines take degrees, the matrix helpers radians.
  const float x = DegreesToRadians(xd), y = DegreesToRadians(yd), z = DegreesToRadians(zd);
  // The sine and cosine form is used because it turns the same way as QuaternionToMatrix, +X to +Y
  // about +Z.
  const TMatrix4f R[3] = {RotX(x), RotY(y), RotZ(z)};
  const int seq[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int order = roXYZ; order <= roZYX; ++order) {
    const TMatrix4f expect =
        MatrixMultiply(MatrixMultiply(R[seq[order][2]], R[seq[order][1]]), R[seq[order][0]]);
    ExpectNear(QuaternionToMatrix(QuaternionFromEulerDirect(xd, yd, zd, order)), expect);
    // Away from the lock, the wrapping variant answers the same (angles given past a turn).
    ExpectNear(QuaternionFromEuler(xd + 360, yd - 360, zd, order),
                   QuaternionFromEulerDirect(xd, yd, zd, order));
  }
}

TEST(Quaternions, GimbalPathStillGivesTheRotation) {
  const TQuaternion q = QuaternionFromEuler(0, 90, 0, roXYZ);
  ExpectNear(q, QuaternionFromAngleAxis(AxisY, 90), 1e-5f);
  const TQuaternion q2 = QuaternionFromEuler(30, 0, -90, roYZX);
  // Compared as matrices, so that q and -q count as the same rotation. Here the middle axis of the
  // order is Z, at -90 degrees.
  ExpectNear(QuaternionToMatrix(q2), QuaternionToMatrix(QuaternionFromEulerDirect(30, 0, -90, roYZX)),
                   1e-4f);
}

TEST(Quaternions, SlerpShortArcAndEnds) {
  const TQuaternion q{0, 0, 0.6f, 0.8f};
  for (float t : {0.0f, 0.3f, 1.0f}) {
    // With equal ends the angle between them is 0, and the result must still be q for each t.
    ExpectNear(QuaternionSlerp(q, q, t), q, 1e-6f);
    ExpectNear(QuaternionSlerp({0, 0, 3, 4}, {0, 0, 3, 4}, t), q, 1e-6f);  // normalised
    ExpectNear(QuaternionSlerp(q, {0, 0, -0.6f, -0.8f}, t), q, 1e-6f);     // q and -q
  }
  const TQuaternion a = IdentityQuaternion;
  const TQuaternion b = QuaternionFromAngleAxis(AxisZ, 90);
  ExpectNear(QuaternionSlerp(a, b, 0.5f), QuaternionFromAngleAxis(AxisZ, 45), 1e-6f);
  // The other representation of b takes the same short way.
  ExpectNear(QuaternionSlerp(a, {-b.ImagX, -b.ImagY, -b.ImagZ, -b.Real}, 0.5f),
                 QuaternionFromAngleAxis(AxisZ, 45), 1e-6f);
}

TEST(MatrixAngles, AnglesLerp) {
  const TAffineVector odd{10, 20, 30};
  // Equal inputs come back exactly, even when they exceed a full turn in radians: 10, 20 and 30
  // are not wrapped.
  EXPECT_TRUE(AffineVectorEquals(AnglesLerp(odd, odd, 0.5f), odd));
  ExpectNear(AnglesLerp({0, 0, 0.2f}, {0, 0, 0.6f}, 0.5f), {0, 0, 0.4f});
  const TAffineVector a{0.1f, -0.2f, 0.3f}, b{0.5f, 0.25f, -0.4f};
  ExpectNear(AnglesLerp(a, b, 0), a);
  ExpectNear(AnglesLerp(a, b, 1), b);
}

}  // namespace
