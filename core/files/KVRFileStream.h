#pragma once
// The streams the file layer hands out besides plain file streams: a write-behind buffer for large
// sequential writes, a memory stream with its own growth rule, a progress-reporting wrapper and
// the one-entry zip writer and reader of maps and replays.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/files/KVRAtomicFileStream.h"
#include "core/files/KVRUnpackedBytes.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

class TKVRProgressStream;
using TKVRProgressEvent = std::function<void(TKVRProgressStream* Sender)>;

// Forwards to the wrapped stream (owned) and fires the event after every read and write.
class TKVRProgressStream : public TStream {
public:
  TKVRProgressStream(std::unique_ptr<TStream> Stream, TKVRProgressEvent Event);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FStream->Size(); }
  void SetSize(int64_t NewSize) override { FStream->SetSize(NewSize); }
  TStream* Stream() const { return FStream.get(); }
  const TKVRProgressEvent& OnProgress() const { return FEvent; }
  void SetOnProgress(TKVRProgressEvent Event) { FEvent = std::move(Event); }

private:
  std::unique_ptr<TStream> FStream;
  TKVRProgressEvent FEvent;
};

// 0..100: position over size, rounded; 0 for an empty stream.
int GetStreamProgressPercent(TKVRProgressStream* Stream);

// A memory stream that loads its file on creation for read modes and, for write modes, saves its
// bytes as the file's new contents at Commit (a save: the old file stays until the new one is
// complete; freed without Commit it saves nothing). Its capacity grows to n + n/4 (n above 64),
// n + 4 (n below 9) or n + 16.
class TKVRMemoryStream : public TMemoryStream, public TKVRCommitStream {
public:
  TKVRMemoryStream() = default;
  TKVRMemoryStream(const std::string& FileName, uint16_t Mode);
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Raises when the save fails; nothing to do without a name or for read modes.
  void Commit() override;
  int64_t Capacity() const { return static_cast<int64_t>(FData.size()); }
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
  uint16_t FMode = 0;
};

// The capacity of a write-behind buffer: 1 MiB.
int64_t WriteBehindBufferSize();

// For write modes, a buffer in front of a save of the file's new contents: writes collect in
// memory and go to the save's temporary file in buffer-sized pieces; Commit writes the rest and
// replaces the file (freed without Commit, nothing is saved and the old file stays). For read
// modes, the whole file in memory. Meant for one pass of sequential writes.
class TKVRDMemoryStream : public TMemoryStream, public TKVRCommitStream {
public:
  TKVRDMemoryStream() = default;
  // Raises EFCreateError for a write mode when the save cannot begin.
  TKVRDMemoryStream(const std::string& FileName, uint16_t Mode);
  TKVRDMemoryStream(const std::string& FileName, uint16_t Mode, int64_t BufferSize);
  ~TKVRDMemoryStream() override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Writes the pending bytes to the save now; raises on a short write.
  void FlushPending();
  // Writes the pending bytes and replaces the file; raises when the save fails.
  void Commit() override;
  int64_t Capacity() const { return static_cast<int64_t>(FData.size()); }
  // The save behind a write mode (none for read modes).
  TKVRAtomicFileStream* SaveStream() const { return FFile.get(); }

private:
  std::string FFileName;
  std::unique_ptr<TKVRAtomicFileStream> FFile;
  int64_t FPending = 0;
};

// Collects everything written and, at Commit, saves it as a zip file with one deflated entry named
// after the file-name part of the name. The save's temporary file is made at once, so an
// unwritable place raises EFCreateError here; freed without Commit, nothing is saved.
class TKVRZipWriter : public TMemoryStream, public TKVRCommitStream {
public:
  explicit TKVRZipWriter(const std::string& FileName);
  ~TKVRZipWriter() override;
  // Writes the zip file and replaces the old one; raises on failure (the old file intact).
  // Nothing to do without a name.
  void Commit() override;

private:
  std::string FFileName;
  std::unique_ptr<TKVRAtomicFileStream> FFile;
};

// The unpacked first entry of a zip file or stream, as a stream of its own: the bounded readers of
// its records read the unpacked bytes in place. A zip without entries reads as empty.
class TKVRZipReader : public TKVRUnpackedStream {
public:
  explicit TKVRZipReader(const std::string& FileName);
  TKVRZipReader(TStream* Source, bool OwnsSource);
  explicit TKVRZipReader(std::unique_ptr<TStream> Source);
  ~TKVRZipReader() override;
  bool HasData() const { return FHasData; }

private:
  TKVRZipReader(std::optional<TKVRUnpackedBytes> Entry, TStream* Source, bool OwnsSource);
  TStream* FSource = nullptr;
  bool FOwnsSource = false;
  bool FHasData = false;
};

}  // namespace kvr
