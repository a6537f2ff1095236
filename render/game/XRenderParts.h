#pragma once
// The bases through which the game render tree's parts reach code of higher libraries: render/ sits
// below the terrain, the environment, the camera and GUI, the world grid and the effect renderers,
// so it knows them only through the classes here, which the real classes derive from. Every base
// answers neutral values and draws its children until a real class overrides it.
//
// The tree makes its parts through a factory keyed by the real class's name ("TXShadowMap", ...),
// which the higher libraries fill at start-up. A name without a maker, or a maker whose object is
// not of the base the tree asks for, gives the neutral part of that base.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TKVRLightSource;
class TKVRSprite;
class TKVRTextureImage;
class TXHighlightRender;
class TXDynamicUniforms;

// What the post-processing presets read of the light patterns: while the environment blends from one
// light pattern to another, the presets blend towards the preset of the pattern being blended to.
class TXPresetBlendSource {
public:
  virtual ~TXPresetBlendSource() = default;
  // The HDRIndex of the light pattern being blended to; none while no blend runs.
  virtual std::optional<int32_t> GetBlendToPattern() const = 0;
  // How far the blend has come, 0 .. 1.
  virtual float BlendToPatternLerp() const = 0;
};

// Four ground points, in the order the frustum gives them.
using TXGroundQuad = std::array<TAffineVector, 4>;

// ---- Factory ------------------------------------------------------------------------------------

// Makes a new part of a real class; the caller owns it (or hands it to the scene graph).
using TXRenderPartMaker = std::function<TObject*()>;
// Installs the maker for a class name (case ignored); an empty maker removes it.
void RegisterRenderPart(const std::string& className, TXRenderPartMaker maker);
// Removes every maker (tests, shutdown).
void ClearRenderParts();
// Keeps the makers installed when it is made and puts exactly those back when it goes, so that
// tests installing parts of their own leave the real ones to the tests after them.
class TXRenderPartsScope {
public:
  TXRenderPartsScope();
  ~TXRenderPartsScope();
  TXRenderPartsScope(const TXRenderPartsScope&) = delete;
  TXRenderPartsScope& operator=(const TXRenderPartsScope&) = delete;

private:
  struct TSaved;
  std::unique_ptr<TSaved> FSaved;
};
// The maker's new object when it derives from the base asked for, else nil (the wrong object freed).
TObject* MakeRegisteredRenderPart(const std::string& className, const std::function<bool(TObject*)>& isBase);

// The neutral part of a base: the base itself with nothing overridden.
template <class TBase>
class TXNeutralPart final : public TBase {
public:
  TXNeutralPart() = default;
};

// A part of the base: the registered class of that name, or the base's neutral part.
template <class TBase>
std::unique_ptr<TBase> CreateRenderPart(const std::string& className) {
  TObject* made =
      MakeRegisteredRenderPart(className, [](TObject* o) { return dynamic_cast<TBase*>(o) != nullptr; });
  if (made) return std::unique_ptr<TBase>(dynamic_cast<TBase*>(made));
  return std::make_unique<TXNeutralPart<TBase>>();
}

// ---- Statistics -----------------------------------------------------------------------------------

// Resets the process-wide draw counters of the actor and mesh renderers; the mesh library installs
// it. The render tree calls it at the start of every frame.
using TXRenderStatisticsReset = void (*)();
TXRenderStatisticsReset SetRenderStatisticsReset(TXRenderStatisticsReset hook);
void ResetRenderStatistics();

// Display lists called and triangles drawn by the list-drawn geometry (terrain sectors) in the
// current frame; ResetRenderStatistics zeroes them too.
struct TKVRRenderStatistics {
  int64_t ListCalls = 0;
  int64_t Triangles = 0;
};
TKVRRenderStatistics& RenderStatistics();

// ---- Plain parts ----------------------------------------------------------------------------------

// A scene object part that the tree only creates, draws and advances (the containers of cliffs and
// game objects, the stretch brush, the group data viewer, the effect renderers).
class TXScenePart : public TKVRBaseSceneObject {
public:
  TXScenePart() = default;
};

class TXLightShaderPart;

// An effect renderer; the animated sprite renderer draws with the shadow map's light shader.
class TXEffectRendererPart : public TXScenePart {
public:
  virtual void SetShader(TXLightShaderPart* shader) { (void)shader; }
};

class TXTerrainPart;

// An overlay drawn over the terrain (world viewer, pattern mask, armies viewer, AI region viewer).
class TXTerrainOverlayPart : public TXScenePart {
public:
  virtual void SetTerrain(TXTerrainPart* terrain) { FTerrain = terrain; }
  TXTerrainPart* Terrain() const { return FTerrain; }

private:
  TXTerrainPart* FTerrain = nullptr;
};

// The sound volume markers: emptied when a map is cleared.
class TXSoundVolumesPart : public TXScenePart {
public:
  virtual void Clear() { DeleteChildren(); }
};

// ---- World grid ---------------------------------------------------------------------------------

class TXSpacePartitionPart : public TXScenePart {
public:
  // 1 culls against the view quads; any other value hands the whole map to every culling quad.
  uint8_t CullingMode = 1;
  // Added to the terrain's height range.
  float TallestObjectHeight = 0;
  TXGroundQuad FarQuad{}, ViewQuad{};
  // One sector of 1 x 1 with default axes and counters.
  virtual void Reset() {}
  // The per-frame statistics counters to 0.
  virtual void ResetStatistics() {}
};

// The view frustum the tree computes the visible ground with.
class TXViewFrustumPart : public TObject {
public:
  // Six planes of modelview x projection (points are row vectors), then the eight corner points.
  virtual void ExtractPlanes(const TMatrix4f& projection, const TMatrix4f& modelView) {
    (void)projection, (void)modelView;
  }
  // The heights (Y) of four corners.
  virtual float TopNearLeftHeight() const { return 0; }
  virtual float TopFarLeftHeight() const { return 0; }
  virtual float BottomNearLeftHeight() const { return 0; }
  virtual float BottomFarLeftHeight() const { return 0; }
  // How far two corner heights may lie apart and still count as one.
  virtual float Tolerance() const { return 0.001f; }
  // The quad spanning the frustum's horizontal sections at two, three or four heights, in order.
  virtual TXGroundQuad GroundQuad(const std::vector<float>& heights) {
    (void)heights;
    return {};
  }
};

// ---- Terrain ------------------------------------------------------------------------------------

class TXShadowMapPart;

// The terrain's height field, a scene object under the terrain. ViewQuad is the ground footprint
// of the view it draws, FarQuad that of the horizon renderer's wider view.
class TXHeightFieldPart : public TXScenePart {
public:
  TXShadowMapPart* ShadowMap = nullptr;
  float BackLightFactor = 0;
  TXGroundQuad FarQuad{}, ViewQuad{};
};

class TXTerrainBordersPart : public TObject {
public:
  virtual void SetTerrain(TXTerrainPart* terrain) { FTerrain = terrain; }
  TXTerrainPart* Terrain() const { return FTerrain; }
  // Recomputes the border pieces.
  virtual void Layout() {}
  virtual void ResetStatistics() {}

private:
  TXTerrainPart* FTerrain = nullptr;
};

// The terrain's range of heights over a ground quad; empty (3.4e38, -3.4e38) when the quad covers
// no cell.
struct TXHeightRange {
  float Min = 3.4e38f;
  float Max = -3.4e38f;
  bool Empty() const { return !(Min <= Max); }
};

class TXTerrainPart : public TXScenePart {
public:
  // Nil for a terrain without one.
  virtual TXHeightFieldPart* HeightField() { return nullptr; }
  virtual int32_t TerrainWidth() const { return 0; }
  virtual int32_t TerrainHeight() const { return 0; }
  virtual void SetParentSceneObject(TKVRBaseSceneObject* parent) { FParentSceneObject = parent; }
  TKVRBaseSceneObject* ParentSceneObject() const { return FParentSceneObject; }
  virtual void SetBorders(TXTerrainBordersPart* borders) { FBorders = borders; }
  TXTerrainBordersPart* Borders() const { return FBorders; }
  // The height at a ground point (x, -z).
  virtual float HeightAt(float x, float negZ) const { return (void)x, (void)negZ, 0.0f; }
  virtual TXHeightRange HeightRange(const TXGroundQuad& quad) const { return (void)quad, TXHeightRange{}; }
  // To the origin, 0 x 0 cells, no content.
  virtual void Reset() {}

private:
  TKVRBaseSceneObject* FParentSceneObject = nullptr;
  TXTerrainBordersPart* FBorders = nullptr;
};

class TXHorizonRenderPart : public TXScenePart {
public:
  bool Enabled = true;
  // How far the horizon is drawn (the far distance of views that show it).
  virtual float DrawingDistance() const { return 0; }
  TXGroundQuad FarQuad{}, NearQuad{};
  // Also binds its drawing objects to the tree's partition, height field and fixed children.
  virtual void SetRenderTree(TKVRBaseSceneObject* tree) { FRenderTree = tree; }
  TKVRBaseSceneObject* RenderTree() const { return FRenderTree; }
  // Nil for a horizon without borders.
  virtual TXTerrainBordersPart* TerrainBorders() { return nullptr; }
  // The far view's projection into the current projection matrix: the context's viewport, 96 dots
  // per inch, far distance the grid's diagonal plus twice sqrt 2 times the border width.
  virtual void SetupFarPerspective(TRenderContextInfo& rci) { (void)rci; }
  // The terrain's size plus twice the border width when the borders are enabled and visible.
  virtual float WorldWidth() const { return 0; }
  virtual float WorldHeight() const { return 0; }

private:
  TKVRBaseSceneObject* FRenderTree = nullptr;
};

// The scene shaders' switches of the post-processing outputs. With HDR active False the six
// condition values are all 0; otherwise HDR, depth of field, contrast and gamma give 1 or 0, and
// ambient occlusion and edge smoothing only while depth of field is on.
class TXLightShaderPart : public TObject {
public:
  enum TOutput { loHDR, loDOF, loContrast, loGamma, loSSAO, loFXAA };
  virtual void SetPostOutputs(bool hdr, bool dof, bool contrast, bool gamma, bool ssao, bool fxaa);
  const std::array<bool, 6>& PostOutputs() const { return FOutputs; }
  const std::array<float, 6>& ConditionValues() const { return FConditions; }

private:
  std::array<bool, 6> FOutputs{};
  std::array<float, 6> FConditions{};
};

// What BeginShaderPass held for EndShaderPass.
struct TXShaderPassState {
  bool ShaderPopped = false;
  int32_t ShaderId = 0, ShaderLevel = 0, ShaderTarget = 0;
  bool Unit3Disabled = false;
};

class TXShadowMapPart : public TXScenePart {
public:
  bool BlendingShadow = false;
  TVector4f BlendingDiffuse{1, 1, 1, 1};
  // Written component by component, without a change notice.
  TVector4f LightPosition{0, 0, 0, 1}, LightTarget{0, 0, 0, 1}, LightUp{0, 1, 0, 0};
  int32_t FrustumMaxWidth = 0, FrustumMaxHeight = 0;
  float FrustumZOffset = 0;
  bool Shadowed = false;
  float SpaceHeightScale = 1, SpaceMinHeight = 0, SpaceMaxHeight = 0;
  TXHorizonRenderPart* HorizonRender = nullptr;
  TXTerrainPart* Terrain = nullptr;
  TKVRBaseSceneObject* GroupDataViewer = nullptr;
  TXHighlightRender* HighlightRender = nullptr;
  TXSpacePartitionPart* SpacePartition = nullptr;
  TXLightShaderPart* LightShader() { return &FLightShader; }
  // Around overlays drawn straight over the ground: the light shader's program taken off the state
  // cache and texture unit 3 switched off, and both put back.
  virtual TXShaderPassState BeginShaderPass(TRenderContextInfo& rci) { return (void)rci, TXShaderPassState{}; }
  virtual void EndShaderPass(TRenderContextInfo& rci, const TXShaderPassState& held) { (void)rci, (void)held; }
  // The light shader as the object pools switch it: usable when enabled with GLSL there. Switching
  // takes the applied program off the state cache, selects the shader id and pushes the selector;
  // restoring pops it and puts the held selection back. The neutral part has no light shader.
  virtual bool LightShaderUsable() const { return false; }
  virtual TXShaderPassState SwitchLightShader(TRenderContextInfo& rci, int32_t shaderId) {
    return (void)rci, (void)shaderId, TXShaderPassState{};
  }
  virtual void RestoreLightShader(TRenderContextInfo& rci, const TXShaderPassState& held) { (void)rci, (void)held; }
  // An object's own uniforms for the program the light shader applied directly (none: nothing).
  virtual void ApplyDynamicUniforms(TXDynamicUniforms& uniforms) { (void)uniforms; }

protected:
  TXLightShaderPart FLightShader;
};

// ---- Environment ------------------------------------------------------------------------------------

class TXParticleCubeManagerPart : public TObject {
public:
  virtual void SetAir(TKVRBaseSceneObject* air) { (void)air; }
  virtual void RenderCubes(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
    (void)rci, (void)renderSelf, (void)renderChildren;
  }
  virtual void ProgressCubes(const TKVRProgressTimes& times) { (void)times; }
};

class TXLightSourceManagerPart : public TObject {
public:
  // The light chosen for shadows, or nil.
  virtual TKVRLightSource* GetShadowLight() { return nullptr; }
  virtual TKVRLightSource* GetMainLight() { return nullptr; }
};

class TXColorTablePart : public TObject {
public:
  virtual TVector4f GetShadowBlendingDiffuse() { return {1, 1, 1, 1}; }
  virtual float GetSpaceHeightScale() { return 1; }
  // The environment's current ambient colour.
  virtual TVector4f GetAmbientColor() { return {1, 1, 1, 1}; }
};

class TXEnvironmentPart : public TXScenePart {
public:
  float BackLightLerpFactor = 0;
  virtual TKVRBaseSceneObject* Air() { return nullptr; }
  // Each may be nil.
  virtual TXParticleCubeManagerPart* ParticleCubeManager() { return nullptr; }
  virtual TXLightSourceManagerPart* LightSourceManager() { return nullptr; }
  virtual TXColorTablePart* ColorTable() { return nullptr; }
  virtual TXPresetBlendSource* LightPatterns() { return nullptr; }
  virtual void SetHorizonRender(TXHorizonRenderPart* horizon) { FHorizonRender = horizon; }
  TXHorizonRenderPart* HorizonRender() const { return FHorizonRender; }
  // Lens flare and moon over the finished scene.
  virtual void RenderAfterScene(TRenderContextInfo& rci) { (void)rci; }

private:
  TXHorizonRenderPart* FHorizonRender = nullptr;
};

// ---- Camera and GUI ---------------------------------------------------------------------------------

class TXCameraPart : public TKVRCamera {
public:
  bool DynamicDOF = false;
  float LengthDOF = 0, NearDOF = 0, FarDOF = 0;
};

// The strategy camera and its stored setups. Build makes the camera (a "TXCamera" part) as the
// parent's child, targeting the parent.
class TXCameraListPart : public TObject {
public:
  ~TXCameraListPart() override;
  virtual void Build(TKVRBaseSceneObject* parent);
  // Nil before Build and once the camera was freed.
  TXCameraPart* Camera() const { return FCamera.Get(); }
  int32_t MapWidth = 1, MapHeight = 1;
  // Camera reset, map size 1 x 1, camera target at the origin, stored setups reset.
  virtual void Clear();

protected:
  TKVRBaseSceneObject* Parent() const { return FParent.Get(); }

private:
  TComponentRef<TXCameraPart> FCamera;
  TComponentRef<TKVRBaseSceneObject> FParent;
};

class TXMiniMapPart : public TKVRBaseGuiControl {
public:
  // Nil also clears the camera of its off-screen viewer.
  virtual void SetCamera(TKVRCamera* camera) { FCamera = camera; }
  TKVRCamera* Camera() const { return FCamera; }
  TKVRBaseSceneObject* TargetObject = nullptr;
  virtual void SetRenderTree(TKVRBaseSceneObject* tree) { FRenderTree = tree; }
  TKVRBaseSceneObject* RenderTree() const { return FRenderTree; }
  TXGroundQuad ViewQuad{};
  // The picture the minimap draws (of its custom material when it uses one); nil for none.
  virtual TKVRTextureImage* MiniMapImage() { return nullptr; }

private:
  TKVRCamera* FCamera = nullptr;
  TKVRBaseSceneObject* FRenderTree = nullptr;
};

// The game's GUI root. Its minimap and the children it marks fixed survive DeleteChildren. The
// image control is a virtual base, so that the real root can also be a GUI layer of the interface.
class TXGuiRootPart : public virtual TKVRImageGuiControl {
public:
  // Stores the minimap and inserts it as child 0 (taking it from its former parent).
  virtual void SetMiniMap(TXMiniMapPart* miniMap);
  TXMiniMapPart* MiniMap() const { return FMiniMap.Get(); }
  void DeleteChildren() override;

protected:
  void AddFixedChild(TKVRBaseSceneObject* child);

private:
  TComponentRef<TXMiniMapPart> FMiniMap;
  std::vector<TComponentRef<TKVRBaseSceneObject>> FFixed;
};

// The loading screen; the tree keeps its full size (Width, Height) at the viewport's. The image
// control is a virtual base, so that the real bar can also be a GUI layer of the interface.
class TXProgressBarPart : public virtual TKVRImageGuiControl {
public:
  // Whether a loading progress is running; the running bar draws the whole loading screen.
  virtual bool Running() const { return false; }
};

// The cursor layer: a sprite placed in viewport pixels, drawn after the interface. The tree makes
// it hidden; its owner shows it when the cursor is drawn as a sprite.
using TXCursorLayerPart = TKVRSprite;

// ---- Fog of war ---------------------------------------------------------------------------------

class TXFogOfWarPart : public TXScenePart {
public:
  // Resizes the line-of-sight grid and fade data; the render goes stale.
  virtual void SetSize(int32_t width, int32_t height) { (void)width, (void)height; }
  TXGroundQuad ViewQuad{};
  // What the minimap's overlay reads. The line-of-sight grid has LOSColumns x LOSRows cells in row
  // order; a cell's visibility is above 0 when the cell is seen, and the first cell of each run of
  // cells of equal visibility within a row holds the index of the run's last cell.
  virtual bool FogEnabled() const { return false; }
  virtual TVector4f FogColor() const { return {0, 0, 0, 1}; }
  virtual int32_t LOSColumns() const { return 0; }
  virtual int32_t LOSRows() const { return 0; }
  virtual int32_t LOSVisibility(int32_t index) const { return (void)index, 1; }
  virtual int32_t LOSRunEnd(int32_t index) const { return index; }
};

}  // namespace kvr
