#pragma once
// A stream wrapper telling how far a map load or save has come, kept apart from the project's
// headers (the file layer and the scene both name a progress event type).
#include <cstdint>
#include <functional>
#include <memory>

namespace kvr {

class TStream;

// The bytes of a map file (a zip archive's first entry unpacked, any other stream read whole from
// its beginning; the file is then freed) in memory, read from its first byte; the callback gets the
// position after every read, as below. Null in, null out; a damaged archive raises the zip reader's
// exception.
std::unique_ptr<TStream> MakeMapReadProgressStream(std::unique_ptr<TStream> file,
                                                   std::function<void(int32_t percent)> onPercent);

// Wraps the stream (owned); after every read and write the callback gets the position as a
// rounded percent of the size (0 for an empty stream). Null in, null out.
std::unique_ptr<TStream> MakeMapProgressStream(std::unique_ptr<TStream> stream,
                                               std::function<void(int32_t percent)> onPercent);

}  // namespace kvr
