#include "platform/KVRCoreStart.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/platform/KVRLargeMemory.h"
#include "core/text/KVRUtils.h"
#include "platform/KVRQtDialogs.h"

namespace kvr {

std::unique_ptr<TKVRApplicationFileIO> StartCoreServices(int argc, char** argv, bool ConfigBuild) {
  // Before the program makes its objects, so that its heap is on large pages from the start.
  AdviseHeapLargePages();
  SetCmdLineParams(argc, argv);
  SetDebugConfigBuild(ConfigBuild);
  InstallQtDialogs();
  ApplyLogFileCommandLine();
  return CreateProgramFileLayer();
}

}  // namespace kvr
