/*
 * Turns requests for fixed-function OpenGL state into GL calls and drops those which the cached
 * copy shows to be in force already. Setters compare with the copy, store the new value and then
 * call GL; several resets call GL without comparing, which brings both sides together again.
 * Switches made while a shader is on the stack go to that shader's hooks and are noted, and the
 * notes are settled with GL before another shader is applied. Whatever reaches GL acts on the
 * current context, so the caller must have one current.
 */
#include "render/gl/KVRState.h"

#include <cstring>

#include "render/gl/KVRContext.h"

namespace kvr {

// Floats and SetTextureMatrix hand these types to GL by reinterpreting their address, so padding
// or a change to double must stop the build.
static_assert(sizeof(TVector4f) == 4 * sizeof(GLfloat), "TVector4f is four floats as GL reads them");
static_assert(sizeof(TMatrix4f) == 16 * sizeof(GLfloat), "TMatrix4f is sixteen floats as GL reads them");

namespace {

// Indexed by TKVRCapability, so the rows must keep the order of that enum: capTexture2D is 20 and
// finds GL_TEXTURE_2D at index 20. A missing entry would still compile and leave zeros at the end.
constexpr GLenum kCapabilityGL[KVR_CAPABILITY_COUNT] = {
    GL_ALPHA_TEST,      GL_AUTO_NORMAL,          GL_BLEND,         GL_COLOR_MATERIAL,     GL_CULL_FACE,
    GL_DEPTH_TEST,      GL_DITHER,               GL_FOG,           GL_LIGHTING,           GL_LINE_SMOOTH,
    GL_LINE_STIPPLE,    GL_INDEX_LOGIC_OP,       GL_COLOR_LOGIC_OP, GL_NORMALIZE,         GL_POINT_SMOOTH,
    GL_POLYGON_SMOOTH,  GL_POLYGON_STIPPLE,      GL_SCISSOR_TEST,  GL_STENCIL_TEST,       GL_TEXTURE_1D,
    GL_TEXTURE_2D,      GL_TEXTURE_CUBE_MAP,     GL_TEXTURE_RECTANGLE, GL_CLIP_PLANE0,    GL_POLYGON_OFFSET_POINT,
    GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL, KVR_GL_DEPTH_CLAMP_NV};

// Looked up rather than computed because the orders differ: testAlways is 1, but GL_NEVER + 1 is
// GL_LESS.
constexpr GLenum kTestFunctionGL[] = {GL_NEVER, GL_ALWAYS,  GL_LESS,     GL_LEQUAL,
                                      GL_EQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};

// Follows the member order of TKVRBlendFactor; a factor added to one must be added at the same
// place in the other.
constexpr GLenum kBlendFactorGL[] = {GL_ZERO,
                                     GL_ONE,
                                     GL_SRC_COLOR,
                                     GL_ONE_MINUS_SRC_COLOR,
                                     GL_DST_COLOR,
                                     GL_ONE_MINUS_DST_COLOR,
                                     GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA,
                                     GL_CONSTANT_COLOR,
                                     GL_ONE_MINUS_CONSTANT_COLOR,
                                     GL_CONSTANT_ALPHA,
                                     GL_ONE_MINUS_CONSTANT_ALPHA,
                                     GL_SRC_ALPHA_SATURATE};

constexpr GLenum kCulledFacesGL[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};

const GLfloat* Floats(const TVector4f& v) { return reinterpret_cast<const GLfloat*>(&v); }
GLfloat* Floats(TVector4f& v) { return reinterpret_cast<GLfloat*>(&v); }

TVector4f MakeColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  TVector4f v{};
  GLfloat* f = Floats(v);
  f[0] = r;
  f[1] = g;
  f[2] = b;
  f[3] = a;
  return v;
}

// Bitwise comparison, as the driver would see a difference.
bool SameBits(const TVector4f& a, const TVector4f& b, int count) {
  // A count of 3 leaves alpha out. Unlike a float comparison, 0.0 and -0.0 differ here and are
  // sent again, while a NaN with the same bits counts as equal.
  return std::memcmp(&a, &b, sizeof(GLfloat) * static_cast<size_t>(count)) == 0;
}

// Index into the two-element material arrays. GL_FRONT_AND_BACK also gives -1, so the per-face
// setters ignore it and the getters answer zero for it.
int FaceIndex(GLenum face) {
  if (face == GL_FRONT) return 0;
  if (face == GL_BACK) return 1;
  return -1;
}

}  // namespace

int32_t TextureBindCount = 0;

// These three lookups do no range check; the argument must be a real member of its enum.
GLenum CapabilityToGL(TKVRCapability c) { return kCapabilityGL[c]; }
GLenum TestFunctionToGL(TKVRTestFunction f) { return kTestFunctionGL[f]; }
GLenum BlendFactorToGL(TKVRBlendFactor f) { return kBlendFactorGL[f]; }

// The base hooks pass the switch straight to GL and leave the cache alone, since DirectSetGLState
// has already recorded it.
void TKVRStateShader::DoEnable(TKVRCapability state) { GL->glEnable(CapabilityToGL(state)); }
void TKVRStateShader::DoDisable(TKVRCapability state) { GL->glDisable(CapabilityToGL(state)); }

// Makes no GL call, so a cache can be built without a current context. ResetMaterialColors gives
// the copy and GL the same colours.
TKVRStateCache::TKVRStateCache() {
  for (int i = 0; i < 2; ++i) FEmission[i] = FAmbient[i] = FDiffuse[i] = FSpecular[i] = MakeColor(0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------------
// Enable states
// ---------------------------------------------------------------------------------------------------

void DirectSetGLState(TKVRStateCache& cache, TKVRCapability state, bool enabled) {
  // The set records what was asked for, even if the shader's hook below does something else with
  // it; SyncShaderSwitchedStates relies on that.
  if (enabled)
    cache.FStates |= CapabilityBit(state);
  else
    cache.FStates &= ~CapabilityBit(state);
  if (TKVRStateShader* shader = cache.GetActiveShader()) {
    // Noted because the hook need not have called GL. For capColorMaterial, member 3, this raises
    // bit 0x8, and GL gets the recorded value when the shader changes.
    cache.FShaderSwitched |= CapabilityBit(state);
    if (enabled)
      shader->DoEnable(state);
    else
      shader->DoDisable(state);
  } else if (enabled) {
    GL->glEnable(CapabilityToGL(state));
  } else {
    GL->glDisable(CapabilityToGL(state));
  }
}

void DirectSetEnabled(TKVRStateCache& cache, TKVRCapability state) { DirectSetGLState(cache, state, true); }
void DirectSetDisabled(TKVRStateCache& cache, TKVRCapability state) { DirectSetGLState(cache, state, false); }
void DirectEnable(TKVRStateCache& cache, TKVRCapability state) { cache.Enable(state); }
void DirectDisable(TKVRStateCache& cache, TKVRCapability state) { cache.Disable(state); }

void TKVRStateCache::Enable(TKVRCapability state) {
  if (!IsEnabled(state)) DirectSetGLState(*this, state, true);
}

void TKVRStateCache::Disable(TKVRCapability state) {
  if (IsEnabled(state)) DirectSetGLState(*this, state, false);
}

void TKVRStateCache::SetGLState(TKVRCapability state, bool enabled) {
  if (enabled)
    Enable(state);
  else
    Disable(state);
}

TKVRCapability TextureTargetToKVRState(GLenum target) {
  switch (target) {
    case GL_TEXTURE_1D:
      return capTexture1D;
    case GL_TEXTURE_CUBE_MAP:
      return capTextureCubeMap;
    case GL_TEXTURE_RECTANGLE:
      return capTextureRect;
    default:
      return capTexture2D;
  }
}

// ---------------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------------

void TKVRStateCache::SetDepthMask(bool flag) {
  // The copy starts with GL's own initial value, true, so skipping is right even for the first
  // call.
  if (flag == FDepthWriteMask) return;
  FDepthWriteMask = flag;
  GL->glDepthMask(flag ? GL_TRUE : GL_FALSE);
}

void TKVRStateCache::SetDepthFunc(TKVRTestFunction func) {
  if (func == FDepthFunc) return;
  FDepthFunc = func;
  GL->glDepthFunc(TestFunctionToGL(func));
}

void TKVRStateCache::SetAlphaFunc(TKVRTestFunction func, float ref) {
  // One GL call carries both values, so a change of either sends both: going from testGreater with
  // 0 to testGreater with 0.5 sends GL_GREATER and 0.5.
  if (func == FAlphaFunc && ref == FAlphaRef) return;
  FAlphaFunc = func;
  FAlphaRef = ref;
  GL->glAlphaFunc(TestFunctionToGL(func), ref);
}

void TKVRStateCache::SetBlendFunc(TKVRBlendFactor source, TKVRBlendFactor destination) {
  // Comparing the colour pair is enough: glBlendFunc sets the colour and alpha factors alike, and
  // the alpha copies are written only here, with the same values.
  if (source == FBlendSrc && destination == FBlendDst) return;
  FBlendSrc = FBlendSrcAlpha = source;
  FBlendDst = FBlendDstAlpha = destination;
  GL->glBlendFunc(BlendFactorToGL(source), BlendFactorToGL(destination));
}

void TKVRStateCache::SetLineWidth(float width) {
  if (width == FLineWidth) return;
  FLineWidth = width;
  GL->glLineWidth(width);
}

void TKVRStateCache::SetLineStippleFactor(int32_t factor) {
  if (factor == FLineStippleFactor) return;
  FLineStippleFactor = factor;
  // GL takes factor and pattern together, so each of the two stipple setters sends the other's
  // cached value along. GL clamps the factor to 1..256, whereas the copy keeps the number as
  // requested.
  GL->glLineStipple(factor, FLineStipplePattern);
}

void TKVRStateCache::SetLineStipplePattern(uint16_t pattern) {
  if (pattern == FLineStipplePattern) return;
  FLineStipplePattern = pattern;
  GL->glLineStipple(FLineStippleFactor, pattern);
}

void TKVRStateCache::SetCullFaceMode(TKVRCulledFaces mode) {
  if (mode == FCullFaceMode) return;
  FCullFaceMode = mode;
  GL->glCullFace(kCulledFacesGL[mode]);
}

void TKVRStateCache::SetPolygonOffset(float factor, float units) {
  if (factor == FPolygonOffsetFactor && units == FPolygonOffsetUnits) return;
  FPolygonOffsetFactor = factor;
  FPolygonOffsetUnits = units;
  GL->glPolygonOffset(factor, units);
}

void TKVRStateCache::SetColorMaterial(GLenum face, GLenum mode) {
  if (face == FColorMaterialFace && mode == FColorMaterialMode) return;
  FColorMaterialFace = face;
  FColorMaterialMode = mode;
  GL->glColorMaterial(face, mode);
}

void TKVRStateCache::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  // All four numbers must match to skip the call. The rectangle has an effect only while
  // capScissorTest is enabled.
  if (x == FScissor[0] && y == FScissor[1] && width == FScissor[2] && height == FScissor[3]) return;
  FScissor[0] = x;
  FScissor[1] = y;
  FScissor[2] = width;
  FScissor[3] = height;
  GL->glScissor(x, y, width, height);
}

void TKVRStateCache::SetPointSize(float size) {
  if (size == FPointSize) return;
  FPointSize = size;
  GL->glPointSize(size);
}

void TKVRStateCache::SetLogicOp(TKVRPixelLogic op) {
  if (op == FLogicOp) return;
  FLogicOp = op;
  // Works without a table because the enum follows GL's numbering: logicXor is 6, and 0x1500 + 6
  // is 0x1506, GL_XOR.
  GL->glLogicOp(GL_CLEAR + static_cast<GLenum>(op));
}

void TKVRStateCache::SetPolygonMode(GLenum face, GLenum mode) {
  // Both copies start at 0, which is no GL polygon mode, so the first request for a face gets
  // through.
  switch (face) {
    case GL_FRONT:
      if (mode == FPolygonMode[0]) return;
      FPolygonMode[0] = mode;
      break;
    case GL_BACK:
      if (mode == FPolygonMode[1]) return;
      FPolygonMode[1] = mode;
      break;
    case GL_FRONT_AND_BACK:
      // Both faces must already match. With the front at GL_LINE and the back at GL_FILL, asking
      // for GL_LINE on both still calls GL.
      if (mode == FPolygonMode[0] && mode == FPolygonMode[1]) return;
      FPolygonMode[0] = FPolygonMode[1] = mode;
      break;
    default:
      // Any other face value changes neither the copy nor GL.
      return;
  }
  GL->glPolygonMode(face, mode);
}

void TKVRStateCache::SetTextureBinding(int unit, GLenum target, GLuint name) {
  if (unit < 0 || unit >= KVR_TEXTURE_UNITS) return;
  // The copy is 64 bits wide so that -1, set by ResetTextureBindings, equals no 32-bit texture
  // name, not even 0. One name is kept per unit, without its target.
  if (FTextureBinding[unit] == static_cast<int64_t>(name)) return;
  FTextureBinding[unit] = name;
  GL->glBindTexture(target, name);
  // Counts only binds that reach GL; a request answered by the copy is not counted.
  ++TextureBindCount;
}

int64_t TKVRStateCache::TextureBinding(int unit) const {
  // A unit out of range also answers -1, the same as a unit whose next bind is forced.
  return unit >= 0 && unit < KVR_TEXTURE_UNITS ? FTextureBinding[unit] : -1;
}

// ---------------------------------------------------------------------------------------------------
// Material colours
// ---------------------------------------------------------------------------------------------------

void TKVRStateCache::SetFaceColor(GLenum face, GLenum pname, TVector4f (&cached)[2], const TVector4f& color,
                                  bool compareAlpha) {
  const int i = FaceIndex(face);
  // Without compareAlpha, a colour that differs only in alpha is dropped and the copy keeps its
  // old alpha: after (1, 1, 1, 1), a request for (1, 1, 1, 0) changes nothing. When red, green or
  // blue differs, all four values are stored and sent.
  if (i < 0 || SameBits(cached[i], color, compareAlpha ? 4 : 3)) return;
  cached[i] = color;
  GL->glMaterialfv(face, pname, Floats(color));
}

void TKVRStateCache::SetMaterialEmission(GLenum face, const TVector4f& color) {
  SetFaceColor(face, GL_EMISSION, FEmission, color, false);
}
void TKVRStateCache::SetMaterialAmbient(GLenum face, const TVector4f& color) {
  SetFaceColor(face, GL_AMBIENT, FAmbient, color, false);
}
void TKVRStateCache::SetMaterialDiffuse(GLenum face, const TVector4f& color) {
  // Alpha counts here because GL's lighting takes the alpha of a lit vertex from the diffuse
  // material colour.
  SetFaceColor(face, GL_DIFFUSE, FDiffuse, color, true);
}
void TKVRStateCache::SetMaterialSpecular(GLenum face, const TVector4f& color) {
  SetFaceColor(face, GL_SPECULAR, FSpecular, color, false);
}

void TKVRStateCache::SetMaterialShininess(GLenum face, int32_t value) {
  const int i = FaceIndex(face);
  // The value is not checked; callers must stay within GL's range of 0 to 128.
  if (i < 0 || FShininess[i] == value) return;
  FShininess[i] = value;
  GL->glMateriali(face, GL_SHININESS, value);
}

void TKVRStateCache::SetMaterialColors(GLenum face, const TVector4f& emission, const TVector4f& ambient,
                                       const TVector4f& diffuse, const TVector4f& specular, int32_t shininess) {
  // Each part is compared on its own, so a material that differs only in its ambient colour costs
  // one GL call.
  SetMaterialShininess(face, shininess);
  SetMaterialEmission(face, emission);
  SetMaterialAmbient(face, ambient);
  SetMaterialDiffuse(face, diffuse);
  SetMaterialSpecular(face, specular);
}

void TKVRStateCache::SetMaterialAlpha(GLenum face, float alpha) {
  const int i = FaceIndex(face);
  if (i < 0) return;
  // Points into the cached colour, so the write below updates the copy as well. GL has no call for
  // alpha alone: with (0.8, 0.8, 0.8, 1) cached and alpha 0.5, all of (0.8, 0.8, 0.8, 0.5) is
  // sent.
  GLfloat* d = Floats(FDiffuse[i]);
  if (std::memcmp(&d[3], &alpha, sizeof alpha) == 0) return;
  d[3] = alpha;
  GL->glMaterialfv(face, GL_DIFFUSE, d);
}

void TKVRStateCache::SetFrontAndBackMaterialColors(const TVector4f& emission, const TVector4f& ambient,
                                                   const TVector4f& diffuse, const TVector4f& specular,
                                                   int32_t shininess) {
  // Sent without comparing, one call for both faces.
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, Floats(emission));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, Floats(ambient));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, Floats(diffuse));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, Floats(specular));
  GL->glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
  // Both faces must be recorded, or a later per-face setter would compare with an old colour and
  // could wrongly skip its call.
  for (int i = 0; i < 2; ++i) {
    FEmission[i] = emission;
    FAmbient[i] = ambient;
    FDiffuse[i] = diffuse;
    FSpecular[i] = specular;
    FShininess[i] = shininess;
  }
}

void TKVRStateCache::ResetMaterialColors() {
  // These are GL's own initial material values. They are sent whatever the copy says, so this also
  // repairs the copy after code that called GL directly.
  const TVector4f ambient = MakeColor(0.2f, 0.2f, 0.2f, 1);
  const TVector4f diffuse = MakeColor(0.8f, 0.8f, 0.8f, 1);
  const TVector4f black = MakeColor(0, 0, 0, 1);
  const TVector4f white = MakeColor(1, 1, 1, 1);
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, Floats(ambient));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, Floats(diffuse));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, Floats(black));
  GL->glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, Floats(black));
  GL->glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 0);
  // The current vertex colour goes back to white too; the cache keeps no copy of it.
  GL->glColor4fv(Floats(white));
  for (int i = 0; i < 2; ++i) {
    FAmbient[i] = ambient;
    FDiffuse[i] = diffuse;
    FSpecular[i] = black;
    FEmission[i] = black;
    FShininess[i] = 0;
  }
}

// Generates the getters, which return a copy of the cached value and never ask GL; a face other
// than GL_FRONT or GL_BACK yields the given zero.
#define KVR_MATERIAL_GETTER(name, field, type, zero) \
  type TKVRStateCache::name(GLenum face) const {     \
    const int i = FaceIndex(face);                   \
    return i < 0 ? zero : field[i];                  \
  }
KVR_MATERIAL_GETTER(GetMaterialEmission, FEmission, TVector4f, TVector4f{})
KVR_MATERIAL_GETTER(GetMaterialAmbient, FAmbient, TVector4f, TVector4f{})
KVR_MATERIAL_GETTER(GetMaterialDiffuse, FDiffuse, TVector4f, TVector4f{})
KVR_MATERIAL_GETTER(GetMaterialSpecular, FSpecular, TVector4f, TVector4f{})
KVR_MATERIAL_GETTER(GetMaterialShininess, FShininess, int32_t, 0)
#undef KVR_MATERIAL_GETTER

float TKVRStateCache::GetMaterialDiffuseAlpha(GLenum face) const {
  const int i = FaceIndex(face);
  return i < 0 ? 0.0f : Floats(FDiffuse[i])[3];
}

// ---------------------------------------------------------------------------------------------------
// Texture matrix and winding
// ---------------------------------------------------------------------------------------------------

void TKVRStateCache::SetTextureMatrix(const TMatrix4f& matrix) {
  // Cleared even if the matrix happens to be the identity; the cost is one extra load at the next
  // reset.
  FTextureMatrixIsIdentity = false;
  GL->glMatrixMode(GL_TEXTURE);
  GL->glLoadMatrixf(reinterpret_cast<const GLfloat*>(&matrix));
  // Leaves GL in model-view mode whatever the mode was before, so callers must not count on
  // another matrix mode surviving. ResetTextureMatrix does the same when it loads.
  GL->glMatrixMode(GL_MODELVIEW);
}

void TKVRStateCache::ResetTextureMatrix() {
  // The flag starts false, so the first reset loads the identity.
  if (FTextureMatrixIsIdentity) return;
  GL->glMatrixMode(GL_TEXTURE);
  GL->glLoadIdentity();
  GL->glMatrixMode(GL_MODELVIEW);
  FTextureMatrixIsIdentity = true;
}

void TKVRStateCache::InvertFrontFace() {
  // Flipping always changes the value, so there is nothing to compare; a second call restores the
  // winding.
  FFrontFaceCCW = !FFrontFaceCCW;
  GL->glFrontFace(FFrontFaceCCW ? GL_CCW : GL_CW);
}

void TKVRStateCache::SetFrontFaceCW() {
  if (!FFrontFaceCCW) return;
  FFrontFaceCCW = false;
  GL->glFrontFace(GL_CW);
}

void TKVRStateCache::SetFrontFaceCCW() {
  if (FFrontFaceCCW) return;
  FFrontFaceCCW = true;
  GL->glFrontFace(GL_CCW);
}

void TKVRStateCache::ResetFrontFace() {
  // Unlike SetFrontFaceCCW, this calls GL even when the copy already says counter-clockwise, so it
  // corrects a winding changed behind the cache.
  GL->glFrontFace(GL_CCW);
  FFrontFaceCCW = true;
}

// ---------------------------------------------------------------------------------------------------
// Resets
// ---------------------------------------------------------------------------------------------------

void TKVRStateCache::ResetPolygonMode() {
  FPolygonMode[0] = FPolygonMode[1] = GL_FILL;
  GL->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void TKVRStateCache::ResetTextureBindings() {
  // Unbinds nothing in GL; it only makes the next SetTextureBinding on each unit go through, even
  // for name 0.
  for (int64_t& b : FTextureBinding) b = -1;
}

void TKVRStateCache::ResetGLStates() {
  // Enable states, depth, blend and the other compared values are left as they are, here and in
  // ResetAllGLStates.
  ResetPolygonMode();
  ResetMaterialColors();
  ResetTextureBindings();
  ResetFrontFace();
}

void TKVRStateCache::ResetAllGLStates() {
  ResetPolygonMode();
  ResetMaterialColors();
  ResetTextureBindings();
  // This step still trusts its flag and loads nothing when the matrix is recorded as the identity.
  ResetTextureMatrix();
  ResetFrontFace();
}

// ---------------------------------------------------------------------------------------------------
// Frame-buffer and shader stacks
// ---------------------------------------------------------------------------------------------------

TKVRFBOHandle* TKVRStateCache::GetActiveFrameBuffer() const {
  // Both stacks hold plain pointers and delete nothing, so an object must stay alive while it is
  // on one.
  return FFrameBufferCount > 0 ? FFrameBuffers[FFrameBufferCount - 1] : nullptr;
}

void TKVRStateCache::PushFrameBuffer(TKVRFBOHandle* fbo) {
  TKVRFBOHandle* top = GetActiveFrameBuffer();
  // Pushing the top again adds no entry, so a single pop removes it.
  if (!fbo || fbo == top) return;
  // Deeper nesting is refused: callers never go beyond the bound, and a refused push changes nothing.
  if (FFrameBufferCount >= KVR_STACK_DEPTH) return;
  if (top) top->Unbind();
  FFrameBuffers[FFrameBufferCount++] = fbo;
  fbo->Bind();
}

void TKVRStateCache::PopFrameBuffer(TKVRFBOHandle* fbo) {
  // Only the top can be popped; for any other buffer the stack stays as it is.
  if (fbo && fbo == GetActiveFrameBuffer()) {
    fbo->Unbind();
    FFrameBuffers[--FFrameBufferCount] = nullptr;
  }
  // Binds the predecessor again after a pop, and the unchanged top after a mismatch. When the
  // stack is empty nothing is bound here.
  if (TKVRFBOHandle* top = GetActiveFrameBuffer()) top->Bind();
}

TKVRStateShader* TKVRStateCache::GetActiveShader() const {
  return FShaderCount > 0 ? FShaders[FShaderCount - 1] : nullptr;
}

void TKVRStateCache::PushShader(TKVRStateShader* shader, TRenderContextInfo& rci, void* sender) {
  if (!shader) return;
  TKVRStateShader* active = GetActiveShader();
  // The active shader may be null here, so an override of IsSame must accept null.
  if (shader->IsSame(active)) return;
  // Checked before the active shader is suspended, so a refused push leaves that one applied.
  if (FShaderCount >= KVR_STACK_DEPTH) return;
  // The predecessor keeps its place on the stack but is taken out of GL, so that PopShader can
  // resume it and apply it again.
  if (active && active->Applied()) {
    active->DoSuspend();
    active->UnApply(rci);
  }
  SyncShaderSwitchedStates();
  // Entered before Apply, so that states switched inside Apply already reach this shader's own
  // hooks.
  FShaders[FShaderCount++] = shader;
  shader->Apply(rci, sender);
}

void TKVRStateCache::PopShader(TKVRStateShader* shader, TRenderContextInfo& rci) {
  TKVRStateShader* active = GetActiveShader();
  if (shader && active && shader->IsSame(active)) {
    // The shader may have been unapplied already by its user. It is still the top during UnApply,
    // so switches made there are noted and settled by the sync below.
    if (active->Applied()) active->UnApply(rci);
    FShaders[--FShaderCount] = nullptr;
    SyncShaderSwitchedStates();
  }
  // Also runs when nothing was popped: the current top is then resumed and applied again. The
  // sender it receives is this cache, not the one given to PushShader.
  if (TKVRStateShader* top = GetActiveShader()) {
    top->DoResume();
    top->Apply(rci, this);
  }
}

void TKVRStateCache::SyncShaderSwitchedStates() {
  // Stops as soon as no noted bit is left: for a mask of 0x8 the loop ends after member 3.
  for (int i = 0; FShaderSwitched != 0 && i < KVR_CAPABILITY_COUNT; ++i) {
    const auto state = static_cast<TKVRCapability>(i);
    if ((FShaderSwitched & CapabilityBit(state)) == 0) continue;
    FShaderSwitched &= ~CapabilityBit(state);
    // Calls GL directly. DirectSetGLState would hand the switch to the shader still on top during
    // PushShader and note the bit again.
    if (IsEnabled(state))
      GL->glEnable(CapabilityToGL(state));
    else
      GL->glDisable(CapabilityToGL(state));
  }
}

// ---------------------------------------------------------------------------------------------------
// Other
// ---------------------------------------------------------------------------------------------------

void TKVRStateCache::SetTextureMappingMode(int mode) {
  if (mode == FTextureMappingMode) return;
  FTextureMappingMode = mode;
  // Only the shader on top hears of a change; one pushed later has to read TextureMappingMode
  // itself.
  if (TKVRStateShader* shader = GetActiveShader()) shader->DoTextureMapping(mode);
}

void TKVRStateCache::IncludeShaderFlag(int n) {
  // The range check keeps the shift within the eight bits of the field: sfObjectUniforms is 2 and
  // raises 0x04, and ExcludeShaderFlag masks it out with 0xFB.
  if (n >= 0 && n < 8) FShaderFlags |= static_cast<uint8_t>(1u << n);
}
void TKVRStateCache::ExcludeShaderFlag(int n) {
  if (n >= 0 && n < 8) FShaderFlags &= static_cast<uint8_t>(~(1u << n));
}
void TKVRStateCache::IncludeShaderIndex(int n) {
  if (n >= 0 && n < 8) FShaderIndices |= static_cast<uint8_t>(1u << n);
}

// Saves and restores GL's side only. A cached item that the mask covers must be set back through
// the cache before PopAttrib, or the copy and GL will disagree afterwards.
void TKVRStateCache::PushAttrib(GLbitfield mask) { GL->glPushAttrib(mask); }
void TKVRStateCache::PopAttrib() { GL->glPopAttrib(); }

}  // namespace kvr
