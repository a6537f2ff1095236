/*
 * Sends change notices upward from values and node collections to their owners, and keeps the
 * process-wide list of cadence-able components. A setter writes its floats first and notifies
 * afterwards, so the receiver already sees the new value. Coordinates of a scene object call that
 * object directly, while other values go through the base notice, and nodes report through their
 * collection. The base notice and the collection stay quiet while an update bracket is open, and
 * closing the outermost one sends the notice. Assigning from the same kind of value and reading
 * from a stream write the floats silently, so the caller must refresh whatever depends on them.
 */
#include "render/scene/KVRMisc.h"

#include <algorithm>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRSpline.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRScene.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------------
// TKVRUpdateAbleObject, TKVRUpdateAbleComponent
// ---------------------------------------------------------------------------------------------------

void TKVRUpdateAbleObject::NotifyChange(TObject* /*sender*/) {
  if (FUpdating != 0) return;
  // The owner's notice may free this object (an owner that drops or rebuilds its parts).
  const TFreeWatch watch = WatchFree();
  // An owner of neither kind gets nothing, but the handler below still fires.
  if (auto* o = dynamic_cast<TKVRUpdateAbleObject*>(FOwner))
    o->NotifyChange(this);
  else if (auto* c = dynamic_cast<TKVRUpdateAbleComponent*>(FOwner))
    c->NotifyChange(this);
  // The handler is a member of this object, so it may be touched only if the owner's notice left
  // the object alive.
  if (watch.OwnerAlive()) CallHandlerCopy(OnNotifyChange, this);
}

void TKVRUpdateAbleObject::EndUpdate() {
  --FUpdating;
  // Brackets nest: with two open, the first close lowers the count from 2 to 1 and stays silent. A
  // close without an opening would give -1, so the count is put back to 0.
  if (FUpdating <= 0) {
    FUpdating = 0;
    NotifyChange(this);
  }
}

void TKVRUpdateAbleComponent::NotifyChange(TObject* /*sender*/) {
  // The owner receives this component as the sender, not the one that started the notice. The
  // climb ends at the first owner of another kind.
  if (auto* o = dynamic_cast<TKVRUpdateAbleComponent*>(Owner())) o->NotifyChange(this);
}

// ---------------------------------------------------------------------------------------------------
// TKVRCoordinates
// ---------------------------------------------------------------------------------------------------

TKVRCoordinates::TKVRCoordinates(TPersistent* owner, const TVector4f& value, TKVRCoordinatesStyle style)
    : TKVRUpdateAbleObject(owner), FSceneOwner(dynamic_cast<TKVRBaseSceneObject*>(owner)), FCoords(FOwnCoords),
      FStyle(style), FOwnCoords(value) {}

// FCoords is bound to the owner's storage, so that storage must live as long as these coordinates
// do.
TKVRCoordinates::TKVRCoordinates(TKVRBaseSceneObject* owner, TVector4f& storage, const TVector4f& value,
                                 TKVRCoordinatesStyle style)
    : TKVRUpdateAbleObject(owner), FSceneOwner(owner), FCoords(storage), FStyle(style), FOwnCoords{0, 0, 0, 0} {
  FCoords = value;
}

void TKVRCoordinates::NotifyChange(TObject* sender) {
  // CoordinateChanged replaces the base notice here, so neither the update count nor
  // OnNotifyChange is consulted on this path.
  if (FSceneOwner) {
    FSceneOwner->CoordinateChanged(this);
    return;
  }
  TKVRUpdateAbleObject::NotifyChange(sender);
}

void TKVRCoordinates::Assign(const TPersistent* source) {
  if (auto* c = dynamic_cast<const TKVRCoordinates*>(source)) {
    // FCoords is a reference, so this copies the floats and each side keeps its own storage. The
    // style stays as it was.
    FCoords = c->FCoords;
    return;
  }
  TKVRUpdateAbleObject::Assign(source);
}

void TKVRCoordinates::SetComponent(int index, float value) {
  if (index < 0 || index > 3) return;
  FCoords[index] = value;
  NotifyChange(this);
}

void TKVRCoordinates::SetPoint(float x, float y, float z) {
  FCoords = {x, y, z, 1};
  NotifyChange(this);
}

void TKVRCoordinates::SetVector(float x, float y, float z) {
  FCoords = {x, y, z, 0};
  NotifyChange(this);
}

void TKVRCoordinates::SetVector4(float x, float y, float z, float w) {
  FCoords = {x, y, z, w};
  NotifyChange(this);
}

void TKVRCoordinates::SetAsVector(const TVector4f& v) {
  FCoords = v;
  // Setting (1, 2, 3, 5) stores a W of 1 for a point, 0 for a vector and 5 for the free style.
  if (FStyle == csPoint)
    FCoords.W = 1;
  else if (FStyle == csVector)
    FCoords.W = 0;
  NotifyChange(this);
}

void TKVRCoordinates::DirectSetAsAffineVector(const TAffineVector& v) {
  FCoords = {v.X, v.Y, v.Z, FStyle == csPoint ? 1.0f : 0.0f};
}

void TKVRCoordinates::SetAsAffineVector(const TAffineVector& v) {
  DirectSetAsAffineVector(v);
  NotifyChange(this);
}

void TKVRCoordinates::Translate(const TVector4f& v) {
  FCoords = {FCoords.X + v.X, FCoords.Y + v.Y, FCoords.Z + v.Z, FCoords.W};
  NotifyChange(this);
}

void TKVRCoordinates::Translate(const TAffineVector& v) {
  FCoords = {FCoords.X + v.X, FCoords.Y + v.Y, FCoords.Z + v.Z, FCoords.W};
  NotifyChange(this);
}

void TKVRCoordinates::AddScaledVector(const TVector4f& v, float factor) {
  // Leaves the notice to the other overload, so one call still sends one notice.
  AddScaledVector(TAffineVector{v.X, v.Y, v.Z}, factor);
}

void TKVRCoordinates::AddScaledVector(const TAffineVector& v, float factor) {
  const TAffineVector r = AffineVectorCombine(GetAsAffineVector(), v, factor);
  FCoords = {r.X, r.Y, r.Z, FCoords.W};
  NotifyChange(this);
}

void TKVRCoordinates::Rotate(const TAffineVector& axis, float angle) {
  RotateVector(FCoords, axis, angle);
  NotifyChange(this);
}

void TKVRCoordinates::Normalize() {
  const TAffineVector n = AffineVectorNormalize(GetAsAffineVector());
  FCoords = {n.X, n.Y, n.Z, 0};
  NotifyChange(this);
}

void TKVRCoordinates::Negate() {
  NegateVector4(FCoords);
  NotifyChange(this);
}

void TKVRCoordinates::Scale(float factor) {
  FCoords = {FCoords.X * factor, FCoords.Y * factor, FCoords.Z * factor, FCoords.W};
  NotifyChange(this);
}

double TKVRCoordinates::VectorLength() const { return AffineVectorLength(GetAsAffineVector()); }

// The largest signed value, not the largest magnitude: (-5, 1, 2) gives 2.
float TKVRCoordinates::MaxXYZ() const { return std::max({FCoords.X, FCoords.Y, FCoords.Z}); }

bool TKVRCoordinates::Equals(const TAffineVector& v) const {
  // Exact comparison without a tolerance; W plays no part.
  return FCoords.X == v.X && FCoords.Y == v.Y && FCoords.Z == v.Z;
}

std::string TKVRCoordinates::GetAsString() const {
  if (FStyle == csFree) return Format("(%g; %g; %g; %g)", FCoords.X, FCoords.Y, FCoords.Z, FCoords.W);
  return Format("(%g; %g; %g)", FCoords.X, FCoords.Y, FCoords.Z);
}

void TKVRCoordinates::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Coordinates", [this](TStream& s) { s.ReadBuffer(&FCoords, sizeof FCoords); },
      [this](TStream& s) { s.WriteBuffer(&FCoords, sizeof FCoords); }, true);
}

void TKVRCoordinates::WriteData(TWriter& writer) const {
  writer.WriteInteger(int32_t{0});
  writer.WriteBoolean(true);
  writer.Write(&FCoords, sizeof FCoords);
}

void TKVRCoordinates::ReadData(TReader& reader) {
  reader.ReadInteger();
  // When the flag is False no further bytes are taken, so the reader stays in step with what
  // follows.
  if (reader.ReadBoolean()) reader.Read(&FCoords, sizeof FCoords);
}

// ---------------------------------------------------------------------------------------------------
// TKVRNode, TKVRNodes
// ---------------------------------------------------------------------------------------------------

void TKVRNode::SetComponent(int index, float value) {
  // Index 3 is refused, unlike in TKVRCoordinates: W changes only with the whole vector.
  if (index < 0 || index > 2) return;
  FCoords[index] = value;
  Changed(false);
}

void TKVRNode::SetAsVector(const TVector4f& v) {
  FCoords = v;
  Changed(false);
}

void TKVRNode::Assign(const TPersistent* source) {
  if (auto* n = dynamic_cast<const TKVRNode*>(source)) {
    FCoords = n->FCoords;
    return;
  }
  TCollectionItem::Assign(source);
}

void TKVRNode::DefineProperties(TFiler& filer) {
  TCollectionItem::DefineProperties(filer);
  static const char* const kNames[3] = {"X", "Y", "Z"};
  // The lambdas capture i by value, so each property keeps its own index after the loop has moved
  // on.
  for (int i = 0; i < 3; ++i) {
    filer.DefineProperty(
        kNames[i], [this, i](TReader& r) { FCoords[i] = r.ReadSingle(); },
        [this, i](TWriter& w) { w.WriteSingle(FCoords[i]); }, IsComponentStored(i));
  }
}

std::string TKVRNode::DisplayName() const { return Format("%.4f; %.4f; %.4f", FCoords.X, FCoords.Y, FCoords.Z); }

TKVRNodes::TKVRNodes(TPersistent* owner, TItemFactory itemClass)
    : TOwnedCollection(owner, itemClass ? std::move(itemClass) : TCollection::ItemClassOf<TKVRNode>()) {}

void TKVRNodes::Update(TCollectionItem* item) {
  TOwnedCollection::Update(item);
  NotifyChange();
}

void TKVRNodes::EndUpdate() {
  // The base call lowers the count, so it has to come before the test; an inner bracket leaves the
  // count above 0 and sends nothing.
  TOwnedCollection::EndUpdate();
  if (UpdateCount() == 0) NotifyChange();
}

void TKVRNodes::NotifyChange() {
  if (UpdateCount() != 0) return;
  if (auto* o = dynamic_cast<TKVRUpdateAbleComponent*>(GetOwner())) o->NotifyChange(this);
}

std::unique_ptr<TCubicSpline> TKVRNodes::CreateNewCubicSpline() const {
  // The spline takes one array per axis, so the nodes are split into three; the null pointer
  // stands in for W.
  const int n = Count();
  std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const TKVRNode* node = GetItems(i);
    x[static_cast<size_t>(i)] = node->X();
    y[static_cast<size_t>(i)] = node->Y();
    z[static_cast<size_t>(i)] = node->Z();
  }
  return std::make_unique<TCubicSpline>(x.data(), y.data(), z.data(), nullptr, n);
}

// ---------------------------------------------------------------------------------------------------
// Cadence-able components
// ---------------------------------------------------------------------------------------------------

namespace {
std::vector<TKVRCadenceAbleComponent*>& CadenceList() {
  // Built at the first call, so a registration made while other units are still initialising finds
  // a ready list.
  static std::vector<TKVRCadenceAbleComponent*> list;
  return list;
}
}  // namespace

void RegisterCadenceAbleComponent(TKVRCadenceAbleComponent* component) {
  auto& list = CadenceList();
  // Null and repeated registrations are ignored. The list holds plain pointers and owns nothing,
  // so a component must be unregistered before it is freed.
  if (component && std::find(list.begin(), list.end(), component) == list.end()) list.push_back(component);
}

void UnregisterCadenceAbleComponent(TKVRCadenceAbleComponent* component) {
  auto& list = CadenceList();
  // Removing an absent component changes nothing, and the others keep their order.
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

// This is the live list: registering or unregistering during a walk can invalidate its iterators,
// so copy it first if the loop may do so.
const std::vector<TKVRCadenceAbleComponent*>& CadenceAbleComponents() { return CadenceList(); }

}  // namespace kvr
