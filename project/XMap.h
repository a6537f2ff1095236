#pragma once
// TXMap: what belongs to one map rather than to the project: its size, the world collision grid,
// the water, decal, cover, trigger and AI region managers, the post-processing presets, the camera
// tracks, the ambient sound threads, the map's own state machine with its four event states, the
// info document and the unique id. The project owns one map for its whole life; loading,
// generating or making a new map resets and refills it.
#include <cstdint>
#include <memory>
#include <string>

#include "project/XMapRoles.h"
#include "project/XProjectRoles.h"
#include "script/runtime/XDScriptHandles.h"
#include "world/grid/XWorld.h"

namespace kvr {

class TKVRParserStruct;
class TStream;
class TXCameraTrackList;
class TXPHDRCollection;
class TXProject;
class TXRenderTree;
class TXResource;
class TXSeasonSet;
class TXStateMachine;
class TXTerrainPart;
class TXTriggerManager;
class TXWaterManager;
class TXWorld;
class TXSpaceSector;
struct TXChangedCells;

// "UID" and the decimal time-stamp counter, at most 32 characters.
std::string NewMapUniqueId();

class TXMap : public TXMapRole, public TXScriptObject {
public:
  explicit TXMap(TXProject& project);
  ~TXMap() override;
  TXMap(const TXMap&) = delete;
  TXMap& operator=(const TXMap&) = delete;
  const char* ClassName() const override { return "TXMap"; }

  TXProject& Project() const { return FProject; }
  TXRenderTree* RenderTree() const;
  TXTerrainPart* Terrain() const;
  // The project's resource set when it is one; nil otherwise.
  TXResource* Resource() const;

  // ---- Owned ----
  TXWorld& World() const { return *FWorld; }
  TXWaterManager& WaterManager() const { return *FWaterManager; }
  TXCoverManagerRole& CoverManager() const { return *FCoverManager; }
  TXAmbientSoundRole& AmbientSound() const { return *FAmbientSound; }
  TXMapStreamRole& DecalManager() const { return *FDecalManager; }
  TXMapStreamRole& WaterFields() const { return *FWaterFields; }
  TXPHDRCollection& PHDRCollection() const { return *FPHDRCollection; }
  TKVRParserStruct& InfoStruct() const { return *FInfoStruct; }
  // From the project's state-machine library; the map is its owner object.
  TXStateMachine* StateMachine() const { return FStateMachine; }

  // ---- TXMapRole ----
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  int32_t Season() const override;
  TXPHDRCollection* PostProcessingPresets() override { return FPHDRCollection.get(); }
  TXTriggerManager* TriggerManager() override { return FTriggerManager.get(); }
  TXAIRegionsRole& AIRegionManager() override { return *FAIRegions; }
  TXCameraTrackList* CameraTrackList() override { return FCameraTracks.get(); }
  void ProgressAmbient(double deltaTime, double newTime) override;
  void ProgressWater(double deltaTime, double newTime) override;
  void Reset() override;
  void NewMap(int32_t width, int32_t height, int32_t tileBrush) override;
  void RunInitState() override;

  // ---- Size ----
  uint8_t WorldResolution() const { return FWorldResolution; }
  float SpacePartitionStep() const { return FSpacePartitionStep; }
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  // Stores the value and resizes the world grid only.
  void SetWorldResolution(uint8_t value);
  // A different value re-sizes the space partition with it.
  void SetSpacePartitionStep(float value);
  // The step argument is not used: the partition's sectors are always 2.0.
  void Resize(int32_t width, int32_t height, float step, uint8_t resolution);
  // As Resize without the terrain, for a map's read: the partition is emptied and the world's
  // grid made new with the map's cell codes (WorldRows() x WorldColumns() of them, as
  // TXWorld::SetCellCodes reads them). With `beside`, a large grid's cells are written on helper
  // threads until the sizing put there is finished (the codes staying in place until then), and
  // the world is not to be touched meanwhile.
  void ResizeForLoad(int32_t width, int32_t height, float step, uint8_t resolution, const void* codes,
                     std::unique_ptr<TXWorld::TSizeBeside>* beside = nullptr);
  void ResetSize() { Resize(1, 1, 2.0f, 4); }
  // World grid rows and columns for the map size: round(sqrt(resolution) x height / width).
  int32_t WorldRows() const;
  int32_t WorldColumns() const;

  // ---- Season ----
  TXSeasonSet* SeasonSet() const { return FSeasonSet; }
  // A set without a current terrain set is refused.
  void SetSeasonSet(TXSeasonSet* set);

  // ---- States ----
  std::string InitState, SaveState, LoadState, LoadFullState;
  bool StateMachineStore = true;
  bool StackStore = true;
  bool StateMachineReset = true;
  bool InfoStructStore = true;
  bool InfoStructReset = true;
  int32_t PBarActiveLoadIndex = 0;
  int32_t PBarActiveSaveIndex = 0;
  // Each runs the named state once: only a non-empty name that the machine knows.
  void RunSaveState();
  void RunLoadState();
  void RunLoadFullState();

  // ---- The TerrainMap section and the terrain exchange stream ----
  // RunSaveState, then the section (nothing for nil).
  void SaveTerrainMap(TStream* stream);
  // A missing begin marker leaves the map unchanged. Counts and sizes are checked against the
  // bytes left: damage raises EReadError (the map is then partly read; the map reader resets it).
  void LoadTerrainMap(TStream* stream);
  void ExportTerrain(TStream* stream);
  // Reads the terrain only when its size equals the map's; else skips to the end marker.
  void ImportTerrain(TStream* stream);
  // The height field's callback: what stands in the partition's sector at (x, y) places itself
  // again on the terrain.
  void OnHeightChanged(float x, float y);
  // OnHeightChanged for every cell of a batch, each sector of the partition looked at once.
  void OnCellsChanged(const TXChangedCells& cells);
  // The ground under a sector changed: its objects find the ground again, its water cells are hit
  // by ray casts anew.
  void SectorGroundChanged(TXSpaceSector& sector);

  // ---- Identity ----
  std::string UniqueId;
  void GenerateUniqueId() { UniqueId = NewMapUniqueId(); }

private:
  void RunNamedState(const std::string& name);
  void ResizeWorld();
  void SizePartition(bool empty);
  // The camera list (and, with TellMapSize, the visible fog-of-war view) learn the map's size.
  void TellCameraMapSize();
  void TellMapSize();
  void WriteGridHeader(TStream& stream);
  // The world grid's cell codes from the stream (raising EReadError, named by what, when they do
  // not fit in it).
  void ReadCellCodes(TStream& stream, const char* what);
  // The season record read into a set of the resource set's library and applied.
  void ReadSeasonSet(TStream& stream);
  void ReadModules(TStream& stream, int32_t version);

  TXProject& FProject;
  int32_t FWidth = 1;
  int32_t FHeight = 1;
  uint8_t FWorldResolution = 4;
  float FSpacePartitionStep = 2.0f;
  TXSeasonSet* FSeasonSet = nullptr;
  std::unique_ptr<TKVRParserStruct> FInfoStruct;
  std::unique_ptr<TXWorld> FWorld;
  std::unique_ptr<TXWaterManager> FWaterManager;
  std::unique_ptr<TXCoverManagerRole> FCoverManager;
  std::unique_ptr<TXPHDRCollection> FPHDRCollection;
  std::unique_ptr<TXTriggerManager> FTriggerManager;
  std::unique_ptr<TXAIRegionsRole> FAIRegions;
  std::unique_ptr<TXCameraTrackList> FCameraTracks;
  std::unique_ptr<TXAmbientSoundRole> FAmbientSound;
  std::unique_ptr<TXMapStreamRole> FDecalManager;
  std::unique_ptr<TXMapStreamRole> FWaterFields;
  // Set while a terrain pass runs that makes or renews every water proxy of the grid (a grid read,
  // a season pass): its notices find no water proxy sampled.
  bool FWaterProxiesRenewed = false;
  TXStateMachine* FStateMachine = nullptr;
};

}  // namespace kvr
