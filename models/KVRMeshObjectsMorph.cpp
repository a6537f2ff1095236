// Morph targets, the morphable mesh object and the list of a model's mesh objects.
#include <algorithm>

#include "core/maths/KVRGeometry.h"
#include "models/KVRMeshObjects.h"
#include "models/KVROwnedLists.h"

namespace kvr {

namespace {

// Dest := A + (B - A) x T over the shorter of the two; nothing when either is empty.
void BlendInto(TAffineVectorList& Dest, const TAffineVectorList& A, const TAffineVectorList& B, float T) {
  const int32_t n = std::min(A.Count(), B.Count());
  // The return comes before Clear, so Dest keeps its old vectors when there is nothing to blend.
  // Otherwise lists of 3 and 5 vectors give 3 results; a coordinate going from 0 to 8 becomes 2 at
  // T = 0.25.
  if (n == 0) return;
  Dest.Clear();
  Dest.AdjustCapacityToAtLeast(n);
  for (int32_t i = 0; i < n; ++i) Dest.Add(AffineVectorLerp(A[i], B[i], T));
}

}  // namespace

// ---- TMeshMorphTarget ------------------------------------------------------------------------

TMeshMorphTarget::TMeshMorphTarget(TMeshMorphTargetList* Owner) : FOwner(Owner) {
  // The target enters itself in the owner's list, so code that creates one with an owner does not
  // add it again.
  if (Owner != nullptr) Owner->Add(this);
}

// Takes the target out of the owner's list so that no dangling pointer stays there. FOwner is used
// here, so the list must still exist when a target is deleted.
TMeshMorphTarget::~TMeshMorphTarget() {
  if (FOwner != nullptr) FOwner->Remove(this);
}

void TMeshMorphTarget::WriteToArchive(TVirtualWriter& Writer) const {
  TBaseMeshObject::WriteToArchive(Writer);
  // The version number that ReadFromArchive expects directly after the base data; both sides must
  // keep the same order.
  Writer.WriteInteger(0);
}

void TMeshMorphTarget::ReadFromArchive(TVirtualReader& Reader) {
  TBaseMeshObject::ReadFromArchive(Reader);
  const int32_t version = Reader.ReadInteger();
  if (version != 0) {
    // The base data has been read by now, so it is dropped before the error is raised and no
    // half-read target remains.
    ClearData();
    RaiseUnknownArchiveVersion(version);
  }
}

void TMeshMorphTargetList::MoveAll(const TAffineVector& Delta) {
  for (int i = 0; i < Count(); ++i) TargetAt(i)->MoveBy(Delta);
}

// ---- TMorphableMeshObject --------------------------------------------------------------------

void TMorphableMeshObject::WriteToArchive(TVirtualWriter& Writer) const {
  TMeshObject::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  MorphTargets.WriteToArchive(Writer);
}

void TMorphableMeshObject::ReadFromArchive(TVirtualReader& Reader) {
  TMeshObject::ReadFromArchive(Reader);
  // A bad version or a failure while reading the targets empties the whole object, base data
  // included, and the same exception then goes on to the caller.
  try {
    const int32_t version = Reader.ReadInteger();
    if (version != 0) RaiseUnknownArchiveVersion(version);
    MorphTargets.ReadFromArchive(Reader);
  } catch (...) {
    ClearData();
    throw;
  }
}

void TMorphableMeshObject::ClearData() {
  TMeshObject::ClearData();
  MorphTargets.Clear();
}

// Targets hold whole positions, not offsets, and MorphTo copies them over Positions. They must
// move along, or the next morph would put the mesh back at its old place.
void TMorphableMeshObject::MoveBy(const TAffineVector& Delta) {
  TMeshObject::MoveBy(Delta);
  MorphTargets.MoveAll(Delta);
}

// An index out of range changes nothing. An empty list in the target leaves the object's own list
// as it is, so a target may carry positions without normals.
void TMorphableMeshObject::MorphTo(int Index) {
  if (Index < 0 || Index >= MorphTargets.Count()) return;
  const TMeshMorphTarget* target = MorphTargets.TargetAt(Index);
  if (target->Positions.Count() > 0) Positions.Assign(&target->Positions);
  if (target->Normals.Count() > 0) Normals.Assign(&target->Normals);
}

void TMorphableMeshObject::MorphLerp(int IndexA, int IndexB, float T) {
  // The end values copy one target whole, without blending, and then the other index is not
  // checked. T is not clamped: 1.5 goes beyond target B.
  if (T == 0) return MorphTo(IndexA);
  if (T == 1) return MorphTo(IndexB);
  if (IndexA < 0 || IndexA >= MorphTargets.Count() || IndexB < 0 || IndexB >= MorphTargets.Count()) return;
  const TMeshMorphTarget* a = MorphTargets.TargetAt(IndexA);
  const TMeshMorphTarget* b = MorphTargets.TargetAt(IndexB);
  BlendInto(Positions, a->Positions, b->Positions, T);
  if (a->Normals.Count() > 0 && b->Normals.Count() > 0) {
    BlendInto(Normals, a->Normals, b->Normals, T);
    // A blend of unit vectors gets shorter: halfway between (1, 0, 0) and (0, 1, 0) the length is
    // about 0.707, so the normals are scaled back to 1.
    Normals.Normalize();
  }
}

// ---- TMeshObjectList -------------------------------------------------------------------------

TMeshObjectList::~TMeshObjectList() { Clear(); }

void TMeshObjectList::Clear() {
  // Has to run while the items are still in the list, since it walks them; after
  // TOwningList::Clear there would be nothing left to visit.
  DropMaterials();
  TOwningList::Clear();
  MorphCountCache = -1;
  delete FlatMorphPositions;
  FlatMorphPositions = nullptr;
}

void TMeshObjectList::PrepareMaterials(TKVRLibMaterials* Library) {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->PrepareMaterials(Library);
}

void TMeshObjectList::DropMaterials() {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->DropMaterials();
}

void TMeshObjectList::NotifyAll() {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->NotifyGroups();
}

void TMeshObjectList::MorphToAll(int Index) {
  for (int i = 0; i < Count(); ++i)
    if (auto* m = dynamic_cast<TMorphableMeshObject*>(ItemAt(i))) m->MorphTo(Index);
}

void TMeshObjectList::MorphLerpAll(int IndexA, int IndexB, float T) {
  for (int i = 0; i < Count(); ++i)
    if (auto* m = dynamic_cast<TMorphableMeshObject*>(ItemAt(i))) m->MorphLerp(IndexA, IndexB, T);
}

// The smallest target count among the morphable objects, so that each index below it is valid for
// all of them: counts of 4 and 6 give 4. Other objects are skipped, and with no morphable object
// the result is 0. The value is cached; -1 marks it as not yet computed, which Clear restores.
int TMeshObjectList::MorphTargetCount() {
  if (MorphCountCache != -1) return MorphCountCache;
  int result = -1;
  for (int i = 0; i < Count(); ++i)
    if (auto* m = dynamic_cast<TMorphableMeshObject*>(ItemAt(i)))
      result = result < 0 ? m->MorphTargets.Count() : std::min(result, m->MorphTargets.Count());
  MorphCountCache = std::max(result, 0);
  return MorphCountCache;
}

void TMeshObjectList::BuildTangentFrameAll() {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->BuildTangentFrame();
}

void TMeshObjectList::ResetTangentFrameAll() {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->ResetTangentFrame();
}

void TMeshObjectList::SetBinormalSlotAll(int Slot) {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->SetBinormalSlot(Slot);
}

void TMeshObjectList::SetTangentSlotAll(int Slot) {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->SetTangentSlot(Slot);
}

void TMeshObjectList::CalcBounds(TAffineVector& Min, TAffineVector& Max) const {
  // Starts inverted so that the first object's box replaces both corners. An empty list returns
  // these inverted values, with Min above Max, which callers can test for.
  Min = {1e30f, 1e30f, 1e30f};
  Max = {-1e30f, -1e30f, -1e30f};
  for (int i = 0; i < Count(); ++i) {
    TAffineVector lo, hi;
    ItemAt(i)->CalcBounds(lo, hi);
    for (int a = 0; a < 3; ++a) {
      Min[a] = std::min(Min[a], lo[a]);
      Max[a] = std::max(Max[a], hi[a]);
    }
  }
}

void TMeshObjectList::MoveAll(const TAffineVector& Delta) {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->MoveBy(Delta);
}

// Joins the corners of all objects in list order. The caller owns the returned list and must
// delete it. TexCoords and NormalsOut may be null; otherwise the data is appended to what they
// already hold.
TAffineVectorList* TMeshObjectList::CollectAllTriangles(TAffineVectorList* TexCoords, TAffineVectorList* NormalsOut) const {
  auto* result = new TAffineVectorList();
  for (int i = 0; i < Count(); ++i) {
    TAffineVectorList tex, normals;
    TAffineVectorList* corners = ItemAt(i)->CollectTriangles(TexCoords != nullptr ? &tex : nullptr,
                                                             NormalsOut != nullptr ? &normals : nullptr);
    result->AddList(corners);
    delete corners;
    if (TexCoords != nullptr) TexCoords->AddList(&tex);
    if (NormalsOut != nullptr) NormalsOut->AddList(&normals);
  }
  return result;
}

int TMeshObjectList::TriangleTotal() const {
  int total = 0;
  for (int i = 0; i < Count(); ++i) total += ItemAt(i)->TriangleTotal();
  return total;
}

void TMeshObjectList::CheckIndices() const {
  for (int i = 0; i < Count(); ++i) ItemAt(i)->CheckIndices();
}

}  // namespace kvr
