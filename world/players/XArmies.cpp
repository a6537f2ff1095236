/*
 * Gathers groups into armies by distance, fits each army a ground rectangle with a front, and
 * answers distance, direction, quarter and path questions from it. A list owns its armies, while
 * an army only holds life links to groups that may vanish, so dead links are pruned before groups
 * are counted or indexed. Clustering comes first and fills the lists, CalcRectangles then sets
 * Corners, Direction and FrontCenter, and most queries read those stored values, so they are only
 * as fresh as the last calculation. The DistAndDir family instead recalculates both rectangles
 * itself. Group Tags carry the clustering state, and FWork is the scratch list shared by the
 * clustering passes.
 */
#include "world/players/XArmies.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "script/logic/XStateMachineStack.h"
#include "world/groups/XGroups.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// Close to the largest float. It serves as the start value for minimum searches, negated for
// maximum searches, and as the distance limit handed to the neighbour calculations.
constexpr float cFar = 3.4e38f;
constexpr float cHalfPi = ConstPi / 2;
const TAffineVector cYAxis{0, 1, 0};
const TAffineVector cUnitX{1, 0, 0};
// Smallest stored army record: name, group count, values header, corners, direction, padding.
constexpr size_t cMinArmyRecord = 4 + 4 + 4 + 48 + 12 + 8;

TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return AffineVectorAdd(a, b); }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return AffineVectorSubtract(a, b); }
TAffineVector Scale(const TAffineVector& a, float f) { return AffineVectorScale(a, f); }
float Dot(const TAffineVector& a, const TAffineVector& b) { return float(AffineVectorDotProduct(a, b)); }
float Length(const TAffineVector& a) { return float(AffineVectorLength(a)); }

// The unit vector of V; the fallback when V has no length.
TAffineVector UnitOr(const TAffineVector& v, const TAffineVector& fallback) {
  return AffineVectorNorm(v) > 0 ? AffineVectorNormalize(v) : fallback;
}

// Turned by -pi/2 about +Y with RotateAffineVector (x' = x cos - z sin, z' = x sin + z cos).
TAffineVector TurnMinus(const TAffineVector& v) {
  TAffineVector r = v;
  // By the formulas given for the two helpers, a turn of -pi/2 here and of +pi/2 in TurnPlus both
  // take (x, z) to (z, -x), because the two routines count angles in opposite senses. An edge (2,
  // 0, 0) becomes (0, 0, -2) either way. Swapping one routine for the other without changing the
  // sign would turn the normals round.
  RotateAffineVector(r, cYAxis, -cHalfPi);
  return r;
}
// Turned by +pi/2 about +Y with VectorRotateAroundY (x' = x cos + z sin, z' = z cos - x sin).
TAffineVector TurnPlus(const TAffineVector& v) { return VectorRotateAroundY(v, cHalfPi); }

bool HasMembers(const TXGroup* g) { return g && g->GetCountGameObjects() > 0; }

// The position is updated before the front centre is read, so callers get a current value. Code
// that calls GetFrontCenter directly relies on an earlier call of this helper.
TAffineVector FrontCenterOf(TXGroup* g) {
  g->UpdatePosition();
  return g->GetFrontCenter();
}

// Corners 1 and 3 swap when the rectangle winds the other way round.
void FixWinding(TQuadCorners& c) {
  // A positive Y of the cross product is the winding that makes TurnMinus(c[j] - c[j + 1]) point
  // outwards. With corners (0,0), (0,1), (1,1), (1,0) in X and Z the cross product has Y = 1, and
  // the first edge difference (0, -1) turns into (-1, 0), away from the rectangle. CalcRectangle
  // depends on this when it looks for the front.
  const TAffineVector cross = AffineVectorCrossProduct(Sub(c[1], c[0]), Sub(c[2], c[1]));
  if (cross.Y < 0) std::swap(c[1], c[3]);
}

// The crossing of the line through A along DA with the line through B along DB, on the ground.
TAffineVector Crossing(const TAffineVector& a, const TAffineVector& da, const TAffineVector& b, const TAffineVector& db) {
  float x = 0, y = 0;
  // The second coordinate of the 2D routine is the world's Z, so its y result goes into Z. When no
  // crossing is reported the result is the origin, which a caller cannot tell from a real crossing
  // there.
  if (!SegmentsIntersect2DEx(a.X, a.Z, a.X + da.X, a.Z + da.Z, b.X, b.Z, b.X + db.X, b.Z + db.Z, x, y)) return {0, 0, 0};
  return {x, 0, y};
}

// The position of P along the unit direction D through the origin.
float Along(const TAffineVector& p, const TAffineVector& d) {
  // D must have unit length, since the dot product is used directly as a signed distance from the
  // origin.
  TAffineVector projected;
  ProjectPointOnLine(p, {0, 0, 0}, d, projected);
  return Dot(projected, d);
}

void CopyCorners(const TQuadCorners& from, TQuadCorners& to) { std::copy(from, from + 4, to); }

}  // namespace

// ---- TXArmy ---------------------------------------------------------------------------------------

TXArmy::TXArmy(TXArmies* armies) : FArmies(armies), FValues(std::make_unique<TXStateMachineStack>()) {}

TXArmy::~TXArmy() = default;

int32_t TXArmy::GetIndex() const { return FArmies ? FArmies->IndexOfArmy(this) : -1; }

// Removes links that are empty or whose group is gone. It is const because the read methods call
// it too, so a plain query can shorten the list and shift later indices; an index is good only
// until a group disappears.
void TXArmy::Prune() const {
  FGroups.erase(std::remove_if(FGroups.begin(), FGroups.end(), [](const auto& link) { return !link || !*link; }),
                FGroups.end());
}

std::vector<TXGroup*> TXArmy::LiveGroups() const {
  Prune();
  std::vector<TXGroup*> out;
  out.reserve(FGroups.size());
  for (const auto& link : FGroups) out.push_back(*link);
  return out;
}

// The given vector is separate from FGroups, so clearing first loses nothing. CalcRectangle uses
// this to swap in a reduced set of groups for a while and then put the full set back.
void TXArmy::SetLiveGroups(const std::vector<TXGroup*>& groups) {
  FGroups.clear();
  for (TXGroup* g : groups) AddGroup(g);
}

int32_t TXArmy::GroupCount() const {
  Prune();
  return int32_t(FGroups.size());
}

TXGroup* TXArmy::GetGroup(int32_t index) const {
  Prune();
  return index >= 0 && index < int32_t(FGroups.size()) ? *FGroups[size_t(index)] : nullptr;
}

int32_t TXArmy::IndexOfGroup(const TXGroup* group) const {
  Prune();
  for (size_t i = 0; i < FGroups.size(); ++i)
    if (*FGroups[i] == group) return int32_t(i);
  return -1;
}

// Null is ignored and duplicates are not looked for. The group's ArmyIndex stays as it was, so the
// caller sets it or runs NumberGroups afterwards.
void TXArmy::AddGroup(TXGroup* group) {
  if (group) FGroups.push_back(group->Life());
}

void TXArmy::RemoveGroup(int32_t index) {
  Prune();
  if (index >= 0 && index < int32_t(FGroups.size())) FGroups.erase(FGroups.begin() + index);
}

void TXArmy::NumberGroups() const {
  const int32_t index = GetIndex();
  for (TXGroup* g : LiveGroups()) g->ArmyIndex = index;
}

// Averages the front centres on the ground and stores the result in Position as well. Front
// centres (2, 0, 4) and (6, 0, 8) give (4, 0, 6). A mean close to the origin, which includes an
// army without groups, is replaced by (1, 0, 0), so the result is never a zero vector.
void TXArmy::GetArmyPosition(TAffineVector& pos) {
  const std::vector<TXGroup*> groups = LiveGroups();
  TAffineVector sum{0, 0, 0};
  for (TXGroup* g : groups) sum = Add(sum, FrontCenterOf(g));
  sum.Y = 0;
  if (!groups.empty()) sum = Scale(sum, 1.0f / float(groups.size()));
  if (AffineVectorsNearlyEqual(sum, {0, 0, 0})) sum = cUnitX;
  Position = sum;
  pos = sum;
}

void TXArmy::MoveTo(TXArmies* armies) {
  if (!armies || armies == FArmies) return;
  std::unique_ptr<TXArmy> self;
  if (FArmies) {
    auto& list = FArmies->FArmies;
    const auto it = std::find_if(list.begin(), list.end(), [this](const auto& a) { return a.get() == this; });
    if (it != list.end()) {
      // Ownership has to leave the list before the erase, or erasing the entry would destroy this
      // army while its own method is running.
      self = std::move(*it);
      list.erase(it);
    }
    // The armies behind the removed one have moved down by one place, so their groups need new
    // indices.
    FArmies->Renumber();
  }
  if (!self) return;
  armies->FArmies.push_back(std::move(self));
  // The new list must be set before NumberGroups, which finds the index by searching FArmies for
  // this army.
  FArmies = armies;
  NumberGroups();
}

// Groups are stored by name only, and LoadFromStream must read the fields in exactly this order.
// FrontCenter, Position, StretchPos and SavedCorners are not stored, so a loaded army needs
// CalcRectangle before its FrontCenter can be used.
void TXArmy::SaveToStream(TStream& stream) const {
  TXPropertyWriter w(stream);
  w.String(Name);
  const std::vector<TXGroup*> groups = LiveGroups();
  w.Count(groups.size());
  for (const TXGroup* g : groups) w.String(g->Name);
  FValues->SaveToStream(stream);
  for (const TAffineVector& c : Corners) w.Vector(c);
  w.Vector(Direction);
  WriteStreamPadding(&stream, 8);
}

void TXArmy::LoadFromStream(TStream& stream) {
  TXPropertyReader r(stream);
  Name = r.String();
  const int32_t count = r.Count(4);
  r.Finish("army record");
  FGroups.clear();
  TXPlayer* player = FArmies ? FArmies->Player() : nullptr;
  // The index is found by searching the list, so the army must already be in it;
  // TXArmies::LoadFromStream adds each army before loading it.
  const int32_t index = GetIndex();
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = r.String();
    r.Finish("army record");
    auto* group = player ? dynamic_cast<TXGroup*>(player->Groups().FindGroup(name)) : nullptr;
    // A name with no matching group is skipped after it has been read, which keeps the stream at
    // the right place for the next field. The player's groups therefore have to exist before the
    // armies are loaded.
    if (!group) continue;
    AddGroup(group);
    group->ArmyIndex = index;
  }
  FValues->LoadFromStream(r.Embedded("army record"));
  for (TAffineVector& c : Corners) c = r.Vector();
  Direction = r.Vector();
  r.Skip(8);
  r.Finish("army record");
}

void SetArmyCorners(TXArmy& army, const TQuadCorners& corners) { CopyCorners(corners, army.Corners); }
void SetArmyDirection(TXArmy& army, const TAffineVector& direction) { army.Direction = direction; }

// ---- TXArmies: the list ----------------------------------------------------------------------------

TXArmies::TXArmies(TXPlayer* player) : FPlayer(player) {}

TXArmies::~TXArmies() = default;

TXArmy* TXArmies::GetArmy(int32_t index) const {
  return index >= 0 && index < Count() ? FArmies[size_t(index)].get() : nullptr;
}

int32_t TXArmies::IndexOfArmy(const TXArmy* army) const {
  for (size_t i = 0; i < FArmies.size(); ++i)
    if (FArmies[i].get() == army) return int32_t(i);
  return -1;
}

// The name uses the count after the army is added, so the army at index 0 is called "army1".
TXArmy* TXArmies::AddArmy() {
  FArmies.push_back(std::make_unique<TXArmy>(this));
  TXArmy* army = FArmies.back().get();
  army->Name = "army" + std::to_string(Count());
  return army;
}

void TXArmies::Renumber() const {
  for (const auto& a : FArmies) a->NumberGroups();
}

void TXArmies::DeleteArmy(int32_t index) {
  TXArmy* army = GetArmy(index);
  if (!army) return;
  // Its groups would otherwise keep an index that now names another army.
  for (TXGroup* g : army->LiveGroups()) g->ArmyIndex = -1;
  FArmies.erase(FArmies.begin() + index);
  // With armies 0, 1 and 2, deleting 1 turns army 2 into army 1, and its groups are given that
  // index here.
  Renumber();
}

void TXArmies::Clear() { FArmies.clear(); }

// When names repeat the first match wins. SameText compares without regard to case.
int32_t TXArmies::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < FArmies.size(); ++i)
    if (SameText(FArmies[i]->Name, name)) return int32_t(i);
  return -1;
}

int32_t TXArmies::GroupCount(int32_t army) const {
  const TXArmy* a = GetArmy(army);
  return a ? a->GroupCount() : 0;
}

TXGroup* TXArmies::GetGroup(int32_t army, int32_t index) const {
  const TXArmy* a = GetArmy(army);
  return a ? a->GetGroup(index) : nullptr;
}

float TXArmies::InitialArmyDist() const {
  const TXPlayers* players = FPlayer ? FPlayer->Players() : nullptr;
  return players ? players->InitialArmyDist : 8.0f;
}

float TXArmies::DistKoef() const {
  const TXPlayers* players = FPlayer ? FPlayer->Players() : nullptr;
  return players ? players->DistKoef : 0.2f;
}

TXArmies* TXArmies::OwnList(TXPlayer* player) { return player ? &player->Armies() : nullptr; }

TXArmies* TXArmies::EnemyList() const { return FPlayer ? &FPlayer->EnemyArmies() : nullptr; }

// ---- Clustering -------------------------------------------------------------------------------------

void TXArmies::CalcGroupsInArmies() {
  FWork.clear();
  Clear();
  if (!FPlayer) return;
  std::vector<TXGroup*> groups;
  for (int32_t i = 0; i < FPlayer->Groups().Count(); ++i)
    if (auto* g = dynamic_cast<TXGroup*>(FPlayer->Groups().GetGroup(i))) groups.push_back(g);
  for (TXGroup* g : groups) {
    if (HasMembers(g)) g->UpdatePosition();
    // Tag holds the clustering state: -1 is free, 0 is taken but not yet expanded, 1 is expanded,
    // and -2 is finished or left out. ArmyIndex is cleared as well, so a group that ends up in no
    // army keeps -1.
    g->Tag = -1;
    g->ArmyIndex = -1;
    g->CalcFriendGroupData(cFar);
  }
  // Groups without members, and those with TagControl 8, are marked finished in advance. Grow then
  // passes over them by the Tag test alone.
  for (TXGroup* g : groups)
    if (!HasMembers(g) || g->TagControl == 8) g->Tag = -2;
  auto open = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](const TXGroup* g) { return HasMembers(g) && g->Tag >= -1; });
  };
  // Each round adds one army and lets Grow fill it. Grow marks what it took with -2, so the number
  // of open groups falls until none is left.
  while (open()) {
    const int32_t index = Count();
    AddArmy();
    Grow(index, groups, false);
    // A cluster that took no group cannot change anything: stop rather than loop.
    if (FArmies.back()->GroupCount() == 0) {
      FArmies.pop_back();
      break;
    }
  }
}

void TXArmies::CalcEnemyGroupsInArmies() {
  FWork.clear();
  Clear();
  if (!FPlayer || FPlayer->Groups().Count() == 0) return;
  auto* first = dynamic_cast<TXGroup*>(FPlayer->Groups().GetGroup(0));
  if (!first) return;
  // The enemy groups come from the neighbour data of the player's first group, so a player without
  // groups gets an empty list. Unlike CalcGroupsInArmies, this method leaves ArmyIndex of the
  // groups untouched.
  first->CalcEnemyGroupData(cFar);
  std::vector<TXGroup*> groups;
  for (const TXGroupNeighbour& n : first->EnemyGroupData())
    if (TXGroup* g = n.Get()) groups.push_back(g);
  for (TXGroup* g : groups) {
    if (HasMembers(g)) g->UpdatePosition();
    g->Tag = -1;
    g->CalcFriendGroupData(cFar);
  }
  for (TXGroup* g : groups)
    if (!HasMembers(g) || g->TagControl == 8) g->Tag = -2;
  if (groups.empty()) return;
  auto open = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](const TXGroup* g) { return HasMembers(g) && g->Tag >= -1; });
  };
  while (open()) {
    const int32_t index = Count();
    AddArmy();
    Grow(index, groups, true);
    if (FArmies.back()->GroupCount() == 0) {
      FArmies.pop_back();
      break;
    }
  }
}

// Grows one army from the first free group by taking in neighbours closer than a reach, then
// neighbours of those. With a base distance of 8, groups at 0, 7 and 14 on a line form one army:
// the first takes the second, and the second takes the third, although the ends are 14 apart. The
// army must already be in the list at the given index, and the Tags and friend data must have been
// prepared by the caller.
void TXArmies::Grow(int32_t index, const std::vector<TXGroup*>& candidates, bool enemies) {
  TXArmy& army = *FArmies[size_t(index)];
  const float base = InitialArmyDist(), koef = DistKoef();
  auto firstWith = [&candidates](int32_t tag) -> TXGroup* {
    for (TXGroup* g : candidates)
      if (HasMembers(g) && g->Tag == tag) return g;
    return nullptr;
  };
  auto inWork = [this](const TXGroup* g) { return std::find(FWork.begin(), FWork.end(), g) != FWork.end(); };
  if (TXGroup* seed = firstWith(-1)) seed->Tag = 0;
  std::vector<TXGroup*> taken;
  for (;;) {
    FWork.clear();
    TXGroup* start = firstWith(0);
    if (!start) break;
    FWork.push_back(start);
    for (const TXGroupNeighbour& n : start->FriendGroupData()) {
      TXGroup* g = n.Get();
      if (g && g->Tag == -1 && n.Dist < base && !inWork(g)) {
        g->Tag = 0;
        FWork.push_back(g);
      }
    }
    start->Tag = 1;
    float reach = base;
    // The reach widens with the spread of the army: it is the larger of the base distance and the
    // factor times the greatest distance found between members. With 8 and 0.2 it starts to rise
    // once two groups are more than 40 apart, and at 60 it is 12.
    for (size_t i = 0; i < FWork.size(); ++i)
      for (size_t k = i + 1; k < FWork.size(); ++k) reach = std::max(reach, koef * FWork[i]->GetFastDistance(FWork[k]));
    auto raise = [&](TXGroup* g) {
      for (TXGroup* w : FWork) reach = std::max(reach, koef * g->GetFastDistance(w));
    };
    auto waiting = [this] { return std::any_of(FWork.begin(), FWork.end(), [](const TXGroup* g) { return g->Tag == 0; }); };
    while (waiting()) {
      // FWork grows inside these loops, so they run by index and ask for the size each time;
      // iterators would be invalidated by push_back. Groups appended during the walk are reached
      // later in the same walk.
      for (size_t r = 0; r < FWork.size(); ++r) {
        TXGroup* grower = FWork[r];
        if (grower->Tag != 0) continue;
        const float before = reach;
        for (const TXGroupNeighbour& n : grower->FriendGroupData()) {
          TXGroup* g = n.Get();
          if (!g || g->Tag != -1 || !(n.Dist < reach) || inWork(g)) continue;
          // The reach is raised before the group joins FWork, so the newcomer is measured against
          // the members already there. The wider reach applies at once to the remaining neighbours
          // of this grower.
          raise(g);
          g->Tag = 0;
          FWork.push_back(g);
        }
        grower->Tag = 1;
        if (!(reach > before)) continue;
        // The reach grew: the expanded groups take in what now lies within it.
        for (size_t e = 0; e < FWork.size(); ++e) {
          TXGroup* expanded = FWork[e];
          // Only expanded groups look again here. Those still at 0 will be tried with the wider
          // reach when their own turn comes in the outer loop.
          if (expanded->Tag != 1) continue;
          if (enemies) {
            for (const TXGroupNeighbour& n : expanded->FriendGroupData()) {
              TXGroup* g = n.Get();
              if (!g || g->Tag != -1 || !(n.Dist < reach) || inWork(g)) continue;
              g->Tag = 0;
              FWork.push_back(g);
              reach = std::max(reach, koef * expanded->GetFastDistance(g));
            }
          } else {
            for (TXGroup* g : candidates) {
              if (g->Tag != -1 || inWork(g)) continue;
              const float d = expanded->GetFastDistance(g);
              if (!(d < reach)) continue;
              g->Tag = 0;
              FWork.push_back(g);
              reach = std::max(reach, koef * d);
            }
          }
        }
      }
    }
    if (taken.size() < FWork.size()) taken = FWork;
    if (!firstWith(0)) break;
  }
  FWork.clear();
  army.SetLiveGroups(taken);
  for (TXGroup* g : taken) {
    // The mark -2 keeps these groups out of every later army of this calculation. Only the
    // player's own clustering records the army index in the group.
    g->Tag = -2;
    if (!enemies) g->ArmyIndex = index;
  }
}

// ---- Rectangles -------------------------------------------------------------------------------------

void TXArmies::CalcRectangles(bool useDirection) {
  for (int32_t i = 0; i < Count(); ++i) CalcRectangle(i, useDirection);
}

// Fits the rectangle and turns it so that corners 0 and 1 form the front edge. Groups without
// members are dropped from the army for good. An army with no groups left gets zero corners, a
// zero direction and a front centre at the origin.
TXArmy* TXArmies::CalcRectangle(int32_t index, bool useDirection) {
  TXArmy* army = GetArmy(index);
  if (!army) return nullptr;
  std::vector<TXGroup*> groups = army->LiveGroups();
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const TXGroup* g) { return !HasMembers(g); }),
               groups.end());
  army->SetLiveGroups(groups);
  TQuadCorners& c = army->Corners;
  for (TAffineVector& corner : c) corner = {0, 0, 0};
  army->Direction = {0, 0, 0};
  if (!groups.empty()) {
    TAffineVector mean{0, 0, 0};
    for (const TXGroup* g : groups) mean = Add(mean, g->Direction);
    // Directions that cancel out leave a zero mean. Each edge then scores 0 below, and the first
    // edge with any length becomes the front.
    mean = UnitOr(mean, {0, 0, 0});
    const std::vector<TXGroup*> all = groups;
    // Front centres that coincide count once.
    std::vector<TAffineVector> centres;
    for (TXGroup* g : all) centres.push_back(FrontCenterOf(g));
    std::vector<size_t> kept;
    for (size_t i = 0; i < all.size(); ++i) {
      bool same = false;
      for (size_t k : kept)
        if (PlanarDistance(centres[k], centres[i]) < 1e-6f) same = true;
      if (!same) kept.push_back(i);
    }
    groups.clear();
    for (size_t k : kept) groups.push_back(all[k]);
    // The army temporarily holds only groups with distinct front centres, because the two
    // rectangle methods read their groups from the army. The full list is put back at the end of
    // this block.
    army->SetLiveGroups(groups);
    if (groups.size() == 1) {
      const TAffineVector front = centres[kept[0]];
      // All four corners coincide, so no edge has a length, the search below finds no winner, and
      // the direction set here stays.
      for (TAffineVector& corner : c) corner = front;
      // A single group faces where the group faces.
      army->Direction = UnitOr(groups[0]->Direction, cUnitX);
    } else if (groups.size() == 2) {
      // Two groups give a rectangle without width. The edges 1-2 and 3-0 are the only ones with
      // length and have opposite normals, so the search below picks the side that agrees better
      // with the mean direction.
      c[0] = c[1] = centres[kept[0]];
      c[2] = c[3] = centres[kept[1]];
      army->Direction = TurnPlus(Sub(c[1], c[2]));
    } else if (useDirection) {
      RectangleAlong(*army, mean);
    } else {
      RectangleSmallest(*army);
    }
    // Orienting: the edge whose outward normal best matches the mean direction becomes the front.
    float best = -cFar;
    int32_t winner = -1;
    TAffineVector normal{0, 0, 0};
    for (int32_t j = 0; j < 4; ++j) {
      const TAffineVector edge = Sub(c[j], c[(j + 1) % 4]);
      if (Length(edge) < 1e-6f) continue;
      const TAffineVector n = AffineVectorNormalize(TurnMinus(edge));
      const float d = Dot(n, mean);
      if (d > best) {
        best = d;
        winner = j;
        normal = n;
      }
    }
    if (winner >= 0) {
      army->Direction = normal;
      TQuadCorners turned;
      // The corners are rotated, not reordered, which keeps their winding. If edge 1-2 wins, the
      // new order is 1, 2, 3, 0.
      for (int32_t j = 0; j < 4; ++j) turned[j] = c[(winner + j) % 4];
      CopyCorners(turned, c);
    }
    army->SetLiveGroups(all);
  }
  army->FrontCenter = Add(Scale(c[0], 0.5f), Scale(c[1], 0.5f));
  return army;
}

// Finds the outermost groups along the mean direction and across it by their central positions,
// then draws the sides through the front centres of those groups. Facing +Z, with sides at X 0 and
// 4 and ends at Z 0 and 10, the corners leave here as (0,0), (0,10), (4,10), (4,0). CalcRectangle
// then makes them (0,10), (4,10), (4,0), (0,0), with the front centre at (2,10).
void TXArmies::RectangleAlong(TXArmy& army, const TAffineVector& mean) const {
  const std::vector<TXGroup*> groups = army.LiveGroups();
  const TAffineVector d = mean;
  const TAffineVector p = TurnPlus(d);
  size_t rear = 0, front = 0, left = 0, right = 0;
  float minD = cFar, maxD = -cFar, minP = cFar, maxP = -cFar;
  for (size_t i = 0; i < groups.size(); ++i) {
    const float a = Along(groups[i]->CentralPosition, d);
    const float s = Along(groups[i]->CentralPosition, p);
    if (a < minD) minD = a, rear = i;
    if (a > maxD) maxD = a, front = i;
    if (s < minP) minP = s, left = i;
    if (s > maxP) maxP = s, right = i;
  }
  // The front centres are read without an update, as CalcRectangle has just refreshed them.
  const TAffineVector rearC = groups[rear]->GetFrontCenter(), frontC = groups[front]->GetFrontCenter();
  const TAffineVector leftC = groups[left]->GetFrontCenter(), rightC = groups[right]->GetFrontCenter();
  TQuadCorners& c = army.Corners;
  c[0] = Crossing(leftC, d, rearC, p);
  c[1] = Crossing(rightC, d, rearC, p);
  c[2] = Crossing(rightC, d, frontC, p);
  c[3] = Crossing(leftC, d, frontC, p);
  FixWinding(c);
}

// Walks round the convex hull of the front centres and lays a rectangle along each hull edge,
// keeping the one with the least area. This is enough because a smallest enclosing rectangle has
// one side on a hull edge. CalcRectangle calls it with three or more distinct front centres that
// are already up to date.
void TXArmies::RectangleSmallest(TXArmy& army) const {
  const std::vector<TXGroup*> groups = army.LiveGroups();
  std::vector<TAffineVector> pts;
  for (const TXGroup* g : groups) pts.push_back(g->GetFrontCenter());
  const size_t n = pts.size();
  size_t start = 0;
  // The point with the smallest X is certain to lie on the hull. Starting there with the heading
  // +Z leaves the other points on the +X side, the side TurnMinus(h) points to.
  for (size_t i = 1; i < n; ++i)
    if (pts[i].X < pts[start].X) start = i;
  TAffineVector h{0, 0, 1};
  float bestArea = cFar;
  size_t current = start, next = start;
  // A hull walk visits each point at most once; the bound guards against rounding that never
  // closes the walk.
  for (size_t step = 0; step <= n; ++step) {
    const TAffineVector& cp = pts[current];
    float bestCos = -1.1f;
    bool found = false;
    for (size_t j = 0; j < n; ++j) {
      if (j == current) continue;
      const float cosine = AffineVectorsNearlyEqual(pts[j], cp) ? 0.0f : float(VectorAngleCosine(h, Sub(pts[j], cp)));
      // The next hull point is the one needing the smallest turn from the current heading, which
      // is the largest cosine. Among points in the same direction the farthest wins, so points in
      // the middle of a straight edge are skipped.
      if (!found || cosine > bestCos + 1e-6f) {
        bestCos = cosine;
        next = j;
        found = true;
      } else if (std::fabs(cosine - bestCos) <= 1e-6f &&
                 AffineVectorDistance(pts[j], cp) > AffineVectorDistance(pts[next], cp)) {
        next = j;
      }
    }
    const TAffineVector& lp = pts[next];
    h = AffineVectorsNearlyEqual(lp, cp) ? cUnitX : AffineVectorNormalize(Sub(lp, cp));
    // The extent along the edge is measured from the current point and may reach beyond both ends
    // of the edge, hence a minimum that can be negative. The width is the greatest distance of a
    // point from the edge's line.
    float maxW = float(AffineVectorDistance(cp, lp)), minW = 0, width = 0;
    for (const TAffineVector& q : pts) {
      TAffineVector projected;
      ProjectPointOnLine(q, cp, h, projected);
      const float w = Dot(h, Sub(projected, cp));
      maxW = std::max(maxW, w);
      minW = std::min(minW, w);
      width = std::max(width, PointLineDistance(q, cp, h));
    }
    const float area = (maxW - minW) * width;
    if (area < bestArea) {
      TQuadCorners& c = army.Corners;
      c[0] = Add(cp, Scale(h, minW));
      c[1] = Add(cp, Scale(h, maxW));
      c[2] = Add(c[1], Scale(TurnMinus(h), width));
      c[3] = Sub(c[2], Scale(h, maxW - minW));
      FixWinding(c);
      bestArea = area;
    }
    current = next;
    if (next == start) break;
  }
}

// Keeps the present corners as the reference for RectanglesGrew. It has to run after
// CalcRectangles, or older corners become the reference.
void TXArmies::SaveCurrentRectangles() {
  for (const auto& a : FArmies) CopyCorners(a->Corners, a->SavedCorners);
}

// ---- Distances and directions -----------------------------------------------------------------------

float TXArmies::DistanceToPoint(int32_t army, float x, float z) const {
  const TXArmy* a = GetArmy(army);
  if (!a) return -1;
  TQuadCorners flat;
  // Heights are dropped so that only the ground distance counts. The stored corners are used as
  // they are, and -1 means there is no such army.
  for (int32_t i = 0; i < 4; ++i) flat[i] = {a->Corners[i].X, 0, a->Corners[i].Z};
  return PointQuadDistance(flat, x, z);
}

float TXArmies::DistanceToArmy(int32_t army, TXPlayer* player, int32_t other) const {
  const TXArmy* a = GetArmy(army);
  const TXArmy* b = player ? player->Armies().GetArmy(other) : nullptr;
  return a && b ? QuadsDistance(a->Corners, b->Corners) : -1;
}

float TXArmies::DistanceToEnemyArmy(int32_t army, int32_t other) const {
  const TXArmy* a = GetArmy(army);
  const TXArmies* enemies = EnemyList();
  const TXArmy* b = enemies ? enemies->GetArmy(other) : nullptr;
  return a && b ? QuadsDistance(a->Corners, b->Corners) : -1;
}

// Measures from the front centre, or StretchPos when asked, towards the other army's mean
// position. Both rectangles are recalculated, so the call changes the stored corners and
// directions of both armies. If either army is missing, dist and dir are left unwritten, so
// callers should give them values beforehand.
void TXArmies::DistAndDir(int32_t army, TXArmies* otherList, int32_t other, bool ownAlong, bool otherAlong,
                          bool stretch, float& dist, TAffineVector& dir) {
  if (!GetArmy(army) || !otherList || !otherList->GetArmy(other)) return;
  TXArmy* a = CalcRectangle(army, ownAlong);
  TXArmy* b = otherList->CalcRectangle(other, otherAlong);
  const TAffineVector q = stretch ? a->StretchPos : a->FrontCenter;
  TAffineVector s;
  b->GetArmyPosition(s);
  const TQuadCorners& r = b->Corners;
  if (PointInQuadXZ(r[0], r[1], r[2], r[3], q.X, q.Z) == 1) {
    dir = cUnitX;
    dist = 0;
    return;
  }
  const TAffineVector d = Sub(s, q);
  dir = AffineVectorsNearlyEqual(d, {0, 0, 0}) ? cUnitX : AffineVectorNormalize(d);
  dist = PlanarDistance(q, s);
  // Overlapping rectangles count as distance 0, but the direction towards the other army is kept.
  // Only a start point inside the other rectangle gives the fixed direction (1, 0, 0).
  if (QuadsIntersect(a->Corners, r)) {
    dist = 0;
    return;
  }
  for (int32_t e = 0; e < 4; ++e) {
    const TAffineVector& p1 = r[e];
    const TAffineVector& p2 = r[(e + 1) % 4];
    float x = 0, y = 0;
    // The distance is cut back to where the line enters the rectangle: from X 0 towards a position
    // at X 20, an edge at X 15 gives 15. If no edge is crossed, the distance to the position
    // itself remains.
    if (SegmentsIntersect2D(q.X, q.Z, s.X, s.Z, p1.X, p1.Z, p2.X, p2.Z, x, y)) {
      dist = PlanarDistance(q, {x, 0, y});
      return;
    }
  }
}

void TXArmies::DistAndDirToArmy(int32_t army, TXPlayer* player, int32_t other, float& dist, TAffineVector& dir) {
  DistAndDir(army, OwnList(player), other, false, false, false, dist, dir);
}

void TXArmies::DistAndDirToEnemyArmy(int32_t army, int32_t other, float& dist, TAffineVector& dir) {
  // Here the own rectangle is laid along the groups' mean direction, while the three sister
  // methods use the smallest rectangle for both armies.
  DistAndDir(army, EnemyList(), other, true, false, false, dist, dir);
}

void TXArmies::StretchPosDistAndDirToArmy(int32_t army, TXPlayer* player, int32_t other, float& dist,
                                          TAffineVector& dir) {
  DistAndDir(army, OwnList(player), other, false, false, true, dist, dir);
}

void TXArmies::StretchPosDistAndDirToEnemyArmy(int32_t army, int32_t other, float& dist, TAffineVector& dir) {
  DistAndDir(army, EnemyList(), other, false, false, true, dist, dir);
}

// Uses the front centre left by the last CalcRectangle, but works out the other army's position
// afresh, which also updates that army's Position. The result is -1 when either army is missing.
float TXArmies::FrontCenterDistToArmy(int32_t army, TXPlayer* player, int32_t other) const {
  const TXArmy* a = GetArmy(army);
  TXArmy* b = player ? player->Armies().GetArmy(other) : nullptr;
  if (!a || !b) return -1;
  TAffineVector s;
  b->GetArmyPosition(s);
  return float(AffineVectorDistance(a->FrontCenter, s));
}

float TXArmies::FrontCenterDistToEnemyArmy(int32_t army, int32_t other) const {
  const TXArmy* a = GetArmy(army);
  const TXArmies* enemies = EnemyList();
  TXArmy* b = enemies ? enemies->GetArmy(other) : nullptr;
  if (!a || !b) return -1;
  TAffineVector s;
  b->GetArmyPosition(s);
  return float(AffineVectorDistance(a->FrontCenter, s));
}

// ---- Quarters ---------------------------------------------------------------------------------------

namespace {
// The mean of the groups' measured front centres, Y kept.
TAffineVector MeanFront(const TXArmy& army) {
  // Unlike GetArmyPosition this stores nothing and does not replace a mean at the origin, so an
  // army without groups gives the zero vector.
  TAffineVector sum{0, 0, 0};
  int32_t n = 0;
  for (int32_t i = 0; i < army.GroupCount(); ++i) {
    sum = Add(sum, FrontCenterOf(army.GetGroup(i)));
    ++n;
  }
  return n > 0 ? Scale(sum, 1.0f / float(n)) : sum;
}
}  // namespace

int32_t TXArmies::Quarter(const TXArmy& army, const TAffineVector& target, float fov) const {
  const TAffineVector q = MeanFront(army);
  const TAffineVector d = army.Direction;
  const TAffineVector b = Scale(d, -1);
  // The front cone is tested before the rear one, so a target inside both counts as front. Outside
  // both, the sign of the cosine with the sideways vector decides: for an army facing +Z that
  // vector is +X, so a target at (10, 0, 0) from its centre is right and one at (-10, 0, 0) is
  // left. Exactly zero counts as right.
  if (PointInCone(q, d, target, fov)) return rqFront;
  if (PointInCone(q, b, target, fov)) return rqBack;
  return VectorAngleCosine(TurnPlus(d), Sub(target, q)) >= 0 ? rqRight : rqLeft;
}

int32_t TXArmies::RelativeQuarterToArmy(TXPlayer* player, int32_t army, int32_t other, float fov) const {
  const TXArmy* a = GetArmy(army);
  const TXArmy* b = player ? player->Armies().GetArmy(other) : nullptr;
  // A missing army answers rqFront here, whereas the tests against a group and an enemy army
  // answer rqBack, so callers that need to tell the cases apart must check the indices first.
  if (!a || !b) return rqFront;
  return Quarter(*a, MeanFront(*b), fov);
}

int32_t TXArmies::RelativeQuarterToGroup(int32_t army, TXGroup* group, float fov) const {
  const TXArmy* a = GetArmy(army);
  if (!a || !group) return rqBack;
  group->UpdatePosition();
  return Quarter(*a, group->CentralPosition, fov);
}

int32_t TXArmies::RelativeQuarterToEnemyArmy(int32_t army, int32_t other, float fov) const {
  const TXArmy* a = GetArmy(army);
  const TXArmies* enemies = EnemyList();
  const TXArmy* b = enemies ? enemies->GetArmy(other) : nullptr;
  if (!a || !b) return rqBack;
  return Quarter(*a, MeanFront(*b), fov);
}

// ---- Direct paths -----------------------------------------------------------------------------------

bool TXArmies::DirectPath(const TXArmy* army, const TXArmy* other) const {
  if (!army || !other || army->GroupCount() == 0 || other->GroupCount() == 0) return false;
  // The midpoint of opposite corners is the rectangle's centre: (0,10) and (4,0) give (2,5).
  // Corners must be current, since nothing is recalculated here. The army's first group carries
  // out the check for the whole army.
  const TAffineVector c1 = Add(Scale(army->Corners[0], 0.5f), Scale(army->Corners[2], 0.5f));
  const TAffineVector c2 = Add(Scale(other->Corners[0], 0.5f), Scale(other->Corners[2], 0.5f));
  return army->GetGroup(0)->CheckDirectPath(c1, c2, 0.5f);
}

bool TXArmies::DirectPathToArmy(int32_t army, TXPlayer* player, int32_t other) const {
  return DirectPath(GetArmy(army), player ? player->Armies().GetArmy(other) : nullptr);
}

bool TXArmies::DirectPathToEnemyArmy(int32_t army, int32_t other) const {
  const TXArmies* enemies = EnemyList();
  return DirectPath(GetArmy(army), enemies ? enemies->GetArmy(other) : nullptr);
}

// ---- Recalculation tests ----------------------------------------------------------------------------

bool TXArmies::ArmiesTooClose() const {
  const float limit = InitialArmyDist();
  for (size_t i = 0; i < FArmies.size(); ++i)
    for (size_t j = i + 1; j < FArmies.size(); ++j)
      if (QuadsDistance(FArmies[i]->Corners, FArmies[j]->Corners) < limit) return true;
  return false;
}

bool TXArmies::RectanglesGrew() const {
  for (const auto& a : FArmies) {
    const float s1 = Length(Sub(a->SavedCorners[0], a->SavedCorners[1]));
    const float s2 = Length(Sub(a->SavedCorners[1], a->SavedCorners[2]));
    const float c1 = Length(Sub(a->Corners[0], a->Corners[1]));
    const float c2 = Length(Sub(a->Corners[1], a->Corners[2]));
    // Adjacent sides give the area, so sides of 4 and 10 compare as area 40 and longest side 10.
    // The longest side is tested too because an army of two groups has a rectangle of zero area
    // and could never show growth by area.
    if (c1 * c2 > GrowFactor * s1 * s2 || std::max(c1, c2) > GrowFactor * std::max(s1, s2)) return true;
  }
  return false;
}

// ---- Stored forms -----------------------------------------------------------------------------------

void TXArmies::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TXPropertyWriter(*stream).Count(FArmies.size());
  for (const auto& a : FArmies) a->SaveToStream(*stream);
  WriteStreamPadding(stream, 8);
}

void TXArmies::LoadFromStream(TStream* stream) {
  if (!stream) return;
  // The old armies go before the new ones are read, while a null stream leaves the list as it was.
  // The eight bytes skipped at the end match the padding SaveToStream writes after the last
  // record.
  Clear();
  TXPropertyReader r(*stream);
  const int32_t count = r.Count(cMinArmyRecord);
  r.Finish("army list");
  for (int32_t i = 0; i < count; ++i) AddArmy()->LoadFromStream(*stream);
  r.Skip(8);
  r.Finish("army list");
}

bool TXArmies::SaveToFile(const std::string& fileName) const {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXArmies::LoadFromFile(const std::string& fileName) {
  std::string resolved;
  // A refused name or an absent file ends the call before anything is cleared, so the present
  // armies stay. The resolved name is the one to open, not the name passed in.
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream.get());
}

}  // namespace kvr
