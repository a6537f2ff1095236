#pragma once
// The bytes of an unpacked archive entry (a map, a replay) and a read-only stream over them.
//
// The unpacker writes every byte of the entry, so the storage is not zero-filled first. Large
// storage let go is kept for the next large entry that fits in it: loading one map after another
// then writes into memory already mapped instead of faulting in fresh pages each time. Bytes past
// an entry's size are never part of it, so nothing of an earlier entry shows through.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/rtl/RtlStream.h"

namespace kvr {

class TKVRUnpackedBytes {
public:
  // Storage of at least this size is kept for the next entry when it is let go.
  static constexpr size_t KeepFrom = size_t(1) << 20;

  TKVRUnpackedBytes() = default;
  // Size bytes whose contents are unspecified until written.
  explicit TKVRUnpackedBytes(size_t Size);
  static TKVRUnpackedBytes CopyOf(const void* Bytes, size_t Count);
  TKVRUnpackedBytes(TKVRUnpackedBytes&& Other) noexcept;
  TKVRUnpackedBytes& operator=(TKVRUnpackedBytes&& Other) noexcept;
  TKVRUnpackedBytes(const TKVRUnpackedBytes&) = delete;
  TKVRUnpackedBytes& operator=(const TKVRUnpackedBytes&) = delete;
  ~TKVRUnpackedBytes() { Clear(); }

  uint8_t* Data() { return FData.get(); }
  const uint8_t* Data() const { return FData.get(); }
  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(FData.get()), FSize}; }
  // Size 0; the storage goes back (kept for the next entry when large).
  void Clear();

  // The capacity of the storage kept for the next large entry, 0 for none.
  static size_t KeptCapacity();
  // Frees the kept storage.
  static void ReleaseKept();

private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// Reads the bytes it owns; the bounded readers read them in place. Writing is refused (Write
// moves nothing, so WriteBuffer raises) and so is a new size.
class TKVRUnpackedStream : public TStream {
public:
  explicit TKVRUnpackedStream(TKVRUnpackedBytes Bytes = {}) : FBytes(std::move(Bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Final, so that the position and size below are what every stream of this kind reports.
  int64_t Seek(int64_t offset, TSeekOrigin origin) final;
  int64_t Size() final { return static_cast<int64_t>(FBytes.Size()); }

  const uint8_t* Memory() const { return FBytes.Data(); }
  std::string_view View() const { return FBytes.View(); }
  // Position and SetPosition without a virtual call, for readers that hand the stream on record
  // by record.
  int64_t CurrentPosition() const { return FPosition; }
  void MoveTo(int64_t position) { FPosition = position; }
  int64_t ByteCount() const { return static_cast<int64_t>(FBytes.Size()); }

private:
  TKVRUnpackedBytes FBytes;
  int64_t FPosition = 0;
};

}  // namespace kvr
