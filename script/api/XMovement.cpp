/*
 * Works out mean positions of a mixed list and from them a target for each member. The two free
 * functions see only the TXMovementList role and ask Kind before reading a position, since the
 * position methods of TXMovementObjects cast without a check. Group centres are recomputed at each
 * read.
 */
#include "script/api/XMovement.h"

#include <cstddef>
#include <vector>

#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"

namespace kvr {

namespace {
TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TAffineVector Scale(const TAffineVector& a, float k) { return {a.X * k, a.Y * k, a.Z * k}; }
}  // namespace

// AIndex must lie in 0..Count()-1. A nil entry gives Other, because dynamic_cast of nil is nil.
// FEntries refers to the caller's vector, which must outlive this object.
TXMovementEntryKind TXMovementObjects::Kind(int32_t AIndex) const {
  TObject* entry = FEntries[std::size_t(AIndex)];
  if (dynamic_cast<TXGroup*>(entry)) return TXMovementEntryKind::Group;
  if (dynamic_cast<TXGameObject*>(entry)) return TXMovementEntryKind::GameObject;
  return TXMovementEntryKind::Other;
}

TAffineVector TXMovementObjects::RecomputeGroupCentre(int32_t AIndex) {
  // The entry must be a group: for another kind the cast gives nil, which the next line would go
  // through.
  auto* group = dynamic_cast<TXGroup*>(FEntries[std::size_t(AIndex)]);
  group->ComputeMeanCenter();
  return group->CentralPosition;
}

TAffineVector TXMovementObjects::ObjectPosition(int32_t AIndex) const {
  return dynamic_cast<TXGameObject*>(FEntries[std::size_t(AIndex)])->GetWorldPosition();
}

void TXMovementObjects::SetStateTargetPosition(int32_t AIndex, const TAffineVector& APosition) {
  TObject* entry = FEntries[std::size_t(AIndex)];
  if (auto* group = dynamic_cast<TXGroup*>(entry))
    group->SetStateTargetPosition(APosition);
  else if (auto* object = dynamic_cast<TXGameObject*>(entry))
    object->SetStateTargetPosition(APosition);
}

void GetGroupsAndObjectsCentroid(TXMovementList* AList, TAffineVector& APoint) {
  APoint = {0, 0, 0};
  if (!AList) return;
  const int32_t n = AList->Count();
  for (int32_t i = 0; i < n; ++i) {
    switch (AList->Kind(i)) {
      case TXMovementEntryKind::Group: APoint = Add(APoint, AList->RecomputeGroupCentre(i)); break;
      case TXMovementEntryKind::GameObject: APoint = Add(APoint, AList->ObjectPosition(i)); break;
      case TXMovementEntryKind::Other: break;
    }
  }
  // A group at X 2, an object at X 4 and one entry of another kind give 6 / 3 = 2. The test keeps
  // an empty list from dividing by zero.
  if (n > 0) APoint = Scale(APoint, 1.0f / float(n));
}

void MoveKeepingOffsets(TXMovementList* AList, const TAffineVector& ATarget) {
  if (!AList || AList->Count() == 0) return;
  const int32_t n = AList->Count();
  // Positions are kept from the first pass, because the means are known only after it.
  std::vector<TAffineVector> at(std::size_t(n), TAffineVector{0, 0, 0});
  TAffineVector groups{0, 0, 0}, objects{0, 0, 0};
  int32_t groupCount = 0, objectCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (AList->Kind(i) == TXMovementEntryKind::Group) {
      at[std::size_t(i)] = AList->RecomputeGroupCentre(i);
      groups = Add(groups, at[std::size_t(i)]);
      ++groupCount;
    } else if (AList->Kind(i) == TXMovementEntryKind::GameObject) {
      at[std::size_t(i)] = AList->ObjectPosition(i);
      objects = Add(objects, at[std::size_t(i)]);
      ++objectCount;
    }
  }
  // Groups and objects have separate means, so the distance between a group and an object is not
  // kept. Groups at X 2 and 6 have the mean 4, and the target 10 gives 8 and 12; a single object
  // goes to the target itself.
  if (groupCount) groups = Scale(groups, 1.0f / float(groupCount));
  if (objectCount) objects = Scale(objects, 1.0f / float(objectCount));
  for (int32_t i = 0; i < n; ++i) {
    const TXMovementEntryKind k = AList->Kind(i);
    if (k == TXMovementEntryKind::Group)
      AList->SetStateTargetPosition(i, Add(ATarget, Sub(at[std::size_t(i)], groups)));
    else if (k == TXMovementEntryKind::GameObject)
      AList->SetStateTargetPosition(i, Add(ATarget, Sub(at[std::size_t(i)], objects)));
  }
}

}  // namespace kvr
