#pragma once
// Reads of the map file kept within the stream's bytes: a count or length that cannot fit in what
// remains is a damaged map (EReadError naming what was read), never an allocation of its size.
#include <cstdint>
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

namespace kvr::mapread {

[[noreturn]] inline void Damaged(const std::string& what) { throw EReadError("Stream read error (" + what + ")"); }

inline int64_t Remaining(TStream& stream) { return stream.Size() - stream.Position(); }

inline int32_t ReadInt(TStream& stream) {
  int32_t value = 0;
  stream.ReadValue(value);
  return value;
}

inline uint8_t ReadByte(TStream& stream) {
  uint8_t value = 0;
  stream.ReadValue(value);
  return value;
}

// A length-prefixed string whose length must fit in what remains.
inline std::string ReadString(TStream& stream, const std::string& what) {
  const int32_t length = ReadInt(stream);
  if (length < 0 || length > Remaining(stream)) Damaged(what);
  std::string text(size_t(length), '\0');
  if (length > 0) stream.ReadBuffer(text.data(), length);
  return text;
}

inline void Skip(TStream& stream, int64_t count, const std::string& what) {
  if (count > Remaining(stream)) Damaged(what);
  stream.Seek(count, soCurrent);
}

}  // namespace kvr::mapread
