/*
 * Keeps the tree of scene objects and derives local, absolute and inverse absolute matrices from
 * position, direction, up and scale on demand. A change of coordinates raises stale bits in
 * FChanges and passes the absolute ones down the tree; the matrix getters later rebuild what is
 * stale, going through the parent for objects that do not sit directly under a root. Tree edits
 * keep the child list, the parent link, the progress passes and the scene's lights in step, so
 * children have to be added and removed through these methods. The scene hears of changes through
 * NotifyChange, which stays silent during an update. Copying, streaming and on-demand creation of
 * behaviours and effects complete the object.
 */
#include "render/scene/KVRScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlSearch.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

const char* const KVRObjectStyleNames[6] = {"osDirectDraw",          "osDoesTemperWithColorsOrFaceWinding",
                                            "osIgnoreDepthBuffer",   "osNoVisibilityCulling",
                                            "osParentMatrix",        "osIdentityChild"};

// The place of a name is the number of its enumerator, both when reading and when writing, so the
// order has to follow TKVRObjectsSorting.
const char* const KVRObjectsSortingNames[5] = {"osInherited", "osNone", "osRenderFarthestFirst",
                                               "osRenderBlendedLast", "osRenderNearestFirst"};
// Has to follow the order of TKVRVisibilityCulling for the same reason.
const char* const KVRVisibilityCullingNames[4] = {"vcInherited", "vcNone", "vcObjectBased", "vcHierarchical"};

namespace {

// Component writers and readers of the two collections work on a buffer of this size.
constexpr int kCollectionFilerBuffer = 16384;

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }
// Directions are given w = 0, so a matrix's translation row does not move them; points are given
// 1.
TVector4f Vector(const TAffineVector& v, float w) { return {v.X, v.Y, v.Z, w}; }

// An angle in degrees: -atan2(a, |(b, c)|), folded to 180 - p (y < 0) or -180 - p when x < 0.
float AngleFromVector(float a, float b, float c, float x, float y) {
  float p = -RadiansToDegrees(static_cast<float>(std::atan2(static_cast<double>(a), Vector2Length(b, c))));
  // With x = -1, a = 1, b = -1, c = 0, p is -45: y = 1 folds it to -180 + 45 = -135. With a = -1
  // and y = -1, p is 45 and becomes 180 - 45 = 135.
  if (x < 0) p = y < 0 ? 180 - p : -180 - p;
  return p;
}

// Both lambdas hold the field by reference, so it has to outlive the filer's use of them. A field
// equal to its fallback is not stored, which means a reader meets no entry for it and the field
// keeps the value it had.
template <class E, size_t N>
void DefineEnumProperty(TFiler& filer, const char* name, const char* const (&names)[N], E& field, E fallback) {
  DefineEnumIdentProperty(
      filer, name, names, N, [&field] { return static_cast<int>(field); },
      [&field](int value) { field = static_cast<E>(value); }, field != fallback);
}


}  // namespace

// Turns an enumeration into an identifier in the stream. The pointer to the names is captured, not
// the array, so the table has to live as long as the callbacks; get must return a value below
// count, because the writer indexes the table with it directly.
void DefineEnumIdentProperty(TFiler& filer, const char* name, const char* const* names, size_t count,
                             const std::function<int()>& get, const std::function<void(int)>& set, bool stored) {
  filer.DefineProperty(
      name,
      [names, count, set](TReader& reader) {
        const std::string ident = reader.ReadIdent();
        for (size_t i = 0; i < count; ++i)
          if (SameText(ident, names[i])) {
            set(static_cast<int>(i));
            // The first match ends the read, so falling out of the loop means that no name fitted.
            return;
          }
        // An unknown identifier stops the load with an error instead of leaving the field silently
        // at its old value.
        throw EReadError(std::string(rtlmsg::SInvalidProperty));
      },
      [names, get](TWriter& writer) { writer.WriteIdent(names[static_cast<size_t>(get())]); }, stored);
}

// ---------------------------------------------------------------------------------------------------
// Scene base
// ---------------------------------------------------------------------------------------------------

TKVRSceneBase::~TKVRSceneBase() { *FLink = nullptr; }

TKVRBaseSceneObject* TKVRSceneBase::CurrentRenderedObject() const {
  return static_cast<TKVRBaseSceneObject*>(FCurrentRenderedObject.Get());
}

void TKVRSceneBase::SetCurrentRenderedObject(TKVRBaseSceneObject* object) { FCurrentRenderedObject = object; }

// Starts with the matrix bits raised, so the first getter builds everything. The default direction
// Z and up Y give up x direction = (0,1,0) x (0,0,1) = (1,0,0), hence an identity local matrix at
// unit scale.
TKVRBaseSceneObject::TKVRBaseSceneObject(TComponent* owner)
    : TKVRUpdateAbleComponent(owner),
      FPosition(this, FCoordValues[0], TVector4f{0, 0, 0, 1}, csPoint),
      FChanges(ChangeBit(cfLocalMatrixStale) | ChangeBit(cfAbsoluteMatrixStale) | ChangeBit(cfInverseMatrixStale) |
               ChangeBit(cfStructureChanged)),
      FLocalMatrix(IdentityMatrix),
      FDirection(this, FCoordValues[1], TVector4f{0, 0, 1, 0}, csVector),
      FUp(this, FCoordValues[2], TVector4f{0, 1, 0, 0}, csVector),
      FScaling(this, FCoordValues[3], TVector4f{1, 1, 1, 0}, csVector),
      FRotation(this, FCoordValues[4], TVector4f{0, 0, 0, 0}, csVector) {}

TKVRBaseSceneObject::~TKVRBaseSceneObject() {
  // Cameras go first, while this object is still whole: removing one hands its children over to
  // this object, and DeleteChildren frees them at the end.
  FreeCameraChildren();
  ReleaseAbsoluteMatrices();
  FEffects.reset();
  FBehaviours.reset();
  FListHandle.reset();
  // A child freed by DeleteChildren or FreeCameraChildren arrives here with FParent already null
  // and skips this, so it does not reach back into a list that is being emptied.
  if (FParent) {
    FParent->FProgressPasses.Freed(this);
    FParent->Remove(this, false);
  }
  // Remove leaves FScene set, so the lights of the subtree can still be taken out of the scene
  // here.
  DeleteChildren();
}

// ---------------------------------------------------------------------------------------------------
// Tree
// ---------------------------------------------------------------------------------------------------

namespace {

// The place of Child among Siblings (-1 when it is not there), looked for outward from Hint and
// inward from both ends at once: a child removed or inserted before it moves an object by a few
// places, while a map's load asks for the children it has just added and freeing them goes from
// either end.
ptrdiff_t IndexNear(const TKVRChildList& Siblings, const TKVRBaseSceneObject* Child, ptrdiff_t Hint) {
  const ptrdiff_t n = ptrdiff_t(Siblings.size());
  // A hint can lie outside the list after siblings have left; then the plain search from the ends
  // takes over.
  if (Hint < 0 || Hint >= n) return IndexFromEnds(Siblings, Child);
  if (Siblings[size_t(Hint)] == Child) return Hint;
  // The last two candidates close in from both ends and meet in the middle, so the whole list is
  // covered by d = n / 2 + 1 and -1 really means absent. With n = 10 and Hint = 4, the first round
  // tries 3, 5, 0 and 9, the second 2, 6, 1 and 8.
  for (ptrdiff_t d = 1; d <= n / 2 + 1; ++d) {
    const ptrdiff_t candidates[] = {Hint - d, Hint + d, d - 1, n - d};
    for (ptrdiff_t i : candidates)
      if (i >= 0 && i < n && Siblings[size_t(i)] == Child) return i;
  }
  return -1;
}

}  // namespace

TKVRBaseSceneObject* TKVRBaseSceneObject::GetChild(int index) const {
  return index >= 0 && index < GetCount() ? FChildren[static_cast<size_t>(index)] : nullptr;
}

// The place found becomes the next hint, so repeated calls stay cheap while the siblings change
// little. The method is const but writes FIndexHint.
int TKVRBaseSceneObject::GetIndex() const {
  if (!FParent) return -1;
  FIndexHint = static_cast<int32_t>(IndexNear(FParent->FChildren, this, FIndexHint));
  return FIndexHint;
}

// The index is the final place, counted after the object has left its old one: in A B C D,
// SetIndex(2) on A gives B C D and then B C A D.
void TKVRBaseSceneObject::SetIndex(int index) {
  if (!FParent) return;
  // Remove clears FParent, so the parent is held here for the insertion.
  TKVRBaseSceneObject* parent = FParent;
  index = std::clamp(index, 0, parent->GetCount() - 1);
  if (index == GetIndex()) return;
  TKVRSceneBase* scene = FScene;
  // The scene's update bracket spans both steps, as the object is out of the tree between them.
  if (scene) scene->BeginUpdate();
  parent->Remove(this, false);
  parent->Insert(index, this);
  if (scene) scene->EndUpdate();
}

// Names are compared without regard to case, and the object itself is not tested. Unless
// ownChildrenOnly is set, a match deeper in the tree wins over a direct child of the same name;
// the direct one is the fallback.
TKVRBaseSceneObject* TKVRBaseSceneObject::FindChild(const std::string& name, bool ownChildrenOnly) const {
  TKVRBaseSceneObject* direct = nullptr;
  for (TKVRBaseSceneObject* c : FChildren) {
    if (SameText(c->Name(), name)) {
      direct = c;
      break;
    }
  }
  if (ownChildrenOnly) return direct;
  for (TKVRBaseSceneObject* c : FChildren) {
    if (TKVRBaseSceneObject* found = c->FindChild(name, false)) return found;
  }
  return direct;
}

// Appends a child and takes it into this object's scene. It does not detach the child from an
// earlier parent, so callers have to do that first, as MoveTo and SetParentComponent do.
void TKVRBaseSceneObject::AddChild(TKVRBaseSceneObject* child) {
  if (!child) return;
  if (FScene) FScene->AddLights(child);
  FChildren.push_back(child);
  FProgressPasses.Added(child);
  child->FParent = this;
  child->FIndexHint = GetCount() - 1;
  child->SetScene(FScene);
  TransformationChanged();
  // The child's absolute matrix now depends on another parent, so it and the subtree have to be
  // marked stale.
  child->TransformationChanged();
}

void TKVRBaseSceneObject::Insert(int index, TKVRBaseSceneObject* child) {
  if (!child) return;
  // Leaving the old parent comes before the clamp, because with the same parent the list is one
  // shorter afterwards and the index refers to that shorter list.
  if (child->FParent) child->FParent->Remove(child, false);
  index = std::clamp(index, 0, GetCount());
  FChildren.insert(FChildren.begin() + index, child);
  FProgressPasses.Added(child);
  child->FParent = this;
  child->FIndexHint = index;
  // SetScene frees handles only when the object leaves a scene that is not null; this also covers
  // a child that had none.
  if (child->FScene != FScene) child->DestroyHandles();
  child->SetScene(FScene);
  if (FScene) FScene->AddLights(child);
  child->TransformationChanged();
}

// Takes a child out of the list without freeing it; the caller owns it from then on. Its FScene
// stays as it was, which MoveTo and the destructor count on. A null child or one not in the list
// changes nothing.
void TKVRBaseSceneObject::Remove(TKVRBaseSceneObject* child, bool keepChildren) {
  // A child that names this object as its parent is found through its hint; for another the list
  // itself is searched.
  const ptrdiff_t at = !child ? -1 : child->FParent == this ? child->GetIndex() : IndexFromEnds(FChildren, child);
  if (at < 0) return;
  if (FScene) FScene->RemoveLights(child);
  FChildren.erase(FChildren.begin() + at);
  FProgressPasses.Removed(child);
  child->FParent = nullptr;
  // The grandchildren move up and are appended behind the remaining children. The update bracket
  // folds their separate notices into the one that EndUpdate sends, which is why the other branch
  // alone notifies by itself.
  if (keepChildren) {
    BeginUpdate();
    while (child->GetCount() > 0) child->GetChild(0)->MoveTo(this);
    EndUpdate();
  } else {
    NotifyChange(this);
  }
}

// Removes many children in one pass, closing the gaps in place and keeping the order: when B and C
// leave A B C D, A stays at 0, D moves to 1 and the result is 2. The removed objects are not
// freed. The predicate must not change the child list, as the loop is walking it.
size_t TKVRBaseSceneObject::RemoveChildrenWhere(const std::function<bool(const TKVRBaseSceneObject*)>& leaves) {
  size_t kept = 0;
  for (TKVRBaseSceneObject* child : FChildren) {
    if (!leaves(child)) {
      FChildren[kept++] = child;
      continue;
    }
    if (FScene) FScene->RemoveLights(child);
    FProgressPasses.Removed(child);
    child->FParent = nullptr;
  }
  const size_t gone = FChildren.size() - kept;
  FChildren.resize(kept);
  // One notice stands for the whole batch, and none is sent when nothing left.
  if (gone > 0) NotifyChange(this);
  return gone;
}

// With a null parent the object becomes the top of its own tree, and SetScene(nullptr) frees the
// handles of the whole subtree; otherwise AddChild sets the new scene.
void TKVRBaseSceneObject::MoveTo(TKVRBaseSceneObject* newParent) {
  if (FParent) FParent->Remove(this, false);
  if (newParent)
    newParent->AddChild(this);
  else
    SetScene(nullptr);
}

void TKVRBaseSceneObject::FreeCameraChildren() {
  // Runs backwards because Remove appends a camera's children to this list. They land at places
  // the loop has already passed, and the recursive call has by then freed the cameras among them.
  for (int i = GetCount() - 1; i >= 0; --i) {
    TKVRBaseSceneObject* child = GetChild(i);
    child->FreeCameraChildren();
    if (child->IsCamera()) {
      FProgressPasses.Freed(child);
      // The children of the camera are kept: they move up to this object before the camera is
      // deleted.
      Remove(child, true);
      delete child;
    }
  }
}

// Frees the subtree. The cameras go through their own path first, so that what hung below them is
// in this list when the loop starts.
void TKVRBaseSceneObject::DeleteChildren() {
  FreeCameraChildren();
  // The lights below leave their slots; a light that keeps its children's place keeps its own slot
  // (it leaves it when it leaves the tree or is freed).
  if (FScene)
    for (TKVRBaseSceneObject* child : FChildren) FScene->RemoveLights(child);
  // Each child is unlinked before it is deleted, so its destructor finds no parent and leaves this
  // list alone. Taking them from the back avoids shifting the rest.
  while (!FChildren.empty()) {
    TKVRBaseSceneObject* child = FChildren.back();
    FChildren.pop_back();
    FProgressPasses.Freed(child);
    child->FParent = nullptr;
    delete child;
  }
}

void TKVRBaseSceneObject::BeginUpdate() { ++FUpdateCount; }

void TKVRBaseSceneObject::EndUpdate() {
  // Only the outermost call notifies: after two BeginUpdate calls the first EndUpdate brings the
  // count to 1 silently, the second to 0 with a notice. A call without a matching BeginUpdate does
  // nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) NotifyChange(this);
}

// Handles are freed while FScene still names the scene they were made under. The new scene is then
// passed to the whole subtree, so parent and children agree on it.
void TKVRBaseSceneObject::SetScene(TKVRSceneBase* scene) {
  if (scene != FScene && FScene) DestroyHandles();
  FScene = scene;
  for (TKVRBaseSceneObject* c : FChildren) c->SetScene(scene);
}

void TKVRBaseSceneObject::GetChildren(const std::function<void(TComponent*)>& proc, TComponent*) const {
  for (TKVRBaseSceneObject* c : FChildren) proc(c);
}

// Detaches first, because AddChild does not. A null parent stops there, leaving the object outside
// the tree with FScene unchanged.
void TKVRBaseSceneObject::SetParentComponent(TComponent* value) {
  if (FParent) FParent->Remove(this, false);
  if (!value) return;
  // For a scene the object is handed over to it, and AdoptStreamedObject decides where it goes.
  if (auto* scene = dynamic_cast<TKVRSceneBase*>(value)) {
    scene->AdoptStreamedObject(this);
  } else if (auto* obj = dynamic_cast<TKVRBaseSceneObject*>(value)) {
    obj->AddChild(this);
  } else {
    FParent = nullptr;
    FScene = nullptr;
  }
}

void TKVRBaseSceneObject::DestroyHandle() {
  if (FListHandle) FListHandle->DestroyHandle();
}

// Walks the whole subtree, since display lists belong to the single objects.
void TKVRBaseSceneObject::DestroyHandles() {
  for (TKVRBaseSceneObject* c : FChildren) c->DestroyHandles();
  DestroyHandle();
}

// ---------------------------------------------------------------------------------------------------
// Coordinates and angles
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::SetPosition(const TKVRCoordinates* c) {
  if (c) FPosition.SetPoint(c->X(), c->Y(), c->Z());
}

void TKVRBaseSceneObject::SetDirection(const TKVRCoordinates* c) {
  // A zero vector has no direction and cannot be normalised, so it is ignored and the old
  // direction stays.
  if (c && !(c->X() == 0 && c->Y() == 0 && c->Z() == 0)) FDirection.SetVector(c->X(), c->Y(), c->Z());
}

void TKVRBaseSceneObject::SetUp(const TKVRCoordinates* c) {
  if (c && !(c->X() == 0 && c->Y() == 0 && c->Z() == 0)) FUp.SetVector(c->X(), c->Y(), c->Z());
}

void TKVRBaseSceneObject::SetScale(const TKVRCoordinates* c) {
  if (!c) return;
  FScaling.Assign(c);
  TransformationChanged();
}

// The order of the factors matters: the default axes give (0,0,1) x (0,1,0) = (-1,0,0), the
// opposite of the local matrix's X row, which is up x direction. Slide and PitchBy use this
// vector, GetAbsoluteRight uses the matrix row.
TAffineVector TKVRBaseSceneObject::GetRightVector() const {
  return AffineVectorCrossProduct(DirectionValue(), UpValue());
}

TAffineVector TKVRBaseSceneObject::GetLeftVector() const {
  return AffineVectorCrossProduct(UpValue(), DirectionValue());
}

// Turns both vectors with the same matrix, so they stay at right angles, and normalises them
// against rounding drift. It marks no matrix itself: callers have to call TransformationChanged
// afterwards.
void TKVRBaseSceneObject::RotateUpAndDirection(const TAffineVector& axis, float radians) {
  const TMatrix4f m = CreateRotationMatrix(axis, radians);
  FUp.Initialize(VectorNormalize(TransformVector4(UpValue(), m)));
  FDirection.Initialize(VectorNormalize(TransformVector4(DirectionValue(), m)));
}

// Turns the object by the difference between the stored angle and the new one, about its current
// axis; the orientation is not rebuilt from the three angles. From a stored 30 to a new 50 the
// rotation is -20 degrees. An equal angle returns before anything is touched.
void TKVRBaseSceneObject::SetAngle(int index, float a, const TAffineVector& axis) {
  const float stored = RotationValue()[index];
  if (a == stored) return;
  // Keeps CoordinateChanged from squaring one vector against the other while both are being
  // replaced.
  FInTransformUpdate = true;
  const float r = static_cast<float>(DegToRadExt(static_cast<TExtended>(stored) - a));
  const TMatrix4f m = CreateRotationMatrix(axis, r);
  TVector4f up = TransformVector4(UpValue(), m);
  TVector4f dir = TransformVector4(DirectionValue(), m);
  NormalizeVector(up);
  NormalizeVector(dir);
  FUp.Initialize(up);
  FDirection.Initialize(dir);
  TransformationChanged();
  FInTransformUpdate = false;
  TVector4f rot = RotationValue();
  rot[index] = WrapAngleDegrees(a);
  FRotation.Initialize(rot);
}

void TKVRBaseSceneObject::SetPitchAngle(float a) { SetAngle(0, a, GetRightVector()); }
void TKVRBaseSceneObject::SetTurnAngle(float a) { SetAngle(1, a, Affine(UpValue())); }
void TKVRBaseSceneObject::SetRollAngle(float a) { SetAngle(2, a, Affine(DirectionValue())); }

// Measures the direction's rise towards Y: an absolute direction of (0, 0.707, 0.707) gives
// atan2(0.707, 0.707) = 45 and so a pitch of -45.
float TKVRBaseSceneObject::GetAbsolutePitchAngle() {
  TVector4f d;
  GetAbsoluteDirection(d);
  return AngleFromVector(d.Y, d.X, d.Z, d.X, d.Y);
}

float TKVRBaseSceneObject::GetAbsoluteTurnAngle() {
  TVector4f d;
  GetAbsoluteDirection(d);
  return AngleFromVector(d.X, d.Y, d.Z, d.X, d.Y);
}

// Roll does not show in the direction, so it is measured on the side axis, the X row of the
// absolute matrix.
float TKVRBaseSceneObject::GetAbsoluteRollAngle() {
  TVector4f s;
  GetAbsoluteRight(s);
  return AngleFromVector(s.Y, s.X, s.Z, s.X, s.Y);
}

// ---------------------------------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::RebuildLocalMatrix() {
  const TVector4f& s = ScaleValue();
  // The rows are the object's axes and the last row its position. The X axis is not stored
  // anywhere; it follows from up x direction, so those two have to be perpendicular unit vectors
  // for a clean rotation.
  FLocalMatrix[0] = VectorScale(VectorCrossProduct(UpValue(), DirectionValue()), s.X);
  FLocalMatrix[0].W = 0;
  FLocalMatrix[1] = VectorScale(UpValue(), s.Y);
  FLocalMatrix[2] = VectorScale(DirectionValue(), s.Z);
  FLocalMatrix[3] = PositionValue();
  // The children need no marking here: TransformationChanged marked them when it raised the local
  // bit.
  FChanges &= ~ChangeBit(cfLocalMatrixStale);
  FChanges |= ChangeBit(cfAbsoluteMatrixStale) | ChangeBit(cfInverseMatrixStale);
}

// Stores the matrix alone. Position, direction, up and scale keep their values, so the next
// TransformationChanged asks for a rebuild that replaces this matrix with one made from them.
// SetMatrix updates the coordinates too.
void TKVRBaseSceneObject::SetLocalMatrix(const TMatrix4f& m) {
  FLocalMatrix = m;
  FChanges &= ~ChangeBit(cfLocalMatrixStale);
  FChanges |= ChangeBit(cfAbsoluteMatrixStale) | ChangeBit(cfInverseMatrixStale);
}

// Splits the matrix into the coordinates, from which it is rebuilt later. What they cannot express
// is lost then: lengths have no sign, so a scale of -2 comes back as 2, and the X axis is derived
// anew from up and direction, which drops any shear.
void TKVRBaseSceneObject::SetMatrix(const TMatrix4f& m) {
  FLocalMatrix = m;
  FDirection.Initialize(Vector(AffineVectorNormalize(Affine(m[2])), 0));
  FUp.Initialize(Vector(AffineVectorNormalize(Affine(m[1])), 0));
  FScaling.Initialize({static_cast<float>(AffineVectorLength(Affine(m[0]))),
                        static_cast<float>(AffineVectorLength(Affine(m[1]))),
                        static_cast<float>(AffineVectorLength(Affine(m[2]))), 0});
  FPosition.Initialize(m[3]);
  TransformationChanged();
}

// Points both matrices at the object's own storage. They may have pointed into the parent, so this
// is repeated at each rebuild; the identity is written only when the storage is first taken into
// use.
void TKVRBaseSceneObject::AllocateAbsoluteBlock() {
  if (!FOwnBlockInUse) {
    FOwnAbsolute = FOwnInverse = IdentityMatrix;
    FOwnBlockInUse = true;
  }
  FAbsoluteMatrix = &FOwnAbsolute;
  FInverseMatrix = &FOwnInverse;
}

namespace {

// What MatrixMultiply(a, IdentityMatrix) gives, without the sixteen sums: an entry plus three
// zero products is the entry itself, but a zero entry comes out as -0 only when every product of
// its row is -0, that is when every entry of the row has its sign bit set. False (nothing
// written) for a row holding an infinity or a NaN, whose zero products are NaNs.
bool ProductWithIdentity(const TMatrix4f& a, TMatrix4f& out) {
  const __m128i exponent = _mm_set1_epi32(0x7f800000), magnitude = _mm_set1_epi32(0x7fffffff);
  __m128i rows[4], notFinite = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&a[i].X));
    // Exponent bits that are all ones mark an infinity or a NaN.
    notFinite = _mm_or_si128(notFinite, _mm_cmpeq_epi32(_mm_and_si128(rows[i], exponent), exponent));
  }
  // All four rows are examined before the first store, which is what leaves out untouched on
  // failure.
  if (_mm_movemask_epi8(notFinite) != 0) return false;
  for (int i = 0; i < 4; ++i) {
    // Four set sign bits give the mask 15. In (-0, 2, 0, 1) the mask is lower and -0 becomes 0; in
    // (-0, -1, -2, -3) it is 15 and -0 stays.
    const bool allSigned = _mm_movemask_ps(_mm_castsi128_ps(rows[i])) == 15;
    const __m128i zero = allSigned ? _mm_set1_epi32(int32_t(0x80000000u)) : _mm_setzero_si128();
    const __m128i isZero = _mm_cmpeq_epi32(_mm_and_si128(rows[i], magnitude), _mm_setzero_si128());
    const __m128i row = _mm_or_si128(_mm_andnot_si128(isZero, rows[i]), _mm_and_si128(isZero, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i].X), row);
  }
  return true;
}

// Compares bits, so a matrix holding -0 where the identity has 0 does not count. That costs a full
// product but changes no result.
bool IsIdentity(const TMatrix4f& m) { return std::memcmp(&m, &IdentityMatrix, sizeof(TMatrix4f)) == 0; }

}  // namespace

// Rebuilds the local matrix first, then fetches the parent's, which refreshes the ancestors on the
// way as needed.
const TMatrix4f& TKVRBaseSceneObject::RebuildAbsoluteMatrix() {
  RebuildMatrix();
  if (UsesParentMatrix() && FParent) {
    // The object borrows the parent's matrix instead of copying it, so the pointer must not be
    // written through in this mode.
    FAbsoluteMatrix = const_cast<TMatrix4f*>(&FParent->GetAbsoluteMatrix());
  } else {
    AllocateAbsoluteBlock();
    // A root's own matrix is left out, so an object directly below one has its local matrix as its
    // absolute one.
    if (!FParent || FParent->IsRoot()) {
      *FAbsoluteMatrix = FLocalMatrix;
    } else {
      // Children of an unmoved container (the map's partition holds thousands) skip the product.
      const TMatrix4f& parent = FParent->GetAbsoluteMatrix();
      // The shortcut may decline because of a value that is not finite; the full product then runs
      // after all.
      if (!IsIdentity(parent) || !ProductWithIdentity(FLocalMatrix, *FAbsoluteMatrix))
        *FAbsoluteMatrix = MatrixMultiply(FLocalMatrix, parent);
    }
  }
  FChanges &= ~ChangeBit(cfAbsoluteMatrixStale);
  FChanges |= ChangeBit(cfInverseMatrixStale);
  return *FAbsoluteMatrix;
}

const TMatrix4f& TKVRBaseSceneObject::GetInverseAbsoluteMatrix() {
  if (!HasChange(cfInverseMatrixStale) && FInverseMatrix) return *FInverseMatrix;
  // Mirrors RebuildAbsoluteMatrix: with the parent's matrix in use, its inverse is borrowed as
  // well.
  if (UsesParentMatrix() && FParent) {
    FInverseMatrix = const_cast<TMatrix4f*>(&FParent->GetInverseAbsoluteMatrix());
  } else {
    const TVector4f& s = ScaleValue();
    // The inverse of local x parent is inverse parent x inverse local. Without a scale of its own
    // the object's local part has a cheap inverse, and scaled ancestors are covered by the
    // parent's inverse. A scaled object takes the general inversion of its absolute matrix.
    if (s.X == 1 && s.Y == 1 && s.Z == 1 && s.W == 0) {
      RebuildMatrix();
      // The parent's inverse is read before this object's block is touched. A root parent's matrix
      // is not part of the absolute matrix, so its inverse is not part of this one either.
      const TMatrix4f inverse = FParent && !FParent->IsRoot()
                                    ? MatrixMultiply(FParent->GetInverseAbsoluteMatrix(),
                                                     InvertUniformScaleMatrix(FLocalMatrix))
                                    : InvertUniformScaleMatrix(FLocalMatrix);
      AllocateAbsoluteBlock();
      *FInverseMatrix = inverse;
    } else {
      TMatrix4f inverse = GetAbsoluteMatrix();
      InvertMatrix(inverse);
      AllocateAbsoluteBlock();
      *FInverseMatrix = inverse;
    }
  }
  // Has to come last: fetching the absolute matrix above may rebuild it, and that raises this bit
  // again.
  FChanges &= ~ChangeBit(cfInverseMatrixStale);
  return *FInverseMatrix;
}

// Multiplies the scales component by component up to the root, which is left out as in the
// absolute matrix. A scale of (2,1,1) below a parent with (1,3,1) gives (2,3,1); rotations between
// the two are not taken into account.
void TKVRBaseSceneObject::GetAbsoluteScale(TAffineVector& out) const {
  out = Affine(ScaleValue());
  for (const TKVRBaseSceneObject* p = FParent; p && !p->IsRoot(); p = p->FParent) {
    out = AffineVectorModulate(out, Affine(p->ScaleValue()));
  }
}

void TKVRBaseSceneObject::GetAbsoluteMatrixUnscaled(TMatrix4f& out) {
  TAffineVector s;
  GetAbsoluteScale(s);
  out = UnscaleMatrix(GetAbsoluteMatrix(), s);
}

void TKVRBaseSceneObject::GetAbsoluteDirection(TVector4f& out) {
  out = Vector(AffineVectorNormalize(Affine(GetAbsoluteMatrix()[2])), 0);
}
void TKVRBaseSceneObject::GetAbsoluteUp(TVector4f& out) {
  out = Vector(AffineVectorNormalize(Affine(GetAbsoluteMatrix()[1])), 0);
}
void TKVRBaseSceneObject::GetAbsoluteRight(TVector4f& out) {
  out = Vector(AffineVectorNormalize(Affine(GetAbsoluteMatrix()[0])), 0);
}
// Unlike GetAbsoluteUp and GetAbsoluteDirection, these two keep the length of the row, so the
// scale stays in the result.
void TKVRBaseSceneObject::GetAbsoluteYAxis(TVector4f& out) { out = Vector(Affine(GetAbsoluteMatrix()[1]), 0); }
void TKVRBaseSceneObject::GetAbsoluteZAxis(TVector4f& out) { out = Vector(Affine(GetAbsoluteMatrix()[2]), 0); }

// The W of the vector decides whether the parent's translation takes part, so a position has to
// come with W = 1 and the directions below with W = 0.
void TKVRBaseSceneObject::SetAbsolutePosition(const TVector4f& v) {
  TVector4f local = v;
  if (FParent) FParent->AbsoluteVectorToLocal(v, local);
  FPosition.SetAsVector(local);
}

void TKVRBaseSceneObject::SetAbsoluteDirection(const TVector4f& v) {
  TVector4f local = v;
  if (FParent) FParent->AbsoluteVectorToLocal(v, local);
  FDirection.SetAsVector(local);
}

void TKVRBaseSceneObject::SetAbsoluteUp(const TVector4f& v) {
  TVector4f local = v;
  if (FParent) FParent->AbsoluteVectorToLocal(v, local);
  FUp.SetAsVector(local);
}

void TKVRBaseSceneObject::AbsoluteVectorToLocal(const TVector4f& v, TVector4f& out) {
  out = TransformVector4(v, GetInverseAbsoluteMatrix());
}

void TKVRBaseSceneObject::AbsoluteToLocal(const TAffineVector& p, TAffineVector& out) {
  out = AffineVectorTransform(p, GetInverseAbsoluteMatrix());
}

void TKVRBaseSceneObject::LocalVectorToAbsolute(const TVector4f& v, TVector4f& out) {
  out = TransformVector4(v, GetAbsoluteMatrix());
}

void TKVRBaseSceneObject::LocalToAbsolute(const TAffineVector& p, TAffineVector& out) {
  out = AffineVectorTransform(p, GetAbsoluteMatrix());
}

// Builds the same rows as RebuildLocalMatrix, with the default put in for each part left out, so
// the two have to be changed together. With all three flags set the result is the identity. It
// reads the coordinates, not FLocalMatrix, so a matrix given to SetLocalMatrix has no effect here.
void TKVRBaseSceneObject::BuildLocalMatrixWithout(bool ignoreScale, bool ignoreOrientation, bool ignorePosition,
                                                  TMatrix4f& out) const {
  const TVector4f s = ignoreScale ? TVector4f{1, 1, 1, 0} : ScaleValue();
  const TVector4f d = ignoreOrientation ? TVector4f{0, 0, 1, 0} : DirectionValue();
  const TVector4f u = ignoreOrientation ? TVector4f{0, 1, 0, 0} : UpValue();
  out[0] = VectorScale(VectorCrossProduct(u, d), s.X);
  out[0].W = 0;
  out[1] = VectorScale(u, s.Y);
  out[2] = VectorScale(d, s.Z);
  out[3] = ignorePosition ? TVector4f{0, 0, 0, 1} : PositionValue();
}

// Leaves the same parts out of every ancestor below the root. Nothing is cached: each call
// multiplies the whole chain again.
void TKVRBaseSceneObject::GetAbsoluteMatrixWithout(bool ignoreScale, bool ignoreOrientation, bool ignorePosition,
                                                   TMatrix4f& out) {
  BuildLocalMatrixWithout(ignoreScale, ignoreOrientation, ignorePosition, out);
  if (FParent && !FParent->IsRoot()) {
    TMatrix4f parent;
    FParent->GetAbsoluteMatrixWithout(ignoreScale, ignoreOrientation, ignorePosition, parent);
    out = MatrixMultiply(out, parent);
  }
}

// A null object gives 0, which cannot be told from one at the same place.
double TKVRBaseSceneObject::DistanceTo(TKVRBaseSceneObject* other) {
  return other ? std::sqrt(SqrDistanceTo(other)) : 0.0;
}

double TKVRBaseSceneObject::SqrDistanceTo(TKVRBaseSceneObject* other) {
  if (!other) return 0;
  return AffineVectorDistance2(Affine(AbsolutePositionRef()), Affine(other->AbsolutePositionRef()));
}

double TKVRBaseSceneObject::SqrDistanceToPoint(const TVector4f& v) {
  return AffineVectorDistance2(Affine(AbsolutePositionRef()), Affine(v));
}

double TKVRBaseSceneObject::CenterSqrDistanceTo(const TVector4f& p) {
  TVector4f c;
  GetCenterAbsolutePosition(c);
  return AffineVectorDistance2(Affine(c), Affine(p));
}

// ---------------------------------------------------------------------------------------------------
// Movement
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::Lift(float d) {
  // The step is taken along the unscaled up vector, so d is measured in the parent's units and the
  // object's own scale does not stretch it.
  FPosition.AddScaledVector(UpValue(), d);
  TransformationChanged();
}

void TKVRBaseSceneObject::Move(float d) {
  FPosition.AddScaledVector(DirectionValue(), d);
  TransformationChanged();
}

// A positive distance follows direction x up: with the default axes Slide(1) lowers X by 1.
void TKVRBaseSceneObject::Slide(float d) {
  FPosition.AddScaledVector(GetRightVector(), d);
  TransformationChanged();
}

void TKVRBaseSceneObject::Translate(float x, float y, float z) {
  FPosition.Translate(TAffineVector{x, y, z});
  TransformationChanged();
}

// Turns the object and then reads the one angle named by index back from the new vectors, instead
// of adding the step to the old value. The other two angles keep their values even when the turn
// has altered them.
void TKVRBaseSceneObject::RotateByAndMeasure(int index, const TAffineVector& axis, float radians) {
  // The guard swallows the notices of the vectors and of Rotation.
  FInTransformUpdate = true;
  RotateUpAndDirection(axis, radians);
  const TVector4f& d = DirectionValue();
  const TAffineVector s = GetRightVector();
  switch (index) {
    case 0:
      FRotation.SetX(AngleFromVector(d.Y, d.X, d.Z, d.X, d.Y));
      break;
    case 1:
      FRotation.SetY(AngleFromVector(d.X, d.Y, d.Z, d.X, d.Y));
      break;
    default:
      FRotation.SetZ(AngleFromVector(s.Y, s.X, s.Z, s.X, s.Y));
      break;
  }
  // The transformation handler may free the object.
  const TFreeWatch watch = WatchFree();
  TransformationChanged();
  if (watch.OwnerAlive()) FInTransformUpdate = false;
}

void TKVRBaseSceneObject::PitchBy(float degrees) { RotateByAndMeasure(0, GetRightVector(), -DegreesToRadians(degrees)); }

void TKVRBaseSceneObject::TurnBy(float degrees) {
  RotateByAndMeasure(1, Affine(UpValue()), DegreesToRadians(degrees));
}

void TKVRBaseSceneObject::RollBy(float degrees) {
  RotateByAndMeasure(2, Affine(DirectionValue()), DegreesToRadians(degrees));
}

// Puts the axes back to their defaults, keeping position and scale, and writes the resulting
// matrix directly, as up x direction is then simply X.
void TKVRBaseSceneObject::ResetRotations() {
  const TVector4f& s = ScaleValue();
  FLocalMatrix = IdentityMatrix;
  FLocalMatrix[0].X = s.X;
  FLocalMatrix[1].Y = s.Y;
  FLocalMatrix[2].Z = s.Z;
  FLocalMatrix[3] = PositionValue();
  FRotation.Initialize({0, 0, 0, 1});
  FDirection.Initialize({0, 0, 1, 0});
  FUp.Initialize({0, 1, 0, 0});
  TransformationChanged();
  // FLocalMatrix already holds the result, so no rebuild is needed. TransformationChanged raises
  // this bit, so clearing it has to come after that call.
  FChanges &= ~ChangeBit(cfLocalMatrixStale);
}

// The angles are applied as pitch, turn and roll, each about an axis already turned by the steps
// before, so the order is part of the result. Rotation receives the requested angles, wrapped, not
// measured ones.
void TKVRBaseSceneObject::ResetAndPitchTurnRoll(float degX, float degY, float degZ) {
  ResetRotations();
  TVector4f rot = RotationValue();
  RotateUpAndDirection(GetRightVector(), DegreesToRadians(degX));
  rot.X = WrapAngleDegrees(degX);
  RotateUpAndDirection(Affine(UpValue()), DegreesToRadians(degY));
  rot.Y = WrapAngleDegrees(degY);
  RotateUpAndDirection(Affine(DirectionValue()), DegreesToRadians(degZ));
  rot.Z = WrapAngleDegrees(degZ);
  FRotation.Initialize(rot);
  // ResetRotations cleared the local bit, so this call marks the matrix stale again after the
  // vectors have turned.
  TransformationChanged();
  NotifyChange(this);
}

void TKVRBaseSceneObject::RotateAbsolute(float rx, float ry, float rz) {
  // Works on a copy: the object keeps its old matrix until SetMatrix, so the three axes are taken
  // from the same unturned state.
  TMatrix4f m = GetLocalMatrixRef();
  const float angles[3] = {rx, ry, rz};
  const TAffineVector axes[3] = {AxisX, AxisY, AxisZ};
  for (int i = 0; i < 3; ++i) {
    if (angles[i] == 0) continue;
    TAffineVector axis;
    AbsoluteToLocal(axes[i], axis);
    m = MatrixMultiply(CreateRotationMatrix(axis, -DegreesToRadians(angles[i])), m);
  }
  SetMatrix(m);
}

// Builds perpendicular axes in absolute space: from the origin to (0,0,5) with up (0,1,0), d is
// (0,0,1), s (-1,0,0) and u (0,1,0). The point must differ from the object's own position and up
// must not be parallel to the line of sight, since there would be nothing to normalise.
void TKVRBaseSceneObject::PointTo(const TVector4f& point, const TVector4f& up) {
  const TAffineVector d = AffineVectorNormalize(AffineVectorSubtract(Affine(point), Affine(AbsolutePositionRef())));
  const TAffineVector s = AffineVectorNormalize(AffineVectorCrossProduct(d, Affine(up)));
  const TAffineVector u = AffineVectorCrossProduct(s, d);
  TVector4f dir = Vector(d, 0), upv = Vector(u, 0);
  // W is 0, so the parent's rotation and scale take part but not its position.
  if (FParent) {
    FParent->AbsoluteVectorToLocal(Vector(d, 0), dir);
    FParent->AbsoluteVectorToLocal(Vector(u, 0), upv);
  }
  // The two vectors already fit together. Without the guard the first assignment would square the
  // old up vector to the new direction. TransformationChanged is therefore called by hand below.
  FInTransformUpdate = true;
  FDirection.SetAsVector(dir);
  FUp.SetAsVector(upv);
  FInTransformUpdate = false;
  TransformationChanged();
}

void TKVRBaseSceneObject::PointTo(TKVRBaseSceneObject* target, const TVector4f& up) {
  if (target) PointTo(target->AbsolutePositionRef(), up);
}

TAffineVector TKVRBaseSceneObject::OrbitedOffset(const TAffineVector& offset, const TAffineVector& up,
                                                 float pitchDelta, float turnDelta) {
  const double dist = AffineVectorLength(offset);
  TAffineVector n = AffineVectorNormalize(offset);
  TAffineVector axis = AffineVectorCrossProduct(up, n);
  // An offset along the up vector gives no axis to tilt about, so X stands in.
  if (AffineVectorLength(axis) < 0.001)
    axis = AxisX;
  else
    axis = AffineVectorNormalize(axis);
  double pitch = std::acos(std::clamp(AffineVectorDotProduct(up, n), -1.0, 1.0)) + DegreesToRadians(pitchDelta);
  // Keeps the offset 0.025 radians, about 1.43 degrees, away from both poles, so it cannot tip
  // over the top. With up Y and offset (0,0,5) the angle is 90 degrees; a pitchDelta of 100 asks
  // for 190 and gets about 178.57.
  pitch = std::clamp(pitch, 0.025, 3.14159265358979323846 - 0.025);
  // The new offset is built from the up vector, tilted by the full angle and then turned about up.
  // The old length is restored at the end, so the distance does not drift.
  n = AffineVectorRotateAroundAxis(up, axis, static_cast<float>(-pitch));
  n = AffineVectorRotateAroundAxis(n, up, -DegreesToRadians(turnDelta));
  return AffineVectorScale(n, static_cast<float>(dist));
}

// Orbits in absolute space about the object's own up axis and then converts the new position for
// the parent. Only the position changes; a caller that wants the object to keep facing the target
// has to turn it as well.
void TKVRBaseSceneObject::OrbitAroundObject(TKVRBaseSceneObject* target, float pitchDelta, float turnDelta) {
  if (!target) return;
  const TAffineVector own = Affine(AbsolutePositionRef());
  const TAffineVector t = AffineVectorSubtract(own, Affine(target->AbsolutePositionRef()));
  TVector4f up;
  GetAbsoluteUp(up);
  const TAffineVector n = OrbitedOffset(t, Affine(up), pitchDelta, turnDelta);
  // Since t is own minus target, this equals target + n.
  const TAffineVector p = AffineVectorAdd(own, AffineVectorSubtract(n, t));
  TVector4f local = Vector(p, 1);
  if (FParent) FParent->AbsoluteVectorToLocal(Vector(p, 1), local);
  FPosition.SetAsVector(local);
}

// ---------------------------------------------------------------------------------------------------
// Change notices
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::NotifyChange(TObject* sender) {
  // A notice during an update is dropped, not queued; EndUpdate sends one in its place. Without a
  // scene nobody is told.
  if (FScene && !IsUpdating()) FScene->NotifyChange(sender);
}

// The scene is told when the bit goes up, and further changes stay silent while it is set, except
// for objects with osDirectDraw, which notify each time. The handler runs on every call.
void TKVRBaseSceneObject::StructureChanged() {
  if (!HasChange(cfStructureChanged)) {
    FChanges |= ChangeBit(cfStructureChanged);
    NotifyChange(this);
  } else if (HasStyle(osDirectDraw)) {
    NotifyChange(this);
  }
  CallHandlerCopy(OnStructureChanged, this);
}

namespace {

// The side axis of a direction and an up vector; a direction along the up vector takes Z, then X.
TAffineVector SideOf(const TAffineVector& d, const TAffineVector& u) {
  TAffineVector right = AffineVectorCrossProduct(d, u);
  // A short cross product means d is nearly parallel to u. For d = u = Y, Z x Y gives (-1,0,0); if
  // u lies along Z that vanishes too and X x Z gives (0,-1,0). The result is not normalised.
  if (AffineVectorLength(right) < 1e-5) right = AffineVectorCrossProduct(AxisZ, u);
  if (AffineVectorLength(right) < 1e-5) right = AffineVectorCrossProduct(AxisX, u);
  return right;
}

}  // namespace

// Gives the up vector nearest to the requested one at a right angle to the direction. If both are
// Y, the side is (-1,0,0) and the result (0,0,-1).
TAffineVector TKVRBaseSceneObject::UpSquaredTo(const TAffineVector& direction, const TAffineVector& up) {
  return AffineVectorNormalize(AffineVectorCrossProduct(SideOf(direction, up), direction));
}

// Restores the right angle between direction and up after one of them was set: the vector just set
// is kept, the other is bent to fit. Changes of position or scale go straight to the
// transformation.
void TKVRBaseSceneObject::CoordinateChanged(TKVRCoordinates* sender) {
  // Setting the other vector below reports back here; the guard ends that loop.
  if (FInTransformUpdate) return;
  FInTransformUpdate = true;
  if (sender == &FDirection) {
    // A zero vector cannot be normalised, so the default axis replaces it.
    if (FDirection.VectorLength() == 0) FDirection.Initialize({0, 0, 1, 0});
    FDirection.Normalize();
    FUp.SetAsAffineVector(UpSquaredTo(Affine(DirectionValue()), Affine(UpValue())));
  } else if (sender == &FUp) {
    if (FUp.VectorLength() == 0) FUp.Initialize({0, 1, 0, 0});
    FUp.Normalize();
    const TAffineVector u = Affine(UpValue());
    const TAffineVector right = SideOf(Affine(DirectionValue()), u);
    FDirection.SetAsAffineVector(AffineVectorNormalize(AffineVectorCrossProduct(u, right)));
  }
  // The transformation handler may free the object.
  const TFreeWatch watch = WatchFree();
  TransformationChanged();
  if (watch.OwnerAlive()) FInTransformUpdate = false;
}

void TKVRBaseSceneObject::TransformationChanged() {
  // While the local matrix is stale the subtree is already marked, so a series of changes costs
  // little. The handler follows the same rule: two moves without a matrix read between them call
  // it once.
  if (HasChange(cfLocalMatrixStale)) return;
  FChanges |= ChangeBit(cfLocalMatrixStale);
  RecTransformationChanged();
  CallHandlerCopy(OnTransformationChanged, this);
}

void TKVRBaseSceneObject::RecTransformationChanged() {
  const uint8_t both = ChangeBit(cfAbsoluteMatrixStale) | ChangeBit(cfInverseMatrixStale);
  // With both bits raised the subtree was marked before: below an object that is not a root, a
  // child refreshes its matrices through this one's, which clears a bit here.
  if ((FChanges & both) == both) return;
  FChanges |= both;
  if (!IsIdentityChild()) {
    for (TKVRBaseSceneObject* c : FChildren) c->RecTransformationChanged();
  }
}

// Marks the whole subtree without the early stop above. The style changes that use it alter how
// matrices are composed, including whether marks are passed on, so the bits already set say
// nothing about the children.
void TKVRBaseSceneObject::ForceAbsoluteMatricesChanged() {
  FChanges |= ChangeBit(cfAbsoluteMatrixStale) | ChangeBit(cfInverseMatrixStale);
  for (TKVRBaseSceneObject* c : FChildren) c->ForceAbsoluteMatricesChanged();
}

void TKVRBaseSceneObject::ReleaseAbsoluteMatrices() {
  FOwnBlockInUse = false;
  FAbsoluteMatrix = nullptr;
  FInverseMatrix = nullptr;
}

void TKVRBaseSceneObject::SetStyleBit(TKVRObjectStyle s, bool on) {
  if (on)
    FObjectStyle |= static_cast<uint8_t>(1u << s);
  else
    FObjectStyle &= static_cast<uint8_t>(~(1u << s));
}

// Every matrix below depends on the mode, so the subtree is marked stale. The pointers are dropped
// because they may lead into the parent's storage, and the raised bits make the next getter
// rebuild them.
void TKVRBaseSceneObject::SetParentMatrixMode(bool on) {
  if (on == UsesParentMatrix()) return;
  SetStyleBit(osParentMatrix, on);
  ForceAbsoluteMatricesChanged();
  ReleaseAbsoluteMatrices();
}

void TKVRBaseSceneObject::SetIdentityChild(bool on) {
  if (on == IsIdentityChild()) return;
  SetStyleBit(osIdentityChild, on);
  ForceAbsoluteMatricesChanged();
}

// Sets the bit and nothing else. For osParentMatrix and osIdentityChild the dedicated setters also
// mark the matrices. Bits outside 0 to 7 do not fit the style byte and are ignored.
void TKVRBaseSceneObject::IncludeObjectStyle(int bit) {
  if (bit >= 0 && bit < 8) FObjectStyle |= static_cast<uint8_t>(1u << bit);
}

void TKVRBaseSceneObject::ExcludeObjectStyle(int bit) {
  if (bit >= 0 && bit < 8) FObjectStyle &= static_cast<uint8_t>(~(1u << bit));
}

// ---------------------------------------------------------------------------------------------------
// Plain properties, assignment, loading
// ---------------------------------------------------------------------------------------------------

void TKVRBaseSceneObject::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  NotifyChange(this);
}

void TKVRBaseSceneObject::SetShowAxes(bool value) {
  if (value == FShowAxes) return;
  FShowAxes = value;
  NotifyChange(this);
}

void TKVRBaseSceneObject::SetObjectsSorting(TKVRObjectsSorting value) {
  if (value == FObjectsSorting) return;
  FObjectsSorting = value;
  NotifyChange(this);
}

void TKVRBaseSceneObject::SetVisibilityCulling(TKVRVisibilityCulling value) {
  if (value == FVisibilityCulling) return;
  FVisibilityCulling = value;
  NotifyChange(this);
}

TKVRBaseSceneObject* TKVRBaseSceneObject::CreateSameClass() const {
  return NewIfExactly<TKVRBaseSceneObject>();
}

// Copies the source with its subtree. This object's own children are freed, and the copies are new
// objects. A source of another kind goes to the inherited Assign.
void TKVRBaseSceneObject::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TKVRBaseSceneObject*>(source);
  if (!src) {
    TKVRUpdateAbleComponent::Assign(source);
    return;
  }
  auto* s = const_cast<TKVRBaseSceneObject*>(src);
  DestroyHandles();
  FVisible = s->FVisible;
  // The source's matrix may be stale; it has to be current before SetMatrix splits it into this
  // object's coordinates.
  s->RebuildMatrix();
  SetMatrix(s->FLocalMatrix);
  FShowAxes = s->FShowAxes;
  FObjectsSorting = s->FObjectsSorting;
  FVisibilityCulling = s->FVisibilityCulling;
  // SetMatrix does not touch the stored angles, so they are copied separately.
  FRotation.Assign(&s->FRotation);
  DeleteChildren();
  SetScene(s->FScene);
  if (FScene) FScene->BeginUpdate();
  for (TKVRBaseSceneObject* sc : s->FChildren) {
    // CreateSameClass may give null; that child is then left out together with everything below
    // it.
    if (TKVRBaseSceneObject* child = sc->CreateSameClass()) {
      AddChild(child);
      child->Assign(sc);
    }
  }
  if (FScene) FScene->EndUpdate();
  OnProgress = s->OnProgress;
  OnTransformationChanged = s->OnTransformationChanged;
  OnStructureChanged = s->OnStructureChanged;
  // Calling Behaviours() creates the collection, so it is done only when the source has one;
  // otherwise this object's collection is dropped.
  if (s->FBehaviours)
    Behaviours()->Assign(s->FBehaviours.get());
  else
    FBehaviours.reset();
  if (s->FEffects)
    Effects()->Assign(s->FEffects.get());
  else
    FEffects.reset();
  SetTag(s->Tag());
  TagFloat = s->TagFloat;
}

void TKVRBaseSceneObject::Loaded() {
  TKVRUpdateAbleComponent::Loaded();
  // The position is the last row of the local matrix, so its W has to be 1 whatever was loaded.
  FPosition.SetW(1);
  if (FBehaviours) FBehaviours->Loaded();
  if (FEffects) FEffects->Loaded();
}

// Creates the collection on first use. Code that merely wants to know whether there is one should
// test FBehaviours, as Loaded does.
TKVRBehaviours* TKVRBaseSceneObject::Behaviours() {
  if (!FBehaviours) FBehaviours = std::make_unique<TKVRBehaviours>(this);
  return FBehaviours.get();
}

TKVRObjectEffects* TKVRBaseSceneObject::Effects() {
  if (!FEffects) FEffects = std::make_unique<TKVRObjectEffects>(this);
  return FEffects.get();
}

// The mask selects which properties an object publishes, so derived classes can offer a subset.
// The order of the lines is the order in the stream.
void TKVRBaseSceneObject::DefineSceneObjectProperties(TFiler& filer, unsigned properties) {
  auto coordinates = [&](const char* name, TKVRCoordinates* c) {
    // The coordinates' reader writes the floats without a notice: the matrices learn of it here.
    TPrefixedFiler nested(filer, name, [this] { TransformationChanged(); });
    c->DefineProperties(nested);
  };
  // Reading an angle stores the number without turning the object, because the orientation comes
  // from Direction and Up. SetAngle would rotate those a second time.
  auto angle = [&](const char* name, int index) {
    filer.DefineProperty(
        name,
        [this, index](TReader& reader) {
          TVector4f r = RotationValue();
          r[index] = ReadPublishedFloat(reader);
          FRotation.Initialize(r);
        },
        [this, index](TWriter& writer) { writer.WriteSingle(RotationValue()[index]); },
        RotationValue()[index] != 0);
  };
  // The value for the writer is captured when the property is defined, while the reader goes
  // through the setter and so notifies the scene of a change.
  auto boolean = [&](const char* name, bool value, void (TKVRBaseSceneObject::*set)(bool), bool fallback) {
    filer.DefineProperty(
        name, [this, set](TReader& reader) { (this->*set)(reader.ReadBoolean()); },
        [value](TWriter& writer) { writer.WriteBoolean(value); }, value != fallback);
  };
  if (properties & ppObjectsSorting)
    DefineEnumProperty(filer, "ObjectsSorting", KVRObjectsSortingNames, FObjectsSorting, osInherited);
  if (properties & ppVisibilityCulling)
    DefineEnumProperty(filer, "VisibilityCulling", KVRVisibilityCullingNames, FVisibilityCulling, vcInherited);
  if (properties & ppDirection) coordinates("Direction", &FDirection);
  if (properties & ppPitchAngle) angle("PitchAngle", 0);
  if (properties & ppPosition) coordinates("Position", &FPosition);
  if (properties & ppRollAngle) angle("RollAngle", 2);
  if (properties & ppScale) coordinates("Scale", &FScaling);
  if (properties & ppShowAxes) boolean("ShowAxes", FShowAxes, &TKVRBaseSceneObject::SetShowAxes, false);
  if (properties & ppTurnAngle) angle("TurnAngle", 1);
  if (properties & ppUp) coordinates("Up", &FUp);
  if (properties & ppVisible) boolean("Visible", FVisible, &TKVRBaseSceneObject::SetVisible, true);
}

void TKVRBaseSceneObject::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleComponent::DefineProperties(filer);
  filer.DefineProperty(
      "Name", [this](TReader& reader) { SetName(reader.ReadString()); },
      [this](TWriter& writer) { writer.WriteString(Name()); }, !Name().empty());
  filer.DefineProperty(
      "Tag", [this](TReader& reader) { SetTag(reader.ReadInteger()); },
      [this](TWriter& writer) { writer.WriteInteger(Tag()); }, Tag() != 0);
  DefinePublishedProperties(filer);
  // Reading creates the collection through make when the stream holds one. Writing uses the
  // pointer as it is; it may be null, but the stored condition then keeps the writer from being
  // asked.
  auto define = [&](const char* name, TKVRCollection* collection, auto make) {
    filer.DefineBinaryProperty(
        name,
        [this, make](TStream& stream) {
          TReader reader(stream, kCollectionFilerBuffer);
          (this->*make)()->ReadItems(reader);
        },
        [collection](TStream& stream) {
          TWriter writer(stream, kCollectionFilerBuffer);
          collection->WriteItems(writer);
        },
        collection && collection->Count() > 0);
  };
  define("BehavioursData", FBehaviours.get(), &TKVRBaseSceneObject::Behaviours);
  define("EffectsData", FEffects.get(), &TKVRBaseSceneObject::Effects);
}

}  // namespace kvr
