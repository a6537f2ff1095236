// libstorelink.so: a store client that keeps everything in the local store of the user data
// folder. There is one fixed local user, this game is the one app, there are no friends, and
// statistics, achievements and leaderboards live in the store file (written by StoreStats).
// Requests give a call handle and complete at the next System_RunCallbacks, which fires the slot
// of the request's result when the program registered a forwarder for it; the result can also be
// polled by its handle.
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "store/StoreApi.h"
#include "store/StoreFile.h"

#define STORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace kvr::storelocal;
namespace abi = kvr::storeabi;

// The local user: account 1, instance 1, type 1 (individual), universe 1 (public).
constexpr uint64_t LocalUser = (uint64_t(1) << 56) | (uint64_t(1) << 52) | (uint64_t(1) << 32) | 1u;
constexpr uint32_t AppId = 1;
constexpr uint64_t GameId = AppId;

struct TEvent {
  int Slot = 0;
  std::vector<uint8_t> Values;
};
struct TCallResult {
  bool Completed = false;
  TEvent Event;
};

struct TClient {
  std::recursive_mutex Lock;
  bool Initialised = false;
  TStoreData Data;
  std::vector<std::string> Warnings;  // from loading, handed to the hook once one is set
  TStoreWarningHook Hook = nullptr;
  TStoreCallbackForwarder Registered[StoreCallbackSlotCount] = {};
  std::deque<std::pair<uint64_t, TEvent>> Pending;
  std::map<uint64_t, TCallResult> Calls;
  uint64_t NextCall = 1;
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  std::string Text;  // the text last returned (valid until the next call that returns text)
  int32_t DumpCode = 0, DumpBuild = 0;
  std::string DumpComment;
};
TClient GClient;

std::string FileName() { return StoreFolder() + "storelink.txt"; }

void Warn(const std::string& AText) {
  if (GClient.Hook) GClient.Hook(1, AText.c_str());
  else GClient.Warnings.push_back(AText);
}

template <class T> uint64_t Request(int ASlot, const T& AValues) {
  const uint64_t h = GClient.NextCall++;
  TEvent e;
  e.Slot = ASlot;
  e.Values.resize(sizeof(T));
  std::memcpy(e.Values.data(), &AValues, sizeof(T));
  GClient.Calls[h] = TCallResult{false, e};
  GClient.Pending.emplace_back(h, e);
  return h;
}

const char* Keep(std::string AText) {
  GClient.Text = std::move(AText);
  return GClient.Text.c_str();
}

// Copies a text into a buffer of ASize characters, null-terminated; false when it does not fit.
bool CopyOut(const std::string& AText, char* ABuffer, int64_t ASize) {
  if (!ABuffer || ASize <= 0) return false;
  if (int64_t(AText.size()) + 1 > ASize) {
    ABuffer[0] = 0;
    return false;
  }
  std::memcpy(ABuffer, AText.c_str(), AText.size() + 1);
  return true;
}

std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/') + 1);
}
std::string ProgramName() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "game";
  std::string full(buf, size_t(n));
  return full.substr(full.rfind('/') + 1);
}

// Leaderboard handles are positions in the board order, plus one.
const std::string* BoardName(uint64_t AHandle) {
  if (AHandle == 0 || AHandle > GClient.Data.BoardOrder.size()) return nullptr;
  return &GClient.Data.BoardOrder[size_t(AHandle - 1)];
}
uint64_t BoardHandle(const std::string& AName) {
  for (size_t i = 0; i < GClient.Data.BoardOrder.size(); ++i)
    if (GClient.Data.BoardOrder[i] == AName) return i + 1;
  return 0;
}

using TGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// ---- System ----

STORE_EXPORT bool System_InitWrapper() {
  TGuard g(GClient.Lock);
  GClient.Warnings.clear();
  LoadStoreFile(FileName(), GClient.Data, [](const std::string& w) { Warn(w); });
  GClient.Initialised = true;
  GClient.Started = std::chrono::steady_clock::now();
  return true;
}
STORE_EXPORT void System_ShutdownWrapper() {
  TGuard g(GClient.Lock);
  GClient.Initialised = false;
  GClient.Pending.clear();
  GClient.Calls.clear();
  std::memset(GClient.Registered, 0, sizeof GClient.Registered);
  GClient.Hook = nullptr;
}
STORE_EXPORT bool System_IsSteamRunning() { return GClient.Initialised; }
// Records the code and the build id; no dump file is written.
STORE_EXPORT void System_WriteMiniDump(int32_t ACode, void*, int32_t ABuildId) {
  TGuard g(GClient.Lock);
  GClient.DumpCode = ACode;
  GClient.DumpBuild = ABuildId;
}
STORE_EXPORT void System_SetMiniDumpComment(const char* AText) {
  TGuard g(GClient.Lock);
  GClient.DumpComment = AText ? AText : "";
}
// The table of StoreCallbackSlotCount forwarders (nil for a slot without one).
STORE_EXPORT void System_RegisterCallbacks(TStoreCallbackForwarder const* ATable) {
  TGuard g(GClient.Lock);
  for (int i = 0; i < StoreCallbackSlotCount; ++i) GClient.Registered[i] = ATable ? ATable[i] : nullptr;
}
// Completes the requests made so far and fires their slots. Requests made by a forwarder complete
// at the next call.
STORE_EXPORT void System_RunCallbacks() {
  TGuard g(GClient.Lock);
  std::deque<std::pair<uint64_t, TEvent>> now;
  now.swap(GClient.Pending);
  for (auto& [h, e] : now) {
    auto it = GClient.Calls.find(h);
    if (it != GClient.Calls.end()) it->second.Completed = true;
  }
  for (auto& [h, e] : now)
    if (TStoreCallbackForwarder f = GClient.Registered[e.Slot]) f(e.Values.data(), uint32_t(e.Values.size()), nullptr);
}

// ---- Utilities ----

STORE_EXPORT uint32_t SteamUtils_GetSecondsSinceAppActive() {
  return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - GClient.Started).count());
}
STORE_EXPORT uint32_t SteamUtils_GetSecondsSinceComputerActive() { return SteamUtils_GetSecondsSinceAppActive(); }
STORE_EXPORT int32_t SteamUtils_GetConnectedUniverse() { return GClient.Initialised ? 1 : 0; }
STORE_EXPORT uint32_t SteamUtils_GetServerRealTime() { return uint32_t(std::time(nullptr)); }
STORE_EXPORT const char* SteamUtils_GetIPCountry() { return ""; }
// The local store has no images.
STORE_EXPORT bool SteamUtils_GetImageSize(int32_t, uint32_t*, uint32_t*) { return false; }
STORE_EXPORT bool SteamUtils_GetImageRGBA(int32_t, uint8_t*, int32_t) { return false; }
STORE_EXPORT uint8_t SteamUtils_GetCurrentBatteryPower() { return 255; }  // on mains power
STORE_EXPORT uint32_t SteamUtils_GetAppID() { return AppId; }
STORE_EXPORT void SteamUtils_SetOverlayNotificationPosition(uint8_t) {}
STORE_EXPORT bool SteamUtils_IsAPICallCompleted(uint64_t ACall, bool* AFailed) {
  TGuard g(GClient.Lock);
  auto it = GClient.Calls.find(ACall);
  if (AFailed) *AFailed = it == GClient.Calls.end();
  return it != GClient.Calls.end() && it->second.Completed;
}
STORE_EXPORT int32_t SteamUtils_GetAPICallFailureReason(uint64_t ACall) {
  TGuard g(GClient.Lock);
  return GClient.Calls.count(ACall) ? -1 : 2;  // none, or an invalid handle
}
// Copies the completed call's value block when ACallbackExpected is its slot and it fits.
STORE_EXPORT bool SteamUtils_GetAPICallResult(uint64_t ACall, void* ABuffer, int32_t ASize, int32_t AExpected,
                                              bool* AFailed) {
  TGuard g(GClient.Lock);
  auto it = GClient.Calls.find(ACall);
  const bool ok = it != GClient.Calls.end() && it->second.Completed && it->second.Event.Slot == AExpected &&
                  ABuffer && ASize >= int32_t(it->second.Event.Values.size());
  if (AFailed) *AFailed = !ok;
  if (ok) std::memcpy(ABuffer, it->second.Event.Values.data(), it->second.Event.Values.size());
  return ok;
}
STORE_EXPORT uint32_t SteamUtils_GetIPCCallCount() { return 0; }
STORE_EXPORT void SteamUtils_SetWarningMessageHook(TStoreWarningHook AHook) {
  TGuard g(GClient.Lock);
  GClient.Hook = AHook;
  if (AHook) {
    std::vector<std::string> w;
    w.swap(GClient.Warnings);
    for (const std::string& t : w) AHook(1, t.c_str());
  }
}
STORE_EXPORT bool SteamUtils_IsOverlayEnabled() { return false; }
STORE_EXPORT bool SteamUtils_OverlayNeedsPresent() { return false; }
STORE_EXPORT bool SteamUtils_ShowGamepadTextInput(uint8_t, uint8_t, const char*, uint32_t, const char*) { return false; }
STORE_EXPORT uint32_t SteamUtils_GetEnteredGamepadTextLength() { return 0; }
// No gamepad text is ever entered: the buffer gets the empty text.
STORE_EXPORT bool SteamUtils_GetEnteredGamepadTextInput(char* AText, uint32_t ASize) {
  CopyOut("", AText, ASize);
  return false;
}
STORE_EXPORT const char* SteamUtils_GetSteamUILanguage() { return "english"; }
STORE_EXPORT bool SteamUtils_IsSteamRunningInVR() { return false; }

// ---- User ----

STORE_EXPORT int32_t SteamUser_GetSteamUser() { return 1; }
STORE_EXPORT bool SteamUser_IsLoggedOn() { return GClient.Initialised; }
STORE_EXPORT uint64_t SteamUser_GetSteamID() { return LocalUser; }
STORE_EXPORT void SteamUser_TrackAppUsageEvent(uint64_t, int32_t, const char*) {}
STORE_EXPORT bool SteamUser_GetUserDataFolder(char* ABuffer, int32_t ASize) { return CopyOut(StoreFolder(), ABuffer, ASize); }
STORE_EXPORT void SteamUser_StartVoiceRecording() {}
STORE_EXPORT void SteamUser_StopVoiceRecording() {}
// Voice results: 2, not recording (the local store has no voice).
STORE_EXPORT int32_t SteamUser_GetAvailableVoice(uint32_t* ACompressed, uint32_t* AUncompressed, uint32_t) {
  if (ACompressed) *ACompressed = 0;
  if (AUncompressed) *AUncompressed = 0;
  return 2;
}
STORE_EXPORT int32_t SteamUser_GetVoice(bool, void*, uint32_t, uint32_t* AWritten, bool, void*, uint32_t,
                                        uint32_t* AUncompWritten, uint32_t) {
  if (AWritten) *AWritten = 0;
  if (AUncompWritten) *AUncompWritten = 0;
  return 2;
}
STORE_EXPORT int32_t SteamUser_DecompressVoice(const void*, uint32_t, void*, uint32_t, uint32_t* AWritten, uint32_t) {
  if (AWritten) *AWritten = 0;
  return 2;
}
STORE_EXPORT uint32_t SteamUser_GetVoiceOptimalSampleRate() { return 11025; }
STORE_EXPORT bool SteamUser_IsBehindNAT() { return false; }
STORE_EXPORT void SteamUser_AdvertiseGame(uint64_t, uint32_t, uint16_t) {}
STORE_EXPORT int32_t SteamUser_GetGameBadgeLevel(int32_t, bool) { return 0; }
STORE_EXPORT int32_t SteamUser_GetPlayerSteamLevel() { return 0; }

// ---- Statistics and achievements ----

STORE_EXPORT bool SteamUserStats_RequestCurrentStats() {
  TGuard g(GClient.Lock);
  if (!GClient.Initialised) return false;
  Request(abi::SlotStatsReceived, abi::TGameResult{GameId, abi::ResultOK, 0});
  return true;
}
STORE_EXPORT bool SteamUserStats_GetStatInt32(const char* AName, int32_t* AData) {
  TGuard g(GClient.Lock);
  if (!AName || !AData) return false;
  auto it = GClient.Data.Ints.find(AName);
  if (it == GClient.Data.Ints.end()) return false;
  *AData = it->second;
  return true;
}
STORE_EXPORT bool SteamUserStats_GetStatFloat(const char* AName, float* AData) {
  TGuard g(GClient.Lock);
  if (!AName || !AData) return false;
  auto it = GClient.Data.Floats.find(AName);
  if (it == GClient.Data.Floats.end()) return false;
  *AData = it->second;
  return true;
}
STORE_EXPORT bool SteamUserStats_SetStatInt32(const char* AName, const int32_t* AData) {
  TGuard g(GClient.Lock);
  if (!AName || !AData || !TStoreData::ValidName(AName)) return false;
  GClient.Data.Ints[AName] = *AData;
  return true;
}
STORE_EXPORT bool SteamUserStats_SetStatFloat(const char* AName, const float* AData) {
  TGuard g(GClient.Lock);
  if (!AName || !AData || !TStoreData::ValidName(AName) || !(*AData == *AData)) return false;
  GClient.Data.Floats[AName] = *AData;
  return true;
}
// The rate kept is the count per second of the session.
STORE_EXPORT bool SteamUserStats_UpdateAvgRateStat(const char* AName, float ACount, double ASeconds) {
  TGuard g(GClient.Lock);
  if (!AName || !TStoreData::ValidName(AName) || !(ASeconds > 0)) return false;
  GClient.Data.Floats[AName] = float(double(ACount) / ASeconds);
  return true;
}
STORE_EXPORT bool SteamUserStats_GetAchievement(const char* AName, bool* AAchieved) {
  TGuard g(GClient.Lock);
  if (!AName || !AAchieved || !TStoreData::ValidName(AName)) return false;
  auto it = GClient.Data.Achievements.find(AName);
  *AAchieved = it != GClient.Data.Achievements.end() && it->second != 0;
  return true;
}
STORE_EXPORT bool SteamUserStats_SetAchievement(const char* AName) {
  TGuard g(GClient.Lock);
  if (!AName || !TStoreData::ValidName(AName)) return false;
  uint32_t& t = GClient.Data.Achievements[AName];
  if (!t) t = uint32_t(std::time(nullptr));
  return true;
}
STORE_EXPORT bool SteamUserStats_ClearAchievement(const char* AName) {
  TGuard g(GClient.Lock);
  if (!AName || !TStoreData::ValidName(AName)) return false;
  GClient.Data.Achievements[AName] = 0;
  return true;
}
STORE_EXPORT bool SteamUserStats_GetAchievementAndUnlockTime(const char* AName, bool* AAchieved, uint32_t* ATime) {
  TGuard g(GClient.Lock);
  if (!AName || !AAchieved || !ATime || !TStoreData::ValidName(AName)) return false;
  auto it = GClient.Data.Achievements.find(AName);
  const uint32_t t = it == GClient.Data.Achievements.end() ? 0 : it->second;
  *AAchieved = t != 0;
  *ATime = t;
  return true;
}
STORE_EXPORT bool SteamUserStats_StoreStats() {
  TGuard g(GClient.Lock);
  if (!GClient.Initialised) return false;
  const bool ok = SaveStoreFile(FileName(), GClient.Data);
  Request(abi::SlotStatsStored, abi::TGameResult{GameId, ok ? abi::ResultOK : abi::ResultFail, 0});
  return ok;
}
STORE_EXPORT int32_t SteamUserStats_GetAchievementIcon(const char*) { return 0; }
STORE_EXPORT const char* SteamUserStats_GetAchievementDisplayAttribute(const char* AName, const char* AKey) {
  TGuard g(GClient.Lock);
  if (AName && AKey && std::strcmp(AKey, "name") == 0) return Keep(AName);
  return Keep("");
}
STORE_EXPORT bool SteamUserStats_IndicateAchievementProgress(const char* AName, uint32_t, uint32_t) {
  return AName && TStoreData::ValidName(AName);
}
STORE_EXPORT uint32_t SteamUserStats_GetNumAchievements() {
  TGuard g(GClient.Lock);
  return uint32_t(GClient.Data.Achievements.size());
}
STORE_EXPORT const char* SteamUserStats_GetAchievementName(uint32_t AIndex) {
  TGuard g(GClient.Lock);
  if (AIndex >= GClient.Data.Achievements.size()) return Keep("");
  auto it = GClient.Data.Achievements.begin();
  std::advance(it, AIndex);
  return Keep(it->first);
}
STORE_EXPORT uint64_t SteamUserStats_RequestUserStats(uint64_t AUser) {
  TGuard g(GClient.Lock);
  return Request(abi::SlotUserStatsReceived,
                 abi::TUserStatsReceived{GameId, AUser == LocalUser ? abi::ResultOK : abi::ResultFail, 0, AUser});
}
STORE_EXPORT bool SteamUserStats_GetUserStatInt32(uint64_t AUser, const char* AName, int32_t* AData) {
  return AUser == LocalUser && SteamUserStats_GetStatInt32(AName, AData);
}
STORE_EXPORT bool SteamUserStats_GetUserStatFloat(uint64_t AUser, const char* AName, float* AData) {
  return AUser == LocalUser && SteamUserStats_GetStatFloat(AName, AData);
}
STORE_EXPORT bool SteamUserStats_GetUserAchievement(uint64_t AUser, const char* AName, bool* AAchieved) {
  return AUser == LocalUser && SteamUserStats_GetAchievement(AName, AAchieved);
}
STORE_EXPORT bool SteamUserStats_GetUserAchievementAndUnlockTime(uint64_t AUser, const char* AName, bool* AAchieved,
                                                                 uint32_t* ATime) {
  return AUser == LocalUser && SteamUserStats_GetAchievementAndUnlockTime(AName, AAchieved, ATime);
}
STORE_EXPORT bool SteamUserStats_ResetAllStats(bool AAchievementsToo) {
  TGuard g(GClient.Lock);
  GClient.Data.Ints.clear();
  GClient.Data.Floats.clear();
  if (AAchievementsToo)
    for (auto& [name, t] : GClient.Data.Achievements) t = 0;
  return true;
}

// ---- Leaderboards ----

namespace {
uint64_t FindBoard(const char* AName, bool ACreate, uint8_t ASort, uint8_t ADisplay) {
  uint64_t h = 0;
  if (AName && TStoreData::ValidName(AName)) {
    h = BoardHandle(AName);
    if (!h && ACreate) {
      TStoreBoard& b = GClient.Data.Board(AName);
      b.Sort = ASort;
      b.Display = ADisplay;
      h = BoardHandle(AName);
    }
  }
  return Request(abi::SlotLeaderboardFound, abi::TLeaderboardFound{h, uint8_t(h ? 1 : 0), {}});
}
}  // namespace

STORE_EXPORT uint64_t SteamUserStats_FindOrCreateLeaderboard(const char* AName, uint8_t ASort, uint8_t ADisplay) {
  TGuard g(GClient.Lock);
  return FindBoard(AName, true, ASort, ADisplay);
}
STORE_EXPORT uint64_t SteamUserStats_FindLeaderboard(const char* AName) {
  TGuard g(GClient.Lock);
  return FindBoard(AName, false, 0, 0);
}
STORE_EXPORT const char* SteamUserStats_GetLeaderboardName(uint64_t ABoard) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(ABoard);
  return Keep(n ? *n : std::string());
}
STORE_EXPORT int32_t SteamUserStats_GetLeaderboardEntryCount(uint64_t ABoard) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(ABoard);
  return n && GClient.Data.Boards[*n].HasScore ? 1 : 0;
}
STORE_EXPORT int32_t SteamUserStats_GetLeaderboardSortMethod(uint64_t ABoard) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(ABoard);
  return n ? GClient.Data.Boards[*n].Sort : 0;
}
STORE_EXPORT int32_t SteamUserStats_GetLeaderboardDisplayType(uint64_t ABoard) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(ABoard);
  return n ? GClient.Data.Boards[*n].Display : 0;
}
// Entry sets carry their board's handle; the local board holds the local user's entry only.
STORE_EXPORT uint64_t SteamUserStats_DownloadLeaderboardEntries(uint64_t ABoard, uint8_t, int32_t, int32_t) {
  TGuard g(GClient.Lock);
  const int32_t n = SteamUserStats_GetLeaderboardEntryCount(ABoard);
  return Request(abi::SlotEntriesDownloaded, abi::TEntriesDownloaded{n ? ABoard : 0, n, 0});
}
STORE_EXPORT uint64_t SteamUserStats_DownloadLeaderboardEntriesForUsers(uint64_t ABoard, const uint64_t* AUsers,
                                                                        int32_t ACount) {
  TGuard g(GClient.Lock);
  bool local = false;
  for (int32_t i = 0; AUsers && i < ACount; ++i) local = local || AUsers[i] == LocalUser;
  const int32_t n = local ? SteamUserStats_GetLeaderboardEntryCount(ABoard) : 0;
  return Request(abi::SlotEntriesDownloaded, abi::TEntriesDownloaded{n ? ABoard : 0, n, 0});
}
STORE_EXPORT bool SteamUserStats_GetDownloadedLeaderboardEntry(uint64_t AEntries, int32_t AIndex, void* AEntry,
                                                               int32_t* ADetails, int32_t ADetailsMax) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(AEntries);
  if (!n || AIndex != 0 || !AEntry) return false;
  const TStoreBoard& b = GClient.Data.Boards[*n];
  if (!b.HasScore) return false;
  abi::TLeaderboardEntry e{LocalUser, 1, b.Score, int32_t(b.Details.size()), 0, 0};
  std::memcpy(AEntry, &e, sizeof e);
  for (int32_t i = 0; ADetails && i < ADetailsMax && size_t(i) < b.Details.size(); ++i) ADetails[i] = b.Details[size_t(i)];
  return true;
}
// Method 1 keeps the better score (by the board's sort: 1 ascending, 2 descending), 2 always
// replaces it.
STORE_EXPORT uint64_t SteamUserStats_UploadLeaderboardScore(uint64_t ABoard, uint8_t AMethod, int32_t AScore,
                                                            const int32_t* ADetails, int32_t ACount) {
  TGuard g(GClient.Lock);
  const std::string* n = BoardName(ABoard);
  abi::TScoreUploaded r{ABoard, 0, AScore, 0, 0};
  if (n && (AMethod == 1 || AMethod == 2)) {
    TStoreBoard& b = GClient.Data.Boards[*n];
    const bool better = !b.HasScore || AMethod == 2 || (b.Sort == 1 ? AScore < b.Score : AScore > b.Score);
    if (better) {
      b.HasScore = true;
      b.Score = AScore;
      b.Details.clear();
      for (int32_t i = 0; ADetails && i < ACount && size_t(i) < MaxScoreDetails; ++i) b.Details.push_back(ADetails[i]);
    }
    r.Success = 1;
    r.Changed = better ? 1 : 0;
    r.GlobalRank = 1;
  }
  return Request(abi::SlotScoreUploaded, r);
}
STORE_EXPORT uint64_t SteamUserStats_AttachLeaderboardUGC(uint64_t ABoard, uint64_t) {
  TGuard g(GClient.Lock);
  return Request(abi::SlotScoreUploaded, abi::TScoreUploaded{ABoard, 0, 0, 0, 0});
}
STORE_EXPORT uint64_t SteamUserStats_GetNumberOfCurrentPlayers() {
  TGuard g(GClient.Lock);
  return Request(abi::SlotCurrentPlayers, abi::TCurrentPlayers{1, 0, 1, 0});
}
STORE_EXPORT uint64_t SteamUserStats_RequestGlobalAchievementPercentages() {
  TGuard g(GClient.Lock);
  return Request(abi::SlotGlobalPercentages, abi::TGameResult{GameId, abi::ResultOK, 0});
}
// With one player, an unlocked achievement is held by 100 percent.
STORE_EXPORT int32_t SteamUserStats_GetMostAchievedAchievementInfo(char* AName, uint32_t ASize, float* APercent,
                                                                   bool* AAchieved) {
  TGuard g(GClient.Lock);
  for (const auto& [name, t] : GClient.Data.Achievements)
    if (t && CopyOut(name, AName, ASize)) {
      if (APercent) *APercent = 100;
      if (AAchieved) *AAchieved = true;
      return 0;
    }
  return -1;
}
STORE_EXPORT bool SteamUserStats_GetAchievementAchievedPercent(const char* AName, float* APercent) {
  bool a = false;
  if (!APercent || !SteamUserStats_GetAchievement(AName, &a)) return false;
  *APercent = a ? 100.0f : 0.0f;
  return true;
}
STORE_EXPORT uint64_t SteamUserStats_RequestGlobalStats(int32_t) {
  TGuard g(GClient.Lock);
  return Request(abi::SlotGlobalStats, abi::TGameResult{GameId, abi::ResultOK, 0});
}
// Global figures are the local user's own.
STORE_EXPORT bool SteamUserStats_GetGlobalStatInt64(const char* AName, int64_t* AData) {
  int32_t v = 0;
  if (!AData || !SteamUserStats_GetStatInt32(AName, &v)) return false;
  *AData = v;
  return true;
}
STORE_EXPORT bool SteamUserStats_GetGlobalStatDouble(const char* AName, double* AData) {
  float v = 0;
  if (!AData || !SteamUserStats_GetStatFloat(AName, &v)) return false;
  *AData = v;
  return true;
}
// The history holds today's value only; ABytes is the buffer's size in bytes.
STORE_EXPORT int32_t SteamUserStats_GetGlobalStatHistoryInt64(const char* AName, int64_t* AData, uint32_t ABytes) {
  return ABytes >= 8 && SteamUserStats_GetGlobalStatInt64(AName, AData) ? 1 : 0;
}
STORE_EXPORT int32_t SteamUserStats_GetGlobalStatHistoryDouble(const char* AName, double* AData, uint32_t ABytes) {
  return ABytes >= 8 && SteamUserStats_GetGlobalStatDouble(AName, AData) ? 1 : 0;
}

// ---- Friends: the local user has none ----

STORE_EXPORT const char* SteamFriends_GetPersonaName() {
  TGuard g(GClient.Lock);
  return Keep("Player");
}
STORE_EXPORT int32_t SteamFriends_SetPersonaName(const char*) { return 0; }
STORE_EXPORT int32_t SteamFriends_GetPersonaState() { return GClient.Initialised ? 1 : 0; }
STORE_EXPORT int32_t SteamFriends_GetFriendCount(int32_t) { return 0; }
STORE_EXPORT uint64_t SteamFriends_GetFriendByIndex(int32_t, int32_t) { return 0; }
STORE_EXPORT int32_t SteamFriends_GetFriendRelationship(uint64_t) { return 0; }
STORE_EXPORT int32_t SteamFriends_GetFriendPersonaState(uint64_t) { return 0; }
STORE_EXPORT const char* SteamFriends_GetFriendPersonaName(uint64_t) { return ""; }
STORE_EXPORT bool SteamFriends_GetFriendGamePlayed(uint64_t, void*) { return false; }
STORE_EXPORT const char* SteamFriends_GetFriendPersonaNameHistory(uint64_t, int32_t) { return ""; }
STORE_EXPORT const char* SteamFriends_GetPlayerNickname(uint64_t) { return nullptr; }
STORE_EXPORT bool SteamFriends_HasFriend(uint64_t, int32_t) { return false; }

// ---- Apps: this game is the one installed app ----

STORE_EXPORT bool SteamApps_IsLowViolence() { return false; }
STORE_EXPORT bool SteamApps_IsCybercafe() { return false; }
STORE_EXPORT bool SteamApps_IsVACBanned() { return false; }
STORE_EXPORT const char* SteamApps_GetCurrentGameLanguage() { return "english"; }
STORE_EXPORT const char* SteamApps_GetAvailableGameLanguages() { return "english"; }
STORE_EXPORT bool SteamApps_GetCurrentBetaName(char*, int32_t) { return false; }
STORE_EXPORT bool SteamApps_MarkContentCorrupt(bool) { return false; }
STORE_EXPORT uint32_t SteamApps_GetInstalledDepots(uint32_t, uint32_t*, uint32_t) { return 0; }
STORE_EXPORT uint32_t SteamApps_GetAppInstallDir(uint32_t AApp, char* ABuffer, uint32_t ASize) {
  const std::string f = ProgramFolder();
  return AApp == AppId && CopyOut(f, ABuffer, ASize) ? uint32_t(f.size()) : 0;
}
STORE_EXPORT const char* SteamApps_GetLaunchQueryParam(const char*) { return ""; }
STORE_EXPORT uint32_t SteamAppList_GetNumInstalledApps() { return 1; }
STORE_EXPORT uint32_t SteamAppList_GetInstalledApps(uint32_t* AApps, uint32_t AMax) {
  if (!AApps || AMax < 1) return 0;
  AApps[0] = AppId;
  return 1;
}
STORE_EXPORT int32_t SteamAppList_GetAppName(uint32_t AApp, char* ABuffer, int32_t ASize) {
  const std::string n = ProgramName();
  if (AApp != AppId) return -1;
  return CopyOut(n, ABuffer, ASize) ? int32_t(n.size()) : -1;
}
STORE_EXPORT int32_t SteamAppList_GetAppInstallDir(uint32_t AApp, char* ABuffer, int32_t ASize) {
  const std::string f = ProgramFolder();
  if (AApp != AppId) return -1;
  return CopyOut(f, ABuffer, ASize) ? int32_t(f.size()) : -1;
}
STORE_EXPORT int32_t SteamAppList_GetAppBuildId(uint32_t AApp) { return AApp == AppId ? 1 : 0; }
