// The demo map and the benchmark's stress map: relief, ground and water made from the seed, then
// written through the project's map writer.
//
// The relief is a function of grid coordinates: gx runs east from the map's west edge, gz south from
// its north edge (gz = scene z + half the map's height), both in cells. The terrain grid stores the
// vertex of scene z = H/2 - j at column j, so vertex (i, j) takes the height at (i, H - j).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "gui/camera/XCameraList.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "tools/demogen/DemoGen.h"
#include "tools/demogen/DemoNoise.h"
#include "world/grid/XWorld.h"

namespace kvr::demo {

namespace {

double SmoothStep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double Distance(double ax, double az, double bx, double bz) { return std::hypot(ax - bx, az - bz); }

// The land of a map: the seeded relief with the features placed at fractions of the map's size.
struct TRelief {
  double W, H;
  uint32_t Seed;
  bool Features;  // the demo's lake, river, mountain and flattened bases

  // The river's line: x at depth z below the lake.
  double RiverX(double gz) const { return W * (0.68 - 0.10 * (gz - H * 0.49) / (H * 0.51)) + 10 * std::sin(gz / 18); }
  // The one ford through the river, south of the second base's way west.
  double FordZ() const { return H * 0.84; }

  double Height(double gx, double gz) const {
    double h = 1.0 + 3.5 * Fractal(Seed, gx / 40, gz / 40, 4);
    if (!Features) return h;
    // The mountain in the north-west.
    h += 5.5 * std::exp(-std::pow(Distance(gx, gz, W * 0.23, H * 0.22), 2) / (2 * 28.0 * 28.0));
    // The two bases and the ground under the cliffs are level.
    for (const auto& [bx, bz, outer, inner] : LevelGround()) {
      const double t = SmoothStep(outer, inner, Distance(gx, gz, bx, bz));
      h = h * (1 - t) + 2.0 * t;
    }
    // The lake and the river running south from it.
    const double lake = SmoothStep(30, 18, Distance(gx, gz, W * 0.68, H * 0.37));
    h = h * (1 - lake) - 2.2 * lake;
    if (gz > H * 0.45) {
      const double river = SmoothStep(5.5, 2.0, std::abs(gx - RiverX(gz))) * SmoothStep(3.0, 7.0, std::abs(gz - FordZ()));
      h = h * (1 - river) - 1.3 * river;
    }
    return h;
  }

  std::array<std::pair<double, double>, 2> Bases() const { return {{{W * 0.22, H * 0.78}, {W * 0.86, H * 0.80}}}; }
  // Where each base's scouts go: behind the plateau for the first, across the river for the second.
  std::array<std::pair<double, double>, 2> Lookouts() const {
    const double z = Bases()[1].second - 12;
    return {{{Plateau().first + 8, Plateau().second - 20}, {RiverX(z) - 12, z}}};
  }
  // The plateau north-east of the first base.
  std::pair<double, double> Plateau() const { return {W * 0.30, H * 0.57}; }
  // Centres and the distances from them at which the level ground begins and is whole.
  std::array<std::array<double, 4>, 3> LevelGround() const {
    const auto b = Bases();
    const auto p = Plateau();
    return {{{b[0].first, b[0].second, 22, 12}, {b[1].first, b[1].second, 22, 12}, {p.first, p.second, 30, 19}}};
  }
  // The plateau (level 1) with a mesa (level 2) on it, each with a ramp up its south side.
  std::vector<TCliffTerrace> Terraces() const {
    const int32_t px = int32_t(Plateau().first), pz = int32_t(Plateau().second);
    return {{px, pz, 12, 1, {{px - 2, pz + 12, 5}}}, {px + 3, pz - 3, 4, 2, {{px + 1, pz + 1, 5}}}};
  }

  // The steepest rise between the corners of the cell (gx, gz).
  double Slope(int32_t gx, int32_t gz) const {
    const double a = Height(gx, gz), b = Height(gx + 1, gz), c = Height(gx, gz + 1), d = Height(gx + 1, gz + 1);
    return std::max({a, b, c, d}) - std::min({a, b, c, d});
  }
};

TGround GroundOf(const TRelief& r, int32_t a, int32_t b, double minCorner) {
  const double h = r.Height(a + 0.5, b + 0.5);
  if (minCorner < 0.4) return gSand;
  if (h > 7.0) return gSnow;
  if (h > 5.6 || r.Slope(a, b) > 0.85) return gRock;
  if (Fractal(r.Seed ^ 0x5A5A5A5Au, a / 14.0, b / 14.0, 3) > 0.66) return gEarth;
  return gGrass;
}

// Heights, ground and water of the project's terrain from the relief.
void Shape(TXTerrain& terrain, const TRelief& r) {
  TXTerrainData& d = *terrain.GetTerrainData();
  const int32_t W = d.Width(), H = d.Height();
  for (int32_t i = 0; i <= W; ++i)
    for (int32_t j = 0; j <= H; ++j) d.SetHeight(i, j, float(std::round(r.Height(i, H - j) * 64) / 64));
  for (int32_t a = 0; a < W; ++a)
    for (int32_t b = 0; b < H; ++b) {
      const double corners[4] = {r.Height(a, b), r.Height(a + 1, b), r.Height(a, b + 1), r.Height(a + 1, b + 1)};
      const double low = *std::min_element(corners, corners + 4);
      TXTileRecord t = DefaultTileRecord();
      std::fill(std::begin(t.TileCodes), std::end(t.TileCodes), uint8_t(GroundOf(r, a, b, low)));
      t.TileVariant = uint8_t(Hash(r.Seed, a, b) & 0xFF);
      d.SetTile(a, b, t);
      TXCornerRecord k = DefaultCornerRecord();
      if (low < 0) {
        k.WaterKind = 0;
        k.WaterLevel = 0;
      }
      d.SetCorners(a, b, k);
    }
  if (r.Features) RaiseCliffs(terrain, r.Terraces());
  terrain.ClassifyAll();
}

// The water's cells of the world grid take the water's code: every half-unit cell of a terrain
// cell whose ground dips below the water's level.
void MarkWater(TXWorld& world, const TRelief& r) {
  for (int32_t a = 0; a < int32_t(r.W); ++a)
    for (int32_t b = 0; b < int32_t(r.H); ++b) {
      const double low = std::min({r.Height(a, b), r.Height(a + 1, b), r.Height(a, b + 1), r.Height(a + 1, b + 1)});
      if (low >= 0) continue;
      for (const double qx : {0.25, 0.75})
        for (const double qz : {0.25, 0.75}) {
          const TXCellPoint c =
              world.WorldToCell(TAffineVector{float(a + qx - r.W / 2), 0, float(b + qz - r.H / 2)});
          world.SetCellCode(c.Y, c.X, cWaterTag);
        }
    }
}

// The map's named camera setups: "Start" over the first base looking north, "Lake" over the lake,
// "Cliffs" low over the plateau's ramp. Applying one jumps to it.
void AddCameraSetups(TXProject& project, const TRelief& r) {
  auto* cameras = dynamic_cast<TXCameraList*>(project.RenderTree()->CameraList());
  if (!cameras) return;
  cameras->SmoothingChange = false;
  const struct {
    const char* Name;
    double GX, GZ;
    float PosY, PosZ;
  } setups[] = {{"Start", r.W * 0.22, r.H * 0.72, 34, 30},
                {"Lake", r.W * 0.68, r.H * 0.37, 34, 30},
                {"Cliffs", r.Plateau().first + 1, r.Plateau().second + 8, 9, 16}};
  for (const auto& s : setups) {
    TXCameraInfo info;
    info.Name = MakeCamString(s.Name);
    info.TargetX = float(s.GX - r.W / 2);
    info.TargetZ = float(s.GZ - r.H / 2);
    info.TargetY = float(std::max(0.0, r.Height(s.GX, s.GZ)));
    info.PosX = 0, info.PosY = s.PosY, info.PosZ = s.PosZ;
    info.DepthOfView = 400;
    cameras->AddCamera(s.Name);
    cameras->AssignCameraInfo(s.Name, &info);
  }
}

bool WriteMap(TXProject& project, const TRelief& relief, int32_t size, const char* name, const char* title,
              const char* description, TWritten& out, int objects) {
  project.NewMap(size, size, 0);
  auto* terrain = dynamic_cast<TXTerrain*>(project.RenderTree()->Terrain());
  if (!terrain || !terrain->GetTerrainData() || terrain->Width() != size) return Saved(false, name, out);
  Shape(*terrain, relief);
  if (TXWorld* world = project.GetWorld()) MarkWater(*world, relief);
  AddCameraSetups(project, relief);
  std::vector<TSite> bases, lookouts;
  for (const auto& [bx, bz] : relief.Bases()) bases.push_back({bx, bz});
  for (const auto& [lx, lz] : relief.Lookouts()) lookouts.push_back({lx, lz});
  if (objects == 0) {
    PlaceDemoObjects(project, bases, lookouts, relief.Seed);
  } else if (const int made = PlaceStressObjects(project, bases, lookouts, relief.Seed, objects); made != objects) {
    std::fprintf(stderr, "demogen: %d of %d objects placed on %s\n", made, objects, name);
    return Saved(false, name, out);
  }
  // A map made anew takes a time-stamped identity; the generated one is fixed so that the file is
  // the same on every run.
  if (auto* map = dynamic_cast<TXMap*>(&project.Map())) map->UniqueId = std::string("UID") + title;
  project.MapName = title;
  project.MapDescription = description;
  project.NewTime = 0;
  return Saved(project.SaveMapToFile(name), name, out);
}

}  // namespace

bool WriteDemoMap(TXProject& project, TWritten& out) {
  const TRelief relief{256, 256, cDemoSeed, true};
  return WriteMap(project, relief, 256, cDemoMapFile, "Demo",
                  "Hills, a lake with its river, a mountain, a forest and two bases.", out, 0);
}

bool WriteStressMap(TXProject& project, TWritten& out) {
  const TRelief relief{512, 512, cDemoSeed + 1, true};
  return WriteMap(project, relief, 512, cStressMapFile, "Stress", "The benchmark's large map.", out, 5000);
}

}  // namespace kvr::demo
