// Pak archives mounted by the file layer from a file, every entry then read through the layer.
#include <fstream>

#include "FuzzSupport.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRPak.h"
#include "tools/pakwriter/KVRPakWriter.h"

// The same entries are packed in several forms, plus an archive without entries.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  std::string noise;
  // The cast keeps the low eight bits: for i = 10, 370 ^ 1 is 371, stored as byte 115.
  for (int i = 0; i < 300; ++i) noise += static_cast<char>((i * 37) ^ (i >> 3));
  // Two names differ only in letter case, and one entry has no content.
  const std::vector<kvr::TPakWriterEntry> entries = {
      {".\\data\\a.txt", "alpha", false},
      {".\\data\\b.bin", noise, true},
      {".\\Data\\Dup.txt", "first", false},
      {".\\data\\dup.txt", "second", false},
      {".\\x\\deep\\c.txt", "", false},
  };
  ASeeds.Add("plain", kvr::BuildPakBytes(entries, false));
  ASeeds.Add("scrambled", kvr::BuildPakBytes(entries, true));
  ASeeds.Add("pacz", kvr::BuildPakBytes(entries, true, "PACZ"));
  ASeeds.Add("empty", kvr::BuildPakBytes({}, false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string& folder = kvrfuzz::ScratchFolder();
  {
    // The inner block closes the file before mounting, so all bytes are written out; trunc drops
    // the tail of a longer earlier input.
    std::ofstream out(folder + "/fuzz.pak", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
  }
  kvr::TKVRApplicationFileIO io;
  kvr::MountPaks(&io, folder, false);
  // Names are gathered from every mounted pak before any entry is opened.
  std::vector<std::string> names;
  for (int p = 0; p < io.PakCollection()->Count(); ++p) {
    kvr::TKVRPak* pak = io.PakCollection()->GetPak(p);
    for (int i = 0; i < pak->EntryCount(); ++i) names.push_back(pak->GetEntryName(i));
  }
  std::vector<std::string> found;
  io.FindFiles("*.txt", found);
  char buffer[4096];
  for (size_t i = 0; i < names.size(); ++i) {
    // Caught per entry, so one damaged entry does not stop the rest.
    try {
      std::unique_ptr<kvr::TStream> s = io.OpenFromPaks(names[i], kvr::fmFileLoad, i % 2 == 1);
      if (!s) continue;
      int64_t total = 0;
      // Stops once the total reaches 1 MiB, which bounds the time an entry can take.
      for (int64_t got; total < (1 << 20) && (got = s->Read(buffer, sizeof buffer)) > 0;) total += got;
      // From one byte before the end, a two-byte read has to cross it.
      s->Seek(-1, kvr::TSeekOrigin::soEnd);
      (void)s->Read(buffer, 2);
    } catch (const std::exception&) {
    }
    (void)io.StreamExists(names[i]);
  }
  return 0;
}
