// Game object drawing: the registration with the space partition's render pools that the object's
// LOD actor uses (impostors, the mesh pool, the shader-LOD list), the pool events that draw the
// members of a batch, the object's own full render, the hand-over of child objects to their pools,
// the pooled write of an object and the children pooled with it, and the per-object uniforms.
#include <cmath>
#include <optional>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlExactCast.h"
#include "models/KVRImposter.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "models/XRenderPool.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyEffects.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {

namespace {

// The program id passed to the light shader for impostor and mesh-pool drawing. RenderVirtual also
// puts it in place of an entry's id of -2.
constexpr int32_t cShaderIDNon = -7;

// Returns the square of the distance, so it may only be compared with squared limits: a camera at
// the origin and an object at (3, 4, 0) give 25, not 5. The differences are taken in double and
// narrowed only at the end, which keeps precision far from the origin.
float Distance2To(const TVector4f& ACamera, TKVRBaseSceneObject& AObject) {
  const TVector4f& p = AObject.AbsolutePositionRef();
  const double dx = double(ACamera.X) - p.X, dy = double(ACamera.Y) - p.Y, dz = double(ACamera.Z) - p.Z;
  return float(dx * dx + dy * dy + dz * dz);
}

// The light shader switched to a program while it lives, when wanted and usable.
class TShaderSwitch {
public:
  // FShadowMap is set only when a switch was really made, so it also tells the destructor whether
  // there is anything to restore.
  TShaderSwitch(TXShadowMapPart* AShadowMap, TRenderContextInfo& ARci, int32_t AShaderId) : FRci(ARci) {
    if (AShadowMap && AShadowMap->LightShaderUsable()) {
      FShadowMap = AShadowMap;
      FHeld = AShadowMap->SwitchLightShader(ARci, AShaderId);
    }
  }
  ~TShaderSwitch() {
    if (FShadowMap) FShadowMap->RestoreLightShader(FRci, FHeld);
  }
  // A copy would restore the held state a second time, so copying is ruled out here and in the two
  // guards below.
  TShaderSwitch(const TShaderSwitch&) = delete;
  TShaderSwitch& operator=(const TShaderSwitch&) = delete;

private:
  TRenderContextInfo& FRci;
  TXShadowMapPart* FShadowMap = nullptr;
  TXShaderPassState FHeld;
};

// Applies a pool's library material for the pass: in the shadow pass only alpha-tested materials
// are applied (their alpha shapes the shadow), others draw without textures.
class TPassMaterial {
public:
  // A null material leaves the GL state alone in both passes, and the destructor then has nothing
  // to undo.
  TPassMaterial(TKVRLibMaterial* AMaterial, TRenderContextInfo& ARci) : FRci(ARci) {
    if (!AMaterial) return;
    if (ARci.ShadowPass) {
      const TBlendingMode mode = AMaterial->Material().BlendingMode();
      if (mode == bmAlphaTest50 || mode == bmAlphaTest100) {
        FMaterial = AMaterial;
      } else if (ARci.GLStates) {
        // The earlier state is kept so that texturing comes back on only if it was on before.
        // FTextureOff is set only where GLStates is not null, which is why the destructor can use
        // the pointer without another test.
        FTextureWas = ARci.GLStates->IsEnabled(capTexture2D);
        ARci.GLStates->Disable(capTexture2D);
        FTextureOff = true;
      }
    } else {
      FMaterial = AMaterial;
    }
    if (FMaterial) FMaterial->Apply(ARci);
  }
  ~TPassMaterial() {
    if (FMaterial) FMaterial->UnApply(FRci);
    if (FTextureOff && FTextureWas) FRci.GLStates->Enable(capTexture2D);
  }
  TPassMaterial(const TPassMaterial&) = delete;
  TPassMaterial& operator=(const TPassMaterial&) = delete;

private:
  TRenderContextInfo& FRci;
  TKVRLibMaterial* FMaterial = nullptr;
  bool FTextureOff = false, FTextureWas = false;
};

// The depth test switched off while it lives, for objects that ignore the depth buffer.
class TDepthOff {
public:
  // A null FStates means there is nothing to do, whether the object respects the depth buffer or
  // the context has no state cache.
  TDepthOff(TRenderContextInfo& ARci, bool AOff) : FStates(AOff ? ARci.GLStates : nullptr) {
    if (FStates) FStates->Disable(capDepthTest);
  }
  // The test is switched on again without looking at what it was before, so the scope belongs in
  // code entered with the depth test on.
  ~TDepthOff() {
    if (FStates) FStates->Enable(capDepthTest);
  }
  TDepthOff(const TDepthOff&) = delete;
  TDepthOff& operator=(const TDepthOff&) = delete;

private:
  TKVRStateCache* FStates;
};

// Looks only at the root's direct parent. Callers have to handle a null result, which means the
// object has no pools to register with.
TXSpacePartition* PartitionOfRoot(TXGameObject* ARoot) {
  // The partition's exact class first: a map's objects ask this several times each while they are
  // made, and the cast through the object's several bases is slow even when it succeeds.
  return ExactFirstCast<TXSpacePartition, TXSpacePartition>(ARoot ? ARoot->Parent() : nullptr);
}

// The position lies strictly inside all six planes of the pass's frustum.
bool StrictlyInFrustum(const TVector4f& APoint, const TRenderContextInfo& ARci) {
  // Only the point is tested, with no radius. A point lying exactly on a plane evaluates to 0 and
  // counts as outside, and the first failing plane ends the test.
  for (int i = 0; i < 6; ++i)
    if (!(PlaneEvaluatePoint(ARci.rcci.Frustum[i], APoint) > 0)) return false;
  return true;
}

// What the pools of an object are: its own (child) or its space child's (top-level).
struct TRegistrations {
  TXSpacePartition* Partition = nullptr;
  // Holds the root's space child even when the object asked about is a child itself, so it must
  // not be read as the object's own.
  TXSpaceChild* Child = nullptr;
  // Stays null for child objects, which are therefore never drawn as impostors by RenderVirtual.
  TXRenderPoolItem* Full = nullptr;
  TXRenderPoolItem* Mesh = nullptr;
  TXRenderShaderLODList* ShaderLOD = nullptr;
};

// An object without a list puts no limit on its children. ADistance is squared and the limit is
// exclusive: with ChildPoolMax2 at 400, a value of 399 lets the children through and 400 does not.
bool ListAllowsChildren(const TXRenderShaderLODList* AList, float ADistance) {
  if (!AList || !AList->ShaderLODList()) return true;
  const TXShaderLODList& list = *AList->ShaderLODList();
  return list.ChildPooled != poNone && ADistance < list.ChildPoolMax2();
}

}  // namespace

// Returned by reference, so a caller can reset the count as well as read it. RenderPooled raises
// it once for each call that runs to its end.
int32_t& TXGameObject::PooledRenderCount() {
  static int32_t count = 0;
  return count;
}

// ---- Registration ------------------------------------------------------------------------------------

void TXGameObject::AcquireRenderPools() {
  // A top-level object keeps its registrations in its space child, a child object in its own
  // fields. Both find the partition through the root.
  TXGameObject* root = FTopLevel ? this : GetRootGameObject();
  TXSpacePartition* partition = PartitionOfRoot(root);
  TXSpaceChild* child = FTopLevel && partition ? partition->SpaceChildOf(this) : nullptr;
  // Past this point child is not null for a top-level object, which the slot references below rely
  // on. On this exit the registrations stay as they were.
  if (!partition || (FTopLevel && !child)) return;
  // An impostor item held from before (another actor or material) is given back first.
  if (child && child->ImposterPoolItem) ReleaseRenderPools();
  TXLODActor* actor = GetLODActor();
  TKVRLibMaterial* material = GetLibMaterial();
  // The slots are references, so the code below serves both kinds of object. Writing null in the
  // else branches matters too: it clears a registration left by an earlier actor that was pooled
  // when the present one is not.
  TXRenderPoolItem*& meshSlot = FTopLevel ? child->MeshPoolItem : RenderPoolItem;
  TXRenderShaderLODList*& listSlot = FTopLevel ? child->ShaderLODList : RenderShaderLODList;
  if (FTopLevel && actor) {
    // Each successful request is counted by the impostor and is given back in ReleaseRenderPools,
    // so the two calls have to stay paired.
    if (TImposter* imposter = actor->AcquireImposter(FProxyActor->ActorIndex, material)) {
      const auto* builder = dynamic_cast<const TKVRImposterBuilder*>(imposter->Builder());
      const float d = builder ? builder->MinDistance() : 0;
      child->ImposterPoolItem =
          partition->ImposterPool.GetOrAddItem(imposter, material, &RenderImposterEvent, partition, d, d);
    }
  }
  if (actor && actor->MeshPooled) {
    TXRenderPoolCollection& pool = FTopLevel ? partition->MeshPool : partition->ChildMeshPool;
    meshSlot = pool.GetOrAddItemIM(actor, material, FTopLevel ? &RenderMeshPoolEvent : &RenderChildMeshPoolEvent,
                                   partition, actor->MeshPoolMinDist.Value, actor->MeshPoolMaxDist.Value,
                                   actor->MeshPoolMinDistIM2, actor->MeshPoolMaxDistIM2);
    // The item may be shared by objects with the same actor and material, so this writes the
    // actor's sort order and nothing that belongs to one object.
    meshSlot->SortID = actor->SortID;
  } else {
    meshSlot = nullptr;
  }
  if (actor && actor->ShaderLODList().Enabled) {
    actor->CheckShaderLODBones();
    // Only objects with an enabled shader-LOD list get their own uniform values here, as a copy of
    // the actor's.
    EnsureDynamicUniforms();
    TXRenderShaderLODPoolCollection& pool = FTopLevel ? partition->ShaderLODPool : partition->ChildShaderLODPool;
    TXRenderPoolProc event = FTopLevel ? &RenderShaderLODEvent : &RenderChildShaderLODEvent;
    // The same event and partition are passed twice. The handlers tell the passes apart through
    // ARci.ShadowPass, which TPassMaterial reads.
    listSlot = pool.GetOrAddList(&actor->ShaderLODList(), material, actor->SortID, event, partition, event, partition);
  } else {
    listSlot = nullptr;
  }
}

// Gives back the impostor request but only forgets the mesh item and the list: those stay in the
// partition's pools, where other objects may be using them.
void TXGameObject::ReleaseRenderPools() {
  TXSpacePartition* partition = PartitionOfRoot(FTopLevel ? this : GetRootGameObject());
  TXSpaceChild* child = FTopLevel && partition ? partition->SpaceChildOf(this) : nullptr;
  if (child) {
    TXRenderPoolItem* full = child->ImposterPoolItem;
    auto* imposter = full ? static_cast<TImposter*>(const_cast<void*>(full->Key)) : nullptr;
    if (TXLODActor* actor = GetLODActor(); imposter && actor) {
      // The last request frees the impostor: its item must never be matched by that address again.
      const bool last = imposter->RequestCount <= 1;
      // The count is read before this call because the impostor may be gone after it. With a
      // RequestCount of 2 the item keeps its key for the other holder; with 1 the key and the
      // queued objects are cleared.
      actor->ReleaseImposter(imposter);
      if (last) {
        // RenderVirtual and RenderImposterEvent both test for a null key and then leave the
        // impostor alone.
        full->Key = nullptr;
        full->Objects.clear();
      }
    }
    child->ImposterPoolItem = nullptr;
    child->MeshPoolItem = nullptr;
    child->ShaderLODList = nullptr;
  }
  RenderPoolItem = nullptr;
  RenderShaderLODList = nullptr;
}

void TXGameObject::AcquireRenderPoolsRecursive() {
  // The walks over children start at index 1, here and in the other methods, and GetCount() > 1 is
  // likewise the test for having children. Index 0 is left out.
  AcquireRenderPools();
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->AcquireRenderPoolsRecursive();
}

void TXGameObject::ReleaseRenderPoolsRecursive() {
  ReleaseRenderPools();
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->ReleaseRenderPoolsRecursive();
}

void TXGameObject::AcquireRenderPoolsForActor(TXLODActor* AActor) {
  // The walk goes on below an object that uses another actor, because its children may still use
  // AActor.
  if (GetLODActor() == AActor) AcquireRenderPools();
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->AcquireRenderPoolsForActor(AActor);
}

void TXGameObject::ReleaseRenderPoolsForActor(TXLODActor* AActor) {
  if (GetLODActor() == AActor) ReleaseRenderPools();
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->ReleaseRenderPoolsForActor(AActor);
}

bool TXGameObject::HoldsRenderPools() {
  TXSpacePartition* partition = PartitionOfRoot(FTopLevel ? this : GetRootGameObject());
  TXSpaceChild* child = FTopLevel && partition ? partition->SpaceChildOf(this) : nullptr;
  // A top-level object without a space child falls back to its own two fields, which
  // AcquireRenderPools fills only for child objects.
  return child ? child->ImposterPoolItem || child->MeshPoolItem || child->ShaderLODList
               : RenderPoolItem || RenderShaderLODList;
}

// Replaces registrations but does not start them: an object that holds none stays out of the
// pools.
void TXGameObject::RefreshRenderPools() {
  // While an object that holds no pools is made from its class, the acquisition at the end takes
  // them for the material it shows then.
  if (FPoolsAwaitInit || !HoldsRenderPools()) return;
  // Releasing first lets the impostor request go back before a new one is made, so the count does
  // not grow with each refresh.
  ReleaseRenderPools();
  AcquireRenderPools();
}

// ---- Dynamic uniforms ---------------------------------------------------------------------------------

void TXGameObject::EnsureDynamicUniforms() {
  // An existing set with the same layout is kept, so values already changed for this object
  // survive a new registration. A different layout replaces them with the actor's.
  TXLODActor* actor = GetLODActor();
  if (!actor || actor->DynamicUniforms().Count() == 0) return;
  const TXDynamicUniforms& model = actor->DynamicUniforms();
  if (!DynamicUniforms) {
    DynamicUniforms = std::make_unique<TXDynamicUniforms>();
    DynamicUniforms->Assign(model);
  } else if (!DynamicUniforms->SameLayout(model)) {
    DynamicUniforms->Assign(model);
  }
  // Set after either branch, so that the set refers to this object even right after being assigned
  // from the actor's.
  DynamicUniforms->SceneObject = this;
}

void TXGameObject::PropagateDynamicUniforms() {
  if (!DynamicUniforms || DynamicUniforms->Count() == 0) return;
  for (int i = 1; i < GetCount(); ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    // A child whose count differs is skipped together with everything below it. With 3 uniforms
    // here and 2 in a child, a grandchild with 3 is not reached.
    if (!child || !child->DynamicUniforms || child->DynamicUniforms->Count() != DynamicUniforms->Count()) continue;
    child->DynamicUniforms->Assign(*DynamicUniforms);
    child->DynamicUniforms->SceneObject = child;
    child->PropagateDynamicUniforms();
  }
}

// ---- Drawing ------------------------------------------------------------------------------------------

namespace {

TRegistrations RegistrationsOf(TXGameObject& AObject) {
  TRegistrations r;
  TXGameObject* root = AObject.TopLevel() ? &AObject : AObject.GetRootGameObject();
  r.Partition = PartitionOfRoot(root);
  if (r.Partition && root) r.Child = r.Partition->SpaceChildOf(root);
  if (AObject.TopLevel()) {
    if (r.Child) {
      r.Full = r.Child->ImposterPoolItem;
      r.Mesh = r.Child->MeshPoolItem;
      r.ShaderLOD = r.Child->ShaderLODList;
    }
  } else {
    r.Mesh = AObject.RenderPoolItem;
    r.ShaderLOD = AObject.RenderShaderLODList;
  }
  return r;
}

// The mesh library whose effects change pooled vertices.
TXMeshObjectsLibrary* MeshLibraryOf(TXLODActor* AActor) { return AActor ? AActor->MeshObjectsLibrary : nullptr; }

}  // namespace

// A child object that its scene never steps advances its behaviours and effects when drawn.
static void AdvanceChildWhenDrawn(TXGameObject& AObject) {
  TKVRSceneBase* scene = AObject.Scene();
  TKVRCadencer* cadencer = scene ? scene->Cadencer() : nullptr;
  if (!cadencer) return;
  const TKVRProgressTimes times = cadencer->GetProgressTimes();
  // Lets a child advance once per time step however often it is drawn. If the shadow pass has
  // advanced it to time 2.0, the colour pass of the same step finds 2.0 not greater than 2.0 and
  // returns.
  if (!(times.newTime > AObject.LastProgressTime)) return;
  if (AObject.HasBehaviours()) AObject.Behaviours()->DoProgress(times);
  if (AObject.HasEffects()) AObject.Effects()->DoProgress(times);
  AObject.LastProgressTime = times.newTime;
}

// Draws the object at once instead of queuing it. The ways are tried in a fixed order, impostor,
// mesh pool, then shader LOD, and the first whose distance fits ends the call.
void TXGameObject::RenderVirtual(TRenderContextInfo& ARci) {
  const TRegistrations reg = RegistrationsOf(*this);
  TXShadowMapPart* shadow = reg.Partition ? reg.Partition->GetShadowMap() : nullptr;
  TXLODActor* actor = GetLODActor();
  const bool im = ARci.ShadowPass;
  const float d = Distance2To(ARci.CameraPosition, *this);

  if (reg.Full && !im && d >= reg.Full->MinDist2() && reg.Full->Key) {
    TShaderSwitch shader(shadow, ARci, cShaderIDNon);
    auto* imposter = static_cast<TImposter*>(const_cast<void*>(reg.Full->Key));
    const TVector4f& p = AbsolutePositionRef();
    const TVector4f toCamera{ARci.CameraPosition.X - p.X, ARci.CameraPosition.Y - p.Y, ARci.CameraPosition.Z - p.Z, 0};
    // The impostor takes a single size, so the largest axis is used: a scale of (1, 3, 2) gives 3.
    imposter->RenderOnce(ARci, p, toCamera, MaxXYZComponent(Scale()->AsVector()));
    return;
  }

  if (reg.Mesh && actor && ((!im && d >= reg.Mesh->MinDist2()) || (im && d >= reg.Mesh->MinDistIM2))) {
    // Past the far limit nothing is drawn, and the shader LOD is not tried either. With squared
    // limits of 100 and 400, a distance of 50 goes on to the shader LOD, 250 draws from the mesh
    // pool and 400 draws nothing.
    if ((!im && d >= reg.Mesh->MaxDist2()) || (im && d >= reg.Mesh->MaxDistIM2)) return;
    TShaderSwitch shader(shadow, ARci, cShaderIDNon);
    if (reg.Mesh->Material) reg.Mesh->Material->Apply(ARci);
    TXMeshObjectsLibrary* library = MeshLibraryOf(actor);
    // Effects left in the library from an earlier batch are dropped before the pool is filled. The
    // library's own effects then go around the one draw call, not around the writing of vertices.
    if (library) library->ClearEffects();
    actor->BeginMeshPool(ARci, 1);
    const TFreeWatch watch = WatchFree();
    RenderPooled(ARci, d);
    if (library) library->ApplyPreEffects(ARci);
    actor->RenderMeshPool(ARci);
    if (library) library->ApplyPostEffects(ARci);
    if (reg.Mesh->Material) reg.Mesh->Material->UnApply(ARci);
    (void)watch;
    return;
  }

  if (!reg.ShaderLOD) return;
  const TXShaderLOD* entry = im ? reg.ShaderLOD->FindShadowShaderLOD(d) : reg.ShaderLOD->FindShaderLOD(d);
  if (!entry) return;
  int32_t shaderId = im ? (entry->NoRenderInIMMode ? cShaderIDNon : entry->ShaderIDIM) : entry->ShaderID;
  if (shaderId == -2) shaderId = cShaderIDNon;
  // Behaviours, effects and drawing can lead to this object being freed. The watch is tested after
  // such calls, before members are touched again.
  const TFreeWatch watch = WatchFree();
  {
    // The inner block ends the shader switch and the material before the children are drawn, since
    // each game object child chooses its own program and material.
    TShaderSwitch shader(shadow, ARci, shaderId);
    TPassMaterial material(reg.ShaderLOD->GetMaterial(), ARci);
    if (!FTopLevel) {
      AdvanceChildWhenDrawn(*this);
      // Leaving here is still ahead of glPushMatrix, so the matrix stack is untouched.
      if (!watch.OwnerAlive()) return;
      FollowParentAnimation();
    }
    GL->glPushMatrix();
    // The matrix is read after behaviours and the parent's animation have been followed, so any
    // movement they cause shows in this draw.
    GL->glMultMatrixf(&GetAbsoluteMatrix()[0][0]);
    // Comes after the shader switch, because uniform values go to the program then in use.
    if (DynamicUniforms && DynamicUniforms->Count() > 0 && shadow) shadow->ApplyDynamicUniforms(*DynamicUniforms);
    TKVRObjectEffects* effects = HasEffects() ? Effects() : nullptr;
    TKVRSceneBuffer* buffer = ARci.Buffer;
    // When the effects return false, the body and the post effects are both left out, but the
    // matrix is still popped below.
    if (!effects || effects->RenderPreEffectsOrDefer(buffer, ARci)) {
      {
        TDepthOff depth(ARci, HasStyle(osIgnoreDepthBuffer));
        FProxyActor->RenderAtDistance(ARci, d);
      }
      if (!watch.OwnerAlive()) return;
      // Such objects change GL state behind the cache, so the cache is reset before the post
      // effects rely on it.
      if (HasStyle(osDoesTemperWithColorsOrFaceWinding) && ARci.GLStates) ARci.GLStates->ResetGLStates();
      if (effects) effects->RenderPostEffects(buffer, ARci);
    }
    GL->glPopMatrix();
  }
  if (!watch.OwnerAlive()) return;
  // The children come after the pop because game objects multiply by their absolute matrix
  // themselves; the parent's matrix would otherwise count twice. A child's drawing may free this
  // object, hence the test in the loop.
  if (GetCount() > 1 && ListAllowsChildren(reg.ShaderLOD, d))
    for (int i = 1; watch.OwnerAlive() && i < GetCount(); ++i) GetChild(i)->RenderVirtual(ARci);
}

// Child objects draw nothing here, as their pools draw them through RenderChildInPlace. A call
// with ARenderSelf false also leaves the children out.
void TXGameObject::DoRender(TRenderContextInfo& ARci, bool ARenderSelf, bool ARenderChildren) {
  if (!ARenderSelf || !FTopLevel) return;
  const TRegistrations reg = RegistrationsOf(*this);
  TXShadowMapPart* shadow = reg.Partition ? reg.Partition->GetShadowMap() : nullptr;
  if (DynamicUniforms && DynamicUniforms->Count() > 0 && shadow) shadow->ApplyDynamicUniforms(*DynamicUniforms);
  // The space child's stored distance is preferred, the same value DrawMeshPoolItem uses, so both
  // ways of drawing choose their level from one distance.
  const float d = reg.Child ? reg.Child->CameraDistance2 : Distance2To(ARci.CameraPosition, *this);
  const TFreeWatch watch = WatchFree();
  // Unlike in RenderVirtual and RenderChildInPlace, no matrix is multiplied here, so the object's
  // transform must already be in place.
  FProxyActor->RenderAtDistance(ARci, d);
  if (!watch.OwnerAlive()) return;
  if (GetCount() > 1 && ARenderChildren && ListAllowsChildren(reg.ShaderLOD, d)) RenderChildObjects(ARci);
}

// Draws nothing itself: it culls the children and queues them in their pools, whose events draw
// them later.
void TXGameObject::RenderChildObjects(TRenderContextInfo& ARci) {
  const TKVRVisibilityCulling culling = ARci.VisibilityCulling;
  // The object's own culling mode holds for this loop and for nested calls whose objects inherit
  // theirs. The mode on entry is put back at the end, so siblings are not affected.
  if (VisibilityCulling() != vcInherited) ARci.VisibilityCulling = VisibilityCulling();
  const bool im = ARci.ShadowPass;
  for (int i = 1; i < GetCount(); ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    if (!child || !child->Visible()) continue;
    // Stays true for a child that opts out of culling and for a mode other than the two tested
    // below.
    bool visible = true;
    if (!child->HasStyle(osNoVisibilityCulling)) {
      if (ARci.VisibilityCulling == vcObjectBased) {
        const TVector4f& p = child->AbsolutePositionRef();
        visible = IsSphereInFrustum(TAffineVector{p.X, p.Y, p.Z}, ARci.rcci, child->BoundingSphereRadius());
      } else if (ARci.VisibilityCulling == vcHierarchical) {
        TAxisAlignedBox box;
        child->AxisAlignedBoundingBoxUnscaled(box);
        // The box comes in the child's own space and the frustum is in world space, so it has to
        // be transformed before the test.
        TransformAxisAlignedBox(box, child->GetAbsoluteMatrix());
        visible = IsBoxInFrustum(box.MinCorner, box.MaxCorner, ARci.rcci);
      }
    }
    if (!visible) continue;
    const float d = Distance2To(ARci.CameraPosition, *child);
    if (TXRenderPoolItem* mesh = child->RenderPoolItem;
        mesh && (im ? d >= mesh->MinDistIM2 : d >= mesh->MinDist2())) {
      // A child past the near limit belongs to the mesh pool even when it is also past the far
      // one; it is then dropped instead of going to the shader-LOD list. Its own children are not
      // visited on this path.
      if (im ? d < mesh->MaxDistIM2 : d < mesh->MaxDist2()) mesh->Objects.push_back(child);
      continue;
    }
    if (TXRenderShaderLODList* list = child->RenderShaderLODList) {
      const int placed = im ? list->AddToShadowPool(child, d) : list->AddToColorPool(child, d);
      // A negative result means the list took the child into no pool, and then its children are
      // skipped as well.
      if (placed >= 0 && child->GetCount() > 1) child->RenderChildObjects(ARci);
    }
  }
  ARci.VisibilityCulling = culling;
}

void TXGameObject::RenderChildInPlace(TRenderContextInfo& ARci) {
  const TFreeWatch watch = WatchFree();
  if (!FTopLevel) {
    AdvanceChildWhenDrawn(*this);
    if (!watch.OwnerAlive()) return;
    FollowParentAnimation();
  }
  // Read only after the behaviours have run and the object is known to be alive, since they could
  // change its registrations or its position.
  const TRegistrations reg = RegistrationsOf(*this);
  TXShadowMapPart* shadow = reg.Partition ? reg.Partition->GetShadowMap() : nullptr;
  const float d = Distance2To(ARci.CameraPosition, *this);
  GL->glPushMatrix();
  GL->glMultMatrixf(&GetAbsoluteMatrix()[0][0]);
  if (DynamicUniforms && DynamicUniforms->Count() > 0 && shadow) shadow->ApplyDynamicUniforms(*DynamicUniforms);
  TKVRObjectEffects* effects = HasEffects() ? Effects() : nullptr;
  if (effects) effects->RenderPreEffects(ARci.Buffer, ARci);
  FProxyActor->RenderAtDistance(ARci, d);
  // If drawing freed the object, the post effects are skipped, but the pop that follows uses no
  // member and still runs, which keeps the matrix stack balanced.
  if (watch.OwnerAlive() && effects) effects->RenderPostEffects(ARci.Buffer, ARci);
  GL->glPopMatrix();
}

// Writes the object into its actor's mesh pool without drawing it. BeginMeshPool must come before
// and RenderMeshPool after, as RenderVirtual and DrawMeshPoolItem do.
void TXGameObject::RenderPooled(TRenderContextInfo& ARci, float ADistance) {
  TXLODActor* actor = GetLODActor();
  if (!actor) return;
  const bool im = ARci.ShadowPass;
  if (im && actor->Tag() == 300 && ADistance > actor->MeshPoolMaxDistIM2) return;
  // In the shadow pass the level comes from the near limit and not from the real distance, so it
  // does not change as the camera moves. With a near limit of 30, squared distances of 2500 and
  // 10000 both use 900.
  const float actorDistance = im ? actor->MeshPoolMinDist.Square : ADistance;
  actor->SqrDistanceToCamera = actorDistance;
  TXLODProxyActor& proxy = *FProxyActor;
  const int level = TXLODActor::FindLODByDistance(
      actor->IsValidCollection(proxy.ActorIndex) ? actor->GetCollection(proxy.ActorIndex) : nullptr, actorDistance);
  // A negative result, meaning no level was found, falls back to level 0.
  proxy.LODIndex = level < 0 ? 0 : level;

  const TFreeWatch watch = WatchFree();
  if (!FTopLevel) FollowParentAnimation();
  if (!watch.OwnerAlive()) return;
  // The steps below work on the actor itself, so they stand between PushState and PullState. The
  // exit in between is taken only when this object or the actor no longer exists.
  proxy.PushState();
  const bool followsAnimation =
      FTopLevel || (FProperties && FProperties->FrameAnimationProperty()->FrameAnimationSynchronizeOption == fasoAnimation);
  // Comparing the times keeps the actor from being advanced twice for one step when the object is
  // written in both the shadow and the colour pass.
  if (followsAnimation && proxy.LastProgress.newTime > proxy.LastAnimatedTime) {
    TComponentRef<TXLODActor> held(actor);
    actor->AdvanceTime(proxy.LastProgress);
    if (!watch.OwnerAlive() || !held) return;
    proxy.LastAnimatedTime = proxy.LastProgress.newTime;
  }
  // Advancing the animation may have given the proxy another actor. In that case nothing is
  // written, because the pool that was begun belongs to the old one.
  if (proxy.LODActor() == actor) {
    TKVRObjectEffects* effects = HasEffects() ? Effects() : nullptr;
    if (effects) effects->RenderPoolPreEffects(ARci);
    // The matrix is handed over with the vertices and not set in GL, because objects with
    // different transforms share one draw call.
    actor->AddToMeshPool(ARci, GetAbsoluteMatrix());
    if (effects) effects->RenderPoolPostEffects(ARci);
  }
  proxy.PullState();

  // Only a top-level object brings its children along, so the call to RenderPooled below goes one
  // level deep and no further.
  if (FTopLevel && ADistance < actor->MeshChildPoolMaxDist.Square && actor->MeshChildPooled != poNone) {
    TKVRLibMaterial* material = GetLibMaterial();
    for (int i = 1; watch.OwnerAlive() && i < GetCount(); ++i) {
      auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
      TXRenderPoolItem* mesh = child && child->Visible() ? child->RenderPoolItem : nullptr;
      if (!mesh) continue;
      // The parent's distance is used for its children too, so they come and go with it. The
      // shadow pass tests only the far limit.
      const bool inBand = im ? ADistance < mesh->MaxDistIM2 : ADistance >= mesh->MinDist2() && ADistance < mesh->MaxDist2();
      if (!inBand) continue;
      // A child with the same material is written straight away. One with another material needs
      // its own batch, so it is queued on its item, and only when MeshChildPooled is poFull.
      if (mesh->Material == material)
        child->RenderPooled(ARci, ADistance);
      else if (actor->MeshChildPooled == poFull)
        mesh->Objects.push_back(child);
    }
  }
  ++PooledRenderCount();
}

// ---- Pool events --------------------------------------------------------------------------------------

namespace {

// Draws a mesh-pool item: the members written into their actor's pool and drawn in one call.
void DrawMeshPoolItem(TXSpacePartition* APartition, TRenderContextInfo& ARci, TXRenderPoolItem& AItem, bool ATopLevel) {
  auto* actor = static_cast<TXLODActor*>(const_cast<void*>(AItem.Key));
  if (!actor) return;
  if (AItem.Material) AItem.Material->Apply(ARci);
  TXMeshObjectsLibrary* library = actor->MeshObjectsLibrary;
  if (library) library->ClearEffects();
  actor->BeginMeshPool(ARci, int32_t(AItem.Objects.size()));
  // The members are copied into references that turn null when an object is freed. Writing one
  // member can free others or add to pool lists, and neither must disturb this loop.
  std::vector<TComponentRef<TXGameObject>> members;
  members.reserve(AItem.Objects.size());
  for (TObject* member : AItem.Objects) members.emplace_back(dynamic_cast<TXGameObject*>(member));
  // Runs from the last member to the first, for three members 2, 1, 0, and does not run at all for
  // an empty item.
  for (size_t i = members.size(); i-- > 0;) {
    TXGameObject* object = members[i].Get();
    if (!object) continue;
    if (ATopLevel) {
      TXSpaceChild* child = APartition ? APartition->SpaceChildOf(object) : nullptr;
      if (!child) continue;
      // A sector fully in view spares the plane tests. Otherwise the object's position decides
      // alone.
      if (child->FirstSectorFullyInView() || StrictlyInFrustum(object->AbsolutePositionRef(), ARci))
        object->RenderPooled(ARci, child->CameraDistance2);
    } else {
      object->RenderPooled(ARci, Distance2To(ARci.CameraPosition, *object));
    }
  }
  if (library) library->ApplyPreEffects(ARci);
  actor->RenderMeshPool(ARci);
  if (library) library->ApplyPostEffects(ARci);
  if (AItem.Material) AItem.Material->UnApply(ARci);
}

}  // namespace

// AData is the partition passed along in AcquireRenderPools. The flag makes the members be looked
// up as space children, for culling and for their stored distance.
void TXGameObject::RenderMeshPoolEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  DrawMeshPoolItem(static_cast<TXSpacePartition*>(AData), ARci, AItem, true);
}

// There is no frustum test on this path: children queued by RenderChildObjects were culled there,
// and those queued by RenderPooled follow their parent.
void TXGameObject::RenderChildMeshPoolEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  DrawMeshPoolItem(static_cast<TXSpacePartition*>(AData), ARci, AItem, false);
}

void TXGameObject::RenderShaderLODEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  auto* partition = static_cast<TXSpacePartition*>(AData);
  TPassMaterial material(AItem.Material, ARci);
  std::vector<TComponentRef<TKVRBaseSceneObject>> members;
  members.reserve(AItem.Objects.size());
  for (TObject* member : AItem.Objects) members.emplace_back(dynamic_cast<TKVRBaseSceneObject*>(member));
  const TKVRVisibilityCulling culling = ARci.VisibilityCulling;
  for (size_t i = members.size(); i-- > 0;) {
    TKVRBaseSceneObject* object = members[i].Get();
    if (!object) continue;
    TXSpaceChild* child = partition ? partition->SpaceChildOf(object) : nullptr;
    // Culling is pointless for an object whose sector is fully in view. Each round starts from the
    // saved mode, so vcNone does not carry over to the next object.
    ARci.VisibilityCulling = child && child->FirstSectorFullyInView() ? vcNone : culling;
    object->Render(ARci);
  }
  ARci.VisibilityCulling = culling;
}

void TXGameObject::RenderChildShaderLODEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  (void)AData;
  TPassMaterial material(AItem.Material, ARci);
  std::vector<TComponentRef<TXGameObject>> members;
  members.reserve(AItem.Objects.size());
  for (TObject* member : AItem.Objects) members.emplace_back(dynamic_cast<TXGameObject*>(member));
  for (size_t i = members.size(); i-- > 0;)
    if (TXGameObject* object = members[i].Get()) object->RenderChildInPlace(ARci);
}

void TXGameObject::RenderImposterEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  auto* partition = static_cast<TXSpacePartition*>(AData);
  auto* imposter = static_cast<TImposter*>(const_cast<void*>(AItem.Key));
  if (!imposter) return;
  // The texture is built on first use or when the builder no longer accepts it. This comes before
  // BeginRender, so that rendering the samples does not fall inside the impostor's own drawing.
  if (TKVRImposterBuilder* builder = imposter->Builder();
      builder && (imposter->TextureName() == 0 || !builder->IsTextureValid(ARci, imposter, 0.2f, 4000))) {
    // The samples are drawn without the light shader.
    TXShadowMapPart* shadow = partition ? partition->GetShadowMap() : nullptr;
    std::optional<TXShaderPassState> held;
    if (shadow) held = shadow->BeginShaderPass(ARci);
    builder->BuildImposter(ARci, imposter);
    // held has a value exactly when shadow is not null, so reading it under the same condition is
    // valid.
    if (shadow) shadow->EndShaderPass(ARci, *held);
  }
  const bool rotated = imposter->Builder() && (imposter->Builder()->ImposterOptions & ImposterOptionBit(impoRotated));
  imposter->BeginRender(ARci);
  for (size_t i = AItem.Objects.size(); i-- > 0;) {
    auto* object = dynamic_cast<TKVRBaseSceneObject*>(AItem.Objects[i]);
    if (!object) continue;
    const TVector4f& p = object->AbsolutePositionRef();
    if (rotated) {
      // A rotated impostor follows the object's full matrix, so each is drawn as a batch of one
      // quad. The others need only a position, the direction to the camera and a size.
      imposter->BeginBatch(ARci, 1);
      imposter->AddRotatedQuad(ARci, object->GetAbsoluteMatrix(), 0);
      imposter->DrawBatch(ARci, 1);
    } else {
      const TVector4f toCamera{ARci.CameraPosition.X - p.X, ARci.CameraPosition.Y - p.Y, ARci.CameraPosition.Z - p.Z,
                               0};
      imposter->Render(ARci, p, toCamera, MaxXYZComponent(object->Scale()->AsVector()));
    }
  }
  imposter->EndRender(ARci);
}

}  // namespace kvr
