#pragma once
// Little-endian fields in byte buffers: the one set of byte helpers for every reader and writer of
// a binary format. The buffer needs no alignment and the result does not depend on the host's
// byte order: on a little-endian host the fixed widths are one unaligned load.
//
//   GetLE(p, n)            the n-byte (1..8) unsigned value at p
//   GetLE16/32/64(p)       the same at a fixed width
//   GetLEInt32/Single(p)   a 32-bit signed integer or IEEE 754 binary32 float at p
//   SetLE(p, value, n)     stores the low n bytes of value at p (in place)
//   PutLE(out, value, n)   appends the low n bytes of value to a byte string or byte vector
//
// Reading a record whose size comes from the input goes through TKVRBoundedReader
// (KVRBoundedReader.h), which builds on these.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvr {

template <class T>
inline T GetLEFixed(const void* P) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, P, sizeof v);
  } else {
    const auto* b = static_cast<const uint8_t*>(P);
    for (int i = int(sizeof v) - 1; i >= 0; --i) v = static_cast<T>((v << 8) | b[i]);
  }
  return v;
}
inline uint16_t GetLE16(const void* P) { return GetLEFixed<uint16_t>(P); }
inline uint32_t GetLE32(const void* P) { return GetLEFixed<uint32_t>(P); }
inline uint64_t GetLE64(const void* P) { return GetLEFixed<uint64_t>(P); }
inline int32_t GetLEInt32(const void* P) { return static_cast<int32_t>(GetLE32(P)); }
inline float GetLESingle(const void* P) { return std::bit_cast<float>(GetLE32(P)); }

inline uint64_t GetLE(const void* P, int Bytes) {
  switch (Bytes) {
    case 2: return GetLE16(P);
    case 4: return GetLE32(P);
    case 8: return GetLE64(P);
    default: break;
  }
  const auto* b = static_cast<const uint8_t*>(P);
  uint64_t v = 0;
  for (int i = Bytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

inline void SetLE(void* P, uint64_t Value, int Bytes) {
  auto* b = static_cast<uint8_t*>(P);
  for (int i = 0; i < Bytes; ++i) b[i] = static_cast<uint8_t>(Value >> (8 * i));
}

inline void PutLE(std::string& Out, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}
inline void PutLE(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

}  // namespace kvr
