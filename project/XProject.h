#pragma once
// TXProject: the root of a running world. It builds and owns, for its whole life, everything a
// loaded map needs (viewer, renderer and render tree, map, resource set, players, input managers,
// record manager, cadencer, sound manager, map generators, user profile), switches the project mode,
// turns the cadencer's events into per-mode work, serves the queued requests one per step and
// forwards the view's input to the input manager of the current mode.
//
// The first project constructed is the process's project (TXProject::Current) and the project
// service of world code; the script manager is bound to it.
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "project/XProjectRequests.h"
#include "project/XProjectRoles.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/gl/KVRViewerEvents.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/XWorldServices.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/players/XPlayers.h"

class QWidget;

namespace kvr {

class TKVRBaseSceneObject;
class TKVRBMPGraphic;
class TKVRCadencer;
class TKVRGraphic;
class TPathDataThread;
class TXProgressBar;
struct TRenderContextInfo;
class TXSeasonSet;
class TKVRParserStruct;
class TKVRScene;
class TStream;
class TXBaseControl;
class TXCameraPart;
class TXCursorLayer;
class TXProjectCamera;
class TXProjectCameras;
class TXRender;
class TXRenderTree;
class TXStandInSun;
class TXUserProfile;

// Which program the project runs in: the game and the configuration program also switch the window
// for a display mode and keep the full-screen resolution in the engine settings.
enum TXProjectProgram : uint8_t { ppEditor, ppEngine, ppConfig };
void SetProjectProgram(TXProjectProgram program);
TXProjectProgram ProjectProgram();
inline bool IsEngineOrConfigProgram() { return ProjectProgram() != ppEditor; }

// The process-wide build version text: "0.0" until set. InitBuildVersionText sets it from the
// program's version ("%d.%d.%d.%d").
const std::string& BuildVersionText();
void SetBuildVersionText(const std::string& text);
void InitBuildVersionText();
// The first field of a map file: "KVRMap13.Map.Ver[0.0]Build.Ver[<build version>]Core.Ver[1]".
std::string MapHeaderText();

class TXProject : public TComponent, public TXProjectRequests, public TXScriptProject, public TXProjectService {
public:
  explicit TXProject(TComponent* owner = nullptr);
  // The programs' constructor: the viewer in the given mode on the form and widget, then the
  // project file. The viewer's rendering waits until the host sizes it and calls
  // Viewer().InitializeRendering().
  TXProject(TComponent* owner, QWidget* form, QWidget* handle, TXViewerMode viewerMode,
            const std::string& projectFileName);
  ~TXProject() override;

  // The first project constructed while none was; nil when none lives.
  static TXProject* Current();

  // ---- Owned objects ----
  TXStateMachineLibrary& MachineLibrary() const { return *FMachineLibrary; }
  TXUserProfile& UserProfile() const { return *FUserProfile; }
  TXViewer& Viewer() const { return *FViewer; }
  TXRender& Render() const { return *FRender; }
  TXMapRole& Map() const { return *FMap; }
  TXResourceSetRole& Resource() const { return *FResource; }
  TXPlayers& Players() const { return *FPlayers; }
  TXEditManagerService& EditManager() const { return *FEditManager; }
  TXGameManagerService& GameManager() const { return *FGameManager; }
  TXRecordManagerRole& RecordManager() const { return *FRecordManager; }
  TKVRCadencer& Cadencer() const { return *FCadencer; }
  TXWallConstructorService& WallConstructor() const { return *FWallConstructor; }
  TXSoundManagerRole& SoundManager() const { return *FSoundManager; }
  TXMapGeneratorService& MapGen() const { return *FMapGen; }
  TXMapGeneratorService& GlobalMapGen() const { return *FGlobalMapGen; }

  // ---- Read through the owned objects ----
  TXRenderTree* RenderTree() const;
  TKVRScene* Scene() const;
  TXCameraPart* Camera() const;
  // What the camera list reads of the world (set on the list at construction and after every
  // map load).
  TXProjectCamera& CameraLinks() const { return *FCameraLinks; }
  // The player the local user plays: the game manager's current player, else the first player of
  // control mode cmPlayer; nil for none.
  TXPlayer* LocalPlayer() const;
  // The GUI root; nil when the render tree holds another part there.
  TXBaseControl* GuiRoot() const;
  TXCursorLayer* CursorLayer() const;
  int32_t MapWidth() const;
  int32_t MapHeight() const;
  bool IsEditMode() const { return FMode == pmEdit; }
  bool IsMouseNavigationMode() const;
  TKVRAntiAliasing AntiAliasing() const;
  // The viewer's direct anti-aliasing while the render tree has an HDR type, else its anti-aliasing.
  void SetAntiAliasing(TKVRAntiAliasing value);
  bool ProgressPauseMode() const;
  // The render tree's progress pause and the cadencer's Paused.
  void SetProgressPauseMode(bool value);

  // ---- Mode ----
  TXProjectMode Mode() const { return FMode; }
  void SetMode(TXProjectMode value);

  // ---- State ----
  std::string FileNameProject;
  std::string FileNameGameMap;
  std::string FileGameMapVersion;
  int32_t MapCoreVersion = 1;
  std::string ProjectName;
  std::string StartMapFile;
  std::string MapName;
  std::string MapDescription;
  std::string PatternPlayerName = "pattern";
  double DeltaTime = 0;
  double NewTime = 0;
  float MouseRayX = 0, MouseRayY = 0, MouseRayZ = 0;
  bool WasMouseDown = false;
  bool WasMouseUp = false;
  bool InvokeMouseMove = false;
  TXGameMapType GameMapType = gmtOriginal;
  std::string ProjectBuildVersion = "0.0";
  bool SaveToGameRoot = false;
  bool UseZLib = true;
  int32_t FormatMap = 1;

  // ---- Cadencer events ----
  void DoProgressBegin(double deltaTime, double newTime);
  void DoProgress(double deltaTime, double newTime);
  void DoProgressEnd();

  // ---- Input from the view ----
  void MouseMove(TKVRShiftState shift, int x, int y);
  void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  void MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  void MouseWheel(TKVRShiftState shift, int wheelDelta, int x, int y, bool& handled);
  void MouseWheelUp(TKVRShiftState shift, int x, int y, bool& handled);
  void MouseWheelDown(TKVRShiftState shift, int x, int y, bool& handled);
  void KeyDown(uint16_t& key, TKVRShiftState shift);
  void KeyUp(uint16_t& key, TKVRShiftState shift);
  void Resize();
  void ApplicationActivate();
  void ApplicationDeactivate();
  // The ground point under the cursor at the last input event, clamped to the terrain and its
  // borders, and the one of the event before; the mouse-navigation delta (saved cursor position
  // minus the current in x, current minus saved in y).
  const TVector4f& GroundPoint() const { return FGroundPoint; }
  const TVector4f& PrevGroundPoint() const { return FPrevGroundPoint; }
  int NavigationDeltaX() const { return FNavigationDelta[0]; }
  int NavigationDeltaY() const { return FNavigationDelta[1]; }
  // Whether the mouse moved since the last step.
  bool MouseMoved() const { return FMouseMoved; }

  // ---- World queries ----
  // The terrain point under a screen point (y from the top of the view).
  TAffineVector ScreenToTerrain(int x, int y) const override;
  // The viewer's buffer; nil without a viewer.
  TKVRSceneBuffer* GetSceneBuffer() const override;
  TVector4f GetMouseRayPoint() const;
  // The terrain height under the map point (x, y), y being the scene's z.
  bool RayCastHeight(float& height, float x, float y) const override;
  // The nearest game object hit on the segment, unless the terrain is hit nearer; list nil uses
  // the project's scratch list.
  bool PickObject(std::vector<TKVRBaseSceneObject*>* list, const TVector4f& start, TVector4f& hitPoint,
                  TKVRBaseSceneObject*& object, const TVector4f& end);

  // ---- Map files, saved games and replays (XProjectMapFile.cpp) ----
  // The preview picture of the map last saved or loaded (0 x 0 when none).
  TKVRBMPGraphic& SnapShotBitmap() const { return *FSnapShot; }
  // Atomic: false when nothing was written (the old file intact, logged once). The name is
  // confined to the game's folders.
  bool SaveMapToFile(const std::string& fileName);
  void SaveMapToStream(TStream* stream);
  // The replay form of the whole map, used when no source map is at hand.
  void SaveMapToStreamAs(TStream* stream, TXGameMapType type);
  // True when the map was read; the queued map request is cleared in every case. A damaged map
  // is one log line, an empty world, FileNameGameMap cleared and False.
  bool LoadMapFromFile(const std::string& fileName);
  bool LoadMapFromStream(TStream* stream);
  bool SaveReplayToFile(const std::string& fileName, const std::string& sourceMapFileName);
  void SaveReplayToStream(TStream* stream, const std::string& sourceMapFileName);
  // SnapShotBitmap becomes the view's frame, 256 x 192 pixels.
  void MakeSnapShot(bool hideGui);
  // True when the stream holds a preview picture and it was loaded into the bitmap.
  bool LoadMapSnapShot(TStream* stream, TKVRGraphic& bitmap);
  // The map stream's progress, a percent of its size: stage 0 of the progress bar moves on.
  void DoStreamProgress(int32_t percent);

  // ---- Generated maps (XGeneratedMap.cpp) ----
  void GenerateNeededMap(bool fromMapFile);
  void GenerateMap(const std::string& mapFile, const std::string& zone, const std::string& preset, int32_t width,
                   int32_t height, int32_t numCells, int64_t randKey, TXSeasonSet* seasonSet, int32_t waterIndex,
                   const std::string& mapInfoFile, const std::string& trigFile, const std::string& sndVolFile,
                   const std::string& ambSndFile, const std::string& initMachineFile,
                   const std::string& initMachineState, const std::string& guiFile, const std::string& guiState,
                   const std::string& lightName, const std::string& castleTypeName, bool border,
                   const std::string& postGenerationState, bool fromMapFile);
  void DoGeneratorProgress(int32_t percent);

  // ---- Maps and options ----
  void NewMap(int32_t width, int32_t height, int32_t tileBrush);
  void ResetProject();
  void SaveOptions();
  void SetDisplayMode(TXDisplayMode mode);
  void SetPerformanceView(bool total, bool render, bool progress, bool lanSend, bool lanReceive);
  void UpdateLanTrafficViews();

  // ---- Scripts ----
  // The script file run by the script manager, on the main thread or on a script thread of its
  // own; false when the file held no text (or no thread started).
  bool EvaluateFile(const std::string& fileName);
  bool EvaluateFileThread(const std::string& fileName);

  // ---- Project file and engine settings ----
  // Nothing when the file does not exist; else read and its name kept in FileNameProject.
  void LoadFromFileProject(const std::string& fileName);
  void LoadFromStreamProject(TStream* stream);
  // False when nothing was written (the old file intact).
  bool SaveToFileProject(const std::string& fileName);
  void SaveToStreamProject(TStream* stream);
  void LoadEngineSettings(const TKVRParserStruct* node);
  void SaveEngineSettings(TKVRParserStruct* node);

  // ---- Script manager's view ----
  TXScriptPlayers& GetPlayers() override { return *FPlayers; }
  TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return *FMachineLibrary; }
  TXScriptResourceSet& GetResource() override { return *FResource; }
  TXTriggerManager* GetTriggerManager() override;
  TXScriptAIRegions& GetAIRegionManager() override;
  TXCameraTrackList* GetCameraTrackList() override;
  TXScriptRenderTree* GetRenderTree() override;
  TXScriptGuiRoot* GetGuiBaseControl() override;
  TKVRCadencer* GetCadencer() override { return FCadencer.get(); }
  TXProjectMode GetMode() const override { return FMode; }

  // ---- World code's view ----
  double GetDeltaTime() const override { return DeltaTime; }
  double GetNewTime() const override { return NewTime; }
  int32_t GetSeason() const override;
  TKVRCadencer* GetCadencer() const override { return FCadencer.get(); }
  int32_t GetMapWidth() const override { return MapWidth(); }
  int32_t GetMapHeight() const override { return MapHeight(); }
  // The process's game clock.
  TXDateTimeManager* GetDateTimeManager() const override;
  // The render tree's space partition when it holds the game objects.
  TXGameObjectSpace* GetSpacePartition() const override;
  // The render tree's terrain when it answers the world's terrain questions.
  const TXWorldTerrainSource* GetTerrainSource() const override;
  TXRaces* GetRaces() const override { return FResource->Races(); }
  TXRecordManagerService* GetRecordManager() const override { return FRecordManager.get(); }
  // The camera list's stored cameras and the map's camera tracks, as scenarios play them.
  TXCameraService* GetCameraService() const override;
  TKVRScene* GetScene() const override { return Scene(); }
  // The map's world resolution, and the resource set's libraries, when the project holds the real
  // map and resource set.
  int32_t GetWorldResolution() const override;
  TXWorld* GetWorld() const override;
  TXLODActorLibrary* GetLODActorLibrary() const override;
  TXTrackPointLibrary* GetTrackPointLibrary() const override;
  TXAnimationsLibrary* GetAnimationsLibrary() const override;
  // The map's water manager and the render tree's minimap, when the project holds the real ones.
  TXWaterService* GetWaterService() const override;
  TXMiniMapService* GetMiniMapService() const override;

  // Engine-settings values whose targets belong to later subsystems, kept as read and written back
  // ("ShadowMap" and "ShaderType" reach the render tree's shadow map and light shader when the tree
  // has the real one).
  struct TPendingSettings {
    std::unique_ptr<TKVRParserStruct> GameManager;
    std::string WaterReflection = "wrmLow";
    int32_t ShadowMap = 1024;
    bool HorizonRenderEnabled = false;
    std::string ShaderType = "stNone";
    bool CoverEnabled = false;
    bool CoverPPLEnabled = false;
    bool SelfShadowingTerrain = false;
  };
  TPendingSettings& PendingSettings() { return FPending; }

private:
  void UpdateMouseRay(int x, int y);
  void AfterInput(int x, int y);
  TXInputManagerService* ModeInputManager() const;
  void BindRenderTree();
  void BindCameraLinks();
  TXRayCastHeightFunc RayCastFunction() const;
  // The segment from start to end cast against the terrain; false when it does not meet it.
  bool TerrainRayCast(const TVector4f& start, const TVector4f& end, TVector4f& hit) const;
  void ClearGroupDataViewer();
  // Map files.
  // The mode before a map change, left: the running GUI destroyed, no mode, no particle effects.
  TXProjectMode LeaveModeForMapChange();
  TXProgressBar* MapProgressBar() const;
  // The last reported percent of the map progress bar; -1 without a bar.
  int32_t MapProgressLast() const;
  void BeginMapProgress(bool saving);
  // Ends the map progress begun by BeginMapProgress. A map load clears the render tree's world,
  // the loading screen's controls with it: a bar that lost its screen meanwhile is hidden, since
  // its count no longer ends.
  void EndMapProgress();
  void ReportProgress(int32_t stage, int32_t value);
  void WriteMapHead(TStream& stream, TXGameMapType type, bool replayPlayers);
  void WriteMapPreview(TStream& stream);
  void WriteMapRecord(TStream& stream, TXGameMapType type);
  void WriteMapBody(TStream& stream, bool replayPlayers);
  void WriteGeneratedBody(TStream& stream);
  void ReadMapStream(TStream& stream, TXProjectMode mode, std::string& section);
  void ReadGenerationRequest(TStream& stream);
  void ReleaseWorldResources();
  // The old map's players and objects go (FPlayers->Clear) before a map is read.
  void ClearPlayersForNextMap();
  void ResetAfterDamage(const std::string& what);
  void CompileAllStates();
  // The render context of the warm-up: the active camera, its far distance DepthOfView plus
  // FocalLength, the buffer's viewport and state cache.
  void FillWarmUpContext(TRenderContextInfo& rci);
  // Every sector of the height field built, last row and column first (progress stage 2).
  void WarmUpTerrain();
  // Held actors loaded and every loaded actor's levels prepared, the requested textures of the
  // brush, particle and interface libraries made (stage 1), the preloaded sounds (stage 3).
  void WarmUpResources(TRenderContextInfo& rci);
  // After a map is read or made: with a render buffer the minimap asks for a new picture and makes
  // it in one short step; without one it renders it at once.
  void RenewMiniMap(bool rendering);
  void FreeSharedLoadingCaches();
  // The stream wrapped so that it reports its progress (nil stays nil); a stream for reading is
  // taken into memory first, where the section readers read it in place.
  std::unique_ptr<TStream> WithProgress(std::unique_ptr<TStream> stream, bool reading = false);
  // The world's path thread; nil while the map has no world.
  TPathDataThread* PathThread() const;

  TXProjectMode FMode = pmNone;
  std::unique_ptr<TXStateMachineLibrary> FMachineLibrary;
  // The game clock the project makes when the process has none yet (the environment, which holds
  // it in a full game, is not built): players and their objects step only with a clock.
  std::unique_ptr<TXDateTimeManager> FGameClock;
  // The sun the project lights the world with while the environment gives no lights.
  std::unique_ptr<TXStandInSun> FStandInSun;
  std::unique_ptr<TXUserProfile> FUserProfile;
  std::unique_ptr<TXViewer> FViewer;
  std::unique_ptr<TXRender> FRender;
  std::unique_ptr<TXMapRole> FMap;
  std::unique_ptr<TXResourceSetRole> FResource;
  std::unique_ptr<TXPlayers> FPlayers;
  std::unique_ptr<TXEditManagerService> FEditManager;
  std::unique_ptr<TXGameManagerService> FGameManager;
  std::unique_ptr<TXRecordManagerRole> FRecordManager;
  std::unique_ptr<TKVRCadencer> FCadencer;
  std::unique_ptr<TXWallConstructorService> FWallConstructor;
  std::unique_ptr<TXSoundManagerRole> FSoundManager;
  std::unique_ptr<TXMapGeneratorService> FMapGen;
  std::unique_ptr<TXMapGeneratorService> FGlobalMapGen;
  std::vector<TKVRBaseSceneObject*> FPickList;
  TPendingSettings FPending;
  std::unique_ptr<TKVRBMPGraphic> FSnapShot;
  std::unique_ptr<TXProjectCameras> FCameras;
  std::unique_ptr<TXProjectCamera> FCameraLinks;
  bool FLastLoadResult = false;

  int FLastMouse[2] = {0, 0};
  int FPrevMouse[2] = {0, 0};
  TKVRShiftState FLastShift = 0;
  int FSavedCursor[2] = {0, 0};
  int FNavigationDelta[2] = {0, 0};
  int FDownPoint[2] = {0, 0};
  int FUpPoint[2] = {0, 0};
  TVector4f FGroundPoint{0, 0, 0, 1};
  TVector4f FPrevGroundPoint{0, 0, 0, 1};
  TVector4f FLastCameraPosition{0, 0, 0, 0};
  bool FMouseMoved = false;
  std::array<bool, cSoundGroupCount> FSavedGroupPaused{};
};

}  // namespace kvr
