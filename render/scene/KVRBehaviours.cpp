/*
 * Gives behaviours and object effects their neutral base implementations, and implements the two
 * collections through which a scene object runs them. Progress goes from a collection to each of
 * its items, while the effect collection is also called around the drawing of its owner. The
 * effects and their collection share one count of deferred effects: SetDeferred changes it, and
 * DeferIfNeeded reads it to decide whether the owner is drawn now or queued in the buffer.
 * RenderPreEffectsOrDefer therefore comes first in a draw, and its answer tells the caller whether
 * to go on. After effects are only queued here and are drawn later through a small link object.
 */
#include "render/scene/KVRBehaviours.h"

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------------
// TKVRBaseBehaviour
// ---------------------------------------------------------------------------------------------------

void TKVRBaseBehaviour::WriteToFiler(TWriter& writer) {
  TKVRCollectionItem::WriteToFiler(writer);
  // Each class level writes its own integer after the data of its base, so ReadFromFiler has to
  // consume the values in exactly this order.
  writer.WriteInteger(int32_t{0});
}

void TKVRBaseBehaviour::ReadFromFiler(TReader& reader) {
  TKVRCollectionItem::ReadFromFiler(reader);
  // The value is dropped, but it must be read so that the reader stands at the first value of the
  // derived class.
  reader.ReadInteger();
}

void TKVRBaseBehaviour::SetBoolProperty(const std::string&, bool) {}
void TKVRBaseBehaviour::SetIntProperty(const std::string&, int32_t) {}
void TKVRBaseBehaviour::SetFloatProperty(const std::string&, float) {}
void TKVRBaseBehaviour::SetStringProperty(const std::string&, const std::string&) {}
void TKVRBaseBehaviour::SetVectorProperty(const std::string&, float, float, float, float) {}
void TKVRBaseBehaviour::SetAffineVectorProperty(const std::string&, float, float, float) {}
bool TKVRBaseBehaviour::GetBoolProperty(const std::string&) { return false; }
int32_t TKVRBaseBehaviour::GetIntProperty(const std::string&) { return 0; }
float TKVRBaseBehaviour::GetFloatProperty(const std::string&) { return 0; }
std::string TKVRBaseBehaviour::GetStringProperty(const std::string&) { return {}; }

void TKVRBaseBehaviour::GetVectorProperty(const std::string&, float& x, float& y, float& z, float& w) {
  x = y = z = w = 0;
}

void TKVRBaseBehaviour::GetAffineVectorProperty(const std::string&, float& x, float& y, float& z) { x = y = z = 0; }

bool TKVRBaseBehaviour::PropertiesFromParser(TKVRParserStruct* node) {
  if (!node) return false;
  // The current name is the fallback, so a node without "Name" leaves the behaviour's name
  // unchanged.
  SetName(node->ReadString("Name", Name()));
  return true;
}

bool TKVRBaseBehaviour::PropertiesToParser(TKVRParserStruct* node) {
  if (!node) return false;
  node->WriteString("ClassName", ClassName());
  node->WriteString("Name", Name());
  return true;
}

TKVRBaseSceneObject* TKVRBaseBehaviour::GetOwnerSceneObject() const {
  TKVRCollection* collection = GetCollection();
  // The cast also gives null when the collection belongs to something other than a scene object,
  // so callers have to test the result.
  return collection ? dynamic_cast<TKVRBaseSceneObject*>(collection->GetOwner()) : nullptr;
}

bool TKVRBaseBehaviour::GetOwnerVisible() const {
  TKVRBaseSceneObject* owner = GetOwnerSceneObject();
  return owner && owner->GetVisible();
}

// ---------------------------------------------------------------------------------------------------
// TKVRObjectEffect
// ---------------------------------------------------------------------------------------------------

namespace {

// Puts an effect on a buffer's after-render list, which takes after-scene renderers.
class TAfterSceneLink final : public TKVRAfterSceneRenderer {
public:
  // The effect owns this link through FAfterScene, so the raw pointer back to it is valid as long
  // as the link exists.
  explicit TAfterSceneLink(TKVRObjectEffect* effect) : FEffect(effect) {}
  void RenderAfterScene(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) override {
    FEffect->RenderAfterScene(buffer, rci);
  }

private:
  TKVRObjectEffect* FEffect;
};

}  // namespace

TKVRObjectEffect::TKVRObjectEffect(TKVRCollection* collection) : TKVRBaseBehaviour(collection) {}

// Takes a still deferred effect out of the collection's count. After ItemRemoving has done so, the
// flag is already False and this call returns at once.
TKVRObjectEffect::~TKVRObjectEffect() { SetDeferred(false); }

TKVRAfterSceneRenderer* TKVRObjectEffect::AfterSceneRenderer() {
  // Created on first use and then kept, so the effect puts the same pointer on the list each time
  // and remains its owner.
  if (!FAfterScene) FAfterScene = std::make_unique<TAfterSceneLink>(this);
  return FAfterScene.get();
}

TKVRObjectEffects* TKVRObjectEffect::Effects() const { return dynamic_cast<TKVRObjectEffects*>(GetCollection()); }

void TKVRObjectEffect::SetDeferred(bool value) {
  // An unchanged value must not reach the count: with two deferred effects, setting one to False
  // twice has to give 1, not 0.
  if (value == FDeferred) return;
  TKVRObjectEffects* effects = Effects();
  // Flag and count change together or not at all. A flag stored without a collection would later
  // be subtracted from a count it was never added to.
  if (!effects) return;
  effects->FDeferredCount += value ? 1 : -1;
  FDeferred = value;
}

float TKVRObjectEffect::GetEffectsAlpha() const {
  const TKVRObjectEffects* effects = Effects();
  return effects ? effects->EffectsAlpha() : 1.0f;
}

void TKVRObjectEffect::SetEffectsAlpha(float value) {
  // The opacity is stored in the collection, so setting it through one effect changes it for all
  // effects of the same object.
  if (TKVRObjectEffects* effects = Effects()) effects->SetEffectsAlpha(value);
}

void TKVRObjectEffect::Assign(const TPersistent* source) {
  TKVRBaseBehaviour::Assign(source);
  // Uses the setter instead of copying the flag, because the count to adjust is that of this
  // effect's own collection, not the source's.
  if (auto* effect = dynamic_cast<const TKVRObjectEffect*>(source)) SetDeferred(effect->FDeferred);
}

void TKVRObjectEffect::WriteToFiler(TWriter& writer) {
  TKVRBaseBehaviour::WriteToFiler(writer);
  writer.WriteInteger(int32_t{0});
  writer.WriteBoolean(FDeferred);
}

void TKVRObjectEffect::ReadFromFiler(TReader& reader) {
  TKVRBaseBehaviour::ReadFromFiler(reader);
  reader.ReadInteger();
  // Goes through SetDeferred so that a loaded effect is counted; this needs the effect to be in
  // its collection already.
  SetDeferred(reader.ReadBoolean());
}

void TKVRObjectEffect::SetBoolProperty(const std::string& name, bool value) {
  if (SameText(name, "Deferred")) SetDeferred(value);
}

bool TKVRObjectEffect::GetBoolProperty(const std::string& name) { return SameText(name, "Deferred") && FDeferred; }

bool TKVRObjectEffect::PropertiesFromParser(TKVRParserStruct* node) {
  if (!TKVRBaseBehaviour::PropertiesFromParser(node)) return false;
  // A missing "Deferred" keeps the present setting, since the current flag is passed as the
  // default.
  SetDeferred(node->ReadBoolean("Deferred", FDeferred));
  return true;
}

bool TKVRObjectEffect::PropertiesToParser(TKVRParserStruct* node) {
  if (!TKVRBaseBehaviour::PropertiesToParser(node)) return false;
  node->WriteBoolean("Deferred", FDeferred);
  return true;
}

void TKVRObjectEffect::RenderAfterScene(TKVRSceneBuffer*, TRenderContextInfo&) {}
void TKVRObjectEffect::RenderPre(TKVRSceneBuffer*, TRenderContextInfo&) {}
void TKVRObjectEffect::RenderPost(TKVRSceneBuffer*, TRenderContextInfo&) {}

// ---------------------------------------------------------------------------------------------------
// Collections
// ---------------------------------------------------------------------------------------------------

namespace {

// The owner's name path and the suffix, or the collection's class name when the owner has none.
std::string CollectionNamePath(const TKVRCollection& collection, const char* suffix) {
  const TPersistent* owner = collection.GetOwner();
  const std::string ownerPath = owner ? owner->GetNamePath() : std::string();
  // An owner path of "Scene.Cube" with the suffix ".Effects" gives "Scene.Cube.Effects".
  if (!ownerPath.empty()) return ownerPath + suffix;
  return std::string(collection.ClassName());
}

void ProgressBehaviourItems(TKVRCollection& collection, const TKVRProgressTimes& progressTime) {
  collection.ProgressItems([&progressTime](TKVRCollectionItem* item) {
    if (auto* behaviour = dynamic_cast<TKVRBaseBehaviour*>(item)) behaviour->DoProgress(progressTime);
  });
}

}  // namespace

TKVRBehaviours::TKVRBehaviours(TKVRBaseSceneObject* owner) : TKVRCollection(owner) {}

TKVRBehaviour* TKVRBehaviours::GetBehaviour(int index) const { return dynamic_cast<TKVRBehaviour*>(GetItems(index)); }

void TKVRBehaviours::DoProgress(const TKVRProgressTimes& progressTime) {
  ProgressBehaviourItems(*this, progressTime);
}

bool TKVRBehaviours::CanAddClass(const TKVRCollectionItemClass* cls) const {
  // Effects share the base class of behaviours, so they are turned away explicitly. The null test
  // has to come first because InheritsFrom is called on the class.
  if (!cls || cls->InheritsFrom(KVRItemClassOf<TKVRObjectEffect>())) return false;
  return TKVRCollection::CanAddClass(cls);
}

const TKVRCollectionItemClass* TKVRBehaviours::ItemBaseClass() const { return KVRItemClassOf<TKVRBehaviour>(); }

std::string TKVRBehaviours::GetNamePath() const { return CollectionNamePath(*this, ".Behaviours"); }

TKVRObjectEffects::TKVRObjectEffects(TKVRBaseSceneObject* owner) : TKVRCollection(owner) {}

TKVRObjectEffect* TKVRObjectEffects::GetObjectEffect(int index) const {
  return dynamic_cast<TKVRObjectEffect*>(GetItems(index));
}

void TKVRObjectEffects::DoProgress(const TKVRProgressTimes& progressTime) {
  ProgressBehaviourItems(*this, progressTime);
}

bool TKVRObjectEffects::CanAddClass(const TKVRCollectionItemClass* cls) const {
  if (!cls || !cls->InheritsFrom(KVRItemClassOf<TKVRObjectEffect>())) return false;
  return TKVRCollection::CanAddClass(cls);
}

const TKVRCollectionItemClass* TKVRObjectEffects::ItemBaseClass() const { return KVRItemClassOf<TKVRObjectEffect>(); }

std::string TKVRObjectEffects::GetNamePath() const { return CollectionNamePath(*this, ".Effects"); }

void TKVRObjectEffects::ItemRemoving(TKVRCollectionItem* item) {
  if (auto* effect = dynamic_cast<TKVRObjectEffect*>(item)) {
    // Detaching runs while the effect still belongs to the collection, so an override can still
    // reach the owner. SetDeferred also needs that membership to find the count it lowers.
    effect->Detaching();
    effect->SetDeferred(false);
  }
}

void TKVRObjectEffects::RenderPreEffects(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TKVRObjectEffect* effect = GetObjectEffect(i);
    if (effect && effect->IsPreEffect()) effect->RenderPre(buffer, rci);
  }
}

bool TKVRObjectEffects::DeferIfNeeded(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) {
  // While the deferred objects are being drawn the answer has to be True, otherwise the owner
  // would be queued again instead of drawn.
  if (FDeferredCount < 1 || rci.RenderingDeferred) return true;
  auto* owner = dynamic_cast<TKVRBaseSceneObject*>(GetOwner());
  // The sort value is one plus the squared distance to the camera: a squared distance of 9 gives
  // 10, and an object centred on the camera gives 1. Without a buffer or a scene object as owner
  // nothing is queued, but the answer is still False.
  if (buffer && owner)
    buffer->AddDeferredObject(owner, true, static_cast<float>(1 + owner->CenterSqrDistanceTo(rci.CameraPosition)));
  return false;
}

bool TKVRObjectEffects::RenderPreEffectsOrDefer(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) {
  // On False the caller skips the object's drawing for now; the pre effects have not run either
  // and do so when the deferred pass comes back here.
  if (!DeferIfNeeded(buffer, rci)) return false;
  RenderPreEffects(buffer, rci);
  return true;
}

void TKVRObjectEffects::RenderPostEffects(TKVRSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TKVRObjectEffect* effect = GetObjectEffect(i);
    if (!effect) continue;
    // The post test wins: an effect that answers True to both questions is drawn here and does not
    // join the after-render list.
    if (effect->IsPostEffect())
      effect->RenderPost(buffer, rci);
    else if (effect->IsAfterEffect() && buffer)
      buffer->AfterRenderList().push_back(effect->AfterSceneRenderer());
  }
}

void TKVRObjectEffects::RenderPoolPreEffects(TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TKVRObjectEffect* effect = GetObjectEffect(i);
    // The pooled pass reaches only effects that opt in through UsesPoolPass, and it passes no
    // scene buffer, so PoolRenderPre has to work from the render context alone.
    if (effect && effect->UsesPoolPass() && effect->IsPreEffect()) effect->PoolRenderPre(rci);
  }
}

void TKVRObjectEffects::RenderPoolPostEffects(TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TKVRObjectEffect* effect = GetObjectEffect(i);
    if (effect && effect->UsesPoolPass() && effect->IsPostEffect()) effect->PoolRenderPost(rci);
  }
}

}  // namespace kvr
