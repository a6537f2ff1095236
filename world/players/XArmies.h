#pragma once
// Armies: named sets of one player's groups that the AI scripts treat as one body. The groups are
// clustered by distance (the reach starts at the players' InitialArmyDist and grows with the
// cluster's diameter times DistKoef); each army then gets a rectangle around its groups' front
// centres, a front edge (corner 0 to corner 1) and a facing normal to it. Scripts ask distances,
// directions and quarters between armies, groups and points, whether a straight path between two
// armies is free, and whether the armies changed enough to be computed again.
//
// Every player owns two lists: its own armies (stored in the map) and the enemy armies built from
// the enemy groups its first group sees. An army holds its groups weakly: a freed group leaves it.
// Everything happens in the ground plane.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XMath.h"
#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TStream;
class TXArmies;
class TXGroup;
class TXPlayer;
class TXStateMachineStack;

class TXArmy {
public:
  explicit TXArmy(TXArmies* armies = nullptr);
  // Frees the group list and the values, not the groups.
  ~TXArmy();
  TXArmy(const TXArmy&) = delete;
  TXArmy& operator=(const TXArmy&) = delete;

  std::string Name;
  // The rectangle; corner 0 to corner 1 is the front edge.
  TQuadCorners Corners{};
  // The rectangle at the last TXArmies::SaveCurrentRectangles.
  TQuadCorners SavedCorners{};
  // The facing, a unit vector normal to the front edge.
  TAffineVector Direction{1, 0, 0};
  // The mean of the groups' front centres (GetArmyPosition).
  TAffineVector Position{0, 0, 0};
  // The midpoint of corners 0 and 1 after the last rectangle computation.
  TAffineVector FrontCenter{0, 0, 0};
  // A point scripts set.
  TAffineVector StretchPos{0, 0, 0};
  // Free text for scripts; not stored.
  std::string Tag;

  TXArmies* Armies() const { return FArmies; }
  int32_t GetIndex() const;
  TXStateMachineStack& Values() const { return *FValues; }

  // The groups in list order (freed ones dropped).
  int32_t GroupCount() const;
  TXGroup* GetGroup(int32_t index) const;  // nil out of range
  int32_t IndexOfGroup(const TXGroup* group) const;
  void AddGroup(TXGroup* group);
  void RemoveGroup(int32_t index);
  void ClearGroups() { FGroups.clear(); }
  // Every group's ArmyIndex := this army's index.
  void NumberGroups() const;

  // Pos := the mean of the groups' front centres (each measured first), Y 0; (1, 0, 0) when it is
  // nearly the zero vector. Also stored in Position.
  void GetArmyPosition(TAffineVector& pos);
  // The army leaves its list (whose remaining armies renumber their groups) and joins the end of
  // the other. Nothing for nil or its own list.
  void MoveTo(TXArmies* armies);

  void SaveToStream(TStream& stream) const;
  // Names that match no group of the owning player are skipped. Damage raises EReadError.
  void LoadFromStream(TStream& stream);

private:
  friend class TXArmies;
  void Prune() const;
  std::vector<TXGroup*> LiveGroups() const;
  void SetLiveGroups(const std::vector<TXGroup*>& groups);

  TXArmies* FArmies;
  mutable std::vector<std::shared_ptr<TXGroup*>> FGroups;
  std::unique_ptr<TXStateMachineStack> FValues;
};

// Copies four corners into the army; stores its direction.
void SetArmyCorners(TXArmy& army, const TQuadCorners& corners);
void SetArmyDirection(TXArmy& army, const TAffineVector& direction);

class TXArmies {
public:
  explicit TXArmies(TXPlayer* player);
  ~TXArmies();
  TXArmies(const TXArmies&) = delete;
  TXArmies& operator=(const TXArmies&) = delete;

  TXPlayer* Player() const { return FPlayer; }
  // How much a rectangle may grow before a new computation is needed.
  float GrowFactor = 1.5f;

  int32_t Count() const { return int32_t(FArmies.size()); }
  TXArmy* GetArmy(int32_t index) const;  // nil out of range
  int32_t IndexOfArmy(const TXArmy* army) const;
  // Appended and named "army" followed by the new count.
  TXArmy* AddArmy();
  // Frees the army; its groups get ArmyIndex -1, those of the remaining armies their army's index.
  void DeleteArmy(int32_t index);
  void Clear();
  int32_t IndexOfName(std::string_view name) const;  // without regard to case; -1
  int32_t GroupCount(int32_t army) const;
  TXGroup* GetGroup(int32_t army, int32_t index) const;

  // ---- Clustering ----
  // The player's own groups: every group with members gets the index of its army (or -1 with
  // TagControl 8) and Tag -2.
  void CalcGroupsInArmies();
  // The enemy groups that the player's first group sees; ArmyIndex is not touched.
  void CalcEnemyGroupsInArmies();

  // ---- Rectangles ----
  void CalcRectangles(bool useDirection);
  // Along the groups' mean direction, or the smallest-area rectangle of their front centres;
  // then oriented so that the front edge faces the mean direction best. Nil for a bad index.
  TXArmy* CalcRectangle(int32_t index, bool useDirection);
  void SaveCurrentRectangles();

  // ---- Distances and directions (-1 or no change for invalid indices or a nil player) ----
  float DistanceToPoint(int32_t army, float x, float z) const;
  float DistanceToArmy(int32_t army, TXPlayer* player, int32_t other) const;
  float DistanceToEnemyArmy(int32_t army, int32_t other) const;
  void DistAndDirToArmy(int32_t army, TXPlayer* player, int32_t other, float& dist, TAffineVector& dir);
  void DistAndDirToEnemyArmy(int32_t army, int32_t other, float& dist, TAffineVector& dir);
  void StretchPosDistAndDirToArmy(int32_t army, TXPlayer* player, int32_t other, float& dist, TAffineVector& dir);
  void StretchPosDistAndDirToEnemyArmy(int32_t army, int32_t other, float& dist, TAffineVector& dir);
  float FrontCenterDistToArmy(int32_t army, TXPlayer* player, int32_t other) const;
  float FrontCenterDistToEnemyArmy(int32_t army, int32_t other) const;

  // ---- Quarters (TXRelativeQuarter values) ----
  // rqFront when an army is missing.
  int32_t RelativeQuarterToArmy(TXPlayer* player, int32_t army, int32_t other, float fov) const;
  // rqBack when an army or the group is missing.
  int32_t RelativeQuarterToGroup(int32_t army, TXGroup* group, float fov) const;
  int32_t RelativeQuarterToEnemyArmy(int32_t army, int32_t other, float fov) const;

  // ---- Direct paths between the rectangles' centres ----
  bool DirectPathToArmy(int32_t army, TXPlayer* player, int32_t other) const;
  bool DirectPathToEnemyArmy(int32_t army, int32_t other) const;

  // ---- Whether a new computation is needed ----
  bool ArmiesTooClose() const;
  bool RectanglesGrew() const;
  bool CalcNeeded() const { return ArmiesTooClose() || RectanglesGrew(); }

  // ---- Stored forms ----
  void SaveToStream(TStream* stream) const;
  // Replaces the armies. Counts the bytes left cannot hold raise EReadError before anything is
  // made for them.
  void LoadFromStream(TStream* stream);
  bool SaveToFile(const std::string& fileName) const;
  // Nothing when the file does not exist.
  void LoadFromFile(const std::string& fileName);

private:
  friend class TXArmy;
  float InitialArmyDist() const;
  float DistKoef() const;
  TXArmies* EnemyList() const;
  static TXArmies* OwnList(TXPlayer* player);
  void Grow(int32_t index, const std::vector<TXGroup*>& candidates, bool enemies);
  void Renumber() const;
  void RectangleAlong(TXArmy& army, const TAffineVector& mean) const;
  void RectangleSmallest(TXArmy& army) const;
  void DistAndDir(int32_t army, TXArmies* otherList, int32_t other, bool ownAlong, bool otherAlong, bool stretch,
                  float& dist, TAffineVector& dir);
  int32_t Quarter(const TXArmy& army, const TAffineVector& target, float fov) const;
  bool DirectPath(const TXArmy* army, const TXArmy* other) const;

  TXPlayer* FPlayer;
  std::vector<std::unique_ptr<TXArmy>> FArmies;
  std::vector<TXGroup*> FWork;
};

}  // namespace kvr
