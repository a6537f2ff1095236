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
#include "world/partition/XSpacePartition.h"

namespace kvr {

namespace {

// Answers the record manager's questions about the world by asking the project at the moment of
// the call. It keeps a reference, so the project must outlive it. The one remembered answer is
// FPartition, which ties the slot methods to an order of calls.
class TXProjectRecordWorld : public TXRecordWorld {
public:
  explicit TXProjectRecordWorld(TXProject& project) : FProject(project) {}

  bool IsRunMode() const override { return FProject.Mode() == pmRun; }
  bool IsCadencerPaused() const override { return FProject.Cadencer().Paused; }
  double GetDeltaTime() const override { return FProject.DeltaTime; }
  // Comes from a static function, not from the project, so the factor is not particular to this
  // world.
  double GetTimeSpeedFactor() const override { return TXDateTimeManager::GlobalIntervalFactor(); }
  bool IsReplayMap() const override { return FProject.GameMapType == gmtReplay; }
  bool RayCastHeight(float& height, float x, float z) const override { return FProject.RayCastHeight(height, x, z); }
  float GetMapWidth() const override { return float(FProject.MapWidth()); }
  float GetMapHeight() const override { return float(FProject.MapHeight()); }
  // The seed is that of the animation code and is reached through free functions, so setting it
  // affects more than this object.
  int32_t GetRandomSeed() const override { return GetAnimationRandomSeed(); }
  void SetRandomSeed(int32_t seed) override { SetAnimationRandomSeed(seed); }

  TXPlayers* GetPlayers() const override { return &FProject.Players(); }
  TXRecordGroups* GetGroups() const override { return &GameRecordGroups(); }
  TXGroupPlanner* GetPlanner() const override { return &GameGroupPlanner(); }
  // The partition's object list is its unique-id list: slot i holds the object of id i. The
  // partition is looked up once per walk (the slot count is asked first).
  int32_t GetObjectSlotCount() const override {
    // The cast gives null when there is no partition or it is of another class. The count is then
    // 0 and the walk ends before it begins.
    FPartition = dynamic_cast<TXSpacePartition*>(FProject.GetSpacePartition());
    return FPartition ? FPartition->UniqIdCount() : 0;
  }
  // Relies on the pointer stored by GetObjectSlotCount: before that call the answer is null. The
  // partition must not be replaced during a walk, as the stored pointer would still name the old
  // one.
  TXGameObject* GetObjectAt(int32_t index) const override {
    return FPartition ? FPartition->GetObjectByUniqId(index) : nullptr;
  }
  // Uses the remembered partition too, so ask it after the slot count.
  bool WantsFreeSlotHint() const override { return FPartition && FPartition->UseUniqNullIndex(); }
  void SetFreeSlotHint(int32_t index) override {
    if (FPartition) FPartition->FreeUniqSlot = index;
  }
  // Looks the partition up afresh, so unlike GetObjectAt it can be called outside a walk.
  TXGameObject* GetObjectByUniqId(int32_t id) const override {
    auto* partition = dynamic_cast<TXSpacePartition*>(FProject.GetSpacePartition());
    return partition ? partition->GetObjectByUniqId(id) : nullptr;
  }
  void RunTagChangedState(TXGameObject* object) override { object->RunTagChangedState(); }
  void FreeObject(TXGameObject* object) override { FreeGameObject(object); }

  TXScriptObject* GetGuiRoot() const override { return FProject.GuiRoot(); }
  // Null when the project has no GUI root, so the caller has to check before using the machine.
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
    // The argument is signed but client numbers are unsigned, so -1 would arrive as 4294967295.
    // Terminated takes the signed value, and the lobby event keeps the lowest byte: 300 becomes
    // 44.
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
  // Mutable because the slot count is asked through a const method, which stores the pointer for
  // the rest of the walk.
  mutable TXSpacePartition* FPartition = nullptr;
};

}  // namespace

// The caller owns the result and must drop it before the project goes.
std::unique_ptr<TXRecordWorld> MakeProjectRecordWorld(TXProject& project) {
  return std::make_unique<TXProjectRecordWorld>(project);
}

// The world is built in the initializer list so that it exists when Init receives it. Init gets a
// bare pointer; ownership stays with FOwnWorld.
TXRecordManager::TXRecordManager(TXProject& Project)
    : TXLanManager(&Project), FOwnWorld(MakeProjectRecordWorld(Project)) {
  Init(FOwnWorld.get());
}

}  // namespace kvr
