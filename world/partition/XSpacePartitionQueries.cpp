// The partition's spatial questions, answered from the sector grid: ray casts from the camera, the
// objects at a point, in a rectangle, circle or ground quadrilateral, the groups in an area, and the
// rubber-band selection on the screen.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRGeometryBB.h"
#include "render/scene/KVRSceneBuffer.h"
#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/partition/XViewFrustum.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// Copies X, Y and Z of the object's position in world space and drops the fourth component, so
// that the affine vector routines can take it. The object is dereferenced unchecked: callers must
// pass one.
TAffineVector PositionOf(TKVRBaseSceneObject* AObject) {
  const TVector4f& p = AObject->AbsolutePositionRef();
  return {p.X, p.Y, p.Z};
}

// The item's type is wrapped in type_identity so that T is deduced from the list alone. A
// TXGameObject pointer can thus be looked up in a list of TKVRBaseSceneObject; with a plain T* the
// two deductions would conflict and the call would not compile.
template <class T>
bool Listed(const std::vector<T*>& AList, const std::type_identity_t<T>* AItem) {
  return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

// Keeps the list free of repeats when a child turns up in several sectors. Entries the caller had
// in the list before the query count as well, and the search is linear, so the cost of an append
// grows with the list.
template <class T>
void AppendOnce(std::vector<T*>& AList, std::type_identity_t<T>* AItem) {
  if (!Listed(AList, AItem)) AList.push_back(AItem);
}

// Gives nil for a scene object of another kind, so the callers test the result unless a filter has
// already sorted such children out.
TXGameObject* GameObjectOf(const TXSpaceChild& AChild) { return dynamic_cast<TXGameObject*>(AChild.SceneObject()); }

// The child's game object when it is visible and of the player (any player for nil).
TXGameObject* VisibleGameObject(const TXSpaceChild& AChild, const TXPlayer* APlayer) {
  TXGameObject* object = GameObjectOf(AChild);
  return object && object->GetVisible() && (!APlayer || object->Player == APlayer) ? object : nullptr;
}

// Touching counts.
bool RectsOverlap(const TXGroundRect& A, const TXGroundRect& B) {
  // The comparisons are inclusive on both axes: X ranges 0..10 and 10..20 meet at 10 and count as
  // overlapping, while 0..10 and 10.5..20 do not.
  return A.MinX <= B.MaxX && B.MinX <= A.MaxX && A.MinZ <= B.MaxZ && B.MinZ <= A.MaxZ;
}

bool RectHolds(const TXGroundRect& ARect, float AX, float AZ) {
  return AX >= ARect.MinX && AX <= ARect.MaxX && AZ >= ARect.MinZ && AZ <= ARect.MaxZ;
}

// The centre inside, or an edge closer to it than the radius.
bool RectMeetsCircle(const TXGroundRect& ARect, float AX, float AZ, float ARadius) {
  // The rectangle is handed over as left, top, right, bottom, with the ground's Z in the place of
  // the vertical axis; the circle's centre must keep the same order, X first and then Z.
  return RectCircleOverlap(TFloatRect{ARect.MinX, ARect.MinZ, ARect.MaxX, ARect.MaxZ}, AX, AZ, ARadius);
}

// Mind the argument order: the overlap test takes both X bounds and then both Z bounds, whereas
// TXGroundRect is filled minimum corner first. AFullyInside is an output and reports whether the
// rectangle lies wholly inside the quad.
bool QuadMeetsRect(const TXGroundQuad& AQuad, const TXGroundRect& ARect, bool& AFullyInside) {
  return TXViewFrustum::QuadRectOverlap(AQuad, AFullyInside, ARect.MinX, ARect.MaxX, ARect.MinZ, ARect.MaxZ);
}

bool QuadMeetsRect(const TXGroundQuad& AQuad, const TXGroundRect& ARect) {
  bool fully = false;
  return QuadMeetsRect(AQuad, ARect, fully);
}

// Lets callers give any two opposite corners. Corners (5, 1) and (2, 8) become MinX 2, MinZ 1,
// MaxX 5, MaxZ 8; without this the overlap tests and the sector loops would see an inverted, empty
// range.
TXGroundRect NormalisedRect(float AX1, float AZ1, float AX2, float AZ2) {
  return {std::min(AX1, AX2), std::min(AZ1, AZ2), std::max(AX1, AX2), std::max(AZ1, AZ2)};
}

// The race the object's main property names; nil for none.
TXRace* RaceOf(TXGameObject& AObject) {
  TXProperties* properties = AObject.Properties();
  if (!properties) return nullptr;
  // The owner's own race table goes first; the project's table serves objects without a player and
  // players without a table. With neither, the object counts as having no race.
  TXRaces* races = AObject.Player ? AObject.Player->GetRaces() : nullptr;
  if (!races && ProjectService()) races = ProjectService()->GetRaces();
  return races ? races->FindRace(properties->MainProperty()->RaceName) : nullptr;
}

// An object without properties gives false and is therefore tested by its box, not by its sphere.
bool SphereMode(TXGameObject& AObject) {
  TXProperties* properties = AObject.Properties();
  return properties && properties->CollisionMeshProperty()->BoundingMode == cbmSphere;
}

// Whether the segment crosses a face of the box (corners as the box corner points order them:
// bit 2 for X, bit 1 for Y, bit 0 for Z), each face taken as two triangles.
bool SegmentHitsBox(const std::array<TAffineVector, 8>& ACorners, const TAffineVector& AStart,
                    const TAffineVector& AEnd) {
  // A corner's index is 4 for high X plus 2 for high Y plus 1 for high Z. Each row goes round one
  // face, so 0, 1, 3, 2 is the low X face, and splitting it as 0, 1, 3 and 0, 3, 2 covers it
  // without a gap.
  static constexpr int cFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  // The fourth component is 1 for the point and 0 for the direction, the usual homogeneous form.
  // The direction is not normalised, which the length check in the lambda below relies on.
  const TVector4f start{AStart.X, AStart.Y, AStart.Z, 1};
  const TVector4f along{AEnd.X - AStart.X, AEnd.Y - AStart.Y, AEnd.Z - AStart.Z, 0};
  const double length2 = double(along.X) * along.X + double(along.Y) * along.Y + double(along.Z) * along.Z;
  auto crosses = [&](int AA, int AB, int AC) {
    TVector4f hit;
    if (!RayCastTriangleIntersect(start, along, ACorners[size_t(AA)], ACorners[size_t(AB)], ACorners[size_t(AC)],
                                  &hit))
      return false;
    // The ray goes on past the segment's end, so the hit is projected on the direction and
    // compared with the squared length. For a segment of length 4 the limit is 16: a hit 3 units
    // along gives 12 and counts, one at 5 units gives 20 and does not.
    const double t = (double(hit.X) - start.X) * along.X + (double(hit.Y) - start.Y) * along.Y +
                     (double(hit.Z) - start.Z) * along.Z;
    return t <= length2;
  };
  for (const auto& f : cFaces)
    if (crosses(f[0], f[1], f[2]) || crosses(f[0], f[2], f[3])) return true;
  return false;
}

int32_t Sign(float AValue) { return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0); }

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------------

TXGroundRect TXSpacePartition::GroundRectOf(TXSpaceChild& AChild) {
  // The registration box has its second and third components the other way round than the world,
  // so they are swapped before the position is added. A box from (-1, -2, 0) to (1, 2, 3) at
  // position (10, 0, 20) gives X 9..11 and Z 18..22. The final min and max keep the rectangle
  // ordered even if the box's corners are not.
  TAffineVector lo, hi;
  AChild.RegistrationBox(lo, hi);
  std::swap(lo.Y, lo.Z);
  std::swap(hi.Y, hi.Z);
  const TAffineVector at = PositionOf(AChild.SceneObject());
  lo = {lo.X + at.X, lo.Y + at.Y, lo.Z + at.Z};
  hi = {hi.X + at.X, hi.Y + at.Y, hi.Z + at.Z};
  return {std::min(lo.X, hi.X), std::min(lo.Z, hi.Z), std::max(lo.X, hi.X), std::max(lo.Z, hi.Z)};
}

// Turns ground bounds into a range of sectors whose last column and row are included, which is how
// the loops read it.
TXSectorRange TXSpacePartition::RangeOf(float AMinX, float AMinZ, float AMaxX, float AMaxZ) const {
  return {ColumnAt(AMinX), RowAt(AMinZ), ColumnAt(AMaxX), RowAt(AMaxZ)};
}

// The common first step of most queries. It leaves its result in FScratch, where a child filed in
// several sectors appears several times, so callers must remove repeats. The next gather
// overwrites that result, hence neither callback may start another query. An empty callback
// accepts everything.
void TXSpacePartition::GatherChildren(const TXSectorRange& ARange,
                                      const std::function<bool(TXSpaceSector&)>& ASectorTest,
                                      const std::function<bool(TXSpaceChild&)>& AChildFilter) {
  // Cleared before the early return, so that a partition without sectors yields an empty result
  // and not the children of the previous query.
  FScratch.clear();
  if (FSectors.empty()) return;
  for (int32_t r = ARange.FirstRow; r <= ARange.LastRow; ++r)
    for (int32_t c = ARange.FirstColumn; c <= ARange.LastColumn; ++c) {
      TXSpaceSector* sector = GetSector(c, r);
      if (!sector || sector->Children().empty()) continue;
      // Asked once for the whole sector, ahead of its children, so that a sector off the area
      // costs one test instead of one per child.
      if (ASectorTest && !ASectorTest(*sector)) continue;
      for (TXSpaceChild* child : sector->Children())
        if (!AChildFilter || AChildFilter(*child)) FScratch.push_back(child);
    }
}

// The range comes from the quad's bounding rectangle, which for a slanted quad takes in corner
// sectors outside it; the sector test drops those. The children's own rectangles are not tested
// here, so a child in FScratch may still lie outside the quad.
void TXSpacePartition::GatherInQuad(const TXGroundQuad& AQuad, TXPlayer* APlayer) {
  TAffineVector lo, hi;
  TXViewFrustum::BoundsOf4Points(AQuad, lo, hi);
  GatherChildren(
      RangeOf(lo.X, lo.Z, hi.X, hi.Z), [&AQuad](TXSpaceSector& ASector) { return QuadMeetsRect(AQuad, ASector.GetRect()); },
      [APlayer](TXSpaceChild& AChild) { return VisibleGameObject(AChild, APlayer) != nullptr; });
}

// ---- Ray casts ----------------------------------------------------------------------------------

void TXSpacePartition::MarchSegment(const TAffineVector& AStart, const TAffineVector& AEnd,
                                    const std::function<void(TXSpaceSector&)>& ATest) {
  if (FSectors.empty()) return;
  // Points that are not numbers would never pass the end.
  for (float v : {AStart.X, AStart.Y, AStart.Z, AEnd.X, AEnd.Y, AEnd.Z})
    if (!std::isfinite(v)) return;
  const TAffineVector delta{AEnd.X - AStart.X, AEnd.Y - AStart.Y, AEnd.Z - AStart.Z};
  const float length = std::sqrt(delta.X * delta.X + delta.Y * delta.Y + delta.Z * delta.Z);
  // A segment of length 0 would divide by zero, so it gets the X axis as direction. The start's
  // sector is then tested, the first step makes travelled about 0.1, which is more than 0, and
  // both loops end.
  const TAffineVector dir =
      length > 0 ? TAffineVector{delta.X / length, delta.Y / length, delta.Z / length} : TAffineVector{1, 0, 0};
  // Sectors are found by sampling the segment at steps of 0.1 world units. Height is part of the
  // step, so a steep segment advances less over the ground with each one and needs more steps to
  // leave a sector.
  const TAffineVector step{dir.X * 0.1f, dir.Y * 0.1f, dir.Z * 0.1f};
  const float halfWidth = FWidth / 2, halfDepth = FDepth / 2;
  TAffineVector cursor = AStart;
  float travelled = 0;
  TXSpaceSector* last = nullptr;
  // The start's sector is always looked at, so a segment of length 0 tests it once.
  do {
    TXSpaceSector* sector = GetSectorAt(cursor.X, cursor.Z);
    if (!sector) return;
    // Beyond the map's border every step lands in the same border sector again.
    if (sector != last) ATest(*sector);
    last = sector;
    const int32_t column = sector->Column(), row = sector->Row();
    // Walks on inside the current sector until the sampled point leaves it, passes the segment's
    // end or is outside the map. A break hands control back to the outer loop, which looks up the
    // sector under the new point.
    for (;;) {
      const TAffineVector next{cursor.X + step.X, cursor.Y + step.Y, cursor.Z + step.Z};
      // Far from the origin a step of 0.1 can vanish in the rounding: the march would never end.
      if (next.X == cursor.X && next.Y == cursor.Y && next.Z == cursor.Z) return;
      cursor = next;
      const float dx = cursor.X - AStart.X, dy = cursor.Y - AStart.Y, dz = cursor.Z - AStart.Z;
      // Measured afresh from the start instead of adding 0.1 per step, so rounding errors do not
      // pile up in the length. When it exceeds the segment's length the outer loop ends too, and
      // the sector reached by overshooting is not tested.
      travelled = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (travelled > length) break;
      // Applies when the point is past the border and still moving outwards. With half a width of
      // 50, a point at X -60 moving towards positive X has differing signs and goes on marching
      // into the map; the next check does the same for Z.
      if (Sign(cursor.X) == Sign(dir.X) && std::fabs(cursor.X) > halfWidth) break;
      if (Sign(cursor.Z) == Sign(dir.Z) && std::fabs(cursor.Z) > halfDepth) break;
      if (ColumnAt(cursor.X) != column || RowAt(cursor.Z) != row) break;
    }
  } while (length > travelled);
}

// Works in two stages: the march collects visible playable objects whose sphere or box the segment
// meets, then a second pass thins out near misses. That second pass runs over the whole list, so
// entries the caller had put in beforehand may be removed as well.
void TXSpacePartition::RayCastPlayable(TXObjectList* AList, const TAffineVector& AStart, const TAffineVector& AEnd) {
  if (!AList) return;
  TXObjectList& list = *AList;
  MarchSegment(AStart, AEnd, [&](TXSpaceSector& ASector) {
    for (TXSpaceChild* child : ASector.Children()) {
      TXGameObject* object = GameObjectOf(*child);
      if (!object || !object->GetVisible() || !object->GetPlayableObject() || Listed(list, object)) continue;
      // Sphere objects are tested by the distance from their centre to the segment, the others by
      // the faces of their world box. The box test can accept an object whose centre is far off
      // the ray, which is what the near miss pass looks at again.
      const bool hit = SphereMode(*object)
                           ? PointSegmentDistance(PositionOf(object), AStart, AEnd) < object->BoundingSphereRadius()
                           : SegmentHitsBox(child->GetBoundingBox(), AStart, AEnd);
      if (hit) list.push_back(object);
    }
  });
  // Near misses: close to the start an object must be hit more centrally; a missed object stays
  // only while three entries of the list belong to its group.
  for (size_t i = list.size(); i-- > 0;) {
    TKVRBaseSceneObject* object = list[i];
    const TAffineVector position = PositionOf(object);
    const TAffineVector nearest = PointProjectOnSegment(position, AStart, AEnd);
    const float d = float(AffineVectorDistance(position, nearest));
    const float s = float(AffineVectorDistance(nearest, AStart));
    float r = object->BoundingSphereRadius();
    // Within 10 units of the start the accepted radius shrinks in proportion. A radius of 4 stays
    // 4 at a distance of 10 or more, becomes 2 at 5 units and 0 at the start itself.
    if (s < 10) r = r * s / 10;
    if (d <= r) continue;
    auto* gameObject = dynamic_cast<TXGameObject*>(object);
    TXPlayerGroup* group = gameObject ? gameObject->GetGroup() : nullptr;
    if (group) {
      // The count includes the object itself and is taken from the list as it stands after earlier
      // removals. With three missed members of a group listed, each finds a count of 3 and stays;
      // with two, both go.
      const auto sameGroup = std::count_if(list.begin(), list.end(), [group](TKVRBaseSceneObject* AOther) {
        auto* other = dynamic_cast<TXGameObject*>(AOther);
        return other && other->GetGroup() == group;
      });
      if (sameGroup >= 3) continue;
    }
    // The loop runs from the end, so erasing entry i moves just the entries already dealt with and
    // the indices still to come stay valid.
    list.erase(list.begin() + std::ptrdiff_t(i));
  }
}

// Wider than RayCastPlayable: the object need not be playable, the radius includes its children,
// and there is no thinning out afterwards. The result is in the order of the march, not by
// distance; SortRayCastList orders it.
void TXSpacePartition::RayCastObjects(TXObjectList* AList, const TAffineVector& AStart, const TAffineVector& AEnd) {
  if (!AList) return;
  TXObjectList& list = *AList;
  auto test = [&](TXSpaceSector& ASector) {
    for (TXSpaceChild* child : ASector.Children()) {
      TXGameObject* object = GameObjectOf(*child);
      if (!object || !object->GetVisible() || Listed(list, object)) continue;
      if (PointSegmentDistance(PositionOf(object), AStart, AEnd) < object->BoundingSphereRadiusWithChildren())
        list.push_back(object);
    }
  };
  // Straight down: only the sector under the start.
  if (std::fabs(AStart.X - AEnd.X) <= 1e-5f && std::fabs(AStart.Z - AEnd.Z) <= 1e-5f) {
    // A vertical segment has a single ground position, so one sector lookup replaces the march,
    // which would otherwise take steps of 0.1 along the height for nothing.
    if (TXSpaceSector* sector = GetSectorAt(AStart.X, AStart.Z)) test(*sector);
    return;
  }
  MarchSegment(AStart, AEnd, test);
}

// Sorts nearest first, in place. After round i the first i + 1 entries are in order: distances 5,
// 3, 4 become 3, 5, 4 and then 3, 4, 5. Objects at equal distance may change places, and as
// distances are computed anew for each comparison, it suits short lists.
void TXSpacePartition::SortRayCastList(TXObjectList* AList, const TAffineVector& APoint) {
  if (!AList) return;
  TXObjectList& list = *AList;
  auto distance = [&APoint](TKVRBaseSceneObject* AObject) {
    return float(AffineVectorDistance(PositionOf(AObject), APoint));
  };
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (distance(list[j]) > distance(list[i])) std::swap(list[j], list[i]);
}

// ---- Area queries -------------------------------------------------------------------------------

void TXSpacePartition::GetObjectsAtPoint(TXObjectList* AList, float AX, float AZ) {
  if (!AList) return;
  const int32_t column = ColumnAt(AX), row = RowAt(AZ);
  // The range has the same first and last sector, so just the one under the point is searched.
  // That finds objects standing across several sectors too, provided they are filed in each sector
  // they touch.
  GatherChildren({column, row, column, row}, nullptr, nullptr);
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    TKVRBaseSceneObject* object = child.SceneObject();
    if (object->GetVisible() && RectHolds(GroundRectOf(child), AX, AZ)) AppendOnce(*AList, object);
  }
}

void TXSpacePartition::GetObjectsInRect(TXObjectList* AList, float AX1, float AZ1, float AX2, float AZ2) {
  if (!AList) return;
  const TXGroundRect rect = NormalisedRect(AX1, AZ1, AX2, AZ2);
  // Both stages use the same inclusive overlap test, first on the sector's rectangle and then on
  // the child's. No filter is passed, so objects that are not game objects are found as well.
  GatherChildren(
      RangeOf(rect.MinX, rect.MinZ, rect.MaxX, rect.MaxZ),
      [&rect](TXSpaceSector& ASector) { return RectsOverlap(ASector.GetRect(), rect); }, nullptr);
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    TKVRBaseSceneObject* object = child.SceneObject();
    if (object->GetVisible() && RectsOverlap(GroundRectOf(child), rect)) AppendOnce(*AList, object);
  }
}

void TXSpacePartition::GetObjectsInRadius(TXObjectList* AList, float AX, float AZ, float ARadius) {
  if (!AList) return;
  // Sectors are taken from the square around the circle without a test of their own. A child in a
  // corner of that square, outside the circle, is sorted out by the circle test below.
  GatherChildren(RangeOf(AX - ARadius, AZ - ARadius, AX + ARadius, AZ + ARadius), nullptr, nullptr);
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    TKVRBaseSceneObject* object = child.SceneObject();
    if (object->GetVisible() && RectMeetsCircle(GroundRectOf(child), AX, AZ, ARadius)) AppendOnce(*AList, object);
  }
}

void TXSpacePartition::GetGameObjectsInRadius(TXObjectList* AList, bool AJustCollision, float AX, float AZ,
                                              float ARadius, bool AJustVisible, TXPlayer* APlayer, int32_t ARaceTag,
                                              TXPlayer* ASourcePlayer, bool AJustEnemy, bool AJustFriend,
                                              bool AJustNeutral, bool AJustNotEnemy, bool AJustNotFriend,
                                              bool AJustNotNeutral) {
  if (!AList) return;
  GatherChildren(RangeOf(AX - ARadius, AZ - ARadius, AX + ARadius, AZ + ARadius), nullptr,
                 [&](TXSpaceChild& AChild) {
                   // Cheap conditions go into the filter. As it lets through game objects alone,
                   // the loop below uses the cast object without a nil test; a change to the
                   // filter must keep that up.
                   if (AJustCollision && !AChild.GetDetection()) return false;
                   TXGameObject* object = GameObjectOf(AChild);
                   return object && (!APlayer || object->Player == APlayer);
                 });
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    TXGameObject* object = GameObjectOf(child);
    if (AJustVisible && !object->GetVisible()) continue;
    // A tag of -1 stands for any race. With any other tag, an object whose race cannot be found is
    // left out.
    if (ARaceTag != -1) {
      const TXRace* race = RaceOf(*object);
      if (!race || race->Tag != ARaceTag) continue;
    }
    // The six relation flags have no effect without a source player. With one, they narrow the
    // result together: AJustNotEnemy and AJustNotNeutral leave friends alone, while AJustEnemy
    // with AJustNeutral leaves nothing, since neutral here means neither enemy nor friend.
    if (ASourcePlayer) {
      const bool enemy = ASourcePlayer->IsEnemy(object->Player), friendly = ASourcePlayer->IsFriend(object->Player);
      const bool neutral = !enemy && !friendly;
      if ((AJustEnemy && !enemy) || (AJustFriend && !friendly) || (AJustNeutral && !neutral) ||
          (AJustNotEnemy && enemy) || (AJustNotFriend && friendly) || (AJustNotNeutral && neutral))
        continue;
    }
    if (RectMeetsCircle(GroundRectOf(child), AX, AZ, ARadius)) AppendOnce(*AList, object);
  }
}

void TXSpacePartition::GetGameObjectsOfPlayerInRadius(TXObjectList* AList, bool AJustCollision, float AX, float AZ,
                                                      float ARadius, bool AGameObjectsOnly, TXPlayer* APlayer) {
  if (!AList) return;
  GatherChildren(RangeOf(AX - ARadius, AZ - ARadius, AX + ARadius, AZ + ARadius), nullptr,
                 [&](TXSpaceChild& AChild) {
                   if (AJustCollision && !AChild.GetDetection()) return false;
                   // Without a player and without the flag, scene objects of any kind pass. A
                   // given player restricts the result to game objects whatever the flag says.
                   // Visibility is not asked here, unlike in the other area queries.
                   if (!AGameObjectsOnly && !APlayer) return true;
                   TXGameObject* object = GameObjectOf(AChild);
                   return object && (!APlayer || object->Player == APlayer);
                 });
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    if (RectMeetsCircle(GroundRectOf(child), AX, AZ, ARadius)) AppendOnce(*AList, child.SceneObject());
  }
}

void TXSpacePartition::FilterChildrenAtPoint(TXSpaceChildList* AList, float AX, float AZ, float AMargin) {
  if (!AList) return;
  TXSpaceChildList& list = *AList;
  if (TXSpaceSector* sector = GetSectorAt(AX, AZ))
    list.insert(list.end(), sector->Children().begin(), sector->Children().end());
  for (size_t i = list.size(); i-- > 0;) {
    TXSpaceChild& child = *list[i];
    if (!child.SceneObject()->GetVisible()) continue;
    TXGroundRect rect = GroundRectOf(child);
    // The margin widens the rectangle on all four sides: X 10..20 with a margin of 2 holds points
    // from 8 to 22. The candidates still come from the point's own sector and from what the list
    // already held.
    if (AMargin != 0) rect = {rect.MinX - AMargin, rect.MinZ - AMargin, rect.MaxX + AMargin, rect.MaxZ + AMargin};
    if (!RectHolds(rect, AX, AZ)) list.erase(list.begin() + std::ptrdiff_t(i));
  }
}

void TXSpacePartition::GetGroupsInRect(TXGroupList* AList, float AX1, float AZ1, float AX2, float AZ2,
                                       TXPlayer* APlayer) {
  if (!AList) return;
  const TXGroundRect rect = NormalisedRect(AX1, AZ1, AX2, AZ2);
  // Sector granularity: every visible game object of an overlapping sector counts.
  GatherChildren(
      RangeOf(rect.MinX, rect.MinZ, rect.MaxX, rect.MaxZ),
      [&rect](TXSpaceSector& ASector) { return RectsOverlap(ASector.GetRect(), rect); },
      [APlayer](TXSpaceChild& AChild) { return VisibleGameObject(AChild, APlayer) != nullptr; });
  // GameObjectOf is used without a nil test because the filter above let through visible game
  // objects alone. Objects without a group add nothing, and a group with several members in the
  // area is listed once.
  for (size_t i = FScratch.size(); i-- > 0;)
    if (TXPlayerGroup* group = GameObjectOf(*FScratch[i])->GetGroup()) AppendOnce(*AList, group);
}

void TXSpacePartition::GetObjectsInQuad(const TXGroundQuad& AQuad, TXObjectList* AList, TXPlayer* APlayer) {
  if (!AList) return;
  GatherInQuad(AQuad, APlayer);
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    // GatherInQuad tested the sectors, the visibility and the player; what is left is whether the
    // child's own ground rectangle meets the quad.
    if (QuadMeetsRect(AQuad, GroundRectOf(child))) AppendOnce(*AList, child.SceneObject());
  }
}

void TXSpacePartition::GetGroupsInQuad(const TXGroundQuad& AQuad, TXGroupList* AList, TXPlayer* APlayer) {
  if (!AList || FSectors.empty()) return;
  TAffineVector lo, hi;
  TXViewFrustum::BoundsOf4Points(AQuad, lo, hi);
  const TXSectorRange range = RangeOf(lo.X, lo.Z, hi.X, hi.Z);
  // Sector by sector: one wholly inside the quad gives all its groups, one on its edge only those
  // of the objects that meet the quad.
  for (int32_t r = range.FirstRow; r <= range.LastRow; ++r)
    for (int32_t c = range.FirstColumn; c <= range.LastColumn; ++c) {
      TXSpaceSector* sector = GetSector(c, r);
      // Reset for each sector, because it decides below whether the children need a test of their
      // own. GatherInQuad does not hand this flag on, which is why the grid is walked here
      // directly.
      bool fully = false;
      if (!sector || sector->Children().empty() || !QuadMeetsRect(AQuad, sector->GetRect(), fully)) continue;
      for (TXSpaceChild* child : sector->Children()) {
        TXGameObject* object = VisibleGameObject(*child, APlayer);
        if (!object || !object->GetGroup()) continue;
        if (fully || QuadMeetsRect(AQuad, GroundRectOf(*child))) AppendOnce(*AList, object->GetGroup());
      }
    }
}

// Answers at the first match instead of building a list. An empty name accepts any object and a
// nil player any owner; the circle test comes last, after the cheaper conditions.
bool TXSpacePartition::IsChildInCircle(TXPlayer* APlayer, const std::string& ABaseName, float AX, float AZ,
                                       float ARadius) {
  GatherChildren(RangeOf(AX - ARadius, AZ - ARadius, AX + ARadius, AZ + ARadius), nullptr,
                 [APlayer](TXSpaceChild& AChild) {
                   TXGameObject* object = GameObjectOf(AChild);
                   return object && (!APlayer || object->Player == APlayer);
                 });
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    TXGameObject* object = GameObjectOf(child);
    if (!object->GetVisible()) continue;
    if (!ABaseName.empty() && !SameText(object->GetBaseName(), ABaseName)) continue;
    if (RectMeetsCircle(GroundRectOf(child), AX, AZ, ARadius)) return true;
  }
  return false;
}

bool TXSpacePartition::IsDecalInCircle(const std::string& AMaterialName, float AX, float AZ, float ARadius) {
  GatherChildren(RangeOf(AX - ARadius, AZ - ARadius, AX + ARadius, AZ + ARadius), nullptr,
                 [](TXSpaceChild& AChild) { return dynamic_cast<TXDecalRole*>(AChild.SceneObject()) != nullptr; });
  for (size_t i = FScratch.size(); i-- > 0;) {
    TXSpaceChild& child = *FScratch[i];
    // The filter kept just the children for which this cast succeeds, so decal is not nil here.
    // The role is a separate interface of the scene object; visibility and position are still
    // asked of the scene object and the child.
    auto* decal = dynamic_cast<TXDecalRole*>(child.SceneObject());
    if (!child.SceneObject()->GetVisible()) continue;
    if (!AMaterialName.empty() && !SameText(decal->GetSeasonMaterialName(), AMaterialName)) continue;
    if (RectMeetsCircle(GroundRectOf(child), AX, AZ, ARadius)) return true;
  }
  return false;
}

// ---- Screen selection ---------------------------------------------------------------------------

namespace {

// A box corner seen in the window: pixels, y from the top.
struct TScreenCorner {
  float X, Y;
};

// Whether the screen quadrilateral (lowest corner, the corner, its vertical partner, highest
// corner) meets the selection; the corner and its partner change places when the corner is not at
// the lowest corner's height. A corner without a partner straight above or below fails.
bool OutlineMeets(const std::array<TAffineVector, 8>& AWorld, const std::array<TScreenCorner, 8>& AScreen, int AEdge,
                  int ALowest, int AHighest, const TXGroundRect& ASelection) {
  // Partners are found by exact equality of X and Z, which holds for corners sharing a vertical
  // box edge. The first match is taken; a box turned so that its edges are no longer upright has
  // none.
  int partner = -1;
  for (int i = 0; i < 8 && partner < 0; ++i)
    if (i != AEdge && AWorld[size_t(i)].X == AWorld[size_t(AEdge)].X && AWorld[size_t(i)].Z == AWorld[size_t(AEdge)].Z)
      partner = i;
  if (partner < 0) return false;
  int e = AEdge, p = partner;
  // Makes e the one at the lowest corner's height, so that the quad runs lowest, bottom, top,
  // highest round the outline. If the leftmost corner is the upper end of its edge, leaving the
  // order as it was would make the sides cross.
  if (AWorld[size_t(AEdge)].Y != AWorld[size_t(ALowest)].Y) std::swap(e, p);
  auto at = [&AScreen](int AIndex) { return TAffineVector{AScreen[size_t(AIndex)].X, 0, AScreen[size_t(AIndex)].Y}; };
  const TXGroundQuad quad{at(ALowest), at(e), at(p), at(AHighest)};
  return QuadMeetsRect(quad, ASelection);
}

}  // namespace

void TXSpacePartition::SelectInScreenRect(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2, TXObjectList* AList,
                                          TXPlayer* APlayer) {
  if (!AList || FSectors.empty() || !Project) return;
  TKVRSceneBuffer* buffer = Project->GetSceneBuffer();
  if (!buffer) return;
  // The rectangle may be dragged in any direction, so its corners are put in order first; the
  // corner arrays below count on left, top, right and bottom being true to their names.
  const int32_t left = std::min(AX1, AX2), right = std::max(AX1, AX2);
  const int32_t top = std::min(AY1, AY2), bottom = std::max(AY1, AY2);
  const TXGroundRect selection{float(left), float(top), float(right), float(bottom)};
  const float viewHeight = float(buffer->GetViewportHeight());
  // The corners clockwise from the top left: their points on the near plane and on the terrain.
  const int32_t xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
  TXGroundQuad nearQuad, groundQuad;
  for (size_t i = 0; i < 4; ++i) {
    // The scene buffer counts Y from the bottom of the view and the selection from the top: with a
    // view 600 high, row 100 becomes 500. ScreenToTerrain below takes the window row as it is.
    nearQuad[i] = buffer->ScreenToWorld(TAffineVector{float(xs[i]), viewHeight - float(ys[i]), 0});
    groundQuad[i] = Project->ScreenToTerrain(xs[i], ys[i]);
  }
  // The cut plane holds the lower edge of the selection's view volume: through the terrain point
  // of the lower right corner, along its view ray and the lower edge. The selected region is on its
  // positive side; objects well behind it (between the camera and the lower edge) are left out.
  const TAffineVector& base = groundQuad[2];
  const TAffineVector toNear{nearQuad[2].X - base.X, nearQuad[2].Y - base.Y, nearQuad[2].Z - base.Z};
  const TAffineVector alongEdge{groundQuad[3].X - base.X, groundQuad[3].Y - base.Y, groundQuad[3].Z - base.Z};
  TAffineVector normal = AffineVectorNormalize(AffineVectorCrossProduct(toNear, alongEdge));
  const TAffineVector toTop{groundQuad[0].X - base.X, groundQuad[0].Y - base.Y, groundQuad[0].Z - base.Z};
  // Which way the cross product points depends on the order of the corners. The top left corner
  // lies on the selected side, so the normal is turned until that corner has a non-negative
  // distance.
  if (AffineVectorDotProduct(toTop, normal) < 0) normal = {-normal.X, -normal.Y, -normal.Z};

  TXGroundQuad area;
  TXViewFrustum::MergeFootprints(nearQuad, groundQuad, area);
  // Leaves in FScratch the visible game objects of the sectors the merged area touches. This is a
  // coarse choice on the ground; the loop below decides on the screen.
  GatherInQuad(area, APlayer);

  std::unordered_set<TKVRBaseSceneObject*> seen;
  for (TXSpaceChild* child : FScratch) {
    TKVRBaseSceneObject* object = child->SceneObject();
    // The object is marked as seen before any test, so one filed in several sectors is projected
    // once, whether it is then accepted or refused. Objects the caller had already listed are not
    // added again.
    if (!seen.insert(object).second || Listed(*AList, object)) continue;
    TAffineVector boxMin, boxMax;
    child->RegistrationBox(boxMin, boxMax);
    // The longer of the two corner vectors serves as a radius round the object's origin. Corners
    // (-1, -2, 0) and (1, 2, 2) have lengths of about 2.24 and 3, so the size is 3; the next check
    // then drops the object at a distance of -4 from the plane and keeps it at -2.
    const float size = float(std::max(AffineVectorLength(boxMin), AffineVectorLength(boxMax)));
    const TAffineVector at = PositionOf(object);
    const TAffineVector rel{at.X - base.X, at.Y - base.Y, at.Z - base.Z};
    if (AffineVectorDotProduct(rel, normal) < -size) continue;

    const std::array<TAffineVector, 8> world = child->GetBoundingBox();
    std::array<TScreenCorner, 8> screen;
    int leftmost = -1, rightmost = -1, highest = -1, lowest = -1;
    float minX = 2147483648.0f, maxX = -2147483648.0f, minY = 2147483648.0f, maxY = -2147483648.0f;
    for (int i = 0; i < 8; ++i) {
      const TAffineVector s = buffer->WorldToScreen(world[size_t(i)]);
      screen[size_t(i)] = {s.X, viewHeight - s.Y};
      const TScreenCorner& c = screen[size_t(i)];
      if (c.X < minX) minX = c.X, leftmost = i;
      if (c.X > maxX) maxX = c.X, rightmost = i;
      if (c.Y < minY) minY = c.Y, highest = i;
      if (c.Y > maxY) maxY = c.Y, lowest = i;
    }
    // The indices stay at -1 if no corner passed the comparisons, as happens when the projected
    // coordinates are not numbers. Such an object is skipped before the indices are used on the
    // arrays.
    if (leftmost < 0 || rightmost < 0 || highest < 0 || lowest < 0) continue;
    const TXGroundRect box{minX, minY, maxX, maxY};
    if (!RectsOverlap(box, selection)) continue;
    auto holds = [](const TXGroundRect& AOuter, const TXGroundRect& AInner) {
      return AInner.MinX >= AOuter.MinX && AInner.MaxX <= AOuter.MaxX && AInner.MinZ >= AOuter.MinZ &&
             AInner.MaxZ <= AOuter.MaxZ;
    };
    // If one rectangle holds the other, the overlap is certain. If the leftmost or rightmost
    // corner is also the highest or lowest one, the outline quads would degenerate, so the overlap
    // of the screen rectangles is enough. Otherwise the left or the right part of the outline must
    // meet the selection, which refuses boxes whose empty screen corner alone is touched.
    const bool selected = holds(box, selection) || holds(selection, box) || leftmost == highest ||
                          leftmost == lowest || rightmost == highest || rightmost == lowest ||
                          OutlineMeets(world, screen, leftmost, lowest, highest, selection) ||
                          OutlineMeets(world, screen, rightmost, lowest, highest, selection);
    if (selected) AList->push_back(object);
  }
}

}  // namespace kvr
