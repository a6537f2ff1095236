#pragma once
// TXPackage: the one message unit of network play and of replays. A package is a 14-byte header
// (payload length u32, command u16, sender u32, receiver u32, all little-endian) followed by the
// payload, whose typed fields are written and read back to back with no tags and no alignment. The
// same bytes go on the wire and into replay data.
//
// Writers work on complete packages (after Init) and append at the end; readers read at the
// position inside the payload. No reader or writer throws: writers answer false on an incomplete
// package, procedure-form readers answer false when too few bytes remain, function-form readers
// answer zero (false, 0.0, empty text).
//
// Receiving. ReadFromSocket and ReadFromStream take a message in any number of pieces: a package
// that is complete is cleared first, then the header and the payload fill up as bytes arrive. A
// payload length above cMaxPackagePayload is refused (IsOversized, one log line) before anything is
// allocated for it; the transport closes such a connection. A stream read is also bounded by what
// remains of the stream.
//
// The pool (AcquirePackage / ReleasePackage) recycles up to 32 packages so that sending and
// recording allocate nothing in the steady state. It belongs to the main thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TStream;
class TXLanConnection;
class TXLanUdpClient;

inline constexpr int cPackageHeaderSize = 14;
// The largest payload a peer may announce (16 MiB).
inline constexpr uint32_t cMaxPackagePayload = 16u * 1024u * 1024u;
// How many free packages the pool keeps.
inline constexpr int cPackagePoolLimit = 32;

class TXPackage {
public:
  TXPackage();
  virtual ~TXPackage();
  TXPackage(const TXPackage&) = delete;
  TXPackage& operator=(const TXPackage&) = delete;

  // ---- State ----
  // Header = payload length 0, the command, sender 0, receiver 0; size 14; position 0. The buffer
  // keeps its capacity.
  void Init(uint16_t Command);
  // Zeroes the header, size 0, position -1: an empty receive buffer.
  void Clear();
  bool IsComplete() const;
  uint16_t GetCommand() const;
  uint32_t GetSender() const;
  void SetSender(uint32_t Id);
  uint32_t GetReceiver() const;
  void SetReceiver(uint32_t Id);
  // The payload length from the header.
  uint32_t GetSize() const;
  uint8_t* GetPayload() { return FBuffer.data() + cPackageHeaderSize; }
  const uint8_t* GetPayload() const { return FBuffer.data() + cPackageHeaderSize; }
  int32_t GetCapacity() const { return static_cast<int32_t>(FBuffer.size()) - cPackageHeaderSize; }
  // Valid buffer bytes (header plus what was written or received).
  int32_t GetBufferSize() const { return FSize; }
  const uint8_t* GetBuffer() const { return FBuffer.data(); }
  int32_t GetPosition() const { return FPosition; }
  // Grows the buffer to 2·n + 14 bytes when the capacity is below n.
  void EnsureCapacity(int32_t N);
  // Moves the read position when the package is complete and the offset lies inside the payload.
  void Seek(int32_t Offset);
  // Copies the other package's valid bytes and its read and bit state; nullptr is Init(0).
  void Assign(const TXPackage* Other);
  bool AppendPayload(const TXPackage& Other);
  float TimeStamp = 0;

  // ---- Writers ----
  bool WriteBuffer(const void* Data, int32_t N);
  // N bytes at an absolute buffer offset (header included); the payload grows when they reach
  // past its end.
  bool WriteBufferAt(const void* Data, int32_t N, int32_t Offset);
  bool WriteByte(uint8_t V);
  bool WriteBoolean(bool V);
  bool WriteWord(uint16_t V);
  bool WriteSmallInt(int16_t V);
  bool WriteInt24(int32_t V);
  bool WriteInteger(int32_t V);
  bool WriteFloat(float V);
  bool WriteAffineVector(const TAffineVector& V);
  bool WritePackedFloat(float Value, float Min, float Max);
  // 16-bit length (at most 65535) and that many bytes.
  bool WriteString(std::string_view S);
  // 8-bit length (at most 255) and that many bytes.
  bool WriteShortString(std::string_view S);
  void BeginWriteBitFields();
  bool WriteBit(bool V);
  bool EndWriteBitFields();

  // ---- Readers: procedure form (false when the payload is exhausted) and function form ----
  bool ReadBuffer(void* Dest, int32_t N);
  bool ReadByte(uint8_t& V);
  uint8_t ReadByte();
  bool ReadBoolean(bool& V);
  bool ReadBoolean();
  bool ReadWord(uint16_t& V);
  uint16_t ReadWord();
  bool ReadSmallInt(int16_t& V);
  int16_t ReadSmallInt();
  // Three bytes, zero-extended.
  bool ReadInt24(int32_t& V);
  int32_t ReadInt24();
  bool ReadInteger(int32_t& V);
  int32_t ReadInteger();
  bool ReadFloat(float& V);
  float ReadFloat();
  bool ReadAffineVector(TAffineVector& V);
  TAffineVector ReadAffineVector();
  bool ReadPackedFloat(float& V, float Min, float Max);
  float ReadPackedFloat(float Min, float Max);
  bool ReadString(std::string& S);
  std::string ReadString();
  bool ReadShortString(std::string& S);
  std::string ReadShortString();
  void BeginReadBitFields();
  void EndReadBitFields();
  bool ReadBit(bool& V);
  bool ReadBit();
  // Payload bytes from the position to the end.
  int32_t GetRemaining() const;

  // ---- Input and output ----
  // Incremental receive from a non-blocking socket descriptor: whatever it has ready.
  bool ReadFromSocket(int Socket);
  bool ReadFromStream(TStream& Stream);
  // True when the last receive met a payload length above cMaxPackagePayload (or, from a stream,
  // above what remains of it); the package stays incomplete until Clear.
  bool IsOversized() const { return FOversized; }
  // Header and payload when the payload is not empty; true when all was written or nothing had to.
  bool WriteToStream(TStream& Stream) const;
  // The complete package with the given sender and receiver, over a connection (the package
  // itself is left unchanged).
  bool SendToSocket(TXLanConnection& Socket, uint32_t Sender, uint32_t Receiver) const;
  // One datagram to the UDP client's host and port.
  bool SendToUdp(TXLanUdpClient& Client, uint32_t Sender, uint32_t Receiver) const;

private:
  template <class TSource>
  bool Receive(TSource&& Read);
  bool CanRead(int32_t N) const;
  bool ReadCountedString(std::string& S, int LengthBytes);
  void SetPayloadLength(uint32_t N);

  std::vector<uint8_t> FBuffer;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  uint8_t FBitByte = 0;
  uint8_t FBitMask = 0;
  bool FOversized = false;
};

// Every package the pool creates.
class TXPackageWriter : public TXPackage {};

// The most recently released package, or a new one; it comes back with whatever it held.
TXPackage* AcquirePackage();
// Pools the package, or frees it when 32 are pooled; nullptr is ignored.
void ReleasePackage(TXPackage* Package);

}  // namespace kvr
