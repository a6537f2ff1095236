// The progress of the map streams: the file streams of map loads and saves report how far they
// are as the first stage of the progress bar.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/rtl/RtlStream.h"

#include "core/files/KVRFileStream.h"
#include "core/files/KVRUnpackedBytes.h"
#include "core/files/KVRZipFile.h"
#include "project/XMapProgressStream.h"

namespace kvr {

namespace {

int32_t PercentOf(int64_t position, int64_t size) {
  return size > 0 ? int32_t(std::nearbyint(double(position) * 100.0 / double(size))) : 0;
}

// The bytes of a map being read, in memory, so that the bounded readers of its sections read them
// in place; every read tells the progress.
class TXMapReadProgressStream final : public TKVRUnpackedStream {
public:
  TXMapReadProgressStream(TKVRUnpackedBytes bytes, std::function<void(int32_t percent)> onPercent)
      : TKVRUnpackedStream(std::move(bytes)), FOnPercent(std::move(onPercent)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TKVRUnpackedStream::Read(buffer, count);
    if (FOnPercent) FOnPercent(PercentOf(Position(), Size()));
    return n;
  }

private:
  std::function<void(int32_t percent)> FOnPercent;
};

// The map file's bytes: the first entry of a zip archive unpacked, any other file as it stands.
TKVRUnpackedBytes MapFileBytes(TStream& file) {
  if (IsZipStream(&file)) {
    TZipFile zip;
    zip.LoadFromStream(&file);
    return zip.Count() > 0 ? zip.GetBytes(0) : TKVRUnpackedBytes();
  }
  file.SetPosition(0);
  TKVRUnpackedBytes bytes(size_t(std::max<int64_t>(file.Size(), 0)));
  if (!bytes.Empty()) file.ReadBuffer(bytes.Data(), int64_t(bytes.Size()));
  return bytes;
}

}  // namespace

std::unique_ptr<TStream> MakeMapReadProgressStream(std::unique_ptr<TStream> file,
                                                   std::function<void(int32_t percent)> onPercent) {
  if (!file) return nullptr;
  TKVRUnpackedBytes bytes = MapFileBytes(*file);
  file.reset();
  return std::make_unique<TXMapReadProgressStream>(std::move(bytes), std::move(onPercent));
}

std::unique_ptr<TStream> MakeMapProgressStream(std::unique_ptr<TStream> stream,
                                               std::function<void(int32_t percent)> onPercent) {
  if (!stream) return nullptr;
  return std::make_unique<TKVRProgressStream>(std::move(stream), [onPercent](TKVRProgressStream* sender) {
    // The wrapped stream is asked for its place: the callback running now stays in place.
    TStream* inner = sender ? sender->Stream() : nullptr;
    if (!inner || !onPercent) return;
    onPercent(PercentOf(inner->Position(), inner->Size()));
  });
}

}  // namespace kvr
