// TXGroup: the groups around a group as the AI scripts see them. The enemy and friend lists hold
// each nearby group with its footprint distance and the quarters in which the two see each other;
// they are recalculated at most once per game time. Scripts may free groups between calculations:
// a record's group then reads nil and every query passes over it.
#include <cmath>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStrings.h"
#include "world/groups/XGroups.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

constexpr float cHalfPi = 1.5707964f;
// Close to the largest float, so the first group a calculation lists beats it as the best
// distance. It also stands for "no such group" in the distance getters.
constexpr float cFarAway = 3.4e38f;

TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Scale(const TAffineVector& a, float f) { return AffineVectorScale(a, f); }
// The unit vector at a quarter turn from n. The callers here pass cHalfPi for the left side and
// -cHalfPi for the right.
TAffineVector Side(const TAffineVector& n, float angle) { return AffineVectorNormalize(VectorRotateAroundY(n, angle)); }

// Half the sum of the first and last used row, counted in row spacings: rows 0 to 3 give 1.5. The
// cast to float comes before the division, so the half is kept.
float HalfRows(const TXGroup& g) {
  return float(g.GameObjectsGrid().UsedTopRowIndex() + g.GameObjectsGrid().UsedBottomRowIndex()) / 2;
}
float HalfCols(const TXGroup& g) {
  return float(g.GameObjectsGrid().UsedLeftColIndex() + g.GameObjectsGrid().UsedRightColIndex()) / 2;
}

// Accepts any index, also the -1 that NearestWithin answers when it finds nothing, so callers may
// pass a search result straight to a getter.
const TXGroupNeighbour* Record(const TXGroupNeighbours& list, int32_t index) {
  return index >= 0 && index < int32_t(list.size()) ? &list[size_t(index)] : nullptr;
}

// The group of the record at the index, nil without one (or when the group was freed).
TXGroup* RecordGroup(const TXGroupNeighbours& list, int32_t index) {
  const TXGroupNeighbour* r = Record(list, index);
  return r ? r->Get() : nullptr;
}

// A field of the record at the index, or the value a missing record answers.
template <typename T>
T RecordField(const TXGroupNeighbours& list, int32_t index, T TXGroupNeighbour::*field, T missing) {
  // Only a missing record gives the fallback. The record of a freed group still answers the
  // distance and quarters stored by the calculation, so a caller that needs a live group has to
  // ask for the group itself.
  const TXGroupNeighbour* r = Record(list, index);
  return r ? r->*field : missing;
}

// The live records within the distance (not above it), with their indices.
template <typename F>
void ForEachWithin(const TXGroupNeighbours& list, float dist, F&& f) {
  // Freed groups are stepped over and not erased, so the index handed to f stays valid for the
  // record getters until the next calculation.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Get() && list[i].Dist <= dist) f(int32_t(i), list[i]);
}

// The nearest live record within the distance that passes the test; a later one replaces the best
// only when strictly nearer. -1 when none.
template <typename F>
int32_t NearestWithin(const TXGroupNeighbours& list, float dist, F&& test) {
  // bestDist means nothing while best is -1, which is why best is tested first. With distances 30,
  // 12 and 12 the answer is index 1: the third record is not strictly nearer.
  int32_t best = -1;
  float bestDist = 0;
  ForEachWithin(list, dist, [&](int32_t i, const TXGroupNeighbour& r) {
    if (!test(r)) return;
    if (best < 0 || r.Dist < bestDist) {
      best = i;
      bestDist = r.Dist;
    }
  });
  return best;
}

int32_t CountInQuarter(const TXGroupNeighbours& list, float dist, int32_t quarter) {
  int32_t n = 0;
  // The comparison adds 1 or 0. MyQuarter is the quarter found at the last calculation, so groups
  // that have moved or turned since are still counted where they were then.
  ForEachWithin(list, dist, [&](int32_t, const TXGroupNeighbour& r) { n += r.MyQuarter == quarter; });
  return n;
}

// Tests the segment against the four edges of GetOutline, the modulo closing the ring from the
// last corner to the first. A segment lying wholly inside the outline meets no edge and is not
// reported. The crossing point in x and z is not used.
bool CrossesOutline(const TXGroup& g, float x1, float z1, float x2, float z2) {
  TQuadCorners c;
  g.GetOutline(c);
  for (int32_t i = 0; i < 4; ++i) {
    const TAffineVector& a = c[i];
    const TAffineVector& b = c[(i + 1) % 4];
    float x, z;
    if (SegmentsIntersect2D(a.X, a.Z, b.X, b.Z, x1, z1, x2, z2, x, z)) return true;
  }
  return false;
}

// The target (when given) is passed over: the line ends inside its own footprint.
TXGroup* FirstCrossing(const TXGroupNeighbours& list, float x1, float z1, float x2, float z2,
                       const TXGroup* target = nullptr) {
  // The first match in list order wins, which need not be the one nearest to the start of the
  // line.
  for (const TXGroupNeighbour& r : list)
    if (TXGroup* g = r.Get(); g && g != target && CrossesOutline(*g, x1, z1, x2, z2)) return g;
  return nullptr;
}

}  // namespace

// ---- Calculation --------------------------------------------------------------------------------

namespace {
// Appends the groups of the player that are listed (members, enabled, within range); the nearest
// so far updates the index.
void Gather(TXGroup& self, TXPlayer* player, float maxDist, TXGroupNeighbours& list, float& best,
            int32_t& bestIndex, std::shared_ptr<TXGroup*> (*life)(const TXGroup&)) {
  // One call handles one player. The list, best and bestIndex are shared by successive calls, so
  // the nearest group is found across several players.
  if (!player) return;
  TXPlayerGroups& groups = player->Groups();
  for (int32_t i = 0; i < groups.Count(); ++i) {
    auto* g = dynamic_cast<TXGroup*>(groups.GetGroup(i));
    // The group itself turns up when its own player's groups are gathered for the friend list, and
    // must not become its own neighbour.
    if (!g || g == &self || g->GetCountGameObjects() == 0 || !g->Enabled) continue;
    // Has to run before the quarters are taken: GetDistance lets both groups update their measured
    // centre and direction, while GetRelativeQuarter only reads what is stored.
    const float dist = self.GetDistance(g);
    if (dist > maxDist) continue;
    TXGroupNeighbour r;
    r.Group = life(*g);
    r.Dist = dist;
    // MyQuarter is where the other group lies as seen from this one, HisQuarter the reverse. Both
    // use this group's RQFOV, so the other group's own setting plays no part.
    r.MyQuarter = self.GetRelativeQuarter(g, self.RQFOV);
    r.HisQuarter = g->GetRelativeQuarter(&self, self.RQFOV);
    list.push_back(std::move(r));
    // Strictly nearer, so among equal distances the group listed first keeps the index. The record
    // has just been appended, hence size minus one.
    if (dist < best) {
      best = dist;
      bestIndex = int32_t(list.size()) - 1;
    }
  }
}
}  // namespace

void TXGroup::CalcEnemyGroupData(float maxDist) {
  const double now = NewTime();
  // The first call at a given time fixes the list. A second call at the same time returns here
  // even with another maxDist, so the range of the first call holds until time moves on.
  if (now == FEnemyCalcTime) return;
  FEnemyGroupData.clear();
  // The stored nearest index is not reset. When no group gets listed it keeps its former value,
  // and Record answers nullptr for it because the list is empty.
  float best = cFarAway;
  const auto life = [](const TXGroup& g) { return g.Life(); };
  if (TXPlayer* player = GetPlayer())
    for (int32_t i = 0; i < player->EnemyCount(); ++i)
      Gather(*this, player->GetEnemy(i), maxDist, FEnemyGroupData, best, MinDistIndexToEnemyGroup, life);
  // Also set when the group has no player, so that the empty list counts as calculated for this
  // time.
  FEnemyCalcTime = now;
}

void TXGroup::CalcFriendGroupData(float maxDist) {
  const double now = NewTime();
  if (now == FFriendCalcTime) return;
  FFriendGroupData.clear();
  float best = cFarAway;
  const auto life = [](const TXGroup& g) { return g.Life(); };
  if (TXPlayer* player = GetPlayer()) {
    // The groups of the own player come first, then those of its friends. Queries that answer the
    // first match therefore prefer own groups, and so do ties for the nearest.
    Gather(*this, player, maxDist, FFriendGroupData, best, MinDistIndexToFriendGroup, life);
    for (int32_t i = 0; i < player->FriendCount(); ++i)
      Gather(*this, player->GetFriend(i), maxDist, FFriendGroupData, best, MinDistIndexToFriendGroup, life);
  }
  FFriendCalcTime = now;
}

// ---- Records -------------------------------------------------------------------------------------

TXGroup* TXGroup::GetEnemyGroupDataGroup(int32_t index) const { return RecordGroup(FEnemyGroupData, index); }
float TXGroup::GetEnemyGroupDataDist(int32_t index) const {
  return RecordField(FEnemyGroupData, index, &TXGroupNeighbour::Dist, cFarAway);
}
// A missing record answers 0, which is also the quarter behind the group. Use the group getter to
// tell the two apart.
int32_t TXGroup::GetEnemyGroupDataMyRQ(int32_t index) const {
  return RecordField(FEnemyGroupData, index, &TXGroupNeighbour::MyQuarter, 0);
}
int32_t TXGroup::GetEnemyGroupDataHisRQ(int32_t index) const {
  return RecordField(FEnemyGroupData, index, &TXGroupNeighbour::HisQuarter, 0);
}
TXGroup* TXGroup::GetFriendGroupDataGroup(int32_t index) const { return RecordGroup(FFriendGroupData, index); }
float TXGroup::GetFriendGroupDataDist(int32_t index) const {
  return RecordField(FFriendGroupData, index, &TXGroupNeighbour::Dist, cFarAway);
}
int32_t TXGroup::GetFriendGroupDataMyRQ(int32_t index) const {
  return RecordField(FFriendGroupData, index, &TXGroupNeighbour::MyQuarter, 0);
}
int32_t TXGroup::GetFriendGroupDataHisRQ(int32_t index) const {
  return RecordField(FFriendGroupData, index, &TXGroupNeighbour::HisQuarter, 0);
}

// The nearest record of the last calculation counts only while its group lives.
float TXGroup::GetMinDistToEnemyGroup() const {
  // When the nearest group has been freed, the next nearest does not take its place until the next
  // calculation. NearestEnemyIndexInDist searches the live records instead.
  const TXGroupNeighbour* r = Record(FEnemyGroupData, MinDistIndexToEnemyGroup);
  return r && r->Get() ? r->Dist : cFarAway;
}
TXGroup* TXGroup::GetMinDistEnemyGroup() const { return GetEnemyGroupDataGroup(MinDistIndexToEnemyGroup); }
float TXGroup::GetMinDistToFriendGroup() const {
  const TXGroupNeighbour* r = Record(FFriendGroupData, MinDistIndexToFriendGroup);
  return r && r->Get() ? r->Dist : cFarAway;
}
TXGroup* TXGroup::GetMinDistFriendGroup() const { return GetFriendGroupDataGroup(MinDistIndexToFriendGroup); }

// ---- Queries over one list ----------------------------------------------------------------------

int32_t TXGroup::EnemyCountInQuarter(float dist, int32_t quarter) const {
  return CountInQuarter(FEnemyGroupData, dist, quarter);
}
int32_t TXGroup::FriendCountInQuarter(float dist, int32_t quarter) const {
  return CountInQuarter(FFriendGroupData, dist, quarter);
}
int32_t TXGroup::NearestEnemyIndexInQuarter(float dist, int32_t quarter) const {
  return NearestWithin(FEnemyGroupData, dist, [quarter](const TXGroupNeighbour& r) { return r.MyQuarter == quarter; });
}
int32_t TXGroup::NearestFriendIndexInQuarter(float dist, int32_t quarter) const {
  return NearestWithin(FFriendGroupData, dist, [quarter](const TXGroupNeighbour& r) { return r.MyQuarter == quarter; });
}
int32_t TXGroup::NearestEnemyIndexInDist(float dist) const {
  return NearestWithin(FEnemyGroupData, dist, [](const TXGroupNeighbour&) { return true; });
}
int32_t TXGroup::NearestFriendIndexInDist(float dist) const {
  return NearestWithin(FFriendGroupData, dist, [](const TXGroupNeighbour&) { return true; });
}
// The search answers -1 for nothing found, and index 0 is a valid hit, hence the comparison with
// 0.
bool TXGroup::ExistEnemyInDist(float dist) const { return NearestEnemyIndexInDist(dist) >= 0; }
bool TXGroup::ExistFriendInDist(float dist) const { return NearestFriendIndexInDist(dist) >= 0; }
bool TXGroup::ExistEnemyInQuarter(float dist, int32_t quarter) const {
  return EnemyCountInQuarter(dist, quarter) > 0;
}
bool TXGroup::ExistFriendInQuarter(float dist, int32_t quarter) const {
  return FriendCountInQuarter(dist, quarter) > 0;
}
// This group is the first argument, so the test asks whether it stands in the strip ahead of the
// enemy: the nearest enemy that is facing this group.
int32_t TXGroup::NearestEnemyIndexInFront(float dist) const {
  return NearestWithin(FEnemyGroupData, dist, [this](const TXGroupNeighbour& r) { return IsInFrontOf(this, r.Get()); });
}
// The arguments are swapped against NearestEnemyIndexInFront: here the enemy has to stand in the
// strip ahead of this group.
int32_t TXGroup::NearestEnemyIndexInMyFront(float dist) const {
  return NearestWithin(FEnemyGroupData, dist, [this](const TXGroupNeighbour& r) { return IsInFrontOf(r.Get(), this); });
}

// ---- Groups between ------------------------------------------------------------------------------

namespace {
// Between means nearer to the target than this group is, and in the target's front quarter. With
// this group 100 away, a group 60 from the target in its quarter 2 qualifies and one 120 away does
// not. The facing of the target decides, not the line between the two groups.
TXGroup* BetweenByDistance(TXGroup& self, const TXGroupNeighbours& list, TXGroup* target) {
  if (!target) return nullptr;
  const float d = self.GetFastDistance(target);
  for (const TXGroupNeighbour& r : list) {
    TXGroup* g = r.Get();
    // GetFastDistance has to come before GetRelativeQuarter in this chain, because it lets g
    // update the centre that the quarter test then reads.
    if (g && g != target && g->GetFastDistance(target) < d && target->GetRelativeQuarter(g, self.RQFOV) == 2)
      return g;
  }
  return nullptr;
}

// Looks from this group's centre towards the target and answers the first listed group that is
// nearer than the target and has its centre or one of its four corners in the cone. Only these
// five points are tested.
TXGroup* BetweenInFov(TXGroup& self, const TXGroupNeighbours& list, TXGroup* target, float fov) {
  if (!target) return nullptr;
  const float d = self.GetFastDistance(target);
  TAffineVector v = AffineVectorSubtract(target->CentralPosition, self.CentralPosition);
  // Two centres in the same place give no direction, so the cone gets a zero axis instead of a
  // division by a length near 0.
  v = AffineVectorLength(v) > 1e-5 ? AffineVectorNormalize(v) : TAffineVector{0, 0, 0};
  for (const TXGroupNeighbour& r : list) {
    TXGroup* g = r.Get();
    // The strict comparison also passes over the target itself, whose distance equals d.
    if (!g || !(self.GetFastDistance(g) < d)) continue;
    const TXGameObjectsGrid& grid = g->GameObjectsGrid();
    const TAffineVector n = g->CentralDirection;
    const TAffineVector w = VectorRotateAroundY(n, cHalfPi);
    const float wd = float(grid.UsedRightColIndex() - grid.UsedLeftColIndex()) * g->GetMinX();
    // Top minus bottom is negative when the bottom row has the higher index. Rows 0 to 3 at a
    // spacing of 2 give -6, so p[1] lies 3 behind the centre and p[2] 3 ahead. The corners only
    // swap places, and the set of tested points is the same.
    const float dp = float(grid.UsedTopRowIndex() - grid.UsedBottomRowIndex()) * g->GetMinY();
    TAffineVector p[5];
    p[0] = g->CentralPosition;
    p[1] = Add(Add(p[0], Scale(w, wd / 2)), Scale(n, dp / 2));
    p[2] = AffineVectorSubtract(p[1], Scale(n, dp));
    p[3] = AffineVectorSubtract(p[2], Scale(w, wd));
    p[4] = Add(p[3], Scale(n, dp));
    for (const TAffineVector& q : p)
      if (PointInCone(self.CentralPosition, v, q, fov)) return g;
  }
  return nullptr;
}
}  // namespace

TXGroup* TXGroup::FriendGroupBetween(TXGroup* target) { return BetweenByDistance(*this, FFriendGroupData, target); }
TXGroup* TXGroup::EnemyGroupBetween(TXGroup* target) { return BetweenByDistance(*this, FEnemyGroupData, target); }

// Runs from centre to centre as last stored. Unlike the distance based searches, this const query
// does not update any position first.
TXGroup* TXGroup::FriendGroupBetweenLine(const TXGroup* target) const {
  if (!target) return nullptr;
  return FirstCrossing(FFriendGroupData, CentralPosition.X, CentralPosition.Z, target->CentralPosition.X,
                       target->CentralPosition.Z, target);
}
TXGroup* TXGroup::EnemyGroupBetweenLine(const TXGroup* target) const {
  if (!target) return nullptr;
  return FirstCrossing(FEnemyGroupData, CentralPosition.X, CentralPosition.Z, target->CentralPosition.X,
                       target->CentralPosition.Z, target);
}
TXGroup* TXGroup::FriendGroupBetweenInFOV(TXGroup* target, float fov) {
  return BetweenInFov(*this, FFriendGroupData, target, fov);
}
TXGroup* TXGroup::EnemyGroupBetweenInFOV(TXGroup* target, float fov) {
  return BetweenInFov(*this, FEnemyGroupData, target, fov);
}

TXGroup* TXGroup::GroupBetweenCoords(float startX, float startZ, float endX, float endZ) const {
  // Enemies have precedence: a friend is answered only when no enemy outline is crossed, even if
  // the friend lies nearer to the start. No target is passed over, so a group standing across the
  // end point can be the answer.
  if (TXGroup* g = FirstCrossing(FEnemyGroupData, startX, startZ, endX, endZ)) return g;
  return FirstCrossing(FFriendGroupData, startX, startZ, endX, endZ);
}

// The order is front left, front right, back right, back left, so neighbouring entries form the
// edges CrossesOutline walks.
void TXGroup::GetOutline(TQuadCorners& corners) const {
  // Taken as stored and not normalised, so the depth of the outline is right only while
  // CentralDirection has length 1.
  const TAffineVector n = CentralDirection;
  const TAffineVector left = Side(n, cHalfPi), right = Side(n, -cHalfPi);
  const float rows = HalfRows(*this), cols = HalfCols(*this) * FMinX;
  // The outline reaches beyond the outer rows but not beyond the outer columns. Rows 0 to 3 at a
  // spacing of 2 give (1.5 + 1.1) * 2 = 5.2 ahead of the centre and (1.5 + 1) * 2 = 5 behind it.
  const TAffineVector front = Add(CentralPosition, Scale(n, (rows + 1.1f) * FMinY));
  const TAffineVector back = AffineVectorSubtract(CentralPosition, Scale(n, (rows + 1) * FMinY));
  corners[0] = Add(front, Scale(left, cols));
  corners[1] = Add(front, Scale(right, cols));
  corners[2] = Add(back, Scale(right, cols));
  corners[3] = Add(back, Scale(left, cols));
}

// ---- Relative position ---------------------------------------------------------------------------

int32_t TXGroup::GetRelativeQuarter(const TXGroup* other, float fov) const {
  // Quarters: 2 is ahead, 0 behind, 1 the side at -cHalfPi and 3 the side at +cHalfPi. Without a
  // group the answer is 2.
  if (!other) return 2;
  const TAffineVector n = AffineVectorNormalize(CentralDirection);
  const TAffineVector s1 = Side(n, -cHalfPi), s3 = Side(n, cHalfPi);
  const float cols = HalfCols(*this) * FMinX;
  // The side cones start at the flanks, not at the centre. Columns 0 to 4 at a spacing of 3 put
  // each tip 6 from the centre, so a wide group does not count what stands before its own front as
  // beside it.
  const TAffineVector e1 = Add(CentralPosition, Scale(s1, cols)), e3 = Add(CentralPosition, Scale(s3, cols));
  const TAffineVector& p = other->CentralPosition;
  if (PointInCone(e1, s1, p, fov)) return 1;
  if (PointInCone(e3, s3, p, fov)) return 3;
  // Whatever neither side cone holds is split by the line through the centre across the facing. A
  // point exactly on that line counts as ahead.
  return AffineVectorDotProduct(n, AffineVectorSubtract(p, CentralPosition)) >= 0 ? 2 : 0;
}

int32_t TXGroup::GetRelativeQuarterPoint(float x, float z, float fov) const {
  // Here fov is the full width of the front sector and of the back sector. At the limit of 90 all
  // four quarters are equally wide; at 60 front and back take 30 degrees either way and each side
  // is left with 120.
  if (fov > 90) fov = 90;
  const double half = double(fov) / 2 * M_PI / 180;
  const TAffineVector p{CentralPosition.X, 0, CentralPosition.Z};
  const TAffineVector t = AffineVectorNormalize(AffineVectorSubtract({x, 0, z}, p));
  const TAffineVector n = AffineVectorNormalize(CentralDirection);
  const double c = AffineVectorDotProduct(n, t);
  // The cosine falls as the angle grows, so greater than cos(half) means within half of the
  // facing. The next test does the same around the opposite direction.
  if (c > std::cos(half)) return 2;
  if (c < std::cos(M_PI - half)) return 0;
  return AffineVectorCrossProduct(n, t).Y >= 0 ? 1 : 3;
}

// Whether A's box reaches into the strip that runs ahead of B's front edge without end. Both the
// box and the strip are one spacing larger on every side than the half extents. The distance
// between the groups does not matter.
bool TXGroup::IsInFrontOf(const TXGroup* a, const TXGroup* b) {
  if (!a || !b) return false;
  const TAffineVector na = AffineVectorNormalize(a->CentralDirection);
  const TAffineVector along = Scale(na, (HalfRows(*a) + 1) * a->FMinY);
  const TAffineVector across = Scale(Side(na, cHalfPi), (HalfCols(*a) + 1) * a->FMinX);
  const TAffineVector box[4] = {
      Add(Add(a->CentralPosition, along), across), Add(AffineVectorSubtract(a->CentralPosition, along), across),
      AffineVectorSubtract(Add(a->CentralPosition, along), across),
      AffineVectorSubtract(AffineVectorSubtract(a->CentralPosition, along), across)};
  const TAffineVector nb = AffineVectorNormalize(b->CentralDirection);
  const TAffineVector front = Add(b->CentralPosition, Scale(nb, (HalfRows(*b) + 1) * b->FMinY));
  const float cols = (HalfCols(*b) + 1) * b->FMinX;
  const TAffineVector f1 = Add(front, Scale(Side(nb, cHalfPi), cols));
  const TAffineVector f2 = Add(front, Scale(Side(nb, -cHalfPi), cols));
  // Which side of the two lines bounding the strip ahead of B each box point lies on. A point on a
  // line counts with either side, so the reference side is the first one that is not 0.
  const auto side = [&nb](const TAffineVector& f, const TAffineVector& p) {
    return double(AffineVectorCrossProduct(AffineVectorSubtract(f, p), nb).Y);
  };
  // r takes the first side value that is not 0. If every value is 0 it stays 0, all products pass
  // the test below and the answer is false.
  double r = 0;
  for (const TAffineVector& p : box) {
    if (r == 0) r = side(f1, p);
    if (r == 0) r = side(f2, p);
  }
  bool oneSide = true;
  // The box misses the strip when all its points lie on the same side of both lines. With the
  // lines at -5 and 5 across B's front, a box from 8 to 10 is past both and fails, one from 2 to 4
  // is between them and goes on, and so does one from -8 to 8 that spans the strip.
  for (const TAffineVector& p : box) oneSide = oneSide && side(f1, p) * r >= 0 && side(f2, p) * r >= 0;
  if (oneSide) return false;
  // The strip starts at the front edge, so a box lying wholly behind it is rejected here. f1
  // serves for the whole edge, since f2 differs from it only sideways.
  for (const TAffineVector& p : box)
    if (AffineVectorDotProduct(AffineVectorSubtract(p, f1), nb) > 0) return true;
  return false;
}

// ---- Objects and members ------------------------------------------------------------------------

void TXGroup::GetNearestObjectsInArea(float x, float z, float width, float height) {
  // Cleared before the lookup, so without a project or partition the list is empty and not left
  // over from an earlier call.
  FNearestObjects.clear();
  const TXProjectService* project = Project();
  auto* partition = project ? dynamic_cast<TXSpacePartition*>(project->GetSpacePartition()) : nullptr;
  if (!partition) return;
  TXSpacePartition::TXObjectList found;
  // x and z are the middle of the rectangle: x 100 with width 40 searches 80 to 120. The results
  // keep the partition's order and are not sorted by distance here.
  partition->GetObjectsInRect(&found, x - width / 2, z - height / 2, x + width / 2, z + height / 2);
  FNearestObjects.reserve(found.size());
  for (TKVRBaseSceneObject* o : found) FNearestObjects.emplace_back(o);
}

// The index refers to the last GetNearestObjectsInArea call. Index 0 is the first object found,
// not necessarily the closest.
TKVRBaseSceneObject* TXGroup::GetNearestObject(int32_t index) const {
  if (index < 0 || index >= int32_t(FNearestObjects.size())) return nullptr;
  return FNearestObjects[size_t(index)].Get();
}

bool TXGroup::GameObjectExists(std::string_view baseName) const {
  // SameText ignores case, so the base name matches in any spelling of upper and lower case.
  for (TXGameObject* m : FMembers)
    if (SameText(m->GetBaseName(), baseName)) return true;
  return false;
}

TXGameObject* TXGroup::NearestGameObject(TKVRBaseSceneObject* object) const {
  if (!object) return nullptr;
  TXGameObject* best = nullptr;
  double bestDist = 0;
  for (TXGameObject* m : FMembers) {
    const double d = m->DistanceTo(object);
    // The first member is taken whatever its distance, and a later one only when strictly nearer.
    // A group without members answers nullptr.
    if (!best || d < bestDist) {
      best = m;
      bestDist = d;
    }
  }
  return best;
}

}  // namespace kvr
