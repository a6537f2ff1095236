/*
 * Parses text grid maps into rows of characters; Maps() builds the list on its first call and
 * returns that same list afterwards, so later changes to the environment or folder have no effect.
 */
#pragma once
// The octile grid maps of the benchmarks: the ".map" files of the folder named by KVR_GRID_MAPS,
// read once, in name order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvrbench {

struct TGridMap {
  std::string Name;
  int32_t Width = 0, Height = 0;
  std::vector<std::string> Rows;
};

// Appends to Rows, so the caller passes a fresh map; false means no positive width or too few
// rows.
inline bool LoadMap(const std::filesystem::path& file, TGridMap& map) {
  std::ifstream in(file);
  std::string word;
  map.Name = file.stem().string();
  while (in >> word && word != "map") {
    if (word == "height") in >> map.Height;
    if (word == "width") in >> map.Width;
    // Consumes the type's value, so that a value of "map" cannot end the header early.
    if (word == "type") in >> word;
  }
  std::string line;
  // Drops the rest of the "map" line, which would otherwise become the first row.
  std::getline(in, line);
  while (int32_t(map.Rows.size()) < map.Height && std::getline(in, line)) map.Rows.push_back(line);
  return map.Width > 0 && int32_t(map.Rows.size()) == map.Height;
}

inline bool Blocked(char c) { return c == '@' || c == 'O' || c == 'T' || c == 'W'; }

inline const std::vector<TGridMap>& Maps() {
  static const std::vector<TGridMap> maps = [] {
    std::vector<TGridMap> out;
    const char* folder = std::getenv("KVR_GRID_MAPS");
    if (!folder || !*folder || !std::filesystem::is_directory(folder)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".map") files.push_back(entry.path());
    // Directory iteration order is unspecified; sorting keeps indices into the list stable between
    // runs.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      TGridMap map;
      if (LoadMap(f, map)) out.push_back(std::move(map));
    }
    return out;
  }();
  return maps;
}

}  // namespace kvrbench
