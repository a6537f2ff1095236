// The transport and the session manager over loopback inside a network namespace of the test's
// own: the join, the start handshake, action packages, lost sides, and peers that break the rules.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/KVRLogCapture.h"
#include "project/net/LanTestSupport.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/text/KVRParser.h"

namespace kvr {
namespace {

using kvrtest::Ip;
using kvrtest::PumpFor;
using kvrtest::PumpUntil;
using kvrtest::TRawPeer;
using kvrtest::TRecordingLan;
using kvrtest::TLogCapture;

const char* const cHostAddress = "10.7.0.1";

class TransportTest : public ::testing::Test {
protected:
  // The namespace has to be entered before the interface is made, and both before CreateGame,
  // which takes its address from them. A skip returns from here with Host still null; the test
  // body is then not run.
  void SetUp() override {
    kvrtest::EnsureQtCore();
    if (!kvrtest::EnterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own (root)";
    // A broadcast-capable interface gives the host its address; broadcasts end at its peer.
    if (!kvrtest::EnsureHostInterface()) GTEST_SKIP() << "cannot make a veth pair";
    Host = std::make_unique<TRecordingLan>();
    Host->GetServerInfo()->Name = "game";
    Host->GetServerInfo()->MaxPlayers = 4;
    Host->GetServerInfo()->MapFile = "data\\maps\\duel.map";
    ASSERT_TRUE(Host->CreateGame("pw"));
    ASSERT_EQ(Host->GetOwnInfo()->ID, Ip(cHostAddress));
  }

  // A raw side that joins from Source with the password and player name.
  std::unique_ptr<TRawPeer> JoinRaw(const char* Source, const std::string& Password, const std::string& Player) {
    // Connect binds the peer to Source. The same address must stand in the package's sender, since
    // the host drops a package whose sender differs from the connection's address. This method
    // does not wait for an answer, so it serves refused joins as well.
    auto peer = TRawPeer::Connect("127.0.0.1", cLanTcpPort, Source);
    if (!peer) return nullptr;
    TXPackage p;
    p.Init(cLanJoin);
    p.WriteString(Password);
    TXLanClientInfo r;
    r.PlayerName = Player;
    r.Name = std::string("nick-") + Source;
    r.ID = Ip(Source);
    r.WriteTo(p);
    peer->Send(p, Ip(Source), 0);
    return peer;
  }
  // Joins and waits for the welcome.
  std::unique_ptr<TRawPeer> Joined(const char* Source, const std::string& Player = "") {
    auto peer = JoinRaw(Source, "pw", Player);
    if (!peer) return nullptr;
    // ASSERT_TRUE cannot be used in a function that returns a value. A missing welcome therefore
    // marks the test as failed, but the peer is still returned.
    EXPECT_TRUE(PumpUntil([&] { return peer->Find(cLanWelcome) != nullptr; })) << Source;
    return peer;
  }
  void SendCommand(TRawPeer& Peer, const char* Source, uint16_t Command, uint32_t Receiver, int32_t Value = 0) {
    TXPackage p;
    p.Init(Command);
    // A Value of 0 means no payload at all, so this helper cannot send an integer zero.
    if (Value) p.WriteInteger(Value);
    Peer.Send(p, Ip(Source), Receiver);
  }
  std::unique_ptr<TRecordingLan> JoinedClient(const std::string& Password = "pw") {
    auto c = std::make_unique<TRecordingLan>();
    c->JoinGame(Password, "127.0.0.1", false);
    // The client has joined when it lists as many sides as the host does, itself included. With
    // two raw peers already in, that is four. The lower bound of 2 keeps a match at 1 and 1,
    // before the join is through, from ending the wait.
    EXPECT_TRUE(PumpUntil([&] { return c->GetClientCount() == Host->GetClientCount() && c->GetClientCount() >= 2; }));
    return c;
  }

  // This also runs after a skipped SetUp, so it must not touch Host, which is null then.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s", Log.Text().c_str());
  }

  // Declared before Host and so destroyed after it: the capture outlives whatever Host does in its
  // destructor.
  kvrtest::TLogCapture Log;
  std::unique_ptr<TRecordingLan> Host;
};

TEST_F(TransportTest, JoinHandshakeAndActions) {
  auto client = JoinedClient();
  // The session state is 1 for a joined client, 2 for a host and 0 once the session has ended.
  ASSERT_EQ(client->GetState(), 1);
  EXPECT_EQ(client->GetOwnInfo()->ID, Ip("127.0.0.1")) << "a client is known by its connection's address";
  EXPECT_EQ(client->GetServerInfo()->ID, Ip(cHostAddress));
  EXPECT_EQ(client->GetServerInfo()->Name, "game");
  ASSERT_NE(Host->FindClientInfo(Ip("127.0.0.1")), nullptr);
  ASSERT_NE(client->FindClientInfo(Ip(cHostAddress)), nullptr);
  EXPECT_EQ(static_cast<TXLanClientInfo*>(client->FindClientInfo(Ip(cHostAddress)))->HostFlag, 1);
  int noDelay = 0;
  socklen_t n = sizeof noDelay;
  // TCP sockets start with this option off, so a value of 1 shows that the client's side has set
  // it.
  ASSERT_EQ(getsockopt(client->TcpClient().Connection()->Socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &n), 0);
  EXPECT_EQ(noDelay, 1);

  // Everybody asks to start; the host starts when the last side asked.
  Host->DoStart();
  // The wait gives a premature start time to show. Game state 1 means a session that has not
  // started, 2 one that has.
  PumpFor(50);
  EXPECT_EQ(Host->GetGameState(), 1);
  client->DoStart();
  ASSERT_TRUE(PumpUntil([&] { return Host->GetGameState() == 2 && client->GetGameState() == 2; }));
  std::string resolved;
  // Both sides run in this process, so the map name sent by the host must resolve to the same
  // confined path on each.
  ASSERT_TRUE(ConfineFileName("data\\maps\\duel.map", resolved));
  for (TRecordingLan* side : {client.get(), Host.get()}) {
    EXPECT_TRUE(side->Requests.NeededMap);
    EXPECT_EQ(side->Requests.NeededMapFileName, resolved);
  }
  client->DoReady();
  PumpFor(50);
  // The client's ready alone must not bring the go; the host's own is still missing.
  EXPECT_EQ(Host->GetGameState(), 2);
  Host->DoReady();
  ASSERT_TRUE(PumpUntil([&] { return Host->IsLanReady() && client->IsLanReady(); }));
  EXPECT_EQ(client->Events("started"), 1);
  EXPECT_EQ(Host->Events("started"), 1);

  // Action packages arrive in order, direct and through the send thread alike.
  for (int i = 0; i < 40; ++i) {
    TXPackage p;
    p.Init(cLanActions);
    p.WriteInteger(i);
    // Odd numbers take the send thread and even ones the direct path, so the two compete for the
    // same connection.
    if (i % 2)
      Host->SendPackageThreaded(p);
    else
      Host->SendPackage(p);
    // A threaded send takes a copy: the original may change at once.
    p.Init(cLanActions);
  }
  TXPackage empty;
  empty.Init(cLanActions);
  Host->SendPackage(empty);  // an empty action package is not sent
  ASSERT_TRUE(PumpUntil([&] { return client->Incoming.size() >= 40; }));
  // A 41st package, such as the empty one, would arrive during this wait and break the exact count
  // below.
  PumpFor(30);
  ASSERT_EQ(client->Incoming.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // The direct and the threaded path may pass each other, but neither splits a package.
    EXPECT_EQ(client->Incoming[size_t(i)]->GetSize(), 4u);
  }
  // Order is checked within the direct path alone, because a threaded package may overtake a
  // direct one. The even values must read 0, 2, 4 and so on, which makes entry i equal to 2 * i.
  std::vector<int> even;
  for (TXPackage* p : client->Incoming) {
    const int v = p->ReadInteger();
    if (v % 2 == 0) even.push_back(v);
  }
  for (size_t i = 0; i < even.size(); ++i) EXPECT_EQ(even[i], int(2 * i));

  TXPackage up;
  up.Init(cLanActions);
  up.WriteInteger(99);
  client->SendPackage(up);
  ASSERT_TRUE(PumpUntil([&] { return Host->Incoming.size() == 1; }));
  EXPECT_EQ(Host->Incoming[0]->GetSender(), Ip("127.0.0.1"));
  // The 40 packages carry 40 * 4 = 160 bytes of payload. Headers and the handshake come on top, so
  // both totals must be larger.
  EXPECT_GT(Host->GetSentBytes(), 160u);
  EXPECT_GT(client->GetReceivedBytes(), 160u);
}

// Two losses with different reach: when a client's connection goes, the session carries on and the
// remaining sides drop its record; when the host ends, the client's session ends and its list is
// emptied.
TEST_F(TransportTest, LostClientLeavesOnlyTheHostsListAndLostHostEndsTheClient) {
  auto client = JoinedClient();
  auto second = Joined("127.0.0.2");
  ASSERT_EQ(Host->GetClientCount(), 3);
  ASSERT_TRUE(PumpUntil([&] { return client->GetClientCount() == 3; })) << "102 tells the first of the second";
  // Destroying the raw peer closes its connection without any farewell package, so the host has to
  // notice the loss by itself.
  second.reset();
  ASSERT_TRUE(PumpUntil([&] { return Host->GetClientCount() == 2 && client->GetClientCount() == 2; }));
  EXPECT_EQ(Host->GetState(), 2);
  EXPECT_EQ(Host->Events("disconnecting"), 1);
  Host->Terminate(0);
  ASSERT_TRUE(PumpUntil([&] { return client->GetState() == 0; }));
  // The number is the reason: 0 when the host ends the game, 1 for a wrong password.
  EXPECT_EQ(client->Events("terminated 0"), 1);
  EXPECT_EQ(client->GetClientCount(), 0);
}

TEST_F(TransportTest, WrongPasswordEndsOnlyTheJoiner) {
  // A bystander already in the session, there to show that a refused join does not disturb the
  // others.
  auto other = Joined("127.0.0.3");
  auto client = std::make_unique<TRecordingLan>();
  client->JoinGame("wrong", "127.0.0.1", false);
  ASSERT_TRUE(PumpUntil([&] { return client->GetState() == 0; }));
  EXPECT_EQ(client->Events("terminated 1"), 1);
  auto raw = JoinRaw("127.0.0.2", "guess", "");
  ASSERT_TRUE(PumpUntil([&] { return raw->Find(cLanRefused) != nullptr; }));
  // The host and the bystander; neither of the two refused sides was added.
  EXPECT_EQ(Host->GetClientCount(), 2);
  EXPECT_EQ(Host->GetState(), 2);
  EXPECT_FALSE(other->IsClosed());
}

TEST_F(TransportTest, WelcomeListsEveryOtherSide) {
  auto a = Joined("127.0.0.2", "red");
  auto b = Joined("127.0.0.3", "blue");
  // The welcome is read front to back, so the reads below must keep its layout: the host's ID, the
  // server record, the number of sides, then an ID and a client record for each side.
  TXPackage& w = *b->Find(cLanWelcome);
  EXPECT_EQ(w.GetReceiver(), Ip("127.0.0.3"));
  EXPECT_EQ(uint32_t(w.ReadInteger()), Ip(cHostAddress));
  TXLanServerInfoBase server;
  ASSERT_TRUE(server.ReadFrom(w));
  EXPECT_EQ(server.Name, "game");
  // The count covers the host and the first joiner. The receiver of the welcome is not listed in
  // it.
  ASSERT_EQ(w.ReadInteger(), 2);
  std::vector<std::string> players;
  for (int i = 0; i < 2; ++i) {
    const uint32_t id = uint32_t(w.ReadInteger());
    TXLanClientInfo r;
    ASSERT_TRUE(r.ReadFrom(w));
    EXPECT_EQ(r.ID, id);
    players.push_back(r.PlayerName);
  }
  EXPECT_EQ(players, (std::vector<std::string>{"", "red"})) << "the host's own record, then the first joiner";
  // Every side hears of the new one, under the new one's id.
  auto joinedFrom = [&](uint32_t Sender) {
    // Received is read directly here, so the peer has to be polled first to take in what has
    // arrived.
    a->Poll();
    for (auto& p : a->Received)
      if (p->GetCommand() == cLanClientJoined && p->GetSender() == Sender) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return joinedFrom(Ip("127.0.0.3")); }));
}

// Four sides fill the game before the attempts begin. Each attempt is followed by a wait for its
// effect or its log line, and then by checks that the records, the game state and the other
// connections are as before.
TEST_F(TransportTest, HostilePeersChangeNothing) {
  TLogCapture& log = Log;
  auto a = Joined("127.0.0.2", "red");
  auto b = Joined("127.0.0.3", "blue");
  auto client = JoinedClient();
  ASSERT_EQ(Host->GetClientCount(), 4);

  // A payload length of 0x7FFFFFFF closes that connection, nothing more.
  auto huge = TRawPeer::Connect("127.0.0.1", cLanTcpPort, "127.0.0.4");
  // The first four bytes are the length in little-endian order: FF FF FF 7F reads as 0x7FFFFFFF,
  // far above 16 MiB. The initializer leaves the bytes after the sixth at zero.
  const uint8_t header[14] = {0xFF, 0xFF, 0xFF, 0x7F, 0xE8, 0x03};
  huge->SendBytes(header, 14);
  ASSERT_TRUE(PumpUntil([&] { return huge->IsClosed(); }));
  EXPECT_EQ(log.Count("exceeds the 16 MiB limit"), 1);

  // A join under somebody else's address, and a parser before joining.
  auto spoof = TRawPeer::Connect("127.0.0.1", cLanTcpPort, "127.0.0.5");
  {
    TXPackage p;
    p.Init(cLanJoin);
    p.WriteString("pw");
    TXLanClientInfo r;
    r.WriteTo(p);
    spoof->Send(p, Ip("127.0.0.2"), 0);
    TXPackage parser;
    parser.Init(cLanParser);
    parser.WriteInteger(5);
    spoof->Send(parser, Ip("127.0.0.5"), 0);
  }
  // Both packages travel over one connection and arrive in order. Once the second has been logged
  // the first has been handled too, so the next check needs no wait.
  ASSERT_TRUE(PumpUntil([&] { return log.Count("Parser package from unknown sender") == 1; }));
  EXPECT_EQ(log.Count("under the sender 127.0.0.2: dropped"), 1);
  EXPECT_EQ(Host->Events("parser"), 0);
  EXPECT_EQ(Host->GetClientCount(), 4);

  // A record update that changes the id, and one that takes another side's player.
  {
    TXPackage p;
    p.Init(cLanClientInfo);
    TXLanClientInfo r;
    // This name belongs to the side at 127.0.0.3. The foreign ID and the start state in the same
    // record must not get through either.
    r.PlayerName = "blue";
    r.ID = Ip("1.2.3.4");
    r.StartState = 2;
    r.WriteTo(p);
    a->Send(p, Ip("127.0.0.2"), 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return log.Count("already held") == 1; }));
  // The pointer is used again at the end of the test, which relies on this side staying in the
  // session until then.
  auto* ra = static_cast<TXLanClientInfo*>(Host->FindClientInfo(Ip("127.0.0.2")));
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(ra->PlayerName, "red");
  EXPECT_EQ(ra->StartState, 0) << "the host keeps the start state";
  EXPECT_EQ(Host->FindClientInfo(Ip("1.2.3.4")), nullptr);

  // A private package goes to its addressee alone, with its sender and receiver.
  SendCommand(*a, "127.0.0.2", 1300, Ip("127.0.0.3"), 7);
  ASSERT_TRUE(PumpUntil([&] { return b->Find(1300) != nullptr; }));
  EXPECT_EQ(b->Find(1300)->GetSender(), Ip("127.0.0.2"));
  EXPECT_EQ(b->Find(1300)->GetReceiver(), Ip("127.0.0.3"));

  // Start and actions from a side that is not the host: neither the host nor a client obeys.
  SendCommand(*a, "127.0.0.2", cLanStart, 0);
  SendCommand(*a, "127.0.0.2", cLanStart, Ip("127.0.0.1"));
  SendCommand(*a, "127.0.0.2", cLanActions, Ip("127.0.0.1"), 1);
  ASSERT_TRUE(PumpUntil([&] { return log.Count("not the host: ignored") >= 3; }));
  PumpFor(30);
  EXPECT_EQ(Host->GetGameState(), 1);
  EXPECT_EQ(client->GetGameState(), 1);
  EXPECT_TRUE(client->Incoming.empty());
  EXPECT_EQ(std::count(client->Received.begin(), client->Received.end(), 1300), 0) << "not for this client";
  EXPECT_EQ(a->Count(1300), 0);

  // Once the game starts, a side keeps its player.
  Host->DoStart();
  client->DoStart();
  // The raw peers have no session logic of their own, so the test asks for them. Without all four
  // requests the host would not start.
  SendCommand(*a, "127.0.0.2", cLanAskStart, 0);
  SendCommand(*b, "127.0.0.3", cLanAskStart, 0);
  ASSERT_TRUE(PumpUntil([&] { return Host->GetGameState() == 2; }));
  {
    TXPackage p;
    p.Init(cLanClientInfo);
    TXLanClientInfo r;
    // Nobody holds this name, so the refusal can only come from the game having started and not
    // from a name clash.
    r.PlayerName = "green";
    r.Spectator = true;
    r.WriteTo(p);
    a->Send(p, Ip("127.0.0.2"), 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return log.Count("may not change its player") == 1; }));
  EXPECT_EQ(ra->PlayerName, "red");
  EXPECT_FALSE(ra->Spectator);
  EXPECT_EQ(Host->GetState(), 2);
  EXPECT_FALSE(b->IsClosed());
}

// The host sends the same 1 MiB package to a peer that does not read and to a client that does.
// Only the first may be dropped. Nothing after the join may poll the stalled peer, as that would
// empty its socket.
TEST_F(TransportTest, APeerThatTakesNothingIsDropped) {
  auto stalled = Joined("127.0.0.2");
  auto client = JoinedClient();
  TXPackage big;
  big.Init(1300);
  const std::string mib(1 << 20, 'x');
  big.WriteBuffer(mib.data(), int32_t(mib.size()));
  // The stalled peer reads nothing; the client reads all along.
  for (int i = 0; i < 80 && Host->GetClientCount() == 3; ++i) {
    Host->SendToAll(big, nullptr, false);
    // This lets the client drain its socket between sends; otherwise it could back up like the
    // stalled peer.
    PumpFor(2);
  }
  ASSERT_TRUE(PumpUntil([&] { return Host->GetClientCount() == 2; }));
  EXPECT_EQ(Host->FindClientInfo(Ip("127.0.0.2")), nullptr);
  EXPECT_NE(Host->FindClientInfo(Ip("127.0.0.1")), nullptr);
  EXPECT_EQ(Log.Count("the peer takes nothing, dropped"), 1);
}

TEST_F(TransportTest, TerminateFromItsOwnHandlerDoesNothing) {
  int calls = 0;
  Host->OnTerminated = [&](int) {
    ++calls;
    // Were the inner call not ignored, it would raise the event again, and the handler would call
    // itself without end.
    Host->Terminate(0);
  };
  Host->Terminate(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Host->GetState(), 0);
  EXPECT_EQ(Host->GetClientCount(), 0);
  EXPECT_EQ(Host->GetGameState(), 0);
}

TEST_F(TransportTest, NoDelayOptionAppliesOnlyWhenItChanges) {
  auto client = JoinedClient();
  const int fd = client->TcpClient().Connection()->Socket();
  auto noDelay = [&] {
    int v = 0;
    socklen_t n = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &n);
    return v;
  };
  const int off = 0;
  // The option is switched off behind the client's back. The client still remembers 1, so reading
  // the socket shows whether a later call really wrote to it.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  client->SetNoDelayOption(1);
  EXPECT_EQ(noDelay(), 0) << "the same value does nothing";
  // This changes the remembered value to 0, so that the next call counts as a change.
  client->SetNoDelayOption(0);
  // 0x81 & 0x7F is 1, so the high bit does not matter and the option goes on.
  client->SetNoDelayOption(0x81);  // the low seven bits
  EXPECT_EQ(noDelay(), 1);
}

TEST_F(TransportTest, ParsersReachEverySide) {
  auto client = JoinedClient();
  auto node = std::make_unique<TKVRParserStruct>();
  node->WriteString("Order", "attack");
  // The test keeps ownership of the node; SendParser must not free it.
  client->SendParser(12, node.get());
  ASSERT_TRUE(PumpUntil([&] { return Host->Events("parser") == 1; }));
  EXPECT_EQ(Host->GetReceivedParserId(), 12);
  EXPECT_EQ(Host->GetReceivedParser()->ReadString("Order"), "attack");
  EXPECT_EQ(Host->LastMessageFrom, Ip("127.0.0.1"));
}

// The first argument is the queue, the second the delta: 25 against 10 raises the priority to 4,
// while 5 or 0 against 10 leaves it at 3.
TEST(SendThreadTest, PriorityFollowsTheQueue) {
  EXPECT_EQ(TSendDataThread::PriorityFor(25, 10), 4);
  EXPECT_EQ(TSendDataThread::PriorityFor(5, 10), 3);
  EXPECT_EQ(TSendDataThread::PriorityFor(0, 10), 3);
  EXPECT_EQ(TSendDataThread::PriorityFor(5, 0), 4) << "a delta of 0 must not divide by zero";
}

// Discovery datagrams, fed to the transport as the listener delivers them.
class DiscoveryTest : public ::testing::Test {
protected:
  // No interface is needed here, because the tests hand their datagrams straight to OnUdpRead.
  void SetUp() override {
    kvrtest::EnsureQtCore();
    if (!kvrtest::EnterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own (root)";
    Owner = std::make_unique<TRecordingLan>();
  }
  // Builds the raw bytes of one datagram, header included, and returns them as a copy, since the
  // package ends with this call.
  static std::string Datagram(uint16_t Command, uint32_t Sender, const std::string& Name, bool Cut = false) {
    TXPackage p;
    p.Init(Command);
    TXLanServerInfoBase s;
    s.Name = Name;
    s.MaxPlayers = 3;
    // These two commands consist of the header alone.
    if (Command != cLanUdpGone && Command != cLanUdpQuery) s.WriteTo(p);
    p.SetSender(Sender);
    std::string bytes(reinterpret_cast<const char*>(p.GetBuffer()), size_t(p.GetBufferSize()));
    // The header is left as it was, so it promises three bytes more than the datagram holds.
    if (Cut) bytes.resize(bytes.size() - 3);
    return bytes;
  }
  void Feed(const std::string& Bytes, uint32_t Source) {
    Owner->OnUdpRead(reinterpret_cast<const uint8_t*>(Bytes.data()), int32_t(Bytes.size()), Source);
  }
  std::unique_ptr<TRecordingLan> Owner;
};

TEST_F(DiscoveryTest, AnswersAnnouncementsAndGoneKeepTheList) {
  kvrtest::TLogCapture log;
  Feed(Datagram(cLanUdpAnswer, Ip("10.0.0.2"), "first"), Ip("10.0.0.2"));
  Feed(Datagram(cLanUdpAnnounce, Ip("10.0.0.3"), "second"), Ip("10.0.0.3"));
  // The address is already listed, so the entry is updated in place and the count stays at two.
  Feed(Datagram(cLanUdpAnnounce, Ip("10.0.0.2"), "renamed"), Ip("10.0.0.2"));
  ASSERT_EQ(Owner->GetServerCount(), 2);
  EXPECT_EQ(Owner->FindServer(Ip("10.0.0.2"))->Name, "renamed");
  EXPECT_EQ(Owner->FindServer(Ip("10.0.0.3"))->MaxPlayers, 3);
  Feed(Datagram(cLanUdpGone, Ip("10.0.0.2"), ""), Ip("10.0.0.2"));
  EXPECT_EQ(Owner->GetServerCount(), 1);
  // One event for each datagram that changed the list: two additions, one rename and one removal.
  EXPECT_EQ(Owner->Events("servers"), 4);

  Feed(Datagram(cLanUdpAnswer, Ip("10.0.0.4"), "x", true), Ip("10.0.0.4"));
  // Three bytes are too few even for a header. This datagram and the cut one each log an error and
  // leave the list alone.
  Feed("abc", Ip("10.0.0.4"));
  EXPECT_EQ(log.Count("UDP Internal error"), 2);
  EXPECT_EQ(Owner->GetServerCount(), 1);
  Owner->RefreshServersList();
  EXPECT_EQ(Owner->GetServerCount(), 0);
}

TEST_F(DiscoveryTest, TheListHoldsAtMost256Games) {
  kvrtest::TLogCapture log;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t address = htonl(0x0A010000u + i + 1);
    Feed(Datagram(cLanUdpAnnounce, address, "g"), address);
  }
  EXPECT_EQ(Owner->GetServerCount(), cLanServerListLimit);
  // With a limit of 256, the last 300 - 256 = 44 announcements are turned away, one log line each.
  EXPECT_EQ(log.Count("Game list full"), 300 - cLanServerListLimit);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

TEST_F(TransportTest, HandshakeEdges) {
  // Alone in its session, the host starts and goes at once.
  Host->DoStart();
  // The host is the last side to ask as well as the first, so its own request is enough.
  EXPECT_EQ(Host->GetGameState(), 2);
  Host->DoReady();
  EXPECT_TRUE(Host->IsLanReady());
  EXPECT_EQ(Host->Events("started"), 1);

  // A side that joins after the start never asked to start: its ready is ignored and holds the go.
  Host->Terminate(0);
  ASSERT_TRUE(Host->CreateGame("pw"));
  Host->DoStart();
  ASSERT_EQ(Host->GetGameState(), 2);
  // The host's start is already through, so this side is welcomed into a started game with a start
  // state of 0.
  auto late = Joined("127.0.0.2");
  SendCommand(*late, "127.0.0.2", cLanReady, 0);
  PumpFor(50);
  EXPECT_EQ(static_cast<TXLanClientInfo*>(Host->FindClientInfo(Ip("127.0.0.2")))->StartState, 0);
  Host->DoReady();
  EXPECT_EQ(Host->GetGameState(), 2);
  // The one event comes from the first session; the recorded events are not cleared by Terminate
  // or CreateGame. The second session gets no go, because the late side is not ready.
  EXPECT_EQ(Host->Events("started"), 1);
}

// How a game's MapFile becomes the project's request.
TEST(MapRequestTest, FileNamesAndGenerationDescriptions) {
  kvrtest::EnsureQtCore();
  kvrtest::TLogCapture log;
  TRecordingLan lan;
  // Pads the list with empty items to the 20 of a generation description and joins them with bars.
  // A single item "x" becomes "x" followed by 19 bars.
  auto items = [](std::vector<std::string> v) {
    v.resize(20);
    std::string text;
    for (size_t i = 0; i < v.size(); ++i) text += (i ? "|" : "") + v[i];
    return text;
  };
  EXPECT_TRUE(lan.RequestMap("maps\\a|b|c.map"));  // three items: a file name
  EXPECT_TRUE(lan.Requests.NeededMap);
  EXPECT_FALSE(lan.Requests.NeededGenMap);
  EXPECT_EQ(lan.Requests.NeededMapFileName, "maps/a|b|c.map");

  // Items count from 0: the map file is item 1, width and height are 4 and 5, the cell number is
  // 6, the two halves of the random key are 7 and 8. The leading blanks must not keep the text
  // from being recognised.
  EXPECT_TRUE(lan.RequestMap("  " + items({"x", "data\\gen.map", "North", "Hills", "abc", "128", "", "2", "3", "1", "4",
                                             "data\\info.txt", "", "", "", "", "Init", "", "", "Dawn"})));
  const TXProjectRequests& g = lan.Requests;
  EXPECT_TRUE(g.NeededGenMap);
  EXPECT_EQ(g.NeededGenMapFile, "data/gen.map");
  EXPECT_EQ(g.NeededGenZone, "North");
  EXPECT_EQ(g.NeededGenWidth, 256) << "not a number: the default";
  EXPECT_EQ(g.NeededGenHeight, 128);
  // Item 6 is empty, so the default applies.
  EXPECT_EQ(g.NeededGenNumCells, 5);
  // Item 7 is the high half and item 8 the low half: 2 * 4294967296 + 3 = 8589934595.
  EXPECT_EQ(g.NeededGenRandKey, (int64_t(2) << 32) | 3);
  EXPECT_EQ(g.NeededGenSeasonInd, 1);
  EXPECT_EQ(g.NeededGenWaterInd, 4);
  EXPECT_EQ(g.NeededGenMapInfoFile, "data/info.txt");
  EXPECT_EQ(g.NeededGenInitMachineState, "Init");
  EXPECT_EQ(g.NeededGenLightName, "Dawn");
  // Back to the defaults, so that the checks after the refused cases can tell whether any of them
  // left something behind.
  lan.Requests.ResetRequests();

  // Each case pairs a map text with a part of the log line its refusal must write. The cases cover
  // paths that leave the data folder, numbers outside the range, and bad file names in items 1 and
  // 12.
  struct TRefused {
    std::string MapFile, Line;
  } refused[] = {
      {"..\\..\\etc\\passwd", "Map request refused"},
      {"/etc/passwd", "Map request refused"},
      {items({"", "a.map", "", "", "5000"}), "outside 1 to 4096"},
      {items({"", "a.map", "", "", "64", "0"}), "outside 1 to 4096"},
      {items({"", "a.map", "", "", "64", "64", "-3"}), "outside 1 to 4096"},
      {items({"", "C:\\x.map"}), "names a refused file"},
      {items({"", "a.map", "", "", "", "", "", "", "", "", "", "", "..\\..\\t.trg"}), "names a refused file"},
  };
  for (const TRefused& r : refused) {
    // Several cases share a log line and the capture keeps adding up, so each case is measured
    // against the count just before it.
    const int before = log.Count(r.Line);
    EXPECT_FALSE(lan.RequestMap(r.MapFile)) << r.MapFile;
    EXPECT_EQ(log.Count(r.Line), before + 1) << r.MapFile;
  }
  EXPECT_FALSE(lan.Requests.NeededMap) << "a dropped request leaves the project alone";
  EXPECT_FALSE(lan.Requests.NeededGenMap);
  // The widths 5000 and 64 from the refused cases were not stored. A valid width is not kept
  // either when a later item is refused.
  EXPECT_EQ(lan.Requests.NeededGenWidth, 256);
}

}  // namespace
}  // namespace kvr
