#include "programs/engine/KVRGameWindow.h"

#include <QVBoxLayout>

#include "platform/KVRProgramFrame.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

TKVRGameWindow::TKVRGameWindow() {
  setWindowTitle("Kelvaros");
  resize(1024, 768);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  auto* Panel = new QWidget(this);
  Layout->addWidget(Panel);
  auto* PanelLayout = new QVBoxLayout(Panel);
  PanelLayout->setContentsMargins(0, 0, 0, 0);

  auto* group = FScene.Objects()->AddNewChild<TKVRDummyCube>();
  group->SetVisibleAtRunTime(true);
  group->SetCubeSize(1.6f);
  group->SetShowAxes(true);
  group->Scale()->SetVector(10, 10, 10);
  FCube = group->AddNewChild<TKVRCube>();
  FCube->Position()->SetPoint(-0.4f, 0, 0);
  FSphere = group->AddNewChild<TKVRSphere>();
  FSphere->Position()->SetPoint(0.4f, 0, 0);
  FSphere->SetRadius(0.35f);
  FLight = FScene.Objects()->AddNewChild<TKVRLightSource>();
  FLight->Position()->SetPoint(30, 40, 50);
  FShape = group;
  FCamera = FScene.Cameras()->AddNewChild<TKVRCamera>();
  FCamera->Position()->SetPoint(20, 15, 40);
  FCamera->SetTargetObject(FShape);

  FViewer.SetForm(this);
  FViewer.SetHandle(Panel);
  FViewer.SetCamera(FCamera);
  FViewer.SetAfterRender([](TObject*) { ProgramFramePainted(); });
  FViewer.SetViewerMode(vmWindow);
  PanelLayout->addWidget(FViewer.WindowViewer());
  FViewer.Buffer()->SetBackgroundColor(0x001F140Du);

  FCadencer.SetScene(&FScene);
  FCadencer.OnProgress = [this](TObject*, double DeltaTime, double) {
    FShape->TurnBy(static_cast<float>(DeltaTime * 45.0));
    // A turn rebuilds matrices but sends the scene no change notice: ask for the next frame here.
    FViewer.Invalidate();
  };
  FCadencer.SetMode(cmASAP);
}

TKVRGameWindow::~TKVRGameWindow() {
  FCadencer.SetEnabled(false);
  FViewer.SetViewerMode(vmNone);
}

}  // namespace kvr
