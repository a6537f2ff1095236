// Skinned mesh objects: a mesh object whose vertices follow bones. Each vertex carries up to
// WeightsPerVertex (bone, weight) pairs; bone b has a track of transforms, entry f of the track
// being the bone's transform at animation frame f. Skinning runs on the processor (positions and
// normals blended into parallel lists, then drawn) or in a vertex shader (the bone matrices are
// uploaded as one uniform array; weights and bone numbers travel as texture coordinates on two
// units). The state cache's skinning flags pick the path: bit 0 asks for tangent space, bit 1
// for the shader.
//
// Only face group 0, a TFGVertexNormalTexIndexList, is drawn, always as triangles. Frame numbers
// are clamped into the tracks; a model without track frames, or whose indices name missing
// vertices, draws nothing. Bone numbers outside the tracks add nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/KVRMeshObjects.h"
#include "models/KVRSkeleton.h"

namespace kvr {

class TKVRListHandle;
class TFGVertexNormalTexIndexList;

struct TVertexBoneWeight {
  int32_t BoneID;
  float Weight;
};

class TSkinnedMeshObject : public TMeshObject {
  KVR_PERSISTENT_CLASS(TSkinnedMeshObject)

 public:
  explicit TSkinnedMeshObject(TMeshObjectList* Owner = nullptr);
  ~TSkinnedMeshObject() override;

  void BuildTangentFrame() override;
  void ResetTangentFrame() override;
  void ClearData() override;
  // With PlayInterpolate the lerp renderer of PlayFrameA, PlayFrameB and PlayLerp, else the
  // whole-frame renderer of PlayFrameA.
  void DrawMesh(TRenderContextInfo& rci) override;

  // ---- Weights ----
  int32_t WeightCount() const { return FWeightCount; }
  int32_t WeightCapacity() const { return FWeightCapacity; }
  int32_t WeightsPerVertex() const { return FWeightsPerVertex; }
  // Capacity becomes n + 16 when it is below n.
  void SetWeightCount(int32_t N);
  void SetWeightCapacity(int32_t N);
  void SetWeightsPerVertex(int32_t N);
  void SetWeight(int32_t Vertex, int32_t Slot, int32_t Bone, float Weight);
  const TVertexBoneWeight& Weight(int32_t Vertex, int32_t Slot) const {
    return FWeights[static_cast<size_t>(Vertex) * static_cast<size_t>(FWeightsPerVertex) + static_cast<size_t>(Slot)];
  }
  int BoneTrackCount() const { return BoneTracks.Count(); }
  // The entries every track holds (of the shortest), 0 without tracks.
  int32_t TrackFrames() const;

  int32_t WeightUnit() const { return FWeightUnit; }
  int32_t BoneIndexUnit() const { return FBoneIndexUnit; }
  // Store when different and free the display lists.
  void SetWeightUnit(int32_t Unit);
  void SetBoneIndexUnit(int32_t Unit);

  // ---- Drawing, by the state cache's flags ----
  void RenderFrame(int32_t Frame, TRenderContextInfo& rci);
  void RenderLerp(int32_t FrameA, int32_t FrameB, float T, TRenderContextInfo& rci);
  // BlendedMatrices[b] := track b from Source to Target by T, then the blended renderer.
  void RenderTween(int32_t Target, int32_t Source, float T, TRenderContextInfo& rci);
  // X := a2 to b2 by T, Y := a1 to b1 by T, BlendedMatrices := X + (Y - X) x W.
  void RenderTweenBlend(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W, TRenderContextInfo& rci);

  // The renderer family: blended matrices, one frame, a frame blend; processor or shader; plain
  // or with tangents.
  void SkinBlendedCpu(TRenderContextInfo& rci) { DrawCpu(rci, false, false); }
  void SkinBlendedCpuTangent(TRenderContextInfo& rci) { DrawCpu(rci, true, false); }
  void SkinBlendedShader(TRenderContextInfo& rci) { DrawShader(rci, false, false, false); }
  void SkinBlendedShaderTangent(TRenderContextInfo& rci) { DrawShader(rci, true, false, false); }
  void RenderFrameCpu(int32_t Frame, TRenderContextInfo& rci) { FrameCpu(Frame, rci, false); }
  void RenderFrameCpuTangent(int32_t Frame, TRenderContextInfo& rci) { FrameCpu(Frame, rci, true); }
  void RenderFrameShader(int32_t Frame, TRenderContextInfo& rci, bool CompileOnly = false) {
    FrameShader(Frame, rci, false, CompileOnly);
  }
  void RenderFrameShaderTangent(int32_t Frame, TRenderContextInfo& rci, bool CompileOnly = false) {
    FrameShader(Frame, rci, true, CompileOnly);
  }
  void RenderLerpCpu(int32_t A, int32_t B, float T, TRenderContextInfo& rci) { LerpCpu(A, B, T, rci, false); }
  void RenderLerpCpuTangent(int32_t A, int32_t B, float T, TRenderContextInfo& rci) { LerpCpu(A, B, T, rci, true); }
  void RenderLerpShader(int32_t A, int32_t B, float T, TRenderContextInfo& rci) { LerpShader(A, B, T, rci, false); }
  void RenderLerpShaderTangent(int32_t A, int32_t B, float T, TRenderContextInfo& rci) {
    LerpShader(A, B, T, rci, true);
  }

  // ---- Pooled drawing: skinned, instance-transformed corners of face group 0 written into the
  // caller's lists at Counter (grown when short); Counter advances by one per corner. ----
  void PoolSkin(const TMatrix4f& Instance, TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut,
                TAffineVectorList& TexCoordsOut, int32_t& Counter, TRenderContextInfo& rci);
  void PoolFrame(int32_t Frame, TRenderContextInfo& rci, const TMatrix4f& Instance, TAffineVectorList& PositionsOut,
                 TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut, int32_t& Counter);
  void PoolLerp(int32_t FrameA, int32_t FrameB, float T, TRenderContextInfo& rci, const TMatrix4f& Instance,
                TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut,
                int32_t& Counter);
  void PoolTween(int32_t Target, int32_t Source, float T, TRenderContextInfo& rci, const TMatrix4f& Instance,
                 TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut, TAffineVectorList& TexCoordsOut,
                 int32_t& Counter);
  void PoolTweenBlend(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W, TRenderContextInfo& rci,
                      const TMatrix4f& Instance, TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut,
                      TAffineVectorList& TexCoordsOut, int32_t& Counter);

  // With materials and then without: the shader renderer at frame 0 compile-only (when
  // CompileShader), then the processor renderer at frame 0.
  void CompileLists(TRenderContextInfo& rci, bool Tangents, bool CompileShader);
  // The skinned positions' bounds at that frame; +infinity / -infinity without positions.
  void SkinnedBoundsAtFrame(int32_t Frame, TAffineVector& Min, TAffineVector& Max);
  // Frees the three display lists.
  void FreeDisplayLists();

  TSkeletonFrameList BoneTracks{this};
  int32_t TrackFrameCount = 0;
  TAffineVectorList SkinnedPositions, SkinnedNormals;
  std::unique_ptr<TAffineVectorList> SkinnedBinormals, SkinnedTangents;
  TAffineVectorList UnrolledPositions, UnrolledNormals, UnrolledTexCoords;
  std::unique_ptr<TAffineVectorList> UnrolledBinormals, UnrolledTangents;
  bool UseArrays = true;
  std::vector<TMatrix4f> BlendedMatrices;
  bool UseDisplayLists = true;
  int32_t MatrixUniformLocation = -1;
  std::string MatrixUniformName = "boneMatrices[0]";
  std::vector<TVector4f> UnrolledWeights, UnrolledBoneIndices, VertexWeights, VertexBoneIndices;
  int32_t CachedFrame = -1;
  int32_t CachedPoolFrame = -1;
  bool CachedIgnoreMaterials = false;
  int32_t PlayFrameA = 0, PlayFrameB = 0;
  float PlayLerp = 0;
  bool PlayInterpolate = false;
  // How often vertices were skinned or frame matrices copied (the caches' work).
  uint32_t SkinCount = 0;

 private:
  void ResizeWeights();
  void CreateTangentLists();
  // BlendedMatrices := (a2 to b2 by T) + ((a1 to b1 by T) - (a2 to b2 by T)) x W.
  void TweenBlendMatrices(int32_t A1, int32_t B1, int32_t A2, int32_t B2, float T, float W);
  // The blended renderer the state cache's flags pick.
  void DrawBlended(TRenderContextInfo& rci);
  // Face group 0 when it can be drawn: the right class, every index naming a vertex.
  TFGVertexNormalTexIndexList* DrawableGroup() const;
  // Entry Frame of every track, the frame clamped into the tracks.
  void FrameMatrices(int32_t Frame, std::vector<TMatrix4f>& Out);
  void LerpMatrices(int32_t A, int32_t B, float T, std::vector<TMatrix4f>& Out);
  // Sizes the skinned and unrolled lists; true when any had to change.
  bool PrepareLists(const TFGVertexNormalTexIndexList& Group, bool Tangents);
  void Skin(const std::vector<TMatrix4f>& M, bool Normals, bool Tangents);
  void DrawSkinned(TRenderContextInfo& rci, const TFGVertexNormalTexIndexList& Group, bool Tangents);
  void DrawCpu(TRenderContextInfo& rci, bool Tangents, bool Cached);
  void FrameCpu(int32_t Frame, TRenderContextInfo& rci, bool Tangents);
  void LerpCpu(int32_t A, int32_t B, float T, TRenderContextInfo& rci, bool Tangents);
  // False (nothing drawn, no cache touched) without a usable shader and uniform.
  bool DrawShader(TRenderContextInfo& rci, bool Tangents, bool CompileOnly, bool FromFrame);
  void FrameShader(int32_t Frame, TRenderContextInfo& rci, bool Tangents, bool CompileOnly);
  void LerpShader(int32_t A, int32_t B, float T, TRenderContextInfo& rci, bool Tangents);
  void DrawShaderGeometry(TRenderContextInfo& rci, const TFGVertexNormalTexIndexList& Group, bool Tangents,
                          bool ForList);
  void PoolEmit(const TMatrix4f& Instance, TAffineVectorList& PositionsOut, TAffineVectorList& NormalsOut,
                TAffineVectorList& TexCoordsOut, int32_t& Counter, TRenderContextInfo& rci);

  std::vector<TVertexBoneWeight> FWeights;
  int32_t FWeightCount = 0, FWeightCapacity = 0, FWeightsPerVertex = 0;
  int32_t FAllocatedRows = 0, FAllocatedPerVertex = 0;
  int32_t FWeightUnit = 4, FBoneIndexUnit = 5;
  std::unique_ptr<TKVRListHandle> FListMaterials, FListNoMaterials, FListSpare;
  std::vector<TMatrix4f> FScratch, FScratch2;
  // Which path filled the whole-frame cache: the processor's skinned lists and the shader's
  // matrices are separate, so a cached frame serves only the path that made it.
  bool FCachedByShader = false;
};

void RegisterSkinnedMeshClasses();

}  // namespace kvr
