#pragma once
// Services that world code asks of higher subsystems. Each is an abstract base named for its role;
// the subsystem that owns the real object derives from it and hands it to the world.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVRViewerEvents.h"

namespace kvr {

// What the players ask of the project.
class TXDateTimeManager;
class TXGameObject;
class TXGameObjectRole;
class TXGameObjectSpace;
class TXGroup;
class TXPlayer;
class TXRaces;

class TKVRCadencer;
class TKVRSceneBuffer;
class TKVRParserStruct;
class TXCastleWallCell;
class TXTrackPointOwner;
class TXTrackPointLibrary;
class TXAnimationsLibrary;
class TXLODActorLibrary;
class TXWorld;
class TObject;
class TStream;
class TXSoundLibrary;
class TXWaterService;
class TXMiniMapService;

// What the world grid reads from the terrain when it derives slope and tile codes: the height
// field, the terrain's size in terrain cells, the names of a cell's four tile blocks and the two
// collision-tag tables of the resource set (angle to tag, tile-block name to tag).
class TXWorldTerrainSource {
 public:
  virtual ~TXWorldTerrainSource() = default;

  // Height at vertex (x, y) of the height field, x and y centred on the field's middle.
  virtual float GetHeight(int32_t x, int32_t y) const = 0;
  virtual int32_t GetHeightFieldWidth() const = 0;
  virtual int32_t GetHeightFieldHeight() const = 0;
  // Terrain size in terrain cells; each terrain cell covers 2 x 2 world cells.
  virtual int32_t GetTerrainRows() const = 0;
  virtual int32_t GetTerrainColumns() const = 0;
  // The names of the four tile blocks of terrain cell (row, column), in the cell's index order.
  virtual void GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const = 0;

  // Angle table: the tag of a slope angle in degrees, and whether a code is one of its tags.
  virtual int32_t GetAngleTag(float angleDegrees) const = 0;
  virtual bool IsAngleTag(int32_t code) const = 0;
  // Tile table: the tag of a tile block's name (0 when the table has none).
  virtual int32_t GetTileTag(const std::string& name) const = 0;

  // What the world grid reads for a whole map at a time; each answers what the calls above give
  // one by one, a source may answer faster.
  // The heights of vertices (x0 + k, y) for k below count, as GetHeight gives them.
  virtual void GetHeightRow(int32_t x0, int32_t y, int32_t count, float* heights) const;
  // The tile tags of terrain cells (row, k) for k below count, four a cell (tags[4 k + i]):
  // GetTileTag of each of the names GetTileBlockNames gives.
  virtual void GetTileTagRow(int32_t row, int32_t count, int32_t* tags) const;
  // Several rows at once, as the row readers above give them one by one: vertex rows y, y - 1, ...,
  // y - (rows - 1), row n's heights from heights + n count; terrain cell rows row to
  // row + rows - 1, row n's tags from tags + 4 n count. A source whose grid is not stored by these
  // rows reads a band of them at once where one row alone would stride through its storage.
  virtual void GetHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights) const;
  virtual void GetTileTagRows(int32_t row, int32_t rows, int32_t count, int32_t* tags) const;
  // The angles at which GetAngleTag's answer may change: true when the tag of an angle depends only
  // on how the angle compares (below, equal, above) with each of them; false when the source
  // cannot tell.
  virtual bool GetAngleTagSteps(std::vector<float>& steps) const {
    steps.clear();
    return false;
  }

  // What game objects put on the ground use besides: the highest water surface at a scene point
  // (false when there is none), and the plateau's edits of the terrain behind the source at vertex
  // (x, y): heights within the radius set to the height, and one smoothing pass over the radius.
  virtual bool GetWaterLevel(float sceneX, float sceneZ, float& level) const {
    (void)sceneX, (void)sceneZ, (void)level;
    return false;
  }
  virtual void FlattenHeights(int32_t x, int32_t y, int32_t radius, float height) const {
    (void)x, (void)y, (void)radius, (void)height;
  }
  virtual void SmoothHeights(int32_t x, int32_t y, int32_t radius) const { (void)x, (void)y, (void)radius; }
  // The id of the tile block under a scene point; 0 outside the map, under water or without tiles.
  virtual int32_t GetTileBlockIdAt(float sceneX, float sceneZ) const {
    (void)sceneX, (void)sceneZ;
    return 0;
  }
  // The ground height under map point (x, y), y being the negated scene Z: the plane of the
  // height-field triangle under the point (cells split along the diagonal the drawn mesh uses).
  // The terrain refines it (ramps, cliff levels, the borders outside the map).
  virtual float GetInterpolatedHeight(float x, float y) const;
  // The ground height under map point (x, y) with the terrain's cliff levels, and the height of
  // the ground step there as the line-of-sight tests read it (ramps at half a level); a source
  // without cliffs and ramps answers the interpolated height for both.
  virtual float GetHeightAt(float x, float y) const { return GetInterpolatedHeight(x, y); }
  virtual float GetRampHeightAt(float x, float y) const { return GetInterpolatedHeight(x, y); }
};


// The decal laid on the ground under a game object, as the object and its record handle it. The
// map's decal manager owns it.
class TXDecalLink {
 public:
  virtual ~TXDecalLink() = default;
  virtual std::string GetDecalName() const = 0;
  virtual void SetDecalName(const std::string& name) = 0;
  // The object the decal belongs to.
  virtual void SetDecalTag(TObject* object) = 0;
  // The decal follows its object.
  virtual void SetDecalPosition(const TAffineVector& position) = 0;
  // The decal's stream form inside the object's record; reading raises EReadError on damage.
  virtual void WriteToStream(TStream& stream) const = 0;
  virtual void ReadFromStream(TStream& stream) = 0;
};

// The map's decal manager as game objects ask it.
class TXDecalManagerService {
 public:
  virtual ~TXDecalManagerService() = default;
  // A new decal in the space partition from the decal template of that name (its defaults when no
  // template matches), named with the manager's running number; nil without a partition or a
  // decal library.
  virtual TXDecalLink* CreateDecal(TXGameObjectSpace* space, const std::string& templateName) = 0;
  // Takes the decal off the map and frees it.
  virtual void RemoveDecal(TXDecalLink* decal) = 0;
  // A decal on no map, for reading a stored decal that cannot be placed; the caller frees it.
  virtual std::unique_ptr<TXDecalLink> NewScratchDecal() = 0;
};

// The sound and particle services that game objects start on themselves.
class TXObjectSoundService {
 public:
  virtual ~TXObjectSoundService() = default;
  // The resource set's sound library of that name (without regard to case); nil when none.
  virtual TXSoundLibrary* FindSoundLibrary(const std::string& name) const = 0;
  // The object's sound emitter (made when it has none) gets the library and the sound's name (and
  // the sample's settings when the sound resolves to one), full volume within the radius and the
  // volume, and starts playing without fade.
  virtual void PlayObjectSound(TXGameObject* object, TXSoundLibrary* library, const std::string& soundName,
                               float radius, float volume) = 0;
};

class TXParticleService {
 public:
  virtual ~TXParticleService() = default;
  // The resource set's particle source library makes the named source's effect on the object.
  virtual void CreateEffect(TXGameObject* object, const std::string& sourceName) = 0;
};

// Writes the script variable IntRegister<index> (0 .. 7), which state code reads; the script API
// installs it. Game objects standing on another object's mesh hand both objects' handles to the
// notify state that way.
using TXIntRegisterWriter = void (*)(int32_t index, int32_t value);
inline TXIntRegisterWriter& IntRegisterWriterSlot() {
  static TXIntRegisterWriter writer = nullptr;
  return writer;
}
inline TXIntRegisterWriter IntRegisterWriter() { return IntRegisterWriterSlot(); }
// Writes the script variable StringRegister<index> (0 .. 7) the same way; AI regions hand their
// name to include and declude states through StringRegister0.
using TXStringRegisterWriter = void (*)(int32_t index, const std::string& value);
inline TXStringRegisterWriter& StringRegisterWriterSlot() {
  static TXStringRegisterWriter writer = nullptr;
  return writer;
}
inline TXStringRegisterWriter StringRegisterWriter() { return StringRegisterWriterSlot(); }

// The record manager as world code asks it: whether recorded or networked progress lets the state
// machines run now, the network game's LAN mode, and its list of objects waiting to be destroyed.
class TXRecordManagerService {
 public:
  virtual ~TXRecordManagerService() = default;
  // Playback: false while it plays; network game: true only in LAN modes 2 and 3; else true.
  virtual bool GetProgressAllowed() const { return true; }
  // 0 while no network game runs.
  virtual int32_t GetLanMode() const { return 0; }
  // Empties the list of objects waiting to be destroyed without freeing them.
  virtual void ClearDestroyRequests() {}
  // A game object moved along its track: a recording notes the step.
  virtual void RecordTrackProgress(TXGameObject* object) { (void)object; }
  // Asked before a group member's track point changes its movement mode or goes on from a reached
  // point: false on a network client (and in a replay) outside the execution of the host's (the
  // recorded) steps, which then move the member on.
  virtual bool AllowTrackProgress(TXGameObject* object) { return (void)object, true; }

  // The group orders ask first: a recording or a network host notes the order and answers True;
  // during playback and on network clients only the replayed order is let through. True while
  // nothing records or plays.
  virtual bool RecordGroupAddWaypoint(TXGroup* group) { return (void)group, true; }
  virtual bool RecordGroupClearWaypoints(TXGroup* group) { return (void)group, true; }
  virtual bool RecordGroupDeleteWaypoint(TXGroup* group, int32_t index) { return (void)group, (void)index, true; }
  virtual bool RecordGroupApplyFormation(TXGroup* group) { return (void)group, true; }
  virtual bool RecordGroupGridRebuild(TXGroup* group) { return (void)group, true; }
  // The moves record the player's seed with the group fields they read (and the plan its target).
  virtual bool RecordGroupPlanMove(TXGroup* group, const TAffineVector& target) {
    return (void)group, (void)target, true;
  }
  virtual bool RecordGroupMoveAsWall(TXGroup* group) { return (void)group, true; }
  virtual bool RecordGroupMoveAsCircle(TXGroup* group) { return (void)group, true; }
};

class TXCameraTrackList;
class TKVRScene;

// The project's cameras as recorded scenarios drive them: the camera list's stored cameras and
// the map's camera-track list.
class TXCameraService {
 public:
  virtual ~TXCameraService() = default;
  // False when the camera list has no camera of that name.
  virtual bool ApplyCameraByName(const std::string& name) = 0;
  // Nil while the map has none.
  virtual TXCameraTrackList* GetCameraTracks() const = 0;
};

// The selections of the edit and game managers and the game manager's current player.
class TXPickingService {
 public:
  virtual ~TXPickingService() = default;
  // Both managers' picked-object lists forget the object.
  virtual void ForgetPickedObject(TXGameObjectRole* object) = 0;
  virtual TXPlayer* GetCurrentPlayer() const = 0;
  // Nil allowed.
  virtual void SetCurrentPlayer(TXPlayer* player) = 0;
  // The game object nearest to From hit along the segment From -> To; nil when none.
  virtual TXGameObject* PickGameObject(const TAffineVector& from, const TAffineVector& to) const {
    return (void)from, (void)to, nullptr;
  }
};

// What world, terrain and GUI code ask of the running project: its mode, the times of the current
// cadencer step, the map's season and size, and the scene clock. The project installs itself while
// it lives. A service the project does not have answers nil: no record manager means that progress
// is always allowed, no picking service that nothing is picked.
class TXProjectService {
 public:
  virtual ~TXProjectService() = default;

  // Cells per square map unit.
  virtual int32_t GetMapDensity() const { return 4; }
  // World grid cells per square world unit of the running map.
  virtual int32_t GetWorldResolution() const { return 4; }
  // The game clock, the space partition that holds the game objects and the resource set's race
  // list; nil while the project has none.
  virtual TXDateTimeManager* GetDateTimeManager() const { return nullptr; }
  virtual TXGameObjectSpace* GetSpacePartition() const { return nullptr; }
  virtual TXRaces* GetRaces() const { return nullptr; }
  virtual TXRecordManagerService* GetRecordManager() const { return nullptr; }
  virtual TXPickingService* GetPicking() const { return nullptr; }
  // The cameras scenarios drive and the scene whose update bracket map reading opens; nil while
  // there are none.
  virtual TXCameraService* GetCameraService() const { return nullptr; }
  virtual TKVRScene* GetScene() const { return nullptr; }

  virtual TXProjectMode GetMode() const = 0;
  // The delta time and the new time of the current cadencer step, in seconds.
  virtual double GetDeltaTime() const = 0;
  virtual double GetNewTime() const = 0;
  // The index of the map's current season.
  virtual int32_t GetSeason() const = 0;
  // The scene clock; nil while the project has none.
  virtual TKVRCadencer* GetCadencer() const = 0;
  virtual int32_t GetMapWidth() const = 0;
  virtual int32_t GetMapHeight() const = 0;
  // The ground height at (X, Z); false (height untouched) where there is no ground.
  virtual bool RayCastHeight(float& height, float x, float z) const { return (void)height, (void)x, (void)z, false; }
  // The running map's world grid and the resource set's LOD actor library; nil while there is
  // none.
  virtual TXWorld* GetWorld() const { return nullptr; }
  virtual TXLODActorLibrary* GetLODActorLibrary() const { return nullptr; }
  // The resource set's track point library and animations library; nil while there is none.
  virtual TXTrackPointLibrary* GetTrackPointLibrary() const { return nullptr; }
  virtual TXAnimationsLibrary* GetAnimationsLibrary() const { return nullptr; }
  // The running map's terrain as world code reads it; nil while there is none.
  virtual const TXWorldTerrainSource* GetTerrainSource() const { return nullptr; }
  // The map's decal manager, the sound and particle services; nil while there are none.
  virtual TXDecalManagerService* GetDecalManager() const { return nullptr; }
  virtual TXObjectSoundService* GetSoundService() const { return nullptr; }
  virtual TXParticleService* GetParticleService() const { return nullptr; }
  // The running map's water and the project's minimap, which the project's space partition and its
  // objects' markers use; nil while there are none (they then take the installed services).
  virtual TXWaterService* GetWaterService() const { return nullptr; }
  virtual TXMiniMapService* GetMiniMapService() const { return nullptr; }
  // The buffer that draws the view, and the terrain point under a window point (y from the top);
  // nil and the origin while there is no view.
  virtual TKVRSceneBuffer* GetSceneBuffer() const { return nullptr; }
  virtual TAffineVector ScreenToTerrain(int x, int y) const { return (void)x, (void)y, TAffineVector{0, 0, 0}; }
};

// A decal among the partition's children, as the area queries see it: the name of the season
// library material it shows. Decals derive from it.
class TXDecalRole {
 public:
  virtual ~TXDecalRole() = default;
  virtual std::string GetSeasonMaterialName() const = 0;
};

// The input managers of the two project modes (the edit manager in edit mode, the game manager in
// run mode): the project forwards the view's input and its cadencer steps to the one of the current
// mode. The editing library implements them and installs their makers with the project.
class TXInputManagerService {
 public:
  virtual ~TXInputManagerService() = default;

  virtual void Progress(double deltaTime, double newTime) = 0;
  virtual void MouseMove(TKVRShiftState shift, int x, int y) = 0;
  virtual void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) = 0;
  virtual void MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) = 0;
  virtual void MouseWheel(TKVRShiftState shift, int wheelDelta, int x, int y, bool& handled) = 0;
  virtual void MouseWheelUp(TKVRShiftState shift, int x, int y, bool& handled) = 0;
  virtual void MouseWheelDown(TKVRShiftState shift, int x, int y, bool& handled) = 0;
  virtual void KeyDown(uint16_t& key, TKVRShiftState shift) = 0;
  virtual void KeyUp(uint16_t& key, TKVRShiftState shift) = 0;
  // Whether the mouse steers the view (the cursor is hidden and kept in place).
  virtual bool IsMouseNavigationMode() const = 0;
  // Ends any interaction under way (drags, rubber bands) before a change of mode.
  virtual void ResetInteraction() = 0;
  // Forgets everything of the current map.
  virtual void Reset() = 0;
};

class TXEditManagerService : public TXInputManagerService {
 public:
  virtual void EnterEditMode() = 0;
  virtual void DeactivateBrush() = 0;
};

class TXGameManagerService : public TXInputManagerService {
 public:
  // Camera bounds and the elastic camera of run mode.
  virtual void EnterGameMode() = 0;
  // The player the game manager controls becomes none.
  virtual void ClearCurrentPlayer() = 0;
  // Its own block of the engine settings.
  virtual void LoadSettings(const TKVRParserStruct* node) = 0;
  virtual void SaveSettings(TKVRParserStruct* node) = 0;
};

// The random map generator and the generator of maps from bitmaps, as the project holds them.
class TXMapGeneratorService {
 public:
  virtual ~TXMapGeneratorService() = default;
  // Readies the generator for the current (new) map.
  virtual void Prepare() = 0;
};

// The castle walls of the map.
class TXWallConstructorService {
 public:
  virtual ~TXWallConstructorService() = default;
  virtual void ClearPlacedCastles() = 0;
};

// The cells of the built castle walls, as the objects standing on them occupy them. A cell is the
// wall's own object; world code only holds it and hands it back. In-world editing implements it.
class TXWallCellService {
 public:
  virtual ~TXWallCellService() = default;
  virtual TAffineVector GetWallCellPosition(const TXCastleWallCell* cell) const = 0;
  // Sets the cell's occupant (nil clears it); the wall counts its occupants.
  virtual void SetWallCellOccupant(TXCastleWallCell* cell, TXTrackPointOwner* occupant) = 0;
  // Clears the cell's occupant and removes the cell from the occupant's movement controller
  // (wherever it is the active, the wanted or the other wall cell).
  virtual void ReleaseWallCell(TXCastleWallCell* cell) = 0;
  // Recorded formations name a cell by its wall block's object name and its row and column.
  virtual bool DescribeWallCell(const TXCastleWallCell* cell, std::string& blockName, int16_t& row,
                                int16_t& column) const {
    (void)cell, (void)blockName, (void)row, (void)column;
    return false;
  }
  virtual TXCastleWallCell* FindWallCell(const std::string& blockName, int16_t row, int16_t column) const {
    (void)blockName, (void)row, (void)column;
    return nullptr;
  }
};

// The installed wall-cell service; nil while no map has walls.
inline TXWallCellService*& WallCellServiceSlot() {
  static TXWallCellService* service = nullptr;
  return service;
}
inline TXWallCellService* WallCellService() { return WallCellServiceSlot(); }
inline void SetWallCellService(TXWallCellService* service) { WallCellServiceSlot() = service; }

struct TRenderContextInfo;

// The water manager as the space partition draws the water entry and refreshes the reflection.
class TXWaterService {
public:
  virtual ~TXWaterService() = default;
  // The reflection setting: 0 low, 1 medium, 2 high, 3 ultra.
  virtual int32_t GetReflection() const = 0;
  // The water shader is usable (GLSL) and draws a reflection.
  virtual bool IsShaderUsable() const = 0;
  virtual bool IsReflecting() const = 0;
  // Around the water members of a frame: the shader set up and the triangle list opened, then the
  // list drawn and the shader taken off.
  virtual void BeginWater(TRenderContextInfo& rci) = 0;
  virtual void EndWater(TRenderContextInfo& rci) = 0;
  // The reflection drawn once per frame number.
  virtual void DrawReflectionForFrame(int32_t frameNumber, TRenderContextInfo& rci) = 0;
};

// The installed water service; nil while the terrain has no water manager.
inline TXWaterService*& WaterServiceSlot() {
  static TXWaterService* service = nullptr;
  return service;
}
inline TXWaterService* WaterService() { return WaterServiceSlot(); }
inline void SetWaterService(TXWaterService* service) { WaterServiceSlot() = service; }

class TKVRBaseSceneObject;
class TKVRFBOHandle;
class TKVRTexture;

// The game's one minimap as world, terrain and project code ask it: the marker slots that the
// minimap behaviour and scripts fill (slot numbers stay stable while other markers come and go),
// the picture's refresh flag, the map size, and the top-view renderings the horizon renderer
// borrows to draw the terrain into a texture. The minimap installs itself while it lives.
class TXMiniMapService {
public:
  virtual ~TXMiniMapService() = default;
  // A new marker of the named definition (case ignored) in a free slot; its slot, -1 when no
  // definition has the name.
  virtual int32_t CreatePrimitiveSlot(const std::string& definitionName) = 0;
  // Empties the slot and frees its marker; nothing for an index outside the slots.
  virtual void FreePrimitiveSlot(int32_t index) = 0;
  // The marker's world point (X, Z) and heading (X, Z); false for an empty slot.
  virtual bool SetPrimitivePlace(int32_t index, float x, float z, float directionX, float directionZ) = 0;
  virtual bool SetPrimitiveVisible(int32_t index, bool visible) = 0;
  // True while the texture holds a current picture; false asks for a new one at the next step.
  virtual bool GetChanged() const = 0;
  virtual void SetChanged(bool value) = 0;
  // The map's size in world units (a new picture follows at the next step).
  virtual void SetMapSize(int32_t width, int32_t height) = 0;
  // A new picture now.
  virtual void UpdateMiniMap() = 0;
  // The map from straight above into the texture (nil target: the minimap's own), through the
  // off-screen viewer and a copy, or through the given frame buffer.
  virtual void RenderTopViewCopy(TKVRTexture* texture, TKVRSceneBuffer* settingsBuffer, bool fog, bool lighting,
                                 TKVRBaseSceneObject* target) = 0;
  virtual void RenderTopViewFBO(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, bool fog, bool lighting,
                                TKVRBaseSceneObject* target, TKVRSceneBuffer* settingsBuffer) = 0;
};

// The installed minimap service; nil while there is no minimap.
inline TXMiniMapService*& MiniMapServiceSlot() {
  static TXMiniMapService* service = nullptr;
  return service;
}
inline TXMiniMapService* MiniMapService() { return MiniMapServiceSlot(); }
inline void SetMiniMapService(TXMiniMapService* service) { MiniMapServiceSlot() = service; }

// The installed project service; nil while no project runs.
inline TXProjectService*& ProjectServiceSlot() {
  static TXProjectService* service = nullptr;
  return service;
}
inline TXProjectService* ProjectService() { return ProjectServiceSlot(); }
inline void SetProjectService(TXProjectService* service) { ProjectServiceSlot() = service; }

}  // namespace kvr
