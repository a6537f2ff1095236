// Small writers of 3D Studio and LightWave object files, built from the formats' chunk tables:
// the fixtures of the reader tests and the seeds of their fuzz targets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kvr::test {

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
using TFaces = std::vector<std::array<int, 3>>;
inline std::string FaceArray(const TFaces& Faces, const std::string& Sub = "") {
  std::string s = U16(static_cast<uint32_t>(Faces.size()));
  for (const auto& f : Faces) s += U16(f[0]) + U16(f[1]) + U16(f[2]) + U16(0);
  return Chunk(0x4120, s + Sub);
}
inline std::string Smooth(const std::vector<uint32_t>& Masks) {
  std::string s;
  for (uint32_t m : Masks) s += U32(m);
  return Chunk(0x4150, s);
}
inline std::string MatGroup(const std::string& Material, const std::vector<int>& Faces) {
  std::string s = Name(Material) + U16(static_cast<uint32_t>(Faces.size()));
  for (int f : Faces) s += U16(f);
  return Chunk(0x4130, s);
}
// A named object holding a triangle mesh (Extra: chunks before the mesh, such as OBJ_HIDDEN).
inline std::string Named(const std::string& ObjectName, const std::string& TriBody, const std::string& Extra = "") {
  return Chunk(0x4000, Name(ObjectName) + Extra + Chunk(0x4100, TriBody));
}
inline std::string File(const std::string& Body, uint16_t Root = 0x4D4D) { return Chunk(Root, Chunk(0x3D3D, Body)); }
inline std::string Color24(uint8_t R, uint8_t G, uint8_t B) { return Chunk(0x0011, std::string{char(R), char(G), char(B)}); }
inline std::string ColorF(float R, float G, float B) { return Chunk(0x0010, F32(R) + F32(G) + F32(B)); }
inline std::string IntPercent(int V) { return Chunk(0x0030, U16(static_cast<uint32_t>(V))); }
inline std::string FloatPercent(float V) { return Chunk(0x0031, F32(V)); }
inline std::string Material(const std::string& MaterialName, const std::string& Body) {
  return Chunk(0xAFFF, Chunk(0xA000, Name(MaterialName)) + Body);
}
// A cube of edge 2 around the origin with its 12 faces counter-clockwise seen from outside.
inline std::string CubePoints() {
  return Points({-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1});
}
inline const TFaces& CubeFaces() {
  static const TFaces faces = {{4, 5, 6}, {4, 6, 7}, {0, 2, 1}, {0, 3, 2}, {0, 4, 7}, {0, 7, 3},
                               {1, 2, 6}, {1, 6, 5}, {0, 1, 5}, {0, 5, 4}, {3, 7, 6}, {3, 6, 2}};
  return faces;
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
inline std::string Layer(const std::string& Name) {
  return Chunk("LAYR", U16(0) + U16(0) + F32(0) + F32(0) + F32(0) + Str(Name));
}
inline std::string Pnts(const std::vector<float>& Coords) {
  std::string s;
  for (float c : Coords) s += F32(c);
  return Chunk("PNTS", s);
}
inline std::string Pols(const std::vector<std::vector<int>>& Polygons, const char* Type = "FACE") {
  std::string s(Type, 4);
  for (const auto& p : Polygons) {
    s += U16(static_cast<uint32_t>(p.size()));
    for (int v : p) s += U16(v);
  }
  return Chunk("POLS", s);
}
inline std::string Tags(const std::vector<std::string>& Names) {
  std::string s;
  for (const auto& n : Names) s += Str(n);
  return Chunk("TAGS", s);
}
inline std::string PTag(const std::vector<std::pair<int, int>>& Pairs) {
  std::string s = "SURF";
  for (const auto& [polygon, tag] : Pairs) s += U16(polygon) + U16(tag);
  return Chunk("PTAG", s);
}
inline std::string Float(const char* Id, float V) { return Sub(Id, F32(V) + U16(0)); }
inline std::string Word(const char* Id, int V) { return Sub(Id, U16(V)); }
inline std::string Surf(const std::string& Name, const std::string& Params, const std::string& Source = "") {
  return Chunk("SURF", Str(Name) + Str(Source) + Params);
}
// A unit quad in the z = 0 plane, counter-clockwise seen from +z.
inline std::string QuadPoints() { return Pnts({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}); }
}  // namespace clwo

}  // namespace kvr::test
