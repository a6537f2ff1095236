#pragma once
// Byte streams with the class library's semantics.
//
// - Read and Write transfer at most `count` bytes and return how many they moved (0 at the end of
//   a stream, or for a negative count).
// - ReadBuffer and WriteBuffer insist on the whole count: a short transfer raises EReadError
//   "Stream read error" / EWriteError "Stream write error".
// - Seek(offset, origin) moves relative to the beginning, the current position or the end and
//   returns the new position. Position and Size are built on it.
// - CopyFrom(source, count) copies count bytes from the source's position; count 0 copies the
//   whole source from its beginning. A short source raises EReadError.
//
// TMemoryStream keeps its bytes in memory; seeking beyond the end is allowed and a write there
// fills the gap with zeros. TStringStream is a memory stream whose bytes are a std::string.
// TFileStream opens a file by the 16-bit open mode:
//   fmCreate (0xFFFF) creates or truncates the file, for reading and writing;
//   otherwise the low two bits give the access (0 read, 1 write, 2 read and write) and
//   0x10/0x20/0x30/0x40 the sharing (exclusive, deny write, deny read, deny none). Linux has no
//   mandatory sharing, so the sharing bits are accepted and not enforced.
// Failing to create raises EFCreateError, failing to open EFOpenError, with the file name and the
// system's reason in the message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  virtual int64_t Size();
  // Sets the size; the base class cannot and raises EStreamError.
  virtual void SetSize(int64_t newSize);

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  int64_t CopyFrom(TStream& source, int64_t count);

  // Typed helpers over ReadBuffer/WriteBuffer (little-endian, as the bytes lie in memory).
  template <typename T>
  void ReadValue(T& value) { ReadBuffer(&value, sizeof(T)); }
  template <typename T>
  void WriteValue(const T& value) { WriteBuffer(&value, sizeof(T)); }
};

// What the streams over bytes in memory do to read and to seek: up to count bytes copied from
// data[position..size) with the position advanced (0 from a negative position or for a negative
// count), and the position moved as Seek says (any place, also before the start or past the end).
int64_t ReadFromBytes(const void* data, int64_t size, int64_t& position, void* buffer, int64_t count);
int64_t SeekInBytes(int64_t size, int64_t& position, int64_t offset, TSeekOrigin origin);

// Memory-backed stream.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  // The stream's bytes (Size of them) as a view.
  std::string_view View() const { return {reinterpret_cast<const char*>(FData.data()), static_cast<size_t>(FSize)}; }

  void LoadFromStream(TStream& stream);  // the whole stream from its beginning
  void SaveToStream(TStream& stream);    // every byte of this stream
  void LoadFromFile(const std::string& fileName);
  // Replaces the file only when the whole save succeeded (TKVRAtomicFileStream): raises
  // EFCreateError when it cannot begin and EWriteError when writing fails, the old file intact.
  void SaveToFile(const std::string& fileName);

protected:
  // Grows the buffer to at least the capacity (geometrically); descendants that set their own
  // growth resize FData themselves before writing.
  void Reserve(int64_t capacity);

  std::vector<uint8_t> FData;  // the capacity; the first FSize bytes are in use
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// Memory stream over a string's bytes.
class TStringStream : public TStream {
public:
  explicit TStringStream(std::string data = {}) : FData(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;

  const std::string& DataString() const { return FData; }
  // Up to count bytes from the position as text.
  std::string ReadString(int64_t count);
  void WriteString(std::string_view text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }

private:
  std::string FData;
  int64_t FPosition = 0;
};

// Stream on an open file (unbuffered: every call reaches the system).
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

private:
  std::string FFileName;
  int FHandle = -1;
};

// Saves that never lose the old file. A save writes a temporary file beside its target and
// renames it over the target only after the whole write, the flush to the device and the close
// succeeded; until then, and after any failure, the target keeps its old contents (or stays
// absent). The saves of this library (TMemoryStream::SaveToFile, TStrings::SaveToFile) and the
// save streams of the file layer are built on it.
// A writer whose bytes reach their file only at an explicit finishing call. Commit raises (the
// old file intact) when the save failed; a writer freed without a successful Commit saves nothing.
class TKVRCommitStream {
public:
  virtual ~TKVRCommitStream() = default;
  virtual void Commit() = 0;
};

class TKVRAtomicFileStream : public TStream, public TKVRCommitStream {
public:
  // Creates the temporary file in the target's folder (the target's name with ".~", the process
  // number, a counter and ".tmp" appended); the target is not touched. FileName is a system path.
  // Raises EFCreateError with the target's name and the system's reason when it cannot be made.
  explicit TKVRAtomicFileStream(const std::string& FileName);
  // Without a successful Commit the temporary file is closed and removed.
  ~TKVRAtomicFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // A short write (a full disk, a file-size limit) is remembered: Commit then fails.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // Flushes the temporary file to the device, closes it and renames it over the target (which
  // keeps the permissions of the file it replaces). Raises EWriteError "Cannot save file
  // "<name>". <reason>" when an earlier write failed or the flush, close or rename fails; the
  // temporary file is then removed and the target left as it was. Later calls do nothing after a
  // success and raise again after a failure.
  void Commit() override;
  bool Committed() const { return FCommitted; }
  bool Failed() const { return FError != 0; }
  const std::string& FileName() const { return FFileName; }
  const std::string& TempFileName() const { return FTempName; }

private:
  void Discard();
  [[noreturn]] void RaiseSaveError(int Error);

  std::string FFileName;
  std::string FTempName;
  int FHandle = -1;
  int FError = 0;  // the system error of the first failed write, flush or close
  bool FCommitted = false;
};

}  // namespace kvr
