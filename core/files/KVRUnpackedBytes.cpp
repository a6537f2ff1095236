/*
 * Gives unpacked entries their storage and passes one large block from entry to entry through a
 * slot guarded by a mutex. The sizing constructor takes the kept block when it is big enough and
 * allocates otherwise; Clear, which the destructor and move assignment also go through, offers the
 * block back. The stream adds a position over such bytes and leaves the copying and seeking to
 * shared routines.
 */
#include "core/files/KVRUnpackedBytes.h"

#include <cstring>
#include <mutex>

#include "core/platform/KVRLargeMemory.h"

namespace kvr {

namespace {

// The one block kept between entries (the largest let go), shared by all threads.
struct TKeptBlock {
  // Guards the two fields below, which change together: Capacity 0 means that no block is held.
  std::mutex Lock;
  std::unique_ptr<uint8_t[]> Data;
  size_t Capacity = 0;
};

TKeptBlock& Kept() {
  static TKeptBlock* kept = new TKeptBlock;  // never freed: entries may be let go at exit
  return *kept;
}

}  // namespace

TKVRUnpackedBytes::TKVRUnpackedBytes(size_t Size) : FSize(Size) {
  if (Size == 0) return;
  if (Size >= KeepFrom) {
    TKeptBlock& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.Lock);
    if (kept.Capacity >= Size) {
      FData = std::move(kept.Data);
      // The full capacity is remembered, not the size asked for: a 5 MiB block serving a 2 MiB
      // entry still goes back as 5 MiB.
      FCapacity = kept.Capacity;
      kept.Capacity = 0;
      return;
    }
  }
  // Plain new[] leaves the bytes uninitialised, where std::make_unique would zero them.
  FData.reset(new uint8_t[Size]);
  FCapacity = Size;
  AdviseLargePages(FData.get(), Size);
}

TKVRUnpackedBytes TKVRUnpackedBytes::CopyOf(const void* Bytes, size_t Count) {
  TKVRUnpackedBytes out(Count);
  if (Count > 0) std::memcpy(out.Data(), Bytes, Count);
  return out;
}

TKVRUnpackedBytes::TKVRUnpackedBytes(TKVRUnpackedBytes&& Other) noexcept
    : FData(std::move(Other.FData)), FSize(Other.FSize), FCapacity(Other.FCapacity) {
  // Moving the pointer nulls it but leaves the numbers, which would describe storage Other no
  // longer has.
  Other.FSize = Other.FCapacity = 0;
}

TKVRUnpackedBytes& TKVRUnpackedBytes::operator=(TKVRUnpackedBytes&& Other) noexcept {
  if (this == &Other) return *this;
  // Offers the old storage to the slot first; assigning over FData would simply free it.
  Clear();
  FData = std::move(Other.FData);
  FSize = Other.FSize;
  FCapacity = Other.FCapacity;
  Other.FSize = Other.FCapacity = 0;
  return *this;
}

void TKVRUnpackedBytes::Clear() {
  FSize = 0;
  if (!FData) return;
  if (FCapacity >= KeepFrom) {
    TKeptBlock& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.Lock);
    // The larger block stays: it fits every entry the smaller one fits.
    if (FCapacity > kept.Capacity) {
      // After the swap FData holds the smaller block, which the reset below frees once the lock is
      // released.
      std::swap(kept.Data, FData);
      std::swap(kept.Capacity, FCapacity);
    }
  }
  FData.reset();
  FCapacity = 0;
}

size_t TKVRUnpackedBytes::KeptCapacity() {
  TKeptBlock& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.Lock);
  return kept.Capacity;
}

void TKVRUnpackedBytes::ReleaseKept() {
  // Declared before the lock guard, so it is destroyed after it and the memory is freed outside
  // the lock.
  std::unique_ptr<uint8_t[]> block;
  TKeptBlock& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.Lock);
  block = std::move(kept.Data);
  kept.Capacity = 0;
}

int64_t TKVRUnpackedStream::Read(void* buffer, int64_t count) {
  return ReadFromBytes(FBytes.Data(), Size(), FPosition, buffer, count);
}

int64_t TKVRUnpackedStream::Write(const void* buffer, int64_t count) {
  (void)buffer, (void)count;
  return 0;
}

int64_t TKVRUnpackedStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekInBytes(Size(), FPosition, offset, origin);
}

}  // namespace kvr
