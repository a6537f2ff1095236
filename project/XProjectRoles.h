#pragma once
// What the project asks of the objects it owns whose classes live in later subsystems (the map, the
// resource set, the record manager, the sound manager) and
// of the render tree's parts that higher classes fill in (group data viewer, space partition, game
// objects). Each role holds exactly what the project calls.
//
// The owned objects come from makers that the libraries holding the real classes install at start-up
// (tests install doubles); a role without a maker is its plain base, which answers neutrally. The
// render tree's parts are asked through a cast: a part whose class does not take the role is skipped.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/XWorldServices.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRCadencer;
class TKVRMaterialLibrary;
class TStream;
class TXButtonCollection;
class TXCursorsCollection;
class TXCameraTrackList;
class TXEffectRendererPart;
class TXFontCollection;
class TXMaterialLibraryInterface;
class TXPHDRCollection;
class TXProject;
class TXTriggerManager;
class TXViewer;
class TXWideFontCollection;

// The terrain height under a map point (x, y); false when there is no terrain there.
using TXRayCastHeightFunc = std::function<bool(float& height, float x, float y)>;

// ---- Owned objects ----------------------------------------------------------------------------

class TXAIRegionsRole : public TXScriptAIRegions {
public:
  void ClearCachedScriptFunctions() override {}
  virtual void SetCadencer(TKVRCadencer* cadencer) { (void)cadencer; }
  virtual void SetPlayers(TXScriptPlayers* players) { (void)players; }
  virtual void SetEnabled(bool value) { (void)value; }
  virtual bool Enabled() const { return false; }
  virtual void Clear() {}
  // The regions in the map file (the TerrainMap section's version given when read); damage raises
  // EReadError. After the players are read the regions are evaluated again.
  virtual void WriteMapStream(TStream& stream) { (void)stream; }
  virtual void ReadMapStream(TStream& stream, int32_t version) { (void)stream, (void)version; }
  virtual void Reevaluate() {}
};

// The map container: world grid, terrain, triggers, AI regions, camera tracks, ambient sound, water.
class TXMapRole {
public:
  virtual ~TXMapRole() = default;
  virtual int32_t Width() const { return 0; }
  virtual int32_t Height() const { return 0; }
  virtual int32_t Season() const { return 0; }
  // The map's post-processing presets; nil when it has none.
  virtual TXPHDRCollection* PostProcessingPresets() { return nullptr; }
  virtual TXTriggerManager* TriggerManager() { return nullptr; }
  virtual TXAIRegionsRole& AIRegionManager() { return FAIRegions; }
  virtual TXCameraTrackList* CameraTrackList() { return nullptr; }
  // The ambient sound threads and the water manager advance.
  virtual void ProgressAmbient(double deltaTime, double newTime) { (void)deltaTime, (void)newTime; }
  virtual void ProgressWater(double deltaTime, double newTime) { (void)deltaTime, (void)newTime; }
  virtual void Reset() {}
  // Reset and resized to width x height with the tile brush; the world's topology rebuilt.
  virtual void NewMap(int32_t width, int32_t height, int32_t tileBrush) { (void)width, (void)height, (void)tileBrush; }
  // The map's initial state machine runs.
  virtual void RunInitState() {}

private:
  TXAIRegionsRole FAIRegions;
};

// The particle-effect collection of the resource set.
class TXParticleEffectsRole {
public:
  virtual ~TXParticleEffectsRole() = default;
  virtual void SetCadencer(TKVRCadencer* cadencer) { (void)cadencer; }
  virtual void SetRayCast(TXRayCastHeightFunc rayCast) { (void)rayCast; }
  // The render tree's nine effect renderers: perlin, fire, tracer, thor, fountain, trail,
  // atmosphere, sprite, animated sprite.
  virtual void SetRenderers(const std::array<TXEffectRendererPart*, 9>& renderers) { (void)renderers; }
  virtual void ClearEffects() {}
  // The effects file, emptying, the material library the effects draw with, and the GL names of
  // their textures.
  virtual void LoadFromFile(const std::string& fileName) { (void)fileName; }
  virtual void Clear() {}
  virtual void SetMaterialInterface(TXMaterialLibraryInterface* library) { (void)library; }
  virtual void DestroyTextureHandles() {}
  bool Enabled = true;
};

// The resource set with its libraries.
class TXResourceSetRole : public TXScriptResourceSet {
public:
  TXLocaleTable* GetLocaleTable() override { return nullptr; }
  TXLocaleTableList* GetLocaleTableList() override { return nullptr; }
  TXWideTable* GetWideTable() override { return nullptr; }
  TXWideTableList* GetWideTableList() override { return nullptr; }

  std::string FileName;
  std::string ProfileName;
  std::string DMScriptGlobalFileName;
  TXDisplayMode DisplayMode = dmUndef;
  // Loads the resource file (a name confined by the caller).
  virtual void LoadFromFile(const std::string& fileName) { (void)fileName; }
  // False when nothing was written.
  virtual bool SaveToFile(const std::string& fileName) { return (void)fileName, false; }
  // Every library empty, as before a project file is read.
  virtual void Reset() {}
  // The pattern collection, the light patterns, the minimap and the GUI root are given the
  // project's world (render tree, map, space partition, terrain).
  virtual void BindWorld(TXProject& project) { (void)project; }
  virtual TXButtonCollection* ButtonCollection() { return nullptr; }
  virtual TXFontCollection* FontCollection() { return nullptr; }
  virtual TXWideFontCollection* WideFontCollection() { return nullptr; }
  virtual TXCursorsCollection* CursorsCollection() { return nullptr; }
  virtual TXMaterialLibraryInterface* BrushMaterialLibrary() { return nullptr; }
  virtual TXParticleEffectsRole& ParticleEffects() { return FEffects; }
  // The races forget their run-time state.
  virtual void ClearRaceRuntime() {}
  // The race list; nil while the set has none.
  virtual TXRaces* Races() { return nullptr; }

private:
  TXParticleEffectsRole FEffects;
};

// Recording, playback and the network session; world code asks it through its service.
class TXRecordManagerRole : public TXRecordManagerService {
public:
  // 0 off, 1 playback, 2 record, 3 network.
  virtual void SetRecordMode(int32_t mode) { (void)mode; }
  // The network transport's state; 0 while no session runs.
  virtual int32_t TransportState() const { return 0; }
  virtual void Terminate(int32_t code) { (void)code; }
  virtual void AdvanceClock() {}
  virtual void Tick() {}
  virtual void Reset() {}
  // Reset and the recorded actions dropped.
  virtual void Clean() {}
  virtual void EnableRecording() {}
  // The replay data of map files; reading raises EReadError on damage.
  virtual void WriteReplayData(TStream& stream) const { (void)stream; }
  virtual void ReadReplayData(TStream& stream) { (void)stream; }
  virtual void SetBuildVersion(const std::string& version) { (void)version; }
  // Bytes sent and received since the counters were last zeroed.
  int64_t BytesSent = 0;
  int64_t BytesReceived = 0;
};

// The five sound volume groups, in the order of their settings keys.
inline constexpr int32_t cSoundGroupCount = 5;
inline constexpr std::array<const char*, cSoundGroupCount> cSoundGroupNames = {"svgMusic", "svgAmbient", "svgSFX",
                                                                               "svgVoice", "svgInterface"};

class TXSoundManagerRole {
public:
  virtual ~TXSoundManagerRole() = default;
  virtual void SetListener(TKVRBaseSceneObject* listener) { (void)listener; }
  virtual void Progress(double deltaTime, double newTime) { (void)deltaTime, (void)newTime; }
  // Whether a sound back end is loaded.
  virtual bool HasBackEnd() const { return false; }
  // The pause flag of a group (index into cSoundGroupNames); setting it pauses its sources.
  virtual bool GroupPaused(int32_t group) const { return (void)group, false; }
  virtual void SetGroupPaused(int32_t group, bool paused) { (void)group, (void)paused; }
  virtual float GroupVolume(int32_t group) const { return (void)group, 1.0f; }
  virtual void SetGroupVolume(int32_t group, float volume) { (void)group, (void)volume; }
  virtual float MasterVolume() const { return 1.0f; }
  virtual void SetMasterVolume(float volume) { (void)volume; }
};

// ---- Parts of the render tree -----------------------------------------------------------------

class TXGroupDataViewerRole {
public:
  virtual ~TXGroupDataViewerRole() = default;
  virtual void Clear() = 0;
  virtual void SetRayCast(TXRayCastHeightFunc rayCast) = 0;
  virtual void SetMaterialLibrary(TXMaterialLibraryInterface* library) = 0;
};

// A scene object that picking tests against its mesh (a game object).
class TXPickableRole {
public:
  virtual ~TXPickableRole() = default;
  virtual bool RayCastEnabled() const = 0;
  // The nearest hit of the ray (start, normalized direction) on the mesh.
  virtual bool RayCastIntersect(const TVector4f& start, const TVector4f& direction, TVector4f& hit) = 0;
};

class TXPartitionRayCastRole {
public:
  virtual ~TXPartitionRayCastRole() = default;
  // Adds the objects whose sectors the segment from start to end crosses.
  virtual void RayCastObjects(const TVector4f& start, const TVector4f& end, std::vector<TKVRBaseSceneObject*>& list) = 0;
};

// ---- Makers -------------------------------------------------------------------------------------

// Each maker builds the project's object of its role; an empty maker gives the role's plain base.
struct TXProjectMakers {
  std::function<std::unique_ptr<TXMapRole>(TXProject&)> Map;
  std::function<std::unique_ptr<TXResourceSetRole>(TXProject&)> Resource;
  std::function<std::unique_ptr<TXEditManagerService>(TXProject&)> EditManager;
  std::function<std::unique_ptr<TXGameManagerService>(TXProject&)> GameManager;
  std::function<std::unique_ptr<TXRecordManagerRole>(TXProject&)> RecordManager;
  std::function<std::unique_ptr<TXWallConstructorService>(TXProject&)> WallConstructor;
  std::function<std::unique_ptr<TXSoundManagerRole>(TXProject&)> SoundManager;
  std::function<std::unique_ptr<TXMapGeneratorService>(TXProject&)> MapGen;
  std::function<std::unique_ptr<TXMapGeneratorService>(TXProject&)> GlobalMapGen;
};

// The process's makers, read by every project constructor.
TXProjectMakers& ProjectMakers();

}  // namespace kvr
