// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include "project/XMap.h"

#include <x86intrin.h>

#include <cmath>

#include "core/text/KVRParser.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XPHDR.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XRender.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/water/XWater.h"
#include "world/XWorldServices.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/overlays/XWorldViewer.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"
#include "world/regions/XAIRegions.h"

namespace kvr {

namespace {

// The result is never null: an empty maker, or one that returns null, gives a plain TRole. That is
// why the map uses these members without testing them. TRole must be default constructible.
template <class TRole, class TMaker>
std::unique_ptr<TRole> MakeOrPlain(const TMaker& maker) {
  if (maker)
    if (std::unique_ptr<TRole> made = maker()) return made;
  return std::make_unique<TRole>();
}

// A null terrain gives null too, so one test at the caller covers a missing render tree, a missing
// terrain and a terrain of another type.
TXMapTerrainRole* TerrainRole(TXTerrainPart* terrain) { return dynamic_cast<TXMapTerrainRole*>(terrain); }

}  // namespace

// The largest 64-bit counter value has 20 digits, so with "UID" an id has at most 23 characters,
// within the limit of 32. The counter ties this function to x86 processors.
std::string NewMapUniqueId() {
  std::string id = "UID" + std::to_string(static_cast<unsigned long long>(__rdtsc()));
  if (id.size() > 32) id.resize(32);
  return id;
}

// Builds the parts at the default size of 1 x 1 with resolution 4, which gives a world grid of 2 x
// 2 cells. The render tree may be null, so each use of it is tested. The order matters: the
// terrain is linked only when the water and cover managers exist.
TXMap::TXMap(TXProject& project) : FProject(project) {
  const TXResourceMakers& makers = ResourceMakers();
  // 1.
  GenerateUniqueId();
  FInfoStruct = std::make_unique<TKVRParserStruct>();
  // 2.
  FWorld = std::make_unique<TXWorld>(WorldRows(), WorldColumns());
  TXRenderTree* tree = RenderTree();
  if (auto* viewer = tree ? dynamic_cast<TXWorldViewer*>(tree->WorldViewer()) : nullptr) {
    // The viewer gets plain pointers to the grid and the project; the destructor takes them back.
    viewer->SetWorld(FWorld.get());
    viewer->SetMap(&project);
  }
  // 3.
  FDecalManager = MakeOrPlain<TXMapStreamRole>(makers.DecalManager);
  FWaterManager = std::make_unique<TXWaterManager>();
  FWaterManager->SetMap(tree);
  FCoverManager = MakeOrPlain<TXCoverManagerRole>(makers.CoverManager);
  FWaterFields = MakeOrPlain<TXMapStreamRole>(makers.WaterFields);
  FPHDRCollection = std::make_unique<TXPHDRCollection>();
  if (tree) {
    if (tree->PHDR()) FPHDRCollection->SetPHDR(tree->PHDR());
  }
  // 4.
  FTriggerManager = std::make_unique<TXTriggerManager>(nullptr, &project);
  // Triggers, AI regions and camera tracks start switched off, the same state Reset leaves them
  // in.
  FTriggerManager->SetEnabled(false);
  if (makers.AIRegions) FAIRegions = makers.AIRegions();
  // Taken when no maker is registered or the maker returned null, so FAIRegions is set from here
  // on and AIRegionManager can dereference it.
  if (!FAIRegions) {
    auto regions = std::make_unique<TXAIRegionManager>();
    regions->SetSpacePartition(tree ? dynamic_cast<TXSpacePartition*>(tree->SpacePartition()) : nullptr);
    FAIRegions = std::move(regions);
  }
  FAIRegions->SetEnabled(false);
  FCameraTracks = std::make_unique<TXCameraTrackList>();
  FCameraTracks->SetEnable(false);
  if (tree && tree->CameraList()) FCameraTracks->SetCamera(tree->CameraList()->Camera());
  // 5.
  SizePartition(true);
  if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) {
    // The terrain is sized before the callbacks are set, so this sizing cannot call back into a
    // map still being built. Both callbacks hold this map's address until the destructor removes
    // them.
    terrain->SetMapSize(FWidth, FHeight);
    terrain->SetWaterManager(FWaterManager.get());
    terrain->SetHeightChanged([this](int32_t x, int32_t y) { OnHeightChanged(float(x), float(y)); });
    terrain->SetCellsChanged([this](const TXChangedCells& cells) { OnCellsChanged(cells); });
    terrain->SetCoverManager(FCoverManager.get());
  }
  TellCameraMapSize();
  // 6. The resource set does not exist yet: the project links its libraries afterwards.
  FSeasonSet = nullptr;
  // 7.
  FAmbientSound = MakeOrPlain<TXAmbientSoundRole>(makers.AmbientSound);
  // 8.
  FStateMachine = project.MachineLibrary().AddMachine();
  if (FStateMachine) FStateMachine->SetOwner(this);
  InitState.clear(), SaveState.clear(), LoadState.clear(), LoadFullState.clear();
}

TXMap::~TXMap() {
  // The terrain's callbacks go first, because they capture this map and a height change during the
  // teardown would run on members already freed.
  if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) {
    terrain->SetHeightChanged(nullptr);
    terrain->SetCellsChanged(nullptr);
  }
  // The viewer must not keep a grid that is gone.
  if (TXRenderTree* tree = RenderTree())
    if (auto* viewer = dynamic_cast<TXWorldViewer*>(tree->WorldViewer()); viewer && viewer->World() == FWorld.get()) {
      // Done only while the viewer still holds this map's grid; a viewer that was given another
      // world keeps it.
      viewer->SetWorld(nullptr);
      viewer->SetMap(nullptr);
    }
  // The order is written out because the members' own destruction would run in reverse of their
  // declaration, with the water fields first and the world nearly last.
  FWorld.reset();
  FDecalManager.reset();
  FWaterManager.reset();
  FWaterFields.reset();
  FCoverManager.reset();
  FPHDRCollection.reset();
  FTriggerManager.reset();
  FAIRegions.reset();
  FCameraTracks.reset();
  FAmbientSound.reset();
  FInfoStruct.reset();
  // The machine belongs to the library; it must not keep a map that is gone.
  if (FStateMachine && FStateMachine->Owner() == this) FStateMachine->SetOwner(nullptr);
}

TXRenderTree* TXMap::RenderTree() const { return FProject.RenderTree(); }

TXTerrainPart* TXMap::Terrain() const {
  TXRenderTree* tree = RenderTree();
  return tree ? tree->Terrain() : nullptr;
}

TXResource* TXMap::Resource() const { return dynamic_cast<TXResource*>(&FProject.Resource()); }

// Without a season set the answer is 0, which a caller cannot tell from a set whose default index
// is 0.
int32_t TXMap::Season() const { return FSeasonSet ? int32_t(FSeasonSet->DefaultIndex()) : 0; }

void TXMap::ProgressAmbient(double deltaTime, double newTime) { FAmbientSound->Progress(deltaTime, newTime); }

void TXMap::ProgressWater(double deltaTime, double newTime) { FWaterManager->Progress(deltaTime, newTime); }

// The resolution counts world cells per square map unit, so its root applies to each side:
// resolution 4 and height 64 give 2 x 64 = 128 rows. A resolution that is no square is rounded: 2
// with height 5 gives 7.07, so 7 rows. Rows follow the height, columns the width.
int32_t TXMap::WorldRows() const {
  return int32_t(std::nearbyint(std::sqrt(double(FWorldResolution)) * double(FHeight)));
}

int32_t TXMap::WorldColumns() const {
  return int32_t(std::nearbyint(std::sqrt(double(FWorldResolution)) * double(FWidth)));
}

void TXMap::ResizeWorld() { FWorld->SetSize(WorldRows(), WorldColumns()); }

// Sizes the partition from the map's fields, which must be set before the call. With empty it is
// reset first; otherwise only its size is set. The same step serves both axes.
void TXMap::SizePartition(bool empty) {
  TXRenderTree* tree = RenderTree();
  auto* partition = tree ? dynamic_cast<TXSpacePartition*>(tree->SpacePartition()) : nullptr;
  if (!partition) return;
  if (empty) partition->Reset();
  partition->SetSize(float(FWidth), float(FHeight), FSpacePartitionStep, FSpacePartitionStep);
}

// The fields are stored first because the helpers below read them and take no sizes. The step
// always returns to 2.0: after SetSpacePartitionStep(4), a SetWidth call brings it back to 2.
void TXMap::Resize(int32_t width, int32_t height, float step, uint8_t resolution) {
  (void)step;
  FWidth = width;
  FHeight = height;
  FWorldResolution = resolution;
  FSpacePartitionStep = 2.0f;
  ResizeWorld();
  SizePartition(false);
  if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) terrain->SetMapSize(FWidth, FHeight);
  TellMapSize();
}

// The fields are set first because WorldRows and WorldColumns are worked out from them, and the
// codes must match: width 64 and height 32 at resolution 4 make 64 rows of 128 columns, so 8192
// codes. The terrain gets no size here, unlike in Resize.
void TXMap::ResizeForLoad(int32_t width, int32_t height, float step, uint8_t resolution, const void* codes,
                          std::unique_ptr<TXWorld::TSizeBeside>* beside) {
  (void)step;
  FWidth = width;
  FHeight = height;
  FWorldResolution = resolution;
  FSpacePartitionStep = 2.0f;
  // The world's cells and search records all start new (a grid of the same size is made new in
  // place), the cells with the codes.
  if (beside)
    *beside = std::make_unique<TXWorld::TSizeBeside>(*FWorld, WorldRows(), WorldColumns(), codes);
  else
    FWorld->SetSize(WorldRows(), WorldColumns(), codes);
  SizePartition(true);
  TellMapSize();
}

void TXMap::TellCameraMapSize() {
  TXRenderTree* tree = RenderTree();
  if (TXCameraListPart* cameras = tree ? tree->CameraList() : nullptr) {
    cameras->MapWidth = FWidth;
    cameras->MapHeight = FHeight;
  }
}

void TXMap::TellMapSize() {
  TellCameraMapSize();
  TXRenderTree* tree = RenderTree();
  // The minimap learns the size and makes a new picture at its next step.
  if (auto* miniMap = tree ? dynamic_cast<TXMiniMapService*>(tree->MiniMap()) : nullptr)
    miniMap->SetMapSize(FWidth, FHeight);
  // A fog-of-war view that is hidden now is not told the size, and showing it later does not
  // repeat this call.
  if (tree && tree->FOWRender() && tree->FOWRender()->Visible()) tree->FOWRender()->SetSize(FWidth, FHeight);
}

// Each setter runs the full Resize, so changing both sides through them sizes the grid, partition
// and terrain twice; one Resize call does it once.
void TXMap::SetWidth(int32_t value) { Resize(value, FHeight, FSpacePartitionStep, FWorldResolution); }
void TXMap::SetHeight(int32_t value) { Resize(FWidth, value, FSpacePartitionStep, FWorldResolution); }

// Only the world grid depends on the resolution; the partition and the terrain are sized in map
// units. Going from 4 to 16 on a map 64 wide takes the grid from 128 to 256 columns.
void TXMap::SetWorldResolution(uint8_t value) {
  FWorldResolution = value;
  ResizeWorld();
}

void TXMap::SetSpacePartitionStep(float value) {
  if (value == FSpacePartitionStep) return;
  FSpacePartitionStep = value;
  SizePartition(false);
}

// Empties the map's parts and ends at size 1 x 1 with resolution 4. FSeasonSet is left alone, and
// NewMap relies on that. The first step runs only with a render tree.
void TXMap::Reset() {
  // 1.
  if (TXRenderTree* tree = RenderTree()) {
    FWaterFields->Clear();
    FDecalManager->Clear();
    FWaterManager->SelectDefaultWater();
    tree->ClearWorld();
  }
  // 2.
  FTriggerManager->Clear();
  FTriggerManager->SetEnabled(false);
  FAIRegions->Clear();
  FAIRegions->SetEnabled(false);
  FCameraTracks->Clear();
  FCameraTracks->SetEnable(false);
  FAmbientSound->Clear();
  // 3.
  if (StateMachineReset) {
    // The four names refer to states of this machine, so names and machine are cleared together
    // or, with StateMachineReset false, kept together.
    InitState.clear(), SaveState.clear(), LoadState.clear(), LoadFullState.clear();
    if (FStateMachine) {
      FStateMachine->Clear();
      FStateMachine->SetOwner(this);
    }
  }
  if (InfoStructReset) FInfoStruct->Clear();
  // 4.
  ResetSize();
}

// Reset comes before Resize and sets the resolution to 4, so an earlier SetWorldResolution(16) has
// no effect here: a new 64 x 64 map gets a 128 x 128 grid.
void TXMap::NewMap(int32_t width, int32_t height, int32_t tileBrush) {
  GenerateUniqueId();
  Reset();
  Resize(width, height, FSpacePartitionStep, FWorldResolution);
  // The season set chosen before the call survives Reset and is used here, which is why
  // GenerateMap sets it first. Without one the terrain is sized but gets neither tiles nor a
  // terrain set. Filling must follow Resize so that it covers the new size.
  if (FSeasonSet)
    if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) {
      terrain->FillTiles(tileBrush);
      terrain->SetTerrainSet(FSeasonSet->DefaultSeason());
    }
}

// Also called with the set already in use, to apply a changed default season. A null set, or one
// without a default season, changes nothing.
void TXMap::SetSeasonSet(TXSeasonSet* set) {
  if (!set || !set->DefaultSeason()) return;
  TXTerrainPart* terrain = Terrain();
  TXMapTerrainRole* role = TerrainRole(terrain);
  // The old set's cliff library is told before FSeasonSet is replaced. This holds for another set
  // and also for the same set after its season index changed, since the terrain then still carries
  // the former season's terrain set.
  if (FSeasonSet && FSeasonSet->TerrainSetLibrary && terrain &&
      (FSeasonSet != set || !role || role->TerrainSet() != FSeasonSet->DefaultSeason()))
    if (TXCliffBlockSetLibraryBase* cliffs = FSeasonSet->TerrainSetLibrary->CliffBlockSetLibrary()) cliffs->SeasonChanged();
  FSeasonSet = set;
  TXTerrainSet* current = set->DefaultSeason();
  // The materials are packed before the terrain receives the terrain set below. A negative
  // DefaultIndex, or a missing material or tile library, skips the packing only.
  if (current->DefaultIndex >= 0 && current->MaterialLibrary() && set->TerrainSetLibrary)
    if (TXTileBlockLibraryBase* tiles = set->TerrainSetLibrary->TileBlockLibrary())
      PackTerrainSetMaterials(*current->MaterialLibrary(), *current, *tiles);
  if (role) {
    role->SetTerrainSet(current);
    role->SetSeason(int32_t(set->DefaultIndex()));
  }
  // The objects in the partition take their material of the new season.
  if (TXRenderTree* tree = RenderTree())
    if (TXSpacePartitionPart* partition = tree->SpacePartition())
      for (int32_t i = 0; i < partition->GetCount(); ++i)
        if (TXGameObject* object = GameObjectOf(partition->GetChild(i))) object->RefreshSeasonMaterial();
}

// The name is looked up first, so an unknown one leaves the machine's current state as it is.
// ExecuteCurrentState takes no name, so the state must be made current before it runs.
void TXMap::RunNamedState(const std::string& name) {
  if (name.empty() || !FStateMachine) return;
  if (!FStateMachine->StateByName(name)) return;
  FStateMachine->SwitchTo(name);
  FStateMachine->ExecuteCurrentState();
}

void TXMap::RunInitState() { RunNamedState(InitState); }
void TXMap::RunSaveState() { RunNamedState(SaveState); }
void TXMap::RunLoadState() { RunNamedState(LoadState); }
void TXMap::RunLoadFullState() { RunNamedState(LoadFullState); }

}  // namespace kvr
