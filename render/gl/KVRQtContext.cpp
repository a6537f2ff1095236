/*
 * Gives the renderer an OpenGL context made by Qt, drawing either into a QWindow or into a frame
 * buffer object on an off-screen surface. Both creation paths turn the wishes into a
 * QSurfaceFormat, go through MakeContext, which leaves the new context current, and then hand
 * currency back to the context that had it before. Activation binds the off-screen buffer if there
 * is one and brings a window's swap interval in line with the process-wide vsync mode. An event
 * filter on the window ties the context's life to the native surface.
 */
#include "render/gl/KVRQtContext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <cstring>

// The screen of a display, from the X library the window system links.
struct _XDisplay;
extern "C" int XDefaultScreen(_XDisplay*);

namespace kvr {

namespace {

TVSyncMode GVSync = vsmNoSync;

// The context every Qt context shares its objects with, made on first need under the running
// application. Its platform context goes with that application: a later application of the process
// (the program frame run again) gets a root of its own, or the contexts it makes would share nothing
// with each other and one context's texture names would draw another's textures. The root of a gone
// application is left undeleted, as its window system connection is gone with it.
QOpenGLContext* ShareRoot() {
  static QOpenGLContext* Root = nullptr;
  static bool RootAppGone = true;
  if (Root && !RootAppGone) return Root;
  Root = nullptr;
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return nullptr;
  auto* C = new QOpenGLContext();
  QSurfaceFormat F = QSurfaceFormat::defaultFormat();
  F.setProfile(QSurfaceFormat::CompatibilityProfile);
  C->setFormat(F);
  // Root is still null here, so a failed attempt is not remembered and the next call tries again.
  if (!C->create()) {
    delete C;
    return nullptr;
  }
  Root = C;
  RootAppGone = false;
  // The lambda touches only a static, so it needs no receiver object and stays valid until App
  // sends destroyed().
  QObject::connect(App, &QObject::destroyed, [] { RootAppGone = true; });
  return Root;
}

}  // namespace

QSurfaceFormat SurfaceFormatOfWishes(const TKVRContext& C) {
  QSurfaceFormat F;
  F.setRenderableType(QSurfaceFormat::OpenGL);
  F.setProfile(QSurfaceFormat::CompatibilityProfile);
  F.setVersion(2, 1);
  // Bits per colour channel, from the total wished for: 64 gives 16, 128 gives 32, 16 or less
  // gives 5, and other totals such as 24 or 32 give 8.
  int Channel = 8;
  if (C.WantedColorBits() == 64) Channel = 16;
  else if (C.WantedColorBits() == 128) Channel = 32;
  else if (C.WantedColorBits() <= 16) Channel = 5;
  F.setRedBufferSize(Channel);
  // A 16-bit wish becomes 5-6-5: green takes the bit left over from three channels of 5.
  F.setGreenBufferSize(Channel == 5 ? 6 : Channel);
  F.setBlueBufferSize(Channel);
  // -1 is QSurfaceFormat's value for an unset size, so a wish of zero leaves the choice to the
  // platform.
  F.setAlphaBufferSize(C.WantedAlphaBits() > 0 ? C.WantedAlphaBits() : -1);
  F.setDepthBufferSize(C.WantedDepthBits() > 0 ? C.WantedDepthBits() : -1);
  F.setStencilBufferSize(C.WantedStencilBits() > 0 ? C.WantedStencilBits() : -1);
  F.setSwapBehavior((C.BufferLayout() & BufferLayoutBit(bufDoubleBuffered)) ? QSurfaceFormat::DoubleBuffer
                                                                             : QSurfaceFormat::SingleBuffer);
  F.setStereo((C.BufferLayout() & BufferLayoutBit(bufStereo)) != 0);
  switch (C.WantedAntiAliasing()) {
    case aaDefault: F.setSamples(-1); break;
    case aaNone: F.setSamples(0); break;
    case aa2x:
    case aa2xHQ: F.setSamples(2); break;
    case aa4x:
    case aa4xHQ: F.setSamples(4); break;
  }
  F.setSwapInterval(GVSync == vsmSync ? 1 : 0);
  return F;
}

void ApplyVSync(TVSyncMode Mode) { GVSync = Mode; }
TVSyncMode AppliedVSync() { return GVSync; }

void UseQtContextsUnlessRegistered() {
  if (KVRContextClasses().empty()) AddKVRContextClass(&TKVRQtContext::CreateInstance);
}

// Sets the swap interval of the window's drawable through the window system's swap-control
// extension (GLX, else EGL), when it is offered and the interval differs from the one in force.
void TKVRQtContext::ApplySwapInterval() {
  const int Want = GVSync == vsmSync ? 1 : 0;
  if (!FWindow || !FContext || Want == FSwapInterval) return;
  // Recorded before the attempt, so a driver without swap control is asked once per change of mode
  // and not at every activation.
  FSwapInterval = Want;
  auto Proc = [this](const char* Name) { return reinterpret_cast<void*>(FContext->getProcAddress(Name)); };
  using TGetDisplay = void* (*)();
  using TGetDrawable = unsigned long (*)();
  using TQueryExtensions = const char* (*)(void*, int);
  auto GetDisplay = reinterpret_cast<TGetDisplay>(Proc("glXGetCurrentDisplay"));
  auto GetDrawable = reinterpret_cast<TGetDrawable>(Proc("glXGetCurrentDrawable"));
  auto QueryExtensions = reinterpret_cast<TQueryExtensions>(Proc("glXQueryExtensionsString"));
  if (GetDisplay && GetDrawable && QueryExtensions) {
    void* Display = GetDisplay();
    const unsigned long Drawable = GetDrawable();
    // The glX functions may resolve although the current context is not a GLX one; the display or
    // drawable is then null and the EGL path below is tried.
    if (Display && Drawable) {
      const char* Ext = QueryExtensions(Display, XDefaultScreen(static_cast<_XDisplay*>(Display)));
      if (Ext && std::strstr(Ext, "GLX_EXT_swap_control")) {
        using TSwapEXT = void (*)(void*, unsigned long, int);
        using TQueryDrawable = void (*)(void*, unsigned long, int, unsigned int*);
        auto Query = reinterpret_cast<TQueryDrawable>(Proc("glXQueryDrawable"));
        auto Swap = reinterpret_cast<TSwapEXT>(Proc("glXSwapIntervalEXT"));
        // Neither 0 nor 1, so if the query is missing or writes nothing, the comparison below
        // fails and the interval is set anyway.
        unsigned int Current = 0xFFFFFFFFu;
        const int GLX_SWAP_INTERVAL_EXT = 0x20F1;
        if (Query) Query(Display, Drawable, GLX_SWAP_INTERVAL_EXT, &Current);
        if (Swap && Current != static_cast<unsigned int>(Want)) Swap(Display, Drawable, Want);
      } else if (Ext && std::strstr(Ext, "GLX_MESA_swap_control")) {
        using TSwapMESA = int (*)(unsigned int);
        using TGetMESA = int (*)();
        auto Get = reinterpret_cast<TGetMESA>(Proc("glXGetSwapIntervalMESA"));
        auto Swap = reinterpret_cast<TSwapMESA>(Proc("glXSwapIntervalMESA"));
        if (Swap && (!Get || Get() != Want)) Swap(static_cast<unsigned int>(Want));
      }
      // With a GLX drawable current, EGL is not tried, even when neither swap-control extension is
      // offered.
      return;
    }
  }
  using TEglGetDisplay = void* (*)();
  using TEglSwapInterval = unsigned (*)(void*, int);
  auto EglDisplay = reinterpret_cast<TEglGetDisplay>(Proc("eglGetCurrentDisplay"));
  auto EglSwap = reinterpret_cast<TEglSwapInterval>(Proc("eglSwapInterval"));
  if (EglDisplay && EglSwap)
    if (void* D = EglDisplay()) EglSwap(D, Want);
}

// Releases the context when the window's native surface is about to go.
class TKVRQtContext::TWindowWatch : public QObject {
public:
  explicit TWindowWatch(TKVRQtContext* Owner) : FOwner(Owner) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(Event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
        FOwner->HasPlatformContext()) {
      // Releasing the context deletes this watch: nothing of it may be touched afterwards.
      FOwner->ReleasePlatformContext();
      // False lets the window go on to handle the event itself. The base class is not called, as
      // this object is already deleted.
      return false;
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  TKVRQtContext* FOwner;
};

TKVRQtContext::TKVRQtContext() = default;

TKVRQtContext::~TKVRQtContext() {
  // Released here and not left to the base destructor, from which virtual calls no longer reach
  // this class's overrides. An exception leaving a destructor would end the program, so it is
  // swallowed.
  try {
    if (HasPlatformContext()) ReleasePlatformContext();
  } catch (...) {
  }
}

std::unique_ptr<TKVRContext> TKVRQtContext::CreateInstance() { return std::make_unique<TKVRQtContext>(); }

// Shared tail of both creation paths. On return the new context is current on Surface, which the
// callers rely on; they must restore the former one themselves.
void TKVRQtContext::MakeContext(QSurface* Surface, const QSurfaceFormat& Format) {
  QOpenGLContext* Root = ShareRoot();
  if (!Root) throw EKVRContext("No OpenGL context can be made");
  auto Ctx = std::make_unique<QOpenGLContext>();
  Ctx->setFormat(Format);
  Ctx->setShareContext(Root);
  if (!Ctx->create() || !Ctx->makeCurrent(Surface)) throw EKVRContext("Failed to create the OpenGL context");
  // Stored only once it has been created and made current, so a failure above frees it and
  // HasPlatformContext stays false.
  FContext = std::move(Ctx);
  LoadGLLibraries();
  auto Resolve = [C = FContext.get()](const char* Name) {
    return reinterpret_cast<void*>(C->getProcAddress(Name));
  };
  ReadGLImplementationProperties(Resolve, nullptr, false);
  const char* Renderer = GL->glGetString ? reinterpret_cast<const char*>(GL->glGetString(GL_RENDERER)) : nullptr;
  // These renderer names are Mesa's software rasterizers, hence not counted as accelerated.
  PixelFormatKind = Renderer && (std::strstr(Renderer, "llvmpipe") || std::strstr(Renderer, "softpipe"))
                        ? pfkGeneric
                        : pfkAccelerated;
}

void TKVRQtContext::PlatformCreate(void* outputDevice) {
  auto* W = static_cast<QWindow*>(outputDevice);
  if (!W) throw EKVRContext("No window for the OpenGL context");
  const QSurfaceFormat F = SurfaceFormatOfWishes(*this);
  if (W->surfaceType() != QSurface::OpenGLSurface) W->setSurfaceType(QSurface::OpenGLSurface);
  // A format takes effect only when the native window is created; a window that already has its
  // handle keeps the format it was made with.
  if (!W->handle()) {
    W->setFormat(F);
    W->create();
  }
  // Read before MakeContext makes the new context current, so that creating a context does not
  // disturb whoever is drawing.
  TKVRContext* Former = CurrentKVRContext();
  MakeContext(W, F);
  FWindow = W;
  FWatch = std::make_unique<TWindowWatch>(this);
  W->installEventFilter(FWatch.get());
  if (Former && Former != this && Former->HasPlatformContext()) Former->PlatformMakeCurrent();
  else FContext->doneCurrent();
}

void TKVRQtContext::PlatformCreateOffscreen(void*, int width, int height, int) {
  // Qt's off-screen surfaces exist only under its GUI application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw EKVRContext("No OpenGL context can be made without the GUI application");
  const QSurfaceFormat F = SurfaceFormatOfWishes(*this);
  auto S = std::make_unique<QOffscreenSurface>();
  S->setFormat(F);
  S->create();
  if (!S->isValid()) throw EKVRContext("Failed to create the off-screen surface");
  TKVRContext* Former = CurrentKVRContext();
  MakeContext(S.get(), F);
  FOffscreen = std::move(S);
  QOpenGLFramebufferObjectFormat FF;
  // Depth and stencil come as one attachment: a wish for 24 depth bits and 0 stencil bits still
  // yields both.
  FF.setAttachment(WantedDepthBits() > 0 || WantedStencilBits() > 0 ? QOpenGLFramebufferObject::CombinedDepthStencil
                                                                   : QOpenGLFramebufferObject::NoAttachment);
  FF.setInternalTextureFormat(RenderTextureFormat() == rtfRGB ? GL_RGB8 : GL_RGBA8);
  // The buffer is made in the current context, so this has to come before currency is handed back
  // below.
  FFbo = std::make_unique<QOpenGLFramebufferObject>(width, height, FF);
  FWidth = width;
  FHeight = height;
  if (Former && Former != this && Former->HasPlatformContext()) Former->PlatformMakeCurrent();
  else FContext->doneCurrent();
}

// Throws for a context of another class. A false result means that sharing could not be confirmed:
// the other is this context itself, or one of the two has no platform context yet.
bool TKVRQtContext::PlatformShare(TKVRContext* other) {
  auto* Q = dynamic_cast<TKVRQtContext*>(other);
  if (!Q) throw Exception("Incompatible contexts");
  FShareWith = other;
  if (other == this || !Q->HasPlatformContext() || !HasPlatformContext()) return false;
  return QOpenGLContext::areSharing(FContext.get(), Q->FContext.get());
}

// Order matters: the frame buffer object goes while its context is current, the filter is taken
// off the window before it is deleted, and the context goes before its off-screen surface. A
// second call finds everything null and does nothing.
void TKVRQtContext::PlatformDestroy() {
  if (FContext && (FFbo || FWindow)) {
    if (FFbo) {
      FContext->makeCurrent(FOffscreen.get());
      FFbo.reset();
    }
    FContext->doneCurrent();
  }
  if (FWindow && FWatch) FWindow->removeEventFilter(FWatch.get());
  FWatch.reset();
  FContext.reset();
  FOffscreen.reset();
  FWindow = nullptr;
  FShareWith = nullptr;
  // Makes the next context on a window set its interval afresh.
  FSwapInterval = -1;
}

void TKVRQtContext::PlatformMakeCurrent() {
  if (!FContext) return;
  QSurface* S = FWindow ? static_cast<QSurface*>(FWindow) : static_cast<QSurface*>(FOffscreen.get());
  if (!FContext->makeCurrent(S)) throw EKVRContext("Context activation failed");
  // Off screen, the surface is only there to make the context current; the drawing goes into this
  // buffer, so it is bound at each activation.
  if (FFbo) FFbo->bind();
  // Comes after makeCurrent because the swap-control calls work on the current display and
  // drawable.
  ApplySwapInterval();
}

void TKVRQtContext::PlatformReleaseCurrent() {
  if (!FContext) return;
  // Unbinding needs the context, so it precedes doneCurrent.
  if (FFbo) FFbo->release();
  FContext->doneCurrent();
}

bool TKVRQtContext::HasPlatformContext() const { return FContext != nullptr; }

void TKVRQtContext::PresentFrame() {
  if (!FContext) return;
  // Only a double-buffered window has a back buffer to swap; a single-buffered window or an
  // off-screen buffer just has its commands flushed.
  if (FWindow && (BufferLayout() & BufferLayoutBit(bufDoubleBuffered))) FContext->swapBuffers(FWindow);
  else GL->glFlush();
}

void* TKVRQtContext::OutputDevice() const { return FWindow; }

// Clamped to 0..5 (-1 becomes 0, 7 becomes 5), as BindOffscreenTexture adds it to the first of six
// consecutive cube face targets.
void TKVRQtContext::SelectOffscreenCubeFace(int face) { FCubeFace = face < 0 ? 0 : (face > 5 ? 5 : face); }

// The frame buffer's image is copied into the texture bound on the calling thread's current
// context (a shared texture name of the group).
void TKVRQtContext::BindOffscreenTexture() {
  if (!FFbo) return;
  const GLuint Source = FFbo->texture();
  QOpenGLContext* Cur = QOpenGLContext::currentContext();
  if (!Cur) return;
  // Read from the off-screen image through a frame buffer of the current context.
  GLuint ReadFbo = 0;
  // Without frame buffer support in the current context, the bound texture is left as it was.
  if (!GL->glGenFramebuffersEXT) return;
  // Contexts of a group share textures but not frame buffer objects, so FFbo cannot be bound here;
  // its texture is attached to a temporary object instead.
  GL->glGenFramebuffersEXT(1, &ReadFbo);
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, ReadFbo);
  GL->glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Source, 0);
  const GLenum Format = RenderTextureFormat() == rtfRGBA ? GL_RGBA : GL_RGB;
  switch (RenderTextureTarget()) {
    // A 1D texture takes only the bottom row of the image, FWidth pixels from (0, 0).
    case rtt1D: GL->glCopyTexImage1D(GL_TEXTURE_1D, 0, Format, 0, 0, FWidth, 0); break;
    case rttCubeMap:
      GL->glCopyTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + FCubeFace, 0, Format, 0, 0, FWidth, FHeight, 0);
      break;
    case rtt2D: GL->glCopyTexImage2D(GL_TEXTURE_2D, 0, Format, 0, 0, FWidth, FHeight, 0); break;
  }
  // Qt's default frame buffer need not be 0, so the context is asked for it. A caller that had
  // another one bound must bind it again.
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, Cur->defaultFramebufferObject());
  GL->glDeleteFramebuffersEXT(1, &ReadFbo);
}

void TKVRQtContext::ReleaseOffscreenTexture() {
  // The texture holds a copy; nothing stays bound to the frame buffer.
}

}  // namespace kvr
