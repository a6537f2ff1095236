#pragma once
// The small base classes of the scene graph, materials and managers: values that tell their owner when
// they change (TKVRUpdateAbleObject, TKVRCoordinates), components the cadencer advances step by step
// (TKVRCadenceAbleComponent) and that pass change notices up to their owner (TKVRUpdateAbleComponent),
// and owned collections of 3-float nodes (TKVRNodes). Change notices run upward through owners.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlComponent.h"
#include "render/scene/KVRProgressPasses.h"

namespace kvr {

class TCubicSpline;
class TFiler;
class TKVRBaseSceneObject;
class TReader;
class TWriter;

// The delta time and the new time of a progress step, in seconds.
struct TKVRProgressTimes {
  double deltaTime;
  double newTime;
};

// A persistent value that notifies its owner of every change, except inside an update bracket.
class TKVRUpdateAbleObject : public TPersistent {
public:
  explicit TKVRUpdateAbleObject(TPersistent* owner) : FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }
  // Passes the notice to an owner that takes notices, then fires OnNotifyChange.
  virtual void NotifyChange(TObject* sender);
  void BeginUpdate() { ++FUpdating; }
  // Closing the outermost bracket sends one notice.
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdating; }
  std::function<void(TObject* sender)> OnNotifyChange;
  // Watches the object across a call out (its owner, a handler), which may free it: OwnerAlive() is
  // false from then on, and nothing of the object may be touched.
  using TFreeWatch = TKVRProgressPasses<TKVRUpdateAbleObject>::TPass;
  TFreeWatch WatchFree() { return {FFreeWatchers, {}}; }

private:
  TPersistent* FOwner;
  int32_t FUpdating = 0;
  TKVRProgressPasses<TKVRUpdateAbleObject> FFreeWatchers;
};

// A component that the cadencer advances at every step it subscribed to.
class TKVRCadenceAbleComponent : public TComponent {
public:
  explicit TKVRCadenceAbleComponent(TComponent* owner = nullptr) : TComponent(owner) {}
  virtual void DoProgress(const TKVRProgressTimes& progressTime) { (void)progressTime; }
  // Sends itself the removal notice for the component, which drops the link between the two.
  void RemoveFreeNotificationOf(TComponent* component) { Notification(component, opRemove); }

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
  }
};

// Advanced by the cadencer through an event.
class TKVRCadenceAbleComponentProxy : public TKVRCadenceAbleComponent {
public:
  using TKVRCadenceAbleComponent::TKVRCadenceAbleComponent;
  std::function<void(const TKVRProgressTimes&)> OnProgressTimes;
  void DoProgress(const TKVRProgressTimes& progressTime) override { CallHandlerCopy(OnProgressTimes, progressTime); }
};

// A cadence-able component that passes change notices up to an owner of its kind.
class TKVRUpdateAbleComponent : public TKVRCadenceAbleComponent {
public:
  using TKVRCadenceAbleComponent::TKVRCadenceAbleComponent;
  virtual void NotifyChange(TObject* sender);
};

enum TKVRCoordinatesStyle : uint8_t { csPoint = 0, csVector = 1, csFree = 2 };

// An observable 4-float position, direction, up or scale value. A point forces W to 1 and a vector
// to 0 when a whole vector is set; the free style keeps W.
class TKVRCoordinates : public TKVRUpdateAbleObject {
public:
  TKVRCoordinates(TPersistent* owner, const TVector4f& value, TKVRCoordinatesStyle style);
  explicit TKVRCoordinates(TPersistent* owner) : TKVRCoordinates(owner, TVector4f{0, 0, 0, 0}, csFree) {}
  // Coordinates of a scene object whose four floats live in storage the object keeps for them
  // (it keeps its coordinates' values side by side, where its matrix rebuild reads them).
  TKVRCoordinates(TKVRBaseSceneObject* owner, TVector4f& storage, const TVector4f& value, TKVRCoordinatesStyle style);

  float X() const { return FCoords.X; }
  float Y() const { return FCoords.Y; }
  float Z() const { return FCoords.Z; }
  float W() const { return FCoords.W; }
  TKVRCoordinatesStyle Style() const { return FStyle; }
  void SetStyle(TKVRCoordinatesStyle style) { FStyle = style; }

  // Sets the four floats without a notice.
  void Initialize(const TVector4f& value) { FCoords = value; }
  // From other coordinates: the four floats, without a notice.
  void Assign(const TPersistent* source) override;
  // X, Y, Z, W by index 0..3; notifies.
  void SetComponent(int index, float value);
  void SetX(float v) { SetComponent(0, v); }
  void SetY(float v) { SetComponent(1, v); }
  void SetZ(float v) { SetComponent(2, v); }
  void SetW(float v) { SetComponent(3, v); }
  void SetPoint(float x, float y, float z);
  void SetVector(float x, float y, float z);
  void SetVector4(float x, float y, float z, float w);
  void SetVector4NoNotify(float x, float y, float z, float w) { FCoords = {x, y, z, w}; }
  // All four, then W forced by the style.
  void SetAsVector(const TVector4f& v);
  // X, Y, Z and W = 1 for a point, 0 otherwise.
  void SetAsAffineVector(const TAffineVector& v);
  void DirectSetAsAffineVector(const TAffineVector& v);
  const TVector4f& AsVector() const { return FCoords; }
  TVector4f GetAsVector() const { return FCoords; }
  TAffineVector GetAsAffineVector() const { return {FCoords.X, FCoords.Y, FCoords.Z}; }
  float* AsAddress() { return &FCoords.X; }

  void Translate(const TVector4f& v);
  void Translate(const TAffineVector& v);
  void AddScaledVector(const TVector4f& v, float factor);
  void AddScaledVector(const TAffineVector& v, float factor);
  // About the axis by the angle in radians.
  void Rotate(const TAffineVector& axis, float angle);
  // Normalises X, Y, Z; W = 0.
  void Normalize();
  void Negate();
  void Scale(float factor);
  double VectorLength() const;
  float MaxXYZ() const;
  bool Equals(const TAffineVector& v) const;
  // "(%g; %g; %g)", or with W for the free style.
  std::string GetAsString() const;

  // A scene object owner re-derives its matrix; other owners get the base notice. Final, so that
  // the setters call it directly, without reading this object's virtual table.
  void NotifyChange(TObject* sender) final;

  // In component streams the binary property "Coordinates": the 16 bytes of X, Y, Z, W, always written.
  void DefineProperties(TFiler& filer) override;
  // The integer 0, the boolean True, then the 16 bytes. Reading ignores the integer and keeps the value
  // when the boolean is False.
  void WriteData(TWriter& writer) const;
  void ReadData(TReader& reader);

private:
  // The owner when it is a scene object, found once: the owner never changes, and every move of an
  // object sends a notice through here.
  TKVRBaseSceneObject* FSceneOwner;
  // The four floats: FOwnCoords, or the storage a scene owner keeps for them.
  TVector4f& FCoords;
  TKVRCoordinatesStyle FStyle;
  TVector4f FOwnCoords;
};

// Coordinates that also publish W.
class TKVRCoordinates4 : public TKVRCoordinates {
public:
  using TKVRCoordinates::TKVRCoordinates;
};

class TKVRNode : public TCollectionItem {
public:
  explicit TKVRNode(TCollection* collection) : TCollectionItem(collection) {}
  float X() const { return FCoords.X; }
  float Y() const { return FCoords.Y; }
  float Z() const { return FCoords.Z; }
  float W() const { return FCoords.W; }
  // Each setter tells the collection.
  void SetComponent(int index, float value);
  void SetX(float v) { SetComponent(0, v); }
  void SetY(float v) { SetComponent(1, v); }
  void SetZ(float v) { SetComponent(2, v); }
  void SetAsVector(const TVector4f& v);
  const TVector4f& AsVector() const { return FCoords; }
  TAffineVector GetAsAffineVector() const { return {FCoords.X, FCoords.Y, FCoords.Z}; }
  // X, Y and Z are stored only when not 0.
  bool IsComponentStored(int index) const { return index >= 0 && index < 3 && FCoords[index] != 0; }
  // The component-stream properties "X", "Y" and "Z".
  void DefineProperties(TFiler& filer) override;
  void Assign(const TPersistent* source) override;
  std::string DisplayName() const override;

private:
  TVector4f FCoords{0, 0, 0, 0};
};

class TKVRNodes : public TOwnedCollection {
public:
  // itemClass null: TKVRNode.
  TKVRNodes(TPersistent* owner, TItemFactory itemClass = {});
  TKVRNode* GetItems(int index) const { return static_cast<TKVRNode*>(Items(index)); }
  TKVRNode* Add() { return static_cast<TKVRNode*>(TCollection::Add()); }
  void EndUpdate();
  // To an owner that takes notices, when no update is held.
  void NotifyChange();
  // A spline through the nodes' X, Y and Z (no W); the caller owns it.
  std::unique_ptr<TCubicSpline> CreateNewCubicSpline() const;

protected:
  void Update(TCollectionItem* item) override;
};

// The process-wide list of cadence-able components, each at most once.
void RegisterCadenceAbleComponent(TKVRCadenceAbleComponent* component);
void UnregisterCadenceAbleComponent(TKVRCadenceAbleComponent* component);
const std::vector<TKVRCadenceAbleComponent*>& CadenceAbleComponents();

}  // namespace kvr
