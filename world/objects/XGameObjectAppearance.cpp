// How a game object looks: the library LOD actor, mesh and material it shows (chosen from its
// class's properties, at random where the class asks, and by the season), its frame animations
// with the children following their parent, the proxy's frame events, and the transformation
// frames some actors carry.
#include <algorithm>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "models/KVRSkeleton.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCadencer.h"
#include "world/XWorldServices.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyEffects.h"

namespace kvr {

namespace {

// The object's own project's LOD actor library.
TXLODActorLibrary* ActorLibrary(const TXGameObject& AObject) {
  TXProjectService* p = AObject.GetProject();
  return p ? p->GetLODActorLibrary() : nullptr;
}

// The current season's index of the object's map, or -1 when the map has no season set.
int32_t CurrentSeason(const TXGameObject& AObject) {
  TXProjectService* p = AObject.GetProject();
  return p ? p->GetSeason() : -1;
}

// Season order is fixed here: 0 summer, 1 autumn, 2 winter, 3 spring. Anything else, including the
// -1 CurrentSeason gives without a project, yields null, so callers holding a real season value
// must test the result. RefreshSeasonMaterial relies on 0 to 3 giving a list when it loops over
// them without a test.
const TStringList* SeasonList(const TXMeshMaterialProperty& AEntry, int32_t ASeason) {
  switch (ASeason) {
    case 0: return &AEntry.UseableSummerMaterials();
    case 1: return &AEntry.UseableAutumnMaterials();
    case 2: return &AEntry.UseableWinterMaterials();
    case 3: return &AEntry.UseableSpringMaterials();
    default: return nullptr;
  }
}

// The list materials are picked from: the season's when the entry follows the seasons and the map
// has a season, else the usable materials.
const TStringList& CandidateList(const TXGameObject& AObject, const TXMeshMaterialProperty& AEntry) {
  if (AEntry.UseSeasonMaterial)
    if (const TStringList* l = SeasonList(AEntry, CurrentSeason(AObject))) return *l;
  return AEntry.UseableMaterials();
}

}  // namespace

// Null means the object has no parent object. The animation methods below take that as the sign
// that this object leads its own animation instead of following one.
TXLODProxyActor* TXGameObject::ParentProxy() const {
  TXGameObject* parent = ParentObject();
  return parent ? parent->FProxyActor : nullptr;
}

bool TXGameObject::FrameAnimationEnabled() const {
  return FProperties && FProperties->FrameAnimationProperty()->Enabled;
}

// ---- Actor and mesh ------------------------------------------------------------------------------

namespace {

// AAcquire false leaves the pools to a later acquisition (an object being made from its class that
// holds none yet).
void ShowLibraryItem(TXGameObject& AObject, TXLODActorLibItem* AItem, bool AAcquire) {
  // A name or index the library does not resolve leaves the present actor, its frame state and the
  // pools as they were.
  if (!AItem) return;
  if (!AItem->LODActorLoaded()) AItem->SetLODActorLoaded(true);
  TXLODProxyActor* proxy = AObject.ProxyActor();
  // Done before the swap, while the old actor is still in place, so the frame values copied
  // further down are the ones left after the queued animation has been applied.
  proxy->ApplyQueuedAnimation();
  AObject.SetLODActor(AItem->LODActor());
  // The item can still have no actor here, in which case there is nothing to copy to. Otherwise
  // the new actor takes over the proxy's material, frame, blend and mode, so changing the actor
  // does not restart what the object was playing.
  if (TXLODActor* actor = AItem->LODActor()) {
    actor->SetMaterialIndex(proxy->MaterialIndex);
    actor->SetDirectCurrentFrame(proxy->CurrentFrame);
    actor->CurrentFrameBlend = proxy->CurrentFrameBlend;
    actor->CurrentFrameDelta = proxy->CurrentFrameDelta;
    actor->AnimationMode = proxy->AnimationMode;
  }
  // Comes last, when the actor and its material index are already in place.
  if (AAcquire) AObject.AcquireRenderPools();
}

// Whether the actor shown takes the pools now: always, except while an object that holds none is
// made from its class (AAwaitInit). An object found holding some goes on as outside that: its
// material choices refresh them.
bool TakesPoolsNow(TXGameObject& AObject, bool& AAwaitInit) {
  // AAwaitInit is the object's own flag, passed by reference: the first call that finds pools held
  // clears it, and later calls then return true whether or not pools are held.
  if (AAwaitInit && !AObject.HoldsRenderPools()) return false;
  AAwaitInit = false;
  return true;
}

}  // namespace

// Without a project, and so without a library, the call changes nothing. The pool decision is made
// as an argument, before ShowLibraryItem looks at the item, so it is taken even when the name is
// not found.
void TXGameObject::SetLODActorName(const std::string& AName) {
  if (TXLODActorLibrary* library = ActorLibrary(*this))
    ShowLibraryItem(*this, library->FindByName(AName), TakesPoolsNow(*this, FPoolsAwaitInit));
}

void TXGameObject::SetLODActorIndex(int32_t AIndex) {
  if (TXLODActorLibrary* library = ActorLibrary(*this))
    ShowLibraryItem(*this, library->GetItem(AIndex), TakesPoolsNow(*this, FPoolsAwaitInit));
}

TXLODActor* TXGameObject::GetLODActor() const { return FProxyActor->LODActor(); }

std::string TXGameObject::GetLODActorName() const {
  const TXLODActor* actor = GetLODActor();
  return actor ? actor->LibActorName : std::string();
}

std::string TXGameObject::GetActorName() const { return FProxyActor->ActorName(); }

void TXGameObject::SetActorName(const std::string& AName) {
  FProxyActor->SetActorName(AName);
  // The children follow the mesh.
  if (FProperties) CreateAutoChildren(FProperties->AutoChildrenProperty());
  StructureChanged();
}

int32_t TXGameObject::GetActorIndex() const { return FProxyActor->ActorIndex; }

// Reports the structure change but, unlike SetActorName, does not rebuild the automatic children.
void TXGameObject::SetActorIndex(int32_t AIndex) {
  FProxyActor->SetActorIndex(AIndex);
  StructureChanged();
}

int32_t TXGameObject::GetLODIndex() const { return FProxyActor->LODIndex; }

void TXGameObject::SetLODIndex(int32_t AIndex) { FProxyActor->LODIndex = AIndex; }

// Needs FProperties to be set. The LOD actor is chosen first because the mesh index and name that
// follow are applied to whichever actor the proxy then shows. These go straight to the proxy, so
// StructureChanged and CreateAutoChildren do not run from here.
void TXGameObject::ApplyActorProperty() {
  const TXActorProperty& actor = *FProperties->ActorProperty();
  SetLODActorName(actor.LODActorName);
  FProxyActor->SetActorIndex(0);
  FProxyActor->SetActorName(actor.DefaultMeshName);
  if (!actor.RandomMeshName) return;
  int32_t count = 0;
  for (int32_t i = 0; i < actor.GetMeshCount(); ++i) count += actor.GetMeshUseable(i);
  // With no usable mesh the default mesh stays.
  if (count == 0) return;
  // Draws among the usable meshes only, each equally likely. With meshes 1, 3 and 4 usable, count
  // is 3 and pick is 0 to 2. A pick of 1 passes mesh 1, dropping to 0, and then stops at mesh 3.
  // Unusable meshes do not lower pick, because the usable test comes first in the condition.
  int32_t pick = Random(count);
  for (int32_t i = 0; i < actor.GetMeshCount(); ++i)
    if (actor.GetMeshUseable(i) && pick-- == 0) {
      FProxyActor->SetActorIndex(i);
      return;
    }
}

// ---- Material ------------------------------------------------------------------------------------

std::string TXGameObject::GetMaterialName() const { return FProxyActor->MaterialName(); }

// The proxy stores an index, not the name, so the name is resolved against the library of the
// moment. With no library the index becomes -1, which GetLibMaterial answers with null.
void TXGameObject::SetMaterialName(const std::string& AName) {
  TKVRMaterialLibrary* library = FProxyActor->GetMaterialLibrary();
  FProxyActor->MaterialIndex = library ? library->Materials().IndexOfName(AName) : -1;
  RefreshRenderPools();
}

int32_t TXGameObject::GetMaterialIndex() const { return FProxyActor->MaterialIndex; }

void TXGameObject::SetMaterialIndex(int32_t AIndex) {
  FProxyActor->MaterialIndex = AIndex;
  RefreshRenderPools();
}

// SetMaterialIndex stores its value unchecked, so the range is tested here, and a negative or too
// large index gives null.
TKVRLibMaterial* TXGameObject::GetLibMaterial() const {
  TKVRMaterialLibrary* library = FProxyActor->GetMaterialLibrary();
  const int32_t i = FProxyActor->MaterialIndex;
  if (!library || i < 0 || i >= library->Materials().Count()) return nullptr;
  return library->Materials().GetItems(i);
}

// AIndex is a position in the candidate list, not in the material library. With the candidates
// "red" and "blue", index 1 selects "blue", whose library index is then looked up by name. A
// position outside the list leaves the material unchanged.
void TXGameObject::SetUseableMaterialByIndex(int32_t AIndex) {
  if (!FProperties || !FProperties->MaterialProperty()->Enabled) return;
  const TXMeshMaterialProperty* entry = FProperties->MaterialProperty()->GetMesh(FProxyActor->ActorIndex);
  if (!entry) return;
  const TStringList& list = CandidateList(*this, *entry);
  if (AIndex >= 0 && AIndex < list.Count()) SetMaterialName(list[AIndex]);
}

// Works from the weakest choice to the strongest: material 0, then the mesh's default name, then a
// random candidate or the seasonal counterpart. It needs FProperties to be set and the mesh
// already chosen, since the entry is found by the proxy's actor index. A mesh without an entry
// keeps material 0.
void TXGameObject::ChooseMaterial() {
  SetMaterialIndex(0);
  const TXMeshMaterialProperty* entry = FProperties->MaterialProperty()->GetMesh(FProxyActor->ActorIndex);
  if (!entry) return;
  SetMaterialName(entry->DefaultMaterialName);
  const TStringList& list = CandidateList(*this, *entry);
  // A random pick already comes from the current season's list where that applies, so it returns
  // without the seasonal step below.
  if (entry->RandomMaterialName && list.Count() > 0) {
    SetMaterialName(list[Random(list.Count())]);
    return;
  }
  // The default name may belong to another season's list, so it is exchanged for the material at
  // the same position in the current one.
  if (entry->UseSeasonMaterial) RefreshSeasonMaterial();
}

// Season lists are matched by position. If summer holds "oak_s", "birch_s" and winter "oak_w",
// "birch_w", an object showing "birch_s" is at position 1 and gets "birch_w" when the season is 2.
// The material stays when its name is in no list, when no season is set, or when the current list
// is too short. Child objects are refreshed as well, even if this object has no seasonal material.
void TXGameObject::RefreshSeasonMaterial() {
  TFreeWatch watch = WatchFree();
  if (FProperties && FProperties->MaterialProperty()->Enabled && FProxyActor->MaterialIndex >= 0) {
    const TXMeshMaterialProperty* entry = FProperties->MaterialProperty()->GetMesh(FProxyActor->ActorIndex);
    if (entry && entry->UseSeasonMaterial) {
      const std::string current = GetMaterialName();
      for (int32_t season = 0; season < 4; ++season) {
        const int32_t p = SeasonList(*entry, season)->IndexOf(current);
        if (p < 0) continue;
        const TStringList* now = SeasonList(*entry, CurrentSeason(*this));
        if (now && p < now->Count()) SetMaterialName((*now)[p]);
        // The first list that holds the name decides, so a name shared by several seasons takes
        // its position from the earliest of them.
        break;
      }
    }
  }
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->RefreshSeasonMaterial();
}

// ---- Frame animation -----------------------------------------------------------------------------

void TXGameObject::ApplyFrameAnimationProperty() {
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  SetAnimationMode(fa.DefaultFrameAnimationMode);
  SetFrameAnimation(fa.DefaultFrameAnimationName, fa.RandomOffsetFrameAnimation == acsaRandom, true);
  // The cycles list the class names, else the library's default one; the controller plays it.
  const TXProjectService* project = GetProject();
  TXAnimationsLibrary* library = project ? project->GetAnimationsLibrary() : nullptr;
  TXAnimationCyclesList* list = library && !fa.FrameAnimationCyclesLibName.empty()
                                    ? library->FindCyclesList(fa.FrameAnimationCyclesLibName)
                                    : nullptr;
  TXAnimationController& c = *FAnimationController;
  // A cycles name that the library does not find ends at the default list too. Without a library
  // the controller is given null.
  c.SetCyclesList(list ? list : library ? library->DefaultList() : nullptr);
  c.SetEnabled(true);
  if (fa.DefaultFrameAnimationCycles.empty()) return;
  // Applied again (the set-up applies the property before and after the actor is chosen), the
  // entry already plays: the default animation just replaced its item's, which plays again.
  TXAnimationCycles* playing = c.GetCycles();
  TXAnimationCyclesList* current = c.GetCyclesList();
  if (playing && current && current->FindCycles(fa.DefaultFrameAnimationCycles) == playing) {
    if (const TXAnimationCycleItem* item = playing->GetItem(c.Index))
      c.SetFrameAnimation(item->GetAnimationName(), c.GetRandomFrame(), true);
    return;
  }
  c.SwitchToAnimationCycles(fa.DefaultFrameAnimationCycles, fa.RandomOffsetFrameAnimationCycles,
                            fa.RandomOffsetFrameAnimation);
}

TXAnimationCyclesList* TXGameObject::GetAnimationCyclesList() const {
  return FrameAnimationEnabled() ? FAnimationController->GetCyclesList() : nullptr;
}

TActorAnimationMode TXGameObject::GetAnimationMode() const { return FProxyActor->AnimationMode; }

// The object's own mode is set even when frame animation is disabled, but then nothing is taken
// from the parent or passed to children. The child loops start at 1, so child 0 is left out.
void TXGameObject::SetAnimationMode(TActorAnimationMode AMode) {
  if (AMode == aamNone) {
    // Read before the mode is overwritten. Stopping an animation that plays once moves it to its
    // end frame, so it rests in its final pose even if stopped midway.
    const bool playedOnce = FProxyActor->AnimationMode == aamPlayOnce;
    FProxyActor->ApplyQueuedAnimation();
    if (playedOnce) {
      FProxyActor->CurrentFrame = FProxyActor->EndFrame;
      FProxyActor->SyncCurrentFrame();
    }
  }
  FProxyActor->AnimationMode = AMode;
  if (!FrameAnimationEnabled()) return;
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  if (TXLODProxyActor* parent = ParentProxy()) {
    // These two options replace AMode with the parent's mode. With fasoFrame or fasoNone the
    // requested mode stays. The children then receive whichever mode resulted, not AMode itself.
    if (fa.FrameAnimationSynchronizeOption == fasoInherited || fa.FrameAnimationSynchronizeOption == fasoAnimation)
      FProxyActor->AnimationMode = parent->AnimationMode;
    if (fa.FrameAnimationSwitchChildren)
      for (int i = 1; i < GetCount(); ++i)
        if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetAnimationMode(FProxyActor->AnimationMode);
  } else if (fa.FrameAnimationSwitchChildren) {
    for (int i = 1; i < GetCount(); ++i)
      if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetAnimationMode(AMode);
  }
}

std::string TXGameObject::GetFrameAnimationName() const { return FProxyActor->GetAnimationName(); }

// Copies the parent's frame state first, then selects an actor of the parent's AAGroup if this
// one's differs. A negative group on the parent leaves the actor alone, as does a missing actor on
// either side.
void TXGameObject::CopyParentFrameState() {
  TXLODProxyActor* parent = ParentProxy();
  if (!parent) return;
  FProxyActor->CopyAnimationState(*parent);
  const TXLODActor* theirs = parent->LODActor();
  const TXLODActor* mine = FProxyActor->LODActor();
  if (theirs && mine && theirs->AAGroup >= 0 && theirs->AAGroup != mine->AAGroup)
    FProxyActor->SelectGroupActor(theirs->AAGroup);
}

namespace {

// What a child following its parent's animation on its own clock copies before it switches.
void CopyParentTiming(TXLODProxyActor& AOwn, const TXLODProxyActor& AParent) {
  AOwn.BlendFrames = AParent.BlendFrames;
  AOwn.MinBlendFrames = AParent.MinBlendFrames;
  AOwn.SpeedFactor = AParent.SpeedFactor;
  AOwn.CurrentFrameDelta = AParent.CurrentFrameDelta;
}

}  // namespace

// Timing and mode are copied before the switch, and StartBlend is called while the old animation
// is still current, only if the parent is itself blending. The parent's animation index is used as
// it is, so both actors must number their animations alike.
void TXGameObject::SwitchToParentAnimation(const TXLODProxyActor& AParent) {
  CopyParentTiming(*FProxyActor, AParent);
  FProxyActor->AnimationMode = AParent.AnimationMode;
  if (AParent.CurrentFrameBlend >= 0) FProxyActor->StartBlend();
  FProxyActor->SetAnimation(AParent.AnimationIndex, true);
}

// Under a parent, AName counts only with fasoNone; the other options take the parent's animation
// and ignore the name. An object without a parent plays AName whatever its option says.
void TXGameObject::SetFrameAnimationByName(const std::string& AName) {
  if (!FrameAnimationEnabled()) return;
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  TXLODProxyActor* parent = ParentProxy();
  if (!parent) {
    FProxyActor->SetAnimationByName(AName, true);
    if (fa.FrameAnimationSwitchChildren)
      for (int i = 1; i < GetCount(); ++i)
        if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameAnimationByName(AName);
    return;
  }
  switch (fa.FrameAnimationSynchronizeOption) {
    case fasoInherited:
    case fasoFrame:
      CopyParentFrameState();
      break;
    case fasoAnimation:
      SwitchToParentAnimation(*parent);
      break;
    case fasoNone:
      FProxyActor->SetAnimationByName(AName, true);
      break;
  }
  if (fa.FrameAnimationSwitchChildren) {
    // Read after the switch, so the children are handed the animation this object really shows,
    // which may not be AName.
    const std::string mine = GetFrameAnimationName();
    for (int i = 1; i < GetCount(); ++i)
      if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameAnimationByName(mine);
  }
}

// AForce lets the index win over the synchronize option, but for this object only. A forced call
// with index 5 on a child set to fasoAnimation plays 5 there; its own children get 5 with AForce
// false, so each of them goes by its own option again.
void TXGameObject::SetFrameAnimationByIndex(int32_t AIndex, bool AForce) {
  if (!FrameAnimationEnabled()) return;
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  TXLODProxyActor* parent = ParentProxy();
  if (!parent) {
    FProxyActor->SetAnimation(AIndex, true);
    if (fa.FrameAnimationSwitchChildren)
      for (int i = 1; i < GetCount(); ++i)
        if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameAnimationByIndex(AIndex, false);
    return;
  }
  if (AForce || fa.FrameAnimationSynchronizeOption == fasoNone) {
    FProxyActor->SetAnimation(AIndex, true);
  } else if (fa.FrameAnimationSynchronizeOption == fasoAnimation) {
    SwitchToParentAnimation(*parent);
  } else {
    CopyParentFrameState();
  }
  if (fa.FrameAnimationSwitchChildren) {
    const int32_t mine = FProxyActor->AnimationIndex;
    for (int i = 1; i < GetCount(); ++i)
      if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameAnimationByIndex(mine, false);
  }
}

// The offset is applied after the switch because it is a fraction of the animation then playing.
// One random value is drawn and handed down the tree, so objects taking it start at the same
// fraction.
void TXGameObject::SetFrameAnimation(const std::string& AName, bool ARandomOffset, bool AStopBlendFirst) {
  if (AStopBlendFirst) FProxyActor->ApplyQueuedAnimation();
  SetFrameAnimationByName(AName);
  if (ARandomOffset) SetFrameOffset(float(Random()));
}

void TXGameObject::SetFrameAnimationIndex(int32_t AIndex, bool ARandomOffset, bool AStopBlendFirst) {
  if (AStopBlendFirst) FProxyActor->ApplyQueuedAnimation();
  // Forced, so an explicit index plays even on an object that otherwise follows its parent.
  SetFrameAnimationByIndex(AIndex, true);
  if (ARandomOffset) SetFrameOffset(float(Random()));
}

// AFraction is used by an object without a parent and by fasoAnimation. The inherited and frame
// options copy the parent's position instead, and fasoNone stays where it is yet still passes the
// fraction on. The object settles its own position before its children, which may copy it.
void TXGameObject::SetFrameOffset(float AFraction) {
  if (!FrameAnimationEnabled()) return;
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  if (TXLODProxyActor* parent = ParentProxy()) {
    switch (fa.FrameAnimationSynchronizeOption) {
      case fasoInherited:
      case fasoFrame:
        FProxyActor->CurrentFrame = parent->CurrentFrame;
        FProxyActor->CurrentFrameDelta = parent->CurrentFrameDelta;
        FProxyActor->QueuedFrame = parent->QueuedFrame;
        break;
      case fasoAnimation:
        FProxyActor->SetAnimationPosition(AFraction);
        FProxyActor->CurrentFrameDelta = parent->CurrentFrameDelta;
        break;
      case fasoNone:
        break;
    }
  } else {
    FProxyActor->SetAnimationPosition(AFraction);
  }
  if (fa.FrameAnimationSwitchChildren)
    for (int i = 1; i < GetCount(); ++i)
      if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameOffset(AFraction);
}

void TXGameObject::SetFrameInterpolation(float AValue) {
  if (!FrameAnimationEnabled()) return;
  const TXFrameAnimationProperty& fa = *FProperties->FrameAnimationProperty();
  FProxyActor->SetAnimationPhase(AValue);
  // A following object replaces the frame and delta just set by the phase with its parent's. Only
  // fasoNone, or having no parent, keeps the object's own result.
  if (TXLODProxyActor* parent = ParentProxy(); parent && fa.FrameAnimationSynchronizeOption != fasoNone) {
    FProxyActor->CurrentFrame = parent->CurrentFrame;
    FProxyActor->CurrentFrameDelta = parent->CurrentFrameDelta;
  }
  if (fa.FrameAnimationSwitchChildren)
    for (int i = GetCount() - 1; i >= 1; --i)
      if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetFrameInterpolation(AValue);
}

// Reaches the whole tree of game objects whatever their synchronize options or enabled state.
void TXGameObject::ResetFrameAnimationBlend() {
  FProxyActor->ApplyQueuedAnimation();
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->ResetFrameAnimationBlend();
}

// Advances this object and its direct child objects only, without going deeper. Advancing can
// raise frame events that free this object, so the watch is asked before GetCount is read in each
// round.
void TXGameObject::FastFrameProgressChildren(const TKVRProgressTimes& AProgress) {
  TFreeWatch watch = WatchFree();
  FProxyActor->AdvanceTo(AProgress);
  for (int i = 1; watch.OwnerAlive() && i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->FProxyActor->AdvanceTo(AProgress);
}

// Brings this object in line with its parent's present state, so the parent should have advanced
// first. An object without a parent, or with frame animation disabled, is left untouched.
void TXGameObject::FollowParentAnimation() {
  if (!FrameAnimationEnabled()) return;
  TXLODProxyActor* parent = ParentProxy();
  if (!parent) return;
  switch (FProperties->FrameAnimationProperty()->FrameAnimationSynchronizeOption) {
    case fasoInherited:
    case fasoFrame:
      CopyParentFrameState();
      break;
    case fasoAnimation:
      FProxyActor->AdvanceTo(parent->LastProgress);
      // Switches only when the names differ, ignoring case; switching on each call would keep
      // restarting the animation. Between switches the child runs on its own frames and takes over
      // just the parent's delta.
      if (!SameText(FProxyActor->GetAnimationName(), parent->GetAnimationName())) {
        CopyParentTiming(*FProxyActor, *parent);
        if (parent->CurrentFrameBlend >= 0) FProxyActor->StartBlend();
        FProxyActor->SetAnimation(parent->AnimationIndex, true);
      }
      FProxyActor->CurrentFrameDelta = parent->CurrentFrameDelta;
      break;
    case fasoNone:
      // Runs independently of the parent on the scene's clock, and stands still when its mode is
      // aamNone or the scene has no cadencer.
      if (FProxyActor->AnimationMode != aamNone)
        if (TKVRSceneBase* scene = Scene(); scene && scene->Cadencer())
          FProxyActor->AdvanceTo(scene->Cadencer()->GetProgressTimes());
      break;
  }
}

// ---- Transformation frames -----------------------------------------------------------------------

bool TXGameObject::HasTransformationFrames() const {
  TXLODActor* actor = GetLODActor();
  return actor && actor->TransformationFrameList().GetBoneCount() >= 1;
}

namespace {

// The frame matrix at the proxy's current frame, or between it and the blend frame while blending.
TMatrix4f FrameMatrix(TXLODActor& AActor, const TXLODProxyActor& AProxy) {
  // An empty blend range is handled as no blend, which also keeps the division below from having a
  // zero divisor.
  if (AProxy.CurrentFrameBlend < 0 || AProxy.EndFrameBlend == AProxy.StartFrameBlend)
    return AActor.GetTransformationFrameMatrix(AProxy.CurrentFrame);
  // The weight falls from 1 at the start of the blend range to 0 at its end. With a range of 10 to
  // 20, blend frame 12 and delta 0.5, it is (20 - 12.5) / 10 = 0.75. At blend frame 20 with the
  // same delta it would be -0.05, which the clamp turns into 0.
  const double t = (double(AProxy.EndFrameBlend) - (double(AProxy.CurrentFrameBlend) + AProxy.CurrentFrameDelta)) /
                   double(AProxy.EndFrameBlend - AProxy.StartFrameBlend);
  return AActor.InterpolateTransformationFrames(AProxy.CurrentFrame, AProxy.CurrentFrameBlend,
                                                float(std::clamp(t, 0.0, 1.0)));
}

}  // namespace

// Bakes the displayed frame's transform into the object's own matrix. Each call multiplies it in
// again, so it should run once per movement, and before TLFAnimationStop, which replaces the
// current frame.
void TXGameObject::TLFToMatrix() {
  if (!HasTransformationFrames()) return;
  SetMatrix(MatrixMultiply(FrameMatrix(*GetLODActor(), *FProxyActor), GetLocalMatrix()));
}

void TXGameObject::TLFAnimationStop() {
  if (!HasTransformationFrames()) return;
  // Stopping comes first because SetAnimationMode may itself move the current frame to the end
  // frame; the identity frame set afterwards then stands.
  SetAnimationMode(aamNone);
  const int32_t identity = GetLODActor()->IdentityTLFFrame();
  // The range shrinks to the single identity frame, and with the blend and queued frame cleared as
  // well, FrameMatrix returns that frame's matrix alone.
  FProxyActor->StartFrame = FProxyActor->EndFrame = FProxyActor->CurrentFrame = identity;
  FProxyActor->SetBlend(-1, -1, -1);
  FProxyActor->QueuedFrame = -1;
}

// AOut is filled in either case: with the identity matrix when the result is false, so a caller
// may multiply by it without testing.
bool TXGameObject::GetTLFMatrix(TMatrix4f& AOut) const {
  TXLODActor* actor = GetLODActor();
  if (!actor || actor->Reference != aarTransform || !HasTransformationFrames()) {
    AOut = IdentityMatrix;
    return false;
  }
  AOut = FrameMatrix(*actor, *FProxyActor);
  return true;
}

// Combines the local matrix, the frame's transform and the parent's absolute matrix without
// changing the object. With no frame transform to apply, it gives the ordinary absolute matrix. An
// object without a parent uses identity in the parent's place.
void TXGameObject::GetTLFAbsoluteMatrix(TMatrix4f& AOut) {
  TMatrix4f tlf;
  if (!GetTLFMatrix(tlf)) {
    AOut = GetAbsoluteMatrix();
    return;
  }
  const TMatrix4f parent = Parent() ? Parent()->GetAbsoluteMatrix() : IdentityMatrix;
  AOut = MatrixMultiply(MatrixMultiply(GetLocalMatrix(), tlf), parent);
}

}  // namespace kvr
