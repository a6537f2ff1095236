// The script manager comes before any Qt header: Qt's "slots" keyword macro would break its natives.
#include "script/runtime/XDMScript.h"

#include "project/XProject.h"
#include "project/XStandInSun.h"

#include "script/logic/XDateTimeManager.h"
#include "project/net/XRecordManager.h"

#include "gui/camera/XCameraList.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExactCast.h"
#include "core/rtl/RtlFormat.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/XBaseControl.h"
#include "gui/XCursors.h"
#include "gui/XProgressBar.h"
#include "gui/fonts/XFontCollection.h"
#include "gui/hud/XMiniMap.h"
#include "project/XMap.h"
#include "project/XMapRoles.h"
#include "project/XProjectCamera.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "project/XResource.h"
#include "project/XUserProfile.h"
#include "render/game/XArrowBrush.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XPHDR.h"
#include "render/game/XPerformanceView.h"
#include "render/game/XRender.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRSceneBuffer.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "terrain/XTerrain.h"
#include "terrain/water/XWater.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/partition/XSpacePartition.h"

#ifndef KVR_PROGRAM_VERSION
// The macro expands inside a braced int[4] initialiser, so a definition supplied by the build must
// be a bare comma-separated list of numbers, without quotes or parentheses.
#define KVR_PROGRAM_VERSION 0, 0, 0, 0
#endif

namespace kvr {

namespace {

// Set by the first project constructed while the slot is empty and cleared by that same project's
// destructor. A second project built meanwhile works without being the current one.
TXProject* GCurrentProject = nullptr;
TXProjectProgram GProgram = ppEditor;
// Holds this placeholder until InitBuildVersionText or SetBuildVersionText runs. MapHeaderText
// reads it at call time, so a header made earlier keeps the older text.
std::string GBuildVersionText = "0.0";

// The input managers, generators and wall constructor while their libraries install no maker.
template <class TBase>
class TXIdleInput : public TBase {
public:
  void Progress(double, double) override {}
  void MouseMove(TKVRShiftState, int, int) override {}
  void MouseDown(TKVRMouseButton, TKVRShiftState, int, int) override {}
  void MouseUp(TKVRMouseButton, TKVRShiftState, int, int) override {}
  // The wheel handlers leave the bool reference as the caller set it, so an idle manager does not
  // claim the event.
  void MouseWheel(TKVRShiftState, int, int, int, bool&) override {}
  void MouseWheelUp(TKVRShiftState, int, int, bool&) override {}
  void MouseWheelDown(TKVRShiftState, int, int, bool&) override {}
  void KeyDown(uint16_t&, TKVRShiftState) override {}
  void KeyUp(uint16_t&, TKVRShiftState) override {}
  // False here means the project's per-step code neither hides the cursor nor moves it back while
  // an idle manager serves the mode.
  bool IsMouseNavigationMode() const override { return false; }
  void ResetInteraction() override {}
  void Reset() override {}
};

class TXIdleEditManager final : public TXIdleInput<TXEditManagerService> {
public:
  void EnterEditMode() override {}
  void DeactivateBrush() override {}
};

class TXIdleGameManager final : public TXIdleInput<TXGameManagerService> {
public:
  void EnterGameMode() override {}
  void ClearCurrentPlayer() override {}
  void LoadSettings(const TKVRParserStruct*) override {}
  void SaveSettings(TKVRParserStruct*) override {}
};

class TXIdleMapGenerator final : public TXMapGeneratorService {
public:
  void Prepare() override {}
};

class TXIdleWallConstructor final : public TXWallConstructorService {
public:
  void ClearPlacedCastles() override {}
};

// The map while the map library installs no maker: no grid or terrain, but the project's triggers
// and camera tracks.
class TXTriggerOnlyMap final : public TXMapRole {
public:
  TXTriggerOnlyMap() : FTriggers(nullptr, nullptr) {}
  explicit TXTriggerOnlyMap(TXProject& project) : FTriggers(nullptr, &project) {}
  TXTriggerManager* TriggerManager() override { return &FTriggers; }
  TXCameraTrackList* CameraTrackList() override { return &FTracks; }

private:
  TXTriggerManager FTriggers;
  TXCameraTrackList FTracks;
};

// Falls back to TPlain both when no maker is installed and when the maker returns null, so the
// result is never null and the project uses its roles without checking them. TPlain is
// default-constructed and does not receive the project.
template <class TRole, class TPlain, class TMaker>
std::unique_ptr<TRole> MakeRole(const TMaker& maker, TXProject& project) {
  if (maker)
    if (std::unique_ptr<TRole> made = maker(project)) return made;
  return std::make_unique<TPlain>();
}

// The render tree hands out parts by base type, and this asks whether a part also implements a
// role. The result is null for a null part as well as for one without the role, so callers need a
// single check.
template <class TRole>
TRole* PartRole(TObject* part) {
  return dynamic_cast<TRole*>(part);
}

// The comparison is exact, with no tolerance: the smallest camera drift counts as movement. A NaN
// component makes a vector differ even from itself.
bool SameVector(const TVector4f& a, const TVector4f& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

// Length in the XZ plane; Y is the height axis and is left out.
float HorizontalLength(const TVector4f& v) { return std::sqrt(v.X * v.X + v.Z * v.Z); }

}  // namespace

// The table is a function-local static, built on first use, so code that installs makers during
// static initialisation does not depend on the order of translation units. The project constructor
// reads it once, so a maker installed later has no effect on a project that already exists.
TXProjectMakers& ProjectMakers() {
  static TXProjectMakers makers;
  return makers;
}

void SetProjectProgram(TXProjectProgram program) { GProgram = program; }
TXProjectProgram ProjectProgram() { return GProgram; }

const std::string& BuildVersionText() { return GBuildVersionText; }
void SetBuildVersionText(const std::string& text) { GBuildVersionText = text; }
void InitBuildVersionText() {
  const int v[4] = {KVR_PROGRAM_VERSION};
  GBuildVersionText = Format("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

// With the initial build text this gives "KVRMap13.Map.Ver[0.0]Build.Ver[0.0]Core.Ver[1]". The
// core number equals the MapCoreVersion the project constructor sets, so change the two together.
std::string MapHeaderText() {
  return Format("KVRMap13.Map.Ver[%s]Build.Ver[%s]Core.Ver[%d]", std::string("0.0"), GBuildVersionText, 1);
}

TXProject* TXProject::Current() { return GCurrentProject; }

// The cameras scenarios drive: the render tree's camera list and the map's camera-track list.
class TXProjectCameras final : public TXCameraService {
public:
  // Keeps a reference alone and looks up the tree and the map on each call. It has to, because the
  // project creates this service in its initialiser list, before either of them exists.
  explicit TXProjectCameras(const TXProject& project) : FProject(project) {}
  // Returns false without a render tree, or when the tree's camera list is not a TXCameraList.
  bool ApplyCameraByName(const std::string& name) override {
    TXRenderTree* tree = FProject.RenderTree();
    auto* cameras = tree ? dynamic_cast<TXCameraList*>(tree->CameraList()) : nullptr;
    return cameras && cameras->ApplyCameraByName(name);
  }
  TXCameraTrackList* GetCameraTracks() const override { return FProject.Map().CameraTrackList(); }

private:
  const TXProject& FProject;
};

TXCameraService* TXProject::GetCameraService() const { return FCameras.get(); }

// The numbered steps are ordered by dependency: the render tree comes first because later steps
// hang parts on it, the map and resources precede the links that borrow from them, and the
// cadencer exists before anything subscribes to it. When moving a step, check which members it
// reads.
TXProject::TXProject(TComponent* owner) : TComponent(owner), FCameras(std::make_unique<TXProjectCameras>(*this)) {
  // 1.
  if (!GCurrentProject) {
    // Registered before the parts are made, so a part that looks up the current project during its
    // own construction finds this one.
    GCurrentProject = this;
    SetProjectService(this);
  }
  const TXProjectMakers& makers = ProjectMakers();
  // 2.
  FMachineLibrary = std::make_unique<TXStateMachineLibrary>();
  // A clock that is already global is shared. FGameClock then stays null, so code must reach the
  // clock through DateTimeManager() and not through the member.
  if (!DateTimeManager()) {
    FGameClock = std::make_unique<TXDateTimeManager>();
    FGameClock->MakeGlobal();
  }
  FUserProfile = std::make_unique<TXUserProfile>(this);
  FViewer = std::make_unique<TXViewer>();
  FRender = std::make_unique<TXRender>();
  TXRenderTree* tree = RenderTree();
  if (auto* partition = dynamic_cast<TXSpacePartition*>(tree->SpacePartition())) partition->Project = this;
  // Without an environment's lights the world gets the fixed sun (the environment takes over
  // as soon as its light source manager exists).
  if (!tree->Environment()->LightSourceManager()) {
    // The project owns the sun and the tree just borrows the pointer, which is why the destructor
    // clears StandInLights before freeing it.
    FStandInSun = std::make_unique<TXStandInSun>(*Scene());
    tree->StandInLights = FStandInSun.get();
  }
  FViewer->SetCamera(Camera());
  if (TXCursorLayer* cursor = CursorLayer()) cursor->SetViewer(FViewer.get());
  // 3.
  FMap = MakeRole<TXMapRole, TXTriggerOnlyMap>(makers.Map ? makers.Map : [](TXProject& p) {
    return std::unique_ptr<TXMapRole>(std::make_unique<TXMap>(p));
  }, *this);
  if (TXPHDRCollection* presets = FMap->PostProcessingPresets(); presets && tree->PHDR()) tree->PHDR()->Presets = presets;
  // 4.
  FResource = MakeRole<TXResourceSetRole, TXResourceSetRole>(
      makers.Resource ? makers.Resource
                      : [](TXProject& p) { return std::unique_ptr<TXResourceSetRole>(std::make_unique<TXResource>(&p)); },
      *this);
  // 5.
  FPlayers = std::make_unique<TXPlayers>();
  FPlayers->SetProject(this);
  // The minimap's player filter walks the project's players.
  if (auto* miniMap = dynamic_cast<TXMiniMap*>(tree->MiniMap())) {
    // A borrowed pointer: the destructor sets it back to null before the players are freed.
    miniMap->Players = FPlayers.get();
    miniMap->GameProgram = ProjectProgram() == ppEngine;
  }
  // 6.
  FEditManager = MakeRole<TXEditManagerService, TXIdleEditManager>(makers.EditManager, *this);
  // With no maker installed the managers are idle objects rather than null, which lets SetMode,
  // NewMap and ResetProject call them unconditionally.
  FGameManager = MakeRole<TXGameManagerService, TXIdleGameManager>(makers.GameManager, *this);
  FRecordManager = MakeRole<TXRecordManagerRole, TXRecordManagerRole>(
      makers.RecordManager ? makers.RecordManager
                           : [](TXProject& p) { return std::unique_ptr<TXRecordManagerRole>(std::make_unique<TXRecordManager>(p)); },
      *this);
  FCadencer = std::make_unique<TKVRCadencer>();
  FWallConstructor = MakeRole<TXWallConstructorService, TXIdleWallConstructor>(makers.WallConstructor, *this);
  // 7.
  FCadencer->MaxDeltaTime = 1.0;
  FCadencer->SetScene(Scene());
  // The three handlers capture the bare project pointer. The destructor has to disable the
  // cadencer and clear them before it frees the members they use.
  FCadencer->OnProgress = [this](TObject*, double deltaTime, double newTime) { DoProgress(deltaTime, newTime); };
  FCadencer->OnProgressBegin = [this](TObject*, double deltaTime, double newTime) {
    DoProgressBegin(deltaTime, newTime);
  };
  FCadencer->OnProgressEnd = [this](TObject*, double, double) { DoProgressEnd(); };
  // Triggers and camera tracks are optional parts of a map role, hence the null checks here and in
  // SetMode; the AI region manager is returned by reference and needs none.
  if (TXTriggerManager* triggers = FMap->TriggerManager()) triggers->SetCadencer(FCadencer.get());
  FMap->AIRegionManager().SetCadencer(FCadencer.get());
  FMap->AIRegionManager().SetPlayers(FPlayers.get());
  if (TXCameraTrackList* tracks = FMap->CameraTrackList()) tracks->SetCadencer(FCadencer.get());
  FCameraLinks = std::make_unique<TXProjectCamera>(*this);
  // Runs after the links object exists. It does nothing if the tree's camera list is not a
  // TXCameraList.
  BindCameraLinks();
  // 8.
  if (GCurrentProject == this) GetDMScript()->SetProject(this);
  // Assigned directly instead of through SetMode, so no GUI, recording or mode-change work runs
  // during construction.
  FMode = pmNone;
  FileNameProject.clear();
  FileNameGameMap.clear();
  FileGameMapVersion = MapHeaderText();
  MapCoreVersion = 1;
  // 9.
  TXButtonCollection* buttons = FResource->ButtonCollection();
  TXFontCollection* fonts = FResource->FontCollection();
  TXWideFontCollection* wideFonts = FResource->WideFontCollection();
  if (TXBaseControl* gui = GuiRoot()) {
    gui->SetProject(this);
    // The GUI root's state machine comes from the project's library, so the destructor keeps that
    // library alive until after the render objects are gone.
    gui->SetStateMachine(FMachineLibrary->AddMachine());
    gui->SetButtonCollection(buttons);
    gui->FontCollection = fonts;
    gui->WideFontCollection = wideFonts;
  }
  if (TXCursorLayer* cursor = CursorLayer()) cursor->SetCursors(FResource->CursorsCollection());
  if (auto* bar = dynamic_cast<TXProgressBar*>(tree->ProgressBar())) {
    bar->SetCollections(buttons, fonts, wideFonts);
    bar->SetLocaleTables(FResource->GetLocaleTable(), FResource->GetLocaleTableList(), FResource->GetWideTable());
  }
  TXMaterialLibraryInterface* brushes = FResource->BrushMaterialLibrary();
  if (tree->ArrowBrush()) tree->ArrowBrush()->SetMaterialLibrary(brushes);
  // A missing brush library is passed on as a null material library instead of being dereferenced.
  if (tree->HighlightRender()) tree->HighlightRender()->SetMaterialLib(brushes ? brushes->MaterialLibrary() : nullptr);
  if (TXGroupDataViewerRole* viewer = PartRole<TXGroupDataViewerRole>(tree->GroupDataViewer())) {
    viewer->SetMaterialLibrary(brushes);
    // The viewer receives a function bound to this project, so it must not call it once the
    // project is destroyed.
    viewer->SetRayCast(RayCastFunction());
  }
  // 10.
  FSoundManager = MakeRole<TXSoundManagerRole, TXSoundManagerRole>(makers.SoundManager, *this);
  FSoundManager->SetListener(Camera());
  TXParticleEffectsRole& effects = FResource->ParticleEffects();
  effects.SetCadencer(FCadencer.get());
  effects.SetRayCast(RayCastFunction());
  effects.SetRenderers({tree->PerlinFXRenderer(), tree->FireFXRenderer(), tree->TracerFXRenderer(),
                        tree->ThorFXRenderer(), tree->FountainFXRenderer(), tree->TrailFXRenderer(),
                        tree->AtmosphereFXRenderer(), tree->SpriteFXRenderer(), tree->AnimatedSpriteFXRenderer()});
  FResource->BindWorld(*this);
  // 11. The requests hold their defaults since construction.
  // 12.
  FMapGen = MakeRole<TXMapGeneratorService, TXIdleMapGenerator>(makers.MapGen, *this);
  FGlobalMapGen = MakeRole<TXMapGeneratorService, TXIdleMapGenerator>(makers.GlobalMapGen, *this);
  UseZLib = true;
  FormatMap = 1;
  FSnapShot = std::make_unique<TKVRBMPGraphic>();
}

// Delegates to the plain constructor, so every part exists when this body starts. Because the
// object then counts as constructed, an exception thrown here, for instance while the project file
// loads, still runs the destructor.
TXProject::TXProject(TComponent* owner, QWidget* form, QWidget* handle, TXViewerMode viewerMode,
                     const std::string& projectFileName)
    : TXProject(owner) {
  // Stepping stays off until the view is prepared and the project file and global script are
  // loaded, so no step sees a half-loaded project. The matching enable is the last statement.
  FCadencer->SetEnabled(false);
  // The host sizes the view and then starts its rendering (InitializeRendering).
  FViewer->PrepareViewer(viewerMode);
  FViewer->SetHandle(handle);
  FViewer->SetForm(form);
  FViewer->SetViewerMode(viewerMode);
  LoadFromFileProject(projectFileName);
  if (!FResource->DMScriptGlobalFileName.empty()) {
    std::string resolved;
    // The script loads just when ConfineFileName accepts the name, and from the resolved path
    // rather than the configured one. A refused name is skipped without an error.
    if (ConfineFileName(FResource->DMScriptGlobalFileName, resolved)) GetDMScript()->LoadGlobal(resolved, true);
  }
  FCadencer->SetEnabled(true);
}

// Tears down in a fixed order: leave the mode while all parts still exist, stop the clock, free
// the users of the scene, then the scene itself. SetMode calls the managers, players, map,
// cadencer and record manager, so it has to come before the first reset.
TXProject::~TXProject() {
  SetMode(pmNone);
  FViewer->SetViewerMode(vmNone);
  FRecordManager->Terminate(0);
  // Nothing steps once the scene and the subscribers start to go.
  FCadencer->SetEnabled(false);
  // Clearing the handlers as well as disabling the cadencer ensures that nothing calls back into
  // the project while its members go one by one.
  FCadencer->OnProgress = nullptr;
  FCadencer->OnProgressBegin = nullptr;
  FCadencer->OnProgressEnd = nullptr;
  FEditManager.reset();
  FGameManager.reset();
  // The pointer is cleared only if it is still this project's player list, so a list assigned by
  // someone else is left alone. It must happen before FPlayers is freed.
  if (TXRenderTree* tree = RenderTree())
    if (auto* miniMap = dynamic_cast<TXMiniMap*>(tree->MiniMap()); miniMap && miniMap->Players == FPlayers.get())
      miniMap->Players = nullptr;
  FPlayers.reset();
  FMap.reset();
  FResource.reset();
  // The cadencer and viewer outlive the scene by a few lines, so both let go of the scene and the
  // camera before FRender is freed.
  FCadencer->SetScene(nullptr);
  FViewer->SetCamera(nullptr);
  // Detach first, then free. The sun was built on the scene, so it also has to go before FRender
  // does.
  if (TXRenderTree* tree = RenderTree()) tree->StandInLights = nullptr;
  FStandInSun.reset();
  FRender.reset();
  FViewer.reset();
  FCadencer.reset();
  FWallConstructor.reset();
  FSoundManager.reset();
  FRecordManager.reset();
  FUserProfile.reset();
  FMapGen.reset();
  FGlobalMapGen.reset();
  FPickList.clear();
  FMachineLibrary.reset();
  FGameClock.reset();
  // Only the registered project undoes the registration. The project service is checked
  // separately, so that one installed by other code in the meantime stays in place.
  if (GCurrentProject == this) {
    GCurrentProject = nullptr;
    if (ProjectService() == this) SetProjectService(nullptr);
    // The script manager must not keep a project that is gone.
    if (TXDMScript* script = ExistingDMScript(); script && script->Project() == this) script->SetProject(nullptr);
  }
}

// ---- Read through the owned objects ----

TXRenderTree* TXProject::RenderTree() const { return FRender ? FRender->RenderTree() : nullptr; }

// Returns the global clock, which may not be the one this project owns.
TXDateTimeManager* TXProject::GetDateTimeManager() const { return DateTimeManager(); }

// Every object a map load makes asks for the partition, the terrain, the world and the libraries:
// their usual classes are tested first.

TXGameObjectSpace* TXProject::GetSpacePartition() const {
  TXRenderTree* tree = RenderTree();
  return ExactFirstCast<TXGameObjectSpace, TXSpacePartition>(tree ? tree->SpacePartition() : nullptr);
}

const TXWorldTerrainSource* TXProject::GetTerrainSource() const {
  TXRenderTree* tree = RenderTree();
  return ExactFirstCast<const TXWorldTerrainSource, TXTerrain>(tree ? tree->Terrain() : nullptr);
}
TKVRScene* TXProject::Scene() const { return FRender ? FRender->Scene() : nullptr; }

// Null while there is no render tree or the tree has no camera list; callers check before reading
// a position.
TXCameraPart* TXProject::Camera() const {
  TXRenderTree* tree = RenderTree();
  return tree && tree->CameraList() ? tree->CameraList()->Camera() : nullptr;
}

void TXProject::BindCameraLinks() {
  TXRenderTree* tree = RenderTree();
  if (auto* cameras = tree ? dynamic_cast<TXCameraList*>(tree->CameraList()) : nullptr) FCameraLinks->Apply(*cameras);
}

// Prefers the player named by the game manager, if that manager implements the role. An empty or
// unknown name falls through to the human player, accepted just when its control mode is cmPlayer.
// The result can therefore be null even though players exist.
TXPlayer* TXProject::LocalPlayer() const {
  if (auto* game = dynamic_cast<TXControlledPlayerRole*>(FGameManager.get())) {
    const std::string name = game->CurrentPlayerName();
    if (!name.empty())
      if (TXPlayer* player = FPlayers->FindPlayer(name)) return player;
  }
  TXPlayer* player = FPlayers->GetHumanPlayer("");
  return player && player->ControlMode == cmPlayer ? player : nullptr;
}

TXBaseControl* TXProject::GuiRoot() const {
  TXRenderTree* tree = RenderTree();
  return tree ? dynamic_cast<TXBaseControl*>(tree->GuiBaseControl()) : nullptr;
}

TXCursorLayer* TXProject::CursorLayer() const {
  TXRenderTree* tree = RenderTree();
  return tree ? dynamic_cast<TXCursorLayer*>(tree->CursorLayer()) : nullptr;
}

// The null check matters during construction before the map is made, and during destruction after
// it is freed; both report a size of 0.
int32_t TXProject::MapWidth() const { return FMap ? FMap->Width() : 0; }
int32_t TXProject::MapHeight() const { return FMap ? FMap->Height() : 0; }
int32_t TXProject::GetSeason() const { return FMap ? FMap->Season() : 0; }

// A map role other than TXMap has no resolution of its own, so the service's default answers
// instead.
int32_t TXProject::GetWorldResolution() const {
  const auto* map = dynamic_cast<const TXMap*>(FMap.get());
  return map ? map->WorldResolution() : TXProjectService::GetWorldResolution();
}

// Null when the map is another role, such as the trigger-only map, so callers have to check, as
// DoProgressBegin does before delivering paths.
TXWorld* TXProject::GetWorld() const {
  const TXMap* map = ExactFirstCast<const TXMap, TXMap>(FMap.get());
  return map ? &map->World() : nullptr;
}

TXWaterService* TXProject::GetWaterService() const {
  const auto* map = dynamic_cast<const TXMap*>(FMap.get());
  return map ? &map->WaterManager() : nullptr;
}

TXMiniMapService* TXProject::GetMiniMapService() const {
  TXRenderTree* tree = RenderTree();
  return tree ? dynamic_cast<TXMiniMapService*>(tree->MiniMap()) : nullptr;
}

TXLODActorLibrary* TXProject::GetLODActorLibrary() const {
  TXResource* resource = ExactFirstCast<TXResource, TXResource>(FResource.get());
  return resource ? &resource->LODActorLibrary() : nullptr;
}

TXTrackPointLibrary* TXProject::GetTrackPointLibrary() const {
  auto* resource = dynamic_cast<TXResource*>(FResource.get());
  return resource ? &resource->TrackPointLibrary() : nullptr;
}

TXAnimationsLibrary* TXProject::GetAnimationsLibrary() const {
  TXResource* resource = ExactFirstCast<TXResource, TXResource>(FResource.get());
  return resource ? &resource->AnimationsLibrary() : nullptr;
}

// Asks the manager that serves the current mode; with no mode there is no navigation.
bool TXProject::IsMouseNavigationMode() const {
  if (FMode == pmRun) return FGameManager->IsMouseNavigationMode();
  if (FMode == pmEdit) return FEditManager->IsMouseNavigationMode();
  return false;
}

TKVRAntiAliasing TXProject::AntiAliasing() const { return FViewer->AntiAliasing(); }

// The route is chosen from the HDR type at the time of the call: any type but htNone uses the
// direct setter. Changing the HDR type does not by itself move the setting across.
void TXProject::SetAntiAliasing(TKVRAntiAliasing value) {
  if (RenderTree()->HDRType() != htNone)
    FViewer->SetDirectAntiAliasing(value);
  else
    FViewer->SetAntiAliasing(value);
}

bool TXProject::ProgressPauseMode() const { return RenderTree()->ProgressPauseMode; }

// The flag lives in two places, the tree and the cadencer, and the getter reads the tree's. Change
// it through this setter so they stay equal.
void TXProject::SetProgressPauseMode(bool value) {
  RenderTree()->ProgressPauseMode = value;
  FCadencer->Paused = value;
}

TXTriggerManager* TXProject::GetTriggerManager() { return FMap->TriggerManager(); }
TXScriptAIRegions& TXProject::GetAIRegionManager() { return FMap->AIRegionManager(); }
TXCameraTrackList* TXProject::GetCameraTrackList() { return FMap->CameraTrackList(); }
TXScriptRenderTree* TXProject::GetRenderTree() { return dynamic_cast<TXScriptRenderTree*>(RenderTree()); }
TXScriptGuiRoot* TXProject::GetGuiBaseControl() { return GuiRoot(); }

void TXProject::ClearGroupDataViewer() {
  if (TXGroupDataViewerRole* viewer = PartRole<TXGroupDataViewerRole>(RenderTree()->GroupDataViewer())) viewer->Clear();
}

// ---- Mode ----

void TXProject::SetMode(TXProjectMode value) {
  // Pausing does not survive a mode change, and both managers drop any interaction in progress,
  // whichever of them was active.
  SetProgressPauseMode(false);
  ClearGroupDataViewer();
  FEditManager->ResetInteraction();
  FGameManager->ResetInteraction();
  if (FMode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->DestroyGUI();
  // Assigned after the GUI check above, which needs the old mode. Going from run to run therefore
  // destroys the GUI here and builds a new one at the end.
  FMode = value;
  // Record modes as chosen here: 3 in run mode when the transport state is nonzero, even for a
  // replay map; otherwise 1 for a replay map and 2 for other maps; 0 outside run mode.
  if (value == pmRun)
    FRecordManager->SetRecordMode(FRecordManager->TransportState() != 0 ? 3 : GameMapType == gmtReplay ? 1 : 2);
  else
    FRecordManager->SetRecordMode(0);
  TXRenderTree* tree = RenderTree();
  if (value == pmRun) {
    if (tree->SoundVolumes()) tree->SoundVolumes()->SetVisible(false);
    FEditManager->DeactivateBrush();
    FGameManager->EnterGameMode();
  } else {
    if (tree->SoundVolumes()) tree->SoundVolumes()->SetVisible(true);
    FEditManager->EnterEditMode();
  }
  const bool active = value != pmNone;
  // Edit and run both drive the players, triggers, tracks and AI regions; pmNone detaches or
  // disables all four. That makes pmNone the state in which it is right to take the map apart.
  FPlayers->SetCadencer(active ? FCadencer.get() : nullptr);
  if (TXTriggerManager* triggers = FMap->TriggerManager()) triggers->SetEnabled(active);
  if (TXCameraTrackList* tracks = FMap->CameraTrackList()) tracks->SetEnable(active);
  FMap->AIRegionManager().SetEnabled(active);
  if (value == pmRun) {
    // The initial state runs after the triggers and regions are enabled and before the GUI is
    // created, so the GUI is built on a map that has already started.
    FMap->RunInitState();
    if (TXBaseControl* gui = GuiRoot()) gui->CreateGUI();
  }
}

// ---- Cadencer events ----

void TXProject::DoProgressBegin(double deltaTime, double newTime) {
  // Stored before anything else in the step, because DoProgress later hands these members to the
  // sound manager.
  DeltaTime = deltaTime;
  NewTime = newTime;
  // The camera steps with the scene, after this: it reads the clock's rate of this step.
  if (auto* cameras = dynamic_cast<TXCameraList*>(RenderTree()->CameraList())) FCameraLinks->UpdateClockRate(*cameras);
  FRecordManager->AdvanceClock();
  // Paths the world's worker has found reach their objects before the objects step.
  if (TXWorld* world = GetWorld()) world->PathThread().DeliverResults();
}

void TXProject::DoProgressEnd() { FRecordManager->Tick(); }

void TXProject::DoProgress(double deltaTime, double newTime) {
  // When no mouse move is replayed below, this makes the previous and last positions equal, so a
  // still pointer shows no movement.
  FPrevMouse[0] = FLastMouse[0];
  FPrevMouse[1] = FLastMouse[1];
  TVector4f cameraPosition{0, 0, 0, 0};
  if (TXCameraPart* camera = Camera()) camera->GetAbsolutePosition(cameraPosition);
  // A camera that moves under a still pointer changes what the pointer is over, so the last move
  // is replayed with the last position and shift state. Setting InvokeMouseMove makes
  // UpdateMouseRay count it as a move although the coordinates are equal; MouseMove clears the
  // flag again.
  if (InvokeMouseMove || !SameVector(cameraPosition, FLastCameraPosition)) {
    InvokeMouseMove = true;
    MouseMove(FLastShift, FLastMouse[0], FLastMouse[1]);
  }
  FLastCameraPosition = cameraPosition;
  // Sampled once, before the manager steps, so hiding and restoring the cursor below agree even if
  // the manager enters or leaves navigation during this step.
  const bool navigation = IsMouseNavigationMode();
  TXCursorLayer* cursor = CursorLayer();
  if (navigation && cursor) cursor->SetShowCursor(false);
  if (TXInputManagerService* manager = ModeInputManager()) manager->Progress(deltaTime, newTime);
  FMap->ProgressAmbient(deltaTime, newTime);
  FMap->ProgressWater(deltaTime, newTime);
  FSoundManager->Progress(DeltaTime, NewTime);
  // In navigation the system cursor goes back to where it was at the last mouse press. Each step's
  // offset is thus measured from the same point, and the pointer cannot run into the screen edge.
  if (navigation)
    SetCursorPosition(FSavedCursor[0], FSavedCursor[1]);
  else if (cursor)
    cursor->SetShowCursor(true);
  // Requests wait until everything above has stepped, because they replace or free objects the
  // step was using. At most one is served per step, in this priority: close, load, generate, new
  // map.
  if (NeededClose) {
    NeededClose = false;
    if (QWidget* form = FViewer->Form()) form->close();
  } else if (NeededMap) {
    LoadMapFromFile(NeededMapFileName);
  } else if (NeededGenMap) {
    GenerateNeededMap(false);
  } else if (NeededNewMap) {
    NewMap(NeededNewMapWidth, NeededNewMapHeight, NeededNewMapTilebrush);
  }
  // Cleared last, so the flag covers every move since the end of the previous step, including the
  // replayed one.
  FMouseMoved = false;
}

// ---- Input ----

TXInputManagerService* TXProject::ModeInputManager() const {
  if (FMode == pmEdit) return FEditManager.get();
  if (FMode == pmRun) return FGameManager.get();
  // Without a mode there is no receiver: input handlers still record their positions and flags,
  // but no manager is called.
  return nullptr;
}

// With pmNone it returns at once, leaving the ray, the last mouse position, the ground point and
// the navigation offset at their old values.
void TXProject::UpdateMouseRay(int x, int y) {
  if (FMode == pmNone) return;
  const TAffineVector ray = ScreenToTerrain(x, y);
  MouseRayX = ray.X;
  MouseRayY = ray.Y;
  MouseRayZ = ray.Z;
  // Compared before the last position is overwritten, otherwise every move would look like none.
  if (InvokeMouseMove || x != FLastMouse[0] || y != FLastMouse[1]) FMouseMoved = true;
  FLastMouse[0] = x;
  FLastMouse[1] = y;
  TVector4f ground{0, 0, 0, 1};
  // When the pixel meets no ground point, the previous one is kept, so the pointer never jumps to
  // the origin.
  if (FViewer->PixelToGroundPoint(x, y, ground)) {
    int32_t border = 0;
    TXRenderTree* tree = RenderTree();
    TXTerrainPart* terrain = tree->Terrain();
    if (TXHorizonRenderPart* horizon = tree->HorizonRender(); horizon && terrain)
      border = std::max(0, int32_t(std::nearbyint(horizon->WorldWidth() - float(terrain->TerrainWidth()))));
    // The limits are half the terrain plus the horizon's margin. With a horizon 300 wide and a
    // terrain 256 wide, border is 44 and h is 150, so X stays within -150 to 150. The margin comes
    // from the widths but is applied to the height too. Without a terrain both limits are 0.
    const int32_t h = terrain ? (terrain->TerrainWidth() + border) / 2 : 0;
    const int32_t v = terrain ? (terrain->TerrainHeight() + border) / 2 : 0;
    ground.X = std::clamp(ground.X, float(-h), float(h));
    ground.Z = std::clamp(ground.Z, float(-v), float(v));
    FGroundPoint = ground;
  }
  int cx = 0, cy = 0;
  GetCursorPosition(cx, cy);
  // The two axes have opposite signs: X is saved minus current, Y is current minus saved. With a
  // saved cursor of (500, 400) and a current one of (510, 390) the offset is (-10, -10).
  FNavigationDelta[0] = FSavedCursor[0] - cx;
  FNavigationDelta[1] = cy - FSavedCursor[1];
}

// Has to follow the manager's handler: until then the manager can compare the old and new ground
// points, for example to measure a drag. The drawn cursor stays put during navigation.
void TXProject::AfterInput(int x, int y) {
  FPrevGroundPoint = FGroundPoint;
  if (!IsMouseNavigationMode())
    if (TXCursorLayer* cursor = CursorLayer()) cursor->SetPosition(x, y);
}

void TXProject::MouseMove(TKVRShiftState shift, int x, int y) {
  FLastShift = shift;
  // Copied before UpdateMouseRay, which overwrites the last position.
  FPrevMouse[0] = FLastMouse[0];
  FPrevMouse[1] = FLastMouse[1];
  UpdateMouseRay(x, y);
  // Cleared after UpdateMouseRay, which reads the flag to decide whether this counts as a move.
  InvokeMouseMove = false;
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseMove(shift, x, y);
  AfterInput(x, y);
}

void TXProject::MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  // This is the anchor for navigation. It is taken before UpdateMouseRay so that the offset
  // computed there starts from the press itself and not from an earlier one.
  GetCursorPosition(FSavedCursor[0], FSavedCursor[1]);
  FLastShift = shift;
  FDownPoint[0] = x;
  FDownPoint[1] = y;
  UpdateMouseRay(x, y);
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseDown(button, shift, x, y);
  // The flags change after the manager's handler, so inside the handler they still show the state
  // before this press.
  WasMouseDown = true;
  WasMouseUp = false;
  AfterInput(x, y);
}

void TXProject::MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  FLastShift = shift;
  FUpPoint[0] = x;
  FUpPoint[1] = y;
  UpdateMouseRay(x, y);
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseUp(button, shift, x, y);
  WasMouseUp = true;
  AfterInput(x, y);
}

// The ray is refreshed at the last known mouse position and not at the event's own coordinates,
// which go to the manager unchanged. The other two wheel handlers do the same.
void TXProject::MouseWheel(TKVRShiftState shift, int wheelDelta, int x, int y, bool& handled) {
  UpdateMouseRay(FLastMouse[0], FLastMouse[1]);
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseWheel(shift, wheelDelta, x, y, handled);
  AfterInput(FLastMouse[0], FLastMouse[1]);
}

void TXProject::MouseWheelUp(TKVRShiftState shift, int x, int y, bool& handled) {
  UpdateMouseRay(FLastMouse[0], FLastMouse[1]);
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseWheelUp(shift, x, y, handled);
  AfterInput(FLastMouse[0], FLastMouse[1]);
}

void TXProject::MouseWheelDown(TKVRShiftState shift, int x, int y, bool& handled) {
  UpdateMouseRay(FLastMouse[0], FLastMouse[1]);
  if (TXInputManagerService* manager = ModeInputManager()) manager->MouseWheelDown(shift, x, y, handled);
  AfterInput(FLastMouse[0], FLastMouse[1]);
}

void TXProject::KeyDown(uint16_t& key, TKVRShiftState shift) {
  if (TXInputManagerService* manager = ModeInputManager()) manager->KeyDown(key, shift);
}

void TXProject::KeyUp(uint16_t& key, TKVRShiftState shift) {
  if (TXInputManagerService* manager = ModeInputManager()) manager->KeyUp(key, shift);
}

// The GUI exists in run mode alone, between CreateGUI and DestroyGUI, so other modes have nothing
// to resize.
void TXProject::Resize() {
  if (FMode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->ResizeGUI();
}

void TXProject::ApplicationDeactivate() {
  // Makes a repeated deactivation harmless: a second pass would save the already paused groups as
  // their normal state, and activation would then leave them silent.
  if (!FCadencer->Enabled()) return;
  for (int32_t g = 0; g < cSoundGroupCount; ++g) FSavedGroupPaused[g] = FSoundManager->GroupPaused(g);
  for (int32_t g = 0; g < cSoundGroupCount; ++g) FSoundManager->SetGroupPaused(g, true);
  FCadencer->SetEnabled(false);
}

void TXProject::ApplicationActivate() {
  if (FCadencer->Enabled()) return;
  // Restores each group's own flag instead of resuming all of them, so a group that was paused
  // before the deactivation stays paused.
  for (int32_t g = 0; g < cSoundGroupCount; ++g) FSoundManager->SetGroupPaused(g, FSavedGroupPaused[g]);
  FCadencer->SetEnabled(true);
}

// ---- World queries ----

bool TXProject::TerrainRayCast(const TVector4f& start, const TVector4f& end, TVector4f& hit) const {
  // Preset for the miss case: on false the caller gets the end point, which ScreenToTerrain
  // returns as its answer.
  hit = end;
  TXTerrainPart* terrain = RenderTree()->Terrain();
  if (!terrain || terrain->TerrainWidth() <= 0 || terrain->TerrainHeight() <= 0) return false;
  const float dx = end.X - start.X, dy = end.Y - start.Y, dz = end.Z - start.Z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Written as a negated comparison so that a NaN length is rejected along with zero.
  if (!(length > 0)) return false;
  // March in steps of a quarter of a cell, then halve the step that crosses the surface.
  const int32_t steps = std::clamp(int32_t(length * 4), 1, 1 << 16);
  auto at = [&](float t) { return TVector4f{start.X + dx * t, start.Y + dy * t, start.Z + dz * t, 1}; };
  // The terrain is addressed by X and negated Z, so every height lookup flips the sign. A point
  // exactly on the surface counts as not above it, which makes touching a hit.
  auto above = [&](const TVector4f& p) { return p.Y > terrain->HeightAt(p.X, -p.Z); };
  // A start on or under the surface is itself the hit, without marching.
  if (!above(start)) {
    hit = start;
    return true;
  }
  float previous = 0;
  // A ray of length 100 takes 400 steps of 0.25. From length 16384 on, the count stays at its cap
  // of 65536 and the steps grow longer. A ridge lying wholly between two samples is not noticed.
  for (int32_t i = 1; i <= steps; ++i) {
    const float t = float(i) / float(steps);
    if (!above(at(t))) {
      float lo = previous, hi = t;
      // Throughout the halving lo is above the surface and hi on or under it. After 24 rounds the
      // bracket is about 16.7 million times smaller, so hi can stand for the crossing; its Y is
      // then replaced by the exact terrain height.
      for (int k = 0; k < 24; ++k) {
        const float mid = (lo + hi) * 0.5f;
        (above(at(mid)) ? lo : hi) = mid;
      }
      hit = at(hi);
      hit.Y = terrain->HeightAt(hit.X, -hit.Z);
      return true;
    }
    previous = t;
  }
  return false;
}

TKVRSceneBuffer* TXProject::GetSceneBuffer() const { return FViewer ? FViewer->Buffer() : nullptr; }

// Turns a pixel into a segment from the near depth 0 to the far depth 1 and casts it at the
// terrain. If nothing is hit, the result is the far point; without a buffer it is the origin.
TAffineVector TXProject::ScreenToTerrain(int x, int y) const {
  const TKVRSceneBuffer* buffer = FViewer->Buffer();
  if (!buffer) return {0, 0, 0};
  // Mouse Y counts down from the top while the viewport counts up from the bottom: in a view 600
  // high, y = 100 becomes 500.
  const float sy = float(buffer->GetViewportHeight() - y);
  const TVector4f nearPoint = buffer->ScreenToWorld(TVector4f{float(x), sy, 0, 1});
  const TVector4f farPoint = buffer->ScreenToWorld(TVector4f{float(x), sy, 1, 1});
  TVector4f hit;
  TerrainRayCast(nearPoint, farPoint, hit);
  return {hit.X, hit.Y, hit.Z};
}

TVector4f TXProject::GetMouseRayPoint() const {
  TVector4f camera{0, 0, 0, 1};
  if (TXCameraPart* part = Camera()) part->GetAbsolutePosition(camera);
  const TAffineVector target = ScreenToTerrain(FLastMouse[0], FLastMouse[1]);
  TVector4f direction{target.X - camera.X, target.Y - camera.Y, target.Z - camera.Z, 0};
  const float length = std::sqrt(direction.X * direction.X + direction.Y * direction.Y + direction.Z * direction.Z);
  if (length > 0) direction = {direction.X / length, direction.Y / length, direction.Z / length, 0};
  // The ray reaches twice as far as the target point, so a surface just behind it is found.
  const TVector4f end{camera.X + direction.X * length * 2, camera.Y + direction.Y * length * 2,
                      camera.Z + direction.Z * length * 2, 1};
  TVector4f hit;
  const bool found = TerrainRayCast(camera, end, hit);
  // On a hit the returned Z has the sign that HeightAt expects, unlike ScreenToTerrain, whose
  // result keeps the world's Z.
  hit.Z = -hit.Z;
  if (found) return hit;
  const TVector4f toPoint{hit.X - camera.X, 0, hit.Z - camera.Z, 0};
  const float distance = HorizontalLength(toPoint);
  if (!(distance > 0)) return camera;
  const float along = (direction.X * toPoint.X + direction.Z * toPoint.Z) / distance;
  if (!(std::fabs(along) > 0)) return camera;
  const float scale = distance / along;
  return {camera.X + direction.X * scale, camera.Y + direction.Y * scale, camera.Z + direction.Z * scale, 1};
}

// Here y is the second horizontal coordinate, the world's Z, negated for the lookup as elsewhere.
// Without a terrain it returns false and leaves height untouched.
bool TXProject::RayCastHeight(float& height, float x, float y) const {
  TXTerrainPart* terrain = RenderTree()->Terrain();
  if (!terrain) return false;
  height = terrain->HeightAt(x, -y);
  return true;
}

TXRayCastHeightFunc TXProject::RayCastFunction() const {
  // Captures the bare project pointer, so whoever stores the function must stop using it before
  // the project goes.
  return [this](float& height, float x, float y) { return RayCastHeight(height, x, y); };
}

// The partition first collects candidates along the segment, then each one is tested exactly and
// the nearest wins. The candidates stay in the caller's list, or in FPickList when none is given,
// and either is cleared first. If neither partition type matches, there are no candidates and the
// result is false.
bool TXProject::PickObject(std::vector<TKVRBaseSceneObject*>* list, const TVector4f& start, TVector4f& hitPoint,
                           TKVRBaseSceneObject*& object, const TVector4f& end) {
  std::vector<TKVRBaseSceneObject*>& objects = list ? *list : FPickList;
  objects.clear();
  object = nullptr;
  TXRenderTree* tree = RenderTree();
  if (auto* partition = dynamic_cast<TXSpacePartition*>(tree->SpacePartition()))
    partition->RayCastObjects(&objects, {start.X, start.Y, start.Z}, {end.X, end.Y, end.Z});
  else if (TXPartitionRayCastRole* role = PartRole<TXPartitionRayCastRole>(tree->SpacePartition()))
    role->RayCastObjects(start, end, objects);
  TVector4f direction{end.X - start.X, end.Y - start.Y, end.Z - start.Z, 0};
  const float length = std::sqrt(direction.X * direction.X + direction.Y * direction.Y + direction.Z * direction.Z);
  if (length > 0) direction = {direction.X / length, direction.Y / length, direction.Z / length, 0};
  auto distanceTo = [&](const TVector4f& p) {
    const float x = p.X - start.X, y = p.Y - start.Y, z = p.Z - start.Z;
    return std::sqrt(x * x + y * y + z * z);
  };
  float best = 0;
  bool found = false;
  for (TKVRBaseSceneObject* top : objects) {
    TXPickableRole* pickable = dynamic_cast<TXPickableRole*>(top);
    if (!pickable || !pickable->RayCastEnabled()) continue;
    // The object, then its descendants from each one's second child on, without recursion.
    std::vector<TKVRBaseSceneObject*> pending{top};
    while (!pending.empty()) {
      TKVRBaseSceneObject* current = pending.back();
      pending.pop_back();
      TXPickableRole* role = dynamic_cast<TXPickableRole*>(current);
      // A child that is not pickable, or has ray casting switched off, is skipped together with
      // everything below it.
      if (current != top && (!role || !role->RayCastEnabled())) continue;
      TVector4f hit;
      if (role && role->RayCastIntersect(start, direction, hit)) {
        const float d = distanceTo(hit);
        // The strict comparison lets the earlier candidate win at equal distance.
        if (!found || d < best) {
          found = true;
          best = d;
          hitPoint = hit;
          // A hit on a descendant is reported as its top object, so callers receive the object the
          // partition holds and not one of its parts.
          object = top;
        }
      }
      // Pushed in reverse so that they are popped in order: with four children, 3, 2 and 1 are
      // pushed and 1 is tested first. Child 0 is left out, and an object with one child or none
      // adds nothing.
      for (int32_t i = current->GetCount() - 1; i >= 1; --i) pending.push_back(current->GetChild(i));
    }
  }
  if (found) {
    TVector4f ground;
    // Terrain in front of the nearest object hides it. The result is then false with a null
    // object, yet hitPoint holds the ground point. When no object was hit at all, hitPoint is not
    // written.
    if (TerrainRayCast(start, end, ground) && distanceTo(ground) < best) {
      hitPoint = ground;
      object = nullptr;
      return false;
    }
  }
  return found;
}

// ---- Scripts ----

bool TXProject::EvaluateFile(const std::string& fileName) { return GetDMScript()->EvaluateFile(fileName); }
bool TXProject::EvaluateFileThread(const std::string& fileName) { return GetDMScript()->EvaluateFileThread(fileName); }

// ---- Maps and options ----

TXProjectMode TXProject::LeaveModeForMapChange() {
  // The old mode is returned so that the caller can restore it with SetMode once the new map
  // stands.
  const TXProjectMode mode = FMode;
  if (mode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->DestroyGUI();
  // Set directly, so the SetMode call that follows the map change finds pmNone and does not
  // destroy the GUI a second time.
  FMode = pmNone;
  FResource->ParticleEffects().ClearEffects();
  return mode;
}

// Clears the old contents from the users inward: recording, viewers, AI regions, managers and
// players go before the terrain and the partition, and the new map is built last. The mode is none
// during all of this and comes back at the end.
void TXProject::NewMap(int32_t width, int32_t height, int32_t tileBrush) {
  const TXProjectMode mode = LeaveModeForMapChange();
  FRecordManager->Reset();
  GameMapType = gmtOriginal;
  ClearGroupDataViewer();
  if (RenderTree()->HighlightRender()) RenderTree()->HighlightRender()->ClearObjects();
  FMap->AIRegionManager().Clear();
  FGameManager->ClearCurrentPlayer();
  FGameManager->Reset();
  FEditManager->Reset();
  // Players are cleared while the terrain and partition are still filled, so whatever they release
  // can still be taken out of both.
  FPlayers->Clear();
  // The terrain frees its cliff and water proxies before the partition, which holds them, is emptied.
  if (TXTerrainPart* terrain = RenderTree()->Terrain()) terrain->Reset();
  if (TXSpacePartitionPart* partition = RenderTree()->SpacePartition()) partition->Reset();
  FResource->ClearRaceRuntime();
  FMap->NewMap(width, height, tileBrush);
  // The partition's grid spans the new map, in sectors of the map's default size.
  if (auto* partition = dynamic_cast<TXSpacePartition*>(RenderTree()->SpacePartition()))
    partition->SetSize(float(width), float(height), 2.0f, 2.0f);
  MapName.clear();
  MapDescription.clear();
  ResetRequests();
  FWallConstructor->ClearPlacedCastles();
  FileNameGameMap.clear();
  FileGameMapVersion = MapHeaderText();
  FMapGen->Prepare();
  // Restored only now, because entering run mode runs the new map's initial state and creates the
  // GUI, both of which need the finished map.
  SetMode(mode);
  // Follows SetMode, which has just chosen the record mode for this map.
  FRecordManager->EnableRecording();
  if (FMode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->UpdateGUI();
}

void TXProject::ResetProject() {
  ClearGroupDataViewer();
  FGameManager->Reset();
  FEditManager->Reset();
  FPlayers->Clear();
  FMap->Reset();
  FResource->Reset();
  // The players stay detached from the clock until the next SetMode with an active mode attaches
  // them again; this method does not change the mode itself.
  FPlayers->SetCadencer(nullptr);
  FileNameProject.clear();
  FileNameGameMap.clear();
  ProjectName.clear();
  MapName.clear();
  MapDescription.clear();
  ResetRequests();
}

void TXProject::SaveOptions() {
  // Copied first, so that the options file written next names the current profile.
  FResource->ProfileName = FUserProfile->Name();
  if (SaveToGameRoot)
    FResource->SaveToFile(FResource->FileName);
  else
    FResource->SaveToFile(GetGameSaveFolder() + ExtractFileName(FResource->FileName));
  FUserProfile->SaveProfile(true, true);
}

void TXProject::SetPerformanceView(bool total, bool render, bool progress, bool lanSend, bool lanReceive) {
  TXRenderTree* tree = RenderTree();
  // Stays null when there is no font collection, it is empty or its first entry is missing. The
  // views are then shown with the font they already have.
  TKVRGuiBitmapFont* font = nullptr;
  if (TXFontCollection* fonts = FResource->FontCollection(); fonts && fonts->Count() > 0 && fonts->GetItem(0))
    font = fonts->GetItem(0)->Font();
  auto show = [font](TXPerfView* view, bool value) {
    // A view already in the wanted state is left alone, so its font is set just when it changes
    // from hidden to visible.
    if (!view || view->Visible() == value) return;
    if (value && font) view->SetBitmapFont(font);
    view->SetVisible(value);
  };
  show(tree->PerfView(), total);
  show(tree->PerfViewRender(), render);
  show(tree->PerfViewProgress(), progress);
  const bool session = FRecordManager->TransportState() != 0;
  // The network views are created on demand, so outside a session they may be null, which showLan
  // accepts.
  if (session && (lanSend || lanReceive)) tree->CreateNetworkViews();
  auto showLan = [&](TXPerfView* view, bool value) {
    if (!view) return;
    if (value && font) view->SetBitmapFont(font);
    // Both conditions are needed, so calling this again after a session has ended hides the
    // network views even if they are still requested.
    view->SetVisible(value && session);
  };
  showLan(tree->PerfViewLanSend(), lanSend);
  showLan(tree->PerfViewLanRecv(), lanReceive);
}

void TXProject::UpdateLanTrafficViews() {
  TXRenderTree* tree = RenderTree();
  if (tree->PerfViewLanSend()) tree->PerfViewLanSend()->AddSample(double(FRecordManager->BytesSent / 1024));
  if (tree->PerfViewLanRecv()) tree->PerfViewLanRecv()->AddSample(double(FRecordManager->BytesReceived / 1024));
  // The counters restart even when a view is missing, so each sample covers the traffic since the
  // previous call, in units of 1024 bytes.
  FRecordManager->BytesSent = 0;
  FRecordManager->BytesReceived = 0;
}

}  // namespace kvr
