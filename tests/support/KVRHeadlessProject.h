#pragma once
// A whole project without a window or GL context, for the map-file benchmark and fuzz target:
// the real map, resource set and record manager, with a scratch folder of its own for the user
// folder (and, when asked, as the game folder). A race "Humans" with the types "Hut" and "Cart" is
// there to make objects.
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QApplication>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlStream.h"
#include "project/XMapRoles.h"
#include "project/XMapStreamReads.h"
#include "project/XProject.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr::headless {

class TProject {
public:
  // With enterFolder the scratch folder is the current folder (the game folder relative names
  // resolve in) while the project lives.
  explicit TProject(bool enterFolder = true) : FOld(std::filesystem::current_path()) {
    if (!QApplication::instance()) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      static int argc = 1;
      static char name[] = "headless";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    std::string dir = (std::filesystem::temp_directory_path() / "kvr-headless-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    FDir = dir;
    std::filesystem::create_directories(FDir / "user");
    setenv("XDG_DOCUMENTS_DIR", (FDir / "user").c_str(), 1);
    if (enterFolder) std::filesystem::current_path(FDir);
    Project = std::make_unique<TXProject>();
    TXRace* race = Project->GetRaces()->Add();
    race->Name = "Humans";
    for (const char* base : {"Hut", "Cart"}) {
      TXObjectItem* item = race->ObjectCollection()->Add();
      item->SetBaseName(base);
      TXProperties& p = *item->Properties();
      p.MainProperty()->Enabled = true;
      p.MainProperty()->RaceName = "Humans";
    }
  }
  ~TProject() {
    Project.reset();
    FreeDMScript();
    std::filesystem::current_path(FOld);
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  // The scratch folder (the user folder is inside it).
  const std::filesystem::path& Folder() const { return FDir; }

  std::unique_ptr<TXProject> Project;

private:
  std::filesystem::path FOld, FDir;
};

}  // namespace kvr::headless
