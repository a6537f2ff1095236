#include "core/files/KVRCrc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

// Folding in the bit-reflected domain: four 128-bit lanes advance over 64 bytes a step by
// multiplying with x^(512+-32) mod P and x^512 mod P, then fold into one lane (x^(128+-32)), then
// 128 bits down to 64 and 32 and a Barrett reduction with P and floor(x^64 / P). The constants are
// those powers of x reduced modulo P, bit-reflected and shifted left by one.
constexpr uint64_t cK1 = 0x154442bd4ull, cK2 = 0x1c6e41596ull;  // fold by 512 bits
constexpr uint64_t cK3 = 0x1751997d0ull, cK4 = 0x0ccaa009eull;  // fold by 128 bits
constexpr uint64_t cK5 = 0x163cd6124ull;                        // 64 bits to 32
constexpr uint64_t cP = 0x1db710641ull, cMu = 0x1f7011641ull;   // P and floor(x^64 / P), reflected

#define KVR_CRC_FOLDING __attribute__((target("pclmul,sse2")))

KVR_CRC_FOLDING inline __m128i Load(const unsigned char* At) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// X advanced by the distance K stands for, plus the next 128 bits.
KVR_CRC_FOLDING inline __m128i Fold(__m128i X, __m128i K, __m128i Next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X, K, 0x00), _mm_clmulepi64_si128(X, K, 0x11)), Next);
}

// The register over N bytes, N a multiple of 16 and at least 64.
KVR_CRC_FOLDING uint32_t FoldUpdate(uint32_t C, const unsigned char* P, size_t N) {
  __m128i x1 = _mm_xor_si128(Load(P), _mm_cvtsi32_si128(static_cast<int>(C)));
  __m128i x2 = Load(P + 16), x3 = Load(P + 32), x4 = Load(P + 48);
  P += 64;
  N -= 64;
  const __m128i k12 = _mm_set_epi64x(static_cast<long long>(cK2), static_cast<long long>(cK1));
  for (; N >= 64; N -= 64, P += 64) {
    x1 = Fold(x1, k12, Load(P));
    x2 = Fold(x2, k12, Load(P + 16));
    x3 = Fold(x3, k12, Load(P + 32));
    x4 = Fold(x4, k12, Load(P + 48));
  }
  const __m128i k34 = _mm_set_epi64x(static_cast<long long>(cK4), static_cast<long long>(cK3));
  x1 = Fold(x1, k34, x2);
  x1 = Fold(x1, k34, x3);
  x1 = Fold(x1, k34, x4);
  for (; N >= 16; N -= 16, P += 16) x1 = Fold(x1, k34, Load(P));
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k34, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  // 64 bits to 32.
  const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(cK5));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2b);
  // Barrett reduction.
  const __m128i pmu = _mm_set_epi64x(static_cast<long long>(cMu), static_cast<long long>(cP));
  x2b = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), pmu, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(x2b, pmu, 0x00));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#undef KVR_CRC_FOLDING

bool ProcessorFolds() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

const bool cFolds = ProcessorFolds();

#endif

}  // namespace

uint32_t Crc32Portable(uint32_t Crc, const void* Bytes, size_t Count) {
  return ~TableUpdate(~Crc, static_cast<const unsigned char*>(Bytes), Count);
}

bool Crc32Folds() {
#if defined(__x86_64__)
  return cFolds;
#else
  return false;
#endif
}

uint32_t Crc32(uint32_t Crc, const void* Bytes, size_t Count) {
  const auto* p = static_cast<const unsigned char*>(Bytes);
  uint32_t c = ~Crc;
#if defined(__x86_64__)
  if (cFolds && Count >= 64) {
    const size_t folded = Count & ~size_t(15);
    c = FoldUpdate(c, p, folded);
    p += folded;
    Count -= folded;
  }
#endif
  return ~TableUpdate(c, p, Count);
}

}  // namespace kvr
