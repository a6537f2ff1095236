/*
 * Runs a game session between machines: it finds games by UDP broadcast, then hosts or joins one
 * over TCP, directly or through a lobby server. FState steers it: 0 is no session, 1 a client, 2 a
 * host open to joiners, 3 a locked host. Incoming packages go from OnSocketRead through Dispatch
 * to HostHandler or ClientHandler, which maintain FClients and FServer and raise the events.
 * Outgoing ones mostly pass SendPath, which sends at once or queues a copy for the send thread. An
 * event handler may end the session, so state and records are tested again after many calls.
 */
#include "project/net/XLan.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "project/net/XLanPublicServer.h"
#include "project/net/XPackage.h"

namespace kvr {

// The position of a name is its index, so entries may not be reordered. A surplus name fails to
// compile, while a shortage leaves null pointers at the end.
const char* const cLobbyCommandNames[cLobbyCommandCount] = {
    "cLTS_SHELL_CONSOLE",
    "cLTS_CMD_PING",
    "cLTS_CMD_SERVER_CLIENTINFO",
    "cLTS_CMD_USER_CLIENTINFO",
    "cLTS_CMD_SERVER_SESSION_MSG",
    "cLTS_CMD_USER_SESSION_MSG",
    "cLTS_CMD_SERVER_MESSAGE",
    "cLTS_CMD_USER_MESSAGE",
    "cLTS_CMD_SERVER_REGISTER",
    "cLTS_CMD_USER_REGISTER",
    "cLTS_CMD_SERVER_AUTHENTICATE",
    "cLTS_CMD_USER_AUTHENTICATE",
    "cLTS_CMD_SERVER_SESSION_CREATE",
    "cLTS_CMD_USER_SESSION_CREATE",
    "cLTS_CMD_SERVER_SESSION_JOIN",
    "cLTS_CMD_USER_SESSION_JOIN",
    "cLTS_CMD_SERVER_SESSION_LEAVE",
    "cLTS_CMD_USER_SESSION_LEAVE",
    "cLTS_CMD_SERVER_SESSION_LOCK",
    "cLTS_CMD_USER_SESSION_LOCK",
    "cLTS_CMD_SERVER_SESSION_INFO",
    "cLTS_CMD_USER_SESSION_INFO",
    "cLTS_CMD_USER_CONNECTED",
    "cLTS_CMD_USER_DISCONNECTED",
    "cLTS_CMD_SERVER_USER_EXIST",
    "cLTS_CMD_USER_USER_EXIST",
    "cLTS_CMD_SERVER_SESSION_UPDATE",
    "cLTS_CMD_SERVER_SESSION_CLIENT_UPDATE",
    "cLTS_CMD_USER_SESSION_CLIENT_UPDATE",
    "cLTS_CMD_SERVER_VERSION_INFO",
    "cLTS_CMD_USER_VERSION_INFO",
    "cLTS_CMD_SERVER_SESSION_CLOSE",
    "cLTS_CMD_USER_SESSION_CLOSE",
    "cLTS_CMD_SERVER_GET_TOP_USERS",
    "cLTS_CMD_USER_GET_TOP_USERS",
    "cLTS_CMD_SERVER_UPDATE_INFO",
    "cLTS_CMD_USER_UPDATE_INFO",
    "cLTS_CMD_SERVER_SESSION_KICK",
    "cLTS_CMD_USER_SESSION_KICK",
    "cLTS_CMD_SERVER_SESSION_CLSCORE",
    "cLTS_CMD_USER_SESSION_CLSCORE",
    "cLTS_CMD_SERVER_FORGOT_PSW",
    "cLTS_CMD_",
    "cLTS_CMD_SERVER_SESSION_PARSER",
    "cLTS_CMD_USER_SESSION_PARSER",
};

namespace {

// A package taken out of the pool for the length of a scope.
struct TPooledPackage {
  TXPackage* P;
  explicit TPooledPackage(uint16_t Command) : P(AcquirePackage()) { P->Init(Command); }
  // Runs on every way out of the scope, so handlers can return early and still give the package
  // back.
  ~TPooledPackage() { ReleasePackage(P); }
  TXPackage& operator*() { return *P; }
  TXPackage* operator->() { return P; }
};

std::string Id(uint32_t Address) { return AddressToStr(Address); }

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

bool TXLanServerInfoBase::ReadFrom(TXPackage& Package) {
  // The read stands before "&& ok", so the remaining fields are still attempted after a failure.
  // The result is true only when all of them were read, and a failed read can leave the record
  // partly changed; callers therefore try a scratch record first.
  bool ok = Package.ReadString(Name);
  ok = Package.ReadString(MapFile) && ok;
  ok = Package.ReadInteger(MaxPlayers) && ok;
  ok = Package.ReadInteger(ProtocolVer) && ok;
  ok = Package.ReadString(Host) && ok;
  ok = Package.ReadBoolean(Secured) && ok;
  ok = Package.ReadByte(BattleField) && ok;
  ok = Package.ReadBoolean(FogOfWar) && ok;
  ok = Package.ReadInteger(Money) && ok;
  return ok;
}

// Must write the fields in the order ReadFrom takes them. ID is left out: a receiver sets it from
// the UDP source or from the welcome package.
void TXLanServerInfoBase::WriteTo(TXPackage& Package) const {
  Package.WriteString(Name);
  Package.WriteString(MapFile);
  Package.WriteInteger(MaxPlayers);
  Package.WriteInteger(ProtocolVer);
  Package.WriteString(Host);
  Package.WriteBoolean(Secured);
  Package.WriteByte(BattleField);
  Package.WriteBoolean(FogOfWar);
  Package.WriteInteger(Money);
}

// Forgets the map alone; the name, money and other settings carry over into the next session.
void TXLanServerInfoBase::Reset() { MapFile.clear(); }

void TXLanServerInfoBase::WriteToParser(TKVRParserStruct* Node) const {
  if (!Node) return;
  Node->WriteString("Name", Name);
  Node->WriteString("MapFile", MapFile);
  Node->WriteInteger("MaxPlayers", MaxPlayers);
  Node->WriteInteger("ProtocolVer", ProtocolVer);
  Node->WriteString("Host", Host);
  Node->WriteLongWord("ID", ID);
  Node->WriteBoolean("Secured", Secured);
}

bool TXLanClientInfoBase::ReadFrom(TXPackage& Package) {
  bool ok = Package.ReadString(PlayerName);
  ok = Package.ReadString(Name) && ok;
  ok = Package.ReadBoolean(Spectator) && ok;
  // The ID travels as a signed integer and is cast back without loss: 0xFFFFFFFE is sent as -2 and
  // becomes 0xFFFFFFFE again.
  int32_t id = 0;
  ok = Package.ReadInteger(id) && ok;
  ID = uint32_t(id);
  ok = Package.ReadByte(Team) && ok;
  ok = Package.ReadInteger(Score) && ok;
  return ok;
}

void TXLanClientInfoBase::WriteTo(TXPackage& Package) const {
  Package.WriteString(PlayerName);
  Package.WriteString(Name);
  Package.WriteBoolean(Spectator);
  Package.WriteInteger(int32_t(ID));
  Package.WriteByte(Team);
  Package.WriteInteger(Score);
}

// The nick in Name, the team and the score stay for the next session; just the player choice is
// dropped.
void TXLanClientInfoBase::Reset() { PlayerName.clear(); }

// Copies the ID too, which is why UpdateRecord has to put the old one back afterwards.
void TXLanClientInfoBase::CopyFrom(const TXLanClientInfoBase& Other) {
  PlayerName = Other.PlayerName;
  Name = Other.Name;
  Spectator = Other.Spectator;
  ID = Other.ID;
  Team = Other.Team;
  Score = Other.Score;
}

// ---- Send thread --------------------------------------------------------------------------------

TSendData::TSendData() = default;
TSendData::~TSendData() = default;

// Started in the body, so the lock, the queue and the flags are constructed before Execute uses
// them.
TSendDataThread::TSendDataThread() { FThread = std::thread([this] { Execute(); }); }

// The thread must be joined before the members go away, as it still uses the lock and the queue.
TSendDataThread::~TSendDataThread() {
  Terminate();
  WaitFor();
}

void TSendDataThread::Add(std::unique_ptr<TSendData> Item) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // An item that comes after Terminate is freed here without being sent.
    if (FTerminated) return;
    FQueue.push_back(std::move(Item));
  }
  // Notified outside the lock, so the woken thread does not run straight into a held mutex.
  FWake.notify_one();
}

int TSendDataThread::GetQueueCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return int(FQueue.size());
}

// Gives 3 for a short queue and 4 for a long one. With a Delta of 10, a Count of 9 gives 0 + 3 =
// 3, 10 gives 1 + 3 = 4, and 50 gives 8, capped to 4. A Delta below 1 counts as 1, which avoids a
// division by zero.
int TSendDataThread::PriorityFor(int Count, int32_t Delta) {
  return std::min(Count / std::max<int32_t>(Delta, 1) + 3, 4);
}

void TSendDataThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Set under the lock: otherwise the thread could test the flag, miss the notification and then
    // sleep for good.
    FTerminated = true;
  }
  FWake.notify_all();
}

void TSendDataThread::WaitFor() {
  // A second call finds nothing to join. TXLan's destructor depends on that, since it waits here
  // before the thread object's own destructor does.
  if (FThread.joinable()) FThread.join();
}

void TSendDataThread::ApplyPriority(int Priority) {
  // The exchange stores the new value and returns the old one, so the system call is made only on
  // a change.
  if (Priority == FPriority.exchange(Priority)) return;
  // 3 is the normal priority, 4 above normal; raising needs the privilege, which a game may lack.
  setpriority(PRIO_PROCESS, id_t(FThreadId.load()), Priority >= 4 ? -5 : 0);
}

void TSendDataThread::Execute() {
  // setpriority needs the kernel's thread id, which std::thread does not offer.
  FThreadId = int(syscall(SYS_gettid));
  for (;;) {
    // Declared outside the locked block: the send below runs without the lock, so Add never waits
    // for a slow socket.
    std::unique_ptr<TSendData> item;
    int left = 0;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FTerminated || !FQueue.empty(); });
      // Termination goes before queued work. What is left in the queue is dropped at the end, not
      // sent.
      if (FTerminated) break;
      item = std::move(FQueue.front());
      FQueue.pop_front();
      left = int(FQueue.size());
    }
    if (item->Socket && item->Package) item->Package->SendToSocket(*item->Socket, item->Sender, item->Receiver);
    item.reset();
    // The priority follows the number of items still waiting after this one.
    ApplyPriority(PriorityFor(left, DeltaPriority.load()));
  }
  std::lock_guard<std::mutex> lock(FLock);
  FQueue.clear();
}

// ---- TXLan --------------------------------------------------------------------------------------

TXLan::TXLan(TXProjectRequests* Project) : FProject(Project) {
  // Makes the records of this class, because the overrides of a derived class are not in force
  // during this constructor.
  CreateRecords();
  FTcpServer.Port = cLanTcpPort;
  FTcpClient.Port = cLanTcpPort;
  FUdpServer.Port = cLanUdpPort;
  FUdpClient.Port = cLanUdpPort;
  FUdpServer.OnRead = [this](const uint8_t* Bytes, int32_t Size, uint32_t Source) { OnUdpRead(Bytes, Size, Source); };
  FUdpServer.Open();
  FReceivedParser = std::make_unique<TKVRParserStruct>();
  FSendThread = std::make_unique<TSendDataThread>();
  // No connection exists yet, so this just stores the option; OnSocketConnect applies it.
  SetNoDelayOption(1);
}

TXLan::~TXLan() {
  // The send thread stops first. From here on SendOver drops threaded sends, while Terminate below
  // can still send directly.
  FSendThread->Terminate();
  FSendThread->WaitFor();
  // The overrides are gone by now: only the base's steps run.
  Terminate(0);
  ClearClients();
  FPublicServer.reset();
  // Detached before closing, so that Close cannot call back into an object being destroyed.
  FTcpClient.SetEvents(nullptr);
  FTcpServer.SetEvents(nullptr);
  FTcpClient.Close();
  FTcpServer.Close();
  FUdpServer.Close();
}

void TXLan::CreateRecords() {
  // FClients holds a plain pointer to the own record. It has to be taken out before the reset
  // frees that record, and the new one is listed in its place, at the end.
  const bool listed = FOwn && HasRecord(FOwn.get());
  if (listed) FClients.erase(std::find(FClients.begin(), FClients.end(), FOwn.get()));
  FOwn.reset(CreateClientInfo());
  FServer.reset(CreateServerInfo());
  if (listed) FClients.push_back(FOwn.get());
  FOwn->ID = GetLocalAddress();
  FServer->ID = FOwn->ID;
  FServer->Host = GetLocalHostName();
}

TXLanClientInfoBase* TXLan::CreateClientInfo() { return new TXLanClientInfoBase(); }
TXLanServerInfoBase* TXLan::CreateServerInfo() { return new TXLanServerInfoBase(); }

// ---- Events -------------------------------------------------------------------------------------

void TXLan::DoConnecting(TXLanClientInfoBase* Record) {
  DebugLog("Connecting");
  if (OnConnecting) OnConnecting(Record);
}
void TXLan::DoDisconnecting(TXLanClientInfoBase* Record) {
  DebugLog("Disconnecting");
  if (OnDisconnecting) OnDisconnecting(Record);
}
void TXLan::DoError(TXLanClientInfoBase* Record) {
  DebugLog("Error");
  if (OnError) OnError(Record);
}
void TXLan::DoTerminated(int Code) {
  DebugLog("Terminated");
  if (OnTerminated) OnTerminated(Code);
}
void TXLan::DoClientEvent(TXLanClientInfoBase* Record) {
  if (OnClientEvent) OnClientEvent(Record);
}
void TXLan::DoPackageReceived(TXLanClientInfoBase* Record, TXPackage& Package) {
  if (OnPackageReceived) OnPackageReceived(Record, Package);
}
void TXLan::DoServerListChanged() {
  if (OnServerListChanged) OnServerListChanged();
}
// Empty hooks for derived classes. DoParserReceived is called once FReceivedParser and
// FReceivedParserId hold the new data.
void TXLan::DoParserReceived(TXLanClientInfoBase*) {}
void TXLan::DoLobbyEvent(int) {}
void TXLan::DoSessionStarted() {}

void TXLan::BindSocketEvents() {
  FTcpClient.SetEvents(this);
  FTcpServer.SetEvents(this);
  FSocketEventsBound = true;
}

void TXLan::UnbindSocketEvents() {
  FTcpClient.SetEvents(nullptr);
  FTcpServer.SetEvents(nullptr);
  // OnSocketRead tests this flag after each package and stops reading once a handler has unbound
  // the events.
  FSocketEventsBound = false;
}

void TXLan::RestoreKeptFields(TXLanClientInfoBase&, const TXLanClientInfoBase&) {}

bool TXLan::IsFromHost(const TXPackage& Package) const { return Package.GetSender() == FServer->ID; }

// ---- Lists --------------------------------------------------------------------------------------

TXLanServerInfoBase* TXLan::GetServer(int Index) const {
  return Index >= 0 && Index < int(FServers.size()) ? FServers[size_t(Index)].get() : nullptr;
}

TXLanServerInfoBase* TXLan::FindServer(uint32_t Id) const {
  for (const auto& s : FServers)
    if (s->ID == Id) return s.get();
  return nullptr;
}

TXLanClientInfoBase* TXLan::GetClient(int Index) const {
  return Index >= 0 && Index < int(FClients.size()) ? FClients[size_t(Index)] : nullptr;
}

TXLanClientInfoBase* TXLan::FindClientInfo(uint32_t Id) const {
  for (TXLanClientInfoBase* c : FClients)
    if (c->ID == Id) return c;
  return nullptr;
}

// Compares pointers without following them, so it may be asked about a record that a handler has
// already freed.
bool TXLan::HasRecord(const TXLanClientInfoBase* Record) const {
  return Record && std::find(FClients.begin(), FClients.end(), Record) != FClients.end();
}

void TXLan::RemoveRecord(TXLanClientInfoBase* Record) {
  auto it = std::find(FClients.begin(), FClients.end(), Record);
  if (it == FClients.end()) return;
  FClients.erase(it);
  // The own record belongs to FOwn and is only unlisted; the others belong to the list and are
  // freed with it.
  if (Record != FOwn.get()) delete Record;
}

void TXLan::ClearClients() {
  // The list is emptied before a record is freed, so FClients never shows a dangling pointer.
  std::vector<TXLanClientInfoBase*> list = std::move(FClients);
  FClients.clear();
  for (TXLanClientInfoBase* c : list)
    if (c != FOwn.get()) delete c;
}

TXLanConnection* TXLan::ConnectionOf(uint32_t Address) const {
  for (const auto& c : FTcpServer.Connections())
    if (c->RemoteAddress() == Address && c->ReceivePackage) return c.get();
  return nullptr;
}

// Reads a record update into Record. The id the record is keyed by stays; once the game is
// starting the player and spectator choice stays; a player name another side holds is refused.
bool TXLan::UpdateRecord(TXLanClientInfoBase& Record, TXPackage& Package) {
  // Read into a scratch record first, so a package that is cut short leaves Record untouched.
  std::unique_ptr<TXLanClientInfoBase> fresh(CreateClientInfo());
  if (!fresh->ReadFrom(Package)) {
    DebugLogError("Client record from " + Id(Package.GetSender()) + " is cut short: ignored");
    return false;
  }
  std::unique_ptr<TXLanClientInfoBase> before(CreateClientInfo());
  before->CopyFrom(Record);
  Record.CopyFrom(*fresh);
  Record.ID = before->ID;
  // The own record is exempt, so this side can still set its own player.
  if (IsPlayerChoiceFixed() && &Record != FOwn.get()) {
    if (Record.PlayerName != before->PlayerName || Record.Spectator != before->Spectator)
      DebugLogError("Client " + Id(Record.ID) + " may not change its player once the game starts");
    Record.PlayerName = before->PlayerName;
    Record.Spectator = before->Spectator;
  } else if (!Record.PlayerName.empty()) {
    // Sides without a player name may be many; a chosen name belongs to one. If A holds "red" and
    // B, holding "blue", sends "red", B keeps "blue", but its team and score are still taken and
    // the update counts as done.
    for (TXLanClientInfoBase* c : FClients)
      if (c != &Record && c->PlayerName == Record.PlayerName) {
        DebugLogError("Client " + Id(Record.ID) + ": player name already held by " + Id(c->ID) + ": refused");
        Record.PlayerName = before->PlayerName;
        break;
      }
  }
  // Comes last, so that an override can put back fields of its own from the earlier copy.
  RestoreKeptFields(Record, *before);
  return true;
}

// A new record for the side Id read from the package; nullptr (nothing added) when it is cut short.
TXLanClientInfoBase* TXLan::AddRecord(uint32_t Id, TXPackage& Package) {
  std::unique_ptr<TXLanClientInfoBase> r(CreateClientInfo());
  // Set before the read, because UpdateRecord keeps the ID the record already has and ignores the
  // one in the package.
  r->ID = Id;
  FClients.push_back(r.get());
  if (!UpdateRecord(*r, Package)) {
    // Unlisted again before the unique_ptr frees the record.
    FClients.pop_back();
    return nullptr;
  }
  // From here the list owns the record, and whoever unlists it must delete it.
  return r.release();
}

// ---- Session operations -------------------------------------------------------------------------

bool TXLan::JoinGame(const std::string& Password, const std::string& Host, bool Spectator) {
  Terminate(0);
  // Set before the connection opens: OnSocketConnect sends the join request only in state 1.
  FState = 1;
  FServer->Password = Password;
  FOwn->Spectator = Spectator;
  if (IsPublicServerMode()) {
    LobbyJoinGame(Password, Host);
  } else {
    FOwnLobbyId = GetLocalAddress();
    // The host's ID is unknown until the welcome arrives. Until then SendToHost finds no record
    // for it.
    FServer->ID = 0;
    FOwn->ID = FOwnLobbyId;
    FTcpClient.Host = Host;
    BindSocketEvents();
    FTcpClient.Open();
  }
  // A failed attempt may already have gone through Terminate and set the state to 0. The true
  // returned below therefore tells that the attempt was made, not that the session stands.
  if (FState == 1) DoSessionStarted();
  return true;
}

bool TXLan::CreateGame(const std::string& Password) {
  Terminate(0);
  FState = 2;
  FServer->Host = GetLocalHostName();
  FOwn->Spectator = false;
  // The host is a listed side like the others, so it also appears in the welcome it sends to
  // joiners.
  FClients.push_back(FOwn.get());
  if (IsPublicServerMode()) {
    LobbyCreateGame(Password);
    if (IsHost()) {
      DoSessionStarted();
      // The handler of the call above may have ended the session, hence the repeated test.
      if (IsHost()) DoConnecting(FOwn.get());
    }
  } else {
    FServer->Secured = !Password.empty();
    FServer->Password = Password;
    FOwnLobbyId = GetLocalAddress();
    FServer->ID = FOwnLobbyId;
    FOwn->ID = FOwnLobbyId;
    BindSocketEvents();
    FTcpServer.Open();
    if (IsHost()) {
      DoSessionStarted();
      if (IsHost()) DoConnecting(FOwn.get());
      if (IsHost()) BroadcastServerRecord(cLanUdpAnswer);
    }
  }
  // False when opening failed or a handler ended the session on the way.
  return IsHost();
}

void TXLan::LockServer() {
  if (FState != 2) return;
  // State 3 stops the answers to UDP queries and the announcements. The broadcast below takes the
  // game off the lists other machines already hold.
  FState = 3;
  if (IsPublicServerMode())
    LobbyLockServer();
  else
    BroadcastServerRecord(cLanUdpGone);
}

void TXLan::Terminate(int Code) {
  if (FState == 0) return;
  DebugLog("TXLan.Terminate");
  // Read before the state is cleared, since the farewell broadcast below still needs it.
  const bool wasHost = IsHost();
  FState = 0;  // first, so that calls from the handlers below do nothing
  // Taken once, so both halves of the shutdown treat the session as the same kind.
  const bool lobby = IsPublicServerMode();
  if (lobby)
    LobbyLeaveOwnSession();
  else
    UnbindSocketEvents();
  DoTerminated(Code);
  // Walks a copy because a handler may change FClients; HasRecord then skips records removed in
  // the meantime.
  std::vector<TXLanClientInfoBase*> list = FClients;
  for (TXLanClientInfoBase* c : list)
    if (HasRecord(c)) DoDisconnecting(c);
  ClearClients();
  // Must stay ahead of the resets, as the broadcast writes the server record, map included.
  if (!lobby) {
    if (wasHost) BroadcastServerRecord(cLanUdpGone);
    FOwnLobbyId = 0;
  }
  FOwn->Reset();
  FServer->Reset();
  if (!lobby) {
    FTcpClient.Close();
    FTcpServer.Close();
    UnbindSocketEvents();
  } else {
    LobbyTerminated();
  }
}

// Terminate ends the game but can leave the lobby connection in place; this leaves the lobby
// server as well.
void TXLan::Shutdown(int Code) {
  Terminate(Code);
  if (IsPublicServerMode()) PublicServerLeave();
}

void TXLan::KillClient(uint32_t Id) {
  if (!IsHost()) return;
  TXLanClientInfoBase* c = FindClientInfo(Id);
  // The host cannot remove itself this way.
  if (!c || c == FOwn.get()) return;
  if (IsPublicServerMode()) {
    TPooledPackage p(cLTS_CMD_SERVER_SESSION_KICK);
    p->WriteInteger(int32_t(Id));
    SendLobby(*p, 0);
    return;
  }
  for (const auto& conn : FTcpServer.Connections())
    if (conn->RemoteAddress() == Id) {
      FTcpServer.Disconnect(*conn);
      // The loop ends at the first match, so the connection list is not walked further after
      // Disconnect.
      return;
    }
}

void TXLan::RefreshServersList() {
  // The list starts empty and fills again as answers reach OnUdpRead; this call does not wait for
  // them.
  FServers.clear();
  TPooledPackage p(cLanUdpQuery);
  Broadcast(*p, FOwn->ID);
}

// ---- Records of the session ---------------------------------------------------------------------

void TXLan::SetMapFile(const std::string& MapFile) {
  // Stored on any side, but SendServerInfo passes it on from the host alone. The setters below
  // work alike.
  FServer->MapFile = MapFile;
  SendServerInfo();
}
void TXLan::SetBattleFieldMode(uint8_t Mode) {
  FServer->BattleField = Mode;
  SendServerInfo();
}
void TXLan::SetFogOfWarMode(bool On) {
  FServer->FogOfWar = On;
  SendServerInfo();
}
void TXLan::SetMoney(int32_t Money) {
  FServer->Money = Money;
  SendServerInfo();
}

void TXLan::SetClientScore(uint32_t Id, int32_t Score) {
  TXLanClientInfoBase* c = FindClientInfo(Id);
  if (!c) return;
  c->Score = Score;
  // Outside lobby hosting the score changes in the local record and is not sent from here.
  if (IsPublicServerMode() && IsHost()) {
    TPooledPackage p(cLTS_CMD_SERVER_SESSION_CLSCORE);
    p->WriteInteger(int32_t(Id));
    p->WriteInteger(Score);
    SendLobby(*p, 0);
  }
}

// Not sent now; it goes out with the next SendClientInfo, which writes the whole record.
void TXLan::SetMyScore(int32_t Score) { FOwn->Score = Score; }

void TXLan::SetMyTeam(uint8_t Team) {
  FOwn->Team = Team;
  SendClientInfo();
}

void TXLan::SetMyNick(const std::string& Nick) {
  FOwn->Name = Nick;
  Profile.Nick = Nick;
}

void TXLan::SendServerInfo() {
  if (!IsHost()) return;
  // A locked host no longer announces itself by UDP, but its clients still get the record below.
  if (FState == 2) BroadcastServerRecord(cLanUdpAnnounce);
  {
    TPooledPackage p(cLanServerInfo);
    FServer->WriteTo(*p);
    SendToAll(*p, nullptr, false);
  }
  if (IsPublicServerMode()) {
    TPooledPackage p(cLTS_CMD_SERVER_SESSION_UPDATE);
    p->WriteShortString(FServer->Name);
    p->WriteShortString(FServer->MapFile);
    p->WriteInteger(FServer->Money);
    p->WriteBoolean(FServer->FogOfWar);
    p->WriteByte(FServer->BattleField);
    SendLobby(*p, 0);
  }
}

void TXLan::SendClientInfo() {
  if (FState == 0) return;
  {
    TPooledPackage p(cLanClientInfo);
    FOwn->WriteTo(*p);
    // Handled locally as well: Dispatch brings the package back with the own record as sender,
    // which raises DoClientEvent here just as on the other sides.
    SendToAll(*p, nullptr, true);
  }
  // The local handling above runs event code that may have ended the session.
  if (IsPublicServerMode() && FState != 0) {
    TPooledPackage p(cLTS_CMD_SERVER_SESSION_CLIENT_UPDATE);
    p->WriteByte(FOwn->Team);
    SendLobby(*p, 0);
  }
}

void TXLan::SendParser(int32_t ParserId, TKVRParserStruct* Node) {
  if (FState == 0 || !Node) return;
  TPooledPackage p(cLanParser);
  p->WriteInteger(ParserId);
  TMemoryStream s;
  Node->SaveToBinaryStream(s);
  // The node goes last and without a length, because HandleParser takes all that follows the id as
  // the node.
  p->WriteBuffer(s.Memory(), int32_t(s.Size()));
  Send(*p, FOwn.get(), false, nullptr);
}

void TXLan::SetNoDelayOption(uint8_t On) {
  if (On == FNoDelay) return;
  FNoDelay = On;
  ApplyNoDelay();
}

void TXLan::ApplyNoDelay() {
  TXLanConnection* c = FTcpClient.Connection();
  // Without a live connection the option waits in FNoDelay until OnSocketConnect calls this again.
  if (!c || !c->IsConnected()) return;
  const int error = c->SetNoDelay(FNoDelay & 0x7F);
  if (error != 0) DebugLogError(Format("setsockopt TCP_NODELAY error: %d", error));
}

// ---- Send paths ---------------------------------------------------------------------------------

void TXLan::SendOver(TXLanConnection& Connection, TXPackage& Package, uint32_t Sender, uint32_t Receiver,
                     bool Threaded) {
  FSentBytes += Package.GetSize();
  if (!Threaded) {
    Package.SendToSocket(Connection, Sender, Receiver);
    return;
  }
  if (FSendThread->Terminated()) return;
  auto item = std::make_unique<TSendData>();
  item->Sender = Sender;
  item->Receiver = Receiver;
  // Shares ownership, so the connection object lives at least until the item has been sent or
  // dropped.
  item->Socket = Connection.shared_from_this();
  item->Package = std::make_unique<TXPackage>();
  // A copy is needed: the caller's package usually returns to the pool before the thread gets to
  // it.
  item->Package->Assign(&Package);
  FSendThread->Add(std::move(item));
}

void TXLan::SendPath(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To,
                     bool Threaded) {
  const uint32_t sender = From ? From->ID : FOwn->ID;
  // Receiver 0 stands for all sides.
  const uint32_t receiver = To ? To->ID : 0;
  // The network is skipped only when the package is addressed to this very side.
  if (receiver != FOwn->ID || !To) {
    // A client, and a host in lobby play, has a single connection, and whoever is at its other end
    // passes the package on. A direct host sends over the connections of its clients.
    if (FState == 1 || (IsPublicServerMode() && IsHost())) {
      if (TXLanConnection* c = FTcpClient.Connection(); c && c->IsConnected())
        SendOver(*c, Package, sender, receiver, Threaded);
    } else if (IsHost()) {
      // Copy the list: a send may not change it, but a handler run by a local dispatch might.
      const std::vector<std::shared_ptr<TXLanConnection>> list = FTcpServer.Connections();
      // With clients 5 and 9, receiver 0 reaches both and receiver 9 just the second. Connections
      // without a receive package are passed over.
      for (const auto& c : list)
        if (c->ReceivePackage && (receiver == 0 || c->RemoteAddress() == receiver))
          SendOver(*c, Package, sender, receiver, Threaded);
    }
  }
  if ((To && receiver == FOwn->ID) || HandleLocally) {
    // The package did not come through a socket, so it is rewound and given its sender and
    // receiver by hand before it is handled.
    Package.Seek(0);
    Package.SetSender(sender);
    Package.SetReceiver(receiver);
    Dispatch(Package, From ? From : FOwn.get(), nullptr);
  }
}

void TXLan::Send(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To) {
  SendPath(Package, From, HandleLocally, To, false);
}

void TXLan::SendThreaded(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To) {
  SendPath(Package, From, HandleLocally, To, true);
}

void TXLan::SendToAll(TXPackage& Package, TXLanClientInfoBase* To, bool HandleLocally) {
  if (FState != 0) Send(Package, nullptr, HandleLocally, To);
}

void TXLan::SendToAllThreaded(TXPackage& Package, TXLanClientInfoBase* To, bool HandleLocally) {
  if (FState != 0) SendThreaded(Package, nullptr, HandleLocally, To);
}

void TXLan::SendToHost(TXPackage& Package) {
  if (FState == 0) return;
  // Before the welcome names the host, the host is whoever is at the other end of the connection.
  TXLanClientInfoBase* host = FindClientInfo(FServer->ID);
  // On the host itself this finds its own record, and SendPath then handles the package locally.
  if (host) Send(Package, nullptr, false, host);
}

void TXLan::SendToHostThreaded(TXPackage& Package) {
  if (FState == 0) return;
  TXLanClientInfoBase* host = FindClientInfo(FServer->ID);
  if (host) SendThreaded(Package, nullptr, false, host);
}

void TXLan::Broadcast(TXPackage& Package, uint32_t Sender) {
  // The same UDP client also sends answers to single machines, so the mode and the port are set
  // for each broadcast.
  FUdpClient.Broadcast = true;
  FUdpClient.Port = cLanUdpPort;
  Package.SendToUdp(FUdpClient, Sender, 0);
  FUdpClient.Broadcast = false;
}

void TXLan::BroadcastServerRecord(uint16_t Command) {
  TPooledPackage p(Command);
  FServer->WriteTo(*p);
  // The sender is this side's ID, by which OnUdpRead recognises and skips its own broadcasts.
  Broadcast(*p, FServer->ID);
}

// ---- Receiving ----------------------------------------------------------------------------------

void TXLan::OnUdpRead(const uint8_t* Bytes, int32_t Size, uint32_t Source) {
  TPooledPackage p(0);
  p->Clear();
  TStringStream s(std::string(reinterpret_cast<const char*>(Bytes), size_t(Size)));
  // The datagram must hold exactly one package: one that is cut short or has bytes left over is
  // ignored.
  if (!p->ReadFromStream(s) || s.Position() != Size) {
    DebugLog("UDP Internal error");
    return;
  }
  switch (p->GetCommand()) {
    case cLanUdpQuery:
      // Only an open, direct host answers, and it answers the asking machine alone.
      if (FState == 2 && !IsPublicServerMode()) {
        TPooledPackage a(cLanUdpAnswer);
        FServer->WriteTo(*a);
        FUdpClient.Broadcast = false;
        FUdpClient.Host = Source;
        FUdpClient.Port = cLanUdpPort;
        a->SendToUdp(FUdpClient, FServer->ID, 0);
      }
      break;
    case cLanUdpAnswer:
    case cLanUdpAnnounce: {
      if (p->GetSender() == GetLocalAddress()) break;
      // Games are keyed by the datagram's source, not by the sender written inside it.
      TXLanServerInfoBase* s = FindServer(Source);
      // A trial read, so that a damaged record neither adds a game nor spoils one already listed.
      std::unique_ptr<TXLanServerInfoBase> fresh(CreateServerInfo());
      if (!fresh->ReadFrom(*p)) {
        DebugLogError("Game record from " + Id(Source) + " is cut short: ignored");
        break;
      }
      if (!s) {
        // The limit stops new entries only; games already listed are still updated.
        if (int(FServers.size()) >= cLanServerListLimit) {
          DebugLogError("Game list full (" + IntToStr(cLanServerListLimit) + "): game at " + Id(Source) + " ignored");
          break;
        }
        FServers.emplace_back(CreateServerInfo());
        s = FServers.back().get();
        s->ID = Source;
      }
      // The trial read moved the position, so the package is rewound for the real one.
      p->Seek(0);
      s->ReadFrom(*p);
      DoServerListChanged();
      break;
    }
    case cLanUdpGone: {
      if (p->GetSender() == GetLocalAddress()) break;
      auto it = std::find_if(FServers.begin(), FServers.end(), [&](const auto& s) { return s->ID == Source; });
      if (it != FServers.end()) {
        FServers.erase(it);
        DoServerListChanged();
      }
      break;
    }
    default:
      break;
  }
}

void TXLan::OnSocketRead(TXLanConnection& Connection) {
  // Holds the connection object alive while a handler may be dropping it.
  auto keep = Connection.shared_from_this();
  const bool lobby = IsPublicServerMode();
  // Goes on until no complete package is left, as one read event can bring several.
  while (Connection.ReceivePackage && Connection.Socket() >= 0) {
    TXPackage& pkg = *Connection.ReceivePackage;
    if (!pkg.ReadFromSocket(Connection.Socket())) {
      if (pkg.IsOversized()) {
        // The peer announced more than any message may hold: it is dropped.
        if (&Connection == FTcpClient.Connection()) {
          if (lobby)
            Shutdown(0);
          else
            Terminate(0);
        } else {
          FTcpServer.Disconnect(Connection);
        }
      }
      return;
    }
    FReceivedBytes += pkg.GetSize();
    // On a direct host the sender must match the address of the connection, so one client cannot
    // speak for another. In lobby play a single connection carries the packages of many users, and
    // the test does not apply.
    if (!lobby && IsHost() && (pkg.GetSender() != Connection.RemoteAddress() || pkg.GetSender() == FOwn->ID)) {
      DebugLogError("Package " + IntToStr(pkg.GetCommand()) + " from " + Id(Connection.RemoteAddress()) +
                    " under the sender " + Id(pkg.GetSender()) + ": dropped");
      pkg.Clear();
      continue;
    }
    // The package stays alive while it is handled even when a handler drops the connection's.
    std::shared_ptr<TXPackage> held = Connection.ReceivePackage;
    Dispatch(*held, FindClientInfo(held->GetSender()), &Connection);
    // The handler may have dropped the connection, replaced its package or unbound the events;
    // reading on would then use state that is gone.
    if (Connection.ReceivePackage != held || Connection.Socket() < 0 || !FSocketEventsBound) return;
    held->Clear();
  }
}

void TXLan::Dispatch(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection) {
  const uint16_t cmd = Package.GetCommand();
  // Commands 400 to 500 go to LobbyHandler first and are then rewound and offered to the session
  // handlers too.
  if (IsPublicServerMode() && cmd >= 400 && cmd <= 500) {
    LobbyHandler(Package);
    Package.Seek(0);
    // LobbyHandler may have added or freed records, so a sender that is not listed is looked up
    // again.
    if (!HasRecord(Sender)) Sender = FindClientInfo(Package.GetSender());
  }
  if (IsHost())
    HostHandler(Package, Sender, Connection);
  else if (FState == 1)
    ClientHandler(Package, Sender);
}

void TXLan::HandleParser(TXPackage& Package, TXLanClientInfoBase* Sender) {
  if (!Sender) {
    DebugLogError("Parser package from unknown sender " + Id(Package.GetSender()) + ": ignored");
    return;
  }
  int32_t parserId = 0;
  if (!Package.ReadInteger(parserId)) {
    DebugLogError("Parser package from " + Id(Package.GetSender()) + " is cut short: ignored");
    return;
  }
  const int32_t rest = Package.GetRemaining();
  TStringStream s(std::string(reinterpret_cast<const char*>(Package.GetPayload() + Package.GetPosition()), size_t(rest)));
  // Tried on a separate node, so damaged data leaves the last received one in place.
  auto node = std::make_unique<TKVRParserStruct>();
  if (!node->LoadFromBinaryStream(s)) {
    DebugLogError("Parser package from " + Id(Package.GetSender()) + " holds a damaged node: ignored");
    return;
  }
  LastMessageFrom = Package.GetSender();
  LastMessageTo = Package.GetReceiver();
  FReceivedParserId = parserId;
  s.SetPosition(0);
  FReceivedParser->LoadFromBinaryStream(s);
  DoParserReceived(Sender);
}

void TXLan::HandleJoin(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection) {
  const uint32_t joinerId = Package.GetSender();
  std::string password;
  if (!Package.ReadString(password)) {
    DebugLogError("Join request from " + Id(joinerId) + " is cut short: ignored");
    return;
  }
  // A side already listed is not asked again; its request just renews its record.
  if (!Sender && password != FServer->Password) {
    DebugLog("Join request from " + Id(joinerId) + " with a wrong password: refused");
    TPooledPackage refuse(cLanRefused);
    // In lobby play the refusal travels through the lobby server, which sees from the receiver
    // whom it is for.
    TXLanConnection* to = IsPublicServerMode() ? FTcpClient.Connection() : Connection;
    if (to) refuse->SendToSocket(*to, FOwn->ID, joinerId);
    return;
  }
  TXLanClientInfoBase* joiner = Sender;
  if (joiner) {
    if (!UpdateRecord(*joiner, Package)) return;
  } else {
    joiner = AddRecord(joinerId, Package);
    if (!joiner) return;
    DoConnecting(joiner);
    // The handler may have removed the joiner or ended the session, and nothing may be sent for it
    // then.
    if (!HasRecord(joiner) || !IsHost()) return;
  }
  {
    TPooledPackage w(cLanWelcome);
    w->WriteInteger(int32_t(FServer->ID));
    FServer->WriteTo(*w);
    // The joiner is in the list but left out of the loop. With the host, two earlier clients and
    // the joiner, the size is 4 and 3 records follow.
    w->WriteInteger(int32_t(FClients.size()) - 1);
    for (TXLanClientInfoBase* c : FClients)
      if (c != joiner) {
        w->WriteInteger(int32_t(c->ID));
        c->WriteTo(*w);
      }
    Send(*w, nullptr, false, joiner);
  }
  TPooledPackage j(cLanClientJoined);
  joiner->WriteTo(*j);
  // Goes to all sides under the joiner's ID, by which they file the record. The joiner gets it too
  // and ignores it as its own.
  Send(*j, joiner, false, nullptr);
}

void TXLan::HostHandler(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection) {
  const uint16_t cmd = Package.GetCommand();
  switch (cmd) {
    case cLanClientInfo:
      if (Sender && UpdateRecord(*Sender, Package)) DoClientEvent(Sender);
      return;
    case cLanJoin:
      HandleJoin(Package, Sender, Connection);
      return;
    case cLanParser:
      HandleParser(Package, Sender);
      return;
    default:
      break;
  }
  // Session commands not handled above end here, so game code sees only commands beyond this
  // bound.
  if (cmd <= cLanGamePackages) return;
  if (!Sender) {
    DebugLogError("Package " + IntToStr(cmd) + " from unknown sender " + Id(Package.GetSender()) + ": ignored");
    return;
  }
  const uint32_t to = Package.GetReceiver();
  if (to != 0 && to != FOwn->ID) {
    // A private package goes to its addressee alone, under its sender and with its receiver.
    TXLanClientInfoBase* addressee = FindClientInfo(to);
    if (addressee)
      Send(Package, Sender, false, addressee);
    else
      DebugLogError("Package " + IntToStr(cmd) + " for unknown receiver " + Id(to) + ": dropped");
  }
  DoPackageReceived(Sender, Package);
}

void TXLan::HandleWelcome(TXPackage& Package) {
  if (Package.GetReceiver() != FOwn->ID) return;
  int32_t serverId = 0;
  // The first pass reads into scratch values, so a damaged package changes neither FServer nor the
  // list.
  std::unique_ptr<TXLanServerInfoBase> server(CreateServerInfo());
  int32_t count = 0;
  bool ok = Package.ReadInteger(serverId) && server->ReadFrom(Package) && Package.ReadInteger(count);
  // Each listed side takes at least 4 + 2 + 2 + 1 + 4 + 1 + 4 bytes.
  if (!ok || count < 0 || int64_t(count) * 18 > Package.GetRemaining()) {
    DebugLogError("Welcome package from " + Id(Package.GetSender()) + " is damaged: ignored");
    return;
  }
  FServer->ID = uint32_t(serverId);
  // Skips the server ID of 4 bytes, read above; the count is read once more after the record just
  // to step over it.
  Package.Seek(4);
  FServer->ReadFrom(Package);
  Package.ReadInteger();
  if (!HasRecord(FOwn.get())) {
    FClients.push_back(FOwn.get());
    DoConnecting(FOwn.get());
    if (FState != 1) return;
  }
  // The state is tested on each round, since DoConnecting may end the session in between.
  for (int32_t i = 0; i < count && FState == 1; ++i) {
    const uint32_t id = uint32_t(Package.ReadInteger());
    DebugAssert(id != FOwn->ID, "TXLan: the welcome lists this side");
    if (id == FOwn->ID) {
      // The record still has to be read, or the next ID would be taken from the middle of it.
      std::unique_ptr<TXLanClientInfoBase> skip(CreateClientInfo());
      skip->ReadFrom(Package);
      continue;
    }
    if (TXLanClientInfoBase* c = FindClientInfo(id)) {
      UpdateRecord(*c, Package);
    } else if (TXLanClientInfoBase* n = AddRecord(id, Package)) {
      DoConnecting(n);
    } else {
      // With a record cut short, the start of the next one is unknown, so the rest is given up.
      return;
    }
  }
}

void TXLan::ClientHandler(TXPackage& Package, TXLanClientInfoBase* Sender) {
  const uint16_t cmd = Package.GetCommand();
  const bool lobby = IsPublicServerMode();
  // In lobby play the lobby server relays any user's packages: the session's own messages count
  // only from the host.
  if (lobby && cmd >= cLanServerInfo && cmd <= cLanDropped && !IsFromHost(Package)) {
    DebugLogError("Package " + IntToStr(cmd) + " from " + Id(Package.GetSender()) + ", not the host: ignored");
    return;
  }
  switch (cmd) {
    case cLanClientInfo:
      if (Sender && UpdateRecord(*Sender, Package)) DoClientEvent(Sender);
      return;
    case cLanWelcome:
      HandleWelcome(Package);
      return;
    case cLanRefused:
      // Code 1 tells DoTerminated that the host refused the request; the other endings in this
      // class use 0.
      Terminate(1);
      return;
    case cLanDropped:
      Terminate(0);
      return;
    case cLanClientJoined: {
      const uint32_t id = Package.GetSender();
      if (id == FOwn->ID) return;
      if (Sender) {
        if (UpdateRecord(*Sender, Package)) DoClientEvent(Sender);
      } else if (TXLanClientInfoBase* n = AddRecord(id, Package)) {
        DoConnecting(n);
      }
      return;
    }
    case cLanClientLeft: {
      if (Package.GetSender() == FOwn->ID || !Sender || Sender == FOwn.get()) return;
      // Unlisted first and freed last: the handler gets a valid record that lookups no longer
      // find.
      FClients.erase(std::find(FClients.begin(), FClients.end(), Sender));
      DoDisconnecting(Sender);
      delete Sender;
      return;
    }
    case cLanServerInfo: {
      std::unique_ptr<TXLanServerInfoBase> probe(CreateServerInfo());
      if (!probe->ReadFrom(Package)) {
        DebugLogError("Game record from " + Id(Package.GetSender()) + " is cut short: ignored");
        return;
      }
      Package.Seek(0);
      FServer->ReadFrom(Package);
      DoLobbyEvent(8);
      return;
    }
    case cLanParser:
      HandleParser(Package, Sender);
      return;
    default:
      break;
  }
  // Game packages from a side without a record are dropped.
  if (cmd > cLanGamePackages && Sender) DoPackageReceived(Sender, Package);
}

// ---- Connection events --------------------------------------------------------------------------

void TXLan::OnSocketConnect(TXLanConnection& Connection) {
  DebugLog("TXLan.OnSocketConnect");
  // The receive package marks the connection as ready; SendPath and ConnectionOf pass over those
  // without one.
  Connection.ReceivePackage = std::make_shared<TXPackageWriter>();
  Connection.ReceivePackage->Clear();
  const bool client = &Connection == FTcpClient.Connection();
  if (client) ApplyNoDelay();
  if (IsPublicServerMode()) {
    DoLobbyEvent(11);
    return;
  }
  // A host keeps the id its session was created with; a client is known by the address of its
  // connection to the host.
  if (!client) return;
  // This has to equal the address the host sees for the connection, because OnSocketRead there
  // drops packages whose sender differs.
  FOwn->ID = Connection.LocalAddress();
  if (FState == 1) {
    TPooledPackage p(cLanJoin);
    // Password first, then the record, in the order HandleJoin reads them.
    p->WriteString(FServer->Password);
    FOwn->WriteTo(*p);
    FSentBytes += p->GetSize();
    p->SendToSocket(Connection, FOwn->ID, 0);
  }
}

void TXLan::OnSocketDisconnect(TXLanConnection& Connection) {
  DebugLog("TXLan.OnSocketDisconnect");
  // Dropped first, so the farewell sent below skips this connection.
  Connection.ReceivePackage.reset();
  if (IsPublicServerMode()) {
    // In lobby play this was the link to the lobby server, so both the game and the lobby session
    // end.
    Shutdown(0);
    return;
  }
  if (!IsHost()) {
    Terminate(0);
    return;
  }
  TXLanClientInfoBase* c = FindClientInfo(Connection.RemoteAddress());
  if (!c || c == FOwn.get()) return;
  {
    TPooledPackage p(cLanClientLeft);
    c->WriteTo(*p);
    // Sent under the ID of the side that left, which tells the clients whose record to remove.
    Send(*p, c, false, nullptr);
  }
  // Tested again in case the send has already led to the removal of the record.
  if (!HasRecord(c)) return;
  FClients.erase(std::find(FClients.begin(), FClients.end(), c));
  DoDisconnecting(c);
  delete c;
}

void TXLan::OnSocketError(int Code) {
  DebugLogError("TXLan.OnSocketError: " + IntToStr(Code));
  // The session is closed before DoError, so its handler finds no session running.
  Terminate(0);
  DoError(nullptr);
  // Without its connection the lobby mode cannot go on.
  if (IsPublicServerMode()) PublicServerLeave();
}

}  // namespace kvr
