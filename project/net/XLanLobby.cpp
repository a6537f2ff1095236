// TXLan in public-lobby mode: the requests to the lobby server and the handler of its replies and
// notices, which keep the lobby model (XLanPublicServer) up to date and raise the lobby events.
//
// Every reply is parsed whole before anything acts: a payload cut short in any field, or a list
// whose count does not fit what remains, changes nothing and leaves one log line naming the
// command and the size (never a field: passwords and e-mail addresses stay out of the log).
#include <cstring>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/net/XLan.h"
#include "project/net/XLanPublicServer.h"
#include "project/net/XPackage.h"

namespace kvr {

namespace {

// Ties a pooled package to a scope: the constructor takes one and sets its command, and the
// destructor gives it back on early returns too. Keep one holder per package, since each
// destructor releases P.
struct TPooled {
  TXPackage* P;
  explicit TPooled(uint16_t Command) : P(AcquirePackage()) { P->Init(Command); }
  ~TPooled() { ReleasePackage(P); }
  TXPackage* operator->() { return P; }
  TXPackage& operator*() { return *P; }
};

// Sequential fields of a lobby payload with a sticky failure: after the first field that does not
// fit, every read gives zero.
struct TLobbyReader {
  // A reference, so reads move the position of the caller's own package. The session parser branch
  // of LobbyHandler relies on this to find where the node's bytes begin.
  TXPackage& P;
  // Tested before each read, so nothing more is taken from the package after a failure. Count also
  // clears it when the number itself was readable but cannot be right.
  bool Ok = true;
  int32_t Int() {
    int32_t v = 0;
    Ok = Ok && P.ReadInteger(v);
    return Ok ? v : 0;
  }
  // Ids travel as signed integers and are reinterpreted, so a stored -1 comes back as 4294967295.
  uint32_t Id() { return uint32_t(Int()); }
  uint8_t Byte() {
    uint8_t v = 0;
    Ok = Ok && P.ReadByte(v);
    return Ok ? v : 0;
  }
  bool Bool() { return Byte() != 0; }
  std::string Short() {
    std::string s;
    Ok = Ok && P.ReadShortString(s);
    return Ok ? s : std::string();
  }
  TDateTime Date() {
    double d = 0;
    Ok = Ok && P.ReadBuffer(&d, 8);
    return Ok ? d : 0;
  }
  bool AtEnd() const { return P.GetRemaining() == 0; }
  // A count of entries of at least Size bytes each that fits what remains.
  int32_t Count(int Size) {
    // A failed count returns 0, so callers can size a vector with it directly: a negative or
    // oversized number is stopped before memory is allocated.
    const int32_t n = Int();
    // The product is taken in 64 bits because a large count would overflow 32. With Size 5, a
    // count of 3 needs 15 bytes and fails if 14 remain; a count of 1000000000 gives 5000000000 and
    // fails as well.
    if (Ok && (n < 0 || int64_t(n) * Size > P.GetRemaining())) Ok = false;
    return Ok ? n : 0;
  }
};

// The values of a session as the create and information notices carry them (the create notice
// has the master's states in front).
struct TSessionValues {
  int32_t MaxPlayers = 0, Money = 0;
  std::string GameName, MapName;
  bool FogOfWar = false;
  uint8_t BattleField = 0;
  // The order is the wire order. It matches what LobbyCreateGame writes, except that the request
  // has the password after MaxPlayers.
  void Read(TLobbyReader& R) {
    MaxPlayers = R.Int();
    GameName = R.Short();
    MapName = R.Short();
    Money = R.Int();
    FogOfWar = R.Bool();
    BattleField = R.Byte();
  }
  // Kept apart from Read so that a branch can parse into a local value first and touch the model's
  // session only after Cut has passed the package.
  void ApplyTo(TXLanPublicServerSession& S) const {
    S.MaxPlayers = MaxPlayers;
    S.GameName = GameName;
    S.MapName = MapName;
    S.Money = Money;
    S.FogOfWar = FogOfWar;
    S.BattleField = BattleField;
  }
};

// Takes five bytes on the wire, four for the id and one for the value. The struct in memory may be
// padded, so entries are read field by field and Count is given 5, not sizeof.
struct TIdByte {
  uint32_t Id;
  uint8_t Value;
};
struct TIdInt {
  uint32_t Id;
  int32_t Value;
};

// If the count or an earlier field failed, the list is empty and R.Ok is false, so callers test
// Cut before they use the result.
std::vector<TIdByte> ReadIdBytes(TLobbyReader& R) {
  std::vector<TIdByte> list(size_t(R.Count(5)));
  for (TIdByte& e : list) {
    e.Id = R.Id();
    e.Value = R.Byte();
  }
  return list;
}

// The name table starts at command 400, so 401 takes entry 1. Commands outside the table get a
// general name instead of an index past its end.
const char* LobbyName(uint16_t Command) {
  return Command >= 400 && Command < 400 + cLobbyCommandCount ? cLobbyCommandNames[Command - 400] : "lobby command";
}

// Returns true when the package must be dropped. R has to be a reader over P, and the call belongs
// after the last read of the part about to be used, because R.Ok speaks only for fields already
// read.
bool Cut(TLobbyReader& R, const TXPackage& P) {
  if (R.Ok) return false;
  DebugLogError(std::string("Lobby package ") + LobbyName(P.GetCommand()) + " (" + UIntToStr(P.GetSize()) +
                " bytes) is cut short: ignored");
  return true;
}

}  // namespace

// ---- Entering and leaving -----------------------------------------------------------------------

void TXLan::PublicServerEnter(const std::string& Host, uint16_t Port) {
  Shutdown(0);
  FTcpServer.Port = Port;
  FTcpClient.Port = Port;
  DebugAssert(!FPublicServer, "TXLan.PublicServerEnter: a lobby model exists");
  // The model is made before the connection opens because LobbyHandler drops every package while
  // there is none.
  FPublicServer = std::make_unique<TXLanPublicServer>();
  FTcpClient.Host = Host;
  // The events are bound before Open so that whatever the connection reports from then on finds
  // its handlers.
  BindSocketEvents();
  FTcpClient.Open();
}

void TXLan::PublicServerLeave() {
  if (!IsPublicServerMode()) return;
  Terminate(0);
  // Raised while the model still exists, so a listener can read it for the last time; the reset
  // follows.
  DoLobbyEvent(10);
  FPublicServer.reset();
  FTcpClient.Close();
  UnbindSocketEvents();
  // Zero means not logged in. PublicServerRegister chooses between registering and updating by
  // this value, so a leftover id would turn the next registration into an update.
  FOwnLobbyId = 0;
}

// Common way out for requests: stamps the own lobby id as sender and adds the size to FSentBytes.
// Without lobby mode or a live connection the package is dropped silently, so callers need no
// check of their own. Receiver 0 is used for requests to the lobby server itself, other values for
// a client's id.
void TXLan::SendLobby(TXPackage& Package, uint32_t Receiver) {
  TXLanConnection* c = FTcpClient.Connection();
  if (!IsPublicServerMode() || !c || !c->IsConnected()) return;
  FSentBytes += Package.GetSize();
  Package.SendToSocket(*c, FOwnLobbyId, Receiver);
}

// ---- Requests -----------------------------------------------------------------------------------

void TXLan::PublicServerLogin() {
  // The answer comes to LobbyHandler as cLTS_CMD_USER_AUTHENTICATE, which sets the own id and
  // fills the model.
  TPooled p(cLTS_CMD_SERVER_AUTHENTICATE);
  p->WriteShortString(cLobbyClientVersion);
  p->WriteShortString("");
  p->WriteShortString(Profile.Email);
  p->WriteShortString(Profile.Password);
  TXLanConnection* c = FTcpClient.Connection();
  // Sent directly with sender 0, not through SendLobby, which would stamp FOwnLobbyId; the id for
  // this login is known only once the reply arrives.
  if (IsPublicServerMode() && c && c->IsConnected()) p->SendToSocket(*c, 0, 0);
}

// Does two jobs, chosen by the own id: with a nonzero id it sends changed profile data for the
// logged-in user, without the e-mail; with 0 it registers a new user with the full profile.
void TXLan::PublicServerRegister() {
  if (FOwnLobbyId != 0) {
    TPooled p(cLTS_CMD_SERVER_UPDATE_INFO);
    p->WriteShortString(Profile.Password);
    p->WriteShortString(Profile.Nick);
    p->WriteShortString(Profile.Country);
    p->WriteShortString(Profile.Info);
    SendLobby(*p, 0);
    return;
  }
  TPooled p(cLTS_CMD_SERVER_REGISTER);
  p->WriteShortString(cLobbyClientVersion);
  p->WriteShortString("");
  p->WriteShortString(Profile.Email);
  p->WriteShortString(Profile.Password);
  p->WriteShortString(Profile.Nick);
  p->WriteShortString(Profile.Country);
  p->WriteShortString(Profile.Info);
  TXLanConnection* c = FTcpClient.Connection();
  if (IsPublicServerMode() && c && c->IsConnected()) p->SendToSocket(*c, 0, 0);
}

// The answer arrives as event 12 when the user exists and 13 when not.
void TXLan::PublicServerUserExist(const std::string& Email) {
  TPooled p(cLTS_CMD_SERVER_USER_EXIST);
  p->WriteShortString(Email);
  SendLobby(*p, 0);
}

void TXLan::PublicServerForgotPassword(const std::string& Email) {
  TPooled p(cLTS_CMD_SERVER_FORGOT_PSW);
  p->WriteShortString(Email);
  SendLobby(*p, 0);
}

// Shows the message locally before sending it. LobbyHandler raises no event for a message whose
// sender is the own id, so this event is the only one the sender gets. The LastMessage fields are
// set first because listeners read them during the event.
void TXLan::PublicServerSendMessage(uint32_t Id, const std::string& Text) {
  LastMessageFrom = FOwnLobbyId;
  LastMessageTo = Id;
  LastMessage = Text;
  DoLobbyEvent(23);
  TPooled p(cLTS_CMD_SERVER_MESSAGE);
  p->WriteShortString(Text);
  SendLobby(*p, Id);
}

// Works as PublicServerSendMessage does, with event 24 and the session command.
void TXLan::PublicServerSendSessionMessage(uint32_t Id, const std::string& Text) {
  LastMessageFrom = FOwnLobbyId;
  LastMessageTo = Id;
  LastMessage = Text;
  DoLobbyEvent(24);
  TPooled p(cLTS_CMD_SERVER_SESSION_MSG);
  p->WriteShortString(Text);
  SendLobby(*p, Id);
}

void TXLan::PublicServerSendSessionParser(uint32_t Id, int32_t ParserId, TKVRParserStruct* Node) {
  if (FState == 0 || !Node) return;
  FReceivedParserId = ParserId;
  LastMessageFrom = FOwnLobbyId;
  LastMessageTo = Id;
  DoLobbyEvent(37);
  TPooled p(cLTS_CMD_SERVER_SESSION_PARSER);
  p->WriteInteger(ParserId);
  TMemoryStream s;
  Node->SaveToBinaryStream(s);
  // The node's bytes run to the end of the payload with no length in front; the receiver takes
  // whatever follows the parser id.
  p->WriteBuffer(s.Memory(), int32_t(s.Size()));
  SendLobby(*p, Id);
  // Saving left the position at the end of the stream; without the rewind the load would find
  // nothing to read.
  s.SetPosition(0);
  FReceivedParser->LoadFromBinaryStream(s);
}

// The id asked about goes in the payload while the package is addressed to the server. The reply
// updates the model's client and raises event 32.
void TXLan::PublicServerUpdateClientInfo(uint32_t Id) {
  TPooled p(cLTS_CMD_SERVER_CLIENTINFO);
  p->WriteInteger(int32_t(Id));
  SendLobby(*p, 0);
}

void TXLan::PublicServerUpdateMySessionInfo() {
  TPooled p(cLTS_CMD_SERVER_SESSION_INFO);
  SendLobby(*p, 0);
}

// The reply replaces the contents of FReceivedParser with one item per user and raises event 36.
void TXLan::PublicServerUpdateTopUsers(int32_t Count) {
  TPooled p(cLTS_CMD_SERVER_GET_TOP_USERS);
  p->WriteInteger(Count);
  SendLobby(*p, 0);
}

// Only the host may close. The Closed mark in the model is set when the server's notice comes
// back, not here.
void TXLan::PublicServerCloseSession() {
  if (!IsPublicServerMode() || !IsHost()) return;
  TPooled p(cLTS_CMD_SERVER_SESSION_CLOSE);
  SendLobby(*p, 0);
}

// ---- Session operations in lobby mode -----------------------------------------------------------

void TXLan::LobbyCreateGame(const std::string& Password) {
  // The password goes to the lobby server in the request; the local server record keeps neither it
  // nor the Secured mark.
  FServer->Secured = false;
  FServer->Password.clear();
  // The host is its own server, so both records carry the same lobby id.
  FServer->ID = FOwnLobbyId;
  FOwn->ID = FOwnLobbyId;
  TPooled p(cLTS_CMD_SERVER_SESSION_CREATE);
  p->WriteInteger(FServer->MaxPlayers);
  p->WriteShortString(Password);
  p->WriteShortString(FServer->Name);
  p->WriteShortString(FServer->MapFile);
  p->WriteInteger(FServer->Money);
  p->WriteBoolean(FServer->FogOfWar);
  p->WriteByte(FServer->BattleField);
  SendLobby(*p, 0);
}

// In lobby mode Host is not a network address but the master's lobby id in decimal. It tells the
// server about the join first, then sends the master a LAN join request with the password and the
// own record.
void TXLan::LobbyJoinGame(const std::string& Password, const std::string& Host) {
  uint32_t master = 0;
  // Checking for digits only and at most ten of them keeps stoull from throwing. "1234" gives
  // 1234, "12a" gives 0, and "5000000000" passes this test but exceeds 32 bits, so the next step
  // makes it 0.
  if (!Host.empty() && Host.size() <= 10 && Host.find_first_not_of("0123456789") == std::string::npos) {
    const uint64_t v = std::stoull(Host);
    master = v <= 0xFFFFFFFFull ? uint32_t(v) : 0;
  }
  FServer->ID = master;
  FOwn->ID = FOwnLobbyId;
  {
    // The inner block returns this package to the pool before the next one is taken.
    TPooled p(cLTS_CMD_SERVER_SESSION_JOIN);
    p->WriteInteger(int32_t(master));
    SendLobby(*p, 0);
  }
  TPooled j(cLanJoin);
  j->WriteString(Password);
  FOwn->WriteTo(*j);
  SendLobby(*j, master);
}

// Sends the final line-up as a count followed by id and team pairs, the same five-byte entries
// that ReadIdBytes takes apart.
void TXLan::LobbyLockServer() {
  TPooled p(cLTS_CMD_SERVER_SESSION_LOCK);
  p->WriteInteger(int32_t(FClients.size()));
  for (TXLanClientInfoBase* c : FClients) {
    p->WriteInteger(int32_t(c->ID));
    p->WriteByte(c->Team);
  }
  SendLobby(*p, 0);
}

// Changes the local model only and sends nothing; the request that tells the server is in
// LobbyTerminated.
void TXLan::LobbyLeaveOwnSession() {
  if (FPublicServer) FPublicServer->LeaveSession(FPublicServer->FindClient(FOwnLobbyId));
}

void TXLan::LobbyTerminated() {
  ClearClients();
  TPooled p(cLTS_CMD_SERVER_SESSION_LEAVE);
  SendLobby(*p, 0);
}

// The own record is excluded because FOwn owns it and it must outlive any session.
void TXLan::LobbyRemoveClientRecord(uint32_t Id) {
  TXLanClientInfoBase* c = FindClientInfo(Id);
  if (c && c != FOwn.get()) RemoveRecord(c);
}

// ---- Replies and notices ------------------------------------------------------------------------

void TXLan::LobbyHandler(TXPackage& Package) {
  // Kept for comparison as well as use: Terminate and the lobby events can run code that leaves
  // the lobby and destroys the model, so branches that go on using it afterwards compare it with
  // FPublicServer first.
  TXLanPublicServer* model = FPublicServer.get();
  if (!model) return;
  const uint16_t cmd = Package.GetCommand();
  const uint32_t sender = Package.GetSender();
  TLobbyReader r{Package};
  switch (cmd) {
    case cLTS_CMD_USER_AUTHENTICATE:
    case cLTS_CMD_USER_REGISTER: {
      const bool login = cmd == cLTS_CMD_USER_AUTHENTICATE;
      const uint8_t result = r.Byte();
      // Checked here already because a refusal need carry no more than the result byte; the
      // profile and lists are read only after a success.
      if (Cut(r, Package)) return;
      FOwnLobbyId = sender;
      if (sender == 0 || result != 0) {
        // Starts with the general failure code, which also covers sender 0 and unlisted results.
        // Result 3 becomes 19 for a login but 21 for a registration; result 6 becomes 22 for a
        // registration and stays 17 for a login.
        int code = login ? 17 : 20;
        if (result == 4)
          code = 15;
        else if (result == 5)
          code = 16;
        else if (login && result == 2)
          code = 18;
        else if (login && result == 3)
          code = 19;
        else if (!login && result == 3)
          code = 21;
        else if (!login && result == 6)
          code = 22;
        DoLobbyEvent(code);
        return;
      }
      // A copy, so that fields the reply does not carry, such as the e-mail and password, survive
      // when it replaces Profile after the second Cut.
      TXLanLobbyProfile profile = Profile;
      profile.Nick = r.Short();
      profile.Country = r.Short();
      profile.Score = r.Int();
      profile.GamesPlayed = r.Int();
      profile.GamesWin = r.Int();
      profile.LastGameTime = r.Date();
      profile.Info = r.Short();
      struct TUser {
        uint32_t Id;
        uint8_t States;
        std::string Nick, Country, Info;
      };
      struct TSession {
        uint32_t Master;
        TSessionValues Values;
        std::vector<uint32_t> Members;
      };
      std::vector<TUser> users;
      std::vector<TSession> sessions;
      // Each run ends with an id of 0.
      for (;;) {
        TUser u;
        u.Id = r.Id();
        // A failed read also gives 0, so a cut payload ends this loop, and the session loop below
        // then stops at its first id.
        if (!r.Ok || u.Id == 0) break;
        u.States = r.Byte();
        u.Nick = r.Short();
        u.Country = r.Short();
        u.Info = r.Short();
        users.push_back(std::move(u));
      }
      for (;;) {
        TSession s;
        s.Master = r.Id();
        if (!r.Ok || s.Master == 0) break;
        s.Values.Read(r);
        s.Members.resize(size_t(r.Count(4)));
        for (uint32_t& m : s.Members) m = r.Id();
        // An entry cut in the middle is still added, which does no harm because Cut discards both
        // lists before the model is touched.
        sessions.push_back(std::move(s));
      }
      if (Cut(r, Package)) return;
      Profile = std::move(profile);
      FOwn->Name = Profile.Nick;
      for (const TUser& u : users) {
        TXLanPublicServerClient* c = model->FindOrAddClient(u.Id);
        c->States = u.States;
        c->Nick = u.Nick;
        c->Country = u.Country;
        c->Info = u.Info;
      }
      for (const TSession& s : sessions) {
        // Masters and members are found or added, so a session may name a user who was missing
        // from the user list.
        TXLanPublicServerSession* session = model->CreateSession(model->FindOrAddClient(s.Master));
        s.Values.ApplyTo(*session);
        for (uint32_t m : s.Members) session->AddSessionMember(model->FindOrAddClient(m));
      }
      // Raised last, so listeners see users, sessions and members complete.
      DoLobbyEvent(14);
      return;
    }
    case cLTS_CMD_USER_SESSION_CREATE: {
      const uint8_t states = r.Byte();
      TSessionValues values;
      values.Read(r);
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* master = model->FindOrAddClient(sender);
      LastMessageFrom = sender;
      TXLanPublicServerSession* s = model->CreateSession(master);
      master->States = states;
      values.ApplyTo(*s);
      DoLobbyEvent(25);
      return;
    }
    case cLTS_CMD_USER_SESSION_JOIN: {
      const uint32_t masterId = r.Id();
      const uint8_t states = r.Byte();
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* user = model->FindClient(sender);
      LastMessageFrom = sender;
      if (!user) return;
      // Leaving comes first so that the user is not left in two sessions. The master is looked up
      // afterwards, in the model as the leave left it.
      model->LeaveSession(user);
      LastMessageTo = masterId;
      TXLanPublicServerClient* master = model->FindClient(masterId);
      // If the master is unknown or has no session, the user ends up in none, and the event is
      // still raised.
      if (master && master->Session) master->Session->AddSessionMember(user);
      user->States = states;
      DoLobbyEvent(26);
      return;
    }
    case cLTS_CMD_USER_SESSION_LEAVE: {
      const bool closed = r.Bool();
      const std::vector<TIdByte> states = ReadIdBytes(r);
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* user = model->FindClient(sender);
      LastMessageFrom = sender;
      LastMessageTo = sender;
      if (!user) return;
      TXLanPublicServerSession* session = user->Session;
      // Read before anything is removed, because the session may be gone by the time the id is
      // needed. It is 0 without a session or master.
      const uint32_t masterId = session && session->GetMaster() ? session->GetMaster()->ID : 0;
      LastMessageTo = masterId;
      if (closed) {
        TXLanPublicServerClient* own = model->FindClient(FOwnLobbyId);
        if (session && own && own->Session == session) Terminate(0);
        // Terminate may have led to leaving the lobby; model would then point to freed memory.
        if (FPublicServer.get() != model) return;
        // Terminate may also have removed this session already, so it is looked up again before
        // deletion.
        if (model->IndexOfSession(session) >= 0) model->DeleteSession(session);
      } else {
        model->LeaveSession(user);
        // When this side hosts the session, the leaver's LAN record has to go as well as its place
        // in the model.
        if (masterId != 0 && masterId == FOwnLobbyId) LobbyRemoveClientRecord(sender);
      }
      for (const TIdByte& e : states)
        if (TXLanPublicServerClient* c = model->FindClient(e.Id)) c->States = e.Value;
      DoLobbyEvent(29);
      return;
    }
    case cLTS_CMD_USER_SESSION_LOCK: {
      const std::vector<TIdByte> states = ReadIdBytes(r);
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* master = model->FindClient(sender);
      if (!master) return;
      if (master->Session) master->Session->Locked = true;
      for (const TIdByte& e : states)
        if (TXLanPublicServerClient* c = model->FindClient(e.Id)) c->States = e.Value;
      DoLobbyEvent(27);
      return;
    }
    case cLTS_CMD_USER_SESSION_INFO: {
      TSessionValues values;
      values.Read(r);
      const std::vector<TIdByte> states = ReadIdBytes(r);
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* master = model->FindOrAddClient(sender);
      // Creates the session if the model has none for this master, so the information notice also
      // works without an earlier create notice.
      TXLanPublicServerSession* s = master->Session ? master->Session : model->CreateSession(master);
      values.ApplyTo(*s);
      for (const TIdByte& e : states)
        if (TXLanPublicServerClient* c = model->FindClient(e.Id)) {
          c->States = e.Value;
          // Adds listed clients the model knows. Members absent from the list are not removed
          // here.
          s->AddSessionMember(c);
        }
      DoLobbyEvent(30);
      return;
    }
    case cLTS_CMD_USER_SESSION_CLOSE: {
      r.Date();  // eight bytes the lobby server sends and this side does not use
      // Each entry is eight bytes, an id and a score, so three entries need 24. The date has to be
      // read first although unused, or the count would be taken from its bytes.
      std::vector<TIdInt> scores(size_t(r.Count(8)));
      for (TIdInt& e : scores) {
        e.Id = r.Id();
        e.Value = r.Int();
      }
      if (Cut(r, Package)) return;
      TXLanPublicServerClient* master = model->FindClient(sender);
      if (!master) return;
      // Only marks the session; it stays in the model until a leave notice with the closed flag
      // deletes it or its members leave.
      if (master->Session) master->Session->Closed = true;
      for (const TIdInt& e : scores)
        if (TXLanPublicServerClient* c = model->FindClient(e.Id)) c->Score = e.Value;
      DoLobbyEvent(28);
      return;
    }
    case cLTS_CMD_USER_SESSION_CLIENT_UPDATE: {
      const uint8_t team = r.Byte();
      if (Cut(r, Package)) return;
      // The team belongs to the LAN record of the running session, not to the lobby model, and no
      // lobby event is raised.
      if (TXLanClientInfoBase* c = FindClientInfo(sender)) c->Team = team;
      return;
    }
    case cLTS_CMD_USER_CLIENTINFO: {
      const uint32_t id = r.Id();
      const uint8_t states = r.Byte();
      // Initializers in one declaration run from left to right, so these reads follow the wire
      // order; do not reorder the names.
      std::string nick = r.Short(), country = r.Short();
      const int32_t score = r.Int(), played = r.Int(), won = r.Int();
      const TDateTime last = r.Date();
      std::string info = r.Short();
      if (Cut(r, Package)) return;
      LastMessageFrom = id;
      TXLanPublicServerClient* c = model->FindClient(id);
      if (!c) return;
      c->States = states;
      c->Nick = nick;
      c->Country = country;
      c->Score = score;
      c->GamesPlayed = played;
      c->GamesWin = won;
      c->LastGame = last;
      c->Info = info;
      // The own data lives in two places, the model's client and Profile, and both must show the
      // new values before the event.
      if (id == FOwnLobbyId) {
        Profile.Nick = nick;
        Profile.Country = country;
        Profile.Score = score;
        Profile.GamesPlayed = played;
        Profile.GamesWin = won;
        Profile.LastGameTime = last;
        Profile.Info = info;
      }
      DoLobbyEvent(32);
      return;
    }
    case cLTS_CMD_USER_CONNECTED:
    case cLTS_CMD_USER_UPDATE_INFO: {
      std::string nick = r.Short(), country = r.Short(), info = r.Short();
      const uint8_t states = r.Byte();
      if (Cut(r, Package)) return;
      const bool connected = cmd == cLTS_CMD_USER_CONNECTED;
      // Both notices share a layout, but only a connect may add a client; an update for an unknown
      // one is ignored.
      TXLanPublicServerClient* c = connected ? model->FindOrAddClient(sender) : model->FindClient(sender);
      if (!c) return;
      c->Nick = std::move(nick);
      c->Country = std::move(country);
      c->Info = std::move(info);
      if (connected) c->ID = sender;
      c->States = states;
      DoLobbyEvent(connected ? 33 : 35);
      return;
    }
    case cLTS_CMD_USER_DISCONNECTED: {
      TXLanPublicServerClient* c = model->FindClient(sender);
      if (!c) return;
      // Raised before the removal so that listeners can still look the client up.
      DoLobbyEvent(34);
      // The listener may have left the lobby or changed the client list, so both the model and the
      // client are checked afresh.
      if (FPublicServer.get() == model) model->RemoveClient(model->FindClient(sender));
      return;
    }
    case cLTS_CMD_USER_MESSAGE:
    case cLTS_CMD_USER_SESSION_MSG: {
      std::string text = r.Short();
      if (Cut(r, Package)) return;
      LastMessageFrom = sender;
      LastMessageTo = Package.GetReceiver();
      LastMessage = std::move(text);
      // An echo of an own message updates the fields but raises no event, since the send methods
      // raised it already.
      if (sender != FOwnLobbyId) DoLobbyEvent(cmd == cLTS_CMD_USER_MESSAGE ? 23 : 24);
      return;
    }
    case cLTS_CMD_USER_SESSION_PARSER: {
      const int32_t parserId = r.Int();
      if (Cut(r, Package)) return;
      TStringStream s(std::string(reinterpret_cast<const char*>(Package.GetPayload() + Package.GetPosition()),
                                  size_t(Package.GetRemaining())));
      // A trial load into a scratch node: a damaged one is refused here before FReceivedParser is
      // overwritten. The stream is then rewound and loaded again into the kept node.
      auto node = std::make_unique<TKVRParserStruct>();
      if (!node->LoadFromBinaryStream(s)) {
        DebugLogError(std::string("Lobby package ") + LobbyName(cmd) + " (" + UIntToStr(Package.GetSize()) +
                      " bytes) holds a damaged node: ignored");
        return;
      }
      LastMessageFrom = sender;
      LastMessageTo = Package.GetReceiver();
      FReceivedParserId = parserId;
      s.SetPosition(0);
      FReceivedParser->LoadFromBinaryStream(s);
      if (sender != FOwnLobbyId) DoLobbyEvent(37);
      return;
    }
    case cLTS_CMD_USER_USER_EXIST: {
      // The value is not needed, but the string must be read to reach the flag behind it.
      r.Short();
      const bool exists = r.Bool();
      if (Cut(r, Package)) return;
      DoLobbyEvent(exists ? 12 : 13);
      return;
    }
    case cLTS_CMD_USER_GET_TOP_USERS: {
      struct TTop {
        std::string Nick, Country;
        int32_t Score, Games, Wins;
        TDateTime Last;
      };
      std::vector<TTop> list;
      while (r.Ok && !r.AtEnd()) {
        // A byte of 1 precedes each entry, and another value ends the list. The payload may also
        // simply end after an entry, and a failed read gives 0 and leaves the loop.
        if (r.Byte() != 1) break;
        TTop t;
        t.Nick = r.Short();
        t.Country = r.Short();
        t.Score = r.Int();
        t.Games = r.Int();
        t.Wins = r.Int();
        t.Last = r.Date();
        list.push_back(std::move(t));
      }
      if (Cut(r, Package)) return;
      FReceivedParser->Clear();
      for (const TTop& t : list) {
        TKVRParserStruct* item = new TKVRParserStruct(FReceivedParser.get());
        item->SetName("*");
        item->WriteString("nick", t.Nick);
        item->WriteString("country", t.Country);
        item->WriteInteger("score", t.Score);
        item->WriteInteger("games", t.Games);
        item->WriteInteger("wins", t.Wins);
        item->WriteString("lasttime", FormatDateTime("tt", t.Last));
      }
      DoLobbyEvent(36);
      return;
    }
    case cLTS_CMD_USER_SESSION_KICK: {
      // Acts only on kicks sent under the own id, and below only if the kicked client is in a
      // session this side masters. The LAN record is removed, while the lobby model is left alone
      // and no event is raised.
      if (sender != FOwnLobbyId) return;
      const uint32_t kicked = r.Id();
      if (Cut(r, Package)) return;
      LastMessageTo = kicked;
      TXLanPublicServerClient* c = model->FindClient(kicked);
      if (c && c->Session && c->Session->GetMaster() && c->Session->GetMaster()->ID == FOwnLobbyId)
        LobbyRemoveClientRecord(kicked);
      return;
    }
    default:
      return;
  }
}

}  // namespace kvr
