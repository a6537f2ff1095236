// The players section of a map (maps come from other players): players with their state machines,
// game objects of a race made again from their framed records, groups, armies, relations and the
// scenario list. A section either reads or raises EReadError and never reads past the input; what
// was read must save and read back without damage.
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XArmies.h"
#include "world/players/XPlayers.h"
#include "world/players/XScenario.h"

namespace {

using TProject = kvr::test::TProjectDouble;

// Players in a partition; the race "Humans" has knights without state machines.
struct TWorld {
  TProject Project;
  kvr::TXRaces Races{nullptr, nullptr};
  kvr::TXPlayers Players;
  kvr::TXSpacePartition Partition;

  TWorld() {
    kvr::SetProjectService(&Project);
    Project.MapWidth = Project.MapHeight = 32;
    Project.Space = &Partition;
    Project.Races = &Races;
    Players.SetProject(&Project);
    Partition.SetSize(32, 32, 2, 2);
    kvr::TXRace* race = Races.Add();
    race->Name = "Humans";
    kvr::TXObjectItem* item = race->ObjectCollection()->Add();
    item->SetBaseName("Knight");
    kvr::TXProperties& p = *item->Properties();
    p.MainProperty()->Enabled = true;
    p.MainProperty()->RaceName = "Humans";
    p.StateMachineProperty()->Enabled = false;
  }
};

TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

std::string Saved(kvr::TXPlayers& players) {
  kvr::TMemoryStream s;
  players.SaveToStream(&s);
  return std::string(s.View());
}

void Reset(TWorld& w) {
  w.Players.Clear();
  w.Players.ScenarioList().Clear();
  w.Partition.ClearUniqIds();
  kvr::GroupMembersById() = true;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TWorld& w = World();
  Reset(w);
  kvr::TXPlayer* red = w.Players.AddPlayer();
  kvr::TXPlayer* blue = w.Players.AddPlayer();
  blue->ControlMode = kvr::cmNone;
  red->AddFriend(red);
  red->AddEnemy(blue);
  auto* guard = static_cast<kvr::TXGroups&>(red->Groups()).Add();
  guard->Name = "Guard";
  for (int32_t i = 0; i < 3; ++i) {
    auto* o = dynamic_cast<kvr::TXGameObject*>(red->CreateGameObject("Humans", "Knight", {float(i), 0, 1}));
    w.Partition.MakeUniqId(o);
    o->SetCustomName("k" + std::to_string(i));
    guard->AddGameObject(o);
  }
  guard->GameObjectsGrid().Rebuild(kvr::gfLine, 3);
  red->Armies().AddArmy()->AddGroup(guard);
  kvr::TXScenario* s = w.Players.ScenarioList().AddScenario();
  s->ScenarioName = "Intro";
  for (const char* cls : {"TXAction", "TXActionCamera", "TXActionCameraTrack", "TXActionGroup"}) s->AddAction(cls);
  w.Players.ScenarioList().SetCurrentScenarioName("Intro");
  ASeeds.Add("section", Saved(w.Players));
  kvr::TMemoryStream replay;
  w.Players.SaveToStreamByControlMode(&replay, kvr::cmNone);
  ASeeds.Add("replay_section", replay);
  Reset(w);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TWorld& w = World();
  auto stream = kvrfuzz::InputStream(AData, ASize);
  try {
    w.Players.LoadFromStream(stream.get());
  } catch (const kvr::EReadError&) {
    Reset(w);
    return 0;
  }
  const std::string saved = Saved(w.Players);
  auto again = kvrfuzz::InputStream(saved);
  // Our own writing must read back.
  try {
    w.Players.LoadFromStream(again.get());
  } catch (const kvr::EReadError&) {
    std::abort();
  }
  Reset(w);
  return 0;
}
