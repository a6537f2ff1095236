// The centre of a mixed list of groups and game objects, and moving such a list to a target point
// keeping the members' offsets: for the editor's picked objects and the native that sets their
// target position. The list is read through the role below; the game objects and groups supply it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TObject;

enum class TXMovementEntryKind { Group, GameObject, Other };

class TXMovementList {
public:
  virtual ~TXMovementList() = default;
  virtual int32_t Count() const = 0;
  virtual TXMovementEntryKind Kind(int32_t AIndex) const = 0;
  // A group's centre, recomputed from its members first.
  virtual TAffineVector RecomputeGroupCentre(int32_t AIndex) = 0;
  virtual TAffineVector ObjectPosition(int32_t AIndex) const = 0;
  // Sets the state target position of a group or a game object; they are not moved directly.
  virtual void SetStateTargetPosition(int32_t AIndex, const TAffineVector& APosition) = 0;
};

// The list of picked entries as the helpers below read it: groups (their centre recomputed from
// the members' mean), game objects (their world position) and entries of any other kind.
class TXMovementObjects final : public TXMovementList {
public:
  explicit TXMovementObjects(const std::vector<TObject*>& AEntries) : FEntries(AEntries) {}
  int32_t Count() const override { return static_cast<int32_t>(FEntries.size()); }
  TXMovementEntryKind Kind(int32_t AIndex) const override;
  TAffineVector RecomputeGroupCentre(int32_t AIndex) override;
  TAffineVector ObjectPosition(int32_t AIndex) const override;
  void SetStateTargetPosition(int32_t AIndex, const TAffineVector& APosition) override;

private:
  const std::vector<TObject*>& FEntries;
};

// The sum of the groups' centres and the objects' positions divided by all entries of the list
// (entries of another kind add nothing but count); (0, 0, 0) for a nil or empty list.
void GetGroupsAndObjectsCentroid(TXMovementList* AList, TAffineVector& APoint);
// Each group's target := target + (its centre - the centre of the groups); each object's target :=
// target + (its position - the centre of the objects); other entries are ignored.
void MoveKeepingOffsets(TXMovementList* AList, const TAffineVector& ATarget);

}  // namespace kvr
