#include "core/files/KVRZipFile.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/files/KVRCrc32.h"
#include "core/platform/KVRLargeMemory.h"
#include "core/platform/KVRRowRanges.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

namespace {

void PutCommon(std::string& Out, const TZipCommonHeader& H) {
  PutLE(Out, H.VersionNeeded, 2);
  PutLE(Out, H.Flags, 2);
  PutLE(Out, H.CompressionMethod, 2);
  PutLE(Out, H.ModifiedDateTime, 4);
  PutLE(Out, H.Crc32, 4);
  PutLE(Out, H.CompressedSize, 4);
  PutLE(Out, H.UncompressedSize, 4);
  PutLE(Out, H.FileNameLength, 2);
  PutLE(Out, H.ExtraFieldLength, 2);
}

// Exactly Length bytes of Text, cut or padded with zero bytes.
void PutSized(std::string& Out, const std::string& Text, size_t Length) {
  Out.append(Text, 0, std::min(Length, Text.size()));
  if (Text.size() < Length) Out.append(Length - Text.size(), '\0');
}

[[noreturn]] void RaiseTruncated() { throw EZipFileError("Zip archive is truncated or damaged."); }

}  // namespace

uint32_t ZipDosDateTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const uint32_t dosTime = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const int year = std::max(tm.tm_year + 1900 - 1980, 0);
  const uint32_t dosDate = static_cast<uint32_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return (dosDate << 16) | dosTime;
}

uint32_t ZipCRC32(const void* Bytes, size_t Count) { return Crc32(0, Bytes, Count); }

std::string ZipDeflateRaw(const void* Bytes, size_t Count) {
  std::vector<uint32_t> starts;
  return ZipDeflateSegments(Bytes, Count, 0, starts);
}

std::string ZipDeflateSegments(const void* Bytes, size_t Count, size_t SegmentSize, std::vector<uint32_t>& Starts) {
  Starts.clear();
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZipFileError("Zip: the compressor could not start.");
  const size_t segment = SegmentSize == 0 || SegmentSize >= Count ? std::max<size_t>(Count, 1) : SegmentSize;
  // Each full flush adds an empty stored block (at most 6 bytes with the padding before it); a
  // buffer that still runs full grows.
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(Count)) + 16 + 8 * (Count / segment + 1));
  const Bytef* in = static_cast<const Bytef*>(Bytes);
  size_t done = 0;
  int rc = Z_OK;
  for (;;) {
    const size_t take = std::min(segment, Count - done);
    const bool last = done + take >= Count;
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    z.next_in = const_cast<Bytef*>(in + done);
    z.avail_in = static_cast<uInt>(take);
    for (;;) {
      if (z.total_out >= out.size()) out.resize(out.size() * 2);
      z.next_out = reinterpret_cast<Bytef*>(out.data()) + z.total_out;
      z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - z.total_out, 0x7FFFFFFF));
      rc = deflate(&z, flush);
      // Room left over: all that this flush makes is out (at the end, anything but the stream's
      // end is a failure).
      if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out != 0) break;
    }
    if (last || rc != Z_OK) break;
    done += take;
    Starts.push_back(static_cast<uint32_t>(z.total_out));
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EZipFileError("Zip: compression failed.");
  return out;
}

namespace {

// Deflate packs at most 1032 bytes into one, so a damaged size field cannot make a large
// allocation for a small archive.
uint64_t InflateBound(size_t Packed) { return uint64_t(Packed) * 1032 + 1024; }

// A string of Count zero bytes in fresh memory: a large entry (a map) backed by large pages spares
// a fault per 4 KiB page.
std::string FreshBytes(size_t Count) {
  std::string out;
  out.reserve(Count);
  AdviseLargePages(out.data(), out.capacity());
  out.resize(Count, '\0');
  return out;
}

struct TDecompressorFree {
  void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
};

}  // namespace

std::string ZipInflateRaw(const std::string& Data, uint64_t ExpectedSize) {
  if (ExpectedSize > TZipFile::MaxEntrySize) throw EZipFileError("Zip entry is too large.");
  std::string out = FreshBytes(static_cast<size_t>(std::min(ExpectedSize, InflateBound(Data.size()))));
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipFileError("Zip: the decompressor could not start.");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = out.empty() ? Z_STREAM_END : inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  const std::string msg = z.msg ? z.msg : "damaged data";
  inflateEnd(&z);
  // Z_BUF_ERROR: the data ended early, or the output is full while the data go on.
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) throw EZipFileError("Zip: " + msg);
  if (produced < ExpectedSize) return {};
  return out;
}

bool ZipInflateWhole(const void* Data, size_t Count, uint64_t ExpectedSize, TKVRUnpackedBytes& Out) {
  Out.Clear();
  if (ExpectedSize > TZipFile::MaxEntrySize || ExpectedSize > InflateBound(Count)) return false;
  std::unique_ptr<libdeflate_decompressor, TDecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  Out = TKVRUnpackedBytes(static_cast<size_t>(ExpectedSize));
  // Without a place for the produced size the call succeeds only when the stream ends exactly at
  // the buffer's end, so every byte of Out has been written then; bytes after the stream's last
  // block are left alone, as the streaming inflater leaves them.
  uint8_t none = 0;
  uint8_t* into = Out.Empty() ? &none : Out.Data();
  if (libdeflate_deflate_decompress(d.get(), Data, Count, into, Out.Size(), nullptr) == LIBDEFLATE_SUCCESS) return true;
  Out.Clear();
  return false;
}

namespace {

// The bytes of segment s of an entry of Size bytes cut into segments of SegmentSize (the last the rest).
size_t SegmentBytes(uint64_t Size, size_t SegmentSize, size_t s) {
  return static_cast<size_t>(std::min<uint64_t>(SegmentSize, Size - uint64_t(s) * SegmentSize));
}

// Calls Visit(tag, at, length) for each record of an extra field, in order (at: where the record's
// header begins, length: the bytes of data after it); false when the field does not parse as
// records (a header or data running past its end).
template <class TVisit>
bool EachExtraRecord(const std::string& Field, TVisit&& Visit) {
  for (size_t at = 0; at < Field.size();) {
    if (at + 4 > Field.size()) return false;
    const size_t length = static_cast<size_t>(GetLE(Field.data() + at + 2, 2));
    if (at + 4 + length > Field.size()) return false;
    Visit(static_cast<uint32_t>(GetLE(Field.data() + at, 2)), at, length);
    at += 4 + length;
  }
  return true;
}

}  // namespace

bool ZipInflateSegments(const void* Data, size_t Count, uint64_t ExpectedSize, size_t SegmentSize,
                        const std::vector<uint32_t>& Starts, TKVRUnpackedBytes& Out, uint32_t& Crc) {
  Out.Clear();
  const size_t segments = Starts.size() + 1;
  if (SegmentSize == 0 || ExpectedSize > TZipFile::MaxEntrySize || ExpectedSize > InflateBound(Count)) return false;
  if ((ExpectedSize + SegmentSize - 1) / SegmentSize != segments) return false;
  for (size_t s = 0; s < Starts.size(); ++s)
    if (Starts[s] <= (s ? Starts[s - 1] : 0) || Starts[s] >= Count) return false;
  Out = TKVRUnpackedBytes(static_cast<size_t>(ExpectedSize));
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  std::vector<uint32_t> crcs(segments);
  std::atomic<bool> failed{false};
  const size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  const int32_t ranges = int32_t(std::min({segments, cores, size_t(16)}));
  InRowRanges(int32_t(segments), ranges, 1, [&](int32_t from, int32_t to, int32_t) {
    std::unique_ptr<libdeflate_decompressor, TDecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) {
      failed = true;
      return;
    }
    std::vector<uint8_t> copy;
    for (int32_t s = from; s < to && !failed; ++s) {
      const size_t begin = s ? Starts[size_t(s) - 1] : 0;
      const size_t end = size_t(s) + 1 < segments ? Starts[size_t(s)] : Count;
      uint8_t* out = Out.Data() + size_t(s) * SegmentSize;
      const size_t size = SegmentBytes(ExpectedSize, SegmentSize, size_t(s));
      const uint8_t* src = in + begin;
      size_t length = end - begin;
      if (size_t(s) + 1 < segments) {
        // A segment before the last ends at its full flush, within the stream: an empty final
        // block after it ends the copy the decoder is given.
        copy.assign(in + begin, in + end);
        copy.push_back(0x03);
        copy.push_back(0x00);
        src = copy.data();
        length = copy.size();
      }
      if (libdeflate_deflate_decompress(d.get(), src, length, out, size, nullptr) != LIBDEFLATE_SUCCESS) {
        failed = true;
        return;
      }
      crcs[size_t(s)] = Crc32(0, out, size);
    }
  });
  if (failed) {
    Out.Clear();
    return false;
  }
  Crc = crcs[0];
  for (size_t s = 1; s < segments; ++s)
    Crc = static_cast<uint32_t>(
        crc32_combine(Crc, crcs[s], static_cast<z_off_t>(SegmentBytes(ExpectedSize, SegmentSize, s))));
  return true;
}

bool ZipSegmentsOf(const std::string& ExtraField, size_t& SegmentSize, std::vector<uint32_t>& Starts) {
  Starts.clear();
  bool found = false, sound = false;
  const bool parsed = EachExtraRecord(ExtraField, [&](uint32_t tag, size_t at, size_t length) {
    if (tag != TZipFile::SegmentsTag || found) return;
    found = true;
    sound = length >= 4 && length % 4 == 0;
    if (!sound) return;
    SegmentSize = static_cast<size_t>(GetLE(ExtraField.data() + at + 4, 4));
    for (size_t k = 8; k < 4 + length; k += 4)
      Starts.push_back(static_cast<uint32_t>(GetLE(ExtraField.data() + at + k, 4)));
  });
  return parsed && found && sound;
}

namespace {

// The extra field with its SegmentsTag record replaced by one naming these starts (none: dropped).
// A field that does not parse as records is kept as it stands, without a record of ours.
std::string WithSegments(const std::string& ExtraField, size_t SegmentSize, const std::vector<uint32_t>& Starts) {
  std::string out;
  const bool parsed = EachExtraRecord(ExtraField, [&](uint32_t tag, size_t at, size_t length) {
    if (tag != TZipFile::SegmentsTag) out.append(ExtraField, at, 4 + length);
  });
  if (!parsed) return ExtraField;
  const size_t length = 4 + 4 * Starts.size();
  if (Starts.empty() || out.size() + 4 + length > 0xFFFF) return out;
  PutLE(out, TZipFile::SegmentsTag, 2);
  PutLE(out, length, 2);
  PutLE(out, SegmentSize, 4);
  for (uint32_t start : Starts) PutLE(out, start, 4);
  return out;
}

}  // namespace

void TZipFile::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) throw Exception("Index out of range.");
}

void TZipFile::AddFile(const std::string& Name, uint32_t ExternalAttributes) {
  TLocalFile local;
  local.FileName = Name;
  local.CommonFileHeader.ModifiedDateTime = ZipDosDateTimeNow();
  local.CommonFileHeader.FileNameLength = static_cast<uint16_t>(Name.size());
  local.CommonFileHeader.ExtraFieldLength = 0;
  TFileHeader central;
  central.CommonFileHeader = local.CommonFileHeader;
  central.ExternalFileAttributes = ExternalAttributes;
  central.FileName = local.FileName;
  central.ExtraField = local.ExtraField;
  FFiles.push_back(std::move(local));
  FCentral.push_back(std::move(central));
}

void TZipFile::SetData(int Index, const void* Bytes, size_t Count) {
  CheckIndex(Index);
  if (Count > 0xFFFFFFFFu) throw EZipFileError("Zip entry is too large.");
  TLocalFile& local = FFiles[static_cast<size_t>(Index)];
  std::vector<uint32_t> starts;
  local.CompressedData = ZipDeflateSegments(Bytes, Count, Count > 2 * SegmentSize ? SegmentSize : 0, starts);
  local.ExtraField = WithSegments(local.ExtraField, SegmentSize, starts);
  if (local.CompressedData.size() > 0xFFFFFFFFu) throw EZipFileError("Zip entry is too large.");
  TZipCommonHeader& h = local.CommonFileHeader;
  local.LocalFileHeaderSignature = ZipLocalSignature;
  h.VersionNeeded = 20;
  h.Flags = 0;
  h.CompressionMethod = 8;
  h.ModifiedDateTime = ZipDosDateTimeNow();
  h.Crc32 = ZipCRC32(Bytes, Count);
  h.CompressedSize = static_cast<uint32_t>(local.CompressedData.size());
  h.UncompressedSize = static_cast<uint32_t>(Count);
  h.FileNameLength = static_cast<uint16_t>(local.FileName.size());
  h.ExtraFieldLength = static_cast<uint16_t>(local.ExtraField.size());
  TFileHeader& central = FCentral[static_cast<size_t>(Index)];
  central.CentralFileHeaderSignature = ZipCentralSignature;
  central.VersionMadeBy = 20;
  central.CommonFileHeader = h;
  central.FileCommentLength = 0;
  central.DiskNumberStart = 0;
  central.InternalFileAttributes = 0;
  central.RelativeOffsetOfLocalHeader = 0;
  central.FileName = local.FileName;
  central.ExtraField = local.ExtraField;
  central.FileComment.clear();
}

std::string TZipFile::GetData(int Index) const { return std::string(GetBytes(Index).View()); }

TKVRUnpackedBytes TZipFile::GetBytes(int Index) const {
  CheckIndex(Index);
  const TLocalFile& local = FFiles[static_cast<size_t>(Index)];
  const TZipCommonHeader& h = local.CommonFileHeader;
  if (h.Flags & 1) throw EZipFileError("Zip entry \"" + local.FileName + "\" is encrypted.");
  TKVRUnpackedBytes data;
  if (h.CompressionMethod == 0) {
    if (h.UncompressedSize > MaxEntrySize) throw EZipFileError("Zip entry is too large.");
    if (local.CompressedData.size() >= h.UncompressedSize)
      data = TKVRUnpackedBytes::CopyOf(local.CompressedData.data(), h.UncompressedSize);
  } else if (h.CompressionMethod == 8) {
    // The sizes of the header let the entry unpack in one call. An entry that does not unpack to
    // exactly its stated size (short or damaged data, a size that lies) goes through the streaming
    // inflater, whose verdict it has always had. (The one-call decoder also reads the two length
    // and two distance codes that deflate leaves unused, which the streaming one refuses; such a
    // stream comes from no compressor, and the CRC still decides over what it gives.)
    // An entry written in segments unpacks them side by side; anything that does not come out
    // exactly (a record that does not fit the data, damage, a CRC that disagrees) is unpacked
    // whole below, which gives the verdict.
    size_t segmentSize = 0;
    std::vector<uint32_t> starts;
    uint32_t crc = 0;
    if (ZipSegmentsOf(local.ExtraField, segmentSize, starts) &&
        ZipInflateSegments(local.CompressedData.data(), local.CompressedData.size(), h.UncompressedSize, segmentSize,
                           starts, data, crc) &&
        crc == h.Crc32)
      return data;
    if (!ZipInflateWhole(local.CompressedData.data(), local.CompressedData.size(), h.UncompressedSize, data)) {
      const std::string streamed = ZipInflateRaw(local.CompressedData, h.UncompressedSize);
      data = TKVRUnpackedBytes::CopyOf(streamed.data(), streamed.size());
    }
  } else {
    throw EZipFileError("Zip entry \"" + local.FileName + "\" uses an unsupported compression method.");
  }
  if (ZipCRC32(data.Data(), data.Size()) != h.Crc32) throw EZipFileCRCError("CRC Error in \"" + local.FileName + "\".");
  return data;
}

void TZipFile::SaveToStream(TStream* Stream) {
  if (!Stream) return;
  const int64_t start = Stream->Position();
  int64_t written = 0;
  std::string out;  // small fields collect here; entry data go to the stream directly
  auto flush = [&] {
    Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    written += static_cast<int64_t>(out.size());
    out.clear();
  };
  auto offset = [&] { return start + written + static_cast<int64_t>(out.size()); };
  for (size_t i = 0; i < FFiles.size(); ++i) {
    const TLocalFile& f = FFiles[i];
    if (static_cast<uint64_t>(offset()) > 0xFFFFFFFFu) throw EZipFileError("Zip archive is too large.");
    FCentral[i].RelativeOffsetOfLocalHeader = static_cast<uint32_t>(offset());
    PutLE(out, f.LocalFileHeaderSignature, 4);
    if (f.LocalFileHeaderSignature == ZipLocalSignature) {
      PutCommon(out, f.CommonFileHeader);
      PutSized(out, f.FileName, f.CommonFileHeader.FileNameLength);
      PutSized(out, f.ExtraField, f.CommonFileHeader.ExtraFieldLength);
      const size_t size = f.CommonFileHeader.CompressedSize;
      if (f.CompressedData.size() >= size && size > 65536) {
        flush();
        Stream->WriteBuffer(f.CompressedData.data(), static_cast<int64_t>(size));
        written += static_cast<int64_t>(size);
      } else {
        PutSized(out, f.CompressedData, size);
      }
    }
  }
  const int64_t centralStart = offset();
  for (const TFileHeader& c : FCentral) {
    PutLE(out, c.CentralFileHeaderSignature, 4);
    PutLE(out, c.VersionMadeBy, 2);
    PutCommon(out, c.CommonFileHeader);
    PutLE(out, c.FileCommentLength, 2);
    PutLE(out, c.DiskNumberStart, 2);
    PutLE(out, c.InternalFileAttributes, 2);
    PutLE(out, c.ExternalFileAttributes, 4);
    PutLE(out, c.RelativeOffsetOfLocalHeader, 4);
    PutSized(out, c.FileName, c.CommonFileHeader.FileNameLength);
    PutSized(out, c.ExtraField, c.CommonFileHeader.ExtraFieldLength);
    PutSized(out, c.FileComment, c.FileCommentLength);
  }
  FEnd.EndOfCentralDirSignature = ZipEndSignature;
  FEnd.NumberOfThisDisk = 0;
  FEnd.NumberOfTheDiskWithStart = 0;
  FEnd.TotalNumberOfEntriesOnThisDisk = static_cast<uint16_t>(FFiles.size());
  FEnd.TotalNumberOfEntries = static_cast<uint16_t>(FFiles.size());
  FEnd.SizeOfTheCentralDirectory = static_cast<uint32_t>(offset() - centralStart);
  FEnd.OffsetOfStartOfCentralDirectory = static_cast<uint32_t>(centralStart);
  FEnd.ZipfileCommentLength = static_cast<uint16_t>(FComment.size());
  PutLE(out, FEnd.EndOfCentralDirSignature, 4);
  PutLE(out, FEnd.NumberOfThisDisk, 2);
  PutLE(out, FEnd.NumberOfTheDiskWithStart, 2);
  PutLE(out, FEnd.TotalNumberOfEntriesOnThisDisk, 2);
  PutLE(out, FEnd.TotalNumberOfEntries, 2);
  PutLE(out, FEnd.SizeOfTheCentralDirectory, 4);
  PutLE(out, FEnd.OffsetOfStartOfCentralDirectory, 4);
  PutLE(out, FEnd.ZipfileCommentLength, 2);
  PutSized(out, FComment, FEnd.ZipfileCommentLength);
  flush();
}

namespace {

// Reads fields of the archive through the bounded reader over what remains of the stream; every
// length is checked against the bytes left before anything is allocated, and a record that does
// not fit raises at its end.
class TZipReader {
public:
  explicit TZipReader(TStream* S) : FIn(*S) {}
  // Leaves the stream just after the last byte consumed.
  ~TZipReader() {
    try {
      FIn.SeekStreamToCursor();
    } catch (...) {
    }
  }
  // False when fewer than four bytes are left (nothing is consumed then).
  bool Word(uint32_t& W) {
    if (FIn.Remaining() < 4) return false;
    W = FIn.U32();
    return true;
  }
  void Get(uint16_t& V) { V = FIn.U16(); }
  void Get(uint32_t& V) { V = FIn.U32(); }
  void Bytes(std::string& Out, size_t N) { Out = FIn.String(N); }
  void Common(TZipCommonHeader& H) {
    Get(H.VersionNeeded);
    Get(H.Flags);
    Get(H.CompressionMethod);
    Get(H.ModifiedDateTime);
    Get(H.Crc32);
    Get(H.CompressedSize);
    Get(H.UncompressedSize);
    Get(H.FileNameLength);
    Get(H.ExtraFieldLength);
  }
  // The end of a record.
  void Check() {
    if (FIn.Failed()) RaiseTruncated();
  }

private:
  TKVRBoundedReader FIn;
};

}  // namespace

void TZipFile::LoadFromStream(TStream* Stream) {
  FFiles.clear();
  FCentral.clear();
  FEnd = TEndOfCentralDir();
  FComment.clear();
  if (!Stream) return;
  TZipReader r(Stream);
  uint32_t word = 0;
  // The first local header is searched in steps of 4 bytes.
  for (;;) {
    if (!r.Word(word)) return;
    if (word == ZipLocalSignature) break;
  }
  while (word == ZipLocalSignature) {
    TLocalFile f;
    r.Common(f.CommonFileHeader);
    r.Bytes(f.FileName, f.CommonFileHeader.FileNameLength);
    r.Bytes(f.ExtraField, f.CommonFileHeader.ExtraFieldLength);
    r.Bytes(f.CompressedData, f.CommonFileHeader.CompressedSize);
    r.Check();
    FFiles.push_back(std::move(f));
    FCentral.emplace_back();
    if (!r.Word(word)) return;
  }
  size_t index = 0;
  while (word == ZipCentralSignature) {
    if (index >= FCentral.size()) throw EZipFileError("Zip central directory has more records than entries.");
    TFileHeader& h = FCentral[index++];
    r.Get(h.VersionMadeBy);
    r.Common(h.CommonFileHeader);
    r.Get(h.FileCommentLength);
    r.Get(h.DiskNumberStart);
    r.Get(h.InternalFileAttributes);
    r.Get(h.ExternalFileAttributes);
    r.Get(h.RelativeOffsetOfLocalHeader);
    r.Bytes(h.FileName, h.CommonFileHeader.FileNameLength);
    r.Bytes(h.ExtraField, h.CommonFileHeader.ExtraFieldLength);
    r.Bytes(h.FileComment, h.FileCommentLength);
    r.Check();
    if (!r.Word(word)) return;
  }
  if (word == ZipEndSignature) {
    FEnd.EndOfCentralDirSignature = word;
    r.Get(FEnd.NumberOfThisDisk);
    r.Get(FEnd.NumberOfTheDiskWithStart);
    r.Get(FEnd.TotalNumberOfEntriesOnThisDisk);
    r.Get(FEnd.TotalNumberOfEntries);
    r.Get(FEnd.SizeOfTheCentralDirectory);
    r.Get(FEnd.OffsetOfStartOfCentralDirectory);
    r.Get(FEnd.ZipfileCommentLength);
    r.Bytes(FComment, FEnd.ZipfileCommentLength);
    r.Check();
  }
}

void TZipFile::SaveToFile(const std::string& FileName) {
  SaveFile(FileName, [this](TStream& s) { SaveToStream(&s); });
}

void TZipFile::LoadFromFile(const std::string& FileName) {
  std::unique_ptr<TStream> s(CreateFileStream(FileName, fmFileLoad, false));
  if (s) LoadFromStream(s.get());
}

bool IsZipStream(TStream* Stream) {
  if (!Stream) return false;
  const int64_t pos = Stream->Position();
  char b[4];
  const int64_t n = Stream->Read(b, 4);
  Stream->SetPosition(pos);
  return n == 4 && GetLE(b, 4) == ZipLocalSignature;
}

}  // namespace kvr
