/*
 * Turns file names written in Windows form into streams: an open asks the hook first, then the
 * mounted paks unless a loose file hides the entry, then the disk. The free functions reach the
 * current TKVRApplicationFileIO through one global pointer, so archive entries are found only
 * after a layer exists and its paks are mounted. ResolveDiskFileName sits under the disk helpers
 * and finds the real spelling of a name. CreateFileStream and its siblings catch exceptions and
 * log the name, while a save may still raise once its stream exists.
 */
#include "core/files/KVRApplicationFileIO.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/KVRAtomicFileStream.h"
#include "core/files/KVRFileStream.h"
#include "core/files/KVRPak.h"
#include "core/files/KVRZipFile.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// Not owned: the constructor sets it and the destructor clears it. While it is null, opens and
// existence tests use the hooks and the disk alone.
TKVRApplicationFileIO* GCurrentFileIO = nullptr;
TFileStreamOpenHook GOpenHook;
TFileStreamExistsHook GExistsHook;
// The last name FileExistsOnDisk found, and the disk path it resolved to.
std::string GFoundFileMemo;
std::string GFoundFilePath;

// The size is tested before Name[1] is read, and only ASCII letters count: "C:x" is a drive name,
// "1:x" and "C" are not.
bool IsDriveName(std::string_view Name) {
  return Name.size() >= 2 && Name[1] == ':' &&
         ((Name[0] >= 'a' && Name[0] <= 'z') || (Name[0] >= 'A' && Name[0] <= 'Z'));
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool PathExists(const std::string& P) {
  struct stat st;
  return ::stat(P.c_str(), &st) == 0;
}

}  // namespace

// Passing an empty function takes the hook out again, because callers test the hook before they
// call it.
void SetFileStreamOpenHook(TFileStreamOpenHook Hook) { GOpenHook = std::move(Hook); }
void SetFileStreamExistsHook(TFileStreamExistsHook Hook) { GExistsHook = std::move(Hook); }

// ---- Names on disk ------------------------------------------------------------------------------

std::string SlashToBackslash(const std::string& Path) {
  std::string s = Path;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Walks the path component by component, keeping the part already matched in out. With
// "data/x.cfg" on disk, "Data\X.cfg" becomes "Data/X.cfg"; "Data" is missing as written, the scan
// of "." yields "data", and the scan of "data/" yields "x.cfg". The result may name something that
// does not exist, so callers still have to test or open it.
std::string ResolveDiskFileName(const std::string& FileName) {
  std::string p = FileName;
  std::replace(p.begin(), p.end(), '\\', '/');
  // An exact match skips the folder scans, and an empty name must leave here because p[0] is read
  // below.
  if (p.empty() || PathExists(p)) return p;
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    const std::string comp = p.substr(i, j - i);
    const bool last = j >= p.size();
    if (!comp.empty()) {
      std::string candidate = out + comp;
      if (comp != "." && comp != ".." && !PathExists(candidate)) {
        bool found = false;
        if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
          while (dirent* e = ::readdir(d)) {
            if (SameText(e->d_name, comp)) {
              candidate = out + e->d_name;
              found = true;
              break;
            }
          }
          ::closedir(d);
        }
        // The rest is kept as written so that new files can be made under the resolved parent:
        // when only "data" exists, "Data/new/a.txt" gives "data/new/a.txt".
        if (!found) return candidate + p.substr(j);  // nothing further can exist
      }
      out = candidate;
    }
    if (!last) out += '/';
    i = j + 1;
  }
  return out;
}

bool DirectoryExistsOnDisk(const std::string& Folder) {
  struct stat st;
  const std::string p = ResolveDiskFileName(Folder);
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir makes one level only and fails on an existing folder; ForceFolders supplies the parents
// and tells "already there" from a real failure.
bool CreateDirOnDisk(const std::string& Folder) {
  std::string p = ResolveDiskFileName(Folder);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
}

bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // Iterative wildcard match with one backtrack point for the last "*".
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  // Folds ASCII letters only; bytes outside that range have to match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  while (n < Name.size()) {
    if (m < Mask.size() && (Mask[m] == '?' || lower(Mask[m]) == lower(Name[n]))) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == '*') {
      // The star first matches nothing, and each later mismatch makes it swallow one more
      // character. For "abcb" against "*b", "a" is swallowed, "b" matches but leaves "c" over, so
      // the match restarts at "c" and ends on the last "b".
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  // "*.*" matches names without a dot as well.
  if (m + 2 == Mask.size() && Mask.compare(m, 2, ".*") == 0) return true;
  return m == Mask.size();
}

std::vector<TDiskFindEntry> FindDiskEntries(const std::string& Mask) {
  std::vector<TDiskFindEntry> result;
  const std::string folder = ExtractFolderPart(Mask);
  // The folder part must be a leading piece of Mask including its separator, since its length cuts
  // off the pattern: "data\*.cfg" splits into "data\" and "*.cfg".
  const std::string pattern = Mask.substr(folder.size());
  const std::string dirName = folder.empty() ? std::string(".") : ResolveDiskFileName(folder);
  DIR* d = ::opendir(dirName.c_str());
  if (!d) return result;
  std::string base = dirName;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesMask(name, pattern)) continue;
    struct stat st;
    TDiskFindEntry entry;
    entry.Name = name;
    // A link to a folder counts as a folder; an entry whose stat fails is listed as a file.
    entry.Directory = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    result.push_back(std::move(entry));
  }
  ::closedir(d);
  // readdir promises no order, so sorting by bytes keeps results the same from run to run.
  std::sort(result.begin(), result.end(),
            [](const TDiskFindEntry& a, const TDiskFindEntry& b) { return a.Name < b.Name; });
  return result;
}

bool FileExistsOnDisk(const std::string& FileName) {
  if (!GFoundFileMemo.empty() && SameText(FileName, GFoundFileMemo)) {
    // The file may have been deleted, renamed or replaced by a folder since it was found.
    struct stat st;
    if (::stat(GFoundFilePath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
    GFoundFileMemo.clear();
    GFoundFilePath.clear();
  }
  const std::string p = ResolveDiskFileName(FileName);
  if (p.empty()) return false;
  // Opening proves the file is readable, which stat alone would not. A folder also opens read-only
  // without error, hence the fstat on the same descriptor.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  if (!regular) return false;
  // Only a success is remembered, so a file created after a miss is found by the next call.
  GFoundFileMemo = FileName;
  GFoundFilePath = p;
  return true;
}

// Makes the missing parents first by recursion: for "a\b\c" the calls go down to the first folder
// that exists, then each level is created on the way back. An empty name counts as done, which
// lets callers pass the folder part of a bare file name.
bool ForceFolders(const std::string& Folder) {
  if (Folder.empty()) return true;
  std::string f = SlashToBackslash(Folder);
  if (f.back() == '\\') f.pop_back();
  // A bare drive name ("C:") is no folder to make; every other name is, however short.
  if (f.empty() || (f.size() == 2 && IsDriveName(f)) || DirectoryExistsOnDisk(f)) return true;
  const std::string parent = ExtractFolderPart(f);
  if (!parent.empty() && !ForceFolders(parent)) return false;
  // The second test accepts a folder that someone else created between the check above and the
  // mkdir.
  return CreateDirOnDisk(f) || DirectoryExistsOnDisk(f);
}

std::string ExtractFileNameWithoutExt(const std::string& Path) { return ExtractFileNameNoExt(Path); }

void WriteStreamPadding(TStream* Stream, int Count) {
  if (!Stream || Count < 1) return;
  const uint32_t zeroWord = 0;
  // Whole words go first, then the remainder in single bytes: a Count of 7 writes one word and
  // three bytes.
  for (int i = 0; i < Count / 4; ++i) Stream->WriteBuffer(&zeroWord, 4);
  const uint8_t zero = 0;
  for (int i = 0; i < Count % 4; ++i) Stream->WriteBuffer(&zero, 1);
}

std::unique_ptr<TStream> OpenDiskFileStream(const std::string& FileName, uint16_t Mode) {
  return std::make_unique<TFileStream>(ResolveDiskFileName(FileName), Mode);
}

// ---- The file layer -----------------------------------------------------------------------------

TKVRApplicationFileIO::TKVRApplicationFileIO() {
  // The previous layer stops being current; its owner still frees it.
  GCurrentFileIO = this;
  FPakCollection = std::make_unique<TKVRPakCollection>();
}

TKVRApplicationFileIO::~TKVRApplicationFileIO() {
  // A layer created later may already be current, and destroying the older one must not unset it.
  if (GCurrentFileIO == this) GCurrentFileIO = nullptr;
  FPakCollection.reset();
}

TKVRApplicationFileIO* TKVRApplicationFileIO::Current() { return GCurrentFileIO; }

// A null result means "go to the disk", not an error: the mode is not read-only, a loose file
// takes precedence, or no pak supplied a stream.
std::unique_ptr<TStream> TKVRApplicationFileIO::OpenFromPaks(const std::string& FileName, uint16_t Mode,
                                                             bool Buffered) {
  if (!IsReadOnlyMode(Mode)) return nullptr;
  if (FileExistsOnDisk(FileName)) return nullptr;
  return FPakCollection->OpenEntry(FileName, Buffered);
}

bool TKVRApplicationFileIO::StreamExists(const std::string& FileName) {
  return FileExistsOnDisk(FileName) || FPakCollection->FindPakOfEntry(FileName) != nullptr;
}

void TKVRApplicationFileIO::FindFiles(const std::string& Mask, std::vector<std::string>& List) {
  FPakCollection->FindFiles(Mask, List);
}

namespace {

// Steps 1 to 3 of an open: the hook, the paks, or nothing (the disk comes after).
std::unique_ptr<TStream> OpenFromHookOrPaks(const std::string& FileName, uint16_t Mode, bool Buffered) {
  if (GOpenHook) {
    if (auto s = GOpenHook(FileName, Mode)) return s;
  }
  if (GCurrentFileIO) return GCurrentFileIO->OpenFromPaks(FileName, Mode, Buffered);
  return nullptr;
}

}  // namespace

// An access value of 2 is neither read-only nor a write mode by the two mode tests, so it skips
// the paks and goes to the disk without having folders made.
std::unique_ptr<TStream> CreateFileStream(const std::string& FileName, uint16_t Mode, bool Buffered) {
  std::unique_ptr<TStream> result;
  try {
    result = OpenFromHookOrPaks(FileName, Mode, Buffered);
    if (!result) {
      // The folders must exist before the open below. The result is not checked, because a folder
      // that could not be made shows up as a failed open.
      if (IsWriteMode(Mode)) ForceFolders(ExtractFolderPart(SlashToBackslash(FileName)));
      const std::string name = SlashToBackslash(FileName);
      if (Buffered)
        result = std::make_unique<TKVRDMemoryStream>(name, Mode);
      else
        result = OpenDiskFileStream(name, Mode);
    }
  } catch (...) {
    // Exceptions from the hook, the paks and the disk all end here, so callers have just a null
    // result to test.
    result.reset();
  }
  if (!result) DebugLogError("CreateFileStream: " + FileName);
  return result;
}

std::unique_ptr<TStream> CreateFileZipStream(const std::string& FileName, uint16_t Mode, bool Buffered) {
  std::unique_ptr<TStream> result;
  try {
    result = OpenFromHookOrPaks(FileName, Mode, Buffered);
    if (!result) {
      const std::string name = SlashToBackslash(FileName);
      if (IsWriteMode(Mode)) {
        ForceFolders(ExtractFolderPart(name));
        // The writer gets the name rather than an open stream, and Mode and Buffered play no part
        // in a zip write. A stream supplied by the hook for a write mode is returned without zip
        // wrapping.
        result = std::make_unique<TKVRZipWriter>(name);
      } else if (Buffered) {
        result = std::make_unique<TKVRDMemoryStream>(name, Mode);
      } else {
        result = OpenDiskFileStream(name, Mode);
      }
    }
    // Applies to streams from the hook and the paks as well as the disk; one that is not a zip is
    // returned as it is. The reader takes ownership of the source stream.
    if (result && !IsWriteMode(Mode) && IsZipStream(result.get()))
      result = std::make_unique<TKVRZipReader>(std::move(result));
  } catch (...) {
    result.reset();
  }
  if (!result) DebugLogError("CreateFileZipStream: " + FileName);
  return result;
}

// ---- Saves ----------------------------------------------------------------------------------------

std::unique_ptr<TKVRAtomicFileStream> CreateFileSaveStream(const std::string& FileName) {
  std::unique_ptr<TKVRAtomicFileStream> result;
  try {
    const std::string name = SlashToBackslash(FileName);
    ForceFolders(ExtractFolderPart(name));
    // The name is resolved before the stream is built, so that saving "Data\X.cfg" replaces an
    // existing "data/x.cfg" instead of adding a second file beside it.
    result = std::make_unique<TKVRAtomicFileStream>(ResolveDiskFileName(name));
  } catch (...) {
    result.reset();
  }
  if (!result) DebugLogError("CreateFileStream: " + FileName);
  return result;
}

// If Write raises, the stream is destroyed without a Commit, which removes the temporary file and
// leaves the target alone.
bool SaveFile(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  std::unique_ptr<TKVRAtomicFileStream> s = CreateFileSaveStream(FileName);
  if (!s) return false;
  Write(*s);
  s->Commit();
  return true;
}

void CommitFileStream(TStream* Stream) {
  // dynamic_cast gives null both for a null Stream and for one without a Commit, so either passes
  // silently.
  if (auto* c = dynamic_cast<TKVRCommitStream*>(Stream)) c->Commit();
}

// ---- Names from outside --------------------------------------------------------------------------

namespace {

std::string GConfinedUserFolder;
// A separate flag is needed because an empty folder is a valid setting meaning "none" and must not
// bring the default back.
bool GConfinedUserFolderSet = false;

// Returns false in every case so that ConfineFileName can return the call directly. Zero
// characters become "?" in the log text, which keeps the rest of the name visible.
bool RefuseFileName(std::string_view FileName, const char* Reason, std::string& Resolved) {
  Resolved.clear();
  std::string printable(FileName);
  std::replace(printable.begin(), printable.end(), '\0', '?');
  DebugLogError(std::string("ConfineFileName: refused (") + Reason + "): " + printable);
  return false;
}

// A loose file or archive entry of that name, as the file layer would open it for reading.
bool ExistsInFileLayer(const std::string& Name) {
  // Unlike FileStreamExists this logs nothing for a miss, since a miss merely sends
  // ConfineFileName on to the user folder.
  if (GExistsHook && GExistsHook(Name)) return true;
  if (FileExistsOnDisk(Name)) return true;
  return GCurrentFileIO && GCurrentFileIO->PakCollection()->FindPakOfEntry(Name) != nullptr;
}

}  // namespace

void SetConfinedUserFolder(const std::string& Folder) {
  GConfinedUserFolder = Folder;
  GConfinedUserFolderSet = true;
}

std::string GetConfinedUserFolder() {
  if (!GConfinedUserFolderSet) {
    GConfinedUserFolder = GetGameSaveFolder();
    GConfinedUserFolderSet = true;
  }
  return GConfinedUserFolder;
}

// The empty test has to come first because front() needs a character. The checks on the raw text
// precede the folding, and only the folded parts are joined again: "data\maps\..\x.cfg" becomes
// "data/x.cfg".
bool ConfineFileName(std::string_view FileName, std::string& Resolved) {
  if (FileName.empty()) return RefuseFileName(FileName, "empty name", Resolved);
  if (FileName.find('\0') != std::string_view::npos) return RefuseFileName(FileName, "code 0 in the name", Resolved);
  if (FileName.front() == '/' || FileName.front() == '\\') return RefuseFileName(FileName, "absolute name", Resolved);
  if (IsDriveName(FileName)) return RefuseFileName(FileName, "drive name", Resolved);
  std::vector<std::string> parts;
  if (!FoldPathParts(FileName, parts)) return RefuseFileName(FileName, "climbs out of its folder", Resolved);
  if (parts.empty()) return RefuseFileName(FileName, "names no file", Resolved);
  std::string name;
  for (const std::string& part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  // The user folder is consulted only when the file layer has no such name. A name found in
  // neither place stays relative, so a new file is written relative to the program's folder and
  // not into the user folder.
  if (!ExistsInFileLayer(name)) {
    std::string user = GetConfinedUserFolder();
    if (!user.empty()) {
      if (user.back() != '/' && user.back() != '\\') user += '/';
      if (FileExistsOnDisk(user + name)) name = user + name;
    }
  }
  Resolved = std::move(name);
  return true;
}

std::unique_ptr<TStream> CreateConfinedFileStream(std::string_view FileName, uint16_t Mode, bool Buffered) {
  std::string name;
  if (!ConfineFileName(FileName, name)) return nullptr;
  return CreateFileStream(name, Mode, Buffered);
}

bool FileStreamExists(const std::string& FileName) {
  if (FileName.empty()) return false;
  bool found = false;
  if (GExistsHook && GExistsHook(FileName))
    found = true;
  else if (GCurrentFileIO)
    found = GCurrentFileIO->StreamExists(FileName);
  else
    found = FileExistsOnDisk(FileName);
  if (!found) DebugLogError("FileStreamExists: " + FileName);
  return found;
}

// Disk matches come first, as bare names without their folder, followed by whatever the paks add;
// the returned count covers both.
int FindFileStreams(const std::string& Mask, std::vector<std::string>& List) {
  List.clear();
  for (const auto& e : FindDiskEntries(Mask))
    if (!e.Directory) List.push_back(e.Name);
  if (GCurrentFileIO) GCurrentFileIO->FindFiles(Mask, List);
  return static_cast<int>(List.size());
}

namespace {

void FindPakFilesIn(const std::string& Folder, bool Recursive, std::vector<std::string>& List) {
  std::string pattern = SlashToBackslash(Folder) + "\\*";
  // A Folder that already ends in a separator would leave a doubled one: "data/" gives "data\\*",
  // which is reduced to "data\*", and the folder part is then "data\".
  for (size_t k; (k = pattern.find("\\\\")) != std::string::npos;) pattern.erase(k, 1);
  const std::string folder = ExtractFolderPart(pattern);
  for (const auto& e : FindDiskEntries(pattern)) {
    if (!e.Directory) {
      if (SameText(ExtractFileExtNoDot(e.Name), "pak")) List.push_back(folder + e.Name);
    } else if (Recursive) {
      FindPakFilesIn(folder + e.Name + "\\", Recursive, List);
    }
  }
}

}  // namespace

std::vector<std::string> FindPakFiles(const std::string& Folder, bool Recursive) {
  std::vector<std::string> list;
  FindPakFilesIn(Folder, Recursive, list);
  // The order decides which pak wins, because the last one mounted is searched first: an entry in
  // "patch.pak" hides the same entry in "data.pak". The stable sort keeps paths that differ only
  // in case in the order they were found.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return list;
}

void MountPaks(TKVRApplicationFileIO* FileIO, const std::string& Folder, bool Recursive) {
  if (!FileIO) return;
  for (const std::string& path : FindPakFiles(Folder, Recursive)) {
    // One damaged pak must not stop the program from starting: it stays mounted and empty.
    try {
      FileIO->PakCollection()->Mount(path);
    } catch (const Exception& e) {
      // The library's own exceptions are logged with their message alone; standard ones get the
      // path added, as their text need not name the file.
      DebugLogError(e.Message());
    } catch (const std::exception& e) {
      DebugLogError(std::string("MountPaks: ") + path + ": " + e.what());
    }
  }
}

std::unique_ptr<TKVRApplicationFileIO> CreateProgramFileLayer() {
  const std::string folder = GetProgramFolder();
  // The scramble setting is read before any pak is mounted, so this call has to stay ahead of
  // MountPaks.
  LoadPakScrambleTableSetting(folder + ExtractFileNameNoExt(GetProgramFileName()) + ".ini");
  auto fileIO = std::make_unique<TKVRApplicationFileIO>();
  MountPaks(fileIO.get(), folder, false);
  return fileIO;
}

// ---- TDataFile ----------------------------------------------------------------------------------

TDataFile* TDataFile::CreateCopy(const TDataFile* Source, TPersistent* Owner) {
  return Source ? Source->NewInstance(Owner) : nullptr;
}

void TDataFile::LoadFromFile(const std::string& FileName) {
  // Set before the open, so the resource name changes even when the file cannot be opened.
  FResourceName = ExtractNamePart(FileName);
  std::unique_ptr<TStream> s = CreateFileStream(FileName, fmOpenRead | fmShareDenyNone, false);
  if (s) LoadFromStream(s.get());
}

void TDataFile::SaveToFile(const std::string& FileName) {
  FResourceName = ExtractNamePart(FileName);
  std::unique_ptr<TKVRAtomicFileStream> s = CreateFileSaveStream(FileName);
  if (!s) return;
  // If this raises, Commit is not reached and the stream's destructor drops the temporary file.
  SaveToStream(s.get());
  s->Commit();
}

void TDataFile::SaveToStream(TStream*) {
  DebugAssert(false, "Export for " + std::string(ClassName()) + " not available.");
}

}  // namespace kvr
