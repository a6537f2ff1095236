#pragma once
// A scene update bracket for a scope (no scene, no bracket).
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

class TSceneUpdate {
public:
  explicit TSceneUpdate(TKVRScene* scene) : FScene(scene) {
    if (FScene) FScene->BeginUpdate();
  }
  ~TSceneUpdate() {
    if (FScene) FScene->EndUpdate();
  }
  TSceneUpdate(const TSceneUpdate&) = delete;
  TSceneUpdate& operator=(const TSceneUpdate&) = delete;

private:
  TKVRScene* FScene;
};

}  // namespace kvr
