// The progress of the map streams: the file streams of map loads and saves report how far they
// are as the first stage of the progress bar.
#include <cmath>

#include "core/files/KVRFileStream.h"
#include "project/XMapProgressStream.h"

namespace kvr {

std::unique_ptr<TStream> MakeMapProgressStream(std::unique_ptr<TStream> stream,
                                               std::function<void(int32_t percent)> onPercent) {
  if (!stream) return nullptr;
  return std::make_unique<TKVRProgressStream>(std::move(stream), [onPercent](TKVRProgressStream* sender) {
    // The wrapped stream is asked for its place: the callback running now stays in place.
    TStream* inner = sender ? sender->Stream() : nullptr;
    if (!inner || !onPercent) return;
    const int64_t size = inner->Size();
    const int64_t position = inner->Position();
    onPercent(size > 0 ? int32_t(std::nearbyint(double(position) * 100.0 / double(size))) : 0);
  });
}

}  // namespace kvr
