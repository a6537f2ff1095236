#include "platform/KVRCoreStart.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/text/KVRUtils.h"
#include "platform/KVRQtDialogs.h"

namespace kvr {

std::unique_ptr<TKVRApplicationFileIO> StartCoreServices(int argc, char** argv, bool ConfigBuild) {
  SetCmdLineParams(argc, argv);
  SetDebugConfigBuild(ConfigBuild);
  InstallQtDialogs();
  ApplyLogFileCommandLine();
  return CreateProgramFileLayer();
}

}  // namespace kvr
