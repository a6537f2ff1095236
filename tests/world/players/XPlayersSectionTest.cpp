// The players section of map files: a byte-identical round trip of players with relations,
// objects of a test race, groups with grids and members by id, armies and scenarios; the replay
// form, network games, the member-reference flag, missing races and types, damaged input.
#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachineStack.h"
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
#include "tests/support/KVRProjectDouble.h"

namespace kvr::test {
namespace {

// Equal bytes; otherwise the sizes and the first offset where they differ, with its surroundings.
testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at < 160 ? 0 : at - 160;
  auto window = [&](const std::string& s) {
    std::string out;
    for (size_t i = from; i < std::min(s.size(), at + 24); ++i)
      out += std::isprint(static_cast<unsigned char>(s[i])) ? std::string(1, s[i]) : "\\" + std::to_string(uint8_t(s[i]));
    return out;
  };
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << at
                                     << ":\n  " << window(a) << "\n  " << window(b);
}

class TLanRecords final : public TXRecordManagerService {
public:
  int32_t GetLanMode() const override { return 1; }
};

// The running project of the section tests: races, the space partition and a record manager.
class TSectionProject final : public test::TProjectDouble {
public:
  TSectionProject() : TProjectDouble(true) { MapWidth = MapHeight = 64; }
};

// Three players in a space partition; the races "Humans" and "Elves" with plain object types.
class PlayersSectionTest : public testing::Test {
protected:
  void SetUp() override {
    Project.Clock = &Clock;
    Project.Races = &Races;
    Project.Space = &Partition;
    Partition.SetSize(64, 64, 2, 2);
    Races.Add()->Name = "Humans";
    Races.Add()->Name = "Elves";
    Players.SetProject(&Project);
    for (int i = 0; i < 2; ++i) Players.AddPlayer();
    GroupMembersById() = true;
    for (const char* type : {"Archer", "Knight"}) PlainType(type);
    PlainType("Ent", "Elves");
    Players.AddPlayer();
    Player(0)->Name = "Red";
    Player(1)->Name = "Gaia";
    Player(1)->Static = true;
    Player(2)->Name = "Wild";
    Player(2)->ControlMode = cmNone;
  }
  void TearDown() override {
    GroupMembersById() = true;
    Players.Clear();
    Partition.DeleteChildren();
  }
  TXPlayer* Player(int32_t index) { return Players.GetPlayer(index); }
  void PlainType(const std::string& base, const std::string& race = "Humans") {
    TXObjectItem* item = Races.FindRace(race)->ObjectCollection()->Add();
    item->SetBaseName(base);
    TXProperties& p = *item->Properties();
    p.MainProperty()->Enabled = true;
    p.MainProperty()->RaceName = race;
    p.StateMachineProperty()->Enabled = false;
  }
  TXGameObject* Unit(const std::string& base, const TAffineVector& at, int32_t player, const std::string& name) {
    auto* o = dynamic_cast<TXGameObject*>(Player(player)->CreateGameObject(base == "Ent" ? "Elves" : "Humans", base, at));
    Partition.MakeUniqId(o);
    o->SetCustomName(name);
    return o;
  }
  TXGroups& GroupsOf(int32_t player) { return dynamic_cast<TXGroups&>(Player(player)->Groups()); }
  // Objects, a group with a grid, an army, relations and scenarios of all four kinds.
  void Populate() {
    for (int32_t i = 0; i < Players.Count(); ++i) Player(i)->SetRace(Races.FindRace("Humans"));
    Unit("Archer", {1, 0, 1}, 0, "a1");
    TXGameObject* k1 = Unit("Knight", {2, 0, 3}, 0, "k1");
    TXGameObject* k2 = Unit("Knight", {3, 0, 3}, 0, "k2");
    Unit("Ent", {9, 0, 9}, 2, "e1");
    Unit("Knight", {5, 0, 5}, 1, "static");
    TXGroup* guard = GroupsOf(0).Add();
    guard->Name = "Guard";
    guard->AddGameObject(k1);
    guard->AddGameObject(k2);
    guard->GameObjectsGrid().Rebuild(gfLine, 2);
    GroupsOf(2).Add()->Name = "Herd";
    TXArmy* army = Player(0)->Armies().AddArmy();
    army->AddGroup(guard);
    army->Values().SetValue("Plan", "hold");
    Player(0)->AddFriend(Player(0));
    Player(0)->AddEnemy(Player(2));  // one-sided; Wild is stored second, behind the static Gaia
    Player(0)->Seed = 1234;
    Player(0)->GlobalInterval = 0;  // kept as stored
    TXScenario* s = Players.ScenarioList().AddScenario();
    s->ScenarioName = "Intro";
    s->AddAction("TXAction")->ScenarioStateName = "Start";
    static_cast<TXActionCamera*>(s->AddAction("TXActionCamera"))->CameraName = "High";
    static_cast<TXActionCameraTrack*>(s->AddAction("TXActionCameraTrack"))->CameraTrackName = "Fly";
    auto* g = static_cast<TXActionGroup*>(s->AddAction("TXActionGroup"));
    g->GroupName = "Guard";
    g->PlayerName = "Red";
    g->SMVariables = {"x=1"};
    Players.ScenarioList().SetCurrentScenarioName("Intro");
  }
  TXDateTimeManager Clock;
  TSectionProject Project;
  TXRaces Races{nullptr, nullptr};
  TXPlayers Players;
  TXSpacePartition Partition;

  std::string Section() {
    TMemoryStream s;
    Players.SaveToStream(&s);
    return std::string(s.View());
  }
  void Load(const std::string& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), bytes.size());
    s.SetPosition(0);
    Players.LoadFromStream(&s);
  }
};

TEST_F(PlayersSectionTest, RoundTripIsByteIdentical) {
  Populate();
  const std::string first = Section();
  Load(first);
  ASSERT_EQ(Players.Count(), 2);
  TXPlayer* red = Player(0);
  TXPlayer* wild = Player(1);
  EXPECT_EQ(red->Name, "Red");
  EXPECT_EQ(wild->ControlMode, cmNone);
  EXPECT_EQ(red->GameObjectCount(), 3);
  EXPECT_EQ(red->GlobalInterval, 0);
  EXPECT_EQ(red->Seed, 1234);
  // Relations as positions among the stored players: the self entry stays, the static one goes.
  EXPECT_TRUE(red->IsFriend(red));
  EXPECT_EQ(red->FriendCount(), 1);
  EXPECT_TRUE(red->IsEnemy(wild));
  EXPECT_EQ(wild->FriendCount(), 0);
  EXPECT_FALSE(wild->IsEnemy(red));
  auto* guard = dynamic_cast<TXGroup*>(red->Groups().FindGroup("Guard"));
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->GetCountGameObjects(), 2);
  EXPECT_EQ(guard->GetGameObject(1)->GetCustomName(), "k2");
  ASSERT_EQ(red->Armies().Count(), 1);
  EXPECT_EQ(red->Armies().GetGroup(0, 0), guard);
  EXPECT_EQ(guard->ArmyIndex, 0);
  ASSERT_EQ(Players.ScenarioList().Count(), 1);
  EXPECT_EQ(Players.ScenarioList().GetScenario(0)->ActionCount(), 4);
  EXPECT_EQ(Players.ScenarioList().GetCurrentScenarioName(), "Intro");
  EXPECT_TRUE(SameBytes(Section(), first));
}

TEST_F(PlayersSectionTest, RelationsToStaticPlayersAreLeftOut) {
  Populate();
  Player(0)->AddFriend(Player(1));
  Player(2)->AddFriend(Player(1));
  Player(2)->AddFriend(Player(0));
  Load(Section());
  ASSERT_EQ(Players.Count(), 2);
  EXPECT_EQ(Player(0)->FriendCount(), 1);
  EXPECT_TRUE(Player(0)->IsFriend(Player(0)));
  EXPECT_EQ(Player(1)->FriendCount(), 1);
  EXPECT_TRUE(Player(1)->IsFriend(Player(0)));
}

TEST_F(PlayersSectionTest, ReplayFormHoldsOnlyTheUncontrolledPlayersWithoutRelations) {
  Populate();
  TMemoryStream replay;
  Players.SaveToStreamByControlMode(&replay, cmNone);
  Load(std::string(replay.View()));
  ASSERT_EQ(Players.Count(), 1);
  EXPECT_EQ(Player(0)->Name, "Wild");
  EXPECT_EQ(Player(0)->FriendCount() + Player(0)->EnemyCount(), 0);
  EXPECT_EQ(Player(0)->GameObjectCount(), 1);
}

TEST_F(PlayersSectionTest, ANetworkGameLoadsEveryPlayerUncontrolled) {
  Populate();
  const std::string bytes = Section();
  TLanRecords lan;
  Project.Records = &lan;
  Load(bytes);
  Project.Records = nullptr;
  ASSERT_EQ(Players.Count(), 2);
  EXPECT_EQ(Player(0)->ControlMode, cmNone);
}

TEST_F(PlayersSectionTest, MemberReferencesByNameGovernLaterSaves) {
  Populate();
  GroupMembersById() = false;
  const std::string byName = Section();
  GroupMembersById() = true;
  Load(byName);
  EXPECT_FALSE(GroupMembersById());
  auto* guard = dynamic_cast<TXGroup*>(Player(0)->Groups().FindGroup("Guard"));
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->GetCountGameObjects(), 2);
  EXPECT_TRUE(SameBytes(Section(), byName));
}

TEST_F(PlayersSectionTest, MissingRacesAndTypesAreSkipped) {
  Populate();
  Player(0)->SetRace(Races.FindRace("Elves"));
  const std::string bytes = Section();
  // The project no longer knows the race nor the archers.
  Races.FindRace("Elves")->Name = "Dwarves";
  Races.FindRace("Humans")->ObjectCollection()->FindItem("Archer")->SetBaseName("Bowman");
  Load(bytes);
  EXPECT_EQ(Player(0)->Race(), Races.FindRace("Humans"));  // the first race, given at creation
  // The archer entry made nothing; the knights behind it were read.
  EXPECT_EQ(Player(0)->GameObjectCount(), 2);
  EXPECT_EQ(Player(0)->FindGameObject("k1") != nullptr, true);
  // Wild's ent belongs to the renamed race: it is skipped too.
  EXPECT_EQ(Player(1)->GameObjectCount(), 0);
}

TEST_F(PlayersSectionTest, DamagedSections) {
  Populate();
  const std::string bytes = Section();
  // No "PlayersBegin": no players, the scenarios stay.
  Load("no section here");
  EXPECT_EQ(Players.Count(), 0);
  EXPECT_EQ(Players.ScenarioList().Count(), 1);
  // A player count the bytes cannot hold: EReadError before any player is made.
  {
    TMemoryStream s;
    WriteStreamString(&s, "PlayersBegin");
    TXPropertyWriter w(s);
    w.Int(0);  // races
    w.Byte(1);
    w.Byte(1);
    w.Int(60000);
    w.Byte(1);
    w.Int(0);  // object counter
    w.Int(0);  // reserved
    w.Int(0x7FFFFFFF);
    s.SetPosition(0);
    EXPECT_THROW(Players.LoadFromStream(&s), EReadError);
    EXPECT_EQ(Players.Count(), 0);
  }
  // A record cut in the middle of the first player's fields.
  const size_t playerAt = bytes.find("PlayerBegin");
  EXPECT_THROW(Load(bytes.substr(0, playerAt + 40)), EReadError);
  // Cut anywhere: damage is raised or the reading ends early, never more than was stored.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    try {
      Load(bytes.substr(0, n));
    } catch (const EReadError&) {
    }
    EXPECT_LE(Players.Count(), 2) << n;
  }
}

}  // namespace
}  // namespace kvr::test
