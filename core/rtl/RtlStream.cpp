/*
 * Builds whole-count transfers, sizing and copying out of three primitives, Read, Write and Seek,
 * and supplies these for a byte vector, a string, a plain file and a temporary file that replaces
 * its target on Commit. The in-memory streams share ReadFromBytes and SeekInBytes and keep their
 * own position; the file streams leave the position to the system. The primitives report trouble
 * as a short count, which ReadBuffer and WriteBuffer turn into exceptions. The atomic stream must
 * be written first and committed last: its first write error stays in FError and makes Commit
 * fail.
 */
#include "core/rtl/RtlStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <cstring>

#include "core/rtl/RtlExceptions.h"

namespace kvr {

// =============================================================================================
// TStream
// =============================================================================================

TStream::~TStream() = default;

// Measures by seeking to the end and then back, so the position is the same afterwards. It needs a
// stream that can seek; the in-memory streams override it with the size they already know.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// A count of 0 never reaches Read, so the buffer is not touched. A negative count raises, because
// Read answers it with 0.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(std::string(rtlmsg::SReadError));
}

// Nothing is rolled back when this raises: the bytes moved before the shortfall stay in the
// stream.
void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(std::string(rtlmsg::SWriteError));
}

// Moves the bytes in chunks through a buffer no larger than the copy itself. A count of 150000
// goes as 65536, 65536 and 18928 bytes. If the source runs short, the exception comes after the
// earlier chunks were written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  const int64_t result = count;
  constexpr int64_t kChunk = 64 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  while (count > 0) {
    const int64_t n = std::min(count, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// =============================================================================================
// Memory-backed streams
// =============================================================================================

int64_t ReadFromBytes(const void* data, int64_t size, int64_t& position, void* buffer, int64_t count) {
  // With size 10, position 8 and count 5, two bytes are copied and the position becomes 10. From
  // position 12 the available count is -2, so nothing is copied and the position stays.
  if (position < 0 || count <= 0) return 0;
  const int64_t avail = size - position;
  if (avail <= 0) return 0;
  const int64_t n = std::min(avail, count);
  std::memcpy(buffer, static_cast<const uint8_t*>(data) + position, static_cast<size_t>(n));
  position += n;
  return n;
}

// Nothing is clamped: with size 10, offset -3 from the end gives 7 and offset 5 gives 15. Read and
// Write must therefore cope with positions outside the data.
int64_t SeekInBytes(int64_t size, int64_t& position, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position = offset; break;
    case soCurrent: position += offset; break;
    case soEnd: position = size + offset; break;
  }
  return position;
}

TMemoryStream::~TMemoryStream() = default;

// The vector's own size serves as the capacity here, so growing it leaves FSize alone. Any call
// may move the bytes, which makes pointers obtained from Memory or View stale.
void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= static_cast<int64_t>(FData.size())) return;
  // Grow geometrically so a run of small writes stays linear.
  int64_t grown = static_cast<int64_t>(FData.size()) + static_cast<int64_t>(FData.size()) / 2;
  // From 1000 bytes a request for 1001 grows to 1500, and a request for 4000 grows to exactly
  // 4000. A first small write gets 256.
  if (grown < capacity) grown = capacity;
  if (grown < 256) grown = 256;
  try {
    // A resize that throws leaves the vector as it was, and callers change FSize only after
    // Reserve returns, so a failed growth keeps the old contents usable.
    FData.resize(static_cast<size_t>(grown));
  } catch (const std::bad_alloc&) {
    throw EStreamError(std::string(rtlmsg::SMemoryStreamError));
  } catch (const std::length_error&) {
    throw EStreamError(std::string(rtlmsg::SMemoryStreamError));
  }
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  return ReadFromBytes(FData.data(), FSize, FPosition, buffer, count);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  const int64_t end = FPosition + count;
  // Overwriting inside the used bytes changes neither the capacity nor FSize; only a write that
  // ends past FSize does.
  if (end > FSize) {
    Reserve(end);
    // The gap between the old end and a position beyond it reads as zeros.
    if (FPosition > FSize) std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekInBytes(FSize, FPosition, offset, origin);
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > FSize) {
    Reserve(newSize);
    // Bytes past FSize can be left over from before a shrink, so they are cleared explicitly.
    // Shrinking from 10 to 4 and growing to 8 must show zeros in bytes 4 to 7.
    std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
  }
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}

// Empties the vector and asks for its memory to be released, whereas SetSize(0) keeps the capacity
// for later writes.
void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FSize = 0;
  FPosition = 0;
}

// The source is rewound first, whatever its position, and this stream is sized before the read so
// that the bytes land directly in FData.
void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  SetSize(count);
  if (count != 0) stream.ReadBuffer(FData.data(), count);
  FPosition = 0;
}

// Takes the bytes straight from the buffer, so this stream's position neither matters nor moves.
void TMemoryStream::SaveToStream(TStream& stream) {
  if (FSize != 0) stream.WriteBuffer(FData.data(), FSize);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// If writing raises, Commit is not reached and the destructor of the file stream removes the
// temporary file.
void TMemoryStream::SaveToFile(const std::string& fileName) {
  TKVRAtomicFileStream file(fileName);
  SaveToStream(file);
  file.Commit();
}

// =============================================================================================
// TStringStream
// =============================================================================================

int64_t TStringStream::Read(void* buffer, int64_t count) {
  return ReadFromBytes(FData.data(), static_cast<int64_t>(FData.size()), FPosition, buffer, count);
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  const int64_t end = FPosition + count;
  // Growing with zero characters also fills a gap left by seeking past the end: "ab" written with
  // "x" at position 4 becomes a, b, two zeros, x.
  if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end), '\0');
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekInBytes(static_cast<int64_t>(FData.size()), FPosition, offset, origin);
}

void TStringStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize), '\0');
  if (FPosition > newSize) FPosition = newSize;
}

// The count is cut to what is left, and a position past the end or a negative count gives an empty
// string. The bytes go through Read, which advances the position.
std::string TStringStream::ReadString(int64_t count) {
  if (FPosition < 0) return {};
  const int64_t avail = static_cast<int64_t>(FData.size()) - FPosition;
  std::string r(static_cast<size_t>(std::max<int64_t>(0, std::min(avail, count))), '\0');
  r.resize(static_cast<size_t>(Read(r.data(), static_cast<int64_t>(r.size()))));
  return r;
}

// =============================================================================================
// TFileStream
// =============================================================================================

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName) {
  // Compared as a whole value, because the low two bits of fmCreate are both set and would fall
  // into the invalid access case below.
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError(RtlMessage(rtlmsg::SFCreateError, fileName, strerror(errno)));
    return;
  }
  int flags;
  // Masking drops the sharing bits, so 0x0022 opens for reading and writing just as 0x0002 does.
  switch (mode & 3) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    case fmOpenRead: flags = O_RDONLY; break;
    default: throw EFOpenError(RtlMessage(rtlmsg::SFOpenError, fileName, "Invalid access mode"));
  }
  FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError(RtlMessage(rtlmsg::SFOpenError, fileName, strerror(errno)));
  struct stat st {};
  // The system lets a directory be opened for reading, so it is refused here. The handle is closed
  // by hand because the destructor does not run for an object whose constructor throws.
  if (fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(RtlMessage(rtlmsg::SFOpenError, fileName, strerror(EISDIR)));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // One system call may move fewer bytes than asked, hence the loop. Each request is capped at 1
    // GiB, and a call interrupted by a signal is repeated.
    const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// An error ends the loop and the bytes written so far are returned, so a caller must compare the
// result with count or use WriteBuffer.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  return static_cast<int64_t>(::lseek(FHandle, static_cast<off_t>(offset), whence));
}

void TFileStream::SetSize(int64_t newSize) {
  const int64_t pos = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EStreamError(std::string(rtlmsg::SWriteError));
  // Truncating does not move the file position; without this step a later write would start past
  // the new end and leave a gap.
  if (pos > newSize) Seek(newSize, soBeginning);
}

// =============================================================================================
// TKVRAtomicFileStream
// =============================================================================================

namespace {

// Gives each attempt in this process its own number, also when several threads save at once.
std::atomic<unsigned> GTempCounter{0};

// "/a/b.txt" gives "/a" and "b.txt" gives ".". For "/b.txt" the part before the slash is empty, so
// the root is returned explicitly.
std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string(".") : (Slash == 0 ? std::string("/") : Path.substr(0, Slash));
}

// Makes the rename itself last across a power loss; a folder that cannot be synced is no failure.
void SyncFolder(const std::string& Folder) {
  const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

}  // namespace

TKVRAtomicFileStream::TKVRAtomicFileStream(const std::string& FileName) : FFileName(FileName) {
  // O_EXCL makes the open fail if the name is already taken, so a file left by another run is not
  // overwritten. Only that case tries the next counter value; any other error ends the loop at
  // once.
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    FTempName = FileName + ".~" + std::to_string(::getpid()) + "-" + std::to_string(GTempCounter++) + ".tmp";
    FHandle = ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FHandle >= 0 || errno != EEXIST) break;
  }
  if (FHandle < 0) {
    // Saved first, since the calls that follow may change errno before the message is built.
    const int Error = errno;
    FTempName.clear();
    throw EFCreateError(RtlMessage(rtlmsg::SFCreateError, FileName, strerror(Error)));
  }
}

TKVRAtomicFileStream::~TKVRAtomicFileStream() {
  if (!FCommitted) Discard();
}

// Resets the handle and the name as it goes, so a second call, for example from the destructor
// after a failed Commit, does nothing.
void TKVRAtomicFileStream::Discard() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  if (!FTempName.empty()) ::unlink(FTempName.c_str());
  FTempName.clear();
}

int64_t TKVRAtomicFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FHandle < 0) return 0;
  int64_t Done = 0;
  auto* P = static_cast<uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t N = ::read(FHandle, P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

// The first failure is kept in FError even if later writes succeed, because the file would then
// have a hole or lack its end.
int64_t TKVRAtomicFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FHandle < 0) {
    if (!FError) FError = EBADF;
    return 0;
  }
  int64_t Done = 0;
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t N = ::write(FHandle, P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // A write that moves nothing without reporting an error sets no errno, so it is recorded as
      // a full device.
      if (!FError) FError = N < 0 ? errno : ENOSPC;
      break;
    }
    Done += N;
  }
  return Done;
}

int64_t TKVRAtomicFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The handle is gone after Commit or Discard, so Position then gives -1 too.
  if (FHandle < 0) return -1;
  const int Whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  return static_cast<int64_t>(::lseek(FHandle, static_cast<off_t>(Offset), Whence));
}

void TKVRAtomicFileStream::SetSize(int64_t NewSize) {
  const int64_t Pos = Position();
  if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
    // Recorded as well as raised, so that a caller who catches the exception still cannot commit
    // the file.
    if (!FError) FError = FHandle < 0 ? EBADF : errno;
    throw EStreamError(std::string(rtlmsg::SWriteError));
  }
  if (Pos > NewSize) Seek(NewSize, soBeginning);
}

// The error arrives by value, so the close and unlink in Discard cannot alter it. An earlier
// FError wins, and since it stays set, later Commit calls raise the same reason.
void TKVRAtomicFileStream::RaiseSaveError(int Error) {
  Discard();
  if (!FError) FError = Error;
  throw EWriteError("Cannot save file \"" + FFileName + "\". " + strerror(FError));
}

void TKVRAtomicFileStream::Commit() {
  if (FCommitted) return;
  if (FError || FHandle < 0) RaiseSaveError(FError ? FError : EBADF);
  // The replaced file keeps its permissions; a new one has those the process gives new files.
  struct stat Old;
  if (::stat(FFileName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode)) ::fchmod(FHandle, Old.st_mode & 07777);
  // The contents must be on the device before the rename; otherwise a power loss could leave the
  // target's name on a file with missing data.
  if (::fsync(FHandle) != 0) RaiseSaveError(errno);
  const int Handle = FHandle;
  // Cleared before the close, because Linux releases the descriptor even when close reports an
  // error. A second close in Discard could hit a handle another thread has just been given.
  FHandle = -1;
  if (::close(Handle) != 0) RaiseSaveError(errno);
  // Replaces the target in one step, so other processes see either the old file or the new one. It
  // works only within one file system, which is why the temporary file lies beside its target.
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) RaiseSaveError(errno);
  // The temporary name no longer exists after the rename, so it is forgotten before the save
  // counts as committed.
  FTempName.clear();
  FCommitted = true;
  SyncFolder(FolderOf(FFileName));
}

}  // namespace kvr
