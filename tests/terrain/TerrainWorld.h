#pragma once
// The terrain object's test world: a terrain under a plain parent with a terrain set whose entries
// share one tile and one cliff set of built-in blocks (loaded on first use, so deformed copies can
// be made). Unit tests, GL tests and the fuzz target share it.
#include <cstdint>
#include <string>

#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/scene/KVRObjects.h"
#include "tests/support/KVRTerrainTile.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"

namespace kvr::test {

// The terrain tests' name for the named tile.
using TTestTile = TNamedTile;

struct TTerrainWorld {
  // A size x size terrain (none when 0) whose set has the given number of entries.
  explicit TTerrainWorld(int32_t ASize = 0, int AEntries = 1) {
    for (int i = 0; i < AEntries; ++i) Set.AddEntry(&Tile, &Cliffs);
    Terrain.SetTerrainSet(&Set);
    Terrain.SetParentSceneObject(&Parent);
    if (ASize > 0) Terrain.SetSize(ASize, ASize);
  }
  TXTerrainData& Data() { return *Terrain.GetTerrainData(); }
  TXCliffBlock* Block(int32_t x, int32_t z) {
    TKVRProxyObject* p = Data().GetCliffProxy(x, z);
    return p ? dynamic_cast<TXCliffBlock*>(p->MasterObject()) : nullptr;
  }

  TXDummyCollection Blocks;
  TXCliffBlockSet Cliffs{&Blocks};
  TNamedTile Tile;
  TXTerrainSet Set;
  TKVRDummyCube Parent;
  TXTerrain Terrain;
};

}  // namespace kvr::test
