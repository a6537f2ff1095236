// The timed events of a trigger: when each is due on the cadencer's clock, their names unique
// within their trigger, and their binary records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XTriggerTypes.h"
#include "render/scene/KVRProgressPasses.h"

namespace kvr {

class TStream;
class TKVRBoundedReader;
class TKVRParserStruct;
class TXTriggerEvents;
struct TKVRProgressTimes;

class TXTriggerEvent {
public:
  // Named "Event%d" with its index in the collection.
  TXTriggerEvent(TXTriggerEvents& AOwner, int32_t AIndex);
  TXTriggerEvent(const TXTriggerEvent&) = delete;
  TXTriggerEvent& operator=(const TXTriggerEvent&) = delete;

  const std::string& Name() const { return FName; }
  // Refused (false) for an empty name or one that an event of the same collection (this one
  // included) has already, compared exactly.
  bool SetName(std::string_view AValue);
  // The name with the timing for the event's mode and type, e.g. "E (Periodic ST=1 ET=2 P=500)".
  std::string GetDisplayName() const;

  // In the window at ANewTime: StartTime <= ANewTime <= EndTime, or both bounds exactly 0.
  bool InWindow(double ANewTime) const;
  // One cadencer step: true when the event fires now. A periodic event moves its accumulator by
  // ARate (the game clock's interval factor) x delta time x 1000 / Period, only in its window and
  // with a positive period, and drops the excess when it fires. Firing itself (FireCount) is the
  // trigger's.
  bool Step(const TKVRProgressTimes& ATimes, float ARate);

  // Copies the stored properties (not the accumulator and the fire count).
  void Assign(const TXTriggerEvent& ASource);
  // Name, StartTime, EndTime, Period, EventType, EventMode, OnEventState, Enabled.
  void WriteBinary(TStream& AStream) const;
  // The keys of the event's list item: "name", the three times as 32-bit floats (the text form
  // keeps single precision), "EventType" and "EventMode" by name, "OnEventState", "Enabled".
  void ToParserStruct(TKVRParserStruct& ANode) const;
  // Missing keys read as empty, False or 0; an unknown type or mode name as the first one. The
  // name goes through SetName.
  void FromParserStruct(const TKVRParserStruct& ANode);

  double StartTime = 0;
  double EndTime = 0;
  // Milliseconds of game time between periodic firings.
  double Period = 0;
  TXTriggerEventType EventType = tetOneShot;
  TXTriggerEventMode EventMode = temCadencer;
  std::string OnEventState;
  bool Enabled = false;
  // The fraction of the period reached, and how often the event fired.
  double Accumulator = 0;
  int32_t FireCount = 0;

private:
  TXTriggerEvents& FOwner;
  std::string FName;
};

// The events of one trigger, owned.
class TXTriggerEvents {
public:
  TXTriggerEvents() = default;
  TXTriggerEvents(const TXTriggerEvents&) = delete;
  TXTriggerEvents& operator=(const TXTriggerEvents&) = delete;

  // A new disabled one-shot event of cadencer mode.
  TXTriggerEvent* Add();
  int32_t Count() const { return int32_t(FItems.size()); }
  TXTriggerEvent* GetItem(int32_t AIndex) const;  // nil out of range
  // The first event of that name, without regard to case; nil when none.
  TXTriggerEvent* FindEvent(std::string_view AName) const;
  void Clear();
  // Replaces the events with copies of the source's.
  void Assign(const TXTriggerEvents& ASource);

  // Passes over the events that survive the code their firings run: a pass gives the events the
  // list held when it began, from the last to the first, passing over those freed meanwhile, and
  // ends once the list itself is gone (OwnerAlive). A watch is a pass over one event.
  using TPass = TKVRProgressPasses<TXTriggerEvent>::TPass;
  TPass StepPass();
  TPass Watch(TXTriggerEvent* AEvent) { return {FPasses, {AEvent}}; }

  // The event count and every event's record.
  void WriteBinary(TStream& AStream) const;
  // Appends the events of a record read by ReadBinary; a stored name that repeats an earlier one
  // keeps the event's default name.
  struct TRecord {
    std::string Name, OnEventState;
    double StartTime = 0, EndTime = 0, Period = 0;
    uint8_t EventType = 0, EventMode = 0;
    bool Enabled = false;
  };
  // Reads an event count and the events' records; a count beyond the bytes left fails the reader.
  static std::vector<TRecord> ReadRecords(TKVRBoundedReader& AReader);
  void AddRecords(const std::vector<TRecord>& ARecords);

private:
  std::vector<std::unique_ptr<TXTriggerEvent>> FItems;
  TKVRProgressPasses<TXTriggerEvent> FPasses;
};

}  // namespace kvr
