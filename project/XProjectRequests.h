#pragma once
// The requests that scripts, menus and the network queue on the project. The project serves at
// most one of them at the end of a cadencer step, in the order close, map, generated map, new map;
// each is served by the operation it names, which clears its flag.
#include <cstdint>
#include <string>

namespace kvr {

class TXProjectRequests {
public:
  TXProjectRequests() { ResetRequests(); }

  // Every request to its default; the generator key becomes a new random number from 0 to
  // 2147483646 of the process random generator.
  void ResetRequests();

  bool NeededClose = false;

  // Load a map file.
  bool NeededMap = false;
  std::string NeededMapFileName;

  // Make a new empty map.
  bool NeededNewMap = false;
  int32_t NeededNewMapWidth = 256;
  int32_t NeededNewMapHeight = 256;
  int32_t NeededNewMapTilebrush = 0;

  // Generate a map.
  bool NeededGenMap = false;
  std::string NeededGenMapFile;
  std::string NeededGenZone;
  std::string NeededGenPreset;
  int32_t NeededGenWidth = 256;
  int32_t NeededGenHeight = 256;
  int32_t NeededGenNumCells = 5;
  int64_t NeededGenRandKey = 0;
  int32_t NeededGenSeasonSetLibInd = 0;
  int32_t NeededGenSeasonInd = 0;
  int32_t NeededGenWaterInd = 0;
  std::string NeededGenMapInfoFile;
  std::string NeededGenTrigFile;
  std::string NeededGenSndVolFile;
  std::string NeededGenAmbSndFile;
  std::string NeededGenInitMachineFile;
  std::string NeededGenInitMachineState;
  std::string NeededGenGuiFile;
  std::string NeededGenGuiState;
  std::string NeededGenLightName;
  std::string NeededGenCastleTypeName;
  std::string NeededGenPostGenerationState;
  bool NeededGenBorder = true;
};

}  // namespace kvr
