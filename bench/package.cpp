// Action packages over loopback: a 1200 package of 40 actions of the recorded size is written,
// sent through a connection's outgoing buffer over a loopback TCP socket and received and parsed
// on the other end, as a cadencer step of a network game does. The allocation counter (a replaced
// global allocator) shows that the steady state allocates nothing; packages per second are the
// items per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include "bench/CountingNew.h"
#include "project/net/XLanSockets.h"
#include "project/net/XPackage.h"

namespace {

// One action as the record manager stores it: the action code, the player, the group and the
// object, the target point, a packed heading and the flags.
void WriteAction(kvr::TXPackage& P, int I) {
  P.WriteWord(uint16_t(10 + I % 7));
  P.WriteByte(uint8_t(I % 4));
  P.WriteInteger(1000 + I);
  P.WriteInteger(50000 + I * 3);
  P.WriteAffineVector({float(I), 0.5f, -float(I)});
  P.WritePackedFloat(float(I % 360), 0, 360);
  P.BeginWriteBitFields();
  for (int b = 0; b < 5; ++b) P.WriteBit(((I >> b) & 1) != 0);
  P.EndWriteBitFields();
}

int64_t ReadAction(kvr::TXPackage& P) {
  int64_t sum = P.ReadWord();
  sum += P.ReadByte();
  sum += P.ReadInteger();
  sum += P.ReadInteger();
  const kvr::TAffineVector v = P.ReadAffineVector();
  sum += int64_t(v.X);
  sum += int64_t(P.ReadPackedFloat(0, 360));
  P.BeginReadBitFields();
  for (int b = 0; b < 5; ++b) sum += P.ReadBit();
  P.EndReadBitFields();
  return sum;
}

void BM_ActionPackageOverLoopback(benchmark::State& State) {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  const int out = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    State.SkipWithError("no loopback connection");
    return;
  }
  const int in = accept(listener, nullptr, nullptr);
  const int on = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto connection = std::make_shared<kvr::TXLanConnection>(out, false, nullptr, nullptr, nullptr);

  kvr::TXPackage* send = kvr::AcquirePackage();
  kvr::TXPackage* receive = kvr::AcquirePackage();
  receive->Clear();
  int64_t checksum = 0;
  auto step = [&] {
    send->Init(1200);
    for (int i = 0; i < 40; ++i) WriteAction(*send, i);
    send->SendToSocket(*connection, 0x0100000A, 0);
    while (!receive->ReadFromSocket(in)) {
    }
    for (int i = 0; i < 40; ++i) checksum += ReadAction(*receive);
  };
  for (int i = 0; i < 16; ++i) step();  // buffers reach their size
  const long before = kvr::bench::gAllocations.load();
  for (auto _ : State) step();
  State.counters["allocations"] = double(kvr::bench::gAllocations.load() - before);
  State.counters["package_bytes"] = double(send->GetBufferSize());
  State.SetItemsProcessed(State.iterations());
  benchmark::DoNotOptimize(checksum);
  kvr::ReleasePackage(send);
  kvr::ReleasePackage(receive);
  connection.reset();
  close(in);
  close(listener);
}
BENCHMARK(BM_ActionPackageOverLoopback);

}  // namespace
