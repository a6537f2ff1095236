// The scene buffer: the rendering context of a viewer, its frame settings and the frame itself.
#include "render/scene/KVRSceneBuffer.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "core/platform/KVRCrossPlatform.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRSceneGraph.h"
#include "render/gl/KVRScopeExit.h"

namespace kvr {

// Owns a viewer's rendering context, applies the buffer's settings to it, draws the camera's scene
// through it, and converts between screen and world coordinates. CreateRenderingContext must
// succeed before Render or RenderToTexture draws anything; both register the buffer with the
// camera's scene, reapply the GL state and count the frame. PrepareViewMatrices copies the GL
// matrices into fields, which the coordinate methods read later without a context. FRendering
// guards against nested frames and mutes change notices while it is set. Setters report either a
// plain change or a structural one, the latter for settings that are fixed when a context is made.
const char* const KVRContextOptionNames[9] = {"roDoubleBuffer",     "roStencilBuffer",  "roRenderToWindow",
                                              "roTwoSideLighting",  "roStereo",         "roDestinationAlpha",
                                              "roNoColorBuffer",    "roNoColorBufferClear", "roNoSwapBuffers"};
// Indexed by the enum's numeric value and used by DefineProperties as the stored spelling, so the
// order must follow the enum and a renamed entry changes the property text.
const char* const KVRDepthPrecisionNames[4] = {"dpDefault", "dp16bits", "dp24bits", "dp32bits"};
const char* const KVRColorDepthNames[6] = {"cdDefault", "cd8bits", "cd16bits", "cd24bits", "cdFloat64bits",
                                           "cdFloat128bits"};
const char* const KVRShadeModelNames[3] = {"smDefault", "smSmooth", "smFlat"};
const char* const KVRDrawStateNames[4] = {"dsRendering", "dsPicking", "dsPrinting", "dsCustom"};
namespace {
// Like the public name tables above, these are positional: entry i names enum value i.
const char* const kAntiAliasingNames[6] = {"aaDefault", "aaNone", "aa2x", "aa2xHQ", "aa4x", "aa4xHQ"};
const char* const kRenderTextureFormatNames[2] = {"rtfRGB", "rtfRGBA"};
const char* const kRenderTextureTargetNames[3] = {"rttCubeMap", "rtt1D", "rtt2D"};

// Counts per second of the performance counter, queried once and kept in a static. If the query
// fails or gives zero or less, one billion is used, so the divisions in CountFrame have a positive
// divisor.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    int64_t f = 0;
    return QueryPerformanceFrequencyValue(f) && f > 0 ? f : int64_t{1000000000};
  }();
  return frequency;
}

// Sets a field and answers whether it changed.
template <class T>
bool Store(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

TMatrix4f ReadGLMatrix(GLenum which) {
  TMatrix4f m = IdentityMatrix;
  GL->glGetFloatv(which, &m[0][0]);
  return m;
}

// GLU takes double matrices. Element [3][0], the x translation, lands in out[12], where GL expects
// it.
void ToDoubles(const TMatrix4f& m, GLdouble out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = m[r][c];
}

}  // namespace

// Translates the enum by position; dpDefault asks for 24 bits. A new enum value needs an entry at
// the matching place, as the index is not checked.
int DepthPrecisionBits(TKVRDepthPrecision p) {
  static const int bits[4] = {24, 16, 24, 32};
  return bits[p];
}

// Same positional lookup as for depth: cdDefault asks for 24 bits, and cdFloat64bits and
// cdFloat128bits for 64 and 128.
int ColorDepthBits(TKVRColorDepth d) {
  static const int bits[6] = {24, 8, 16, 24, 64, 128};
  return bits[d];
}

// The colour and fog objects are given this buffer as their owner. No rendering context exists
// yet; it is made later by CreateRenderingContext.
TKVRSceneBuffer::TKVRSceneBuffer(TPersistent* owner)
    : TKVRUpdateAbleObject(owner),
      FGLStates(std::make_unique<TKVRStateCache>()),
      FAmbientColor(std::make_unique<TKVRColor>(this)),
      FFogEnvironment(std::make_unique<TKVRFogEnvironment>(this)) {
  FAmbientColor->SetColor(TVector4f{0.2f, 0.2f, 0.2f, 1});
  ResetPerformanceMonitor();
}

// The buffer leaves its scene first, so the scene no longer lists it while it is torn down.
// FCamera is cleared before FreeRenderingContext, whose CameraScene test then finds nothing.
TKVRSceneBuffer::~TKVRSceneBuffer() {
  FGLStates.reset();
  LeaveScene();
  FCamera = nullptr;
  FreeRenderingContext();
  FAmbientColor.reset();
  FAfterRenderList.clear();
  FFogEnvironment.reset();
}

// Decides whether BeforeRender, PostRender and AfterRender are called; OnViewerSetup is called
// whatever the owner is.
bool TKVRSceneBuffer::OwnerIsComponent() const { return dynamic_cast<TComponent*>(GetOwner()) != nullptr; }

// Null both when no camera is set and when the camera's scene is not a TKVRScene; callers treat
// the two cases alike.
TKVRScene* TKVRSceneBuffer::CameraScene() const {
  TKVRCamera* camera = FCamera.Get();
  return camera ? dynamic_cast<TKVRScene*>(camera->Scene()) : nullptr;
}

// Undoes the registration made by a frame. It works from FRegisteredScene rather than the camera's
// present scene, because the camera may have moved to another scene since. The scene's current
// buffer is cleared too, so that it does not keep pointing at this one. Calling it when not
// registered does nothing harmful: the field is just set to null again.
void TKVRSceneBuffer::LeaveScene() {
  if (TKVRScene* scene = FRegisteredScene.Get()) {
    scene->RemoveBuffer(this);
    if (scene->CurrentBuffer() == this) scene->SetCurrentBuffer(nullptr);
  }
  FRegisteredScene = nullptr;
}

// ---- Notices ---------------------------------------------------------------------------------------

void TKVRSceneBuffer::NotifyChange(TObject* sender) {
  (void)sender;
  NotifyChangeEvent();
}

void TKVRSceneBuffer::NotifyChangeEvent() {
  // Changes made during a frame or while a context is being created raise no OnChange, so a
  // handler that adjusts settings does not request another frame from inside the current one.
  if (!FRendering) CallHandlerCopy(OnChange, this);
}

// Not muted by FRendering, unlike NotifyChangeEvent, so a structural change made by a frame
// handler is reported at once.
void TKVRSceneBuffer::StructuralChange() { CallHandlerCopy(OnStructuralChange, this); }

// ---- Rendering context -------------------------------------------------------------------------------

template <class F>
void TKVRSceneBuffer::WithContext(F&& fn) {
  // Activates the context only when it is not already current, and deactivates it only if it was
  // activated here, so calls nested inside a frame leave the frame's context in place. The scope
  // exit also releases it when fn throws. With no context at all, fn still runs, so callers check
  // for one first.
  TKVRContext* context = FRenderingContext.get();
  const bool activate = context && CurrentKVRContext() != context;
  if (activate) context->Activate();
  TKVRScopeExit release([&] {
    if (activate) context->Deactivate();
  });
  fn();
}

// Replaces any earlier context. The new one stays in a local pointer until it has been activated
// and the GL version checked; then it moves to FRenderingContext for the remaining set-up.
// bufferCount matters only for an offscreen context, which also takes its size from FViewport.
// Throws when no context can be made or when set-up fails.
void TKVRSceneBuffer::CreateRenderingContext(void* outputDevice, bool memoryContext, int bufferCount) {
  FreeRenderingContext();
  // The context-prepare handler may free the buffer: then the context made for it goes too.
  const TFreeWatch watch = WatchFree();
  // Set so that setting changes made by the context-prepare handler raise no OnChange. The scope
  // exit clears it on each way out, but leaves the field alone if the handler freed the buffer.
  FRendering = true;
  TKVRScopeExit done([this, &watch] {
    if (watch.OwnerAlive()) FRendering = false;
  });
  TKVRContextManager* manager = KVRContextRegistry();
  std::unique_ptr<TKVRContext> context = manager ? manager->NewContext() : nullptr;
  if (!context) throw EKVRContext("Failed to create RenderingContext.");
  ApplyContextSettings(*context);
  // After this return the local pointer destroys the new context, and no member of the freed
  // buffer is touched.
  if (!watch.OwnerAlive()) return;
  if (memoryContext)
    context->CreateOffscreen(outputDevice, FViewport.Width, FViewport.Height, bufferCount);
  else
    context->CreateOnDevice(outputDevice);
  // A context without a platform part is kept but never activated here; Render and the other users
  // test HasPlatformContext and return early.
  if (!context->HasPlatformContext()) {
    FRenderingContext = std::move(context);
    return;
  }
  // The version test, glViewport and the state set-up below all need a current context.
  context->Activate();
  try {
    if (!KVRGLExtensions.VERSION_1_1) throw EOpenGLError("Need at least OpenGL version 1.1");
    GL->glViewport(0, 0, FViewport.Width, FViewport.Height);
    FRenderingContext = std::move(context);
    SetupRenderingContext();
    const TVector4f bg = ConvertWinColorToColorVector(FBackgroundColor, 1);
    GL->glClearColor(bg.X, bg.Y, bg.Z, 1);
  } catch (...) {
    // A context that cannot be used is not kept.
    TKVRContext* c = FRenderingContext ? FRenderingContext.get() : context.get();
    c->Deactivate();
    c->ReleasePlatformContext();
    FRenderingContext.reset();
    throw;
  }
  FRenderingContext->Deactivate();
}

// Hands the buffer's settings to a context that has no platform part yet. With default depth and
// colour and only roDoubleBuffer set, it asks for double buffering, 24 colour bits, 24 depth bits
// and no stencil or alpha.
void TKVRSceneBuffer::ApplyContextSettings(TKVRContext& context) {
  TKVRBufferLayout layout = 0;
  if (HasContextOption(roDoubleBuffer)) layout |= BufferLayoutBit(bufDoubleBuffered);
  if (HasContextOption(roStereo)) layout |= BufferLayoutBit(bufStereo);
  context.SetBufferLayout(layout);
  // Zero colour bits request a context with no colour buffer, whatever the colour depth setting
  // says.
  context.SetWantedColorBits(HasContextOption(roNoColorBuffer) ? 0 : ColorDepthBits(FColorDepth));
  context.SetWantedDepthBits(DepthPrecisionBits(FDepthPrecision));
  context.SetWantedStencilBits(HasContextOption(roStencilBuffer) ? 8 : 0);
  context.SetWantedAlphaBits(HasContextOption(roDestinationAlpha) ? 8 : 0);
  context.SetWantedAccumBits(FAccumBufferBits);
  context.SetWantedAuxBuffers(0);
  context.SetWantedAntiAliasing(FAntiAliasing);
  context.SetRenderTexture(FRenderTexture);
  context.SetRenderDepthTexture(FRenderDepthTexture);
  context.SetRenderTextureMipMap(FRenderTextureMipMap);
  context.SetRenderTextureFormat(FRenderTextureFormat);
  context.SetRenderTextureTarget(FRenderTextureTarget);
  // Comes last so that the handler sees the complete settings. It may free this buffer, so nothing
  // may use a member after it, and the caller checks its free watch.
  CallHandlerCopy(OnContextPrepare, this);
}

// Can be called with no context; it then only leaves the scene. The next frame registers the
// buffer again.
void TKVRSceneBuffer::FreeRenderingContext() {
  if (FRenderingContext) {
    // A context that is still current is marked inactive before its platform part goes away.
    if (CurrentKVRContext() == FRenderingContext.get()) FRenderingContext->SetActivated(false);
    FRenderingContext->ReleasePlatformContext();
    FRenderingContext.reset();
  }
  if (CameraScene() || FRegisteredScene) LeaveScene();
}

// Sends the buffer's settings to GL and the state cache. It runs at context creation and again at
// the start of each frame, which is why a change to lighting, culling or shading takes effect
// without a new context. The context must be current.
void TKVRSceneBuffer::SetupRenderingContext() {
  GL->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, FAmbientColor->GetAsAddress());
  GL->glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, HasContextOption(roTwoSideLighting) ? GL_TRUE : GL_FALSE);
  TKVRStateCache& states = *FGLStates;
  DirectSetGLState(states, capNormalize, true);
  DirectSetGLState(states, capDepthTest, FDepthTest);
  DirectSetGLState(states, capCullFace, FFaceCulling);
  DirectSetGLState(states, capLighting, FLighting);
  DirectSetGLState(states, capFog, FFogEnable);
  // Dithering is turned on for fewer than 8 blue bits: 5 bits turn it on, 8 leave it off. The
  // starting value of 8 leaves it off too if the query writes nothing.
  GLint blueBits = 8;
  GL->glGetIntegerv(GL_BLUE_BITS, &blueBits);
  DirectSetGLState(states, capDither, blueBits < 8);
  states.SetDepthFunc(testLess);
  GL->glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // smDefault and smSmooth both give smooth shading; only smFlat differs.
  GL->glShadeModel(FShadeModel == smFlat ? GL_FLAT : GL_SMOOTH);
}

// Sizes below 1 become 1, so a window shrunk to 0 by 0 gives a 1 by 1 viewport and later ratios do
// not divide by zero. The size is stored even without a context, and CreateRenderingContext picks
// it up. Left and Top stay as they are.
void TKVRSceneBuffer::Resize(int width, int height) {
  FViewport.Width = std::max(1, width);
  FViewport.Height = std::max(1, height);
  if (!FRenderingContext || !FRenderingContext->HasPlatformContext()) return;
  WithContext([&] { GL->glViewport(0, 0, FViewport.Width, FViewport.Height); });
}

// Stores the rectangle as given, without the lower limit that Resize applies, and makes no GL call
// itself.
void TKVRSceneBuffer::SetViewport(int x, int y, int width, int height) {
  FViewport = TRectangle{x, y, width, height};
  NotifyChange(this);
}

// ---- Frame -------------------------------------------------------------------------------------------

TVector4f TKVRSceneBuffer::BackgroundColorVector() const {
  return ConvertWinColorToColorVector(FBackgroundColor, FBackgroundAlpha);
}

// The depth buffer is cleared on each call. Colour is skipped if there is no colour buffer or if
// roNoColorBufferClear asks to keep the old picture; stencil is cleared only when one was
// requested.
void TKVRSceneBuffer::ClearBuffers() {
  GLbitfield mask = GL_DEPTH_BUFFER_BIT;
  if (!HasContextOption(roNoColorBuffer) && !HasContextOption(roNoColorBufferClear)) mask |= GL_COLOR_BUFFER_BIT;
  if (HasContextOption(roStencilBuffer)) mask |= GL_STENCIL_BUFFER_BIT;
  GL->glClear(mask);
}

// FFrameTime covers the span since t0, while FFramesPerSecond is an average since FFirstFrameTick:
// 120 frames over 2 seconds give 60. If the counter has not advanced since the first tick, the old
// rate stays and a division by zero is avoided.
void TKVRSceneBuffer::CountFrame(int64_t t0, int frames) {
  FFrameCount += frames;
  const int64_t t1 = ReadPerformanceCounter();
  FFrameTime = static_cast<float>(double(t1 - t0) / double(CounterFrequency()));
  if (t1 - FFirstFrameTick > 0)
    FFramesPerSecond = static_cast<float>(double(FFrameCount) * double(CounterFrequency()) / double(t1 - FFirstFrameTick));
}

// Draws one frame to the context's own target. It returns silently when a frame is already
// running, the context is missing or already active, or there is no camera in a TKVRScene.
// Otherwise it registers with the scene, sets the state, clears, draws, presents and counts.
void TKVRSceneBuffer::Render(TKVRBaseSceneObject* baseObject) {
  TKVRContext* context = FRenderingContext.get();
  if (FRendering || !context || !context->HasPlatformContext() || context->IsActivated()) return;
  TKVRCamera* camera = FCamera.Get();
  TKVRScene* scene = CameraScene();
  if (!camera || !scene) return;
  const TVector4f background = BackgroundColorVector();
  const int64_t t0 = ReadPerformanceCounter();
  camera->GetAbsoluteMatrix();
  // When the camera's scene is not the one registered, the buffer leaves the old scene first, so
  // it does not stay registered with both.
  if (FRegisteredScene.Get() != scene) {
    LeaveScene();
    FRegisteredScene = scene;
  }
  scene->AddBuffer(this);
  // The frame's handlers may free the buffer, and its context with it: the frame then ends at once.
  const TFreeWatch watch = WatchFree();
  {
    FRendering = true;
    TKVRScopeExit done([this, &watch] {
      if (watch.OwnerAlive()) FRendering = false;
    });
    context->Activate();
    // Scope exits run in reverse order, so the context is deactivated before FRendering is
    // cleared. Both test the watch, because freeing the buffer also destroys the context that this
    // pointer refers to.
    TKVRScopeExit release([context, &watch] {
      if (watch.OwnerAlive()) context->Deactivate();
    });
    // The rate is measured from the start of the first counted frame, also after
    // ResetPerformanceMonitor has set the count back to zero.
    if (FFrameCount == 0) FFirstFrameTick = ReadPerformanceCounter();
    FRenderDPI = 96;
    // Errors left over from earlier GL calls are drained here so that the checks below do not
    // blame them on this frame.
    DrainGLErrors();
    SetupRenderingContext();
    // Set again each frame, so a new background colour shows without a new context. Here the alpha
    // comes from FBackgroundAlpha, whereas context creation uses 1.
    GL->glClearColor(background.X, background.Y, background.Z, background.W);
    ClearBuffers();
    CheckOpenGLError();
    RenderScene(FViewport, FRenderDPI, baseObject, FDrawState);
    if (!watch.OwnerAlive()) return;
    CheckOpenGLError();
    if (!HasContextOption(roNoSwapBuffers)) context->PresentFrame();
    CountFrame(t0, 1);
    CheckOpenGLError();
  }
  // Called outside the block, when the context is inactive and FRendering is false again, so a
  // change made by this handler is reported normally.
  if (OwnerIsComponent()) CallHandlerCopy(AfterRender, this);
}

void TKVRSceneBuffer::RenderScene(const TRectangle& viewport, int dpi, TKVRBaseSceneObject* baseObject,
                                  TDrawState drawState) {
  // Loads the matrices before any handler runs, so OnViewerSetup and BeforeRender can already
  // convert coordinates or alter the GL matrices.
  PrepareViewMatrices(viewport, dpi, nullptr);
  UseNoTexCoords();
  UseMainTexUnit();
  // Each handler, and the scene's frame handlers, may free the buffer.
  const TFreeWatch watch = WatchFree();
  CallHandlerCopy(OnViewerSetup, this);
  if (!watch.OwnerAlive()) return;
  // Read once while the buffer is known to exist, and used again for PostRender.
  const bool ownerIsComponent = OwnerIsComponent();
  if (ownerIsComponent) CallHandlerCopy(BeforeRender, this);
  if (!watch.OwnerAlive()) return;
  // The scene is looked up after the handlers, since they may have changed the camera or removed
  // it.
  if (TKVRScene* scene = CameraScene()) {
    ConfigureLightsAndFog(*scene);
    scene->RenderScene(this, viewport.Width, viewport.Height, drawState, baseObject);
    if (!watch.OwnerAlive()) return;
  }
  if (ownerIsComponent) CallHandlerCopy(PostRender, this);
}

// The light limit is read from the current context and starts at 8, the minimum OpenGL guarantees,
// in case the query writes nothing. Fog is switched through the state cache, and the fog settings
// are applied only when it is on.
void TKVRSceneBuffer::ConfigureLightsAndFog(TKVRScene& scene) {
  GLint maxLights = 8;
  GL->glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
  scene.ConfigureLights(maxLights);
  if (FFogEnable) {
    FGLStates->Enable(capFog);
    FFogEnvironment->ApplyFog(true);
  } else {
    FGLStates->Disable(capFog);
  }
}

// Draws into a texture through a frame buffer object, with the texture's size as the viewport.
// Unlike Render, it accepts a context that is already current, neither presents the frame nor
// calls AfterRender, and needs EXT_framebuffer_object.
void TKVRSceneBuffer::RenderToTexture(TKVRTexture* texture, TKVRFBOHandle* frameBuffer,
                                      TKVRBaseSceneObject* baseObject) {
  TKVRContext* context = FRenderingContext.get();
  if (!texture || !frameBuffer || !KVRGLExtensions.EXT_framebuffer_object) return;
  if (FRendering || !context || !context->HasPlatformContext()) return;
  TKVRCamera* camera = FCamera.Get();
  TKVRScene* scene = CameraScene();
  if (!camera || !scene) return;
  const int64_t t0 = ReadPerformanceCounter();
  camera->GetAbsoluteMatrix();
  if (FRegisteredScene.Get() != scene) {
    LeaveScene();
    FRegisteredScene = scene;
  }
  scene->AddBuffer(this);
  FRendering = true;
  TKVRScopeExit done([this] { FRendering = false; });
  // Remembers whether the context was activated here, so a caller that already had it current gets
  // it back still current.
  const bool activate = CurrentKVRContext() != context;
  if (activate) context->Activate();
  TKVRScopeExit release([context, activate] {
    if (activate) context->Deactivate();
  });
  if (FFrameCount == 0) FFirstFrameTick = ReadPerformanceCounter();
  FRenderDPI = 96;
  DrainGLErrors();
  SetupRenderingContext();
  const int width = texture->Image()->GetWidth(), height = texture->Image()->GetHeight();
  GL->glViewport(0, 0, width, height);
  // FViewport is replaced while the scene is drawn, because matrices and coordinate conversions
  // read it. For a 512 by 512 texture it becomes 0, 0, 512, 512.
  const TRectangle saved = FViewport;
  FViewport = TRectangle{0, 0, width, height};
  {
    // Runs at the end of the inner block, also on an exception, while the context is still
    // current, as glViewport requires.
    TKVRScopeExit restore([this, saved] {
      FViewport = saved;
      GL->glViewport(FViewport.Left, FViewport.Top, FViewport.Width, FViewport.Height);
    });
    scene->RenderSceneToTexture(texture, frameBuffer, baseObject, FDrawState, height, width, this);
  }
  CheckOpenGLError();
  // Waits until GL has completed the drawing, so the time that CountFrame takes next includes that
  // work.
  GL->glFinish();
  CountFrame(t0, 1);
}

// Builds the projection and model-view matrices in GL, then reads them back into fields. The
// context must be current, and GL_MODELVIEW is the matrix mode left behind. Without a camera the
// projection field keeps its previous value.
void TKVRSceneBuffer::PrepareViewMatrices(const TRectangle& viewport, int dpi, const TVector4i* pickRect) {
  GL->glMatrixMode(GL_PROJECTION);
  GL->glLoadIdentity();
  if (pickRect) {
    GLint vp[4] = {FViewport.Left, FViewport.Top, FViewport.Width, FViewport.Height};
    const int32_t left = pickRect->X, top = pickRect->Y, right = pickRect->Z, bottom = pickRect->W;
    // Must be multiplied in before the camera's projection, so that it narrows the finished view
    // to the picked area. GL counts y from the bottom: with a height of 600, the rectangle 10, 20,
    // 14, 24 gives the centre 12, 578 and a size of 4 by 4.
    GL->gluPickMatrix((left + right) / 2, FViewport.Height - (top + bottom) / 2, std::abs(right - left),
                      std::abs(bottom - top), vp);
  }
  // Identity in a normal frame, or the pick matrix alone when picking.
  FPreCameraProjection = ReadGLMatrix(GL_PROJECTION_MATRIX);
  // The camera's custom projection and apply handlers may free it: it is looked up again after each.
  if (TKVRCamera* camera = FCamera.Get()) {
    camera->ApplyProjection(viewport, viewport.Width, viewport.Height, dpi);
    FProjectionMatrix = ReadGLMatrix(GL_PROJECTION_MATRIX);
  }
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glLoadIdentity();
  if (TKVRCamera* camera = FCamera.Get()) {
    // The scene learns the current camera before Apply, so code run by Apply can already find it
    // there.
    if (TKVRSceneBase* scene = camera->Scene()) scene->SetCurrentCamera(camera);
    camera->Apply();
  }
  if (TKVRCamera* camera = FCamera.Get()) camera->GetAbsolutePosition(FCameraAbsolutePosition);
  FModelViewMatrix = ReadGLMatrix(GL_MODELVIEW_MATRIX);
}

// Fills the per-pass record that objects read while being drawn. The frustum is taken from GL's
// current matrices and not from the fields, so the context must be current with its matrices
// loaded. The record keeps pointers to the buffer, the scene, the state cache and modelViewMatrix,
// which must all outlive its use.
void TKVRSceneBuffer::FillRenderContext(TRenderContextInfo& rci, TKVRScene* scene, TDrawState drawState,
                                        TKVRCamera* camera, const TVector4f& cameraPosition,
                                        const TVector4f& cameraDirection, const TMatrix4f* modelViewMatrix,
                                        int viewPortSizeX, int viewPortSizeY) {
  rci.Clear();
  rci.Scene = scene;
  rci.Buffer = this;
  rci.CameraPosition = cameraPosition;
  rci.CameraDirection = cameraDirection;
  rci.CameraDirection.W = 0;
  if (camera) {
    const TAffineVector d{cameraDirection.X, cameraDirection.Y, cameraDirection.Z};
    // Rebuilds an up vector at right angles to the view direction, since the camera's own up may
    // lean. Direction 0, 0, -1 with up 0, 1, 0 gives side 1, 0, 0 and then up 0, 1, 0 again.
    const TAffineVector side = AffineVectorCrossProduct(d, camera->Up()->GetAsAffineVector());
    const TAffineVector up = AffineVectorNormalize(AffineVectorCrossProduct(side, d));
    rci.CameraUp = TVector4f{up.X, up.Y, up.Z, 0};
  }
  rci.ModelViewMatrix = modelViewMatrix;
  rci.ViewPortSizeX = viewPortSizeX;
  rci.ViewPortSizeY = viewPortSizeY;
  rci.RenderDPI = FRenderDPI;
  rci.DrawState = drawState;
  rci.ObjectsSorting = scene ? scene->ObjectsSorting() : osRenderBlendedLast;
  rci.VisibilityCulling = scene ? scene->VisibilityCulling() : vcNone;
  rci.GLStates = FGLStates.get();
  rci.rcci.ClippingOrigin = rci.CameraPosition;
  rci.rcci.ClippingDirection = rci.CameraDirection;
  if (camera) {
    rci.rcci.ViewPortRadius = camera->ViewPortRadius();
    // Depth of view is counted from the near plane: near 1 and depth 100 give a far distance of
    // 101.
    rci.rcci.FarClippingDistance = camera->NearPlane() + camera->DepthOfView();
  }
  ExtractFrustumPlanes(MatrixMultiply(ReadGLMatrix(GL_MODELVIEW_MATRIX), ReadGLMatrix(GL_PROJECTION_MATRIX)),
                       rci.rcci.Frustum);
  rci.AmbientLightColor = FAmbientColor->Color();
  rci.BufferFaceCulling = FFaceCulling;
  // Picking passes are marked as having no colour output even when the buffer has a colour buffer.
  rci.NoColorPass = HasContextOption(roNoColorBuffer) || drawState == dsPicking;
}

// ---- Camera --------------------------------------------------------------------------------------------

void TKVRSceneBuffer::SetCamera(TKVRCamera* camera) {
  // Assigning the present camera again neither leaves the scene nor raises a notice.
  if (camera == FCamera.Get()) return;
  LeaveScene();
  FCamera = nullptr;
  // A camera that belongs to no scene is treated like null, and the buffer is left without a
  // camera. Registration with the new scene waits for the next frame.
  if (camera && camera->Scene()) {
    FCamera = camera;
    camera->TransformationChanged();
  }
  NotifyChange(this);
}

// ---- Matrix stacks ----------------------------------------------------------------------------------------

void TKVRSceneBuffer::PushModelViewMatrix(const TMatrix4f& m) {
  // Saves and replaces only the buffer's copy, which the coordinate methods use; GL's own matrix
  // stack is not touched.
  FModelViewStack.push_back(FModelViewMatrix);
  FModelViewMatrix = m;
}

void TKVRSceneBuffer::PopModelViewMatrix() {
  // A pop without a matching push is ignored and keeps the present matrix.
  if (FModelViewStack.empty()) return;
  FModelViewMatrix = FModelViewStack.back();
  FModelViewStack.pop_back();
}

void TKVRSceneBuffer::PushProjectionMatrix(const TMatrix4f& m) {
  // Kept on a stack of its own, so projection and model-view pushes need not be nested in each
  // other.
  FProjectionStack.push_back(FProjectionMatrix);
  FProjectionMatrix = m;
}

void TKVRSceneBuffer::PopProjectionMatrix() {
  if (FProjectionStack.empty()) return;
  FProjectionMatrix = FProjectionStack.back();
  FProjectionStack.pop_back();
}

// ---- Coordinates ----------------------------------------------------------------------------------------

TAffineVector TKVRSceneBuffer::ScreenToWorld(const TAffineVector& screenPoint) const {
  // Takes window coordinates with y counted from the bottom of the window and z as depth from 0
  // (near) to 1 (far). The matrices are those last stored, so the answer fits the last prepared
  // view. Without a camera or the GLU function, the input comes back unchanged.
  if (!FCamera || !GL->gluUnProject) return screenPoint;
  GLdouble mv[16], proj[16];
  ToDoubles(FModelViewMatrix, mv);
  ToDoubles(FProjectionMatrix, proj);
  const GLint vp[4] = {FViewport.Left, FViewport.Top, FViewport.Width, FViewport.Height};
  // Starting at zero makes the result the origin if the matrices cannot be inverted.
  GLdouble x = 0, y = 0, z = 0;
  GL->gluUnProject(screenPoint.X, screenPoint.Y, screenPoint.Z, mv, proj, vp, &x, &y, &z);
  return TAffineVector{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// The W of the input is ignored and the result is a point, with W of 1; without a camera the input
// is returned with its own W.
TVector4f TKVRSceneBuffer::ScreenToWorld(const TVector4f& screenPoint) const {
  if (!FCamera) return screenPoint;
  const TAffineVector p = ScreenToWorld(TAffineVector{screenPoint.X, screenPoint.Y, screenPoint.Z});
  return TVector4f{p.X, p.Y, p.Z, 1};
}

TAffineVector TKVRSceneBuffer::PixelToWorld(int x, int y) const {
  // Turns a pixel row counted from the top into GL's bottom-up y and takes the point on the near
  // plane. With a height of 600, row 100 becomes y 500.
  return ScreenToWorld(TAffineVector{float(x), float(FViewport.Height - y), 0});
}

// The reverse of ScreenToWorld, with the same bottom-up y and 0 to 1 depth, and the same fallback
// of returning the input.
TAffineVector TKVRSceneBuffer::WorldToScreen(const TAffineVector& point) const {
  if (!FCamera || !GL->gluProject) return point;
  GLdouble mv[16], proj[16];
  ToDoubles(FModelViewMatrix, mv);
  ToDoubles(FProjectionMatrix, proj);
  const GLint vp[4] = {FViewport.Left, FViewport.Top, FViewport.Width, FViewport.Height};
  GLdouble x = 0, y = 0, z = 0;
  GL->gluProject(point.X, point.Y, point.Z, mv, proj, vp, &x, &y, &z);
  return TAffineVector{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

TVector4f TKVRSceneBuffer::WorldToScreen(const TVector4f& point) const {
  if (!FCamera) return point;
  const TAffineVector p = WorldToScreen(TAffineVector{point.X, point.Y, point.Z});
  // W is 0 here, while the matching ScreenToWorld returns 1.
  return TVector4f{p.X, p.Y, p.Z, 0};
}

// Does the projection in single precision without calling GLU, so it also works where gluProject
// is absent.
TAffineVector TKVRSceneBuffer::WorldToScreenFast(const TAffineVector& point) const {
  if (!FCamera) return point;
  TVector4f c = TransformVector4(TVector4f{point.X, point.Y, point.Z, 1}, FModelViewMatrix);
  c = TransformVector4(c, FProjectionMatrix);
  // A point in the plane of the eye has W of 0 and no finite screen position; the division is
  // skipped for it.
  if (c.W != 0) {
    c.X /= c.W;
    c.Y /= c.W;
    c.Z /= c.W;
  }
  // Maps -1 to 1 onto the viewport and onto depth 0 to 1. With Left 0 and width 800, x of 0.5
  // becomes 0.75 * 800 = 600, and z of 0 becomes 0.5.
  return TAffineVector{(c.X * 0.5f + 0.5f) * FViewport.Width + FViewport.Left,
                       (c.Y * 0.5f + 0.5f) * FViewport.Height + FViewport.Top, (c.Z + 1) * 0.5f};
}

// The vector from the camera position to the unprojected point. It is not normalised, so its
// length depends on the depth given in screenPoint.Z.
TVector4f TKVRSceneBuffer::ScreenRayDirection(const TVector4f& screenPoint) const {
  if (!FCamera) return screenPoint;
  const TVector4f p = ScreenToWorld(screenPoint);
  return TVector4f{p.X - FCameraAbsolutePosition.X, p.Y - FCameraAbsolutePosition.Y,
                   p.Z - FCameraAbsolutePosition.Z, 0};
}

// Casts the ray from the stored camera position. W is set to 1 on a miss as well, so the return
// value must be used to tell whether intersect holds a hit. Without a camera intersect is left
// untouched.
bool TKVRSceneBuffer::ScreenRayHitPlane(const TVector4f& screenPoint, const TVector4f& planePoint,
                                        const TVector4f& planeNormal, TVector4f& intersect) const {
  if (!FCamera) return false;
  const TVector4f direction = ScreenRayDirection(screenPoint);
  const bool hit = RayCastPlaneIntersect(FCameraAbsolutePosition, direction, planePoint, planeNormal, &intersect);
  intersect.W = 1;
  return hit;
}

// Uses the horizontal plane through 0, planeY, 0 with its normal along Y. W ends up as 0 here,
// unlike in ScreenRayHitPlane, and it is written even when there is no hit.
bool TKVRSceneBuffer::ScreenRayHitPlaneXZ(const TVector4f& screenPoint, float planeY, TVector4f& intersect) const {
  const bool hit = ScreenRayHitPlane(screenPoint, TVector4f{0, planeY, 0, 1}, TVector4f{0, 1, 0, 0}, intersect);
  intersect.W = 0;
  return hit;
}

// ---- Images ------------------------------------------------------------------------------------------------

std::unique_ptr<TKVRBitmap32> TKVRSceneBuffer::CreateSnapShot() {
  auto bitmap = std::make_unique<TKVRBitmap32>();
  bitmap->SetWidth(FViewport.Width);
  bitmap->SetHeight(FViewport.Height);
  TKVRContext* context = FRenderingContext.get();
  if (CameraScene() && context && context->HasPlatformContext() && bitmap->Data()) {
    WithContext([&] {
      context->PresentFrame();
      // The bitmap's rows may be wider than the viewport (its width is rounded up to 4).
      GL->glPixelStorei(GL_PACK_ALIGNMENT, 1);
      // Makes GL step by the bitmap's width instead of the viewport's: a viewport 801 wide fills
      // rows of 804 pixels. The row length is set back to 0 afterwards so that later reads are
      // packed normally.
      GL->glPixelStorei(GL_PACK_ROW_LENGTH, bitmap->Width());
      GL->glReadPixels(0, 0, FViewport.Width, FViewport.Height, GL_RGBA, GL_UNSIGNED_BYTE, bitmap->Data());
      GL->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    });
  }
  return bitmap;
}

std::unique_ptr<QImage> TKVRSceneBuffer::CreateSnapShotBitmap() {
  std::unique_ptr<TKVRBitmap32> snap = CreateSnapShot();
  const int w = FViewport.Width, h = FViewport.Height;
  auto image = std::make_unique<QImage>(w, h, QImage::Format_RGBA8888);
  // GL rows run bottom-up; the bitmap's rows may be wider than the viewport (rounded up to 4).
  for (int y = 0; y < h && snap->Data(); ++y)
    std::memcpy(image->scanLine(h - 1 - y), snap->ScanLine(y), static_cast<size_t>(w) * 4);
  return image;
}

void TKVRSceneBuffer::CopyToTexture(TKVRTexture* texture, int xSrc, int ySrc, int width, int height, int xDest,
                                    int yDest, GLenum target, bool forceReadPixels) {
  // Copies part of the current read buffer into the texture, either over an existing image or as a
  // new one. An empty area, a missing texture or an unusable context makes it return without
  // effect.
  TKVRContext* context = FRenderingContext.get();
  if (!texture || !context || !context->HasPlatformContext() || width < 1 || height < 1) return;
  WithContext([&] {
    GLenum bindTarget;
    if (target > 0) {
      // A cube map face can be a copy target but cannot be bound, so the whole cube map is bound
      // and the face is kept as the target. A target of 0 means the image's own.
      const bool cubeFace = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
      bindTarget = cubeFace ? GL_TEXTURE_CUBE_MAP : target;
    } else {
      target = bindTarget = texture->Image()->ImageTarget();
    }
    // Tested before GetHandle is asked for the texture name. An existing mipmapped texture is
    // destroyed and treated as new, so that its smaller levels are rebuilt instead of showing the
    // old picture.
    bool newTexture = !texture->IsHandleAllocated();
    if (texture->IsMipmapped() && !newTexture) {
      texture->DestroyHandles();
      newTexture = true;
    }
    const GLuint name = texture->GetHandle();
    GL->glBindTexture(bindTarget, name);
    // The bind above went directly to GL, so the state cache is told about it; otherwise it could
    // later skip a bind that is needed.
    FGLStates->SetTextureBinding(0, bindTarget, name);
    // This path replaces the whole level 0 with a width by height image and does not use xDest and
    // yDest; the other path overwrites an area of the existing image at that position.
    if (forceReadPixels || newTexture) {
      // Four bytes per pixel: 256 by 256 needs 262144 bytes. The cast comes first so that the
      // product is computed in size_t and not in int.
      std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
      GL->glPixelStorei(GL_PACK_ALIGNMENT, 1);
      GL->glReadPixels(xSrc, ySrc, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      const GLenum format = texture->OpenGLTextureFormat();
      if (!texture->IsMipmapped()) {
        GL->glTexImage2D(target, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.data());
      } else if (KVRGLExtensions.SGIS_generate_mipmap && target == GL_TEXTURE_2D) {
        // Must be set before glTexImage2D, because it is the upload of level 0 that makes GL
        // produce the smaller levels.
        GL->glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        GL->glTexImage2D(target, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.data());
      } else if (GL->gluBuild2DMipmaps) {
        GL->gluBuild2DMipmaps(target, static_cast<GLint>(format), width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                              pixels.data());
      }
    } else {
      GL->glCopyTexSubImage2D(target, 0, xDest, yDest, xSrc, ySrc, width, height);
    }
    DrainGLErrors();
  });
}

// ---- Statistics --------------------------------------------------------------------------------------------

void TKVRSceneBuffer::ResetPerformanceMonitor() {
  FFrameCount = 0;
  FFramesPerSecond = 0;
  FFirstFrameTick = 0;
}

// Adds frames drawn outside Render to the average rate. As t0 is taken here, FFrameTime covers
// only this call and not the drawing of those frames.
void TKVRSceneBuffer::AddFramesRendered(int count) {
  const int64_t t0 = ReadPerformanceCounter();
  if (FFrameCount == 0) FFirstFrameTick = t0;
  CountFrame(t0, count);
}

// ---- Deferral ----------------------------------------------------------------------------------------------

void TKVRSceneBuffer::AddDeferredObject(TKVRBaseSceneObject* object, bool unique, float distance) {
  if (!DeferredObjList || !DeferredDistList) return;
  if (unique && DeferredObjList->IndexOf(object) >= 0) return;
  DeferredObjList->Add(object);
  DeferredDistList->Add(distance);
}

// ---- Settings --------------------------------------------------------------------------------------------

void TKVRSceneBuffer::SetFaceCulling(bool value) {
  if (Store(FFaceCulling, value)) NotifyChange(this);
}
void TKVRSceneBuffer::SetFogEnable(bool value) {
  if (Store(FFogEnable, value)) NotifyChange(this);
}
void TKVRSceneBuffer::SetLighting(bool value) {
  if (Store(FLighting, value)) NotifyChange(this);
}
void TKVRSceneBuffer::SetDepthTest(bool value) {
  if (Store(FDepthTest, value)) NotifyChange(this);
}
void TKVRSceneBuffer::SetBackgroundColor(uint32_t value) {
  if (Store(FBackgroundColor, value)) NotifyChange(this);
}
void TKVRSceneBuffer::SetShadeModel(TKVRShadeModel value) {
  if (Store(FShadeModel, value)) NotifyChange(this);
}
// Copies the colour value and keeps its own colour object; null is ignored. No notice is sent from
// this setter itself.
void TKVRSceneBuffer::SetAmbientColor(const TKVRColor* value) {
  if (value) FAmbientColor->SetColor(value->Color());
}
// Copies the settings into the buffer's own fog object. The notice is sent even if nothing
// differs, as there is no comparison.
void TKVRSceneBuffer::SetFogEnvironment(const TKVRFogEnvironment* value) {
  if (!value) return;
  FFogEnvironment->Assign(value);
  NotifyChange(this);
}
// From here on the setters change what ApplyContextSettings reads when a context is made. A live
// context does not take these values over, so the owner is told through OnStructuralChange.
void TKVRSceneBuffer::SetContextOptions(TContextOptions value) {
  if (Store(FContextOptions, value)) StructuralChange();
}
void TKVRSceneBuffer::SetAntiAliasing(TKVRAntiAliasing value) {
  if (Store(FAntiAliasing, value)) StructuralChange();
}
void TKVRSceneBuffer::SetDepthPrecision(TKVRDepthPrecision value) {
  if (Store(FDepthPrecision, value)) StructuralChange();
}
void TKVRSceneBuffer::SetColorDepth(TKVRColorDepth value) {
  if (Store(FColorDepth, value)) StructuralChange();
}
void TKVRSceneBuffer::SetAccumBufferBits(int32_t value) {
  if (Store(FAccumBufferBits, value)) StructuralChange();
}
void TKVRSceneBuffer::SetRenderTexture(bool value) {
  if (Store(FRenderTexture, value)) StructuralChange();
}
void TKVRSceneBuffer::SetRenderDepthTexture(bool value) {
  if (Store(FRenderDepthTexture, value)) StructuralChange();
}
void TKVRSceneBuffer::SetRenderTextureMipMap(bool value) {
  if (Store(FRenderTextureMipMap, value)) StructuralChange();
}
void TKVRSceneBuffer::SetRenderTextureFormat(TKVRRenderTextureFormat value) {
  if (Store(FRenderTextureFormat, value)) StructuralChange();
}
void TKVRSceneBuffer::SetRenderTextureTarget(TKVRRenderTextureTarget value) {
  if (Store(FRenderTextureTarget, value)) StructuralChange();
}

// Declares the published properties for reading and writing. Most carry a test against the default
// value, which must stay in step with the field's initial value, or a changed setting could be
// lost on reload. Values read go through the setters, so loading can raise change and structural
// notices.
void TKVRSceneBuffer::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  // The fog settings are written only when they are not all at their defaults; a reader declares
  // them always.
  if (dynamic_cast<TReader*>(&filer) || !FFogEnvironment->IsAtDefaults())
    FFogEnvironment->DefinePrefixedProperties(filer, "FogEnvironment.");
  DefinePublishedInteger(filer, "BackgroundColor", static_cast<int32_t>(FBackgroundColor),
                         FBackgroundColor != clBtnFace, [this](int32_t v) { SetBackgroundColor(static_cast<uint32_t>(v)); });
  // The flag is a constant true here: the ambient colour has no test against a default.
  DefinePublishedVector(filer, "AmbientColor.Color", FAmbientColor->Color(), true,
                        [this](const TVector4f& c) { FAmbientColor->SetColor(c); });
  DefinePublishedSet(filer, "ContextOptions", KVRContextOptionNames, FContextOptions,
                     FContextOptions != (ContextOptionBit(roDoubleBuffer) | ContextOptionBit(roRenderToWindow)),
                     [this](unsigned v) { SetContextOptions(static_cast<TContextOptions>(v)); });
  DefinePublishedInteger(filer, "AccumBufferBits", FAccumBufferBits, FAccumBufferBits != 0,
                         [this](int32_t v) { SetAccumBufferBits(v); });
  // These switches default to on, so the test is for off; FogEnable and the render texture
  // switches default to off and test the other way.
  DefinePublishedBool(filer, "DepthTest", FDepthTest, !FDepthTest, [this](bool v) { SetDepthTest(v); });
  DefinePublishedBool(filer, "FaceCulling", FFaceCulling, !FFaceCulling, [this](bool v) { SetFaceCulling(v); });
  DefinePublishedBool(filer, "FogEnable", FFogEnable, FFogEnable, [this](bool v) { SetFogEnable(v); });
  DefinePublishedBool(filer, "Lighting", FLighting, !FLighting, [this](bool v) { SetLighting(v); });
  DefinePublishedEnum(filer, "AntiAliasing", kAntiAliasingNames, FAntiAliasing, FAntiAliasing != aaDefault,
                      [this](int v) { SetAntiAliasing(static_cast<TKVRAntiAliasing>(v)); });
  DefinePublishedEnum(filer, "DepthPrecision", KVRDepthPrecisionNames, FDepthPrecision, FDepthPrecision != dpDefault,
                      [this](int v) { SetDepthPrecision(static_cast<TKVRDepthPrecision>(v)); });
  DefinePublishedEnum(filer, "ColorDepth", KVRColorDepthNames, FColorDepth, FColorDepth != cdDefault,
                      [this](int v) { SetColorDepth(static_cast<TKVRColorDepth>(v)); });
  DefinePublishedEnum(filer, "ShadeModel", KVRShadeModelNames, FShadeModel, FShadeModel != smDefault,
                      [this](int v) { SetShadeModel(static_cast<TKVRShadeModel>(v)); });
  DefinePublishedBool(filer, "RenderTexture", FRenderTexture, FRenderTexture, [this](bool v) { SetRenderTexture(v); });
  DefinePublishedBool(filer, "RenderDepthTexture", FRenderDepthTexture, FRenderDepthTexture,
                      [this](bool v) { SetRenderDepthTexture(v); });
  DefinePublishedBool(filer, "RenderTextureMipMap", FRenderTextureMipMap, FRenderTextureMipMap,
                      [this](bool v) { SetRenderTextureMipMap(v); });
  DefinePublishedEnum(filer, "RenderTextureFormat", kRenderTextureFormatNames, FRenderTextureFormat,
                      FRenderTextureFormat != rtfRGB,
                      [this](int v) { SetRenderTextureFormat(static_cast<TKVRRenderTextureFormat>(v)); });
  DefinePublishedEnum(filer, "RenderTextureTarget", kRenderTextureTargetNames, FRenderTextureTarget,
                      FRenderTextureTarget != rtt2D,
                      [this](int v) { SetRenderTextureTarget(static_cast<TKVRRenderTextureTarget>(v)); });
  DefinePublishedEnum(filer, "DrawState", KVRDrawStateNames, FDrawState, FDrawState != dsRendering,
                      [this](int v) { SetDrawState(static_cast<TDrawState>(v)); });
}

}  // namespace kvr
