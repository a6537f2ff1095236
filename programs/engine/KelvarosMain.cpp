// The game's entry point. The main form and its start-up (settings, hardware report, project, start
// map) fill this frame as they are built. Until then the form shows a scene through the game viewer:
// a group (a dotted wire cube with its axes shown) holding a cube and a sphere under a light, turned by
// the cadencer at every step.
#include "core/files/KVRApplicationFileIO.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"
#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

class TGameWindow : public QWidget {
public:
  TGameWindow() {
    setWindowTitle("Kelvaros");
    resize(1024, 768);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    auto* Panel = new QWidget(this);
    Layout->addWidget(Panel);
    auto* PanelLayout = new QVBoxLayout(Panel);
    PanelLayout->setContentsMargins(0, 0, 0, 0);

    auto* group = FScene.Objects()->AddNewChild<kvr::TKVRDummyCube>();
    group->SetVisibleAtRunTime(true);
    group->SetCubeSize(1.6f);
    group->SetShowAxes(true);
    group->Scale()->SetVector(10, 10, 10);
    group->AddNewChild<kvr::TKVRCube>()->Position()->SetPoint(-0.4f, 0, 0);
    auto* sphere = group->AddNewChild<kvr::TKVRSphere>();
    sphere->Position()->SetPoint(0.4f, 0, 0);
    sphere->SetRadius(0.35f);
    FScene.Objects()->AddNewChild<kvr::TKVRLightSource>()->Position()->SetPoint(30, 40, 50);
    FShape = group;
    FCamera = FScene.Cameras()->AddNewChild<kvr::TKVRCamera>();
    FCamera->Position()->SetPoint(20, 15, 40);
    FCamera->SetTargetObject(FShape);

    FViewer.SetForm(this);
    FViewer.SetHandle(Panel);
    FViewer.SetCamera(FCamera);
    FViewer.SetAfterRender([](kvr::TObject*) { kvr::ProgramFramePainted(); });
    FViewer.SetViewerMode(kvr::vmWindow);
    PanelLayout->addWidget(FViewer.WindowViewer());
    FViewer.Buffer()->SetBackgroundColor(0x001F140Du);

    FCadencer.SetScene(&FScene);
    FCadencer.OnProgress = [this](kvr::TObject*, double DeltaTime, double) {
      FShape->TurnBy(static_cast<float>(DeltaTime * 45.0));
    };
    FCadencer.SetMode(kvr::cmASAP);
  }

  ~TGameWindow() override {
    FCadencer.SetEnabled(false);
    FViewer.SetViewerMode(kvr::vmNone);
  }

private:
  // Declared in this order so that the cadencer stops first and the viewer lets go of the scene
  // before the scene goes.
  kvr::TKVRScene FScene;
  kvr::TXViewer FViewer;
  kvr::TKVRCadencer FCadencer;
  kvr::TKVRBaseSceneObject* FShape = nullptr;
  kvr::TKVRCamera* FCamera = nullptr;
};

std::unique_ptr<QWidget> CreateGameWindow() { return std::make_unique<TGameWindow>(); }

}  // namespace

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "kelvaros";
  settings.ChangeToProgramFolder = true;
  return kvr::RunProgramFrame(argc, argv, settings, CreateGameWindow);
}
