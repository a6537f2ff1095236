/*
 * Reads a limited range of bytes through a cursor that cannot leave it. Streams that hold their
 * bytes in memory are read in place; others are copied into FOwned first. A read beyond the range
 * sets FFailed, which stays set, so a caller can read a whole record and test once with Check or
 * Finish. The source stream's position does not follow the cursor until SeekStreamToCursor is
 * called.
 */
#include "core/files/KVRBoundedReader.h"

#include <cstring>
#include <typeinfo>

#include "core/files/KVRBytes.h"
#include "core/files/KVRUnpackedBytes.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

// Which kind a stream is follows from its dynamic type alone; the answer for the last type seen is
// kept, because a record is read through many readers made one after another over the same stream.
namespace {

enum class TInPlaceKind : uint8_t { None, Memory, String, Unpacked };

// typeid on the reference gives the dynamic type, so the casts run only when the type changes. The
// cache is per thread and needs no lock.
TInPlaceKind InPlaceKindOf(TStream& Stream) {
  thread_local const std::type_info* lastType = nullptr;
  thread_local TInPlaceKind lastKind = TInPlaceKind::None;
  const std::type_info* type = &typeid(Stream);
  if (type != lastType) {
    lastKind = dynamic_cast<TMemoryStream*>(&Stream)        ? TInPlaceKind::Memory
               : dynamic_cast<TStringStream*>(&Stream)      ? TInPlaceKind::String
               : dynamic_cast<TKVRUnpackedStream*>(&Stream) ? TInPlaceKind::Unpacked
                                                            : TInPlaceKind::None;
    lastType = type;
  }
  return lastKind;
}

}  // namespace

// The pointer belongs to the stream and must not be used after the stream is gone.
const uint8_t* StreamBytesInPlace(TStream& Stream) {
  switch (InPlaceKindOf(Stream)) {
    case TInPlaceKind::Memory: return static_cast<TMemoryStream&>(Stream).Memory();
    case TInPlaceKind::String:
      return reinterpret_cast<const uint8_t*>(static_cast<TStringStream&>(Stream).DataString().data());
    case TInPlaceKind::Unpacked: return static_cast<TKVRUnpackedStream&>(Stream).Memory();
    case TInPlaceKind::None: break;
  }
  return nullptr;
}

bool StreamKeepsBytes(TStream& Stream) { return InPlaceKindOf(Stream) != TInPlaceKind::None; }

TKVRBoundedReader::TKVRBoundedReader(const void* Data, size_t Size)
    : FData(static_cast<const uint8_t*>(Data)), FSize(Data != nullptr ? Size : 0) {}

TKVRBoundedReader::TKVRBoundedReader(TStream& Stream, int64_t Limit) : FStream(&Stream) {
  // A record is read through many readers made one after another over the unpacked map: its
  // position and size are taken without virtual calls.
  const TInPlaceKind kind = InPlaceKindOf(Stream);
  const uint8_t* memory;
  int64_t size;
  if (kind == TInPlaceKind::Unpacked) {
    FUnpacked = static_cast<TKVRUnpackedStream*>(&Stream);
    FStreamStart = FUnpacked->CurrentPosition();
    size = FUnpacked->ByteCount();
    memory = FUnpacked->Memory();
  } else {
    FStreamStart = Stream.Position();
    size = Stream.Size();
    memory = StreamBytesInPlace(Stream);
  }
  int64_t left = size - FStreamStart;
  if (left < 0) left = 0;
  // A negative Limit means none. With 100 bytes and the position at 90, a Limit of 20 still gives
  // 10, and a Limit of 4 gives 4.
  if (Limit >= 0 && Limit < left) left = Limit;
  // Streams that keep their bytes in memory are read in place.
  if (memory != nullptr || left == 0) {
    FData = left > 0 ? memory + FStreamStart : nullptr;
    FSize = static_cast<size_t>(left);
    return;
  }
  FOwned.resize(static_cast<size_t>(left));
  int64_t got = 0;
  while (got < left) {
    const int64_t n = Stream.Read(FOwned.data() + got, left - got);
    if (n <= 0) break;
    got += n;
  }
  // A stream that delivers less than its size promised shrinks the range to what arrived.
  FOwned.resize(static_cast<size_t>(got));
  FData = reinterpret_cast<const uint8_t*>(FOwned.data());
  FSize = FOwned.size();
  // Puts the stream back where it was, so the copying path leaves it as the in-place path does.
  Stream.SetPosition(FStreamStart);
}

TKVRBoundedReader::TKVRBoundedReader(TKVRBoundedReader&& Other) noexcept { *this = std::move(Other); }

TKVRBoundedReader& TKVRBoundedReader::operator=(TKVRBoundedReader&& Other) noexcept {
  if (this == &Other) return *this;
  // Must be worked out before the move: the moved buffer may lie at another address, so a pointer
  // into it is taken anew, while a pointer to outside bytes is copied.
  const bool owned = Other.FData != nullptr && Other.FData == reinterpret_cast<const uint8_t*>(Other.FOwned.data());
  FOwned = std::move(Other.FOwned);
  FData = owned ? reinterpret_cast<const uint8_t*>(FOwned.data()) : Other.FData;
  FSize = Other.FSize;
  FPos = Other.FPos;
  FFailed = Other.FFailed;
  FStream = Other.FStream;
  FUnpacked = Other.FUnpacked;
  FStreamStart = Other.FStreamStart;
  Other.FData = nullptr;
  Other.FSize = Other.FPos = 0;
  Other.FStream = nullptr;
  Other.FUnpacked = nullptr;
  return *this;
}

// Position may equal FSize, which is the end; anything beyond it fails the reader for good.
bool TKVRBoundedReader::Seek(size_t Position) {
  if (FFailed || Position > FSize) {
    FFailed = true;
    return false;
  }
  FPos = Position;
  return true;
}

void TKVRBoundedReader::Check(std::string_view Context) const {
  if (!FFailed) return;
  std::string message(rtlmsg::SReadError);
  if (!Context.empty()) message.append(" (").append(Context).append(")");
  throw EReadError(message);
}

// Bytes left over count as a failure too, so the record must be used up exactly.
void TKVRBoundedReader::Finish(std::string_view Context) {
  if (!AtEnd()) FFailed = true;
  Check(Context);
}

long double TKVRBoundedReader::Extended() {
  const uint8_t* p = Take(10);
  return p != nullptr ? BytesToExtended(p) : 0.0L;
}

bool TKVRBoundedReader::Bytes(void* Out, size_t Count) {
  const uint8_t* p = Take(Count);
  if (p == nullptr) {
    // Zeroes the output on failure, so a caller that checks later does not work on uninitialised
    // bytes.
    if (Out != nullptr && Count != 0) std::memset(Out, 0, Count);
    return false;
  }
  if (Count != 0) std::memcpy(Out, p, Count);
  return true;
}

// Returns fewer bytes near the end without failing, and does not move the cursor.
std::string_view TKVRBoundedReader::Peek(size_t Count) const {
  if (FFailed) return {};
  if (Count > Remaining()) Count = Remaining();
  return {reinterpret_cast<const char*>(FData + FPos), Count};
}

// Size is compared in 64 bits before it is narrowed. With the cursor at 4, a Size of 8 gives a
// reader over bytes 4 to 11 and moves this one to 12. The new reader shares the bytes, so they
// must outlive it; a failure marks both readers.
TKVRBoundedReader TKVRBoundedReader::Sub(uint64_t Size) {
  if (FFailed || Size > Remaining()) {
    FFailed = true;
    TKVRBoundedReader empty;
    empty.FFailed = true;
    return empty;
  }
  TKVRBoundedReader sub(FData + FPos, static_cast<size_t>(Size));
  FPos += static_cast<size_t>(Size);
  return sub;
}

void TKVRBoundedReader::SeekStreamToCursor() {
  if (FUnpacked != nullptr)
    FUnpacked->MoveTo(FStreamStart + static_cast<int64_t>(FPos));
  else if (FStream != nullptr)
    FStream->SetPosition(FStreamStart + static_cast<int64_t>(FPos));
}

// The reverse of SeekStreamToCursor: takes over the stream's position after others have moved it.
// With a start of 100 and the stream at 130 the cursor becomes 30. On false nothing has changed.
bool TKVRBoundedReader::Resume() {
  // Only a reader whose bytes run to the stream's end reads on as a new reader would.
  if (FUnpacked == nullptr || FFailed || FStreamStart + static_cast<int64_t>(FSize) != FUnpacked->ByteCount()) return false;
  const int64_t at = FUnpacked->CurrentPosition() - FStreamStart;
  if (at < 0 || static_cast<uint64_t>(at) > FSize) return false;
  FPos = static_cast<size_t>(at);
  return true;
}

}  // namespace kvr
