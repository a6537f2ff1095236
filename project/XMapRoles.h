#pragma once
// What the map container and the resource set ask of objects whose classes come with later
// subsystems (decals, water fields, AI regions, ambient sound, sound libraries, particle sources,
// map patterns, decal sets) or that live in other roles (environment, minimap, stretch brush, sound
// manager, wall constructor, map generators). The terrain object's and the ground cover's roles
// are declared by the terrain library (terrain/XTerrainRoles.h).
//
// Each role holds exactly what the map and the resource set call; the plain base answers
// neutrally. Owned objects come from the makers below (the libraries that hold the real classes
// install them at start-up; tests install doubles). Objects held elsewhere (render tree parts, the
// project's managers) are asked through a cast: one whose class does not take the role is skipped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "terrain/XTerrainRoles.h"

namespace kvr {

class TStream;
class TXHeightFieldPart;
class TXMaterialLibraryInterface;
class TXAIRegionsRole;
class TXParticleEffectsRole;
class TXPlayer;

// A library read from one file and emptied again.
class TXFileLibraryRole {
public:
  virtual ~TXFileLibraryRole() = default;
  virtual void LoadFromFile(const std::string& fileName) { (void)fileName; }
  virtual void Clear() {}
  // Copies another library of the same kind into this one (the owned object stays).
  virtual void Assign(const TXFileLibraryRole& source) { (void)source; }
  // Frees the GL names of the library's textures; they are rebuilt when next drawn.
  virtual void DestroyTextureHandles() {}
};

// The decal library: decal kinds with their own material library.
class TXDecalLibraryRole : public TXFileLibraryRole {
public:
  virtual void LoadMaterials(const std::string& fileName) { (void)fileName; }
  virtual void ClearMaterials() {}
  virtual void SetHeightField(TXHeightFieldPart* heightField) { (void)heightField; }
};

// One sound library of the sound library collection.
class TXSoundLibraryRole {
public:
  virtual ~TXSoundLibraryRole() = default;
  virtual std::string Name() const = 0;
};

// What plays from one sound library: the map's ambient threads, the sound volumes.
class TXSoundLibraryUserRole {
public:
  virtual ~TXSoundLibraryUserRole() = default;
  virtual void SetSoundLibrary(TXSoundLibraryRole* library) = 0;
};

class TXSoundLibrariesRole : public TXFileLibraryRole {
public:
  // The library of that name, case ignored; nil when none.
  virtual TXSoundLibraryRole* FindLibrary(const std::string& name) { return (void)name, nullptr; }
  // Every library lets go of its loaded samples.
  virtual void UnloadSamples() {}
  // Every sample marked for preloading, in every library, loaded; the progress in percent.
  virtual void LoadPreloadedSamples(const std::function<void(int32_t percent)>& progress) { (void)progress; }
};

// The particle sources and effects of the particle system.
class TXParticleSourcesRole : public TXFileLibraryRole {};

// The map pattern list: pattern files under RootDir with the extension RootExt.
class TXPatternLibraryRole : public TXFileLibraryRole {
public:
  std::string RootDir;
  std::string RootExt;
};

// An object that takes settings or lists from files named by the resource set: the key is the
// resource-set key that named the file ("EnvironmentFileName", "CastleTypesFileName", ...).
class TXResourceFileTarget {
public:
  virtual ~TXResourceFileTarget() = default;
  virtual void LoadResourceFile(const std::string& key, const std::string& fileName) = 0;
  // What the files gave is dropped (the environment returns to its defaults).
  virtual void ResetResourceFiles() {}
};

// A manager of the map whose state travels in the map file's TerrainMap section: the decal
// manager, the water fields, the sound volumes; the ambient threads and AI regions too.
class TXMapStreamRole {
public:
  virtual ~TXMapStreamRole() = default;
  // What WriteMapStream wrote; damage raises EReadError. The section version is the TerrainMap
  // section's.
  virtual void WriteMapStream(TStream& stream) { (void)stream; }
  virtual void ReadMapStream(TStream& stream, int32_t version) { (void)stream, (void)version; }
  virtual void Clear() {}
};

// The ambient sound threads of the map.
class TXAmbientSoundRole : public TXMapStreamRole {
public:
  virtual ~TXAmbientSoundRole() = default;
  virtual void SetLibrary(TXSoundLibraryRole* library) { (void)library; }
  virtual void Progress(double deltaTime, double newTime) { (void)deltaTime, (void)newTime; }
};

// The game manager's player: the one the local user controls.
class TXControlledPlayerRole {
public:
  virtual ~TXControlledPlayerRole() = default;
  virtual std::string CurrentPlayerName() const = 0;
  // Nil sets none.
  virtual void SetCurrentPlayer(TXPlayer* player) = 0;
};

// The map generator as generated maps drive it (the project's map generator takes this role).
class TXMapGeneratorRole {
public:
  virtual ~TXMapGeneratorRole() = default;
  virtual void SetProgress(std::function<void(int32_t percent)> callback) = 0;
  // Unknown names keep the current selection.
  virtual void SelectZone(const std::string& zone) = 0;
  virtual void SelectPreset(const std::string& preset) = 0;
  virtual int32_t NumCells() const = 0;
  // A new cell count reallocates the generator's maps and resets its grid of local parameters.
  virtual void SetNumCells(int32_t count) = 0;
  virtual void SetCastleType(const std::string& name) = 0;
  virtual void SetRandKey(int64_t key) = 0;
  virtual void DistributeLocalPresets() = 0;
  virtual void Generate(const std::string& lightName) = 0;
  // The player and race the generator's global parameters name; empty for none.
  virtual std::string PlayerName() const { return {}; }
  virtual std::string RaceName() const { return {}; }
};

// The environment's current colour table (-1 for none).
class TXColorTableRole {
public:
  virtual ~TXColorTableRole() = default;
  virtual int32_t ColorTableIndex() const = 0;
  virtual void SetColorTableIndex(int32_t index) = 0;
};

struct TXResourceMakers {
  std::function<std::unique_ptr<TXDecalLibraryRole>()> Decals;
  std::function<std::unique_ptr<TXSoundLibrariesRole>()> SoundLibraries;
  std::function<std::unique_ptr<TXParticleEffectsRole>()> ParticleEffects;
  std::function<std::unique_ptr<TXParticleSourcesRole>()> ParticleSources;
  std::function<std::unique_ptr<TXPatternLibraryRole>()> Patterns;
  // The decal set manager: "DecalSetListFileName" and "RiverDecalManagerFileName".
  std::function<std::unique_ptr<TXResourceFileTarget>()> DecalSets;
  std::function<std::unique_ptr<TXCoverManagerRole>()> CoverManager;
  std::function<std::unique_ptr<TXAmbientSoundRole>()> AmbientSound;
  std::function<std::unique_ptr<TXAIRegionsRole>()> AIRegions;
  std::function<std::unique_ptr<TXMapStreamRole>()> DecalManager;
  std::function<std::unique_ptr<TXMapStreamRole>()> WaterFields;
};

// The process's makers, read by every resource set and map constructor.
TXResourceMakers& ResourceMakers();

}  // namespace kvr
