// The local store file of the store libraries, read from disk as the libraries read it at start.
// Every line either reads or gives one warning. What was read must save and read back to the same
// text without a warning.
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "store/StoreFile.h"

namespace {

using kvr::storelocal::TStoreData;

std::string FileBytes(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TStoreData d;
  // The lowest 32-bit value is spelled as a subtraction because 2147483648 does not fit an int, so
  // negating it would not give an int constant.
  d.Ints["kills"] = -2147483647 - 1;
  d.Ints["wins"] = 12;
  d.Floats["range"] = 2.5f;
  // Below the smallest normal float (about 1.18e-38), so this seed carries a subnormal value
  // through the text form.
  d.Floats["tiny"] = 1.0e-40f;
  d.Achievements["WIN"] = 1700000000u;
  d.Achievements["LOCKED"] = 0;
  d.NumberedAchievements[-3] = 4294967295u;
  d.NumberedAchievements[7] = 0;
  d.Board("empty").Sort = 1;
  kvr::storelocal::TStoreBoard& best = d.Board("best");
  best.Sort = 2;
  best.Display = 3;
  best.HasScore = true;
  best.Score = 1234;
  best.Details = {5, -6, 2147483647};
  const std::string file = ScratchFolder() + "/store.txt";
  if (!kvr::storelocal::SaveStoreFile(file, d)) std::exit(1);
  ASeeds.Add("store", FileBytes(file));
  TStoreData one;
  one.Board("only").HasScore = true;
  if (!kvr::storelocal::SaveStoreFile(file, one)) std::exit(1);
  ASeeds.Add("board", FileBytes(file));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string file = kvrfuzz::ScratchFolder() + "/input.txt";
  {
    // The inner block closes the stream, which flushes the bytes to disk before LoadStoreFile
    // opens the same file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
    if (!out) std::abort();
  }
  TStoreData d;
  d.Ints["stale"] = 1;
  size_t lines = 0, warnings = 0;
  for (size_t i = 0; i < ASize; ++i) lines += AData[i] == '\n';
  kvr::storelocal::LoadStoreFile(file, d, [&](const std::string&) { ++warnings; });
  // The extra one allows for a last line without a newline: "a\nb" holds one newline but two
  // lines, so two warnings are still accepted.
  if (warnings > lines + 1) std::abort();
  for (const auto& [name, board] : d.Boards)
    if (!TStoreData::ValidName(name) || board.Details.size() > kvr::storelocal::MaxScoreDetails) std::abort();
  // A board listed twice in the order, or missing from it, would make the two sizes differ.
  if (d.BoardOrder.size() != d.Boards.size()) std::abort();
  const std::string saved = d.SaveText();
  TStoreData again;
  // Text from the program's own writer has to load silently, so a single warning here ends the
  // run. The comparison after it is on saved text, not on the fields.
  again.LoadText(saved, [](const std::string&) { std::abort(); });
  if (again.SaveText() != saved) std::abort();
  return 0;
}
