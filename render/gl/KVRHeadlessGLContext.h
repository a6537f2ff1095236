#pragma once
// A rendering context without a window, on the headless EGL context. Every such context is created
// against one process-wide share root, so all of them are in one group of shared GL objects and
// PlatformShare only has to confirm that the other context is of the group.
#include <memory>

#include "render/gl/KVRContext.h"

namespace kvr {

class TKVRHeadlessContext;

class TKVRHeadlessGLContext : public TKVRContext {
public:
  TKVRHeadlessGLContext();
  ~TKVRHeadlessGLContext() override;

  // The context class for AddKVRContextClass.
  static std::unique_ptr<TKVRContext> CreateInstance();

  // Size of the surface that CreateOnDevice makes (there is no window to take it from).
  void SetSurfaceSize(int width, int height);
  int SurfaceWidth() const { return FWidth; }
  int SurfaceHeight() const { return FHeight; }

  void BindOffscreenTexture() override;
  void ReleaseOffscreenTexture() override;
  void SelectOffscreenCubeFace(int face) override;
  void PlatformCreate(void* outputDevice) override;
  void PlatformCreateOffscreen(void* outputDevice, int width, int height, int bufferCount) override;
  bool PlatformShare(TKVRContext* other) override;
  void PlatformDestroy() override;
  void PlatformMakeCurrent() override;
  void PlatformReleaseCurrent() override;
  bool HasPlatformContext() const override;
  void PresentFrame() override;
  void* OutputDevice() const override { return FDevice; }

private:
  void CreateSurface(void* outputDevice, int width, int height);
  std::unique_ptr<TKVRHeadlessContext> FContext;
  void* FDevice = nullptr;
  int FWidth = 64, FHeight = 64;
  int FCubeFace = 0;
};

}  // namespace kvr
