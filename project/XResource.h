#pragma once
// TXResource: the project's one resource set. It owns the libraries a game world is built from,
// reads them in one fixed order from the resource-set file (a structured text document whose keys
// name every library file), writes the names back, and writes a snapshot of them into every map
// file (the Resource section), of which only the set's identity is taken back.
//
// Library file names are opened as DirPath + name, glued without a separator, except the few used
// as given. Every such name comes from outside (the resource-set file, scripts, maps) and reaches a
// library only through the file layer's confining routine; a refused name loads nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "core/game/XTypes.h"
#include "project/XMapRoles.h"
#include "project/XProjectRoles.h"

namespace kvr {

class TKVRParserStruct;
class TKVRTextureLibrary;
class TStream;
class TXAngleCollisionTagCollection;
class TXAnimationsLibrary;
class TXCliffBlockSetLibrary;
class TXLightPatterns;
class TXLODActorLibrary;
class TXMap;
class TXMaterialLibraryInterfaceCollection;
class TXProgressBarCollection;
class TXSeasonSetLibrary;
class TXTerrainSetLibrary;
class TXTileBlockLibrary;
class TXTileCollisionTagCollection;
class TXTileSeasonLibrary;
class TXTrackPointLibrary;

class TXResource : public TXResourceSetRole {
public:
  explicit TXResource(TXProject* project);
  ~TXResource() override;
  TXResource(const TXResource&) = delete;
  TXResource& operator=(const TXResource&) = delete;

  TXProject* Project() const { return FProject; }
  // The project's map when it is a map container; nil otherwise.
  TXMap* Map() const;

  // ---- Identity (FileName and ProfileName are the project role's fields) ----
  std::string Name;
  const std::string& DirPath() const { return FDirPath; }
  void SetDirPath(const std::string& value) { FDirPath = value; }

  // ---- Owned libraries ----
  TXCursorsCollection* CursorsCollection() override { return FCursors.get(); }
  TXFontCollection* FontCollection() override { return FFonts.get(); }
  TXWideFontCollection* WideFontCollection() override { return FWideFonts.get(); }
  TXProgressBarCollection& ProgressBarCollection() const { return *FProgressBars; }
  TXTileBlockLibrary& TileBlockLibrary() const { return *FTileBlocks; }
  TXCliffBlockSetLibrary& CliffBlockSetLibrary() const { return *FCliffBlockSets; }
  TXTerrainSetLibrary& TerrainSetlibrary() const { return *FTerrainSets; }
  TXSeasonSetLibrary& SeasonSetLibrary() const { return *FSeasonSets; }
  TXDecalLibraryRole& DecalCollection() const { return *FDecals; }
  TXButtonCollection* ButtonCollection() override { return FButtons.get(); }
  TKVRTextureLibrary& GUITextureLibrary() const { return *FGUITextures; }
  TXMaterialLibraryInterface& PFXMaterialLibrary() const { return *FPFXMaterials; }
  TXSoundLibrariesRole& SoundLibraryCollection() const { return *FSoundLibraries; }
  TXParticleEffectsRole& ParticleEffects() override { return *FEffects; }
  TXParticleSourcesRole& PFXSourceLibrary() const { return *FParticleSources; }
  TXMaterialLibraryInterfaceCollection& MaterialLibraryInterfaceCollection() const { return *FInterfaces; }
  TXLODActorLibrary& LODActorLibrary() const { return *FLODActors; }
  TXRaces* Races() override { return FRaces.get(); }
  TXTileCollisionTagCollection& TileCollisionTagCollection() const { return *FTileTags; }
  TXAngleCollisionTagCollection& AngleCollisionTagCollection() const { return *FAngleTags; }
  TXMaterialLibraryInterface* BrushMaterialLibrary() override { return FBrushMaterials.get(); }
  TXTrackPointLibrary& TrackPointLibrary() const { return *FTrackPoints; }
  TXAnimationsLibrary& AnimationsLibrary() const { return *FAnimations; }
  TXPatternLibraryRole& PatternCollection() const { return *FPatterns; }
  TXTileSeasonLibrary& TileSeasonLibrary() const { return *FTileSeasons; }
  TXLightPatterns& LightPatternsLibrary() const { return *FLightPatterns; }
  TXLocaleTable* GetLocaleTable() override { return FLocaleTable.get(); }
  TXLocaleTableList* GetLocaleTableList() override { return FLocaleTableList.get(); }
  TXWideTable* GetWideTable() override { return FWideTable.get(); }
  TXWideTableList* GetWideTableList() override { return FWideTableList.get(); }
  TXResourceFileTarget& DecalSetManager() const { return *FDecalSets; }
  // The sound libraries named by SoundLibraryAmbientName / SoundLibraryVolumesName; nil when none.
  TXSoundLibraryRole* SoundLibraryAmbient() const;
  TXSoundLibraryRole* SoundLibraryVolumes() const;

  // ---- Plain settings ----
  std::string OnLoadScriptFileName;
  std::string RacesFileName, TileBlocksLibMatFileName, TileBlockLibraryFileName, CliffBlockSetLibraryFileName,
      CliffBlockSetLibraryMaterialsFileName, WaterLibraryFileName, CoverManagerFileName, BloomCollectionFileName,
      HDRCollectionFileName, TerrainSetlibraryFileName, SeasonSetLibraryFileName, DecalCollectionFileName,
      DecalCollectionMaterialFileName, EnvironmentFileName, ButtonCollectionFileName,
      ButtonCollectionMaterialFileName, CursorsFileName, FontCollectionFileName, WideFontCollectionFileName,
      ProgressBarCollectionFileName, SoundManagerFileName, SoundLibraryCollectionFileName, SoundLibraryAmbientName,
      SoundLibraryVolumesName, PFXCollectionFileName, PFXSourceLibraryFileName,
      MaterialLibraryInterfaceCollectionFileName, LODActorLibraryFileName, LODActorAnimationGroupsRuleFileName,
      MiniMapFileName, BaseControlFileName, GenMapZonesFileName, GenClimaticZonesFileName,
      GenMapObjectsSettingsFileName, GenConfigFileName, TileGroupsFileName, TileSubgroupsFileName,
      ObjectGroupsFileName, ZoneTilesFileName, GenTerrainGlobalParamsFileName, GenTerrainLocalParamsFileName,
      MapCoverCollectionFileName, CastleTypesFileName, CastleVariationsFileName, TileCollisionTagCollectionFileName,
      AngleCollisionTagCollectionFileName, PatternCollectionFileName, TileSeasonLibraryFileName,
      DecalSetListFileName, RiverDecalManagerFileName, PreviewVideoLibraryFileName, BrushMaterialLibraryFileName,
      PFXMaterialLibraryFileName, SelectionBrushFileName, StretchBrushFileName, ArrowBrushFileName,
      CameraElasticFileName, ProgressBarLoadName, ProgressBarSaveName, UserStateMachineFileName,
      LocaleTableFileName, WideTableFileName, LightShaderFileName, LightPatternsLibraryFileName,
      GlobalMapSettingsFileName, LocaleTableListFileName, WideTableListFileName, PHDRMaterialLibraryFileName,
      PHDRShaderLibFileName, HelloScreenLocale;
  std::string PatternRootDir = ".\\data\\pattern\\";
  std::string PatternRootExt = ".pattern";
  // The names the animations, track point and GUI texture libraries were loaded from, as given.
  std::string AnimationsLibraryFileName, TrackPointLibraryFileName, GUITextureLibraryFileName;

  // ---- Setters (each loads what its name names; see the file) ----
  void SetRacesFileName(const std::string& name);
  void SetTileBlockLibraryFileName(const std::string& name);
  void SetCliffBlockSetLibraryFileName(const std::string& name);
  void SetCliffBlockSetLibraryMaterialsFileName(const std::string& name);
  void SetTerrainSetlibraryFileName(const std::string& name);
  void SetSeasonSetLibraryFileName(const std::string& name);
  void SetDecalCollectionFileName(const std::string& name);
  void SetButtonCollectionFileName(const std::string& name);
  void SetButtonCollectionMaterialFileName(const std::string& name);
  void SetSoundLibraryCollectionFileName(const std::string& name);
  void SetPFXCollectionFileName(const std::string& name);
  void SetPFXSourceLibraryFileName(const std::string& name);
  void SetMiniMapFileName(const std::string& name);
  void SetBaseControlFileName(const std::string& name);
  void SetCursorsFileName(const std::string& name);
  void SetFontCollectionFileName(const std::string& name);
  void SetWideFontCollectionFileName(const std::string& name);
  void SetProgressBarCollectionFileName(const std::string& name);
  void SetTileCollisionTagCollectionFileName(const std::string& name);
  void SetAngleCollisionTagCollectionFileName(const std::string& name);
  void SetPatternCollectionFileName(const std::string& name);
  void SetTileSeasonLibraryFileName(const std::string& name);
  void SetDecalSetListFileName(const std::string& name);
  void SetRiverDecalManagerFileName(const std::string& name);
  void SetLightPatternsLibraryFileName(const std::string& name);
  void SetWaterLibraryFileName(const std::string& name);
  void SetBloomCollectionFileName(const std::string& name);
  void SetEnvironmentFileName(const std::string& name);
  void SetLocaleTableFileName(const std::string& name);
  void SetWideTableFileName(const std::string& name);
  void SetLocaleTableListFileName(const std::string& name);
  void SetWideTableListFileName(const std::string& name);
  void SetPHDRMaterialLibraryFileName(const std::string& name);
  void SetPHDRShaderLibFileName(const std::string& name);
  void SetTileBlocksLibMatFileName(const std::string& name);
  void SetCoverManagerFileName(const std::string& name);
  void SetDecalCollectionMaterialFileName(const std::string& name);
  void SetMaterialLibraryInterfaceCollectionFileName(const std::string& name);
  void SetLODActorLibraryFileName(const std::string& name);
  void SetSelectionBrushFileName(const std::string& name);
  void SetStretchBrushFileName(const std::string& name);
  void SetArrowBrushFileName(const std::string& name);
  void SetCameraElasticFileName(const std::string& name);
  void SetLightShaderFileName(const std::string& name);
  void SetBrushMaterialLibraryFileName(const std::string& name);
  void SetPFXMaterialLibraryFileName(const std::string& name);
  void SetUserStateMachineFileName(const std::string& name);
  void SetSoundLibraryAmbientName(const std::string& name);
  void SetSoundLibraryVolumesName(const std::string& name);
  void SetTrackPointLibraryFileName(const std::string& name);
  void SetAnimationsLibraryFileName(const std::string& name);

  // The map's state machine file: the path it loaded (DirPath + name) once it loaded one.
  std::string MapStateMachineFileName() const;
  void SetMapStateMachineFileName(const std::string& name);
  // The map's state names and flags, written through to the map (empty / False without one).
  std::string MapInitState() const;
  std::string MapSaveState() const;
  std::string MapLoadState() const;
  std::string MapLoadFullState() const;
  void SetMapInitState(const std::string& value);
  void SetMapSaveState(const std::string& value);
  void SetMapLoadState(const std::string& value);
  void SetMapLoadFullState(const std::string& value);
  bool MapStateMachineStore() const;
  bool MapStackStore() const;
  bool MapStateMachineReset() const;
  bool MapInfoStructStore() const;
  bool MapInfoStructReset() const;
  void SetMapStateMachineStore(bool value);
  void SetMapStackStore(bool value);
  void SetMapStateMachineReset(bool value);
  void SetMapInfoStructStore(bool value);
  void SetMapInfoStructReset(bool value);

  // ---- Library properties: the given library is copied into the owned one ----
  void AssignRaces(const TXRaces* source);
  void AssignTileBlockLibrary(const TXTileBlockLibrary* source);
  void AssignCliffBlockSetLibrary(const TXCliffBlockSetLibrary* source);
  void AssignButtonCollection(const TXButtonCollection* source);
  void AssignLODActorLibrary(const TXLODActorLibrary* source);

  // ---- The resource-set file ----
  // When the file exists: opened and LoadFromStream with the stream handed over.
  void LoadFromFile(const std::string& fileName) override;
  // Reads the document and loads every library; nil does nothing. A handed-over stream is freed
  // once the document has been parsed.
  void LoadFromStream(TStream* stream, bool handOver);
  // Atomic: false when nothing was written (the old file intact).
  bool SaveToFile(const std::string& fileName) override;
  void SaveToStream(TStream* stream) const;
  // The document's section read in the reader's order (steps 2 and 3 of loading), without the
  // libraries; used by LoadFromStream.
  void ReadKeys(const TKVRParserStruct& section);
  void WriteKeys(TKVRParserStruct& section) const;

  // ---- The Resource section of map files ----
  void WriteSection(TStream* stream) const;
  // Takes back the identity (Name, DirPath, FileName) when it differs; a FileName or DirPath that
  // the confining routine refuses keeps the identity (logged). Damage raises EReadError.
  void ReadSection(TStream* stream);

  // ---- Whole set ----
  void Clear();
  void Reset() override { Clear(); }
  void BindWorld(TXProject& project) override;
  // The GL names of every texture-holding library are freed; they are rebuilt when next drawn.
  void ReloadTextures(bool activateContext);

private:
  // DirPath + name, confined; empty for an empty name or a refused one.
  std::string Local(const std::string& name) const;
  // The name as given, confined; empty for an empty or refused name.
  static std::string AsGiven(const std::string& name);
  bool LocalExists(const std::string& name) const;
  void LoadLibraries();
  void RunLoadScript(TKVRParserStruct& section);
  TXResourceFileTarget* FileTarget(TObject* object) const;
  void LoadTarget(TXResourceFileTarget* target, const char* key, const std::string& fileName);

  TXProject* FProject;
  std::string FDirPath;
  std::string FMapStateMachineFileName;  // without a map
  std::unique_ptr<TXCursorsCollection> FCursors;
  std::unique_ptr<TXFontCollection> FFonts;
  std::unique_ptr<TXWideFontCollection> FWideFonts;
  std::unique_ptr<TXProgressBarCollection> FProgressBars;
  std::unique_ptr<TXTileBlockLibrary> FTileBlocks;
  std::unique_ptr<TXCliffBlockSetLibrary> FCliffBlockSets;
  std::unique_ptr<TXTerrainSetLibrary> FTerrainSets;
  std::unique_ptr<TXSeasonSetLibrary> FSeasonSets;
  std::unique_ptr<TXDecalLibraryRole> FDecals;
  std::unique_ptr<TXButtonCollection> FButtons;
  std::unique_ptr<TKVRTextureLibrary> FGUITextures;
  std::unique_ptr<TXMaterialLibraryInterface> FPFXMaterials;
  std::unique_ptr<TXSoundLibrariesRole> FSoundLibraries;
  std::unique_ptr<TXParticleEffectsRole> FEffects;
  std::unique_ptr<TXParticleSourcesRole> FParticleSources;
  std::unique_ptr<TXMaterialLibraryInterfaceCollection> FInterfaces;
  std::unique_ptr<TXLODActorLibrary> FLODActors;
  std::unique_ptr<TXRaces> FRaces;
  std::unique_ptr<TXTileCollisionTagCollection> FTileTags;
  std::unique_ptr<TXAngleCollisionTagCollection> FAngleTags;
  std::unique_ptr<TXMaterialLibraryInterface> FBrushMaterials;
  std::unique_ptr<TXTrackPointLibrary> FTrackPoints;
  std::unique_ptr<TXAnimationsLibrary> FAnimations;
  std::unique_ptr<TXPatternLibraryRole> FPatterns;
  std::unique_ptr<TXTileSeasonLibrary> FTileSeasons;
  std::unique_ptr<TXLightPatterns> FLightPatterns;
  std::unique_ptr<TXLocaleTable> FLocaleTable;
  std::unique_ptr<TXWideTable> FWideTable;
  std::unique_ptr<TXLocaleTableList> FLocaleTableList;
  std::unique_ptr<TXWideTableList> FWideTableList;
  std::unique_ptr<TXResourceFileTarget> FDecalSets;
};

}  // namespace kvr
