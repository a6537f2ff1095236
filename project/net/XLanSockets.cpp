/*
 * Wraps non-blocking IPv4 TCP and UDP sockets and drives them with Qt socket notifiers. A TCP
 * client or server makes shared connection objects and turns their ready, read and closed
 * callbacks into socket events. Outgoing packages get sender and receiver written into their
 * header, then go into a locked queue that is sent at once as far as the socket takes it; the
 * write notifier sends the rest. Sending may happen on another thread, but the notifiers are
 * switched only on the thread that owns them. UDP sends each package as one datagram, to one host
 * or to every broadcast address. Addresses stay in network byte order throughout, ports in host
 * order until a socket address is built.
 */
#include "project/net/XLanSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "project/net/XPackage.h"

namespace kvr {

namespace {

void SetNonBlocking(int Fd) {
  const int flags = fcntl(Fd, F_GETFL, 0);
  if (flags >= 0) fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
  // Keeps the descriptor from being inherited by a program this process starts, which would
  // otherwise hold the port or connection open.
  fcntl(Fd, F_SETFD, FD_CLOEXEC);
}

// Sender goes to bytes 6 to 9 and receiver to bytes 10 to 13, lowest byte first: 0x01020304 is
// stored as 04 03 02 01. The header therefore needs at least 14 bytes, which both SendPackageBytes
// methods check before calling.
void PatchHeader(uint8_t* Header, uint32_t Sender, uint32_t Receiver) {
  for (int i = 0; i < 4; ++i) {
    Header[6 + i] = uint8_t(Sender >> (8 * i));
    Header[10 + i] = uint8_t(Receiver >> (8 * i));
  }
}

struct TInterface {
  uint32_t Address;
  uint32_t Broadcast;
  bool Loopback;
  bool CanBroadcast;
};

// Lists the IPv4 addresses of interfaces that are up, read afresh on every call so that network
// changes show. An interface with several addresses appears several times; a failed query gives an
// empty list.
std::vector<TInterface> Interfaces() {
  std::vector<TInterface> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    TInterface it{};
    it.Address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    it.Loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    it.CanBroadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
    // An interface without a broadcast address of its own gets 255.255.255.255.
    it.Broadcast = it.CanBroadcast && i->ifa_broadaddr
                       ? reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr
                       : INADDR_BROADCAST;
    list.push_back(it);
  }
  freeifaddrs(all);
  return list;
}

sockaddr_in MakeAddress(uint32_t Address, uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Address;
  a.sin_port = htons(Port);
  return a;
}

}  // namespace

// ---- Addresses ----------------------------------------------------------------------------------

std::string GetLocalHostName() {
  // The buffer is zeroed and gethostname is given one byte less than its size, so a name cut to
  // fit still ends in a zero.
  char name[256] = {};
  if (gethostname(name, 255) != 0 || name[0] == 0) return "localhost";
  name[255] = 0;
  return name;
}

// The first interface that can broadcast and is not loopback wins, in system order; 0 means there
// is none.
uint32_t GetLocalAddress() {
  for (const TInterface& i : Interfaces())
    if (!i.Loopback && i.CanBroadcast) return i.Address;
  return 0;
}

std::vector<uint32_t> LanOwnAddresses() {
  std::vector<uint32_t> list;
  for (const TInterface& i : Interfaces()) list.push_back(i.Address);
  return list;
}

bool LanIsOwnAddress(uint32_t Address) {
  for (const TInterface& i : Interfaces())
    if (i.Address == Address) return true;
  return false;
}

std::vector<uint32_t> LanBroadcastAddresses() {
  std::vector<uint32_t> list;
  for (const TInterface& i : Interfaces())
    if (!i.Loopback && i.CanBroadcast) list.push_back(i.Broadcast);
  // With no usable interface the limited broadcast address is still tried, so the result is never
  // empty.
  if (list.empty()) list.push_back(INADDR_BROADCAST);
  return list;
}

// Takes dotted text only and resolves no names; malformed text gives INADDR_NONE, the same value
// as 255.255.255.255.
uint32_t StrToAddress(const std::string& Text) { return inet_addr(Text.c_str()); }

std::string AddressToStr(uint32_t Address) {
  in_addr a{};
  a.s_addr = Address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// ---- TXLanConnection ----------------------------------------------------------------------------

TXLanConnection::TXLanConnection(int Socket, bool Connecting, THandler OnReady, THandler OnRead,
                                 THandler OnClosed)
    : FSocket(Socket),
      FConnecting(Connecting),
      FOnReady(std::move(OnReady)),
      FOnRead(std::move(OnRead)),
      FOnClosed(std::move(OnClosed)),
      FContext(std::make_unique<QObject>()) {
  SetNonBlocking(FSocket);
  FReadNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
  FWriteNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Write);
  // While connecting, only writability matters, since it signals the end of the attempt.
  // Afterwards reading is on, and writing is on only while bytes wait.
  FReadNotifier->setEnabled(!FConnecting);
  FWriteNotifier->setEnabled(FConnecting);
  QObject::connect(FReadNotifier.get(), &QSocketNotifier::activated, FContext.get(), [this] {
    // A handler may drop the owner's reference to this connection; the extra one keeps the object
    // alive until the call returns.
    auto keep = shared_from_this();
    HandleReadable();
  });
  QObject::connect(FWriteNotifier.get(), &QSocketNotifier::activated, FContext.get(), [this] {
    auto keep = shared_from_this();
    HandleWritable();
  });
  if (!FConnecting) UpdateAddresses();
}

TXLanConnection::~TXLanConnection() {
  Close();
  // The send thread may hold the last reference: the main thread's object is handed back to it.
  if (FContext && QThread::currentThread() != FContext->thread()) FContext.release()->deleteLater();
}

// Both addresses stay unset until this runs on an established socket; TXLanTcpClient relies on
// that to tell a failed connect from a later disconnect.
void TXLanConnection::UpdateAddresses() {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&a), &n) == 0) FRemoteAddress = a.sin_addr.s_addr;
  n = sizeof a;
  if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n) == 0) FLocalAddress = a.sin_addr.s_addr;
}

// The callbacks go first, so closing from this side raises no event. The socket and queue are
// changed under the lock because another thread may be inside SendPackageBytes; after this, that
// method returns false. A second call does nothing more.
void TXLanConnection::Close() {
  FOnReady = nullptr;
  FOnRead = nullptr;
  FOnClosed = nullptr;
  FReadNotifier.reset();
  FWriteNotifier.reset();
  std::lock_guard<std::mutex> lock(FOutLock);
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  FOut.clear();
  FOutStart = 0;
}

void TXLanConnection::HandleReadable() {
  if (FSocket < 0) return;
  char b;
  // Peeks at one byte without taking it, so the read handler still finds the whole stream. A
  // result of 0 means the peer has closed, and a temporary error simply waits for the next
  // activation.
  const ssize_t n = ::recv(FSocket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    // Calls a copy, because the handler may call Close, which clears FOnRead while it would still
    // be running.
    THandler read = FOnRead;
    if (read) read(*this);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Orderly shutdown or a reset: the connection is gone.
  if (FReadNotifier) FReadNotifier->setEnabled(false);
  THandler closed = FOnClosed;
  if (closed) closed(*this);
}

void TXLanConnection::HandleWritable() {
  if (FSocket < 0) return;
  if (FConnecting) {
    int error = 0;
    socklen_t n = sizeof error;
    // A non-blocking connect reports its outcome here: writability alone does not mean success,
    // SO_ERROR has to be 0.
    getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &n);
    FConnecting = false;
    if (error != 0) {
      FWriteNotifier->setEnabled(false);
      THandler closed = FOnClosed;
      // Hands the reason to the closed handler, which reads errno first. It is set after the
      // handler is copied, so the copy cannot overwrite it.
      errno = error;
      if (closed) closed(*this);
      return;
    }
    UpdateAddresses();
    FReadNotifier->setEnabled(true);
    {
      std::unique_lock<std::mutex> lock(FOutLock);
      // A writable socket would activate the notifier again and again, so it stays on only if
      // packages were queued during the connect.
      FWriteNotifier->setEnabled(FOut.size() > FOutStart);
    }
    // The queue lock is already released here, so the handler can send at once; SendPackageBytes
    // takes the same non-recursive mutex.
    THandler ready = FOnReady;
    if (ready) ready(*this);
    return;
  }
  std::unique_lock<std::mutex> lock(FOutLock);
  Flush(lock);
  if (FWriteNotifier) FWriteNotifier->setEnabled(FOut.size() > FOutStart);
}

// Sends from FOutStart until the queue is empty or the socket is full; the caller must hold
// FOutLock. With 100 bytes queued and 60 taken, FOutStart becomes 60 and 40 stay pending. Sent
// bytes are not removed one by one: the buffer is cleared once everything is out. While connecting
// nothing is sent and the queue just grows.
void TXLanConnection::Flush(std::unique_lock<std::mutex>&) {
  while (FSocket >= 0 && !FConnecting && FOutStart < FOut.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error code instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(FSocket, FOut.data() + FOutStart, FOut.size() - FOutStart, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      FOutStart += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The peer is gone; the read side reports the disconnect.
      FBroken = true;
      FOut.clear();
      FOutStart = 0;
    }
    break;
  }
  if (FOutStart >= FOut.size()) {
    FOut.clear();
    FOutStart = 0;
  }
}

// Qt notifiers may be switched only on their own thread, so a call from elsewhere is posted to
// FContext's thread. The posted call holds a weak reference: it neither prolongs the connection's
// life nor touches one that is gone. During a connect nothing is needed, as the write notifier is
// already on.
void TXLanConnection::WantWrite() {
  if (QThread::currentThread() == FContext->thread()) {
    if (FWriteNotifier && !FConnecting) FWriteNotifier->setEnabled(true);
    return;
  }
  std::weak_ptr<TXLanConnection> self = weak_from_this();
  QMetaObject::invokeMethod(
      FContext.get(),
      [self] {
        if (auto c = self.lock())
          if (c->FWriteNotifier && !c->FConnecting) c->FWriteNotifier->setEnabled(true);
      },
      Qt::QueuedConnection);
}

// True means the package was accepted for sending, not that it arrived. False means it is shorter
// than the 14 header bytes, the connection is closed or broken, or the queue limit would be
// passed. It may be called before the connect has finished; the package then waits in the queue.
bool TXLanConnection::SendPackageBytes(const uint8_t* Bytes, int32_t Size, uint32_t Sender, uint32_t Receiver) {
  if (Size < 14) return false;
  std::unique_lock<std::mutex> lock(FOutLock);
  if (FSocket < 0 || FBroken) return false;
  // Only unsent bytes count: with 1000 in the buffer, FOutStart at 400 and a package of 50, the
  // value compared is 650.
  if (FOut.size() - FOutStart + size_t(Size) > cMaxPendingBytes) {
    // The peer takes nothing: rather than grow without end, the connection goes; its read side
    // then reports the disconnect.
    FBroken = true;
    FOut.clear();
    FOutStart = 0;
    ::shutdown(FSocket, SHUT_RDWR);
    lock.unlock();
    DebugLogError("Connection to " + AddressToStr(FRemoteAddress) + ": the peer takes nothing, dropped");
    return false;
  }
  const size_t at = FOut.size();
  FOut.insert(FOut.end(), Bytes, Bytes + Size);
  // The copy in the queue is patched, not the caller's bytes, so one package can be sent to
  // several receivers in turn.
  PatchHeader(FOut.data() + at, Sender, Receiver);
  Flush(lock);
  const bool pending = FOut.size() > FOutStart;
  lock.unlock();
  if (pending) WantWrite();
  return true;
}

size_t TXLanConnection::PendingBytes() {
  std::lock_guard<std::mutex> lock(FOutLock);
  return FOut.size() - FOutStart;
}

// Gives 0 on success, otherwise the errno value. A nonzero On sends small packages at once instead
// of letting TCP gather them.
int TXLanConnection::SetNoDelay(int On) {
  if (FSocket < 0) return EBADF;
  const int v = On;
  return setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : errno;
}

// ---- TXLanTcpClient -----------------------------------------------------------------------------

TXLanTcpClient::TXLanTcpClient() = default;
TXLanTcpClient::~TXLanTcpClient() { Close(); }

// Starts a connect and returns before it completes; the outcome comes as OnSocketConnect or
// OnSocketError. Immediate failures are reported from inside this call. The name lookup is
// synchronous and takes the first IPv4 result.
void TXLanTcpClient::Open() {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  uint32_t address = INADDR_NONE;
  if (getaddrinfo(Host.c_str(), nullptr, &hints, &found) == 0 && found) {
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  TXLanSocketEvents* events = FEvents;
  if (address == INADDR_NONE) {
    if (events) events->OnSocketError(EHOSTUNREACH);
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    if (events) events->OnSocketError(errno);
    return;
  }
  SetNonBlocking(fd);
  const sockaddr_in a = MakeAddress(address, Port);
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // EINPROGRESS is the normal answer of a non-blocking connect; the connection's write notifier
  // picks up the result later.
  if (r != 0 && errno != EINPROGRESS) {
    // Saved first, because closing the descriptor may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (events) events->OnSocketError(error);
    return;
  }
  FConnection = std::make_shared<TXLanConnection>(
      fd, true,
      [this](TXLanConnection& c) {
        if (FEvents) FEvents->OnSocketConnect(c);
      },
      [this](TXLanConnection& c) {
        if (FEvents) FEvents->OnSocketRead(c);
      },
      [this](TXLanConnection& c) {
        const int error = errno;
        auto keep = c.shared_from_this();
        // The addresses are filled in only after a successful connect, so if both are still 0 the
        // attempt itself failed and is reported as an error, not as a disconnect.
        const bool wasConnected = c.LocalAddress() != 0 || c.RemoteAddress() != 0;
        TXLanSocketEvents* events = FEvents;
        if (!wasConnected) {
          Close();
          if (events) events->OnSocketError(error ? error : ECONNREFUSED);
          return;
        }
        if (events) events->OnSocketDisconnect(c);
        // The disconnect handler may already have closed this connection or opened a new one; only
        // the connection that ended is closed here.
        if (FConnection.get() == &c) Close();
      });
}

void TXLanTcpClient::Close() {
  if (!FConnection) return;
  // The member is emptied before closing, so a nested call finds nothing to do, and the local
  // reference keeps the object alive until its Close returns.
  std::shared_ptr<TXLanConnection> c = std::move(FConnection);
  c->Close();
}

// ---- TXLanTcpServer -----------------------------------------------------------------------------

TXLanTcpServer::TXLanTcpServer() = default;
TXLanTcpServer::~TXLanTcpServer() { Close(); }

void TXLanTcpServer::Open() {
  Close();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    if (FEvents) FEvents->OnSocketError(errno);
    return;
  }
  const int on = 1;
  // Allows listening again on the port while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  SetNonBlocking(fd);
  const sockaddr_in a = MakeAddress(INADDR_ANY, Port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    DebugLogError("TCP server: cannot listen on port " + IntToStr(Port) + ": " + std::strerror(error));
    if (FEvents) FEvents->OnSocketError(error);
    return;
  }
  FSocket = fd;
  FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

// Takes every waiting connection in one activation; the listening socket is non-blocking, so
// accept fails once none is left. FSocket is checked on each pass because a connect handler may
// close the server.
void TXLanTcpServer::Accept() {
  for (;;) {
    if (FSocket < 0) return;
    const int fd = ::accept(FSocket, nullptr, nullptr);
    if (fd < 0) return;
    auto c = std::make_shared<TXLanConnection>(
        fd, false, nullptr,
        [this](TXLanConnection& c) {
          if (FEvents) FEvents->OnSocketRead(c);
        },
        [this](TXLanConnection& c) { Drop(c); });
    // Stored before the event, so the handler already finds the connection in the list. An
    // accepted socket is connected from the start, hence no ready callback; the event is raised
    // here instead.
    FConnections.push_back(c);
    if (FEvents) FEvents->OnSocketConnect(*c);
  }
}

// Serves both a peer that went away and a local Disconnect, so either way OnSocketDisconnect is
// raised, while the connection is still listed and open. The list is searched after the event,
// since the handler may have changed it. The extra reference keeps the object valid past the
// erase.
void TXLanTcpServer::Drop(TXLanConnection& Connection) {
  auto keep = Connection.shared_from_this();
  if (FEvents) FEvents->OnSocketDisconnect(Connection);
  for (size_t i = 0; i < FConnections.size(); ++i)
    if (FConnections[i].get() == &Connection) {
      FConnections.erase(FConnections.begin() + long(i));
      break;
    }
  Connection.Close();
}

void TXLanTcpServer::Disconnect(TXLanConnection& Connection) { Drop(Connection); }

void TXLanTcpServer::Close() {
  FNotifier.reset();
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  // The list is moved out first, so nothing works on FConnections while its connections close.
  // They close without disconnect events.
  std::vector<std::shared_ptr<TXLanConnection>> list = std::move(FConnections);
  FConnections.clear();
  for (auto& c : list) c->Close();
}

// ---- UDP ----------------------------------------------------------------------------------------

TXLanUdpServer::TXLanUdpServer() = default;
TXLanUdpServer::~TXLanUdpServer() { Close(); }

// Binds the port on all interfaces and starts receiving; on failure it returns false and leaves
// the server closed.
bool TXLanUdpServer::Open() {
  Close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  SetNonBlocking(fd);
  const sockaddr_in a = MakeAddress(INADDR_ANY, Port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    DebugLogError("UDP server: cannot bind port " + IntToStr(Port) + ": " + std::strerror(errno));
    ::close(fd);
    return false;
  }
  FSocket = fd;
  FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Receive(); });
  return true;
}

void TXLanUdpServer::Close() {
  FNotifier.reset();
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

void TXLanUdpServer::Receive() {
  // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut. The buffer is
  // reused, so OnRead must copy what it wants to keep.
  static thread_local std::vector<uint8_t> datagram(65536);
  const std::vector<uint32_t> own = LanOwnAddresses();
  // At most 64 datagrams per activation, so heavy traffic cannot hold up the event loop; the
  // notifier fires again for the rest. The FSocket check ends the loop if OnRead closes the
  // server.
  for (int k = 0; k < 64 && FSocket >= 0; ++k) {
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = ::recvfrom(FSocket, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return;
    bool mine = false;
    // A broadcast also comes back to the machine that sent it, so datagrams from any of its own
    // addresses are skipped.
    for (uint32_t a : own) mine = mine || a == from.sin_addr.s_addr;
    if (mine || !OnRead) continue;
    OnRead(datagram.data(), int32_t(got), from.sin_addr.s_addr);
  }
}

TXLanUdpClient::TXLanUdpClient() {
  FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (FSocket >= 0) SetNonBlocking(FSocket);
}

TXLanUdpClient::~TXLanUdpClient() {
  if (FSocket >= 0) ::close(FSocket);
}

// Sends a patched copy to Host or, with Broadcast set, once per broadcast address: two such
// interfaces mean two datagrams. A failed target does not stop the others, but the result is true
// only if every send succeeded.
bool TXLanUdpClient::SendPackageBytes(const uint8_t* Bytes, int32_t Size, uint32_t Sender, uint32_t Receiver) {
  if (FSocket < 0 || Size < 14) return false;
  FDatagram.assign(Bytes, Bytes + Size);
  PatchHeader(FDatagram.data(), Sender, Receiver);
  std::vector<uint32_t> targets;
  if (Broadcast)
    targets = LanBroadcastAddresses();
  else
    targets.push_back(Host);
  int on = Broadcast ? 1 : 0;
  // The system refuses to send to a broadcast address without this option; it is on only for the
  // duration of a broadcast.
  setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  bool ok = true;
  for (uint32_t t : targets) {
    const sockaddr_in a = MakeAddress(t, Port);
    if (::sendto(FSocket, FDatagram.data(), FDatagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                 sizeof a) < 0)
      ok = false;
  }
  on = 0;
  setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  return ok;
}

}  // namespace kvr
