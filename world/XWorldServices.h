#pragma once
// Services that world code asks of higher subsystems. Each is an abstract base named for its role;
// the subsystem that owns the real object derives from it and hands it to the world.
#include <cstdint>
#include <string>

namespace kvr {

// What the world grid reads from the terrain when it derives slope and tile codes: the height
// field, the terrain's size in terrain cells, the names of a cell's four tile blocks and the two
// collision-tag tables of the resource set (angle to tag, tile-block name to tag).
class TXWorldTerrainSource {
 public:
  virtual ~TXWorldTerrainSource() = default;

  // Height at vertex (x, y) of the height field, x and y centred on the field's middle.
  virtual float GetHeight(int32_t x, int32_t y) const = 0;
  virtual int32_t GetHeightFieldWidth() const = 0;
  virtual int32_t GetHeightFieldHeight() const = 0;
  // Terrain size in terrain cells; each terrain cell covers 2 x 2 world cells.
  virtual int32_t GetTerrainRows() const = 0;
  virtual int32_t GetTerrainColumns() const = 0;
  // The names of the four tile blocks of terrain cell (row, column), in the cell's index order.
  virtual void GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const = 0;

  // Angle table: the tag of a slope angle in degrees, and whether a code is one of its tags.
  virtual int32_t GetAngleTag(float angleDegrees) const = 0;
  virtual bool IsAngleTag(int32_t code) const = 0;
  // Tile table: the tag of a tile block's name (0 when the table has none).
  virtual int32_t GetTileTag(const std::string& name) const = 0;
};

}  // namespace kvr
