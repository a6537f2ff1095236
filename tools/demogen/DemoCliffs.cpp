// The demo world's cliffs: one low-polygon mesh per cliff pattern (written by the engine's OBJ
// writer), the cliff texture and material, the cliff block set naming the meshes, and the plateau
// with its mesa and ramps that the demo map raises through the terrain's own paint tool. (The
// world grid tags the cliffs' faces from the slope table of the objects' libraries.)
//
// A cliff block's mesh is placed on its cell rolled by 90 degrees: a vertex (x, y, z) of the file
// stands at (z, -x, -y) from the cell's first corner. So the file's z runs along the cell's X, -y
// along its Z and -x is the height above the cell's lowest level.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "core/text/KVRParser.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFileObj.h"
#include "models/KVRMeshObjects.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "tools/demogen/DemoGen.h"
#include "tools/demogen/DemoNoise.h"

namespace kvr::demo {

namespace {

constexpr const char* cCliffTexture = ".\\data\\textures\\terrain\\cliff.bmp";
constexpr const char* cCliffMaterial = "Cliff";
// Cliffs are drawn up to this distance from the camera (the material's tag).
constexpr int32_t cCliffDrawDistance = 400;

// The mesh lattice along each axis of the cell: dense where the wall stands, sparse at the edges.
constexpr std::array<double, 5> cLattice = {0, 0.3, 0.5, 0.7, 1};

// Snaps a coordinate to 1/64, which keeps the written numbers short and exact.
float Snap(double v) { return float(std::round(v * 64) / 64); }

// The steep rise of a wall across the middle of the cell.
double Step(double t) {
  const double s = std::clamp((t - 0.2) / 0.6, 0.0, 1.0);
  return s * s * (3 - 2 * s);
}

// The level a pattern letter stands for: "A" 0, "B" 1, "C" 2; in a ramp piece "H" is the ramp's top
// and "L" its middle (the terrain draws a ramp point half a level up).
double LetterLevel(char c) {
  switch (c) {
    case 'B':
    case 'H':
      return 1;
    case 'C':
      return 2;
    case 'L':
      return 0.5;
    default:
      return 0;
  }
}

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

// The height of a cell's surface above its lowest level at (X, Z), the cell's corners (0, 0),
// (1, 0), (0, 1), (1, 1) in the pattern's letter order.
struct TBlockShape {
  std::array<double, 4> Corners{};
  // Ramp pieces: the corners on the ramp's side (two of them, along one axis) fall evenly; the
  // other two lines meet the cliff beside the ramp, and across the piece the wall steps.
  bool Ramp = false;
  bool AlongX = false;        // the ramp's corners lie on one line of X
  bool RampAtHigh = false;    // on the line Z = 1 (along X) or X = 1 (along Z)

  double Height(double X, double Z) const {
    const auto& c = Corners;
    if (!Ramp) {
      const double sx = Step(X), sz = Step(Z);
      return Lerp(Lerp(c[0], c[1], sx), Lerp(c[2], c[3], sx), sz);
    }
    // t runs along the ramp's axis, s across it.
    const double t = AlongX ? X : Z, s = AlongX ? Z : X;
    // The two lines: at s = 0 (corners 0 and 1 along X, 0 and 2 along Z) and at s = 1.
    const double a0 = c[0], a1 = AlongX ? c[1] : c[2], b0 = AlongX ? c[2] : c[1], b1 = c[3];
    auto line = [&](double v0, double v1, bool ramp) { return ramp || std::fabs(v1 - v0) < 0.75 ? Lerp(v0, v1, t) : Lerp(v0, v1, Step(t)); };
    return Lerp(line(a0, a1, !RampAtHigh), line(b0, b1, RampAtHigh), Step(s));
  }
};

// The shape a pattern names. A ramp piece ("HBLA0", "HBLA1", ...) covers two cells along the ramp:
// the first holds the letters' corners, the second lies beyond its far edge, where the ramp's side
// falls on to the ground.
TBlockShape ShapeOf(const std::string& pattern) {
  TBlockShape shape;
  for (int k = 0; k < 4; ++k) shape.Corners[size_t(k)] = LetterLevel(pattern[size_t(k)]);
  if (!IsSeamPattern(pattern)) return shape;
  shape.Ramp = true;
  std::array<bool, 4> onRamp{};
  for (int k = 0; k < 4; ++k) onRamp[size_t(k)] = pattern[size_t(k)] == 'H' || pattern[size_t(k)] == 'L';
  shape.AlongX = (onRamp[0] && onRamp[1]) || (onRamp[2] && onRamp[3]);
  shape.RampAtHigh = shape.AlongX ? onRamp[2] : onRamp[1];
  if (pattern.size() > 4 && pattern[4] == '1') {
    // Corners at the start and at the end of the ramp's axis, for each of the two lines.
    const std::array<std::pair<int, int>, 2> lines = shape.AlongX ? std::array<std::pair<int, int>, 2>{{{0, 1}, {2, 3}}}
                                                                   : std::array<std::pair<int, int>, 2>{{{0, 2}, {1, 3}}};
    std::array<double, 4> next{};
    for (const auto& [start, end] : lines) {
      const double a = shape.Corners[size_t(start)], b = shape.Corners[size_t(end)];
      next[size_t(start)] = b;
      next[size_t(end)] = onRamp[size_t(end)] ? std::clamp(2 * b - a, 0.0, 1.0) : b;
    }
    shape.Corners = next;
  }
  return shape;
}

// The mesh of one pattern: a lattice over the cell, its inner points shaken a little so that the
// rock does not look machined, every face a triangle. The cell's edges stay straight so that
// neighbouring blocks and the ground meet without gaps.
void BuildBlockMesh(TKVRBaseMesh& mesh, const std::string& pattern, uint32_t seed) {
  const TBlockShape shape = ShapeOf(pattern);
  const bool ramp = shape.Ramp;
  const int n = int(cLattice.size());
  auto* object = new TMeshObject(&mesh.MeshObjects());
  object->Layout = mlFaceGroups;
  auto* faces = new TOBJFGVertexNormalTexIndexList(&object->Groups);
  faces->Mode = objmPolygons;
  faces->Name = "cliff";
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double X = cLattice[size_t(i)], Z = cLattice[size_t(j)];
      const bool inner = i > 0 && j > 0 && i < n - 1 && j < n - 1;
      if (inner && !ramp) {
        X += 0.06 * (Unit(seed, i, j) - 0.5);
        Z += 0.06 * (Unit(seed ^ 0x51u, i, j) - 0.5);
      }
      double h = shape.Height(X, Z);
      // The slope at the point (the wall's steepness) and its direction.
      const double e = 0.01;
      const double gx = (shape.Height(X + e, Z) - shape.Height(X - e, Z)) / (2 * e);
      const double gz = (shape.Height(X, Z + e) - shape.Height(X, Z - e)) / (2 * e);
      const double steep = std::min(1.0, std::hypot(gx, gz) / 2.5);
      if (inner && !ramp) h += 0.14 * steep * (Unit(seed ^ 0xA7u, i, j) - 0.5);
      object->Positions.Add(-Snap(h), -Snap(Z), Snap(X));
      // The normal of the surface, turned into the file's axes like the positions.
      const double len = std::sqrt(gx * gx + gz * gz + 1);
      object->Normals.Add(-Snap(1 / len), Snap(gz / len), -Snap(gx / len));
      // Across the texture: the flat top (light rock) to the steepest wall (dark, layered rock);
      // along it: the ground position and the height, so that the wall's layers run level.
      object->TextureCoords.Add(Snap(0.1 + 0.8 * steep), Snap(0.25 * (X + Z) + 0.5 * h), 0);
    }
  auto at = [n](int i, int j) { return i * n + j; };
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      const int a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
      for (const std::array<int, 3>& t : {std::array<int, 3>{a, c, b}, std::array<int, 3>{b, c, d}}) {
        for (int v : t) faces->Add(v, v, v);
        faces->PolygonComplete();
      }
    }
}

std::string MeshFileName(int slot) {
  std::string name = PatternSlotName(slot);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ".\\data\\terrain\\cliffs\\" + name + ".obj";
}

// The cliff texture: rock whose left side (the flat tops) is light and whose right side (the
// walls) is darker and layered, repeating along its height.
void PaintCliffTexture(TKVRGraphic& picture) {
  constexpr int32_t side = 128;
  const uint32_t seed = cDemoSeed ^ 0xC11FFu;
  picture.SetSize(side, side);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const double wall = std::clamp((double(x) / side - 0.25) / 0.5, 0.0, 1.0);
      const double rock = Fractal(seed, double(x) / 16, double(y) / 16, 3, 8);
      const double layers = 0.5 + 0.5 * std::sin(double(y) / side * 2 * M_PI * 6 + 2.5 * rock);
      const double grain = Unit(seed ^ 0x3Cu, x, y) - 0.5;
      const double light = (0.50 + 0.22 * rock) * (1 - wall) + (0.30 + 0.10 * rock + 0.08 * layers) * wall + 0.05 * grain;
      uint8_t* p = picture.Pixel(x, y);
      p[0] = uint8_t(std::clamp(std::lround(light * 1.02 * 255), 0L, 255L));
      p[1] = uint8_t(std::clamp(std::lround(light * 0.97 * 255), 0L, 255L));
      p[2] = uint8_t(std::clamp(std::lround(light * 0.90 * 255), 0L, 255L));
      p[3] = 255;
    }
}

}  // namespace

void WriteCliffs(TWritten& out) {
  TKVRBMPGraphic picture;
  PaintCliffTexture(picture);
  Saved(SaveFile(cCliffTexture, [&picture](TStream& s) { picture.SaveToStream(s); }), cCliffTexture, out);

  TKVRParserEx materials;
  TKVRParserStruct* m = materials.AddSection(nullptr, cCliffMaterial);
  m->WriteString("Material.name", cCliffMaterial);
  m->WriteString("Material.Texture.Image", cCliffTexture);
  m->WriteBoolean("Material.Texture.Disabled", false);
  // Lit by the sun as the ground is.
  WriteLitFaces(m, cLitAmbient, cLitDiffuse);
  m->WriteInteger("Material.Tag", cCliffDrawDistance);
  Saved(materials.SaveToFile(cCliffMaterialsFile), cCliffMaterialsFile, out);

  // One mesh per pattern; the variants of a pattern share it.
  TKVRParserEx sets;
  TKVRParserStruct* set = sets.AddSection(nullptr, cCliffSetName);
  set->WriteString("SetName", cCliffSetName);
  for (const char* season : {"SummerLibMatName", "AutumnLibMatName", "WinterLibMatName", "SpringLibMatName"})
    set->WriteString(season, cCliffMaterial);
  for (int slot = 0; slot < cCliffPatternCount; ++slot) {
    const int count = BuiltInVariantCount(slot);
    if (count == 0) continue;
    const std::string name = PatternSlotName(slot), file = MeshFileName(slot);
    TKVRBaseMesh mesh;
    BuildBlockMesh(mesh, name, cDemoSeed + uint32_t(slot) * 2654435761u);
    mesh.SaveToFile(file);
    Saved(FileStreamExists(file), file, out);
    TKVRParserStruct* variants = set->ForceChild(name);
    for (int v = 0; v < count; ++v) variants->ForceChild(std::to_string(v))->WriteString("Path", file);
  }
  Saved(sets.SaveToFile(cCliffSetsFile), cCliffSetsFile, out);
}

void RaiseCliffs(TXTerrain& terrain, const std::vector<TCliffTerrace>& terraces) {
  TXTerrainData* data = terrain.GetTerrainData();
  if (!data) return;
  const int32_t W = data->Width(), H = data->Height();
  for (const TCliffTerrace& t : terraces) {
    // The paint tool takes map points: x the scene X, y minus the scene Z.
    TXTerrainPaintBrush brush;
    brush.cliffbrush = 0;
    brush.level = int8_t(t.Level);
    brush.size = uint8_t(t.HalfSide);
    brush.round = false;
    terrain.PaintTerrain(brush, true, float(t.CellX - W / 2), float(H / 2 - t.CellZ));
  }
  // A ramp's vertices: its top edge on the terrace and the two lines below it to the south, each
  // vertex flagged in the four cell corners that meet there. The terrain keeps the flags that make
  // a ramp's shape and draws those cells as a slope.
  for (const TCliffTerrace& t : terraces)
    for (const TCliffRamp& r : t.Ramps) {
      for (int32_t vx = r.VertexX; vx < r.VertexX + r.Width; ++vx)
        for (int32_t vz = r.VertexZ; vz <= r.VertexZ + 2; ++vz)
          for (int32_t dx = 0; dx <= 1; ++dx)
            for (int32_t dz = 0; dz <= 1; ++dz) {
              const int32_t cx = vx - dx, cz = vz - dz;
              if (!data->IsCell(cx, cz)) continue;
              TXCornerRecord k = data->GetCorners(cx, cz);
              k.Ramps[dx * 2 + dz] = 1;
              k.Changed = 1;
              data->SetCorners(cx, cz, k);
            }
      // A trodden earth track up the ramp and a little way on to the terrace.
      for (int32_t cx = r.VertexX; cx < r.VertexX + r.Width - 1; ++cx)
        for (int32_t cz = r.VertexZ - 3; cz <= r.VertexZ + 2; ++cz)
          if (data->IsCell(cx, cz)) {
            TXTileRecord tile = data->GetTile(cx, cz);
            std::fill(std::begin(tile.TileCodes), std::end(tile.TileCodes), uint8_t(gEarth));
            data->SetTile(cx, cz, tile);
          }
      for (int32_t a = 2 * r.VertexX - 6; a <= 2 * (r.VertexX + r.Width) + 6; ++a)
        for (int32_t b = 2 * r.VertexZ - 6; b <= 2 * r.VertexZ + 12; ++b) terrain.ValidateRampFlag(a, b);
    }
  // The paint tool draws the cliff variants at random; the generator's come from the seed.
  for (int32_t x = 0; x < W; ++x)
    for (int32_t z = 0; z < H; ++z) {
      TXCornerRecord k = data->GetCorners(x, z);
      const uint8_t variant = uint8_t(Hash(cDemoSeed ^ 0xC1u, x, z) & 0xFF);
      if (k.CliffVariant == variant) continue;
      k.CliffVariant = variant;
      k.Changed = 1;
      data->SetCorners(x, z, k);
    }
}

}  // namespace kvr::demo
