#pragma once
// The file layer: the one door through which the programs open files by name. Reads are answered
// from a loose file on disk first, then from the mounted pak archives (the last mounted first);
// writes always go to the disk. Data files name files in Windows form (".\data\x.cfg"): the
// separators are mapped and names are resolved without regard to case.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

class TStream;
class TKVRPakCollection;
class TKVRAtomicFileStream;

// File open modes are those of the stream layer (fmCreate, fmOpenRead, ..., fmShareDenyNone):
// the low two bits are the access, 0x10..0x40 the sharing. Loaders read with fmFileLoad.
inline constexpr uint16_t fmFileLoad = fmOpenRead | fmShareDenyWrite;

inline bool IsReadOnlyMode(uint16_t Mode) { return (Mode & 3) == 0; }
inline bool IsWriteMode(uint16_t Mode) { return (Mode & 1) != 0; }

// Optional hooks for a host that serves files itself; consulted first when set.
using TFileStreamOpenHook = std::function<std::unique_ptr<TStream>(const std::string& FileName, uint16_t Mode)>;
using TFileStreamExistsHook = std::function<bool(const std::string& FileName)>;
void SetFileStreamOpenHook(TFileStreamOpenHook Hook);
void SetFileStreamExistsHook(TFileStreamExistsHook Hook);

class TKVRApplicationFileIO {
public:
  // Becomes the current file layer (a previous one stops being current and is freed by its owner).
  TKVRApplicationFileIO();
  ~TKVRApplicationFileIO();
  TKVRApplicationFileIO(const TKVRApplicationFileIO&) = delete;
  TKVRApplicationFileIO& operator=(const TKVRApplicationFileIO&) = delete;

  static TKVRApplicationFileIO* Current();
  void Release() { delete this; }

  TKVRPakCollection* PakCollection() const { return FPakCollection.get(); }
  // A stream on a pak entry for a read-only mode when no loose file of that name exists.
  std::unique_ptr<TStream> OpenFromPaks(const std::string& FileName, uint16_t Mode, bool Buffered);
  bool StreamExists(const std::string& FileName);
  void FindFiles(const std::string& Mask, std::vector<std::string>& List);

private:
  std::unique_ptr<TKVRPakCollection> FPakCollection;
};

// Never raise: a missing result has been logged with the name. A write mode opens the file
// itself (fmCreate truncates it at once); saves use CreateFileSaveStream instead. Buffered write
// modes give a write-behind buffer that saves its file anew and finishes with CommitFileStream.
std::unique_ptr<TStream> CreateFileStream(const std::string& FileName, uint16_t Mode = fmFileLoad,
                                          bool Buffered = false);
// As CreateFileStream; writes go into a one-entry zip file, saved only by CommitFileStream (nil
// when its temporary file cannot be made), and a read of a zip file yields its first entry
// unpacked.
std::unique_ptr<TStream> CreateFileZipStream(const std::string& FileName, uint16_t Mode = fmFileLoad,
                                             bool Buffered = false);
// ---- Saves (KVRAtomicFileStream.h) ----
// The stream of a save: the target's folders are made as needed and the name is resolved as
// CreateFileStream resolves it (saves always go to the disk). Nothing reaches the target before
// its Commit. Nil, logged "CreateFileStream: <name>", when the temporary file cannot be made.
std::unique_ptr<TKVRAtomicFileStream> CreateFileSaveStream(const std::string& FileName);
// A whole save: Write fills a save stream, which is then committed. False when the save cannot
// begin (CreateFileSaveStream has logged the name; Write is not called). A failed write, flush,
// close or rename raises, as a failed stream write does (EWriteError); the old file is intact.
// The saves of the file formats all go through here or a save stream: a save either creates
// nothing and answers so, or raises, and never leaves a partly written target.
bool SaveFile(const std::string& FileName, const std::function<void(TStream&)>& Write);
// The finishing call of a stream the file layer handed out for writing: a save stream, a buffered
// write or a zip writer writes its last bytes and replaces its file, raising when that fails (the
// old file intact). A stream with nothing to finish (a plain file stream, nil) passes.
void CommitFileStream(TStream* Stream);

// ---- Names from outside ----
// The one routine through which a file name that outside input supplies (scripts, maps, replays,
// resource sets, profiles, references in structured text, network packages) becomes a name the
// file layer opens; nothing opens such a name without it.
//
// Refused (false, Resolved emptied, one line "ConfineFileName: refused (<reason>): <name>" in the
// engine log):
//  - an empty name, or one holding a character of code 0;
//  - an absolute name: one that begins with "/" or "\" (which covers "\\server\share");
//  - a drive name: a letter and a colon first ("C:x", "C:\x");
//  - a name whose ".." parts climb above its start ("..\x", "a/../../x"), or that folds to nothing.
// An accepted name is relative to the folder the file layer resolves relative names against: the
// program's folder, which holds the data folder ("data\") and the mounted pak archives. Resolved is
// the name folded lexically ("." and ".." parts taken out, "/" between the parts); the file layer
// opens it from a loose file first, then from the archives. When that name exists neither on disk
// nor in a mounted archive but does exist in the user folder, Resolved names the user folder's file
// instead. Reading and writing resolve alike, so a file the user folder holds is also replaced there.
bool ConfineFileName(std::string_view FileName, std::string& Resolved);
// ConfineFileName, then CreateFileStream on the resolved name: nil when the name is refused or the
// stream cannot be opened (both logged).
std::unique_ptr<TStream> CreateConfinedFileStream(std::string_view FileName, uint16_t Mode = fmFileLoad,
                                                  bool Buffered = false);
// The user folder of ConfineFileName: the user's save folder (GetGameSaveFolder) until a program or
// test sets another; an empty folder means none.
void SetConfinedUserFolder(const std::string& Folder);
std::string GetConfinedUserFolder();

// Logs "FileStreamExists: " and the name when the file is not found (nothing for an empty name).
bool FileStreamExists(const std::string& FileName);
int FindFileStreams(const std::string& Mask, std::vector<std::string>& List);
// Mounts the ".pak" files of a folder in case-insensitive order of their paths. A damaged pak is
// logged and skipped.
void MountPaks(TKVRApplicationFileIO* FileIO, const std::string& Folder, bool Recursive);
// The start of every program: reads the pak scramble setting from the program's settings file
// (its name with ".ini" in the program's folder), creates the one file layer and mounts the paks
// of the program's folder (not recursively). The caller frees the layer at its end.
std::unique_ptr<TKVRApplicationFileIO> CreateProgramFileLayer();
// The paths of the ".pak" files of a folder, sorted without regard to case.
std::vector<std::string> FindPakFiles(const std::string& Folder, bool Recursive);

// True for a file that can be opened for reading. The last name found is remembered with the
// disk path it resolved to, so asking again costs one comparison and one status query instead
// of the name's resolution and an open; a remembered file that is gone counts as absent.
bool FileExistsOnDisk(const std::string& FileName);
bool ForceFolders(const std::string& Folder);
std::string SlashToBackslash(const std::string& Path);
std::string ExtractFileNameWithoutExt(const std::string& Path);
void WriteStreamPadding(TStream* Stream, int Count);

// The system path of a file-layer name: "\" and "/" both separate, and each component that does
// not exist as written is matched without regard to case against its folder's entries.
std::string ResolveDiskFileName(const std::string& FileName);
// A plain file stream on a file-layer name; raises the stream layer's open errors.
std::unique_ptr<TStream> OpenDiskFileStream(const std::string& FileName, uint16_t Mode);

bool DirectoryExistsOnDisk(const std::string& Folder);
bool CreateDirOnDisk(const std::string& Folder);
struct TDiskFindEntry {
  std::string Name;
  bool Directory = false;
};
// The entries of the mask's folder whose names match its last component ("*" and "?" wildcards,
// without regard to case); "." and ".." are left out.
std::vector<TDiskFindEntry> FindDiskEntries(const std::string& Mask);
// Wildcard match of a name against a pattern of "*" and "?", without regard to case.
bool MatchesMask(const std::string& Name, const std::string& Mask);

// The base of file-format classes that load and save themselves through the file layer.
enum TDataFileCapability : uint32_t { dfcRead = 1, dfcWrite = 2 };

#define KVR_DATA_FILE_CLASS(Name)                                                              \
public:                                                                                        \
  ::kvr::TDataFile* NewInstance(::kvr::TPersistent* AOwner) const override { return new Name(AOwner); } \
                                                                                               \
private:

class TDataFile : public TPersistent {
public:
  explicit TDataFile(TPersistent* Owner) : FOwner(Owner) {}
  ~TDataFile() override = default;
  // The virtual constructor: a new, empty instance of the same class.
  virtual TDataFile* NewInstance(TPersistent* Owner) const = 0;
  static uint32_t FileCapabilities() { return dfcRead; }
  // A new, empty instance of the same class (the data are not copied); nil for nil.
  static TDataFile* CreateCopy(const TDataFile* Source, TPersistent* Owner);
  // Remember the file-name part, open through the file layer and load or save. Without a stream
  // (the layer has logged the name) nothing is read or written. A save replaces the file only when
  // it is complete: a failed one raises and leaves the old file intact.
  virtual void LoadFromFile(const std::string& FileName);
  virtual void SaveToFile(const std::string& FileName);
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void LoadSecondaryFromStream(TStream* Stream) = 0;
  // The base writes nothing and reports "Export for <class> not available." as an assertion.
  virtual void SaveToStream(TStream* Stream);
  TPersistent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  const std::string& ResourceName() const { return FResourceName; }
  void SetResourceName(const std::string& Name) { FResourceName = Name; }

private:
  TPersistent* FOwner;
  std::string FResourceName;
};

}  // namespace kvr
