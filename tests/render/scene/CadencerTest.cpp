#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "StubScene.h"
#include "render/scene/KVRCadencer.h"
#include "tests/render/KVRFreedProbe.h"

using namespace kvr;

namespace {

double GClock = 0;

struct TCall {
  double delta;
  double time;
};

// A scene that records its progress calls and can run a nested step of its cadencer.
class TStepScene : public kvrtest::TStubScene {
public:
  using TStubScene::TStubScene;
  void Progress(double deltaTime, double newTime) override {
    Calls.push_back({deltaTime, newTime});
    if (Log) Log->push_back("scene " + std::to_string(newTime).substr(0, 3));
    if (StepAgain && Cadencer()) Cadencer()->Progress();
  }
  std::vector<TCall> Calls;
  std::vector<std::string>* Log = nullptr;
  bool StepAgain = false;
};

class TRecorder : public TKVRCadenceAbleComponent {
public:
  using TKVRCadenceAbleComponent::TKVRCadenceAbleComponent;
  void DoProgress(const TKVRProgressTimes& t) override {
    Calls.push_back({t.deltaTime, t.newTime});
    if (Log) Log->push_back("sub " + std::to_string(t.newTime).substr(0, 3));
  }
  std::vector<TCall> Calls;
  std::vector<std::string>* Log = nullptr;
};

// Delivers posted ticks and the timer message only when the test pumps them.
class TFakeTickSource : public TKVRTickSource {
public:
  void Attach(TKVRTickReceiver* receiver) override {
    Receiver = receiver;
    Ticks.clear();
    TimerPending = false;
    if (!receiver) ++Detached;
  }
  void PostTick() override { Ticks.push_back(Now); }
  void StartTimer(int ms) override {
    TimerPending = true;
    TimerLength = ms;
  }
  void KillTimer() override { TimerPending = false; }
  uint32_t TickCount() override { return Now; }
  void ProcessPendingEvents() override { ++Processed; }
  bool Terminating() override { return Quitting; }
  void SetIdleHandler(std::function<void()> handler) override { Idle = std::move(handler); }
  void HandleException(std::exception_ptr) override { ++Reported; }
  // Delivers the oldest posted tick; false when none is in flight.
  bool PumpTick() {
    if (Ticks.empty() || !Receiver) return false;
    const uint32_t postedAt = Ticks.front();
    Ticks.pop_front();
    Receiver->TickMessage(false, postedAt);
    return true;
  }
  void FireTimer() { Receiver->TickMessage(true, 0); }

  TKVRTickReceiver* Receiver = nullptr;
  std::deque<uint32_t> Ticks;
  uint32_t Now = 0;
  bool TimerPending = false;
  int TimerLength = 0;
  int Processed = 0;
  int Detached = 0;
  int Reported = 0;
  bool Quitting = false;
  std::function<void()> Idle;
};

class CadencerTest : public ::testing::Test {
protected:
  void SetUp() override {
    GClock = 0;
    TKVRCadencer::SetPerformanceClock([] { return GClock; });
    TKVRCadencer::SetTickSource(&Source);
    TKVRCadencer::SetToleratesOneFailure(true);
  }
  void TearDown() override {
    // Drain the loop so that no handler outlives the source.
    while (Source.PumpTick()) {
    }
    TKVRCadencer::SetTickSource(nullptr);
    TKVRCadencer::SetPerformanceClock(nullptr);
  }
  TFakeTickSource Source;
};

void ExpectCalls(const std::vector<TCall>& got, const std::vector<TCall>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].delta, want[i].delta, 1e-12) << what << " call " << i;
    EXPECT_NEAR(got[i].time, want[i].time, 1e-12) << what << " call " << i;
  }
}

struct TStep {
  double clock;
  bool paused;
};

struct TManualCase {
  const char* name;
  double multiplier, minDelta, maxDelta, fixedDelta;
  int fps;
  std::vector<TStep> steps;
  std::vector<TCall> subscriber;
  std::vector<TCall> scene;
  double finalTime;  // GetCurrentTime at the last step's clock
};

}  // namespace

TEST_F(CadencerTest, ManualStepsFollowTheTimeRules) {
  const std::vector<TManualCase> cases = {
      {"measured", 1, 0, 0, 0, 0, {{0.5, false}, {1.25, false}}, {{0.5, 0.5}, {0.75, 1.25}}, {{0.5, 0.5}, {0.75, 1.25}}, 1.25},
      // 0.05 is short of the minimum: the next step passes on all 0.15.
      {"min delta", 1, 0.1, 0, 0, 0, {{0.05, false}, {0.15, false}}, {{0.15, 0.15}}, {{0.15, 0.15}}, 0.15},
      // A 5 s stall passes 1 s; the clock drops the other 4 s for good.
      {"max delta", 1, 0, 1, 0, 0, {{5, false}, {5.5, false}}, {{1, 1}, {0.5, 1.5}}, {{1, 1}, {0.5, 1.5}}, 1.5},
      // 0.35 makes three sub-steps; the 0.05 left over goes into the next step's 0.12.
      {"fixed delta", 1, 0, 0, 0.1, 0, {{0.35, false}, {0.42, false}},
       {{0.1, 0.1}, {0.1, 0.2}, {0.1, 0.3}, {0.1, 0.4}}, {{0.1, 0.1}, {0.1, 0.2}, {0.1, 0.3}, {0.1, 0.4}}, 0.42},
      {"fps", 1, 0, 0, 0, 25, {{7, false}, {7, false}}, {{0.04, 0.04}, {0.04, 0.08}}, {{0.04, 0.04}, {0.04, 0.08}}, 7},
      {"fps and multiplier", 2, 0, 0, 0, 25, {{3, false}}, {{0.08, 0.08}}, {{0.08, 0.08}}, 6},
      {"multiplier", 2, 0, 0, 0, 0, {{1, false}}, {{2, 2}}, {{2, 2}}, 2},
      // Paused at clock 3 after time 1: the 2 s delta is capped at the new time, the scene steps to 1,
      // subscribers rest, and the time resumes from 1.
      {"paused", 1, 0, 0, 0, 0, {{1, false}, {3, true}, {3.5, false}}, {{1, 1}, {0.5, 1.5}}, {{1, 1}, {1, 1}, {0.5, 1.5}}, 1.5},
      // A step with no time passed calls the subscribers with delta 0 but not the scene.
      {"zero delta", 1, 0, 0, 0, 0, {{1, false}, {1, false}}, {{1, 1}, {0, 1}}, {{1, 1}}, 1},
  };
  for (const TManualCase& c : cases) {
    GClock = 0;
    TKVRCadencer cadencer;
    cadencer.SetMode(cmManual);
    TStepScene scene;
    TRecorder recorder;
    cadencer.SetScene(&scene);
    cadencer.Subscribe(&recorder);
    cadencer.SetTimeMultiplier(c.multiplier);
    cadencer.MinDeltaTime = c.minDelta;
    cadencer.MaxDeltaTime = c.maxDelta;
    cadencer.FixedDeltaTime = c.fixedDelta;
    cadencer.FPS = c.fps;
    for (const TStep& s : c.steps) {
      GClock = s.clock;
      cadencer.Paused = s.paused;
      cadencer.Progress();
    }
    ExpectCalls(recorder.Calls, c.subscriber, c.name);
    ExpectCalls(scene.Calls, c.scene, c.name);
    EXPECT_EQ(cadencer.Frames, static_cast<int64_t>(c.steps.size())) << c.name;
    EXPECT_NEAR(cadencer.GetCurrentTime(), c.finalTime, 1e-12) << c.name;
    EXPECT_FALSE(Source.Receiver) << c.name << ": a manual cadencer is never hooked";
  }
}

TEST_F(CadencerTest, ExternalClockIsTheTimeField) {
  TKVRCadencer cadencer;
  cadencer.SetMode(cmManual);
  cadencer.SetTimeReference(cmExternal);
  TRecorder recorder;
  cadencer.Subscribe(&recorder);
  GClock = 100;  // the performance clock plays no part any more
  cadencer.SetCurrentTime(0.5);
  cadencer.Progress();
  cadencer.SetCurrentTime(0.75);
  cadencer.Progress();
  ExpectCalls(recorder.Calls, {{0.5, 0.5}, {0.25, 0.75}}, "external");
  // ProgressDeltaTime moves the time on without calling anyone.
  cadencer.SetCurrentTime(1.0);
  cadencer.ProgressDeltaTime();
  EXPECT_EQ(recorder.Calls.size(), 2u);
  EXPECT_EQ(cadencer.GetProgressTimes().deltaTime, 0.25);
  EXPECT_EQ(cadencer.GetProgressTimes().newTime, 1.0);
  cadencer.SetCurrentTime(1.5);
  cadencer.Progress();
  ExpectCalls({recorder.Calls.back()}, {{0.5, 1.5}}, "after ProgressDeltaTime");
}

TEST_F(CadencerTest, MultiplierEnabledAndResetKeepTheTimeContinuous) {
  TKVRCadencer cadencer;
  cadencer.SetMode(cmManual);
  TRecorder recorder;
  cadencer.Subscribe(&recorder);
  GClock = 1;
  cadencer.Progress();
  cadencer.SetTimeMultiplier(0);
  EXPECT_FALSE(cadencer.Enabled());
  GClock = 11;
  cadencer.SetEnabled(true);
  EXPECT_FALSE(cadencer.Enabled()) << "cannot enable while the multiplier is 0";
  cadencer.Progress();
  EXPECT_EQ(cadencer.Frames, 1) << "a disabled cadencer does not step";
  cadencer.SetTimeMultiplier(2);
  EXPECT_TRUE(cadencer.Enabled());
  EXPECT_NEAR(cadencer.GetCurrentTime(), 1, 1e-12) << "goes on from where it stood";
  GClock = 12;
  cadencer.Progress();
  ExpectCalls(recorder.Calls, {{1, 1}, {2, 3}}, "stop and restart");
  // Changing a running multiplier keeps the time continuous: at clock 12 time is 3 whatever the speed.
  cadencer.SetTimeMultiplier(0.5);
  EXPECT_NEAR(cadencer.GetCurrentTime(), 3, 1e-12);
  GClock = 14;
  EXPECT_NEAR(cadencer.GetCurrentTime(), 4, 1e-12);

  // Ten seconds disabled do not count.
  cadencer.SetEnabled(false);
  GClock = 24;
  cadencer.SetEnabled(true);
  EXPECT_NEAR(cadencer.GetCurrentTime(), 4, 1e-12);

  cadencer.Reset();
  GClock = 25;
  cadencer.Progress();
  ExpectCalls({recorder.Calls.back()}, {{0.5, 0.5}}, "after Reset");
}

TEST_F(CadencerTest, EventsOrderNestingAndLinks) {
  std::vector<std::string> log;
  TKVRCadencer cadencer;
  cadencer.SetMode(cmManual);
  cadencer.FixedDeltaTime = 0.1;
  auto* scene = new TStepScene;
  scene->Log = &log;
  scene->StepAgain = true;  // a step asked for inside the scene's progress is ignored
  TRecorder recorder;
  recorder.Log = &log;
  cadencer.SetScene(scene);
  EXPECT_EQ(scene->Cadencer(), &cadencer);
  cadencer.Subscribe(&recorder);
  cadencer.Subscribe(&recorder);  // once only
  auto event = [&log](const char* what) {
    return [&log, what](TObject*, double d, double t) {
      log.push_back(std::string(what) + " " + std::to_string(d).substr(0, 3) + " " + std::to_string(t).substr(0, 4));
    };
  };
  cadencer.OnProgressBegin = event("begin");
  cadencer.OnProgress = event("progress");
  cadencer.OnProgressEnd = event("end");
  GClock = 0.25;
  cadencer.Progress();
  const std::vector<std::string> want = {"begin 0.1 0.25", "scene 0.1", "sub 0.1", "progress 0.1 0.10",
                                         "scene 0.2", "sub 0.2", "progress 0.1 0.20", "end 0.1 0.25"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(cadencer.Frames, 1);

  // A step shorter than the fixed delta passes nothing and fires no event.
  log.clear();
  GClock = 0.28;
  cadencer.Progress();
  EXPECT_TRUE(log.empty());

  // Freed partners leave the cadencer.
  delete scene;
  EXPECT_EQ(cadencer.Scene(), nullptr);
  {
    TRecorder gone;
    cadencer.Subscribe(&gone);
    EXPECT_TRUE(cadencer.IsSubscribed(&gone));
  }
  auto* cadenced = new TKVRCadencedComponent;
  {
    TKVRCadencer other;
    other.SetMode(cmManual);
    cadenced->SetCadencer(&cadencer);
    cadenced->SetCadencer(&other);
    EXPECT_FALSE(cadencer.IsSubscribed(cadenced));
    EXPECT_TRUE(other.IsSubscribed(cadenced));
  }
  EXPECT_EQ(cadenced->Cadencer(), nullptr) << "the freed cadencer unlinks its components";
  cadenced->SetCadencer(&cadencer);
  delete cadenced;
  EXPECT_FALSE(cadencer.IsSubscribed(cadenced));
  GClock = 1;
  cadencer.Progress();  // must not touch the freed ones
  EXPECT_EQ(cadencer.Frames, 3);
}

TEST_F(CadencerTest, ManualStepExceptionsReachTheCaller) {
  TKVRCadencer cadencer;
  cadencer.SetMode(cmManual);
  cadencer.OnProgress = [](TObject*, double, double) { throw std::runtime_error("step"); };
  GClock = 1;
  EXPECT_THROW(cadencer.Progress(), std::runtime_error);
  EXPECT_TRUE(cadencer.Enabled());
  cadencer.OnProgress = nullptr;
  GClock = 2;
  cadencer.Progress();  // the progressing counter was taken off again
  EXPECT_EQ(cadencer.Frames, 2);
}

TEST_F(CadencerTest, ASAPLoopHooksStepsAndThrottles) {
  TKVRCadencer cadencer;
  TStepScene scene;
  EXPECT_EQ(Source.Receiver, nullptr) << "not hooked without a scene";
  Source.Now = 7;
  cadencer.SetScene(&scene);
  ASSERT_NE(Source.Receiver, nullptr);
  EXPECT_EQ(Source.Ticks.size(), 1u);

  // Ticks handled in the millisecond they were posted: 5000 step, the 5001st waits for the timer.
  for (int i = 0; i < 5001; ++i) ASSERT_TRUE(Source.PumpTick()) << i;
  EXPECT_EQ(cadencer.Frames, 5000);
  EXPECT_EQ(Source.Processed, 5000) << "each step lets the application handle its events";
  EXPECT_TRUE(Source.Ticks.empty()) << "no re-post while the timer is pending";
  EXPECT_TRUE(Source.TimerPending);
  EXPECT_EQ(Source.TimerLength, 1);
  Source.FireTimer();
  EXPECT_FALSE(Source.TimerPending);
  EXPECT_EQ(cadencer.Frames, 5001);
  EXPECT_EQ(Source.Ticks.size(), 1u);

  // The count starts again after the timer, and whenever the millisecond changes.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(Source.PumpTick());
  EXPECT_FALSE(Source.TimerPending);
  ++Source.Now;
  for (int i = 0; i < 6000; ++i) {
    if (i == 4000) ++Source.Now;  // the tick posted before this change is handled in a new millisecond
    ASSERT_TRUE(Source.PumpTick());
  }
  EXPECT_FALSE(Source.TimerPending);
  EXPECT_EQ(cadencer.Frames, 5001 + 11000);

  // Unhooking: the next tick packs the list and ends the loop.
  cadencer.SetScene(nullptr);
  EXPECT_TRUE(Source.PumpTick());
  EXPECT_EQ(cadencer.Frames, 5001 + 11000);
  EXPECT_EQ(Source.Receiver, nullptr);
  EXPECT_EQ(Source.Detached, 1);
  EXPECT_TRUE(Source.Ticks.empty());
}

TEST_F(CadencerTest, ASAPPassOrderFailuresAndTermination) {
  std::vector<int> order;
  TStepScene scene;
  TKVRCadencer first, second;
  first.OnProgress = [&order](TObject*, double, double) { order.push_back(1); };
  second.OnProgress = [&order](TObject*, double, double) { order.push_back(2); };
  first.SetScene(&scene);
  TStepScene scene2;
  second.SetScene(&scene2);
  Source.Now = 1;
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_EQ(order, (std::vector<int>{2, 1})) << "last hooked steps first";

  // One failing step in a row is swallowed; the second is reported and disables that cadencer only.
  bool fail = true;
  second.OnProgress = [&fail](TObject*, double, double) {
    if (fail) throw std::runtime_error("x");
  };
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_TRUE(second.Enabled());
  EXPECT_EQ(Source.Reported, 0);
  fail = false;
  ASSERT_TRUE(Source.PumpTick());  // success clears the mark
  fail = true;
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_TRUE(second.Enabled());
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_FALSE(second.Enabled());
  EXPECT_EQ(Source.Reported, 1);
  EXPECT_TRUE(first.Enabled());

  // Without the tolerance the first failure is reported.
  TKVRCadencer::SetToleratesOneFailure(false);
  second.SetEnabled(true);
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_FALSE(second.Enabled());
  EXPECT_EQ(Source.Reported, 2);

  // While the application terminates, hooked cadencers are disabled rather than stepped.
  const int64_t frames = first.Frames;
  Source.Quitting = true;
  ASSERT_TRUE(Source.PumpTick());
  EXPECT_FALSE(first.Enabled());
  EXPECT_EQ(first.Frames, frames);
  EXPECT_EQ(Source.Receiver, nullptr) << "the emptied list ends the loop";
}

TEST_F(CadencerTest, IdleModeStepsFromTheIdleCalls) {
  TStepScene scene;
  TKVRCadencer a, b;
  a.SetMode(cmApplicationIdle);
  EXPECT_FALSE(Source.Idle) << "no scene, no hook";
  a.SetScene(&scene);
  ASSERT_TRUE(Source.Idle);
  GClock = 1;
  Source.Idle();
  EXPECT_EQ(a.Frames, 1);
  b.SetMode(cmApplicationIdle);
  b.SetScene(&scene);  // takes the scene and the idle calls over
  Source.Idle();
  EXPECT_EQ(a.Frames, 1);
  EXPECT_EQ(b.Frames, 1);
  // In idle mode a failing step reaches the caller of the idle call.
  b.OnProgress = [](TObject*, double, double) { throw std::runtime_error("idle"); };
  GClock = 2;
  EXPECT_THROW(Source.Idle(), std::runtime_error);
  b.SetEnabled(false);
  EXPECT_FALSE(Source.Idle);
  EXPECT_EQ(Source.Receiver, nullptr) << "idle mode posts no ticks";
}

// A handler that frees the cadencer during its step, in manual and in ASAP mode: the step, and the
// loop that ran it, end without touching the freed cadencer.
TEST_F(CadencerTest, AHandlerThatFreesTheCadencerEndsTheStep) {
  using kvr::test::TFreedBlocks;
  struct TFreeingScene : kvrtest::TStubScene {
    std::function<void()> OnStep;
    void Progress(double, double) override {
      if (OnStep) OnStep();
    }
  };
  using TArm = void (*)(TKVRCadencer*, TFreeingScene&, TKVRCadenceAbleComponentProxy&, bool&);
  struct TCase {
    const char* name;
    TKVRCadencerMode mode;
    TArm arm;
  };
  const TCase cases[] = {
      {"begin event", cmManual,
       [](TKVRCadencer* c, TFreeingScene&, TKVRCadenceAbleComponentProxy&, bool& freed) {
         c->OnProgressBegin = [&freed](TObject* s, double, double) { delete s, freed = true; };
       }},
      {"progress event", cmManual,
       [](TKVRCadencer* c, TFreeingScene&, TKVRCadenceAbleComponentProxy&, bool& freed) {
         c->OnProgress = [&freed](TObject* s, double, double) { delete s, freed = true; };
       }},
      {"end event", cmManual,
       [](TKVRCadencer* c, TFreeingScene&, TKVRCadenceAbleComponentProxy&, bool& freed) {
         c->OnProgressEnd = [&freed](TObject* s, double, double) { delete s, freed = true; };
       }},
      {"the scene's step", cmManual,
       [](TKVRCadencer* c, TFreeingScene& scene, TKVRCadenceAbleComponentProxy&, bool& freed) {
         scene.OnStep = [c, &freed] { delete c, freed = true; };
       }},
      {"a subscriber", cmManual,
       [](TKVRCadencer* c, TFreeingScene&, TKVRCadenceAbleComponentProxy& proxy, bool& freed) {
         proxy.OnProgressTimes = [c, &freed](const TKVRProgressTimes&) { delete c, freed = true; };
         c->Subscribe(&proxy);
       }},
      {"progress event in the ASAP loop", cmASAP,
       [](TKVRCadencer* c, TFreeingScene&, TKVRCadenceAbleComponentProxy&, bool& freed) {
         c->OnProgress = [&freed](TObject* s, double, double) { delete s, freed = true; };
       }},
      {"the scene's step in the ASAP loop", cmASAP,
       [](TKVRCadencer* c, TFreeingScene& scene, TKVRCadenceAbleComponentProxy&, bool& freed) {
         scene.OnStep = [c, &freed] { delete c, freed = true; };
       }},
  };
  TFreedBlocks::Instance().Check();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFreeingScene scene;
    TKVRCadenceAbleComponentProxy proxy, later;
    auto* cadencer = new kvr::test::TProbed<TKVRCadencer>();
    cadencer->SetMode(c.mode);
    cadencer->FPS = 10;  // every step passes one delta on
    bool freed = false;
    c.arm(cadencer, scene, proxy, freed);
    cadencer->Subscribe(&later);
    cadencer->SetScene(&scene);
    if (c.mode == cmManual) {
      cadencer->Progress();
    } else {
      while (!freed && Source.PumpTick()) {
      }
      Source.PumpTick();  // the loop packs its list and ends
      EXPECT_EQ(Source.Receiver, nullptr);
    }
    EXPECT_TRUE(freed);
    const TFreedBlocks::TResult r = TFreedBlocks::Instance().Check();
    EXPECT_EQ(r.Freed, 1);
    EXPECT_EQ(r.Touched, 0) << "the freed cadencer was written to";
  }
}

// The real Qt loop: steps follow each other as fast as the loop runs, and the loop ends when the last
// cadencer is unhooked.
TEST(CadencerQtLoop, StepsAsFastAsTheEventLoopRuns) {
  int argc = 1;
  char name[] = "cadencer";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TKVRCadencer cadencer;
  TStepScene scene;
  cadencer.SetScene(&scene);
  ASSERT_TRUE(cadencer.Hooked());
  bool timerRan = false;
  QElapsedTimer clock;
  clock.start();
  // Another event source still gets its turn between the steps.
  QTimer::singleShot(300, &app, [&] {
    timerRan = true;
    app.quit();
  });
  app.exec();
  const double seconds = clock.elapsed() / 1000.0;
  EXPECT_TRUE(timerRan);
  const double perSecond = cadencer.Frames / seconds;
  RecordProperty("steps_per_second", std::to_string(static_cast<long long>(perSecond)));
  // Each step re-posts the next, so even a starved machine runs many; a loop that stepped only once
  // or only on timers would not.
  EXPECT_GT(cadencer.Frames, 10) << perSecond << " steps per second";
  EXPECT_FALSE(scene.Calls.empty());
  cadencer.SetScene(nullptr);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(cadencer.Hooked());
}
