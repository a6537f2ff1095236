#pragma once
// Cliff blocks and the terrain cells' scene objects. A cell whose four sub-corners lie on different
// terrace levels is covered by a cliff mesh: a cliff block made for the cell's corner pattern. A
// cliff block set is a family of blocks in one style (per pattern slot one block per variant, four
// seasonal materials); the library holds every set of the cliff block set file. Flat cells of one
// slot and variant share the set's base block; cells with other corner heights share a deformed
// copy per distinct height vector (within 0.001), kept until the set unloads.
//
// Patterns are named from a cell's four levels after normalisation, one letter per sub-corner in
// the order levels[0], levels[2], levels[1], levels[3] ("A" level 0, "B" 1, "C" 2): 81 four-letter
// slots in base 3, then 32 seam slots (a seam name of "H"/"L" letters and "0" or "1" for which of
// the two cells it is).
//
// A cliff proxy draws its cell's block; a water proxy adds its cell's water quad to the water
// manager's one triangle list of the frame.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "models/XOverAlignedNew.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRScene.h"
#include "terrain/XTerrainSet.h"

namespace kvr {

class TKVRBaseMesh;
class TKVRMaterialLibrary;
class TKVRParserStruct;
class TStream;
class TXCliffBlockSetLibrary;
class TXDummyCollection;
class TXMaterialLibraryInterface;
class TXSeasonSetLibrary;
class TXWaterManager;
class TXWaterTerrain;
struct TXCornerRecord;

inline constexpr int cCliffPatternCount = 113;
inline constexpr int cCliffBaseSlotCount = 81;

// The name contains "H" or "L".
bool IsSeamPattern(std::string_view name);
// 2 s + (1 for a final "1") for a seam name followed by "0" or "1"; else -1.
int SeamIndex(std::string_view name);
// The slot of a pattern name (any case), -1 when it names none.
int PatternIndex(std::string_view name);
// The pattern of a corner record's levels (a level of 3 or more adds no letter).
std::string PatternName(const TXCornerRecord& record);
// The name of a slot ("AAAA" .. "CCCC", "HLAA0" .. "ALBH1"); empty outside the slots.
std::string PatternSlotName(int slot);
// The number of blocks a set has for the slot unless its file says otherwise.
uint8_t BuiltInVariantCount(int slot);

class TXCliffBlock : public TKVRBaseSceneObject {
public:
  explicit TXCliffBlock(TComponent* owner = nullptr);
  ~TXCliffBlock() override;

  // From another cliff block: the mesh content (when both have meshes) and every block setting.
  void Assign(const TPersistent* source) override;

  bool IsLoaded() const { return FLoaded; }
  void SetLoaded(bool value) { FLoaded = value; }
  // Nil until the first load.
  TKVRBaseMesh* Mesh() const;
  // Makes the mesh when there is none, gives it the block's material, scale and offset, reads the
  // mesh file when it exists and widens the mesh by the margins. Nothing when loaded. Deferred, a
  // block with a path leaves the reading and the margins to its ReadMeshFile.
  void Load(bool deferRead = false);
  // The reading a deferred load left; nothing without one.
  void ReadMeshFile();
  bool ReadPending() const { return FReadPending; }
  // The mesh's geometry emptied (the mesh stays).
  void Unload();
  // Loaded with the geometry its mesh file gave for the block's present path and margins: loading
  // again would give the same mesh.
  bool HoldsItsFile() const;

  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& path) { FPath = path; }
  const TVector4f& BlockScale() const { return FBlockScale; }
  // Ignored unless X, Y and Z are all non-zero; passed to the mesh's scale.
  void SetBlockScale(const TVector4f& scale);
  const TVector4f& BlockOffset() const { return FBlockOffset; }
  void SetBlockOffset(const TVector4f& offset);
  const std::string& LibMatName() const { return FLibMatName; }
  void SetLibMatName(const std::string& name);
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  void SetMaterialLibrary(TKVRMaterialLibrary* library);
  const TVector4f& CornerHeights() const { return FCornerHeights; }
  const TVector4f& CornerDelta() const { return FCornerDelta; }
  // Deforms the mesh by the change of corner heights (the changes add up, so a copy of an
  // undeformed mesh ends deformed by exactly the heights). Nothing for the same heights.
  void SetCornerHeights(const TVector4f& heights);
  // The block's height (the mesh's extent along its height axis, scaled, plus the offset); 1.0
  // without a mesh or for a height not above 0.
  float GetHeight();

  // The pattern the block stands for.
  std::string IDString;
  // Proxies that use this deformed block.
  int32_t CountOfClients = 0;
  // Percentages by which the mesh is widened.
  float MarginX = 0, MarginY = 0, MarginZ = 0;

private:
  void ApplyMargins();
  void PassMaterial();
  bool FLoaded = false;
  bool FReadPending = false;
  TComponentRef<TKVRBaseMesh> FMesh;
  TVector4f FBlockScale{1, 1, 1, 0};
  TVector4f FBlockOffset{0, 0, 0, 0};
  TVector4f FCornerHeights{0, 0, 0, 0};
  TVector4f FCornerDelta{0, 0, 0, 0};
  std::string FLibMatName;
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  std::string FPath;
  // What the geometry was last read with: the path (empty when no file was read) and the margins.
  std::string FReadPath;
  TAffineVector FReadMargins{0, 0, 0};
};

class TXCliffBlockSet : public TXCliffBlockSetBase {
public:
  // The built-in counts and, per slot, as many blocks (children of the scene collection).
  explicit TXCliffBlockSet(TXDummyCollection* sceneCollection);
  ~TXCliffBlockSet() override;
  TXCliffBlockSet(const TXCliffBlockSet&) = delete;
  TXCliffBlockSet& operator=(const TXCliffBlockSet&) = delete;

  // The other set's settings and a copy of each of its blocks (bound to this set's library).
  void Assign(const TXCliffBlockSet& source);
  void CreateBlocks();
  void FreeBlocks();

  // TXCliffBlockSetBase.
  const std::string& CliffBlockSetName() const override { return FName; }
  bool Loaded() const override { return FLoaded; }
  // Every base block loaded with the set's library and the current season's material; the mesh
  // file of a base block is read when the block is first handed out (FindBlock, CreateDeformed):
  // a map uses few of a set's blocks.
  void LoadBlocks() override;
  // Every base block and deformed copy takes the library.
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  void SetCliffBlockSetName(const std::string& name) { FName = name; }

  // The base blocks unloaded, the deformed copies freed.
  void UnloadBlocks();
  // A season change: as UnloadBlocks, except that a base block holding its file keeps its mesh
  // (the season changes only the material, which the next LoadBlocks gives it).
  void SeasonChanged();
  // The seasonal material of the current season of the library's season set library.
  std::string GetCurrentLibMatName() const;
  // To every base block and deformed copy.
  void SetCurrentLibMatName(const std::string& name);

  float MarginXValue() const { return FMarginX; }
  float MarginYValue() const { return FMarginY; }
  float MarginZValue() const { return FMarginZ; }
  // Negative values are refused.
  void SetMarginX(float value);
  void SetMarginY(float value);
  void SetMarginZ(float value);

  // The block of a pattern, variant (taken modulo the slot's count) and corner heights: the base
  // block (its mesh file read) for heights within 0.001 of 0, else the first deformed copy matching
  // within 0.001 in every component; nil for none.
  TXCliffBlock* FindBlock(const std::string& name, uint8_t variant, const TVector4f& heights) const;
  // A new copy of the base block (its mesh file read first) deformed to the heights; nil for
  // heights exactly 0, an invalid slot, a slot without blocks or a base block without mesh.
  TXCliffBlock* CreateDeformed(const std::string& name, uint8_t variant, const TVector4f& heights);
  // FindBlock, else CreateDeformed; a deformed block answered counts one more client.
  TXCliffBlock* GetOrCreateBlock(const std::string& name, uint8_t variant, const TVector4f& heights);
  // Copies stay until the set unloads.
  void ReleaseBlock(TXCliffBlock* block) { (void)block; }

  uint8_t Count(int slot) const { return FCounts[size_t(slot)]; }
  void SetCount(int slot, uint8_t count) { FCounts[size_t(slot)] = count; }
  // Nil outside the slot's blocks. The block as it is: its mesh file may wait for its first use.
  TXCliffBlock* BaseBlock(int slot, int variant) const;
  int DeformedCount(int slot, int variant) const;

  std::string SummerLibMatName, AutumnLibMatName, WinterLibMatName, SpringLibMatName;
  float BScale = 0, CScale = 0;
  TXCliffBlockSetLibrary* CliffBlockSetLibrary = nullptr;
  TXDummyCollection* SceneCollection() const { return FSceneCollection; }

private:
  friend class TXCliffBlockSetLibrary;
  TXCliffBlock* NewBlock();
  static void FreeBlock(TComponentRef<TXCliffBlock>& block);
  void FreeDeformed();

  std::string FName;
  TXDummyCollection* FSceneCollection;
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  bool FLoaded = false;
  float FMarginX = 0, FMarginY = 0, FMarginZ = 0;
  std::array<uint8_t, cCliffPatternCount> FCounts{};
  std::array<std::vector<TComponentRef<TXCliffBlock>>, cCliffPatternCount> FBlocks;
  std::array<std::vector<std::vector<TComponentRef<TXCliffBlock>>>, cCliffPatternCount> FDeformed;
};

class TXCliffBlockSetLibrary : public TXCliffBlockSetLibraryBase {
public:
  explicit TXCliffBlockSetLibrary(TXDummyCollection* sceneCollection);
  ~TXCliffBlockSetLibrary() override;
  TXCliffBlockSetLibrary(const TXCliffBlockSetLibrary&) = delete;
  TXCliffBlockSetLibrary& operator=(const TXCliffBlockSetLibrary&) = delete;

  int32_t Count() const { return int32_t(FSets.size()); }
  // Nil out of range.
  TXCliffBlockSet* GetSet(int32_t index) const;
  void Clear();
  void Assign(const TXCliffBlockSetLibrary& source);
  // Exact names; -1 / nil when none.
  int32_t IndexOfName(const std::string& name) const;
  TXCliffBlockSet* FindSet(const std::string& name) const override;
  // False when the set is held already or a set of its name exists; else it is taken and gets the
  // material library.
  bool AddSet(std::unique_ptr<TXCliffBlockSet>& set);

  // TXCliffBlockSetLibraryBase.
  TXCliffBlockSetBase* NULLCliffBlockSet() const override { return FNullSet.get(); }
  // Every set unloads for the season (last first); the blocks load with the new season's material
  // on next use, the meshes read from their files kept.
  void SeasonChanged() override;

  // The cliff block set file: a document that cannot be read leaves the library as it was.
  void LoadFromStream(TStream* stream);
  void LoadFromFile(const std::string& fileName);
  void LoadMaterials(const std::string& fileName);
  void ClearMaterials();
  TXMaterialLibraryInterface& MaterialInterface() const { return *FMaterialInterface; }
  TKVRMaterialLibrary* MaterialLibrary() const;

  TXDummyCollection* SceneCollection() const { return FSceneCollection; }
  TXSeasonSetLibrary* SeasonSetLibrary = nullptr;

private:
  void ReadSet(const TKVRParserStruct* section);
  TXDummyCollection* FSceneCollection;
  std::unique_ptr<TXMaterialLibraryInterface> FMaterialInterface;
  std::unique_ptr<TXCliffBlockSet> FNullSet;
  std::vector<std::unique_ptr<TXCliffBlockSet>> FSets;
};

// Draws its cell's cliff block (its master) and counts it in the frame statistics.
class TXCliffProxy : public TKVRProxyObject {
public:
  explicit TXCliffProxy(TComponent* owner = nullptr);
  // A map's cliff cells have one each, made anew at every load.
  KVR_OVER_ALIGNED_NEW
  void DoProgress(const TKVRProgressTimes& times) override { (void)times; }
  bool Blended() const override { return false; }
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
};

// The water surface of one cell. Its position is the cell's place with Y the cell's water level.
// Final, so that telling a water proxy among a sector's children needs no walk of the class tree.
class TXWaterProxy final : public TKVRBaseSceneObject {
public:
  explicit TXWaterProxy(TComponent* owner = nullptr);
  // A map's water cells have one each (thousands), made anew at every load.
  KVR_OVER_ALIGNED_NEW
  // The object as a water proxy, or nil (what dynamic_cast answers, by the object's own type).
  static TXWaterProxy* Of(TKVRBaseSceneObject* object) {
    return object && typeid(*object) == typeid(TXWaterProxy) ? static_cast<TXWaterProxy*>(object) : nullptr;
  }

  TXWaterTerrain* Terrain = nullptr;
  // The terrain heights under the quad's corners have been sampled.
  bool RayCastIntersected = false;
  const std::array<float, 4>& CornerTerrainHeights() const { return FCornerHeights; }

  // The terrain's water manager; nil without a terrain.
  TXWaterManager* WaterManager() const;
  // The current kind's offset; 0.5 without a kind or a manager.
  float WaterOffset() const;

  // A proxy kept for the next map instead of being freed (a map load frees thousands and makes as
  // many again). CanRetire: out of its parent and held by nothing freeing would have to tell (no
  // weak reference, free-notification link, owned component, child, handler, display list,
  // behaviour or effect), every setting but those Renew sets back as made. Retire then does what
  // freeing it shows to others: its owner lets it go and it leaves its scene. Renew makes it what a
  // new proxy of the owner is (the owner's list of components takes it last, its opInsert notice
  // told as the constructor tells it).
  bool CanRetire() const;
  void Retire();
  void Renew(TComponent* owner);

  bool Blended() const override { return false; }
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  // Adds the cell's two triangles to the manager's triangle list (drawn at once when no list is
  // open); nothing in a depth-only pass or without a manager.
  void BuildList(TRenderContextInfo& rci) override;

private:
  std::array<float, 4> FCornerHeights{};
};

}  // namespace kvr
