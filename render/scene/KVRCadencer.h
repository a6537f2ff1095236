#pragma once
// The scene clock. Each step measures the time elapsed on the chosen clock, scales it by the time
// multiplier, bounds it by the minimum, maximum and fixed delta times, and passes the delta and the new
// time to the scene, then to the subscribed components, then to the events. Steps come from the caller
// (cmManual), from a tick message the loop posts itself after each pass (cmASAP) or from the loop's
// idle calls (cmApplicationIdle).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/KVRTickLoop.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRScene.h"

namespace kvr {

enum TKVRCadencerMode { cmManual = 0, cmASAP = 1, cmApplicationIdle = 2 };
enum TKVRCadencerTimeReference { cmRTC = 0, cmPerformanceCounter = 1, cmExternal = 2 };
// The enumeration names as component streams store them, in value order.
extern const char* const KVRCadencerModeNames[3];
extern const char* const KVRCadencerTimeReferenceNames[3];

class TKVRCadencer : public TComponent {
public:
  explicit TKVRCadencer(TComponent* owner = nullptr);
  ~TKVRCadencer() override;

  // One step.
  void Progress();
  // The step's time computation and the advance of the last progressed time, without anything else.
  void ProgressDeltaTime();
  double GetCurrentTime();
  double GetRawReferenceTime();
  TKVRProgressTimes GetProgressTimes() const { return {FDeltaTime, FNewTime}; }
  void Reset();
  void Subscribe(TKVRCadenceAbleComponent* component);
  void UnSubscribe(TKVRCadenceAbleComponent* component);
  bool IsSubscribed(const TKVRCadenceAbleComponent* component) const;

  TKVRSceneBase* Scene() const { return FScene; }
  void SetScene(TKVRSceneBase* scene);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TKVRCadencerTimeReference TimeReference() const { return FTimeReference; }
  void SetTimeReference(TKVRCadencerTimeReference value) { FTimeReference = value; }
  double TimeMultiplier() const { return FTimeMultiplier; }
  void SetTimeMultiplier(double value);
  TKVRCadencerMode Mode() const { return FMode; }
  void SetMode(TKVRCadencerMode value);

  double MaxDeltaTime = 0;
  double MinDeltaTime = 0;
  double FixedDeltaTime = 0;
  int32_t SleepLength = -1;
  bool Paused = false;
  int32_t FPS = 0;
  int64_t Frames = 0;
  TKVRProgressEvent OnProgress;
  TKVRProgressEvent OnProgressBegin;
  TKVRProgressEvent OnProgressEnd;

  // The time field: the raw clock under cmExternal, which the owner of the clock sets before a step.
  double CurrentTime() const { return FCurrentTime; }
  void SetCurrentTime(double value) { FCurrentTime = value; }

  // Whether the ASAP loop holds this cadencer.
  bool Hooked() const;

  void Loaded() override;
  // The published properties, in this order and stored when they differ from their defaults:
  // Scene (the identifier of its name; resolved against the filer's root or the cadencer's owner,
  // at once or when loading ends), Enabled, TimeReference, TimeMultiplier, MaxDeltaTime, MinDeltaTime,
  // FixedDeltaTime, Mode, SleepLength, Paused, FPS, Frames. The events are code and are not stored.
  void DefineProperties(TFiler& filer) override;

  // The message loop used by the ASAP and idle modes (the Qt loop unless replaced; null restores it).
  // Replace it only while no cadencer is hooked.
  static void SetTickSource(TKVRTickSource* source);
  static TKVRTickSource& TickSource();
  // The clock of cmPerformanceCounter in seconds (a monotonic clock unless replaced; empty restores it).
  static void SetPerformanceClock(std::function<double()> clock);
  // Whether a single failing ASAP step in a row is swallowed without a report (the game's default).
  static void SetToleratesOneFailure(bool value);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TKVRASAPHandler;
  friend class TKVRCadencerAccess;
  void UpdateHooks();
  void Hook();
  void Unhook(TKVRCadencerMode mode);
  // Steps 5 to 8 of a step: returns false when the step passes nothing on.
  bool ComputeStepTimes(double& remaining);
  void IdleStep();

  TKVRSceneBase* FScene = nullptr;
  bool FEnabled = true;
  TKVRCadencerTimeReference FTimeReference = cmPerformanceCounter;
  double FTimeMultiplier = 1;
  TKVRCadencerMode FMode = cmASAP;
  double FOrigin = 0;
  double FCurrentTime = 0;
  double FNewTime = 0;
  double FDeltaTime = 0;
  double FLastTime = 0;
  double FDisabledAt = 0;
  double FMultiplierBeforeStop = 0;
  int32_t FProgressing = 0;
  bool FFailedLastStep = false;
  // Holds a scene name read before its scene existed, until Loaded.
  TPublishedReference<TKVRSceneBase> FSceneReference;
  std::vector<TKVRCadenceAbleComponent*> FSubscribers;
};

// A component that subscribes to one cadencer.
class TKVRCustomCadencedComponent : public TKVRUpdateAbleComponent {
public:
  using TKVRUpdateAbleComponent::TKVRUpdateAbleComponent;
  ~TKVRCustomCadencedComponent() override;
  TKVRCadencer* Cadencer() const { return FCadencer; }
  void SetCadencer(TKVRCadencer* cadencer);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TKVRCadencer* FCadencer = nullptr;
};

// Publishes Cadencer: stored as the identifier of the cadencer's name and resolved like the
// cadencer's Scene.
class TKVRCadencedComponent : public TKVRCustomCadencedComponent {
public:
  using TKVRCustomCadencedComponent::TKVRCustomCadencedComponent;
  void DefineProperties(TFiler& filer) override;
  void Loaded() override;

private:
  TPublishedReference<TKVRCadencer> FCadencerReference;
};

}  // namespace kvr
