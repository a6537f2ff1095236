// The package: its typed fields, the receive procedure over sockets and streams, and the pool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlStream.h"
#include "project/net/XPackage.h"

namespace kvr {
namespace {

// Copies the payload without the 14 header bytes. It starts at the first payload byte wherever the
// read position stands, so a package that has been partly read still compares in full.
std::vector<uint8_t> PayloadOf(const TXPackage& p) {
  return std::vector<uint8_t>(p.GetPayload(), p.GetPayload() + p.GetSize());
}

TEST(PackageTest, HeaderLayoutIsLittleEndian) {
  TXPackage p;
  p.Init(0x0411);
  p.SetSender(0x0100000A);
  p.SetReceiver(0xAABBCCDD);
  p.WriteInteger(-2);
  // In order: the payload length 4, which leaves out the header, the command 0x0411 as 11 04, the
  // sender, the receiver, and -2 in two's complement. That is 14 header bytes and 4 of payload.
  const uint8_t expected[] = {4, 0, 0, 0, 0x11, 0x04, 0x0A, 0, 0, 1, 0xDD, 0xCC, 0xBB, 0xAA, 0xFE, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(p.GetBufferSize(), int(sizeof expected));
  EXPECT_EQ(0, std::memcmp(p.GetBuffer(), expected, sizeof expected));
  EXPECT_TRUE(p.IsComplete());
  EXPECT_EQ(p.GetCommand(), 0x0411);
}

TEST(PackageTest, PackedFloats) {
  struct TCase {
    float Value, Min, Max;
    uint16_t Stored;
  } cases[] = {
      {5, 0, 10, 32768},  // 32767.5 rounds half to even
      {-3, 0, 10, 0},     {11, 0, 10, 65535}, {0, 0, 10, 0},
      {10, 0, 10, 65535}, {NAN, 0, 10, 0},    {2.5f, 0, 10, 16384},  // 16383.75
  };
  // The raw word is read back instead of the float, so the clamping, the rounding and the zero
  // stored for NaN show directly. For 2.5 in 0..10 it is 0.25 * 65535 = 16383.75, stored as 16384.
  for (const TCase& c : cases) {
    TXPackage p;
    p.Init(1);
    ASSERT_TRUE(p.WritePackedFloat(c.Value, c.Min, c.Max));
    EXPECT_EQ(p.ReadWord(), c.Stored) << c.Value;
  }
  TXPackage p;
  p.Init(1);
  p.WriteWord(65535);
  // The largest word must give the upper bound exactly, with no rounding error left over from the
  // scaling.
  EXPECT_EQ(p.ReadPackedFloat(0, 10), 10.0f);
}

TEST(PackageTest, BitFieldsFillBytesFromBitZero) {
  TXPackage p;
  p.Init(1);
  p.BeginWriteBitFields();
  // Bits 0, 2, 3 and 7 of the first eight are set: 1 + 4 + 8 + 128 = 0x8D. The ninth is there to
  // spill into another byte.
  const bool bits[9] = {true, false, true, true, false, false, false, true, true};
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(p.WriteBit(bits[i]));
  EXPECT_EQ(p.GetSize(), 1u);  // eight bits wrote exactly one byte
  EXPECT_EQ(p.GetPayload()[0], 0x8D);
  EXPECT_TRUE(p.EndWriteBitFields());
  EXPECT_EQ(p.GetSize(), 1u);  // nothing pending

  // A new run starts on a fresh byte. Its first eight bits are written at once, while the ninth
  // stays pending until EndWriteBitFields stores it.
  p.BeginWriteBitFields();
  for (bool b : bits) p.WriteBit(b);
  EXPECT_EQ(p.GetSize(), 2u);
  p.EndWriteBitFields();
  EXPECT_EQ(p.GetSize(), 3u);  // the ninth bit's byte

  // The payload is now 8D 8D 01. The loops take 8 + 9 + 7 = 24 bits, which uses up the three bytes
  // exactly.
  p.BeginReadBitFields();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.ReadBit(), bits[i]) << i;
  for (bool b : bits) EXPECT_EQ(p.ReadBit(), b);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(p.ReadBit()) << "the last byte's unused bits";
  bool v = true;
  EXPECT_FALSE(p.ReadBit(v)) << "then the payload ends";
}

TEST(PackageTest, StringsAreCutToTheirLengthField) {
  TXPackage p;
  p.Init(1);
  // Both texts are longer than their length fields can express: a word for WriteString (65535) and
  // one byte for WriteShortString (255).
  const std::string longText(70000, 'x'), shortText(300, 'y');
  p.WriteString(longText);
  EXPECT_EQ(p.GetSize(), 2u + 65535u);
  p.WriteShortString(shortText);
  EXPECT_EQ(p.GetSize(), 2u + 65535u + 1u + 255u);
  EXPECT_EQ(p.ReadString(), std::string(65535, 'x'));
  EXPECT_EQ(p.ReadShortString(), std::string(255, 'y'));
}

TEST(PackageTest, ReadersOnAnExhaustedPayload) {
  TXPackage p;
  p.Init(1);
  const uint8_t ff[3] = {0xFF, 0xFF, 0xFF};
  p.WriteBuffer(ff, 3);
  EXPECT_EQ(p.ReadInt24(), 16777215);  // zero-extended, not -1
  int32_t i = 7;
  // The overloads with a target report the failure through their result, while those returning the
  // value give zero or false. A caller of the latter cannot tell a missing value from a stored
  // zero.
  EXPECT_FALSE(p.ReadInteger(i));
  EXPECT_EQ(p.ReadInteger(), 0);
  EXPECT_EQ(p.ReadFloat(), 0.0f);
  EXPECT_FALSE(p.ReadBoolean());

  // A string whose length runs past the payload: the target is empty, the position stays.
  TXPackage s;
  s.Init(1);
  s.WriteWord(10);
  s.WriteByte('a');
  std::string text = "old";
  EXPECT_FALSE(s.ReadString(text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.GetPosition(), 0);
  // The length word was not consumed by the failed read, so it can still be read as a plain word.
  EXPECT_EQ(s.ReadWord(), 10);
}

TEST(PackageTest, WritersNeedACompletePackage) {
  TXPackage p;
  // After Clear the buffer has no header at all, and the writers refuse until Init makes one. A
  // refused write must not leave bytes behind either.
  p.Clear();
  EXPECT_FALSE(p.WriteByte(1));
  EXPECT_FALSE(p.WriteString("a"));
  EXPECT_FALSE(p.WriteBit(true));
  EXPECT_EQ(p.GetBufferSize(), 0);
  uint8_t b = 0;
  EXPECT_FALSE(p.ReadByte(b));
}

TEST(PackageTest, WriteBufferAtPatchesAndExtends) {
  TXPackage p;
  p.Init(1);
  p.WriteInteger(0);
  p.WriteByte(9);
  const int32_t count = 3;
  // The offset counts from the start of the buffer, header included, so 14 is the first payload
  // byte. Patching inside the payload keeps its size at 5.
  ASSERT_TRUE(p.WriteBufferAt(&count, 4, 14));
  EXPECT_EQ(p.GetSize(), 5u);
  EXPECT_EQ(p.ReadInteger(), 3);
  const uint16_t tail = 0x0102;
  // The buffer ends at 14 + 5 = 19, so two bytes at 18 replace the 9 and add one byte.
  ASSERT_TRUE(p.WriteBufferAt(&tail, 2, 18));  // over the last byte and one beyond
  EXPECT_EQ(p.GetSize(), 6u);
  EXPECT_FALSE(p.WriteBufferAt(&tail, 2, 30));  // beyond the size
}

TEST(PackageTest, AssignCopiesBytesAndReadState) {
  TXPackage a, b;
  a.Init(1200);
  a.SetSender(5);
  a.WriteInteger(11);
  a.WriteInteger(22);
  a.TimeStamp = 1.5f;
  // Moves the read position of the source past 11, so the copy has to go on with 22.
  a.ReadInteger();
  b.Assign(&a);
  EXPECT_EQ(b.GetCommand(), 1200);
  EXPECT_EQ(b.GetSender(), 5u);
  EXPECT_EQ(b.TimeStamp, 1.5f);
  EXPECT_EQ(b.ReadInteger(), 22);
  b.Assign(nullptr);
  EXPECT_EQ(b.GetCommand(), 0);
  EXPECT_EQ(b.GetSize(), 0u);
  // Assigning null leaves a package that can still be appended to. The whole payload of a is
  // taken, including the integer it has already read.
  b.AppendPayload(a);
  EXPECT_EQ(PayloadOf(b), PayloadOf(a));
}

TEST(PackageTest, StreamRoundTripAndEmptyPayload) {
  TMemoryStream stream;
  TXPackage empty;
  empty.Init(3);
  EXPECT_TRUE(empty.WriteToStream(stream));
  EXPECT_EQ(stream.Size(), 0) << "an empty payload writes nothing";

  TXPackage a;
  a.Init(7);
  a.WriteString("hello");
  a.WriteFloat(2.5f);
  ASSERT_TRUE(a.WriteToStream(stream));
  ASSERT_TRUE(a.WriteToStream(stream));
  stream.SetPosition(0);
  TXPackage b;
  b.Clear();
  // Two packages lie back to back, so each read must stop exactly at the end of its own payload.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(b.ReadFromStream(stream)) << k;  // a complete package is cleared first
    EXPECT_EQ(b.GetCommand(), 7);
    EXPECT_EQ(b.ReadString(), "hello");
    EXPECT_EQ(b.ReadFloat(), 2.5f);
  }
  EXPECT_FALSE(b.ReadFromStream(stream));
}

TEST(PackageTest, StreamPayloadIsBoundedByWhatRemains) {
  kvrtest::TLogCapture log;
  TMemoryStream stream;
  const uint8_t header[14] = {0x00, 0x00, 0x00, 0x01, 1, 0};  // 16 MiB announced, 2 bytes follow
  stream.Write(header, 14);
  stream.Write("ab", 2);
  stream.SetPosition(0);
  TXPackage p;
  p.Clear();
  EXPECT_FALSE(p.ReadFromStream(stream));
  EXPECT_TRUE(p.IsOversized());
  // The small capacity shows that the buffer was not grown to the announced length before the
  // check.
  EXPECT_LT(p.GetCapacity(), 1024);
  EXPECT_EQ(log.Count("Package refused"), 1);
}

class TSocketPair {
public:
  TSocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Fd), 0); }
  ~TSocketPair() {
    close(Fd[0]);
    close(Fd[1]);
  }
  // gtest allows ASSERT macros just in functions returning void, and a failure here leaves Put,
  // not the calling test.
  void Put(const void* Data, size_t N) { ASSERT_EQ(write(Fd[0], Data, N), ssize_t(N)); }
  int Fd[2];
};

TEST(PackageTest, SocketReceiveInPieces) {
  TXPackage a;
  a.Init(1200);
  a.SetSender(77);
  a.WriteInteger(123456);
  a.WriteString("pieces");
  TSocketPair s;
  TXPackage r;
  r.Clear();
  // The read must return at once on an empty socket, although the pair is in blocking mode.
  EXPECT_FALSE(r.ReadFromSocket(s.Fd[1]));  // nothing ready
  const uint8_t* bytes = a.GetBuffer();
  // Five bytes end inside the header: the length and half of the command. The package keeps them
  // between calls, so the next piece continues where this one stopped.
  s.Put(bytes, 5);
  EXPECT_FALSE(r.ReadFromSocket(s.Fd[1]));
  s.Put(bytes + 5, 9);
  EXPECT_FALSE(r.ReadFromSocket(s.Fd[1]));
  s.Put(bytes + 14, a.GetBufferSize() - 14);
  ASSERT_TRUE(r.ReadFromSocket(s.Fd[1]));
  EXPECT_EQ(r.GetSender(), 77u);
  EXPECT_EQ(r.ReadInteger(), 123456);
  EXPECT_EQ(r.ReadString(), "pieces");

  // A header announcing no payload completes at 14 bytes.
  TXPackage e;
  e.Init(50);
  s.Put(e.GetBuffer(), 14);
  // r still holds the finished package and is not cleared here; the next read starts it over.
  ASSERT_TRUE(r.ReadFromSocket(s.Fd[1]));
  EXPECT_EQ(r.GetCommand(), 50);
  EXPECT_EQ(r.GetSize(), 0u);
}

TEST(PackageTest, HugePayloadLengthIsRefusedBeforeAllocating) {
  kvrtest::TLogCapture log;
  TSocketPair s;
  // The largest positive 32-bit length and the first one above the limit.
  for (uint32_t length : {0x7FFFFFFFu, cMaxPackagePayload + 1}) {
    uint8_t header[14] = {};
    std::memcpy(header, &length, 4);
    header[4] = 0xB0;
    header[5] = 0x04;
    s.Put(header, 14);
    TXPackage r;
    r.Clear();
    EXPECT_FALSE(r.ReadFromSocket(s.Fd[1]));
    EXPECT_TRUE(r.IsOversized());
    EXPECT_LT(r.GetCapacity(), 1024);
  }
  EXPECT_EQ(log.Count("exceeds the 16 MiB limit"), 2);
  // A length with the top bit set counts as no payload.
  uint8_t header[14] = {0, 0, 0, 0x80, 1, 0};
  // The two refused headers have been taken off the socket, so this one is the next to be read.
  s.Put(header, 14);
  TXPackage r;
  r.Clear();
  EXPECT_TRUE(r.ReadFromSocket(s.Fd[1]));
  EXPECT_EQ(r.GetSize(), 0u);
}

TEST(PackageTest, PoolKeepsThirtyTwo) {
  // Static because a member function of a local class cannot use an automatic variable of the
  // enclosing function.
  static int destroyed = 0;
  struct TCounted : TXPackage {
    ~TCounted() override { ++destroyed; }
  };
  std::vector<TXPackage*> mine;
  // Drain what earlier tests pooled, so the pool is empty.
  std::vector<TXPackage*> drained;
  // The pool holds at most cPackagePoolLimit packages, so this many calls empty it whatever it
  // held; the rest are newly made.
  for (int i = 0; i < cPackagePoolLimit; ++i) drained.push_back(AcquirePackage());
  for (TXPackage* p : drained) delete p;
  TXPackage* fresh = AcquirePackage();
  EXPECT_NE(dynamic_cast<TXPackageWriter*>(fresh), nullptr);
  delete fresh;
  for (int i = 0; i < cPackagePoolLimit + 1; ++i) mine.push_back(new TCounted);
  for (TXPackage* p : mine) ReleasePackage(p);
  EXPECT_EQ(destroyed, 1) << "the 33rd release frees its package";
  ReleasePackage(nullptr);
  // The releases ran in index order and the last one was freed, so index 31 is on top of the pool.
  EXPECT_EQ(AcquirePackage(), mine[cPackagePoolLimit - 1]) << "last in, first out";
  ReleasePackage(mine[cPackagePoolLimit - 1]);
}

}  // namespace
}  // namespace kvr
