// The map's TerrainMap section of map files and the terrain exchange stream of the new-map dialog.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFlagScope.h"
#include "core/rtl/RtlPrefetch.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "project/XMap.h"
#include "project/XMapStreamReads.h"
#include "project/XSceneUpdate.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XRender.h"
#include "render/scene/KVRScene.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "terrain/water/XWater.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {

namespace {

constexpr int32_t cTerrainMapVersion = 7;

[[noreturn]] void Damaged(const char* what) { mapread::Damaged(std::string("TerrainMap section: ") + what); }

using mapread::ReadByte;
using mapread::ReadInt;
using mapread::Remaining;

std::string ReadString(TStream& stream, const char* what) {
  return mapread::ReadString(stream, std::string("TerrainMap section: ") + what);
}

void Skip(TStream& stream, int64_t count) { mapread::Skip(stream, count, "TerrainMap section: reserved bytes"); }

void WriteByte(TStream& stream, bool value) {
  const uint8_t b = value ? 1 : 0;
  stream.WriteValue(b);
}

// New cell codes: the quad trees and the search cells are built again when next used.
void MarkWorldStale(TXWorld& world) {
  world.QuadTreesStale = true;
  world.SetSearchCellsStale();
}

TXMapTerrainRole* TerrainRole(TXTerrainPart* terrain) { return dynamic_cast<TXMapTerrainRole*>(terrain); }

// A map's world grid made new beside the read of its terrain (TXWorld::TSizeBeside): once armed,
// finished and marked stale (new codes) at Finish or, when the read ends early, at the end of
// the scope.
class TWorldSizing {
public:
  explicit TWorldSizing(TXWorld& world) : FWorld(world) {}
  ~TWorldSizing() {
    try {
      Finish();
    } catch (...) {
    }
  }
  TWorldSizing(const TWorldSizing&) = delete;
  TWorldSizing& operator=(const TWorldSizing&) = delete;
  void Arm() { FArmed = true; }
  void Finish() {
    if (!FArmed) return;
    FArmed = false;
    if (std::unique_ptr<TXWorld::TSizeBeside> beside = std::move(Beside)) beside->Finish();
    MarkWorldStale(FWorld);
  }
  std::unique_ptr<TXWorld::TSizeBeside> Beside;

private:
  TXWorld& FWorld;
  bool FArmed = false;
};

}  // namespace

namespace {

// The lines 0 .. count - 1 of a grid grouped by the sector line each falls in (0 .. sectors - 1;
// lines outside the sector grid belong to none), each group in line order.
class TSectorLines {
public:
  template <class F>
  void Group(int32_t count, int32_t sectors, F&& sectorOf) {
    FFirst.assign(size_t(std::max(sectors, 0)) + 1, 0);
    std::vector<int32_t> of(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
      of[size_t(i)] = sectorOf(i);
      if (of[size_t(i)] >= 0 && of[size_t(i)] < sectors) ++FFirst[size_t(of[size_t(i)]) + 1];
    }
    for (int32_t k = 0; k < sectors; ++k) FFirst[size_t(k) + 1] += FFirst[size_t(k)];
    FLines.resize(size_t(FFirst.back()));
    std::vector<int32_t> next(FFirst.begin(), FFirst.end() - 1);
    for (int32_t i = 0; i < count; ++i)
      if (of[size_t(i)] >= 0 && of[size_t(i)] < sectors) FLines[size_t(next[size_t(of[size_t(i)])]++)] = i;
  }
  bool Empty(int32_t sector) const { return FFirst[size_t(sector)] == FFirst[size_t(sector) + 1]; }
  const int32_t* Begin(int32_t sector) const { return FLines.data() + FFirst[size_t(sector)]; }
  const int32_t* End(int32_t sector) const { return FLines.data() + FFirst[size_t(sector) + 1]; }

private:
  std::vector<int32_t> FFirst, FLines;
};

// Hands the stream's next `cells` cell codes to `use` and moves the stream past them.
template <class F>
void WithCellCodes(TStream& stream, size_t cells, const char* what, F&& use) {
  TKVRBoundedReader grid(stream, int64_t(cells * sizeof(int32_t)));
  const std::string_view bytes = grid.Bytes(cells * sizeof(int32_t));
  grid.Check(what);
  use(bytes.data());
  grid.SeekStreamToCursor();
}

}  // namespace

void TXMap::ReadCellCodes(TStream& stream, const char* what) {
  WithCellCodes(stream, size_t(FWorld->Height()) * size_t(FWorld->Width()), what,
                [&](const void* codes) { FWorld->SetCellCodes(codes); });
}

void TXMap::WriteGridHeader(TStream& stream) {
  stream.WriteValue(FWidth);
  stream.WriteValue(FHeight);
  stream.WriteValue(FWorldResolution);
  stream.WriteValue(FSpacePartitionStep);
  const int32_t rows = FWorld->Height(), columns = FWorld->Width();
  std::vector<int32_t> codes(size_t(rows) * size_t(columns));
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) codes[size_t(r) * size_t(columns) + size_t(c)] = FWorld->GetCellCode(r, c);
  if (!codes.empty()) stream.WriteBuffer(codes.data(), int64_t(codes.size() * sizeof(int32_t)));
}

void TXMap::SaveTerrainMap(TStream* stream) {
  if (!stream) return;
  RunSaveState();
  TStream& s = *stream;
  TXRenderTree* tree = RenderTree();
  // 1 - 6.
  WriteStreamString(stream, "TerrainMapBegin");
  WriteGridHeader(s);
  // 7 - 9.
  WriteStreamInteger(stream, cTerrainMapVersion);
  FWorld->TrackNodeSet().SaveToStream(stream);
  WriteStreamInteger(stream, 0);
  // 10.
  if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) terrain->WriteMapStream(s);
  // 11 - 14.
  WriteStreamString(stream, "MergeCameraBegin");
  auto* cameras = tree ? dynamic_cast<TXCameraList*>(tree->CameraList()) : nullptr;
  if (cameras) cameras->SaveToStream(stream);
  if (cameras && cameras->GetCamera()) cameras->GetCamera()->SaveToStream(stream);
  WriteStreamString(stream, "MergeCameraEnd");
  // 15 - 17.
  if (FSeasonSet) {
    FSeasonSet->SaveToStream(s);
  } else {
    TXSeasonSet none;
    none.SaveToStream(s);
  }
  FDecalManager->WriteMapStream(s);
  FWaterManager->SaveToStream(stream);
  // 18 - 21.
  WriteStreamString(stream, "MergeModulesBegin");
  WriteByte(s, InfoStructStore);
  WriteByte(s, InfoStructReset);
  if (InfoStructStore) FInfoStruct->SaveToBinaryStream(s);
  // 22 - 26.
  FTriggerManager->SaveToStream(stream);
  FAIRegions->WriteMapStream(s);
  FCameraTracks->SaveToStream(stream);
  if (auto* volumes = tree ? dynamic_cast<TXMapStreamRole*>(tree->SoundVolumes()) : nullptr) volumes->WriteMapStream(s);
  FAmbientSound->WriteMapStream(s);
  // 27 - 30.
  WriteByte(s, StateMachineStore);
  WriteByte(s, StackStore);
  WriteByte(s, StateMachineReset);
  if (StateMachineStore) {
    for (const std::string* name : {&InitState, &SaveState, &LoadState, &LoadFullState}) WriteStreamString(stream, *name);
    if (FStateMachine) FStateMachine->SaveToStream(stream);
  } else if (StackStore && FStateMachine) {
    FStateMachine->GetVariables().SaveToStream(s, FStateMachine);
  }
  // 31 - 32.
  if (TXBaseControl* gui = FProject.GuiRoot()) gui->WriteMapSection(s);
  WriteStreamString(stream, "MergeModulesEnd");
  // 33 - 38.
  auto* colors = tree ? dynamic_cast<TXColorTableRole*>(tree->Environment()) : nullptr;
  WriteStreamInteger(stream, (colors ? colors->ColorTableIndex() : -1) + 1);
  FPHDRCollection->WriteToStream(stream);
  WriteStreamInteger(stream, FPHDRCollection->Count());
  WriteStreamInteger(stream, 1);
  FWaterFields->WriteMapStream(s);
  WriteStreamString(stream, "TerrainMapEnd");
}

namespace {

// The cliff proxies of the terrain's section wait for the season set's pass while the terrain map
// section is read; when the read ends without that pass (damage), the ones still waiting are placed.
class TCliffProxyWait {
public:
  explicit TCliffProxyWait(TXMapTerrainRole* terrain) : FTerrain(terrain) {
    if (FTerrain) FTerrain->WaitCliffProxiesForSeasonPass();
  }
  ~TCliffProxyWait() {
    try {
      if (FTerrain) FTerrain->EndCliffProxyWait(true);
    } catch (...) {
    }
  }
  TCliffProxyWait(const TCliffProxyWait&) = delete;
  TCliffProxyWait& operator=(const TCliffProxyWait&) = delete;

private:
  TXMapTerrainRole* FTerrain;
};

}  // namespace

void TXMap::ReadSeasonSet(TStream& stream) {
  TXResource* resource = Resource();
  TXMapTerrainRole* terrain = TerrainRole(Terrain());
  TXTerrainSetLibrary fallback;
  TXSeasonSet read;
  read.TerrainSetLibrary = resource ? &resource->TerrainSetlibrary() : &fallback;
  // Without a season set to pass, the cliffs that wait for one are placed now (after the terrain's
  // own pass, when its read left it for the season set's).
  auto placeWaiting = [this, terrain] {
    TFlagScope renewal(FWaterProxiesRenewed, true);
    if (terrain) terrain->EndCliffProxyWait(true);
  };
  read.LoadFromStream(&stream);
  if (!resource) return placeWaiting();
  TXSeasonSet* set = resource->SeasonSetLibrary().FindSetByName(read.SetName);
  if (!set || set == resource->SeasonSetLibrary().NULLSet()) return placeWaiting();
  set->SetDefaultIndex(read.DefaultIndex());
  SetSeasonSet(set);
  if (terrain) {
    terrain->SetTerrainSet(set->DefaultSeason());
    resource->CliffBlockSetLibrary().SeasonChanged();
    // The pass names every cliff again, for the season's blocks.
    terrain->EndCliffProxyWait(false);
    TFlagScope renewal(FWaterProxiesRenewed, true);
    terrain->ClassifyTiles();
  } else {
    resource->CliffBlockSetLibrary().SeasonChanged();
  }
}

void TXMap::ReadModules(TStream& stream, int32_t version) {
  TStream* s = &stream;
  if (version < 3) {
    if (!FInfoStruct->LoadFromBinaryStream(stream)) Damaged("info document");
  } else {
    InfoStructStore = ReadByte(stream) != 0;
    InfoStructReset = ReadByte(stream) != 0;
    if (InfoStructStore) {
      if (!FInfoStruct->LoadFromBinaryStream(stream)) Damaged("info document");
    } else if (InfoStructReset) {
      FInfoStruct->Clear();
    }
  }
  FTriggerManager->LoadFromStream(s);
  FAIRegions->ReadMapStream(stream, version);
  FCameraTracks->LoadFromStream(s);
  TXRenderTree* tree = RenderTree();
  if (auto* volumes = tree ? dynamic_cast<TXMapStreamRole*>(tree->SoundVolumes()) : nullptr)
    volumes->ReadMapStream(stream, version);
  FAmbientSound->ReadMapStream(stream, version);
  if (version < 3) {
    InitState = ReadString(stream, "state name");
    if (FStateMachine) FStateMachine->LoadFromStream(s);
  } else {
    StateMachineStore = ReadByte(stream) != 0;
    StackStore = ReadByte(stream) != 0;
    StateMachineReset = ReadByte(stream) != 0;
    if (StateMachineStore) {
      InitState = ReadString(stream, "state name");
      SaveState = ReadString(stream, "state name");
      LoadState = ReadString(stream, "state name");
      if (version > 3) LoadFullState = ReadString(stream, "state name");
      if (FStateMachine) FStateMachine->LoadFromStream(s);
    } else if (StackStore && FStateMachine) {
      FStateMachine->Variables()->LoadFromStream(stream, FStateMachine);
    } else if (StateMachineReset) {
      InitState.clear(), SaveState.clear(), LoadState.clear(), LoadFullState.clear();
      if (FStateMachine) {
        FStateMachine->Clear();
        FStateMachine->SetOwner(this);
      }
    }
  }
  if (FStateMachine) FStateMachine->SetOwner(this);
  RunLoadState();
  if (TXBaseControl* gui = FProject.GuiRoot()) gui->ReadMapSection(stream);
  SeekStreamTag(s, "MergeModulesEnd");
}

void TXMap::LoadTerrainMap(TStream* stream) {
  // 1.
  if (!stream || !SeekStreamTag(stream, "TerrainMapBegin")) return;
  TStream& s = *stream;
  TXRenderTree* tree = RenderTree();
  int32_t version = 0;
  {
    // 2.
    TSceneUpdate bracket(FProject.Scene());
    FAIRegions->Clear();
    FWaterFields->Clear();
    // The terrain first: its cliff and water proxies are children of the partition, which would
    // free them behind the terrain's back.
    if (TXTerrainPart* terrain = Terrain()) terrain->Reset();
    if (tree && tree->SpacePartition()) tree->SpacePartition()->Reset();
    FDecalManager->Clear();
    // 3. The grid must fit in what remains before the map is sized for it.
    TKVRBoundedReader header(s, 13);
    const int32_t width = header.I32(), height = header.I32();
    const uint8_t resolution = header.U8();
    header.Single();
    header.Check("TerrainMap section");
    header.SeekStreamToCursor();
    if (width < 1 || height < 1 || width > 65536 || height > 65536) Damaged("map size");
    const double root = std::sqrt(double(resolution));
    const int64_t rows = int64_t(std::nearbyint(root * height)), columns = int64_t(std::nearbyint(root * width));
    if (rows * columns > Remaining(s) / 4) Damaged("cell codes");
    // The world's cells take their codes as they are made new, a large grid's on helper threads
    // while the track nodes and the terrain are read (neither touches the grid): the grid is done
    // before the terrain is handed over to it. The codes stay in the reader until then.
    const size_t cells = size_t(rows * columns);
    TKVRBoundedReader grid(s, int64_t(cells * sizeof(int32_t)));
    const std::string_view codes = grid.Bytes(cells * sizeof(int32_t));
    grid.Check("TerrainMap cell codes");
    TWorldSizing sizing(*FWorld);
    ResizeForLoad(width, height, FSpacePartitionStep, resolution, codes.data(), &sizing.Beside);
    sizing.Arm();
    grid.SeekStreamToCursor();
    // 4.
    version = ReadInt(s);
    if (version == 0) {
      Skip(s, 8);
    } else if (version == 1) {
      if (TXTrackNodeList* list = FWorld->TrackNodeSet().GetList(0)) list->LoadFromStream(stream);
      Skip(s, 8);
    } else {
      FWorld->TrackNodeSet().LoadFromStream(stream);
      if (version >= 3) Skip(s, 4);
    }
    // 5. The season set's pass (7) classifies the cells: the section's cliffs wait for it, and the
    // terrain's read leaves its own pass to it (the hand-over reads neither cliffs nor water).
    TCliffProxyWait cliffWait(TerrainRole(Terrain()));
    if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) {
      const bool oldForm = version <= 3 || (version == 4 && terrain->ColorMode() == 0);
      {
        TFlagScope renewal(FWaterProxiesRenewed, true);
        terrain->ReadMapStream(s, oldForm);
      }
      sizing.Finish();
      terrain->HandOverToWorld();
    }
    sizing.Finish();
    // 6.
    if (SeekStreamTag(stream, "MergeCameraBegin")) {
      auto* cameras = tree ? dynamic_cast<TXCameraList*>(tree->CameraList()) : nullptr;
      if (cameras) {
        cameras->LoadFromStream(stream, true);
        if (cameras->GetCamera()) cameras->GetCamera()->LoadFromStream(stream);
      }
      SeekStreamTag(stream, "MergeCameraEnd");
    }
    // 7.
    ReadSeasonSet(s);
    FDecalManager->ReadMapStream(s, version);
    FWaterManager->LoadFromStream(stream);
    // 8.
    if (SeekStreamTag(stream, "MergeModulesBegin")) ReadModules(s, version);
  }
  // 9.
  const int32_t colorTable = ReadInt(s);
  if (auto* colors = tree ? dynamic_cast<TXColorTableRole*>(tree->Environment()) : nullptr)
    colors->SetColorTableIndex(colorTable - 1);
  FPHDRCollection->ReadFromStream(s);
  ReadInt(s);
  if (ReadInt(s) >= 1) FWaterFields->ReadMapStream(s, version);
  SeekStreamTag(stream, "TerrainMapEnd");
}

void TXMap::ExportTerrain(TStream* stream) {
  if (!stream) return;
  TStream& s = *stream;
  WriteStreamString(stream, "TerrainMapBegin");
  WriteGridHeader(s);
  if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) terrain->WriteMapStream(s);
  if (FSeasonSet) {
    FSeasonSet->SaveToStream(s);
  } else {
    TXSeasonSet none;
    none.SaveToStream(s);
  }
  FDecalManager->WriteMapStream(s);
  FWaterManager->SaveToStream(stream);
  WriteStreamString(stream, "TerrainMapEnd");
}

void TXMap::ImportTerrain(TStream* stream) {
  if (!stream || !SeekStreamTag(stream, "TerrainMapBegin")) return;
  TStream& s = *stream;
  {
    TSceneUpdate bracket(FProject.Scene());
    FDecalManager->Clear();
    TKVRBoundedReader header(s, 13);
    const int32_t width = header.I32(), height = header.I32();
    header.U8();
    header.Single();
    header.Check("terrain exchange stream");
    header.SeekStreamToCursor();
    if (width == FWidth && height == FHeight) {
      const int64_t cells = int64_t(FWorld->Height()) * FWorld->Width();
      if (cells > Remaining(s) / 4) Damaged("cell codes");
      ReadCellCodes(s, "terrain exchange cell codes");
      MarkWorldStale(*FWorld);
      if (TXMapTerrainRole* terrain = TerrainRole(Terrain())) {
        {
          TFlagScope renewal(FWaterProxiesRenewed, true);
          terrain->ReadMapStream(s, false);
        }
        terrain->HandOverToWorld();
      }
      FWorld->UpdateBlockFlags();
      ReadSeasonSet(s);
      FDecalManager->ReadMapStream(s, cTerrainMapVersion);
      FWaterManager->LoadFromStream(stream);
    }
  }
  SeekStreamTag(stream, "TerrainMapEnd");
}

void TXMap::OnHeightChanged(float x, float y) {
  TXRenderTree* tree = RenderTree();
  auto* partition = tree ? dynamic_cast<TXSpacePartition*>(tree->SpacePartition()) : nullptr;
  if (TXSpaceSector* sector = partition ? partition->GetSectorAt(x, y) : nullptr) SectorGroundChanged(*sector);
}

void TXMap::OnCellsChanged(const TXChangedCells& cells) {
  TXRenderTree* tree = RenderTree();
  auto* partition = tree ? dynamic_cast<TXSpacePartition*>(tree->SpacePartition()) : nullptr;
  if (!cells.Any || !partition || partition->Columns() <= 0 || partition->Rows() <= 0) return;
  // The sectors list the partition's space children: without any (a map's terrain read before its
  // objects, with no cliff or water) no sector has anything to be told.
  if (partition->SpaceChildren().empty()) return;
  // A pass that makes or renews every water proxy leaves each unsampled: then only game objects
  // have anything to be told, and without any nothing is looked at.
  if (FWaterProxiesRenewed && partition->GameObjectChildCount() == 0) return;
  // What a cell's notice does to its sector is the same however often it comes: each sector told
  // of at least one cell is looked at once, in the order of the sector grid. A sector without
  // children when its turn comes has nothing to be told, so its marks are not looked at.
  const int32_t columns = partition->Columns(), rows = partition->Rows();
  // A mark's sector column follows from its grid row alone, its sector row from its grid column:
  // the grid rows of each sector column, and the grid columns of each sector row, in order.
  TSectorLines rowsOf, colsOf;
  rowsOf.Group(cells.Rows, columns, [&](int32_t i) { return partition->ColumnAt(float(cells.CentredX(i))); });
  colsOf.Group(cells.Cols, rows, [&](int32_t j) { return partition->RowAt(float(cells.CentredY(j))); });
  // A sector's turn starts with a load of its list, and a large grid's sectors far outnumber the
  // children: the sectors some rows on are fetched meanwhile.
  constexpr int32_t kSectorsAhead = 8;
  for (int32_t column = 0; column < columns; ++column) {
    if (rowsOf.Empty(column)) continue;
    for (int32_t row = 0; row < rows; ++row) {
      if (row + kSectorsAhead < rows) PrefetchBytes(partition->GetSector(column, row + kSectorsAhead), sizeof(TXSpaceSector));
      if (colsOf.Empty(row)) continue;
      TXSpaceSector* sector = partition->GetSector(column, row);
      if (!sector || sector->Children().empty()) continue;
      const bool told = std::any_of(rowsOf.Begin(column), rowsOf.End(column), [&](int32_t i) {
        const uint8_t* marks = cells.Marks.data() + size_t(i) * size_t(cells.Cols);
        return std::any_of(colsOf.Begin(row), colsOf.End(row), [&](int32_t j) { return marks[j] != 0; });
      });
      if (told) SectorGroundChanged(*sector);
    }
  }
}

void TXMap::SectorGroundChanged(TXSpaceSector& sector) {
  // Only an object's ground placement can change the sector's list: the list is copied for it.
  const std::vector<TXSpaceChild*>& held = sector.Children();
  // Most sectors hold nothing while a map's terrain is read (its water proxies only).
  if (held.empty()) return;
  const bool objects = std::any_of(held.begin(), held.end(), [](TXSpaceChild* child) { return child->GameObject(); });
  const std::vector<TXSpaceChild*> children = objects ? held : std::vector<TXSpaceChild*>();
  for (TXSpaceChild* child : objects ? children : held) {
    if (TXGameObject* object = child->GameObject()) {
      if (object->GetAutoOffset()) object->DoRayCastTerrain(false);
    } else if (auto* water = TXWaterProxy::Of(child->SceneObject()); water && water->RayCastIntersected) {
      // Written only when set: a map's thousands of water cells are mostly unsampled.
      water->RayCastIntersected = false;
    }
  }
}

}  // namespace kvr
