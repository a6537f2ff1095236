// The demo world's terrain libraries: procedural tile pictures, the tile materials, tile blocks,
// terrain and season sets and the water kinds; then the resource set naming them and the project
// file naming the resource set and the start map.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "terrain/water/XWater.h"
#include "tools/demogen/DemoGen.h"
#include "tools/demogen/DemoNoise.h"

namespace kvr::demo {

const char* const cGroundNames[gGroundCount] = {"Grass", "Earth", "Rock", "Sand", "Snow"};

namespace {

// Tile blocks of the single scheme: an atlas of 4 x 4 tiles of this many pixels.
constexpr int32_t cTileSize = 32;
constexpr int32_t cAtlasSide = 4 * cTileSize;

constexpr const char* cButtonsFile = ".\\data\\gui\\buttons.txt";
constexpr const char* cGuiFile = ".\\data\\gui\\hud.txt";
constexpr const char* cProgressBarsFile = ".\\data\\gui\\progressbars.txt";

struct TColour {
  double R, G, B;
};

// Two colours mixed by fractal noise, with fine grain on top. The noise repeats with the tile, so
// every tile of the atlas (all alike) joins its neighbours without a seam.
struct TGroundLook {
  TColour Dark, Light;
  double Scale;  // lattice cells per tile
  double Grain;
};

const TGroundLook cLooks[gGroundCount] = {
    {{0.18, 0.36, 0.10}, {0.36, 0.58, 0.20}, 4, 0.08},   // grass
    {{0.33, 0.24, 0.14}, {0.52, 0.40, 0.26}, 4, 0.10},   // earth
    {{0.34, 0.33, 0.31}, {0.60, 0.58, 0.55}, 2, 0.14},   // rock
    {{0.70, 0.62, 0.42}, {0.86, 0.79, 0.58}, 4, 0.06},   // sand
    {{0.82, 0.85, 0.90}, {0.97, 0.98, 1.00}, 2, 0.04},   // snow
};

uint8_t Byte(double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

void PaintGround(TKVRGraphic& picture, int ground) {
  const TGroundLook& look = cLooks[ground];
  const uint32_t seed = cDemoSeed + uint32_t(ground) * 104729u;
  const int32_t period = int32_t(look.Scale);
  picture.SetSize(cAtlasSide, cAtlasSide);
  for (int32_t y = 0; y < cAtlasSide; ++y)
    for (int32_t x = 0; x < cAtlasSide; ++x) {
      const double u = double(x % cTileSize) / cTileSize * look.Scale, v = double(y % cTileSize) / cTileSize * look.Scale;
      const double t = Fractal(seed, u, v, 3, period);
      const double grain = (Unit(seed ^ 0x9E3779B9u, x % cTileSize, y % cTileSize) - 0.5) * look.Grain;
      uint8_t* p = picture.Pixel(x, y);
      p[0] = Byte(look.Dark.R + (look.Light.R - look.Dark.R) * t + grain);
      p[1] = Byte(look.Dark.G + (look.Light.G - look.Dark.G) * t + grain);
      p[2] = Byte(look.Dark.B + (look.Light.B - look.Dark.B) * t + grain);
      p[3] = 255;
    }
}

std::string TexturePath(int ground) {
  std::string name = cGroundNames[ground];
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ".\\data\\textures\\terrain\\" + name + ".bmp";
}

bool SavePicture(const TKVRGraphic& picture, const std::string& name, TWritten& out) {
  const bool ok = SaveFile(name, [&picture](TStream& s) { picture.SaveToStream(s); });
  return Saved(ok, name, out);
}

bool SaveDocument(TKVRParserEx& doc, const std::string& name, TWritten& out) { return Saved(doc.SaveToFile(name), name, out); }

void WriteTiles(TWritten& out) {
  TKVRBMPGraphic picture;
  TKVRParserEx materials, blocks, sets, seasons;
  TKVRParserStruct* set = sets.AddSection(nullptr, "Demo");
  set->WriteString("SetName", "Demo");
  set->WriteInteger("DefaultIndex", 0);
  TKVRParserStruct* entries = set->ForceChild("blocks");
  for (int g = 0; g < gGroundCount; ++g) {
    PaintGround(picture, g);
    SavePicture(picture, TexturePath(g), out);
    TKVRParserStruct* m = materials.AddSection(nullptr, cGroundNames[g]);
    m->WriteString("Material.name", cGroundNames[g]);
    m->WriteString("Material.Texture.Image", TexturePath(g));
    m->WriteBoolean("Material.Texture.Disabled", false);
    // Until the environment lights the world, the ground shows its texture's own colours.
    m->WriteBoolean("Material.MaterialOptions.moNoLighting", true);
    TKVRParserStruct* b = blocks.AddSection(nullptr, cGroundNames[g]);
    b->WriteString("TileBlockName", cGroundNames[g]);
    b->WriteString("TileScheme", "tsSingle");
    b->WriteString("TileType", "ttUsual");
    b->WriteInteger("TileSize", cTileSize);
    b->WriteInteger("Rows", 4);
    b->WriteInteger("Cols", 4);
    TKVRParserStruct* entry = entries->ForceChild("e" + std::to_string(g));
    entry->WriteString("TileBlock", cGroundNames[g]);
    entry->WriteString("CliffBlockSet", cCliffSetName);
  }
  SaveDocument(materials, ".\\data\\terrain\\tiles.mat", out);
  SaveDocument(blocks, ".\\data\\terrain\\tileblocks.txt", out);
  SaveDocument(sets, ".\\data\\terrain\\terrainsets.txt", out);
  // One season set: summer and spring are green, autumn and winter keep the same ground for now.
  TKVRParserStruct* s = seasons.AddSection(nullptr, "Demo");
  s->WriteString("Name", "Demo");
  s->WriteString("Default", "Summer");
  for (const char* season : {"Summer", "Autumn", "Winter", "Spring"}) s->WriteString(std::string("seasons.") + season, "Demo");
  SaveDocument(seasons, ".\\data\\terrain\\seasonsets.txt", out);
  // In winter grass and earth lie under snow; the rest keeps its ground all year.
  TKVRParserEx tileSeasons;
  for (int g = 0; g < gGroundCount; ++g) {
    TKVRParserStruct* t = tileSeasons.AddSection(nullptr, cGroundNames[g]);
    t->WriteString("TexName", cGroundNames[g]);
    t->WriteString("Summer", cGroundNames[g]);
    t->WriteString("Autumn", cGroundNames[g]);
    t->WriteString("Winter", g == gGrass || g == gEarth ? cGroundNames[gSnow] : cGroundNames[g]);
    t->WriteString("Spring", cGroundNames[g]);
  }
  SaveDocument(tileSeasons, ".\\data\\terrain\\tileseasons.txt", out);
}

void WriteWater(TWritten& out) {
  TXWaterManager water;
  TXWaterItem* lake = water.Collection().Add();
  lake->Name = "Lake";
  lake->MinDepth = 0;
  lake->MaxDepth = 2.5f;
  lake->MinAlpha = 0.35f;
  lake->MaxAlpha = 0.9f;
  lake->ShallowColor = TVector4f{0.30f, 0.58f, 0.64f, 0.5f};
  lake->DeepColor = TVector4f{0.10f, 0.30f, 0.48f, 0.9f};
  // The water's own colour carries the surface; the reflection adds a little of the scene.
  lake->WaterAmount = 1.0f;
  lake->ReflectionAmount = 0.3f;
  lake->Speed = 0.6f;
  water.Collection().DefaultWaterIndex = 0;
  // At the low reflection setting the collection's tag is the distance up to which water is drawn.
  water.Collection().Tag = 512;
  const std::string name = ".\\data\\terrain\\water.txt";
  Saved(water.SaveToFile(name), name, out);
}

// The interface: its font, the minimap, its pictures, the loading screen and the game interface's
// layout and state machine; the GUI root's description, the (empty) button collection and the progress screens naming the loading screen.
void WriteGui(TXProject& project, TWritten& out) {
  WriteInterface(out);
  TXButtonCollection buttons;
  Saved(buttons.SaveToFile(cButtonsFile), cButtonsFile, out);
  if (TXBaseControl* gui = project.GuiRoot()) {
    DescribeGui(*gui);
    Saved(gui->SaveToFile(cGuiFile), cGuiFile, out);
  }
  TKVRParserEx bars;
  TKVRParserStruct* bar = bars.AddSection(nullptr, "Loading");
  bar->WriteString("name", "Loading");
  bar->WriteString("filename", cLoadingScreenFile);
  SaveDocument(bars, cProgressBarsFile, out);
}

}  // namespace

bool Saved(bool ok, const std::string& name, TWritten& out) {
  if (ok)
    out.Add(name);
  else
    ++out.Failed, std::fprintf(stderr, "demogen: could not write %s\n", name.c_str());
  return ok;
}

void WriteLibraries(TWritten& out) {
  WriteTiles(out);
  WriteCliffs(out);
  WriteWater(out);
  WriteObjectLibraries(out);
}

void WriteResourceSetAndProject(TXProject& project, TWritten& out) {
  WriteGui(project, out);
  auto& resource = dynamic_cast<TXResource&>(project.Resource());
  resource.Name = "Demo";
  resource.FileName = cResourceFile;
  // Library names are given from the game's folder, as the set's own defaults are.
  resource.SetDirPath("");
  resource.TileBlocksLibMatFileName = ".\\data\\terrain\\tiles.mat";
  resource.TileBlockLibraryFileName = ".\\data\\terrain\\tileblocks.txt";
  resource.TerrainSetlibraryFileName = ".\\data\\terrain\\terrainsets.txt";
  resource.SeasonSetLibraryFileName = ".\\data\\terrain\\seasonsets.txt";
  resource.TileSeasonLibraryFileName = ".\\data\\terrain\\tileseasons.txt";
  resource.CliffBlockSetLibraryFileName = cCliffSetsFile;
  resource.CliffBlockSetLibraryMaterialsFileName = cCliffMaterialsFile;
  resource.WaterLibraryFileName = ".\\data\\terrain\\water.txt";
  resource.ButtonCollectionFileName = cButtonsFile;
  resource.ButtonCollectionMaterialFileName = cInterfaceMaterialsFile;
  resource.FontCollectionFileName = cFontFile;
  resource.MiniMapFileName = cMiniMapFile;
  resource.BaseControlFileName = cGuiFile;
  resource.ProgressBarCollectionFileName = cProgressBarsFile;
  resource.ProgressBarLoadName = "Loading";
  resource.ProgressBarSaveName = "Loading";
  NameObjectLibraries(resource);
  Saved(resource.SaveToFile(cResourceFile), cResourceFile, out);
  // The project names the set and the start map; it saves to the game's own folder, so that no copy
  // of the set in a user folder stands in for the bundled one.
  project.ProjectName = "Demo";
  project.StartMapFile = cDemoMapFile;
  project.SaveToGameRoot = true;
  Saved(project.SaveToFileProject(cProjectFile), cProjectFile, out);
  // The maps written next name this project file, so that the game reading them keeps its project
  // (a map naming another project makes the game read its own project file again).
  project.FileNameProject = cProjectFile;
}

}  // namespace kvr::demo
