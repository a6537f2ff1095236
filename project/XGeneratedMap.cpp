// Generated maps: a generation request (the project's request fields, or those a map file holds
// in place of a body) turned into a playable map: the world reset, the generator run with the
// request, the map's side files loaded and the renderer warmed up as after a map load.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XProgressBar.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "project/XSceneUpdate.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XPHDR.h"
#include "render/game/XRender.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "terrain/XTileBlocks.h"
#include "terrain/water/XWater.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/partition/XSpacePartition.h"
#include "world/data/XRaces.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// A side file of the request: confined to the game's folders and existing; empty otherwise.
std::string SideFile(const std::string& name) {
  if (name.empty()) return {};
  std::string resolved;
  // The name is confined first and the existence test runs on the resolved path, so the path
  // tested is the one the caller later opens. An empty result means "skip this file" to every
  // caller.
  if (!ConfineFileName(name, resolved) || !FileStreamExists(resolved)) return {};
  return resolved;
}

}  // namespace

// NeededGenMap is the request flag. GenerateMap clears it near its end, so a second call without a
// new request returns at once. When the resource set is no TXResource, seasonSet stays null and
// GenerateMap leaves the map's season set as it was.
void TXProject::GenerateNeededMap(bool fromMapFile) {
  if (!NeededGenMap) return;
  TXSeasonSet* seasonSet = nullptr;
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  if (auto* resource = dynamic_cast<TXResource*>(FResource.get())) {
    TXSeasonSetLibrary& library = resource->SeasonSetLibrary();
    // This moves the library's current entry, which stays moved after the call. A null entry or
    // the library's NULLSet counts as no season set.
    library.SetCurrentIndex(NeededGenSeasonSetLibInd);
    seasonSet = library.GetCurrent();
    if (seasonSet && seasonSet != library.NULLSet()) {
      if (map) map->SetSeasonSet(seasonSet);
      // The mask keeps the index within 0 to 3: 5 becomes 1 and -1 becomes 3. SetSeasonSet has
      // already run with the earlier index; GenerateMap calls it again, and that second call hands
      // the terrain the index chosen here.
      seasonSet->SetDefaultIndex(TXSeasonType(NeededGenSeasonInd & 3));
    } else {
      seasonSet = nullptr;
    }
  }
  GenerateMap(NeededGenMapFile, NeededGenZone, NeededGenPreset, NeededGenWidth, NeededGenHeight, NeededGenNumCells,
              NeededGenRandKey, seasonSet, NeededGenWaterInd, NeededGenMapInfoFile, NeededGenTrigFile,
              NeededGenSndVolFile, NeededGenAmbSndFile, NeededGenInitMachineFile, NeededGenInitMachineState,
              NeededGenGuiFile, NeededGenGuiState, NeededGenLightName, NeededGenCastleTypeName, NeededGenBorder,
              NeededGenPostGenerationState, fromMapFile);
}

// Clears the running world, sizes a new map, runs the generator and loads the side files over its
// result, then compiles and runs the states and gives back the mode. The strings come by reference
// and GenerateNeededMap passes the project's own NeededGen fields, so nothing here may change
// those before their last use. A caller must not pass FileNameGameMap as mapFile either, since it
// is cleared before mapFile is read.
void TXProject::GenerateMap(const std::string& mapFile, const std::string& zone, const std::string& preset,
                            int32_t width, int32_t height, int32_t numCells, int64_t randKey, TXSeasonSet* seasonSet,
                            int32_t waterIndex, const std::string& mapInfoFile, const std::string& trigFile,
                            const std::string& sndVolFile, const std::string& ambSndFile,
                            const std::string& initMachineFile, const std::string& initMachineState,
                            const std::string& guiFile, const std::string& guiState, const std::string& lightName,
                            const std::string& castleTypeName, bool border, const std::string& postGenerationState,
                            bool fromMapFile) {
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  TXRenderTree* tree = RenderTree();
  // 1.
  if (TPathDataThread* thread = PathThread()) thread->SafeClean();
  // The mode is kept here and set again in step 17, once the world is filled and the states are
  // compiled.
  const TXProjectMode mode = LeaveModeForMapChange();
  // With fromMapFile the map type and the recorder's Clean, Reset and EnableRecording calls are
  // left out; the rest of the method is the same for both cases.
  if (!fromMapFile) GameMapType = gmtOriginal;
  // 2.
  ClearGroupDataViewer();
  if (tree->HighlightRender()) tree->HighlightRender()->ClearObjects();
  FMap->AIRegionManager().Clear();
  FGameManager->ClearCurrentPlayer();
  FGameManager->ResetInteraction();
  FEditManager->ResetInteraction();
  // 3.
  {
    // The path thread stands still only while the players are cleared. Each Suspend needs its
    // Resume, so no return may be put between the two.
    TPathDataThread* thread = PathThread();
    if (thread) thread->Suspend();
    FPlayers->Clear();
    if (thread) thread->Resume();
  }
  FResource->ClearRaceRuntime();
  // 4.
  if (map && seasonSet) map->SetSeasonSet(seasonSet);
  if (TXHorizonRenderPart* horizon = tree->HorizonRender()) horizon->Enabled = border;
  if (TXTerrainBordersPart* borders = tree->TerrainBorders()) (void)borders;
  // 5.
  FMap->NewMap(width, height, 0);
  // 6.
  BeginMapProgress(false);
  // 7.
  MapName.clear();
  MapDescription.clear();
  // Waiting requests for a map file or an empty new map are dropped along with the old map's name
  // and description, as the generated map takes their place.
  NeededMap = false;
  NeededMapFileName.clear();
  NeededNewMap = false;
  FWallConstructor->ClearPlacedCastles();
  FileNameGameMap.clear();
  FileGameMapVersion = MapHeaderText();
  // 8.
  if (!fromMapFile) FRecordManager->Clean();
  // Prepare stands between the recorder's Clean and Reset, and FileNameGameMap gets its new value
  // only after all three.
  FMapGen->Prepare();
  if (!fromMapFile) FRecordManager->Reset();
  FileNameGameMap = mapFile;
  // 9.
  if (auto* partition = dynamic_cast<TXSpacePartition*>(tree->SpacePartition())) partition->ClearUniqIds();
  ReleaseWorldResources();
  // 10 - 11.
  if (auto* generator = dynamic_cast<TXMapGeneratorRole*>(FMapGen.get())) {
    // The generator's own percentages are reported as stage 0 through DoGeneratorProgress; stages
    // 1 to 3 are reported as full in step 19.
    generator->SetProgress([this](int32_t percent) { DoGeneratorProgress(percent); });
    generator->SelectZone(zone);
    generator->SelectPreset(preset);
    // The cell count is compared after the zone and preset are selected, so a count that already
    // matches is not set again. All settings must be in place before Generate.
    if (generator->NumCells() != numCells) generator->SetNumCells(numCells);
    generator->SetCastleType(castleTypeName);
    generator->SetRandKey(randKey);
    generator->DistributeLocalPresets();
    generator->Generate(lightName);
    // 12.
    if (TXPlayer* player = FPlayers->GetHumanPlayer(generator->PlayerName());
        player && !generator->PlayerName().empty() && SameText(player->Name, generator->PlayerName())) {
      // Reached only when the found player's name equals the generator's, ignoring case, so
      // another player returned by the lookup is not changed. An unknown race name leaves the
      // player's race as it was.
      player->ControlMode = cmNone;
      if (TXRaces* races = FResource->Races())
        if (TXRace* race = races->FindRace(generator->RaceName())) player->SetRace(race);
    }
  }
  // 13.
  if (map) map->WaterManager().SelectWaterByIndex(waterIndex);
  // 14.
  if (map) {
    // The side files come after the generator, so what they hold is applied to the finished map. A
    // file that is not named, not allowed or not there is passed over without a message. Of the
    // info document only the first section is taken.
    if (const std::string file = SideFile(mapInfoFile); !file.empty()) {
      TKVRParserEx doc;
      if (doc.LoadFromFile(file) && doc.GetCount() > 0) map->InfoStruct().AssignStruct(doc.GetSection(0), false);
    }
    if (const std::string file = SideFile(trigFile); !file.empty())
      if (std::unique_ptr<TStream> s = CreateFileStream(file, fmOpenRead | fmShareDenyWrite)) {
        // A damaged trigger file does not stop the generation: the error is logged under the name
        // given in the request and the next side file follows. Nothing is cleared here after the
        // failure.
        try {
          map->TriggerManager()->LoadFromStream(s.get());
        } catch (const Exception& e) {
          DebugLogError("GenerateMap: damaged trigger file " + trigFile + ": " + e.Message());
        }
      }
    if (const std::string file = SideFile(sndVolFile); !file.empty())
      if (auto* volumes = dynamic_cast<TXResourceFileTarget*>(tree->SoundVolumes()))
        volumes->LoadResourceFile("NeededGenSndVolFile", file);
    if (const std::string file = SideFile(ambSndFile); !file.empty())
      if (auto* ambient = dynamic_cast<TXResourceFileTarget*>(&map->AmbientSound()))
        ambient->LoadResourceFile("NeededGenAmbSndFile", file);
    if (const std::string file = SideFile(initMachineFile); !file.empty() && map->StateMachine()) {
      map->StateMachine()->LoadFromFile(file);
      // The owner is set again after the load, as TXMap::Reset does after clearing the machine.
      map->StateMachine()->SetOwner(map);
    }
    // The name is only stored here; RunInitState looks it up when it is called and ignores a name
    // the machine does not know.
    map->InitState = initMachineState;
  }
  if (const std::string file = SideFile(guiFile); !file.empty())
    if (TXBaseControl* gui = GuiRoot()) gui->LoadFromFile(file);
  // 15.
  CompileAllStates();
  // 16.
  if (!postGenerationState.empty() && map && map->StateMachine()) map->StateMachine()->ExecuteStateByName(postGenerationState);
  // Both named states run after CompileAllStates, so the machines loaded above are compiled first.
  // The map's state runs before the GUI's.
  if (!guiState.empty())
    if (TXBaseControl* gui = GuiRoot(); gui && gui->StateMachine()) gui->StateMachine()->ExecuteStateByName(guiState);
  // 17 - 18.
  {
    // The update object lives for this block only, so it has ended before the progress reports and
    // the minimap's renewal below.
    TSceneUpdate update(Scene());
    SetMode(mode);
  }
  // 19.
  for (int32_t stage = 1; stage <= 3; ++stage) ReportProgress(stage, 100);
  // Only with a rendering context is the minimap renewed with true and the post-processing marked
  // dirty.
  if (TKVRSceneBuffer* buffer = FViewer->Buffer(); buffer && buffer->HasRenderingContext()) {
    RenewMiniMap(true);
    if (TXPHDR* phdr = tree->PHDR()) phdr->MarkDirty();
  } else {
    RenewMiniMap(false);
  }
  // 20.
  if (!fromMapFile) FRecordManager->EnableRecording();
  // The flag stays true during the whole generation and falls only here.
  NeededGenMap = false;
  if (FMode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->UpdateGUI();
  EndMapProgress();
  FreeSharedLoadingCaches();
}

// Passes on rising values only: with the bar at 40, reports of 35 or 40 are dropped and 41 goes
// through. Without a bar nothing is reported.
void TXProject::DoGeneratorProgress(int32_t percent) {
  TXProgressBar* bar = MapProgressBar();
  if (bar && percent > bar->LastPercent()) ReportProgress(0, percent);
}

}  // namespace kvr
