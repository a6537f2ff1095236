/*
 * Builds, reads and moves length-prefixed binary messages kept in one growable byte buffer, and
 * recycles them through a small pool. Writers end in WriteBuffer, which appends and then updates
 * the length in the header, so the package stays complete after a write; readers check what is
 * left and move a cursor through the payload. Receive fills the same buffer piece by piece from a
 * socket or a stream, using the header's length to know how much is still wanted. A package has to
 * be complete, through Init or a finished receive, before it can be written to or sent.
 */
#include "project/net/XPackage.h"

#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "project/net/XLanSockets.h"

namespace kvr {

namespace {

// Each byte is widened to uint32_t before the shift, so a top byte of 128 or more does not shift
// into the sign bit of an int. Working byte by byte also suits the header fields at offsets 6 and
// 10, which are not 4-byte aligned.
uint32_t LoadU32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void StoreU32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}

}  // namespace

// The buffer starts with the 14 header bytes and no later step makes it smaller, so the header
// accessors always have bytes to work on.
TXPackage::TXPackage() : FBuffer(cPackageHeaderSize, 0), FSize(cPackageHeaderSize) {}

TXPackage::~TXPackage() = default;

// Only the header is zeroed: with FSize back at 14, old payload bytes lie outside the valid range.
// Command 0x0102 is stored as the bytes 02 01. TimeStamp keeps its value.
void TXPackage::Init(uint16_t Command) {
  std::memset(FBuffer.data(), 0, cPackageHeaderSize);
  FBuffer[4] = uint8_t(Command);
  FBuffer[5] = uint8_t(Command >> 8);
  FSize = cPackageHeaderSize;
  FPosition = 0;
  FBitByte = 0;
  FBitMask = 0;
  FOversized = false;
}

// Size 0 makes IsComplete false, so writers refuse the package until Init, and position -1 makes
// GetRemaining answer 0.
void TXPackage::Clear() {
  std::memset(FBuffer.data(), 0, cPackageHeaderSize);
  FSize = 0;
  FPosition = -1;
  FOversized = false;
}

bool TXPackage::IsComplete() const {
  // The sum is taken in 64 bits: a received length of 0xFFFFFFFF plus 14 would wrap to 13 in 32
  // bits.
  return FSize >= cPackageHeaderSize && uint64_t(FSize) == uint64_t(GetSize()) + cPackageHeaderSize;
}

uint16_t TXPackage::GetCommand() const {
  if (FBuffer.empty()) return 0;
  return uint16_t(FBuffer[4] | FBuffer[5] << 8);
}

uint32_t TXPackage::GetSender() const { return LoadU32(FBuffer.data() + 6); }
void TXPackage::SetSender(uint32_t Id) { StoreU32(FBuffer.data() + 6, Id); }
uint32_t TXPackage::GetReceiver() const { return LoadU32(FBuffer.data() + 10); }
void TXPackage::SetReceiver(uint32_t Id) { StoreU32(FBuffer.data() + 10, Id); }
uint32_t TXPackage::GetSize() const { return LoadU32(FBuffer.data()); }
void TXPackage::SetPayloadLength(uint32_t N) { StoreU32(FBuffer.data(), N); }

void TXPackage::EnsureCapacity(int32_t N) {
  // Doubling keeps a run of small appends from reallocating each time: asking for 100 with a
  // capacity of 50 gives a 214-byte buffer, capacity 200. Growing may move the bytes, so pointers
  // from GetPayload or GetBuffer do not hold across a write.
  if (GetCapacity() < N) FBuffer.resize(size_t(2) * size_t(N) + cPackageHeaderSize);
}

void TXPackage::Seek(int32_t Offset) {
  // An offset equal to the payload length is refused, so an empty payload accepts no offset and
  // the position stays as it was.
  if (IsComplete() && Offset >= 0 && uint32_t(Offset) < GetSize()) FPosition = Offset;
}

void TXPackage::Assign(const TXPackage* Other) {
  if (!Other) {
    Init(0);
    return;
  }
  if (Other == this) return;
  if (FBuffer.size() < size_t(Other->FSize) || FBuffer.size() < size_t(cPackageHeaderSize))
    FBuffer.resize(std::max<size_t>(Other->FSize, cPackageHeaderSize));
  std::memcpy(FBuffer.data(), Other->FBuffer.data(), std::max(Other->FSize, 0));
  // When the source holds less than a full header, the rest of this header becomes zero instead of
  // keeping bytes of the earlier message.
  if (Other->FSize < cPackageHeaderSize)
    std::memset(FBuffer.data() + std::max(Other->FSize, 0), 0, cPackageHeaderSize - std::max(Other->FSize, 0));
  FSize = Other->FSize;
  FPosition = Other->FPosition;
  TimeStamp = Other->TimeStamp;
  FBitByte = Other->FBitByte;
  FBitMask = Other->FBitMask;
  FOversized = Other->FOversized;
}

bool TXPackage::AppendPayload(const TXPackage& Other) {
  // Takes the smaller of the announced length and the bytes really held, so length 100 with 54
  // valid bytes yields 40. Other must be a different package, because WriteBuffer may move the
  // buffer it copies into.
  const int32_t n = std::max(0, std::min<int32_t>(int32_t(Other.GetSize()), Other.FSize - cPackageHeaderSize));
  return WriteBuffer(Other.GetPayload(), n);
}

// ---- Writers ------------------------------------------------------------------------------------

bool TXPackage::WriteBuffer(const void* Data, int32_t N) {
  if (!IsComplete() || N < 0 || int64_t(FSize) + N > int64_t(INT32_MAX) / 2) return false;
  EnsureCapacity(FSize + N);
  if (N > 0) std::memcpy(FBuffer.data() + FSize, Data, size_t(N));
  FSize += N;
  // The length has to follow FSize on every append; if the two differ, IsComplete turns false and
  // the next write is refused.
  SetPayloadLength(uint32_t(FSize - cPackageHeaderSize));
  return true;
}

bool TXPackage::WriteBufferAt(const void* Data, int32_t N, int32_t Offset) {
  // An offset beyond FSize is refused, so no gap of unwritten bytes can arise.
  if (!IsComplete() || N < 0 || Offset < 0 || Offset > FSize || int64_t(Offset) + N > int64_t(INT32_MAX) / 2)
    return false;
  EnsureCapacity(Offset + N);
  if (N > 0) std::memcpy(FBuffer.data() + Offset, Data, size_t(N));
  // With a 10-byte payload (FSize 24), 4 bytes at offset 20 end at payload byte 10 and leave the
  // length alone, while 4 bytes at offset 22 end at 12 and move FSize to 26.
  if (int64_t(Offset) + N - cPackageHeaderSize > int64_t(GetSize())) {
    FSize = Offset + N;
    SetPayloadLength(uint32_t(FSize - cPackageHeaderSize));
  }
  return true;
}

bool TXPackage::WriteByte(uint8_t V) { return WriteBuffer(&V, 1); }
bool TXPackage::WriteBoolean(bool V) { return WriteByte(V ? 1 : 0); }
bool TXPackage::WriteWord(uint16_t V) {
  const uint8_t b[2] = {uint8_t(V), uint8_t(V >> 8)};
  return WriteBuffer(b, 2);
}
bool TXPackage::WriteSmallInt(int16_t V) { return WriteWord(uint16_t(V)); }
bool TXPackage::WriteInt24(int32_t V) {
  // Only the low 24 bits are kept and ReadInt24 restores no sign, so -1 comes back as 16777215.
  const uint8_t b[3] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16)};
  return WriteBuffer(b, 3);
}
bool TXPackage::WriteInteger(int32_t V) {
  uint8_t b[4];
  StoreU32(b, uint32_t(V));
  return WriteBuffer(b, 4);
}
bool TXPackage::WriteFloat(float V) {
  uint32_t u;
  std::memcpy(&u, &V, 4);
  return WriteInteger(int32_t(u));
}
bool TXPackage::WriteAffineVector(const TAffineVector& V) {
  if (!IsComplete()) return false;
  return WriteFloat(V.X) && WriteFloat(V.Y) && WriteFloat(V.Z);
}

bool TXPackage::WritePackedFloat(float Value, float Min, float Max) {
  // Maps Min..Max to 0..65535: 25 in 0..100 gives t = 0.25, stored as 16384, which reads back as
  // about 25.0004. The negated test below also catches NaN, as when Value, Min and Max are all
  // equal, and stores 0.
  float t = (Value - Min) / (Max - Min);
  if (t > 1)
    t = 1;
  else if (!(t >= 0))
    t = 0;
  return WriteWord(uint16_t(Round(t * 65535.0f)));
}

bool TXPackage::WriteString(std::string_view S) {
  // Longer text is cut at 65535 bytes, the most the 16-bit length can state, so length and bytes
  // agree.
  const size_t n = std::min<size_t>(S.size(), 65535);
  if (!IsComplete()) return false;
  return WriteWord(uint16_t(n)) && WriteBuffer(S.data(), int32_t(n));
}

bool TXPackage::WriteShortString(std::string_view S) {
  const size_t n = std::min<size_t>(S.size(), 255);
  if (!IsComplete()) return false;
  return WriteByte(uint8_t(n)) && WriteBuffer(S.data(), int32_t(n));
}

void TXPackage::BeginWriteBitFields() {
  FBitByte = 0;
  FBitMask = 0;
}

// Collects bits from the lowest upward and writes the byte after the eighth: true, false, true
// gives 0x05 so far. Until then the byte is held outside the buffer, so a typed write between
// Begin and End would land ahead of it, where ReadBit does not expect it.
bool TXPackage::WriteBit(bool V) {
  if (!IsComplete()) return false;
  if (FBitMask == 0) FBitMask = 1;
  if (V)
    FBitByte |= FBitMask;
  else
    FBitByte &= uint8_t(~FBitMask);
  const bool last = FBitMask == 0x80;
  FBitMask = uint8_t(FBitMask << 1);
  if (last) {
    const bool ok = WriteByte(FBitByte);
    FBitByte = 0;
    FBitMask = 0;
    return ok;
  }
  return true;
}

bool TXPackage::EndWriteBitFields() {
  bool ok = IsComplete();
  // A mask of 0 means no bits or an exact multiple of eight, with nothing left to write. Thirteen
  // bits take two bytes, the unused high bits being 0.
  if (ok && FBitMask != 0) ok = WriteByte(FBitByte);
  FBitByte = 0;
  FBitMask = 0;
  return ok;
}

// ---- Readers ------------------------------------------------------------------------------------

int32_t TXPackage::GetRemaining() const {
  if (FPosition < 0 || FSize < cPackageHeaderSize) return 0;
  // The end is the announced length or the bytes held, whichever is less, so a reader cannot run
  // past what has arrived.
  const int64_t end = std::min<int64_t>(GetSize(), int64_t(FSize) - cPackageHeaderSize);
  return int32_t(std::max<int64_t>(0, end - FPosition));
}

bool TXPackage::CanRead(int32_t N) const { return N >= 0 && GetRemaining() >= N; }

bool TXPackage::ReadBuffer(void* Dest, int32_t N) {
  if (!CanRead(N)) return false;
  if (N > 0) std::memcpy(Dest, GetPayload() + FPosition, size_t(N));
  FPosition += N;
  return true;
}

bool TXPackage::ReadByte(uint8_t& V) { return ReadBuffer(&V, 1); }
uint8_t TXPackage::ReadByte() {
  uint8_t v = 0;
  return ReadByte(v) ? v : 0;
}
bool TXPackage::ReadBoolean(bool& V) {
  uint8_t b = 0;
  const bool ok = ReadByte(b);
  V = ok && b != 0;
  return ok;
}
bool TXPackage::ReadBoolean() {
  bool v = false;
  return ReadBoolean(v) && v;
}
bool TXPackage::ReadWord(uint16_t& V) {
  uint8_t b[2];
  if (!ReadBuffer(b, 2)) return false;
  V = uint16_t(b[0] | b[1] << 8);
  return true;
}
uint16_t TXPackage::ReadWord() {
  uint16_t v = 0;
  return ReadWord(v) ? v : 0;
}
bool TXPackage::ReadSmallInt(int16_t& V) {
  uint16_t w = 0;
  if (!ReadWord(w)) return false;
  V = int16_t(w);
  return true;
}
int16_t TXPackage::ReadSmallInt() {
  int16_t v = 0;
  return ReadSmallInt(v) ? v : 0;
}
bool TXPackage::ReadInt24(int32_t& V) {
  uint8_t b[3];
  if (!ReadBuffer(b, 3)) return false;
  V = int32_t(b[0] | b[1] << 8 | b[2] << 16);
  return true;
}
int32_t TXPackage::ReadInt24() {
  int32_t v = 0;
  return ReadInt24(v) ? v : 0;
}
bool TXPackage::ReadInteger(int32_t& V) {
  uint8_t b[4];
  if (!ReadBuffer(b, 4)) return false;
  V = int32_t(LoadU32(b));
  return true;
}
int32_t TXPackage::ReadInteger() {
  int32_t v = 0;
  return ReadInteger(v) ? v : 0;
}
bool TXPackage::ReadFloat(float& V) {
  int32_t i = 0;
  if (!ReadInteger(i)) return false;
  std::memcpy(&V, &i, 4);
  return true;
}
float TXPackage::ReadFloat() {
  float v = 0;
  return ReadFloat(v) ? v : 0.0f;
}
bool TXPackage::ReadAffineVector(TAffineVector& V) {
  // All 12 bytes are required up front; otherwise a short payload would change X and move the
  // position before a later component failed.
  if (!CanRead(12)) return false;
  return ReadFloat(V.X) && ReadFloat(V.Y) && ReadFloat(V.Z);
}
TAffineVector TXPackage::ReadAffineVector() {
  TAffineVector v{0, 0, 0};
  return ReadAffineVector(v) ? v : TAffineVector{0, 0, 0};
}
bool TXPackage::ReadPackedFloat(float& V, float Min, float Max) {
  uint16_t w = 0;
  if (!ReadWord(w)) return false;
  V = Min + (Max - Min) * (float(w) / 65535.0f);
  return true;
}
float TXPackage::ReadPackedFloat(float Min, float Max) {
  float v = 0;
  return ReadPackedFloat(v, Min, Max) ? v : 0.0f;
}

// A length of LengthBytes bytes and that many bytes; nothing moves when they do not all fit.
bool TXPackage::ReadCountedString(std::string& S, int LengthBytes) {
  S.clear();
  const int32_t start = FPosition;
  uint16_t n = 0;
  uint8_t b = 0;
  if (LengthBytes == 2 ? !ReadWord(n) : !ReadByte(b)) return false;
  if (LengthBytes == 1) n = b;
  if (!CanRead(n)) {
    FPosition = start;
    return false;
  }
  S.assign(reinterpret_cast<const char*>(GetPayload() + FPosition), n);
  FPosition += n;
  return true;
}
bool TXPackage::ReadString(std::string& S) { return ReadCountedString(S, 2); }
std::string TXPackage::ReadString() {
  std::string s;
  ReadCountedString(s, 2);
  return s;
}
bool TXPackage::ReadShortString(std::string& S) { return ReadCountedString(S, 1); }
std::string TXPackage::ReadShortString() {
  std::string s;
  ReadCountedString(s, 1);
  return s;
}

void TXPackage::BeginReadBitFields() {
  // ReadBit consumed the current byte whole, so dropping the mask discards its unused bits and the
  // next typed read starts at the following byte.
  FBitByte = 0;
  FBitMask = 0;
}
void TXPackage::EndReadBitFields() { BeginReadBitFields(); }

bool TXPackage::ReadBit(bool& V) {
  // The mask shifts out to 0 after the eighth bit, which makes the next call fetch a new byte.
  if (FBitMask == 0) {
    if (!ReadByte(FBitByte)) return false;
    FBitMask = 1;
  }
  V = (FBitByte & FBitMask) != 0;
  FBitMask = uint8_t(FBitMask << 1);
  return true;
}
bool TXPackage::ReadBit() {
  bool v = false;
  return ReadBit(v) && v;
}

// ---- Input and output ---------------------------------------------------------------------------

// The receive procedure shared by sockets and streams. Read(dest, count, max payload) answers the
// bytes taken (0 when none are ready, negative on an error) and, for the payload check, the most
// bytes the source can still deliver (-1 when unknown).
template <class TSource>
bool TXPackage::Receive(TSource&& Source) {
  // A call on a complete package starts the next message, so the old contents must be used before
  // calling again.
  if (IsComplete()) Clear();
  // Without this stop a later call would go on to the payload step, though no room was reserved
  // for the refused length.
  if (FOversized) return false;
  try {
    if (FSize < cPackageHeaderSize) {
      const int64_t got = Source.Read(FBuffer.data() + FSize, cPackageHeaderSize - FSize);
      if (got <= 0) return false;
      FSize += int32_t(got);
      if (FSize < cPackageHeaderSize) return false;
      FPosition = 0;
      if (int32_t(GetSize()) < 0) SetPayloadLength(0);
      const uint32_t length = GetSize();
      // Asked after the header was taken, so the answer compares directly with the payload length;
      // -1 turns that test off.
      const int64_t available = Source.Available();
      if (length > cMaxPackagePayload || (available >= 0 && int64_t(length) > available)) {
        FOversized = true;
        DebugLogError("Package refused: payload length " + UIntToStr(length) + " (command " +
                      IntToStr(GetCommand()) + ") exceeds " +
                      (length > cMaxPackagePayload ? "the 16 MiB limit" : "what remains of the stream"));
        return false;
      }
      EnsureCapacity(int32_t(length));
    }
    if (FSize >= cPackageHeaderSize) {
      // Counts what is still missing of header plus payload: length 100 with 54 bytes held leaves
      // 60. No more is asked for, so a following message stays in the source.
      const int64_t want = int64_t(GetSize()) + cPackageHeaderSize - FSize;
      if (want > 0) {
        const int64_t got = Source.Read(FBuffer.data() + FSize, want);
        if (got > 0) FSize += int32_t(got);
      }
    }
  } catch (...) {
    return false;
  }
  return IsComplete();
}

bool TXPackage::ReadFromSocket(int Socket) {
  struct TSocketSource {
    int Fd;
    int64_t Read(void* Dest, int64_t Count) {
      for (;;) {
        const ssize_t n = ::recv(Fd, Dest, size_t(Count), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A closed peer, no data and an error all become 0, so a false result says only that no
        // package is complete.
        return n < 0 ? 0 : int64_t(n);
      }
    }
    int64_t Available() const { return -1; }
  };
  return Receive(TSocketSource{Socket});
}

bool TXPackage::ReadFromStream(TStream& Stream) {
  struct TStreamSource {
    TStream& S;
    int64_t Read(void* Dest, int64_t Count) { return S.Read(Dest, Count); }
    int64_t Available() const { return std::max<int64_t>(0, S.Size() - S.Position()); }
  };
  return Receive(TStreamSource{Stream});
}

bool TXPackage::WriteToStream(TStream& Stream) const {
  if (FSize < cPackageHeaderSize || GetSize() < 1) return true;
  const int64_t n = std::min<int64_t>(int64_t(GetSize()) + cPackageHeaderSize, FSize);
  try {
    return Stream.Write(FBuffer.data(), n) == n;
  } catch (...) {
    return false;
  }
}

bool TXPackage::SendToSocket(TXLanConnection& Socket, uint32_t Sender, uint32_t Receiver) const {
  if (!IsComplete()) return false;
  try {
    return Socket.SendPackageBytes(FBuffer.data(), FSize, Sender, Receiver);
  } catch (...) {
    return false;
  }
}

bool TXPackage::SendToUdp(TXLanUdpClient& Client, uint32_t Sender, uint32_t Receiver) const {
  if (!IsComplete()) return false;
  try {
    return Client.SendPackageBytes(FBuffer.data(), FSize, Sender, Receiver);
  } catch (...) {
    return false;
  }
}

// ---- Pool ---------------------------------------------------------------------------------------

namespace {

// Owns the packages in Free and deletes them at program end; one handed out belongs to its caller
// until released.
struct TPackagePool {
  std::vector<TXPackage*> Free;
  TPackagePool() { Free.reserve(cPackagePoolLimit); }
  ~TPackagePool() {
    for (TXPackage* p : Free) delete p;
  }
};

TPackagePool& Pool() {
  static TPackagePool pool;
  return pool;
}

}  // namespace

TXPackage* AcquirePackage() {
  TPackagePool& pool = Pool();
  if (pool.Free.empty()) return new TXPackageWriter();
  TXPackage* p = pool.Free.back();
  pool.Free.pop_back();
  return p;
}

// Ownership passes to the pool. Releasing a package twice would list it twice and hand it to two
// callers.
void ReleasePackage(TXPackage* Package) {
  if (!Package) return;
  TPackagePool& pool = Pool();
  if (int(pool.Free.size()) >= cPackagePoolLimit) {
    delete Package;
    return;
  }
  pool.Free.push_back(Package);
}

}  // namespace kvr
