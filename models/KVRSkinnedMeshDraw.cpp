// GL drawing of skinned mesh objects: the processor path draws the skinned lists, the shader path
// uploads the bone matrices and draws the unskinned geometry with weights and bone numbers as
// texture coordinates, optionally from a display list compiled once.
#include <algorithm>

#include "models/KVRSkinnedMesh.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

#ifndef GL_MAX_VERTEX_UNIFORM_COMPONENTS
// Used only when the GL headers lack the name, so the limit can be queried with older headers too.
#define GL_MAX_VERTEX_UNIFORM_COMPONENTS 0x8B4A
#endif

// The flag and the entry point are both tested because the callers go on to use the ARB
// multitexture calls directly.
bool MultiTexturing() { return KVRGLExtensions.ARB_multitexture && GL->glActiveTextureARB != nullptr; }

// The most 4x4 matrices a vertex shader can hold, asked once.
int32_t MaxUniformMatrices() {
  // The value -1 stands for "not asked yet". The first call needs a current GL context, and its
  // answer then serves the rest of the run.
  static int32_t result = -1;
  if (result < 0) {
    GLint components = 0;
    GL->glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
    // A 4x4 matrix takes 16 float components, so a limit of 4096 gives 256 matrices. A negative
    // answer is raised to 0, which also ends the asking.
    result = std::max<GLint>(components / 16, 0);
  }
  return result;
}

// Picks the index list for an attribute: an empty list means the attribute shares the numbering of
// the fallback. The result refers to one of the two arguments, so both must outlive its use.
const TIntegerList& Or(const TIntegerList& List, const TIntegerList& Fallback) {
  return List.Count() > 0 ? List : Fallback;
}

// Reads the element that corner K points to. A corner past the index list, a negative index or one
// past the data gives the zero vector, so short normal or texture lists do not stop a draw.
TAffineVector At(const TAffineVectorList& List, const TIntegerList& Indices, int32_t K) {
  const int32_t i = K < Indices.Count() ? Indices[K] : -1;
  return i >= 0 && i < List.Count() ? const_cast<TAffineVectorList&>(List)[i] : TAffineVector{0, 0, 0};
}

// The normal and texture coordinate of corner K in immediate mode.
void SendNormalAndTexCoord(const TAffineVectorList& Normals, const TIntegerList& NormalIdx,
                           const TAffineVectorList& TexCoords, const TIntegerList& TexIdx, int32_t K) {
  const TAffineVector n = At(Normals, NormalIdx, K);
  GL->glNormal3fv(&n.X);
  const TAffineVector t = At(TexCoords, TexIdx, K);
  // Only X and Y are read; the third float of the stored vector is ignored.
  mtTexCoord2fv(&t.X);
}

// Feeds tightly packed floats to one texture unit. The unit stays the active client unit
// afterwards, so callers have to go back to unit 0 themselves.
void PointerOnUnit(int Unit, int Size, const void* Data) {
  GL->glClientActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(Unit));
  GL->glTexCoordPointer(Size, GL_FLOAT, 0, Data);
  GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void DisableUnit(int Unit) {
  GL->glClientActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(Unit));
  GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

}  // namespace

// Returns the first face group, or null when there is nothing to draw from it. One index outside
// Positions rejects the whole group, and that check is what lets the drawing code index Positions
// without testing again. It walks all the indices on each call.
TFGVertexNormalTexIndexList* TSkinnedMeshObject::DrawableGroup() const {
  if (Layout != mlFaceGroups || Groups.Count() == 0) return nullptr;
  auto* group = dynamic_cast<TFGVertexNormalTexIndexList*>(Groups.GetItem(0));
  if (group == nullptr) return nullptr;
  const int32_t n = Positions.Count();
  for (int32_t i = 0; i < group->Indices.Count(); ++i)
    if (group->Indices[i] < 0 || group->Indices[i] >= n) return nullptr;
  return group;
}

// ---- Processor path ----------------------------------------------------------------------------

void TSkinnedMeshObject::DrawSkinned(TRenderContextInfo& rci, const TFGVertexNormalTexIndexList& Group,
                                     bool Tangents) {
  const int32_t corners = Group.Indices.Count();
  // With no corners there is nothing to send, and no GL state has been touched yet.
  if (corners == 0) return;
  const bool ignore = rci.NoColorPass;
  const TIntegerList& normalIdx = Or(Group.NormalIndexList, Group.Indices);
  const TIntegerList& texIdx = Or(Group.TexCoordIndexList, Group.Indices);
  const bool tangents = Tangents && SkinnedBinormals && SkinnedTangents && MultiTexturing();
  // A pass without colour needs positions alone. They share one index list, so the skinned
  // vertices can be drawn through it without unrolling.
  if (UseArrays && ignore) {
    GL->glVertexPointer(3, GL_FLOAT, 0, SkinnedPositions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glDrawElements(GL_TRIANGLES, corners, GL_UNSIGNED_INT, Group.Indices.List());
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    return;
  }
  if (UseArrays) {
    // GL arrays take one index for all attributes, while normals here may have an index list of
    // their own, so every corner gets its own entry: indices 0,1,2,2,1,3 fill six entries from
    // four vertices. The unrolled lists are assigned by index and not grown, so they must already
    // hold at least that many entries.
    for (int32_t k = 0; k < corners; ++k) {
      UnrolledPositions[k] = SkinnedPositions[Group.Indices[k]];
      UnrolledNormals[k] = At(SkinnedNormals, normalIdx, k);
      if (tangents) {
        (*UnrolledBinormals)[k] = At(*SkinnedBinormals, Group.Indices, k);
        (*UnrolledTangents)[k] = At(*SkinnedTangents, Group.Indices, k);
      }
    }
    GL->glVertexPointer(3, GL_FLOAT, 0, UnrolledPositions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glNormalPointer(GL_FLOAT, 0, UnrolledNormals.List());
    GL->glEnableClientState(GL_NORMAL_ARRAY);
    // The stride is that of a three-float vector although two floats are used, so GL steps over
    // the third one.
    mtTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), UnrolledTexCoords.List());
    mtEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (tangents) {
      PointerOnUnit(BinormalSlot(), 3, UnrolledBinormals->List());
      PointerOnUnit(TangentSlot(), 3, UnrolledTangents->List());
      // PointerOnUnit leaves the tangent unit as the active client unit; without this step, later
      // texture coordinate array calls would address it.
      GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    GL->glDrawArrays(GL_TRIANGLES, 0, corners);
    if (tangents) {
      DisableUnit(BinormalSlot());
      DisableUnit(TangentSlot());
      GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    return;
  }
  GL->glBegin(GL_TRIANGLES);
  for (int32_t k = 0; k < corners; ++k) {
    const int32_t v = Group.Indices[k];
    if (!ignore) {
      // The attributes go before glVertex3fv, because that call emits the corner with whatever
      // normal and texture coordinates are current.
      SendNormalAndTexCoord(SkinnedNormals, normalIdx, TextureCoords, texIdx, k);
      if (tangents) {
        const TAffineVector b = At(*SkinnedBinormals, Group.Indices, k);
        const TAffineVector g = At(*SkinnedTangents, Group.Indices, k);
        GL->glMultiTexCoord3fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(BinormalSlot()), &b.X);
        GL->glMultiTexCoord3fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(TangentSlot()), &g.X);
      }
    }
    GL->glVertex3fv(&SkinnedPositions[v].X);
  }
  GL->glEnd();
}

// ---- Shader path -------------------------------------------------------------------------------

bool TSkinnedMeshObject::DrawShader(TRenderContextInfo& rci, bool Tangents, bool CompileOnly, bool FromFrame) {
  // Gives true once the geometry was handed to GL or compiled into a list, and false when the
  // group, the frames, the shader or the uniform is missing. LerpShader depends on that answer to
  // restore its matrices.
  TFGVertexNormalTexIndexList* group = DrawableGroup();
  if (group == nullptr || TrackFrames() == 0) return false;
  const bool ignore = rci.NoColorPass;
  // Compiling alone needs neither a shader nor matrices, so the lookup and the upload are left
  // out.
  if (!CompileOnly) {
    TKVRStateCache* states = rci.GLStates;
    TKVRStateShader* shader = states != nullptr ? states->GetActiveShader() : nullptr;
    if (shader == nullptr) return false;
    if (auto* owned = dynamic_cast<TKVRShader*>(shader); owned != nullptr && !owned->Enabled()) return false;
    // A location held by the state cache wins. Otherwise the uniform is looked up by name while
    // the member is still negative, so a failed lookup is repeated on the next draw.
    if (states->BoneMatrixUniformLocation >= 0) {
      MatrixUniformLocation = states->BoneMatrixUniformLocation;
    } else if (MatrixUniformLocation < 0) {
      MatrixUniformLocation = shader->GetUniformLocation(MatrixUniformName);
    }
    if (MatrixUniformLocation < 0) return false;
    if (FromFrame) {
      // TrackFrames was found not to be 0 above, so the clamp has a valid range and a play frame
      // outside the tracks uses the nearest end.
      const int32_t frame = std::clamp(PlayFrameA, 0, TrackFrames() - 1);
      // The matrices are computed anew only when the frame or the kind of pass changed, or when
      // the cached result did not come from this path.
      if (frame != CachedFrame || ignore != CachedIgnoreMaterials || !FCachedByShader) {
        ++SkinCount;
        FrameMatrices(frame, BlendedMatrices);
      }
      FCachedByShader = true;
      CachedFrame = frame;
    } else {
      // Here BlendedMatrices holds a mix of two frames. No clamped frame equals -1, so the next
      // draw from a single frame computes its matrices again.
      CachedFrame = -1;
    }
    // Never more matrices than the bones, nor than a vertex shader can hold.
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(BlendedMatrices.size()), MaxUniformMatrices());
    // GL_FALSE sends the floats in memory order, so each V row arrives as a column of the shader's
    // matrix.
    if (count > 0 && GL->glUniformMatrix4fvARB != nullptr)
      GL->glUniformMatrix4fvARB(MatrixUniformLocation, count, GL_FALSE, &BlendedMatrices[0].V[0].X);
    CachedPoolFrame = -1;
    CachedIgnoreMaterials = ignore;
  }
  // The two kinds of pass send different attributes, so each has its own list. The reference lets
  // the creation below store straight into the member.
  std::unique_ptr<TKVRListHandle>& list = ignore ? FListNoMaterials : FListMaterials;
  if (UseDisplayLists) {
    // The matrices were uploaded before this point and are not part of the list, so one compiled
    // list serves every animation frame.
    if (list && list->Handle() != 0) {
      GL->glCallList(list->Handle());
      return true;
    }
    if (!list) list = std::make_unique<TKVRListHandle>();
    list->AllocateHandle();
    // When no handle could be had, control falls through to the direct draw below.
    if (list->Handle() != 0) {
      // Compiled only: this draw shows nothing, the next one calls the list.
      GL->glNewList(list->Handle(), GL_COMPILE);
      // GL reads client arrays while the list is being compiled, so the list no longer depends on
      // them afterwards.
      DrawShaderGeometry(rci, *group, Tangents, true);
      GL->glEndList();
      return true;
    }
  }
  DrawShaderGeometry(rci, *group, Tangents, false);
  return true;
}

// DrawShader takes its frame from PlayFrameA, so the wanted frame is lent to that member for the
// call and the old one put back.
void TSkinnedMeshObject::FrameShader(int32_t Frame, TRenderContextInfo& rci, bool Tangents, bool CompileOnly) {
  const int32_t saved = PlayFrameA;
  PlayFrameA = Frame;
  DrawShader(rci, Tangents, CompileOnly, true);
  PlayFrameA = saved;
}

void TSkinnedMeshObject::LerpShader(int32_t A, int32_t B, float T, TRenderContextInfo& rci, bool Tangents) {
  if (DrawableGroup() == nullptr || TrackFrames() == 0) return;
  // Without a shader to take them the blended matrices stay as they were.
  LerpMatrices(A, B, T, FScratch);
  // DrawShader uploads from BlendedMatrices, so the new mix is swapped in and the old matrices
  // wait in FScratch without a copy. A second swap undoes this when the draw is refused.
  BlendedMatrices.swap(FScratch);
  if (!DrawShader(rci, Tangents, false, false)) BlendedMatrices.swap(FScratch);
}

void TSkinnedMeshObject::DrawShaderGeometry(TRenderContextInfo& rci, const TFGVertexNormalTexIndexList& Group,
                                            bool Tangents, bool ForList) {
  const int32_t corners = Group.Indices.Count();
  if (corners == 0) return;
  const bool ignore = rci.NoColorPass;
  const TIntegerList& normalIdx = Or(Group.NormalIndexList, Group.Indices);
  const TIntegerList& texIdx = Or(Group.TexCoordIndexList, Group.Indices);
  const bool tangents = Tangents && MultiTexturing();
  // Has to come before BinormalList and TangentList are read further down.
  if (tangents) CreateTangentLists();
  // Weights and bone numbers each travel in one four-component texture coordinate, which limits a
  // vertex to four bones.
  const int32_t slots = std::min(FWeightsPerVertex, 4);
  const int32_t bones = BoneTracks.Count();
  // (0, 0, 0, 1) and then the used slots; a bone outside the tracks gets no weight.
  auto weightsOf = [&](int32_t V, TVector4f& W, TVector4f& B) {
    W = {0, 0, 0, 1};
    B = {0, 0, 0, 1};
    for (int32_t j = 0; V < FWeightCount && j < slots; ++j) {
      const TVertexBoneWeight& e = Weight(V, j);
      // The first zero weight ends the search, so used slots must be packed to the front. Bone 5
      // at 0.75 followed by bone 2 at 0.25 gives W = (0.75, 0.25, 0, 1) and B = (5, 2, 0, 1).
      if (e.Weight == 0) break;
      const bool known = e.BoneID >= 0 && e.BoneID < bones;
      W[j] = known ? e.Weight : 0;
      B[j] = known ? static_cast<float>(e.BoneID) : 0;
    }
  };
  // A compiled list gets three more corners, all at the origin. They form a triangle without area,
  // so it covers no pixels.
  const int32_t extra = ForList ? 3 : 0;
  // Without display lists the unrolled arrays are kept from draw to draw while their size fits.
  // With them the arrays are filled again, which happens only while a list is being compiled or
  // could not be allocated.
  if (UseArrays && (UnrolledPositions.Count() != corners + extra || UseDisplayLists)) {
    // Setting the count first cuts off extra corners left by an earlier fill, so they do not pile
    // up.
    UnrolledPositions.SetCount(corners);
    UnrolledNormals.SetCount(corners);
    UnrolledTexCoords.SetCount(corners);
    for (int32_t k = 0; k < corners; ++k) {
      UnrolledPositions[k] = Positions[Group.Indices[k]];
      UnrolledNormals[k] = At(Normals, normalIdx, k);
      UnrolledTexCoords[k] = At(TextureCoords, texIdx, k);
    }
    if (tangents) {
      UnrolledBinormals->SetCount(corners);
      UnrolledTangents->SetCount(corners);
      for (int32_t k = 0; k < corners; ++k) {
        (*UnrolledBinormals)[k] = At(*BinormalList(), Group.Indices, k);
        (*UnrolledTangents)[k] = At(*TangentList(), Group.Indices, k);
      }
    }
    for (int32_t e = 0; e < extra; ++e) {
      UnrolledPositions.Add(0, 0, 0);
      UnrolledNormals.Add(1, 0, 0);
      UnrolledTexCoords.Add(0, 0, 0);
    }
  }
  // The weights are built once. All four weight and bone arrays hang on this one test, so clearing
  // UnrolledWeights is what makes them be built again.
  if (UseArrays && UnrolledWeights.empty()) {
    UnrolledWeights.resize(static_cast<size_t>(corners + extra), TVector4f{0, 0, 0, 1});
    UnrolledBoneIndices.resize(static_cast<size_t>(corners + extra), TVector4f{0, 0, 0, 1});
    for (int32_t k = 0; k < corners; ++k)
      weightsOf(Group.Indices[k], UnrolledWeights[static_cast<size_t>(k)], UnrolledBoneIndices[static_cast<size_t>(k)]);
    VertexWeights.resize(static_cast<size_t>(Positions.Count()));
    VertexBoneIndices.resize(static_cast<size_t>(Positions.Count()));
    for (int32_t v = 0; v < Positions.Count(); ++v)
      weightsOf(v, VertexWeights[static_cast<size_t>(v)], VertexBoneIndices[static_cast<size_t>(v)]);
  }
  const bool multi = MultiTexturing();
  if (UseArrays && ignore) {
    // GL would read past the end of weight arrays shorter than the positions, so a mismatch draws
    // nothing.
    if (!multi || VertexWeights.size() != static_cast<size_t>(Positions.Count())) return;
    GL->glVertexPointer(3, GL_FLOAT, 0, Positions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    PointerOnUnit(FWeightUnit, 4, VertexWeights.data());
    PointerOnUnit(FBoneIndexUnit, 4, VertexBoneIndices.data());
    GL->glDrawElements(GL_TRIANGLES, corners, GL_UNSIGNED_INT, Group.Indices.List());
    DisableUnit(FWeightUnit);
    DisableUnit(FBoneIndexUnit);
    GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    return;
  }
  if (UseArrays) {
    // Draws no more corners than both arrays hold: 39 positions with 36 weights give 36, which
    // leaves out just the extra triangle.
    const int32_t n = std::min<int32_t>(UnrolledPositions.Count(), static_cast<int32_t>(UnrolledWeights.size()));
    if (!multi || n < corners) return;
    GL->glVertexPointer(3, GL_FLOAT, 0, UnrolledPositions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glNormalPointer(GL_FLOAT, 0, UnrolledNormals.List());
    GL->glEnableClientState(GL_NORMAL_ARRAY);
    GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    GL->glTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), UnrolledTexCoords.List());
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    PointerOnUnit(FWeightUnit, 4, UnrolledWeights.data());
    PointerOnUnit(FBoneIndexUnit, 4, UnrolledBoneIndices.data());
    if (tangents && UnrolledBinormals->Count() >= n && UnrolledTangents->Count() >= n) {
      PointerOnUnit(BinormalSlot(), 3, UnrolledBinormals->List());
      PointerOnUnit(TangentSlot(), 3, UnrolledTangents->List());
    }
    GL->glDrawArrays(GL_TRIANGLES, 0, n);
    for (int unit : {0, FWeightUnit, FBoneIndexUnit}) DisableUnit(unit);
    if (tangents) {
      DisableUnit(BinormalSlot());
      DisableUnit(TangentSlot());
    }
    // DisableUnit moved the active client unit, so unit 0 is made active again for the code that
    // draws next.
    GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    return;
  }
  // Weights and bone numbers can only travel on further texture units, so without multitexturing
  // nothing is drawn.
  if (!multi) return;
  GL->glBegin(GL_TRIANGLES);
  for (int32_t k = 0; k < corners; ++k) {
    const int32_t v = Group.Indices[k];
    if (!ignore) {
      SendNormalAndTexCoord(Normals, normalIdx, TextureCoords, texIdx, k);
    }
    TVector4f w, b;
    weightsOf(v, w, b);
    GL->glMultiTexCoord4fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(FWeightUnit), &w.X);
    GL->glMultiTexCoord4fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(FBoneIndexUnit), &b.X);
    GL->glVertex3fv(&Positions[v].X);
  }
  GL->glEnd();
}

}  // namespace kvr
