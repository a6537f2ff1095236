// The lobby protocol against a lobby server written here: logins and registrations, the lists of
// users and sessions, messages, parsers, the best users, lobby sessions, and damaged replies.
#include <gtest/gtest.h>

#include <functional>

#include "support/KVRLogCapture.h"
#include "project/net/LanTestSupport.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/net/XLanPublicServer.h"

namespace kvr {
namespace {

using kvrtest::PumpFor;
using kvrtest::PumpUntil;
using kvrtest::TRawPeer;
using kvrtest::TRecordingLan;

using TFields = std::function<void(TXPackage&)>;

// Plays the lobby server for a real session manager over a loopback connection and checks the
// events, model changes and requests that result. SetUp connects the two and Login brings the
// manager into the state most tests begin with. From then on Deliver pushes a reply and returns
// once it has been taken in, so that its effects can be checked at once, while Request waits for a
// package the manager sent. The field order written by the helpers is the wire format, as the
// packages carry no field names.
class LobbyProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    kvrtest::EnsureQtCore();
    // Not required, but keeps the discovery broadcasts of a lobby host off the machine's network.
    kvrtest::EnterPrivateNetwork();
    // The listener comes first because the system picks its port, which PublicServerEnter needs.
    Server = std::make_unique<kvrtest::TRawListener>();
    Lan = std::make_unique<TRecordingLan>();
    Lan->PublicServerEnter("127.0.0.1", Server->Port);
    // The listener does not block, so Accept gives null until the connection is there; once Peer
    // is set, the || stops further accepts. Both conditions are needed, since the two ends learn
    // of the connection at different moments.
    ASSERT_TRUE(PumpUntil([&] { return (Peer || (Peer = Server->Accept())) && Lan->LobbyEvents(11) == 1; }));
    ASSERT_TRUE(Lan->IsPublicServerMode());
  }
  // A reply or notice of the lobby server.
  void Reply(uint16_t Command, uint32_t Sender, const TFields& Fields, uint32_t Receiver = 0) {
    TXPackage p;
    p.Init(Command);
    if (Fields) Fields(p);
    Peer->Send(p, Sender, Receiver);
  }
  // Sends and runs the loop until the transport has taken the package: a package of an unused
  // lobby command with one byte follows it, and the received bytes tell when both are in.
  void Deliver(uint16_t Command, uint32_t Sender, const TFields& Fields, uint32_t Receiver = 0) {
    // The counter is compared by payload sizes: a reply of 5 bytes has arrived when it has grown
    // by 6. A reply with an empty payload adds nothing, and without the marker's byte the wait
    // would end before it was read.
    const uint64_t before = Lan->GetReceivedBytes();
    TXPackage p;
    p.Init(Command);
    if (Fields) Fields(p);
    Peer->Send(p, Sender, Receiver);
    TXPackage marker;
    marker.Init(450);
    marker.WriteByte(0);
    Peer->Send(marker, 0, 0);
    // The ASSERT leaves only this helper; the calling test goes on with a recorded failure.
    ASSERT_TRUE(PumpUntil([&] { return Lan->GetReceivedBytes() == before + p.GetSize() + 1; }));
  }
  TXPackage* Request(uint16_t Command) {
    TXPackage* p = nullptr;
    // Find returns the first package with the command and leaves it in the peer's list. A second
    // Request for the same command therefore gives the same package again, and tests that care
    // about repeats use Count.
    EXPECT_TRUE(PumpUntil([&] { return (p = Peer->Find(Command)) != nullptr; })) << Command;
    return p;
  }
  // Writes a user's own data: LoginFillsTheProfileAndTheLists reads back 5 as the score, 2 as the
  // games won and 45000.5, sent as the eight raw bytes of a double, as the time of the last game.
  static void Profile(TXPackage& p) {
    p.WriteShortString("me");
    p.WriteShortString("de");
    p.WriteInteger(5);
    p.WriteInteger(3);
    p.WriteInteger(2);
    const double last = 45000.5;
    p.WriteBuffer(&last, 8);
    p.WriteShortString("hello");
  }
  // Writes the two lists that follow the profile in a login reply, first the users, then the
  // sessions. Each ends with a zero where the next ID would stand.
  static void LoginLists(TXPackage& p) {
    for (uint32_t id : {77u, 88u}) {
      p.WriteInteger(int32_t(id));
      p.WriteByte(1);
      p.WriteShortString(id == 77 ? "me" : "you");
      p.WriteShortString("fr");
      p.WriteShortString("");
    }
    p.WriteInteger(0);
    p.WriteInteger(88);
    p.WriteInteger(4);
    p.WriteShortString("game");
    p.WriteShortString("map");
    p.WriteInteger(100);
    p.WriteBoolean(true);
    p.WriteByte(1);
    // The number of members, then their IDs. The master 88 is among them, and 99 is missing from
    // the user list above, so reading the session has to add that user.
    p.WriteInteger(2);
    p.WriteInteger(88);
    p.WriteInteger(99);
    p.WriteInteger(0);
  }
  void Login() {
    // The sender field carries the ID the server assigns, so this side is user 77 from here on.
    // Result 0 announces the profile and the lists.
    Deliver(cLTS_CMD_USER_AUTHENTICATE, 77, [](TXPackage& p) {
      p.WriteByte(0);
      Profile(p);
      LoginLists(p);
    });
    ASSERT_EQ(Lan->LobbyEvents(14), 1);
  }
  // A count followed by pairs of user ID and state byte; an empty list is just the count 0.
  static void IdStates(TXPackage& p, std::initializer_list<std::pair<uint32_t, uint8_t>> List) {
    p.WriteInteger(int32_t(List.size()));
    for (auto& e : List) {
      p.WriteInteger(int32_t(e.first));
      p.WriteByte(e.second);
    }
  }
  TXLanPublicServer& Model() { return *Lan->GetPublicServer(); }

  std::unique_ptr<kvrtest::TRawListener> Server;
  std::unique_ptr<TRecordingLan> Lan;
  std::unique_ptr<TRawPeer> Peer;
};

TEST_F(LobbyProtocolTest, LoginFillsTheProfileAndTheLists) {
  kvrtest::TLogCapture log;
  Lan->Profile.Email = "rider@example.org";
  Lan->Profile.Password = "s3cret-word";
  Lan->PublicServerLogin();
  TXPackage& login = *Request(cLTS_CMD_SERVER_AUTHENTICATE);
  EXPECT_EQ(login.GetSender(), 0u);
  EXPECT_EQ(login.ReadShortString(), "1.0.0.7");
  EXPECT_EQ(login.ReadShortString(), "");
  EXPECT_EQ(login.ReadShortString(), "rider@example.org");
  EXPECT_EQ(login.ReadShortString(), "s3cret-word");
  // The request was answered with the complete reply, so the remaining checks see the profile, the
  // users and the session together.
  Login();
  EXPECT_EQ(Lan->GetOwnLobbyId(), 77u);
  EXPECT_EQ(Lan->Profile.Nick, "me");
  EXPECT_EQ(Lan->GetOwnInfo()->Name, "me");
  EXPECT_EQ(Lan->Profile.Score, 5);
  EXPECT_EQ(Lan->Profile.GamesWin, 2);
  EXPECT_EQ(Lan->Profile.LastGameTime, 45000.5);
  EXPECT_EQ(Lan->Profile.Info, "hello");
  ASSERT_EQ(Model().GetClientCount(), 3) << "the session's member 99 is added";
  EXPECT_EQ(Model().FindClient(88)->Nick, "you");
  ASSERT_EQ(Model().GetSessionCount(), 1);
  TXLanPublicServerSession* s = Model().GetSession(0);
  EXPECT_EQ(s->GetMaster()->ID, 88u);
  EXPECT_EQ(s->GetSessionMemberCount(), 2);
  EXPECT_EQ(s->GameName, "game");
  EXPECT_TRUE(s->FogOfWar);
  // The password and the address must reach the server but not the log. Searching for fragments
  // also finds them inside a longer line.
  EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
  EXPECT_EQ(log.Text().find("rider@"), std::string::npos);
}

TEST_F(LobbyProtocolTest, RefusalsRaiseTheirEvents) {
  // Sender 0 makes even result 0 a refusal: the first login case raises 17 and the last
  // registration case 20. The result 9 has no event of its own and raises 17 as well.
  struct TCase {
    uint16_t Command;
    uint32_t Sender;
    uint8_t Result;
    int Event;
  } cases[] = {
      {cLTS_CMD_USER_AUTHENTICATE, 0, 0, 17}, {cLTS_CMD_USER_AUTHENTICATE, 5, 4, 15},
      {cLTS_CMD_USER_AUTHENTICATE, 5, 5, 16}, {cLTS_CMD_USER_AUTHENTICATE, 5, 2, 18},
      {cLTS_CMD_USER_AUTHENTICATE, 5, 3, 19}, {cLTS_CMD_USER_AUTHENTICATE, 5, 9, 17},
      {cLTS_CMD_USER_REGISTER, 5, 3, 21},     {cLTS_CMD_USER_REGISTER, 5, 6, 22},
      {cLTS_CMD_USER_REGISTER, 5, 4, 15},     {cLTS_CMD_USER_REGISTER, 5, 1, 20},
      {cLTS_CMD_USER_REGISTER, 0, 0, 20},
  };
  for (const TCase& c : cases) {
    // Emptied for each case so that the whole vector can be compared; a second, unexpected event
    // would fail the test too.
    Lan->Lobby.clear();
    Deliver(c.Command, c.Sender, [&](TXPackage& p) { p.WriteByte(c.Result); });
    EXPECT_EQ(Lan->Lobby, std::vector<int>{c.Event}) << c.Command << " result " << int(c.Result);
    // The ID is taken from the sender even when the login is refused, and sender 0 resets it to 0.
    EXPECT_EQ(Lan->GetOwnLobbyId(), c.Sender);
  }
  EXPECT_EQ(Model().GetClientCount(), 0);
}

TEST_F(LobbyProtocolTest, RegisterSendsTheProfileOnceLoggedIn) {
  Lan->Profile.Nick = "newbie";
  Lan->PublicServerRegister();
  TXPackage& reg = *Request(cLTS_CMD_SERVER_REGISTER);
  // Four strings precede the nick and have to be read to reach it.
  reg.ReadShortString();
  reg.ReadShortString();
  reg.ReadShortString();
  reg.ReadShortString();
  EXPECT_EQ(reg.ReadShortString(), "newbie");
  Login();
  Lan->PublicServerRegister();
  // Once logged in, the same call sends an update instead, so the number of registrations stays at
  // one.
  EXPECT_NE(Request(cLTS_CMD_SERVER_UPDATE_INFO), nullptr);
  EXPECT_EQ(Peer->Count(cLTS_CMD_SERVER_REGISTER), 1);
}

TEST_F(LobbyProtocolTest, SessionsComeAndGo) {
  Login();
  // Removes the session that came with the login, so that the one found below can only stem from
  // the create reply.
  Model().DeleteSession(Model().GetSession(0));
  Deliver(cLTS_CMD_USER_SESSION_CREATE, 88, [](TXPackage& p) {
    p.WriteByte(5);
    p.WriteInteger(6);
    p.WriteShortString("battle");
    p.WriteShortString("hills");
    p.WriteInteger(500);
    p.WriteBoolean(false);
    p.WriteByte(2);
  });
  ASSERT_EQ(Lan->LobbyEvents(25), 1);
  TXLanPublicServerSession* s = Model().FindClient(88)->Session;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->MapName, "hills");
  EXPECT_EQ(s->Money, 500);
  EXPECT_EQ(Model().FindClient(88)->States, 5);

  // The sender is the user who joins; the payload names the session by its master 88 and gives the
  // new states.
  Deliver(cLTS_CMD_USER_SESSION_JOIN, 99, [](TXPackage& p) {
    p.WriteInteger(88);
    p.WriteByte(3);
  });
  EXPECT_EQ(Lan->LobbyEvents(26), 1);
  EXPECT_EQ(Model().FindClient(99)->Session, s);
  Deliver(cLTS_CMD_USER_SESSION_JOIN, 1234, [](TXPackage& p) {
    p.WriteInteger(88);
    p.WriteByte(3);
  });
  EXPECT_EQ(Lan->LobbyEvents(26), 1) << "an unknown user is ignored";

  // Finds the session by its master, the sender. User 99 gets state 9, while the unknown 555 is
  // skipped without spoiling the rest of the list.
  Deliver(cLTS_CMD_USER_SESSION_LOCK, 88, [](TXPackage& p) { IdStates(p, {{99, 9}, {555, 1}}); });
  EXPECT_EQ(Lan->LobbyEvents(27), 1);
  EXPECT_TRUE(s->Locked);
  EXPECT_EQ(Model().FindClient(99)->States, 9);

  // The count 1 is followed by one pair of user ID and score, which sets the score of user 99 to
  // 42.
  Deliver(cLTS_CMD_USER_SESSION_CLOSE, 88, [](TXPackage& p) {
    p.WriteInteger(0);
    p.WriteInteger(0);
    p.WriteInteger(1);
    p.WriteInteger(99);
    p.WriteInteger(42);
  });
  EXPECT_EQ(Lan->LobbyEvents(28), 1);
  EXPECT_TRUE(s->Closed);
  EXPECT_EQ(Model().FindClient(99)->Score, 42);

  // False means that just the sender leaves; the list then carries the new states of the users
  // named in it.
  Deliver(cLTS_CMD_USER_SESSION_LEAVE, 99, [](TXPackage& p) {
    p.WriteBoolean(false);
    IdStates(p, {{99, 1}});
  });
  EXPECT_EQ(Lan->LobbyEvents(29), 1);
  EXPECT_EQ(Lan->LastMessageTo, 88u) << "the master of the session left";
  EXPECT_EQ(Model().FindClient(99)->Session, nullptr);
  EXPECT_EQ(s->GetSessionMemberCount(), 1);

  // True ends the whole session. The model drops it, so s is not used after this point.
  Deliver(cLTS_CMD_USER_SESSION_LEAVE, 88, [](TXPackage& p) {
    p.WriteBoolean(true);
    IdStates(p, {});
  });
  EXPECT_EQ(Model().GetSessionCount(), 0);

  // Builds a session from nothing: its master is the sender, 99 is added from the list and the
  // unknown 4321 is left out, which makes two members.
  Deliver(cLTS_CMD_USER_SESSION_INFO, 88, [](TXPackage& p) {
    p.WriteInteger(2);
    p.WriteShortString("again");
    p.WriteShortString("m");
    p.WriteInteger(0);
    p.WriteBoolean(false);
    p.WriteByte(0);
    IdStates(p, {{99, 2}, {4321, 2}});
  });
  EXPECT_EQ(Lan->LobbyEvents(30), 1);
  ASSERT_EQ(Model().GetSessionCount(), 1);
  EXPECT_EQ(Model().GetSession(0)->GameName, "again");
  EXPECT_EQ(Model().GetSession(0)->GetSessionMemberCount(), 2) << "the master and the known member";
}

TEST_F(LobbyProtocolTest, UsersConnectChangeAndDisconnect) {
  Login();
  Deliver(cLTS_CMD_USER_CONNECTED, 300, [](TXPackage& p) {
    p.WriteShortString("newcomer");
    p.WriteShortString("it");
    p.WriteShortString("about");
    p.WriteByte(1);
  });
  EXPECT_EQ(Lan->LobbyEvents(33), 1);
  ASSERT_NE(Model().FindClient(300), nullptr);
  EXPECT_EQ(Model().FindClient(300)->Nick, "newcomer");
  auto update = [](TXPackage& p) {
    p.WriteShortString("renamed");
    p.WriteShortString("it");
    p.WriteShortString("");
    p.WriteByte(3);
  };
  Deliver(cLTS_CMD_USER_UPDATE_INFO, 300, update);
  // Same payload for a user who is not in the model: no event follows and no user is created, so
  // the event count stays at one.
  Deliver(cLTS_CMD_USER_UPDATE_INFO, 301, update);
  EXPECT_EQ(Lan->LobbyEvents(35), 1);
  EXPECT_EQ(Model().FindClient(300)->Nick, "renamed");
  EXPECT_EQ(Model().FindClient(301), nullptr);
  // Here the user is named in the payload and not by the sender, which is 0.
  Deliver(cLTS_CMD_USER_CLIENTINFO, 0, [](TXPackage& p) {
    p.WriteInteger(77);
    p.WriteByte(1);
    Profile(p);
  });
  EXPECT_EQ(Lan->LobbyEvents(32), 1);
  // Needs no payload, as the sender alone tells who went.
  Deliver(cLTS_CMD_USER_DISCONNECTED, 88, nullptr);
  EXPECT_EQ(Lan->LobbyEvents(34), 1);
  EXPECT_EQ(Model().FindClient(88), nullptr);
  EXPECT_EQ(Model().GetSessionCount(), 0) << "its session went with its master";
}

TEST_F(LobbyProtocolTest, MessagesParsersAndBestUsers) {
  Login();
  Deliver(cLTS_CMD_USER_MESSAGE, 88, [](TXPackage& p) { p.WriteShortString("hi there"); }, 77);
  EXPECT_EQ(Lan->LobbyEvents(23), 1);
  EXPECT_EQ(Lan->LastMessage, "hi there");
  EXPECT_EQ(Lan->LastMessageFrom, 88u);
  // The sender is this side's own ID, so the echo from the server must not raise the event a
  // second time.
  Deliver(cLTS_CMD_USER_SESSION_MSG, 77, [](TXPackage& p) { p.WriteShortString("echo"); });
  EXPECT_EQ(Lan->LobbyEvents(24), 0) << "this side's own message raised its event when sent";
  Lan->PublicServerSendMessage(88, "back");
  // The event comes from the send itself, before the server has received anything, which is why a
  // later echo can be dropped.
  EXPECT_EQ(Lan->LobbyEvents(23), 2);
  TXPackage& sent = *Request(cLTS_CMD_SERVER_MESSAGE);
  EXPECT_EQ(sent.GetReceiver(), 88u);
  EXPECT_EQ(sent.GetSender(), 77u);

  // A parser ID, then the binary form of a parser node. No length is written; the node takes the
  // rest of the payload.
  Deliver(cLTS_CMD_USER_SESSION_PARSER, 88, [](TXPackage& p) {
    p.WriteInteger(444);
    auto node = std::make_unique<TKVRParserStruct>();
    node->WriteInteger("Gold", 12);
    TMemoryStream s;
    node->SaveToBinaryStream(s);
    p.WriteBuffer(s.Memory(), int32_t(s.Size()));
  });
  EXPECT_EQ(Lan->LobbyEvents(37), 1);
  EXPECT_EQ(Lan->GetReceivedParserId(), 444);
  EXPECT_EQ(Lan->GetReceivedParser()->ReadInteger("Gold"), 12);

  Deliver(cLTS_CMD_USER_GET_TOP_USERS, 0, [](TXPackage& p) {
    // A byte 1 announces each entry and a 0 ends the list. The time 0.25 is a quarter of a day and
    // reads back as 06:00:00.
    for (const char* nick : {"ace", "bee"}) {
      p.WriteByte(1);
      p.WriteShortString(nick);
      p.WriteShortString("de");
      p.WriteInteger(10);
      p.WriteInteger(20);
      p.WriteInteger(15);
      const double t = 0.25;
      p.WriteBuffer(&t, 8);
    }
    p.WriteByte(0);
  });
  EXPECT_EQ(Lan->LobbyEvents(36), 1);
  TKVRParserStruct* top = Lan->GetReceivedParser();
  ASSERT_EQ(top->GetCount(), 2);
  EXPECT_EQ(top->GetChild(1)->ReadString("nick"), "bee");
  EXPECT_EQ(top->GetChild(0)->ReadInteger("wins"), 15);
  EXPECT_EQ(top->GetChild(0)->ReadString("lasttime"), "06:00:00");
  // An empty list still raises its event and replaces the former result, so no old entries remain.
  Deliver(cLTS_CMD_USER_GET_TOP_USERS, 0, [](TXPackage& p) { p.WriteByte(0); });
  EXPECT_EQ(Lan->LobbyEvents(36), 2);
  EXPECT_EQ(Lan->GetReceivedParser()->GetCount(), 0);

  Deliver(cLTS_CMD_USER_USER_EXIST, 0, [](TXPackage& p) {
    p.WriteShortString("x@y");
    p.WriteBoolean(true);
  });
  Deliver(cLTS_CMD_USER_USER_EXIST, 0, [](TXPackage& p) {
    p.WriteShortString("x@y");
    p.WriteBoolean(false);
  });
  // The two answers raise different events, one of each.
  EXPECT_EQ(Lan->LobbyEvents(12), 1);
  EXPECT_EQ(Lan->LobbyEvents(13), 1);
}

TEST_F(LobbyProtocolTest, HostingASessionThroughTheLobby) {
  Login();
  Lan->GetServerInfo()->Name = "mine";
  ASSERT_TRUE(Lan->CreateGame("pw"));
  TXPackage& create = *Request(cLTS_CMD_SERVER_SESSION_CREATE);
  create.ReadInteger();
  EXPECT_EQ(create.ReadShortString(), "pw");
  EXPECT_EQ(create.ReadShortString(), "mine");
  // In the lobby a game is identified by the host's lobby ID.
  EXPECT_EQ(Lan->GetServerInfo()->ID, 77u);
  Deliver(cLTS_CMD_USER_SESSION_CREATE, 77, [](TXPackage& p) {
    p.WriteByte(4);
    p.WriteInteger(4);
    p.WriteShortString("mine");
    p.WriteShortString("");
    p.WriteInteger(0);
    p.WriteBoolean(false);
    p.WriteByte(0);
  });
  // User 99 joins: the lobby server relays its join request.
  Deliver(cLTS_CMD_USER_SESSION_JOIN, 99, [](TXPackage& p) {
    p.WriteInteger(77);
    p.WriteByte(2);
  });
  // Arrives with 99 as sender and this side as receiver, as if the user had sent it directly;
  // accepting it makes two clients, this side and user 99.
  Deliver(cLanJoin, 99, [](TXPackage& p) {
    p.WriteString("");
    TXLanClientInfo r;
    r.ID = 99;
    r.WriteTo(p);
  }, 77);
  ASSERT_EQ(Lan->GetClientCount(), 2);
  TXPackage& welcome = *Request(cLanWelcome);
  EXPECT_EQ(welcome.GetReceiver(), 99u);
  EXPECT_EQ(uint32_t(welcome.ReadInteger()), 77u);

  // A kick for a user of another master's session changes nothing; one for this side's member
  // drops its record.
  Deliver(cLTS_CMD_USER_SESSION_KICK, 77, [](TXPackage& p) { p.WriteInteger(88); });
  EXPECT_EQ(Lan->GetClientCount(), 2);
  Deliver(cLTS_CMD_USER_SESSION_KICK, 55, [](TXPackage& p) { p.WriteInteger(99); });
  EXPECT_EQ(Lan->GetClientCount(), 2) << "a kick reply is taken only as this side's own";
  Deliver(cLTS_CMD_USER_SESSION_KICK, 77, [](TXPackage& p) { p.WriteInteger(99); });
  EXPECT_EQ(Lan->GetClientCount(), 1);

  Lan->LockServer();
  TXPackage& lock = *Request(cLTS_CMD_SERVER_SESSION_LOCK);
  // The list holds just one user, this side, because the kick has already removed user 99.
  EXPECT_EQ(lock.ReadInteger(), 1);
  EXPECT_EQ(lock.ReadInteger(), 77);
  Lan->PublicServerCloseSession();
  EXPECT_NE(Request(cLTS_CMD_SERVER_SESSION_CLOSE), nullptr);
  // Ends the hosted game and leaves its session, but the connection and the login to the lobby
  // stay.
  Lan->Terminate(0);
  EXPECT_NE(Request(cLTS_CMD_SERVER_SESSION_LEAVE), nullptr);
  EXPECT_EQ(Lan->GetOwnLobbyId(), 77u) << "the lobby id stays";
  EXPECT_TRUE(Lan->IsPublicServerMode());
}

TEST_F(LobbyProtocolTest, AClientObeysOnlyTheMaster) {
  kvrtest::TLogCapture log;
  Login();
  Lan->JoinGame("pw", "88", false);
  EXPECT_EQ(Lan->GetServerInfo()->ID, 88u);
  TXPackage& join = *Request(cLTS_CMD_SERVER_SESSION_JOIN);
  EXPECT_EQ(join.ReadInteger(), 88);
  TXPackage& request = *Request(cLanJoin);
  EXPECT_EQ(request.GetReceiver(), 88u);
  EXPECT_EQ(request.ReadString(), "pw");
  // User 99 is in the master's session but is not the master 88. Both packages would change the
  // game if obeyed; instead each leaves one log line, and the state stays at 1.
  Deliver(cLanDropped, 99, nullptr, 77);
  Deliver(cLanServerInfo, 99, [](TXPackage& p) { TXLanServerInfoBase().WriteTo(p); }, 77);
  EXPECT_EQ(Lan->GetState(), 1);
  EXPECT_EQ(Lan->LobbyEvents(8), 0);
  EXPECT_EQ(log.Count("not the host: ignored"), 2);
  // Only the server's reply puts this side into the master's session in the model; sending the
  // join request did not.
  Deliver(cLTS_CMD_USER_SESSION_JOIN, 77, [](TXPackage& p) {
    p.WriteInteger(88);
    p.WriteByte(2);
  });
  ASSERT_EQ(Model().FindClient(77)->Session, Model().FindClient(88)->Session);
  // The master closes the session this side plays in.
  Deliver(cLTS_CMD_USER_SESSION_LEAVE, 88, [](TXPackage& p) {
    p.WriteBoolean(true);
    IdStates(p, {});
  });
  // The model and the game change together: the session disappears and this side falls back to
  // state 0.
  EXPECT_EQ(Lan->GetState(), 0);
  EXPECT_EQ(Model().GetSessionCount(), 0);
}

TEST_F(LobbyProtocolTest, ALostLobbyConnectionLeavesTheLobby) {
  // Closes the server's end of the connection, which the manager notices while the event loop
  // runs.
  Peer.reset();
  ASSERT_TRUE(PumpUntil([&] { return !Lan->IsPublicServerMode(); }));
  EXPECT_EQ(Lan->LobbyEvents(10), 1);
  EXPECT_EQ(Lan->GetOwnLobbyId(), 0u);
}

// Every reply cut at every length: nothing acts, every cut leaves a log line.
TEST_F(LobbyProtocolTest, CutRepliesChangeNothing) {
  // Gives the model three users and one session, so that a cut reply has something it could
  // wrongly change.
  Login();
  struct TCase {
    uint16_t Command;
    uint32_t Sender;
    TFields Fields;
  };
  const std::vector<TCase> cases = {
      {cLTS_CMD_USER_AUTHENTICATE, 77,
       [](TXPackage& p) {
         p.WriteByte(0);
         Profile(p);
         LoginLists(p);
       }},
      {cLTS_CMD_USER_SESSION_CREATE, 88,
       [](TXPackage& p) {
         p.WriteByte(1);
         p.WriteInteger(2);
         p.WriteShortString("g");
         p.WriteShortString("m");
         p.WriteInteger(3);
         p.WriteBoolean(true);
         p.WriteByte(1);
       }},
      {cLTS_CMD_USER_SESSION_JOIN, 99,
       [](TXPackage& p) {
         p.WriteInteger(88);
         p.WriteByte(1);
       }},
      {cLTS_CMD_USER_SESSION_LEAVE, 99,
       [](TXPackage& p) {
         p.WriteBoolean(false);
         // Has two entries, so some cuts fall behind a complete first entry and still must not
         // raise the event.
         IdStates(p, {{99, 1}, {88, 1}});
       }},
      {cLTS_CMD_USER_SESSION_LOCK, 88, [](TXPackage& p) { IdStates(p, {{99, 1}}); }},
      {cLTS_CMD_USER_SESSION_INFO, 88,
       [](TXPackage& p) {
         p.WriteInteger(2);
         p.WriteShortString("g");
         p.WriteShortString("m");
         p.WriteInteger(3);
         p.WriteBoolean(true);
         p.WriteByte(1);
         IdStates(p, {{99, 1}});
       }},
      {cLTS_CMD_USER_SESSION_CLOSE, 88,
       [](TXPackage& p) {
         p.WriteInteger(0);
         p.WriteInteger(0);
         p.WriteInteger(1);
         p.WriteInteger(99);
         p.WriteInteger(5);
       }},
      {cLTS_CMD_USER_CLIENTINFO, 0,
       [](TXPackage& p) {
         p.WriteInteger(88);
         p.WriteByte(1);
         Profile(p);
       }},
      {cLTS_CMD_USER_CONNECTED, 301,
       [](TXPackage& p) {
         p.WriteShortString("n");
         p.WriteShortString("c");
         p.WriteShortString("i");
         p.WriteByte(1);
       }},
      {cLTS_CMD_USER_MESSAGE, 88, [](TXPackage& p) { p.WriteShortString("text"); }},
      {cLTS_CMD_USER_USER_EXIST, 0,
       [](TXPackage& p) {
         p.WriteShortString("a@b");
         p.WriteBoolean(true);
       }},
      {cLTS_CMD_USER_SESSION_PARSER, 88,
       [](TXPackage& p) {
         p.WriteInteger(1);
         auto node = std::make_unique<TKVRParserStruct>();
         node->WriteString("k", "v");
         TMemoryStream s;
         node->SaveToBinaryStream(s);
         p.WriteBuffer(s.Memory(), int32_t(s.Size()));
       }},
      {cLTS_CMD_USER_GET_TOP_USERS, 0,
       [](TXPackage& p) {
         p.WriteByte(1);
         p.WriteShortString("n");
         p.WriteShortString("c");
         p.WriteInteger(1);
         p.WriteInteger(2);
         p.WriteInteger(3);
         // Any eight bytes serve as the time here, since the values of a cut reply are not
         // examined.
         p.WriteBuffer("12345678", 8);
       }},
  };
  for (const TCase& c : cases) {
    // Never sent itself; it only supplies the bytes and the full length for the cuts.
    TXPackage whole;
    whole.Init(c.Command);
    c.Fields(whole);
    // The best-users list may end at the payload's end: only cuts inside an entry are damage.
    const uint32_t first = c.Command == cLTS_CMD_USER_GET_TOP_USERS ? 1 : 0;
    // Stops one byte short of the full payload, which would be valid. The join reply, an integer
    // and a byte, has 5 bytes and is sent with lengths 0 to 4.
    for (uint32_t length = first; length < whole.GetSize(); ++length) {
      // A new capture for each cut, so the count below starts at zero and belongs to this reply
      // alone.
      kvrtest::TLogCapture log;
      const size_t events = Lan->Lobby.size();
      const int users = Model().GetClientCount(), sessions = Model().GetSessionCount();
      Deliver(c.Command, c.Sender, [&](TXPackage& p) { p.WriteBuffer(whole.GetPayload(), int32_t(length)); });
      EXPECT_EQ(Lan->Lobby.size(), events) << c.Command << " cut to " << length;
      EXPECT_EQ(Model().GetClientCount(), users) << c.Command << " cut to " << length;
      EXPECT_EQ(Model().GetSessionCount(), sessions) << c.Command << " cut to " << length;
      // Exactly one line: a silent drop fails as much as a reply reported twice.
      EXPECT_EQ(log.Count("ignored"), 1) << c.Command << " cut to " << length;
    }
  }
  // Damaged replies are dropped one by one and do not cost the connection to the lobby.
  EXPECT_TRUE(Lan->IsPublicServerMode());
}

}  // namespace
}  // namespace kvr
