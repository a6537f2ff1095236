/*
 * Puts the Steam client library and a companion achievements library within reach of guest
 * scripts. RegisterStoreNatives pairs each script declaration with a native, which looks up its
 * export by name through X, turns guest addresses into checked host pointers, calls the library
 * and converts the answer. A missing export or unusable guest memory ends in a neutral result such
 * as 0, false or an empty string. The library handle and its export table live in one state object
 * behind L(). A script loads and initialises through NStorelinkInit, which also brings up the
 * callbacks manager, and ends with NStorelinkFree.
 */
#include "script/api/XDScriptStorefront.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "script/api/XStorefront.h"
#include "script/api/XStorelinkCallbacks.h"
#include "script/cpu/KVRCpu.h"
#include "script/runtime/XDMScript.h"
#include "store/StoreApi.h"

namespace kvr {

namespace {

// ---- The client library ----

// Every export a native or the callbacks manager calls.
const char* const GExportNames[] = {
  "System_InitWrapper", "System_ShutdownWrapper", "System_IsSteamRunning", "System_WriteMiniDump",
  "System_SetMiniDumpComment", "System_RunCallbacks", "System_RegisterCallbacks",
  "SteamUtils_GetSecondsSinceAppActive", "SteamUtils_GetSecondsSinceComputerActive", "SteamUtils_GetConnectedUniverse",
  "SteamUtils_GetServerRealTime", "SteamUtils_GetIPCountry", "SteamUtils_GetImageSize", "SteamUtils_GetImageRGBA",
  "SteamUtils_GetCurrentBatteryPower", "SteamUtils_GetAppID", "SteamUtils_SetOverlayNotificationPosition",
  "SteamUtils_IsAPICallCompleted", "SteamUtils_GetAPICallFailureReason", "SteamUtils_GetAPICallResult",
  "SteamUtils_GetIPCCallCount", "SteamUtils_SetWarningMessageHook", "SteamUtils_IsOverlayEnabled",
  "SteamUtils_OverlayNeedsPresent", "SteamUtils_ShowGamepadTextInput", "SteamUtils_GetEnteredGamepadTextLength",
  "SteamUtils_GetEnteredGamepadTextInput", "SteamUtils_GetSteamUILanguage", "SteamUtils_IsSteamRunningInVR",
  "SteamUser_GetSteamUser", "SteamUser_IsLoggedOn", "SteamUser_GetSteamID", "SteamUser_TrackAppUsageEvent",
  "SteamUser_GetUserDataFolder", "SteamUser_StartVoiceRecording", "SteamUser_StopVoiceRecording",
  "SteamUser_GetAvailableVoice", "SteamUser_GetVoice", "SteamUser_DecompressVoice",
  "SteamUser_GetVoiceOptimalSampleRate", "SteamUser_IsBehindNAT", "SteamUser_AdvertiseGame",
  "SteamUser_GetGameBadgeLevel", "SteamUser_GetPlayerSteamLevel",
  "SteamUserStats_RequestCurrentStats", "SteamUserStats_GetStatInt32", "SteamUserStats_GetStatFloat",
  "SteamUserStats_SetStatInt32", "SteamUserStats_SetStatFloat", "SteamUserStats_UpdateAvgRateStat",
  "SteamUserStats_GetAchievement", "SteamUserStats_SetAchievement", "SteamUserStats_ClearAchievement",
  "SteamUserStats_GetAchievementAndUnlockTime", "SteamUserStats_StoreStats", "SteamUserStats_GetAchievementIcon",
  "SteamUserStats_GetAchievementDisplayAttribute", "SteamUserStats_IndicateAchievementProgress",
  "SteamUserStats_GetNumAchievements", "SteamUserStats_GetAchievementName", "SteamUserStats_RequestUserStats",
  "SteamUserStats_GetUserStatInt32", "SteamUserStats_GetUserStatFloat", "SteamUserStats_GetUserAchievement",
  "SteamUserStats_GetUserAchievementAndUnlockTime", "SteamUserStats_ResetAllStats",
  "SteamUserStats_FindOrCreateLeaderboard", "SteamUserStats_FindLeaderboard", "SteamUserStats_GetLeaderboardName",
  "SteamUserStats_GetLeaderboardEntryCount", "SteamUserStats_GetLeaderboardSortMethod",
  "SteamUserStats_GetLeaderboardDisplayType", "SteamUserStats_DownloadLeaderboardEntries",
  "SteamUserStats_DownloadLeaderboardEntriesForUsers", "SteamUserStats_GetDownloadedLeaderboardEntry",
  "SteamUserStats_UploadLeaderboardScore", "SteamUserStats_AttachLeaderboardUGC",
  "SteamUserStats_GetNumberOfCurrentPlayers", "SteamUserStats_RequestGlobalAchievementPercentages",
  "SteamUserStats_GetMostAchievedAchievementInfo", "SteamUserStats_GetAchievementAchievedPercent",
  "SteamUserStats_RequestGlobalStats", "SteamUserStats_GetGlobalStatInt64", "SteamUserStats_GetGlobalStatDouble",
  "SteamUserStats_GetGlobalStatHistoryInt64", "SteamUserStats_GetGlobalStatHistoryDouble",
  "SteamFriends_GetPersonaName", "SteamFriends_SetPersonaName", "SteamFriends_GetPersonaState",
  "SteamFriends_GetFriendCount", "SteamFriends_GetFriendByIndex", "SteamFriends_GetFriendRelationship",
  "SteamFriends_GetFriendPersonaState", "SteamFriends_GetFriendPersonaName", "SteamFriends_GetFriendGamePlayed",
  "SteamFriends_GetFriendPersonaNameHistory", "SteamFriends_GetPlayerNickname", "SteamFriends_HasFriend",
  "SteamApps_IsLowViolence", "SteamApps_IsCybercafe", "SteamApps_IsVACBanned", "SteamApps_GetCurrentGameLanguage",
  "SteamApps_GetAvailableGameLanguages", "SteamApps_GetCurrentBetaName", "SteamApps_MarkContentCorrupt",
  "SteamApps_GetInstalledDepots", "SteamApps_GetAppInstallDir", "SteamApps_GetLaunchQueryParam",
  "SteamAppList_GetNumInstalledApps", "SteamAppList_GetInstalledApps", "SteamAppList_GetAppName",
  "SteamAppList_GetAppInstallDir", "SteamAppList_GetAppBuildId",
};

// One instance exists per process, held by L(). Handle and Exports are filled and emptied together
// by LoadStorelinkLibrary and UnloadStorelinkLibrary, so a pointer in the map belongs to the
// library that is currently open.
struct TStorelinkState {
  // The dlopen handle, owned here. Null means not loaded, and StorelinkExport then answers null
  // without looking at the map.
  void* Handle = nullptr;
  // Keyed by export name. Names the library lacks have no entry, so a failed lookup and an absent
  // export look the same to a native.
  std::unordered_map<std::string, void*> Exports;
  // Separate from Handle: a library can be loaded while its init call has failed, and then this
  // stays false.
  bool Initialised = false;
  ~TStorelinkState() {
    // The callbacks manager goes first, while the library's code is still mapped, since it works
    // with exports that dlclose would take away.
    FreeStoreCallbacksManager();
    if (Handle) ::dlclose(Handle);
  }
};
// A function-local static is built on first use, so the state does not depend on the order in
// which other translation units run their static initialisers.
TStorelinkState& L() {
  static TStorelinkState state;
  return state;
}

// Looks an export up by name and casts it to the function type the caller states. Nothing checks
// that type against the library, so a wrong parameter list in F corrupts the call instead of
// failing. The name must also stand in GExportNames, because only those names are resolved at
// load; a new native with an unlisted name would always see null. Natives call this each time
// instead of keeping the pointer, so a reload cannot leave them with a stale one.
template <class F> F X(const char* AName) { return reinterpret_cast<F>(StorelinkExport(AName)); }

// ---- Guest memory ----

TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// The host address of ASize bytes at AAddress when every page of the range has the permission;
// nil otherwise (also for a negative size and for address 0). A size of 0 needs the address only.
uint8_t* Range(TGuestAddr AAddress, int64_t ASize, uint8_t ANeed) {
  // Address 0 is the script's nil, so it is refused even for a size of 0. The test for a negative
  // size must come before the cast below, which would turn it into a huge unsigned number.
  if (AAddress == 0 || ASize < 0) return nullptr;
  // The sum is made in 64 bits so that it cannot wrap. A size of 0 counts as 1, which makes the
  // loop examine the page that holds the address.
  const uint64_t end = uint64_t(AAddress) + uint64_t(ASize ? ASize : 1);
  // The range must end within the 32-bit guest space. Address 0xFFFFFFFF with size 1 ends exactly
  // at 2^32 and passes this test; size 2 does not.
  if (end > (uint64_t(1) << 32)) return nullptr;
  // Tests one byte in each page touched. Setting the low bits and adding 1 moves to the start of
  // the next page. With pages of 4096 bytes, address 0x1FF0 and size 0x20 give an end of 0x2010,
  // so 0x1FF0 and 0x2000 are tested and 0x3000 stops the loop. The 64-bit counter lets the last
  // page step to 2^32 and end.
  for (uint64_t p = AAddress; p < end; p = (p | (GuestLayout::PageSize - 1)) + 1)
    if (!Mem().GuestPtr(TGuestAddr(p), 1, ANeed)) return nullptr;
  // Callers use this pointer for the whole range, so they rely on neighbouring guest pages lying
  // next to each other in host memory as well.
  return Mem().GuestPtr(AAddress, 1, ANeed);
}
// Asks for read and write together, so write-only memory is refused. Used for variables and
// buffers that the library fills in place.
uint8_t* Writable(TGuestAddr AAddress, int64_t ASize) { return Range(AAddress, ASize, GuestPermRead | GuestPermWrite); }
// Gives the host address of a script's var parameter, or null when its sizeof(T) bytes are not
// writable. The natives hand this straight to the library, so a null must be caught before the
// call.
template <class T> T* VarPtr(const TKVRVar<T>& AVar) { return reinterpret_cast<T*>(Writable(AVar.Address(), sizeof(T))); }
// Stores a value in a var parameter and silently does nothing when the variable is not writable,
// so several SetVar calls in a row succeed or fail independently.
template <class T> void SetVar(const TKVRVar<T>& AVar, const T& AValue) {
  if (T* p = VarPtr(AVar)) std::memcpy(p, &AValue, sizeof(T));
}

// The 64-bit value a constant pointer names; false for nil or memory the script may not read.
bool Read64(TKVRGuestPointer APointer, uint64_t& AValue) {
  // Store ids and call handles are 64 bits wide while script integers here have 32, so scripts
  // pass them by pointer to 8 bytes.
  const uint8_t* p = Range(APointer.Address, 8, GuestPermRead);
  // AValue is left unset on failure. Callers therefore test the result before using it, usually
  // through the left-to-right order of && in one expression.
  if (!p) return false;
  // Copied bytewise because the guest address need not be aligned for a 64-bit load.
  std::memcpy(&AValue, p, 8);
  return true;
}

// The block a pointer variable holds, made (zeroed, ASize bytes) when it holds nil; 0 when the
// variable or the block the script gave is not writable guest memory of that size.
TGuestAddr Block(const TKVRVar<TKVRGuestPointer>& AVar, uint32_t ASize) {
  // A guest pointer takes 4 bytes. The slot must be writable even when it already holds a block,
  // as it may have to receive a new address.
  uint8_t* slot = Writable(AVar.Address(), 4);
  if (!slot) return 0;
  uint32_t b;
  std::memcpy(&b, slot, 4);
  // The new address is stored in the script's variable, so the next call with the same variable
  // finds it and reuses the block. The natives never free it; from here on the block is the
  // script's.
  if (!b) {
    b = Mem().Alloc(ASize);
    std::memcpy(slot, &b, 4);
    return b;
  }
  // A block supplied by the script is checked for the full size but its contents are kept as they
  // are, unlike a new one.
  return Writable(b, ASize) ? b : 0;
}
// Returns a 64-bit result through a pointer variable: the value goes into the block, not into the
// variable itself. A nil variable gets a fresh 8-byte block; an unwritable one leaves the value
// undelivered. The script can later pass the same pointer to natives that read through Read64.
void Out64(const TKVRVar<TKVRGuestPointer>& AVar, uint64_t AValue) {
  if (const TGuestAddr b = Block(AVar, 8)) std::memcpy(Mem().GuestPtr(b, 8, GuestPermWrite), &AValue, 8);
}
// Checks one readable byte only. Where it follows Block, the size has already been settled there.
uint8_t* HostOf(TGuestAddr AAddress) { return Mem().GuestPtr(AAddress, 1, GuestPermRead); }
// The buffer a pointer variable holds, checked for ASize writable bytes.
uint8_t* BufferOf(const TKVRVar<TKVRGuestPointer>& AVar, int64_t ASize) {
  // Unlike Block, this never allocates. The slot needs to be readable only, since it is not
  // changed.
  const uint8_t* slot = Range(AVar.Address(), 4, GuestPermRead);
  if (!slot) return nullptr;
  uint32_t b;
  std::memcpy(&b, slot, 4);
  // A nil pointer ends up in Range as address 0 and a negative size is refused there too, so both
  // come back as null.
  return Writable(b, ASize);
}

// Makes a null from the library an empty string; building a std::string from a null pointer would
// be undefined behaviour.
std::string Text(const char* AText) { return AText ? std::string(AText) : std::string(); }

// A buffer string of ASize characters: the library writes into a private buffer of that size,
// which the string then holds in full. False (nothing changed) for a negative or huge size, or a
// variable the script may not write.
constexpr int32_t MaxBufferString = 1 << 20;
// The result type follows the callback, so a refused call gives that type's zero: false for a
// bool, 0 for a number. In that case the library is not called at all. MaxBufferString is 1048576,
// which bounds the host memory a script can make this allocate.
template <class F> auto BufferString(const TKVRStringVar& AVar, int32_t ASize, F ACall) -> decltype(ACall(nullptr, 0)) {
  using R = decltype(ACall(nullptr, 0));
  if (ASize < 0 || ASize > MaxBufferString || !Writable(AVar.Address(), 4)) return R();
  std::string buf(size_t(ASize), '\0');
  // The library writes into host memory, not the script's string, so the guest variable changes
  // only through Set below.
  const R r = ACall(buf.data(), ASize);
  // Set runs whatever the callback returned, so a library failure still replaces the script's
  // string. The whole buffer is stored, trailing zeros included: with a size of 64 and a
  // 4-character answer, the script's string has 64 characters, not 4.
  AVar.Set(buf);
  return r;
}

// ---- Universe names and store ids ----

std::string UniverseName(int32_t AValue) {
  static const char* const names[] = {"UniverseInvalid", "UniversePublic", "UniverseBeta",
                                      "UniverseInternal", "UniverseDev", "UniverseM"};
  // The mask keeps the low 7 bits, so the index can never be negative: -1 becomes 127 and 257
  // becomes 1.
  const int32_t v = AValue & 127;
  // Values from 6 to 127 have no entry in the table and give an empty string, so the array is
  // never read past its end.
  return v < 6 ? names[v] : "";
}

// ---- Log hook and the scripts' warning hook ----

extern "C" void StorelinkLogHook(int32_t ASeverity, const char* AText) {
  DebugLog((ASeverity == 0 ? "[Storelink - Info] " : "[Storelin - Warning] ") + Text(AText));
}

// The script function a script installed as warning hook, bound again by name after compiles.
struct TScriptHook {
  // Its address is given to the script manager once, so the object must stay in place; a new hook
  // is assigned into it, not put in a new binding.
  TXScriptFunctionBinding Binding;
  // True once the binding has been added to the script manager. It keeps a second call of
  // NSetWarningMessageHook from adding the same address again.
  bool Entered = false;
} GScriptHook;

// The library calls this in place of the script's code: the script function gets the severity
// and the guest address of a copy of the text. A fault stays on this side of the library.
extern "C" void StorelinkScriptHookTrampoline(int32_t ASeverity, const char* AText) {
  // The function can be null while the library still holds this hook, for example just after the
  // binding is emptied, so the message is dropped then.
  const TDSFunction* f = GScriptHook.Binding.Function;
  if (!f) return;
  // Caps the text at 4096 characters, which keeps the guest allocation below at 4097 bytes or
  // less, terminator included.
  const std::string t = Text(AText).substr(0, 4096);
  // Declared outside the try block so that the copy is freed on both paths. It stays 0 if the
  // allocation throws, and the free is then skipped.
  TGuestAddr b = 0;
  try {
    b = Mem().Alloc(uint32_t(t.size() + 1));
    // Copies size plus 1 bytes so the terminating zero goes along; c_str guarantees that it is
    // there.
    std::memcpy(Mem().HostPtr(b, uint32_t(t.size() + 1)), t.c_str(), t.size() + 1);
    // The guest copy lives only for the length of this call. A script that wants to keep the text
    // has to copy it, because the block is freed as soon as the handler is done.
    CallScriptHandler(f, {uint32_t(ASeverity), b});
  } catch (...) {
  }
  if (b) Mem().Free(b);
}

// ---- The achievements library ----

bool NStorefrontLoad(std::string libname) { return LoadStorefrontLibrary(libname); }
// The achievements library is loaded and unloaded apart from the client library: its natives do
// not touch the state in L().
void NStorefrontUnload() { UnloadStorefrontLibrary(); }
bool NIsStorefrontLoaded() { return IsStorefrontLoaded(); }
int32_t NStorefrontInit() { return StorefrontInit(); }
// Shares one sender with NStorefrontClearAchievements; the last argument, true here and false
// there, picks between setting and clearing. Script characters arrive as int8_t and are cast to
// char for the list parser.
int32_t NStorefrontTriggerAchievements(std::string list, int8_t delimiter, int8_t quote) {
  return StorefrontSendAchievementList(list, char(delimiter), char(quote), true);
}
// Takes the same list format as the trigger native, so a script can undo a list by passing the
// same three arguments.
int32_t NStorefrontClearAchievements(std::string list, int8_t delimiter, int8_t quote) {
  return StorefrontSendAchievementList(list, char(delimiter), char(quote), false);
}

// ---- Library ----

bool NStorelinkInit(std::string libname) {
  TStorelinkState& s = L();
  // Cleared first, so each failure path below leaves the state marked as not initialised, even if
  // an earlier init had succeeded.
  s.Initialised = false;
  // A manager from an earlier init is dropped before the library is initialised again, and a new
  // one is made only on success.
  FreeStoreCallbacksManager();
  // A library that is already open is kept and the name is then ignored. To load under another
  // name a script has to call NStorelinkFree first.
  if (!s.Handle && !LoadStorelinkLibrary(libname)) return false;
  const auto init = X<bool (*)()>("System_InitWrapper");
  // When the export is missing or reports failure the library stays loaded, so NStorelinkIsLoaded
  // can be true although this native returned false.
  const bool ok = init && init();
  if (ok) {
    s.Initialised = true;
    // Called for its effect, to bring the manager into being; the pointer is not needed here.
    GetStoreCallbacksManager();
  }
  return ok;
}
// The order matters: the manager goes while the library still works, then the library gets its own
// shutdown call, and only then is it closed. After the unload the shutdown export could no longer
// be found.
void NStorelinkFree() {
  TStorelinkState& s = L();
  s.Initialised = false;
  FreeStoreCallbacksManager();
  if (const auto f = X<void (*)()>("System_ShutdownWrapper")) f();
  UnloadStorelinkLibrary();
}
// Tells that the library is open, not that its init succeeded.
bool NStorelinkIsLoaded() { return IsStorelinkLoaded(); }
bool NStorelinkIsSteamRunning() { return L().Initialised && StorelinkExport("System_IsSteamRunning"); }
// The exception information is optional. If the variable is unreadable or holds nil, the library
// gets a null pointer and the dump is requested all the same.
void NStorelinkWriteMiniDump(int32_t code, TKVRVar<TKVRGuestPointer> exceptioninfo, int32_t buildid) {
  const auto f = X<void (*)(int32_t, void*, int32_t)>("System_WriteMiniDump");
  if (!f) return;
  const uint8_t* slot = Range(exceptioninfo.Address(), 4, GuestPermRead);
  uint32_t p = 0;
  // The variable holds a guest address, which must be turned into a host address before the
  // library can follow it.
  if (slot) std::memcpy(&p, slot, 4);
  f(code, p ? HostOf(p) : nullptr, buildid);
}
// The text pointer belongs to the parameter, so it is valid until this native returns.
void NStorelinkSetMiniDumpComment(std::string msg) {
  if (const auto f = X<void (*)(const char*)>("System_SetMiniDumpComment")) f(msg.c_str());
}
// Passes through the same export as NSetWarningMessageHook, so the two natives replace each
// other's hook. With false a null is passed, and a script's hook is not put back.
void NStorelinkWarningMessageHookToLog(bool val) {
  if (const auto f = X<void (*)(TStoreWarningHook)>("SteamUtils_SetWarningMessageHook"))
    f(val ? &StorelinkLogHook : nullptr);
}

// ---- Callbacks ----

TSteamCallbacksManager* Manager() { return IsStorelinkLoaded() ? StoreCallbacksManager() : nullptr; }

// Does not go through Manager(), so it does not ask here whether the library is loaded. The other
// callback natives do, and quietly do nothing without a manager.
bool NStorelinkInitCallbacksManager() { return GetStoreCallbacksManager() != nullptr; }
// Attaches the manager to the cadencer of the current project, so progress can come from there.
// With false, or with no project, it passes null and detaches it.
void NStorelinkSubscribeCallbacks(bool enabled) {
  TSteamCallbacksManager* m = Manager();
  if (!m) return;
  TXScriptProject* p = GetDMScript()->Project();
  m->SetCadencer(enabled && p ? p->GetCadencer() : nullptr);
}
// For scripts that drive the callbacks themselves. The calling CPU is passed on so the manager
// knows which guest context the update comes from.
void NStorelinkProgressCallbacks(TKVRCpu& ACpu) {
  if (TSteamCallbacksManager* m = Manager()) m->UpdateCallbacksFrom(&ACpu);
}
// Registers a guest address for a callback slot. The index goes to the manager unchecked by this
// native.
void NStorelinkSetupCallbacks(int32_t index, TKVRGuestPointer addr) {
  if (TSteamCallbacksManager* m = Manager()) m->SetCallbackAddress(index, addr.Address);
}
// The same as NStorelinkSetupCallbacks for scripts that hold the address as an integer. The cast
// keeps the bits, so an address in the upper half arrives as a negative number: -2147479552 is
// 0x80001000.
void NStorelinkSetCallbacksAddr(int32_t index, int32_t addr) {
  if (TSteamCallbacksManager* m = Manager()) m->SetCallbackAddress(index, uint32_t(addr));
}
// Binds a slot by function name instead of address, and is the setter that reports whether it
// worked; it is false without a manager.
bool NStorelinkSetCallbacksFunc(int32_t index, std::string func) {
  TSteamCallbacksManager* m = Manager();
  return m && m->SetCallbackFunction(index, func);
}
// The counterpart of NStorelinkSetCallbacksAddr, with the same cast in reverse: an address from
// 0x80000000 up reads as a negative integer. Without a manager the answer is 0.
int32_t NStorelinkGetCallbacksAddr(int32_t index) {
  TSteamCallbacksManager* m = Manager();
  return m ? int32_t(m->GetCallbackAddress(index)) : 0;
}
// Reads the same slot as NStorelinkGetCallbacksAddr but keeps the address a pointer, so no sign
// appears. Without a manager it is nil.
TKVRGuestPointer NStorelinkGetCallbacksPtr(int32_t index) {
  TSteamCallbacksManager* m = Manager();
  return TKVRGuestPointer{m ? m->GetCallbackAddress(index) : 0};
}
void NStorelinkClearCallbacks() {
  if (TSteamCallbacksManager* m = Manager()) m->ClearCallbacks();
}
// The name is given only while it is bound to a function. A name that is set but has no function
// behind it reads as an empty string.
std::string NStorelinkGetProgressCallbacks() {
  TSteamCallbacksManager* m = Manager();
  return m && m->ProgressFunction.Function ? m->ProgressFunction.Name : std::string();
}
// Needs a live manager; without one the name is dropped, not remembered for a later init.
void NStorelinkSetProgressCallbacks(std::string val) {
  if (Manager()) SetStoreProgressFunctionName(val);
}

// ---- Utilities ----

int32_t NGetSecondsSinceAppActive() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetSecondsSinceAppActive");
  // The library counts in unsigned 32 bits and the script has signed integers. The bits are kept,
  // so a count from 2^31 up would show as negative. The other unsigned results in this group are
  // passed on in the same way.
  return f ? int32_t(f()) : 0;
}
// Returns 0 both for a true count of 0 and for a missing export; a script that must tell these
// apart can ask NStorelinkIsLoaded.
int32_t NGetSecondsSinceComputerActive() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetSecondsSinceComputerActive");
  return f ? int32_t(f()) : 0;
}
// A missing export counts as value 0, so the script then gets "UniverseInvalid", not an empty
// string. An empty string means a value outside the name table.
std::string NGetConnectedUniverse() {
  const auto f = X<int32_t (*)()>("SteamUtils_GetConnectedUniverse");
  return UniverseName(f ? f() : 0);
}
// The unsigned time is cast to a signed integer, so a value of 2^31 seconds or more reaches the
// script as a negative number.
int32_t NGetServerRealTime() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetServerRealTime");
  return f ? int32_t(f()) : 0;
}
// The text is copied into a std::string before returning, so the script does not depend on how
// long the library keeps its own buffer.
std::string NGetIPCountry() {
  const auto f = X<const char* (*)()>("SteamUtils_GetIPCountry");
  return f ? Text(f()) : std::string();
}
// Both variables must be writable before the library is called, so it never gets a null and never
// fills just one of them because the other was bad. It then writes straight into guest memory.
bool NGetImageSize(int32_t image, TKVRVar<int32_t> width, TKVRVar<int32_t> height) {
  const auto f = X<bool (*)(int32_t, int32_t*, int32_t*)>("SteamUtils_GetImageSize");
  int32_t* w = VarPtr(width);
  int32_t* h = VarPtr(height);
  return f && w && h && f(image, w, h);
}
// The script must supply the pixel buffer: a nil pointer is not filled in with a new block, it
// makes the call fail. The size in bytes is checked against guest memory before the library may
// write that much.
bool NGetImageRGBA(int32_t image, TKVRVar<TKVRGuestPointer> dest, int32_t destbuffersize) {
  const auto f = X<bool (*)(int32_t, uint8_t*, int32_t)>("SteamUtils_GetImageRGBA");
  uint8_t* b = f ? BufferOf(dest, destbuffersize) : nullptr;
  return b && f(image, b, destbuffersize);
}
// The byte from the library is widened without sign, so the script sees 0 to 255. A missing export
// also reads as 0.
int32_t NGetCurrentBatteryPower() {
  const auto f = X<uint8_t (*)()>("SteamUtils_GetCurrentBatteryPower");
  return f ? int32_t(f()) : 0;
}
int32_t NGetAppID() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetAppID");
  return f ? int32_t(f()) : 0;
}
// Only the low 8 bits of the script's integer reach the library, so 256 arrives as 0.
void NSetOverlayNotificationPosition(int32_t notificationposition) {
  if (const auto f = X<void (*)(uint8_t)>("SteamUtils_SetOverlayNotificationPosition")) f(uint8_t(notificationposition));
}
// The handle is read through the pointer that a request native filled by Out64. The && chain makes
// sure that call is set before it is used, and that the library is skipped when either pointer is
// bad.
bool NIsAPICallCompleted(TKVRGuestPointer steamapicall, TKVRVar<bool> failed) {
  const auto f = X<bool (*)(uint64_t, bool*)>("SteamUtils_IsAPICallCompleted");
  uint64_t call;
  bool* fl = VarPtr(failed);
  return f && fl && Read64(steamapicall, call) && f(call, fl);
}
// Returns 0 when the handle cannot be read or the export is absent, so 0 alone does not prove that
// the library was asked.
int32_t NGetAPICallFailureReason(TKVRGuestPointer steamapicall) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamUtils_GetAPICallFailureReason");
  uint64_t call;
  return f && Read64(steamapicall, call) ? f(call) : 0;
}
// Fetches the result of an asynchronous request once it has completed. The script provides a
// buffer of ccallback bytes and the expected callback number; the buffer is not allocated here, so
// a nil pointer gives false.
bool NGetAPICallResult(TKVRGuestPointer steamapicall, TKVRVar<TKVRGuestPointer> callback, int32_t ccallback,
                       int32_t callbackexpected, TKVRVar<bool> failed) {
  const auto f = X<bool (*)(uint64_t, void*, int32_t, int32_t, bool*)>("SteamUtils_GetAPICallResult");
  uint64_t call;
  if (!f || !Read64(steamapicall, call)) return false;
  // A negative ccallback is refused by this check, before the number is handed to the library as a
  // size.
  uint8_t* b = BufferOf(callback, ccallback);
  bool* fl = VarPtr(failed);
  return b && fl && f(call, b, ccallback, callbackexpected, fl);
}
int32_t NGetIPCCallCount() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetIPCCallCount");
  return f ? int32_t(f()) : 0;
}
// A script's hook runs through our trampoline, and only when the pointer is a script function's
// entry; any other value installs none.
void NSetWarningMessageHook(TKVRGuestPointer fn) {
  const auto f = X<void (*)(TStoreWarningHook)>("SteamUtils_SetWarningMessageHook");
  if (!f) return;
  // Only the address of a script function's entry is accepted. The library never receives the
  // guest address itself, which is not something host code could call.
  TDSFunction* entry = ScriptFunctionAtEntry(fn.Address);
  if (!GScriptHook.Entered) {
    // Added once for the life of the process. Later hooks change the contents of the binding,
    // whose address stays the same.
    GetDMScript()->AddFunctionBinding(&GScriptHook.Binding);
    GScriptHook.Entered = true;
  }
  // The binding is set before the hook is installed, so the trampoline finds the new function from
  // its first message. An address that is no function's entry empties it.
  GScriptHook.Binding = entry ? TXScriptFunctionBinding{entry->Name(), entry} : TXScriptFunctionBinding{};
  // When there is no entry the library gets null, which also removes a hook installed earlier,
  // including the one that writes to the log.
  f(entry ? &StorelinkScriptHookTrampoline : nullptr);
}
bool NIsOverlayEnabled() {
  const auto f = X<bool (*)()>("SteamUtils_IsOverlayEnabled");
  return f && f();
}
bool NOverlayNeedsPresent() {
  const auto f = X<bool (*)()>("SteamUtils_OverlayNeedsPresent");
  return f && f();
}
// The two modes are narrowed to 8 bits and the limit is passed as unsigned, so a negative charmax
// becomes a very large number. The native does no range check of its own on these values.
bool NShowGamepadTextInput(int32_t inputmode, int32_t lineinputmode, std::string description, int32_t charmax,
                           std::string existingtext) {
  const auto f = X<bool (*)(uint8_t, uint8_t, const char*, uint32_t, const char*)>("SteamUtils_ShowGamepadTextInput");
  return f && f(uint8_t(inputmode), uint8_t(lineinputmode), description.c_str(), uint32_t(charmax), existingtext.c_str());
}
// Gives the length that a script can use to choose ctext for NGetEnteredGamepadTextInput.
int32_t NGetEnteredGamepadTextLength() {
  const auto f = X<uint32_t (*)()>("SteamUtils_GetEnteredGamepadTextLength");
  return f ? int32_t(f()) : 0;
}
// The text is a value argument: the library writes into a private copy of at least ctext
// characters, and the script's text stays as it was.
bool NGetEnteredGamepadTextInput(std::string text, int32_t ctext) {
  const auto f = X<bool (*)(char*, uint32_t)>("SteamUtils_GetEnteredGamepadTextInput");
  // The limits are tested before the copy is made, so a script cannot cause a buffer above
  // MaxBufferString through ctext.
  if (!f || ctext < 0 || ctext > MaxBufferString) return false;
  std::string buf = text;
  // The copy keeps room for the old text and its terminator even if ctext is smaller. With the
  // text "abc" and ctext 2 it has 4 bytes; with ctext 10 it has 10. The library is told ctext,
  // which never exceeds the buffer.
  buf.resize(std::max(size_t(ctext), text.size() + 1), '\0');
  return f(buf.data(), uint32_t(ctext));
}
// A null from the library and a missing export both read as an empty string.
std::string NGetSteamUILanguage() {
  const auto f = X<const char* (*)()>("SteamUtils_GetSteamUILanguage");
  return f ? Text(f()) : std::string();
}
bool NIsSteamRunningInVR() {
  const auto f = X<bool (*)()>("SteamUtils_IsSteamRunningInVR");
  return f && f();
}

// ---- User ----

int32_t NGetSteamUser() {
  const auto f = X<int32_t (*)()>("SteamUser_GetSteamUser");
  // The library's integer is passed on unchanged, with 0 standing in for a missing export.
  return f ? f() : 0;
}
bool NIsLoggedOn() {
  const auto f = X<bool (*)()>("SteamUser_IsLoggedOn");
  return f && f();
}
// Splits the 64-bit id into its fields: 32 bits of account, 20 of instance, 4 of type, then the
// universe, of which 7 bits are kept. For 0x0110000100000001 each of the four comes out as 1. Each
// variable is written separately, so an unwritable one does not hold back the rest.
void NGetSteamIDAcc(TKVRVar<int32_t> accountid, TKVRVar<int32_t> accountinstance, TKVRVar<int32_t> accounttype,
                    TKVRVar<int32_t> universe) {
  const auto f = X<uint64_t (*)()>("SteamUser_GetSteamID");
  // Without the export the id is 0, so the variables are set to 0 and do not keep older values.
  const uint64_t id = f ? f() : 0;
  SetVar(accountid, int32_t(uint32_t(id)));
  SetVar(accountinstance, int32_t((id >> 32) & 0xFFFFF));
  SetVar(accounttype, int32_t((id >> 52) & 0xF));
  SetVar(universe, int32_t((id >> 56) & 0x7F));
}
// Gives the id whole, in a block of 8 bytes that is made if the variable is nil. Unlike
// NGetSteamIDAcc, it leaves the variable untouched when the export is missing.
void NGetSteamID(TKVRVar<TKVRGuestPointer> steamid) {
  if (const auto f = X<uint64_t (*)()>("SteamUser_GetSteamID")) Out64(steamid, f());
}
// Takes the low 32 bits. This and the three natives after it work on the 8 bytes alone and need no
// library, so they also work when none is loaded. An account number from 2^31 up reads as
// negative.
int32_t NGetAccountIDFromSteamID(TKVRGuestPointer steamid) {
  uint64_t id;
  return Read64(steamid, id) ? int32_t(uint32_t(id)) : 0;
}
// Shifts the account number away and keeps the next 20 bits, so the type and universe above them
// do not leak in.
int32_t NGetAccountInstanceFromSteamID(TKVRGuestPointer steamid) {
  uint64_t id;
  return Read64(steamid, id) ? int32_t((id >> 32) & 0xFFFFF) : 0;
}
// The 4 bits above the instance, giving 0 to 15. An unreadable pointer gives 0 as well.
int32_t NGetAccountTypeFromSteamID(TKVRGuestPointer steamid) {
  uint64_t id;
  return Read64(steamid, id) ? int32_t((id >> 52) & 0xF) : 0;
}
// Uses the same 7-bit mask as UniverseName, so the result is 0 to 127 and the top bit of the id is
// ignored.
int32_t NGetUniverseFromSteamID(TKVRGuestPointer steamid) {
  uint64_t id;
  return Read64(steamid, id) ? int32_t((id >> 56) & 0x7F) : 0;
}
// The game id is 64 bits wide and so comes by pointer. If it cannot be read, no event is sent and
// the script is not told.
void NTrackAppUsageEvent(TKVRGuestPointer gameid, int32_t appusageevent, std::string extrainfo) {
  const auto f = X<void (*)(uint64_t, int32_t, const char*)>("SteamUser_TrackAppUsageEvent");
  uint64_t id;
  if (f && Read64(gameid, id)) f(id, appusageevent, extrainfo.c_str());
}
// The missing export is tested before BufferString runs, so in that case the script's string keeps
// its value. Otherwise the string takes on the full buffer length.
bool NGetUserDataFolder(TKVRStringVar buffer, int32_t cbuffer) {
  const auto f = X<bool (*)(char*, int32_t)>("SteamUser_GetUserDataFolder");
  return f && BufferString(buffer, cbuffer, [&](char* b, int32_t n) { return f(b, n); });
}
void NStartVoiceRecording() {
  if (const auto f = X<void (*)()>("SteamUser_StartVoiceRecording")) f();
}
void NStopVoiceRecording() {
  if (const auto f = X<void (*)()>("SteamUser_StopVoiceRecording")) f();
}
// Both sizes are written by the library directly into the script's variables, so both must be
// writable. The result code is cut to its low 7 bits, and 0 also stands for a call that was not
// made.
int32_t NGetAvailableVoice(TKVRVar<int32_t> compressed, TKVRVar<int32_t> cuncompressed, int32_t rate) {
  const auto f = X<int32_t (*)(int32_t*, int32_t*, uint32_t)>("SteamUser_GetAvailableVoice");
  int32_t* c = VarPtr(compressed);
  int32_t* u = VarPtr(cuncompressed);
  return f && c && u ? f(c, u, uint32_t(rate)) & 127 : 0;
}
// Fetches captured voice in compressed form, uncompressed form or both. Both buffers and both
// counters must be usable even if one form is not wanted. For the unwanted one a size of 0 is
// enough, but its pointer must still name writable guest memory, since Range refuses nil.
int32_t NGetVoice(bool wantcomp, TKVRVar<TKVRGuestPointer> dstbuf, int32_t cdstbufsiz, TKVRVar<int32_t> bwrt,
                  bool wantuncomp, TKVRVar<TKVRGuestPointer> uncompdstbuf, int32_t cuncompdstbufsiz,
                  TKVRVar<int32_t> nuncompbwrt, int32_t uncompvcedessmprat) {
  const auto f = X<int32_t (*)(bool, void*, uint32_t, int32_t*, bool, void*, uint32_t, int32_t*, uint32_t)>(
      "SteamUser_GetVoice");
  if (!f) return 0;
  uint8_t* d = BufferOf(dstbuf, cdstbufsiz);
  uint8_t* u = BufferOf(uncompdstbuf, cuncompdstbufsiz);
  int32_t* w = VarPtr(bwrt);
  int32_t* uw = VarPtr(nuncompbwrt);
  // Tested together ahead of the call, because the library writes through each of these pointers.
  // None of the buffers is allocated on the script's behalf.
  if (!d || !u || !w || !uw) return 0;
  return f(wantcomp, d, uint32_t(cdstbufsiz), w, wantuncomp, u, uint32_t(cuncompdstbufsiz), uw,
           uint32_t(uncompvcedessmprat)) & 127;
}
// Source and destination have different needs: the compressed data must be readable, the
// destination and the counter writable. The source is a plain pointer argument, so its address is
// used directly, while the destination is read out of a variable.
int32_t NDecompressVoice(TKVRGuestPointer compressed, int32_t ccompressed, TKVRVar<TKVRGuestPointer> destbuffer,
                         int32_t destbuffersize, TKVRVar<int32_t> byteswritten, int32_t desiredsamplerate) {
  const auto f = X<int32_t (*)(const void*, uint32_t, void*, uint32_t, int32_t*, uint32_t)>("SteamUser_DecompressVoice");
  if (!f) return 0;
  // Covers a negative ccompressed as well, which would otherwise become a huge unsigned length
  // below.
  const uint8_t* c = Range(compressed.Address, ccompressed, GuestPermRead);
  uint8_t* d = BufferOf(destbuffer, destbuffersize);
  int32_t* w = VarPtr(byteswritten);
  if (!c || !d || !w) return 0;
  return f(c, uint32_t(ccompressed), d, uint32_t(destbuffersize), w, uint32_t(desiredsamplerate)) & 127;
}
// The rate can be given back to NGetVoice or NDecompressVoice as their last argument.
int32_t NGetVoiceOptimalSampleRate() {
  const auto f = X<uint32_t (*)()>("SteamUser_GetVoiceOptimalSampleRate");
  return f ? int32_t(f()) : 0;
}
bool NIsBehindNAT() {
  const auto f = X<bool (*)()>("SteamUser_IsBehindNAT");
  return f && f();
}
// The server id is read through a pointer. The address keeps all 32 bits as unsigned, while the
// port is cut to 16, so 65616 would be sent as 80.
void NAdvertiseGame(TKVRGuestPointer steamidgameserver, int32_t ipserver, int32_t portserver) {
  const auto f = X<void (*)(uint64_t, uint32_t, uint16_t)>("SteamUser_AdvertiseGame");
  uint64_t id;
  if (f && Read64(steamidgameserver, id)) f(id, uint32_t(ipserver), uint16_t(portserver));
}
// Series and foil go through unchanged, and 0 is also the answer when the export is missing.
int32_t NGetGameBadgeLevel(int32_t series, bool foil) {
  const auto f = X<int32_t (*)(int32_t, bool)>("SteamUser_GetGameBadgeLevel");
  return f ? f(series, foil) : 0;
}
int32_t NGetPlayerSteamLevel() {
  const auto f = X<int32_t (*)()>("SteamUser_GetPlayerSteamLevel");
  return f ? f() : 0;
}

// ---- Statistics, achievements and leaderboards ----

bool NRequestCurrentStats() {
  const auto f = X<bool (*)()>("SteamUserStats_RequestCurrentStats");
  // True means the library took the request, not that the figures are already there; results of
  // such calls arrive through the callbacks.
  return f && f();
}
// The variable is checked first, so a false answer may mean an unwritable variable as well as a
// refusal by the library. In the first case the library is not asked.
bool NGetStatInt32(std::string name, TKVRVar<int32_t> data) {
  const auto f = X<bool (*)(const char*, int32_t*)>("SteamUserStats_GetStatInt32");
  int32_t* d = VarPtr(data);
  return f && d && f(name.c_str(), d);
}
bool NGetStatFloat(std::string name, TKVRVar<float> data) {
  const auto f = X<bool (*)(const char*, float*)>("SteamUserStats_GetStatFloat");
  float* d = VarPtr(data);
  return f && d && f(name.c_str(), d);
}
// The export takes a pointer to the value. The native's own parameter serves for this, so no guest
// address is involved and nothing needs checking.
bool NSetStatInt32(std::string name, int32_t data) {
  const auto f = X<bool (*)(const char*, const int32_t*)>("SteamUserStats_SetStatInt32");
  return f && f(name.c_str(), &data);
}
bool NSetStatFloat(std::string name, float data) {
  const auto f = X<bool (*)(const char*, const float*)>("SteamUserStats_SetStatFloat");
  return f && f(name.c_str(), &data);
}
// The export expects the session length as a double, so the script's float is widened; passing it
// as a float would not match the signature.
bool NUpdateAvgRateStat(std::string name, float countthissession, float sessionlength) {
  const auto f = X<bool (*)(const char*, float, double)>("SteamUserStats_UpdateAvgRateStat");
  return f && f(name.c_str(), countthissession, double(sessionlength));
}
// The library writes its one-byte bool straight into the script's boolean, which is why VarPtr is
// asked for sizeof(bool) and no more.
bool NGetAchievement(std::string name, TKVRVar<bool> achieved) {
  const auto f = X<bool (*)(const char*, bool*)>("SteamUserStats_GetAchievement");
  bool* a = VarPtr(achieved);
  return f && a && f(name.c_str(), a);
}
// Changes the achievement in the library's local data; a script calls NStoreStats afterwards to
// have the change sent.
bool NSetAchievement(std::string name) {
  const auto f = X<bool (*)(const char*)>("SteamUserStats_SetAchievement");
  return f && f(name.c_str());
}
bool NClearAchievement(std::string name) {
  const auto f = X<bool (*)(const char*)>("SteamUserStats_ClearAchievement");
  return f && f(name.c_str());
}
// Either variable being unwritable stops the call, so the flag and the time are never delivered
// one without the other through a bad address.
bool NGetAchievementAndUnlockTime(std::string name, TKVRVar<bool> achieved, TKVRVar<int32_t> unlocktime) {
  const auto f = X<bool (*)(const char*, bool*, int32_t*)>("SteamUserStats_GetAchievementAndUnlockTime");
  bool* a = VarPtr(achieved);
  int32_t* t = VarPtr(unlocktime);
  return f && a && t && f(name.c_str(), a, t);
}
bool NStoreStats() {
  const auto f = X<bool (*)()>("SteamUserStats_StoreStats");
  return f && f();
}
// The number is an image handle, which the script can give to NGetImageSize and NGetImageRGBA to
// get the pixels.
int32_t NGetAchievementIcon(std::string name) {
  const auto f = X<int32_t (*)(const char*)>("SteamUserStats_GetAchievementIcon");
  return f ? f(name.c_str()) : 0;
}
std::string NGetAchievementDisplayAttribute(std::string name, std::string key) {
  const auto f = X<const char* (*)(const char*, const char*)>("SteamUserStats_GetAchievementDisplayAttribute");
  return f ? Text(f(name.c_str(), key.c_str())) : std::string();
}
// Negative progress values are not refused but turn into large unsigned numbers.
bool NIndicateAchievementProgress(std::string name, int32_t curprogress, int32_t maxprogress) {
  const auto f = X<bool (*)(const char*, uint32_t, uint32_t)>("SteamUserStats_IndicateAchievementProgress");
  return f && f(name.c_str(), uint32_t(curprogress), uint32_t(maxprogress));
}
int32_t NGetNumAchievements() {
  const auto f = X<uint32_t (*)()>("SteamUserStats_GetNumAchievements");
  return f ? int32_t(f()) : 0;
}
// The index runs from 0 to one less than NGetNumAchievements. A negative index is passed on as a
// large unsigned one, and a null answer becomes an empty string.
std::string NGetAchievementName(int32_t achievement) {
  const auto f = X<const char* (*)(uint32_t)>("SteamUserStats_GetAchievementName");
  return f ? Text(f(uint32_t(achievement))) : std::string();
}
// Starts an asynchronous request for another user. Its 64-bit call handle goes to the block behind
// steamapicall, where NIsAPICallCompleted can read it. If the user id is unreadable, no request is
// made and the variable keeps what it held, so an old handle may still be in it.
void NRequestUserStats(TKVRGuestPointer steamiduser, TKVRVar<TKVRGuestPointer> steamapicall) {
  const auto f = X<uint64_t (*)(uint64_t)>("SteamUserStats_RequestUserStats");
  uint64_t id;
  if (f && Read64(steamiduser, id)) Out64(steamapicall, f(id));
}
// Works on the figures of another user, which NRequestUserStats has to bring in first. The id is
// read only after the variable is known to be writable, and the library is called last.
bool NGetUserStatInt32(TKVRGuestPointer steamiduser, std::string name, TKVRVar<int32_t> data) {
  const auto f = X<bool (*)(uint64_t, const char*, int32_t*)>("SteamUserStats_GetUserStatInt32");
  uint64_t id;
  int32_t* d = VarPtr(data);
  return f && d && Read64(steamiduser, id) && f(id, name.c_str(), d);
}
bool NGetUserStatFloat(TKVRGuestPointer steamiduser, std::string name, TKVRVar<float> data) {
  const auto f = X<bool (*)(uint64_t, const char*, float*)>("SteamUserStats_GetUserStatFloat");
  uint64_t id;
  float* d = VarPtr(data);
  return f && d && Read64(steamiduser, id) && f(id, name.c_str(), d);
}
bool NGetUserAchievement(TKVRGuestPointer steamiduser, std::string name, TKVRVar<bool> achieved) {
  const auto f = X<bool (*)(uint64_t, const char*, bool*)>("SteamUserStats_GetUserAchievement");
  uint64_t id;
  bool* a = VarPtr(achieved);
  return f && a && Read64(steamiduser, id) && f(id, name.c_str(), a);
}
// Combines three checks ahead of the call: both variables writable and the id readable. The order
// of the && terms also ensures that id is set when f gets it.
bool NGetUserAchievementAndUnlockTime(TKVRGuestPointer steamiduser, std::string name, TKVRVar<bool> achieved,
                                      TKVRVar<int32_t> unlocktime) {
  const auto f = X<bool (*)(uint64_t, const char*, bool*, int32_t*)>("SteamUserStats_GetUserAchievementAndUnlockTime");
  uint64_t id;
  bool* a = VarPtr(achieved);
  int32_t* t = VarPtr(unlocktime);
  return f && a && t && Read64(steamiduser, id) && f(id, name.c_str(), a, t);
}
bool NResetAllStats(bool achievementstoo) {
  const auto f = X<bool (*)(bool)>("SteamUserStats_ResetAllStats");
  return f && f(achievementstoo);
}
// Sort method and display type are cut to 8 bits. The handle written back is that of the request;
// the leaderboard's own 64-bit handle comes with the call's result.
void NFindOrCreateLeaderboard(std::string leaderboardname, int32_t sortmethod, int32_t displaytype,
                              TKVRVar<TKVRGuestPointer> steamapicall) {
  if (const auto f = X<uint64_t (*)(const char*, uint8_t, uint8_t)>("SteamUserStats_FindOrCreateLeaderboard"))
    Out64(steamapicall, f(leaderboardname.c_str(), uint8_t(sortmethod), uint8_t(displaytype)));
}
// Like NFindOrCreateLeaderboard, but without sort and display settings, as it does not create a
// missing board.
void NFindLeaderboard(std::string leaderboardname, TKVRVar<TKVRGuestPointer> steamapicall) {
  if (const auto f = X<uint64_t (*)(const char*)>("SteamUserStats_FindLeaderboard"))
    Out64(steamapicall, f(leaderboardname.c_str()));
}
// From here on steamleaderboard points to the 8-byte handle of a board, not to the call handle of
// the request that looked it up.
std::string NGetLeaderboardName(TKVRGuestPointer steamleaderboard) {
  const auto f = X<const char* (*)(uint64_t)>("SteamUserStats_GetLeaderboardName");
  uint64_t b;
  return f && Read64(steamleaderboard, b) ? Text(f(b)) : std::string();
}
int32_t NGetLeaderboardEntryCount(TKVRGuestPointer steamleaderboard) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamUserStats_GetLeaderboardEntryCount");
  uint64_t b;
  return f && Read64(steamleaderboard, b) ? f(b) : 0;
}
// The low 7 bits of the library's value are kept, so the result is 0 to 127 and can never be
// negative.
int32_t NGetLeaderboardSortMethod(TKVRGuestPointer steamleaderboard) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamUserStats_GetLeaderboardSortMethod");
  uint64_t b;
  return f && Read64(steamleaderboard, b) ? f(b) & 127 : 0;
}
int32_t NGetLeaderboardDisplayType(TKVRGuestPointer steamleaderboard) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamUserStats_GetLeaderboardDisplayType");
  uint64_t b;
  return f && Read64(steamleaderboard, b) ? f(b) & 127 : 0;
}
// The range limits are signed and are passed on as given, since a range around the user can start
// below zero. The request kind is cut to 8 bits.
void NDownloadLeaderboardEntries(TKVRGuestPointer steamleaderboard, int32_t request, int32_t rangestart,
                                 int32_t rangeend, TKVRVar<TKVRGuestPointer> steamapicall) {
  const auto f = X<uint64_t (*)(uint64_t, uint8_t, int32_t, int32_t)>("SteamUserStats_DownloadLeaderboardEntries");
  uint64_t b;
  if (f && Read64(steamleaderboard, b)) Out64(steamapicall, f(b, uint8_t(request), rangestart, rangeend));
}
void NDownloadLeaderboardEntriesForUsers(TKVRGuestPointer steamleaderboard, TKVRVar<TKVRGuestPointer> users,
                                         int32_t cusers, TKVRVar<TKVRGuestPointer> steamapicall) {
  const auto f = X<uint64_t (*)(uint64_t, const uint64_t*, int32_t)>("SteamUserStats_DownloadLeaderboardEntriesForUsers");
  uint64_t b;
  if (!f || !Read64(steamleaderboard, b) || cusers < 0) return;
  // The byte count is formed in 64 bits. With cusers at 536870912 it is 4294967296, which would
  // wrap to 0 in 32 bits and pass as an empty list; so formed, Range refuses it.
  const uint8_t* u = BufferOf(users, int64_t(cusers) * 8);
  if (u) Out64(steamapicall, f(b, reinterpret_cast<const uint64_t*>(u), cusers));
}
// Copies one downloaded entry into the script's block and its detail values into an array that
// starts at the details variable. The entries handle comes from the result of a download request.
bool NGetDownloadedLeaderboardEntry(TKVRGuestPointer steamleaderboardentries, int32_t index,
                                    TKVRVar<TKVRGuestPointer> leaderboardentry, TKVRVar<int32_t> details,
                                    int32_t detailsmax) {
  const auto f = X<bool (*)(uint64_t, int32_t, void*, int32_t*, int32_t)>("SteamUserStats_GetDownloadedLeaderboardEntry");
  uint64_t entries;
  if (!f || !Read64(steamleaderboardentries, entries) || detailsmax < 0) return false;
  // Made before the details are checked, so a nil variable can hold a new zeroed block even when
  // the native goes on to return false.
  const TGuestAddr e = Block(leaderboardentry, uint32_t(sizeof(storeabi::TLeaderboardEntry)));
  // The details variable stands for the first element of an array: detailsmax of 10 asks for 40
  // writable bytes from its address. With detailsmax 0 the address alone must be valid.
  int32_t* d = reinterpret_cast<int32_t*>(Writable(details.Address(), int64_t(detailsmax) * 4));
  if (!e || !d) return false;
  return f(entries, index, Mem().GuestPtr(e, 32, GuestPermWrite), d, detailsmax);
}
// Sends a score with optional extra integers. The details are passed as const data, so it is
// enough that the script may read them. The count is tested for being negative before it is scaled
// to bytes.
void NUploadLeaderboardScore(TKVRGuestPointer steamleaderboard, int32_t method, int32_t score,
                             TKVRVar<int32_t> scoredetails, int32_t scoredetailscount,
                             TKVRVar<TKVRGuestPointer> steamapicall) {
  const auto f = X<uint64_t (*)(uint64_t, uint8_t, int32_t, const int32_t*, int32_t)>(
      "SteamUserStats_UploadLeaderboardScore");
  uint64_t b;
  if (!f || !Read64(steamleaderboard, b) || scoredetailscount < 0) return;
  // Even with a count of 0 the variable must have a readable address, otherwise the score is not
  // sent.
  const uint8_t* d = Range(scoredetails.Address(), int64_t(scoredetailscount) * 4, GuestPermRead);
  if (d) Out64(steamapicall, f(b, uint8_t(method), score, reinterpret_cast<const int32_t*>(d), scoredetailscount));
}
// Both 64-bit handles are read before the library is called, so one bad pointer means that nothing
// is requested.
void NAttachLeaderboardUGC(TKVRGuestPointer steamleaderboard, TKVRGuestPointer ugc,
                           TKVRVar<TKVRGuestPointer> steamapicall) {
  const auto f = X<uint64_t (*)(uint64_t, uint64_t)>("SteamUserStats_AttachLeaderboardUGC");
  uint64_t b, u;
  if (f && Read64(steamleaderboard, b) && Read64(ugc, u)) Out64(steamapicall, f(b, u));
}
void NGetNumberOfCurrentPlayers(TKVRVar<TKVRGuestPointer> steamapicall) {
  if (const auto f = X<uint64_t (*)()>("SteamUserStats_GetNumberOfCurrentPlayers")) Out64(steamapicall, f());
}
void NRequestGlobalAchievementPercentages(TKVRVar<TKVRGuestPointer> steamapicall) {
  if (const auto f = X<uint64_t (*)()>("SteamUserStats_RequestGlobalAchievementPercentages")) Out64(steamapicall, f());
}
// The percentage and the flag are checked here and the name's size and variable in BufferString,
// so the library runs only when all three outputs can take its answer. A refusal on either side
// gives 0.
int32_t NGetMostAchievedAchievementInfo(TKVRStringVar name, int32_t namebuflen, TKVRVar<float> percent,
                                        TKVRVar<bool> achieved) {
  const auto f = X<int32_t (*)(char*, uint32_t, float*, bool*)>("SteamUserStats_GetMostAchievedAchievementInfo");
  float* p = VarPtr(percent);
  bool* a = VarPtr(achieved);
  if (!f || !p || !a) return 0;
  // The lambda keeps the checked pointers and lets BufferString supply the private name buffer,
  // fitting the export's longer parameter list to the two arguments it passes.
  return BufferString(name, namebuflen, [&](char* b, int32_t n) { return f(b, uint32_t(n), p, a); });
}
bool NGetAchievementAchievedPercent(std::string name, TKVRVar<float> percent) {
  const auto f = X<bool (*)(const char*, float*)>("SteamUserStats_GetAchievementAchievedPercent");
  float* p = VarPtr(percent);
  return f && p && f(name.c_str(), p);
}
void NRequestGlobalStats(int32_t historydays, TKVRVar<TKVRGuestPointer> steamapicall) {
  if (const auto f = X<uint64_t (*)(int32_t)>("SteamUserStats_RequestGlobalStats")) Out64(steamapicall, f(historydays));
}
// Shared body for the 64-bit integer and double forms, which differ only in the export and in T. T
// must be 8 bytes wide to fit the block. That block is obtained before the library is asked, so a
// failed query can still leave a new zeroed one in the variable.
template <class T> bool GlobalStat(const char* AExport, const std::string& AName, const TKVRVar<TKVRGuestPointer>& AData) {
  const auto f = X<bool (*)(const char*, T*)>(AExport);
  if (!f) return false;
  const TGuestAddr b = Block(AData, 8);
  return b && f(AName.c_str(), reinterpret_cast<T*>(Mem().GuestPtr(b, 8, GuestPermWrite)));
}
bool NGetGlobalStatInt64(std::string statname, TKVRVar<TKVRGuestPointer> data) {
  return GlobalStat<int64_t>("SteamUserStats_GetGlobalStatInt64", statname, data);
}
bool NGetGlobalStatDouble(std::string statname, TKVRVar<TKVRGuestPointer> data) {
  return GlobalStat<double>("SteamUserStats_GetGlobalStatDouble", statname, data);
}
// cdata is the buffer's size in bytes. A block the native makes holds one value: at most its 8
// bytes are passed on.
template <class T>
int32_t GlobalStatHistory(const char* AExport, const std::string& AName, const TKVRVar<TKVRGuestPointer>& AData,
                          int32_t ACount) {
  const auto f = X<int32_t (*)(const char*, T*, uint32_t)>(AExport);
  // The slot is read here in its own right because Block will fill a nil variable, after which it
  // could no longer be seen whether the script had brought its own buffer.
  const uint8_t* slot = Range(AData.Address(), 4, GuestPermRead);
  if (!f || !slot || ACount < 0) return 0;
  uint32_t held;
  std::memcpy(&held, slot, 4);
  // A buffer of the script's is checked for its full stated size; a nil variable gets 8 bytes
  // whatever cdata says.
  const TGuestAddr b = Block(AData, held ? uint32_t(std::max(ACount, 1)) : 8);
  if (!b) return 0;
  // With cdata 80, a script's own buffer gives the library 80 bytes, room for ten values. With a
  // nil variable the same call passes 8, so one value is delivered and the new block is not
  // overrun.
  const uint32_t bytes = held ? uint32_t(ACount) : std::min<uint32_t>(uint32_t(ACount), 8);
  return f(AName.c_str(), reinterpret_cast<T*>(HostOf(b)), bytes);
}
int32_t NGetGlobalStatHistoryInt64(std::string statname, TKVRVar<TKVRGuestPointer> data, int32_t cdata) {
  return GlobalStatHistory<int64_t>("SteamUserStats_GetGlobalStatHistoryInt64", statname, data, cdata);
}
int32_t NGetGlobalStatHistoryDouble(std::string statname, TKVRVar<TKVRGuestPointer> data, int32_t cdata) {
  return GlobalStatHistory<double>("SteamUserStats_GetGlobalStatHistoryDouble", statname, data, cdata);
}

// ---- Friends ----

std::string NFriendsGetPersonaName() {
  const auto f = X<const char* (*)()>("SteamFriends_GetPersonaName");
  return f ? Text(f()) : std::string();
}
// The name is a var string, so its 4-byte slot is checked before Get reads through it. An
// unreadable slot gives 0 and the name stays as it was.
int32_t NFriendsSetPersonaName(TKVRStringVar name) {
  const auto f = X<int32_t (*)(const char*)>("SteamFriends_SetPersonaName");
  return f && Range(name.Address(), 4, GuestPermRead) ? f(name.Get().c_str()) : 0;
}
int32_t NFriendsGetPersonaState() {
  const auto f = X<int32_t (*)()>("SteamFriends_GetPersonaState");
  return f ? f() : 0;
}
// The flags select which kinds of friends are counted. NFriendsGetFriendByIndex has to be called
// with the same flags for its indexes to match this count.
int32_t NFriendsGetFriendCount(int32_t friendflags) {
  const auto f = X<int32_t (*)(int32_t)>("SteamFriends_GetFriendCount");
  return f ? f(friendflags) : 0;
}
// Delivers the id through an 8-byte block. In a loop over friends the same variable reuses one
// block, so each id overwrites the last; a script that keeps ids must copy them or use separate
// variables.
void NFriendsGetFriendByIndex(int32_t friendindex, int32_t friendflags, TKVRVar<TKVRGuestPointer> steamid) {
  if (const auto f = X<uint64_t (*)(int32_t, int32_t)>("SteamFriends_GetFriendByIndex"))
    Out64(steamid, f(friendindex, friendflags));
}
// Returns 0 for an unreadable id and a missing export too, so the script cannot tell these from a
// 0 given by the library.
int32_t NFriendsGetFriendRelationship(TKVRGuestPointer friendid) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamFriends_GetFriendRelationship");
  uint64_t id;
  return f && Read64(friendid, id) ? f(id) : 0;
}
int32_t NFriendsGetFriendPersonaState(TKVRGuestPointer friendid) {
  const auto f = X<int32_t (*)(uint64_t)>("SteamFriends_GetFriendPersonaState");
  uint64_t id;
  return f && Read64(friendid, id) ? f(id) : 0;
}
// A bad pointer, a missing export and a null answer all give an empty string.
std::string NFriendsGetFriendPersonaName(TKVRGuestPointer friendid) {
  const auto f = X<const char* (*)(uint64_t)>("SteamFriends_GetFriendPersonaName");
  uint64_t id;
  return f && Read64(friendid, id) ? Text(f(id)) : std::string();
}
// The 24-byte block is made before the id is looked at.
bool NFriendsGetFriendGamePlayed(TKVRGuestPointer friendid, TKVRVar<TKVRGuestPointer> friendgameinfo) {
  const auto f = X<bool (*)(uint64_t, void*)>("SteamFriends_GetFriendGamePlayed");
  if (!f) return false;
  // An existing block must offer 24 writable bytes. A nil variable therefore ends up with a zeroed
  // block even if the friend's id then proves unreadable.
  const TGuestAddr b = Block(friendgameinfo, 24);
  uint64_t id;
  return b && Read64(friendid, id) && f(id, HostOf(b));
}
// Index 0 is the current name and higher ones go back in time; an empty string marks the end of
// the history, which is also what a failed read gives.
std::string NFriendsGetFriendPersonaNameHistory(TKVRGuestPointer friendid, int32_t personanamenum) {
  const auto f = X<const char* (*)(uint64_t, int32_t)>("SteamFriends_GetFriendPersonaNameHistory");
  uint64_t id;
  return f && Read64(friendid, id) ? Text(f(id, personanamenum)) : std::string();
}
std::string NFriendsGetPlayerNickname(TKVRGuestPointer playerid) {
  const auto f = X<const char* (*)(uint64_t)>("SteamFriends_GetPlayerNickname");
  uint64_t id;
  return f && Read64(playerid, id) ? Text(f(id)) : std::string();
}
// Here the flags restrict the answer to the given kinds of friendship, with false also covering an
// id that cannot be read.
bool NFriendsHasFriend(TKVRGuestPointer friendid, int32_t friendflags) {
  const auto f = X<bool (*)(uint64_t, int32_t)>("SteamFriends_HasFriend");
  uint64_t id;
  return f && Read64(friendid, id) && f(id, friendflags);
}

// ---- Apps and app list ----

bool NIsLowViolence() {
  // The yes-or-no natives in this group answer false when the export is missing, so false does not
  // prove that the library said no.
  const auto f = X<bool (*)()>("SteamApps_IsLowViolence");
  return f && f();
}
bool NIsCybercafe() {
  const auto f = X<bool (*)()>("SteamApps_IsCybercafe");
  return f && f();
}
bool NIsVACBanned() {
  const auto f = X<bool (*)()>("SteamApps_IsVACBanned");
  return f && f();
}
std::string NGetCurrentGameLanguage() {
  const auto f = X<const char* (*)()>("SteamApps_GetCurrentGameLanguage");
  return f ? Text(f()) : std::string();
}
std::string NGetAvailableGameLanguages() {
  const auto f = X<const char* (*)()>("SteamApps_GetAvailableGameLanguages");
  return f ? Text(f()) : std::string();
}
// The library's bool is returned, but the script's string is replaced by the buffer in both cases,
// so a script should look at the result before it uses the name.
bool NGetCurrentBetaName(TKVRStringVar name, int32_t namepbuffersize) {
  const auto f = X<bool (*)(char*, int32_t)>("SteamApps_GetCurrentBetaName");
  return f && BufferString(name, namepbuffersize, [&](char* b, int32_t n) { return f(b, n); });
}
bool NMarkContentCorrupt(bool ismissingfilesonly) {
  const auto f = X<bool (*)(bool)>("SteamApps_MarkContentCorrupt");
  return f && f(ismissingfilesonly);
}
// The depots variable is the first element of an array that the library fills. Its size is formed
// in 64 bits, so maxdepots of 1073741824 asks for 4294967296 bytes and is refused, where a 32-bit
// product would wrap to 0. A negative count is refused by Range.
int32_t NGetInstalledDepots(int32_t appid, TKVRVar<int32_t> depots, int32_t maxdepots) {
  const auto f = X<uint32_t (*)(uint32_t, int32_t*, uint32_t)>("SteamApps_GetInstalledDepots");
  int32_t* d = f ? reinterpret_cast<int32_t*>(Writable(depots.Address(), int64_t(maxdepots) * 4)) : nullptr;
  return d ? int32_t(f(uint32_t(appid), d, uint32_t(maxdepots))) : 0;
}
// The lambda puts the app id in front of the buffer arguments. The library's unsigned result comes
// back as a signed integer, and is 0 when BufferString refuses the size or the variable.
int32_t NGetAppInstallDir(int32_t appid, TKVRStringVar folder, int32_t folderpbuffersize) {
  const auto f = X<uint32_t (*)(uint32_t, char*, uint32_t)>("SteamApps_GetAppInstallDir");
  if (!f) return 0;
  return int32_t(BufferString(folder, folderpbuffersize,
                              [&](char* b, int32_t n) { return f(uint32_t(appid), b, uint32_t(n)); }));
}
// The key is a var string in the script's declaration, so its slot is checked for reading before
// Get; the key itself is not changed.
std::string NGetLaunchQueryParam(TKVRStringVar key) {
  const auto f = X<const char* (*)(const char*)>("SteamApps_GetLaunchQueryParam");
  return f && Range(key.Address(), 4, GuestPermRead) ? Text(f(key.Get().c_str())) : std::string();
}
int32_t NAppListGetNumInstalledApps() {
  const auto f = X<uint32_t (*)()>("SteamAppList_GetNumInstalledApps");
  return f ? int32_t(f()) : 0;
}
// Fills an array that starts at the appid variable, 4 bytes per entry. NAppListGetNumInstalledApps
// tells how long it should be; with a smaller unmaxappids the library is told to stop there.
int32_t NAppListGetInstalledApps(TKVRVar<int32_t> appid, int32_t unmaxappids) {
  const auto f = X<uint32_t (*)(int32_t*, uint32_t)>("SteamAppList_GetInstalledApps");
  int32_t* d = f ? reinterpret_cast<int32_t*>(Writable(appid.Address(), int64_t(unmaxappids) * 4)) : nullptr;
  return d ? int32_t(f(d, uint32_t(unmaxappids))) : 0;
}
// Uses -1 for failure, unlike the other text natives here that return a number.
int32_t NAppListGetAppName(int32_t nappid, TKVRStringVar name, int32_t namemax) {
  const auto f = X<int32_t (*)(uint32_t, char*, int32_t)>("SteamAppList_GetAppName");
  if (!f) return -1;
  // Repeats BufferString's own conditions, because that function would answer a refused call with
  // 0, and the script could not tell this from a result of the library.
  if (namemax < 0 || namemax > MaxBufferString || !Writable(name.Address(), 4)) return -1;
  return BufferString(name, namemax, [&](char* b, int32_t n) { return f(uint32_t(nappid), b, n); });
}
// Follows NAppListGetAppName in its limits and its -1 for refused arguments; NGetAppInstallDir, by
// contrast, answers 0.
int32_t NAppListGetAppInstallDir(int32_t nappid, TKVRStringVar directory, int32_t namemax) {
  const auto f = X<int32_t (*)(uint32_t, char*, int32_t)>("SteamAppList_GetAppInstallDir");
  if (!f) return -1;
  if (namemax < 0 || namemax > MaxBufferString || !Writable(directory.Address(), 4)) return -1;
  return BufferString(directory, namemax, [&](char* b, int32_t n) { return f(uint32_t(nappid), b, n); });
}
// Here a missing export gives 0, not the -1 of the two natives before it.
int32_t NAppListGetAppBuildId(int32_t nappid) {
  const auto f = X<int32_t (*)(uint32_t)>("SteamAppList_GetAppBuildId");
  return f ? f(uint32_t(nappid)) : 0;
}

}  // namespace

// Opens the client library and fills the export table. The caller's name is mapped to a shipped
// file by ShippedStoreLibraryFile and is not itself given to dlopen. An empty name stands for
// "storelink.dll", and a name that SameText does not match with that one is refused.
bool LoadStorelinkLibrary(const std::string& AName) {
  TStorelinkState& s = L();
  // Done before the name is checked, so a failed load leaves no library open, even if one was open
  // before.
  UnloadStorelinkLibrary();
  const std::string file = ShippedStoreLibraryFile(AName.empty() ? std::string("storelink.dll") : AName);
  if (file.empty() || !SameText(AName.empty() ? std::string("storelink.dll") : AName, "storelink.dll")) return false;
  // RTLD_NOW resolves the library's own undefined symbols at once, so a missing dependency fails
  // here and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the global
  // scope, so they are reached through the handle.
  s.Handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s.Handle) return false;
  // An export that cannot be found is left out and the load still succeeds; only the natives that
  // need it fall back to their neutral results.
  for (const char* name : GExportNames)
    if (void* p = ::dlsym(s.Handle, name)) s.Exports.emplace(name, p);
  return true;
}

// Can be called when nothing is loaded. It closes the library without calling its shutdown export
// or freeing the callbacks manager; NStorelinkFree does both before it gets here.
void UnloadStorelinkLibrary() {
  TStorelinkState& s = L();
  if (s.Handle) ::dlclose(s.Handle);
  s.Handle = nullptr;
  // The stored addresses point into the library that was just closed, so they must go with the
  // handle; calling one afterwards would jump into unmapped memory.
  s.Exports.clear();
}

// Looks at the handle alone, so it is already true between loading the library and initialising
// it.
bool IsStorelinkLoaded() { return L().Handle != nullptr; }

// Returns null both when no library is open and when the name was not resolved at load, and
// callers must test for it. The pointer stays good until the next unload, so it should not be
// stored for longer.
void* StorelinkExport(const char* AName) {
  const TStorelinkState& s = L();
  if (!s.Handle) return nullptr;
  const auto it = s.Exports.find(AName);
  return it == s.Exports.end() ? nullptr : it->second;
}

// Ties each native to its declaration in the script language. The two must agree in order and
// kind: integer is int32_t, char is int8_t, a string is std::string, a var string is
// TKVRStringVar, and other var parameters are TKVRVar of their type. A procedure returns void. The
// script name comes from the text, so it can differ from that of the C++ function.
void RegisterStoreNatives(TXDMScript& AManager) {
  TXDMScript& m = AManager;
  m.Register<&NStorefrontLoad>("function StorefrontLoad(libname: string): boolean");
  m.Register<&NStorefrontUnload>("procedure StorefrontUnload");
  m.Register<&NIsStorefrontLoaded>("function IsStorefrontLoaded: boolean");
  m.Register<&NStorefrontInit>("function StorefrontInit: integer");
  m.Register<&NStorefrontTriggerAchievements>("function StorefrontTriggerAchievements(const list: string; const delimiter, quote: char): integer");
  m.Register<&NStorefrontClearAchievements>("function StorefrontClearAchievements(const list: string; const delimiter, quote: char): integer");
  m.Register<&NStorelinkInit>("function StorelinkInit(libname: string): boolean");
  m.Register<&NStorelinkFree>("procedure StorelinkFree");
  m.Register<&NStorelinkIsLoaded>("function StorelinkIsLoaded: boolean");
  m.Register<&NStorelinkIsSteamRunning>("function StorelinkIsSteamRunning: boolean");
  m.Register<&NStorelinkInitCallbacksManager>("function StorelinkInitCallbacksManager: boolean");
  m.Register<&NStorelinkWriteMiniDump>("procedure StorelinkWriteMiniDump(structuredexceptioncode: integer; var exceptioninfo: pointer; buildid: integer)");
  m.Register<&NStorelinkSetMiniDumpComment>("procedure StorelinkSetMiniDumpComment(const msg: string)");
  m.Register<&NStorelinkWarningMessageHookToLog>("procedure StorelinkWarningMessageHookToLog(val: boolean)");
  m.Register<&NStorelinkSubscribeCallbacks>("procedure StorelinkSubscribeCallbacks(enabled: boolean)");
  // The native takes the calling CPU as its parameter, which does not appear in the script's
  // declaration.
  m.Register<&NStorelinkProgressCallbacks>("procedure StorelinkProgressCallbacks");
  m.Register<&NStorelinkSetupCallbacks>("procedure StorelinkSetupCallbacks(index: integer; const addr: pointer)");
  m.Register<&NStorelinkSetCallbacksAddr>("procedure StorelinkSetCallbacksAddr(index, addr: integer)");
  m.Register<&NStorelinkSetCallbacksFunc>("function StorelinkSetCallbacksFunc(index: integer; const func: string): boolean");
  m.Register<&NStorelinkGetCallbacksAddr>("function StorelinkGetCallbacksAddr(index: integer): integer");
  m.Register<&NStorelinkGetCallbacksPtr>("function StorelinkGetCallbacksPtr(index: integer): pointer");
  m.Register<&NStorelinkClearCallbacks>("procedure StorelinkClearCallbacks");
  m.Register<&NStorelinkGetProgressCallbacks>("function StorelinkGetProgressCallbacks: string");
  m.Register<&NStorelinkSetProgressCallbacks>("procedure StorelinkSetProgressCallbacks(const val: string)");
  m.Register<&NGetSecondsSinceAppActive>("function StorelinkGetSecondsSinceAppActive: integer");
  m.Register<&NGetSecondsSinceComputerActive>("function StorelinkGetSecondsSinceComputerActive: integer");
  m.Register<&NGetConnectedUniverse>("function StorelinkGetConnectedUniverse: string");
  m.Register<&NGetServerRealTime>("function StorelinkGetServerRealTime: integer");
  m.Register<&NGetIPCountry>("function StorelinkGetIPCountry: string");
  m.Register<&NGetImageSize>("function StorelinkGetImageSize(image: integer; var width, height: integer): boolean");
  m.Register<&NGetImageRGBA>("function StorelinkGetImageRGBA(image: integer; var dest: pointer; destbuffersize: integer): boolean");
  m.Register<&NGetCurrentBatteryPower>("function StorelinkGetCurrentBatteryPower: integer");
  m.Register<&NGetAppID>("function StorelinkGetAppID: integer");
  m.Register<&NSetOverlayNotificationPosition>("procedure StorelinkSetOverlayNotificationPosition(notificationposition: integer)");
  m.Register<&NIsAPICallCompleted>("function StorelinkIsAPICallCompleted(const steamapicall: pointer; var failed: boolean): boolean");
  m.Register<&NGetAPICallFailureReason>("function StorelinkGetAPICallFailureReason(const steamapicall: pointer): integer");
  m.Register<&NGetAPICallResult>("function StorelinkGetAPICallResult(const steamapicall: pointer; var callback: pointer; ccallback, callbackexpected: integer; var failed: boolean): boolean");
  m.Register<&NGetIPCCallCount>("function StorelinkGetIPCCallCount: integer");
  m.Register<&NSetWarningMessageHook>("procedure StorelinkSetWarningMessageHook(fn: pointer)");
  m.Register<&NIsOverlayEnabled>("function StorelinkIsOverlayEnabled: boolean");
  m.Register<&NOverlayNeedsPresent>("function StorelinkOverlayNeedsPresent: boolean");
  m.Register<&NShowGamepadTextInput>("function StorelinkShowGamepadTextInput(inputmode, lineinputmode: integer; description: string; charmax: integer; existingtext: string): boolean");
  m.Register<&NGetEnteredGamepadTextLength>("function StorelinkGetEnteredGamepadTextLength: integer");
  m.Register<&NGetEnteredGamepadTextInput>("function StorelinkGetEnteredGamepadTextInput(text: string; ctext: integer): boolean");
  m.Register<&NGetSteamUILanguage>("function StorelinkGetSteamUILanguage: string");
  m.Register<&NIsSteamRunningInVR>("function StorelinkIsSteamRunningInVR: boolean");
  m.Register<&NGetSteamUser>("function StorelinkGetSteamUser: integer");
  m.Register<&NIsLoggedOn>("function StorelinkIsLoggedOn: boolean");
  // Names sharing one var in a declaration are separate variables: this one line stands for four
  // TKVRVar parameters, in the same order.
  m.Register<&NGetSteamIDAcc>("procedure StorelinkGetSteamIDAcc(var accountid, accountinstance, accounttype, universe: integer)");
  m.Register<&NGetSteamID>("procedure StorelinkGetSteamID(var steamid: pointer)");
  m.Register<&NGetAccountIDFromSteamID>("function StorelinkGetAccountIDFromSteamID(const steamid: pointer): integer");
  m.Register<&NGetAccountInstanceFromSteamID>("function StorelinkGetAccountInstanceFromSteamID(const steamid: pointer): integer");
  m.Register<&NGetAccountTypeFromSteamID>("function StorelinkGetAccountTypeFromSteamID(const steamid: pointer): integer");
  m.Register<&NGetUniverseFromSteamID>("function StorelinkGetUniverseFromSteamID(const steamid: pointer): integer");
  m.Register<&NTrackAppUsageEvent>("procedure StorelinkTrackAppUsageEvent(const gameid: pointer; appusageevent: integer; extrainfo: string)");
  m.Register<&NGetUserDataFolder>("function StorelinkGetUserDataFolder(var buffer: string; cbuffer: integer): boolean");
  m.Register<&NStartVoiceRecording>("procedure StorelinkStartVoiceRecording");
  m.Register<&NStopVoiceRecording>("procedure StorelinkStopVoiceRecording");
  m.Register<&NGetAvailableVoice>("function StorelinkGetAvailableVoice(var compressed, cuncompressed: integer; uncompressedvoicedesiredsamplerate: integer): integer");
  m.Register<&NGetVoice>("function StorelinkGetVoice(wantcomp: boolean; var dstbuf: pointer; cdstbufsiz: integer; var bwrt: integer; wantuncomp: boolean; var uncompdstbuf: pointer; cuncompdstbufsiz: integer; var nuncompbwrt: integer; uncompvcedessmprat: integer): integer");
  m.Register<&NDecompressVoice>("function StorelinkDecompressVoice(const compressed: pointer; ccompressed: integer; var destbuffer: pointer; destbuffersize: integer; var byteswritten: integer; desiredsamplerate: integer): integer");
  m.Register<&NGetVoiceOptimalSampleRate>("function StorelinkGetVoiceOptimalSampleRate: integer");
  m.Register<&NIsBehindNAT>("function StorelinkIsBehindNAT: boolean");
  m.Register<&NAdvertiseGame>("procedure StorelinkAdvertiseGame(steamidgameserver: pointer; ipserver: integer; portserver: integer)");
  m.Register<&NGetGameBadgeLevel>("function StorelinkGetGameBadgeLevel(series: integer; foil: boolean): integer");
  m.Register<&NGetPlayerSteamLevel>("function StorelinkGetPlayerSteamLevel: integer");
  m.Register<&NRequestCurrentStats>("function StorelinkRequestCurrentStats: boolean");
  m.Register<&NGetStatInt32>("function StorelinkGetStatInt32(name: string; var data: integer): boolean");
  m.Register<&NGetStatFloat>("function StorelinkGetStatFloat(name: string; var data: float): boolean");
  m.Register<&NSetStatInt32>("function StorelinkSetStatInt32(name: string; data: integer): boolean");
  m.Register<&NSetStatFloat>("function StorelinkSetStatFloat(name: string; data: float): boolean");
  m.Register<&NUpdateAvgRateStat>("function StorelinkUpdateAvgRateStat(name: string; countthissession, sessionlength: float): boolean");
  m.Register<&NGetAchievement>("function StorelinkGetAchievement(name: string; var achieved: boolean): boolean");
  m.Register<&NSetAchievement>("function StorelinkSetAchievement(name: string): boolean");
  m.Register<&NClearAchievement>("function StorelinkClearAchievement(name: string): boolean");
  m.Register<&NGetAchievementAndUnlockTime>("function StorelinkGetAchievementAndUnlockTime(name: string; var achieved: boolean; var unlocktime: integer): boolean");
  m.Register<&NStoreStats>("function StorelinkStoreStats: boolean");
  m.Register<&NGetAchievementIcon>("function StorelinkGetAchievementIcon(name: string): integer");
  m.Register<&NGetAchievementDisplayAttribute>("function StorelinkGetAchievementDisplayAttribute(name, key: string): string");
  m.Register<&NIndicateAchievementProgress>("function StorelinkIndicateAchievementProgress(name: string; curprogress, maxprogress: integer): boolean");
  m.Register<&NGetNumAchievements>("function StorelinkGetNumAchievements: integer");
  m.Register<&NGetAchievementName>("function StorelinkGetAchievementName(achievement: integer): string");
  m.Register<&NRequestUserStats>("procedure StorelinkRequestUserStats(const steamiduser: pointer; var steamapicall: pointer)");
  m.Register<&NGetUserStatInt32>("function StorelinkGetUserStatInt32(const steamiduser: pointer; name: string; var data: integer): boolean");
  m.Register<&NGetUserStatFloat>("function StorelinkGetUserStatFloat(const steamiduser: pointer; name: string; var data: float): boolean");
  m.Register<&NGetUserAchievement>("function StorelinkGetUserAchievement(const steamiduser: pointer; name: string; var achieved: boolean): boolean");
  m.Register<&NGetUserAchievementAndUnlockTime>("function StorelinkGetUserAchievementAndUnlockTime(const steamiduser: pointer; name: string; var achieved: boolean; var unlocktime: integer): boolean");
  m.Register<&NResetAllStats>("function StorelinkResetAllStats(achievementstoo: boolean): boolean");
  m.Register<&NFindOrCreateLeaderboard>("procedure StorelinkFindOrCreateLeaderboard(leaderboardname: string; leaderboardsortmethod: integer; leaderboarddisplaytype: integer; var steamapicall: pointer)");
  m.Register<&NFindLeaderboard>("procedure StorelinkFindLeaderboard(leaderboardname: string; var steamapicall: pointer)");
  m.Register<&NGetLeaderboardName>("function StorelinkGetLeaderboardName(const steamleaderboard: pointer): string");
  m.Register<&NGetLeaderboardEntryCount>("function StorelinkGetLeaderboardEntryCount(const steamleaderboard: pointer): integer");
  m.Register<&NGetLeaderboardSortMethod>("function StorelinkGetLeaderboardSortMethod(const steamleaderboard: pointer): integer");
  m.Register<&NGetLeaderboardDisplayType>("function StorelinkGetLeaderboardDisplayType(const steamleaderboard: pointer): integer");
  m.Register<&NDownloadLeaderboardEntries>("procedure StorelinkDownloadLeaderboardEntries(const steamleaderboard: pointer; leaderboarddatarequest, rangestart, rangeend: integer; var steamapicall: pointer)");
  m.Register<&NDownloadLeaderboardEntriesForUsers>("procedure StorelinkDownloadLeaderboardEntriesForUsers(const steamleaderboard: pointer; var users: pointer; cusers: integer; var steamapicall: pointer)");
  // Here details is declared as a single var integer although the native treats it as the start of
  // an array, so a script passes the array's first element. The depots, appid and scoredetails
  // parameters work the same way.
  m.Register<&NGetDownloadedLeaderboardEntry>("function StorelinkGetDownloadedLeaderboardEntry(const steamleaderboardentries: pointer; index: integer; var leaderboardentry: pointer; var details: integer; detailsmax: integer): boolean");
  m.Register<&NUploadLeaderboardScore>("procedure StorelinkUploadLeaderboardScore(const steamleaderboard: pointer; leaderboarduploadscoremethod: integer; score: integer; var scoredetails: integer; scoredetailscount: integer; var steamapicall: pointer)");
  m.Register<&NAttachLeaderboardUGC>("procedure StorelinkAttachLeaderboardUGC(const steamleaderboard: pointer; const ugc: pointer; var steamapicall: pointer)");
  m.Register<&NGetNumberOfCurrentPlayers>("procedure StorelinkGetNumberOfCurrentPlayers(var steamapicall: pointer)");
  m.Register<&NRequestGlobalAchievementPercentages>("procedure StorelinkRequestGlobalAchievementPercentages(var steamapicall: pointer)");
  m.Register<&NGetMostAchievedAchievementInfo>("function StorelinkGetMostAchievedAchievementInfo(var name: string; namebuflen: integer; var percent: float; var achieved: boolean): integer");
  m.Register<&NGetAchievementAchievedPercent>("function StorelinkGetAchievementAchievedPercent(name: string; var percent: float): boolean");
  m.Register<&NRequestGlobalStats>("procedure StorelinkRequestGlobalStats(historydays: integer; var steamapicall: pointer)");
  m.Register<&NGetGlobalStatInt64>("function StorelinkGetGlobalStatInt64(statname: string; var data: pointer): boolean");
  m.Register<&NGetGlobalStatDouble>("function StorelinkGetGlobalStatDouble(statname: string; var data: pointer): boolean");
  m.Register<&NGetGlobalStatHistoryInt64>("function StorelinkGetGlobalStatHistoryInt64(statname: string; var data: pointer; cdata: integer): integer");
  m.Register<&NGetGlobalStatHistoryDouble>("function StorelinkGetGlobalStatHistoryDouble(statname: string; var data: pointer; cdata: integer): integer");
  m.Register<&NFriendsGetPersonaName>("function StorelinkFriendsGetPersonaName: string");
  m.Register<&NFriendsSetPersonaName>("function StorelinkFriendsSetPersonaName(var name: string): integer");
  m.Register<&NFriendsGetPersonaState>("function StorelinkFriendsGetPersonaState: integer");
  m.Register<&NFriendsGetFriendCount>("function StorelinkFriendsGetFriendCount(friendflags: integer): integer");
  m.Register<&NFriendsGetFriendByIndex>("procedure StorelinkFriendsGetFriendByIndex(friendindex, friendflags: integer; var steamid: pointer)");
  m.Register<&NFriendsGetFriendRelationship>("function StorelinkFriendsGetFriendRelationship(const friendid: pointer): integer");
  m.Register<&NFriendsGetFriendPersonaState>("function StorelinkFriendsGetFriendPersonaState(const friendid: pointer): integer");
  m.Register<&NFriendsGetFriendPersonaName>("function StorelinkFriendsGetFriendPersonaName(const friendid: pointer): string");
  m.Register<&NFriendsGetFriendGamePlayed>("function StorelinkFriendsGetFriendGamePlayed(const friendid: pointer; var friendgameinfo: pointer): boolean");
  m.Register<&NFriendsGetFriendPersonaNameHistory>("function StorelinkFriendsGetFriendPersonaNameHistory(const friendid: pointer; personanamenum: integer): string");
  m.Register<&NFriendsGetPlayerNickname>("function StorelinkFriendsGetPlayerNickname(const playerid: pointer): string");
  m.Register<&NFriendsHasFriend>("function StorelinkFriendsHasFriend(const friendid: pointer; friendflags: integer): boolean");
  m.Register<&NIsLowViolence>("function StorelinkIsLowViolence: boolean");
  m.Register<&NIsCybercafe>("function StorelinkIsCybercafe: boolean");
  m.Register<&NIsVACBanned>("function StorelinkIsVACBanned: boolean");
  m.Register<&NGetCurrentGameLanguage>("function StorelinkGetCurrentGameLanguage: string");
  m.Register<&NGetAvailableGameLanguages>("function StorelinkGetAvailableGameLanguages: string");
  m.Register<&NGetCurrentBetaName>("function StorelinkGetCurrentBetaName(var name: string; namepbuffersize: integer): boolean");
  m.Register<&NMarkContentCorrupt>("function StorelinkMarkContentCorrupt(ismissingfilesonly: boolean): boolean");
  m.Register<&NGetInstalledDepots>("function StorelinkGetInstalledDepots(appid: integer; var depots: integer; maxdepots: integer): integer");
  m.Register<&NGetAppInstallDir>("function StorelinkGetAppInstallDir(appid: integer; var folder: string; folderpbuffersize: integer): integer");
  m.Register<&NGetLaunchQueryParam>("function StorelinkGetLaunchQueryParam(var key: string): string");
  m.Register<&NAppListGetNumInstalledApps>("function StorelinkAppListGetNumInstalledApps: integer");
  m.Register<&NAppListGetInstalledApps>("function StorelinkAppListGetInstalledApps(var appid: integer; unmaxappids: integer): integer");
  m.Register<&NAppListGetAppName>("function StorelinkAppListGetAppName(nappid: integer; var name: string; namemax: integer): integer");
  m.Register<&NAppListGetAppInstallDir>("function StorelinkAppListGetAppInstallDir(nappid: integer; var directory: string; namemax: integer): integer");
  m.Register<&NAppListGetAppBuildId>("function StorelinkAppListGetAppBuildId(nappid: integer): integer");
}

// Hands over the registration function for the Storefront unit without calling it here, so this
// has to run before scripts that use the unit are compiled.
void InstallScriptStorefrontUnit() { SetScriptUnitRegistration(TXScriptUnit::Storefront, &RegisterStoreNatives); }

}  // namespace kvr
