/*
 * Loads whole files into memory and stages saves behind the ordinary stream interface. The open
 * mode picks the path: a read mode fills the memory stream during construction, while a write mode
 * collects bytes that replace the target file only when Commit runs on a TKVRAtomicFileStream.
 * Callers therefore finish their writes first and call Commit last. Zip reading works the other
 * way round: the first entry is unpacked before the reader object exists, and the reader then
 * serves those bytes.
 */
#include "core/files/KVRFileStream.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRZipFile.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// The whole of a file-layer file as bytes of a memory stream, from position 0.
void LoadWholeFile(TMemoryStream& Target, const std::string& FileName, uint16_t Mode) {
  std::unique_ptr<TStream> f = OpenDiskFileStream(FileName, Mode);
  const int64_t size = f->Size();
  // Memory() is fetched only after SetSize, since resizing may move the storage that the read
  // fills.
  Target.SetSize(size);
  if (size > 0) f->ReadBuffer(Target.Memory(), size);
  Target.SetPosition(0);
}

}  // namespace

// ---- TKVRProgressStream -------------------------------------------------------------------------

TKVRProgressStream::TKVRProgressStream(std::unique_ptr<TStream> Stream, TKVRProgressEvent Event)
    : FStream(std::move(Stream)), FEvent(std::move(Event)) {}

int64_t TKVRProgressStream::Read(void* Buffer, int64_t Count) {
  const int64_t n = FStream->Read(Buffer, Count);
  // The handler runs after the transfer, so it sees the position already moved; a short count
  // still reaches the caller unchanged.
  if (FEvent) FEvent(this);
  return n;
}

int64_t TKVRProgressStream::Write(const void* Buffer, int64_t Count) {
  const int64_t n = FStream->Write(Buffer, Count);
  if (FEvent) FEvent(this);
  return n;
}

int64_t TKVRProgressStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FStream->Seek(Offset, Origin); }

int GetStreamProgressPercent(TKVRProgressStream* Stream) {
  if (!Stream) return 0;
  // Copied rather than referenced, because OnProgress() returns the very member that the next
  // statement clears. The handler stays detached while size and position are queried.
  TKVRProgressEvent event = Stream->OnProgress();
  Stream->SetOnProgress(nullptr);
  const int64_t size = Stream->Stream()->Size();
  const int64_t position = Stream->Stream()->Position();
  Stream->SetOnProgress(std::move(event));
  if (size <= 0) return 0;
  // With size 200 and position 50 this is 100.0 / 200 * 50 = 25. The check above keeps a zero size
  // out of the division.
  return static_cast<int>(Round(100.0 / static_cast<double>(size) * static_cast<double>(position)));
}

// ---- TKVRMemoryStream ---------------------------------------------------------------------------

TKVRMemoryStream::TKVRMemoryStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName), FMode(Mode) {
  // A write mode does not read the old file, so the stream starts empty and Commit saves just what
  // was written.
  if (!FFileName.empty() && !IsWriteMode(FMode)) LoadWholeFile(*this, FFileName, FMode);
}

void TKVRMemoryStream::Commit() {
  if (FFileName.empty() || !IsWriteMode(FMode)) return;
  // The save begins and ends inside this call, so no temporary file exists while the bytes are
  // being collected. An empty stream still commits and produces an empty file.
  TKVRAtomicFileStream f(ResolveDiskFileName(FFileName));
  if (FSize > 0) f.WriteBuffer(Memory(), FSize);
  f.Commit();
}

int64_t TKVRMemoryStream::Write(const void* Buffer, int64_t Count) {
  // FData.size() serves as the capacity, apart from the logical size in FSize. Growing here leaves
  // slack for later small writes: n = 100 gives 125 bytes, n = 20 gives 36 and n = 5 gives 9.
  if (Count > 0 && FPosition >= 0 && FPosition + Count > Capacity()) {
    const int64_t n = FPosition + Count;
    const int64_t d = n > 64 ? n / 4 : (n < 9 ? 4 : 16);
    try {
      FData.resize(static_cast<size_t>(n + d));
    } catch (const std::exception&) {
      // Raised before the base Write runs, so the position and the stored bytes are as they were.
      throw EStreamError(std::string(rtlmsg::SMemoryStreamError));
    }
  }
  return TMemoryStream::Write(Buffer, Count);
}

// ---- TKVRDMemoryStream --------------------------------------------------------------------------

int64_t WriteBehindBufferSize() { return 1048576; }

TKVRDMemoryStream::TKVRDMemoryStream(const std::string& FileName, uint16_t Mode)
    : TKVRDMemoryStream(FileName, Mode, WriteBehindBufferSize()) {}

TKVRDMemoryStream::TKVRDMemoryStream(const std::string& FileName, uint16_t Mode, int64_t BufferSize)
    : FFileName(FileName) {
  if (FFileName.empty()) return;
  if (IsWriteMode(Mode)) {
    FFile = std::make_unique<TKVRAtomicFileStream>(ResolveDiskFileName(FFileName));
    // This size is the threshold that Write compares against. A zero or negative BufferSize leaves
    // the capacity at 0, which sends writes straight to the save.
    FData.resize(static_cast<size_t>(std::max<int64_t>(BufferSize, 0)));
  } else {
    LoadWholeFile(*this, FFileName, Mode);
  }
}

void TKVRDMemoryStream::FlushPending() {
  if (!FFile || FPending <= 0) return;
  // Pending bytes start at the front of the buffer, which holds as long as writes are sequential.
  // The counters are reset only after the full count went out.
  if (FFile->Write(Memory(), FPending) != FPending) throw EWriteError(std::string(rtlmsg::SWriteError));
  FPending = 0;
  FPosition = 0;
}

int64_t TKVRDMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Capacity() == 0 && FFile) return FFile->Write(Buffer, Count);
  // With 1048576 bytes of capacity and 1048000 pending, a write of 1000 would reach 1049000, so
  // the pending bytes go out first and the new ones start at offset 0.
  if (FFile && FPending + Count > Capacity()) FlushPending();
  const int64_t n = TMemoryStream::Write(Buffer, Count);
  FPending += n;
  return n;
}

void TKVRDMemoryStream::Commit() {
  if (!FFile) return;
  // The tail still in memory must reach the temporary file before that file replaces the old one.
  FlushPending();
  FFile->Commit();
}

// Freed without Commit, the save's temporary file goes with it and the old file stays.
TKVRDMemoryStream::~TKVRDMemoryStream() = default;

// ---- Zip streams --------------------------------------------------------------------------------

TKVRZipWriter::TKVRZipWriter(const std::string& FileName) : FFileName(FileName) {
  if (!FFileName.empty()) FFile = std::make_unique<TKVRAtomicFileStream>(ResolveDiskFileName(FFileName));
}

void TKVRZipWriter::Commit() {
  // A second Commit does nothing, because the save is already complete.
  if (!FFile || FFile->Committed()) return;
  TZipFile zip;
  // AddFile creates entry 0, which SetData then fills from the collected bytes.
  zip.AddFile(ExtractNamePart(FFileName), 0);
  zip.SetData(0, Memory(), static_cast<size_t>(FSize));
  zip.SaveToStream(FFile.get());
  FFile->Commit();
}

// Freed without Commit, the save's temporary file goes with it and the old file stays.
TKVRZipWriter::~TKVRZipWriter() = default;

namespace {

// The first entry of the zip archive at the stream's position, nothing when it has none. An owned
// source is freed when the archive cannot be read.
std::optional<TKVRUnpackedBytes> UnpackFirstEntry(TStream* Source, bool OwnsSource) {
  if (!Source) return std::nullopt;
  try {
    TZipFile zip;
    zip.LoadFromStream(Source);
    if (zip.Count() == 0) return std::nullopt;
    return zip.GetBytes(0);
  } catch (...) {
    // This runs while the constructor's arguments are still being evaluated, so the reader's
    // destructor would not free the source.
    if (OwnsSource) delete Source;
    throw;
  }
}

}  // namespace

TKVRZipReader::TKVRZipReader(const std::string& FileName)
    : TKVRZipReader(UnpackFirstEntry(OpenDiskFileStream(FileName, fmOpenRead | fmShareDenyWrite).get(), false),
                    nullptr, false) {}

TKVRZipReader::TKVRZipReader(TStream* Source, bool OwnsSource)
    : TKVRZipReader(UnpackFirstEntry(Source, OwnsSource), Source, OwnsSource) {}

TKVRZipReader::TKVRZipReader(std::unique_ptr<TStream> Source) : TKVRZipReader(Source.release(), true) {}

// Moving the bytes out leaves the optional itself engaged, so has_value() still tells whether the
// archive had an entry.
TKVRZipReader::TKVRZipReader(std::optional<TKVRUnpackedBytes> Entry, TStream* Source, bool OwnsSource)
    : TKVRUnpackedStream(Entry ? std::move(*Entry) : TKVRUnpackedBytes()),
      FSource(Source),
      FOwnsSource(OwnsSource),
      FHasData(Entry.has_value()) {}

TKVRZipReader::~TKVRZipReader() {
  if (FOwnsSource) delete FSource;
}

}  // namespace kvr
