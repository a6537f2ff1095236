#pragma once
// TKVRBaseSceneObject: the node of the scene graph. It has a parent, ordered children it owns, the
// scene it belongs to, four coordinate vectors (Position, Direction, Up, Scale) and the rotation angles
// derived from them, and lazily cached local, absolute and inverse absolute matrices kept up to date by
// change notices. Matrices follow the row-vector convention: a point p of the object's space is
// p x Local in the parent's space and p x Absolute in scene space.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlSmallBlocks.h"
#include "render/gl/KVRContext.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCollection.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRProgressPasses.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRGeometryBB.h"
#include "render/scene/KVRSilhouette.h"

namespace kvr {

class TKVRBaseSceneObject;

class TKVRCadencer;
class TKVRCamera;
class TKVRLightSource;
class TKVRSceneBuffer;

// What a scene object needs of the scene it belongs to; the scene implements it.
class TKVRSceneBase : public TKVRUpdateAbleComponent {
public:
  using TKVRUpdateAbleComponent::TKVRUpdateAbleComponent;
  ~TKVRSceneBase() override;
  // Registers or unregisters the light sources of an object's subtree (the object included).
  virtual void AddLights(TKVRBaseSceneObject* subtree) = 0;
  virtual void RemoveLights(TKVRBaseSceneObject* subtree) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // Takes an object read by the form reader: cameras go below the camera root, others below the
  // object root.
  virtual void AdoptStreamedObject(TKVRBaseSceneObject* object) = 0;
  // One step of the scene clock: the step's delta and the time it progresses to, in seconds.
  virtual void Progress(double deltaTime, double newTime) { (void)deltaTime; (void)newTime; }
  // The cadencer that steps the scene; the cadencer sets and clears it when it links the scene.
  TKVRCadencer* Cadencer() const { return FCadencer; }
  void SetCadencerField(TKVRCadencer* cadencer) { FCadencer = cadencer; }

  // The buffer rendering the scene now (objects reach the buffer through it), and the camera whose
  // view is being set up. Neither is owned; the camera reads null once it is freed, the buffer once
  // it leaves the scene.
  TKVRSceneBuffer* CurrentBuffer() const { return FCurrentBuffer; }
  void SetCurrentBuffer(TKVRSceneBuffer* buffer) { FCurrentBuffer = buffer; }
  TKVRCamera* CurrentCamera() const;
  void SetCurrentCamera(TKVRCamera* camera);
  // The object whose drawing is in progress; cleared at the start of every scene render, and null
  // once the object is freed.
  TKVRBaseSceneObject* CurrentRenderedObject() const;
  void SetCurrentRenderedObject(TKVRBaseSceneObject* object);

  // Shared with the objects that belong to the scene; it reads null once the scene is freed.
  const std::shared_ptr<TKVRSceneBase*>& Link() const { return FLink; }

private:
  TKVRCadencer* FCadencer = nullptr;
  TKVRSceneBuffer* FCurrentBuffer = nullptr;
  TComponentRef<TComponent> FCurrentCamera;
  TComponentRef<TComponent> FCurrentRenderedObject;
  std::shared_ptr<TKVRSceneBase*> FLink = std::make_shared<TKVRSceneBase*>(this);
};

// The scene an object belongs to. An object taken out of the tree keeps its scene and may outlive
// it, so the object holds the scene's link, which reads null once the scene is freed.
class TKVRSceneLink {
public:
  TKVRSceneLink& operator=(TKVRSceneBase* scene) {
    FLink = scene ? scene->Link() : nullptr;
    return *this;
  }
  TKVRSceneBase* Get() const { return FLink ? *FLink : nullptr; }
  operator TKVRSceneBase*() const { return Get(); }  // NOLINT: reads like the pointer it stands for
  TKVRSceneBase* operator->() const { return Get(); }

private:
  std::shared_ptr<TKVRSceneBase*> FLink;
};

enum TKVRObjectStyle {
  osDirectDraw, osDoesTemperWithColorsOrFaceWinding, osIgnoreDepthBuffer, osNoVisibilityCulling,
  osParentMatrix, osIdentityChild
};
// The style names, in bit order.
extern const char* const KVRObjectStyleNames[6];

enum TKVRObjectChange { cfLocalMatrixStale, cfAbsoluteMatrixStale, cfInverseMatrixStale, cfStructureChanged };


// The enumeration names as component streams store them, in value order.
extern const char* const KVRObjectsSortingNames[5];
extern const char* const KVRVisibilityCullingNames[4];

// The stored properties a scene object class may publish, as bits of a set, in stream order.
enum TKVRPublishedProperty : unsigned {
  ppObjectsSorting = 1u << 0,
  ppVisibilityCulling = 1u << 1,
  ppDirection = 1u << 2,
  ppPitchAngle = 1u << 3,
  ppPosition = 1u << 4,
  ppRollAngle = 1u << 5,
  ppScale = 1u << 6,
  ppShowAxes = 1u << 7,
  ppTurnAngle = 1u << 8,
  ppUp = 1u << 9,
  ppVisible = 1u << 10,
};
// The set the visible object classes publish.
inline constexpr unsigned KVRAllPublishedProperties = (1u << 11) - 1;

using TKVRProgressEvent = std::function<void(TObject* sender, double deltaTime, double newTime)>;
using TKVRNotifyEvent = std::function<void(TObject* sender)>;

// A scene object's children. Most objects of a map have one child or none, so the list's block is
// a small recycled one (RtlSmallBlocks.h).
using TKVRChildList = std::vector<TKVRBaseSceneObject*, TSmallBlockAllocator<TKVRBaseSceneObject*>>;

class alignas(64) TKVRBaseSceneObject : public TKVRUpdateAbleComponent {
public:
  explicit TKVRBaseSceneObject(TComponent* owner = nullptr);
  ~TKVRBaseSceneObject() override;

  // ---- Tree ----------------------------------------------------------------------------------
  int GetCount() const { return static_cast<int>(FChildren.size()); }
  TKVRBaseSceneObject* GetChild(int index) const;
  TKVRBaseSceneObject* Parent() const { return FParent; }
  int GetIndex() const;
  void SetIndex(int index);
  TKVRBaseSceneObject* FindChild(const std::string& name, bool ownChildrenOnly) const;
  // The object as a light source, nullptr for any other object.
  virtual TKVRLightSource* AsLightSource() { return nullptr; }
  void MoveToParent(TKVRBaseSceneObject* newParent) { MoveTo(newParent); }
  // A new child of the class (made without an owner), appended or put first.
  template <class T>
  T* AddNewChild() {
    T* child = new T();
    AddChild(child);
    return child;
  }
  template <class T>
  T* AddNewChildFirst() {
    T* child = new T();
    Insert(0, child);
    return child;
  }
  virtual void AddChild(TKVRBaseSceneObject* child);
  virtual void DeleteChildren();
  virtual void Insert(int index, TKVRBaseSceneObject* child);
  virtual void Remove(TKVRBaseSceneObject* child, bool keepChildren);
  // Takes the children that leaves picks out of the children in one pass, the others keeping their
  // order, each told to the scene's lights and a running pass as Remove tells one, and notices the
  // change once (their children stay theirs). Bypasses the Remove of a derived class: that class
  // calls it for the children whose removal it has done its own part of. Returns how many left.
  size_t RemoveChildrenWhere(const std::function<bool(const TKVRBaseSceneObject*)>& leaves);
  virtual void MoveTo(TKVRBaseSceneObject* newParent);
  virtual void BeginUpdate();
  virtual void EndUpdate();
  virtual bool IsRoot() const { return false; }
  bool IsUpdating() const { return FUpdateCount != 0; }
  TKVRSceneBase* Scene() const { return FScene.Get(); }
  void SetScene(TKVRSceneBase* scene);
  // Component streaming of the editor's forms.
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const;
  TComponent* GetParentComponent() const { return FParent; }
  bool HasParent() const { return true; }
  void SetParentComponent(TComponent* value);
  // Releases the GL names of the subtree (children first).
  virtual void DestroyHandles();
  virtual void DestroyHandle();
  TKVRListHandle* ListHandle() const { return FListHandle.get(); }

  // ---- Coordinates and angles ----------------------------------------------------------------
  TKVRCoordinates* Position() const { return &FPosition; }
  TKVRCoordinates* Direction() const { return &FDirection; }
  TKVRCoordinates* Up() const { return &FUp; }
  TKVRCoordinates* Scale() const { return &FScaling; }
  TKVRCoordinates* Rotation() const { return &FRotation; }
  void SetPosition(const TKVRCoordinates* c);
  void SetDirection(const TKVRCoordinates* c);
  void SetUp(const TKVRCoordinates* c);
  void SetScale(const TKVRCoordinates* c);
  float PitchAngle() const { return FRotation.X(); }
  float TurnAngle() const { return FRotation.Y(); }
  float RollAngle() const { return FRotation.Z(); }
  void SetPitchAngle(float a);
  void SetTurnAngle(float a);
  void SetRollAngle(float a);
  float GetAbsolutePitchAngle();
  float GetAbsoluteTurnAngle();
  float GetAbsoluteRollAngle();
  TAffineVector GetRightVector() const;
  TAffineVector GetLeftVector() const;

  // ---- Matrices (each rebuilds what is stale first) ------------------------------------------
  TMatrix4f GetLocalMatrix() { return GetLocalMatrixRef(); }
  // The checks of whether a rebuild is due are inline: most calls find the matrices current.
  const TMatrix4f& GetLocalMatrixRef() {
    RebuildMatrix();
    return FLocalMatrix;
  }
  void SetLocalMatrix(const TMatrix4f& m);
  void SetMatrix(const TMatrix4f& m);
  void RebuildMatrix() {
    if (HasChange(cfLocalMatrixStale)) RebuildLocalMatrix();
  }
  const TMatrix4f& GetAbsoluteMatrix() {
    if (!HasChange(cfAbsoluteMatrixStale) && FAbsoluteMatrix) return *FAbsoluteMatrix;
    return RebuildAbsoluteMatrix();
  }
  void GetAbsoluteMatrixAsArray(TMatrix4f& out) { out = GetAbsoluteMatrix(); }
  const TMatrix4f& GetInverseAbsoluteMatrix();
  void GetInverseAbsoluteMatrixAsArray(TMatrix4f& out) { out = GetInverseAbsoluteMatrix(); }
  void GetAbsoluteMatrixUnscaled(TMatrix4f& out);
  void GetAbsoluteScale(TAffineVector& out) const;
  void GetAbsolutePosition(TVector4f& out) { out = GetAbsoluteMatrix()[3]; }
  const TVector4f& AbsolutePositionRef() { return GetAbsoluteMatrix()[3]; }
  // Start the loads of the lines a move of the object reads and writes (the first line with the
  // virtual table pointer, then the block from the position's storage reference to the
  // coordinates' values), and of those a neighbour's position check reads (the change flags with
  // the matrix pointer, the own absolute matrix's last row). Loops call them some objects ahead.
  void PrefetchMove() const {
    __builtin_prefetch(this);
    const char* end = reinterpret_cast<const char*>(FCoordValues + 5);
    for (const char* at = reinterpret_cast<const char*>(&FChanges); at < end; at += 64) __builtin_prefetch(at);
    __builtin_prefetch(end - 1);
  }
  void PrefetchPositionCheck() const {
    __builtin_prefetch(&FChanges);
    __builtin_prefetch(&FOwnAbsolute[3]);
  }
  void SetAbsolutePosition(const TVector4f& v);
  void GetAbsoluteDirection(TVector4f& out);
  void GetAbsoluteUp(TVector4f& out);
  void GetAbsoluteRight(TVector4f& out);
  void GetAbsoluteYAxis(TVector4f& out);
  void GetAbsoluteZAxis(TVector4f& out);
  void SetAbsoluteDirection(const TVector4f& v);
  void SetAbsoluteUp(const TVector4f& v);
  void AbsoluteVectorToLocal(const TVector4f& v, TVector4f& out);
  void AbsoluteToLocal(const TAffineVector& p, TAffineVector& out);
  void LocalVectorToAbsolute(const TVector4f& v, TVector4f& out);
  void LocalToAbsolute(const TAffineVector& p, TAffineVector& out);
  void GetAbsoluteMatrixWithout(bool ignoreScale, bool ignoreOrientation, bool ignorePosition, TMatrix4f& out);
  void BuildLocalMatrixWithout(bool ignoreScale, bool ignoreOrientation, bool ignorePosition, TMatrix4f& out) const;
  double DistanceTo(TKVRBaseSceneObject* other);
  double SqrDistanceTo(TKVRBaseSceneObject* other);
  double SqrDistanceToPoint(const TVector4f& v);
  // The sorting centre; the absolute position unless a class knows better.
  virtual void GetCenterAbsolutePosition(TVector4f& out) { GetAbsolutePosition(out); }
  double CenterSqrDistanceTo(const TVector4f& p);

  // ---- Movement ------------------------------------------------------------------------------
  void Lift(float d);
  void Move(float d);
  void Slide(float d);
  void Translate(float x, float y, float z);
  void PitchBy(float degrees);
  void TurnBy(float degrees);
  void RollBy(float degrees);
  void ResetRotations();
  void ResetAndPitchTurnRoll(float degX, float degY, float degZ);
  void RotateAbsolute(float rx, float ry, float rz);
  void PointTo(const TVector4f& point, const TVector4f& up);
  void PointTo(TKVRBaseSceneObject* target, const TVector4f& up);
  void OrbitAroundObject(TKVRBaseSceneObject* target, float pitchDelta, float turnDelta);

  // ---- Change notices ------------------------------------------------------------------------
  void NotifyChange(TObject* sender) override;
  virtual void StructureChanged();
  virtual void CoordinateChanged(TKVRCoordinates* sender);
  virtual void TransformationChanged();
  // The up vector a change of direction derives: square to the direction, on the side of the
  // given up vector.
  static TAffineVector UpSquaredTo(const TAffineVector& direction, const TAffineVector& up);
  void ClearStructureChanged() { FChanges &= ~ChangeBit(cfStructureChanged); }
  void RecTransformationChanged();
  void ForceAbsoluteMatricesChanged();
  void ReleaseAbsoluteMatrices();
  bool HasChange(TKVRObjectChange c) const { return (FChanges & ChangeBit(c)) != 0; }
  // The change flags as a whole, for callers that set one around a call and restore them after.
  uint8_t ChangeFlags() const { return FChanges; }
  void SetChangeFlags(uint8_t flags) { FChanges = flags; }
  void SetParentMatrixMode(bool on);
  bool UsesParentMatrix() const { return HasStyle(osParentMatrix); }
  void SetIdentityChild(bool on);
  bool IsIdentityChild() const { return HasStyle(osIdentityChild); }
  void IncludeObjectStyle(int bit);
  void ExcludeObjectStyle(int bit);
  uint8_t ObjectStyle() const { return FObjectStyle; }
  bool HasStyle(TKVRObjectStyle s) const { return (FObjectStyle & (1u << s)) != 0; }

  // ---- Rendering, bounds and picking ----------------------------------------------------------
  // Draws the object and its subtree: culling by the mode in force, the local matrix pushed, the axis
  // cross, the object effects' passes around DoRender. The parent has tested Visible.
  void Render(TRenderContextInfo& rci);
  // Steps the children (last first), the behaviours and effects, then OnProgress. Any of them may
  // free or move siblings, or free the object itself: what is freed is not touched again.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // Progresses only the behaviours and the effects.
  void DoProgressBehaviours(const TKVRProgressTimes& progressTime);
  // Watches the object across a call to a handler, which may free it: OwnerAlive() is false from
  // then on, and nothing of the object may be touched.
  using TFreeWatch = TKVRProgressPasses<TKVRBaseSceneObject>::TPass;
  TFreeWatch WatchFree() { return {FProgressPasses, {}}; }
  // The children, last first, for a walk whose steps call handlers: Next() passes over the children
  // freed or removed meanwhile, and ends once the object itself was freed (OwnerAlive() false).
  TFreeWatch ChildPass() { return {FProgressPasses, FChildren}; }
  virtual bool GetVisible() const { return FVisible; }
  virtual std::string GetDescription() const { return std::string(); }
  // Whether the object draws with blending (sorted last under osRenderBlendedLast).
  virtual bool Blended() const { return false; }
  // The display list of the object, compiled when missing or stale.
  virtual uint32_t GetHandle(TRenderContextInfo& rci);
  bool HasValidListHandle() const;
  // Half-extents of the object in its own space, without its scale.
  virtual void AxisAlignedDimensionsUnscaled(TVector4f& out);
  void AxisAlignedDimensions(TVector4f& out);
  virtual void AxisAlignedBoundingBox(TAxisAlignedBox& out);
  virtual void AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& out);
  void GetExtents(TAxisAlignedBox& out);
  float BoundingSphereRadius();
  float BoundingSphereRadiusUnscaled();
  float BoundingSphereRadiusWithChildren();
  virtual bool PointInObject(const TVector4f& point);
  // Either output may be null.
  virtual bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                TVector4f* intersectNormal);
  virtual std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request);
  // The object's own GL drawing; nothing in the base class.
  virtual void BuildList(TRenderContextInfo& rci) { (void)rci; }
  virtual void RenderVirtual(TRenderContextInfo& rci) { Render(rci); }
  virtual void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren);
  virtual void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci);
  void DrawAxisCross(TRenderContextInfo& rci, uint16_t pattern);
  void RenderAxes(TRenderContextInfo& rci, uint16_t pattern, float axisLength);

  // ---- Plain properties ----------------------------------------------------------------------
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value);
  bool ShowAxes() const { return FShowAxes; }
  void SetShowAxes(bool value);
  TKVRObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
  void SetObjectsSorting(TKVRObjectsSorting value);
  TKVRVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
  void SetVisibilityCulling(TKVRVisibilityCulling value);
  TKVRProgressEvent OnProgress;
  // OnTransformationChanged is declared with the fields a move reads, below.
  TKVRNotifyEvent OnStructureChanged;
  TObject* TagObject = nullptr;
  float TagFloat = 0;

  // Created on first access; HasBehaviours (the collection exists) and HasEffects (it holds at least
  // one effect) do not create them.
  TKVRBehaviours* Behaviours();
  TKVRObjectEffects* Effects();
  TKVRBehaviours* GetBehaviours() { return Behaviours(); }
  TKVRObjectEffects* GetEffects() { return Effects(); }
  bool HasBehaviours() const { return FBehaviours != nullptr; }
  bool HasEffects() const { return FEffects && FEffects->Count() > 0; }
  // Assign the given collection into the own one.
  void SetBehaviours(const TKVRBehaviours* value) { Behaviours()->Assign(value); }
  void SetEffects(const TKVRObjectEffects* value) { Effects()->Assign(value); }

  void Assign(const TPersistent* source) override;
  void Loaded() override;
  // In order: "Name" (stored when not empty) and "Tag" (stored when not 0), what the class publishes
  // (DefinePublishedProperties), then the binary properties "BehavioursData" and "EffectsData", each
  // stored when its collection has items.
  void DefineProperties(TFiler& filer) override;

protected:
  // The published properties of the class; none here (the base class publishes only Name and Tag).
  virtual void DefinePublishedProperties(TFiler& filer) { (void)filer; }
  // Declares the properties of the set, in the order of TKVRPublishedProperty:
  //   ObjectsSorting, VisibilityCulling  identifiers, stored when not inherited;
  //   Direction, Position, Scale, Up     the coordinates' own properties under the prefix
  //                                      "<name>." ("Position.Coordinates"), always stored;
  //   PitchAngle, RollAngle, TurnAngle   32-bit floats, stored when not 0;
  //   ShowAxes (stored when True), Visible (stored when False).
  // A read angle is stored as it is: the streamed Direction and Up already carry the rotation.
  void DefineSceneObjectProperties(TFiler& filer, unsigned properties);
  // Cameras are taken out of the tree first when a subtree is freed.
  virtual bool IsCamera() const { return false; }
  // The offset from an orbit's centre after pitching it by pitchDelta about the axis up x offset
  // (stopping 0.025 radians short of the up axis either way) and turning it by turnDelta about up,
  // both in degrees; its length is kept. A zero axis (offset along up) pitches about X.
  static TAffineVector OrbitedOffset(const TAffineVector& offset, const TAffineVector& up, float pitchDelta,
                                     float turnDelta);
  static constexpr uint8_t ChangeBit(TKVRObjectChange c) { return static_cast<uint8_t>(1u << c); }
  // A new object of this object's class, for Assign to copy children; null when the class cannot be
  // made that way.
  virtual TKVRBaseSceneObject* CreateSameClass() const;
  // The body of CreateSameClass in each class: a new T when this object is exactly a T, else null.
  template <class T>
  TKVRBaseSceneObject* NewIfExactly() const {
    return typeid(*this) == typeid(T) ? new T() : nullptr;
  }

private:
  void RebuildLocalMatrix();
  const TMatrix4f& RebuildAbsoluteMatrix();
  void FreeCameraChildren();
  void AllocateAbsoluteBlock();
  float AngleOf(const TAffineVector& v) const;
  void SetAngle(int index, float a, const TAffineVector& axis);
  void RotateUpAndDirection(const TAffineVector& axis, float radians);
  // Rotates Up and Direction, then stores the angle derived from the result (pitch 0, turn 1, roll 2).
  void RotateByAndMeasure(int index, const TAffineVector& axis, float radians);
  void SetStyleBit(TKVRObjectStyle s, bool on);
  // The coordinates' values, read in place.
  const TVector4f& PositionValue() const { return FCoordValues[0]; }
  const TVector4f& DirectionValue() const { return FCoordValues[1]; }
  const TVector4f& UpValue() const { return FCoordValues[2]; }
  const TVector4f& ScaleValue() const { return FCoordValues[3]; }
  const TVector4f& RotationValue() const { return FCoordValues[4]; }

  // What a move reads and writes lies together at the front, in whole cache lines (the class is
  // aligned to them; the base part ends at 128): the position's storage reference and the change
  // flags with the absolute matrix pointer (all a neighbour's position check reads besides the
  // matrix's last row), the children and the transformation handler, the local matrix, the
  // absolute matrix and the coordinates' values side by side (each coordinates object keeps its
  // four floats here). The position's own first 64 bytes (its base part) are not read by a move.
  mutable TKVRCoordinates FPosition;
  uint8_t FChanges;
  uint8_t FObjectStyle = 0;
  bool FInTransformUpdate = false;
  bool FOwnBlockInUse = false;
  // Where the object was last found or put among its parent's children (-1 for not known); looked
  // at first by GetIndex, since most children keep their place between questions.
  mutable int32_t FIndexHint = -1;
  TMatrix4f* FAbsoluteMatrix = nullptr;
  TKVRBaseSceneObject* FParent = nullptr;
  TKVRChildList FChildren;
  TKVRProgressPasses<TKVRBaseSceneObject> FProgressPasses;

public:
  TKVRNotifyEvent OnTransformationChanged;

private:
  TMatrix4f FLocalMatrix;
  // The absolute and inverse matrices of an object that does not share its parent's; FAbsoluteMatrix
  // and FInverseMatrix point here once FOwnBlockInUse. The inverse is kept apart: a move does not
  // read it.
  TMatrix4f FOwnAbsolute;
  // Position, Direction, Up, Scale and the rotation angles. Trivially initialised: the coordinates
  // objects store their first values here as they are made, before or after this member.
  TVector4f FCoordValues[5];
  TMatrix4f FOwnInverse;
  TMatrix4f* FInverseMatrix = nullptr;
  mutable TKVRCoordinates FDirection, FUp, FScaling, FRotation;
  std::unique_ptr<TKVRListHandle> FListHandle;
  TKVRSceneLink FScene;
  bool FVisible = true;
  int32_t FUpdateCount = 0;
  bool FShowAxes = false;
  std::unique_ptr<TKVRBehaviours> FBehaviours;
  std::unique_ptr<TKVRObjectEffects> FEffects;
  TKVRObjectsSorting FObjectsSorting = osInherited;
  TKVRVisibilityCulling FVisibilityCulling = vcInherited;
};

}  // namespace kvr
