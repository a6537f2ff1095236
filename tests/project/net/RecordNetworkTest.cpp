// A network game of two record managers over TCP in the test's private network: a client's order
// travels to the host, is executed and re-recorded there and comes back to be executed by the
// client with the host's seeds; the host refuses a client's records for another player and its
// object synchronisation, and nothing of them reaches anybody. With the game's groups, the
// client's members wait on their points and slots for the host's steps, which also stop them.
#include <gtest/gtest.h>

#include "support/KVRLogCapture.h"
#include "tests/project/net/LanTestSupport.h"
#include "tests/project/net/RecordTestSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "world/groups/XGroups.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {
namespace {

using kvrtest::PumpFor;
using kvrtest::PumpUntil;
using kvrtest::RecordNotes;

// One side: its world (players "north" and "south" with a group each, two shared objects) and its
// record manager.
struct TSide {
  TSide(const std::string& player, bool gameGroups) : Player(player), GameGroups(gameGroups) {
    World.Bind(Manager);
    World.Groups.Planner = &World.Planner;
    Project.Records = &Manager;
    if (gameGroups) {
      // The game's groups in place of the doubles.
      PlayerGroupsMaker() = nullptr;
      World.GroupsRole = &GameRecordGroups();
      World.Players->SetProject(&Project);
    }
    for (const char* name : {"north", "south"}) {
      TXPlayer* p = World.Players->AddPlayer();
      p->Name = name;
      if (gameGroups)
        p->Groups().Add();
      else
        World.AddGroup(p);
    }
    World.AddObject(World.Players->GetPlayer(0), 11);
    World.AddObject(World.Players->GetPlayer(1), 12);
    Manager.SendDataThreadEnabled = false;
  }
  ~TSide() {
    if (GameGroups) World.Players->SetProject(nullptr);
  }
  TXPlayerGroup* GroupOf(int player) { return World.Players->GetPlayer(player)->Groups().GetGroup(0); }
  // Track points and groups ask the process's project for the record manager: this side's while
  // the test acts for it.
  void Use() { SetProjectService(&Project); }
  void Play() {
    Manager.SetMode(3);
    Manager.EnableRecording();
  }
  std::string Player;
  bool GameGroups;
  test::TProjectDouble Project;
  kvrtest::TTestRecordWorld World;
  TXRecordManager Manager{nullptr, &World};
};

class RecordNetworkTest : public ::testing::Test {
protected:
  void SetUp() override {
    kvrtest::EnsureQtCore();
    if (!kvrtest::EnterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!kvrtest::EnsureHostInterface()) GTEST_SKIP() << "cannot make a veth pair";
    RecordNotes().clear();
    Host = std::make_unique<TSide>("north", GameGroups);
    Client = std::make_unique<TSide>("south", GameGroups);
    TXRecordManager& h = Host->Manager;
    TXRecordManager& c = Client->Manager;
    h.GetServerInfo()->Name = "game";
    h.GetServerInfo()->MaxPlayers = 2;
    h.GetServerInfo()->MapFile = "data\\maps\\duel.map";
    ASSERT_TRUE(h.CreateGame(""));
    h.GetOwnInfo()->PlayerName = "north";
    c.JoinGame("", "127.0.0.1", false);
    ASSERT_TRUE(PumpUntil([&] { return h.GetClientCount() == 2 && c.GetClientCount() == 2; }));
    c.GetOwnInfo()->PlayerName = "south";
    c.SendClientInfo();
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 0; i < h.GetClientCount(); ++i)
        if (h.GetClient(i)->PlayerName == "south") ClientId = h.GetClient(i)->ID;
      return ClientId != 0;
    }));
    h.DoStart();
    c.DoStart();
    ASSERT_TRUE(PumpUntil([&] { return h.GetGameState() == 2 && c.GetGameState() == 2; }));
    h.DoReady();
    c.DoReady();
    ASSERT_TRUE(PumpUntil([&] { return h.IsLanReady() && c.IsLanReady(); }));
    Host->Play();
    Client->Play();
  }
  void TearDown() override {
    SetProjectService(nullptr);
    Client.reset();
    Host.reset();
  }
  // The package the client sends next, with the given records, bypassing the client's gates.
  void SendRaw(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<TXPackage> p(kvrtest::ActionPackage(bytes));
    Client->Manager.SendPackage(*p);
  }

  std::unique_ptr<TSide> Host, Client;
  // The client's id in the host's session.
  uint32_t ClientId = 0;
  bool GameGroups = false;
};

class RecordNetworkGroupsTest : public RecordNetworkTest {
protected:
  RecordNetworkGroupsTest() { GameGroups = true; }
};

TEST_F(RecordNetworkTest, AClientsOrderIsExecutedOnTheHostAndComesBack) {
  TXRecordManager& h = Host->Manager;
  TXRecordManager& c = Client->Manager;
  // The GUI heard of the joining side and of the start.
  const auto heard = [](const TSide& s, int code) {
    for (const auto& e : s.World.GuiEvents)
      if (e.first == code) return true;
    return false;
  };
  EXPECT_TRUE(heard(*Host, lgeConnecting));
  EXPECT_TRUE(heard(*Host, lgeGameStarted));
  EXPECT_TRUE(heard(*Client, lgeGameStarted));
  EXPECT_FALSE(c.CanRunPlayers());
  EXPECT_TRUE(h.CanRunPlayers());
  // A group member's track point goes on from its points only on the host; on the client it waits
  // for the host's step. Objects without a group walk on everywhere.
  TXGameObject* hostMember = Host->World.GetObjectAt(1);
  TXGameObject* clientMember = Client->World.GetObjectAt(1);
  EXPECT_TRUE(c.AllowTrackProgress(clientMember));
  hostMember->Group = Host->GroupOf(1);
  clientMember->Group = Client->GroupOf(1);
  EXPECT_TRUE(h.AllowTrackProgress(hostMember));
  EXPECT_FALSE(c.AllowTrackProgress(clientMember));
  hostMember->Group = nullptr;
  clientMember->Group = nullptr;

  // The client's formation order is recorded and sent, without effect there.
  TXPlayerGroup* mine = Client->GroupOf(1);
  kvrtest::G(mine)->Target.Position = {4, 0, 8};
  Client->World.Players->GetPlayer(1)->Seed = 1;
  Client->World.Groups.ApplyFormation(mine);
  EXPECT_TRUE(RecordNotes().empty());
  c.Tick();
  ASSERT_TRUE(PumpUntil([&] { return h.GetIncomingCount() == 1; }));

  // The host applies it for the client's player, plans the move with that player's seed and
  // broadcasts both.
  Host->World.Players->GetPlayer(1)->Seed = 4321;
  h.Tick();
  EXPECT_EQ(RecordNotes(), (std::vector<std::string>{"apply formation", "plan move 4 8 seed 4321"}));
  ASSERT_EQ(h.GetRecordCount(), 1);
  const std::vector<uint8_t> broadcast = kvrtest::PayloadOf(*h.GetRecord(0));
  EXPECT_EQ(broadcast[0], acApplyFormation);

  // The client executes the host's package: the formation itself only comes from the host's move.
  RecordNotes().clear();
  ASSERT_TRUE(PumpUntil([&] { return c.GetIncomingCount() == 1; }));
  c.Tick();
  EXPECT_EQ(RecordNotes(), std::vector<std::string>{"plan move 4 8 seed 4321"});
  EXPECT_EQ(Client->World.Players->GetPlayer(1)->Seed, 4321);
  ASSERT_GE(c.GetRecordCount(), 1);
  EXPECT_EQ(kvrtest::PayloadOf(*c.GetRecord(c.GetRecordCount() - 1)), broadcast);

  // The host's object synchronisation seeds the client's tag pass as the host's.
  RecordNotes().clear();
  Host->World.Seed = 777;
  Host->World.GetObjectAt(1)->SetStatesTag(5);
  h.Tick();
  EXPECT_EQ(RecordNotes(), std::vector<std::string>{"tag 12 seed 778"});
  ASSERT_TRUE(PumpUntil([&] { return c.GetIncomingCount() == 1; }));
  Client->World.Seed = 3;
  c.Tick();
  EXPECT_EQ(RecordNotes(), (std::vector<std::string>{"tag 12 seed 778", "tag 12 seed 778"}));
  EXPECT_EQ(Client->World.GetObjectAt(1)->StatesTag, 5);
}

TEST_F(RecordNetworkTest, TheHostRefusesRecordsForAnotherPlayerAndObjectStatesFromAClient) {
  TXRecordManager& h = Host->Manager;
  TXRecordManager& c = Client->Manager;
  kvrtest::TLogCapture log;
  const std::string refused = Format("Refused action of client %d", int32_t(ClientId));
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } hostile[] = {
      {"a waypoint for the host's group", {10, 1, 0, 10, 0, 0}},
      {"object states", {9, 0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0, 0x18, 9, 0, 0, 0}},
      {"moving the host's object", {7, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a synch record of the host's player", {8, rokPlayer, 0, seEnd}},
  };
  for (const auto& c2 : hostile) {
    log.Clear();
    RecordNotes().clear();
    SendRaw(c2.Bytes);
    ASSERT_TRUE(PumpUntil([&] { return h.GetIncomingCount() == 1; })) << c2.Name;
    const int before = h.GetRecordCount();
    h.Tick();
    EXPECT_EQ(log.Count(refused), 1) << c2.Name << "\n" << log.Text();
    // The south player's waypoint before the refused record was applied; nothing of the refused
    // one took effect, and the host had nothing to broadcast.
    EXPECT_EQ(RecordNotes().size(), c2.Bytes[0] == 10 ? 1u : 0u) << c2.Name;
    EXPECT_EQ(Host->World.GetObjectAt(1)->StatesTag, 0) << c2.Name;
    EXPECT_EQ(h.GetRecordCount(), before + (c2.Bytes[0] == 10 ? 1 : 0)) << c2.Name;
  }
  PumpFor(50);
  // Only the applied waypoint of the client's own group came back.
  ASSERT_EQ(c.GetIncomingCount(), 1);
  RecordNotes().clear();
  c.Tick();
  EXPECT_EQ(RecordNotes(), std::vector<std::string>{"add waypoint 1"});
}

// The south player's group on one side: a flagman walking a once-only track of 10 units along X and a
// follower 5 units behind it whose slot is the flagman's own place (the flagman has no slot offsets).
// Both walk 10 units a second.
struct TFollowingPair {
  explicit TFollowingPair(TSide& side) {
    TXPlayer* south = side.World.Players->GetPlayer(1);
    Flagman = side.World.AddObject(south, 21);
    Follower = side.World.AddObject(south, 22);
    for (TXGameObject* o : {Flagman, Follower}) {
      TXTrackPoint* t = o->EnsureOwnTrackPoint();
      t->EpsilonDistance = 0.05f;
      t->TurnStep = 360;
      t->SetMoveStep(1);
      // Objects stand with their Direction up and turn about it.
      o->Direction()->SetVector(0, 1, 0);
      o->VirtualAxesChanged = true;
    }
    TXTrackPoint& f = *Flagman->TrackPoint();
    f.AddPoint({0, 0, 0});
    f.AddPoint({10, 0, 0});
    f.SetCurrentPointIndex(1);
    TXTrackPoint& m = *Follower->TrackPoint();
    m.FollowTheFlagman = 0;
    m.FollowMinMoveStep = m.FollowMaxMoveStep = 1;
    m.FollowMinTurnStep = m.FollowMaxTurnStep = 360;
    Follower->Position()->SetAsAffineVector({-5, 0, 0});
    // Set in motion before they join the group: no order, so it takes effect on either side.
    f.SetMovementMode(mmDoTrackOnce);
    m.SetMovementMode(mmDoTrackOnce);
    auto* group = dynamic_cast<TXGroup*>(side.GroupOf(1));
    group->AddGameObject(Flagman);
    group->AddGameObject(Follower);
    group->SetFlagman(Flagman);
  }
  void Step() {
    Flagman->TrackPoint()->Progress(0.1);
    Follower->TrackPoint()->Progress(0.1);
  }
  float FollowerX() const { return Follower->GetWorldPosition().X; }
  TXGameObject* Flagman;
  TXGameObject* Follower;
};

TEST_F(RecordNetworkGroupsTest, AFollowerStopsOnItsSlotOnTheClientWhenTheHostsStepPutsItThere) {
  TXRecordManager& h = Host->Manager;
  TXRecordManager& c = Client->Manager;
  TFollowingPair host(*Host), client(*Client);
  // The host: the flagman stops at its end after a second, the follower on its slot half a second
  // later; each step's records go to the client.
  Host->Use();
  for (int i = 0; i < 25; ++i) {
    host.Step();
    h.Tick();
  }
  ASSERT_EQ(host.Flagman->TrackPoint()->GetMovementMode(), mmNone);
  ASSERT_EQ(host.Follower->TrackPoint()->GetMovementMode(), mmNone);
  ASSERT_NEAR(host.FollowerX(), 10, 0.06f);
  ASSERT_GE(h.GetRecordCount(), 2);

  // The client: both walk as far, but neither stops by itself.
  Client->Use();
  for (int i = 0; i < 25; ++i) client.Step();
  EXPECT_NEAR(client.FollowerX(), 10, 0.06f);
  EXPECT_EQ(client.Flagman->TrackPoint()->GetMovementMode(), mmDoTrackOnce);
  EXPECT_EQ(client.Follower->TrackPoint()->GetMovementMode(), mmDoTrackOnce);

  // The host's steps stop the flagman at its end and then the follower on its slot behind it.
  ASSERT_TRUE(PumpUntil([&] { return c.GetIncomingCount() == h.GetRecordCount(); }));
  c.Tick();
  EXPECT_EQ(client.Flagman->TrackPoint()->GetMovementMode(), mmNone);
  EXPECT_EQ(client.Follower->TrackPoint()->GetMovementMode(), mmNone);
  EXPECT_NEAR(client.FollowerX(), host.FollowerX(), 1e-6f);
  client.Step();
  EXPECT_EQ(client.Follower->TrackPoint()->GetMovementMode(), mmNone);
}

}  // namespace
}  // namespace kvr
