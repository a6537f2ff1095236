/*
 * Runs triggers on the cadencer and stores them. A step goes from the manager's DoProgress or
 * DoRun, through a pass over its triggers, into the trigger's own pass over its events, and ends
 * in RunEvent, which moves the machine to the event's state. The code started there may free what
 * is being stepped, so the loops work on passes and ask OwnerAlive before they touch members
 * again, and a trigger is reported to FPasses before it is destroyed. Writers and readers must
 * keep the same field order, and both ways of reading clear the manager before they fill it
 * through AddTrigger.
 */
#include "script/logic/XTrigger.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

namespace {

// List items of the text form are the children named "*".
bool IsListItem(const TKVRParserStruct* ANode) { return ANode->Name() == "*"; }

// The smallest trigger record before its machine: two empty texts, two flags and an event count.
constexpr size_t cMinTriggerRecord = 4 + 4 + 1 + 1 + 4;

}  // namespace

// ---- TXTrigger ----

TXTrigger::TXTrigger(TXTriggerManager* AManager)
    : FManager(AManager), FStateMachine(std::make_unique<TXStateMachine>()) {
  FStateMachine->SetOwner(this);
}

TXTrigger::~TXTrigger() = default;

void TXTrigger::SetStateMachine(const TXStateMachine* ASource) {
  FStateMachine->Assign(ASource);
  FStateMachine->SetFirstState();
  FStateMachine->SetOwner(this);
}

bool TXTrigger::RunEvent(TXTriggerEvent& AEvent, bool ACount) {
  // The run may free the event, this trigger or the manager: afterwards only the watch is read.
  auto watch = FEvents.Watch(&AEvent);
  FStateMachine->SwitchTo(AEvent.OnEventState);
  FStateMachine->Progress();
  // Asked first, because FEvents is gone once the trigger is. When only the event was freed, Next
  // gives null, nothing is counted and the result is still true, so the caller goes on with the
  // remaining events.
  if (!watch.OwnerAlive()) return false;
  if (TXTriggerEvent* e = watch.Next(); e && ACount) ++e->FireCount;
  return true;
}

bool TXTrigger::DoProgress(const TKVRProgressTimes& ATimes) {
  auto pass = FEvents.StepPass();
  while (TXTriggerEvent* e = pass.Next()) {
    if (!e->Enabled || e->OnEventState.empty()) continue;
    // Step is reached only after the checks above, so a disabled event or one without a state
    // gathers no time toward its period. A false from RunEvent means this trigger is gone, so the
    // loop leaves without touching a member.
    if (e->Step(ATimes, TXDateTimeManager::GlobalIntervalFactor()) && !RunEvent(*e, true)) return false;
  }
  return pass.OwnerAlive();
}

bool TXTrigger::DoRun() {
  auto pass = FEvents.StepPass();
  while (TXTriggerEvent* e = pass.Next()) {
    // Step is not asked here, so the mode is tested directly, and start time, window, period and
    // FireCount play no part. Since nothing is counted, a one-shot event run this way can still
    // fire later in DoProgress.
    if (!e->Enabled || e->OnEventState.empty() || e->EventMode != temCadencer) continue;
    if (!RunEvent(*e, false)) return false;
  }
  return pass.OwnerAlive();
}

void TXTrigger::WriteBinary(TStream& AStream) {
  WriteStreamString(&AStream, TriggerName);
  WriteStreamString(&AStream, TriggerDescription);
  AStream.WriteValue(uint8_t(Enabled ? 1 : 0));
  AStream.WriteValue(uint8_t(FreeEventOnEnd ? 1 : 0));
  FEvents.WriteBinary(AStream);
  FStateMachine->SaveToStream(&AStream);
}

void TXTrigger::ReadBinary(TStream& AStream) {
  std::vector<TXTriggerEvents::TRecord> events;
  {
    TKVRBoundedReader r(AStream);
    TriggerName = r.String32();
    TriggerDescription = r.String32();
    Enabled = r.Bool();
    FreeEventOnEnd = r.Bool();
    events = TXTriggerEvents::ReadRecords(r);
    // Must come before AddRecords: ReadRecords can return a partly filled list after a failure,
    // and the check keeps those records from becoming events.
    r.Check("trigger");
    // The machine reads from the stream itself, which must therefore stand just behind the last
    // byte the reader used.
    r.SeekStreamToCursor();
  }
  FEvents.AddRecords(events);
  FStateMachine->LoadFromStream(&AStream);
  FStateMachine->SetOwner(this);
}

void TXTrigger::ToParserStruct(TKVRParserStruct& ANode) {
  ANode.WriteString("TriggerName", TriggerName);
  ANode.WriteString("TriggerDescription", TriggerDescription);
  ANode.WriteBoolean("Enabled", Enabled);
  ANode.WriteBoolean("FreeEventOnEnd", FreeEventOnEnd);
  TKVRParserStruct* events = ANode.ForceChild("TriggerEvents");
  for (int32_t i = 0; i < FEvents.Count(); ++i) FEvents.GetItem(i)->ToParserStruct(*events->ForceChild("*"));
  FStateMachine->SaveToParserStruct(ANode.ForceChild("StateMachine"));
}

void TXTrigger::FromParserStruct(const TKVRParserStruct& ANode) {
  TriggerName = ANode.ReadString("TriggerName");
  TriggerDescription = ANode.ReadString("TriggerDescription");
  Enabled = ANode.ReadBoolean("Enabled");
  FreeEventOnEnd = ANode.ReadBoolean("FreeEventOnEnd");
  // Events are added to those already there. The manager calls this on a trigger it has just made,
  // which has none.
  if (const TKVRParserStruct* events = ANode.FindChild("TriggerEvents"))
    for (const TKVRParserStruct* item : events->Children())
      if (IsListItem(item)) FEvents.Add()->FromParserStruct(*item);
  if (const TKVRParserStruct* machine = ANode.FindChild("StateMachine")) {
    FStateMachine->LoadFromParserStruct(machine, false);
    FStateMachine->SetOwner(this);
  }
}

// ---- TXTriggerManager ----

TXTriggerManager::TXTriggerManager(TComponent* AOwner, TXScriptProject* AProject)
    : TKVRCustomCadencedComponent(AOwner), FProject(AProject) {}

// Clears in the body, while FPasses still exists: it is declared after FTriggers, so as a member
// it is destroyed first.
TXTriggerManager::~TXTriggerManager() { Clear(); }

TXTrigger* TXTriggerManager::AddTrigger() {
  auto& t = FTriggers.emplace_back(std::make_unique<TXTrigger>(this));
  // The count already includes the new trigger, so the first is "Trigger0". Names can repeat:
  // after three adds and a delete of index 0, the next is "Trigger2" again, and FindTrigger gives
  // the newer one.
  t->TriggerName = Format("Trigger%d", GetCount() - 1);
  return t.get();
}

void TXTriggerManager::DeleteTrigger(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= GetCount()) return;
  // Taken out of the list before it goes, so that the code its machine runs on the way finds a
  // consistent list.
  std::unique_ptr<TXTrigger> t = std::move(FTriggers[size_t(AIndex)]);
  FTriggers.erase(FTriggers.begin() + AIndex);
  // Reported while the object still exists; it is destroyed when t leaves scope, after the running
  // passes have been told.
  FPasses.Freed(t.get());
}

TXTrigger* TXTriggerManager::GetTrigger(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? FTriggers[size_t(AIndex)].get() : nullptr;
}

int32_t TXTriggerManager::IndexOf(const TXTrigger* ATrigger) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FTriggers[size_t(i)].get() == ATrigger) return i;
  return -1;
}

TXTrigger* TXTriggerManager::FindTrigger(std::string_view AName) const {
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (SameText(FTriggers[size_t(i)]->TriggerName, AName)) return FTriggers[size_t(i)].get();
  return nullptr;
}

void TXTriggerManager::Clear() {
  std::vector<std::unique_ptr<TXTrigger>> gone = std::move(FTriggers);
  FTriggers.clear();
  // All triggers are reported before the first is destroyed, which happens when gone leaves scope.
  for (const auto& t : gone) FPasses.Freed(t.get());
}

bool TXTriggerManager::Running() const { return FEnabled && FProject && FProject->GetMode() == pmRun; }

template <class TStep> void TXTriggerManager::ForEachEnabledTrigger(TStep AStep) {
  if (!Running()) return;
  // The pass gets a copy of the pointers, so a trigger added by state code waits for the next
  // step. The gate above is asked once: disabling the manager midway does not stop the pass, but
  // disabling a trigger whose turn is still to come does skip it.
  std::vector<TXTrigger*> items;
  items.reserve(FTriggers.size());
  for (const auto& t : FTriggers) items.push_back(t.get());
  TKVRProgressPasses<TXTrigger>::TPass pass(FPasses, items);
  while (TXTrigger* t = pass.Next()) {
    if (t->Enabled) AStep(*t);
    if (!pass.OwnerAlive()) return;
  }
}

void TXTriggerManager::DoProgress(const TKVRProgressTimes& ATimes) {
  ForEachEnabledTrigger([&](TXTrigger& ATrigger) { ATrigger.DoProgress(ATimes); });
}

void TXTriggerManager::DoRun() {
  ForEachEnabledTrigger([](TXTrigger& ATrigger) { ATrigger.DoRun(); });
}

void TXTriggerManager::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  AStream->WriteValue(GetCount());
  for (const auto& t : FTriggers) t->WriteBinary(*AStream);
}

void TXTriggerManager::LoadFromStream(TStream* AStream) {
  Clear();
  if (!AStream) return;
  // Each record's reader views a memory stream in place; any other stream is copied once (a
  // reader would copy what remains of it for every record), and left just after the bytes read.
  if (!StreamKeepsBytes(*AStream)) {
    const int64_t start = AStream->Position();
    TMemoryStream bytes;
    if (const int64_t left = AStream->Size() - start; left > 0) bytes.CopyFrom(*AStream, left);
    bytes.SetPosition(0);
    LoadFromStream(&bytes);
    // The inner call leaves its stream just after the last record, and that offset is carried
    // over: a start of 100 and 40 bytes read put the source at 140.
    AStream->SetPosition(start + bytes.Position());
    return;
  }
  try {
    int32_t count;
    {
      TKVRBoundedReader r(*AStream);
      count = r.I32();
      // A record takes at least 14 bytes, so a count of 1000 with fewer than 14000 bytes left is
      // refused before any trigger is made.
      r.Need(count, cMinTriggerRecord);
      r.Check("trigger count");
      r.SeekStreamToCursor();
    }
    for (int32_t i = 0; i < count; ++i) AddTrigger()->ReadBinary(*AStream);
  } catch (...) {
    Clear();
    throw;
  }
}

bool TXTriggerManager::SaveToBinFile(const std::string& AFileName) {
  return SaveFile(AFileName, [this](TStream& s) { SaveToStream(&s); });
}

void TXTriggerManager::LoadFromBinFile(const std::string& AFileName) {
  // A missing file leaves the current triggers as they are, while a damaged one empties the
  // manager.
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> file = CreateFileStream(AFileName, fmFileLoad);
  if (!file) return;
  try {
    LoadFromStream(file.get());
  } catch (const EReadError& e) {
    Clear();
    DebugLogError("TXTriggerManager.LoadFromBinFile(" + AFileName + ") - damaged file: " + e.what());
  }
}

void TXTriggerManager::ToParserStruct(TKVRParserStruct* ANode) {
  if (!ANode) return;
  TKVRParserStruct* node = ANode->ForceChild("TriggerManager");
  for (const auto& t : FTriggers) t->ToParserStruct(*node->ForceChild("*"));
  node->WriteBoolean("Enabled", FEnabled);
}

void TXTriggerManager::FromParserStruct(const TKVRParserStruct* ANode) {
  Clear();
  FEnabled = false;
  const TKVRParserStruct* node = ANode ? ANode->FindChild("TriggerManager") : nullptr;
  if (!node) return;
  for (const TKVRParserStruct* item : node->Children())
    if (IsListItem(item)) AddTrigger()->FromParserStruct(*item);
  FEnabled = node->ReadBoolean("Enabled");
}

bool TXTriggerManager::SaveToTextFile(const std::string& AFileName) {
  if (AFileName.empty()) return false;
  TKVRParserEx doc;
  ToParserStruct(doc.AddSection(nullptr));
  return SaveFile(AFileName, [&doc](TStream& s) { doc.SaveToStream(&s); });
}

void TXTriggerManager::LoadFromTextFile(const std::string& AFileName) {
  if (AFileName.empty() || !FileStreamExists(AFileName)) return;
  TKVRParserEx doc;
  doc.LoadFromFile(AFileName);
  // A document without sections passes nil, which clears and disables the manager.
  FromParserStruct(doc.GetCount() > 0 ? doc.GetSection(0) : nullptr);
}

}  // namespace kvr
