// The group record of the players map section and the groups part of a player record. Written in
// version 7; versions 0 to 7 are read. Members are named by unique id or by custom name (the
// section's choice); the formation grid names its occupants by their index in the member list, so
// it follows the members.
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRMisc.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "world/grid/XCollisionMask.h"
#include "world/groups/XGroups.h"
#include "world/objects/XCmd.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

constexpr const char* cRecordContext = "group record";

// A reference that is not set is stored as -1. On loading, GetGameObject answers null for -1, so
// "no flagman" and "no align unit" survive a save and a load.
int32_t MemberIndex(const TXGroup& group, const TXGameObject* object) {
  return object ? group.IndexOfGameObject(object) : -1;
}

}  // namespace

// The order of the writes is the format: nothing in the record names a field, and LoadFromStream
// takes the values back one by one in this order. A new field belongs at the very end, with a
// higher cGroupRecordVersion and a matching version test in the loader.
void TXGroup::SaveToStream(TStream* stream, bool byId) {
  if (!stream) return;
  TXPropertyWriter w(*stream);
  w.String(Name);
  w.Count(FMembers.size());
  for (const TXGameObject* m : FMembers)
    if (byId)
      w.Int(m->UniqueId);
    else
      w.String(m->GetCustomName());
  FStateMachine->SaveToStream(stream);
  w.Int(priority);
  w.Int(Interval);
  w.Double(DeltaTime);
  w.Bool(Enabled);
  // Holds a place in the record; the loader reads this byte and drops it.
  w.Byte(0);
  w.Int(TagControl);
  w.Single(FMinX);
  w.Single(FMinY);
  w.Int(int32_t(Reserved1));
  w.Int(int32_t(Reserved2));
  w.Single(Angle);
  w.Single(FOffsetX);
  w.Single(FOffsetY);
  w.Byte(MovementMode);
  FGrid->SaveToStream(stream);
  w.Vector(GetStateTargetPosition());
  w.Vector(CentralPosition);
  w.Bool(NearestPoint);
  w.Bool(DesignTime);
  w.Vector(Position);
  w.Vector(Direction);
  w.Vector(ObjectsDirection);
  w.Bool(FRandomOffset);
  w.Bool(FindPath);
  w.Bool(PermitWidthReflection);
  w.Bool(PermitHeightReflection);
  w.Bool(FPicked);
  w.Bool(SmoothPointsStart);
  w.Bool(SmoothPointsEnd);
  w.Bool(MakeCollectingPoints);
  w.Bool(UseArrowAngle);
  w.Single(StretchFactor);
  FCmds->SaveToStream(stream);
  w.Int(Tag);
  w.Single(TagFloat);
  w.String(TagString);
  w.Bool(Circular);
  w.Int(FCollectingCount);
  w.Single(StateTargetArrowAngle);
  // The time since the last movement is stored, not the moment itself, because the clock may stand
  // elsewhere when the record is loaded. With the clock at 500 and the last movement at 480 the
  // record holds 20; loaded when the clock shows 100, the moment becomes 80.
  w.Single(float(NewTime() - double(FLastMovementTime)));
  // CentralPosition goes out a second time. The loader reads both copies and the later one stays,
  // so leaving either out would shift every field after it.
  w.Vector(CentralPosition);
  w.Vector(CentralDirection);
  w.Bool(PositionChanged);
  w.Bool(PosCorrected);
  w.String(StateCollectingPointReached);
  w.Bool(CircularBuilded);
  w.Bool(BaseReflect);
  w.Bool(FinalReflect);
  w.Byte(0);  // the collision interface is not stored
  // The version stands in the middle of the record. What comes before it is read the same way for
  // every version, and only what follows is read by version.
  w.Int(cGroupRecordVersion);
  w.Int(StretchCols);
  w.Vector(StretchTargetPosition);
  w.Single(StretchTargetAngle);
  w.Vector(StretchTargetDirection);
  w.Bool(StretchAdditive);
  w.Bool(ExtPointsBuild);
  w.Single(ExtPointsMinDist);
  w.Single(ExtPointsMaxDist);
  w.Single(ExtPointsAngle);
  w.Single(CollectingPointsMinAngle);
  // Stored inverted: 1 means hidden, 0 visible. The loader turns it back with hidden == 0.
  w.Int(FVisible ? 0 : 1);
  // The second copy of the collecting count; from version 2 on it replaces the one read before the
  // version number.
  w.Int(FCollectingCount);
  w.Int(FCollectingIndex);
  w.Int(FAlignCount);
  w.Int(FAlignIndex);
  w.Bool(EnabledAlignToFlagman);
  w.Count(Waypoints.size());
  for (const TVector4f& p : Waypoints) {
    w.Single(p.X);
    w.Single(p.Y);
    w.Single(p.Z);
    w.Single(p.W);
  }
  w.Count(FActions.size());
  for (const std::unique_ptr<TXStateMachineStack>& a : FActions) a->SaveToStream(*stream);
  // The three references are positions in the member list written above, so they can be resolved
  // only once the members have been added again.
  w.Int(MemberIndex(*this, FFlagman.Get()));
  w.Int(MemberIndex(*this, FUnitMinAlign.Get()));
  w.Int(MemberIndex(*this, FUnitMaxAlign.Get()));
  w.Bool(DirectPath);
  w.Bool(DirectPathColPointCancel);
  w.Single(DirectDelayExecuteTime);
  w.Int(DirectDelayExecuteState);
  w.Bool(FGrid->Static);
  w.Int(BVRayCastIntersected);
  w.Bool(StretchWallMode);
  w.Bool(NoRebuildCmds);
}

void TXGroup::LoadFromStream(TStream* stream, bool byId) {
  if (!stream) return;
  // The shared cell holds the group's address until the destructor sets it to null. This local
  // copy outlives the group, so it can still be asked after a call that may have freed it.
  const std::shared_ptr<TXGroup*> life = FSelf;
  // 1-2. The members, looked up by unique id in the space partition or by custom name among the
  // player's objects; a reference that names no game object is passed over.
  ClearGameObjects();
  if (!*life) return;
  TXPropertyReader r(*stream);
  Name = r.String();
  const int32_t count = r.Count(4);
  r.Finish(cRecordContext);
  TXPlayer* player = GetPlayer();
  for (int32_t i = 0; i < count; ++i) {
    TXGameObject* object = nullptr;
    if (byId) {
      const int32_t id = r.Int();
      if (player && player->Players()) object = dynamic_cast<TXGameObject*>(player->Players()->GetGameObjectByID(id));
    } else {
      const std::string name = r.String();
      if (player) object = dynamic_cast<TXGameObject*>(player->FindGameObject(name));
    }
    if (object) {
      // Leaving an old group may run its collecting state, which may free this group.
      r.Finish(cRecordContext);
      // AddGameObject also counts the member into FCollectingCount and BVRayCastIntersected. The
      // members therefore come before the fields: the stored values read later replace these
      // counts, while a record below version 6 keeps the ray-cast sum gathered here.
      AddGameObject(object);
      if (!*life) return;
    }
  }
  // 3. The machine.
  FStateMachine->LoadFromStream(&r.Embedded(cRecordContext));
  FStateMachine->SetOwner(this);
  // 4. Fields 5 to 53.
  priority = r.Int();
  Interval = r.Int();
  DeltaTime = r.Double();
  Enabled = r.Bool();
  r.Byte();
  TagControl = r.Int();
  FMinX = r.Single();
  FMinY = r.Single();
  Reserved1 = uint32_t(r.Int());
  Reserved2 = uint32_t(r.Int());
  Angle = r.Single();
  FOffsetX = r.Single();
  FOffsetY = r.Single();
  // The ordinal is limited by the number of mode names, so the cast works on a value that has a
  // name.
  MovementMode = TXMovementMode(r.Ordinal(std::size(cXMovementModeNames)));
  FGrid->LoadFromStream(&r.Embedded(cRecordContext));
  const TAffineVector target = r.Vector();
  FStateTargetPosition->SetX(target.X);
  FStateTargetPosition->SetY(target.Y);
  FStateTargetPosition->SetZ(target.Z);
  CentralPosition = r.Vector();
  NearestPoint = r.Bool();
  DesignTime = r.Bool();
  Position = r.Vector();
  Direction = r.Vector();
  ObjectsDirection = r.Vector();
  FRandomOffset = r.Bool();
  FindPath = r.Bool();
  PermitWidthReflection = r.Bool();
  PermitHeightReflection = r.Bool();
  FPicked = r.Bool();
  SmoothPointsStart = r.Bool();
  SmoothPointsEnd = r.Bool();
  MakeCollectingPoints = r.Bool();
  UseArrowAngle = r.Bool();
  StretchFactor = r.Single();
  FCmds->LoadFromStream(&r.Embedded(cRecordContext));
  Tag = r.Int();
  TagFloat = r.Single();
  TagString = r.String();
  Circular = r.Bool();
  FCollectingCount = r.Int();
  StateTargetArrowAngle = r.Single();
  // Turns the stored elapsed time back into a moment on the present clock; the counterpart of the
  // subtraction in SaveToStream.
  FLastMovementTime = float(NewTime() - double(r.Single()));
  CentralPosition = r.Vector();
  CentralDirection = r.Vector();
  PositionChanged = r.Bool();
  PosCorrected = r.Bool();
  StateCollectingPointReached = r.String();
  CircularBuilded = r.Bool();
  BaseReflect = r.Bool();
  FinalReflect = r.Bool();
  // SaveToStream writes 0 here, but a record may carry a collision interface followed by its mask.
  // Both have to be read, in this order, or the version number would be taken from the wrong
  // place.
  if (r.Byte() != 0) {
    TStream& s = r.Embedded(cRecordContext);
    FCollisionInterface->LoadFromStream(&s);
    FCollisionMask->LoadFromStream(&s);
  }
  // 5. The version decides what follows.
  const int32_t version = r.Int();
  if (version >= 1) {
    StretchCols = r.Int();
    StretchTargetPosition = r.Vector();
    StretchTargetAngle = r.Single();
    StretchTargetDirection = r.Vector();
    StretchAdditive = r.Bool();
    ExtPointsBuild = r.Bool();
    ExtPointsMinDist = r.Single();
    ExtPointsMaxDist = r.Single();
    ExtPointsAngle = r.Single();
    CollectingPointsMinAngle = r.Single();
    const int32_t hidden = r.Int();
    r.Finish(cRecordContext);
    // SetVisible passes the state on to the members, and only when it differs from the present
    // one, so the members must already be in the list.
    SetVisible(hidden == 0);
    // Version 1 alone has this gap. Later versions store the collecting count and the align index
    // themselves in the block below.
    if (version == 1) {
      r.Skip(cGroupRecordV1Gap);
      FCollectingCount = 1;
      FAlignIndex = 1;
    }
  }
  if (version >= 2) {
    FCollectingCount = r.Int();
    FCollectingIndex = r.Int();
    FAlignCount = r.Int();
    FAlignIndex = r.Int();
    EnabledAlignToFlagman = r.Bool();
    // A waypoint is four singles, hence 16 bytes for each one counted.
    const int32_t waypoints = r.Count(16);
    r.Finish(cRecordContext);
    Waypoints.resize(size_t(waypoints));
    for (TVector4f& p : Waypoints) {
      p.X = r.Single();
      p.Y = r.Single();
      p.Z = r.Single();
      p.W = r.Single();
    }
    // The stored actions replace those the group already has; without this a second load would
    // append to them.
    ClearActions();
    const int32_t actions = r.Count(4);
    r.Finish(cRecordContext);
    for (int32_t i = 0; i < actions; ++i) AddAction()->LoadFromStream(r.Embedded(cRecordContext));
    // An index of -1, or one outside the member list, gives null and so clears the reference.
    FFlagman = GetGameObject(r.Int());
    FUnitMinAlign = GetGameObject(r.Int());
    FUnitMaxAlign = GetGameObject(r.Int());
  }
  if (version >= 3) {
    DirectPath = r.Bool();
    DirectPathColPointCancel = r.Bool();
  }
  if (version >= 4) {
    const float time = r.Single();
    const int32_t state = r.Int();
    r.Finish(cRecordContext);
    // The delayed state is handed to the player's queue instead of being put back into the group's
    // fields. The constructor's -1 marks "nothing pending", and such a time is not queued.
    if (time > 0 && player) player->AddDelayedGroupState(this, state, time);
  }
  if (version >= 5) FGrid->Static = r.Bool();
  if (version >= 6) {
    BVRayCastIntersected = r.Int();
    StretchWallMode = r.Bool();
  }
  if (version >= 7) NoRebuildCmds = r.Bool();
  r.Finish(cRecordContext);
  // The spacing and offsets were written straight into their fields, past the setters that raise
  // this flag, so it is raised here by hand.
  FormationChanged = true;
}

void TXGroups::SaveToStream(TStream* stream, bool byId) {
  if (!stream) return;
  TXPropertyWriter w(*stream);
  // Kept in the format only: LoadFromStream reads the name and drops it, and the groups go to the
  // player that owns this collection.
  w.String(FPlayer ? FPlayer->Name : std::string());
  w.Count(size_t(Count()));
  for (int32_t i = 0; i < Count(); ++i) GetGroup(i)->SaveToStream(stream, byId);
}

void TXGroups::LoadFromStream(TStream* stream, bool byId) {
  if (!stream) return;
  Clear();
  TXPropertyReader r(*stream);
  r.String();
  // A group record takes far more than 4 bytes; the count must at least fit that.
  const int32_t count = r.Count(4);
  r.Finish("groups");
  // Add gives a new group its defaults and its place under the player; the record then overwrites
  // them. The player must be reachable by then, since the members are looked up through it.
  for (int32_t i = 0; i < count; ++i) Add()->LoadFromStream(stream, byId);
}

}  // namespace kvr
