/*
 * Turns triangle strips into separate triangles, and draws a mesh scene object from a single list
 * of interleaved vertices. The strip conversions stand alone: they expand positions or indices
 * through one table of corner numbers. For the mesh, edits to the vertex list reach the object as
 * change notices, which drop its cached dimensions before the scene object's own handling runs.
 * Drawing points the GL client arrays straight into the list's memory, so the entry layout and the
 * strides must agree.
 */
#include "models/KVRMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "models/KVRMeshObjects.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// Gives the corner numbers of the strip's triangles, three per triangle with odd ones turned: 4
// entries give 0, 1, 2 and then 3, 2, 1.
std::vector<int32_t> StripEntries(int32_t Count) {
  std::vector<int32_t> entries;
  PrimitiveCornerEntries(fpStrip, Count, entries);
  return entries;
}

}  // namespace

void ConvertStripToList(const TAffineVectorList& Strip, TAffineVectorList& List) {
  const std::vector<int32_t> entries = StripEntries(Strip.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) List.Add(Strip[e]);
}

void ConvertStripToList(const TIntegerList& Strip, TIntegerList& List) {
  const std::vector<int32_t> entries = StripEntries(Strip.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) List.Add(Strip[e]);
}

void ConvertIndexedStripToList(const TAffineVectorList& Vertices, const TIntegerList& Indices, TAffineVectorList& List) {
  const std::vector<int32_t> entries = StripEntries(Indices.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) {
    const int32_t i = Indices[e];
    // A bad index still appends a vector, so the output stays in groups of three and later
    // triangles don't shift.
    List.Add(i >= 0 && i < Vertices.Count() ? Vertices[i] : TAffineVector{0, 0, 0});
  }
}

}  // namespace kvr

// ---- TVertexList -----------------------------------------------------------------------------

namespace kvr {

void TVertexList::Add(const TAffineVector& Position, const TAffineVector& Normal, const TVector4f& Color,
                      const TTexPoint& TexCoord) {
  // Capacity is counted here and grows in steps of 256: the first entry reserves 256, the 257th
  // 512. Each call also sends a notice, so bulk filling belongs between BeginUpdate and EndUpdate,
  // as in the mesh's constructor.
  if (Count() == FCapacity) {
    FCapacity += FGrowthDelta;
    FEntries.reserve(static_cast<size_t>(FCapacity));
  }
  FEntries.push_back(TVertexData{TexCoord, Color, Normal, Position});
  NotifyChange(this);
}

void TVertexList::Clear() {
  // Swapping with an empty temporary releases the memory, which clear() would keep.
  std::vector<TVertexData>().swap(FEntries);
  FCapacity = 0;
  NotifyChange(this);
}

void TVertexList::CalcBounds(TAffineVector& Min, TAffineVector& Max) const {
  // Starting from inverted infinities lets the first vertex set both bounds on each axis.
  constexpr float inf = std::numeric_limits<float>::infinity();
  Min = {inf, inf, inf};
  Max = {-inf, -inf, -inf};
  for (const TVertexData& v : FEntries)
    for (int a = 0; a < 3; ++a) {
      Min[a] = std::min(Min[a], v.Coord[a]);
      Max[a] = std::max(Max[a], v.Coord[a]);
    }
}

void TVertexList::Assign(const TPersistent* Source) {
  if (const auto* list = dynamic_cast<const TVertexList*>(Source)) {
    if (list == this) return;
    FEntries = list->FEntries;
    // The capacity becomes the exact count, so after copying 300 entries the next Add raises it to
    // 556.
    FCapacity = list->Count();
    return;
  }
  TKVRUpdateAbleObject::Assign(Source);
}

// ---- TKVRMesh --------------------------------------------------------------------------------

TKVRMesh::TKVRMesh(TComponent* Owner) : TKVRSceneObject(Owner), FVertices(std::make_unique<TVertexList>(this)) {
  const TAffineVector normal{0, 0, 1};
  const TVector4f color{0, 0, 0, 0};
  FVertices->BeginUpdate();
  FVertices->Add({1, 0, 0}, normal, color, {0, 0});
  FVertices->Add({0, 1, 0}, normal, color, {0, 0});
  FVertices->Add({0, 0, 1}, normal, color, {0, 0});
  FVertices->EndUpdate();
}

TKVRMesh::~TKVRMesh() = default;

void TKVRMesh::SetMode(TMeshMode Value) {
  if (Value == FMode) return;
  FMode = Value;
  StructureChanged();
}

void TKVRMesh::SetVertexMode(TVertexMode Value) {
  if (Value == FVertexMode) return;
  FVertexMode = Value;
  StructureChanged();
}

void TKVRMesh::Assign(const TPersistent* Source) {
  if (const auto* mesh = dynamic_cast<const TKVRMesh*>(Source)) {
    FVertices->Assign(mesh->FVertices.get());
    FMode = mesh->FMode;
    FVertexMode = mesh->FVertexMode;
    // Needed because copying the vertex list sends no notice; without it the old dimensions would
    // stay cached.
    StructureChanged();
    return;
  }
  TKVRSceneObject::Assign(Source);
}

void TKVRMesh::NotifyChange(TObject* Sender) {
  if (FVertices != nullptr && Sender == FVertices.get()) {
    StructureChanged();
    return;
  }
  TKVRSceneObject::NotifyChange(Sender);
}

void TKVRMesh::StructureChanged() {
  // Invalidated first, so that a dimension query made during the inherited call recomputes from
  // the current vertices.
  FDimensions.Invalidate();
  TKVRSceneObject::StructureChanged();
}

void TKVRMesh::AxisAlignedDimensionsUnscaled(TVector4f& Out) {
  // The extents are measured from the origin, not from the box's centre: x from -3 to 1 gives 3.
  FDimensions.Get(Out, [this](TAffineVector& Min, TAffineVector& Max) { FVertices->CalcBounds(Min, Max); });
}

void TKVRMesh::BuildList(TRenderContextInfo& rci) {
  TKVRSceneObject::BuildList(rci);
  const int32_t n = FVertices->Count();
  // Leaves before any client state changes; the First... pointers below need at least one entry.
  if (n == 0) return;
  const bool direct = HasStyle(osDirectDraw);
  if (direct) FVertices->EnterLockSection();
  // Each array steps by a whole 48-byte entry: texture coordinate at byte 0, colour at 8, normal
  // at 24, position at 36.
  constexpr GLsizei stride = sizeof(TVertexData);
  const TVertexData* first = FVertices->FirstEntry();
  const bool normals = FVertexMode != vmV && FVertexMode != vmVT;
  const bool colors = FVertexMode == vmVNC || FVertexMode == vmVNCT || FVertexMode == vmVNT;
  const bool texCoords = FVertexMode == vmVNCT || FVertexMode == vmVNT || FVertexMode == vmVT;
  // The interleaved layout set up array by array with the entry size as stride (vmVT too, which
  // reads the texture coordinate and position of each 48-byte entry).
  GL->glVertexPointer(3, GL_FLOAT, stride, FVertices->FirstVertex());
  GL->glEnableClientState(GL_VERTEX_ARRAY);
  if (normals) {
    GL->glNormalPointer(GL_FLOAT, stride, FVertices->FirstNormal());
    GL->glEnableClientState(GL_NORMAL_ARRAY);
  }
  if (colors) {
    GL->glColorPointer(4, GL_FLOAT, stride, FVertices->FirstColor());
    GL->glEnableClientState(GL_COLOR_ARRAY);
  }
  if (texCoords) {
    GL->glTexCoordPointer(2, GL_FLOAT, stride, &first->TexCoord.S);
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  const bool colorMaterial = FVertexMode == vmVNC || FVertexMode == vmVNCT;
  TKVRStateCache* states = rci.GLStates;
  GLenum face = GL_FRONT_AND_BACK, mode = GL_AMBIENT_AND_DIFFUSE;
  bool wasEnabled = false;
  // With colour material on, vertex colours overwrite GL's ambient and diffuse material. The
  // previous face, mode and enable flag are therefore kept for restoring after the draw, and the
  // material colours are reset both before and after it.
  if (colorMaterial && states != nullptr) {
    face = states->ColorMaterialFace();
    mode = states->ColorMaterialMode();
    wasEnabled = states->IsEnabled(capColorMaterial);
    states->Enable(capColorMaterial);
    states->SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    states->ResetMaterialColors();
  }
  // Indexed by TMeshMode, so the order must follow that enum: mmQuads is 4 and picks GL_QUADS.
  constexpr GLenum modes[] = {GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_TRIANGLES, GL_QUAD_STRIP, GL_QUADS, GL_POLYGON};
  GL->glDrawArrays(modes[FMode], 0, n);
  if (colorMaterial && states != nullptr) {
    states->SetGLState(capColorMaterial, wasEnabled);
    states->SetColorMaterial(face, mode);
    states->ResetMaterialColors();
  }
  // An array left enabled would make later draws read this list's memory, even after it was
  // resized or freed.
  GL->glDisableClientState(GL_VERTEX_ARRAY);
  if (normals) GL->glDisableClientState(GL_NORMAL_ARRAY);
  if (colors) GL->glDisableClientState(GL_COLOR_ARRAY);
  if (texCoords) GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (direct) FVertices->LeaveLockSection();
}

TKVRBaseSceneObject* TKVRMesh::CreateSameClass() const { return NewIfExactly<TKVRMesh>(); }

}  // namespace kvr
