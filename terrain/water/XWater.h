#pragma once
// The map's water: the water kinds of the water kinds file (depth-to-alpha ramp, colours, Fresnel
// and wave settings, textures and custom shader settings of each kind), the kind that is current,
// the water shader that draws every water surface with it, and the reflection quality mode with
// the scene objects drawn into the reflection.
//
// The water kinds file is a structured text document. Its first section holds "waters" (one child
// per kind, in order, whatever the children's names) and then the collection's keys. The game only
// reads it; the editor writes it.
//
// The manager reaches the scene through the game render tree's parts: the shadow map (and its light
// shader), the environment, terrain, space partition, horizon, effect renderers and camera. The
// terrain is read through the TXWaterTerrain role, which the terrain object implements.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/materials/KVRMaterial.h"
#include "world/XWorldServices.h"

namespace kvr {

class TKVRMaterialLibrary;
class TKVRParserStruct;
class TStream;
class TXDynamicUniforms;
class TXRenderPoolItem;
class TXRenderTree;
class TXTerrainData;
class TXWaterManager;
class TXWaterShader;
class TXWaterUniforms;
struct TRenderContextInfo;

// What the water reads of the terrain object.
class TXWaterTerrain {
public:
  virtual ~TXWaterTerrain() = default;
  // Nil when the terrain has none.
  virtual TXWaterManager* WaterManager() = 0;
  // The terrain height at the ground point (x, -z).
  virtual float HeightAt(float x, float negZ) = 0;
  // The terrain grid; nil when there is none.
  virtual TXTerrainData* TerrainData() = 0;
};

// One water kind.
class TXWaterItem {
public:
  TXWaterItem();
  ~TXWaterItem();
  TXWaterItem(const TXWaterItem&) = delete;
  TXWaterItem& operator=(const TXWaterItem&) = delete;

  // Reads the keys of a kind node: missing values read as 0 (the kind's current value for the
  // custom, texture unit, blending and diffuse settings).
  void LoadFromParserStruct(const TKVRParserStruct* node);
  // Every key, in order.
  void SaveToParserStruct(TKVRParserStruct* node) const;
  // The kind's values into the shader; the materials looked up in the shader's material library.
  void ApplyTo(TXWaterShader& shader) const;

  std::string Name;
  float MaxDepth = 1, MinDepth = 0, MaxAlpha = 1, MinAlpha = 0;
  TVector4f DeepColor{0, 0, 0, 0.5f}, ShallowColor{0, 0, 0, 0.5f};
  float ReflectionAmount = 0.4f, WaterAmount = 0.3f, FresnelPower = 4, FresnelBias = 0.1f, HDRMultiplier = 0.5f,
        WaveFreq = 1, WaveAmp = 0.05f, DistFactor = 2, BumpFactor = 0.02f, TexScaleS = 0.4f, TexScaleT = 0.8f;
  TTexPoint WaveDir0{-1, 0}, WaveDir1{-0.7f, 0.7f};
  float Speed = 1;
  std::string NormalMapLibMaterialName, DiffuseMapLibMaterialName;
  float Width = 1, Height = 1, Offset = 0.5f;
  int32_t LayerCount = 1;
  bool CustomEnable = false;
  int32_t CustomShaderID = 0;
  TXDynamicUniforms& CustomUniforms() const { return *FCustomUniforms; }
  bool CustomReflection = false;
  int32_t CustomReflectionUnit = 0;
  std::string CustomLibMaterialName;
  bool CustomTexCoord = true;
  float CustomTexCoordScale = 1;
  bool CustomTexReflectMatrix = false;
  int32_t CustomTexReflectMatrixUnit = 0;
  bool CustomUseUniforms = false;
  bool HeightMapEnable = false;
  int32_t HeightMapTexUnit = 2;
  bool ShadowMapEnable = false;
  TXWaterUniforms& ShaderUniforms() const { return *FShaderUniforms; }
  int32_t MirrorTexUnit = 0, NormalTexUnit = 1, DiffuseTexUnit = 0;
  TBlendingMode BlendingMode = bmTransparency;
  TVector4f DiffuseTexScale0{0.8f, 0.8f, 0.05f, 0.05f}, DiffuseTexScale1{1.6f, 1.6f, 0.15f, 0.0165f};
  std::string TextureCombiners;

private:
  std::unique_ptr<TXDynamicUniforms> FCustomUniforms;
  std::unique_ptr<TXWaterUniforms> FShaderUniforms;
};

// The water kinds file: the kinds, the material library their textures live in, and the names of
// the programs.
class TXWaterCollection {
public:
  TXWaterCollection();
  ~TXWaterCollection();
  TXWaterCollection(const TXWaterCollection&) = delete;
  TXWaterCollection& operator=(const TXWaterCollection&) = delete;

  int32_t Count() const { return int32_t(FItems.size()); }
  // Nil out of range.
  TXWaterItem* GetItem(int32_t index) const;
  int32_t IndexOf(const TXWaterItem* item) const;
  // Case ignored; nil when none.
  TXWaterItem* FindByName(const std::string& name) const;
  // A new kind with the new-kind values, appended.
  TXWaterItem* Add();
  void Clear() { FItems.clear(); }
  TKVRMaterialLibrary& MaterialLibrary() const { return *FMaterialLibrary; }

  // The first section of a document: false (nothing changed) without one.
  bool LoadFromDocumentSection(const TKVRParserStruct* section);
  void SaveToDocumentSection(TKVRParserStruct* section) const;

  std::string MaterialLibraryFileName, VertexProgramFileName, FragmentProgramFileName, VertexProgramLODFileName,
      FragmentProgramLODFileName;
  int32_t DefaultWaterIndex = 0;
  int32_t Tag = 0;

private:
  std::vector<std::unique_ptr<TXWaterItem>> FItems;
  std::unique_ptr<TKVRMaterialLibrary> FMaterialLibrary;
};

enum TXWaterReflectionMode : uint8_t { wrmLow, wrmMedium, wrmHigh, wrmUltra };
// "wrmLow" .. "wrmUltra".
std::string WaterReflectionModeName(TXWaterReflectionMode mode);
// Case ignored; the default for an unknown name.
TXWaterReflectionMode WaterReflectionModeByName(const std::string& name, TXWaterReflectionMode def);

// The one triangle list all water cells of a frame append to: opened once, filled by the cells,
// drawn in one call from a client-side vertex array. A reflecting list carries a colour per vertex
// (the depth alpha in red); a plain one the ground coordinates on units 0 and 1 and the position on
// unit 2.
class TXWaterTriangleList {
public:
  struct TVertex {
    float X, Y, Z;
    float Depth;
  };
  void Open(bool reflecting);
  bool IsOpen() const { return FOpen; }
  bool Reflecting() const { return FReflecting; }
  void Add(float x, float y, float z, float depth) { FVertices.push_back({x, y, z, depth}); }
  int32_t VertexCount() const { return int32_t(FVertices.size()); }
  const std::vector<TVertex>& Vertices() const { return FVertices; }
  // Draws what was added and closes the list (its storage kept for the next frame).
  void Draw();

private:
  std::vector<TVertex> FVertices;
  std::vector<float> FArray;
  bool FOpen = false, FReflecting = false;
};

class TXWaterManager : public TXWaterService {
public:
  TXWaterManager();
  ~TXWaterManager() override;
  TXWaterManager(const TXWaterManager&) = delete;
  TXWaterManager& operator=(const TXWaterManager&) = delete;

  TXWaterCollection& Collection() const { return *FCollection; }
  TXWaterShader& Shader() const { return *FShader; }
  TXWaterTriangleList& TriangleList() { return FTriangleList; }

  // The render tree of the map (nil without one): the shader takes its shadow map's light shader
  // and the reflected list is rebuilt.
  void SetMap(TXRenderTree* tree);
  TXRenderTree* Map() const { return FMap; }

  // A missing or unreadable file leaves the kinds as they were; the default kind is selected again.
  void LoadFromFile(const std::string& fileName);
  // Nothing for an empty name; false when the save cannot begin.
  bool SaveToFile(const std::string& fileName) const;

  void SetCurrentWater(TXWaterItem* kind);
  void SelectWaterByIndex(int32_t index);
  void SelectWaterByName(const std::string& name);
  void SelectDefaultWater();
  TXWaterItem* GetCurrentWater() const { return FCurrent; }
  int32_t GetCurrentIndex() const;
  std::string GetCurrentWaterName() const;
  float GetWaterWidth() const;
  float GetWaterHeight() const;
  float GetWaterOffset() const;

  TXWaterReflectionMode Reflection() const { return FReflection; }
  void SetReflection(TXWaterReflectionMode mode);
  bool IsReflectionEnabled() const { return FReflection == wrmHigh || FReflection == wrmUltra; }
  float GetRenderDistance() const;
  // The pool entry the water surfaces are drawn through (not owned; the one registered last).
  TXRenderPoolItem* RenderPoolEntry() const { return FRenderPoolEntry; }
  void SetRenderPoolEntry(TXRenderPoolItem* entry) { FRenderPoolEntry = entry; }
  // Rebuilds the shader's reflected object list from the map for the mode.
  void UpdateReflectedObjects();

  void Progress(double deltaTime, double newTime);

  // The current kind's index as a little-endian int32 (-1 without one); loading selects it.
  void SaveToStream(TStream* stream) const;
  void LoadFromStream(TStream* stream);

  // Around the water surfaces of a pool entry: the shader set up from the map and pushed on the
  // state cache, and popped again.
  void BeforeRender(TRenderContextInfo& rci);
  void AfterRender(TRenderContextInfo& rci);
  // The reflection of a frame, drawn once per frame number while GLSL and frame buffers are there;
  // a repeated number only clears the shader's release-after-off-screen flag.
  void DrawReflectionForFrame(int32_t frameNumber, TRenderContextInfo& rci) override;
  int32_t LastReflectionFrame() const { return FLastReflectionFrame; }
  // The water cells of a pool entry drawn in one triangle list between BeforeRender and AfterRender.
  void RenderWaterObjects(TRenderContextInfo& rci, const std::vector<TObject*>& objects);

  // The space partition's view: the reflection setting, the shader, and the water entry drawn as
  // RenderWaterObjects does (BeginWater is BeforeRender with the triangle list opened, EndWater
  // draws the list and runs AfterRender).
  int32_t GetReflection() const override { return int32_t(FReflection); }
  bool IsShaderUsable() const override;
  bool IsReflecting() const override;
  void BeginWater(TRenderContextInfo& rci) override;
  void EndWater(TRenderContextInfo& rci) override;

private:
  TXWaterTerrain* Terrain() const;

  TXWaterReflectionMode FReflection = wrmLow;
  std::unique_ptr<TXWaterCollection> FCollection;
  TXWaterItem* FCurrent = nullptr;
  std::unique_ptr<TXWaterShader> FShader;
  TXRenderPoolItem* FRenderPoolEntry = nullptr;
  TXRenderTree* FMap = nullptr;
  int32_t FLastReflectionFrame = -1;
  TXWaterTriangleList FTriangleList;
};

}  // namespace kvr
