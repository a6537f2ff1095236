/*
 * Seeds go to disk as separate files, while fuzz input reaches a target through a memory stream,
 * through hooks in the file layer or through a scratch folder. The hooks and the scratch folder
 * name are process-wide state. At startup the initializer mutes debug output and, in seed mode,
 * runs the target's seed writer and exits before any input is tried.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"

namespace kvrfuzz {

void TSeeds::Add(const std::string& AName, std::string_view ABytes) {
  std::ofstream out(FFolder + "/" + AName, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz seeds: cannot write %s/%s\n", FFolder.c_str(), AName.c_str());
    std::exit(1);
  }
  ++FCount;
}

std::unique_ptr<kvr::TMemoryStream> InputStream(const uint8_t* AData, size_t ASize) {
  auto s = std::make_unique<kvr::TMemoryStream>();
  if (ASize) s->WriteBuffer(AData, static_cast<int64_t>(ASize));
  // Writing leaves the position behind the last byte, so without the rewind a reader would start
  // at the end.
  s->SetPosition(0);
  return s;
}

TServedFile::TServedFile(std::string AName, const uint8_t* AData, size_t ASize) : FName(std::move(AName)) {
  std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  const std::string name = FName;
  // The lambdas hold their own copies of the name and bytes, so the caller's buffer may go away
  // while the hooks are installed.
  kvr::SetFileStreamOpenHook([name, bytes](const std::string& AFile, uint16_t) -> std::unique_ptr<kvr::TStream> {
    if (AFile == name) return InputStream(bytes);
    return std::make_unique<kvr::TMemoryStream>();
  });
  kvr::SetFileStreamExistsHook([name](const std::string& AFile) { return AFile == name; });
}

// Both hooks are set to null, not back to earlier ones, so two instances must not overlap.
TServedFile::~TServedFile() {
  kvr::SetFileStreamOpenHook(nullptr);
  kvr::SetFileStreamExistsHook(nullptr);
}

namespace {
std::string GScratch;
void RemoveScratch() {
  // The error code overload keeps a failed removal from throwing during exit.
  std::error_code ec;
  if (!GScratch.empty()) std::filesystem::remove_all(GScratch, ec);
}
}  // namespace

const std::string& ScratchFolder() {
  if (GScratch.empty()) {
    // The process id keeps fuzz processes running in parallel out of each other's folder.
    GScratch = (std::filesystem::temp_directory_path() / ("kvr-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(GScratch);
    std::atexit(RemoveScratch);
  }
  return GScratch;
}

}  // namespace kvrfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvr::SetDebugMute(true);
  if (const char* folder = std::getenv("KVR_FUZZ_SEEDS_DIR")) {
    std::filesystem::create_directories(folder);
    kvrfuzz::TSeeds seeds(folder);
    kvrfuzz::WriteFuzzSeeds(seeds);
    std::printf("fuzz seeds: %d written to %s\n", seeds.Count(), folder);
    // A run that wrote no seeds exits with 1, so a calling script sees it as failed.
    std::exit(seeds.Count() > 0 ? 0 : 1);
  }
  return 0;
}
