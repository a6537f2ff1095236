#include "core/files/KVRCrc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "TestBytes.h"

namespace kvr {
namespace {

using test::RandomBytes;

uint32_t ZlibCrc(const char* Bytes, size_t Count) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Bytes), static_cast<uInt>(Count)));
}

TEST(Crc32, KnownValues) {
  struct TCase {
    std::string Bytes;
    uint32_t Crc;
  };
  const TCase cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      // Long enough to be folded, with a tail for the tables.
      {std::string(100, 'a'), 0xAF707A64u},
      {std::string(4096, '\0'), 0xC71C0011u},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bytes.size());
    EXPECT_EQ(Crc32(0, c.Bytes.data(), c.Bytes.size()), c.Crc);
    EXPECT_EQ(Crc32Portable(0, c.Bytes.data(), c.Bytes.size()), c.Crc);
  }
}

// Every length up to a few folding steps, and lengths around the steps of 16 and 64 bytes up to
// megabytes, from every alignment within 16 bytes: both forms answer zlib's CRC.
TEST(Crc32, AgreesWithZlibOverLengthsAndAlignments) {
  const std::string bytes = RandomBytes((1u << 20) + 300, 55);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t step : {1024u, 4096u, 65536u, 1u << 20})
    for (long d : {-17, -16, -15, -1, 0, 1, 15, 16, 63, 64, 65}) lengths.push_back(size_t(long(step) + d));
  int mismatches = 0;
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n : lengths) {
      const char* p = bytes.data() + offset;
      const uint32_t expected = ZlibCrc(p, n);
      if (Crc32(0, p, n) != expected || Crc32Portable(0, p, n) != expected) {
        ADD_FAILURE() << "offset " << offset << ", " << n << " bytes";
        if (++mismatches > 10) return;
      }
    }
}

// A CRC carried on over pieces, folded or not, equals the CRC of the whole.
TEST(Crc32, ContinuesOverPieces) {
  const std::string bytes = RandomBytes(10000, 7);
  const uint32_t whole = ZlibCrc(bytes.data(), bytes.size());
  for (size_t cut : {0u, 1u, 63u, 64u, 100u, 4999u, 9936u, 10000u}) {
    SCOPED_TRACE(cut);
    const uint32_t first = Crc32(0, bytes.data(), cut);
    EXPECT_EQ(Crc32(first, bytes.data() + cut, bytes.size() - cut), whole);
    EXPECT_EQ(Crc32Portable(Crc32Portable(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole);
  }
}

}  // namespace
}  // namespace kvr
