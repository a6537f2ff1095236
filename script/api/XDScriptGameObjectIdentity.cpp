// The game object natives of identity and lookup: names, player, group, children and visibility of
// an object, finding objects by player, name, index and unique id, the space partition's unique
// ids, the nearest object of a player, the water and tile under an object, its string property, and
// its destruction and transfer to another player.
#include <limits>
#include <string>

#include "core/rtl/RtlStrings.h"
#include "project/net/XRecordManager.h"
#include "script/api/XDScriptGameObjectForms.h"
#include "script/runtime/XDMScript.h"
#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr::gonatives {

namespace {

// Lets script code ask who a game object is, search for objects, and pool, destroy or hand them
// over, with integer handles as the currency and 0 as nil. An operation on one object takes a
// resolved TXGameObject& and gets its My or by-handle form at registration; lookups that start
// from a player, an index or a unique id are registered as they stand. Services are fetched anew
// on each call, and a missing one ends in a neutral result. FreeToPool and CreatePoolObject share
// state through a player found by the name below, whose groups hold the waiting objects.
constexpr const char* cPoolPlayerName = "@pool";

// The manager's result is cast to TXPlayer, so a handle that stands for another kind of thing ends
// up nil just as a missing manager does. Callers have to test for nil before they use the player.
TXPlayer* PlayerOf(int32_t APlayerHandle) {
  TXDMScript* m = ExistingDMScript();
  return m ? dynamic_cast<TXPlayer*>(m->PlayerByHandle(APlayerHandle)) : nullptr;
}
// Nil without a project or when its partition is not a TXSpacePartition. The unique id natives
// then give 0 or do nothing.
TXSpacePartition* Partition() {
  TXProjectService* project = ProjectService();
  return project ? dynamic_cast<TXSpacePartition*>(project->GetSpacePartition()) : nullptr;
}
int32_t PlayerHandleOf(TXPlayer* APlayer) { return APlayer ? APlayer->ScriptHandle() : 0; }
// Script handles are taken from TXGroup, while objects refer to their group as TXPlayerGroup,
// hence the cast. An object without a group and one in another kind of group both give 0.
int32_t GroupHandleOf(TXPlayerGroup* AGroup) {
  auto* group = dynamic_cast<TXGroup*>(AGroup);
  return group ? TXGroup::GetHandle(group) : 0;
}

// ---- Identity ----

int32_t MyHandle() { return HandleOf(My()); }
std::string GetPlayerName(TXGameObject& o) { return o.GetPlayerName(); }
void SetPlayerName(TXGameObject& o, std::string newplayername) { o.SetPlayerName(newplayername); }
// Reads the Player field directly; it may be nil for an object that belongs to nobody, and the
// script then gets 0.
int32_t GetPlayerHandle(TXGameObject& o) { return PlayerHandleOf(o.Player); }
std::string GetBaseName(TXGameObject& o) { return o.GetBaseName(); }
std::string GetCustomName(TXGameObject& o) { return o.GetCustomName(); }
void SetCustomName(TXGameObject& o, std::string sname) { o.SetCustomName(sname); }
// A missing player, a missing object and an object whose name is empty all look the same to the
// script: an empty string.
std::string BaseNameByIndex(std::string playername, int32_t index) {
  TXGameObject* o = ByIndex(playername, index);
  return o ? o->GetBaseName() : std::string();
}
std::string CustomNameByIndex(std::string playername, int32_t index) {
  TXGameObject* o = ByIndex(playername, index);
  return o ? o->GetCustomName() : std::string();
}
int32_t GetIndex(TXGameObject& o) { return o.GetIndex(); }
std::string GetGroupName(TXGameObject& o) { return o.GetGroupName(); }
int32_t GetGroupHandle(TXGameObject& o) { return GroupHandleOf(o.Group); }
bool GetPlayableObject(TXGameObject& o) { return o.GetPlayableObject(); }
void SetPlayableObject(TXGameObject& o, bool playableobject) { o.SetPlayableObject(playableobject); }

// ---- Children and visibility ----

int32_t GetCountChild(TXGameObject& o) { return o.GetCountChild(); }
// HandleOf turns a nil child into 0, so a script walking the children should skip zero handles.
int32_t GetChild(TXGameObject& o, int32_t index) { return HandleOf(o.GetChildObject(index)); }
int32_t ChildByBaseName(TXGameObject& o, std::string arace, std::string abase) {
  return HandleOf(o.GetChildByRaceAndBase(arace, abase, true));
}
int32_t ChildByCustomName(TXGameObject& o, std::string aname) { return HandleOf(o.GetChildByCustomName(aname, true)); }
bool GetVisible(TXGameObject& o) { return o.Visible(); }
void SetVisible(TXGameObject& o, bool visible) { o.SetVisible(visible); }
// Changes the first child whose base name matches without regard to case, going up from index 0.
// With children "Flag", "turret" and "Turret", the name "TURRET" switches index 1 and leaves index
// 2 as it was. No match changes nothing.
void SetChildVisibleByBaseName(TXGameObject& o, std::string basename, bool visible) {
  for (int32_t i = 0; i < o.GetCountChild(); ++i)
    if (TXGameObject* c = o.GetChildObject(i); c && SameText(c->GetBaseName(), basename)) {
      // The return ends the search at the first match; without it every child of that base name
      // would be switched.
      c->SetVisible(visible);
      return;
    }
}

// ---- Finding objects and ids ----

int32_t HandleByCustomName(std::string name, int32_t plhandle) {
  // The search is confined to the objects of this one player, so an unresolved player handle gives
  // 0 without any search. The cast also yields 0 for an entry that is not a TXGameObject.
  TXPlayer* p = PlayerOf(plhandle);
  return p ? HandleOf(dynamic_cast<TXGameObject*>(p->FindGameObject(name))) : 0;
}
int32_t HandleByIndex(int32_t index, int32_t plhandle) {
  // The index counts within this player's own list, the same list that IndexOfObject searches.
  TXPlayer* p = PlayerOf(plhandle);
  return p ? HandleOf(dynamic_cast<TXGameObject*>(p->GetGameObject(index))) : 0;
}
// An object without a player gives -1, since 0 is the valid index of a first object. The
// registration below uses -1 for an unresolved handle too.
int32_t IndexOfObject(TXGameObject& o) { return o.Player ? o.Player->IndexOfGameObject(&o) : -1; }
int32_t GetUniqueId(TXGameObject& o) { return o.UniqueId; }
int32_t HandleByUniqueId(int32_t uniqueid) {
  // Zero and negative ids are refused before the partition is asked, which keeps 0 free to mean
  // "no id".
  TXSpacePartition* s = Partition();
  return s && uniqueid > 0 ? HandleOf(s->GetObjectByUniqId(uniqueid)) : 0;
}
void ClearUniqIds() {
  if (TXSpacePartition* s = Partition()) s->ClearUniqIds();
}
int32_t MakeUniqId(TXGameObject& o) {
  // Ids are made for top-level objects; a child object gets 0, as does any object when there is no
  // partition. HandleByUniqueId refuses 0, so that answer can't be mistaken for a usable id.
  TXSpacePartition* s = Partition();
  return s && o.TopLevel() ? s->MakeUniqId(&o) : 0;
}
void ChangeUniqId(TXGameObject& o, int32_t newid) {
  if (TXSpacePartition* s = Partition()) s->ChangeUniqId(&o, newid);
}

// Leaves out the square root, because the callers just compare distances. All three axes count,
// height included: from (0, 0, 0) to (3, 0, 4) the result is 25. Each coordinate is widened to
// double before the subtraction, so the differences and squares are not rounded to float.
double SquaredDistance(TXGameObject& A, TXGameObject& B) {
  const TVector4f& a = A.AbsolutePositionRef();
  const TVector4f& b = B.AbsolutePositionRef();
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
  return dx * dx + dy * dy + dz * dz;
}
// Walks the whole list of the player and keeps the closest object so far. The comparison is
// strict, so of two objects at the same distance the one with the lower index wins. A player
// without objects gives 0.
int32_t NearestToPlayer(TXGameObject& o, int32_t toplayerhnd) {
  TXPlayer* p = PlayerOf(toplayerhnd);
  if (!p) return 0;
  TXGameObject* best = nullptr;
  // Starts close to the largest float value, so that the first object at any ordinary distance
  // replaces it.
  double bestDistance = 3.4e38;
  for (int32_t i = 0; i < p->GameObjectCount(); ++i) {
    // Entries that are not TXGameObject are passed over rather than ending the loop.
    auto* other = dynamic_cast<TXGameObject*>(p->GetGameObject(i));
    if (!other) continue;
    const double d = SquaredDistance(o, *other);
    if (d < bestDistance) {
      bestDistance = d;
      best = other;
    }
  }
  return HandleOf(best);
}
// Stops at the first object found inside the radius, so it can be cheaper than asking for the
// nearest one. The border itself is outside: with a radius of 5 the limit is 25, and an object at
// offset (3, 0, 4) has exactly 25 and does not count. A radius of 0 finds nothing.
bool ExistPlayerInRadius(TXGameObject& o, int32_t toplayerhnd, float rad) {
  TXPlayer* p = PlayerOf(toplayerhnd);
  if (!p) return false;
  // The radius is squared once here to match SquaredDistance, in double so that a large radius
  // doesn't overflow a float.
  const double limit = double(rad) * rad;
  for (int32_t i = 0; i < p->GameObjectCount(); ++i)
    if (auto* other = dynamic_cast<TXGameObject*>(p->GetGameObject(i)); other && SquaredDistance(o, *other) < limit)
      return true;
  return false;
}
int32_t GroupBetween(TXGameObject& o, int32_t targetgohandle) {
  // The search is started from the group of the first object, so that object must be in a TXGroup;
  // the target needs no group, just a live handle.
  auto* group = dynamic_cast<TXGroup*>(o.Group);
  TXGameObject* target = ByHandle(targetgohandle);
  if (!group || !target) return 0;
  // Only X and Z go into the search, so the heights of the two objects play no part in which group
  // is found.
  const TKVRCoordinates& from = *o.Position();
  const TKVRCoordinates& to = *target->Position();
  TXGroup* between = group->GroupBetweenCoords(from.X(), from.Z(), to.X(), to.Z());
  return between ? TXGroup::GetHandle(between) : 0;
}

// ---- Race, surroundings and string property ----

std::string GetRaceName(TXGameObject& o) { return o.GetRaceName(); }
int32_t GetRaceTag(TXGameObject& o) {
  // An object without a race gives 0, which a script can't tell from a race whose Tag is 0.
  const TXRace* race = o.GetRace();
  return race ? race->Tag : 0;
}
bool PositionInWater(TXGameObject& o) { return o.GetPositionInWater(); }
float DepthUnderWater(TXGameObject& o) { return o.GetDepthUnderWater(); }
int32_t TileInPosition(TXGameObject& o) { return o.GetTileInPosition(); }

// The property is read whether or not it is enabled.
TXStringProperty* StringPropertyOf(TXGameObject& o) {
  // Both the property set and the string property in it may be absent. The natives below treat nil
  // as an empty classification list and a tag of 0.
  TXProperties* p = o.Properties();
  return p ? p->StringProperty() : nullptr;
}
std::string ClassificationByKey(TXGameObject& o, std::string akey) {
  // The classification lines have the form name=value: with the line "armor=heavy", the key
  // "armor" gives "heavy". An unknown key gives the empty string, the same as a key with an empty
  // value.
  TXStringProperty* sp = StringPropertyOf(o);
  if (!sp) return {};
  const TStringList& lines = sp->Classification();
  const int32_t i = lines.IndexOfName(akey);
  return i >= 0 ? lines.ValueFromIndex(i) : std::string();
}
std::string ClassificationByIndex(TXGameObject& o, int32_t aindex) {
  TXStringProperty* sp = StringPropertyOf(o);
  // The nil test has to come first, since the range test already reads the list. With 3 lines the
  // valid indexes are 0 to 2; anything else gives the empty string.
  if (!sp || aindex < 0 || aindex >= sp->Classification().Count()) return {};
  return sp->Classification().ValueFromIndex(aindex);
}
int32_t ClassificationsCount(TXGameObject& o) {
  TXStringProperty* sp = StringPropertyOf(o);
  return sp ? sp->Classification().Count() : 0;
}
int32_t StringTag(TXGameObject& o) {
  TXStringProperty* sp = StringPropertyOf(o);
  return sp ? sp->StringTag : 0;
}

// ---- Life and ownership ----

void Destroy(TXGameObject& o) { FreeGameObject(&o); }
// Hands the destruction to the record manager, where Destroy above frees the object directly.
// Without a project or a TXRecordManager the object stays; there is no fall back to freeing it
// here.
void RequestToDestroy(TXGameObject& o) {
  TXProjectService* project = ProjectService();
  if (auto* records = project ? dynamic_cast<TXRecordManager*>(project->GetRecordManager()) : nullptr)
    records->RequestDestroy(&o);
}
// The current owner carries out the transfer, so an object without a player can't be given to one
// this way. If the new handle names no player, the object stays with its present owner.
void SetPlayerHandle(TXGameObject& o, int32_t newplayerhandle) {
  TXPlayer* to = PlayerOf(newplayerhandle);
  if (o.Player && to) o.Player->TransferGameObject(&o, to);
}

// ---- The pool ----

// The hidden player whose groups, one per base name, keep objects for reuse; made on first use.
TXPlayer* PoolPlayer() {
  // Nil without a script manager or a player list; the two pool natives then give 0 or do nothing.
  TXDMScript* m = ExistingDMScript();
  auto* players = m ? dynamic_cast<TXPlayers*>(m->GetPlayers()) : nullptr;
  if (!players) return nullptr;
  // The lookup comes before the creation so that all calls share one pool player; otherwise each
  // call would add another and lose sight of the objects kept by the last.
  if (TXPlayer* pool = players->FindPlayer(cPoolPlayerName)) return pool;
  TXPlayer* pool = players->AddPlayer();
  TXProjectService* project = ProjectService();
  TXRaces* races = project ? project->GetRaces() : nullptr;
  // The race is optional: without the project's races the pool player simply gets nil.
  pool->SetRace(races ? races->FindRace("misc") : nullptr);
  // This name is what the lookup above finds on the next call, so it must be the same constant.
  pool->Name = cPoolPlayerName;
  pool->SetControlMode(cmPlayer);
  pool->Enabled = true;
  pool->Static = true;
  return pool;
}
// The key is the base name alone. FreeToPool names its groups by GetBaseName, so a script has to
// ask for that same name to get an object back.
TXGroup* PoolGroup(TXPlayer& APool, const std::string& ABaseName) {
  return dynamic_cast<TXGroup*>(APool.Groups().FindGroup(ABaseName));
}

// The last object waiting under that base name, moved to the point; else a new object of the
// pool player. The race name only matters for a new object.
int32_t CreatePoolObject(std::string racename, std::string basename, float positionx, float positiony, float positionz) {
  // Reuse comes first and creation second. An object taken from the pool may have been made under
  // another race than the one asked for.
  TXPlayer* pool = PoolPlayer();
  if (!pool) return 0;
  const TAffineVector at{positionx, positiony, positionz};
  TXGroup* group = PoolGroup(*pool, basename);
  if (!group || group->GetCountGameObjects() == 0) return HandleOf(dynamic_cast<TXGameObject*>(pool->CreateGameObject(racename, basename, at)));
  // Takes from the end of the list: with 3 objects waiting, index 2 goes out and 0 and 1 stay. The
  // object freed last is therefore the first to be reused, as long as the group appends what it is
  // given.
  TXGameObject* o = group->GetGameObject(group->GetCountGameObjects() - 1);
  // The object has to leave the group before its handle goes out, or the next call would hand out
  // the same object again. It is still used afterwards, so removal from a group must not free it.
  group->RemoveGameObject(o);
  // Just the position is set here. Whatever else the script changed on the object earlier, such as
  // its visibility or custom name, is not reset by this code.
  o->Position()->SetAsAffineVector(at);
  return HandleOf(o);
}
// Puts the object into the waiting group of its base name, from which CreatePoolObject takes it.
// The object stays alive, and nothing here hides it, so a script that wants it out of sight has to
// do that itself.
void FreeToPool(TXGameObject& o) {
  TXPlayer* pool = PoolPlayer();
  if (!pool) return;
  TXGroup* group = PoolGroup(*pool, o.GetBaseName());
  if (!group) {
    // The first object of a base name to be freed creates the group; later ones find it through
    // PoolGroup.
    group = dynamic_cast<TXGroup*>(pool->AddGroup());
    if (!group) return;
    // Without the name PoolGroup would not find the group again, and each freed object would get a
    // new one.
    group->Name = o.GetBaseName();
    group->Enabled = false;
    group->NoRebuildCmds = true;
  }
  group->AddGameObject(&o);
}

}  // namespace

// Pairs each operation with its script declaration. The arguments in the text must follow the C++
// parameters in order and type, with the object left out for MyForm and replaced by a leading
// integer handle for HandleForm. Functions registered by plain address have no object parameter,
// so their own parameters are the script's arguments.
void RegisterIdentityNatives(TXDMScript& m) {
  // Identity
  m.Register<&MyHandle>(" function GetGameObjectMyHandle(): Integer");
  m.Register<MyForm<&GetPlayerName>>(" function GetGameObjectMyPlayerName(): String");
  m.Register<HandleForm<&GetPlayerName>>(" function GetGameObjectPlayerNameByHandle(gohandle: Integer): String");
  // For a procedure the form's result type is void, so a missing object just means that nothing is
  // called.
  m.Register<MyForm<&SetPlayerName>>("procedure SetGameObjectMyPlayerName(const newplayername: String)");
  m.Register<HandleForm<&SetPlayerName>>("procedure SetGameObjectPlayerNameByHandle(gohandle: Integer; const newplayername: String)");
  m.Register<HandleForm<&GetPlayerHandle>>(" function GetGameObjectPlayerHandleByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&GetBaseName>>(" function GetGameObjectMyBaseName(): String");
  m.Register<HandleForm<&GetBaseName>>(" function GetGameObjectBaseNameByHandle(gohandle: Integer): String");
  m.Register<&BaseNameByIndex>(" function GetGameObjectBaseNameByIndex(const playername: String; index: Integer): String");
  m.Register<MyForm<&GetCustomName>>(" function GetGameObjectMyCustomName(): String");
  m.Register<HandleForm<&GetCustomName>>(" function GetGameObjectCustomNameByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&SetCustomName>>("procedure SetGameObjectCustomNameByHandle(gohandle: Integer; const sname: String)");
  m.Register<&CustomNameByIndex>(" function GetGameObjectCustomNameByIndex(const playername: String; index: Integer): String");
  m.Register<MyForm<&GetIndex>>(" function GetGameObjectMyIndex(): Integer");
  m.Register<MyForm<&GetGroupName>>(" function GetGameObjectMyGroupName(): String");
  m.Register<HandleForm<&GetGroupName>>(" function GetGameObjectGroupNameByHandle(gohandle: Integer): String");
  m.Register<MyForm<&GetGroupHandle>>(" function GetGameObjectMyGrHandle(): Integer");
  m.Register<HandleForm<&GetGroupHandle>>(" function GetGameObjectGrHandleByHandle(gohandle: Integer): Integer");
  m.Register<MyForm<&GetPlayableObject>>(" function GetGameObjectMyPlayableObject(): Boolean");
  m.Register<HandleForm<&GetPlayableObject>>(" function GetGameObjectPlayableObjectByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&SetPlayableObject>>("procedure SetGameObjectMyPlayableObject(playableobject: Boolean)");
  m.Register<HandleForm<&SetPlayableObject>>("procedure SetGameObjectPlayableObjectByHandle(gohandle: Integer; playableobject: Boolean)");

  // Children and visibility
  m.Register<MyForm<&GetCountChild>>(" function GetGameObjectMyCountChild(): Integer");
  m.Register<HandleForm<&GetCountChild>>(" function GetGameObjectCountChildByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&GetChild>>(" function GetGameObjectGOHandleChildByHandle(gohandle: Integer; index: Integer): Integer");
  m.Register<HandleForm<&ChildByBaseName>>(" function GetGameObjectGOHandleChildByBaseName(gohandle: Integer; const arace: String; const abase: String): Integer");
  m.Register<HandleForm<&ChildByCustomName>>(" function GetGameObjectGOHandleChildByCustomName(gohandle: Integer; const aname: String): Integer");
  m.Register<MyForm<&GetVisible>>(" function GetGameObjectMyVisible(): Boolean");
  m.Register<HandleForm<&GetVisible>>(" function GetGameObjectVisibleByHandle(gohandle: Integer): Boolean");
  m.Register<MyForm<&SetVisible>>("procedure SetGameObjectMyVisible(visible: Boolean)");
  m.Register<HandleForm<&SetVisible>>("procedure SetGameObjectVisibleByHandle(gohandle: Integer; visible: Boolean)");
  m.Register<MyForm<&SetChildVisibleByBaseName>>("procedure SetGameObjectMyChildVisibleByBaseName(const basename: String; visible: Boolean)");

  // Finding objects and ids
  m.Register<&HandleByCustomName>(" function GetGameObjectHandleByCustomName(const name: String; plhandle: Integer): Integer");
  m.Register<&HandleByIndex>(" function GetGameObjectHandleByIndex(index: Integer; plhandle: Integer): Integer");
  // Uses the form with a default because the plain one would answer 0 for a dead handle, which is
  // a valid index.
  m.Register<HandleFormOr<&IndexOfObject, cMinusOne>>(" function GetGameObjectIndexByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&GetUniqueId>>(" function GetGameObjectUniqueIdByHandle(gohandle: Integer): Integer");
  m.Register<&HandleByUniqueId>(" function GetGameObjectHandleByUniqueId(uniqueid: Integer): Integer");
  m.Register<&ClearUniqIds>("procedure ClearGameObjectsUniqId");
  m.Register<HandleForm<&MakeUniqId>>(" function GameObjectMakeUniqId(gohandle: Integer): Integer");
  m.Register<HandleForm<&ChangeUniqId>>("procedure GameObjectChangeUniqIdByHandle(const gohnd, newid : Integer)");
  m.Register<HandleForm<&NearestToPlayer>>(" function GetGameObjectNearestToPlayerByHandle(const gohandle: Integer; toplayerhnd : Integer): Integer");
  m.Register<HandleForm<&ExistPlayerInRadius>>(" function GetGameObjectExistPlayerInRadiusByHandle(const gohandle, toplayerhnd : Integer; const rad : Float): Boolean");
  m.Register<HandleForm<&GroupBetween>>(" function GetGameObjectsBetweenGroupHandle(const gohandle, targetgohandle: Integer): Integer");

  // Race, surroundings and string property
  m.Register<HandleForm<&GetRaceName>>(" function GetGameObjectRaceNameByHandle(gohandle: Integer): String");
  m.Register<HandleForm<&GetRaceTag>>(" function GetGameObjectRaceTag(gohandle: Integer): Integer");
  m.Register<MyForm<&PositionInWater>>(" function GetGameObjectMyPositionInWater(): Boolean");
  m.Register<HandleForm<&PositionInWater>>(" function GetGameObjectPositionInWaterByHandle(gohandle: Integer): Boolean");
  // A missing object answers -1.0 here rather than 0.0, so a script can tell it from an object at
  // depth 0.
  m.Register<MyFormOr<&DepthUnderWater, cMinusOneF>>(" function GetGameObjectMyDepthUnderWater(): Float");
  m.Register<HandleFormOr<&DepthUnderWater, cMinusOneF>>(" function GetGameObjectDepthUnderWaterByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&TileInPosition>>(" function GetGameObjectMyTileInPosition(): Integer");
  m.Register<HandleForm<&TileInPosition>>(" function GetGameObjectTileInPositionByHandle(gohandle: Integer): Integer");
  m.Register<HandleForm<&ClassificationByKey>>(" function GetGameObjectStringPropertyClassificationValueByKey(gohandle: Integer; const akey: String): String");
  m.Register<HandleForm<&ClassificationByIndex>>(" function GetGameObjectStringPropertyClassificationValueByIndex(gohandle: Integer; const aindex: Integer): String");
  m.Register<HandleForm<&ClassificationsCount>>(" function GetGameObjectStringPropertyClassificationsCount(gohandle: Integer): Integer");
  m.Register<HandleForm<&StringTag>>(" function GetGameObjectStringPropertyTag(gohandle: Integer): Integer");

  // Life and ownership
  m.Register<&CreatePoolObject>(
      " function CreatePoolGameObjectHandle(const racename: String; const basename: String; positionx: Float; positiony: Float; positionz: Float): Integer");
  // Takes any live object, not just one made by the pool native above; its base name alone decides
  // where it waits.
  m.Register<HandleForm<&FreeToPool>>("procedure FreeToPoolGameObjectHandle(gohandle: Integer)");
  m.Register<HandleForm<&Destroy>>("procedure GameObjectDestroyByHandle(const gohandle : Integer)");
  m.Register<HandleForm<&RequestToDestroy>>("procedure GameObjectRequestToDestroyByHandle(const gohnd : Integer)");
  m.Register<HandleForm<&SetPlayerHandle>>("procedure SetGameObjectPlayerHandleByHandle(const gohandle, newplayerhandle: Integer)");
}

}  // namespace kvr::gonatives
