// GL drawing of mesh objects, face groups and the fast morph-target path: fixed-function client
// arrays and immediate mode. Every array is bound or sent only when it holds an entry per
// position, and every index is checked before GL reads through it, so damaged or half-built
// data draws less instead of making GL read outside the lists.
#include <algorithm>
#include <cstdint>

#include "models/KVRMeshObjects.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// Indexed by a group's Primitive, so the order here must follow the fp constants. The DrawGroup
// methods return on values above fpQuads before they index it.
constexpr GLenum PrimitiveModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLES, GL_TRIANGLE_FAN, GL_QUADS};

bool MultiTexturing() { return KVRGLExtensions.ARB_multitexture && GL->glActiveTextureARB != nullptr; }

// Both entry points are required, because a lock that could not be released again would be
// useless.
bool LockedArrays() {
  return KVRGLExtensions.EXT_compiled_vertex_array && GL->glLockArraysEXT != nullptr && GL->glUnlockArraysEXT != nullptr;
}

// The texture-coordinate mapping in force: its mode and the units it addresses (never 0).
uint32_t MappingState() { return (static_cast<uint32_t>(CurrentTexCoordMode()) + 1) << 16 | (TexUnitMask() & 0xFFFF); }

// Whether every index addresses one of Count entries.
bool IndicesBelow(const TIntegerList& Indices, int32_t Count) {
  const int32_t* p = Indices.List();
  // Starting at 0 and -1 lets an empty list pass for a Count of 0 or more. With Count 5, the
  // indices 0, 5, 2 give hi = 5 and fail.
  int32_t lo = 0, hi = -1;
  for (int32_t i = 0, n = Indices.Count(); i < n; ++i) {
    lo = std::min(lo, p[i]);
    hi = std::max(hi, p[i]);
  }
  return lo >= 0 && hi < Count;
}

bool Has(const TAffineVectorList& List, int32_t Index) { return Index >= 0 && Index < List.Count(); }

// Immediate-mode values of one vertex; an entry that is missing is not sent.
void SendNormal(const TAffineVectorList& Normals, int32_t Index) {
  if (Has(Normals, Index)) GL->glNormal3fv(&Normals[Index].X);
}

void SendTexCoord(const TAffineVectorList& Coords, int32_t Index) {
  if (Has(Coords, Index)) mtTexCoord2fv(&Coords[Index].X);
}

void SendOnUnit(TAffineVectorList* Set, int Unit, int32_t Index) {
  // GL numbers its texture units consecutively, so unit 2 becomes GL_TEXTURE0_ARB + 2. A null set,
  // a missing entry or absent multitexturing sends nothing, and GL keeps the unit's previous
  // coordinate.
  if (Set != nullptr && Has(*Set, Index) && MultiTexturing())
    GL->glMultiTexCoord3fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(Unit), &(*Set)[Index].X);
}

// Binormal and tangent of a vertex on their units, when the frame is built and has the vertex.
void SendTangentFrame(TMeshObject& Mesh, int32_t Index) {
  if (!Mesh.TangentFrameReady) return;
  const int32_t n = Mesh.Positions.Count();
  auto set = [&](int Slot) -> TAffineVectorList* {
    // The slot is tested against the current count first, because ExtraCoordSet creates the sets
    // up to the slot it is asked for, and drawing must not add sets to the mesh.
    if (Slot < 0 || Slot >= Mesh.ExtraCoordCount()) return nullptr;
    TAffineVectorList* list = Mesh.ExtraCoordSet(Slot);
    return list->Count() == n ? list : nullptr;
  };
  // The slot number doubles as the texture unit: a binormal in slot 2 is sent on unit 2.
  SendOnUnit(set(Mesh.BinormalSlot()), Mesh.BinormalSlot(), Index);
  SendOnUnit(set(Mesh.TangentSlot()), Mesh.TangentSlot(), Index);
}

// A process-wide counter of group-by-material draws; 0 never stamps a group.
uint32_t GroupDrawCounter = 1;

}  // namespace

// ---- Arrays ----------------------------------------------------------------------------------

void TMeshObject::BindArrays(TRenderContextInfo& rci, bool Force) {
  const int32_t n = Positions.Count();
  const bool ignoreMaterials = rci.NoColorPass;
  const bool picking = rci.DrawState == dsPicking;
  // Groups of one mesh call this in turn. After the first has bound the arrays, later calls just
  // re-send the texture coordinates, and that when the mapping has changed since, as a material
  // applied between two groups may do. A stamp of 0 matches no MappingState, whose upper half is
  // at least 1.
  if (!Force && FArraysBound) {
    if (!ignoreMaterials && !picking && FBound.TexCoords && MappingState() != FMappingStamp) {
      mtTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), TextureCoords.List());
      mtEnableClientState(GL_TEXTURE_COORD_ARRAY);
      FMappingStamp = MappingState();
    }
    return;
  }
  FBound = {};
  // GL reads the enabled arrays with one shared index, so a list that is shorter or longer than
  // the positions is left disabled instead of bound.
  auto perPosition = [n](int32_t Count) { return n > 0 && Count == n; };
  if (n > 0) {
    GL->glVertexPointer(3, GL_FLOAT, 0, Positions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    FBound.Vertices = true;
  } else {
    GL->glDisableClientState(GL_VERTEX_ARRAY);
  }
  // A pass without colour needs positions alone. The other arrays are switched off explicitly, so
  // pointers left enabled by earlier drawing are not read.
  if (ignoreMaterials) {
    GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_COLOR_ARRAY);
    mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
  } else {
    if (perPosition(Normals.Count())) {
      GL->glNormalPointer(GL_FLOAT, 0, Normals.List());
      GL->glEnableClientState(GL_NORMAL_ARRAY);
      FBound.Normals = true;
    } else {
      GL->glDisableClientState(GL_NORMAL_ARRAY);
    }
    if (perPosition(VertexColors.Count())) {
      GL->glColorPointer(4, GL_FLOAT, 0, VertexColors.List());
      GL->glEnableClientState(GL_COLOR_ARRAY);
      FBound.Colors = true;
    } else {
      GL->glDisableClientState(GL_COLOR_ARRAY);
    }
    if (perPosition(TextureCoords.Count())) {
      // Two components are read from each entry, while the stride of a whole TAffineVector steps
      // over the third.
      mtTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), TextureCoords.List());
      mtEnableClientState(GL_TEXTURE_COORD_ARRAY);
      FBound.TexCoords = true;
    } else {
      mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // glClientActiveTextureARB selects the unit that the next pointer and enable calls act on.
    // Extra set i goes to unit i after the main and lightmap coordinates, so the later call wins:
    // a full set 1 replaces the lightmap pointer on unit 1.
    if (MultiTexturing()) {
      if (perPosition(LightmapCoords.Count())) {
        GL->glClientActiveTextureARB(GL_TEXTURE1_ARB);
        GL->glTexCoordPointer(2, GL_FLOAT, sizeof(TTexPoint), LightmapCoords.List());
        GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        FBound.Lightmap = true;
      }
      for (int i = 0; i < FExtraCount; ++i) {
        if (!perPosition(FExtra[i]->Count())) continue;
        GL->glClientActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(i));
        GL->glTexCoordPointer(3, GL_FLOAT, sizeof(TAffineVector), FExtra[i]->List());
        GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // One bit per set records what was enabled, so UnbindArrays can undo exactly that.
        FBound.ExtraSets |= 1u << i;
      }
      GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
  }
  // The lock tells GL that entries 0 to n-1 stay as they are until UnbindArrays unlocks them, so
  // it comes after the pointers are set. Meshes with lightmap coordinates go unlocked.
  if (LockedArrays() && LightmapCoords.Count() == 0 && n > 0) {
    GL->glLockArraysEXT(0, n);
    FBound.Locked = true;
  }
  // The index -1 and the cleared unit flag belong together: a group whose slot is -1 then matches
  // at once in ApplyLightmap, with nothing to switch off.
  FCurrentLightmapIndex = -1;
  FArraysBound = true;
  FLightmapUnitEnabled = false;
  if (!picking) FMappingStamp = MappingState();
}

// Undoes what FBound recorded and leaves other client state alone. It returns at once when nothing
// is bound, so DrawMesh can call it for each layout, including those that draw nothing.
void TMeshObject::UnbindArrays(TRenderContextInfo& rci) {
  if (!FArraysBound) return;
  DisableLightmapUnit(rci);
  if (FBound.Locked) GL->glUnlockArraysEXT();
  if (FBound.Vertices) GL->glDisableClientState(GL_VERTEX_ARRAY);
  if (FBound.Normals) GL->glDisableClientState(GL_NORMAL_ARRAY);
  if (FBound.Colors) GL->glDisableClientState(GL_COLOR_ARRAY);
  if (FBound.TexCoords) mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (MultiTexturing() && (FBound.Lightmap || FBound.ExtraSets != 0)) {
    if (FBound.Lightmap) {
      GL->glClientActiveTextureARB(GL_TEXTURE1_ARB);
      GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Walks the recorded bits up to the maximum and not FExtraCount, so the result does not depend
    // on the number of sets at this moment.
    for (int i = 0; i < MaxExtraCoordSets; ++i) {
      if ((FBound.ExtraSets & (1u << i)) == 0) continue;
      GL->glClientActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(i));
      GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    GL->glClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  FBound = {};
  FArraysBound = false;
}

// Turns on texturing for unit 1 and makes unit 0 active again, which the other drawing code relies
// on. The flag makes repeated calls free.
void TMeshObject::EnableLightmapUnit(TRenderContextInfo& rci) {
  if (!MultiTexturing() || rci.NoColorPass || FLightmapUnitEnabled) return;
  GL->glActiveTextureARB(GL_TEXTURE1_ARB);
  GL->glEnable(GL_TEXTURE_2D);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  FLightmapUnitEnabled = true;
}

void TMeshObject::DisableLightmapUnit(TRenderContextInfo&) {
  // The flag is set solely where multitexturing was found, so it is enough of a test before the
  // ARB calls.
  if (!FLightmapUnitEnabled) return;
  GL->glActiveTextureARB(GL_TEXTURE1_ARB);
  GL->glDisable(GL_TEXTURE_2D);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  FLightmapUnitEnabled = false;
}

// ---- Mesh objects ----------------------------------------------------------------------------

void TMeshObject::PrepareGroupTextures(TRenderContextInfo& rci) {
  if (Layout != mlFaceGroups || rci.MaterialLibrary == nullptr) return;
  for (int i = 0; i < Groups.Count(); ++i)
    if (TKVRLibMaterial* lib = Groups.GetItem(i)->MaterialEntry) lib->PrepareTexture();
}

void TMeshObject::DrawPlain(TRenderContextInfo&) {
  const int32_t n = Positions.Count();
  const bool normals = Normals.Count() == n;
  const bool colors = VertexColors.Count() == n;
  const bool texCoords = TextureCoords.Count() == n;
  const bool multi = MultiTexturing();
  // Without separate indices the positions themselves form the triangles. GL ignores an unfinished
  // last one: 7 positions under mlTriangles draw 2 triangles.
  GL->glBegin(Layout == mlTriangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP);
  for (int32_t i = 0; i < n; ++i) {
    if (normals) GL->glNormal3fv(&Normals[i].X);
    if (colors) GL->glColor4fv(&VertexColors[i].X);
    if (FExtraCount == 0) {
      if (texCoords) mtTexCoord2fv(&TextureCoords[i].X);
    } else {
      // Every set is sent only when it has an entry per position.
      if (FExtra[0]->Count() == n && multi) {
        GL->glMultiTexCoord3fvARB(GL_TEXTURE0_ARB, &(*FExtra[0])[i].X);
      } else if (texCoords) {
        mtTexCoord2fv(&TextureCoords[i].X);
      }
      for (int k = 1; k < FExtraCount; ++k)
        if (FExtra[k]->Count() == n) SendOnUnit(FExtra[k], k, i);
    }
    // The position goes last, because glVertex emits the vertex with whatever normal, colour and
    // coordinates are current at that moment.
    GL->glVertex3fv(&Positions[i].X);
  }
  GL->glEnd();
}

void TMeshObject::DrawFaceGroups(TRenderContextInfo& rci) {
  TKVRMaterialLibrary* library = rci.MaterialLibrary;
  const int count = Groups.Count();
  if (library == nullptr) {
    for (int i = 0; i < count; ++i) Groups.GetItem(i)->DrawGroup(rci);
    return;
  }
  // Draws the groups once per pass their library material asks for (one pass without one).
  auto drawPasses = [&rci](TKVRLibMaterial* material, const std::vector<TFaceGroup*>& set) {
    if (material != nullptr) material->Apply(rci);
    // UnApply returning true asks for another pass. A two-pass material therefore gives Apply,
    // draw, UnApply (true), draw, UnApply (false), while a null material draws the set once.
    do {
      for (TFaceGroup* g : set) g->DrawGroup(rci);
    } while (material != nullptr && material->UnApply(rci));
  };
  std::vector<TFaceGroup*> set;
  // Bit 0 collects groups by material even when they are not neighbours. Materials A, B, A are
  // drawn as groups 0 and 2 under one Apply and then group 1, so the drawing order can differ from
  // the list order.
  if ((DrawOptions & 1) != 0) {
    const auto stamp = static_cast<int32_t>(GroupDrawCounter);
    // The stamp of this draw marks a group as done, which saves clearing marks beforehand. The
    // counter goes back to 1 after 0x7FFFFFFF, so it stays positive as an int32_t.
    if (++GroupDrawCounter == 0 || GroupDrawCounter > 0x7FFFFFFFu) GroupDrawCounter = 1;
    for (int i = 0; i < count; ++i) {
      TFaceGroup* first = Groups.GetItem(i);
      if (first->DrawStamp == stamp) continue;
      set.clear();
      for (int j = i; j < count; ++j) {
        TFaceGroup* g = Groups.GetItem(j);
        if (g->DrawStamp != stamp && g->MaterialEntry == first->MaterialEntry) {
          g->DrawStamp = stamp;
          set.push_back(g);
        }
      }
      drawPasses(first->MaterialEntry, set);
    }
  } else {
    for (int i = 0; i < count;) {
      TKVRLibMaterial* material = Groups.GetItem(i)->MaterialEntry;
      set.clear();
      int j = i;
      // The list order is kept here and just neighbours with the same material share an Apply: A,
      // A, B, A gives three. Groups without a material are handled singly. The do loop takes at
      // least one group, so i advances.
      do {
        set.push_back(Groups.GetItem(j++));
      } while (material != nullptr && j < count && Groups.GetItem(j)->MaterialEntry == material);
      drawPasses(material, set);
      i = j;
    }
  }
  // Materials may have changed face culling, so it is brought back to what the buffer asks for,
  // through the state cache so that the cache stays in step with GL.
  if (TKVRStateCache* states = rci.GLStates) {
    if (states->IsEnabled(capCullFace) && !rci.BufferFaceCulling) {
      states->Disable(capCullFace);
    } else if (!states->IsEnabled(capCullFace) && rci.BufferFaceCulling) {
      states->Enable(capCullFace);
    }
  }
}

void TMeshObject::DrawMesh(TRenderContextInfo& rci) {
  // Client arrays may have been used by other drawing since the last call, so what this mesh
  // remembers about them is dropped and the first BindArrays sets everything up again.
  FArraysBound = false;
  FMappingStamp = 0;
  switch (Layout) {
    case mlTriangles:
    case mlStrip:
      if (Positions.Count() > 0) {
        BindArrays(rci, false);
        DrawPlain(rci);
      }
      break;
    case mlFaceGroups:
      // Arrays are not bound here: index-list groups bind them when they are first needed, and the
      // immediate-mode groups do without.
      DrawFaceGroups(rci);
      break;
    default:
      break;
  }
  UnbindArrays(rci);
}

// ---- Face groups -----------------------------------------------------------------------------

void TFaceGroup::ApplyLightmap(TRenderContextInfo& rci) {
  TMeshObject* mesh = MeshObject();
  if (mesh == nullptr || !MultiTexturing() || rci.NoColorPass || rci.LightmapLibrary == nullptr) return;
  if (mesh->CurrentLightmapIndex() == LightmapSlot) return;
  // Recorded before the slot is checked, so following groups with the same slot return early, even
  // if the library does not hold it.
  mesh->SetCurrentLightmapIndex(LightmapSlot);
  TKVRLibMaterials& lightmaps = rci.LightmapLibrary->Materials();
  // A slot the library does not hold binds no lightmap.
  if (LightmapSlot < 0 || LightmapSlot >= lightmaps.Count()) {
    mesh->DisableLightmapUnit(rci);
    return;
  }
  BindLightmapTexture(lightmaps.GetItems(LightmapSlot)->Material().GetTexture(), rci);
  mesh->EnableLightmapUnit(rci);
}

void TFaceGroup::BindLightmapTexture(TKVRTexture* Texture, TRenderContextInfo& rci) {
  if (!MultiTexturing() || Texture == nullptr) return;
  GL->glActiveTextureARB(GL_TEXTURE1_ARB);
  const GLuint name = Texture->GetHandle();
  if (rci.GLStates != nullptr) {
    // Going through the cache keeps its record of unit 1 correct. Without a cache the texture is
    // bound directly, on the unit made active above.
    rci.GLStates->SetTextureBinding(1, GL_TEXTURE_2D, name);
  } else {
    GL->glBindTexture(GL_TEXTURE_2D, name);
  }
  // The environment mode belongs to the active unit, so it is set while unit 1 is selected.
  // Modulate multiplies: a lightmap value of 0.5 halves the colour coming from unit 0.
  GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

void TFGVertexIndexList::DrawGroup(TRenderContextInfo& rci) {
  TMeshObject* mesh = MeshObject();
  if (mesh == nullptr || Indices.Count() == 0 || Primitive > fpQuads) return;
  // glDrawElements reads through the indices without checking them, so a single index out of range
  // drops the whole group.
  if (!IndicesBelow(Indices, mesh->Positions.Count())) return;
  // The arrays come first: a fresh bind resets the current lightmap index and unit flag, which
  // would undo the record ApplyLightmap has just made.
  mesh->BindArrays(rci, false);
  ApplyLightmap(rci);
  GL->glDrawElements(PrimitiveModes[Primitive], Indices.Count(), GL_UNSIGNED_INT, Indices.List());
}

void TFGVertexNormalTexIndexList::DrawGroup(TRenderContextInfo&) {
  TMeshObject* mesh = MeshObject();
  if (mesh == nullptr || Primitive > fpQuads) return;
  const TIntegerList& normalIndices = NormalIndices();
  const TIntegerList& texIndices = TexCoordIndices();
  const bool texCoords = mesh->TextureCoords.Count() > 0;
  GL->glBegin(PrimitiveModes[Primitive]);
  for (int32_t k = 0; k < Indices.Count(); ++k) {
    // Corner k takes its position from Indices[k], but its normal and texture coordinate through
    // their own index lists, so one position can carry different values in different triangles.
    // Client arrays allow one index per vertex, hence immediate mode.
    const int32_t v = Indices[k];
    if (!Has(mesh->Positions, v)) continue;
    if (k < normalIndices.Count()) SendNormal(mesh->Normals, normalIndices[k]);
    if (texCoords) {
      if (k < texIndices.Count()) SendTexCoord(mesh->TextureCoords, texIndices[k]);
      // The tangent frame is stored per position, so it is looked up by v and not by the corner.
      SendTangentFrame(*mesh, v);
    }
    GL->glVertex3fv(&mesh->Positions[v].X);
  }
  GL->glEnd();
}

void TFGIndexTexCoordList::DrawGroup(TRenderContextInfo&) {
  TMeshObject* mesh = MeshObject();
  if (mesh == nullptr || Primitive > fpQuads) return;
  const int32_t n = mesh->Positions.Count();
  // With no positions this is true for empty colours, but then no v passes the range test below
  // and nothing is read.
  const bool colors = mesh->VertexColors.Count() == n;
  const bool normals = mesh->Normals.Count() == n;
  GL->glBegin(PrimitiveModes[Primitive]);
  for (int32_t k = 0; k < Indices.Count(); ++k) {
    const int32_t v = Indices[k];
    if (v < 0 || v >= n) continue;
    // The group's own coordinates are stored per corner and read by k, while colours and normals
    // belong to positions and are read by v.
    SendTexCoord(GroupTexCoords, k);
    if (colors) GL->glColor4fv(&mesh->VertexColors[v].X);
    if (normals) {
      GL->glNormal3fv(&mesh->Normals[v].X);
      SendTangentFrame(*mesh, v);
    }
    GL->glVertex3fv(&mesh->Positions[v].X);
  }
  GL->glEnd();
}

// ---- The list ------------------------------------------------------------------------------

void TMeshObjectList::PrepareGroupTexturesAll(TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i)
    if (ItemAt(i)->Visible) ItemAt(i)->PrepareGroupTextures(rci);
}

void TMeshObjectList::DrawAll(TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i)
    if (ItemAt(i)->Visible) ItemAt(i)->DrawMesh(rci);
}

// Draws one morph target of the first mesh through its first group, as plain triangles and without
// applying materials. It returns before touching client state if the types, the layout or the
// target number do not fit.
void TMeshObjectList::DrawMorphTargetFast(TRenderContextInfo& rci, int Target) {
  if (Count() == 0) return;
  auto* mesh = dynamic_cast<TMorphableMeshObject*>(ItemAt(0));
  if (mesh == nullptr || mesh->Layout != mlFaceGroups || mesh->Groups.Count() == 0) return;
  auto* group = dynamic_cast<TFGIndexTexCoordList*>(mesh->Groups.GetItem(0));
  if (group == nullptr || Target < 0 || Target >= mesh->MorphTargets.Count()) return;
  const TAffineVectorList& positions = mesh->MorphTargets.TargetAt(Target)->Positions;
  const TIntegerList& indices = group->Indices;
  const int32_t n = indices.Count();
  // The indices are checked against the target's own positions, because those are what GL will
  // read and their count may differ from the mesh's.
  if (n == 0 || !IndicesBelow(indices, positions.Count())) return;
  const bool locked = LockedArrays();
  if (rci.NoColorPass) {
    GL->glVertexPointer(3, GL_FLOAT, 0, positions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    if (locked) GL->glLockArraysEXT(0, positions.Count());
    GL->glDrawElements(GL_TRIANGLES, n, GL_UNSIGNED_INT, indices.List());
    if (locked) GL->glUnlockArraysEXT();
  } else {
    // Texture coordinates are stored per corner, so there must be one for each index.
    if (group->GroupTexCoords.Count() < n) return;
    if (FlatMorphPositions == nullptr) FlatMorphPositions = new TAffineVectorList();
    FlatMorphPositions->SetCount(n);
    // One index cannot serve positions per vertex and coordinates per corner, so the positions are
    // written out per corner: indices 2, 0, 2 become P2, P0, P2. The buffer belongs to the list
    // and is used again by later calls.
    for (int32_t i = 0; i < n; ++i) (*FlatMorphPositions)[i] = positions[indices[i]];
    GL->glVertexPointer(3, GL_FLOAT, 0, FlatMorphPositions->List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    mtTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), group->GroupTexCoords.List());
    mtEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (locked) GL->glLockArraysEXT(0, n);
    GL->glDrawArrays(GL_TRIANGLES, 0, n);
    if (locked) GL->glUnlockArraysEXT();
    mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  GL->glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace kvr
