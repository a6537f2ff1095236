#pragma once
// Saves that never lose the old file. Every save writes a temporary file beside its target and
// renames it over the target only after the whole write, the flush to the device and the close
// succeeded; until then, and after any failure, the target keeps its old contents (or stays
// absent). The save streams of the file layer (KVRApplicationFileIO.h) are built on it.
#include <cstdint>
#include <string>

#include "core/rtl/RtlStream.h"

namespace kvr {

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
