// Fixtures of the model reader tests: a working folder the file layer resolves names in, and
// small image files written there.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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

// Little-endian fields and chunks of the 3D Studio format.
namespace c3ds {
inline std::string U16(uint32_t V) { return {char(V & 0xFF), char((V >> 8) & 0xFF)}; }
inline std::string U32(uint32_t V) { return U16(V & 0xFFFF) + U16(V >> 16); }
inline std::string F32(float V) {
  uint32_t u;
  std::memcpy(&u, &V, 4);
  return U32(u);
}
inline std::string Name(const std::string& S) { return S + '\0'; }
// A chunk: identifier, length (header, data and sub-chunks), then the body.
inline std::string Chunk(uint16_t Tag, const std::string& Body) {
  return U16(Tag) + U32(static_cast<uint32_t>(Body.size() + 6)) + Body;
}
inline std::string Points(std::initializer_list<float> Coords) {
  std::string s = U16(static_cast<uint32_t>(Coords.size() / 3));
  for (float c : Coords) s += F32(c);
  return Chunk(0x4110, s);
}
}  // namespace c3ds

// Big-endian fields and chunks of the LightWave object format.
namespace clwo {
inline std::string U16(uint32_t V) { return {char((V >> 8) & 0xFF), char(V & 0xFF)}; }
inline std::string U32(uint32_t V) { return U16(V >> 16) + U16(V & 0xFFFF); }
inline std::string F32(float V) {
  uint32_t u;
  std::memcpy(&u, &V, 4);
  return U32(u);
}
// A NUL-terminated string padded to an even length.
inline std::string Str(const std::string& S) {
  std::string s = S + '\0';
  if (s.size() % 2 != 0) s += '\0';
  return s;
}
// A chunk (4-byte size) padded to an even length; a sub-chunk has a 2-byte size.
inline std::string Chunk(const char* Id, const std::string& Body) {
  std::string s = std::string(Id, 4) + U32(static_cast<uint32_t>(Body.size())) + Body;
  if (Body.size() % 2 != 0) s += '\0';
  return s;
}
inline std::string Sub(const char* Id, const std::string& Body) {
  std::string s = std::string(Id, 4) + U16(static_cast<uint32_t>(Body.size())) + Body;
  if (Body.size() % 2 != 0) s += '\0';
  return s;
}
inline std::string Form(const std::string& Body, const char* Type = "LWO2", const char* Magic = "FORM") {
  return std::string(Magic, 4) + U32(static_cast<uint32_t>(Body.size() + 4)) + std::string(Type, 4) + Body;
}
}  // namespace clwo

}  // namespace kvr::test
