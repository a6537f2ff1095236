#pragma once
// The demo world's generator: every file of the bundled data folder that is not written by hand,
// written through the engine's own writers (pictures, structured text documents, the resource set
// and project savers, the map writer) from a fixed seed.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvr {
class TXBaseControl;
class TXProject;
class TXResource;
class TXTerrain;
}

namespace kvr::demo {

// The file names, as the engine's files name each other (relative to the folder holding data\).
inline constexpr const char* cProjectFile = ".\\data\\projects\\project.main.prj";
inline constexpr const char* cResourceFile = ".\\data\\resources\\demo.res";
inline constexpr const char* cDemoMapFile = ".\\data\\maps\\demo.map";
inline constexpr const char* cStressMapFile = ".\\data\\maps\\stress.map";
inline constexpr const char* cFontFile = ".\\data\\gui\\fonts.txt";
inline constexpr const char* cMiniMapFile = ".\\data\\gui\\minimap.txt";
inline constexpr const char* cInterfaceMaterialsFile = ".\\data\\gui\\interface.mat";
inline constexpr const char* cLoadingScreenFile = ".\\data\\gui\\loading.txt";
inline constexpr const char* cHudLayoutFile = ".\\data\\gui\\hudlayout.txt";
inline constexpr const char* cHudMachineFile = ".\\data\\ai\\hud.aix";

// The interface's bitmap font.
inline constexpr const char* cFontName = "Demo";
// The minimap's marker definitions: these names followed by the player's number (1 or 2).
inline constexpr const char* cUnitMarker = "Unit";
inline constexpr const char* cBuildingMarker = "Building";

// The cliffs' library files and their one cliff block set.
inline constexpr const char* cCliffMaterialsFile = ".\\data\\terrain\\cliffs.mat";
inline constexpr const char* cCliffSetsFile = ".\\data\\terrain\\cliffs.txt";
inline constexpr const char* cCliffSetName = "Demo";

// The five ground kinds, in terrain-set entry order.
enum TGround { gGrass, gEarth, gRock, gSand, gSnow, gGroundCount };
extern const char* const cGroundNames[gGroundCount];

// Every file written so far, as the names above give them.
struct TWritten {
  std::vector<std::string> Files;
  int Failed = 0;
  void Add(const std::string& name) { Files.push_back(name); }
};

// A ramp down the south side of a terrace: Width vertices along its top edge, from the vertex
// (VertexX, VertexZ) of the edge eastwards, falling over the two cells south of it.
struct TCliffRamp {
  int32_t VertexX, VertexZ, Width;
};
// A square of cells raised to a cliff level, with the ramps up to it.
struct TCliffTerrace {
  int32_t CellX, CellZ, HalfSide, Level;
  std::vector<TCliffRamp> Ramps;
};

// The cliff meshes, their texture, material and block set.
void WriteCliffs(TWritten& out);
// The terraces raised in their order through the terrain's paint tool, then their ramps.
void RaiseCliffs(TXTerrain& terrain, const std::vector<TCliffTerrace>& terraces);

// Tile pictures and every library document; then the resource set and the project file.
void WriteLibraries(TWritten& out);
void WriteResourceSetAndProject(TXProject& project, TWritten& out);
// The interface's font, the minimap's settings with their atlases, the interface's pictures and the
// loading screen.
void WriteInterface(TWritten& out);
// The GUI root's description: the interface's state machine and the states that show and hide the
// interface.
void DescribeGui(TXBaseControl& gui);
// The demo map: 256 x 256 cells of hills, a lake, a river and a forest; false when it was not saved.
bool WriteDemoMap(TXProject& project, TWritten& out);
// The benchmark's map: 512 x 512 cells of relief and water with 5,000 objects.
bool WriteStressMap(TXProject& project, TWritten& out);

// A state machine of the data folder's state machines (".\\data\\ai\\<name>.aix"): the states in
// their order; the first one runs when the machine starts.
struct TStateText {
  const char* Name;
  const char* Code;
};
void WriteMachine(const std::string& name, std::initializer_list<TStateText> states, TWritten& out);
// The objects' libraries: models and their actors, state machines, object classes, the races'
// collections, the race file and the collision tags; and their names in the resource set.
void WriteObjectLibraries(TWritten& out);
void NameObjectLibraries(TXResource& resource);
// A point of the map in grid coordinates (cells east and south of the north-west corner).
struct TSite {
  double GX, GZ;
};
// The demo map's players: two with a base and groups of units each, and the forest's owner.
void PlaceDemoObjects(TXProject& project, const std::vector<TSite>& bases, uint32_t seed);
// The stress map's players: the same bases and a denser forest, up to count objects in all; the
// count made.
int PlaceStressObjects(TXProject& project, const std::vector<TSite>& bases, uint32_t seed, int count);

// A text document or picture saved; a line on the error output when it failed.
bool Saved(bool ok, const std::string& name, TWritten& out);

}  // namespace kvr::demo
