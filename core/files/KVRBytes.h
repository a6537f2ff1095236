#pragma once
// Little-endian fields in byte strings, for the readers and writers of the archive formats.
#include <cstdint>
#include <cstring>
#include <string>

namespace kvr {

inline void PutLE(std::string& Out, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

inline uint64_t GetLE(const char* P, int Bytes) {
  uint64_t v = 0;
  for (int i = Bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(P[i]);
  return v;
}

}  // namespace kvr
