// libstorefront.so: achievements by number, unlocked and reset in the local store. InitSteam
// loads the store file; the two list calls change it and write it at once.
#include <ctime>
#include <mutex>

#include "store/StoreApi.h"
#include "store/StoreFile.h"

namespace {

using namespace kvr::storelocal;

std::mutex GLock;
TStoreData GData;
bool GLoaded = false;

std::string FileName() { return StoreFolder() + "storefront.txt"; }

void EnsureLoaded() {
  if (!GLoaded) {
    LoadStoreFile(FileName(), GData, nullptr);
    GLoaded = true;
  }
}

int32_t Change(int32_t ACount, const int32_t* AIds, bool AUnlock) {
  if (ACount < 0 || (ACount > 0 && !AIds)) return 0;
  std::lock_guard<std::mutex> lock(GLock);
  EnsureLoaded();
  int32_t changed = 0;
  for (int32_t i = 0; i < ACount; ++i) {
    if (AUnlock) {
      uint32_t& t = GData.NumberedAchievements[AIds[i]];
      if (!t) {
        t = uint32_t(std::time(nullptr));
        ++changed;
      }
    } else if (GData.NumberedAchievements.erase(AIds[i])) {
      ++changed;
    }
  }
  if (changed && !SaveStoreFile(FileName(), GData)) return -1;
  return changed;
}

}  // namespace

// Gives 1 once the local store is read.
extern "C" __attribute__((visibility("default"))) int32_t InitSteam() {
  std::lock_guard<std::mutex> lock(GLock);
  GLoaded = false;
  EnsureLoaded();
  return 1;
}

// Both give the number of achievements that changed, -1 when the store could not be written.
extern "C" __attribute__((visibility("default"))) int32_t SteamTriggerAchievements(int32_t ACount, const int32_t* AIds) {
  return Change(ACount, AIds, true);
}
extern "C" __attribute__((visibility("default"))) int32_t SteamClearAchievements(int32_t ACount, const int32_t* AIds) {
  return Change(ACount, AIds, false);
}
