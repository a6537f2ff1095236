/*
 * Creates an OpenGL compatibility context with an off-screen pbuffer through EGL, so rendering
 * needs no window. Create runs from display to config, surface and context and leaves the new
 * context current; when a step fails, it stores the reason in FError and Destroy undoes what was
 * already made. All contexts count themselves in gDisplayUsers, and the last one to go terminates
 * the display. A context can also lend its surface as the read source of whichever context is
 * current, until RestoreReading ends the loan.
 */
#include "platform/KVRHeadlessContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <sstream>

namespace kvr {

namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

// eglGetError also resets the stored error, so this has to run right after the failing call and
// before Destroy makes further EGL calls.
std::string EglErrorText(const char* what) {
  std::ostringstream s;
  s << what << " failed (EGL error 0x" << std::hex << eglGetError() << ")";
  return s.str();
}

// Matches whole names only: a hit must begin the list or follow a space, and must end at a space
// or the end of the list. "EGL_EXT_a" is thus not found inside "EGL_EXT_ab". The list is null when
// EGL knows no client extensions.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// Every context of the process uses the one EGL display; it is terminated when the last one goes, so
// that destroying one context leaves the others (and their shared objects) alive.
int gDisplayUsers = 0;

EGLDisplay OpenDisplay() {
  // Prefer Mesa's surfaceless platform: it needs neither an X server nor a render node.
  const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay && HasExtension(clientExt, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

TKVRHeadlessContext::~TKVRHeadlessContext() { Destroy(); }

bool TKVRHeadlessContext::Create(int width, int height, const TKVRHeadlessContext* shareWith) {
  // Lets an object be created again. It also means that passing this object as its own shareWith
  // shares nothing, as its context is gone by then.
  Destroy();
  FError.clear();
  EGLDisplay display = OpenDisplay();
  if (display == EGL_NO_DISPLAY) {
    FError = "no EGL display";
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    FError = EglErrorText("eglInitialize");
    return false;
  }
  // From here on Destroy has something to undo, and setting FDisplay together with raising the
  // count keeps the two in step. The failures above return without Destroy because nothing is held
  // yet.
  FDisplay = display;
  ++gDisplayUsers;
  // The bound API decides what kind of context eglCreateContext makes, so this must come before
  // it.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    FError = EglErrorText("eglBindAPI(EGL_OPENGL_API)");
    Destroy();
    return false;
  }
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                  EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_BIT,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_ALPHA_SIZE,
                                  8,
                                  EGL_DEPTH_SIZE,
                                  24,
                                  EGL_STENCIL_SIZE,
                                  8,
                                  EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  // Finding no config is not an error to EGL, so the count is tested separately.
  if (!eglChooseConfig(display, configAttribs, configs, 64, &count) || count == 0) {
    FError = EglErrorText("eglChooseConfig(RGBA8, depth 24, stencil 8)");
    Destroy();
    return false;
  }
  // eglChooseConfig sorts deeper colour buffers first; take the first exact RGBA8 match.
  EGLConfig chosen = configs[0];
  // The requested sizes are minimums, so a config with 10 bits per colour can come before one with
  // 8. If none of the configs fetched is exact, the first one stays chosen.
  for (EGLint i = 0; i < count; ++i) {
    EGLint r = 0, g = 0, b = 0, a = 0;
    eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &r);
    eglGetConfigAttrib(display, configs[i], EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(display, configs[i], EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &a);
    if (r == 8 && g == 8 && b == 8 && a == 8) {
      chosen = configs[i];
      break;
    }
  }
  FConfig = chosen;
  // The sizes are read back because the config may have more bits than asked, in depth and stencil
  // too.
  eglGetConfigAttrib(display, chosen, EGL_RED_SIZE, &FRed);
  eglGetConfigAttrib(display, chosen, EGL_GREEN_SIZE, &FGreen);
  eglGetConfigAttrib(display, chosen, EGL_BLUE_SIZE, &FBlue);
  eglGetConfigAttrib(display, chosen, EGL_ALPHA_SIZE, &FAlpha);
  eglGetConfigAttrib(display, chosen, EGL_DEPTH_SIZE, &FDepth);
  eglGetConfigAttrib(display, chosen, EGL_STENCIL_SIZE, &FStencil);

  const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, chosen, surfaceAttribs);
  if (surface == EGL_NO_SURFACE) {
    FError = EglErrorText("eglCreatePbufferSurface");
    Destroy();
    return false;
  }
  FSurface = surface;
  FWidth = width;
  FHeight = height;

  // The renderer needs fixed function, display lists and GLSL 1.10: a compatibility profile.
  const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // A shareWith that has no context of its own gives an unshared context rather than a failure.
  EGLContext share = shareWith && shareWith->FContext ? static_cast<EGLContext>(shareWith->FContext) : EGL_NO_CONTEXT;
  EGLContext context = eglCreateContext(display, chosen, share, contextAttribs);
  if (context == EGL_NO_CONTEXT) {
    FError = EglErrorText("eglCreateContext(compatibility profile)");
    Destroy();
    return false;
  }
  FContext = context;
  if (!MakeCurrent()) {
    Destroy();
    return false;
  }
  return true;
}

// Can be called repeatedly: with FDisplay null nothing is released and the count is left alone.
// FError is kept, so the reason for a failed Create survives the cleanup.
void TKVRHeadlessContext::Destroy() {
  if (FDisplay) {
    EGLDisplay display = static_cast<EGLDisplay>(FDisplay);
    // EGL puts off destroying a context while it is current, so it is released first.
    if (IsCurrent()) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (FContext) eglDestroyContext(display, static_cast<EGLContext>(FContext));
    if (FSurface) eglDestroySurface(display, static_cast<EGLSurface>(FSurface));
    if (--gDisplayUsers == 0) eglTerminate(display);
  }
  FDisplay = FConfig = FSurface = FContext = nullptr;
  FWidth = FHeight = 0;
}

bool TKVRHeadlessContext::MakeCurrent() {
  if (!FContext) return false;
  if (!eglMakeCurrent(static_cast<EGLDisplay>(FDisplay), static_cast<EGLSurface>(FSurface),
                      static_cast<EGLSurface>(FSurface), static_cast<EGLContext>(FContext))) {
    FError = EglErrorText("eglMakeCurrent");
    return false;
  }
  return true;
}

// The current context and its draw surface stay as they are; only the read surface becomes this
// pbuffer, so pixel reads and copies take from it. The surface must belong to the current
// context's display. Answers false when there is no surface here or no context is current.
bool TKVRHeadlessContext::LendSurfaceForReading() const {
  EGLContext current = eglGetCurrentContext();
  if (!FSurface || current == EGL_NO_CONTEXT) return false;
  EGLDisplay display = eglGetCurrentDisplay();
  return eglMakeCurrent(display, eglGetCurrentSurface(EGL_DRAW), static_cast<EGLSurface>(FSurface), current);
}

// Makes the draw surface the read surface again, which presumes that the two were the same before
// the loan.
void TKVRHeadlessContext::RestoreReading() {
  EGLContext current = eglGetCurrentContext();
  if (current == EGL_NO_CONTEXT) return;
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
  eglMakeCurrent(eglGetCurrentDisplay(), draw, draw, current);
}

bool TKVRHeadlessContext::IsCurrent() const {
  // The null test matters: without it an object with no context would count as current whenever
  // the thread has none.
  return FContext && eglGetCurrentContext() == static_cast<EGLContext>(FContext);
}

// Releases whichever context the calling thread has current, without checking that it is this one.
void TKVRHeadlessContext::DoneCurrent() {
  if (FDisplay) eglMakeCurrent(static_cast<EGLDisplay>(FDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* TKVRHeadlessContext::GetProcAddress(const char* name) const {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace kvr
