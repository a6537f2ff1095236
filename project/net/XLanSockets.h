#pragma once
// The socket components of the LAN transport: non-blocking POSIX sockets driven on the main thread
// by Qt socket notifiers (a Qt application object must exist).
//
// TXLanConnection is one TCP connection (the client's, or one accepted by the server). It has one
// locked outgoing buffer: SendPackageBytes copies a whole package into it with the given sender and
// receiver and writes as far as the socket takes; the rest goes when the socket is writable. Sends
// from the send thread and from the main thread therefore never interleave inside a package.
//
// Events reach a TXLanSocketEvents sink on the main thread while the component is bound to it.
// Handlers may close the component they were called from: the connection stays alive until the
// handler returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;
class QSocketNotifier;

namespace kvr {

class TXPackage;
class TXLanConnection;

inline constexpr uint16_t cLanTcpPort = 31523;
inline constexpr uint16_t cLanUdpPort = 31524;
// The most bytes a connection holds for a peer that does not read; beyond it the connection goes.
inline constexpr size_t cMaxPendingBytes = 64u * 1024u * 1024u;

class TXLanSocketEvents {
public:
  virtual ~TXLanSocketEvents() = default;
  virtual void OnSocketConnect(TXLanConnection& Connection) = 0;
  virtual void OnSocketDisconnect(TXLanConnection& Connection) = 0;
  virtual void OnSocketRead(TXLanConnection& Connection) = 0;
  // A socket error of a component (connecting, listening); Code is the errno value.
  virtual void OnSocketError(int Code) = 0;
};

// ---- Addresses ----------------------------------------------------------------------------------
// Ids are IPv4 addresses with the four bytes in network order as they lie in memory (the value of
// in_addr.s_addr).

// The host name (at most 255 characters; "localhost" when the system gives none).
std::string GetLocalHostName();
// The first up, non-loopback, broadcast-capable IPv4 interface's address (0 when none).
uint32_t GetLocalAddress();
// Every IPv4 address of this machine's interfaces that are up (loopback included).
std::vector<uint32_t> LanOwnAddresses();
bool LanIsOwnAddress(uint32_t Address);
// The broadcast addresses of the broadcast-capable interfaces ("255.255.255.255" when none).
std::vector<uint32_t> LanBroadcastAddresses();
// Dotted text and the 32-bit form (inet_addr / inet_ntoa): an invalid text gives 0xFFFFFFFF.
uint32_t StrToAddress(const std::string& Text);
std::string AddressToStr(uint32_t Address);

// ---- TCP ----------------------------------------------------------------------------------------

class TXLanConnection : public std::enable_shared_from_this<TXLanConnection> {
public:
  using THandler = std::function<void(TXLanConnection&)>;
  TXLanConnection(int Socket, bool Connecting, THandler OnReady, THandler OnRead, THandler OnClosed);
  ~TXLanConnection();
  TXLanConnection(const TXLanConnection&) = delete;
  TXLanConnection& operator=(const TXLanConnection&) = delete;

  int Socket() const { return FSocket; }
  bool IsConnected() const { return FSocket >= 0 && !FConnecting; }
  uint32_t RemoteAddress() const { return FRemoteAddress; }
  uint32_t LocalAddress() const { return FLocalAddress; }
  // Copies Size bytes of a package into the outgoing buffer with the header's sender and receiver
  // replaced, and writes what the socket takes. Any thread. False when the connection is closed.
  bool SendPackageBytes(const uint8_t* Bytes, int32_t Size, uint32_t Sender, uint32_t Receiver);
  // Bytes still waiting in the outgoing buffer.
  size_t PendingBytes();
  // TCP_NODELAY: 0 on success, else the errno value.
  int SetNoDelay(int On);
  // Closes the socket; no handler runs afterwards.
  void Close();

  // The receive package of the transport (main thread). Shared, so that the package being handled
  // outlives a handler that drops the connection's.
  std::shared_ptr<TXPackage> ReceivePackage;

private:
  void HandleReadable();
  void HandleWritable();
  void Flush(std::unique_lock<std::mutex>& Lock);
  void WantWrite();
  void UpdateAddresses();

  int FSocket;
  bool FConnecting;
  uint32_t FRemoteAddress = 0;
  uint32_t FLocalAddress = 0;
  THandler FOnReady, FOnRead, FOnClosed;
  std::unique_ptr<QObject> FContext;
  std::unique_ptr<QSocketNotifier> FReadNotifier, FWriteNotifier;
  std::mutex FOutLock;
  std::vector<uint8_t> FOut;
  size_t FOutStart = 0;
  bool FBroken = false;
};

// The TCP client component.
class TXLanTcpClient {
public:
  TXLanTcpClient();
  ~TXLanTcpClient();
  std::string Host;
  uint16_t Port = cLanTcpPort;
  void SetEvents(TXLanSocketEvents* Events) { FEvents = Events; }
  // Starts connecting to Host:Port; the connect event follows, or the error event.
  void Open();
  void Close();
  bool IsOpen() const { return FConnection != nullptr; }
  TXLanConnection* Connection() const { return FConnection.get(); }
  std::shared_ptr<TXLanConnection> SharedConnection() const { return FConnection; }

private:
  TXLanSocketEvents* FEvents = nullptr;
  std::shared_ptr<TXLanConnection> FConnection;
};

// The TCP server component: listens on Port and keeps the accepted connections.
class TXLanTcpServer {
public:
  TXLanTcpServer();
  ~TXLanTcpServer();
  uint16_t Port = cLanTcpPort;
  void SetEvents(TXLanSocketEvents* Events) { FEvents = Events; }
  void Open();
  void Close();
  bool IsOpen() const { return FSocket >= 0; }
  const std::vector<std::shared_ptr<TXLanConnection>>& Connections() const { return FConnections; }
  // Closes one accepted connection (its disconnect event runs first).
  void Disconnect(TXLanConnection& Connection);

private:
  void Accept();
  void Drop(TXLanConnection& Connection);
  TXLanSocketEvents* FEvents = nullptr;
  int FSocket = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::vector<std::shared_ptr<TXLanConnection>> FConnections;
};

// ---- UDP ----------------------------------------------------------------------------------------

// The discovery listener: one datagram at a time to OnRead(bytes, size, source address). Datagrams
// from this machine's own addresses are dropped.
class TXLanUdpServer {
public:
  using TReadHandler = std::function<void(const uint8_t*, int32_t, uint32_t)>;
  TXLanUdpServer();
  ~TXLanUdpServer();
  uint16_t Port = cLanUdpPort;
  TReadHandler OnRead;
  // Binds the port (SO_REUSEADDR); false (and a log line) when that fails.
  bool Open();
  void Close();
  bool IsOpen() const { return FSocket >= 0; }

private:
  void Receive();
  int FSocket = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

// The discovery sender.
class TXLanUdpClient {
public:
  TXLanUdpClient();
  ~TXLanUdpClient();
  // The current destination; Broadcast sends to every interface's broadcast address.
  uint32_t Host = 0;
  uint16_t Port = cLanUdpPort;
  bool Broadcast = false;
  bool SendPackageBytes(const uint8_t* Bytes, int32_t Size, uint32_t Sender, uint32_t Receiver);

private:
  int FSocket = -1;
  std::vector<uint8_t> FDatagram;
};

}  // namespace kvr
