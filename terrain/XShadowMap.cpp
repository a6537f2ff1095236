/*
 * Renders the shadow-receiving world, with a light-view depth pass first when shadows are on and
 * possible. DoRender drives it: RenderDepthPass fills the depth texture, then the parts are drawn
 * with that texture compared on unit 3 between BeginShadowTexture and EndShadowTexture.
 * FLightProjection and FLightModelView link the steps: they carry the camera's matrices into
 * SetupLightMatrices, come out as the light's, and are read again for the texture matrix. The
 * matrix helpers work on column-vector doubles, and RowForm turns the results into the engine's
 * float matrices. Code that selects unit 3 returns to unit 0 before it ends, and each light shader
 * push needs its matching pop.
 */
#include "terrain/XShadowMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/game/XMath.h"
#include "render/game/XHighlightRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "world/partition/XViewFrustum.h"

namespace kvr {

namespace {

// A column-vector matrix in doubles (y = M x), for the light view's arithmetic.
struct TM {
  // Indexed as row, then column, so a translation sits in m[0..2][3]. A product A * B applies B
  // first.
  double m[4][4];
  static TM Identity() {
    TM r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
  TM operator*(const TM& b) const {
    // The braces zero the sum matrix, which the += below relies on.
    TM r{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
  }
  void Apply(const double in[4], double out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3] * in[3];
  }
  // Zero extents and zero-length axes are not tested where they divide; they surface as infinities
  // or NaN, and callers use this to fall back.
  bool Finite() const {
    for (const auto& row : m)
      for (double v : row)
        if (!std::isfinite(v)) return false;
    return true;
  }
};

// The engine's row-vector matrix of a column-vector one, and back.
TMatrix4f RowForm(const TM& a) {
  // Transposing moves the translation into the last row. In memory that is the column-major order
  // glLoadMatrixf expects, so the result can be handed to GL as it is.
  TMatrix4f r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = float(a.m[j][i]);
  return r;
}
TM ColumnForm(const TMatrix4f& a) {
  TM r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = a[j][i];
  return r;
}

TM Translate(double x, double y) {
  TM r = TM::Identity();
  r.m[0][3] = x;
  r.m[1][3] = y;
  return r;
}
TM Scale2(double x, double y) {
  TM r = TM::Identity();
  r.m[0][0] = x;
  r.m[1][1] = y;
  return r;
}

// Maps the box onto -1 .. 1 on each axis, looking along -z. With n = 0 and f = 100, z = 0 gives -1
// and z = -100 gives 1. Equal bounds divide by zero, which SetupLightMatrices catches with Finite.
TM Ortho(double l, double r, double b, double t, double n, double f) {
  TM o = TM::Identity();
  o.m[0][0] = 2 / (r - l);
  o.m[1][1] = 2 / (t - b);
  o.m[2][2] = -2 / (f - n);
  o.m[0][3] = -(r + l) / (r - l);
  o.m[1][3] = -(t + b) / (t - b);
  o.m[2][3] = -(f + n) / (f - n);
  return o;
}

// Builds side, up and backward axes as the rows, then a translation that puts the eye at the
// origin. The up vector need not be perpendicular to the view, but one parallel to it makes a zero
// side vector and so NaN entries.
TM LookAt(const TAffineVector& eye, const TAffineVector& centre, const TAffineVector& up) {
  double f[3] = {double(centre.X) - eye.X, double(centre.Y) - eye.Y, double(centre.Z) - eye.Z};
  auto normalise = [](double* v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  normalise(f);
  const double u0[3] = {up.X, up.Y, up.Z};
  double s[3] = {f[1] * u0[2] - f[2] * u0[1], f[2] * u0[0] - f[0] * u0[2], f[0] * u0[1] - f[1] * u0[0]};
  normalise(s);
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const double e[3] = {eye.X, eye.Y, eye.Z};
  TM r = TM::Identity();
  for (int j = 0; j < 3; ++j) {
    r.m[0][j] = s[j];
    r.m[1][j] = u[j];
    r.m[2][j] = -f[j];
  }
  r.m[0][3] = -(s[0] * e[0] + s[1] * e[1] + s[2] * e[2]);
  r.m[1][3] = -(u[0] * e[0] + u[1] * e[1] + u[2] * e[2]);
  r.m[2][3] = f[0] * e[0] + f[1] * e[1] + f[2] * e[2];
  return r;
}

bool AllZero(const TXGroundQuad& q) {
  for (const TAffineVector& p : q)
    if (p.X != 0 || p.Y != 0 || p.Z != 0) return false;
  return true;
}

double Length3(const TAffineVector& a) { return std::sqrt(double(a.X) * a.X + double(a.Y) * a.Y + double(a.Z) * a.Z); }

// A zero-length edge counts as cosine 0, so the parallel test in TrapezoidMatrix fails for a
// missing footprint instead of dividing by zero.
double Cosine(const TAffineVector& a, const TAffineVector& b) {
  const double la = Length3(a), lb = Length3(b);
  if (!(la > 0 && lb > 0)) return 0;
  return (double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z) / (la * lb);
}

TAffineVector Edge(const TXGroundQuad& q, int from, int to) {
  return {q[size_t(to)].X - q[size_t(from)].X, q[size_t(to)].Y - q[size_t(from)].Y, q[size_t(to)].Z - q[size_t(from)].Z};
}

// L1's corners put in order, the other footprints turned to its winding and corner order.
void OrderFootprints(TXGroundQuad (&q)[4]) {
  // An all-zero quad stands for a missing footprint. Without the first there is no reference
  // order, so the others stay as they are.
  if (AllZero(q[0])) return;
  TQuadCorners first;
  for (int i = 0; i < 4; ++i) first[i] = q[0][size_t(i)];
  OrderQuadCorners(first[0], first[1], first[2], first[3]);
  for (int i = 0; i < 4; ++i) q[0][size_t(i)] = first[i];
  for (int k = 1; k < 4; ++k) {
    if (AllZero(q[k])) continue;
    TQuadCorners c;
    for (int i = 0; i < 4; ++i) c[i] = q[k][size_t(i)];
    AlignQuadCorners(c, first);
    for (int i = 0; i < 4; ++i) q[k][size_t(i)] = c[i];
  }
}

// Puts the clip-space y into Z, so projected quads lie in the X/Z plane as the ground footprints
// do. TrapezoidMatrix swaps it back when it builds its corners.
void SwapYZ(TXGroundQuad& q) {
  for (TAffineVector& p : q) std::swap(p.Y, p.Z);
}

// Leaves the given matrix mode selected.
void LoadMatrix(GLenum mode, const TMatrix4f& m) {
  GL->glMatrixMode(mode);
  GL->glLoadMatrixf(&m[0][0]);
}

}  // namespace

// ---- The trapezoid --------------------------------------------------------------------------------

bool TrapezoidToSquareMatrix(const TVector4f (&v)[4], TMatrix4f& out) {
  // (v3, v2) is the top line, (v0, v1) the base line; the sides run v0-v3 and v1-v2.
  const double t0[2] = {v[3].X, v[3].Y}, t1[2] = {v[2].X, v[2].Y}, b0[2] = {v[0].X, v[0].Y}, b1[2] = {v[1].X, v[1].Y};
  auto apply = [](const TM& m, const double p[2], double out2[2]) {
    const double in[4] = {p[0], p[1], 0, 1};
    double r[4];
    m.Apply(in, r);
    out2[0] = r[0] / r[3];
    out2[1] = r[1] / r[3];
  };
  // The top line's centre to the origin, the top line onto the x axis, the base above it.
  const TM t1m = Translate(-(t0[0] + t1[0]) / 2, -(t0[1] + t1[1]) / 2);
  double ux = t1[0] - t0[0], uy = t1[1] - t0[1];
  const double ul = std::sqrt(ux * ux + uy * uy);
  // A top line without length has no direction to rotate onto the x axis.
  if (!(ul > 1e-12)) return false;
  ux /= ul, uy /= ul;
  TM rot = TM::Identity();
  // The rows are the top line's unit direction and its left normal, so the direction lands on +x.
  rot.m[0][0] = ux, rot.m[0][1] = uy, rot.m[1][0] = -uy, rot.m[1][1] = ux;
  const double bc[2] = {(b0[0] + b1[0]) / 2, (b0[1] + b1[1]) / 2};
  double p[2];
  apply(rot * t1m, bc, p);
  // Mirrors in y when the base came out below the top line; the later steps count on a base with
  // positive y.
  if (p[1] < 0) rot = Scale2(1, -1) * rot;
  TM m = rot * t1m;
  double T0[2], T1[2], B0[2], B1[2], BC[2];
  apply(m, t0, T0), apply(m, t1, T1), apply(m, b0, B0), apply(m, b1, B1), apply(m, bc, BC);
  // BC[1] is now the trapezoid's height, and a flat one cannot be stretched to the square.
  if (!(BC[1] > 1e-12)) return false;
  // The side lines' intersection.
  float ix = 0, iy = 0;
  // With a base longer than the top, the sides meet below the top line, at negative y. An
  // intersection at or above it takes the branch for parallel sides too.
  if (!LinesIntersect2D(float(T0[0]), float(T0[1]), float(B0[0]), float(B0[1]), float(T1[0]), float(T1[1]),
                        float(B1[0]), float(B1[1]), ix, iy) ||
      !(iy < -1e-9)) {
    // Parallel sides: translation, rotation and scaling onto the square only.
    const double h = std::fabs(T1[0] - T0[0]) / 2;
    // Read from right to left: scale half the top width to 1 and the height to 2, then lower by 1.
    // With a top 4 wide and a height of 5 the factors are 0.5 and 0.4, so the top lands at y = -1
    // and the base at 1.
    m = Translate(0, -1) * Scale2(1 / h, 2 / BC[1]) * m;
    out = RowForm(m);
    return m.Finite();
  }
  // The sides' intersection goes to the origin, so that both side lines become rays from it and a
  // later divide by y can make them vertical.
  m = Translate(-ix, -iy) * m;
  // The top line's centre was at the origin before the last translation.
  const double tc[2] = {-ix, -iy};
  double top[2];
  // Shear to symmetry about the y axis, then the top corners to (+-1, 1).
  TM shear = TM::Identity();
  // Shifts x in proportion to y, which keeps the origin fixed and brings the top centre to x = 0.
  // For an intersection at (1, -2) the centre is (-1, 2) and the factor 0.5, giving -1 + 0.5 * 2 =
  // 0.
  shear.m[0][1] = -tc[0] / tc[1];
  m = shear * m;
  apply(m, t1, top);
  // After this the sides are x = y and x = -y, and the base height yb equals the ratio of base
  // length to top length.
  m = Scale2(1 / std::fabs(top[0]), 1 / top[1]) * m;
  apply(m, bc, BC);
  const double yb = BC[1];
  // Must exceed 1, as 1 - yb is the divisor in the next step.
  if (!(yb > 1 + 1e-9)) return false;
  // The wedge onto a rectangle (x / y), its y onto -1 (top) .. 1 (base).
  const double bb = 2 * yb / (1 - yb), aa = -1 - bb;
  TM n{};
  n.m[0][0] = 1;
  n.m[1][1] = aa;
  n.m[1][3] = bb;
  n.m[2][2] = 1;
  // Makes w equal to y, so the perspective divide turns the sides into x = 1 and x = -1. Depth is
  // divided by y as well; the depth pass and the texture lookup use the same matrix, so their
  // depths stay comparable.
  n.m[3][1] = 1;
  m = n * m;
  out = RowForm(m);
  return m.Finite();
}

// ---- TXShadowMap ------------------------------------------------------------------------------------

static const bool ShadowMapRegistered = [] {
  // Runs during static initialisation and ties the class name to a factory, so the part can be
  // created by name.
  RegisterRenderPart("TXShadowMap", [] { return static_cast<TObject*>(new TXShadowMap()); });
  return true;
}();
// The extern gives this constant external linkage, so another unit can refer to it and thereby
// have this one, with its registration, linked in from a library.
extern "C" const bool XShadowMapRegistered = ShadowMapRegistered;

TXShadowMap::TXShadowMap(TComponent* owner)
    : FLightShaderSelector(std::make_unique<TXLightShader>()), FFrustum(std::make_unique<TXViewFrustum>()) {
  (void)owner;
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  // Set here because Reset does not touch the blending colour.
  BlendingDiffuse = {0.329412f, 0.329412f, 0.329412f, 1.0f};
  Reset();
}

// Defined here, where the handle, shader and frustum types are complete; the header only declares
// them, and unique_ptr needs the full types to delete.
TXShadowMap::~TXShadowMap() { FreeTextures(); }

// Only the pointer is stored, so the table must outlive its use here. Null selects the driver's
// own flags in CheckCapabilities. Clearing both results makes the next query examine again.
void TXShadowMap::SetGLCapabilities(const TKVRGLExtensionFlags* flags) {
  FCaps = flags;
  FLightShaderSelector->SetGLCapabilities(flags);
  FExamined = FSupported = false;
}

// The GL objects go at once, but new ones are made only by the next depth pass, through
// FReallocate.
void TXShadowMap::Reset() {
  Shadowed = false;
  BlendingShadow = false;
  FDepthTextureWidth = FDepthTextureHeight = 1024;
  FExamined = FSupported = false;
  FARBDepthTexture = FARBShadow = FARBMultitexture = FARBShadowAmbient = FEXTFrameBufferObject = FColorAttachment = false;
  FTextureUnits = 0;
  FreeTextures();
  PolygonOffsetScale = 10;
  PolygonOffsetBias = 2;
  LightDepth = 100;
  FrustumMaxWidth = FrustumMaxHeight = 10;
  FrustumZOffset = 0;
  FFrustum->SetMaxWidth(10);
  FFrustum->SetMaxHeight(10);
  FFrustum->SetPlaneHeight(0);
  FReallocate = true;
  SpaceHeightScale = 1;
  FLastProgressTime = 0;
}

// Reads driver limits through GL, so it belongs where a context is current. Absent entry points
// leave the related capability off.
void TXShadowMap::CheckCapabilities() {
  const TKVRGLExtensionFlags& caps = FCaps ? *FCaps : KVRGLExtensions;
  // The extension flag alone is not enough, since the entry point is called directly later.
  FARBMultitexture = caps.ARB_multitexture && GL->glActiveTextureARB != nullptr;
  FARBDepthTexture = caps.ARB_depth_texture;
  FARBShadow = caps.ARB_shadow;
  GLint units = 0;
  if (FARBMultitexture && GL->glGetIntegerv) GL->glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  FTextureUnits = units;
  FSupported = FARBMultitexture && FARBDepthTexture && FARBShadow && FTextureUnits >= 2;
  FARBShadowAmbient = caps.ARB_shadow_ambient;
  FEXTFrameBufferObject = caps.EXT_framebuffer_object;
  // The colour texture beside the depth texture is used for one GPU vendor only; elsewhere the
  // frame buffer has depth alone.
  FColorAttachment = FSupported && FEXTFrameBufferObject && GL->glGetString && GetGPUVendor() == gvATI;
  FExamined = true;
}

bool TXShadowMap::GetBlendingShadow() {
  if (!FExamined) CheckCapabilities();
  return FARBShadowAmbient && BlendingShadow;
}

// A yes stands until Reset or SetGLCapabilities clears it, whereas a no is examined afresh on
// every call.
bool TXShadowMap::IsSupported() {
  if (!FSupported) CheckCapabilities();
  return FSupported;
}

bool TXShadowMap::GetShadowed() { return IsSupported() && Shadowed; }

namespace {
// A power of two has a single bit set: 1024 & 1023 is 0, while 96 & 95 is 64. Zero and negative
// values are refused first.
bool PowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }
}  // namespace

// An unchanged or unusable value is ignored silently, which keeps the present textures.
void TXShadowMap::SetDepthTextureWidth(int32_t value) {
  if (value == FDepthTextureWidth || !PowerOfTwo(value)) return;
  FDepthTextureWidth = value;
  FReallocate = true;
}

void TXShadowMap::SetDepthTextureHeight(int32_t value) {
  if (value == FDepthTextureHeight || !PowerOfTwo(value)) return;
  FDepthTextureHeight = value;
  FReallocate = true;
}

// Changes both sides or neither: one bad side rejects the whole call.
void TXShadowMap::SetDepthTextureSize(int32_t width, int32_t height) {
  if ((width == FDepthTextureWidth && height == FDepthTextureHeight) || !PowerOfTwo(width) || !PowerOfTwo(height))
    return;
  FDepthTextureWidth = width;
  FDepthTextureHeight = height;
  FReallocate = true;
}

// Doubles n while it is at most half of v, so 1000 ends at 512 and 1024 at 1024. Comparing with v
// / 2 keeps n from overflowing for large values. The textures are marked for renewal even if the
// size comes out the same.
void TXShadowMap::SetShadowMapResolution(int32_t value) {
  int32_t n = 1;
  const int32_t v = std::max(value, 128);
  while (n <= v / 2) n *= 2;
  FDepthTextureWidth = FDepthTextureHeight = n;
  FReallocate = true;
}

uint32_t TXShadowMap::DepthHandle() const { return FDepthTexture ? FDepthTexture->Handle() : 0; }

// ---- Textures ---------------------------------------------------------------------------------------

void TXShadowMap::CreateTextures() {
  // Relies on an earlier CheckCapabilities, for instance through GetShadowed; before that
  // FSupported is false and nothing is made.
  if (!FSupported) return;
  GL->glActiveTextureARB(GL_TEXTURE3_ARB);
  // A depth texture takes its border depth from the first component. At 1, the far end, points
  // beside the map pass the less-or-equal comparison and stay lit.
  const GLfloat border[4] = {1, 1, 1, 0};
  FDepthTexture = std::make_unique<TKVRTextureHandle>();
  FDepthTexture->AllocateHandle();
  GL->glBindTexture(GL_TEXTURE_2D, FDepthTexture->Handle());
  // The null pointer only reserves storage; the depth pass fills it.
  GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, FDepthTextureWidth, FDepthTextureHeight, 0,
                   GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  GL->glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Luminance copies the comparison result into red, green and blue, so under GL_MODULATE it
  // scales the fragment's colour.
  GL->glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  // A failed comparison then yields the blending colour's mean instead of 0; with the
  // constructor's colour that is about 0.33. BeginShadowTexture sets it again for each shadowed
  // draw.
  if (FARBShadowAmbient)
    GL->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FAIL_VALUE_ARB,
                        (BlendingDiffuse.X + BlendingDiffuse.Y + BlendingDiffuse.Z) / 3);
  for (GLenum coord : {GLenum(GL_S), GLenum(GL_T), GLenum(GL_R), GLenum(GL_Q)})
    GL->glTexGeni(coord, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  GL->glMatrixMode(GL_TEXTURE);
  GL->glLoadIdentity();
  GL->glMatrixMode(GL_MODELVIEW);
  // Takes the depth texture's size, as EXT_framebuffer_object wants equal dimensions for all
  // attachments.
  if (FColorAttachment) {
    FColorTexture = std::make_unique<TKVRTextureHandle>();
    FColorTexture->AllocateHandle();
    GL->glBindTexture(GL_TEXTURE_2D, FColorTexture->Handle());
    GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, FDepthTextureWidth, FDepthTextureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     nullptr);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    GL->glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
  }
  GL->glBindTexture(GL_TEXTURE_2D, 0);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  // FreeTextures sets this flag, so a renewal has to free first and create afterwards.
  FReallocate = false;
}

// Can be called repeatedly, as absent handles are skipped. The frame buffer goes with the textures
// because they are attached to it; RenderDepthPass builds it again.
void TXShadowMap::FreeTextures() {
  if (FDepthTexture) FDepthTexture->DestroyHandle();
  if (FColorTexture) FColorTexture->DestroyHandle();
  if (FFrameBuffer) FFrameBuffer->DestroyHandle();
  FDepthTexture.reset();
  FColorTexture.reset();
  FFrameBuffer.reset();
  FReallocate = true;
}

// ---- The light shader and unit 3 ---------------------------------------------------------------------

bool TXShadowMap::LightShaderUsable() const {
  return FLightShaderSelector->Enabled() && FLightShaderSelector->GetGLSLSupport();
}

// The target is chosen before the push, so that the selector is applied with it. Pair with
// RemoveLightShader.
void TXShadowMap::ApplyLightShader(TRenderContextInfo& rci, int target) {
  FLightShaderSelector->SetShaderTarget(static_cast<TXShaderTarget>(target));
  if (rci.GLStates) rci.GLStates->PushShader(FLightShaderSelector.get(), rci, this);
}

void TXShadowMap::RemoveLightShader(TRenderContextInfo& rci) {
  if (rci.GLStates) rci.GLStates->PopShader(FLightShaderSelector.get(), rci);
}

// Puts a custom shader on for another renderer's objects. An active selector is first popped with
// its id, level and target noted, since those settings are about to change. The returned state
// must go to RestoreLightShader.
TXShaderPassState TXShadowMap::SwitchLightShader(TRenderContextInfo& rci, int32_t shaderId) {
  TXShaderPassState held;
  TXLightShader& shader = *FLightShaderSelector;
  if (rci.GLStates && rci.GLStates->GetActiveShader() == &shader) {
    held.ShaderId = shader.ShaderID();
    held.ShaderLevel = shader.ShaderLevel();
    held.ShaderTarget = shader.ShaderTarget();
    rci.GLStates->PopShader(&shader, rci);
    held.ShaderPopped = true;
  }
  shader.SetCustomShader(shaderId);
  if (rci.GLStates) rci.GLStates->PushShader(&shader, rci, this);
  return held;
}

// Pops the custom shader, then lets EndShaderPass bring back what was held. If nothing was popped
// by SwitchLightShader, the selector simply stays off.
void TXShadowMap::RestoreLightShader(TRenderContextInfo& rci, const TXShaderPassState& held) {
  TXLightShader& shader = *FLightShaderSelector;
  if (rci.GLStates && rci.GLStates->GetActiveShader() == &shader) rci.GLStates->PopShader(&shader, rci);
  // The last field is false because SwitchLightShader leaves unit 3 alone.
  EndShaderPass(rci, TXShaderPassState{held.ShaderPopped, held.ShaderId, held.ShaderLevel, held.ShaderTarget, false});
}

// Does nothing while the selector has no directly applied shader.
void TXShadowMap::ApplyDynamicUniforms(TXDynamicUniforms& uniforms) {
  if (TXCustomShader* direct = FLightShaderSelector->DirectShaderApplied()) direct->ApplyDynamicUniforms(uniforms);
}

// Toggles only the enable flag: the texture, its matrix and its generated coordinates stay on the
// unit, so shadows can be resumed cheaply.
void TXShadowMap::SetUnit3Texturing(bool on) {
  if (!GL->glActiveTextureARB) return;
  GL->glActiveTextureARB(GL_TEXTURE3_ARB);
  if (on)
    GL->glEnable(GL_TEXTURE_2D);
  else
    GL->glDisable(GL_TEXTURE_2D);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

// Takes the selector and the shadow texture off, noting just what it changed so that EndShaderPass
// undoes no more than that.
TXShaderPassState TXShadowMap::BeginShaderPass(TRenderContextInfo& rci) {
  TXShaderPassState held;
  TXLightShader& shader = *FLightShaderSelector;
  if (rci.GLStates && rci.GLStates->GetActiveShader() == &shader && shader.GetAppliedShader()) {
    held.ShaderId = shader.ShaderID();
    held.ShaderLevel = shader.ShaderLevel();
    held.ShaderTarget = shader.ShaderTarget();
    rci.GLStates->PopShader(&shader, rci);
    held.ShaderPopped = true;
    if (shader.Condition().Shadowed) {
      SetUnit3Texturing(false);
      held.Unit3Disabled = true;
    }
  } else if (GetShadowed() && FARBShadowAmbient) {
    // Covers shadows drawn without the light shader, where unit 3 acts through the fixed pipeline.
    SetUnit3Texturing(false);
    held.Unit3Disabled = true;
  }
  return held;
}

void TXShadowMap::EndShaderPass(TRenderContextInfo& rci, const TXShaderPassState& held) {
  TXLightShader& shader = *FLightShaderSelector;
  if (held.ShaderPopped) {
    // Level and target go back before the push. A custom target also needs its shader id, hence
    // the separate call.
    shader.SetShaderLevel(static_cast<TXShaderType>(held.ShaderLevel));
    if (held.ShaderTarget == stCustom)
      shader.SetCustomShader(held.ShaderId);
    else
      shader.SetShaderTarget(static_cast<TXShaderTarget>(held.ShaderTarget));
    if (rci.GLStates) rci.GLStates->PushShader(&shader, rci, this);
  }
  if (held.Unit3Disabled) SetUnit3Texturing(true);
}

// ---- The frame ----------------------------------------------------------------------------------------

void TXShadowMap::DoProgress(const TKVRProgressTimes& progressTime) {
  // Handed to the shaders as NewTime in the next DoRender.
  FLastProgressTime = progressTime.newTime;
  TXShadowMapPart::DoProgress(progressTime);
}

void TXShadowMap::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  (void)firstChildIndex, (void)lastChildIndex, (void)rci;
}

namespace {
void RenderPart(TKVRBaseSceneObject* part, TRenderContextInfo& rci) {
  if (part && part->Visible()) part->Render(rci);
}
}  // namespace

// The order carries the meaning: depth first, then the horizon before the shadow texture is on,
// then the terrain, the unshadowed markers, the objects and the ground cover.
void TXShadowMap::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  (void)renderChildren;
  const bool usable = LightShaderUsable();
  // A shadow pass needs something to apply it: either the ambient comparison of the fixed pipeline
  // or the light shader.
  const bool shadowPass = renderSelf && GetShadowed() && (FARBShadowAmbient || usable);
  // The render tree's post-processing switches reach the programs through the selector.
  const auto& post = FLightShader.PostOutputs();
  FLightShaderSelector->SetPostProcessParams(post[0], post[1], post[2], post[3], post[4], post[5]);
  if (usable) {
    // Filled before the depth pass, because that already applies the light shader for the terrain.
    TXCustomShaderEnv& env = FLightShaderSelector->Condition();
    env.Shadowed = shadowPass;
    env.ShadowSize = FDepthTextureWidth;
    env.ShadowColor = BlendingDiffuse;
    env.NewTime = float(FLastProgressTime);
  }
  if (shadowPass) RenderDepthPass(rci);
  if (rci.GLStates) rci.GLStates->ResetMaterialColors();
  RenderPart(HorizonRender, rci);
  if (shadowPass) BeginShadowTexture(rci);
  if (usable) ApplyLightShader(rci, stHF);
  RenderPart(Terrain, rci);
  if (usable) RemoveLightShader(rci);
  // Markers and highlights are drawn at full brightness; the unit comes back on for the objects.
  if (shadowPass) SetUnit3Texturing(false);
  RenderPart(GroupDataViewer, rci);
  RenderPart(HighlightRender, rci);
  if (shadowPass) SetUnit3Texturing(true);
  if (usable) ApplyLightShader(rci, stDef);
  RenderPart(SpacePartition, rci);
  if (usable) RemoveLightShader(rci);
  bool shaded = false;
  // Both hooks must be installed. The first decides on drawing and also fills in shaded, which
  // picks the shader target below.
  if (GroundCoverWanted && RenderGroundCover && GroundCoverWanted(shaded)) {
    if (usable) ApplyLightShader(rci, shaded ? stGrass : stNon);
    RenderGroundCover(rci);
    if (usable) RemoveLightShader(rci);
  }
  if (shadowPass) EndShadowTexture(rci);
}

void TXShadowMap::RenderDepthPass(TRenderContextInfo& rci) {
  // Reads the camera's matrices into the light members, where SetupLightMatrices expects them as
  // input before it overwrites them.
  GL->glGetFloatv(GL_PROJECTION_MATRIX, &FLightProjection[0][0]);
  GL->glGetFloatv(GL_MODELVIEW_MATRIX, &FLightModelView[0][0]);
  TKVRStateCache* states = rci.GLStates;
  bool pushedFrameBuffer = false;
  if (FEXTFrameBufferObject) {
    // Resizing only sets FReallocate, so new textures are made here, where they are needed.
    if (FReallocate || !FDepthTexture || FDepthTexture->Handle() == 0 ||
        (FColorAttachment && (!FColorTexture || FColorTexture->Handle() == 0))) {
      FreeTextures();
      CreateTextures();
    }
    if (!FFrameBuffer) FFrameBuffer = std::make_unique<TKVRFBOHandle>();
    // A handle of 0 marks a new frame buffer object, so attaching happens once per set of
    // textures.
    if (FFrameBuffer->Handle() == 0 && FDepthTexture) {
      if (FColorAttachment)
        FFrameBuffer->AttachDepthAndColorTextures(GL_TEXTURE_2D, FDepthTexture->Handle(), FColorTexture->Handle(),
                                                  FDepthTextureWidth, FDepthTextureHeight, nullptr);
      else
        FFrameBuffer->AttachTexture(GL_TEXTURE_2D, FDepthTexture->Handle(), FDepthTextureWidth, FDepthTextureHeight,
                                    nullptr, true);
    }
    if (states && FFrameBuffer->Handle() != 0) {
      states->PushFrameBuffer(FFrameBuffer.get());
      // Remembered because the clear and the pop below apply only if a frame buffer was pushed.
      pushedFrameBuffer = true;
      if (FColorAttachment) {
        FFrameBuffer->SetDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        FFrameBuffer->SetReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
      }
    }
  } else {
    auto floorPower = [](int32_t v) {
      int32_t n = 1;
      while (n <= v / 2) n *= 2;
      return n;
    };
    // Without frame buffer objects the light view is drawn into the window and copied, so the
    // texture must fit in the viewport: 1280 x 720 gives 1024 x 512.
    SetDepthTextureSize(floorPower(std::max(rci.ViewPortSizeX, 1)), floorPower(std::max(rci.ViewPortSizeY, 1)));
    if (FReallocate || !FDepthTexture || FDepthTexture->Handle() == 0) {
      FreeTextures();
      CreateTextures();
    }
  }
  // Sets the viewport and pushes both GL matrix stacks; the matching pops are near the end of this
  // method.
  SetupLightMatrices(rci);

  // Saved from the state cache so that the camera pass finds the same settings again.
  const bool cull = states && states->IsEnabled(capCullFace);
  const bool lighting = states && states->IsEnabled(capLighting);
  const bool offset = states && states->IsEnabled(capPolygonOffsetFill);
  const float factor = states ? states->PolygonOffsetFactor() : 0, units = states ? states->PolygonOffsetUnits() : 0;
  if (states) {
    // Without culling, faces turned away from the light write their depth too.
    states->Disable(capCullFace);
    states->Disable(capLighting);
    // Pushes the stored depths away from the light, so that a surface does not shadow itself
    // through rounding.
    states->SetPolygonOffset(PolygonOffsetScale, PolygonOffsetBias);
    states->Enable(capPolygonOffsetFill);
  }
  // Only depth is wanted; in the window path this also keeps the light view out of the picture.
  GL->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  if (pushedFrameBuffer) GL->glClear(GL_DEPTH_BUFFER_BIT);

  // Kept rather than assumed false, so a value set by the caller survives.
  const bool wasShadowPass = rci.ShadowPass;
  rci.ShadowPass = true;
  RenderPart(SpacePartition, rci);
  const bool usable = LightShaderUsable();
  if (usable) ApplyLightShader(rci, stNon);
  RenderPart(Terrain, rci);
  if (usable) RemoveLightShader(rci);
  rci.ShadowPass = wasShadowPass;

  // Copies the window's lower left corner, where the light viewport lies. It has to happen before
  // the depth buffer is cleared below.
  if (!FEXTFrameBufferObject && FDepthTexture && GL->glActiveTextureARB) {
    GL->glActiveTextureARB(GL_TEXTURE3_ARB);
    GL->glBindTexture(GL_TEXTURE_2D, FDepthTexture->Handle());
    GL->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, FDepthTextureWidth, FDepthTextureHeight);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  GL->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (states) {
    states->SetGLState(capCullFace, cull);
    states->SetGLState(capLighting, lighting);
    states->SetGLState(capPolygonOffsetFill, offset);
    states->SetPolygonOffset(factor, units);
  }
  GL->glViewport(0, 0, rci.ViewPortSizeX, rci.ViewPortSizeY);
  GL->glMatrixMode(GL_MODELVIEW);
  // Undoes the two pushes of SetupLightMatrices, which makes the camera's matrices current again
  // for BeginShadowTexture.
  GL->glPopMatrix();
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  // With no frame buffer pushed, the light's depths lie in the buffer the world is about to use,
  // so they are cleared away.
  if (pushedFrameBuffer)
    states->PopFrameBuffer(FFrameBuffer.get());
  else
    GL->glClear(GL_DEPTH_BUFFER_BIT);
}

// Expects the camera's matrices in FLightProjection and FLightModelView. It fits an orthographic
// box to the camera's frustum, rescales it to the visible footprints, then adds the trapezoid
// warp. The GL stacks stay pushed for the caller to pop.
void TXShadowMap::SetupLightMatrices(TRenderContextInfo& rci) {
  (void)rci;
  TXViewFrustum& f = *FFrustum;
  f.SetMaxWidth(FrustumMaxWidth);
  f.SetMaxHeight(FrustumMaxHeight);
  f.PlaneHeight = FrustumZOffset;
  f.ExtractPlanes(FLightProjection, FLightModelView);
  TXGroundQuad nearSet, farSet;
  // Corners 0 to 3 form the near set and 4 to 7 the far set.
  for (int i = 0; i < 4; ++i) {
    nearSet[size_t(i)] = f.ScaledCorners[size_t(i)];
    farSet[size_t(i)] = f.ScaledCorners[size_t(i + 4)];
  }
  // The camera's view direction in the world: the eye's -z axis.
  const bool lookingDown = -FLightModelView[1][2] < 0;
  // Heights at which the view is cut: the world's floor, just under the frustum's middle, the
  // scaled top plus AddHeight, and just under a near corner. A floor of 0, a top of 20, scale 1
  // and AddHeight 3 give 23 for the third.
  const float levels[4] = {SpaceMinHeight, f.MiddleCornerHeight() - 0.1f,
                           SpaceMinHeight + (SpaceMaxHeight - SpaceMinHeight) * SpaceHeightScale + AddHeight,
                           (lookingDown ? nearSet[0].Y : nearSet[1].Y) - 1e-5f};
  TXGroundQuad footprints[4];
  for (int i = 0; i < 4; ++i) {
    // The footprint is taken at PlaneHeight, so this must be set before each update.
    f.PlaneHeight = levels[i];
    f.UpdateGroundFootprint(footprints[i]);
    // Corners at the origin mark a missing footprint. Lifting them to the level would hide that
    // from the later tests for zero.
    for (TAffineVector& p : footprints[i])
      if (Length3(p) > 1e-5) p.Y = levels[i];
  }
  // Carried over: the next call starts its frustum with this plane height.
  FrustumZOffset = levels[3];
  OrderFootprints(footprints);

  GL->glViewport(0, 0, FDepthTextureWidth, FDepthTextureHeight);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  GL->glLoadIdentity();

  const TAffineVector direction{LightPosition.X - LightTarget.X, LightPosition.Y - LightTarget.Y,
                                LightPosition.Z - LightTarget.Z};
  float halfHeight = 0, halfWidth = 0;
  TAffineVector up{0, 1, 0}, centre{0, 0, 0}, eye{0, 0, 0};
  // Fills in the box's half sizes and the eye, centre and up vectors used for the light view.
  TXViewFrustum::FitLightRectangle(direction, nearSet, farSet, halfHeight, halfWidth, up, centre, eye, LightDepth);
  TM ortho = Ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0, LightDepth);
  const TM look = LookAt(eye, centre, up);
  // Stored before the next step because TrapezoidMatrix projects the footprints through these
  // members.
  FLightProjection = RowForm(ortho);
  FLightModelView = RowForm(look);
  float scaleX = 1, scaleY = 1;
  // The first call only measures how far the footprints reach in clip space. A half width of 50
  // with a reach of 0.8 becomes 40, so the texture is not spent on empty margins.
  TrapezoidMatrix(footprints, levels, scaleX, scaleY, true);
  if (scaleX > 1e-5) halfWidth *= scaleX;
  if (scaleY > 1e-5) halfHeight *= scaleY;
  ortho = Ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0, LightDepth);
  // The second call has to see the resized box, or its warp would be built for the old one.
  FLightProjection = RowForm(ortho);
  const TMatrix4f warp = TrapezoidMatrix(footprints, levels, scaleX, scaleY, false);
  // The warp acts on clip coordinates, so it comes after the orthographic projection.
  TM projection = ColumnForm(warp) * ortho;
  // A degenerate view leaves the plain orthographic fit, and a box without extent no light view.
  if (!projection.Finite()) projection = ortho;
  if (!projection.Finite() || !look.Finite()) {
    FLightProjection = IdentityMatrix;
    FLightModelView = IdentityMatrix;
  } else {
    FLightProjection = RowForm(projection);
  }
  LoadMatrix(GL_PROJECTION, FLightProjection);
  LoadMatrix(GL_MODELVIEW, FLightModelView);
}

// Projects the footprints into the light's clip space and merges them into one quad. With measure
// it reports the quad's reach in scaleX and scaleY; otherwise it returns the warp. Each early exit
// gives the identity, and scales of 1 unless measured.
TMatrix4f TXShadowMap::TrapezoidMatrix(const TXGroundQuad (&footprints)[4], const float (&levels)[4], float& scaleX,
                                       float& scaleY, bool measure) {
  scaleX = scaleY = 1;
  // Compares directions, with either sign accepted. The limits allow about 0.8 degrees between the
  // two footprints and about 0.26 degrees between opposite edges of one.
  const double c1 = Cosine(Edge(footprints[3], 0, 1), Edge(footprints[1], 0, 1));
  const double c2 = Cosine(Edge(footprints[3], 0, 1), Edge(footprints[3], 2, 3));
  // Footprints whose edges do not run parallel give no trapezoid: the plain fit stays.
  if (!(std::fabs(c1) > 0.9999 && std::fabs(c2) > 0.99999)) return IdentityMatrix;
  const TM view = ColumnForm(FLightProjection) * ColumnForm(FLightModelView);
  TXGroundQuad q[4];
  for (int k = 0; k < 4; ++k) {
    // A missing footprint stays zero, which keeps it out of the ordering and lets the merge below
    // test for it.
    q[k] = {};
    if (!(Length3(footprints[k][0]) > 1e-5)) continue;
    for (int i = 0; i < 4; ++i) {
      const TAffineVector& p = footprints[k][size_t(i)];
      const double in[4] = {p.X, p.Y, p.Z, 1};
      double out[4];
      view.Apply(in, out);
      q[k][size_t(i)] = {float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3])};
    }
    SwapYZ(q[k]);
  }
  // Ordered again after projection, since corners seen from the light can have another order than
  // on the ground.
  OrderFootprints(q);
  TXGroundQuad trapezoid = q[0];
  if (Length3(q[2][0]) > 0) TXViewFrustum::MergeFootprints(q[0], q[2], trapezoid);
  TXGroundQuad merged;
  // A level counts only strictly between the floor and the top. For a floor of 0 and a top of 23,
  // a camera level of 40 is left out.
  if (levels[1] > levels[0] && levels[1] < levels[2]) {
    // Merges into a separate quad because the trapezoid is itself an input.
    TXViewFrustum::MergeFootprints(trapezoid, q[1], merged);
    trapezoid = merged;
  }
  if (levels[3] > levels[0] && levels[3] < levels[2]) {
    TXViewFrustum::MergeFootprints(trapezoid, q[3], merged);
    trapezoid = merged;
  }
  if (AllZero(trapezoid)) return IdentityMatrix;
  if (measure) {
    // The reach is taken on both sides of the centre, as the box is symmetric. Z holds the
    // clip-space y here.
    float mx = 0, my = 0;
    for (const TAffineVector& p : trapezoid) {
      mx = std::max(mx, std::fabs(p.X));
      my = std::max(my, std::fabs(p.Z));
    }
    scaleX = mx;
    scaleY = my;
    return IdentityMatrix;
  }
  TQuadCorners c;
  for (int i = 0; i < 4; ++i) c[i] = trapezoid[size_t(i)];
  OrderQuadCorners(c[0], c[1], c[2], c[3]);
  TAffineVector fq[4];
  TVector4f v[4];
  for (int i = 0; i < 4; ++i) {
    // Swaps Y and Z back, so X and Y are clip coordinates again.
    fq[i] = {c[i].X, c[i].Z, c[i].Y};
    v[i] = {fq[i].X, fq[i].Y, -0.4f, 1};
  }
  auto dist2 = [](const TVector4f& a, const TVector4f& b) { return std::hypot(double(a.X) - b.X, double(a.Y) - b.Y); };
  // Lengths of the base line and the top line; j below is the distance between them.
  const double k = dist2(v[0], v[1]), k2 = dist2(v[2], v[3]);
  // The distance of F0 from the line through F2 along F2 - F3.
  const double lx = double(fq[2].X) - fq[3].X, ly = double(fq[2].Y) - fq[3].Y, ll = std::hypot(lx, ly);
  const double j = ll > 0 ? std::fabs((double(fq[0].X) - fq[2].X) * ly - (double(fq[0].Y) - fq[2].Y) * lx) / ll
                          : std::hypot(double(fq[0].X) - fq[2].X, double(fq[0].Y) - fq[2].Y);
  // A zero-area view would divide by nothing below: the plain fit stays.
  if (k < 1e-6 || j < 1e-6) return IdentityMatrix;
  // Limits how sharply the trapezoid narrows, and so how strong the warp gets. For k = 2, j = 2
  // and k2 = 0.02 the value is 0.02, under a limit of 0.07, so the top is widened to s = 0.07.
  if (j * k2 / k < CriticalAltitude) {
    const double s = CriticalAltitude * k / j;
    const double mx = (double(v[2].X) + v[3].X) / 2, my = (double(v[2].Y) + v[3].Y) / 2;
    // Along the top line's own direction, or the base line's when the top has no length.
    double dx = double(v[2].X) - v[3].X, dy = double(v[2].Y) - v[3].Y;
    if (std::hypot(dx, dy) < 1e-12) dx = double(v[1].X) - v[0].X, dy = double(v[1].Y) - v[0].Y;
    const double dl = std::hypot(dx, dy);
    dx /= dl, dy /= dl;
    // The top grows evenly about its midpoint, which leaves its position and direction unchanged.
    v[2].X = float(mx + dx * s / 2), v[2].Y = float(my + dy * s / 2);
    v[3].X = float(mx - dx * s / 2), v[3].Y = float(my - dy * s / 2);
  }
  TMatrix4f result = IdentityMatrix;
  // Measured on the corners before widening: the warp is used only if the base is at least as long
  // as the top, within a small tolerance.
  const double f01 = Length3({fq[0].X - fq[1].X, fq[0].Y - fq[1].Y, fq[0].Z - fq[1].Z});
  const double f23 = Length3({fq[2].X - fq[3].X, fq[2].Y - fq[3].Y, fq[2].Z - fq[3].Z});
  if (Length3(fq[0]) > 1e-5 && f01 - f23 > -1e-5) {
    // A failed call may already have written non-finite values into result, hence the reset.
    if (!TrapezoidToSquareMatrix(v, result)) result = IdentityMatrix;
  }
  return result;
}

// Run with the camera's model view matrix current, after the depth pass has popped the light's.
// Pair with EndShadowTexture, which pops the texture matrix.
void TXShadowMap::BeginShadowTexture(TRenderContextInfo& rci) {
  if (!GL->glActiveTextureARB) return;
  GL->glActiveTextureARB(GL_TEXTURE3_ARB);
  GL->glEnable(GL_TEXTURE_2D);
  if (rci.GLStates)
    rci.GLStates->SetTextureBinding(3, GL_TEXTURE_2D, DepthHandle());
  else
    GL->glBindTexture(GL_TEXTURE_2D, DepthHandle());
  const GLfloat planes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
  const GLenum gens[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
  for (int i = 0; i < 4; ++i) {
    GL->glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    // GL multiplies an eye plane by the inverse of the model view matrix current at this call.
    // With identity planes and the camera's matrix, the generated coordinates are therefore world
    // positions, whatever matrix a part draws with later.
    GL->glTexGenfv(coords[i], GL_EYE_PLANE, planes[i]);
    GL->glEnable(gens[i]);
  }
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  // GL applies the last multiplied matrix first: world to light view, to clip space, then halved
  // and shifted from -1 .. 1 to 0 .. 1. A clip value of -0.5 becomes 0.25.
  GL->glTranslatef(0.5f, 0.5f, 0.5f);
  GL->glScalef(0.5f, 0.5f, 0.5f);
  GL->glMultMatrixf(&FLightProjection[0][0]);
  GL->glMultMatrixf(&FLightModelView[0][0]);
  GL->glMatrixMode(GL_MODELVIEW);
  // Acts on the texture just bound to unit 3. Without blending, a failed comparison gives 0, so
  // the shadow is black in the fixed pipeline.
  if (FARBShadowAmbient)
    GL->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FAIL_VALUE_ARB,
                        BlendingShadow ? (BlendingDiffuse.X + BlendingDiffuse.Y + BlendingDiffuse.Z) / 3 : 0.0f);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

// Undoes BeginShadowTexture so that later drawing finds unit 3 idle.
void TXShadowMap::EndShadowTexture(TRenderContextInfo& rci) {
  if (!GL->glActiveTextureARB) return;
  GL->glActiveTextureARB(GL_TEXTURE3_ARB);
  GL->glDisable(GL_TEXTURE_2D);
  for (GLenum gen : {GLenum(GL_TEXTURE_GEN_S), GLenum(GL_TEXTURE_GEN_T), GLenum(GL_TEXTURE_GEN_R),
                     GLenum(GL_TEXTURE_GEN_Q)})
    GL->glDisable(gen);
  if (rci.GLStates)
    rci.GLStates->SetTextureBinding(3, GL_TEXTURE_2D, 0);
  else
    GL->glBindTexture(GL_TEXTURE_2D, 0);
  // Each unit has its own texture matrix stack, so the pop must happen while unit 3 is still
  // active.
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

}  // namespace kvr
