#pragma once
// The action records of an action package (command 1200) and what the record manager needs of the
// world to write and execute them. A package's payload is a sequence of records, each a code byte
// and its fields (package writers, little-endian):
//
//   0 custom record        owner kind, owner, state index, 0, the script's fields, 1
//   1 formation settings   group, RandomOffset, MinX, MinY, OffsetX, OffsetY
//   2 group move           group, seed, move vectors, centre, direction, angle, 13 bits, [3 floats], target
//   3 / 4 wall / circle    group, seed, centre, direction, angle, 4 bits
//   5 grid settings        group, columns, format, two 16-bit values, option byte, 3 bits
//   6 apply formation      group, angle, position, columns, option, wall mode, [members' wall cells]
//   7 object movement      object, heading, point index, x, z
//   8 synch record         owner kind, owner, entries (sub-codes 1 to 7), 0
//   9 object states        seed, count, per object: object, flags, tag, [target], [x z], [arrow]
//  10 / 11 / 12 waypoints  group [, index]
//
// References: a group is its player's index byte (255: none, nothing follows) and its index byte
// among that player's groups; an object is its unique id (32 bits, 0 for none); a player its index
// byte (255 for none); a player seed is the player's generator state as 24 bits.
//
// The world is reached through the roles below, so that the records do not depend on how groups,
// the space partition and the GUI are built; the project fills them with its objects.
#include <cstdint>
#include <string>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TXGameObject;
class TXPlayer;
class TXPlayerGroup;
class TXPlayers;
class TXScriptObject;
class TXStateMachine;

// Action codes.
enum TXActionCode : uint8_t {
  acCustom = 0,
  acFormationSettings = 1,
  acGroupMove = 2,
  acGroupWall = 3,
  acGroupCircle = 4,
  acGridSettings = 5,
  acApplyFormation = 6,
  acObjectMovement = 7,
  acSynch = 8,
  acObjectStates = 9,
  acAddWaypoint = 10,
  acClearWaypoints = 11,
  acDeleteWaypoint = 12,
};
inline constexpr uint8_t cActionCodeCount = 13;

// Owner kinds of custom and synch records.
enum TXRecordOwnerKind : uint8_t { rokNone = 0, rokGroup = 1, rokObject = 2, rokPlayer = 3, rokGui = 4, rokMap = 5 };

// Sub-codes of synch entries.
enum TXSynchEntry : uint8_t {
  seEnd = 0,
  seState = 1,
  seIntValue = 2,
  seFloatValue = 3,
  seStringValue = 4,
  seIntRegister = 5,
  seFloatRegister = 6,
  seStringRegister = 7,
};
inline constexpr int32_t cRecordRegisterCount = 8;

// Flag bits of a game object's synchronisation byte (StatesTagFlags).
inline constexpr uint8_t cSynchTargetObject = 1;
inline constexpr uint8_t cSynchTargetPosition = 2;
inline constexpr uint8_t cSynchArrowAngle = 4;
inline constexpr uint8_t cSynchTagChanged = 8;
inline constexpr uint8_t cSynchPending = 0x10;

// The height above the terrain at which replayed objects are placed.
inline constexpr float cRecordPlacementLift = 3.25f;

// ---- Group fields that records carry ----------------------------------------------------------

// Code 1.
struct TXGroupFormationFields {
  bool RandomOffset = true;
  float MinX = 0.5f, MinY = 0.5f, OffsetX = 0.1f, OffsetY = 0.1f;
};

// Codes 2 to 4 (3 and 4 carry Center, Direction, Angle, DesignTime, UseArrowAngle, Circular and
// CircularOption only).
struct TXGroupMoveFields {
  TAffineVector MoveVector1{0, 0, 0}, MoveVector2{0, 0, 0};
  TAffineVector Center{0, 0, 0}, Direction{1, 0, 0};
  float Angle = 0;
  bool DesignTime = true, MakeCollectingPoints = true, SmoothPointsStart = true, SmoothPointsEnd = true;
  bool UseArrowAngle = true, Circular = false, CircularOption = false;
  bool PermitWidthReflection = true, PermitHeightReflection = true, NearestPoint = false;
  bool AdditingMode = false, CCDirToPos = true, ExtPointsBuild = true;
  float ExtPointsAngle = 1.5707964f, ExtPointsMinDist = 0.025f, ExtPointsMaxDist = 0;
};

// Code 5: the formation grid's settings.
struct TXGroupGridFields {
  int16_t Columns = 0;
  uint8_t Format = 0;
  int16_t MinCols = 0, MaxCols = 0;
  uint8_t DefragModes = 0;
  // UsePriorities is set through the grid's setter (a change marks the grid for rearrangement).
  bool UsePriorities = false, NeedDefragmentation = false, GridAfterDefrag = false;
};

// Code 6: the formation target.
struct TXGroupFormationTarget {
  float Angle = 0;
  TAffineVector Position{0, 0, 0};
  int16_t Columns = 0;
  bool Additive = false;
  bool StretchWallMode = false;
};

// A castle-wall cell as records name it: the game-object name of its wall block and the cell's row
// and column; an empty name is no cell.
struct TXWallCellName {
  std::string BlockName;
  int16_t Row = 0, Column = 0;
};

// ---- Roles ------------------------------------------------------------------------------------

// The groups as records read, restore and order them. Every operation gets a group of a player's
// collection.
class TXRecordGroups {
public:
  virtual ~TXRecordGroups() = default;
  virtual TXPlayer* GetPlayer(TXPlayerGroup* group) const = 0;
  virtual bool GetFormationChanged(TXPlayerGroup* group) const = 0;
  virtual void SetFormationChanged(TXPlayerGroup* group, bool value) = 0;
  virtual void GetFormation(TXPlayerGroup* group, TXGroupFormationFields& fields) const = 0;
  // Through the group's setters.
  virtual void SetFormation(TXPlayerGroup* group, const TXGroupFormationFields& fields) = 0;
  virtual void GetMove(TXPlayerGroup* group, TXGroupMoveFields& fields) const = 0;
  // SetMoveVectors, SetCenterAndDirection, SetAngle, SetDesignTime and the rest directly; codes 3
  // and 4 restore only their fields (Full false).
  virtual void SetMove(TXPlayerGroup* group, const TXGroupMoveFields& fields, bool full) = 0;
  virtual void GetGrid(TXPlayerGroup* group, TXGroupGridFields& fields) const = 0;
  // SetColumns, SetFormat, the values, UsePriorities through its setter, then the grid's Update.
  virtual void SetGridAndUpdate(TXPlayerGroup* group, const TXGroupGridFields& fields) = 0;
  virtual void GetFormationTarget(TXPlayerGroup* group, TXGroupFormationTarget& target) const = 0;
  virtual void SetFormationTarget(TXPlayerGroup* group, const TXGroupFormationTarget& target) = 0;
  virtual int32_t GetMemberCount(TXPlayerGroup* group) const = 0;
  virtual TXGameObject* GetMember(TXPlayerGroup* group, int32_t index) const = 0;
  virtual void ApplyFormation(TXPlayerGroup* group) = 0;
  virtual void AddWaypoint(TXPlayerGroup* group) = 0;
  virtual void ClearWaypoints(TXPlayerGroup* group) = 0;
  virtual void DeleteWaypoint(TXPlayerGroup* group, int32_t index) = 0;
  // The group's state target: a group, a game object or nil.
  virtual TXScriptObject* GetStateTargetObject(TXPlayerGroup* group) const = 0;
  virtual void SetStateTargetObject(TXPlayerGroup* group, TXScriptObject* target) = 0;
  virtual TAffineVector GetStateTargetPosition(TXPlayerGroup* group) const = 0;
  virtual void SetStateTargetPosition(TXPlayerGroup* group, const TAffineVector& position) = 0;
  virtual float GetStateTargetArrowAngle(TXPlayerGroup* group) const = 0;
  virtual void SetStateTargetArrowAngle(TXPlayerGroup* group, float angle) = 0;
};

// The group move planner: the orders that replayed codes 2 to 4 end with.
class TXGroupPlanner {
public:
  virtual ~TXGroupPlanner() = default;
  virtual void PlanMove(TXPlayerGroup* group, const TAffineVector& target) = 0;
  virtual void MoveAsWall(TXPlayerGroup* group) = 0;
  virtual void MoveAsCircle(TXPlayerGroup* group) = 0;
};

// The transport's notifications as the GUI root takes them; the value is the code the GUI's
// machine sees (a lobby event passes its own code).
enum TXLanGuiEvent : uint8_t {
  lgeGameStarted = 1,
  lgeTerminated = 2,
  lgeDisconnecting = 3,
  lgeConnecting = 4,
  lgeError = 5,
  lgeParserReceived = 6,
  lgeClientEvent = 7,
  lgeServerListChanged = 9,
  lgeLobby = 255,
};

// What the record manager asks of the running world and the project.
class TXRecordWorld {
public:
  virtual ~TXRecordWorld() = default;

  // ---- Project ----
  virtual bool IsRunMode() const = 0;
  virtual bool IsCadencerPaused() const = 0;
  virtual double GetDeltaTime() const = 0;
  // How much faster than normal the game clock runs.
  virtual double GetTimeSpeedFactor() const = 0;
  // The loaded map is a replay.
  virtual bool IsReplayMap() const = 0;
  virtual bool RayCastHeight(float& height, float x, float z) const = 0;
  virtual float GetMapWidth() const = 0;
  virtual float GetMapHeight() const = 0;
  // The global random generator (the animation generator).
  virtual int32_t GetRandomSeed() const = 0;
  virtual void SetRandomSeed(int32_t seed) = 0;

  // ---- Players, groups, objects ----
  virtual TXPlayers* GetPlayers() const = 0;
  // Nil while no groups can be reached: group records then fail.
  virtual TXRecordGroups* GetGroups() const { return nullptr; }
  virtual TXGroupPlanner* GetPlanner() const { return nullptr; }
  // The space partition's object list: slots, an empty one is nil.
  virtual int32_t GetObjectSlotCount() const = 0;
  virtual TXGameObject* GetObjectAt(int32_t index) const = 0;
  // The slots as one array of GetObjectSlotCount() entries when the partition keeps them so (the
  // tag passes then read it directly); nil otherwise.
  virtual TXGameObject* const* GetObjectSlots() const { return nullptr; }
  virtual bool WantsFreeSlotHint() const = 0;
  virtual void SetFreeSlotHint(int32_t index) = 0;
  virtual TXGameObject* GetObjectByUniqId(int32_t id) const = 0;
  virtual void RunTagChangedState(TXGameObject* object) = 0;
  virtual void FreeObject(TXGameObject* object) = 0;

  // ---- GUI root and map ----
  virtual TXScriptObject* GetGuiRoot() const = 0;
  virtual TXStateMachine* GetGuiMachine() const = 0;
  // The GUI machine's state at the index, its current state kept.
  virtual void RunGuiState(int32_t index) = 0;
  virtual TXScriptObject* GetMapOwner() const = 0;
  virtual TXStateMachine* GetMapMachine() const = 0;
  // A transport notification for the GUI root; the argument is the client id, the termination
  // code or the lobby code.
  virtual void NotifyGui(TXLanGuiEvent event, int32_t argument) = 0;
};

}  // namespace kvr
