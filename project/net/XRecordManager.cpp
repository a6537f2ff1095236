/*
 * Collects each tick's actions into one package, and either stores it, exchanges it over the
 * network, or runs stored packages back at their clock times. Tick drives this: depending on FMode
 * it fills, sends or executes packages, then alternates TagPass with further packages that are
 * due, and finally frees the objects queued for destruction. AllowStateExecution is the other way
 * in: script machines reach it through the installed gate, and its answer depends on FMode and on
 * the FExecuting flag that Tick raises and lowers. Packages are held by raw pointer, so each one
 * belongs to FCurrent, FOpen, FIncoming or FRecords until it is released or handed on.
 */
#include "project/net/XRecordManager.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/net/XPackage.h"
#include "script/logic/XStateMachine.h"
#include "world/objects/XGameObject.h"

namespace kvr {

namespace {

// The manager that StateGate consults. A new manager remembers the one it displaces, and its
// destructor puts that one back if it is still the active one itself.
TXRecordManager* GActive = nullptr;

// With no manager alive, every state may run.
bool StateGate(TXStateMachine& Machine, int32_t StateIndex) {
  return GActive ? GActive->AllowStateExecution(Machine, StateIndex) : true;
}

// Reserved bytes of the replay data between the clock and the package count.
constexpr int cReplayReserved = 108;
// A stored package takes at least its stamp, its header and one payload byte.
constexpr size_t cReplayMinPackage = 4 + cPackageHeaderSize + 1;

}  // namespace

// Static, so all managers share these values, and Reset leaves them as they are.
int32_t TXRecordManager::IntRegisters[cRecordRegisterCount] = {};
float TXRecordManager::FloatRegisters[cRecordRegisterCount] = {};
std::string TXRecordManager::StringRegisters[cRecordRegisterCount];

// ---- Life ---------------------------------------------------------------------------------------

TXRecordManager::TXRecordManager(TXProjectRequests* Project, TXRecordWorld* World) : TXLanManager(Project) {
  Init(World);
}

// World must not be nil: the seed is read from it at once. The gate goes in last, when the package
// and replay info it may lead to already exist.
void TXRecordManager::Init(TXRecordWorld* World) {
  FWorld = World;
  FCurrent = AcquirePackage();
  FCurrent->Init(cLanActions);
  FSavedSeed = FWorld->GetRandomSeed();
  FReplayInfo = std::make_unique<TKVRParserStruct>();
  FClock = 0;
  FPreviousGate = SetAllowStateExecution(&StateGate);
  FPreviousActive = GActive;
  GActive = this;
}

TXRecordManager::~TXRecordManager() {
  // The gate is taken out before anything is freed, so no state can consult a half-destroyed
  // manager.
  if (GActive == this) {
    GActive = FPreviousActive;
    SetAllowStateExecution(FPreviousGate);
  }
  GetSendThread().Terminate();
  // The send thread has to be finished before the packages are released below.
  GetSendThread().WaitFor();
  FreeList(FRecords);
  FreeIncoming();
  ReleasePackage(FCurrent);
  FCurrent = nullptr;
  // A record still open lives in a package of its own, apart from FCurrent, and needs its own
  // release.
  if (FOpen) ReleasePackage(FOpen);
  FOpen = nullptr;
  FDestroyRequests.clear();
}

TXRecordManager* TXRecordManager::Active() { return GActive; }

TXPackage* TXRecordManager::GetRecord(int32_t Index) const {
  return Index >= 0 && Index < GetRecordCount() ? FRecords[size_t(Index)] : nullptr;
}

void TXRecordManager::FreeList(std::vector<TXPackage*>& List) {
  for (TXPackage* p : List) ReleasePackage(p);
  List.clear();
}

void TXRecordManager::FreeIncoming() {
  for (TXPackage* p : FIncoming) ReleasePackage(p);
  FIncoming.clear();
}

// Leaves FMode, an open record and the destroy requests alone. Recording stays off afterwards
// unless EnableRecording is called, as Clean does.
void TXRecordManager::Reset() {
  RecordEnabled = false;
  FreeList(FRecords);
  FreeIncoming();
  FCurrent->Init(cLanActions);
  FReplayInfo->Clear();
  FPlaybackIndex = 0;
  FClock = 0;
}

void TXRecordManager::Clean() {
  Reset();
  EnableRecording();
}

void TXRecordManager::AdvanceClock() {
  if (FWorld->IsCadencerPaused()) return;
  // With a speed factor of 2 and a delta of 0.02, the clock moves on by 0.04.
  FClock += FWorld->GetTimeSpeedFactor() * FWorld->GetDeltaTime();
}

// True means the list now owns the package, so a caller that passed FCurrent must call
// RenewCurrent. False leaves ownership with the caller. Any earlier stamp is overwritten, so a
// package received from the host carries the local clock.
bool TXRecordManager::StorePackage(TXPackage* Package) {
  if (!Package || Package->GetSize() == 0) return false;
  Package->TimeStamp = float(FClock);
  FRecords.push_back(Package);
  return true;
}

void TXRecordManager::QueueIncoming(TXPackage* Package) { FIncoming.push_back(Package); }

// Playback with recording enabled and network clients get their player actions from packages, so
// players must not progress by themselves there.
bool TXRecordManager::CanRunPlayers() const {
  switch (FMode) {
    case 1: return !RecordEnabled;
    case 3: return IsHostSide();
    default: return true;
  }
}

// ---- Tick ---------------------------------------------------------------------------------------

void TXRecordManager::SendCurrent() {
  // Callers store or reinitialise FCurrent as soon as this returns, so the threaded path must not
  // depend on it afterwards.
  if (SendDataThreadEnabled)
    SendPackageThreaded(*FCurrent);
  else
    SendPackage(*FCurrent);
}

// The current package went into the record list: a fresh one takes its place.
void TXRecordManager::RenewCurrent() {
  FCurrent = AcquirePackage();
  FCurrent->Init(cLanActions);
}

// With stamps 0.5, 0.5 and 0.8 and the clock at 0.6, the first two packages are due in the same
// tick and the third waits.
bool TXRecordManager::PlaybackDue() const {
  return FPlaybackIndex < GetRecordCount() && FClock >= double(FRecords[size_t(FPlaybackIndex)]->TimeStamp);
}

// A client executes the host's next package; what it recorded meanwhile stays in its own list.
void TXRecordManager::ExecuteNextIncoming() {
  FExecuting = true;
  TXPackage* p = FIncoming.front();
  FIncoming.pop_front();
  ExecutePackage(*p);
  // The host's package is stored before the local one, so the list keeps the order in which they
  // took effect.
  if (!StorePackage(p)) ReleasePackage(p);
  if (StorePackage(FCurrent)) RenewCurrent();
  FCurrent->Init(cLanActions);
}

void TXRecordManager::Tick() {
  // Taken before anything runs, as the base for the per-slot seeds in TagPass.
  FSavedSeed = FWorld->GetRandomSeed();
  switch (FMode) {
    case 3:
      if (IsHostSide()) {
        // All waiting client requests run before the object states are recorded, so the package
        // sent below includes their effects. A package that fails is released like the others and
        // not retried.
        while (!FIncoming.empty()) {
          TXPackage* p = FIncoming.front();
          FIncoming.pop_front();
          ExecutePackage(*p, true);
          ReleasePackage(p);
        }
        RecordObjectStates();
        SendCurrent();
        FExecuting = true;
        if (StorePackage(FCurrent)) RenewCurrent();
        FCurrent->Init(cLanActions);
      } else {
        // Only a package with content is sent. Sending must come before RenewCurrent, which
        // replaces the pointer.
        if (StorePackage(FCurrent)) {
          SendCurrent();
          RenewCurrent();
        }
        FCurrent->Init(cLanActions);
        if (!FIncoming.empty())
          ExecuteNextIncoming();
        else
          FExecuting = true;
      }
      break;
    case 2:
      RecordObjectStates();
      if (StorePackage(FCurrent)) RenewCurrent();
      FCurrent->Init(cLanActions);
      FExecuting = true;
      break;
    case 1:
      FExecuting = true;
      // The index moves on before execution, so a failing package is not run again.
      if (PlaybackDue()) ExecutePackage(*FRecords[size_t(FPlaybackIndex++)]);
      break;
    default:
      break;
  }
  TagPass();
  // Catches up when several packages are due. Each gets its own TagPass, so tag states react to
  // one package before the next changes the objects again. The host never loops here, having
  // emptied its queue above.
  for (;;) {
    if (FMode == 1 && PlaybackDue()) {
      ExecutePackage(*FRecords[size_t(FPlaybackIndex++)]);
    } else if (FMode == 3 && GetState() == 1 && !FIncoming.empty()) {
      ExecuteNextIncoming();
    } else {
      break;
    }
    TagPass();
  }
  // Runs while FExecuting is still set, so on a client the gate lets destroy states through.
  FreeDestroyRequests();
  FExecuting = false;
}

void TXRecordManager::TagPass() {
  const int32_t count = FWorld->GetObjectSlotCount();
  TXGameObject* const* slots = FWorld->GetObjectSlots();
  // Slots appended during the pass lie beyond the saved count and are not visited by it.
  for (int32_t i = count - 1; i >= 0; --i) {
    TXGameObject* o = slots ? slots[i] : FWorld->GetObjectAt(i);
    if (!o) {
      if (i > 0 && FWorld->WantsFreeSlotHint()) FWorld->SetFreeSlotHint(i);
      continue;
    }
    if (!(o->StatesTagFlags & cSynchTagChanged)) continue;
    // Each slot gets its own seed, so one object's random draws do not shift those of the next:
    // with a saved seed of 1000, slot 7 starts from 1007.
    FWorld->SetRandomSeed(FSavedSeed + i);
    {
      // The tag state may free the object (and change the list).
      const auto watch = o->WatchFree();
      FWorld->RunTagChangedState(o);
      if (!watch.OwnerAlive()) {
        // The array may have moved or changed, so the remaining slots are fetched one at a time.
        slots = nullptr;
        continue;
      }
    }
    // Updated only after the state has run, so the state can still compare the old tag with the
    // new one.
    o->PrevStatesTag = o->StatesTag;
    // A pending object keeps its other bits: 0x1A becomes 0x12. Without the pending bit, 0x0A
    // becomes 0.
    if (o->StatesTagFlags & cSynchPending)
      o->StatesTagFlags &= uint8_t(~cSynchTagChanged);
    else
      o->StatesTagFlags = 0;
    // A state that changed the list leaves the rest of the pass to the slot calls.
    if (slots && (FWorld->GetObjectSlotCount() != count || FWorld->GetObjectSlots() != slots)) slots = nullptr;
  }
}

// ---- State gate ---------------------------------------------------------------------------------

bool TXRecordManager::AllowStateExecution(TXStateMachine& Machine, int32_t StateIndex) {
  if (FMode == 0 || !RecordEnabled) return true;
  const TXBaseState* state = Machine.GetState(StateIndex);
  const uint8_t flags = state ? state->Flags : 0;
  const bool serverRecord = flags & TXStateFlags::LanServerRecord;
  const auto recordRun = [&] {
    // When BeginSynch declines, nothing is written, but the state's permission to run is
    // unaffected.
    if (BeginSynch(&Machine)) {
      SynchState(StateIndex);
      EndSynch();
    }
  };
  switch (FMode) {
    // In playback, server-recorded states run only while Tick is executing; outside that, only
    // states flagged for client execution do.
    case 1: return (FExecuting && serverRecord) || (flags & TXStateFlags::LanClientExecute);
    case 2:
      if (serverRecord) recordRun();
      return true;
    case 3:
      if (GetGameState() != 3) return true;
      if (IsHostSide() || FExecuting) {
        if (serverRecord) recordRun();
        return true;
      }
      // A client acting on its own only records the request. A state with LanClientRecord alone is
      // written but does not run now; adding LanClientExecute makes it run locally as well.
      if (flags & TXStateFlags::LanClientRecord) recordRun();
      return flags & TXStateFlags::LanClientExecute;
    default: return true;
  }
}

// ---- Destroy requests ---------------------------------------------------------------------------

void TXRecordManager::RequestDestroy(TXGameObject* Object) {
  if (!Object) return;
  // An object is queued once, however often its destruction is requested.
  for (const auto& r : FDestroyRequests)
    if (r.Get() == Object) return;
  FDestroyRequests.emplace_back(Object);
}

void TXRecordManager::FreeDestroyRequests() {
  // Freeing may run destroy states that ask for more destructions: those wait for the next tick.
  std::vector<TComponentRef<TXGameObject>> list;
  list.swap(FDestroyRequests);
  // The reference is checked again just before use, because freeing one object may have taken a
  // later one with it.
  for (const auto& r : list)
    if (TXGameObject* o = r.Get()) FWorld->FreeObject(o);
}

void TXRecordManager::ClearDestroyRequests() { FDestroyRequests.clear(); }

// ---- Replay data --------------------------------------------------------------------------------

void TXRecordManager::WriteReplayData(TStream& Stream) const {
  FReplayInfo->SaveToBinaryStream(Stream);
  Stream.WriteBuffer(&FClock, sizeof(FClock));
  const uint8_t reserved[cReplayReserved] = {};
  Stream.WriteBuffer(reserved, cReplayReserved);
  // Must apply the same test as the loop below, or the count would not match the packages that
  // follow.
  int32_t count = 0;
  for (const TXPackage* p : FRecords) count += p->GetSize() > 0;
  Stream.WriteBuffer(&count, sizeof(count));
  for (const TXPackage* p : FRecords) {
    if (p->GetSize() == 0) continue;
    Stream.WriteBuffer(&p->TimeStamp, sizeof(p->TimeStamp));
    if (!p->WriteToStream(Stream)) throw EWriteError("Stream write error (replay package)");
  }
}

void TXRecordManager::ReadReplayData(TStream& Stream) {
  FreeList(FRecords);
  FCurrent->Init(cLanActions);
  try {
    if (!FReplayInfo->LoadFromBinaryStream(Stream)) throw EReadError("Stream read error (replay info)");
    TKVRBoundedReader r(Stream);
    FClock = r.Double();
    // A replay map starts from zero so that its packages come due from the beginning; other maps
    // resume at the saved clock.
    if (FWorld->IsReplayMap()) FClock = 0;
    r.Skip(cReplayReserved);
    const int32_t count = r.I32();
    r.Check("replay data");
    // Checked before reserving memory: 1000 packages need at least 1000 times (5 +
    // cPackageHeaderSize) bytes, so a damaged count cannot cause a huge allocation.
    if (!r.Need(count, cReplayMinPackage)) r.Check("replay package count");
    FRecords.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const float stamp = r.Single();
      const uint32_t size = r.U32();
      const uint16_t command = r.U16();
      const uint32_t sender = r.U32(), receiver = r.U32();
      // Zero is refused too, since the writer skips empty packages. The check comes before
      // AcquirePackage, so a bad length leaves no package behind.
      if (size == 0 || size > cMaxPackagePayload || !r.Need(size)) r.Fail();
      r.Check("replay package");
      TXPackage* p = AcquirePackage();
      p->Init(command);
      p->SetSender(sender);
      p->SetReceiver(receiver);
      p->WriteBuffer(r.Bytes(size).data(), int32_t(size));
      p->TimeStamp = stamp;
      FRecords.push_back(p);
    }
    // Leaves the stream just after the replay data, for whatever is read next.
    r.SeekStreamToCursor();
  } catch (...) {
    // The previous records are already gone by now, and the clock and replay info may hold newly
    // read values.
    FreeList(FRecords);
    throw;
  }
}

// ---- Transport events ---------------------------------------------------------------------------

void TXRecordManager::Notify(TXLanGuiEvent Event, int32_t Argument) {
  // Outside run mode the event is dropped, not kept for later. The handlers below call their base
  // first, so the GUI hears of an event after the transport has handled it.
  if (FWorld->IsRunMode()) FWorld->NotifyGui(Event, Argument);
}

void TXRecordManager::DoConnecting(TXLanClientInfoBase* Record) {
  TXLanManager::DoConnecting(Record);
  Notify(lgeConnecting, Record ? int32_t(Record->ID) : 0);
}

void TXRecordManager::DoDisconnecting(TXLanClientInfoBase* Record) {
  TXLanManager::DoDisconnecting(Record);
  Notify(lgeDisconnecting, Record ? int32_t(Record->ID) : 0);
}

void TXRecordManager::DoError(TXLanClientInfoBase* Record) {
  TXLanManager::DoError(Record);
  Notify(lgeError, Record ? int32_t(Record->ID) : 0);
}

void TXRecordManager::DoTerminated(int Code) {
  TXLanManager::DoTerminated(Code);
  Notify(lgeTerminated, Code);
}

void TXRecordManager::DoClientEvent(TXLanClientInfoBase* Record) {
  TXLanManager::DoClientEvent(Record);
  Notify(lgeClientEvent, Record ? int32_t(Record->ID) : 0);
}

void TXRecordManager::DoServerListChanged() {
  TXLanManager::DoServerListChanged();
  Notify(lgeServerListChanged, 0);
}

void TXRecordManager::DoParserReceived(TXLanClientInfoBase* Record) {
  TXLanManager::DoParserReceived(Record);
  Notify(lgeParserReceived, Record ? int32_t(Record->ID) : 0);
}

void TXRecordManager::DoLobbyEvent(int Code) {
  TXLanManager::DoLobbyEvent(Code);
  Notify(lgeLobby, Code);
}

void TXRecordManager::DoGameStarted() {
  TXLanManager::DoGameStarted();
  Notify(lgeGameStarted, 0);
}

}  // namespace kvr
