/*
 * Turns a clock into steps of scene time and hands each step to the scene, the subscribed
 * components and the event handlers. Scene time is the raw clock minus FOrigin, times the
 * multiplier, so pausing, disabling, capping and speed changes work by moving FOrigin. UpdateHooks
 * decides whether a cadencer runs by itself: in cmASAP mode one shared handler steps the listed
 * cadencers and posts its own next tick, in cmApplicationIdle mode the tick source's idle handler
 * calls Progress, and otherwise the program has to call it. Handlers may free the cadencer in the
 * middle of a step, so Progress checks a guarded reference after each call out.
 */
#include "render/scene/KVRCadencer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

// The names are picked by the numeric value of the mode, so their order has to follow the enum.
const char* const KVRCadencerModeNames[3] = {"cmManual", "cmASAP", "cmApplicationIdle"};
const char* const KVRCadencerTimeReferenceNames[3] = {"cmRTC", "cmPerformanceCounter", "cmExternal"};

namespace {

// Null selects the Qt tick source, and an empty performance clock below selects the steady clock.
TKVRTickSource* GTickSource = nullptr;
std::function<double()> GPerformanceClock;
bool GToleratesOneFailure = true;

// A steady clock never runs backwards, so changes to the system time cannot produce negative
// steps.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The one receiver of the tick messages while any cadencer runs in cmASAP mode. The list holds the
// hooked cadencers; unhooking sets an entry to null and the handler packs the list after each pass.
class TKVRASAPHandler : public TKVRTickReceiver {
public:
  // Attaches before posting, so that the first tick message already finds its receiver.
  explicit TKVRASAPHandler(TKVRTickSource& source) : FSource(source) {
    FSource.Attach(this);
    FSource.PostTick();
  }
  ~TKVRASAPHandler() override {
    if (FTimerPending) FSource.KillTimer();
    FSource.Attach(nullptr);
  }
  void TickMessage(bool timerMessage, uint32_t postedAt) override;

  TKVRTickSource& FSource;
  bool FTimerPending = false;
  // Counts ticks in a row that were handled within the same tick count in which they were posted.
  int32_t FTooFastCounter = 0;
};

namespace {

std::unique_ptr<std::vector<TKVRCadencer*>> GASAPList;
// A plain pointer, because the handler ends its own life from inside TickMessage through
// FreeASAPLoop.
TKVRASAPHandler* GASAPHandler = nullptr;
// Set during a pass. Progress processes pending events, which can deliver another tick message
// before the current pass is over.
bool GHandlerRunning = false;

bool InASAPList(const TKVRCadencer* cadencer) {
  return GASAPList && std::find(GASAPList->begin(), GASAPList->end(), cadencer) != GASAPList->end();
}

void FreeASAPLoop() {
  delete GASAPHandler;
  GASAPHandler = nullptr;
  GASAPList.reset();
}

}  // namespace

void TKVRASAPHandler::TickMessage(bool timerMessage, uint32_t postedAt) {
  if (timerMessage) {
    FSource.KillTimer();
    FTimerPending = false;
  }
  // Keeps a fast loop from flooding the message queue. The 5001st tick in a row that arrives
  // without the tick count moving starts a timer; a slower tick or a timer message sets the
  // counter back to 0.
  if (timerMessage || postedAt != FSource.TickCount()) {
    FTooFastCounter = 0;
  } else if (++FTooFastCounter > 5000) {
    if (!FTimerPending) {
      FSource.StartTimer(1);
      FTimerPending = true;
    }
    FTooFastCounter = 0;
  }
  // With a timer pending no new tick is posted, so the timer's message resumes the loop. A nested
  // message just returns, because the outer pass posts the next tick itself.
  if (FTimerPending || GHandlerRunning) return;
  GHandlerRunning = true;
  // Resets the flag on each way out, including an exception. The flag is global, so this still
  // works after FreeASAPLoop has deleted the handler.
  struct TClear {
    ~TClear() { GHandlerRunning = false; }
  } clear;
  // Runs the steps last to first; entries can be cleared (never removed) while a step runs.
  for (size_t i = GASAPList ? GASAPList->size() : 0; i-- > 0;) {
    if (!GASAPList) break;
    TKVRCadencer* cadencer = (*GASAPList)[i];
    // Skips cleared entries and a cadencer whose step is still open further up the call stack.
    // Cadencers hooked during the pass are appended behind the starting index and get their first
    // step in the next one.
    if (!cadencer || cadencer->FMode != cmASAP || !cadencer->FEnabled || cadencer->FProgressing != 0) continue;
    if (FSource.Terminating()) {
      // Disabling clears the list entry through UpdateHooks, so the list drains and the loop comes
      // to an end.
      cadencer->SetEnabled(false);
      continue;
    }
    // The step may free the cadencer.
    const TComponentRef<TKVRCadencer> alive(cadencer);
    try {
      cadencer->Progress();
      if (alive) cadencer->FFailedLastStep = false;
    } catch (...) {
      // A freed cadencer has no flag left to remember the failure in, so the exception is reported
      // at once.
      if (!alive) {
        FSource.HandleException(std::current_exception());
      } else if (GToleratesOneFailure && !cadencer->FFailedLastStep) {
        // The first failure is swallowed and only remembered. Two failing steps in a row report
        // the second and stop the cadencer; failure, success, failure keeps it running.
        cadencer->FFailedLastStep = true;
      } else {
        cadencer->FFailedLastStep = false;
        FSource.HandleException(std::current_exception());
        cadencer->SetEnabled(false);
      }
    }
  }
  if (!GASAPList) return;
  GASAPList->erase(std::remove(GASAPList->begin(), GASAPList->end(), nullptr), GASAPList->end());
  if (!GASAPList->empty()) {
    // Posted only after the pass, so slow steps do not pile up tick messages.
    FSource.PostTick();
  } else {
    FreeASAPLoop();  // frees this handler: nothing below may touch it
  }
}

// ---- TKVRCadencer ------------------------------------------------------------------------------

TKVRCadencer::TKVRCadencer(TComponent* owner) : TComponent(owner) {
  // Both marks start at the same raw time, so scene time begins at 0.
  FDisabledAt = FOrigin = GetRawReferenceTime();
}

TKVRCadencer::~TKVRCadencer() {
  // The tick list and the idle handler refer to this object by plain pointer, so it must leave
  // them before it goes.
  if (FMode != cmManual) Unhook(FMode);
  if (FScene) {
    FScene->SetCadencerField(nullptr);
    RemoveFreeNotification(FScene);
  }
  // The base destructor's removal notices let cadenced subscribers drop their link.
}

void TKVRCadencer::SetTickSource(TKVRTickSource* source) { GTickSource = source; }

TKVRTickSource& TKVRCadencer::TickSource() { return GTickSource ? *GTickSource : QtTickSource(); }

void TKVRCadencer::SetPerformanceClock(std::function<double()> clock) { GPerformanceClock = std::move(clock); }

void TKVRCadencer::SetToleratesOneFailure(bool value) { GToleratesOneFailure = value; }

double TKVRCadencer::GetRawReferenceTime() {
  switch (FTimeReference) {
    case cmRTC:
      // Now counts in days; the factor gives seconds like the performance clock, for example 0.5
      // days become 43200.
      return Now() * 86400.0;
    case cmPerformanceCounter:
      return GPerformanceClock ? GPerformanceClock() : SteadySeconds();
    case cmExternal:
      return FCurrentTime;
  }
  return FCurrentTime;
}

double TKVRCadencer::GetCurrentTime() {
  // With an origin of 100, a raw time of 104 and a multiplier of 0.5 the scene time is 2.
  FCurrentTime = (GetRawReferenceTime() - FOrigin) * FTimeMultiplier;
  return FCurrentTime;
}

// Sets FDeltaTime to the length of one sub-step and remaining to the whole time to be spent in
// such sub-steps. False means that no step is due yet.
bool TKVRCadencer::ComputeStepTimes(double& remaining) {
  if (Paused) {
    FDeltaTime = FPS > 0 ? FTimeMultiplier / FPS : GetCurrentTime() - FNewTime;
    FCurrentTime = FNewTime;
    // Moves the origin by the time that passed, so scene time stands still at FNewTime and does
    // not jump when the pause ends.
    FOrigin += FDeltaTime / FTimeMultiplier;
    // Limits the step to the time reached so far, which keeps FLastTime from going below 0.
    if (FDeltaTime > FNewTime) FDeltaTime = FNewTime;
    FLastTime = FNewTime - FDeltaTime;
  } else if (FPS > 0) {
    // With FPS set the clock is not read: at 50 and a multiplier of 1 each call adds 0.02.
    FDeltaTime = FTimeMultiplier / FPS;
    FNewTime += FDeltaTime;
  } else {
    FNewTime = GetCurrentTime();
    FDeltaTime = FNewTime - FLastTime;
  }
  // FLastTime stays put here, so on the running clock a step that is too short is not lost but
  // measured again, longer, at the next call.
  if (FDeltaTime < MinDeltaTime || FDeltaTime < FixedDeltaTime) return false;
  if (MaxDeltaTime > 0 && FDeltaTime > MaxDeltaTime) {
    if (Paused) {
      FDeltaTime = MaxDeltaTime;
      FLastTime = FNewTime - FDeltaTime;
    } else {
      // Gives the surplus to the origin and so drops it for good. With a multiplier of 1, a last
      // time of 10, a new time of 10.5 and a limit of 0.1, the origin moves by 0.4 and the new
      // time becomes 10.1.
      FOrigin += (FDeltaTime - MaxDeltaTime) / FTimeMultiplier;
      FDeltaTime = MaxDeltaTime;
      FNewTime = FLastTime + FDeltaTime;
    }
    FCurrentTime = FNewTime;
  }
  remaining = FDeltaTime;
  // With a fixed step of 0.02, an elapsed 0.05 gives two sub-steps. FLastTime advances by 0.04, so
  // the remaining 0.01 counts towards the next call.
  if (FixedDeltaTime > 0) FDeltaTime = FixedDeltaTime;
  return true;
}

void TKVRCadencer::Progress() {
  // FProgressing is negative while the scene itself progresses, so a call from inside the scene's
  // step is refused.
  if (FProgressing < 0 || !FEnabled) return;
  if (SleepLength >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(SleepLength));
  // The scene, the subscribers and the events may free the cadencer: once it is gone the step ends
  // without touching it.
  const TComponentRef<TKVRCadencer> self(this);
  if (FMode == cmASAP) {
    TickSource().ProcessPendingEvents();
    // The events just processed may have freed, disabled or unhooked this cadencer; in this mode
    // only a listed one goes on.
    if (!self || !InASAPList(this)) return;
  }
  ++FProgressing;
  struct TLeave {
    const TComponentRef<TKVRCadencer>& self;
    ~TLeave() {
      if (self) --self->FProgressing;
    }
  } leave{self};
  ++Frames;
  double remaining = 0;
  if (!ComputeStepTimes(remaining)) return;
  int count = 0;
  if (remaining >= FDeltaTime && OnProgressBegin) {
    CallHandlerCopy(OnProgressBegin, this, FDeltaTime, FNewTime);
    if (!self) return;
    count = 1;
  }
  while (remaining >= FDeltaTime) {
    ++count;
    FLastTime += FDeltaTime;
    if (FScene && FDeltaTime != 0) {
      // The negated count marks the scene's part of the step; the local destructor turns it back
      // even when the scene throws.
      FProgressing = -FProgressing;
      struct TRestore {
        const TComponentRef<TKVRCadencer>& self;
        ~TRestore() {
          if (self) self->FProgressing = -self->FProgressing;
        }
      } restore{self};
      FScene->Progress(FDeltaTime, FLastTime);
    }
    if (!self) return;
    // While paused the scene and OnProgress still get their calls, with a time that stays the
    // same, but the subscribers get none.
    if (!Paused) {
      const TKVRProgressTimes times{FDeltaTime, FLastTime};
      // A subscriber may unsubscribe others while it runs: walk a copy and skip removed ones.
      const std::vector<TKVRCadenceAbleComponent*> subscribers = FSubscribers;
      for (TKVRCadenceAbleComponent* component : subscribers) {
        // Compares pointers only, so a subscriber freed by an earlier one is skipped without being
        // touched, as Notification has already taken it off the list.
        if (IsSubscribed(component)) component->DoProgress(times);
        if (!self) return;
      }
    }
    CallHandlerCopy(OnProgress, this, FDeltaTime, FLastTime);
    if (!self) return;
    // A zero step would never use up the remaining time, so the loop ends after one round.
    if (FDeltaTime > 0) remaining -= FDeltaTime;
    else break;
  }
  if (count > 0) CallHandlerCopy(OnProgressEnd, this, FDeltaTime, FNewTime);
}

// Advances the times by the same arithmetic as Progress but informs nobody, so the skipped time is
// never delivered.
void TKVRCadencer::ProgressDeltaTime() {
  double remaining = 0;
  if (!ComputeStepTimes(remaining)) return;
  while (remaining >= FDeltaTime) {
    FLastTime += FDeltaTime;
    if (FDeltaTime > 0) remaining -= FDeltaTime;
    else break;
  }
}

void TKVRCadencer::Reset() {
  FLastTime = 0;
  // FDisabledAt moves too, so enabling after a reset shifts the origin only by the time disabled
  // since then.
  FDisabledAt = FOrigin = GetRawReferenceTime();
}

void TKVRCadencer::SetEnabled(bool value) {
  if (value == FEnabled || (value && FTimeMultiplier == 0)) return;
  FEnabled = value;
  // Takes the disabled period out of scene time: disabled at raw time 100 and enabled at 130, the
  // origin moves by 30.
  if (value) FOrigin += GetRawReferenceTime() - FDisabledAt;
  else FDisabledAt = GetRawReferenceTime();
  UpdateHooks();
}

void TKVRCadencer::SetTimeMultiplier(double value) {
  if (value == FTimeMultiplier) return;
  const double now = GetRawReferenceTime();
  if (value != 0) {
    if (FTimeMultiplier != 0) {
      // Keeps scene time continuous across the change. At raw time 110 with origin 100, going from
      // 1 to 2 sets the origin to 105, and both give 10.
      FOrigin = now - (now - FOrigin) * FTimeMultiplier / value;
    } else {
      // Has to be set before SetEnabled, which refuses to enable at a multiplier of 0.
      FTimeMultiplier = value;
      SetEnabled(true);
      FOrigin = now - (now - FOrigin) * FMultiplierBeforeStop / value;
    }
  } else {
    // Remembers the last real speed, because leaving 0 needs it to work out the scene time at
    // which the cadencer stopped.
    if (FTimeMultiplier != 0) FMultiplierBeforeStop = FTimeMultiplier;
    SetEnabled(false);
  }
  FTimeMultiplier = value;
}

void TKVRCadencer::SetMode(TKVRCadencerMode value) {
  if (value == FMode) return;
  // Must use the old mode, since UpdateHooks looks only at the new one and would leave the old
  // hook in place.
  if (FMode != cmManual) Unhook(FMode);
  FMode = value;
  UpdateHooks();
}

void TKVRCadencer::SetScene(TKVRSceneBase* scene) {
  if (scene == FScene) return;
  if (FScene) {
    RemoveFreeNotification(FScene);
    FScene->SetCadencerField(nullptr);
  }
  FScene = scene;
  if (FScene) {
    FScene->FreeNotification(this);
    FScene->SetCadencerField(this);
  }
  UpdateHooks();
}

void TKVRCadencer::Loaded() {
  TComponent::Loaded();
  FSceneReference.Resolve(this, [this](TKVRSceneBase* scene) { SetScene(scene); });
  // UpdateHooks does nothing during loading, so the properties read in any order take effect here
  // together.
  UpdateHooks();
}

void TKVRCadencer::DefineProperties(TFiler& filer) {
  TComponent::DefineProperties(filer);
  FSceneReference.Define(filer, "Scene", FScene, this, [this](TKVRSceneBase* scene) { SetScene(scene); });
  // With a setter the value takes its side effects along; without one the field is written
  // directly. A value equal to the fallback is not stored, so each fallback has to match the
  // field's initial value.
  auto boolean = [&](const char* name, bool& field, bool fallback, void (TKVRCadencer::*set)(bool)) {
    filer.DefineProperty(
        name,
        [this, &field, set](TReader& reader) {
          const bool value = reader.ReadBoolean();
          if (set)
            (this->*set)(value);
          else
            field = value;
        },
        [&field](TWriter& writer) { writer.WriteBoolean(field); }, field != fallback);
  };
  auto real = [&](const char* name, double& field, double fallback, void (TKVRCadencer::*set)(double)) {
    filer.DefineProperty(
        name,
        [this, &field, set](TReader& reader) {
          const double value = static_cast<double>(reader.ReadFloat());
          if (set)
            (this->*set)(value);
          else
            field = value;
        },
        [&field](TWriter& writer) { writer.WriteFloat(field); }, field != fallback);
  };
  auto integer = [&](const char* name, int32_t& field, int32_t fallback) {
    filer.DefineProperty(
        name, [&field](TReader& reader) { field = reader.ReadInteger(); },
        [&field](TWriter& writer) { writer.WriteInteger(field); }, field != fallback);
  };
  boolean("Enabled", FEnabled, true, &TKVRCadencer::SetEnabled);
  DefineEnumIdentProperty(
      filer, "TimeReference", KVRCadencerTimeReferenceNames, 3, [this] { return static_cast<int>(FTimeReference); },
      [this](int v) { SetTimeReference(static_cast<TKVRCadencerTimeReference>(v)); },
      FTimeReference != cmPerformanceCounter);
  real("TimeMultiplier", FTimeMultiplier, 1, &TKVRCadencer::SetTimeMultiplier);
  real("MaxDeltaTime", MaxDeltaTime, 0, nullptr);
  real("MinDeltaTime", MinDeltaTime, 0, nullptr);
  real("FixedDeltaTime", FixedDeltaTime, 0, nullptr);
  DefineEnumIdentProperty(
      filer, "Mode", KVRCadencerModeNames, 3, [this] { return static_cast<int>(FMode); },
      [this](int v) { SetMode(static_cast<TKVRCadencerMode>(v)); }, FMode != cmASAP);
  integer("SleepLength", SleepLength, -1);
  boolean("Paused", Paused, false, nullptr);
  integer("FPS", FPS, 0);
  filer.DefineProperty(
      "Frames", [this](TReader& reader) { Frames = reader.ReadInt64(); },
      [this](TWriter& writer) { writer.WriteInteger(Frames); }, Frames != 0);
}

void TKVRCadencer::UpdateHooks() {
  if (ComponentState() & csLoading) return;
  if ((FMode != cmASAP && FMode != cmApplicationIdle) || !FScene || !FEnabled) Unhook(FMode);
  else Hook();
}

bool TKVRCadencer::Hooked() const { return InASAPList(this); }

void TKVRCadencer::Hook() {
  if (FMode == cmASAP) {
    if (!GASAPList) GASAPList = std::make_unique<std::vector<TKVRCadencer*>>();
    if (!InASAPList(this)) {
      GASAPList->push_back(this);
      if (!GASAPHandler) GASAPHandler = new TKVRASAPHandler(TickSource());
    }
  } else if (FMode == cmApplicationIdle) {
    TickSource().SetIdleHandler([this] { IdleStep(); });
  }
}

void TKVRCadencer::Unhook(TKVRCadencerMode mode) {
  if (mode == cmASAP) {
    // Clears the entry instead of erasing it, because TickMessage may be walking the list by index
    // at this moment.
    if (GASAPList) std::replace(GASAPList->begin(), GASAPList->end(), this, static_cast<TKVRCadencer*>(nullptr));
  } else if (mode == cmApplicationIdle) {
    TickSource().SetIdleHandler(nullptr);
  }
}

void TKVRCadencer::IdleStep() { Progress(); }

void TKVRCadencer::Subscribe(TKVRCadenceAbleComponent* component) {
  if (!component || IsSubscribed(component)) return;
  FSubscribers.push_back(component);
  // Asks for notice of the component's end, so that Notification can drop it from the list.
  component->FreeNotification(this);
}

void TKVRCadencer::UnSubscribe(TKVRCadenceAbleComponent* component) {
  auto it = std::find(FSubscribers.begin(), FSubscribers.end(), component);
  if (it == FSubscribers.end()) return;
  FSubscribers.erase(it);
  RemoveFreeNotification(component);
}

bool TKVRCadencer::IsSubscribed(const TKVRCadenceAbleComponent* component) const {
  return std::find(FSubscribers.begin(), FSubscribers.end(), component) != FSubscribers.end();
}

void TKVRCadencer::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    if (component == FScene) {
      FScene = nullptr;
      // Without a scene the cadencer no longer qualifies for automatic steps, so this unhooks it.
      UpdateHooks();
    }
    FSubscribers.erase(std::remove(FSubscribers.begin(), FSubscribers.end(), component), FSubscribers.end());
  }
  TComponent::Notification(component, operation);
}

// ---- TKVRCustomCadencedComponent ---------------------------------------------------------------

TKVRCustomCadencedComponent::~TKVRCustomCadencedComponent() { SetCadencer(nullptr); }

void TKVRCustomCadencedComponent::SetCadencer(TKVRCadencer* cadencer) {
  if (cadencer == FCadencer) return;
  if (FCadencer) FCadencer->UnSubscribe(this);
  FCadencer = cadencer;
  if (FCadencer) FCadencer->Subscribe(this);
}

void TKVRCustomCadencedComponent::Notification(TComponent* component, TOperation operation) {
  // The cadencer is going away, so only the link is cleared and UnSubscribe is not called on it.
  if (operation == opRemove && component == FCadencer) FCadencer = nullptr;
  TKVRUpdateAbleComponent::Notification(component, operation);
}

// ---- TKVRCadencedComponent ---------------------------------------------------------------------

void TKVRCadencedComponent::DefineProperties(TFiler& filer) {
  TKVRCustomCadencedComponent::DefineProperties(filer);
  FCadencerReference.Define(filer, "Cadencer", Cadencer(), this,
                            [this](TKVRCadencer* cadencer) { SetCadencer(cadencer); });
}

void TKVRCadencedComponent::Loaded() {
  TKVRCustomCadencedComponent::Loaded();
  // Connects a cadencer that was only named while loading, and SetCadencer then subscribes the
  // component.
  FCadencerReference.Resolve(this, [this](TKVRCadencer* cadencer) { SetCadencer(cadencer); });
}

}  // namespace kvr
