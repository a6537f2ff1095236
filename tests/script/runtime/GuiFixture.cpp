// The real GUI controls and camera track list of the manager's tests. This unit includes the render
// layer's headers and none of the compiler's (the two cannot be included together).
#include <memory>

#include "render/gui/KVRGui.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "tests/script/runtime/GuiFixture.h"

namespace kvr::test {

namespace {
class TTestGuiRoot final : public TXScriptGuiRoot {
public:
  TTestGuiRoot() {
    for (auto& layer : FLayers) layer = std::make_unique<TKVRBaseGuiControl>();
  }
  TKVRBaseGuiControl* RootControl() override { return &FRoot; }
  TKVRBaseGuiControl* Layer(int32_t AIndex) override {
    return AIndex >= 0 && AIndex < 3 ? FLayers[AIndex].get() : nullptr;
  }

private:
  TKVRBaseGuiControl FRoot;
  std::unique_ptr<TKVRBaseGuiControl> FLayers[3];
};
}  // namespace

std::unique_ptr<TXScriptGuiRoot> NewTestGuiRoot() { return std::make_unique<TTestGuiRoot>(); }

void TGuiControlDeleter::operator()(TKVRBaseGuiControl* AControl) const { delete AControl; }
std::unique_ptr<TKVRBaseGuiControl, TGuiControlDeleter> NewGuiControl() {
  return std::unique_ptr<TKVRBaseGuiControl, TGuiControlDeleter>(new TKVRBaseGuiControl());
}

void TLibMaterialDeleter::operator()(TKVRLibMaterial* AMaterial) const { delete AMaterial; }
std::unique_ptr<TKVRLibMaterial, TLibMaterialDeleter> NewLibMaterial() {
  return std::unique_ptr<TKVRLibMaterial, TLibMaterialDeleter>(new TKVRLibMaterial(nullptr));
}

}  // namespace kvr::test
