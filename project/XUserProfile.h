#pragma once
// TXUserProfile: the player's profile folders. A profile named N is the folder <root>N/ of the
// profiles root (".\data\profiles\" when the project saves to the game root, else the user save
// folder's "profiles/") with "profile.cfg" (the engine settings under "Engine"), "profile.dat" (the
// profile's variables under "Variables" and free user data under "UserStruct") and the folders
// "saves", "replays" and "customs" of map files. The profile knows the current profile, lists the
// profiles and the current one's files, and builds the paths that saves and replays are written to.
#include <cstdint>
#include <memory>
#include <string>

#include "core/rtl/RtlStringList.h"

namespace kvr {

class TKVRParserStruct;
class TXProject;
class TXStateMachine;

class TXUserProfile {
public:
  // Starts with the profile "player0", in memory only.
  explicit TXUserProfile(TXProject* project);
  ~TXUserProfile();
  TXUserProfile(const TXUserProfile&) = delete;
  TXUserProfile& operator=(const TXUserProfile&) = delete;

  const std::string& Name() const { return FName; }
  TXStateMachine& StateMachine() const { return *FStateMachine; }
  TKVRParserStruct& UserStruct() const { return *FUserStruct; }

  // Spaces, quotes, apostrophes, asterisks, full stops, slashes, colons, angle brackets, question
  // marks and backslashes deleted, then trimmed.
  static std::string CleanProfileName(const std::string& name);
  // The cleaned name is not empty and holds no "..".
  static bool IsValidProfileName(const std::string& name);
  // Ends with a separator.
  std::string GetProfilesRoot() const;

  // A new, empty current profile (nothing written until SaveProfile); false for an invalid name or
  // one that exists in any case.
  bool CreateProfile(const std::string& name);
  // Writes "profile.cfg" (engine) and "profile.dat" (data); nothing when the folder cannot be made.
  void SaveProfile(bool engine, bool data);
  // Deletes the profile's folder with its contents (only inside the profiles root); true unless the
  // name is invalid.
  bool DeleteProfile(const std::string& name);
  // Renames the current profile's folder; false (the name kept) for an invalid or taken name and
  // when the file system refuses the rename.
  bool RenameProfile(const std::string& name);
  // Makes a profile current, reading its files or creating them from the defaults of
  // ".\data\resources\config.res".
  bool SelectProfile(const std::string& name);

  void RefreshProfilesList();
  void RefreshSavesList();
  void RefreshReplaysList();
  void RefreshCustomsList();

  int32_t GetProfileCount() const { return FProfiles.Count(); }
  std::string GetProfileName(int32_t index) const;
  int32_t IndexOfProfile(const std::string& name) const;

  int32_t GetSavesCount() const { return FSaves.Count(); }
  std::string GetSaveName(int32_t index) const;
  int32_t IndexOfSave(const std::string& name) const;
  // Empty (logged) for a name that would leave the folder.
  std::string GetSaveFilePath(const std::string& name) const;

  int32_t GetReplaysCount() const { return FReplays.Count(); }
  std::string GetReplayName(int32_t index) const;
  int32_t IndexOfReplay(const std::string& name) const;
  std::string GetReplayFilePath(const std::string& name) const;

  int32_t GetCustomsCount() const { return FCustoms.Count(); }
  std::string GetCustomName(int32_t index) const;
  int32_t IndexOfCustom(const std::string& name) const;
  std::string GetCustomFilePath(const std::string& name) const;

private:
  std::string ProfileFolder(const std::string& name) const;
  void RefreshFileList(TStringList& list, const char* folder, const char* extension);

  TXProject* FProject;
  std::string FName;
  TStringList FSaves, FReplays, FCustoms, FProfiles;
  std::unique_ptr<TXStateMachine> FStateMachine;
  std::unique_ptr<TKVRParserStruct> FUserStruct;
};

}  // namespace kvr
