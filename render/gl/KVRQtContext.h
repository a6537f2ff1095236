#pragma once
// A rendering context over Qt's OpenGL context: on a window (the output device is the QWindow the
// viewer draws into) or off screen (a frame buffer object on an off-screen surface). The pixel-format
// wishes become the QSurfaceFormat (compatibility profile). Qt shares GL objects only between
// contexts that were made sharing, so every context is made sharing with one process-wide root
// context; all of them are one share group and PlatformShare confirms that the other is in it.
//
// The context is freed before its window's surface goes: the window's surface-about-to-be-destroyed
// event releases it.
#include <QSurfaceFormat>

#include <memory>

#include "render/gl/KVRContext.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QSurface;
class QWindow;

namespace kvr {

// The surface format the wishes ask for.
QSurfaceFormat SurfaceFormatOfWishes(const TKVRContext& Context);

// Turns vertical synchronisation on or off: for the windows made from now on (Qt sets the swap
// interval when a window's surface is made), and for a window context at its next activation, which
// sets the swap interval when it differs from the one in force. Viewers call it before every frame.
enum TVSyncMode { vsmSync, vsmNoSync };
void ApplyVSync(TVSyncMode Mode);
TVSyncMode AppliedVSync();

// Registers TKVRQtContext as the context class unless a class is registered already (a program or
// test that renders headless registers its own first). The viewers call it when they are made.
void UseQtContextsUnlessRegistered();

class TKVRQtContext : public TKVRContext {
public:
  TKVRQtContext();
  ~TKVRQtContext() override;

  // The context class for AddKVRContextClass.
  static std::unique_ptr<TKVRContext> CreateInstance();

  QOpenGLContext* NativeContext() const { return FContext.get(); }
  QWindow* Window() const { return FWindow; }
  // The frame buffer object of an off-screen context.
  QOpenGLFramebufferObject* Framebuffer() const { return FFbo.get(); }

  void BindOffscreenTexture() override;
  void ReleaseOffscreenTexture() override;
  void SelectOffscreenCubeFace(int face) override;
  // outputDevice: the QWindow (surface type OpenGL) to draw into.
  void PlatformCreate(void* outputDevice) override;
  void PlatformCreateOffscreen(void* outputDevice, int width, int height, int bufferCount) override;
  bool PlatformShare(TKVRContext* other) override;
  void PlatformDestroy() override;
  void PlatformMakeCurrent() override;
  void PlatformReleaseCurrent() override;
  bool HasPlatformContext() const override;
  void PresentFrame() override;
  void* OutputDevice() const override;

private:
  class TWindowWatch;
  void MakeContext(QSurface* Surface, const QSurfaceFormat& Format);
  void ApplySwapInterval();
  std::unique_ptr<QOpenGLContext> FContext;
  std::unique_ptr<QOffscreenSurface> FOffscreen;
  std::unique_ptr<QOpenGLFramebufferObject> FFbo;
  std::unique_ptr<TWindowWatch> FWatch;
  QWindow* FWindow = nullptr;
  TKVRContext* FShareWith = nullptr;
  int FWidth = 0, FHeight = 0, FCubeFace = 0;
  // The swap interval in force on the window, -1 before the first activation.
  int FSwapInterval = -1;
};

}  // namespace kvr
