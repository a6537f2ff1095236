#pragma once
// A scene buffer on the headless GL context (128 x 128 unless a size is given) with a scene and a
// camera 10 in front of the origin looking down -Z: the frame that GL benchmarks draw into.
#include <memory>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr::bench {

// A buffer of that size with its own headless context; the caller gives it a camera.
inline std::unique_ptr<TKVRSceneBuffer> MakeHeadlessBuffer(int width, int height) {
  static bool registered = [] {
    AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
    return true;
  }();
  (void)registered;
  auto buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
  buffer->Resize(width, height);
  buffer->CreateRenderingContext(nullptr, true, 1);
  return buffer;
}

struct THeadlessScene {
  std::unique_ptr<TKVRSceneBuffer> Buffer;
  std::unique_ptr<TKVRScene> Scene;
  TKVRCamera* Camera = nullptr;

  explicit THeadlessScene(int width = 128, int height = 128) : Buffer(MakeHeadlessBuffer(width, height)) {
    Scene = std::make_unique<TKVRScene>();
    Camera = Scene->Objects()->AddNewChild<TKVRCamera>();
    Camera->Position()->SetPoint(0, 0, 10);
    Buffer->SetCamera(Camera);
  }
};

}  // namespace kvr::bench
