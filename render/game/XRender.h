#pragma once
// TXRender owns the game's scene and, inside it, TXRenderTree: the one scene object under which every
// visible part of a running world hangs in a fixed order (environment, shadow map with the terrain
// and ground overlays, the branch drawn after post-processing, cameras, containers of cliffs and game
// objects, effect renderers, fog of war, minimap camera, cursors). The tree's render is the game's
// frame: view regions and shadow set-up, post-processing capture, the children, the environment's
// after-scene pass, the post-processing passes, then overlays, GUI root and selection brush on top.
//
// The parts of higher libraries are made through the part factory (render/game/XRenderParts.h) by
// their class names; a part without a registered class is the base's neutral part.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/game/XTypes.h"
#include "render/game/XRenderParts.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

class TKVRDummyCube;
class TXArrowBrush;
class TXHighlightRender;
class TXPHDR;
class TXPerfView;
class TXRender;
class TXSelectionBrush;

class TXRenderTree : public TKVRBaseSceneObject {
public:
  TXRenderTree(TComponent* ownerRoot, TXRender* render);
  ~TXRenderTree() override;

  TXRender* Render() const { return FRender; }
  TXScenePart* SceneCliffCollection() const { return FSceneCliffCollection; }
  TXScenePart* SceneObjectCollection() const { return FSceneObjectCollection; }
  TXCursorLayerPart* CursorLayer() const { return FCursorLayer; }
  TXPerfView* PerfView() const { return FPerfView; }
  TXPerfView* PerfViewRender() const { return FPerfViewRender; }
  TXPerfView* PerfViewProgress() const { return FPerfViewProgress; }
  TXPerfView* PerfViewLanSend() const { return FPerfViewLanSend; }
  TXPerfView* PerfViewLanRecv() const { return FPerfViewLanRecv; }
  TXShadowMapPart* ShadowMap() const { return FShadowMap; }
  TXSelectionBrush* SelectionBrush() const { return FSelectionBrush; }
  TXSpacePartitionPart* SpacePartition() const { return FSpacePartition; }
  TXTerrainPart* Terrain() const { return FTerrain; }
  TXEnvironmentPart* Environment() const { return FEnvironment; }
  TXGuiRootPart* GuiBaseControl() const { return FGuiBaseControl; }
  TXProgressBarPart* ProgressBar() const { return FProgressBar; }
  TXCameraListPart* CameraList() const { return FCameraList.get(); }
  TKVRDummyCube* Listener() const { return FListener; }
  TKVRDummyCube* SceneCamerasCollection() const { return FSceneCamerasCollection; }
  TXSoundVolumesPart* SoundVolumes() const { return FSoundVolumes; }
  TXTerrainOverlayPart* WorldViewer() const { return FWorldViewer; }
  TXTerrainOverlayPart* PatternMask() const { return FPatternMask; }
  TXTerrainOverlayPart* ArmiesViewer() const { return FArmiesViewer; }
  TXTerrainOverlayPart* AIRegionViewer() const { return FAIRegionViewer; }
  TXArrowBrush* ArrowBrush() const { return FArrowBrush; }
  TXScenePart* GroupDataViewer() const { return FGroupDataViewer; }
  TXHighlightRender* HighlightRender() const { return FHighlightRender; }
  TXScenePart* StretchBrush() const { return FStretchBrush; }
  // The effect renderers, in the order the tree makes them.
  enum TEffect { feTracer, feThor, feFountain, feFire, feTrail, feAtmosphere, fePerlin, feSprite, feAnimatedSprite };
  static constexpr int EffectCount = 9;
  TXEffectRendererPart* EffectRenderer(TEffect e) const { return FEffects[e]; }
  TXEffectRendererPart* TracerFXRenderer() const { return FEffects[feTracer]; }
  TXEffectRendererPart* ThorFXRenderer() const { return FEffects[feThor]; }
  TXEffectRendererPart* FountainFXRenderer() const { return FEffects[feFountain]; }
  TXEffectRendererPart* FireFXRenderer() const { return FEffects[feFire]; }
  TXEffectRendererPart* TrailFXRenderer() const { return FEffects[feTrail]; }
  TXEffectRendererPart* AtmosphereFXRenderer() const { return FEffects[feAtmosphere]; }
  TXEffectRendererPart* PerlinFXRenderer() const { return FEffects[fePerlin]; }
  TXEffectRendererPart* SpriteFXRenderer() const { return FEffects[feSprite]; }
  TXEffectRendererPart* AnimatedSpriteFXRenderer() const { return FEffects[feAnimatedSprite]; }
  TXFogOfWarPart* FOWRender() const { return FFOWRender; }
  TXMiniMapPart* MiniMap() const { return FMiniMap; }
  TKVRCamera* MiniMapCamera() const { return FMiniMapCamera; }
  TXPHDR* PHDR() const { return FPHDR.get(); }
  TXHorizonRenderPart* HorizonRender() const { return FHorizonRender; }
  TXTerrainBordersPart* TerrainBorders() const { return FTerrainBorders; }
  TKVRDummyCube* OutShaderRender() const { return FOutShaderRender; }
  TXViewFrustumPart* Frustum() const { return FFrustum.get(); }
  // Never made by the tree; nil unless another part sets it.
  TKVRBaseSceneObject* GraphDebugger = nullptr;
  // The lights the frame's shadow set-up reads while the environment has no light source manager
  // of its own (the project's fixed sun until the environment brings its sun and moon). Not owned.
  TXLightSourceManagerPart* StandInLights = nullptr;

  bool RenderEnable = true;
  bool ProgressEnable = true;
  bool ProgressPauseMode = false;
  bool RenderGUI = true;
  bool DOFEnable = true;
  bool SSAOEnable = false;
  bool FXAAEnable = false;
  bool ShadowEnable() const { return FShadowEnable; }
  // False also takes the shadows off the shadow map at once.
  void SetShadowEnable(bool value);
  TXHDRType HDRType() const { return FHDRType; }
  // Leaving htPseudoHDR frees the pipeline's resources once, at the next frame.
  void SetHDRType(TXHDRType value);
  bool FirstFrameDone() const { return FFirstFrameDone; }
  bool ReleaseHDRPending() const { return FReleaseHDRPending; }
  bool GetFOWEnable() const;
  // Also resizes the fog of war's grids to the terrain's size.
  void SetFOWEnable(bool value);

  // The two network timing views, each made once.
  void CreateNetworkViews();
  // Empties the world-dependent children when a map is cleared.
  void ClearWorld();

  // The frame. An exception from a child closes what the frame opened (capture, GUI suppression,
  // the hidden after-processing branch) and is passed on.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // One step; in pause mode only the interface objects advance. The scene's update bracket closes
  // however the step ends.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // The ground quads the terrain, the partition, the horizon, the minimap and the fog of war cull
  // against, from the current matrices.
  void UpdateViewRegions(TRenderContextInfo& rci);
  // The frustum's ground quad from the current projection and model-view matrices, with the terrain
  // height range found under it (the range (0, 0) when the terrain has none there).
  TXGroundQuad ComputeGroundQuad(const TMatrix4f& modelView, const TMatrix4f& projection, TXHeightRange& range);

private:
  void BuildTree();
  void DestroyTree();
  TXPerfView* AddPerfView(const char* caption, int32_t mode, float positionY);
  TKVRScene* RenderScene() const;

  TXRender* FRender;
  TXScenePart* FSceneCliffCollection = nullptr;
  TXScenePart* FSceneObjectCollection = nullptr;
  TXCursorLayerPart* FCursorLayer = nullptr;
  TXPerfView* FPerfView = nullptr;
  TXPerfView* FPerfViewRender = nullptr;
  TXPerfView* FPerfViewProgress = nullptr;
  TXPerfView* FPerfViewLanSend = nullptr;
  TXPerfView* FPerfViewLanRecv = nullptr;
  TXShadowMapPart* FShadowMap = nullptr;
  TXSelectionBrush* FSelectionBrush = nullptr;
  TXSpacePartitionPart* FSpacePartition = nullptr;
  TXTerrainPart* FTerrain = nullptr;
  TXEnvironmentPart* FEnvironment = nullptr;
  TXGuiRootPart* FGuiBaseControl = nullptr;
  TXProgressBarPart* FProgressBar = nullptr;
  std::unique_ptr<TXCameraListPart> FCameraList;
  TKVRDummyCube* FListener = nullptr;
  TKVRDummyCube* FSceneCamerasCollection = nullptr;
  TXSoundVolumesPart* FSoundVolumes = nullptr;
  TXTerrainOverlayPart* FWorldViewer = nullptr;
  TXTerrainOverlayPart* FPatternMask = nullptr;
  TXTerrainOverlayPart* FArmiesViewer = nullptr;
  TXTerrainOverlayPart* FAIRegionViewer = nullptr;
  TXArrowBrush* FArrowBrush = nullptr;
  TXScenePart* FGroupDataViewer = nullptr;
  TXHighlightRender* FHighlightRender = nullptr;
  TXScenePart* FStretchBrush = nullptr;
  TXEffectRendererPart* FEffects[EffectCount] = {};
  TXFogOfWarPart* FFOWRender = nullptr;
  TXMiniMapPart* FMiniMap = nullptr;
  TKVRCamera* FMiniMapCamera = nullptr;
  std::unique_ptr<TXPHDR> FPHDR;
  TXHorizonRenderPart* FHorizonRender = nullptr;
  TXTerrainBordersPart* FTerrainBorders = nullptr;
  TKVRDummyCube* FOutShaderRender = nullptr;
  std::unique_ptr<TXViewFrustumPart> FFrustum;
  bool FShadowEnable = true;
  TXHDRType FHDRType = htPseudoHDR;
  bool FFirstFrameDone = false;
  bool FReleaseHDRPending = false;
};

class TXRender : public TComponent {
public:
  explicit TXRender(TComponent* owner = nullptr);
  ~TXRender() override;
  TKVRScene* Scene() const { return FScene.get(); }
  TXRenderTree* RenderTree() const { return FRenderTree; }

private:
  std::unique_ptr<TKVRScene> FScene;
  TXRenderTree* FRenderTree = nullptr;
};

// The stored names of TXHDRType: "htNone", "htPseudoHDR"; a name matching neither (case ignored)
// gives htNone.
std::string XRenderHDRTypeName(TXHDRType value);
TXHDRType XRenderHDRTypeByName(std::string_view name);

}  // namespace kvr
