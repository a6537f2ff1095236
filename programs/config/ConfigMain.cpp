// The configuration program's entry point. Its main window is the settings dialog, which fills this
// frame as it is built. It leaves the current directory as it finds it.
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"
#include "core/files/KVRApplicationFileIO.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPaintEvent>
#include <QVBoxLayout>

namespace {

class TConfigWindow : public QDialog {
public:
  TConfigWindow() {
    setWindowTitle("Settings");
    resize(480, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Settings", this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // As the main window, closing the dialog ends the program.
    connect(this, &QDialog::finished, this, [] { QApplication::quit(); });
  }

protected:
  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    kvr::ProgramFramePainted();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv, true);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "config";
  settings.ChangeToProgramFolder = false;
  settings.UsesOpenGL = false;
  return kvr::RunProgramFrame(argc, argv, settings, [] { return std::make_unique<TConfigWindow>(); });
}
