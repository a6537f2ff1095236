// Speed of the movers: 10,000 objects following 20-point loop paths with the basic mover and 2,000
// with a movement preset, 1,000 ticks of 16 ms each, against a plain loop that moves the same
// objects straight at the same speed in the same run (the two take turns). Counters: nanoseconds
// per object tick of each, and the mover's time as a multiple of the plain loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace {

using namespace kvr;

// An object as the movers see it: a position and the Direction and Up whose cross product is its
// facing.
class TBenchObject : public TXTrackPointOwner {
 public:
  TBenchObject() : Track(this) { Controller.SetOwner(this); }
  std::string GetDescription() const override { return "bench"; }
  TXTrackPoint* GetTrackPoint() const override { return const_cast<TXTrackPoint*>(&Track); }
  TXGroupLink* GetGroupLink() const override { return nullptr; }
  TAffineVector GetWorldPosition() const override { return Position; }
  TAffineVector LocalToWorld(const TAffineVector& p) const override { return AffineVectorAdd(p, Position); }
  // Up x Direction.
  TAffineVector GetTransformedVirtualDirection() override {
    return {Up.Y * Direction.Z - Up.Z * Direction.Y, Up.Z * Direction.X - Up.X * Direction.Z,
            Up.X * Direction.Y - Up.Y * Direction.X};
  }
  TXRelativeQuarter RelativeQuarterToPoint(const TAffineVector&, float) override { return rqFront; }
  double GetLastProgressTime() const override { return 0; }
  TXStateMachine* GetStateMachine() const override { return nullptr; }
  bool ExecuteState(const std::string&) override { return true; }
  void ExecuteStateByIndex(int32_t) override {}
  TXLODProxyActor* GetProxyActor() const override { return nullptr; }
  void SetFrameAnimation(const std::string&, bool, bool) override {}
  void SetFrameAnimationIndex(int32_t, bool, bool) override {}
  void RecordTrackProgress() override {}
  TXAnimationController* GetAnimationController() const override {
    return const_cast<TXAnimationController*>(&Controller);
  }
  TAffineVector GetDirectionVector() const override { return Direction; }
  TAffineVector GetUpVector() const override { return Up; }
  void SetPositionQuiet(const TAffineVector& p) override { Position = p; }
  void SetUpQuiet(const TAffineVector& u) override { Up = u; }

  TAffineVector Position{0, 0, 0}, Direction{0, 1, 0}, Up{0, 0, -1};
  TXAnimationController Controller;
  TXTrackPoint Track;
};

constexpr int kTicks = 1000;
constexpr double kTick = 0.016;

std::vector<std::unique_ptr<TBenchObject>> MakeObjects(int count, TXTrackPointPreset* preset) {
  std::vector<std::unique_ptr<TBenchObject>> objects;
  for (int i = 0; i < count; ++i) {
    auto o = std::make_unique<TBenchObject>();
    const float cx = float(i % 100) * 3, cz = float(i / 100) * 3;
    o->Position = {cx + 10, 0, cz};
    for (int k = 0; k < 20; ++k) {
      const double a = 2 * M_PI * k / 20;
      o->Track.AddPoint({cx + float(10 * std::cos(a)), 0, cz + float(10 * std::sin(a))});
    }
    o->Track.EpsilonDistance = 0.2f;
    o->Track.TurnStep = 90;
    if (preset) o->Track.SetCurrentPreset(preset);
    o->Track.SetMovementMode(mmDoTrackListLoop);
    objects.push_back(std::move(o));
  }
  return objects;
}

// The same objects moved straight at the same speed, for the ticks given.
double PlainLoop(std::vector<std::unique_ptr<TBenchObject>>& objects, int ticks) {
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < ticks; ++tick)
    for (auto& o : objects) {
      const float s = float(kTick * 1000 * o->Track.MoveStep / o->Track.MoveStepInterval);
      const TAffineVector f = o->GetTransformedVirtualDirection();
      o->SetPositionQuiet(AffineVectorCombine(o->Position, f, s));
    }
  benchmark::DoNotOptimize(objects.front()->Position);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double Movers(std::vector<std::unique_ptr<TBenchObject>>& objects, int ticks) {
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < ticks; ++tick)
    for (auto& o : objects) {
      o->Track.Progress(kTick);
      o->Track.ProgressRotating(kTick);
      o->Track.ProgressFlight(kTick);
    }
  benchmark::DoNotOptimize(objects.front()->Position);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The two loops take turns in blocks of ticks, so that a change of the machine's load between
// them weighs on both alike.
void Compare(std::vector<std::unique_ptr<TBenchObject>>& moved, std::vector<std::unique_ptr<TBenchObject>>& straight,
             double& mover, double& plain) {
  constexpr int kBlock = 50;
  mover = plain = 0;
  for (int done = 0; done < kTicks; done += kBlock) {
    mover += Movers(moved, kBlock);
    plain += PlainLoop(straight, kBlock);
  }
}

void Report(benchmark::State& state, double mover, double plain, int count) {
  const double ticks = double(count) * kTicks;
  state.counters["mover_ns_per_object_tick"] = mover / ticks;
  state.counters["plain_ns_per_object_tick"] = plain / ticks;
  state.counters["mover_over_plain"] = mover / plain;
}

void BM_BasicMover(benchmark::State& state) {
  for (auto _ : state) {
    auto objects = MakeObjects(10000, nullptr);
    auto straight = MakeObjects(10000, nullptr);
    double mover, plain;
    Compare(objects, straight, mover, plain);
    Report(state, mover, plain, 10000);
  }
}
BENCHMARK(BM_BasicMover)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PresetMover(benchmark::State& state) {
  TXTrackPointPreset preset;
  preset.MaxMoveStep = 2;
  for (float s : {1.0f, 2.0f}) {
    TXTrackPointMoveInfo* m = preset.AddItem();
    m->MoveStep = s;
    m->AccelStart = m->AccelStop = 0.5f;
    m->TurnRadius = 1;
  }
  preset.SortItems();
  for (auto _ : state) {
    auto objects = MakeObjects(2000, &preset);
    // The run begins at the first animation end.
    for (auto& o : objects) o->Controller.AnimationEnded();
    auto straight = MakeObjects(2000, nullptr);
    double mover, plain;
    Compare(objects, straight, mover, plain);
    Report(state, mover, plain, 2000);
  }
}
BENCHMARK(BM_PresetMover)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
