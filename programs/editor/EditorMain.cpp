// The world editor's entry point: core services, then the program frame with the editor's main
// window, whose viewport shows the bundled project's start map.
#include "programs/editor/KVREditorWindow.h"

#include "core/files/KVRApplicationFileIO.h"
#include "platform/KVRCoreStart.h"
#include "platform/KVRProgramFrame.h"

int main(int argc, char** argv) {
  const auto fileIO = kvr::StartCoreServices(argc, argv);
  kvr::TProgramFrameSettings settings;
  settings.ProgramName = "editor";
  settings.ChangeToProgramFolder = true;
  return kvr::RunProgramFrame(argc, argv, settings, [] { return std::make_unique<kvr::TKVREditorWindow>(); });
}
