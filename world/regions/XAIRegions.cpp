#include "world/regions/XAIRegions.h"

#include <algorithm>
#include <utility>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRCadencer.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// The smallest region record around its machine: a name, the flag, four bounds, the polling
// fields, then four names, the scan mode and two more names.
constexpr size_t cMinRegionHead = 4 + 1 + 16 + 1 + 4 + 4;
constexpr size_t cMinRegionTail = 4 + 4 + 4 + 1 + 4 + 4;

// The managers that live; main thread only.
std::vector<TXAIRegionManager*>& LiveManagers() {
  static std::vector<TXAIRegionManager*> managers;
  return managers;
}

TXGroup* GroupOf(const TXGameObject& AObject) { return dynamic_cast<TXGroup*>(AObject.Group); }

std::string PlayerNameOf(const TXGameObject& AObject) { return AObject.Player ? AObject.Player->Name : std::string(); }

void SwapInverted(float& AMin, float& AMax) {
  if (AMin > AMax) std::swap(AMin, AMax);
}

}  // namespace

std::string AIRegionScanModeName(TXAIRegionScanMode AMode) {
  return AMode == airsmGroups ? "airsmGroups" : "airsmGameObjects";
}

TXAIRegionScanMode AIRegionScanModeOf(std::string_view AName) {
  return SameText(AName, "airsmGroups") ? airsmGroups : airsmGameObjects;
}

// ---- TXAIRegion ---------------------------------------------------------------------------------

TXAIRegion::TXAIRegion(TCollection* ACollection)
    : TCollectionItem(ACollection),
      FStateMachine(std::make_unique<TXStateMachine>()),
      FScanPlayer(std::make_unique<TXPlayerRef>()),
      FSelf(std::make_shared<TXAIRegion*>(this)) {
  Name = Format("AIRegion%d", Index());
  FStateMachine->SetOwner(this);
  SetBounds(-1, -1, 1, 1);
}

TXAIRegion::~TXAIRegion() {
  *FSelf = nullptr;
  ReleaseSectors();
}

TXAIRegions* TXAIRegion::Regions() const { return dynamic_cast<TXAIRegions*>(Collection()); }

TXAIRegionManager* TXAIRegion::Manager() const {
  TXAIRegions* regions = Regions();
  return regions ? regions->AIRegionManager() : nullptr;
}

TXSpacePartition* TXAIRegion::SpacePartition() const {
  TXAIRegionManager* m = Manager();
  return m ? m->SpacePartition() : nullptr;
}

TXPlayers* TXAIRegion::Players() const {
  TXAIRegionManager* m = Manager();
  return m ? m->Players() : nullptr;
}

TXDateTimeManager* TXAIRegion::DateTimeManager() const {
  TXPlayers* players = Players();
  return players ? players->GetDateTimeManager() : nullptr;
}

// ---- Sectors ----

void TXAIRegion::ChangeCounts(int32_t ADelta) {
  TXSpacePartition* p = SpacePartition();
  if (!p) return;
  for (int32_t r = FMinYIndex; r <= FMaxYIndex; ++r)
    for (int32_t c = FMinXIndex; c <= FMaxXIndex; ++c)
      if (TXSpaceSector* s = p->GetSector(c, r)) s->SetAIRegionCount(std::max(0, s->AIRegionCount() + ADelta));
}

void TXAIRegion::ReleaseSectors() {
  ChangeCounts(-1);
  FMinXIndex = FMinYIndex = 1;
  FMaxXIndex = FMaxYIndex = 0;
}

void TXAIRegion::RegisterSectors() {
  TXSpacePartition* p = SpacePartition();
  if (!p) return;
  FMinXIndex = p->ColumnAt(FMinX);
  FMaxXIndex = p->ColumnAt(FMaxX);
  FMinYIndex = p->RowAt(FMinY);
  FMaxYIndex = p->RowAt(FMaxY);
  ChangeCounts(1);
}

void TXAIRegion::SetBounds(float AMinX, float AMinY, float AMaxX, float AMaxY) {
  ReleaseSectors();
  FMinX = AMinX, FMinY = AMinY, FMaxX = AMaxX, FMaxY = AMaxY;
  RegisterSectors();
  if (Enabled && !ScanObjects) Scan(false, true);
}

void TXAIRegion::NormalizeBounds() {
  if (FMinX <= FMaxX && FMinY <= FMaxY) return;
  float minX = FMinX, minY = FMinY, maxX = FMaxX, maxY = FMaxY;
  SwapInverted(minX, maxX);
  SwapInverted(minY, maxY);
  SetBounds(minX, minY, maxX, maxY);
}

bool TXAIRegion::Meets(const TXSectorRange& ARange) const {
  if (ARange.Empty()) return false;
  auto in = [this](int32_t c, int32_t r) {
    return c >= FMinXIndex && c <= FMaxXIndex && r >= FMinYIndex && r <= FMaxYIndex;
  };
  return in(ARange.FirstColumn, ARange.FirstRow) || in(ARange.LastColumn, ARange.FirstRow) ||
         in(ARange.LastColumn, ARange.LastRow) || in(ARange.FirstColumn, ARange.LastRow);
}

bool TXAIRegion::Overlaps(const TXSectorRange& ARange) const {
  return !ARange.Empty() && ARange.FirstColumn <= FMaxXIndex && ARange.LastColumn >= FMinXIndex &&
         ARange.FirstRow <= FMaxYIndex && ARange.LastRow >= FMinYIndex;
}

bool TXAIRegion::IsInside(TXGameObject& AObject) const {
  const auto* entry = dynamic_cast<const TXSpaceChild*>(AObject.SpaceChild());
  return entry && Meets(entry->SectorRange());
}

bool TXAIRegion::Passes(TXGameObject& AObject, const TXSpaceChild* AEntry) {
  if (UseInitialized && (!AObject.Player || !AObject.Properties())) return false;
  if (UsePlayableObj && !AObject.GetPlayableObject()) return false;
  if (UseVisible && !AObject.GetVisible()) return false;
  if (UseCollision && !(AEntry && AEntry->GetDetection())) return false;
  if (UseScanPlayer)
    if (TXPlayer* player = ScanPlayer(); player && AObject.Player != player) return false;
  return true;
}

// ---- Machine and names ----

void TXAIRegion::SetStateMachine(const TXStateMachine* ASource) {
  FStateMachine->Assign(ASource);
  FStateMachine->SetOwner(this);
}

std::string TXAIRegion::OnProgress() const { return FStateMachine->GetCurrentStateName(); }
void TXAIRegion::SetOnProgress(std::string_view AName) { FStateMachine->SwitchTo(AName); }

TXPlayer* TXAIRegion::ScanPlayer() {
  if (TXPlayer* player = FScanPlayer->Get()) return player;
  if (FScanPlayerName.empty()) return nullptr;
  TXPlayers* players = Players();
  if (!players) return nullptr;
  TXPlayer* found = players->FindPlayer(FScanPlayerName);
  if (found)
    *FScanPlayer = TXPlayerRef(found);
  else
    FScanPlayerName.clear();
  return found;
}

void TXAIRegion::SetScanPlayer(TXPlayer* APlayer) {
  *FScanPlayer = TXPlayerRef(APlayer);
  FScanPlayerName = APlayer ? APlayer->Name : std::string();
}

void TXAIRegion::SetScanPlayerName(std::string_view AName) {
  *FScanPlayer = TXPlayerRef();
  FScanPlayerName.assign(AName);
}

TDSFunction* TXAIRegion::Resolve(const std::string& AName) const {
  return AName.empty() ? nullptr : GetDMScript()->FindFunction(AName);
}

void TXAIRegion::SetOnInclude(std::string_view AName) {
  FOnInclude.assign(AName);
  FIncludeFunction = ExecuteAsFunc ? Resolve(FOnInclude) : nullptr;
}

void TXAIRegion::SetOnDeclude(std::string_view AName) {
  FOnDeclude.assign(AName);
  FDecludeFunction = ExecuteAsFunc ? Resolve(FOnDeclude) : nullptr;
}

// ---- Lists ----

TXGameObject* TXAIRegion::GetObject(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < ObjectCount() ? FObjects[size_t(AIndex)].Object : nullptr;
}

TXGroup* TXAIRegion::GetGroup(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GroupCount() ? FGroups[size_t(AIndex)].Group : nullptr;
}

int32_t TXAIRegion::GroupObjectCount(const TXGroup* AGroup) const {
  for (const TGroupEntry& g : FGroups)
    if (g.Group == AGroup) return g.Count;
  return 0;
}

int32_t TXAIRegion::IndexOfObject(const TXGameObject* AObject) const {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i].Object == AObject) return int32_t(i);
  return -1;
}

bool TXAIRegion::Add(TXGameObject* AObject, bool ACheckPresent) {
  if (ACheckPresent && IndexOfObject(AObject) >= 0) return false;
  TXGroup* group = GroupOf(*AObject);
  FObjects.push_back({AObject, group});
  bool groupEntered = false;
  if (group) {
    auto it = std::find_if(FGroups.begin(), FGroups.end(), [&](const TGroupEntry& g) { return g.Group == group; });
    if (it == FGroups.end()) {
      FGroups.push_back({group, 1});
      groupEntered = true;
    } else {
      ++it->Count;
    }
  }
  return ScanMode == airsmGameObjects || groupEntered;
}

bool TXAIRegion::ReleaseGroupEntry(TXGroup* AGroup) {
  if (!AGroup) return false;
  auto it = std::find_if(FGroups.begin(), FGroups.end(), [&](const TGroupEntry& g) { return g.Group == AGroup; });
  if (it == FGroups.end()) return false;
  if (--it->Count > 0) return false;
  FGroups.erase(it);
  return true;
}

bool TXAIRegion::ReleaseGroup(TXGroup* AGroup) { return ReleaseGroupEntry(AGroup) && ScanMode == airsmGroups; }

bool TXAIRegion::RemoveAt(int32_t AIndex) {
  TXGroup* group = FObjects[size_t(AIndex)].Group;
  const bool groupLeft = ReleaseGroupEntry(group);
  FObjects.erase(FObjects.begin() + AIndex);
  return ScanMode == airsmGameObjects || groupLeft;
}

void TXAIRegion::ClearObjects() {
  FObjects.clear();
  FGroups.clear();
}

void TXAIRegion::ForgetObject(TXGameObject* AObject) {
  const int32_t index = IndexOfObject(AObject);
  if (index >= 0) RemoveAt(index);
}

void TXAIRegion::ForgetGroup(const TXGroup* AGroup) {
  if (!AGroup) return;
  for (TEntry& e : FObjects)
    if (e.Group == AGroup) e.Group = nullptr;
  FGroups.erase(std::remove_if(FGroups.begin(), FGroups.end(), [&](const TGroupEntry& g) { return g.Group == AGroup; }),
                FGroups.end());
}

void TXAIRegion::ObjectLeavesGroup(TXGameObject* AObject) {
  const int32_t index = IndexOfObject(AObject);
  if (index < 0) return;
  TEntry& entry = FObjects[size_t(index)];
  TXGroup* group = std::exchange(entry.Group, nullptr);
  if (ReleaseGroup(group)) Deliver(AObject, false);
}

// The first index whose item passes the test; -1 when none.
template <class TList, class TTest> static int32_t FirstIndex(const TList& AList, TTest ATest) {
  for (size_t i = 0; i < AList.size(); ++i)
    if (ATest(AList[i])) return int32_t(i);
  return -1;
}

int32_t TXAIRegion::IndexOfPlayerObject(std::string_view APlayerName) const {
  return FirstIndex(FObjects, [&](const TEntry& e) { return SameText(PlayerNameOf(*e.Object), APlayerName); });
}

int32_t TXAIRegion::IndexOfPlayerObjectByBaseName(std::string_view APlayerName, std::string_view ABaseName) const {
  return FirstIndex(FObjects, [&](const TEntry& e) {
    return SameText(PlayerNameOf(*e.Object), APlayerName) && SameText(e.Object->GetBaseName(), ABaseName);
  });
}

int32_t TXAIRegion::IndexOfPlayerGroup(std::string_view APlayerName) const {
  return FirstIndex(FGroups, [&](const TGroupEntry& g) { return SameText(g.Group->GetPlayerName(), APlayerName); });
}

int32_t TXAIRegion::IndexOfPlayerGroupByName(std::string_view APlayerName, std::string_view AGroupName) const {
  return FirstIndex(FGroups, [&](const TGroupEntry& g) {
    return SameText(g.Group->GetPlayerName(), APlayerName) && SameText(g.Group->Name, AGroupName);
  });
}

// ---- Scanning and events ----

void TXAIRegion::Scan(bool AClear, bool ANotify) {
  TXSpacePartition* partition = SpacePartition();
  if (!partition || FMinX > FMaxX || FMinY > FMaxY) return;
  TXAIRegionManager* manager = Manager();
  const std::shared_ptr<TXAIRegion*> life = FSelf;
  // 1. What is listed.
  if (AClear) {
    if (ANotify) {
      std::vector<TXGameObject*> listed;
      listed.reserve(FObjects.size());
      for (const TEntry& e : FObjects) listed.push_back(e.Object);
      TXAIRegionManager::TWatch watch(manager, listed);
      for (TXGameObject* o : listed) {
        if (!o) continue;
        Deliver(o, false);
        if (!*life) return;
      }
    }
    ClearObjects();
  } else {
    for (int32_t i = ObjectCount() - 1; i >= 0; --i) {
      if (i >= ObjectCount()) continue;  // a handler emptied the list meanwhile
      TXGameObject* o = FObjects[size_t(i)].Object;
      if (IsInside(*o) && Passes(*o, dynamic_cast<const TXSpaceChild*>(o->SpaceChild()))) continue;
      if (RemoveAt(i) && ANotify) {
        Deliver(o, false);
        if (!*life) return;
      }
    }
  }
  // 2. The covered sectors' game objects; while notifying, they are collected first so that the
  // handlers can move, free and make objects without disturbing the walk.
  partition = SpacePartition();
  if (!partition) return;
  std::vector<TXGameObject*> found;
  for (int32_t r = FMinYIndex; r <= FMaxYIndex; ++r)
    for (int32_t c = FMinXIndex; c <= FMaxXIndex; ++c) {
      TXSpaceSector* sector = partition->GetSector(c, r);
      if (!sector) continue;
      for (TXSpaceChild* child : sector->Children()) {
        auto* o = dynamic_cast<TXGameObject*>(child->SceneObject());
        if (!o || o->Destroying() || child->Dead() || !Passes(*o, child)) continue;
        if (ANotify)
          found.push_back(o);
        else
          Add(o, true);
      }
    }
  if (!ANotify) return;
  TXAIRegionManager::TWatch watch(manager, found);
  for (size_t i = 0; i < found.size(); ++i) {
    TXGameObject* o = found[i];
    if (!o) continue;
    // Earlier handlers may have moved it out or changed what the filter sees.
    const auto* entry = dynamic_cast<const TXSpaceChild*>(o->SpaceChild());
    if (!entry || !Overlaps(entry->SectorRange()) || !Passes(*o, entry)) continue;
    if (Add(o, true)) {
      Deliver(o, true);
      if (!*life) return;
    }
  }
}

void TXAIRegion::Progress(double ADeltaTime, double ANewTime) {
  (void)ANewTime;
  if (!Enabled || Interval <= 0) return;
  TXDateTimeManager* clock = DateTimeManager();
  if (!clock) return;
  DeltaTime = float(double(DeltaTime) + double(clock->CurrentIntervalFactor()) * (ADeltaTime * 1000.0) / double(Interval));
  if (DeltaTime <= 1.0f) return;
  DeltaTime = 0;
  if (!ScanObjects) return;
  Scan(true, false);
  FStateMachine->Progress();
}

void TXAIRegion::ObjectMoved(TXSpaceChild& AEntry, const TXSectorRange& AOld) {
  if (ScanObjects || !Enabled) return;
  auto* object = dynamic_cast<TXGameObject*>(AEntry.SceneObject());
  if (!object) return;
  const bool passes = Passes(*object, &AEntry);
  const bool wasIn = Meets(AOld);
  if (!passes && !wasIn) return;
  const bool isIn = Meets(AEntry.SectorRange());
  if ((isIn && !passes) || isIn == wasIn) return;
  const int32_t index = IndexOfObject(object);
  if (index < 0) {
    if (isIn && Add(object, false)) Deliver(object, true);
  } else if (!isIn && RemoveAt(index)) {
    Deliver(object, false);
  }
}

void TXAIRegion::UpdateObject(TXGameObject* AObject, bool ANotify) {
  if (!AObject) return;
  const auto* entry = dynamic_cast<const TXSpaceChild*>(AObject->SpaceChild());
  const bool passes = Passes(*AObject, entry);
  const bool isIn = entry && Meets(entry->SectorRange());
  const int32_t index = IndexOfObject(AObject);
  if (index < 0) {
    if (passes && isIn && Add(AObject, false) && ANotify) Deliver(AObject, true);
  } else if ((!isIn || !passes) && RemoveAt(index) && ANotify) {
    Deliver(AObject, false);
  }
}

// ---- Delivery ----

void TXAIRegion::RunHandler(TXGameObject& AObject, bool AInclude) {
  const std::string& name = AInclude ? FOnInclude : FOnDeclude;
  if (name.empty()) return;
  if (ExecuteAsFunc) {
    TDSFunction*& function = AInclude ? FIncludeFunction : FDecludeFunction;
    if (!function) function = Resolve(name);
    if (function) CallScriptHandler(function, {uint32_t(ScriptHandle()), uint32_t(AObject.ScriptHandle())});
    return;
  }
  const int32_t handle = ScanMode == airsmGroups ? TXGroup::GetHandle(GroupOf(AObject)) : AObject.ScriptHandle();
  if (TXIntRegisterWriter write = IntRegisterWriter()) write(0, handle);
  if (TXStringRegisterWriter write = StringRegisterWriter()) write(0, Name);
  FStateMachine->SetValue("Handle", IntToStr(handle));
  FStateMachine->SetValue("Name", Name);
  const std::string state = name;  // the state may rename the handler
  FStateMachine->ExecuteStateByName(state);
}

void TXAIRegion::Deliver(TXGameObject* AObject, bool AInclude) {
  TXAIRegionManager* manager = Manager();
  const std::shared_ptr<TXAIRegion*> life = FSelf;
  std::shared_ptr<TXAIRegionManager*> managerLife;
  std::shared_ptr<TXAIRegion*> formerRegion;
  bool formerInclude = false;
  if (manager) {
    managerLife = manager->FSelf;
    formerRegion = std::exchange(manager->FCurrent, FSelf);
    formerInclude = std::exchange(manager->FCurrentInclude, AInclude);
  }
  {
    std::vector<TXGameObject*> watched{AObject};
    TXAIRegionManager::TWatch watch(manager, watched);
    RunHandler(*AObject, AInclude);
    // 3. The notify state runs on the group (group mode) or on the object.
    if (TXGameObject* object = watched[0]; *life && object && !OnNotify.empty()) {
      const std::string state = OnNotify;
      if (ScanMode == airsmGameObjects)
        object->ExecuteState(state);
      else if (TXGroup* group = GroupOf(*object))
        group->ExecuteState(state);
    }
  }
  if (managerLife && *managerLife) {
    manager->FCurrent = std::move(formerRegion);
    manager->FCurrentInclude = formerInclude;
  }
}

// ---- Copies and stored forms ----

void TXAIRegion::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXAIRegion*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  if (source == this) return;
  ReleaseSectors();
  Name = source->Name;
  Enabled = source->Enabled;
  FMinX = source->FMinX, FMinY = source->FMinY, FMaxX = source->FMaxX, FMaxY = source->FMaxY;
  FObjects = source->FObjects;
  FGroups = source->FGroups;
  FStateMachine->Assign(source->FStateMachine.get());
  FStateMachine->SetOwner(this);
  FStateMachine->SwitchTo(source->OnProgress());
  ScanObjects = source->ScanObjects;
  Interval = source->Interval;
  DeltaTime = source->DeltaTime;
  *FScanPlayer = *source->FScanPlayer;
  FScanPlayerName = source->FScanPlayerName;
  OnNotify = source->OnNotify;
  FOnInclude = source->FOnInclude;
  FOnDeclude = source->FOnDeclude;
  FIncludeFunction = source->FIncludeFunction;
  FDecludeFunction = source->FDecludeFunction;
  ExecuteAsFunc = source->ExecuteAsFunc;
  ScanMode = source->ScanMode;
  UseCollision = source->UseCollision, UseScanPlayer = source->UseScanPlayer;
  UseInitialized = source->UseInitialized, UsePlayableObj = source->UsePlayableObj, UseVisible = source->UseVisible;
  SetBounds(FMinX, FMinY, FMaxX, FMaxY);
}

void TXAIRegion::SaveToStream(TStream& AStream, int32_t AVersion) {
  TStream* s = &AStream;
  WriteStreamString(s, Name);
  AStream.WriteValue(uint8_t(Enabled));
  for (float v : {FMinX, FMinY, FMaxX, FMaxY}) AStream.WriteValue(v);
  AStream.WriteValue(uint8_t(ScanObjects));
  AStream.WriteValue(Interval);
  AStream.WriteValue(DeltaTime);
  FStateMachine->SaveToStream(s);
  WriteStreamString(s, OnNotify);
  WriteStreamString(s, OnProgress());
  WriteStreamString(s, FScanPlayerName);
  AStream.WriteValue(uint8_t(ScanMode));
  WriteStreamString(s, FOnInclude);
  WriteStreamString(s, FOnDeclude);
  if (AVersion > 5) AStream.WriteValue(uint8_t(ExecuteAsFunc));
  if (AVersion > 6)
    for (bool v : {UseCollision, UseScanPlayer, UseInitialized, UsePlayableObj, UseVisible}) AStream.WriteValue(uint8_t(v));
}

void TXAIRegion::LoadFromStream(TStream& AStream, int32_t AVersion) {
  ReleaseSectors();
  {
    TKVRBoundedReader r(AStream);
    std::string name = r.String32();
    const bool enabled = r.Bool();
    float minX = r.Single(), minY = r.Single(), maxX = r.Single(), maxY = r.Single();
    const bool scanObjects = r.Bool();
    const int32_t interval = r.I32();
    const float deltaTime = r.Single();
    r.Check("AI region");
    r.SeekStreamToCursor();
    SwapInverted(minX, maxX);
    SwapInverted(minY, maxY);
    Name = std::move(name);
    Enabled = enabled;
    FMinX = minX, FMinY = minY, FMaxX = maxX, FMaxY = maxY;
    ScanObjects = scanObjects;
    Interval = interval;
    DeltaTime = deltaTime;
  }
  FStateMachine->LoadFromStream(&AStream);
  FStateMachine->SetOwner(this);
  ClearObjects();
  {
    TKVRBoundedReader r(AStream);
    OnNotify = r.String32();
    const std::string progress = r.String32();
    const std::string scanPlayer = r.String32();
    const uint8_t mode = r.U8();
    std::string include = r.String32();
    std::string declude = r.String32();
    if (AVersion > 5) ExecuteAsFunc = r.Bool();
    if (AVersion > 6)
      for (bool* v : {&UseCollision, &UseScanPlayer, &UseInitialized, &UsePlayableObj, &UseVisible}) *v = r.Bool();
    r.Check("AI region");
    r.SeekStreamToCursor();
    FStateMachine->SwitchTo(progress);
    SetScanPlayerName(scanPlayer);
    ScanMode = mode == airsmGameObjects ? airsmGameObjects : airsmGroups;
    FOnInclude = std::move(include);
    FOnDeclude = std::move(declude);
  }
  ResetFunctions();
  SetBounds(FMinX, FMinY, FMaxX, FMaxY);
}

void TXAIRegion::SaveToParser(TKVRParserStruct& ANode) {
  ANode.WriteString("Name", Name);
  ANode.WriteBoolean("Enabled", Enabled);
  ANode.WriteSingle("MinX", FMinX);
  ANode.WriteSingle("MinY", FMinY);
  ANode.WriteSingle("MaxX", FMaxX);
  ANode.WriteSingle("MaxY", FMaxY);
  ANode.WriteBoolean("ScanObjects", ScanObjects);
  ANode.WriteInteger("Interval", Interval);
  ANode.WriteSingle("DeltaTime", DeltaTime);
  FStateMachine->SaveToParserStruct(ANode.ForceChild("StateMachine"));
  ANode.WriteString("OnNotify", OnNotify);
  ANode.WriteString("OnProgress", OnProgress());
  ANode.WriteString("ScanPlayerName", FScanPlayerName);
  ANode.WriteString("ScanMode", AIRegionScanModeName(ScanMode));
  ANode.WriteString("OnInclude", FOnInclude);
  ANode.WriteString("OnDeclude", FOnDeclude);
  ANode.WriteBoolean("ExecuteAsFunc", ExecuteAsFunc);
  ANode.WriteBoolean("UseCollision", UseCollision);
  ANode.WriteBoolean("UseScanPlayer", UseScanPlayer);
  ANode.WriteBoolean("UseInitialized", UseInitialized);
  ANode.WriteBoolean("UsePlayableObj", UsePlayableObj);
  ANode.WriteBoolean("UseVisible", UseVisible);
}

void TXAIRegion::LoadFromParser(const TKVRParserStruct& ANode) {
  ReleaseSectors();
  Name = ANode.ReadString("Name", Name);
  Enabled = ANode.ReadBoolean("Enabled", Enabled);
  float minX = ANode.ReadSingle("MinX", FMinX), minY = ANode.ReadSingle("MinY", FMinY);
  float maxX = ANode.ReadSingle("MaxX", FMaxX), maxY = ANode.ReadSingle("MaxY", FMaxY);
  SwapInverted(minX, maxX);
  SwapInverted(minY, maxY);
  FMinX = minX, FMinY = minY, FMaxX = maxX, FMaxY = maxY;
  ScanObjects = ANode.ReadBoolean("ScanObjects", ScanObjects);
  Interval = ANode.ReadInteger("Interval", Interval);
  DeltaTime = ANode.ReadSingle("DeltaTime", DeltaTime);
  if (const TKVRParserStruct* machine = ANode.FindChild("StateMachine")) {
    FStateMachine->LoadFromParserStruct(machine, false);
    FStateMachine->SetOwner(this);
  }
  ClearObjects();
  // Older files name the notify and progress states differently.
  OnNotify = ANode.ReadString(ANode.FindChild("NotifyState") ? "NotifyState" : "OnNotify", OnNotify);
  const std::string progress = ANode.ReadString(ANode.FindChild("ExecuteState") ? "ExecuteState" : "OnProgress", OnProgress());
  FStateMachine->SwitchTo(progress);
  SetScanPlayerName(ANode.ReadString("ScanPlayerName", FScanPlayerName));
  ScanMode = AIRegionScanModeOf(ANode.ReadString("ScanMode", AIRegionScanModeName(ScanMode)));
  FOnInclude = ANode.ReadString("OnInclude", FOnInclude);
  FOnDeclude = ANode.ReadString("OnDeclude", FOnDeclude);
  ExecuteAsFunc = ANode.ReadBoolean("ExecuteAsFunc", ExecuteAsFunc);
  UseCollision = ANode.ReadBoolean("UseCollision", UseCollision);
  UseScanPlayer = ANode.ReadBoolean("UseScanPlayer", UseScanPlayer);
  UseInitialized = ANode.ReadBoolean("UseInitialized", UseInitialized);
  UsePlayableObj = ANode.ReadBoolean("UsePlayableObj", UsePlayableObj);
  UseVisible = ANode.ReadBoolean("UseVisible", UseVisible);
  ResetFunctions();
  SetBounds(FMinX, FMinY, FMaxX, FMaxY);
}

// ---- TXAIRegions --------------------------------------------------------------------------------

TXAIRegions::TXAIRegions(TXAIRegionManager* AManager)
    : TCollection(TCollection::ItemClassOf<TXAIRegion>()), FManager(AManager) {}

TXAIRegion* TXAIRegions::GetRegion(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? static_cast<TXAIRegion*>(Items(AIndex)) : nullptr;
}

TXAIRegion* TXAIRegions::AddRegion() { return static_cast<TXAIRegion*>(Add()); }

TXAIRegion* TXAIRegions::FindRegion(std::string_view AName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (TXAIRegion* r = GetRegion(i); SameText(r->Name, AName)) return r;
  return nullptr;
}

void TXAIRegions::ResetFunctions() {
  for (int32_t i = 0; i < Count(); ++i) GetRegion(i)->ResetFunctions();
}

// ---- TXAIRegionManager --------------------------------------------------------------------------

TXAIRegionManager::TWatch::TWatch(TXAIRegionManager* AManager, std::vector<TXGameObject*>& AList) : FList(&AList) {
  if (!AManager) return;
  FLife = AManager->FSelf;
  AManager->FWatches.push_back(FList);
}

TXAIRegionManager::TWatch::~TWatch() {
  if (!FLife || !*FLife) return;
  auto& watches = (*FLife)->FWatches;
  if (auto it = std::find(watches.rbegin(), watches.rend(), FList); it != watches.rend())
    watches.erase(std::next(it).base());
}

TXAIRegionManager::TXAIRegionManager(TComponent* AOwner)
    : TKVRUpdateAbleComponent(AOwner),
      FRegions(std::make_unique<TXAIRegions>(this)),
      FSelf(std::make_shared<TXAIRegionManager*>(this)) {
  LiveManagers().push_back(this);
}

TXAIRegionManager::~TXAIRegionManager() {
  auto& live = LiveManagers();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  SetCadencer(nullptr);
  SetSpacePartition(nullptr);
  FRegions.reset();
  *FSelf = nullptr;
}

TKVRCadencer* TXAIRegionManager::Cadencer() const { return FCadencer.Get(); }
TXPlayers* TXAIRegionManager::Players() const { return FPlayers.Get(); }
TXSpacePartition* TXAIRegionManager::SpacePartition() const { return FPartition.Get(); }

void TXAIRegionManager::SetCadencer(TKVRCadencer* ACadencer) {
  if (ACadencer == Cadencer()) return;
  if (TKVRCadencer* old = Cadencer()) old->UnSubscribe(this);
  FCadencer = ACadencer;
  if (ACadencer) ACadencer->Subscribe(this);
}

void TXAIRegionManager::SetPlayers(TXScriptPlayers* APlayers) { FPlayers = dynamic_cast<TXPlayers*>(APlayers); }

void TXAIRegionManager::SetSpacePartition(TXSpacePartition* APartition) {
  TXSpacePartition* old = SpacePartition();
  if (APartition == old) return;
  if (FRegions)
    for (int32_t i = 0; i < FRegions->Count(); ++i) FRegions->GetRegion(i)->ReleaseSectors();
  if (old) old->OnChildSectorsChanged = nullptr;
  FPartition = APartition;
  if (!APartition) return;
  APartition->OnChildSectorsChanged = [this](TXSpaceChild* AEntry, const TXSectorRange& AOld) {
    ObjectSectorsChanged(AEntry, AOld);
  };
  // Regions made or moved while there was no partition register now.
  if (FRegions)
    for (int32_t i = 0; i < FRegions->Count(); ++i)
      if (TXAIRegion* r = FRegions->GetRegion(i)) r->RegisterSectors();
}

void TXAIRegionManager::DoProgress(const TKVRProgressTimes& AProgress) {
  if (!FEnabled) return;
  const std::shared_ptr<TXAIRegionManager*> life = FSelf;
  for (int32_t i = FRegions->Count() - 1; i >= 0; --i) {
    if (TXAIRegion* r = FRegions->GetRegion(i)) r->Progress(AProgress.deltaTime, AProgress.newTime);
    if (!*life) return;
  }
}

void TXAIRegionManager::ObjectSectorsChanged(TXSpaceChild* AEntry, const TXSectorRange& AOld) {
  if (!FEnabled || !AEntry) return;
  auto* object = dynamic_cast<TXGameObject*>(AEntry->SceneObject());
  if (!object) return;
  const std::shared_ptr<TXAIRegionManager*> life = FSelf;
  // The handlers may free or move the object, and with it the entry: the walk goes on only while
  // the object lives and, when it held the entry, still holds it. (An entry the partition is
  // freeing no longer belongs to its object but lives until the notice returns.)
  const bool held = object->SpaceChild() == AEntry;
  std::vector<TXGameObject*> watched{object};
  TWatch watch(this, watched);
  for (int32_t i = FRegions->Count() - 1; i >= 0; --i) {
    if (!watched[0] || (held && object->SpaceChild() != AEntry)) return;
    if (TXAIRegion* r = FRegions->GetRegion(i)) r->ObjectMoved(*AEntry, AOld);
    if (!*life) return;
  }
}

void TXAIRegionManager::UpdateObject(TXGameObject* AObject, bool ANotify) {
  if (!AObject) return;
  const std::shared_ptr<TXAIRegionManager*> life = FSelf;
  std::vector<TXGameObject*> watched{AObject};
  TWatch watch(this, watched);
  for (int32_t i = FRegions->Count() - 1; i >= 0 && watched[0]; --i) {
    if (TXAIRegion* r = FRegions->GetRegion(i)) r->UpdateObject(watched[0], ANotify);
    if (!*life) return;
  }
}

void TXAIRegionManager::ObjectLeavesGroup(TXGameObject* AObject) {
  if (!AObject) return;
  const std::shared_ptr<TXAIRegionManager*> life = FSelf;
  std::vector<TXGameObject*> watched{AObject};
  TWatch watch(this, watched);
  for (int32_t i = FRegions->Count() - 1; i >= 0 && watched[0]; --i) {
    if (TXAIRegion* r = FRegions->GetRegion(i)) r->ObjectLeavesGroup(watched[0]);
    if (!*life) return;
  }
}

void TXAIRegionManager::ForgetObject(TXGameObject* AObject) {
  if (!AObject) return;
  for (std::vector<TXGameObject*>* list : FWatches) std::replace(list->begin(), list->end(), AObject, static_cast<TXGameObject*>(nullptr));
  for (int32_t i = 0; i < FRegions->Count(); ++i) FRegions->GetRegion(i)->ForgetObject(AObject);
}

void TXAIRegionManager::ForgetGroup(const TXGroup* AGroup) {
  for (int32_t i = 0; i < FRegions->Count(); ++i) FRegions->GetRegion(i)->ForgetGroup(AGroup);
}

void TXAIRegionManager::ScanAll() {
  const std::shared_ptr<TXAIRegionManager*> life = FSelf;
  for (int32_t i = FRegions->Count() - 1; i >= 0; --i) {
    TXAIRegion* r = FRegions->GetRegion(i);
    if (r && r->Enabled && !r->ScanObjects) r->Scan(false, true);
    if (!*life) return;
  }
}

void TXAIRegionManager::ObjectLeavesGroupEverywhere(TXGameObject* AObject) {
  // A handler may free managers: the list is read again after each.
  std::vector<std::shared_ptr<TXAIRegionManager*>> managers;
  for (TXAIRegionManager* m : LiveManagers()) managers.push_back(m->FSelf);
  for (const auto& m : managers)
    if (*m) (*m)->ObjectLeavesGroup(AObject);
}

void TXAIRegionManager::ForgetObjectEverywhere(TXGameObject* AObject) {
  for (TXAIRegionManager* m : LiveManagers()) m->ForgetObject(AObject);
}

void TXAIRegionManager::ForgetGroupEverywhere(const TXGroup* AGroup) {
  for (TXAIRegionManager* m : LiveManagers()) m->ForgetGroup(AGroup);
}

// ---- Stored forms ----

void TXAIRegionManager::SaveToStream(TStream& AStream, int32_t AVersion) {
  AStream.WriteValue(uint8_t(FEnabled));
  AStream.WriteValue(int32_t(FRegions->Count()));
  for (int32_t i = 0; i < FRegions->Count(); ++i) FRegions->GetRegion(i)->SaveToStream(AStream, AVersion);
}

void TXAIRegionManager::LoadFromStream(TStream& AStream, int32_t AVersion) {
  FRegions->Clear();
  // The records' readers view a memory stream in place; any other stream is copied once (each
  // reader would copy what remains of it), and left just after the bytes read.
  if (!StreamKeepsBytes(AStream)) {
    const int64_t start = AStream.Position();
    TMemoryStream bytes;
    if (const int64_t left = AStream.Size() - start; left > 0) bytes.CopyFrom(AStream, left);
    bytes.SetPosition(0);
    LoadFromStream(bytes, AVersion);
    AStream.SetPosition(start + bytes.Position());
    return;
  }
  int32_t count;
  {
    TKVRBoundedReader r(AStream);
    FEnabled = r.Bool();
    count = r.I32();
    r.Need(count, cMinRegionHead + cMinRegionTail);
    r.Check("AI region count");
    r.SeekStreamToCursor();
  }
  try {
    for (int32_t i = 0; i < count; ++i) FRegions->AddRegion()->LoadFromStream(AStream, AVersion);
  } catch (...) {
    FRegions->Clear();
    throw;
  }
}

void TXAIRegionManager::SaveToParser(TKVRParserStruct& ANode) {
  TKVRParserStruct* node = ANode.ForceChild("AIRegionManager");
  node->WriteBoolean("Enabled", FEnabled);
  TKVRParserStruct* regions = node->ForceChild("AIRegions");
  for (int32_t i = 0; i < FRegions->Count(); ++i) FRegions->GetRegion(i)->SaveToParser(*regions->ForceChild("*"));
}

void TXAIRegionManager::LoadFromParser(const TKVRParserStruct& ANode) {
  const TKVRParserStruct* node = ANode.FindChild("AIRegionManager");
  if (!node) return;
  FEnabled = node->ReadBoolean("Enabled", false);
  FRegions->Clear();
  if (const TKVRParserStruct* regions = node->FindChild("AIRegions"))
    for (const TKVRParserStruct* item : regions->Children()) FRegions->AddRegion()->LoadFromParser(*item);
}

bool TXAIRegionManager::SaveToFile(const std::string& AFileName) {
  TKVRParserEx document;
  TKVRParserStruct* root = document.AddSection(nullptr);
  SaveToParser(*root);
  return document.SaveToFile(AFileName);
}

void TXAIRegionManager::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  TKVRParserEx document;
  if (!document.LoadFromFile(AFileName)) {
    DebugLogError("TXAIRegionManager.LoadFromFile(" + AFileName + ") - damaged file");
    return;
  }
  if (TKVRParserStruct* root = document.GetSection(0)) LoadFromParser(*root);
}

}  // namespace kvr
