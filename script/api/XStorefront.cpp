/*
 * Loads the achievements library at run time and passes calls on to its three exports. One state
 * object holds the handle, the function pointers and the id list; it is made before the main
 * program, and its destructor unloads the library. A load must succeed before StorefrontInit or
 * StorefrontSendAchievementList can reach an export. The id list is filled anew by each send.
 */
#include "script/api/XStorefront.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"
#include "render/gl/KVROpenGL.h"
#include "store/StoreApi.h"

namespace kvr {

namespace {

// Either empty, meaning the program's folder, or ending in "/", since file names are appended
// directly.
std::string GFolder;

struct TStorefrontState {
  void* Handle = nullptr;
  std::string Name = "storefront.dll";
  TStorefrontInit Init = nullptr;
  TStorefrontAchievements Trigger = nullptr, Clear = nullptr;
  TIntegerList Ids;
  unsigned short KeptControlWord = 0;
  // Before the main program: the word the process starts with is kept and the engine's word set
  // (all floating-point exceptions masked); at program end the word and the library go back.
  TStorefrontState() {
    KeptControlWord = GetFPUControlWord();
    SetEngineFPUControlWord();
  }
  ~TStorefrontState() {
    // The body runs before the members are destroyed, so the unloading can still reach them
    // through S().
    UnloadStorefrontLibrary();
    Name.clear();
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fldcw %0" : : "m"(KeptControlWord));
#endif
  }
};
TStorefrontState& S() {
  // Made at the first call, so other start-up code that comes earlier than GStateMade finds it
  // ready too.
  static TStorefrontState state;
  return state;
}
// Made during start-up, before the main program runs.
[[maybe_unused]] const bool GStateMade = (S(), true);

bool AllDigits(const std::string& AText) {
  for (char c : AText)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void SetStoreLibraryFolder(const std::string& AFolder) {
  GFolder = AFolder;
  if (!GFolder.empty() && GFolder.back() != '/') GFolder += '/';
}
std::string StoreLibraryFolder() { return GFolder.empty() ? GetProgramFolder() : GFolder; }

std::string ShippedStoreLibraryFile(std::string_view AName) {
  if (SameText(AName, "storefront.dll")) return StoreLibraryFolder() + "libstorefront.so";
  if (SameText(AName, "storelink.dll")) return StoreLibraryFolder() + "libstorelink.so";
  return std::string();
}

bool LoadStorefrontLibrary(std::string_view AName) {
  TStorefrontState& s = S();
  UnloadStorefrontLibrary();
  // s.Name changes only after a successful load, so a failed one leaves the earlier name for the
  // next empty request.
  const std::string name = AName.empty() ? s.Name : std::string(AName);
  // Only the achievements library itself: the client library has other exports.
  const std::string file = SameText(name, "storefront.dll") ? ShippedStoreLibraryFile(name) : std::string();
  struct stat st;
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
  s.Handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s.Handle) return false;
  s.Name = name;
  // A missing export leaves nil here and the load still succeeds; only the call that needs it
  // gives -1.
  s.Init = reinterpret_cast<TStorefrontInit>(::dlsym(s.Handle, "InitSteam"));
  s.Trigger = reinterpret_cast<TStorefrontAchievements>(::dlsym(s.Handle, "SteamTriggerAchievements"));
  s.Clear = reinterpret_cast<TStorefrontAchievements>(::dlsym(s.Handle, "SteamClearAchievements"));
  return true;
}

void UnloadStorefrontLibrary() {
  TStorefrontState& s = S();
  if (s.Handle) ::dlclose(s.Handle);
  // The function pointers lead into the library's code and must go with the handle.
  s.Handle = nullptr;
  s.Init = nullptr;
  s.Trigger = s.Clear = nullptr;
}

bool IsStorefrontLoaded() { return S().Handle != nullptr; }

int32_t StorefrontInit() {
  TStorefrontState& s = S();
  if (!s.Handle || !s.Init) return -1;
  // A C++ exception from the library ends here as -1 instead of passing to the caller.
  try {
    return s.Init();
  } catch (...) {
    return -1;
  }
}

int32_t StorefrontSendAchievementList(const std::string& AList, char ADelimiter, char AQuote, bool ATrigger) {
  TStorefrontState& s = S();
  const TStorefrontAchievements call = ATrigger ? s.Trigger : s.Clear;
  if (!s.Handle || !call) return -1;
  try {
    s.Ids.Clear();
    // Digits alone are one id. A text with other characters but no delimiter leaves the list
    // empty, and the library is not called.
    if (AllDigits(AList)) {
      s.Ids.Add(StrToIntDef(AList, 0));
    } else if (TrimLeft(AList).find(ADelimiter) != std::string::npos) {
      // With the delimiter ',' the text "12,x,7" gives 12, 0 and 7: an item that is no number
      // becomes id 0 and keeps its place.
      const int n = CountDelimitedItems(AList, ADelimiter, AQuote);
      for (int i = 0; i < n; ++i) s.Ids.Add(StrToIntDef(GetDelimitedItem(AList, ADelimiter, AQuote, i), 0));
    }
    if (s.Ids.Count() == 0) return 0;
    return call(s.Ids.Count(), s.Ids.List());
  } catch (...) {
    return -1;
  }
}

}  // namespace kvr
