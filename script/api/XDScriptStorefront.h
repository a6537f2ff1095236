// The store natives: the achievements library (XStorefront.h), and the store client library
// "storelink.dll" (our libstorelink.so beside the programs) with its utilities, user, statistics,
// achievements, leaderboards, friends, apps and callbacks. Every native tests its own export and
// gives 0, False or the empty text without it. Strings go to the library as copies; variables
// and buffers go as host addresses of guest memory only after the whole range was found mapped
// and writable (else the native gives its neutral result); 64-bit ids and call handles live in
// 8-byte guest blocks, made when the variable holds nil.
#pragma once

#include <string>

namespace kvr {

class TXDMScript;

void RegisterStoreNatives(TXDMScript& AManager);
void InstallScriptStorefrontUnit();

// The client library: loaded by StorelinkInit with "storelink.dll" or the empty name only.
bool LoadStorelinkLibrary(const std::string& AName);
void UnloadStorelinkLibrary();
bool IsStorelinkLoaded();
// A bound export of the loaded client library; nil without library or export.
void* StorelinkExport(const char* AName);

}  // namespace kvr
