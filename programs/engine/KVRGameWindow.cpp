#include "programs/engine/KVRGameWindow.h"

#include <QVBoxLayout>

#include "core/platform/KVRCrossPlatform.h"
#include "platform/KVRProgramFrame.h"
#include "render/game/XPHDR.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRRenderContextInfo.h"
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

  TXRenderTree& tree = *FRender.RenderTree();
  // Without the presets file (a program outside the build's folders) one preset of the defaults.
  if (!FPresets.LoadFromFile(GetDataFolder() + "postprocessing/presets.txt") || FPresets.Count() == 0) {
    FPresets.Clear();
    FPresets.Add();
    FPresets.SetCurrentHDRIndex(0);
  }
  FPresets.SetPHDR(tree.PHDR());
  tree.PHDR()->Presets = &FPresets;
  tree.SetHDRType(htPseudoHDR);

  // The post-processing capture takes every pixel's colour from the scene (in a game the sky and the
  // terrain cover the whole view) and clears only depth. Until the window shows a world, a backdrop
  // fills the view with the background colour. The tree's object collection only holds game objects
  // (the partition draws them by sector), so the window's own objects get a container of their own
  // at the collection's place in the drawing order.
  auto* scene = new TKVRDummyCube();
  tree.Insert(tree.SceneObjectCollection()->GetIndex(), scene);
  auto* backdrop = scene->AddNewChild<TKVRDirectOpenGL>();
  backdrop->SetUseBuildList(false);
  backdrop->OnRender = [](TObject*, TRenderContextInfo& rci) {
    const TVector4f bg = rci.Buffer->BackgroundColorVector();
    GL->glClearColor(bg.X, bg.Y, bg.Z, bg.W);
    GL->glClear(GL_COLOR_BUFFER_BIT);
  };

  auto* group = scene->AddNewChild<TKVRDummyCube>();
  group->SetVisibleAtRunTime(true);
  group->SetCubeSize(1.6f);
  group->SetShowAxes(true);
  group->Scale()->SetVector(10, 10, 10);
  FCube = group->AddNewChild<TKVRCube>();
  FCube->Position()->SetPoint(-0.4f, 0, 0);
  FSphere = group->AddNewChild<TKVRSphere>();
  FSphere->Position()->SetPoint(0.4f, 0, 0);
  FSphere->SetRadius(0.35f);
  FLight = scene->AddNewChild<TKVRLightSource>();
  FLight->Position()->SetPoint(30, 40, 50);
  FShape = group;
  // The strategy camera looks at the origin, where the group turns.
  FCamera = tree.CameraList()->Camera();
  FCamera->Position()->SetPoint(20, 15, 40);

  FViewer.SetForm(this);
  FViewer.SetHandle(Panel);
  FViewer.SetCamera(FCamera);
  FViewer.SetAfterRender([](TObject*) { ProgramFramePainted(); });
  FViewer.SetViewerMode(vmWindow);
  PanelLayout->addWidget(FViewer.WindowViewer());
  FViewer.Buffer()->SetBackgroundColor(0x001F140Du);

  FCadencer.SetScene(FRender.Scene());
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
