#pragma once
// The core services every program starts with, before its window: the heap set up for large pages
// (KVRLargeMemory.h), the command line, the Qt implementation of core's dialogs, the log switches
// of the command line and the one file layer with the paks of the program's folder. The program
// keeps the layer until its end.
#include <memory>

namespace kvr {

class TKVRApplicationFileIO;

// ConfigBuild: the configuration program's build (its engine code logs nothing).
std::unique_ptr<TKVRApplicationFileIO> StartCoreServices(int argc, char** argv, bool ConfigBuild = false);

}  // namespace kvr
