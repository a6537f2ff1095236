// Skinned mesh objects: the weight table, the bone tracks, processor skinning and its caches,
// bounds and the pooled drawing. The GL drawing of both paths is in KVRSkinnedMeshDraw.cpp.
#include "models/KVRSkinnedMesh.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// p · M with the translation row, or only the rotation part.
inline void AddTransformed(float* Sum, const TAffineVector& P, const TMatrix4f& M, float W, bool Translate) {
  // Row-vector convention: V[0] to V[2] hold the rotated axes and V[3] the translation. The result
  // is added to Sum, so the caller must zero it first and can call once per bone. P = (1,0,0)
  // under a matrix that only moves by (5,0,0), with W = 0.5, adds 3 to X.
  float x = P.X * M.V[0].X + P.Y * M.V[1].X + P.Z * M.V[2].X;
  float y = P.X * M.V[0].Y + P.Y * M.V[1].Y + P.Z * M.V[2].Y;
  float z = P.X * M.V[0].Z + P.Y * M.V[1].Z + P.Z * M.V[2].Z;
  // Directions such as normals must skip the translation row, or moving a bone would bend them.
  if (Translate) {
    x += M.V[3].X;
    y += M.V[3].Y;
    z += M.V[3].Z;
  }
  Sum[0] += W * x;
  Sum[1] += W * y;
  Sum[2] += W * z;
}

}  // namespace

TSkinnedMeshObject::TSkinnedMeshObject(TMeshObjectList* Owner) : TMeshObject(Owner) {}

// Defined here rather than in the header because the list handles are held by unique_ptr to a type
// the header only forward declares.
TSkinnedMeshObject::~TSkinnedMeshObject() { FreeDisplayLists(); }

// ---- Weights -----------------------------------------------------------------------------------

void TSkinnedMeshObject::ResizeWeights() {
  // Rebuilds the table for the current capacity and slots per vertex. FAllocatedRows and
  // FAllocatedPerVertex still describe the old table at this point and are updated last, since the
  // copy needs the old stride.
  const size_t n = static_cast<size_t>(FWeightsPerVertex) * static_cast<size_t>(FWeightCapacity);
  if (n == 0) {
    FWeights.clear();
    FWeights.shrink_to_fit();
  } else {
    // The table is flat, row after row, so a new slot count moves every row but the first: going
    // from 2 to 4 slots, row 3 moves from entry 6 to entry 12. New slots get weight 0, which ends
    // a row when skinning.
    std::vector<TVertexBoneWeight> table(n, TVertexBoneWeight{0, 0});
    // Only counted rows are carried over; entries written beyond the weight count, up to the
    // capacity, are dropped when the table is rebuilt.
    const int32_t rows = std::min(FAllocatedRows, FWeightCount);
    const int32_t slots = std::min(FAllocatedPerVertex, FWeightsPerVertex);
    for (int32_t r = 0; r < rows && !FWeights.empty(); ++r)
      for (int32_t s = 0; s < slots; ++s)
        table[static_cast<size_t>(r) * FWeightsPerVertex + s] = FWeights[static_cast<size_t>(r) * FAllocatedPerVertex + s];
    FWeights.swap(table);
  }
  FAllocatedRows = FWeightCount;
  FAllocatedPerVertex = FWeightsPerVertex;
}

void TSkinnedMeshObject::SetWeightCount(int32_t N) {
  N = std::max(N, 0);
  if (N == FWeightCount) return;
  FWeightCount = N;
  if (FWeightCapacity < N) {
    // The spare 16 rows let the count grow in small steps without copying each time: a count of 10
    // over a capacity of 4 gives a capacity of 26.
    FWeightCapacity = N + 16;
    ResizeWeights();
  }
  // Without a reallocation the table stays as it is; this only records how many rows the next
  // rebuild may copy.
  FAllocatedRows = FWeightCount;
}

void TSkinnedMeshObject::SetWeightCapacity(int32_t N) {
  N = std::max(N, 0);
  if (N == FWeightCapacity) return;
  FWeightCapacity = N;
  // The count is lowered before the rebuild, so that it does not exceed the new capacity and the
  // copy stays inside the new table.
  FWeightCount = std::min(FWeightCount, N);
  ResizeWeights();
}

void TSkinnedMeshObject::SetWeightsPerVertex(int32_t N) {
  N = std::max(N, 0);
  if (N == FWeightsPerVertex) return;
  FWeightsPerVertex = N;
  ResizeWeights();
}

void TSkinnedMeshObject::SetWeight(int32_t Vertex, int32_t Slot, int32_t Bone, float Weight) {
  // The limit is the capacity, not the count, so rows can be filled before the count is raised.
  // The bone number is stored unchecked, because skinning ignores numbers outside the tracks.
  if (Vertex < 0 || Vertex >= FWeightCapacity || Slot < 0 || Slot >= FWeightsPerVertex) return;
  FWeights[static_cast<size_t>(Vertex) * FWeightsPerVertex + Slot] = {Bone, Weight};
}

// Taking the shortest track makes any frame below the result a valid entry in every track: tracks
// of 10, 8 and 12 entries give 8. One empty track gives 0, which the renderers treat as nothing to
// draw. The tracks are scanned on each call, so edits to them show at once.
int32_t TSkinnedMeshObject::TrackFrames() const {
  if (BoneTracks.Count() == 0) return 0;
  int32_t n = std::numeric_limits<int32_t>::max();
  for (int b = 0; b < BoneTracks.Count(); ++b) n = std::min(n, BoneTracks.FrameAt(b)->GetBoneCount());
  return n;
}

// A display list replays the commands it was compiled with, including the texture unit they
// address, so lists made for the old unit must go.
void TSkinnedMeshObject::SetWeightUnit(int32_t Unit) {
  if (Unit == FWeightUnit) return;
  FWeightUnit = Unit;
  FreeDisplayLists();
}

void TSkinnedMeshObject::SetBoneIndexUnit(int32_t Unit) {
  if (Unit == FBoneIndexUnit) return;
  FBoneIndexUnit = Unit;
  FreeDisplayLists();
}

// Handles not created yet are null and skipped. The pointers are kept, so only the lists behind
// them are given up.
void TSkinnedMeshObject::FreeDisplayLists() {
  for (auto* list : {&FListMaterials, &FListNoMaterials, &FListSpare})
    if (*list) (*list)->DestroyHandle();
}

// ---- Lifecycle ---------------------------------------------------------------------------------

void TSkinnedMeshObject::CreateTangentLists() {
  // Each list is created only when absent, so repeated calls keep the existing lists and their
  // contents. The new lists are empty; PrepareLists sizes them when a tangent draw needs them.
  if (!SkinnedBinormals) SkinnedBinormals = std::make_unique<TAffineVectorList>();
  if (!SkinnedTangents) SkinnedTangents = std::make_unique<TAffineVectorList>();
  if (!UnrolledBinormals) UnrolledBinormals = std::make_unique<TAffineVectorList>();
  if (!UnrolledTangents) UnrolledTangents = std::make_unique<TAffineVectorList>();
}

void TSkinnedMeshObject::BuildTangentFrame() {
  TMeshObject::BuildTangentFrame();
  CreateTangentLists();
}

void TSkinnedMeshObject::ResetTangentFrame() {
  TMeshObject::ResetTangentFrame();
  CreateTangentLists();
}

void TSkinnedMeshObject::ClearData() {
  TMeshObject::ClearData();
  // Zeroing both values makes ResizeWeights release the table's memory. The capacity is kept, so
  // setting the slots per vertex later allocates that many rows again.
  FWeightCount = 0;
  FWeightsPerVertex = 0;
  ResizeWeights();
  BoneTracks.Clear();
  TrackFrameCount = 0;
  for (TAffineVectorList* list : {&SkinnedPositions, &SkinnedNormals, &UnrolledPositions, &UnrolledNormals,
                                  &UnrolledTexCoords, SkinnedBinormals.get(), SkinnedTangents.get(),
                                  UnrolledBinormals.get(), UnrolledTangents.get()})
    if (list != nullptr) list->Clear();
  // Frame numbers are clamped to 0 or more before they are compared, so -1 matches no frame and
  // forces the next draw to skin again.
  CachedFrame = -1;
  CachedPoolFrame = -1;
  BlendedMatrices.clear();
  FreeDisplayLists();
  UnrolledWeights.clear();
  UnrolledBoneIndices.clear();
  VertexWeights.clear();
  VertexBoneIndices.clear();
}

// ---- Matrices ----------------------------------------------------------------------------------

void TSkinnedMeshObject::FrameMatrices(int32_t Frame, std::vector<TMatrix4f>& Out) {
  // Needs at least one track frame: with none, the clamp yields 0 and entry 0 would be read from
  // an empty track. The callers here test TrackFrames first.
  const int32_t frames = TrackFrames();
  Frame = std::clamp(Frame, 0, std::max(frames - 1, 0));
  Out.resize(static_cast<size_t>(BoneTracks.Count()));
  for (int b = 0; b < BoneTracks.Count(); ++b) Out[static_cast<size_t>(b)] = BoneTracks.FrameAt(b)->LocalMatrices()[static_cast<size_t>(Frame)];
}

void TSkinnedMeshObject::LerpMatrices(int32_t A, int32_t B, float T, std::vector<TMatrix4f>& Out) {
  // Both ends are clamped separately, so with 8 frames a blend from 7 to 8 becomes 7 to 7 and
  // holds the last pose. As in FrameMatrices, the tracks must have frames.
  const int32_t last = std::max(TrackFrames() - 1, 0);
  A = std::clamp(A, 0, last);
  B = std::clamp(B, 0, last);
  Out.resize(static_cast<size_t>(BoneTracks.Count()));
  for (int b = 0; b < BoneTracks.Count(); ++b) BoneTracks.InterpolatedMatrix(Out[static_cast<size_t>(b)], b, A, B, T);
}

void TSkinnedMeshObject::TweenBlendMatrices(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W) {
  // The second pair is the base and the first the goal: W = 0 gives the A2 to B2 pose, W = 1 the
  // A1 to B1 pose. Both pairs share T. Two scratch arrays are needed because both poses must exist
  // at once.
  LerpMatrices(A2, B2, T, FScratch);
  LerpMatrices(A1, B1, T, FScratch2);
  BlendedMatrices.resize(FScratch.size());
  for (size_t b = 0; b < FScratch.size(); ++b)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const float x = FScratch[b].V[r][c];
        // Each matrix element is mixed on its own: x = 2 and a goal of 6 with W = 0.25 give 3. The
        // mix of two rotations is therefore not exactly a rotation in general.
        BlendedMatrices[b].V[r][c] = x + (FScratch2[b].V[r][c] - x) * W;
      }
}

void TSkinnedMeshObject::DrawBlended(TRenderContextInfo& rci) {
  // Without a state cache no flag is set, which selects the plain processor path.
  const uint8_t flags = rci.GLStates != nullptr ? rci.GLStates->ShaderFlags() : 0;
  if ((flags & (1u << sfBoneMatrices)) != 0) {
    DrawShader(rci, (flags & (1u << sfTangentSpace)) != 0, false, false);
  } else {
    DrawCpu(rci, (flags & (1u << sfTangentSpace)) != 0, false);
  }
}

void TSkinnedMeshObject::RenderTween(int32_t Target, int32_t Source, float T, TRenderContextInfo& rci) {
  if (TrackFrames() == 0) return;
  // The arguments swap here: Source is the start pose at T = 0 although Target comes first in the
  // parameter list.
  LerpMatrices(Source, Target, T, BlendedMatrices);
  DrawBlended(rci);
}

void TSkinnedMeshObject::RenderTweenBlend(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W,
                                          TRenderContextInfo& rci) {
  if (TrackFrames() == 0) return;
  TweenBlendMatrices(A1, B1, A2, B2, T, W);
  DrawBlended(rci);
}

// Goes through the whole-frame renderers, which can reuse a cached pose, whereas DrawBlended works
// from whatever BlendedMatrices holds.
void TSkinnedMeshObject::RenderFrame(int32_t Frame, TRenderContextInfo& rci) {
  const uint8_t flags = rci.GLStates != nullptr ? rci.GLStates->ShaderFlags() : 0;
  if ((flags & (1u << sfBoneMatrices)) != 0) {
    FrameShader(Frame, rci, (flags & (1u << sfTangentSpace)) != 0, false);
  } else {
    FrameCpu(Frame, rci, (flags & (1u << sfTangentSpace)) != 0);
  }
}

void TSkinnedMeshObject::RenderLerp(int32_t FrameA, int32_t FrameB, float T, TRenderContextInfo& rci) {
  const uint8_t flags = rci.GLStates != nullptr ? rci.GLStates->ShaderFlags() : 0;
  if ((flags & (1u << sfBoneMatrices)) != 0) {
    LerpShader(FrameA, FrameB, T, rci, (flags & (1u << sfTangentSpace)) != 0);
  } else {
    LerpCpu(FrameA, FrameB, T, rci, (flags & (1u << sfTangentSpace)) != 0);
  }
}

void TSkinnedMeshObject::DrawMesh(TRenderContextInfo& rci) {
  if (PlayInterpolate) {
    RenderLerp(PlayFrameA, PlayFrameB, PlayLerp, rci);
  } else {
    RenderFrame(PlayFrameA, rci);
  }
}

// ---- Processor skinning ------------------------------------------------------------------------

bool TSkinnedMeshObject::PrepareLists(const TFGVertexNormalTexIndexList& Group, bool Tangents) {
  const int32_t vertices = Positions.Count();
  const int32_t corners = Group.Indices.Count();
  // Skinned lists have one entry per vertex, unrolled ones one per corner: a quad of two triangles
  // has 4 and 6. The unrolled count matters to this test only when arrays are used.
  bool resize = SkinnedPositions.Count() != vertices || (UseArrays && UnrolledPositions.Count() != corners);
  if (Tangents && (!SkinnedBinormals || !SkinnedTangents || !UnrolledBinormals || !UnrolledTangents ||
                   SkinnedBinormals->Count() != vertices || SkinnedTangents->Count() != vertices))
    resize = true;
  if (!resize) return false;
  SkinnedPositions.SetCount(vertices);
  SkinnedNormals.SetCount(Normals.Count());
  if (Tangents) {
    CreateTangentLists();
    SkinnedBinormals->SetCount(vertices);
    SkinnedTangents->SetCount(vertices);
    UnrolledBinormals->SetCount(corners);
    UnrolledTangents->SetCount(corners);
  }
  UnrolledPositions.SetCount(corners);
  UnrolledNormals.SetCount(corners);
  UnrolledTexCoords.SetCount(corners);
  if (UseArrays) {
    // A group without texture indices of its own uses the position indices. A corner whose index
    // is missing or out of range gets a zero coordinate instead of a read past the list.
    const TIntegerList& tex = Group.TexCoordIndexList.Count() > 0 ? Group.TexCoordIndexList : Group.Indices;
    for (int32_t k = 0; k < corners; ++k) {
      const int32_t t = k < tex.Count() ? tex[k] : -1;
      UnrolledTexCoords[k] = t >= 0 && t < TextureCoords.Count() ? TextureCoords[t] : TAffineVector{0, 0, 0};
    }
  }
  return true;
}

// Blends each source vector over its weight row: vertex (1,0,0) with weights 0.5 and 0.5 on bones
// moving X by 2 and 4 gives 0.5 x 3 + 0.5 x 5 = 4. Weights are not normalised, so a row should sum
// to 1; a smaller sum pulls the vertex toward the origin.
void TSkinnedMeshObject::Skin(const std::vector<TMatrix4f>& M, bool SkinNormals, bool Tangents) {
  ++SkinCount;
  const uint32_t bones = static_cast<uint32_t>(M.size());
  const int32_t wpv = FWeightsPerVertex;
  auto skinList = [&](const TAffineVector* Source, TAffineVector* Dest, int32_t Count, bool Translate) {
    for (int32_t v = 0; v < Count; ++v) {
      float sum[3] = {0, 0, 0};
      // Entry v of every list, normals included, uses weight row v. Entries past the weight count
      // keep the zero sum and so land on the origin.
      if (v < FWeightCount) {
        const TVertexBoneWeight* row = FWeights.data() + static_cast<size_t>(v) * wpv;
        for (int32_t j = 0; j < wpv; ++j) {
          const float w = row[j].Weight;
          // The first zero weight ends the row, so used slots must be packed to the front: weights
          // 0.5, 0, 0.5 count only the first.
          if (w == 0) break;
          // The cast turns a negative bone number into a very large one, so the single comparison
          // below rejects both ends of the range.
          const uint32_t b = static_cast<uint32_t>(row[j].BoneID);
          if (b < bones) AddTransformed(sum, Source[v], M[b], w, Translate);
        }
      }
      Dest[v] = {sum[0], sum[1], sum[2]};
    }
  };
  skinList(Positions.List(), SkinnedPositions.List(), std::min(Positions.Count(), SkinnedPositions.Count()), true);
  // Leaving here skips tangents and binormals as well; a pass without colour needs positions only.
  if (!SkinNormals) return;
  skinList(Normals.List(), SkinnedNormals.List(), std::min(Normals.Count(), SkinnedNormals.Count()), false);
  if (Tangents && SkinnedBinormals && SkinnedTangents) {
    TAffineVectorList* binormals = BinormalList();
    TAffineVectorList* tangents = TangentList();
    if (binormals != nullptr)
      skinList(binormals->List(), SkinnedBinormals->List(), std::min(binormals->Count(), SkinnedBinormals->Count()), false);
    if (tangents != nullptr)
      skinList(tangents->List(), SkinnedTangents->List(), std::min(tangents->Count(), SkinnedTangents->Count()), false);
  }
}

void TSkinnedMeshObject::DrawCpu(TRenderContextInfo& rci, bool Tangents, bool Cached) {
  TFGVertexNormalTexIndexList* group = DrawableGroup();
  if (group == nullptr || TrackFrames() == 0) return;
  const bool ignore = rci.NoColorPass;
  // Bones without a blended matrix get the identity, and surplus matrices are cut off, so there is
  // exactly one per track.
  if (BlendedMatrices.size() != static_cast<size_t>(BoneTracks.Count()))
    BlendedMatrices.resize(static_cast<size_t>(BoneTracks.Count()), IdentityMatrix);
  PrepareLists(*group, Tangents);
  if (!Cached) Skin(BlendedMatrices, !ignore, Tangents);
  // The skinned lists now hold a blended pose rather than a whole frame, so both frame caches must
  // be dropped or a later frame draw would show this pose.
  CachedFrame = -1;
  CachedPoolFrame = -1;
  DrawSkinned(rci, *group, Tangents);
}

void TSkinnedMeshObject::FrameCpu(int32_t Frame, TRenderContextInfo& rci, bool Tangents) {
  TFGVertexNormalTexIndexList* group = DrawableGroup();
  const int32_t frames = TrackFrames();
  if (group == nullptr || frames == 0) return;
  Frame = std::clamp(Frame, 0, frames - 1);
  const bool ignore = rci.NoColorPass;
  // PrepareLists must run before the cache test: when it resizes, the lists no longer hold a
  // complete pose, and its result forces skinning.
  const bool resized = PrepareLists(*group, Tangents);
  // The colour flag is part of the key because a pass without colour leaves the normals unskinned.
  // A frame cached by the shader path did not fill these lists. Drawing frame 3 twice in the same
  // way skins once.
  if (resized || Frame != CachedFrame || ignore != CachedIgnoreMaterials || FCachedByShader) {
    FrameMatrices(Frame, FScratch);
    Skin(FScratch, !ignore, Tangents);
  }
  FCachedByShader = false;
  CachedFrame = Frame;
  // Whole-frame and pooled drawing write the same skinned lists, so filling them for one cache
  // invalidates the other.
  CachedPoolFrame = -1;
  CachedIgnoreMaterials = ignore;
  DrawSkinned(rci, *group, Tangents);
}

void TSkinnedMeshObject::LerpCpu(int32_t A, int32_t B, float T, TRenderContextInfo& rci, bool Tangents) {
  TFGVertexNormalTexIndexList* group = DrawableGroup();
  if (group == nullptr || TrackFrames() == 0) return;
  PrepareLists(*group, Tangents);
  // The pose goes to a scratch array, which leaves BlendedMatrices untouched. It is skinned on
  // every call, since T is not part of any cache key.
  LerpMatrices(A, B, T, FScratch);
  Skin(FScratch, !rci.NoColorPass, Tangents);
  CachedFrame = -1;
  CachedPoolFrame = -1;
  DrawSkinned(rci, *group, Tangents);
}

void TSkinnedMeshObject::SkinnedBoundsAtFrame(int32_t Frame, TAffineVector& Min, TAffineVector& Max) {
  // Starting from opposite infinities lets the first vertex set both bounds without a special
  // case.
  constexpr float inf = std::numeric_limits<float>::infinity();
  Min = {inf, inf, inf};
  Max = {-inf, -inf, -inf};
  // Works with its own matrices and sums, so asking for bounds disturbs neither the skinned lists
  // nor the caches. Without track frames there are no bones and every vertex counts as the origin.
  std::vector<TMatrix4f> m;
  if (TrackFrames() > 0) FrameMatrices(Frame, m);
  const uint32_t bones = static_cast<uint32_t>(m.size());
  for (int32_t v = 0; v < Positions.Count(); ++v) {
    float sum[3] = {0, 0, 0};
    // Must follow the same row rules as Skin (stop at the first zero weight, ignore unknown
    // bones), or the box would not fit the drawn mesh.
    for (int32_t j = 0; v < FWeightCount && j < FWeightsPerVertex; ++j) {
      const TVertexBoneWeight& w = Weight(v, j);
      if (w.Weight == 0) break;
      if (static_cast<uint32_t>(w.BoneID) < bones) AddTransformed(sum, Positions[v], m[static_cast<uint32_t>(w.BoneID)], w.Weight, true);
    }
    for (int a = 0; a < 3; ++a) {
      Min[a] = std::min(Min[a], sum[a]);
      Max[a] = std::max(Max[a], sum[a]);
    }
  }
}

// ---- Pooled drawing ----------------------------------------------------------------------------

void TSkinnedMeshObject::PoolEmit(const TMatrix4f& Instance, TAffineVectorList& PositionsOut,
                                  TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut, int32_t& Counter,
                                  TRenderContextInfo& rci) {
  TFGVertexNormalTexIndexList* group = DrawableGroup();
  if (group == nullptr) return;
  const bool ignore = rci.NoColorPass;
  const int32_t corners = group->Indices.Count();
  // Lists are grown only when short, so several instances can be gathered in one set. With Counter
  // at 6 and 6 corners, entries 6 to 11 are written and Counter ends at 12.
  const int32_t end = Counter + corners;
  if (PositionsOut.Count() < end) PositionsOut.SetCount(end);
  if (!ignore) {
    if (NormalsOut.Count() < end) NormalsOut.SetCount(end);
    if (TexCoordsOut.Count() < end) TexCoordsOut.SetCount(end);
  }
  const TIntegerList& normalIdx = group->NormalIndexList.Count() > 0 ? group->NormalIndexList : group->Indices;
  const TIntegerList& texIdx = group->TexCoordIndexList.Count() > 0 ? group->TexCoordIndexList : group->Indices;
  for (int32_t k = 0; k < corners; ++k, ++Counter) {
    float p[3] = {0, 0, 0};
    // The position index needs no check: DrawableGroup accepts only indices that name a vertex,
    // and the callers size the skinned positions to match. The instance matrix is applied after
    // skinning, with weight 1.
    AddTransformed(p, SkinnedPositions[group->Indices[k]], Instance, 1, true);
    PositionsOut[Counter] = {p[0], p[1], p[2]};
    // The loop header advances Counter, so skipping the rest still moves on to the next corner.
    // The caller's normals and texture coordinates stay untouched in such a pass.
    if (ignore) continue;
    const int32_t n = k < normalIdx.Count() ? normalIdx[k] : -1;
    float q[3] = {0, 0, 0};
    // Normals have their own index list, so they are checked separately; a bad index gives a zero
    // normal. The result is not renormalised and takes on any scale in the instance matrix.
    if (n >= 0 && n < SkinnedNormals.Count()) AddTransformed(q, SkinnedNormals[n], Instance, 1, false);
    NormalsOut[Counter] = {q[0], q[1], q[2]};
    const int32_t t = k < texIdx.Count() ? texIdx[k] : -1;
    TexCoordsOut[Counter] = t >= 0 && t < TextureCoords.Count() ? TextureCoords[t] : TAffineVector{0, 0, 0};
  }
}

// Skins from BlendedMatrices as they stand, so the caller fills them first, as PoolLerp and
// PoolTweenBlend do. Bones not yet given a matrix get the identity.
void TSkinnedMeshObject::PoolSkin(const TMatrix4f& Instance, TAffineVectorList& PositionsOut,
                                  TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut, int32_t& Counter,
                                  TRenderContextInfo& rci) {
  if (DrawableGroup() == nullptr || TrackFrames() == 0) return;
  if (SkinnedPositions.Count() != Positions.Count()) SkinnedPositions.SetCount(Positions.Count());
  if (SkinnedNormals.Count() != Normals.Count()) SkinnedNormals.SetCount(Normals.Count());
  BlendedMatrices.resize(static_cast<size_t>(BoneTracks.Count()), IdentityMatrix);
  Skin(BlendedMatrices, !rci.NoColorPass, false);
  CachedFrame = -1;
  CachedPoolFrame = -1;
  CachedIgnoreMaterials = rci.NoColorPass;
  PoolEmit(Instance, PositionsOut, NormalsOut, TexCoordsOut, Counter, rci);
}

void TSkinnedMeshObject::PoolFrame(int32_t Frame, TRenderContextInfo& rci, const TMatrix4f& Instance,
                                   TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut,
                                   TAffineVectorList& TexCoordsOut, int32_t& Counter) {
  const int32_t frames = TrackFrames();
  if (DrawableGroup() == nullptr || frames == 0) return;
  Frame = std::clamp(Frame, 0, frames - 1);
  const bool ignore = rci.NoColorPass;
  bool resized = false;
  if (SkinnedPositions.Count() != Positions.Count() || SkinnedNormals.Count() != Normals.Count()) {
    SkinnedPositions.SetCount(Positions.Count());
    SkinnedNormals.SetCount(Normals.Count());
    resized = true;
  }
  // Lets many instances at one frame share one skinning: the first call fills the lists, and later
  // calls with the same frame and colour flag only transform and emit. The instance matrix is
  // therefore not part of the key.
  if (resized || Frame != CachedPoolFrame || ignore != CachedIgnoreMaterials) {
    FrameMatrices(Frame, FScratch);
    Skin(FScratch, !ignore, false);
  }
  // The lists were possibly refilled here without preparing the unrolled ones, so the whole-frame
  // cache is dropped.
  CachedFrame = -1;
  CachedPoolFrame = Frame;
  CachedIgnoreMaterials = ignore;
  PoolEmit(Instance, PositionsOut, NormalsOut, TexCoordsOut, Counter, rci);
}

void TSkinnedMeshObject::PoolLerp(int32_t FrameA, int32_t FrameB, float T, TRenderContextInfo& rci,
                                  const TMatrix4f& Instance, TAffineVectorList& PositionsOut,
                                  TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut, int32_t& Counter) {
  if (DrawableGroup() == nullptr || TrackFrames() == 0) return;
  LerpMatrices(FrameA, FrameB, T, BlendedMatrices);
  PoolSkin(Instance, PositionsOut, NormalsOut, TexCoordsOut, Counter, rci);
}

void TSkinnedMeshObject::PoolTween(int32_t Target, int32_t Source, float T, TRenderContextInfo& rci,
                                   const TMatrix4f& Instance, TAffineVectorList& PositionsOut,
                                   TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut, int32_t& Counter) {
  // PoolLerp takes the start frame first, hence the swapped order.
  PoolLerp(Source, Target, T, rci, Instance, PositionsOut, NormalsOut, TexCoordsOut, Counter);
}

void TSkinnedMeshObject::PoolTweenBlend(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W,
                                        TRenderContextInfo& rci, const TMatrix4f& Instance,
                                        TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut,
                                        TAffineVectorList& TexCoordsOut, int32_t& Counter) {
  if (DrawableGroup() == nullptr || TrackFrames() == 0) return;
  TweenBlendMatrices(A1, B1, A2, B2, T, W);
  PoolSkin(Instance, PositionsOut, NormalsOut, TexCoordsOut, Counter, rci);
}

void TSkinnedMeshObject::CompileLists(TRenderContextInfo& rci, bool Tangents, bool CompileShader) {
  // The pass flag belongs to the caller's context and is changed only for the two rounds, so it is
  // put back at the end.
  const bool saved = rci.NoColorPass;
  for (bool ignore : {false, true}) {
    rci.NoColorPass = ignore;
    // Clearing the cached frame before each renderer makes it do its full work even if frame 0 was
    // the last one drawn.
    CachedFrame = -1;
    if (CompileShader) FrameShader(0, rci, Tangents, true);
    CachedFrame = -1;
    FrameCpu(0, rci, Tangents);
  }
  rci.NoColorPass = saved;
}

void RegisterSkinnedMeshClasses() { RegisterPersistentClass<TSkinnedMeshObject>(); }

namespace {
// Initialising this constant runs the registration at program start; the comma expression only
// supplies a value to store. The order relative to static objects in other source files is not
// fixed, so their initialisers must not rely on it.
const bool SkinnedClassesRegistered = (RegisterSkinnedMeshClasses(), true);
}

// ---- The list's skinned mesh objects ------------------------------------------------------------

void TMeshObjectList::SetWeightUnitAll(int Unit) {
  // The list can mix mesh kinds; the cast yields null for objects that are not skinned, and these
  // are skipped. Objects already on that unit keep their display lists.
  for (int i = 0; i < Count(); ++i)
    if (auto* m = dynamic_cast<TSkinnedMeshObject*>(ItemAt(i))) m->SetWeightUnit(Unit);
}

void TMeshObjectList::SetBoneIndexUnitAll(int Unit) {
  for (int i = 0; i < Count(); ++i)
    if (auto* m = dynamic_cast<TSkinnedMeshObject*>(ItemAt(i))) m->SetBoneIndexUnit(Unit);
}

// Adds up tracks over the skinned objects without merging, so a bone animated in two meshes counts
// twice.
int TMeshObjectList::BoneTrackTotal() const {
  int total = 0;
  for (int i = 0; i < Count(); ++i)
    if (const auto* m = dynamic_cast<const TSkinnedMeshObject*>(ItemAt(i))) total += m->BoneTrackCount();
  return total;
}

}  // namespace kvr
