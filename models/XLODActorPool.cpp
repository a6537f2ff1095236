// The LOD actor's batch work: precompiling the display lists of its sets, the mesh pool that
// transforms every instance of a distance band on the processor into one vertex array drawn in one
// call, the impostor hooks of its far sets, the shader LOD bone check and the ray casts.
#include <algorithm>
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "models/KVRImposter.h"
#include "models/KVROctree.h"
#include "models/KVRSkinnedMesh.h"
#include "models/XLODActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {
// The entry being filled; one pool at a time, on the main thread.
TXMeshObjectsData* CurrentPool = nullptr;

// A pool holding more vertices than this is drawn and emptied before the next instance.
constexpr int32_t kPoolFlushVertices = 64999;

// Only enlarges, so the pool's arrays keep their room from one use to the next.
void GrowTo(TBaseList* List, int32_t Count) {
  if (List != nullptr && List->Count() < Count) List->SetCount(Count);
}

// The texture coordinates of a face group's corners: its own list, a list of indices into the
// mesh object's coordinates, or the vertex indices themselves.
struct TCornerTexCoords {
  const TAffineVectorList* Own = nullptr;
  const TIntegerList* Indices;
  const TAffineVectorList* Mesh;
  // The group's own coordinates come first. Separate coordinate indices count only when there is
  // one for each vertex index; otherwise the vertex indices serve for both, so that operator() can
  // read an index for every corner. Only pointers are kept: the mesh and the group must outlive
  // this object.
  TCornerTexCoords(const TMeshObject& M, const TFGVertexIndexList& Group) : Indices(&Group.Indices), Mesh(&M.TextureCoords) {
    if (const auto* own = dynamic_cast<const TFGIndexTexCoordList*>(&Group)) {
      Own = &own->GroupTexCoords;
    } else if (const auto* split = dynamic_cast<const TFGVertexNormalTexIndexList*>(&Group);
               split != nullptr && split->TexCoordIndexList.Count() == Group.Indices.Count()) {
      Indices = &split->TexCoordIndexList;
    }
  }
  // K is the corner's position in the group, not a vertex number. A corner or index outside its
  // list gives zero coordinates instead of a read past the end: with three own coordinates, corner
  // 3 gets {0, 0, 0}.
  TAffineVector operator()(int K) const {
    if (Own != nullptr) return K < Own->Count() ? (*Own)[K] : TAffineVector{0, 0, 0};
    const int32_t t = (*Indices)[K];
    return t >= 0 && t < Mesh->Count() ? (*Mesh)[t] : TAffineVector{0, 0, 0};
  }
};

}  // namespace

// The entry stays set after the pool was drawn, until the next BeginMeshPool replaces or clears
// it.
TXMeshObjectsData* CurrentMeshPool() { return CurrentPool; }

// ---- Precompiling --------------------------------------------------------------------------------

void TXLODActor::Precompile(TRenderContextInfo& rci) {
  TXLODActorCollection* set = GetCurrentLODActorCollection();
  if (set == nullptr || set->Precompiled) return;
  const bool onRequest = (RenderOptimizeOptions() & (1u << baroCompileFrameOnRequest)) != 0;
  // A morph actor without animations has no frames to compile; the other kinds of Reference go on
  // without that test.
  const bool hasFrames = Reference != aarMorph || (Animations != nullptr && Animations->Count() > 0);
  if (onRequest && hasFrames) {
    const int32_t saved = FLODIndex;
    for (int i = 0; i < set->GetCount(); ++i) {
      TXLODActorItem& level = *set->GetItem(i);
      TMeshObjectList& list = level.LevelMeshObjects();
      // In this mode the first mesh object compiles its lists itself, if it is a skinned one, and
      // the actor's level is not switched for it.
      if (list.StorageMode == 2) {
        if (auto* skinned = list.Count() > 0 ? dynamic_cast<TSkinnedMeshObject*>(list.ItemAt(0)) : nullptr)
          skinned->CompileLists(rci, level.TangentSpace, level.ShaderSkinning);
        continue;
      }
      if (list.StorageMode == 1) continue;
      // Interpolated geometry changes between the stored frames, so a list of one frame would not
      // serve it. With aarTransform the movement is a matrix and the mesh stays the same, so its
      // list can be compiled.
      if (level.FrameInterpolation != afpNone && Reference != aarTransform) continue;
      if (level.DistanceMax() > DistanceMax()) continue;
      // The level and its frame settings are put on the actor before GetHandle is called for it.
      SetLODIndex(i);
      FrameInterpolation = afpNone;
      ScaleFrames = level.ScaleFrames;
      GetHandle(rci);
    }
    SetLODIndex(saved);
  }
  // Set even when nothing was compiled, so the work above is considered once per set for as long
  // as the flag stays.
  set->Precompiled = true;
}

void TXLODActor::PrepareSets(TRenderContextInfo& rci) {
  // Precompile works on the current set, so each set is made current in turn and the caller's
  // choice is put back at the end.
  const int32_t saved = FActorIndex;
  for (int s = ActorCount() - 1; s >= 0; --s) {
    SetActorIndex(s);
    Precompile(rci);
    TXLODActorCollection& set = *GetCollection(s);
    TKVRStaticImposterBuilder* builder = set.ImposterBuilder();
    if (!set.Impostored || builder == nullptr) continue;
    // This is a copy of the register, so the loop is not upset if building an impostor alters the
    // register itself.
    const std::vector<TImposter*> imposters = builder->ImposterRegister();
    // A texture name of 0 means there is no texture yet. It is tested first, so that
    // IsTextureValid is asked only about impostors that have one.
    for (auto it = imposters.rbegin(); it != imposters.rend(); ++it)
      if ((*it)->TextureName() == 0 || !builder->IsTextureValid(rci, *it, 0.2f, 4000))
        builder->BuildImposter(rci, *it);
  }
  SetActorIndex(saved);
}

// ---- The mesh pool -------------------------------------------------------------------------------

int TXLODActor::PoolLevelOf(const TXLODActorCollection* Set) const {
  // Goes from the last level to the first and takes the first one that starts no farther away than
  // the pool's near edge; this needs levels ordered from near to far. With levels starting at 0,
  // 20 and 50 (squares 0, 400, 2500) and a pool from 30 (900), level 2 is passed over and level 1
  // is taken.
  if (Set == nullptr || Set->GetCount() == 0) return -1;
  for (int i = Set->GetCount() - 1; i >= 0; --i)
    if (Set->GetItem(i)->DistanceMin2() <= MeshPoolMinDist.Square) return i;
  // No level starts that near, so the last one is used.
  return Set->GetCount() - 1;
}

void TXLODActor::BeginMeshPool(TRenderContextInfo& rci, int32_t Instances) {
  (void)rci;
  // The whole band is treated as if it stood at its near edge, so all instances of the pool share
  // one level.
  SqrDistanceToCamera = MeshPoolMinDist.Square;
  TXLODActorCollection* set = GetCurrentLODActorCollection();
  const int lod = PoolLevelOf(set);
  if (lod < 0) {
    // With no entry set, AddToMeshPool and RenderMeshPool do nothing, so callers need not test for
    // an empty set.
    CurrentPool = nullptr;
    return;
  }
  // AddToMeshPool accepts an instance only while the actor's current level is the pool's, so the
  // level is made current here.
  SetLODIndex(lod);
  TXMeshObjectsData* data = set->GetItem(lod)->MeshObjectsData();
  CurrentPool = data;
  // Only the count starts anew. The arrays belong to the mesh data and keep their size for the
  // next use.
  data->PoolCount = 0;
  if (!data->Positions) data->Positions = std::make_unique<TAffineVectorList>();
  if (!data->Normals) data->Normals = std::make_unique<TAffineVectorList>();
  if (!data->TexCoords) data->TexCoords = std::make_unique<TAffineVectorList>();
  if (!data->Colors && GotColors) data->Colors = std::make_unique<TVectorList>();
  // Three corners per triangle: 200 instances of 500 triangles need 300000. The product is formed
  // in 64 bits, since 100000 instances of 10000 triangles would need 3000000000 and overflow 32. A
  // negative instance count is taken as zero.
  const int64_t need = static_cast<int64_t>(std::max(Instances, 0)) * data->MeshObjects->TriangleTotal() * 3;
  // The pool is drawn and emptied past 64999 vertices, so room for more than a few million
  // corners is never used; the arrays still grow on demand for a larger model.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(need, 1 << 22));
  GrowTo(data->Positions.get(), n);
  GrowTo(data->Normals.get(), n);
  GrowTo(data->TexCoords.get(), n);
  if (GotColors) {
    GrowTo(data->Colors.get(), n);
  } else if (data->Colors) {
    data->Colors->SetCount(0);
  }
}

void TXLODActor::AddToMeshPool(TRenderContextInfo& rci, const TMatrix4f& World) {
  TXMeshObjectsData* data = CurrentPool;
  TXLODActorItem* level = GetCurrentLODActorItem();
  // When the actor has been switched to another level since BeginMeshPool, the instance is left
  // out: its corners would otherwise mix with those of a different mesh.
  if (data == nullptr || level == nullptr || level->MeshObjectsData() != data || !data->Positions) return;
  // The test looks at what is already in the pool, so one instance may carry it past the limit. At
  // 64900 vertices an instance of 3000 is still added, giving 67900; the next call draws these and
  // starts again from zero.
  if (data->PoolCount > kPoolFlushVertices) {
    RenderMeshPool(rci);
    data->PoolCount = 0;
  }
  PoolWrite(rci, World, *level);
  ActorRenderStatistics().Triangles += data->MeshObjects->TriangleTotal();
}

void TXLODActor::PoolWrite(TRenderContextInfo& rci, const TMatrix4f& World, TXLODActorItem& Level) {
  TXMeshObjectsData& data = *Level.MeshObjectsData();
  TMeshObjectList& list = *data.MeshObjects;
  // The pool takes the first face group of the first mesh object. A mesh without one, or with a
  // group of another type, adds nothing.
  if (list.Count() == 0) return;
  TMeshObject& mesh = *list.ItemAt(0);
  if (mesh.Groups.Count() == 0) return;
  const auto* group = dynamic_cast<const TFGVertexIndexList*>(mesh.Groups.GetItem(0));
  if (group == nullptr) return;
  const int32_t scale = Level.FrameScale();
  // The division drops the remainder: frame 7 with a scale of 2 reads stored frame 3.
  const int32_t f = Reference == aarNone ? CurrentFrame() / scale : StoredFrame(CurrentFrame());
  const int32_t indices = group->Indices.Count();
  // Grows by room for a hundred more instances, so that it happens seldom. With 3000 places, 2900
  // used and 150 corners to come, 3050 is too many and the size becomes 18000. All arrays grow
  // together, because one corner number addresses them all.
  if (data.PoolCount + indices >= data.Positions->Count()) {
    const int32_t grown = data.Positions->Count() + 100 * indices;
    data.Positions->SetCount(grown);
    data.Normals->SetCount(grown);
    data.TexCoords->SetCount(grown);
    if (GotColors && data.Colors) data.Colors->SetCount(grown);
  }
  if (list.StorageMode == 2) {
    auto* skinned = dynamic_cast<TSkinnedMeshObject*>(&mesh);
    if (skinned == nullptr) return;
    // A negative blend frame means that no second animation is mixed in. The values b and w are
    // used only when blend is true.
    const bool blend = CurrentFrameBlend >= 0;
    const int32_t b = StoredBlendFrame(CurrentFrameBlend);
    const float w = blend ? BlendWeight() : 0;
    TAffineVectorList &p = *data.Positions, &n = *data.Normals, &t = *data.TexCoords;
    // With afpSkin only the current stored frame is used; with afpLSkin the position between it
    // and the next one counts too. In both cases a running blend chooses the variant that also
    // takes the blend animation. This branch returns without changing PoolCount itself: the mesh's
    // pool methods are handed it with the arrays.
    if (Level.FrameInterpolation == afpSkin) {
      if (blend) {
        skinned->PoolTween(b, f, w, rci, World, p, n, t, data.PoolCount);
      } else {
        skinned->PoolFrame(f, rci, World, p, n, t, data.PoolCount);
      }
    } else if (Level.FrameInterpolation == afpLSkin) {
      const int32_t next = StoredFrame(NextFrame());
      // When both frames are stored as the same one, there is nothing to interpolate and the
      // whole-frame methods do.
      if (next == f) {
        if (blend) {
          skinned->PoolTween(b, f, w, rci, World, p, n, t, data.PoolCount);
        } else {
          skinned->PoolFrame(f, rci, World, p, n, t, data.PoolCount);
        }
      } else if (blend) {
        // Both animations are between two frames here: the pair of the blend animation and the
        // pair of the current one are passed, with one delta for the position within the pairs and
        // w for the mix.
        skinned->PoolTweenBlend(b, StoredBlendFrame(NextBlendFrame()), f, next, CurrentFrameDelta, w, rci, World, p,
                                n, t, data.PoolCount);
      } else {
        skinned->PoolLerp(f, next, CurrentFrameDelta, rci, World, p, n, t, data.PoolCount);
      }
    }
    return;
  }
  TMatrix4f m = World;
  // For this kind of actor the animation is a matrix. It is combined with the instance's matrix
  // once, so each corner still needs only one transform.
  if (Reference == aarTransform) {
    const TMatrix4f frame = Level.FrameInterpolation != afpNone && AnimationMode != aamNone ? InterpolatedFrameMatrix()
                                                                                              : PlainFrameMatrix();
    m = MatrixMultiply(frame, World);
  }
  const TBaseMeshObject* source = &mesh;
  if (auto* morph = dynamic_cast<TMorphableMeshObject*>(&mesh)) {
    const int32_t targets = morph->MorphTargets.Count();
    // A morph target replaces the base mesh only for a frame within the list. With ten targets,
    // frames 0 to 9 use their target and frame 10 the base mesh; with a single target even frame 0
    // uses the base mesh.
    if (!((f == 0 && targets < 2) || f >= targets) && f >= 0) source = morph->MorphTargets.TargetAt(f);
  }
  const TAffineVectorList& positions = source->Positions;
  // All indices are tested before the first write, so a bad one cannot leave part of an instance
  // in the pool. The limit is the chosen source's own position count, since a morph target need
  // not have as many as the mesh.
  for (int k = 0; k < indices; ++k)
    if (group->Indices[k] < 0 || group->Indices[k] >= positions.Count()) return;  // damaged: nothing added
  // Normals are read with the position's index, so they are used only when there is one for each
  // position.
  const bool normals = source->Normals.Count() == positions.Count();
  const bool colors = GotColors && data.Colors && mesh.VertexColors.Count() == mesh.Positions.Count();
  const TCornerTexCoords texCoords(mesh, *group);
  int32_t at = data.PoolCount;
  // Indexed vertices are written out corner by corner, as glDrawArrays takes the triangles without
  // indices. A vertex shared by four triangles is thus transformed and stored four times.
  for (int k = 0; k < indices; ++k, ++at) {
    const int32_t v = group->Indices[k];
    (*data.Positions)[at] = PointTransform(positions[v], m);
    (*data.TexCoords)[at] = texCoords(k);
    // RenderMeshPool uses no normals or colors in a shadow pass, so they are not written. A pool
    // must therefore be filled and drawn in the same kind of pass. Texture coordinates are used in
    // both.
    if (rci.ShadowPass) continue;
    if (normals) (*data.Normals)[at] = AffineVectorRotate(source->Normals[v], m);
    if (colors) (*data.Colors)[at] = mesh.VertexColors[v];
  }
  // The count moves only after the whole instance has been written.
  data.PoolCount = at;
}

void TXLODActor::RenderMeshPool(TRenderContextInfo& rci) {
  TXMeshObjectsData* data = CurrentPool;
  // Drawing does not empty the pool: the count is reset by AddToMeshPool after a flush and by
  // BeginMeshPool for the next pool. The last instances added need one more call to be drawn.
  if (data == nullptr || !data->Positions || data->PoolCount <= 0) return;
  // The color list must hold an entry for every pooled vertex, or the draw call would read past
  // its end.
  const bool colors = !rci.ShadowPass && GotColors && data->Colors && data->Colors->Count() >= data->PoolCount;
  GL->glEnableClientState(GL_VERTEX_ARRAY);
  // Each vertex already carries its instance's transform, so instances at different places go out
  // in one call without a matrix change between them.
  GL->glVertexPointer(3, GL_FLOAT, 0, data->Positions->List());
  if (!rci.ShadowPass) {
    GL->glEnableClientState(GL_NORMAL_ARRAY);
    GL->glNormalPointer(GL_FLOAT, 0, data->Normals->List());
    if (colors) {
      GL->glEnableClientState(GL_COLOR_ARRAY);
      GL->glColorPointer(4, GL_FLOAT, 0, data->Colors->List());
    }
  }
  GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Coordinates are stored as three floats but only two are used; the stride of 12 bytes steps
  // over the third.
  GL->glTexCoordPointer(2, GL_FLOAT, 12, data->TexCoords->List());
  const bool lock = KVRGLExtensions.EXT_compiled_vertex_array;
  // The lock promises that the arrays do not change until the unlock, which lets the driver reuse
  // transformed vertices. Both calls depend on the same flag and so stay paired.
  if (lock) GL->glLockArraysEXT(0, data->PoolCount);
  GL->glDrawArrays(GL_TRIANGLES, 0, data->PoolCount);
  if (lock) GL->glUnlockArraysEXT();
  // Everything enabled above is disabled under the same conditions, so that later drawing does not
  // read the pool's arrays.
  GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (!rci.ShadowPass) {
    if (colors) GL->glDisableClientState(GL_COLOR_ARRAY);
    GL->glDisableClientState(GL_NORMAL_ARRAY);
  }
  GL->glDisableClientState(GL_VERTEX_ARRAY);
}

void TXLODActor::UpdateMeshPoolIMRanges() {
  if (!MeshPooled) return;
  auto band = [this](float lo, float hi) {
    // Both ends are squared distances, so TagFloat is compared as one too. A limit below the whole
    // band leaves an empty band: for 1600 to 2500 with TagFloat 900, both ends become 900.
    if (Tag() == 300 && hi > TagFloat) hi = TagFloat;
    if (lo > hi) lo = hi;
    MeshPoolMinDistIM2 = lo;
    MeshPoolMaxDistIM2 = hi;
  };
  // The pool's own band is the starting value and stays when no level matches below.
  band(MeshPoolMinDist.Square, MeshPoolMaxDist.Square);
  if (const TXLODActorCollection* set = GetCurrentLODActorCollection())
    for (int i = set->GetCount() - 1; i >= 0; --i) {
      const TXLODActorItem& level = *set->GetItem(i);
      // Looks for the level that ends exactly where the pool begins, and takes that level's band
      // instead. The floats are compared for equality, so the two distances must be the same
      // number, not merely close.
      if (level.DistanceMax() == MeshPoolMinDist.Value) {
        band(level.DistanceMin2(), level.DistanceMax2());
        break;
      }
    }
}

void TXLODActor::CheckShaderLODBones() {
  if (BonesChecked) return;
  // Set before the early return below, so the check is made once, even when there is no shader
  // query or no GLSL support.
  BonesChecked = true;
  const TXSkinningShaderQuery* query = GetSkinningShaderQuery();
  if (query == nullptr || !query->GLSLSupport()) return;
  TXShaderLODList& lods = ShaderLODList();
  for (int i = 0; i < lods.GetCount(); ++i) {
    TXShaderLOD& lod = *lods.GetItem(i);
    // The shader is remembered before the loop: the second round still asks about the original
    // one, even if the first has replaced lod.ShaderID.
    const int32_t shader = lod.ShaderID;
    for (int shaderSet = 0; shaderSet < 2; ++shaderSet) {
      int32_t capacity = 0;
      // Nothing is decided for a shader whose capacity the query cannot give.
      if (!query->SkinningShaderCapacity(shaderSet, shader, capacity)) continue;
      for (auto& set : FCollections)
        for (int l = 0; l < set->GetCount(); ++l) {
          TXLODActorItem& level = *set->GetItem(l);
          if (level.LevelMeshObjects().StorageMode != 2) continue;
          // A level belongs to the shader range in which it starts, near end included and far end
          // not. With ranges 0 to 400 and 400 to 2500, a level starting at 400 belongs only to the
          // second.
          if (level.DistanceMin2() < lod.MinDist2() || level.DistanceMin2() >= lod.MaxDist2()) continue;
          // A shader with room for fewer bones than the level has tracks cannot move it, so this
          // distance range changes to the shader without bones.
          if (capacity < level.LevelMeshObjects().BoneTrackTotal()) {
            lod.ShaderID = lod.ShaderIDNoBones;
            lod.ShaderIDIM = -2;
          } else {
            // Precompile passes this flag on when it compiles the skinned lists, so it affects
            // them only if it was set before that.
            level.ShaderSkinning = true;
          }
        }
    }
  }
}

// ---- Impostors -----------------------------------------------------------------------------------

namespace {
// An impostor is matched to a set through its builder. Sets without a builder are passed over, so
// that an impostor without one cannot match them by two null pointers.
TXLODActorCollection* SetOfImposter(const std::vector<std::unique_ptr<TXLODActorCollection>>& Sets, const TImposter* I) {
  for (const auto& set : Sets)
    if (set->ImposterBuilder() != nullptr && set->ImposterBuilder() == I->Builder()) return set.get();
  return nullptr;
}
}  // namespace

TImposter* TXLODActor::AcquireImposter(int Set, TKVRLibMaterial* Material) {
  if (!IsValidCollection(Set)) return nullptr;
  TXLODActorCollection& set = *GetCollection(Set);
  if (!set.Impostored || set.ImposterBuilder() == nullptr) return nullptr;
  TImposter* imposter = set.ImposterBuilder()->RequestImposterFor(this, Material);
  // Both callbacks hold this actor's plain pointer, so they must not be called after the actor is
  // gone.
  imposter->RenderCallback = [this](TRenderContextInfo& rci, TImposter* i) { RenderForImposter(rci, i); };
  imposter->RadiusCallback = [this](TImposter* i) { return GetImposterSize(i); };
  return imposter;
}

void TXLODActor::ReleaseImposter(TImposter* Imposter) {
  if (Imposter == nullptr) return;
  // Gives back one request, and the last one deletes the impostor. A caller must release as often
  // as it acquired and not use the pointer afterwards.
  if (--Imposter->RequestCount <= 0) delete Imposter;
}

void TXLODActor::ReleaseImposterTextures() {
  for (auto& set : FCollections)
    if (set->Impostored && set->ImposterBuilder() != nullptr)
      for (TImposter* imposter : set->ImposterBuilder()->ImposterRegister()) imposter->ReleaseTexture();
}

float TXLODActor::GetImposterSize(TImposter* Imposter) {
  TXLODActorCollection* set = SetOfImposter(FCollections, Imposter);
  if (set == nullptr) return 0;
  const TAffineVector d = set->GetDimensions();
  const TAffineVector s = TKVRBaseSceneObject::Scale()->GetAsAffineVector();
  // The length of the set's dimensions after the object's scale: dimensions of 3, 4 and 0 at a
  // scale of 2 become 6, 8 and 0, which gives 10.
  return static_cast<float>(AffineVectorLength({d.X * s.X, d.Y * s.Y, d.Z * s.Z}));
}

void TXLODActor::RenderForImposter(TRenderContextInfo& rci, TImposter* Imposter) {
  TXLODActorCollection* set = SetOfImposter(FCollections, Imposter);
  if (set == nullptr || set->GetCount() == 0) return;
  // The impostor is drawn with the same actor that the scene shows, so every setting changed below
  // is kept here and put back at the end. A return in between would leave the actor in the
  // impostor's pose.
  const int32_t actorIndex = FActorIndex, lodIndex = FLODIndex;
  const TActorFrameInterpolation interpolation = FrameInterpolation;
  const int32_t scaleFrames = ScaleFrames, current = CurrentFrame(), start = StartFrame(), end = EndFrame();
  const int32_t blend = CurrentFrameBlend, blendStart = StartFrameBlend, blendEnd = EndFrameBlend;
  const float delta = CurrentFrameDelta;
  const TActorAnimationMode mode = AnimationMode;
  const bool shadow = rci.ShadowPass;

  // The set comes before the level, because a level index counts within the current set.
  SetActorIndex(set->Index);
  SetLODIndex(0);
  TXLODActorItem& level = *set->GetItem(0);
  FrameInterpolation = level.FrameInterpolation;
  ScaleFrames = level.ScaleFrames;
  int32_t frame = set->ImposterFrame;
  TMeshObjectList& list = level.LevelMeshObjects();
  for (int i = 0; i < list.Count(); ++i)
    if (auto* morph = dynamic_cast<TMorphableMeshObject*>(list.ItemAt(i))) {
      // The first morphable object decides. With fewer than two targets it has no separate frames,
      // so frame 0 replaces the set's impostor frame.
      if (morph->MorphTargets.Count() < 2) frame = 0;
      break;
    }
  // Current, start and end are one frame, the blend is off at -1 and the delta is zero, so the
  // picture is a still one.
  SetDirectCurrentFrame(frame);
  SetDirectStartFrame(frame);
  SetDirectEndFrame(frame);
  CurrentFrameBlend = StartFrameBlend = EndFrameBlend = -1;
  CurrentFrameDelta = 0;
  AnimationMode = aamNone;
  // The picture is drawn as in a normal pass, even when it is asked for during a shadow pass. The
  // context belongs to the caller, so its flag is put back below.
  rci.ShadowPass = false;
  GL->glPushMatrix();
  const TMatrix4f local = GetLocalMatrix();
  GL->glMultMatrixf(&local.V[0].X);
  if (TKVRLibMaterial* material = Imposter->ImpostoredMaterial) {
    material->Apply(rci);
    // UnApply returns true while the material has another pass to draw, so the frame is drawn once
    // per pass.
    do {
      RenderActorFrame(rci);
    } while (material->UnApply(rci));
  } else {
    RenderActorFrame(rci);
  }
  GL->glPopMatrix();

  rci.ShadowPass = shadow;
  // The indices go back first and the frame settings after them, so that the values kept above
  // have the last word.
  SetActorIndex(actorIndex);
  SetLODIndex(lodIndex);
  FrameInterpolation = interpolation;
  ScaleFrames = scaleFrames;
  SetDirectCurrentFrame(current);
  SetDirectStartFrame(start);
  SetDirectEndFrame(end);
  CurrentFrameBlend = blend;
  StartFrameBlend = blendStart;
  EndFrameBlend = blendEnd;
  CurrentFrameDelta = delta;
  AnimationMode = mode;
}

// ---- Ray casts -----------------------------------------------------------------------------------

std::unique_ptr<TAffineVectorList> TXLODActor::LevelTriangles(int Set, int Level) const {
  TXLODActorItem* level = GetLevel(Set, Level);
  // An unknown set or level gives an empty list and not null, so the callers can use the result
  // without a test.
  if (level == nullptr) return std::make_unique<TAffineVectorList>();
  return std::unique_ptr<TAffineVectorList>(level->LevelMeshObjects().CollectAllTriangles(nullptr, nullptr));
}

bool TXLODActor::RayCastLevel(int Set, const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                              TVector4f* IntersectNormal) {
  if (!IsValidCollection(Set)) return false;
  // Collects the triangles of level 0 anew on each call and needs no octree, whereas the octree
  // casts use the set's collision level.
  return RayCastCorners(*LevelTriangles(Set, 0), RayStart, RayVector, IntersectPoint, IntersectNormal);
}

void TXLODActor::BuildOctree(int Set, int32_t Depth) {
  if (!IsValidCollection(Set)) return;
  TXLODActorCollection& set = *GetCollection(Set);
  // The old octree goes first, so that a set that cannot be sorted ends with none and not with an
  // outdated one.
  set.SetOctree(nullptr);
  // A collision level outside the set has no triangles to sort: no octree, and ray casts miss.
  if (set.GetItem(set.CollisionMeshIndex) == nullptr) return;
  TAffineVector lo, hi;
  set.GetBoundingBox(lo, hi);
  auto octree = std::make_unique<TOctree>();
  // The tree is sorted in the object's own space, which is why the casts below convert the ray
  // before asking it.
  octree->Build(lo, hi, Depth, *LevelTriangles(Set, set.CollisionMeshIndex));
  set.SetOctree(std::move(octree));
}

bool TXLODActor::OctreeReady(int Set) {
  if (!IsValidCollection(Set)) return false;
  // The octree is built at the first cast, with depth 3 unless BuildOctree was called before with
  // another. A set whose collision level does not exist still has none afterwards, and the casts
  // then report a miss.
  if (GetCollection(Set)->Octree() == nullptr) BuildOctree(Set, 3);
  const bool ready = GetCollection(Set)->Octree() != nullptr;
  DebugAssert(ready, "Octree must have been prepared and setup before use.");
  return ready;
}

namespace {
// A ray of scene space in the object's space, and results back.
struct TLocalRay {
  TVector4f Start, Vector;
  TLocalRay(TKVRBaseSceneObject& O, const TVector4f& S, const TVector4f& V) {
    TAffineVector p;
    O.AbsoluteToLocal({S.X, S.Y, S.Z}, p);
    // The start is a point and carries W = 1. The direction is converted as a vector with W = 0,
    // so that the object's position does not shift it.
    Start = {p.X, p.Y, p.Z, 1};
    O.AbsoluteVectorToLocal({V.X, V.Y, V.Z, 0}, Vector);
    Vector.W = 0;
  }
};

TVector4f PointToScene(TKVRBaseSceneObject& O, const TVector4f& P) {
  TAffineVector a;
  O.LocalToAbsolute({P.X, P.Y, P.Z}, a);
  return {a.X, a.Y, a.Z, 1};
}

TVector4f NormalToScene(TKVRBaseSceneObject& O, const TVector4f& N, bool Invert) {
  TVector4f a;
  O.LocalVectorToAbsolute({N.X, N.Y, N.Z, 0}, a);
  if (Invert) a = VectorNegated4(a);
  // Cleared last, so that the result is a pure direction whatever the conversion and the negation
  // left in W.
  a.W = 0;
  return a;
}
}  // namespace

bool TXLODActor::OctreeRayCastTriangle(int Set, const TVector4f& RayStart, const TVector4f& RayVector,
                                       TVector4f* IntersectPoint, TVector4f* IntersectNormal, TVector4f* Triangle) {
  if (!OctreeReady(Set)) return false;
  const TLocalRay ray(*this, RayStart, RayVector);
  TVector4f p, n;
  TOctreeTriangleInfo info;
  if (!GetCollection(Set)->Octree()->RayCast(ray.Start, ray.Vector, &p, &n, &info)) return false;
  // Results are written only after a hit, so on a miss the caller's variables keep their values.
  // Each pointer may be null; Triangle, when given, must have room for three corners.
  if (IntersectPoint != nullptr) *IntersectPoint = PointToScene(*this, p);
  if (IntersectNormal != nullptr) *IntersectNormal = NormalToScene(*this, n, NormalsOrientation() == mnoInvert);
  if (Triangle != nullptr)
    for (int i = 0; i < 3; ++i) Triangle[i] = PointToScene(*this, {info.Vertex[i].X, info.Vertex[i].Y, info.Vertex[i].Z, 1});
  return true;
}

bool TXLODActor::OctreeRayCast(int Set, const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                               TVector4f* IntersectNormal) {
  return OctreeRayCastTriangle(Set, RayStart, RayVector, IntersectPoint, IntersectNormal, nullptr);
}

bool TXLODActor::OctreeSphereSweep(int Set, const TVector4f& RayStart, const TVector4f& RayVector, float Velocity,
                                   float Radius, TVector4f* IntersectPoint, TVector4f* IntersectNormal) {
  if (!OctreeReady(Set)) return false;
  // The sweep follows the ray cast: the ray goes into the object's space, the hit and its normal
  // come back in scene space, and a miss leaves the caller's variables untouched.
  const TLocalRay ray(*this, RayStart, RayVector);
  TVector4f p, n;
  if (!GetCollection(Set)->Octree()->SphereSweep(ray.Start, ray.Vector, Velocity, Radius, &p, &n)) return false;
  if (IntersectPoint != nullptr) *IntersectPoint = PointToScene(*this, p);
  if (IntersectNormal != nullptr) *IntersectNormal = NormalToScene(*this, n, NormalsOrientation() == mnoInvert);
  return true;
}

}  // namespace kvr
