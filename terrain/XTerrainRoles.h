#pragma once
// What the map asks of the terrain object and of the ground cover. The terrain library declares
// these roles so that it implements them without looking up to the project library, which holds
// the map and reaches the terrain through a cast of the render tree's terrain part.
#include <cstdint>
#include <functional>
#include <string>

namespace kvr {

class TStream;
class TXTerrainSet;
struct TXChangedCells;
class TXWaterManager;

// The ground cover of the map: its settings file, libraries and material library.
class TXCoverManagerRole {
public:
  virtual ~TXCoverManagerRole() = default;
  virtual void LoadFromFile(const std::string& fileName) { (void)fileName; }
  // The mesh and cover libraries and the material library's materials are emptied.
  virtual void Clear() {}
  virtual void DestroyTextureHandles() {}
};

// The terrain object as the map drives it (the render tree's terrain part takes this role).
class TXMapTerrainRole {
public:
  virtual ~TXMapTerrainRole() = default;
  // The grid sized to width x height cells, without a terrain set.
  virtual void SetMapSize(int32_t width, int32_t height) = 0;
  virtual void SetWaterManager(TXWaterManager* water) { (void)water; }
  virtual void SetCoverManager(TXCoverManagerRole* cover) { (void)cover; }
  // Called with the cell whose height changed.
  virtual void SetHeightChanged(std::function<void(int32_t x, int32_t y)> callback) { (void)callback; }
  // Called once with the cells of a batch of grid changes (a pass over every cell); without it
  // the height-changed callback is called for each of them.
  virtual void SetCellsChanged(std::function<void(const TXChangedCells& cells)> callback) { (void)callback; }
  virtual void SetTerrainSet(TXTerrainSet* set) { (void)set; }
  virtual TXTerrainSet* TerrainSet() const { return nullptr; }
  virtual void SetSeason(int32_t season) { (void)season; }
  // Every cell painted with the tile brush.
  virtual void FillTiles(int32_t tileBrush) { (void)tileBrush; }
  // Every tile classified again for the current terrain set.
  virtual void ClassifyTiles() {}
  // For a map load, whose season set pass classifies every cell again after the terrain's section:
  // from Wait on, the cells' cliff proxies are not made but noted (the cells' records change as
  // before), and a grid read meanwhile leaves its own pass to the season pass, which then does the
  // work of both; the water proxies are made at once when something asks for them before. End
  // places the noted ones in the order they were named (after the read's pass, if it is left), or,
  // when the pass is about to classify every cell again, forgets them.
  virtual void WaitCliffProxiesForSeasonPass() {}
  virtual void EndCliffProxyWait(bool place) { (void)place; }
  // The height field's colour mode (0 the default mode).
  virtual int32_t ColorMode() const { return 0; }
  // The terrain's own stream in map files: a borders flag, the grid stream, the borders. The old
  // form is the grid stream of early map versions. Damage raises EReadError.
  virtual void WriteMapStream(TStream& stream) = 0;
  virtual void ReadMapStream(TStream& stream, bool oldForm) = 0;
  // The world grid takes over the terrain's heights and cell data.
  virtual void HandOverToWorld() {}
};

}  // namespace kvr
