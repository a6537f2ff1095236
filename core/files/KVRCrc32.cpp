#include "core/files/KVRCrc32.h"

#include <array>
#include <cstring>

#include <libdeflate.h>

namespace kvr {

namespace {

constexpr uint32_t cPolynomial = 0xEDB88320u;

// Table k holds the CRC of a byte followed by k zero bytes, so one lookup per table advances the
// register over eight bytes at once.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ cPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr TCrcTables cTables = MakeTables();

// The register (the inverted CRC) over the bytes.
uint32_t TableUpdate(uint32_t C, const unsigned char* P, size_t N) {
  for (; N > 0 && (reinterpret_cast<uintptr_t>(P) & 7) != 0; --N) C = (C >> 8) ^ cTables[0][(C ^ *P++) & 0xFF];
  for (; N >= 8; N -= 8, P += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, P, 4);
    std::memcpy(&hi, P + 4, 4);
    lo ^= C;
    C = cTables[7][lo & 0xFF] ^ cTables[6][(lo >> 8) & 0xFF] ^ cTables[5][(lo >> 16) & 0xFF] ^ cTables[4][lo >> 24] ^
        cTables[3][hi & 0xFF] ^ cTables[2][(hi >> 8) & 0xFF] ^ cTables[1][(hi >> 16) & 0xFF] ^ cTables[0][hi >> 24];
  }
  for (; N > 0; --N) C = (C >> 8) ^ cTables[0][(C ^ *P++) & 0xFF];
  return C;
}

}  // namespace

uint32_t Crc32Portable(uint32_t Crc, const void* Bytes, size_t Count) {
  return ~TableUpdate(~Crc, static_cast<const unsigned char*>(Bytes), Count);
}

uint32_t Crc32(uint32_t Crc, const void* Bytes, size_t Count) {
  // The unpacking library's CRC folds with carry-less multiplies on processors that have them,
  // several lanes at once; it takes and gives the CRC in the same form as the tables.
  return static_cast<uint32_t>(libdeflate_crc32(Crc, Bytes, Count));
}

}  // namespace kvr
