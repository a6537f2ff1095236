#pragma once
// What formation placement reads of a group: its placement on the ground and the spacing of its
// formation grid. Groups implement it.
#include <cstdint>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TXFormationGroup {
 public:
  virtual ~TXFormationGroup() = default;
  virtual TAffineVector GetFormationPosition() const = 0;
  // The group's facing and the direction across it, both normalised on the ground.
  virtual TAffineVector GetFormationDirection() const = 0;
  virtual TAffineVector GetFormationAcross() const = 0;
  virtual int32_t GetFormationWidthCount() const = 0;
  virtual int32_t GetGridRows() const = 0;
  virtual float GetMinX() const = 0;
  virtual float GetMinY() const = 0;
  virtual float GetIntersectionKoef() const = 0;
  virtual float GetTagFloat() const = 0;
};

}  // namespace kvr
