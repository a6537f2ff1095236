#pragma once
// An OpenGL context without a window: EGL on Mesa (surfaceless platform, pbuffer surface), for tests
// and off-screen work. It asks for a compatibility profile and RGBA8 with 24-bit depth and 8-bit
// stencil explicitly, because EGL's first configuration is often RGB565 without depth.
#include <string>

namespace kvr {

class TKVRHeadlessContext {
public:
  TKVRHeadlessContext() = default;
  ~TKVRHeadlessContext();
  TKVRHeadlessContext(const TKVRHeadlessContext&) = delete;
  TKVRHeadlessContext& operator=(const TKVRHeadlessContext&) = delete;

  // Creates the display, configuration, surface and context; false with LastError() on failure. With
  // shareWith (a created context) the new context joins its group of shared GL objects; EGL shares
  // objects only at creation.
  bool Create(int width = 64, int height = 64, const TKVRHeadlessContext* shareWith = nullptr);
  void Destroy();
  bool MakeCurrent();
  void DoneCurrent();
  bool Active() const { return FContext != nullptr; }
  // This context is the calling thread's current EGL context.
  bool IsCurrent() const;

  // Makes the thread's current EGL context read pixels from this context's surface (for copying it
  // into a texture of the current context); the surfaces share one configuration. RestoreReading puts
  // the current context's own surface back.
  bool LendSurfaceForReading() const;
  static void RestoreReading();

  // An entry point of the current context by name (GL core and extension functions alike).
  void* GetProcAddress(const char* name) const;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int RedBits() const { return FRed; }
  int GreenBits() const { return FGreen; }
  int BlueBits() const { return FBlue; }
  int AlphaBits() const { return FAlpha; }
  int DepthBits() const { return FDepth; }
  int StencilBits() const { return FStencil; }
  const std::string& LastError() const { return FError; }

private:
  void* FDisplay = nullptr;
  void* FConfig = nullptr;
  void* FSurface = nullptr;
  void* FContext = nullptr;
  int FWidth = 0, FHeight = 0;
  int FRed = 0, FGreen = 0, FBlue = 0, FAlpha = 0, FDepth = 0, FStencil = 0;
  std::string FError;
};

}  // namespace kvr
