// The C interface of the two store libraries that ship beside the programs: libstorefront.so
// (achievements by number) and libstorelink.so (the store client). The programs load them at run
// time by full path and look their exports up by name; this header only describes the exports'
// types and the layouts of the values the client library hands to callbacks. It includes nothing
// of the engine, so that the libraries link nothing of it.
#pragma once

#include <cstdint>

extern "C" {

// ---- libstorefront.so ----
using TStorefrontInit = int32_t (*)();
using TStorefrontAchievements = int32_t (*)(int32_t ACount, const int32_t* AIds);

// ---- libstorelink.so ----
// Number of callback slots the client registers, and the forwarder a slot calls: the address and
// size of the callback's value block (the layout of each slot's values below), and for the one
// slot that carries a text, its address (at most 128 characters; nil for every other slot).
inline constexpr int StoreCallbackSlotCount = 145;
using TStoreCallbackForwarder = void (*)(const void* AValues, uint32_t ASize, const char* AText);
// The warning hook the client calls with a severity (0 information, else warning) and a text.
using TStoreWarningHook = void (*)(int32_t ASeverity, const char* AText);

}  // extern "C"

namespace kvr::storeabi {

// The slots the client library fires, with their value blocks. Every value lies at the offset
// the program's forwarder table gives for the slot.
enum : int {
  SlotLeaderboardFound = 83,     // leaderboard u64 @0, found u8 @8
  SlotScoreUploaded = 84,        // leaderboard u64 @0, success i32 @8, score i32 @12, changed i32 @16
  SlotEntriesDownloaded = 85,    // entries u64 @0, count i32 @8
  SlotStatsReceived = 130,       // game id u64 @0, result i32 @8
  SlotStatsStored = 133,         // game id u64 @0, result i32 @8
  SlotUserStatsReceived = 135,   // game id u64 @0, result i32 @8, user u64 @16
  SlotCurrentPlayers = 136,      // success i32 @0, players i32 @8
  SlotGlobalPercentages = 139,   // game id u64 @0, result i32 @8
  SlotGlobalStats = 140,         // game id u64 @0, result i32 @8
};

#pragma pack(push, 1)
struct TLeaderboardFound {
  uint64_t Leaderboard;
  uint8_t Found;
  uint8_t Pad[7];
};
struct TScoreUploaded {
  uint64_t Leaderboard;
  int32_t Success, Score, Changed, GlobalRank;
};
struct TEntriesDownloaded {
  uint64_t Entries;
  int32_t Count, Pad;
};
struct TGameResult {
  uint64_t GameId;
  int32_t Result, Pad;
};
struct TUserStatsReceived {
  uint64_t GameId;
  int32_t Result, Pad;
  uint64_t User;
};
struct TCurrentPlayers {
  int32_t Success, Pad, Players, Pad2;
};
// A downloaded leaderboard entry (the 32-byte block scripts hand over).
struct TLeaderboardEntry {
  uint64_t User;
  int32_t GlobalRank, Score, Details, Pad;
  uint64_t Content;
};
#pragma pack(pop)
static_assert(sizeof(TLeaderboardEntry) == 32);

// The store's results: 1 means OK.
inline constexpr int32_t ResultOK = 1, ResultFail = 2;

}  // namespace kvr::storeabi
