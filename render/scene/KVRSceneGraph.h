#pragma once
// TKVRScene: the component that owns a scene graph: the object root and the camera root, the table of
// the eight GL light slots, the scene buffers that show it, the default sorting and culling modes and
// the update brackets that batch change notices. TKVRFogEnvironment is the fog setting of a scene
// buffer, applied to GL here.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

class TKVRColor;
class TKVRLightSource;
class TKVRTexture;

// The game project a scene belongs to; the project sets itself as the scene's Project when it creates
// the scene. The scene only keeps the reference.
class TKVRProjectBase {
public:
  virtual ~TKVRProjectBase() = default;
};

// The root of the scene's objects or cameras: it draws nothing itself and its matrix does not reach
// its children.
class TKVRSceneRootObject : public TKVRBaseSceneObject {
public:
  explicit TKVRSceneRootObject(TKVRSceneBase* scene);
  bool IsRoot() const override { return true; }
};

class TKVRScene : public TKVRSceneBase {
public:
  static constexpr int KVR_LIGHT_SLOTS = 8;

  explicit TKVRScene(TComponent* owner = nullptr);
  ~TKVRScene() override;

  TKVRSceneRootObject* Objects() const { return FObjects.get(); }
  TKVRSceneRootObject* Cameras() const { return FCameras.get(); }

  // ---- Notices and brackets -----------------------------------------------------------------------
  // Every registered buffer's change notice, in registration order, unless a bracket is open.
  void NotifyChange(TObject* sender) override;
  void BeginUpdate() override;
  // Closing the outermost bracket notifies.
  void EndUpdate() override;
  bool IsUpdating() const { return FUpdateCount != 0; }
  void BeginUpdateSilent() { ++FSilentUpdateCount; }
  // Never notifies.
  void EndUpdateSilent();
  bool IsUpdatingSilent() const { return FSilentUpdateCount != 0; }

  // ---- Modes --------------------------------------------------------------------------------------
  TKVRObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
  // osInherited becomes osRenderBlendedLast.
  void SetObjectsSorting(TKVRObjectsSorting value);
  TKVRVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
  // vcInherited becomes vcNone.
  void SetVisibilityCulling(TKVRVisibilityCulling value);

  // ---- Light slots --------------------------------------------------------------------------------
  // The first free slot; its light number becomes GL_LIGHT0 + slot. Nothing when all are taken.
  void AddLight(TKVRLightSource* light);
  void RemoveLight(TKVRLightSource* light);
  void AddLights(TKVRBaseSceneObject* subtree) override;
  void RemoveLights(TKVRBaseSceneObject* subtree) override;
  TKVRLightSource* GetFirstLightSource() const;
  TKVRLightSource* LightSlot(int index) const { return FLights[static_cast<size_t>(index)]; }
  // Sets the GL lights from the slots; the model-view matrix holds the camera's view.
  void ConfigureLights(int maxLights);

  // ---- Buffers ------------------------------------------------------------------------------------
  void AddBuffer(TKVRSceneBuffer* buffer);
  void RemoveBuffer(TKVRSceneBuffer* buffer);
  const std::vector<TKVRSceneBuffer*>& Buffers() const { return FBuffers; }
  TKVRContext* SharedContext() const { return FSharedContext; }

  // ---- Steps, picking, streaming ------------------------------------------------------------------
  void Progress(double deltaTime, double newTime) override;
  // The visible object nearest to rayStart whose RayCastIntersect hits; null when none. Either output
  // may be null.
  TKVRBaseSceneObject* RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                        TVector4f* intersectPoint, TVector4f* intersectNormal);
  void AdoptStreamedObject(TKVRBaseSceneObject* object) override;
  // The children of the object root, then those of the camera root.
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const;
  void SetChildOrder(TComponent* child, int order);
  // Reads the scene's own form data with the reader's root set to the scene's owner (restored
  // afterwards, also on failure).
  void ReadState(TReader& reader);

  // ---- Frame --------------------------------------------------------------------------------------
  // Fills the render context and renders baseObject (null: the object root), then the after-scene
  // list.
  void RenderScene(TKVRSceneBuffer* buffer, int viewPortSizeX, int viewPortSizeY, TDrawState drawState,
                   TKVRBaseSceneObject* baseObject);

  // The frame into a texture through a frame buffer; neither the after-render list nor the
  // initiate and wrap-up events are used.
  void RenderSceneToTexture(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, TKVRBaseSceneObject* baseObject,
                            TDrawState drawState, int height, int width, TKVRSceneBuffer* buffer);

  TKVRProgressEvent OnProgress;
  TKVRProjectBase* Project = nullptr;

private:
  // The after-frame state: no blending, no 2D or rectangle textures, alpha test on for alpha above 0.
  static void LeaveFrameStates(TKVRStateCache& states);
  int32_t FUpdateCount = 0;
  int32_t FSilentUpdateCount = 0;
  std::unique_ptr<TKVRSceneRootObject> FObjects;
  std::unique_ptr<TKVRSceneRootObject> FCameras;
  TKVRContext* FSharedContext = nullptr;
  std::array<TKVRLightSource*, KVR_LIGHT_SLOTS> FLights{};
  std::vector<TKVRSceneBuffer*> FBuffers;
  TKVRObjectsSorting FObjectsSorting = osRenderBlendedLast;
  TKVRVisibilityCulling FVisibilityCulling = vcNone;
};

enum TFogMode { fmLinear, fmExp, fmExp2 };
enum TFogDistance { fdDefault, fdEyeRadial, fdEyePlane };
extern const char* const KVRFogModeNames[3];
extern const char* const KVRFogDistanceNames[3];

class TKVRFogEnvironment : public TKVRUpdateAbleObject {
public:
  explicit TKVRFogEnvironment(TKVRSceneBuffer* buffer);
  ~TKVRFogEnvironment() override;

  TKVRSceneBuffer* SceneBuffer() const { return FSceneBuffer; }
  TKVRColor* FogColor() const { return FFogColor.get(); }
  // Copies the four floats (a null colour is ignored). None of the setters notifies: the buffer
  // applies the values at its next frame.
  void SetFogColor(const TKVRColor* color);
  float FogStart() const { return FFogStart; }
  void SetFogStart(float value) { FFogStart = value; }
  float FogEnd() const { return FFogEnd; }
  void SetFogEnd(float value) { FFogEnd = value; }
  TFogMode FogMode() const { return FFogMode; }
  void SetFogMode(TFogMode value) { FFogMode = value; }
  TFogDistance FogDistance() const { return FFogDistance; }
  void SetFogDistance(TFogDistance value) { FFogDistance = value; }

  // From another fog environment: all five values, then the change notice.
  void Assign(const TPersistent* source) override;
  bool IsAtDefaults() const;
  // The fog values into GL (nothing without a rendering context); with checkContext the context is
  // activated for the call when it is not current.
  void ApplyFog(bool checkContext);
  // "FogColor.Color", "FogDistance", "FogEnd", "FogMode", "FogStart".
  void DefineProperties(TFiler& filer) override;
  // The same names after a prefix (the buffer stores them as "FogEnvironment.<name>").
  void DefinePrefixedProperties(TFiler& filer, const std::string& prefix);

private:
  TKVRSceneBuffer* FSceneBuffer;
  std::unique_ptr<TKVRColor> FFogColor;
  float FFogStart = 10;
  float FFogEnd = 1000;
  TFogMode FFogMode = fmLinear;
  TFogDistance FFogDistance = fdDefault;
};

// The driver's own fog distance mode as the first default-mode fog read it; -1 before that.
int32_t DriverFogDistanceMode();
void ResetDriverFogDistanceMode();

}  // namespace kvr
