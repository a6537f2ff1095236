// Shared parts of the fuzz targets: the seed corpus each target writes with the project's own
// writers, and the input served as a stream or as a file of the file layer.
//
// A target defines LLVMFuzzerTestOneInput and WriteFuzzSeeds. Run with the environment variable
// KVR_FUZZ_SEEDS_DIR set, a target writes its seeds into that folder and exits instead of fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl/RtlStream.h"

namespace kvrfuzz {

class TSeeds {
public:
  explicit TSeeds(std::string AFolder) : FFolder(std::move(AFolder)) {}
  // One seed file; the name only tells seeds apart.
  void Add(const std::string& AName, std::string_view ABytes);
  void Add(const std::string& AName, kvr::TMemoryStream& AStream) { Add(AName, AStream.View()); }
  int Count() const { return FCount; }

private:
  std::string FFolder;
  int FCount = 0;
};

// Defined by every target.
void WriteFuzzSeeds(TSeeds& ASeeds);

// The input as a memory stream at position 0.
std::unique_ptr<kvr::TMemoryStream> InputStream(const uint8_t* AData, size_t ASize);
inline std::unique_ptr<kvr::TMemoryStream> InputStream(std::string_view AText) {
  return InputStream(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
}

// While it lives, the file layer opens AName as these bytes and every other name as an empty
// file, so names found in the input never reach the disk.
class TServedFile {
public:
  TServedFile(std::string AName, const uint8_t* AData, size_t ASize);
  ~TServedFile();
  TServedFile(const TServedFile&) = delete;
  TServedFile& operator=(const TServedFile&) = delete;
  const std::string& Name() const { return FName; }

private:
  std::string FName;
};

// A private folder of this process below the temporary folder, created on first use and removed
// at exit.
const std::string& ScratchFolder();

// Reads the input from its first byte on: a selector byte followed by the rest.
struct TSplitInput {
  uint8_t Selector = 0;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};
inline TSplitInput SplitSelector(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return {};
  return {AData[0], AData + 1, ASize - 1};
}
// A seed with a selector byte in front.
inline std::string WithSelector(uint8_t ASelector, std::string_view ABytes) {
  return std::string(1, static_cast<char>(ASelector)) + std::string(ABytes);
}

}  // namespace kvrfuzz
