#pragma once
// The items a scene object carries in its two collections: behaviours, which act on the object at
// every progress step, and object effects, which also hook into the object's rendering (before and
// after it is drawn, in the pooled and batched actor passes, after the whole scene) and may defer
// their object to the spatial partition's second pass. Both are collection items created by class
// name from the item class registry; the concrete classes belong to the game and register themselves.
#include <cstdint>
#include <memory>
#include <string>

#include "render/scene/KVRCollection.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRSceneBuffer;
class TKVRAfterSceneRenderer;
class TKVRParserStruct;
struct TRenderContextInfo;

// The common base of behaviours and effects: progress, settings by name for scripts, and the
// structured-text form.
class TKVRBaseBehaviour : public TKVRCollectionItem {
public:
  explicit TKVRBaseBehaviour(TKVRCollection* collection) : TKVRCollectionItem(collection) {}

  static std::string ClassCaption() { return "Behaviour"; }

  // The collection item's form, then the integer 0 (version).
  void WriteToFiler(TWriter& writer) override;
  void ReadFromFiler(TReader& reader) override;

  virtual void DoProgress(const TKVRProgressTimes& progressTime) { (void)progressTime; }

  // The settings by name; a class compares the name without regard to case against its own names
  // and ignores any other (the getters then give the neutral value).
  virtual void SetBoolProperty(const std::string& name, bool value);
  virtual void SetIntProperty(const std::string& name, int32_t value);
  virtual void SetFloatProperty(const std::string& name, float value);
  virtual void SetStringProperty(const std::string& name, const std::string& value);
  virtual void SetVectorProperty(const std::string& name, float x, float y, float z, float w);
  virtual void SetAffineVectorProperty(const std::string& name, float x, float y, float z);
  virtual bool GetBoolProperty(const std::string& name);
  virtual int32_t GetIntProperty(const std::string& name);
  virtual float GetFloatProperty(const std::string& name);
  virtual std::string GetStringProperty(const std::string& name);
  virtual void GetVectorProperty(const std::string& name, float& x, float& y, float& z, float& w);
  virtual void GetAffineVectorProperty(const std::string& name, float& x, float& y, float& z);

  // "Name" (default the current name). False for a null node.
  virtual bool PropertiesFromParser(TKVRParserStruct* node);
  // "ClassName" and "Name". False for a null node.
  virtual bool PropertiesToParser(TKVRParserStruct* node);
  // Called once by the code that created the behaviour.
  virtual void InitializeBehaviour() {}
  // Prepares the behaviour for a new start; the code that gets a behaviour for an object calls it
  // (a map's reader does not). Nothing in the base.
  virtual void Reset() {}
  // Called by the effect collection before the item is removed.
  virtual void Detaching() {}

  // The scene object of the collection, or null.
  TKVRBaseSceneObject* GetOwnerSceneObject() const;
  // The owner's GetVisible; False without an owner.
  bool GetOwnerVisible() const;
};

// The base of all behaviours.
class TKVRBehaviour : public TKVRBaseBehaviour {
public:
  using TKVRBaseBehaviour::TKVRBaseBehaviour;
};

class TKVRObjectEffects;

// The base of all object effects. A deferred effect makes its object wait for the spatial
// partition's second pass.
class TKVRObjectEffect : public TKVRBaseBehaviour {
public:
  explicit TKVRObjectEffect(TKVRCollection* collection);
  ~TKVRObjectEffect() override;

  static std::string ClassCaption() { return "Object effect"; }

  // From another effect: the name and Deferred.
  void Assign(const TPersistent* source) override;
  // The behaviour's form, then the integer 0 and the boolean Deferred.
  void WriteToFiler(TWriter& writer) override;
  void ReadFromFiler(TReader& reader) override;
  // "Deferred".
  void SetBoolProperty(const std::string& name, bool value) override;
  bool GetBoolProperty(const std::string& name) override;
  // The behaviour's values and the boolean "Deferred".
  bool PropertiesFromParser(TKVRParserStruct* node) override;
  bool PropertiesToParser(TKVRParserStruct* node) override;

  virtual bool IsPreEffect() const { return false; }
  virtual bool IsPostEffect() const { return false; }
  // Drawn once after the whole scene, through the buffer's after-render list.
  virtual bool IsAfterEffect() const { return false; }
  virtual bool UsesPoolPass() const { return false; }
  virtual void RenderAfterScene(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  virtual void RenderPre(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  virtual void RenderPost(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  virtual void PoolRenderPre(TRenderContextInfo& rci) { (void)rci; }
  virtual void PoolRenderPost(TRenderContextInfo& rci) { (void)rci; }
  // Called by the mesh objects library around the flush of a batch of pooled instances.
  virtual void BatchRenderPre(TRenderContextInfo& rci) { (void)rci; }
  virtual void BatchRenderPost(TRenderContextInfo& rci) { (void)rci; }

  bool Deferred() const { return FDeferred; }
  // Keeps the collection's count of deferred effects; an effect outside a collection stores nothing.
  void SetDeferred(bool value);
  // The collection's shared opacity; 1 without a collection.
  float GetEffectsAlpha() const;
  void SetEffectsAlpha(float value);
  // What the buffer's after-render list holds for this effect: it calls RenderAfterScene.
  TKVRAfterSceneRenderer* AfterSceneRenderer();

protected:
  TKVRObjectEffects* Effects() const;

private:
  bool FDeferred = false;
  std::unique_ptr<TKVRAfterSceneRenderer> FAfterScene;
};

class TKVRObjectPostEffect : public TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  bool IsPostEffect() const override { return true; }
};

class TKVRObjectPrePostEffect : public TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  bool IsPreEffect() const override { return true; }
  bool IsPostEffect() const override { return true; }
};

class TKVRBehaviours : public TKVRCollection {
public:
  explicit TKVRBehaviours(TKVRBaseSceneObject* owner);
  TKVRBehaviour* GetBehaviour(int index) const;
  // Each item's progress, from the last item to the first.
  void DoProgress(const TKVRProgressTimes& progressTime);
  // Refuses effects.
  bool CanAddClass(const TKVRCollectionItemClass* cls) const override;
  const TKVRCollectionItemClass* ItemBaseClass() const override;
  // The owner's name path and ".Behaviours", or the class name.
  std::string GetNamePath() const override;
};

class TKVRObjectEffects : public TKVRCollection {
public:
  explicit TKVRObjectEffects(TKVRBaseSceneObject* owner);
  TKVRObjectEffect* GetObjectEffect(int index) const;
  void DoProgress(const TKVRProgressTimes& progressTime);
  // Takes effects only.
  bool CanAddClass(const TKVRCollectionItemClass* cls) const override;
  const TKVRCollectionItemClass* ItemBaseClass() const override;
  std::string GetNamePath() const override;

  // RenderPre of every pre effect, in list order.
  void RenderPreEffects(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  // The deferral test, then the pre effects; False when the object was deferred.
  bool RenderPreEffectsOrDefer(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  // True (draw now) without deferred effects or while the deferred objects are drawn; otherwise the
  // owner goes to the buffer's deferred list, once per pass, and the answer is False.
  bool DeferIfNeeded(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  // RenderPost of every post effect; after effects join the buffer's after-render list.
  void RenderPostEffects(TKVRSceneBuffer* buffer, TRenderContextInfo& rci);
  void RenderPoolPreEffects(TRenderContextInfo& rci);
  void RenderPoolPostEffects(TRenderContextInfo& rci);

  int32_t DeferredCount() const { return FDeferredCount; }
  float EffectsAlpha() const { return FEffectsAlpha; }
  void SetEffectsAlpha(float value) { FEffectsAlpha = value; }

protected:
  // The effect's Detaching, then it stops being deferred.
  void ItemRemoving(TKVRCollectionItem* item) override;

private:
  friend class TKVRObjectEffect;
  int32_t FDeferredCount = 0;
  float FEffectsAlpha = 1;
};

}  // namespace kvr
