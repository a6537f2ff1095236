#pragma once
// Helpers shared by the test executables.
#include <filesystem>
#include <string>

namespace kvr::test {

// A fresh folder below the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  // Writes a file below the folder (creating sub-folders) and returns its full path.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;

private:
  std::filesystem::path FPath;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

// The folder of the running test's sources, where its fixtures lie (defined per test executable).
inline std::filesystem::path TestSourceDir() {
#ifdef KVR_TEST_DIR
  return KVR_TEST_DIR;
#else
  return std::filesystem::current_path();
#endif
}

}  // namespace kvr::test
