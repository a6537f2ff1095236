#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF), the
// checksum of zip entries. Large buffers are folded with carry-less multiplies when the processor
// has them; otherwise, and for the last bytes, eight table lookups serve eight bytes at a time.
#include <cstddef>
#include <cstdint>

namespace kvr {

// The CRC of Count more bytes after the CRC Crc of the bytes before them (0 for none yet), so a
// buffer may be checked in pieces: Crc32(Crc32(0, a, n), b, m) is the CRC of a followed by b.
uint32_t Crc32(uint32_t Crc, const void* Bytes, size_t Count);

// The same through the table lookups alone, whatever the processor.
uint32_t Crc32Portable(uint32_t Crc, const void* Bytes, size_t Count);

// True when Crc32 folds with carry-less multiplies on this processor.
bool Crc32Folds();

}  // namespace kvr
