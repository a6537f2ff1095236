// The game's entry point: core services, then the program frame with the game's main window.
#include "core/files/KVRApplicationFileIO.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"
#include "programs/engine/KVRGameWindow.h"

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "kelvaros";
  settings.ChangeToProgramFolder = true;
  return kvr::RunProgramFrame(argc, argv, settings, [] { return std::make_unique<kvr::TKVRGameWindow>(); });
}
