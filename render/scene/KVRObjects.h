#pragma once
// The simple scene objects the engine and the game place in scenes: TKVRDummyCube, an invisible
// grouping node that can draw a dotted wire cube and compile its whole subtree into one display list;
// TKVRPlane, a textured rectangle; TKVRCube, a box with selectable faces; TKVRQuadricObject and
// TKVRSphere; and two drawing routines, the wire cube and the dodecahedron, that line objects also use
// for their node markers. Every object draws in its own space and is drawn directly each frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/scene/KVRCustomObjects.h"

namespace kvr {

class TKVRColor;

enum TPlaneStyle { psSingleQuad, psTileTexture };
// A set of TPlaneStyle, bit n for member n.
using TPlaneStyles = uint8_t;
constexpr TPlaneStyles PlaneStyleBit(TPlaneStyle s) { return static_cast<TPlaneStyles>(1u << s); }
inline constexpr TPlaneStyles KVRDefaultPlaneStyles = PlaneStyleBit(psSingleQuad) | PlaneStyleBit(psTileTexture);

enum TCubePart { cpTop, cpBottom, cpFront, cpBack, cpLeft, cpRight };
// A set of TCubePart, bit n for member n.
using TCubeParts = uint8_t;
constexpr TCubeParts CubePartBit(TCubePart p) { return static_cast<TCubeParts>(1u << p); }
inline constexpr TCubeParts KVRAllCubeParts = 0x3F;

enum TNormalDirection { ndInside, ndOutside };
enum TNormalSmoothing { nsFlat, nsSmooth, nsNone };
// Whole degrees -90 .. 90 and 0 .. 360.
using TAngleLimit1 = int8_t;
using TAngleLimit2 = uint16_t;
enum TCapType { ctNone, ctCenter, ctFlat };

extern const char* const KVRPlaneStyleNames[2];
extern const char* const KVRCubePartNames[6];
extern const char* const KVRNormalDirectionNames[2];
extern const char* const KVRNormalSmoothingNames[3];
extern const char* const KVRCapTypeNames[3];

// False skips the object and its subtree for this pass.
using TKVRVisibilityDeterminationEvent = std::function<bool(TObject* sender, TRenderContextInfo& rci)>;

// The twelve edges of an axis-aligned cube of edge size centred on the origin, unlit, in the colour
// (dotted: stippled $CCCC and blended); every state it changes is restored.
void CubeWireframeBuildList(TRenderContextInfo& rci, bool dotted, const TVector4f& color, float size);
// The dodecahedron of radius about 0.5, flat-shaded.
void DodecahedronBuildList();

// Registers the scene object classes of this unit and of the custom objects in the class registry, so
// that streams can name them; runs when the unit starts and may be called again.
void RegisterKVRSceneObjectClasses();

class TKVRDummyCube : public TKVRCameraInvariantObject {
public:
  explicit TKVRDummyCube(TComponent* owner = nullptr);
  ~TKVRDummyCube() override;

  float CubeSize() const { return FCubeSize; }
  void SetCubeSize(float value);
  TKVRColor* EdgeColor() const { return FEdgeColor.get(); }
  // By value.
  void SetEdgeColor(const TKVRColor* value);
  bool VisibleAtRunTime() const { return FVisibleAtRunTime; }
  void SetVisibleAtRunTime(bool value);
  bool Amalgamate() const { return FAmalgamate; }
  // Switching it off also releases the compiled list.
  void SetAmalgamate(bool value);
  TKVRListHandle* GroupList() const { return FGroupList.get(); }
  TKVRVisibilityDeterminationEvent OnVisibilityDetermination;

  void Assign(const TPersistent* source) override;
  // The mean of the children's centres; the own position without children.
  void GetCenterAbsolutePosition(TVector4f& out) override;
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  // Never hit.
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  // The dotted wire cube, in design mode or with VisibleAtRunTime.
  void BuildList(TRenderContextInfo& rci) override;
  // With Amalgamate the subtree is compiled once into the group list and called from it afterwards.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // With Amalgamate the group list is released, so the next frame compiles it again.
  void StructureChanged() override;
  // The inherited handles, then the group list's name (the object leaves its scene or its context).
  void DestroyHandle() override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  float FCubeSize = 1;
  std::unique_ptr<TKVRColor> FEdgeColor;
  bool FVisibleAtRunTime = false;
  bool FAmalgamate = false;
  std::unique_ptr<TKVRListHandle> FGroupList;
};

class TKVRPlane : public TKVRCustomSceneObject {
public:
  struct TVertex {
    float Position[3];
    float TexCoord[2];
  };

  explicit TKVRPlane(TComponent* owner = nullptr);

  float XOffset() const { return FXOffset; }
  float YOffset() const { return FYOffset; }
  float XScope() const { return FXScope; }
  float YScope() const { return FYScope; }
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  uint32_t XTiles() const { return FXTiles; }
  uint32_t YTiles() const { return FYTiles; }
  TPlaneStyles Style() const { return FStyle; }
  bool HasPlaneStyle(TPlaneStyle s) const { return (FStyle & PlaneStyleBit(s)) != 0; }
  bool NoZWrite() const { return FNoZWrite; }
  void SetXOffset(float value);
  void SetYOffset(float value);
  // Values above 1 become 1.
  void SetXScope(float value);
  void SetYScope(float value);
  void SetWidth(float value);
  void SetHeight(float value);
  void SetXTiles(uint32_t value);
  void SetYTiles(uint32_t value);
  void SetStyle(TPlaneStyles value);
  // No notice.
  void SetNoZWrite(bool value) { FNoZWrite = value; }
  // The tessellated form's vertices, (YTiles + 1) rows of (XTiles + 1); empty until it is first drawn.
  const std::vector<TVertex>& CachedMesh() const { return FMesh; }

  void Assign(const TPersistent* source) override;
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request) override;
  void BuildList(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  // Stores a changed value, forgets the mesh and rebuilds the structure.
  template <class T>
  void SetMeshInput(T& field, T value);

  float FXOffset = 0, FYOffset = 0;
  float FXScope = 1, FYScope = 1;
  float FWidth = 1, FHeight = 1;
  uint32_t FXTiles = 1, FYTiles = 1;
  TPlaneStyles FStyle = KVRDefaultPlaneStyles;
  std::vector<TVertex> FMesh;
  bool FNoZWrite = false;
};

class TKVRCube : public TKVRCustomSceneObject {
public:
  explicit TKVRCube(TComponent* owner = nullptr);

  float CubeWidth() const { return FCubeWidth; }
  float CubeHeight() const { return FCubeHeight; }
  float CubeDepth() const { return FCubeDepth; }
  void SetCubeWidth(float value);
  void SetCubeHeight(float value);
  void SetCubeDepth(float value);
  TCubeParts Parts() const { return FParts; }
  void SetParts(TCubeParts value);
  TNormalDirection NormalDirection() const { return FNormalDirection; }
  void SetNormalDirection(TNormalDirection value);

  // Also the binary property "CubeSize": width, height and depth as 12 bytes, stored when one is not 1.
  void DefineProperties(TFiler& filer) override;
  void Assign(const TPersistent* source) override;
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request) override;
  void BuildList(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  float FCubeWidth = 1, FCubeHeight = 1, FCubeDepth = 1;
  TCubeParts FParts = KVRAllCubeParts;
  TNormalDirection FNormalDirection = ndOutside;
};

class TKVRQuadricObject : public TKVRCustomSceneObject {
public:
  explicit TKVRQuadricObject(TComponent* owner = nullptr);
  TNormalSmoothing Normals() const { return FNormals; }
  void SetNormals(TNormalSmoothing value);
  TNormalDirection NormalDirection() const { return FNormalDirection; }
  void SetNormalDirection(TNormalDirection value);
  void Assign(const TPersistent* source) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  TNormalSmoothing FNormals = nsSmooth;
  TNormalDirection FNormalDirection = ndOutside;
};

class TKVRSphere : public TKVRQuadricObject {
public:
  explicit TKVRSphere(TComponent* owner = nullptr);

  float Radius() const { return FRadius; }
  void SetRadius(float value);
  int32_t Slices() const { return FSlices; }
  int32_t Stacks() const { return FStacks; }
  // Values below 1 become 1.
  void SetSlices(int32_t value);
  void SetStacks(int32_t value);
  TAngleLimit1 Top() const { return FTop; }
  TAngleLimit1 Bottom() const { return FBottom; }
  TAngleLimit2 Start() const { return FStart; }
  TAngleLimit2 Stop() const { return FStop; }
  // Kept within -90 .. 90 and 0 .. 360.
  void SetTop(int value);
  void SetBottom(int value);
  void SetStart(int value);
  void SetStop(int value);
  TCapType TopCap() const { return FTopCap; }
  TCapType BottomCap() const { return FBottomCap; }
  void SetTopCap(TCapType value);
  void SetBottomCap(TCapType value);

  void Assign(const TPersistent* source) override;
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request) override;
  void BuildList(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  float FRadius = 0.5f;
  int32_t FSlices = 16, FStacks = 16;
  TAngleLimit1 FTop = 90, FBottom = -90;
  TAngleLimit2 FStart = 0, FStop = 360;
  TCapType FTopCap = ctNone, FBottomCap = ctNone;
};

}  // namespace kvr
