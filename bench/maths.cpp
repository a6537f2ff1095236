// Hot maths routines against the same operations in glm (benchmark-only peer). Each iteration
// works through a small table of prepared inputs so the compiler cannot fold the work away.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/maths/KVRGeometry.h"

using namespace kvr;

namespace {

// Also the divisor behind every reported rate: each benchmark passes iterations * N as its item
// count, so the figures compare single operations. A table of 4 x 4 float matrices takes 256 * 64
// bytes, 16 KB.
constexpr int N = 256;

// Repeatable input without a random generator, so both sides of a pair work on equal numbers. The
// salt picks a separate sequence and shifts its range to 0.1 * salt plus or minus 3: salt 1 gives
// -2.9 to 3.1, salt 15 gives -1.5 to 4.5. For i = 0 and salt 1 the result is sin(13) * 3 + 0.1,
// about 1.36.
float Value(int i, int salt) { return std::sin(float(i * 7 + salt * 13)) * 3.0f + 0.1f * salt; }

std::vector<TAffineVector> Vectors() {
  std::vector<TAffineVector> v(N);
  for (int i = 0; i < N; ++i) v[i] = {Value(i, 1), Value(i, 2), Value(i, 3)};
  return v;
}

std::vector<TMatrix4f> Matrices() {
  std::vector<TMatrix4f> m(N);
  for (int i = 0; i < N; ++i) {
    // The fixed 1 in the axis keeps it from ever being the zero vector.
    m[i] = MatrixMultiply(CreateRotationMatrix(TAffineVector{Value(i, 4), Value(i, 5), 1}, Value(i, 6)),
                          CreateTranslationMatrix({Value(i, 7), Value(i, 8), Value(i, 9)}));
    // Makes the matrix more than a rotation with a translation, yet still invertible: for a
    // rotation the determinant becomes 1 + 0.5 times the old m[0][0], which is never below 0.5.
    m[i][0][0] += 0.5f;
  }
  return m;
}

// Index for index, so our row r becomes glm's column r. To glm the matrix is the transpose, and a
// product has to be written with its operands swapped.
glm::mat4 ToGlm(const TMatrix4f& m) {
  glm::mat4 g;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) g[r][c] = m[r][c];
  return g;
}

std::vector<TQuaternion> Quaternions() {
  std::vector<TQuaternion> q(N);
  for (int i = 0; i < N; ++i) {
    q[i] = QuaternionFromEuler(Value(i, 10) * 30, Value(i, 11) * 30, Value(i, 12) * 30, roXYZ);
  }
  return q;
}

// --- vector normalise ------------------------------------------------------------------------
void BM_Normalize_Ours(benchmark::State& state) {
  const auto v = Vectors();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(AffineVectorNormalize(v[i]));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_Normalize_Ours);

void BM_Normalize_Glm(benchmark::State& state) {
  const auto src = Vectors();
  std::vector<glm::vec3> v(N);
  // Converted ahead of the loop, so the copying is not part of glm's time.
  for (int i = 0; i < N; ++i) v[i] = {src[i].X, src[i].Y, src[i].Z};
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(glm::normalize(v[i]));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_Normalize_Glm);

// --- matrix multiply -------------------------------------------------------------------------
void BM_MatrixMultiply_Ours(benchmark::State& state) {
  const auto m = Matrices();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(MatrixMultiply(m[i], m[(i + 1) % N]));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_MatrixMultiply_Ours);

void BM_MatrixMultiply_Glm(benchmark::State& state) {
  const auto src = Matrices();
  std::vector<glm::mat4> m(N);
  for (int i = 0; i < N; ++i) m[i] = ToGlm(src[i]);
  // The operands are swapped against BM_MatrixMultiply_Ours because ToGlm transposes: the
  // transpose of A * B is B's transpose times A's. Both sides thus compute the same product, and
  // the last entry, 255, pairs with entry 0.
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(m[(i + 1) % N] * m[i]);
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_MatrixMultiply_Glm);

// --- matrix inverse --------------------------------------------------------------------------
void BM_MatrixInvert_Ours(benchmark::State& state) {
  const auto m = Matrices();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) {
      // InvertMatrix works in place, so it gets a copy. Inverting the table itself would flip each
      // entry between matrix and inverse from one iteration to the next and let rounding errors
      // build up. The copy is part of the measured time.
      TMatrix4f r = m[i];
      InvertMatrix(r);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_MatrixInvert_Ours);

void BM_MatrixInvert_Glm(benchmark::State& state) {
  const auto src = Matrices();
  std::vector<glm::mat4> m(N);
  for (int i = 0; i < N; ++i) m[i] = ToGlm(src[i]);
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(glm::inverse(m[i]));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_MatrixInvert_Glm);

// --- sphere in frustum -----------------------------------------------------------------------
// A perspective-like frustum; centres spread inside, outside and near its edges.
TRenderContextClippingInfo Clipping() {
  TMatrix4f proj = ZeroMatrix;
  // The eye looks down -z, with w = -z from the -1 in [2][3]. The two depth terms put the near
  // plane at 1 and the far plane at 101. At depth d the view reaches d / 1.2 to each side and d /
  // 1.6 up and down.
  proj[0][0] = 1.2f;
  proj[1][1] = 1.6f;
  proj[2][2] = -1.02f;
  proj[2][3] = -1;
  proj[3][2] = -2.02f;
  // Only the planes are filled in below; the other fields keep what the empty braces give them.
  TRenderContextClippingInfo c{};
  ExtractFrustumPlanes(proj, c.Frustum);
  return c;
}

std::vector<TAffineVector> Centres() {
  std::vector<TAffineVector> v(N);
  // x runs from -6.8 to 17.2, y from -6.4 to 17.6 and z from -0.5 to -90.5, so each centre lies in
  // front of the eye, and none lies beyond the far plane at 101.
  for (int i = 0; i < N; ++i) v[i] = {Value(i, 13) * 4, Value(i, 14) * 4, -std::fabs(Value(i, 15)) * 20 - 0.5f};
  return v;
}

void BM_SphereInFrustum_Ours(benchmark::State& state) {
  const auto c = Clipping();
  const auto centres = Centres();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(IsSphereInFrustum(centres[i], c, 1.5f));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_SphereInFrustum_Ours);

void BM_SphereInFrustumPlanes_Ours(benchmark::State& state) {
  const auto c = Clipping();
  const auto centres = Centres();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(IsSphereInFrustumPlanes(centres[i], c.Frustum, 1.5f));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_SphereInFrustumPlanes_Ours);

// glm has no frustum test: the plain six-plane test written with glm types.
void BM_SphereInFrustumPlanes_Glm(benchmark::State& state) {
  const auto c = Clipping();
  glm::vec4 planes[6];
  for (int p = 0; p < 6; ++p) {
    const TVector4f& f = c.Frustum[p];
    // Dividing all four parts by the normal's length turns dot + w into a true distance that the
    // radius 1.5 can be added to. With a normal of length 2 the radius would count as only 0.75.
    const float len = std::sqrt(f.X * f.X + f.Y * f.Y + f.Z * f.Z);
    planes[p] = glm::vec4(f.X, f.Y, f.Z, f.W) / len;
  }
  const auto src = Centres();
  std::vector<glm::vec3> centres(N);
  for (int i = 0; i < N; ++i) centres[i] = {src[i].X, src[i].Y, src[i].Z};
  for (auto _ : state)
    for (int i = 0; i < N; ++i) {
      // The loop stops at the first plane that rejects the sphere. A centre 1 behind a plane gives
      // -1 + 1.5 = 0.5 and stays in, one 2 behind gives -0.5 and is out; exactly 0 counts as out.
      bool inside = true;
      for (int p = 0; p < 6 && inside; ++p)
        inside = glm::dot(glm::vec3(planes[p]), centres[i]) + planes[p].w + 1.5f > 0;
      benchmark::DoNotOptimize(inside);
    }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_SphereInFrustumPlanes_Glm);

// --- quaternion slerp ------------------------------------------------------------------------
void BM_Slerp_Ours(benchmark::State& state) {
  const auto q = Quaternions();
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(QuaternionSlerp(q[i], q[(i + 1) % N], 0.3f));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_Slerp_Ours);

void BM_Slerp_Glm(benchmark::State& state) {
  const auto src = Quaternions();
  std::vector<glm::quat> q(N);
  // The glm constructor takes the real part first, then x, y and z.
  for (int i = 0; i < N; ++i) q[i] = glm::quat(src[i].Real, src[i].ImagX, src[i].ImagY, src[i].ImagZ);
  for (auto _ : state)
    for (int i = 0; i < N; ++i) benchmark::DoNotOptimize(glm::slerp(q[i], q[(i + 1) % N], 0.3f));
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_Slerp_Glm);

}  // namespace
