/*
 * Runs the objects of a player in groups that share one interval. The partition keeps the full
 * object list, a lookup table beside it and the owned sections; every section holds plain pointers
 * to its objects, and each object points back to its section. A tick enters the partition, walks
 * the sections from last to first, and a section whose interval has elapsed advances its objects
 * in batches, then calls its script function. That function is stored in the partition at the
 * section's index, so both lists must change together. Object code and script code may free
 * sections or the partition, so the loops check for that after each call.
 */
#include "world/players/XProgressPartition.h"

#include <algorithm>
#include <cmath>

#include "core/rtl/RtlStrings.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/runtime/XDMScript.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayerRoles.h"
#include "world/players/XPlayers.h"

namespace kvr {

// Returned by reference so callers can change the limit. It must stay at 1 or more: at 0 an
// ordinary batch would end where it starts and Pending would never fall.
int32_t& ProgressSectionMax() {
  static int32_t value = 1000;
  return value;
}

// A result of 0 files the object in a section that never runs, so a disabled object stays listed
// without being advanced.
int32_t ObjectProgressInterval(const TXGameObjectRole* object) {
  const TXStateMachineProperty* p = object->StateMachineProperty();
  if (!p || !p->Enabled) return 0;
  if (p->ProgressOption == smpoAlways || (p->ProgressOption == smpoActive && p->Active)) return p->Interval;
  return 0;
}

namespace {
// Searched from the end: objects are mostly removed last first.
int32_t LastIndexOf(const std::vector<TXGameObjectRole*>& list, const TXGameObjectRole* object) {
  for (size_t i = list.size(); i-- > 0;)
    if (list[i] == object) return int32_t(i);
  return -1;
}

// A fraction of an interval that elapsed in a step: the sum is formed in double and kept as a float.
float Accumulate(float accumulator, float rate, double deltaTime, int32_t intervalMs) {
  // At rate 1, a step of 0.05 s against an interval of 200 ms adds 50 / 200 = 0.25. The interval
  // is a divisor, so both callers return early on values below 1.
  return float(double(accumulator) + double(rate) * (deltaTime * 1000.0) / double(intervalMs));
}
}  // namespace

// ---- TXProgressSection ----------------------------------------------------------------------------

TXProgressSection::TXProgressSection(TXProgressPartition* partition, int32_t interval)
    : Interval(interval), FPartition(partition) {}

TXProgressSection::~TXProgressSection() { Clear(); }

void TXProgressSection::Progress(const TKVRProgressTimes& progress) {
  if (Interval < 1) return;
  Accumulator = Accumulate(Accumulator, FPartition->TimeRate(), progress.deltaTime, Interval);
  NewTime = progress.newTime;
  DeltaTime += progress.deltaTime;
  // A cycle starts only once the sum exceeds 1, but one already begun goes on at every step until
  // Pending is 0.
  if (Accumulator <= 1.0f && Pending <= 0) return;
  if (Pending <= 0 || Pending > ObjectCount()) Pending = ObjectCount();
  // With 2500 objects and a limit of 1000, three batches cover indices 2499 to 1500, 1499 to 500
  // and 499 to 0, leaving Pending at 1500, 500 and 0.
  int32_t last = std::max(0, Pending - ProgressSectionMax());
  // Whole intervals are dropped and the rest carries over: 2.3 leaves 0.3. A long step thus gives
  // one cycle, not two, while DeltaTime still holds the full time.
  const float frac = Accumulator - std::trunc(Accumulator);
  const TKVRProgressTimes times{DeltaTime, NewTime};
  // The objects' state code may free objects, this section, the partition or the player: indices
  // are checked against the list before each visit, and a freed section ends the batch.
  TKVRProgressPasses<TXProgressSection>::TPass watch(FFreeWatchers, {});
  if (FPartition->Resort) {
    // Cleared before any object runs, so a request made by state code during this batch survives
    // for a later one.
    FPartition->Resort = false;
    // A resort visits the whole list whatever Pending and the limit say, because any object may
    // have changed its interval.
    for (int32_t i = ObjectCount() - 1; i >= 0; --i) {
      if (i >= ObjectCount()) continue;
      if (FPrefetch) PrefetchMovesAhead(FObjects, size_t(i), true);
      TXGameObjectRole* object = FObjects[size_t(i)];
      const int32_t interval = ObjectProgressInterval(object);
      if (interval != Interval) {
        // Removal by index spares the search that AddObject would otherwise make in the old
        // section. The moved object is still advanced below, with this section's times.
        DeleteObject(i);
        FPartition->GetOrAddSection(interval)->AddObject(object);
      }
      object->PartitionProgress(times);
      if (!watch.OwnerAlive()) return;
    }
    // The whole list has been visited, so the cycle counts as complete.
    last = 0;
  } else {
    for (int32_t i = Pending - 1; i >= last; --i) {
      if (i >= ObjectCount()) continue;
      // Only objects still listed are touched: state code frees objects, which leave the list.
      if (FPrefetch) PrefetchMovesAhead(FObjects, size_t(i), true);
      FObjects[size_t(i)]->PartitionProgress(times);
      if (!watch.OwnerAlive()) return;
    }
  }
  DeltaTime = 0;
  Accumulator = frac;
  Pending = last;
  // Comes last because the script function may free this section; no member is touched afterwards.
  if (Pending == 0 && ObjectCount() > 0) CallOnReached();
}

void TXProgressSection::AddObject(TXGameObjectRole* object) {
  // A member filed again stays listed once: a second entry would keep the object after it is freed.
  if (object->ProgressSection == this && IndexOfObject(object) >= 0) return;
  // Leaving the old section first keeps an object in one section at a time; that removal also sets
  // its section pointer to null, which is set anew below.
  if (object->ProgressSection && object->ProgressSection != this) object->ProgressSection->RemoveObject(object);
  FObjects.push_back(object);
  FPrefetch = FPrefetch || object->PrefetchesMoves;
  object->ProgressSection = this;
}

void TXProgressSection::RemoveObject(TXGameObjectRole* object) {
  const int32_t index = IndexOfObject(object);
  if (index >= 0) DeleteObject(index);
}

void TXProgressSection::DeleteObject(int32_t index) {
  if (index < 0 || index >= ObjectCount()) return;
  TXGameObjectRole* object = FObjects[size_t(index)];
  FObjects.erase(FObjects.begin() + index);
  if (FObjects.empty()) FPrefetch = false;
  // The pointer is cleared only if it still names this section, so a link to another one is kept.
  if (object->ProgressSection == this) object->ProgressSection = nullptr;
}

void TXProgressSection::Clear() {
  for (int32_t i = ObjectCount() - 1; i >= 0; --i) DeleteObject(i);
}

TXGameObjectRole* TXProgressSection::GetObject(int32_t index) const {
  return index >= 0 && index < ObjectCount() ? FObjects[size_t(index)] : nullptr;
}

int32_t TXProgressSection::IndexOfObject(const TXGameObjectRole* object) const { return LastIndexOf(FObjects, object); }

// The reference points into the partition's vector, so it must not be held while sections are
// added or deleted.
TXScriptFunctionBinding& TXProgressSection::OnReached() { return FPartition->FFunctions[size_t(FIndex)]; }
const TXScriptFunctionBinding& TXProgressSection::OnReached() const { return FPartition->FFunctions[size_t(FIndex)]; }

void TXProgressSection::SetOnReachedName(std::string_view name) {
  TDSFunction* f = name.empty() ? nullptr : GetDMScript()->FindFunction(name);
  OnReached() = f ? TXScriptFunctionBinding{std::string(name), f} : TXScriptFunctionBinding{};
}

// The interval goes through a cell in guest memory because the script takes it by reference. A
// value below 1 written there stops the section from running.
void TXProgressSection::CallOnReached() {
  const TDSFunction* f = OnReached().Function;
  if (!f) return;
  TXPlayer* player = FPartition->Player();
  TKVRGuestMemory& memory = TKVRGuestMemory::Instance();
  const TGuestAddr cell = memory.Alloc(4);
  memory.Write<int32_t>(cell, Interval);
  TKVRProgressPasses<TXProgressSection>::TPass watch(FFreeWatchers, {});
  CallScriptHandler(f, {uint32_t(player ? player->ScriptHandle() : 0), cell});
  // The function may change the interval through its var parameter, or free the section.
  if (watch.OwnerAlive()) Interval = memory.Read<int32_t>(cell);
  // The cell is released even when the section is gone, which works because only locals are used
  // here.
  memory.Free(cell);
}

// ---- TXProgressPartition --------------------------------------------------------------------------

TXProgressPartition::TXProgressPartition(TXPlayer* player) : FPlayer(player) {}

TXProgressPartition::~TXProgressPartition() { Clear(); }

float TXProgressPartition::TimeRate() const { return FPlayer ? FPlayer->TimeRate() : 1.0f; }

void TXProgressPartition::Progress(const TKVRProgressTimes& progress) {
  if (AutoClear) {
    if (AutoClearInterval <= 0) return;
    ClearAccumulator = Accumulate(ClearAccumulator, TimeRate(), progress.deltaTime, AutoClearInterval);
    if (ClearAccumulator > 1.0f) {
      RemoveEmptySections();
      // Restarts from zero, without carrying a fraction over. At the default 60000 ms and rate 2,
      // empty sections go after just over 30 s of scene time.
      ClearAccumulator = 0;
    }
  }
  TKVRProgressPasses<TXProgressPartition>::TPass watch(FFreeWatchers, {});
  // Sections appended during the walk lie above i and first run at the next tick.
  for (int32_t i = SectionCount() - 1; i >= 0; --i) {
    if (i >= SectionCount()) continue;
    FSections[size_t(i)]->Progress(progress);
    if (!watch.OwnerAlive()) return;
  }
}

// Reads the object's Player but does not set it. An object already listed is only refiled in its
// section and keeps its place in the list.
int32_t TXProgressPartition::AddObject(TXGameObjectRole* object) {
  if (object->Player && object->Player != FPlayer) object->Player->Partition().RemoveObject(object);
  GetOrAddSection(ObjectProgressInterval(object))->AddObject(object);
  if (FListed.Contains(object)) return IndexOfObject(object);
  FObjects.push_back(object);
  FListed.Set(object, object);
  return ObjectCount() - 1;
}

void TXProgressPartition::DeleteObject(int32_t index) {
  if (index < 0 || index >= ObjectCount()) return;
  TXGameObjectRole* object = FObjects[size_t(index)];
  if (object->ProgressSection) object->ProgressSection->RemoveObject(object);
  FObjects.erase(FObjects.begin() + index);
  FListed.Erase(object, object);
}

void TXProgressPartition::RemoveObject(TXGameObjectRole* object) { DeleteObject(IndexOfObject(object)); }

TXGameObjectRole* TXProgressPartition::GetObject(int32_t index) const {
  return index >= 0 && index < ObjectCount() ? FObjects[size_t(index)] : nullptr;
}

// The table answers for absent objects at once; only listed ones cost a search.
int32_t TXProgressPartition::IndexOfObject(const TXGameObjectRole* object) const {
  return FListed.Contains(object) ? LastIndexOf(FObjects, object) : -1;
}

TXGameObjectRole* TXProgressPartition::FindObject(std::string_view customName) const {
  for (TXGameObjectRole* object : FObjects)
    if (SameText(object->GetCustomName(), customName)) return object;
  return nullptr;
}

TXProgressSection* TXProgressPartition::GetSection(int32_t index) const {
  return index >= 0 && index < SectionCount() ? FSections[size_t(index)] : nullptr;
}

TXProgressSection* TXProgressPartition::FindSection(int32_t interval) const { return GetSection(IndexOfSection(interval)); }

int32_t TXProgressPartition::IndexOfSection(int32_t interval) const {
  for (size_t i = 0; i < FSections.size(); ++i)
    if (FSections[i]->Interval == interval) return int32_t(i);
  return -1;
}

TXProgressSection* TXProgressPartition::AddSection(int32_t interval) { return FSections[size_t(AddSectionIndex(interval))]; }

int32_t TXProgressPartition::AddSectionIndex(int32_t interval) {
  auto* section = new TXProgressSection(this, interval);
  // The count before the append is the new section's index, and the function slot added below
  // lands at that same index.
  section->FIndex = SectionCount();
  FSections.push_back(section);
  FFunctions.emplace_back();
  return section->FIndex;
}

TXProgressSection* TXProgressPartition::GetOrAddSection(int32_t interval) {
  return FSections[size_t(GetOrAddSectionIndex(interval))];
}

int32_t TXProgressPartition::GetOrAddSectionIndex(int32_t interval) {
  const int32_t index = IndexOfSection(interval);
  return index >= 0 ? index : AddSectionIndex(interval);
}

void TXProgressPartition::DeleteSection(int32_t index) {
  if (index < 0 || index >= SectionCount()) return;
  TXProgressSection* section = FSections[size_t(index)];
  FSections.erase(FSections.begin() + index);
  FFunctions.erase(FFunctions.begin() + index);
  // Later sections move down one place, so their indices must follow or they would use a
  // neighbour's function: after deleting 1 of 0 to 3, the old 2 and 3 become 1 and 2.
  Renumber(index);
  delete section;
}

void TXProgressPartition::Renumber(int32_t from) {
  for (size_t i = size_t(from); i < FSections.size(); ++i) FSections[i]->FIndex = int32_t(i);
}

void TXProgressPartition::RemoveEmptySections() {
  for (int32_t i = SectionCount() - 1; i >= 0; --i)
    if (FSections[size_t(i)]->ObjectCount() == 0) DeleteSection(i);
}

void TXProgressPartition::Clear() {
  // Deleting a section writes to its objects, so they must still exist when the partition is
  // cleared.
  for (int32_t i = SectionCount() - 1; i >= 0; --i) DeleteSection(i);
  FObjects.clear();
  FListed.Clear();
  FSavedNames.reset();
}

void TXProgressPartition::SaveSectionFunctionNames() {
  FSavedNames.emplace();
  for (const TXScriptFunctionBinding& f : FFunctions) FSavedNames->push_back(f.Name);
}

void TXProgressPartition::RestoreSectionFunctionNames() {
  // Names are matched by position alone, so a changed number of sections makes them unusable. A
  // name the scripts no longer have leaves its section without a function.
  if (FSavedNames && FSavedNames->size() == FSections.size())
    for (size_t i = 0; i < FSections.size(); ++i)
      if (!(*FSavedNames)[i].empty()) FSections[i]->SetOnReachedName((*FSavedNames)[i]);
  FSavedNames.reset();
}

}  // namespace kvr
