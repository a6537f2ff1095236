// The local store that the store libraries keep in the user data folder: statistics,
// achievements with their unlock times, and leaderboards with the local user's score. The file
// holds one value per line ("int NAME VALUE", "float NAME VALUE", "ach NAME TIME", "id NUMBER
// TIME", "board NAME SORT DISPLAY [SCORE DETAIL...]"); it is written to a temporary file that is
// renamed over the old one. A damaged file loads every line that reads; each other line gives one
// warning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::storelocal {

struct TStoreBoard {
  int32_t Sort = 0, Display = 0;
  bool HasScore = false;
  int32_t Score = 0;
  std::vector<int32_t> Details;
};

// The most score details a board keeps.
inline constexpr size_t MaxScoreDetails = 64;

struct TStoreData {
  std::map<std::string, int32_t> Ints;
  std::map<std::string, float> Floats;
  std::map<std::string, uint32_t> Achievements;  // unlock time, 0 while locked
  std::map<int32_t, uint32_t> NumberedAchievements;
  std::map<std::string, TStoreBoard> Boards;
  std::vector<std::string> BoardOrder;  // boards in the order they became known

  // A name the file can hold: 1 to 255 printable characters without blanks.
  static bool ValidName(std::string_view AName);
  TStoreBoard& Board(const std::string& AName);
  void Clear();
  // Replaces the contents with what the text holds; AWarn receives one text per line ignored.
  void LoadText(std::string_view AText, const std::function<void(const std::string&)>& AWarn);
  std::string SaveText() const;
};

using TStoreWarn = std::function<void(const std::string&)>;
// Reads the file (a missing file gives empty contents and no warning).
void LoadStoreFile(const std::string& AFileName, TStoreData& AData, const TStoreWarn& AWarn);
// Writes the file through a temporary file beside it; false, and the old file kept, on failure.
bool SaveStoreFile(const std::string& AFileName, const TStoreData& AData);
// The folder of the local store ("$XDG_DATA_HOME/kelvaros/store/", else below
// "$HOME/.local/share"), made when missing; ends with "/".
std::string StoreFolder();

}  // namespace kvr::storelocal
