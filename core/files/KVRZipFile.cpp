#include "core/files/KVRZipFile.h"

#include <ctime>
#include <memory>
#include <zlib.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBytes.h"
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

bool GetCommon(TByteCursor& C, TZipCommonHeader& H) {
  return C.Get(H.VersionNeeded) && C.Get(H.Flags) && C.Get(H.CompressionMethod) &&
         C.Get(H.ModifiedDateTime) && C.Get(H.Crc32) && C.Get(H.CompressedSize) &&
         C.Get(H.UncompressedSize) && C.Get(H.FileNameLength) && C.Get(H.ExtraFieldLength);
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

uint32_t ZipCRC32(const void* Bytes, size_t Count) {
  if (Count == 0) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(Bytes);
  while (Count > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(Count, 1u << 30));
    crc = crc32(crc, p, n);
    p += n;
    Count -= n;
  }
  return static_cast<uint32_t>(crc);
}

std::string ZipDeflateRaw(const void* Bytes, size_t Count) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZipFileError("Zip: the compressor could not start.");
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(Count)) + 16);
  z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(Bytes));
  z.avail_in = static_cast<uInt>(Count);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EZipFileError("Zip: compression failed.");
  return out;
}

std::string ZipInflateRaw(const std::string& Data, uint64_t ExpectedSize) {
  if (ExpectedSize > TZipFile::MaxEntrySize) throw EZipFileError("Zip entry is too large.");
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipFileError("Zip: the decompressor could not start.");
  std::string out;
  // The output grows with what really comes out, so a damaged size field cannot make a huge
  // allocation for a small archive.
  const size_t chunk = 1 << 16;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = static_cast<uInt>(Data.size());
  int rc = Z_OK;
  while (out.size() < ExpectedSize) {
    const size_t before = out.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, ExpectedSize - before));
    out.resize(before + want);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(want);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(before + (want - z.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ended early
    if (rc != Z_OK) {
      const std::string msg = z.msg ? z.msg : "damaged data";
      inflateEnd(&z);
      throw EZipFileError("Zip: " + msg);
    }
  }
  inflateEnd(&z);
  if (out.size() < ExpectedSize) return {};
  return out;
}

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
  local.CompressedData = ZipDeflateRaw(Bytes, Count);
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

std::string TZipFile::GetData(int Index) const {
  CheckIndex(Index);
  const TLocalFile& local = FFiles[static_cast<size_t>(Index)];
  const TZipCommonHeader& h = local.CommonFileHeader;
  if (h.Flags & 1) throw EZipFileError("Zip entry \"" + local.FileName + "\" is encrypted.");
  std::string data;
  if (h.CompressionMethod == 0) {
    if (h.UncompressedSize > MaxEntrySize) throw EZipFileError("Zip entry is too large.");
    if (local.CompressedData.size() >= h.UncompressedSize) data = local.CompressedData.substr(0, h.UncompressedSize);
  } else if (h.CompressionMethod == 8) {
    data = ZipInflateRaw(local.CompressedData, h.UncompressedSize);
  } else {
    throw EZipFileError("Zip entry \"" + local.FileName + "\" uses an unsupported compression method.");
  }
  if (ZipCRC32(data) != h.Crc32) throw EZipFileCRCError("CRC Error in \"" + local.FileName + "\".");
  return data;
}

void TZipFile::SaveToStream(TStream* Stream) {
  if (!Stream) return;
  const int64_t start = Stream->Position();
  std::string out;
  for (size_t i = 0; i < FFiles.size(); ++i) {
    const TLocalFile& f = FFiles[i];
    if (static_cast<uint64_t>(start) + out.size() > 0xFFFFFFFFu) throw EZipFileError("Zip archive is too large.");
    FCentral[i].RelativeOffsetOfLocalHeader = static_cast<uint32_t>(start + static_cast<int64_t>(out.size()));
    PutLE(out, f.LocalFileHeaderSignature, 4);
    if (f.LocalFileHeaderSignature == ZipLocalSignature) {
      PutCommon(out, f.CommonFileHeader);
      PutSized(out, f.FileName, f.CommonFileHeader.FileNameLength);
      PutSized(out, f.ExtraField, f.CommonFileHeader.ExtraFieldLength);
      PutSized(out, f.CompressedData, f.CommonFileHeader.CompressedSize);
    }
  }
  const size_t centralStart = out.size();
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
  FEnd.SizeOfTheCentralDirectory = static_cast<uint32_t>(out.size() - centralStart);
  FEnd.OffsetOfStartOfCentralDirectory = static_cast<uint32_t>(start + static_cast<int64_t>(centralStart));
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
  Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

size_t TZipFile::LoadFromBytes(const std::string& Bytes) {
  FFiles.clear();
  FCentral.clear();
  FEnd = TEndOfCentralDir();
  FComment.clear();
  TByteCursor c(Bytes);
  uint32_t word = 0;
  // The first local header is searched in steps of 4 bytes.
  for (;;) {
    if (!c.Get(word)) return c.Position();
    if (word == ZipLocalSignature) break;
  }
  while (word == ZipLocalSignature) {
    TLocalFile f;
    if (!GetCommon(c, f.CommonFileHeader) || !c.GetBytes(f.FileName, f.CommonFileHeader.FileNameLength) ||
        !c.GetBytes(f.ExtraField, f.CommonFileHeader.ExtraFieldLength) ||
        !c.GetBytes(f.CompressedData, f.CommonFileHeader.CompressedSize))
      RaiseTruncated();
    FFiles.push_back(std::move(f));
    FCentral.emplace_back();
    if (!c.Get(word)) return c.Position();
  }
  size_t index = 0;
  while (word == ZipCentralSignature) {
    if (index >= FCentral.size()) throw EZipFileError("Zip central directory has more records than entries.");
    TFileHeader& h = FCentral[index++];
    if (!c.Get(h.VersionMadeBy) || !GetCommon(c, h.CommonFileHeader) || !c.Get(h.FileCommentLength) ||
        !c.Get(h.DiskNumberStart) || !c.Get(h.InternalFileAttributes) || !c.Get(h.ExternalFileAttributes) ||
        !c.Get(h.RelativeOffsetOfLocalHeader) || !c.GetBytes(h.FileName, h.CommonFileHeader.FileNameLength) ||
        !c.GetBytes(h.ExtraField, h.CommonFileHeader.ExtraFieldLength) ||
        !c.GetBytes(h.FileComment, h.FileCommentLength))
      RaiseTruncated();
    if (!c.Get(word)) return c.Position();
  }
  if (word == ZipEndSignature) {
    FEnd.EndOfCentralDirSignature = word;
    if (!c.Get(FEnd.NumberOfThisDisk) || !c.Get(FEnd.NumberOfTheDiskWithStart) ||
        !c.Get(FEnd.TotalNumberOfEntriesOnThisDisk) || !c.Get(FEnd.TotalNumberOfEntries) ||
        !c.Get(FEnd.SizeOfTheCentralDirectory) || !c.Get(FEnd.OffsetOfStartOfCentralDirectory) ||
        !c.Get(FEnd.ZipfileCommentLength) || !c.GetBytes(FComment, FEnd.ZipfileCommentLength))
      RaiseTruncated();
  }
  return c.Position();
}

void TZipFile::LoadFromStream(TStream* Stream) {
  if (!Stream) return;
  const int64_t start = Stream->Position();
  const int64_t size = Stream->Size();
  std::string bytes;
  if (size > start) {
    bytes.resize(static_cast<size_t>(size - start));
    bytes.resize(static_cast<size_t>(Stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  }
  const size_t used = LoadFromBytes(bytes);
  Stream->SetPosition(start + static_cast<int64_t>(used));
}

void TZipFile::SaveToFile(const std::string& FileName) {
  std::unique_ptr<TStream> s(CreateFileStream(FileName, fmCreate, false));
  if (s) SaveToStream(s.get());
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
