#pragma once
// TRenderContextInfo: the record handed to every render operation of a frame. The scene render zeroes
// it at the start of every pass and fills it from the scene, the buffer and the camera; objects read the
// modes and the clipping information and change the counters and flags while they draw. The clipping
// fields are laid out as TRenderContextClippingInfo, so the frustum tests take them directly.
#include <cstdint>
#include <cstring>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRSceneBase;
class TKVRSceneBuffer;
class TKVRStateCache;
class TKVRMaterial;
class TKVRMaterialLibrary;

enum TKVRObjectsSorting { osInherited, osNone, osRenderFarthestFirst, osRenderBlendedLast, osRenderNearestFirst };
enum TKVRVisibilityCulling { vcInherited, vcNone, vcObjectBased, vcHierarchical };

// What a frame is drawn for.
enum TDrawState { dsRendering, dsPicking, dsPrinting, dsCustom };

struct TRenderContextInfo {
  TKVRSceneBase* Scene;
  TKVRSceneBuffer* Buffer;
  TVector4f CameraPosition;
  TVector4f CameraDirection;
  TVector4f CameraUp;
  // The buffer's model-view matrix after the camera's view.
  const TMatrix4f* ModelViewMatrix;
  int32_t ViewPortSizeX, ViewPortSizeY;
  int32_t RenderDPI;
  // Set by the spatial partition: a material actors draw with instead of their own.
  TKVRMaterial* MaterialOverride;
  // Set by meshes while they draw.
  TKVRMaterialLibrary* MaterialLibrary;
  TKVRMaterialLibrary* LightmapLibrary;
  // How often materials switched fog and lighting off in this pass.
  int32_t FogDisabledCounter, LightingDisabledCounter;
  // How deeply GUI objects are nested in the current pass.
  int32_t GuiNestingCounter;
  TDrawState DrawState;
  TKVRObjectsSorting ObjectsSorting;
  TKVRVisibilityCulling VisibilityCulling;
  TKVRStateCache* GLStates;
  // ClippingOrigin, ClippingDirection, ViewPortRadius, FarClippingDistance and Frustum.
  TRenderContextClippingInfo rcci;
  TVector4f AmbientLightColor;
  bool BufferFaceCulling;
  // A proxy sets it while it draws its master.
  bool InsideProxy;
  // Colour writes are off (picking, or a buffer without colour): materials are skipped.
  bool NoColorPass;
  // Materials and the axis cross leave blending alone.
  bool IgnoreBlending;
  // An ancestor compiles its subtree into its own display list: objects issue their drawing directly.
  bool InsideParentList;
  // The spatial partition draws its deferred objects.
  bool RenderingDeferred;
  // The shadow map renders depth: geometry only, no materials.
  bool ShadowPass;

  // The whole record zeroed, as every pass starts.
  void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

static_assert(std::is_trivially_copyable_v<TRenderContextInfo>);

}  // namespace kvr
