// The game object natives of event-state names, state targets and present collisions.
#include <string>

#include "script/api/XDScriptGameObjectForms.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

namespace kvr::gonatives {

namespace {

// Gives a reference without a test, so it may be used only on an object that has its track point.
// The accessors for points, directions and targets below all rely on this.
TXTrackPoint& Track(TXGameObject& o) { return *o.TrackPoint(); }

// ---- Event-state names ----

std::string GetFrameChanged(TXGameObject& o) { return o.OnStateFrameChanged; }
// Stores the name alone. Nothing here checks that the object's machine has a state of that name,
// so a misspelt name is not reported at this point.
void SetFrameChanged(TXGameObject& o, std::string state) { o.OnStateFrameChanged = state; }
std::string GetEndFrameReached(TXGameObject& o) { return o.OnStateEndFrameReached; }
void SetEndFrameReached(TXGameObject& o, std::string state) { o.OnStateEndFrameReached = state; }
std::string GetStartFrameReached(TXGameObject& o) { return o.OnStateStartFrameReached; }
void SetStartFrameReached(TXGameObject& o, std::string state) { o.OnStateStartFrameReached = state; }
// The frame events above are kept on the object itself, but the point events belong to its track
// point and are reached through Track.
std::string GetPointChanged(TXGameObject& o) { return Track(o).OnStatePointChanged; }
void SetPointChanged(TXGameObject& o, std::string state) { Track(o).OnStatePointChanged = state; }
// Goes through the track point's own getter and setter, as the collecting point does, while the
// neighbouring events are plain members. Keep to the accessors when changing these two.
std::string GetEndPointReached(TXGameObject& o) { return Track(o).GetOnStateEndPointReached(); }
void SetEndPointReached(TXGameObject& o, std::string state) { Track(o).SetOnStateEndPointReached(state); }
std::string GetStartPointReached(TXGameObject& o) { return Track(o).OnStateStartPointReached; }
void SetStartPointReached(TXGameObject& o, std::string state) { Track(o).OnStateStartPointReached = state; }
std::string GetDistanceToPoint(TXGameObject& o) { return Track(o).OnStateDistanceToPoint; }
// Name and distance are set together, so a script that only wants another state has to give the
// distance again. A call with "Near" and 5.0 leaves "Near" as the state and 5.0 as the distance;
// the getter gives back the name only.
void SetDistanceToPoint(TXGameObject& o, std::string state, float distance) {
  Track(o).OnStateDistanceToPoint = state;
  Track(o).DistanceToPoint = distance;
}
std::string GetCollectingPointReached(TXGameObject& o) { return Track(o).GetOnStateCollectingPointReached(); }
void SetCollectingPointReached(TXGameObject& o, std::string state) { Track(o).SetOnStateCollectingPointReached(state); }
// One setting serves the direction and the observation target.
std::string GetDirectionReached(TXGameObject& o) { return Track(o).OnStateDirectionReached; }
// Because the setting is shared, the last writer wins: if a script sets "Aim" for the observation
// target, the direction getter returns "Aim" too, and whatever was set for the direction is gone.
void SetDirectionReached(TXGameObject& o, std::string state) { Track(o).OnStateDirectionReached = state; }
std::string GetArrowTargetReached(TXGameObject& o) { return Track(o).OnStateArrowTargetReached; }
// The arrow target has a member of its own, so it does not share its name with the direction and
// observation target.
void SetArrowTargetReached(TXGameObject& o, std::string state) { Track(o).OnStateArrowTargetReached = state; }

// The animation controller is made with the object; the guards keep a half-made object harmless.
std::string GetEndCyclesReached(TXGameObject& o) {
  TXAnimationController* c = o.GetAnimationController();
  return c ? c->OnStateEndCyclesReached : std::string();
}
// Without a controller the name is dropped and the script gets no sign of it; the getter then goes
// on returning an empty string.
void SetEndCyclesReached(TXGameObject& o, std::string state) {
  if (TXAnimationController* c = o.GetAnimationController()) c->OnStateEndCyclesReached = state;
}
std::string GetStartCyclesReached(TXGameObject& o) {
  TXAnimationController* c = o.GetAnimationController();
  return c ? c->OnStateStartCyclesReached : std::string();
}
void SetStartCyclesReached(TXGameObject& o, std::string state) {
  if (TXAnimationController* c = o.GetAnimationController()) c->OnStateStartCyclesReached = state;
}
// The FB cycles have their own member on the controller, so setting this name leaves the one for
// the ordinary end of the cycles as it was.
std::string GetFBEndCyclesReached(TXGameObject& o) {
  TXAnimationController* c = o.GetAnimationController();
  return c ? c->OnStateFBEndCyclesReached : std::string();
}
void SetFBEndCyclesReached(TXGameObject& o, std::string state) {
  if (TXAnimationController* c = o.GetAnimationController()) c->OnStateFBEndCyclesReached = state;
}
std::string GetCollidedStateName(TXGameObject& o) { return o.GetCollidedStateName(); }
void SetCollidedStateName(TXGameObject& o, std::string statename) { o.SetCollidedStateName(statename); }
std::string GetUncollidedStateName(TXGameObject& o) { return o.GetUncollidedStateName(); }
void SetUncollidedStateName(TXGameObject& o, std::string statename) { o.SetUncollidedStateName(statename); }

// By handle, leaving the result as it was for a handle that names no game object.
std::string GetObservationTargetReachedKept(TKVRCpu& ACpu, int32_t gohandle) {
  // Looks the object up itself instead of using the handle form, because it needs the CPU to get
  // at the caller's result variable when there is no object.
  TXGameObject* o = ByHandle(gohandle);
  // Handing back the held text makes the write of the result change nothing: a variable that held
  // "Idle" still holds "Idle", where an empty string would have cleared it. The name comes from
  // the direction's getter, as the two events share one setting.
  return o ? GetDirectionReached(*o) : HeldResult(ACpu);
}
// The same treatment as for the observation target, with the arrow target's own member. HeldResult
// is called only on the path without an object, so a found object with no name set still returns
// an empty string.
std::string GetArrowTargetReachedKept(TKVRCpu& ACpu, int32_t gohandle) {
  TXGameObject* o = ByHandle(gohandle);
  return o ? GetArrowTargetReached(*o) : HeldResult(ACpu);
}

// ---- State targets ----

float GetTargetX(TXGameObject& o) { return o.StateTargetPosition().X; }
// A script function returns one number, so each coordinate has its own native, while the setter
// takes all three and replaces the whole position at once.
float GetTargetY(TXGameObject& o) { return o.StateTargetPosition().Y; }
float GetTargetZ(TXGameObject& o) { return o.StateTargetPosition().Z; }
void SetTargetPosition(TXGameObject& o, float x, float y, float z) { o.SetStateTargetPosition({x, y, z}); }
// The target may be a script object of another kind, such as a group. The cast turns that into
// null and so into 0, which means that 0 alone does not prove there is no target; GetSTOType tells
// the cases apart.
int32_t GetSTOHandle(TXGameObject& o) {
  auto* target = dynamic_cast<TXGameObject*>(o.StateTargetObject());
  return HandleOf(target);
}
// Only a TXGameObject can be made the target this way, since ByHandle gives nothing else. A handle
// that names none passes null on as the new target instead of leaving the old one.
void SetSTOHandle(TXGameObject& o, int32_t stohandle) { o.SetStateTargetObject(ByHandle(stohandle)); }
// Gives the script a number for the kind of target: 1 for a group, 2 for a game object, 0 for no
// target or any other kind. A null target fails both casts and ends at 0 without a test of its
// own.
int32_t GetSTOType(TXGameObject& o) {
  TXScriptObject* target = o.StateTargetObject();
  // The group is tested first, so an object that matched both types would count as a group.
  if (dynamic_cast<TXScriptGroup*>(target)) return 1;
  if (dynamic_cast<TXScriptGameObject*>(target)) return 2;
  return 0;
}
float GetSTArrowAngle(TXGameObject& o) { return o.StateTargetArrowAngle(); }
void SetSTArrowAngle(TXGameObject& o, float angle) { o.SetStateTargetArrowAngle(angle); }
int32_t GetStateCollisionObject(TXGameObject& o) { return HandleOf(o.CollisionTarget()); }
// As with the state target, a handle that names no game object passes null on, and reading the
// collision object back turns a null into 0.
void SetStateCollisionObject(TXGameObject& o, int32_t goscohandle) { o.SetCollisionTarget(ByHandle(goscohandle)); }

// ---- Collisions ----

int32_t GetCountCollided(TXGameObject& o) { return o.GetCountCollidedObjects(); }
int32_t GetCollidedHandle(TXGameObject& o, int32_t index) {
  // Valid positions run from 0 to one below the count, and the count is asked for afresh on each
  // call. With two collided objects, 0 and 1 give handles while -1 and 2 give 0, so a script whose
  // index has become too large gets no object instead of reaching past the end.
  if (index < 0 || index >= o.GetCountCollidedObjects()) return 0;
  return HandleOf(o.GetCollidedObject(index));
}
float GetCollisionRadius(TXGameObject& o) { return o.GetCollisionRadius(); }

}  // namespace

// KVR_EVENT serves the events whose four natives follow one pattern. The others are written out
// for a reason: the distance event has an extra parameter, the observation and arrow targets have
// handle getters that keep the old result, and the collision names lack the OnState part.
void RegisterEventNatives(TXDMScript& m) {
  // Event-state names
#define KVR_EVENT(NAME, GET, SET)                                                                                  \
  m.Register<MyForm<&GET>>(" function GetGameObjectMyOnState" NAME "(): String");                                  \
  m.Register<MyForm<&SET>>("procedure SetGameObjectMyOnState" NAME "(const state: String)");                       \
  m.Register<HandleForm<&GET>>(" function GetGameObjectOnState" NAME "ByHandle(gohandle: Integer): String");       \
  m.Register<HandleForm<&SET>>("procedure SetGameObjectOnState" NAME "ByHandle(gohandle: Integer; const state: String)");
  // The name is joined to the literals around it, so this line registers
  // GetGameObjectMyOnStateFrameChanged, its Set counterpart,
  // GetGameObjectOnStateFrameChangedByHandle and its Set counterpart. The macro ends with its own
  // semicolon, which is why none follows here.
  KVR_EVENT("FrameChanged", GetFrameChanged, SetFrameChanged)
  KVR_EVENT("EndFrameReached", GetEndFrameReached, SetEndFrameReached)
  KVR_EVENT("StartFrameReached", GetStartFrameReached, SetStartFrameReached)
  KVR_EVENT("PointChanged", GetPointChanged, SetPointChanged)
  KVR_EVENT("EndPointReached", GetEndPointReached, SetEndPointReached)
  KVR_EVENT("StartPointReached", GetStartPointReached, SetStartPointReached)
  KVR_EVENT("CollectingPointReached", GetCollectingPointReached, SetCollectingPointReached)
  KVR_EVENT("DirectionReached", GetDirectionReached, SetDirectionReached)
  KVR_EVENT("EndCyclesReached", GetEndCyclesReached, SetEndCyclesReached)
  KVR_EVENT("StartCyclesReached", GetStartCyclesReached, SetStartCyclesReached)
  KVR_EVENT("FBEndCyclesReached", GetFBEndCyclesReached, SetFBEndCyclesReached)
#undef KVR_EVENT
  m.Register<MyForm<&GetDistanceToPoint>>(" function GetGameObjectMyOnStateDistanceToPoint(): String");
  m.Register<MyForm<&SetDistanceToPoint>>("procedure SetGameObjectMyOnStateDistanceToPoint(const state: String; distance: Float)");
  m.Register<HandleForm<&GetDistanceToPoint>>(" function GetGameObjectOnStateDistanceToPointByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetDistanceToPoint>>("procedure SetGameObjectOnStateDistanceToPointByHandle(gohandle: Integer; const state: String; distance: Float)");
  // The observation target is registered with the direction's functions, which is how one setting
  // comes to have two sets of script names.
  m.Register<MyForm<&GetDirectionReached>>(" function GetGameObjectMyOnStateObservationTargetReached(): String");
  m.Register<MyForm<&SetDirectionReached>>("procedure SetGameObjectMyOnStateObservationTargetReached(const state: String)");
  // Registered directly, not through HandleForm, so that an unknown handle leaves the script's
  // variable alone. The CPU parameter has no place in the declaration; the script passes only
  // gohandle.
  m.Register<&GetObservationTargetReachedKept>(" function GetGameObjectOnStateObservationTargetReachedByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetDirectionReached>>("procedure SetGameObjectOnStateObservationTargetReachedByHandle(gohandle: Integer; const state: String)");
  m.Register<MyForm<&GetArrowTargetReached>>(" function GetGameObjectMyOnStateArrowTargetReached(): String");
  m.Register<MyForm<&SetArrowTargetReached>>("procedure SetGameObjectMyOnStateArrowTargetReached(const state: String)");
  // Also direct, for the same reason as the observation target's getter; the setter next to it has
  // no result to keep and uses the ordinary form.
  m.Register<&GetArrowTargetReachedKept>(" function GetGameObjectOnStateArrowTargetReachedByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetArrowTargetReached>>("procedure SetGameObjectOnStateArrowTargetReachedByHandle(gohandle: Integer; const state: String)");
  m.Register<MyForm<&GetCollidedStateName>>(" function GetGameObjectMyCollidedStateName(): String");
  m.Register<MyForm<&SetCollidedStateName>>("procedure SetGameObjectMyCollidedStateName(const statename: String)");
  m.Register<HandleForm<&GetCollidedStateName>>(" function GetGameObjectCollidedStateNameByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetCollidedStateName>>("procedure SetGameObjectCollidedStateNameByHandle(gohandle: Integer; const statename: String)");
  m.Register<MyForm<&GetUncollidedStateName>>(" function GetGameObjectMyUncollidedStateName(): String");
  m.Register<MyForm<&SetUncollidedStateName>>("procedure SetGameObjectMyUncollidedStateName(const statename: String)");
  m.Register<HandleForm<&GetUncollidedStateName>>(" function GetGameObjectUncollidedStateNameByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetUncollidedStateName>>("procedure SetGameObjectUncollidedStateNameByHandle(gohandle: Integer; const statename: String)");

  // State targets
  m.Register<MyForm<&GetTargetX>>(" function GetGameObjectMyStateTargetPositionX(): Float");
  m.Register<MyForm<&GetTargetY>>(" function GetGameObjectMyStateTargetPositionY(): Float");
  m.Register<MyForm<&GetTargetZ>>(" function GetGameObjectMyStateTargetPositionZ(): Float");
  m.Register<HandleForm<&GetTargetX>>(" function GetGameObjectStateTargetPositionXByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&GetTargetY>>(" function GetGameObjectStateTargetPositionYByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&GetTargetZ>>(" function GetGameObjectStateTargetPositionZByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetTargetPosition>>("procedure SetGameObjectMyStateTargetPosition(x: Float; y: Float; z: Float)");
  m.Register<HandleForm<&SetTargetPosition>>("procedure SetGameObjectStateTargetPositionByHandle(gohandle: Integer; x: Float; y: Float; z: Float)");
  // The target object and the arrow angle are offered by handle only, so a script needs its own
  // object's handle to use them on itself.
  m.Register<HandleForm<&GetSTOHandle>>(" function GetGameObjectSTOHandleByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&SetSTOHandle>>("procedure SetGameObjectSTOHandleByHandle(gohandle: Integer; stohandle: Integer)");
  m.Register<HandleForm<&GetSTOType>>(" function GetGameObjectSTOTypeByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&GetSTArrowAngle>>(" function GetGameObjectSTArrowAngleByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&SetSTArrowAngle>>("procedure SetGameObjectSTArrowAngleByHandle(gohandle: Integer; angle: Float)");
  m.Register<MyForm<&GetStateCollisionObject>>(" function GetGameObjectMyStateCollisionObject(): Integer");
  m.Register<HandleForm<&GetStateCollisionObject>>(" function GetGameObjectStateCollisionObjectByHandle(gohandle: Integer): Integer");
  // Both handles share one type in the declaration, which still means two integers in this order:
  // first the object to change, then the one it is given as collision object.
  m.Register<HandleForm<&SetStateCollisionObject>>("procedure SetGameObjectStateCollisionObjectByHandle(gohandle, goscohandle : Integer)");

  // Collisions
  m.Register<MyForm<&GetCountCollided>>(" function GetGameObjectMyCountCollidedObjects(): Integer");
  m.Register<HandleForm<&GetCountCollided>>(" function GetGameObjectCountCollidedObjectsByHandle(gohandle: Integer): Integer");
  // The index counts from 0, so a script walks from 0 to the count minus one; the handle form puts
  // gohandle before the index.
  m.Register<MyForm<&GetCollidedHandle>>(" function GetGameObjectMyCollidedGOHandle(index: Integer): Integer");
  m.Register<HandleForm<&GetCollidedHandle>>(" function GetGameObjectCollidedGOHandleByHandle(gohandle: Integer; index: Integer): Integer");
  m.Register<MyForm<&GetCollisionRadius>>(" function GetGameObjectMyCollisionRadius(): Float");
  m.Register<HandleForm<&GetCollisionRadius>>(" function GetGameObjectCollisionRadiusByHandle(gohandle: Integer): Float");
}

}  // namespace kvr::gonatives
