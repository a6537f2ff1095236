// The game's entry point: core services, then the program frame with the game's main window.
// "-startmapfile NAME" opens that map in place of the project file's start map.
#include "programs/engine/KVRGameWindow.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/text/KVRUtils.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "kelvaros";
  settings.ChangeToProgramFolder = true;
  const std::string startMap = kvr::GetCmdLineSwitchValue("startmapfile", "");
  return kvr::RunProgramFrame(argc, argv, settings,
                              [startMap] { return std::make_unique<kvr::TKVRGameWindow>(startMap); });
}
