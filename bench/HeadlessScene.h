#pragma once
// A 128 x 128 scene buffer on the headless GL context with a scene and a camera 10 in front of the
// origin looking down -Z: the frame that GL benchmarks draw into.
#include <memory>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr::bench {

struct THeadlessScene {
  std::unique_ptr<TKVRSceneBuffer> Buffer;
  std::unique_ptr<TKVRScene> Scene;
  TKVRCamera* Camera = nullptr;

  THeadlessScene() {
    static bool registered = [] {
      AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
      return true;
    }();
    (void)registered;
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    Buffer->Resize(128, 128);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    Scene = std::make_unique<TKVRScene>();
    Camera = Scene->Objects()->AddNewChild<TKVRCamera>();
    Camera->Position()->SetPoint(0, 0, 10);
    Buffer->SetCamera(Camera);
  }
};

}  // namespace kvr::bench
