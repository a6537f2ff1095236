// demogen [--out FOLDER] [--stress]: writes the demo world's generated files into FOLDER/data/
// (default: the current folder), or with --stress the benchmark's large map only. Prints each file
// written; exit status 0 when every file was written, 1 otherwise, 64 for bad usage.
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "platform/KVRCoreStart.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "tools/demogen/DemoGen.h"

int main(int argc, char** argv) {
  std::string folder = ".";
  bool stress = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "--stress") {
      stress = true;
    } else {
      std::fprintf(stderr, "usage: demogen [--out FOLDER] [--stress]\n");
      return 64;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder) / "data", ec);
  std::filesystem::current_path(folder, ec);
  if (ec) {
    std::fprintf(stderr, "demogen: cannot enter %s\n", folder.c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const auto fileIO = kvr::StartCoreServices(1, argv);
  // Nothing of the generator belongs in a user's save folder.
  kvr::SetConfinedUserFolder({});

  kvr::demo::TWritten out;
  bool ok = true;
  {
    kvr::TXProject project;
    if (!stress) {
      kvr::demo::WriteLibraries(out);
      kvr::demo::WriteResourceSetAndProject(project, out);
    }
    project.Resource().LoadFromFile(kvr::demo::cResourceFile);
    ok = stress ? kvr::demo::WriteStressMap(project, out) : kvr::demo::WriteDemoMap(project, out);
  }
  kvr::FreeDMScript();
  for (const std::string& f : out.Files) std::printf("%s\n", f.c_str());
  return ok && out.Failed == 0 ? 0 : 1;
}
