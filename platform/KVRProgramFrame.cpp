/*
 * Starts a program around one Qt main window, runs the event loop and takes everything down again.
 * The order matters: surface defaults come before the application, the services of core before the
 * window that may use them, and the window goes before they are withdrawn. The quit switch is read
 * once at the start, and the window's paint report acts on it.
 */
#include "platform/KVRProgramFrame.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include "core/platform/KVRCrossPlatform.h"
#include "core/text/KVRUtils.h"
#include "core/platform/KVRDialogs.h"
#include "platform/KVRQtDialogs.h"
#include "platform/KVRQtPlatformUI.h"

namespace kvr {

namespace {
bool GQuitAfterFirstFrame = false;
bool GFirstFramePainted = false;
}  // namespace

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable link the current directory stands in for the program's folder.
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

void InstallDefaultSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  QSurfaceFormat::setDefaultFormat(format);
}

bool QuitAfterFirstFrameRequested() { return GQuitAfterFirstFrame; }

void ProgramFramePainted() {
  if (GFirstFramePainted) return;
  GFirstFramePainted = true;
  // Quit from the event loop, after the frame has reached the screen.
  if (GQuitAfterFirstFrame) QTimer::singleShot(0, [] { QApplication::exit(0); });
}

int RunProgramFrame(int argc, char** argv, const TProgramFrameSettings& settings,
                    const TMainWindowFactory& createMainWindow) {
  GQuitAfterFirstFrame = FindCmdLineSwitch(QuitAfterFirstFrameSwitch, 1) >= 0;
  GFirstFramePainted = false;
  if (settings.ChangeToProgramFolder) {
    std::error_code ec;
    // A failed change is ignored; the program then runs on from the directory it was started in.
    std::filesystem::current_path(ProgramFolder(), ec);
  }
  if (settings.UsesOpenGL) {
    // Qt takes the sharing attribute into account only when it is set before the application
    // object is made.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    InstallDefaultSurfaceFormat();
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(settings.ProgramName));
  // Core asks its dialogs, cursor and screen through these from now on.
  InstallQtDialogs();
  InstallQtPlatformUI();
  std::unique_ptr<QWidget> mainWindow = createMainWindow();
  if (!mainWindow) return 1;
  mainWindow->show();
  const int status = app.exec();
  // The window is destroyed while the application and the services still exist, because widgets
  // must not outlive the application.
  mainWindow.reset();
  SetPlatformUI(nullptr);
  InstallDialogService(nullptr);
  return status;
}

}  // namespace kvr
