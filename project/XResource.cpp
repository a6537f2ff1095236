// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include "project/XResource.h"

#include <algorithm>
#include <array>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XCursors.h"
#include "gui/XProgressBar.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/XFontCollection.h"
#include "gui/hud/XMiniMap.h"
#include "models/XLODActorLibrary.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "project/XUserProfile.h"
#include "render/game/XArrowBrush.h"
#include "render/game/XPHDR.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XPerformanceView.h"
#include "render/game/XRender.h"
#include "render/game/XSelectionBrush.h"
#include "render/gl/KVRContext.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRSceneBuffer.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptHandles.h"
#include "script/runtime/XLocaleTables.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XLightPatterns.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWater.h"
#include "world/data/XCollisionTags.h"
#include "world/data/XRaces.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {

namespace {

// Yields a working object in either case: an empty maker, or one that returns null, gives way to a
// plain TRole. The constructor can therefore call the role's methods without a null test. TRole
// must be default-constructible.
template <class TRole, class TMaker>
std::unique_ptr<TRole> MakeOrPlain(const TMaker& maker) {
  // An empty std::function tests false here, so it is not called; calling one would throw
  // std::bad_function_call.
  if (maker)
    if (std::unique_ptr<TRole> made = maker()) return made;
  return std::make_unique<TRole>();
}

// The decal set manager while no library installs one: it keeps nothing.
class TXNoDecalSets final : public TXResourceFileTarget {
public:
  // Does nothing on purpose, so that FDecalSets can be called in the setters and in LoadLibraries
  // without a null test.
  void LoadResourceFile(const std::string&, const std::string&) override {}
};

// Finds out at run time whether an object takes resource files. A null object or one of another
// class gives null, which LoadTarget ignores, so callers can pass on whatever the project or
// render tree returns. T has to be a polymorphic class for the cast to compile.
template <class T>
TXResourceFileTarget* AsTarget(T* object) {
  // A dynamic_cast of a null pointer is null again, so no separate test is needed.
  return dynamic_cast<TXResourceFileTarget*>(object);
}

// The minimap's settings file; a minimap of another class takes it as a resource file target.
void LoadMiniMap(TXRenderTree* tree, const std::string& fileName) {
  // With no minimap both casts give null and the file is skipped.
  if (auto* miniMap = dynamic_cast<TXMiniMap*>(tree->MiniMap()))
    miniMap->LoadFromFile(fileName);
  else if (TXResourceFileTarget* target = AsTarget(tree->MiniMap()))
    target->LoadResourceFile("MiniMapFileName", fileName);
}

// "1" and "true" are true, "0" and "false" false (case ignored); any other text is no boolean.
bool ParseBoolean(const std::string& text, bool& value) {
  // The comma operator first assigns to value and then returns its right operand, so the result
  // says "recognised" and value carries the meaning.
  if (text == "1" || SameText(text, "true")) return value = true, true;
  // Here the two differ: "FALSE" sets value to false and still returns true, because the text was
  // a valid boolean.
  if (text == "0" || SameText(text, "false")) return value = false, true;
  // For other text, such as "yes", value is not written; a caller must test the result before it
  // reads value.
  return false;
}

// Writes a spelling that ParseBoolean accepts again, since that comparison ignores case.
std::string BooleanText(bool value) { return value ? "True" : "False"; }

// A key of the resource-set file: read in table order, written in the order of Written.
struct TKeyDef {
  // Points to a string literal in the table, so it stays valid for the whole run and needs no
  // owner.
  const char* Key;
  // Position in the saved file, independent of the place in the table. The values run from 1 to 91
  // without 89, which belongs to the start-up script's key; each value must stay unique, as
  // WriteKeys sorts by it.
  int Written;
  // The value used when the key is missing is empty rather than the current one.
  bool EmptyDefault;
  // Gives the value as text, both for saving and as the default that ReadKeys uses for a missing
  // key. Plain function pointers suffice because the lambdas capture nothing.
  std::string (*Get)(const TXResource&);
  // May do far more than store: depending on the entry it loads a file, changes the map or refuses
  // the value.
  void (*Set)(TXResource&, const std::string&);
};

// Stores the text and loads nothing. Where such a name belongs to a library, LoadLibraries opens
// the file later, once the keys have been read.
#define KVR_PLAIN(key, field, w)                                            \
  {key, w, false, [](const TXResource& r) -> std::string { return r.field; }, \
   [](TXResource& r, const std::string& v) { r.field = v; }}
// Goes through the property's setter, so the file can be loaded while the keys are still being
// read. A setter may also refuse a name and keep the old one, for instance when the file does not
// exist.
#define KVR_SETTER(key, field, w)                                           \
  {key, w, false, [](const TXResource& r) -> std::string { return r.field; }, \
   [](TXResource& r, const std::string& v) { r.Set##field(v); }}
// For values reached through accessor methods, because they live in the map and not in a field of
// the set. Without a map they read as empty text and setting them has no effect.
#define KVR_MAPNAME(key, prop, w)                                                 \
  {key, w, false, [](const TXResource& r) -> std::string { return r.prop(); }, \
   [](TXResource& r, const std::string& v) { r.Set##prop(v); }}
// Turns the flag into text and back. Text that ParseBoolean does not know leaves the map's flag as
// it was, so b is never read uninitialised.
#define KVR_MAPFLAG(key, prop, w)                                                              \
  {key, w, false, [](const TXResource& r) -> std::string { return BooleanText(r.prop()); }, \
   [](TXResource& r, const std::string& v) {                                                \
     bool b;                                                                                \
     if (ParseBoolean(v, b)) r.Set##prop(b);                                                \
   }}

// Keys 2 to 91 of the reader's order (the start-up script's key comes first, on its own).
const std::array<TKeyDef, 90>& KeyDefs() {
  // Built once, on the first call. The order of the entries matters: DirPath stands before the
  // setter entries because many of those resolve their file against FDirPath at once, and ReadKeys
  // fills in blank names after certain keys. An entry that is added needs a new Written number and
  // a larger array size.
  static const std::array<TKeyDef, 90> defs = {{
      KVR_PLAIN("Name", Name, 1),
      KVR_PLAIN("ProfileName", ProfileName, 2),
      {"DirPath", 3, false, [](const TXResource& r) -> std::string { return r.DirPath(); },
       [](TXResource& r, const std::string& v) { r.SetDirPath(v); }},
      KVR_PLAIN("RacesFileName", RacesFileName, 4),
      KVR_PLAIN("TileBlocksLibMatFileName", TileBlocksLibMatFileName, 5),
      KVR_PLAIN("TileBlockLibraryFileName", TileBlockLibraryFileName, 6),
      KVR_PLAIN("CliffBlockSetLibraryFileName", CliffBlockSetLibraryFileName, 7),
      KVR_PLAIN("CliffBlockSetLibraryMaterialsFileName", CliffBlockSetLibraryMaterialsFileName, 8),
      KVR_PLAIN("WaterLibraryFileName", WaterLibraryFileName, 9),
      KVR_PLAIN("CoverManagerFileName", CoverManagerFileName, 10),
      KVR_PLAIN("BloomCollectionFileName", BloomCollectionFileName, 11),
      KVR_PLAIN("HDRCollectionFileName", HDRCollectionFileName, 12),
      KVR_PLAIN("TerrainSetLibraryFileName", TerrainSetlibraryFileName, 13),
      KVR_PLAIN("SeasonSetLibraryFileName", SeasonSetLibraryFileName, 14),
      KVR_PLAIN("DecalCollectionFileName", DecalCollectionFileName, 15),
      KVR_PLAIN("DecalCollectionMaterialFileName", DecalCollectionMaterialFileName, 16),
      KVR_PLAIN("EnvironmentFileName", EnvironmentFileName, 17),
      KVR_PLAIN("ButtonCollectionFileName", ButtonCollectionFileName, 18),
      KVR_PLAIN("ButtonCollectionMaterialFileName", ButtonCollectionMaterialFileName, 19),
      KVR_PLAIN("CursorsCollectionFileName", CursorsFileName, 20),
      KVR_PLAIN("FontsCollectionFileName", FontCollectionFileName, 21),
      KVR_PLAIN("WideFontCollectionFileName", WideFontCollectionFileName, 22),
      KVR_PLAIN("ProgressBarCollectionFileName", ProgressBarCollectionFileName, 23),
      KVR_PLAIN("SoundManagerFileName", SoundManagerFileName, 24),
      KVR_PLAIN("SoundLibraryCollectionFileName", SoundLibraryCollectionFileName, 25),
      KVR_PLAIN("SoundLibraryAmbientName", SoundLibraryAmbientName, 26),
      KVR_PLAIN("SoundLibraryVolumesName", SoundLibraryVolumesName, 27),
      KVR_PLAIN("PFXCollectionFileName", PFXCollectionFileName, 28),
      KVR_PLAIN("PFXSourceLibraryFileName", PFXSourceLibraryFileName, 29),
      KVR_PLAIN("MaterialLibraryInterfaceCollectionFileName", MaterialLibraryInterfaceCollectionFileName, 30),
      KVR_PLAIN("LODActorLibraryFileName", LODActorLibraryFileName, 31),
      KVR_PLAIN("LODActorAnimationGroupsRuleFileName", LODActorAnimationGroupsRuleFileName, 32),
      KVR_PLAIN("MiniMapFileName", MiniMapFileName, 33),
      KVR_PLAIN("BaseControlFileName", BaseControlFileName, 34),
      KVR_PLAIN("GenMapZonesFileName", GenMapZonesFileName, 35),
      KVR_PLAIN("GenClimaticZonesFileName", GenClimaticZonesFileName, 36),
      KVR_PLAIN("GenMapObjectsSettingsFileName", GenMapObjectsSettingsFileName, 37),
      KVR_PLAIN("GenConfigFileName", GenConfigFileName, 38),
      KVR_PLAIN("TileGroupsFileName", TileGroupsFileName, 39),
      KVR_PLAIN("TileSubgroupsFileName", TileSubgroupsFileName, 40),
      KVR_PLAIN("ObjectGroupsFileName", ObjectGroupsFileName, 41),
      KVR_PLAIN("ZoneTilesFileName", ZoneTilesFileName, 42),
      KVR_PLAIN("GenTerrainGlobalParamsFileName", GenTerrainGlobalParamsFileName, 66),
      KVR_PLAIN("GenTerrainLocalParamsFileName", GenTerrainLocalParamsFileName, 67),
      KVR_PLAIN("MapCoverCollectionFileName", MapCoverCollectionFileName, 68),
      KVR_PLAIN("CastleTypesFileName", CastleTypesFileName, 43),
      KVR_PLAIN("CastleVariationsFileName", CastleVariationsFileName, 44),
      KVR_PLAIN("TileCollisionTagCollectionFileName", TileCollisionTagCollectionFileName, 45),
      KVR_PLAIN("AngleCollisionTagCollectionFileName", AngleCollisionTagCollectionFileName, 46),
      KVR_PLAIN("PatternCollectionFileName", PatternCollectionFileName, 47),
      KVR_PLAIN("PatternRootDir", PatternRootDir, 48),
      KVR_PLAIN("PatternRootExt", PatternRootExt, 49),
      KVR_PLAIN("TileSeasonLibraryFileName", TileSeasonLibraryFileName, 50),
      KVR_PLAIN("DecalSetListFileName", DecalSetListFileName, 51),
      KVR_PLAIN("RiverDecalManagerFileName", RiverDecalManagerFileName, 52),
      KVR_PLAIN("PreviewVideoLibraryFileName", PreviewVideoLibraryFileName, 72),
      KVR_SETTER("BrushMaterialLibraryFileName", BrushMaterialLibraryFileName, 59),
      KVR_SETTER("PFXMaterialLibraryFileName", PFXMaterialLibraryFileName, 70),
      KVR_SETTER("SelectionBrushFileName", SelectionBrushFileName, 53),
      KVR_SETTER("StretchBrushFileName", StretchBrushFileName, 54),
      KVR_SETTER("ArrowBrushFileName", ArrowBrushFileName, 55),
      KVR_SETTER("CameraElasticFileName", CameraElasticFileName, 56),
      KVR_PLAIN("ProgressBarLoadName", ProgressBarLoadName, 57),
      KVR_PLAIN("ProgressBarSaveName", ProgressBarSaveName, 58),
      KVR_SETTER("UserStateMachineFileName", UserStateMachineFileName, 60),
      KVR_SETTER("LocaleTableFileName", LocaleTableFileName, 61),
      KVR_SETTER("WideTableFileName", WideTableFileName, 62),
      KVR_PLAIN("DMScriptGlobalFileName", DMScriptGlobalFileName, 63),
      {"TrackPointLibraryFileName", 65, true,
       [](const TXResource& r) -> std::string { return r.TrackPointLibraryFileName; },
       [](TXResource& r, const std::string& v) { r.SetTrackPointLibraryFileName(v); }},
      {"AnimationsLibraryFileName", 64, true,
       [](const TXResource& r) -> std::string { return r.AnimationsLibraryFileName; },
       [](TXResource& r, const std::string& v) { r.SetAnimationsLibraryFileName(v); }},
      {"LightShaderFileName", 71, true, [](const TXResource& r) -> std::string { return r.LightShaderFileName; },
       [](TXResource& r, const std::string& v) { r.SetLightShaderFileName(v); }},
      KVR_PLAIN("LightPatternsLibraryFileName", LightPatternsLibraryFileName, 73),
      KVR_PLAIN("GlobalMapSettingsFileName", GlobalMapSettingsFileName, 74),
      KVR_SETTER("LocaleTableListFileName", LocaleTableListFileName, 75),
      KVR_SETTER("WideTableListFileName", WideTableListFileName, 76),
      KVR_SETTER("PHDRMaterialLibraryFileName", PHDRMaterialLibraryFileName, 77),
      KVR_SETTER("PHDRShaderLibFileName", PHDRShaderLibFileName, 78),
      KVR_MAPNAME("MapStateMachineFileName", MapStateMachineFileName, 79),
      KVR_MAPNAME("MapInitState", MapInitState, 80),
      KVR_MAPNAME("MapSaveState", MapSaveState, 81),
      KVR_MAPNAME("MapLoadState", MapLoadState, 82),
      KVR_MAPNAME("MapLoadFullState", MapLoadFullState, 83),
      KVR_MAPFLAG("MapStateMachineStore", MapStateMachineStore, 84),
      KVR_MAPFLAG("MapStackStore", MapStackStore, 85),
      KVR_MAPFLAG("MapStateMachineReset", MapStateMachineReset, 86),
      KVR_MAPFLAG("MapInfoStructStore", MapInfoStructStore, 87),
      KVR_MAPFLAG("MapInfoStructReset", MapInfoStructReset, 88),
      KVR_PLAIN("HelloScreenLocale", HelloScreenLocale, 90),
      {"DisplayMode", 91, true,
       [](const TXResource& r) -> std::string { return EnumValueToName(cXDisplayModeNames, r.DisplayMode); },
       [](TXResource& r, const std::string& v) {
         // dmUndef goes in as the fallback. A missing key arrives here as empty text because this
         // entry has EmptyDefault set, so the mode of an earlier set does not carry over.
         r.DisplayMode = TXDisplayMode(EnumNameToOrdinal(cXDisplayModeNames, v, dmUndef));
       }},
      {"GUITextureLibraryFileName", 69, true,
       [](const TXResource& r) -> std::string { return r.GUITextureLibraryFileName; },
       [](TXResource& r, const std::string& v) { r.GUITextureLibraryFileName = v; }},
  }};
  return defs;
}

#undef KVR_PLAIN
#undef KVR_SETTER
#undef KVR_MAPNAME
#undef KVR_MAPFLAG

// Kept out of the table because RunLoadScript has to read it before the other keys, while the
// script can still work on the section.
constexpr const char* cOnLoadScriptKey = "OnLoadScriptFileName";
// The gap in the Written numbers: WriteKeys puts the script's key just before the entry numbered
// 90.
constexpr int cOnLoadScriptWritten = 89;

// Replaces a value that is empty or holds only blanks. Any other value stays exactly as it is,
// including spaces around it, since the trimmed copy serves for the test alone.
void BlankGives(std::string& value, const char* fallback) {
  if (Trim(value).empty()) value = fallback;
}

}  // namespace

// ---- Creation ----

TXResource::TXResource(TXProject* project) : FProject(project) {
  // The makers are read here once. One that is installed later has no effect on a set that already
  // exists.
  const TXResourceMakers& makers = ResourceMakers();
  // A set can exist without a project; the tree is then null and the steps that connect to the
  // scene are skipped.
  TXRenderTree* tree = project ? project->RenderTree() : nullptr;
  FCursors = std::make_unique<TXCursorsCollection>();
  // The cursor layer gets a bare pointer while the set stays the owner, which is why the
  // destructor has to take it back.
  if (project)
    if (TXCursorLayer* cursor = project->CursorLayer()) cursor->SetCursors(FCursors.get());
  FFonts = std::make_unique<TXFontCollection>();
  FWideFonts = std::make_unique<TXWideFontCollection>();
  FProgressBars = std::make_unique<TXProgressBarCollection>();
  FTileBlocks = std::make_unique<TXTileBlockLibrary>();
  FTileBlocks->TileBlocksLibMatFileName.clear();
  // The library is built with a null collection when there is no tree or when the tree's cliff
  // collection is of another class.
  FCliffBlockSets = std::make_unique<TXCliffBlockSetLibrary>(
      tree ? dynamic_cast<TXDummyCollection*>(tree->SceneCliffCollection()) : nullptr);
  FTerrainSets = std::make_unique<TXTerrainSetLibrary>();
  // From here on the libraries are linked by bare pointers: season sets to terrain sets, terrain
  // sets to cliff and tile blocks. The links rely on these objects staying at the same address, so
  // later loads and clears refill the objects and do not replace them.
  FTerrainSets->SetCliffBlockSetLibrary(FCliffBlockSets.get());
  FTerrainSets->SetTileBlockLibrary(FTileBlocks.get());
  FSeasonSets = std::make_unique<TXSeasonSetLibrary>();
  FSeasonSets->SetTerrainSetLibrary(FTerrainSets.get());
  // Closes the circle, as the season sets already reach the cliff blocks through the terrain sets.
  // It can be set only now that the season library exists.
  FCliffBlockSets->SeasonSetLibrary = FSeasonSets.get();
  // An installed maker supplies the real decal library; otherwise the plain role object stands in,
  // and the calls on FDecals below work the same way.
  FDecals = MakeOrPlain<TXDecalLibraryRole>(makers.Decals);
  if (tree && tree->Terrain()) FDecals->SetHeightField(tree->Terrain()->HeightField());
  FButtons = std::make_unique<TXButtonCollection>();
  FGUITextures = std::make_unique<TKVRTextureLibrary>();
  // The button materials look up their textures in the GUI texture library. LoadLibraries clears
  // and refills that same object, so this link has to be made only once.
  if (TKVRMaterialLibrary* materials = FButtons->MaterialLibraryInterface().MaterialLibrary())
    materials->SetTextureLibrary(FGUITextures.get());
  FPFXMaterials = std::make_unique<TXMaterialLibraryInterface>();
  FSoundLibraries = MakeOrPlain<TXSoundLibrariesRole>(makers.SoundLibraries);
  FEffects = MakeOrPlain<TXParticleEffectsRole>(makers.ParticleEffects);
  // The effects borrow the interface object that SetPFXMaterialLibraryFileName fills later, so a
  // material file loaded afterwards reaches them without another call.
  FEffects->SetMaterialInterface(FPFXMaterials.get());
  FParticleSources = MakeOrPlain<TXParticleSourcesRole>(makers.ParticleSources);
  FInterfaces = std::make_unique<TXMaterialLibraryInterfaceCollection>();
  FLODActors = std::make_unique<TXLODActorLibrary>();
  // The actor library points to the interface collection, which therefore has to be created first.
  FLODActors->SetMaterialLibraryInterfaceCollection(FInterfaces.get());
  // The races take the actor library and the project's machine library; the latter is null without
  // a project.
  FRaces = std::make_unique<TXRaces>(FLODActors.get(), project ? &project->MachineLibrary() : nullptr);
  FTileTags = std::make_unique<TXTileCollisionTagCollection>();
  FAngleTags = std::make_unique<TXAngleCollisionTagCollection>();
  FBrushMaterials = std::make_unique<TXMaterialLibraryInterface>();
  FTrackPoints = std::make_unique<TXTrackPointLibrary>();
  FAnimations = std::make_unique<TXAnimationsLibrary>();
  // Animations and track points load from separate files, each through its own setter; this
  // pointer connects them.
  FAnimations->TrackPointLibrary = FTrackPoints.get();
  FPatterns = MakeOrPlain<TXPatternLibraryRole>(makers.Patterns);
  FTileSeasons = std::make_unique<TXTileSeasonLibrary>();
  FLightPatterns = std::make_unique<TXLightPatterns>();
  FLocaleTable = std::make_unique<TXLocaleTable>();
  FLocaleTable->FileName.clear();
  FWideTable = std::make_unique<TXWideTable>();
  FWideTable->FileName.clear();
  FLocaleTableList = std::make_unique<TXLocaleTableList>();
  FWideTableList = std::make_unique<TXWideTableList>();
  if (makers.DecalSets)
    if (std::unique_ptr<TXResourceFileTarget> sets = makers.DecalSets()) FDecalSets = std::move(sets);
  // Guarantees that FDecalSets is not null for the lifetime of the set.
  if (!FDecalSets) FDecalSets = std::make_unique<TXNoDecalSets>();
  // The map's water and cover take the libraries when the map was made before the set.
  if (TXMap* map = Map()) FDecals->SetHeightField(map->Terrain() ? map->Terrain()->HeightField() : nullptr);
}

// Detaches the cursor layer before the members are destroyed, which happens after this body. The
// layer is left alone if it holds another collection by now, so a newer set that has installed its
// own cursors keeps them.
TXResource::~TXResource() {
  if (FProject)
    if (TXCursorLayer* cursor = FProject->CursorLayer(); cursor && cursor->Cursors() == FCursors.get())
      cursor->SetCursors(nullptr);
}

// Null without a project and also when the project's map is not a TXMap. Callers test the result
// each time and do not store it, so a map exchanged in the project is picked up at the next call.
TXMap* TXResource::Map() const { return FProject ? dynamic_cast<TXMap*>(&FProject->Map()) : nullptr; }

// Looks the library up by name on each call, so the result follows both the stored name and the
// current contents of FSoundLibraries.
TXSoundLibraryRole* TXResource::SoundLibraryAmbient() const { return FSoundLibraries->FindLibrary(SoundLibraryAmbientName); }
TXSoundLibraryRole* TXResource::SoundLibraryVolumes() const { return FSoundLibraries->FindLibrary(SoundLibraryVolumesName); }

// ---- Names ----

std::string TXResource::Local(const std::string& name) const {
  // An empty name stays empty. Otherwise the directory alone would come out as if it were a file
  // name.
  if (name.empty()) return {};
  std::string resolved;
  // The directory and name are joined without a separator, so FDirPath has to end with one. With
  // "data\" and "races.cfg" the name tested is "data\races.cfg". A name that ConfineFileName
  // refuses comes back empty, which callers treat like no name.
  return ConfineFileName(FDirPath + name, resolved) ? resolved : std::string();
}

// The counterpart of Local for names that do not depend on the set's directory. With FDirPath
// "data\", the name "a.cfg" is tested as "a.cfg" here, but as "data\a.cfg" in Local. An empty or
// refused name gives empty text in both.
std::string TXResource::AsGiven(const std::string& name) {
  if (name.empty()) return {};
  std::string resolved;
  return ConfineFileName(name, resolved) ? resolved : std::string();
}

// False for an empty name, a refused name and a missing file alike, so a setter that tests this
// needs no further checks on the name.
bool TXResource::LocalExists(const std::string& name) const {
  const std::string local = Local(name);
  return !local.empty() && FileStreamExists(local);
}

// A member form of the cast, with the same null result for an object that takes no resource files.
TXResourceFileTarget* TXResource::FileTarget(TObject* object) const { return AsTarget(object); }

// The key tells the target which of its files is meant, since one object can take several: the
// wall constructor gets two and the map generator three. A null target is skipped, but an empty
// file name is passed on.
void TXResource::LoadTarget(TXResourceFileTarget* target, const char* key, const std::string& fileName) {
  if (target) target->LoadResourceFile(key, fileName);
}

// ---- Setters: load and remember ----

#define KVR_LOAD_AND_REMEMBER(prop, load)   \
  void TXResource::Set##prop(const std::string& name) { \
    if (!LocalExists(name)) return;         \
    const std::string file = Local(name);   \
    load;                                   \
    prop = name;                            \
  }

// Each of these setters loads the resolved file and then stores the name as it was given, without
// the directory. An empty, refused or missing file leaves both the library and the stored name
// unchanged, so these setters cannot be used to empty a name; Clear writes to the fields directly
// for that reason.
KVR_LOAD_AND_REMEMBER(RacesFileName, FRaces->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(TileBlockLibraryFileName, FTileBlocks->LoadFromFile(file, false))
KVR_LOAD_AND_REMEMBER(CliffBlockSetLibraryFileName, FCliffBlockSets->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(CliffBlockSetLibraryMaterialsFileName, FCliffBlockSets->LoadMaterials(file))
KVR_LOAD_AND_REMEMBER(TerrainSetlibraryFileName, FTerrainSets->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(SeasonSetLibraryFileName, {
  FSeasonSets->LoadFromFile(file);
  if (TXMap* map = Map()) map->SetSeasonSet(FSeasonSets->GetCurrent());
})
KVR_LOAD_AND_REMEMBER(DecalCollectionFileName, FDecals->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(ButtonCollectionFileName, FButtons->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(ButtonCollectionMaterialFileName, FButtons->MaterialLibraryInterface().LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(SoundLibraryCollectionFileName, FSoundLibraries->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(PFXCollectionFileName, FEffects->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(PFXSourceLibraryFileName, FParticleSources->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(MiniMapFileName, {
  if (TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr)
    LoadMiniMap(tree, file);
})
KVR_LOAD_AND_REMEMBER(BaseControlFileName, {
  if (TXBaseControl* gui = FProject ? FProject->GuiRoot() : nullptr) gui->LoadFromFile(file);
})
KVR_LOAD_AND_REMEMBER(CursorsFileName, FCursors->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(FontCollectionFileName, FFonts->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(WideFontCollectionFileName, FWideFonts->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(ProgressBarCollectionFileName, FProgressBars->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(TileCollisionTagCollectionFileName, FTileTags->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(AngleCollisionTagCollectionFileName, FAngleTags->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(PatternCollectionFileName, FPatterns->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(TileSeasonLibraryFileName, FTileSeasons->LoadFromFile(file))
KVR_LOAD_AND_REMEMBER(DecalSetListFileName, FDecalSets->LoadResourceFile("DecalSetListFileName", file))
KVR_LOAD_AND_REMEMBER(RiverDecalManagerFileName, FDecalSets->LoadResourceFile("RiverDecalManagerFileName", file))
KVR_LOAD_AND_REMEMBER(LightPatternsLibraryFileName, FLightPatterns->LoadFromFile(file))
// With a condition: the name is stored whenever the file exists.
KVR_LOAD_AND_REMEMBER(WaterLibraryFileName, {
  if (TXMap* map = Map()) map->WaterManager().LoadFromFile(file);
})
KVR_LOAD_AND_REMEMBER(BloomCollectionFileName, {
  if (TXMap* map = Map()) map->PHDRCollection().LoadFromFile(file);
})
// Name kept in the table or list object first, then loaded.
KVR_LOAD_AND_REMEMBER(LocaleTableFileName, {
  FLocaleTable->FileName = name;
  FLocaleTable->LoadFromFile(file);
  FLocaleTable->FileName = name;
})
KVR_LOAD_AND_REMEMBER(WideTableFileName, {
  FWideTable->FileName = name;
  FWideTable->LoadFromFile(file);
  FWideTable->FileName = name;
})
KVR_LOAD_AND_REMEMBER(LocaleTableListFileName, {
  FLocaleTableList->FileName = name;
  FLocaleTableList->LoadListFromFile(file);
  FLocaleTableList->FileName = name;
})
KVR_LOAD_AND_REMEMBER(WideTableListFileName, {
  FWideTableList->FileName = name;
  FWideTableList->LoadListFromFile(file);
  FWideTableList->FileName = name;
})
// The post-processing object loads first, then keeps the name.
KVR_LOAD_AND_REMEMBER(PHDRMaterialLibraryFileName, {
  if (TXPHDR* phdr = FProject && FProject->RenderTree() ? FProject->RenderTree()->PHDR() : nullptr) {
    // The object opens the resolved path, but the name it keeps is the one relative to the set's
    // directory.
    phdr->LoadMaterialLibrary(file);
    phdr->MaterialLibraryFileName = name;
  }
})
KVR_LOAD_AND_REMEMBER(PHDRShaderLibFileName, {
  if (TXPHDR* phdr = FProject && FProject->RenderTree() ? FProject->RenderTree()->PHDR() : nullptr) {
    // Same order as for the material library. Without a project, tree or post-processing object
    // nothing is loaded, yet the set still stores the name if the file exists.
    phdr->LoadShaderFiles(file);
    phdr->ShaderLibFileName = name;
  }
})
// Remember-only: the next LoadFromStream loads the file.
KVR_LOAD_AND_REMEMBER(TileBlocksLibMatFileName, (void)file)
KVR_LOAD_AND_REMEMBER(CoverManagerFileName, (void)file)
KVR_LOAD_AND_REMEMBER(DecalCollectionMaterialFileName, (void)file)
KVR_LOAD_AND_REMEMBER(MaterialLibraryInterfaceCollectionFileName, (void)file)
KVR_LOAD_AND_REMEMBER(LODActorLibraryFileName, (void)file)

#undef KVR_LOAD_AND_REMEMBER

void TXResource::SetEnvironmentFileName(const std::string& name) {
  // Written out by hand because the name is stored only if an environment that takes resource
  // files is present. The macro's setters would keep the name even without a receiver.
  TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr;
  TXResourceFileTarget* environment = tree ? AsTarget(tree->Environment()) : nullptr;
  if (!environment || !LocalExists(name)) return;
  environment->LoadResourceFile("EnvironmentFileName", Local(name));
  EnvironmentFileName = name;
}

// ---- Setters: forwarded as given ----

void TXResource::SetSelectionBrushFileName(const std::string& name) {
  // The brush is loaded from the name as given, without the set's directory. A refused name
  // reaches the brush as empty text.
  if (TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr)
    if (tree->SelectionBrush()) tree->SelectionBrush()->LoadFromFile(AsGiven(name));
  // Stored whether or not a brush was there or the file exists, so a save writes the name back
  // unchanged.
  SelectionBrushFileName = name;
}

// Stores the name first and unconditionally; the brush itself gets the file only if it is a
// resource file target.
void TXResource::SetStretchBrushFileName(const std::string& name) {
  StretchBrushFileName = name;
  if (TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr)
    LoadTarget(AsTarget(tree->StretchBrush()), "StretchBrushFileName", AsGiven(name));
}

void TXResource::SetArrowBrushFileName(const std::string& name) {
  ArrowBrushFileName = name;
  if (TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr)
    if (tree->ArrowBrush()) tree->ArrowBrush()->LoadFromFile(AsGiven(name));
}

// An empty or refused name is stored, but the camera keeps the settings it has, as nothing is
// loaded.
void TXResource::SetCameraElasticFileName(const std::string& name) {
  CameraElasticFileName = name;
  if (auto* camera = FProject ? dynamic_cast<TXCamera*>(FProject->Camera()) : nullptr)
    if (const std::string file = AsGiven(name); !file.empty()) camera->LoadSettingsFromFile(file);
}

void TXResource::SetLightShaderFileName(const std::string& name) {
  // Without a project even the name is not taken over, unlike in the brush and camera setters
  // above.
  if (!FProject) return;
  LightShaderFileName = name;
  TXRenderTree* tree = FProject->RenderTree();
  if (auto* shadowMap = tree ? dynamic_cast<TXShadowMap*>(tree->ShadowMap()) : nullptr)
    if (const std::string file = AsGiven(name); !file.empty()) shadowMap->GetLightShader()->LoadFromFile(file);
}

// Resolves the name without the set's directory, and leaves materials and name as they are when
// the file is missing. LoadLibraries does not load this file, so this setter is the place where it
// happens.
void TXResource::SetBrushMaterialLibraryFileName(const std::string& name) {
  const std::string file = AsGiven(name);
  if (file.empty() || !FileStreamExists(file)) return;
  FBrushMaterials->LoadFromFile(file);
  BrushMaterialLibraryFileName = name;
}

// Works like the brush materials. FEffects holds a pointer to FPFXMaterials, so the file must be
// loaded into the existing object and not into a new one.
void TXResource::SetPFXMaterialLibraryFileName(const std::string& name) {
  const std::string file = AsGiven(name);
  if (file.empty() || !FileStreamExists(file)) return;
  FPFXMaterials->LoadFromFile(file);
  PFXMaterialLibraryFileName = name;
}

// The state machine belongs to the user's profile and not to this set, so it can already hold a
// file from elsewhere.
void TXResource::SetUserStateMachineFileName(const std::string& name) {
  UserStateMachineFileName = name;
  if (!FProject) return;
  TXStateMachine& machine = FProject->UserProfile().StateMachine();
  // Skips the load when the machine already has this file, ignoring case. Loading a set again
  // therefore does not reload the user's machine.
  if (SameText(name, machine.FileName())) return;
  if (const std::string file = AsGiven(name); !file.empty()) machine.LoadFromFile(file);
}

// An empty or refused name changes the stored name only; the track points already loaded stay
// until Clear or another load.
void TXResource::SetTrackPointLibraryFileName(const std::string& name) {
  TrackPointLibraryFileName = name;
  if (const std::string file = AsGiven(name); !file.empty()) FTrackPoints->LoadFromFile(file);
}

// The library's FileName is set after the load, so that it ends up with the name as given and not
// with the resolved path. It is updated even when nothing was loaded.
void TXResource::SetAnimationsLibraryFileName(const std::string& name) {
  AnimationsLibraryFileName = name;
  if (const std::string file = AsGiven(name); !file.empty()) FAnimations->LoadFromFile(file);
  FAnimations->FileName = name;
}

// The name must be stored before the lookup, because SoundLibraryAmbient reads this field. A name
// without a library passes on whatever FindLibrary gives for it.
void TXResource::SetSoundLibraryAmbientName(const std::string& name) {
  SoundLibraryAmbientName = name;
  if (TXMap* map = Map()) map->AmbientSound().SetLibrary(SoundLibraryAmbient());
}

// Same order as above: field first, then lookup. The library goes to the tree's sound volumes, if
// they are of a class that uses sound libraries.
void TXResource::SetSoundLibraryVolumesName(const std::string& name) {
  SoundLibraryVolumesName = name;
  if (TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr)
    if (auto* volumes = dynamic_cast<TXSoundLibraryUserRole*>(tree->SoundVolumes()))
      volumes->SetSoundLibrary(SoundLibraryVolumes());
}

// ---- The map's state machine, state names and flags ----

std::string TXResource::MapStateMachineFileName() const {
  // The name is read from the map's machine and not from a copy in the set; without a map or a
  // machine it is empty.
  TXMap* map = Map();
  return map && map->StateMachine() ? map->StateMachine()->FileName() : std::string();
}

void TXResource::SetMapStateMachineFileName(const std::string& name) {
  TXMap* map = Map();
  // A missing file leaves the map's current machine as it is. The machine is loaded in place, so
  // the map must already have one.
  if (!map || !map->StateMachine() || !LocalExists(name)) return;
  map->StateMachine()->LoadFromFile(Local(name));
  map->StateMachine()->SetOwner(map);
  map->StateMachine()->SetFileName(FDirPath + name);
}

#define KVR_MAP_FIELD(prop, field, type, none)                         \
  type TXResource::prop() const {                                      \
    TXMap* map = Map();                                                \
    return map ? map->field : none;                                    \
  }                                                                    \
  void TXResource::Set##prop(const type& value) {                     \
    if (TXMap* map = Map()) map->field = value;                        \
  }

// The values themselves are in the map. Without a map the getters return empty text and the
// setters drop the value, so a map has to exist before the set is read if the state names are to
// arrive.
KVR_MAP_FIELD(MapInitState, InitState, std::string, std::string())
KVR_MAP_FIELD(MapSaveState, SaveState, std::string, std::string())
KVR_MAP_FIELD(MapLoadState, LoadState, std::string, std::string())
KVR_MAP_FIELD(MapLoadFullState, LoadFullState, std::string, std::string())
#undef KVR_MAP_FIELD

#define KVR_MAP_FLAG(prop, field)                      \
  bool TXResource::prop() const {                      \
    TXMap* map = Map();                                \
    return map && map->field;                          \
  }                                                    \
  void TXResource::Set##prop(bool value) {             \
    if (TXMap* map = Map()) map->field = value;        \
  }

KVR_MAP_FLAG(MapStateMachineStore, StateMachineStore)
KVR_MAP_FLAG(MapStackStore, StackStore)
KVR_MAP_FLAG(MapStateMachineReset, StateMachineReset)
KVR_MAP_FLAG(MapInfoStructStore, InfoStructStore)
KVR_MAP_FLAG(MapInfoStructReset, InfoStructReset)
#undef KVR_MAP_FLAG

// ---- Library properties ----

void TXResource::AssignRaces(const TXRaces* source) {
  // Null and the set's own library are ignored; the second test avoids assigning the object to
  // itself.
  if (source && source != FRaces.get()) FRaces->Assign(source);
}

// Copies into the existing object. FTerrainSets holds a pointer to it, and exchanging the object
// would leave that pointer dangling.
void TXResource::AssignTileBlockLibrary(const TXTileBlockLibrary* source) {
  if (source && source != FTileBlocks.get()) FTileBlocks->Assign(source);
}

// The terrain sets point to this library as well, so its contents change while the object stays.
void TXResource::AssignCliffBlockSetLibrary(const TXCliffBlockSetLibrary* source) {
  if (source && source != FCliffBlockSets.get()) FCliffBlockSets->Assign(*source);
}

// The contents change in place here too, so the collection object handed out by the set remains
// the same one.
void TXResource::AssignButtonCollection(const TXButtonCollection* source) {
  if (source && source != FButtons.get()) FButtons->Assign(source);
}

// FRaces was constructed with a pointer to this library, which is another reason to assign and not
// replace.
void TXResource::AssignLODActorLibrary(const TXLODActorLibrary* source) {
  if (source && source != FLODActors.get()) FLODActors->Assign(*source);
}

// ---- The resource-set file ----

void TXResource::LoadFromFile(const std::string& fileName) {
  // A missing file ends the load silently and the set keeps its contents.
  if (!FileStreamExists(fileName)) return;
  // Others may read the file while it is open here but may not write to it, so the parser does not
  // meet a half-changed file.
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmOpenRead | fmShareDenyWrite);
  // release() gives up ownership and the true tells LoadFromStream to delete the stream. Keeping
  // the unique_ptr as owner would delete it twice.
  if (stream) LoadFromStream(stream.release(), true);
}

// Runs before ReadKeys on the same section object, so a script that changes values in the section
// through its handle affects what is read afterwards.
void TXResource::RunLoadScript(TKVRParserStruct& section) {
  // The current name serves as default, so a file without this key runs the script the set already
  // names.
  OnLoadScriptFileName = section.ReadString(cOnLoadScriptKey, OnLoadScriptFileName);
  const std::string file = AsGiven(OnLoadScriptFileName);
  // The name has been stored by now, even if there is no project or the file name is refused and
  // no script can run.
  if (!FProject || file.empty()) return;
  TXIntRegisterWriter writer = IntRegisterWriter();
  // The script finds the section's handle in integer register 0. Without a writer the script still
  // runs, but gets no handle this way.
  if (writer) writer(0, TXDMScript::HandleOfParserStruct(&section));
  FProject->EvaluateFile(file);
  // Puts register 0 back to zero, so that a later script does not pick up the handle of a section
  // that no longer exists.
  if (writer) writer(0, 0);
  // The document goes with this load: its handle must not outlive it.
  TXScriptHandleTable::Instance().Forget(&section);
}

// Reads each key through its table entry in table order. Setter entries act at once, while the
// plain names wait for LoadLibraries.
void TXResource::ReadKeys(const TKVRParserStruct& section) {
  for (const TKeyDef& def : KeyDefs()) {
    // For most entries a missing key keeps the present value. Entries with EmptyDefault start from
    // empty text, so a file without them resets the name.
    const std::string current = def.EmptyDefault ? std::string() : def.Get(*this);
    // Set is called even if the key is missing. A setter entry then receives its own current name
    // and may load that file again.
    def.Set(*this, section.ReadString(def.Key, current));
    const std::string_view key = def.Key;
    // By this point in the table all three generator names have been read, so a blank one is
    // really absent and not just still to come.
    if (key == "MapCoverCollectionFileName") {
      // Blank names get a default before LoadLibraries runs. The default is a name like any other
      // there: it is joined to FDirPath by Local.
      BlankGives(GenTerrainGlobalParamsFileName, ".\\data\\generator\\globalparams.cfg");
      BlankGives(GenTerrainLocalParamsFileName, ".\\data\\generator\\localparams.cfg");
      BlankGives(MapCoverCollectionFileName, ".\\data\\generator\\mapcover.cfg");
    } else if (key == "TileSeasonLibraryFileName") {
      // Same pattern for the pattern and tile season names, once the last of the four has been
      // read.
      BlankGives(PatternCollectionFileName, ".\\data\\pattern\\pattern.cfg");
      BlankGives(PatternRootDir, ".\\data\\pattern\\");
      // The extension includes its dot.
      BlankGives(PatternRootExt, ".pattern");
      BlankGives(TileSeasonLibraryFileName, ".\\data\\tileseason\\tileseason.cfg");
    }
  }
}

// With handOver set, the caller gives the stream away and must not touch it again, even if the
// parse fails. Without it, the caller still owns the stream afterwards.
void TXResource::LoadFromStream(TStream* stream, bool handOver) {
  if (!stream) return;
  TKVRParserEx doc;
  const bool parsed = doc.LoadFromStream(stream);
  // The parser has taken in the document by now, so the stream can go before the script and the
  // libraries run.
  if (handOver) delete stream;
  // Returns before anything in the set has changed, so a document that cannot be parsed, or an
  // empty one, leaves the loaded set in place.
  if (!parsed || doc.GetCount() == 0) return;
  // The first section holds the whole set; further sections are not looked at.
  TKVRParserStruct* section = doc.GetSection(0);
  if (!section) return;
  // 2.
  RunLoadScript(*section);
  // 3.
  ReadKeys(*section);
  // 4.
  LoadLibraries();
}

// Fills the libraries from the stored names. The order follows their links: blocks before terrain
// sets, terrain sets before season sets, libraries before whatever looks something up in them. A
// name that is empty or refused is passed on as empty text, without a test here.
void TXResource::LoadLibraries() {
  TXMap* map = Map();
  TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr;
  // 1.
  FTileBlocks->TileBlocksLibMatFileName = FDirPath + TileBlocksLibMatFileName;
  // The material file's name is put into the library beforehand, so it is already there when the
  // blocks load.
  FTileBlocks->LoadFromFile(Local(TileBlockLibraryFileName), false);
  // 2.
  FCliffBlockSets->LoadMaterials(Local(CliffBlockSetLibraryMaterialsFileName));
  FCliffBlockSets->LoadFromFile(Local(CliffBlockSetLibraryFileName));
  // 3.
  if (map) {
    // Water, cover and post-processing belong to the map. Without a map these files are not
    // opened, though their names stay in the set.
    map->WaterManager().LoadFromFile(Local(WaterLibraryFileName));
    map->CoverManager().LoadFromFile(Local(CoverManagerFileName));
    map->PHDRCollection().LoadFromFile(Local(BloomCollectionFileName));
  }
  // 4.
  FTerrainSets->SetCliffBlockSetLibrary(FCliffBlockSets.get());
  // The links are set again before the load, by which time steps 1 and 2 have filled both block
  // libraries.
  FTerrainSets->SetTileBlockLibrary(FTileBlocks.get());
  FTerrainSets->LoadFromFile(Local(TerrainSetlibraryFileName));
  // 5.
  FSeasonSets->SetTerrainSetLibrary(FTerrainSets.get());
  // Needs the terrain sets of step 4, which the season sets refer to.
  FSeasonSets->LoadFromFile(Local(SeasonSetLibraryFileName));
  // The map keeps what GetCurrent returns, so it has to be given again after the library was
  // reloaded.
  if (map) map->SetSeasonSet(FSeasonSets->GetCurrent());
  // 6.
  FRaces->LoadFromFile(Local(RacesFileName));
  // 7.
  FDecals->LoadMaterials(Local(DecalCollectionMaterialFileName));
  FDecals->LoadFromFile(Local(DecalCollectionFileName));
  // The height field is fetched from the tree again, in case the terrain was not there yet when
  // the set was constructed.
  if (tree && tree->Terrain()) FDecals->SetHeightField(tree->Terrain()->HeightField());
  // 8.
  if (tree) LoadTarget(AsTarget(tree->Environment()), "EnvironmentFileName", Local(EnvironmentFileName));
  // 9.
  FGUITextures->Clear();
  // The library was emptied just before, so without a usable name no textures of the previous set
  // remain.
  if (const std::string file = AsGiven(GUITextureLibraryFileName); !file.empty()) FGUITextures->LoadFromFile(file);
  // 10.
  FButtons->LoadFromFile(Local(ButtonCollectionFileName));
  // The textures of step 9 are in place by now; the button materials refer to that library.
  FButtons->MaterialLibraryInterface().LoadFromFile(Local(ButtonCollectionMaterialFileName));
  // 11.
  FCursors->LoadFromFile(Local(CursorsFileName));
  FFonts->LoadFromFile(Local(FontCollectionFileName));
  FWideFonts->LoadFromFile(Local(WideFontCollectionFileName));
  FProgressBars->LoadFromFile(Local(ProgressBarCollectionFileName));
  // 12.
  if (map) {
    // The map stores positions and not names, so they are looked up anew after each load of the
    // progress bars. The same bar may sit at another index in the new file.
    map->PBarActiveLoadIndex = FProgressBars->IndexOfName(ProgressBarLoadName);
    map->PBarActiveSaveIndex = FProgressBars->IndexOfName(ProgressBarSaveName);
  }
  // 13.
  if (FProject) LoadTarget(AsTarget(&FProject->SoundManager()), "SoundManagerFileName", AsGiven(SoundManagerFileName));
  // 14.
  FSoundLibraries->LoadFromFile(Local(SoundLibraryCollectionFileName));
  // Each setter is called with its own stored name. The name does not change, but the lookup runs
  // again, so the map and the sound volumes get libraries from the collection just loaded and not
  // ones from before.
  SetSoundLibraryAmbientName(SoundLibraryAmbientName);
  SetSoundLibraryVolumesName(SoundLibraryVolumesName);
  // 15.
  FEffects->LoadFromFile(Local(PFXCollectionFileName));
  FParticleSources->LoadFromFile(Local(PFXSourceLibraryFileName));
  // 16.
  FInterfaces->LoadFromFile(Local(MaterialLibraryInterfaceCollectionFileName));
  // 17.
  FLODActors->LoadAAGroupsFromFile(Local(LODActorAnimationGroupsRuleFileName));
  // The group rules are read before the actors, and the groups are built last, when both are
  // present.
  FLODActors->LoadFromFile(Local(LODActorLibraryFileName));
  FLODActors->BuildAAGroups();
  // 18.
  if (tree) LoadMiniMap(tree, Local(MiniMapFileName));
  // The GUI root loads after the buttons, cursors, fonts and progress bars of steps 10 and 11.
  if (TXBaseControl* gui = FProject ? FProject->GuiRoot() : nullptr) gui->LoadFromFile(Local(BaseControlFileName));
  // 19.
  FTileTags->LoadFromFile(Local(TileCollisionTagCollectionFileName));
  FAngleTags->LoadFromFile(Local(AngleCollisionTagCollectionFileName));
  // The terrain tags the world grid's cells from these tables when a map hands it over.
  if (auto* terrain = tree ? dynamic_cast<TXTerrain*>(tree->Terrain()) : nullptr) {
    // The functions below capture these bare pointers and not the set. Later loads refill the same
    // objects, so the terrain sees new tables without being set up again, but it must not call the
    // functions once the set is destroyed.
    TXAngleCollisionTagCollection* angles = FAngleTags.get();
    TXTileCollisionTagCollection* tiles = FTileTags.get();
    // The order of the four functions has to match the members of TagTables: angle to tag, test
    // for a known tag, tile block name to tag, and the steps between tags.
    terrain->TagTables = {[angles](float a) { return angles->TagOfAngle(a); },
                          [angles](int32_t tag) { return angles->HasTag(tag); },
                          [tiles](const std::string& name) { return tiles->TagOfTileBlock(name); },
                          [angles] { return angles->TagSteps(); }};
  }
  // 20.
  FPatterns->RootDir = PatternRootDir;
  // Directory and extension have to be in place before LoadFromFile. They are handed over as
  // written, without FDirPath in front.
  FPatterns->RootExt = PatternRootExt;
  FPatterns->LoadFromFile(Local(PatternCollectionFileName));
  FTileSeasons->LoadFromFile(Local(TileSeasonLibraryFileName));
  // 21.
  FDecalSets->LoadResourceFile("DecalSetListFileName", Local(DecalSetListFileName));
  // Both files go to the same object, which can tell them apart only by the key.
  FDecalSets->LoadResourceFile("RiverDecalManagerFileName", Local(RiverDecalManagerFileName));
  if (FProject) {
    // 22.
    TXResourceFileTarget* walls = AsTarget(&FProject->WallConstructor());
    // The target is null if the wall constructor takes no resource files; LoadTarget then skips
    // both calls.
    LoadTarget(walls, "CastleTypesFileName", Local(CastleTypesFileName));
    LoadTarget(walls, "CastleVariationsFileName", Local(CastleVariationsFileName));
    // 23.
    TXResourceFileTarget* generator = AsTarget(&FProject->MapGen());
    // The three names are never blank after ReadKeys, which has put in defaults where needed.
    LoadTarget(generator, "GenTerrainGlobalParamsFileName", Local(GenTerrainGlobalParamsFileName));
    LoadTarget(generator, "GenTerrainLocalParamsFileName", Local(GenTerrainLocalParamsFileName));
    LoadTarget(generator, "MapCoverCollectionFileName", Local(MapCoverCollectionFileName));
  }
  // 24.
  FLightPatterns->LoadFromFile(Local(LightPatternsLibraryFileName));
  // 25.
  if (FProject) LoadTarget(AsTarget(&FProject->GlobalMapGen()), "GlobalMapSettingsFileName", Local(GlobalMapSettingsFileName));
  // 26.
  if (tree && FFonts->Count() > 0 && FFonts->GetItem(0) && FFonts->GetItem(0)->Font())
    for (TXPerfView* view : {tree->PerfView(), tree->PerfViewRender(), tree->PerfViewProgress()})
      if (view) view->SetBitmapFont(FFonts->GetItem(0)->Font());
  // 27.
  FWideFonts->DefaultRangeFirst = FWideTable->MinChar;
  // Both limits come from the wide table, which is not loaded in this method: SetWideTableFileName
  // has done that while the keys were read.
  FWideFonts->DefaultRangeLast = FWideTable->MaxChar;
}

// Writes the keys in Written order, which differs from the reading order.
// GUITextureLibraryFileName, for example, is read last but written as number 69.
void TXResource::WriteKeys(TKVRParserStruct& section) const {
  // Sorts pointers, since the table itself is constant and its order is needed for reading.
  std::vector<const TKeyDef*> order;
  for (const TKeyDef& def : KeyDefs()) order.push_back(&def);
  // std::sort does not keep the order of equal elements; the result is fixed because no two
  // entries share a Written number.
  std::sort(order.begin(), order.end(), [](const TKeyDef* a, const TKeyDef* b) { return a->Written < b->Written; });
  for (const TKeyDef* def : order) {
    // Fires at the entry numbered 90, HelloScreenLocale, and so puts the script's key in place 89.
    // Without an entry of that number the script's key would not be written.
    if (def->Written == cOnLoadScriptWritten + 1) section.WriteString(cOnLoadScriptKey, OnLoadScriptFileName);
    // Empty values are written too. Reading such a file back hands the setter empty text, whereas
    // a missing key would hand it the current value.
    section.WriteString(def->Key, def->Get(*this));
  }
}

// Passes the writing as a callback and returns the result of SaveFile; FileName is not changed by
// a save.
bool TXResource::SaveToFile(const std::string& fileName) {
  return SaveFile(fileName, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXResource::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TKVRParserEx doc;
  // The keys go into one section, the first of a new document, which is where LoadFromStream looks
  // for them.
  TKVRParserStruct* section = doc.AddSection(nullptr);
  WriteKeys(*section);
  doc.SaveToStream(stream);
}

// ---- The Resource section ----

namespace {

// Goes up when strings are appended to the section. ReadSection's count of strings per version has
// to be extended at the same time, or the reader stops at the wrong place.
constexpr int32_t cSectionVersion = 8;

}  // namespace

// Layout: begin tag, 59 strings, the version, 15 strings from the set, 5 from the map, 5 flag
// bytes, end tag. The strings carry no names, so their order is the format and must not change.
void TXResource::WriteSection(TStream* stream) const {
  if (!stream) return;
  TXMap* map = Map();
  auto put = [stream](const std::string& text) { WriteStreamString(stream, text); };
  put("ResourceBegin");
  // These 59 strings come ahead of the version number, so this list cannot grow: the reader takes
  // exactly 59 before it knows the version. The first three are the ones ReadSection uses.
  for (const std::string* s : {&Name, &FDirPath, &FileName, &RacesFileName, &TileBlockLibraryFileName,
                               &CliffBlockSetLibraryFileName, &CliffBlockSetLibraryMaterialsFileName,
                               &WaterLibraryFileName, &TerrainSetlibraryFileName, &SeasonSetLibraryFileName,
                               &EnvironmentFileName, &DecalCollectionFileName, &DecalCollectionMaterialFileName,
                               &ButtonCollectionFileName, &ButtonCollectionMaterialFileName,
                               &SoundLibraryCollectionFileName, &SoundLibraryAmbientName, &SoundLibraryVolumesName,
                               &PFXCollectionFileName, &MaterialLibraryInterfaceCollectionFileName,
                               &LODActorLibraryFileName, &MiniMapFileName, &BaseControlFileName, &GenMapZonesFileName,
                               &GenClimaticZonesFileName, &GenMapObjectsSettingsFileName, &GenConfigFileName,
                               &TileGroupsFileName, &TileSubgroupsFileName, &ObjectGroupsFileName,
                               &ZoneTilesFileName, &CastleTypesFileName, &CastleVariationsFileName, &CursorsFileName,
                               &FontCollectionFileName, &ProgressBarCollectionFileName,
                               &TileCollisionTagCollectionFileName, &AngleCollisionTagCollectionFileName,
                               &SelectionBrushFileName, &ArrowBrushFileName, &StretchBrushFileName,
                               &CameraElasticFileName, &ProgressBarLoadName, &ProgressBarSaveName,
                               &BrushMaterialLibraryFileName, &UserStateMachineFileName, &LocaleTableFileName,
                               &AnimationsLibraryFileName, &PFXSourceLibraryFileName, &TileBlocksLibMatFileName,
                               &CoverManagerFileName, &BloomCollectionFileName, &GUITextureLibraryFileName,
                               &PFXMaterialLibraryFileName, &LightShaderFileName, &HDRCollectionFileName,
                               &WideFontCollectionFileName, &WideTableFileName, &TrackPointLibraryFileName})
    put(*s);
  // Everything after this number may depend on the version, so new values belong behind it.
  WriteStreamInteger(stream, cSectionVersion);
  // 15 strings; with the five map strings below they make up the 20 that the reader expects for
  // version 8.
  for (const std::string* s :
       {&LODActorAnimationGroupsRuleFileName, &SoundManagerFileName, &GenTerrainGlobalParamsFileName,
        &GenTerrainLocalParamsFileName, &MapCoverCollectionFileName, &PatternCollectionFileName,
        &TileSeasonLibraryFileName, &LightPatternsLibraryFileName, &GlobalMapSettingsFileName, &DecalSetListFileName,
        &RiverDecalManagerFileName, &LocaleTableListFileName, &WideTableListFileName, &PHDRMaterialLibraryFileName,
        &PHDRShaderLibFileName})
    put(*s);
  // Without a map this and the next four strings are empty but still written, which keeps the
  // count right.
  put(MapStateMachineFileName());
  put(MapInitState());
  put(MapSaveState());
  put(MapLoadState());
  put(MapLoadFullState());
  // One byte per flag, 0 or 1, and 0 for each when there is no map. The reader skips exactly five
  // bytes, whatever they hold.
  const uint8_t flags[5] = {uint8_t(map && map->StateMachineStore), uint8_t(map && map->StackStore),
                            uint8_t(map && map->StateMachineReset), uint8_t(map && map->InfoStructStore),
                            uint8_t(map && map->InfoStructReset)};
  stream->WriteBuffer(flags, sizeof(flags));
  put("ResourceEnd");
}

// Takes only the name, directory and file name from the section; the rest is read to get past it.
// If the begin tag is not found, the set stays unchanged.
void TXResource::ReadSection(TStream* stream) {
  if (!stream || !SeekStreamTag(stream, "ResourceBegin")) return;
  // 2. Read within the stream's bytes: a section that does not fit is damage.
  TKVRBoundedReader r(*stream);
  // Must match the number of strings that WriteSection puts ahead of the version.
  std::array<std::string, 59> strings;
  for (std::string& s : strings) s = r.String32();
  const int32_t version = r.I32();
  // The values of later versions are read and dropped.
  const int32_t present = version < 1 ? 0 : version < 2 ? 1 : version < 3 ? 2 : version < 4 ? 9 : version < 5 ? 11
                          : version < 6 ? 13 : version < 7 ? 14 : version < 8 ? 15 : 20;
  // Worked through: version 4 has 11 further strings, and version 7 has 15. Version 8 has 20, the
  // 15 of the set and the 5 of the map.
  for (int32_t i = 0; i < present; ++i) r.String32();
  // The five flag bytes exist from version 8 on.
  if (version >= 8) r.Skip(5);
  // Stands before the first change to the set, so values from a damaged section are not applied.
  r.Check("Resource section");
  // The bounded reader keeps its own position; the stream has to be moved there before the search
  // for the end tag.
  r.SeekStreamToCursor();
  // 3.
  const std::string& name = strings[0];
  const std::string& dirPath = strings[1];
  const std::string& fileName = strings[2];
  // Case is ignored, so a section that names the present set in other capitals does not count as a
  // change.
  if (LowerCase(dirPath) != LowerCase(FDirPath) || LowerCase(fileName) != LowerCase(FileName) ||
      LowerCase(name) != LowerCase(Name)) {
    // A later save of the set goes to FileName and its libraries open under DirPath: a map may
    // name neither outside the game's folders.
    std::string resolved;
    // An empty name is accepted as "none". Only the verdict counts here: the resolved path is not
    // used, and the name is stored as it was written.
    const bool fileOk = fileName.empty() || ConfineFileName(fileName, resolved);
    const bool dirOk = dirPath.empty() || ConfineFileName(dirPath, resolved);
    // Both must pass. Taking over just one would pair the file of one set with the directory of
    // another.
    if (fileOk && dirOk) {
      Name = name;
      SetDirPath(dirPath);
      FileName = fileName;
    } else {
      // Name, directory and file name all remain as they were, and reading continues with the end
      // tag.
      DebugLogError("TXResource.ReadSection: the map's resource set names a file outside the game folders (" +
                    fileName + ", " + dirPath + "); the resource set is kept");
    }
  }
  // 4.
  SeekStreamTag(stream, "ResourceEnd");
}

// ---- Clearing ----

void TXResource::Clear() {
  // Empties the libraries in place; none of the objects is destroyed, so the links made in the
  // constructor hold for the next load.
  TXMap* map = Map();
  TXRenderTree* tree = FProject ? FProject->RenderTree() : nullptr;
  // 1.
  FCliffBlockSets->SeasonChanged();
  FCliffBlockSets->Clear();
  FCliffBlockSets->ClearMaterials();
  FTileBlocks->SeasonChanged();
  FTileBlocks->Clear();
  // 2.
  if (map) {
    map->WaterManager().Collection().Clear();
    // The collection has just been emptied, so the manager is told to choose its water again and
    // not stay with one that is gone.
    map->WaterManager().SelectDefaultWater();
    map->CoverManager().Clear();
  }
  // 3.
  FTerrainSets->SetCliffBlockSetLibrary(FCliffBlockSets.get());
  FTerrainSets->SetTileBlockLibrary(FTileBlocks.get());
  FTerrainSets->Clear();
  FSeasonSets->Clear();
  FSeasonSets->SetTerrainSetLibrary(FTerrainSets.get());
  // Hands the map the current entry of the emptied library in place of a season set that was just
  // removed.
  if (map) map->SetSeasonSet(FSeasonSets->GetCurrent());
  // 4.
  FRaces->Clear();
  FDecals->Clear();
  FDecals->ClearMaterials();
  if (tree && tree->Terrain()) FDecals->SetHeightField(tree->Terrain()->HeightField());
  // The environment belongs to the tree, so it is asked to reset itself, provided it takes
  // resource files.
  if (tree)
    if (TXResourceFileTarget* environment = AsTarget(tree->Environment())) environment->ResetResourceFiles();
  // 5.
  FButtons->Clear();
  FButtons->MaterialLibraryInterface().Clear();
  FCursors->Clear();
  FFonts->Clear();
  FWideFonts->Clear();
  FProgressBars->Clear();
  FSoundLibraries->Clear();
  FEffects->Clear();
  FParticleSources->Clear();
  // Unloading comes first because it needs the entries that Clear removes. The actors go before
  // the interface collection they point to.
  FLODActors->UnloadAll();
  FLODActors->Clear();
  // Same order here: unload while the interfaces are still listed, then drop them.
  FInterfaces->UnloadAll();
  FInterfaces->Clear();
  FPatterns->Clear();
  FTileSeasons->Clear();
  FTileTags->Clear();
  FAngleTags->Clear();
  FBrushMaterials->Clear();
  FLightPatterns->Clear();
  // 6. The names go directly (a setter keeps its name when no file is found).
  for (std::string* s :
       {&Name, &FileName, &FDirPath, &OnLoadScriptFileName, &RacesFileName, &TileBlockLibraryFileName,
        &CliffBlockSetLibraryFileName, &CliffBlockSetLibraryMaterialsFileName, &WaterLibraryFileName,
        &CoverManagerFileName, &BloomCollectionFileName, &HDRCollectionFileName, &TerrainSetlibraryFileName,
        &SeasonSetLibraryFileName, &DecalCollectionFileName, &DecalCollectionMaterialFileName, &EnvironmentFileName,
        &ButtonCollectionFileName, &ButtonCollectionMaterialFileName, &CursorsFileName, &FontCollectionFileName,
        &WideFontCollectionFileName, &ProgressBarCollectionFileName, &SoundManagerFileName,
        &SoundLibraryCollectionFileName, &PFXCollectionFileName, &PFXSourceLibraryFileName,
        &MaterialLibraryInterfaceCollectionFileName, &LODActorLibraryFileName, &LODActorAnimationGroupsRuleFileName,
        &MiniMapFileName, &BaseControlFileName, &GenMapZonesFileName, &GenClimaticZonesFileName,
        &GenMapObjectsSettingsFileName, &GenConfigFileName, &TileGroupsFileName, &TileSubgroupsFileName,
        &ObjectGroupsFileName, &GenTerrainGlobalParamsFileName, &GenTerrainLocalParamsFileName,
        &MapCoverCollectionFileName, &TileCollisionTagCollectionFileName, &AngleCollisionTagCollectionFileName,
        &PatternCollectionFileName, &PatternRootDir, &PatternRootExt, &TileSeasonLibraryFileName,
        &DecalSetListFileName, &RiverDecalManagerFileName, &BrushMaterialLibraryFileName,
        &PFXMaterialLibraryFileName, &SelectionBrushFileName, &StretchBrushFileName, &ArrowBrushFileName,
        &CameraElasticFileName, &ProgressBarLoadName, &ProgressBarSaveName, &UserStateMachineFileName,
        &LocaleTableFileName, &WideTableFileName, &DMScriptGlobalFileName, &LightPatternsLibraryFileName,
        &GlobalMapSettingsFileName, &LocaleTableListFileName, &WideTableListFileName, &PHDRMaterialLibraryFileName,
        &PHDRShaderLibFileName})
    s->clear();
  SetTileBlocksLibMatFileName(std::string());
  // This name and the next go through their setters on purpose. The sound libraries were cleared
  // above, and the setters repeat the lookup, so the map and the sound volumes let go of libraries
  // that no longer exist.
  SetSoundLibraryAmbientName(std::string());
  SetSoundLibraryVolumesName(std::string());
  // Cleared ahead of the track points, which the animations refer to. The name is emptied both in
  // the library and in the set, as SetAnimationsLibraryFileName keeps it in both.
  FAnimations->Clear();
  FAnimations->FileName.clear();
  AnimationsLibraryFileName.clear();
  FTrackPoints->Clear();
  TrackPointLibraryFileName.clear();
  // The texture library object itself stays, because the button materials hold a pointer to it.
  FGUITextures->Clear();
  GUITextureLibraryFileName.clear();
  FPFXMaterials->Clear();
  LightShaderFileName.clear();
  HelloScreenLocale.clear();
  DisplayMode = dmUndef;
  // 7.
  FLocaleTable->Clear();
  // The name is kept in the table object as well as in the set, so it is emptied here separately;
  // the same goes for the wide table and the two lists.
  FLocaleTable->FileName.clear();
  FWideTable->Clear();
  FWideTable->FileName.clear();
  FLocaleTableList->Clear();
  FLocaleTableList->FileName.clear();
  FWideTableList->Clear();
  FWideTableList->FileName.clear();
}

// Connects the libraries to a terrain and map that were made after the set. Map() goes through the
// set's own project, so for a set created without one only the height field is bound.
void TXResource::BindWorld(TXProject& project) {
  if (TXRenderTree* tree = project.RenderTree())
    if (tree->Terrain()) FDecals->SetHeightField(tree->Terrain()->HeightField());
  // Looks up the ambient library by its stored name again, since a new map does not know it yet,
  // and lends the map's post-processing the light patterns. The set stays the owner of both.
  if (TXMap* map = Map()) {
    map->AmbientSound().SetLibrary(SoundLibraryAmbient());
    map->PHDRCollection().LightPatterns = FLightPatterns.get();
  }
}

// ---- Textures ----

void TXResource::ReloadTextures(bool activateContext) {
  // Stays null unless this call activates a context itself. A context that was already current is
  // then left active at the end.
  TKVRContext* activated = nullptr;
  try {
    // 1.
    if (activateContext && FProject && !CurrentKVRContext())
      if (TKVRSceneBuffer* buffer = FProject->Viewer().Buffer())
        if (TKVRContext* context = buffer->RenderingContext()) {
          // Recorded only after Activate has returned; if it throws, there is nothing to
          // deactivate.
          context->Activate();
          activated = context;
        }
    // 2.
    FButtons->MaterialLibraryInterface().DestroyHandles();
    // Follows the release of the handles. The brush materials below get the same two steps.
    FButtons->MaterialLibraryInterface().ClearRequested();
    FTileBlocks->DestroyTextureHandles();
    FDecals->DestroyTextureHandles();
    FInterfaces->DestroyHandles();
    if (TXMap* map = Map()) map->CoverManager().DestroyTextureHandles();
    // An exception in one of these releases skips those after it, but still leads to the
    // deactivation below.
    FLODActors->ReleaseImposters();
    FBrushMaterials->DestroyHandles();
    FBrushMaterials->ClearRequested();
  } catch (...) {
    // The owners rebuild what is missing at their next drawing.
  }
  // 3.
  if (activated) {
    // Has its own try block because it runs after the catch above, where an exception would
    // otherwise leave the method.
    try {
      activated->Deactivate();
    } catch (...) {
    }
  }
}

// The place where other libraries install their makers. The constructor of TXResource reads them,
// so they have to be set before the first set is created.
TXResourceMakers& ResourceMakers() {
  // A static inside the function is created on first use, so code that runs during static
  // initialisation in other files can already install a maker.
  static TXResourceMakers makers;
  return makers;
}

}  // namespace kvr
