/*
 * Archives, checks and takes apart the triangles of a mesh's base data and face groups. On
 * reading, each class level takes its parent's form, then its own version and fields; index ranges
 * are tested separately by CheckIndices against a given mesh. Triangle access runs in two steps:
 * the primitive turns a triangle number into entry numbers, and an index list turns those into
 * places in the mesh's lists. Groups reach these lists through their owner chain, so a group
 * outside a mesh gives no positions or normals. Materials are held by name and must be looked up
 * before anything uses MaterialEntry.
 */
#include "models/KVRMeshObjects.h"
#include "models/KVROwnedLists.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

namespace {

constexpr TAffineVector ZeroVector{0, 0, 0};

// Gives the zero vector for an index outside the list, so a caller that appends results adds one
// value per request and its output lists keep equal lengths.
TAffineVector At(const TAffineVectorList& List, int32_t Index) {
  return Index >= 0 && Index < List.Count() ? List[Index] : ZeroVector;
}

bool InRange(int32_t Index, int32_t Count) { return Index >= 0 && Index < Count; }

// An empty index list passes. With Count 0 every index fails, since no value lies in the range.
void CheckIndexList(const TIntegerList& Indices, int32_t Count, const char* What) {
  for (int32_t i = 0; i < Indices.Count(); ++i)
    if (!InRange(Indices[i], Count))
      RaiseMeshReadError(std::string(What) + " index " + std::to_string(Indices[i]) + " outside 0.." +
                         std::to_string(Count - 1));
}

uint8_t ReadByteValue(TVirtualReader& Reader, const char* What) {
  const int32_t value = Reader.ReadInteger();
  // The range is tested on the full integer, before narrowing. A stored 256 would otherwise become
  // 0 and pass for a triangle list.
  if (value < 0 || value > 255) RaiseMeshReadError(std::string(What) + " " + std::to_string(value) + " out of range");
  return static_cast<uint8_t>(value);
}

}  // namespace

void RaiseMeshReadError(const std::string& What) { throw EReadError("Damaged mesh data: " + What); }

// The numbers appended are places in an index list, not vertex numbers, so callers still map them
// through their own indices. They stay below Count, entries left over from an incomplete primitive
// are dropped, and an unknown primitive adds nothing.
void PrimitiveCornerEntries(uint8_t Primitive, int32_t Count, std::vector<int32_t>& Entries) {
  switch (Primitive) {
    case fpTriangles:
    case fpFlatTriangles:
      // Rounds down to whole triangles: 7 entries give 0 to 5, and entry 6 is left out.
      for (int32_t i = 0; i < Count / 3 * 3; ++i) Entries.push_back(i);
      break;
    case fpStrip:
      for (int32_t i = 0; i + 2 < Count; ++i) {
        // Each strip triangle shares two entries with the one before, which flips its winding;
        // reversing the odd ones makes all face the same way. Four entries give 0, 1, 2 and then
        // 3, 2, 1.
        if ((i & 1) == 0) {
          Entries.insert(Entries.end(), {i, i + 1, i + 2});
        } else {
          Entries.insert(Entries.end(), {i + 2, i + 1, i});
        }
      }
      break;
    case fpFan:
      // Entry 0 is the hub of every triangle: 5 entries give 0, 1, 2, then 0, 2, 3, then 0, 3, 4.
      for (int32_t i = 2; i < Count; ++i) Entries.insert(Entries.end(), {0, i - 1, i});
      break;
    case fpQuads:
      // Each quad is split along the diagonal from its first to its third corner, so the second
      // quad gives 4, 5, 6 and 4, 6, 7.
      for (int32_t q = 0; q < Count / 4; ++q)
        Entries.insert(Entries.end(), {4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3});
      break;
    default:
      break;
  }
}

// ---- TBaseMeshObject -------------------------------------------------------------------------

void TBaseMeshObject::WriteToArchive(TVirtualWriter& Writer) const {
  Writer.WriteInteger(1);
  Writer.WriteString(MeshName);
  Positions.WriteToArchive(Writer);
  Normals.WriteToArchive(Writer);
  Writer.WriteBoolean(Visible);
}

void TBaseMeshObject::ReadFromArchive(TVirtualReader& Reader) {
  const int32_t version = ReadVersion(Reader, *this, 1);
  try {
    MeshName = Reader.ReadString();
    Positions.ReadFromArchive(Reader);
    Normals.ReadFromArchive(Reader);
    // Version 0 data ends before the flag, so such objects become visible, and reading a flag
    // there would consume the next item's data.
    Visible = version == 1 ? Reader.ReadBoolean() : true;
  } catch (...) {
    // The qualified call clears only the lists read at this level, even when the object is of a
    // derived class. The exception then goes on to the caller.
    TBaseMeshObject::ClearData();
    throw;
  }
}

void TBaseMeshObject::ClearData() {
  Positions.Clear();
  Normals.Clear();
}

void TBaseMeshObject::CalcBounds(TAffineVector& Min, TAffineVector& Max) const {
  // Starting from an inverted box lets the first position set both corners without a special case.
  // Positions (1, 2, 3) and (-1, 5, 0) give (-1, 2, 0) and (1, 5, 3).
  constexpr float inf = std::numeric_limits<float>::infinity();
  Min = {inf, inf, inf};
  Max = {-inf, -inf, -inf};
  for (int32_t i = 0; i < Positions.Count(); ++i)
    for (int a = 0; a < 3; ++a) {
      Min[a] = std::min(Min[a], Positions[i][a]);
      Max[a] = std::max(Max[a], Positions[i][a]);
    }
}

void TBaseMeshObject::RefreshCachedBounds() {
  auto isZero = [](const TAffineVector& v) { return v.X == 0 && v.Y == 0 && v.Z == 0; };
  // Two zero corners mean that no box has been computed yet. A box already filled in is kept, so
  // after changing positions both corners must be set back to zero for this call to compute them
  // again.
  if (isZero(CachedMin) && isZero(CachedMax)) CalcBounds(CachedMin, CachedMax);
}

// Adds to the caller's totals without resetting them, so several objects can be summed in turn.
// The caller divides Sum by Count at the end and must allow for a Count of zero.
void TBaseMeshObject::AddToCentroid(TAffineVector& Sum, int& Count) const {
  for (int32_t i = 0; i < Positions.Count(); ++i) Sum = AffineVectorAdd(Sum, Positions[i]);
  Count += Positions.Count();
}

void TBaseMeshObject::MoveBy(const TAffineVector& Delta) { Positions.Translate(Delta); }

TAffineVectorList* TBaseMeshObject::CollectTriangles(TAffineVectorList*, TAffineVectorList* NormalsOut) const {
  auto* result = new TAffineVectorList();
  // Without indices, each run of three positions is one triangle. A count that is no multiple of
  // three gives an empty list, not a partial one.
  if (Positions.Count() % 3 == 0) result->Assign(&Positions);
  // Replaces the contents of the caller's list, whereas the face groups append to theirs.
  if (NormalsOut != nullptr) NormalsOut->Assign(&Normals);
  return result;
}

// ---- TFaceGroup ------------------------------------------------------------------------------

TFaceGroup::TFaceGroup(TFaceGroups* Owner) : FOwner(Owner) {
  // Runs while only the base part of a derived group exists, so virtual calls made on the group
  // from here reach TFaceGroup's own versions.
  if (Owner != nullptr) Owner->Add(this);
}

TFaceGroup::~TFaceGroup() {
  // Lets a group be deleted directly without leaving its pointer in the owner's list. A group
  // whose owner was set to null skips this step.
  if (FOwner != nullptr) FOwner->Remove(this);
}

// Null both for a group without a list and for a list without a mesh object, so callers need just
// one test.
TMeshObject* TFaceGroup::MeshObject() const { return FOwner != nullptr ? FOwner->Owner() : nullptr; }

void TFaceGroup::WriteToArchive(TVirtualWriter& Writer) const {
  // The version number itself tells whether a slot follows: version 0 stores the name alone,
  // version 1 the name and the slot. The reader turns version 0 back into -1.
  if (LightmapSlot < 0) {
    Writer.WriteInteger(0);
    Writer.WriteString(GroupMaterialName);
  } else {
    Writer.WriteInteger(1);
    Writer.WriteString(GroupMaterialName);
    Writer.WriteInteger(LightmapSlot);
  }
}

void TFaceGroup::ReadFromArchive(TVirtualReader& Reader) {
  const int32_t version = ReadVersion(Reader, *this, 1);
  GroupMaterialName = Reader.ReadString();
  LightmapSlot = version == 1 ? Reader.ReadInteger() : -1;
  // A stored slot is never negative (the writer uses version 0 for that).
  if (LightmapSlot < -1) RaiseMeshReadError("lightmap slot " + std::to_string(LightmapSlot));
}

void TFaceGroup::CollectTriangles(TAffineVectorList*, TAffineVectorList*, TAffineVectorList*) const {}

void TFaceGroup::CheckIndices(const TMeshObject&) const {}

void TFaceGroup::PrepareMaterial(TKVRLibMaterials* Library) {
  // The entry is a plain pointer that is not archived, so it has to be looked up again after
  // reading. An empty name or a null library clears whatever was set before.
  MaterialEntry = !GroupMaterialName.empty() && Library != nullptr ? Library->GetLibMaterialByName(GroupMaterialName)
                                                                  : nullptr;
}

// ---- TFGVertexIndexList ----------------------------------------------------------------------

namespace {

// Appends Source through Indices by the primitive's corner entries; an empty source gives zero
// vectors so that parallel lists stay aligned, as does an index the source does not hold.
void CollectThrough(const TAffineVectorList& Source, const TIntegerList& Indices, uint8_t Primitive,
                    TAffineVectorList* Out) {
  // The same three tests stand in TFGIndexTexCoordList::CollectTriangles, which fills its
  // coordinates itself; they must agree, or its output lists would differ in length.
  if (Out == nullptr || Indices.Count() < 3 || Primitive > fpQuads) return;
  std::vector<int32_t> entries;
  PrimitiveCornerEntries(Primitive, Indices.Count(), entries);
  Out->AdjustCapacityToAtLeast(Out->Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) Out->Add(At(Source, Indices[e]));
}

}  // namespace

void TFGVertexIndexList::WriteToArchive(TVirtualWriter& Writer) const {
  TFaceGroup::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  Indices.WriteToArchive(Writer);
  Writer.WriteInteger(Primitive);
}

void TFGVertexIndexList::ReadFromArchive(TVirtualReader& Reader) {
  TFaceGroup::ReadFromArchive(Reader);
  // This version belongs to the index list level and follows the parent's complete form. Fields
  // must be read in exactly the order in which WriteToArchive puts them.
  ReadVersion(Reader, *this, 0);
  Indices.ReadFromArchive(Reader);
  // Values above fpQuads that fit in a byte are accepted here; such a group counts no triangles
  // and collects none.
  Primitive = ReadByteValue(Reader, "primitive");
}

int TFGVertexIndexList::TriangleCount() const {
  const int n = Indices.Count();
  switch (Primitive) {
    case fpTriangles:
    case fpFlatTriangles:
      return n / 3;
    case fpStrip:
    case fpFan:
      // One or two entries make no triangle, and the lower limit keeps an empty list from giving
      // -2.
      return std::max(n - 2, 0);
    case fpQuads:
      // The division comes first so that only whole quads count: 11 entries make 2 quads and
      // therefore 4 triangles, where 11 * 2 / 4 would give 5.
      return n / 4 * 2;
    default:
      return 0;
  }
}

bool TFGVertexIndexList::TriangleCorners(int T, int Corners[3]) const {
  // Keeps every corner computed below within Indices, because TriangleCount leaves out incomplete
  // primitives. Corners is not written when the result is false.
  if (T < 0 || T >= TriangleCount()) return false;
  switch (Primitive) {
    case fpTriangles:
    case fpFlatTriangles:
      Corners[0] = 3 * T, Corners[1] = 3 * T + 1, Corners[2] = 3 * T + 2;
      return true;
    case fpStrip:
      Corners[0] = T, Corners[1] = T + 1, Corners[2] = T + 2;
      return true;
    case fpFan:
      Corners[0] = 0, Corners[1] = T + 1, Corners[2] = T + 2;
      return true;
    case fpQuads: {
      // Two consecutive triangles share a quad, the even one taking its first half. T = 3 gives q
      // = 1 and the corners 4, 6, 7.
      const int q = T / 2;
      Corners[0] = 4 * q;
      Corners[1] = (T & 1) == 0 ? 4 * q + 1 : 4 * q + 2;
      Corners[2] = (T & 1) == 0 ? 4 * q + 2 : 4 * q + 3;
      return true;
    }
    default:
      return false;
  }
}

namespace {

// Reads the values of a triangle's corners through an index list; nothing when an entry is missing.
void ReadCorners(const int Corners[3], const TIntegerList* Indices, const TAffineVectorList& Source,
                 TAffineVector& A, TAffineVector& B, TAffineVector& C) {
  int32_t at[3];
  for (int k = 0; k < 3; ++k) {
    // A null Indices means that the corner numbers address Source directly, as for coordinates
    // stored per entry. A corner beyond the index list becomes -1, which the next test rejects.
    at[k] = Indices != nullptr ? (InRange(Corners[k], Indices->Count()) ? (*Indices)[Corners[k]] : -1) : Corners[k];
    if (!InRange(at[k], Source.Count())) return;
  }
  // Assigned only after all three corners have been resolved, so a missing one leaves the outputs
  // as the caller set them, never partly filled.
  A = Source[at[0]], B = Source[at[1]], C = Source[at[2]];
}

void WriteCorners(const int Corners[3], const TIntegerList* Indices, TAffineVectorList& Target,
                  const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) {
  int32_t at[3];
  for (int k = 0; k < 3; ++k) {
    at[k] = Indices != nullptr ? (InRange(Corners[k], Indices->Count()) ? (*Indices)[Corners[k]] : -1) : Corners[k];
    if (!InRange(at[k], Target.Count())) return;
  }
  // All three are written or none. Entries are shared through the index list, so a new value also
  // shows in every other triangle that uses the same entry.
  Target[at[0]] = A, Target[at[1]] = B, Target[at[2]] = C;
}

}  // namespace

void TFGVertexIndexList::TrianglePositions(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3];
  if (MeshObject() != nullptr && TriangleCorners(T, corners)) ReadCorners(corners, &Indices, MeshObject()->Positions, A, B, C);
}

void TFGVertexIndexList::TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3];
  // TexCoordIndices is virtual: a derived group with its own coordinate indices redirects the
  // lookup without overriding this method. The normals work the same way through NormalIndices.
  if (MeshObject() != nullptr && TriangleCorners(T, corners))
    ReadCorners(corners, &TexCoordIndices(), MeshObject()->TextureCoords, A, B, C);
}

void TFGVertexIndexList::TriangleNormals(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3];
  if (MeshObject() != nullptr && TriangleCorners(T, corners)) ReadCorners(corners, &NormalIndices(), MeshObject()->Normals, A, B, C);
}

void TFGVertexIndexList::SetTrianglePositions(int T, const TAffineVector& A, const TAffineVector& B,
                                              const TAffineVector& C) {
  int corners[3];
  if (MeshObject() != nullptr && TriangleCorners(T, corners)) WriteCorners(corners, &Indices, MeshObject()->Positions, A, B, C);
}

void TFGVertexIndexList::SetTriangleTexCoords(int T, const TAffineVector& A, const TAffineVector& B,
                                              const TAffineVector& C) {
  int corners[3];
  if (MeshObject() != nullptr && TriangleCorners(T, corners))
    WriteCorners(corners, &TexCoordIndices(), MeshObject()->TextureCoords, A, B, C);
}

void TFGVertexIndexList::SetTriangleNormals(int T, const TAffineVector& A, const TAffineVector& B,
                                            const TAffineVector& C) {
  int corners[3];
  if (MeshObject() != nullptr && TriangleCorners(T, corners)) WriteCorners(corners, &NormalIndices(), MeshObject()->Normals, A, B, C);
}

void TFGVertexIndexList::CollectTriangles(TAffineVectorList* PositionsOut, TAffineVectorList* TexCoordsOut,
                                          TAffineVectorList* NormalsOut) const {
  const TMeshObject* mesh = MeshObject();
  if (mesh == nullptr) return;
  CollectThrough(mesh->Positions, Indices, Primitive, PositionsOut);
  CollectThrough(mesh->TextureCoords, Indices, Primitive, TexCoordsOut);
  CollectThrough(mesh->Normals, Indices, Primitive, NormalsOut);
}

void TFGVertexIndexList::CheckIndices(const TMeshObject& Mesh) const {
  CheckIndexList(Indices, Mesh.Positions.Count(), "position");
}

void TFGVertexIndexList::FlattenIndices() {
  // Passes the request to the mesh object instead of changing this group alone, as the lists it
  // indexes belong to the mesh and may serve other groups too.
  if (MeshObject() != nullptr) MeshObject()->FlattenIndices();
}

// ---- TFGVertexNormalTexIndexList -------------------------------------------------------------

void TFGVertexNormalTexIndexList::WriteToArchive(TVirtualWriter& Writer) const {
  TFGVertexIndexList::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  NormalIndexList.WriteToArchive(Writer);
  TexCoordIndexList.WriteToArchive(Writer);
}

void TFGVertexNormalTexIndexList::ReadFromArchive(TVirtualReader& Reader) {
  TFGVertexIndexList::ReadFromArchive(Reader);
  ReadVersion(Reader, *this, 0);
  NormalIndexList.ReadFromArchive(Reader);
  TexCoordIndexList.ReadFromArchive(Reader);
}

void TFGVertexNormalTexIndexList::CollectTriangles(TAffineVectorList* PositionsOut, TAffineVectorList* TexCoordsOut,
                                                   TAffineVectorList* NormalsOut) const {
  const TMeshObject* mesh = MeshObject();
  if (mesh == nullptr) return;
  CollectThrough(mesh->Positions, Indices, Primitive, PositionsOut);
  CollectThrough(mesh->TextureCoords, TexCoordIndexList, Primitive, TexCoordsOut);
  CollectThrough(mesh->Normals, NormalIndexList, Primitive, NormalsOut);
}

void TFGVertexNormalTexIndexList::CheckIndices(const TMeshObject& Mesh) const {
  TFGVertexIndexList::CheckIndices(Mesh);
  // Drawing walks the entries of Indices and reads the same entry of each extra list.
  if (NormalIndexList.Count() > 0 && NormalIndexList.Count() < Indices.Count())
    RaiseMeshReadError("normal index list shorter than its indices");
  if (TexCoordIndexList.Count() > 0 && TexCoordIndexList.Count() < Indices.Count())
    RaiseMeshReadError("texture coordinate index list shorter than its indices");
  CheckIndexList(NormalIndexList, Mesh.Normals.Count(), "normal");
  CheckIndexList(TexCoordIndexList, Mesh.TextureCoords.Count(), "texture coordinate");
}

void TFGVertexNormalTexIndexList::FlattenIndices() { TFGVertexIndexList::FlattenIndices(); }

// ---- TFGIndexTexCoordList --------------------------------------------------------------------

void TFGIndexTexCoordList::WriteToArchive(TVirtualWriter& Writer) const {
  TFGVertexIndexList::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  GroupTexCoords.WriteToArchive(Writer);
}

void TFGIndexTexCoordList::ReadFromArchive(TVirtualReader& Reader) {
  TFGVertexIndexList::ReadFromArchive(Reader);
  ReadVersion(Reader, *this, 0);
  GroupTexCoords.ReadFromArchive(Reader);
}

void TFGIndexTexCoordList::AddIndexTexCoord(int32_t Index, float S, float T) {
  // Both lists grow together, which keeps entry i of one paired with entry i of the other;
  // CheckIndices requires equal counts.
  GroupTexCoords.Add(S, T, 0);
  Indices.Add(Index);
}

void TFGIndexTexCoordList::CollectTriangles(TAffineVectorList* PositionsOut, TAffineVectorList* TexCoordsOut,
                                            TAffineVectorList* NormalsOut) const {
  const TMeshObject* mesh = MeshObject();
  if (mesh == nullptr) return;
  CollectThrough(mesh->Positions, Indices, Primitive, PositionsOut);
  CollectThrough(mesh->Normals, Indices, Primitive, NormalsOut);
  if (TexCoordsOut == nullptr || Indices.Count() < 3 || Primitive > fpQuads) return;
  // The coordinates stand in entry order, one per index; quads too, so the lists stay parallel.
  std::vector<int32_t> entries;
  PrimitiveCornerEntries(Primitive, Indices.Count(), entries);
  for (int32_t e : entries) TexCoordsOut->Add(At(GroupTexCoords, e));
}

void TFGIndexTexCoordList::TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const {
  int corners[3];
  // Needs no mesh object, unlike positions and normals, because the coordinates are the group's
  // own and the corner numbers address them directly.
  if (TriangleCorners(T, corners)) ReadCorners(corners, nullptr, GroupTexCoords, A, B, C);
}

void TFGIndexTexCoordList::SetTriangleTexCoords(int T, const TAffineVector& A, const TAffineVector& B,
                                                const TAffineVector& C) {
  int corners[3];
  if (TriangleCorners(T, corners)) WriteCorners(corners, nullptr, GroupTexCoords, A, B, C);
}

void TFGIndexTexCoordList::CheckIndices(const TMeshObject& Mesh) const {
  TFGVertexIndexList::CheckIndices(Mesh);
  if (GroupTexCoords.Count() != Indices.Count())
    RaiseMeshReadError("group texture coordinates do not match the indices");
}

void TFGIndexTexCoordList::FlattenIndices() { TFGVertexIndexList::FlattenIndices(); }

// ---- TFaceGroups -----------------------------------------------------------------------------

void TFaceGroups::PrepareMaterials(TKVRLibMaterials* Library) {
  for (int i = 0; i < Count(); ++i) GetItem(i)->PrepareMaterial(Library);
}

void TFaceGroups::DropMaterials() {
  // Only the pointers are cleared. The names stay, so PrepareMaterials can find the materials
  // again.
  for (int i = 0; i < Count(); ++i) GetItem(i)->DropMaterial();
}

void TFaceGroups::CollectAllTriangles(TAffineVectorList* PositionsOut, TAffineVectorList* TexCoordsOut,
                                      TAffineVectorList* NormalsOut) const {
  for (int i = 0; i < Count(); ++i) GetItem(i)->CollectTriangles(PositionsOut, TexCoordsOut, NormalsOut);
}

void TFaceGroups::SortByMaterial(TKVRLibMaterials* Library) {
  // Must come before sorting, because the comparison reads blending from MaterialEntry. With a
  // null library every entry is null and all groups count as unblended.
  PrepareMaterials(Library);
  auto blended = [](const TFaceGroup* g) {
    return g->MaterialEntry != nullptr && g->MaterialEntry->Material().BlendingMode() != bmOpaque;
  };
  // Groups that compare equal keep their order, so sorting a sorted list changes nothing.
  std::unordered_map<const TObject*, int> order;
  // Remembers each group's place before sorting, to decide between groups that are otherwise
  // equal.
  for (int i = 0; i < Count(); ++i) order[GetItem(i)] = i;
  Sort([&](TObject* a, TObject* b) {
    const auto* ga = static_cast<const TFaceGroup*>(a);
    const auto* gb = static_cast<const TFaceGroup*>(b);
    // Blending outranks the name, and the lightmap slot decides only within one name. Blended
    // "glass", then "wall" with slot 1, then opaque "wall" with slot 0 end up as wall 0, wall 1,
    // glass.
    if (blended(ga) != blended(gb)) return blended(ga) ? 1 : -1;
    const int byName = ga->GroupMaterialName.compare(gb->GroupMaterialName);
    if (byName != 0) return byName < 0 ? -1 : 1;
    if (ga->LightmapSlot != gb->LightmapSlot) return ga->LightmapSlot < gb->LightmapSlot ? -1 : 1;
    return order[a] < order[b] ? -1 : (order[a] > order[b] ? 1 : 0);
  });
}

void TFaceGroups::FlattenAll() {
  if (FOwner != nullptr) FOwner->FlattenIndices();
}

void RegisterMeshObjectClasses() {
  RegisterPersistentClass<TBaseMeshObject>();
  RegisterPersistentClass<TFaceGroup>();
  RegisterPersistentClass<TFGVertexIndexList>();
  RegisterPersistentClass<TFGVertexNormalTexIndexList>();
  RegisterPersistentClass<TFGIndexTexCoordList>();
  RegisterPersistentClass<TFaceGroups>();
  RegisterPersistentClass<TMeshObject>();
  RegisterPersistentClass<TMeshMorphTarget>();
  RegisterPersistentClass<TMeshMorphTargetList>();
  RegisterPersistentClass<TMorphableMeshObject>();
  RegisterPersistentClass<TMeshObjectList>();
}

namespace {
// The comma expression runs the registration while this unit's static objects are initialized, and
// the constant exists only to trigger it.
const bool MeshClassesRegistered = (RegisterMeshObjectClasses(), true);
}

}  // namespace kvr
