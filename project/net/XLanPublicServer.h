#pragma once
// The lobby model: the users online on the public lobby server and the game sessions they made or
// joined, as the lobby protocol reports them. A user is in at most one session and that session
// lists it; a session without members does not stay.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlFormat.h"

namespace kvr {

class TKVRParserStruct;
class TXLanPublicServerSession;

// The user state bits of TXLanPublicServerClient::States.
enum TXLanPublicServerClientState : uint8_t { scsOnline = 0, scsSession = 1, scsMaster = 2, scsPlayed = 3 };
extern const char* const cLanPublicServerClientStateNames[4];

class TXLanPublicServerClient {
public:
  TXLanPublicServerSession* Session = nullptr;  // not owned
  std::string Nick, Country;
  uint32_t ID = 0;
  int32_t Score = 0;
  uint8_t States = 0;
  int32_t GamesPlayed = 0, GamesWin = 0;
  TDateTime LastGame = 0;
  std::string Info;
  void WriteToParser(TKVRParserStruct* Node) const;
};

class TXLanPublicServerSession {
public:
  TXLanPublicServerSession();
  std::string GameName, MapName;
  int32_t MaxPlayers = 0;
  uint8_t BattleField = 0;
  bool FogOfWar = false;
  int32_t Money = 0;
  bool Locked = false;
  bool Closed = false;

  void AddSessionMember(TXLanPublicServerClient* User);
  void RemoveSessionMember(TXLanPublicServerClient* User);
  TXLanPublicServerClient* GetMaster() const;
  TXLanPublicServerClient* GetSessionMember(int Index) const;
  int GetSessionMemberCount() const { return int(FMembers.size()); }
  void WriteToParser(TKVRParserStruct* Node) const;

private:
  friend class TXLanPublicServer;
  std::vector<TXLanPublicServerClient*> FMembers;  // not owned; the first is the master
};

class TXLanPublicServer {
public:
  TXLanPublicServer();
  ~TXLanPublicServer();
  TXLanPublicServer(const TXLanPublicServer&) = delete;
  TXLanPublicServer& operator=(const TXLanPublicServer&) = delete;

  TXLanPublicServerClient* FindOrAddClient(uint32_t Id);
  TXLanPublicServerClient* AddClient();
  TXLanPublicServerSession* CreateSession(TXLanPublicServerClient* User);
  void RemoveClient(TXLanPublicServerClient* User);
  void LeaveSession(TXLanPublicServerClient* User);
  void DeleteSession(TXLanPublicServerSession* Session);
  int IndexOfClient(uint32_t Id) const;
  int IndexOfClientByNick(const std::string& Nick) const;
  int IndexOfSessionOfClient(uint32_t Id) const;
  int IndexOfSession(const TXLanPublicServerSession* Session) const;
  TXLanPublicServerClient* FindClient(uint32_t Id) const;
  TXLanPublicServerClient* GetClient(int Index) const;
  TXLanPublicServerSession* GetSession(int Index) const;
  int GetClientCount() const { return int(FClients.size()); }
  int GetSessionCount() const { return int(FSessions.size()); }

private:
  std::vector<std::unique_ptr<TXLanPublicServerClient>> FClients;
  std::vector<std::unique_ptr<TXLanPublicServerSession>> FSessions;
};

}  // namespace kvr
