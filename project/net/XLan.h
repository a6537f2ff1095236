#pragma once
// TXLan: the transport of multiplayer games. On the local network it finds games by UDP broadcast
// (port 31524, commands 1 query, 2 answer, 3 gone, 4 announce), hosts a game as a TCP server or
// joins one as a TCP client (port 31523), keeps the client list of the session and moves packages
// between the sides. In public-lobby mode the same session messages travel over one connection to
// a lobby server, which relays them by the receiver id, and the lobby protocol (XLanLobby.cpp)
// keeps the lobby model up to date.
//
// States: 0 idle, 1 client of a session, 2 host of an open session, 3 host of a locked session.
//
// Trust. A host takes a package only from a side that joined, and on the local network only under
// the address of the connection it came on; a record update never changes the id the host keys
// the record by; a client takes the session's control messages only from the host. Packages are
// logged by command and size; passwords and e-mail addresses never reach the log.
//
// Everything runs on the main thread except the send thread, which writes queued copies of
// packages to their connections.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rtl/RtlFormat.h"
#include "project/net/XLanSockets.h"

namespace kvr {

class TKVRParserStruct;
class TXPackage;
class TXLanPublicServer;
class TXProjectRequests;

// ---- Commands -----------------------------------------------------------------------------------
// Discovery datagrams.
inline constexpr uint16_t cLanUdpQuery = 1;
inline constexpr uint16_t cLanUdpAnswer = 2;
inline constexpr uint16_t cLanUdpGone = 3;
inline constexpr uint16_t cLanUdpAnnounce = 4;
// Session messages.
inline constexpr uint16_t cLanParser = 50;
inline constexpr uint16_t cLanClientInfo = 100;
inline constexpr uint16_t cLanJoin = 101;
inline constexpr uint16_t cLanClientJoined = 102;
inline constexpr uint16_t cLanClientLeft = 103;
inline constexpr uint16_t cLanServerInfo = 200;
inline constexpr uint16_t cLanWelcome = 201;
inline constexpr uint16_t cLanRefused = 202;
inline constexpr uint16_t cLanDropped = 203;
// Game packages have commands above this.
inline constexpr uint16_t cLanGamePackages = 1000;

inline constexpr int32_t cLanProtocolVersion = 200002;
// The most games the discovery list keeps.
inline constexpr int cLanServerListLimit = 256;

// Lobby commands: 400 + the index of the name.
enum TXLobbyCommand : uint16_t {
  cLTS_SHELL_CONSOLE = 400,
  cLTS_CMD_PING,
  cLTS_CMD_SERVER_CLIENTINFO,
  cLTS_CMD_USER_CLIENTINFO,
  cLTS_CMD_SERVER_SESSION_MSG,
  cLTS_CMD_USER_SESSION_MSG,
  cLTS_CMD_SERVER_MESSAGE,
  cLTS_CMD_USER_MESSAGE,
  cLTS_CMD_SERVER_REGISTER,
  cLTS_CMD_USER_REGISTER,
  cLTS_CMD_SERVER_AUTHENTICATE,
  cLTS_CMD_USER_AUTHENTICATE,
  cLTS_CMD_SERVER_SESSION_CREATE,
  cLTS_CMD_USER_SESSION_CREATE,
  cLTS_CMD_SERVER_SESSION_JOIN,
  cLTS_CMD_USER_SESSION_JOIN,
  cLTS_CMD_SERVER_SESSION_LEAVE,
  cLTS_CMD_USER_SESSION_LEAVE,
  cLTS_CMD_SERVER_SESSION_LOCK,
  cLTS_CMD_USER_SESSION_LOCK,
  cLTS_CMD_SERVER_SESSION_INFO,
  cLTS_CMD_USER_SESSION_INFO,
  cLTS_CMD_USER_CONNECTED,
  cLTS_CMD_USER_DISCONNECTED,
  cLTS_CMD_SERVER_USER_EXIST,
  cLTS_CMD_USER_USER_EXIST,
  cLTS_CMD_SERVER_SESSION_UPDATE,
  cLTS_CMD_SERVER_SESSION_CLIENT_UPDATE,
  cLTS_CMD_USER_SESSION_CLIENT_UPDATE,
  cLTS_CMD_SERVER_VERSION_INFO,
  cLTS_CMD_USER_VERSION_INFO,
  cLTS_CMD_SERVER_SESSION_CLOSE,
  cLTS_CMD_USER_SESSION_CLOSE,
  cLTS_CMD_SERVER_GET_TOP_USERS,
  cLTS_CMD_USER_GET_TOP_USERS,
  cLTS_CMD_SERVER_UPDATE_INFO,
  cLTS_CMD_USER_UPDATE_INFO,
  cLTS_CMD_SERVER_SESSION_KICK,
  cLTS_CMD_USER_SESSION_KICK,
  cLTS_CMD_SERVER_SESSION_CLSCORE,
  cLTS_CMD_USER_SESSION_CLSCORE,
  cLTS_CMD_SERVER_FORGOT_PSW,
  cLTS_CMD_,
  cLTS_CMD_SERVER_SESSION_PARSER,
  cLTS_CMD_USER_SESSION_PARSER,
};
inline constexpr int cLobbyCommandCount = 45;
extern const char* const cLobbyCommandNames[cLobbyCommandCount];
// The version text of the login and registration requests.
inline constexpr const char* cLobbyClientVersion = "1.0.0.7";

// ---- Records ------------------------------------------------------------------------------------

// The game of a session (hosted or joined, or found by discovery).
class TXLanServerInfoBase {
public:
  TXLanServerInfoBase() = default;
  virtual ~TXLanServerInfoBase() = default;
  // The package form: Name, MapFile (16-bit strings), MaxPlayers, ProtocolVer, Host, Secured,
  // BattleField, FogOfWar, Money. False when the payload ends before the last field.
  virtual bool ReadFrom(TXPackage& Package);
  virtual void WriteTo(TXPackage& Package) const;
  virtual void Reset();  // clears MapFile
  virtual void WriteToParser(TKVRParserStruct* Node) const;

  std::string Name, MapFile;
  int32_t MaxPlayers = 0;
  int32_t ProtocolVer = cLanProtocolVersion;
  std::string Host;
  bool Secured = false;
  uint8_t BattleField = 0;
  bool FogOfWar = false;
  int32_t Money = 0;
  std::string Password;  // never sent, never logged
  uint32_t ID = 0;       // the host's address or the session master's lobby id; not sent
};

// One side of a session.
class TXLanClientInfoBase {
public:
  TXLanClientInfoBase() = default;
  virtual ~TXLanClientInfoBase() = default;
  // The package form: PlayerName, Name (16-bit strings), Spectator, ID, Team, Score. False when
  // the payload ends before the last field.
  virtual bool ReadFrom(TXPackage& Package);
  virtual void WriteTo(TXPackage& Package) const;
  virtual void Reset();  // clears PlayerName
  virtual void CopyFrom(const TXLanClientInfoBase& Other);

  std::string PlayerName, Name;
  bool Spectator = false;
  uint32_t ID = 0;
  uint8_t Team = 0;
  int32_t Score = 0;
};

// ---- Send thread --------------------------------------------------------------------------------

// One queued send: a copy of the package, so the queued original is never touched off the main
// thread.
class TSendData {
public:
  uint32_t Sender = 0, Receiver = 0;
  std::shared_ptr<TXLanConnection> Socket;
  std::unique_ptr<TXPackage> Package;
  TSendData();
  ~TSendData();
};

class TSendDataThread {
public:
  TSendDataThread();
  ~TSendDataThread();
  TSendDataThread(const TSendDataThread&) = delete;
  TSendDataThread& operator=(const TSendDataThread&) = delete;
  // Queues the item; nothing once the thread is terminating.
  void Add(std::unique_ptr<TSendData> Item);
  int GetQueueCount();
  std::atomic<int32_t> DeltaPriority{10};
  // The thread priority for a queue of Count items: min(Count / Delta + 3, 4) (3 normal, 4 above
  // normal); a Delta below 1 counts as 1.
  static int PriorityFor(int Count, int32_t Delta);
  // The priority the thread last set for itself (1 lowest at the start).
  int GetPriority() const { return FPriority.load(); }
  void Terminate();
  void WaitFor();
  bool Terminated() const { return FTerminated.load(); }

private:
  void Execute();
  void ApplyPriority(int Priority);
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::unique_ptr<TSendData>> FQueue;
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FPriority{1};
  std::atomic<int> FThreadId{0};
  std::thread FThread;
};

// ---- The transport ------------------------------------------------------------------------------

// The user's profile on the lobby server.
struct TXLanLobbyProfile {
  std::string Nick, Email, Password, Country, Info;
  int32_t Score = 0, GamesPlayed = 0, GamesWin = 0;
  TDateTime LastGameTime = 0;
};

class TXLan : public TXLanSocketEvents {
public:
  explicit TXLan(TXProjectRequests* Project);
  ~TXLan() override;
  TXLan(const TXLan&) = delete;
  TXLan& operator=(const TXLan&) = delete;
  // ---- Session ----
  uint8_t GetState() const { return FState; }
  bool JoinGame(const std::string& Password, const std::string& Host, bool Spectator);
  bool CreateGame(const std::string& Password);
  void LockServer();
  void Terminate(int Code);
  void Shutdown(int Code);
  void KillClient(uint32_t Id);
  void RefreshServersList();

  // ---- Lists ----
  int GetServerCount() const { return int(FServers.size()); }
  TXLanServerInfoBase* GetServer(int Index) const;
  TXLanServerInfoBase* FindServer(uint32_t Id) const;
  int GetClientCount() const { return int(FClients.size()); }
  TXLanClientInfoBase* GetClient(int Index) const;
  TXLanClientInfoBase* FindClientInfo(uint32_t Id) const;
  TXLanClientInfoBase* GetOwnInfo() const { return FOwn.get(); }
  TXLanServerInfoBase* GetServerInfo() const { return FServer.get(); }

  // ---- Records ----
  void SetMapFile(const std::string& MapFile);
  void SetBattleFieldMode(uint8_t Mode);
  void SetFogOfWarMode(bool On);
  void SetMoney(int32_t Money);
  void SetClientScore(uint32_t Id, int32_t Score);
  void SetMyScore(int32_t Score);
  void SetMyTeam(uint8_t Team);
  void SetMyNick(const std::string& Nick);
  void SendServerInfo();
  void SendClientInfo();
  void SendParser(int32_t Id, TKVRParserStruct* Node);
  void SetNoDelayOption(uint8_t On);
  uint8_t GetNoDelayOption() const { return FNoDelay; }

  // ---- Send paths ----
  void Send(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To);
  void SendThreaded(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To);
  void SendToAll(TXPackage& Package, TXLanClientInfoBase* To, bool HandleLocally);
  void SendToAllThreaded(TXPackage& Package, TXLanClientInfoBase* To, bool HandleLocally);
  void SendToHost(TXPackage& Package);
  void SendToHostThreaded(TXPackage& Package);

  // ---- Counters and received parser ----
  uint64_t GetReceivedBytes() const { return FReceivedBytes; }
  uint64_t GetSentBytes() const { return FSentBytes.load(); }
  TKVRParserStruct* GetReceivedParser() const { return FReceivedParser.get(); }
  int32_t GetReceivedParserId() const { return FReceivedParserId; }
  TSendDataThread& GetSendThread() { return *FSendThread; }
  TXProjectRequests* GetProject() const { return FProject; }
  // The socket components (their ports are the transport's settings).
  TXLanTcpServer& TcpServer() { return FTcpServer; }
  TXLanTcpClient& TcpClient() { return FTcpClient; }

  // ---- Lobby (XLanLobby.cpp) ----
  void PublicServerEnter(const std::string& Host, uint16_t Port);
  void PublicServerLeave();
  bool IsPublicServerMode() const { return FPublicServer != nullptr; }
  TXLanPublicServer* GetPublicServer() const { return FPublicServer.get(); }
  void PublicServerLogin();
  void PublicServerRegister();
  void PublicServerUserExist(const std::string& Email);
  void PublicServerForgotPassword(const std::string& Email);
  void PublicServerSendMessage(uint32_t Id, const std::string& Text);
  void PublicServerSendSessionMessage(uint32_t Id, const std::string& Text);
  void PublicServerSendSessionParser(uint32_t Id, int32_t ParserId, TKVRParserStruct* Node);
  void PublicServerUpdateClientInfo(uint32_t Id);
  void PublicServerUpdateMySessionInfo();
  void PublicServerUpdateTopUsers(int32_t Count);
  void PublicServerCloseSession();
  uint32_t GetOwnLobbyId() const { return FOwnLobbyId; }
  TXLanLobbyProfile Profile;
  uint32_t LastMessageFrom = 0, LastMessageTo = 0;
  std::string LastMessage;

  // ---- Optional event handlers ----
  std::function<void(TXLanClientInfoBase*)> OnConnecting, OnDisconnecting, OnError, OnClientEvent;
  std::function<void(TXLanClientInfoBase*, TXPackage&)> OnPackageReceived;
  std::function<void(int)> OnTerminated;
  std::function<void()> OnServerListChanged;

protected:
  // ---- Events ----
  virtual void DoConnecting(TXLanClientInfoBase* Record);
  virtual void DoDisconnecting(TXLanClientInfoBase* Record);
  virtual void DoError(TXLanClientInfoBase* Record);
  virtual void DoTerminated(int Code);
  virtual void DoClientEvent(TXLanClientInfoBase* Record);
  virtual void DoPackageReceived(TXLanClientInfoBase* Record, TXPackage& Package);
  virtual void DoServerListChanged();
  virtual void DoParserReceived(TXLanClientInfoBase* Record);
  virtual void DoLobbyEvent(int Code);
  virtual void DoSessionStarted();
  virtual void BindSocketEvents();
  virtual TXLanClientInfoBase* CreateClientInfo();
  virtual TXLanServerInfoBase* CreateServerInfo();
  // Makes the own and server records through CreateClientInfo and CreateServerInfo. The
  // constructor makes the base records; a subclass whose records are its own calls it again at the
  // end of its constructor.
  void CreateRecords();
  // True once a client's player and spectator choice is fixed (the game is starting).
  virtual bool IsPlayerChoiceFixed() const { return false; }
  // After a record update from a package: puts back what the receiving side keeps for itself.
  virtual void RestoreKeptFields(TXLanClientInfoBase& Record, const TXLanClientInfoBase& Before);

  // The sender is the session's host (the server record's id).
  bool IsFromHost(const TXPackage& Package) const;
  bool IsHost() const { return FState == 2 || FState == 3; }

  // ---- Socket events ----
  void OnSocketConnect(TXLanConnection& Connection) override;
  void OnSocketDisconnect(TXLanConnection& Connection) override;
  void OnSocketRead(TXLanConnection& Connection) override;
  void OnSocketError(int Code) override;
  void OnUdpRead(const uint8_t* Bytes, int32_t Size, uint32_t Source);

private:
  void UnbindSocketEvents();
  void Dispatch(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection);
  void HostHandler(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection);
  void ClientHandler(TXPackage& Package, TXLanClientInfoBase* Sender);
  void HandleJoin(TXPackage& Package, TXLanClientInfoBase* Sender, TXLanConnection* Connection);
  void HandleWelcome(TXPackage& Package);
  void HandleParser(TXPackage& Package, TXLanClientInfoBase* Sender);
  bool UpdateRecord(TXLanClientInfoBase& Record, TXPackage& Package);
  TXLanClientInfoBase* AddRecord(uint32_t Id, TXPackage& Package);
  void RemoveRecord(TXLanClientInfoBase* Record);
  bool HasRecord(const TXLanClientInfoBase* Record) const;
  void ClearClients();
  void SendPath(TXPackage& Package, TXLanClientInfoBase* From, bool HandleLocally, TXLanClientInfoBase* To,
                bool Threaded);
  void SendOver(TXLanConnection& Connection, TXPackage& Package, uint32_t Sender, uint32_t Receiver, bool Threaded);
  void Broadcast(TXPackage& Package, uint32_t Sender);
  void BroadcastServerRecord(uint16_t Command);
  void ApplyNoDelay();
  TXLanConnection* ConnectionOf(uint32_t Address) const;

  // Lobby (XLanLobby.cpp).
  void LobbyHandler(TXPackage& Package);
  void SendLobby(TXPackage& Package, uint32_t Receiver);
  void LobbyLeaveOwnSession();
  void LobbyTerminated();
  void LobbyCreateGame(const std::string& Password);
  void LobbyJoinGame(const std::string& Password, const std::string& Host);
  void LobbyLockServer();
  void LobbyRemoveClientRecord(uint32_t Id);

  TXProjectRequests* FProject;
  TXLanTcpServer FTcpServer;
  TXLanTcpClient FTcpClient;
  TXLanUdpServer FUdpServer;
  TXLanUdpClient FUdpClient;
  std::vector<std::unique_ptr<TXLanServerInfoBase>> FServers;
  std::vector<TXLanClientInfoBase*> FClients;  // owned except the own record
  uint8_t FState = 0;
  std::unique_ptr<TXLanClientInfoBase> FOwn;
  std::unique_ptr<TXLanServerInfoBase> FServer;
  uint64_t FReceivedBytes = 0;
  std::atomic<uint64_t> FSentBytes{0};
  std::unique_ptr<TKVRParserStruct> FReceivedParser;
  int32_t FReceivedParserId = 0;
  std::unique_ptr<TXLanPublicServer> FPublicServer;
  uint32_t FOwnLobbyId = 0;
  std::unique_ptr<TSendDataThread> FSendThread;
  uint8_t FNoDelay = 0;
  bool FSocketEventsBound = false;
};

}  // namespace kvr
