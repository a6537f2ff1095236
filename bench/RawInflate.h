// zlib's own inflate of a raw deflate stream into an output buffer the caller keeps across runs, so
// the reference side of a map-load benchmark writes into warm memory, as the map load's own kept
// unpack buffer does.
#pragma once

#include <zlib.h>

#include <string>

namespace kvr::bench {

// Inflates Packed into Out, which must already have the unpacked size; true when the stream ends
// exactly there.
inline bool InflateRawInto(const std::string& Packed, std::string& Out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Packed.data()));
  z.avail_in = uInt(Packed.size());
  z.next_out = reinterpret_cast<Bytef*>(Out.data());
  z.avail_out = uInt(Out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_out == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace kvr::bench
