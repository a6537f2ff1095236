#include "core/rtl/RtlStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <cstring>

#include "core/rtl/RtlExceptions.h"

namespace kvr {

// =============================================================================================
// TStream
// =============================================================================================

TStream::~TStream() = default;

int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(std::string(rtlmsg::SReadError));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(std::string(rtlmsg::SWriteError));
}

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

namespace {

// Copies up to count bytes from data[position..size) and advances the position.
int64_t ReadFromBytes(const void* data, int64_t size, int64_t& position, void* buffer, int64_t count) {
  if (position < 0 || count <= 0) return 0;
  const int64_t avail = size - position;
  if (avail <= 0) return 0;
  const int64_t n = std::min(avail, count);
  std::memcpy(buffer, static_cast<const uint8_t*>(data) + position, static_cast<size_t>(n));
  position += n;
  return n;
}

int64_t SeekInBytes(int64_t size, int64_t& position, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position = offset; break;
    case soCurrent: position += offset; break;
    case soEnd: position = size + offset; break;
  }
  return position;
}

}  // namespace

TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= static_cast<int64_t>(FData.size())) return;
  // Grow geometrically so a run of small writes stays linear.
  int64_t grown = static_cast<int64_t>(FData.size()) + static_cast<int64_t>(FData.size()) / 2;
  if (grown < capacity) grown = capacity;
  if (grown < 256) grown = 256;
  try {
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
    std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
  }
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  SetSize(count);
  if (count != 0) stream.ReadBuffer(FData.data(), count);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (FSize != 0) stream.WriteBuffer(FData.data(), FSize);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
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
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError(RtlMessage(rtlmsg::SFCreateError, fileName, strerror(errno)));
    return;
  }
  int flags;
  switch (mode & 3) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    case fmOpenRead: flags = O_RDONLY; break;
    default: throw EFOpenError(RtlMessage(rtlmsg::SFOpenError, fileName, "Invalid access mode"));
  }
  FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError(RtlMessage(rtlmsg::SFOpenError, fileName, strerror(errno)));
  struct stat st {};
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
  if (pos > newSize) Seek(newSize, soBeginning);
}

}  // namespace kvr
