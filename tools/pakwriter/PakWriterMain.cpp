// pakwriter: packs the files below a folder into a pak archive.
//
//   pakwriter [options] <output.pak> <folder>
//     --scramble-directory   scramble the directory
//     --scramble-data        scramble every entry's data
//     --key <32 hex digits>  the scramble table (default: the program's setting or built-in table)
//     --settings <file>      read the "PakScrambleKey" setting from this file
//     --magic PACK|PACZ      the header magic (default PACK)
//
// Entry names are the files' paths relative to the folder in the lookup form (".\a\b.txt").
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/files/KVRAtomicFileStream.h"
#include "tools/pakwriter/KVRPakWriter.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  bool scrambleDirectory = false, scrambleData = false;
  std::string magic = "PACK", output, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scramble-directory") {
      scrambleDirectory = true;
    } else if (a == "--scramble-data") {
      scrambleData = true;
    } else if (a == "--key" && i + 1 < argc) {
      if (!kvr::SetPakScrambleTableFromText(argv[++i])) {
        std::cerr << "pakwriter: the key must be 32 hexadecimal digits\n";
        return 2;
      }
    } else if (a == "--settings" && i + 1 < argc) {
      kvr::LoadPakScrambleTableSetting(argv[++i]);
    } else if (a == "--magic" && i + 1 < argc) {
      magic = argv[++i];
      if (magic.size() != 4) {
        std::cerr << "pakwriter: the magic has four characters\n";
        return 2;
      }
    } else if (output.empty()) {
      output = a;
    } else if (folder.empty()) {
      folder = a;
    } else {
      std::cerr << "pakwriter: unexpected argument " << a << "\n";
      return 2;
    }
  }
  if (output.empty() || folder.empty()) {
    std::cerr << "usage: pakwriter [--scramble-directory] [--scramble-data] [--key HEX] [--settings FILE]"
                 " [--magic PACK|PACZ] <output.pak> <folder>\n";
    return 2;
  }
  std::vector<kvr::TPakWriterEntry> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), folder).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    entries.push_back({".\\" + rel, data.str(), scrambleData});
  }
  if (ec) {
    std::cerr << "pakwriter: cannot read " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  const std::string bytes = kvr::BuildPakBytes(entries, scrambleDirectory, magic.c_str());
  // The archive replaces an older one only when it is complete.
  try {
    kvr::TKVRAtomicFileStream out(output);
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    out.Commit();
  } catch (const std::exception& e) {
    std::cerr << "pakwriter: cannot write " << output << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "pakwriter: " << entries.size() << " entries written to " << output << "\n";
  return 0;
}
