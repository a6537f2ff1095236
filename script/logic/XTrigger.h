// Triggers: named state machines with timed events that start their code at points of game time.
// The map owns one trigger manager, which the project binds to its cadencer; at every cadencer
// step, while the manager is enabled and the project runs, each due event switches its trigger's
// machine to the event's state and steps it once.
//
// State code started by an event may free its trigger, its events or the whole manager (the
// trigger natives clear and reload the manager): nothing freed is touched after the run returns.
//
// Stored forms: a binary form (the trigger file and the map's trigger section) and a structured
// text form. File names are used as given: callers that take them from outside confine them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRProgressPasses.h"
#include "script/logic/XTriggerEvent.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TStream;
class TKVRParserStruct;
class TXDateTimeManager;
class TXScriptProject;
class TXStateMachine;
class TXTriggerManager;

class TXTrigger final : public TXScriptObject {
public:
  // An enabled trigger with an empty machine whose owner is the trigger.
  explicit TXTrigger(TXTriggerManager* AManager);
  ~TXTrigger() override;
  const char* ClassName() const override { return "TXTrigger"; }

  TXTriggerManager* Manager() const { return FManager; }
  std::string TriggerName;
  std::string TriggerDescription;
  bool Enabled = true;
  // Stored, read and edited; nothing acts on it.
  bool FreeEventOnEnd = false;

  TXStateMachine& StateMachine() const { return *FStateMachine; }
  // The machine becomes an instance of the source (nothing copied for nil) with its first state
  // current; its owner stays the trigger.
  void SetStateMachine(const TXStateMachine* ASource);
  TXTriggerEvents& TriggerEvents() { return FEvents; }
  const TXTriggerEvents& TriggerEvents() const { return FEvents; }
  void SetTriggerEvents(const TXTriggerEvents& ASource) { FEvents.Assign(ASource); }

  // The cadencer step of the trigger's events, from the last to the first: each enabled event
  // with a state takes its step and, when due, fires (its FireCount grows). False when the trigger
  // was freed meanwhile.
  bool DoProgress(const TKVRProgressTimes& ATimes);
  // Runs every enabled cadencer event with a state at once, from the last to the first, without
  // counting. False when the trigger was freed meanwhile.
  bool DoRun();

  // The fields of the binary form, the event records and the machine's binary form.
  void WriteBinary(TStream& AStream);
  // The trigger's list item of the text form.
  void ToParserStruct(TKVRParserStruct& ANode);
  void FromParserStruct(const TKVRParserStruct& ANode);

private:
  friend class TXTriggerManager;
  // Switches the machine to the event's state and steps it; ACount adds the firing to the event's
  // FireCount when the event is still there. False when the trigger was freed by the run.
  bool RunEvent(TXTriggerEvent& AEvent, bool ACount);
  void ReadBinary(TStream& AStream);

  TXTriggerManager* FManager;
  std::unique_ptr<TXStateMachine> FStateMachine;
  TXTriggerEvents FEvents;
};

class TXTriggerManager final : public TKVRCustomCadencedComponent {
public:
  // Disabled, without triggers. The project's mode comes through its role (nil: never in run
  // mode, so no event fires).
  TXTriggerManager(TComponent* AOwner, TXScriptProject* AProject);
  ~TXTriggerManager() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  // Held for the owner, not owned; the timing uses the process-wide game clock.
  TXDateTimeManager* DateTimeManager() const { return FDateTimeManager; }
  void SetDateTimeManager(TXDateTimeManager* AValue) { FDateTimeManager = AValue; }
  TXScriptProject* Project() const { return FProject; }

  // An enabled trigger named "Trigger<index>", appended.
  TXTrigger* AddTrigger();
  // Frees and removes it; nothing for an unknown trigger or an index out of range.
  void DeleteTrigger(TXTrigger* ATrigger) { DeleteTrigger(IndexOf(ATrigger)); }
  void DeleteTrigger(int32_t AIndex);
  TXTrigger* GetTrigger(int32_t AIndex) const;  // nil out of range
  int32_t GetCount() const { return int32_t(FTriggers.size()); }
  int32_t IndexOf(const TXTrigger* ATrigger) const;
  // Searched from the last trigger, without regard to case; nil when none.
  TXTrigger* FindTrigger(std::string_view AName) const;
  void Clear();

  // With the manager enabled and the project in run mode: every enabled trigger from the last to
  // the first takes the step (TXTrigger::DoProgress).
  void DoProgress(const TKVRProgressTimes& ATimes) override;
  // The same gate, then every enabled trigger's events run at once (TXTrigger::DoRun).
  void DoRun();

  // The binary form: the trigger count, then per trigger its fields, its events and its machine.
  // The manager's Enabled is not part of it. Reading clears the manager first, then adds the
  // triggers; a damaged stream (counts or lengths beyond the bytes left) raises EReadError and
  // leaves the manager empty. A nil stream reads (after the clear) and writes nothing.
  void SaveToStream(TStream* AStream);
  void LoadFromStream(TStream* AStream);
  // An atomic save of the binary form; false when the save cannot begin.
  bool SaveToBinFile(const std::string& AFileName);
  // Reads only an existing file; a damaged one is logged with the file's name and leaves the
  // manager empty.
  void LoadFromBinFile(const std::string& AFileName);
  // The text form: a node "TriggerManager" with one list item per trigger, then "Enabled".
  // Reading clears the manager; without the node it stays empty and disabled.
  void ToParserStruct(TKVRParserStruct* ANode);
  void FromParserStruct(const TKVRParserStruct* ANode);
  // One section holding the text form; nothing for an empty name (false).
  bool SaveToTextFile(const std::string& AFileName);
  // Reads only an existing file, from the document's first section.
  void LoadFromTextFile(const std::string& AFileName);

private:
  bool Running() const;
  // Steps every enabled trigger through AStep, last first; stops once the manager is freed.
  template <class TStep> void ForEachEnabledTrigger(TStep AStep);

  TXScriptProject* FProject;
  bool FEnabled = false;
  TXDateTimeManager* FDateTimeManager = nullptr;
  std::vector<std::unique_ptr<TXTrigger>> FTriggers;
  TKVRProgressPasses<TXTrigger> FPasses;
};

}  // namespace kvr
