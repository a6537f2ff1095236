#pragma once
// Shared parts of the network tests: the Qt core application whose event loop drives the sockets,
// a private network namespace (nothing a test sends can reach a real network), raw peers that
// speak the package format directly, and a session manager that records what it is told.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "project/net/XLanManager.h"
#include "project/net/XPackage.h"

namespace kvrtest {

inline void EnsureQtCore() {
  static QCoreApplication* App = [] {
    static int Argc = 1;
    static char Name[] = "test";
    static char* Argv[] = {Name, nullptr};
    return new QCoreApplication(Argc, Argv);
  }();
  (void)App;
}

// Moves the test process into a network namespace of its own with the loopback interface up.
// False when the process may not (the caller skips).
inline bool EnterPrivateNetwork() {
  static const bool Ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
  }();
  return Ok;
}

// Inside the private network: a veth pair whose first end (10.7.0.1/24, broadcast-capable) gives a
// hosting side its address. Made once per process; false when it cannot be made.
inline bool EnsureHostInterface() {
  static const bool Ok = std::system(
                             "ip link add kvr0 type veth peer name kvr1 && ip addr add 10.7.0.1/24 brd + dev kvr0"
                             " && ip link set kvr0 up && ip link set kvr1 up") == 0;
  return Ok;
}

// Runs the event loop until Done() holds; false when it does not within the limit (a hung
// exchange fails the test instead of blocking it).
template <class F>
bool PumpUntil(F Done, int LimitMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
// Runs the event loop for a while (to show that something does not happen).
inline void PumpFor(int Ms) {
  PumpUntil([] { return false; }, Ms);
}

inline uint32_t Ip(const char* Text) { return inet_addr(Text); }

// A peer that speaks packages over a raw TCP socket.
class TRawPeer {
public:
  explicit TRawPeer(int AFd) : Fd(AFd) { fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK); }
  // Connects from Source (any address when empty) to Host:Port.
  static std::unique_ptr<TRawPeer> Connect(const char* Host, uint16_t Port, const char* Source = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (Source) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = inet_addr(Source);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(Host);
    a.sin_port = htons(Port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<TRawPeer>(fd);
  }
  ~TRawPeer() {
    if (Fd >= 0) close(Fd);
  }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  void SendBytes(const void* Data, size_t Size) {
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
      const ssize_t n = send(Fd, p, Size, MSG_NOSIGNAL);
      if (n <= 0) return;
      p += n;
      Size -= size_t(n);
    }
  }
  void Send(kvr::TXPackage& P, uint32_t Sender, uint32_t Receiver) {
    P.SetSender(Sender);
    P.SetReceiver(Receiver);
    SendBytes(P.GetBuffer(), size_t(P.GetBufferSize()));
  }
  // Takes every complete package that has arrived.
  void Poll() {
    for (;;) {
      if (!FIn) {
        FIn = std::make_unique<kvr::TXPackage>();
        FIn->Clear();
      }
      if (!FIn->ReadFromSocket(Fd)) break;
      Received.push_back(std::move(FIn));
    }
    char b;
    const ssize_t n = recv(Fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) Closed = true;
  }
  // The first received package with the command (after polling), or nullptr.
  kvr::TXPackage* Find(uint16_t Command) {
    Poll();
    for (auto& p : Received)
      if (p->GetCommand() == Command) return p.get();
    return nullptr;
  }
  int Count(uint16_t Command) {
    Poll();
    int n = 0;
    for (auto& p : Received) n += p->GetCommand() == Command;
    return n;
  }
  bool IsClosed() {
    Poll();
    return Closed;
  }

  int Fd;
  bool Closed = false;
  std::vector<std::unique_ptr<kvr::TXPackage>> Received;

private:
  std::unique_ptr<kvr::TXPackage> FIn;
};

// A listening socket on the loopback interface whose port the system picks.
class TRawListener {
public:
  TRawListener() {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Fd, 4);
    socklen_t n = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
  }
  ~TRawListener() { close(Fd); }
  std::unique_ptr<TRawPeer> Accept() {
    const int c = accept(Fd, nullptr, nullptr);
    return c < 0 ? nullptr : std::make_unique<TRawPeer>(c);
  }
  int Fd;
  uint16_t Port = 0;
};

// A session manager that records its events.
class TRecordingLan : public kvr::TXLanManager {
public:
  // The manager only keeps the pointer while the requests are made after it.
  TRecordingLan() : kvr::TXLanManager(&Requests) {}
  ~TRecordingLan() override {
    for (kvr::TXPackage* p : Incoming) kvr::ReleasePackage(p);
  }
  int Events(const std::string& Kind) const {
    int n = 0;
    for (const std::string& e : Log) n += e == Kind;
    return n;
  }
  int LobbyEvents(int Code) const {
    int n = 0;
    for (int c : Lobby) n += c == Code;
    return n;
  }
  kvr::TXProjectRequests Requests;
  std::vector<std::string> Log;
  std::vector<int> Lobby;
  std::vector<kvr::TXPackage*> Incoming;
  std::vector<uint16_t> Received;  // commands of the game packages received

  using kvr::TXLan::IsFromHost;
  using kvr::TXLan::OnUdpRead;

protected:
  void DoConnecting(kvr::TXLanClientInfoBase* R) override {
    Log.push_back("connecting");
    kvr::TXLanManager::DoConnecting(R);
  }
  void DoDisconnecting(kvr::TXLanClientInfoBase* R) override {
    Log.push_back("disconnecting");
    kvr::TXLanManager::DoDisconnecting(R);
  }
  void DoTerminated(int Code) override {
    Log.push_back("terminated " + std::to_string(Code));
    kvr::TXLanManager::DoTerminated(Code);
  }
  void DoClientEvent(kvr::TXLanClientInfoBase* R) override {
    Log.push_back("client");
    kvr::TXLanManager::DoClientEvent(R);
  }
  void DoError(kvr::TXLanClientInfoBase* R) override {
    Log.push_back("error");
    kvr::TXLanManager::DoError(R);
  }
  void DoParserReceived(kvr::TXLanClientInfoBase* R) override {
    Log.push_back("parser");
    kvr::TXLanManager::DoParserReceived(R);
  }
  void DoServerListChanged() override {
    Log.push_back("servers");
    kvr::TXLanManager::DoServerListChanged();
  }
  void DoLobbyEvent(int Code) override { Lobby.push_back(Code); }
  void DoGameStarted() override { Log.push_back("started"); }
  void DoPackageReceived(kvr::TXLanClientInfoBase* R, kvr::TXPackage& P) override {
    Received.push_back(P.GetCommand());
    kvr::TXLanManager::DoPackageReceived(R, P);
  }
  void QueueIncoming(kvr::TXPackage* P) override { Incoming.push_back(P); }
};

}  // namespace kvrtest
