// Reading an OBJ file of 1,000,000 triangles (a grid of 708 x 708 positions with texture
// coordinates and normals, faces naming all three) through the base mesh and the registered OBJ
// format, against a plain line scanner that parses the same numbers with strtod and strtol into
// arrays in the same run. Both report the bytes they read per second; the reader should keep at
// least half the scanner's rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"

using namespace kvr;

namespace {

constexpr int kSide = 708;  // two triangles per grid square, 1,000,000 in all
constexpr int kFaces = 1000000;

const std::string& ObjText() {
  static const std::string text = [] {
    std::string s;
    s.reserve(64u << 20);
    char line[96];
    for (int y = 0; y <= kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\nvn 0 0 1\n", x * 0.01, y * 0.01,
                 (x * y % 97) * 0.001, x / double(kSide), y / double(kSide));
        s += line;
      }
    int faces = 0;
    for (int y = 0; y < kSide && faces < kFaces; ++y)
      for (int x = 0; x + 1 < kSide && faces < kFaces; ++x) {
        const int a = y * kSide + x + 1, b = a + 1, c = a + kSide, d = c + 1;
        snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
        s += line;
        if (++faces == kFaces) break;
        snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
        s += line;
        ++faces;
      }
    return s;
  }();
  return text;
}

void BM_ReadObjThroughTheFormat(benchmark::State& state) {
  const std::string& text = ObjText();
  for (auto _ : state) {
    TKVRBaseMesh mesh;
    TStringStream stream(text);
    mesh.LoadFromStream("grid.obj", &stream);
    benchmark::DoNotOptimize(mesh.MeshObjects().Count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadObjThroughTheFormat)->Unit(benchmark::kMillisecond);

// The same numbers with strtod and strtol, line by line, into plain arrays.
void BM_PlainLineScanner(benchmark::State& state) {
  const std::string& text = ObjText();
  for (auto _ : state) {
    std::vector<float> positions, texCoords, normals;
    std::vector<int> corners;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
      const char* eol = p;
      while (eol < end && *eol != '\n') ++eol;
      char* q = nullptr;
      if (p[0] == 'v' && p[1] == ' ') {
        ++p;
        for (int k = 0; k < 3; ++k, p = q) positions.push_back(std::strtof(p, &q));
      } else if (p[0] == 'v' && p[1] == 't') {
        p += 2;
        for (int k = 0; k < 2; ++k, p = q) texCoords.push_back(std::strtof(p, &q));
      } else if (p[0] == 'v' && p[1] == 'n') {
        p += 2;
        for (int k = 0; k < 3; ++k, p = q) normals.push_back(std::strtof(p, &q));
      } else if (p[0] == 'f') {
        ++p;
        while (p < eol) {
          corners.push_back(int(std::strtol(p, &q, 10)) - 1);
          if (q == p) break;
          p = *q == '/' ? q + 1 : q;
        }
      }
      p = eol + 1;
    }
    benchmark::DoNotOptimize(corners.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlainLineScanner)->Unit(benchmark::kMillisecond);

}  // namespace
