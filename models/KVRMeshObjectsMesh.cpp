// TMeshObject: archive form, triangle access, normals, tangent frames and flattening.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"

namespace kvr {

namespace {

bool InRange(int32_t Index, int32_t Count) { return Index >= 0 && Index < Count; }

// Reads an entry, or a zero vector when the index is out of range. FlattenIndices passes -1 on
// purpose to get that zero.
TAffineVector At(const TAffineVectorList& List, int32_t Index) {
  return InRange(Index, List.Count()) ? List[Index] : TAffineVector{0, 0, 0};
}

// Unit normal of the plane through the corners, facing the side from which A, B, C run
// counter-clockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
TAffineVector PlaneNormal(const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) {
  return AffineVectorNormalize(AffineVectorCrossProduct(AffineVectorSubtract(B, A), AffineVectorSubtract(C, A)));
}

}  // namespace

// A mesh enters its owner's list on construction and leaves it in the destructor. A null owner is
// allowed and leaves it in no list.
TMeshObject::TMeshObject(TMeshObjectList* Owner) : FOwner(Owner) {
  if (Owner != nullptr) Owner->Add(this);
}

TMeshObject::~TMeshObject() {
  Groups.Clear();
  ClearExtraCoords();
  if (FOwner != nullptr) FOwner->Remove(this);
}

// The sets are owned by the mesh and deleted here, so pointers obtained from ExtraCoordSet are
// invalid afterwards.
void TMeshObject::ClearExtraCoords() {
  for (int i = 0; i < FExtraCount; ++i) {
    delete FExtra[i];
    FExtra[i] = nullptr;
  }
  FExtraCount = 0;
}

// Creates missing sets on demand, including those below the one asked for: set 2 on a mesh without
// sets creates 0, 1 and 2. Entries below FExtraCount are therefore non-null. A number outside the
// fixed range gives null.
TAffineVectorList* TMeshObject::ExtraCoordSet(int I) {
  if (I < 0 || I >= MaxExtraCoordSets) return nullptr;
  while (FExtraCount <= I) FExtra[FExtraCount++] = new TAffineVectorList();
  return FExtra[I];
}

void TMeshObject::WriteToArchive(TVirtualWriter& Writer) const {
  TBaseMeshObject::WriteToArchive(Writer);
  // The archive version. Fields follow in the exact order in which ReadFromArchive takes them, so
  // a change here needs a matching change there and a new version number.
  Writer.WriteInteger(2);
  TextureCoords.WriteToArchive(Writer);
  LightmapCoords.WriteToArchive(Writer);
  VertexColors.WriteToArchive(Writer);
  Groups.WriteToArchive(Writer);
  Writer.WriteInteger(Layout);
  Writer.WriteInteger(1);
  Writer.Write(&DrawOptions, 1);
  Writer.WriteInteger(FExtraCount);
  for (int i = 0; i < FExtraCount; ++i) FExtra[i]->WriteToArchive(Writer);
  Writer.WriteInteger(FBinormalSlot);
  Writer.WriteInteger(FTangentSlot);
}

void TMeshObject::ReadFromArchive(TVirtualReader& Reader) {
  TBaseMeshObject::ReadFromArchive(Reader);
  try {
    const int32_t version = Reader.ReadInteger();
    // Version 0 has no lightmap coordinates and versions below 2 have no extra sets or slot
    // numbers. Other versions are refused, since their fields could not be told apart.
    if (version < 0 || version > 2) RaiseUnknownArchiveVersion(version);
    TextureCoords.ReadFromArchive(Reader);
    if (version == 0) {
      LightmapCoords.Clear();
    } else {
      LightmapCoords.ReadFromArchive(Reader);
    }
    VertexColors.ReadFromArchive(Reader);
    Groups.ReadFromArchive(Reader);
    const int32_t layout = Reader.ReadInteger();
    // Checked before the cast to a byte, which would otherwise turn 300 into 44 without notice.
    if (layout < 0 || layout > 255) RaiseMeshReadError("layout " + std::to_string(layout));
    Layout = static_cast<uint8_t>(layout);
    // The value is not used, but it must be consumed to reach the draw options behind it.
    Reader.ReadInteger();
    if (Reader.Read(&DrawOptions, 1) != 1) throw EReadError("Stream read error");
    // Sets from the mesh's earlier contents are removed, and the slots get the defaults that
    // archives before version 2 rely on.
    ClearExtraCoords();
    FBinormalSlot = 2;
    FTangentSlot = 1;
    if (version >= 2) {
      const int32_t sets = Reader.ReadInteger();
      // Checked before the loop, because ExtraCoordSet returns null beyond the maximum and the
      // read would go through that pointer.
      if (sets < 0 || sets > MaxExtraCoordSets) RaiseMeshReadError(std::to_string(sets) + " extra coordinate sets");
      for (int i = 0; i < sets; ++i) ExtraCoordSet(i)->ReadFromArchive(Reader);
      FBinormalSlot = Reader.ReadInteger();
      FTangentSlot = Reader.ReadInteger();
    }
    // Runs last, when the lists that the groups index into have been loaded.
    CheckIndices();
  } catch (...) {
    // A failed read leaves an empty mesh, not a half-filled one, and the caller still receives the
    // exception.
    ClearData();
    ClearExtraCoords();
    throw;
  }
}

void TMeshObject::CheckIndices() const {
  for (int i = 0; i < Groups.Count(); ++i) Groups.GetItem(i)->CheckIndices(*this);
}

void TMeshObject::ClearData() {
  TBaseMeshObject::ClearData();
  Groups.Clear();
  VertexColors.Clear();
  TextureCoords.Clear();
  LightmapCoords.Clear();
  // The extra sets are emptied but stay allocated, so their count and slots survive.
  // ClearExtraCoords is what removes them.
  for (int i = 0; i < FExtraCount; ++i) FExtra[i]->Clear();
}

int TMeshObject::TriangleTotal() const {
  switch (Layout) {
    case mlTriangles:
      return Positions.Count() / 3;
    case mlStrip:
      // Each position after the second adds a triangle: 5 positions make 3. The lower bound of 0
      // covers strips with fewer than two positions.
      return std::max(Positions.Count() - 2, 0);
    case mlFaceGroups: {
      int total = 0;
      for (int i = 0; i < Groups.Count(); ++i) total += Groups.GetItem(i)->TriangleCount();
      return total;
    }
    default:
      return 0;
  }
}

// Turns a mesh-wide triangle number into a group and a number within it. With groups of 4 and 6
// triangles, T = 5 gives the second group and Local = 1. Past the last triangle it returns null
// and leaves Local alone.
TFaceGroup* TMeshObject::GroupOfTriangle(int T, int& Local) const {
  if (T < 0) return nullptr;
  for (int i = 0; i < Groups.Count(); ++i) {
    TFaceGroup* group = Groups.GetItem(i);
    const int n = group->TriangleCount();
    if (T < n) {
      Local = T;
      return group;
    }
    T -= n;
  }
  return nullptr;
}

namespace {

// The corners of triangle T of a triangle list or strip of Count vertices.
bool PlainCorners(uint8_t Layout, int T, int Count, int Corners[3]) {
  if (T < 0) return false;
  // The last corner must exist too: T = 2 uses corners 6, 7 and 8 and so needs at least 9
  // vertices.
  if (Layout == mlTriangles && 3 * T + 2 < Count) {
    Corners[0] = 3 * T, Corners[1] = 3 * T + 1, Corners[2] = 3 * T + 2;
    return true;
  }
  if (Layout == mlStrip && T + 2 < Count) {
    Corners[0] = T, Corners[1] = T + 1, Corners[2] = T + 2;
    return true;
  }
  return false;
}

void ReadPlain(const TAffineVectorList& List, const int Corners[3], TAffineVector& A, TAffineVector& B,
               TAffineVector& C) {
  // The three corners are checked before the first is copied, so the outputs are either set
  // together or left as the caller had them.
  for (int k = 0; k < 3; ++k)
    if (!InRange(Corners[k], List.Count())) return;
  A = List[Corners[0]], B = List[Corners[1]], C = List[Corners[2]];
}

}  // namespace

// The outputs keep their old values when T has no triangle, so callers should initialise them, as
// BuildTangentFrame does with zeros.
void TMeshObject::TrianglePositions(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3], local = 0;
  if (Layout == mlFaceGroups) {
    if (TFaceGroup* group = GroupOfTriangle(T, local)) group->TrianglePositions(local, A, B, C);
  } else if (PlainCorners(Layout, T, Positions.Count(), corners)) {
    ReadPlain(Positions, corners, A, B, C);
  }
}

void TMeshObject::TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3], local = 0;
  if (Layout == mlFaceGroups) {
    // Corners come from the position count, and ReadPlain then checks them against the texture
    // coordinates, which may be fewer.
    if (TFaceGroup* group = GroupOfTriangle(T, local)) group->TriangleTexCoords(local, A, B, C);
  } else if (PlainCorners(Layout, T, Positions.Count(), corners)) {
    ReadPlain(TextureCoords, corners, A, B, C);
  }
}

void TMeshObject::TriangleNormals(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3], local = 0;
  if (Layout == mlFaceGroups) {
    if (TFaceGroup* group = GroupOfTriangle(T, local)) group->TriangleNormals(local, A, B, C);
  } else if (PlainCorners(Layout, T, Positions.Count(), corners)) {
    ReadPlain(Normals, corners, A, B, C);
  }
}

// Writes one value per corner into a list that runs parallel to the positions. Values are replaced
// and not added, so a vertex shared by several triangles keeps the one written last.
void TMeshObject::SetTriangleValues(int T, TAffineVectorList& Target, const TAffineVector& A, const TAffineVector& B,
                                    const TAffineVector& C) {
  int corners[3], local = 0;
  if (Layout == mlFaceGroups) {
    // The cast gives null both for a missing triangle and for a group that is not a vertex index
    // list.
    auto* group = dynamic_cast<TFGVertexIndexList*>(GroupOfTriangle(T, local));
    if (group == nullptr || !group->TriangleCorners(local, corners)) return;
    for (int k = 0; k < 3; ++k) {
      // TriangleCorners yields places in the index list, which are turned into vertex numbers
      // here: place 4 with Indices[4] = 9 writes Target[9].
      corners[k] = group->Indices[corners[k]];
    }
  } else if (!PlainCorners(Layout, T, Positions.Count(), corners)) {
    return;
  }
  for (int k = 0; k < 3; ++k)
    if (!InRange(corners[k], Target.Count())) return;
  Target[corners[0]] = A, Target[corners[1]] = B, Target[corners[2]] = C;
}

// Returns a new list that the caller must delete. It may be empty but is not null.
TAffineVectorList* TMeshObject::CollectTriangles(TAffineVectorList* TexCoordsOut, TAffineVectorList* NormalsOut) const {
  auto* result = new TAffineVectorList();
  switch (Layout) {
    case mlTriangles:
      // The positions are copied just when they form whole triangles; with 7 of them the result
      // stays empty.
      if (Positions.Count() % 3 == 0) result->Assign(&Positions);
      if (TexCoordsOut != nullptr) TexCoordsOut->Assign(&TextureCoords);
      if (NormalsOut != nullptr) NormalsOut->Assign(&Normals);
      break;
    case mlStrip:
      ConvertStripToList(Positions, *result);
      if (TexCoordsOut != nullptr) ConvertStripToList(TextureCoords, *TexCoordsOut);
      if (NormalsOut != nullptr) ConvertStripToList(Normals, *NormalsOut);
      break;
    case mlFaceGroups:
      Groups.CollectAllTriangles(result, TexCoordsOut, NormalsOut);
      break;
    default:
      break;
  }
  return result;
}

void TMeshObject::NotifyGroups() {
  // Going from last to first means that removing the current group would not shift those still to
  // be visited.
  for (int i = Groups.Count() - 1; i >= 0; --i) Groups.GetItem(i)->GroupNotify();
}

// Tests the bounding box and not the surface, so a point beside the mesh but within its box counts
// as contained, as does one exactly on a side.
bool TMeshObject::ContainsPoint(const TAffineVector& P) const {
  TAffineVector lo, hi;
  CalcBounds(lo, hi);
  for (int a = 0; a < 3; ++a)
    if (P[a] < lo[a] || P[a] > hi[a]) return false;
  return true;
}

void TBaseMeshObject::ComputeNormals(const TIntegerList& Indices, int LayoutKind, TIntegerList* NormalIndices) {
  const int32_t count = Positions.Count();
  std::vector<std::array<int32_t, 3>> triangles;
  auto addTriangle = [&](int32_t a, int32_t b, int32_t c) {
    // Triangles naming vertices that do not exist are skipped.
    if (InRange(a, count) && InRange(b, count) && InRange(c, count)) triangles.push_back({a, b, c});
  };
  if (LayoutKind == 0) {
    for (int32_t i = 0; i + 2 < Indices.Count(); i += 3) addTriangle(Indices[i], Indices[i + 1], Indices[i + 2]);
  } else if (LayoutKind == 1) {
    for (int32_t i = 0; i + 2 < Indices.Count(); ++i) {
      // The winding alternates along a strip, so odd triangles swap their last two corners to face
      // the same way: indices 0, 1, 2, 3 give (0,1,2) and (1,3,2).
      if ((i & 1) == 0) {
        addTriangle(Indices[i], Indices[i + 1], Indices[i + 2]);
      } else {
        addTriangle(Indices[i], Indices[i + 2], Indices[i + 1]);
      }
    }
  }
  // Without an index list the normals are rebuilt with one per position. Unit triangle normals are
  // summed at their corners, so a small triangle weighs as much as a large one.
  if (NormalIndices == nullptr) {
    Normals.Clear();
    Normals.AddNulls(count);
    for (const auto& t : triangles) {
      const TAffineVector n = PlaneNormal(Positions[t[0]], Positions[t[1]], Positions[t[2]]);
      for (int32_t v : t) Normals[v] = AffineVectorAdd(Normals[v], n);
    }
    Normals.Normalize();
    return;
  }
  // With an index list, new normals are appended and existing ones kept, because other groups may
  // refer to them. normalOf maps a vertex to its new normal, with -1 for none yet: if 10 normals
  // exist, the first vertex met gets index 10.
  const int32_t first = Normals.Count();
  std::vector<int32_t> normalOf(static_cast<size_t>(count), -1);
  for (const auto& t : triangles) {
    const TAffineVector n = PlaneNormal(Positions[t[0]], Positions[t[1]], Positions[t[2]]);
    for (int32_t v : t) {
      int32_t& at = normalOf[static_cast<size_t>(v)];
      if (at < 0) at = Normals.Add(TAffineVector{0, 0, 0});
      Normals[at] = AffineVectorAdd(Normals[at], n);
      // Three entries are added per accepted triangle, also for strips, so a strip of 4 indices
      // yields 6 when its vertices exist.
      NormalIndices->Add(at);
    }
  }
  // Starts at first, so normals that were there before are left unchanged.
  for (int32_t i = first; i < Normals.Count(); ++i) Normals[i] = AffineVectorNormalize(Normals[i]);
}

// Gives each position the same fixed tangent and binormal, which makes the frame usable without
// normals or texture coordinates.
void TMeshObject::ResetTangentFrame() {
  TangentFrameReady = true;
  const int32_t n = Positions.Count();
  auto fill = [n](TAffineVectorList* list, TAffineVector value) {
    if (list == nullptr) return;
    list->Clear();
    for (int32_t i = 0; i < n; ++i) list->Add(value);
  };
  fill(TangentList(), {1, 0, 0});
  fill(BinormalList(), {0, 0, 1});
}

namespace {

// The texture-gradient direction of a triangle along coordinate Sort (0 = S, 1 = T).
TAffineVector GradientDirection(const TAffineVector P[3], const TAffineVector UV[3], int Sort) {
  TAffineVector p[3] = {P[0], P[1], P[2]};
  TAffineVector uv[3] = {UV[0], UV[1], UV[2]};
  const int other = 1 - Sort;
  auto swapIf = [&](int i, int j) {
    if (uv[i][Sort] < uv[j][Sort]) {
      std::swap(p[i], p[j]);
      std::swap(uv[i], uv[j]);
    }
  };
  // Sorts the corners by falling Sort coordinate: afterwards corner 0 has the highest value and
  // corner 2 the lowest.
  swapIf(0, 1);
  swapIf(0, 2);
  swapIf(1, 2);
  const float u0 = uv[0][Sort], u1 = uv[1][Sort], u2 = uv[2][Sort];
  // The fraction of the way from corner 0 to corner 2 where the Sort coordinate equals that of
  // corner 1. Equal ends mean that the three values are equal, and 1 avoids dividing by zero.
  const float f = u2 == u0 ? 1.0f : (u1 - u0) / (u2 - u0);
  const TAffineVector onEdge = AffineVectorAdd(p[0], AffineVectorScale(AffineVectorSubtract(p[2], p[0]), f));
  const float w = uv[0][other] + (uv[2][other] - uv[0][other]) * f;
  // Corner 1 and onEdge share the Sort value, so d runs where it is constant, and the sign test
  // makes the other coordinate fall along d. With points (0,0,0), (1,0,0), (0,1,0), coordinates
  // equal to their x and y, and Sort 1, d is (-1,0,0).
  TAffineVector d = AffineVectorSubtract(onEdge, p[1]);
  if (uv[1][other] < w) d = AffineVectorScale(d, -1.0f);
  return d;
}

// Removes from D its part along N, which must have unit length, and normalises the rest: D =
// (1,1,0) with N = (0,1,0) gives (1,0,0).
TAffineVector Orthogonal(const TAffineVector& D, const TAffineVector& N) {
  const float dot = static_cast<float>(AffineVectorDotProduct(N, D));
  return AffineVectorNormalize(AffineVectorSubtract(D, AffineVectorScale(N, dot)));
}

}  // namespace

void TMeshObject::BuildTangentFrame() {
  TangentFrameReady = true;
  TAffineVectorList* tangents = TangentList();
  TAffineVectorList* binormals = BinormalList();
  if (tangents == nullptr || binormals == nullptr) return;
  tangents->Clear();
  // The lists must have an entry per position before the loop, since SetTriangleValues skips
  // triangles whose corners lie outside the target.
  tangents->AddNulls(Positions.Count());
  binormals->Clear();
  binormals->AddNulls(Positions.Count());
  const int total = TriangleTotal();
  for (int t = 0; t < total; ++t) {
    // Zeros stand in for values the getters leave unset, for instance in a mesh without texture
    // coordinates.
    TAffineVector p[3] = {}, n[3] = {}, uv[3] = {};
    TrianglePositions(t, p[0], p[1], p[2]);
    TriangleNormals(t, n[0], n[1], n[2]);
    TriangleTexCoords(t, uv[0], uv[1], uv[2]);
    const TAffineVector dt = GradientDirection(p, uv, 1);
    const TAffineVector db = GradientDirection(p, uv, 0);
    // One direction serves the whole triangle, but it is made perpendicular to the normal of each
    // corner separately, so the frame follows smooth shading.
    SetTriangleValues(t, *tangents, Orthogonal(dt, n[0]), Orthogonal(dt, n[1]), Orthogonal(dt, n[2]));
    SetTriangleValues(t, *binormals, Orthogonal(db, n[0]), Orthogonal(db, n[1]), Orthogonal(db, n[2]));
  }
  tangents->Normalize();
  binormals->Normalize();
}

// Gives each corner of the index-list groups its own vertex, so that one index serves position,
// normal, texture coordinate, colour, tangent frame and morph targets alike. Shared vertices are
// duplicated.
void TMeshObject::FlattenIndices() {
  if (Layout != mlFaceGroups) return;
  const int32_t n = Positions.Count();
  const bool hasNormals = Normals.Count() > 0;
  const bool hasTex = TextureCoords.Count() > 0;
  // Colours are addressed by position and need one entry for each. Normals and texture coordinates
  // can have indices of their own, so their counts may differ.
  const bool hasColors = VertexColors.Count() == n && n > 0;
  auto frameSet = [&](int slot) -> TAffineVectorList* {
    if (!TangentFrameReady || slot < 0 || slot >= FExtraCount || FExtra[slot]->Count() != n) return nullptr;
    return FExtra[slot];
  };
  TAffineVectorList* tangents = frameSet(FTangentSlot);
  TAffineVectorList* binormals = frameSet(FBinormalSlot);
  auto* morph = dynamic_cast<TMorphableMeshObject*>(this);

  // Every group's data is copied into one set of new lists, so no group loses what it addresses.
  TAffineVectorList positions, normals, tex, tangentsOut, binormalsOut;
  TVectorList colors;
  std::vector<std::unique_ptr<TAffineVectorList>> targetPositions, targetNormals;
  const int targets = morph != nullptr ? morph->MorphTargets.Count() : 0;
  for (int m = 0; m < targets; ++m) {
    targetPositions.push_back(std::make_unique<TAffineVectorList>());
    targetNormals.push_back(std::make_unique<TAffineVectorList>());
  }
  for (int g = 0; g < Groups.Count(); ++g) {
    auto* group = dynamic_cast<TFGVertexIndexList*>(Groups.GetItem(g));
    if (group == nullptr) continue;
    auto* normalTex = dynamic_cast<TFGVertexNormalTexIndexList*>(group);
    const TIntegerList& idx = group->Indices;
    // An empty separate list means that the position indices also address the normals; the texture
    // coordinates follow the same rule.
    const TIntegerList& nIdx =
        normalTex != nullptr && normalTex->NormalIndexList.Count() > 0 ? normalTex->NormalIndexList : idx;
    const TIntegerList& tIdx =
        normalTex != nullptr && normalTex->TexCoordIndexList.Count() > 0 ? normalTex->TexCoordIndexList : idx;
    const int32_t base = positions.Count();
    for (int32_t k = 0; k < idx.Count(); ++k) {
      // With base 10, the indices 4, 7, 4 copy vertices 4, 7 and 4 to new places 10, 11 and 12,
      // and the group's indices become 10, 11, 12.
      const int32_t v = idx[k];
      positions.Add(At(Positions, v));
      // A corner without a valid index still adds a zero vector, which keeps this list in step
      // with the new positions.
      if (hasNormals) normals.Add(At(Normals, k < nIdx.Count() ? nIdx[k] : -1));
      if (hasTex) tex.Add(At(TextureCoords, k < tIdx.Count() ? tIdx[k] : -1));
      if (hasColors) colors.Add(InRange(v, n) ? VertexColors[v] : TVector4f{0, 0, 0, 0});
      if (tangents != nullptr) tangentsOut.Add(At(*tangents, v));
      if (binormals != nullptr) binormalsOut.Add(At(*binormals, v));
      for (int m = 0; m < targets; ++m) {
        const TMeshMorphTarget* target = morph->MorphTargets.TargetAt(m);
        if (target->Positions.Count() > 0) targetPositions[static_cast<size_t>(m)]->Add(At(target->Positions, v));
        if (target->Normals.Count() > 0)
          targetNormals[static_cast<size_t>(m)]->Add(At(target->Normals, k < nIdx.Count() ? nIdx[k] : -1));
      }
    }
    // Cleared after the loop, because idx, and possibly nIdx and tIdx, refer to these very lists.
    group->Indices.Clear();
    group->Indices.AddSerie(base, 1, positions.Count() - base);
    if (normalTex != nullptr) {
      normalTex->NormalIndexList.Clear();
      normalTex->TexCoordIndexList.Clear();
    }
  }
  // The old lists are replaced after the last group has been copied, since the groups read from
  // them through their old indices.
  Positions.Assign(&positions);
  if (hasNormals) Normals.Assign(&normals);
  if (hasTex) TextureCoords.Assign(&tex);
  if (hasColors) VertexColors.Assign(&colors);
  if (tangents != nullptr) tangents->Assign(&tangentsOut);
  if (binormals != nullptr) binormals->Assign(&binormalsOut);
  for (int m = 0; m < targets; ++m) {
    TMeshMorphTarget* target = morph->MorphTargets.TargetAt(m);
    if (target->Positions.Count() > 0) target->Positions.Assign(targetPositions[static_cast<size_t>(m)].get());
    if (target->Normals.Count() > 0) target->Normals.Assign(targetNormals[static_cast<size_t>(m)].get());
  }
}

}  // namespace kvr
