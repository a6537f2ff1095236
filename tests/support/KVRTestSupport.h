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

// Runs a test in a fresh folder of its own (file names relative to the working folder land
// there); the old working folder comes back on destruction.
class TWorkFolder {
public:
  TWorkFolder() : FOld(std::filesystem::current_path()) { std::filesystem::current_path(Dir.Path()); }
  ~TWorkFolder() { std::filesystem::current_path(FOld); }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  TempDir Dir;

private:
  std::filesystem::path FOld;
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
