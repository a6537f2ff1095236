// lanpeer: a command-line side of a LAN game on the session manager. It runs the commands given as
// arguments in order and prints one line per event, so that tests (and developers) can drive real
// processes against each other:
//
//   lanpeer mapfile=data\maps\duel.map create=secret clients=2 start wait=gamestate_2 ready ...
//
// Commands:
//   name=NICK           the own nick            player=NAME     the own player name (and tells all)
//   mapfile=NAME        the game's map (before create; after it the change is announced)
//   create=PASSWORD     host a game             join=PASSWORD@HOST   join the game at HOST
//   refresh             ask the network for games
//   start / ready       the two steps of the start handshake
//   lock / terminate    lock the hosted game / end the session
//   send=N              N action packages (1200) holding 0 .. N-1
//   wait=TEXT[*N]       run until N printed lines (default 1) begin with TEXT
//   clients=N           run until the session has N sides
//   ownid / nodelay     print the own id / the TCP no-delay option of the connection to the host
//   hold=MS             run the event loop for MS milliseconds
//   play                take part in the game: the record manager runs a tick per loop turn over a
//                       small world (players "north" and "south" with a group each, objects 11, 12)
//   order               the own player's group applies its formation towards (4, 0, 8)
//   raw=B,B,...         one action package with these payload bytes, past the record manager
// Events: "connecting ID", "disconnecting ID", "terminated CODE", "servers N [ID...]",
// "gamestate N", "started", "action SENDER VALUE", "map NAME", "generate WIDTH HEIGHT", "error";
// while playing: "exec WHAT" for every order and tag state the world carried out, "refused CLIENT"
// for every client package the host refused.
// A wait that is not met within 20 seconds prints "timeout ..." and ends with status 3.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/KVRDebug.h"
#include "project/net/XLanManager.h"
#include "project/net/XPackage.h"
#include "project/net/XRecordManager.h"
// The small world of the record manager's tests.
#include "tests/project/net/RecordTestSupport.h"

namespace {

using namespace kvr;

std::vector<std::string> gLines;

void Print(const std::string& Line) {
  gLines.push_back(Line);
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

// The parts the record manager is made with, made before it.
struct TPeerParts {
  TXProjectRequests Requests;
  kvrtest::TTestRecordWorld World;
};

class TPeer : private TPeerParts, public TXRecordManager {
public:
  TPeer() : TXRecordManager(&Requests, &World) {
    World.Bind(*this);
    World.Groups.Planner = &World.Planner;
    World.RunMode = false;
    for (const char* name : {"north", "south"}) {
      TXPlayer* p = World.Players->AddPlayer();
      p->Name = name;
      World.AddGroup(p);
    }
    World.AddObject(World.Players->GetPlayer(0), 11);
    World.AddObject(World.Players->GetPlayer(1), 12);
  }
  ~TPeer() override { Terminate(0); }
  using TPeerParts::Requests;
  using TPeerParts::World;
  bool Playing = false;

protected:
  void DoConnecting(TXLanClientInfoBase* R) override {
    Print("connecting " + AddressToStr(R->ID));
    TXRecordManager::DoConnecting(R);
  }
  void DoDisconnecting(TXLanClientInfoBase* R) override {
    Print("disconnecting " + AddressToStr(R->ID));
    TXRecordManager::DoDisconnecting(R);
  }
  void DoTerminated(int Code) override {
    Print("terminated " + std::to_string(Code));
    TXRecordManager::DoTerminated(Code);
  }
  void DoError(TXLanClientInfoBase* R) override {
    Print("error");
    TXRecordManager::DoError(R);
  }
  void DoServerListChanged() override {
    std::string line = "servers " + std::to_string(GetServerCount());
    for (int i = 0; i < GetServerCount(); ++i) line += " " + AddressToStr(GetServer(i)->ID);
    Print(line);
  }
  void DoPackageReceived(TXLanClientInfoBase* R, TXPackage& P) override {
    const uint8_t before = GetGameState();
    TXRecordManager::DoPackageReceived(R, P);
    if (GetGameState() != before) Print("gamestate " + std::to_string(GetGameState()));
  }
  void DoGameStarted() override {
    Print("started");
    TXRecordManager::DoGameStarted();
  }
  void QueueIncoming(TXPackage* P) override {
    if (Playing) return TXRecordManager::QueueIncoming(P);
    Print("action " + AddressToStr(P->GetSender()) + " " + std::to_string(P->ReadInteger()));
    ReleasePackage(P);
  }
};

// Prints the map requests the session queued on the project, which a game would serve.
void ServeRequests(TXProjectRequests& R) {
  if (R.NeededMap) Print("map " + R.NeededMapFileName);
  if (R.NeededGenMap) Print("generate " + std::to_string(R.NeededGenWidth) + " " + std::to_string(R.NeededGenHeight));
  R.NeededMap = R.NeededGenMap = false;
}

TXProjectRequests* gRequests = nullptr;
TPeer* gPeer = nullptr;

// A playing peer's tick, and what its world carried out.
void PlayStep() {
  if (!gPeer || !gPeer->Playing) return;
  gPeer->Tick();
  for (const std::string& note : kvrtest::RecordNotes()) Print("exec " + note);
  kvrtest::RecordNotes().clear();
}

// The log lines of refused client packages.
class TRefusalWindow : public TKVRDebugWindow {
public:
  int LineCount() const override { return FCount; }
  void AddLine(const std::string& Text, TMsgStyleKind) override {
    ++FCount;
    const std::string marker = "Refused action of client ";
    if (const size_t at = Text.find(marker); at != std::string::npos)
      Print("refused " + AddressToStr(uint32_t(std::stoll(Text.substr(at + marker.size())))));
  }
  void SelectLastLine() override {}
  void ClearLines() override {}
  void SetWindowVisible(bool) override {}
  void SetCaption(const std::string&) override {}

private:
  int FCount = 0;
};

template <class F>
bool RunUntil(F Done, int LimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  for (;;) {
    if (gRequests) ServeRequests(*gRequests);
    PlayStep();
    if (Done()) break;
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int CountLines(const std::string& Prefix) {
  int n = 0;
  for (const std::string& l : gLines) n += l.compare(0, Prefix.size(), Prefix) == 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetDebugWindowFactory([](void*) { return std::make_unique<TRefusalWindow>(); });
  CreateDebugWindow(nullptr);
  TPeer peer;
  gRequests = &peer.Requests;
  gPeer = &peer;
  const int limit = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string cmd = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (cmd == "name") {
      peer.SetMyNick(value);
    } else if (cmd == "player") {
      peer.GetOwnInfo()->PlayerName = value;
      peer.SendClientInfo();
    } else if (cmd == "mapfile") {
      if (peer.GetState() == 0)
        peer.GetServerInfo()->MapFile = value;
      else
        peer.SetMapFile(value);
    } else if (cmd == "create") {
      peer.GetServerInfo()->Name = "lanpeer";
      peer.GetServerInfo()->MaxPlayers = 8;
      const std::string map = peer.GetServerInfo()->MapFile;
      Print(std::string("created ") + (peer.CreateGame(value) ? "1" : "0"));
      peer.GetServerInfo()->MapFile = map;
    } else if (cmd == "join") {
      const size_t at = value.rfind('@');
      peer.JoinGame(value.substr(0, at), at == std::string::npos ? "" : value.substr(at + 1), false);
    } else if (cmd == "refresh") {
      peer.RefreshServersList();
    } else if (cmd == "start") {
      peer.DoStart();
      Print("gamestate " + std::to_string(peer.GetGameState()));
    } else if (cmd == "ready") {
      peer.DoReady();
    } else if (cmd == "lock") {
      peer.LockServer();
    } else if (cmd == "terminate") {
      peer.Terminate(0);
    } else if (cmd == "send") {
      for (int k = 0; k < std::stoi(value); ++k) {
        TXPackage* p = AcquirePackage();
        p->Init(cLanActions);
        p->WriteInteger(k);
        peer.SendPackage(*p);
        ReleasePackage(p);
      }
    } else if (cmd == "wait") {
      const size_t star = value.rfind('*');
      std::string text = value.substr(0, star);
      for (char& c : text)
        if (c == '_') c = ' ';
      const int count = star == std::string::npos ? 1 : std::stoi(value.substr(star + 1));
      if (!RunUntil([&] { return CountLines(text) >= count; }, limit)) {
        Print("timeout " + value);
        return 3;
      }
    } else if (cmd == "clients") {
      const int count = std::stoi(value);
      if (!RunUntil([&] { return peer.GetClientCount() == count; }, limit)) {
        Print("timeout clients " + value + " (" + std::to_string(peer.GetClientCount()) + ")");
        return 3;
      }
      Print("clients " + value);
    } else if (cmd == "ownid") {
      Print("ownid " + AddressToStr(peer.GetOwnInfo()->ID));
    } else if (cmd == "nodelay") {
      int v = -1;
      socklen_t n = sizeof v;
      if (TXLanConnection* c = peer.TcpClient().Connection())
        getsockopt(c->Socket(), IPPROTO_TCP, TCP_NODELAY, &v, &n);
      Print("nodelay " + std::to_string(v));
    } else if (cmd == "play") {
      peer.SetMode(3);
      peer.EnableRecording();
      peer.Playing = true;
    } else if (cmd == "order") {
      TXPlayer* own = peer.World.Players->FindPlayer(peer.GetOwnInfo()->PlayerName);
      if (TXPlayerGroup* g = own ? own->Groups().GetGroup(0) : nullptr) {
        kvrtest::G(g)->Target.Position = {4, 0, 8};
        peer.World.Groups.ApplyFormation(g);
      }
    } else if (cmd == "raw") {
      TXPackage* p = AcquirePackage();
      p->Init(cLanActions);
      for (size_t at = 0; at < value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        p->WriteByte(uint8_t(std::stoi(value.substr(at, comma - at))));
        at = comma + 1;
      }
      peer.SendPackage(*p);
      ReleasePackage(p);
    } else if (cmd == "hold") {
      RunUntil([] { return false; }, std::stoi(value));
    } else {
      std::fprintf(stderr, "lanpeer: unknown command %s\n", arg.c_str());
      return 2;
    }
  }
  ServeRequests(peer.Requests);
  Print("state " + std::to_string(peer.GetState()) + " " + std::to_string(peer.GetClientCount()));
  return 0;
}
