// The record manager's action records: the recording operations with their gates, custom and synch
// records, the object state synchronisation and the executors of ExecutePackage.
#include "project/net/XRecordActions.h"

#include <cmath>

#include "core/game/XMath.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "project/net/XPackage.h"
#include "project/net/XRecordManager.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// Stands in the player byte for a missing reference, so player index 255 itself cannot be written.
// The group byte needs no such marker and may use the full 0 to 255.
constexpr uint8_t cNoReference = 255;

// The group's index among its player's groups; -1 when it is not listed.
int32_t GroupIndexOf(TXPlayer& Player, const TXPlayerGroup* Group) {
  TXPlayerGroups& groups = Player.Groups();
  for (int32_t i = 0; i < groups.Count(); ++i)
    if (groups.GetGroup(i) == Group) return i;
  return -1;
}

int32_t UniqueIdOf(const TXScriptObject* Object) {
  // The cast answers null for a null Object too, so a missing target and one that is not a game
  // object are both written as id 0, which ReadObject turns back into null.
  const auto* o = dynamic_cast<const TXGameObject*>(Object);
  return o ? o->UniqueId : 0;
}

}  // namespace

// One package's execution: the package and, for a client's package on the host, the only player
// its records may act for (nil: none, a spectator or an unknown side).
struct TXRecordManager::TExecution {
  // A reference, so the executors all advance the same read position.
  TXPackage& P;
  bool FromClient = false;
  TXPlayer* Allowed = nullptr;
};

// ---- References ---------------------------------------------------------------------------------

bool TXRecordManager::WriteGroupReference(TXPackage& Package, TXPlayerGroup* Group) const {
  // The reference takes two bytes, player index and group index, or the single byte 255 when
  // either is not found or does not fit. After false the group records leave out their remaining
  // fields.
  TXRecordGroups* groups = FWorld->GetGroups();
  TXPlayer* player = groups && Group ? groups->GetPlayer(Group) : nullptr;
  const int32_t p = player ? player->GetIndex() : -1;
  const int32_t g = player ? GroupIndexOf(*player, Group) : -1;
  if (p < 0 || p >= cNoReference || g < 0 || g > 255) {
    Package.WriteByte(cNoReference);
    return false;
  }
  Package.WriteByte(uint8_t(p));
  Package.WriteByte(uint8_t(g));
  return true;
}

void TXRecordManager::WriteObjectReference(TXPackage& Package, const TXScriptObject* Object) const {
  Package.WriteInteger(UniqueIdOf(Object));
}

void TXRecordManager::WritePlayerSeed(TXPackage& Package, TXPlayerGroup* Group) const {
  // The group service is used without a null test: callers come here only after
  // WriteGroupReference succeeded, which shows that it exists.
  TXPlayer* player = FWorld->GetGroups()->GetPlayer(Group);
  Package.WriteInt24(player ? player->Seed : 0);
}

// False means that the bytes ran out; a well-formed reference to a player or group that does not
// exist gives true with Group null. ExecuteSynch needs the difference, because an absent target
// group is acceptable there. ReadGroup folds both cases into false.
bool TXRecordManager::ReadGroupRef(TXPackage& Package, uint8_t& Player, uint8_t& Index, TXPlayerGroup*& Group) {
  Group = nullptr;
  Index = 0;
  if (!Package.ReadByte(Player)) return false;
  if (Player == cNoReference) return true;
  if (!Package.ReadByte(Index)) return false;
  TXPlayers* players = FWorld->GetPlayers();
  TXPlayer* player = players ? players->GetPlayer(Player) : nullptr;
  // GetGroups() is tested here so that executors holding a group may dereference it without
  // another test.
  if (player && FWorld->GetGroups()) Group = player->Groups().GetGroup(Index);
  return true;
}

bool TXRecordManager::ReadGroup(TExecution& Run, TXPlayerGroup*& Group) {
  uint8_t p = 0, g = 0;
  return ReadGroupRef(Run.P, p, g, Group) && Group != nullptr;
}

// An id that is 0 or unknown still counts as read and leaves Object null, so each caller decides
// whether it needs the object.
bool TXRecordManager::ReadObject(TExecution& Run, TXGameObject*& Object, int32_t& Id) {
  Id = 0;
  Object = nullptr;
  if (!Run.P.ReadInteger(Id)) return false;
  if (Id != 0) Object = FWorld->GetObjectByUniqId(Id);
  return true;
}

// A package that is not from a client may act for every player. For a client a null Player never
// matches, so a sender whose Allowed is null cannot act for an object without a player either.
bool TXRecordManager::MayActFor(const TExecution& Run, const TXPlayer* Player) const {
  return !Run.FromClient || (Player && Player == Run.Allowed);
}

// Records carry only X and Z, so the height is found by a ray cast in the receiver's own world and
// raised by cRecordPlacementLift. The position is set silently and then reported through one
// CoordinateChanged call.
void TXRecordManager::PlaceObject(TXGameObject* Object, float X, float Z) {
  float height = 0;
  FWorld->RayCastHeight(height, X, Z);
  Object->Position()->SetVector4NoNotify(X, height + cRecordPlacementLift, Z, 1);
  Object->CoordinateChanged(Object->Position());
}

// ---- Gates --------------------------------------------------------------------------------------

TXRecordManager::TGate TXRecordManager::GateFor(TGateKind Kind) const {
  // The pair is {Record, Effect}: whether to write a record, and whether the operation takes
  // effect on this side. With recording switched off, operations act and leave no record.
  if (FMode == 0 || !RecordEnabled || !RecordGroupEnabled) return {false, true};
  // Mode 1 records nothing and lets operations act only while a package is being executed, so that
  // changes come from the records alone.
  if (FMode == 1) return {false, FExecuting};
  if (FMode == 3) {
    if (GetGameState() < 3) return {false, true};
    // On a side that is not the host, orders and settings act while a package executes, but a
    // formation does not. Outside execution nothing acts; settings and formations are recorded,
    // orders are not.
    if (!IsHostSide()) {
      if (FExecuting) return {false, Kind != TGateKind::Formation};
      return {Kind != TGateKind::Order, false};
    }
  }
  // Reached, for instance, in mode 2 and, from game state 3 on, by the host in mode 3: the
  // operation is both recorded and carried out.
  return {true, true};
}

bool TXRecordManager::RecordingAllowed() const {
  if (!RecordEnabled) return false;
  if (FMode == 2) return true;
  // Custom and synch records ask for game state 3 exactly, while GateFor lets higher states
  // through as well.
  return FMode == 3 && GetGameState() == 3;
}

// ---- Group records ------------------------------------------------------------------------------

bool TXRecordManager::RecordFormationSettings(TXPlayerGroup* Group) {
  const TGate gate = GateFor(TGateKind::Settings);
  TXRecordGroups* groups = FWorld->GetGroups();
  if (gate.Record && groups && Group) {
    FCurrent->WriteByte(acFormationSettings);
    if (WriteGroupReference(*FCurrent, Group)) {
      TXGroupFormationFields f;
      groups->GetFormation(Group, f);
      FCurrent->WriteBoolean(f.RandomOffset);
      FCurrent->WriteFloat(f.MinX);
      FCurrent->WriteFloat(f.MinY);
      FCurrent->WriteFloat(f.OffsetX);
      FCurrent->WriteFloat(f.OffsetY);
    }
    // Clearing the changed mark keeps RecordMoveKind from writing the same settings again ahead of
    // the next move.
    groups->SetFormationChanged(Group, false);
  }
  // The answer is the gate's Effect and does not tell whether a record was written.
  return gate.Effect;
}

// These 28 bytes, two vectors and a float, are common to move, wall and circle records;
// ExecuteMove reads them in the same order.
void TXRecordManager::WriteMoveCommon(TXPackage& Package, const TXGroupMoveFields& Fields) const {
  Package.WriteAffineVector(Fields.Center);
  Package.WriteAffineVector(Fields.Direction);
  Package.WriteFloat(Fields.Angle);
}

// Writes the code, group, seed and placement fields in the order ExecuteMove reads them. Target is
// used only for acGroupMove, so the wall and circle callers may pass null. A move without extra
// points takes 72 bytes: 6 for code, group and seed, 48 for four vectors, 4 for the angle, 2 for
// the flags and 12 for the target.
bool TXRecordManager::RecordMoveKind(uint8_t Code, TXPlayerGroup* Group, const TAffineVector* Target) {
  const TGate gate = GateFor(TGateKind::Order);
  TXRecordGroups* groups = FWorld->GetGroups();
  if (!gate.Record || !groups || !Group) return gate.Effect;
  // Has to come before the code byte, because RecordFormationSettings writes a whole record of its
  // own into the same package. The receiver then has the settings in place when it executes the
  // move.
  if (groups->GetFormationChanged(Group)) RecordFormationSettings(Group);
  TXPackage& p = *FCurrent;
  p.WriteByte(Code);
  if (!WriteGroupReference(p, Group)) return gate.Effect;
  WritePlayerSeed(p, Group);
  TXGroupMoveFields f;
  groups->GetMove(Group, f);
  if (Code == acGroupMove) {
    p.WriteAffineVector(f.MoveVector1);
    p.WriteAffineVector(f.MoveVector2);
    WriteMoveCommon(p, f);
    p.BeginWriteBitFields();
    // Thirteen flags fill two bytes. They carry no names, so a change of their order or number
    // must be made in ExecuteMove as well.
    for (bool b : {f.DesignTime, f.MakeCollectingPoints, f.SmoothPointsStart, f.SmoothPointsEnd, f.UseArrowAngle,
                   f.Circular, f.CircularOption, f.PermitWidthReflection, f.PermitHeightReflection, f.NearestPoint,
                   f.AdditingMode, f.CCDirToPos, f.ExtPointsBuild})
      p.WriteBit(b);
    p.EndWriteBitFields();
    // These floats are present only when the last flag is set, and the reader uses that flag to
    // know whether to expect them.
    if (f.ExtPointsBuild) {
      p.WriteFloat(f.ExtPointsAngle);
      p.WriteFloat(f.ExtPointsMinDist);
      p.WriteFloat(f.ExtPointsMaxDist);
    }
    p.WriteAffineVector(*Target);
  } else {
    WriteMoveCommon(p, f);
    p.BeginWriteBitFields();
    for (bool b : {f.DesignTime, f.UseArrowAngle, f.Circular, f.CircularOption}) p.WriteBit(b);
    p.EndWriteBitFields();
  }
  return gate.Effect;
}

bool TXRecordManager::RecordGroupMove(TXPlayerGroup* Group, const TAffineVector& Target) {
  return RecordMoveKind(acGroupMove, Group, &Target);
}
bool TXRecordManager::RecordGroupWall(TXPlayerGroup* Group) { return RecordMoveKind(acGroupWall, Group, nullptr); }
bool TXRecordManager::RecordGroupCircle(TXPlayerGroup* Group) { return RecordMoveKind(acGroupCircle, Group, nullptr); }

bool TXRecordManager::RecordGridSettings(TXPlayerGroup* Group) {
  const TGate gate = GateFor(TGateKind::Settings);
  TXRecordGroups* groups = FWorld->GetGroups();
  if (gate.Record && groups && Group) {
    TXPackage& p = *FCurrent;
    p.WriteByte(acGridSettings);
    if (WriteGroupReference(p, Group)) {
      TXGroupGridFields f;
      groups->GetGrid(Group, f);
      // Nine bytes follow the reference, in the order ExecuteGrid reads them; the three flags
      // share the last byte.
      p.WriteSmallInt(f.Columns);
      p.WriteByte(f.Format);
      p.WriteSmallInt(f.MinCols);
      p.WriteSmallInt(f.MaxCols);
      p.WriteByte(f.DefragModes);
      p.BeginWriteBitFields();
      for (bool b : {f.UsePriorities, f.NeedDefragmentation, f.GridAfterDefrag}) p.WriteBit(b);
      p.EndWriteBitFields();
    }
  }
  return gate.Effect;
}

bool TXRecordManager::RecordApplyFormation(TXPlayerGroup* Group) {
  const TGate gate = GateFor(TGateKind::Formation);
  TXRecordGroups* groups = FWorld->GetGroups();
  if (!gate.Record || !groups || !Group) return gate.Effect;
  TXPackage& p = *FCurrent;
  p.WriteByte(acApplyFormation);
  if (!WriteGroupReference(p, Group)) return gate.Effect;
  TXGroupFormationTarget t;
  groups->GetFormationTarget(Group, t);
  p.WriteFloat(t.Angle);
  p.WriteAffineVector(t.Position);
  p.WriteSmallInt(t.Columns);
  p.WriteBoolean(t.Additive);
  p.WriteBoolean(t.StretchWallMode);
  if (t.StretchWallMode) {
    // Capped because the count travels as a signed 16-bit value.
    const int32_t n = std::min<int32_t>(groups->GetMemberCount(Group), INT16_MAX);
    p.WriteSmallInt(int16_t(n));
    TXWallCellService* walls = WallCellService();
    // Each member counted in n gets an entry, even when it wants no wall cell, since
    // ExecuteApplyFormation pairs entries with members by index.
    for (int32_t i = 0; i < n; ++i) {
      TXWallCellName cell;
      TXGameObject* member = groups->GetMember(Group, i);
      TXCastleWallCell* wanted = member && member->HasOwnTrackPoint() ? member->TrackPoint()->WantWallCell : nullptr;
      // When a lookup fails, or the name is longer than its 8-bit length can state, the name is
      // emptied, because a cut name would no longer identify the cell. An empty name takes one
      // byte and no row or column follows it.
      if (!wanted || !walls || !walls->DescribeWallCell(wanted, cell.BlockName, cell.Row, cell.Column) ||
          cell.BlockName.size() > 255)
        cell.BlockName.clear();
      p.WriteShortString(cell.BlockName);
      if (!cell.BlockName.empty()) {
        p.WriteSmallInt(cell.Row);
        p.WriteSmallInt(cell.Column);
      }
    }
  }
  return gate.Effect;
}

// The waypoint records share this layout: code, group reference and, for acDeleteWaypoint alone, a
// 16-bit index. The 0 that the other callers pass is not written.
bool TXRecordManager::RecordGroupOnly(uint8_t Code, TXPlayerGroup* Group, int32_t Index) {
  const TGate gate = GateFor(TGateKind::Order);
  if (gate.Record && FWorld->GetGroups() && Group) {
    FCurrent->WriteByte(Code);
    if (WriteGroupReference(*FCurrent, Group) && Code == acDeleteWaypoint) FCurrent->WriteSmallInt(int16_t(Index));
  }
  return gate.Effect;
}

bool TXRecordManager::RecordAddWaypoint(TXPlayerGroup* Group) { return RecordGroupOnly(acAddWaypoint, Group, 0); }
bool TXRecordManager::RecordClearWaypoints(TXPlayerGroup* Group) { return RecordGroupOnly(acClearWaypoints, Group, 0); }
bool TXRecordManager::RecordDeleteWaypoint(TXPlayerGroup* Group, int32_t Index) {
  return RecordGroupOnly(acDeleteWaypoint, Group, Index);
}

// ---- Object records -----------------------------------------------------------------------------

bool TXRecordManager::RecordObjectMovement(TXGameObject* Object) {
  // An object outside a group is let through without a record.
  if (!Object || !Object->Group) return true;
  const TGate gate = GateFor(TGateKind::Order);
  if (gate.Record) {
    TXPackage& p = *FCurrent;
    const TKVRCoordinates& d = *Object->Direction();
    const TKVRCoordinates& pos = *Object->Position();
    p.WriteByte(acObjectMovement);
    p.WriteInteger(Object->UniqueId);
    p.WriteFloat(AngleFromCosSin(d.X(), d.Z()));
    // The track index travels as one byte, and an object without a track point of its own sends 0.
    p.WriteByte(uint8_t(Object->HasOwnTrackPoint() ? Object->TrackPoint()->GetCurrentPointIndex() : 0));
    p.WriteFloat(pos.X());
    p.WriteFloat(pos.Z());
  }
  return gate.Effect;
}

bool TXRecordManager::AllowTrackProgress(TXGameObject* Object) {
  // Asks the gate that RecordObjectMovement uses but writes nothing; objects without a group pass
  // here too.
  return !Object || !Object->Group || GateFor(TGateKind::Order).Effect;
}

// Gathers the objects marked with cSynchPending into a single acObjectStates record. In mode 3
// only the host does so, in line with ExecuteObjectStates, which refuses this record from a
// client.
void TXRecordManager::RecordObjectStates() {
  if (!RecordEnabled || !(FMode == 2 || (FMode == 3 && IsHostSide()))) return;
  TXPackage& p = *FCurrent;
  int32_t count = 0, countAt = -1;
  for (int32_t i = FWorld->GetObjectSlotCount() - 1; i >= 0; --i) {
    TXGameObject* o = FWorld->GetObjectAt(i);
    if (!o || !(o->StatesTagFlags & cSynchPending)) continue;
    // The record is begun at the first pending object, so a pass that finds none writes nothing.
    if (count == 0) {
      p.WriteByte(acObjectStates);
      p.WriteInt24(FSavedSeed);
      // Remembers where the count goes, as an offset in the whole buffer. In an otherwise empty
      // package the code lies at 14, the seed at 15 to 17 and the count at 18. The 0 written next
      // is replaced after the loop, once the number is known.
      countAt = p.GetBufferSize();
      p.WriteInteger(0);
    }
    ++count;
    // The tag-changed bit is sent whatever the object had, since the tag is always written. The
    // flags precede the optional fields because the reader learns from them which ones follow.
    const uint8_t flags = o->StatesTagFlags | cSynchTagChanged;
    p.WriteInteger(o->UniqueId);
    p.WriteByte(flags);
    p.WriteInteger(o->StatesTag);
    if (flags & cSynchTargetObject) WriteObjectReference(p, o->StateTargetObject());
    if (flags & cSynchTargetPosition) {
      p.WriteFloat(o->StateTargetPosition().X);
      p.WriteFloat(o->StateTargetPosition().Z);
    }
    if (flags & cSynchArrowAngle) p.WriteFloat(o->StateTargetArrowAngle());
    // Only the pending mark is dropped, so the object stays out of later records until it is
    // marked again.
    o->StatesTagFlags &= uint8_t(~cSynchPending);
  }
  // The four bytes end inside the payload already written, so the package size and its length stay
  // as they are.
  if (count > 0) p.WriteBufferAt(&count, sizeof(count), countAt);
}

// ---- Custom and synch records -------------------------------------------------------------------

uint8_t TXRecordManager::OwnerKind(const TXStateMachine* Machine) const {
  TXScriptObject* owner = Machine ? Machine->Owner() : nullptr;
  if (!owner) return rokNone;
  // The type tests come before the comparisons with the GUI root and the map owner, so an owner
  // that fits both is recorded by its type.
  if (dynamic_cast<TXGameObject*>(owner)) return rokObject;
  if (dynamic_cast<TXPlayerGroup*>(owner)) return rokGroup;
  if (dynamic_cast<TXPlayer*>(owner)) return rokPlayer;
  if (owner == FWorld->GetGuiRoot()) return rokGui;
  if (owner == FWorld->GetMapOwner()) return rokMap;
  return rokNone;
}

// A custom or synch record is built in a pooled package of its own and joined to FCurrent only by
// CloseRecord. Records written to FCurrent in the meantime therefore land whole in front of it,
// not in its middle.
TXPackage* TXRecordManager::OpenRecord(uint8_t Code, uint8_t Kind) {
  FOpen = AcquirePackage();
  // A pooled package comes back with its old contents, so Init is needed before the writers can
  // start a fresh payload.
  FOpen->Init(0);
  FOpen->WriteByte(Code);
  FOpen->WriteByte(Kind);
  FOpenCode = Code;
  FOpenKind = Kind;
  return FOpen;
}

// Needs an open record. Only the payload is copied, without the header, so the record continues
// the sequence in FCurrent. Clearing FOpen lets the next Begin call through.
void TXRecordManager::CloseRecord(uint8_t Terminator) {
  FOpen->WriteByte(Terminator);
  FCurrent->AppendPayload(*FOpen);
  ReleasePackage(FOpen);
  FOpen = nullptr;
  FOpenMachine = nullptr;
  FOpenOwner = nullptr;
}

// The GUI root and the map write nothing, because the kind byte alone names them. The static cast
// for rokPlayer relies on Kind having come from OwnerKind for this same owner.
void TXRecordManager::WriteOwner(TXPackage& Package, uint8_t Kind, TXScriptObject* Owner) {
  switch (Kind) {
    case rokGroup: WriteGroupReference(Package, dynamic_cast<TXPlayerGroup*>(Owner)); break;
    case rokObject: WriteObjectReference(Package, Owner); break;
    case rokPlayer: {
      const int32_t i = static_cast<TXPlayer*>(Owner)->GetIndex();
      Package.WriteByte(i < 0 || i >= cNoReference ? cNoReference : uint8_t(i));
      break;
    }
    default: break;
  }
}

bool TXRecordManager::BeginCustomPackage(TXStateMachine* Machine, int32_t StateIndex) {
  // Custom and synch records share FOpen, so only one of either can be under construction.
  if (FOpen) {
    DebugLogError("TXRecordManager.BeginCustomPackage in progress");
    return false;
  }
  if (!Machine || !Machine->Owner() || !RecordingAllowed()) return false;
  if (StateIndex < 0 || StateIndex >= Machine->GetStateCount()) return false;
  const uint8_t kind = OwnerKind(Machine);
  // An owner that no reference can name is not an error: the answer is true with nothing open, and
  // EndCustomPackage then finds nothing to close.
  if (kind == rokNone) return true;
  TXPackage& p = *OpenRecord(acCustom, kind);
  FOpenMachine = Machine;
  FOpenOwner = Machine->Owner();
  WriteOwner(p, kind, FOpenOwner);
  p.WriteInteger(StateIndex);
  // A fixed zero that ExecuteCustom demands before it runs the state. Fields added to the open
  // package after it are left for the state itself to read.
  p.WriteByte(0);
  return true;
}

void TXRecordManager::EndCustomPackage() {
  // The code test keeps this call from closing a synch record. ExecuteCustom expects the 1
  // directly after the fields that the state consumed.
  if (FOpen && FOpenCode == acCustom) CloseRecord(1);
}

bool TXRecordManager::BeginSynch(TXStateMachine* Machine) {
  if (FOpen) {
    DebugLogError("TXRecordManager.BeginSynch in progress");
    return false;
  }
  if (!Machine || !Machine->Owner() || !RecordingAllowed()) return false;
  const uint8_t kind = OwnerKind(Machine);
  // A map owner is left out as well, since ExecuteSynch has no case for that kind.
  if (kind == rokNone || kind == rokMap) return true;
  TXPackage& p = *OpenRecord(acSynch, kind);
  FOpenMachine = Machine;
  FOpenOwner = Machine->Owner();
  if (kind == rokGroup) {
    auto* group = dynamic_cast<TXPlayerGroup*>(FOpenOwner);
    TXRecordGroups* groups = FWorld->GetGroups();
    if (WriteGroupReference(p, group)) {
      WritePlayerSeed(p, group);
      TXScriptObject* target = groups->GetStateTargetObject(group);
      // The kind byte tells the reader whether a group reference, an object id or nothing follows.
      // A target of another type is written as none.
      if (auto* g = dynamic_cast<TXPlayerGroup*>(target)) {
        p.WriteByte(rokGroup);
        WriteGroupReference(p, g);
      } else if (dynamic_cast<TXGameObject*>(target)) {
        p.WriteByte(rokObject);
        WriteObjectReference(p, target);
      } else {
        p.WriteByte(rokNone);
      }
      p.WriteAffineVector(groups->GetStateTargetPosition(group));
      p.WriteFloat(groups->GetStateTargetArrowAngle(group));
    }
  } else if (kind == rokObject) {
    auto* o = static_cast<TXGameObject*>(FOpenOwner);
    // Packed coordinates run from minus half to plus half the map size; on a map 1000 wide one
    // step is about 0.015. The reader scales by its own map's size, so both sides need maps of
    // equal size.
    const float w = FWorld->GetMapWidth() / 2, h = FWorld->GetMapHeight() / 2;
    WriteObjectReference(p, o);
    p.WritePackedFloat(o->Position()->X(), -w, w);
    p.WritePackedFloat(o->Position()->Z(), -h, h);
  } else {
    WriteOwner(p, kind, FOpenOwner);
  }
  return true;
}

void TXRecordManager::SynchState(int32_t Index) {
  if (!SynchOpen()) return;
  // An entry is a type byte followed by its data. ExecuteSynch applies entries in the order
  // written, so values meant for a state must be recorded ahead of it.
  FOpen->WriteByte(seState);
  FOpen->WriteSmallInt(int16_t(Index));
}

namespace {

// The variable entry of a synch record is written only for a variable of the stack, and with
// OnlyChanged only when the variable carries its changed mark.
bool VariableWanted(const TXStateMachine* Machine, int32_t Index, bool OnlyChanged) {
  // INT16_MAX is the largest index the 16-bit field can carry, so a variable above it is left out.
  // The bit with value 2 in the variable's kind is the changed mark.
  if (!Machine || !Machine->GetVariables().IndexValid(Index) || Index > INT16_MAX) return false;
  return !OnlyChanged || (Machine->GetVariables().GetKind(Index) & 2);
}

}  // namespace

void TXRecordManager::SynchIntValue(int32_t Index, bool OnlyChanged) {
  if (!SynchOpen() || !VariableWanted(FOpenMachine, Index, OnlyChanged)) return;
  FOpen->WriteByte(seIntValue);
  FOpen->WriteSmallInt(int16_t(Index));
  // The value is taken from the machine at the moment of this call; a later change needs another
  // entry.
  FOpen->WriteInteger(FOpenMachine->GetIntValueInd(Index));
}

void TXRecordManager::SynchFloatValue(int32_t Index, bool OnlyChanged) {
  if (!SynchOpen() || !VariableWanted(FOpenMachine, Index, OnlyChanged)) return;
  FOpen->WriteByte(seFloatValue);
  FOpen->WriteSmallInt(int16_t(Index));
  FOpen->WriteFloat(FOpenMachine->GetFloatValueInd(Index));
}

void TXRecordManager::SynchStringValue(int32_t Index, bool OnlyChanged) {
  if (!SynchOpen() || !VariableWanted(FOpenMachine, Index, OnlyChanged)) return;
  FOpen->WriteByte(seStringValue);
  FOpen->WriteSmallInt(int16_t(Index));
  FOpen->WriteString(FOpenMachine->GetValueInd(Index));
}

void TXRecordManager::SynchIntRegister(int32_t Number) {
  // An out-of-range number is ignored here, because ExecuteSynch would fail the whole package over
  // it.
  if (!SynchOpen() || Number < 0 || Number >= cRecordRegisterCount) return;
  FOpen->WriteByte(seIntRegister);
  FOpen->WriteByte(uint8_t(Number));
  FOpen->WriteInteger(IntRegisters[Number]);
}

void TXRecordManager::SynchFloatRegister(int32_t Number) {
  if (!SynchOpen() || Number < 0 || Number >= cRecordRegisterCount) return;
  FOpen->WriteByte(seFloatRegister);
  FOpen->WriteByte(uint8_t(Number));
  FOpen->WriteFloat(FloatRegisters[Number]);
}

void TXRecordManager::SynchStringRegister(int32_t Number) {
  if (!SynchOpen() || Number < 0 || Number >= cRecordRegisterCount) return;
  FOpen->WriteByte(seStringRegister);
  FOpen->WriteByte(uint8_t(Number));
  FOpen->WriteString(StringRegisters[Number]);
}

void TXRecordManager::EndSynch() {
  // The 0 must equal seEnd, the entry on which ExecuteSynch stops.
  if (SynchOpen()) CloseRecord(0);
}

// ---- Execution ----------------------------------------------------------------------------------

bool TXRecordManager::ExecutePackage(TXPackage& Package, bool FromClient) {
  TExecution run{Package, FromClient, nullptr};
  // The sender id leads to the client info, and its name to the player. If a step fails, Allowed
  // stays null and MayActFor refuses that client.
  if (FromClient)
    if (const TXLanClientInfoBase* client = FindClientInfo(Package.GetSender()); client && !client->Spectator)
      if (TXPlayers* players = FWorld->GetPlayers()) run.Allowed = players->FindPlayer(client->PlayerName);
  // Starts at the first record even if the package has been read before.
  Package.Seek(0);
  while (Package.GetRemaining() > 0) {
    const uint8_t code = Package.ReadByte();
    // Tested before dispatch, because the default case of ExecuteRecord takes whatever code has no
    // case of its own.
    if (code >= cActionCodeCount) {
      DebugLogError("Invalid action id");
      return false;
    }
    TResult result = TResult::Failed;
    try {
      result = ExecuteRecord(code, run);
    } catch (...) {
      // A script fault or a failed read inside an executor ends the package like a bad record.
      result = TResult::Failed;
    }
    // Records carry no length, so after a refused or failed one the start of the next cannot be
    // found and the rest is dropped. Records executed before it stay in effect.
    if (result == TResult::Refused) {
      DebugLogError(Format("Refused action of client %d", int32_t(Package.GetSender())));
      return false;
    }
    if (result == TResult::Failed) {
      DebugLogError("Invalid action format");
      return false;
    }
  }
  return true;
}

TXRecordManager::TResult TXRecordManager::ExecuteRecord(uint8_t Code, TExecution& Run) {
  switch (Code) {
    case acCustom: return ExecuteCustom(Run);
    case acFormationSettings: return ExecuteFormation(Run);
    case acGroupMove:
    case acGroupWall:
    case acGroupCircle: return ExecuteMove(Code, Run);
    case acGridSettings: return ExecuteGrid(Run);
    case acApplyFormation: return ExecuteApplyFormation(Run);
    case acObjectMovement: return ExecuteObjectMovement(Run);
    case acSynch: return ExecuteSynch(Run);
    case acObjectStates: return ExecuteObjectStates(Run);
    // A new action code needs a case above: ExecuteWaypoint runs anything other than add and clear
    // as a deletion.
    default: return ExecuteWaypoint(Code, Run);
  }
}

TXRecordManager::TResult TXRecordManager::ExecuteFormation(TExecution& Run) {
  TXPlayerGroup* group = nullptr;
  if (!ReadGroup(Run, group)) return TResult::Failed;
  TXGroupFormationFields f;
  TXPackage& p = Run.P;
  // All fields are read before anything is changed, so a record that ends early leaves the group
  // as it was.
  if (!(p.ReadBoolean(f.RandomOffset) && p.ReadFloat(f.MinX) && p.ReadFloat(f.MinY) && p.ReadFloat(f.OffsetX) &&
        p.ReadFloat(f.OffsetY)))
    return TResult::Failed;
  TXRecordGroups& groups = *FWorld->GetGroups();
  if (!MayActFor(Run, groups.GetPlayer(group))) return TResult::Refused;
  groups.SetFormation(group, f);
  // A host executing a client's settings records them again, so that the peers receive them with
  // the move that follows; elsewhere the settings are simply in place.
  if (GateFor(TGateKind::Settings).Record)
    RecordFormationSettings(group);
  else
    groups.SetFormationChanged(group, false);
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteMove(uint8_t Code, TExecution& Run) {
  TXPlayerGroup* group = nullptr;
  if (!ReadGroup(Run, group)) return TResult::Failed;
  TXPackage& p = Run.P;
  int32_t seed = 0;
  TXGroupMoveFields f;
  TAffineVector target{0, 0, 0};
  bool ok = p.ReadInt24(seed);
  // The two move vectors exist only in acGroupMove records. Once ok is false, the && chains read
  // nothing more.
  if (Code == acGroupMove) ok = ok && p.ReadAffineVector(f.MoveVector1) && p.ReadAffineVector(f.MoveVector2);
  ok = ok && p.ReadAffineVector(f.Center) && p.ReadAffineVector(f.Direction) && p.ReadFloat(f.Angle);
  if (!ok) return TResult::Failed;
  p.BeginReadBitFields();
  if (Code == acGroupMove) {
    for (bool* b : {&f.DesignTime, &f.MakeCollectingPoints, &f.SmoothPointsStart, &f.SmoothPointsEnd,
                    &f.UseArrowAngle, &f.Circular, &f.CircularOption, &f.PermitWidthReflection,
                    &f.PermitHeightReflection, &f.NearestPoint, &f.AdditingMode, &f.CCDirToPos, &f.ExtPointsBuild})
      ok = ok && p.ReadBit(*b);
  } else {
    for (bool* b : {&f.DesignTime, &f.UseArrowAngle, &f.Circular, &f.CircularOption}) ok = ok && p.ReadBit(*b);
  }
  p.EndReadBitFields();
  if (ok && Code == acGroupMove) {
    if (f.ExtPointsBuild)
      ok = p.ReadFloat(f.ExtPointsAngle) && p.ReadFloat(f.ExtPointsMinDist) && p.ReadFloat(f.ExtPointsMaxDist);
    ok = ok && p.ReadAffineVector(target);
  }
  TXGroupPlanner* planner = FWorld->GetPlanner();
  // Up to here only local variables were filled, so a failed read or an absent planner leaves the
  // seed and the group's move fields untouched.
  if (!ok || !planner) return TResult::Failed;
  TXRecordGroups& groups = *FWorld->GetGroups();
  TXPlayer* player = groups.GetPlayer(group);
  if (!MayActFor(Run, player)) return TResult::Refused;
  // Set before planning, so that the planner runs with the seed the sender's player had when the
  // order was recorded.
  if (player) player->Seed = seed;
  if (Code != acGroupMove) {
    // Wall and circle placements restore only their own fields.
    TXGroupMoveFields all;
    // Starts from the group's present fields and replaces the seven that the record carried.
    // Without this merge SetMove would receive move vectors and flags that were never read into f.
    groups.GetMove(group, all);
    all.Center = f.Center;
    all.Direction = f.Direction;
    all.Angle = f.Angle;
    all.DesignTime = f.DesignTime;
    all.UseArrowAngle = f.UseArrowAngle;
    all.Circular = f.Circular;
    all.CircularOption = f.CircularOption;
    f = all;
  }
  groups.SetMove(group, f, Code == acGroupMove);
  if (Code == acGroupMove)
    planner->PlanMove(group, target);
  else if (Code == acGroupWall)
    planner->MoveAsWall(group);
  else
    planner->MoveAsCircle(group);
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteGrid(TExecution& Run) {
  TXPlayerGroup* group = nullptr;
  if (!ReadGroup(Run, group)) return TResult::Failed;
  TXPackage& p = Run.P;
  TXGroupGridFields f;
  bool ok = p.ReadSmallInt(f.Columns) && p.ReadByte(f.Format) && p.ReadSmallInt(f.MinCols) &&
            p.ReadSmallInt(f.MaxCols) && p.ReadByte(f.DefragModes);
  p.BeginReadBitFields();
  for (bool* b : {&f.UsePriorities, &f.NeedDefragmentation, &f.GridAfterDefrag}) ok = ok && p.ReadBit(*b);
  p.EndReadBitFields();
  // The flag reads feed the same ok, so one test covers the whole record before the group is
  // touched.
  if (!ok) return TResult::Failed;
  TXRecordGroups& groups = *FWorld->GetGroups();
  if (!MayActFor(Run, groups.GetPlayer(group))) return TResult::Refused;
  groups.SetGridAndUpdate(group, f);
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteApplyFormation(TExecution& Run) {
  TXPlayerGroup* group = nullptr;
  if (!ReadGroup(Run, group)) return TResult::Failed;
  TXPackage& p = Run.P;
  TXGroupFormationTarget t;
  if (!(p.ReadFloat(t.Angle) && p.ReadAffineVector(t.Position) && p.ReadSmallInt(t.Columns) &&
        p.ReadBoolean(t.Additive) && p.ReadBoolean(t.StretchWallMode)))
    return TResult::Failed;
  std::vector<TXWallCellName> cells;
  if (t.StretchWallMode) {
    int16_t n = 0;
    // Each entry takes at least one byte, the length of its name, so a count above the remaining
    // bytes cannot be genuine. Testing before the resize keeps the allocation in proportion to the
    // package.
    if (!p.ReadSmallInt(n) || n < 0 || n > p.GetRemaining()) return TResult::Failed;
    cells.resize(size_t(n));
    for (TXWallCellName& c : cells) {
      if (!p.ReadShortString(c.BlockName)) return TResult::Failed;
      // Row and column follow only a name that is not empty, as RecordApplyFormation wrote them.
      if (!c.BlockName.empty() && !(p.ReadSmallInt(c.Row) && p.ReadSmallInt(c.Column))) return TResult::Failed;
    }
  }
  TXRecordGroups& groups = *FWorld->GetGroups();
  if (!MayActFor(Run, groups.GetPlayer(group))) return TResult::Refused;
  groups.SetFormationTarget(group, t);
  TXWallCellService* walls = WallCellService();
  // The group may have another number of members here than at the sender; surplus entries or
  // members are passed over.
  const int32_t members = std::min<int32_t>(int32_t(cells.size()), groups.GetMemberCount(group));
  for (int32_t i = 0; i < members; ++i) {
    const TXWallCellName& c = cells[size_t(i)];
    TXGameObject* member = groups.GetMember(group, i);
    if (c.BlockName.empty() || !member || !walls) continue;
    if (TXCastleWallCell* cell = walls->FindWallCell(c.BlockName, c.Row, c.Column))
      member->EnsureOwnTrackPoint()->SetWantWallCell(cell);
  }
  // Comes last, so that the target and the wanted wall cells are in place when the formation is
  // applied.
  groups.ApplyFormation(group);
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteWaypoint(uint8_t Code, TExecution& Run) {
  TXPlayerGroup* group = nullptr;
  if (!ReadGroup(Run, group)) return TResult::Failed;
  int16_t index = 0;
  // Only a deletion carries an index; reading one for the other codes would eat into the next
  // record.
  if (Code == acDeleteWaypoint && !Run.P.ReadSmallInt(index)) return TResult::Failed;
  TXRecordGroups& groups = *FWorld->GetGroups();
  if (!MayActFor(Run, groups.GetPlayer(group))) return TResult::Refused;
  if (Code == acAddWaypoint)
    groups.AddWaypoint(group);
  else if (Code == acClearWaypoints)
    groups.ClearWaypoints(group);
  else
    groups.DeleteWaypoint(group, index);
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteObjectMovement(TExecution& Run) {
  TXGameObject* o = nullptr;
  int32_t id = 0;
  float angle = 0, x = 0, z = 0;
  uint8_t point = 0;
  TXPackage& p = Run.P;
  if (!ReadObject(Run, o, id) || !o) return TResult::Failed;
  if (!(p.ReadFloat(angle) && p.ReadByte(point) && p.ReadFloat(x) && p.ReadFloat(z))) return TResult::Failed;
  // A client may not move an object without a group; RecordObjectMovement writes no record for
  // one.
  if (!MayActFor(Run, o->Player) || (Run.FromClient && !o->Group)) return TResult::Refused;
  TKVRCoordinates* d = o->Direction();
  // Rebuilds X as the sine and Z as the cosine of the angle: 0 gives X 0 and Z 1, a quarter turn
  // gives X 1 and Z 0. Y and W keep their values.
  d->SetVector4NoNotify(std::sin(angle), d->Y(), std::cos(angle), d->W());
  o->CoordinateChanged(d);
  // The point index and the position must both be set before the stop test below, which compares
  // them with the end of the track.
  if (o->HasOwnTrackPoint()) o->TrackPoint()->SetCurrentPointIndex(point);
  PlaceObject(o, x, z);
  // The receiver's member holds on its points and so never stops by itself: a step that puts it on
  // the end point of a once-only track, or a follower on its slot behind a resting flagman, is the
  // sender's stop (the record carries no movement mode).
  if (o->HasOwnTrackPoint()) {
    TXTrackPoint* tp = o->TrackPoint();
    const int32_t end = tp->GetEndPointIndex();
    // A follower in a group asks RestsOnFollowSlot. Otherwise the track must be once-only, the
    // index at its end and the object within EpsilonDistance of that point: end 4, index 4 and
    // distance 0.3 with an epsilon of 0.5 is a stop, index 3 is not. Testing end >= 0 first keeps
    // GetPoint from a negative index.
    const bool stops =
        tp->FollowTheFlagman >= 0 && o->Group
            ? tp->RestsOnFollowSlot()
            : tp->GetMovementMode() == mmDoTrackOnce && end >= 0 && tp->GetCurrentPointIndex() == end &&
                  PlanarDistance(o->GetWorldPosition(), tp->GetPoint(end)->Position) <= tp->EpsilonDistance;
    if (stops) tp->SetMovementMode(mmNone);
  }
  return TResult::Ok;
}

TXRecordManager::TResult TXRecordManager::ExecuteObjectStates(TExecution& Run) {
  // Only the host synchronises object states.
  if (Run.FromClient) return TResult::Refused;
  TXPackage& p = Run.P;
  // The smallest entry is 4 bytes of id, 1 of flags and 4 of tag, so with 100 bytes left a count
  // of 11 passes and 12 fails.
  int32_t seed = 0, count = 0;
  // An object's entry takes at least its id, its flags and its tag.
  if (!p.ReadInt24(seed) || !p.ReadInteger(count) || count < 0 || count > p.GetRemaining() / 9)
    return TResult::Failed;
  // Goes into the field from which RecordObjectStates writes its seed, so both sides then hold the
  // same value.
  FSavedSeed = seed;
  for (int32_t i = 0; i < count; ++i) {
    TXGameObject* o = nullptr;
    int32_t id = 0, tag = 0;
    uint8_t flags = 0;
    if (!ReadObject(Run, o, id)) return TResult::Failed;
    // An unknown object ends the package, while an unknown target further down is passed on as
    // null. Entries before this one have already been applied.
    if (!o) {
      DebugLogError(Format("Invalid synch package: unknown gameobject %d", id));
      return TResult::Failed;
    }
    if (!p.ReadByte(flags) || !p.ReadInteger(tag)) return TResult::Failed;
    o->SetStatesTag(tag);
    if (flags & cSynchTargetObject) {
      TXGameObject* target = nullptr;
      int32_t targetId = 0;
      if (!ReadObject(Run, target, targetId)) return TResult::Failed;
      o->SetStateTargetObject(target);
    }
    if (flags & cSynchTargetPosition) {
      float x = 0, z = 0;
      if (!p.ReadFloat(x) || !p.ReadFloat(z)) return TResult::Failed;
      o->SetStateTargetPosition2D(x, z);
    }
    if (flags & cSynchArrowAngle) {
      float a = 0;
      if (!p.ReadFloat(a)) return TResult::Failed;
      o->SetStateTargetArrowAngle(a);
    }
    // The sender's pending mark arrives with the flags and is removed; if it stayed, this side
    // would take the object for one still waiting to be recorded.
    o->StatesTagFlags = uint8_t((flags & ~cSynchPending) | cSynchTagChanged);
  }
  return TResult::Ok;
}

namespace {

// The owner a custom or synch record names, found again after every state run (a state may free
// it): the machine to run and what the owner's runs go through.
struct TRecordOwner {
  uint8_t Kind = rokNone;
  TXPlayerGroup* Group = nullptr;
  TXGameObject* Object = nullptr;
  TXPlayer* Player = nullptr;
  // Null when the owner has no machine, which ExecuteCustom answers with a failure.
  TXStateMachine* Machine = nullptr;
  // The player the owner belongs to (nil for the GUI root and the map).
  TXPlayer* OwnerPlayer = nullptr;
};

}  // namespace

TXRecordManager::TResult TXRecordManager::ExecuteCustom(TExecution& Run) {
  // Finds the owner and its machine, checks the state index and the right to act, runs the state
  // and then expects the closing byte.
  TXPackage& p = Run.P;
  uint8_t kind = 0;
  if (!p.ReadByte(kind)) return TResult::Failed;
  TRecordOwner owner;
  owner.Kind = kind;
  switch (kind) {
    case rokGroup:
      if (!ReadGroup(Run, owner.Group)) return TResult::Failed;
      owner.Machine = owner.Group->GetStateMachine();
      owner.OwnerPlayer = FWorld->GetGroups()->GetPlayer(owner.Group);
      break;
    case rokObject: {
      int32_t id = 0;
      if (!ReadObject(Run, owner.Object, id) || !owner.Object) return TResult::Failed;
      owner.Machine = owner.Object->GetStateMachine();
      owner.OwnerPlayer = owner.Object->Player;
      break;
    }
    case rokPlayer: {
      uint8_t i = 0;
      TXPlayers* players = FWorld->GetPlayers();
      if (!p.ReadByte(i) || !players || !(owner.Player = players->GetPlayer(i))) return TResult::Failed;
      owner.Machine = &owner.Player->GlobalStateMachine();
      owner.OwnerPlayer = owner.Player;
      break;
    }
    case rokGui: owner.Machine = FWorld->GetGuiMachine(); break;
    case rokMap: owner.Machine = FWorld->GetMapMachine(); break;
    default: return TResult::Failed;
  }
  int32_t index = -1;
  uint8_t zero = 1;
  // Both variables start with values that fail the test. The index is checked against the state
  // count of this side's machine, which may differ from the sender's.
  if (!owner.Machine || !p.ReadInteger(index) || index < 0 || index >= owner.Machine->GetStateCount() ||
      !p.ReadByte(zero) || zero != 0)
    return TResult::Failed;
  if ((kind == rokGroup || kind == rokObject || kind == rokPlayer) && !MayActFor(Run, owner.OwnerPlayer))
    return TResult::Refused;
  // The state reads its own fields through FReadPackage, from the position reached here. The
  // previous value is kept so that a run nested in another gives the outer one its package back.
  TXPackage* previous = FReadPackage;
  FReadPackage = &p;
  struct TRestore {
    TXPackage*& Slot;
    TXPackage* Previous;
    // Runs on every way out, a script exception included, so FReadPackage does not go on pointing
    // at a finished package.
    ~TRestore() { Slot = Previous; }
  } restore{FReadPackage, previous};
  owner.Machine->ExecuteStateByIndex(index);
  // The state has to consume exactly the fields the sender wrote; only then is the next byte the 1
  // that EndCustomPackage put there.
  uint8_t end = 0;
  return p.ReadByte(end) && end == 1 ? TResult::Ok : TResult::Failed;
}

TXRecordManager::TResult TXRecordManager::ExecuteSynch(TExecution& Run) {
  TXPackage& p = Run.P;
  uint8_t kind = 0;
  if (!p.ReadByte(kind)) return TResult::Failed;
  TXRecordGroups* groups = FWorld->GetGroups();
  TXPlayerGroup* group = nullptr;
  TXGameObject* object = nullptr;
  // Watches the object across state runs, since the raw pointer alone cannot show that a state has
  // freed it.
  TComponentRef<TXGameObject> objectRef;
  TXPlayer* player = nullptr;
  TXStateMachine* machine = nullptr;
  // Kept so that stillThere can look the group up again by its indices before it touches the
  // pointer.
  uint8_t groupRef[2] = {0, 0};
  switch (kind) {
    case rokGroup: {
      if (!ReadGroupRef(p, groupRef[0], groupRef[1], group) || !group) return TResult::Failed;
      int32_t seed = 0;
      uint8_t targetKind = 0;
      TXScriptObject* target = nullptr;
      TAffineVector position{0, 0, 0};
      float arrow = 0;
      if (!p.ReadInt24(seed) || !p.ReadByte(targetKind)) return TResult::Failed;
      if (targetKind == rokGroup) {
        // A target group that is not there reads as none.
        TXPlayerGroup* g = nullptr;
        uint8_t tp = 0, ti = 0;
        if (!ReadGroupRef(p, tp, ti, g)) return TResult::Failed;
        target = g;
      } else if (targetKind == rokObject) {
        TXGameObject* o = nullptr;
        int32_t id = 0;
        if (!ReadObject(Run, o, id)) return TResult::Failed;
        target = o;
      } else if (targetKind != rokNone) {
        return TResult::Failed;
      }
      if (!p.ReadAffineVector(position) || !p.ReadFloat(arrow)) return TResult::Failed;
      player = groups->GetPlayer(group);
      // Comes after the whole owner block is read and before the seed and the targets change, so a
      // refused record leaves no trace in the group.
      if (!MayActFor(Run, player)) return TResult::Refused;
      if (player) player->Seed = seed;
      groups->SetStateTargetObject(group, target);
      groups->SetStateTargetPosition(group, position);
      groups->SetStateTargetArrowAngle(group, arrow);
      machine = group->GetStateMachine();
      break;
    }
    case rokObject: {
      int32_t id = 0;
      if (!ReadObject(Run, object, id)) return TResult::Failed;
      const float w = FWorld->GetMapWidth() / 2, h = FWorld->GetMapHeight() / 2;
      float x = 0, z = 0;
      if (!p.ReadPackedFloat(x, -w, w) || !p.ReadPackedFloat(z, -h, h)) return TResult::Failed;
      // An object that is not found ends the package here; there is no machine to which the
      // entries that follow could apply.
      if (!object) return TResult::Failed;
      if (!MayActFor(Run, object->Player)) return TResult::Refused;
      PlaceObject(object, x, z);
      objectRef = object;
      machine = object->GetStateMachine();
      break;
    }
    case rokPlayer: {
      uint8_t i = 0;
      TXPlayers* players = FWorld->GetPlayers();
      if (!p.ReadByte(i) || !players || !(player = players->GetPlayer(i))) return TResult::Failed;
      if (!MayActFor(Run, player)) return TResult::Refused;
      machine = &player->GlobalStateMachine();
      break;
    }
    case rokGui: machine = FWorld->GetGuiMachine(); break;
    default: return TResult::Failed;
  }
  if (!machine) return TResult::Failed;
  // Finds the owner again after a state run: a state may have freed it.
  const auto stillThere = [&]() -> bool {
    switch (kind) {
      case rokGroup: {
        TXPlayers* players = FWorld->GetPlayers();
        TXPlayer* pl = players ? players->GetPlayer(groupRef[0]) : nullptr;
        // The pointers are compared before group is used, so its machine is asked for only when
        // the lookup still gives the same group.
        if (!pl || pl->Groups().GetGroup(groupRef[1]) != group) return false;
        // Fetched again because the entries that follow work on machine.
        machine = group->GetStateMachine();
        return machine != nullptr;
      }
      case rokObject: return objectRef.Get() && (machine = object->GetStateMachine()) != nullptr;
      case rokPlayer: {
        TXPlayers* players = FWorld->GetPlayers();
        return players && players->IndexOfPlayer(player) >= 0;
      }
      default: return (machine = FWorld->GetGuiMachine()) != nullptr;
    }
  };
  for (;;) {
    // Entries take effect one by one until seEnd. A bad entry does not undo the earlier ones, and
    // a payload that runs out before seEnd fails.
    uint8_t entry = 0;
    if (!p.ReadByte(entry)) return TResult::Failed;
    switch (entry) {
      case seEnd: return TResult::Ok;
      case seState: {
        int16_t index = 0;
        // The index is tested against the machine as it is now, which stillThere may have renewed
        // after the last state.
        if (!p.ReadSmallInt(index) || index < 0 || index >= machine->GetStateCount()) return TResult::Failed;
        if (kind == rokGroup)
          group->ExecuteStateIndex(index);
        else if (kind == rokObject)
          object->ExecuteStateByIndex(index);
        else if (kind == rokPlayer)
          player->RunGlobalState(index);
        else
          FWorld->RunGuiState(index);
        // Later entries use both the owner and its machine, so the record goes on only while both
        // exist.
        if (!stillThere()) return TResult::Failed;
        break;
      }
      case seIntValue:
      case seFloatValue:
      case seStringValue: {
        int16_t index = 0;
        if (!p.ReadSmallInt(index)) return TResult::Failed;
        if (entry == seIntValue) {
          int32_t v = 0;
          if (!p.ReadInteger(v)) return TResult::Failed;
          // Variables are addressed by index without a name, so their order must be the same on
          // both sides.
          machine->SetIntValueInd(index, v);
        } else if (entry == seFloatValue) {
          float v = 0;
          if (!p.ReadFloat(v)) return TResult::Failed;
          machine->SetFloatValueInd(index, v);
        } else {
          std::string v;
          if (!p.ReadString(v)) return TResult::Failed;
          machine->Variables()->SetValueInd(index, v);
        }
        break;
      }
      case seIntRegister:
      case seFloatRegister:
      case seStringRegister: {
        uint8_t number = 0;
        if (!p.ReadByte(number)) return TResult::Failed;
        // The number comes from the package and indexes the register arrays, so it is tested
        // before the value is read into them.
        if (number >= cRecordRegisterCount) {
          DebugLogError("Invalid synch action");
          return TResult::Failed;
        }
        bool ok = true;
        // The value is read straight into the register. A string that does not fit in what is left
        // leaves its register empty, because ReadCountedString clears the text first.
        if (entry == seIntRegister)
          ok = p.ReadInteger(IntRegisters[number]);
        else if (entry == seFloatRegister)
          ok = p.ReadFloat(FloatRegisters[number]);
        else
          ok = p.ReadString(StringRegisters[number]);
        if (!ok) return TResult::Failed;
        break;
      }
      default: DebugLogError("Invalid synch action"); return TResult::Failed;
    }
  }
}

}  // namespace kvr
