/*
 * Renders a frame into off-screen textures and draws it to the viewport through blur, glow and
 * tone-map passes. BeginCapture directs drawing into FSceneBuffer, or into a multisample buffer
 * that EndCapture copies there; RenderBlur then fills the blur and glow textures at a quarter of
 * the width and height, and RenderToneMap combines them with the scene. The steps must run in that
 * order, and FFrameCaptured makes the last two do nothing without a capture. Size changes only
 * raise dirty flags; the GL objects are rebuilt at the next step that uses them. Scope classes
 * undo bindings, shaders and matrices, also when a call throws.
 */
#include "render/game/XPHDR.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/text/KVRParser.h"
#include "render/game/XPHDRCollection.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

namespace {

// Binds a frame buffer through the state cache's stack unless it is the top already, and takes it off
// again when the scope is left.
class TFrameBufferScope {
public:
  TFrameBufferScope(TKVRStateCache& states, TKVRFBOHandle& buffer)
      : FStates(states), FBuffer(buffer), FPushed(states.GetActiveFrameBuffer() != &buffer) {
    if (FPushed) states.PushFrameBuffer(&buffer);
  }
  ~TFrameBufferScope() {
    if (FPushed) FStates.PopFrameBuffer(&FBuffer);
  }
  TFrameBufferScope(const TFrameBufferScope&) = delete;
  TFrameBufferScope& operator=(const TFrameBufferScope&) = delete;

private:
  TKVRStateCache& FStates;
  TKVRFBOHandle& FBuffer;
  bool FPushed;
};

// A shader on the state cache's shader stack for the scope (nothing for nil). A shader whose apply
// raises is taken off the stack again before the exception leaves.
class TShaderScope {
public:
  TShaderScope(TKVRStateCache& states, TKVRShader* shader, TRenderContextInfo& rci)
      : FStates(states), FShader(shader), FRci(rci) {
    if (!shader) return;
    // The stack depth tells whether PushShader really added an entry; only then is there something
    // to pop, here or in the destructor.
    const int depth = states.ShaderDepth();
    try {
      states.PushShader(shader, rci, nullptr);
    } catch (...) {
      if (states.ShaderDepth() > depth) states.PopShader(shader, rci);
      throw;
    }
    FPushed = states.ShaderDepth() > depth;
  }
  ~TShaderScope() {
    if (FPushed) FStates.PopShader(FShader, FRci);
  }
  TShaderScope(const TShaderScope&) = delete;
  TShaderScope& operator=(const TShaderScope&) = delete;

private:
  TKVRStateCache& FStates;
  TKVRShader* FShader;
  TRenderContextInfo& FRci;
  bool FPushed = false;
};

// A full-target quad's surroundings: the model-view matrix scaled so that a quad of w x h units
// centred on the origin fills the viewport, an identity projection, and the blend, depth-test,
// lighting and texture states as they were when the scope is left.
class TQuadScope {
public:
  TQuadScope(TKVRStateCache& states, int32_t w, int32_t h) : FStates(states) {
    FTextureState = TextureTargetToKVRState(TXPHDR::TextureTarget);
    FBlend = states.IsEnabled(capBlend);
    FDepthTest = states.IsEnabled(capDepthTest);
    FLighting = states.IsEnabled(capLighting);
    FTexture = states.IsEnabled(FTextureState);
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    // With w = 200 a vertex at x = 100 lands on 100 * 2 / 200 = 1, the right edge of clip space,
    // and x = -100 on the left edge.
    GL->glScalef(2.0f / float(w), 2.0f / float(h), 1);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
  }
  ~TQuadScope() {
    FStates.SetGLState(FTextureState, FTexture);
    FStates.SetGLState(capDepthTest, FDepthTest);
    FStates.SetGLState(capBlend, FBlend);
    FStates.SetGLState(capLighting, FLighting);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPopMatrix();
  }
  TQuadScope(const TQuadScope&) = delete;
  TQuadScope& operator=(const TQuadScope&) = delete;
  TKVRCapability TextureState() const { return FTextureState; }

private:
  TKVRStateCache& FStates;
  TKVRCapability FTextureState;
  bool FBlend, FDepthTest, FLighting, FTexture;
};

// Puts a unit's binding back to what the state cache held before (the caller has made the unit
// active); a binding the cache did not know is cleared.
void RestoreBinding(TKVRStateCache& states, int unit, int64_t previous) {
  states.SetTextureBinding(unit, TXPHDR::TextureTarget, previous > 0 ? GLuint(previous) : 0);
}

// The source files of the shader library file, in the order they are read: the bright pass, the
// blur, then fragment and vertex file of each tone-map variant.
struct TShaderKey {
  std::string Key;
  std::string* FileName;
};

}  // namespace

TXPHDR::TXPHDR()
    : FGaussShader(std::make_unique<TXPHDRGaussShader>()),
      FFilterShader(std::make_unique<TXPHDRFilterShader>()),
      FToneMapShader(std::make_unique<TXPHDRToneMapShader>()),
      FMaterialLibrary(std::make_unique<TKVRMaterialLibrary>()) {
  FMultisampleColor.SetInternalFormat(GL_RGBA8);
  FMultisampleDepth.SetInternalFormat(GL_DEPTH_COMPONENT24);
  SetSize(800, 600);
  SetSmallSize(200, 150);
  // SetSize and SetSmallSize raise flags only for a changed size; this raises all four, whatever
  // the fields held before.
  MarkDirty();
}

TXPHDR::~TXPHDR() {
  FToneMapShader->ColorCurveMaterial = nullptr;
  FGaussShader.reset();
  FFilterShader.reset();
  FToneMapShader.reset();
  // The frame buffers free their own depth render buffers with their names; the handles' destructors
  // free whatever is left.
  FreeResources();
}

// ---- Capabilities ------------------------------------------------------------------------------------

bool TXPHDR::Supported() {
  const TKVRGLExtensionFlags& e = KVRGLExtensions;
  // The textures are GL_TEXTURE_2D of the viewport's size, so they need textures of any size.
  return e.EXT_framebuffer_object && e.ARB_shader_objects && e.ARB_fragment_shader && e.ARB_vertex_shader &&
         e.ARB_texture_float && e.ARB_texture_non_power_of_two;
}

bool TXPHDR::ExtendedSupported() { return Supported() && KVRGLExtensions.ARB_draw_buffers; }

bool TXPHDR::MultisampleSupported() {
  const TKVRGLExtensionFlags& e = KVRGLExtensions;
  return e.EXT_framebuffer_object && e.EXT_framebuffer_multisample && e.EXT_framebuffer_blit;
}

bool TXPHDR::MultisampleActive(const TRenderContextInfo& rci) {
  if (!MultisampleSupported()) return false;
  // A value of -1 means not asked yet: the limit is read from GL once and kept, so a context must
  // be current at that call. The local starts at 0, so a query that writes nothing leaves
  // multisampling off.
  if (FMaxSamples == -1) {
    GLint samples = 0;
    GL->glGetIntegerv(GL_MAX_SAMPLES_EXT, &samples);
    FMaxSamples = samples;
  }
  const TKVRAntiAliasing aa = rci.Buffer ? rci.Buffer->AntiAliasing() : aaDefault;
  return FMaxSamples > 1 && aa != aaDefault && aa != aaNone && GetGPUVendor() == gvNVidia &&
         AdapterSubVersionBuild() < 131091;
}

// ---- Feature switches --------------------------------------------------------------------------------

void TXPHDR::SetDOF(bool value) { FToneMapShader->SetDOF(ExtendedSupported() && value); }
bool TXPHDR::DOFActive() const { return FToneMapShader->GetDOF() && ExtendedSupported(); }
void TXPHDR::SetCont(bool value) { FToneMapShader->SetCont(value); }
bool TXPHDR::ContActive() const { return FToneMapShader->GetCont(); }
void TXPHDR::SetGamma(bool value) { FToneMapShader->SetGamma(value); }
bool TXPHDR::GammaActive() const { return FToneMapShader->GetGamma(); }
void TXPHDR::SetSSAO(bool value) { FToneMapShader->SetSSAO(ExtendedSupported() && value); }
// SSAO and FXAA count only while DOF is active: with DOF off, GetSSAO may still be true and this
// returns false.
bool TXPHDR::SSAOActive() const { return DOFActive() && FToneMapShader->GetSSAO(); }
void TXPHDR::SetFXAA(bool value) { FToneMapShader->SetFXAA(ExtendedSupported() && value); }
bool TXPHDR::FXAAActive() const { return DOFActive() && FToneMapShader->GetFXAA(); }

// ---- Resources ---------------------------------------------------------------------------------------

TKVRStateCache& TXPHDR::States(TRenderContextInfo& rci) { return *rci.GLStates; }

void TXPHDR::SetSize(int32_t w, int32_t h) {
  // Asking for 800 x 600 again on an 800 x 600 target keeps its textures. The depth texture and
  // the multisample buffers follow the scene size, so their flags rise with it.
  if (w != FWidth || h != FHeight) FMultisampleDirty = FSceneDirty = FDepthDirty = true;
  FWidth = w;
  FHeight = h;
}

void TXPHDR::SetSmallSize(int32_t w, int32_t h) {
  if (w != FSmallWidth || h != FSmallHeight) FSmallDirty = true;
  FSmallWidth = w;
  FSmallHeight = h;
}

void TXPHDR::MarkDirty() { FMultisampleDirty = FSmallDirty = FSceneDirty = FDepthDirty = true; }

void TXPHDR::FreeResources() {
  for (TKVRContextHandle* h : std::initializer_list<TKVRContextHandle*>{
           &FSceneTexture, &FDepthTexture, &FPingTexture, &FBlurTexture, &FGlowTexture, &FMultisampleBuffer,
           &FMultisampleColor, &FMultisampleDepth, &FSceneBuffer, &FPingBuffer, &FBlurBuffer, &FGlowBuffer})
    h->DestroyHandle();
  MarkDirty();
  FDepthAttached = false;
  // A capture whose targets are gone has nothing left to show.
  FFrameCaptured = false;
}

void TXPHDR::MakeTexture(TKVRStateCache& states, TKVRTextureHandle& texture, GLint internalFormat, GLenum format,
                         int32_t w, int32_t h, bool depth) {
  texture.AllocateHandle();
  const int64_t previous = states.TextureBinding(0);
  // A name the driver hands out again may be one the cache still believes bound (its texture was
  // freed since): bind it for certain.
  if (previous == int64_t(texture.Handle()))
    GL->glBindTexture(TextureTarget, texture.Handle());
  else
    states.SetTextureBinding(0, TextureTarget, texture.Handle());
  // Only level 0 is given an image here, so the minifying filter must not ask for mipmaps; GL's
  // default does and would leave the texture incomplete.
  GL->glTexParameteri(TextureTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GL->glTexParameteri(TextureTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL->glTexParameteri(TextureTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  GL->glTexParameteri(TextureTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Sampling yields the depth value in red, green and blue alike.
  if (depth) GL->glTexParameteri(TextureTarget, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  GL->glTexImage2D(TextureTarget, 0, internalFormat, w, h, 0, format, GL_FLOAT, nullptr);
  RestoreBinding(states, 0, previous);
}

void TXPHDR::AttachColorTarget(TKVRStateCache& states, TKVRFBOHandle& buffer, TKVRTextureHandle& texture, int32_t w,
                               int32_t h) {
  buffer.DestroyHandle();
  buffer.AllocateHandle();
  // Attaching acts on the bound frame buffer, so the scope has to cover every call down to
  // CheckStatus. The depth buffer gets the texture's own size, as EXT_framebuffer_object demands
  // attachments of equal size.
  TFrameBufferScope bind(states, buffer);
  buffer.CreateRenderBuffer(GL_DEPTH_ATTACHMENT_EXT, GL_DEPTH_COMPONENT24, w, h);
  buffer.AttachTexture2D(GL_COLOR_ATTACHMENT0_EXT, TextureTarget, texture.Handle(), 0);
  buffer.CheckStatus();
}

void TXPHDR::FreeTarget(TKVRTextureHandle& texture, TKVRFBOHandle& buffer) {
  if (texture.Handle() == 0) return;
  texture.DestroyHandle();
  buffer.DestroyHandle();
  DrainGLErrors();
}

void TXPHDR::RecreateSceneTexture(TKVRStateCache& states) {
  FreeTarget(FSceneTexture, FSceneBuffer);
  MakeTexture(states, FSceneTexture, GL_RGBA8, GL_RGBA, FWidth, FHeight, false);
  AttachColorTarget(states, FSceneBuffer, FSceneTexture, FWidth, FHeight);
  FSceneDirty = false;
}

void TXPHDR::FreeDepthTexture(TKVRStateCache& states) {
  if (FDepthTexture.Handle() == 0) return;
  // The texture leaves FSceneBuffer first, so that the buffer does not keep a deleted texture as
  // its depth attachment.
  DetachDepth(states);
  FDepthTexture.DestroyHandle();
  DrainGLErrors();
}

void TXPHDR::BuildDepthTexture(TKVRStateCache& states) {
  MakeTexture(states, FDepthTexture, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, FWidth, FHeight, true);
  // The new texture is not on the buffer yet; the cleared flag makes BeginCapture attach it.
  FDepthAttached = false;
}

void TXPHDR::RecreateSmallTextures(TKVRStateCache& states) {
  for (auto [texture, buffer] : {std::pair{&FPingTexture, &FPingBuffer}, std::pair{&FBlurTexture, &FBlurBuffer},
                                 std::pair{&FGlowTexture, &FGlowBuffer}}) {
    FreeTarget(*texture, *buffer);
    MakeTexture(states, *texture, GL_RGBA8, GL_RGBA, FSmallWidth, FSmallHeight, false);
    AttachColorTarget(states, *buffer, *texture, FSmallWidth, FSmallHeight);
  }
  FSmallDirty = false;
}

void TXPHDR::RecreateMultisampleBuffers(TKVRStateCache& states, TRenderContextInfo& rci) {
  FMultisampleColor.DestroyHandle();
  FMultisampleDepth.DestroyHandle();
  FMultisampleBuffer.DestroyHandle();
  const TKVRAntiAliasing aa = rci.Buffer ? rci.Buffer->AntiAliasing() : aaDefault;
  for (TKVRRBOHandle* rb : {&FMultisampleColor, &FMultisampleDepth}) {
    rb->SetHeight(FHeight);
    rb->SetWidth(FWidth);
    rb->SetSampleMode(aa);
  }
  FMultisampleBuffer.AllocateHandle();
  {
    TFrameBufferScope bind(states, FMultisampleBuffer);
    FMultisampleBuffer.AttachRenderBufferObject(GL_COLOR_ATTACHMENT0_EXT, &FMultisampleColor);
    FMultisampleBuffer.AttachRenderBufferObject(GL_DEPTH_ATTACHMENT_EXT, &FMultisampleDepth);
    FMultisampleBuffer.CheckStatus();
  }
  FMultisampleDirty = false;
}

void TXPHDR::AttachDepth(TKVRStateCache& states) {
  if (!DOFActive() || FSceneBuffer.Handle() == 0 || FDepthAttached) return;
  TFrameBufferScope bind(states, FSceneBuffer);
  // The depth point holds one image, so the texture takes the place of the buffer's own depth
  // render buffer until DetachDepth.
  FSceneBuffer.AttachTexture2D(GL_DEPTH_ATTACHMENT_EXT, TextureTarget, FDepthTexture.Handle(), 0);
  FDepthAttached = true;
}

void TXPHDR::DetachDepth(TKVRStateCache& states) {
  if (!FDepthAttached || FSceneBuffer.Handle() == 0) return;
  TFrameBufferScope bind(states, FSceneBuffer);
  FSceneBuffer.AttachTexture2D(GL_DEPTH_ATTACHMENT_EXT, TextureTarget, 0, 0);
  FSceneBuffer.CheckStatus();
  // The buffer's own depth render buffer goes back, so that the scene still has a depth test
  // without the texture.
  if (TKVRRBOHandle* own = FSceneBuffer.RenderBuffer())
    FSceneBuffer.AttachRenderBufferObject(GL_DEPTH_ATTACHMENT_EXT, own);
  FDepthAttached = false;
}

// ---- The frame's steps -------------------------------------------------------------------------------

void TXPHDR::BeginCapture(TRenderContextInfo& rci) {
  // Cleared first, so that an inactive or failed capture leaves RenderBlur and RenderToneMap with
  // nothing to do.
  FFrameCaptured = false;
  if (!Active()) return;
  TKVRStateCache& states = States(rci);
  FCapturing = true;
  SetSize(rci.ViewPortSizeX, rci.ViewPortSizeY);
  const TKVRAntiAliasing aa = rci.Buffer ? rci.Buffer->AntiAliasing() : aaDefault;
  if (aa != FMultisampleColor.SampleMode()) {
    // The new mode is stored at once while the dirty flag stays up, so the rebuild waits for a
    // frame that really uses multisampling.
    FMultisampleDirty = true;
    FMultisampleColor.SetSampleMode(aa);
  }
  try {
    if (FSceneDirty) {
      // Runs before the scene buffer is replaced, because detaching needs the old buffer and puts
      // FDepthAttached back to false.
      FreeDepthTexture(states);
      RecreateSceneTexture(states);
    }
    states.PushFrameBuffer(&FSceneBuffer);
    // FCaptureTarget names the buffer this capture has on the state cache's stack; the catch block
    // and EndCapture pop exactly that one.
    FCaptureTarget = &FSceneBuffer;
    if (DOFActive()) {
      if (FDepthDirty) {
        FreeDepthTexture(states);
        BuildDepthTexture(states);
        FDepthDirty = false;
      } else if (FDepthTexture.Handle() == 0) {
        BuildDepthTexture(states);
      }
      if (!FDepthAttached) AttachDepth(states);
      // The depth attachment is no draw buffer: colour goes to attachment 0, depth to the depth
      // texture attached at the depth point.
      const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0_EXT};
      FSceneBuffer.SetDrawBuffers(1, buffers);
    } else if (FDepthAttached) {
      DetachDepth(states);
    }
    if (MultisampleActive(rci)) {
      states.PopFrameBuffer(&FSceneBuffer);
      // The scene buffer is left ready, with its depth attachment settled, because EndCapture
      // copies into it. The target is null during the rebuild, so a throw there does not pop the
      // scene buffer twice.
      FCaptureTarget = nullptr;
      if (FMultisampleDirty) RecreateMultisampleBuffers(states, rci);
      states.PushFrameBuffer(&FMultisampleBuffer);
      FCaptureTarget = &FMultisampleBuffer;
    }
  } catch (...) {
    if (FCaptureTarget) states.PopFrameBuffer(FCaptureTarget);
    FCaptureTarget = nullptr;
    FCapturing = false;
    throw;
  }
  // Only depth is cleared: the scene draws its whole colour.
  GL->glClear(GL_DEPTH_BUFFER_BIT);
  FFrameCaptured = true;
}

void TXPHDR::EndCapture(TRenderContextInfo& rci) {
  if (!FCapturing) return;
  FCapturing = false;
  TKVRFBOHandle* target = FCaptureTarget;
  FCaptureTarget = nullptr;
  if (!target) return;
  if (target == &FMultisampleBuffer) {
    // These binds go past the state cache, whose stack still holds the multisample buffer until
    // PopFrameBuffer below takes it off.
    GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    GL->glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, FMultisampleBuffer.Handle());
    GL->glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, FSceneBuffer.Handle());
    // Copying from a multisample buffer resolves its samples. Source and target rectangles must
    // have equal size for that, and a depth copy allows only GL_NEAREST.
    GL->glBlitFramebufferEXT(0, 0, FWidth, FHeight, 0, 0, FWidth, FHeight, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                             GL_NEAREST);
    GL->glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    GL->glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
  }
  States(rci).PopFrameBuffer(target);
}

void TXPHDR::Pass(TRenderContextInfo& rci, TKVRShader* shader, TKVRTextureHandle& source, TKVRFBOHandle& target) {
  TKVRStateCache& states = States(rci);
  const TKVRCapability s = TextureTargetToKVRState(TextureTarget);
  // A null shader leaves whatever is applied in force: nothing new for the plain copy in
  // RenderBlur, the Gauss shader in its loops.
  TShaderScope applied(states, shader, rci);
  TFrameBufferScope bind(states, target);
  states.SetTextureBinding(0, TextureTarget, source.Handle());
  DirectEnable(states, s);
  // The corners fit RenderBlur's TQuadScope: at 200 x 150 they are at 100 and 75 either way, which
  // the scale turns into the viewport's edges.
  const float x = float(FSmallWidth) / 2, y = float(FSmallHeight) / 2;
  GL->glBegin(GL_QUADS);
  GL->glTexCoord2f(1, 0);
  GL->glVertex2f(x, -y);
  GL->glTexCoord2f(1, 1);
  GL->glVertex2f(x, y);
  GL->glTexCoord2f(0, 1);
  GL->glVertex2f(-x, y);
  GL->glTexCoord2f(0, 0);
  GL->glVertex2f(-x, -y);
  GL->glEnd();
  // The next pass may draw into this texture, and sampling a texture while rendering into it is
  // undefined in GL.
  states.SetTextureBinding(0, TextureTarget, 0);
  DirectDisable(states, s);
}

void TXPHDR::RenderBlur(TRenderContextInfo& rci) {
  if (!FFrameCaptured) return;
  TKVRStateCache& states = States(rci);
  // The division drops the rest, so a width of 1023 gives 255. The size must be set before
  // TQuadScope and the viewport below take it.
  SetSmallSize(rci.ViewPortSizeX / 4, rci.ViewPortSizeY / 4);
  if (FSmallDirty) RecreateSmallTextures(states);
  const int64_t unit0 = states.TextureBinding(0);
  GLfloat color[4] = {1, 1, 1, 1};
  GL->glGetFloatv(GL_CURRENT_COLOR, color);
  TQuadScope quad(states, FSmallWidth, FSmallHeight);
  GL->glViewport(0, 0, FSmallWidth, FSmallHeight);
  // Declared after the quad scope, so it runs first on leaving, also after a throw. It gives the
  // viewport back at full size, which RenderToneMap relies on since it sets none itself.
  TKVRScopeExit restore([&] {
    GL->glColor4fv(color);
    RestoreBinding(states, 0, unit0);
    GL->glViewport(0, 0, rci.ViewPortSizeX, rci.ViewPortSizeY);
  });
  DirectDisable(states, capLighting);
  DirectDisable(states, capBlend);
  DirectDisable(states, capDepthTest);
  GL->glColor4f(1, 1, 1, 1);
  // The bright pass reads the sharp scene into the glow texture and the blur texture gets a plain
  // copy, both before the Gauss shader is applied.
  Pass(rci, FFilterShader.get(), FSceneTexture, FGlowBuffer);
  Pass(rci, nullptr, FSceneTexture, FBlurBuffer);
  TShaderScope gauss(states, FGaussShader.get(), rci);
  // Each round goes from glow to ping and back, two draws, so the result ends in the glow texture
  // and the ping texture is free for the next loop.
  for (int32_t i = 0; i < HDRNumPasses; ++i) {
    Pass(rci, nullptr, FGlowTexture, FPingBuffer);
    Pass(rci, nullptr, FPingTexture, FGlowBuffer);
  }
  for (int32_t i = 0; i < BlurNumPasses; ++i) {
    Pass(rci, nullptr, FBlurTexture, FPingBuffer);
    Pass(rci, nullptr, FPingTexture, FBlurBuffer);
  }
}

void TXPHDR::RenderToneMap(TRenderContextInfo& rci) {
  if (!FFrameCaptured) return;
  // One capture is shown once: a second call without a new BeginCapture draws nothing.
  FFrameCaptured = false;
  TKVRStateCache& states = States(rci);
  // BeginCapture took FWidth and FHeight from the viewport, so the quad drawn below in those units
  // fills it as long as the viewport has not changed since.
  TQuadScope quad(states, rci.ViewPortSizeX, rci.ViewPortSizeY);
  const TKVRCapability s = quad.TextureState();
  DirectDisable(states, capDepthTest);
  DirectDisable(states, capLighting);
  DirectEnable(states, capBlend);
  DirectEnable(states, s);

  const bool dof = DOFActive();
  // Without gamma, or while no curve material is set, unit 4 stays untouched.
  TKVRLibMaterial* curve = GammaActive() ? FToneMapShader->ColorCurveMaterial : nullptr;
  // The position in the array is the texture unit: 0 scene, 1 blur, 2 glow, 3 depth, 4 colour
  // curve. A unit whose used flag is false is skipped both when binding and when undoing.
  const GLuint names[5] = {FSceneTexture.Handle(), FBlurTexture.Handle(), FGlowTexture.Handle(),
                           dof ? FDepthTexture.Handle() : 0u,
                           curve ? curve->Material().GetTexture()->GetHandle() : 0u};
  const bool used[5] = {true, true, true, dof, curve != nullptr};
  int64_t previous[5];
  for (int unit = 0; unit < 5; ++unit) previous[unit] = states.TextureBinding(unit);
  int bound = 0;
  // The counter bound holds how many units are done, so a throw halfway undoes only those. Going
  // down to unit 0 leaves it active for the DirectDisable after the loop.
  TKVRScopeExit unbind([&] {
    for (int unit = bound - 1; unit >= 0; --unit) {
      if (!used[unit]) continue;
      GL->glActiveTextureARB(GL_TEXTURE0_ARB + unit);
      RestoreBinding(states, unit, previous[unit]);
      if (unit > 0) GL->glDisable(TextureTarget);
    }
    DirectDisable(states, s);
  });
  for (; bound < 5; ++bound) {
    if (!used[bound]) continue;
    GL->glActiveTextureARB(GL_TEXTURE0_ARB + bound);
    states.SetTextureBinding(bound, TextureTarget, names[bound]);
    if (bound > 0) GL->glEnable(TextureTarget);
  }
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);

  // Applied after the textures are bound, and taken off before unbind runs, since scopes end in
  // reverse order.
  TShaderScope tone(states, FToneMapShader.get(), rci);
  const float x = float(FWidth) / 2, y = float(FHeight) / 2;
  // The depth unit needs coordinates only with DOF. The curve on unit 4 gets none from the quad.
  const int units = dof ? 4 : 3;
  GL->glBegin(GL_QUADS);
  for (auto [u, v, vx, vy] : {std::array{1.0f, 0.0f, x, -y}, std::array{1.0f, 1.0f, x, y},
                              std::array{0.0f, 1.0f, -x, y}, std::array{0.0f, 0.0f, -x, -y}}) {
    for (int unit = 0; unit < units; ++unit) GL->glMultiTexCoord2fARB(GL_TEXTURE0_ARB + unit, u, v);
    GL->glVertex2f(vx, vy);
  }
  GL->glEnd();
}

// ---- Shader texts ------------------------------------------------------------------------------------

void TXPHDR::LoadShaderFiles(const std::string& fileName) {
  TKVRParserEx document;
  document.LoadFromFile(fileName);
  if (document.GetCount() == 0) return;
  const TKVRParserStruct* section = document.GetSection(0);
  std::vector<TShaderKey> keys = {{"FilterFP", &FFilterShader->FileFP},
                                  {"FilterVP", &FFilterShader->FileVP},
                                  {"GaussFP", &FGaussShader->FPFileName},
                                  {"GaussVP", &FGaussShader->VPFileName}};
  for (int i = 0; i < TXPHDRToneMapShader::VariantCount; ++i) {
    keys.push_back({std::string(TXPHDRToneMapShader::VariantNames[i]) + "FP", &FToneMapShader->FPFileNames[i]});
    keys.push_back({std::string(TXPHDRToneMapShader::VariantNames[i]) + "VP", &FToneMapShader->VPFileNames[i]});
  }
  for (const TShaderKey& k : keys) {
    // A missing key reads as an empty name, which clears the file name as well, so names from an
    // earlier library file do not linger.
    const std::string name = section->ReadString(k.Key, "");
    // The names come with the resource set: each stays inside the game's folders. A refused one is
    // logged and leaves the built-in text.
    if (name.empty() || !ConfineFileName(name, *k.FileName)) k.FileName->clear();
  }
  ReloadShaders();
}

void TXPHDR::ReloadShaders() {
  // The new texts are loaded first; then the programs made from the old ones are freed, for the
  // tone-map shader those of all variants.
  FFilterShader->LoadTexts();
  FGaussShader->LoadTexts();
  FToneMapShader->LoadTexts();
  FFilterShader->FreeProgram();
  FGaussShader->FreeProgram();
  FToneMapShader->FreeAllPrograms();
}

void TXPHDR::LoadMaterialLibrary(const std::string& fileName) {
  // The curve material and the presets' remembered curves are dropped before the load replaces the
  // library's content. If the load throws, the curve stays null and MaterialLibraryFileName keeps
  // its old value.
  FToneMapShader->ColorCurveMaterial = nullptr;
  if (Presets) Presets->ForgetColorCurves();
  FMaterialLibrary->LoadFromFile(fileName);
  MaterialLibraryFileName = fileName;
  if (Presets && Presets->GetItem(Presets->CurrentHDRIndex())) Presets->ReapplyCurrent();
}

}  // namespace kvr
