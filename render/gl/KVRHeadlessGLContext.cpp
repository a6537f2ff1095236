#include "render/gl/KVRHeadlessGLContext.h"

#include <cstring>

#include "platform/KVRHeadlessContext.h"

namespace kvr {

namespace {

// The context every headless context shares its objects with; made on first need, kept for the
// process so that groups survive any of their members.
TKVRHeadlessContext* ShareRoot() {
  static TKVRHeadlessContext* root = [] {
    auto* c = new TKVRHeadlessContext();
    if (!c->Create(1, 1)) {
      delete c;
      return static_cast<TKVRHeadlessContext*>(nullptr);
    }
    c->DoneCurrent();
    return c;
  }();
  return root;
}

}  // namespace

TKVRHeadlessGLContext::TKVRHeadlessGLContext() = default;

TKVRHeadlessGLContext::~TKVRHeadlessGLContext() {
  try {
    if (HasPlatformContext()) ReleasePlatformContext();
  } catch (...) {
  }
}

std::unique_ptr<TKVRContext> TKVRHeadlessGLContext::CreateInstance() {
  return std::make_unique<TKVRHeadlessGLContext>();
}

void TKVRHeadlessGLContext::SetSurfaceSize(int width, int height) {
  FWidth = width;
  FHeight = height;
}

void TKVRHeadlessGLContext::CreateSurface(void* outputDevice, int width, int height) {
  TKVRHeadlessContext* root = ShareRoot();
  if (!root) throw EKVRContext("No headless display for an OpenGL context");
  auto context = std::make_unique<TKVRHeadlessContext>();
  if (!context->Create(width, height, root)) throw EKVRContext(context->LastError());
  FContext = std::move(context);
  FDevice = outputDevice;
  FWidth = width;
  FHeight = height;

  // The new context is current now: read its entry points and driver facts (again when the driver
  // differs from the last one), then give the thread back the context it had.
  LoadGLLibraries();
  auto resolve = [c = FContext.get()](const char* name) { return c->GetProcAddress(name); };
  ReadGLImplementationProperties(resolve, nullptr, false);
  const char* renderer = GL->glGetString ? reinterpret_cast<const char*>(GL->glGetString(GL_RENDERER)) : nullptr;
  PixelFormatKind = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"))
                        ? pfkGeneric
                        : pfkAccelerated;
  TKVRContext* current = CurrentKVRContext();
  if (current && current->HasPlatformContext())
    current->PlatformMakeCurrent();
  else
    FContext->DoneCurrent();
}

void TKVRHeadlessGLContext::PlatformCreate(void* outputDevice) { CreateSurface(outputDevice, FWidth, FHeight); }

void TKVRHeadlessGLContext::PlatformCreateOffscreen(void* outputDevice, int width, int height, int) {
  CreateSurface(outputDevice, width, height);
}

bool TKVRHeadlessGLContext::PlatformShare(TKVRContext* other) {
  auto* h = dynamic_cast<TKVRHeadlessGLContext*>(other);
  return h && h->HasPlatformContext() && HasPlatformContext();
}

void TKVRHeadlessGLContext::PlatformDestroy() {
  if (FContext) FContext->Destroy();
  FContext.reset();
  FDevice = nullptr;
}

void TKVRHeadlessGLContext::PlatformMakeCurrent() {
  if (FContext && !FContext->MakeCurrent()) throw EKVRContext(FContext->LastError());
}

void TKVRHeadlessGLContext::PlatformReleaseCurrent() {
  if (FContext) FContext->DoneCurrent();
}

bool TKVRHeadlessGLContext::HasPlatformContext() const { return FContext && FContext->Active(); }

void TKVRHeadlessGLContext::PresentFrame() {
  if (HasPlatformContext()) GL->glFlush();
}

void TKVRHeadlessGLContext::SelectOffscreenCubeFace(int face) { FCubeFace = face < 0 ? 0 : (face > 5 ? 5 : face); }

// The off-screen surface is copied into the texture bound on the calling thread's current context.
void TKVRHeadlessGLContext::BindOffscreenTexture() {
  if (!HasPlatformContext() || !FContext->LendSurfaceForReading()) return;
  const GLenum format = RenderDepthTexture() ? GL_DEPTH_COMPONENT : (RenderTextureFormat() == rtfRGBA ? GL_RGBA : GL_RGB);
  switch (RenderTextureTarget()) {
    case rtt1D:
      GL->glCopyTexImage1D(GL_TEXTURE_1D, 0, format, 0, 0, FWidth, 0);
      break;
    case rttCubeMap:
      GL->glCopyTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + FCubeFace, 0, format, 0, 0, FWidth, FHeight, 0);
      break;
    case rtt2D:
      GL->glCopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, FWidth, FHeight, 0);
      break;
  }
  if (RenderTextureMipMap() && RenderTextureTarget() != rttCubeMap && GL->glGenerateMipmapEXT) {
    GL->glGenerateMipmapEXT(RenderTextureTarget() == rtt1D ? GL_TEXTURE_1D : GL_TEXTURE_2D);
  }
  TKVRHeadlessContext::RestoreReading();
}

void TKVRHeadlessGLContext::ReleaseOffscreenTexture() {
  // The texture holds a copy; nothing stays bound to the surface.
}

}  // namespace kvr
