// TXTerrain: construction, size, classification of the cells with their cliff and water proxies,
// the map section and the height and colour brushes.
#include "terrain/XTerrain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/game/XMath.h"
#include "core/rtl/RtlExactCast.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlPrefetch.h"
#include "core/rtl/RtlStream.h"
#include "models/XRenderPool.h"
#include "models/XShaderLOD.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {

namespace {

static const bool TerrainRegistered = [] {
  RegisterRenderPart("TXTerrain", [] { return static_cast<TObject*>(new TXTerrain()); });
  return true;
}();

// A name places no block when it has neither "H" nor "L" and its four letters are equal (or it
// is empty).
bool IsFlatName(const std::string& name) {
  if (name.empty()) return true;
  if (IsSeamPattern(name) || name.size() != 4) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return c == name[0]; });
}

TCornerFlags LevelFlags(const TXCornerRecord& r) {
  return CornerFlagsMake(r.Levels[0], r.Levels[1], r.Levels[2], r.Levels[3]);
}

uint32_t RampBytes(const TXCornerRecord& r) {
  return uint32_t(r.Ramps[0]) | uint32_t(r.Ramps[1]) << 8 | uint32_t(r.Ramps[2]) << 16 | uint32_t(r.Ramps[3]) << 24;
}

// A dry cell on one level without proxies: its pattern is flat with or without ramps, so its turn
// in a pass comes down to clearing its Changed byte.
bool FlatDryWithoutProxies(const TXTerrainData& data, int32_t x, int32_t z, const TXCornerRecord& r) {
  return FlatDry(r) && !data.GetCliffProxy(x, z) && !data.GetWaterProxy(x, z);
}

// Starts the loads of the water proxy of a cell, if it has one: with its place, the object's lines
// up to its links and its place's address, which those of the cell of a later turn then hold. The
// proxy in the grid now is alive (one freed leaves the grid first).
void PrefetchWaterProxy(const TXTerrainData& data, int32_t x, int32_t z, bool place) {
  const TKVRBaseSceneObject* proxy = data.GetWaterProxy(x, z);
  if (!proxy) return;
  if (place)
    PrefetchBytes(&proxy->Position()->AsVector(), sizeof(TVector4f));
  else
    PrefetchBytes(proxy, 5 * cCacheLineBytes);
}

}  // namespace

extern "C" const bool XTerrainRegistered = TerrainRegistered;

TXTerrain::TXTerrain(TComponent* owner) : FReadCellBits(std::make_unique<TXReadCellBits>()) {
  (void)owner;
  SetVisibilityCulling(vcNone);
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  Position()->SetPoint(0, 0, 0);
  FTerrainData = std::make_unique<TXTerrainData>();
  // A new grid holds no arrays, not even the one vertex of 0 x 0 cells its getters answer for.
  FTerrainData->Resize(0, 0);
  // Installed before the height field takes the data, which then calls it before its own.
  FTerrainData->OnCellChanged = [this](TXTerrainData*, int32_t row, int32_t col) { RampCellChanged(row, col); };
  FTerrainData->OnCellsChanged = [this](TXTerrainData*, const TXChangedCells& cells) { RampCellsChanged(cells); };
  FHeightField = AddNewChild<TXHeightField>();
  FHeightField->SetTerrainData(FTerrainData.get());
  FShaderLODList = std::make_unique<TXShaderLODList>();
  TXShaderLOD* lod = FShaderLODList->Add();
  lod->ShaderID = -1;
  lod->ShaderIDIM = -2;
  lod->MatDisableInIMMode = true;
  lod->NoRenderInIMMode = false;
  lod->SetMinDist(0);
  lod->SetMaxDist(60);
  lod->SetMinDistIM(0);
  lod->SetMaxDistIM(25);
  FShaderLODList->UpdateRange();
}

TXTerrain::~TXTerrain() {
  // The proxies hold this terrain (the water proxies as their terrain): they go first. The kept
  // ones are out of every list and tell no one.
  FreeAllProxies();
  for (TXWaterProxy* proxy : FKeptWaterProxies) delete proxy;
  FKeptWaterProxies.clear();
  // The height field lets go of the data before the data goes.
  if (FHeightField) FHeightField->SetTerrainData(nullptr);
  FShaderLODList.reset();
  FTerrainData.reset();
}

TXHeightFieldPart* TXTerrain::HeightField() { return FHeightField; }

void TXTerrain::SetTerrainSet(TXTerrainSet* value) {
  if (!value) return;
  FTerrainSet = value;
  if (FHeightField) FHeightField->SetTerrainSet(value);
}

void TXTerrain::SetParentSceneObject(TKVRBaseSceneObject* parent) {
  ForgetProxiesOfLostParent();
  TXTerrainPart::SetParentSceneObject(parent);
  FParent = parent;
  FHadParent = parent != nullptr;
}

// ---- The map's role ---------------------------------------------------------------------------------

void TXTerrain::SetHeightChanged(std::function<void(int32_t x, int32_t y)> callback) {
  if (!FHeightField) return;
  if (!callback) {
    FHeightField->OnCellChanged = nullptr;
    return;
  }
  // The height field tells (world Z, world X) of the cell or vertex.
  FHeightField->OnCellChanged = [callback = std::move(callback)](float z, float x) {
    callback(int32_t(std::floor(x)), int32_t(std::floor(z)));
  };
}

void TXTerrain::SetCellsChanged(std::function<void(const TXChangedCells& cells)> callback) {
  if (FHeightField) FHeightField->OnCellsChanged = std::move(callback);
}

void TXTerrain::SetSeason(int32_t season) {
  if (FHeightField) FHeightField->CoverSeason = uint8_t(std::clamp(season, 0, 255));
}

int32_t TXTerrain::ColorMode() const { return FHeightField ? int32_t(FHeightField->ColorMode()) : 0; }

void TXTerrain::HandOverToWorld() {
  auto* partition = dynamic_cast<TXSpacePartition*>(Parent());
  TXProjectService* project = partition ? partition->Project : nullptr;
  if (TXWorld* world = project ? project->GetWorld() : nullptr) world->UpdateTerrainData(this);
}

// ---- Size ---------------------------------------------------------------------------------------

void TXTerrain::SetSize(int32_t width, int32_t height) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  FreeAllProxies();
  if (FTerrainData) FTerrainData->Resize(FWidth, FHeight);
  RecountRampCells();
  if (FBordersLink) FBordersLink->SetExtent(std::max(FWidth, FHeight));
}

void TXTerrain::Reset() {
  Position()->SetPoint(0, 0, 0);
  SetSize(0, 0);
}

void TXTerrain::FillTiles(uint8_t code) {
  if (!HasGrid()) return;
  FTerrainData->FillTiles(code);
  if (FBordersLink) FBordersLink->FillTiles(code);
  FHeightField->StructureChanged();
}

void TXTerrain::GenerateRelief() {
  if (!HasGrid()) return;
  FTerrainData->GenerateRandomHeights();
  if (FBordersLink) FBordersLink->GenerateRelief();
  FHeightField->StructureChanged();
}

// ---- Proxies ------------------------------------------------------------------------------------

void TXTerrain::ForgetProxiesOfLostParent() {
  if (FHadParent && !FParent && FTerrainData) {
    FTerrainData->ClearProxies();
    FHadParent = false;
  }
}

void TXTerrain::FreeCliffProxy(int32_t x, int32_t z) {
  ForgetProxiesOfLostParent();
  TKVRProxyObject* proxy = FTerrainData->GetCliffProxy(x, z);
  if (!proxy) return;
  FTerrainData->SetCliffProxy(x, z, nullptr);
  if (TKVRBaseSceneObject* parent = proxy->Parent()) parent->Remove(proxy, false);
  delete proxy;
}

void TXTerrain::FreeWaterProxy(int32_t x, int32_t z) {
  ForgetProxiesOfLostParent();
  TKVRBaseSceneObject* proxy = FTerrainData->GetWaterProxy(x, z);
  if (!proxy) return;
  FTerrainData->SetWaterProxy(x, z, nullptr);
  if (TKVRBaseSceneObject* parent = proxy->Parent()) parent->Remove(proxy, false);
  delete proxy;
}

void TXTerrain::FreeAllProxies() {
  // Cliffs still waiting for a season pass go with the others, and so does a read's pass left.
  FCliffsWait = false;
  FWaitingCliffs.clear();
  FWaitingCliffAt.clear();
  FReadPassLeft = false;
  if (!FTerrainData) return;
  ForgetProxiesOfLostParent();
  if (FTerrainData->ProxyCount() == 0) return;
  // The cliffs first, then the waters, each kind last cell first. Each kind was made in the order
  // of the cells, the cliffs after the waters (the season pass makes them anew), so each proxy
  // freed is the last of its kind in its owner's list of components and leaves it at once; freed
  // cell by cell, each water proxy was looked for behind every cliff proxy still there.
  // The lists keep their storage from one map to the next (see TXSpacePartition::RemoveChildren).
  static thread_local std::vector<TKVRProxyObject*> cliffs;
  static thread_local std::vector<TKVRBaseSceneObject*> proxies;
  cliffs.clear();
  proxies.clear();
  FTerrainData->TakeProxies(cliffs, proxies);
  for (TKVRProxyObject* cliff : cliffs)
    if (auto* block = dynamic_cast<TXCliffBlock*>(cliff->MasterObject()); block && block->CountOfClients > 0)
      --block->CountOfClients;
  proxies.insert(proxies.begin(), cliffs.begin(), cliffs.end());
  FreeProxies(proxies);
}

// Under the space partition the proxies leave its lists together in one pass; under another
// parent each leaves as its parent's Remove takes it.
void TXTerrain::FreeProxies(const std::vector<TKVRBaseSceneObject*>& proxies) {
  auto* partition = dynamic_cast<TXSpacePartition*>(Parent());
  if (partition) partition->RemoveChildren(proxies);
  // A water proxy is kept only when its owner is the partition itself, whose notices of a
  // component's removal and insertion are the base ones (they do not look at the component).
  TComponent* keeper = partition && typeid(*partition) == typeid(TXSpacePartition) ? partition : nullptr;
  // Each proxy is read all over as it goes (its links, places and its owner's list), and the
  // proxies lie scattered: those a few turns ahead are fetched meanwhile.
  constexpr size_t kAhead = 8, kProxyBytes = std::max(sizeof(TXWaterProxy), sizeof(TXCliffProxy));
  for (size_t k = 0; k < proxies.size(); ++k) {
    if (k + kAhead < proxies.size()) PrefetchBytes(proxies[k + kAhead], kProxyBytes);
    TKVRBaseSceneObject* proxy = proxies[k];
    if (TKVRBaseSceneObject* parent = proxy->Parent()) parent->Remove(proxy, false);
    if (TXWaterProxy* water = keeper ? TXWaterProxy::Of(proxy) : nullptr;
        water && water->Owner() == keeper && water->CanRetire()) {
      water->Retire();
      FKeptWaterProxies.push_back(water);
      continue;
    }
    delete proxy;
  }
}

TXWaterProxy* TXTerrain::NewWaterProxy() {
  TKVRBaseSceneObject* parent = Parent();
  if (FKeptWaterProxies.empty() || !parent || typeid(*parent) != typeid(TXSpacePartition)) return new TXWaterProxy(parent);
  // The last kept first: the one freed last, the likeliest still in the caches. The proxies are
  // taken by the thousand in a row and lie scattered: the next one starts loading now.
  TXWaterProxy* proxy = FKeptWaterProxies.back();
  FKeptWaterProxies.pop_back();
  if (!FKeptWaterProxies.empty()) PrefetchBytes(FKeptWaterProxies.back(), sizeof(TXWaterProxy));
  proxy->Renew(parent);
  return proxy;
}

TVector4f TXTerrain::CellCornerHeights(int32_t x, int32_t z) const {
  const int32_t H = FTerrainData->Height();
  return {FTerrainData->GetHeight(x, H - z), FTerrainData->GetHeight(x + 1, H - z),
          FTerrainData->GetHeight(x, H - z - 1), FTerrainData->GetHeight(x + 1, H - z - 1)};
}

void TXTerrain::PlaceCliffProxy(int32_t x, int32_t z, const std::string& name, const TXCornerRecord& record) {
  auto* proxy = new TXCliffProxy(Parent());
  // Nothing but the terrain and the partition keeps hold of a cell's proxy.
  proxy->SetOwnerOnlyRemoval(true);
  FTerrainData->SetCliffProxy(x, z, proxy);
  TXCliffBlock* block = nullptr;
  if (FTerrainSet)
    if (auto* set = dynamic_cast<TXCliffBlockSet*>(FTerrainSet->GetCliffBlockSet(FTerrainData->GetCliffSetIndex(x, z))))
      block = set->GetOrCreateBlock(name, record.CliffVariant, CellCornerHeights(x, z));
  proxy->SetMasterObject(block);
  proxy->Position()->SetPoint(float(x - FTerrainData->Width() / 2), float(MinCornerLevel(record)),
                              float(z - FTerrainData->Height() / 2));
  AddCliffProxyToScene(proxy);
}

// A map load classifies its cells twice: once when the terrain's section is read and again for
// the season set, whose pass frees every cliff proxy of the first and makes it anew (the season's
// blocks and materials); cliffs waiting for that pass are made once. The second pass names the
// same cells (a cell with a cliff is never one the pass leaves out), and the proxies it makes go
// to the end of the partition's lists either way.
void TXTerrain::WaitCliffProxiesForSeasonPass() {
  FCliffsWait = true;
  FWaitingCliffs.clear();
  FWaitingCliffAt.clear();
}

void TXTerrain::NoteWaitingCliff(int32_t x, int32_t z, const std::string& name) {
  const int64_t cell = int64_t(x) * FTerrainData->Height() + z;
  const auto at = FWaitingCliffAt.find(cell);
  if (at != FWaitingCliffAt.end()) {
    FWaitingCliffs[at->second].Name.clear();
    FWaitingCliffAt.erase(at);
  }
  if (IsFlatName(name)) return;
  FWaitingCliffAt.emplace(cell, FWaitingCliffs.size());
  FWaitingCliffs.push_back({x, z, name});
}

void TXTerrain::EndCliffProxyWait(bool place) {
  // The cliffs to place are those the read's pass names.
  if (place) RunLeftReadPass();
  FCliffsWait = false;
  std::vector<TWaitingCliff> waiting;
  waiting.swap(FWaitingCliffs);
  FWaitingCliffAt.clear();
  if (!place || !FTerrainData) return;
  for (const TWaitingCliff& w : waiting)
    if (!w.Name.empty() && FTerrainData->IsCell(w.X, w.Z) && !FTerrainData->GetCliffProxy(w.X, w.Z))
      PlaceCliffProxy(w.X, w.Z, w.Name, FTerrainData->GetCorners(w.X, w.Z));
}

void TXTerrain::RunLeftReadPass() {
  if (!FReadPassLeft) return;
  // The pass as the read would have run it, its cliffs waiting; when the season pass was already
  // announced (its wait ended), what that pass names is forgotten as the wait's end forgot it.
  const bool waiting = FCliffsWait;
  FCliffsWait = true;
  ClassifyAll();
  if (!waiting) EndCliffProxyWait(false);
}

void TXTerrain::PlaceNotedCliffs() {
  std::vector<TWaitingCliff> noted;
  noted.swap(FNotedCliffs);
  FNotedCliffCells.clear();
  // What SetCellCliff does to the cell's cliff, in the order of the namings (the records have not
  // changed since but for their Changed bytes, which the proxies do not take).
  for (const TWaitingCliff& n : noted) NameCellCliff(n.X, n.Z, n.Name, FTerrainData->GetCorners(n.X, n.Z));
}

void TXTerrain::NameCellCliff(int32_t x, int32_t z, const std::string& name, const TXCornerRecord& record) {
  if (TKVRProxyObject* proxy = FTerrainData->GetCliffProxy(x, z))
    if (auto* block = dynamic_cast<TXCliffBlock*>(proxy->MasterObject()); block && block->CountOfClients > 0)
      --block->CountOfClients;
  FreeCliffProxy(x, z);
  if (FCliffsWait)
    NoteWaitingCliff(x, z, name);
  else if (!IsFlatName(name))
    PlaceCliffProxy(x, z, name, record);
}

void TXTerrain::PlaceWaterProxy(int32_t x, int32_t z, const TXCornerRecord& record) {
  TXWaterProxy* proxy = NewWaterProxy();
  proxy->SetOwnerOnlyRemoval(true);
  FTerrainData->SetWaterProxy(x, z, proxy);
  proxy->Terrain = this;
  proxy->Position()->SetPoint(float(x - FTerrainData->Width() / 2), float(record.WaterLevel),
                              float(z - FTerrainData->Height() / 2));
  AddWaterProxyToScene(proxy);
}

// A water proxy is nothing but the cell's place, its water level and the water manager's pool
// entry: one already standing under the terrain's parent is brought to the cell's record as a new
// one would be made, which spares making and freeing one per water cell whenever every cell is
// classified again (a season change).
void TXTerrain::RenewWaterProxy(int32_t x, int32_t z, const TXCornerRecord& record) {
  ForgetProxiesOfLostParent();
  TXWaterProxy* proxy = TXWaterProxy::Of(FTerrainData->GetWaterProxy(x, z));
  TKVRBaseSceneObject* parent = Parent();
  if (record.WaterKind < 0 || !proxy || !parent || proxy->Parent() != parent || proxy->Owner() != parent) {
    FreeWaterProxy(x, z);
    if (record.WaterKind >= 0) PlaceWaterProxy(x, z, record);
    return;
  }
  proxy->Terrain = this;
  proxy->RayCastIntersected = false;
  const TVector4f place{float(x - FTerrainData->Width() / 2), float(record.WaterLevel),
                        float(z - FTerrainData->Height() / 2), 1};
  const TVector4f& at = proxy->Position()->AsVector();
  if (at.X != place.X || at.Y != place.Y || at.Z != place.Z || at.W != place.W)
    proxy->Position()->SetPoint(place.X, place.Y, place.Z);
  JoinWaterPool(proxy);
}

void TXTerrain::AddCliffProxyToScene(TXCliffProxy* proxy) {
  TKVRBaseSceneObject* parent = Parent();
  if (parent) parent->AddChild(proxy);
  TKVRLibMaterial* material = nullptr;
  if (auto* block = dynamic_cast<TXCliffBlock*>(proxy->MasterObject()); block && block->MaterialLibrary())
    material = block->MaterialLibrary()->LibMaterialByName(block->LibMatName());
  // The material's Tag is the distance up to which cliffs of that material are drawn.
  if (material && float(material->Tag) != FShaderLODList->MaxDist() && FShaderLODList->GetCount() > 0) {
    FShaderLODList->GetItem(0)->SetMaxDist(float(material->Tag));
    FShaderLODList->UpdateRange();
  }
  // Under the space partition every cliff is drawn through the one distance list of the terrain,
  // batched per material with the other shader-LOD members.
  auto* partition = dynamic_cast<TXSpacePartition*>(parent);
  if (TXSpaceChild* child = partition ? partition->SpaceChildOf(proxy) : nullptr)
    child->ShaderLODList =
        partition->ShaderLODPool.GetOrAddList(FShaderLODList.get(), material, 0, &TXGameObject::RenderShaderLODEvent,
                                              partition, &TXGameObject::RenderShaderLODEvent, partition);
}

void TXTerrain::AddWaterProxyToScene(TKVRBaseSceneObject* proxy) {
  if (TKVRBaseSceneObject* parent = Parent()) parent->AddChild(proxy);
  JoinWaterPool(proxy);
}

void TXTerrain::JoinWaterPool(TKVRBaseSceneObject* proxy) {
  TKVRBaseSceneObject* parent = Parent();
  // Under the space partition the water cells are members of the water manager's pool item: the
  // water entry (key 100) that the partition draws after the other pools, up to the manager's draw
  // distance. The exact class is tested first: the cast is for any class made from the partition.
  auto* partition = ExactFirstCast<TXSpacePartition, TXSpacePartition>(parent);
  TXSpaceChild* child = partition ? partition->SpaceChildOf(proxy) : nullptr;
  if (!child || !FWaterManager) return;
  TXRenderPoolItem* item = partition->MeshPool.GetOrAddItem(FWaterManager, nullptr, &TXSpacePartition::RenderWaterEntry,
                                                            partition, 0, FWaterManager->GetRenderDistance());
  item->SortID = 100;
  FWaterManager->SetRenderPoolEntry(item);
  child->MeshPoolItem = item;
}

// ---- Ramp cells ----------------------------------------------------------------------------------

void TXTerrain::RecountRampCells() {
  // The cells' bits are those of LevelRampBits.
  static_assert(cCellRamp == 1 && cCellLevel == 2);
  FRampCellCount = FLevelCellCount = 0;
  FRampInStep = false;
  if (!FTerrainData) return;
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  FRampCells.resize(size_t(W) * size_t(H));
  const TXCornerRecord* records = FTerrainData->CornerData();
  // The count in a local: the byte stores below could otherwise change the vector's own fields.
  uint8_t* out = FRampCells.data();
  const size_t cells = FRampCells.size();
  int64_t ramps = 0, levels = 0;
  for (size_t i = 0; i < cells; ++i) {
    const uint8_t bits = LevelRampBits(records[i]);
    out[i] = bits;
    ramps += bits & cCellRamp;
    levels += bits >> 1;
  }
  static_assert(cCellRamp == 1 && cCellLevel == 2);
  FRampCellCount = ramps;
  FLevelCellCount = levels;
  FRampInStep = true;
  FRampEdits = FTerrainData->CornerEdits();
}

void TXTerrain::TakeReadCellBits() {
  TXReadCellBits& read = *FReadCellBits;
  const bool inStep = read.Read && read.Edits == FTerrainData->CornerEdits() &&
                      read.Bits.size() == size_t(FTerrainData->Width()) * size_t(FTerrainData->Height());
  read.Read = false;
  if (!inStep) return RecountRampCells();
  // The two arrays trade places, each keeping its room for the next map.
  FRampCells.swap(read.Bits);
  FRampCellCount = read.Ramps;
  FLevelCellCount = read.Levels;
  FRampInStep = true;
  FRampEdits = read.Edits;
  // So do the quiet cells and turns, which the read found without proxies (it forgets those it held).
  TQuietAhead& ahead = FQuietAhead;
  ahead.Quiet.swap(read.Quiet);
  ahead.Turns.swap(read.Turns);
  ahead.Edits = read.Edits;
  ahead.Proxies = FTerrainData->ProxiesSet();
  ahead.Width = FTerrainData->Width();
  ahead.Height = FTerrainData->Height();
  ahead.Found = FTerrainData->ProxyCount() == 0;
}

uint8_t TXTerrain::CellBits(int32_t x, int32_t z) const { return LevelRampBits(FTerrainData->CornersOf(x, z)); }

void TXTerrain::RampCellsChanged(const TXChangedCells& cells) {
  if (!FTerrainData || !cells.Any) return;
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  // RampCellChanged for each mark: a recount when the bits do not fit the grid (the later marks
  // then change nothing), else the marked cells of the grid; none when no record changed since
  // the bits were counted.
  if (FRampCells.size() != size_t(W) * size_t(H)) return RecountRampCells();
  if (FRampInStep && FRampEdits == FTerrainData->CornerEdits()) return;
  for (int32_t x = 0; x < std::min(cells.Rows, W); ++x) {
    const uint8_t* marks = &cells.Marks[size_t(x) * size_t(cells.Cols)];
    const TXCornerRecord* records = FTerrainData->CornerData() + size_t(x) * size_t(H);
    for (int32_t z = 0; z < std::min(cells.Cols, H); ++z)
      if (marks[z]) {
        uint8_t& held = FRampCells[size_t(x) * size_t(H) + size_t(z)];
        const uint8_t bits = LevelRampBits(records[z]);
        if (bits == held) continue;
        FRampCellCount += int64_t(bits & cCellRamp) - int64_t(held & cCellRamp);
        FLevelCellCount += int64_t((bits & cCellLevel) ? 1 : 0) - int64_t((held & cCellLevel) ? 1 : 0);
        held = bits;
      }
  }
}

// The grid tells cell records and vertices alike by their two indices: the cell of those indices
// is looked at again either way.
void TXTerrain::RampCellChanged(int32_t x, int32_t z) {
  if (!FTerrainData) return;
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  if (FRampCells.size() != size_t(W) * size_t(H)) {
    RecountRampCells();
    return;
  }
  if (!FTerrainData->IsCell(x, z)) return;
  uint8_t& held = FRampCells[size_t(x) * size_t(H) + size_t(z)];
  const uint8_t bits = CellBits(x, z);
  FRampCellCount += int64_t(bits & cCellRamp) - int64_t(held & cCellRamp);
  FLevelCellCount += int64_t((bits & cCellLevel) ? 1 : 0) - int64_t((held & cCellLevel) ? 1 : 0);
  held = bits;
}

bool TXTerrain::RampCellNear(int32_t cx, int32_t cz) const {
  if (!CellBitsValid()) return true;
  if (FRampCellCount == 0) return false;
  const int32_t H = FTerrainData->Height();
  for (int32_t x = cx - 1; x <= cx + 1; ++x)
    for (int32_t z = cz - 1; z <= cz + 1; ++z)
      if (FTerrainData->IsCell(x, z) && (FRampCells[size_t(x) * size_t(H) + size_t(z)] & cCellRamp)) return true;
  return false;
}

// ---- Classification -----------------------------------------------------------------------------

int32_t TXTerrain::GetCornerLevel(int32_t a, int32_t b) const {
  return FTerrainData ? FTerrainData->PointLevel(a, b) : 0;
}

int32_t TXTerrain::GetRampFlag(int32_t a, int32_t b) const {
  if (!FTerrainData || !FTerrainData->IsHalfGridPoint(a, b)) return 0;
  return FTerrainData->GetCorners(a / 2, b / 2).Ramps[(a & 1) * 2 + (b & 1)];
}

void TXTerrain::ClassifyAll() {
  if (!FTerrainData) return;
  // A grid read while the cliffs wait left its pass to this one, the season pass (or, with the
  // cliffs still waiting, this one is the read's pass itself). The read's pass would have made the
  // water proxies, in the order it named their cells, and noted the cliffs for this one; this pass
  // would have renewed those proxies in place and made the cliffs, after them among the parent's
  // children. Both passes name the same cells with the same names in the same order: a pass
  // changes only Changed bytes and proxies, every cell that takes a turn has its byte set first,
  // and the quiet cells' bytes are read by no turn. So one pass, started without proxies, makes
  // the water proxies as it names their cells and notes the cliff namings, which are carried out
  // in their order after its turns. Proxies made since the read (by hand) take both passes.
  if (FReadPassLeft && !FCliffsWait && FTerrainData->ProxyCount() != 0) RunLeftReadPass();
  const bool both = FReadPassLeft && !FCliffsWait;
  FReadPassLeft = false;
  struct TNoting {
    TXTerrain& T;
    explicit TNoting(TXTerrain& t, bool on) : T(t) { T.FCliffsNoted = on; }
    ~TNoting() {
      T.FCliffsNoted = false;
      T.FNotedCliffs.clear();
      T.FNotedCliffCells.clear();
    }
  } noting(*this, both);
  // The pass changes only the cells' Changed bytes and proxies; its notices go out once at the end
  // (each handler's work per cell does not depend on when it runs within the pass).
  TXTerrainData::TNoticeBatch batch(*FTerrainData);
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  // A quiet cell is one whose whole share of the pass is its Changed byte going to 0: flat, dry,
  // without proxies, and out of reach of every seam (a seam takes a cell with two ramp flags and
  // its neighbour one row and/or one column on). Its turn changes nothing any other cell's turn
  // reads, so its Changed byte is cleared after the others' turns, with the same notice. The
  // others take their turns in the order of the grid.
  // The storage is the terrain's own unless a pass runs within this one.
  std::vector<uint8_t> quiet = std::move(FQuietCells);
  std::vector<TXCellTurn> turns = std::move(FCellTurns);
  const bool kept =
      FQuietKept && FQuietEdits == FTerrainData->CornerEdits() && FQuietProxies == FTerrainData->ProxiesSet();
  FQuietKept = false;
  bool keep = false;
  uint64_t edits = 0, proxies = 0;
  if (QuietCells(quiet, turns, kept)) {
    const uint64_t before = FTerrainData->CornerEdits();
    for (const TXCellTurn& t : turns)
      if (FTerrainData->CornersOf(t.X, t.Z).Changed != 1) FTerrainData->SetChanged(t.X, t.Z, 1);
    // A turn renewing its cell's water proxy reads the proxy's class, links and place at once, and
    // the proxies lie scattered: the lines of those a few turns ahead are fetched meanwhile.
    constexpr size_t kProxiesAhead = 16, kPlacesAhead = 8;
    for (size_t k = 0; k < turns.size(); ++k) {
      const TXCellTurn& t = turns[k];
      if (k + kProxiesAhead < turns.size())
        PrefetchWaterProxy(*FTerrainData, turns[k + kProxiesAhead].X, turns[k + kProxiesAhead].Z, false);
      if (k + kPlacesAhead < turns.size())
        PrefetchWaterProxy(*FTerrainData, turns[k + kPlacesAhead].X, turns[k + kPlacesAhead].Z, true);
      ClassifyCell(t.X, t.Z);
      if (FTerrainData->GetCliffProxy(t.X, t.Z)) RebuildCellCliff(t.X, t.Z);
    }
    if (both) PlaceNotedCliffs();
    FTerrainData->ClearChangedOf(quiet);
    edits = FTerrainData->CornerEdits();
    proxies = FTerrainData->ProxiesSet();
    keep = edits == before;
  } else {
    for (int32_t x = 0; x < W; ++x)
      for (int32_t z = 0; z < H; ++z)
        if (FTerrainData->CornersOf(x, z).Changed != 1) FTerrainData->SetChanged(x, z, 1);
    for (int32_t x = 0; x < W; ++x)
      for (int32_t z = 0; z < H; ++z) {
        ClassifyCell(x, z);
        if (FTerrainData->GetCliffProxy(x, z)) RebuildCellCliff(x, z);
      }
    if (both) PlaceNotedCliffs();
  }
  FQuietCells = std::move(quiet);
  FCellTurns = std::move(turns);
  FQuietKept = keep;
  FQuietEdits = edits;
  FQuietProxies = proxies;
  if (FBordersLink) {
    FBordersLink->CopyEdges();
    FBordersLink->Layout();
  }
}

bool TXTerrain::QuietCells(std::vector<uint8_t>& quiet, std::vector<TXCellTurn>& turns, bool kept) {
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  // Outside a batch whose marks fit the grid each Changed byte tells its handlers at once, and a
  // terrain whose parent was lost forgets every proxy at the first turn that asks for one: then
  // every cell takes its turn in order.
  if ((FHadParent && !FParent) || W != FWidth || H != FHeight || !FTerrainData->FitBatchMarksToGrid()) {
    quiet.clear();
    turns.clear();
    return false;
  }
  if (kept && quiet.size() == size_t(W) * size_t(H)) return true;
  // The ramp bits out of date (a grid just read) are counted in the same walk: the pass changes
  // no level or ramp, so its notices then find them in step.
  const bool count = !(FRampInStep && FRampEdits == FTerrainData->CornerEdits() && CellBitsValid());
  if (!count && TakeQuietAhead(quiet, turns)) return true;
  // Whether a flat, dry cell holds a proxy (the grid's own arrays, every cell being in the grid).
  const bool proxies = FTerrainData->ProxyCount() > 0;
  if (count) FRampCells.resize(size_t(W) * size_t(H));
  int64_t ramps = 0, levels = 0;
  WalkQuietCells(FTerrainData->CornerData(), W, H, proxies ? FTerrainData->CliffProxyData() : nullptr,
                 proxies ? FTerrainData->WaterProxyData() : nullptr, quiet, turns, count ? FRampCells.data() : nullptr,
                 ramps, levels);
  if (!count) return true;
  FRampCellCount = ramps;
  FLevelCellCount = levels;
  FRampInStep = true;
  FRampEdits = FTerrainData->CornerEdits();
  return true;
}

void TXTerrain::WalkQuietCells(const TXCornerRecord* records, int32_t W, int32_t H, TKVRProxyObject* const* cliffs,
                               TKVRBaseSceneObject* const* waters, std::vector<uint8_t>& quiet,
                               std::vector<TXCellTurn>& turns, uint8_t* cellBits, int64_t& ramps, int64_t& levels) {
  quiet.clear();
  turns.clear();
  ramps = levels = 0;
  const bool proxies = cliffs && waters;
  // Every byte is written below.
  quiet.resize(size_t(W) * size_t(H));
  TXQuietCellWalk quietWalk(H);
  auto walk = [&](auto counting) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t first = size_t(x) * size_t(H);
      const TXCornerRecord* row = records + first;
      uint8_t* out = quiet.data() + first;
      uint8_t* bitsOut = cellBits + first;
      int32_t rowRamps = 0, rowLevels = 0;
      quietWalk.StartRow();
      for (int32_t z = 0; z < H; ++z) {
        const bool q = quietWalk.Quiet(row[z], z) &&
                       (!proxies || (!cliffs[first + size_t(z)] && !waters[first + size_t(z)]));
        out[z] = uint8_t(q);
        if (!q) turns.push_back({x, z});
        if constexpr (decltype(counting)::value) {
          const uint8_t bits = LevelRampBits(row[z]);
          bitsOut[z] = bits;
          rowRamps += bits & cCellRamp;
          rowLevels += bits >> 1;
        }
      }
      ramps += rowRamps;
      levels += rowLevels;
      quietWalk.EndRow();
    }
  };
  if (cellBits)
    walk(std::true_type());
  else
    walk(std::false_type());
}

bool TXTerrain::TakeQuietAhead(std::vector<uint8_t>& quiet, std::vector<TXCellTurn>& turns) {
  TQuietAhead& ahead = FQuietAhead;
  const bool found = ahead.Found;
  ahead.Found = false;
  if (!found || ahead.Edits != FTerrainData->CornerEdits() || ahead.Proxies != FTerrainData->ProxiesSet() ||
      FTerrainData->ProxyCount() != 0 || ahead.Width != FTerrainData->Width() || ahead.Height != FTerrainData->Height())
    return false;
  // The storages trade places, each keeping its room for the next map.
  quiet.swap(ahead.Quiet);
  turns.swap(ahead.Turns);
  return true;
}

void TXTerrain::ClassifyCell(int32_t x, int32_t z) {
  if (!FTerrainData || !FTerrainData->IsCell(x, z)) return;
  int32_t ax, az, bx, bz;
  const TXCornerRecord& r = FTerrainData->CornersOf(x, z);
  if (MayStartSeam(r) && FTerrainData->FindSeam(x, z, ax, az, bx, bz)) {
    TXCornerRecord a = FTerrainData->GetCorners(ax, az), b = FTerrainData->GetCorners(bx, bz);
    if (std::max(MaxCornerLevel(a), MaxCornerLevel(b)) == 0) return;
    NormalizeCorners(a);
    NormalizeCorners(b);
    std::string name;
    CornerPatternName(LevelFlags(a), LevelFlags(b), RampBytes(a), name);
    if (!name.empty()) {
      SetCellCliff(ax, az, name + "0");
      SetCellCliff(bx, bz, name + "1");
    } else {
      SetCellCliff(ax, az, PatternName(a));
      SetCellCliff(bx, bz, PatternName(b));
    }
    return;
  }
  if (r.Changed == 0) return;
  // What SetCellCliff does for such a cell comes down to clearing its Changed byte.
  if (x < FWidth && z < FHeight && FlatDryWithoutProxies(*FTerrainData, x, z, r)) {
    ForgetProxiesOfLostParent();
    FTerrainData->SetChanged(x, z, 0);
    return;
  }
  std::string name = PatternName(r);
  if (CountRampMatches(r, 0) == 0) name.clear();
  SetCellCliff(x, z, name);
}

void TXTerrain::SetCellCliff(int32_t x, int32_t z, const std::string& name) {
  if (!FTerrainData || x < 0 || z < 0 || x >= FWidth || z >= FHeight || !FTerrainData->IsCell(x, z)) return;
  TXCornerRecord r = FTerrainData->GetCorners(x, z);
  if (r.Changed == 0 && !IsSeamPattern(name)) return;
  r.Changed = 0;
  FTerrainData->SetCorners(x, z, r);
  if (FCliffsNoted) {
    // The pass started without proxies: the cell has no cliff yet, only its earlier namings.
    const int64_t cell = int64_t(x) * FTerrainData->Height() + z;
    if (!IsFlatName(name) ? (FNotedCliffCells.insert(cell), true) : FNotedCliffCells.count(cell) > 0)
      FNotedCliffs.push_back({x, z, name});
  } else {
    NameCellCliff(x, z, name, r);
  }
  RenewWaterProxy(x, z, r);
}

void TXTerrain::RebuildCellCliff(int32_t x, int32_t z) {
  if (!FTerrainData || x < 0 || z < 0 || x >= FWidth || z >= FHeight || !FTerrainData->IsCell(x, z)) return;
  TKVRProxyObject* proxy = FTerrainData->GetCliffProxy(x, z);
  if (!proxy || !proxy->MasterObject()) return;
  TXCornerRecord r = FTerrainData->GetCorners(x, z);
  if (r.Changed != 1) return;
  FreeWaterProxy(x, z);
  std::string name;
  if (auto* block = dynamic_cast<TXCliffBlock*>(proxy->MasterObject())) {
    if (block->CountOfClients > 0) --block->CountOfClients;
    name = block->IDString;
  }
  FreeCliffProxy(x, z);
  r.Changed = 0;
  FTerrainData->SetCorners(x, z, r);
  if (!IsFlatName(name)) PlaceCliffProxy(x, z, name, r);
  if (r.WaterKind >= 0) PlaceWaterProxy(x, z, r);
}

// ---- Map section --------------------------------------------------------------------------------

void TXTerrain::SaveToStream(TStream& stream) {
  if (!FTerrainData) return;
  const int32_t flag = FBordersLink && FBordersLink->BordersEnabled() ? 1 : 0;
  stream.WriteValue(flag);
  FTerrainData->WriteToStream(stream);
  if (flag > 0) FBordersLink->SaveToStream(stream);
}

void TXTerrain::LoadFromStream(TStream& stream, bool oldTiles) {
  if (!FTerrainData) return;
  const int64_t origin = stream.Position();
  int32_t flag = 0;
  if (stream.Size() - origin < int64_t(sizeof flag))
    throw EReadError("Stream read error (terrain section)");
  stream.ReadValue(flag);
  if (flag > 0 && !FBordersLink) {
    stream.SetPosition(origin);
    throw EReadError("Stream read error (terrain borders)");
  }
  // The grid reads into new arrays, forgetting the proxies it held; they are freed once the read
  // succeeded (a failed read leaves the grid and its proxies as they were).
  ForgetProxiesOfLostParent();
  std::vector<TKVRBaseSceneObject*> old;
  for (int32_t x = 0; x < (FTerrainData->ProxyCount() > 0 ? FTerrainData->Width() : 0); ++x)
    for (int32_t z = 0; z < FTerrainData->Height(); ++z) {
      if (TKVRProxyObject* p = FTerrainData->GetCliffProxy(x, z)) old.push_back(p);
      if (TKVRBaseSceneObject* p = FTerrainData->GetWaterProxy(x, z)) old.push_back(p);
    }
  try {
    // A map load counts the ramp bits at once (below): the read counts them as it goes.
    FTerrainData->ReadFromStream(stream, oldTiles, FCliffsWait ? FReadCellBits.get() : nullptr);
  } catch (...) {
    stream.SetPosition(origin);
    throw;
  }
  for (TKVRBaseSceneObject* p : old)
    if (auto* proxy = dynamic_cast<TKVRProxyObject*>(p))
      if (auto* block = dynamic_cast<TXCliffBlock*>(proxy->MasterObject()); block && block->CountOfClients > 0)
        --block->CountOfClients;
  FreeProxies(old);
  FWidth = FTerrainData->Width();
  FHeight = FTerrainData->Height();
  // The ramp bits are counted once the cells are classified (the pass's notices count them when
  // they find them out of date, and it changes no level or ramp); until then they answer "ramp
  // near" everywhere, which takes every query the whole way.
  FRampCells.clear();
  FRampInStep = false;
  FRampCellCount = FLevelCellCount = 0;
  if (FBordersLink) {
    if (flag > 0)
      FBordersLink->LoadFromStream(stream, oldTiles);
    else
      FBordersLink->SetBordersEnabled(false);
  }
  if (FCliffsWait) {
    // A map load: the season pass that follows does this pass's work too (see ClassifyAll). What
    // the pass would leave for the ground queries and the borders is done now; the water proxies
    // are made by whichever pass runs first.
    TakeReadCellBits();
    if (FBordersLink) {
      FBordersLink->CopyEdges();
      FBordersLink->Layout();
    }
    FReadPassLeft = true;
    return;
  }
  ClassifyAll();
  if (!CellBitsValid()) RecountRampCells();
}

// ---- Brushes ------------------------------------------------------------------------------------

void TXTerrain::RebuildAroundVertex(int32_t x, int32_t y, int32_t radius) {
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  const int32_t reach = radius + 1;
  for (int32_t i = x - reach; i <= x + reach; ++i)
    for (int32_t k = y - reach; k <= y + reach; ++k) {
      if (!FTerrainData->IsBrushVertex(i, k)) continue;
      const int32_t cx = i + W / 2, cz = H / 2 - k;
      if (!FTerrainData->IsCell(cx, cz)) continue;
      TXCornerRecord r = FTerrainData->GetCorners(cx, cz);
      r.Changed = 1;
      FTerrainData->SetCorners(cx, cz, r);
      RebuildCellCliff(cx, cz);
    }
  FHeightField->StructureChanged();
}

void TXTerrain::RaiseHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta) {
  if (!HasGrid()) return;
  FTerrainData->RaiseBy(x, y, delta, radius, !round);
  RebuildAroundVertex(x, y, radius);
  if (FBordersLink) FBordersLink->HeightBrush(TXHeightBrushKind::hbRaise, x, y, round, radius, delta, false);
}

void TXTerrain::LowerHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta) {
  if (!HasGrid()) return;
  FTerrainData->RaiseBy(x, y, -delta, radius, !round);
  RebuildAroundVertex(x, y, radius);
  if (FBordersLink) FBordersLink->HeightBrush(TXHeightBrushKind::hbLower, x, y, round, radius, delta, false);
}

void TXTerrain::FlattenHeights(int32_t x, int32_t y, bool round, uint8_t radius, bool apply) {
  if (!HasGrid()) return;
  FTerrainData->Flatten(x, y, apply, radius, round);
  RebuildAroundVertex(x, y, radius);
  if (FBordersLink) FBordersLink->HeightBrush(TXHeightBrushKind::hbFlatten, x, y, round, radius, 0, apply);
}

void TXTerrain::SmoothHeights(int32_t x, int32_t y, bool round, uint8_t radius) {
  if (!HasGrid()) return;
  FTerrainData->Smooth(x, y, radius, round);
  RebuildAroundVertex(x, y, radius);
  if (FBordersLink) FBordersLink->HeightBrush(TXHeightBrushKind::hbSmooth, x, y, round, radius, 0, false);
}

void TXTerrain::RandomizeHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta) {
  if (!HasGrid()) return;
  FTerrainData->Randomize(x, y, delta, radius, round);
  RebuildAroundVertex(x, y, radius);
  if (FBordersLink) FBordersLink->HeightBrush(TXHeightBrushKind::hbRandomize, x, y, round, radius, delta, false);
}

void TXTerrain::ColorBrush(uint8_t mode, uint8_t soft, float x, float y, const TVector4f& colour, uint8_t radius,
                           bool circle, float falloff) {
  if (FBordersLink) FBordersLink->ColorBrush(mode, soft, x, y, colour, radius, circle, falloff);
  if (!HasGrid()) return;
  const int32_t a = int32_t(std::floor(2 * x + float(FWidth))), b = int32_t(std::floor(float(FHeight) - 2 * y));
  if (FTerrainData->IsHalfGridPoint(a, b))
    FTerrainData->PaintColor(a, b, falloff, soft != 0, colour, mode, circle, radius);
  FHeightField->StructureChanged();
}

// The plateau of a game object: heights in the circle set, the touched cells rebuilt.
void TXTerrain::FlattenHeights(int32_t x, int32_t y, int32_t radius, float height) const {
  if (!HasGrid()) return;
  const int32_t W = FTerrainData->Width(), H = FTerrainData->Height();
  radius = std::max(radius, 0);
  // The height is a ground height, as GetHeight answers it: the base heights take it without the
  // centre's cliff level, which the cells keep.
  if (FTerrainData->IsBrushVertex(x, y)) height -= GetHeight(x, y) - FTerrainData->GetHeight(x + W / 2, y + H / 2);
  for (int32_t i = -radius; i <= radius; ++i)
    for (int32_t k = -radius; k <= radius; ++k)
      if (i * i + k * k <= radius * radius && FTerrainData->IsBrushVertex(x + i, y + k))
        FTerrainData->SetHeight(x + i + W / 2, y + k + H / 2, height);
  const_cast<TXTerrain*>(this)->RebuildAroundVertex(x, y, radius);
}

void TXTerrain::SmoothHeights(int32_t x, int32_t y, int32_t radius) const {
  const_cast<TXTerrain*>(this)->SmoothHeights(x, y, true, uint8_t(std::clamp(radius, 0, 255)));
}

void RenderGroundCover(TXTerrain& owner, TRenderContextInfo& rci) { (void)owner, (void)rci; }

}  // namespace kvr
