#pragma once
// A scene that does nothing of its own, for tests of what objects and cadencers ask of their scene.
#include "render/scene/KVRScene.h"

namespace kvrtest {

class TStubScene : public kvr::TKVRSceneBase {
public:
  using TKVRSceneBase::TKVRSceneBase;
  void AddLights(kvr::TKVRBaseSceneObject*) override {}
  void RemoveLights(kvr::TKVRBaseSceneObject*) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void AdoptStreamedObject(kvr::TKVRBaseSceneObject*) override {}
};

}  // namespace kvrtest
