/*
 * Writes a file under a temporary name beside its target and renames it over the target in Commit,
 * so the old file stays whole until the new one is complete. Write does not raise: it keeps the
 * first error in FError, and Commit refuses to go on when one is set. A stream destroyed without a
 * successful Commit removes its temporary file.
 */
#include "core/files/KVRAtomicFileStream.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/rtl/RtlExceptions.h"

namespace kvr {

namespace {

// Keeps names apart between streams of one process, while the process id keeps processes apart.
std::atomic<unsigned> GTempCounter{0};

// "a/b.cfg" gives "a", "/b.cfg" gives "/", and "b.cfg" gives ".".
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
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    // The name shares the target's folder because rename cannot cross file systems.
    FTempName = FileName + ".~" + std::to_string(::getpid()) + "-" + std::to_string(GTempCounter++) + ".tmp";
    // O_EXCL refuses an existing file with EEXIST, the one error worth another attempt under the
    // next number.
    FHandle = ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FHandle >= 0 || errno != EEXIST) break;
  }
  if (FHandle < 0) {
    const int Error = errno;
    FTempName.clear();
    throw EFCreateError(RtlMessage(rtlmsg::SFCreateError, FileName, strerror(Error)));
  }
}

TKVRAtomicFileStream::~TKVRAtomicFileStream() {
  if (!FCommitted) Discard();
}

// Can be called repeatedly: the handle of -1 and the empty name mark what is already done.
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
      // A write that accepts no bytes sets no errno, so it is recorded as a full disk.
      if (!FError) FError = N < 0 ? errno : ENOSPC;
      break;
    }
    Done += N;
  }
  return Done;
}

int64_t TKVRAtomicFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FHandle < 0) return -1;
  const int Whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  return static_cast<int64_t>(::lseek(FHandle, static_cast<off_t>(Offset), Whence));
}

void TKVRAtomicFileStream::SetSize(int64_t NewSize) {
  const int64_t Pos = Position();
  if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
    if (!FError) FError = FHandle < 0 ? EBADF : errno;
    throw EStreamError(std::string(rtlmsg::SWriteError));
  }
  // ftruncate leaves the position alone; with the position at 100 and a new size of 40 it is moved
  // back to 40.
  if (Pos > NewSize) Seek(NewSize, soBeginning);
}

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
  // The data must reach the disk before the rename, or a power loss could leave the target's name
  // on incomplete contents.
  if (::fsync(FHandle) != 0) RaiseSaveError(errno);
  const int Handle = FHandle;
  // Cleared before the close so that Discard cannot close the same descriptor twice.
  FHandle = -1;
  if (::close(Handle) != 0) RaiseSaveError(errno);
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) RaiseSaveError(errno);
  FTempName.clear();
  FCommitted = true;
  SyncFolder(FolderOf(FFileName));
}

}  // namespace kvr
