#pragma once
// The intermediate and small scene object classes: TKVRCustomSceneObject adds a material to the base
// object and draws through it (the base of everything with a surface); TKVRImmaterialSceneObject and
// TKVRSceneObject are the published bases of visible objects that draw themselves;
// TKVRCameraInvariantObject can ignore the camera's position or orientation (sky boxes, screen-fixed
// objects); TKVRDirectOpenGL and TKVRRenderPoint let code draw with plain GL through an event or
// registered callbacks; TKVRProxyObject draws another object, its master, at its own place.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/scene/KVRPublished.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

class TKVRMaterial;

class TKVRCustomSceneObject : public TKVRBaseSceneObject {
public:
  explicit TKVRCustomSceneObject(TComponent* owner = nullptr);
  ~TKVRCustomSceneObject() override;

  // Owned, created with the object (the object is its owner, so its notices reach the object).
  TKVRMaterial* Material() const { return FMaterial.get(); }
  std::string Hint;

  // From another custom object: the material and the hint; then the base assignment.
  void Assign(const TPersistent* source) override;
  // The base loading, then the material prepares its extra texture units.
  void Loaded() override;
  // The base one, then the material's GL names.
  void DestroyHandle() override;
  // The material's blending.
  bool Blended() const override;
  // Draws through the material (repeated while a multi-pass material asks for it), or without it in a
  // pass that writes no colour.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  // The object's own drawing: BuildList directly for direct-draw objects or inside an enclosing list,
  // else the display list.
  void DrawSelf(TRenderContextInfo& rci);
  TKVRBaseSceneObject* CreateSameClass() const override;
  // The properties every visible class publishes: the scene object list and "Hint".
  void DefineVisibleObjectProperties(TFiler& filer);
  // The properties of visible classes with a surface: the material, then the list above.
  void DefineSurfaceObjectProperties(TFiler& filer);

private:
  std::unique_ptr<TKVRMaterial> FMaterial;
};

// A visible object that draws itself without a material.
class TKVRImmaterialSceneObject : public TKVRCustomSceneObject {
public:
  using TKVRCustomSceneObject::TKVRCustomSceneObject;
  // As the base object's, the material untouched.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // Stores a different value and notifies.
  void SetVisibilityCulling(TKVRVisibilityCulling value) { TKVRBaseSceneObject::SetVisibilityCulling(value); }

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override { DefineVisibleObjectProperties(filer); }
};

enum TKVRCameraInvarianceMode { cimNone, cimPosition, cimOrientation };
extern const char* const KVRCameraInvarianceModeNames[3];

class TKVRCameraInvariantObject : public TKVRImmaterialSceneObject {
public:
  using TKVRImmaterialSceneObject::TKVRImmaterialSceneObject;
  TKVRCameraInvarianceMode CamInvarianceMode() const { return FCamInvarianceMode; }
  // Stores a different value and notifies.
  void SetCamInvarianceMode(TKVRCameraInvarianceMode value);
  // From another camera-invariant object the mode; then the custom object's assignment.
  void Assign(const TPersistent* source) override;
  // cimPosition: the camera's view moved to the camera's position (only the camera's turn reaches the
  // object); cimOrientation: the identity view seen along -Z (only the position reaches the object).
  // The model-view in force is pushed on the buffer's stack while the object and its children draw.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;

private:
  TKVRCameraInvarianceMode FCamInvarianceMode = cimNone;
};

// A visible object with a surface: the material and the immaterial list.
class TKVRSceneObject : public TKVRImmaterialSceneObject {
public:
  using TKVRImmaterialSceneObject::TKVRImmaterialSceneObject;
  // Assigns into the own material, then notifies.
  void SetMaterial(const TKVRMaterial* material);
protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;
};

// Code that draws with plain GL through OnRender, each frame or compiled once into a display list.
class TKVRDirectOpenGL : public TKVRImmaterialSceneObject {
public:
  explicit TKVRDirectOpenGL(TComponent* owner = nullptr);
  bool UseBuildList() const { return !HasStyle(osDirectDraw); }
  // True compiles the drawing into a display list (kept until a structure change), False draws it every
  // frame; no notice.
  void SetUseBuildList(bool value);
  bool Blend() const { return FBlend; }
  // Stores a different value and rebuilds the structure.
  void SetBlend(bool value);
  TDirectRenderEvent OnRender;

  bool Blended() const override { return FBlend; }
  // OnRender with the texture coordinates mapped to the main unit.
  void BuildList(TRenderContextInfo& rci) override;
  // From another direct-GL object: UseBuildList, OnRender, OnProgress and Blend; then the custom
  // object's assignment.
  void Assign(const TPersistent* source) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;
  void DefinePublishedProperties(TFiler& filer) override;

private:
  bool FBlend = false;
};

// A method event that can be compared: the object (data) and the routine (code) it runs. Made from a
// member function with KVRRenderMethod / KVRNotifyMethod.
template <class... Args>
struct TKVRMethodEvent {
  using TCode = void (*)(void* data, Args... args);
  void* Data = nullptr;
  TCode Code = nullptr;
  explicit operator bool() const { return Code != nullptr; }
  void operator()(Args... args) const { Code(Data, args...); }
  bool operator==(const TKVRMethodEvent& other) const { return Data == other.Data && Code == other.Code; }
};
using TKVRRenderMethod = TKVRMethodEvent<TObject*, TRenderContextInfo&>;
using TKVRNotifyMethod = TKVRMethodEvent<TObject*>;

template <class T, void (T::*Method)(TObject*, TRenderContextInfo&)>
TKVRRenderMethod KVRRenderMethod(T* object) {
  TKVRRenderMethod m;
  m.Data = object;
  m.Code = [](void* data, TObject* sender, TRenderContextInfo& rci) { (static_cast<T*>(data)->*Method)(sender, rci); };
  return m;
}
template <class T, void (T::*Method)(TObject*)>
TKVRNotifyMethod KVRNotifyMethod(T* object) {
  TKVRNotifyMethod m;
  m.Data = object;
  m.Code = [](void* data, TObject* sender) { (static_cast<T*>(data)->*Method)(sender); };
  return m;
}

// A place in the tree where registered callbacks draw, in registration order.
class TKVRRenderPoint : public TKVRImmaterialSceneObject {
public:
  explicit TKVRRenderPoint(TComponent* owner = nullptr);
  // Calls every free event, the last registered first.
  ~TKVRRenderPoint() override;
  // Appends both; the free event may be empty.
  void RegisterCallback(const TKVRRenderMethod& renderEvent, const TKVRNotifyMethod& freeEvent);
  // Removes the first registration of the render event (code and data) with its free event; nothing
  // when it is not registered.
  void UnRegisterCallback(const TKVRRenderMethod& renderEvent);
  // While registrations remain, takes the last one out and calls its free event with this object.
  void Clear();
  int CallbackCount() const { return static_cast<int>(FRenderCallbacks.size()); }
  // Every render event in registration order.
  void BuildList(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override;

private:
  std::vector<TKVRRenderMethod> FRenderCallbacks;
  std::vector<TKVRNotifyMethod> FFreeCallbacks;
};

enum TKVRProxyObjectOption { pooEffects, pooObjects, pooTransformation };
// A set of TKVRProxyObjectOption, bit n for member n.
using TKVRProxyObjectOptions = uint8_t;
constexpr TKVRProxyObjectOptions ProxyOptionBit(TKVRProxyObjectOption o) {
  return static_cast<TKVRProxyObjectOptions>(1u << o);
}
inline constexpr TKVRProxyObjectOptions KVRDefaultProxyOptions =
    ProxyOptionBit(pooEffects) | ProxyOptionBit(pooObjects) | ProxyOptionBit(pooTransformation);
extern const char* const KVRProxyObjectOptionNames[3];

class TKVRProxyObject : public TKVRBaseSceneObject {
public:
  explicit TKVRProxyObject(TComponent* owner = nullptr);
  ~TKVRProxyObject() override;

  // Not owned; a freed master leaves the proxy without one.
  TKVRBaseSceneObject* MasterObject() const { return FMasterObject; }
  // No notice.
  void SetMasterObject(TKVRBaseSceneObject* value);
  TKVRProxyObjectOptions ProxyOptions() const { return FProxyOptions; }
  bool HasProxyOption(TKVRProxyObjectOption o) const { return (FProxyOptions & ProxyOptionBit(o)) != 0; }
  // Stores a different value and rebuilds the structure.
  void SetProxyOptions(TKVRProxyObjectOptions value);

  // From another proxy: the master; then the base assignment.
  void Assign(const TPersistent* source) override;
  // The master's half-extents, or the base ones without a master.
  void AxisAlignedDimensionsUnscaled(TVector4f& out) override;
  // The ray taken from the proxy's space into the master's and asked of the master; the hit goes back
  // the opposite way. False without a master.
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request) override;
  // The master (with its transformation, its children and its effects' post pass, as the options say),
  // then the own children. A proxy reached again through its own master draws nothing.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // Resolves a master read by name from a component stream when it came later in the stream.
  void Loaded() override;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  TKVRBaseSceneObject* CreateSameClass() const override;
  // "MasterObject" (the master's name, stored when the master has one), "ProxyOptions" (stored when not
  // the default) and the base list without VisibilityCulling.
  void DefinePublishedProperties(TFiler& filer) override;

private:
  bool FRendering = false;
  TKVRBaseSceneObject* FMasterObject = nullptr;
  TKVRProxyObjectOptions FProxyOptions = KVRDefaultProxyOptions;
  TPublishedReference<TKVRBaseSceneObject> FMasterReference;
};

}  // namespace kvr
