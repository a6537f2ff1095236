#pragma once
// Terrain sets: the palette of one landscape style, an ordered list of entries each pairing a tile
// block with a cliff block set. The tile codes and cliff set indices of the terrain grid are
// indices into the current set. The library holds every set of the terrain set file and owns them;
// the sets own neither their tile blocks (the tile block library does) nor their cliff block sets
// (the cliff block set library does).
//
// The tile blocks, the cliff block sets and their libraries are reached through the role bases
// below, which hold exactly what terrain sets use of them; the real classes derive from them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TStream;
class TKVRMaterialLibrary;

// A ground texture piece of the tile block library.
class TXTileBlockBase {
public:
  virtual ~TXTileBlockBase() = default;
  virtual const std::string& TileBlockName() const = 0;
  // The kind byte: 0 uses the main material, 1 also a secondary (alpha) one.
  virtual uint8_t TileScheme() const = 0;
  virtual int32_t LibMatIndex() const = 0;
  virtual void SetLibMatIndex(int32_t index) = 0;
  virtual int32_t AlphaLibMatIndex() const = 0;
  virtual void SetAlphaLibMatIndex(int32_t index) = 0;
};

class TXTileBlockLibraryBase {
public:
  virtual ~TXTileBlockLibraryBase() = default;
  // The block answered for missing entries (may be none).
  virtual TXTileBlockBase* NULLTileBlock() const = 0;
  // Compared without regard to case; the NULL tile block when missing.
  virtual TXTileBlockBase* FindByName(const std::string& name) const = 0;
  virtual int32_t BlockCount() const = 0;
  virtual TXTileBlockBase* Block(int32_t index) const = 0;
  // A season set changed its season.
  virtual void SeasonChanged() {}
};

// A family of cliff blocks in one style, loaded lazily.
class TXCliffBlockSetBase {
public:
  virtual ~TXCliffBlockSetBase() = default;
  virtual const std::string& CliffBlockSetName() const = 0;
  virtual bool Loaded() const = 0;
  virtual void LoadBlocks() = 0;
  virtual void SetMaterialLibrary(TKVRMaterialLibrary* library) = 0;
};

class TXCliffBlockSetLibraryBase {
public:
  virtual ~TXCliffBlockSetLibraryBase() = default;
  virtual TXCliffBlockSetBase* NULLCliffBlockSet() const = 0;
  // Compared exactly; none when missing.
  virtual TXCliffBlockSetBase* FindSet(const std::string& name) const = 0;
  // A season set changed its season: the sets take their materials of the new season.
  virtual void SeasonChanged() {}
};

class TXTerrainSet {
public:
  TXTerrainSet() = default;
  TXTerrainSet(const TXTerrainSet&) = delete;
  TXTerrainSet& operator=(const TXTerrainSet&) = delete;

  std::string SetName;
  // The entry used by default: 0 at creation, -1 when invalid.
  int32_t DefaultIndex = 0;
  TXTileBlockBase* NULLTileBlock = nullptr;
  TXCliffBlockSetBase* NULLCliffBlockSet = nullptr;

  int32_t Count() const { return int32_t(FTileBlocks.size()); }
  // The entry's tile block, or NULLTileBlock for an index out of range or an entry without one.
  TXTileBlockBase* GetTileBlock(int32_t index) const;
  void SetTileBlock(int32_t index, TXTileBlockBase* block);
  // Out of range: NULLCliffBlockSet itself, not loaded. In range: the entry's set (or
  // NULLCliffBlockSet for an entry without one), loaded first when it is not.
  TXCliffBlockSetBase* GetCliffBlockSet(int32_t index);
  void SetCliffBlockSet(int32_t index, TXCliffBlockSetBase* set);
  // An index outside 0 .. Count - 1 becomes -1; answers whether it was valid.
  bool ValidateDefaultIndex();
  bool SetDefaultIndex(int32_t value);
  TXTileBlockBase* GetDefaultTileBlock();
  TXCliffBlockSetBase* GetDefaultCliffBlockSet();
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  // Also hands the library to the cliff block set of every entry (loading it).
  void SetMaterialLibrary(TKVRMaterialLibrary* library);
  // -1 without a tile block; else the new entry's index.
  int32_t AddEntry(TXTileBlockBase* block, TXCliffBlockSetBase* set);
  // Exact, case-sensitive compares; -1 when none.
  int32_t IndexOfBlockName(const std::string& name) const;
  int32_t IndexOfCliffSetName(const std::string& name) const;

private:
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  std::vector<TXTileBlockBase*> FTileBlocks;
  std::vector<TXCliffBlockSetBase*> FCliffBlockSets;
};

class TXTerrainSetLibrary {
public:
  TXTerrainSetLibrary() = default;
  ~TXTerrainSetLibrary();
  TXTerrainSetLibrary(const TXTerrainSetLibrary&) = delete;
  TXTerrainSetLibrary& operator=(const TXTerrainSetLibrary&) = delete;

  int32_t Count() const { return int32_t(FSets.size()); }
  // Frees every set, last first.
  void Clear();
  TXTileBlockLibraryBase* TileBlockLibrary() const { return FTileBlockLibrary; }
  TXCliffBlockSetLibraryBase* CliffBlockSetLibrary() const { return FCliffBlockSetLibrary; }
  void SetTileBlockLibrary(TXTileBlockLibraryBase* library);
  void SetCliffBlockSetLibrary(TXCliffBlockSetLibraryBase* library);
  // Once both libraries are known: an empty set answering their NULL objects.
  void CreateNullSet();
  TXTerrainSet* NULLTerrainSet() const { return FNullSet.get(); }

  int32_t DefaultIndex() const { return FDefaultIndex; }
  // -1 when outside 0 .. Count - 1.
  void SetDefaultIndex(int32_t value);
  TXTerrainSet* DefaultSet() const { return GetSet(FDefaultIndex); }
  // The set at the index, else the NULL set.
  TXTerrainSet* GetSet(int32_t index) const;
  // Exact name; the NULL set / -1 when none.
  TXTerrainSet* FindSet(const std::string& name) const;
  int32_t IndexOfName(const std::string& name) const;
  // Takes the set when given and no set of its name exists, answering its index; otherwise
  // answers 0 and adds nothing (the caller keeps a set that was not taken).
  int32_t AddSet(std::unique_ptr<TXTerrainSet>& set);

  // Clear, then every top-level section of the terrain set file (the first of a name wins). No
  // stream leaves the library empty.
  void LoadFromStream(TStream* stream);
  void LoadFromFile(const std::string& fileName);

private:
  TXTileBlockLibraryBase* FTileBlockLibrary = nullptr;
  TXCliffBlockSetLibraryBase* FCliffBlockSetLibrary = nullptr;
  int32_t FDefaultIndex = -1;
  std::unique_ptr<TXTerrainSet> FNullSet;
  std::vector<std::unique_ptr<TXTerrainSet>> FSets;
};

// Reorders the material library so that the materials of the set's tile blocks come first, in
// order of use, then those of the library's other tile blocks, and renumbers the blocks to match.
// Secondary materials of kind-1 blocks are shared; main materials are appended per block. A block
// whose material index lies outside the library is left as it is. When the new order is longer
// than the library (blocks sharing a main material), the library grows by the copies.
void PackTerrainSetMaterials(TKVRMaterialLibrary& library, const TXTerrainSet& set,
                             const TXTileBlockLibraryBase& blocks);

}  // namespace kvr
