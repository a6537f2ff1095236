#pragma once
// Builds pak archives: the header, every entry's data, then the directory. Shared by the
// pakwriter tool and the tests; scrambling uses the same table as the reader.
#include <cstring>
#include <string>
#include <vector>

#include "core/files/KVRBytes.h"
#include "core/files/KVRPak.h"

namespace kvr {

struct TPakWriterEntry {
  std::string Name;  // in the lookup form, ".\folder\file.ext"
  std::string Data;
  bool Scrambled = false;
};

inline std::string BuildPakBytes(const std::vector<TPakWriterEntry>& Entries, bool ScrambleDirectory,
                                 const char* Magic = "PACK") {
  std::string out(PakHeaderSize, '\0');
  std::vector<uint64_t> offsets;
  for (const TPakWriterEntry& e : Entries) {
    offsets.push_back(out.size());
    std::string data = e.Data;
    if (e.Scrambled) UnscramblePakBytes(data.data(), data.size(), 0);
    out += data;
  }
  const uint64_t directoryOffset = out.size();
  std::string directory;
  for (size_t i = 0; i < Entries.size(); ++i) {
    PutLE(directory, offsets[i], 8);
    PutLE(directory, Entries[i].Data.size(), 8);
    PutLE(directory, Entries[i].Name.size(), 4);
    PutLE(directory, Entries[i].Scrambled ? 1u : 0u, 4);
    directory += Entries[i].Name;
  }
  if (ScrambleDirectory) UnscramblePakBytes(directory.data(), directory.size(), 0);
  out += directory;
  std::string header;
  header.append(Magic, 4);
  PutLE(header, ScrambleDirectory ? 1u : 0u, 4);
  PutLE(header, directoryOffset, 8);
  PutLE(header, Entries.size(), 8);
  std::memcpy(out.data(), header.data(), PakHeaderSize);
  return out;
}

}  // namespace kvr
