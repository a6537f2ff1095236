#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF), the
// checksum of zip entries, through the unpacking library (which folds large buffers with carry-less
// multiplies where the processor has them); the portable form serves eight bytes per step with
// eight table lookups.
#include <cstddef>
#include <cstdint>

namespace kvr {

// The CRC of Count more bytes after the CRC Crc of the bytes before them (0 for none yet), so a
// buffer may be checked in pieces: Crc32(Crc32(0, a, n), b, m) is the CRC of a followed by b.
uint32_t Crc32(uint32_t Crc, const void* Bytes, size_t Count);

// The same through the table lookups alone, whatever the processor.
uint32_t Crc32Portable(uint32_t Crc, const void* Bytes, size_t Count);

}  // namespace kvr
