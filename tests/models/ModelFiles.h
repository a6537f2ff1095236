// Fixtures of the model reader tests: a working folder the file layer resolves names in, small
// image files written there, and vector comparisons for the expectations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <ostream>

#include "core/maths/KVRVectorTypes.h"
#include "support/KVRTestSupport.h"

namespace kvr {
// Value comparison for the expectations and a readable form in failure messages.
inline bool operator==(const TVector4f& a, const TVector4f& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}
inline bool operator==(const TAffineVector& a, const TAffineVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }
inline void PrintTo(const TAffineVector& v, std::ostream* os) { *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ")"; }
inline void PrintTo(const TVector4f& v, std::ostream* os) {
  *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ", " << v.W << ")";
}
}  // namespace kvr

namespace kvr::test {

// A fresh folder made the current one (the file layer resolves relative names there) for the
// fixture's life.
class TModelFolder {
 public:
  TModelFolder() : FOld(std::filesystem::current_path()) {
    std::filesystem::create_directories(FDir.Path() / "data");
    std::filesystem::current_path(FDir.Path() / "data");
  }
  ~TModelFolder() { std::filesystem::current_path(FOld); }
  TModelFolder(const TModelFolder&) = delete;
  TModelFolder& operator=(const TModelFolder&) = delete;

  std::filesystem::path Write(const std::string& Relative, const std::string& Bytes) const {
    return FDir.Write("data/" + Relative, Bytes);
  }
  // An uncompressed 32-bit Targa image of one colour (0xAARRGGBB).
  std::filesystem::path WriteImage(const std::string& Relative, int Width, int Height, uint32_t Color) const {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(Width);
    tga[14] = static_cast<char>(Height);
    tga[16] = 32;
    for (int i = 0; i < Width * Height; ++i)
      for (int b = 0; b < 4; ++b) tga += static_cast<char>((Color >> (8 * b)) & 0xFF);
    return Write(Relative, tga);
  }
  // A file beside the working folder, which names from model files must not reach.
  std::filesystem::path WriteOutside(const std::string& Name, const std::string& Bytes) const {
    return FDir.Write(Name, Bytes);
  }

 private:
  TempDir FDir;
  std::filesystem::path FOld;
};

}  // namespace kvr::test
