#pragma once
// The frame every program starts in: the Qt application, the program's main window and the event
// loop. The programs' own start-up fills it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kvr {

struct TProgramFrameSettings {
  std::string ProgramName;            // "kelvaros", "editor" or "config"
  bool ChangeToProgramFolder = true;  // the game and the editor run from their own folder
  bool UsesOpenGL = true;             // asks Qt for the compatibility-profile GL format
};

using TMainWindowFactory = std::function<std::unique_ptr<QWidget>()>;

// The switch that makes a program quit with status 0 once its main window has painted its first
// frame ("-quitafterfirstframe" or "+quitafterfirstframe", any case). Tests start programs with it.
inline constexpr const char* QuitAfterFirstFrameSwitch = "quitafterfirstframe";

// Creates the application, makes the program's folder the current directory when asked, creates
// and shows the main window and runs the event loop until the window closes. Returns the exit
// status.
int RunProgramFrame(int argc, char** argv, const TProgramFrameSettings& settings,
                    const TMainWindowFactory& createMainWindow);

// Main windows call this after each painted frame; the first call quits when the switch is set.
void ProgramFramePainted();

// True when the command line holds the quit-after-first-frame switch.
bool QuitAfterFirstFrameRequested();

// The folder that holds the running executable.
std::filesystem::path ProgramFolder();

// The GL surface format every window of the programs uses: compatibility profile (fixed function,
// display lists, GLSL 1.10), RGBA8, 24-bit depth, 8-bit stencil, double buffered.
void InstallDefaultSurfaceFormat();

}  // namespace kvr
