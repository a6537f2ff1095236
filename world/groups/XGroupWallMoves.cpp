// TXGroup: the final formation laid out at Position facing Direction without a path: rows of
// slots ("wall"), concentric rings around the centre, castle-wall cells and the flagman's slot
// pattern. At design time the members stand at their slots at once; at run time each member's last
// path point moves to its slot.
//
// Member operations may run state code (setting a path index runs the point-changed state), which
// may take members out of the group or free it: every loop checks the group's life and that the
// member it is about to touch still belongs to it.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "world/XWorldServices.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

constexpr double cTwoPi = 6.283185307179586;
constexpr float cHalfPi = 1.5707964f;
// Members of this priority or more stand inside the rings, the highest at the centre.
constexpr int32_t cInnerPriority = 500;
// Rings beyond this count mean the spacing cannot hold a ring (slots of almost no arc length).
constexpr int64_t cMaxRings = 1 << 20;

// Path points are kept at height 0. Where a member is really moved, its height is taken from
// elsewhere, as in the Stand case of PlaceMember.
TAffineVector Ground(TAffineVector v) {
  v.Y = 0;
  return v;
}

TXRecordManagerService* RecordManager(const TXGroup& group) {
  const TXProjectService* project = group.Project();
  return project ? project->GetRecordManager() : nullptr;
}

// The arrow direction of an angle in degrees.
TAffineVector ArrowDirection(float angle) {
  // Angle 0 gives (0, 0, -1) and angle 90 gives (-1, 0, 0), so a growing angle turns to the left
  // when looking along the direction.
  const double a = (double(angle) + 90.0) * M_PI / 180.0;
  return {float(std::cos(a)), 0, float(-std::sin(a))};
}

// Trunc(2 pi x radius / spacing) slots on a ring, 0 when the count is not a number or negative.
int64_t RingSlots(double radius, float spacing) {
  // With radius 2 and spacing 3 the ring is 12.57 long, 12.57 / 3 = 4.19, which makes 4 slots. A
  // spacing of 0 gives an infinite count and ends as 0 slots; the cap at 1e15 keeps the conversion
  // to an integer in range.
  const double n = std::trunc(cTwoPi * radius / double(spacing));
  return std::isfinite(n) && n > 0 ? int64_t(std::min(n, 1e15)) : 0;
}

}  // namespace

// Without a player the answer is 0.5, the middle of the range, which the offset formulas turn into
// no shift at all.
float TXGroup::NextRandom() {
  TXPlayer* player = GetPlayer();
  return player ? player->NextRandom() : 0.5f;
}

// Shifts the point by up to FOffsetX and FOffsetY to either side along the world axes. An offset
// of 2 and a draw of 0.75 give (0.75 - 0.5) * 2 * 2 = +1. X draws before Z, and nothing is drawn
// while FRandomOffset is off; changing either would give other positions for the same random
// sequence.
void TXGroup::UniformOffset(TAffineVector& p) {
  if (!FRandomOffset) return;
  const float u = NextRandom();
  p.X += (u - 0.5f) * 2 * FOffsetX;
  const float v = NextRandom();
  p.Z += (v - 0.5f) * 2 * FOffsetY;
}

// Setting the point index may run state code, so a caller has to check with StillMember before it
// touches the group or the member again.
void TXGroup::ResetMemberPath(TXGameObject* member) {
  TXTrackPoint* tp = member->EnsureOwnTrackPoint();
  tp->ClearPoints();
  tp->SetExtPointEnabled(false);
  tp->SetCurrentPointIndex(0);
}

// The life is tested first because the member list of a freed group must not be read. The member
// is compared by address only and not touched, so the pointer of a member that is already gone may
// be passed in.
bool TXGroup::StillMember(const std::shared_ptr<TXGroup*>& life, const TXGameObject* member) const {
  return *life && std::find(FMembers.begin(), FMembers.end(), member) != FMembers.end();
}

// Receive swaps the last path point for the slot and keeps the way before it, Append puts the slot
// behind the existing points, and Stand moves the member there at once. After Stand the group may
// be gone, so callers check its life.
void TXGroup::PlaceMember(TXGameObject* member, const TAffineVector& p, TXPlace how) {
  TXTrackPoint* tp = member->EnsureOwnTrackPoint();
  const TAffineVector point = Ground(p);
  switch (how) {
    case TXPlace::Receive:
      if (tp->GetPointCount() > 0) tp->DeletePoint(tp->GetPointCount() - 1);
      tp->AddPoint(point);
      tp->UpdateTarget();
      return;
    case TXPlace::Append:
      tp->AddPoint(point);
      return;
    case TXPlace::Stand: {
      const std::shared_ptr<TXGroup*> life = FSelf;
      const TAffineVector at = member->GetWorldPosition();
      // Only X and Z come from the slot; the member keeps the height it had.
      member->SetPositionDirect({point.X, at.Y, point.Z});
      ResetMemberPath(member);
      if (!StillMember(life, member)) return;
      // Fetched again, because the state code run by the reset may have changed the member's track
      // point.
      tp = member->EnsureOwnTrackPoint();
      tp->SetMovementMode(mmNone);
      tp->AddPoint(point);
      tp->UpdateTarget();
      member->VirtualAxesChanged = true;
      member->GroundPlaced = false;
      member->CoordinateChanged(member->Position());
      return;
    }
  }
}

// ---- Rings ---------------------------------------------------------------------------------------

int32_t TXGroup::RingOrder() {
  // Sorts the members below cInnerPriority to the front in falling order and the others behind
  // them in rising order. Priorities 100, 600, 300, 500 become 300, 100, 500, 600. The result is
  // the index from which PlaceOnRings walks down: here 2, as 600 takes the centre, so 500 gets the
  // innermost slot, then 100, then 300. An empty group gives -1.
  WallWorkList.assign(FMembers.begin(), FMembers.end());
  std::vector<TXGameObject*>& list = WallWorkList;
  const int32_t count = int32_t(list.size());
  for (int32_t i = 0; i + 1 < count; ++i)
    for (int32_t j = i + 1; j < count; ++j) {
      const int32_t pi = GridMemberPriority(list[size_t(i)]), pj = GridMemberPriority(list[size_t(j)]);
      const bool swap = pi >= cInnerPriority ? pj < pi : (pj < cInnerPriority && pj > pi);
      if (swap) std::swap(list[size_t(i)], list[size_t(j)]);
    }
  int32_t n = count - 1;
  if (n >= 1 && GridMemberPriority(list[size_t(n)]) >= cInnerPriority) n = count - 2;
  return n;
}

// Finds the first ring at which the slots, added up from ring 2 outwards, reach n. With both
// spacings 1, ring 2 holds 12 slots and ring 3 holds 18, so n = 20 needs 3 rings. Ring 1 is not
// added up, and n of 0 or less gives 1.
bool TXGroup::RingCount(int32_t n, int32_t& rings) const {
  rings = 1;
  // A spacing of 0, below 0 or not a number makes no ring slots at all: the rings cannot hold
  // the members.
  if (!(FMinX > 0) || !(FMinY > 0) || !std::isfinite(FMinX) || !std::isfinite(FMinY)) return false;
  int64_t i = 1, total = 0;
  while (n > total) {
    ++i;
    int64_t slots = RingSlots(double(i) * FMinY, FMinX);
    if (slots == 0) {
      // Rings this small hold no slot: go straight to the first one that holds one.
      const double first = std::ceil(double(FMinX) / (cTwoPi * double(FMinY)));
      // Checked before the conversion to an integer, and written with a negation so that a value
      // that is not a number is refused too.
      if (!(first < double(cMaxRings))) return false;
      i = std::max(i, int64_t(first));
      while ((slots = RingSlots(double(i) * FMinY, FMinX)) == 0 && i < cMaxRings) ++i;
      if (slots == 0) return false;
    }
    total += slots;
    if (i >= cMaxRings) return false;
  }
  rings = int32_t(i);
  return true;
}

// Probes a straight way from Position to each slot of the outermost ring; the inner rings are not
// probed. It counts all members, while PlaceOnRings counts from the lower index given by
// RingOrder, so the rings laid out later never outnumber the ones considered here.
bool TXGroup::RingsFit() const {
  int32_t rings = 0;
  if (!RingCount(GetCountGameObjects(), rings)) return false;
  const double radius = double(rings) * FMinY;
  const int64_t slots = RingSlots(radius, FMinX);
  for (int64_t t = 0; t < slots; ++t) {
    const TAffineVector dir = VectorRotateAroundY(Direction, float(cTwoPi * double(t) / double(slots)));
    const TAffineVector p = Ground(AffineVectorAdd(Position, AffineVectorScale(dir, float(radius))));
    if (!CheckDirectPath(Position, p, 0.5f)) return false;
  }
  return true;
}

// Fills the rings from the inside out, taking members from the end of WallWorkList. Slot t of a
// ring stands at t / slots of a full turn from Direction, so 4 slots stand at 0, 90, 180 and 270
// degrees. Returns false once the group has been freed, and the caller must then leave without
// touching it.
bool TXGroup::PlaceOnRings(TXPlace how) {
  const std::shared_ptr<TXGroup*> life = FSelf;
  int32_t n = RingOrder();
  int32_t rings = 0;
  RingCount(n, rings);
  const int32_t count = int32_t(WallWorkList.size());
  TXGameObject* centre = count > 0 ? WallWorkList.back() : nullptr;
  // The priority is read before any member is placed, because placing the others may run code
  // after which this member must not be touched.
  const bool hasCentre = centre && GridMemberPriority(centre) >= cInnerPriority;
  for (int32_t r = 1; r <= rings && n >= 0; ++r) {
    const double radius = double(r) * FMinY;
    const int64_t slots = RingSlots(radius, FMinX);
    for (int64_t t = 0; t < slots && n >= 0; ++t) {
      const TAffineVector dir = VectorRotateAroundY(Direction, float(cTwoPi * double(t) / double(slots)));
      TAffineVector p = Ground(AffineVectorAdd(Position, AffineVectorScale(dir, float(radius))));
      UniformOffset(p);
      TXGameObject* member = WallWorkList[size_t(n)];
      --n;
      // A member that has left the group leaves its slot empty; the others do not move up.
      if (!StillMember(life, member)) {
        if (!*life) return false;
        continue;
      }
      PlaceMember(member, p, how);
      if (!*life) return false;
    }
  }
  if (hasCentre) {
    TAffineVector p = Ground(Position);
    UniformOffset(p);
    if (StillMember(life, centre)) PlaceMember(centre, p, how);
  }
  return *life != nullptr;
}

// ---- The orders ----------------------------------------------------------------------------------

void TXGroup::MoveAsCircle() {
  // The record manager is asked first and may turn the order down; the group is then left exactly
  // as it was.
  if (TXRecordManagerService* records = RecordManager(*this); records && !records->RecordGroupMoveAsCircle(this))
    return;
  FCollectingCount = 0;
  CircularBuilded = Circular;
  PosCorrected = false;
  // Circular remains the wish and CircularBuilded tells what was really built: if a slot cannot be
  // reached, the group falls back to rows.
  if (CircularBuilded && !RingsFit()) CircularBuilded = false;
  if (CircularBuilded) {
    PlaceOnRings(TXPlace::Receive);
    return;
  }
  if (UseArrowAngle) Direction = ArrowDirection(Angle);
  Direction = AffineVectorNormalize(Direction);
  const TAffineVector lft = AffineVectorNormalize(VectorRotateAroundY(Direction, cHalfPi));
  const TAffineVector rgt = AffineVectorNormalize(VectorRotateAroundY(Direction, -cHalfPi));
  const TXGameObjectsGrid& grid = *FGrid;
  const int32_t left = grid.UsedLeftColIndex(), right = grid.UsedRightColIndex();
  const float colMid = float(left + right) / 2;
  const int32_t rows = grid.UsedBottomRowIndex() - grid.UsedTopRowIndex() + 1;
  float depth = float(rows) * FMinY;
  TAffineVector base = Position;
  // Room behind and in front: the rows move forward when an obstacle stands behind the position,
  // and are pressed together when there is not room for them on either side.
  TAffineVector back, front;
  WalkTowards(Position, AffineVectorNegate(Direction), back, 0.5f, 2 * depth);
  WalkTowards(Position, Direction, front, 0.5f, 2 * depth);
  const float backRoom = float(AffineVectorDistance(Position, back));
  const float frontRoom = float(AffineVectorDistance(Position, front));
  if (!(backRoom > depth)) {
    if (backRoom + frontRoom > depth) {
      // Moves the rows forward by the missing room behind. With depth 6 and 4 units free behind,
      // the base goes 6 - 4 - 0.5 = 1.5 forward.
      base = AffineVectorAdd(Position, AffineVectorScale(Direction, depth - backRoom - 0.5f));
    } else {
      // Neither side has enough room, so the rows share what there is: 2 behind and 3 in front
      // shrink a depth of 6 to 5, counted back from the foremost point that can be reached.
      depth = backRoom + frontRoom;
      base = front;
    }
    PosCorrected = true;
  }
  const float rowStep = rows > 0 ? depth / float(rows) : 0;
  const float halfWidth = colMid * FMinX;
  for (int32_t r = grid.UsedTopRowIndex(); r <= grid.UsedBottomRowIndex(); ++r) {
    const TAffineVector cr = AffineVectorSubtract(base, AffineVectorScale(Direction, float(r) * rowStep));
    TAffineVector a, b;
    // The walk may end early at an obstacle. The columns are then spread evenly over the shorter
    // stretch between a and b, so the row gets narrower instead of losing members.
    if (halfWidth > 0.5f) {
      WalkTowards(cr, lft, a, 0.5f, halfWidth);
      WalkTowards(cr, rgt, b, 0.5f, halfWidth);
    } else {
      a = AffineVectorAdd(cr, AffineVectorScale(lft, halfWidth));
      b = AffineVectorAdd(cr, AffineVectorScale(rgt, halfWidth));
    }
    for (int32_t c = left; c <= right; ++c) {
      TXGameObject* member = FGrid->GetGameObject(r, c);
      if (!member) continue;
      // Column 1 of columns 0 to 4 stands a quarter of the way from the left end to the right end.
      // A single column takes the middle, which also avoids a division by zero.
      TAffineVector p = Ground(right == left ? AffineVectorLerp(a, b, 0.5f)
                                             : AffineVectorLerp(a, b, float(c - left) / float(right - left)));
      UniformOffset(p);
      PlaceMember(member, p, TXPlace::Receive);
    }
  }
}

// Lays the group out in wall cells, on rings or in grid rows. At design time members that follow
// the flagman are then moved from their slots to his pattern, so that step has to stay last.
void TXGroup::MoveAsWall() {
  if (TXRecordManagerService* records = RecordManager(*this); records && !records->RecordGroupMoveAsWall(this))
    return;
  const std::shared_ptr<TXGroup*> life = FSelf;
  FCollectingCount = 0;
  if (StretchWallMode) {
    TXWallCellService* walls = WallCellService();
    for (int32_t i = 0; i < GetCountGameObjects() && walls; ++i) {
      TXGameObject* member = FMembers[size_t(i)];
      if (!member->HasOwnTrackPoint() || !member->TrackPoint()->WantWallCell) continue;
      TXTrackPoint* tp = member->TrackPoint();
      const TAffineVector w = walls->GetWallCellPosition(tp->WantWallCell);
      if (!DesignTime) {
        // At run time the last point is moved in place, so the path and its current index stay as
        // they are. A member without a path gets no point here.
        if (tp->GetPointCount() > 0) tp->GetPoint(tp->GetPointCount() - 1)->Position = w;
      } else {
        member->SetPositionDirect(w);
        ResetMemberPath(member);
        if (!StillMember(life, member)) {
          if (!*life) return;
          // The member has left the list and the next one has slid into its index, so the same
          // index is visited again.
          --i;
          continue;
        }
        tp = member->EnsureOwnTrackPoint();
        tp->SetMovementMode(mmNone);
        tp->AddPoint(w);
        member->GroundPlaced = false;
        member->CoordinateChanged(member->Position());
      }
      tp->UpdateTarget();
      member->VirtualAxesChanged = true;
    }
    if (DesignTime) TurnTo(Direction);
  } else {
    CircularBuilded = Circular;
    if (CircularBuilded && !RingsFit()) CircularBuilded = false;
    const TXPlace how = DesignTime ? TXPlace::Stand : TXPlace::Receive;
    if (CircularBuilded) {
      if (!PlaceOnRings(how)) return;
    } else {
      if (UseArrowAngle) Direction = ArrowDirection(Angle);
      Direction = AffineVectorNormalize(Direction);
      // The rotation that carries (0, 0, -1) onto Direction.
      const TAffineVector axis{0, 0, -1};
      // Rounding can push the cosine slightly beyond 1, for which acos has no result.
      double beta = std::acos(std::clamp(double(VectorAngleCosine(axis, Direction)), -1.0, 1.0));
      // The arc cosine gives only the size of the angle; the sign of the cross product tells to
      // which side to turn.
      if (AffineVectorCrossProduct(axis, Direction).Y < 0) beta = -beta;
      const double c = std::cos(beta), s = std::sin(beta);
      const int32_t left = FGrid->UsedLeftColIndex(), right = FGrid->UsedRightColIndex();
      const double colMid = double(left + right) / 2;
      for (int32_t r = FGrid->UsedTopRowIndex(); r <= FGrid->UsedBottomRowIndex(); ++r)
        for (int32_t k = left; k <= right; ++k) {
          TXGameObject* member = FGrid->GetGameObject(r, k);
          if (!member) continue;
          float lateral = float((double(k) - colMid) * FMinX), depth = float(r) * FMinY;
          // Here the random shift is applied in the formation's own axes, before the turn, whereas
          // UniformOffset shifts along the world axes.
          if (FRandomOffset) {
            lateral += (NextRandom() - 0.5f) * 2 * FOffsetX;
            depth += (NextRandom() - 0.5f) * 2 * FOffsetY;
          }
          // Direction (1, 0, 0) gives beta = -90 degrees. A slot 2 across and 3 deep then lands at
          // Position.X - 3 and Position.Z + 2, so rows stand behind the position, seen along
          // Direction.
          const float x = float(c * lateral + s * depth + Position.X);
          const float z = float(c * depth - s * lateral + Position.Z);
          if (DesignTime) {
            PlaceMember(member, {x, 0, z}, TXPlace::Stand);
            if (!*life) return;
            continue;
          }
          TXTrackPoint* tp = member->EnsureOwnTrackPoint();
          if (tp->GetPointCount() > 0) tp->DeletePoint(tp->GetPointCount() - 1);
          tp->AddPoint({x, 0, z});
          // A member at rest is set to its start point so that it can set off; one already on its
          // way keeps its current index. Setting the index may run state code, hence the two
          // checks.
          if (tp->GetActiveMovementMode() == mmNone) {
            tp->SetCurrentPointIndex(tp->GetStartPointIndex());
            if (!*life) return;
            if (!StillMember(life, member)) continue;
          }
          tp->UpdateTarget();
        }
      if (DesignTime) TurnTo(Direction);
    }
  }
  if (DesignTime && Flagman()) {
    // The count and the flagman are read anew on each pass, since the steps inside may change
    // both. A negative FollowTheFlagman means the member has no place in the pattern and keeps its
    // slot.
    for (int32_t i = 0; i < GetCountGameObjects() && Flagman(); ++i) {
      TXGameObject* member = FMembers[size_t(i)];
      if (!member->HasOwnTrackPoint() || member->TrackPoint()->FollowTheFlagman < 0) continue;
      member->SetPositionDirect(Flagman()->TrackPoint()->GetFollowPointWorld(member->TrackPoint()->FollowTheFlagman));
      member->GroundPlaced = false;
      member->DoRayCastTerrain(true);
      if (!*life) return;
    }
  }
  ResetCentralPositionTime();
  UpdatePosition();
}

}  // namespace kvr
