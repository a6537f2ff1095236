/*
 * Keeps one player profile in memory and moves it to and from its folder on disk. SelectProfile
 * loads settings and data from the folder, or takes the defaults of a resource, and saves when a
 * file was missing; CreateProfile resets the memory side alone. Profile names are cleaned and
 * script file names checked before a path is built from them. FName decides which folder the save,
 * replay and custom lists and the file paths refer to, so the lists have to be read again after
 * another profile becomes current.
 */
#include "project/XUserProfile.h"

#include <filesystem>
#include <system_error>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "project/XProject.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"

namespace kvr {

namespace fs = std::filesystem;

namespace {

constexpr const char* cConfigResource = ".\\data\\resources\\config.res";

// The size test must come first, since substr would start out of range for a shorter text. An
// empty ending matches any text.
bool EndsWithText(const std::string& text, std::string_view ending) {
  return text.size() >= ending.size() && SameText(std::string_view(text).substr(text.size() - ending.size()), ending);
}

// Case does not count: "a.MAP" stays as it is, while "a" becomes "a.map".
std::string WithExtension(const std::string& name, std::string_view extension) {
  return EndsWithText(name, extension) ? name : name + std::string(extension);
}

// An index outside the list gives an empty string. "Duel.map" with ".map" gives "Duel"; with an
// empty extension the resize removes nothing, which GetProfileName relies on.
std::string ListName(const TStringList& list, int32_t index, std::string_view extension) {
  if (index < 0 || index >= list.Count()) return {};
  std::string name = list.Get(index);
  if (EndsWithText(name, extension)) name.resize(name.size() - extension.size());
  return name;
}

fs::path DiskPath(const std::string& name) { return fs::path(ResolveDiskFileName(name)); }

// A file name that a script gives must name a file directly in the profile's folder: no folder
// parts, no drive and no "..". The confining routine logs the names it refuses; a name it would
// accept but that still holds a separator is logged here.
bool IsPlainFileName(const std::string& name, const char* operation) {
  // Just the yes or no of ConfineFileName counts here; the resolved path is dropped and FilePath
  // builds its own.
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return false;
  // "." and ".." hold no separator, so they are compared by themselves.
  if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
    DebugLogError(std::string(operation) + ": refused (not a plain file name): " + name);
    return false;
  }
  return true;
}

std::string FilePath(const std::string& folder, const std::string& name, std::string_view extension,
                     const char* operation) {
  // A refused name gives an empty path, which callers must test for. Otherwise the folder
  // "x/saves/" and the name "first" give "x/saves/first.map".
  if (!IsPlainFileName(Trim(name), operation)) return {};
  return WithExtension(Trim(folder + name), extension);
}

}  // namespace

TXUserProfile::TXUserProfile(TXProject* project)
    : FProject(project), FStateMachine(std::make_unique<TXStateMachine>()),
      FUserStruct(std::make_unique<TKVRParserStruct>()) {
  // CreateProfile clears the variables and the user struct, so both must already exist; the
  // initialiser list makes them.
  CreateProfile("player0");
}

TXUserProfile::~TXUserProfile() = default;

std::string TXUserProfile::CleanProfileName(const std::string& name) {
  static constexpr std::string_view removed = " \"'*./:<>?\\";
  std::string result = name;
  // Runs from the end, so that an erase shifts only characters already looked at. "My: Save.1"
  // becomes "MySave1".
  for (size_t i = result.size(); i-- > 0;)
    if (removed.find(result[i]) != std::string_view::npos) result.erase(i, 1);
  return Trim(result);
}

bool TXUserProfile::IsValidProfileName(const std::string& name) {
  const std::string cleaned = CleanProfileName(name);
  return !cleaned.empty() && cleaned.find("..") == std::string::npos;
}

std::string TXUserProfile::GetProfilesRoot() const {
  // Without a project the user's save folder is used.
  if (FProject && FProject->SaveToGameRoot) return GetDataFolder() + "profiles/";
  return GetGameSaveFolder() + "profiles/";
}

std::string TXUserProfile::ProfileFolder(const std::string& name) const { return GetProfilesRoot() + name + "/"; }

bool TXUserProfile::CreateProfile(const std::string& name) {
  if (!IsValidProfileName(name)) return false;
  RefreshProfilesList();
  const std::string cleaned = CleanProfileName(name);
  // Refused before anything is touched, so the current profile stays as it was.
  if (FProfiles.IndexOf(cleaned) >= 0) return false;
  FName = cleaned;
  FStateMachine->Variables()->Clear();
  FUserStruct->Clear();
  // The three lists depend on FName, so they are read after it has changed.
  RefreshSavesList();
  RefreshReplaysList();
  RefreshCustomsList();
  return true;
}

void TXUserProfile::SaveProfile(bool engine, bool data) {
  const std::string folder = ProfileFolder(FName);
  if (!ForceFolders(folder)) return;
  TKVRParserEx doc;
  // One section serves both files in turn.
  TKVRParserStruct* section = doc.AddSection(nullptr);
  try {
    if (engine) {
      if (FProject) FProject->SaveEngineSettings(section->ForceChild("Engine"));
      doc.SaveToFile(folder + "profile.cfg");
      // Without this, "Engine" would be written into profile.dat as well.
      section->Clear();
    }
    if (data) {
      FStateMachine->Variables()->SaveToParserStruct(section->ForceChild("Variables"));
      section->ForceChild("UserStruct")->AssignStruct(FUserStruct.get(), true);
      doc.SaveToFile(folder + "profile.dat");
    }
  } catch (const std::exception& e) {
    // The old files stay as they were.
    DebugLogError("SaveProfile(" + FName + "): " + e.what());
  }
}

bool TXUserProfile::SelectProfile(const std::string& name) {
  if (!IsValidProfileName(name)) return false;
  const std::string cleaned = CleanProfileName(name);
  const std::string folder = ProfileFolder(cleaned);
  bool save = false;
  TKVRParserEx cfg;
  // A file that exists but does not load, or holds no section, is treated like a missing one and
  // leads to the defaults.
  if (FileExistsOnDisk(folder + "profile.cfg") && cfg.LoadFromFile(folder + "profile.cfg") && cfg.GetCount() > 0) {
    FName = cleaned;
    const TKVRParserStruct* section = cfg.GetSection(0);
    if (FProject) FProject->LoadEngineSettings(section->FindChild("Engine"));
    FStateMachine->Variables()->LoadFromParserStruct(section->FindChild("Variables"));
    FUserStruct->Clear();
    if (const TKVRParserStruct* user = section->FindChild("UserStruct")) FUserStruct->AssignStruct(user, true);
  } else {
    // Refuses when the folder already counts as a profile, for example with only profile.dat in
    // it, so FName is set again below in either case.
    CreateProfile(cleaned);
    TKVRParserEx defaults;
    defaults.LoadFromFile(cConfigResource);
    FName = cleaned;
    if (defaults.GetCount() > 0) {
      const TKVRParserStruct* section = defaults.GetSection(0);
      if (FProject) FProject->LoadEngineSettings(section->FindChild("Engine.static"));
      FStateMachine->Variables()->LoadFromParserStruct(section->FindChild("Game.static"));
    }
    FUserStruct->Clear();
    save = true;
  }
  // Read after profile.cfg or the defaults, so the variables and user struct of profile.dat are
  // applied last.
  TKVRParserEx dat;
  if (FileExistsOnDisk(folder + "profile.dat") && dat.LoadFromFile(folder + "profile.dat") && dat.GetCount() > 0) {
    const TKVRParserStruct* section = dat.GetSection(0);
    FStateMachine->Variables()->LoadFromParserStruct(section->FindChild("Variables"));
    FUserStruct->Clear();
    if (const TKVRParserStruct* user = section->FindChild("UserStruct")) FUserStruct->AssignStruct(user, true);
  } else {
    save = true;
  }
  // One missing file is enough to write both, which also creates the folder of a new profile.
  if (save) SaveProfile(true, true);
  RefreshSavesList();
  RefreshReplaysList();
  RefreshCustomsList();
  RefreshProfilesList();
  // Takes over the spelling on disk: a folder "Bob" selected as "bob" makes FName "Bob". The list
  // must be refreshed after the save, or a profile just written would not be found.
  if (const int32_t index = FProfiles.IndexOf(FName); index >= 0) FName = FProfiles.Get(index);
  return true;
}

bool TXUserProfile::RenameProfile(const std::string& name) {
  if (!IsValidProfileName(name)) return false;
  const std::string cleaned = CleanProfileName(name);
  // A change of case alone, such as "Bob" to "bob", reports success and changes nothing.
  if (SameText(cleaned, FName)) return true;
  RefreshProfilesList();
  if (FProfiles.IndexOf(cleaned) >= 0) return false;
  const fs::path from = DiskPath(GetProfilesRoot() + FName);
  std::error_code ec;
  // A profile never saved has no folder yet: only its name changes.
  if (fs::exists(fs::symlink_status(from, ec))) {
    fs::rename(from, fs::path(ResolveDiskFileName(GetProfilesRoot())) / cleaned, ec);
    if (ec) {
      DebugLogError("RenameProfile(" + FName + ", " + cleaned + "): " + ec.message());
      return false;
    }
  }
  FName = cleaned;
  return true;
}

bool TXUserProfile::DeleteProfile(const std::string& name) {
  if (!IsValidProfileName(name)) return false;
  const std::string root = GetProfilesRoot();
  const std::string folder = root + CleanProfileName(name);
  // A folder that does not lie inside the root is left alone, and the call still returns true.
  if (!IsPathInsideFolders(folder, {root})) return true;
  const fs::path path = DiskPath(folder);
  // Errors of the removal are not reported. FProfiles keeps the deleted name until its next
  // refresh.
  std::error_code ec;
  // A link is removed itself, never followed.
  if (fs::exists(fs::symlink_status(path, ec))) fs::remove_all(path, ec);
  return true;
}

void TXUserProfile::RefreshProfilesList() {
  FProfiles.Clear();
  std::error_code ec;
  const fs::path root = DiskPath(GetProfilesRoot());
  // A root that does not exist sets ec, so the loop never starts and the list stays empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    // The file tests get a code of their own, since a missing profile.cfg is normal and is no
    // failure of the directory walk.
    std::error_code fileEc;
    if (fs::is_regular_file(it->path() / "profile.cfg", fileEc) || fs::is_regular_file(it->path() / "profile.dat", fileEc))
      FProfiles.Add(it->path().filename().string());
  }
}

void TXUserProfile::RefreshFileList(TStringList& list, const char* folder, const char* extension) {
  list.Clear();
  for (const TDiskFindEntry& entry : FindDiskEntries(ProfileFolder(FName) + folder + "/*" + extension))
    if (!entry.Directory) list.Add(entry.Name);
}

void TXUserProfile::RefreshSavesList() { RefreshFileList(FSaves, "saves", ".map"); }
void TXUserProfile::RefreshReplaysList() { RefreshFileList(FReplays, "replays", ".rep"); }
void TXUserProfile::RefreshCustomsList() { RefreshFileList(FCustoms, "customs", ".map"); }

std::string TXUserProfile::GetProfileName(int32_t index) const { return ListName(FProfiles, index, {}); }
int32_t TXUserProfile::IndexOfProfile(const std::string& name) const { return FProfiles.IndexOf(CleanProfileName(name)); }

std::string TXUserProfile::GetSaveName(int32_t index) const { return ListName(FSaves, index, ".map"); }
// The list holds names with their extension, so "first" is looked up as "first.map", among the
// files of the last refresh.
int32_t TXUserProfile::IndexOfSave(const std::string& name) const { return FSaves.IndexOf(WithExtension(name, ".map")); }
std::string TXUserProfile::GetSaveFilePath(const std::string& name) const {
  return FilePath(ProfileFolder(FName) + "saves/", name, ".map", "GetSaveFilePath");
}

std::string TXUserProfile::GetReplayName(int32_t index) const { return ListName(FReplays, index, ".rep"); }
int32_t TXUserProfile::IndexOfReplay(const std::string& name) const {
  return FReplays.IndexOf(WithExtension(name, ".rep"));
}
std::string TXUserProfile::GetReplayFilePath(const std::string& name) const {
  return FilePath(ProfileFolder(FName) + "replays/", name, ".rep", "GetReplayFilePath");
}

std::string TXUserProfile::GetCustomName(int32_t index) const { return ListName(FCustoms, index, ".map"); }
int32_t TXUserProfile::IndexOfCustom(const std::string& name) const {
  return FCustoms.IndexOf(WithExtension(name, ".map"));
}
std::string TXUserProfile::GetCustomFilePath(const std::string& name) const {
  return FilePath(ProfileFolder(FName) + "customs/", name, ".map", "GetCustomFilePath");
}

}  // namespace kvr
