#pragma once
// A tile block of a terrain set entry that only has a name: enough for a terrain to classify its
// cells into cliff and water proxies without a material library.
#include <cstdint>
#include <string>

#include "terrain/XTerrainSet.h"

namespace kvr::test {

class TNamedTile : public TXTileBlockBase {
public:
  const std::string& TileBlockName() const override { return Name; }
  uint8_t TileScheme() const override { return 0; }
  int32_t LibMatIndex() const override { return 0; }
  void SetLibMatIndex(int32_t) override {}
  int32_t AlphaLibMatIndex() const override { return 0; }
  void SetAlphaLibMatIndex(int32_t) override {}
  std::string Name = "grass";
};

}  // namespace kvr::test
