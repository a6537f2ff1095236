// A project for natives that ask it for one or two things: every part it has not is nil, and asking
// for a part it must hold (players, the machine library, the resource set, the AI regions) ends the
// test. A test's project derives from it and answers what its natives ask for.
#pragma once

#include <cstdlib>

#include "script/runtime/XDScriptRoles.h"

namespace kvr::test {

class TScriptProjectStub : public TXScriptProject {
public:
  [[noreturn]] TXScriptPlayers& GetPlayers() override { std::abort(); }
  [[noreturn]] TXScriptStateMachineLibrary& GetStateMachineLibrary() override { std::abort(); }
  [[noreturn]] TXScriptResourceSet& GetResource() override { std::abort(); }
  TXTriggerManager* GetTriggerManager() override { return nullptr; }
  [[noreturn]] TXScriptAIRegions& GetAIRegionManager() override { std::abort(); }
  TXCameraTrackList* GetCameraTrackList() override { return nullptr; }
  TXScriptRenderTree* GetRenderTree() override { return nullptr; }
  TXScriptGuiRoot* GetGuiBaseControl() override { return nullptr; }
  TKVRCadencer* GetCadencer() override { return nullptr; }
  TXProjectMode GetMode() const override { return pmRun; }
};

}  // namespace kvr::test
