// The demo world's generator against the committed data folder: a fresh run into an empty folder
// writes every file that data/ holds with the same bytes. Maps are zip files whose entry carries the
// time of writing, so a map is compared by the bytes its entry holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// The lines a command prints; the command's exit status in status.
std::vector<std::string> RunCommand(const std::string& command, int& status) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return status = -1, lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  status = pclose(pipe);
  return lines;
}

// ".\data\maps\demo.map" as a path below the folder.
fs::path Below(const fs::path& folder, std::string name) {
  if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
  for (char& c : name)
    if (c == '\\') c = '/';
  return folder / name;
}

std::string MapEntryBytes(const fs::path& file) {
  std::unique_ptr<TStream> zip = CreateFileZipStream(file.string(), fmFileLoad, true);
  if (!zip) return {};
  std::string bytes(size_t(zip->Size()), '\0');
  zip->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

TEST(DemoGenerator, ReproducesTheCommittedDataFolder) {
  test::TempDir out;
  int status = 0;
  const std::vector<std::string> files =
      RunCommand(std::string(KVR_BIN_DIR) + "/demogen --out " + out.Path().string() + " 2>/dev/null", status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(files.size(), 10u);
  const fs::path committed = KVR_SOURCE_DIR;
  for (const std::string& name : files) {
    const fs::path made = Below(out.Path(), name), kept = Below(committed, name);
    ASSERT_TRUE(fs::exists(kept)) << name << " is written by the generator but not committed";
    if (made.extension() == ".map") {
      const std::string bytes = MapEntryBytes(made);
      EXPECT_GT(bytes.size(), 100000u) << name;
      EXPECT_TRUE(bytes == MapEntryBytes(kept)) << name << " differs from its generator's output";
    } else {
      EXPECT_TRUE(test::ReadFileBytes(made) == test::ReadFileBytes(kept)) << name << " differs from its generator's output";
    }
  }
}

TEST(DemoGenerator, RefusesUnknownArguments) {
  int status = 0;
  RunCommand(std::string(KVR_BIN_DIR) + "/demogen --frobnicate 2>/dev/null", status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
}

}  // namespace
}  // namespace kvr
