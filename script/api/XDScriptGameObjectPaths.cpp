// The game object natives that complete the movement controller: where the object stands on its
// path, the points' coordinates and tags, the controller's switches, the external point, movement
// presets, and the path search run from script code at once or on the world's path thread.
#include <string>

#include "core/maths/KVRVectorLists.h"
#include "script/api/XDScriptGameObjectForms.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr::gonatives {

namespace {

// Gives scripts access to the movement controller of a game object: its points, switches, external
// point, presets and path searches. Operations reach the controller through Track, which counts on
// the object having one. Natives that write to the script's variables or keep its old result
// resolve the object themselves, since the shared forms would answer with a default. Paths come
// about in two ways: the CalcPath group asks the object to search, at once or on the path thread,
// and the script can read the path status afterwards, while AppendPath runs the search itself and
// adds the points to the existing list.
TXTrackPoint& Track(TXGameObject& o) { return *o.TrackPoint(); }

// ---- Position on the path ----

bool IsEndPointIndex(TXGameObject& o) { return Track(o).IsEndPointIndex(); }
bool IsStartPointIndex(TXGameObject& o) { return Track(o).IsStartPointIndex(); }
bool IsGreenPointIndex(TXGameObject& o) { return Track(o).IsGreenPointIndex(); }
bool IsObservationRotatingEnd(TXGameObject& o) { return Track(o).IsRotatingDone(); }

// The point's coordinates into the variables; they keep their values outside the list.
void PointCoords(TXGameObject* o, int32_t index, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  // The nil test must come first because Track dereferences the object. With 3 points the valid
  // indexes are 0 to 2; for -1 or 3 all three variables stay untouched, so a script can fill them
  // with a marker value beforehand to notice a miss.
  if (!o || index < 0 || index >= Track(*o).GetPointCount()) return;
  const TAffineVector& p = Track(*o).GetPoint(index)->Position;
  x.Set(p.X);
  y.Set(p.Y);
  z.Set(p.Z);
}
// Hands over the result of My() even when it is nil, since PointCoords does that test for both
// natives.
void MyPointCoords(int32_t index, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) { PointCoords(My(), index, x, y, z); }
void PointCoordsByHandle(int32_t gohandle, int32_t index, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  PointCoords(ByHandle(gohandle), index, x, y, z);
}
// An index outside the list gives 0, which looks the same as a point whose Tag is 0.
uint8_t GetPointTag(TXGameObject& o, int32_t index) {
  TXTrackPoint& t = Track(o);
  return index >= 0 && index < t.GetPointCount() ? t.GetPoint(index)->Tag : 0;
}
// An index outside the list is ignored; no point is added for it.
void SetPointTag(TXGameObject& o, int32_t index, uint8_t val) {
  TXTrackPoint& t = Track(o);
  if (index >= 0 && index < t.GetPointCount()) t.GetPoint(index)->Tag = val;
}
// The distances along the rest of the path while the controller has a target.
float DistanceToEnd(TXGameObject& o) {
  // Without an active movement mode the answer is 0.0 and the distances are not updated, so 0.0
  // can mean "not moving" as well as "arrived".
  TXTrackPoint& t = Track(o);
  if (t.GetActiveMovementMode() == mmNone) return 0.0f;
  // The field read next is filled by this update; without the call it would show the distance from
  // an earlier one.
  t.UpdateDistances();
  return t.DistanceToEnd;
}
// Works like DistanceToEnd, with the same update first, but reads the distance to the align point
// instead of the end.
float DistanceToAlign(TXGameObject& o) {
  TXTrackPoint& t = Track(o);
  if (t.GetActiveMovementMode() == mmNone) return 0.0f;
  t.UpdateDistances();
  return t.DistanceToAlign;
}
// The mask keeps the low 7 bits, so the script sees a value from 0 to 127: a raw 0x83 comes out as
// 3.
int32_t MoveRelativeQuarter(TXGameObject& o) { return int32_t(Track(o).GetMoveRelativeQuarter()) & 0x7F; }

// ---- Switches ----

bool GetAutoOffset(TXGameObject& o) { return o.GetAutoOffset(); }
// This switch is kept by the object itself and not by its controller, hence no Track here.
void SetAutoOffset(TXGameObject& o, bool autooffset) { o.SetAutoOffset(autooffset); }
// Reads the field that SetArrowAutoChangeDir writes, although the two script names differ.
bool GetAutoChangeDirection(TXGameObject& o) { return Track(o).ArrowAutoChangeDir; }
// Gives the value stored.
bool SetArrowAutoChangeDir(TXGameObject& o, bool arrowautochangedir) {
  // The assignment's own value is the result. When there is no object the My form answers False,
  // so False after passing True means that nothing was stored.
  return Track(o).ArrowAutoChangeDir = arrowautochangedir;
}
bool GetAlignmentToFlagman(TXGameObject& o) { return Track(o).AlignmentToFlagman; }
void SetAlignmentToFlagman(TXGameObject& o, bool aenabled) { Track(o).AlignmentToFlagman = aenabled; }
bool GetCorrectInterval(TXGameObject& o) { return Track(o).CorrectInterval; }
void SetCorrectInterval(TXGameObject& o, bool val) { Track(o).CorrectInterval = val; }
// The visibility of the controller, not of the object. The object's own visibility has natives
// with the same C++ names in another source file; the unnamed namespaces keep the two apart.
bool GetVisible(TXGameObject& o) { return Track(o).Visible; }
void SetVisible(TXGameObject& o, bool val) { Track(o).Visible = val; }
bool GetSkipPoints(TXGameObject& o) { return Track(o).SkipPoints; }
void SetSkipPoints(TXGameObject& o, bool val) { Track(o).SkipPoints = val; }
float GetSkipFactor(TXGameObject& o) { return Track(o).SkipFactor; }
void SetSkipFactor(TXGameObject& o, float val) { Track(o).SkipFactor = val; }
float GetSkipEpsilon(TXGameObject& o) { return Track(o).SkipEpsilon; }
void SetSkipEpsilon(TXGameObject& o, float val) { Track(o).SkipEpsilon = val; }
int32_t GetSkipQuadTree(TXGameObject& o) { return Track(o).SkipQuadTree; }
void SetSkipQuadTree(TXGameObject& o, int32_t val) { Track(o).SkipQuadTree = val; }
// Takes no object: the distance is one setting outside any single controller, so a change by one
// script is seen by the others.
float GetAddTraceDist() { return GetTrackPointAddTraceDist(); }
void SetAddTraceDist(float dist) { SetTrackPointAddTraceDist(dist); }

// ---- External point and presets ----

void SetExtPoint(TXGameObject& o, float x, float y, float z) { Track(o).SetExtPoint({x, y, z}); }
// The variables keep their values when the handle names no object. The point is read whether or
// not it is enabled, which GetExtPointEnabled tells.
void GetExtPoint(int32_t gohandle, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  TXGameObject* o = ByHandle(gohandle);
  if (!o) return;
  const TAffineVector& p = Track(*o).GetExtPoint();
  x.Set(p.X);
  y.Set(p.Y);
  z.Set(p.Z);
}
void SetExtPointEnabled(TXGameObject& o, bool enabled) { Track(o).SetExtPointEnabled(enabled); }
bool GetExtPointEnabled(TXGameObject& o) { return Track(o).GetExtPointEnabled(); }
// Stores the state's name as plain text; whether such a state exists is not checked here.
void SetOnStateExtPointReached(TXGameObject& o, std::string state) { Track(o).OnStateExtPointReached = state; }
// Takes the CPU so that a dead handle can hand back what the result variable already holds. If s
// is "idle" and the object is gone, s := Get...(h) leaves s at "idle", where the by-handle form
// would have made it empty.
std::string GetOnStateExtPointReached(TKVRCpu& ACpu, int32_t gohandle) {
  TXGameObject* o = ByHandle(gohandle);
  return o ? Track(*o).OnStateExtPointReached : HeldResult(ACpu);
}
void SetOnStatePresetSwitchReached(TXGameObject& o, std::string state) { Track(o).OnStatePresetSwitchReached = state; }
// Keeps the caller's text for a missing object, as the getter for the external point's state does.
std::string GetOnStatePresetSwitchReached(TKVRCpu& ACpu, int32_t gohandle) {
  TXGameObject* o = ByHandle(gohandle);
  return o ? Track(*o).OnStatePresetSwitchReached : HeldResult(ACpu);
}
void SetPresetFBAnimation(TXGameObject& o, std::string aanim) { Track(o).PresetFBAnimation = aanim; }
std::string GetPresetFBAnimation(TXGameObject& o) { return Track(o).PresetFBAnimation; }

// The preset of that name in the project's track point library; nil for none.
TXTrackPointPreset* PresetNamed(const std::string& AName) {
  // An empty name gives nil without a search, and so does a project without a library.
  TXProjectService* project = ProjectService();
  TXTrackPointLibrary* library = project ? project->GetTrackPointLibrary() : nullptr;
  return library && !AName.empty() ? library->FindPreset(AName) : nullptr;
}
// An unknown or empty name reaches the controller as nil. Passing '' is therefore how a script
// asks for no preset, and a misspelled name has the same effect.
void SetCurrentPreset(TXGameObject& o, std::string apreset) { Track(o).SetCurrentPreset(PresetNamed(apreset)); }
void SetNewPreset(TXGameObject& o, std::string apreset) { Track(o).SetNewPreset(PresetNamed(apreset)); }
// The caller's text stays both for a missing object and for an object that has no current preset.
// A script that must notice this should empty its variable before the call.
std::string GetCurrentPreset(TKVRCpu& ACpu, int32_t gohandle) {
  TXGameObject* o = ByHandle(gohandle);
  const TXTrackPointPreset* p = o ? Track(*o).CurrentPreset.Get() : nullptr;
  return p ? p->Name() : HeldResult(ACpu);
}
// Follows the same rule as GetCurrentPreset: with no new preset set, the caller's text is left as
// it was.
std::string GetNewPreset(TKVRCpu& ACpu, int32_t gohandle) {
  TXGameObject* o = ByHandle(gohandle);
  const TXTrackPointPreset* p = o ? Track(*o).NewPreset.Get() : nullptr;
  return p ? p->Name() : HeldResult(ACpu);
}
void PresetForceUpdate(TXGameObject& o) { Track(o).ForcePresetStep(); }

// ---- Path search ----

constexpr int32_t cPathDefaultWaveDepth = 60;

// All script forms of the search end here. Without the thread the object searches during the call
// and its own result is returned. With the thread the call starts the search and returns the path
// status as it stands at that moment, so the script has to read the status again later or name a
// state in AOnThreadState.
int32_t CalcPath(TXGameObject& o, const TAffineVector& AStart, float AEndX, float AEndZ, bool AUseThread, bool AUseClear,
                 int32_t ACurrentIndex, int32_t ASkipCount, int32_t AWaveDepth, const std::string& AOnThreadState,
                 bool ACalcAsap) {
  // The end lies at height 0, as the natives take just X and Z for it.
  const TAffineVector end{AEndX, 0, AEndZ};
  // The state name and ACalcAsap have no effect on this branch; they are passed to the threaded
  // search alone.
  if (!AUseThread) return o.CalcPath(AStart, end, AUseClear, ACurrentIndex, ASkipCount, AWaveDepth);
  o.CalcPathThreaded(AStart, end, AUseClear, ACurrentIndex, ASkipCount, AWaveDepth, AOnThreadState, ACalcAsap);
  return o.GetPathStatus();
}
// Drops the height before a cell lookup: (10, 7, -3) becomes (10, 0, -3).
TAffineVector Ground(const TAffineVector& APoint) { return {APoint.X, 0, APoint.Z}; }
// The short forms always clear the list when the path thread searches.
int32_t CalcPathFrom(TXGameObject& o, float endx, float endz, bool usethread, bool useclear) {
  // Starts at the object's present position. The flag passed on is useclear or usethread: False
  // with True still clears, and just False with False keeps the old points. The rest is fixed:
  // current index 0, skip count 0, the default wave depth, no state to enter and no hurry.
  return CalcPath(o, o.Position()->GetAsAffineVector(), endx, endz, usethread, useclear || usethread, 0, 0,
                  cPathDefaultWaveDepth, {}, false);
}
int32_t CalcPathExt(TXGameObject& o, float startx, float startz, float endx, float endz, bool usethread, bool useclear) {
  // Differs from CalcPathFrom in the start, which the script gives as X and Z at height 0 instead
  // of the object's position.
  return CalcPath(o, {startx, 0, startz}, endx, endz, usethread, useclear || usethread, 0, 0, cPathDefaultWaveDepth, {},
                  false);
}
int32_t CalcPathAdv(TXGameObject& o, float endx, float endz, bool usethread, bool useclear, int32_t curind,
                    int32_t skipcount, int32_t maxwavedepth, std::string onthreadstate, bool calcasap) {
  // Passes useclear on unchanged, so here, unlike in the short forms, a threaded search can keep
  // the old points. The wave depth also comes from the script, with no default put in for 0.
  return CalcPath(o, o.Position()->GetAsAffineVector(), endx, endz, usethread, useclear, curind, skipcount,
                  maxwavedepth, onthreadstate, calcasap);
}
// The tag is the same path status that the threaded CalcPath returns. Writing it replaces what was
// there, so a script can set a marker of its own before it starts a search.
void SetTagPathDataThread(TXGameObject& o, int32_t tag) { o.SetPathStatus(tag); }
int32_t GetTagPathDataThread(TXGameObject& o) { return o.GetPathStatus(); }
void AssignTrackPointFromParent(TXGameObject& o) { o.AssignTrackPointFromParent(); }

// A path from the world's path search appended to the object's points (the list is not cleared,
// the mode and the target stay). The search runs on the object's collision interface, bound to the
// project's world with the object as its owner; a search that finds nothing leaves the list as it
// was.
void AppendPath(TXGameObject& o, const TAffineVector& AStart, float AEndX, float AEndZ) {
  // Without a project or a world there is no grid to search, and the object's points stay as they
  // are.
  TXProjectService* project = ProjectService();
  TXWorld* world = project ? project->GetWorld() : nullptr;
  if (!world) return;
  TXCollisionInterface* intf = o.CollisionInterface();
  // The world is set again only when it differs, while the owner below is set on each call. Both
  // have to be in place before FindPath runs.
  if (intf->World() != world) intf->SetWorld(world);
  intf->GameObject = &o;
  TXPath& path = intf->Path();
  path.StartCell = world->WorldToCell(Ground(AStart));
  // Start and end are turned into grid cells, so two points within one cell are the same to the
  // search. In a cell point X is the column and Y the row.
  const TXCellPoint end = world->WorldToCell({AEndX, 0, AEndZ});
  path.EndColumn = end.X;
  path.EndRow = end.Y;
  // Leaves before the controller is touched, which is what keeps the list intact when no path is
  // found.
  if (!path.FindPath()) return;
  TAffineVectorList points;
  path.StorePath(points);
  TXTrackPoint& t = Track(o);
  // The points go in after those already present: a controller with 4 points and a found path of 3
  // ends with 7, the new ones at indexes 4 to 6.
  for (int32_t i = 0; i < points.Count(); ++i) t.AddPoint(points.GetItem(i));
}
// The two heights are part of the script's declaration but play no role, because the search works
// on ground cells. Despite the name the path is added to the existing points; a script that wants
// a fresh list has to clear it first.
void CreatePath(TXGameObject& o, float startx, float starty, float startz, float endx, float endy, float endz) {
  (void)starty;
  (void)endy;
  AppendPath(o, {startx, 0, startz}, endx, endz);
}
void AddPath(TXGameObject& o, float endx, float endy, float endz) {
  (void)endy;
  // The new stretch begins at the last point, so repeated calls chain up: with 4 points the start
  // is the one at index 3. An empty list starts from the object's own position instead.
  TXTrackPoint& t = Track(o);
  const int32_t n = t.GetPointCount();
  AppendPath(o, n > 0 ? t.GetPoint(n - 1)->Position : o.Position()->GetAsAffineVector(), endx, endz);
}

}  // namespace

// Binds the operations above to their script declarations. MyForm and HandleForm supply the
// object, while natives given by plain address resolve it themselves or need none. When an
// operation's parameters change, the declaration text has to change with them.
void RegisterPathNatives(TXDMScript& m) {
  // Position on the path
  m.Register<MyForm<&IsEndPointIndex>>(" function GetGameObjectMyIsEndPointIndex(): Boolean");
  m.Register<HandleForm<&IsEndPointIndex>>(" function GetGameObjectIsEndPointIndexByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&IsStartPointIndex>>(" function GetGameObjectMyIsStartPointIndex(): Boolean");
  m.Register<HandleForm<&IsStartPointIndex>>(" function GetGameObjectIsStartPointIndexByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&IsGreenPointIndex>>(" function GetGameObjectMyIsGreenPointIndex(): Boolean");
  m.Register<HandleForm<&IsGreenPointIndex>>(" function GetGameObjectIsGreenPointIndexByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&IsObservationRotatingEnd>>(" function GetGameObjectMyIsObservationRotatingEnd(): Boolean");
  m.Register<HandleForm<&IsObservationRotatingEnd>>(" function GetGameObjectIsObservationRotatingEndByHandle(gohandle: Integer): Boolean");
  // A TKVRVar<float> parameter stands for a "var ... Float" in the declaration, which is how the
  // coordinates get back to the script.
  m.Register<&MyPointCoords>("procedure GetGameObjectMyTrackPointCoordsByIndex(index: Integer; var x: Float; var y: Float; var z: Float)");
  m.Register<&PointCoordsByHandle>("procedure GetGameObjectTrackPointCoordsByIndexByHandle(gohandle: Integer; index: Integer; var x: Float; var y: Float; var z: Float)");
  m.Register<HandleForm<&GetPointTag>>(" function GetGameObjectTrackPointTagByIndexByHandle(const gohnd, index : Integer) : Byte");
  m.Register<HandleForm<&SetPointTag>>("procedure SetGameObjectTrackPointTagByIndexByHandle(const gohnd, index : Integer; const val : Byte)");
  m.Register<HandleForm<&DistanceToEnd>>(" function GameObjectGetTrackPointMoveDistanceToEndByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&DistanceToAlign>>(" function GameObjectGetTrackPointMoveDistanceToAlignByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&MoveRelativeQuarter>>(" function GetGameObjectMyMoveRelativeQuarter : Integer");
  m.Register<HandleForm<&MoveRelativeQuarter>>(" function GetGameObjectMoveRelativeQuarterByHandle(const gohandle : Integer) : Integer");

  // Switches
  m.Register<MyForm<&GetAutoOffset>>(" function GetGameObjectMyAutoOffset(): Boolean");
  m.Register<MyForm<&SetAutoOffset>>("procedure SetGameObjectMyAutoOffset(autooffset: Boolean)");
  // A dead handle answers True here, while the My form above answers False when there is no
  // object.
  m.Register<HandleFormOr<&GetAutoOffset, cTrue>>(" function GetGameObjectAutoOffsetByHandle(gohandle : Integer): Boolean");
  m.Register<HandleForm<&SetAutoOffset>>("procedure SetGameObjectAutoOffsetByHandle(gohandle : Integer; autooffset: Boolean)");
  m.Register<MyForm<&GetAutoChangeDirection>>(" function GetGameObjectMyTrackPointAutoChangeDirection(): Boolean");
  // Declared as a function, unlike the other setters here, because the operation returns the
  // stored value.
  m.Register<MyForm<&SetArrowAutoChangeDir>>(" function SetGameObjectMyArrowAutoChangeDir(arrowautochangedir: Boolean): Boolean");
  m.Register<HandleForm<&SetAlignmentToFlagman>>("procedure SetGameObjectAlignmentToFlagmanByHandle(gohandle : Integer; aenabled: Boolean)");
  m.Register<HandleForm<&GetAlignmentToFlagman>>(" function GetGameObjectAlignmentToFlagmanByHandle(gohandle : Integer): Boolean");
  m.Register<HandleForm<&GetCorrectInterval>>(" function GetGameObjectTrackPointCorrectIntervalByHandle(const gohnd : Integer) : Boolean");
  m.Register<HandleForm<&SetCorrectInterval>>("procedure SetGameObjectTrackPointCorrectIntervalByHandle(const gohnd : Integer; const val : Boolean)");
  m.Register<HandleForm<&GetVisible>>(" function GetGameObjectTrackPointVisibleByHandle(const gohnd : Integer) : Boolean");
  m.Register<HandleForm<&SetVisible>>("procedure SetGameObjectTrackPointVisibleByHandle(const gohnd : Integer; const val : Boolean)");
// Registers four natives for one switch: getter and setter, each in the My and the by-handle form.
// The pieces of text are joined at compile time, so "SkipPoints" gives
// GetGameObjectMyTrackPointSkipPoints and GetGameObjectTrackPointSkipPointsByHandle. The macro
// uses the parameter m of this function and is removed right after its last use.
#define KVR_SWITCH(NAME, GET, SET, TYPE)                                                                          \
  m.Register<MyForm<&GET>>(" function GetGameObjectMyTrackPoint" NAME " : " TYPE);                                \
  m.Register<MyForm<&SET>>("procedure SetGameObjectMyTrackPoint" NAME "(const val : " TYPE ")");                 \
  m.Register<HandleForm<&GET>>(" function GetGameObjectTrackPoint" NAME "ByHandle(const gohnd : Integer) : " TYPE); \
  m.Register<HandleForm<&SET>>("procedure SetGameObjectTrackPoint" NAME "ByHandle(const gohnd : Integer; const val : " TYPE ")");
  // The type named last must agree with the C++ operations: Boolean for bool, Float for float,
  // Integer for int32_t.
  KVR_SWITCH("SkipPoints", GetSkipPoints, SetSkipPoints, "Boolean")
  KVR_SWITCH("SkipFactor", GetSkipFactor, SetSkipFactor, "Float")
  KVR_SWITCH("SkipEpsilon", GetSkipEpsilon, SetSkipEpsilon, "Float")
  KVR_SWITCH("SkipQuadTree", GetSkipQuadTree, SetSkipQuadTree, "Integer")
#undef KVR_SWITCH
  m.Register<&GetAddTraceDist>(" function GetTrackPointAddTraceDist : Float");
  m.Register<&SetAddTraceDist>("procedure SetTrackPointAddTraceDist(dist : Float)");

  // External point and presets
  m.Register<HandleForm<&SetExtPoint>>("procedure SetGameObjectTrackPointExtPoint(gohandle: Integer; x, y, z : Float)");
  m.Register<&GetExtPoint>("procedure GetGameObjectTrackPointExtPoint(gohandle: Integer; var x : Float; var y : Float; var z : Float)");
  m.Register<HandleForm<&SetExtPointEnabled>>("procedure SetGameObjectTrackPointExtPointEnabled(gohandle: Integer; enabled : boolean)");
  m.Register<HandleForm<&GetExtPointEnabled>>(" function GetGameObjectTrackPointExtPointEnabled(gohandle: Integer): boolean");
  m.Register<HandleForm<&SetOnStateExtPointReached>>("procedure SetGameObjectTrackPointOnStateExtPointReached(gohandle: Integer; const state : string)");
  // Registered by plain address so that the function receives the CPU, which does not appear among
  // the script's arguments. Through HandleForm the caller's old text would be lost for a dead
  // handle.
  m.Register<&GetOnStateExtPointReached>(" function GetGameObjectTrackPointOnStateExtPointReached(gohandle: Integer): String");
  m.Register<HandleForm<&SetOnStatePresetSwitchReached>>("procedure SetGameObjectTrackPointOnStatePresetSwitchReached(gohandle: Integer; const state : string)");
  m.Register<&GetOnStatePresetSwitchReached>(" function GetGameObjectTrackPointOnStatePresetSwitchReached(gohandle: Integer): String");
  m.Register<HandleForm<&SetPresetFBAnimation>>("procedure SetGameObjectTrackPointPresetFBAnimationByHandle(gohandle: Integer; const aanim : string)");
  m.Register<HandleForm<&GetPresetFBAnimation>>(" function GetGameObjectTrackPointPresetFBAnimationByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetCurrentPreset>>("procedure SetGameObjectTrackPointCurrentPresetByHandle(gohandle: Integer; const apreset : string)");
  m.Register<&GetCurrentPreset>(" function GetGameObjectTrackPointCurrentPresetByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetNewPreset>>("procedure SetGameObjectTrackPointNewPresetByHandle(gohandle: Integer; const apreset : string)");
  m.Register<&GetNewPreset>(" function GetGameObjectTrackPointNewPresetByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&PresetForceUpdate>>("procedure SetGameObjectTrackPointPresetForceUpdate(gohandle: Integer)");

  // Path search and the parent's controller
  m.Register<HandleForm<&CalcPathFrom>>(" function GameObjectCalcPathByHandle(const gohandle: Integer; const endx, endz: Float; usethread, useclear : Boolean) : Integer");
  m.Register<HandleForm<&CalcPathExt>>(" function GameObjectCalcPathExtByHandle(const gohandle: Integer; const startx, startz, endx, endz: Float; usethread, useclear : Boolean) : Integer");
  // The one form that exposes the current index, skip count, wave depth, thread state and urgency;
  // the two above fill them with fixed values.
  m.Register<HandleForm<&CalcPathAdv>>(" function GameObjectCalcPathAdvByHandle(const gohandle: Integer; const endx, endz: Float; const usethread, useclear : Boolean; const curind, skipcount, maxwavedepth : Integer; const onthreadstate : String; const calcasap : Boolean) : Integer");
  m.Register<HandleForm<&SetTagPathDataThread>>("procedure SetGameObjectTagPathDataThread(const gohandle, tag : Integer)");
  m.Register<HandleForm<&GetTagPathDataThread>>(" function GetGameObjectTagPathDataThread(const gohandle : Integer) : Integer");
  m.Register<HandleForm<&AssignTrackPointFromParent>>("procedure AssignTrackPointFromParent(const gohandle : Integer)");
  // The two natives that append a path exist in the My form alone, so a script can extend just the
  // path of the object it runs for.
  m.Register<MyForm<&CreatePath>>("procedure GameObjectMyCreatePath(startx: Float; starty: Float; startz: Float; endx: Float; endy: Float; endz: Float)");
  m.Register<MyForm<&AddPath>>("procedure GameObjectMyAddPath(endx: Float; endy: Float; endz: Float)");
}

}  // namespace kvr::gonatives
