#pragma once
// Groups: named sets of one player's game objects that move, turn and fight as one unit.
// TXGroups is the owned collection of a player's groups; TXGroup holds the members (in joining
// order, each pointing back at its group), a formation grid giving every member a slot, its own copy
// of the player's groups state machine, the union of the members' commands, the formation
// parameters, the set and measured position and direction, a waypoint queue, the counters that make
// members wait for each other at collecting and align points, stored named-value sets ("actions")
// and the target its machine works on.
//
// Scripts name a group by a handle built from the player's index and the group's index: a handle is
// a position, so freeing a group changes the handles of the groups behind it.
//
// State code run by an order or the tick may free the group (or its whole collection): those
// operations check that the group still lives before touching it again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XMath.h"
#include "core/game/XTypes.h"
#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlComponent.h"
#include "render/scene/KVRProgressPasses.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XFormationGroup.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroupLineProbes.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XObjectLinks.h"
#include "world/players/XPlayerRoles.h"

namespace kvr {

class TStream;
class TKVRBaseSceneObject;
class TKVRCoordinates;
class TXCmds;
class TXCollisionInterface;
class TXCollisionMask;
class TXDateTimeManager;
class TXGameObject;
class TXGroups;
class TXPlayer;
class TXPlayers;
class TXProjectService;
class TXStateMachine;
class TXStateMachineStack;
class TXTrackNodeList;

// The version the group record is written with.
inline constexpr int32_t cGroupRecordVersion = 7;
// Bytes of unknown content after field 65 of a version-1 record.
inline constexpr int32_t cGroupRecordV1Gap = 56;

// One neighbouring group of the last enemy or friend calculation: the group (read nil once it is
// freed), its footprint distance, the quarter in which this group sees it and the one in which it
// sees this group.
struct TXGroupNeighbour {
  std::shared_ptr<TXGroup*> Group;
  float Dist = 0;
  int32_t MyQuarter = 0, HisQuarter = 0;
  TXGroup* Get() const { return Group ? *Group : nullptr; }
};
using TXGroupNeighbours = std::vector<TXGroupNeighbour>;

// The lists one move plan works in: the path, the corridor's offset lines, probe points, merged
// abscissae and cross-sections (left and right boundary points and their path segments), the
// blocked cells the corridor's probes read, and weak references to the members. Plans reuse them; a plan started by state code while another runs
// takes a set of its own.
struct TXGroupPlanLists {
  TXGroupPlanLists();
  TAffineVectorList Path, Left, Right, RawLeft, RawRight, FilteredLeft, FilteredRight, CL, CR;
  TSingleList Abscissae;
  TIntegerList Seg;
  TXGroupCellMasks CellMasks;
  std::vector<TComponentRef<TXGameObject>> Members;
  // The direction of the last path segment.
  TAffineVector LastDirection{1, 0, 0};
};

class TXGroup : public TCollectionItem,
                public TXPlayerGroup,
                public TXGroupLink,
                public TXFormationGroup,
                public TXTrackNodeGroup {
 public:
  // Made through its collection (TXGroups::Add); joins it at the end.
  explicit TXGroup(TCollection* collection);
  // Withdraws its delayed state, frees its actions, unpicks and lets its members go, then leaves the
  // collection.
  ~TXGroup() override;
  const char* ClassName() const override { return "TXGroup"; }
  // "<index> - <name>" in editor lists.
  std::string DisplayName() const override;

  // ---- Owner ----
  TXGroups* Groups() const;
  TXPlayer* GetPlayer() const;
  std::string GetPlayerName() const;
  // The group handle: player index | 0x8000 in the low word, group index | 0x8000 in the high
  // word; 0 for nil and for indices that do not fit in 15 bits.
  static int32_t GetHandle(const TXGroup* group);
  // The group a handle names; nil when a mark bit is missing or an index is out of range.
  static TXGroup* DecodeGroupHandle(int32_t handle, const TXPlayers* players);

  // A weak reference to the group: it reads nil once the group is freed.
  std::weak_ptr<TXGroup*> WeakReference() const { return FSelf; }

  // ---- Members ----
  int32_t GetCountGameObjects() const { return int32_t(FMembers.size()); }
  TXGameObject* GetGameObject(int32_t index) const;  // nil outside the list
  int32_t IndexOfGameObject(const TXGameObject* object) const;
  const std::vector<TXGameObject*>& Members() const { return FMembers; }
  // The object leaves its old group (this one too) and joins at the end.
  void AddGameObject(TXGameObject* object);
  void AddGameObjects(const std::vector<TXGameObject*>* list);
  // Leaves with the commands rebuilt; Detach leaves them as they are.
  void RemoveGameObject(TXGameObject* object);
  void DetachGameObject(TXGameObjectRole* object) override;
  // Nothing outside the list.
  void DeleteGameObject(int32_t index);
  void ClearGameObjects();

  // ---- State machine and tick ----
  TXStateMachine* GetStateMachine() const override { return FStateMachine.get(); }
  // The own machine becomes a copy of the given one, owned by the group.
  void SetStateMachine(TXStateMachine* machine) override;
  // Adds TimeRate x (Delta x 1000) / Interval; above 1 the machine makes exactly one step and the
  // fraction stays. Nothing while disabled, without clock or machine, or with an Interval of 0 or
  // below.
  void Progress(double delta);
  // The group owns its machine, which makes one step.
  void RunStateMachine();

  // ---- Setters with rules ----
  std::string GetName() const override { return Name; }
  TXScriptObject* GetStateTargetObject() const;  // nil once the target is freed
  void SetStateTargetObject(TXScriptObject* target);
  TAffineVector GetStateTargetPosition() const;
  void SetStateTargetPosition(const TAffineVector& position);
  TKVRCoordinates& StateTargetPositionCoordinates() const { return *FStateTargetPosition; }
  // Each sets FormationChanged when the value differs.
  float GetMinX() const override { return FMinX; }
  float GetMinY() const override { return FMinY; }
  float GetOffsetX() const override { return FOffsetX; }
  float GetOffsetY() const override { return FOffsetY; }
  bool GetRandomOffset() const override { return FRandomOffset; }
  void SetMinX(float value);
  void SetMinY(float value);
  void SetOffsetX(float value);
  void SetOffsetY(float value);
  void SetRandomOffset(bool value);
  int32_t GetCollectingIndex() const override { return FCollectingIndex; }
  // Stores at least 1.
  void SetCollectingIndex(int32_t value);
  int32_t GetAlignIndex() const override { return FAlignIndex; }
  // A new value forgets UnitMinAlign and UnitMaxAlign.
  void SetAlignIndex(int32_t value);
  int32_t GetCollectingCount() const { return FCollectingCount; }
  int32_t GetAlignCount() const { return FAlignCount; }
  bool GetPicked() const { return FPicked; }
  // A new value is copied into every member's picked flag.
  void SetPicked(bool value);
  bool GetVisible() const { return FVisible; }
  // A new value is passed to every member's visibility.
  void SetVisible(bool value);
  TXGameObject* Flagman() const { return FFlagman.Get(); }
  // Nil or a member; any other object is ignored.
  void SetFlagman(TXGameObject* object);
  TXGameObject* UnitMinAlign() const { return FUnitMinAlign.Get(); }
  TXGameObject* UnitMaxAlign() const { return FUnitMaxAlign.Get(); }
  void SetUnitMinAlignObject(TXGameObject* object) { FUnitMinAlign = object; }
  void SetUnitMaxAlignObject(TXGameObject* object) { FUnitMaxAlign = object; }
  int32_t GetMovementGameObjects() const { return FMovementGameObjects; }
  float GetLastMovementTime() const { return FLastMovementTime; }
  TXCmds& Cmds() const { return *FCmds; }
  TXGameObjectsGrid& GameObjectsGrid() const { return *FGrid; }
  TXCollisionInterface& CollisionInterface() const { return *FCollisionInterface; }
  void SetDesignTime(bool value) { DesignTime = value; }
  void SetMovementMode(TXMovementMode value) { MovementMode = value; }
  void SetAngle(float value) { Angle = value; }
  void SetStateTargetArrowAngle(float value) { StateTargetArrowAngle = value; }

  // ---- Orders (XGroupOrders.cpp) ----
  // Gated by the record manager: append the stretch target, empty, delete one (nothing out of
  // range).
  void AddWaypoint();
  void ClearWaypoints();
  void DeleteWaypoint(int32_t index);
  int32_t GetWaypointCount() const { return int32_t(Waypoints.size()); }
  bool GetWaypointPosition(int32_t index, TAffineVector& point) const;
  bool GetWaypointAngle(int32_t index, float& angle) const;
  bool GetWaypointCols(int32_t index, int32_t& columns) const;
  // The stretch target becomes the state target; then, when the record manager allows, the members'
  // wall cells are requested again (or released) and the grid is rebuilt for StretchCols.
  void ApplyFormation();
  void GetTrackTargetPosition(bool additive, TAffineVector& point) const;
  // The measured front centre; with additive the last waypoint's point (Position without one).
  void GetTrackStartPoint(bool additive, TAffineVector& point) const;
  void GetTrackTargetDirection(bool additive, TAffineVector& direction) const;
  void GetTrackTargetCentralDirection(bool additive, TAffineVector& direction) const;
  void GetStretchFrontDirection(TAffineVector& direction) const;
  int32_t GetGridRows() const override;
  // At design time every member turns at once onto the direction; otherwise their controllers turn
  // them.
  void TurnTo(const TAffineVector& direction);
  void GetObjectsDirection(TAffineVector& direction) const { direction = ObjectsDirection; }
  void SetCurrentState(std::string_view name);
  void ExecuteState(std::string_view name);
  void ExecuteStateIndex(int32_t index) override;
  void SetStateTarget(std::string_view name, TXScriptObject* target, const TAffineVector& position);
  // A pending delayed state runs at once first; a delay of 0 or below runs the state now.
  void DelayExecuteState(std::string_view name, float delay);
  void CancelDelayExecuteState();
  // The union of the members' commands in first-seen order; nothing with NoRebuildCmds.
  void RebuildCmds();
  TXStateMachineStack* AddAction();
  int32_t GetActionsCount() const { return int32_t(FActions.size()); }
  TXStateMachineStack* GetAction(int32_t index) const;  // nil out of range
  void DeleteAction(int32_t index);
  void ClearActions();
  void MemberPointCleared(TXGameObject* member);
  void FireCollectingPointReached();
  void CancelCollecting();

  // ---- What the members' movement controllers send and read ----
  void MemberMovementChanged(TXTrackPointOwner* member, bool moving) override;
  void CollectingPointReached(TXTrackPointOwner* member, int32_t marker) override;
  void AlignPointReached(TXTrackPointOwner* member, int32_t marker) override;
  TXTrackPointOwner* GetFlagman() const override;
  bool GetEnabledAlignToFlagman() const override { return EnabledAlignToFlagman; }
  TXTrackPointOwner* GetUnitMinAlign() const override;
  void SetUnitMinAlign(TXTrackPointOwner* member) override;
  TXTrackPointOwner* GetUnitMaxAlign() const override;
  void SetUnitMaxAlign(TXTrackPointOwner* member) override;
  void MemberRayCastContactChanged(int32_t delta) override {
    BVRayCastIntersected = std::max(0, BVRayCastIntersected + delta);
  }

  // ---- What formation placement reads ----
  TAffineVector GetFormationPosition() const override { return Position; }
  TAffineVector GetFormationDirection() const override;
  TAffineVector GetFormationAcross() const override;
  int32_t GetFormationWidthCount() const override { return StretchCols; }
  float GetIntersectionKoef() const override { return IntersectionKoef; }
  float GetTagFloat() const override { return TagFloat; }

  // ---- Geometry (XGroupGeometry.cpp), all in the ground plane (y = 0) ----
  // The members' summed move directions normalised; Direction when they cancel out.
  void CalcCentralDirection();
  // Both, stamped with the game time.
  void CalcCentralPositionAndDirection();
  // The fast measurement from the formation's corner slots, at most once per game time.
  void UpdatePosition();
  void ResetCentralPositionTime() { CentralPositionTime = 0; }
  void SetCenterAndDirection(const TAffineVector& position, const TAffineVector& direction);
  // Restores a measured state, stamped with the game time.
  void SetCentralPositionAndDirection(const TAffineVector& position, const TAffineVector& direction);
  // The measured footprint (from CentralPosition); nothing is measured first.
  TAffineVector GetFrontCenter() const;
  TAffineVector GetBackCenter() const;
  TAffineVector GetFirstColCenter() const;
  TAffineVector GetLastColCenter() const;
  TAffineVector GetTopLeft() const;
  TAffineVector GetTopRight() const;
  TAffineVector GetBottomLeft() const;
  TAffineVector GetBottomRight() const;
  // The footprint at the set Position facing Direction.
  TAffineVector GetFormationTopLeft() const;
  TAffineVector GetFormationTopRight() const;
  TAffineVector GetFormationBottomLeft() const;
  TAffineVector GetFormationBottomRight() const;
  float GetAbsoluteHeight() const;
  float GetAbsoluteWidth() const;
  float GetRadius() const;
  // The radius of the ring layout (1 x MinY for spacings that cannot hold a ring).
  float GetCircleRadius() const;
  // Headings in degrees from (0, 0, -1), growing towards -X.
  float GetAngleViaDirection() const;
  float GetInvertAngleViaDirection() const;
  float GetAngleViaCentralDirection() const;
  float GetAngleToGroup(TXGroup* other);
  // Both measure first; centres' planar distance, or the footprints' distance (0 on overlap).
  float GetFastDistance(TXGroup* other);
  float GetDistance(TXGroup* other);
  // The distance of the set footprints, without measuring.
  float GetFormationDistance(const TXGroup* other) const;
  // Whether this group placed at A facing DirA overlaps the other placed at B facing DirB
  // (rectangles or rings shrunk by IntersectionKoef).
  bool Intersects(const TAffineVector& posA, const TAffineVector& dirA, const TXGroup* other,
                  const TAffineVector& posB, const TAffineVector& dirB) const;

  // ---- Neighbouring groups (XGroupNeighbours.cpp) ----
  // Enemy groups (of the enemy players) and friend groups (own ones, then the friend players') within
  // MaxDist of this group's footprint; recalculated at most once per game time.
  void CalcEnemyGroupData(float maxDist);
  void CalcFriendGroupData(float maxDist);
  const TXGroupNeighbours& EnemyGroupData() const { return FEnemyGroupData; }
  const TXGroupNeighbours& FriendGroupData() const { return FFriendGroupData; }
  // Out of range: nil, 3.4e38 and quarter 0; a freed group reads nil.
  int32_t GetEnemyGroupDataCount() const { return int32_t(FEnemyGroupData.size()); }
  TXGroup* GetEnemyGroupDataGroup(int32_t index) const;
  float GetEnemyGroupDataDist(int32_t index) const;
  int32_t GetEnemyGroupDataMyRQ(int32_t index) const;
  int32_t GetEnemyGroupDataHisRQ(int32_t index) const;
  int32_t GetFriendGroupDataCount() const { return int32_t(FFriendGroupData.size()); }
  TXGroup* GetFriendGroupDataGroup(int32_t index) const;
  float GetFriendGroupDataDist(int32_t index) const;
  int32_t GetFriendGroupDataMyRQ(int32_t index) const;
  int32_t GetFriendGroupDataHisRQ(int32_t index) const;
  float GetMinDistToEnemyGroup() const;
  TXGroup* GetMinDistEnemyGroup() const;
  float GetMinDistToFriendGroup() const;
  TXGroup* GetMinDistFriendGroup() const;
  // Over the records within Dist (not above it); a nearer record replaces only when strictly nearer.
  int32_t EnemyCountInQuarter(float dist, int32_t quarter) const;
  int32_t FriendCountInQuarter(float dist, int32_t quarter) const;
  int32_t NearestEnemyIndexInQuarter(float dist, int32_t quarter) const;
  int32_t NearestFriendIndexInQuarter(float dist, int32_t quarter) const;
  int32_t NearestEnemyIndexInDist(float dist) const;
  int32_t NearestFriendIndexInDist(float dist) const;
  bool ExistEnemyInDist(float dist) const;
  bool ExistFriendInDist(float dist) const;
  bool ExistEnemyInQuarter(float dist, int32_t quarter) const;
  bool ExistFriendInQuarter(float dist, int32_t quarter) const;
  // The nearest enemy that has this group in front of it / that stands in front of this group.
  int32_t NearestEnemyIndexInFront(float dist) const;
  int32_t NearestEnemyIndexInMyFront(float dist) const;
  // The first record group standing between this group and the target.
  TXGroup* FriendGroupBetween(TXGroup* target);
  TXGroup* EnemyGroupBetween(TXGroup* target);
  TXGroup* FriendGroupBetweenLine(const TXGroup* target) const;
  TXGroup* EnemyGroupBetweenLine(const TXGroup* target) const;
  TXGroup* FriendGroupBetweenInFOV(TXGroup* target, float fov);
  TXGroup* EnemyGroupBetweenInFOV(TXGroup* target, float fov);
  TXGroup* GroupBetweenCoords(float startX, float startZ, float endX, float endZ) const;
  // The crossing footprint: the measured one with the front pushed out by 1.1 and the back by 1
  // slot spacings (corners front left, front right, back right, back left).
  void GetOutline(TQuadCorners& corners) const;
  // 0 behind, 2 in front, 1 and 3 the sides (2 for nil); the point form numbers the sides the
  // other way round.
  int32_t GetRelativeQuarter(const TXGroup* other, float fov) const;
  int32_t GetRelativeQuarterPoint(float x, float z, float fov) const;
  // Whether A stands in front of B.
  static bool IsInFrontOf(const TXGroup* a, const TXGroup* b);
  // The space partition's objects in the rectangle around (X, Z).
  void GetNearestObjectsInArea(float x, float z, float width, float height);
  int32_t GetNearestObjectsCount() const { return int32_t(FNearestObjects.size()); }
  TKVRBaseSceneObject* GetNearestObject(int32_t index) const;  // nil out of range or freed
  void ClearNearestObjects() { FNearestObjects.clear(); }
  // Whether a member's base name equals the name without regard to case.
  bool GameObjectExists(std::string_view baseName) const;
  // The member nearest to the object (the first on ties); nil for nil or an empty group.
  TXGameObject* NearestGameObject(TKVRBaseSceneObject* object) const;

  // ---- Line and path probes on the world grid (XGroupProbes.cpp) ----
  // A step of 0, below 0 or not finite answers blocked at the start (False, Point = From).
  bool CheckDirectPath(const TAffineVector& from, const TAffineVector& to, float step) const;
  bool CheckDirectPathWithPriority(const TAffineVector& from, const TAffineVector& to, float step,
                                   int32_t priority);
  // Whether free ground lies at To or behind an obstacle on the way; Point says where.
  bool TestLine(const TAffineVector& from, const TAffineVector& to, float step, TAffineVector& point) const;
  // Point := the farthest free sample along Dir within Dist, before the first blocked one.
  void WalkTowards(const TAffineVector& from, const TAffineVector& dir, TAffineVector& point, float step,
                   float dist) const;
  // 0 reached To, 1 left the world, 2 blocked; Point is the last free point (To when reached).
  int32_t TraceToPoint(const TAffineVector& from, const TAffineVector& to, TAffineVector& point) const;
  // The cell is free, or free neighbours on both axes let the ray pass a corner.
  bool IsCellPassable(int32_t column, int32_t row) const;
  bool HasDirectPathToGroup(TXGroup* other);
  bool CheckLineToGroup(TXGroup* other, int32_t priority);
  // The grid test (unless priority 0) and the line of sight over the terrain at Offset above it.
  bool IsDirectVisibleGroup(TXGroup* other, int32_t priority, float offset);
  void MovePositionAlong(const TAffineVector& dir, TAffineVector& point, float speed, float time);
  void ComeToGroupNoTest(TXGroup* other, TAffineVector& point, float maxDist);
  void ComeToGroup(TXGroup* other, TAffineVector& point, float maxDist);
  void EvadeFromGroup(TXGroup* other, TAffineVector& point, float maxDist);
  // Away from the enemy records within Radius (TagControl 8 groups excluded), or backwards.
  void GetRetreatVector(TAffineVector& point, float radius, float retreatDist);
  // What a track-node route asks of the group.
  TXPath* GroupPathFinder() override;
  TAffineVector GroupMoveTest(const TAffineVector& from, const TAffineVector& to) override;

  // ---- Moves (XGroupPlanMove.cpp, XGroupCorridor.cpp, XGroupWallMoves.cpp) ----
  // Plans every member's path to the target: a point on each cross-section of the free corridor,
  // full formations at collecting points where it is wide, and the final slots. Asks the record
  // manager first; state code that frees the group ends the plan.
  void PlanMove(const TAffineVector& target);
  // The final formation at Position facing Direction: at design time the members stand there at
  // once, at run time their last path points move there.
  void MoveAsWall();
  // The final formation through the members' last path points, rows fitted against obstacles.
  void MoveAsCircle();
  // The plan follows the node list's route (or the straight line) to the target.
  void SetPositionTrackNodes(const TAffineVector& target, TXTrackNodeList* nodes);
  // Both measure; the group faces the other's centre and lays itself out again.
  void TurnToGroup(TXGroup* other);
  // The cross-sections CL, CR and Seg of the free corridor along lists.Path (2 points or more).
  void BuildCorridor(TXGroupPlanLists& lists, bool external, float step, float halfWidth) const;
  // A member's direction of travel on the ground (its facing while it does not move).
  static TAffineVector MemberMoveDirection(TXGameObject* member);
  // The path handed to the next plan (not owned); nil plans on the world grid.
  TAffineVectorList* ExternalPath = nullptr;
  // Scratch of the ring layouts: the members in ring order.
  std::vector<TXGameObject*> WallWorkList;

  // The running project: the players' one, else the installed one; nil without either.
  TXProjectService* Project() const;

  // ---- Record (XGroupRecord.cpp) ----
  void SaveToStream(TStream* stream, bool byId);
  // Over a group with the construction defaults. Raises EReadError on a damaged record.
  void LoadFromStream(TStream* stream, bool byId);

  // ---- Stored fields ----
  std::string Name;
  int32_t priority = 0;
  int32_t Tag = 0;
  float TagFloat = 0;
  std::string TagString;
  int32_t Interval = 100;
  double DeltaTime = 0;
  bool Enabled = true;
  float StateTargetArrowAngle = 0;
  bool StretchWallMode = false;
  int32_t TagControl = 0;
  bool DesignTime = true;
  TXMovementMode MovementMode = mmDoTrackOnce;
  float Angle = 0;
  bool NearestPoint = false;
  bool DirectPathColPointCancel = false;
  bool Circular = false;
  bool CircularBuilded = false;
  bool AdditingMode = false;
  bool CCDirToPos = true;
  bool PermitWidthReflection = true;
  bool PermitHeightReflection = true;
  bool MakeCollectingPoints = true;
  bool SmoothPointsStart = true;
  bool SmoothPointsEnd = true;
  bool UseArrowAngle = true;
  float StretchFactor = 0.8f;
  float CollectingPointsMinAngle = 0;
  float RQFOV = 45;
  bool PositionChanged = true;
  int32_t ArmyIndex = -1;
  std::string StateCollectingPointReached;
  bool FormationChanged = true;
  int32_t StretchMatIndex = -1;
  float IntersectionKoef = 0.8f;
  bool ExtPointsBuild = true;
  float ExtPointsMinDist = 0.025f;
  float ExtPointsMaxDist = 0;
  float ExtPointsAngle = 1.5707964f;
  bool EnabledAlignToFlagman = false;
  int32_t BVRayCastIntersected = 0;
  bool NoRebuildCmds = false;

  // ---- Results of the move orders (read-only to scripts) ----
  bool FindPath = false;
  bool DirectPath = false;
  bool BaseReflect = false;
  bool FinalReflect = false;
  bool PosCorrected = false;
  int32_t MinDistIndexToEnemyGroup = 0;
  int32_t MinDistIndexToFriendGroup = 0;

  // ---- Geometry and targets ----
  // CentralPosition := the mean of the members' X and Z, with Y 0; nothing for an empty group.
  void ComputeMeanCenter();
  TAffineVector CentralPosition{0, 0, 0};
  TAffineVector CentralDirection{0, 0, 0};
  double CentralPositionTime = 0;
  TAffineVector Position{0, 0, 0};
  TAffineVector Direction{1, 0, 0};
  TAffineVector ObjectsDirection{1, 0, 0};
  // Carried through saving and loading, used by nothing else.
  uint32_t Reserved1 = 0, Reserved2 = 0;
  int32_t StretchCols = 0;
  TAffineVector StretchTargetPosition{0, 0, 0};
  float StretchTargetAngle = 0;
  TAffineVector StretchTargetDirection{0, 0, 0};
  bool StretchAdditive = false;
  int32_t StretchRowTag = 0;
  // (x, z, angle in degrees, columns as a float) per queued target.
  std::vector<TVector4f> Waypoints;

 private:
  friend class TXGroups;
  // A watch over the group's life: reads nil once the group is freed.
  std::shared_ptr<TXGroup*> Life() const { return FSelf; }
  TXDateTimeManager* DateTimeManager() const;
  double NewTime() const;
  // Takes the member out without the collecting-point check (the destructor's way).
  void ReleaseMember(int32_t index);

  // ---- Pieces of the moves (XGroupWallMoves.cpp) ----
  // How a member takes a layout point: it replaces its last path point, it is appended to its
  // path, or (design time) the member stands there at once with the point as its path.
  enum class TXPlace : uint8_t { Receive, Append, Stand };
  // The next number of the owning player's generator (0.5 without a player).
  float NextRandom();
  // p.x and p.z moved by up to OffsetX and OffsetY (two draws) when RandomOffset is set.
  void UniformOffset(TAffineVector& p);
  // Points cleared, current index 0 (state code may run), external point off.
  void ResetMemberPath(TXGameObject* member);
  void PlaceMember(TXGameObject* member, const TAffineVector& p, TXPlace how);
  // WallWorkList := the members in ring order; the last index for the rings (the centre member
  // of priority 500 or more left out).
  int32_t RingOrder();
  // The number of rings around the centre that hold index n; false when the spacing holds none.
  bool RingCount(int32_t n, int32_t& rings) const;
  // Whether the outermost ring for all members is in clear sight of Position.
  bool RingsFit() const;
  // WallWorkList laid on the rings and the centre. False when the group was freed meanwhile.
  bool PlaceOnRings(TXPlace how);
  // Whether a member listed before state code ran is still one of this group's.
  bool StillMember(const std::shared_ptr<TXGroup*>& life, const TXGameObject* member) const;
  // An army holds its groups weakly.
  friend class TXArmy;

  std::shared_ptr<TXGroup*> FSelf;
  std::vector<TXGameObject*> FMembers;
  std::unique_ptr<TXStateMachine> FStateMachine;
  int32_t FStateTargetHandle = 0;
  std::unique_ptr<TKVRCoordinates> FStateTargetPosition;
  float FMinX = 0.5f, FMinY = 0.5f, FOffsetX = 0.1f, FOffsetY = 0.1f;
  bool FRandomOffset = true;
  int32_t FCollectingCount = 0, FCollectingIndex = 0, FAlignCount = 0, FAlignIndex = 0;
  bool FPicked = false;
  bool FVisible = true;
  TComponentRef<TXGameObject> FFlagman, FUnitMinAlign, FUnitMaxAlign;
  int32_t FMovementGameObjects = 0;
  float FLastMovementTime = 0;
  std::unique_ptr<TXCmds> FCmds;
  std::unique_ptr<TXGameObjectsGrid> FGrid;
  std::unique_ptr<TXCollisionMask> FCollisionMask;
  std::unique_ptr<TXCollisionInterface> FCollisionInterface;
  std::vector<std::unique_ptr<TXStateMachineStack>> FActions;
  TXGroupNeighbours FEnemyGroupData, FFriendGroupData;
  double FEnemyCalcTime = 0, FFriendCalcTime = 0;
  std::vector<TComponentRef<TKVRBaseSceneObject>> FNearestObjects;
};

class TXGroups : public TCollection, public TXPlayerGroups {
 public:
  explicit TXGroups(TXPlayer* player);
  ~TXGroups() override;

  TXPlayer* Player() const { return FPlayer; }
  // The player's groups machine, nil without player; its groups interval, 100 without; its clock.
  TXStateMachine* StateMachine() const;
  int32_t Interval() const;
  TXDateTimeManager* DateTimeManager() const;

  int32_t Count() const override { return TCollection::Count(); }
  TXGroup* GetGroup(int32_t index) const override;  // nil out of range
  // The first of that name without regard to case; nil when none.
  TXGroup* FindGroup(std::string_view name) const override;
  int32_t IndexOfGroup(const TXGroup* group) const;
  // A new group at the end.
  TXGroup* Add() override;
  // Every group in index order.
  void Progress(double deltaTime) override;
  void MoveGroupTo(TXPlayerGroup* group, TXPlayerGroups& target) override;
  // The groups part of a player record: the player's name, the count, the records. Nothing for a
  // nil stream.
  void SaveToStream(TStream* stream, bool byId);
  // Replaces the groups by those of the record. Raises EReadError on a damaged record.
  void LoadFromStream(TStream* stream, bool byId);

 private:
  TXPlayer* FPlayer;
  TKVRProgressPasses<TXGroups> FFreeWatchers;
};

}  // namespace kvr
