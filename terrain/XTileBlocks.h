#pragma once
// Tile blocks and seasons.
//
// A tile block is one ground texture stored as an atlas of square tiles, with an optional alpha
// atlas of blend masks, plus the atlas layout and texture-coordinate insets the height field
// needs. The tile block library holds every block of the game and the material library (inside a
// material library container) with their textures; it answers a NULL block for every lookup that
// finds nothing.
//
// A season set names, for each of the four seasons, the terrain set used, plus a texture transform
// and whether ground cover is drawn. The season set library holds every set and the current one.
// The tile season library maps a tile texture name to its counterpart in each season, so that a
// map can translate the tile codes of its cells when the season changes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "terrain/XTerrainSet.h"

namespace kvr {

class TStream;
class TKVRMaterialLibrary;
class TXMaterialLibraryContainer;
class TXTerrainData;

enum TXTileScheme : uint8_t { tsSingle, tsDouble, tsTriple, tsTetris, tsQuinque };
enum TXTileType : uint8_t { ttUsual, ttExtended };
enum TXSeasonType : uint8_t { stSummer, stAutumn, stWinter, stSpring };

// "Summer", "Autumn", "Winter", "Spring"; empty for any other value.
std::string SeasonTypeToName(int32_t season);
// Case ignored; stSummer for any other text.
TXSeasonType NameToSeasonType(const std::string& name);
// The stored names "tsSingle" .. "tsQuinque" and "ttUsual", "ttExtended".
std::string TileSchemeToName(TXTileScheme scheme);
std::string TileTypeToName(TXTileType type);

class TXTileBlock : public TXTileBlockBase {
public:
  TXTileBlock() { Reset(); }
  // Every field but the offsets to its initial value.
  void Reset();

  const std::string& TileBlockName() const override { return FTileBlockName; }
  void SetTileBlockName(const std::string& name) { FTileBlockName = name; }
  uint8_t TileScheme() const override { return FTileScheme; }
  TXTileScheme Scheme() const { return FTileScheme; }
  void SetTileScheme(TXTileScheme scheme) { FTileScheme = scheme; }
  int32_t LibMatIndex() const override { return FLibMatIndex; }
  void SetLibMatIndex(int32_t index) override { FLibMatIndex = index; }
  int32_t AlphaLibMatIndex() const override { return FAlphaLibMatIndex; }
  void SetAlphaLibMatIndex(int32_t index) override { FAlphaLibMatIndex = index; }

  int32_t TileWidth() const { return int32_t(Rows) * TileSize; }
  int32_t TileHeight() const { return int32_t(Cols) * TileSize; }

  TXTileType TileType = ttExtended;
  TKVRMaterialLibrary* MaterialLibrary = nullptr;  // not owned
  std::string Path;
  float XOffset = 0, YOffset = 0;
  uint8_t Rows = 8, Cols = 8;
  int32_t TileSize = 64;
  uint8_t AlphaRows = 8, AlphaCols = 4;
  int32_t AlphaTileSize = 64;
  float AngleX = 0, AngleZ = 0;

private:
  std::string FTileBlockName;
  TXTileScheme FTileScheme = tsDouble;
  int32_t FLibMatIndex = -1;
  int32_t FAlphaLibMatIndex = -1;
};

class TXTileBlockLibrary : public TXTileBlockLibraryBase {
public:
  TXTileBlockLibrary();
  ~TXTileBlockLibrary() override;
  TXTileBlockLibrary(const TXTileBlockLibrary&) = delete;
  TXTileBlockLibrary& operator=(const TXTileBlockLibrary&) = delete;

  TXTileBlockBase* NULLTileBlock() const override { return FNullBlock.get(); }
  TXTileBlock* NullBlock() const { return FNullBlock.get(); }
  TXMaterialLibraryContainer& MaterialLibContainer() const { return *FContainer; }
  std::string TileBlocksLibMatFileName;

  int32_t Count() const { return int32_t(FBlocks.size()); }
  int32_t BlockCount() const override { return Count(); }
  TXTileBlockBase* Block(int32_t index) const override { return GetBlock(index); }
  // The block at the index, else the NULL block (never nil).
  TXTileBlock* GetBlock(int32_t index) const;
  // Case ignored; the first match, else the NULL block.
  TXTileBlockBase* FindByName(const std::string& name) const override { return FindBlock(name); }
  TXTileBlock* FindBlock(const std::string& name) const;
  int32_t IndexOfName(const std::string& name) const;
  // -1 (the block is not taken) for nil or a name already present; else the new index.
  int32_t Add(std::unique_ptr<TXTileBlock>& block);
  void Clear();
  // The source's material container, material file name and a copy of each of its blocks.
  void Assign(const TXTileBlockLibrary* source);
  void SeasonChanged() override {}
  // Drops the GL names of every material's texture, last first, so that they upload again.
  void DestroyTextureHandles();

  // The tile block file. Without update the library is emptied first and new blocks are added;
  // with update only blocks already held are changed. No stream reads as an empty document.
  void LoadFromStream(TStream* stream, bool update);
  // LoadFromStream, then LoadMaterials unless updating.
  void LoadFromFile(const std::string& fileName, bool update);
  // Empties the container, loads TileBlocksLibMatFileName when it exists, then BindMaterials.
  void LoadMaterials();
  // Each block takes the index of the material named as it is, and its scheme from whether that
  // material's second texture exists.
  void BindMaterials();

private:
  std::unique_ptr<TXTileBlock> FNullBlock;
  std::unique_ptr<TXMaterialLibraryContainer> FContainer;
  std::vector<std::unique_ptr<TXTileBlock>> FBlocks;
};

class TXSeasonSetLibrary;

class TXSeasonSet {
public:
  TXSeasonSet() = default;
  TXSeasonSet(const TXSeasonSet&) = delete;
  TXSeasonSet& operator=(const TXSeasonSet&) = delete;

  std::string SetName;
  TXTerrainSetLibrary* TerrainSetLibrary = nullptr;  // not owned
  TXSeasonSetLibrary* SeasonSetLibrary = nullptr;    // the library holding the set
  TVector4f TextureScale{1, 1, 1, 0};
  TVector4f TextureOffset{0, 0, 0, 0};
  bool CoverDisabled = false;

  TXSeasonType DefaultIndex() const { return FDefaultIndex; }
  // A new season tells the terrain set library's tile block and cliff block set libraries first,
  // then is stored.
  void SetDefaultIndex(TXSeasonType season);
  // Nil for an empty slot.
  TXTerrainSet* GetTerrainSet(TXSeasonType season) const { return FSeasons[season & 3]; }
  void SetTerrainSet(TXSeasonType season, TXTerrainSet* set) { FSeasons[season & 3] = set; }
  TXTerrainSet* DefaultSeason() const { return GetTerrainSet(FDefaultIndex); }

  // True when scale and offset hold their initial values: the texture matrix is then not used.
  bool Identity() const { return FIdentity; }
  const TMatrix4f& TextureMatrix() const { return FTextureMatrix; }
  void UpdateTextureMatrix();

  // The season record of a map: the name's length, the name padded with zeros to 255 bytes, the
  // season. A name longer than 255 bytes is cut.
  void SaveToStream(TStream& stream) const;
  // Nothing without a stream or a terrain set library (the record stays unread). Otherwise the
  // slots are emptied and the record read; a season byte above 3 reads as stSummer. Raises
  // EReadError when the stream holds fewer than the record's 257 bytes.
  void LoadFromStream(TStream* stream);

private:
  std::array<TXTerrainSet*, 4> FSeasons{};
  TXSeasonType FDefaultIndex = stSummer;
  TMatrix4f FTextureMatrix = IdentityMatrix;
  bool FIdentity = true;
};

class TXSeasonSetLibrary {
public:
  TXSeasonSetLibrary() = default;
  TXSeasonSetLibrary(const TXSeasonSetLibrary&) = delete;
  TXSeasonSetLibrary& operator=(const TXSeasonSetLibrary&) = delete;

  int32_t Count() const { return int32_t(FSets.size()); }
  void Clear() { FSets.clear(); }
  TXTerrainSetLibrary* TerrainSetLibrary() const { return FTerrainSetLibrary; }
  // Also makes the NULL set (once) with this terrain set library.
  void SetTerrainSetLibrary(TXTerrainSetLibrary* library);
  TXSeasonSet* NULLSet() const { return FNullSet.get(); }

  int32_t DefaultIndex() const { return FDefaultIndex; }
  // Stores the index when it addresses a set (true); else stores -1 (false).
  bool SetCurrentIndex(int32_t index);
  TXSeasonSet* GetCurrent() const { return GetSet(FDefaultIndex); }
  TXSeasonSet* DefaultSet() const { return GetCurrent(); }
  // The set at the index, else the NULL set.
  TXSeasonSet* GetSet(int32_t index) const;
  // Exact compares: the first match's index (-1 when none) / the last match (the NULL set when none).
  int32_t IndexOfName(const std::string& name) const;
  TXSeasonSet* FindSetByName(const std::string& name) const;
  // Takes the set unless it is already held.
  void AddSet(std::unique_ptr<TXSeasonSet> set);

  // The season set file: the library is emptied and one set made per section (the first of a name
  // wins). Nothing for no stream.
  void LoadFromStream(TStream* stream);
  void LoadFromFile(const std::string& fileName);

private:
  TXTerrainSetLibrary* FTerrainSetLibrary = nullptr;
  std::unique_ptr<TXSeasonSet> FNullSet;
  int32_t FDefaultIndex = 0;
  std::vector<std::unique_ptr<TXSeasonSet>> FSets;
};

class TXTileSeason {
public:
  std::string TexName;
  std::string Summer, Autumn, Winter, Spring;
  // The name for a season 0 .. 3; empty for any other value.
  std::string GetTexName(int32_t season) const;
};

class TXTileSeasonLibrary {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TXTileSeason* Add();
  // Nil out of range.
  TXTileSeason* GetItem(int32_t index) const;
  void Delete(int32_t index);
  void Clear();
  const std::string& FileName() const { return FFileName; }
  // Case ignored; the last match, nil when none.
  TXTileSeason* FindTile(const std::string& texName) const;
  // Appends one tile season per section.
  void LoadFromStream(TStream* stream);
  // When the file exists: LoadFromStream and the name remembered.
  void LoadFromFile(const std::string& fileName);

  // The tile code a cell painted with `index` under the terrain set `from` takes in `season`,
  // whose terrain set is `to`: the block of that season's name when `to` holds it, else `index`.
  uint8_t TranslateTileIndex(const TXTerrainSet& from, const TXTerrainSet& to, TXSeasonType season,
                             uint8_t index) const;
  // Every corner code of every cell of the grid translated so.
  void TranslateTerrainTiles(TXTerrainData& data, const TXTerrainSet& from, const TXTerrainSet& to,
                             TXSeasonType season) const;

private:
  std::vector<std::unique_ptr<TXTileSeason>> FItems;
  std::string FFileName;
};

}  // namespace kvr
