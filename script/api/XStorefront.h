// The store achievements library: loading "storefront.dll" (our libstorefront.so beside the
// programs) and its three calls. Only the two store libraries that ship with the programs load:
// "storefront.dll", "storelink.dll" and the empty name map to them in the program's folder, any
// other name is refused.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The store libraries' folder (the program's folder unless set; tests set the build's).
void SetStoreLibraryFolder(const std::string& AFolder);
std::string StoreLibraryFolder();
// The full file name of a shipped library for its Windows name ("storefront.dll" or
// "storelink.dll", without regard to case); empty for any other name.
std::string ShippedStoreLibraryFile(std::string_view AName);

// Unloads a loaded library; an empty name means the name last loaded ("storefront.dll" at
// first). True when the library loaded; False, and nothing loaded, otherwise.
bool LoadStorefrontLibrary(std::string_view AName);
void UnloadStorefrontLibrary();
bool IsStorefrontLoaded();
// InitSteam's result; -1 without library or export.
int32_t StorefrontInit();
// Sends the ids the list text names (a plain number, or delimited items) to the trigger or the
// clear export: the export's result, 0 without ids, -1 without library or export.
int32_t StorefrontSendAchievementList(const std::string& AList, char ADelimiter, char AQuote, bool ATrigger);

}  // namespace kvr
