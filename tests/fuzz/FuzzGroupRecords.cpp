// The groups part of a player record in the players map section: the player's name, the group
// count and the group records with their formation grids, members named by custom name (or by unique
// id, chosen by the first byte) among three game objects of the player. What loads must save, load
// again and save to the same bytes.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "core/rtl/RtlExceptions.h"
#include "render/scene/KVRScene.h"
#include "script/logic/XStateMachine.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace {

// The three objects by unique id, as the space partition finds them.
class TSpace : public kvr::TXGameObjectSpace {
 public:
  kvr::TXGameObjectRole* NewGameObject(kvr::TXPlayer&, kvr::TXObjectItem&, const kvr::TAffineVector&,
                                       const kvr::TXGameObjectOverrides&) override {
    return nullptr;
  }
  kvr::TXGameObjectRole* GetGameObjectByID(int32_t id) const override {
    return id >= 1 && id <= 3 ? Objects[id - 1] : nullptr;
  }
  int32_t GetUniqIdOfGameObject(const kvr::TXGameObjectRole*) const override { return -1; }
  void ClearObjectEffects() override {}
  kvr::TXGameObjectRole* Objects[3] = {};
};

using TProject = kvr::test::TProjectDouble;

// A player with three game objects with names and ids, made once.
struct TWorld {
  TSpace Space;
  TProject Project;
  kvr::TXPlayers Players;
  kvr::TKVRBaseSceneObject Scene;
  kvr::TXProperties Class;
  kvr::TXPlayer* Player;
  TWorld() {
    Project.MapWidth = Project.MapHeight = 16;
    Project.Space = &Space;
    Players.SetProject(&Project);
    Player = Players.AddPlayer();
    Class.MainProperty()->Enabled = true;
    Class.MainProperty()->BaseName = "Unit";
    for (int32_t i = 0; i < 3; ++i) {
      auto* o = Scene.AddNewChild<kvr::TXGameObject>();
      o->SetPlayer(Player);
      o->InitFromProperties(&Class, {float(i), 0, 0});
      Player->RegisterGameObject(o);
      o->UniqueId = i + 1;
      Space.Objects[i] = o;
      o->Properties()->MainProperty()->CustomName = "unit" + std::to_string(i);
    }
  }
  kvr::TXGroups& Groups() const { return static_cast<kvr::TXGroups&>(Player->Groups()); }
};

TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

std::string Saved(kvr::TXGroups& groups, bool byId) {
  kvr::TMemoryStream s;
  groups.SaveToStream(&s, byId);
  return std::string(s.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TWorld& w = World();
  kvr::TXGroups& groups = w.Groups();
  for (int32_t k = 0; k < 2; ++k) {
    groups.Clear();
    kvr::TXGroup* a = groups.Add();
    a->Name = "front";
    for (int32_t i = 0; i < w.Player->GameObjectCount(); ++i)
      a->AddGameObject(dynamic_cast<kvr::TXGameObject*>(w.Player->GetGameObject(i)));
    a->GameObjectsGrid().SetFormat(k == 0 ? kvr::gfLine : kvr::gfWedge);
    a->GameObjectsGrid().SetColumns(2);
    a->GameObjectsGrid().Update();
    a->SetFlagman(a->GetGameObject(1));
    a->StretchCols = 3;
    a->AddWaypoint();
    a->AddAction()->SetValue("Mode", "hold");
    a->DelayExecuteState("Missing", 1);
    kvr::TXGroup* b = groups.Add();
    b->Name = "rear";
    b->SetVisible(k == 0);
    const bool byId = k == 1;
    kvr::TMemoryStream s;
    groups.SaveToStream(&s, byId);
    ASeeds.Add(byId ? "groups_by_id" : "groups_by_name", WithSelector(uint8_t(byId), s.View()));
  }
  groups.Clear();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  const bool byId = (in.Selector & 1) != 0;
  kvr::TXGroups& groups = World().Groups();
  auto stream = kvrfuzz::InputStream(in.Data, in.Size);
  try {
    groups.LoadFromStream(stream.get(), byId);
  } catch (const kvr::EReadError&) {
    groups.Clear();
    return 0;
  }
  const std::string saved = Saved(groups, byId);
  auto again = kvrfuzz::InputStream(saved);
  groups.LoadFromStream(again.get(), byId);
  if (Saved(groups, byId) != saved) std::abort();
  groups.Clear();
  return 0;
}
