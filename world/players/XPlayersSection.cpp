// The players section of map files, saved games and replays: the players' settings, their game
// objects (framed records made again through the races), groups and armies, the relations among
// the stored players and the scenario list. A player record alone is also the editor's player
// file. Everything read comes from other people's maps: counts the bytes left cannot hold raise
// EReadError before anything is made for them, and a missing marker ends the record where it is.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRSceneGraph.h"
#include "script/logic/XStateMachine.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XGameObjectCast.h"
#include "world/players/XArmies.h"
#include "world/players/XPlayers.h"
#include "world/players/XScenario.h"

namespace kvr {

namespace {

constexpr const char* cSectionContext = "players section";
constexpr const char* cPlayerContext = "player record";
constexpr const char* cObjectContext = "object entry";
// The least a player record and an object entry take: markers, names and fixed fields.
constexpr size_t cMinPlayerRecord = 4 + 11 + 4 + 4 + 4 + 8 + 1 + 4;
constexpr size_t cMinObjectEntry = 4 + 15 + 4 + 4 + 12 + 4 + 13;

// The scene's update bracket for a scope (nothing without a scene).
class TSceneBracket {
public:
  explicit TSceneBracket(TKVRScene* scene) : FScene(scene) {
    if (FScene) FScene->BeginUpdate();
  }
  ~TSceneBracket() { Close(); }
  TSceneBracket(const TSceneBracket&) = delete;
  TSceneBracket& operator=(const TSceneBracket&) = delete;
  void Close() {
    if (FScene) FScene->EndUpdate();
    FScene = nullptr;
  }

private:
  TKVRScene* FScene;
};

}  // namespace

bool& GroupMembersById() {
  static bool byId = true;
  return byId;
}

// ---- The player record ------------------------------------------------------------------------------

void TXPlayer::SaveToStream(TStream* stream) {
  if (!stream) return;
  TXPropertyWriter w(*stream);
  w.String("PlayerBegin");
  w.String(FRace ? FRace->Name : std::string());
  w.String(Name);
  w.Bool(GroupMembersById());
  w.Bool(ProgressOnce);
  w.Bool(ProgressOnEdit);
  w.Bool(ProgressOnLan);
  w.Int(FriendCount());
  w.Int(EnemyCount());
  w.Byte(ControlMode);
  w.Int(Priority);
  FGlobalMachine->SaveToStream(stream);
  FGroupsMachine->SaveToStream(stream);
  w.Bool(GlobalStateMachineEnabled);
  w.Bool(GroupsStateMachineEnabled);
  w.Int(GlobalInterval);
  w.Int(GroupsInterval);
  w.Single(GlobalAccumulator);
  w.Single(GroupsAccumulator);
  std::vector<TXGameObject*> objects;
  for (int32_t i = 0; i < GameObjectCount(); ++i)
    if (auto* o = dynamic_cast<TXGameObject*>(GetGameObject(i))) objects.push_back(o);
  w.Count(objects.size());
  for (TXGameObject* o : objects) {
    w.String("GameObjectBegin");
    w.String(o->GetRaceName());
    w.String(o->GetBaseName());
    w.Vector(o->Position()->GetAsAffineVector());
    o->SaveRecord(stream);
    w.String("GameObjectEnd");
  }
  if (auto* groups = dynamic_cast<TXGroups*>(FGroups.get())) {
    groups->SaveToStream(stream, GroupMembersById());
  } else {
    w.String(Name);
    w.Int(0);
  }
  w.Bool(Enabled);
  w.Int(Seed);
  WriteStreamPadding(stream, 4);
  w.Int(FirstCube);
  w.Int(SecondCube);
  w.String(GlobalBeforeSaveStateName);
  w.String(GlobalAfterLoadStateName);
  w.String(GroupsBeforeSaveStateName);
  w.String(GroupsAfterLoadStateName);
  WriteStreamPadding(stream, 16);
  FArmies->SaveToStream(stream);
  w.String("PlayerEnd");
}

void TXPlayer::LoadFromStream(TStream* stream) {
  if (!stream) return;
  DeleteAllGameObjects();
  if (!SeekStreamTag(stream, "PlayerBegin")) return;
  TXPropertyReader r(*stream);
  const std::string raceName = r.String();
  if (TXRaces* races = GetRaces())
    if (TXRace* race = races->FindRace(raceName)) SetRace(race);
  Name = r.String();
  GroupMembersById() = r.Bool();
  ProgressOnce = r.Bool();
  ProgressOnEdit = r.Bool();
  ProgressOnLan = r.Bool();
  r.Int();
  r.Int();
  ControlMode = r.Byte();
  Priority = r.Int();
  FGlobalMachine->LoadFromStream(&r.Embedded(cPlayerContext));
  FGlobalMachine->SetOwner(this);
  FGroupsMachine->LoadFromStream(stream);
  FGroupsMachine->SetOwner(this);
  GlobalStateMachineEnabled = r.Bool();
  GroupsStateMachineEnabled = r.Bool();
  // Kept as stored, 0 and below included: the steps skip such intervals.
  GlobalInterval = r.Int();
  GroupsInterval = r.Int();
  GlobalAccumulator = r.Single();
  GroupsAccumulator = r.Single();
  const int32_t objects = r.Count(cMinObjectEntry);
  r.Finish(cPlayerContext);
  for (int32_t i = 0; i < objects; ++i) {
    if (!SeekStreamTag(stream, "GameObjectBegin")) return;
    TXPropertyReader e(*stream);
    const std::string race = e.String();
    const std::string base = e.String();
    const TAffineVector at = e.Vector();
    e.Finish(cObjectContext);
    // An entry whose race or type the project lacks makes nothing; its end marker steps over it.
    if (TXGameObject* o = GameObjectOfRole(CreateGameObject(race, base, at))) o->LoadRecord(stream);
    if (!SeekStreamTag(stream, "GameObjectEnd")) return;
  }
  if (auto* groups = dynamic_cast<TXGroups*>(FGroups.get())) groups->LoadFromStream(stream, GroupMembersById());
  Enabled = r.Bool();
  Seed = r.Int();
  r.Skip(4);
  FirstCube = r.Int();
  SecondCube = r.Int();
  GlobalBeforeSaveStateName = r.String();
  GlobalAfterLoadStateName = r.String();
  GroupsBeforeSaveStateName = r.String();
  GroupsAfterLoadStateName = r.String();
  r.Skip(16);
  r.Finish(cPlayerContext);
  FArmies->LoadFromStream(stream);
  SeekStreamTag(stream, "PlayerEnd");
}

bool TXPlayer::SaveToFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXPlayer::LoadFromFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream.get());
}

// ---- The section ------------------------------------------------------------------------------------

namespace {

// The positions among the stored players of those in the list; players not stored are left out.
std::vector<int32_t> Positions(const std::vector<TXPlayer*>& stored, int32_t count, TXPlayer* (TXPlayer::*get)(int32_t) const,
                               const TXPlayer& player) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < count; ++i) {
    const auto it = std::find(stored.begin(), stored.end(), (player.*get)(i));
    if (it != stored.end()) out.push_back(int32_t(it - stored.begin()));
  }
  return out;
}

}  // namespace

void TXPlayers::SaveToStream(TStream* stream) {
  if (!stream) return;
  std::vector<TXPlayer*> stored;
  for (TXPlayer* p : FPlayers)
    if (!p->Static) stored.push_back(p);
  WriteSection(*stream, stored, true);
}

void TXPlayers::SaveToStreamByControlMode(TStream* stream, uint8_t mode) {
  if (!stream) return;
  std::vector<TXPlayer*> stored;
  for (TXPlayer* p : FPlayers)
    if (p->ControlMode == mode) stored.push_back(p);
  WriteSection(*stream, stored, false);
}

void TXPlayers::WriteSection(TStream& stream, const std::vector<TXPlayer*>& stored, bool relations) {
  TXPropertyWriter w(stream);
  w.String("PlayersBegin");
  const TXRaces* races = GetRaces();
  w.Int(races ? races->Count() : 0);
  w.Bool(ResortDefault);
  w.Bool(ProgressSectionAutoClearDefault);
  w.Int(ProgressSectionAutoClearIntervalDefault);
  w.Bool(ProgressEnabled);
  const TXGameObjectSpace* space = GetSpacePartition();
  w.Int(space ? space->GetObjectCounter() : 0);
  WriteStreamPadding(&stream, 4);
  w.Count(stored.size());
  for (TXPlayer* p : stored) p->SaveToStream(&stream);
  for (auto [count, get] : {std::pair{&TXPlayer::FriendCount, &TXPlayer::GetFriend},
                            std::pair{&TXPlayer::EnemyCount, &TXPlayer::GetEnemy}}) {
    w.Count(stored.size());
    for (const TXPlayer* p : stored) {
      const std::vector<int32_t> at = relations ? Positions(stored, (p->*count)(), get, *p) : std::vector<int32_t>{};
      w.Count(at.size());
      for (int32_t i : at) w.Int(i);
    }
  }
  FScenarios->SaveToStream(stream);
  w.String("PlayersEnd");
}

void TXPlayers::LoadFromStream(TStream* stream) {
  if (!stream) return;
  Clear();
  TSceneBracket bracket(FProject ? FProject->GetScene() : nullptr);
  if (!SeekStreamTag(stream, "PlayersBegin")) return;
  TXPropertyReader r(*stream);
  r.Int();
  ResortDefault = r.Bool();
  ProgressSectionAutoClearDefault = r.Bool();
  ProgressSectionAutoClearIntervalDefault = r.Int();
  ProgressEnabled = r.Bool();
  const int32_t counter = r.Int();
  r.Skip(4);
  const int32_t count = r.Count(cMinPlayerRecord);
  r.Finish(cSectionContext);
  TXGameObjectSpace* space = GetSpacePartition();
  if (space) space->SetObjectCounter(counter);
  const TXRecordManagerService* records = FProject ? FProject->GetRecordManager() : nullptr;
  const bool networkGame = records && records->GetLanMode() != 0;
  for (int32_t i = 0; i < count; ++i) {
    TXPlayer* player = AddPlayer();
    player->LoadFromStream(stream);
    if (networkGame) player->ControlMode = cmNone;
  }
  // The counter as stored, not as raised by the objects made meanwhile: saving again writes it back.
  if (space) space->SetObjectCounter(counter);
  // Relation lists left out at the end of the stream are no damage.
  if (stream->Position() < stream->Size()) {
    for (bool friends : {true, false}) {
      const int32_t lists = r.Count(4);
      r.Finish(cSectionContext);
      for (int32_t k = 0; k < lists; ++k) {
        const int32_t entries = r.Count(4);
        r.Finish(cSectionContext);
        for (int32_t j = 0; j < entries; ++j) {
          const int32_t index = r.Int();
          TXPlayer* from = GetPlayer(k);
          TXPlayer* to = GetPlayer(index);
          if (!from || !to) continue;
          if (friends)
            from->AddFriend(to);
          else
            from->AddEnemy(to);
        }
        r.Finish(cSectionContext);
      }
    }
  }
  FScenarios->LoadFromStream(*stream, false);
  ResolveTargetInfos();
  bracket.Close();
  SeekStreamTag(stream, "PlayersEnd");
  if (space) space->PrepareSpaceChildren();
}

}  // namespace kvr
