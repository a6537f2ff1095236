/*
 * Drops all pending requests and their parameters at once; the constructor runs the same code, so
 * a fresh object and a reset one differ only in the generator key.
 */
#include "project/XProjectRequests.h"

#include "core/rtl/RtlRandom.h"

namespace kvr {

void TXProjectRequests::ResetRequests() {
  NeededClose = false;
  NeededMap = false;
  NeededMapFileName.clear();
  NeededNewMap = false;
  NeededNewMapWidth = 256;
  NeededNewMapHeight = 256;
  NeededNewMapTilebrush = 0;
  NeededGenMap = false;
  NeededGenMapFile.clear();
  NeededGenZone.clear();
  NeededGenPreset.clear();
  NeededGenWidth = 256;
  NeededGenHeight = 256;
  NeededGenNumCells = 5;
  // Draws from the shared generator, so every reset, construction included, shifts the random
  // numbers drawn after it.
  NeededGenRandKey = Random(2147483647);
  NeededGenSeasonSetLibInd = 0;
  NeededGenSeasonInd = 0;
  NeededGenWaterInd = 0;
  // Pointers, because a list of strings would clear copies and leave the members as they were.
  for (std::string* s : {&NeededGenMapInfoFile, &NeededGenTrigFile, &NeededGenSndVolFile, &NeededGenAmbSndFile,
                         &NeededGenInitMachineFile, &NeededGenInitMachineState, &NeededGenGuiFile, &NeededGenGuiState,
                         &NeededGenLightName, &NeededGenCastleTypeName, &NeededGenPostGenerationState})
    s->clear();
  NeededGenBorder = true;
}

}  // namespace kvr
