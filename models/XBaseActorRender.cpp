// Drawing of the frame-animated actor: the current frame (morphed, interpolated, skinned or
// cross-faded), the display lists of stored frames and the material rules of RenderActor.
#include <algorithm>

#include "models/KVRSkinnedMesh.h"
#include "models/XBaseActor.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

// Only the first mesh object is looked at. An empty list, or a first object of another type, gives
// nullptr, which BuildList must handle. The const_cast is there because MeshObjects() is not
// callable on a const actor.
TSkinnedMeshObject* TXBaseActor::FirstSkinned() const {
  TMeshObjectList& list = const_cast<TXBaseActor*>(this)->MeshObjects();
  return list.Count() > 0 ? dynamic_cast<TSkinnedMeshObject*>(list.ItemAt(0)) : nullptr;
}

// Emits the geometry of the current frame for aarMorph; with any other Reference the base mesh
// draws itself unmorphed by this method. GetHandle runs it inside an open display list too, so
// what it draws may end up recorded. The blend frames matter only in the skinned cases: afpNone
// and afpLinear ignore a running cross-fade.
void TXBaseActor::BuildList(TRenderContextInfo& rci) {
  if (Reference != aarMorph) {
    TKVRBaseMesh::BuildList(rci);
    return;
  }
  const int32_t c = StoredFrame(FCurrentFrame);
  const int32_t n = StoredFrame(NextFrame());
  const bool blend = CurrentFrameBlend >= 0;
  const int32_t b = StoredBlendFrame(CurrentFrameBlend);
  const int32_t bn = StoredBlendFrame(NextBlendFrame());
  const float d = CurrentFrameDelta;
  TMeshObjectList& list = MeshObjects();
  switch (FrameInterpolation) {
    case afpNone:
      list.MorphToAll(c);
      TKVRBaseMesh::BuildList(rci);
      return;
    case afpLinear:
      // With ScaleFrames 4 and a range of 0 to 15, actor frames 5 and 6 both fall on stored frame
      // 1, so n equals c and there is nothing to interpolate. Shadow passes also settle for the
      // plain frame.
      if (n == c || rci.ShadowPass) {
        list.MorphToAll(c);
      } else {
        list.MorphLerpAll(c, n, d);
      }
      TKVRBaseMesh::BuildList(rci);
      return;
    case afpSkin:
    case afpLSkin: {
      TSkinnedMeshObject* skinned = FirstSkinned();
      // There is no fallback to the base mesh: without a skinned first object nothing is drawn.
      if (skinned == nullptr) return;
      const float w = blend ? BlendWeight() : 0;
      // A shadow pass drops the interpolation only while no blend runs. During a blend it takes
      // the same path as the colour pass.
      if (FrameInterpolation == afpSkin || n == c || (!blend && rci.ShadowPass)) {
        if (blend) {
          skinned->RenderTween(b, c, w, rci);
        } else {
          skinned->RenderFrame(c, rci);
        }
      } else if (blend) {
        // Four frames meet here: d interpolates within each pair, b to bn and c to n, while w
        // weighs the old range against the new.
        skinned->RenderTweenBlend(b, bn, c, n, d, w, rci);
      } else {
        skinned->RenderLerp(c, n, d, rci);
      }
      return;
    }
  }
}

// ---- Display lists -----------------------------------------------------------------------------

void TXBaseActor::FreeHandleList() {
  // Slots may be null, because GetHandle sizes the list by frame count and fills it on demand.
  // This works on the actor's own FHandleList, not on HandleList(), so a list handed out by an
  // override is left to its owner.
  for (auto& handle : FHandleList)
    if (handle) handle->DestroyHandle();
  FHandleList.clear();
}

void TXBaseActor::DestroyHandle() {
  FreeHandleList();
  TKVRBaseMesh::DestroyHandle();
}

// Empties the vertex data of a frame that has just been compiled. The target object itself stays,
// so MorphTargetCount and the indices of the other frames do not shift.
void TXBaseActor::DropMorphData(int32_t Stored) {
  TMeshObjectList& list = MeshObjects();
  if (list.StorageMode != 0) return;
  for (int i = 0; i < list.Count(); ++i) {
    auto* m = dynamic_cast<TMorphableMeshObject*>(list.ItemAt(i));
    if (m == nullptr || Stored < 0 || Stored >= m->MorphTargets.Count()) continue;
    TMeshMorphTarget* target = m->MorphTargets.TargetAt(Stored);
    // Has to come before the clearing, while the positions still exist. The count test keeps a
    // second call from refreshing the bounds from an already emptied target.
    if (target->Positions.Count() > 0) target->RefreshCachedBounds();
    target->Positions.Clear();
    target->Normals.Clear();
  }
}

// Records one list without drawing it (GL_COMPILE); the caller draws it with glCallList. With
// ThroughBuildList the actor's current state is recorded and Stored is not used; otherwise the
// mesh is first morphed to Stored.
void TXBaseActor::CompileFrame(TKVRListHandle& Handle, int32_t Stored, TRenderContextInfo& rci,
                               bool ThroughBuildList) {
  Handle.AllocateHandle();
  if (Handle.Handle() == 0) return;
  GL->glNewList(Handle.Handle(), GL_COMPILE);
  try {
    if (ThroughBuildList) {
      BuildList(rci);
    } else {
      MeshObjects().MorphToAll(Stored);
      TKVRBaseMesh::BuildList(rci);
    }
  } catch (...) {
    // An open list must be closed before the exception leaves, or later GL calls would be recorded
    // into it. Destroying the handle keeps a half-recorded list from being taken for a finished
    // one.
    GL->glEndList();
    Handle.DestroyHandle();
    throw;
  }
  GL->glEndList();
}

// Returns the list for the current stored frame, compiling it on first use; 0 means there is
// nothing to call. Without baroCompileFrameOnRequest the base mesh's own handle is used.
uint32_t TXBaseActor::GetHandle(TRenderContextInfo& rci) {
  std::vector<std::unique_ptr<TKVRListHandle>>& handles = HandleList();
  if ((FRenderOptimizeOptions & (1u << baroCompileFrameOnRequest)) == 0) return TKVRBaseMesh::GetHandle(rci);
  if (Reference == aarTransform) {
    // One list serves all frames here, because RenderActorFrame applies the frame's movement as a
    // matrix outside the list.
    if (handles.empty()) handles.push_back(std::make_unique<TKVRListHandle>());
    if (handles[0]->Handle() == 0) CompileFrame(*handles[0], 0, rci, true);
    return handles[0]->Handle();
  }
  const int32_t count = MeshObjects().MorphTargetCount();
  // The list only grows. Resizing moves the slots, so the reference to the entry is taken
  // afterwards, and nothing below may resize again.
  if (static_cast<int32_t>(handles.size()) < count) handles.resize(static_cast<size_t>(count));
  const int32_t c = StoredFrame(FCurrentFrame);
  if (c < 0 || c >= count) return 0;
  std::unique_ptr<TKVRListHandle>& entry = handles[static_cast<size_t>(c)];
  if (!entry) entry = std::make_unique<TKVRListHandle>();
  if (entry->Handle() != 0) return entry->Handle();
  if (FrameInterpolation == afpNone && Reference == aarMorph && Animations != nullptr && Animations->Count() > 0) {
    // Every stored frame of every range at once, each clamped to its range's own stored bounds.
    const int32_t s = Scale();
    for (int r = 0; r < Animations->Count(); ++r) {
      const TXAnimation* range = Animations->GetItem(r);
      // The 64-bit arithmetic keeps count times scale from overflowing. With 3 stored frames,
      // scale 4 and a range of 0 to 20, last is min(20, 11) = 11.
      const int64_t last = std::min<int64_t>(range->EndFrame(), static_cast<int64_t>(count) * s - 1);
      for (int64_t j = range->StartFrame(); j <= last; ++j) {
        const int32_t stored = ScaledIntoRange(static_cast<int32_t>(j), s, range->StartFrame(), range->EndFrame());
        if (stored < 0 || stored >= count) continue;
        std::unique_ptr<TKVRListHandle>& h = handles[static_cast<size_t>(stored)];
        if (!h) h = std::make_unique<TKVRListHandle>();
        // Several actor frames share a stored one: at scale 4, frames 4 to 7 all give 1. The first
        // compiles it and the others stop here, as do overlapping ranges.
        if (h->Handle() != 0) continue;
        CompileFrame(*h, stored, rci, false);
        DropMorphData(stored);
      }
    }
  }
  // Still needed after the loop when the current frame lies in none of the ranges, and whenever
  // the loop did not run.
  if (entry->Handle() == 0) {
    CompileFrame(*entry, c, rci, true);
    DropMorphData(c);
  }
  return entry->Handle();
}

// ---- Drawing -----------------------------------------------------------------------------------

void TXBaseActor::DrawCompiled(TRenderContextInfo& rci) {
  TMeshObjectList& list = MeshObjects();
  // Storage mode 1 bypasses the display lists altogether.
  if (list.StorageMode == 1) {
    list.DrawMorphTargetFast(rci, Reference == aarMorph ? StoredFrame(FCurrentFrame) : 0);
    return;
  }
  const uint32_t name = GetHandle(rci);
  if (name != 0) GL->glCallList(name);
}

// Draws with vertex colours feeding the ambient and diffuse material. The capability is switched
// off again only if it was off before, so an outer user keeps its setting.
void TXBaseActor::DrawWithColors(TRenderContextInfo& rci, bool Compiled) {
  TKVRStateCache* states = rci.GLStates;
  const bool was = states != nullptr && states->IsEnabled(capColorMaterial);
  if (states != nullptr) {
    states->Enable(capColorMaterial);
    states->SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  }
  if (Compiled) {
    DrawCompiled(rci);
  } else {
    BuildList(rci);
  }
  if (states != nullptr && !was) states->Disable(capColorMaterial);
}

void TXBaseActor::RenderActorFrame(TRenderContextInfo& rci) {
  // A list holds one fixed frame, so it can stand in for BuildList only while nothing is
  // interpolated. The aarTransform branch ignores this flag, since there the interpolation is in
  // the matrix.
  const bool compiled = (FOptions & (1u << aoRenderOptimize)) != 0 && FrameInterpolation == afpNone;
  if (Reference == aarTransform) {
    const TMatrix4f m = !rci.ShadowPass && FrameInterpolation != afpNone && AnimationMode != aamNone
                            ? InterpolatedFrameMatrix()
                            : PlainFrameMatrix();
    GL->glPushMatrix();
    GL->glMultMatrixf(&m.V[0].X);
    if (!rci.ShadowPass && GotColors) {
      DrawWithColors(rci, true);
    } else {
      DrawCompiled(rci);
    }
    GL->glPopMatrix();
  } else if (!rci.ShadowPass && GotColors) {
    DrawWithColors(rci, compiled);
  } else if (compiled) {
    DrawCompiled(rci);
  } else {
    BuildList(rci);
  }
  // Counted on every call, shadow passes included, so an actor drawn in two passes adds two.
  ActorRenderStatistics().Triangles += MeshObjects().TriangleTotal();
  ActorRenderStatistics().Actors += 1;
}

// Applies the material rules around RenderActorFrame; an actor without a library material is not
// drawn. In shadow passes tag 100 casts no shadow, and the alpha-tested blending modes get special
// handling.
void TXBaseActor::RenderActor(TRenderContextInfo& rci) {
  TKVRLibMaterial* material = Material()->LibMaterial();
  if (material == nullptr) return;
  if (rci.ShadowPass) {
    if (Tag() == 100) return;
    const TBlendingMode mode = material->Material().BlendingMode();
    if (mode == bmAlphaTest50 || mode == bmAlphaTest100) {
      TKVRStateCache* states = rci.GLStates;
      // These tags draw the shadow without the texture, so its alpha cuts no holes. ShadowPass
      // stays true, which also keeps vertex colours off.
      if ((Tag() == 200 || Tag() == 300) && MeshObjects().StorageMode == 2 && states != nullptr) {
        const bool was = states->IsEnabled(capTexture2D);
        states->Disable(capTexture2D);
        RenderActorFrame(rci);
        if (was) states->Enable(capTexture2D);
        return;
      }
      // The texture's alpha test applies: drawn as in the colour pass.
      rci.ShadowPass = false;
      RenderActorFrame(rci);
      // The flag belongs to the caller's context and must be back to true for whatever is drawn
      // next in this pass.
      rci.ShadowPass = true;
      return;
    }
    RenderActorFrame(rci);
    return;
  }
  if (GotColors) material->Material().ApplyFaceProperties(rci);
  RenderActorFrame(rci);
}

}  // namespace kvr
