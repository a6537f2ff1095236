#pragma once
// Zip archives held wholly in memory: entries are added, filled, saved and loaded as wholes.
// Entries are deflated when written; deflated and stored entries are read.
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/KVRUnpackedBytes.h"
#include "core/rtl/RtlExceptions.h"

namespace kvr {

class TStream;

class EZipFileError : public Exception {
public:
  using Exception::Exception;
};

// A CRC mismatch raises EZipFileCRCError of the run-time layer.

inline constexpr uint32_t ZipLocalSignature = 0x04034B50;
inline constexpr uint32_t ZipCentralSignature = 0x02014B50;
inline constexpr uint32_t ZipEndSignature = 0x06054B50;

// The 26 bytes shared by the local header and the central record.
struct TZipCommonHeader {
  uint16_t VersionNeeded = 20;
  uint16_t Flags = 0;
  uint16_t CompressionMethod = 8;
  uint32_t ModifiedDateTime = 0;  // DOS time in the low 16 bits, date in the high 16 bits
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
};

struct TLocalFile {
  uint32_t LocalFileHeaderSignature = ZipLocalSignature;
  TZipCommonHeader CommonFileHeader;
  std::string FileName;
  std::string ExtraField;
  std::string CompressedData;
};

struct TFileHeader {
  uint32_t CentralFileHeaderSignature = ZipCentralSignature;
  uint16_t VersionMadeBy = 20;
  TZipCommonHeader CommonFileHeader;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint32_t ExternalFileAttributes = 0;
  uint32_t RelativeOffsetOfLocalHeader = 0;
  std::string FileName;
  std::string ExtraField;
  std::string FileComment;
};

struct TEndOfCentralDir {
  uint32_t EndOfCentralDirSignature = ZipEndSignature;
  uint16_t NumberOfThisDisk = 0;
  uint16_t NumberOfTheDiskWithStart = 0;
  uint16_t TotalNumberOfEntriesOnThisDisk = 0;
  uint16_t TotalNumberOfEntries = 0;
  uint32_t SizeOfTheCentralDirectory = 0;
  uint32_t OffsetOfStartOfCentralDirectory = 0;
  uint16_t ZipfileCommentLength = 0;
};

class TZipFile {
public:
  // Unpacked entries larger than this are refused rather than allocated.
  static constexpr uint64_t MaxEntrySize = uint64_t(1) << 30;
  // An entry of more than two segments of this many bytes is deflated as segments that each begin
  // afresh (a full flush: no match reaches back into an earlier segment), and the compressed start
  // of every segment after the first is kept in the entry's extra field under SegmentsTag, so that
  // GetData unpacks the segments side by side on helper threads. The data stay one plain deflate
  // stream that any zip reader unpacks whole; an entry without that record, or with one that does
  // not agree with its data, is unpacked whole as before, and the CRC decides either way.
  static constexpr size_t SegmentSize = size_t(2) << 20;
  static constexpr uint16_t SegmentsTag = 0x736B;

  void AddFile(const std::string& Name, uint32_t ExternalAttributes);
  void SetData(int Index, const void* Bytes, size_t Count);
  void SetData(int Index, const std::string& Bytes) { SetData(Index, Bytes.data(), Bytes.size()); }
  // The entry's bytes unpacked and checked against its CRC.
  std::string GetData(int Index) const;
  // The same in storage that is not zero-filled first (see TKVRUnpackedBytes).
  TKVRUnpackedBytes GetBytes(int Index) const;
  int Count() const { return static_cast<int>(FFiles.size()); }

  void SaveToStream(TStream* Stream);
  // A save through the file layer (SaveFile): nothing when it cannot begin, raises when writing
  // fails; the old file stays intact either way.
  void SaveToFile(const std::string& FileName);
  // Reads the archive from the stream's position. Damaged archives (truncated records, counts or
  // lengths beyond the data) raise EZipFileError; a stream without a local header gives no entries.
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
  // The same from bytes already in memory.

  const TLocalFile& LocalFile(int Index) const { return FFiles.at(static_cast<size_t>(Index)); }
  const TFileHeader& CentralEntry(int Index) const { return FCentral.at(static_cast<size_t>(Index)); }
  const TEndOfCentralDir& EndOfCentralDir() const { return FEnd; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& Text) { FComment = Text; }
  // For tests and tools that build damaged archives.
  TLocalFile& MutableLocalFile(int Index) { return FFiles.at(static_cast<size_t>(Index)); }

private:
  void CheckIndex(int Index) const;
  std::vector<TLocalFile> FFiles;
  std::vector<TFileHeader> FCentral;
  TEndOfCentralDir FEnd;
  std::string FComment;
};

// True when the 4 bytes at the stream's position are the local-header signature; the position is
// restored. False for no stream.
bool IsZipStream(TStream* Stream);
// The standard CRC-32; 0 for no bytes.
uint32_t ZipCRC32(const void* Bytes, size_t Count);
inline uint32_t ZipCRC32(const std::string& Bytes) { return ZipCRC32(Bytes.data(), Bytes.size()); }

// Raw deflate (no zlib header or trailer) at zlib's default level, and its inverse with the
// expected unpacked size (fewer bytes coming out gives an empty result).
std::string ZipDeflateRaw(const void* Bytes, size_t Count);
// The same stream begun afresh every SegmentSize bytes of input (0: never); Starts gets the
// compressed offset of each segment after the first.
std::string ZipDeflateSegments(const void* Bytes, size_t Count, size_t SegmentSize, std::vector<uint32_t>& Starts);
std::string ZipInflateRaw(const std::string& Data, uint64_t ExpectedSize);
// The whole-buffer form of the same: true when the data unpack to exactly ExpectedSize bytes and
// the stream ends there, Out holding them. False, Out empty, for anything else: damaged or short
// data, a stream going on past the size, a size beyond MaxEntrySize or beyond what the data can
// unpack to (refused before any allocation).
bool ZipInflateWhole(const void* Data, size_t Count, uint64_t ExpectedSize, TKVRUnpackedBytes& Out);
// A stream made by ZipDeflateSegments unpacked segment by segment, side by side on helper threads:
// true when every segment unpacks to exactly its share of ExpectedSize (each SegmentSize bytes, the
// last the rest), Out holding the bytes and Crc their CRC. False, Out empty, when the starts do not
// fit the data or the sizes, or a segment does not unpack so (the caller then unpacks it whole).
bool ZipInflateSegments(const void* Data, size_t Count, uint64_t ExpectedSize, size_t SegmentSize,
                        const std::vector<uint32_t>& Starts, TKVRUnpackedBytes& Out, uint32_t& Crc);
// The segment size and starts that an extra field's SegmentsTag record names; false when it has
// none, the record is malformed or the field does not parse as records.
bool ZipSegmentsOf(const std::string& ExtraField, size_t& SegmentSize, std::vector<uint32_t>& Starts);

// The current local time in the DOS form of the zip headers.
uint32_t ZipDosDateTimeNow();

}  // namespace kvr
