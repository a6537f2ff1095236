// The game object natives of the movement controller: its mode, settings and points, the
// directions of its path and the follow mode. An object without a controller of its own shares the
// process-wide default one, and these natives then read and write that one.
#include <string>

#include "core/game/XTypes.h"
#include "core/rtl/RtlComponent.h"
#include "script/api/XDScriptGameObjectForms.h"
#include "script/runtime/XDMScript.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

namespace kvr::gonatives {

namespace {

// The dereference has no test, so it relies on TrackPoint() always supplying a controller.
// Returning a reference makes the setters below write into the controller itself. For two objects
// that share the default one, SetTurnStep with 2 on the first makes GetTurnStep on the second read
// 2.
TXTrackPoint& Track(TXGameObject& o) { return *o.TrackPoint(); }

// ---- Mode, points and settings ----

int32_t GetMovementModeInt(TXGameObject& o) { return int32_t(Track(o).GetActiveMovementMode()); }
// Scripts set the mode by name only, and the name is turned into the enumeration before the
// controller sees it. The mode can be read both as a name and as a number.
void SetMovementMode(TXGameObject& o, std::string movementmode) { Track(o).SetMovementMode(NameToMovementMode(movementmode)); }
int32_t GetCurrentPointIndex(TXGameObject& o) { return Track(o).GetCurrentPointIndex(); }
void SetCurrentPointIndex(TXGameObject& o, int32_t currentpointindex) { Track(o).SetCurrentPointIndex(currentpointindex); }
std::string GetAnimationNameMove(TXGameObject& o) { return Track(o).AnimationNameMove; }
std::string GetAnimationNameStand(TXGameObject& o) { return Track(o).AnimationNameStand; }
// Both names are replaced together. A script that wants to change just one has to read the other
// first and pass it back.
void SetAnimationNames(TXGameObject& o, std::string animationnamemove, std::string animationnamestand) {
  Track(o).AnimationNameMove = animationnamemove;
  Track(o).AnimationNameStand = animationnamestand;
}
bool GetUseAnimationCycles(TXGameObject& o) { return Track(o).GetUseAnimationCycles(); }
void SetUseAnimationCycles(TXGameObject& o, bool useanimationcycles) { Track(o).SetUseAnimationCycles(useanimationcycles); }
// The start and end indexes can be read but not set through these natives.
int32_t GetStartPointIndex(TXGameObject& o) { return Track(o).GetStartPointIndex(); }
int32_t GetEndPointIndex(TXGameObject& o) { return Track(o).GetEndPointIndex(); }
void SetRaycastArrow(TXGameObject& o, bool araycast) { Track(o).SetRaycastArrow(araycast); }
// Point indexes run from 0 to one below this count. The editing natives below test against the
// same number.
int32_t GetCount(TXGameObject& o) { return Track(o).GetPointCount(); }
int32_t GetMoveStepInterval(TXGameObject& o) { return Track(o).MoveStepInterval; }
void SetMoveStepInterval(TXGameObject& o, int32_t movestepinterval) { Track(o).MoveStepInterval = movestepinterval; }
float GetMoveStep(TXGameObject& o) { return Track(o).MoveStep; }
// Of the four step and interval setters this is the one that goes through a method of the
// controller; the other three write their field directly. Assigning MoveStep here would skip
// whatever that method does besides storing.
void SetMoveStep(TXGameObject& o, float movestep) { Track(o).SetMoveStep(movestep); }
int32_t GetTurnStepInterval(TXGameObject& o) { return Track(o).TurnStepInterval; }
void SetTurnStepInterval(TXGameObject& o, int32_t turnstepinterval) { Track(o).TurnStepInterval = turnstepinterval; }
float GetTurnStep(TXGameObject& o) { return Track(o).TurnStep; }
void SetTurnStep(TXGameObject& o, float turnstep) { Track(o).TurnStep = turnstep; }
void SetEpsilonDistance(TXGameObject& o, float epsilondistance) { Track(o).EpsilonDistance = epsilondistance; }
void SetEpsilonAngle(TXGameObject& o, float epsilonangle) { Track(o).EpsilonAngle = epsilonangle; }

bool GetRaycastArrow(TXGameObject& o) { return Track(o).GetRaycastArrow(); }
// Both epsilon getters are registered with 1.0 as their answer for a missing object, so a script
// never takes a missing object for a tolerance of zero.
float GetEpsilonDistance(TXGameObject& o) { return Track(o).EpsilonDistance; }
float GetEpsilonAngle(TXGameObject& o) { return Track(o).EpsilonAngle; }
// Read as a number; a missing object reads as mode 0.
std::string MovementModeOf(int32_t AMode) { return MovementModeToName(TXMovementMode(AMode)); }
// The form is called here as an ordinary function. It deals with a missing object and yields a
// number in every case, so the conversion to a name needs no test of its own. The resulting name
// is therefore no proof that the object exists.
std::string MyMovementMode() { return MovementModeOf(MyForm<&GetMovementModeInt>()); }
std::string MovementModeByHandle(int32_t gohandle) { return MovementModeOf(HandleForm<&GetMovementModeInt>(gohandle)); }

// ---- Editing the point list ----

// The My form lets the object's group release the collecting point the object holds first; the
// group's state that this may run can free the object.
void MyClear() {
  // The current object is fetched once and kept as a plain pointer, which is why its survival has
  // to be tested after the call to the group.
  TXGameObject* o = My();
  if (!o) return;
  // The cast gives null both for an object without a group and for a group of another type. In
  // either case there is nothing to release and the points are cleared straight away.
  if (auto* group = dynamic_cast<TXGroup*>(o->Group)) {
    // The reference has to be taken before the group is called. It turns null when the object is
    // destroyed, which the plain pointer o cannot show.
    TComponentRef<TXGameObject> alive(o);
    // The group is told while the object's points are still in the list; they are cleared only
    // afterwards.
    group->MemberPointCleared(o);
    // If the object is gone, going on would dereference a dangling pointer in the ClearPoints
    // line.
    if (!alive.Get()) return;
  }
  Track(*o).ClearPoints();
}
// The handle form clears the list and nothing more. The group is not told, so this call does not
// release a collecting point that the object holds.
void Clear(TXGameObject& o) { Track(o).ClearPoints(); }
void Add(TXGameObject& o, float x, float y, float z) {
  // The controller is fetched once, so the edit and the update of the target are sure to reach the
  // same one.
  TXTrackPoint& t = Track(o);
  t.AddPoint({x, y, z});
  // Add, Insert, SetPoint and Delete all finish with this call, so that the controller's target
  // follows the edited list. It has to come after the edit, or it would work from the old points.
  t.UpdateTarget();
}
void Insert(TXGameObject& o, int32_t ind, float x, float y, float z) {
  TXTrackPoint& t = Track(o);
  // An index equal to the count is accepted and appends. With 3 points, 0 to 3 are valid, while -1
  // and 4 are ignored without an error to the script.
  if (ind < 0 || ind > t.GetPointCount()) return;
  t.InsertPoint(ind, {x, y, z});
  t.UpdateTarget();
}
void SetPoint(TXGameObject& o, int32_t ind, float x, float y, float z) {
  TXTrackPoint& t = Track(o);
  // Unlike in Insert, the index must name an existing point: with 3 points, 0 to 2 are valid and 3
  // is ignored. The test has to come first because the pointer from GetPoint is used unchecked.
  if (ind < 0 || ind >= t.GetPointCount()) return;
  // Only the position is overwritten, in place. The number of points and the indexes of the others
  // stay as they are.
  t.GetPoint(ind)->Position = {x, y, z};
  t.UpdateTarget();
}
void Delete(TXGameObject& o, int32_t ind) {
  TXTrackPoint& t = Track(o);
  // For an empty list the count is 0, so every index is turned away here.
  if (ind < 0 || ind >= t.GetPointCount()) return;
  // The points behind the deleted one move down by one index. Deleting 1 and then 2 from the list
  // A, B, C, D removes B and D, so a script that deletes several points should start with the
  // highest index.
  t.DeletePoint(ind);
  t.UpdateTarget();
}

// ---- Path directions: (1, 0, 0) when there is no pair of points or no object ----

TAffineVector CurrentDirectionOf(TXGameObject& o) { return Track(o).GetCurrentPointDirection(); }
// The index is passed on without a range test, since the controller itself answers with the
// default direction when it finds no pair of points.
TAffineVector IndexDirectionOf(TXGameObject& o, int32_t index) { return Track(o).GetPointDirection(index); }
// It must stay a compile-time constant because it serves as a template argument below. It has
// length 1, so a script can scale it by a distance just as it would a real direction.
constexpr TAffineVector cNoDirection{1, 0, 0};
// The two vector helpers are not registered themselves. They hold the handle lookup and the
// fallback in one place, and the natives below pick a component from their result.
TAffineVector CurrentDirection(int32_t gohandle) { return HandleFormOr<&CurrentDirectionOf, cNoDirection>(gohandle); }
TAffineVector IndexDirection(int32_t gohandle, int32_t index) {
  // The form replaces the handle with the object and hands any further arguments on in order, so
  // (gohandle, index) arrives as (o, index).
  return HandleFormOr<&IndexDirectionOf, cNoDirection>(gohandle, index);
}
// Every component native works out the direction afresh. X, Y and Z belong together only if the
// script reads them without changing the points or the current index in between.
float CurrentDirectionX(int32_t gohandle) { return CurrentDirection(gohandle).X; }
float CurrentDirectionY(int32_t gohandle) { return CurrentDirection(gohandle).Y; }
float CurrentDirectionZ(int32_t gohandle) { return CurrentDirection(gohandle).Z; }
float IndexDirectionX(int32_t gohandle, int32_t index) { return IndexDirection(gohandle, index).X; }
float IndexDirectionY(int32_t gohandle, int32_t index) { return IndexDirection(gohandle, index).Y; }
float IndexDirectionZ(int32_t gohandle, int32_t index) { return IndexDirection(gohandle, index).Z; }

// ---- Follow mode ----

void SetFollowAutoMovement(TXGameObject& o, bool bauto) { Track(o).FollowAutoMovement = bauto; }
// The lower and upper limits are stored independently and not compared here, so a script may set
// them in either order. There are no natives to read them back.
void SetFollowMinMoveStep(TXGameObject& o, float min) { Track(o).FollowMinMoveStep = min; }
void SetFollowMaxMoveStep(TXGameObject& o, float max) { Track(o).FollowMaxMoveStep = max; }
void SetFollowMinTurnStep(TXGameObject& o, float min) { Track(o).FollowMinTurnStep = min; }
void SetFollowMaxTurnStep(TXGameObject& o, float max) { Track(o).FollowMaxTurnStep = max; }
void SetFollowMoveMaxRange(TXGameObject& o, float range) { Track(o).FollowMoveMaxRange = range; }
void SetFollowAnimMove(TXGameObject& o, std::string s) { Track(o).FollowAnimMove = s; }
void SetFollowAnimStand(TXGameObject& o, std::string s) { Track(o).FollowAnimStand = s; }
// Follow points are added through their own method, without the UpdateTarget that ends Add. They
// can only be appended or cleared as a whole; the natives that insert, set or delete by index work
// on the path's points.
void AddFollowPoint(TXGameObject& o, float x, float y, float z) { Track(o).AddFollowPoint({x, y, z}); }
void ClearFollowPoints(TXGameObject& o) { Track(o).ClearFollowPoints(); }
void SetFollowTheFlagman(TXGameObject& o, int32_t aindex) { Track(o).FollowTheFlagman = aindex; }
int32_t GetFollowTheFlagman(TXGameObject& o) { return Track(o).FollowTheFlagman; }
// Only the text is stored and nothing runs at this moment, so a misspelt name goes unnoticed by
// this call.
void SetOnStateFollowTargetMoveAway(TXGameObject& o, std::string aevent) { Track(o).OnStateFollowTargetMoveAway = aevent; }

}  // namespace

// The script names do not follow one pattern: the raycast and most follow natives take a handle
// without saying ByHandle, and the epsilon ones leave out TrackPoint. Scripts refer to natives by
// these names, so making them uniform would break existing scripts.
void RegisterTrackPointNatives(TXDMScript& m) {
  // Mode, points and settings
  m.Register<&MyMovementMode>(" function GetGameObjectMyTrackPointMovementMode(): String");
  // The two natives for the mode's name are registered directly, because their functions already
  // call a form inside. Wrapping them again would not fit, as they take no object.
  m.Register<&MovementModeByHandle>(" function GetGameObjectTrackPointMovementModeByHandle(gohandle: Integer): String");
  m.Register<MyForm<&GetMovementModeInt>>(" function GetGameObjectMyTrackPointMovementModeInt(): Integer");
  m.Register<HandleForm<&GetMovementModeInt>>(" function GetGameObjectTrackPointMovementModeIntByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&SetMovementMode>>("procedure SetGameObjectMyTrackPointMovementMode(const movementmode: String)");
  m.Register<HandleForm<&SetMovementMode>>("procedure SetGameObjectTrackPointMovementModeByHandle(gohandle: Integer; const movementmode: String)");
  m.Register<MyForm<&GetCurrentPointIndex>>(" function GetGameObjectMyTrackPointCurrentPointIndex(): Integer");
  m.Register<HandleForm<&GetCurrentPointIndex>>(" function GetGameObjectTrackPointCurrentPointIndexByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&SetCurrentPointIndex>>("procedure SetGameObjectMyTrackPointCurrentPointIndex(currentpointindex: Integer)");
  m.Register<HandleForm<&SetCurrentPointIndex>>("procedure SetGameObjectTrackPointCurrentPointIndexByHandle(gohandle: Integer; currentpointindex: Integer)");
  m.Register<MyForm<&GetAnimationNameMove>>(" function GetGameObjectMyTrackPointAnimationNameMove(): String");
  m.Register<HandleForm<&GetAnimationNameMove>>(" function GetGameObjectTrackPointAnimationNameMoveByHandle(gohandle: Integer): String");
  m.Register<MyForm<&GetAnimationNameStand>>(" function GetGameObjectMyTrackPointAnimationNameStand(): String");
  m.Register<HandleForm<&GetAnimationNameStand>>(" function GetGameObjectTrackPointAnimationNameStandByHandle(gohandle: Integer): String");
  m.Register<MyForm<&SetAnimationNames>>("procedure SetGameObjectMyTrackPointAnimationNames(const animationnamemove: String; const animationnamestand: String)");
  m.Register<HandleForm<&SetAnimationNames>>("procedure SetGameObjectTrackPointAnimationNamesByHandle(gohandle: Integer; const animationnamemove: String; const animationnamestand: String)");
  m.Register<MyForm<&GetUseAnimationCycles>>(" function GetGameObjectMyTrackPointUseAnimationCycles(): Boolean");
  m.Register<HandleForm<&GetUseAnimationCycles>>(" function GetGameObjectTrackPointUseAnimationCyclesByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&SetUseAnimationCycles>>("procedure SetGameObjectMyTrackPointUseAnimationCycles(useanimationcycles: Boolean)");
  m.Register<HandleForm<&SetUseAnimationCycles>>("procedure SetGameObjectTrackPointUseAnimationCyclesByHandle(gohandle: Integer; useanimationcycles: Boolean)");
  m.Register<MyForm<&GetStartPointIndex>>(" function GetGameObjectMyTrackPointStartPointIndex(): Integer");
  m.Register<HandleForm<&GetStartPointIndex>>(" function GetGameObjectTrackPointStartPointIndexByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&GetEndPointIndex>>(" function GetGameObjectMyTrackPointEndPointIndex(): Integer");
  m.Register<HandleForm<&GetEndPointIndex>>(" function GetGameObjectTrackPointEndPointIndexByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&SetRaycastArrow>>("procedure SetGameObjectTrackPointRaycastArrow(gohandle: Integer; araycast: Boolean)");
  // A missing object reads as true here, unlike the other boolean of this group,
  // GetUseAnimationCycles, which uses the plain form.
  m.Register<HandleFormOr<&GetRaycastArrow, cTrue>>(" function GetGameObjectTrackPointRaycastArrow(gohandle: Integer): Boolean");
  m.Register<MyForm<&GetCount>>(" function GetGameObjectMyTrackPointCount(): Integer");
  m.Register<HandleForm<&GetCount>>(" function GetGameObjectTrackPointCountByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&GetMoveStepInterval>>(" function GetGameObjectMyTrackPointMoveStepInterval(): Integer");
  m.Register<HandleForm<&GetMoveStepInterval>>(" function GetGameObjectTrackPointMoveStepIntervalByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&SetMoveStepInterval>>("procedure SetGameObjectMyTrackPointMoveStepInterval(movestepinterval: Integer)");
  m.Register<HandleForm<&SetMoveStepInterval>>("procedure SetGameObjectTrackPointMoveStepIntervalByHandle(gohandle: Integer; movestepinterval: Integer)");
  m.Register<MyForm<&GetMoveStep>>(" function GetGameObjectMyTrackPointMoveStep(): Float");
  m.Register<HandleForm<&GetMoveStep>>(" function GetGameObjectTrackPointMoveStepByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetMoveStep>>("procedure SetGameObjectMyTrackPointMoveStep(movestep: Float)");
  m.Register<HandleForm<&SetMoveStep>>("procedure SetGameObjectTrackPointMoveStepByHandle(gohandle: Integer; movestep: Float)");
  m.Register<MyForm<&GetTurnStepInterval>>(" function GetGameObjectMyTrackPointTurnStepInterval(): Integer");
  m.Register<HandleForm<&GetTurnStepInterval>>(" function GetGameObjectTrackPointTurnStepIntervalByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&SetTurnStepInterval>>("procedure SetGameObjectMyTrackPointTurnStepInterval(turnstepinterval: Integer)");
  m.Register<HandleForm<&SetTurnStepInterval>>("procedure SetGameObjectTrackPointTurnStepIntervalByHandle(gohandle: Integer; turnstepinterval: Integer)");
  m.Register<MyForm<&GetTurnStep>>(" function GetGameObjectMyTrackPointTurnStep(): Float");
  m.Register<HandleForm<&GetTurnStep>>(" function GetGameObjectTrackPointTurnStepByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetTurnStep>>("procedure SetGameObjectMyTrackPointTurnStep(turnstep: Float)");
  m.Register<HandleForm<&SetTurnStep>>("procedure SetGameObjectTrackPointTurnStepByHandle(gohandle: Integer; turnstep: Float)");
  m.Register<MyFormOr<&GetEpsilonDistance, cOneF>>(" function GetGameObjectMyEpsilonDistance(): Float");
  // The fallback is the same as in the My form, so both ways of asking agree when the object is
  // missing.
  m.Register<HandleFormOr<&GetEpsilonDistance, cOneF>>(" function GetGameObjectEpsilonDistanceByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetEpsilonDistance>>("procedure SetGameObjectMyEpsilonDistance(epsilondistance: Float)");
  m.Register<HandleForm<&SetEpsilonDistance>>("procedure SetGameObjectEpsilonDistanceByHandle(gohandle: Integer; epsilondistance: Float)");
  m.Register<MyFormOr<&GetEpsilonAngle, cOneF>>(" function GetGameObjectMyEpsilonAngle(): Float");
  m.Register<HandleFormOr<&GetEpsilonAngle, cOneF>>(" function GetGameObjectEpsilonAngleByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetEpsilonAngle>>("procedure SetGameObjectMyEpsilonAngle(epsilonangle: Float)");
  m.Register<HandleForm<&SetEpsilonAngle>>("procedure SetGameObjectEpsilonAngleByHandle(gohandle: Integer; epsilonangle: Float)");

  // Editing the point list
  m.Register<&MyClear>("procedure GameObjectMyTrackPointClear()");
  // The two clear natives are bound to different functions, whereas the other pairs in this group
  // share one. Pointing both at Clear would lose the step that informs the group.
  m.Register<HandleForm<&Clear>>("procedure GameObjectTrackPointClearByHandle(gohandle: Integer)");
  m.Register<MyForm<&Add>>("procedure GameObjectMyTrackPointAdd(x: Float; y: Float; z: Float)");
  m.Register<HandleForm<&Add>>("procedure GameObjectTrackPointAddByHandle(gohandle: Integer; x: Float; y: Float; z: Float)");
  m.Register<MyForm<&Insert>>("procedure GameObjectMyTrackPointInsert(ind: Integer; x: Float; y: Float; z: Float)");
  m.Register<HandleForm<&Insert>>("procedure GameObjectTrackPointInsertByHandle(gohandle: Integer; ind: Integer; x: Float; y: Float; z: Float)");
  // Setting and deleting a point exist by handle only, so a script has to pass its own object's
  // handle to edit its own path that way.
  m.Register<HandleForm<&SetPoint>>("procedure GameObjectTrackPointSetByHandle(gohandle: Integer; ind: Integer; x: Float; y: Float; z: Float)");
  m.Register<HandleForm<&Delete>>("procedure GameObjectTrackPointDeleteByHandle(gohandle: Integer; ind: Integer)");

  // Path directions
  m.Register<&CurrentDirectionX>(" function GetGameObjectTrackPointCurrentPointDirectionXByHandle(gohandle: Integer): Float");
  // The direction natives take the handle themselves and need no form here; their fallback comes
  // from the shared helpers.
  m.Register<&CurrentDirectionY>(" function GetGameObjectTrackPointCurrentPointDirectionYByHandle(gohandle: Integer): Float");
  m.Register<&CurrentDirectionZ>(" function GetGameObjectTrackPointCurrentPointDirectionZByHandle(gohandle: Integer): Float");
  m.Register<&IndexDirectionX>(" function GetGameObjectTrackPointIndexDirectionXByHandle(gohandle: Integer; index: Integer): Float");
  m.Register<&IndexDirectionY>(" function GetGameObjectTrackPointIndexDirectionYByHandle(gohandle: Integer; index: Integer): Float");
  m.Register<&IndexDirectionZ>(" function GetGameObjectTrackPointIndexDirectionZByHandle(gohandle: Integer; index: Integer): Float");

  // Follow mode
  m.Register<HandleForm<&SetFollowAutoMovement>>("procedure SetGameObjectTrackPointFollowAutoMovement(gohandle: Integer; bauto: Boolean)");
  m.Register<HandleForm<&SetFollowMinMoveStep>>("procedure SetGameObjectTrackPointFollowMinMoveStep(gohandle: Integer; min: Float)");
  m.Register<HandleForm<&SetFollowMaxMoveStep>>("procedure SetGameObjectTrackPointFollowMaxMoveStep(gohandle: Integer; max: Float)");
  m.Register<HandleForm<&SetFollowMinTurnStep>>("procedure SetGameObjectTrackPointFollowMinTurnStep(gohandle: Integer; min: Float)");
  m.Register<HandleForm<&SetFollowMaxTurnStep>>("procedure SetGameObjectTrackPointFollowMaxTurnStep(gohandle: Integer; max: Float)");
  m.Register<HandleForm<&SetFollowMoveMaxRange>>("procedure SetGameObjectTrackPointFollowMoveMaxRange(gohandle: Integer; range: Float)");
  m.Register<HandleForm<&SetFollowAnimMove>>("procedure SetGameObjectTrackPointFollowAnimMove(gohandle: Integer; const s: String)");
  m.Register<HandleForm<&SetFollowAnimStand>>("procedure SetGameObjectTrackPointFollowAnimStand(gohandle: Integer; const s: String)");
  // The list x, y, z: Float declares three parameters of one type, the same as writing each out,
  // and matches the three floats that follow the object in AddFollowPoint.
  m.Register<HandleForm<&AddFollowPoint>>("procedure GameObjectTrackPointAddFollowPointByHandle(gohandle: Integer; x, y, z: Float)");
  m.Register<HandleForm<&ClearFollowPoints>>("procedure GameObjectTrackPointClearFollowPointsByHandle(gohandle: Integer)");
  m.Register<HandleForm<&SetFollowTheFlagman>>("procedure SetGameObjectTrackPointFollowTheFlagmanByHandle(gohandle: Integer; aindex: Integer)");
  // The fallback is -1 because 0 could be mistaken for the index of a first point.
  m.Register<HandleFormOr<&GetFollowTheFlagman, cMinusOne>>(" function GetGameObjectTrackPointFollowTheFlagmanPointIndexByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&SetOnStateFollowTargetMoveAway>>("procedure SetGameObjectOnStateFollowTargetMoveAway(gohandle: Integer; const aevent: String)");
}

}  // namespace kvr::gonatives
