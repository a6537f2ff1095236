/*
 * Shows a project in the editor's viewport and loads its start map after the window first appears.
 * The constructor builds the project and lays out its viewer, showEvent prepares rendering, and
 * LoadStartMap then switches to edit mode and starts the cadencer, whether or not a map was
 * loaded. From there the end of each cadencer step asks for a repaint, and the after-render call
 * reports the painted frame.
 */
#include "programs/editor/KVREditorWindow.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "gui/camera/XCamera.h"
#include "platform/KVRProgramFrame.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCadencer.h"

namespace kvr {

namespace {
constexpr const char* cEditorProjectFile = ".\\data\\projects\\project.main.prj";
}

TKVREditorWindow::TKVREditorWindow() {
  setWindowTitle("Editor");
  resize(1280, 800);
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("E&xit", this, [this] { close(); });
  auto* view = new QWidget(this);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(view);
  SetProjectProgram(ppEditor);
  FProject = std::make_unique<TXProject>(nullptr, this, view, vmWindow, cEditorProjectFile);
  if (TKVRSceneViewer* viewer = FProject->Viewer().WindowViewer()) layout->addWidget(viewer);
  FProject->Viewer().SetAfterRender([](TObject*) { ProgramFramePainted(); });
  statusBar()->showMessage("Ready");
}

TKVREditorWindow::~TKVREditorWindow() {
  // The cadencer stops first because its OnProgressEnd handler reaches through FProject, which is
  // about to go.
  FProject->Cadencer().SetEnabled(false);
  FProject.reset();
}

void TKVREditorWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Qt sends a show event each time the window is shown again; rendering and the map are set up on
  // the first one only.
  if (FShown) return;
  FShown = true;
  FProject->Viewer().InitializeRendering();
  // Loading waits for the event loop, so this handler returns first. With the window as context,
  // the call is dropped if the window is destroyed before then.
  QTimer::singleShot(0, this, [this] { LoadStartMap(); });
}

void TKVREditorWindow::LoadStartMap() {
  const std::string map = FProject->StartMapFile;
  std::string resolved;
  // ConfineFileName fills resolved, so it has to run before the existence test. Loading is given
  // the name as the project file has it.
  if (map.empty() || !ConfineFileName(map, resolved) || !FileStreamExists(resolved)) {
    statusBar()->showMessage(QString::fromStdString("The map " + map + " could not be found."));
  } else if (!FProject->LoadMapFromFile(map)) {
    statusBar()->showMessage(QString::fromStdString("The map " + map + " could not be read."));
  } else {
    FMapLoaded = true;
    statusBar()->showMessage(QString::fromStdString(map));
    if (auto* camera = dynamic_cast<TXCamera*>(FProject->Camera())) {
      camera->SetAllowElasticMode(false);
      camera->SetBounded(false);
      camera->ResetMovement();
      camera->SetDepthOfView(400);
      camera->SetTargetX(0);
      camera->SetTargetY(0);
      camera->Position()->SetPoint(0, 120, 110);
    }
  }
  FProject->SetMode(pmEdit);
  TKVRCadencer& cadencer = FProject->Cadencer();
  // Set before the cadencer is enabled, so the first step already finds its handler.
  cadencer.OnProgressEnd = [this](TObject*, double, double) {
    FProject->DoProgressEnd();
    FProject->Viewer().Invalidate();
  };
  cadencer.SetMode(cmASAP);
  cadencer.SetEnabled(true);
  FProject->Viewer().Invalidate();
}

}  // namespace kvr
