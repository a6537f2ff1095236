// The game's entry point. The main form and its start-up (settings, hardware report, project, start
// map) fill this frame as they are built.
#include "platform/KVRGLPanel.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"
#include "core/files/KVRApplicationFileIO.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

std::unique_ptr<QWidget> CreateGameWindow() {
  auto form = std::make_unique<QWidget>();
  form->setWindowTitle("Kelvaros");
  form->resize(1024, 768);
  auto* layout = new QVBoxLayout(form.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new kvr::TKVRGLPanel(form.get());
  view->SetBackground(0.05f, 0.08f, 0.12f);
  layout->addWidget(view);
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "kelvaros";
  settings.ChangeToProgramFolder = true;
  return kvr::RunProgramFrame(argc, argv, settings, CreateGameWindow);
}
