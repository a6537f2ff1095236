/*
 * Keeps an in-memory list of users and game sessions and writes single entries into parser nodes.
 * The server object owns both lists; sessions and users refer to each other by plain pointers, so
 * each join, leave and delete has to update both sides. Joining and leaving go through the
 * session's member list, whose order decides who is master, while the server decides when a
 * session ends. Lookups by ID, nick or position are linear scans that give -1 or null when nothing
 * matches.
 */
#include "project/net/XLanPublicServer.h"

#include <algorithm>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"

namespace kvr {

// Indexed by bit number, so the order has to match the values of TXLanPublicServerClientState.
const char* const cLanPublicServerClientStateNames[4] = {"scsOnline", "scsSession", "scsMaster", "scsPlayed"};

// ---- TXLanPublicServerClient --------------------------------------------------------------------

void TXLanPublicServerClient::WriteToParser(TKVRParserStruct* Node) const {
  if (!Node) return;
  Node->WriteString("Nick", Nick);
  Node->WriteString("Country", Country);
  Node->WriteLongWord("ID", ID);
  Node->WriteInteger("Score", Score);
  TKVRParserStruct* states = Node->ForceChild("States");
  // Each bit becomes one boolean under its name: States = 5 (binary 0101) writes scsOnline and
  // scsMaster as true, the other two as false.
  for (int i = 0; i < 4; ++i) states->WriteBoolean(cLanPublicServerClientStateNames[i], (States >> i) & 1);
  Node->WriteInteger("GamesPlayed", GamesPlayed);
  Node->WriteInteger("GamesWin", GamesWin);
  Node->WriteString("LastGame", FormatDateTime("tt", LastGame));
  Node->WriteString("Info", Info);
}

// ---- TXLanPublicServerSession -------------------------------------------------------------------

TXLanPublicServerSession::TXLanPublicServerSession() : GameName("<noname>"), MapName("<noname>") {}

// Adding a user who is already listed changes nothing, so the order stays as it was. A user from
// another session is taken off that list first, which keeps Session pointing at the one list that
// holds the user. New members go to the end, so the first one added stays master.
void TXLanPublicServerSession::AddSessionMember(TXLanPublicServerClient* User) {
  if (!User || std::find(FMembers.begin(), FMembers.end(), User) != FMembers.end()) return;
  if (User->Session && User->Session != this) User->Session->RemoveSessionMember(User);
  FMembers.push_back(User);
  User->Session = this;
}

// Ignores a user whose Session is not this one, so a stale call cannot clear the link to a
// different session. It only unlinks; ending an emptied session is up to LeaveSession.
void TXLanPublicServerSession::RemoveSessionMember(TXLanPublicServerClient* User) {
  if (!User || User->Session != this) return;
  FMembers.erase(std::remove(FMembers.begin(), FMembers.end(), User), FMembers.end());
  User->Session = nullptr;
}

TXLanPublicServerClient* TXLanPublicServerSession::GetMaster() const {
  return FMembers.empty() ? nullptr : FMembers.front();
}

TXLanPublicServerClient* TXLanPublicServerSession::GetSessionMember(int Index) const {
  return Index >= 0 && Index < int(FMembers.size()) ? FMembers[size_t(Index)] : nullptr;
}

void TXLanPublicServerSession::WriteToParser(TKVRParserStruct* Node) const {
  if (!Node) return;
  TXLanPublicServerClient* master = GetMaster();
  // Without a master there is no ID to write, so the node is left untouched rather than half
  // filled.
  if (!master) {
    DebugLog("Master = nil");
    return;
  }
  Node->WriteString("GameName", GameName);
  Node->WriteString("MapName", MapName);
  Node->WriteInteger("MaxPlayers", MaxPlayers);
  Node->WriteInteger("Money", Money);
  Node->WriteLongWord("Master", master->ID);
  Node->WriteInteger("Clients", GetSessionMemberCount());
  Node->WriteBoolean("Locked", Locked);
  Node->WriteBoolean("Closed", Closed);
  Node->WriteInteger("BattleField", BattleField);
  Node->WriteBoolean("FogOfWar", FogOfWar);
  TKVRParserStruct* list = Node->ForceChild("ClientsList");
  for (TXLanPublicServerClient* m : FMembers) {
    // Each member is a child named "*" whose value is the ID as unsigned decimal text, in list
    // order, so the master comes first.
    TKVRParserStruct* item = new TKVRParserStruct(list);
    item->SetName("*");
    item->SetValue(UIntToStr(m->ID));
  }
}

// ---- TXLanPublicServer --------------------------------------------------------------------------

TXLanPublicServer::TXLanPublicServer() = default;

TXLanPublicServer::~TXLanPublicServer() {
  FSessions.clear();
  FClients.clear();
}

// Calling it again with the same ID returns the same record; only an unknown ID adds one, with
// every other field at its default.
TXLanPublicServerClient* TXLanPublicServer::FindOrAddClient(uint32_t Id) {
  if (TXLanPublicServerClient* c = FindClient(Id)) return c;
  TXLanPublicServerClient* c = AddClient();
  c->ID = Id;
  return c;
}

TXLanPublicServerClient* TXLanPublicServer::AddClient() {
  // The vector holds pointers, so records keep their address when it grows; sessions and callers
  // may hold them until the user is removed.
  FClients.push_back(std::make_unique<TXLanPublicServerClient>());
  return FClients.back().get();
}

TXLanPublicServerSession* TXLanPublicServer::CreateSession(TXLanPublicServerClient* User) {
  if (!User) return nullptr;
  // The old session is left through LeaveSession, so if the user was its master that whole session
  // is deleted before the new one is made.
  if (User->Session) LeaveSession(User);
  FSessions.push_back(std::make_unique<TXLanPublicServerSession>());
  TXLanPublicServerSession* s = FSessions.back().get();
  s->AddSessionMember(User);
  return s;
}

void TXLanPublicServer::RemoveClient(TXLanPublicServerClient* User) {
  if (!User) return;
  // Must come before the erase: otherwise the session's member list would keep a pointer to a
  // destroyed record.
  LeaveSession(User);
  for (size_t i = 0; i < FClients.size(); ++i)
    if (FClients[i].get() == User) {
      FClients.erase(FClients.begin() + long(i));
      return;
    }
}

// A master who leaves takes the session along, and the remaining members end up without one.
// Another member is only unlinked: with members A, B, C, B leaving gives A, C, while A leaving
// deletes the session.
void TXLanPublicServer::LeaveSession(TXLanPublicServerClient* User) {
  if (!User || !User->Session) return;
  TXLanPublicServerSession* s = User->Session;
  if (s->GetMaster() != User) {
    s->RemoveSessionMember(User);
    if (s->GetSessionMemberCount() > 0) return;
  }
  DeleteSession(s);
}

void TXLanPublicServer::DeleteSession(TXLanPublicServerSession* Session) {
  if (!Session) return;
  // Members are unlinked before the session is destroyed, so no user keeps a pointer to it. The
  // session pointer is invalid for the caller afterwards.
  for (TXLanPublicServerClient* m : Session->FMembers)
    if (m->Session == Session) m->Session = nullptr;
  Session->FMembers.clear();
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i].get() == Session) {
      FSessions.erase(FSessions.begin() + long(i));
      return;
    }
}

// Searches from the end, so if two records share an ID, the one added last is found. Indexes shift
// when an earlier user is removed, so they should not be kept across changes.
int TXLanPublicServer::IndexOfClient(uint32_t Id) const {
  for (int i = int(FClients.size()) - 1; i >= 0; --i)
    if (FClients[size_t(i)]->ID == Id) return i;
  return -1;
}

int TXLanPublicServer::IndexOfClientByNick(const std::string& Nick) const {
  for (int i = int(FClients.size()) - 1; i >= 0; --i)
    if (SameText(FClients[size_t(i)]->Nick, Nick)) return i;
  return -1;
}

int TXLanPublicServer::IndexOfSession(const TXLanPublicServerSession* Session) const {
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i].get() == Session) return int(i);
  return -1;
}

int TXLanPublicServer::IndexOfSessionOfClient(uint32_t Id) const {
  TXLanPublicServerClient* c = FindClient(Id);
  return c && c->Session ? IndexOfSession(c->Session) : -1;
}

TXLanPublicServerClient* TXLanPublicServer::FindClient(uint32_t Id) const {
  const int i = IndexOfClient(Id);
  return i >= 0 ? FClients[size_t(i)].get() : nullptr;
}

TXLanPublicServerClient* TXLanPublicServer::GetClient(int Index) const {
  return Index >= 0 && Index < int(FClients.size()) ? FClients[size_t(Index)].get() : nullptr;
}

TXLanPublicServerSession* TXLanPublicServer::GetSession(int Index) const {
  return Index >= 0 && Index < int(FSessions.size()) ? FSessions[size_t(Index)].get() : nullptr;
}

}  // namespace kvr
