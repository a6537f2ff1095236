// The world editor's entry point. Its main window with menus, status line and modes fills this frame
// as it is built.
#include "platform/KVRGLPanel.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"
#include "core/files/KVRApplicationFileIO.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

namespace {

std::unique_ptr<QWidget> CreateEditorWindow() {
  auto form = std::make_unique<QMainWindow>();
  form->setWindowTitle("Editor");
  form->resize(1280, 800);
  QMenu* file = form->menuBar()->addMenu("&File");
  QMainWindow* raw = form.get();
  file->addAction("E&xit", raw, [raw] { raw->close(); });
  auto* view = new kvr::TKVRGLPanel(raw);
  view->SetBackground(0.2f, 0.2f, 0.22f);
  form->setCentralWidget(view);
  form->statusBar()->showMessage("Ready");
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "editor";
  settings.ChangeToProgramFolder = true;
  return kvr::RunProgramFrame(argc, argv, settings, CreateEditorWindow);
}
