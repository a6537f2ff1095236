// The record manager of a project: its world is the project's players, render tree, GUI root and
// map.
#include <memory>

#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "project/XProject.h"
#include "project/net/XRecordManager.h"
#include "render/scene/KVRCadencer.h"
#include "script/logic/XDateTimeManager.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XGameObject.h"

namespace kvr {

namespace {

class TXProjectRecordWorld : public TXRecordWorld {
public:
  explicit TXProjectRecordWorld(TXProject& project) : FProject(project) {}

  bool IsRunMode() const override { return FProject.Mode() == pmRun; }
  bool IsCadencerPaused() const override { return FProject.Cadencer().Paused; }
  double GetDeltaTime() const override { return FProject.DeltaTime; }
  double GetTimeSpeedFactor() const override { return TXDateTimeManager::GlobalIntervalFactor(); }
  bool IsReplayMap() const override { return FProject.GameMapType == gmtReplay; }
  bool RayCastHeight(float& height, float x, float z) const override { return FProject.RayCastHeight(height, x, z); }
  float GetMapWidth() const override { return float(FProject.MapWidth()); }
  float GetMapHeight() const override { return float(FProject.MapHeight()); }
  int32_t GetRandomSeed() const override { return GetAnimationRandomSeed(); }
  void SetRandomSeed(int32_t seed) override { SetAnimationRandomSeed(seed); }

  TXPlayers* GetPlayers() const override { return &FProject.Players(); }
  // The space partition's object list comes with the partition; until then the tag pass and the
  // object synchronisation see no objects.
  int32_t GetObjectSlotCount() const override { return 0; }
  TXGameObject* GetObjectAt(int32_t) const override { return nullptr; }
  bool WantsFreeSlotHint() const override { return false; }
  void SetFreeSlotHint(int32_t) override {}
  TXGameObject* GetObjectByUniqId(int32_t id) const override {
    TXGameObjectSpace* space = FProject.GetSpacePartition();
    return space ? dynamic_cast<TXGameObject*>(space->GetGameObjectByID(id)) : nullptr;
  }
  void RunTagChangedState(TXGameObject* object) override { object->RunTagChangedState(); }
  void FreeObject(TXGameObject* object) override { FreeGameObject(object); }

  TXScriptObject* GetGuiRoot() const override { return FProject.GuiRoot(); }
  TXStateMachine* GetGuiMachine() const override {
    TXBaseControl* root = FProject.GuiRoot();
    return root ? root->StateMachine() : nullptr;
  }
  void RunGuiState(int32_t index) override {
    if (TXBaseControl* root = FProject.GuiRoot()) root->RunStateAt(index);
  }
  // The map's machine comes with the map container.
  TXScriptObject* GetMapOwner() const override { return nullptr; }
  TXStateMachine* GetMapMachine() const override { return nullptr; }
  void NotifyGui(TXLanGuiEvent event, int32_t argument) override {
    TXBaseControl* root = FProject.GuiRoot();
    if (!root) return;
    const uint32_t client = uint32_t(argument);
    switch (event) {
      case lgeConnecting: root->DoConnecting(client); break;
      case lgeDisconnecting: root->DoDisconnecting(client); break;
      case lgeError: root->DoError(client); break;
      case lgeTerminated: root->DoTerminated(argument); break;
      case lgeClientEvent: root->DoClientEvent(client); break;
      case lgeServerListChanged: root->DoServerListChanged(); break;
      case lgeParserReceived: root->DoParserReceived(client); break;
      case lgeLobby: root->DoLobbyEvent(uint8_t(argument)); break;
      case lgeGameStarted: root->DoGameStarted(); break;
    }
  }

private:
  TXProject& FProject;
};

}  // namespace

std::unique_ptr<TXRecordWorld> MakeProjectRecordWorld(TXProject& project) {
  return std::make_unique<TXProjectRecordWorld>(project);
}

TXRecordManager::TXRecordManager(TXProject& Project)
    : TXLanManager(&Project), FOwnWorld(MakeProjectRecordWorld(Project)) {
  Init(FOwnWorld.get());
}

}  // namespace kvr
