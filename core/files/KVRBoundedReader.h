#pragma once
// TKVRBoundedReader: the one way to read a binary record that comes from outside (files, archives,
// network packages). It is a cursor over a byte span with a sticky failure flag.
//
// How it fails. A read that needs more bytes than remain does not throw: it sets the failure flag,
// returns zero (or an empty string, or leaves the output buffer zero-filled) and does not move the
// cursor. Once failed, every later read returns zero as well, so a record reader reads all its
// fields straight through and checks once at the end of the record:
//
//   TKVRBoundedReader r(bytes);
//   const uint32_t count = r.U32();
//   if (!r.Need(count, 12)) ...          // a count is checked against what remains ...
//   std::vector<TItem> items(count);     // ... before it is used to allocate
//   for (auto& it : items) { it.A = r.I32(); it.B = r.Single(); it.C = r.U32(); }
//   r.Check("item table");               // EReadError "Stream read error (item table)" if failed
//
// A reader whose format has its own message tests Failed() and raises or returns its own failure.
// Fail() marks semantic damage (a bad signature, an offset outside the input) through the same
// flag. Sub(size) carves the next size bytes off as a reader of its own, so a record whose size is
// given up front cannot read into its neighbour.
//
// Layout. All multi-byte values are little-endian; Single and Double are IEEE 754 binary32 and
// binary64, Extended is the 10-byte 80-bit extended format (64-bit mantissa with explicit integer
// bit, 15-bit exponent, sign). Strings are raw bytes: String8/String16/String32 read a 1-, 2- or
// 4-byte length followed by that many bytes; a length longer than what remains fails.
//
// Memory. The span constructors only look at the caller's bytes, which must outlive the reader.
// The stream constructor takes what remains of the stream (at most Limit bytes): a memory or
// string stream is read in place (it must not change while the reader lives), any other stream is
// copied into the reader. Either way the bytes are bounded by the stream's size, never by a count
// taken from the input, and the stream's position does not move; SeekStreamToCursor() puts it
// right after the bytes the reader consumed, for formats that go on reading the stream themselves.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/KVRBytes.h"

namespace kvr {

class TStream;
class TKVRUnpackedStream;

// The bytes of a stream that keeps them in memory (a memory, string or unpacked-entry stream, from
// its first byte), nullptr for any other stream (and possibly for an empty one). They stay valid
// while the stream is not changed.
const uint8_t* StreamBytesInPlace(TStream& Stream);
// True for the streams whose bytes StreamBytesInPlace gives, empty or not.
bool StreamKeepsBytes(TStream& Stream);

class TKVRBoundedReader {
public:
  TKVRBoundedReader() = default;
  TKVRBoundedReader(const void* Data, size_t Size);
  explicit TKVRBoundedReader(std::string_view Bytes) : TKVRBoundedReader(Bytes.data(), Bytes.size()) {}
  // What remains of Stream (at most Limit bytes when Limit >= 0).
  explicit TKVRBoundedReader(TStream& Stream, int64_t Limit = -1);

  TKVRBoundedReader(const TKVRBoundedReader&) = delete;
  TKVRBoundedReader& operator=(const TKVRBoundedReader&) = delete;
  TKVRBoundedReader(TKVRBoundedReader&& Other) noexcept;
  TKVRBoundedReader& operator=(TKVRBoundedReader&& Other) noexcept;

  // Cursor.
  size_t Size() const { return FSize; }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos == FSize; }
  // Moves the cursor to an absolute position; a position past the end fails.
  bool Seek(size_t Position);
  // Moves the cursor forward; more than what remains fails.
  bool Skip(uint64_t Count) {
    if (FFailed || Count > Remaining()) {
      FFailed = true;
      return false;
    }
    FPos += static_cast<size_t>(Count);
    return true;
  }

  // Failure.
  bool Failed() const { return FFailed; }
  bool Ok() const { return !FFailed; }
  // Marks the input as damaged (the flag never clears).
  void Fail() { FFailed = true; }
  // True when Count elements of ElementSize bytes fit in what remains; otherwise fails. A negative
  // count, or one whose byte size overflows, does not fit.
  bool Need(int64_t Count, size_t ElementSize = 1) {
    if (FFailed || Count < 0 || (ElementSize != 0 && static_cast<uint64_t>(Count) > Remaining() / ElementSize)) {
      FFailed = true;
      return false;
    }
    return true;
  }
  // Raises EReadError "Stream read error (<Context>)" when the reader has failed.
  void Check(std::string_view Context) const;
  // The end of a record that must use every byte: fails when bytes remain, then Check(Context).
  void Finish(std::string_view Context);

  // Little-endian fields; zero once failed. Inline: a record reader reads its fields one by one.
  uint8_t U8() {
    const uint8_t* p = Take(1);
    return p != nullptr ? p[0] : 0;
  }
  uint16_t U16() {
    const uint8_t* p = Take(2);
    return p != nullptr ? GetLE16(p) : 0;
  }
  uint32_t U32() {
    const uint8_t* p = Take(4);
    return p != nullptr ? GetLE32(p) : 0;
  }
  uint64_t U64() {
    const uint8_t* p = Take(8);
    return p != nullptr ? GetLE64(p) : 0;
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float Single() { return std::bit_cast<float>(U32()); }
  double Double() { return std::bit_cast<double>(U64()); }
  long double Extended();
  bool Bool() { return U8() != 0; }

  // Raw bytes. Bytes(Out, Count) fills Out (zeros when failing); Bytes(Count) views them inside
  // the reader's span (empty when failing) and stays valid as long as the reader's bytes do.
  bool Bytes(void* Out, size_t Count);
  std::string_view Bytes(size_t Count) {
    const uint8_t* p = Take(Count);
    if (p == nullptr) return {};
    return {reinterpret_cast<const char*>(p), Count};
  }
  std::string String(size_t Count) { return std::string(Bytes(Count)); }
  std::string String8() { return String(U8()); }
  std::string String16() { return String(U16()); }
  std::string String32() { return std::string(Bytes32()); }
  // A 4-byte length and that many bytes, viewed in place (empty when failing; the length is
  // consumed either way).
  std::string_view Bytes32() {
    const uint8_t* p = Take(4);
    if (p == nullptr) return {};
    return Bytes(GetLE32(p));
  }
  // Passes over what Bytes32 reads.
  bool Skip32() { return Skip(U32()); }
  // The bytes at the cursor without moving it (Count is clipped to what remains).
  std::string_view Peek(size_t Count) const;
  // A run of Count bytes of fixed-size fields: the run's first byte when all of it remains (the
  // cursor moves past it and the fields are read straight from the bytes), nullptr without moving
  // or failing when it does not fit, so that the caller reads the fields one by one and fails
  // where they would.
  const uint8_t* Run(size_t Count) {
    if (FFailed || Count > FSize - FPos) return nullptr;
    const uint8_t* p = FData + FPos;
    FPos += Count;
    return p;
  }

  // A reader over the next Size bytes, which this reader skips; failing (and an empty reader) when
  // fewer remain. The sub-reader views this reader's bytes.
  TKVRBoundedReader Sub(uint64_t Size);

  // Seeks the stream this reader was built from to just after the bytes consumed.
  void SeekStreamToCursor();
  // For a reader over an unpacked entry's stream (whose bytes never change) that has not failed
  // and whose bytes run to the stream's end: moves the cursor to where the stream stands now, when
  // that lies within the reader's bytes, so that a record reader that handed the stream on reads
  // on as a new reader made there would. False, and nothing changes, otherwise.
  bool Resume();

private:
  // The next Count bytes, or nullptr after failing.
  const uint8_t* Take(size_t Count) {
    if (FFailed || Count > FSize - FPos) {
      FFailed = true;
      return nullptr;
    }
    const uint8_t* p = FData + FPos;
    FPos += Count;
    return p;
  }

  std::string FOwned;  // the bytes copied from a stream
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
  bool FFailed = false;
  TStream* FStream = nullptr;
  TKVRUnpackedStream* FUnpacked = nullptr;  // FStream when it is an unpacked-entry stream
  int64_t FStreamStart = 0;
};

}  // namespace kvr
