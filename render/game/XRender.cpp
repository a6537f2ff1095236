/*
 * Builds the scene graph of a running world and drives its frame and its step. The build order
 * fixes the children's order, and parts are wired to each other by raw pointers as soon as both
 * ends exist. A frame first computes the ground quads used for culling, then sets the shadow map
 * from the light and camera, draws the children inside an optional post-processing capture, and
 * finally draws the overlay branch and the GUI over the result. A step advances either the whole
 * tree or a short list of interface objects. Scope guards undo what a frame or step has opened, so
 * an early return or an exception leaves the state balanced.
 */
#include "render/game/XRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "render/game/XArrowBrush.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XPHDR.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XPerformanceView.h"
#include "render/game/XSelectionBrush.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"

namespace kvr {

namespace {

// A new part of the base, made by its class name, appended to the parent (or put first).
template <class TBase>
TBase* AddPart(TKVRBaseSceneObject* parent, const char* className, bool first = false) {
  // The factory's owning pointer is released here because the parent takes over the part; the
  // returned pointer is for access only and must not be deleted by the caller.
  TBase* part = CreateRenderPart<TBase>(className).release();
  if (first)
    parent->Insert(0, part);
  else
    parent->AddChild(part);
  return part;
}

// Adds a child that stays out of the drawing until someone shows it. The parent owns it.
template <class T>
T* AddHidden(TKVRBaseSceneObject* parent) {
  T* child = parent->AddNewChild<T>();
  child->SetVisible(false);
  return child;
}

// Reads the matrix as OpenGL holds it at this moment, so the caller must have the wanted
// projection or model-view on top of its stack.
TMatrix4f ReadMatrix(GLenum which) {
  TMatrix4f m;
  GL->glGetFloatv(which, &m[0][0]);
  return m;
}

}  // namespace

// ---- TXRender -------------------------------------------------------------------------------------

TXRender::TXRender(TComponent* owner) : TComponent(owner), FScene(std::make_unique<TKVRScene>()) {
  FScene->SetObjectsSorting(osRenderBlendedLast);
  FScene->SetVisibilityCulling(vcObjectBased);
  // The scene graph owns the tree once it is the object root's child.
  FRenderTree = new TXRenderTree(nullptr, this);
  FScene->Objects()->AddChild(FRenderTree);
}

// The tree goes first, while the scene still exists: its destructor asks this object for the scene
// and opens an update bracket on it. Resetting FScene earlier would leave that bracket without a
// scene.
TXRender::~TXRender() {
  delete FRenderTree;
  FRenderTree = nullptr;
  FScene.reset();
}

// ---- TXRenderTree ---------------------------------------------------------------------------------

TXRenderTree::TXRenderTree(TComponent* ownerRoot, TXRender* render)
    : TKVRBaseSceneObject(ownerRoot), FRender(render), FFrustum(CreateRenderPart<TXViewFrustumPart>("TXViewFrustum")) {
  // The frustum helper is created in the initializer list and held by the tree directly; it is not
  // a child, so DeleteChildren does not reach it.
  BuildTree();
  FPHDR = std::make_unique<TXPHDR>();
}

// The silent bracket encloses the removal of the children, so the scene is in an update while its
// objects disappear one after another.
TXRenderTree::~TXRenderTree() {
  FPHDR.reset();
  TKVRScene* scene = RenderScene();
  if (scene) scene->BeginUpdateSilent();
  DestroyTree();
  FFrustum.reset();
  if (scene) scene->EndUpdateSilent();
}

// With an owning TXRender its scene is used, even before the tree has been added to it, as during
// construction. Otherwise the scene is the one the tree hangs in, and null if there is none.
TKVRScene* TXRenderTree::RenderScene() const {
  if (FRender) return FRender->Scene();
  return dynamic_cast<TKVRScene*>(Scene());
}

// Cuts the links between parts before the children are deleted. The camera list was built over a
// child node, and the minimap points at a camera that is also a child. The GUI root is cleared
// only if it is still this tree's own, so a root set by someone else survives.
void TXRenderTree::DestroyTree() {
  FCameraList.reset();
  if (FMiniMap) FMiniMap->SetCamera(nullptr);
  // The process's GUI root must not outlive the control.
  if (FGuiBaseControl && GetKVRGuiRoot() == FGuiBaseControl) SetKVRGuiRoot(nullptr);
  DeleteChildren();
}

// Makes one hidden timing graph at the left edge. The logic width also sets the number of samples,
// here 400. The caller reads the finished view's position and height to stack the next one below
// it.
TXPerfView* TXRenderTree::AddPerfView(const char* caption, int32_t mode, float positionY) {
  auto* view = AddHidden<TXPerfView>(FOutShaderRender);
  view->SetLogicWidth(400);
  view->SetMeasureMode(mode);
  view->PositionX = 10;
  view->PositionY = int32_t(positionY);
  view->SetCaption(caption);
  return view;
}

// Creates the children in a fixed order, and later steps use pointers set by earlier ones, so
// moving a block can both change the drawing order and hand a null pointer to a setter.
void TXRenderTree::BuildTree() {
  // 1-2: environment first, shadow map.
  FEnvironment = AddPart<TXEnvironmentPart>(this, "TXEnvironment", true);
  if (TXParticleCubeManagerPart* cubes = FEnvironment->ParticleCubeManager()) cubes->SetAir(FEnvironment->Air());
  FShadowMap = AddPart<TXShadowMapPart>(this, "TXShadowMap");
  FShadowMap->BlendingShadow = true;
  // 3-4: horizon and terrain under the shadow map.
  FHorizonRender = AddPart<TXHorizonRenderPart>(FShadowMap, "TXHorizonRender");
  FEnvironment->SetHorizonRender(FHorizonRender);
  FTerrainBorders = FHorizonRender->TerrainBorders();
  FTerrain = AddPart<TXTerrainPart>(FShadowMap, "TXTerrain");
  if (TXHeightFieldPart* field = FTerrain->HeightField()) field->ShadowMap = FShadowMap;
  FTerrain->SetBorders(FTerrainBorders);
  // The borders come from the horizon part and may be absent. They need their terrain before
  // Layout runs.
  if (FTerrainBorders) {
    FTerrainBorders->SetTerrain(FTerrain);
    FTerrainBorders->Layout();
  }
  // 5: the branch drawn after post-processing.
  FOutShaderRender = AddHidden<TKVRDummyCube>(this);
  FOutShaderRender->SetVisibilityCulling(vcNone);
  // 6-8: ground overlays and the partition under the shadow map.
  FGroupDataViewer = AddPart<TXScenePart>(FShadowMap, "TXGroupDataViewer");
  FGroupDataViewer->SetVisible(true);
  FHighlightRender = FShadowMap->AddNewChild<TXHighlightRender>();
  FHighlightRender->SetVisible(true);
  FSpacePartition = AddPart<TXSpacePartitionPart>(FShadowMap, "TXSpacePartition");
  // The terrain was first added under the shadow map, because the partition did not exist yet;
  // here it moves below the partition, which itself hangs under the shadow map.
  FTerrain->SetParentSceneObject(FSpacePartition);
  FShadowMap->HorizonRender = FHorizonRender;
  FShadowMap->Terrain = FTerrain;
  FShadowMap->GroupDataViewer = FGroupDataViewer;
  FShadowMap->HighlightRender = FHighlightRender;
  FShadowMap->SpacePartition = FSpacePartition;
  // 9: cameras.
  FSceneCamerasCollection = AddNewChild<TKVRDummyCube>();
  FCameraList = CreateRenderPart<TXCameraListPart>("TXCameraList");
  FCameraList->Build(FSceneCamerasCollection);
  // As a child of the camera the listener moves with it. Without a camera FListener stays null.
  if (TXCameraPart* camera = FCameraList->Camera()) FListener = camera->AddNewChild<TKVRDummyCube>();
  // 10-12: selection brush, GUI root, progress bar.
  FSelectionBrush = FOutShaderRender->AddNewChild<TXSelectionBrush>();
  FGuiBaseControl = AddPart<TXGuiRootPart>(FOutShaderRender, "TXBaseControl");
  FGuiBaseControl->SetVisibilityCulling(vcNone);
  FGuiBaseControl->SetObjectsSorting(osNone);
  FGuiBaseControl->SetVisible(false);
  // This root is global to the process; DestroyTree withdraws it again.
  SetKVRGuiRoot(FGuiBaseControl);
  FProgressBar = AddPart<TXProgressBarPart>(FOutShaderRender, "TXProgressBar");
  FProgressBar->SetVisibilityCulling(vcNone);
  FProgressBar->SetObjectsSorting(osNone);
  FProgressBar->SetVisible(false);
  // 13-15: containers, sound volumes, overlays.
  FSceneCliffCollection = AddPart<TXScenePart>(this, "TXDummyCollection");
  FSceneObjectCollection = AddPart<TXScenePart>(this, "TXDummyCollection");
  FSoundVolumes = AddPart<TXSoundVolumesPart>(FOutShaderRender, "TXSoundVolumes");
  TXTerrainOverlayPart** overlays[] = {&FWorldViewer, &FPatternMask, &FArmiesViewer, &FAIRegionViewer};
  const char* overlayNames[] = {"TXWorldViewer", "TXPatternMask", "TXArmiesViewer", "TXAIRegionViewer"};
  // Both arrays are read by the same index, so a new overlay needs its field and its class name at
  // the same place, and the loop's count raised.
  for (int i = 0; i < 4; ++i) {
    TXTerrainOverlayPart* o = AddPart<TXTerrainOverlayPart>(FOutShaderRender, overlayNames[i]);
    o->SetVisible(false);
    o->SetTerrain(FTerrain);
    *overlays[i] = o;
  }
  FArrowBrush = AddHidden<TXArrowBrush>(FOutShaderRender);
  FStretchBrush = AddPart<TXScenePart>(FOutShaderRender, "TXStretchBrush");
  FStretchBrush->SetVisible(false);
  // 16-18.
  FHorizonRender->SetRenderTree(this);
  static const char* const effectNames[EffectCount] = {
      "TXTracerFXRenderer", "TKVRThorFXRenderer",    "TKVRFountainFXRenderer",
      "TKVRFireFXRenderer", "TKVRTrailFXRenderer",   "TKVRAtmosphereFXRenderer",
      "TKVRParticleFXRenderer", "TKVRSpriteFXRenderer", "TKVRAnimatedSpriteFXRenderer"};
  // The names must stay in the order of TEffect, because EffectRenderer indexes this array with
  // the enum. Index 6, for example, is fePerlin and is made from "TKVRParticleFXRenderer".
  for (int i = 0; i < EffectCount; ++i) FEffects[i] = AddPart<TXEffectRendererPart>(this, effectNames[i]);
  FEffects[feAnimatedSprite]->SetShader(FShadowMap->LightShader());
  FFOWRender = AddPart<TXFogOfWarPart>(this, "TKVRFOWRender");
  FMiniMap = AddPart<TXMiniMapPart>(this, "TXMiniMap");
  // 19-22: timing views.
  FPerfView = AddPerfView("Engine ", 0, 10);
  // Each view starts 10 below the previous one. If the logic height were 50, the three tops would
  // be at 10, 70 and 130.
  FPerfViewRender = AddPerfView("Renderer ", 1, float(FPerfView->PositionY + FPerfView->LogicHeight() + 10));
  FPerfViewRender->LineAttributes().SetLineColor(TVector4f{1, 0, 0, 0.6f});
  FPerfViewProgress =
      AddPerfView("Progress ", 1, float(FPerfViewRender->PositionY + FPerfViewRender->LogicHeight() + 10));
  FPerfViewProgress->LineAttributes().SetLineColor(TVector4f{0, 1, 0, 0.6f});
  // With 50, a step of 1/50 second already fills the graph's height, so shorter times are easier
  // to see than at the default of 15.
  FPerfViewProgress->ValueScale = 50;
  FPerfViewLanSend = nullptr;
  FPerfViewLanRecv = nullptr;
  // 23-24: the minimap's camera, the cursors, the minimap into the GUI root.
  FMiniMapCamera = AddNewChild<TKVRCamera>();
  FCursorLayer = AddPart<TXCursorLayerPart>(this, "TXCursorLayer");
  FCursorLayer->SetVisible(false);
  FMiniMap->SetCamera(FMiniMapCamera);
  FMiniMap->TargetObject = FShadowMap;
  FMiniMap->SetRenderTree(this);
  FGuiBaseControl->SetMiniMap(FMiniMap);
}

// Safe to repeat: a view that exists is kept. The sending view must come first, since the
// receiving one is placed from its position and height. The scale of 1/15 makes a sample of 15
// reach the edges, against 1/15 at the default scale.
void TXRenderTree::CreateNetworkViews() {
  auto make = [&](const char* caption, int32_t y) {
    auto* view = AddHidden<TXPerfView>(FOutShaderRender);
    view->SetVisible(true);
    view->SetMeasureMode(1);
    view->ValueScale = 1.0f / 15;
    view->SetLogicWidth(400);
    view->PositionX = -10;
    view->HAlign = halRightWidth;
    view->VAlign = valTop;
    view->LineAttributes().SetLineColor(TVector4f{1, 1, 1, 0.6f});
    view->SetCaption(caption);
    view->PositionY = y;
    return view;
  };
  if (!FPerfViewLanSend) FPerfViewLanSend = make("Lan Send", 10);
  if (!FPerfViewLanRecv) FPerfViewLanRecv = make("Lan Receive", FPerfViewLanSend->PositionY + FPerfViewLanSend->LogicHeight() + 10);
}

// Only contents are removed. The nodes themselves stay, so pointers handed out by the tree's
// accessors to these parts remain valid for the next map.
void TXRenderTree::ClearWorld() {
  FTerrain->Reset();
  FSpacePartition->Reset();
  if (FCameraList) FCameraList->Clear();
  FSelectionBrush->SetVisible(false);
  FGuiBaseControl->DeleteChildren();
  FProgressBar->DeleteChildren();
  FSoundVolumes->Clear();
}

void TXRenderTree::SetHDRType(TXHDRType value) {
  if (value == FHDRType) return;
  // Tests the old type, before it is overwritten. Going from htPseudoHDR to htNone sets the flag,
  // and going back before the next frame clears it, so the resources are then kept. The release
  // itself waits for DoRender.
  FReleaseHDRPending = FHDRType != htNone;
  FHDRType = value;
}

// Switching on only stores the wish; the next frame decides from the lights whether the map is
// really shadowed.
void TXRenderTree::SetShadowEnable(bool value) {
  FShadowEnable = value;
  if (!value) FShadowMap->Shadowed = false;
}

bool TXRenderTree::GetFOWEnable() const { return FFOWRender->Visible(); }

// The fog part's visibility is the only stored state. The resize runs on a change in either
// direction, but a call with the current value returns before it.
void TXRenderTree::SetFOWEnable(bool value) {
  if (value == FFOWRender->Visible()) return;
  FFOWRender->SetVisible(value);
  FFOWRender->SetSize(FTerrain->TerrainWidth(), FTerrain->TerrainHeight());
}

// ---- The frame --------------------------------------------------------------------------------------

void TXRenderTree::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  FPerfViewRender->BeginMeasure();
  // The guard records the time on the early returns below as well, so frames that draw nothing
  // also appear in the graph.
  const TKVRScopeExit endMeasure([this] { FPerfViewRender->EndMeasure(); });
  ResetRenderStatistics();
  TextureBindCount = 0;
  FSpacePartition->ResetStatistics();
  if (FTerrainBorders) FTerrainBorders->ResetStatistics();
  if (!RenderEnable) return;

  UpdateViewRegions(rci);
  if (FProgressBar->Width != rci.ViewPortSizeX) FProgressBar->Width = rci.ViewPortSizeX;
  if (FProgressBar->Height != rci.ViewPortSizeY) FProgressBar->Height = rci.ViewPortSizeY;
  // A running progress bar replaces the whole frame. Returning here leaves FFirstFrameDone
  // untouched, so such a frame does not count as the first one.
  if (FProgressBar->Visible() && FProgressBar->Running()) {
    FProgressBar->DoRender(rci, renderSelf, renderChildren);
    return;
  }

  // The branch is a child of this tree, so it would otherwise be drawn with the other children and
  // pass through the capture and tone mapping.
  FOutShaderRender->SetVisible(false);
  // However the frame ends, the branch is visible and the GUI unsuppressed again.
  const TKVRScopeExit showBranch([this] {
    FOutShaderRender->SetVisible(true);
    FGuiBaseControl->Suppressed = false;
  });
  TXHeightFieldPart* field = FTerrain->HeightField();
  if (field) field->BackLightFactor = FEnvironment->BackLightLerpFactor;

  TXCameraPart* camera = FCameraList ? FCameraList->Camera() : nullptr;
  TXLightSourceManagerPart* lights = FEnvironment->LightSourceManager();
  if (!lights) lights = StandInLights;
  // A null light, whether from the switch, a missing manager or the manager itself, leads to the
  // unshadowed case below.
  TKVRLightSource* shadowLight = FShadowEnable && lights ? lights->GetShadowLight() : nullptr;
  if (shadowLight) {
    TXColorTablePart* colors = FEnvironment->ColorTable();
    if (colors) FShadowMap->BlendingDiffuse = colors->GetShadowBlendingDiffuse();
    TKVRBaseSceneObject* target = camera ? camera->TargetObject() : nullptr;
    const TVector4f targetPos = target ? target->AbsolutePositionRef() : TVector4f{0, 0, 0, 1};
    const TVector4f lightPos = shadowLight->AbsolutePositionRef();
    // The light's position is used as an offset from the camera's target, so the shadow follows
    // the view. A target at (100, 0, 50) and a light at (0, 200, 0) give (100, 200, 50).
    for (int i = 0; i < 3; ++i) FShadowMap->LightPosition[i] = targetPos[i] + lightPos[i];
    FShadowMap->LightTarget = targetPos;
    TVector4f up;
    shadowLight->GetAbsoluteUp(up);
    FShadowMap->LightUp = up;
    FShadowMap->FrustumMaxWidth = FCameraList ? FCameraList->MapWidth : 1;
    FShadowMap->FrustumMaxHeight = FCameraList ? FCameraList->MapHeight : 1;
    FShadowMap->FrustumZOffset = 0;
    TKVRLightSource* mainLight = lights->GetMainLight();
    FShadowMap->Shadowed = mainLight && mainLight->Shining();
    if (colors) FShadowMap->SpaceHeightScale = colors->GetSpaceHeightScale();
  } else {
    FShadowMap->Shadowed = false;
  }

  FGuiBaseControl->Suppressed = true;
  TXPHDRCollection* presets = FPHDR->Presets;
  bool captureOpen = false;
  // A capture the frame began is closed on unwind, so its frame buffer does not stay pushed.
  const TKVRScopeExit closeCapture([&] {
    if (captureOpen) FPHDR->EndCapture(rci);
  });
  // The first completed frame is drawn without a capture; the closing passes further down skip it
  // through the same flag.
  if (FFirstFrameDone) {
    if (FHDRType == htPseudoHDR) {
      // The setters are called only when the wanted switch differs from the pipeline's state, so
      // an unchanged frame causes no reconfiguration.
      if (FPHDR->DOFActive() != DOFEnable) FPHDR->SetDOF(DOFEnable);
      if (FPHDR->SSAOActive() != SSAOEnable) FPHDR->SetSSAO(SSAOEnable);
      if (FPHDR->FXAAActive() != FXAAEnable) FPHDR->SetFXAA(FXAAEnable);
      if (DOFEnable && camera && camera->DynamicDOF && presets)
        presets->SetFocal(camera->LengthDOF, camera->NearDOF, camera->FarDOF);
      FReleaseHDRPending = false;
      FPHDR->BeginCapture(rci);
      captureOpen = true;
    } else if (FReleaseHDRPending) {
      FPHDR->FreeResources();
      FReleaseHDRPending = false;
    }
  }
  // Read after the switches above have been applied, so the shader's outputs match the pipeline
  // that captures this frame.
  FShadowMap->LightShader()->SetPostOutputs(FHDRType == htPseudoHDR && FPHDR->Active(), FPHDR->DOFActive(),
                                            FPHDR->ContActive(), FPHDR->GammaActive(), FPHDR->SSAOActive(),
                                            FPHDR->FXAAActive());

  TKVRBaseSceneObject::DoRender(rci, renderSelf, renderChildren);
  if (TXParticleCubeManagerPart* cubes = FEnvironment->ParticleCubeManager()) cubes->RenderCubes(rci, renderSelf, false);
  FEnvironment->RenderAfterScene(rci);

  if (!FFirstFrameDone) {
    FFirstFrameDone = true;
  } else if (FHDRType == htPseudoHDR) {
    if (presets) presets->Update(!(camera && camera->DynamicDOF), FEnvironment->BackLightLerpFactor);
    // Cleared before the call, so that an exception from EndCapture does not make the guard end
    // the same capture twice.
    captureOpen = false;
    FPHDR->EndCapture(rci);
    FPHDR->RenderBlur(rci);
    FPHDR->RenderToneMap(rci);
  }

  // Drawn after tone mapping, straight over the finished picture. The GUI root belongs to this
  // branch but stays suppressed during it, and is then drawn on its own, followed by the selection
  // brush.
  FOutShaderRender->SetVisible(true);
  FOutShaderRender->DoRender(rci, false, true);
  FGuiBaseControl->Suppressed = false;
  if (RenderGUI && FGuiBaseControl->Visible()) {
    FGuiBaseControl->DoRender(rci, true, true);
    if (FSelectionBrush->Visible()) FSelectionBrush->DoRender(rci, true, true);
  }
}

// Computes two quads, one with the horizon's far projection and one with the frame's own, and
// hands them to the parts that cull. It must run before the children are drawn.
void TXRenderTree::UpdateViewRegions(TRenderContextInfo& rci) {
  TXHeightFieldPart* field = FTerrain->HeightField();
  TXHeightRange range;
  {
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    // Restores the frame's projection at the end of this block, which the second quad below
    // depends on, and leaves the model-view stack selected.
    const TKVRScopeExit pop([] {
      GL->glMatrixMode(GL_PROJECTION);
      GL->glPopMatrix();
      GL->glMatrixMode(GL_MODELVIEW);
    });
    GL->glLoadIdentity();
    FHorizonRender->SetupFarPerspective(rci);
    const TXGroundQuad far = ComputeGroundQuad(ReadMatrix(GL_MODELVIEW_MATRIX), ReadMatrix(GL_PROJECTION_MATRIX), range);
    if (field) field->FarQuad = far;
    FSpacePartition->FarQuad = far;
    FHorizonRender->FarQuad = far;
  }
  // This call overwrites the height range of the far quad, so the shadow map's heights below come
  // from the near view only.
  const TXGroundQuad view = ComputeGroundQuad(ReadMatrix(GL_MODELVIEW_MATRIX), ReadMatrix(GL_PROJECTION_MATRIX), range);
  FHorizonRender->NearQuad = view;
  FMiniMap->ViewQuad = view;
  FSpacePartition->ViewQuad = view;
  if (field) field->ViewQuad = view;
  FShadowMap->SpaceMinHeight = range.Min;
  FShadowMap->SpaceMaxHeight = range.Max;
  FFOWRender->ViewQuad = view;

  // In the other culling modes the quads just stored are replaced by the whole world, centred on
  // the origin. A world of 200 by 100 spans x from -100 to 100 and z from -50 to 50. The shadow
  // map's height range and the fog's quad keep the view's values.
  if (FSpacePartition->CullingMode != 1) {
    const float w = FHorizonRender->WorldWidth() / 2, h = FHorizonRender->WorldHeight() / 2;
    const TXGroundQuad whole{TAffineVector{-w, 0, -h}, TAffineVector{w, 0, -h}, TAffineVector{w, 0, h},
                             TAffineVector{-w, 0, h}};
    if (field) {
      field->FarQuad = whole;
      field->ViewQuad = whole;
    }
    FSpacePartition->FarQuad = whole;
    FSpacePartition->ViewQuad = whole;
    FHorizonRender->FarQuad = whole;
    FHorizonRender->NearQuad = whole;
    FMiniMap->ViewQuad = whole;
  }
}

// Works in two passes: a trial quad, cut at heights taken from the frustum's corners, finds the
// terrain's height range, and a second quad is cut at heights within that range. The range goes
// back to the caller in its adjusted form.
TXGroundQuad TXRenderTree::ComputeGroundQuad(const TMatrix4f& modelView, const TMatrix4f& projection,
                                             TXHeightRange& range) {
  FFrustum->ExtractPlanes(projection, modelView);
  const float tnl = FFrustum->TopNearLeftHeight(), tfl = FFrustum->TopFarLeftHeight();
  const float bnl = FFrustum->BottomNearLeftHeight(), bfl = FFrustum->BottomFarLeftHeight();
  float minH = 3.4e38f, maxH = -3.4e38f;
  for (float v : {tnl, tfl, bnl, bfl}) {
    minH = std::min(minH, v);
    maxH = std::max(maxH, v);
  }
  const float tol = FFrustum->Tolerance();
  // Picks a corner height between the extremes. With near corners at 50 (top) and 49 (bottom) and
  // far ones at -20 and -300, the top near corner is the maximum, so mid is 49. The loop below
  // then finds -20 as the other; if no further height differs, other stays equal to mid.
  const float mid = std::fabs(tnl - minH) > tol && std::fabs(tnl - maxH) > tol ? tnl : bnl;
  float other = mid;
  for (float v : {bnl, tnl, bfl, tfl})
    if (v != mid && v != minH && v != maxH) other = v;
  const TXGroundQuad q = FFrustum->GroundQuad({mid - 0.01f, other - 0.01f});
  range = FTerrain->HeightRange(q);
  if (range.Empty()) {
    // No terrain under the quad (no map): cutting the frustum at the empty range's heights would
    // give non-finite quads.
    range = {0, 0};
    return q;
  }
  // Room for the tallest object is added above the terrain, and the lower end is kept just above
  // the frustum's lowest corner. Continuing the example, terrain from 0 to 60 with objects up to
  // 10 gives 0 to 70; 49 lies inside and -20 does not, so the cuts are at 0, 48.99 and 70.
  range.Max += FSpacePartition->TallestObjectHeight;
  if (range.Min < minH) range.Min = minH + 0.01f;
  const bool midIn = mid >= range.Min && mid <= range.Max;
  const bool otherIn = other > range.Min && other < range.Max;
  std::vector<float> heights;
  if (midIn && otherIn)
    heights = {range.Min, mid - 0.01f, other + 0.01f, range.Max};
  else if (midIn)
    heights = {range.Min, mid - 0.01f, range.Max};
  else if (otherIn)
    heights = {range.Min, other - 0.01f, range.Max};
  else
    heights = {range.Min, range.Max};
  return FFrustum->GroundQuad(heights);
}

// ---- The step ---------------------------------------------------------------------------------------

void TXRenderTree::DoProgress(const TKVRProgressTimes& progressTime) {
  TKVRScene* scene = RenderScene();
  if (scene) scene->BeginUpdate();
  // The bracket closes however the step ends, so change notices reach the viewer again.
  const TKVRScopeExit closeBracket([scene] {
    if (scene) scene->EndUpdate();
  });
  FPerfViewProgress->BeginMeasure();
  if (ProgressEnable) {
    if (ProgressPauseMode) {
      // Held weakly: one object's step may free another of the list.
      std::vector<TComponentRef<TKVRBaseSceneObject>> list;
      // Only these objects advance during a pause; the terrain, the effect renderers and the game
      // object containers stand still.
      for (TKVRBaseSceneObject* o :
           std::initializer_list<TKVRBaseSceneObject*>{FSceneCamerasCollection, FSelectionBrush, FGuiBaseControl,
                                                        FProgressBar, FArrowBrush, FStretchBrush, FPerfView,
                                                        FPerfViewRender, FPerfViewProgress, FFOWRender,
                                                        FMiniMapCamera, FCursorLayer})
        list.emplace_back(o);
      for (auto& o : list)
        if (TKVRBaseSceneObject* obj = o.Get()) obj->DoProgress(progressTime);
    } else {
      // A child's step may free this tree. The watch is a local, so it can still be asked
      // afterwards, and the return keeps the code below from touching members, including the
      // timing view.
      const TFreeWatch watch = WatchFree();
      TKVRBaseSceneObject::DoProgress(progressTime);
      if (!watch.OwnerAlive()) return;
      if (TXParticleCubeManagerPart* cubes = FEnvironment->ParticleCubeManager()) cubes->ProgressCubes(progressTime);
    }
  }
  FPerfViewProgress->EndMeasure();
}

// ---- Names --------------------------------------------------------------------------------------------

std::string XRenderHDRTypeName(TXHDRType value) { return std::string(cXHDRTypeNames[value == htPseudoHDR ? 1 : 0]); }

// Only the second name is compared, so an empty or unknown setting means no post-processing and is
// not reported as an error.
TXHDRType XRenderHDRTypeByName(std::string_view name) {
  return SameText(name, cXHDRTypeNames[1]) ? htPseudoHDR : htNone;
}

}  // namespace kvr
