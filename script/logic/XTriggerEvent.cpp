/*
 * Decides when a trigger's events are due and keeps, copies and stores them. The trigger takes a
 * StepPass over the list and asks each event's Step; Step moves only the accumulator, while
 * FireCount, which one-shot events depend on, is raised by the trigger after the run. Binary
 * reading has two stages: ReadRecords fills plain records, and AddRecords turns them into events
 * once the caller has checked the reader.
 */
#include "script/logic/XTriggerEvent.h"

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/game/XTypes.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

TXTriggerEvent::TXTriggerEvent(TXTriggerEvents& AOwner, int32_t AIndex)
    : FOwner(AOwner), FName(Format("Event%d", AIndex)) {}

bool TXTriggerEvent::SetName(std::string_view AValue) {
  if (AValue.empty()) return false;
  // The comparison is exact although FindEvent ignores case, so "Fire" and "fire" can stand side
  // by side, and FindEvent gives the first of them.
  for (int32_t i = 0; i < FOwner.Count(); ++i)
    if (FOwner.GetItem(i)->FName == AValue) return false;
  FName.assign(AValue);
  return true;
}

std::string TXTriggerEvent::GetDisplayName() const {
  if (EventMode != temCadencer) return FName;
  switch (EventType) {
    case tetOneShot: return FName + Format(" (OneShot ST=%g)", StartTime);
    case tetContinuous: return FName + Format(" (Continuous ST=%g ET=%g)", StartTime, EndTime);
    case tetPeriodic: return FName + Format(" (Periodic ST=%g ET=%g P=%g)", StartTime, EndTime, Period);
  }
  // Reached by a type outside the three cases, which a binary record can bring in.
  return FName;
}

bool TXTriggerEvent::InWindow(double ANewTime) const {
  // Both bounds count as inside. With 0 and 0 the window is open at any time: at 12.5 the first
  // test fails and the second holds. A start of 5 with an end of 0 is never open.
  return (StartTime <= ANewTime && ANewTime <= EndTime) || (StartTime == 0 && EndTime == 0);
}

bool TXTriggerEvent::Step(const TKVRProgressTimes& ATimes, float ARate) {
  if (EventMode != temCadencer) return false;
  switch (EventType) {
    // EndTime is not looked at, so a step that jumps past StartTime still fires the event, once.
    case tetOneShot: return ATimes.newTime >= StartTime && FireCount == 0;
    case tetContinuous: return InWindow(ATimes.newTime);
    case tetPeriodic:
      if (!InWindow(ATimes.newTime) || !(Period > 0)) return false;
      // With a rate of 1, steps of 0.016 and a period of 500, each step adds 0.016 x 1000 / 500 =
      // 0.032, so the 32nd step reaches 1.024 and fires. A step fires at most once however far it
      // overshoots, and outside the window the accumulator keeps its value.
      Accumulator += double(ARate) * ATimes.deltaTime * 1000.0 / Period;
      if (Accumulator > 1) {
        Accumulator = 0;
        return true;
      }
      return false;
  }
  return false;
}

void TXTriggerEvent::Assign(const TXTriggerEvent& ASource) {
  // Set directly, without SetName's check against the other events of this list.
  // TXTriggerEvents::Assign clears its list first, so the copies carry the same names as the
  // source.
  FName = ASource.FName;
  StartTime = ASource.StartTime;
  EndTime = ASource.EndTime;
  Period = ASource.Period;
  EventType = ASource.EventType;
  EventMode = ASource.EventMode;
  OnEventState = ASource.OnEventState;
  Enabled = ASource.Enabled;
}

void TXTriggerEvent::WriteBinary(TStream& AStream) const {
  WriteStreamString(&AStream, FName);
  AStream.WriteValue(StartTime);
  AStream.WriteValue(EndTime);
  AStream.WriteValue(Period);
  AStream.WriteValue(uint8_t(EventType));
  AStream.WriteValue(uint8_t(EventMode));
  WriteStreamString(&AStream, OnEventState);
  AStream.WriteValue(uint8_t(Enabled ? 1 : 0));
}

void TXTriggerEvent::ToParserStruct(TKVRParserStruct& ANode) const {
  ANode.WriteString("name", FName);
  ANode.WriteSingle("StartTime", float(StartTime));
  ANode.WriteSingle("EndTime", float(EndTime));
  ANode.WriteSingle("Period", float(Period));
  ANode.WriteString("EventType", TriggerEventTypeToName(EventType));
  ANode.WriteString("EventMode", TriggerEventModeToName(EventMode));
  ANode.WriteString("OnEventState", OnEventState);
  ANode.WriteBoolean("Enabled", Enabled);
}

void TXTriggerEvent::FromParserStruct(const TKVRParserStruct& ANode) {
  SetName(ANode.ReadString("name"));
  StartTime = ANode.ReadSingle("StartTime");
  EndTime = ANode.ReadSingle("EndTime");
  Period = ANode.ReadSingle("Period");
  EventType = NameToTriggerEventType(ANode.ReadString("EventType"));
  EventMode = NameToTriggerEventMode(ANode.ReadString("EventMode"));
  OnEventState = ANode.ReadString("OnEventState");
  Enabled = ANode.ReadBoolean("Enabled");
}

TXTriggerEvent* TXTriggerEvents::Add() {
  // Count is taken before the event is in the list, so the first is "Event0". Events are held by
  // pointer, so their addresses stay the same when the list grows.
  FItems.push_back(std::make_unique<TXTriggerEvent>(*this, Count()));
  return FItems.back().get();
}

TXTriggerEvent* TXTriggerEvents::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].get() : nullptr;
}

TXTriggerEvent* TXTriggerEvents::FindEvent(std::string_view AName) const {
  for (const auto& e : FItems)
    if (SameText(e->Name(), AName)) return e.get();
  return nullptr;
}

void TXTriggerEvents::Clear() {
  // Reported before the events are destroyed, because running passes hold plain pointers to them.
  for (const auto& e : FItems) FPasses.Freed(e.get());
  FItems.clear();
}

TXTriggerEvents::TPass TXTriggerEvents::StepPass() {
  std::vector<TXTriggerEvent*> items;
  items.reserve(FItems.size());
  for (const auto& e : FItems) items.push_back(e.get());
  return {FPasses, items};
}

void TXTriggerEvents::Assign(const TXTriggerEvents& ASource) {
  // Without this, Clear would empty the source before it is copied.
  if (&ASource == this) return;
  Clear();
  for (const auto& e : ASource.FItems) Add()->Assign(*e);
}

void TXTriggerEvents::WriteBinary(TStream& AStream) const {
  AStream.WriteValue(Count());
  for (const auto& e : FItems) e->WriteBinary(AStream);
}

std::vector<TXTriggerEvents::TRecord> TXTriggerEvents::ReadRecords(TKVRBoundedReader& AReader) {
  const int32_t count = AReader.I32();
  // the smallest event record: two empty texts, three doubles and three bytes
  constexpr size_t cMinRecord = 4 + 24 + 2 + 4 + 1;
  std::vector<TRecord> records;
  // Checked before the resize, so a damaged count cannot ask for a huge list: 1000 events need at
  // least 35000 bytes left.
  if (!AReader.Need(count, cMinRecord)) return records;
  records.resize(size_t(count));
  for (TRecord& r : records) {
    r.Name = AReader.String32();
    r.StartTime = AReader.Double();
    r.EndTime = AReader.Double();
    r.Period = AReader.Double();
    r.EventType = AReader.U8();
    r.EventMode = AReader.U8();
    r.OnEventState = AReader.String32();
    r.Enabled = AReader.Bool();
    // The records read so far are still returned, so the caller must check the reader before using
    // them.
    if (AReader.Failed()) break;
  }
  return records;
}

void TXTriggerEvents::AddRecords(const std::vector<TRecord>& ARecords) {
  for (const TRecord& r : ARecords) {
    TXTriggerEvent* e = Add();
    // A refusal is ignored and the default name stays. FireCount and the accumulator are not
    // stored, so a one-shot event can fire again after loading.
    e->SetName(r.Name);
    e->StartTime = r.StartTime;
    e->EndTime = r.EndTime;
    e->Period = r.Period;
    // kept as stored: a type or mode without a meaning never fires
    e->EventType = TXTriggerEventType(r.EventType);
    e->EventMode = TXTriggerEventMode(r.EventMode);
    e->OnEventState = r.OnEventState;
    e->Enabled = r.Enabled;
  }
}

}  // namespace kvr
