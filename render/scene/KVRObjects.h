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
class TKVRFaceProperties;
class TKVRParserStruct;
class TSingleList;
class TKVRLinesNodes;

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

// ---- Line objects ---------------------------------------------------------------------------------

enum TLineNodesAspect { lnaInvisible, lnaAxes, lnaCube, lnaDodecahedron };
enum TLineSplineMode { lsmLines, lsmCubicSpline, lsmBezierSpline, lsmNURBSCurve, lsmSegments, lsmLoop };
enum TLinesOption { loUseNodeColorForLines, loColorLogicXor };
// A set of TLinesOption, bit n for member n.
using TLinesOptions = uint8_t;
constexpr TLinesOptions LinesOptionBit(TLinesOption o) { return static_cast<TLinesOptions>(1u << o); }

extern const char* const KVRLineNodesAspectNames[4];
extern const char* const KVRLineSplineModeNames[6];
extern const char* const KVRLinesOptionNames[2];

// The base of everything drawn with GL lines: the line style (colour, width, stipple pattern,
// anti-aliasing) and the bracket that sets it up before drawing and puts the GL state back afterwards.
// Other drawers keep one as their line style and call the bracket around their own lines.
class TKVRLineBase : public TKVRImmaterialSceneObject {
public:
  explicit TKVRLineBase(TComponent* owner = nullptr);
  ~TKVRLineBase() override;

  TKVRColor* LineColor() const { return FLineColor.get(); }
  // By value; each setter rebuilds the structure (the pattern, width and smoothing only on a change).
  void SetLineColor(const TKVRColor* value);
  void SetLineColor(const TVector4f& value);
  // $FFFF is solid.
  uint16_t LinePattern() const { return FLinePattern; }
  void SetLinePattern(uint16_t value);
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float value);
  bool AntiAliased() const { return FAntiAliased; }
  void SetAntiAliased(bool value);

  // Records the line-related GL state of the context's state cache and sets the style up for drawing.
  // Every call is followed by one ApplyLineState once the lines are drawn.
  void SaveLineState(TRenderContextInfo& rci);
  // Puts back what SaveLineState recorded.
  void ApplyLineState(TRenderContextInfo& rci);

  // The keyed form: "AntiAliased", "LineColor" (Red, Green, Blue, Alpha), "LinePattern", "LineWidth"
  // and "Visible", exchanged through the node's document (read from a loaded one, written into one
  // being created). Loading applies each value through its setter, a missing key giving its default
  // (False, (0, 0, 0, 0), $FFFF, 1, False). Both give False for a null node.
  bool LoadFromParserStruct(TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node);

  void Assign(const TPersistent* source) override;
  void NotifyChange(TObject* sender) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;
  // The line style's published properties, after the visible object's.
  void DefineLineProperties(TFiler& filer);

private:
  std::unique_ptr<TKVRColor> FLineColor;
  uint16_t FLinePattern = 0xFFFF;
  float FLineWidth = 1;
  bool FAntiAliased = false;
  // Recorded by SaveLineState.
  struct TSavedLineState {
    float LineWidth = 1;
    int32_t StippleFactor = 1;
    uint16_t StipplePattern = 0xFFFF;
    TVector4f Color{1, 1, 1, 1};
    TKVRBlendFactor BlendSource = blendOne, BlendDestination = blendZero;
    bool Lighting = false, LineSmooth = false, LineStipple = false, Blend = false;
  } FSaved;
};

// Lines with a list of nodes, each drawn with a marker.
class TKVRNodedLines : public TKVRLineBase {
public:
  explicit TKVRNodedLines(TComponent* owner = nullptr);
  ~TKVRNodedLines() override;

  TKVRLinesNodes* Nodes() const { return FNodes.get(); }
  // Assigns the collection.
  void SetNodes(const TKVRLinesNodes* value);
  TLineNodesAspect NodesAspect() const { return FNodesAspect; }
  void SetNodesAspect(TLineNodesAspect value);
  // The colour new nodes take; changing it recolours the nodes that still had the former one.
  TKVRColor* NodeColor() const { return FNodeColor.get(); }
  void SetNodeColor(const TKVRColor* value);
  void SetNodeColor(const TVector4f& value);
  float NodeSize() const { return FNodeSize; }
  // Values not above 0 become 1.
  void SetNodeSize(float value);

  void AddNode(const TVector4f& coords);
  void AddNode(float x, float y, float z) { AddNode(TVector4f{x, y, z, 1}); }
  // The marker of NodesAspect at (x, y, z) in the colour.
  void DrawNodeMarker(TRenderContextInfo& rci, const TVector4f& color, float x, float y, float z);

  void Assign(const TPersistent* source) override;
  // The component-wise maximum of the absolute node coordinates.
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;
  void DefineNodedLinesProperties(TFiler& filer);

private:
  void NodeColorChanged();

  std::unique_ptr<TKVRLinesNodes> FNodes;
  TLineNodesAspect FNodesAspect = lnaAxes;
  std::unique_ptr<TKVRColor> FNodeColor;
  TVector4f FOldNodeColor{0, 0, 1, 1};
  float FNodeSize = 1;
};

// Noded lines drawn as segments, a strip, a loop, a cubic spline, a Bezier curve or a NURBS curve.
// Compiled into the object's display list; every setter makes the list stale.
class TKVRLines : public TKVRNodedLines {
public:
  explicit TKVRLines(TComponent* owner = nullptr);
  ~TKVRLines() override;

  int32_t Division() const { return FDivision; }
  // Curve steps per node interval; values below 1 become 1.
  void SetDivision(int32_t value);
  TLineSplineMode SplineMode() const { return FSplineMode; }
  void SetSplineMode(TLineSplineMode value);
  TLinesOptions Options() const { return FOptions; }
  void SetOptions(TLinesOptions value);
  bool HasOption(TLinesOption o) const { return (FOptions & LinesOptionBit(o)) != 0; }
  // The NURBS curve's order, knots and sampling tolerance (not streamed). The curve is drawn when the
  // order is above 0 and the knot count is the node count plus the order.
  int32_t NURBSOrder = 0;
  TSingleList& NURBSKnots() { return *FNURBSKnots; }
  float NURBSTolerance = 50;

  void Assign(const TPersistent* source) override;
  // Nothing with fewer than two nodes; else the lines, then the node markers.
  void BuildList(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  int32_t FDivision = 10;
  TLineSplineMode FSplineMode = lsmLines;
  TLinesOptions FOptions = 0;
  std::unique_ptr<TSingleList> FNURBSKnots;
};

// The node of a lines object: coordinates and a colour that starts as the owner's NodeColor and is
// stored only when it differs from it.
class TKVRLinesNode : public TKVRNode {
public:
  // The collection must belong to noded lines (EInvalidOperation otherwise).
  explicit TKVRLinesNode(TCollection* collection);
  ~TKVRLinesNode() override;
  TKVRColor* Color() const { return FColor.get(); }
  void SetColor(const TKVRColor* value);
  void SetColor(const TVector4f& value);
  void Assign(const TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

private:
  bool IsColorStored() const;
  std::unique_ptr<TKVRColor> FColor;
};

class TKVRLinesNodes : public TKVRNodes {
public:
  explicit TKVRLinesNodes(TComponent* owner);
  TKVRLinesNode* GetItems(int index) const { return static_cast<TKVRLinesNode*>(Items(index)); }
  TKVRLinesNode* Add() { return static_cast<TKVRLinesNode*>(TCollection::Add()); }
  // A change of the nodes rebuilds the owner's structure.
  void NotifyChange();

protected:
  void Update(TCollectionItem* item) override;
};

// ---- Sprite ---------------------------------------------------------------------------------------

// The game clock's speed factor for the sprites' turn, scroll and alpha steps, installed by the layer
// that owns the game clock. Without one (or without a clock) the rate is 1.
using TKVRGameTimeRateFunction = float (*)();
void SetKVRGameTimeRateHook(TKVRGameTimeRateFunction hook);
float KVRGameTimeRate();

// A textured rectangle that always faces the viewer, with a timeline of start, life and end phases
// (colour, scale, rotation and position offset blended by power curves), a stepwise turn, a scrolling
// texture, an alpha pulse, and looping or bouncing of the timeline. Times are in seconds.
class TKVRSprite : public TKVRCustomSceneObject {
public:
  explicit TKVRSprite(TComponent* owner = nullptr);
  ~TKVRSprite() override;

  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  float Rotation() const { return FRotation; }
  float AlphaChannel() const { return FAlphaChannel; }
  bool MirrorU() const { return FMirrorU; }
  bool MirrorV() const { return FMirrorV; }
  bool NoZWrite() const { return FNoZWrite; }
  bool NoZTest() const { return FNoZTest; }
  // Store a different value and notify.
  void SetWidth(float value);
  void SetHeight(float value);
  void SetRotation(float value);
  // Clamped to 0..1.
  void SetAlphaChannel(float value);
  // Store and notify always.
  void SetMirrorU(bool value);
  void SetMirrorV(bool value);
  void SetNoZWrite(bool value);
  void SetNoZTest(bool value);
  // Width and height.
  void SetSize(float value);

  TKVRColor* StartColor() const { return FStartColor.get(); }
  TKVRColor* LifeColor() const { return FLifeColor.get(); }
  TKVRColor* EndColor() const { return FEndColor.get(); }
  // By value, without a notice.
  void SetStartColor(const TKVRColor* value);
  void SetLifeColor(const TKVRColor* value);
  void SetEndColor(const TKVRColor* value);

  // Plain settings.
  float Turn = 0;
  bool UseLifeColor = true;
  bool LerpScale = false, LerpRotation = false;
  float StartScale = 1, StartRotation = 0, StartTime = 0, StartPower = 1;
  float LifeTime = 0;
  float EndScale = 1, EndRotation = 0, EndTime = 0, EndPower = 1;
  float BirthTime = 0, CurrTime = 0;
  TKVRNotifyEvent OnEndTimeReached;
  bool TimeLoop = false, TimeLoopBackward = false, TimeBounceBackward = false;
  float SleepTime = 0;
  TAffineVector StartPosition{0, 0, 0}, EndPosition{0, 0, 0};
  bool LerpPosition = false, LerpAround = false;
  TAffineVector TexScale{1, 1, 1}, TexScroll{0, 0, 0}, TexOffset{0, 0, 0};
  float TurnTime = 0, TurnDelta = 0;
  float ScrollTime = 0, ScrollDelta = 0;
  float AlphaStartFactor = 1, AlphaEndFactor = 0, AlphaTime = 0, AlphaDelta = 0, AlphaPower = 1;
  bool AlphaReset = false, AlphaDisabled = false, AlphaInvisible = false;
  bool Enabled = true;
  float AlphaBlend = 1;

  // The front face of the library material's material when the material has one, else of its own.
  TKVRFaceProperties& FrontProperties() const;

  // The current values of the timeline (what BuildList draws), for batch renderers.
  void GetCurrentColor(TVector4f& out) const;
  float GetCurrentScale() const;
  float GetCurrentRotation() const;
  void GetCurrentOffset(TAffineVector& out) const;

  // The settings of another sprite (not AlphaBlend, BirthTime, CurrTime or the end event).
  void AssignSpriteSettings(const TPersistent* source);
  // For a sprite, its settings and the end event; then the custom object's assignment.
  void Assign(const TPersistent* source) override;
  // Turn, scroll and alpha pulse in game time; the timeline in scene time.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // (|Width| / 2, |Height| / 2, |Width| / 2).
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  // The rectangle in the screen plane, from the rows of the current model-view matrix.
  void BuildList(TRenderContextInfo& rci) override;
  // Through the material, then the texture environment back to modulate.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  enum TPhase { phStart, phLife, phEnd };
  // The phase at the current time, with its blend factor.
  TPhase CurrentPhase(float& factor) const;
  TVector4f BaseColor() const;

  float FWidth = 1, FHeight = 1, FRotation = 0, FAlphaChannel = 1;
  bool FMirrorU = false, FMirrorV = false, FNoZWrite = false, FNoZTest = false;
  std::unique_ptr<TKVRColor> FStartColor, FLifeColor, FEndColor;
};

}  // namespace kvr
